#include "Md5Multi.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace concordix {

namespace {

// A thread asks the interrupt at least once per this much digested content.
constexpr std::size_t kInterruptBytes = std::size_t(1) << 20;

QString shorterReason()
{
    // The same words as digestFile, so either digester reports a shrinking file alike.
    return QStringLiteral("the file became shorter while it was read");
}

struct FreeBytes
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// One file in flight: its descriptor while content is left to read, and the part of its content
// read but not yet compressed (`blocks` whole blocks from `cur`). The segment that reaches the
// end of the file carries the padding and the length, so it is compressed like any other.
struct Stream
{
    // `stagger` moves the buffer's start by that many cache lines: buffers of equal size would
    // otherwise all begin at one offset within a page, and the lanes, reading side by side, would
    // compete for the same few sets of the first-level cache.
    Stream(std::size_t chunkBytes, int stagger)
        : chunk(chunkBytes),
          raw(static_cast<std::uint8_t*>(std::aligned_alloc(4096, roundUp(chunkBytes + 128 + 4096))))
    {
        if (!raw)
            throw std::bad_alloc();
        buffer = raw.get() + 64 * (stagger % 64);
    }

    static std::size_t roundUp(std::size_t n) { return (n + 4095) & ~std::size_t(4095); }

    const std::size_t chunk;                       // a multiple of 64
    std::unique_ptr<std::uint8_t, FreeBytes> raw;
    std::uint8_t* buffer = nullptr;                // chunk + room for the padding
    std::size_t index = 0;
    QString path;
    UniqueFd fd;
    std::uint64_t size = 0;   // from fstat at opening: the content digested
    std::uint64_t offset = 0; // bytes read so far
    const std::uint8_t* cur = nullptr;
    std::size_t blocks = 0;
    bool last = false;               // the current segment ends the message
    std::uint32_t state[4] = {};     // the chaining value while the stream is in no lane
};
using StreamPtr = std::unique_ptr<Stream>;

// As digestFile opens: non-blocking (a FIFO would otherwise hang here; it is refused after
// fstat), regular files only, a shared advisory lock that fails on an exclusive holder.
Expected<void> openStream(Stream& s)
{
    s.fd = openLong(pathToNative(s.path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!s.fd)
        return Failure::fromErrno(s.path);
    struct stat st {};
    if (::fstat(s.fd.get(), &st) != 0)
        return Failure::fromErrno(s.path);
    if (!S_ISREG(st.st_mode))
        return Failure::notRegular(s.path);
    if (::flock(s.fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Failure::locked(s.path);
        return Failure::fromErrno(s.path);
    }
    s.size = std::uint64_t(st.st_size);
    s.offset = 0;
    // A file read in one call gains nothing from read-ahead advice; spare the system call.
    if (s.size > s.chunk)
        ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {};
}

// Reads the next segment: a whole chunk, or what is left up to the size seen at opening, in
// which case the padding follows it and the descriptor is closed at once.
Expected<void> loadSegment(Stream& s)
{
    const std::uint64_t left = s.size - s.offset;
    const std::size_t want = left < s.chunk ? std::size_t(left) : s.chunk;
    std::uint8_t* const buf = s.buffer;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(s.fd.get(), buf + got, want - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failure::fromErrno(s.path);
        }
        if (n == 0)
            return Failure::invalid(s.path, shorterReason());
        got += std::size_t(n);
    }
    s.offset += got;
    s.cur = buf;
    if (s.offset == s.size) {
        s.fd.reset();
        s.blocks = got / 64 + std::size_t(md5PadFinal(buf + (got & ~std::size_t(63)), got % 64, s.size));
        s.last = true;
    } else {
        s.blocks = got / 64;
        s.last = false;
    }
    return {};
}

Md5Bytes digestOf(const std::uint32_t state[4])
{
    Md5Bytes out{};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[std::size_t(4 * w + i)] = std::uint8_t(state[w] >> (8 * i));
    return out;
}

// What the digest threads of one run share.
struct Shared
{
    Shared(const MultiDigester::PullFn& p, const MultiDigester::ResultFn& r, const Interrupt& i,
           int threadCount)
        : pull(p), result(r), interrupt(i), threads(threadCount)
    {
    }

    const MultiDigester::PullFn& pull;
    const MultiDigester::ResultFn& result;
    const Interrupt& interrupt;

    std::atomic<bool> exhausted{false};    // `pull` said End

    std::mutex resultMutex;
    std::atomic<bool> cancelled{false};

    // Streams a thread gave away for another to continue (only once nothing is left to start).
    std::mutex poolMutex;
    std::condition_variable poolChanged;
    std::deque<StreamPtr> pool;
    int threads;      // under poolMutex
    int waiting = 0;  // threads with no stream, waiting for the pool; under poolMutex
    int exited = 0;   // under poolMutex
    std::atomic<int> waitingHint{0};

    MultiDigester::Pull take(std::size_t& id, QString& path, bool mayWait)
    {
        if (exhausted.load() || cancelled.load())
            return MultiDigester::Pull::End;
        const MultiDigester::Pull got = pull(id, path, mayWait);
        if (got == MultiDigester::Pull::End)
            exhausted.store(true);
        return got;
    }

    void report(std::size_t index, Expected<Md5Bytes> digest)
    {
        std::lock_guard lock(resultMutex);
        result(index, std::move(digest));
    }

    void cancel()
    {
        cancelled.store(true);
        std::lock_guard lock(poolMutex);
        poolChanged.notify_all();
    }

    bool poll()
    {
        if (cancelled.load())
            return true;
        if (interrupt && interrupt()) {
            cancel();
            return true;
        }
        return false;
    }
};

class Worker
{
public:
    Worker(Shared& shared, std::span<const Md5LaneKernel> kernels, int maxLanes, int minLanes,
           std::size_t chunk)
        : m_sh(shared), m_kernels(kernels), m_alone(kernels.empty() || minLanes > maxLanes),
          m_cap(m_alone ? 1 : maxLanes), m_minLanes(minLanes), m_chunk(chunk)
    {
    }

    void run()
    {
        while (!m_sh.cancelled.load()) {
            fill();
            if (m_sh.cancelled.load())
                break;
            if (m_active == 0) {
                if (!m_sh.exhausted.load()) {
                    // Later although this thread may wait: ask again, politely.
                    if (m_later)
                        std::this_thread::yield();
                    continue;
                }
                if (!waitForStreams())
                    break;
                continue;
            }
            const bool nothingNew = m_sh.exhausted.load() || m_later;
            if (m_alone || (nothingNew && m_active < m_minLanes)) {
                // Few streams: lanes would idle. Keep one, leave the rest to whichever thread
                // is free first, and go on through OpenSSL.
                giveAway(m_active - 1);
                runAlone(detach(0));
                continue;
            }
            // A thread ran out of work while this one holds several streams: share them.
            if (m_sh.exhausted.load() && m_active >= 2
                && m_sh.waitingHint.load(std::memory_order_relaxed) > 0)
                giveAway(m_active / 2);
            runLanes();
        }
        while (m_active > 0) {
            StreamPtr s = detach(m_active - 1);
            m_sh.report(s->index, Failure::cancelled(s->path));
        }
        std::lock_guard lock(m_sh.poolMutex);
        ++m_sh.exited;
        m_sh.poolChanged.notify_all();
    }

private:
    // Counts the work about to be done and asks the interrupt once the budget is spent. Asked
    // before work, never after it, so no thread asks again once its last result is out.
    bool interrupted(std::size_t work)
    {
        m_budget += work;
        if (m_sh.cancelled.load(std::memory_order_relaxed))
            return true;
        if (m_budget < kInterruptBytes)
            return false;
        m_budget = 0;
        return m_sh.poll();
    }

    StreamPtr newStream()
    {
        if (m_spare.empty())
            return std::make_unique<Stream>(m_chunk, m_made++);
        StreamPtr s = std::move(m_spare.back());
        m_spare.pop_back();
        return s;
    }

    void recycle(StreamPtr s)
    {
        s->fd.reset();
        s->path.clear();
        if (s->chunk == m_chunk)
            m_spare.push_back(std::move(s));
    }

    void place(StreamPtr s, bool fresh)
    {
        const int i = m_active++;
        if (fresh) {
            m_state.reset(i);
        } else {
            m_state.a[i] = s->state[0];
            m_state.b[i] = s->state[1];
            m_state.c[i] = s->state[2];
            m_state.d[i] = s->state[3];
        }
        m_lane[i] = std::move(s);
    }

    // Takes lane i out, its chaining value saved in the stream; the last lane moves into the gap
    // so the streams in flight always sit in lanes 0 .. m_active-1.
    StreamPtr detach(int i)
    {
        StreamPtr s = std::move(m_lane[i]);
        s->state[0] = m_state.a[i];
        s->state[1] = m_state.b[i];
        s->state[2] = m_state.c[i];
        s->state[3] = m_state.d[i];
        const int lastLane = --m_active;
        if (i != lastLane) {
            m_lane[i] = std::move(m_lane[lastLane]);
            m_state.a[i] = m_state.a[lastLane];
            m_state.b[i] = m_state.b[lastLane];
            m_state.c[i] = m_state.c[lastLane];
            m_state.d[i] = m_state.d[lastLane];
        }
        return s;
    }

    StreamPtr takeFromPool()
    {
        std::lock_guard lock(m_sh.poolMutex);
        if (m_sh.pool.empty())
            return {};
        StreamPtr s = std::move(m_sh.pool.front());
        m_sh.pool.pop_front();
        return s;
    }

    void giveAway(int count)
    {
        if (count <= 0)
            return;
        std::lock_guard lock(m_sh.poolMutex);
        for (int k = 0; k < count; ++k)
            m_sh.pool.push_back(detach(m_active - 1));
        m_sh.poolChanged.notify_all();
    }

    // Fills free lanes: streams given away by other threads first, then new files.
    void fill()
    {
        m_later = false;
        while (m_active < m_cap) {
            if (StreamPtr s = takeFromPool()) {
                place(std::move(s), false);
                continue;
            }
            std::size_t index = 0;
            QString path;
            const MultiDigester::Pull got = m_sh.take(index, path, m_active == 0);
            if (got != MultiDigester::Pull::Given) {
                m_later = got == MultiDigester::Pull::Later;
                return;
            }
            // Asked before every file: a pause or stop never lets another file begin.
            m_budget = 0;
            if (m_sh.poll()) {
                m_sh.report(index, Failure::cancelled(path));
                return;
            }
            StreamPtr s;
            try {
                s = newStream();
            } catch (const std::bad_alloc&) {
                // No buffer for this file: it fails, the run goes on with the files in flight.
                m_sh.report(index, Failure::invalid(path, QStringLiteral("out of memory")));
                if (m_active == 0)
                    continue;
                return;
            }
            s->index = index;
            s->path = std::move(path);
            Expected<void> ready = openStream(*s);
            if (ready)
                ready = loadSegment(*s);
            if (!ready) {
                m_sh.report(s->index, ready.failure());
                recycle(std::move(s));
                continue;
            }
            place(std::move(s), true);
        }
    }

    // One kernel call over every lane, as many blocks as the shortest segment holds; then each
    // stream whose segment is used up reads its next one or ends.
    void runLanes()
    {
        const Md5LaneKernel* kernel = &m_kernels.back();
        for (const Md5LaneKernel& k : m_kernels) {
            if (k.lanes >= m_active) {
                kernel = &k;
                break;
            }
        }
        const std::uint8_t* data[kMd5MaxLanes] = {};
        std::size_t blocks = SIZE_MAX;
        for (int i = 0; i < m_active; ++i) {
            data[i] = m_lane[i]->cur;
            blocks = std::min(blocks, m_lane[i]->blocks);
        }
        if (interrupted(blocks * 64 * std::size_t(m_active)))
            return;
        kernel->compress(m_state, data, blocks);

        for (int i = 0; i < m_active;) {
            Stream& s = *m_lane[i];
            s.cur += blocks * 64;
            s.blocks -= blocks;
            if (s.blocks > 0) {
                ++i;
                continue;
            }
            if (s.last) {
                std::uint8_t bytes[16];
                m_state.digest(i, bytes);
                Md5Bytes digest;
                std::copy(bytes, bytes + 16, digest.begin());
                m_sh.report(s.index, digest);
                recycle(detach(i));
                continue;
            }
            Expected<void> loaded = loadSegment(s);
            if (!loaded) {
                m_sh.report(s.index, loaded.failure());
                recycle(detach(i));
                continue;
            }
            ++i;
        }
    }

    // One stream to its end through OpenSSL's block function.
    void runAlone(StreamPtr s)
    {
        for (;;) {
            if (interrupted(s->blocks * 64)) {
                m_sh.report(s->index, Failure::cancelled(s->path));
                break;
            }
            md5CompressOpenSsl(s->state, s->cur, s->blocks);
            if (s->last) {
                m_sh.report(s->index, digestOf(s->state));
                break;
            }
            Expected<void> loaded = loadSegment(*s);
            if (!loaded) {
                m_sh.report(s->index, loaded.failure());
                break;
            }
        }
        recycle(std::move(s));
    }

    // Nothing left to start and no stream of our own: waits for streams another thread gives
    // away. False once every thread is out of streams (or the run was cancelled).
    bool waitForStreams()
    {
        std::unique_lock lock(m_sh.poolMutex);
        ++m_sh.waiting;
        m_sh.waitingHint.fetch_add(1);
        while (!m_sh.cancelled.load() && m_sh.pool.empty()
               && m_sh.waiting + m_sh.exited < m_sh.threads)
            m_sh.poolChanged.wait(lock);
        --m_sh.waiting;
        m_sh.waitingHint.fetch_sub(1);
        const bool more = !m_sh.cancelled.load() && !m_sh.pool.empty();
        if (!more)
            m_sh.poolChanged.notify_all();
        return more;
    }

    Shared& m_sh;
    const std::span<const Md5LaneKernel> m_kernels;
    const bool m_alone; // lanes never pay: one stream at a time through OpenSSL
    const int m_cap;
    const int m_minLanes;
    const std::size_t m_chunk;
    std::size_t m_budget = 0;
    bool m_later = false; // the last pull said Later
    Md5LaneState m_state{};
    StreamPtr m_lane[kMd5MaxLanes];
    int m_active = 0;
    std::vector<StreamPtr> m_spare;
    int m_made = 0;
};

int coreCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

} // namespace

int MultiDigester::defaultMinLanes(Md5Kernel family)
{
    // Per core, with 64 KiB streams (bench/md5multi.sh scaling, AMD Zen 5): one stream in a lane
    // runs at 0.63x OpenSSL (AVX-512) and 0.42x (AVX2), two at 1.26x and 0.84x, three at 1.9x and
    // 1.28x. Every vector instruction on the chain of a step has twice the latency of its scalar
    // counterpart, so a lane is slower than OpenSSL's single stream until a second or third
    // stream shares the work. The portable kernel never beats OpenSSL (0.93x at any count).
    switch (family) {
    case Md5Kernel::Avx512:
        return 2;
    case Md5Kernel::Avx2:
        return 3;
    case Md5Kernel::Portable:
    case Md5Kernel::Auto:
    case Md5Kernel::OpenSsl:
        break;
    }
    return INT_MAX;
}

int MultiDigester::defaultMaxLanes(Md5Kernel family)
{
    switch (family) {
    case Md5Kernel::Avx512:
        return 32;
    case Md5Kernel::Avx2:
        return 24;
    case Md5Kernel::Portable:
    case Md5Kernel::Auto:
    case Md5Kernel::OpenSsl:
        break;
    }
    return kMd5MaxLanes;
}

MultiDigester::MultiDigester(MultiDigestOptions options)
    : m_options(options)
{
    m_kernel = options.kernel == Md5Kernel::Auto ? selectedMd5Kernel() : options.kernel;
    if (!md5KernelSupported(m_kernel))
        m_kernel = Md5Kernel::Portable;
    m_threads = options.threads > 0 ? options.threads : coreCount();
    m_minLanes = options.minLanes >= 0 ? options.minLanes : defaultMinLanes(m_kernel);
    std::size_t chunk = std::clamp<std::size_t>(options.chunkBytes, 4096, std::size_t(16) << 20);
    m_options.chunkBytes = chunk & ~std::size_t(63);
}

void MultiDigester::digestAll(const std::vector<QString>& paths, const ResultFn& result,
                              const Interrupt& interrupt) const
{
    std::atomic<std::size_t> given{0};
    const PullFn pull = [&](std::size_t& id, QString& path, bool) {
        id = given.fetch_add(1);
        if (id >= paths.size())
            return Pull::End;
        path = paths[id];
        return Pull::Given;
    };
    run(pull, paths.size(), result, interrupt);
    // After a cancel, the paths never started are reported too: every index exactly once.
    for (std::size_t i = std::min(given.load(), paths.size()); i < paths.size(); ++i)
        result(i, Failure::cancelled(paths[i]));
}

void MultiDigester::digestPulled(const PullFn& pull, const ResultFn& result,
                                 const Interrupt& interrupt) const
{
    run(pull, SIZE_MAX, result, interrupt);
}

void MultiDigester::run(const PullFn& pull, std::size_t knownCount, const ResultFn& result,
                        const Interrupt& interrupt) const
{
    if (knownCount == 0)
        return;
    int threadCount = m_threads;
    if (knownCount < std::size_t(threadCount))
        threadCount = int(knownCount);

    const std::span<const Md5LaneKernel> kernels =
        m_kernel == Md5Kernel::OpenSsl ? std::span<const Md5LaneKernel>{} : md5LaneKernels(m_kernel);
    int maxLanes = kernels.empty() ? 1 : kernels.back().lanes;
    maxLanes = std::min(maxLanes, m_options.maxLanes > 0 ? m_options.maxLanes : defaultMaxLanes(m_kernel));

    Shared shared(pull, result, interrupt, threadCount);
    auto work = [&] {
        Worker(shared, kernels, maxLanes, m_minLanes, m_options.chunkBytes).run();
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threadCount; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // The system refused another thread: carry on with the ones there are.
            std::lock_guard lock(shared.poolMutex);
            shared.threads = int(helpers.size()) + 1;
            shared.poolChanged.notify_all();
            break;
        }
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    for (StreamPtr& s : shared.pool)
        result(s->index, Failure::cancelled(s->path));
}

} // namespace concordix
