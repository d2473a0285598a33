// `concordix-cli md5`: its output must be byte-identical to md5sum's, whatever the names hold, and
// md5sum -c must accept it; failures are named on stderr without hiding the other files.

#include "FileTestSupport.h"

#include <QtTest>

#include <optional>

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

QTEST_GUILESS_MAIN(tst_CliMd5)
#include "tst_climd5.moc"
