// The helpers the dialogs share, on the real X server: a dialog the user cannot close (the wait
// dialog here; the progress dialog is driven in tst_pastas) and placement over the main window.

#include "dialogs/DialogLook.h"
#include "dialogs/FormEspera.h"

#include "GuiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QWindow>
#include <QtTest>

using namespace concordix;
using namespace guitest;

// Drives the shared wait dialog and the centring helper through two table-driven tests: each _data
// slot fills the rows, and the slot of the matching name runs once per row. The wait dialog is
// reached through free functions that open it, return the current one and remove it, so it is
// state that outlives a test function and has to be cleared between rows.
class tst_DialogHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void waitDialogRefusesTheUser_data();
    void waitDialogRefusesTheUser();
    void centreOnMainWindow_data();
    void centreOnMainWindow();
};

void tst_DialogHelpers::cleanup()
{
    // A failed QVERIFY returns from the test at once, skipping its own closing call; without this
    // the dialog would stay open into the next row. It also runs when no wait dialog is open, as
    // after the centring rows.
    espera_fechar();
}

void tst_DialogHelpers::waitDialogRefusesTheUser_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close()") << "close";
    QTest::newRow("window manager's close request") << "window";
    QTest::newRow("reject()") << "reject";
}

void tst_DialogHelpers::waitDialogRefusesTheUser()
{
    QFETCH(QString, attempt);
    espera_abrir(nullptr, QStringLiteral("Aguarde"));
    // A QPointer turns null when its object is deleted, so the checks below can tell a deleted
    // dialog from a hidden one.
    QPointer<FormEspera> wait = form_espera();
    QVERIFY(wait);
    QVERIFY(QTest::qWaitForWindowExposed(wait));

    if (attempt == QLatin1String("escape"))
        QTest::keyClick(wait, Qt::Key_Escape);
    else if (attempt == QLatin1String("close"))
        QVERIFY(!wait->close());
    else if (attempt == QLatin1String("window"))
        wait->windowHandle()->close();
    else
        static_cast<QDialog*>(wait.data())->reject(); // as a harness holding any dialog would
    // Handles what the attempt left in the event queue, so that a delayed close would show in the
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(wait);
    QVERIFY(wait->isVisible());
    QCOMPARE(form_espera(), wait.data());

    // The program's own way removes it, at once.
    espera_fechar();
    // No events are processed in between, so a deletion merely posted for later would fail here.
    QVERIFY(!wait);
    QVERIFY(!form_espera());
}

void tst_DialogHelpers::centreOnMainWindow_data()
{
    QTest::addColumn<QString>("main"); // "none", "shown", "minimised", "hidden"
    QTest::addColumn<bool>("overMain");
    QTest::newRow("no main window: the screen") << "none" << false;
    QTest::newRow("main window shown: over it") << "shown" << true;
    QTest::newRow("main window minimised: the screen") << "minimised" << false;
    QTest::newRow("main window hidden: the screen") << "hidden" << false;
}

void tst_DialogHelpers::centreOnMainWindow()
{
    QFETCH(QString, main);
    QFETCH(bool, overMain);
    std::unique_ptr<QWidget> window;
    if (main != QLatin1String("none")) {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("janela_concordix"));
        window->setGeometry(40, 60, 500, 400);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (main == QLatin1String("minimised")) {
            window->showMinimized();
            // Minimising goes through the window manager and takes effect later, hence the
            // polling.
            QTRY_VERIFY(window->isMinimized());
        } else if (main == QLatin1String("hidden")) {
            window->hide();
        }
    }

    QDialog dialog;
    dialog.setFixedSize(200, 100);
    ::concordix::centreOnMainWindow(&dialog, window.get());
    const QRect area = overMain ? window->frameGeometry()
                                : QGuiApplication::primaryScreen()->availableGeometry();
    // Half of 200x100 is (100, 50). A frame at (40, 60) sized 500x400 has its centre at (289,
    // 259), which puts the dialog at (189, 209).
    QCOMPARE(dialog.pos(), area.center() - QPoint(100, 50));
    // The dialog is never shown here, so it may have no native window; that counts as having no
    // transient parent.
    const QWindow* transient = dialog.windowHandle() ? dialog.windowHandle()->transientParent()
                                                     : nullptr;
    QCOMPARE(transient, overMain ? window->windowHandle() : nullptr);
}

CONCORDIX_GUI_TEST_MAIN(tst_DialogHelpers)
#include "tst_dialoghelpers.moc"
