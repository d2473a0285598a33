#include "PairCompare.h"

#include "FileSystem.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace concordix {

namespace {

constexpr std::size_t kAlign = 4096;
// Each thread takes this many chunks at a time, so the reads of one file stay sequential over
// long stretches (the kernel's read-ahead follows them) while the threads share the work evenly.
constexpr std::uint64_t kChunksPerGrab = 4;
// A side read through the cache is read in pieces of kPairCachedPieceBytes, each compared at
// once: the copy out of the page cache and the comparison then stay within the processor's own
// cache rather than going out to memory and back (warm, a quarter less time than whole chunks,
// and as fast as two `cat`s of the pair). A side read with direct I/O is read a chunk at a time:
// the device does best with few large requests, and its data comes from memory either way.
// Compared first, by the calling thread alone, before any other thread reads further on: a copy
// that differs at its start (another file, a rewritten header) is told after one small read.
constexpr std::uint64_t kHeadBytes = std::uint64_t(1) << 20;

using Buffer = PairBuffers::Buffer;
// Buffers kept by a PairBuffers: one pair per comparing thread and the tail's, with room to spare.
constexpr std::size_t kKeptBuffers = 24;

// Reads up to `size` bytes at `offset`, fewer only at the end of the file. -1: errno says why.
// `direct`: the descriptor reads with direct I/O (`offset` and `size` aligned to kAlign); a read
// that stops short of an aligned end before `claimed`, the size the file claimed, cannot go on
// directly: -1 with EINVAL, so that the caller falls back and reads the stretch again.
ssize_t readFull(int fd, char* buffer, std::size_t size, std::uint64_t offset, bool direct = false,
                 std::uint64_t claimed = 0)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
        if (direct && (offset + done) % kAlign != 0) {
            if (offset + done >= claimed)
                break;
            errno = EINVAL;
            return -1;
        }
    }
    return ssize_t(done);
}

class Comparison
{
public:
    Comparison(const PairSide& source, const PairSide& destination, const PairCompareOptions& options,
               const Interrupt& interrupt)
        : m_source(source),
          m_destination(destination),
          m_options(options),
          m_interrupt(interrupt),
          m_chunk(std::max<std::size_t>(kAlign, options.chunkBytes / kAlign * kAlign)),
          m_size(std::uint64_t(std::max<off_t>(0, source.st.st_size))),
          // A pair smaller than a chunk needs no more than its size: less memory to fault in.
          m_bufferChunk(std::size_t(std::clamp<std::uint64_t>((m_size + kAlign - 1) / kAlign * kAlign,
                                                              kAlign, m_chunk))),
          m_start(std::min({m_size, kHeadBytes, std::uint64_t(m_bufferChunk)}))
    {
        for (const PairSide* side : {&m_source, &m_destination}) {
            if (side->copy && side->copy->how == HowRead::Device) {
                if (side->copy->align.memory <= kAlign && side->copy->align.offset <= kAlign)
                    direct(*side).store(true);
                else
                    fallBackFromDirect(side->fd, *side->copy, 0); // our buffers cannot suit it
            }
        }
    }

    PairOutcome run()
    {
        if (!compareHead())
            return conclude();
        const std::uint64_t chunks = (m_size - m_start + m_chunk - 1) / m_chunk;
        const std::uint64_t grabs = (chunks + kChunksPerGrab - 1) / kChunksPerGrab;
        int threads = m_options.threads > 0 ? m_options.threads
                                            : int(std::max(1u, std::thread::hardware_concurrency()));
        threads = int(std::clamp<std::uint64_t>(std::uint64_t(threads), 1, std::max<std::uint64_t>(1, grabs)));

        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // the machine gives no more threads: fewer do the work
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        work();
        for (std::thread& t : helpers)
            t.join();

        if (m_outcome == Outcome::Open)
            readTail();
        return conclude();
    }

private:
    enum class Outcome { Open, Differ, Failed, Cancelled };

    // Sets the first outcome that ends the comparison; later ones are dropped.
    void end(Outcome outcome, FileSide side = FileSide::Source, std::optional<Failure> failure = {},
             std::uint64_t offset = 0)
    {
        std::lock_guard lock(m_mutex);
        if (m_outcome != Outcome::Open) {
            if (outcome == Outcome::Differ && m_outcome == Outcome::Differ)
                m_firstDifference = std::min(m_firstDifference, offset);
            return;
        }
        m_outcome = outcome;
        m_failedSide = side;
        m_failure = std::move(failure);
        m_firstDifference = offset;
        m_ended.store(true);
    }

    bool interrupted()
    {
        if (m_ended.load())
            return true;
        if (m_interrupt && m_interrupt()) {
            end(Outcome::Cancelled);
            return true;
        }
        return m_ended.load();
    }

    void counted(ssize_t bytes)
    {
        if (bytes <= 0)
            return;
        m_counted.fetch_add(std::uint64_t(bytes), std::memory_order_relaxed);
        if (m_options.bytesRead)
            m_options.bytesRead->fetch_add(std::uint64_t(bytes), std::memory_order_relaxed);
    }

    std::atomic<bool>& direct(const PairSide& side)
    {
        return &side == &m_source ? m_sourceDirect : m_destinationDirect;
    }

    // Reads up to `length` bytes of `side` at `offset` into `buffer` (m_chunk + kAlign bytes),
    // fewer only at the end of the file; `data` is where they begin. -1: errno says why.
    ssize_t readSide(const PairSide& side, char* buffer, std::size_t length, std::uint64_t offset,
                     const char*& data)
    {
        if (direct(side).load()) {
            const std::uint64_t start = offset / kAlign * kAlign;
            const std::size_t skip = std::size_t(offset - start);
            const std::size_t asked = (skip + length + kAlign - 1) / kAlign * kAlign;
            const ssize_t n = readFull(side.fd, buffer, asked, start, true, std::uint64_t(side.st.st_size));
            if (n >= 0) {
                data = buffer + skip;
                return std::min<ssize_t>(std::max<ssize_t>(0, n - ssize_t(skip)), ssize_t(length));
            }
            if (errno != EINVAL)
                return -1;
            std::lock_guard lock(m_mutex);
            if (direct(side).exchange(false))
                fallBackFromDirect(side.fd, *side.copy, EINVAL);
        }
        data = buffer;
        return readFull(side.fd, buffer, length, offset);
    }

    // The bytes of one side for a piece of a stretch: a side read whole (`whole`, `wholeRead`
    // bytes at `wholeData`) gives its part of what it read; any other side reads the piece now.
    struct SideRead
    {
        const PairSide& side;
        char* buffer;
        bool whole = false;
        const char* wholeData = nullptr;
        ssize_t wholeRead = 0;
    };

    // Reads `side` for the piece of `length` bytes at `offset`, `done` bytes into the stretch.
    // -1: the side failed, and the comparison is over.
    ssize_t piece(SideRead& read, std::uint64_t offset, std::size_t done, std::size_t length, const char*& data)
    {
        if (read.whole) {
            data = read.wholeData + done;
            return std::clamp<ssize_t>(read.wholeRead - ssize_t(done), 0, ssize_t(length));
        }
        const ssize_t n = readSide(read.side, read.buffer, length, offset + done, data);
        if (n < 0) {
            failSide(read.side);
            return -1;
        }
        counted(n);
        return n;
    }

    void failSide(const PairSide& side)
    {
        const bool source = &side == &m_source;
        end(Outcome::Failed, source ? FileSide::Source : FileSide::Destination, Failure::fromErrno(side.path));
    }

    // Compares one stretch; false once the comparison is over (for any reason).
    bool compareAt(char* a, char* b, std::uint64_t offset, std::size_t length)
    {
        SideRead reads[2] = {{m_source, a}, {m_destination, b}};
        for (SideRead& read : reads) {
            if (!direct(read.side).load())
                continue;
            read.whole = true;
            read.wholeRead = readSide(read.side, read.buffer, length, offset, read.wholeData);
            if (read.wholeRead < 0) {
                failSide(read.side);
                return false;
            }
            counted(read.wholeRead);
        }
        const std::size_t step = std::min(length, std::min(m_chunk, kPairCachedPieceBytes));
        for (std::size_t done = 0; done < length; done += step) {
            const std::size_t want = std::min(step, length - done);
            const char* da = nullptr;
            const char* db = nullptr;
            const ssize_t ra = piece(reads[0], offset, done, want, da);
            if (ra < 0)
                return false;
            const ssize_t rb = piece(reads[1], offset, done, want, db);
            if (rb < 0)
                return false;
            if (ra != rb || std::memcmp(da, db, std::size_t(ra)) != 0) {
                end(Outcome::Differ, FileSide::Source, std::nullopt, offset + done);
                return false;
            }
            if (std::size_t(ra) < want) {
                // Both ended early: the files shrank while they were read, which the check after
                // the reads names; until then nothing more is there to compare.
                m_shortRead.store(true);
                return false;
            }
        }
        return true;
    }

    Buffer takeBuffer()
    {
        const std::size_t bytes = m_bufferChunk + kAlign;
        if (m_options.buffers)
            return m_options.buffers->take(bytes);
        return Buffer(static_cast<char*>(std::aligned_alloc(kAlign, bytes)));
    }

    void giveBack(Buffer& buffer)
    {
        if (m_options.buffers && buffer)
            m_options.buffers->give(std::move(buffer), m_bufferChunk + kAlign);
    }

    // One buffer per side for the reads of a thread, given back to the pool when it is done
    // with them. Either may be null (no memory): the caller says so.
    struct BufferPair
    {
        explicit BufferPair(Comparison& c) : owner(c), a(c.takeBuffer()), b(c.takeBuffer()) {}
        ~BufferPair()
        {
            owner.giveBack(a);
            owner.giveBack(b);
        }
        BufferPair(const BufferPair&) = delete;
        BufferPair& operator=(const BufferPair&) = delete;
        Comparison& owner;
        Buffer a;
        Buffer b;
    };

    void work()
    {
        BufferPair pair(*this);
        char* const a = pair.a.get();
        char* const b = pair.b.get();
        if (!a || !b) {
            // A thread without buffers leaves the work to the others; the last one reports it.
            if (m_working.load() == 0 && m_start + m_nextGrab.load() * kChunksPerGrab * m_chunk < m_size)
                end(Outcome::Failed, FileSide::Source, Failure::fromErrno(m_source.path, ENOMEM));
            return;
        }
        m_working.fetch_add(1);
        while (compareGrab(a, b)) {
        }
        m_working.fetch_sub(1);
    }

    // The first stretch (m_start bytes); false once the comparison is over.
    bool compareHead()
    {
        if (m_start == 0)
            return true;
        BufferPair pair(*this);
        char* const a = pair.a.get();
        char* const b = pair.b.get();
        if (!a || !b) {
            end(Outcome::Failed, FileSide::Source, Failure::fromErrno(m_source.path, ENOMEM));
            return false;
        }
        if (interrupted() || !compareAt(a, b, 0, std::size_t(m_start)))
            return false;
        return true;
    }

    // Takes the next stretch of chunks and compares it; false once nothing is left or the
    // comparison is over.
    bool compareGrab(char* a, char* b)
    {
        const std::uint64_t grab = m_nextGrab.fetch_add(1);
        const std::uint64_t begin = m_start + grab * kChunksPerGrab * m_chunk;
        if (begin >= m_size || m_shortRead.load())
            return false;
        const std::uint64_t stop = std::min(m_size, begin + kChunksPerGrab * m_chunk);
        announce(begin, stop);
        for (std::uint64_t at = begin; at < stop;) {
            if (interrupted())
                return false;
            const std::uint64_t hole = std::min(commonHoleEnd(at), stop);
            if (hole > at) {
                counted(ssize_t(2 * (hole - at)));
                at = hole;
                continue;
            }
            const std::size_t length = std::size_t(std::min<std::uint64_t>(m_chunk, stop - at));
            if (!compareAt(a, b, at, length))
                return false;
            at += length;
        }
        return true;
    }

    // The threads read one file at several places at once, which the kernel's read-ahead, made
    // for one reader going forward, follows poorly. Each side read through the cache is told the
    // stretch a thread is about to read, so that a file not yet in memory is asked of the device
    // in large requests, all of the stretch at once (a 4 GiB pair not in memory: about a fifth
    // less time; in memory, a few per cent more).
    void announce(std::uint64_t begin, std::uint64_t stop)
    {
        for (const PairSide* side : {&m_source, &m_destination})
            if (!direct(*side).load())
                ::posix_fadvise(side->fd, off_t(begin), off_t(stop - begin), POSIX_FADV_WILLNEED);
    }

    // Where the next data of `fd` begins at or after `offset` (the file's size when only a hole
    // follows). A file system that keeps no holes says `offset`.
    std::uint64_t nextData(int fd, std::uint64_t offset) const
    {
        const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
        if (data >= 0)
            return std::uint64_t(data);
        return errno == ENXIO ? m_size : offset;
    }

    // A hole in both files reads as zeros in both: equal without a byte read. The end of the
    // stretch from `offset` that is a hole in both, or `offset` when either holds data there.
    std::uint64_t commonHoleEnd(std::uint64_t offset) const
    {
        const std::uint64_t source = nextData(m_source.fd, offset);
        if (source <= offset)
            return offset;
        return std::min(source, nextData(m_destination.fd, offset));
    }

    // Past the size both claimed: a regular file holds nothing more, unless it grew while it was
    // read (which the check after the reads names). Read on until both end.
    void readTail()
    {
        BufferPair pair(*this);
        char* const a = pair.a.get();
        char* const b = pair.b.get();
        if (!a || !b) {
            end(Outcome::Failed, FileSide::Source, Failure::fromErrno(m_source.path, ENOMEM));
            return;
        }
        std::uint64_t at = m_size;
        if (m_shortRead.load())
            return;
        for (;;) {
            if (interrupted())
                return;
            const char* da = nullptr;
            const char* db = nullptr;
            const ssize_t ra = readSide(m_source, a, m_bufferChunk, at, da);
            if (ra < 0)
                return failSide(m_source);
            const ssize_t rb = readSide(m_destination, b, m_bufferChunk, at, db);
            if (rb < 0)
                return failSide(m_destination);
            counted(ra);
            counted(rb);
            if (ra != rb || std::memcmp(da, db, std::size_t(ra)) != 0)
                return end(Outcome::Differ, FileSide::Source, std::nullopt, at);
            if (ra == 0)
                return;
            at += std::uint64_t(ra);
        }
    }

    PairOutcome conclude()
    {
        PairOutcome out;
        out.bytesCounted = m_counted.load();
        if (m_outcome == Outcome::Cancelled) {
            out.kind = PairOutcome::Kind::Cancelled;
            out.failure = Failure::cancelled(m_source.path);
            return out;
        }
        if (m_outcome == Outcome::Failed) {
            out.kind = PairOutcome::Kind::Failed;
            out.failedSide = m_failedSide;
            out.failure = m_failure;
            return out;
        }
        // What was read is the content of each file only if neither changed meanwhile: a
        // difference (or an equality) seen in a file being rewritten proves nothing.
        for (const PairSide* side : {&m_source, &m_destination}) {
            if (auto same = confirmUnchanged(side->fd, side->st, side->path); !same) {
                out.kind = PairOutcome::Kind::Failed;
                out.failedSide = side == &m_source ? FileSide::Source : FileSide::Destination;
                out.failure = same.failure();
                return out;
            }
        }
        if (m_outcome == Outcome::Differ) {
            out.kind = PairOutcome::Kind::Differ;
            out.firstDifference = m_firstDifference;
            return out;
        }
        out.kind = PairOutcome::Kind::Same;
        return out;
    }

    const PairSide& m_source;
    const PairSide& m_destination;
    const PairCompareOptions& m_options;
    const Interrupt& m_interrupt;
    const std::size_t m_chunk;
    const std::uint64_t m_size;
    const std::size_t m_bufferChunk; // bytes per read that the buffers hold
    const std::uint64_t m_start;     // the head's length: the chunks begin there

    std::atomic<std::uint64_t> m_nextGrab{0};
    std::atomic<int> m_working{0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_shortRead{false};
    std::atomic<bool> m_sourceDirect{false};
    std::atomic<bool> m_destinationDirect{false};
    std::atomic<std::uint64_t> m_counted{0};
    std::mutex m_mutex;
    Outcome m_outcome = Outcome::Open;
    FileSide m_failedSide = FileSide::Source;
    std::optional<Failure> m_failure;
    std::uint64_t m_firstDifference = 0;
};

} // namespace

void PairBuffers::Free::operator()(char* p) const
{
    std::free(p);
}

PairBuffers::Buffer PairBuffers::take(std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->first == bytes) {
                Buffer found = std::move(it->second);
                m_kept.erase(it);
                return found;
            }
        }
    }
    return Buffer(static_cast<char*>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign)));
}

void PairBuffers::give(Buffer buffer, std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_kept.size() >= kKeptBuffers) {
        // Of another size most likely: the oldest goes.
        m_kept.erase(m_kept.begin());
    }
    try {
        m_kept.emplace_back(bytes, std::move(buffer));
    } catch (const std::bad_alloc&) {
        // Freed with `buffer`.
    }
}

PairOutcome compareOpenedPair(const PairSide& source, const PairSide& destination,
                              const PairCompareOptions& options, const Interrupt& interrupt)
{
    if (source.st.st_size != destination.st.st_size) {
        PairOutcome out;
        out.kind = PairOutcome::Kind::Differ;
        out.firstDifference = std::uint64_t(std::min(source.st.st_size, destination.st.st_size));
        return out;
    }
    Comparison comparison(source, destination, options, interrupt);
    return comparison.run();
}

} // namespace concordix
