// The language files we ship: complete, consistent with the default language, and fit for the
// places their texts go (rejected-list rows, digest labels, balloons, the language box).

#include "core/Catalogo.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "core/QtTranslation.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace concordix;

namespace {

// Valid indexes run from 0 to kMessages - 1; kMessages itself serves below as the first index out
// of range.
constexpr int kMessages = kMessageCount; // M0 up, one key per message

// The folder is joined on at compile time, so CONCORDIX_SOURCE_DIR has to expand to a string
// literal. The tests therefore read the files in the source tree.
QString shipped(const QString& name)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + name;
}

QString defaultFile()
{
    return shipped(QStringLiteral("portugues.ini"));
}

// Order and repeats are kept as ReadSectionValues returns them, so comparing two lists also checks
// the sequence. Keys are trimmed and upper-cased: an entry "m7 = Text" gives "M7".
QStringList keysOf(const QString& file, const QString& section)
{
    QStringList keys;
    for (const QString& entry : RegIni::ReadSectionValues(file, section))
        keys.append(entry.section(QLatin1Char('='), 0, 0).trimmed().toUpper());
    return keys;
}

// The default is an empty string, so a missing key and an empty value look the same to callers,
// and one isEmpty() check covers both.
QString read(const QString& file, const QString& section, const QString& key)
{
    return RegIni::ReadString(file, section, key, QString());
}

// Printf and QString::arg placeholders, in order.
QStringList placeholders(const QString& text)
{
    // "%1 de %d" gives {"%1", "%d"}, while a percent sign followed by a space or ending the text
    // is not matched.
    static const QRegularExpression re(QStringLiteral("%(?:[0-9]+|[a-zA-Z])"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

// Accelerator marks: a single "&" ("&&" shows an ampersand).
int accelerators(const QString& text)
{
    // The pairs must go before counting: "A && &B" becomes "A  &B" and counts 1, where counting
    // first would give 3.
    QString t = text;
    t.remove(QStringLiteral("&&"));
    return int(t.count(QLatin1Char('&')));
}

} // namespace

// Qt Test runs a slot's _data partner first, then the slot once for each row, with QFETCH picking
// up the row's values by column name. Slots without a partner run once. A failing QVERIFY or
// QCOMPARE returns from the slot at once, so later lines may rely on the checks above them.
class tst_LanguageFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedAsUtf8_data() { addShippedFiles(); }
    void storedAsUtf8();
    void everyMessagePresent_data() { addShippedFiles(); }
    void everyMessagePresent();
    void sameShapeAsDefault_data() { addShippedFiles(); }
    void sameShapeAsDefault();
    void textsFitWhereTheyGo_data() { addShippedFiles(); }
    void textsFitWhereTheyGo();
    void infoAndSwitchTitle_data();
    void infoAndSwitchTitle();
    void errorReportTexts_data() { addShippedFiles(); }
    void errorReportTexts();
    void displayNamesDistinct();
    void builtInTextsAreTheDefaultFile();
    void shippedFolderStartsInPortuguese();

private:
    // A new language is added here, and also in infoAndSwitchTitle_data() and in the list expected
    // by shippedFolderStartsInPortuguese(), which are written out separately.
    static QStringList fileNames()
    {
        return {QStringLiteral("portugues.ini"), QStringLiteral("english.ini"),
                QStringLiteral("espanol.ini")};
    }
    static void addShippedFiles()
    {
        QTest::addColumn<QString>("file");
        for (const QString& name : fileNames())
            QTest::newRow(qPrintable(name)) << shipped(name);
    }
};

void tst_LanguageFiles::storedAsUtf8()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
    const QByteArray bytes = f.readAll();
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    // Stateless makes a multi-byte sequence cut off at the end of the file count as an error
    // instead of being held back for a further call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call returns a lazy object, and the conversion runs when it becomes a QString.
    // With auto here, hasError() would be asked before anything was decoded.
    const QString text = strict(bytes);
    QVERIFY2(!strict.hasError(), "not valid UTF-8");
    // The program's own decoder must reach the same text and also report UTF-8, so a wrong guess
    // at the encoding shows up.
    TextEncoding detected{};
    QCOMPARE(decodeText(bytes, &detected), text);
    QCOMPARE(detected, TextEncoding::Utf8);
}

void tst_LanguageFiles::everyMessagePresent()
{
    QFETCH(QString, file);
    QStringList expected;
    for (int i = 0; i < kMessages; ++i)
        expected.append(QStringLiteral("M%1").arg(i));
    // No stray or doubled keys: each would lengthen the table past M94.
    QCOMPARE(keysOf(file, QStringLiteral("traducao")), expected);

    const MessageList table = MessageTable::load(file);
    // The size check comes first because at(i) below needs an index inside the table.
    QCOMPARE(table->size(), kMessages);
    for (int i = 0; i < kMessages; ++i)
        QVERIFY2(!table->at(i).trimmed().isEmpty(), qPrintable(QStringLiteral("M%1 is empty").arg(i)));
}

void tst_LanguageFiles::sameShapeAsDefault()
{
    QFETCH(QString, file);
    const MessageList table = MessageTable::load(file);
    const MessageList reference = MessageTable::load(defaultFile());
    QCOMPARE(table->size(), reference->size());
    for (int i = 0; i < reference->size(); ++i) {
        const QString& text = table->at(i);
        const QString& ref = reference->at(i);
        // The message text is inserted last on purpose: it may hold its own "%1", which a later
        // arg(i) would replace. The bytes are kept in a variable so that constData() stays valid
        // for the checks below.
        const QByteArray what = QStringLiteral("M%1: %2").arg(i).arg(text).toUtf8();
        // Order counts too: "%2 de %1" does not match "%1 of %2".
        QVERIFY2(placeholders(text) == placeholders(ref), what.constData());
        // Only the number of marks is compared, so each language may choose its own letter.
        QVERIFY2(accelerators(text) == accelerators(ref), what.constData());
        // Captions that break over lines keep the same number of lines.
        QVERIFY2(text.count(QStringLiteral("\r\n")) == ref.count(QStringLiteral("\r\n")),
                 what.constData());
    }
}

void tst_LanguageFiles::textsFitWhereTheyGo()
{
    QFETCH(QString, file);
    const MessageList t = MessageTable::load(file);
    QCOMPARE(t->size(), kMessages);
    auto m = [&](Msg n) { return t->at(int(n)); };

    // Error kinds are the second field of ";"-joined rows, found again by exact equality.
    for (Msg n : {Msg::KindDiffers, Msg::KindMissing, Msg::KindUnreadable}) {
        QVERIFY2(!m(n).contains(QLatin1Char(';')), qPrintable(m(n)));
        QVERIFY2(!m(n).contains(QLatin1Char('\r')) && !m(n).contains(QLatin1Char('\n')),
                 qPrintable(m(n)));
    }
    QVERIFY(m(Msg::KindDiffers) != m(Msg::KindMissing)
            && m(Msg::KindDiffers) != m(Msg::KindUnreadable)
            && m(Msg::KindMissing) != m(Msg::KindUnreadable));

    // The digest is read back from its label as the field after the one ":".
    QCOMPARE(m(Msg::DigestLabel).count(QLatin1Char(':')), 1);
    QVERIFY(!m(Msg::DigestLabel).contains(QLatin1Char('\n')));

    // ": " is appended to these where they are shown.
    for (Msg n : {Msg::FileLabel, Msg::KindDiffers, Msg::KindMissing, Msg::KindUnreadable,
                  Msg::TranslatorLabel, Msg::EmailLabel, Msg::TotalFiles, Msg::StatusLabel,
                  Msg::DigestsEqual})
        QVERIFY2(!m(n).endsWith(QLatin1Char(':')), qPrintable(QStringLiteral("M%1").arg(int(n))));

    // The file name follows Msg::CopyingFile directly.
    QVERIFY2(m(Msg::CopyingFile).endsWith(QLatin1Char(' ')), qPrintable(m(Msg::CopyingFile)));

    // Balloon titles, balloon texts and the tray hint have fixed room.
    for (Msg n : {Msg::SummaryTitle, Msg::WelcomeTitle})
        QVERIFY2(m(n).size() <= 63, qPrintable(m(n)));
    // size() counts UTF-16 units, so "é" in its single-character form takes one and a character
    // outside the basic plane takes two.
    for (Msg n : {Msg::WelcomeText, Msg::SomeRejected, Msg::AllApproved})
        QVERIFY2(m(n).size() <= 255, qPrintable(m(n)));
    QVERIFY2(m(Msg::VerifyingFiles).size() <= 127, qPrintable(m(Msg::VerifyingFiles)));
}

// This test has its own table because each file also needs the locale name expected for it.
void tst_LanguageFiles::infoAndSwitchTitle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("locale");
    QTest::newRow("portugues.ini") << shipped(QStringLiteral("portugues.ini")) << "pt_BR";
    QTest::newRow("english.ini") << shipped(QStringLiteral("english.ini")) << "en_US";
    QTest::newRow("espanol.ini") << shipped(QStringLiteral("espanol.ini")) << "es_ES";
}

void tst_LanguageFiles::infoAndSwitchTitle()
{
    QFETCH(QString, file);
    QFETCH(QString, locale);
    // Qt's own texts follow it; Qt has a translation for each language we ship.
    QCOMPARE(languageLocale(file).name(), locale);
    QVERIFY2(useQtTranslation(languageLocale(file)), qPrintable(locale));
    // Asks for the C locale again, so that the language of this row is not left as the last one
    // requested.
    useQtTranslation(QLocale::c());
    const QString name = read(file, QStringLiteral("info"), QStringLiteral("idioma"));
    QVERIFY2(isUsableDisplayName(name), qPrintable(name));
    QVERIFY(!read(file, QStringLiteral("info"), QStringLiteral("tradutor")).isEmpty());
    QVERIFY(read(file, QStringLiteral("info"), QStringLiteral("email")).contains(QLatin1Char('@')));
    QVERIFY(!read(file, QStringLiteral("mensagem"), QStringLiteral("msgtrocaidioma")).isEmpty());
}

void tst_LanguageFiles::errorReportTexts()
{
    QFETCH(QString, file);
    const QString section = QStringLiteral("Exception Log");
    const QStringList keys = keysOf(file, section);
    // Without this check, a section absent from both files would compare as two equal empty lists.
    QVERIFY(!keys.isEmpty());
    QCOMPARE(keys, keysOf(defaultFile(), section));
    // Everything after the first "=" is the value, so "key=a=b" gives "a=b".
    for (const QString& entry : RegIni::ReadSectionValues(file, section))
        QVERIFY2(!entry.section(QLatin1Char('='), 1).trimmed().isEmpty(), qPrintable(entry));
}

// Equal names collapse in the set, making it smaller than the file list. Two files without a name
// collapse as well, since both read as empty.
void tst_LanguageFiles::displayNamesDistinct()
{
    QSet<QString> names;
    for (const QString& f : fileNames())
        names.insert(read(shipped(f), QStringLiteral("info"), QStringLiteral("idioma")));
    QCOMPARE(names.size(), fileNames().size());
}

// The built-in texts must match portugues.ini entry by entry, so a change to one has to be made in
// the other.
void tst_LanguageFiles::builtInTextsAreTheDefaultFile()
{
    const MessageList table = MessageTable::load(defaultFile());
    QCOMPARE(table->size(), kMessages);
    for (int i = 0; i < kMessages; ++i)
        QCOMPARE(MessageTable::fallback(i), table->at(i));
    // One past the last message must give an empty text.
    QCOMPARE(MessageTable::fallback(kMessages), QString());
}

void tst_LanguageFiles::shippedFolderStartsInPortuguese()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is new and empty, so config.ini does not exist and no earlier language choice can
    // affect the result.
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));
    const QString folder = QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/");
    const Catalogo c = Catalogo::discover(folder, configFile);
    const QString pt = QString::fromUtf8("Português");
    QCOMPARE(c.items, (QStringList{"English", QString::fromUtf8("Español"), pt}));
    QCOMPARE(c.languageFile, folder + "portugues.ini");
    // The index is zero-based into the items above, where "Português" comes third.
    QCOMPARE(c.selected, 2);
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_LanguageFiles)
#include "tst_languagefiles.moc"
