#include "workers/ListaArquivos.h"

#include "core/CsvText.h"
#include "core/FileSystem.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/Ask.h"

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
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace concordix {

namespace {

constexpr int kHeaderHeight = 23;
constexpr int kRowHeight = 16;
constexpr int kNameWidth = 200;
constexpr int kKindWidth = 183;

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

QString kindText(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs:
        return lerid(33);
    case RejectKind::Missing:
        return lerid(46);
    case RejectKind::Unreadable:
        return lerid(47);
    case RejectKind::Extra:
        return lerid(88);
    }
    return QString();
}

QString kindWord(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs:
        return QStringLiteral("differs");
    case RejectKind::Missing:
        return QStringLiteral("missing");
    case RejectKind::Unreadable:
        return QStringLiteral("unreadable");
    case RejectKind::Extra:
        return QStringLiteral("extra");
    }
    return QString();
}

ListaArquivos::ListaArquivos(QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers{QStringLiteral("Arquivo"), QStringLiteral("Tipo Erro"), QStringLiteral("Origem"),
                QStringLiteral("Destino")}
{
    setObjectName(QStringLiteral("lista_arquivos_model"));
}

void ListaArquivos::attach(QTreeView* view)
{
    view->setModel(this);
    view->setItemDelegate(new ElidingDelegate(view));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setTextElideMode(Qt::ElideMiddle);

    QHeaderView* header = view->header();
    header->setFixedHeight(kHeaderHeight);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->resizeSection(ColumnName, kNameWidth);
    header->resizeSection(ColumnKind, kKindWidth);
    header->resizeSection(ColumnSource, 0);
    header->resizeSection(ColumnDestination, 0);
    header->setSectionHidden(ColumnSource, true);
    header->setSectionHidden(ColumnDestination, true);
}

ListaArquivosView::ListaArquivosView(QWidget* parent)
    : QTreeView(parent)
    , m_lista(new ListaArquivos(this))
    , m_copy(new QAction(this))
    , m_openFolder(new QAction(this))
    , m_save(new QAction(this))
{
    m_lista->attach(this);
    m_copy->setObjectName(QStringLiteral("copiar_caminhos"));
    m_openFolder->setObjectName(QStringLiteral("abrir_pasta"));
    m_save->setObjectName(QStringLiteral("salvar_csv"));
    // Ctrl+C works while the list has the focus, without opening the menu.
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    addAction(m_copy);
    connect(m_copy, &QAction::triggered, this, &ListaArquivosView::copySelectedPaths);
    connect(m_openFolder, &QAction::triggered, this, &ListaArquivosView::openHoldingFolder);
    connect(m_save, &QAction::triggered, this, &ListaArquivosView::saveCsv);
}

ListaArquivosView::~ListaArquivosView() = default;

ListaArquivos* ListaArquivos::of(const QTreeView* view)
{
    return view ? qobject_cast<ListaArquivos*>(view->model()) : nullptr;
}

int ListaArquivos::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ListaArquivos::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ListaArquivos::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const ListaRow& r = m_rows[std::size_t(index.row())];
    switch (index.column()) {
    case ColumnName:
        return displayPath(r.name);
    case ColumnKind:
        return r.kindText;
    case ColumnSource:
        return displayPath(r.sourcePath);
    case ColumnDestination:
        return displayPath(r.destinationPath);
    }
    return {};
}

QVariant ListaArquivos::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_headers[section];
}

void ListaArquivos::append(const std::vector<RejectedRow>& rows)
{
    if (rows.empty())
        return;
    // The kind texts are looked up once per batch and shared by every row.
    const QString texts[] = {kindText(RejectKind::Differs), kindText(RejectKind::Missing),
                             kindText(RejectKind::Unreadable), kindText(RejectKind::Extra)};
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const RejectedRow& in : rows) {
        const int k = int(in.kind);
        m_rows.push_back(ListaRow{in.name, in.kind, texts[k], in.sourcePath, in.destinationPath,
                                  in.relativePath, in.folder, in.sourceIsLink, in.linkTarget,
                                  in.failure ? in.failure->message() : QString()});
    }
    endInsertRows();
}

void ListaArquivos::clear()
{
    beginResetModel();
    std::deque<ListaRow>().swap(m_rows);
    endResetModel();
}

void ListaArquivos::setHeaderTexts(const QString& file, const QString& kind)
{
    m_headers[ColumnName] = file;
    m_headers[ColumnKind] = kind;
    Q_EMIT headerDataChanged(Qt::Horizontal, ColumnName, ColumnKind);
}

void ListaArquivos::translateHeaders()
{
    setHeaderTexts(lerid(12), lerid(58));
}

bool ListaArquivos::existe_md5_diferente() const
{
    for (const ListaRow& r : m_rows) {
        if (r.kind == RejectKind::Differs)
            return true;
    }
    return false;
}

void ListaArquivos::listar_md5_diferente(QStringList& list) const
{
    for (const ListaRow& r : m_rows) {
        if (r.kind == RejectKind::Differs)
            list.append(r.sourcePath);
    }
}

QString ListaArquivos::details(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return QString();
    const ListaRow& r = m_rows[std::size_t(index)];
    // The source and destination labels are also the window's captions, which end in ":"; the
    // details box puts its own ": " after each label, so one colon is dropped.
    auto label = [](int n) {
        QString text = lerid(n).trimmed();
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        return text;
    };
    return QStringLiteral("%1: %2\r\n\r\n%3: %4\r\n%5: %6")
        .arg(label(12), displayPath(r.name), label(13), displayPath(r.sourcePath), label(14),
             displayPath(r.destinationPath));
}

QByteArray ListaArquivos::toCsv() const
{
    QByteArray out = csvRecord({QStringLiteral("kind"), QStringLiteral("relative path"),
                                QStringLiteral("source path"), QStringLiteral("destination path"),
                                QStringLiteral("reason"), QStringLiteral("relative path bytes")});
    for (const ListaRow& r : m_rows) {
        out += csvRecord({kindWord(r.kind), displayPath(r.relativePath), displayPath(r.sourcePath),
                          displayPath(r.destinationPath), r.reason,
                          escapedBytes(pathToNative(r.relativePath))});
    }
    return out;
}

QString ListaArquivos::pathsText(QList<int> rows) const
{
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int i : rows) {
        if (i < 0 || i >= int(m_rows.size()))
            continue;
        const ListaRow& r = m_rows[std::size_t(i)];
        lines.append(displayPath(r.sourcePath) + QLatin1Char('\t') + displayPath(r.destinationPath));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// The folder holding `path` (a folder path's own trailing "/" left aside), or empty.
QString folderAbove(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QString ListaArquivos::holdingFolder(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return QString();
    const ListaRow& r = m_rows[std::size_t(index)];
    const QString destination = folderAbove(r.destinationPath);
    if (!destination.isEmpty() && isFolder(destination))
        return destination;
    return folderAbove(r.sourcePath);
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
    m_copy->setText(lerid(81));
    m_copy->setEnabled(selected);
    m_openFolder->setText(lerid(82));
    m_openFolder->setEnabled(selected);
    m_save->setText(lerid(83));
    m_save->setEnabled(m_lista->rowCount() > 0);

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu_lista"));
    menu.addAction(m_copy);
    menu.addAction(m_openFolder);
    menu.addSeparator();
    menu.addAction(m_save);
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
    QDesktopServices::openUrl(QUrl::fromEncoded(url, QUrl::StrictMode));
}

void ListaArquivosView::saveCsv()
{
    QString title = lerid(83).trimmed();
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
        Ask::critical(window(), lerid(84) + QStringLiteral("\n\n") + displayPath(path)
                                    + QStringLiteral(": ") + file.errorString());
        return false;
    }
    return true;
}

void showRowDetails(const QTreeView* view)
{
    const ListaArquivos* model = ListaArquivos::of(view);
    if (!model || !view->selectionModel())
        return;
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    Ask::information(Ask::AboveAll, model->details(selected.first().row()));
}

} // namespace concordix
