#pragma once
// MD5 digest of a whole file (RFC 1321), through OpenSSL.

#include "DeviceRead.h"
#include "Expected.h"
#include "FileSystem.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace concordix {

using Md5Bytes = std::array<std::uint8_t, 16>;

// Called between blocks while a file is read; returning true abandons the digest with
// Failure::Kind::Cancelled. It may also block (a paused run waits inside it).
using Interrupt = std::function<bool()>;

// RAII over an EVP_MD_CTX for incremental MD5.
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const void* data, std::size_t size);
    Md5Bytes finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
};

// The read size used for digests and copies.
constexpr std::size_t kBlockBytes = 1u << 20;

// 32 hex digits, upper case (the form shown and compared by the program) or lower case (md5sum).
QString md5Hex(const Md5Bytes& digest, bool upperCase = true);

// Digest of the file's whole content, read to its end as md5sum reads it (a file in /proc or /sys
// included, whatever size it claims). Opened by openRegularFile (FileSystem.h): anything but a
// regular file is refused before it is opened, and a shared advisory lock fails when another
// holder has an exclusive one. A file that changes while it is read fails (Failure::Kind::Invalid,
// fileChangedReason()); no digest of part of a file or of a mix of its contents is ever returned.
// Descriptors or memory running short is waited out for a few seconds before its errno is
// returned (isMachineLimit: the machine's fault, not the file's).
Expected<Md5Bytes> digestFile(const QString& path, const Interrupt& interrupt = {});

// A file of the copy, read as `mode` says (DeviceRead.h); `how` receives how it was read.
struct CopyReading
{
    ReadMode mode = ReadMode::FromDevice;
    CopyRead how;
};

// The same for a file of a run, opened beneath its root (FileSystem.h) and shown as `path`. The
// wait for descriptors or memory ends at `giveUp` (real time) whatever else the caller waited
// before: one deadline for the whole wait. `identity`, when given, receives the stat of the
// descriptor read (device and inode: which file it was). With `copy` the file is one of the copy,
// read from the device unless its mode says otherwise; a file larger than one read then has
// direct reads kept in flight (DirectReadAhead).
Expected<Md5Bytes> digestFile(const FileBeneath& file, const QString& path, const Interrupt& interrupt,
                              std::chrono::steady_clock::time_point giveUp,
                              struct stat* identity = nullptr, CopyReading* copy = nullptr);

// digestFile for a file of the copy named by `path` (the single-file tab's second file): read as
// `mode` says; `how`, when given, receives how it was read (also when the digest failed after
// opening).
Expected<Md5Bytes> digestCopy(const QString& path, ReadMode mode, CopyRead* how = nullptr,
                              const Interrupt& interrupt = {});

// The same as 32 upper-case hex digits.
Expected<QString> md5_arquivo(const QString& path, const Interrupt& interrupt = {});
// The same for a file of the copy (the single-file tab's second file), read as `mode` says.
Expected<QString> md5_arquivo(const QString& path, ReadMode mode, const Interrupt& interrupt = {});

} // namespace concordix
