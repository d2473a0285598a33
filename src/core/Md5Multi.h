#pragma once
// Digests many files at once: each thread keeps up to 32 files in flight (AVX-512; 24 with
// AVX2), one per SIMD lane of a multi-buffer MD5 kernel (Md5MultiKernel.h), and hands a lane to
// the next file as soon as the one in it ends. A single MD5 stream is one long dependency chain;
// many independent streams side by side fill the vector units, which is where a folder of many
// files gains. Small files are opened and read in batches through io_uring (Md5MultiRing.h).
//
// Every digest is the one digestFile() (Digest.h) gives for the same file, failures included:
// - the file is opened the same way (openRegularFile: looked at first and never opened unless
//   regular, the same file after opening, shared flock that fails on an exclusive holder, paths
//   of any length), and its content is read to its end whatever size it claims (/proc, /sys);
// - a file that changes while it is read fails (Failure::Kind::Invalid, fileChangedReason()),
//   never a digest of a part, of a mix, nor of stale bytes;
// - errors carry the path and the system's reason, with the same kinds.
//
// A limit of the machine is never reported as a file's failure: threads the system will not
// make leave fewer threads (down to the calling one), io_uring that cannot be set up or fails
// leaves plain calls, and a file that cannot be opened for want of descriptors or memory waits
// until files in flight end and free theirs. Only when a thread holding nothing has waited
// several seconds is such a file reported, with the errno for which isMachineLimit() (FileSystem.h)
// is true: the caller should then treat the run as unable to go on, not the file as unreadable.
//
// When fewer files are in flight on a thread than make lanes pay (see minLanes) and no file is
// ready to start, the remaining files go on one at a time through OpenSSL's block function,
// carrying over the chaining value, so the tail of a run and a lone large file never go slower
// than digestFile. Streams move between threads when one runs out of work.

#include "Digest.h"
#include "Expected.h"
#include "FileSystem.h"
#include "Md5MultiKernel.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace concordix {

struct MultiDigestOptions
{
    // Kernel family; Auto is selectedMd5Kernel(). OpenSsl digests one file at a time per thread.
    Md5Kernel kernel = Md5Kernel::Auto;
    // Digest threads, the calling thread being one of them; 0 or less: one per core.
    int threads = 0;
    // Bytes read per system call and per lane, rounded to a multiple of 64 (4 KiB .. 16 MiB).
    // Lanes x chunk is the data in flight per thread; it should stay near the second-level cache,
    // or the kernel waits for data that read() wrote moments before (bench/md5multi.sh matrix).
    std::size_t chunkBytes = 64 * 1024;
    // Lanes per thread at most; 0 or less: defaultMaxLanes() of the family.
    int maxLanes = 0;
    // Once no file is left to start, a thread with fewer streams than this continues them one at a
    // time through OpenSSL (faster there). -1: the measured default; 0: lanes to the end.
    int minLanes = -1;
    // Open small files in batches through io_uring when the system offers it (Md5MultiRing.h);
    // false: one system call after another, as digestFile does.
    bool batchOpen = true;
    // When set, each read adds the bytes it gave here (relaxed), for a progress display. A file
    // read again (a batch the ring could not finish) counts again; the digests never depend on it.
    std::atomic<std::uint64_t>* bytesRead = nullptr;
    // Where the file handed out with `id` and `path` is opened from: beneath a root's descriptor
    // (a run's folders, opened once), never the path's text again. Called on the digest threads,
    // possibly several at once. Empty: each path is opened as named, links followed.
    std::function<FileBeneath(std::size_t id, const QString& path)> locate;
    // When set, given each file digested whole, as its descriptor showed it (device and inode:
    // which file was read), on the reporting thread just before its result and under the same
    // lock. A cheap way to see two paths that are one file, without a stat of its own.
    std::function<void(std::size_t id, const struct stat& opened)> opened;
    // Which files are of the copy (the destination side of a comparison, the files `check`
    // checks): those are read as `copyRead` says (DeviceRead.h), from the device unless it is
    // Cached. Called on the digest threads, possibly several at once. Empty: no file is.
    std::function<bool(std::size_t id)> isCopy;
    ReadMode copyRead = ReadMode::FromDevice;
    // When set, how each file of the copy digested whole was read is counted here, under the
    // lock that reports results.
    ReadSummary* copySummary = nullptr;
    // When set, the size a file of the copy must claim once opened (nullopt: any). One that claims
    // another is not read: it is reported at once with sizeDiffers(). Called on the digest threads,
    // possibly several at once.
    std::function<std::optional<std::uint64_t>(std::size_t id)> copySize;
};

// The failure of a file of the copy whose size is not the one MultiDigestOptions::copySize asked
// for: not a fault of the file, a verdict on it.
Failure sizeDiffers(const QString& path);
bool isSizeDiffers(const Failure& failure);

class MultiDigester
{
public:
    // Receives the result of the file with identifier `id`. Called from the digest threads (the
    // calling thread among them), never two calls at once, in the order files end. It must not
    // throw; it should return quickly, as a digest thread waits for it.
    using ResultFn = std::function<void(std::size_t id, Expected<Md5Bytes> digest)>;

    enum class Pull {
        Given, // `id` and `path` are set: digest that file
        Later, // nothing ready yet: ask again later
        End,   // nothing left, ever
    };
    // Hands out the next file to digest, with an identifier of the caller's choice that comes
    // back with its result. Called from the digest threads, possibly from several at once, so it
    // must be thread-safe. When `mayWait` is false the thread still holds files in flight and the
    // call must not block: return Later if no file is ready. When `mayWait` is true the thread
    // holds nothing and the call may block until a file is ready or there are none left; it must
    // then also return once the interrupt would stop the run. (Blocking while holding files
    // could wait for one of them: a deadlock.)
    using PullFn = std::function<Pull(std::size_t& id, QString& path, bool mayWait)>;

    explicit MultiDigester(MultiDigestOptions options = {});

    // Digests every path; the id of paths[i] is i. Returns once each has been reported exactly
    // once. The interrupt is called from the digest threads, possibly from several at once:
    // before each file (or batch of files) is opened and at least once per MiB a thread digests,
    // never after that thread's last result. It may block (a pause). Once it returns true, no file is started or
    // continued and every file not yet reported is reported as Failure::Kind::Cancelled.
    void digestAll(const std::vector<QString>& paths, const ResultFn& result,
                   const Interrupt& interrupt = {}) const;

    // The same for files handed out by `pull`, until it returns End. After a cancel `pull` is
    // not called again; files it gave that were not complete are reported as cancelled.
    // Should `pull` or the interrupt throw (of either form), the run stops as cancelled and the
    // exception is thrown again from here, on the calling thread, once every file is reported.
    void digestPulled(const PullFn& pull, const ResultFn& result,
                      const Interrupt& interrupt = {}) const;

    // The family in use (Auto resolved; a family this CPU cannot run falls back to Portable).
    Md5Kernel kernel() const { return m_kernel; }
    int threads() const { return m_threads; }
    int minLanes() const { return m_minLanes; }

    // Below this many streams per thread, OpenSSL one stream at a time digests faster than a lane
    // kernel of the family. Measured with bench/md5multi.sh (scaling).
    static int defaultMinLanes(Md5Kernel family);
    // The lanes per thread that digested files fastest (wider kernels exist, for tests and
    // benchmarks: they win on streams held in cache, lose on data freshly read).
    static int defaultMaxLanes(Md5Kernel family);

private:
    void run(const PullFn& pull, std::size_t knownCount, const ResultFn& result,
             const Interrupt& interrupt) const;

    MultiDigestOptions m_options;
    Md5Kernel m_kernel;
    int m_threads;
    int m_minLanes;
};

} // namespace concordix
