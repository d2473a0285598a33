// `concordix-cli verify` as a user runs it: records, their order and escaping, exit status, --null,
// --extra and --copy, checked against md5sum, diff -r and rsync -rcn where those can tell.

#include "FileTestSupport.h"

#include <QtTest>

#include <sys/xattr.h>

#include <set>

using namespace testsupport;

namespace {

// The tool's path is quoted because the prefix is one command string, while the arguments stay a
// list and keep their exact bytes. With asNobody the run is made as user 65534; the tests that ask
// for it take exit status 126 to mean that this user could not be assumed, and skip.
Run verify(const QByteArrayList& args, const QByteArray& cwd, bool asNobody = false)
{
    return runWith(QByteArray("'") + CONCORDIX_CLI + "' verify", args, cwd, asNobody);
}

// A literal that may hold NUL bytes.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL the compiler adds at the end, so N - 1 keeps the embedded ones and drops
    // that one: "a\0b\0" has N = 5 and gives 4 bytes. Building a QByteArray from the bare pointer
    // would stop at the first NUL and give 1 byte.
    return QByteArray(text, qsizetype(N - 1));
}

// The exit status of a peer tool, its output dropped.
int exitOf(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    // A tool that is not installed, or that dies by a signal, gives -1. No caller expects that
    // value, so a missing peer tool fails the comparison instead of passing for a verdict. The
    // wait has no time limit.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// Every regular file under `folder`, relative, through find (no code under test involved).
QByteArrayList filesUnder(const QByteArray& folder)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromUtf8(folder));
    // -print0 ends each path with NUL, the one byte a path cannot hold, so names with line breaks
    // survive the split. -type f leaves symbolic links, folders and FIFOs out of the list.
    p.start(QStringLiteral("find"), {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"),
                                     QStringLiteral("-print0")});
    p.waitForFinished(-1);
    QByteArrayList out;
    // The NUL after the last path leaves an empty piece at the end of the split, which is skipped.
    // find prints "./sub/b", and mid(2) cuts it to "sub/b", the form the tool uses in its records.
    for (const QByteArray& path : p.readAllStandardOutput().split('\0'))
        if (!path.isEmpty())
            out << path.mid(2);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Each test builds a scratch tree of its own and the class has no fields, so the tests can run
// alone or in any order. A slot with a _data partner runs once per row of that partner, and QFETCH
// must name the columns exactly as the partner declared them.
class tst_CliVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitStatus_data();
    void exitStatus();
    void records_data();
    void records();
    void subfoldersLeftOutAreTold_data();
    void subfoldersLeftOutAreTold();
    void sameOutputWhateverTheJobs();
    void folderNamesAreBytes();
    void agreesWithPeerTools();
    void copyThenRecheck();
    void copyFailureKeepsOldDestination();
    void copyNeverThroughLinks_data();
    void copyNeverThroughLinks();
    void extraLeavesTemporariesOut();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void moreRecords_data();
    void moreRecords();
    void linksAsCpArchiveCopiesThem();
    void linksThatLeaveTheSource_data();
    void linksThatLeaveTheSource();
    void copyOfLinksThatLeaveTheSource_data();
    void copyOfLinksThatLeaveTheSource();
    void foldersThatCannotBeListed_data();
    void foldersThatCannotBeListed();
    void fewDescriptors_data();
    void fewDescriptors();
    void limitsOfTheMachine_data();
    void limitsOfTheMachine();
};

void tst_CliVerify::exitStatus_data()
{
    // A tree line is "place:name" followed by what to make: "=text" for a file, "->target" for a
    // link, "|fifo" for a FIFO, a closing "/" for a folder. Place s is the source, d the
    // destination and b both; a line without a place is relative to the scratch folder. The
    // folders s and d exist even when no line names them.
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("status");

    // The rows fall into three groups. Status 0 means nothing to report, 1 means at least one
    // record, and 2 means a command line or folder with which no comparison was made.
    const QByteArrayList equal{"b:a=1", "b:sub/b=2"};
    QTest::newRow("every file equal") << equal << QByteArrayList{"-r", "s", "d"} << 0;
    QTest::newRow("one file differs") << QByteArrayList{"s:a=1", "d:a=2"} << QByteArrayList{"s", "d"} << 1;
    QTest::newRow("only a missing file") << QByteArrayList{"s:a=1"} << QByteArrayList{"s", "d"} << 1;
    QTest::newRow("extra file ignored by default") << QByteArrayList{"b:a=1", "d:b=1"}
                                                   << QByteArrayList{"s", "d"} << 0;
    QTest::newRow("extra file with --extra") << QByteArrayList{"b:a=1", "d:b=1"}
                                             << QByteArrayList{"--extra", "s", "d"} << 1;
    QTest::newRow("empty source folder") << QByteArrayList{} << QByteArrayList{"s", "d"} << 0;
    QTest::newRow("options after the folders") << equal << QByteArrayList{"s", "d", "-r", "-j", "3"} << 0;
    // The group reads as -r, -0 and -j with the value 2: the rest of the group after j is its
    // value. As the trees are equal, -0 has no record to end and changes nothing here.
    QTest::newRow("grouped short options") << equal << QByteArrayList{"-r0j2", "s", "d"} << 0;
    QTest::newRow("--jobs=N") << equal << QByteArrayList{"--jobs=2", "-r", "s", "d"} << 0;
    // The source folder is itself named "-x", made directly in the scratch folder. Without "--"
    // the same word is an unknown short option and ends with status 2, as a row further down
    // expects.
    QTest::newRow("-- before a folder that looks like an option")
        << QByteArrayList{"-x/a=1", "b:a=1"} << QByteArrayList{"--", "-x", "d"} << 0;

    QTest::newRow("--help") << equal << QByteArrayList{"--help"} << 0;
    // One folder alone would be a usage error (status 2, see "one folder" below), so this row
    // shows that a request for help wins over an incomplete command line.
    QTest::newRow("-h among other arguments") << equal << QByteArrayList{"s", "-h"} << 0;

    QTest::newRow("no folder") << equal << QByteArrayList{} << 2;
    QTest::newRow("one folder") << equal << QByteArrayList{"s"} << 2;
    QTest::newRow("three folders") << equal << QByteArrayList{"s", "d", "d"} << 2;
    QTest::newRow("unknown long option") << equal << QByteArrayList{"--fast", "s", "d"} << 2;
    QTest::newRow("unknown short option") << equal << QByteArrayList{"-x", "s", "d"} << 2;
    QTest::newRow("zero jobs") << equal << QByteArrayList{"-j", "0", "s", "d"} << 2;
    QTest::newRow("jobs not a number") << equal << QByteArrayList{"--jobs", "many", "s", "d"} << 2;
    QTest::newRow("jobs without a value") << equal << QByteArrayList{"s", "d", "-j"} << 2;
    QTest::newRow("--cached with --require-device") << equal
        << QByteArrayList{"--cached", "--require-device", "s", "d"} << 2;
    QTest::newRow("source missing") << equal << QByteArrayList{"nothing", "d"} << 2;
    QTest::newRow("destination missing") << equal << QByteArrayList{"s", "nothing"} << 2;
    QTest::newRow("source is a file") << QByteArrayList{"f=1", "s:ignored=1"} << QByteArrayList{"f", "d"} << 2;
    // In this row and the next two, both arguments reach one folder under different spellings.
    // Comparing the texts of the paths would miss all three, and the folder would then be found
    // equal to itself, a verdict that proves nothing about a copy.
    QTest::newRow("same folder, trailing separator") << equal << QByteArrayList{"s", "s/"} << 2;
    QTest::newRow("same folder through . and ..") << equal << QByteArrayList{"s/.", "d/../s"} << 2;
    QTest::newRow("same folder through a link") << (equal + QByteArrayList{"l->s"})
                                                << QByteArrayList{"-r", "s", "l"} << 2;
}

void tst_CliVerify::exitStatus()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, args);
    QFETCH(int, status);

    Tree t;
    QVERIFY(t.build(tree));

    const Run r = verify(args, t.root());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, status);
    // Help goes to standard output with status 0 and without a summary line, so these rows must
    // return before the checks below: the last of them expects standard output to be empty
    // whenever the status is 0.
    if (args.contains("--help") || args.contains("-h")) {
        QVERIFY(r.out.startsWith("Usage: concordix-cli verify [OPTIONS] SOURCE_DIR DEST_DIR\n"));
        QVERIFY(r.out.contains("Exit status:"));
        return;
    }
    // With status 2 standard output must stay empty, so that a script reading the records never
    // takes part of a list for a whole one. The reason goes to standard error under the command's
    // name.
    if (status == 2) {
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QVERIFY(r.err.startsWith("concordix-cli verify: "));
    } else {
        // The summary line, always last on stderr.
        QVERIFY2(r.err.contains(" files checked: "), r.err.constData());
        // One comparison covers both directions: status 0 with a record fails, and so does status
        // 1 without one.
        QCOMPARE(r.out.isEmpty(), status == 0);
    }
}

void tst_CliVerify::records_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("out");

    // The three kinds are mixed on purpose, so sorting by kind would give another order than
    // sorting by path. b is a FIFO at the source, which is reported unreadable although the
    // destination has a regular file there. The equal file leaves no record.
    QTest::newRow("one record of each kind, sorted by path")
        << QByteArrayList{"s:c=1", "d:c=2", "s:a=1", "s:b|fifo", "d:b=1", "b:same=1"}
        << QByteArrayList{"s", "d"}
        << QByteArray("missing\ta\nunreadable\tb\ndiffers\tc\n");
    // The bytes decide: B is 0x42, _ is 0x5F and a is 0x61, while '.' is 0x2E and '/' is 0x2F, so
    // a.txt comes before a/x. The whole relative path is the sort key, not the names folder by
    // folder.
    QTest::newRow("byte order, not walk order: capitals first, '.' before '/'")
        << QByteArrayList{"s:a.txt=1", "s:a/x=1", "s:B=1", "s:_=1"}
        << QByteArrayList{"-r", "s", "d"}
        << QByteArray("missing\tB\nmissing\t_\nmissing\ta.txt\nmissing\ta/x\n");
    QTest::newRow("without -r sub-folders are left out")
        << QByteArrayList{"s:a=1", "s:sub/b=1"} << QByteArrayList{"s", "d"}
        << QByteArray("missing\ta\n");
    // A FIFO at the source is unreadable, but at the destination anything other than a file in a
    // file's place counts as a file that is not there: the record says missing, not differs.
    QTest::newRow("folder or FIFO in the destination's place is missing")
        << QByteArrayList{"s:a=1", "d:a/", "s:p=1", "d:p|fifo"} << QByteArrayList{"s", "d"}
        << QByteArray("missing\ta\nmissing\tp\n");
    // l is read through its link to t, so "1" is compared with "2". dl leads to a folder and is
    // passed over even with -r: neither dl nor dl/x gets a record, though the destination has
    // neither.
    QTest::newRow("links: to a file followed, to a folder not entered")
        << QByteArrayList{"b:t=1", "s:l->t", "d:l=2", "b:dir/x=1", "s:dl->dir"}
        << QByteArrayList{"-r", "s", "d"} << QByteArray("differs\tl\n");
    // The order follows the raw path, not the finished record. The marker '\' (0x5C) sorts before
    // the m of "missing" (0x6D), so sorting the printed lines would put plain;semi last instead of
    // third. A semicolon is not escaped and brings no marker.
    QTest::newRow("backslash, line break and tab escaped, record marked")
        << QByteArrayList{"s:back\\slash=1", "s:line\nbreak=1", "s:tab\there=1", "s:plain;semi=1"}
        << QByteArrayList{"s", "d"}
        << QByteArray("\\missing\tback\\\\slash\n\\missing\tline\\nbreak\nmissing\tplain;semi\n"
                      "\\missing\ttab\\there\n");
    // As NUL ends the record, no byte of a name is ambiguous, so both the escapes and the leading
    // backslash are dropped. The expected value goes through bytes() because a plain literal would
    // be cut at its first NUL.
    QTest::newRow("--null: raw bytes, NUL ends each record")
        << QByteArrayList{"s:back\\slash=1", "s:line\nbreak=1", "s:tab\there=1"}
        << QByteArrayList{"--null", "s", "d"}
        << bytes("missing\tback\\slash\0missing\tline\nbreak\0missing\ttab\there\0");
    // Bytes sort as unsigned values: c (0x63) comes before 0xff. Compared as signed chars, 0xff
    // would be -1 and the two records would change places. A detour through UTF-8 text would also
    // replace these bytes and lose the names.
    QTest::newRow("names that are not UTF-8 come back as the same bytes")
        << QByteArrayList{"s:\xff\xfe=1", "d:\xff\xfe=2", "s:caf\xe9/\x80=1"}
        << QByteArrayList{"-r0", "s", "d"}
        << bytes("missing\tcaf\xe9/\x80\0differs\t\xff\xfe\0");
    QTest::newRow("--extra: files only at the destination, sorted in with the rest")
        << QByteArrayList{"s:b=1", "d:a=1", "d:c/x=1", "b:k=1", "d:sub/deep/e=1"}
        << QByteArrayList{"-r", "--extra", "s", "d"}
        << QByteArray("extra\ta\nmissing\tb\nextra\tc/x\nextra\tsub/deep/e\n");
    QTest::newRow("--extra without -r looks at the top folder only")
        << QByteArrayList{"d:a=1", "d:c/x=1"} << QByteArrayList{"--extra", "s", "d"}
        << QByteArray("extra\ta\n");
    // n is a folder on one side and a file on the other, so it gives two records: the
    // destination's file n is extra, and the source's n/x is missing. Neither is reported as a
    // difference, since no single path is a file on both sides.
    QTest::newRow("--extra: a folder at the source where the destination has a file")
        << QByteArrayList{"s:n/x=1", "d:n=1", "d:n2/x=1"} << QByteArrayList{"-r", "--extra", "s", "d"}
        << QByteArray("extra\tn\nmissing\tn/x\nextra\tn2/x\n");
}

void tst_CliVerify::records()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, out);

    Tree t;
    QVERIFY(t.build(tree));
    const Run r = verify(args, t.root());
    QVERIFY(r.finished);
    QCOMPARE(r.out, out);
    // The status is worked out from the expected output and is not a column, because any record at
    // all, of whatever kind, makes it 1. Rows whose run should end with status 2 therefore do not
    // fit in this table.
    QCOMPARE(r.exitCode, out.isEmpty() ? 0 : 1);
}

void tst_CliVerify::subfoldersLeftOutAreTold_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("told"); // empty: no such line

    // The source holds sub, other and sub2, hence 3. Empty folders count, and so does other, which
    // the destination lacks; none of this touches the exit status.
    QTest::newRow("two sub-folders left out, files equal")
        << QByteArrayList{"b:a=1", "b:sub/x=1", "s:other/", "b:sub2/"} << QByteArrayList{"s", "d"}
        << QByteArray("3 sub-folders of the source not included");
    QTest::newRow("one left out")
        << QByteArrayList{"b:a=1", "b:sub/x=1"} << QByteArrayList{"s", "d"}
        << QByteArray("1 sub-folder of the source not included");
    QTest::newRow("-r includes them")
        << QByteArrayList{"b:a=1", "b:sub/x=1"} << QByteArrayList{"-r", "s", "d"} << QByteArray();
    QTest::newRow("no sub-folder") << QByteArrayList{"b:a=1"} << QByteArrayList{"s", "d"} << QByteArray();
}

// The window's summary says how many sub-folders a run without recursion left out; the command
// line says it too, on the same trees, and still exits 0 (the user asked for the top folder).
void tst_CliVerify::subfoldersLeftOutAreTold()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, told);

    Tree t;
    QVERIFY(t.build(tree));
    const Run r = verify(args, t.root());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // The notice is looked for on standard error only, so records on standard output stay readable
    // by a script. An empty column asks for the opposite: no such notice, whatever number it would
    // carry.
    if (told.isEmpty())
        QVERIFY2(!r.err.contains("not included"), r.err.constData());
    else
        QVERIFY2(r.err.contains(told), r.err.constData());
}

void tst_CliVerify::sameOutputWhateverTheJobs()
{
    QByteArrayList lines;
    for (int i = 0; i < 300; ++i) {
        // The folder goes by i % 3 and the kind of difference by i % 5. As 3 and 5 share no
        // factor, every kind turns up in every folder, 20 files for each of the 15 pairs.
        const QByteArray name = QByteArrayList{"", "x/", "Y/z/"}.at(i % 3) + "f" + QByteArray::number(i);
        // Sizes run from 0 bytes (i = 0) to just under 200,000 in no steady order, so with several
        // jobs the files are likely to finish in another order than they were started in.
        const QByteArray content = patternBytes(i * 997 % 200000, quint32(i));
        switch (i % 5) {
        case 0: lines << "s:" + name + "=" + content; break;
        case 1: lines << "s:" + name + "=" + content << "d:" + name + "=" + content + "!"; break;
        default: lines << "b:" + name + "=" + content; break;
        }
    }
    Tree t;
    QVERIFY(t.build(lines));
    const Run one = verify({"-r", "-j", "1", "s", "d"}, t.root());
    QCOMPARE(one.exitCode, 1);
    // Of 300 files, 60 are only at the source (i % 5 is 0) and 60 have one byte more at the
    // destination (i % 5 is 1): 120 records. Without this count, runs that all printed nothing
    // would agree with each other.
    QCOMPARE(one.out.count('\n'), 120);
    for (const QByteArray jobs : {"2", "5", "32"}) {
        const Run many = verify({"-r", "-j", jobs, "s", "d"}, t.root());
        QCOMPARE(many.exitCode, 1);
        QCOMPARE(many.out, one.out);
        // Standard error must match byte for byte too, so nothing that varies between runs, such
        // as a time or the number of jobs, may be printed there.
        QCOMPARE(many.err, one.err);
    }
}

void tst_CliVerify::folderNamesAreBytes()
{
    Tree t;
    QVERIFY(t.build({}));
    // 0xff and 0xfe never occur in UTF-8, so these folders are made through byte paths and not as
    // tree lines. They reach the tool as arguments; the name inside them must come back in the
    // record unescaped and unmarked, since it holds no control byte.
    QVERIFY(makeFolder(t.scratch.path("src\xff")) && makeFolder(t.scratch.path("dst\xfe")));
    QVERIFY(writeFile(t.scratch.path("src\xff/a\xff"), "1") && writeFile(t.scratch.path("dst\xfe/a\xff"), "2"));
    const Run r = verify({"src\xff", "dst\xfe"}, t.root());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("differs\ta\xff\n"));
}

void tst_CliVerify::agreesWithPeerTools()
{
    // A tree with every kind of difference; md5sum says which files differ, rsync -c which it
    // would transfer, diff -r whether the trees are equal.
    QByteArrayList lines;
    for (int i = 0; i < 60; ++i) {
        const QByteArray name = QByteArrayList{"", "deep/er/", "odd name;/", "UPPER/"}.at(i % 4)
            + "file " + QByteArray::number(i);
        const QByteArray content = patternBytes(i * 7919 % 70000, quint32(i + 7));
        // The kind follows the same i % 4 as the folder, 15 files each: equal at the top, cut to
        // half under deep/er, absent under "odd name;", equal under UPPER. No i gives an empty
        // file in the second group, so a half always differs from its whole. The last group also
        // puts 15 "only N" files at the destination.
        switch (i % 4) {
        case 0: lines << "b:" + name + "=" + content; break;
        case 1: lines << "s:" + name + "=" + content << "d:" + name + "=" + content.left(content.size() / 2); break;
        case 2: lines << "s:" + name + "=" + content; break;
        case 3: lines << "b:" + name + "=" + content << "d:only " + QByteArray::number(i) + "=x"; break;
        }
    }
    Tree t;
    QVERIFY(t.build(lines));
    const QByteArray s = t.scratch.path("s");
    const QByteArray d = t.scratch.path("d");

    std::set<QByteArray> differs, missing;
    // The expected sets come from find, access and md5sum alone. Taking them from the lists built
    // above would only repeat what the test meant to create, not what is on the disk.
    for (const QByteArray& rel : filesUnder(s)) {
        if (::access((d + '/' + rel).constData(), F_OK) != 0)
            missing.insert(rel);
        else if (md5sumOf(s + '/' + rel) != md5sumOf(d + '/' + rel))
            differs.insert(rel);
    }
    QVERIFY(!differs.empty() && !missing.empty());

    const Run r = verify({"-r", "-0", "s", "d"}, t.root());
    QCOMPARE(r.exitCode, 1);
    std::set<QByteArray> gotDiffers, gotMissing, gotAll;
    for (const QByteArray& record : r.out.split('\0')) {
        if (record.isEmpty())
            continue;
        // The first tab ends the kind, and whatever follows belongs to the path, further tabs
        // included. Under -0 the path is raw and can be compared with find's output without
        // undoing any escape.
        const QByteArray kind = record.left(record.indexOf('\t'));
        const QByteArray path = record.mid(record.indexOf('\t') + 1);
        (kind == "differs" ? gotDiffers : gotMissing).insert(path);
        // The line above files every kind but "differs" under missing, so this check is what stops
        // an "unreadable" or "extra" record from being counted there.
        QVERIFY(kind == "differs" || kind == "missing");
        gotAll.insert(path);
    }
    QCOMPARE(gotDiffers, differs);
    QCOMPARE(gotMissing, missing);

    QProcess rsync;
    rsync.setWorkingDirectory(QString::fromUtf8(t.root()));
    rsync.start(QStringLiteral("rsync"), {QStringLiteral("-rcn"), QStringLiteral("--out-format=%i %n"),
                                          QStringLiteral("s/"), QStringLiteral("d/")});
    QVERIFY(rsync.waitForFinished(-1));
    std::set<QByteArray> transferred;
    // rsync's %i is 11 characters and a space follows, so the name starts at 12: ">f+++++++++
    // deep/x" gives "deep/x". ">f" picks regular files that would be received; lines for folders
    // to be created start with "cd" and are left out.
    for (const QByteArray& line : rsync.readAllStandardOutput().split('\n'))
        if (line.startsWith(">f"))
            transferred.insert(line.mid(12));
    // -c makes rsync judge by checksum and -n keeps it from writing, so its list must equal the
    // files that differ together with the missing ones. A real transfer here would spoil the trees
    // for the steps below.
    QCOMPARE(gotAll, transferred);

    // After making the destination a faithful copy, both say equal; --extra agrees with diff -r
    // about the files only the destination has.
    QCOMPARE(exitOf(QStringLiteral("rsync"), {QStringLiteral("-rc"), QString::fromUtf8(s + '/'),
                                                          QString::fromUtf8(d + '/')}), 0);
    // rsync without --delete leaves the 15 "only N" files in place. That is why verify without
    // --extra says equal here while diff -r, which looks at both sides, still ends with 1.
    QCOMPARE(verify({"-r", "s", "d"}, t.root()).exitCode, 0);
    QCOMPARE(exitOf(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-q"),
                                                         QString::fromUtf8(s), QString::fromUtf8(d)}), 1);
    const Run extra = verify({"-r", "--extra", "s", "d"}, t.root());
    QCOMPARE(extra.exitCode, 1);
    QCOMPARE(extra.out.count("extra\tonly "), 15);
    // The first count finds the 15 expected records and this one shows that there is no sixteenth
    // line of any kind.
    QCOMPARE(extra.out.count('\n'), 15);
    // These are the same numbers that got an "only N" file above: 3, 7 and so on up to 59. Once
    // they are gone, nothing is left for diff or --extra to report.
    for (int i = 3; i < 60; i += 4)
        QVERIFY(::unlink((d + "/only " + QByteArray::number(i)).constData()) == 0);
    QCOMPARE(verify({"-r", "--extra", "s", "d"}, t.root()).exitCode, 0);
    QCOMPARE(exitOf(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-q"),
                                                         QString::fromUtf8(s), QString::fromUtf8(d)}), 0);
}

void tst_CliVerify::copyThenRecheck()
{
    Tree t;
    // Both versions of sub/two are 3 MiB (3 << 20), so only their content tells them apart. held
    // has the same content on both sides, so whatever is reported about it comes from the lock
    // taken below.
    QVERIFY(t.build({"s:one=new content", "d:one=old", "s:sub/two=" + patternBytes(3 << 20, 5),
                     "d:sub/two=" + patternBytes(3 << 20, 6), "s:gone=1", "s:held=1", "d:held=1",
                     "b:same=1", "s:semi;colon=1", "d:semi;colon=2"}));
    // The exclusive lock stands for a program still writing the file. The tool then reports held
    // as unreadable instead of comparing it, and must not copy it either. The lock has to be in
    // place before the first run and last until release().
    HeldLock lock(t.scratch.path("s/held"), LOCK_EX);
    QVERIFY(lock.held());

    const Run before = verify({"-r", "s", "d"}, t.root());
    QCOMPARE(before.out, QByteArray("missing\tgone\nunreadable\theld\ndiffers\tone\ndiffers\tsemi;colon\n"
                                    "differs\tsub/two\n"));

    const Run r = verify({"-r", "--copy", "s", "d"}, t.root());
    QCOMPARE(r.exitCode, 1);
    // Only the files that differed were copied; missing and unreadable ones stay reported.
    QCOMPARE(r.out, QByteArray("missing\tgone\nunreadable\theld\n"));
    QVERIFY2(r.err.contains("3 copied again, 0 copies failed"), r.err.constData());
    // The six are one, sub/two, semi;colon, same, gone and held. The counts are those after the
    // copy: the three files copied again join same as equal, which gives 4 equal and 0 differ.
    QVERIFY2(r.err.contains("6 files checked: 4 equal, 0 differ, 1 missing, 1 unreadable"), r.err.constData());
    for (const QByteArray rel : {"one", "sub/two", "semi;colon"})
        QCOMPARE(md5sumOf(t.scratch.path("d/" + rel)), md5sumOf(t.scratch.path("s/" + rel)));
    // --copy mends what differs and does not fill in what is missing: gone must still be absent,
    // and a file that could not be read is left alone at the destination.
    QVERIFY(::access(t.scratch.path("d/gone").constData(), F_OK) != 0);
    QCOMPARE(readFile(t.scratch.path("d/held")), QByteArray("1"));

    lock.release();
    // With the lock released and gone supplied by hand, nothing is left to copy and the status
    // falls to 0. diff -r then confirms it independently; it would also show a temporary left
    // behind in d.
    QVERIFY(writeFile(t.scratch.path("d/gone"), "1"));
    QCOMPARE(verify({"-r", "--copy", "s", "d"}, t.root()).exitCode, 0);
    QCOMPARE(exitOf(QStringLiteral("diff"), {QStringLiteral("-r"), QString::fromUtf8(t.scratch.path("s")),
                                                         QString::fromUtf8(t.scratch.path("d"))}), 0);
}

void tst_CliVerify::copyFailureKeepsOldDestination()
{
    Tree t;
    QVERIFY(t.build({"s:a=new", "d:a=old", "s:b=new", "d:b=old"}));
    // User 65534 must be able to pass through the scratch folder to reach s and d, so it is opened
    // to everyone for reading and searching.
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    QVERIFY(makeFolder(t.scratch.path("d/locked")));
    QVERIFY(makeFolder(t.scratch.path("s/locked")));
    QVERIFY(writeFile(t.scratch.path("s/locked/c"), "new") && writeFile(t.scratch.path("d/locked/c"), "old"));
    // A user who may write d but not d/locked: the copy of c fails, a and b go through.
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534"), QString::fromUtf8(t.scratch.path("d"))});
    // These calls must follow the recursive chown, which gave locked and c away with the rest of
    // d. Afterwards user 65534 can read c (0644) but neither write it nor create a file beside it
    // in a folder of mode 0755 that root owns.
    QCOMPARE(::chown(t.scratch.path("d/locked").constData(), 0, 0), 0);
    QCOMPARE(::chmod(t.scratch.path("d/locked").constData(), 0755), 0);
    QCOMPARE(::chmod(t.scratch.path("d/locked/c").constData(), 0644), 0);
    QCOMPARE(::chown(t.scratch.path("d/locked/c").constData(), 0, 0), 0);

    const Run r = verify({"-r", "--copy", "s", "d"}, t.root(), true);
    // This status comes from the change of user and not from the comparison, so it says nothing
    // about the tool and the test is skipped.
    if (r.exitCode == 126)
        QSKIP("cannot become user nobody (65534) to make a copy fail");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("differs\tlocked/c\n"));
    QVERIFY2(r.err.contains("cannot copy ") && r.err.contains("locked/c"), r.err.constData());
    QVERIFY2(r.err.contains("2 copied again, 1 copies failed"), r.err.constData());
    // A failed copy must leave the old file whole, not emptied or half written, and must not keep
    // the others from being copied. The listing below shows that no temporary stays in locked
    // either.
    QCOMPARE(readFile(t.scratch.path("d/locked/c")), QByteArray("old"));
    QCOMPARE(readFile(t.scratch.path("d/a")), QByteArray("new"));
    QCOMPARE(folderEntries(t.scratch.path("d/locked")), QByteArrayList{"c"});
}

// A copy never writes through a symbolic link under the destination folder: the link is left, the
// copy fails with the reason, and the file stays reported as differing.
void tst_CliVerify::copyNeverThroughLinks_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("victim"); // relative to the scratch folder
    // The target is resolved from d, so "../out/victim" is the file in the scratch folder's out.
    // Here the last part of the path is the link; in the next row it is a folder on the way, which
    // a check of the last part alone would miss.
    QTest::newRow("link in place of the file") << QByteArrayList{"s:passwd=new", "d:passwd->../out/victim"}
                                               << QByteArray("differs\tpasswd\n") << QByteArray("out/victim");
    QTest::newRow("linked folder on the way") << QByteArrayList{"s:sub/f=new", "d:sub->../outside"}
                                              << QByteArray("differs\tsub/f\n") << QByteArray("outside/f");
}

void tst_CliVerify::copyNeverThroughLinks()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, victim);
    Tree t;
    QVERIFY(t.build(tree));
    QVERIFY(makeFolder(t.scratch.path("out")) && makeFolder(t.scratch.path("outside")));
    QVERIFY(writeFile(t.scratch.path("out/victim"), "precious") && writeFile(t.scratch.path("outside/f"), "precious"));

    const Run r = verify({"-r", "--copy", "s", "d"}, t.root());
    QCOMPARE(r.exitCode, 1);
    // Comparing does follow the destination's links: "precious" is read through them and differs
    // from "new". Only writing is refused, so the record stays and the status is 1.
    QCOMPARE(r.out, record);
    QVERIFY2(r.err.contains("cannot copy ") && r.err.contains("symbolic link"), r.err.constData());
    QVERIFY2(r.err.contains("0 copied again, 1 copies failed"), r.err.constData());
    QCOMPARE(readFile(t.scratch.path(victim)), QByteArray("precious"));
    // The folder listings catch what the content check cannot: a temporary created beyond the
    // link, even if the victim itself was never replaced.
    QCOMPARE(folderEntries(t.scratch.path("out")), QByteArrayList{"victim"});
    QCOMPARE(folderEntries(t.scratch.path("outside")), QByteArrayList{"f"});
}

// The copy's temporary files are never reported as extra files; one a dead run left is removed by
// the next copy into its folder, one a live run holds is not.
void tst_CliVerify::extraLeavesTemporariesOut()
{
    // A temporary is the copy's only with its mark; a file that merely has the name is the user's:
    // listed as extra and never removed.
    Tree t;
    // Four cases in one folder: .f and .g get the mark below, .u has the right name but no mark,
    // and .h.tmp has neither. f differs, so that a copy goes into this folder and has reason to
    // clear up.
    QVERIFY(t.build({"s:f=new", "d:f=old", "d:.f.concordix-1a2b3c.tmp=dead", "d:.g.concordix-4d5e.tmp=live",
                     "d:.h.tmp=the user's", "d:.u.concordix-77.tmp=the user's too"}));
    for (const char* ours : {"d/.f.concordix-1a2b3c.tmp", "d/.g.concordix-4d5e.tmp"})
        QVERIFY(markAsCopyTemporary(t.scratch.path(ours)));
    // The lock is how a live run shows that it still uses its temporary. .g is held and must stay;
    // .f is marked but unheld, and so is taken for a dead run's.
    HeldLock live(t.scratch.path("d/.g.concordix-4d5e.tmp"), LOCK_EX);
    QVERIFY(live.held());

    const Run before = verify({"--extra", "s", "d"}, t.root());
    QCOMPARE(before.out, QByteArray("extra\t.h.tmp\nextra\t.u.concordix-77.tmp\ndiffers\tf\n"));
    const Run r = verify({"--copy", "--extra", "s", "d"}, t.root());
    QCOMPARE(r.out, QByteArray("extra\t.h.tmp\nextra\t.u.concordix-77.tmp\n"));
    QCOMPARE(readFile(t.scratch.path("d/f")), QByteArray("new"));
    // Of the four names only .f is gone. .g is kept because of its lock, the other two because
    // they lack the mark. The new copy's own temporary must not show up here either.
    QCOMPARE(folderEntries(t.scratch.path("d")),
             QByteArrayList({".g.concordix-4d5e.tmp", ".h.tmp", ".u.concordix-77.tmp", "f"}));
}

// SIGINT, SIGTERM and SIGHUP end a run cleanly, during the comparison or in the middle of a copy:
// exit status 128 + the signal, no record, the destination as it was and no temporary left (the
// named temporary of file systems without unnamed files is forced, as that is the one a kill
// would leave).
void tst_CliVerify::stoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("duringCopy");
    QTest::newRow("SIGTERM during the copy") << int(SIGTERM) << true;
    QTest::newRow("SIGINT during the copy") << int(SIGINT) << true;
    QTest::newRow("SIGHUP during the copy") << int(SIGHUP) << true;
    QTest::newRow("SIGTERM during the comparison") << int(SIGTERM) << false;
}

void tst_CliVerify::stoppedBySignal()
{
    QFETCH(int, signal);
    QFETCH(bool, duringCopy);
    Tree t;
    QVERIFY(t.build({"d:big=old"}));
    // 1024 blocks of 1 MiB make a file of 1 GiB, large enough for the run to be still busy when
    // the signal comes. dd writes it straight to disk, so the content is never held in the test's
    // memory.
    QCOMPARE(QProcess::execute(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"),
                                                     QStringLiteral("of=") + QString::fromUtf8(t.scratch.path("s/big")),
                                                     QStringLiteral("bs=1M"), QStringLiteral("count=1024"),
                                                     QStringLiteral("status=none")}), 0);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This setting gives the temporary a name in d, which is also how the test sees that the copy
    // has begun: an unnamed file would not appear in a listing.
    env.insert(QStringLiteral("CONCORDIX_COPY_NAMED_TEMPORARY"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromUtf8(t.root()));
    p.start(QStringLiteral(CONCORDIX_CLI), {QStringLiteral("verify"), QStringLiteral("--copy"),
                                            QStringLiteral("s"), QStringLiteral("d")});
    QVERIFY(p.waitForStarted());
    const auto temporaries = [&] {
        QByteArrayList out;
        for (const QByteArray& name : folderEntries(t.scratch.path("d")))
            if (name.contains(".concordix-"))
                out << name;
        return out;
    };
    if (duringCopy) {
        QElapsedTimer clock;
        clock.start();
        // Polls every 200 microseconds, so that the signal lands soon after the temporary appears
        // and well before 1 GiB is copied. The 120 second limit keeps a run that never starts its
        // copy from holding the test for good.
        while (temporaries().isEmpty() && p.state() == QProcess::Running && clock.elapsed() < 120000)
            QThread::usleep(200);
        QVERIFY2(!temporaries().isEmpty(), "the run ended before its copy could be caught");
    } else {
        // Sent only once the tool catches it: a signal that comes before its handler is set
        // ends the process the default way, which says nothing about the tool.
        const QString status = QStringLiteral("/proc/%1/status").arg(p.processId());
        const auto catches = [&] {
            // The file is opened afresh on each call, since /proc gives the state at the time of
            // reading. A file that can no longer be opened counts as "not caught".
            QFile f(status);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray& line : f.readAll().split('\n')) {
                // SigCgt is a hexadecimal mask of the signals that have a handler, with signal n
                // at bit n - 1. For SIGTERM (15) the shift is 14, so a mask of 4000 answers yes.
                if (line.startsWith("SigCgt:"))
                    return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1) != 0;
            }
            return false;
        };
        // The wait also ends when the process does, so that a run that was too short fails at once
        // with the message below and not after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(catches() || p.state() != QProcess::Running, 30000);
        QVERIFY2(p.state() == QProcess::Running, "the run ended before the signal could be sent");
    }
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The tool catches the signal and exits by itself, which is why the exit counts as normal: 130
    // for SIGINT, 143 for SIGTERM, 129 for SIGHUP. A process killed by the signal would have
    // failed the check above.
    QCOMPARE(p.exitCode(), 128 + signal);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QVERIFY(p.readAllStandardError().contains("stopped by signal " + QByteArray::number(signal)));
    QCOMPARE(temporaries(), QByteArrayList());
    QCOMPARE(readFile(t.scratch.path("d/big")), QByteArray("old"));
}

void tst_CliVerify::moreRecords_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("out");

    // Left raw, the carriage return would let the name overwrite its own record on a terminal.
    QTest::newRow("carriage return escaped as md5sum escapes it")
        << QByteArrayList{"s:x\rall files equal=1", "d:x\rall files equal=2"} << QByteArrayList{"s", "d"}
        << QByteArray("\\differs\tx\\rall files equal\n");
    // Only absent, file and other give records. same dangles and loop points to itself, yet each
    // has the same target text on both sides and so is equal. file is a link at the source and a
    // regular file at the destination, which differs whatever the file holds.
    QTest::newRow("links that cannot be followed compared by their target text")
        << QByteArrayList{"b:same->../elsewhere/x", "s:other->a", "d:other->b", "s:file->gone",
                          "d:file=1", "s:absent->gone", "b:loop->loop"}
        << QByteArrayList{"s", "d"} << QByteArray("missing\tabsent\ndiffers\tfile\ndiffers\tother\n");
}

void tst_CliVerify::moreRecords()
{
    // QFETCH reads the current row by column name, so records() works here as long as the table
    // above declares tree, args and out with the same types. A failed check returns from records()
    // alone, so nothing may be added after this call that relies on its success.
    records();
}

// cp -a copies a link as a link; links into other packages' folders cannot be followed from
// where they stand (as in /usr/share/doc). Such a copy is faithful, and is reported so.
void tst_CliVerify::linksAsCpArchiveCopiesThem()
{
    Tree t;
    QVERIFY(t.build({"s:pkg/doc/changelog=text", "s:pkg/doc/copyright->../../../common/copyright",
                     "s:pkg/doc/NEWS->../../other-pkg/NEWS", "s:pkg/self->self", "s:pkg/ok->doc/changelog"}));
    // copy must not exist yet, or cp would put s inside it. It stands beside s at the same depth,
    // so the relative targets mean the same from both.
    QCOMPARE(exitOf(QStringLiteral("cp"), {QStringLiteral("-a"), QString::fromUtf8(t.scratch.path("s")),
                                           QString::fromUtf8(t.scratch.path("copy"))}), 0);
    const Run r = verify({"-r", "s", "copy"}, t.root());
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("5 files checked: 5 equal"), r.err.constData());

    // A link re-pointed at the copy is a difference.
    QCOMPARE(::unlink(t.scratch.path("copy/pkg/doc/NEWS").constData()), 0);
    // symlink fails on a name that exists, hence the unlink before it. The old and the new target
    // are both absent, so only the text of the link can show the change.
    QCOMPARE(::symlink("../../other-pkg/NEWS.old", t.scratch.path("copy/pkg/doc/NEWS").constData()), 0);
    const Run changed = verify({"-r", "s", "copy"}, t.root());
    QCOMPARE(changed.out, QByteArray("differs\tpkg/doc/NEWS\n"));
    QCOMPARE(changed.exitCode, 1);
}

// A source link is followed only while it stays beneath the source folder; one that leads out
// of it is compared as a link (as cp -a copies it), unless --follow-outside-links asks otherwise.
// "@" in a line stands for the scratch folder (absolute link targets).
void tst_CliVerify::linksThatLeaveTheSource_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArrayList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    const QByteArrayList none;
    const QByteArrayList follow{"--follow-outside-links"};
    QTest::newRow("out of the source, copied by cp -a")
        << QByteArrayList{"out/x=secret", "s:l->../out/x", "d:l->../out/x"} << none << 0 << QByteArray();
    // The content is the same, yet the record says differs: the source entry is taken as a link
    // and the destination has a regular file. The next row has the same tree, and the option alone
    // turns the result to equal.
    QTest::newRow("out of the source, the copy holds what it leads to")
        << QByteArrayList{"out/x=secret", "s:l->../out/x", "d:l=secret"} << none << 1 << QByteArray("differs\tl\n");
    QTest::newRow("out of the source, followed when asked")
        << QByteArrayList{"out/x=secret", "s:l->../out/x", "d:l=secret"} << follow << 0 << QByteArray();
    // x and y both hold "secret", so following the links would find them equal. The record shows
    // that it is the target text that is compared once a link leads out.
    QTest::newRow("out of the source, the copy leads elsewhere")
        << QByteArrayList{"out/x=secret", "out/y=secret", "s:l->../out/x", "d:l->../out/y"} << none << 1
        << QByteArray("differs\tl\n");
    QTest::newRow("one shared file outside both trees, copied by cp -a")
        << QByteArrayList{"shared/f=common", "s:a/l->../../shared/f", "d:a/l->../../shared/f"} << none << 0
        << QByteArray();
    QTest::newRow("absolute, out of the source")
        << QByteArrayList{"out/x=secret", "s:l->@/out/x", "d:l=secret"} << none << 1 << QByteArray("differs\tl\n");
    QTest::newRow("inside, beside it")
        << QByteArrayList{"b:x=text", "s:l->x", "d:l=text"} << none << 0 << QByteArray();
    // A ".." in the target does not by itself lead out: from s/sub, "../x" is s/x, still beneath
    // the source, so the link is followed and its text compared with the destination's file.
    QTest::newRow("inside, climbing back to the source folder")
        << QByteArrayList{"b:x=text", "s:sub/l->../x", "d:sub/l=text"} << none << 0 << QByteArray();
    QTest::newRow("inside, absolute")
        << QByteArrayList{"b:x=text", "s:l->@/s/x", "d:l=text"} << none << 0 << QByteArray();
    QTest::newRow("inside, absolute, the copy differs")
        << QByteArrayList{"b:x=text", "s:l->@/s/x", "d:l=other"} << none << 1 << QByteArray("differs\tl\n");
}

void tst_CliVerify::linksThatLeaveTheSource()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArrayList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    Tree t;
    // This must happen before build(), as the scratch folder's path is known only once the tree
    // object exists. Each '@' in a line is replaced, so file content in the table must not use
    // that character.
    for (QByteArray& line : lines)
        line.replace('@', t.root());
    QVERIFY(t.build(lines));
    const Run r = verify(QByteArrayList{"-r"} + options + QByteArrayList{"s", "d"}, t.root());
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.out, out);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
}

// --copy makes a link that leads out of the source again as a link, never copying what it leads
// to (which may be another user's file); --follow-outside-links copies that content.
void tst_CliVerify::copyOfLinksThatLeaveTheSource_data()
{
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QByteArray>("link");    // the destination's link target afterwards
    QTest::addColumn<QByteArray>("content"); // or its content
    // Just one of the two columns is filled in each row. The test reads an empty link as "a
    // regular file is expected", so a row must not leave both or neither empty.
    QTest::newRow("made again as a link") << false << QByteArray("../out/x") << QByteArray();
    QTest::newRow("--follow-outside-links: its target copied") << true << QByteArray() << QByteArray("secret");
}

void tst_CliVerify::copyOfLinksThatLeaveTheSource()
{
    QFETCH(bool, follow);
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, content);
    Tree t;
    // The destination starts with a regular file at l, so the first row asks for a file to be
    // replaced by a link and the second for its content to be replaced. same is there to be left
    // as it is.
    QVERIFY(t.build({"out/x=secret", "s:l->../out/x", "d:l=old", "b:same=1"}));
    QByteArrayList args{"-r", "--copy"};
    if (follow)
        args << "--follow-outside-links";
    const Run r = verify(args + QByteArrayList{"s", "d"}, t.root());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    const QByteArray copied = t.destination() + "/l";
    struct stat st {};
    // lstat describes the entry itself. stat would follow the new link to out/x and report a
    // regular file in both rows, hiding the very thing that is tested.
    QCOMPARE(::lstat(copied.constData(), &st), 0);
    if (!link.isEmpty()) {
        QVERIFY(S_ISLNK(st.st_mode));
        char target[64] = {};
        // readlink adds no NUL. The buffer starts as zeros and one byte is held back, so the text
        // is terminated for the comparison below, and the returned length (8 for "../out/x") rules
        // out a longer target.
        QCOMPARE(::readlink(copied.constData(), target, sizeof target - 1), ssize_t(link.size()));
        QCOMPARE(QByteArray(target), link);
    } else {
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(readFile(copied), content);
    }
}

// A folder that cannot be listed is a record, never a gap; a destination file behind a folder
// without search permission is unreadable, never missing. diff -rq fails on every such tree too.
void tst_CliVerify::foldersThatCannotBeListed_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("modes"); // "path:octal", relative to the scratch folder
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");

    const QByteArrayList tree{"b:a=1", "b:closed/f=2", "b:z=3"};
    QTest::newRow("source folder without permission")
        << tree << QByteArrayList{"s/closed:0"} << QByteArrayList{"-r", "s", "d"}
        << QByteArray("unreadable\tclosed/\n") << 1;
    // The run is made as user 65534, to whom the last digit applies: 1 lets it enter the folder
    // but not read the names. The record is the same as for mode 0, and the closing "/" marks a
    // folder, whose files cannot be told.
    QTest::newRow("source folder that can be entered, not listed")
        << tree << QByteArrayList{"s/closed:311"} << QByteArrayList{"-r", "s", "d"}
        << QByteArray("unreadable\tclosed/\n") << 1;
    // The reverse of the row before: 4 lets the names be read but nothing beneath be reached. The
    // file f is known from the source, so the record names it, and says unreadable because its
    // absence was not established.
    QTest::newRow("destination folder that cannot be searched")
        << tree << QByteArrayList{"d/closed:644"} << QByteArrayList{"-r", "s", "d"}
        << QByteArray("unreadable\tclosed/f\n") << 1;
    QTest::newRow("--extra: destination folder that cannot be listed")
        << QByteArrayList{"b:a=1", "d:only/x=1"} << QByteArrayList{"d/only:0"}
        << QByteArrayList{"-r", "--extra", "s", "d"} << QByteArray("unreadable\tonly/\n") << 1;
    // x and y at the destination may well have partners in the closed source folder, so neither
    // may be called extra. top lies outside it and is still reported.
    QTest::newRow("--extra: nothing extra beneath a source folder that cannot be listed")
        << QByteArrayList{"b:a=1", "s:closed/x=1", "d:closed/x=1", "d:closed/y=1", "d:top=1"}
        << QByteArrayList{"s/closed:0"} << QByteArrayList{"-r", "--extra", "s", "d"}
        << QByteArray("unreadable\tclosed/\nextra\ttop\n") << 1;
    QTest::newRow("--extra: one record when neither side can be listed")
        << tree << QByteArrayList{"s/closed:0", "d/closed:0"} << QByteArrayList{"-r", "--extra", "s", "d"}
        << QByteArray("unreadable\tclosed/\n") << 1;
    QTest::newRow("source folder itself: no comparison at all")
        << tree << QByteArrayList{"s:0"} << QByteArrayList{"-r", "s", "d"} << QByteArray() << 2;
}

void tst_CliVerify::foldersThatCannotBeListed()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, modes);
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, out);
    QFETCH(int, status);

    Tree t;
    QVERIFY(t.build(tree));
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    // The modes come after the tree is built, since the files beneath a closed folder must be
    // written first.
    QVERIFY(applyModes(t.root(), modes));
    const Run r = verify(args, t.root(), true);
    if (r.exitCode == 126)
        QSKIP("cannot become user nobody (65534)");
    QVERIFY(r.finished);
    QCOMPARE(r.out, out);
    QCOMPARE(r.exitCode, status);
    // With something unreadable the summary must not claim equality or a count of none. The space
    // before the 0 keeps a count such as 10 from matching.
    QVERIFY2(!r.err.contains("all equal") && !r.err.contains(" 0 unreadable\n"), r.err.constData());
    // Three messages are told apart: no comparison at all, a single file that could not be read
    // (closed/f, with the system's reason), and a folder that could not be listed, known by the
    // "/" at the end of its record.
    if (status == 2)
        QVERIFY2(r.err.contains("could not be done"), r.err.constData());
    else if (!out.contains("/\n"))
        QVERIFY2(r.err.contains("Permission denied"), r.err.constData());
    else
        QVERIFY2(r.err.contains("1 folder could not be listed"), r.err.constData());
    const Run diff = runWith("diff -rq", {"s", "d"}, t.root(), true);
    QVERIFY(diff.exitCode != 0);
}

// Out of descriptors, no folder and no file goes missing from the run: every file is compared,
// as md5sum finds them, in a deep tree and in a wide one.
void tst_CliVerify::fewDescriptors_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("files");
    QTest::addColumn<QByteArray>("limit");
    // The tree is deeper than the limit, so a walk that kept one descriptor open for each level
    // would run out before the bottom. The third row puts the strain on the number of files in a
    // single folder instead.
    QTest::newRow("100 levels, 64 descriptors") << 100 << 1 << QByteArray("64");
    QTest::newRow("100 levels, 30 descriptors") << 100 << 1 << QByteArray("30");
    QTest::newRow("20,000 files, 64 descriptors") << 1 << 20000 << QByteArray("64");
}

void tst_CliVerify::fewDescriptors()
{
    QFETCH(int, levels);
    QFETCH(int, files);
    QFETCH(QByteArray, limit);

    Tree t;
    QVERIFY(t.build({}));
    QByteArray folder = "s";
    for (int level = 0; level < levels; ++level) {
        folder += "/l" + QByteArray::number(level);
        QVERIFY(makeFolder(t.scratch.path(folder)));
        // The contents are all distinct as long as a folder has fewer than 100,000 files: level 3,
        // file 7 holds 300007. A file compared with the wrong partner would therefore show up as a
        // difference.
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(t.scratch.path(folder + "/f" + QByteArray::number(i)),
                              QByteArray::number(level * 100000 + i)));
    }
    // build() has made an empty d, and cp -a into an existing folder would create d/s. Removing it
    // makes d itself the copy.
    QVERIFY(::rmdir(t.scratch.path("d").constData()) == 0);
    QCOMPARE(exitOf(QStringLiteral("cp"), {QStringLiteral("-a"), QString::fromUtf8(t.scratch.path("s")),
                                           QString::fromUtf8(t.scratch.path("d"))}), 0);
    // One file made to differ at the bottom of the tree.
    const QByteArray changed = folder.mid(2) + "/f0";
    QVERIFY(writeFile(t.scratch.path("d/" + changed), "changed"));
    QVERIFY(md5sumOf(t.scratch.path("s/" + changed)) != md5sumOf(t.scratch.path("d/" + changed)));
    const qsizetype total = filesUnder(t.scratch.path("s")).size();
    // Checks the tree itself before the tool is run: find must count 100 or 20,000 files. The
    // summary expected below is built from this independent count.
    QCOMPARE(total, qsizetype(levels) * files);

    // The soft and the hard limit are set to the same value, so the tool cannot raise its own
    // limit and must manage with what it gets.
    const Run r = runWith("prlimit --nofile=" + limit + ':' + limit + " '" + CONCORDIX_CLI + "' verify",
                          {"-r", "s", "d"}, t.root());
    QVERIFY(r.finished);
    QCOMPARE(r.out, "differs\t" + changed + '\n');
    QCOMPARE(r.exitCode, 1);
    const QByteArray summary = QByteArray::number(total) + " files checked: "
        + QByteArray::number(total - 1) + " equal, 1 differ, 0 missing, 0 unreadable";
    QVERIFY2(r.err.contains(summary), r.err.right(2000).constData());
}

// When the machine cannot give the threads or the memory asked for, the run uses what it gets and
// gives the true verdict, or says it could not compare (exit 2); it never aborts. The process
// limit counts every process of the user, so the tool runs as a user id nobody else has.
void tst_CliVerify::limitsOfTheMachine_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<QByteArrayList>("args");
    // Too few threads is no excuse: the run can go on with those it has and must give the verdict.
    // Only the row that limits memory may end with status 2.
    QTest::addColumn<bool>("mayGiveUp");
    // As ulimit -u 2 and ulimit -v 200000 set them.
    QTest::newRow("2 processes") << QByteArray("--nproc=2:2") << QByteArrayList{"-r", "s", "d"} << false;
    QTest::newRow("2 processes, 64 jobs") << QByteArray("--nproc=2:2")
                                          << QByteArrayList{"-r", "-j", "64", "s", "d"} << false;
    // prlimit takes bytes where ulimit -v takes KiB: 200,000 x 1024 is 204,800,000.
    QTest::newRow("200,000 KiB of address space, 1024 jobs")
        << QByteArray("--as=204800000:204800000") << QByteArrayList{"-r", "-j", "1024", "s", "d"} << true;
}

void tst_CliVerify::limitsOfTheMachine()
{
    QFETCH(QByteArray, limit);
    QFETCH(QByteArrayList, args);
    QFETCH(bool, mayGiveUp);

    // The counts expected at the end come from here: a, b, c, sub/big and 200 small files make
    // 204. b differs and c is missing, which leaves 202 equal.
    QByteArrayList lines{"b:a=1", "s:b=1", "d:b=2", "s:c=1", "b:sub/big=" + patternBytes(3 << 20, 1)};
    for (int i = 0; i < 200; ++i)
        lines << "b:many/f" + QByteArray::number(i) + '=' + QByteArray::number(i);
    Tree t;
    QVERIFY(t.build(lines));
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    const QByteArray expected("differs\tb\nmissing\tc\n");

    // As root, under a user id of its own; an unprivileged tester's own processes count too.
    QByteArray asUnusedUser;
    // Only root can take on another user id. unusedUid() gives 0 when it finds none, and running
    // on as root would make the process limit meaningless, so that is a failure.
    if (::geteuid() == 0) {
        const QByteArray uid = QByteArray::number(unusedUid());
        QVERIFY2(uid != "0", "no free user id from 60000 up");
        asUnusedUser = "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups ";
    }
    // setpriv runs prlimit, which runs the tool, each in place of the one before, so the tool is
    // the only process of its user id. A limit of 2 then leaves room for one thread besides the
    // first.
    const Run r = runWith(asUnusedUser + "prlimit " + limit + " '" + CONCORDIX_CLI + "' verify",
                          args, t.root());
    QVERIFY(r.finished);
    // Both wrappers start their messages with their own name. This tells a wrapper that failed
    // from a tool that did, before the exit status is read as the tool's.
    QVERIFY2(!r.err.startsWith("setpriv:") && !r.err.startsWith("prlimit:"), r.err.constData());
    // Giving up is accepted only if it is said openly: no record on standard output and the reason
    // on standard error. If the run did get through, it falls to the checks below and must be
    // fully right.
    if (mayGiveUp && r.exitCode == 2) {
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("could not be done"), r.err.constData());
        return;
    }
    QVERIFY2(r.exitCode == 1, r.err.right(2000).constData());
    QVERIFY2(r.out == expected, r.err.left(1000).constData());
    QVERIFY2(r.err.contains("204 files checked: 202 equal, 1 differ, 1 missing, 0 unreadable"),
             r.err.right(2000).constData());
}

// The guiless main needs no display, so the tests run on a machine without one. The moc output is
// included below because a class with Q_OBJECT that is declared in a source file is not compiled
// with its meta-object code otherwise.
QTEST_GUILESS_MAIN(tst_CliVerify)
#include "tst_cliverify.moc"
