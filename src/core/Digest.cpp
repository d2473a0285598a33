#include "Digest.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <QScopeGuard>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace concordix {

struct Md5::Ctx
{
    EVP_MD_CTX* ctx = nullptr;
};

namespace {
const EVP_MD* md5Algorithm()
{
    // Fetched once: an implicit fetch on every initialisation costs more than a small file.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md ? md : EVP_md5();
}
} // namespace

Md5::Md5() : m_ctx(std::make_unique<Ctx>())
{
    m_ctx->ctx = EVP_MD_CTX_new();
    if (!m_ctx->ctx || EVP_DigestInit_ex(m_ctx->ctx, md5Algorithm(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available from OpenSSL");
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_ctx->ctx);
}

void Md5::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_ctx->ctx, data, size);
}

Md5Bytes Md5::finish()
{
    Md5Bytes out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx->ctx, out.data(), &len);
    return out;
}

QString md5Hex(const Md5Bytes& digest, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    QString out(32, Qt::Uninitialized);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = QLatin1Char(digits[digest[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[digest[i] & 0x0F]);
    }
    return out;
}

namespace {

// Opens as openRegularFile does. Descriptors or memory running short is the machine's state, not
// the file's: the open is tried again while other threads free what they hold, until `giveUp`
// (real time), and only then is that errno reported (isMachineLimit).
Expected<OpenedFile> openWaitingForResources(const FileBeneath& file, const QString& shown,
                                             const Interrupt& interrupt,
                                             std::chrono::steady_clock::time_point giveUp)
{
    using namespace std::chrono;
    auto pause = milliseconds(1);
    for (;;) {
        Expected<OpenedFile> opened = openRegularFile(file, shown, true);
        if (opened || !opened.failure().isShortage())
            return opened;
        const auto now = steady_clock::now();
        if (now >= giveUp)
            return opened;
        if (interrupt && interrupt())
            return Failure::cancelled(shown);
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, giveUp - now));
        pause = std::min(pause * 2, milliseconds(100));
    }
}

} // namespace

Expected<Md5Bytes> digestFile(const QString& path, const Interrupt& interrupt)
{
    return digestFile(FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed}, path,
                      interrupt, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

namespace {

Expected<std::size_t> readPlainly(int fd, void* buffer, std::size_t length, const QString& path)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, length);
        if (got >= 0)
            return std::size_t(got);
        if (errno == EINTR)
            continue;
        // EAGAIN too: a file that would make the reader wait (/proc/kmsg) is not read.
        return Failure::fromErrno(path);
    }
}

// A large file of the copy read from the device: reads kept in flight while the last block is
// digested. False when they stopped short of the end (`total` bytes given so far, the file
// position moved there): the rest is for the caller to read, through `how` as it now stands.
Expected<bool> digestAhead(int fd, std::uint64_t size, CopyRead& how, Md5& md5, std::uint64_t& total,
                           const QString& path, const Interrupt& interrupt)
{
    DirectReadAhead* ahead = DirectReadAhead::forThisThread();
    if (!ahead)
        return false;
    ahead->start(fd, size);
    for (;;) {
        if (interrupt && interrupt()) {
            ahead->finish();
            return Failure::cancelled(path);
        }
        DirectReadAhead::Block block;
        int error = 0;
        const DirectReadAhead::Next next = ahead->next(block, error);
        if (next == DirectReadAhead::Next::Given) {
            md5.update(block.data, block.length);
            total += block.length;
            continue;
        }
        if (next == DirectReadAhead::Next::End)
            return true;
        if (error != 0 && error != EINVAL)
            return Failure::fromErrno(path, error);
        if (error == EINVAL) // refused by the file system: no fault of the file
            fallBackFromDirect(fd, how, EINVAL);
        if (::lseek(fd, off_t(total), SEEK_SET) < 0)
            return Failure::fromErrno(path);
        return false;
    }
}

} // namespace

Expected<Md5Bytes> digestFile(const FileBeneath& file, const QString& path, const Interrupt& interrupt,
                              std::chrono::steady_clock::time_point giveUp, struct stat* identity,
                              CopyReading* copy)
{
    auto opened = openWaitingForResources(file, path, interrupt, giveUp);
    if (!opened)
        return opened.failure();
    const int fd = opened->fd.get();
    const struct stat& before = opened->st;
    if (identity)
        *identity = before;
    if (copy)
        copy->how = prepareCopyRead(fd, copy->mode);
    const bool direct = copy && copy->how.how == HowRead::Device;
    if (!direct)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    AlignedBuffer* buffer = nullptr;
    try {
        thread_local AlignedBuffer perThread(kBlockBytes);
        buffer = &perThread;
    } catch (const std::bad_alloc&) {
        return Failure::fromErrno(path, ENOMEM);
    }
    Md5 md5;
    std::uint64_t total = 0;
    bool ended = false;
    if (direct && std::uint64_t(before.st_size) > buffer->size()) {
        Expected<bool> whole = digestAhead(fd, std::uint64_t(before.st_size), copy->how, md5, total,
                                           path, interrupt);
        if (!whole)
            return whole.failure();
        ended = *whole;
    }
    // Read to the end whatever size fstat claims: files in /proc say 0, files in /sys say 4096.
    // The end is a read that returns nothing, or a short read that reaches the claimed size (a
    // regular file's end, without the extra call; a direct one would start at an unaligned end).
    // Whether the claim held is settled by confirmUnchanged: a file that changed while it was
    // read is an error, never a digest of a mix of its old and new bytes.
    while (!ended) {
        if (interrupt && interrupt())
            return Failure::cancelled(path);
        Expected<std::size_t> got = copy ? readCopy(fd, copy->how, buffer->data(), buffer->size(), path)
                                         : readPlainly(fd, buffer->data(), buffer->size(), path);
        if (!got)
            return got.failure();
        if (*got == 0)
            break;
        md5.update(buffer->data(), *got);
        total += *got;
        ended = *got < buffer->size() && before.st_size > 0 && total == std::uint64_t(before.st_size);
    }
    Expected<void> unchanged = confirmUnchanged(fd, before, path);
    if (!unchanged)
        return unchanged.failure();
    return md5.finish();
}

Expected<Md5Bytes> digestCopy(const QString& path, ReadMode mode, CopyRead* how,
                              const Interrupt& interrupt)
{
    CopyReading copy;
    copy.mode = mode;
    auto told = qScopeGuard([&] {
        if (how)
            *how = copy.how;
    });
    return digestFile(FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed}, path,
                      interrupt, std::chrono::steady_clock::now() + std::chrono::seconds(5), nullptr,
                      &copy);
}

Expected<QString> md5_arquivo(const QString& path, const Interrupt& interrupt)
{
    auto digest = digestFile(path, interrupt);
    if (!digest)
        return digest.failure();
    return md5Hex(*digest, true);
}

Expected<QString> md5_arquivo(const QString& path, ReadMode mode, const Interrupt& interrupt)
{
    auto digest = digestCopy(path, mode, nullptr, interrupt);
    if (!digest)
        return digest.failure();
    return md5Hex(*digest, true);
}

} // namespace concordix
