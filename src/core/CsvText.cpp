/*
 * Builds comma-separated records and printable forms of raw file names, by two functions that do
 * not call each other. csvRecord works on text and encodes the finished line once; escapedBytes
 * works on bytes, so that a name which is not valid UTF-8 keeps every byte. Neither keeps state
 * between calls.
 */
#include "CsvText.h"

#include "PathCodec.h"

#include <QStringDecoder>

namespace concordix {

namespace {

bool needsQuotes(const QString& field)
{
    // Tested first because front() and back() need a non-empty text; an empty field is written as
    // nothing between its commas.
    if (field.isEmpty())
        return false;
    if (field.front().isSpace() || field.back().isSpace())
        return true;
    for (QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            return true;
    }
    return false;
}

} // namespace

QByteArray csvRecord(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        const QString& f = fields[i];
        if (needsQuotes(f)) {
            QString quoted = f;
            // Doubled before the outer quotes are added, or those would be doubled too: a"b
            // becomes "a""b".
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            line += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            line += f;
        }
    }
    line += QLatin1String("\r\n");
    return line.toUtf8();
}

QString escapedBytes(const QByteArray& bytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (const int n = c >= 0x80 ? utf8SequenceLength(bytes, i) : 0; n > 0) {
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
            if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
                // U+0085, the bytes C2 85, comes out as \xc2\x85.
                for (int k = 0; k < 2; ++k) {
                    const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
                    out += "\\x";
                    out += hex[d >> 4];
                    out += hex[d & 0xF];
                }
            } else {
                out += bytes.mid(i, n);
            }
            i += n;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            // Only one byte is passed over, so a valid sequence right after a bad byte is still
            // recognised.
            ++i;
        }
    }
    return QString::fromUtf8(out);
}

} // namespace concordix
