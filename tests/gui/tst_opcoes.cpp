// The window options and the tray: stay on top, minimise to the tray, the restore/minimise
// toggle, the welcome balloon, the memory display and the logo link, on the real X server with
// openbox and a tray host.

#include "app/JanelaConcordix.h"
#include "app/TrayIcon.h"
#include "core/Ini.h"
#include "core/MessageTable.h"

#include "GuiTestSupport.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

// Returns xprop's text for the property as the X server holds it, so a caller sees what the window
// manager has set and not what Qt believes; callers search it for one state name.
QString netWmState(const QWidget* w)
{
    return xprop(w->winId(), "_NET_WM_STATE");
}

// The qualified call is needed: inside this namespace the plain name finds this function first,
// which takes a widget and not a window id.
bool inClientList(const QWidget* w)
{
    return guitest::inClientList(w->winId());
}

// A real double click of the left button on the tray icon, through the X server.
bool doubleClickTrayIcon()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // The icon's widget is a private Qt class with no public header, so it can only be
        // recognised by its class name.
        if (w->inherits("QSystemTrayIconSys") && w->isVisible()) {
            const QPoint at = w->mapToGlobal(w->rect().center());
            // Two presses of button 1, 60 ms apart, which must stay under the desktop's
            // double-click interval to count as one double click.
            runProgram(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                 QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
            // True says only that an icon was found and the clicks were sent; callers poll for the
            // effect.
            return true;
        }
    }
    return false;
}

// A minimise has been carried through once the window has lost the focus as well; a user's next
// click comes after that.
bool lostFocus(const QWidget* w)
{
    // Spins the event loop until both signs of focus are gone, and gives false when the wait times
    // out. Qt's focus window and the widget's active state are both asked, since either one still
    // set means the change is not complete.
    return QTest::qWaitFor([w] {
        return QGuiApplication::focusWindow() != w->windowHandle() && !w->isActiveWindow();
    });
}

// Counts the tray balloons that come up (Qt's own balloon window on X11).
class BalloonCounter : public QObject
{
public:
    // A running total: init() and the second start in welcomeBalloon() set it back to 0.
    int count = 0;
    QString lastText;
    QRect lastGeometry; // on the screen
    // Becomes null by itself once Qt destroys the balloon, so it must be tested before each use.
    QPointer<QWidget> last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter sees the events of every widget; the cheap type
        // test comes first, and the private balloon class is known by name.
        if (event->type() == QEvent::Show && watched->inherits("QBalloonTip")) {
            ++count;
            last = static_cast<QWidget*>(watched);
            lastGeometry = last->geometry();
            lastText.clear();
            // The texts of all labels in the balloon are joined, one to a line, so title and
            // message can both be looked for in one string.
            const auto labels = watched->findChildren<QLabel*>();
            for (const QLabel* l : labels)
                lastText += l->text() + QLatin1Char('\n');
        }
        // False lets the event go on to the balloon; true would swallow its show event.
        return false;
    }
};

// QDesktopServices calls a handler by the name of its slot, so the catcher has to be a QObject
// with a declared slot.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// Every data row gets a configuration folder of its own: init() creates it and points the
// environment there, the test may put a config.ini in it, and only then is a window started, which
// reads its options from that file. What the window writes back is read through opcao().
class tst_Opcoes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void welcomeBalloon_data();
    void welcomeBalloon();
    void stayOnTop_data();
    void stayOnTop();
    void minimiseAndRestore_data();
    void minimiseAndRestore();
    void toggleFromTrayMenuTwice_data();
    void toggleFromTrayMenuTwice();
    void memoryDisplay_data();
    void memoryDisplay();
    void logoOpensWebSite();

private:
    std::unique_ptr<JanelaConcordix> start();
    // Lies beneath the folder that init() exports as XDG_CONFIG_HOME, so the tests and the window
    // share one file.
    QString settings() const { return m_config->path() + QStringLiteral("/Tremoni/Concordix/config.ini"); }
    void writeSettings(const QByteArray& contents);
    // The default cannot be mistaken for a stored value, so a key that was never written fails a
    // comparison with "0" or "1" visibly.
    QString opcao(const char* key) const
    {
        return RegIni::ReadString(settings(), QStringLiteral("opcao"), QString::fromLatin1(key),
                                  QStringLiteral("<absent>"));
    }
    static QCheckBox* box(JanelaConcordix& j, const char* name)
    {
        return guitest::control<QCheckBox>(&j, name);
    }
    void chooseFromTrayMenu(JanelaConcordix& j, QAction* entry);

    // Replaced for each row; destroying it deletes the folder with the settings in it.
    std::unique_ptr<QTemporaryDir> m_config;
    // Lives as long as the test object, so it stays a valid event filter through all the tests.
    BalloonCounter m_balloons;
};

void tst_Opcoes::initTestCase()
{
    // A skip here skips every test of the class, as none can run without an icon in a tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("needs a tray host (tint2) on the display");
    qApp->installEventFilter(&m_balloons);
}

void tst_Opcoes::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    // Has to be in place before a window is constructed, or the window would work on the settings
    // of the user running the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_balloons.count = 0;
}

void tst_Opcoes::cleanup()
{
    // The test's window is a local of the test function and is already gone here, so nothing
    // writes to the folder as it is removed.
    m_config.reset();
}

std::unique_ptr<JanelaConcordix> tst_Opcoes::start()
{
    return shownMainWindow();
}

void tst_Opcoes::writeSettings(const QByteArray& contents)
{
    // The folder is new for each row, so the directories above config.ini do not exist yet.
    QDir().mkpath(QFileInfo(settings()).path());
    QFile f(settings());
    // A failure is recorded but returns from this helper only, not from the calling test. The file
    // is closed when f goes out of scope, so its contents are on disk before a window starts.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

// As the user does it, through the X server: a right click on the tray icon opens the menu, a
// left click on the entry chooses it.
void tst_Opcoes::chooseFromTrayMenu(JanelaConcordix& j, QAction* entry)
{
    QWidget* icon = nullptr;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->inherits("QSystemTrayIconSys") && w->isVisible())
            icon = w;
    }
    QVERIFY(icon);
    const QPoint at = icon->mapToGlobal(icon->rect().center());
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                    QString::number(at.y()), QStringLiteral("click"),
                                    QStringLiteral("3")});
    QMenu* menu = j.trayMenu();
    // The click travels through the X server and the tray host, so the menu comes up some time
    // after xdotool has ended.
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The entry's rectangle is in the menu's coordinates and is settled only once the menu is laid
    // out, hence the wait for exposure first.
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(entry).center());
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(item.x()),
                                    QString::number(item.y()), QStringLiteral("click"),
                                    QStringLiteral("1")});
    QTRY_VERIFY(!menu->isVisible());
}

// ---- Welcome balloon --------------------------------------------------------------------------

void tst_Opcoes::welcomeBalloon_data()
{
    QTest::addColumn<QByteArray>("config");    // config.ini before the start; empty: no file
    QTest::addColumn<bool>("clearMark");       // bemvindo=0 written by hand once started
    QTest::addColumn<int>("clicks");           // clicks on rz_minimizar afterwards
    QTest::addColumn<int>("atStart");          // balloons during the start
    QTest::addColumn<int>("afterClicks");      // balloons the clicks brought

    QTest::newRow("first start") << QByteArray() << false << 0 << 1 << 0;
    QTest::newRow("second start") << QByteArray("[opcao]\r\nbemvindo=1\r\n") << false << 0 << 0 << 0;
    // The first click turns the option off and the second on again; the start has already set
    // bemvindo to 1, so turning it on brings no second balloon.
    QTest::newRow("first start, then off and on again") << QByteArray() << false << 2 << 1 << 0;
    // The first start greets even with the option off, and the mark it leaves keeps the later
    // click silent.
    QTest::newRow("first start with the option off, then on")
        << QByteArray("[opcao]\r\nminimizar_bandeja=0\r\n") << false << 1 << 1 << 0;
    // The only row where a click greets: the mark is 0 and the option goes from off to on.
    QTest::newRow("mark cleared by hand, option turned on")
        << QByteArray("[opcao]\r\nbemvindo=1\r\nminimizar_bandeja=0\r\n") << true << 1 << 0 << 1;
    // The mark is 0 here too, but the option goes from on to off, which does not greet.
    QTest::newRow("mark cleared by hand, option turned off")
        << QByteArray("[opcao]\r\nbemvindo=1\r\nminimizar_bandeja=1\r\n") << true << 1 << 0 << 0;
}

void tst_Opcoes::welcomeBalloon()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, clearMark);
    QFETCH(int, clicks);
    QFETCH(int, atStart);
    QFETCH(int, afterClicks);

    if (!config.isEmpty())
        writeSettings(config);
    auto j = start();
    QVERIFY(j);
    // The balloon comes once the tray host has taken the icon in, and points at it there.
    QTRY_VERIFY(j->trayIcon()->isDocked());
    QCOMPARE(m_balloons.count, atStart);
    if (atStart > 0) {
        QVERIFY(m_balloons.lastText.contains(lerid(Msg::WelcomeTitle)));
        QVERIFY(m_balloons.lastText.contains(lerid(Msg::WelcomeText).left(40)));
        const QRect icon = j->trayIcon()->systemTrayIcon()->geometry();
        QVERIFY(!icon.isEmpty());
        // The balloon's rectangle is widened by 8 pixels on each side, so an icon whose centre
        // lies just beyond the balloon's edge still counts as pointed at.
        QVERIFY2(m_balloons.lastGeometry.adjusted(-8, -8, 8, 8).contains(icon.center()),
                 qPrintable(QStringLiteral("balloon %1,%2 %3x%4, icon at %5,%6")
                                .arg(m_balloons.lastGeometry.x()).arg(m_balloons.lastGeometry.y())
                                .arg(m_balloons.lastGeometry.width()).arg(m_balloons.lastGeometry.height())
                                .arg(icon.center().x()).arg(icon.center().y())));
        // The balloon may have gone by now; then the picture is left out and the test goes on.
        if (m_balloons.last && QTest::qWaitForWindowExposed(m_balloons.last))
            saveScreenshot(QStringLiteral("window_welcome_balloon"));
    }
    QCOMPARE(opcao("bemvindo"), QStringLiteral("1"));
    // The start writes this option too: with no file before it, opcao() would otherwise give
    // "<absent>".
    QCOMPARE(opcao("minimizar_bandeja"), box(*j, "rz_minimizar")->isChecked() ? "1" : "0");

    // The file changes behind the running window, so the row that expects a balloon passes only if
    // the click reads the mark afresh.
    if (clearMark)
        RegIni::WriteString(settings(), QStringLiteral("opcao"), QStringLiteral("bemvindo"),
                            QStringLiteral("0"));
    const bool before = box(*j, "rz_minimizar")->isChecked();
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(box(*j, "rz_minimizar"), Qt::LeftButton);
    // An even number of clicks ends where it began, an odd number on the other side.
    QCOMPARE(box(*j, "rz_minimizar")->isChecked(), clicks % 2 ? !before : before);
    QCOMPARE(m_balloons.count, atStart + afterClicks);
    QCOMPARE(opcao("minimizar_bandeja"), box(*j, "rz_minimizar")->isChecked() ? "1" : "0");
    QCOMPARE(j->hideOnMinimize(), box(*j, "rz_minimizar")->isChecked());
    if (afterClicks > 0)
        QCOMPARE(opcao("bemvindo"), QStringLiteral("1"));

    // Whatever happened, the next start greets no more.
    j.reset();
    m_balloons.count = 0;
    j = start();
    QVERIFY(j);
    QTRY_VERIFY(j->trayIcon()->isDocked());
    // Left out is the row whose mark was cleared with no balloon since: its file still says 0, so
    // nothing is claimed about its next start.
    if (!clearMark || afterClicks > 0)
        QCOMPARE(m_balloons.count, 0);
}

// ---- Stay on top ------------------------------------------------------------------------------

void tst_Opcoes::stayOnTop_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("onAtStart");
    QTest::newRow("off by default") << QByteArray() << false;
    QTest::newRow("restored from form_topo=1") << QByteArray("[opcao]\r\nform_topo=1\r\n") << true;
    // Section and key in capitals must be found as well, besides the hexadecimal number being
    // read.
    QTest::newRow("form_topo=0x1 reads true") << QByteArray("[OPCAO]\r\nFORM_TOPO=0x1\r\n") << true;
    QTest::newRow("form_topo=yes reads false") << QByteArray("[opcao]\r\nform_topo=yes\r\n") << false;
}

void tst_Opcoes::stayOnTop()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, onAtStart);
    if (!config.isEmpty())
        writeSettings(config);

    auto j = start();
    QVERIFY(j);
    QCheckBox* option = box(*j, "rz_sempre_acima");
    QCOMPARE(option->isChecked(), onAtStart);
    QCOMPARE(j->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onAtStart);
    // Qt's own flag is right at once, but the window manager sets its state later, so this one is
    // polled.
    QTRY_COMPARE(netWmState(j.get()).contains(QLatin1String("_NET_WM_STATE_ABOVE")), onAtStart);
    // For the row with 0x1 this also shows the value rewritten in plain form, as "1".
    if (onAtStart)
        QCOMPARE(opcao("form_topo"), QStringLiteral("1")); // the restore writes the value back

    // Each click changes the flag in place: the same X window, still mapped, not moved.
    const WId id = j->winId();
    const QRect where = j->geometry();
    for (int i = 1; i <= 2; ++i) {
        QTest::mouseClick(option, Qt::LeftButton);
        const bool on = option->isChecked();
        // Starting from off, click 1 gives on and click 2 off again, so the loop ends in the state
        // it began with.
        QCOMPARE(on, i % 2 ? !onAtStart : onAtStart);
        QCOMPARE(opcao("form_topo"), on ? "1" : "0");
        QCOMPARE(j->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on);
        QTRY_COMPARE(netWmState(j.get()).contains(QLatin1String("_NET_WM_STATE_ABOVE")), on);
        QCOMPARE(j->winId(), id);
        QVERIFY(j->isVisible());
        QCOMPARE(j->geometry(), where);
    }

    // Leave it on: the next start is on top from the first moment.
    if (!option->isChecked())
        QTest::mouseClick(option, Qt::LeftButton);
    j.reset();
    // Built directly and not through start(), so the option and the flag can be checked before the
    // window is first shown.
    auto again = std::make_unique<JanelaConcordix>();
    QVERIFY(box(*again, "rz_sempre_acima")->isChecked());
    QVERIFY(again->isStayingOnTop());
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    QTRY_VERIFY(netWmState(again.get()).contains(QLatin1String("_NET_WM_STATE_ABOVE")));
}

// ---- Minimise and restore ---------------------------------------------------------------------

void tst_Opcoes::minimiseAndRestore_data()
{
    QTest::addColumn<bool>("toTray");
    QTest::addColumn<QString>("restoreBy");
    QTest::newRow("to the tray, icon double-click") << true << QStringLiteral("double-click");
    QTest::newRow("to the task bar, icon double-click") << false << QStringLiteral("double-click");
    QTest::newRow("to the task bar, task-bar activation") << false << QStringLiteral("activate");
}

void tst_Opcoes::minimiseAndRestore()
{
    QFETCH(bool, toTray);
    QFETCH(QString, restoreBy);
    // bemvindo=1 keeps the welcome balloon out of the way. The tray row leaves minimizar_bandeja
    // out, relying on its being on when absent, which is checked below.
    writeSettings(toTray ? "[opcao]\r\nbemvindo=1\r\n" : "[opcao]\r\nbemvindo=1\r\nminimizar_bandeja=0\r\n");

    auto j = start();
    QVERIFY(j);
    QCOMPARE(box(*j, "rz_minimizar")->isChecked(), toTray);
    QVERIFY(!j->isMinimizado());
    QTRY_VERIFY(inClientList(j.get()));

    // The title-bar button's way: the window manager iconifies the window.
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(j->winId())});
    QTRY_VERIFY(j->isMinimizado());
    if (toTray) {
        QTRY_VERIFY(!j->isVisible());
        QTRY_VERIFY(!inClientList(j.get())); // no task-bar entry
    } else {
        QTRY_VERIFY(j->isMinimized());
        // Qt still calls an iconified window visible, which is what tells this case from hiding in
        // the tray.
        QVERIFY(j->isVisible());
        QVERIFY(inClientList(j.get()));
    }
    QVERIFY(j->memoryTimer()->isActive()); // the memory display runs on while minimised
    // Without this wait the last check, for the active window, could pass on focus that had never
    // left.
    QVERIFY(lostFocus(j.get()));

    if (restoreBy == QLatin1String("double-click")) {
        QVERIFY(doubleClickTrayIcon());
    } else {
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(j->winId())});
    }
    QTRY_VERIFY(j->isVisible());
    QTRY_VERIFY(!j->isMinimized());
    QTRY_VERIFY(!j->isMinimizado());
    QTRY_VERIFY(inClientList(j.get()));
    QTRY_COMPARE(QApplication::activeWindow(), j.get()); // brought to the front
}

void tst_Opcoes::toggleFromTrayMenuTwice_data()
{
    QTest::addColumn<bool>("toTray");
    QTest::newRow("hide-on-minimise on") << true;
    QTest::newRow("hide-on-minimise off") << false;
}

void tst_Opcoes::toggleFromTrayMenuTwice()
{
    QFETCH(bool, toTray);
    writeSettings(toTray ? "[opcao]\r\nbemvindo=1\r\n" : "[opcao]\r\nbemvindo=1\r\nminimizar_bandeja=0\r\n");
    auto j = start();
    QVERIFY(j);

    chooseFromTrayMenu(*j, guitest::trayAction(*j, "RestaurarMinimizar1"));
    // The window's own state is read at once; what the window manager has to carry out is polled
    // below.
    QVERIFY(j->isMinimizado());
    if (toTray)
        QTRY_VERIFY(!j->isVisible());
    else
        QTRY_VERIFY(j->isMinimized() && j->isVisible());
    QVERIFY(lostFocus(j.get()));

    // The same entry as before: it now finds the window minimised and must restore it.
    chooseFromTrayMenu(*j, guitest::trayAction(*j, "RestaurarMinimizar1"));
    QTRY_VERIFY(j->isVisible());
    QTRY_VERIFY(!j->isMinimized());
    QVERIFY(!j->isMinimizado());
    QTRY_COMPARE(QApplication::activeWindow(), j.get());

    // And the icon's double click does the same toggle from a normal window.
    QVERIFY(doubleClickTrayIcon());
    QTRY_VERIFY(j->isMinimizado());
    QTRY_VERIFY(toTray ? !j->isVisible() : j->isMinimized());
    QVERIFY(lostFocus(j.get()));
    QVERIFY(doubleClickTrayIcon());
    QTRY_VERIFY(j->isVisible() && !j->isMinimized());
    QTRY_VERIFY(!j->isMinimizado());
    QTRY_COMPARE(QApplication::activeWindow(), j.get());
}

// ---- Memory display and logo ------------------------------------------------------------------

void tst_Opcoes::memoryDisplay_data()
{
    QTest::addColumn<QByteArray>("languageFile");
    QTest::addColumn<QString>("decimalPoint");
    QTest::newRow("Portuguese: comma") << QByteArray("portugues.ini") << QStringLiteral(",");
    QTest::newRow("English: point") << QByteArray("english.ini") << QStringLiteral(".");
    QTest::newRow("Spanish: comma") << QByteArray("espanol.ini") << QStringLiteral(",");
}

void tst_Opcoes::memoryDisplay()
{
    QFETCH(QByteArray, languageFile);
    QFETCH(QString, decimalPoint);
    writeSettings("[opcao]\r\nidioma_arquivo=" + languageFile + "\r\n");
    auto j = start();
    QVERIFY(j);
    auto* label = guitest::control<QLabel>(j.get(), "memoria_usada");
    QVERIFY(label);
    QVERIFY(j->memoryTimer()->isActive());
    QCOMPARE(j->memoryTimer()->interval(), 500);
    // One or more digits, the decimal point, a single digit and the unit, as in "23,4 MiB".
    // Escaping matters for English, where a bare point would match a comma too.
    const QRegularExpression format(QStringLiteral("^[0-9]+%1[0-9] MiB$")
                                        .arg(QRegularExpression::escape(decimalPoint)));
    QTRY_VERIFY2(format.match(label->text()).hasMatch(), qPrintable(label->text()));
    // The shown size is this process's resident set, give or take what changed since.
    const QString digits = label->text().section(QLatin1Char(' '), 0, 0);
    const double shownMiB = QString(digits).replace(decimalPoint, QStringLiteral(".")).toDouble();
    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    // The second field of statm is the resident set in pages: 6000 pages of 4096 bytes, divided by
    // 1048576, are about 23.4 MiB.
    const double residentMiB = statm.readAll().split(' ').value(1).toDouble() * ::sysconf(_SC_PAGESIZE)
        / 1048576.0;
    // Memory moves between the label's last update and this reading, so a factor of two is
    // allowed: for 23.4 resident, anything between 11.7 and 46.8 passes.
    QVERIFY2(shownMiB > residentMiB / 2 && shownMiB < residentMiB * 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(shownMiB).arg(residentMiB)));
    // The whole text fits its label.
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
             qPrintable(label->text()));
}

void tst_Opcoes::logoOpensWebSite()
{
    UrlCatcher catcher;
    const QUrl site(QStringLiteral(CONCORDIX_WEBSITE));
    // Takes over the site's scheme before the click, so the address reaches the catcher and no
    // browser is started.
    QDesktopServices::setUrlHandler(site.scheme(), &catcher, "open");
    auto j = start();
    QVERIFY(j);
    auto* logo = guitest::control<QLabel>(j.get(), "image_site");
    QVERIFY(logo);
    QCOMPARE(logo->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(logo, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(site.scheme());
    // Comparing the whole list also proves that one click opens the site just once.
    QCOMPARE(catcher.opened, QList<QUrl>{site});
}

CONCORDIX_GUI_TEST_MAIN(tst_Opcoes)
#include "tst_opcoes.moc"
