#pragma once
// File names on Linux are bytes and need not be valid UTF-8. Paths cross between native bytes and
// QString only here. Valid UTF-8 decodes as usual; every byte of an invalid sequence becomes a
// lone surrogate U+DC80..U+DCFF, which encodes back to the same byte. So any path survives a trip
// through a QString (a list row, an edit, a settings value) unchanged.

#include <QByteArray>
#include <QString>

namespace concordix {

QString pathFromNative(const QByteArray& bytes);
QByteArray pathToNative(const QString& path);

// The one UTF-8 validator. The length (1 to 4) of the valid UTF-8 sequence that starts at
// `bytes[i]`, its code point in `*codePoint` when given; 0 when none starts there (a lone
// continuation byte, a cut sequence, overlong forms, encoded surrogates, code points above
// U+10FFFF).
int utf8SequenceLength(const QByteArray& bytes, qsizetype i, char32_t* codePoint = nullptr);
// True when `bytes` is valid UTF-8 from `from` to its end.
bool isValidUtf8(const QByteArray& bytes, qsizetype from = 0);

// A path fit to show a person: escaped bytes become U+FFFD. Never use it to open a file.
QString displayPath(const QString& path);

} // namespace concordix
