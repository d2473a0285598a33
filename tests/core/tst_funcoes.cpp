// The small shared routines: time and text shaping, the settings folder, memory use.

#include "core/Funcoes.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace concordix;

// Each test pairs a table of inputs with one call to the routine under test, except the memory
// test, which measures its own process. Only pastaPrograma changes something the whole process
// shares, the environment, and it puts that back before it ends.
class tst_Funcoes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tempoFormatado_data();
    void tempoFormatado();
    void textoReticencias_data();
    void textoReticencias();
    void campoTexto_data();
    void campoTexto();
    void pastaPrograma_data();
    void pastaPrograma();
    void memoriaProcesso();
};

void tst_Funcoes::tempoFormatado_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero")                 << qint64(0)       << "00:00:00";
    QTest::newRow("59 s")                 << qint64(59)      << "00:00:59";
    QTest::newRow("one minute")           << qint64(60)      << "00:01:00";
    QTest::newRow("just under an hour")   << qint64(3599)    << "00:59:59";
    QTest::newRow("one hour")             << qint64(3600)    << "01:00:00";
    QTest::newRow("1 h 1 min 1 s")        << qint64(3661)    << "01:01:01";
    // Hours do not wrap into days: 86400 / 3600 gives 24.
    QTest::newRow("a day")                << qint64(86400)   << "24:00:00";
    QTest::newRow("99:59:59")             << qint64(359999)  << "99:59:59";
    // Two digits are the least width for hours, not the most, so nothing is cut from 100.
    QTest::newRow("three-digit hours")    << qint64(360000)  << "100:00:00";
    // 596523 hours take 2147482800 seconds; the 847 left over are 14 minutes and 7 seconds.
    QTest::newRow("largest 32-bit input") << qint64(2147483647) << "596523:14:07";
}

void tst_Funcoes::tempoFormatado()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(tempo_formatado(seconds), expected);
}

void tst_Funcoes::textoReticencias_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    const QString seventeen = QStringLiteral("abcdefghijklm.txt");
    const QString eighteen = QStringLiteral("abcdefghijklmn.txt");
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz.txt");
    // The rows below rest on these exact lengths, since one character more or less changes the
    // expected result.
    Q_ASSERT(seventeen.size() == 17 && eighteen.size() == 18 && thirty.size() == 30);

    QTest::newRow("17 chars, n 18: unchanged")     << seventeen << 18 << seventeen;
    // A text of exactly n units already gets the dots though nothing is cut, so the result has 21
    // units. Only texts shorter than n stay as they are.
    QTest::newRow("18 chars, n 18: whole + dots")  << eighteen  << 18 << eighteen + "...";
    QTest::newRow("30 chars, n 18: first 18 + dots") << thirty  << 18 << "abcdefghijklmnopqr...";
    QTest::newRow("14 chars, n 15: unchanged")     << QStringLiteral("abcdefghij.txt") << 15
                                                   << QStringLiteral("abcdefghij.txt");
    QTest::newRow("15 chars, n 15: whole + dots")  << QStringLiteral("abcdefghijk.txt") << 15
                                                   << QStringLiteral("abcdefghijk.txt...");
    QTest::newRow("empty stays empty")             << QString() << 18 << QString();

    // Lengths are UTF-16 code units: one unit for "é", two for a character outside the BMP.
    const QString accented = QString::fromUtf8("relatório_fiscal1"); // 17 units, 18 UTF-8 bytes
    Q_ASSERT(accented.size() == 17);
    // Counted in UTF-8 bytes this text would reach 18 and get the dots, so the row shows that
    // units are counted.
    QTest::newRow("17 units with an accent: unchanged") << accented << 18 << accented;
    const QString nineEmoji = QString::fromUtf8("😀😀😀😀😀😀😀😀😀"); // 9 code points, 18 units
    QTest::newRow("9 emoji are 18 units: dots") << nineEmoji << 18 << nineEmoji + "...";
    const QString eightEmoji = QString::fromUtf8("😀😀😀😀😀😀😀😀a"); // 17 units
    QTest::newRow("8 emoji + 1 are 17 units: unchanged") << eightEmoji << 18 << eightEmoji;
    const QString tenEmoji = nineEmoji + QString::fromUtf8("😀");
    // Ten emoji are 20 units. The cut at 18 falls between two surrogate pairs, so nine whole
    // characters remain.
    QTest::newRow("10 emoji cut at 18 units") << tenEmoji << 18 << nineEmoji + "...";
}

void tst_Funcoes::textoReticencias()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(texto_reticencias(text, n), expected);
}

void tst_Funcoes::campoTexto_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Fields are numbered from 1.
    QTest::newRow("field 2 of a;b;c")             << 2 << ";" << "a;b;c"  << "b";
    QTest::newRow("field 1 of a;b;c")             << 1 << ";" << "a;b;c"  << "a";
    QTest::newRow("field 3 of a;b;c")             << 3 << ";" << "a;b;c"  << "c";
    // A field past the end gives an empty text, just like a field that is there but empty;
    // QCOMPARE also treats a null and an empty QString as equal.
    QTest::newRow("field 4 of a;b;c is empty")    << 4 << ";" << "a;b;c"  << "";
    QTest::newRow("field 2 of a;;c is empty")     << 2 << ";" << "a;;c"   << "";
    QTest::newRow("field 3 of a;;c")              << 3 << ";" << "a;;c"   << "c";
    QTest::newRow("separator at the end")         << 3 << ";" << "a;b;"   << "";
    QTest::newRow("field 2 before the end sep")   << 2 << ";" << "a;b;"   << "b";
    QTest::newRow("empty text, field 1")          << 1 << ";" << ""       << "";
    QTest::newRow("empty text, field 3")          << 3 << ";" << ""       << "";
    QTest::newRow("no separator: whole text")     << 1 << ";" << "abc"    << "abc";
    QTest::newRow("leading separator")            << 1 << ";" << ";a"     << "";
    QTest::newRow("after a leading separator")    << 2 << ";" << ";a"     << "a";
    // A line break ends a field as the separator does: "a", "b" and "c" are three fields.
    QTest::newRow("LF splits like the separator") << 2 << ";" << "a\nb;c" << "b";
    QTest::newRow("LF then field 3")              << 3 << ";" << "a\nb;c" << "c";
    QTest::newRow("CR LF is one break")           << 2 << ";" << "a\r\nb" << "b";
    QTest::newRow("lone CR is a break")           << 2 << ";" << "a\rb"   << "b";
    // The fields are "a", an empty one and "b": two CRs are two breaks, unlike CR LF.
    QTest::newRow("CR CR makes an empty line")    << 2 << ";" << "a\r\rb" << "";
    QTest::newRow("LF CR is two breaks")          << 3 << ";" << "a\n\rb" << "b";
    // The separator ends "a", and CR LF then ends an empty second field, which leaves "b" as the
    // third.
    QTest::newRow("separator then CR LF")         << 3 << ";" << "a;\r\nb" << "b";
    // The explicit length 4 keeps the NUL and what follows it in the QString. The routine stops at
    // the NUL, so the ";" after it does not start a second field.
    QTest::newRow("NUL ends the text")            << 2 << ";" << QString::fromUtf16(u"a\0;b", 4) << "";
    QTest::newRow("NUL keeps what comes before")  << 1 << ";" << QString::fromUtf16(u"ab\0c", 4) << "ab";
    // The separator counts only as a whole, so the single ":" stays part of the field.
    QTest::newRow("separator of two characters")  << 2 << "::" << "a::b:c" << "b:c";
    QTest::newRow("letter separator ignores case") << 2 << "x" << "aXbxc"  << "b";
    QTest::newRow("letter separator, field 3")    << 3 << "X" << "axbXc"   << "c";
    QTest::newRow("rejected row, field 4")        << 4 << ";"
        << "a.txt;Arquivos diferentes;/o/a.txt;/d/a.txt" << "/d/a.txt";

    const QString digits = QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
    // The space after the colon belongs to the field; a caller that wants only the digits has to
    // trim it.
    QTest::newRow("digest label: space and digits") << 2 << ":" << "MD5: " + digits << " " + digits;
    QTest::newRow("bare digest caption: empty")     << 2 << ":" << "MD5:" << "";
}

void tst_Funcoes::campoTexto()
{
    QFETCH(int, index);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString got = campo_texto(index, separator, text);
    QCOMPARE(got, expected);
}

void tst_Funcoes::pastaPrograma_data()
{
    QTest::addColumn<bool>("viaHome");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("XDG_CONFIG_HOME, no trailing slash")    << false << "";
    // Slashes at the end of the variable must not double up in the result.
    QTest::newRow("XDG_CONFIG_HOME, trailing slash")       << false << "/";
    QTest::newRow("XDG_CONFIG_HOME, two trailing slashes") << false << "//";
    QTest::newRow("unset: HOME/.config")                   << true  << "";
    QTest::newRow("unset: HOME with trailing slash")       << true  << "/";
}

void tst_Funcoes::pastaPrograma()
{
    QFETCH(bool, viaHome);
    QFETCH(QString, suffix);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty value both for an unset and for an empty variable, so this flag is
    // what lets the guard unset it again.
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // Runs on every way out, failed checks included; otherwise later code would go on using a
    // scratch folder that has been removed.
    auto restore = qScopeGuard([&] {
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", savedHome);
    });

    QString expected;
    if (viaHome) {
        // HOME counts only while this variable is unset, so a value inherited from the session has
        // to go first.
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", (scratch.path() + suffix).toUtf8());
        expected = scratch.path() + "/.config/Tremoni/Concordix/";
    } else {
        qputenv("XDG_CONFIG_HOME", (scratch.path() + suffix).toUtf8());
        expected = scratch.path() + "/Tremoni/Concordix/";
    }
    const QString folder = pasta_programa();
    QCOMPARE(folder, expected);
    QVERIFY2(!folder.contains(QStringLiteral("//")), qPrintable(folder));
    // Only located, never created: the main window creates it at start.
    QVERIFY(!QFileInfo::exists(scratch.path() + (viaHome ? "/.config/Tremoni" : "/Tremoni")));
}

void tst_Funcoes::memoriaProcesso()
{
    auto before = memoria_processo();
    QVERIFY2(before.ok(), before ? "" : qPrintable(before.failure().message()));
    QVERIFY(*before > 0);

    // 64 MiB touched page by page must show in the resident set (allowing for pages the process
    // may give back meanwhile).
    constexpr qsizetype kTouched = 64 << 20;
    // Filling the block writes to each of its pages, which makes them resident; memory that is
    // only reserved would not show in the figure.
    QByteArray block(kTouched, 'x');
    auto after = memoria_processo();
    QVERIFY(after.ok());
    // Asks for a growth of at least three quarters, 48 of the 64 MiB. Both figures are therefore
    // in bytes.
    QVERIFY2(*after >= *before + std::uint64_t(kTouched) * 3 / 4,
             qPrintable(QStringLiteral("before %1, after %2").arg(*before).arg(*after)));
    // Reads the block after the second measurement, so it is still in use while that is taken.
    QCOMPARE(block.at(kTouched - 1), 'x');
}

QTEST_GUILESS_MAIN(tst_Funcoes)
#include "tst_funcoes.moc"
