// The start-up discovery of the installed languages: the language box's items, the catalogue
// and defaults written to config.ini, the file applied and the item selected.

#include "core/Catalogo.h"
#include "core/Ini.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <utility>

using namespace concordix;

// A language folder's entries: a name and its bytes. A name ending in "/" is a folder; the
// content "<fifo>" makes a FIFO.
using Files = QList<std::pair<QString, QByteArray>>;

namespace {

// Builds a small language file in UTF-8 with CR LF line ends. It has no locale key, so the rows of
// firstStartFollowsLocale use languageWithLocale() where a locale has to match.
QByteArray language(const QString& displayName)
{
    return "[info]\r\nidioma=" + displayName.toUtf8() + "\r\ntradutor=T\r\n[traducao]\r\nM0=x\r\n";
}

// The text of language() with the idioma line left out altogether, which differs from
// language(""), where the key is there but its value is empty.
const QByteArray kNoName = "[info]\r\ntradutor=T\r\n[traducao]\r\nM0=x\r\n";

// WriteBom puts the bytes FF FE in front of the text. Without the flag Qt writes no mark, and a
// reader would have nothing explicit to tell UTF-16LE by.
QByteArray utf16le(const QString& text)
{
    QStringEncoder enc(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return enc(text);
}

// This code page is not in QStringEncoder's own list of encodings, so it is asked for by name and
// needs a Qt built with ICU. The ê of "Português" becomes the single byte EA followed by "s",
// which is not valid UTF-8, so such a file cannot be read as UTF-8 by chance.
QByteArray windows1252(const QString& text)
{
    QStringEncoder enc("windows-1252");
    return enc(text);
}

// Truncates a file that exists but does not create its parent folder, so the caller makes that
// first. A short write counts as failure, and the file is closed when f goes out of scope.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Creates the folder even for an empty list, which the "empty Idiomas folder" row relies on. The
// entries are made in list order and the first failure ends the work, so tests wrap the call in
// QVERIFY.
bool makeEntries(const QString& folder, const Files& files)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const auto& [name, bytes] : files) {
        const QString path = folder + QLatin1Char('/') + name;
        // The name is tested before the content, so the bytes given with a folder entry are
        // ignored.
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else if (bytes == "<fifo>") {
            // mkfifo() takes a native path, hence encodeName(). Nobody opens the other end, so a
            // plain blocking open of this entry for reading would hang the test.
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                return false;
        } else {
            // Makes the parent of names such as "sub/english.ini", since writeFile() cannot.
            QDir().mkpath(QFileInfo(path).path());
            if (!writeFile(path, bytes))
                return false;
        }
    }
    return true;
}

const QString pt = QString::fromUtf8("Português");

// Like language(), but with a locale key in [info] for the first-start choice to match against.
QByteArray languageWithLocale(const QString& displayName, const QByteArray& locale)
{
    return "[info]\r\nidioma=" + displayName.toUtf8() + "\r\nlocale=" + locale
        + "\r\n[traducao]\r\nM0=x\r\n";
}

} // namespace

// Qt Test runs the slots in turn and calls a slot ending in _data first to fill the rows of its
// namesake. Column names and types there must match the QFETCH lines. The tests that touch files
// each work in their own QTemporaryDir, so they do not depend on one another's order.
class tst_Catalogo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discover_data();
    void discover();
    void firstStartFollowsLocale_data();
    void firstStartFollowsLocale();
    void userLanguageLocale_data();
    void userLanguageLocale();
    void noLanguageFile_data();
    void noLanguageFile();
    void recordedChoiceIsNotRewritten();
    void secondStartKeepsCatalogue();
    void unwritableConfigRaises();
    void discoveryWritesAtTheCommit();
    void languageFolder_data();
    void languageFolder();
    void languageFilePath_data();
    void languageFilePath();
};

// Rows for discover(), which passes no locale. None of their language files has a locale key
// either, so the expected default is portugues.ini whatever the machine's language is.
void tst_Catalogo::discover_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QByteArray>("config"); // empty: no config.ini yet
    QTest::addColumn<QStringList>("items");
    // A bare file name; discover() puts the folder in front before comparing.
    QTest::addColumn<QString>("applied");
    // An index into items, or -1 when nothing in the box is selected.
    QTest::addColumn<int>("selected");
    // Catalogue lines are expected in file name order, not in the order of the box: in the last
    // row Zulu=1.ini comes first although "Zulu" is the last item. Lines already in config.ini
    // stay ahead of new ones.
    QTest::addColumn<QStringList>("installed"); // [idiomas_instalados] afterwards
    QTest::addColumn<QStringList>("opcao");     // [opcao] afterwards

    const Files two{{"portugues.ini", language(pt)}, {"english.ini", language("English")}};

    // Portuguese is the default but sorts second, so the selection must be 1. A selection fixed at
    // 0 would show English while Portuguese is applied.
    QTest::newRow("first start, default sorts after the other")
        << two << QByteArray() << QStringList{"English", pt} << "portugues.ini" << 1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    QTest::newRow("recorded choice applied and selected")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=english.ini\r\nnome_idioma=English\r\n")
        << QStringList{"English", pt} << "english.ini" << 0
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=english.ini", "nome_idioma=English"};
    // The file applied comes from idioma_arquivo and the selection from nome_idioma. With the name
    // absent, english.ini is applied, nothing is selected, and the missing key is not added.
    QTest::newRow("nome_idioma absent stays absent")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=english.ini\r\n")
        << QStringList{"English", pt} << "english.ini" << -1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=english.ini"};
    QTest::newRow("nome_idioma names no listed language")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=english.ini\r\nnome_idioma=Klingon\r\n")
        << QStringList{"English", pt} << "english.ini" << -1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=english.ini", "nome_idioma=Klingon"};
    QTest::newRow("nome_idioma must match exactly")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=english.ini\r\nnome_idioma=english\r\n")
        << QStringList{"English", pt} << "english.ini" << -1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=english.ini", "nome_idioma=english"};
    // A recorded file that no longer exists is still reported as the one applied and stays
    // recorded; there is no fall back to the default here.
    QTest::newRow("recorded file removed since")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=removido.ini\r\nnome_idioma=Removido\r\n")
        << QStringList{"English", pt} << "removido.ini" << -1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=removido.ini", "nome_idioma=Removido"};
    // The catalogue is merged, not rebuilt: Klingon has no file and so no item, yet its line stays
    // and Portuguese is added after it.
    QTest::newRow("removed language keeps its catalogue entry")
        << Files{{"portugues.ini", language(pt)}}
        << QByteArray("[idiomas_instalados]\r\nKlingon=klingon.ini\r\n") << QStringList{pt}
        << "portugues.ini" << 0 << QStringList{"Klingon=klingon.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    // An empty file name counts as no choice, so both keys are replaced. The recorded name English
    // does not survive, or name and file would disagree.
    QTest::newRow("empty idioma_arquivo gets the defaults")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=\r\nnome_idioma=English\r\n")
        << QStringList{"English", pt} << "portugues.ini" << 1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    // A name with a path in it is treated like an empty one and overwritten with the defaults.
    // languageFilePath() is tested separately for the same kinds of name.
    QTest::newRow("file name reaching out of the folder is refused")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=../../etc/passwd\r\nnome_idioma=English\r\n")
        << QStringList{"English", pt} << "portugues.ini" << 1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    QTest::newRow("absolute file name is refused")
        << two << QByteArray("[opcao]\r\nidioma_arquivo=/etc/passwd\r\nnome_idioma=English\r\n")
        << QStringList{"English", pt} << "portugues.ini" << 1
        << QStringList{"English=english.ini", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    // Both files are offered, but the catalogue is keyed by display name, so the later b.ini
    // replaces a.ini. With no portugues.ini installed, the default file is still recorded, with an
    // empty name and no selection.
    QTest::newRow("two files with one display name")
        << Files{{"a.ini", language("Deutsch")}, {"b.ini", language("Deutsch")}} << QByteArray()
        << QStringList{"Deutsch", "Deutsch"} << "portugues.ini" << -1
        << QStringList{"Deutsch=b.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma="};
    // A file without a display name gets no item and no catalogue line, but a recorded choice of
    // it is still honoured.
    QTest::newRow("file without display name is applied when recorded")
        << Files{{"portugues.ini", language(pt)}, {"semnome.ini", kNoName}}
        << QByteArray("[opcao]\r\nidioma_arquivo=semnome.ini\r\n") << QStringList{pt}
        << "semnome.ini" << -1 << QStringList{pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=semnome.ini"};
    // File names are compared exactly: Portugues.ini is listed and catalogued, but it does not
    // supply the name for the default portugues.ini, so nome_idioma is empty and nothing is
    // selected.
    QTest::newRow("default name differing in case is no default")
        << Files{{"Portugues.ini", language(pt)}} << QByteArray() << QStringList{pt}
        << "portugues.ini" << -1 << QStringList{pt + "=Portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma="};
    // Two files give one empty item here, and the empty nome_idioma selects it at index 0. Neither
    // file gets a catalogue line, as there is no name to use as its key.
    QTest::newRow("no file has a display name")
        << Files{{"x.ini", kNoName}, {"y.ini", language("")}} << QByteArray() << QStringList{""}
        << "portugues.ini" << 0 << QStringList{}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma="};
    // The three names must come out right from two encodings, and config.ini must give them back
    // unchanged. By file name the order is frances, grego, portugues; in the box the Greek name
    // sorts after the Latin ones.
    QTest::newRow("UTF-16LE and Windows-1252 language files")
        << Files{{"grego.ini", utf16le(QString::fromUtf8("[info]\r\nidioma=Ελληνικά\r\n"))},
                 {"frances.ini", windows1252(QString::fromUtf8("[info]\r\nidioma=Français\r\n"))},
                 {"portugues.ini", windows1252("[info]\r\nidioma=" + pt + "\r\n")}}
        << QByteArray()
        << QStringList{QString::fromUtf8("Français"), pt, QString::fromUtf8("Ελληνικά")}
        << "portugues.ini" << 1
        << QStringList{QString::fromUtf8("Français=frances.ini"),
                       QString::fromUtf8("Ελληνικά=grego.ini"), pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    // The suffix is matched without regard to case, so DEUTSCH.INI counts. The file in the
    // sub-folder, the folder pasta.ini and the FIFO fila.ini are passed over although two of them
    // end in .ini.
    QTest::newRow("only *.ini files directly in the folder")
        << Files{{"portugues.ini", language(pt)}, {"sub/english.ini", language("English")},
                 {"leiame.txt", language("Texto")}, {"DEUTSCH.INI", language("Deutsch")},
                 {"pasta.ini/", {}}, {"fila.ini", "<fifo>"}}
        << QByteArray() << QStringList{"Deutsch", pt} << "portugues.ini" << 1
        << QStringList{"Deutsch=DEUTSCH.INI", pt + "=portugues.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt};
    // As keys these names would be misread: "a=b" splits at its first equals sign, "[secao]" looks
    // like a section header and ";nota" like a comment. The quotes around Nederlands are taken off
    // on reading, so that name is usable.
    QTest::newRow("names that cannot be a settings key are not offered")
        << Files{{"a.ini", language("a=b")}, {"b.ini", language("[secao]")},
                 {"c.ini", language(";nota")}, {"d.ini", language("\"Nederlands\"")}}
        << QByteArray() << QStringList{"Nederlands"} << "portugues.ini" << -1
        << QStringList{"Nederlands=d.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma="};
    // By plain character codes "beta" would follow "Zulu", and "Émile" would come after both.
    // Compared by base letters, É counts as e, and m before z puts Émile ahead of Ezra.
    QTest::newRow("sorted ignoring case and accents")
        << Files{{"1.ini", language("Zulu")}, {"2.ini", language(QString::fromUtf8("Émile"))},
                 {"3.ini", language("beta")}, {"4.ini", language("Alpha")},
                 {"5.ini", language("Ezra")}}
        << QByteArray()
        << QStringList{"Alpha", "beta", QString::fromUtf8("Émile"), "Ezra", "Zulu"}
        << "portugues.ini" << -1
        << QStringList{"Zulu=1.ini", QString::fromUtf8("Émile=2.ini"), "beta=3.ini",
                       "Alpha=4.ini", "Ezra=5.ini"}
        << QStringList{"idioma_arquivo=portugues.ini", "nome_idioma="};
}

// Lays out the row's folder and config.ini, runs one discovery, then checks both the returned
// value and what was written to disk.
void tst_Catalogo::discover()
{
    QFETCH(Files, files);
    QFETCH(QByteArray, config);
    QFETCH(QStringList, items);
    QFETCH(QString, applied);
    QFETCH(int, selected);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, opcao);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The trailing slash matters to the test itself, as the expected path is built as folder +
    // applied.
    const QString folder = dir.filePath(QStringLiteral("bin/Idiomas/"));
    QVERIFY(makeEntries(folder, files));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));
    if (!config.isEmpty())
        QVERIFY(writeFile(configFile, config));

    const Catalogo c = Catalogo::discover(folder, configFile);
    QVERIFY(c.found);
    QCOMPARE(c.items, items);
    QCOMPARE(c.languageFile, folder + applied);
    QCOMPARE(c.selected, selected);
    // Read back from the file after the call, so the overload that takes a path must have finished
    // its writes by the time it returns.
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("idiomas_instalados")), installed);
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("opcao")), opcao);
}

// Rows for the choice made from the user's locale: first a file with the same language and
// territory, then one with the same language, then portugues.ini.
void tst_Catalogo::firstStartFollowsLocale_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QByteArray>("config"); // empty: no config.ini yet
    QTest::addColumn<QString>("userLocale");
    QTest::addColumn<QString>("applied");
    QTest::addColumn<QString>("name"); // nome_idioma recorded

    const Files three{{"portugues.ini", languageWithLocale(pt, "pt_BR")},
                      {"english.ini", languageWithLocale("English", "en_US")},
                      {"espanol.ini", languageWithLocale(QString::fromUtf8("Español"), "es_ES")}};
    // british.ini comes before english.ini by name, so taking the first English file would fail
    // the en_US row, and the en_GB row guards the opposite mistake.
    const Files twoEnglish{{"portugues.ini", languageWithLocale(pt, "pt_BR")},
                           {"british.ini", languageWithLocale("British", "en_GB")},
                           {"english.ini", languageWithLocale("English", "en_US")}};
    // A config.ini from an earlier start, in which Spanish was already chosen.
    const QByteArray chosenSpanish
        = QByteArray("[opcao]\r\nidioma_arquivo=espanol.ini\r\nnome_idioma=") + QString::fromUtf8("Español").toUtf8()
        + "\r\n";

    QTest::newRow("en_US picks English") << three << QByteArray() << "en_US" << "english.ini" << "English";
    QTest::newRow("es_ES picks Spanish") << three << QByteArray() << "es_ES" << "espanol.ini"
                                         << QString::fromUtf8("Español");
    // No file has es_MX, so the language part "es" decides and finds es_ES.
    QTest::newRow("language alone: es_MX picks es_ES") << three << QByteArray() << "es_MX"
                                                       << "espanol.ini" << QString::fromUtf8("Español");
    QTest::newRow("language alone: en_AU picks en_US") << three << QByteArray() << "en_AU"
                                                       << "english.ini" << "English";
    QTest::newRow("territory before language: en_US") << twoEnglish << QByteArray() << "en_US"
                                                      << "english.ini" << "English";
    QTest::newRow("territory before language: en_GB") << twoEnglish << QByteArray() << "en_GB"
                                                      << "british.ini" << "British";
    QTest::newRow("pt_PT picks pt_BR by language") << three << QByteArray() << "pt_PT"
                                                   << "portugues.ini" << pt;
    // Neither de_DE nor plain "de" matches a file, which leaves the fixed default.
    QTest::newRow("no matching file: Portuguese") << three << QByteArray() << "de_DE"
                                                  << "portugues.ini" << pt;
    QTest::newRow("C locale: Portuguese") << three << QByteArray() << "C" << "portugues.ini" << pt;
    // The locale alone would pick English; a recorded file takes precedence over it.
    QTest::newRow("stored choice holds under en_US") << three << chosenSpanish << "en_US"
                                                     << "espanol.ini" << QString::fromUtf8("Español");
    QTest::newRow("files without a locale: Portuguese")
        << Files{{"portugues.ini", language(pt)}, {"english.ini", language("English")}}
        << QByteArray() << "en_US" << "portugues.ini" << pt;
}

void tst_Catalogo::firstStartFollowsLocale()
{
    QFETCH(Files, files);
    QFETCH(QByteArray, config);
    QFETCH(QString, userLocale);
    QFETCH(QString, applied);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Idiomas/"));
    QVERIFY(makeEntries(folder, files));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));
    if (!config.isEmpty())
        QVERIFY(writeFile(configFile, config));

    const Catalogo c = Catalogo::discover(folder, configFile, QLocale(userLocale));
    QCOMPARE(c.languageFile, folder + applied);
    // value() gives an empty string for an index out of range, so a selection of -1 fails this
    // comparison instead of crashing the test.
    QCOMPARE(c.items.value(c.selected), name);
    QCOMPARE(RegIni::ReadString(configFile, QStringLiteral("opcao"), QStringLiteral("idioma_arquivo"), {}),
             applied);
    QCOMPARE(RegIni::ReadString(configFile, QStringLiteral("opcao"), QStringLiteral("nome_idioma"), {}),
             name);

    // Once recorded, the choice holds on the next start whatever the locale says then.
    const Catalogo again = Catalogo::discover(folder, configFile, QLocale(QStringLiteral("de_DE")));
    // No row has a German file, so choosing afresh would give portugues.ini. The rows that expect
    // English or Spanish would then fail here.
    QCOMPARE(again.languageFile, folder + applied);
}

// An empty value means that the variable is unset for the row. The first one set wins, in the
// order LC_ALL, LC_MESSAGES, LANG.
void tst_Catalogo::userLanguageLocale_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LANG with code set") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << "en_US";
    // Both the code set and the modifier are dropped: "es_ES.UTF-8@euro" becomes "es_ES".
    QTest::newRow("LANG with modifier") << QByteArray() << QByteArray() << QByteArray("es_ES.UTF-8@euro") << "es_ES";
    QTest::newRow("LC_MESSAGES over LANG") << QByteArray() << QByteArray("es_ES.UTF-8") << QByteArray("en_US.UTF-8") << "es_ES";
    QTest::newRow("LC_ALL over both") << QByteArray("pt_BR.UTF-8") << QByteArray("es_ES.UTF-8") << QByteArray("en_US.UTF-8") << "pt_BR";
    QTest::newRow("C.UTF-8") << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << "C";
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "C";
}

// The environment belongs to the whole process, so the three variables are saved, set for one call
// and put back.
void tst_Catalogo::userLanguageLocale()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);

    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const QByteArray values[] = {lcAll, lcMessages, lang};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = qgetenv(names[i]);
        if (values[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], values[i]);
    }
    // The qualified name is needed: inside this class the plain name finds the test slot, which
    // hides the function under test. The result is kept in a variable so that the environment can
    // be restored before it is compared.
    const QString got = concordix::userLanguageLocale().name();
    // This has to come before QCOMPARE, which returns from the function on failure and would leave
    // the row's values set for later tests. qgetenv() gives an empty array for an unset variable,
    // so empty is put back as unset.
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
    QCOMPARE(got, expected);
}

// Every row has no usable language file, for a different reason: a missing folder, an empty one,
// or entries that do not count.
void tst_Catalogo::noLanguageFile_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<Files>("files");
    QTest::newRow("no Idiomas folder") << false << Files{};
    QTest::newRow("empty Idiomas folder") << true << Files{};
    QTest::newRow("language files only in a sub-folder")
        << true << Files{{"sub/portugues.ini", language(pt)}};
    QTest::newRow("other files only") << true << Files{{"portugues.txt", language(pt)}};
    QTest::newRow("a FIFO only") << true << Files{{"portugues.ini", "<fifo>"}};
}

// With nothing to offer, the result must be empty in each field, and the discovery must end before
// it records any defaults.
void tst_Catalogo::noLanguageFile()
{
    QFETCH(bool, folderExists);
    QFETCH(Files, files);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("bin/Idiomas/"));
    // When skipped, even the parent folder bin is missing.
    if (folderExists)
        QVERIFY(makeEntries(folder, files));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));

    const Catalogo c = Catalogo::discover(folder, configFile);
    QVERIFY(!c.found);
    QVERIFY(c.items.isEmpty());
    QVERIFY(c.languageFile.isEmpty());
    QCOMPARE(c.selected, -1);
    QVERIFY2(!QFile::exists(configFile), "config.ini must not be touched");
}

void tst_Catalogo::recordedChoiceIsNotRewritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No trailing slash this time, so the discovery has to add the separator itself, as the path
    // expected below shows.
    const QString folder = dir.filePath(QStringLiteral("Idiomas"));
    QVERIFY(makeEntries(folder, {{"portugues.ini", language(pt)}, {"english.ini", language("English")}}));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));
    // The blanks around the equals signs serve as a marker: lines written anew in the plain
    // key=value form would no longer match these bytes.
    const QByteArray opcao = "[opcao]\r\nidioma_arquivo = english.ini\r\nnome_idioma = English\r\n";
    QVERIFY(writeFile(configFile, opcao));

    const Catalogo c = Catalogo::discover(folder, configFile);
    QCOMPARE(c.languageFile, folder + "/english.ini");
    QFile f(configFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compares the raw start of the file rather than parsed values, which would hide a change of
    // spacing. The rest is left open because the catalogue is still added.
    QVERIFY2(f.readAll().startsWith(opcao), "the [opcao] lines were rewritten");
}

// Runs two starts on one config.ini and removes a language in between. The box follows the files
// present, while the catalogue keeps the line of the removed one.
void tst_Catalogo::secondStartKeepsCatalogue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Idiomas/"));
    QVERIFY(makeEntries(folder, {{"portugues.ini", language(pt)}, {"english.ini", language("English")}}));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));

    const Catalogo first = Catalogo::discover(folder, configFile);
    QFile::remove(folder + "english.ini");
    const Catalogo second = Catalogo::discover(folder, configFile);
    QCOMPARE(first.items, (QStringList{"English", pt}));
    QCOMPARE(second.items, QStringList{pt});
    // Portuguese moves from index 1 to 0 once English is gone, so the selection must be worked out
    // again from the name on each start.
    QCOMPARE(second.selected, 0);
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("idiomas_instalados")),
             (QStringList{"English=english.ini", pt + "=portugues.ini"}));
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("opcao")),
             (QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt}));
}

// The language folder is good, so the discovery gets as far as its writes. A missing parent folder
// makes them fail for root too, whom permission bits would not stop.
void tst_Catalogo::unwritableConfigRaises()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Idiomas/"));
    QVERIFY(makeEntries(folder, {{"portugues.ini", language(pt)}}));
    // The settings folder was never created: the first write must fail loudly, not silently.
    const QString configFile = dir.filePath(QStringLiteral("missing/config.ini"));
    QVERIFY_THROWS_EXCEPTION(IniWriteError, Catalogo::discover(folder, configFile));
}

// The discovery's writes wait in the caller's batch (its own reads see them) and reach the file in
// the one rewrite of the commit, however many languages there are.
void tst_Catalogo::discoveryWritesAtTheCommit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Idiomas/"));
    Files files{{"portugues.ini", language(pt)}};
    // Each file has its own display name, so no catalogue line replaces another: 300 of these and
    // Portuguese make the 301 checked below.
    for (int i = 0; i < 300; ++i)
        files.append({QStringLiteral("l%1.ini").arg(i), language(QStringLiteral("Lingua %1").arg(i))});
    QVERIFY(makeEntries(folder, files));
    const QString configFile = dir.filePath(QStringLiteral("config.ini"));

    IniBatch settings(configFile);
    const Catalogo c = Catalogo::discover(folder, settings);
    // The file did not exist before, so its absence now shows that the discovery has written
    // nothing on its own.
    QVERIFY(!QFile::exists(configFile));
    QCOMPARE(c.items.size(), 301);
    QCOMPARE(c.languageFile, folder + "portugues.ini");
    // The selection is right although nothing is on disk yet, which needs the pending values to be
    // visible through the batch.
    QCOMPARE(c.items.value(c.selected), pt);
    settings.commit();
    // Hidden and system entries are listed too, so a temporary or lock file left beside config.ini
    // would fail the test. The Idiomas folder does not appear, since the filter asks for files.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"config.ini"});
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("idiomas_instalados")).size(), 301);
    QCOMPARE(RegIni::ReadSectionValues(configFile, QStringLiteral("opcao")),
             (QStringList{"idioma_arquivo=portugues.ini", "nome_idioma=" + pt}));
}

void tst_Catalogo::languageFolder_data()
{
    QTest::addColumn<QString>("beside"); // what lies at <executable folder>/Idiomas
    QTest::addColumn<bool>("trailingSlash");
    QTest::addColumn<QString>("expected"); // relative to the executable folder
    QTest::newRow("folder beside the executable") << "folder" << false << "Idiomas/";
    QTest::newRow("trailing slash not doubled") << "folder" << true << "Idiomas/";
    // The expected path goes through the link and is not resolved to its target.
    QTest::newRow("link to a folder beside") << "link" << false << "Idiomas/";
    // The installed folder is never created by the test, so it is returned without having to
    // exist, with the ".." left in the path.
    QTest::newRow("nothing beside: installed layout")
        << "none" << false << "../share/concordix/Idiomas/";
    QTest::newRow("a file named Idiomas is no folder")
        << "file" << false << "../share/concordix/Idiomas/";
}

// Builds a bin folder with the entry the row names beside the executable; "none" matches no branch
// and leaves bin empty.
void tst_Catalogo::languageFolder()
{
    QFETCH(QString, beside);
    QFETCH(bool, trailingSlash);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(exe));
    if (beside == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(exe + "/Idiomas"));
    else if (beside == QLatin1String("file"))
        QVERIFY(writeFile(exe + "/Idiomas", "x"));
    else if (beside == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), exe + "/Idiomas"));
    }
    // The expectation is built from exe without its slash, so a doubled separator such as
    // "bin//Idiomas/" would fail the row with the trailing slash.
    QCOMPARE(concordix::languageFolder(trailingSlash ? exe + "/" : exe), exe + "/" + expected);
}

// The rows create no files, so the answer has to come from the text of folder and name. An empty
// result means that the name is refused.
void tst_Catalogo::languageFilePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain name") << "/opt/c/Idiomas/" << "english.ini" << "/opt/c/Idiomas/english.ini";
    QTest::newRow("folder without slash") << "/opt/c/Idiomas" << "english.ini"
                                          << "/opt/c/Idiomas/english.ini";
    QTest::newRow("name with blanks and accents") << "/i/" << QString::fromUtf8("meu idioma ç.ini")
                                                  << QString::fromUtf8("/i/meu idioma ç.ini");
    QTest::newRow("empty name") << "/i/" << "" << "";
    QTest::newRow("parent folder") << "/i/" << "../config.ini" << "";
    QTest::newRow("absolute path") << "/i/" << "/etc/passwd" << "";
    QTest::newRow("sub-folder") << "/i/" << "sub/x.ini" << "";
    // The slash counts wherever it stands, even when nothing follows it and the name would stay
    // inside the folder.
    QTest::newRow("trailing slash") << "/i/" << "x.ini/" << "";
}

void tst_Catalogo::languageFilePath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // QCOMPARE holds a null and an empty QString equal, so a refusal may return either.
    QCOMPARE(concordix::languageFilePath(folder, name), expected);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Catalogo)
#include "tst_catalogo.moc"
