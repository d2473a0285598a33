#include "Digest.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>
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

Expected<Md5Bytes> digestFile(const QString& path, const Interrupt& interrupt)
{
    // Opened non-blocking: a FIFO would otherwise hang here; we refuse it after fstat.
    UniqueFd fd = openLong(pathToNative(path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return Failure::fromErrno(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Failure::fromErrno(path);
    if (!S_ISREG(st.st_mode))
        return Failure::notRegular(path);
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Failure::locked(path);
        return Failure::fromErrno(path);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    thread_local std::vector<char> buffer(kBlockBytes);
    Md5 md5;
    // The content as the size stands at opening; a file cut short meanwhile is an error, never a
    // digest of part of it.
    off_t left = st.st_size;
    while (left > 0) {
        if (interrupt && interrupt())
            return Failure::cancelled(path);
        const std::size_t want = left < off_t(buffer.size()) ? std::size_t(left) : buffer.size();
        const ssize_t got = ::read(fd.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failure::fromErrno(path);
        }
        if (got == 0)
            return Failure::invalid(path, QStringLiteral("the file became shorter while it was read"));
        md5.update(buffer.data(), std::size_t(got));
        left -= got;
    }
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
