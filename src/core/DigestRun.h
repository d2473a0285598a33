#pragma once
// Digest files as a run of their own, beside the verification run: saving a folder's digests to
// a file in md5sum's format, and checking a folder against such a file. `concordix-cli md5` and
// `check` and the window's two digest actions all go through here, so what one writes the other
// reads, and the command line and the window cannot disagree on a name, a row or a count.
//
// Threads: saveDigests() and checkDigests() run on the calling thread; with a control they digest
// on a thread of their own and the calling thread serves the pauses (pauseRequested() comes on the
// calling thread). The progress may be read from any thread.

#include "DeviceRead.h"
#include "Digest.h"
#include "Expected.h"
#include "FolderVerifier.h"
#include "Manifest.h"
#include "TreeRoot.h"
#include "VerifyRun.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace concordix {

// One line of a digest listing, in output order: a file to digest, or a folder that could not be
// listed (nothing below it is in the listing).
struct DigestItem
{
    QString path;                    // as listed: the PATH given, or PATH's folder + relative path
    std::optional<Failure> unlisted; // a folder that could not be listed, and why
    // A file found by walking a folder: opened beneath that folder's descriptor, no link followed
    // on a folder of the way, never by its text again. Null: `path` is opened as named.
    TreeRootPtr root;
    QByteArray relative;             // beneath `root`, native bytes
    // Links on the way beneath `root`: none for a walk's files (the walk entered none); followed
    // while they stay beneath it for the names a digest file gives.
    FileBeneath::Folders folders = FileBeneath::Folders::NoLinks;
    std::optional<Expected<Md5Bytes>> digest; // filled by digestItems
    // The walk saw no symbolic link at this name: it is opened with no link followed there. A
    // link the walk saw is followed while it stays beneath `root`; one that leads out is
    // reported, never read.
    bool listedNoLink = false;
};

// The listing `concordix-cli md5` makes of one PATH. Without `recursive`, or when PATH is not a
// folder, PATH itself. With it, every file under the folder (hidden folders entered, links to
// folders not, links to files followed) and every folder that could not be listed, sorted by the
// bytes of their paths.
std::vector<DigestItem> digestItemsOf(const QString& path, bool recursive);
// The same for a folder already opened (its files beneath `root`), with or without its
// sub-folders; `leaveOut` may drop a file by its relative path.
std::vector<DigestItem> digestItemsOf(const TreeRootPtr& root, bool recursive,
                                      const std::function<bool(const QByteArray& relative)>& leaveOut = {});

// How far a digest run has got: written by the run, read by any thread (each figure on its own).
struct DigestProgress
{
    std::atomic<qint64> files{0};          // files to read, once listed
    std::atomic<std::uint64_t> bytes{0};   // their sizes, once listed
    std::atomic<bool> listed{false};       // files and bytes are final
    std::atomic<qint64> filesDone{0};
    std::atomic<std::uint64_t> bytesRead{0};

    // The file last finished, for a progress line.
    QString lastPath() const;
    void setLastPath(const QString& path);

private:
    mutable std::mutex m_mutex;
    QString m_lastPath;
};

struct DigestItemsOptions
{
    int jobs = 0;                     // 0 or less: one per core
    Interrupt interrupt;              // may block (a pause)
    DigestProgress* progress = nullptr;
    // The files are the copy under check: read as `read` says; the summary of how, here.
    bool asCopy = false;
    ReadMode read = ReadMode::FromDevice;
    ReadSummary* howRead = nullptr;
};

// Digests every file of `items` (folders that could not be listed are left alone): each gets its
// digest or its failure, cancelled ones included once the interrupt said stop.
void digestItems(std::vector<DigestItem>& items, const DigestItemsOptions& options);

// The name the line of `path` carries. md5sum reads the name "-" as standard input, so the file
// named "-" is written "./-", which names the same file to every reader.
QByteArray digestLineName(const QString& path);

// The first failure among the digests that is the machine's (descriptors, memory), not a file's:
// no list is to be given rather than one naming a file wrongly unreadable.
std::optional<Failure> machineShortage(const std::vector<DigestItem>& items);

// What a digest run tells its front end, on the calling thread.
class DigestObserver
{
public:
    virtual ~DigestObserver() = default;
    // The control was paused (its stop button): the observer asks its user and calls resume() or
    // requestStop() before it returns; if it does neither, the run waits until someone does.
    virtual void pauseRequested(VerifyControl& /*control*/) {}
};

// ---- Saving a folder's digests ---------------------------------------------------------------

struct DigestSaveRequest
{
    QString folder;       // the folder whose files are digested
    QString digestFile;   // the file written (replaced as one step)
    bool recursive = true;
    int jobs = 0;
    std::shared_ptr<VerifyControl> control;  // null: no pause, no stop
    std::shared_ptr<DigestProgress> progress; // null: nothing counted
};

struct DigestSaveReport
{
    Verdict verdict = Verdict::Failed; // AllEqual: every file listed went into the file
    QString failureReason;             // Failed: why (the file could not be written, no memory...)
    std::optional<Failure> folderUnusable; // Failed: the folder itself could not be opened
    // The files that could not be read and the folders that could not be listed: not in the file.
    std::vector<RejectedRow> rows;
    qint64 written = 0;  // digest lines written
    qint64 listed = 0;   // files listed (written + unreadable files)
    QByteArray text;     // the content written, line after line as `concordix-cli md5 -r` writes them
};

// Lists the folder as `concordix-cli md5 -r .` does from inside it (names "./" + relative path),
// digests it, and replaces the digest file with the lines of the files read, as one step: a run
// that fails or is stopped leaves the old file whole. A digest file that already lies under the
// folder is left out of the listing: its digest would be stale the moment it is replaced.
DigestSaveReport saveDigests(const DigestSaveRequest& request, DigestObserver& observer);

// Replaces the file at `path` with `bytes` as one step (a temporary in its folder, renamed over
// it); an existing file's permission bits are kept. The old file stays whole on failure.
Expected<void> replaceWholeFile(const QString& path, const QByteArray& bytes);

// ---- Checking a folder against digest files --------------------------------------------------

struct DigestCheckRequest
{
    QString folder;          // names are relative to it; empty: the current folder
    QStringList manifests;   // digest files; "-" reads standard input
    bool extras = false;     // also the files under the folder that no digest file names
    bool allowOutside = false; // read names that leave the folder as well
    ReadMode read = ReadMode::FromDevice;
    int jobs = 0;
    Interrupt interrupt;     // a stop from outside (a signal); asked besides the control
    std::shared_ptr<VerifyControl> control;
    std::shared_ptr<DigestProgress> progress;
};

// Something a check tells about a line or a file, in the order it was found.
struct CheckNote
{
    enum class Kind {
        Malformed,  // `manifest`:`line` is not a digest line; `reason`
        Refused,    // `manifest`:`line` names `name`, which leaves the folder
        Unreadable, // the file `path` could not be read; `failure`
        Unlisted,   // the folder `path` (relative `name`) could not be listed for the extras
    };
    Kind kind = Kind::Malformed;
    QString manifest;  // as given ("-" for standard input)
    qint64 line = 0;
    QByteArray name;   // as the line writes it (Unlisted: relative, ends in "/", "" for the folder)
    QString path;      // Unreadable, Unlisted: as opened / shown
    QString reason;
    std::optional<Failure> failure;
};

// One file that does not match: its kind and its name as the first line naming it writes it
// (extras and unlisted folders: relative to the folder).
struct CheckRecord
{
    RejectKind kind = RejectKind::Differs;
    QByteArray name;
    QString path;      // as opened (an extra: beneath the folder's text)
    std::optional<Failure> failure; // Unreadable: why
    bool folder = false;
};

// The parts a check's notes and records are made of, packed so that a check of ten million names
// holds each as a few dozen bytes: names lie back to back in one block of text, failures and
// reasons in tables, and a CheckNote or CheckRecord is made only when one is asked for.
namespace checkdetail {

inline constexpr quint32 kNone = 0xFFFFFFFFu;

// How a name is shown and opened: as written (an absolute name read with allowOutside), beneath
// the folder's text as the request gave it, or beneath the opened folder's prefix (what a walk of
// it found).
enum class Shown : quint8 { AsNamed, BeneathFolder, BeneathRoot };

struct Store
{
    QByteArray names;
    QStringList manifests;
    QString folderPrefix;
    QString rootPrefix;
    QStringList reasons;
    std::vector<Failure> failures;

    QByteArrayView name(quint64 at, quint32 size) const { return QByteArrayView(names).sliced(qsizetype(at), size); }
    QString path(quint64 at, quint32 size, Shown shown) const;
};

struct PackedNote
{
    qint64 line = 0;
    quint64 nameAt = 0;
    quint32 nameSize = 0;
    quint32 manifest = kNone;
    quint32 reason = kNone;   // in Store::reasons; kNone: the failure's
    quint32 failure = kNone;  // in Store::failures
    CheckNote::Kind kind = CheckNote::Kind::Malformed;
    Shown shown = Shown::BeneathFolder;
};

struct PackedRecord
{
    quint64 nameAt = 0;
    quint32 nameSize = 0;
    quint32 failure = kNone;
    RejectKind kind = RejectKind::Differs;
    Shown shown = Shown::BeneathFolder;
    bool folder = false;
};

} // namespace checkdetail

// A list of a check's notes or records, in the order they were found. Items are made on demand:
// iterate by value (`for (const CheckNote& n : report.notes)` binds each to a temporary).
template <typename Item, typename Packed>
class CheckList
{
public:
    std::size_t size() const { return packed.size(); }
    bool empty() const { return packed.empty(); }
    Item operator[](std::size_t i) const;
    // The name of item `i` without making the item (for sorting many).
    QByteArrayView nameAt(std::size_t i) const { return store->name(packed[i].nameAt, packed[i].nameSize); }

    class const_iterator
    {
    public:
        const_iterator(const CheckList* list, std::size_t i) : m_list(list), m_i(i) {}
        Item operator*() const { return (*m_list)[m_i]; }
        const_iterator& operator++() { ++m_i; return *this; }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }
    private:
        const CheckList* m_list;
        std::size_t m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, packed.size()}; }

    // Filled by checkDigests; `store` is shared by a report's notes and records.
    std::shared_ptr<checkdetail::Store> store = std::make_shared<checkdetail::Store>();
    std::vector<Packed> packed;
};

using CheckNotes = CheckList<CheckNote, checkdetail::PackedNote>;
using CheckRecords = CheckList<CheckRecord, checkdetail::PackedRecord>;

template <>
CheckNote CheckNotes::operator[](std::size_t i) const;
template <>
CheckRecord CheckRecords::operator[](std::size_t i) const;

struct DigestCheckReport
{
    enum class Outcome {
        Done,
        FolderUnusable,     // the folder could not be opened (`failure`)
        ManifestUnreadable, // `manifest` could not be read (`failure`)
        ManifestEmpty,      // `manifest` holds no digest line (`manifestHadErrors`: only bad ones)
        Shortage,           // the machine could not give the run what it needs (`failure`)
        Stopped,            // the interrupt or the control stopped it
    };
    Outcome outcome = Outcome::Done;
    std::optional<Failure> failure;
    QString manifest;
    bool manifestHadErrors = false;
    QString folderShown;                // the folder's text as the run used it ("." when empty)
    CheckNotes notes;
    CheckRecords records;               // differs, missing, unreadable in the order of the
                                        // manifests' first lines naming them, then extras and
                                        // unlisted folders
    VerifyCounts counts;                // total: files named; extra and unreadableFolders too
    qint64 malformed = 0;
    qint64 refused = 0;
    ReadSummary howRead;
};

DigestCheckReport checkDigests(const DigestCheckRequest& request, DigestObserver& observer);

// The report as rows of a rejected-files list: differs, missing, unreadable, extra, and a row of
// kind Malformed for each malformed line and each name refused for leaving the folder (its name
// "FILE:LINE", its reason the line's fault). Each row's destination is the file checked, its source
// the digest file that named it.
std::vector<RejectedRow> checkRows(const DigestCheckReport& report, const DigestCheckRequest& request);

} // namespace concordix
