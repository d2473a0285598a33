#include "Md5MultiRing.h"

#include "PathCodec.h"

#include <liburing.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace concordix::md5multi {

namespace {
constexpr std::uint64_t kCloseTag = ~std::uint64_t(0);
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Expected<void> openPlainly(Stream& s)
{
    Expected<void> done = openStream(s);
    if (done)
        done = loadSegment(s);
    return done;
}
} // namespace

struct RingOpener::Ring
{
    io_uring ring{};
    bool initialised = false;
    bool broken = false; // the ring failed once: every later file is opened plainly
    unsigned batch = 0;
    std::vector<int> pendingClose;
    std::vector<struct statx> stx;
    std::vector<QByteArray> native;

    ~Ring()
    {
        if (!initialised)
            return;
        flushCloses();
        io_uring_queue_exit(&ring);
    }

    // The ring holds room for a whole batch of opens plus the closes of the batch before, so an
    // entry is always free here.
    io_uring_sqe* entry(std::uint64_t tag)
    {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_sqe_set_data64(sqe, tag);
        return sqe;
    }

    // Submits what is prepared and hands each of the `expected` completions to `done`. False
    // when the ring itself fails (never seen short of the kernel running out of memory).
    template <typename Done>
    bool complete(unsigned expected, Done&& done)
    {
        if (expected == 0)
            return true;
        int submitted;
        do
            submitted = io_uring_submit_and_wait(&ring, expected);
        while (submitted == -EINTR);
        if (submitted < 0)
            return false;
        for (unsigned seen = 0; seen < expected;) {
            io_uring_cqe* cqe = nullptr;
            const int r = io_uring_wait_cqe(&ring, &cqe);
            if (r == -EINTR)
                continue;
            if (r < 0)
                return false;
            done(io_uring_cqe_get_data64(cqe), cqe->res);
            io_uring_cqe_seen(&ring, cqe);
            ++seen;
        }
        return true;
    }

    void queueClose(Stream& s)
    {
        if (s.fd)
            pendingClose.push_back(s.fd.release());
    }

    void flushCloses()
    {
        if (!broken) {
            for (int fd : pendingClose)
                io_uring_prep_close(entry(kCloseTag), fd);
            if (complete(unsigned(pendingClose.size()), [](std::uint64_t, int) {})) {
                pendingClose.clear();
                return;
            }
            broken = true;
        }
        for (int fd : pendingClose)
            ::close(fd);
        pendingClose.clear();
    }
};

std::unique_ptr<RingOpener> RingOpener::create(unsigned batch)
{
    // CONCORDIX_MD5_RING=0 opens files one call at a time (to compare, or where io_uring misbehaves).
    if (const char* env = std::getenv("CONCORDIX_MD5_RING"); env && std::string_view(env) == "0")
        return nullptr;
    auto ring = std::make_unique<Ring>();
    ring->batch = batch;
    if (io_uring_queue_init(2 * batch + 8, &ring->ring, 0) < 0)
        return nullptr;
    ring->initialised = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
    if (!probe)
        return nullptr;
    bool all = true;
    for (int op : {IORING_OP_OPENAT, IORING_OP_STATX, IORING_OP_READ, IORING_OP_CLOSE})
        all = all && io_uring_opcode_supported(probe, op);
    io_uring_free_probe(probe);
    if (!all)
        return nullptr;
    return std::unique_ptr<RingOpener>(new RingOpener(std::move(ring)));
}

RingOpener::RingOpener(std::unique_ptr<Ring> ring) : m_ring(std::move(ring)) {}

RingOpener::~RingOpener() = default;

unsigned RingOpener::batch() const
{
    return m_ring->batch;
}

void RingOpener::open(Stream* const* streams, std::size_t count, Expected<void>* results)
{
    Ring& r = *m_ring;
    std::vector<unsigned> viaRing;
    r.native.resize(count);
    r.stx.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Stream& s = *streams[i];
        results[i] = Expected<void>();
        r.native[i] = pathToNative(s.path);
        if (r.broken || r.native[i].isEmpty() || r.native[i].size() >= PATH_MAX) {
            // openLong walks such a path folder by folder; the ring opens it in one piece.
            results[i] = openPlainly(s);
            continue;
        }
        viaRing.push_back(unsigned(i));
    }
    if (viaRing.empty())
        return;

    // Opens, with the closes left from the batch before.
    for (unsigned i : viaRing)
        io_uring_prep_openat(r.entry(i), AT_FDCWD, r.native[i].constData(), kOpenFlags, 0);
    for (int fd : r.pendingClose)
        io_uring_prep_close(r.entry(kCloseTag), fd);
    const unsigned closes = unsigned(r.pendingClose.size());
    r.pendingClose.clear();
    bool ok = r.complete(unsigned(viaRing.size()) + closes, [&](std::uint64_t tag, int res) {
        if (tag == kCloseTag)
            return;
        Stream& s = *streams[tag];
        if (res < 0)
            results[tag] = Failure::fromErrno(s.path, -res);
        else
            s.fd = UniqueFd(res);
    });

    // The type and size, as fstat gives them.
    unsigned ops = 0;
    if (ok) {
        for (unsigned i : viaRing) {
            if (!results[i])
                continue;
            io_uring_prep_statx(r.entry(i), streams[i]->fd.get(), "", AT_EMPTY_PATH,
                                STATX_TYPE | STATX_SIZE, &r.stx[i]);
            ++ops;
        }
        ok = r.complete(ops, [&](std::uint64_t tag, int res) {
            Stream& s = *streams[tag];
            if (res < 0)
                results[tag] = Failure::fromErrno(s.path, -res);
            else
                results[tag] = acceptOpened(s, S_ISREG(r.stx[tag].stx_mode), r.stx[tag].stx_size);
            if (!results[tag])
                r.queueClose(s);
        });
    }

    // The whole content of each small file; a short read is completed (or found to be a file cut
    // short) plainly.
    if (ok) {
        ops = 0;
        for (unsigned i : viaRing) {
            Stream& s = *streams[i];
            if (!results[i])
                continue;
            const std::size_t want = segmentBytes(s);
            if (want == 0 || s.size > s.chunk) {
                // Nothing to read, or a file of several reads: the saving is for small files,
                // and plain reads keep the process's read count (/proc/self/io) exact.
                results[i] = completeSegment(s, 0);
                if (!results[i] || s.last)
                    r.queueClose(s);
                continue;
            }
            io_uring_prep_read(r.entry(i), s.fd.get(), s.buffer, unsigned(want), s.offset);
            ++ops;
        }
        ok = r.complete(ops, [&](std::uint64_t tag, int res) {
            Stream& s = *streams[tag];
            if (res < 0 && res != -EINTR && res != -EAGAIN)
                results[tag] = Failure::fromErrno(s.path, -res);
            else
                results[tag] = completeSegment(s, res < 0 ? 0 : std::size_t(res));
            if (!results[tag] || s.last)
                r.queueClose(s);
        });
    }

    if (!ok) {
        // The ring failed: this batch starts again one call at a time, and so do later ones.
        r.broken = true;
        for (unsigned i : viaRing) {
            streams[i]->fd.reset();
            results[i] = openPlainly(*streams[i]);
        }
        r.flushCloses();
    }
}

} // namespace concordix::md5multi
