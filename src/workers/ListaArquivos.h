#pragma once
// The rejected-files list of the folder tab: one structured record per file that failed a folder
// verification, shown in five columns (file, error kind, source, destination, path beneath the
// source folder; source and destination hidden). Records keep their fields apart, so a name holding ";" or a line break shows and
// behaves like any other. Rows only ever arrive in batches and in the order the run found them.
//
// Everything here runs on the user-interface thread; workers hand their calls over. The list
// control that shows it is dialogs/ListaArquivosView.h.

#include "core/FolderVerifier.h"
#include "core/VerifyRun.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace concordix {

// One row as the list keeps it: the engine's record. Its texts (the kind, the reason of a row
// whose destination is the source file itself) are made when they are shown, in the language in
// force then, so that a language switch keeps every row and re-translates it.
struct ListaRow
{
    QString name;
    RejectKind kind = RejectKind::Differs;
    FileSide failedSide = FileSide::Source; // Unreadable: the side that could not be read
    QString sourcePath;
    QString destinationPath;
    QString relativePath;      // the path beneath both folders of the run that found the row
    bool folder = false;       // a folder that could not be listed (kind Unreadable)
    bool sourceIsLink = false; // the source is a link that cannot be followed: a copy makes
    QByteArray linkTarget;     // a link to this target text, never a copy of content
    QString reason;            // Unreadable: what the system said (empty otherwise)
    bool sameFile = false;     // Differs: the destination is the source file itself
    bool firstPass = false;    // kept by a re-check from the run before it, not read again

    // In the language in force: the kind (kindText), for an unreadable row the side that could
    // not be read (Msg::SourceSide or Msg::DestinationSide), and for a row a re-check kept
    // Msg::KeptFromBefore.
    QString kindText() const;
    // Msg::DestinationIsSource for a row whose destination is the source file itself, else
    // `reason`.
    QString reasonText() const;
};

// The text of Msg::KindDiffers, KindMissing, KindUnreadable, KindExtra or KindMalformed for
// `kind`, in the current language.
QString kindText(RejectKind kind);

class ListaArquivos : public QAbstractTableModel
{
    Q_OBJECT
public:
    // ColumnPath is the relative path beneath the source folder (shown after the kind).
    enum Column { ColumnName, ColumnKind, ColumnSource, ColumnDestination, ColumnPath, ColumnCount };

    explicit ListaArquivos(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Appends the rows at the end, in their order.
    void append(const std::vector<RejectedRow>& rows);
    // Empties the list and forgets the summary of the run it showed.
    void clear();

    // The report of the run whose rows the list shows (its rows left out), for the summary to be
    // shown again; empty before a run ended, and after clear().
    void setSummary(const VerifyReport& report);
    const std::optional<VerifyReport>& summary() const { return m_summary; }

    const ListaRow& row(int index) const { return m_rows[std::size_t(index)]; }

    // Header texts of the visible columns; the hidden ones keep "Origem" and "Destino". Until a
    // language is applied they are the design texts "Arquivo", "Tipo Erro" and "Caminho". Every
    // row's texts are shown again in the language in force.
    void setHeaderTexts(const QString& file, const QString& kind, const QString& path);
    // Msg::FileLabel, Msg::KindColumn and Msg::PathColumn of the current table, as applying a
    // language sets them.
    void translateHeaders();

    // True when some row is of kind Msg::KindDiffers (the files a copy would write again).
    bool existe_md5_diferente() const;

    // The details of row `index`: Msg::FileLabel and the name, an empty line, then
    // Msg::SourceFileLabel with the source path and Msg::DestinationFileLabel with the destination
    // path, and the row's reason (Msg::ReasonLabel) when it has one. Paths are shown readably.
    QString details(int index) const;

    // The whole list as CSV (UTF-8, a header row, then one record per row in list order): kind,
    // relative path, source path, destination path, reason, and the relative path's exact bytes
    // (escapedBytes). Paths are shown as the list shows them, so a name that is not UTF-8 reads
    // with U+FFFD where its odd bytes are; the last column keeps those bytes.
    QByteArray toCsv() const;

    // The paths of the rows `rows` (in list order whatever their order there) for the clipboard:
    // a line per row, its source path, a tab, its destination path.
    QString pathsText(QList<int> rows) const;

    // The folder to show for row `index`: the folder holding the destination file when that folder
    // exists, otherwise the folder holding the source file; for a folder row, the folder above it.
    // Empty when the row has neither path.
    QString holdingFolder(int index) const;

private:
    // A deque, not a vector: a list of 100,000 rows never moves into one freshly allocated block
    // (whose page faults alone stalled the window for a tenth of a second).
    std::deque<ListaRow> m_rows;
    QString m_headers[ColumnCount];
    std::optional<VerifyReport> m_summary;
};

} // namespace concordix
