/*
 * Builds the closing summary of a run from its counts, its verdict and the record of how the copy
 * was read, then shows it modally. mostrar_resultado creates the dialog on the stack, lets
 * showResult fill the fixed labels, offers the status to the tray balloon and blocks in exec until
 * the user closes it. Optional lines have no place in the form: they are created on demand, and
 * each one pushes down what lies below it and enlarges the dialog, with m_height holding the
 * running height. outcomeStatus and copyReadText turn the verdict and the read record into text
 * without touching the dialog.
 */
#include "dialogs/FormFinal.h"

#include "ui_FormFinal.h"

#include "core/MessageTable.h"
#include "core/VerifyRun.h"
#include "dialogs/DialogLook.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <vector>
#include <QPainterPath>

namespace concordix {

namespace {
constexpr int kClientWidth = 493;
constexpr int kClientHeight = 216;
constexpr int kPictureSize = 100;
// Two sheets side by side under a magnifying glass: a comparison, neither approval nor rejection,
// since the same picture stands beside either status.
QPixmap comparisonPicture(int size, qreal dpr)
{
    // The pixmap is allocated in device pixels but painted in logical ones, so the ratio must be
    // set before the painter is opened. With size 100 and a ratio of 1.5 it holds 150 x 150 pixels
    // while the coordinates below still run from 0 to 100.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 100.0, size / 100.0);

    const QColor blue(0x2F, 0x6D, 0xB5);
    const QColor pale(0x9B, 0xB7, 0xDD);
    auto sheet = [&](qreal x, qreal y) {
        QPainterPath outline;
        outline.moveTo(x, y);
        outline.lineTo(x + 30, y);
        outline.lineTo(x + 42, y + 12);
        outline.lineTo(x + 42, y + 58);
        outline.lineTo(x, y + 58);
        outline.closeSubpath();
        p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        p.drawPath(outline);
        p.drawPolyline(QPolygonF{QPointF(x + 30, y), QPointF(x + 30, y + 12), QPointF(x + 42, y + 12)});
        p.setPen(QPen(pale, 3, Qt::SolidLine, Qt::RoundCap));
        for (int line = 0; line < 4; ++line)
            p.drawLine(QPointF(x + 8, y + 22 + line * 9), QPointF(x + 34 - (line == 3 ? 10 : 0), y + 22 + line * 9));
    };
    // Painting order is stacking order: the second sheet overlaps the first, and the glass comes
    // last.
    sheet(6, 10);
    sheet(40, 22);

    // The glass over the meeting of the two sheets.
    p.setPen(QPen(QColor(0xFF, 0x9B, 0x2F), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(66, 78), QPointF(84, 96));
    p.setPen(QPen(blue, 4));
    // An alpha of 200 lets the sheets show faintly through the lens.
    p.setBrush(QColor(0xE8, 0xF0, 0xFB, 200));
    p.drawEllipse(QPointF(55, 67), 15, 15);
    return pixmap;
}

} // namespace

FormFinal::FormFinal(QWidget* parent)
    : QDialog(parent, kFixedDialogFlags)
    , ui(std::make_unique<Ui::FormFinal>())
{
    ui->setupUi(this);
    // The height starts at the form's own and only grows; addCountLine and addReadLine add to it
    // and then fix the window size again.
    m_height = kClientHeight;
    fixWhiteClientArea(this, kClientWidth, m_height);

    QFont bold = ui->r05->font();
    bold.setBold(true);
    ui->r05->setFont(bold);

    ui->Image1->setPixmap(comparisonPicture(kPictureSize, devicePixelRatioF()));
    connect(ui->botao_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because the header only declares Ui::FormFinal, and unique_ptr needs the complete
// type to delete it.
FormFinal::~FormFinal() = default;

namespace {
// Vertical distance from one count line to the next, in pixels; two added lines take the client
// height from 216 to 250.
constexpr int kLine = 17;
}

// Places the new pair one line below the last count, then shifts everything under it by the same
// step. The object name serves as the key: if a label of that name exists, the call changes
// nothing, not even the number, so each line needs a name of its own.
void FormFinal::addCountLine(const QString& labelName, const QString& valueName,
                             const QString& caption, qint64 count)
{
    if (findChild<QLabel*>(labelName))
        return;
    // The first added line hangs under m03; later ones hang under the line added before, so the
    // order of the calls is the order on screen.
    QWidget* aboveLabel = m_lastCount ? m_lastCount : static_cast<QWidget*>(ui->m03);
    // Under the missing files (and the lines added before), as one more kind of failure; made
    // like the lines of the form, right-aligned caption and left-aligned number.
    auto* label = new QLabel(caption, this);
    label->setObjectName(labelName);
    label->setFont(ui->m03->font());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(ui->m03->alignment());
    label->setGeometry(aboveLabel->geometry().translated(0, kLine));
    auto* value = new QLabel(QString::number(count), this);
    value->setObjectName(valueName);
    value->setFont(ui->r03->font());
    value->setTextFormat(Qt::PlainText);
    value->setAlignment(ui->r03->alignment());
    value->setGeometry(QRect(ui->r03->x(), label->y(), ui->r03->width(), ui->r03->height()));
    // Whatever stands below the counts has to be in this list, or the new line would be drawn over
    // it. The reading line is included because it may already be there when a count is added.
    QList<QWidget*> below{ui->m04, ui->r04, ui->m05, ui->r05, ui->botao_ok};
    for (QWidget* w : m_readLine)
        if (w)
            below.append(w);
    for (QWidget* w : below)
        w->move(w->pos() + QPoint(0, kLine));
    m_height += kLine;
    fixWhiteClientArea(this, kClientWidth, m_height);
    m_lastCount = label;
    label->show();
    value->show();
}

// Puts the pair under the status, moves the button and enlarges the dialog by the height used.
// Only the first call has an effect.
void FormFinal::addReadLine(const QString& caption, const QString& text)
{
    if (m_readLine[0])
        return;
    constexpr int kGap = 4;
    auto* label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("m09"));
    label->setFont(ui->m05->font());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(ui->m05->alignment() | Qt::AlignTop);
    auto* value = new QLabel(text, this);
    value->setObjectName(QStringLiteral("r09"));
    // The plain font of m05 is used because r05 was made bold in the constructor.
    value->setFont(ui->m05->font());
    value->setTextFormat(Qt::PlainText);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setWordWrap(true);
    const int top = ui->r05->geometry().bottom() + 1 + kGap;
    // Word wrap is already on here, so the height covers the wrapped lines. If they need 51
    // pixels, the button moves and the dialog grows by 55, the gap of 4 included.
    const int height = std::max(ui->m05->height(), value->heightForWidth(ui->r05->width()));
    label->setGeometry(ui->m05->x(), top, ui->m05->width(), ui->m05->height());
    value->setGeometry(ui->r05->x(), top, ui->r05->width(), height);
    const int grow = height + kGap;
    ui->botao_ok->move(ui->botao_ok->pos() + QPoint(0, grow));
    m_height += grow;
    fixWhiteClientArea(this, kClientWidth, m_height);
    m_readLine[0] = label;
    m_readLine[1] = value;
    label->show();
    value->show();
}

void FormFinal::showResult(const VerifyReport& report)
{
    showResult(report, outcomeStatus(report.verdict));
}

// Fills the fixed labels first, then adds the optional lines. The status comes from the caller and
// is not checked against the counts.
void FormFinal::showResult(const VerifyReport& report, const OutcomeStatus& status)
{
    const VerifyCounts& md5 = report.counts;
    ui->r01->setText(QString::number(md5.differing));
    // The total counts files only, so this line does too (total == equal + differing + missing
    // + unreadable files); folders that could not be listed are told apart beside it.
    const qint64 unreadable = unreadableFiles(md5);
    ui->r02->setText(md5.unreadableFolders > 0
                         ? lerid(Msg::UnreadableAndFolders)
                               .arg(QString::number(unreadable),
                                    QString::number(md5.unreadableFolders))
                         : QString::number(unreadable));
    ui->r03->setText(QString::number(md5.missing));
    ui->r04->setText(QString::number(md5.total));
    ui->r06->setText(QString::number(md5.equal));

    // The colour goes into the label's own palette, so the other texts keep theirs.
    QPalette pal = ui->r05->palette();
    pal.setColor(QPalette::WindowText, status.colour);
    ui->r05->setPalette(pal);
    ui->r05->setText(status.text);

    const QString colon = QStringLiteral(":");
    ui->m01->setText(lerid(Msg::KindDiffers) + colon);
    ui->m06->setText(lerid(Msg::DigestsEqual) + colon);
    ui->m02->setText(lerid(Msg::KindUnreadable) + colon);
    ui->m03->setText(lerid(Msg::KindMissing) + colon);
    ui->m04->setText(lerid(Msg::TotalFiles) + colon);
    ui->m05->setText(lerid(Msg::StatusLabel) + colon);
    if (md5.extraListed)
        addCountLine(QStringLiteral("m07"), QStringLiteral("r07"), lerid(Msg::KindExtra) + colon,
                     md5.extra);
    if (report.subfoldersLeftOut > 0) {
        addCountLine(QStringLiteral("m08"), QStringLiteral("r08"),
                     lerid(Msg::SubfoldersLeftOut) + colon, report.subfoldersLeftOut);
    }
    const QString read = copyReadText(report.howTheCopyWasRead);
    if (!read.isEmpty())
        addReadLine(lerid(Msg::CopyReadLabel) + colon, read);
    setWindowTitle(lerid(Msg::SummaryTitle));
    ui->botao_ok->setText(lerid(Msg::OkButton));
}

// Green and amber must be matched explicitly; every other verdict ends in the red status after the
// switch.
OutcomeStatus outcomeStatus(Verdict verdict)
{
    switch (verdict) {
    case Verdict::AllEqual:
        return {lerid(Msg::AllApproved), QColor(0, 128, 0)};
    case Verdict::AllEqualSubfoldersLeftOut:
        // Amber, dark enough to read on white.
        return {lerid(Msg::ApprovedSubfoldersLeftOut), QColor(184, 110, 0)};
    case Verdict::Rejected:
    case Verdict::Stopped:
    case Verdict::Failed:
        break;
    }
    return {lerid(Msg::SomeRejected), QColor(255, 0, 0)};
}

QString copyReadText(const ReadSummary& summary)
{
    if (summary.files() == 0)
        return QString();
    if (summary.allFromDevice())
        return lerid(Msg::AllReadFromDevice);
    // Files dropped from the cache and then read count as read from the device. With 6 read
    // directly, 1 dropped first and 3 from the cache, the line says 3 of 10.
    const qint64 fromDevice = summary.files(HowRead::Device) + summary.files(HowRead::DroppedThenRead);
    QStringList lines{lerid(Msg::SomeNotReadFromDevice)
                          .arg(QString::number(summary.files() - fromDevice),
                               QString::number(summary.files()))};
    // One line per way of reading and file system, whether direct reads were refused or not.
    struct Line
    {
        Msg message;
        std::uint32_t fileSystem;
        qint64 files;
    };
    std::vector<Line> grouped;
    // Groups that lead to the same message on the same file system are added up: 2 files with
    // Unverifiable and 3 with InsideInode become one line of 5. Groups that are neither Memory nor
    // Cache are skipped, since the first line already accounts for them. Lines keep the order in
    // which their groups first appear.
    for (const ReadSummary::Group& g : summary.groups()) {
        Msg message;
        if (g.how == HowRead::Memory)
            message = Msg::ReadFromMemory;
        else if (g.how == HowRead::Cache && g.why == CacheReason::PagesStayed)
            message = Msg::ReadCachedPagesStayed;
        else if (g.how == HowRead::Cache
                 && (g.why == CacheReason::Unverifiable || g.why == CacheReason::InsideInode
                     || g.why == CacheReason::NoDataBlocks))
            // Not confirmed from the disk: no read of ours reaches it for them.
            message = Msg::ReadCachedUnconfirmed;
        else if (g.how == HowRead::Cache)
            message = Msg::ReadCachedAsAsked;
        else
            continue;
        auto same = std::find_if(grouped.begin(), grouped.end(), [&](const Line& l) {
            return l.message == message && l.fileSystem == g.fileSystem;
        });
        if (same != grouped.end())
            same->files += g.files;
        else
            grouped.push_back({message, g.fileSystem, g.files});
    }
    for (const Line& l : grouped) {
        lines << lerid(l.message).arg(QString::number(l.files),
                                      QString::fromUtf8(fileSystemName(l.fileSystem)));
    }
    return lines.join(QLatin1Char('\n'));
}

// The owner serves only to centre the dialog, which has no parent. The balloon must be asked for
// before exec, which does not return until the dialog is closed.
void mostrar_resultado(QWidget* owner, const VerifyReport& report, const BalloonFn& balloon)
{
    FormFinal dialog;
    dialog.showResult(report);
    if (balloon)
        balloon(lerid(Msg::SummaryTitle), dialog.findChild<QLabel*>(QStringLiteral("r05"))->text());
    // Centred after showResult, because the optional lines change the height.
    centreOnMainWindow(&dialog, owner);
    dialog.exec();
}

void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon, const std::vector<std::pair<QString, qint64>>& more)
{
    FormFinal dialog;
    VerifyReport report;
    report.counts = md5;
    dialog.showResult(report, status);
    int n = 0;
    // The running number gives each line its own object names, m_digests1 and r_digests1, then
    // m_digests2 and so on; with equal names addCountLine would drop all but the first.
    for (const auto& [caption, count] : more)
        dialog.addCount(QStringLiteral("_digests%1").arg(++n), caption + QStringLiteral(":"), count);
    if (balloon)
        balloon(lerid(Msg::SummaryTitle), status.text);
    centreOnMainWindow(&dialog, owner);
    dialog.exec();
}

} // namespace concordix
