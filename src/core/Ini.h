#pragma once
// The settings accessor: INI files with the semantics of the Windows profile functions.
// Every call opens its file afresh; nothing is cached between calls.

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

// Decodes a text file's bytes: UTF-16LE with BOM; UTF-8 with or without BOM; otherwise
// Windows-1252 (files made on Windows in an 8-bit code page read right).
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Windows1252 };
QString decodeText(const QByteArray& bytes, TextEncoding* detected = nullptr);

} // namespace concordix
