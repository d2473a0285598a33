// The copy of rejected files driven through the real main window: a folder verification fills
// the list, the copy button copies the files whose digests differed behind the wait dialog, a
// failed copy is reported with the file and the reason, and the re-check (or its refusal) follows.
// Message boxes are answered by finding them while they are open.

#include "app/JanelaConcordix.h"
#include "workers/ListaArquivos.h"
#include "core/FileCopy.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormEspera.h"
#include "workers/ThreadMD5Copia.h"
#include "workers/ThreadMD5Multiplo.h"

#include "GuiTestSupport.h"
#include "../core/FileTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

constexpr uid_t kNobody = 65534;

// ---- Fixtures on native bytes ----

using testsupport::readFile;
using testsupport::writeFile;

// Content that differs in length and in bytes from its counterpart, past a few read sizes.
QByteArray pattern(int size, int seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

struct Trees
{
    QTemporaryDir dir;
    QByteArray root;
    QByteArray src;
    QByteArray dst;

    Trees()
    {
        root = QFile::encodeName(dir.path());
        src = root + "/origem";
        dst = root + "/destino";
        ::mkdir(src.constData(), 0755);
        ::mkdir(dst.constData(), 0755);
    }
    ~Trees()
    {
        // Removed on bytes: QDir passes over names that are not UTF-8. Folders made read-only
        // become writable first.
        ::nftw(root.constData(), [](const char* p, const struct stat* st, int type, FTW*) {
            if (type == FTW_D)
                ::chmod(p, st->st_mode | S_IRWXU);
            return 0;
        }, 16, FTW_PHYS);
        for (const QByteArray& top : {src, dst}) {
            ::nftw(top.constData(), [](const char* p, const struct stat*, int, FTW*) {
                ::remove(p);
                return 0;
            }, 16, FTW_PHYS | FTW_DEPTH);
        }
    }
    bool folder(const QByteArray& rel)
    {
        return ::mkdir((src + '/' + rel).constData(), 0755) == 0
            && ::mkdir((dst + '/' + rel).constData(), 0755) == 0;
    }
    bool same(const QByteArray& rel, const QByteArray& content)
    {
        return writeFile(src + '/' + rel, content) && writeFile(dst + '/' + rel, content);
    }
    bool differ(const QByteArray& rel, int size = 3000)
    {
        return writeFile(src + '/' + rel, pattern(size, 1) + rel)
            && writeFile(dst + '/' + rel, pattern(size / 2, 2) + rel);
    }
    bool onlySource(const QByteArray& rel) { return writeFile(src + '/' + rel, "only here " + rel); }
    // A FIFO at the source is never opened for reading: the file is unreadable, also for root.
    bool fifoSource(const QByteArray& rel)
    {
        return ::mkfifo((src + '/' + rel).constData(), 0644) == 0
            && writeFile(dst + '/' + rel, "destination " + rel);
    }
    QString source() const { return pathFromNative(src); }
    QString destination() const { return pathFromNative(dst); }
    QString sourceOf(const QByteArray& rel) const { return pathFromNative(src + '/' + rel); }
    QString destinationOf(const QByteArray& rel) const { return pathFromNative(dst + '/' + rel); }

    // Everything (and the way in) for the unprivileged user the copy runs as under root.
    bool giveToNobody()
    {
        if (::chmod(root.constData(), 0755) != 0)
            return false;
        static bool ok;
        ok = true;
        ::nftw(root.constData(), [](const char* p, const struct stat*, int, FTW*) {
            if (::lchown(p, kNobody, kNobody) != 0)
                ok = false;
            return 0;
        }, 16, FTW_PHYS);
        return ok;
    }
};

// Under root, the copy runs as the unprivileged user "nobody": credentials belong to each thread
// and a new thread inherits those of the thread that starts it, so the user-interface thread takes
// nobody's effective user id (raw system call: this thread alone) around the press that starts
// the worker and takes root's back afterwards. The rest of the test stays root.
class CopyAsNobody
{
public:
    CopyAsNobody()
    {
        if (::geteuid() != 0)
            return;
        m_active = ::syscall(SYS_setresuid, uid_t(-1), kNobody, uid_t(-1)) == 0
                && ::geteuid() == kNobody;
    }
    ~CopyAsNobody()
    {
        if (m_active)
            ::syscall(SYS_setresuid, uid_t(-1), uid_t(0), uid_t(-1));
    }
    bool failed() const { return !m_active && ::geteuid() == 0; }

private:
    bool m_active = false;
};

// A copier that records the order of the files and holds each one until the test lets it go,
// honouring the worker's interrupt the way a long copy does between chunks.
struct CopyGate
{
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0; // files that may go through
    int entered = 0;
    QStringList sources;

    explicit CopyGate(int initiallyAllowed = 0) : allowed(initiallyAllowed) {}

    void allow(int files)
    {
        {
            std::lock_guard lock(mutex);
            allowed = files;
        }
        changed.notify_all();
    }
    int enteredSoFar()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    QStringList order()
    {
        std::lock_guard lock(mutex);
        return sources;
    }

    // The copier keeps its gate alive: a worker may still be inside when a failed test returns.
    static FileCopier copier(const std::shared_ptr<CopyGate>& gate)
    {
        return [gate](const QString& source, const QString& destination,
                      const Interrupt& interrupt) -> Expected<void> {
            std::unique_lock lock(gate->mutex);
            gate->sources.append(source);
            const int me = ++gate->entered;
            while (gate->allowed < me) {
                if (interrupt && interrupt())
                    return Failure::cancelled(destination);
                gate->changed.wait_for(lock, std::chrono::milliseconds(20));
            }
            lock.unlock();
            return copiar_arquivo(source, destination, interrupt);
        };
    }
};

RejectedRow differingRow(const Trees& t, const QByteArray& rel)
{
    RejectedRow row;
    row.name = pathFromNative(rel.mid(rel.lastIndexOf('/') + 1));
    row.kind = RejectKind::Differs;
    row.sourcePath = t.sourceOf(rel);
    row.destinationPath = t.destinationOf(rel);
    row.relativePath = pathFromNative(rel);
    return row;
}

} // namespace

class tst_Copia : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refusedWithoutDifferingRows_data();
    void refusedWithoutDifferingRows();
    void copyDeclined_data();
    void copyDeclined();
    void copyThenRecheck_data();
    void copyThenRecheck();
    void waitDialogWhileCopying_data();
    void waitDialogWhileCopying();
    void secondPressWhileStarting();
    void rootOfTheRunNotOfTheEdit();
    void failureReportedAndRowKept_data();
    void failureReportedAndRowKept();

private:
    QList<QStringList> allCells() const;
    void verifyFolders(const Trees& t);
    void pressCopy() { QTest::mouseClick(control<QPushButton>("bt_copiar"), Qt::LeftButton); }
    // A gate for the copies of this test, open for the first `allowed` files.
    CopyGate& useGate(int allowed);

    std::shared_ptr<CopyGate> m_gate;
};

void tst_Copia::initTestCase()
{
    QVERIFY(openMainWindow());
}

void tst_Copia::cleanupTestCase()
{
    closeMainWindow();
}

void tst_Copia::init()
{
    m_answers->reset();
    control<QCheckBox>("rz_subdiretorios")->setChecked(true);
    control<QCheckBox>("rz_sempre_acima")->setChecked(false);
    lista()->clear();
    showFolderPage();
}

void tst_Copia::cleanup()
{
    // A failed test must not leave a run behind for the next one.
    if (m_gate)
        m_gate->allow(1 << 30);
    WAIT_FOR_RUN_END();
    m_gate.reset();
    ThreadMD5Copia::setCopier({});
    QVERIFY(!form_espera());
    QTRY_VERIFY(m_janela->isEnabled());
}

CopyGate& tst_Copia::useGate(int allowed)
{
    m_gate = std::make_shared<CopyGate>(allowed);
    ThreadMD5Copia::setCopier(CopyGate::copier(m_gate));
    return *m_gate;
}

QList<QStringList> tst_Copia::allCells() const
{
    QList<QStringList> out;
    const ListaArquivos* model = lista();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row.append(model->data(model->index(r, c)).toString());
        out.append(row);
    }
    return out;
}

void tst_Copia::verifyFolders(const Trees& t)
{
    QLineEdit* origem = control<QLineEdit>("pasta_origem");
    QLineEdit* destino = control<QLineEdit>("pasta_destino");
    origem->clear();
    destino->clear();
    QTest::keyClicks(origem, t.source());
    QTest::keyClicks(destino, t.destination());
    QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
    WAIT_FOR_RUN_END();
    QCOMPARE(m_answers->texts(), QStringList{QStringLiteral("form_final")});
    m_answers->reset();
}

// Without a row whose digests differed the button only warns, above every window, and no copy
// starts.
void tst_Copia::refusedWithoutDifferingRows_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<Msg>("message");
    QTest::newRow("empty list") << QList<int>{} << Msg::RejectedListEmpty;
    QTest::newRow("missing and unreadable only")
        << QList<int>{int(RejectKind::Missing), int(RejectKind::Unreadable)} << Msg::NothingToCopy;
    QTest::newRow("unreadable only") << QList<int>{int(RejectKind::Unreadable)} << Msg::NothingToCopy;
}

void tst_Copia::refusedWithoutDifferingRows()
{
    QFETCH(QList<int>, kinds);
    QFETCH(Msg, message);
    Trees t;
    std::vector<RejectedRow> rows;
    for (int i = 0; i < kinds.size(); ++i) {
        const QByteArray rel = "f" + QByteArray::number(i);
        QVERIFY(t.differ(rel));
        RejectedRow row = differingRow(t, rel);
        row.kind = RejectKind(kinds[i]);
        rows.push_back(row);
    }
    lista()->append(rows);
    CopyGate& gate = useGate(1000);

    pressCopy();

    QCOMPARE(m_answers->seen.size(), 1);
    const Seen& box = m_answers->seen.first();
    QCOMPARE(box.text, lerid(message));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.onTop);
    QVERIFY(!ThreadMD5Copia::copyUnderWay());
    QVERIFY(!form_espera());
    QCOMPARE(gate.enteredSoFar(), 0);
    QVERIFY(!m_janela->recheckNext());
}

// Two differing files (one in a sub-folder, with permission bits of its own), one missing, one
// unreadable and one equal: Msg::CopyAgainQuestion, the copy of exactly the two in list order,
// Msg::RecheckQuestion. Msg::CopyAgainQuestion asks before anything is written: Cancel, Escape and
// the box's close button each decline, and then no file is copied, no wait dialog opens and no
// re-check is offered.
void tst_Copia::copyDeclined_data()
{
    QTest::addColumn<int>("how"); // 0 Cancel, 1 Escape, 2 the close button
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
}

void tst_Copia::copyDeclined()
{
    QFETCH(int, how);
    Trees t;
    QVERIFY(t.differ("um.txt"));
    const QByteArray old = readFile(t.dst + "/um.txt");
    verifyFolders(t);
    QCOMPARE(lista()->rowCount(), 1);

    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text != lerid(Msg::CopyAgainQuestion))
            return true;
        if (how == 0)
            ModalAnswerer::press(w, QMessageBox::Cancel);
        else if (how == 1)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            w->close();
        return false; // the box is gone; nothing else is pressed
    };
    pressCopy();
    QTRY_VERIFY(!ThreadMD5Copia::copyUnderWay());
    WAIT_FOR_RUN_END();

    QCOMPARE(m_answers->texts(), QStringList{lerid(Msg::CopyAgainQuestion)});
    QCOMPARE(m_answers->seen.first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(readFile(t.dst + "/um.txt"), old);
    QVERIFY(!form_espera());
    QVERIFY(!m_janela->recheckNext());
    QCOMPARE(lista()->rowCount(), 1);
}

// Yes: the re-check compares the two again and finds them equal; the missing and the unreadable
// file stay in the list, marked as from the first pass, and keep the status red. No: the list
// stays as the verification left it. The files are copied either way.
void tst_Copia::copyThenRecheck_data()
{
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("onTop");
    QTest::newRow("yes, re-check") << true << false;
    QTest::newRow("yes, re-check, on top") << true << true;
    QTest::newRow("no, list stays") << false << false;
    QTest::newRow("no, list stays, on top again") << false << true;
}

void tst_Copia::copyThenRecheck()
{
    QFETCH(bool, answerYes);
    QFETCH(bool, onTop);
    Trees t;
    QVERIFY(t.folder("sub"));
    QVERIFY(t.differ("um.txt"));
    QVERIFY(t.differ("sub/dois.bin", 3 << 20));
    QVERIFY(::chmod((t.dst + "/sub/dois.bin").constData(), 0640) == 0);
    QVERIFY(t.onlySource("sumido.txt"));
    QVERIFY(t.fifoSource("fila"));
    QVERIFY(t.same("igual.txt", "same bytes"));
    const QByteArray oldFila = readFile(t.dst + "/fila");
    control<QCheckBox>("rz_sempre_acima")->setChecked(onTop);

    verifyFolders(t);
    const QList<QStringList> before = allCells();
    QCOMPARE(before.size(), 4);
    QStringList differing;
    for (int r = 0; r < lista()->rowCount(); ++r) {
        if (lista()->row(r).kind == RejectKind::Differs)
            differing.append(lista()->row(r).sourcePath);
    }
    QCOMPARE(differing.size(), 2);

    CopyGate& gate = useGate(1000);
    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text == lerid(Msg::RecheckQuestion))
            ModalAnswerer::press(w, answerYes ? QMessageBox::Yes : QMessageBox::No);
        return true;
    };
    pressCopy();
    WAIT_FOR_RUN_END();

    QCOMPARE(gate.order(), differing);
    QVERIFY(m_janela->recheckNext());
    QVERIFY(m_janela->isEnabled());

    QVERIFY(m_answers->seen.size() >= 2);
    const Seen& question17 = m_answers->seen.at(0);
    QCOMPARE(question17.text, lerid(Msg::CopyAgainQuestion));
    QCOMPARE(question17.icon, QMessageBox::Question);
    QCOMPARE(question17.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    const Seen& question36 = m_answers->seen.at(1);
    QCOMPARE(question36.text, lerid(Msg::RecheckQuestion));
    QCOMPARE(question36.icon, QMessageBox::Question);
    QCOMPARE(question36.buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(question36.onTop);

    // The two files are the sources' bytes now; the others are as they were, nothing was added.
    QCOMPARE(readFile(t.dst + "/um.txt"), readFile(t.src + "/um.txt"));
    QCOMPARE(readFile(t.dst + "/sub/dois.bin"), readFile(t.src + "/sub/dois.bin"));
    struct stat st {};
    QVERIFY(::stat((t.dst + "/sub/dois.bin").constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(readFile(t.dst + "/fila"), oldFila);
    QCOMPARE(testsupport::folderEntries(t.dst), (QByteArrayList{"fila", "igual.txt", "sub", "um.txt"}));
    QCOMPARE(testsupport::folderEntries(t.dst + "/sub"), QByteArrayList{"dois.bin"});

    if (answerYes) {
        QCOMPARE(m_answers->seen.size(), 3);
        const Seen& summary = m_answers->seen.at(2);
        QCOMPARE(summary.objectName, QStringLiteral("form_final"));
        QCOMPARE(summary.labels.value("r04"), QStringLiteral("5"));
        QCOMPARE(summary.labels.value("r06"), QStringLiteral("3"));
        QCOMPARE(summary.labels.value("r01"), QStringLiteral("0"));
        QCOMPARE(summary.labels.value("r02"), QStringLiteral("1"));
        QCOMPARE(summary.labels.value("r03"), QStringLiteral("1"));
        QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
        QCOMPARE(summary.statusColour, QColor(255, 0, 0));
        QCOMPARE(lista()->rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            QVERIFY(lista()->row(r).firstPass);
            QVERIFY(lista()->row(r).kindText().endsWith(QLatin1Char(' ') + lerid(Msg::KeptFromBefore)));
        }
    } else {
        QCOMPARE(m_answers->seen.size(), 2);
        QCOMPARE(allCells(), before);
    }
    QCOMPARE(m_janela->isStayingOnTop(), onTop);
}

// While a file is in hand: the wait dialog names it, cut to 15 characters, the main window is
// disabled and not on top, and a further press of the copy button does nothing.
void tst_Copia::waitDialogWhileCopying_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("20 characters") << QByteArray("relatorio_anual.docx")
                                   << QStringLiteral("relatorio_anual...");
    QTest::newRow("14 characters") << QByteArray("notas-2024.txt") << QStringLiteral("notas-2024.txt");
    QTest::newRow("invalid byte shown readably")
        << QByteArray("caf\xe9-e-bolo-de-milho.txt") << (QStringLiteral("caf") + QChar(0xFFFD)
                                                         + QStringLiteral("-e-bolo-de-..."));
}

void tst_Copia::waitDialogWhileCopying()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    Trees t;
    QVERIFY(t.differ(name));
    QVERIFY(t.differ("segundo.txt"));
    verifyFolders(t); // the copy writes the rows of the window's last run
    control<QCheckBox>("rz_sempre_acima")->setChecked(true);
    CopyGate& gate = useGate(0);
    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text == lerid(Msg::RecheckQuestion))
            ModalAnswerer::press(w, QMessageBox::No);
        return true;
    };

    pressCopy();
    QTRY_COMPARE_WITH_TIMEOUT(gate.enteredSoFar(), 1, kRunTimeoutMs);
    QVERIFY(form_espera());
    QCOMPARE(form_espera()->title(), lerid(Msg::CopyingFile) + shown);
    QVERIFY(!m_janela->isEnabled());
    QVERIFY(!m_janela->isStayingOnTop());

    const int boxesSoFar = int(m_answers->seen.size());
    ThreadMD5Copia::bt_copiarClick(*m_janela, *m_janela, WindowPauses::none());
    QCOMPARE(int(m_answers->seen.size()), boxesSoFar);
    QVERIFY(ThreadMD5Copia::copyUnderWay());

    gate.allow(1);
    QTRY_COMPARE_WITH_TIMEOUT(gate.enteredSoFar(), 2, kRunTimeoutMs);
    QCOMPARE(form_espera()->title(), lerid(Msg::CopyingFile) + QStringLiteral("segundo.txt"));
    gate.allow(2);
    WAIT_FOR_RUN_END();

    QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::CopyAgainQuestion), lerid(Msg::RecheckQuestion)}));
    QCOMPARE(gate.enteredSoFar(), 2);
    QVERIFY(m_janela->isStayingOnTop());
    QCOMPARE(readFile(t.dst + '/' + name), readFile(t.src + '/' + name));
}

// A press that arrives while Msg::CopyAgainQuestion is still open (its event loop delivers it)
// starts nothing of its own: one question, one worker, each file copied once.
void tst_Copia::secondPressWhileStarting()
{
    Trees t;
    QVERIFY(t.differ("unico.txt"));
    verifyFolders(t);
    CopyGate& gate = useGate(1000);
    bool secondPressed = false;
    bool pressScheduled = false;
    bool claimedDuringQuestion = false;
    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text == lerid(Msg::CopyAgainQuestion) && !pressScheduled) {
            pressScheduled = true;
            claimedDuringQuestion = ThreadMD5Copia::copyUnderWay();
            QTimer::singleShot(0, m_janela.get(), [&] {
                ThreadMD5Copia::bt_copiarClick(*m_janela, *m_janela, WindowPauses::none());
                secondPressed = true;
            });
            return false;
        }
        if (s.text == lerid(Msg::CopyAgainQuestion))
            return secondPressed;
        if (s.text == lerid(Msg::RecheckQuestion))
            ModalAnswerer::press(w, QMessageBox::No);
        return true;
    };

    pressCopy();
    WAIT_FOR_RUN_END();

    QVERIFY(secondPressed);
    QVERIFY(claimedDuringQuestion);
    QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::CopyAgainQuestion), lerid(Msg::RecheckQuestion)}));
    QCOMPARE(gate.order(), QStringList{t.sourceOf("unico.txt")});
}

// A copy that fails leaves the old destination byte for byte, is reported with its count and, in
// the details, with the file and the reason, before Msg::RecheckQuestion; the other file is
// copied, and the re-check lists the failed one again.
// The copy is guarded beneath the destination folder of the run that found the rows, even when
// the edit names another folder by then: a sub-folder swapped for a link to a folder outside
// is never written through.
void tst_Copia::rootOfTheRunNotOfTheEdit()
{
    Trees t;
    QVERIFY(t.folder("sub"));
    QVERIFY(t.differ("sub/alvo.txt"));
    verifyFolders(t);
    QCOMPARE(lista()->rowCount(), 1);

    const QByteArray outside = t.root + "/fora";
    QVERIFY(::mkdir(outside.constData(), 0755) == 0);
    QVERIFY(testsupport::writeFile(outside + "/alvo.txt", "precious"));
    QVERIFY(::rename((t.dst + "/sub").constData(), (t.root + "/sub-antigo").constData()) == 0);
    QVERIFY(::symlink("../fora", (t.dst + "/sub").constData()) == 0);
    control<QLineEdit>("pasta_destino")->setText(QString::fromUtf8(t.root + "/outra"));

    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text == lerid(Msg::RecheckQuestion))
            ModalAnswerer::press(w, QMessageBox::No);
        return true;
    };
    pressCopy();
    WAIT_FOR_RUN_END();

    QCOMPARE(readFile(outside + "/alvo.txt"), QByteArray("precious"));
    QVERIFY(m_answers->texts().contains(lerid(Msg::CopyFailedCount).arg(1)));
    QCOMPARE(lista()->rowCount(), 1);
}

void tst_Copia::failureReportedAndRowKept_data()
{
    QTest::addColumn<bool>("unwritableFolder");
    QTest::newRow("destination folder not writable") << true;
    QTest::newRow("source locked by another program") << false;
}

void tst_Copia::failureReportedAndRowKept()
{
    QFETCH(bool, unwritableFolder);
    Trees t;
    QVERIFY(t.folder("fechado"));
    QVERIFY(t.differ("fechado/alvo.txt"));
    QVERIFY(t.differ("ok.txt"));
    const QByteArray oldTarget = readFile(t.dst + "/fechado/alvo.txt");
    if (unwritableFolder && ::geteuid() == 0)
        QVERIFY(t.giveToNobody());
    verifyFolders(t);
    QCOMPARE(lista()->rowCount(), 2);

    int lockFd = -1;
    QString failingPath;
    QString reason;
    if (unwritableFolder) {
        QVERIFY(::chmod((t.dst + "/fechado").constData(), 0555) == 0);
        failingPath = displayPath(t.destinationOf("fechado/alvo.txt"));
        reason = lerid(Msg::CopyNoWritePermission); // in the language in force, not the system's words
    } else {
        lockFd = ::open((t.src + "/fechado/alvo.txt").constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(lockFd >= 0);
        QVERIFY(::flock(lockFd, LOCK_EX) == 0);
        failingPath = displayPath(t.sourceOf("fechado/alvo.txt"));
        reason = lerid(Msg::CopyLocked);
    }

    const QString report = lerid(Msg::CopyFailedCount).arg(1);
    m_answers->handler = [&](QWidget* w, const Seen& s) {
        if (s.text == report && lockFd >= 0) {
            // The other program is done by the time the user asks for a re-check.
            ::close(lockFd);
            lockFd = -1;
        }
        if (s.text == lerid(Msg::RecheckQuestion))
            ModalAnswerer::press(w, QMessageBox::Yes);
        return true;
    };
    {
        std::optional<CopyAsNobody> nobody;
        if (unwritableFolder) {
            nobody.emplace();
            if (nobody->failed())
                QFAIL("cannot switch the file-system user to nobody");
        }
        pressCopy();
    }
    WAIT_FOR_RUN_END();
    if (lockFd >= 0)
        ::close(lockFd);

    QCOMPARE(m_answers->texts(), (QStringList{lerid(Msg::CopyAgainQuestion), report, lerid(Msg::RecheckQuestion), QStringLiteral("form_final")}));
    const Seen& failure = m_answers->seen.at(1);
    QCOMPARE(failure.icon, QMessageBox::Warning);
    QVERIFY(failure.onTop);
    const QStringList lines = failure.details.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(failingPath + QStringLiteral(": ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));

    QCOMPARE(readFile(t.dst + "/fechado/alvo.txt"), oldTarget);
    QCOMPARE(testsupport::folderEntries(t.dst + "/fechado"), QByteArrayList{"alvo.txt"});
    QCOMPARE(readFile(t.dst + "/ok.txt"), readFile(t.src + "/ok.txt"));
    QCOMPARE(testsupport::folderEntries(t.dst), (QByteArrayList{"fechado", "ok.txt"}));

    const Seen& summary = m_answers->seen.at(3);
    QCOMPARE(summary.labels.value("r04"), QStringLiteral("2"));
    QCOMPARE(summary.labels.value("r01"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r06"), QStringLiteral("1"));
    QCOMPARE(summary.labels.value("r05"), lerid(Msg::SomeRejected));
    QCOMPARE(lista()->rowCount(), 1);
    QCOMPARE(lista()->row(0).kind, RejectKind::Differs);
    QCOMPARE(lista()->row(0).sourcePath, t.sourceOf("fechado/alvo.txt"));
}

CONCORDIX_GUI_TEST_MAIN(tst_Copia)

#include "tst_copia.moc"
