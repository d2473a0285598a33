// Qt's own texts in the language in force: the locale a language file names, taken only as a
// locale name, and the translation of Qt's standard buttons that follows it.

#include "core/QtTranslation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace concordix;

namespace {

// The caption Qt gives the standard Yes button, in the translation in force.
QString yesButton()
{
    // Looked up afresh on each call, so the result follows whichever translator is installed at
    // that moment. When none has the text, translate() returns the source text, which is why
    // "&Yes" stands for English in these tests.
    return QCoreApplication::translate("QPlatformTheme", "&Yes");
}

} // namespace

class tst_QtTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this after every test function and every data row. The translation belongs to
    // the whole process, so without the reset a row would start in the language of the row before.
    void cleanup() { useQtTranslation(QLocale::c()); }
    void localeOfFile_data();
    void localeOfFile();
    void missingFileIsEnglish();
    void qtTexts_data();
    void qtTexts();
    void switchedAndBackToEnglish();
};

void tst_QtTranslation::localeOfFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("locale"); // QLocale::name(), "C" for none

    // Ends with a line break and with [info] still the open section, so a row only appends its
    // locale line to it.
    const QByteArray head = "[info]\r\nidioma=X\r\n";
    QTest::newRow("language and territory") << head + "locale=pt_BR\r\n" << "pt_BR";
    // QLocale fills in a default territory, so "es" is expected back as es_ES.
    QTest::newRow("language alone") << head + "locale=es\r\n" << "es_ES";
    QTest::newRow("hyphen, as a BCP 47 tag") << head + "locale=pt-BR\r\n" << "pt_BR";
    QTest::newRow("quoted, blanks around") << head + "locale = \"en_US\" \r\n" << "en_US";
    QTest::newRow("key in capitals") << QByteArray("[INFO]\r\nLOCALE=es_ES\r\n") << "es_ES";
    QTest::newRow("absent") << head << "C";
    QTest::newRow("empty") << head + "locale=\r\n" << "C";
    QTest::newRow("unknown language") << head + "locale=qq_ZZ\r\n" << "C";
    QTest::newRow("C itself") << head + "locale=C\r\n" << "C";
    // Pasted into a file name, this value would lead out of a translations folder; as a locale
    // name it must count as none.
    QTest::newRow("a path is no locale") << head + "locale=../../tmp/qtbase_de\r\n" << "C";
    QTest::newRow("an absolute path") << head + "locale=/usr/share/qt6/translations/qtbase_de.qm\r\n"
                                      << "C";
    QTest::newRow("codeset suffix") << head + "locale=de_DE.UTF-8\r\n" << "C";
    QTest::newRow("in another section") << QByteArray("[traducao]\r\nlocale=pt_BR\r\n") << "C";
}

void tst_QtTranslation::localeOfFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, locale);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lang.ini"));
    QFile f(path);
    // Comparing the count with the size makes a short write fail here, not later as a wrong
    // locale.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    // Closing flushes the buffered bytes, which languageLocale() then reads through the path.
    f.close();
    QCOMPARE(languageLocale(path).name(), locale);
}

void tst_QtTranslation::missingFileIsEnglish()
{
    QCOMPARE(languageLocale(QString()), QLocale::c());
    QCOMPARE(languageLocale(QStringLiteral("/nonexistent/lang.ini")), QLocale::c());
}

void tst_QtTranslation::qtTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("qmFile"); // empty: Qt's English
    QTest::addColumn<QString>("yes");

    QTest::newRow("pt_BR") << "pt_BR" << true << "qtbase_pt_BR.qm" << "&Sim";
    // The two names differ on purpose: es_ES is asked for, and the file expected in force is the
    // one for the language alone.
    QTest::newRow("es_ES falls back to es") << "es_ES" << true << "qtbase_es.qm"
                                            << QString::fromUtf8("&Sí");
    QTest::newRow("a language not shipped by us") << "de_DE" << true << "qtbase_de.qm" << "&Ja";
    QTest::newRow("no translation installed") << "sw_KE" << false << "" << "&Yes";
    QTest::newRow("C: Qt's English") << "C" << false << "" << "&Yes";
}

void tst_QtTranslation::qtTexts()
{
    QFETCH(QString, locale);
    QFETCH(bool, loaded);
    QFETCH(QString, qmFile);
    QFETCH(QString, yes);
    // Start from another language, so "English" means the old one was taken away.
    QVERIFY(useQtTranslation(QLocale(QStringLiteral("fr_FR"))));
    // Proves French is really in force; otherwise the rows expecting "&Yes" could pass with
    // nothing removed.
    QCOMPARE(yesButton(), QStringLiteral("&Oui"));

    QCOMPARE(useQtTranslation(QLocale(locale)), loaded);
    // An empty path gives an empty file name, so the rows without a translation compare equal to
    // "".
    QCOMPARE(QFileInfo(qtTranslationFile()).fileName(), qmFile);
    QCOMPARE(yesButton(), yes);
}

void tst_QtTranslation::switchedAndBackToEnglish()
{
    QCOMPARE(yesButton(), QStringLiteral("&Yes"));
    QVERIFY(useQtTranslation(QLocale(QStringLiteral("pt_BR"))));
    // The same language again keeps the one translation in force.
    QVERIFY(useQtTranslation(QLocale(QStringLiteral("pt_BR"))));
    QCOMPARE(yesButton(), QStringLiteral("&Sim"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    QVERIFY(useQtTranslation(QLocale(QStringLiteral("es"))));
    // "&No" reads the same in English, and "Cancelar" the same in Portuguese; only both checks
    // together show that Spanish replaced Portuguese.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("&No"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    // False here means that no translation is loaded, the expected outcome for C.
    QVERIFY(!useQtTranslation(QLocale::c()));
    QCOMPARE(yesButton(), QStringLiteral("&Yes"));
    QCOMPARE(qtTranslationFile(), QString());
}

QTEST_GUILESS_MAIN(tst_QtTranslation)
#include "tst_qttranslation.moc"
