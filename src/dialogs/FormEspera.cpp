/*
 * Shows a small wait dialog with a moving strip while the application's other windows are
 * disabled. espera_abrir() disables them, remembers which ones and shows the dialog;
 * espera_fechar() enables those same windows and dismisses it. Both work on one shared state, so
 * there is a single wait at a time. The strip advances on a timer, and so moves while the event
 * loop runs.
 */
#include "dialogs/FormEspera.h"

#include "ui_FormEspera.h"

#include "dialogs/DialogLook.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>

namespace concordix {

namespace {

struct WaitState
{
    // Guarded pointers turn null when their widget is destroyed, so a window or dialog deleted
    // during the wait is passed over at the end.
    QPointer<FormEspera> dialog;
    QList<QPointer<QWidget>> disabled;
};

WaitState& waitState()
{
    static WaitState state;
    return state;
}

constexpr int kBlockCount = 5;
constexpr int kBlockWidth = 10;
constexpr int kBlockGap = 4;
constexpr int kFrameMs = 40;
constexpr int kStepPx = 4;

// Windows that must stay usable while work runs: the tray icon's own window (its menu is the way
// out of the application) and transient pop-ups such as menus and tool tips.
bool isExemptWindow(const QWidget* w)
{
    const Qt::WindowType type = w->windowType();
    // The tray icon's class is private to Qt, so it can be recognised by its class name alone.
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop
        || w->inherits("QSystemTrayIconSys");
}

} // namespace

BusyStrip::BusyStrip(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ++m_frame;
        update();
    });
}

void BusyStrip::start()
{
    m_timer->start();
}

void BusyStrip::stop()
{
    // The frame count stays, so a later start() goes on from the same position.
    m_timer->stop();
}

bool BusyStrip::isRunning() const
{
    return m_timer->isActive();
}

void BusyStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect track = rect().adjusted(0, 7, -1, -8);
    p.setPen(QColor(0xC8, 0xD6, 0xEA));
    p.setBrush(QColor(0xF3, 0xF7, 0xFC));
    p.drawRoundedRect(track, 3, 3);

    // The train enters at the left edge, crosses, and leaves at the right before coming round.
    const int trainWidth = kBlockCount * (kBlockWidth + kBlockGap);
    // The extra train length lets the blocks run in and out fully. At a width of 240 the train is
    // 70 and the span 310: frame 0 puts the blocks at x = -70 to -14, out of sight, frame 77 has
    // the first at 238, and frame 78 wraps round to a head of 2.
    const int span = width() + trainWidth;
    const int head = (m_frame * kStepPx) % span;
    p.setClipRect(track.adjusted(1, 1, 0, 0));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kBlockCount; ++i) {
        const int x = head - trainWidth + i * (kBlockWidth + kBlockGap);
        QColor c(0x2F, 0x6D, 0xB5);
        // Opacity rises towards the leading block: 90, 131, 172, 213, 255. Multiplying before the
        // integer division makes the last one come out at exactly 255.
        c.setAlpha(90 + i * 165 / (kBlockCount - 1));
        p.setBrush(c);
        p.drawRoundedRect(QRect(x, track.top() + 2, kBlockWidth, track.height() - 3), 2, 2);
    }
}

FormEspera::FormEspera(QWidget* parent)
    : UnclosableDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , ui(std::make_unique<Ui::FormEspera>())
{
    ui->setupUi(this);
    setFixedSize(287, 58);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    ui->painel->setAutoFillBackground(true);
    QPalette framePal = ui->painel->palette();
    framePal.setColor(QPalette::Window, Qt::white);
    framePal.setColor(QPalette::WindowText, QColor(0xB4, 0xC4, 0xDA));
    ui->painel->setPalette(framePal);
    QPalette titlePal = ui->title->palette();
    titlePal.setColor(QPalette::WindowText, QColor(0x6E, 0x6E, 0x6E));
    ui->title->setPalette(titlePal);
}

FormEspera::~FormEspera() = default;

void FormEspera::setTitle(const QString& title)
{
    ui->title->setText(title);
}

QString FormEspera::title() const
{
    return ui->title->text();
}

BusyStrip* FormEspera::animation() const
{
    return ui->animacion_espera;
}

void FormEspera::aboutToDismiss()
{
    ui->animacion_espera->stop();
}

QList<QPointer<QWidget>> disableOtherWindows(const QWidget* except)
{
    QList<QPointer<QWidget>> disabled;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // A window that was already disabled stays off the list, otherwise enableWindows() would
        // wake one that somebody else had disabled.
        if (w == except || !w->isVisible() || !w->isEnabled() || isExemptWindow(w))
            continue;
        w->setEnabled(false);
        disabled.append(w);
    }
    return disabled;
}

void enableWindows(const QList<QPointer<QWidget>>& windows)
{
    for (const QPointer<QWidget>& w : windows) {
        if (w)
            w->setEnabled(true);
    }
}

void espera_abrir(QWidget* owner, const QString& title)
{
    WaitState& st = waitState();
    Q_ASSERT(!st.dialog);
    if (st.dialog) // a second open would lose the first list of disabled windows
        espera_fechar();

    // Created without a parent, because a child of the owner would be disabled along with it in
    // the next steps.
    auto* dialog = new FormEspera;
    st.dialog = dialog;
    st.disabled = disableOtherWindows(dialog);
    dialog->animation()->start();
    dialog->setTitle(title);
    centreOnMainWindow(dialog, owner);
    dialog->show();
}

void espera_titulo(const QString& title)
{
    if (FormEspera* dialog = waitState().dialog)
        dialog->setTitle(title);
}

void espera_fechar()
{
    WaitState& st = waitState();
    // The list is emptied before any window is enabled, so a repeated close finds nothing to do
    // and cannot enable a window twice.
    const QList<QPointer<QWidget>> disabled = std::exchange(st.disabled, {});
    // Enabling comes before dismissing, so that an enabled window is there to take the focus when
    // the dialog goes.
    enableWindows(disabled);
    if (FormEspera* dialog = st.dialog) {
        // Cleared first, so code that runs during the dismissal already sees no wait dialog
        // through form_espera() or espera_titulo().
        st.dialog = nullptr;
        dialog->dismiss();
    }
}

FormEspera* form_espera()
{
    return waitState().dialog;
}

} // namespace concordix
