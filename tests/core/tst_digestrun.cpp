// Digest files as a run: saving a folder's digests (what `concordix-cli md5 -r .` prints inside it,
// replaced as one step) and checking a folder against a digest file, as the window's rows see it.

#include "FileTestSupport.h"
#include "LoopMount.h"

#include "core/DigestRun.h"
#include "core/PathCodec.h"

#include <QtTest>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace concordix;
using namespace testsupport;

// Runs folder digest saves and checks against real files and compares what they report with what
// lies on disk. Each test lays out files in its own Scratch folder, fills a request, passes it
// with an observer to saveDigests or checkDigests, and compares the returned report. Saves are
// also held against the command line tool and md5sum, while most checks turn their rows into short
// "kind name" strings, so order counts as well as content. Where permissions matter, the run
// happens in a child that gives up its privileges, and the parent judges its exit status, output
// or leftovers. The class has no fields, so tests share nothing and may run in any order.
class tst_DigestRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file saved holds exactly what the command line prints inside the folder; rows name
    // what could not go into it.
    void saveIsMd5Recursive_data()
    {
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<int>("written");
        QTest::newRow("nested, hidden, empty") << QByteArrayList{"a=1", "x/y=2", ".h/z=3", "e="} << true << 4;
        // Backslash, newline and carriage return in a name would break a line-based format if
        // written raw. The md5sum run further down shows that the saved lines can be read back to
        // the real files.
        QTest::newRow("escaped names") << QByteArrayList{"b\\s=1", "n\nl=2", "c\rr=3"} << true << 3;
        QTest::newRow("not UTF-8") << QByteArrayList{"\xff\xfe=1", "ok=2"} << true << 2;
        // The link is listed but has no content to digest. Two entries listed and one written
        // leave one row, so the verdict is Rejected while the saved file still passes md5sum.
        QTest::newRow("a dangling link is a row") << QByteArrayList{"a=1", "gone->nowhere"} << true << 1;
        QTest::newRow("without recursion") << QByteArrayList{"a=1", "x/y=2"} << false << 1;
    }
    void saveIsMd5Recursive()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(bool, recursive);
        QFETCH(int, written);
        Scratch scratch;
        QVERIFY(makeFolder(scratch.path("f")));
        QVERIFY(buildTree(scratch.path("f"), lines));
        DigestSaveRequest request;
        request.folder = pathFromNative(scratch.path("f"));
        // The digest file lies beside f, not in it; inside, the command line run later in this
        // test would digest it too and its output would no longer match.
        request.digestFile = pathFromNative(scratch.path("out.md5"));
        request.recursive = recursive;
        DigestObserver observer;
        const DigestSaveReport report = saveDigests(request, observer);
        QCOMPARE(report.written, written);
        // Every listed entry must end up either as a line or as a row. An entry dropped in silence
        // would make this count differ.
        QCOMPARE(qint64(report.rows.size()), report.listed - written);
        QCOMPARE(report.verdict, report.rows.empty() ? Verdict::AllEqual : Verdict::Rejected);
        QCOMPARE(readFile(scratch.path("out.md5")), report.text);
        // The command is run with -r, so its output is comparable only when the save was recursive
        // too; otherwise it would also print x/y.
        if (recursive) {
            const Run cli = runWith(CONCORDIX_CLI, {"md5", "-r", "."}, scratch.path("f"));
            QCOMPARE(cli.out, report.text);
            // The names in the file are relative to f, so md5sum has to run there to find them.
            const Run md5sum = runWith("md5sum", {"-c", "--quiet", scratch.path("out.md5")}, scratch.path("f"));
            QCOMPARE(md5sum.exitCode, 0);
        }
    }

    // A save that does not end leaves the old file as it was, and no temporary beside it; a save
    // into the folder it digests leaves the file itself out.
    void oldFileKept_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("unwritableFolder");
        QTest::newRow("stopped") << true << false;
        QTest::newRow("folder not writable, as nobody") << false << true;
    }
    void oldFileKept()
    {
        QFETCH(bool, stopped);
        QFETCH(bool, unwritableFolder);
        Scratch scratch;
        QVERIFY(makeFolder(scratch.path("f"), 0755));
        QVERIFY(makeFolder(scratch.path("out"), 0755));
        QVERIFY(writeFile(scratch.path("f/a"), "1", 0644));
        // The file is created open to writing by others while its folder is not. The save is
        // expected to fail because it needs a new entry in out, even where the old file itself
        // could be written.
        QVERIFY(writeFile(scratch.path("out/old.md5"), "old content\n", 0666));
        // The child running as nobody must be able to pass through the scratch folder; otherwise
        // the save would fail on the path and not on the folder under test.
        QVERIFY(::chmod(scratch.path().constData(), 0755) == 0);
        // The returned number becomes the child's exit status: 0 for the expected verdict, 1 for
        // another one, 3 when the change of user failed. Dropping privileges in a child leaves the
        // parent able to inspect the result.
        const auto body = [&](int) {
            if (unwritableFolder && !becomeNobody())
                return 3;
            DigestSaveRequest request;
            request.folder = pathFromNative(scratch.path("f"));
            request.digestFile = pathFromNative(scratch.path("out/old.md5"));
            request.control = std::make_shared<VerifyControl>();
            // The stop is requested before saveDigests starts, so the outcome does not depend on
            // timing.
            if (stopped)
                request.control->requestStop();
            DigestObserver observer;
            const DigestSaveReport report = saveDigests(request, observer);
            return report.verdict == (stopped ? Verdict::Stopped : Verdict::Failed) ? 0 : 1;
        };
        QCOMPARE(runInChild(body), 0);
        QCOMPARE(readFile(scratch.path("out/old.md5")), QByteArray("old content\n"));
        // Comparing the whole listing, not just the old file's content, is what reveals a
        // temporary file left behind.
        QCOMPARE(folderEntries(scratch.path("out")), QByteArrayList{"old.md5"});
    }

    // The digest file already exists under the folder before the save. The expected text is a
    // single line for ./a, so a line for the stale z/sums.md5 would make the comparison fail.
    void digestFileInsideFolderLeftOut()
    {
        Scratch scratch;
        QVERIFY(buildTree(scratch.path(), {"a=1", "z/sums.md5=stale"}));
        DigestSaveRequest request;
        request.folder = pathFromNative(scratch.path());
        request.digestFile = pathFromNative(scratch.path("z/sums.md5"));
        DigestObserver observer;
        const DigestSaveReport report = saveDigests(request, observer);
        QCOMPARE(report.text, md5sumOf(scratch.path("a")) + "  ./a\n");
    }

    // What a check finds, as rows of the window's list: their kinds and names in order.
    void checkRowsOf_data()
    {
        QTest::addColumn<QByteArrayList>("tree");
        QTest::addColumn<QByteArray>("digests");
        QTest::addColumn<bool>("extras");
        QTest::addColumn<QStringList>("rows");
        const QByteArray one = "c4ca4238a0b923820dcc509a6f75849b"; // md5 of "1"
        // Covers three spellings at once: the BSD form, the asterisk before a name, and CR LF
        // endings. With extras on, an empty list also proves that both files were matched to their
        // lines.
        QTest::newRow("all equal, BSD and CR LF lines")
            << QByteArrayList{"a=1", "s/b=1"} << QByteArray("MD5 (a) = " + one + "\r\n" + one + " *s/b\r\n")
            << true << QStringList{};
        // One row of each kind: a holds "2" but is listed with the digest of "1", gone is listed
        // but absent, and new is present but unlisted. The order is part of the expectation.
        QTest::newRow("differs, missing, extra")
            << QByteArrayList{"a=2", "new=1"} << QByteArray(one + "  a\n" + one + "  gone\n") << true
            << QStringList{"differs a", "missing gone", "extra new"};
        QTest::newRow("malformed and climbing lines first")
            << QByteArrayList{"a=1"} << QByteArray(one + "  a\nnonsense\n" + one + "  ../x\n" + one + "  /etc/passwd\n")
            << false << QStringList{"malformed sums.md5:2", "malformed sums.md5:3", "malformed sums.md5:4"};
        // "a/" was once merged into "a" in silence.
        QTest::newRow("a name ending in / is malformed")
            << QByteArrayList{"a=1", "s/b=1"} << QByteArray(one + "  a\n" + one + "  a/\n" + one + "  s/\n")
            << false << QStringList{"malformed sums.md5:2", "malformed sums.md5:3"};
    }
    void checkRowsOf()
    {
        QFETCH(QByteArrayList, tree);
        QFETCH(QByteArray, digests);
        QFETCH(bool, extras);
        QFETCH(QStringList, rows);
        Scratch scratch;
        QVERIFY(makeFolder(scratch.path("f")));
        QVERIFY(buildTree(scratch.path("f"), tree));
        QVERIFY(writeFile(scratch.path("sums.md5"), digests));
        DigestCheckRequest request;
        request.folder = pathFromNative(scratch.path("f"));
        request.manifests = {pathFromNative(scratch.path("sums.md5"))};
        request.extras = extras;
        request.read = ReadMode::Cached;
        DigestObserver observer;
        const DigestCheckReport report = checkDigests(request, observer);
        // Malformed lines, missing files and differences are findings, reported as rows; the check
        // as a whole still counts as done.
        QCOMPARE(report.outcome, DigestCheckReport::Outcome::Done);
        QStringList got;
        // A malformed line has no usable path, so it is identified by its name, the digest file
        // and line number counted from 1, as in "sums.md5:2". Other rows are identified by their
        // path.
        for (const RejectedRow& row : checkRows(report, request))
            got << QString::fromLatin1(rejectKindWord(row.kind)) + ' '
                    + (row.kind == RejectKind::Malformed ? row.name : row.relativePath);
        QCOMPARE(got, rows);
    }

    // As nobody, a folder under the one checked that cannot be listed is an unreadable folder row
    // of the extras; a folder saved that cannot be listed is one of the save.
    void folderSwappedForALinkOut();
    void checkReadsTheMedium_data();
    void checkReadsTheMedium();

    void unlistableFolderAsNobody()
    {
        Scratch scratch;
        QVERIFY(buildTree(scratch.path(), {"f/a=1", "f/closed/b=2"}));
        // Mode 311 gives others search permission but not read, so nobody can enter closed but
        // cannot list it. The scratch folder itself is 777 because the child has to create s.md5
        // there.
        QVERIFY(applyModes(scratch.path(), {".:777", "f:755", "f/a:644", "f/closed:311"}));
        const auto body = [&](int out) {
            if (!becomeNobody())
                return 3;
            DigestSaveRequest save;
            save.folder = pathFromNative(scratch.path("f"));
            save.digestFile = pathFromNative(scratch.path("s.md5"));
            DigestObserver observer;
            const DigestSaveReport saved = saveDigests(save, observer);
            DigestCheckRequest check;
            check.folder = save.folder;
            // The check uses the file the save has just written, so the save must come first. That
            // file has no line for closed/b, which is why the folder can only turn up through the
            // extras.
            check.manifests = {save.digestFile};
            check.extras = true;
            check.read = ReadMode::Cached;
            const DigestCheckReport checked = checkDigests(check, observer);
            QByteArray text;
            for (const RejectedRow& row : saved.rows)
                text += "save " + rejectKindWord(row.kind) + ' ' + pathToNative(row.relativePath) + '\n';
            for (const RejectedRow& row : checkRows(checked, check))
                text += "check " + rejectKindWord(row.kind) + ' ' + pathToNative(row.relativePath) + '\n';
            // The reports exist only in the child's memory, so their rows travel to the parent as
            // text; status 4 means that this transfer failed.
            return writeAllTo(out, text) ? 0 : 4;
        };
        QByteArray output;
        QCOMPARE(runInChild(body, &output), 0);
        QCOMPARE(output, QByteArray("save unreadable closed/\ncheck unreadable closed/\n"));
    }
};


// The name in/x must not lead out of the checked folder even when in is replaced by a link during
// a check. The real in/x holds other content than the listed digest, so an equal result could only
// come from outside/x.
void tst_DigestRun::folderSwappedForALinkOut()
{
    // The digest file lists the secret's digest under the name inside: were the outside file
    // ever read, the check would call it equal.
    Scratch scratch;
    QVERIFY(buildTree(scratch.path(), {"f/in/x=inside", "outside/x=secret", "f/link->../outside"}));
    QVERIFY(writeFile(scratch.path("sums.md5"), md5sumOf(scratch.path("outside/x")) + "  in/x\n"));
    DigestCheckRequest request;
    request.folder = pathFromNative(scratch.path("f"));
    request.manifests = {pathFromNative(scratch.path("sums.md5"))};
    request.read = ReadMode::Cached;
    DigestObserver observer;
    Swapper swapping(scratch.path("f/in"), scratch.path("f/link"));
    // A swap matters only if it falls between two steps of a check, so many rounds are run to hit
    // different moments.
    for (int round = 0; round < 300; ++round) {
        const DigestCheckReport report = checkDigests(request, observer);
        QCOMPARE(report.outcome, DigestCheckReport::Outcome::Done);
        QCOMPARE(report.counts.equal, 0);
        // The single listed line must be accounted for in each round, whichever of the two entries
        // the check met.
        QCOMPARE(report.counts.total, 1);
    }
}

// The copy is checked as it lies on the medium: a change made below the file system, in the
// image, while the page cache still holds the old bytes, differs; read through the cache it
// would not.
void tst_DigestRun::checkReadsTheMedium_data()
{
    QTest::addColumn<int>("read");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("from the device") << int(ReadMode::FromDevice) << QStringList{"differs ./copy"};
    QTest::newRow("cached") << int(ReadMode::Cached) << QStringList{};
}

void tst_DigestRun::checkReadsTheMedium()
{
    QFETCH(int, read);
    QFETCH(QStringList, rows);
    if (::geteuid() != 0)
        QSKIP("mounting an image needs root");
    Scratch scratch;
    // Declared after scratch and therefore destroyed before it, while the image and the mount
    // point still exist.
    Mounted ext4;
    if (!ext4.mountNewExt4(scratch.path("ext4.img"), qint64(64) << 20, scratch.path("m")))
        QSKIP(qPrintable(ext4.why()));
    const QByteArray path = ext4.mountPoint() + "/copy";
    const QByteArray content = patternBytes(50000, 7);
    QVERIFY(writeFile(path, content));
    QVERIFY(writeFile(scratch.path("sums.md5"), md5sumOf(path) + "  ./copy\n"));
    const int fd = ::open(ext4.mountPoint().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // ext4 may delay choosing blocks until data is written back, so the file needs this flush
    // before its place in the image can be asked for. It also keeps a later write-back from
    // covering the change made below.
    QVERIFY(fd >= 0 && ::syncfs(fd) == 0);
    ::close(fd);
    // The eight bytes written at offset 1000 end at 1007, inside the first block even with
    // 1024-byte blocks, so one physical offset is enough.
    const std::optional<qint64> onDisk = physicalOffset(path, 1000);
    QVERIFY2(onDisk, "FIEMAP did not place the byte in the image");
    QCOMPARE(readFile(path), content); // in the cache
    // Writing to the image goes round the mounted file system, whose cached pages stay as they
    // were. The read just before must therefore come first, or the cache could be filled with the
    // changed bytes.
    QVERIFY(overwriteAt(ext4.image(), *onDisk, "CHANGED!"));

    DigestCheckRequest request;
    request.folder = pathFromNative(ext4.mountPoint());
    request.manifests = {pathFromNative(scratch.path("sums.md5"))};
    request.read = ReadMode(read);
    DigestObserver observer;
    const DigestCheckReport report = checkDigests(request, observer);
    QCOMPARE(report.outcome, DigestCheckReport::Outcome::Done);
    QStringList got;
    for (const RejectedRow& row : checkRows(report, request))
        got << QString::fromLatin1(rejectKindWord(row.kind)) + ' ' + row.relativePath;
    QCOMPARE(got, rows);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_DigestRun)
#include "tst_digestrun.moc"
