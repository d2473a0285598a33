#pragma once
// What the folder and file pickers show and how they name it: the entries of one folder read on
// the native bytes (a name that is not valid UTF-8 is listed like any other), the home and working
// folders, and the text-only path making the pickers and the main window's edits share.
//
// Paths here are in path codec form (PathCodec.h). Nothing here opens a file for reading.

#include "Expected.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace concordix {

struct FolderEntry
{
    enum class Kind {
        Folder, // a folder, or a link to one
        File,   // a regular file, or a link to one
        Other,  // a FIFO, socket or device, or a link that leads nowhere (or nowhere it may look)
    };

    QByteArray name; // native bytes; never "." or ".."
    Kind kind = Kind::File;
    bool link = false; // a symbolic link; `kind` is what it leads to

    bool isFolder() const { return kind == Kind::Folder; }
    // A name that begins with "." is hidden, as file managers and `ls` treat it.
    bool hidden() const { return name.startsWith('.'); }

    bool operator==(const FolderEntry&) const = default;
};

// The order of a listing: folders first, then everything else; names within each part in walk
// order (ignoring case, byte order breaking ties), so the same folder always lists the same way.
bool listingOrderLess(const FolderEntry& a, const FolderEntry& b);

struct ListingFilter
{
    bool files = false;  // also entries that are not folders (files, FIFOs, broken links, ...)
    bool hidden = false; // also hidden entries
};

// The entries of the folder `path` that `filter` lets through, in listingOrderLess order.
// A folder that cannot be opened or read is a failure with the system's reason (ENOENT, EACCES,
// ENOTDIR, ...), never an empty listing. `path` may be longer than PATH_MAX.
Expected<std::vector<FolderEntry>> listFolder(const QString& path, ListingFilter filter = {});

// The user's home folder: $HOME, else the password database's entry; normalised (normalPath).
// Empty when neither names one.
QString homeFolder();
// The process's working folder; empty when it has none (removed since, or unreachable).
QString workingFolder();

// `name` (one component, path codec form) inside `folder`; "/" takes no second separator.
QString childPath(const QString& folder, const QString& name);
// `path` made absolute (against the working folder) and free of ".", ".." and doubled or
// trailing "/", by text alone: links are not looked at, so "a/link/.." is "a". ".." at the root
// stays at the root.
QString normalPath(const QString& path);

// The path an edit names when the program put `remembered` there and shows it readably
// (displayPath): `remembered` while the edit still shows exactly that, else the `shown` text as
// typed. So a path that is not valid UTF-8 survives being shown, and typing over it wins.
QString realPathBehind(const QString& shown, const QString& remembered);

// Makes `path` and every folder on its way that is missing (mkdir -p), on native bytes, so a
// name that is not valid UTF-8 works too. False, with errno set, at the first folder that could
// not be made; a folder that already exists is no failure.
bool makeFolderPath(const QString& path);

} // namespace concordix
