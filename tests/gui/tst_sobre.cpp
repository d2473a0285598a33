// The about box: its text, the scrolling text widget, and opening it from the tray menu.

#include "app/JanelaConcordix.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "dialogs/FormSobre.h"

#include "GuiTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

using namespace concordix;
using namespace guitest;

namespace {

// Builds the path inside the source tree, so the tests read the language files kept there and need
// no installed copy.
QString languageFile(const char* name)
{
    return QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + QLatin1String(name);
}

// The window's _NET_WM_STATE as the window manager keeps it on the X server.
QString netWmState(const QWidget* w)
{
    // xprop asks the X server itself, so the answer is what the window manager has set and not
    // merely the flags Qt asked for. The call blocks until xprop ends. If xprop cannot be started
    // the result is an empty string, which a search for a state name then fails to match. The
    // window manager may set the property late, so callers have to ask again for a while.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_STATE")});
    xprop.waitForFinished();
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

// The icon's widget class is private to Qt, so it is recognised by its class name among the
// top-level widgets. Without a visible one the result is nullptr, and the caller has to do without
// the real click.
QWidget* trayIconWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->inherits("QSystemTrayIconSys") && w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace

// The tests that need a main window build one of their own. What they share is the settings folder
// and the published message table, and init() and cleanup() keep the table from leaking from one
// row into the next.
class tst_Sobre : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void aboutLines_data();
    void aboutLines();
    void scrollsUpAndWrapsRound_data();
    void scrollsUpAndWrapsRound();
    void dragFollowsTheMouse_data();
    void dragFollowsTheMouse();

    void opensFromTrayMenu();
    void versionInEachLanguage_data();
    void versionInEachLanguage();
    void closes_data();
    void closes();
    void entryFollowsExit();

private:
    FormSobre* openFromTrayMenu(JanelaConcordix& janela);

    // The folder is deleted together with the test object, so settings written by the windows last
    // no longer than the run.
    QTemporaryDir m_config;
    // The table in force before the row. Tests publish tables of their own, and cleanup() puts
    // this one back.
    MessageList m_savedTable;
};

void tst_Sobre::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the first window exists, so that a configuration path worked out from this
    // variable leads into the temporary folder and not into the settings of whoever runs the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_Sobre::init()
{
    m_savedTable = MessageTable::current();
}

void tst_Sobre::cleanup()
{
    // QtTest calls cleanup() after a failed row too, so a check that returns early still leaves
    // the old table in place.
    MessageTable::publish(m_savedTable);
}

void tst_Sobre::aboutLines_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("portugues") << languageFile("portugues.ini");
    QTest::newRow("english") << languageFile("english.ini");
    QTest::newRow("espanol") << languageFile("espanol.ini");
    // An empty path stands for having no language file. The labels must still have text then,
    // which the last loop of aboutLines() checks.
    QTest::newRow("no language applied") << QString();
}

void tst_Sobre::aboutLines()
{
    QFETCH(QString, file);
    MessageTable::publish(MessageTable::load(file));

    // The table has to be published before this call, because the expected labels below are looked
    // up in the current table as well.
    const QStringList lines = FormSobre::aboutLines();
    QCOMPARE(lines.size(), 10);
    for (int blank : {0, 4, 7, 8})
        QVERIFY2(lines.at(blank).isEmpty(), qPrintable(QString::number(blank + 1)));
    QCOMPARE(lines.at(1), QStringLiteral("Concordix"));
    // The version is the project's, as the build file gives it, and the application's own.
    QFile build(QStringLiteral(CONCORDIX_SOURCE_DIR "/CMakeLists.txt"));
    QVERIFY(build.open(QIODevice::ReadOnly));
    // The captured part ends at the first character that is neither a digit nor a dot, so
    // "project(Concordix VERSION 1.2.3 LANGUAGES" would give "1.2.3".
    const QRegularExpressionMatch project
        = QRegularExpression(QStringLiteral("project\\(Concordix VERSION ([0-9.]+)"))
              .match(QString::fromUtf8(build.readAll()));
    QVERIFY(project.hasMatch());
    QCOMPARE(lines.at(2), lerid(Msg::AboutVersion) + QLatin1Char(' ') + project.captured(1));
    QCOMPARE(QCoreApplication::applicationVersion(), project.captured(1));
    QCOMPARE(lines.at(3), lerid(Msg::AboutDate) + QStringLiteral(" 29/05/2011"));
    QCOMPARE(lines.at(5), lerid(Msg::AboutMaker) + QStringLiteral(" Tremoni"));
    QCOMPARE(lines.at(6), lerid(Msg::AboutWebSite) + QStringLiteral(" " CONCORDIX_WEBSITE));
    QCOMPARE(lines.at(9), lerid(Msg::AboutThanks));
    // Each label is a real text of the language, never an empty lead-in.
    for (Msg m : {Msg::AboutVersion, Msg::AboutDate, Msg::AboutMaker, Msg::AboutWebSite,
                  Msg::AboutThanks})
        QVERIFY(!lerid(m).trimmed().isEmpty());
}

void tst_Sobre::scrollsUpAndWrapsRound_data()
{
    QTest::addColumn<QString>("text");
    // A lower bound for the height, in text lines. The value 1 also sets an upper bound of less
    // than two line spacings, and 0 accepts a text with no height at all.
    QTest::addColumn<int>("minLines");
    QTest::newRow("one short line") << QStringLiteral("Concordix") << 1;
    QTest::newRow("ten lines") << QStringLiteral("\nConcordix\nA\nB\n\nC\nD\n\n\nE") << 10;
    QTest::newRow("Windows line breaks") << QStringLiteral("a\r\nb\r\nc") << 3;
    // This text holds no line break, so a height of two lines can only come from wrapping at the
    // widget's width.
    QTest::newRow("one long line wraps")
        << QStringLiteral("Obrigado por usar o Concordix, o verificador de copias de arquivos "
                          "por MD5, em todas as suas versoes e idiomas")
        << 2;
    QTest::newRow("empty") << QString() << 0;
}

void tst_Sobre::scrollsUpAndWrapsRound()
{
    QFETCH(QString, text);
    QFETCH(int, minLines);

    // The widget is never shown or started here. Its offset changes only through the step() calls
    // below, which makes every position exact.
    ScrollingText w;
    w.resize(233, 91);
    w.setText(text);
    const int h = w.height();
    // Read after both resize() and setText(), since the height of a wrapped text depends on the
    // width and on the text.
    const int ch = w.contentHeight();
    QVERIFY(ch >= minLines * w.fontMetrics().height());
    if (minLines == 1)
        QVERIFY(ch < 2 * w.fontMetrics().lineSpacing());

    // It enters from below the visible area and goes up one pixel a step.
    QCOMPARE(w.offset(), h);
    // The number of different offsets in one trip, from h down to 1 - ch. With h = 91 and ch = 13
    // there are 104: the loop below makes 103 steps and ends at 91 - 103 = -12, and the next step
    // is back at 91.
    const int period = h + ch;
    for (int i = 1; i < period; ++i) {
        w.step();
        // Compared by hand so that a failure names the step at which the offset went wrong.
        if (w.offset() != h - i)
            QFAIL(qPrintable(QStringLiteral("step %1: offset %2").arg(i).arg(w.offset())));
    }
    // Its last line is one pixel below the top edge; the next step takes it out of sight, which
    // is where it enters again from the bottom.
    QCOMPARE(w.offset(), 1 - ch);
    w.step();
    QCOMPARE(w.offset(), h);
    w.step();
    QCOMPARE(w.offset(), h - 1);
}

void tst_Sobre::dragFollowsTheMouse_data()
{
    // Kept apart from dy because the length of a trip depends on the font and is known only once
    // the widget has its text.
    QTest::addColumn<int>("loops"); // whole trips round the loop added to the movement
    QTest::addColumn<int>("dy");
    QTest::newRow("up 20") << 0 << -20;
    QTest::newRow("down 5 from the bottom wraps to the top") << 0 << 5;
    QTest::newRow("up one whole loop") << -1 << 0;
    QTest::newRow("up past the top by 3") << -1 << -3;
    QTest::newRow("down two loops and 7") << 2 << 7;
}

void tst_Sobre::dragFollowsTheMouse()
{
    QFETCH(int, loops);
    QFETCH(int, dy);

    ScrollingText w;
    w.resize(233, 91);
    w.setText(FormSobre::aboutLines().join(QLatin1Char('\n')));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The widget's own child timer drives the automatic movement, so its active state shows
    // whether the text is moving by itself.
    auto* timer = w.findChild<QTimer*>();
    QVERIFY(timer);

    const int h = w.height();
    const int ch = w.contentHeight();
    const int period = h + ch;
    // Brings an offset into the range above -ch and up to h, both ends of the loop being the same
    // place. With h = 91 and ch = 130 a trip is 221 long: 96 becomes 96 - 221 = -125, and -130
    // becomes 91.
    auto wrapped = [&](int o) {
        while (o > h)
            o -= period;
        while (o <= -ch)
            o += period;
        return o;
    };

    w.start();
    const QPoint from(100, 40);
    QTest::mousePress(&w, Qt::LeftButton, {}, from);
    // Read after the press and not before it: the timer may have moved the text since start(),
    // while from here on only the mouse moves it.
    const int start = w.offset();
    QVERIFY(w.isDragging());
    QVERIFY(!timer->isActive()); // the automatic movement pauses while the button is held

    // The drag is made in two moves, and the result must be the distance from the press point. For
    // -20 the moves are at -10 and -20; a widget that added both would end at -30.
    const int move = loops * period + dy;
    QTest::mouseMove(&w, from + QPoint(0, move / 2));
    QTest::mouseMove(&w, from + QPoint(0, move));
    QCOMPARE(w.offset(), wrapped(start + move));
    QVERIFY(!timer->isActive());

    QTest::mouseRelease(&w, Qt::LeftButton, {}, from + QPoint(0, move));
    QVERIFY(!w.isDragging());
    QVERIFY(timer->isActive());
    const int released = w.offset();
    // Waits for the timer to move the text again, as an active timer alone does not prove that the
    // offset changes.
    QTRY_VERIFY(w.offset() != released);
}

// Opens the box as a user does, by clicking the entry in the shown tray menu. The result is
// nullptr if the menu or the box does not appear, so callers must check it. They keep it in a
// QPointer, because the box is destroyed some time after it closes.
FormSobre* tst_Sobre::openFromTrayMenu(JanelaConcordix& janela)
{
    QMenu* menu = janela.trayMenu();
    menu->popup(janela.geometry().center());
    if (!QTest::qWaitForWindowExposed(menu))
        return nullptr;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(guitest::trayAction(janela, "Sobre1")).center());
    FormSobre* form = nullptr;
    // On failure QTRY_VERIFY leaves with a plain return, which a function with a result cannot
    // contain. The lambda takes that return: the failure is recorded and the pointer goes back as
    // null. The cast is repeated at each try until the box is the active modal widget.
    [&] { QTRY_VERIFY((form = qobject_cast<FormSobre*>(QApplication::activeModalWidget()))); }();
    return form;
}

void tst_Sobre::versionInEachLanguage_data()
{
    QTest::addColumn<QString>("language");
    for (const char* language : {"portugues", "english", "espanol"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

// The open box shows the build's version after the language's own label, and the whole text
// scrolls into view (screenshots show it).
void tst_Sobre::versionInEachLanguage()
{
    QFETCH(QString, language);
    JanelaConcordix janela;
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    // After the window, which applies the language of its settings as it starts.
    const QString file = languageFile(qPrintable(language + QStringLiteral(".ini")));
    MessageTable::publish(MessageTable::load(file));
    // Compares the label with the raw value in the file. If the load had failed, the built-in
    // label would otherwise be compared with itself further down and pass.
    QCOMPARE(lerid(Msg::AboutVersion), RegIni::ReadString(file, QStringLiteral("traducao"), QStringLiteral("M27"), {}));
    QPointer<FormSobre> form = openAboutBox(&janela);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    ScrollingText* text = form->textAbout();
    QTRY_VERIFY(text->isVisible());
    QVERIFY(text->text().contains(lerid(Msg::AboutVersion) + QLatin1Char(' ') + QCoreApplication::applicationVersion()));
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(100, 80));
    // The button is held, so the offset stands still while it is read. With an offset of 60 the
    // mouse goes up by 56, which leaves the text 4 pixels below the top edge.
    QTest::mouseMove(text, QPoint(100, 80 - (text->offset() - 4)));
    QCOMPARE(text->offset(), 4);
    // Paints at once, so the picture shows the dragged position without waiting for the event
    // loop.
    form->repaint();
    saveShot(form, QStringLiteral("sobre_%1").arg(language));
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(100, 84));
    form->accept();
    QTRY_VERIFY(!form);
}

void tst_Sobre::opensFromTrayMenu()
{
    MessageTable::publish(MessageTable::load(languageFile("english.ini")));
    JanelaConcordix janela;
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    QVERIFY(guitest::trayAction(janela, "Sobre1")->isEnabled());

    QPointer<FormSobre> form = openFromTrayMenu(janela);
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("form_sobre"));
    QCOMPARE(form->windowTitle(), lerid(Msg::About));
    QCOMPARE(guitest::control<QLabel>(form, "titulo_soft")->text(),
             QStringLiteral("Concordix"));
    QVERIFY(!guitest::trayAction(janela, "Sobre1")->isEnabled());
    QVERIFY(janela.aboutOpen());

    // Centred over the main window.
    QVERIFY(qAbs(form->geometry().center().x() - janela.geometry().center().x()) <= 2);
    // geometry() leaves out the window frames, so title bars can shift the two centres vertically.
    // That is why more is allowed here than sideways.
    QVERIFY(qAbs(form->geometry().center().y() - janela.geometry().center().y()) <= 30);

    // The text stays hidden until tempo_bug has fired, then shows already in motion.
    ScrollingText* text = form->textAbout();
    QCOMPARE(text->text(), FormSobre::aboutLines().join(QLatin1Char('\n')));
    // Compares the two states instead of expecting a hidden text, since the timer may already have
    // fired while the box was opening.
    QCOMPARE(text->isHidden(), form->tempoBug()->isActive());
    QTRY_VERIFY(text->isVisible());
    QVERIFY(!form->tempoBug()->isActive());
    QVERIFY(text->isScrolling());
    // The text enters at an offset equal to the height, so a smaller one means it has already
    // moved.
    QVERIFY(text->offset() < text->height());
    const int shown = text->offset();
    QTRY_VERIFY(text->offset() < shown);

    // Above other windows, as the window manager sees it.
    QTRY_VERIFY(netWmState(form).contains(QLatin1String("_NET_WM_STATE_ABOVE")));

    // The tray menu stays usable: a real right click on the icon opens it.
    if (QWidget* icon = trayIconWindow()) {
        // xdotool works in screen coordinates, so the icon's centre is converted first. Its click
        // on button 3 arrives through the X server like one from a real mouse.
        const QPoint at = icon->mapToGlobal(icon->rect().center());
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(at.x()),
                           QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY(janela.trayMenu()->isVisible());
        QVERIFY(!guitest::trayAction(janela, "Sobre1")->isEnabled());
        janela.trayMenu()->hide();
    } else {
        qWarning("no tray host: the tray menu was not tried while the box is open");
    }

    // Dragged into full view in the open box, then let go.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(100, 80));
    const int held = text->offset();
    QTest::mouseMove(text, QPoint(100, 80 - (held - 4)));
    QCOMPARE(text->offset(), 4);
    form->repaint();
    saveScreenshot(QStringLiteral("sobre"));
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(100, 80 - (held - 4)));
    // After the release the movement goes on upwards from where the drag left it, so the offset
    // falls below 4.
    QTRY_VERIFY(text->offset() < 4);
    QTest::mouseClick(guitest::control<QPushButton>(form, "botao_ok"), Qt::LeftButton);
    QTRY_VERIFY(form.isNull());
    QVERIFY(guitest::trayAction(janela, "Sobre1")->isEnabled());
    QVERIFY(!janela.aboutOpen());
}

void tst_Sobre::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK button") << QStringLiteral("ok");
    QTest::newRow("close box") << QStringLiteral("close");
    QTest::newRow("Escape key") << QStringLiteral("escape");
}

void tst_Sobre::closes()
{
    QFETCH(QString, how);
    JanelaConcordix janela;
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));

    QPointer<FormSobre> form = openFromTrayMenu(janela);
    QVERIFY(form);
    QVERIFY(!guitest::trayAction(janela, "Sobre1")->isEnabled());
    // The names must match those of closes_data(); a name other than "ok" or "close" ends up as
    // the Escape key.
    if (how == QLatin1String("ok"))
        QTest::mouseClick(guitest::control<QPushButton>(form, "botao_ok"), Qt::LeftButton);
    else if (how == QLatin1String("close"))
        form->close();
    else
        QTest::keyClick(form, Qt::Key_Escape);
    QTRY_VERIFY(form.isNull());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(guitest::trayAction(janela, "Sobre1")->isEnabled());
    QVERIFY(!janela.aboutOpen());

    // And it opens again.
    form = openFromTrayMenu(janela);
    QVERIFY(form);
    form->close();
    QTRY_VERIFY(form.isNull());
}

void tst_Sobre::entryFollowsExit()
{
    JanelaConcordix janela;
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));

    // A folder verification disables the exit entry; the about entry goes with it.
    guitest::trayAction(janela, "Sair1")->setEnabled(false);
    QVERIFY(!guitest::trayAction(janela, "Sobre1")->isEnabled());
    // The second about entry has to follow the exit entry as well.
    QVERIFY(!guitest::trayAction(janela, "menu_sobre")->isEnabled());
    guitest::trayAction(janela, "Sair1")->setEnabled(true);
    QVERIFY(guitest::trayAction(janela, "Sobre1")->isEnabled());

    // While the box is open, enabling the exit entry leaves the about entry disabled.
    QPointer<FormSobre> form = openFromTrayMenu(janela);
    QVERIFY(form);
    // Switched off first because enabling an action that is already enabled changes nothing and
    // sends no signal, and the check would then prove nothing.
    guitest::trayAction(janela, "Sair1")->setEnabled(false);
    guitest::trayAction(janela, "Sair1")->setEnabled(true);
    QVERIFY(!guitest::trayAction(janela, "Sobre1")->isEnabled());
    form->close();
    QTRY_VERIFY(form.isNull());
    // With the box gone and the exit entry enabled, nothing holds the about entry back any more.
    QVERIFY(guitest::trayAction(janela, "Sobre1")->isEnabled());
}

CONCORDIX_GUI_TEST_MAIN(tst_Sobre)
#include "tst_sobre.moc"
