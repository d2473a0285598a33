// One verification run, two faces: the same trees go through VerifyRun and through
// `concordix-cli verify`, and both must give the rows and the counts each tree calls for. A face
// is one function from a tree to an Outcome; the window's folder run can be added as another.
// Then what only the core shows: the refusals, the rows a re-check keeps, a destination removed
// during a run.

#include "core/PathCodec.h"
#include "core/VerifyRun.h"

#include "FileTestSupport.h"
#include "VerifyRunCases.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <functional>

using namespace concordix;
using namespace testsupport;
using namespace testsupport::runcases;

namespace {

// ---- the core face --------------------------------------------------------------------------

QString textOf(const QByteArray& bytes)
{
    return pathFromNative(bytes);
}

// Brings a report into the form the command-line face can also give: a status, sorted row records
// and one line of counts. A failed or stopped run becomes status 2 with neither rows nor counts,
// because this returns before they are filled in.
Outcome outcomeOf(const VerifyReport& report)
{
    Outcome o;
    if (report.verdict == Verdict::Failed || report.verdict == Verdict::Stopped) {
        o.status = 2;
        return o;
    }
    // Only the plain AllEqual verdict gives 0. Any other verdict that gets this far gives 1,
    // including AllEqualSubfoldersLeftOut, which has no rows to show.
    o.status = report.verdict == Verdict::AllEqual ? 0 : 1;
    for (const RejectedRow& row : report.rows) {
        QByteArray path = pathToNative(row.relativePath);
        // A folder row with an empty relative path stands for the top folder itself. It is spelled
        // "./" so that the record does not end right after the tab.
        if (row.folder && path.isEmpty())
            path = "./";
        // Kind word, tab, path: cliFace takes the program's records over byte for byte, so this
        // must match what the program prints.
        o.rows << rejectKindWord(row.kind) + '\t' + path;
    }
    // Both faces sort their records, so the order in which rows were found plays no part in the
    // comparison.
    sortRecords(o.rows);
    const VerifyCounts& c = report.counts;
    // Unreadable folders come before extras in these arguments, while the program's summary line
    // names extras first; cliFace swaps them back.
    o.counts = countsLine(c.total, c.equal, c.differing, c.missing, unreadableFiles(c),
                          c.unreadableFolders, c.extra);
    return o;
}

// Runs in a child process, so that it may become another user; the outcome comes back as text.
Outcome coreFace(const Tree& t, const RunCase& c)
{
    QByteArray text;
    // What the function returns comes back in child, and what it writes to fd comes back in text.
    // 0 means a whole outcome was written and 1 that the writing failed.
    const int child = runInChild(
        [&](int fd) {
            // The change of user comes before prepare(), so that the checks on the folders, and
            // not just the reading, are made with the rights of nobody.
            if (c.asNobody && !becomeNobody())
                return kNoUser;
            VerifyRequest request;
            request.source = textOf(t.scratch.path(c.source));
            request.destination = textOf(t.scratch.path(c.destination));
            request.recursive = true;
            request.extras = c.extras;
            auto prepared = VerifyRun::prepare(request);
            Outcome o;
            // Stands if prepare() refuses: the variant then holds no run, and the outcome stays at
            // 2 without rows or counts.
            o.status = 2;
            if (auto* run = std::get_if<std::shared_ptr<VerifyRun>>(&prepared)) {
                RunObserver quiet;
                o = outcomeOf((*run)->verify(quiet));
                // Only a run that ended with 1 is copied and checked again, and the outcome of the
                // re-check replaces the first one. A case whose single differing file gets copied
                // thus ends with 0 and no rows, not with the 1 of its first pass.
                if (c.copy && o.status == 1) {
                    (*run)->copyDiffering(quiet);
                    o = outcomeOf((*run)->recheck(quiet));
                }
            }
            // First line the status, second the counts, then one line for each row. The counts
            // line is written even when empty, so rows start at index 2 in every case.
            const QByteArray out = QByteArray::number(o.status) + '\n' + o.counts + '\n' + o.rows.join('\n');
            return writeAllTo(fd, out) ? 0 : 1;
        },
        &text);
    Outcome o;
    // Carried on as a status, so that bothFaces() can tell "no such user here" from a wrong result
    // and skip instead of failing.
    if (child == kNoUser)
        o.status = kNoUser;
    if (child != 0)
        return o;
    const QByteArrayList lines = text.split('\n');
    o.status = lines.value(0).toInt();
    o.counts = lines.value(1);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        // Without rows the text still ends in the newline after the counts, and split() then
        // yields an empty third element. Taken as a row, it would make an all-equal outcome differ
        // from the expected one.
        if (!lines[i].isEmpty())
            o.rows << lines[i];
    }
    return o;
}

// ---- the command-line face ------------------------------------------------------------------

Outcome cliFace(const Tree& t, const RunCase& c)
{
    // The core face sets recursive for every case, so -r is passed for every case here. With -0
    // the records end in a NUL byte, which the split further down relies on.
    QByteArrayList args{"-r", "-0"};
    if (c.extras)
        args << "--extra";
    if (c.copy)
        args << "--copy";
    // The folders go in as the case writes them, whereas coreFace resolves them through
    // t.scratch.path().
    args << c.source << c.destination;
    // The program's path is quoted because it shares one command string with the word verify; a
    // space in the build path would otherwise cut it in two.
    const Run r = runWith(QByteArray("'") + CONCORDIX_CLI + "' verify", args, t.root(), c.asNobody);
    Outcome o;
    // A program that did not finish gets -1, which is none of the statuses 0, 1 and 2 that
    // outcomeOf() gives.
    o.status = r.finished ? r.exitCode : -1;
    // 126 means "could not change user" only where the case asked for that. In any other case it
    // stays as the status and is compared like any exit code.
    if (r.exitCode == 126 && c.asNobody)
        o.status = kNoUser;
    // The NUL after the last record leaves an empty piece at the end, which is no row.
    for (const QByteArray& record : r.out.split('\0')) {
        if (!record.isEmpty())
            o.rows << record;
    }
    sortRecords(o.rows);
    // The last two parts are optional. In "5 files checked: 2 equal, 1 differ, 1 missing, 1
    // unreadable, 3 extra; 1 folder could not be listed" group 6 is 3 and group 7 is 1. The
    // pattern is not anchored, so other messages may stand before the summary.
    static const QRegularExpression summary(QStringLiteral(
        "(\\d+) files checked: (\\d+) equal, (\\d+) differ, (\\d+) missing, (\\d+) unreadable"
        "(?:, (\\d+) extra)?(?:; (\\d+) folders? could not be listed)?\n"));
    const QRegularExpressionMatch m = summary.match(QString::fromLocal8Bit(r.err));
    // With no summary on the error output the counts stay unset, as outcomeOf() leaves them for a
    // run that failed.
    if (m.hasMatch()) {
        // A group that took no part in the match is captured as an empty string, and toLongLong()
        // makes 0 of it. A part missing from the summary therefore equals a zero count from the
        // core.
        const auto n = [&](int i) { return m.captured(i).toLongLong(); };
        // Group 7, the folders, goes before group 6, the extras, to suit the argument order of
        // countsLine().
        o.counts = countsLine(n(1), n(2), n(3), n(4), n(5), n(7), n(6));
    }
    return o;
}

// The name of each face goes into the failure message of bothFaces(), which is how a mismatch
// shows whose outcome was wrong.
const QList<std::pair<const char*, Face>>& faces()
{
    static const QList<std::pair<const char*, Face>> all{{"core", coreFace},
                                                         {"concordix-cli", cliFace}};
    return all;
}

// Turns each callback it overrides into one line of text, so that a test can compare what was
// reported, and in which order, as a single string. Asker, further down, builds on it to act on
// the run from within a callback.
class Recorder : public RunObserver
{
public:
    QByteArrayList events;
    // Called inside fileStarted(), after the event is noted, so a test can step in at the moment a
    // given file begins. Left empty, it is skipped.
    std::function<void(qint64 index)> onFileStarted;

    void listed(qint64 total) override { events << "listed " + QByteArray::number(total); }
    void fileStarted(qint64 index, qint64, const QString&) override
    {
        events << "file " + QByteArray::number(index);
        if (onFileStarted)
            onFileStarted(index);
    }
    // A row kept from an earlier pass carries "(first pass)", which is how the re-check tests tell
    // it from a row found anew.
    void rowFound(const RejectedRow& row) override
    {
        events << "row " + rejectKindWord(row.kind) + ' ' + pathToNative(row.relativePath)
                + (row.firstPass ? " (first pass)" : "");
    }
    void listingExtras() override { events << "extras"; }
    void finished(const VerifyCounts& c, bool stopped) override
    {
        events << "finished " + QByteArray::number(c.total) + (stopped ? " stopped" : "");
    }
};

QString q(const QByteArray& path)
{
    return pathFromNative(path);
}

// Prepares a recursive run from s to d. The result is null if prepare() refused, so callers check
// it before use.
std::shared_ptr<VerifyRun> prepared(const Tree& t, bool extras = false)
{
    VerifyRequest request;
    request.source = q(t.source());
    request.destination = q(t.destination());
    request.recursive = true;
    request.extras = extras;
    auto p = VerifyRun::prepare(request);
    // get_if points into the local variant; the shared pointer is copied out on return, so the run
    // lives on after the variant is gone.
    auto* run = std::get_if<std::shared_ptr<VerifyRun>>(&p);
    return run ? *run : nullptr;
}

} // namespace

// Qt Test calls each private slot as a test of its own and runs it once for each row its _data
// slot adds. Each test, and each face within bothFaces(), builds its own Tree, so no test depends
// on files another has left behind.
class tst_VerifyRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothFaces_data();
    void bothFaces();
    void refusedBeforeAnythingIsRead_data();
    void refusedBeforeAnythingIsRead();
    void recheckKeepsTheRowsItDidNotRead();
    void stoppedRecheckKeepsWhatItDidNotReach();
    void copyWritesOnlyDifferingRows();
    void destinationRemovedDuringTheRun();
    void onScreenPausesGiveWay_data();
    void onScreenPausesGiveWay();
    void subfoldersLeftOutAreNotAllApproved_data();
    void subfoldersLeftOutAreNotAllApproved();
};

void tst_VerifyRun::bothFaces_data()
{
    QTest::addColumn<RunCase>("run");
    // Every shared case becomes one data row under its own name; bothFaces() then puts it through
    // every face.
    addRunCases([](const char* name, RunCase c) { QTest::newRow(name) << c; });
}

// Both outcomes are held against the one the case expects, not against each other, so an error the
// two faces have in common still fails.
void tst_VerifyRun::bothFaces()
{
    QFETCH(RunCase, run);
    for (const auto& [name, face] : faces()) {
        // Each face gets a fresh tree: a case with copy changes the destination, and a second face
        // on the same tree would find nothing left to copy.
        Tree t;
        QVERIFY(t.build(run.tree));
        // Opens the top folder to other users, since a case run as nobody has to pass through it
        // to reach the two sides.
        QCOMPARE(::chmod(t.root().constData(), 0755), 0);
        // Modes are set once the tree is complete, because a folder that is closed by its mode
        // could no longer be filled.
        QVERIFY(applyModes(t.root(), run.modes));
        const Outcome got = face(t, run);
        if (got.status == kNoUser)
            QSKIP("cannot become user nobody (65534)");
        QVERIFY2(got == run.expected, name + QByteArray(": got ") + describe(got) + ", expected "
                                          + describe(run.expected));
    }
}

// prepare() refuses with a kind and the folder at fault; no file has been read by then.
void tst_VerifyRun::refusedBeforeAnythingIsRead_data()
{
    // Kind and side travel as int because the child process answers with numbers in text, and the
    // expected text is built from the same numbers.
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("destination");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("side");
    const int src = int(FileSide::Source);
    const int dst = int(FileSide::Destination);
    QTest::newRow("empty source text") << QByteArrayList{} << QByteArray() << QByteArray("d") << false
                                       << int(Refusal::Kind::EmptyFolder) << src;
    QTest::newRow("empty destination text") << QByteArrayList{} << QByteArray("s") << QByteArray() << false
                                            << int(Refusal::Kind::EmptyFolder) << dst;
    QTest::newRow("missing source") << QByteArrayList{} << QByteArray("nothing") << QByteArray("d") << false
                                    << int(Refusal::Kind::SourceUnusable) << src;
    QTest::newRow("source is a file") << QByteArrayList{"f=1"} << QByteArray("f") << QByteArray("d") << false
                                      << int(Refusal::Kind::SourceUnusable) << src;
    // Runs as nobody because permission bits do not keep root from listing a folder.
    QTest::newRow("source cannot be listed") << QByteArrayList{"s:a=1", "s/ 0"} << QByteArray("s")
                                             << QByteArray("d") << true
                                             << int(Refusal::Kind::SourceUnusable) << src;
    QTest::newRow("missing destination") << QByteArrayList{"s:a=1"} << QByteArray("s") << QByteArray("nothing")
                                         << false << int(Refusal::Kind::DestinationUnusable) << dst;
    QTest::newRow("destination is a file") << QByteArrayList{"s:a=1", "f=1"} << QByteArray("s")
                                           << QByteArray("f") << false
                                           << int(Refusal::Kind::DestinationUnusable) << dst;
    // "d/../s/." leads back to s, so comparing the two texts would not reveal it. The refusal is
    // laid to the destination, and names it.
    QTest::newRow("same folder, two spellings") << QByteArrayList{"s:a=1"} << QByteArray("s")
                                                << QByteArray("d/../s/.") << false
                                                << int(Refusal::Kind::SameFolder) << dst;
}

void tst_VerifyRun::refusedBeforeAnythingIsRead()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, destination);
    QFETCH(bool, asNobody);
    QFETCH(int, kind);
    QFETCH(int, side);

    Tree t;
    QVERIFY(t.build(tree));
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    QByteArray got;
    const int child = runInChild(
        [&](int fd) {
            if (asNobody && !becomeNobody())
                return kNoUser;
            VerifyRequest request;
            // An empty name is passed on as empty text, not joined to the scratch folder, since
            // the empty text itself is what the case tries.
            request.source = source.isEmpty() ? QString() : q(t.scratch.path(source));
            request.destination = destination.isEmpty() ? QString() : q(t.scratch.path(destination));
            request.recursive = true;
            auto p = VerifyRun::prepare(request);
            const Refusal* r = std::get_if<Refusal>(&p);
            // prepare() accepted what it should refuse. The code differs from the 1 for a failed
            // write, so the failing comparison of child tells the two apart.
            if (!r)
                return 4;
            const QByteArray out = QByteArray::number(int(r->kind)) + ' ' + QByteArray::number(int(r->side))
                + ' ' + pathToNative(r->folder);
            return writeAllTo(fd, out) ? 0 : 1;
        },
        &got);
    if (child == kNoUser)
        QSKIP("cannot become user nobody (65534)");
    QCOMPARE(child, 0);
    // The refusal names the folder as the request spelled it: for "d/../s/." the expected text
    // keeps the dots and is not resolved to s.
    const QByteArray folder = (side == int(FileSide::Source) ? source : destination);
    QCOMPARE(got, QByteArray::number(kind) + ' ' + QByteArray::number(side) + ' '
                 + (folder.isEmpty() ? QByteArray() : t.scratch.path(folder)));
}

// The rows the re-check did not read again stay, marked as from the first pass, with their
// counts; the re-read rows are new. Not all equal while any row remains.
void tst_VerifyRun::recheckKeepsTheRowsItDidNotRead()
{
    Tree t;
    // At least one file for each fate: one and locked/x differ, gone is missing, p is a FIFO on
    // the source side and so unreadable, only is extra, and same is equal.
    QVERIFY(t.build({"s:one=new", "d:one=old", "s:gone=1", "s:p|fifo", "d:p=1", "d:only=1", "b:same=1",
                     "s:locked/x=new", "d:locked/x=old"}));
    QCOMPARE(::chmod(t.root().constData(), 0755), 0);
    // A user who may write d but not d/locked: the copy of x fails, and x is read again.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534"),
                                                         q(t.destination())}), 0);
    // The recursive chown gave everything in d to nobody. Folder and file go back to root, so that
    // x is the one differing file whose copy is refused.
    QCOMPARE(::chown(t.scratch.path("d/locked").constData(), 0, 0), 0);
    QCOMPARE(::chown(t.scratch.path("d/locked/x").constData(), 0, 0), 0);
    QByteArray got;
    const int child = runInChild(
        [&](int fd) {
            if (!becomeNobody())
                return kNoUser;
            auto run = prepared(t, true);
            if (!run)
                return 2;
            // Takes the events of the first pass and of the copy, which are not compared; the
            // re-check gets a recorder of its own.
            Recorder first;
            run->verify(first);
            const CopyReport copy = run->copyDiffering(first);
            Recorder again;
            const VerifyReport& report = run->recheck(again);
            QByteArray out = "copied " + QByteArray::number(copy.copied) + " failed "
                + QByteArray::number(qint64(copy.failed.size())) + " recheck "
                + QByteArray(report.recheck ? "yes" : "no") + " verdict "
                + QByteArray::number(int(report.verdict)) + '\n' + again.events.join('\n');
            return writeAllTo(fd, out) ? 0 : 1;
        },
        &got);
    if (child == kNoUser)
        QSKIP("cannot become user nobody (65534)");
    QCOMPARE(child, 0);
    // Only the two differing files are listed and read again. The copied one is equal now and
    // loses its row, locked/x gets a new one, and the other three rows are kept. No "extras" event
    // appears, so the destination is not searched again. The final 5 counts the source's files:
    // gone, locked/x, one, p and same; the extra file is not among them.
    QCOMPARE(got, QByteArray("copied 1 failed 1 recheck yes verdict " + QByteArray::number(int(Verdict::Rejected))
                             + "\nlisted 2\nfile 0\nfile 1\nrow differs locked/x\n"
                               "row missing gone (first pass)\nrow unreadable p (first pass)\n"
                               "row extra only (first pass)\nfinished 5"));
}

// A re-check stopped half-way loses no row: the rows it did not reach stay as they were.
void tst_VerifyRun::stoppedRecheckKeepsWhatItDidNotReach()
{
    Tree t;
    QVERIFY(t.build({"s:a=1", "d:a=2", "s:b=1", "d:b=2", "s:c=1", "d:c=2"}));
    auto run = prepared(t);
    QVERIFY(run);
    Recorder first;
    QCOMPARE(run->verify(first).rows.size(), std::size_t(3));
    QVERIFY(writeFile(t.scratch.path("d/a"), "1")); // a is equal now, b and c still differ
    Recorder again;
    // The stop is asked for as the second file, b, begins: a has its new result by then, b has
    // not, and c is never reached.
    again.onFileStarted = [&](qint64 index) {
        if (index == 1)
            run->control()->requestStop();
    };
    const VerifyReport& report = run->recheck(again);
    QCOMPARE(report.verdict, Verdict::Stopped);
    QByteArrayList rows;
    for (const RejectedRow& row : report.rows)
        rows << rejectKindWord(row.kind) + ' ' + pathToNative(row.relativePath) + (row.firstPass ? " kept" : "");
    // a has left the rows because it was read again and found equal. b had begun but was not
    // judged, so its old row stays, marked as kept just like that of c.
    QCOMPARE(rows, QByteArrayList({"differs b kept", "differs c kept"}));
    // The counts follow the mixed rows: a moves from differing to equal, giving 1 and 2, and the
    // total remains 3 although the re-check was cut short.
    QCOMPARE(report.counts.equal, 1);
    QCOMPARE(report.counts.differing, 2);
    QCOMPARE(report.counts.total, 3);
}

// Only rows of kind Differs are written, beneath the run's destination; a missing file is not
// made, an extra one not touched, an unreadable one not written.
void tst_VerifyRun::copyWritesOnlyDifferingRows()
{
    Tree t;
    // One row of each kind: a differs, gone is missing, p cannot be read and only is extra. The
    // texts "mine" would show any write to a file that must be left alone.
    QVERIFY(t.build({"s:a=new", "d:a=old", "s:gone=1", "s:p|fifo", "d:p=mine", "d:only=mine"}));
    auto run = prepared(t, true);
    QVERIFY(run);
    Recorder events;
    QCOMPARE(run->verify(events).verdict, Verdict::Rejected);
    const CopyReport copy = run->copyDiffering(events);
    QCOMPARE(copy.copied, 1);
    QVERIFY(copy.failed.empty());
    QCOMPARE(readFile(t.scratch.path("d/a")), QByteArray("new"));
    QCOMPARE(readFile(t.scratch.path("d/p")), QByteArray("mine"));
    QCOMPARE(readFile(t.scratch.path("d/only")), QByteArray("mine"));
    // The full listing shows two things at once: gone was not created, and the copy left no
    // working file of its own behind.
    QCOMPARE(folderEntries(t.destination()), QByteArrayList({"a", "only", "p"}));
}

// The destination removed while the run goes on: the files after it are missing, and no row names
// the destination folder itself with an empty name (the window showed one).
void tst_VerifyRun::destinationRemovedDuringTheRun()
{
    Tree t;
    QVERIFY(t.build({"b:a=1", "b:b=2", "b:c=3"}));
    // Atomic because the hook that reads it may be called on another thread than the observer that
    // sets it.
    std::atomic<bool> removed{false};
    VerifyRequest request;
    request.source = q(t.source());
    request.destination = q(t.destination());
    // With extras wanted the run has to list the destination as well; the rows expected below show
    // that its absence adds no row of its own.
    request.extras = true;
    const QString heldSource = q(t.scratch.path("s/b"));
    // b is held until a is judged and the destination is gone.
    request.hooks.mayStart = [&](const QString& path) { return removed.load() || path != heldSource; };
    auto p = VerifyRun::prepare(request);
    auto* run = std::get_if<std::shared_ptr<VerifyRun>>(&p);
    QVERIFY(run);
    Recorder events;
    // The start of b is reported while the hook still holds it back. That order is essential: the
    // flag that lets b go is set only in here.
    events.onFileStarted = [&](qint64 index) {
        if (index != 1)
            return;
        // rmdir() removes only an empty folder, so the three files go first.
        for (const char* name : {"d/a", "d/b", "d/c"})
            ::unlink(t.scratch.path(name).constData());
        ::rmdir(t.destination().constData());
        // Set last, so that b is not let go until the folder is really gone.
        removed.store(true);
    };
    const VerifyReport& report = (*run)->verify(events);
    QCOMPARE(report.verdict, Verdict::Rejected);
    QByteArrayList rows;
    for (const RejectedRow& row : report.rows) {
        QVERIFY2(!row.name.isEmpty(), qPrintable(row.relativePath));
        rows << rejectKindWord(row.kind) + ' ' + pathToNative(row.relativePath);
    }
    // a was judged before the removal and is equal, so it has no row. b and c are in the source
    // but no longer in the destination, hence missing.
    QCOMPARE(rows, QByteArrayList({"missing b", "missing c"}));
    const VerifyCounts& c = report.counts;
    QCOMPARE(c.total, 3);
    // Each source file falls under exactly one heading: 1 equal, 0 differing, 2 missing and 0
    // unreadable make 3.
    QCOMPARE(c.equal + c.differing + c.missing + unreadableFiles(c), c.total);
}

// The window's on-screen moments never hold a run that its user paused or stopped: an hour-long
// moment is cut short (were it not, the test would hang).
void tst_VerifyRun::onScreenPausesGiveWay_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("verdict");
    QTest::newRow("stopped after the listing") << true << int(Verdict::Stopped);
    // The pause only delays the run. Once resumed it goes on to read a, which holds 1 on one side
    // and 2 on the other, and so ends as Rejected.
    QTest::newRow("paused after the listing, then resumed") << false << int(Verdict::Rejected);
}

void tst_VerifyRun::onScreenPausesGiveWay()
{
    QFETCH(bool, stop);
    QFETCH(int, verdict);
    Tree t;
    QVERIFY(t.build({"s:a=1", "d:a=2"}));
    VerifyRequest request;
    request.source = q(t.source());
    request.destination = q(t.destination());
    // The two hour-long moments are the ones this test cuts short, one after the listing and one
    // in the copy.
    request.pauses = {std::chrono::hours(1), std::chrono::milliseconds(0), std::chrono::hours(1)};
    auto p = VerifyRun::prepare(request);
    auto* run = std::get_if<std::shared_ptr<VerifyRun>>(&p);
    QVERIFY(run);
    const std::shared_ptr<VerifyControl> control = (*run)->control();

    // Asks for the stop or the pause from inside listed(), so the request is already there when
    // the moment after the listing is due. It answers pauseRequested() with resume(), without
    // which the paused run would wait for good.
    class Asker : public Recorder
    {
    public:
        std::shared_ptr<VerifyControl> control;
        bool stop = false;
        void listed(qint64 total) override
        {
            Recorder::listed(total);
            stop ? control->requestStop() : control->requestPause();
        }
        void pauseRequested() override { control->resume(); }
    } asker;
    asker.control = control;
    asker.stop = stop;
    // Coming back at all shows that the hour was cut short; the verdict shows that the request was
    // also carried out as a stop or as a pause.
    QCOMPARE(int((*run)->verify(asker).verdict), verdict);
    if (stop)
        return;
    // The copy's moment gives way to a pause too.
    control->requestPause();
    const CopyReport copy = (*run)->copyDiffering(asker);
    // Makes sure no pause is left standing on the control once the copy has returned.
    control->resume();
    QCOMPARE(copy.copied, 1);
}

// A run without recursion over a source with sub-folders says how many it left out, and its
// verdict is not the plain all-approved one, whatever those folders hold; a re-check keeps both.
void tst_VerifyRun::subfoldersLeftOutAreNotAllApproved_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<qint64>("leftOut");
    QTest::addColumn<int>("verdict");
    QTest::newRow("no sub-folder")
        << QByteArrayList{"b:a=1", "b:b=2"} << false << qint64(0) << int(Verdict::AllEqual);
    // Both x and e count, giving 2: an empty folder is left out just like one with files.
    QTest::newRow("two sub-folders, one empty")
        << QByteArrayList{"b:a=1", "b:x/y=2", "s:e/"} << false << qint64(2)
        << int(Verdict::AllEqualSubfoldersLeftOut);
    // The difference in x/y is not read, so there is no Rejected verdict, but the plain AllEqual
    // is withheld too.
    QTest::newRow("sub-folder with a differing file, left out")
        << QByteArrayList{"b:a=1", "s:x/y=2", "d:x/y=3"} << false << qint64(1)
        << int(Verdict::AllEqualSubfoldersLeftOut);
    // Only sub-folders of the source count as left out.
    QTest::newRow("only the destination has a sub-folder")
        << QByteArrayList{"b:a=1", "d:x/y=2"} << false << qint64(0) << int(Verdict::AllEqual);
    QTest::newRow("a link to a folder is no sub-folder")
        << QByteArrayList{"b:a=1", "s:l->/tmp", "d:l->/tmp"} << false << qint64(0)
        << int(Verdict::AllEqual);
    // A row outweighs the folders left out: the verdict is Rejected, while the number is still
    // reported.
    QTest::newRow("a differing file beside sub-folders")
        << QByteArrayList{"s:a=1", "d:a=2", "b:x/y=2"} << false << qint64(1) << int(Verdict::Rejected);
    QTest::newRow("with recursion nothing is left out")
        << QByteArrayList{"b:a=1", "b:x/y=2", "b:z/w=3"} << true << qint64(0) << int(Verdict::AllEqual);
}

void tst_VerifyRun::subfoldersLeftOutAreNotAllApproved()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(bool, recursive);
    QFETCH(qint64, leftOut);
    QFETCH(int, verdict);
    Tree t;
    QVERIFY(t.build(tree));
    VerifyRequest request;
    request.source = q(t.source());
    request.destination = q(t.destination());
    request.recursive = recursive;
    auto p = VerifyRun::prepare(request);
    auto* run = std::get_if<std::shared_ptr<VerifyRun>>(&p);
    QVERIFY(run);
    Recorder events;
    const VerifyReport& report = (*run)->verify(events);
    QCOMPARE(report.subfoldersLeftOut, leftOut);
    QCOMPARE(int(report.verdict), verdict);

    // Only a case with a row to repair goes further, such as the differing file beside a
    // sub-folder.
    if (report.verdict != Verdict::Rejected)
        return;
    // Copied and checked again: no row remains, and the folders are still left out.
    (*run)->copyDiffering(events);
    const VerifyReport& again = (*run)->recheck(events);
    QCOMPARE(again.subfoldersLeftOut, leftOut);
    // In that case a is equal after the copy and one folder is still left out, so the re-check
    // ends as AllEqualSubfoldersLeftOut and does not rise to the plain AllEqual.
    QCOMPARE(again.verdict, leftOut > 0 ? Verdict::AllEqualSubfoldersLeftOut : Verdict::AllEqual);
}

// Supplies main() with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(tst_VerifyRun)

#include "tst_verifyrun.moc"
