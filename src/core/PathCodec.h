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

// A path fit to show a person: escaped bytes become U+FFFD. Never use it to open a file.
QString displayPath(const QString& path);

} // namespace concordix
