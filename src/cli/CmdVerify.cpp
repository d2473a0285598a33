/*
 * Runs the verify command: compares two folders through VerifyRun, copies the differing files
 * again if asked, and prints records and a summary. Control goes from cmdVerify through runCommand
 * to verifyOrThrow, which calls prepare, verify, then with --copy copyDiffering and recheck, and
 * at the end printReport. Failed reads are named on standard error as the observer hears of them,
 * while records wait until a verdict stands. A stop signal reaches the run through the shared
 * VerifyControl that a waiting thread sets. Helpers that return -1 mean go on; 0 or more is the
 * exit status.
 */
#include "Commands.h"
#include "Options.h"
#include "Records.h"

#include "core/FolderVerifier.h"
#include "core/PathCodec.h"
#include "core/StopSignals.h"
#include "core/VerifyRun.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace concordix::cli {

namespace {

// The record form, the sort order and the exit statuses are promises to scripts, so printReport(),
// refused() and withoutVerdict() have to change together with this text.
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
    "  not-from-device\n"
    "              with --require-device only: the copy holds the same bytes, but they\n"
    "              could not be read from the device (the reason goes to standard error)\n"
    "\n"
    "RELATIVE_PATH is relative to SOURCE_DIR (to DEST_DIR for extra), with \"/\" between\n"
    "folders. Records come sorted by path, in byte order. A path holding a backslash, a line\n"
    "break, a carriage return, a tab or any other control byte is escaped (\"\\\\\", \"\\n\",\n"
    "\"\\r\", \"\\t\" as md5sum escapes names, \"\\xHH\" for the other control bytes) and its\n"
    "record then begins with a backslash; names in messages are escaped the same way, so no\n"
    "byte of a name reaches the terminal as a control byte. A summary with the counts goes to\n"
    "standard error.\n"
    "\n"
    "SOURCE_DIR is the reference: files only at the destination are not reported unless\n"
    "--extra is given. A link to a file inside SOURCE_DIR is followed; a link to a folder is\n"
    "not entered. A link that leads out of SOURCE_DIR, nowhere, or into a loop is never\n"
    "followed: as cp -a and rsync -a copy them, it is compared as a link: a link at the\n"
    "destination with the same target text is equal, anything else there differs, nothing\n"
    "there is missing. A file replaced by a link while the run goes on is unreadable.\n"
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
    "                    that is compared as a link is copied as a link with the same target.\n"
    "      --extra       also report files that exist only under DEST_DIR\n"
    "      --cached      read the files under DEST_DIR through the page cache, as other tools\n"
    "                    do. By default they are read back from the device itself (direct\n"
    "                    I/O, or once their cached pages are dropped), so that a copy still\n"
    "                    held in memory is checked as it reached the disk; how they were\n"
    "                    read goes to standard error. For a second check of a tree already\n"
    "                    read back.\n"
    "      --follow-outside-links\n"
    "                    follow source links that lead out of SOURCE_DIR and compare (and\n"
    "                    copy) the files they lead to, rather than the links themselves\n"
    "      --require-device\n"
    "                    make each file whose copy could not be read from the device a\n"
    "                    not-from-device record, and the exit status 1: its pages held in\n"
    "                    memory by another program, data kept inside the inode (ext4\n"
    "                    inline data) or with no data blocks of its own, a file system\n"
    "                    that keeps files in memory (tmpfs). Without it such files are\n"
    "                    only counted on standard error. Not with --cached.\n"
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

// The arguments once parsed, with the values of a run without options. Most of them go into the
// VerifyRequest; copy and null do not, as verifyOrThrow and printReport act on those themselves.
struct Options
{
    bool recursive = false;
    bool copy = false;
    bool extra = false;
    bool null = false;
    bool cached = false;
    bool followOutside = false;
    bool requireDevice = false;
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
                                      flagOption("cached", 0, &o->cached),
                                      flagOption("follow-outside-links", 0, &o->followOutside),
                                      flagOption("require-device", 0, &o->requireDevice),
                                      flagOption("null", '0', &o->null), jobsOption(&o->jobs)};
    // Collected apart from the options, because the count has to be checked before the two folders
    // are taken by position.
    QStringList operands;
    if (const int status = parseOptions(kVerify, args, options, &operands); status >= 0)
        return status;
    // With one operand it is taken for SOURCE_DIR, so the message names DEST_DIR as the one that
    // is missing.
    if (operands.size() < 2)
        return usageError(kVerify, operands.isEmpty() ? "SOURCE_DIR and DEST_DIR are missing"
                                                      : "DEST_DIR is missing");
    // A third operand is refused rather than ignored: it may come from an unquoted name with a
    // space, where the first two would name the wrong folders.
    if (operands.size() > 2)
        return usageError(kVerify, "too many arguments: only SOURCE_DIR and DEST_DIR are expected");
    // The two ask for opposite ways of reading. requestOf would let --cached win, and the
    // guarantee asked for with --require-device would be dropped without a word.
    if (o->cached && o->requireDevice)
        return usageError(kVerify, "--cached and --require-device exclude each other");
    o->source = operands.at(0);
    o->destination = operands.at(1);
    return -1;
}

// Names on standard error the reason of each row that could not be read, or not from the
// device, as the rows come; a row kept from the first pass was named then.
class CliObserver : public RunObserver
{
public:
    // Called for rows as they are found. It prints reasons only; the row itself becomes a record
    // later, in printReport().
    void rowFound(const RejectedRow& row) override
    {
        // Rows without a failure, such as a plain difference, have no reason to give. Skipping the
        // rows of the first pass keeps a recheck from naming the same file twice.
        if (!row.failure || row.firstPass)
            return;
        // Here the bytes were read and are equal, so the message must not say that the file cannot
        // be read. The path is the destination's, since it is the copy that is to be read from the
        // device.
        if (row.kind == RejectKind::NotFromDevice) {
            std::fprintf(stderr, "concordix-cli verify: not read from the device: %s: %s\n",
                         shownName(pathToNative(row.destinationPath)).constData(),
                         reasonText(*row.failure).constData());
            return;
        }
        if (row.kind != RejectKind::Unreadable)
            return;
        // An unreadable row may come from either folder, and the message has to name the side that
        // failed: the other file may be perfectly readable.
        const QString& path = row.failedSide == FileSide::Source ? row.sourcePath
                                                                 : row.destinationPath;
        std::fprintf(stderr, "concordix-cli verify: cannot %s %s: %s\n",
                     row.folder ? "list" : "read", shownName(pathToNative(path)).constData(),
                     reasonText(*row.failure).constData());
    }
};

// Ends a run on a stop signal: once one is caught, the run in hand stops at its next block.
std::shared_ptr<VerifyControl> stopOnSignals()
{
    // Shared between the run and the waiting thread. The thread holds its own reference, so the
    // control stays valid for it even after the run is gone.
    auto control = std::make_shared<VerifyControl>();
    const int fd = catchStopSignals();
    boundOrderlyEnd();
    // Without a descriptor no thread is started. A signal that was caught is still seen
    // afterwards, through the stopSignalCaught() tests in withoutVerdict and copyAndRecheck.
    if (fd >= 0) {
        // Blocks in read() until a byte comes. It is detached because most runs see no signal:
        // joining the thread would then wait without end, while the end of the process simply ends
        // it.
        std::thread([fd, control] {
            char byte = 0;
            // Only an interrupted call is repeated. A byte, an end of file or another error leaves
            // the loop and asks for the stop.
            while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
            }
            control->requestStop();
        }).detach();
    }
    return control;
}

// Translates the options into the core's request. The control is not set here; verifyOrThrow adds
// it before prepare().
VerifyRequest requestOf(const Options& o)
{
    VerifyRequest request;
    request.source = o.source;
    request.destination = o.destination;
    request.recursive = o.recursive;
    request.extras = o.extra;
    request.jobs = o.jobs;
    request.followLinksOutOfRoots = o.followOutside;
    // FromDevice is the default; RequireDevice is the stricter form, where a copy that could not
    // be read from the device becomes a row of its own. The order of the tests matters only for
    // the pair parseArguments refuses.
    request.read = o.cached ? ReadMode::Cached
        : o.requireDevice   ? ReadMode::RequireDevice
                            : ReadMode::FromDevice;
    return request;
}

// Why the run did not start, on standard error; the exit status 2.
int refused(const Refusal& r, const Options& o)
{
    // Made ahead for the cases that name the folder at fault; EmptyFolder and SameFolder do not
    // use it.
    const QByteArray folder = shownName(pathToNative(r.folder));
    switch (r.kind) {
    case Refusal::Kind::EmptyFolder:
        std::fprintf(stderr, "concordix-cli verify: %s is empty\n",
                     r.side == FileSide::Source ? "SOURCE_DIR" : "DEST_DIR");
        break;
    // Both folders are shown as they were typed, since two different spellings can lead to the
    // same folder, for instance through a link.
    case Refusal::Kind::SameFolder:
        std::fprintf(stderr, "concordix-cli verify: %s and %s are the same folder\n",
                     shownName(pathToNative(o.source)).constData(),
                     shownName(pathToNative(o.destination)).constData());
        break;
    case Refusal::Kind::SourceUnusable:
    case Refusal::Kind::DestinationUnusable: {
        // A refusal may come without a reason, so the pointer is tested before each use below and
        // a general phrase stands in.
        const QByteArray why = r.why ? reasonText(*r.why) : QByteArray("cannot be used");
        // Three wordings follow. ENOTDIR says "not a folder" for either side. A source that fails
        // otherwise but exists, say with EACCES, gets "cannot list" and a second line. What
        // remains, a source with ENOENT or a destination with another error, gets the folder and
        // the reason.
        if (r.why && r.why->error == ENOTDIR) {
            std::fprintf(stderr, "concordix-cli verify: %s: not a folder\n", folder.constData());
        } else if (r.side == FileSide::Source && r.why && r.why->error != ENOENT) {
            // It is there, but nothing under it could be looked at.
            std::fprintf(stderr, "concordix-cli verify: cannot list %s: %s\n",
                         shownName(pathToNative(FolderVerifier::folderPrefix(r.folder))).constData(),
                         why.constData());
            std::fputs("concordix-cli verify: the comparison could not be done\n", stderr);
        } else {
            std::fprintf(stderr, "concordix-cli verify: %s: %s\n", folder.constData(), why.constData());
        }
        break;
    }
    }
    return 2;
}

// The exit status for a run that gave no verdict, or -1 when it gave one.
int withoutVerdict(const VerifyReport& report, const char* what)
{
    // Comes before the verdict: a signal caught just as the comparison ended still gives the
    // signal's status, and no records are written.
    if (stopSignalCaught())
        return stoppedBySignal("verify");
    // Rejected counts as a verdict too: the comparison was done and has rows to print. What is
    // left over means that it was not carried through.
    if (report.verdict == Verdict::AllEqual || report.verdict == Verdict::AllEqualSubfoldersLeftOut
        || report.verdict == Verdict::Rejected)
        return -1;
    if (report.failureReason.isEmpty())
        std::fprintf(stderr, "concordix-cli verify: %s could not be done\n", what);
    else
        std::fprintf(stderr, "concordix-cli verify: %s could not be done: %s\n", what,
                     report.failureReason.toLocal8Bit().constData());
    return 2;
}

// Copies the differing files and reads them again. The exit status when that gave no verdict,
// else -1.
int copyAndRecheck(VerifyRun& run, RunObserver& observer)
{
    // The callback lets the copying stop early, as it asks at each call whether a signal has been
    // caught.
    const CopyReport copy = run.copyDiffering(observer, [] { return stopSignalCaught() != 0; });
    // Tested before the failures are listed, so a stopped run ends with the signal's status rather
    // than with a tally of copies it did not finish.
    if (stopSignalCaught())
        return stoppedBySignal("verify");
    // Each failure holds an index into the rows of the report, so the names have to be looked up
    // before recheck() runs, while those rows are still the ones the indexes were made for.
    for (const auto& [index, why] : copy.failed) {
        const RejectedRow& row = run.report().rows[std::size_t(index)];
        std::fprintf(stderr, "concordix-cli verify: cannot copy %s over %s: %s\n",
                     shownName(pathToNative(row.sourcePath)).constData(),
                     shownName(pathToNative(row.destinationPath)).constData(), reasonText(why).constData());
    }
    // Printed even when no copy failed. A failed copy does not set the exit status here; that
    // follows from the comparison after it.
    std::fprintf(stderr, "concordix-cli verify: %lld copied again, %lld copies failed\n",
                 static_cast<long long>(copy.copied), static_cast<long long>(copy.failed.size()));
    // The copies are judged by reading them again, not by the copy's own word. On -1 the caller
    // prints run.report(), which by then has to hold the result of this second pass.
    return withoutVerdict(run.recheck(observer), "the comparison after the copy");
}

// One record a row, then the summary. The exit status: 0 with no row, 1 with rows, 2 when
// standard output would not take them.
int printReport(const VerifyReport& report, const Options& o)
{
    // Gathered whole and written by a single call, because writeRecords does the sorting and can
    // order only what it is given together.
    std::vector<Record> records;
    records.reserve(report.rows.size());
    for (const RejectedRow& row : report.rows) {
        // Relative to the folder given, so it is empty when the row stands for that folder itself.
        QByteArray path = pathToNative(row.relativePath);
        // The folder given itself, when it is the one that could not be listed.
        if (row.folder && path.isEmpty())
            path = QByteArrayLiteral("./");
        records.push_back({rejectKindWord(row.kind), std::move(path)});
    }
    // A failed write returns before the summary, as 2: a reader of the records must not take a cut
    // list for the full result.
    if (!writeRecords(records, o.null)) {
        std::fputs("concordix-cli verify: cannot write the records to standard output\n", stderr);
        return 2;
    }
    const VerifyCounts& counts = report.counts;
    // Unreadable files and folders that could not be listed are counted apart, since nobody knows
    // how many files such a folder holds. The extras are passed as an empty optional without
    // --extra, which differs from a count of 0.
    const QByteArray summary =
        summaryLine("verify", counts, unreadableFiles(counts),
                    o.extra ? std::optional<qint64>(counts.extra) : std::nullopt)
        + countPart(counts.unreadableFolders, "folder", "folders", "could not be listed")
        + countPart(report.notFromDevice, "file", "files", "not read from the device");
    std::fprintf(stderr, "%s\n", summary.constData());
    // The text on how the copy was read may have several lines; each gets the command's prefix so
    // that it can be told apart in a mixed log.
    for (const QString& line : report.howTheCopyWasRead.lines())
        std::fprintf(stderr, "concordix-cli verify: %s\n", line.toLocal8Bit().constData());
    // What the window's summary says in its own words: the files checked do not speak for the
    // sub-folders the run left out.
    if (report.subfoldersLeftOut > 0)
        std::fprintf(stderr, "concordix-cli verify: %lld %s of the source not included (-r includes them)\n",
                     static_cast<long long>(report.subfoldersLeftOut),
                     report.subfoldersLeftOut == 1 ? "sub-folder" : "sub-folders");
    // Without -r the sub-folders are left out as asked: no fault of the copy.
    return report.verdict == Verdict::AllEqual || report.verdict == Verdict::AllEqualSubfoldersLeftOut
        ? 0 : 1;
}

// Carries one run through from arguments to exit status. The order is fixed: signals are caught
// before prepare() touches the folders, and a verdict is needed before anything is copied or
// printed.
int verifyOrThrow(const QStringList& args)
{
    Options o;
    if (const int status = parseArguments(args, &o); status >= 0)
        return status;

    // Built apart from the options because it is moved into prepare(), while refused() and
    // printReport() still need the options afterwards.
    VerifyRequest request = requestOf(o);
    request.control = stopOnSignals();
    // Yields either a Refusal or the run itself, so the folders are accepted or turned down before
    // any comparison starts.
    auto prepared = VerifyRun::prepare(std::move(request));
    if (const Refusal* refusal = std::get_if<Refusal>(&prepared))
        return refused(*refusal, o);
    // Refers to the run that prepared owns through its shared pointer, so prepared has to stay
    // alive and unchanged until the report is printed.
    VerifyRun& run = *std::get<std::shared_ptr<VerifyRun>>(prepared);

    // The same observer serves both passes. It keeps no state, so it relies on firstPass in the
    // row to know what was named before.
    CliObserver observer;
    if (const int status = withoutVerdict(run.verify(observer), "the comparison"); status >= 0)
        return status;
    // Only differing files are copied: with 3 missing and 0 differing, --copy does nothing, no
    // second pass runs, and the records are those of the first.
    if (o.copy && run.report().counts.differing > 0) {
        if (const int status = copyAndRecheck(run, observer); status >= 0)
            return status;
    }
    return printReport(run.report(), o);
}

} // namespace

// The phrase given here is for a run that fails as a whole, and has the same words as the message
// in refused().
int cmdVerify(const QStringList& args)
{
    return runCommand("verify", "the comparison could not be done", verifyOrThrow, args);
}

} // namespace concordix::cli
