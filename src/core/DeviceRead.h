#pragma once
// Reading the copy back from the device rather than from the page cache. Right after a copy the
// destination's pages are still in memory, and a read through the cache says nothing about what
// reached the medium: a failing stick, a card that wraps its writes or a controller that drops
// them all pass. So every destination-side read goes around the cache; the source side, the
// reference, keeps it.
//
// Per file, in this order of preference:
// 1. Direct I/O (O_DIRECT), with the buffer, the length and the file offset aligned as the file
//    asks (statx STATX_DIOALIGN; else the device's logical block size; else 4096). The kernel
//    writes dirty pages of the range back before a direct read, so a file still being written is
//    read as it stands on the medium.
// 2. Where the file system refuses direct I/O (EINVAL setting O_DIRECT, or at the first read), or
//    where statx says this file cannot do it (ext4 would then read through the cache in silence):
//    write its dirty pages back (sync_file_range, else fsync: both work on a read-only
//    descriptor), drop its pages (POSIX_FADV_DONTNEED), and check that they are gone (cachestat,
//    else mincore on a mapping) before reading it through the cache, which then has to fetch it
//    from the device. A reader that cannot keep direct reads in flight asks for this way too
//    (CopyReader::DropFirst): its reads then get the kernel's read-ahead.
// 3. Where neither works: read through the cache, and say why.
// tmpfs and ramfs keep files only in memory: memory is their medium, said as such, no failure.
// A file whose data is not in blocks of its own cannot be read around the cache at all: ext4
// keeps a small file's data inside its inode (inline data), and both a direct read and a read
// after the drop are then served from the inode's block in the file system's own cache, which no
// per-file call drops (only a drop of every cache on the machine would). Such a file, and any
// file with a size but no data blocks (the file system keeps its data with its metadata, or it
// holds only holes), is read from memory and said so, never counted as read from the device.
//
// A direct-I/O failure is never the file's fault: it falls back, and the summary counts it.

#include "Expected.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace concordix {

// How the destination side of a run is read. Cached is the opt-out (`--cached`, the window's
// option off): useful for a second check of a tree already read back once. RequireDevice reads as
// FromDevice does, and each file that could not be read from the device is also named
// (ReadSummary::notFromDevice), so that a run can make it a row of its own.
enum class ReadMode { FromDevice, Cached, RequireDevice };

// How one file of the copy was read.
enum class HowRead {
    Device,          // direct I/O: from the medium
    DroppedThenRead, // its cached pages written back, dropped and shown gone, then read: from the
                     // medium too (direct I/O refused, or not asked for: CopyRead::directError)
    Memory,          // the file system keeps files in memory (tmpfs, ramfs): memory is the medium
    Cache,           // through the page cache; CacheReason says why
};

enum class CacheReason {
    None,          // not read through the cache
    Asked,         // ReadMode::Cached
    PagesStayed,   // some pages stayed cached after the drop (mapped or locked by another
                   // process, or not written back)
    Unverifiable,  // neither cachestat nor mincore could show the drop
    InsideInode,   // its data is kept inside the inode (ext4 inline data): read from the inode's
                   // cached block, whatever the medium holds
    NoDataBlocks,  // a size, but no data blocks of its own (statx stx_blocks 0): its bytes come
                   // from the file's metadata (or are holes), which stays cached
};

// True when the file was read from the device: directly, or once its pages were shown dropped.
// Everything else (memory file systems, the cache for any reason) is not, and is never said to be.
bool readFromDevice(HowRead how);


// What the reader of a file of the copy can do.
enum class CopyReader {
    Direct,    // keeps direct reads in flight (a batch of files through io_uring, a read-ahead),
               // or reads the file in one call: direct I/O where the file takes it
    DropFirst, // reads in pieces one after another: a direct read would leave the device idle
               // between pieces, so the file's pages are dropped and it is read through the
               // cache, with the kernel's read-ahead
};

// What direct I/O asks of a read: the buffer's address a multiple of `memory`, the length and
// the file offset multiples of `offset`. Both are powers of two.
struct DirectAlignment
{
    std::uint32_t memory = 4096;
    std::uint32_t offset = 4096;

    bool fits(const void* buffer, std::size_t length, std::uint64_t position) const;
};

// The alignment that all our aligned buffers have; a file that asks for more is read through the
// fallback (none known does).
constexpr std::size_t kDirectBufferAlignment = 4096;

// How one file of the copy is being read: decided by prepareCopyRead, and changed by readCopy
// when a direct read is refused on the way.
struct CopyRead
{
    HowRead how = HowRead::Cache;
    CacheReason why = CacheReason::Asked;
    std::uint32_t fileSystem = 0; // its type from statfs (f_type; fileSystemName() names it)
    DirectAlignment align;   // Device only
    int directError = 0;     // the errno with which direct I/O was refused (0: not refused)
    bool named = false;      // ReadMode::RequireDevice: a summary keeps its path when it was
                             // not read from the device
};

// Why a file read as `read` was not read from the device (English, no full stop), for a message
// about that one file; empty when it was.
QString notFromDeviceReason(const CopyRead& read);

// Decides how the copy's file open at `fd` (opened without O_DIRECT, as openRegularFile opens)
// is read, and sets the descriptor up for it: O_DIRECT switched on (F_SETFL), or the file's
// pages written back and dropped. Never fails: what cannot be done is said in the result.
// `types`, when given with `device` (st_dev of the caller's stat of `fd`), spares the statfs of
// each file: see FileSystemTypes.
class FileSystemTypes;
CopyRead prepareCopyRead(int fd, ReadMode mode, CopyReader reader = CopyReader::Direct,
                         FileSystemTypes* types = nullptr, dev_t device = 0);

// The fallback, for a file whose direct read was refused with `error` (EINVAL at the first read,
// or an open with O_DIRECT that failed and was done again without it; 0: direct reads were not
// asked for): switches O_DIRECT off on `fd`, writes the file's dirty pages back, drops its pages
// and checks they are gone. `read` says the outcome.
void fallBackFromDirect(int fd, CopyRead& read, int error);

// One read(2) at the file position, as the copy's reads are made: up to `length` bytes, 0 at the
// end. A direct read needs `buffer`, `length` and the position aligned (DirectAlignment::fits);
// near the end the kernel gives the short last block. A direct read the file system refuses
// (EINVAL), or one that cannot be aligned, falls back (fallBackFromDirect) and is made again
// through the cache: never the file's failure. Other errors are the file's, as read(2) gives them.
Expected<std::size_t> readCopy(int fd, CopyRead& read, void* buffer, std::size_t length,
                               const QString& path);

// The direct-I/O alignment of the file open at `fd`, from statx; else from the logical block size
// of the device under it; else 4096 for both. Not possible when statx says the file cannot do
// direct I/O at all (an ext4 file with inline data, a journalled or encrypted one).
// `outsideBlocks` says when the file's data cannot come from the device by any read of ours
// (InsideInode, NoDataBlocks; else None): a size with no data blocks of its own (statx), or, on
// ext4 (`fileSystem`, a statfs type), the inline-data flag (FS_IOC_GETFLAGS).
struct DirectSupport
{
    bool possible = true;
    DirectAlignment align;
    CacheReason outsideBlocks = CacheReason::None;
};
DirectSupport directSupport(int fd, std::uint32_t fileSystem = 0);

// statfs of the file system under `fd`: its type (f_type; 0 when statfs failed), and whether it
// keeps files in memory. Nothing is allocated: it is asked for every file of the copy.
struct FileSystemType
{
    std::uint32_t magic = 0;
    bool inMemory = false;
};
FileSystemType fileSystemType(int fd);
// The types of the file systems met during one run, by device number: one statfs per file system
// rather than one per file. Only for the length of a run: a device number may be given to another
// file system once the first is unmounted. Thread-safe.
class FileSystemTypes
{
public:
    // The type of the file system under `fd`, whose stat gave `device`.
    FileSystemType typeOf(int fd, dev_t device);

private:
    std::mutex m_mutex;
    std::vector<std::pair<dev_t, FileSystemType>> m_known; // few: one per file system met
};

// "ext4", "fuse", "tmpfs"; a type without a name here as "0x1234abcd"; 0 as "unknown".
QByteArray fileSystemName(std::uint32_t magic);

// The pages of the file at `fd` still in the page cache: cachestat (Linux 6.5), else mincore on a
// mapping. -1 when neither can tell.
qint64 cachedPages(int fd);

// A buffer aligned to kDirectBufferAlignment, made once and reused for every file (memory never
// grows per file). Throws std::bad_alloc.
class AlignedBuffer
{
public:
    explicit AlignedBuffer(std::size_t bytes);
    std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    struct Free
    {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> m_data;
    std::size_t m_size = 0;
};

// Direct reads of one file kept several deep ahead of its reader, through io_uring. A direct read
// waits for the device each time, and the kernel's read-ahead does not help it: read one after
// another, 64 KiB reads went 25 times and 1 MiB reads 3 times slower than a cold cached read
// (ext4 on a loop device over a virtio disk). With reads in flight while the last block is
// digested, the device stays busy. One per thread, made once: its ring and buffers serve every
// file (nothing grows per file).
class DirectReadAhead
{
public:
    // Null when io_uring is not available (an old kernel, a sandbox, no memory for the ring).
    static std::unique_ptr<DirectReadAhead> create(unsigned depth = 4, std::size_t blockBytes = 2u << 20);
    // This thread's, made at its first call; null where io_uring is missing.
    static DirectReadAhead* forThisThread();
    ~DirectReadAhead(); // waits for the reads in flight
    DirectReadAhead(const DirectReadAhead&) = delete;
    DirectReadAhead& operator=(const DirectReadAhead&) = delete;

    std::size_t blockBytes() const;

    // Starts reading `fd` (O_DIRECT set) from offset 0 up to `size`, the size it claimed.
    void start(int fd, std::uint64_t size);

    struct Block
    {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        std::uint64_t offset = 0;
    };
    enum class Next {
        Given,   // `block` is the next one in file order; valid until the next call
        End,     // every block up to the size claimed was given
        Stopped, // `error`: the read of the next block failed (EINVAL: direct I/O refused), or a
                 // short read ended a block before the size claimed, or the ring failed (error
                 // 0). The reads in flight are drained; the caller goes on another way from the
                 // end of the last block given.
    };
    Next next(Block& block, int& error);

    // Drains the reads in flight: before the descriptor closes, or the reader gives up.
    void finish();
    // The ring failed once (a submission or a wait the kernel refused): make another.
    bool broken() const;

private:
    struct Impl;
    explicit DirectReadAhead(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

// How the files of a run's copy were read, counted by how, why and file system. Each thread may
// keep its own and merge them; the groups are few (kinds x file systems), whatever the files.
class ReadSummary
{
public:
    struct Group
    {
        HowRead how = HowRead::Device;
        CacheReason why = CacheReason::None;
        std::uint32_t fileSystem = 0;
        bool refused = false; // direct I/O was refused (CopyRead::directError)
        qint64 files = 0;
    };

    // A file of the copy, read as `read` said, and `path` as the run shows it.
    struct NotFromDevice
    {
        QString path;
        CopyRead read;
    };

    // Never throws (a digest thread counts under its lock): a file whose new group finds no
    // memory is counted as not recorded. A file that was not read from the device, prepared for
    // ReadMode::RequireDevice, is kept by `path` too; one whose path finds no memory (or has
    // none) is counted in unnamed().
    void add(const CopyRead& read, const QString& path = QString()) noexcept;
    void merge(const ReadSummary& other);

    // The files named as not read from the device, in the order added (merged: in the order of
    // the merges). Only ReadMode::RequireDevice names them.
    const std::vector<NotFromDevice>& notFromDevice() const { return m_notFromDevice; }
    // Files prepared for ReadMode::RequireDevice and not read from the device whose path could
    // not be kept, and files whose way of reading was not recorded at all: which files they are
    // is not known.
    qint64 unnamed() const { return m_unnamed + m_unrecorded; }

    qint64 files() const;
    qint64 files(HowRead how) const;
    // Every file counted was read from the device, directly or once its pages were dropped (and
    // at least one was).
    bool allFromDevice() const;
    bool isEmpty() const { return m_groups.empty() && m_unrecorded == 0; }
    const std::vector<Group>& groups() const { return m_groups; }

    // The lines a report prints (English, no full stop: the command line's standard error, after
    // its prefix): one short line when every file came from the device, followed by the file
    // systems that refused direct reads; else one line per way of reading, by file system.
    QStringList lines() const;

private:
    std::vector<Group> m_groups;
    std::vector<NotFromDevice> m_notFromDevice;
    qint64 m_unrecorded = 0;
    qint64 m_unnamed = 0;
};

} // namespace concordix
