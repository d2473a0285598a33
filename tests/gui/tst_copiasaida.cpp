// Leaving the application in the middle of a copy of rejected files. Once the event loop has
// ended for good the file in hand is abandoned: its old destination stays byte for byte, no
// temporary file is left beside it, no further file is started, nothing more is asked, and the
// worker ends without waiting for the rest. The end of the event loop cannot be undone, so this
// has an executable of its own.

#include "app/JanelaConcordix.h"
#include "workers/ListaArquivos.h"
#include "core/FileCopy.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "core/VerifyRun.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Copia.h"

#include "GuiTestSupport.h"
#include "../core/FileTestSupport.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

using testsupport::readFile;
using testsupport::writeFile;

class tst_CopiaSaida : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void leavingAbandonsFileInHand();

};

void tst_CopiaSaida::initTestCase()
{
    QVERIFY(openMainWindow(ModalAnswerer::Scope::MessageBoxes));
}

void tst_CopiaSaida::cleanupTestCase()
{
    closeMainWindow();
}

void tst_CopiaSaida::leavingAbandonsFileInHand()
{
    QTemporaryDir dir;
    const QByteArray src = QFile::encodeName(dir.path()) + "/origem";
    const QByteArray dst = QFile::encodeName(dir.path()) + "/destino";
    QVERIFY(::mkdir(src.constData(), 0755) == 0 && ::mkdir(dst.constData(), 0755) == 0);
    {
        // 256 MiB, sparse, with a little data at both ends: many chunks, little disk.
        const int fd = ::open((src + "/a-grande.bin").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const qint64 size = qint64(256) << 20;
        const bool ok = ::ftruncate(fd, size) == 0 && ::pwrite(fd, "head", 4, 0) == 4
                     && ::pwrite(fd, "tail", 4, size - 4) == 4;
        ::close(fd);
        QVERIFY(ok);
    }
    QByteArray old(5000, Qt::Uninitialized);
    for (int i = 0; i < old.size(); ++i)
        old[i] = char(i * 7 + 3);
    QVERIFY(writeFile(dst + "/a-grande.bin", old));
    QVERIFY(writeFile(src + "/depois.txt", "new content"));
    QVERIFY(writeFile(dst + "/depois.txt", "old content"));

    // The copy writes the rows of the window's last run: a run of these folders, as a press of
    // Verify would keep it.
    {
        VerifyRequest request;
        request.source = pathFromNative(src);
        request.destination = pathFromNative(dst);
        auto prepared = VerifyRun::prepare(std::move(request));
        QVERIFY(std::holds_alternative<std::shared_ptr<VerifyRun>>(prepared));
        std::shared_ptr<VerifyRun> run = std::get<std::shared_ptr<VerifyRun>>(prepared);
        RunObserver quiet;
        QCOMPARE(run->verify(quiet).rows.size(), std::size_t(2));
        lista()->append(run->report().rows);
        m_janela->keepRun(run);
    }

    // The real copy, held half-way (after two chunks) until the worker's own interrupt says the
    // application is leaving; a bounded hold, so a worker that never says so fails the test.
    std::atomic<int> files{0};
    std::atomic<bool> inHand{false};
    ThreadMD5Copia::setCopier([&](const QString& source, const QString& destination,
                                  const Interrupt& interrupt) {
        ++files;
        int calls = 0;
        return copiar_arquivo(source, destination, [&] {
            if (++calls == 3) {
                inHand = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!interrupt() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
            return interrupt();
        });
    });

    QTest::mouseClick(control<QPushButton>("bt_copiar"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(inHand.load(), 60000);

    // What the application does once its event loop has returned.
    closeUiHandOver();
    QVERIFY(waitForWorkers(std::chrono::seconds(60)));

    QVERIFY(!ThreadMD5Copia::copyUnderWay());
    QCOMPARE(files.load(), 1);
    QCOMPARE(readFile(dst + "/a-grande.bin"), old);
    QCOMPARE(readFile(dst + "/depois.txt"), QByteArray("old content"));
    QCOMPARE(testsupport::folderEntries(dst), (QByteArrayList{"a-grande.bin", "depois.txt"}));
    QCOMPARE(m_answers->texts(), QStringList{lerid(Msg::CopyAgainQuestion)});
    QVERIFY(!m_janela->recheckNext());
    ThreadMD5Copia::setCopier({});
}

CONCORDIX_GUI_TEST_MAIN(tst_CopiaSaida)

#include "tst_copiasaida.moc"
