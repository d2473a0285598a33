#include "app/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace concordix {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(this))
    , m_animation(new QTimer(this))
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
}

void TrayIcon::switchOff()
{
    m_on = false;
    m_icon->hide();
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
