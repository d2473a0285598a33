#pragma once
// One verification run, as the window and concordix-cli both carry it out: a request goes in,
// one report comes out. What a run decides is written here once (the refusals before it starts,
// which files are extra, which rows the copy may write and where, which rows a re-check keeps,
// the verdict), so the two front ends cannot disagree; they only ask and show.
//
// A run opens the source and the destination folder once, in prepare(), and keeps both
// descriptors for its whole life: the comparison, the listing of the destination's extra files,
// the copy of the rows that differ and the re-check after it all work beneath those descriptors,
// never from the folder texts again. A window keeps its last run, so that a copy asked for
// minutes later writes beneath the folder that run compared, whatever the edits say by then.
//
// Threads: verify(), copyDiffering() and recheck() are called on one thread at a time (a worker,
// or main() of the command line); the observer is called on that thread only. The control may be
// used from any thread.

#include "DeviceRead.h"
#include "Expected.h"
#include "FolderVerifier.h"
#include "TreeRoot.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace concordix {

// The word a record, a CSV row and a log use for a kind, whatever the interface's language:
// "differs", "missing", "unreadable", "extra", "not-from-device".
QByteArray rejectKindWord(RejectKind kind);

// Why a run did not start. Nothing was read; no event was sent.
struct Refusal
{
    enum class Kind {
        EmptyFolder,         // a folder text is empty
        SameFolder,          // both texts name one folder (device and inode)
        SourceUnusable,      // the source is missing, not a folder, or cannot be listed
        DestinationUnusable, // the destination is missing or not a folder
    };
    Kind kind = Kind::EmptyFolder;
    FileSide side = FileSide::Source; // the folder at fault (SourceUnusable, DestinationUnusable)
    QString folder;                   // that folder as given
    std::optional<Failure> why;       // the system's reason, when it gave one
};

// Moments a window keeps on screen so that its user sees them; zero for the command line and
// for tests. A pause or a stop cuts a wait short.
struct RunPauses
{
    std::chrono::milliseconds afterListing{0}; // once the source is listed
    std::chrono::milliseconds atEnd{0};        // after the last row, before the report
    std::chrono::milliseconds beforeCopy{0};   // copyDiffering: before the first file is copied
};

struct VerifyRequest
{
    QString source;
    QString destination;
    bool recursive = false;
    bool extras = false;   // also list the files only at the destination (not on a re-check)
    int jobs = 0;          // digest threads; 0 or less: one per core
    // How the destination's files are read (DeviceRead.h): from the device, so that the verdict
    // is about what reached the medium and not about the page cache; Cached reads through the
    // cache (a second check of a tree already read back once). The source is always read
    // through the cache. RequireDevice reads as FromDevice and makes each file found equal whose
    // copy could not be read from the device a row of kind NotFromDevice, so that such a run is
    // never all equal (for callers that must know; the summary tells the others).
    ReadMode read = ReadMode::FromDevice;
    // A source link that leads out of the source folder is followed (and copied as the file it
    // leads to). Off: it is compared as a link by its target text, and copied as a link.
    bool followLinksOutOfRoots = false;
    std::shared_ptr<VerifyControl> control;   // null: the run makes its own
    std::shared_ptr<VerifyProgress> progress; // null: nothing counted
    DigestHooks hooks;                        // empty in production
    RunPauses pauses;
};

enum class Verdict {
    AllEqual, // every source file has a faithful copy, and no row remains
    // As AllEqual for the files of the source folder itself, but the run did not go into its
    // sub-folders (recursion off) and the source has some: what they hold was never looked at,
    // so this is not the plain all-approved verdict. VerifyReport::subfoldersLeftOut says how many.
    AllEqualSubfoldersLeftOut,
    Rejected, // at least one row
    Stopped,  // the user (or a signal) stopped it: the rows are those found until then
    Failed,   // the run could not be carried out (no memory, a thread could not go on): no verdict
};

// What `total` counts, and how the other counters add up to it: `total` is the number of source
// files the run judged (listed, or given to a re-check), and each of them is counted once, as
// equal, differing, missing or unreadable:
//     total == equal + differing + missing + unreadableFiles(counts)
// Folders that could not be listed (either side) are rows and count in `unreadable` and
// `unreadableFolders`, never in `total`; files only at the destination count in `extra` only.
// A stopped run counts the files judged before the stop. With ReadMode::RequireDevice a file
// whose copy held the same bytes but could not be read from the device is not counted as equal
// but in VerifyReport::notFromDevice, so that there the sum is
//     total == equal + differing + missing + unreadableFiles(counts) + notFromDevice
inline qint64 unreadableFiles(const VerifyCounts& counts)
{
    return counts.unreadable - counts.unreadableFolders;
}

struct VerifyReport
{
    // Comparison rows in walk order (re-check: the re-read rows first, in their earlier order),
    // then (ReadMode::RequireDevice) the files not read from the device, by path, then (re-check)
    // the kept rows, or else the destination's folders that could not be listed and its extra
    // files. One row for a folder neither side could list.
    std::vector<RejectedRow> rows;
    VerifyCounts counts;
    Verdict verdict = Verdict::Failed;
    QString failureReason; // Failed only
    bool recheck = false;  // rows marked firstPass were kept from the run before, not read again
    // How the destination files this run read were read. After a re-check, the reads of both
    // passes: a file read again after its copy is counted once for each read.
    ReadSummary howTheCopyWasRead;
    // ReadMode::RequireDevice: the rows of kind NotFromDevice (a re-check: those kept too).
    // A stopped run gives none: which of the files read were judged is not known.
    qint64 notFromDevice = 0;
    // A run without recursion: the sub-folders of the source folder itself that it did not go
    // into (links to folders aside: no run enters those). 0 with recursion. A re-check keeps the
    // figure of the run before it.
    qint64 subfoldersLeftOut = 0;
};

// The verdict of a report with these rows: Stopped when stopped; else AllEqual with no row, or
// AllEqualSubfoldersLeftOut when sub-folders were left out; else Rejected.
Verdict verdictFor(bool stopped, bool anyRow, qint64 subfoldersLeftOut);

// What copyDiffering did.
struct CopyReport
{
    qint64 copied = 0;
    // One per row whose copy failed: the row's index in the report, and why. The destination
    // of such a row was left as it was.
    std::vector<std::pair<qint64, Failure>> failed;
    bool stopped = false;
};

// A run's events: the comparison's (VerifyObserver) and the steps around it, in this order:
//   listed(total), then fileStarted/rowFound as VerifyObserver says (rowFound for the source
//   folders that could not be listed too);
//   with extras: listingExtras(), then rowFound for each destination folder that could not be
//   listed and each extra file, in the report's order;
//   a re-check: after the re-read rows, rowFound for each row kept from the run before (firstPass);
//   finished(counts, stopped) once, last, with the report's counts (extras and kept rows in).
// Every row of the report comes through rowFound once, in the report's order, so a front end that
// empties its list at listed() ends with the report's rows. pauseRequested() as VerifyObserver
// says, also while the extras are listed.
class RunObserver : public VerifyObserver
{
public:
    // The comparison is over; the destination is being listed for files only there.
    virtual void listingExtras() {}
    // The copy of row `row` (index `index` of `total` rows to copy) begins.
    virtual void copyStarted(qint64 /*index*/, qint64 /*total*/, const RejectedRow& /*row*/) {}
};

class VerifyRun
{
public:
    // The checks before anything is read, and the two folders opened once. A source that cannot
    // be listed is refused here, before any file is read.
    static std::variant<std::shared_ptr<VerifyRun>, Refusal> prepare(VerifyRequest request);

    ~VerifyRun();
    VerifyRun(const VerifyRun&) = delete;
    VerifyRun& operator=(const VerifyRun&) = delete;

    // The comparison of every source file with its copy, then (with `extras`) the destination's
    // files that the source lacks. Never throws; a failure of the run is Verdict::Failed, and so
    // is a source that could no longer be listed when the run began (nothing was compared).
    // A destination folder that is not there when the extras are listed (removed during the
    // run, the destination itself included) gives no row: the source's files there are missing
    // rows already.
    const VerifyReport& verify(RunObserver& observer);

    // Copies each row of kind Differs of the last report from the source over its copy, beneath
    // this run's destination root, never through a link. Rows of the other kinds, and a
    // destination that is the source file itself, are never written.
    CopyReport copyDiffering(RunObserver& observer, const Interrupt& interrupt = {});

    // Reads again every row of kind Differs of the last report, those whose copy failed too (a
    // row whose destination is the source file itself excepted: no copy was made to check). The
    // rows not read again (missing, unreadable, extra, and those a stop kept from being read)
    // stay, marked firstPass, and count as before; `total` stays that of the first pass. The
    // verdict is AllEqual only when no row remains. On Failed the rows of the last report stand.
    const VerifyReport& recheck(RunObserver& observer);

    const VerifyReport& report() const { return m_report; }
    const VerifyRequest& request() const { return m_request; }
    const TreeRoot& sourceRoot() const { return *m_source; }
    const TreeRoot& destinationRoot() const { return *m_destination; }
    std::shared_ptr<VerifyControl> control() const { return m_request.control; }

private:
    VerifyRun(VerifyRequest request, TreeRootPtr source, TreeRootPtr destination);
    class Impl;
    VerifyRequest m_request;
    TreeRootPtr m_source;
    TreeRootPtr m_destination;
    VerifyReport m_report;
};

} // namespace concordix
