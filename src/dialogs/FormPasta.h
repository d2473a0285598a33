#pragma once
// The folder picker of the folder tab: a tree of folders only, from the root of the file system
// and from the home folder, listed lazily by core's listFolder on the native bytes, so a folder
// whose name is not valid UTF-8 is reachable and is chosen exactly. Hidden folders (a name that
// begins with ".") show when rz_pasta is ticked.

#include "core/FolderListing.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLineEdit;

namespace Ui { class FormPasta; }

namespace concordix {

class WindowTray;

// Folders as a tree, and with `withFiles` the files in them as well (after the folders). Top-level
// rows are "/" and the home folder. A folder's entries are read when the view first asks for
// them, and read again by refresh().
class FolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };

    explicit FolderTreeModel(QObject* parent = nullptr, bool withFiles = false);
    ~FolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The folder or file of a row, in path codec form; empty for an invalid index.
    QString pathOf(const QModelIndex& index) const;
    // True for a row that stands for a folder (every row without `withFiles`).
    bool isFolderRow(const QModelIndex& index) const;
    // The row of `path` (absolute, in path codec form), listing the folders on the way (again,
    // when they were listed before); invalid when some part of it is not shown in the tree.
    QModelIndex indexOf(const QString& path);

    bool showHidden() const { return m_showHidden; }
    // Rebuilds the tree with or without hidden entries; nothing stays listed.
    void setShowHidden(bool show);

    // Reads the sub-folders of `index` again, when they were read before: folders gone are
    // removed, new ones inserted in their place.
    void refresh(const QModelIndex& index);

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const Node* node) const;
    void buildRoots();
    std::vector<FolderEntry> listEntries(const QString& path) const;
    static std::unique_ptr<Node> makeChild(Node* parent, const FolderEntry& entry);

    std::vector<std::unique_ptr<Node>> m_roots;
    bool m_withFiles;
    bool m_showHidden = false;
};

class FormPasta : public QDialog
{
    Q_OBJECT
public:
    explicit FormPasta(QWidget* parent = nullptr);
    ~FormPasta() override;

    // Captions of the current language: Msg::ChooseFolderTitle for the picker, Msg::OkButton,
    // Msg::CancelButton and Msg::ShowHiddenOption for btok, bt_cancel and rz_pasta.
    void applyTexts();
    // Selects and shows the folder `path` names; selects nothing when it names no folder in the
    // tree. Then sets btok's state.
    void selectFolder(const QString& path);
    // The selected folder, or an empty text.
    QString selectedFolder() const;
    FolderTreeModel* model() const { return m_model; }

    void lista_diretoriosClick();
    void rz_pastaClick();

private:
    std::unique_ptr<Ui::FormPasta> ui;
    FolderTreeModel* m_model;
};

// The folder an edit names: the exact path last put there by putFolderInEdit (which the edit
// shows readably), or what the user typed over it.
QString folderInEdit(const QLineEdit* edit);
void putFolderInEdit(QLineEdit* edit, const QString& path);

// btu01Click / btu02Click: opens the picker for `edit`, preselecting the folder it names, and
// puts the chosen folder into it when the user presses OK. The picker is centred on `owner` (the
// main window), which leaves the stay-on-top style meanwhile. Returns true when a folder was
// chosen.
bool chooseFolderInto(WindowTray& tray, QWidget* owner, QLineEdit* edit);

} // namespace concordix
