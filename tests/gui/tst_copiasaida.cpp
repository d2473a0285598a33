// Leaving the application in the middle of a copy of rejected files. Once the event loop has
// ended for good the file in hand is abandoned: its old destination stays byte for byte, no
// temporary file is left beside it, no further file is started, nothing more is asked, and the
// worker ends without waiting for the rest. The end of the event loop cannot be undone, so this
// has an executable of its own.

#include "app/JanelaConcordix.h"
#include "app/ListaArquivos.h"
#include "core/FileCopy.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Copia.h"

#include "GuiTestSupport.h"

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

namespace {

bool writeFile(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

QByteArray readFile(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

QByteArrayList entries(const QByteArray& folder)
{
    QByteArrayList out;
    if (DIR* d = ::opendir(folder.constData())) {
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                out.append(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class tst_CopiaSaida : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void leavingAbandonsFileInHand();

private:
    QTemporaryDir m_config;
    std::unique_ptr<JanelaConcordix> m_janela;
    ModalAnswerer* m_answers = nullptr;
};

void tst_CopiaSaida::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_janela.get()));
    m_answers = new ModalAnswerer(ModalAnswerer::Scope::MessageBoxes);
}

void tst_CopiaSaida::cleanupTestCase()
{
    delete m_answers;
    m_janela.reset();
}

void tst_CopiaSaida::leavingAbandonsFileInHand()
{
    QTemporaryDir dir;
    const QByteArray src = QFile::encodeName(dir.path()) + "/origem";
    const QByteArray dst = QFile::encodeName(dir.path()) + "/destino";
    QVERIFY(::mkdir(src.constData(), 0755) == 0 && ::mkdir(dst.constData(), 0755) == 0);
    {
        // 256 MiB, sparse, with a little data at both ends: many chunks, little disk.
        const int fd = ::open((src + "/grande.bin").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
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
    QVERIFY(writeFile(dst + "/grande.bin", old));
    QVERIFY(writeFile(src + "/depois.txt", "new content"));
    QVERIFY(writeFile(dst + "/depois.txt", "old content"));

    auto row = [&](const QByteArray& name) {
        RejectedRow r;
        r.name = QString::fromLatin1(name);
        r.kind = RejectKind::Differs;
        r.sourcePath = pathFromNative(src + '/' + name);
        r.destinationPath = pathFromNative(dst + '/' + name);
        r.relativePath = r.name;
        return r;
    };
    ListaArquivos* lista =
        ListaArquivos::of(guitest::control<QTreeView>(m_janela.get(), "lista_arquivos"));
    QVERIFY(lista);
    lista->append({row("grande.bin"), row("depois.txt")});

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

    QTest::mouseClick(guitest::control<QPushButton>(m_janela.get(), "bt_copiar"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(inHand.load(), 60000);

    // What the application does once its event loop has returned.
    closeUiHandOver();
    QVERIFY(waitForWorkers(std::chrono::seconds(60)));

    QVERIFY(!ThreadMD5Copia::copyUnderWay());
    QCOMPARE(files.load(), 1);
    QCOMPARE(readFile(dst + "/grande.bin"), old);
    QCOMPARE(readFile(dst + "/depois.txt"), QByteArray("old content"));
    QCOMPARE(entries(dst), (QByteArrayList{"depois.txt", "grande.bin"}));
    QCOMPARE(m_answers->texts(), QStringList{lerid(17)});
    QVERIFY(!m_janela->teste_md5);
    ThreadMD5Copia::setCopier({});
}

CONCORDIX_GUI_TEST_MAIN(tst_CopiaSaida)

#include "tst_copiasaida.moc"
