// The main window on a real X server: its controls as designed, the window frame the window
// manager sees, tab order, the page control, the tray icon, stay-on-top, minimising to the tray,
// the close box, the error report, the settings folder made at start, and a start whose settings
// cannot be written.

#include "tst_janela_harness.h"

#include "dialogs/ErrorReport.h"
#include "app/SideTabWidget.h"
#include "app/TrayIcon.h"
#include "core/Funcoes.h"
#include "core/Ini.h"
#include "ui_JanelaConcordix.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace concordix;
using namespace harness;
using namespace guitest;

namespace {

// A widget whose mouse handler throws, as a faulty handler would.
class ThrowingWidget : public QWidget
{
protected:
    // The exception leaves the handler in the middle of Qt's event delivery, so it has to be
    // caught above that. errorInHandlerIsReported() looks for this exact message in the report.
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("handler failed: disk on fire"); }
};

} // namespace

// Qt Test builds one object of this class and calls the private slots by name: init() and
// cleanup() run around each test, and around each row when a test has a _data slot of the same
// name. A test therefore starts with a newly built window that is not yet shown; those that need
// it on the display call showWindow().
class tst_Janela : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void designCaptions_data();
    void designCaptions();
    void captionsFitTheirControls();
    void windowFrame();
    void pageControl();
    void tabOrder_data();
    void tabOrder();
    void trayIconAndMenu();
    void trayAnimation();
    void trayPictureAndTexts();
    void stayOnTopChangedInPlace_data();
    void stayOnTopChangedInPlace();
    void minimiseAndRestore_data();
    void minimiseAndRestore();
    void closeBoxRemovesIconAndHides_data();
    void closeBoxRemovesIconAndHides();
    void errorInHandlerIsReported();
    void errorReportSpeaksTheLanguage_data();
    void errorReportSpeaksTheLanguage();
    void errorReportCopiesAndStaysOpen();
    void settingsFolderMadeAtStart();
    void startupWriteFailureIsReported();
    void startWithUnwritableSettings_data();
    void startWithUnwritableSettings();

private:
    // Looks the control up by object name in whatever window m_janela holds at that moment. A
    // pointer got from here dies with that window, so a test that replaces m_janela must ask
    // again.
    template <class T>
    T* control(const QString& name) const
    {
        return guitest::control<T>(m_janela.get(), name);
    }
    // QVERIFY returns only from the function it stands in. If the window is never exposed, the
    // test is marked as failed, but the calling test runs on after this call.
    void showWindow();

    // Owns the window under test. Plain assignment of a new window builds the new one while the
    // old one still exists, and destroys the old one after that; a test that must not have both
    // alive calls reset() first.
    std::unique_ptr<JanelaConcordix> m_janela;
};

void tst_Janela::init()
{
    m_janela = std::make_unique<JanelaConcordix>();
    // The setting is made after construction, so the constructor itself runs without it. Tests
    // that build a window of their own repeat this call.
    m_janela->setPauses(WindowPauses::none());
}

void tst_Janela::cleanup()
{
    // The wait stands before the reset so that it runs while the window still exists. Qt Test
    // calls cleanup() after a failed test as well, so this holds for tests that returned early.
    WAIT_FOR_IDLE();
    m_janela.reset();
}

void tst_Janela::showWindow()
{
    m_janela->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_janela.get()));
}

void tst_Janela::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // width or height -1: the design does not fix it

    // The name serves twice: as the tag of the row in the test log, and as the object name the
    // test looks up.
    auto row = [](const char* name, const char* kind, const char* parent, QRect r) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                            << QString::fromLatin1(parent) << r;
    };
    // Positions are relative to the parent named in the row, not to the window. For example bt01
    // at x 249 with width 27 ends at 276, inside the 287 pixels of group_arquivo.
    row("page_controle", "QTabWidget", "janela_concordix", {16, 12, 542, 341});
    row("group_arquivo", "QGroupBox", "tab01", {11, 10, 287, 181});
    // Only the position is checked here, since the label's size follows its text and font. QRect
    // stores corners, yet a width of -1 survives: the right edge becomes 12 - 1 - 1 = 10, and
    // width() gives 10 - 12 + 1 = -1 again.
    row("lab01", "QLabel", "group_arquivo", {12, 26, -1, -1});
    row("arq_origem", "QLineEdit", "group_arquivo", {12, 42, 231, 21});
    row("bt01", "QToolButton", "group_arquivo", {249, 41, 27, 23});
    row("md5_origem", "QLabel", "group_arquivo", {12, 69, -1, -1});
    row("lab02", "QLabel", "group_arquivo", {12, 102, -1, -1});
    row("arq_destino", "QLineEdit", "group_arquivo", {12, 118, 231, 21});
    row("bt02", "QToolButton", "group_arquivo", {249, 116, 27, 23});
    row("md5_destino", "QLabel", "group_arquivo", {12, 145, -1, -1});
    row("bt_verificar01", "QToolButton", "tab01", {311, 61, 87, 87});
    row("lab03", "QLabel", "tab01", {11, 200, 358, 28});
    row("lab04", "QLabel", "tab01", {88, 235, -1, -1});
    row("lab05", "QLabel", "tab01", {216, 235, -1, -1});
    row("painel_origem", "QFrame", "tab01", {88, 251, 97, 73});
    // A negative x leaves the position unchecked, so this row holds only the size of 15 by 13 and
    // the parent.
    row("cor_origem", "QFrame", "painel_origem", {-1, -1, 15, 13});
    row("im01", "QLabel", "painel_origem", {-1, -1, 32, 32});
    row("painel_destino", "QFrame", "tab01", {216, 251, 97, 73});
    row("cor_destino", "QFrame", "painel_destino", {-1, -1, 15, 13});
    row("im02", "QLabel", "painel_destino", {-1, -1, 32, 32});
    row("group_pasta", "QGroupBox", "tab02", {11, 10, 287, 135});
    row("lab07", "QLabel", "group_pasta", {12, 20, -1, -1});
    row("pasta_origem", "QLineEdit", "group_pasta", {12, 36, 232, 21});
    row("btu01", "QToolButton", "group_pasta", {250, 35, 27, 23});
    row("lab08", "QLabel", "group_pasta", {12, 64, -1, -1});
    row("pasta_destino", "QLineEdit", "group_pasta", {12, 80, 232, 21});
    row("btu02", "QToolButton", "group_pasta", {250, 78, 27, 23});
    row("rz_subdiretorios", "QCheckBox", "group_pasta", {12, 111, 114, 15});
    row("bt_verificar02", "QToolButton", "tab02", {311, 37, 87, 87});
    row("lab09", "QLabel", "tab02", {11, 157, -1, -1});
    // The kind is tested with inherits(), so a base class may be named: this row accepts whichever
    // item view the form uses.
    row("lista_arquivos", "QAbstractItemView", "tab02", {11, 176, 387, 118});
    row("bt_copiar", "QPushButton", "tab02", {70, 300, 271, 30});
    row("grupo_opcao", "QGroupBox", "janela_concordix", {22, 125, 116, 140});
    row("rz_sempre_acima", "QCheckBox", "grupo_opcao", {8, 19, 102, 35});
    row("rz_minimizar", "QCheckBox", "grupo_opcao", {8, 54, 102, 35});
    row("lab06", "QLabel", "grupo_opcao", {8, 92, -1, -1});
    row("idiomas", "QComboBox", "grupo_opcao", {8, 106, 95, 21});
    row("RzPanel1", "QFrame", "janela_concordix", {22, 268, 116, 89});
    row("image_site", "QLabel", "RzPanel1", {8, 6, 100, 39});
    row("title_memoria", "QLabel", "RzPanel1", {8, 54, -1, -1});
    row("memoria_usada", "QLabel", "RzPanel1", {8, 68, -1, -1});
}

// Checks one control against its row without showing the window, so the numbers are those the form
// and the constructor give, before a window manager has a say.
void tst_Janela::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QWidget* w = control<QWidget>(name);
    // True for the class itself and for classes derived from it. On failure the log shows the
    // class the control really has.
    QVERIFY2(w->inherits(qPrintable(kind)), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // The x alone decides whether the position is compared; width and height are each decided by
    // their own sign. The row of lab01, {12, 26, -1, -1}, compares the position and nothing else.
    if (geometry.x() >= 0)
        QCOMPARE(w->pos(), geometry.topLeft());
    if (geometry.width() >= 0)
        QCOMPARE(w->width(), geometry.width());
    if (geometry.height() >= 0)
        QCOMPARE(w->height(), geometry.height());
    // The options group and the memory panel stand over the page control's tab column.
    if (parent == QLatin1String("janela_concordix") && name != QLatin1String("page_controle")) {
        // Qt keeps child widgets in stacking order, the later ones on top, so a higher index means
        // "drawn above and first to get the mouse". It matters because the areas overlap:
        // grupo_opcao runs from x 22 to 138, while the page control starts at 16 with tabs 130
        // wide. Behind it, the group would be covered.
        const QWidgetList siblings = m_janela->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QVERIFY(siblings.indexOf(w) > siblings.indexOf(control<QWidget>("page_controle")));
    }
}

// The expected texts are those of the form before a language is applied. An ampersand marks the
// shortcut letter, and "\n" is a line break inside the caption.
void tst_Janela::designCaptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    auto row = [](const char* name, const QString& caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << caption;
    };
    row("group_arquivo", QStringLiteral("Arquivo"));
    row("lab01", QStringLiteral("Arquivo Origem:"));
    row("md5_origem", QStringLiteral("MD5:"));
    row("lab02", QStringLiteral("Arquivo Destino:"));
    row("md5_destino", QStringLiteral("MD5:"));
    row("bt_verificar01", QStringLiteral("&Verificar"));
    row("lab03", QStringLiteral("Poderá usar a opção Drag Drop arrastando os arquivos nos quadros selecionados:"));
    row("lab04", QStringLiteral("Origem:"));
    row("lab05", QStringLiteral("Destino:"));
    row("group_pasta", QStringLiteral("Pastas"));
    row("lab07", QStringLiteral("Pasta Origem:"));
    row("lab08", QStringLiteral("Pasta Destino:"));
    row("rz_subdiretorios", QStringLiteral("Incluir Subdiretórios"));
    row("bt_verificar02", QStringLiteral("&Verificar"));
    row("lab09", QStringLiteral("Lista de Arquivos Não Aprovados"));
    row("bt_copiar", QStringLiteral("Tentar Copiar Arquivos Não Aprovados"));
    row("grupo_opcao", QStringLiteral("Opções"));
    row("rz_sempre_acima", QStringLiteral("Formulário\nSempre No Topo"));
    row("rz_minimizar", QStringLiteral("Minimizar\nBandeja Sistema"));
    row("lab06", QStringLiteral("Idioma:"));
    // This text and the next are what the form holds before the window runs;
    // startWithUnwritableSettings() expects the title to come from the language file once the
    // window has started.
    row("title_memoria", QStringLiteral("title_memoria"));
    row("memoria_usada", QStringLiteral("Label1"));
    // The space before the line break belongs to the caption, and the comparison is exact.
    row("tab01", QStringLiteral("MD5 \nÚnico Arquivo"));
    row("tab02", QStringLiteral("MD5 - Multiplos\nArquivos"));
}

// Finds a control's caption by the sort of widget it is, since labels, buttons, group boxes and
// tab pages each keep it in a different place.
void tst_Janela::designCaptions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    // The form as designed: the window applies a language file at start when one lies beside it.
    QWidget host;
    Ui::JanelaConcordix form;
    // Filling a plain widget runs the generated form code alone, without the constructor of the
    // real window.
    form.setupUi(&host);
    auto* w = host.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        shown = label->text();
        // With plain text a translation that contains markup characters is shown letter by letter
        // instead of being formatted.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        shown = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        shown = group->title();
    } else {
        // A page holds no caption itself; the tab widget does, by index. For a widget that is no
        // page, indexOf() gives -1 and tabText() an empty string, so the comparison below fails
        // instead of passing unnoticed.
        auto* pages = guitest::control<QTabWidget>(&host, "page_controle");
        shown = pages->tabText(pages->indexOf(w));
    }
    QCOMPARE(normalizedLineBreaks(shown), caption);
}

// Measures the captions with the font and style actually in use and compares them with the space
// each control has. Names are gathered in the list and checked once at the end, so one run tells
// of all the captions that do not fit.
void tst_Janela::captionsFitTheirControls()
{
    showWindow();
    QStringList cut;
    const auto labels = m_janela->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        // Labels without text show a picture or nothing, and labels without a name could not be
        // told apart in the result.
        if (label->text().isEmpty() || label->objectName().isEmpty())
            continue;
        // The text is measured with the label's own alignment and wrapping. A wrapping label grows
        // in height when its text gets longer, one that does not wrap grows in width, so both
        // directions have to be compared.
        const QRect need = label->fontMetrics().boundingRect(
            label->contentsRect(), int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
            label->text());
        if (need.width() > label->contentsRect().width() || need.height() > label->height())
            cut << label->objectName();
    }
    const auto checks = m_janela->findChildren<QCheckBox*>();
    for (QCheckBox* box : checks) {
        // The caption wraps inside the area beside the indicator and must fit the box's height.
        QStyleOptionButton opt;
        // The style needs an option describing this box, its size, font and state, before it can
        // tell where the caption goes. The text is not part of what initFrom() copies and is set
        // separately.
        opt.initFrom(box);
        opt.text = box->text();
        const QRect area = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
        const QRect need = box->fontMetrics().boundingRect(
            area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, normalizedLineBreaks(box->text()));
        // The width is held against the area beside the indicator, which is narrower than the box.
        // Wrapping does not settle it alone: a single word longer than the area cannot be broken
        // and still sticks out.
        if (need.width() > area.width() || need.height() > box->height())
            cut << box->objectName();
    }
    const auto buttons = m_janela->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // Check boxes are buttons too, but were measured above with wrapping. Buttons without text
        // have no caption to cut.
        if (qobject_cast<QCheckBox*>(button) || button->text().isEmpty())
            continue;
        // The size hint includes the style's margins and the icon besides the text, so the check
        // is stricter than one on the bare text.
        if (button->sizeHint().width() > button->width() || button->sizeHint().height() > button->height())
            cut << button->objectName();
    }
    const auto groups = m_janela->findChildren<QGroupBox*>();
    for (QGroupBox* group : groups) {
        // Sixteen pixels are kept free for the frame beside the title. In grupo_opcao, 116 wide, a
        // title may take at most 100.
        if (group->fontMetrics().horizontalAdvance(group->title()) + 16 > group->width())
            cut << group->objectName();
    }
    auto* pages = control<QTabWidget>(QStringLiteral("page_controle"));
    for (int i = 0; i < pages->count(); ++i) {
        // Picture and padding take 44 of the tab's 130 pixels; the caption has the rest.
        const QStringList lines = normalizedLineBreaks(pages->tabText(i)).split(QLatin1Char('\n'));
        // The tabs have a fixed height, 50 pixels as pageControl() checks, and this test allows
        // two lines in it. A page may enter the list more than once, here and for its lines below.
        if (lines.size() > 2)
            cut << pages->widget(i)->objectName();
        for (const QString& line : lines) {
            // With tabs 130 pixels wide this allows 84 for each line, two fewer than picture and
            // padding leave. Each line is measured alone because the break divides the caption.
            if (pages->fontMetrics().horizontalAdvance(line) > SideTabBar::kTabWidth - 46)
                cut << pages->widget(i)->objectName();
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String(", "))));
}

void tst_Janela::windowFrame()
{
    showWindow();
    QCOMPARE(m_janela->objectName(), QStringLiteral("janela_concordix"));
    QCOMPARE(m_janela->windowTitle(), QStringLiteral("Concordix"));
    // The design's size is the first and the least; the window may grow (the size stored by an
    // earlier test of this run would show here: none of them resizes).
    QCOMPARE(m_janela->size(), QSize(577, 369));
    QCOMPARE(m_janela->minimumSize(), QSize(577, 369));
    // QWIDGETSIZE_MAX is Qt's value for "no upper limit" and the default of every widget, so this
    // fails as soon as a maximum or fixed size is set.
    QCOMPARE(m_janela->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(m_janela->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(m_janela->autoFillBackground());
    QVERIFY(m_janela->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(m_janela->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    // What the window manager was told: the least size, and it may be resized and maximised.
    const WId id = m_janela->windowHandle()->winId();
    // Reads the size hints back from the X server, so the check covers what actually reached the
    // window manager and not just Qt's own record.
    const QString hints = xprop(id, "WM_NORMAL_HINTS");
    QVERIFY2(hints.contains(QLatin1String("minimum size: 577 by 369")), qPrintable(hints));
    // A maximum equal to the minimum is how a fixed size is announced to a window manager; it
    // would then refuse resizing, and usually maximising too.
    QVERIFY2(!hints.contains(QLatin1String("maximum size")), qPrintable(hints));
    QString actions;
    // The window manager writes this property itself, some time after the window is mapped, so it
    // is read again until it is filled. The last answer stays in the variable and serves the two
    // checks after it.
    QTRY_VERIFY((actions = xprop(id, "_NET_WM_ALLOWED_ACTIONS")).contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")));
    QVERIFY2(actions.contains(QLatin1String("_NET_WM_ACTION_MAXIMIZE")), qPrintable(actions));
    QVERIFY2(actions.contains(QLatin1String("_NET_WM_ACTION_RESIZE")), qPrintable(actions));
}

void tst_Janela::pageControl()
{
    auto* pages = control<QTabWidget>(QStringLiteral("page_controle"));
    // Leaves the first window on the folder page, so that the new one would show it if the page
    // were carried over.
    pages->setCurrentIndex(1);
    // A new window starts on the single-file page, whatever another one showed.
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    showWindow();
    // The earlier pointer belonged to the window that the assignment destroyed, so the page
    // control is looked up afresh.
    pages = control<QTabWidget>(QStringLiteral("page_controle"));
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentWidget(), control<QWidget>(QStringLiteral("tab01")));
    QCOMPARE(pages->tabPosition(), QTabWidget::West);
    QTabBar* bar = pages->tabBar();
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(bar->tabRect(i).size(), QSize(130, 50));
        QVERIFY(!pages->tabIcon(i).isNull());
    }
    // Tabs stacked down the left edge, and a real click on the second one shows the folder page.
    QVERIFY(bar->tabRect(1).top() >= bar->tabRect(0).bottom());
    QCOMPARE(bar->tabRect(0).left(), bar->tabRect(1).left());
    // tabRect() is in the coordinates of the tab bar, so the click has to go to the bar and not to
    // the page control.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    QCOMPARE(pages->currentWidget(), control<QWidget>(QStringLiteral("tab02")));
    // isVisible() is true only when all ancestors are visible too, so a button inside a page tells
    // whether that page is the one shown.
    QVERIFY(control<QWidget>(QStringLiteral("bt_verificar02"))->isVisible());
    QVERIFY(!control<QWidget>(QStringLiteral("bt_verificar01"))->isVisible());
    // The options group belongs to the window, so it shows on both pages.
    QVERIFY(control<QWidget>(QStringLiteral("grupo_opcao"))->isVisible());
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
    QCOMPARE(pages->currentWidget(), control<QWidget>(QStringLiteral("tab01")));
}

// The first name is repeated at the end of each list. Three key presses on the single-file page
// must therefore come back to arq_origem, which shows that the order is a closed ring with no
// other stop in it.
void tst_Janela::tabOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("single-file page")
        << 0 << QStringList{"arq_origem", "arq_destino", "bt_verificar01", "arq_origem"};
    QTest::newRow("folder page") << 1
                                 << QStringList{"pasta_origem", "pasta_destino", "rz_subdiretorios",
                                                "rz_extras", "bt_verificar02", "pasta_origem"};
}

void tst_Janela::tabOrder()
{
    QFETCH(int, page);
    QFETCH(QStringList, order);
    showWindow();
    // Focus exists only in the active window. Until the window manager has activated this one,
    // QApplication::focusWidget() may be null and the key presses below would have no target.
    m_janela->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_janela.get()));
    // The page is switched before the focus is set, because a widget on a hidden page cannot take
    // the focus at once.
    control<QTabWidget>(QStringLiteral("page_controle"))->setCurrentIndex(page);
    control<QWidget>(order.first())->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), control<QWidget>(order.first()));
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus now, so each press starts from where the
        // last one ended. A wrong stop fails at its own place in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), order.at(i));
    }
    // These controls are left out of the ring and used by mouse. StrongFocus contains the TabFocus
    // bit and would fail here, while ClickFocus and NoFocus pass.
    for (const char* name : {"rz_sempre_acima", "rz_minimizar", "idiomas", "bt01", "bt02", "btu01",
                             "btu02", "bt_copiar", "lista_arquivos", "page_controle"}) {
        QVERIFY2(!(control<QWidget>(QLatin1String(name))->focusPolicy() & Qt::TabFocus), name);
    }
}

void tst_Janela::trayIconAndMenu()
{
    showWindow();
    TrayIcon* tray = m_janela->trayIcon();
    QCOMPARE(tray->objectName(), QStringLiteral("tray_icone"));
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable()); // the test display runs a tray host
    QVERIFY(tray->systemTrayIcon()->isVisible());
    QVERIFY(tray->isShown());
    QCOMPARE(tray->hint(), QStringLiteral("Concordix"));
    QCOMPARE(tray->picture(), 0);
    QVERIFY(!tray->isAnimating());

    QMenu* menu = m_janela->trayMenu();
    QCOMPARE(menu->objectName(), QStringLiteral("pop_tray"));
    QCOMPARE(tray->systemTrayIcon()->contextMenu(), menu);
    // No parent window: the menu stays usable while the window is disabled.
    QCOMPARE(menu->parentWidget(), nullptr);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 4);
    // Comparing the objects by position checks that the four entries exist and also that they
    // stand in this order, with the separator N1 just before Sair1.
    QCOMPARE(actions.at(0), guitest::trayAction(*m_janela, "RestaurarMinimizar1"));
    QCOMPARE(actions.at(1), guitest::trayAction(*m_janela, "Sobre1"));
    QCOMPARE(actions.at(2), guitest::trayAction(*m_janela, "N1"));
    QCOMPARE(actions.at(3), guitest::trayAction(*m_janela, "Sair1"));
    QVERIFY(guitest::trayAction(*m_janela, "N1")->isSeparator());
    // N1 is left out because a separator carries no picture.
    for (QAction* a : {guitest::trayAction(*m_janela, "RestaurarMinimizar1"), guitest::trayAction(*m_janela, "Sobre1"), guitest::trayAction(*m_janela, "Sair1")})
        QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));

    // The about entry follows its action.
    guitest::trayAction(*m_janela, "menu_sobre")->setText(QStringLiteral("About it"));
    QCOMPARE(guitest::trayAction(*m_janela, "Sobre1")->text(), QStringLiteral("About it"));
}

// Lets the animation run for at least four steps, then checks their order and that stopping it
// keeps the last picture.
void tst_Janela::trayAnimation()
{
    showWindow();
    TrayIcon* tray = m_janela->trayIcon();
    // The spy is set up before the animation starts; otherwise the first change could be missed
    // and the sequence would seem to begin at 2.
    QSignalSpy changes(tray, &TrayIcon::pictureChanged);
    m_janela->startAnimation();
    QVERIFY(tray->isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= 4, 10000);
    m_janela->stopAnimation();
    QList<int> seen;
    for (const auto& args : changes)
        seen.append(args.at(0).toInt());
    // The animation starts from picture 0, so the first change is to 1, then 2, then round to 0.
    // Only the first four are compared because more may arrive between the count reaching four and
    // the stop.
    QCOMPARE(seen.mid(0, 4), (QList<int>{1, 2, 0, 1}));
    QVERIFY(!tray->isAnimating());
    const int stoppedAt = tray->picture();
    QCOMPARE(stoppedAt, seen.last()); // the picture stays where it was
}

void tst_Janela::trayPictureAndTexts()
{
    showWindow();
    TrayIcon* tray = m_janela->trayIcon();
    // QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and their pixels
    // compared.
    auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    const QImage programIcon = image(QIcon(QStringLiteral(":/imagens/concordix.svg")));
    const QImage mini01 = image(QIcon(QStringLiteral(":/imagens/mini01.svg")));

    m_janela->setTrayPicture(2);
    QCOMPARE(image(tray->systemTrayIcon()->icon()), mini01);
    // The pictures are numbered 0 to 2, the same three the animation steps through, so 3 is the
    // first number past the end. The negative number below checks the other side.
    m_janela->setTrayPicture(3); // outside the list: the program icon
    QCOMPARE(image(tray->systemTrayIcon()->icon()), programIcon);
    m_janela->setTrayPicture(-1);
    QCOMPARE(image(tray->systemTrayIcon()->icon()), programIcon);
    m_janela->setTrayPicture(0);

    m_janela->setTrayHint(QString(200, QLatin1Char('h')));
    // The hint is cut and not refused: of 200 letters the first 127 remain.
    QCOMPARE(tray->hint(), QString(127, QLatin1Char('h')));

    // A balloon shows the title cut to 63 characters and the text cut to 255.
    m_janela->showBalloon(QString(70, QLatin1Char('T')), QString(300, QLatin1Char('b')));
    QStringList shown;
    // The lambda is called anew on each try, until the balloon is up or ten seconds are over. It
    // clears the list first, so texts from an earlier try do not pile up.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            shown.clear();
            const auto windows = QApplication::topLevelWidgets();
            for (QWidget* w : windows) {
                // The balloon widget is private to Qt and has no public header, so it is
                // recognised by class name among the top-level windows.
                if (!w->inherits("QBalloonTip") || !w->isVisible())
                    continue;
                const auto labels = w->findChildren<QLabel*>();
                for (QLabel* l : labels)
                    shown << l->text();
            }
            return !shown.isEmpty();
        }(),
        10000);
    // contains() on a string list matches whole entries only. A title of 62 or 64 letters would
    // not be found, so the exact length is checked here and for the text below.
    QVERIFY2(shown.contains(QString(63, QLatin1Char('T'))), qPrintable(shown.join(QLatin1Char('|'))));
    QVERIFY2(shown.contains(QString(255, QLatin1Char('b'))), qPrintable(shown.join(QLatin1Char('|'))));
}

void tst_Janela::stayOnTopChangedInPlace_data()
{
    QTest::addColumn<bool>("option");
    QTest::newRow("option checked") << true;
    QTest::newRow("option unchecked") << false;
}

void tst_Janela::stayOnTopChangedInPlace()
{
    QFETCH(bool, option);
    showWindow();
    // Kept for the comparison near the end: had the window been re-created on the way, it would
    // have another id.
    const WId id = m_janela->windowHandle()->winId();
    control<QCheckBox>(QStringLiteral("rz_sempre_acima"))->setChecked(option);

    // The state follows the check box: checked puts the window on top, unchecked leaves it as an
    // ordinary one.
    m_janela->applyStayOnTop();
    QCOMPARE(m_janela->isStayingOnTop(), option);
    // The window manager changes _NET_WM_STATE in its own time, so the property is polled instead
    // of read once.
    if (option)
        QTRY_VERIFY(xprop(id, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE")));
    else
        QTRY_VERIFY(!xprop(id, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE")));

    // Takes the window down from the top whatever the check box says and leaves the box as it is.
    // That is why the second applyStayOnTop() below can bring back the state of the option.
    m_janela->leaveStayOnTop();
    QVERIFY(!m_janela->isStayingOnTop());
    QTRY_VERIFY(!xprop(id, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE")));

    m_janela->applyStayOnTop();
    QCOMPARE(m_janela->isStayingOnTop(), option);
    // The same window all along, never hidden and re-created.
    QCOMPARE(m_janela->windowHandle()->winId(), id);
    QVERIFY(m_janela->isVisible());
    // Qt's own flag must agree with what the window manager was told, or Qt would bring the window
    // up in the wrong state if it ever had to create it again.
    QCOMPARE(m_janela->windowFlags().testFlag(Qt::WindowStaysOnTopHint), option);
}

void tst_Janela::minimiseAndRestore_data()
{
    QTest::addColumn<bool>("hideOnMinimize");
    QTest::addColumn<bool>("iconOn");
    QTest::addColumn<bool>("hidden");
    // The window is hidden only when both are true: the option to hide and an icon in the tray.
    // Without the icon there would be nothing left to click to get the window back, so the third
    // row expects it to stay.
    QTest::newRow("to the tray") << true << true << true;
    QTest::newRow("to the task bar") << false << true << false;
    QTest::newRow("icon switched off never hides") << true << false << false;
}

void tst_Janela::minimiseAndRestore()
{
    QFETCH(bool, hideOnMinimize);
    QFETCH(bool, iconOn);
    QFETCH(bool, hidden);
    showWindow();
    // The icon is switched off before minimising, since the choice between hiding and staying on
    // the task bar depends on it.
    if (!iconOn)
        m_janela->switchOffTray();
    m_janela->setHideOnMinimize(hideOnMinimize);

    m_janela->minimizeApp();
    // Minimising is a request to the window manager, so the state is awaited. A hidden window
    // still counts as minimised for Qt, so this check holds for all rows.
    QTRY_VERIFY(m_janela->isMinimized());
    if (hidden)
        QTRY_VERIFY(!m_janela->isVisible());
    else
        QVERIFY(m_janela->isVisible());
    // The window's own record must say minimised in both cases, whether it is hidden or still on
    // the task bar.
    QVERIFY(m_janela->isMinimizado());

    m_janela->restoreApp();
    // Restoring has two things to undo, being hidden and being minimised. Each is awaited by
    // itself, as one can be gone before the other.
    QTRY_VERIFY(m_janela->isVisible());
    QTRY_VERIFY(!m_janela->isMinimized());
    QVERIFY(!m_janela->isMinimizado());
}

void tst_Janela::closeBoxRemovesIconAndHides_data()
{
    QTest::addColumn<bool>("hideOnMinimize");
    QTest::newRow("minimising to the tray off") << false;
    QTest::newRow("minimising to the tray on") << true;
}

void tst_Janela::closeBoxRemovesIconAndHides()
{
    QFETCH(bool, hideOnMinimize);
    showWindow();
    m_janela->setHideOnMinimize(hideOnMinimize);
    QVERIFY(m_janela->trayIcon()->systemTrayIcon()->isVisible());
    bool iconGoneBeforeHide = false;
    // Notes the state of the tray icon at the very moment the window is hidden. Looking only after
    // the close could not tell which of the two went first.
    struct Watch : QObject
    {
        JanelaConcordix* w;
        bool* flag;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Hide)
                *flag = !w->trayIcon()->systemTrayIcon()->isVisible();
            // Returning false lets the event go on to the window; true would swallow it.
            return false;
        }
    } watch;
    watch.w = m_janela.get();
    watch.flag = &iconGoneBeforeHide;
    // The filter and the flag it points to live on the stack while the window outlives this
    // function. The flag is declared first, so it also outlives the filter when a failed check
    // returns early, and Qt drops a destroyed filter by itself.
    m_janela->installEventFilter(&watch);

    // The window manager's close, as the close box or Alt+F4 sends it: _NET_CLOSE_WINDOW to the
    // manager, which sends WM_DELETE_WINDOW (a key sent to the window would depend on the focus).
    QCOMPARE(QProcess::execute(QStringLiteral("wmctrl"),
                               {QStringLiteral("-i"), QStringLiteral("-c"),
                                QString::number(m_janela->windowHandle()->winId())}),
             0);
    // wmctrl returns once it has sent its message; the window manager and the window act on it
    // afterwards, so the hiding is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!m_janela->isVisible(), 10000);
    QVERIFY(!m_janela->trayIcon()->systemTrayIcon()->isVisible());
    QVERIFY(!m_janela->trayIcon()->isShown());
    QVERIFY(iconGoneBeforeHide);
    m_janela->removeEventFilter(&watch);
}

void tst_Janela::errorInHandlerIsReported()
{
    showWindow();
    ThrowingWidget thrower;
    thrower.resize(60, 40);
    thrower.show();
    QVERIFY(QTest::qWaitForWindowExposed(&thrower));
    // In place before the click, because the report is modal and without something to close it the
    // test would wait for ever.
    ModalAnswerer boxes(ModalAnswerer::Scope::MessageBoxes);
    QString reportName;
    // The name is copied while the box is open, as the box may be gone by the time the test
    // compares it.
    boxes.inspect = [&](QWidget* box) { reportName = box->objectName(); };
    QTest::mouseClick(&thrower, Qt::LeftButton);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(reportName, QStringLiteral("error_report"));
    QVERIFY2(boxes.seen.first().text.contains(QLatin1String("handler failed: disk on fire")),
             qPrintable(boxes.seen.first().text));
    QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
    // The program goes on: the next event is handled, and reported again.
    QTest::mouseClick(&thrower, Qt::LeftButton);
    QTRY_COMPARE(boxes.seen.size(), 2);
    QVERIFY(m_janela->isVisible());
}

void tst_Janela::errorReportSpeaksTheLanguage_data()
{
    QTest::addColumn<QString>("file"); // a language file beside the sources; "" none; "partial" one
                                       // whose section holds only the header
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("close");
    // Used in two rows on purpose: the built-in texts are the same as those of the Portuguese
    // file.
    const QString pt = QStringLiteral("Ocorreu um erro inesperado. O Concordix continua em execução.");
    QTest::newRow("Portuguese") << "portugues.ini" << pt << "Detalhes do erro:" << "&Fechar";
    QTest::newRow("English") << "english.ini"
                             << "An unexpected error occurred. Concordix is still running."
                             << "Error details:" << "&Close";
    QTest::newRow("Spanish") << "espanol.ini"
                             << "Se produjo un error inesperado. Concordix sigue en ejecución."
                             << "Detalles del error:" << "&Cerrar";
    QTest::newRow("no language file: the built-in texts") << "" << pt << "Detalhes do erro:"
                                                          << "&Fechar";
    QTest::newRow("keys missing keep the built-in texts")
        << "partial" << "Only a header" << "Detalhes do erro:" << "&Fechar";
}

void tst_Janela::errorReportSpeaksTheLanguage()
{
    QFETCH(QString, file);
    QFETCH(QString, header);
    QFETCH(QString, details);
    QFETCH(QString, close);
    QTemporaryDir dir;
    QString path;
    if (file == QLatin1String("partial")) {
        path = dir.filePath(QStringLiteral("partial.ini"));
        // The file object ends with this block, which closes it and puts the text on disk before
        // it is loaded below.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two ways of being absent in one file: detalhes is there but empty, and the key for the
        // close button is missing altogether. The row expects the built-in text for both.
        f.write("[Exception Log]\ncabecalho=Only a header\ndetalhes=\n");
    } else if (!file.isEmpty()) {
        path = QStringLiteral(CONCORDIX_SOURCE_DIR "/Idiomas/") + file;
    }
    // The texts hold for the whole program, not for one box, so they stay set until they are
    // replaced.
    setErrorReportTexts(ErrorReportTexts::load(path));
    // Puts the built-in texts back when the function ends. A destructor does it because a failed
    // check returns early, and the tests after this one would otherwise see the wrong language.
    struct Restore
    {
        ~Restore() { setErrorReportTexts(ErrorReportTexts::load(QString())); }
    } restore;

    ModalAnswerer boxes(ModalAnswerer::Scope::MessageBoxes);
    QString closeText;
    boxes.inspect = [&](QWidget* box) {
        if (auto* b = box->findChild<QPushButton*>(QStringLiteral("fechar")))
            closeText = b->text();
    };
    // Markup in an error's text is shown as it is.
    showErrorReport(QStringLiteral("cannot read <b>a&b</b>"));
    // No waiting is needed: showErrorReport() returns only after the box has been closed.
    QCOMPARE(boxes.seen.size(), 1);
    // The text is the header, an empty line, the details caption and the error on a line of its
    // own. The tags and the ampersand must come through unchanged.
    QCOMPARE(boxes.seen.first().text,
             header + QStringLiteral("\n\n") + details + QStringLiteral("\ncannot read <b>a&b</b>"));
    QCOMPARE(closeText, close);
}

void tst_Janela::errorReportCopiesAndStaysOpen()
{
    // Emptied first, so that text left by something earlier cannot make the last check pass.
    QGuiApplication::clipboard()->clear();
    int shown = 0;
    // showErrorReport() does not return while the box is open, so the presses must come from
    // inside its event loop. The timer fires there every 20 milliseconds and acts only when a
    // visible message box is the active modal window.
    QTimer poll;
    poll.setInterval(20);
    // Each press closes the box at once; the copy opens it again.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        ++shown;
        // The first box gets the copy button and the one that opens after it the close button,
        // which ends the call. Hence the count of two below.
        const char* button = shown == 1 ? "copiar" : "fechar";
        QTest::mouseClick(guitest::control<QPushButton>(box, button), Qt::LeftButton);
    });
    poll.start();
    showErrorReport(QStringLiteral("the text to copy"));
    QCOMPARE(shown, 2);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the text to copy"));
}

void tst_Janela::settingsFolderMadeAtStart()
{
    QTemporaryDir root;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Set before the window is built, because it settles the path of its settings at that time:
    // settingsFile() is still expected to give this folder after the variable has been put back.
    // Two levels of the path do not exist yet, so the whole chain has to be made.
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/not/yet")).toUtf8());
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    qputenv("XDG_CONFIG_HOME", saved);
    const QString folder = root.path() + QStringLiteral("/not/yet/Tremoni/Concordix");
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(m_janela->settingsFile(), folder + QStringLiteral("/config.ini"));
}

void tst_Janela::startupWriteFailureIsReported()
{
    // The settings folder cannot be made where a plain file stands, so the first settings write at
    // start fails; that is reported and the window opens all the same.
    QTemporaryDir root;
    // A file in the folder's place stops everyone. Taking away write permission would not, since
    // the superuser may write regardless and tests are often run that way.
    QFile blocker(root.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8());
    // Must exist before the window does, as the failure happens during its start.
    ModalAnswerer boxes(ModalAnswerer::Scope::MessageBoxes);
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    showWindow();
    qputenv("XDG_CONFIG_HOME", saved);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
    // The leading line break shows that the message begins a line of its own under the details
    // caption.
    QVERIFY2(boxes.seen.first().text.contains(QLatin1String("\nUnable to write to ")),
             qPrintable(boxes.seen.first().text));
    QVERIFY(boxes.seen.first().text.contains(QLatin1String("config.ini")));
    QVERIFY(m_janela->isVisible());
    QCOMPARE(m_janela->windowTitle(), QStringLiteral("Concordix"));
}

void tst_Janela::startWithUnwritableSettings_data()
{
    QTest::addColumn<QString>("blocker"); // what stands in the settings folder's way
    QTest::addColumn<bool>("reported");   // the start's settings write fails and is reported

    // Opening a FIFO in the ordinary way blocks until something opens its other end, so a start
    // that did so would hang here instead of failing.
    QTest::newRow("config.ini a FIFO") << "fifo" << true;
    QTest::newRow("config.ini a folder") << "folder" << true;
    // Opening /dev/full succeeds, but each write to it fails as if the disk were full, so the
    // error shows up only when data is written.
    QTest::newRow("config.ini a link to /dev/full") << "/dev/full" << true;
    // Reading /dev/zero never reaches an end, so a reader that waits for the end of the file would
    // not come back.
    QTest::newRow("config.ini a link to /dev/zero") << "/dev/zero" << true;
    // A relative target is resolved in the link's own folder, so this link points to itself and
    // cannot be opened.
    QTest::newRow("config.ini a link loop") << "config.ini" << true;
    // The target lies in a folder that does not exist, so writing through the link cannot create
    // the file either.
    QTest::newRow("config.ini a dangling link") << "missing/config.ini" << true;
    QTest::newRow("Tremoni a file") << "Tremoni" << true;
    // Here config.ini itself can be made and written, so no report is expected and the stored
    // values are checked at the end.
    QTest::newRow("a FIFO named config.ini.lock beside") << "lock" << false;
}

// Whatever stands in the way of the settings file, the program starts, applies the language, fills
// the language box and shows the memory, with its settings in memory; a failed write is reported
// once, and clicks that fail to write again are not reported again.
void tst_Janela::startWithUnwritableSettings()
{
    QFETCH(QString, blocker);
    QFETCH(bool, reported);

    QTemporaryDir root;
    const QByteArray tremoni = QFile::encodeName(root.path() + QStringLiteral("/Tremoni"));
    const QByteArray folder = tremoni + "/Concordix";
    const QByteArray config = folder + "/config.ini";
    // The file takes the name of the upper folder, so Concordix below it cannot exist. The other
    // cases make the folder first and put the obstacle inside it.
    if (blocker == QLatin1String("Tremoni")) {
        QFile f(QFile::decodeName(tremoni));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        // The words fifo, lock and folder choose what is made; any other value is used as it
        // stands as the target of a link named config.ini. The mode 0600 gives the user full
        // access, so permission is not what makes a write fail.
        if (blocker == QLatin1String("fifo"))
            QVERIFY(::mkfifo(config.constData(), 0600) == 0);
        else if (blocker == QLatin1String("lock"))
            QVERIFY(::mkfifo((config + ".lock").constData(), 0600) == 0);
        else if (blocker == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(QFile::decodeName(config)));
        else
            QVERIFY(::symlink(QFile::encodeName(blocker).constData(), config.constData()) == 0);
    }

    // The window from init() goes first, while the environment still points to its own settings,
    // and does not live beside the new one.
    m_janela.reset();
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path()));
    ModalAnswerer boxes(ModalAnswerer::Scope::MessageBoxes);
    m_janela = std::make_unique<JanelaConcordix>();
    m_janela->setPauses(WindowPauses::none());
    qputenv("XDG_CONFIG_HOME", saved);
    showWindow();
    if (reported) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        QVERIFY2(boxes.seen.first().text.contains(QLatin1String("\nUnable to write to "))
                     && boxes.seen.first().text.contains(QLatin1String("config.ini")),
                 qPrintable(boxes.seen.first().text));
    }

    // The window is complete: the language applied, the box filled with its item selected, the
    // options as their defaults give them, the memory shown.
    const QString portugues = QCoreApplication::applicationDirPath() + QStringLiteral("/Idiomas/portugues.ini");
    const QString name = RegIni::ReadString(portugues, QStringLiteral("info"), QStringLiteral("idioma"), QString());
    // If the file were missing, each of these reads would give its empty default. This check keeps
    // the comparisons below from being made against empty strings.
    QVERIFY(!name.isEmpty());
    QCOMPARE(control<QLabel>(QStringLiteral("title_memoria"))->text(),
             RegIni::ReadString(portugues, QStringLiteral("traducao"), QStringLiteral("M65"), QString()));
    QCOMPARE(control<QGroupBox>(QStringLiteral("grupo_opcao"))->title(),
             RegIni::ReadString(portugues, QStringLiteral("traducao"), QStringLiteral("M2"), QString()));
    auto* idiomas = control<QComboBox>(QStringLiteral("idiomas"));
    QCOMPARE(idiomas->count(), 3);
    QCOMPARE(idiomas->currentText(), name);
    // With no settings to read, both options show their defaults: minimising to the tray on,
    // staying on top off.
    QVERIFY(control<QCheckBox>(QStringLiteral("rz_minimizar"))->isChecked());
    QVERIFY(!control<QCheckBox>(QStringLiteral("rz_sempre_acima"))->isChecked());
    auto* memoria = control<QLabel>(QStringLiteral("memoria_usada"));
    QTRY_VERIFY_WITH_TIMEOUT(memoria->text().contains(QRegularExpression(QStringLiteral("\\d"))), 5000);

    // Each click writes again; a failure already reported is not reported at every click.
    auto* acima = control<QCheckBox>(QStringLiteral("rz_sempre_acima"));
    // The point lies over the indicator at the left end of the box. Without a point the click
    // would go to the centre, which for a box of 102 by 35 is in the caption.
    QTest::mouseClick(acima, Qt::LeftButton, {}, QPoint(8, acima->height() / 2));
    // The second click takes the option back, so the box ends unchecked and the settings have been
    // written twice.
    QTest::mouseClick(acima, Qt::LeftButton, {}, QPoint(8, acima->height() / 2));
    // That no further box appears cannot be awaited, so the test gives a late one 300 milliseconds
    // to show up before counting.
    QTest::qWait(300);
    QCOMPARE(boxes.seen.size(), reported ? 1 : 0);
    QVERIFY(!acima->isChecked());
    if (!reported) {
        // The default passed is true, the opposite of what is expected, so false can only come
        // from the file. A missing key or file would fail the check.
        QCOMPARE(RegIni::ReadBool(QFile::decodeName(config), QStringLiteral("opcao"), QStringLiteral("form_topo"), true), false);
        // One entry for each language the box offers, matching the count of three above.
        QCOMPARE(RegIni::ReadSectionValues(QFile::decodeName(config), QStringLiteral("idiomas_instalados")).size(), 3);
    }
}

CONCORDIX_GUI_TEST_MAIN(tst_Janela)

#include "tst_janela.moc"
