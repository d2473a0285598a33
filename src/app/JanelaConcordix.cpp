#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "app/FileDropReceiver.h"
#include "app/Traducao.h"
#include "app/TrayIcon.h"
#include "app/WrapCheckStyle.h"
#include "dialogs/DialogLook.h"
#include "core/FolderListing.h"
#include "core/FolderVerifier.h"
#include "core/Funcoes.h"
#include "core/Ini.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormAbrir.h"
#include "dialogs/FormPasta.h"
#include "dialogs/Resources.h"
#include "dialogs/Ask.h"
#include "dialogs/ErrorReport.h"
#include "dialogs/ListaArquivosView.h"
#include "workers/ThreadMD5Copia.h"
#include "workers/ThreadMD5Multiplo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cerrno>

namespace concordix {

namespace {

constexpr int kClientWidth = 577;
constexpr int kClientHeight = 369;

QIcon picture(const char* name)
{
    return QIcon(QStringLiteral(":/imagens/%1.svg").arg(QLatin1String(name)));
}

} // namespace

QString JanelaConcordix::applicationTitle()
{
    return Ask::title();
}

JanelaConcordix::JanelaConcordix(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::JanelaConcordix>())
    , m_settings(std::make_unique<IniBatch>())
{
    initResources();
    useProgramFont();
    ui->setupUi(this);
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);
    m_design = {ui->page_controle->geometry(), ui->lista_arquivos->geometry(),
                ui->lab09->geometry(), ui->bt_copiar->geometry()};
    m_sizeSave = new QTimer(this);
    m_sizeSave->setSingleShot(true);
    m_sizeSave->setInterval(400);
    connect(m_sizeSave, &QTimer::timeout, this, &JanelaConcordix::saveWindowSize);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    for (QWidget* page : {ui->tab01, ui->tab02}) {
        page->setAutoFillBackground(true);
        page->setPalette(white);
    }

    // Two-line option captions wrap inside their boxes and stand centred beside the indicator.
    auto* wrapStyle = new WrapCheckStyle(this);
    ui->rz_sempre_acima->setStyle(wrapStyle);
    ui->rz_minimizar->setStyle(wrapStyle);
    ui->rz_subdiretorios->setStyle(wrapStyle);
    ui->rz_extras->setStyle(wrapStyle);

    for (QFrame* square : {ui->cor_origem, ui->cor_destino}) {
        QPalette pal = square->palette();
        pal.setColor(QPalette::Window, Qt::white);
        square->setPalette(pal);
    }
    for (QWidget* panel : {ui->painel_origem, ui->painel_destino, ui->RzPanel1}) {
        panel->setAutoFillBackground(true);
        panel->setPalette(white);
    }

    // The rejected list's look (header, columns) is set where the list is made: ListaArquivosView.

    memoria_time = new QTimer(this);
    memoria_time->setObjectName(QStringLiteral("memoria_time"));
    memoria_time->setInterval(500);

    AbrirDialogo = new FormAbrir(this);

    drag_a_origem = new FileDropReceiver(ui->painel_origem, QStringLiteral("drag_a_origem"));
    drag_a_destino = new FileDropReceiver(ui->painel_destino, QStringLiteral("drag_a_destino"));
    acceptFolderDrops();
    addDigestButtons();

    createTray();
    qApp->installEventFilter(new DialogsOverMainWindow(this));

    connect(ui->bt01, &QToolButton::clicked, this, &JanelaConcordix::bt01Click);
    connect(ui->bt02, &QToolButton::clicked, this, &JanelaConcordix::bt02Click);
    connect(ui->bt_verificar01, &QToolButton::clicked, this, &JanelaConcordix::bt_verificar01Click);
    connectFileEdits();
    connect(drag_a_origem, &FileDropReceiver::filesDropped, this,
            &JanelaConcordix::drag_a_origemFMDragDrop);
    connect(drag_a_destino, &FileDropReceiver::filesDropped, this,
            &JanelaConcordix::drag_a_destinoFMDragDrop);
    connect(ui->bt_verificar02, &QToolButton::clicked, this, &JanelaConcordix::bt_verificar02Click);
    // Enter in a folder edit is the Verify button, as in a form whose default button it is.
    for (QLineEdit* edit : {ui->pasta_origem, ui->pasta_destino})
        connect(edit, &QLineEdit::returnPressed, this, &JanelaConcordix::bt_verificar02Click);
    connect(ui->bt_copiar, &QPushButton::clicked, this, &JanelaConcordix::bt_copiarClick);
    connect(ui->btu01, &QToolButton::clicked, this, &JanelaConcordix::btu01Click);
    connect(ui->btu02, &QToolButton::clicked, this, &JanelaConcordix::btu02Click);
    connect(ui->rz_extras, &QCheckBox::toggled, this, &JanelaConcordix::rz_extrasClick);
    connect(ui->lista_arquivos, &QTreeView::doubleClicked, this,
            &JanelaConcordix::lista_arquivosDblClick);
    connect(ui->rz_sempre_acima, &QCheckBox::toggled, this, &JanelaConcordix::rz_sempre_acimaClick);
    connect(ui->rz_minimizar, &QCheckBox::toggled, this, &JanelaConcordix::rz_minimizarClick);
    // Only the user's pick: the program's own selections (start-up, a declined switch) start none.
    connect(ui->idiomas, &QComboBox::activated, this, &JanelaConcordix::idiomasChange);
    ui->idiomas->installEventFilter(this);
    ui->image_site->installEventFilter(this);
    connect(memoria_time, &QTimer::timeout, this, &JanelaConcordix::memoria_timeTimer);

    FormCreate();

    // Centred on the desktop when first shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

JanelaConcordix::~JanelaConcordix() = default;

void JanelaConcordix::createTray()
{
    pop_tray = std::make_unique<QMenu>();
    pop_tray->setObjectName(QStringLiteral("pop_tray"));

    RestaurarMinimizar1 = pop_tray->addAction(picture("minimize"),
                                              QStringLiteral("&Restaurar / Minimizar"));
    RestaurarMinimizar1->setObjectName(QStringLiteral("RestaurarMinimizar1"));

    menu_sobre = new QAction(picture("about"), QStringLiteral("menu_sobre"), pop_tray.get());
    menu_sobre->setObjectName(QStringLiteral("menu_sobre"));
    Sobre1 = pop_tray->addAction(menu_sobre->icon(), menu_sobre->text());
    Sobre1->setObjectName(QStringLiteral("Sobre1"));
    // The menu entry follows its action, as a menu item bound to an action does.
    connect(menu_sobre, &QAction::changed, Sobre1, [this] {
        Sobre1->setText(menu_sobre->text());
        Sobre1->setEnabled(menu_sobre->isEnabled());
    });
    connect(Sobre1, &QAction::triggered, menu_sobre, &QAction::trigger);

    N1 = pop_tray->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));

    Sair1 = pop_tray->addAction(picture("s"), QStringLiteral("&Sair"));
    Sair1->setObjectName(QStringLiteral("Sair1"));

    connect(RestaurarMinimizar1, &QAction::triggered, this,
            &JanelaConcordix::RestaurarMinimizar1Click);
    connect(menu_sobre, &QAction::triggered, this, &JanelaConcordix::menu_sobreExecute);
    connect(Sair1, &QAction::triggered, this, &JanelaConcordix::Sair1Click);
    // The about action's enabling rule, at the moments it can change or be seen.
    connect(Sair1, &QAction::changed, this, &JanelaConcordix::menu_sobreUpdate);
    connect(menu_sobre, &QAction::changed, this, &JanelaConcordix::menu_sobreUpdate);
    connect(pop_tray.get(), &QMenu::aboutToShow, this, &JanelaConcordix::menu_sobreUpdate);

    tray_icone = new TrayIcon(this);
    tray_icone->setMenu(pop_tray.get());
    connect(tray_icone, &TrayIcon::leftDoubleClicked, this,
            &JanelaConcordix::tray_iconeLButtonDblClick);
    // Hidden in a tray that is gone, the program could never be reached again: it comes back,
    // with the dialogs that hid with it (a run's progress dialog).
    connect(tray_icone, &TrayIcon::hostLost, this, [this] {
        if (!isVisible())
            restoreApp();
    });
    tray_icone->show();
}

// ---- Creation sequence ----------------------------------------------------------------------

void JanelaConcordix::FormCreate()
{
    m_creating = true;
    try {
        startMemoryDisplay();
        showFirstPage();
        clearIndicators();
        applyTitle();
        locateSettings();
        loadLanguages();
        welcomeOnFirstStart();
        restoreOptions();
        applyOptions();
    } catch (...) {
        // Reported once the window is up, which opens all the same.
        const QString text = describeCurrentException();
        QTimer::singleShot(0, this, [text] { showErrorReport(text); });
    }
    m_creating = false;
    // The start's one rewrite; its failure is reported once the window is up.
    commitSettings(false);
}

void JanelaConcordix::saveSettings()
{
    if (!m_creating)
        commitSettings(true);
}

void JanelaConcordix::commitSettings(bool reportNow)
{
    try {
        m_settings->commit();
        m_settingsFailing = false;
    } catch (const IniWriteError& e) {
        if (m_settingsFailing)
            return;
        m_settingsFailing = true;
        const QString text = QString::fromLocal8Bit(e.what());
        if (reportNow)
            showErrorReport(text);
        else
            QTimer::singleShot(0, this, [text] { showErrorReport(text); });
    }
}

void JanelaConcordix::startMemoryDisplay()
{
    memoria_time->start();
}

void JanelaConcordix::showFirstPage()
{
    ui->page_controle->setCurrentIndex(0);
}

void JanelaConcordix::clearIndicators()
{
    teste_md5 = false;
    sobre_aberto = false;
    minimizado = false;
}

void JanelaConcordix::applyTitle()
{
    setWindowTitle(applicationTitle());
    setTrayHint(applicationTitle());
}

void JanelaConcordix::locateSettings()
{
    const QString folder = pasta_programa();
    m_settingsFile = folder + QStringLiteral("config.ini");
    m_settings->setFile(m_settingsFile);
    // Whether it succeeded is not checked here: the first write into it reports a failure.
    makeFolderPath(folder);
}

void JanelaConcordix::loadLanguages()
{
    carregar_idiomas(*this);
}

void JanelaConcordix::applyOptions()
{
    applyStayOnTop();
    setHideOnMinimize(ui->rz_minimizar->isChecked());
}

// ---- Close ----------------------------------------------------------------------------------

void JanelaConcordix::closeEvent(QCloseEvent* event)
{
    // The user's close (close box, window manager) does not cut a folder verification short: it
    // asks the stop question, and leaves once the run has stopped. The program's own close (a
    // stop signal, the end of a stopped run) leaves at once.
    if (event->spontaneous() && holdCloseForRun()) {
        event->ignore();
        return;
    }
    if (m_sizeSave->isActive()) {
        m_sizeSave->stop();
        saveWindowSize();
    }
    // The icon goes before the window, and the program ends even when minimising hides in the tray.
    switchOffTray();
    event->accept();
    hide();
    endEventLoop();
}

void JanelaConcordix::Sair1Click()
{
    endEventLoop();
}

void JanelaConcordix::endEventLoop()
{
    // exit, not quit: quit asks every window to close first and gives up when one refuses, as the
    // wait dialog does. Only a running loop is told to end: exit() outside one would make every
    // later modal dialog return at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

// ---- Tray icon operations -------------------------------------------------------------------

void JanelaConcordix::showBalloon(const QString& title, const QString& text)
{
    tray_icone->showBalloon(title, text);
}

void JanelaConcordix::startAnimation()
{
    tray_icone->startAnimation();
}

void JanelaConcordix::stopAnimation()
{
    tray_icone->stopAnimation();
}

void JanelaConcordix::setTrayPicture(int index)
{
    tray_icone->setPicture(index);
}

void JanelaConcordix::setTrayHint(const QString& hint)
{
    tray_icone->setHint(hint);
}

void JanelaConcordix::switchOffTray()
{
    tray_icone->switchOff();
}

void JanelaConcordix::setHideOnMinimize(bool on)
{
    tray_icone->setHideOnMinimize(on);
}

bool JanelaConcordix::hideOnMinimize() const
{
    return tray_icone->hideOnMinimize();
}

namespace {
// Windows that hide with the application: its own windows and dialogs, not the tray icon, its
// menu, tool tips or balloons. A box or dialog modal to the whole application stays: it runs its
// own event loop, which hiding it would end as if it had been answered.
bool hidesWithApplication(const QWidget* w)
{
    const Qt::WindowType type = w->windowType();
    return (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool)
        && !w->inherits("QSystemTrayIconSys") && w->windowModality() != Qt::ApplicationModal;
}
} // namespace

void JanelaConcordix::hideApplication()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w == this || !w->isVisible() || !hidesWithApplication(w))
            continue;
        w->hide();
        m_hiddenWithApplication.append(w);
    }
    hide();
}

void JanelaConcordix::showHiddenWindows()
{
    // After the window they stand over; those closed meanwhile are gone.
    const QList<QPointer<QWidget>> windows = std::exchange(m_hiddenWithApplication, {});
    for (const QPointer<QWidget>& w : windows) {
        if (w) {
            // One the window manager minimised with the window would come back minimised.
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
            w->raise();
        }
    }
}

void JanelaConcordix::minimizeApp()
{
    if (isMinimized()) {
        // Already minimised: only hiding in the tray may be missing.
        if (isVisible() && tray_icone->isShown() && tray_icone->hideOnMinimize())
            hideApplication();
        tray_iconeMinimizeApp();
        return;
    }
    if (tray_icone->isShown() && tray_icone->hideOnMinimize()) {
        // Straight into the tray, with every other window of the application. Asking the window
        // manager to iconify a window we hide at once races with its answer (seen under openbox:
        // the window comes back, or a later restore is undone), so the minimised state is only
        // recorded; changeEvent runs the handler.
        hideApplication();
        overrideWindowState(windowState() | Qt::WindowMinimized);
        return;
    }
    showMinimized(); // changeEvent runs the handler
}

void JanelaConcordix::restoreApp()
{
    if (pop_tray->isVisible() || m_leaveAfterStop)
        return;
    m_restoring = true;
    showNormal();
    showHiddenWindows();
    if (tray_icone->isShown()) {
        raise();
        activateWindow();
    }
    m_restoring = false;
    tray_iconeRestoreApp();
}

void JanelaConcordix::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const bool wasMinimized = old & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimized) {
        if (tray_icone->isShown() && tray_icone->hideOnMinimize()) {
            // Hidden once the minimise has been carried out, which takes the task-bar entry away.
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    hideApplication();
            });
        }
        tray_iconeMinimizeApp();
    } else if (!isMinimized() && wasMinimized && !m_restoring && isVisible()) {
        // A window hidden in the tray may be told it is no longer minimised when it is unmapped;
        // that is no restore.
        tray_iconeRestoreApp();
    }
}

void JanelaConcordix::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int dw = std::max(0, width() - kClientWidth);
    const int dh = std::max(0, height() - kClientHeight);
    ui->page_controle->resize(m_design.page.size() + QSize(dw, dh));
    ui->lista_arquivos->setGeometry(m_design.list.adjusted(0, 0, dw, dh));
    ui->lab09->resize(m_design.listCaption.width() + dw, m_design.listCaption.height());
    // The copy button stays centred under the list.
    ui->bt_copiar->move(m_design.copyButton.topLeft() + QPoint(dw / 2, dh));
    if (!m_creating)
        m_sizeSave->start();
}

// ---- Stay on top ----------------------------------------------------------------------------

namespace {
void setStaysOnTop(QWidget* w, bool on)
{
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    // QWidget::setWindowFlags would hide and re-create the window; the platform window takes the
    // change in place, and the widget's own copy of the flags is kept in step with it.
    w->overrideWindowFlags(flags);
    if (QWindow* handle = w->windowHandle())
        handle->setFlags(flags);
}
} // namespace

void JanelaConcordix::leaveStayOnTop()
{
    setStaysOnTop(this, false);
}

void JanelaConcordix::applyStayOnTop()
{
    setStaysOnTop(this, ui->rz_sempre_acima->isChecked());
}

bool JanelaConcordix::isStayingOnTop() const
{
    if (const QWindow* handle = windowHandle())
        return handle->flags().testFlag(Qt::WindowStaysOnTopHint);
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// ---- Events routed to handlers --------------------------------------------------------------

namespace {
bool isEntry(const QEvent* event)
{
    if (event->type() != QEvent::FocusIn)
        return false;
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}
} // namespace

bool JanelaConcordix::eventFilter(QObject* watched, QEvent* event)
{
    // Entering the box: the focus moved into it (not handed back by its own list or by the window
    // becoming active again), or the wheel turned over it, which picks an item without the focus.
    if (watched == ui->idiomas && (isEntry(event) || (event->type() == QEvent::Wheel
                                                      && !ui->idiomas->hasFocus())))
        idiomasEnter();
    else if (watched == ui->image_site && event->type() == QEvent::MouseButtonRelease)
        image_siteClick();
    return QWidget::eventFilter(watched, event);
}

// ---- Handlers whose behaviour belongs to other parts of the program -------------------------

void JanelaConcordix::tray_iconeMinimizeApp()
{
    minimizado = true;
}

void JanelaConcordix::tray_iconeRestoreApp()
{
    minimizado = false;
}

void JanelaConcordix::bt_verificar02Click()
{
    // The run refuses empty texts, one folder under two names and unusable folders itself,
    // before it reads anything.
    teste_md5 = false;
    minimizado = false;
    iniciar_verificacao_multipla();
}

void JanelaConcordix::iniciar_verificacao_multipla()
{
    ThreadMD5Multiplo::iniciar(*this, *this,
                               {teste_md5 ? FolderRunMode::Recheck : FolderRunMode::Full,
                                m_pauses.run});
}

void JanelaConcordix::bt_copiarClick()
{
    ThreadMD5Copia::bt_copiarClick(*this, *this, m_pauses);
}

void JanelaConcordix::btu01Click()
{
    chooseFolderInto(*this, this, ui->pasta_origem);
}

void JanelaConcordix::btu02Click()
{
    chooseFolderInto(*this, this, ui->pasta_destino);
}

void JanelaConcordix::nameBrowseControls()
{
    const std::pair<QWidget*, QString> names[] = {
        {ui->bt01, lerid(Msg::ChooseSourceFile)},
        {ui->bt02, lerid(Msg::ChooseDestinationFile)},
        {ui->btu01, lerid(Msg::ChooseSourceFolder)},
        {ui->btu02, lerid(Msg::ChooseDestinationFolder)},
        {ui->arq_origem, lerid(Msg::SourceFilePath)},
        {ui->arq_destino, lerid(Msg::DestinationFilePath)},
        {ui->pasta_origem, lerid(Msg::SourceFolderPath)},
        {ui->pasta_destino, lerid(Msg::DestinationFolderPath)},
        {ui->cor_origem, lerid(Msg::DropBoxHint)},
        {ui->cor_destino, lerid(Msg::DropBoxHint)},
    };
    for (const auto& [control, name] : names) {
        // Our own texts, with no markup: shown as written.
        control->setToolTip(name);
        control->setAccessibleName(name);
    }
}

void JanelaConcordix::lista_arquivosDblClick()
{
    showRowDetails(ui->lista_arquivos);
}

} // namespace concordix
