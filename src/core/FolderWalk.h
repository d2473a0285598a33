#pragma once
// Lists the files of a folder, or of its whole sub-tree, whose names match a wildcard mask.
// Works on native bytes through POSIX calls, so no name is ever skipped for its encoding.

#include <QString>
#include <QStringList>

#include <functional>

namespace concordix {

// Case-insensitive "*" and "?" match; "*.*" matches every name, also names without a full stop.
bool maskMatches(const QString& mask, const QString& name);

// Orders names as the walk lists them: ignoring case, byte order breaking ties.
bool walkOrderLess(const QByteArray& a, const QByteArray& b);

// Depth first: a folder's matching files (sorted) first, then each sub-folder (sorted) in turn.
// Only "." and ".." are skipped among folders; links to folders are not entered; links to files,
// FIFOs, sockets and devices are listed. A folder that cannot be read adds nothing. Paths are
// folder + "/" + name in path codec form; a trailing "/" on `folder` is not doubled.
// `sink` returns false to stop the walk early.
void walkFiles(const QString& folder, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink);

// Appends every path to `list`; never clears it.
void listar_arquivos(const QString& folder, const QString& mask, bool recursive, QStringList& list);

} // namespace concordix
