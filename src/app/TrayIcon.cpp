#include "app/TrayIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace concordix {

namespace {

constexpr int kDockWatchMs = 250;
// Qt tells no one when the tray host goes; its availability is looked at this often.
constexpr int kHostWatchMs = 300;

// Qt's own window for the icon on X11 (XEmbed tray). It exists only when a tray host was there
// when the icon was shown, and Qt maps it only once the host has embedded it, so an exposed one
// is an icon in the tray. A program has one tray icon, so the first such window is ours.
QWidget* trayIconWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->inherits("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

bool embeddedInTray(const QSystemTrayIcon* icon)
{
    if (!icon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    const QWidget* w = trayIconWindow();
    if (!w)
        return false;
    const QWindow* handle = w->windowHandle();
    return w->isVisible() && handle && handle->isExposed() && !icon->geometry().isEmpty();
}

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(this))
    , m_animation(new QTimer(this))
    , m_dockWatch(new QTimer(this))
    , m_hostWatch(new QTimer(this))
    , m_pictures{QIcon(QStringLiteral(":/imagens/mini.svg")),
                 QIcon(QStringLiteral(":/imagens/mini02.svg")),
                 QIcon(QStringLiteral(":/imagens/mini01.svg"))}
    , m_programIcon(QStringLiteral(":/imagens/concordix.svg"))
{
    setObjectName(QStringLiteral("tray_icone"));
    m_icon->setObjectName(QStringLiteral("tray_icone"));
    m_icon->setIcon(m_pictures.at(0));
    m_animation->setInterval(kAnimationMs);
    connect(m_animation, &QTimer::timeout, this, &TrayIcon::advance);
    m_dockWatch->setInterval(kDockWatchMs);
    connect(m_dockWatch, &QTimer::timeout, this, &TrayIcon::watchDocking);
    m_hostWatch->setInterval(kHostWatchMs);
    connect(m_hostWatch, &QTimer::timeout, this, &TrayIcon::watchHost);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            Q_EMIT leftDoubleClicked();
    });
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    m_on = true;
    m_icon->show();
    if (!m_docked)
        m_dockWatch->start();
}

void TrayIcon::switchOff()
{
    m_on = false;
    m_docked = false;
    m_reoffered = false;
    m_hostGone = false;
    m_dockWatch->stop();
    m_hostWatch->stop();
    m_icon->hide();
}

void TrayIcon::watchDocking()
{
    if (!m_on) {
        m_dockWatch->stop();
        return;
    }
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    bool inTray = false;
    if (trayIconWindow()) {
        inTray = embeddedInTray(m_icon);
    } else if (available && !m_reoffered) {
        // Qt looks for a tray host only when the icon is shown: one that starts later would never
        // get the icon. Shown again, it is offered to the host that is there now.
        m_reoffered = true;
        m_icon->hide();
        m_icon->show();
        return;
    } else {
        // Still no window of our own with a tray there: the platform shows the icon through its
        // own protocol (a StatusNotifier host, Wayland), and its host has it.
        inTray = available && m_icon->isVisible();
    }
    if (!available)
        m_reoffered = false;
    if (inTray) {
        m_dockWatch->stop();
        m_docked = true;
        m_hostWatch->start();
        Q_EMIT docked();
    }
}

void TrayIcon::watchHost()
{
    if (!m_on) {
        m_hostWatch->stop();
        return;
    }
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available) {
        m_hostGone = false;
        return;
    }
    if (m_hostGone)
        return;
    m_hostGone = true;
    // A host that comes later gets the icon offered again (watchDocking).
    m_reoffered = false;
    m_dockWatch->start();
    Q_EMIT hostLost();
}

bool TrayIcon::isShown() const
{
    return m_on && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setMenu(QMenu* menu)
{
    m_icon->setContextMenu(menu);
}

void TrayIcon::setPicture(int index)
{
    m_picture = index;
    m_icon->setIcon(index >= 0 && index < m_pictures.size() ? m_pictures.at(index) : m_programIcon);
    Q_EMIT pictureChanged(index);
}

void TrayIcon::startAnimation()
{
    m_animation->start();
}

void TrayIcon::stopAnimation()
{
    m_animation->stop();
}

bool TrayIcon::isAnimating() const
{
    return m_animation->isActive();
}

void TrayIcon::advance()
{
    const int next = (m_picture >= 0 && m_picture + 1 < m_pictures.size()) ? m_picture + 1 : 0;
    setPicture(next);
}

void TrayIcon::setHint(const QString& hint)
{
    m_icon->setToolTip(hint.left(kHintMax));
}

QString TrayIcon::hint() const
{
    return m_icon->toolTip();
}

void TrayIcon::showBalloon(const QString& title, const QString& text)
{
    if (!isShown() || !QSystemTrayIcon::supportsMessages())
        return;
    m_icon->showMessage(title.left(kBalloonTitleMax), text.left(kBalloonTextMax),
                        QSystemTrayIcon::Information, kBalloonMs);
}

} // namespace concordix
