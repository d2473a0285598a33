#include "dialogs/FormAbrir.h"

#include "ui_FormAbrir.h"

#include "core/FileSystem.h"
#include "core/FolderListing.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/DialogLook.h"
#include "dialogs/FormPasta.h"

#include <QLineEdit>
#include <QTreeView>

namespace concordix {

namespace {

constexpr int kClientWidth = 440;
constexpr int kClientHeight = 372;

// The folder holding `path` (normalised, absolute); "/" for "/" itself.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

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
    setWindowTitle(lerid(Msg::OpenTitle));
    ui->rz_ocultos->setText(lerid(Msg::ShowHiddenOption));
    ui->btok->setText(lerid(Msg::OkButton));
    ui->bt_cancel->setText(lerid(Msg::CancelButton));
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
    QTreeView* tree = ui->lista_arquivos;
    const QModelIndex file = m_model->indexOf(path);
    QModelIndex start = file;
    if (!start.isValid()) {
        QString folder = m_lastFolder.isEmpty() ? homeFolder() : m_lastFolder;
        if (folder.isEmpty())
            folder = QStringLiteral("/");
        // "/" is always shown, so this ends.
        while (!(start = m_model->indexOf(folder)).isValid())
            folder = folderOf(folder);
    }
    const QModelIndex folder = m_model->isFolderRow(start) ? start : start.parent();
    tree->setCurrentIndex(start); // the name box follows the selection
    tree->expand(folder);
    if (!file.isValid() && !path.isEmpty()) {
        m_pathInEdit = path;
        ui->fileNameEdit->setText(displayPath(path));
    }
    m_start = start;
    bringStartIntoView();
    focusNameBox();
}

void FormAbrir::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Before the first show the tree does not know its height yet.
    bringStartIntoView();
    focusNameBox();
}

void FormAbrir::bringStartIntoView()
{
    if (!m_start.isValid())
        return;
    // A folder at the top with its files below it; a file in the middle of its neighbours.
    ui->lista_arquivos->scrollTo(m_start, m_model->isFolderRow(m_start)
                                              ? QAbstractItemView::PositionAtTop
                                              : QAbstractItemView::PositionAtCenter);
}

void FormAbrir::focusNameBox()
{
    // Typing goes to the name box, not to the tree's search by first letters.
    ui->fileNameEdit->setFocus(Qt::OtherFocusReason);
    ui->fileNameEdit->selectAll();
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
        focusNameBox();
        return;
    }
    m_chosen = path;
    m_lastFolder = folderOf(path);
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
        // The folder in view stays open, now with or without its hidden entries.
        ui->lista_arquivos->expand(m_model->isFolderRow(index) ? index : index.parent());
        ui->lista_arquivos->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
}

} // namespace concordix
