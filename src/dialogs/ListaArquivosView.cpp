#include "dialogs/ListaArquivosView.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/Ask.h"
#include "dialogs/FormFinal.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSaveFile>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>

namespace concordix {

namespace {

constexpr int kHeaderHeight = 23;
constexpr int kRowHeight = 16;
// The name has its room and the kind as much as its longest text needs in the language in force
// (within bounds); the path beneath the source folder, which tells rows of one name apart, takes
// what is left (and grows with the list).
constexpr int kNameWidth = 120;
constexpr int kKindMinWidth = 120;
constexpr int kKindMaxWidth = 190;

// Names and paths lose their middle, where the folders are, so the start and the extension stay
// readable; the kind loses its end.
class ElidingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(kRowHeight);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode =
            index.column() == ListaArquivos::ColumnKind ? Qt::ElideRight : Qt::ElideMiddle;
    }
};

} // namespace
void ListaArquivosView::attach(ListaArquivos* lista)
{
    setModel(lista);
    setItemDelegate(new ElidingDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideMiddle);

    QHeaderView* columns = header();
    columns->setFixedHeight(kHeaderHeight);
    columns->setSectionsMovable(false);
    columns->setSectionResizeMode(QHeaderView::Fixed);
    columns->setStretchLastSection(true);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->resizeSection(ListaArquivos::ColumnName, kNameWidth);
    fitKindColumn();
    // Applying a language sets the header texts: the kind texts change with them.
    connect(lista, &QAbstractItemModel::headerDataChanged, this, &ListaArquivosView::fitKindColumn);
    columns->resizeSection(ListaArquivos::ColumnSource, 0);
    columns->resizeSection(ListaArquivos::ColumnDestination, 0);
    columns->setSectionHidden(ListaArquivos::ColumnSource, true);
    columns->setSectionHidden(ListaArquivos::ColumnDestination, true);
    // Last of the visible columns, so that it is the one stretched.
    columns->setSectionResizeMode(ListaArquivos::ColumnPath, QHeaderView::Stretch);
}

ListaArquivosView::ListaArquivosView(QWidget* parent)
    : QTreeView(parent)
    , m_lista(new ListaArquivos(this))
    , m_copy(new QAction(this))
    , m_openFolder(new QAction(this))
    , m_save(new QAction(this))
    , m_summary(new QAction(this))
{
    attach(m_lista);
    m_copy->setObjectName(QStringLiteral("copiar_caminhos"));
    m_openFolder->setObjectName(QStringLiteral("abrir_pasta"));
    m_save->setObjectName(QStringLiteral("salvar_csv"));
    m_summary->setObjectName(QStringLiteral("mostrar_resumo"));
    // Ctrl+C works while the list has the focus, without opening the menu.
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    addAction(m_copy);
    connect(m_copy, &QAction::triggered, this, &ListaArquivosView::copySelectedPaths);
    connect(m_openFolder, &QAction::triggered, this, &ListaArquivosView::openHoldingFolder);
    connect(m_save, &QAction::triggered, this, &ListaArquivosView::saveCsv);
    connect(m_summary, &QAction::triggered, this, &ListaArquivosView::showSummaryAgain);
}

ListaArquivosView::~ListaArquivosView() = default;

void ListaArquivosView::fitKindColumn()
{
    // The kinds a row can show, a kept row's mark aside (its end is what an elision loses).
    QStringList texts{kindText(RejectKind::Differs), kindText(RejectKind::Missing),
                      kindText(RejectKind::Extra), m_lista->headerData(ListaArquivos::ColumnKind,
                                                                      Qt::Horizontal).toString()};
    for (FileSide side : {FileSide::Source, FileSide::Destination}) {
        ListaRow row;
        row.kind = RejectKind::Unreadable;
        row.failedSide = side;
        texts << row.kindText();
    }
    const int margin = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, fontMetrics().horizontalAdvance(text) + margin);
    header()->resizeSection(ListaArquivos::ColumnKind, std::clamp(widest, kKindMinWidth, kKindMaxWidth));
}

ListaArquivos* ListaArquivosView::listaOf(const QTreeView* view)
{
    return view ? qobject_cast<ListaArquivos*>(view->model()) : nullptr;
}

void ListaArquivosView::contextMenuEvent(QContextMenuEvent* event)
{
    // The row under the pointer joins the selection, as a file manager does.
    // From the global position: a right click reaches this view through its viewport, a menu key
    // directly, and the two give positions relative to different widgets.
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (at.isValid() && !selectionModel()->isRowSelected(at.row(), {}))
        selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (at.isValid())
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    const bool selected = selectionModel()->hasSelection();
    m_copy->setText(lerid(Msg::CopyPathsEntry));
    m_copy->setEnabled(selected);
    m_openFolder->setText(lerid(Msg::OpenFileFolderEntry));
    m_openFolder->setEnabled(selected);
    m_save->setText(lerid(Msg::SaveListAsCsvEntry));
    m_save->setEnabled(m_lista->rowCount() > 0);
    m_summary->setText(lerid(Msg::ShowSummaryEntry));
    m_summary->setEnabled(m_lista->summary().has_value());

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu_lista"));
    menu.addAction(m_copy);
    menu.addAction(m_openFolder);
    menu.addSeparator();
    menu.addAction(m_save);
    menu.addAction(m_summary);
    menu.exec(event->globalPos());
}

void ListaArquivosView::copySelectedPaths()
{
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty())
        return;
    QApplication::clipboard()->setText(m_lista->pathsText(rows));
}

void ListaArquivosView::openHoldingFolder()
{
    const QModelIndex current = selectionModel()->currentIndex();
    int row = current.isValid() && selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
    if (row < 0) {
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (selected.isEmpty())
            return;
        row = selected.first().row();
    }
    const QString folder = m_lista->holdingFolder(row);
    if (folder.isEmpty())
        return;
    // From the bytes, so a folder whose name is not UTF-8 is still the one opened.
    QByteArray url = "file://" + pathToNative(folder).toPercentEncoding("/");
    // False when no program takes folders (no file manager installed): otherwise nothing at all
    // would happen.
    if (!QDesktopServices::openUrl(QUrl::fromEncoded(url, QUrl::StrictMode)))
        Ask::warning(window(), lerid(Msg::NoFileManager).arg(displayPath(folder)));
}

void ListaArquivosView::showSummaryAgain()
{
    const std::optional<VerifyReport>& summary = m_lista->summary();
    if (!summary)
        return;
    // No balloon this time: the user asked for it, and it is on screen.
    mostrar_resultado(window(), *summary, {});
}

void ListaArquivosView::saveCsv()
{
    QString title = lerid(Msg::SaveListAsCsvEntry).trimmed();
    while (title.endsWith(QLatin1Char('.')) || title.endsWith(QChar(0x2026)))
        title.chop(1);
    QFileDialog dialog(window(), title);
    dialog.setObjectName(QStringLiteral("salvar_csv_dialogo"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    static QString lastFolder;
    dialog.setDirectory(lastFolder.isEmpty() ? QDir::homePath() : lastFolder);
    dialog.selectFile(QStringLiteral("concordix.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    lastFolder = QFileInfo(path).absolutePath();
    saveCsvTo(path);
}

bool ListaArquivosView::saveCsvTo(const QString& path)
{
    QSaveFile file(path);
    const QByteArray csv = m_lista->toCsv();
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        Ask::critical(window(), lerid(Msg::ListSaveFailed) + QStringLiteral("\n\n")
                                    + displayPath(path) + QStringLiteral(": ") + file.errorString());
        return false;
    }
    Q_EMIT notice(
        lerid(Msg::ListSaved).arg(displayPath(path), QString::number(m_lista->rowCount())));
    return true;
}

void showRowDetails(const QTreeView* view)
{
    const ListaArquivos* model = ListaArquivosView::listaOf(view);
    if (!model || !view->selectionModel())
        return;
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    Ask::information(Ask::AboveAll, model->details(selected.first().row()));
}

} // namespace concordix
