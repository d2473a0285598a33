#include "Md5MultiRing.h"

#include "PathCodec.h"

#include <liburing.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

namespace concordix::md5multi {

namespace {
constexpr std::uint64_t kCloseTag = ~std::uint64_t(0);
constexpr std::uint64_t kAfterTag = std::uint64_t(1) << 32; // the stat after a read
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
    std::vector<struct statx> looked; // the entries, before opening
    std::vector<struct statx> stx;    // the descriptors, after the read
    std::vector<int> readRes;
    std::vector<int> afterRes;
    std::vector<unsigned> viaRing; // lent to each batch (Batch), so a batch allocates nothing
    std::vector<unsigned> plain;
    open_how noLinks{}; // the opens beneath a source root
    open_how beneath{}; // the opens of names that must stay beneath their root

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
        // Every completion is consumed, also when `done` throws for one of them (it may run out
        // of memory): a completion left in the ring would be taken for one of the next batch's,
        // with its descriptor and buffer. The first exception goes on once all are in.
        std::exception_ptr thrown;
        for (unsigned seen = 0; seen < expected;) {
            io_uring_cqe* cqe = nullptr;
            const int r = io_uring_wait_cqe(&ring, &cqe);
            if (r == -EINTR)
                continue;
            if (r < 0) {
                broken = true; // completions may remain: the ring is not used again
                if (thrown)
                    std::rethrow_exception(thrown);
                return false;
            }
            try {
                done(io_uring_cqe_get_data64(cqe), cqe->res);
            } catch (...) {
                if (!thrown)
                    thrown = std::current_exception();
            }
            io_uring_cqe_seen(&ring, cqe);
            ++seen;
        }
        if (thrown)
            std::rethrow_exception(thrown);
        return true;
    }

    // Room for every close is reserved when the ring is made; past it (never expected) the
    // descriptor is closed at once rather than growing the list.
    void queueClose(Stream& s)
    {
        if (!s.fd)
            return;
        if (pendingClose.size() < pendingClose.capacity())
            pendingClose.push_back(s.fd.release());
        else
            s.fd.reset();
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
    std::unique_ptr<Ring> ring;
    try {
        ring = std::make_unique<Ring>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ring->batch = batch;
    // Everything a batch needs is allocated here, once: a batch that ran out of memory between
    // preparing its operations and submitting them would leave them in the ring, to be submitted
    // with a later batch's and to read into buffers no longer theirs.
    try {
        ring->pendingClose.reserve(batch); // a close per file of a batch at most
        ring->looked.resize(batch);
        ring->stx.resize(batch);
        ring->readRes.resize(batch);
        ring->afterRes.resize(batch);
        ring->viaRing.reserve(batch);
        ring->plain.reserve(batch);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ring->noLinks.flags = kOpenFlags | O_NOFOLLOW;
    ring->noLinks.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    ring->beneath.flags = kOpenFlags | O_NOFOLLOW;
    ring->beneath.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Room for a batch of reads, each with its stat, or of opens with the closes of the batch
    // before. Refused (no memory, io_uring disabled, a sandbox): files are opened plainly.
    if (io_uring_queue_init(2 * batch + 8, &ring->ring, 0) < 0)
        return nullptr;
    ring->initialised = true;
    // Reads from the file position, where plain reads of the same descriptor go on.
    if (!(ring->ring.features & IORING_FEAT_RW_CUR_POS))
        return nullptr;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
    if (!probe)
        return nullptr;
    bool all = true;
    for (int op : {IORING_OP_OPENAT, IORING_OP_OPENAT2, IORING_OP_STATX, IORING_OP_READ, IORING_OP_CLOSE})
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

namespace {

// Results by which the ring, not the file, failed an operation: io_uring's worker threads could
// not be made (the operation is cancelled), or it was interrupted or refused for now.
bool ringFault(int res)
{
    return res == -ECANCELED || res == -EAGAIN || res == -EINTR || res == -EBUSY;
}

// The fields compareUnchanged and acceptOpenedFile look at, as fstat would give them.
struct stat statOf(const struct statx& x)
{
    struct stat st {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = ino_t(x.stx_ino);
    st.st_mode = mode_t(x.stx_mode);
    st.st_size = off_t(x.stx_size);
    st.st_mtim = {time_t(x.stx_mtime.tv_sec), long(x.stx_mtime.tv_nsec)};
    st.st_ctim = {time_t(x.stx_ctime.tv_sec), long(x.stx_ctime.tv_nsec)};
    return st;
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

} // namespace

void RingOpener::flush()
{
    m_ring->flushCloses();
}

// One call of RingOpener::open: the streams, their results, and which of them the ring handles.
struct Batch
{
    Stream* const* streams;
    Expected<void>* results;
    std::vector<unsigned>& viaRing; // the rest went plainly
    std::vector<unsigned>& plain;   // links, and entries that became links before their open
    bool fault = false;            // an operation failed by the ring's fault: the batch goes plainly

    Stream& at(std::uint64_t i) const { return *streams[i]; }
    // Opens plainly the entries found to be links; they leave the ring's part.
    void openThesePlainly()
    {
        for (unsigned i : plain) {
            viaRing.erase(std::find(viaRing.begin(), viaRing.end(), i));
            results[i] = openPlainly(*streams[i]);
        }
        plain.clear();
    }
};

void RingOpener::open(Stream* const* streams, std::size_t count, Expected<void>* results)
{
    Ring& r = *m_ring;
    Q_ASSERT(count <= r.batch); // the room made for a batch
    r.viaRing.clear();
    r.plain.clear();
    Batch b{streams, results, r.viaRing, r.plain, false};
    for (std::size_t i = 0; i < count; ++i) {
        Stream& s = *streams[i];
        results[i] = Expected<void>();
        const QByteArray& rel = s.where.relative;
        if (r.broken || rel.isEmpty() || rel.size() >= PATH_MAX) {
            // Such a path is opened folder by folder; the ring opens it in one piece.
            results[i] = openPlainly(s);
            continue;
        }
        b.viaRing.push_back(unsigned(i));
    }
    if (b.viaRing.empty())
        return;
    bool ok = lookAtEntries(b) && openEntries(b);
    if (ok && !b.fault)
        acceptOpenedEntries(b);
    if (ok && !b.fault)
        ok = readSmallFiles(b, count);
    if (!ok || b.fault) {
        // The ring failed: this batch starts again one call at a time, and so do later ones.
        r.broken = true;
        for (unsigned i : b.viaRing) {
            streams[i]->fd.reset();
            results[i] = openPlainly(*streams[i]);
        }
        r.flushCloses();
    }
}

// The entries first, as openRegularFile looks: only a regular file is ever opened. The look does
// not follow a link, and the ring opens only what was no link (O_NOFOLLOW, or no link anywhere
// on the way beneath a source root, or nothing out of the root for a manifest's names): an entry swapped between the look and the open for a link
// to a FIFO or a device is refused by the open itself, before anything could be read from it.
// Links (to files, as a rule) are opened plainly, which follows them with its own checks. The
// look is relative to the root's descriptor; the open proves which file it found.
bool RingOpener::lookAtEntries(Batch& b)
{
    Ring& r = *m_ring;
    for (unsigned i : b.viaRing) {
        const FileBeneath& w = b.at(i).where;
        io_uring_prep_statx(r.entry(i), w.rootFd, w.relative.constData(), AT_SYMLINK_NOFOLLOW,
                            kStatxMask, &r.looked[i]);
    }
    const bool ok = r.complete(unsigned(b.viaRing.size()), [&](std::uint64_t tag, int res) {
        Stream& s = b.at(tag);
        if (ringFault(res))
            b.fault = true;
        else if (res < 0)
            b.results[tag] = Failure::fromErrno(s.path, -res);
        else if (S_ISLNK(r.looked[tag].stx_mode))
            b.plain.push_back(unsigned(tag));
        else if (!S_ISREG(r.looked[tag].stx_mode))
            b.results[tag] = Failure::notRegular(s.path);
        else if (onPseudoFileSystem(makedev(r.looked[tag].stx_dev_major, r.looked[tag].stx_dev_minor),
                                    s.where.rootFd, s.where.relative.constData()))
            b.plain.push_back(unsigned(tag)); // read plainly, where O_NONBLOCK holds
    });
    if (ok && !b.fault)
        b.openThesePlainly();
    return ok;
}

// Opens, with the closes left from the batch before. Beneath a source root no link is followed
// anywhere on the way (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); elsewhere the last name
// only is not followed. ELOOP sends the entry to the plain open, which tells a final link
// (followed) from a folder on the way swapped for one (refused).
bool RingOpener::openEntries(Batch& b)
{
    Ring& r = *m_ring;
    if (b.fault)
        return true;
    unsigned ops = 0;
    for (unsigned i : b.viaRing) {
        if (!b.results[i])
            continue;
        const FileBeneath& w = b.at(i).where;
        if (w.folders == FileBeneath::Folders::NoLinks)
            io_uring_prep_openat2(r.entry(i), w.rootFd, w.relative.constData(), &r.noLinks);
        else if (w.folders == FileBeneath::Folders::Beneath)
            io_uring_prep_openat2(r.entry(i), w.rootFd, w.relative.constData(), &r.beneath);
        else
            io_uring_prep_openat(r.entry(i), w.rootFd, w.relative.constData(), kOpenFlags | O_NOFOLLOW, 0);
        ++ops;
    }
    for (int fd : r.pendingClose)
        io_uring_prep_close(r.entry(kCloseTag), fd);
    const unsigned closes = unsigned(r.pendingClose.size());
    r.pendingClose.clear();
    const bool ok = r.complete(ops + closes, [&](std::uint64_t tag, int res) {
        if (tag == kCloseTag)
            return;
        Stream& s = b.at(tag);
        if (ringFault(res))
            b.fault = true;
        else if (res == -ELOOP || res == -EXDEV)
            b.plain.push_back(unsigned(tag)); // a link since the look, or on the way
        else if (res < 0)
            b.results[tag] = Failure::fromErrno(s.path, -res);
        else
            s.fd = UniqueFd(res);
    });
    if (ok && !b.fault)
        b.openThesePlainly();
    return ok;
}

// A file that fits one read is taken as the entry looked at: its descriptor is compared with
// that look by the stat that follows its read, which proves both that it is the file looked at
// and that it did not change since (a round of stats per batch fewer). Only what the comparison
// accepts is ever used; the lock and the wait for a write under way come first, as for any
// file. A larger file is checked before its first read and read plainly: the saving is for
// small files, and plain reads keep the process's read count (/proc/self/io) exact.
void RingOpener::acceptOpenedEntries(Batch& b)
{
    Ring& r = *m_ring;
    for (unsigned i : b.viaRing) {
        Stream& s = b.at(i);
        Expected<void>& result = b.results[i];
        if (!result || !s.fd)
            continue;
        const struct stat looked = statOf(r.looked[i]);
        if (std::uint64_t(looked.st_size) > s.chunk) {
            struct stat opened {};
            result = ::fstat(s.fd.get(), &opened) == 0 ? acceptOpened(s, looked, opened)
                                                       : Expected<void>(Failure::fromErrno(s.path));
            if (result)
                result = loadSegment(s); // closes the descriptor itself at the end
        } else {
            result = acceptOpened(s, looked, looked);
            // Refused (locked, say): by the file looked at, or by one swapped in meanwhile?
            struct stat opened {};
            if (!result && ::fstat(s.fd.get(), &opened) == 0) {
                if (Expected<void> same = sameRegularFile(looked, opened, s.path); !same)
                    result = same;
            }
        }
        if (!result)
            r.queueClose(s);
    }
}

// The whole content of each small file, each read followed by a stat of the descriptor (a hard
// link: it runs after a failed or short read too). A read that does not reach the end is
// completed plainly, once the descriptor is known to be the file looked at. False when the ring
// failed.
bool RingOpener::readSmallFiles(Batch& b, std::size_t count)
{
    Ring& r = *m_ring;
    unsigned ops = 0;
    for (unsigned i : b.viaRing) {
        Stream& s = b.at(i);
        if (!b.results[i] || !s.fd || s.size > s.chunk)
            continue;
        // From the file position (offset -1), where plain reads go on.
        io_uring_sqe* read = r.entry(i);
        io_uring_prep_read(read, s.fd.get(), s.buffer, unsigned(s.chunk), std::uint64_t(-1));
        read->flags |= IOSQE_IO_HARDLINK;
        io_uring_prep_statx(r.entry(kAfterTag | i), s.fd.get(), "", AT_EMPTY_PATH, kStatxMask, &r.stx[i]);
        ops += 2;
    }
    std::vector<int>& readRes = r.readRes;
    std::fill_n(readRes.begin(), count, 0);
    std::vector<int>& afterRes = r.afterRes;
    std::fill_n(afterRes.begin(), count, 0);
    const bool ok = r.complete(ops, [&](std::uint64_t tag, int res) {
        if (tag & kAfterTag)
            afterRes[tag & ~kAfterTag] = res;
        else
            readRes[tag] = res;
    });
    if (!ok)
        return false;
    for (unsigned i : b.viaRing) {
        Stream& s = b.at(i);
        Expected<void>& result = b.results[i];
        if (!result || !s.fd || s.size > s.chunk)
            continue;
        const int res = readRes[i];
        if (res == -ECANCELED) {
            b.fault = true;
            return true;
        }
        // Whatever the read gave, nothing of it counts unless the descriptor is the regular file
        // looked at: one swapped in between the look and the open is refused as openRegularFile
        // refuses it.
        struct stat after {};
        if (afterRes[i] >= 0)
            after = statOf(r.stx[i]);
        else if (::fstat(s.fd.get(), &after) != 0)
            result = Failure::fromErrno(s.path);
        if (result)
            result = sameRegularFile(s.opened, after, s.path);
        // A direct read of the copy the file system refused: no fault of the file. It is read
        // again the fallback's way (DeviceRead.h), from where it stands.
        const bool refused = res == -EINVAL && s.copy && s.how.how == HowRead::Device;
        if (result && refused)
            fallBackFromDirect(s.fd.get(), s.how, EINVAL);
        if (result && res < 0 && !ringFault(res) && !refused)
            result = Failure::fromErrno(s.path, -res);
        if (!result) {
            r.queueClose(s);
            continue;
        }
        // A read the ring could not do now is done plainly, from where the file stands.
        const std::size_t got = res < 0 ? 0 : std::size_t(res);
        const bool ended = res >= 0 && readEnds(got, s.chunk, got, s.size);
        // A direct read through the ring from the file position need not move that position
        // (seen on ext4: the next plain read gave the first segment again). The copy is a regular
        // file read from its start: the rest follows from where this read ended.
        if (s.copy && !ended && got > 0 && ::lseek(s.fd.get(), off_t(got), SEEK_SET) < 0)
            result = Failure::fromErrno(s.path);
        if (result)
            result = completeSegment(s, got, ended);
        if (result && s.last) {
            if (ended)
                result = compareUnchanged(s.opened, after, s.path);
            else
                result = confirmUnchanged(s.fd.get(), s.opened, s.path);
        }
        if (!result || s.last)
            r.queueClose(s);
    }
    return true;
}

} // namespace concordix::md5multi
