/*
 * Shows the progress of a run: a bar, counts, read rate, time left and a spinner, with buttons to
 * stop or minimise. abrir_progresso opens the one dialog and disables the other windows;
 * fechar_progresso undoes both, and the shared ProgressState links the two. While open, a timer
 * calls the function given to setRefresh, and figures passed to showWork go through ProgressMeter,
 * which holds back estimates until they settle. A stop request pauses the run and freezes the file
 * line until stopDeclined restores the display or the dialog is closed.
 */
#include "dialogs/FormMultiplos.h"

#include "ui_FormMultiplos.h"

#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/DialogLook.h"
#include "dialogs/FormEspera.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace concordix {

namespace {

constexpr int kClientWidth = 505;
constexpr int kClientHeight = 138;
constexpr int kSpokes = 12;
// Twelve spokes at 80 ms each make one turn in 960 ms.
constexpr int kFrameMs = 80;
constexpr int kRefreshMs = 33; // about 30 refreshes a second, whatever the number of files
constexpr qint64 kTextMs = 500; // figures that change faster than this cannot be read

// What fechar_progresso needs to undo abrir_progresso. The guarded pointers become null when a
// window is destroyed, so neither the dialog nor a disabled window can dangle.
struct ProgressState
{
    QPointer<FormMultiplos> dialog;
    QList<QPointer<QWidget>> disabled; // WindowsJanela
};

ProgressState& progressState()
{
    static ProgressState state;
    return state;
}

QString fileNamePart(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// ---- ProgressMeter --------------------------------------------------------------------------

void ProgressMeter::restart(qint64 nowMs)
{
    // Forgets the samples and estimates but leaves m_bar alone, so the bar does not jump back when
    // a run goes on after a declined stop.
    m_samples.clear();
    m_rates.clear();
    m_ends.clear();
    m_rateSteady = false;
    m_leftSteady = false;
    m_startMs = nowMs;
    m_bytesRate = -1;
    m_filesRate = -1;
    m_secondsLeft = -1;
}

// True when the last kSteadySamples values differ by no more than kSteadyShare of the newest one.
// Too few values, or a newest value of zero or less, count as unsteady.
bool ProgressMeter::steady(const std::deque<double>& values)
{
    if (values.size() < std::size_t(kSteadySamples))
        return false;
    const double newest = values.back();
    const auto [lo, hi] = std::minmax_element(values.end() - kSteadySamples, values.end());
    return newest > 0 && *hi - *lo <= kSteadyShare * newest;
}

// Moves the bar, stores a sample when one is due, and derives rate and time left from the oldest
// and newest samples kept. An estimate that cannot be given stays at -1. Returns the bar position,
// which never goes back, even if the total grows while files are still being listed.
int ProgressMeter::update(qint64 nowMs, const WorkFigures& f)
{
    if (f.total > 0) {
        const double fraction = double(std::min(f.done, f.total)) / double(f.total);
        m_bar = std::max(m_bar, std::clamp(int(fraction * kBarSteps), 0, kBarSteps));
    }

    // Calls come far more often than samples are wanted, so figures in between move the bar and
    // the time left but not the measured rates.
    const bool newSample = m_samples.empty() || nowMs - m_samples.back().ms >= kSampleMs;
    if (newSample)
        m_samples.push_back({nowMs, f.bytesRead, f.done, f.filesDone});
    // The oldest sample kept is the last one at least a window old.
    while (m_samples.size() > 2 && nowMs - m_samples[1].ms >= kWindowMs)
        m_samples.pop_front();

    m_bytesRate = -1;
    m_filesRate = -1;
    m_secondsLeft = -1;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const qint64 spanMs = last.ms - first.ms;
    // No estimate is given early in a run, over too short a span, or when no work was done between
    // the two samples. The last test also keeps workRate above zero for the division below.
    if (nowMs - m_startMs < kSettleMs || spanMs < kSettleMs / 2 || last.done <= first.done) {
        // Nothing moved over the window (or too short a one): what was steady is no longer.
        if (nowMs - m_startMs >= kSettleMs && spanMs >= kSettleMs / 2) {
            m_rateSteady = m_leftSteady = false;
            m_rates.clear();
            m_ends.clear();
        }
        return m_bar;
    }
    const double seconds = double(spanMs) / 1000.0;
    const double bytesRate = double(last.bytesRead - first.bytesRead) / seconds;
    const double workRate = double(last.done - first.done) / seconds;
    const double filesRate = double(std::max<qint64>(last.filesDone - first.filesDone, 0)) / seconds;
    // Small files: by the mean size of those listed (both sides count in the bytes).
    const bool smallFiles = f.filesTotal > 0
        && f.bytesTotal / (2 * std::uint64_t(f.filesTotal)) < kSmallFileBytes;

    // Stays -1 until the total is final, because a growing total would make the time left
    // meaningless. For small files the slower of two estimates counts: 1000 units at 100 a second
    // give 10 s, 600 files at 20 a second give 30 s, so 30 is taken. If no file was finished over
    // the window, the time is unknown.
    double left = -1;
    if (f.totalFinal) {
        left = double(f.total - std::min(f.done, f.total)) / workRate;
        const qint64 filesLeft = std::max<qint64>(f.filesTotal - f.filesDone, 0);
        if (smallFiles && filesLeft > 0)
            left = filesRate > 0 ? std::max(left, double(filesLeft) / filesRate) : -1;
    }
    if (newSample) {
        m_rates.push_back(bytesRate);
        // Stored as a moment on the caller's clock; -1 marks a sample whose end was unknown, and
        // one such value among those kept prevents steadiness.
        m_ends.push_back(left >= 0 ? double(nowMs) + left * 1000.0 : -1.0);
        while (m_rates.size() > std::size_t(kSteadySamples))
            m_rates.pop_front();
        while (m_ends.size() > std::size_t(kSteadySamples))
            m_ends.pop_front();
        // Once steady, the rate stays shown through later swings, until the work stalls or restart
        // is called; otherwise the text would flicker on and off.
        m_rateSteady = m_rateSteady || steady(m_rates);
        // The predicted end, not the time left, must hold still: the time left shrinks anyway.
        if (!m_ends.empty() && m_ends.back() >= 0) {
            // Agreement is judged against the time left at the newest sample, so a long run's far
            // end does not make every estimate look steady.
            const double newestLeftMs = left * 1000.0;
            const auto [lo, hi] = std::minmax_element(m_ends.begin(), m_ends.end());
            // The spread allowed is never below one second, so a run near its end can still
            // qualify: predicted ends at 60000, 60400 and 60900 ms differ by 900 and pass. Like
            // the rate, this holds once reached, but an unknown end clears it.
            m_leftSteady = m_leftSteady
                || (m_ends.size() == std::size_t(kSteadySamples) && *lo >= 0
                    && *hi - *lo <= std::max(kSteadyShare * newestLeftMs, 1000.0));
        } else {
            m_leftSteady = false;
        }
    }
    if (m_rateSteady && bytesRate > 0) {
        m_bytesRate = bytesRate;
        if (smallFiles && filesRate > 0)
            m_filesRate = filesRate;
    }
    if (m_leftSteady && left >= 0)
        m_secondsLeft = qint64(std::ceil(left));
    return m_bar;
}

namespace {

QLocale& sizeLocaleInForce()
{
    static QLocale locale = QLocale::c();
    return locale;
}

} // namespace

QString formatBytes(double bytes, const QLocale& locale)
{
    // One decimal in units of 1024: 1536 bytes become 1.5 KiB in the C locale. Negative input is
    // shown as zero.
    return locale.formattedDataSize(qint64(std::max(bytes, 0.0)), 1, QLocale::DataSizeIecFormat);
}

void setSizeLocale(const QLocale& locale)
{
    sizeLocaleInForce() = locale;
}

QLocale sizeLocale()
{
    return sizeLocaleInForce();
}

// ---- ProgressAnimation ----------------------------------------------------------------------

ProgressAnimation::ProgressAnimation(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // Stopping the timer keeps m_frame, so a later start goes on from the same spoke.
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kSpokes;
        update();
    });
}

void ProgressAnimation::start()
{
    m_timer->start();
}

void ProgressAnimation::stop()
{
    m_timer->stop();
}

bool ProgressAnimation::isRunning() const
{
    return m_timer->isActive();
}

void ProgressAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 3;
    const qreal inner = outer * 0.45;
    QPen pen(QColor(0x2F, 0x6D, 0xB5));
    pen.setWidthF(side / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    // Spoke 0 points up and the numbers run clockwise. At frame 2, spoke 2 has alpha 255, spoke 1
    // behind it 239, and spoke 3, the oldest, 72. Adding kSpokes before the remainder keeps the
    // age from going negative.
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke of the current frame is the brightest; the ones behind it fade out.
        const int age = (m_frame - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        c.setAlpha(255 - age * 200 / kSpokes);
        pen.setColor(c);
        p.setPen(pen);
        const qreal angle = 2 * M_PI * i / kSpokes;
        p.drawLine(QPointF(inner * std::sin(angle), -inner * std::cos(angle)),
                   QPointF(outer * std::sin(angle), -outer * std::cos(angle)));
    }
}

// ---- FormMultiplos --------------------------------------------------------------------------

FormMultiplos::FormMultiplos(RunPresenter& w, WindowTray& tray,
                             std::shared_ptr<VerifyControl> control, QWidget* parent)
    : UnclosableDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint
                                   | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::FormMultiplos>())
    , janela(w)
    , m_tray(tray)
    , m_control(std::move(control))
    , m_contaTempo(new QTimer(this))
    , m_refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    fixWhiteClientArea(this, kClientWidth, kClientHeight);

    ui->bt_minimize->setIcon(QIcon(QStringLiteral(":/imagens/minimize.svg")));
    ui->bt_parar->setIcon(QIcon(QStringLiteral(":/imagens/stop.svg")));

    ui->progresso_final->setRange(0, ProgressMeter::kBarSteps);
    // The meter's times are milliseconds of this clock, so it starts at 0 here and is given
    // m_clock.elapsed() from then on.
    m_clock.start();
    m_meter.restart(0);

    m_contaTempo->setObjectName(QStringLiteral("conta_tempo"));
    m_contaTempo->setInterval(1000);
    // Only the interval is set: setRefresh starts this timer, and abrir_progresso starts
    // conta_tempo.
    m_refreshTimer->setInterval(kRefreshMs);

    connect(m_contaTempo, &QTimer::timeout, this, &FormMultiplos::conta_tempoTimer);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_refresh)
            m_refresh();
    });
    connect(ui->bt_parar, &QPushButton::clicked, this, &FormMultiplos::bt_pararClick);
    connect(ui->bt_minimize, &QPushButton::clicked, this, &FormMultiplos::bt_minimizeClick);
}

FormMultiplos::~FormMultiplos() = default;

ProgressAnimation* FormMultiplos::animation() const
{
    return ui->animador_progr;
}

// Takes a zero-based index. Its count is shown only until showWork has brought a number of files,
// after which finished files are counted instead. While a stop is pending the name is just
// remembered, so the stopping message stays.
void FormMultiplos::mostrar_progresso(qint64 index, qint64 total, const QString& path)
{
    if (m_figures.filesTotal == 0)
        ui->tipo_msg->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(total));
    m_fileName = displayPath(fileNamePart(path));
    if (!m_stopPending)
        showFileLine();
}

void FormMultiplos::showWork(const WorkFigures& figures)
{
    const qint64 now = m_clock.elapsed();
    ui->progresso_final->setValue(m_meter.update(now, figures));
    m_figures = figures;
    // Files finished, not the file in hand: a large file being read is not yet a file done.
    if (figures.filesTotal > 0 && figures.totalFinal)
        ui->tipo_msg->setText(QStringLiteral("%1 / %2").arg(figures.filesDone).arg(figures.filesTotal));
    // The bar and the count follow every call, the texts at most twice a second. A negative
    // m_textsShownMs means they are due at once.
    if (m_textsShownMs >= 0 && now - m_textsShownMs < kTextMs)
        return;
    m_textsShownMs = now;
    showFigures(!m_stopPending);
}

// Writes the texts from m_figures and the meter; with `estimates` false the rate and the time left
// are blanked while the bytes read remain. Fewer than 10 files a second get one decimal, as in
// 3.4, and more get none.
void FormMultiplos::showFigures(bool estimates)
{
    const WorkFigures& f = m_figures;
    showText(ui->msg_lidos, f.bytesTotal > 0
                                ? lerid(Msg::BytesRead)
                                      .arg(formatBytes(double(f.bytesDone), sizeLocale()),
                                           formatBytes(double(f.bytesTotal), sizeLocale()))
                                : QString());
    const double rate = m_meter.bytesPerSecond();
    const double files = m_meter.filesPerSecond();
    QString rateText;
    if (estimates && rate >= 0) {
        rateText = files > 0
            ? lerid(Msg::RateAndFiles).arg(formatBytes(rate, sizeLocale()),
                                           sizeLocale().toString(files, 'f', files < 10 ? 1 : 0))
            : lerid(Msg::Rate).arg(formatBytes(rate, sizeLocale()));
    }
    showText(ui->msg_taxa, rateText);
    const qint64 left = m_meter.secondsLeft();
    showText(ui->msg_falta,
             estimates && left >= 0 ? lerid(Msg::TimeLeft).arg(tempo_formatado(left)) : QString());
}

// Fits the text to the label, eliding its end, with the whole text as the tip when it does not.
void FormMultiplos::showText(QLabel* label, const QString& text)
{
    const QString shown =
        label->fontMetrics().elidedText(text, Qt::ElideRight, label->width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

void FormMultiplos::showFileLine()
{
    const QString line = lerid(Msg::VerifyingFile) + QLatin1Char(' ') + m_fileName;
    // Elided in the middle, so that both the caption and the end of the file name, with its
    // extension, stay visible.
    ui->tip_arq->setText(
        ui->tip_arq->fontMetrics().elidedText(line, Qt::ElideMiddle, ui->tip_arq->width()));
    ui->tip_arq->setToolTip(line);
}

void FormMultiplos::setPhase(const QString& text)
{
    ui->title_processado->setText(text);
}

// Sets the widget and not the meter, so a later showWork would put the bar back to the meter's
// position.
void FormMultiplos::setBarToEnd()
{
    ui->progresso_final->setValue(ui->progresso_final->maximum());
    // Nothing is left: the last figures, without a rate that no longer applies.
    showFigures(false);
}

// An empty function stops the timer; any other replaces the previous one and starts it.
void FormMultiplos::setRefresh(std::function<void()> refresh)
{
    m_refresh = std::move(refresh);
    if (m_refresh)
        m_refreshTimer->start();
    else
        m_refreshTimer->stop();
}

void FormMultiplos::conta_tempoTimer()
{
    ui->msg_temp->setText(tempo_formatado(++m_tempo));
}

// Asks the run to pause and puts the dialog into its waiting state; stopDeclined is the way back.
// The flag is set first and makes a repeated request do nothing.
void FormMultiplos::bt_pararClick()
{
    if (m_stopPending)
        return;
    m_stopPending = true;
    // Digests halt at once, also inside a large file, so the question comes within a moment.
    if (m_control)
        m_control->requestPause();
    ui->bt_parar->setEnabled(false);
    ui->bt_minimize->setEnabled(false);
    ui->tip_arq->setText(lerid(Msg::Stopping));
    ui->tip_arq->setToolTip(QString());
    // The digests halt: no rate or time left holds while the question waits.
    showFigures(false);
    janela.setRunMenus(RunMenus::StopAsked);
}

void FormMultiplos::stopDeclined()
{
    m_stopPending = false;
    // Rates are measured afresh: the time the question waited says nothing of the digests.
    m_meter.restart(m_clock.elapsed());
    // Makes the next showWork write its texts at once; rate and time left stay blank until the
    // restarted meter has settled again.
    m_textsShownMs = -1;
    ui->bt_parar->setEnabled(true);
    ui->bt_minimize->setEnabled(true);
    janela.setRunMenus(RunMenus::StopDeclined);
    // No name yet means that no file was reported before the stop, so the listing message returns.
    if (m_fileName.isEmpty())
        ui->tip_arq->setText(lerid(Msg::ListingFiles));
    else
        showFileLine();
}

void FormMultiplos::bt_minimizeClick()
{
    m_tray.minimizeApp();
}

void FormMultiplos::keyPressEvent(QKeyEvent* event)
{
    // Plain Escape acts as the stop button and is accepted even while that button is disabled, so
    // the base class never gets to handle it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (ui->bt_parar->isEnabled())
            bt_pararClick();
        event->accept();
        return;
    }
    UnclosableDialog::keyPressEvent(event);
}

void FormMultiplos::aboutToDismiss()
{
    // Ends the refresh calls, so the function given to setRefresh does not run against a dialog
    // that is going away.
    m_refreshTimer->stop();
}

// ---- Operations -----------------------------------------------------------------------------

void abrir_progresso(RunPresenter& janela, WindowTray& tray, QWidget* owner,
                     std::shared_ptr<VerifyControl> control)
{
    ProgressState& st = progressState();
    if (st.dialog) // one run at a time; a second dialog would lose the first set of windows
        fechar_progresso();

    auto* dialog = new FormMultiplos(janela, tray, std::move(control));
    st.dialog = dialog;
    // The dialog is passed as the exception, so it has to exist before the others are disabled.
    // The list is kept for fechar_progresso, which enables exactly these windows again.
    st.disabled = disableOtherWindows(dialog);
    dialog->ui->tipo_msg->clear();

    tray.setTrayBusy();
    dialog->m_contaTempo->start();

    // Blank until conta_tempo first fires, one second after the start.
    dialog->ui->msg_temp->clear();
    dialog->ui->tip_arq->clear();
    dialog->ui->tip_arq->setText(lerid(Msg::ListingFiles));
    dialog->ui->title_processado->setText(lerid(Msg::ProcessedLabel));

    dialog->ui->bt_minimize->setText(lerid(Msg::MinimizeToTrayButton));
    dialog->ui->bt_parar->setText(lerid(Msg::StopButton));
    dialog->setWindowTitle(lerid(Msg::ProgressTitle));

    dialog->ui->animador_progr->start();
    centreOnMainWindow(dialog, owner);
    dialog->show();
}

// Can be called with no dialog open: it then only enables the windows still listed, and the
// exchange leaves the list empty for the next call.
void fechar_progresso()
{
    ProgressState& st = progressState();
    FormMultiplos* dialog = st.dialog;
    if (dialog)
        dialog->ui->animador_progr->stop();
    // Done before the dialog goes, since a window that is still disabled could not become the
    // active one in its place.
    enableWindows(std::exchange(st.disabled, {}));
    if (!dialog)
        return;
    dialog->m_contaTempo->stop();
    // Taken from the dialog before dismiss, after which the dialog must not be touched. st.dialog
    // is cleared first as well, so form_multiplos already returns null while it closes.
    WindowTray& tray = dialog->m_tray;
    st.dialog = nullptr;
    dialog->dismiss();
    tray.setTrayAtRest();
}

FormMultiplos* form_multiplos()
{
    return progressState().dialog;
}

} // namespace concordix
