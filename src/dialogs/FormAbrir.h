#pragma once
// The open-file dialog of the single-file tab. Folders and files as a tree from the root of the
// file system and from the home folder, listed by core's listFolder on the native bytes, so a file
// whose name is not valid UTF-8 is shown readably and chosen exactly. A path can be typed as
// well: a folder typed is opened in the tree, anything else is the choice (a file that cannot be
// read is then reported by its digest).

#include <QDialog>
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

    // Lists the tree afresh and selects `path` (path codec form) when it is shown in it; with an
    // empty path selects nothing. The name box then shows the selection.
    void selectFile(const QString& path);
    // The file chosen by the last accepted opening, in path codec form.
    QString selectedFile() const { return m_chosen; }

    FolderTreeModel* model() const { return m_model; }

    // OK, Return in the name box, or a double click on a file: a folder opens in the tree, any
    // other path is the choice.
    void confirm();

private:
    void selectionToEdit();
    QString pathInEdit() const;
    void updateOk();
    void showHiddenToggled();

    std::unique_ptr<Ui::FormAbrir> ui;
    FolderTreeModel* m_model;
    QString m_pathInEdit; // the exact path the name box shows readably
    QString m_chosen;
};

} // namespace concordix
