#pragma once
// What a digest-file run (saving a folder's digests, checking a folder against a digest file)
// needs of the main window beyond a folder verification's roles. Called on the user-interface
// thread; workers hand their calls over.

#include "core/FolderVerifier.h"

#include <QString>

#include <utility>
#include <vector>

namespace concordix {

class DigestPresenter
{
public:
    // The summary of a digest run: the counts as a verification shows them, `more` lines of its
    // own under them (caption, count), and `status` in green when `good`, else red.
    virtual void showDigestSummary(const VerifyCounts& counts, const QString& status, bool good,
                                   const std::vector<std::pair<QString, qint64>>& more) = 0;
    // The rejected list now holds the rows of a check against a digest file: there is no source
    // to copy from, and no run of two folders to check again.
    virtual void digestCheckShown() = 0;

protected:
    ~DigestPresenter() = default;
};

} // namespace concordix
