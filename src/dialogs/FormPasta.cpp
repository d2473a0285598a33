/*
 * Feeds a tree view with folders listed on demand and lets a dialog built on it choose one for a
 * line edit. Each node owns its children, and a model index carries a bare pointer to its node, so
 * rows are changed between the model's begin and end calls. fetchMore lists a folder the first
 * time, refresh merges a later listing into it, and indexOf uses both to walk down to a path. The
 * dialog turns the selected row back into a path, and the edit keeps that exact path in a property
 * beside its readable text.
 */
#include "dialogs/FormPasta.h"

#include "ui_FormPasta.h"

#include "core/FileSystem.h"
#include "core/FolderListing.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/DialogLook.h"
#include "workers/WindowRoles.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QTreeView>

namespace concordix {

namespace {

constexpr int kClientWidth = 314;
constexpr int kClientHeight = 287;
const char kPathProperty[] = "concordixFolderPath";

} // namespace

// ---- FolderTreeModel ------------------------------------------------------------------------

struct FolderTreeModel::Node
{
    QString path;         // path codec form, no trailing "/" (except the root "/")
    FolderEntry entry;    // as listed; an empty name for the top-level rows
    QString label;        // what the tree shows
    // Not owned. Null for a top-level row, for which parent() then gives an invalid index.
    Node* parent = nullptr;
    // Position among the siblings (or in m_roots). indexOfNode builds indexes from it, so a change
    // to the list must renumber.
    int row = 0;
    bool folder = true;
    bool fetched = false; // a file has nothing to list
    // Held by pointer so that a node keeps its address while the vector grows or shifts: indexes
    // point at it.
    std::vector<std::unique_ptr<Node>> children;
};

FolderTreeModel::FolderTreeModel(QObject* parent, bool withFiles)
    : QAbstractItemModel(parent)
    , m_withFiles(withFiles)
{
    buildRoots();
}

// Defined here because Node is incomplete in the header and the vector must be able to destroy it.
FolderTreeModel::~FolderTreeModel() = default;

// Frees the nodes of the old tree, so indexes made before are dead afterwards: once a view is
// attached, call it only inside a model reset. "/" is always row 0; indexOf relies on the home
// folder being row 1.
void FolderTreeModel::buildRoots()
{
    m_roots.clear();
    auto root = std::make_unique<Node>();
    root->path = QStringLiteral("/");
    root->label = QStringLiteral("/");
    m_roots.push_back(std::move(root));
    const QString home = homeFolder();
    // A home folder of "/" would only repeat the first row.
    if (!home.isEmpty() && home != QLatin1String("/")) {
        auto node = std::make_unique<Node>();
        node->path = home;
        node->label = displayPath(home);
        node->row = 1;
        m_roots.push_back(std::move(node));
    }
}

FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::indexOfNode(const Node* node) const
{
    return node ? createIndex(node->row, 0, const_cast<Node*>(node)) : QModelIndex();
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const Node* p = nodeOf(parent);
    const auto& list = p ? p->children : m_roots;
    if (row >= int(list.size()))
        return {};
    return createIndex(row, 0, list[std::size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    const Node* n = nodeOf(child);
    return n ? indexOfNode(n->parent) : QModelIndex();
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const Node* p = nodeOf(parent);
    return int(p ? p->children.size() : m_roots.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* n = nodeOf(index);
    if (!n)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return n->label;
    case Qt::ToolTipRole:
        return displayPath(n->path);
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(n->folder ? QStyle::SP_DirIcon
                                                             : QStyle::SP_FileIcon);
    case PathRole:
        return n->path;
    }
    return {};
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* p = nodeOf(parent);
    if (!p)
        return !m_roots.empty();
    if (!p->folder)
        return false;
    // Unknown until listed: the expander shows, and goes away once the folder proves empty.
    return !p->fetched || !p->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* p = nodeOf(parent);
    // The invisible root has no node and nothing to fetch, since buildRoots fills the top level at
    // once.
    return p && !p->fetched;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent)
{
    Node* p = nodeOf(parent);
    if (!p || p->fetched)
        return;
    // Set before the rows are announced, so a view that calls back during the insertion does not
    // list the folder again. A folder that gave no entries counts as listed too; refresh can still
    // fill it later.
    p->fetched = true;
    const std::vector<FolderEntry> entries = listEntries(p->path);
    if (entries.empty()) {
        // The expander was shown while the folder was unlisted.
        Q_EMIT dataChanged(parent, parent);
        return;
    }
    // The last row is inclusive: three entries announce rows 0 to 2. An empty list would announce
    // 0 to -1, hence the return above.
    beginInsertRows(parent, 0, int(entries.size()) - 1);
    for (const FolderEntry& entry : entries) {
        p->children.push_back(makeChild(p, entry));
        p->children.back()->row = int(p->children.size()) - 1;
    }
    endInsertRows();
}

// Leaves row at 0; the caller numbers the node once it is in the list. The entry keeps the native
// name for exact comparison, while path and label are derived from it through the path codec.
std::unique_ptr<FolderTreeModel::Node> FolderTreeModel::makeChild(Node* parent,
                                                                   const FolderEntry& entry)
{
    auto child = std::make_unique<Node>();
    child->entry = entry;
    child->path = childPath(parent->path, pathFromNative(entry.name));
    child->label = displayPath(pathFromNative(entry.name));
    child->parent = parent;
    child->folder = entry.isFolder();
    // A file starts as fetched, so fetchMore never tries to list it.
    child->fetched = !entry.isFolder();
    return child;
}

std::vector<FolderEntry> FolderTreeModel::listEntries(const QString& path) const
{
    // A folder that cannot be read shows no entries; it can still be chosen, and a run started
    // on it reports what it could not read.
    auto entries = listFolder(path, ListingFilter{m_withFiles, m_showHidden});
    return entries ? std::move(*entries) : std::vector<FolderEntry>();
}

QString FolderTreeModel::pathOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n ? n->path : QString();
}

bool FolderTreeModel::isFolderRow(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n && n->folder;
}

// Walks down one path part at a time. With a home of /home/u, the target /home/u/docs/x starts at
// the home row with the rest "/docs/x" and looks for "docs", then "x". A path equal to a top-level
// row leaves no parts and returns that row.
QModelIndex FolderTreeModel::indexOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString target = normalPath(path);
    Node* node = nullptr;
    QString rest;
    // Under the home folder the home row is the shorter way; anything else starts at "/".
    if (m_roots.size() > 1) {
        const QString home = m_roots[1]->path;
        // The added slash keeps /home/u2 from being taken for something under /home/u.
        if (target == home || target.startsWith(home + QLatin1Char('/'))) {
            node = m_roots[1].get();
            rest = target.mid(home.size());
        }
    }
    if (!node) {
        node = m_roots[0].get();
        rest = target;
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QModelIndex at = indexOfNode(node);
        // A folder listed earlier is merged with a new listing, so a sub-folder created since then
        // is found as well.
        if (canFetchMore(at))
            fetchMore(at);
        else
            refresh(at);
        // Native bytes are compared rather than labels, so a name that is not valid UTF-8 still
        // matches exactly.
        const QByteArray wanted = pathToNative(part);
        Node* next = nullptr;
        for (const auto& child : node->children) {
            if (child->entry.name == wanted) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return {};
        node = next;
    }
    return indexOfNode(node);
}

// Resets the whole model, so callers that want to keep a selection must save its path first, as
// rz_pastaClick does.
void FolderTreeModel::setShowHidden(bool show)
{
    beginResetModel();
    m_showHidden = show;
    buildRoots();
    endResetModel();
}

// Rows that remain keep their nodes, and with them whatever was listed below. A folder never
// listed is left to fetchMore. Example: children a, c, d against a new listing a, b, d: a matches,
// b sorts before c and is inserted at row 1, c is removed from row 2, d matches.
void FolderTreeModel::refresh(const QModelIndex& index)
{
    Node* p = nodeOf(index);
    if (!p || !p->fetched)
        return;
    const std::vector<FolderEntry> names = listEntries(p->path);
    auto renumber = [p] {
        for (std::size_t i = 0; i < p->children.size(); ++i)
            p->children[i]->row = int(i);
    };
    std::size_t i = 0;
    std::size_t j = 0;
    // Both lists are in the same order: one pass removes the entries gone and inserts the new ones.
    while (i < p->children.size() || j < names.size()) {
        const bool haveOld = i < p->children.size();
        const bool haveNew = j < names.size();
        const FolderEntry old = haveOld ? p->children[i]->entry : FolderEntry{};
        if (haveOld && haveNew && old == names[j]) {
            ++i;
            ++j;
        } else if (haveNew && (!haveOld || listingOrderLess(names[j], old))) {
            // Rows are announced one at a time, so i is always a position in the tree as already
            // changed.
            beginInsertRows(index, int(i), int(i));
            p->children.insert(p->children.begin() + std::ptrdiff_t(i), makeChild(p, names[j]));
            // The siblings after i have moved by one; their rows must be right before
            // endInsertRows lets views ask for indexes.
            renumber();
            endInsertRows();
            ++i;
            ++j;
        } else {
            // Also reached when the two entries differ but neither sorts first: the old row goes
            // now and the new entry is inserted on a later turn. i stays put because the next
            // child moves into its place.
            beginRemoveRows(index, int(i), int(i));
            p->children.erase(p->children.begin() + std::ptrdiff_t(i));
            renumber();
            endRemoveRows();
        }
    }
}

// ---- FormPasta ------------------------------------------------------------------------------

FormPasta::FormPasta(QWidget* parent)
    : QDialog(parent, kFixedDialogFlags)
    , ui(std::make_unique<Ui::FormPasta>())
    , m_model(new FolderTreeModel(this))
{
    ui->setupUi(this);
    fixWhiteClientArea(this, kClientWidth, kClientHeight);

    ui->lista_diretorios->setModel(m_model);
    ui->rz_pasta->setChecked(false);
    ui->btok->setEnabled(false);

    connect(ui->lista_diretorios, &QTreeView::clicked, this, &FormPasta::lista_diretoriosClick);
    // Connected after setModel, which gives the view a new selection model. It covers moves by
    // keyboard, which send no click.
    connect(ui->lista_diretorios->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FormPasta::lista_diretoriosClick);
    // Brings a folder up to date each time it is opened.
    connect(ui->lista_diretorios, &QTreeView::expanded, m_model, &FolderTreeModel::refresh);
    connect(ui->rz_pasta, &QCheckBox::clicked, this, &FormPasta::rz_pastaClick);
    connect(ui->btok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

FormPasta::~FormPasta() = default;

void FormPasta::applyTexts()
{
    setWindowTitle(lerid(Msg::ChooseFolderTitle));
    ui->btok->setText(lerid(Msg::OkButton));
    ui->bt_cancel->setText(lerid(Msg::CancelButton));
    ui->rz_pasta->setText(lerid(Msg::ShowHiddenOption));
}

void FormPasta::selectFolder(const QString& path)
{
    const QModelIndex index = m_model->indexOf(path);
    if (index.isValid()) {
        ui->lista_diretorios->setCurrentIndex(index);
        ui->lista_diretorios->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    // Called directly because no signal comes when the path was not found or its row was already
    // current.
    lista_diretoriosClick();
}

QString FormPasta::selectedFolder() const
{
    const QModelIndexList selected = ui->lista_diretorios->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : m_model->pathOf(selected.first());
}

void FormPasta::lista_diretoriosClick()
{
    const QString path = selectedFolder();
    // The row may be older than the disk, so the path is tested now.
    ui->btok->setEnabled(!path.isEmpty() && isFolder(path));
}

void FormPasta::rz_pastaClick()
{
    // Read before the reset, which drops the selection along with the nodes.
    const QString selected = selectedFolder();
    m_model->setShowHidden(ui->rz_pasta->isChecked());
    // If the folder is itself hidden and hidden ones are now left out, selectFolder finds no row
    // and btok is disabled.
    if (!selected.isEmpty())
        selectFolder(selected);
    else
        lista_diretoriosClick();
}

// ---- Edits and the choice -------------------------------------------------------------------

QString folderInEdit(const QLineEdit* edit)
{
    // Typing does not clear the property, so both the text and the stored path are handed over to
    // settle which one counts.
    return realPathBehind(edit->text(), edit->property(kPathProperty).toString());
}

void putFolderInEdit(QLineEdit* edit, const QString& path)
{
    // Set before the text, so that a slot reacting to the text change already finds the matching
    // path.
    edit->setProperty(kPathProperty, path);
    edit->setText(displayPath(path));
}

bool chooseFolderInto(WindowTray& tray, QWidget* owner, QLineEdit* edit)
{
    FormPasta picker;
    picker.applyTexts();
    const QString current = folderInEdit(edit);
    if (!current.isEmpty())
        picker.selectFolder(current);
    else
        picker.lista_diretoriosClick();
    // Paired with applyStayOnTop below; an early return in between would leave the main window
    // without the style.
    tray.leaveStayOnTop();
    centreOnMainWindow(&picker, owner);
    // The selection can still be read after exec, as the picker lives until this function returns.
    const bool chosen = picker.exec() == QDialog::Accepted && !picker.selectedFolder().isEmpty();
    if (chosen)
        putFolderInEdit(edit, picker.selectedFolder());
    tray.applyStayOnTop();
    return chosen;
}

} // namespace concordix
