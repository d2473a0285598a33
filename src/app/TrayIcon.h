#pragma once
// The notification-area icon of the main window: three pictures, a 250 ms animation through them,
// a hint, balloons and a pop-up menu. The window decides what minimising and restoring mean; this
// class only keeps the icon's state.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace concordix {

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 250;
    static constexpr int kBalloonMs = 10000;
    static constexpr int kHintMax = 127;
    static constexpr int kBalloonTitleMax = 63;
    static constexpr int kBalloonTextMax = 255;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Adds the icon to the notification area. With no tray host yet, the icon goes in as soon as
    // one starts.
    void show();
    // Removes it; the icon stays off until show() is called again.
    void switchOff();
    // The icon is in a notification area: switched on and a tray host exists. Without a tray host
    // the icon counts as switched off.
    bool isShown() const;
    bool isSwitchedOn() const { return m_on; }
    // A tray host has taken the icon in, so it has a place on screen that balloons can point at.
    // Becomes true (and docked() is emitted) within a moment of the host embedding the icon; it
    // stays true once seen, also across a restart of the tray host, until switchOff().
    bool isDocked() const { return m_docked; }

    void setMenu(QMenu* menu);

    // Picture `index` of the list mini, mini02, mini01; an index outside it shows the program icon.
    void setPicture(int index);
    int picture() const { return m_picture; }
    int pictureCount() const { return int(m_pictures.size()); }

    void startAnimation();
    void stopAnimation(); // the picture stays where it was
    bool isAnimating() const;

    void setHint(const QString& hint); // cut to 127 characters
    QString hint() const;

    // Title cut to 63 characters and text to 255; information icon; gone after 10 seconds. A balloon
    // still shown is replaced.
    void showBalloon(const QString& title, const QString& text);

    void setHideOnMinimize(bool on) { m_hideOnMinimize = on; }
    bool hideOnMinimize() const { return m_hideOnMinimize; }

    QSystemTrayIcon* systemTrayIcon() const { return m_icon; }

Q_SIGNALS:
    void leftDoubleClicked();
    void pictureChanged(int index);
    void docked();
    // The tray host that held the icon has gone and no other has taken its place: whatever hid
    // in the tray can no longer be brought back from there. Once per loss, while switched on.
    void hostLost();

private:
    void advance();
    void watchDocking();
    void watchHost();

    QSystemTrayIcon* m_icon;
    QTimer* m_animation;
    QTimer* m_dockWatch;
    QTimer* m_hostWatch;
    QList<QIcon> m_pictures;
    QIcon m_programIcon;
    int m_picture = 0;
    bool m_on = false;
    bool m_docked = false;
    bool m_reoffered = false; // shown again for the tray host that is there now
    bool m_hideOnMinimize = false;
    bool m_hostGone = false; // hostLost() was told for the loss under way
};

} // namespace concordix
