/*
 * Holds the rejected rows of a run as a table model and gives them out as cells, a details text,
 * CSV and clipboard lines. append() copies incoming rows to the end, and clear() drops them
 * together with the run's summary. Kind texts are looked up whenever a cell is read, so
 * setHeaderTexts() only has to announce a change for shown rows to follow a new language. Paths
 * stay in their internal form in the rows and pass through displayPath() on the way out.
 */
#include "workers/ListaArquivos.h"

#include "core/CsvText.h"
#include "core/FileSystem.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "core/VerifyRun.h"

#include <algorithm>

namespace concordix {


QString kindText(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs:
        return lerid(Msg::KindDiffers);
    case RejectKind::Missing:
        return lerid(Msg::KindMissing);
    case RejectKind::Unreadable:
        return lerid(Msg::KindUnreadable);
    case RejectKind::Extra:
        return lerid(Msg::KindExtra);
    case RejectKind::Malformed:
        return lerid(Msg::KindMalformed);
    case RejectKind::NotFromDevice:
        // The window does not ask for such rows (ReadMode::RequireDevice) yet: no message of its
        // own, the reason column says why.
        return lerid(Msg::KindUnreadable);
    }
    // Reached only by a value outside the enumerators above.
    return QString();
}

QString ListaRow::kindText() const
{
    // The qualified name is needed: inside this member, plain kindText would find the member
    // itself, which takes no argument.
    QString text = concordix::kindText(kind);
    // A folder row names its side already by its path; a file row says which file failed.
    if (kind == RejectKind::Unreadable)
        text += QLatin1Char(' ')
            + lerid(failedSide == FileSide::Source ? Msg::SourceSide : Msg::DestinationSide);
    // Added last, so an unreadable row kept from before reads kind, then side, then this mark.
    if (firstPass)
        text += QLatin1Char(' ') + lerid(Msg::KeptFromBefore);
    return text;
}

QString ListaRow::reasonText() const
{
    // The flag wins over the stored reason, and its message is looked up at each call, so it
    // follows a change of language.
    return sameFile ? lerid(Msg::DestinationIsSource) : reason;
}

ListaArquivos::ListaArquivos(QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers{QStringLiteral("Arquivo"), QStringLiteral("Tipo Erro"), QStringLiteral("Origem"),
                QStringLiteral("Destino"), QStringLiteral("Caminho")}
{
    setObjectName(QStringLiteral("lista_arquivos_model"));
}


int ListaArquivos::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets zero; columnCount() does the same.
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
    // Tool tips get the same text as the cell, which lets a shortened cell show its full content.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const ListaRow& r = m_rows[std::size_t(index.row())];
    switch (index.column()) {
    case ColumnName:
        return displayPath(r.name);
    case ColumnKind:
        return r.kindText();
    case ColumnSource:
        return displayPath(r.sourcePath);
    case ColumnDestination:
        return displayPath(r.destinationPath);
    case ColumnPath:
        return displayPath(r.relativePath);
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
    // An empty batch must stop here, since the range announced below would end before it starts.
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    // The last row is inclusive: with 5 rows held and 3 arriving, the range is 5 to 7. Rows may be
    // added only between this call and endInsertRows(), or attached views lose count.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const RejectedRow& in : rows) {
        const bool sameFile = in.destinationIsSource;
        // The failure's message is turned into text once, at this point, and stored. A destination
        // that is the source itself stores no text, only the flag that reasonText() turns into a
        // message.
        const QString reason = in.failure && !sameFile ? in.failure->message() : QString();
        m_rows.push_back(ListaRow{in.name, in.kind, in.failedSide, in.sourcePath,
                                  in.destinationPath, in.relativePath, in.folder, in.sourceIsLink,
                                  in.linkTarget, reason, sameFile, in.firstPass});
    }
    endInsertRows();
}

void ListaArquivos::clear()
{
    beginResetModel();
    // Swapping with an empty temporary hands the old storage to it, so the memory of a long list
    // is released at once.
    std::deque<ListaRow>().swap(m_rows);
    m_summary.reset();
    endResetModel();
}

void ListaArquivos::setSummary(const VerifyReport& report)
{
    // Only the fields copied below are kept; anything else the report carries does not stay with
    // the list.
    VerifyReport facts;
    facts.counts = report.counts;
    facts.verdict = report.verdict;
    facts.failureReason = report.failureReason;
    facts.recheck = report.recheck;
    facts.howTheCopyWasRead = report.howTheCopyWasRead;
    facts.subfoldersLeftOut = report.subfoldersLeftOut;
    m_summary = std::move(facts);
}

void ListaArquivos::setHeaderTexts(const QString& file, const QString& kind, const QString& path)
{
    // The source and destination headings keep the constructor's texts, as this method takes none
    // for them.
    m_headers[ColumnName] = file;
    m_headers[ColumnKind] = kind;
    m_headers[ColumnPath] = path;
    // Views also use this signal to fit the kind column again to the new texts.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // Kind cells depend on the language, so every row is announced as changed. With no rows, the
    // last index would be row -1, hence the test.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

void ListaArquivos::translateHeaders()
{
    setHeaderTexts(lerid(Msg::FileLabel), lerid(Msg::KindColumn), lerid(Msg::PathColumn));
}

bool ListaArquivos::existe_md5_diferente() const
{
    for (const ListaRow& r : m_rows) {
        // Only differing content counts; a list of missing, extra or unreadable files gives false.
        if (r.kind == RejectKind::Differs)
            return true;
    }
    return false;
}

QString ListaArquivos::details(int index) const
{
    // A row number out of range gives an empty text instead of reading past the end.
    if (index < 0 || index >= int(m_rows.size()))
        return QString();
    const ListaRow& r = m_rows[std::size_t(index)];
    // The source and destination labels are also the window's captions, which end in ":"; the
    // details box puts its own ": " after each label, so one colon is dropped.
    auto label = [](Msg m) {
        QString text = lerid(m).trimmed();
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        return text;
    };
    // All six values go into a single arg() call, which replaces the markers in one pass; with
    // chained calls, a "%3" inside a file name would be taken for a marker.
    QString text = QStringLiteral("%1: %2\r\n\r\n%3: %4\r\n%5: %6")
                       .arg(label(Msg::FileLabel), displayPath(r.name), label(Msg::SourceFileLabel),
                            displayPath(r.sourcePath), label(Msg::DestinationFileLabel),
                            displayPath(r.destinationPath));
    if (!r.reasonText().isEmpty())
        text += QStringLiteral("\r\n\r\n%1: %2").arg(label(Msg::ReasonLabel), r.reasonText());
    return text;
}

QByteArray ListaArquivos::toCsv() const
{
    // The headings are fixed words and the kind comes from rejectKindWord() rather than
    // kindText(), so neither goes through the message table; the reason column holds the text the
    // list has.
    QByteArray out = csvRecord({QStringLiteral("kind"), QStringLiteral("relative path"),
                                QStringLiteral("source path"), QStringLiteral("destination path"),
                                QStringLiteral("reason"), QStringLiteral("relative path bytes")});
    for (const ListaRow& r : m_rows) {
        // The relative path is written twice, as displayed and as its native bytes in escaped
        // form.
        out += csvRecord({QString::fromLatin1(rejectKindWord(r.kind)), displayPath(r.relativePath), displayPath(r.sourcePath),
                          displayPath(r.destinationPath), r.reasonText(),
                          escapedBytes(pathToNative(r.relativePath))});
    }
    return out;
}

QString ListaArquivos::pathsText(QList<int> rows) const
{
    // Selection order may be arbitrary, so the lines follow the list: rows 4 and 1 come out as 1,
    // then 4. The list of rows is a by-value copy, so the caller's stays as it was.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int i : rows) {
        if (i < 0 || i >= int(m_rows.size()))
            continue;
        const ListaRow& r = m_rows[std::size_t(i)];
        // A tab parts source from destination, and the join puts no line break after the last row.
        lines.append(displayPath(r.sourcePath) + QLatin1Char('\t') + displayPath(r.destinationPath));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// The folder holding `path` (a folder path's own trailing "/" left aside), or empty.
QString folderAbove(QString path)
{
    // "/a/b/" becomes "/a/b" and yields "/a"; the size test keeps a lone "/" from being cut to
    // nothing.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    // For "/a" the only slash is the root itself, and left(0) would give an empty path.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QString ListaArquivos::holdingFolder(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return QString();
    const ListaRow& r = m_rows[std::size_t(index)];
    const QString destination = folderAbove(r.destinationPath);
    // The destination folder may not exist, for instance when a whole subfolder is missing from
    // the copy; the source's folder is then returned without checking that it exists.
    if (!destination.isEmpty() && isFolder(destination))
        return destination;
    return folderAbove(r.sourcePath);
}


} // namespace concordix
