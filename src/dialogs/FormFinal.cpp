#include "dialogs/FormFinal.h"

#include "ui_FormFinal.h"

#include "core/MessageTable.h"
#include "dialogs/FormMultiplos.h"

#include <QIcon>

namespace concordix {

namespace {
constexpr int kClientWidth = 493;
constexpr int kClientHeight = 216;
constexpr int kPictureSize = 100;
} // namespace

FormFinal::FormFinal(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                          | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::FormFinal>())
{
    ui->setupUi(this);
    setFixedSize(kClientWidth, kClientHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    QFont bold = ui->r05->font();
    bold.setBold(true);
    ui->r05->setFont(bold);

    ui->Image1->setPixmap(QIcon(QStringLiteral(":/imagens/verificar.svg"))
                              .pixmap(QSize(kPictureSize, kPictureSize), devicePixelRatio()));
    connect(ui->botao_ok, &QPushButton::clicked, this, &QDialog::accept);
}

FormFinal::~FormFinal() = default;

void FormFinal::showResult(const VerifyCounts& md5, const QString& status, const QColor& colour)
{
    ui->r01->setText(QString::number(md5.differing));
    ui->r02->setText(QString::number(md5.unreadable));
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
    setWindowTitle(lerid(51));
    ui->botao_ok->setText(lerid(55));
}

OutcomeStatus outcomeStatus(bool listHasRows)
{
    if (listHasRows)
        return {lerid(49), QColor(255, 0, 0)};
    return {lerid(50), QColor(0, 128, 0)};
}

void mostrar_resultado(const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon)
{
    FormFinal dialog;
    dialog.showResult(md5, status.text, status.colour);
    if (balloon)
        balloon(lerid(51), status.text);
    centreOnMainWindow(&dialog);
    dialog.exec();
}

} // namespace concordix
