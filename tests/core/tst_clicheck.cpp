// `concordix-cli check` as a user runs it, against `md5sum -c` on the same manifests: every line
// form, malformed lines, names that climb out of the folder, CR LF; and manifests made by
// `concordix-cli md5 -r`, which md5sum -c must accept too.

#include "FileTestSupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <vector>

using namespace testsupport;

namespace {

QByteArray cliCommand(const char* command)
{
    return QByteArray("'") + CONCORDIX_CLI + "' " + command;
}

Run check(const QByteArrayList& args, const QByteArray& cwd, bool asNobody = false)
{
    return runWith(cliCommand("check"), args, cwd, asNobody);
}

// The files of the manifest table, by the key its rows use in "{key}" (lower-case digest) and
// "{KEY}" (upper-case).
struct Fixture
{
    const char* key;
    QByteArray name;
    QByteArray content;
};

const Fixture kFiles[] = {
    {"a", "a", "alpha"},
    {"sp", " lead  two", "spaces"},
    {"bs", "back\\slash", "backslash"},
    {"nl", "new\nline", "line feed"},
    {"cr", "car\rret", "carriage return"},
    {"ff", "\xFF\xFE", "not UTF-8"},
    {"tab", "t\tab", "tab"},
    {"x", "sub/x", "in a sub-folder"},
    {"star", "*star", "leading star"},
};

QByteArray hexOf(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

QByteArray filled(QByteArray text)
{
    for (const Fixture& f : kFiles) {
        const QByteArray hex = hexOf(f.content);
        text.replace("{" + QByteArray(f.key) + "}", hex);
        text.replace("{" + QByteArray(f.key).toUpper() + "}", hex.toUpper());
    }
    text.replace("{zero}", QByteArray(32, '0'));
    return text;
}

bool makeFixture(const QByteArray& dir)
{
    if (!makeFolder(dir))
        return false;
    for (const Fixture& f : kFiles)
        if (!makeParentFolders(dir + '/' + f.name) || !writeFile(dir + '/' + f.name, f.content))
            return false;
    return true;
}

// The line numbers `text` names as "MANIFEST:N:" (ours) or "MANIFEST: N:" (md5sum -w).
std::set<int> lineNumbers(const QByteArray& text, const QByteArray& manifest, bool md5sum)
{
    std::set<int> out;
    const QRegularExpression re(QRegularExpression::escape(QString::fromUtf8(manifest))
                                + (md5sum ? QStringLiteral(": (\\d+): ") : QStringLiteral(":(\\d+): ")));
    auto it = re.globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        out.insert(it.next().captured(1).toInt());
    return out;
}

std::set<QByteArray> recordSet(const QByteArray& out)
{
    std::set<QByteArray> records;
    for (const QByteArray& r : out.split('\n'))
        if (!r.isEmpty())
            records.insert(r);
    return records;
}

} // namespace

class tst_CliCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void againstMd5sum_data();
    void againstMd5sum();
    void md5RecursiveRoundTrip();
    void md5RecursiveReportsWhatItCannotRead();
    void extraFiles();
    void cannotRead();
    void standardInputAndFolder();
    void cannotRun_data();
    void cannotRun();
    void stopSignal();
    void namesBeyondPathMax();
    void boundedMemory_data();
    void boundedMemory();
};

// Each row is a manifest checked in a folder holding the files of kFiles. `records` are the
// expected records; `malformed` the lines named as malformed or refused. Where md5sum -c reads
// the same lines, it must find the same lines bad (malformed) and the same number failing.
void tst_CliCheck::againstMd5sum_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QList<int>>("badLines");
    QTest::addColumn<bool>("md5sumAgrees");

    const QByteArrayList none;
    const QList<int> noLines;
    QTest::newRow("text and binary forms") << QByteArray("{a}  a\n{x} *sub/x\n") << none << noLines << true;
    QTest::newRow("upper-case hex") << QByteArray("{A}  a\n{X}  sub/x\n") << none << noLines << true;
    QTest::newRow("BSD form") << QByteArray("MD5 (a) = {a}\nMD5 (sub/x) = {X}\n") << none << noLines << true;
    QTest::newRow("spaces and a leading star in names")
        << QByteArray("{sp}   lead  two\n{star}  *star\nMD5 ( lead  two) = {sp}\n") << none << noLines << true;
    QTest::newRow("escaped names")
        << QByteArray("\\{bs}  back\\\\slash\n\\{nl}  new\\nline\n\\{cr}  car\\rret\n") << none << noLines << true;
    QTest::newRow("openssl dgst's BSD form") << QByteArray("MD5(a)= {a}\nMD5(sub/x) = {x}\n") << none << noLines << true;
    QTest::newRow("BSD escaped") << QByteArray("\\MD5 (new\\nline) = {nl}\n") << none << noLines << true;
    QTest::newRow("not UTF-8, tab") << QByteArray("{ff}  \xFF\xFE\n{tab}  t\tab\n") << none << noLines << true;
    QTest::newRow("CR LF line ends") << QByteArray("{a}  a\r\n{x}  sub/x\r\nMD5 (a) = {a}\r\n") << none << noLines << true;
    QTest::newRow("no line end at the end") << QByteArray("{a}  a\n{x}  sub/x") << none << noLines << true;
    QTest::newRow("comments and empty lines") << QByteArray("# made by hand\n\n{a}  a\n\n") << none << noLines << true;
    QTest::newRow("dot spellings of one name") << QByteArray("{a}  ./a\n{x}  sub//x\n{a}  a\n") << none << noLines << true;

    QTest::newRow("differs") << QByteArray("{x}  a\n{x}  sub/x\n") << QByteArrayList{"differs\ta"} << noLines << true;
    QTest::newRow("differs, escaped record")
        << QByteArray("\\{a}  new\\nline\n{a}  t\tab\n") << QByteArrayList{"\\differs\tnew\\nline", "\\differs\tt\\tab"}
        << noLines << true;
    QTest::newRow("missing") << QByteArray("{a}  nothing here\n") << QByteArrayList{"missing\tnothing here"} << noLines << true;
    QTest::newRow("a folder is missing") << QByteArray("{a}  sub\n") << QByteArrayList{"missing\tsub"} << noLines << true;
    QTest::newRow("a file on the way is missing") << QByteArray("{a}  a/b\n") << QByteArrayList{"missing\ta/b"} << noLines << true;
    QTest::newRow("one line with CR LF among LF") << QByteArray("{a}  a\r\n{zero}  sub/x\n")
        << QByteArrayList{"differs\tsub/x"} << noLines << true;

    QTest::newRow("malformed lines among good ones")
        << QByteArray("{a}  a\nnot a digest line\n{a} a\n{a}\tsub/x\n{x}  sub/x\n")
        << none << QList<int>{2, 3, 4} << true;
    QTest::newRow("short and long digests")
        << QByteArray("{a}  a\n0123456789abcdef0123456789abcde  a\n{a}0  a\nMD5 (a) = 0123\n")
        << none << QList<int>{2, 3, 4} << true;
    QTest::newRow("bad escape") << QByteArray("{a}  a\n\\{a}  a\\tb\n") << none << QList<int>{2} << true;
    QTest::newRow("CR LF, malformed line") << QByteArray("{a}  a\r\nfoo\r\n") << none << QList<int>{2} << true;

    // md5sum -c reads these; a manifest from elsewhere must not make us read outside the folder.
    QTest::newRow("climbing out") << QByteArray("{a}  a\n{a}  ../d/a\n") << none << QList<int>{2} << false;
    QTest::newRow("absolute name") << QByteArray("{a}  /etc/hostname\n{a}  a\n") << none << QList<int>{1} << false;
    QTest::newRow("down and up again") << QByteArray("{a}  sub/../a\n{a}  a\n") << none << QList<int>{1} << false;
    QTest::newRow("BSD climbing") << QByteArray("MD5 (../../x) = {a}\n{a}  a\n") << none << QList<int>{1} << false;

    // md5sum -c fails to read "a/" (a file) or "sub/" (a folder); "a/" was once checked as "a".
    QTest::newRow("a name ending in /") << QByteArray("{a}  a/\n{x}  sub/\nMD5 (a/) = {a}\n{a}  a\n")
                                        << none << QList<int>{1, 2, 3} << false;
    QTest::newRow("a line longer than a name can be")
        << QByteArray("{a}  a\n{a}  " + QByteArray(200000, 'n') + "\n{x}  sub/x\n") << none << QList<int>{2} << false;

    // md5sum -c reports one of the two lines failing; we report the name once.
    QTest::newRow("a name listed twice with two digests")
        << QByteArray("{a}  a\n{x}  a\n") << QByteArrayList{"differs\ta"} << noLines << false;
}

void tst_CliCheck::againstMd5sum()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArrayList, records);
    QFETCH(QList<int>, badLines);
    QFETCH(bool, md5sumAgrees);
    Scratch scratch;
    const QByteArray dir = scratch.path("d");
    QVERIFY(makeFixture(dir));
    QVERIFY(writeFile(scratch.path("sums"), filled(manifest)));

    const Run ours = check({"../sums"}, dir);
    QVERIFY(ours.finished);
    QCOMPARE(recordSet(ours.out), std::set<QByteArray>(records.begin(), records.end()));
    const std::set<int> ourBad = lineNumbers(ours.err, "../sums", false);
    QCOMPARE(ourBad, std::set<int>(badLines.begin(), badLines.end()));
    QCOMPARE(ours.exitCode, records.isEmpty() && badLines.isEmpty() ? 0 : 1);
    QVERIFY2(ours.err.contains("concordix-cli check: "), ours.err);

    if (!md5sumAgrees)
        return;
    // --strict: md5sum -c otherwise ends with 0 when only some lines are malformed.
    const Run theirs = runWith("md5sum", {"-c", "-w", "--strict", "../sums"}, dir);
    QVERIFY(theirs.finished);
    QCOMPARE(lineNumbers(theirs.err, "../sums", true), ourBad);
    QCOMPARE(qsizetype(theirs.out.count("FAILED")), records.size());
    QCOMPARE(theirs.exitCode == 0, ours.exitCode == 0);
}

// md5 -r writes what md5sum writes for the same files, in byte order; md5sum -c and check both
// accept it, from the folder above or from inside through -C.
void tst_CliCheck::md5RecursiveRoundTrip()
{
    Tree tree;
    QVERIFY(tree.build({"s:b.txt=#70000", "s:A.txt", "s:.hidden/h", "s:sub/deep/z", "s:sub/back\\slash",
                        "s:new\nline/x", "s:\xFF\xFE", "s:big=#3000000", "s:link->b.txt", "s:dirlink->sub",
                        "s:empty/", "s:car\rret"}));
    const Run ours = runWith(cliCommand("md5"), {"-r", "-j", "3", "s"}, tree.root());
    QVERIFY(ours.finished);
    QCOMPARE(ours.err, QByteArray());
    QCOMPARE(ours.exitCode, 0);

    // The oracle: md5sum on the regular files (and the link to one) find lists, in byte order.
    QByteArrayList expected = {"s/link"};
    for (const QByteArray& f : [&] {
             QProcess p;
             p.setWorkingDirectory(QString::fromUtf8(tree.root()));
             p.start(QStringLiteral("find"), {QStringLiteral("s"), QStringLiteral("-type"), QStringLiteral("f"),
                                              QStringLiteral("-print0")});
             p.waitForFinished(-1);
             return p.readAllStandardOutput().split('\0');
         }())
        if (!f.isEmpty())
            expected << f;
    std::sort(expected.begin(), expected.end());
    const Run theirs = runWith("md5sum", expected, tree.root());
    QCOMPARE(theirs.exitCode, 0);
    QCOMPARE(ours.out, theirs.out);

    // A file among the paths is digested as it is; each path's files keep the order given.
    const Run mixed = runWith(cliCommand("md5"), {"-r", "s/sub", "s/A.txt", "s/sub/"}, tree.root());
    QCOMPARE(mixed.exitCode, 0);
    QCOMPARE(mixed.out, runWith("md5sum", {"s/sub/back\\slash", "s/sub/deep/z", "s/A.txt",
                                           "s/sub/back\\slash", "s/sub/deep/z"}, tree.root()).out);

    QVERIFY(writeFile(tree.root() + "/sums", ours.out));
    const Run md5sumCheck = runWith("md5sum", {"-c", "--strict", "sums"}, tree.root());
    QVERIFY2(md5sumCheck.exitCode == 0, md5sumCheck.out + md5sumCheck.err);
    const Run ourCheck = check({"sums"}, tree.root());
    QCOMPARE(ourCheck.exitCode, 0);
    QCOMPARE(ourCheck.out, QByteArray());

    // From inside the folder, against a copy that differs in one byte of the big file.
    const Run inside = runWith(cliCommand("md5"), {"-r", "."}, tree.source());
    QVERIFY(writeFile(tree.root() + "/inside", inside.out));
    QCOMPARE(runWith("cp", {"-a", "s/.", "x"}, tree.root()).exitCode, 0);
    QVERIFY(writeFile(tree.root() + "/x/big", treeContent("#3000000+")));
    const Run changed = check({"-C", "x", "inside"}, tree.root());
    QCOMPARE(changed.exitCode, 1);
    QCOMPARE(changed.out, QByteArray("differs\t./big\n"));
}

// A FIFO, a link that leads nowhere and a folder that cannot be listed are named on stderr and
// make the exit status 1; every other file is still printed. The FIFO is never opened.
void tst_CliCheck::md5RecursiveReportsWhatItCannotRead()
{
    Tree tree;
    QVERIFY(tree.build({"s:a", "s:pipe|fifo", "s:dangling->nowhere", "s:closed/ 000", "s:closed/inner", "s:z"}));
    QVERIFY(::chmod(tree.root().constData(), 0755) == 0);
    QVERIFY(::chmod(tree.source().constData(), 0755) == 0);
    BlockedFifoWriter writer(tree.source() + "/pipe");
    QVERIFY(writer.stillBlocked());
    const Run ours = runWith(cliCommand("md5"), {"-r", "s"}, tree.root(), true);
    QVERIFY(ours.finished);
    QCOMPARE(ours.exitCode, 1);
    QCOMPARE(ours.out, runWith("md5sum", {"s/a", "s/z"}, tree.root()).out);
    for (const char* name : {"s/pipe", "s/dangling", "s/closed/"})
        QVERIFY2(ours.err.contains(name), ours.err);
    QVERIFY2(writer.stillBlocked(), "the FIFO was opened: its writer went on");
}

// --extra: files under DIR the manifest does not name, the manifest itself excepted; a folder
// that cannot be listed is a record; -0 writes raw bytes.
void tst_CliCheck::extraFiles()
{
    Tree tree;
    QVERIFY(tree.build({"d:a", "d:sub/b", "d:closed/ 000", "d:closed/hidden", "d:new\nline", "d:pipe|fifo"}));
    QVERIFY(::chmod(tree.root().constData(), 0755) == 0);
    QVERIFY(::chmod(tree.destination().constData(), 0777) == 0);
    QVERIFY(writeFile(tree.destination() + "/sums", hexOf("a") + "  a\n"));
    QVERIFY(::chmod((tree.destination() + "/sums").constData(), 0644) == 0);

    const Run r = check({"--extra", "-C", "d", "d/sums"}, tree.root(), true);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("unreadable\tclosed/\n\\extra\tnew\\nline\nextra\tpipe\nextra\tsub/b\n"));
    QVERIFY2(r.err.contains("1 files checked: 1 equal, 0 differ, 0 missing, 0 unreadable, 3 extra; "
                            "1 folder could not be listed"), r.err);

    const Run raw = check({"--extra", "-0", "sums"}, tree.destination());
    QCOMPARE(raw.exitCode, 1);
    QCOMPARE(raw.out, QByteArray("extra\tclosed/hidden\0extra\tnew\nline\0extra\tpipe\0extra\tsub/b\0", 58));

    // Every file named: nothing to report.
    QVERIFY(writeFile(tree.root() + "/all", runWith(cliCommand("md5"), {"-r", "."}, tree.destination()).out));
    const Run none = check({"--extra", "-C", "d", "all"}, tree.root());
    // md5 -r named the FIFO on stderr, not in the manifest: it is extra.
    QCOMPARE(none.out, QByteArray("extra\tpipe\n"));
}

// A file that cannot be read is unreadable (the reason on stderr), not missing; a FIFO or
// device named by the manifest is missing and never opened.
void tst_CliCheck::cannotRead()
{
    Scratch scratch;
    QVERIFY(::chmod(scratch.path().constData(), 0755) == 0);
    QVERIFY(writeFile(scratch.path("secret"), "secret", 0));
    QVERIFY(writeFile(scratch.path("ok"), "ok"));
    QVERIFY(makeFolder(scratch.path("shut"), 0700));
    QVERIFY(writeFile(scratch.path("shut/in"), "in"));
    QVERIFY(::mkfifo(scratch.path("pipe").constData(), 0644) == 0);
    // A device in the folder is missing; a link to one outside it is refused before anything
    // is looked at there (unreadable, as every link that leaves the folder checked).
    QVERIFY(::mknod(scratch.path("zero").constData(), S_IFCHR | 0666, makedev(1, 5)) == 0);
    QVERIFY(::symlink("/dev/zero", scratch.path("outzero").constData()) == 0);
    BlockedFifoWriter writer(scratch.path("pipe"));
    QVERIFY(writeFile(scratch.path("sums"), hexOf("secret") + "  secret\n" + hexOf("ok") + "  ok\n"
                                                + hexOf("in") + "  shut/in\n" + hexOf("") + "  pipe\n"
                                                + hexOf("") + "  zero\n" + hexOf("") + "  outzero\n"));
    const Run r = check({"sums"}, scratch.path(), true);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("unreadable\toutzero\nmissing\tpipe\nunreadable\tsecret\nunreadable\tshut/in\n"
                               "missing\tzero\n"));
    QVERIFY2(r.err.contains("cannot read secret: ") && r.err.contains("cannot read shut/in: ")
             && r.err.contains("cannot read outzero: a link leads out of the folder checked"), r.err);
    QVERIFY2(r.err.contains("6 files checked: 1 equal, 0 differ, 2 missing, 3 unreadable"), r.err);
    QVERIFY2(writer.stillBlocked(), "the FIFO was opened: its writer went on");
}

void tst_CliCheck::standardInputAndFolder()
{
    Scratch scratch;
    QVERIFY(makeFixture(scratch.path("d")));
    QVERIFY(writeFile(scratch.path("sums"), filled("{a}  a\n{x}  sub/x\n{zero}  sub/x\n")));
    const Run piped = runWith("cat sums | " + cliCommand("check"), {"--directory=d", "-"}, scratch.path());
    QCOMPARE(piped.exitCode, 1);
    QCOMPARE(piped.out, QByteArray("differs\tsub/x\n"));
    QVERIFY2(piped.err.contains("2 files checked: 1 equal, 1 differ"), piped.err);

    // Two manifests: names from both, line numbers given per manifest.
    QVERIFY(writeFile(scratch.path("more"), filled("{a}  a\nbad\n")));
    const Run two = check({"-Cd", "more", "sums", "more"}, scratch.path());
    QCOMPARE(two.exitCode, 1);
    QCOMPARE(two.out, QByteArray("differs\tsub/x\n"));
    QVERIFY2(two.err.contains("more:2: ") && !two.err.contains("sums:"), two.err);

    // With --allow-outside a climbing name is read as given, relative to DIR.
    QVERIFY(writeFile(scratch.path("out"), filled("{a}  ../d/a\n")));
    QCOMPARE(check({"-C", "d", "out"}, scratch.path()).exitCode, 1);
    const Run allowed = check({"--allow-outside", "-C", "d", "out"}, scratch.path());
    QCOMPARE(allowed.exitCode, 0);
    QCOMPARE(allowed.out, QByteArray());
}

void tst_CliCheck::cannotRun_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("empty manifest") << QByteArrayList{"sums"} << QByteArray() << 2;
    QTest::newRow("only comments") << QByteArrayList{"sums"} << QByteArray("# x\n\n") << 2;
    QTest::newRow("entirely malformed") << QByteArrayList{"sums"} << QByteArray("a b c\r\nd\n") << 2;
    QTest::newRow("no such manifest") << QByteArrayList{"nothing"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("manifest is a folder") << QByteArrayList{"d"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("no such DIR") << QByteArrayList{"-C", "nothing", "sums"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("DIR is a file") << QByteArrayList{"-C", "sums", "sums"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("no manifest named") << QByteArrayList{"-C", "d"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("unknown option") << QByteArrayList{"--bogus", "sums"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("bad jobs") << QByteArrayList{"-j", "0", "sums"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("-C without folder") << QByteArrayList{"sums", "-C"} << QByteArray("{a}  a\n") << 2;
    QTest::newRow("--help") << QByteArrayList{"--help"} << QByteArray() << 0;
    QTest::newRow("good, for contrast") << QByteArrayList{"-C", "d", "-j2", "sums"} << QByteArray("{a}  a\n") << 0;
}

void tst_CliCheck::cannotRun()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, manifest);
    QFETCH(int, exitCode);
    Scratch scratch;
    QVERIFY(makeFixture(scratch.path("d")));
    QVERIFY(writeFile(scratch.path("sums"), filled(manifest)));
    const Run r = check(args, scratch.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    if (args.contains("--help"))
        QVERIFY(r.out.startsWith("Usage: concordix-cli check"));
    else if (exitCode == 2)
        QCOMPARE(r.out, QByteArray());
}

// A stop signal ends a check with 128 + its number and no record.
void tst_CliCheck::stopSignal()
{
    Scratch scratch;
    const QByteArray fifo = scratch.path("in");
    QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
    QVERIFY(writeFile(scratch.path("a"), "a"));
    QProcess p;
    p.setWorkingDirectory(QString::fromUtf8(scratch.path()));
    p.start(QString::fromUtf8(CONCORDIX_CLI), {QStringLiteral("check"), QStringLiteral("in")});
    QVERIFY(p.waitForStarted());
    // The manifest is a FIFO that nobody writes: the tool waits in its read, with the handler set.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    }(), 10000);
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + SIGTERM);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

// `md5 -r` inside a tree deeper than PATH_MAX writes names longer than one lookup takes; check
// reads them back beneath -C, folder by folder. A name on standard error is shortened; its record
// keeps it whole.
void tst_CliCheck::namesBeyondPathMax()
{
    Scratch scratch;
    const QByteArray part(200, 'd');
    QByteArray deep;
    {
        QVERIFY(makeFolder(scratch.path("t")));
        int fd = ::open(scratch.path("t").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        while (deep.size() < PATH_MAX + 300) {
            QCOMPARE(::mkdirat(fd, part.constData(), 0755), 0);
            const int sub = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = sub;
            QVERIFY(fd >= 0);
            deep += part + '/';
        }
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ::close(fd);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "deep", 4), ssize_t(4));
        ::close(file);
        deep += 'f';
    }
    QVERIFY(writeFile(scratch.path("t/top"), "top"));
    const Run md5 = runWith(cliCommand("md5"), {"-r", "."}, scratch.path("t"));
    QCOMPARE(md5.exitCode, 0);
    QVERIFY(md5.out.contains("  ./" + deep + "\n"));
    QVERIFY(writeFile(scratch.path("sums"), md5.out + hexOf("x") + "  ../" + deep + "\n"));

    const Run r = check({"-C", "t", "sums"}, scratch.path());
    QVERIFY(r.finished);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains("2 files checked: 2 equal, 0 differ, 0 missing, 0 unreadable; 1 name refused"), r.err);
    QCOMPARE(r.exitCode, 1);
    // The refused name, shortened: its first and last hundred bytes.
    QVERIFY2(r.err.contains("sums:3: ../" + part.left(97) + "..." + part.right(98) + "/f leaves t: refused"), r.err);
    QVERIFY(r.err.size() < 1000);

    // Changed, and gone: the records name the file whole.
    const int fd = openDeep(scratch.path("t/") + deep, O_WRONLY | O_TRUNC);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "DEEP", 4), ssize_t(4));
    ::close(fd);
    QCOMPARE(check({"-C", "t", "sums"}, scratch.path()).out, "differs\t./" + deep + "\n");
    QVERIFY(::unlinkat(openDeep(scratch.path("t/") + deep.left(deep.size() - 2), O_RDONLY | O_DIRECTORY), "f", 0) == 0);
    QCOMPARE(check({"-C", "t", "sums"}, scratch.path()).out, "missing\t./" + deep + "\n");
}

namespace {

// What one run of the tool cost: its exit status, and the most memory it held (ru_maxrss of that
// process, from wait4), its output thrown away and its standard error kept. Started by fork and
// exec, never vfork: a vfork child shares this process's memory, whose peak the kernel would then
// count as the tool's. A forked child starts with this process's present resident pages, so the
// caller frees its big buffers first.
struct Measured
{
    int exitCode = -1;
    long maxRssKiB = 0;
    QByteArray err;
};

Measured measured(const QByteArrayList& args, const QByteArray& cwd)
{
    Measured m;
    const QByteArray errPath = cwd + "/measured.err";
    std::vector<QByteArray> words{QByteArray(CONCORDIX_CLI)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return m;
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        const int in = ::open("/dev/null", O_RDWR);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || ::chdir(cwd.constData()) != 0 || ::dup2(in, STDIN_FILENO) < 0
            || ::dup2(in, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.maxRssKiB = usage.ru_maxrss;
    m.err = readFile(errPath);
    return m;
}

} // namespace

// A digest file's size costs a compact record per name, not its text many times over: a million
// names, a million lines naming one file, a line of 300 MiB. The bounds sit well below what the
// tool once took (900, 180 and 2200 MB) and above what it takes now, with room for the
// allocator: memory grows with the names, never with copies of them.
void tst_CliCheck::boundedMemory_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<long>("boundMiB");
    QTest::newRow("a million names") << QByteArray("distinct")
        << QByteArray("1000000 files checked: 0 equal, 0 differ, 1000000 missing") << 160L;
    QTest::newRow("a million lines naming one file") << QByteArray("duplicate")
        << QByteArray("1 files checked: 0 equal, 1 differ, 0 missing") << 40L;
    QTest::newRow("a line of 300 MiB") << QByteArray("long")
        << QByteArray("1 files checked: 1 equal, 0 differ, 0 missing, 0 unreadable; 1 line malformed") << 40L;
}

void tst_CliCheck::boundedMemory()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, summary);
    QFETCH(long, boundMiB);
    Scratch scratch;
    QVERIFY(makeFolder(scratch.path("d")));
    QVERIFY(writeFile(scratch.path("d/a"), "a"));
    const QByteArray sums = scratch.path("sums");
    if (kind == "long") {
        // A sparse file: the digest and two spaces, 300 MiB of NUL bytes, then a good line.
        const int fd = ::open(sums.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray head = hexOf("a") + "  ";
        const QByteArray tail = "\n" + hexOf("a") + "  a\n";
        const off_t at = off_t(300) << 20;
        QCOMPARE(::write(fd, head.constData(), std::size_t(head.size())), ssize_t(head.size()));
        QCOMPARE(::pwrite(fd, tail.constData(), std::size_t(tail.size()), at), ssize_t(tail.size()));
        ::close(fd);
    } else {
        QByteArray text;
        text.reserve(70 << 20);
        for (int i = 0; i < 1000000; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(8, '0');
            text += QCryptographicHash::hash(n, QCryptographicHash::Md5).toHex() + "  "
                  + (kind == "distinct" ? "dir" + n.left(3) + "/file-number-" + n + ".dat" : QByteArray("a")) + '\n';
        }
        QVERIFY(writeFile(sums, text));
    }
    const Measured m = measured({"check", "-C", "d", "sums"}, scratch.path());
    QCOMPARE(m.exitCode, 1);
    QVERIFY2(m.err.contains(summary), m.err.left(2000));
    QVERIFY2(m.err.size() < 2000, "a name echoed whole on standard error");
    QVERIFY2(m.maxRssKiB < boundMiB * 1024,
             qPrintable(QStringLiteral("%1 MiB held, at most %2 expected").arg(m.maxRssKiB / 1024).arg(boundMiB)));
}

QTEST_GUILESS_MAIN(tst_CliCheck)
#include "tst_clicheck.moc"
