#include "workers/ListaArquivos.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/Ask.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTreeView>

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
    view->setSelectionMode(QAbstractItemView::SingleSelection);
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
{
    m_lista->attach(this);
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
    // The three kind texts are looked up once per batch and shared by every row.
    const QString texts[] = {kindText(RejectKind::Differs), kindText(RejectKind::Missing),
                             kindText(RejectKind::Unreadable)};
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const RejectedRow& in : rows) {
        const int k = in.kind == RejectKind::Differs ? 0 : in.kind == RejectKind::Missing ? 1 : 2;
        m_rows.push_back(ListaRow{in.name, in.kind, texts[k], in.sourcePath, in.destinationPath,
                                  in.relativePath, in.folder, in.sourceIsLink, in.linkTarget});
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
