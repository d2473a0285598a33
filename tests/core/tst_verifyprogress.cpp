// The work figures a folder verification keeps for its progress display: the sizes listed, the
// bytes the digests read on both sides, and the sides settled without reading, which together
// must reach the total once every file is judged, whatever became of each file.

#include "core/FolderVerifier.h"
#include "core/PathCodec.h"

#include "FileTestSupport.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace concordix;
using namespace testsupport;

namespace {

std::shared_ptr<VerifyProgress> verify(const Tree& tree, int jobs, DigestHooks hooks = {},
                                       std::shared_ptr<VerifyProgress> progress = {})
{
    if (!progress)
        progress = std::make_shared<VerifyProgress>();
    VerifyOptions options;
    options.sourceFolder = pathFromNative(tree.source());
    options.destinationFolder = pathFromNative(tree.destination());
    options.recursive = true;
    options.jobs = jobs;
    options.hooks = std::move(hooks);
    options.progress = progress;
    FolderVerifier verifier(std::move(options));
    VerifyObserver observer;
    const VerifyResult result = verifier.run(observer);
    if (result != VerifyResult::Completed)
        qWarning("run ended with %d", int(result));
    return progress;
}

} // namespace

class tst_VerifyProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settlesEveryFile_data();
    void settlesEveryFile();
    void countsWhileFilesAreRead();
};

void tst_VerifyProgress::settlesEveryFile_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<quint64>("listedBytes");
    QTest::addColumn<quint64>("bytesRead"); // both sides, as the digests read them
    QTest::addColumn<int>("jobs");

    const QByteArrayList equal{"b:a=#100000", "b:sub/b=#5000", "b:sub/deeper/c=#70000", "b:empty="};
    QTest::newRow("equal") << equal << qint64(4) << quint64(175000) << quint64(350000) << 0;
    QTest::newRow("equal, one digest thread") << equal << qint64(4) << quint64(175000)
                                              << quint64(350000) << 1;
    // Only the source of a missing file is read; a differing one is read on both sides.
    QTest::newRow("missing and differing")
        << QByteArrayList{"s:gone=#3000", "s:x=#2000", "d:x=#2000+", "b:same=#10"} << qint64(3)
        << quint64(5010) << quint64(3000 + 4000 + 20) << 0;
    // A link to a file counts the file's size; a link that leads nowhere, none.
    QTest::newRow("links") << QByteArrayList{"b:t=#700", "s:l->t", "d:l=#700", "s:dead->nowhere",
                                             "d:dead->nowhere"}
                           << qint64(3) << quint64(1400) << quint64(2800) << 0;
}

// Once the run has judged every file, the work done is the work listed: read bytes plus the sides
// settled without reading, with the per-file share of each file.
void tst_VerifyProgress::settlesEveryFile()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(qint64, files);
    QFETCH(quint64, listedBytes);
    QFETCH(quint64, bytesRead);
    QFETCH(int, jobs);

    Tree tree;
    QVERIFY(tree.build(lines));
    const auto p = verify(tree, jobs);
    QVERIFY(p->listingDone.load());
    QCOMPARE(p->listedFiles.load(), files);
    QCOMPARE(p->filesDone.load(), files);
    QCOMPARE(quint64(p->listedBytes.load()), listedBytes);
    QCOMPARE(quint64(p->bytesRead.load()), bytesRead);
    QCOMPARE(p->workDone(), p->workTotal());
}

// A large file in hand: the bytes read move while it is read, before any file is judged, and
// stop exactly at both sides' sizes. Sparse files keep the test quick.
void tst_VerifyProgress::countsWhileFilesAreRead()
{
    constexpr off_t kBig = off_t(512) << 20;
    Tree tree;
    QVERIFY(tree.build({"b:z-small=#4096"}));
    QVERIFY(makeSparseFile(tree.source() + "/a-big", kBig));
    QVERIFY(makeSparseFile(tree.destination() + "/a-big", kBig));

    auto progress = std::make_shared<VerifyProgress>();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    DigestHooks hooks;
    // Holds every digest once a quarter of the work is read, until the test has looked.
    hooks.interrupt = [&](const Interrupt& run) {
        if (progress->bytesRead.load() >= std::uint64_t(kBig) / 2) {
            held = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return run();
    };
    std::thread runner([&] { verify(tree, 0, hooks, progress); });

    QTRY_VERIFY_WITH_TIMEOUT(held.load(), 60000);
    const std::uint64_t total = 2 * (std::uint64_t(kBig) + 4096);
    QVERIFY(progress->listingDone.load());
    QCOMPARE(quint64(progress->listedBytes.load()), quint64(kBig) + 4096);
    QCOMPARE(progress->filesDone.load(), qint64(0)); // the big file is the first, still in hand
    const std::uint64_t read = progress->bytesRead.load();
    QVERIFY2(read >= std::uint64_t(kBig) / 2 && read < total, QByteArray::number(quint64(read)));
    QVERIFY(progress->workDone() < progress->workTotal());
    release = true;
    runner.join();

    QCOMPARE(quint64(progress->bytesRead.load()), quint64(total));
    QCOMPARE(progress->filesDone.load(), qint64(2));
    QCOMPARE(progress->workDone(), progress->workTotal());
}

QTEST_GUILESS_MAIN(tst_VerifyProgress)
#include "tst_verifyprogress.moc"
