#include "Md5Multi.h"

#include "Shortage.h"

#include "Md5MultiRing.h"
#include "Md5MultiStream.h"
#include "PathCodec.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace concordix {

using namespace md5multi;

namespace {

// A thread asks the interrupt at least once per this much digested content.
constexpr std::size_t kInterruptBytes = std::size_t(1) << 20;
// Files opened together through the ring (bench/md5multi.sh uring: 32 saved as much as 128).
constexpr unsigned kBatch = 32;

// A file pulled but not started for want of descriptors or memory.
struct Deferred
{
    std::size_t index;
    QString path;
    int error;
};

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
    mutable FileSystemTypes fileSystems;    // of the copy's files, for this run

    std::mutex resultMutex;
    std::atomic<bool> cancelled{false};

    // Streams a thread gave away for another to continue (only once nothing is left to start).
    std::mutex poolMutex;
    std::condition_variable poolChanged;
    std::deque<StreamPtr> pool;
    // Files a thread short of memory left for the others, when it left the run to free its own.
    std::deque<Deferred> orphans; // under poolMutex
    int threads;      // under poolMutex
    int waiting = 0;  // threads with no stream, waiting for the pool; under poolMutex
    int exited = 0;   // under poolMutex
    std::atomic<int> waitingHint{0};
    std::atomic<std::uint64_t>* bytesRead = nullptr; // MultiDigestOptions::bytesRead
    const MultiDigestOptions* options = nullptr;

    FileBeneath locate(std::size_t index, const QString& path) const
    {
        if (options && options->locate)
            return options->locate(index, path);
        return FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed};
    }

    // Gives `s` the file `index`: where it is opened from, and whether it is one of the copy.
    void place(Stream& s, std::size_t index, QString path) const
    {
        s.index = index;
        s.where = locate(index, path);
        s.path = std::move(path);
        s.copy = options && options->isCopy && options->isCopy(index);
        s.requiredSize.reset();
        s.fileSystems = &fileSystems;
        if (s.copy) {
            s.copyMode = options->copyRead;
            if (options->copySize)
                s.requiredSize = options->copySize(index);
        }
    }

    MultiDigester::Pull take(std::size_t& id, QString& path, bool mayWait)
    {
        if (exhausted.load() || cancelled.load())
            return MultiDigester::Pull::End;
        MultiDigester::Pull got;
        try {
            got = pull(id, path, mayWait);
        } catch (...) {
            fail(std::current_exception());
            return MultiDigester::Pull::End;
        }
        if (got == MultiDigester::Pull::End)
            exhausted.store(true);
        return got;
    }

    // The caller's pull or interrupt threw: the run stops as if cancelled, and the exception
    // reaches the caller once every file it gave is reported.
    void fail(std::exception_ptr e)
    {
        {
            std::lock_guard lock(resultMutex);
            if (!thrown)
                thrown = e;
        }
        cancel();
    }

    void report(std::size_t index, Expected<Md5Bytes> digest)
    {
        std::lock_guard lock(resultMutex);
        result(index, std::move(digest));
    }

    // A whole digest of the file of `s`.
    void reportDigest(const Stream& s, const Md5Bytes& digest)
    {
        std::lock_guard lock(resultMutex);
        if (options && options->opened)
            options->opened(s.index, s.opened);
        if (s.copy && options && options->copySummary)
            options->copySummary->add(s.how, s.path);
        result(s.index, digest);
    }

    // A thread that could not take part after all (no memory for its state).
    void leave()
    {
        std::lock_guard lock(poolMutex);
        ++exited;
        poolChanged.notify_all();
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
        try {
            if (interrupt && interrupt()) {
                cancel();
                return true;
            }
        } catch (...) {
            fail(std::current_exception());
            return true;
        }
        return false;
    }

    std::exception_ptr thrown; // under resultMutex

    // The failure of a file given up for want of memory, for `path`. Allocates nothing (the
    // system's text was made with the run, the path is shared), so it can be reported in the
    // very shortage it tells of: an allocation there would throw out of a thread and end the
    // process.
    Failure noMemory(const QString& path) const
    {
        Failure f = outOfMemory;
        f.path = path;
        return f;
    }
    const Failure outOfMemory = Failure::fromErrno(QString(), ENOMEM);
};

class Worker
{
public:
    Worker(Shared& shared, std::span<const Md5LaneKernel> kernels, int maxLanes, int minLanes,
           std::size_t chunk, bool batchOpen)
        : m_sh(shared), m_kernels(kernels), m_alone(kernels.empty() || minLanes > maxLanes),
          m_cap(m_alone ? 1 : maxLanes), m_minLanes(minLanes), m_chunk(chunk)
    {
        // At most a batch waits while nothing is pulled; after a shortage of memory every file
        // this thread holds (lanes, opened ahead, a batch) waits too. Deferring never allocates.
        m_deferred.reserve(kHeldAtMost);
        if (batchOpen) {
            m_ring = RingOpener::create(kBatch);
            m_batch.reserve(kBatch);
        }
    }

    void run()
    {
        while (!m_sh.cancelled.load()) {
            fill();
            if (m_sh.cancelled.load())
                break;
            if (m_active == 0) {
                if (!m_deferred.empty()) {
                    if (!awaitResources())
                        break; // its files left to the other threads
                    continue;
                }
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
            // A thread ran out of work: files opened ahead and not yet begun go to it at once.
            if (!m_ready.empty() && m_sh.waitingHint.load(std::memory_order_relaxed) > 0)
                giveReady();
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
        for (StreamPtr& s : m_ready)
            m_sh.report(s->index, Failure::cancelled(s->path));
        m_ready.clear();
        for (Deferred& d : m_deferred)
            m_sh.report(d.index, Failure::cancelled(d.path));
        m_deferred.clear();
        std::lock_guard lock(m_sh.poolMutex);
        ++m_sh.exited;
        m_sh.poolChanged.notify_all();
    }

    // Memory ran out in the middle of this thread's work. Every file it holds, whatever it had
    // digested of it, goes back to the files waiting for memory, to be started afresh: by this
    // thread once memory is free, or by another one (awaitResources). Its buffers are freed
    // first. Allocates nothing, so the run goes on where it stood.
    void startAgain() noexcept
    {
        m_spare.clear();
        auto back = [this](StreamPtr& s) {
            if (!s)
                return;
            s->fd.reset();
            m_deferred.push_back({s->index, std::move(s->path), ENOMEM});
            s.reset();
        };
        while (m_active > 0) {
            StreamPtr s = detach(m_active - 1);
            back(s);
        }
        for (StreamPtr& s : m_ready)
            back(s);
        m_ready.clear();
        for (StreamPtr& s : m_batch)
            back(s);
        m_batch.clear();
        m_budget = 0;
    }

private:
    // Lanes, files opened ahead, a batch being opened, and the files of a batch deferred.
    static constexpr std::size_t kHeldAtMost = kMd5MaxLanes + 3 * kBatch + 1;

    void defer(std::size_t index, QString path, int error)
    {
        m_deferred.push_back({index, std::move(path), error});
    }

    // Nothing in flight on this thread and a file waits for descriptors or memory: closes what
    // the ring still holds, then waits a little for other threads (or programs) to free theirs.
    // Once the wait has lasted shortageWait() with no file started, the file is reported with the
    // machine's error, and so are later ones that meet the same shortage with nothing in flight.
    // False when this thread leaves the run instead: other threads are still at work, so its
    // files go to them and its own memory (stack, ring, buffers) is freed.
    bool awaitResources()
    {
        if (m_ring)
            m_ring->flush();
        m_spare.clear();
        if (handOver())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!m_shortSince)
            m_shortSince = now;
        if (now - *m_shortSince >= shortageWait()) {
            Deferred d = std::move(m_deferred.front());
            m_deferred.erase(m_deferred.begin());
            m_sh.report(d.index, Failure::fromErrno(d.path, d.error));
            return true;
        }
        if (m_sh.poll())
            return true;
        std::this_thread::sleep_for(m_shortPause);
        m_shortPause = std::min(m_shortPause * 2, std::chrono::milliseconds(100));
        return true;
    }

    // Gives the deferred files to the other threads, if any is still in the run. True once all
    // are handed over.
    bool handOver()
    {
        std::lock_guard lock(m_sh.poolMutex);
        if (m_sh.threads - m_sh.exited <= 1)
            return false;
        while (!m_deferred.empty()) {
            try {
                m_sh.orphans.push_back(std::move(m_deferred.back()));
            } catch (const std::bad_alloc&) {
                break;
            }
            m_deferred.pop_back();
        }
        m_sh.poolChanged.notify_all();
        return m_deferred.empty();
    }

    // One file another thread left, into this thread's deferred ones. False when there is none.
    bool takeOrphan()
    {
        std::lock_guard lock(m_sh.poolMutex);
        if (m_sh.orphans.empty())
            return false;
        m_deferred.push_back(std::move(m_sh.orphans.front())); // room reserved: never allocates
        m_sh.orphans.pop_front();
        return true;
    }

    void started()
    {
        m_shortSince.reset();
        m_shortPause = std::chrono::milliseconds(1);
    }

    // Opens the file and reads its first segment into a lane. False when the machine lacks
    // descriptors or memory for it now: the file is deferred.
    bool start(std::size_t index, QString path)
    {
        StreamPtr s;
        try {
            s = newStream();
            // Placing allocates too (where the file is opened from); the path is shared, not copied.
            m_sh.place(*s, index, path);
        } catch (const std::bad_alloc&) {
            if (s)
                recycle(std::move(s));
            defer(index, std::move(path), ENOMEM);
            return false;
        }
        Expected<void> ready;
        try {
            ready = openStream(*s);
            if (ready)
                ready = loadSegment(*s);
        } catch (const std::bad_alloc&) {
            ready = Failure{Failure::Kind::System, QString(), ENOMEM, QString()};
        }
        if (!ready) {
            if (ready.failure().isShortage()) {
                s->fd.reset();
                defer(s->index, std::move(s->path), ready.failure().error);
                recycle(std::move(s));
                return false;
            }
            m_sh.report(s->index, ready.failure());
            recycle(std::move(s));
            return true;
        }
        started();
        place(std::move(s), true);
        return true;
    }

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
        StreamPtr s;
        if (m_spare.empty()) {
            s = std::make_unique<Stream>(m_chunk, m_made++);
        } else {
            s = std::move(m_spare.back());
            m_spare.pop_back();
        }
        s->bytesRead = m_sh.bytesRead;
        return s;
    }

    void recycle(StreamPtr s)
    {
        s->fd.reset();
        s->path.clear();
        if (s->chunk != m_chunk)
            return;
        try {
            m_spare.push_back(std::move(s));
        } catch (const std::bad_alloc&) {
            // No room to keep it: its memory goes back instead.
        }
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
        for (int k = 0; k < count; ++k) {
            StreamPtr s = detach(m_active - 1);
            try {
                m_sh.pool.push_back(std::move(s));
            } catch (const std::bad_alloc&) {
                place(std::move(s), false); // kept here rather than lost
                break;
            }
        }
        m_sh.poolChanged.notify_all();
    }

    // Fills free lanes: streams given away by other threads first, then files opened ahead,
    // then new files.
    void fill()
    {
        m_later = false;
        while (m_active < m_cap) {
            if (StreamPtr s = takeFromPool()) {
                place(std::move(s), false);
                continue;
            }
            if (m_deferred.empty() && takeOrphan())
                continue;
            if (!m_ready.empty()) {
                place(std::move(m_ready.front()), true);
                m_ready.pop_front();
                continue;
            }
            if (!m_deferred.empty()) {
                // Asked before every file: a pause or stop never lets another file begin.
                m_budget = 0;
                if (m_sh.poll())
                    return;
                Deferred d = std::move(m_deferred.front());
                m_deferred.erase(m_deferred.begin());
                if (!start(d.index, std::move(d.path))) {
                    // Still short: back to the front, and on with what is in flight.
                    std::rotate(m_deferred.begin(), m_deferred.end() - 1, m_deferred.end());
                    return;
                }
                continue;
            }
            if (m_ring) {
                if (!openBatch())
                    return;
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
            if (!start(index, std::move(path)))
                return;
        }
    }

    // Pulls up to a batch of files, opens them and reads their first segment through the ring.
    // False when no file was pulled.
    bool openBatch()
    {
        // Held by the worker, not the call: a shortage of memory anywhere below leaves its files
        // where startAgain() finds them.
        std::vector<StreamPtr>& batch = m_batch; // room reserved: never allocates
        batch.clear();
        while (batch.size() < m_ring->batch()) {
            std::size_t index = 0;
            QString path;
            const MultiDigester::Pull got = m_sh.take(index, path, m_active == 0 && batch.empty());
            if (got != MultiDigester::Pull::Given) {
                m_later = got == MultiDigester::Pull::Later;
                break;
            }
            StreamPtr stream;
            try {
                stream = newStream();
                // Placing allocates too (where the file is opened from); the path is shared.
                m_sh.place(*stream, index, path);
            } catch (const std::bad_alloc&) {
                // No memory for it now: it starts once a file in flight ends and leaves its own.
                if (stream)
                    recycle(std::move(stream));
                defer(index, std::move(path), ENOMEM);
                break;
            }
            batch.push_back(std::move(stream)); // room reserved: never allocates
        }
        if (batch.empty())
            return !m_deferred.empty();
        // Asked before every batch: a pause or stop never lets another file begin.
        m_budget = 0;
        if (m_sh.poll()) {
            for (StreamPtr& s : batch)
                m_sh.report(s->index, Failure::cancelled(s->path));
            for (Deferred& d : m_deferred)
                m_sh.report(d.index, Failure::cancelled(d.path));
            m_deferred.clear();
            return false;
        }
        Stream* streams[kBatch];
        Expected<void> results[kBatch];
        for (std::size_t i = 0; i < batch.size(); ++i)
            streams[i] = batch[i].get();
        bool noMemory = false;
        try {
            m_ring->open(streams, batch.size(), results);
        } catch (const std::bad_alloc&) {
            noMemory = true; // every file of the batch starts again plainly, later
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            int shortOf = noMemory ? ENOMEM : 0;
            if (!shortOf && results[i]) {
                try {
                    m_ready.push_back(std::move(batch[i]));
                    started();
                    continue;
                } catch (const std::bad_alloc&) {
                    shortOf = ENOMEM;
                }
            }
            if (!shortOf && results[i].failure().isShortage())
                shortOf = results[i].failure().error;
            if (shortOf) {
                // Started again plainly once descriptors or memory are free (the deferred
                // files have room reserved: deferring allocates nothing).
                batch[i]->fd.reset();
                defer(batch[i]->index, std::move(batch[i]->path), shortOf);
                recycle(std::move(batch[i]));
            } else {
                m_sh.report(batch[i]->index, results[i].failure());
                recycle(std::move(batch[i]));
            }
        }
        return true;
    }

    // Hands the files opened ahead to the pool, as fresh streams.
    void giveReady()
    {
        std::lock_guard lock(m_sh.poolMutex);
        for (StreamPtr& s : m_ready) {
            Md5LaneState fresh;
            fresh.reset(0);
            s->state[0] = fresh.a[0];
            s->state[1] = fresh.b[0];
            s->state[2] = fresh.c[0];
            s->state[3] = fresh.d[0];
            try {
                m_sh.pool.push_back(std::move(s));
            } catch (const std::bad_alloc&) {
                break; // the rest stay here
            }
        }
        std::erase(m_ready, nullptr);
        m_sh.poolChanged.notify_all();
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
                m_sh.reportDigest(s, digest);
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
        try {
            for (;;) {
                if (interrupted(s->blocks * 64)) {
                    m_sh.report(s->index, Failure::cancelled(s->path));
                    break;
                }
                md5CompressOpenSsl(s->state, s->cur, s->blocks);
                if (s->last) {
                    m_sh.reportDigest(*s, digestOf(s->state));
                    break;
                }
                Expected<void> loaded = loadSegment(*s);
                if (!loaded) {
                    m_sh.report(s->index, loaded.failure());
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            place(std::move(s), false); // started again with the others (startAgain)
            throw;
        }
        recycle(std::move(s));
    }

    // Nothing left to start and no stream of our own: waits for streams another thread gives
    // away. False once every thread is out of streams (or the run was cancelled).
    bool waitForStreams()
    {
        m_spare.clear(); // an idle thread keeps no memory that another may lack
        std::unique_lock lock(m_sh.poolMutex);
        ++m_sh.waiting;
        m_sh.waitingHint.fetch_add(1);
        while (!m_sh.cancelled.load() && m_sh.pool.empty() && m_sh.orphans.empty()
               && m_sh.waiting + m_sh.exited < m_sh.threads)
            m_sh.poolChanged.wait(lock);
        --m_sh.waiting;
        m_sh.waitingHint.fetch_sub(1);
        const bool more = !m_sh.cancelled.load() && (!m_sh.pool.empty() || !m_sh.orphans.empty());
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
    std::unique_ptr<RingOpener> m_ring;   // null: files are opened one call at a time
    std::deque<StreamPtr> m_ready;        // opened and first segment read, in no lane yet
    std::vector<StreamPtr> m_batch;       // the batch openBatch() is opening
    std::vector<Deferred> m_deferred;     // pulled, waiting for descriptors or memory
    // When the wait with nothing in flight began (real time, whatever the waits in between cost).
    std::optional<std::chrono::steady_clock::time_point> m_shortSince;
    std::chrono::milliseconds m_shortPause{1};
};

// When not even the calling thread has memory to digest: every file still to come is reported as
// the machine's failure, so the caller hears of each one.
void drainWithoutMemory(Shared& shared)
{
    std::size_t index = 0;
    QString path;
    for (;;) {
        const MultiDigester::Pull got = shared.take(index, path, true);
        if (got == MultiDigester::Pull::End)
            break;
        if (got == MultiDigester::Pull::Later) {
            std::this_thread::yield(); // other threads may still hold files of their own
            continue;
        }
        shared.report(index, shared.noMemory(path));
    }
}

int coreCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

} // namespace

Failure sizeDiffers(const QString& path)
{
    return Failure::refused(Failure::Cause::SizeDiffers, path, QStringLiteral("its size is not the source's"));
}

bool isSizeDiffers(const Failure& failure)
{
    return failure.cause == Failure::Cause::SizeDiffers;
}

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
    std::exception_ptr thrown;
    try {
        run(pull, paths.size(), result, interrupt);
    } catch (...) {
        thrown = std::current_exception();
    }
    // After a cancel, the paths never started are reported too: every index exactly once.
    for (std::size_t i = std::min(given.load(), paths.size()); i < paths.size(); ++i)
        result(i, Failure::cancelled(paths[i]));
    if (thrown)
        std::rethrow_exception(thrown);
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
    shared.bytesRead = m_options.bytesRead;
    shared.options = &m_options;
    // Each thread's part. A thread without memory for its own state leaves the run; if that is
    // the calling thread and no other runs, the files are pulled and reported as the machine's
    // failure (ENOMEM), never left unreported. A thread that runs out of memory later takes up
    // again what it held from the start (Worker::startAgain).
    auto work = [&](bool caller) {
        std::optional<Worker> worker;
        try {
            worker.emplace(shared, kernels, maxLanes, m_minLanes, m_options.chunkBytes, m_options.batchOpen);
        } catch (const std::bad_alloc&) {
            shared.leave();
            if (caller)
                drainWithoutMemory(shared);
            return;
        }
        for (;;) {
            try {
                worker->run();
                return;
            } catch (const std::bad_alloc&) {
                worker->startAgain();
            }
        }
    };
    // Threads the system will not make (a process limit, no memory for a stack): the run goes
    // on with those there are, down to the calling thread alone.
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(std::size_t(threadCount));
    } catch (const std::bad_alloc&) {
        threadCount = 1;
    }
    for (int t = 1; t < threadCount; ++t) {
        try {
            helpers.emplace_back(work, false);
        } catch (const std::exception&) { // std::system_error, std::bad_alloc
            std::lock_guard lock(shared.poolMutex);
            shared.threads = int(helpers.size()) + 1;
            shared.poolChanged.notify_all();
            break;
        }
    }
    work(true);
    for (std::thread& t : helpers)
        t.join();
    for (StreamPtr& s : shared.pool)
        result(s->index, Failure::cancelled(s->path));
    for (Deferred& d : shared.orphans)
        result(d.index, Failure::cancelled(d.path));
    if (shared.thrown)
        std::rethrow_exception(shared.thrown);
}

} // namespace concordix
