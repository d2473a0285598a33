#include "dialogs/FormAbrir.h"

#include "ui_FormAbrir.h"

#include "core/FileSystem.h"
#include "core/FolderListing.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/DialogLook.h"
#include "dialogs/FormPasta.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTreeView>

namespace concordix {

namespace {

constexpr int kClientWidth = 440;
constexpr int kClientHeight = 372;

} // namespace

FormAbrir::FormAbrir(QWidget* parent)
    : QDialog(parent, kFixedDialogFlags)
    , ui(std::make_unique<Ui::FormAbrir>())
    , m_model(new FolderTreeModel(this, true))
{
    ui->setupUi(this);
    fixWhiteClientArea(this, kClientWidth, kClientHeight);

    ui->lista_arquivos->setModel(m_model);
    ui->btok->setEnabled(false);

    connect(ui->lista_arquivos->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FormAbrir::selectionToEdit);
    connect(ui->lista_arquivos, &QTreeView::expanded, m_model, &FolderTreeModel::refresh);
    // A double click (or Return) on a file chooses it; on a folder the tree opens or closes it.
    connect(ui->lista_arquivos, &QTreeView::activated, this, [this](const QModelIndex& index) {
        if (!m_model->isFolderRow(index))
            confirm();
    });
    connect(ui->rz_ocultos, &QCheckBox::clicked, this, &FormAbrir::showHiddenToggled);
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, &FormAbrir::updateOk);
    connect(ui->fileNameEdit, &QLineEdit::returnPressed, this, &FormAbrir::confirm);
    connect(ui->btok, &QPushButton::clicked, this, &FormAbrir::confirm);
    connect(ui->bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

FormAbrir::~FormAbrir() = default;

void FormAbrir::setNameFilter(const QString& filter)
{
    ui->filtro->clear();
    ui->filtro->addItem(filter);
    // The texts of the language in use at this opening.
    setWindowTitle(QCoreApplication::translate("QFileDialog", "Open"));
    ui->rz_ocultos->setText(lerid(75));
    ui->btok->setText(lerid(55));
    ui->bt_cancel->setText(lerid(56));
}

QStringList FormAbrir::nameFilters() const
{
    QStringList filters;
    for (int i = 0; i < ui->filtro->count(); ++i)
        filters.append(ui->filtro->itemText(i));
    return filters;
}

void FormAbrir::selectFile(const QString& path)
{
    m_chosen.clear();
    // Files come and go between openings: nothing listed before is trusted.
    m_model->setShowHidden(ui->rz_ocultos->isChecked());
    m_pathInEdit = path;
    ui->fileNameEdit->setText(displayPath(path));
    if (path.isEmpty()) {
        // Nothing chosen before: start in the home folder, opened.
        const QModelIndex home = m_model->index(m_model->rowCount() - 1, 0);
        ui->lista_arquivos->selectionModel()->setCurrentIndex(home, QItemSelectionModel::NoUpdate);
        ui->lista_arquivos->expand(home);
        return;
    }
    const QModelIndex index = m_model->indexOf(path);
    if (index.isValid()) {
        ui->lista_arquivos->setCurrentIndex(index);
        ui->lista_arquivos->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
}

void FormAbrir::selectionToEdit()
{
    const QString path = m_model->pathOf(ui->lista_arquivos->currentIndex());
    if (path.isEmpty())
        return;
    m_pathInEdit = path;
    ui->fileNameEdit->setText(displayPath(path));
}

QString FormAbrir::pathInEdit() const
{
    const QString text = realPathBehind(ui->fileNameEdit->text(), m_pathInEdit);
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')))
        return text;
    // A name typed alone is taken in the folder the tree shows selected.
    const QModelIndex current = ui->lista_arquivos->currentIndex();
    QString folder = m_model->pathOf(current);
    if (!folder.isEmpty() && !m_model->isFolderRow(current))
        folder = m_model->pathOf(current.parent());
    return folder.isEmpty() ? text : childPath(folder, text);
}

void FormAbrir::updateOk()
{
    ui->btok->setEnabled(!ui->fileNameEdit->text().isEmpty());
}

void FormAbrir::confirm()
{
    const QString typed = pathInEdit();
    if (typed.isEmpty())
        return;
    const QString path = normalPath(typed);
    if (isFolder(path)) {
        QModelIndex index = m_model->indexOf(path);
        if (!index.isValid() && !m_model->showHidden()) {
            // A hidden folder typed by name: show hidden entries to reach it.
            ui->rz_ocultos->setChecked(true);
            m_model->setShowHidden(true);
            index = m_model->indexOf(path);
        }
        if (index.isValid()) {
            ui->lista_arquivos->setCurrentIndex(index);
            ui->lista_arquivos->expand(index);
            ui->lista_arquivos->scrollTo(index, QAbstractItemView::PositionAtTop);
        }
        ui->lista_arquivos->setFocus();
        return;
    }
    m_chosen = path;
    accept();
}

void FormAbrir::showHiddenToggled()
{
    const QString current = m_model->pathOf(ui->lista_arquivos->currentIndex());
    m_model->setShowHidden(ui->rz_ocultos->isChecked());
    if (current.isEmpty())
        return;
    const QModelIndex index = m_model->indexOf(current);
    if (index.isValid()) {
        ui->lista_arquivos->setCurrentIndex(index);
        ui->lista_arquivos->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
}

} // namespace concordix
