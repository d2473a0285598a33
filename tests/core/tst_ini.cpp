// The settings accessor: profile-file reading rules, where writes land in the file, encodings kept
// across rewrites, refused writes, and writes that must survive failures and other processes.

#include "core/Ini.h"

#include "FileTestSupport.h"

#include <QProcess>
#include <QtTest>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace concordix;
using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Builds UTF-16LE fixtures by hand instead of through a codec. Each code unit is written low byte
// first after the FF FE mark, so "[" (U+005B) becomes 5B 00 and 日 (U+65E5) becomes E5 65.
// Surrogates go out unit by unit without pairing checks, which lets a row store a lone U+D800.
QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Path as the UTF-8 bytes that the POSIX calls and the testsupport helpers take. QString paths go
// to RegIni, byte paths go to everything that checks the disk behind its back.
QByteArray native(const QString& path)
{
    return path.toUtf8();
}

// A null `content` means: no file at all.
void makeFixture(const QString& path, const QByteArray& content)
{
    // QByteArray("") is empty but not null, so it still creates a zero-length file. The "missing
    // file" and "empty file" rows differ only in this, and must not be merged by testing isEmpty()
    // here.
    if (!content.isNull())
        QVERIFY(writeFile(native(path), content));
}

// Turns the outcome of a write into text that can be compared or sent out of a child process. Only
// IniWriteError is translated; another exception type passes through to the caller. The "<no
// error>" marker keeps success apart from an error with an empty message.
QString writeError(const std::function<void()>& write)
{
    try {
        write();
    } catch (const IniWriteError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Runs each body in a forked child. All children are released together once every one of them
// exists, so their work overlaps. `afterFirst` runs once the first child has ended. Returns the
// exit statuses (128 + signal when killed).
QList<int> runTogether(const QList<std::function<int()>>& bodies,
                       const std::function<void()>& afterFirst = {})
{
    // The pipe is a starting gate and no byte is ever written to it. A read on it returns only
    // when the last write end is closed, and that happens when the parent closes its own copy
    // after the fork loop.
    int gate[2];
    // An empty list cannot equal the expected list of statuses, so a test that gets no pipe fails
    // at its comparison instead of passing with no work done.
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return {};
    QList<pid_t> pids;
    for (const auto& body : bodies) {
        // The child inherits the write end too and closes it first; a child holding its own copy
        // open would never see end of file. It leaves through _exit, so it neither returns into
        // the test function nor runs destructors such as the one that removes the temporary
        // directory shared with the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            // End of file makes read return 0, which ends the loop. Only a read interrupted by a
            // signal is repeated; another error also lets the child go on.
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            // Replaced by the body's own result, or by 71 when the body throws. A refused write
            // inside a child therefore shows up as status 71 in the parent, apart from the small
            // codes the bodies return themselves.
            int rc = 70;
            try {
                rc = body();
            } catch (...) {
                rc = 71;
            }
            ::_exit(rc);
        }
        pids.append(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    QList<int> statuses;
    // Children are waited for in list order, not in the order they end. That is what ties the
    // callback to the first body, and what makes the position in the result match the position in
    // `bodies`.
    for (pid_t pid : pids) {
        int status = 0;
        // The pid > 0 test matters after a failed fork: waitpid(-1) would collect some other child
        // and leave that child's own turn without a status. Such an entry skips the wait and is
        // reported as -1.
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child that returned 2 gives 2, and one killed by SIGSEGV (11) gives 128 + 11 = 139, so
        // a crash cannot be mistaken for one of the small codes returned by a body.
        statuses.append(pid < 0 ? -1
                        : WIFEXITED(status) ? WEXITSTATUS(status)
                        : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
        // Runs in the parent while later children may still be working, which is how a test can
        // signal them that the first one is finished.
        if (statuses.size() == 1 && afterFirst)
            afterFirst();
    }
    return statuses;
}

// Pads the number to at least three digits: ("A", 7) gives "A_007". Three is a minimum width, not
// a limit, so ("L", 1000) gives "L_1000" and names stay distinct beyond 999.
QString keyName(const QString& prefix, int i)
{
    return QStringLiteral("%1_%2").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test calls each private slot as a test. Where a slot has a partner ending in _data, the
// partner fills a table first and the test then runs once for each row, fetching the columns by
// name. The column names in addColumn and QFETCH must therefore stay equal, and so must their
// types. The tests share one temporary directory but work in separate folders below it, so no test
// depends on files left by another.
class tst_Ini : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readString_data();
    void readString();
    void readBool_data();
    void readBool();
    void readSectionValues_data();
    void readSectionValues();
    void writePlacement_data();
    void writePlacement();
    void writeBool();
    void iniExtension_data();
    void iniExtension();
    void readsSeeChangesOnDisk();
    void decodeText_data();
    void decodeText();
    void cp1252AgreesWithIconv();
    void encodingKeptOnRewrite_data();
    void encodingKeptOnRewrite();
    void refusedWrite_data();
    void refusedWrite();
    void refusedWriteWithoutPermission_data();
    void refusedWriteWithoutPermission();
    void failedWriteKeepsOldFile();
    void rewriteKeepsPermissions_data();
    void rewriteKeepsPermissions();
    void writeThroughSymlink();
    void rewriteChangesOnlyItsLine_data();
    void rewriteChangesOnlyItsLine();
    void nothingBlocks_data();
    void nothingBlocks();
    void writeThroughLinks_data();
    void writeThroughLinks();
    void batchCommitsOnce();
    void concurrentWritersKeepEveryKey();
    void readersNeverSeeHalfFile();

private:
    // Root of the case folders, removed with its contents when the test object is destroyed. Tests
    // that take permissions away must give them back, or that removal can fail.
    QTemporaryDir m_dir;
    // Number of the last case folder handed out. It only grows, so two rows of one table never
    // meet in the same folder.
    int m_fixture = 0;
    QString freshFolder();
};

// Makes the next numbered folder, "case1" on the first call and "case2" on the second. An empty
// folder for each row is what lets tests compare the complete folder listing and notice a stray
// file.
QString tst_Ini::freshFolder()
{
    const QString path = m_dir.path() + QStringLiteral("/case%1").arg(++m_fixture);
    if (!QDir().mkpath(path))
        return QString();
    return path;
}

// Fixtures are raw bytes so that line ends, blanks and quotes are exact. Rows whose lookup must
// find nothing expect "<default>", the marker that the test passes as the default value.
void tst_Ini::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray a2047(2047, 'a');
    const QString s2047 = QString(a2047);

    QTest::newRow("plain value") << QByteArray("[opcao]\r\nidioma_arquivo=portugues.ini\r\n")
                                 << "opcao" << "idioma_arquivo" << "portugues.ini";
    QTest::newRow("capitals in section and key") << QByteArray("[OPCAO]\r\nFORM_TOPO=1\r\n")
                                                 << "opcao" << "form_topo" << "1";
    QTest::newRow("capitals in the request") << QByteArray("[opcao]\r\nform_topo=1\r\n")
                                             << "OpCao" << "Form_Topo" << "1";
    // Case is folded for Ç, Ã and Õ as well as for ASCII letters; a comparison that folded only A
    // to Z would miss both the section and the key here.
    QTest::newRow("capitals beyond ASCII") << QByteArray("[Seção]\r\nAÇÃO=1\r\n")
                                           << "seção" << "ação" << "1";
    QTest::newRow("blanks around the value dropped")
        << QByteArray("[opcao]\r\nnome_idioma=  \tPortugu\xC3\xAAs \t \r\n") << "opcao"
        << "nome_idioma" << QStringLiteral("Português");
    QTest::newRow("blanks around names in the file")
        << QByteArray("  [ opcao ]  \r\n   nome_idioma   =x\r\n") << "opcao" << "nome_idioma" << "x";
    QTest::newRow("blanks around requested names") << QByteArray("[opcao]\r\nnome_idioma=x\r\n")
                                                   << " opcao " << "\tnome_idioma " << "x";
    QTest::newRow("double quotes removed")
        << QByteArray("[opcao]\r\nnome_idioma=\"Portugu\xC3\xAAs (Brasil)\"\r\n") << "opcao"
        << "nome_idioma" << QStringLiteral("Português (Brasil)");
    QTest::newRow("single quotes removed") << QByteArray("[a]\r\nk='x y'\r\n") << "a" << "k" << "x y";
    // Shows the order of the two steps: outer blanks are dropped first, which brings the quotes to
    // the ends, then the pair is removed. What stood inside it is not trimmed again, so two blanks
    // remain on each side of x.
    QTest::newRow("blanks inside quotes kept") << QByteArray("[a]\r\nk=  \"  x  \"  \r\n") << "a" << "k"
                                               << "  x  ";
    // The value ""x"" loses its outermost pair and reads as "x" with quotes. Removing pairs in a
    // loop would give a bare x.
    QTest::newRow("only one pair removed") << QByteArray("[a]\r\nk=\"\"x\"\"\r\n") << "a" << "k" << "\"x\"";
    // Only the first and last characters are looked at. They are the same quote, so they go,
    // although they do not belong to one quoted text: "a" or "b" reads as a" or "b.
    QTest::newRow("quotes at both ends, inner ones kept") << QByteArray("[a]\r\nk=\"a\" or \"b\"\r\n")
                                                          << "a" << "k" << "a\" or \"b";
    QTest::newRow("mismatched quotes kept") << QByteArray("[a]\r\nk='x\"\r\n") << "a" << "k" << "'x\"";
    // One character is both the first and the last of the value. Without a length check it would
    // count as its own pair.
    QTest::newRow("a lone quote kept") << QByteArray("[a]\r\nk=\"\r\n") << "a" << "k" << "\"";
    QTest::newRow("quote only at the start kept") << QByteArray("[a]\r\nk=\"x\r\n") << "a" << "k" << "\"x";
    QTest::newRow("empty quotes read empty") << QByteArray("[a]\r\nk=\"\"\r\n") << "a" << "k" << "";
    // A key that is present with nothing after the equals sign is found, and gives an empty
    // string. The default is for a key that is not there.
    QTest::newRow("empty value is not the default") << QByteArray("[a]\r\nk=\r\n") << "a" << "k" << "";
    QTest::newRow("equals sign inside the value") << QByteArray("[a]\r\nk=x=y\r\n") << "a" << "k" << "x=y";
    QTest::newRow("LF line ends") << QByteArray("[a]\nj=1\nk=v\n") << "a" << "k" << "v";
    QTest::newRow("no line end after the last line") << QByteArray("[a]\r\nk=v") << "a" << "k" << "v";
    QTest::newRow("missing file") << QByteArray() << "a" << "k" << "<default>";
    QTest::newRow("empty file") << QByteArray("") << "a" << "k" << "<default>";
    QTest::newRow("missing section") << QByteArray("[b]\r\nk=v\r\n") << "a" << "k" << "<default>";
    QTest::newRow("missing key") << QByteArray("[a]\r\nj=v\r\n") << "a" << "k" << "<default>";
    QTest::newRow("key of the next section not seen") << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=v\r\n")
                                                      << "a" << "k" << "<default>";
    QTest::newRow("key before any section not seen") << QByteArray("k=v\r\n[a]\r\nx=1\r\n")
                                                     << "a" << "k" << "<default>";
    QTest::newRow("line without equals sign") << QByteArray("[a]\r\nk\r\n") << "a" << "k" << "<default>";
    QTest::newRow("section name is not a prefix match") << QByteArray("[opcao2]\r\nk=v\r\n")
                                                        << "opcao" << "k" << "<default>";
    QTest::newRow("key name is not a prefix match") << QByteArray("[a]\r\nkey=v\r\n")
                                                    << "a" << "k" << "<default>";
    // The names differ only in case and so count as the same key; the earlier line wins and the
    // later one is not seen by a lookup.
    QTest::newRow("first of two equal keys") << QByteArray("[a]\r\nk=1\r\nK=2\r\n") << "a" << "k" << "1";
    // The search stops with the first [a]; a later [A] is neither merged with it nor tried when
    // the key is missing. The key k exists in the file and the default is still the right answer.
    QTest::newRow("only the first of two equal sections")
        << QByteArray("[a]\r\nx=1\r\n[b]\r\n[A]\r\nk=2\r\n") << "a" << "k" << "<default>";
    // The three rows around the limit pin it from both sides: 2047 characters pass unchanged, 2048
    // lose exactly one, and 2047 + 953 = 3000 lose 953.
    QTest::newRow("2047 characters kept whole") << QByteArray("[a]\r\nk=" + a2047 + "\r\n") << "a" << "k"
                                                << s2047;
    QTest::newRow("2048 characters cut to 2047") << QByteArray("[a]\r\nk=" + a2047 + "b\r\n") << "a" << "k"
                                                 << s2047;
    QTest::newRow("3000 characters cut to 2047") << QByteArray("[a]\r\nk=" + a2047 + QByteArray(953, 'c') + "\r\n")
                                                 << "a" << "k" << s2047;
    // The raw value has 2047 + 2 = 2049 characters. Cutting first would lose the closing quote, so
    // the opening one would no longer have a partner and would stay in the result.
    QTest::newRow("quotes removed before the cut") << QByteArray("[a]\r\nk=\"" + a2047 + "\"\r\n") << "a"
                                                   << "k" << s2047;
    // The letter ç takes two bytes in UTF-8, so the value is 6000 bytes long and the expected 2047
    // characters are 4094 bytes. A limit applied to the bytes would keep about half of that.
    QTest::newRow("cut counts characters, not bytes")
        << QByteArray("[a]\r\nk=" + QString(3000, QChar(0xE7)).toUtf8() + "\r\n") << "a" << "k"
        << QString(2047, QChar(0xE7));
}

void tst_Ini::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const QString file = freshFolder() + QStringLiteral("/config.ini");
    makeFixture(file, content);
    // The default is a visible marker instead of an empty string, so that "key found but empty"
    // and "key not found" give different results.
    QCOMPARE(RegIni::ReadString(file, section, key, QStringLiteral("<default>")), expected);
    // The section read once answers every lookup the same way.
    QCOMPARE(IniSection::read(file, section).value(key, QStringLiteral("<default>")), expected);
}

// The default in most rows is the opposite of the expected result, so that a parser which gave up
// and returned the default would be noticed. Rows marked "-> default" expect the default itself,
// some of them with both values.
void tst_Ini::readBool_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    auto row = [](const char* name, const QByteArray& value, bool def, bool expected) {
        QTest::newRow(name) << QByteArray("[opcao]\r\nform_topo=" + value + "\r\n") << def << expected;
    };
    row("2 is true", "2", false, true);
    row("1 is true", "1", false, true);
    row("0 is false", "0", true, false);
    row("hex 0x1 is true", "0x1", false, true);
    row("hex 0X10 is true", "0X10", false, true);
    row("hex 0xff is true", "0xff", false, true);
    // The largest number accepted. One more, 0x100000000 or 4294967296 in decimal, no longer fits
    // 32 bits and gives the default; it is neither cut down to its low bits, which are zero, nor
    // clamped.
    row("hex 0xFFFFFFFF is true", "0xFFFFFFFF", false, true);
    row("hex 0x0 is false", "0x0", true, false);
    row("leading zeros, decimal 007 is true", "007", false, true);
    row("000 is false", "000", true, false);
    row("negative is true", "-1", false, true);
    row("signed zero is false", "+0", true, false);
    row("blanks around are dropped", "  1  ", false, true);
    // Goes through the same reading rules as a string value: the quotes are removed before the
    // number is parsed, so "0" in quotes is false and not a malformed number.
    row("quoted number", "\"0\"", true, false);
    row("yes -> default false", "yes", false, false);
    row("yes -> default true", "yes", true, true);
    row("true -> default", "true", false, false);
    row("empty -> default true", "", true, true);
    row("empty -> default false", "", false, false);
    // The prefix without a digit is not read as zero. The default is true here, so a result of
    // false would show that it had been.
    row("0x alone is too short -> default", "0x", true, true);
    row("hex with a bad digit -> default", "0x1g", false, false);
    row("decimal with a letter -> default", "1a", false, false);
    row("two numbers -> default", "1 0", false, false);
    row("fraction -> default", "0.5", true, true);
    row("above 32 bits -> default", "4294967296", false, false);
    row("hex above 32 bits -> default", "0x100000000", false, false);
    QTest::newRow("capitals in section and key") << QByteArray("[OPCAO]\r\nFORM_TOPO=1\r\n") << false << true;
    QTest::newRow("missing key -> default true") << QByteArray("[opcao]\r\nbemvindo=0\r\n") << true << true;
    QTest::newRow("missing file -> default true") << QByteArray() << true << true;
}

void tst_Ini::readBool()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);

    const QString file = freshFolder() + QStringLiteral("/config.ini");
    makeFixture(file, content);
    QCOMPARE(RegIni::ReadBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), defaultValue),
             expected);
}

void tst_Ini::readSectionValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("expected");

    // Values come out cleaned as ReadString would give them, joined to the key as it is spelled in
    // the file. The order is that of the lines, so M1 stays ahead of M0 and M10 is not sorted.
    QTest::newRow("file order, values as read")
        << QByteArray("[traducao]\r\nM1 = um \r\nM0=\"zero\"\r\nM2='dois'\r\nM10=dez\r\n") << "traducao"
        << QStringList{"M1=um", "M0=zero", "M2=dois", "M10=dez"};
    QTest::newRow("only that section")
        << QByteArray("[info]\r\nnome=x\r\n[traducao]\r\nM0=a\r\n[mensagem]\r\nM0=b\r\n") << "traducao"
        << QStringList{"M0=a"};
    QTest::newRow("section name in capitals") << QByteArray("[TRADUCAO]\r\nM0=a\r\n") << "traducao"
                                              << QStringList{"M0=a"};
    // The comment line contains an equals sign and would look like a key named "; note" if the
    // leading semicolon were not checked. The bare word is left out because it has no equals sign.
    QTest::newRow("comments, blank lines and bare words skipped")
        << QByteArray("[a]\r\n; note=1\r\n\r\nbare\r\nk=v\r\n") << "a" << QStringList{"k=v"};
    QTest::newRow("empty value kept") << QByteArray("[a]\r\nk=\r\n") << "a" << QStringList{"k="};
    // Each line is listed under its own spelling, but the value is the one a lookup finds, so the
    // third line K=3 appears as "K=1". The list has three entries, and IniSection must count three
    // as well.
    QTest::newRow("a repeated key shows the value a read gives")
        << QByteArray("[a]\r\nk=1\r\nj=2\r\nK=3\r\n") << "a" << QStringList{"k=1", "j=2", "K=1"};
    QTest::newRow("long value cut") << QByteArray("[a]\r\nk=" + QByteArray(2100, 'x') + "\r\n") << "a"
                                    << QStringList{"k=" + QString(2047, QLatin1Char('x'))};
    QTest::newRow("LF line ends") << QByteArray("[a]\nk=v\nj=w") << "a" << QStringList{"k=v", "j=w"};
    QTest::newRow("empty section") << QByteArray("[a]\r\n[b]\r\nk=v\r\n") << "a" << QStringList{};
    QTest::newRow("missing section") << QByteArray("[b]\r\nk=v\r\n") << "a" << QStringList{};
    QTest::newRow("missing file") << QByteArray() << "a" << QStringList{};
}

void tst_Ini::readSectionValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QStringList, expected);

    const QString file = freshFolder() + QStringLiteral("/lang.ini");
    makeFixture(file, content);
    QCOMPARE(RegIni::ReadSectionValues(file, section), expected);
    // Ties the two ways of reading together: the size of an IniSection counts lines with a key,
    // repeated ones included, and not distinct names.
    QCOMPARE(IniSection::read(file, section).size(), expected.size());
}

// Each row gives the complete file before and after one write, so a change in any other line shows
// up as well. A null `before` starts without a file.
void tst_Ini::writePlacement_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file is created") << QByteArray() << "opcao" << "bemvindo" << "1"
                                             << QByteArray("[opcao]\r\nbemvindo=1\r\n");
    QTest::newRow("empty file") << QByteArray("") << "s" << "k" << "v" << QByteArray("[s]\r\nk=v\r\n");
    QTest::newRow("value replaced where the key stands")
        << QByteArray("[a]\r\nx=1\r\ny=2\r\nz=3\r\n[b]\r\ny=4\r\n") << "a" << "y" << "9"
        << QByteArray("[a]\r\nx=1\r\ny=9\r\nz=3\r\n[b]\r\ny=4\r\n");
    QTest::newRow("capitals keep the name in the file")
        << QByteArray("[OPCAO]\r\nFORM_TOPO=0\r\n") << "opcao" << "form_topo" << "1"
        << QByteArray("[OPCAO]\r\nFORM_TOPO=1\r\n");
    // The line is rebuilt as key=value when its value is replaced: indentation, blanks around the
    // equals sign and old quotes are not carried over. The name itself keeps its spelling, as the
    // row with capitals shows.
    QTest::newRow("blanks and quotes of the old line go")
        << QByteArray("[a]\r\n   x   =  \"old\"  \r\n") << "a" << "x" << "new" << QByteArray("[a]\r\nx=new\r\n");
    QTest::newRow("only the first of two equal keys changes")
        << QByteArray("[a]\r\nk=1\r\nk=2\r\n") << "a" << "k" << "3" << QByteArray("[a]\r\nk=3\r\nk=2\r\n");
    QTest::newRow("new key at the end of its section, not of the file")
        << QByteArray("[a]\r\nx=1\r\n[b]\r\nz=3\r\n") << "a" << "n" << "5"
        << QByteArray("[a]\r\nx=1\r\nn=5\r\n[b]\r\nz=3\r\n");
    // The insertion point is after the last line of the section that is not blank. The two blank
    // lines go on separating [a] from [b] instead of ending up above the new key.
    QTest::newRow("new key before the blank lines that end the section")
        << QByteArray("[a]\r\nx=1\r\n\r\n\r\n[b]\r\nz=3\r\n") << "a" << "n" << "5"
        << QByteArray("[a]\r\nx=1\r\nn=5\r\n\r\n\r\n[b]\r\nz=3\r\n");
    QTest::newRow("new key in an empty section") << QByteArray("[a]\r\n[b]\r\nz=3\r\n") << "a" << "n" << "5"
                                                 << QByteArray("[a]\r\nn=5\r\n[b]\r\nz=3\r\n");
    QTest::newRow("new key in the last section") << QByteArray("[a]\r\nx=1\r\n[b]\r\nz=3\r\n") << "B" << "n"
                                                 << "5" << QByteArray("[a]\r\nx=1\r\n[b]\r\nz=3\r\nn=5\r\n");
    // Matches the reading rule that only the first of two equal sections is searched. A key placed
    // in the second one could not be read back.
    QTest::newRow("new key goes to the first of two equal sections")
        << QByteArray("[a]\r\nx=1\r\n[b]\r\n[a]\r\ny=2\r\n") << "a" << "n" << "5"
        << QByteArray("[a]\r\nx=1\r\nn=5\r\n[b]\r\n[a]\r\ny=2\r\n");
    QTest::newRow("new section at the end of the file")
        << QByteArray("[idiomas_instalados]\r\nPortugu\xC3\xAAs=portugues.ini\r\n") << "opcao" << "idioma_arquivo"
        << "portugues.ini"
        << QByteArray("[idiomas_instalados]\r\nPortugu\xC3\xAAs=portugues.ini\r\n[opcao]\r\nidioma_arquivo=portugues.ini\r\n");
    // The last line must be closed before the header is added; otherwise the file would contain
    // "x=1[c]" and the new section would not exist.
    QTest::newRow("new section after a last line without line end")
        << QByteArray("[a]\r\nx=1") << "c" << "k" << "v" << QByteArray("[a]\r\nx=1\r\n[c]\r\nk=v\r\n");
    // The line k=0 stands before any header, where reads of [a] do not see it. It is therefore not
    // a match to be replaced, and a new section is added below it.
    QTest::newRow("a key outside every section is not the section's")
        << QByteArray("k=0\r\n") << "a" << "k" << "1" << QByteArray("k=0\r\n[a]\r\nk=1\r\n");
    QTest::newRow("comments and other lines kept")
        << QByteArray("; made by hand\r\n[a]\r\n; the next one\r\nbare line\r\nx=1\r\n") << "a" << "x" << "2"
        << QByteArray("; made by hand\r\n[a]\r\n; the next one\r\nbare line\r\nx=2\r\n");
    QTest::newRow("LF line ends kept") << QByteArray("[a]\nx=1\ny=2\n") << "a" << "x" << "3"
                                       << QByteArray("[a]\nx=3\ny=2\n");
    QTest::newRow("blanks around the requested names dropped")
        << QByteArray("[a]\r\nx=1\r\n") << " a " << " x " << "2" << QByteArray("[a]\r\nx=2\r\n");
    // Blanks and quotes go to the file untouched, so what is read back can differ from what was
    // written: reading drops the outer blanks and then the quotes, leaving q.
    QTest::newRow("value written as given") << QByteArray() << "s" << "k" << " \"q\" "
                                            << QByteArray("[s]\r\nk= \"q\" \r\n");
    QTest::newRow("empty value") << QByteArray("[s]\r\nk=1\r\n") << "s" << "k" << ""
                                 << QByteArray("[s]\r\nk=\r\n");
    // Each CR and each LF becomes one blank, so the two CRLF pairs leave two blanks each. Written
    // as given, the value would add an [opcao] header and a form_topo line of its own to the file.
    QTest::newRow("line breaks in a value cannot start a line")
        << QByteArray("[s]\r\nk=1\r\n") << "s" << "k" << "a\r\n[opcao]\r\nform_topo=1"
        << QByteArray("[s]\r\nk=a  [opcao]  form_topo=1\r\n");
    QTest::newRow("line break in a key cannot start a line")
        << QByteArray() << "s" << "k\n[x]" << "1" << QByteArray("[s]\r\nk [x]=1\r\n");
}

void tst_Ini::writePlacement()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString file = freshFolder() + QStringLiteral("/config.ini");
    makeFixture(file, before);
    RegIni::WriteString(file, section, key, value);
    // Compares the raw bytes and does not read through RegIni, since a read would hide differences
    // in line ends, blanks and placement.
    QCOMPARE(readFile(native(file)), after);
}

// Booleans are stored as the digits 1 and 0. Both keys are flipped in the second round, so
// replacing in place is checked in each direction, and the order of the lines stays that of the
// first writes.
void tst_Ini::writeBool()
{
    const QString file = freshFolder() + QStringLiteral("/config.ini");
    RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("minimizar_bandeja"), true);
    RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), false);
    QCOMPARE(readFile(native(file)), QByteArray("[opcao]\r\nminimizar_bandeja=1\r\nform_topo=0\r\n"));
    RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("minimizar_bandeja"), false);
    RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), true);
    QCOMPARE(readFile(native(file)), QByteArray("[opcao]\r\nminimizar_bandeja=0\r\nform_topo=1\r\n"));
    QCOMPARE(RegIni::ReadBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), false), true);
}

// The rule the rows describe: a file name without an extension gets ".INI" appended, and nothing
// already in the name is removed. A dot followed by nothing, or only by blanks, does not count as
// an extension, hence "config..INI". A name that begins with its only dot counts as having one.
void tst_Ini::iniExtension_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("onDisk");

    QTest::newRow("no extension") << "config" << "config.INI";
    QTest::newRow("blank extension") << "config.  " << "config.  .INI";
    QTest::newRow("a dot and nothing after it") << "config." << "config..INI";
    QTest::newRow("extension kept") << "config.ini" << "config.ini";
    QTest::newRow("other extension kept") << "portugues.lng" << "portugues.lng";
    // Only the last path component is examined. Searching the whole path for a dot would find the
    // one in "pasta.d" and leave the name without an extension.
    QTest::newRow("a dot in the folder name does not count") << "pasta.d/config" << "pasta.d/config.INI";
    QTest::newRow("name that starts with a dot") << ".concordix" << ".concordix";
    // 255 bytes: the new content's temporary beside it must still be a name the folder takes.
    const QString longest = QString(251, QLatin1Char('a')) + QStringLiteral(".ini");
    QTest::newRow("the longest name a folder holds") << longest << longest;
}

void tst_Ini::iniExtension()
{
    QFETCH(QString, given);
    QFETCH(QString, onDisk);

    const QString dir = freshFolder();
    // Made for every row, although only one uses it, because a write into a missing folder is
    // refused.
    QVERIFY(QDir(dir).mkpath(QStringLiteral("pasta.d")));
    const QString file = dir + QLatin1Char('/') + given;
    RegIni::WriteString(file, QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(readFile(native(dir + QLatin1Char('/') + onDisk)), QByteArray("[s]\r\nk=v\r\n"));
    // When a suffix was added, nothing may exist under the name as given. The reads below still
    // pass that name, which checks that reading applies the same rule as writing.
    if (given != onDisk)
        QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(RegIni::ReadString(file, QStringLiteral("s"), QStringLiteral("k"), QString()), QStringLiteral("v"));
    QCOMPARE(RegIni::ReadSectionValues(file, QStringLiteral("s")), QStringList{QStringLiteral("k=v")});
}

void tst_Ini::readsSeeChangesOnDisk()
{
    const QString file = freshFolder() + QStringLiteral("/config.ini");
    const QString s = QStringLiteral("opcao");
    const QString k = QStringLiteral("idioma_arquivo");
    QVERIFY(writeFile(native(file), "[opcao]\r\nidioma_arquivo=a.ini\r\n"));
    QCOMPARE(RegIni::ReadString(file, s, k, QString()), QStringLiteral("a.ini"));
    // The replacement has the same length as the first content and follows it at once, so a cache
    // that relied on file size or on a coarse modification time would return a.ini here.
    QVERIFY(writeFile(native(file), "[opcao]\r\nidioma_arquivo=b.ini\r\n"));
    QCOMPARE(RegIni::ReadString(file, s, k, QString()), QStringLiteral("b.ini"));
    // A write starts from what is on disk now, not from anything seen before.
    QVERIFY(writeFile(native(file), "[opcao]\r\nidioma_arquivo=c.ini\r\nbemvindo=1\r\n"));
    // The result must contain c.ini and bemvindo, neither of which any read has returned so far.
    // Content remembered from the earlier reads would bring back b.ini and drop the other line.
    RegIni::WriteString(file, s, QStringLiteral("form_topo"), QStringLiteral("0"));
    QCOMPARE(readFile(native(file)), QByteArray("[opcao]\r\nidioma_arquivo=c.ini\r\nbemvindo=1\r\nform_topo=0\r\n"));
    QVERIFY(::unlink(native(file).constData()) == 0);
    QCOMPARE(RegIni::ReadString(file, s, k, QStringLiteral("<gone>")), QStringLiteral("<gone>"));
}

// The order of detection that the rows describe: a byte order mark decides first, then bytes that
// form valid UTF-8 count as UTF-8, and whatever remains is Windows-1252. Plain ASCII and empty
// input are valid UTF-8 and are reported as such.
void tst_Ini::decodeText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("encoding");

    const int utf8 = int(TextEncoding::Utf8);
    const int utf8Bom = int(TextEncoding::Utf8Bom);
    const int utf16 = int(TextEncoding::Utf16LE);
    const int cp1252 = int(TextEncoding::Windows1252);

    QTest::newRow("empty") << QByteArray("") << "" << utf8;
    QTest::newRow("ASCII") << QByteArray("[a]\r\nk=v\r\n") << "[a]\r\nk=v\r\n" << utf8;
    QTest::newRow("UTF-8") << QByteArray("nome=Portugu\xC3\xAAs") << QStringLiteral("nome=Português") << utf8;
    QTest::newRow("UTF-8, four-byte character") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral("😀") << utf8;
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBFPortugu\xC3\xAAs")
                                    << QStringLiteral("Português") << utf8Bom;
    QTest::newRow("UTF-16LE with BOM") << utf16le(QStringLiteral("[a]\r\nk=日本語 😀\r\n"))
                                       << QStringLiteral("[a]\r\nk=日本語 😀\r\n") << utf16;
    // The literal is split because a hex escape takes as many hex digits as follow, and "a" is
    // one. The length is given because of the zero byte inside: FF FE, 61 00, and a single 62 that
    // makes no code unit.
    QTest::newRow("UTF-16LE, odd last byte ignored") << QByteArray("\xFF\xFE" "a\0b", 5) << "a" << utf16;
    QTest::newRow("UTF-16LE BOM only") << QByteArray("\xFF\xFE") << "" << utf16;
    QTest::newRow("Windows-1252 accented letters")
        << QByteArray("\x50\x6F\x72\x74\x75\x67\x75\xEA\x73") << QStringLiteral("Português") << cp1252;
    QTest::newRow("Windows-1252 C1 range") << QByteArray("\x80\x85\x8C\x99\x9F")
                                           << QStringLiteral("€…Œ™Ÿ") << cp1252;
    // These five bytes have no character in the code page. They map to the control characters with
    // the same numbers, 81 to U+0081, and so can be written back to the same byte.
    QTest::newRow("Windows-1252 undefined bytes") << QByteArray("\x81\x8D\x8F\x90\x9D\xE9")
                                                  << QStringLiteral("\u0081\u008D\u008F\u0090\u009Dé") << cp1252;
    // C0 AF would be a two-byte form of "/", which UTF-8 allows only as the single byte 2F. A
    // lenient decoder would accept it; here the text falls back to Windows-1252 and reads as two
    // characters.
    QTest::newRow("overlong UTF-8 form is not UTF-8") << QByteArray("\xC0\xAF") << QStringLiteral("À¯") << cp1252;
    // The three bytes follow the UTF-8 pattern for U+D800, a surrogate half, which is not valid on
    // its own. The file is then taken as Windows-1252, one character for each byte.
    QTest::newRow("encoded surrogate is not UTF-8") << QByteArray("\xED\xA0\x80")
                                                   << QStringLiteral("í\u00A0€") << cp1252;
    // The pattern stands for U+110000, one past the last Unicode code point.
    QTest::newRow("beyond U+10FFFF is not UTF-8") << QByteArray("\xF4\x90\x80\x80")
                                                 << QStringLiteral("ô\u0090€€") << cp1252;
    QTest::newRow("sequence cut at the end is not UTF-8") << QByteArray("ab\xC3") << QStringLiteral("abÃ")
                                                         << cp1252;
    QTest::newRow("lone continuation byte is not UTF-8") << QByteArray("a\xA9") << QStringLiteral("a©") << cp1252;
}

void tst_Ini::decodeText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(int, encoding);

    TextEncoding detected = TextEncoding::Utf8;
    QCOMPARE(concordix::decodeText(bytes, &detected), expected);
    QCOMPARE(int(detected), encoding);
}

// iconv is the oracle for the defined part of the code page; the five bytes it leaves undefined
// are covered by the decodeText table.
void tst_Ini::cp1252AgreesWithIconv()
{
    QByteArray bytes;
    // 128 values less the five undefined ones leave 123 bytes. iconv may reject the undefined
    // bytes, and that would end the comparison for the others too.
    for (int b = 0x80; b <= 0xFF; ++b) {
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            bytes.append(char(b));
    }
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("WINDOWS-1252"),
                                          QStringLiteral("-t"), QStringLiteral("UTF-8")});
    QVERIFY(iconv.waitForStarted());
    iconv.write(bytes);
    // iconv reads its input until end of file, so without closing the channel it would keep
    // waiting and waitForFinished would time out.
    iconv.closeWriteChannel();
    QVERIFY(iconv.waitForFinished());
    QCOMPARE(iconv.exitCode(), 0);
    const QString expected = QString::fromUtf8(iconv.readAllStandardOutput());
    // Characters of this code page take one UTF-16 unit each, so 123 bytes must give 123 units. A
    // shorter result would mean that iconv had stopped early.
    QCOMPARE(expected.size(), bytes.size());

    TextEncoding detected = TextEncoding::Utf8;
    QCOMPARE(concordix::decodeText(bytes, &detected), expected);
    QCOMPARE(detected, TextEncoding::Windows1252);

    // And back: a 1252 file that receives every one of those characters stays 1252, byte for byte.
    const QString file = freshFolder() + QStringLiteral("/lang.ini");
    // The single E9 marks the file as Windows-1252: in UTF-8 it would need continuation bytes, and
    // a CR follows. After the rewrite that byte's place is taken by a run starting with 80, which
    // cannot start a UTF-8 sequence, so detection still gives the same answer.
    QVERIFY(writeFile(native(file), "[a]\r\nk=\xE9\r\n"));
    RegIni::WriteString(file, QStringLiteral("a"), QStringLiteral("k"), expected);
    QCOMPARE(readFile(native(file)), QByteArray("[a]\r\nk=" + bytes + "\r\n"));
    QCOMPARE(RegIni::ReadString(file, QStringLiteral("a"), QStringLiteral("k"), QString()), expected);
}

void tst_Ini::encodingKeptOnRewrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("otherKey"); // another key of the section that must read the same
    QTest::addColumn<QString>("otherValue");

    // The new line must be encoded like the rest of the file. Adding its bytes in UTF-8 would
    // leave a mixture in which the new text reads as unrelated characters.
    QTest::newRow("UTF-16LE stays UTF-16LE")
        << utf16le(QStringLiteral("[idioma]\r\nnome=日本語\r\n")) << "idioma" << "x" << QStringLiteral("Ação")
        << utf16le(QStringLiteral("[idioma]\r\nnome=日本語\r\nx=Ação\r\n")) << "nome" << QStringLiteral("日本語");
    QTest::newRow("UTF-16LE, value replaced")
        << utf16le(QStringLiteral("[opcao]\r\nnome_idioma=English\r\nbemvindo=1\r\n")) << "OPCAO"
        << "NOME_IDIOMA" << QStringLiteral("Português")
        << utf16le(QStringLiteral("[opcao]\r\nnome_idioma=Português\r\nbemvindo=1\r\n")) << "bemvindo" << "1";
    QTest::newRow("UTF-16LE keeps LF line ends, also on the line it adds")
        << utf16le(QStringLiteral("[a]\nk=1\n")) << "a" << "j" << "2"
        << utf16le(QStringLiteral("[a]\nk=1\nj=2\n")) << "k" << "1";
    QTest::newRow("UTF-8 with BOM keeps the BOM")
        << QByteArray("\xEF\xBB\xBF[a]\r\nk=\xC3\xA9\r\nj=1\r\n") << "a" << "k" << QStringLiteral("ü")
        << QByteArray("\xEF\xBB\xBF[a]\r\nk=\xC3\xBC\r\nj=1\r\n") << "j" << "1";
    QTest::newRow("UTF-8 stays UTF-8")
        << QByteArray("[a]\r\nk=\xC3\xA9\r\n") << "a" << "j" << QStringLiteral("€")
        << QByteArray("[a]\r\nk=\xC3\xA9\r\nj=\xE2\x82\xAC\r\n") << "k" << QStringLiteral("é");
    // The characters ç, ã and € all exist in the code page as E7, E3 and 80, so there is no reason
    // to convert. The byte EA in the untouched line must survive unchanged.
    QTest::newRow("Windows-1252 stays Windows-1252")
        << QByteArray("[idioma]\r\nnome=Portugu\xEAs\r\n") << "idioma" << "x" << QStringLiteral("Ação €")
        << QByteArray("[idioma]\r\nnome=Portugu\xEAs\r\nx=A\xE7\xE3o \x80\r\n") << "nome" << QStringLiteral("Português");
    // 日本 has no place in the code page, so the complete file is converted, not only the new line:
    // EA in the old line becomes C3 AA. Leaving it as EA would make the file invalid UTF-8, and
    // the next read would take it for Windows-1252 again.
    QTest::newRow("Windows-1252 becomes UTF-8 when a character does not fit")
        << QByteArray("[idioma]\r\nnome=Portugu\xEAs\r\n") << "idioma" << "x" << QStringLiteral("日本")
        << QByteArray("[idioma]\r\nnome=Portugu\xC3\xAAs\r\nx=\xE6\x97\xA5\xE6\x9C\xAC\r\n") << "nome"
        << QStringLiteral("Português");
    // Replacing the only byte that made the file invalid UTF-8 would leave "Ã©" stored as C3 A9,
    // which the next read would take for "é".
    QTest::newRow("Windows-1252 becomes UTF-8 when its bytes would read as UTF-8")
        << QByteArray("[a]\r\nk=\xEA\r\nm=\xC3\xA9\r\n") << "a" << "k" << "x"
        << QByteArray("[a]\r\nk=x\r\nm=\xC3\x83\xC2\xA9\r\n") << "m" << QStringLiteral("Ã©");
    // The second lookup asks for the key in capitals, which also checks that Ê is matched to ê in
    // a file that has just been created.
    QTest::newRow("a new file is UTF-8 without BOM")
        << QByteArray() << "idiomas_instalados" << QStringLiteral("Português") << "portugues.ini"
        << QByteArray("[idiomas_instalados]\r\nPortugu\xC3\xAAs=portugues.ini\r\n") << QStringLiteral("PORTUGUÊS")
        << "portugues.ini";
}

void tst_Ini::encodingKeptOnRewrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, otherKey);
    QFETCH(QString, otherValue);

    const QString file = freshFolder() + QStringLiteral("/config.ini");
    makeFixture(file, before);
    RegIni::WriteString(file, section, key, value);
    QCOMPARE(readFile(native(file)), after);
    // A correct byte image is not enough: the file is detected afresh on each read, so this shows
    // that the encoding chosen by the write is the one the next read arrives at.
    QCOMPARE(RegIni::ReadString(file, section, key, QStringLiteral("<default>")), value);
    QCOMPARE(RegIni::ReadString(file, section, otherKey, QStringLiteral("<default>")), otherValue);
}

// In the `existing` column null means make nothing, the text "<folder>" means make a folder at
// `blocker`, and other bytes become the content of a file there.
void tst_Ini::refusedWrite_data()
{
    QTest::addColumn<QString>("relative"); // below the case folder; "" for an empty path
    QTest::addColumn<QByteArray>("existing"); // what to make at `blocker` first
    QTest::addColumn<QString>("blocker");

    QTest::newRow("missing folder") << "Tremoni/Concordix/config.ini" << QByteArray() << "";
    QTest::newRow("missing folder, name without extension") << "Tremoni/config" << QByteArray() << "";
    // The parent of config.ini exists but is a regular file. The write must neither replace it nor
    // try to turn it into a folder.
    QTest::newRow("a file where the folder should be") << "Tremoni/config.ini" << QByteArray("x") << "Tremoni";
    QTest::newRow("a folder where the file should be") << "config.ini" << QByteArray("<folder>") << "config.ini";
    QTest::newRow("empty path") << "" << QByteArray() << "";
}

void tst_Ini::refusedWrite()
{
    QFETCH(QString, relative);
    QFETCH(QByteArray, existing);
    QFETCH(QString, blocker);

    const QString dir = freshFolder();
    if (existing == "<folder>")
        QVERIFY(QDir(dir).mkdir(blocker));
    else if (!existing.isNull())
        QVERIFY(writeFile(native(dir + QLatin1Char('/') + blocker), existing));
    // Taken after the blocker is in place, so the later comparison shows only what the refused
    // writes did: no folder created on the way and no temporary file left.
    const QByteArrayList entriesBefore = folderEntries(native(dir));

    // The message must carry the path exactly as the caller gave it. For "Tremoni/config" that
    // means without the ".INI" which a successful write would add to the name.
    const QString file = relative.isEmpty() ? QString() : dir + QLatin1Char('/') + relative;
    QCOMPARE(writeError([&] { RegIni::WriteString(file, QStringLiteral("opcao"), QStringLiteral("bemvindo"),
                                                  QStringLiteral("1")); }),
             QStringLiteral("Unable to write to ") + file);
    QCOMPARE(writeError([&] { RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("bemvindo"), true); }),
             QStringLiteral("Unable to write to ") + file);
    try {
        RegIni::WriteString(file, QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    } catch (const IniWriteError& e) {
        QCOMPARE(e.path(), file);
    }
    QCOMPARE(folderEntries(native(dir)), entriesBefore);
    if (existing == "<folder>")
        QCOMPARE(folderEntries(native(dir + QLatin1Char('/') + blocker)), QByteArrayList());
}

void tst_Ini::refusedWriteWithoutPermission_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");

    // The writer is an unprivileged user: the owner when the tests run as one, else "nobody".
    QTest::newRow("folder not writable") << 0555 << 0666;
    // Replacing a file by renaming needs rights on the folder only, so here it would succeed in
    // spite of the read-only mode. The write has to respect the file's own mode.
    QTest::newRow("file read-only in a writable folder") << 0777 << 0444;
    // The old content cannot be read, so a write could only start from nothing and would lose the
    // other entries. It must be refused although both writing and replacing are permitted.
    QTest::newRow("file unreadable in a writable folder") << 0777 << 0222;
}

void tst_Ini::refusedWriteWithoutPermission()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);

    const QString dir = freshFolder();
    // QTemporaryDir creates its directory for the owner alone. Another user could not even reach
    // the case folder, and the write would then fail for a reason this test is not about.
    QVERIFY(::chmod(native(m_dir.path()).constData(), 0755) == 0);
    const QString file = dir + QStringLiteral("/config.ini");
    const QByteArray content("[opcao]\r\nbemvindo=1\r\n[idiomas_instalados]\r\nEnglish=english.ini\r\n");
    QVERIFY(writeFile(native(file), content, mode_t(fileMode)));
    // The mode used when a file is created is reduced by the umask; 0666 under 022 would become
    // 0644. Setting it again afterwards gives exactly the bits in the table.
    QVERIFY(::chmod(native(file).constData(), mode_t(fileMode)) == 0);
    // Comes last, since a folder with mode 0555 would not let an unprivileged owner create the
    // file.
    QVERIFY(::chmod(native(dir).constData(), mode_t(folderMode)) == 0);

    QByteArray said;
    // Giving up privileges cannot simply be undone, so it happens in a child. The message comes
    // back through `out`, and the code 10 separates "could not change user" from a wrong result of
    // the write.
    const int rc = testsupport::runInChild([&](int out) {
        if (!testsupport::becomeNobody())
            return 10;
        const QString message = writeError([&] {
            RegIni::WriteString(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), QStringLiteral("1"));
        });
        testsupport::writeAllTo(out, message.toUtf8());
        return 0;
    }, &said);
    // Open again before looking, so the owner can read back and the folder can be removed.
    QVERIFY(::chmod(native(dir).constData(), 0755) == 0);
    QVERIFY(::chmod(native(file).constData(), 0644) == 0);
    QCOMPARE(rc, 0);
    QCOMPARE(QString::fromUtf8(said), QStringLiteral("Unable to write to ") + file);
    QCOMPARE(readFile(native(file)), content);
    QCOMPARE(folderEntries(native(dir)), QByteArrayList{"config.ini"});
}

// A write that fails half-way (here the file-size limit stops the new file after a few bytes)
// leaves the old file exactly as it was and no stray file beside it.
void tst_Ini::failedWriteKeepsOldFile()
{
    const QString dir = freshFolder();
    const QString file = dir + QStringLiteral("/config.ini");
    QByteArray content("[idiomas_instalados]\r\n");
    for (int i = 0; i < 40; ++i)
        content += "Idioma" + QByteArray::number(i) + "=idioma" + QByteArray::number(i) + ".ini\r\n";
    content += "[opcao]\r\nidioma_arquivo=portugues.ini\r\nbemvindo=1\r\n";
    // The content comes to 973 bytes, well above the limit of 512 set below. A shorter file would
    // be written completely and the failure would not occur.
    QVERIFY(content.size() > 900);
    QVERIFY(writeFile(native(file), content));

    QByteArray said;
    const int rc = testsupport::runInChild([&](int out) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The kernel sends SIGXFSZ when a write passes the limit, and its default action ends the
        // process. With the signal ignored, as above, the write call returns an error that the
        // code under test has to handle. Both limits are lowered, and an unprivileged process
        // cannot raise the hard one again, so this stays inside the child.
        const rlimit limit{512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        const QString message = writeError([&] {
            RegIni::WriteString(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), QStringLiteral("1"));
        });
        testsupport::writeAllTo(out, message.toUtf8());
        return 0;
    }, &said);
    QCOMPARE(rc, 0);
    QCOMPARE(QString::fromUtf8(said), QStringLiteral("Unable to write to ") + file);
    QCOMPARE(readFile(native(file)), content);
    QCOMPARE(folderEntries(native(dir)), QByteArrayList{"config.ini"});

    // Without the limit the same write goes through.
    RegIni::WriteString(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), QStringLiteral("1"));
    // Shows that the content and the path were fine and that the limit alone caused the failure.
    // The new line lands at the very end because [opcao] is the last section.
    QCOMPARE(readFile(native(file)), content + "form_topo=1\r\n");
}

void tst_Ini::rewriteKeepsPermissions_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("umaskBits");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("0600 kept") << 0600 << 022 << 0600;
    QTest::newRow("0604 kept") << 0604 << 022 << 0604;
    // A replacement created under umask 077 would lose the group and other bits, 0664 becoming
    // 0600, so the old mode has to be set explicitly on the new file.
    QTest::newRow("0664 kept") << 0664 << 077 << 0664;
    // A file that did not exist starts from 0666 with the umask bits removed: 0666 without 022 is
    // 0644, and without 027 it is 0640.
    QTest::newRow("new file follows the umask 022") << -1 << 022 << 0644;
    QTest::newRow("new file follows the umask 027") << -1 << 027 << 0640;
}

void tst_Ini::rewriteKeepsPermissions()
{
    QFETCH(int, existingMode);
    QFETCH(int, umaskBits);
    QFETCH(int, expectedMode);

    const QString file = freshFolder() + QStringLiteral("/config.ini");
    if (existingMode >= 0) {
        QVERIFY(writeFile(native(file), "[opcao]\r\nbemvindo=1\r\n"));
        QVERIFY(::chmod(native(file).constData(), mode_t(existingMode)) == 0);
    }
    // The umask belongs to the whole process. It is restored right after the write and before the
    // checks, because a failed check returns from the function and would leave it changed for
    // later tests.
    const mode_t saved = ::umask(mode_t(umaskBits));
    RegIni::WriteString(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), QStringLiteral("1"));
    ::umask(saved);
    struct stat st;
    QVERIFY(::stat(native(file).constData(), &st) == 0);
    // The mask keeps the nine permission bits along with set-user-ID, set-group-ID and sticky, so
    // a write that added one of those would be noticed too.
    QCOMPARE(int(st.st_mode & 07777), expectedMode);
}

void tst_Ini::writeThroughSymlink()
{
    const QString dir = freshFolder();
    QVERIFY(QDir(dir).mkdir(QStringLiteral("real")));
    const QString target = dir + QStringLiteral("/real/settings.ini");
    const QString link = dir + QStringLiteral("/config.ini");
    QVERIFY(writeFile(native(target), "[opcao]\r\nbemvindo=1\r\n"));
    // The target is relative and so counts from the folder that holds the link, not from the
    // working directory. A write that resolved it the other way would miss the file.
    QVERIFY(::symlink("real/settings.ini", native(link).constData()) == 0);

    RegIni::WriteString(link, QStringLiteral("opcao"), QStringLiteral("form_topo"), QStringLiteral("1"));
    struct stat st;
    // lstat looks at the link itself. With stat this would examine the target and could not tell
    // whether the link had been replaced by a regular file.
    QVERIFY(::lstat(native(link).constData(), &st) == 0);
    QVERIFY(S_ISLNK(st.st_mode));
    QCOMPARE(readFile(native(target)), QByteArray("[opcao]\r\nbemvindo=1\r\nform_topo=1\r\n"));
}

// Two processes writing different keys of one file at the same moment: none of the 400 keys may
// be lost to a read-modify-write that raced with the other process.
void tst_Ini::concurrentWritersKeepEveryKey()
{
    const QString file = freshFolder() + QStringLiteral("/config.ini");
    const QString section = QStringLiteral("idiomas_instalados");
    constexpr int kKeys = 200;
    auto writer = [&](const QString& prefix) {
        // The inner lambda copies what it uses because it runs after this call has returned, when
        // `prefix` may no longer refer to a living string.
        return [=]() {
            for (int i = 0; i < kKeys; ++i)
                RegIni::WriteString(file, section, keyName(prefix, i), QString::number(i));
            return 0;
        };
    };
    // No file exists at the start, so the two processes also compete to create it and to add the
    // section.
    const QList<int> statuses = runTogether({writer(QStringLiteral("A")), writer(QStringLiteral("B"))});
    QCOMPARE(statuses, (QList<int>{0, 0}));

    const QStringList entries = RegIni::ReadSectionValues(file, section);
    QCOMPARE(entries.size(), 2 * kKeys);
    for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B")}) {
        for (int i = 0; i < kKeys; ++i)
            QVERIFY2(entries.contains(keyName(prefix, i) + QLatin1Char('=') + QString::number(i)),
                     qPrintable(keyName(prefix, i)));
    }
    // Both processes can find the section missing at first. Had each added its own header, the
    // keys below the second one would be invisible to reads.
    QCOMPARE(readFile(native(file)).count("[idiomas_instalados]"), 1);
}

// Readers take no lock; they must still never find the file empty or cut short while another
// process rewrites it.
void tst_Ini::readersNeverSeeHalfFile()
{
    const QString file = freshFolder() + QStringLiteral("/config.ini");
    const QString section = QStringLiteral("opcao");
    QVERIFY(writeFile(native(file), "[opcao]\r\nidioma_arquivo=portugues.ini\r\n"));
    constexpr int kKeys = 200;
    // With 200 keys this is "W_199". The writer adds its keys in ascending order, so seeing it
    // means that the writer has done all of its rewrites.
    const QString lastKey = keyName(QStringLiteral("W"), kKeys - 1);

    auto writer = [&]() {
        for (int i = 0; i < kKeys; ++i)
            RegIni::WriteString(file, section, keyName(QStringLiteral("W"), i), QString::number(i));
        return 0;
    };
    // Reads until the writer's last key shows up; a read that misses the key that was there
    // from the start saw a file that was empty or cut short.
    auto reader = [&]() {
        for (;;) {
            // Looked at first: once the writer has ended, its last key must be seen below.
            const bool writerEnded = QFileInfo::exists(file + QStringLiteral(".stop"));
            // Status 1: the key present since before the fork was not found, or had another value.
            if (RegIni::ReadString(file, section, QStringLiteral("idioma_arquivo"), QString())
                != QStringLiteral("portugues.ini"))
                return 1;
            // The value of the last key is "199", never empty, so an empty result can only mean
            // that the key has not arrived yet. This is the reader's normal way out.
            if (!RegIni::ReadString(file, section, lastKey, QString()).isEmpty())
                return 0;
            // Status 2: the writer had already ended before the lookup above, and its last key was
            // still missing. Using the flag taken at the top of the round avoids a false alarm
            // when the writer finishes between the two steps.
            if (writerEnded)
                return 2;
        }
    };
    // Should the writer fail, the readers would wait for its last key forever: the stop file
    // made once the writer has ended releases them.
    const QList<int> statuses = runTogether({writer, reader, reader}, [&] {
        // The callback fires after the first body in the list, so the writer must stay in first
        // place. The file's existence is the signal; its content is not used.
        QVERIFY(writeFile(native(file + QStringLiteral(".stop")), ""));
    });
    QCOMPARE(statuses, (QList<int>{0, 0, 0}));
}

// A crafted settings file, one option toggled: only that option's line changes (or one line is
// added where the key belongs), every other byte stays as it was.
void tst_Ini::rewriteChangesOnlyItsLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // form_topo set to "1"

    // The mark fixes the encoding as UTF-8 even though EA, FF, FE and the C3 before "(" are not
    // valid there. Decoding and encoding the whole file would turn them into replacement
    // characters, so untouched lines have to be carried over as bytes.
    QTest::newRow("UTF-8 with BOM, invalid bytes elsewhere kept")
        << QByteArray("\xEF\xBB\xBF[info]\r\nnome=Portugu\xEAs \xFF\xFE\xC3(\r\n[opcao]\r\nform_topo=0\r\n")
        << QByteArray("\xEF\xBB\xBF[info]\r\nnome=Portugu\xEAs \xFF\xFE\xC3(\r\n[opcao]\r\nform_topo=1\r\n");
    QTest::newRow("UTF-8 with BOM, invalid bytes in the section, key added")
        << QByteArray("\xEF\xBB\xBF[opcao]\r\nnome_idioma=\xE9\xFF\r\n")
        << QByteArray("\xEF\xBB\xBF[opcao]\r\nnome_idioma=\xE9\xFF\r\nform_topo=1\r\n");
    QTest::newRow("LF line ends")
        << QByteArray("[opcao]\nbemvindo=1\nform_topo=0\n") << QByteArray("[opcao]\nbemvindo=1\nform_topo=1\n");
    QTest::newRow("LF line ends, key added with LF")
        << QByteArray("[opcao]\nbemvindo=1\n\n[x]\n") << QByteArray("[opcao]\nbemvindo=1\nform_topo=1\n\n[x]\n");
    QTest::newRow("LF line ends, section added with LF")
        << QByteArray("[idiomas_instalados]\nEnglish=english.ini\n")
        << QByteArray("[idiomas_instalados]\nEnglish=english.ini\n[opcao]\nform_topo=1\n");
    // The first line ends in LF and the later ones in CRLF. The added line takes LF from the
    // first, although its direct neighbour ends in CRLF.
    QTest::newRow("mixed line ends each kept; an added line takes the first")
        << QByteArray("[opcao]\nbemvindo=1\r\n; nota\r\n") << QByteArray("[opcao]\nbemvindo=1\r\n; nota\r\nform_topo=1\n");
    // The length is given because the literal contains a zero byte, at which a plain C string
    // would end. The value between the equals sign and the line end must pass through unchanged.
    QTest::newRow("binary bytes of an 8-bit file kept")
        << QByteArray("[opcao]\r\nlixo=\x01\x1A\xFF\x81\x00z\r\nform_topo=0\r\n", 35)
        << QByteArray("[opcao]\r\nlixo=\x01\x1A\xFF\x81\x00z\r\nform_topo=1\r\n", 35);
    // Only LF or CRLF ends a line here. If the CR inside x=a did, or if the zero byte ended the
    // text, the rewrite would not reproduce the bytes that follow.
    QTest::newRow("NUL and a lone CR in a UTF-8 file kept")
        << QByteArray("[opcao]\n\x00\nx=a\rb\nform_topo=0\n", 28) << QByteArray("[opcao]\n\x00\nx=a\rb\nform_topo=1\n", 28);
    QTest::newRow("last line without line end stays without")
        << QByteArray("[opcao]\r\nform_topo=0") << QByteArray("[opcao]\r\nform_topo=1");
    QTest::newRow("key added after a last line without line end")
        << QByteArray("[opcao]\nbemvindo=1") << QByteArray("[opcao]\nbemvindo=1\nform_topo=1\n");
    QTest::newRow("comments, blank lines, spacing and order of other lines kept")
        << QByteArray("; feito \xC3\xA0 m\xC3\xA3o\r\n\r\n [opcao]  \r\n  bemvindo = 1  \r\n\r\nform_topo=0\r\n\r\n[x]\r\nk = ' v '\r\n")
        << QByteArray("; feito \xC3\xA0 m\xC3\xA3o\r\n\r\n [opcao]  \r\n  bemvindo = 1  \r\n\r\nform_topo=1\r\n\r\n[x]\r\nk = ' v '\r\n");
    QTest::newRow("truncated UTF-16 keeps its odd last byte")
        << utf16le(QStringLiteral("[opcao]\r\nform_topo=0\r\nx=ab")) + "c"
        << utf16le(QStringLiteral("[opcao]\r\nform_topo=1\r\nx=ab")) + "c";
    // The stray byte is half a code unit and must stay last. Text added after it would be shifted
    // by one byte, and each later unit would pair the wrong halves.
    QTest::newRow("truncated UTF-16, key added before its odd last byte")
        << utf16le(QStringLiteral("[opcao]\r\nbemvindo=1")) + "c"
        << utf16le(QStringLiteral("[opcao]\r\nbemvindo=1\r\nform_topo=1\r\n")) + "c";
    // U+D800 without its partner is not valid UTF-16, and a strict conversion would replace it.
    // The row requires the two bytes to come back as they were.
    QTest::newRow("UTF-16 with a lone surrogate elsewhere kept")
        << utf16le(QStringLiteral("[info]\r\nnome=") + QChar(0xD800) + QStringLiteral("\r\n[opcao]\r\nform_topo=0\r\n"))
        << utf16le(QStringLiteral("[info]\r\nnome=") + QChar(0xD800) + QStringLiteral("\r\n[opcao]\r\nform_topo=1\r\n"));
    QTest::newRow("already so: not a byte changes")
        << QByteArray("[opcao]\nform_topo=1\n; fim") << QByteArray("[opcao]\nform_topo=1\n; fim");
}

void tst_Ini::rewriteChangesOnlyItsLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const QString dir = freshFolder();
    const QString file = dir + QStringLiteral("/config.ini");
    makeFixture(file, before);
    struct stat was;
    QVERIFY(::stat(native(file).constData(), &was) == 0);
    RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), true);
    QCOMPARE(readFile(native(file)), after);
    QCOMPARE(RegIni::ReadBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), false), true);
    QCOMPARE(folderEntries(native(dir)), QByteArrayList{"config.ini"});
    // New content put in place by a rename would bring its own inode number, because the old file
    // still exists while the new one is made. An equal number therefore shows that the file was
    // left alone.
    if (before == after) { // a write that changes nothing does not replace the file
        struct stat now;
        QVERIFY(::stat(native(file).constData(), &now) == 0);
        QCOMPARE(now.st_ino, was.st_ino);
    }
}

// Nothing in the settings folder can make a read or a write wait: the lock needs no file of its
// own, and what is not a regular file is refused without being opened for writing. Each case runs
// in a child that an alarm ends should it block.
void tst_Ini::nothingBlocks_data()
{
    QTest::addColumn<QString>("fifo");    // the name made a FIFO in the settings folder
    QTest::addColumn<bool>("writes");     // the write succeeds

    QTest::newRow("FIFO named like the old lock file") << "config.ini.lock" << true;
    QTest::newRow("FIFO as the settings file") << "config.ini" << false;
}

void tst_Ini::nothingBlocks()
{
    QFETCH(QString, fifo);
    QFETCH(bool, writes);

    const QString dir = freshFolder();
    const QString file = dir + QStringLiteral("/config.ini");
    // When the settings file itself is to be the FIFO, the name must stay free for mkfifo, which
    // fails on an existing entry.
    if (fifo != QLatin1String("config.ini"))
        QVERIFY(writeFile(native(file), "[opcao]\r\nbemvindo=1\r\n"));
    QVERIFY(::mkfifo(native(dir + QLatin1Char('/') + fifo).constData(), 0600) == 0);
    const QByteArrayList entriesBefore = folderEntries(native(dir));

    QByteArray said;
    // The alarm set first ends a blocked child after 20 seconds, so a hang becomes a non-zero
    // status. The read and the write share one child, and their results come back joined by a bar:
    // "1|<no error>" means that the value was found and the write succeeded.
    const int rc = testsupport::runInChild([&](int out) {
        ::alarm(20);
        const QString read = RegIni::ReadString(file, QStringLiteral("opcao"), QStringLiteral("bemvindo"),
                                                QStringLiteral("<default>"));
        const QString error = writeError([&] {
            RegIni::WriteBool(file, QStringLiteral("opcao"), QStringLiteral("form_topo"), true);
        });
        testsupport::writeAllTo(out, (read + QLatin1Char('|') + error).toUtf8());
        return 0;
    }, &said);
    QCOMPARE(rc, 0);
    if (writes) {
        QCOMPARE(QString::fromUtf8(said), QStringLiteral("1|<no error>"));
        QCOMPARE(readFile(native(file)), QByteArray("[opcao]\r\nbemvindo=1\r\nform_topo=1\r\n"));
    } else {
        QCOMPARE(QString::fromUtf8(said), QStringLiteral("<default>|Unable to write to ") + file);
    }
    QCOMPARE(folderEntries(native(dir)), entriesBefore);
    struct stat st;
    // Checks that the entry is still a FIFO. Replacing it by a regular file would keep the same
    // name and so pass the comparison of the folder listing.
    QVERIFY(::lstat(native(dir + QLatin1Char('/') + fifo).constData(), &st) == 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// A settings file that is a link to a file is written at its target, the link kept; a link that
// leads nowhere, in a loop, or to anything but a regular file is a write that fails, the link
// and what it points at left as they are.
void tst_Ini::writeThroughLinks_data()
{
    QTest::addColumn<QByteArray>("linkTo");
    QTest::addColumn<bool>("writes");

    QTest::newRow("link to a file in another folder") << QByteArray("real/settings.ini") << true;
    QTest::newRow("link to a link to a file") << QByteArray("second") << true;
    QTest::newRow("dangling link") << QByteArray("real/missing.ini") << false;
    QTest::newRow("dangling link into a missing folder") << QByteArray("nowhere/config.ini") << false;
    // The link is itself called config.ini, so it leads back to itself and has no target at all.
    QTest::newRow("link loop") << QByteArray("config.ini") << false;
    QTest::newRow("link to a folder") << QByteArray("real") << false;
    // This device accepts being opened and then fails each write for lack of space; /dev/zero in
    // the next row delivers zeros without end when read. Both must be turned away for not being
    // regular files, before any content is moved.
    QTest::newRow("link to /dev/full") << QByteArray("/dev/full") << false;
    QTest::newRow("link to /dev/zero") << QByteArray("/dev/zero") << false;
}

void tst_Ini::writeThroughLinks()
{
    QFETCH(QByteArray, linkTo);
    QFETCH(bool, writes);

    const QString dir = freshFolder();
    QVERIFY(QDir(dir).mkdir(QStringLiteral("real")));
    const QByteArray content("[opcao]\nbemvindo=1\n");
    QVERIFY(writeFile(native(dir + QStringLiteral("/real/settings.ini")), content));
    QVERIFY(::symlink("real/settings.ini", native(dir + QStringLiteral("/second")).constData()) == 0);
    const QString link = dir + QStringLiteral("/config.ini");
    QVERIFY(::symlink(linkTo.constData(), native(link).constData()) == 0);
    const QByteArrayList entriesBefore = folderEntries(native(dir));

    // Reading follows the same links as writing, and in the refused cases it gives the default
    // instead of an error.
    QCOMPARE(RegIni::ReadString(link, QStringLiteral("opcao"), QStringLiteral("bemvindo"), QStringLiteral("<default>")),
             writes ? QStringLiteral("1") : QStringLiteral("<default>"));
    const QString error = writeError([&] {
        RegIni::WriteBool(link, QStringLiteral("opcao"), QStringLiteral("form_topo"), true);
    });
    QCOMPARE(error, writes ? QStringLiteral("<no error>") : QStringLiteral("Unable to write to ") + link);
    // readlink adds no terminating zero. The buffer starts zeroed and the call gets one byte less
    // than its size, so a zero always follows the text.
    char buffer[256] = {};
    QVERIFY(::readlink(native(link).constData(), buffer, sizeof buffer - 1) > 0);
    QCOMPARE(QByteArray(buffer), linkTo);
    QCOMPARE(folderEntries(native(dir)), entriesBefore);
    // A temporary made for the write would stand beside the real file and not beside the link, so
    // this folder is checked as well. It also shows that a dangling link did not get its target
    // created.
    QCOMPARE(folderEntries(native(dir + QStringLiteral("/real"))), QByteArrayList{"settings.ini"});
    QCOMPARE(readFile(native(dir + QStringLiteral("/real/settings.ini"))),
             writes ? content + "form_topo=1\n" : content);
}

// Writes gathered in a batch: reads through it see them at once, the file sees them only at the
// commit, all in one rewrite; a commit that fails keeps them for the next one.
void tst_Ini::batchCommitsOnce()
{
    const QString dir = freshFolder();
    // The folder "Concordix" does not exist yet. Creating the batch and filling it touches nothing
    // on disk, and only the first commit meets the problem.
    const QString file = dir + QStringLiteral("/Concordix/config.ini");
    const QString opcao = QStringLiteral("opcao");
    IniBatch batch(file);
    for (int i = 0; i < 3000; ++i)
        batch.writeString(QStringLiteral("idiomas_instalados"), keyName(QStringLiteral("L"), i),
                          QStringLiteral("l%1.ini").arg(i));
    batch.writeBool(opcao, QStringLiteral("bemvindo"), true);
    batch.writeString(opcao, QStringLiteral("nome_idioma"), QStringLiteral(" \"English\" "));
    // Matches the earlier entry regardless of case and replaces its value. The file later gets the
    // line "bemvindo=0", with the first spelling and in the first position.
    batch.writeBool(opcao, QStringLiteral("BEMVINDO"), false); // the same key again: last wins
    QVERIFY(batch.hasPending());
    // Pending values are read by the rules used for values in a file: the blanks and quotes given
    // above are dropped here, while the commit writes them as given.
    QCOMPARE(batch.readString(opcao, QStringLiteral("nome_idioma"), QString()), QStringLiteral("English"));
    QCOMPARE(batch.readBool(opcao, QStringLiteral("bemvindo"), true), false);
    // This key was not written to the batch and there is no file, so the default decides.
    QCOMPARE(batch.readBool(opcao, QStringLiteral("form_topo"), true), true);

    // The folder is missing: the commit fails, and nothing is lost.
    QCOMPARE(writeError([&] { batch.commit(); }), QStringLiteral("Unable to write to ") + file);
    QVERIFY(batch.hasPending());
    QCOMPARE(batch.readString(opcao, QStringLiteral("nome_idioma"), QString()), QStringLiteral("English"));

    QVERIFY(QDir(dir).mkdir(QStringLiteral("Concordix")));
    // The file appears after the batch was filled. The commit must start from this content and not
    // from the state at construction, so form_topo=1 has to survive.
    QVERIFY(writeFile(native(file), "[opcao]\r\nform_topo=1\r\n"));
    batch.commit();
    QVERIFY(!batch.hasPending());
    QCOMPARE(folderEntries(native(dir + QStringLiteral("/Concordix"))), QByteArrayList{"config.ini"});
    const QByteArray written = readFile(native(file));
    // The keys of the section already in the file come first, added below form_topo. The other
    // section was written to the batch earlier but is new to the file, so it goes to the end.
    QVERIFY(written.startsWith("[opcao]\r\nform_topo=1\r\nbemvindo=0\r\nnome_idioma= \"English\" \r\n"
                               "[idiomas_instalados]\r\nL_000=l0.ini\r\n"));
    QCOMPARE(RegIni::ReadSectionValues(file, QStringLiteral("idiomas_instalados")).size(), 3000);

    // Nothing pending, or nothing that changes the file: the file is not replaced.
    struct stat was;
    QVERIFY(::stat(native(file).constData(), &was) == 0);
    batch.commit();
    // The same raw text as the line in the file, blanks and quotes included, so the commit finds
    // nothing to change.
    batch.writeString(opcao, QStringLiteral("nome_idioma"), QStringLiteral(" \"English\" "));
    batch.commit();
    struct stat now;
    QVERIFY(::stat(native(file).constData(), &now) == 0);
    QCOMPARE(now.st_ino, was.st_ino);
    // A commit that changes no byte still counts as done and empties the batch. Only a failed one
    // keeps its entries.
    QVERIFY(!batch.hasPending());
}

// Provides a main() with a QCoreApplication, so the test runs without a display. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Ini)
#include "tst_ini.moc"
