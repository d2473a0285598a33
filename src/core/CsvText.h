#pragma once
// Comma-separated text as spreadsheets and CSV readers take it (RFC 4180): fields separated by
// ",", records ended by CR LF, a field quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks, and a quote inside a quoted field doubled.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace concordix {

// One record, its line end included, in UTF-8.
QByteArray csvRecord(const QStringList& fields);

// The exact bytes of a name as printable text, readable by a person and reversible by a program:
// valid UTF-8 other than control characters stays as it is, "\" becomes "\\", and every other
// byte (control characters, bytes of invalid UTF-8, DEL) becomes "\x" and two lower-case hex
// digits.
QString escapedBytes(const QByteArray& bytes);

} // namespace concordix
