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
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

} // namespace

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

    DestinationOnly result;
    const QString destination = FolderVerifier::folderPrefix(destinationFolder);
    const QByteArray destinationPrefix = pathToNative(destination);
    walkFiles(
        destination, QStringLiteral("*.*"), recursive,
        [&](const QString& path) {
            if (stop && stop()) {
                result.stopped = true;
                return false;
            }
            QByteArray rel = withoutPrefix(pathToNative(path), destinationPrefix);
            // The copy's temporary files are its own, never the user's.
            if (isOwnCopyTemporary(path))
                return true;
            for (const QByteArray& folder : sourceUnlisted) {
                if (folder.isEmpty() || rel.startsWith(folder))
                    return true;
            }
            if (!std::binary_search(sourceFiles.begin(), sourceFiles.end(), rel))
                result.files.push_back(std::move(rel));
            return true;
        },
        [&](const QString& folder, const Failure& why) {
            result.unlisted.emplace_back(withoutPrefix(pathToNative(folder), destinationPrefix), why);
        });
    std::sort(result.files.begin(), result.files.end());
    return result;
}

} // namespace concordix
