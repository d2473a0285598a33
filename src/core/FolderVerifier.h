#pragma once
// Compares every file under a source folder with the file at the same relative path under a
// destination folder: by MD5 digests, large files by their bytes (kPairCompareBytes); a copy
// whose size is not its source's differs without being read. UI-free: it reports through an observer and leaves texts,
// windows and message boxes to its caller (the GUI worker, the command-line tool).
//
// Threads:
// - run() is called on one thread, the "calling thread" (a QThread of the GUI, or main() of the
//   command-line tool). It walks the source folder while a pool of digest threads, which it
//   starts and joins itself, begins on the files listed so far; run() returns only after every
//   one of them has ended.
// - Every VerifyObserver method is called on the calling thread, never on a digest thread, one
//   call at a time and in the order documented below. An observer needs no lock of its own.
// - VerifyControl may be used from any thread, at any time, also after run() has returned.

#include "DeviceRead.h"
#include "Digest.h"
#include "Expected.h"
#include "TreeRoot.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace concordix {

// Why a file was rejected. The GUI shows Msg::KindDiffers, Msg::KindMissing and Msg::KindUnreadable for these.
enum class RejectKind {
    Differs,     // both files were read and their digests differ (or, for a link that leads
                 // nowhere or out of the source folder, the destination is not a link with the same target text)
    Missing,     // no regular file (nor a link to one) at the destination path
    Unreadable,  // the source, or the destination, could not be read to the end; or a folder
                 // that could not be listed, so the files below it went unchecked
    Extra,       // a file under the destination that the source does not have; never found by
                 // the comparison itself, only by listing the destination afterwards
    Malformed,   // a line of a digest file that is not a digest line, or names a file outside
                 // the folder checked; never found by a comparison of folders
    NotFromDevice, // found equal, but its copy could not be read from the device (the reason in
                   // `failure`); only a run that asks for it (ReadMode::RequireDevice) has such rows
};

enum class FileSide { Source, Destination };

// One rejected file. A structured record: names holding ";" or line breaks need no escaping.
struct RejectedRow
{
    QString name;             // file name without its folder
    RejectKind kind = RejectKind::Differs;
    QString sourcePath;       // as listed (source folder text + relative path)
    QString destinationPath;  // destination folder text + relative path; empty when the source
                              // path of a re-check lies outside the source folder
    QString relativePath;     // source path without the source folder prefix ("/" separators)
    FileSide failedSide = FileSide::Source; // Unreadable only: which file could not be read
    // Unreadable: what the system said. Differs: set only when the destination is no copy at all
    // but the source file itself (the same device and inode, through a link or a bind mount).
    std::optional<Failure> failure;
    // A folder that could not be listed (kind Unreadable): `name`, both paths and `relativePath`
    // then end in "/", and `failedSide` says which tree it belongs to. Nothing to copy or compare.
    bool folder = false;
    // The source is a symbolic link that is not followed (it leads out of the source folder,
    // nowhere, or into a loop), compared by its target text; a copy re-creates it as a link to `linkTarget`.
    bool sourceIsLink = false;
    // Differs: the destination is the source file itself (the same device and inode: a link back
    // into the source, a hard link, a bind mount), which is no copy whatever its bytes.
    bool destinationIsSource = false;
    QByteArray linkTarget;    // sourceIsLink only: the source link's target, as stored
    // Kept from the run before a re-check, which did not read it again.
    bool firstPass = false;
};

// The five counters of a run.
struct VerifyCounts
{
    qint64 differing = 0;
    qint64 unreadable = 0;
    qint64 missing = 0;
    qint64 total = 0;
    qint64 equal = 0;
    // Of `unreadable`, the folders that could not be listed (not counted in `total`, which
    // counts files).
    qint64 unreadableFolders = 0;
    // Files only at the destination (RejectKind::Extra), when the destination was listed for them
    // after the comparison (`extraListed`); not counted in `total`, which counts source files.
    qint64 extra = 0;
    bool extraListed = false;

    friend bool operator==(const VerifyCounts&, const VerifyCounts&) = default;
};

// Stop and pause requests for one run. Thread-safe. A control that is already stopped when run()
// starts ends the run at once: listed(), then finished() with `stopped` set.
class VerifyControl
{
public:
    // Digest threads halt at their next block boundary (at most one 1 MiB block later, also in
    // the middle of a large file; a large pair compared by its bytes, one chunk later) and no new
    // file is started. The calling thread then calls
    // VerifyObserver::pauseRequested() and waits for resume() or requestStop().
    void requestPause();
    // Carries on exactly where the pause halted: files half read are not started again.
    void resume();
    // Ends the run as soon as possible; files not complete when it is seen report nothing.
    void requestStop();
    // Clears a stop and a pause, for a control used by more than one run.
    void reset();

    bool isPaused() const { return m_state.load() & kPaused; }
    bool isStopRequested() const { return m_state.load() & kStopped; }

    // For digest threads: returns true when the work should be abandoned, blocks while paused.
    // Suits Interrupt as it stands.
    bool interruptPoint() const;

private:
    friend class FolderVerifier;
    static constexpr int kPaused = 1;
    static constexpr int kStopped = 2;

    void notifyAll() const;

    std::atomic<int> m_state{0};
    std::atomic<std::uint64_t> m_pauseCount{0}; // pause requests so far, to see each one once
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};

// Receives the events of a run, on the calling thread only, in this order:
//   listed(total)
//   for each file, in walk order (or re-check list order), while not stopped:
//     rowFound(folderRow)      -- each folder that could not be listed just before this file
//     fileStarted(index, total, sourcePath)
//     rowFound(row)            -- only when the file is rejected
//   rowFound(folderRow)        -- the folders that could not be listed after the last file
//   finished(counts, stopped)
// pauseRequested() may come between any two of them, also during the listing; no other event
// comes until it returns. The order and content never depend on the number of jobs.
class VerifyObserver
{
public:
    virtual ~VerifyObserver() = default;
    virtual void listed(qint64 /*total*/) {}
    // `index` counts from 0. The file may already be digested by then: the index says how many
    // files are complete, which is what a progress bar shows.
    virtual void fileStarted(qint64 /*index*/, qint64 /*total*/, const QString& /*sourcePath*/) {}
    virtual void rowFound(const RejectedRow& /*row*/) {}
    // The control was paused. The observer may ask its user and call control.resume() or
    // control.requestStop() before it returns; if it does neither, the run waits until another
    // thread does. Called once per requestPause().
    virtual void pauseRequested() {}
    // After a stop, `counts` holds the files completed before it and `stopped` is true.
    virtual void finished(const VerifyCounts& /*counts*/, bool /*stopped*/) {}
};

// Lets a test or a measurement pace a run through the path every run takes; both are empty in
// production. Either may be called from several digest threads at once and from the calling
// thread. An exception from either is taken as a shortage of the digest, not a fault of the file:
// the file is read again.
struct DigestHooks
{
    // Asked with each path (source or destination) before it is handed to the digester, and each
    // time the calling thread reads it again itself. False holds it back: it is asked again a few
    // milliseconds later, pauses and stops are served meanwhile, no file after it is started, and
    // files already under way go on. Must not block.
    std::function<bool(const QString& path)> mayStart;
    // Called at each interrupt point of the digests (before files are opened and between blocks)
    // in place of the run's own interrupt, which it receives: returning what that returns keeps
    // pauses and stops as they are. May block.
    std::function<bool(const Interrupt& run)> interrupt;
    // Called on the calling thread after each file the walk lists, with the count listed so far.
    // May block: the digests go on meanwhile, as far as the ring's length beyond the files
    // already judged.
    std::function<void(qint64 listed)> listed;
};

// How far a run has got, for a progress display: written by the run, read by any thread at any
// time (each figure on its own; a reader that needs them to agree clamps done to total).
//
// Work is counted in bytes on both sides, since the source and the destination of each file are
// both read: a file listed with n bytes is 2n of work (its destination is taken to be as large as
// its source; one that is not differs anyway). Each file also counts kFileWork per side, the cost
// of looking at and opening it, so that a tree of empty files shows progress too. A side that is
// never read by the digests (missing, skipped after a failed source, failed, or read again by the
// calling thread) is settled at its listed size once its file is judged, so done reaches total
// when every file has been judged, whatever became of them.
struct VerifyProgress
{
    static constexpr std::uint64_t kFileWork = 4096;

    std::atomic<std::uint64_t> bytesRead{0};   // read by the digests so far, both sides
    std::atomic<std::uint64_t> listedBytes{0}; // sizes of the source files listed so far
    std::atomic<qint64> listedFiles{0};
    std::atomic<bool> listingDone{false};      // listedBytes and listedFiles are final
    std::atomic<qint64> filesDone{0};          // files judged, in list order
    std::atomic<std::uint64_t> settled{0};     // bytes of sides settled without the digests

    std::uint64_t workTotal() const
    {
        return 2 * (listedBytes.load() + kFileWork * std::uint64_t(listedFiles.load()));
    }
    std::uint64_t workDone() const
    {
        return bytesRead.load() + settled.load() + 2 * kFileWork * std::uint64_t(filesDone.load());
    }
};

// From this size on a pair is compared by its bytes: one MD5 chain cannot be split over the cores.
// Warm, comparing bytes costs less processor time than digests from a few hundred KiB on; read
// from the device, the digests' many files in flight win below about 16 MiB, where a pair is read
// on one thread (bench/pair_threshold.sh, COLD=1).
inline constexpr std::uint64_t kPairCompareBytes = std::uint64_t(16) << 20;
inline constexpr std::size_t kPairChunkBytes = std::size_t(4) << 20;
// Within a chunk, a side read through the page cache is read and compared in pieces of this size,
// which stay in the processor's cache (PairCompare.cpp); a side read from the device reads whole
// chunks.
inline constexpr std::size_t kPairCachedPieceBytes = std::size_t(256) << 10;

struct VerifyOptions
{
    QString sourceFolder;       // a trailing "/" is added when missing
    QString destinationFolder;  // the same
    // The two folders, opened once: every file and folder of the run is opened beneath them,
    // never from the folder texts again. Null: the run opens them itself when it starts.
    TreeRootPtr sourceRoot;
    TreeRootPtr destinationRoot;
    bool recursive = false;     // walk the sub-folders too
    // Compare only these source paths, in this order, rather than walking the source folder.
    std::optional<QStringList> recheck;
    int jobs = 0;               // digest threads; 0 or less: one per core
    std::shared_ptr<VerifyControl> control; // created by the verifier when null
    // Files are digested many at once per thread through MultiDigester (Md5Multi.h), whose
    // results are digestFile's; these hooks see every file and interrupt point of it.
    DigestHooks hooks;
    // Filled while the run goes on when set, with the sizes the walk looked at as it listed the
    // files. Null: nothing counted.
    std::shared_ptr<VerifyProgress> progress;
    // How the destination's files are read (DeviceRead.h); the source's go through the cache.
    ReadMode copyRead = ReadMode::FromDevice;
    // A file whose source is listed with at least this many bytes is compared with its copy by
    // their bytes (PairCompare.h) on a thread of its own, in chunks of `pairChunkBytes` read by
    // several threads at once, rather than by two digests. The verdict is the same; reading
    // stops at the first difference.
    std::uint64_t pairBytes = kPairCompareBytes;
    std::size_t pairChunkBytes = kPairChunkBytes;
    // How many files the digests may run ahead of the verdicts; 0: the run's own choice.
    qint64 window = 0;
    // A source link that leads out of the source folder is followed and its target compared.
    // Off: it is compared as a link, by its target text, as `cp -a` copies it.
    bool followLinksOutOfRoots = false;
};

enum class VerifyResult {
    Completed,
    Stopped,
    SameFolder,   // source and destination are one folder: refused, no event was sent
    EmptyFolder,  // a folder text is empty: refused, no event was sent
    Failed,       // the run could not be carried out (no memory, an observer threw): no verdict;
                  // finished() may not have been sent. failureReason() says why.
};

class FolderVerifier
{
public:
    explicit FolderVerifier(VerifyOptions options);
    ~FolderVerifier();
    FolderVerifier(const FolderVerifier&) = delete;
    FolderVerifier& operator=(const FolderVerifier&) = delete;

    // Shared, so a stop button may hold it beyond the end of the run.
    std::shared_ptr<VerifyControl> control() const { return m_options.control; }

    // Runs the whole comparison on the calling thread, sending events to `observer`. Never
    // throws: a failure of the run itself is VerifyResult::Failed. When fewer digest threads can
    // be made than asked for, the run goes on with those it has; with none, the calling thread
    // digests each file itself (a pause then starts the file in hand again after it).
    VerifyResult run(VerifyObserver& observer);
    // Why the last run failed (VerifyResult::Failed), else empty.
    QString failureReason() const { return m_failureReason; }
    // How the destination files the last run digested whole were read.
    const ReadSummary& howTheCopyWasRead() const { return m_howTheCopyWasRead; }

    // The source paths compared by the last run (listed or given), in that order. Kept until
    // the next run or the verifier's end; compact, one native byte string per file.
    qint64 listedCount() const;
    QString listedPath(qint64 index) const;
    QByteArray listedNativePath(qint64 index) const;

    // The folder text as the run uses it: ending in exactly the "/" it had or one added.
    static QString folderPrefix(const QString& folder);
    // True when both texts name one existing folder (device and inode compared, links followed),
    // whatever the spelling: "a" and "a/", "a/.", "b/../a", a link to "a".
    static bool sameFolder(const QString& a, const QString& b);
    // The destination of `sourcePath`: only its leading `sourcePrefix` is replaced by
    // `destinationPrefix` (a later occurrence of the same text stays). Empty when `sourcePath`
    // does not begin with `sourcePrefix`.
    static QString destinationFor(const QString& sourcePath, const QString& sourcePrefix,
                                  const QString& destinationPrefix);

private:
    class Run;
    VerifyOptions m_options;
    QString m_failureReason;
    ReadSummary m_howTheCopyWasRead;
    std::vector<char> m_paths;          // native source paths, back to back
    std::vector<std::uint64_t> m_ends;  // end offset of each path in m_paths
};

} // namespace concordix
