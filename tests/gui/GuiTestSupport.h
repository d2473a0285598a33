#pragma once
// Support shared by every GUI test: the program's own application object around the test run,
// one answerer for modal windows (message boxes, the summary, dialogs), control lookup that fails
// aloud, waiting for a folder verification or a copy to end, and screenshots on request.

#include "app/Application.h"
#include "app/JanelaConcordix.h"
#include "dialogs/ListaArquivosView.h"
#include "dialogs/FormEspera.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Copia.h"
#include "workers/ThreadMD5Multiplo.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QProcess>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <functional>
#include <memory>
#include <type_traits>

namespace guitest {

// ---- The test run ----

// Runs `Test` under the program's own application object (its name, organisation, font, icon and
// error report), with XDG_CONFIG_HOME in a fresh temporary folder so that no real settings are read
// or written; a test may point it elsewhere. Closing the last window does not end the run.
template <class Test>
int runGuiTests(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    concordix::Application app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

#define CONCORDIX_GUI_TEST_MAIN(TestClass)                 \
    int main(int argc, char** argv)                        \
    {                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return guitest::runGuiTests<TestClass>(argc, argv); \
    }

// ---- The main window ----

// A new main window, shown and exposed; null when the window system did not show it. Its runs
// keep no on-screen pauses: nothing a test checks depends on them.
inline std::unique_ptr<concordix::JanelaConcordix> shownMainWindow()
{
    auto janela = std::make_unique<concordix::JanelaConcordix>();
    janela->setPauses(concordix::WindowPauses::none());
    janela->show();
    if (!QTest::qWaitForWindowExposed(janela.get()))
        return nullptr;
    return janela;
}

// ---- Controls ----

// The tray menu's action named `name` (RestaurarMinimizar1, Sobre1, N1, Sair1, menu_sobre).
inline QAction* trayAction(const concordix::JanelaConcordix& janela, const char* name)
{
    QAction* action = janela.trayMenu()->findChild<QAction*>(QLatin1String(name));
    if (!action)
        qFatal("no tray action %s", name);
    return action;
}

// The child of `root` named `name` and of class T. A missing one (renamed, removed or of another
// class) ends the run at once with its name, so a renamed control can never make a check pass by
// being skipped.
template <class T>
T* control(const QObject* root, const QString& name)
{
    T* found = root ? root->findChild<T*>(name) : nullptr;
    if (!found) {
        qFatal("no %s named \"%s\" under %s \"%s\"", T::staticMetaObject.className(),
               qPrintable(name), root ? root->metaObject()->className() : "(no window)",
               root ? qPrintable(root->objectName()) : "");
    }
    return found;
}

template <class T>
T* control(const QObject* root, const char* name)
{
    return control<T>(root, QString::fromLatin1(name));
}

// ---- Runs ----

constexpr int kRunTimeoutMs = 60000;

// Neither a copy of rejected files nor a folder verification is under way. The copy starts its
// re-check before it lets go of its own flag, so both false together means neither runs.
inline bool noRunUnderWay()
{
    return !concordix::ThreadMD5Copia::copyUnderWay() && !concordix::ThreadMD5Multiplo::runUnderWay();
}

// Waits (handling events, so modal windows get answered) until no run is under way.
inline bool waitForRunEnd(int timeoutMs = kRunTimeoutMs)
{
    return QTest::qWaitFor(noRunUnderWay, timeoutMs);
}

#define WAIT_FOR_RUN_END() \
    QVERIFY2(guitest::waitForRunEnd(), "a run was still under way after the time allowed")

// No worker thread lives and no wait dialog is open.
inline bool idle()
{
    return concordix::liveWorkers() == 0 && !concordix::form_espera();
}

inline bool waitForIdle(int timeoutMs = kRunTimeoutMs)
{
    return QTest::qWaitFor(idle, timeoutMs);
}

#define WAIT_FOR_IDLE() \
    QVERIFY2(guitest::waitForIdle(), "a worker or the wait dialog was still there after the time allowed")

// ---- The X server, asked through its own tools ----

// The standard output of `program` run with `args` (empty when it could not run).
inline QString runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// `property` of the X window `window`, as xprop prints it.
inline QString xprop(WId window, const char* property)
{
    return runProgram(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                QString::fromLatin1(property)});
}

// The windows the window manager lists, which is what a task bar shows.
inline bool inClientList(WId window)
{
    const QString list = runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"),
                                                              QStringLiteral("_NET_CLIENT_LIST")});
    return list.contains(QRegularExpression(QStringLiteral("0x%1\\b").arg(window, 0, 16)));
}

// ---- Screenshots ----

// With CONCORDIX_SCREENSHOTS set to a folder: `w` as drawn (name.png) and as the screen shows it,
// frame and title bar included (name-screen.png).
inline void saveShot(QWidget* w, const QString& name)
{
    const QByteArray dir = qgetenv("CONCORDIX_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
    const QRect frame = w->frameGeometry().adjusted(-4, -4, 4, 4);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral("-screen.png"));
}

// With CONCORDIX_SHOTS_DIR set to a folder: the whole screen (name.png).
inline void saveScreenshot(const QString& name)
{
    const QString dir = qEnvironmentVariable("CONCORDIX_SHOTS_DIR");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + ".png");
}

// ---- Modal windows, answered while they are open ----

// What a modal window showed when it came up.
struct Seen
{
    QString objectName;
    QString className;
    QString title;
    QString text;    // a message box's text
    Qt::TextFormat textFormat = Qt::AutoText;
    QString labelText; // the text as the box's label holds it
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString details; // a message box's detailed text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool onTop = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QMap<QString, QString> labels; // the summary's labels by object name
    QColor statusColour;           // the summary's status line
};

// Polls for a new modal window on a timer, which keeps firing inside the window's own event loop
// (the test cannot wait for it in line), and records it once it is on screen. `inspect` looks at
// the program while the window is up, once. `handler` then decides: true when it is done with the
// window (answered or not), false to leave it open and be asked again on the next tick. A window
// still open once the handler is done (or without a handler) gets its ordinary answer: a question
// box `questionAnswer` when set; a message box OK, else its escape button, else its first button;
// a dialog its `botao_ok`, else it is rejected.
class ModalAnswerer : public QObject
{
public:
    enum class Scope { AnyModal, MessageBoxes };

    std::function<void(QWidget*)> inspect;
    std::function<bool(QWidget*, const Seen&)> handler;
    QMessageBox::StandardButton questionAnswer = QMessageBox::NoButton;
    QList<Seen> seen;

    // MessageBoxes leaves every other modal window alone, to a driver of its own.
    explicit ModalAnswerer(Scope scope = Scope::AnyModal)
        : m_scope(scope)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }

    // Sets the handler; one that returns nothing is done with each window after one call.
    template <class F>
    void handle(F f)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, QWidget*, const Seen&>>)
            handler = [f](QWidget* w, const Seen& s) mutable { f(w, s); return true; };
        else
            handler = std::move(f);
    }

    void reset()
    {
        seen.clear();
        handler = {};
        inspect = {};
    }

    // The texts seen, in order; the summary stands as its object name.
    QStringList texts() const
    {
        QStringList out;
        for (const Seen& s : seen)
            out.append(s.objectName == QLatin1String("form_final") ? s.objectName : s.text);
        return out;
    }

    static void press(QWidget* w, QMessageBox::StandardButton which)
    {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* b = box->button(which))
                QTest::mouseClick(b, Qt::LeftButton);
        }
    }

private:
    static Seen record(QWidget* w)
    {
        Seen s;
        s.objectName = w->objectName();
        s.className = QString::fromLatin1(w->metaObject()->className());
        s.title = w->windowTitle();
        s.onTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        s.modality = w->windowModality();
        s.parent = w->parentWidget();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            s.text = box->text();
            s.textFormat = box->textFormat();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                s.labelText = label->text();
                s.labelFormat = label->textFormat();
            }
            s.details = box->detailedText();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
        }
        if (s.objectName == QLatin1String("form_final")) {
            for (QLabel* l : w->findChildren<QLabel*>())
                s.labels.insert(l->objectName(), l->text());
            if (QLabel* r05 = w->findChild<QLabel*>(QStringLiteral("r05")))
                s.statusColour = r05->palette().color(QPalette::WindowText);
        }
        return s;
    }

    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed())
            return;
        // `inspect` or the handler may wait for events, during which this window is not asked
        // again; a further modal window opened meanwhile is.
        if (m_asking && w == m_last)
            return;
        if (m_scope == Scope::MessageBoxes && !qobject_cast<QMessageBox*>(w))
            return;
        if (w != m_last) {
            m_last = w;
            seen.append(record(w));
            saveShot(w, seen.last().objectName.isEmpty() ? QStringLiteral("box") : seen.last().objectName);
            if (inspect) {
                const QScopedValueRollback asking(m_asking, true);
                inspect(w);
            }
            m_done = false;
        } else if (m_done) {
            return;
        }
        if (!m_last || !w->isVisible())
            return;
        if (handler) {
            const QScopedValueRollback asking(m_asking, true);
            // A copy: windows recorded while the handler waits must not move it.
            const Seen current = seen.last();
            m_done = handler(w, current);
        } else {
            m_done = true;
        }
        if (!m_done || !m_last || !w->isVisible())
            return;
        answer(w);
    }

    void answer(QWidget* w) const
    {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            QAbstractButton* button = nullptr;
            if (questionAnswer != QMessageBox::NoButton && box->icon() == QMessageBox::Question)
                button = box->button(questionAnswer);
            else if (!(button = box->button(QMessageBox::Ok)) && !(button = box->escapeButton()))
                button = box->buttons().value(0);
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
            if (auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("botao_ok")))
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                dialog->reject();
        }
    }

    Scope m_scope;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    bool m_done = false;
    bool m_asking = false;
};

// ---- A test class driving runs through the main window ----

// Base of the test classes that drive folder verifications and copies through one main window
// for all their test functions, its modal windows answered by `m_answers`.
class MainWindowTest : public QObject
{
protected:
    // Shows the window and starts answering; false when the window did not come up.
    bool openMainWindow(ModalAnswerer::Scope scope = ModalAnswerer::Scope::AnyModal)
    {
        m_janela = shownMainWindow();
        m_answers = std::make_unique<ModalAnswerer>(scope);
        return m_janela != nullptr;
    }

    void closeMainWindow()
    {
        m_answers.reset();
        m_janela.reset();
    }

    template <class T>
    T* control(const char* name) const
    {
        return guitest::control<T>(m_janela.get(), name);
    }

    concordix::ListaArquivos* lista() const
    {
        return concordix::ListaArquivosView::listaOf(control<QTreeView>("lista_arquivos"));
    }

    // The folder page in front, as a user verifying folders has it.
    void showFolderPage() const
    {
        control<QTabWidget>("page_controle")->setCurrentWidget(control<QWidget>("tab02"));
    }

    std::unique_ptr<concordix::JanelaConcordix> m_janela;
    std::unique_ptr<ModalAnswerer> m_answers;
};

} // namespace guitest
