#include "dialogs/FormMultiplos.h"

#include "ui_FormMultiplos.h"

#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/DialogLook.h"
#include "dialogs/FormEspera.h"

#include <QIcon>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <limits>

namespace concordix {

namespace {

constexpr int kClientWidth = 505;
constexpr int kClientHeight = 138;
constexpr int kSpokes = 12;
constexpr int kFrameMs = 80;
constexpr int kRefreshMs = 33; // about 30 refreshes a second, whatever the number of files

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

// QProgressBar counts in int; a run of more files than that scales the bar, not the counter.
int barValue(qint64 value)
{
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// ---- ProgressAnimation ----------------------------------------------------------------------

ProgressAnimation::ProgressAnimation(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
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

FormMultiplos::FormMultiplos(RunHost& w, std::shared_ptr<VerifyControl> control,
                             QWidget* parent)
    : UnclosableDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint
                                   | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::FormMultiplos>())
    , janela(w)
    , m_control(std::move(control))
    , m_contaTempo(new QTimer(this))
    , m_refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    fixWhiteClientArea(this, kClientWidth, kClientHeight);

    ui->bt_minimize->setIcon(QIcon(QStringLiteral(":/imagens/minimize.svg")));
    ui->bt_parar->setIcon(QIcon(QStringLiteral(":/imagens/stop.svg")));

    m_contaTempo->setObjectName(QStringLiteral("conta_tempo"));
    m_contaTempo->setInterval(1000);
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

void FormMultiplos::mostrar_progresso(qint64 index, qint64 total, const QString& path)
{
    ui->tipo_msg->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(total));
    m_fileName = displayPath(fileNamePart(path));
    if (!m_stopPending)
        showFileLine();
    ui->progresso_final->setValue(barValue(index));
}

void FormMultiplos::showFileLine()
{
    const QString line = lerid(42) + QLatin1Char(' ') + m_fileName;
    ui->tip_arq->setText(
        ui->tip_arq->fontMetrics().elidedText(line, Qt::ElideMiddle, ui->tip_arq->width()));
    ui->tip_arq->setToolTip(line);
}

void FormMultiplos::setTotal(qint64 total)
{
    ui->progresso_final->setMaximum(barValue(total));
}

void FormMultiplos::setPhase(const QString& text)
{
    ui->title_processado->setText(text);
}

void FormMultiplos::setBarToEnd()
{
    ui->progresso_final->setValue(ui->progresso_final->maximum());
}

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
    const int seconds = ++janela.elapsedSeconds();
    ui->msg_temp->setText(tempo_formatado(seconds));
}

void FormMultiplos::bt_pararClick()
{
    if (m_stopPending)
        return;
    m_stopPending = true;
    janela.stopFlag() = true;
    // Digests halt at once, also inside a large file, so the question comes within a moment.
    if (m_control)
        m_control->requestPause();
    ui->bt_parar->setEnabled(false);
    ui->bt_minimize->setEnabled(false);
    ui->tip_arq->setText(lerid(64));
    ui->tip_arq->setToolTip(QString());
    janela.setRunMenus(RunMenus::StopAsked);
}

void FormMultiplos::stopDeclined()
{
    m_stopPending = false;
    ui->bt_parar->setEnabled(true);
    ui->bt_minimize->setEnabled(true);
    janela.setRunMenus(RunMenus::StopDeclined);
    if (m_fileName.isEmpty())
        ui->tip_arq->setText(lerid(43));
    else
        showFileLine();
}

void FormMultiplos::bt_minimizeClick()
{
    janela.minimizeApp();
}

void FormMultiplos::aboutToDismiss()
{
    m_refreshTimer->stop();
}

// ---- Operations -----------------------------------------------------------------------------

void abrir_progresso(RunHost& janela, std::shared_ptr<VerifyControl> control)
{
    ProgressState& st = progressState();
    if (st.dialog) // one run at a time; a second dialog would lose the first set of windows
        fechar_progresso();

    auto* dialog = new FormMultiplos(janela, std::move(control));
    st.dialog = dialog;
    st.disabled = disableOtherWindows(dialog);
    dialog->ui->tipo_msg->clear();

    janela.setTrayBusy();
    dialog->m_contaTempo->start();

    dialog->ui->msg_temp->clear();
    dialog->ui->tip_arq->clear();
    dialog->ui->tip_arq->setText(lerid(43));
    dialog->ui->title_processado->setText(lerid(44));

    dialog->ui->bt_minimize->setText(lerid(53));
    dialog->ui->bt_parar->setText(lerid(54));
    dialog->setWindowTitle(lerid(52));

    dialog->ui->animador_progr->start();
    centreOnMainWindow(dialog);
    dialog->show();
}

void fechar_progresso()
{
    ProgressState& st = progressState();
    FormMultiplos* dialog = st.dialog;
    if (dialog)
        dialog->ui->animador_progr->stop();
    enableWindows(std::exchange(st.disabled, {}));
    if (!dialog)
        return;
    dialog->m_contaTempo->stop();
    RunHost& janela = dialog->janela;
    st.dialog = nullptr;
    dialog->dismiss();
    janela.setTrayAtRest();
}

FormMultiplos* form_multiplos()
{
    return progressState().dialog;
}

} // namespace concordix
