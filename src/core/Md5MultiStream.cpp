#include "Md5MultiStream.h"

#include "Md5Multi.h"

#include "Md5MultiKernel.h"
#include "PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace concordix::md5multi {

namespace {
std::size_t roundUpToPage(std::size_t n)
{
    return (n + 4095) & ~std::size_t(4095);
}
} // namespace

Stream::Stream(std::size_t chunkBytes, int stagger)
    : chunk(chunkBytes),
      raw(static_cast<std::uint8_t*>(std::aligned_alloc(4096, roundUpToPage(chunkBytes + 128 + 4096))))
{
    if (!raw)
        throw std::bad_alloc();
    staggered = raw.get() + 64 * (stagger % 64);
    buffer = staggered;
}

namespace {

void noteOpened(Stream& s)
{
    s.size = std::uint64_t(s.opened.st_size);
    s.offset = 0;
    s.buffer = s.staggered;
    bool direct = false;
    if (s.copy) {
        // Direct reads one segment after another would leave the device idle between them: a
        // file of several segments is read through the cache once its pages are dropped, with
        // the kernel's read-ahead. One segment is read directly (a batch keeps many in flight).
        s.how = prepareCopyRead(s.fd.get(), s.copyMode,
                                s.size > s.chunk ? CopyReader::DropFirst : CopyReader::Direct,
                                s.fileSystems, s.opened.st_dev);
        direct = s.how.how == HowRead::Device;
        if (direct) {
            // The staggered start moves by up to 4032 bytes; room for 4096 was made.
            const std::uintptr_t align = s.how.align.memory;
            s.buffer = reinterpret_cast<std::uint8_t*>(
                (reinterpret_cast<std::uintptr_t>(s.staggered) + align - 1) & ~(align - 1));
        }
    }
    // A file read in one call gains nothing from read-ahead advice; spare the system call.
    if (s.size > s.chunk && !direct)
        ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

Expected<std::size_t> readSome(Stream& s, std::uint8_t* at, std::size_t asked)
{
    if (s.copy)
        return readCopy(s.fd.get(), s.how, at, asked, s.path);
    for (;;) {
        const ssize_t n = ::read(s.fd.get(), at, asked);
        if (n >= 0)
            return std::size_t(n);
        if (errno == EINTR)
            continue;
        // EAGAIN too: a file that would make the reader wait (/proc/kmsg) is not read.
        return Failure::fromErrno(s.path);
    }
}

} // namespace

// A copy whose size is not its source's differs without a byte read; nothing is prepared for
// reading it (no write-back, no drop of its pages).
static Expected<void> admitSize(const Stream& s)
{
    if (s.requiredSize && std::uint64_t(s.opened.st_size) != *s.requiredSize)
        return sizeDiffers(s.path);
    return {};
}

Expected<void> acceptOpened(Stream& s, const struct stat& looked, const struct stat& opened)
{
    Expected<void> accepted = acceptOpenedFile(s.fd.get(), looked, opened, s.path, true);
    if (!accepted)
        return accepted;
    s.opened = opened;
    if (Expected<void> admitted = admitSize(s); !admitted)
        return admitted;
    noteOpened(s);
    return {};
}

Expected<void> openStream(Stream& s)
{
    Expected<OpenedFile> opened = openRegularFile(s.where, s.path, true);
    if (!opened)
        return opened.failure();
    s.fd = std::move(opened->fd);
    s.opened = opened->st;
    if (Expected<void> admitted = admitSize(s); !admitted)
        return admitted;
    noteOpened(s);
    return {};
}

bool readEnds(std::size_t got, std::size_t asked, std::uint64_t total, std::uint64_t size)
{
    return got == 0 || (got < asked && size > 0 && total == size);
}

Expected<void> completeSegment(Stream& s, std::size_t got, bool ended)
{
    std::uint8_t* const buf = s.buffer;
    // Sequential reads from the file position: a file in /proc need not support pread, and the
    // batch opener reads the first segment the same way.
    while (!ended && got < s.chunk) {
        const std::size_t asked = s.chunk - got;
        const Expected<std::size_t> n = readSome(s, buf + got, asked);
        if (!n)
            return n.failure();
        got += *n;
        ended = readEnds(*n, asked, s.offset + got, s.size);
    }
    s.offset += got;
    if (s.bytesRead)
        s.bytesRead->fetch_add(got, std::memory_order_relaxed);
    s.cur = buf;
    if (ended) {
        s.blocks = got / 64 + std::size_t(md5PadFinal(buf + (got & ~std::size_t(63)), got % 64, s.offset));
        s.last = true;
    } else {
        s.blocks = got / 64;
        s.last = false;
    }
    return {};
}

Expected<void> loadSegment(Stream& s)
{
    Expected<void> done = completeSegment(s, 0, false);
    if (done && s.last) {
        done = confirmUnchanged(s.fd.get(), s.opened, s.path);
        s.fd.reset();
    }
    return done;
}

Md5Bytes digestOf(const std::uint32_t state[4])
{
    Md5Bytes out{};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[std::size_t(4 * w + i)] = std::uint8_t(state[w] >> (8 * i));
    return out;
}

} // namespace concordix::md5multi
