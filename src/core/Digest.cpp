#include "Digest.h"

#include "FileSystem.h"
#include "PathCodec.h"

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

Expected<Md5Bytes> digestFile(const FileBeneath& file, const QString& path, const Interrupt& interrupt,
                              std::chrono::steady_clock::time_point giveUp, struct stat* identity)
{
    auto opened = openWaitingForResources(file, path, interrupt, giveUp);
    if (!opened)
        return opened.failure();
    const int fd = opened->fd.get();
    const struct stat& before = opened->st;
    if (identity)
        *identity = before;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<char>* buffer = nullptr;
    try {
        thread_local std::vector<char> perThread(kBlockBytes);
        buffer = &perThread;
    } catch (const std::bad_alloc&) {
        return Failure::fromErrno(path, ENOMEM);
    }
    Md5 md5;
    // Read to the end whatever size fstat claims: files in /proc say 0, files in /sys say 4096.
    // The end is a read that returns nothing, or a short read that reaches the claimed size (a
    // regular file's end, without the extra call). Whether the claim held is settled by
    // confirmUnchanged: a file that changed while it was read is an error, never a digest of a
    // mix of its old and new bytes.
    off_t total = 0;
    for (;;) {
        if (interrupt && interrupt())
            return Failure::cancelled(path);
        const ssize_t got = ::read(fd, buffer->data(), buffer->size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN too: a file that would make the reader wait (/proc/kmsg) is not read.
            return Failure::fromErrno(path);
        }
        if (got == 0)
            break;
        md5.update(buffer->data(), std::size_t(got));
        total += got;
        if (std::size_t(got) < buffer->size() && before.st_size > 0 && total == before.st_size)
            break;
    }
    Expected<void> unchanged = confirmUnchanged(fd, before, path);
    if (!unchanged)
        return unchanged.failure();
    return md5.finish();
}

Expected<QString> md5_arquivo(const QString& path, const Interrupt& interrupt)
{
    auto digest = digestFile(path, interrupt);
    if (!digest)
        return digest.failure();
    return md5Hex(*digest, true);
}

} // namespace concordix
