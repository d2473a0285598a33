#pragma once
// The settings accessor: INI files with the semantics of the Windows profile functions.
// Every call opens its file afresh; nothing is cached between calls.
//
// A write changes the line of its key (or adds one line, or one section at the end of the file)
// and leaves every other byte as it was: line ends, comments, order, and bytes that are not valid
// text. A file made by a write is UTF-8 with CR LF line ends. The file is replaced whole by
// rename, so a reader sees the old file or the new one, never a part.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace concordix {

// Raised when a write is refused; what() is "Unable to write to <path>".
class IniWriteError : public std::runtime_error
{
public:
    explicit IniWriteError(const QString& path);
    QString path() const { return m_path; }

private:
    QString m_path;
};

class RegIni
{
public:
    static QString ReadString(const QString& file, const QString& section, const QString& key,
                              const QString& defaultValue);
    static void WriteString(const QString& file, const QString& section, const QString& key,
                            const QString& value); // throws IniWriteError
    static bool ReadBool(const QString& file, const QString& section, const QString& key,
                         bool defaultValue);
    static void WriteBool(const QString& file, const QString& section, const QString& key,
                          bool value); // throws IniWriteError
    // "key=value" for each entry of the section, in file order; empty when the section is missing.
    static QStringList ReadSectionValues(const QString& file, const QString& section);
};

// One section of a file, read once for many lookups: the answers ReadString and ReadSectionValues
// would give, in time linear in the size of the file however many keys are looked up.
class IniSection
{
public:
    static IniSection read(const QString& file, const QString& section);

    // The number of entries ReadSectionValues lists (comment lines and empty names not counted).
    qsizetype size() const { return m_listed.size(); }
    // What ReadString gives for `key` of this section.
    QString value(QStringView key, const QString& defaultValue) const;
    // What ReadSectionValues gives.
    QStringList values() const;

    // Every entry line of the section in file order, comment lines included: its name (trimmed)
    // and its value as a read gives it. For callers that match names of their own form in one
    // pass; a name that appears twice reads as its first entry.
    qsizetype entryCount() const { return m_entries.size(); }
    QStringView entryName(qsizetype i) const { return nameOf(m_entries[i]); }
    QString entryValue(qsizetype i) const { return valueOf(m_entries[i]); }
    // The same value without a copy; valid while this IniSection lives.
    QStringView entryValueView(qsizetype i) const;

private:
    struct Entry
    {
        qsizetype nameAt, nameLength, valueAt, valueLength;
    };
    QStringView nameOf(const Entry& e) const;
    QString valueOf(const Entry& e) const;
    qsizetype find(QStringView key) const;

    QString m_text;                 // the decoded file; entries are offsets into it
    QList<Entry> m_entries;         // every entry line of the section, in file order
    QList<qsizetype> m_listed;      // the ones ReadSectionValues lists
    // Case-folded name -> first entry of that name; built by the first lookup, so a caller that
    // only walks the entries pays nothing for it. An IniSection is not shared between threads.
    mutable QHash<QString, qsizetype> m_first;
    mutable bool m_indexed = false;
};

// Writes to one INI file gathered and committed as one rewrite. Reads through the batch see its
// writes not yet committed over what the file holds. A commit that fails keeps every write
// pending (reads still see them) so a later commit can carry them; one that succeeds, or finds
// nothing to change, leaves nothing pending.
class IniBatch
{
public:
    explicit IniBatch(const QString& file = QString());

    QString file() const { return m_file; }
    void setFile(const QString& file);

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeBool(const QString& section, const QString& key, bool value);
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    bool hasPending() const { return !m_writes.isEmpty(); }
    // One locked read-modify-write of the file with every pending write, then one atomic replace
    // (the new file and its folder reach the disk before this returns). Throws IniWriteError.
    void commit();
    // Drops the pending writes.
    void discard();

    struct Write
    {
        QString section;
        QString key;
        QString value;
    };

private:
    const Write* pending(const QString& section, const QString& key) const;

    QString m_file;
    QList<Write> m_writes;
    QHash<QString, qsizetype> m_index; // folded "section\0key" -> index into m_writes
};

// Decodes a text file's bytes: UTF-16LE with BOM; UTF-8 with or without BOM; otherwise
// Windows-1252 (files made on Windows in an 8-bit code page read right).
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Windows1252 };
QString decodeText(const QByteArray& bytes, TextEncoding* detected = nullptr);

} // namespace concordix
