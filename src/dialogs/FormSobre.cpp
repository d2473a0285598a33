/*
 * Shows an about box whose text scrolls upwards in an endless loop and can be dragged with the
 * mouse. Timer steps, drags and new layouts all go through moveTo, which wraps the offset into one
 * period. openAboutBox has the form filled and its scroll started while the text is hidden;
 * showing the form starts a second timer that reveals it. The box does not block its caller and
 * deletes itself once finished.
 */
#include "dialogs/FormSobre.h"

#include "ui_FormSobre.h"

#include "core/MessageTable.h"
#include "dialogs/Resources.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace concordix {

namespace {

// Shared by the measuring in relayout and the drawing in paintEvent; with different flags the
// measured height would not fit the text drawn.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

const QString kTitle = QStringLiteral("Concordix");
const QString kDate = QStringLiteral("29/05/2011");
const QString kMaker = QStringLiteral("Tremoni");

// The pair is replaced first; otherwise "\r\n" would become two line breaks.
QString withPlainBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// ---- ScrollingText --------------------------------------------------------------------------

ScrollingText::ScrollingText(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kStepMs);
    connect(m_timer, &QTimer::timeout, this, &ScrollingText::step);
    // Qt no longer clears the background, so paintEvent must fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    relayout();
    m_offset = height();
}

void ScrollingText::setText(const QString& text)
{
    m_text = withPlainBreaks(text);
    relayout();
    // Just below the bottom edge, so a new text enters from there.
    m_offset = height();
    update();
}

// During a drag only the wish is recorded; mouseReleaseEvent then starts the timer.
void ScrollingText::start()
{
    m_running = true;
    if (!m_dragging)
        m_timer->start();
}

void ScrollingText::stop()
{
    // Cleared as well, so that the end of a drag does not start the timer again.
    m_running = false;
    m_timer->stop();
}

void ScrollingText::step()
{
    moveTo(m_offset - 1);
}

void ScrollingText::moveTo(int offset)
{
    // The text goes round a loop one widget height plus one text height long: it is wholly out of
    // sight at both ends, so leaving at the top and entering at the bottom are one and the same.
    const int period = height() + m_contentHeight;
    if (period > 0) {
        const int low = -m_contentHeight; // exclusive: the last line has just passed the top edge
        // The remainder of a negative number is negative in C++, hence the added period and second
        // %. With a height of 100 and a text of 60, offsets run from -59 to 100; a step to -60
        // gives -1, then 159, and lands on 100.
        offset = low + 1 + (((offset - low - 1) % period) + period) % period;
    }
    if (offset != m_offset) {
        m_offset = offset;
        update();
    }
}

void ScrollingText::relayout()
{
    const int width = qMax(1, this->width());
    // The very tall rectangle leaves the width as the only limit, so the result is the full height
    // of the wrapped text.
    m_contentHeight = m_text.isEmpty()
        ? 0
        : fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), kTextFlags, m_text).height();
    // The period has changed, so the old offset may now lie outside the loop.
    moveTo(m_offset);
}

void ScrollingText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    p.setFont(font());
    p.drawText(QRect(0, m_offset, width(), m_contentHeight), kTextFlags, m_text);
}

void ScrollingText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ScrollingText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void ScrollingText::mousePressEvent(QMouseEvent* event)
{
    // A second button pressed during a drag must not move its starting point.
    if (m_dragging)
        return;
    m_dragging = true;
    m_dragStartY = qRound(event->position().y());
    m_dragStartOffset = m_offset;
    m_timer->stop();
    event->accept();
}

void ScrollingText::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // Measured from the start of the drag, so rounding does not add up. Pressed at y 40 with
    // offset 10, a pointer at y 25 gives -5.
    moveTo(m_dragStartOffset + qRound(event->position().y()) - m_dragStartY);
    event->accept();
}

void ScrollingText::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->buttons() != Qt::NoButton)
        return; // another button is still held
    m_dragging = false;
    if (m_running)
        m_timer->start();
    event->accept();
}

// ---- FormSobre ------------------------------------------------------------------------------

FormSobre::FormSobre(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::WindowStaysOnTopHint)
    , ui(std::make_unique<Ui::FormSobre>())
    , tempo_bug(new QTimer(this))
{
    initResources();
    ui->setupUi(this);
    setFixedSize(288, 262);

    // Base is set as well because ScrollingText fills its background with it.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    QFont bold = ui->titulo_soft->font();
    bold.setBold(true);
    // 11 * 96 / 72 is 14.67, rounded to 15. A size in pixels does not grow with the screen's dpi,
    // which suits the fixed window size.
    bold.setPixelSize(15); // 11 points at 96 dpi
    ui->titulo_soft->setFont(bold);

    tempo_bug->setObjectName(QStringLiteral("tempo_bug"));
    tempo_bug->setInterval(kRevealMs);
    connect(tempo_bug, &QTimer::timeout, this, [this] {
        ui->text_about->show();
        // The timer repeats by default; stopping it here makes it fire once per showing.
        tempo_bug->stop();
    });
    connect(ui->botao_ok, &QPushButton::clicked, this, &QDialog::accept);
}

FormSobre::~FormSobre() = default;

ScrollingText* FormSobre::textAbout() const
{
    return ui->text_about;
}

// The empty entries become blank lines when prepare joins the list.
QStringList FormSobre::aboutLines()
{
    const QChar blank = QLatin1Char(' ');
    return {
        QString(),
        kTitle,
        lerid(Msg::AboutVersion) + blank + QStringLiteral(CONCORDIX_VERSION),
        lerid(Msg::AboutDate) + blank + kDate,
        QString(),
        lerid(Msg::AboutMaker) + blank + kMaker,
        lerid(Msg::AboutWebSite) + blank + QStringLiteral(CONCORDIX_WEBSITE),
        QString(),
        QString(),
        lerid(Msg::AboutThanks),
    };
}

void FormSobre::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    tempo_bug->start();
}

void FormSobre::prepare(const QStringList& lines)
{
    ui->text_about->setText(lines.join(QLatin1Char('\n')));
    ui->text_about->start();
    ui->text_about->hide(); // shown by tempo_bug, already in motion
    ui->titulo_soft->setText(kTitle);
    setWindowTitle(lerid(Msg::About));
}

// The returned pointer is good only until the box is finished and control is back in the event
// loop, where deleteLater takes effect.
FormSobre* openAboutBox(QWidget* owner)
{
    auto* form_sobre = new FormSobre(owner);
    // Must come before open(): it hides the text that the timer started by showing the box brings
    // back.
    form_sobre->prepare(FormSobre::aboutLines());
    QObject::connect(form_sobre, &QDialog::finished, form_sobre, &QObject::deleteLater);
    // Modal to its owner only: the tray icon's own window must keep its menu. Not a nested
    // event loop either, so workers' hand-overs and the exit entry behave as at any other time.
    form_sobre->open();
    return form_sobre;
}

} // namespace concordix
