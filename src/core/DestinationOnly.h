#pragma once
// The files found under a destination folder and not under the source folder of the run that
// compared them: a copy that holds more than its source is not the same tree, though every file
// the source has may be faithful.

#include "Expected.h"
#include "TreeRoot.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace concordix {

class FolderVerifier;

struct DestinationOnly
{
    // Relative to the destination folder ("/" between names), sorted by their bytes.
    std::vector<QByteArray> files;
    // Destination folders that could not be listed (relative, ending in "/"): files only at the
    // destination may hide there.
    std::vector<std::pair<QByteArray, Failure>> unlisted;
    bool stopped = false; // `stop` said yes: the lists hold what was found until then
};

// Walks `destinationFolder` as the source was walked (`recursive`, the same rules for links and
// special files) and keeps each file whose relative path is not among the source files that
// `verifier`'s last run listed under `sourceFolder`. The copy's own temporary files are left out,
// and so is everything beneath `sourceUnlisted` (source folders that could not be listed,
// relative, ending in "/"): the source may well hold those files. `stop` is asked between files.
DestinationOnly destinationOnlyFiles(const FolderVerifier& verifier, const QString& sourceFolder,
                                     const QString& destinationFolder, bool recursive,
                                     const std::vector<QByteArray>& sourceUnlisted = {},
                                     const std::function<bool()>& stop = {});

// The one listing behind both: walks `destination` from its descriptor (`recursive`, the walk's
// rules for links and special files) and keeps each file whose relative path is not in `known`
// (sorted by bytes). The copy's temporary files are left out; so is everything beneath
// `sourceUnlisted`, files and folders alike: a folder the source could not list already has its
// row, and one that neither side can list is not reported twice. `leaveOut` says of a listed
// file (its relative path) whether it is to be left out as well (check's own manifests).
DestinationOnly filesNotKnown(const TreeRoot& destination, bool recursive,
                              const std::vector<QByteArray>& known,
                              const std::vector<QByteArray>& sourceUnlisted = {},
                              const std::function<bool()>& stop = {},
                              const std::function<bool(const QByteArray& relative)>& leaveOut = {});

} // namespace concordix
