/*
 * Finds files present at a destination and absent from a known list, by one walk of the
 * destination and a search in sorted relative paths. destinationOnlyFiles builds that list from
 * the verifier's last listing and opens the destination; filesNotKnown does the walk and can be
 * called directly with another list. Both sides are compared as native bytes with their folder
 * prefix removed, so the prefixes must be cut the same way.
 */
#include "DestinationOnly.h"

#include "FileCopy.h"
#include "FolderVerifier.h"
#include "FolderWalk.h"
#include "PathCodec.h"

#include <algorithm>

namespace concordix {

namespace {

QByteArray withoutPrefix(const QByteArray& path, const QByteArray& prefix)
{
    // A path that lacks the prefix comes back whole.
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

bool beneathAny(const QByteArray& rel, const std::vector<QByteArray>& folders)
{
    return std::any_of(folders.begin(), folders.end(), [&](const QByteArray& folder) {
        // An empty entry stands for the root, so everything is beneath it. The ending "/" matters:
        // "a/" covers "a/b" but not "ab".
        return folder.isEmpty() || rel.startsWith(folder);
    });
}

} // namespace

DestinationOnly filesNotKnown(const TreeRoot& destination, bool recursive,
                              const std::vector<QByteArray>& known,
                              const std::vector<QByteArray>& sourceUnlisted,
                              const std::function<bool()>& stop,
                              const std::function<bool(const QByteArray& relative)>& leaveOut)
{
    DestinationOnly result;
    const QByteArray destinationPrefix = destination.nativePrefix();
    walkFiles(
        destination, QStringLiteral("*.*"), recursive,
        [&](const QString& path) {
            if (stop && stop()) {
                result.stopped = true;
                // False ends the walk, while the true returned further down only skips a file.
                return false;
            }
            QByteArray rel = withoutPrefix(pathToNative(path), destinationPrefix);
            // The copy's temporary files (proven so by its mark) are its own, never the user's.
            if (isOwnCopyTemporary(destination, rel))
                return true;
            // The binary search holds only if `known` is sorted in QByteArray's own order.
            if (beneathAny(rel, sourceUnlisted) || std::binary_search(known.begin(), known.end(), rel))
                return true;
            if (leaveOut && leaveOut(rel))
                return true;
            result.files.push_back(std::move(rel));
            return true;
        },
        [&](const QString& folder, const Failure& why) {
            QByteArray rel = withoutPrefix(pathToNative(folder), destinationPrefix);
            // The destination root has an empty relative path and is reported even when the source
            // root could not be listed.
            if (!rel.isEmpty() && beneathAny(rel, sourceUnlisted))
                return;
            result.unlisted.emplace_back(std::move(rel), why);
        });
    // Also reached after a stop, so a partial list is sorted too.
    std::sort(result.files.begin(), result.files.end());
    return result;
}

DestinationOnly destinationOnlyFiles(const FolderVerifier& verifier, const QString& sourceFolder,
                                     const QString& destinationFolder, bool recursive,
                                     const std::vector<QByteArray>& sourceUnlisted,
                                     const std::function<bool()>& stop)
{
    const QByteArray sourcePrefix = pathToNative(FolderVerifier::folderPrefix(sourceFolder));
    std::vector<QByteArray> sourceFiles;
    sourceFiles.reserve(std::size_t(verifier.listedCount()));
    for (qint64 i = 0; i < verifier.listedCount(); ++i)
        sourceFiles.push_back(withoutPrefix(verifier.listedNativePath(i), sourcePrefix));
    std::sort(sourceFiles.begin(), sourceFiles.end());

    const QString destination = FolderVerifier::folderPrefix(destinationFolder);
    const auto root = TreeRoot::open(destination);
    if (!root) {
        // A destination that cannot be opened gives one unlisted entry with an empty path, so the
        // empty file list is not mistaken for a full match.
        DestinationOnly result;
        result.unlisted.emplace_back(QByteArray(), root.failure());
        return result;
    }
    return filesNotKnown(**root, recursive, sourceFiles, sourceUnlisted, stop);
}

} // namespace concordix
