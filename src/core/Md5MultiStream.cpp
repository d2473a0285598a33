#include "Md5MultiStream.h"

#include "Md5MultiKernel.h"
#include "PathCodec.h"

#include <fcntl.h>
#include <sys/file.h>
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

QString shorterReason()
{
    return QStringLiteral("the file became shorter while it was read");
}

Stream::Stream(std::size_t chunkBytes, int stagger)
    : chunk(chunkBytes),
      raw(static_cast<std::uint8_t*>(std::aligned_alloc(4096, roundUpToPage(chunkBytes + 128 + 4096))))
{
    if (!raw)
        throw std::bad_alloc();
    buffer = raw.get() + 64 * (stagger % 64);
}

Expected<void> acceptOpened(Stream& s, bool regular, std::uint64_t size)
{
    if (!regular)
        return Failure::notRegular(s.path);
    if (::flock(s.fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Failure::locked(s.path);
        return Failure::fromErrno(s.path);
    }
    s.size = size;
    s.offset = 0;
    // A file read in one call gains nothing from read-ahead advice; spare the system call.
    if (s.size > s.chunk)
        ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {};
}

Expected<void> openStream(Stream& s)
{
    s.fd = openLong(pathToNative(s.path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!s.fd)
        return Failure::fromErrno(s.path);
    struct stat st {};
    if (::fstat(s.fd.get(), &st) != 0)
        return Failure::fromErrno(s.path);
    return acceptOpened(s, S_ISREG(st.st_mode), std::uint64_t(st.st_size));
}

std::size_t segmentBytes(const Stream& s)
{
    const std::uint64_t left = s.size - s.offset;
    return left < s.chunk ? std::size_t(left) : s.chunk;
}

Expected<void> completeSegment(Stream& s, std::size_t got)
{
    const std::size_t want = segmentBytes(s);
    std::uint8_t* const buf = s.buffer;
    while (got < want) {
        // At an explicit offset: the batch opener reads the first segment the same way, and
        // leaves the file position where it was.
        const ssize_t n = ::pread(s.fd.get(), buf + got, want - got, off_t(s.offset + got));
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
        s.blocks = got / 64 + std::size_t(md5PadFinal(buf + (got & ~std::size_t(63)), got % 64, s.size));
        s.last = true;
    } else {
        s.blocks = got / 64;
        s.last = false;
    }
    return {};
}

Expected<void> loadSegment(Stream& s)
{
    Expected<void> done = completeSegment(s, 0);
    if (done && s.last)
        s.fd.reset();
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
