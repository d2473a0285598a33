#pragma once
// Fail-safe copy of a file's content over another file, never written through a symbolic link.

#include "Digest.h"
#include "Expected.h"
#include "TreeRoot.h"

#include <QByteArray>
#include <QString>

#include <cerrno>

namespace concordix {

// Copies the content of `source` over the file `relativePath` beneath the folder
// `destinationRoot` (the destination folder of a verification; `relativePath` has "/" between
// names and no "..").
//
// Nothing is written outside `destinationRoot`: the folders beneath it are opened without
// following links, so a folder on the way that is a symbolic link fails the copy (Kind::System,
// ELOOP). `destinationRoot` itself may be a link: the user named it. A destination that is a
// symbolic link is not copied over and stays as it is (Kind::Invalid). A destination the user may
// not write (faccessat with AT_EACCESS: root may write any file) stays as it is too
// (Kind::System, EACCES).
//
// The new content goes into a temporary file in the destination folder, flushed to disk and then
// renamed over the destination. Until that rename the old destination stays byte-identical,
// whatever fails or whenever the process dies; a failure never leaves a short file, and a cancel
// removes the temporary. Holes of a sparse source stay holes where the file system keeps them.
// The source is locked exclusively (advisory) while it is read. Just before the rename, the
// destination folder is found again from the destination root (no link followed) and must be the
// folder the temporary lies in: a folder moved or exchanged meanwhile fails the copy with nothing
// written (Kind::Invalid).
//
// The temporary is unnamed where the file system allows it (O_TMPFILE: a killed process leaves
// nothing), and gets a name only once its content is on the disk. Elsewhere it is
// ".NAME.concordix-XXXX.tmp", locked for as long as its writer lives and marked, before any
// content goes in, with the extended attribute "user.concordix.temporary": this process's random
// run id and the identity of that very file (inode number, birth time), so that a copy of it made
// by a tool that keeps attributes proves nothing. Once its content is on the disk, a temporary
// (either kind) is given a name whose 13 digits are drawn from that same identity, and only then
// is the mark taken off: from its first byte to its rename a temporary is proven ours by its mark
// or by its name, and no file the copy finishes carries an attribute of ours. The next copy into
// that folder removes a temporary only when it can prove it a dead writer's: a regular file of
// that name form, proven ours so, whose lock it can take, and whose name the source folder of that
// copy does not hold (such a file was judged by the run as the user's). Whatever else has such a
// name (a user's file, a link, a copy of one of ours) is never removed.
//
// Owner: run as root, the copy (new or replacing) belongs to the source's owner and group; else to
// the running user. Permission bits: over an existing file, its bits restricted to the source's (a
// copy is never readable by more people than its source); a new file gets the source's bits less
// the umask.
//
// A source that is a symbolic link which cannot be followed (dangling, or a loop) is copied as a
// link: see copyLink.
//
// Failures name `destinationRoot` + "/" + `relativePath`, or `source` when the source is at fault.
Expected<void> copyBeneath(const QString& source, const QString& destinationRoot,
                           const QString& relativePath, const Interrupt& interrupt = {});

// How a run's copy treats the links of its source folder.
struct CopyOptions
{
    // A source link that leads out of the source folder is followed and its target's content
    // copied. Off: such a link is copied as a link (its target text, as cp -a copies it) and
    // nothing outside the source folder is ever read.
    bool followLinksOutOfRoots = false;
};

// copyBeneath for a run's two folders, opened once when it began: the source file
// `relativePath` beneath `source` over the file `relativePath` beneath `destination`. Neither
// folder is looked up by its text again, so a folder swapped for a link meanwhile changes nothing.
// A source link is followed only while it leads to a file beneath `source` (unless `options` say
// otherwise); one that leads out, or nowhere, is copied as a link. A source that is a regular file
// when looked at is read with no link followed: swapped for a link meanwhile, the copy fails
// (Kind::System, ELOOP) and nothing is read through the link. The path-based overloads, for
// files a user named, follow links as reading does.
Expected<void> copyBeneath(const TreeRoot& source, const TreeRoot& destination,
                           const QString& relativePath, const Interrupt& interrupt = {},
                           const CopyOptions& options = {});

// copyBeneath with the folder that holds `destination` as the root: only the file itself is
// guarded against links. For callers that do not know the destination folder.
Expected<void> copiar_arquivo(const QString& source, const QString& destination,
                              const Interrupt& interrupt = {});

// Makes the file `relativePath` beneath `destinationRoot` a symbolic link with the same target
// text as the link `sourceLink` (which is read, never followed). The link is made under a
// temporary name in the destination folder and renamed over the destination, so an existing
// destination (a file or a link) is replaced as an entry, never written through. Folders on the
// way are guarded as in copyBeneath; a destination that is a folder, or a file the user may not
// write, stays as it is. A destination that already is a link with that target is left alone.
Expected<void> copyLink(const QString& sourceLink, const QString& destinationRoot,
                        const QString& relativePath);

// What a failed copy's reason is about, so that a front end can say it in its own language (the
// window maps each kind to a message; the command line keeps the reason's own words). Other: the
// system's text is all there is.
enum class CopyFailureKind { NoWritePermission, LinkAtDestination, LinkOnTheWay, SameFile, NotAFile,
                             NoSpace, Locked, Other };

// The kind of a failure of copyBeneath, copiar_arquivo or copyLink.
inline CopyFailureKind copyFailureKind(const Failure& failure)
{
    switch (failure.kind) {
    case Failure::Kind::NotRegular: return CopyFailureKind::NotAFile;
    case Failure::Kind::Locked: return CopyFailureKind::Locked;
    case Failure::Kind::Cancelled: return CopyFailureKind::Other;
    case Failure::Kind::Invalid:
        // The two refusals of the copy's own that carry no errno.
        if (failure.cause == Failure::Cause::LinkAtDestination)
            return CopyFailureKind::LinkAtDestination;
        if (failure.cause == Failure::Cause::SameFile)
            return CopyFailureKind::SameFile;
        return CopyFailureKind::Other;
    case Failure::Kind::System:
        switch (failure.error) {
        case EACCES:
        case EPERM:
        case EROFS: return CopyFailureKind::NoWritePermission;
        case ELOOP: return CopyFailureKind::LinkOnTheWay;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return CopyFailureKind::NoSpace;
        default: return CopyFailureKind::Other;
        }
    }
    return CopyFailureKind::Other;
}

// True when the entry `name` of the folder open at `dirfd` is one of the copy's temporaries, by
// proof, not by the form of its name alone: a regular file (not a link) named as the copy names
// them, whose name's digits or mark are bound to that very file. A listing of the destination's
// files leaves out only these.
bool isOwnCopyTemporary(int dirfd, const QByteArray& name);
// The same for a file named by its path (the folder that holds it is opened for the look).
bool isOwnCopyTemporary(const QString& path);
// The same for `relative` ("/" between names) beneath the folder `root`; the folder that holds it
// is opened beneath the root with no link followed, and only for a name of the copy's form.
bool isOwnCopyTemporary(const TreeRoot& root, const QByteArray& relative);

} // namespace concordix
