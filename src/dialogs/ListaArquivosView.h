#pragma once
// The rejected-files list as the folder tab shows it: the control, its context menu and the
// details box of a row. The rows themselves are workers/ListaArquivos.h, which a run fills.

#include "workers/ListaArquivos.h"

#include <QTreeView>

class QAction;
class QContextMenuEvent;

namespace concordix {

// The list control itself (`lista_arquivos`): a tree view that owns its ListaArquivos model and
// has its fixed look from the start. Rows can be selected together (shift and control clicks).
// Its context menu copies the selected rows' paths (also Ctrl+C), opens the folder holding the
// file of the row under the pointer, saves the whole list as CSV, and shows the summary of the
// run the list holds again; its captions (Msg::CopyPathsEntry, Msg::OpenFileFolderEntry,
// Msg::SaveListAsCsvEntry, Msg::ShowSummaryEntry) are those of the language in force when it
// opens.
class ListaArquivosView : public QTreeView
{
    Q_OBJECT
public:
    explicit ListaArquivosView(QWidget* parent = nullptr);
    ~ListaArquivosView() override;

    ListaArquivos* lista() const { return m_lista; }
    // The model `view` shows, or null when it is not a rejected-files list.
    static ListaArquivos* listaOf(const QTreeView* view);

    // The menu's entries (object names "copiar_caminhos", "abrir_pasta", "salvar_csv",
    // "mostrar_resumo").
    QAction* copyAction() const { return m_copy; }
    QAction* openFolderAction() const { return m_openFolder; }
    QAction* saveAction() const { return m_save; }
    QAction* summaryAction() const { return m_summary; }

    // Writes the list as CSV to `path` as one step (the old file stays whole until the new one
    // is complete). On failure shows Msg::ListSaveFailed with the system's reason and returns
    // false; on success sends `notice` with Msg::ListSaved (the file name and the number of rows).
    bool saveCsvTo(const QString& path);

Q_SIGNALS:
    // Something done that the user should hear of without a question: the window shows it as a
    // balloon, or in a box where no tray can show one.
    void notice(const QString& text);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Gives the view `lista` and the list's fixed look: header 23 pixels high with the name
    // section 120 wide, the kind as wide as its texts need (fitKindColumn) and the relative path
    // taking the rest, none of which the user can move, the source and destination columns hidden, rows
    // 16 pixels high, shortened cells ("..." in the middle of names and paths, at the end of the
    // kind) with their full text as a tool tip, no focus by tabbing.
    void attach(ListaArquivos* lista);
    // The kind column as wide as its longest text in the language in force needs, within bounds.
    void fitKindColumn();
    void copySelectedPaths();
    void openHoldingFolder();
    void saveCsv();
    void showSummaryAgain();

    ListaArquivos* m_lista;
    QAction* m_copy;
    QAction* m_openFolder;
    QAction* m_save;
    QAction* m_summary;
};

// The details box of a double click on the list: nothing when no row is selected, otherwise an
// information box with the application's title, kept above all other windows.
void showRowDetails(const QTreeView* view);

} // namespace concordix
