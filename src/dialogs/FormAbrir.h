#pragma once
// The open-file dialog of the single-file tab. Folders and files as a tree from the root of the
// file system and from the home folder, listed by core's listFolder on the native bytes, so a file
// whose name is not valid UTF-8 is shown readably and chosen exactly. A path can be typed as
// well: a folder typed is opened in the tree, anything else is the choice (a file that cannot be
// read is then reported by its digest). Each opening starts in the folder used last, its files
// listed, with the name box ready for typing.

#include <QDialog>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui { class FormAbrir; }

namespace concordix {

class FolderTreeModel;

class FormAbrir : public QDialog
{
    Q_OBJECT
public:
    explicit FormAbrir(QWidget* parent = nullptr);
    ~FormAbrir() override;

    // The one entry of the filter box; every file is listed whatever its name.
    void setNameFilter(const QString& filter);
    QStringList nameFilters() const;

    // Lists the tree afresh and prepares the next opening. `path` (path codec form), when the tree
    // shows it, is selected and its folder opened. Otherwise the folder of the last file accepted
    // is opened and selected (the home folder before any; the nearest folder above it that still
    // exists when it is gone), and a `path` not shown stays in the name box. The opened folder
    // lists its files; the name box shows the choice, has the focus and its text is selected, so
    // what the user types replaces it.
    void selectFile(const QString& path);
    // The folder an opening without a file starts in: the folder of the last file accepted in this
    // session, empty before the first.
    QString lastFolder() const { return m_lastFolder; }
    // The file chosen by the last accepted opening, in path codec form.
    QString selectedFile() const { return m_chosen; }

    FolderTreeModel* model() const { return m_model; }

    // OK, Return in the name box, or a double click on a file: a folder opens in the tree, any
    // other path is the choice.
    void confirm();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bringStartIntoView();
    void focusNameBox();
    void selectionToEdit();
    QString pathInEdit() const;
    void updateOk();
    void showHiddenToggled();

    std::unique_ptr<Ui::FormAbrir> ui;
    FolderTreeModel* m_model;
    QString m_pathInEdit; // the exact path the name box shows readably
    QString m_chosen;
    QString m_lastFolder;
    // The row an opening starts at; scrolled to again once the dialog is shown at its size.
    QPersistentModelIndex m_start;
};

} // namespace concordix
