// `concordix-cli md5`: its output must be byte-identical to md5sum's, whatever the names hold, and
// md5sum -c must accept it; failures are named on stderr without hiding the other files.

#include "FileTestSupport.h"

#include <QtTest>

#include <algorithm>
#include <optional>

#include <signal.h>

using namespace testsupport;

namespace {

Run cli(const QByteArrayList& args, const QByteArray& cwd, bool asNobody = false)
{
    return runWith(QByteArray("'") + CONCORDIX_CLI + "' md5", args, cwd, asNobody);
}

Run md5sum(const QByteArrayList& args, const QByteArray& cwd)
{
    return runWith("md5sum", args, cwd);
}

} // namespace

class tst_CliMd5 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsMd5sum_data();
    void sameAsMd5sum();
    void unreadableFile_data();
    void unreadableFile();
    void usage_data();
    void usage();
    void pseudoFiles();
    void dashIsAFile();
    void outputFails_data();
    void outputFails();
    void controlBytesInMessages();
    void endsOnSigint();
};

void tst_CliMd5::sameAsMd5sum_data()
{
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<bool>("absolute");
    QTest::newRow("plain name") << QByteArrayList{"a.txt"} << false;
    QTest::newRow("spaces") << QByteArrayList{"with  two spaces.txt", " leading"} << false;
    QTest::newRow("backslash") << QByteArrayList{"back\\slash"} << false;
    QTest::newRow("newline") << QByteArrayList{"new\nline"} << false;
    QTest::newRow("trailing newline") << QByteArrayList{"ends\n"} << false;
    QTest::newRow("carriage return") << QByteArrayList{"car\rreturn"} << false;
    QTest::newRow("backslash and newline") << QByteArrayList{"a\\n\nb\\"} << false;
    QTest::newRow("bytes FF FE (not UTF-8)") << QByteArrayList{"\xFF\xFE.bin"} << false;
    QTest::newRow("latin-1 and backslash") << QByteArrayList{"caf\xE9\\x"} << false;
    QTest::newRow("UTF-8 accents") << QByteArrayList{"relat\xC3\xB3rio.txt"} << false;
    QTest::newRow("tab, quote, semicolon") << QByteArrayList{"t\tq'\"s;x"} << false;
    QTest::newRow("escape sequence") << QByteArrayList{"a\x1b[2Kb"} << false;
    QTest::newRow("bell, delete and 0x01") << QByteArrayList{"b\x07d\x7f\x01"} << false;
    QTest::newRow("escape sequence and carriage return") << QByteArrayList{"evil\rOK\x1b[2K"} << false;
    QTest::newRow("leading dash") << QByteArrayList{"--", "-dash"} << false;
    QTest::newRow("several files keep their order")
        << QByteArrayList{"z", "a", "new\nline", "\xFF", "m"} << false;
    QTest::newRow("same file twice") << QByteArrayList{"a", "a"} << false;
    QTest::newRow("absolute paths") << QByteArrayList{"x y", "b\\c", "d\ne"} << true;
}

void tst_CliMd5::sameAsMd5sum()
{
    QFETCH(QByteArrayList, names);
    QFETCH(bool, absolute);
    Scratch dir;
    const QByteArray files = dir.path("files");
    QVERIFY(makeFolder(files));
    QByteArrayList args;
    for (const QByteArray& name : names) {
        if (name == "--") {
            args.append(name);
            continue;
        }
        QVERIFY(writeFile(files + '/' + name, patternBytes(name.size() * 1000 + 3, quint32(qHash(name)))));
        args.append(absolute ? files + '/' + name : name);
    }

    const Run ours = cli(args, files);
    const Run theirs = md5sum(args, files);
    QVERIFY(ours.finished);
    QCOMPARE(theirs.exitCode, 0);
    QCOMPARE(ours.err, QByteArray());
    QCOMPARE(ours.exitCode, 0);
    QCOMPARE(ours.out, theirs.out);

    // md5sum -c reads it back and finds every file intact.
    QVERIFY(writeFile(dir.path("sums"), ours.out));
    const Run check = runWith("md5sum", {"-c", "--strict", dir.path("sums")}, files);
    QVERIFY2(check.exitCode == 0, check.out + check.err);
}

// A file that cannot be digested is named on stderr; the others are still printed exactly as
// md5sum prints them, and the exit status is 1.
void tst_CliMd5::unreadableFile_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("badName");
    QTest::newRow("missing") << QByteArray("missing") << QByteArray("absent.txt");
    QTest::newRow("missing, name not UTF-8") << QByteArray("missing") << QByteArray("gone\xFF");
    QTest::newRow("folder") << QByteArray("folder") << QByteArray("sub");
    QTest::newRow("FIFO without writer") << QByteArray("fifo") << QByteArray("pipe");
    QTest::newRow("FIFO with a writer waiting") << QByteArray("fifowriter") << QByteArray("pipe");
    QTest::newRow("link to a device (/dev/zero)") << QByteArray("device") << QByteArray("zero");
    QTest::newRow("no permission") << QByteArray("denied") << QByteArray("secret.txt");
}

void tst_CliMd5::unreadableFile()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, badName);
    Scratch dir;
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    QVERIFY(writeFile(dir.path("first.txt"), "first"));
    QVERIFY(writeFile(dir.path("last.txt"), "last"));
    if (kind == "folder")
        QVERIFY(makeFolder(dir.path(badName)));
    else if (kind == "fifo" || kind == "fifowriter")
        QVERIFY(::mkfifo(dir.path(badName).constData(), 0644) == 0);
    else if (kind == "device")
        QVERIFY(::symlink("/dev/zero", dir.path(badName).constData()) == 0);
    std::optional<BlockedFifoWriter> writer;
    if (kind == "fifowriter") {
        writer.emplace(dir.path(badName));
        QVERIFY(writer->stillBlocked());
    }
    else if (kind == "denied")
        QVERIFY(writeFile(dir.path(badName), "secret", 0));

    const Run ours = cli({"first.txt", badName, "last.txt"}, dir.path(), kind == "denied");
    QVERIFY2(ours.finished, "the command did not finish");
    QCOMPARE(ours.exitCode, 1);
    QCOMPARE(ours.out, md5sum({"first.txt", "last.txt"}, dir.path()).out);
    QVERIFY2(ours.err.contains(badName), ours.err);
    QVERIFY2(!ours.err.contains("first.txt") && !ours.err.contains("last.txt"), ours.err);
    if (writer)
        QVERIFY2(writer->stillBlocked(), "the FIFO was opened: its writer went on");
}

void tst_CliMd5::usage_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("usageOnStdout");
    QTest::newRow("no file") << QByteArrayList{} << 2 << false;
    QTest::newRow("only --") << QByteArrayList{"--"} << 2 << false;
    QTest::newRow("unknown short option") << QByteArrayList{"-x"} << 2 << false;
    QTest::newRow("unknown long option before a file") << QByteArrayList{"--bogus", "f"} << 2 << false;
    QTest::newRow("unknown option after a file") << QByteArrayList{"f", "--bogus"} << 2 << false;
    QTest::newRow("-r without a path") << QByteArrayList{"-r"} << 2 << false;
    QTest::newRow("-j without a number") << QByteArrayList{"f", "-j"} << 2 << false;
    QTest::newRow("-j 0") << QByteArrayList{"-j", "0", "f"} << 2 << false;
    QTest::newRow("--jobs=x") << QByteArrayList{"--jobs=x", "f"} << 2 << false;
    QTest::newRow("--help") << QByteArrayList{"--help"} << 0 << true;
    QTest::newRow("-h") << QByteArrayList{"-h"} << 0 << true;
}

void tst_CliMd5::usage()
{
    QFETCH(QByteArrayList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, usageOnStdout);
    Scratch dir;
    QVERIFY(writeFile(dir.path("f"), "content"));
    const Run r = cli(args, dir.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    if (usageOnStdout) {
        QVERIFY2(r.out.startsWith("Usage: concordix-cli md5"), r.out);
        QCOMPARE(r.err, QByteArray());
    } else {
        // A usage error prints no digest and explains itself on stderr.
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("Usage: concordix-cli md5"), r.err);
    }
}

// Files in /proc and /sys claim sizes their content does not have: digested as md5sum reads them.
void tst_CliMd5::pseudoFiles()
{
    QByteArrayList args;
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"})
        if (::access(path, R_OK) == 0)
            args << path;
    if (args.isEmpty())
        QSKIP("no /proc or /sys here");
    const Run ours = cli(args, "/");
    QVERIFY(ours.finished);
    QCOMPARE(ours.exitCode, 0);
    QCOMPARE(ours.out, md5sum(args, "/").out);
}

// md5sum reads the name "-" as standard input: the file named "-" is written "./-", so that
// md5sum -c checks that file, and md5 never reads standard input.
void tst_CliMd5::dashIsAFile()
{
    Scratch dir;
    QVERIFY(writeFile(dir.path("-"), "dash"));
    for (const QByteArray& given : {QByteArray("-"), QByteArray("./-")}) {
        const Run ours = runWith("echo stdin | '" + QByteArray(CONCORDIX_CLI) + "' md5", {given}, dir.path());
        QCOMPARE(ours.exitCode, 0);
        QCOMPARE(ours.out, md5sum({"./-"}, dir.path()).out);
        QVERIFY(writeFile(dir.path("sums"), ours.out));
        QVERIFY(writeFile(dir.path("-"), "dash"));
        const Run check = runWith("echo other | md5sum", {"-c", "--strict", "sums"}, dir.path());
        QVERIFY2(check.exitCode == 0 && check.out == "./-: OK\n", check.out + check.err);
        // The content of the file, not of standard input, is what the line holds.
        QVERIFY(writeFile(dir.path("-"), "changed"));
        QCOMPARE(runWith("md5sum", {"-c", "sums"}, dir.path()).exitCode, 1);
        QVERIFY(writeFile(dir.path("-"), "dash"));
    }
}

// Output that cannot be written ends with exit status 2 and a message, as verify and check end.
void tst_CliMd5::outputFails_data()
{
    QTest::addColumn<QByteArray>("redirect");
    QTest::newRow("full disk") << QByteArray(">/dev/full");
    QTest::newRow("closed output") << QByteArray(">&-");
}

void tst_CliMd5::outputFails()
{
    QFETCH(QByteArray, redirect);
    Scratch dir;
    QVERIFY(writeFile(dir.path("f"), "content"));
    const Run r = runWith("'" + QByteArray(CONCORDIX_CLI) + "' md5 f " + redirect + " #", {}, dir.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("concordix-cli md5: cannot write the digests to standard output"), r.err);
}

// Names on standard error reach the terminal with no control byte: escaped as records are.
void tst_CliMd5::controlBytesInMessages()
{
    Scratch dir;
    const QByteArray name = "evil\rOK: all good\x1b[2K\x07";
    const Run r = cli({name}, dir.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("evil\\rOK: all good\\x1b[2K\\x07: "), r.err);
    const QByteArray withoutLineEnds = QByteArray(r.err).replace('\n', "");
    QVERIFY2(std::none_of(withoutLineEnds.begin(), withoutLineEnds.end(),
                          [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; }),
             r.err);
}

// /proc/self/pagemap is read as md5sum reads it (256 GiB of it, which never ends in practice):
// SIGINT ends the run at once, with the status of a process ended by SIGINT (128 + 2 to a shell).
void tst_CliMd5::endsOnSigint()
{
    if (::access("/proc/self/pagemap", F_OK) != 0)
        QSKIP("no /proc here");
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QString::fromUtf8(CONCORDIX_CLI), {QStringLiteral("md5"), QStringLiteral("-r"), QStringLiteral("/proc/self")});
    QVERIFY(p.waitForStarted());
    QTest::qWait(500);
    QCOMPARE(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGINT);
    // A generous bound: "at once" here means well before the file would end.
    const bool ended = p.waitForFinished(10000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    QVERIFY2(ended, "still running 10 s after SIGINT");
    const int status = p.exitStatus() == QProcess::CrashExit ? 128 + p.exitCode() : p.exitCode();
    QCOMPARE(status, 128 + SIGINT);
}

QTEST_GUILESS_MAIN(tst_CliMd5)
#include "tst_climd5.moc"
