// The files only at the destination: listed after a comparison, against the source files that
// comparison listed.

#include "FileTestSupport.h"

#include "core/DestinationOnly.h"
#include "core/FolderVerifier.h"
#include "core/PathCodec.h"

#include <QTest>

#include <sys/xattr.h>

using namespace concordix;
using namespace testsupport;

// Builds small source and destination trees, runs a FolderVerifier over them to completion, and
// then asks destinationOnlyFiles which destination files have no counterpart in the listing that
// verifier holds. The order matters, since the finished verifier is an input to the question. The
// table-driven test covers what counts as extra, and the other two cover a destination folder that
// cannot be read and a caller that asks to stop.
class TestDestinationOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void found_data()
    {
        // Each line describes one entry for Tree: the prefix b puts it on both sides, s only in
        // the source, d only in the destination. After the path, = gives content, -> a link target
        // and |fifo a FIFO.
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<bool>("recursive");
        // Folders are given relative to the source root with a trailing slash.
        QTest::addColumn<QByteArrayList>("sourceUnlisted");
        QTest::addColumn<QByteArrayList>("expected");

        QTest::newRow("same trees") << QByteArrayList{"b:a=1", "b:sub/b=2"} << true
                                    << QByteArrayList{} << QByteArrayList{};
        // Sorting by bytes puts B (0x42) before the lower-case names, whatever the locale. The
        // name with the lone byte 0xE9 is not valid UTF-8 and must still come out unchanged.
        QTest::newRow("only at the destination, sorted by bytes")
            << QByteArrayList{"b:a=1", "d:z=2", "d:sub/y=3", "d:B=4", "d:caf\xe9=5"} << true
            << QByteArrayList{} << QByteArrayList{"B", "caf\xe9", "sub/y", "z"};
        QTest::newRow("a source-only file is no extra")
            << QByteArrayList{"s:gone=1", "b:a=1"} << true << QByteArrayList{} << QByteArrayList{};
        QTest::newRow("sub-folders only when recursive")
            << QByteArrayList{"b:a=1", "d:top=1", "d:sub/deep=2"} << false
            << QByteArrayList{} << QByteArrayList{"top"};
        QTest::newRow("hidden files and folders count")
            << QByteArrayList{"d:.h=1", "d:.cache/x=2"} << true << QByteArrayList{}
            << QByteArrayList{".cache/x", ".h"};
        // Both temporaries have names of the same shape, but found() marks only the first, so the
        // name alone must not be enough to leave a file out.
        QTest::newRow("the copy's marked temporaries are left out; an unmarked one is the user's")
            << QByteArrayList{"b:a=1", "d:.a.concordix-1x.tmp=1", "d:.b.concordix-2y.tmp=1"} << true
            << QByteArrayList{} << QByteArrayList{".b.concordix-2y.tmp"};
        QTest::newRow("a link and a FIFO are entries like files")
            << QByteArrayList{"b:a=1", "d:l->a", "d:f|fifo"} << true << QByteArrayList{}
            << QByteArrayList{"f", "l"};
        // The file behind the link is reported once, under real/, and neither ln nor ln/x appears.
        QTest::newRow("a link to a folder is neither entered nor listed, as in the source")
            << QByteArrayList{"b:a=1", "d:real/x=1", "d:ln->real"} << true << QByteArrayList{}
            << QByteArrayList{"real/x"};
        // The trailing slash keeps the exclusion to the folder itself: locked/x begins with
        // locked/, while lockedness does not and is still reported.
        QTest::newRow("beneath a source folder that could not be listed: left out")
            << QByteArrayList{"b:a=1", "d:locked/x=1", "d:lockedness=2"} << true
            << QByteArrayList{"locked/"} << QByteArrayList{"lockedness"};
        QTest::newRow("source root could not be listed: nothing is extra")
            << QByteArrayList{"d:x=1"} << true << QByteArrayList{""} << QByteArrayList{};
    }
    void found()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(bool, recursive);
        QFETCH(QByteArrayList, sourceUnlisted);
        QFETCH(QByteArrayList, expected);
        Tree tree;
        QVERIFY(tree.build(lines));
        // The copy proves a temporary its own by its mark, bound to that file.
        const QByteArray ours = tree.destination() + "/.a.concordix-1x.tmp";
        // Rows that do not build this file skip the marking.
        if (::access(ours.constData(), F_OK) == 0)
            QVERIFY(markAsCopyTemporary(ours));
        VerifyOptions options;
        options.sourceFolder = pathFromNative(tree.source());
        options.destinationFolder = pathFromNative(tree.destination());
        options.recursive = recursive;
        FolderVerifier verifier(options);
        VerifyObserver quiet;
        QVERIFY(verifier.run(quiet) == VerifyResult::Completed);

        const std::vector<QByteArray> unlisted(sourceUnlisted.begin(), sourceUnlisted.end());
        const DestinationOnly found = destinationOnlyFiles(verifier, options.sourceFolder,
                                                           options.destinationFolder, recursive, unlisted);
        QCOMPARE(QByteArrayList(found.files.begin(), found.files.end()), expected);
        QVERIFY(found.unlisted.empty());
        QVERIFY(!found.stopped);
    }

    // A destination folder that cannot be listed is named, never passed over. Run as "nobody" in
    // a child, since root lists every folder.
    void unlistedDestinationFolder()
    {
        Tree tree;
        QVERIFY(tree.build({"b:a=1", "d:shut/x=1", "d:shut/ 000"}));
        // The child gives up root, so it needs search permission on the tree's root to reach
        // either side; otherwise the failure would not be about the shut folder alone.
        QVERIFY(::chmod(tree.root().constData(), 0755) == 0);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        // The child reports through its exit status: 3 when it could not change user, 4 when the
        // comparison did not complete, 1 for a wrong result and 0 for the right one. It leaves
        // with _exit, because returning from the slot would let a second copy of the test runner
        // carry on.
        if (pid == 0) {
            if (!becomeNobody())
                ::_exit(3);
            VerifyOptions options;
            options.sourceFolder = pathFromNative(tree.source());
            options.destinationFolder = pathFromNative(tree.destination());
            options.recursive = true;
            options.jobs = 1;
            FolderVerifier verifier(options);
            VerifyObserver quiet;
            if (verifier.run(quiet) != VerifyResult::Completed)
                ::_exit(4);
            const DestinationOnly found = destinationOnlyFiles(verifier, options.sourceFolder,
                                                               options.destinationFolder, true);
            // The file inside shut/ must not be listed either, since its name could not be read;
            // the folder's own entry stands in for it.
            const bool named = found.unlisted.size() == 1 && found.unlisted.front().first == "shut/"
                && found.files.empty();
            ::_exit(named ? 0 : 1);
        }
        int status = 0;
        // A signal can interrupt the wait before the child ends, so only that error is retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The exit status has a meaning only if the child ended by itself and was not killed by a
        // signal.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void stopAsked()
    {
        Tree tree;
        QVERIFY(tree.build({"d:a=1", "d:b=2", "d:c=3"}));
        VerifyOptions options;
        options.sourceFolder = pathFromNative(tree.source());
        options.destinationFolder = pathFromNative(tree.destination());
        FolderVerifier verifier(options);
        VerifyObserver quiet;
        QVERIFY(verifier.run(quiet) == VerifyResult::Completed);
        int asked = 0;
        const DestinationOnly found = destinationOnlyFiles(
            verifier, options.sourceFolder, options.destinationFolder, false, {},
            [&] { return ++asked > 1; });
        QVERIFY(found.stopped);
        QCOMPARE(found.files.size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestDestinationOnly)
#include "tst_destinationonly.moc"
