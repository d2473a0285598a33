// The main window around the other windows of the application, on the real X server with openbox
// and a tray host: a close request during a folder verification, hiding in the tray with the
// progress dialog, and the dialogs and boxes standing over the window (transient for it, with
// only the title-bar buttons that work), in each shipped language.

#include "app/JanelaConcordix.h"
#include "app/TrayIcon.h"
#include "core/MessageTable.h"
#include "dialogs/FormEspera.h"
#include "dialogs/FormMultiplos.h"
#include "dialogs/Ask.h"
#include "workers/ThreadMD5Multiplo.h"

#include "GuiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <memory>
#include <mutex>

#include <signal.h>

using namespace concordix;
using namespace guitest;

namespace {

// The window `window` is transient for, as the X server holds it (0 when none).
WId transientFor(WId window)
{
    const auto m = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
                       .match(xprop(window, "WM_TRANSIENT_FOR"));
    return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : 0;
}

// `window` stands over `main`: transient for it, directly or through another window of ours
// that is. A task bar then gives it no entry of its own.
bool standsOver(WId window, WId main)
{
    for (int hops = 0; hops < 4 && window; ++hops) {
        window = transientFor(window);
        if (window == main)
            return true;
    }
    return false;
}

// The actions the window manager offers on the window's title bar and menu.
QString allowedActions(WId window)
{
    return xprop(window, "_NET_WM_ALLOWED_ACTIONS");
}

// `window` is stacked above `below` (bottom to top order of the window manager).
bool stackedAbove(WId window, WId below)
{
    const QString list = runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"),
                                                       QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    const auto at = [&list](WId id) {
        const auto m = QRegularExpression(QStringLiteral("0x%1\\b").arg(id, 0, 16)).match(list);
        return m.hasMatch() ? m.capturedStart() : -1;
    };
    return at(below) >= 0 && at(window) > at(below);
}

QWidget* visibleWindowNamed(const QString& name)
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

QString languageFile(const QString& name)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + name;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

// Source and destination folders whose second file, "gate.bin", is held back until release():
// the run stays under way, with its progress dialog open, as long as a test needs.
struct GatedRun
{
    QTemporaryDir dir;
    std::atomic<bool> open{false};
    std::atomic<int> entered{0};

    GatedRun()
    {
        QDir(dir.path()).mkpath(QStringLiteral("origem"));
        QDir(dir.path()).mkpath(QStringLiteral("destino"));
        for (const char* side : {"origem", "destino"}) {
            writeFile(dir.filePath(QStringLiteral("%1/a.txt").arg(side)), "a");
            writeFile(dir.filePath(QStringLiteral("%1/gate.bin").arg(side)), "g");
        }
        writeFile(dir.filePath(QStringLiteral("origem/z.txt")), "source");
        writeFile(dir.filePath(QStringLiteral("destino/z.txt")), "destination");
        DigestHooks hooks;
        hooks.mayStart = [this](const QString& path) {
            if (!path.endsWith(QLatin1String("/origem/gate.bin")))
                return true;
            if (!open.load()) {
                entered = 1;
                return false;
            }
            return true;
        };
        ThreadMD5Multiplo::setDigestHooks(hooks);
    }
    ~GatedRun()
    {
        release();
        ThreadMD5Multiplo::setDigestHooks({});
        waitForRunEnd();
    }
    void release() { open = true; }
    QString source() const { return dir.filePath(QStringLiteral("origem")); }
    QString destination() const { return dir.filePath(QStringLiteral("destino")); }
};

} // namespace

class tst_JanelaRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void closeDuringFolderRun_data();
    void closeDuringFolderRun();
    void programCloseDuringFolderRunLeaves();
    void minimiseHidesProgressDialogToo_data();
    void minimiseHidesProgressDialogToo();
    void dialogsStandOverWindow_data();
    void dialogsStandOverWindow();
    void trayHostGoneBringsWindowBack_data();
    void trayHostGoneBringsWindowBack();

private:
    // Starts a folder verification of `run` from the folder tab, as the user does; returns once
    // the held file is in hand and the progress dialog is up.
    void startGatedRun(const GatedRun& run);
    template <class T>
    T* control(const char* name) const
    {
        return guitest::control<T>(m_janela.get(), name);
    }
    WId mainId() const { return m_janela->windowHandle()->winId(); }

    std::unique_ptr<JanelaConcordix> m_janela;
    std::unique_ptr<ModalAnswerer> m_answers;
    MessageList m_savedTable;
};

void tst_JanelaRun::initTestCase()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("needs a tray host (tint2) on the display");
}

void tst_JanelaRun::init()
{
    m_savedTable = MessageTable::current();
    m_janela = shownMainWindow();
    QVERIFY(m_janela);
    m_answers = std::make_unique<ModalAnswerer>();
    QTRY_VERIFY(inClientList(mainId()));
}

void tst_JanelaRun::cleanup()
{
    WAIT_FOR_RUN_END();
    WAIT_FOR_IDLE();
    m_answers.reset();
    m_janela.reset();
    MessageTable::publish(m_savedTable);
}

void tst_JanelaRun::startGatedRun(const GatedRun& run)
{
    control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab02"));
    control<QLineEdit>("pasta_origem")->setText(run.source());
    control<QLineEdit>("pasta_destino")->setText(run.destination());
    QTest::mouseClick(control<QToolButton>("bt_verificar02"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(run.entered.load() > 0 && form_multiplos(), kRunTimeoutMs);
    QVERIFY(QTest::qWaitForWindowExposed(form_multiplos()));
}

// ---- Close request during a folder verification ---------------------------------------------

void tst_JanelaRun::closeDuringFolderRun_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("stop");
    for (const char* language : {"portugues.ini", "english.ini", "espanol.ini"}) {
        QTest::addRow("%s, Cancel keeps both", language) << QString::fromLatin1(language) << false;
        QTest::addRow("%s, OK stops and leaves", language) << QString::fromLatin1(language) << true;
    }
}

// The window manager's close (close box, Alt+F4, wmctrl -c) asks the stop question over the
// progress dialog while the digests wait; OK ends the run and then the program, Cancel goes on
// as if nothing was asked.
void tst_JanelaRun::closeDuringFolderRun()
{
    QFETCH(QString, language);
    QFETCH(bool, stop);
    MessageTable::publish(MessageTable::load(languageFile(language)));
    GatedRun gated;
    startGatedRun(gated);

    bool questionOverProgress = false;
    bool leftAlone = false; // the window stayed shown and its icon in the tray meanwhile
    m_answers->handle([&](QWidget* w, const Seen& seen) {
        if (seen.text != lerid(Msg::StopAndCloseQuestion))
            return;
        // Looked at now: once the run has stopped, the progress dialog is gone.
        questionOverProgress = w->parentWidget() && w->parentWidget() == form_multiplos();
        leftAlone = m_janela->isVisible() && m_janela->trayIcon()->isShown();
        ModalAnswerer::press(w, stop ? QMessageBox::Ok : QMessageBox::Cancel);
    });
    saveShot(m_janela.get(), QStringLiteral("window_close_%1").arg(language));
    QCOMPARE(QProcess::execute(QStringLiteral("wmctrl"),
                               {QStringLiteral("-i"), QStringLiteral("-c"),
                                QString::number(mainId())}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_answers->seen.isEmpty(), 10000);
    // Not the stop button's question: this one says the program closes.
    QCOMPARE(m_answers->seen.first().text, lerid(Msg::StopAndCloseQuestion));
    QVERIFY(lerid(Msg::StopAndCloseQuestion) != lerid(Msg::StopQuestion));
    QCOMPARE(m_answers->seen.first().objectName, QStringLiteral("pergunta_parar"));
    QVERIFY(questionOverProgress);
    QVERIFY(leftAlone);

    if (stop) {
        // The run ends stopped, and the close goes on: icon removed, window hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!ThreadMD5Multiplo::runUnderWay(), kRunTimeoutMs);
        QTRY_VERIFY(!m_janela->isVisible());
        QVERIFY(!m_janela->trayIcon()->isSwitchedOn());
        QVERIFY(!form_multiplos());
        QVERIFY(!m_answers->texts().contains(QStringLiteral("form_final")));
        QCOMPARE(gated.entered.load(), 1);
        return;
    }
    // Declined: the run goes on to its summary with the window and the icon where they were.
    QTRY_VERIFY(form_multiplos() && !m_janela->stopAsked());
    QVERIFY(m_janela->isVisible());
    QVERIFY(m_janela->trayIcon()->isShown());
    QVERIFY(!guitest::trayAction(*m_janela, "Sair1")->isEnabled()); // still under way: no exit from the tray
    gated.release();
    WAIT_FOR_RUN_END();
    QTRY_COMPARE(m_answers->texts(), (QStringList{lerid(Msg::StopAndCloseQuestion), QStringLiteral("form_final")}));
    QVERIFY(m_janela->isVisible());
    QVERIFY(m_janela->trayIcon()->isShown());
    QVERIFY(guitest::trayAction(*m_janela, "Sair1")->isEnabled());

    // The refused close left nothing behind: the next close leaves at once.
    QCOMPARE(QProcess::execute(QStringLiteral("wmctrl"),
                               {QStringLiteral("-i"), QStringLiteral("-c"),
                                QString::number(mainId())}),
             0);
    QTRY_VERIFY(!m_janela->isVisible());
    QVERIFY(!m_janela->trayIcon()->isSwitchedOn());
    QCOMPARE(m_answers->seen.size(), 2);
}

// The program's own close (the end of the session: SIGTERM) asks nothing.
void tst_JanelaRun::programCloseDuringFolderRunLeaves()
{
    GatedRun gated;
    startGatedRun(gated);
    QVERIFY(m_janela->close());
    QVERIFY(!m_janela->isVisible());
    QVERIFY(!m_janela->trayIcon()->isSwitchedOn());
    gated.release();
    WAIT_FOR_RUN_END();
    QVERIFY(!m_answers->texts().contains(lerid(Msg::StopQuestion)));
    QVERIFY(!m_answers->texts().contains(lerid(Msg::StopAndCloseQuestion)));
}

// ---- Hiding in the tray with the progress dialog -----------------------------------------

void tst_JanelaRun::minimiseHidesProgressDialogToo_data()
{
    QTest::addColumn<QString>("restoreBy");
    QTest::addColumn<bool>("byTitleBar"); // the dialog's own minimise button, not its "Minimizar On Tray"
    QTest::newRow("restored from the tray menu") << QStringLiteral("menu") << false;
    QTest::newRow("restored by the run's end") << QStringLiteral("end") << false;
    QTest::newRow("title-bar minimise, restored from the tray menu") << QStringLiteral("menu") << true;
}

void tst_JanelaRun::minimiseHidesProgressDialogToo()
{
    QFETCH(QString, restoreBy);
    QFETCH(bool, byTitleBar);
    QVERIFY(control<QCheckBox>("rz_minimizar")->isChecked());
    GatedRun gated;
    startGatedRun(gated);
    QPointer<FormMultiplos> form = form_multiplos();
    const WId formId = form->windowHandle()->winId();
    QTRY_VERIFY(inClientList(formId));

    if (byTitleBar) {
        // The window manager minimises the dialog with the window it stands over.
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(formId)});
    } else {
        QTest::mouseClick(guitest::control<QPushButton>(form, "bt_minimize"), Qt::LeftButton);
    }
    QTRY_VERIFY(!m_janela->isVisible());
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(m_janela->isMinimizado());
    QTRY_VERIFY(!inClientList(mainId()));
    QTRY_VERIFY(!inClientList(formId)); // nothing of the application left on the task bar
    saveScreenshot(QStringLiteral("window_hidden_in_tray"));

    if (restoreBy == QLatin1String("menu")) {
        guitest::trayAction(*m_janela, "RestaurarMinimizar1")->trigger();
        QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
        QTRY_VERIFY(form && form->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QVERIFY(!m_janela->isMinimizado());
        QVERIFY(!m_janela->isEnabled()); // still behind the progress dialog
        QVERIFY(standsOver(form->windowHandle()->winId(), mainId()));
        saveScreenshot(QStringLiteral("window_restored_with_progress"));
        gated.release();
        WAIT_FOR_RUN_END();
    } else {
        gated.release();
        WAIT_FOR_RUN_END();
        QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
    }
    QTRY_COMPARE(m_answers->texts(), QStringList{QStringLiteral("form_final")});
    QVERIFY(!form);
    QVERIFY(m_janela->isEnabled());
    QVERIFY(!m_janela->isMinimizado());
}

// ---- The tray host going away ------------------------------------------------------------

namespace {

// The windows of this display's tray host (the one scripts/test started); tint2 makes several,
// and not every one of them need carry the process id.
QStringList trayHostWindows()
{
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                  QStringLiteral("tint2")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A tint2 process started on this test's display (its environment names the display), for a
// tray host whose windows do not name their process.
qint64 trayHostOnThisDisplay()
{
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "tint2")
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(display))
            return pid;
    }
    return 0;
}

// The tray host's process, from the first of its windows that names it, else found by its name
// and display; 0 when there is none. Other displays' hosts are never looked at.
qint64 trayHostPid()
{
    const QStringList windows = trayHostWindows();
    for (const QString& window : windows) {
        const qint64 pid = runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window.trimmed()})
                               .trimmed()
                               .toLongLong();
        if (pid > 0)
            return pid;
    }
    return windows.isEmpty() ? 0 : trayHostOnThisDisplay();
}

// A tray host of the test's own in its place, as scripts/test starts it.
void startTrayHost()
{
    // Detached from the test's output: ctest waits for every holder of it before it goes on.
    QProcess host;
    host.setProgram(QStringLiteral("tint2"));
    host.setArguments({QStringLiteral("-c"), QStringLiteral(CONCORDIX_SOURCE_DIR "/tests/tint2rc")});
    host.setStandardInputFile(QProcess::nullDevice());
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setStandardErrorFile(QProcess::nullDevice());
    host.startDetached();
}

} // namespace

void tst_JanelaRun::trayHostGoneBringsWindowBack_data()
{
    QTest::addColumn<bool>("duringRun");
    QTest::newRow("window alone") << false;
    QTest::newRow("during a run, with the progress dialog") << true;
}

// Hidden in the tray when the tray host goes: the window comes back (with the progress dialog of
// a run), since nothing could bring it back from a tray that is no longer there. A tray host that
// starts later takes the icon again.
void tst_JanelaRun::trayHostGoneBringsWindowBack()
{
    QFETCH(bool, duringRun);
    QVERIFY(control<QCheckBox>("rz_minimizar")->isChecked());
    QTRY_VERIFY(m_janela->trayIcon()->isDocked());
    std::unique_ptr<GatedRun> gated;
    QPointer<FormMultiplos> form;
    if (duringRun) {
        gated = std::make_unique<GatedRun>();
        startGatedRun(*gated);
        form = form_multiplos();
        QTest::mouseClick(guitest::control<QPushButton>(form, "bt_minimize"), Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
    } else {
        m_janela->minimizeApp();
    }
    QTRY_VERIFY(!m_janela->isVisible());
    QTRY_VERIFY(!inClientList(mainId()));

    const qint64 host = trayHostPid();
    QVERIFY2(host > 0, qPrintable(QStringLiteral("no window of the tray host names its process; its windows: ")
                                  + trayHostWindows().join(QLatin1Char(' '))));
    // Whatever happens below, the next tests find a tray host again.
    const auto again = qScopeGuard([] {
        if (trayHostPid() == 0)
            startTrayHost();
        // In a guard, which cannot fail the test: a later test that needs the tray says so.
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000))
            qWarning("the tray host did not come back within 30 s");
    });
    QCOMPARE(::kill(pid_t(host), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 10000);

    QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
    QTRY_VERIFY(inClientList(mainId()));
    QVERIFY(!m_janela->isMinimizado());
    if (duringRun) {
        QTRY_VERIFY(form && form->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QVERIFY(standsOver(form->windowHandle()->winId(), mainId()));
    }
    saveScreenshot(duringRun ? QStringLiteral("tray_gone_progress_back")
                             : QStringLiteral("tray_gone_window_back"));

    // Without a tray, minimising leaves the window on the task bar instead of hiding it for good.
    if (!duringRun) {
        m_janela->minimizeApp();
        QTRY_VERIFY(m_janela->isMinimized());
        QVERIFY(inClientList(mainId()));
        m_janela->restoreApp();
        QTRY_VERIFY(m_janela->isVisible() && !m_janela->isMinimized());
    }

    // A new tray host takes the icon in again.
    startTrayHost();
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_janela->trayIcon()->isShown(), 30000);
    if (duringRun) {
        gated->release();
        WAIT_FOR_RUN_END();
        QTRY_COMPARE(m_answers->texts(), QStringList{QStringLiteral("form_final")});
    }
}

// ---- Dialogs and boxes over the window ---------------------------------------------------

void tst_JanelaRun::dialogsStandOverWindow_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("onTop");
    for (bool onTop : {false, true}) {
        const char* top = onTop ? ", window on top" : "";
        for (const char* which : {"progress dialog", "wait dialog", "box without owner",
                                  "box of the window", "summary", "about box"})
            QTest::addRow("%s%s", which, top) << QString::fromLatin1(which) << onTop;
    }
}

// Each dialog and box is transient for the main window (so the window manager keeps it above the
// window, also one that stays on top, and a task bar gives it no entry), and offers no title-bar
// button that does nothing.
void tst_JanelaRun::dialogsStandOverWindow()
{
    QFETCH(QString, which);
    QFETCH(bool, onTop);
    control<QCheckBox>("rz_sempre_acima")->setChecked(onTop);
    QCOMPARE(m_janela->isStayingOnTop(), onTop);

    struct Look
    {
        bool over = false;
        bool above = false;
        QString actions;
        QString frame; // left, right, top, bottom
    } look;
    const auto lookAt = [&](QWidget* w) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const WId id = w->windowHandle()->winId();
        // The window manager fills in what it allows once it manages the window.
        QTRY_VERIFY(!(look.actions = allowedActions(id)).contains(QLatin1String("not found")));
        look.over = standsOver(id, mainId());
        look.above = QTest::qWaitFor([&] { return stackedAbove(id, mainId()); }, 2000);
        look.frame = xprop(id, "_NET_FRAME_EXTENTS").section(QLatin1Char('='), 1).trimmed();
        saveShot(w, QStringLiteral("window_%1%2").arg(which, onTop ? "_top" : "").replace(' ', '_'));
    };

    if (which == QLatin1String("progress dialog") || which == QLatin1String("summary")) {
        GatedRun gated;
        startGatedRun(gated);
        if (which == QLatin1String("progress dialog")) {
            lookAt(form_multiplos());
        } else {
            m_answers->inspect = [&](QWidget* w) {
                if (w->objectName() == QLatin1String("form_final"))
                    lookAt(w);
            };
        }
        gated.release();
        WAIT_FOR_RUN_END();
        QTRY_VERIFY(m_answers->texts().contains(QStringLiteral("form_final")));
    } else if (which == QLatin1String("wait dialog")) {
        espera_abrir(m_janela.get(), QStringLiteral("gate.bin"));
        lookAt(form_espera());
        espera_fechar();
    } else if (which == QLatin1String("about box")) {
        guitest::trayAction(*m_janela, "menu_sobre")->trigger();
        QWidget* about = nullptr;
        QTRY_VERIFY((about = visibleWindowNamed(QStringLiteral("form_sobre"))));
        lookAt(about);
        about->close();
        QTRY_VERIFY(!m_janela->aboutOpen());
    } else {
        m_answers->inspect = [&](QWidget* w) { lookAt(w); };
        QWidget* owner = which == QLatin1String("box without owner") ? Ask::AboveAll
                                                                      : m_janela.get();
        Ask::warning(owner, lerid(Msg::FoldersNeeded));
    }
    QVERIFY2(look.over, qPrintable(which));
    QVERIFY2(look.above, qPrintable(which));
    // None can be resized, so none can be maximised.
    QVERIFY2(!look.actions.contains(QLatin1String("_NET_WM_ACTION_MAXIMIZE")), qPrintable(look.actions));
    if (which == QLatin1String("wait dialog"))
        QCOMPARE(look.frame, QStringLiteral("0, 0, 0, 0")); // no title bar at all
    else
        QVERIFY2(!look.frame.startsWith(QLatin1String("0, 0, 0")), qPrintable(look.frame));
    QCOMPARE(m_janela->isStayingOnTop(), onTop);
}

CONCORDIX_GUI_TEST_MAIN(tst_JanelaRun)

#include "tst_janela_run.moc"
