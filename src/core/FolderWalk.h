#pragma once
// Lists the files of a folder, or of its whole sub-tree, whose names match a wildcard mask.
// Works on native bytes through POSIX calls, so no name is ever skipped for its encoding.

#include "Expected.h"
#include "TreeRoot.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace concordix {

// Case-insensitive "*" and "?" match; "*.*" matches every name, also names without a full stop.
bool maskMatches(const QString& mask, const QString& name);

// Orders names as the walk lists them: ignoring case, byte order breaking ties.
bool walkOrderLess(const QByteArray& a, const QByteArray& b);

// Called for each folder that could not be listed, or not listed to the end: `folder` is its path
// ending in "/" (the starting folder too), `why` what the system said. Nothing below such a folder
// is listed (or only what came before the failure), so a caller that must account for every file
// reports the folder.
using UnlistedFolderSink = std::function<void(const QString& folder, const Failure& why)>;

// Depth first from `root` (its descriptor; `root.prefix()` begins every path): a folder's matching files (sorted) first, then each sub-folder (sorted) in turn.
// Only "." and ".." are skipped among folders; links to folders are not entered; links to files,
// links that lead nowhere (dangling, or a loop), FIFOs, sockets and devices are listed. Paths are
// folder + "/" + name in path codec form; a trailing "/" on `folder` is not doubled.
// `sink` returns false to stop the walk early.
//
// Every folder is opened from the root's descriptor or a kept ancestor's with no link followed on
// any part of the way (openFolderBeneath): a folder swapped for a link while the walk goes on is
// reported to `unlisted` (ELOOP), never entered. The walk holds a few descriptors whatever the
// depth of the tree. When the process runs out of
// descriptors or memory it lets go of those it keeps for speed, then waits a while for others
// (digest threads) to free theirs, and only then gives the folder to `unlisted`. A folder is never
// dropped in silence when `unlisted` is set.
void walkFiles(const TreeRoot& root, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink,
               const UnlistedFolderSink& unlisted = {});
// The same for a folder named by its text, opened once by the walk (links followed: the user
// named it), which then holds it as it holds its other anchors: short of descriptors it lets go
// of it too and opens folders by the root's resolved path with no link followed on the way.
void walkFiles(const QString& folder, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink,
               const UnlistedFolderSink& unlisted = {});

// Receives each listed file with its size, looked at once (statx relative to its open folder,
// links followed) while the folder is listed: a regular file's size, 0 for anything else or for
// what could not be looked at. For progress figures and as a hint; whoever reads the file takes
// its size from its own descriptor. `link`: the entry was a symbolic link when listed; a reader
// opens any other entry with no link followed at its last name (FileBeneath::listedNoLink).
using SizedFileSink = std::function<bool(const QString& path, std::uint64_t size, bool link)>;

// walkFiles beneath a root, each file given with whether it was a symbolic link when listed
// (no size looked up).
void walkListedFiles(const TreeRoot& root, const QString& mask, bool recursive,
                     const std::function<bool(const QString& path, bool link)>& sink,
                     const UnlistedFolderSink& unlisted = {});

// walkFiles, each file given with its size.
void walkSizedFiles(const TreeRoot& root, const QString& mask, bool recursive,
                    const SizedFileSink& sink, const UnlistedFolderSink& unlisted = {});
void walkSizedFiles(const QString& folder, const QString& mask, bool recursive,
                    const SizedFileSink& sink, const UnlistedFolderSink& unlisted = {});

// Appends every path to `list`; never clears it. A folder that cannot be listed adds nothing to
// `list`; its path (ending in "/") goes to `unlisted` when given.
void listar_arquivos(const QString& folder, const QString& mask, bool recursive, QStringList& list,
                     QStringList* unlisted = nullptr);

} // namespace concordix
