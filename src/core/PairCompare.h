#pragma once
// Compares the content of two opened files by their bytes: the source of a folder verification and
// its copy, when the pair is large. One MD5 chain digests a few hundred MB a second and cannot be
// split, so a large pair compared by digests is held to two chains; comparing the bytes
// themselves spreads over every core and runs at the speed of the reads. The verdict is exactly
// "the same bytes", which equal digests only imply.
//
// Both files are read to their end, whatever size they claim, and both must still be the files
// they were when opened (confirmUnchanged) once read: a file that changed while it was read is a
// failure of its side, never a verdict. The comparison stops at the first difference.

#include "DeviceRead.h"
#include "Digest.h"
#include "Expected.h"
#include "FolderVerifier.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace concordix {

// One side of a pair: a regular file opened for reading (its position is not used), the fstat
// taken when it was opened, and the path that failures name.
struct PairSide
{
    int fd = -1;
    struct stat st {};
    QString path;
    // The copy's side, read as prepareCopyRead (DeviceRead.h) set its descriptor up: with direct
    // I/O when `how` says Device, in reads aligned to 4096 bytes. A direct read the file system
    // refuses falls back (fallBackFromDirect, which updates this) and is made again through the
    // cache: never the file's failure. Null: read through the cache.
    CopyRead* copy = nullptr;
};

// Aligned buffers kept from one comparison to the next, for a caller that compares many pairs:
// nothing is allocated, nor are its pages faulted in, again for each pair. Thread-safe.
class PairBuffers
{
public:
    struct Free
    {
        void operator()(char* p) const;
    };
    using Buffer = std::unique_ptr<char, Free>;

    // A buffer of at least `bytes`, aligned to 4096; null when there is no memory for it.
    Buffer take(std::size_t bytes);
    // Kept for a later take (a few at most; the others are freed).
    void give(Buffer buffer, std::size_t bytes);

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::size_t, Buffer>> m_kept;
};

struct PairCompareOptions
{
    // Bytes per read and per side, rounded to a multiple of 4096. Large reads keep the
    // system-call count low; one buffer per side and thread is in use at a time.
    std::size_t chunkBytes = std::size_t(4) << 20;
    // Threads that compare parts of the pair at once, the calling thread being one of them;
    // 0 or less: one per core. A thread the system will not make leaves fewer (down to one).
    int threads = 0;
    // When set, each read adds the bytes it gave here (relaxed), for a progress display.
    std::atomic<std::uint64_t>* bytesRead = nullptr;
    // Where the buffers come from and go back to; null: made for this comparison alone.
    PairBuffers* buffers = nullptr;
};

struct PairOutcome
{
    enum class Kind {
        Same,      // both read to their end, every byte equal
        Differ,    // a byte, or the length, differs (at `firstDifference` or before it)
        Failed,    // `failedSide` could not be read to its end, or changed while it was read
        Cancelled, // the interrupt said stop
    };
    Kind kind = Kind::Failed;
    FileSide failedSide = FileSide::Source;
    std::optional<Failure> failure;
    // Differ: an offset at or after which the pair differs, for a caller that wants to say where.
    std::uint64_t firstDifference = 0;
    // What the comparison added to PairCompareOptions::bytesRead (holes skipped included).
    std::uint64_t bytesCounted = 0;
};

// Files whose sizes differ are different without a byte read (regular files give their true size;
// callers that handle pseudo-files, whose claimed size means nothing, should not ask here).
// The interrupt is called between reads from every thread; it may block (a pause).
PairOutcome compareOpenedPair(const PairSide& source, const PairSide& destination,
                              const PairCompareOptions& options = {},
                              const Interrupt& interrupt = {});

} // namespace concordix
