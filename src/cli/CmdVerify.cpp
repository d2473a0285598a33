#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/DestinationOnly.h"
#include "core/FileCopy.h"
#include "core/FileSystem.h"
#include "core/FolderVerifier.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace concordix::cli {

namespace {

const char kVerifyUsage[] =
    "Usage: concordix-cli verify [OPTIONS] SOURCE_DIR DEST_DIR\n"
    "\n"
    "Compares every file under SOURCE_DIR with the file at the same relative path under\n"
    "DEST_DIR, by MD5 digest, and writes one record for each file that is not a faithful\n"
    "copy:\n"
    "\n"
    "  KIND<TAB>RELATIVE_PATH\n"
    "\n"
    "KIND is one of:\n"
    "  differs     both files were read and their contents differ\n"
    "  missing     no file at the destination (nothing there, or a folder, FIFO or device)\n"
    "  unreadable  the source file or the destination file could not be read, or a folder on\n"
    "              the way to the destination file cannot be searched (the reason goes to\n"
    "              standard error); a RELATIVE_PATH ending in \"/\" names a folder that could\n"
    "              not be listed, whose files were therefore not checked\n"
    "  extra       with --extra only: a file under DEST_DIR that SOURCE_DIR does not have\n"
    "              (none beneath a source folder that could not be listed)\n"
    "\n"
    "RELATIVE_PATH is relative to SOURCE_DIR (to DEST_DIR for extra), with \"/\" between\n"
    "folders. Records come sorted by path, in byte order. A path holding a backslash, a line\n"
    "break, a carriage return or a tab is escaped as md5sum escapes names (\"\\\\\", \"\\n\", \"\\r\",\n"
    "\"\\t\") and its record then begins with a backslash. A summary with the counts goes to\n"
    "standard error.\n"
    "\n"
    "SOURCE_DIR is the reference: files only at the destination are not reported unless\n"
    "--extra is given. A link to a file is followed; a link to a folder is not entered. A link\n"
    "that cannot be followed (it leads nowhere from where it stands, or into a loop), as\n"
    "cp -a and rsync -a copy them, is compared as a link: a link at the destination with the\n"
    "same target text is equal, anything else there differs, nothing there is missing.\n"
    "\n"
    "Options:\n"
    "  -r, --recursive   compare the files of every sub-folder too (hidden ones included)\n"
    "  -j, --jobs N      read and digest with N threads (default: one per processor core)\n"
    "      --copy        copy every file that differs from SOURCE_DIR over its copy in\n"
    "                    DEST_DIR, then compare those files again; the records and the exit\n"
    "                    status are those after the copy. A destination whose copy fails is\n"
    "                    left as it was (named on standard error). Missing and unreadable\n"
    "                    files are not copied. A copy is never written through a symbolic\n"
    "                    link: a destination that is a link, or lies in a linked folder\n"
    "                    under DEST_DIR, is left as it is and its copy fails; a source link\n"
    "                    that leads nowhere is copied as a link with the same target.\n"
    "      --extra       also report files that exist only under DEST_DIR\n"
    "  -0, --null        end each record with a NUL byte instead of a line break and write\n"
    "                    paths as raw bytes, never escaped (for xargs -0 and the like)\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit status:\n"
    "  0  every file under SOURCE_DIR has an equal copy under DEST_DIR (and, with --extra,\n"
    "     DEST_DIR holds nothing more)\n"
    "  1  at least one record was written (a folder that could not be listed is one)\n"
    "  2  the comparison could not be done: bad arguments, SOURCE_DIR or DEST_DIR is missing\n"
    "     or not a folder, SOURCE_DIR cannot be listed, SOURCE_DIR and DEST_DIR are the same\n"
    "     folder, or the machine could not give the memory the run needs; nothing goes to\n"
    "     standard output\n"
    "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP): the file being copied is left as\n"
    "     it was; nothing goes to standard output\n"
    "\n"
    "Examples:\n"
    "  concordix-cli verify -r /media/usb/photos ~/photos\n"
    "  concordix-cli verify -r --copy ~/photos /media/backup/photos\n"
    "  concordix-cli verify -r -0 src dst | grep -z '^differs' | cut -z -f2-   (the paths\n"
    "                              that differ, NUL-separated, whatever bytes they hold)\n";

struct Options
{
    bool recursive = false;
    bool copy = false;
    bool extra = false;
    bool null = false;
    int jobs = 0;
    QString source;
    QString destination;
};

const CommandLine kVerify{"verify", kVerifyUsage};

// Returns -1 when the arguments are good, else the exit status to leave with.
int parseArguments(const QStringList& args, Options* o)
{
    const std::vector<Option> options{flagOption("recursive", 'r', &o->recursive),
                                      flagOption("copy", 0, &o->copy),
                                      flagOption("extra", 0, &o->extra),
                                      flagOption("null", '0', &o->null), jobsOption(&o->jobs)};
    QStringList operands;
    if (const int status = parseOptions(kVerify, args, options, &operands); status >= 0)
        return status;
    if (operands.size() < 2)
        return usageError(kVerify, operands.isEmpty() ? "SOURCE_DIR and DEST_DIR are missing"
                                                      : "DEST_DIR is missing");
    if (operands.size() > 2)
        return usageError(kVerify, "too many arguments: only SOURCE_DIR and DEST_DIR are expected");
    o->source = operands.at(0);
    o->destination = operands.at(1);
    return -1;
}

QByteArray kindWord(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs: return "differs";
    case RejectKind::Missing: return "missing";
    case RejectKind::Unreadable: return "unreadable";
    case RejectKind::Extra: return "extra";
    }
    return {};
}

// Keeps the rows of a run; reasons for unreadable files go to stderr as they come.
class Collector : public VerifyObserver
{
public:
    std::vector<RejectedRow> rows;
    VerifyCounts counts;

    void rowFound(const RejectedRow& row) override
    {
        if (row.kind == RejectKind::Unreadable && row.failure) {
            const QString& path = row.failedSide == FileSide::Source ? row.sourcePath
                                                                     : row.destinationPath;
            std::fprintf(stderr, "concordix-cli verify: cannot %s %s: %s\n",
                         row.folder ? "list" : "read", pathToNative(path).constData(),
                         row.failure->reason.toLocal8Bit().constData());
        }
        rows.push_back(row);
    }
    void finished(const VerifyCounts& c, bool) override { counts = c; }
};

// Ends a run on a stop signal: once one is caught, the verifier in hand stops at its next block.
std::shared_ptr<VerifyControl> stopOnSignals()
{
    auto control = std::make_shared<VerifyControl>();
    const int fd = catchStopSignals();
    if (fd >= 0) {
        std::thread([fd, control] {
            char byte = 0;
            while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
            }
            control->requestStop();
        }).detach();
    }
    return control;
}

VerifyOptions engineOptions(const Options& o, const std::shared_ptr<VerifyControl>& control)
{
    VerifyOptions v;
    v.control = control;
    v.sourceFolder = o.source;
    v.destinationFolder = o.destination;
    v.recursive = o.recursive;
    v.jobs = o.jobs;
    return v;
}

// Files under the destination that the source listing does not hold; none beneath a source
// folder that could not be listed (`rows` names those), since the source may hold them. The
// destination folders that could not be listed (relative, ending in "/") go to `unlisted`: extra
// files may hide there.
std::vector<QByteArray> extraFiles(const Options& o, const FolderVerifier& verifier,
                                   const std::vector<RejectedRow>& rows,
                                   std::vector<QByteArray>* unlisted)
{
    std::vector<QByteArray> sourceUnlisted;
    for (const RejectedRow& row : rows) {
        if (row.folder && row.failedSide == FileSide::Source)
            sourceUnlisted.push_back(pathToNative(row.relativePath));
    }
    DestinationOnly found = destinationOnlyFiles(verifier, o.source, o.destination, o.recursive,
                                                 sourceUnlisted, [] { return stopSignalCaught() != 0; });
    const QByteArray destinationPrefix = pathToNative(FolderVerifier::folderPrefix(o.destination));
    for (auto& [folder, why] : found.unlisted) {
        std::fprintf(stderr, "concordix-cli verify: cannot list %s: %s\n",
                     (destinationPrefix + folder).constData(), why.reason.toLocal8Bit().constData());
        unlisted->push_back(std::move(folder));
    }
    return std::move(found.files);
}

int verifyOrThrow(const QStringList& args)
{
    Options o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;

    for (const QString* folder : {&o.source, &o.destination}) {
        auto st = statPath(*folder, true);
        if (!st || !S_ISDIR(st->st_mode)) {
            const QByteArray why = st ? QByteArray("not a folder")
                                      : st.failure().reason.toLocal8Bit();
            std::fprintf(stderr, "concordix-cli verify: %s: %s\n", pathToNative(*folder).constData(),
                         why.constData());
            return 2;
        }
    }
    if (FolderVerifier::sameFolder(o.source, o.destination)) {
        std::fprintf(stderr, "concordix-cli verify: %s and %s are the same folder\n",
                     pathToNative(o.source).constData(), pathToNative(o.destination).constData());
        return 2;
    }

    const std::shared_ptr<VerifyControl> control = stopOnSignals();
    FolderVerifier verifier(engineOptions(o, control));
    Collector first;
    const VerifyResult result = verifier.run(first);
    if (stopSignalCaught())
        return stoppedBySignal("verify");
    if (result == VerifyResult::Failed) {
        std::fprintf(stderr, "concordix-cli verify: the comparison could not be done: %s\n",
                     verifier.failureReason().toLocal8Bit().constData());
        return 2;
    }
    if (result != VerifyResult::Completed) {
        std::fputs("concordix-cli verify: the comparison could not be done\n", stderr);
        return 2;
    }
    for (const RejectedRow& row : first.rows) {
        if (row.folder && row.relativePath.isEmpty()) {
            // Nothing under SOURCE_DIR could be looked at (the reason is on stderr already).
            std::fputs("concordix-cli verify: the comparison could not be done\n", stderr);
            return 2;
        }
    }

    std::vector<QByteArray> extra;
    std::vector<QByteArray> unlistedAtDestination;
    if (o.extra)
        extra = extraFiles(o, verifier, first.rows, &unlistedAtDestination);
    if (stopSignalCaught())
        return stoppedBySignal("verify");

    std::vector<RejectedRow> rows;
    VerifyCounts counts = first.counts;
    if (o.copy && counts.differing > 0) {
        QStringList again;
        qint64 copied = 0;
        qint64 failed = 0;
        for (RejectedRow& row : first.rows) {
            if (row.kind != RejectKind::Differs) {
                rows.push_back(std::move(row));
                continue;
            }
            again.append(row.sourcePath);
            auto done = copyBeneath(row.sourcePath, o.destination, row.relativePath,
                                    [] { return stopSignalCaught() != 0; });
            if (stopSignalCaught())
                return stoppedBySignal("verify");
            if (done) {
                ++copied;
            } else {
                ++failed;
                std::fprintf(stderr, "concordix-cli verify: cannot copy %s over %s: %s\n",
                             pathToNative(row.sourcePath).constData(),
                             pathToNative(row.destinationPath).constData(),
                             done.failure().reason.toLocal8Bit().constData());
            }
        }
        std::fprintf(stderr, "concordix-cli verify: %lld copied again, %lld copies failed\n",
                     static_cast<long long>(copied), static_cast<long long>(failed));

        VerifyOptions recheck = engineOptions(o, control);
        recheck.recheck = again;
        FolderVerifier verifierAgain(recheck);
        Collector second;
        const VerifyResult resultAgain = verifierAgain.run(second);
        if (stopSignalCaught())
            return stoppedBySignal("verify");
        if (resultAgain != VerifyResult::Completed) {
            std::fputs("concordix-cli verify: the comparison after the copy could not be done\n", stderr);
            return 2;
        }
        for (RejectedRow& row : second.rows)
            rows.push_back(std::move(row));
        // Missing and unreadable files were not touched: their counts stand; the copied files
        // count as the second comparison found them.
        counts.differing = second.counts.differing;
        counts.equal += second.counts.equal;
        counts.unreadable += second.counts.unreadable;
        counts.missing += second.counts.missing;
        counts.unreadableFolders += second.counts.unreadableFolders;
    } else {
        rows = std::move(first.rows);
    }

    std::vector<Record> records;
    records.reserve(rows.size() + extra.size());
    // The folder given itself, when it is the one that could not be listed.
    auto folderRecordPath = [](QByteArray relative) {
        return relative.isEmpty() ? QByteArrayLiteral("./") : relative;
    };
    for (const RejectedRow& row : rows)
        records.push_back({kindWord(row.kind), row.folder ? folderRecordPath(pathToNative(row.relativePath))
                                                          : pathToNative(row.relativePath)});
    qint64 unlistedFolders = counts.unreadableFolders;
    for (QByteArray& path : unlistedAtDestination) {
        // One record for a folder neither side would list.
        Record r{QByteArrayLiteral("unreadable"), folderRecordPath(std::move(path))};
        const bool known = std::any_of(records.begin(), records.end(), [&](const Record& x) {
            return x.kind == r.kind && x.path == r.path;
        });
        if (!known) {
            records.push_back(std::move(r));
            ++unlistedFolders;
        }
    }
    for (QByteArray& path : extra)
        records.push_back({QByteArrayLiteral("extra"), std::move(path)});
    if (!writeRecords(records, o.null)) {
        std::fputs("concordix-cli verify: cannot write the records to standard output\n", stderr);
        return 2;
    }

    const QByteArray summary =
        summaryLine("verify", counts, counts.unreadable - counts.unreadableFolders,
                    o.extra ? std::optional<qint64>(qint64(extra.size())) : std::nullopt)
        + countPart(unlistedFolders, "folder", "folders", "could not be listed");
    std::fprintf(stderr, "%s\n", summary.constData());

    return records.empty() ? 0 : 1;
}

} // namespace

int cmdVerify(const QStringList& args)
{
    return runCommand("verify", "the comparison could not be done", verifyOrThrow, args);
}

} // namespace concordix::cli
