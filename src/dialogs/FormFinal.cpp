#include "dialogs/FormFinal.h"

#include "ui_FormFinal.h"

#include "core/MessageTable.h"
#include "core/VerifyRun.h"
#include "dialogs/DialogLook.h"

#include <QPainter>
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
    sheet(6, 10);
    sheet(40, 22);

    // The glass over the meeting of the two sheets.
    p.setPen(QPen(QColor(0xFF, 0x9B, 0x2F), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(66, 78), QPointF(84, 96));
    p.setPen(QPen(blue, 4));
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
    fixWhiteClientArea(this, kClientWidth, kClientHeight);

    QFont bold = ui->r05->font();
    bold.setBold(true);
    ui->r05->setFont(bold);

    ui->Image1->setPixmap(comparisonPicture(kPictureSize, devicePixelRatioF()));
    connect(ui->botao_ok, &QPushButton::clicked, this, &QDialog::accept);
}

FormFinal::~FormFinal() = default;

void FormFinal::addExtraLine(qint64 count, const QString& caption)
{
    if (findChild<QLabel*>(QStringLiteral("m07")))
        return;
    // Under the missing files, as one more kind of failure; the total, the status and the button
    // move down by one line, and the dialog grows by as much.
    constexpr int kLine = 17;
    auto* label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("m07"));
    label->setFont(ui->m03->font());
    label->setGeometry(ui->m03->geometry().translated(0, kLine));
    auto* value = new QLabel(QString::number(count), this);
    value->setObjectName(QStringLiteral("r07"));
    value->setFont(ui->r03->font());
    value->setGeometry(ui->r03->geometry().translated(0, kLine));
    for (QWidget* w : {static_cast<QWidget*>(ui->m04), static_cast<QWidget*>(ui->r04),
                       static_cast<QWidget*>(ui->m05), static_cast<QWidget*>(ui->r05),
                       static_cast<QWidget*>(ui->botao_ok)})
        w->move(w->pos() + QPoint(0, kLine));
    fixWhiteClientArea(this, kClientWidth, kClientHeight + kLine);
    label->show();
    value->show();
}

void FormFinal::addCountLine(const QString& name, qint64 count, const QString& caption)
{
    // Beneath the lowest line of counts there is (missing, or the extras' line).
    const QLabel* above = ui->m03;
    const QLabel* aboveValue = ui->r03;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QLatin1Char('m')) && label->objectName() != QLatin1String("m04")
            && label->objectName() != QLatin1String("m05") && label->geometry().x() == ui->m03->geometry().x()
            && label->geometry().y() > above->geometry().y() && label->geometry().y() < ui->m04->geometry().y()) {
            above = label;
            aboveValue = findChild<QLabel*>(QLatin1Char('r') + label->objectName().mid(1));
        }
    }
    constexpr int kLine = 17;
    auto* label = new QLabel(caption, this);
    label->setObjectName(QLatin1Char('m') + name);
    label->setFont(ui->m03->font());
    label->setAlignment(ui->m03->alignment());
    label->setGeometry(above->geometry().translated(0, kLine));
    auto* value = new QLabel(QString::number(count), this);
    value->setObjectName(QLatin1Char('r') + name);
    value->setFont(ui->r03->font());
    value->setGeometry((aboveValue ? aboveValue : ui->r03)->geometry().translated(0, kLine));
    for (QWidget* w : {static_cast<QWidget*>(ui->m04), static_cast<QWidget*>(ui->r04),
                       static_cast<QWidget*>(ui->m05), static_cast<QWidget*>(ui->r05),
                       static_cast<QWidget*>(ui->botao_ok)})
        w->move(w->pos() + QPoint(0, kLine));
    fixWhiteClientArea(this, kClientWidth, height() + kLine);
    label->show();
    value->show();
}

void FormFinal::showResult(const VerifyCounts& md5, const QString& status, const QColor& colour)
{
    ui->r01->setText(QString::number(md5.differing));
    // The total counts files only, so this line does too (total == equal + differing + missing
    // + unreadable files); folders that could not be listed are told apart beside it.
    const qint64 unreadable = unreadableFiles(md5);
    ui->r02->setText(md5.unreadableFolders > 0
                         ? lerid(94).arg(QString::number(unreadable),
                                         QString::number(md5.unreadableFolders))
                         : QString::number(unreadable));
    ui->r03->setText(QString::number(md5.missing));
    ui->r04->setText(QString::number(md5.total));
    ui->r06->setText(QString::number(md5.equal));

    QPalette pal = ui->r05->palette();
    pal.setColor(QPalette::WindowText, colour);
    ui->r05->setPalette(pal);
    ui->r05->setText(status);

    const QString colon = QStringLiteral(":");
    ui->m01->setText(lerid(33) + colon);
    ui->m06->setText(lerid(74) + colon);
    ui->m02->setText(lerid(47) + colon);
    ui->m03->setText(lerid(46) + colon);
    ui->m04->setText(lerid(72) + colon);
    ui->m05->setText(lerid(73) + colon);
    if (md5.extraListed)
        addExtraLine(md5.extra, lerid(88) + colon);
    setWindowTitle(lerid(51));
    ui->botao_ok->setText(lerid(55));
}

OutcomeStatus outcomeStatus(bool allApproved)
{
    if (!allApproved)
        return {lerid(49), QColor(255, 0, 0)};
    return {lerid(50), QColor(0, 128, 0)};
}

void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon)
{
    FormFinal dialog;
    dialog.showResult(md5, status.text, status.colour);
    if (balloon)
        balloon(lerid(51), status.text);
    centreOnMainWindow(&dialog, owner);
    dialog.exec();
}

void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon, const std::vector<std::pair<QString, qint64>>& more)
{
    FormFinal dialog;
    dialog.showResult(md5, status.text, status.colour);
    int n = 0;
    for (const auto& [caption, count] : more)
        dialog.addCountLine(QStringLiteral("_digests%1").arg(++n), count, caption + QStringLiteral(":"));
    if (balloon)
        balloon(lerid(51), status.text);
    centreOnMainWindow(&dialog, owner);
    dialog.exec();
}

} // namespace concordix
