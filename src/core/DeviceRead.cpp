#include "DeviceRead.h"

#include "FileSystem.h"

#include <liburing.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

namespace concordix {

namespace {

bool isPowerOfTwo(std::uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// The kernel's own numbers (statfs(2)); a type not named here is shown by its number.
struct FileSystemMagic
{
    std::uint32_t magic;
    const char* name;
    bool inMemory;
};
constexpr std::uint32_t kExt4Magic = 0xEF53;
constexpr FileSystemMagic kFileSystems[] = {
    {kExt4Magic, "ext4", false}, // ext2, ext3 and ext4 share it
    {0x58465342, "xfs", false},
    {0x9123683E, "btrfs", false},
    {0xF2F52010, "f2fs", false},
    {0x4d44, "vfat", false},
    {0x2011BAB0, "exfat", false},
    {0x5346544E, "ntfs", false},
    {0x7366746E, "ntfs3", false},
    {0x65735546, "fuse", false},
    {0x6969, "nfs", false},
    {0xFF534D42, "cifs", false},
    {0xFE534D42, "smb2", false},
    {0x01021997, "9p", false},
    {0x794C7630, "overlay", false},
    {0x73717368, "squashfs", false},
    {0xE0F5E1E2, "erofs", false},
    {0x9660, "iso9660", false},
    {0x15013346, "udf", false},
    {0x482B, "hfsplus", false},
    {0x2FC12FC1, "zfs", false},
    {0x01021994, "tmpfs", true},
    {0x858458F6, "ramfs", true},
};

// The logical block size of the block device under `dev`, from sysfs (a partition's own folder
// has no queue/: its disk's is one level up). 0 when there is none (FUSE, NFS, tmpfs: devices
// of major 0) or it cannot be read.
std::uint32_t logicalBlockSize(dev_t dev)
{
    if (major(dev) == 0)
        return 0;
    const QByteArray base = "/sys/dev/block/" + QByteArray::number(major(dev)) + ':'
        + QByteArray::number(minor(dev)) + '/';
    for (const char* rel : {"queue/logical_block_size", "../queue/logical_block_size"}) {
        UniqueFd fd(::open((base + rel).constData(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            continue;
        char text[32] = {};
        const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
        if (n <= 0)
            continue;
        const unsigned long size = std::strtoul(text, nullptr, 10);
        if (size > 0 && size <= (1u << 16) && isPowerOfTwo(std::uint32_t(size)))
            return std::uint32_t(size);
    }
    return 0;
}

void setDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && bool(flags & O_DIRECT) != on)
        ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT);
}

// cachestat(2), Linux 6.5; the C library has no wrapper yet.
constexpr long kCachestatCall = 451;
struct CachestatRange
{
    std::uint64_t offset;
    std::uint64_t length; // 0: to the end of the file
};
struct Cachestat
{
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};
std::atomic<bool> g_noCachestat{false};

qint64 residentPagesByMincore(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    if (st.st_size == 0)
        return 0;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    // A window at a time, so that a huge file needs no vector as long as it has pages.
    std::array<unsigned char, 4096> vec;
    const std::size_t total = std::size_t(st.st_size);
    qint64 resident = 0;
    for (std::size_t at = 0; at < total; at += vec.size() * page) {
        const std::size_t length = std::min(total - at, vec.size() * page);
        if (::mincore(static_cast<char*>(map) + at, length, vec.data()) != 0) {
            resident = -1;
            break;
        }
        const std::size_t pages = (length + page - 1) / page;
        resident += std::count_if(vec.begin(), vec.begin() + qsizetype(pages),
                                  [](unsigned char v) { return v & 1; });
    }
    ::munmap(map, total);
    return resident;
}

QString filesText(qint64 n)
{
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

QString refusedText(const ReadSummary::Group& g)
{
    return g.refused ? QStringLiteral("direct reads refused, and ") : QString();
}

} // namespace

bool DirectAlignment::fits(const void* buffer, std::size_t length, std::uint64_t position) const
{
    return reinterpret_cast<std::uintptr_t>(buffer) % memory == 0 && length % offset == 0
        && position % offset == 0;
}

FileSystemType fileSystemType(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return {};
    const auto magic = std::uint32_t(fs.f_type);
    for (const FileSystemMagic& known : kFileSystems)
        if (known.magic == magic)
            return {magic, known.inMemory};
    return {magic, false};
}

QByteArray fileSystemName(std::uint32_t magic)
{
    if (magic == 0)
        return QByteArrayLiteral("unknown");
    for (const FileSystemMagic& known : kFileSystems)
        if (known.magic == magic)
            return QByteArray(known.name);
    return "0x" + QByteArray::number(magic, 16);
}

DirectSupport directSupport(int fd, std::uint32_t fileSystem)
{
    DirectSupport support;
    struct statx sx {};
    const bool known = ::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_BLOCKS | STATX_SIZE, &sx) == 0;
    // A size without a block of its own: the bytes a read gives come from the file's metadata
    // (inline data, a tail packed with the inode) or are holes, and that metadata sits in the
    // file system's cache, where neither a direct read nor the drop of the file's pages reaches.
    // The file systems count blocks not yet allocated (delayed allocation) here too.
    if (known && (sx.stx_mask & STATX_BLOCKS) && (sx.stx_mask & STATX_SIZE) && sx.stx_blocks == 0
        && sx.stx_size > 0)
        support.outsideBlocks = CacheReason::NoDataBlocks;
    // ext4 keeps inline data in the inode even where an extended-attribute block gives the file
    // blocks to count. Asked of ext4 only: on FUSE the ioctl would go to the server for each file.
    // Inline data fits in an inode, and an inode is never larger than a block: a file of a block
    // or more is spared the call (most files a verification reads).
    const bool mayBeInline = !known || !(sx.stx_mask & STATX_SIZE) || sx.stx_size < sx.stx_blksize;
    if (fileSystem == kExt4Magic && mayBeInline) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INLINE_DATA_FL))
            support.outsideBlocks = CacheReason::InsideInode;
    }
    if (known && (sx.stx_mask & STATX_DIOALIGN)) {
        // Both zero: this file cannot do direct I/O, though the file system may still accept
        // O_DIRECT and then quietly read through the cache (ext4 with inline data).
        if (sx.stx_dio_offset_align == 0) {
            support.possible = false;
            return support;
        }
        DirectAlignment align;
        align.memory = std::max<std::uint32_t>(sx.stx_dio_mem_align, 1);
        align.offset = sx.stx_dio_offset_align;
        if (isPowerOfTwo(align.memory) && isPowerOfTwo(align.offset)) {
            support.align = align;
            return support;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        if (const std::uint32_t block = logicalBlockSize(st.st_dev))
            support.align = {block, block};
    return support;
}

qint64 cachedPages(int fd)
{
    if (!g_noCachestat.load(std::memory_order_relaxed)) {
        CachestatRange range{0, 0};
        Cachestat stat{};
        if (::syscall(kCachestatCall, fd, &range, &stat, 0) == 0)
            return qint64(stat.cached);
        // Not this kernel, or a sandbox that forbids it: mincore from now on. Any other error
        // (a file system it cannot look into) is this file's alone.
        if (errno == ENOSYS || errno == EPERM)
            g_noCachestat.store(true, std::memory_order_relaxed);
    }
    return residentPagesByMincore(fd);
}

void fallBackFromDirect(int fd, CopyRead& read, int error)
{
    read.directError = error;
    read.align = {};
    setDirect(fd, false);
    // Dirty pages would survive the drop. Writing them back is all the read needs: fsync would
    // add a journal commit and a flush of the device's cache for every file. A failed write-back
    // is not judged here: the check below sees what stayed.
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                        | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    qint64 left = cachedPages(fd);
    if (left > 0) {
        // A page that was still under writeback at the first drop is clean by now.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        left = cachedPages(fd);
    }
    if (left == 0) {
        read.how = HowRead::DroppedThenRead;
        read.why = CacheReason::None;
    } else {
        read.how = HowRead::Cache;
        read.why = left < 0 ? CacheReason::Unverifiable : CacheReason::PagesStayed;
    }
}

FileSystemType FileSystemTypes::typeOf(int fd, dev_t device)
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [known, type] : m_known)
            if (known == device)
                return type;
    }
    const FileSystemType type = fileSystemType(fd);
    if (type.magic == 0)
        return type; // not known: asked again next time
    std::lock_guard lock(m_mutex);
    try {
        m_known.emplace_back(device, type);
    } catch (const std::bad_alloc&) {
        // Not kept: asked again next time.
    }
    return type;
}

CopyRead prepareCopyRead(int fd, ReadMode mode, CopyReader reader, FileSystemTypes* types, dev_t device)
{
    CopyRead read;
    const FileSystemType type = types ? types->typeOf(fd, device) : fileSystemType(fd);
    read.fileSystem = type.magic;
    if (mode == ReadMode::Cached) {
        read.how = HowRead::Cache;
        read.why = CacheReason::Asked;
        return read;
    }
    read.named = mode == ReadMode::RequireDevice;
    read.why = CacheReason::None;
    if (type.inMemory) {
        read.how = HowRead::Memory;
        return read;
    }
    const DirectSupport support = directSupport(fd, type.magic);
    if (support.outsideBlocks != CacheReason::None) {
        // Read through the cache as it stands: no read of ours reaches the medium for it.
        read.how = HowRead::Cache;
        read.why = support.outsideBlocks;
        return read;
    }
    if (reader == CopyReader::DropFirst) {
        fallBackFromDirect(fd, read, 0);
        if (read.how == HowRead::DroppedThenRead)
            return read;
        // Pages held elsewhere: slow direct reads rather than the cache's bytes.
        read.why = CacheReason::None;
    }
    if (!support.possible || support.align.memory > kDirectBufferAlignment
        || support.align.offset > kDirectBufferAlignment) {
        fallBackFromDirect(fd, read, EINVAL);
        return read;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        fallBackFromDirect(fd, read, errno);
        return read;
    }
    read.how = HowRead::Device;
    read.align = support.align;
    return read;
}

Expected<std::size_t> readCopy(int fd, CopyRead& read, void* buffer, std::size_t length,
                               const QString& path)
{
    for (;;) {
        std::size_t asked = length;
        if (read.how == HowRead::Device) {
            // A shorter read than asked is allowed; a read shorter than one unit is not possible.
            asked -= asked % read.align.offset;
            if (asked == 0 || reinterpret_cast<std::uintptr_t>(buffer) % read.align.memory != 0) {
                fallBackFromDirect(fd, read, EINVAL);
                continue;
            }
        }
        const ssize_t n = ::read(fd, buffer, asked);
        if (n >= 0)
            return std::size_t(n);
        if (errno == EINTR)
            continue;
        // The file system refused this direct read (or the position was left unaligned by a
        // short one): no fault of the file.
        if (errno == EINVAL && read.how == HowRead::Device) {
            fallBackFromDirect(fd, read, EINVAL);
            continue;
        }
        return Failure::fromErrno(path);
    }
}

struct DirectReadAhead::Impl
{
    struct Slot
    {
        std::uint64_t offset = 0;
        int result = 0;
        bool issued = false; // a read was asked for this slot and not yet handed out
        bool done = false;   // ... and it has completed, with `result`
    };

    io_uring ring {};
    std::size_t block = 0;
    std::vector<AlignedBuffer> buffers;
    std::vector<Slot> slots;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t issueAt = 0;  // the next offset to ask for
    std::size_t current = 0;    // the slot handed out next
    std::optional<std::size_t> held; // handed out last: asked again at the next call
    unsigned inFlight = 0;      // submitted and not yet completed
    bool stopNext = false;      // a short read ended a block early: the next call stops
    bool broken = false;        // the ring failed: prepared reads may never be submitted
    bool made = false;          // the ring was set up

    ~Impl()
    {
        if (!made)
            return;
        drain();
        ::io_uring_queue_exit(&ring);
    }

    void prepare(std::size_t i)
    {
        Slot& slot = slots[i];
        slot.issued = false;
        slot.done = false;
        if (issueAt >= size)
            return;
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring);
        if (!sqe) { // the ring has room for every slot: never
            broken = true;
            return;
        }
        ::io_uring_prep_read(sqe, fd, buffers[i].data(), unsigned(block), issueAt);
        ::io_uring_sqe_set_data(sqe, reinterpret_cast<void*>(std::uintptr_t(i)));
        slot.offset = issueAt;
        slot.issued = true;
        issueAt += block;
    }

    bool submit()
    {
        const unsigned pending = ::io_uring_sq_ready(&ring);
        if (pending == 0)
            return !broken;
        int n;
        do
            n = ::io_uring_submit(&ring);
        while (n == -EINTR);
        if (n < 0 || unsigned(n) != pending) {
            // Reads prepared and not submitted would go out with a later call: the ring is used no more.
            broken = true;
            if (n > 0)
                inFlight += unsigned(n);
            return false;
        }
        inFlight += unsigned(n);
        return true;
    }

    // Takes one completion; false when the ring cannot give it.
    bool reap()
    {
        io_uring_cqe* cqe = nullptr;
        int r;
        do
            r = ::io_uring_wait_cqe(&ring, &cqe);
        while (r == -EINTR);
        if (r < 0 || !cqe) {
            broken = true;
            return false;
        }
        Slot& slot = slots[std::size_t(reinterpret_cast<std::uintptr_t>(::io_uring_cqe_get_data(cqe)))];
        slot.result = cqe->res;
        slot.done = true;
        ::io_uring_cqe_seen(&ring, cqe);
        --inFlight;
        return true;
    }

    void drain()
    {
        while (inFlight > 0 && reap()) {
        }
        for (Slot& slot : slots)
            slot.issued = false;
        held.reset();
    }
};

std::unique_ptr<DirectReadAhead> DirectReadAhead::create(unsigned depth, std::size_t blockBytes)
{
    try {
        auto impl = std::make_unique<Impl>();
        impl->block = (std::max<std::size_t>(blockBytes, kDirectBufferAlignment) + kDirectBufferAlignment - 1)
            & ~(kDirectBufferAlignment - 1);
        depth = std::max(depth, 2u);
        if (::io_uring_queue_init(depth, &impl->ring, 0) < 0)
            return nullptr;
        impl->made = true;
        impl->buffers.reserve(depth);
        for (unsigned i = 0; i < depth; ++i)
            impl->buffers.emplace_back(impl->block);
        impl->slots.resize(depth);
        return std::unique_ptr<DirectReadAhead>(new DirectReadAhead(std::move(impl)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DirectReadAhead::DirectReadAhead(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

DirectReadAhead::~DirectReadAhead() = default;

std::size_t DirectReadAhead::blockBytes() const
{
    return m->block;
}

bool DirectReadAhead::broken() const
{
    return m->broken;
}

void DirectReadAhead::start(int fd, std::uint64_t size)
{
    m->drain();
    m->fd = fd;
    m->size = size;
    m->issueAt = 0;
    m->current = 0;
    m->stopNext = false;
    for (std::size_t i = 0; i < m->slots.size(); ++i)
        m->prepare(i);
    m->submit();
}

DirectReadAhead::Next DirectReadAhead::next(Block& block, int& error)
{
    error = 0;
    auto stop = [&](int err) {
        m->drain();
        error = err;
        return Next::Stopped;
    };
    if (m->stopNext)
        return stop(0);
    if (m->held) {
        m->prepare(*m->held);
        m->held.reset();
        m->submit();
    }
    Impl::Slot& slot = m->slots[m->current];
    if (!slot.issued)
        return m->broken ? stop(0) : Next::End;
    while (!slot.done)
        if (!m->reap())
            return stop(0);
    if (slot.result == -ECANCELED || slot.result == -EAGAIN || slot.result == -EINTR
        || slot.result == -EBUSY) {
        // The ring's fault, not the file's (its worker threads could not be made: a process
        // limit): the rest is read another way, and this ring is used no more.
        m->broken = true;
        return stop(0);
    }
    if (slot.result < 0)
        return stop(-slot.result);
    block.data = m->buffers[m->current].data();
    block.length = std::size_t(slot.result);
    block.offset = slot.offset;
    if (block.length < m->block && block.offset + block.length < m->size)
        m->stopNext = true;
    m->held = m->current;
    m->current = (m->current + 1) % m->slots.size();
    return Next::Given;
}

void DirectReadAhead::finish()
{
    m->drain();
}

DirectReadAhead* DirectReadAhead::forThisThread()
{
    thread_local std::unique_ptr<DirectReadAhead> ahead;
    thread_local bool unavailable = false;
    if (ahead && ahead->broken())
        ahead.reset();
    if (!ahead && !unavailable) {
        ahead = create();
        unavailable = !ahead;
    }
    return ahead.get();
}

void AlignedBuffer::Free::operator()(std::uint8_t* p) const
{
    std::free(p);
}

AlignedBuffer::AlignedBuffer(std::size_t bytes)
    : m_size((std::max<std::size_t>(bytes, 1) + kDirectBufferAlignment - 1) & ~(kDirectBufferAlignment - 1))
{
    m_data.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectBufferAlignment, m_size)));
    if (!m_data)
        throw std::bad_alloc();
}

namespace {

auto groupKey(const ReadSummary::Group& g)
{
    return std::tie(g.how, g.why, g.fileSystem, g.refused);
}

void addTo(std::vector<ReadSummary::Group>& groups, const ReadSummary::Group& one)
{
    // Kept sorted, so that summaries merged in any order read the same.
    auto at = std::lower_bound(groups.begin(), groups.end(), one,
                               [](const auto& a, const auto& b) { return groupKey(a) < groupKey(b); });
    if (at != groups.end() && groupKey(*at) == groupKey(one))
        at->files += one.files;
    else
        groups.insert(at, one);
}

} // namespace

void ReadSummary::add(const CopyRead& read, const QString& path) noexcept
{
    try {
        addTo(m_groups, Group{read.how, read.why, read.fileSystem,
                              read.how != HowRead::Device && read.directError != 0, 1});
    } catch (const std::bad_alloc&) {
        ++m_unrecorded;
        return;
    }
    if (!read.named || readFromDevice(read.how))
        return;
    try {
        if (path.isEmpty())
            ++m_unnamed;
        else
            m_notFromDevice.push_back({path, read});
    } catch (const std::bad_alloc&) {
        ++m_unnamed;
    }
}

void ReadSummary::merge(const ReadSummary& other)
{
    for (const Group& g : other.m_groups)
        addTo(m_groups, g);
    m_notFromDevice.insert(m_notFromDevice.end(), other.m_notFromDevice.begin(),
                           other.m_notFromDevice.end());
    m_unrecorded += other.m_unrecorded;
    m_unnamed += other.m_unnamed;
}

qint64 ReadSummary::files() const
{
    qint64 n = m_unrecorded;
    for (const Group& g : m_groups)
        n += g.files;
    return n;
}

qint64 ReadSummary::files(HowRead how) const
{
    qint64 n = 0;
    for (const Group& g : m_groups)
        if (g.how == how)
            n += g.files;
    return n;
}

bool ReadSummary::allFromDevice() const
{
    return !m_groups.empty()
        && files(HowRead::Device) + files(HowRead::DroppedThenRead) == files();
}

bool readFromDevice(HowRead how)
{
    return how == HowRead::Device || how == HowRead::DroppedThenRead;
}

QString notFromDeviceReason(const CopyRead& read)
{
    const QString fs = QString::fromUtf8(fileSystemName(read.fileSystem));
    switch (read.how) {
    case HowRead::Device:
    case HowRead::DroppedThenRead:
        return QString();
    case HowRead::Memory:
        return QStringLiteral("read from memory: %1 keeps files in memory").arg(fs);
    case HowRead::Cache:
        break;
    }
    const QString refused = read.directError != 0 ? QStringLiteral("direct reads refused, and ")
                                                  : QString();
    switch (read.why) {
    case CacheReason::PagesStayed:
        return QStringLiteral("read through the page cache on %1: %2its cached pages stayed after "
                              "the drop (mapped or locked by another program, or not written back)")
            .arg(fs, refused);
    case CacheReason::Unverifiable:
        return QStringLiteral("read through the page cache on %1: %2whether its cached pages were "
                              "dropped could not be checked").arg(fs, refused);
    case CacheReason::InsideInode:
        return QStringLiteral("read from memory on %1: its data is kept inside the inode, whose "
                              "block stays in the file system's cache").arg(fs);
    case CacheReason::NoDataBlocks:
        return QStringLiteral("read from memory on %1: it has no data blocks of its own (its data "
                              "is kept with its metadata, or it holds only holes)").arg(fs);
    case CacheReason::Asked:
    case CacheReason::None:
        break;
    }
    return QStringLiteral("read through the page cache, as asked (%1)").arg(fs);
}

QStringList ReadSummary::lines() const
{
    const bool allDevice = allFromDevice();
    QStringList out;
    if (allDevice) {
        // The file systems named: what "the device" is behind a network or FUSE mount is the
        // server's to say.
        QStringList names;
        for (const Group& g : m_groups)
            if (!names.contains(QString::fromUtf8(fileSystemName(g.fileSystem))))
                names << QString::fromUtf8(fileSystemName(g.fileSystem));
        names.sort();
        out << QStringLiteral("the copy was read from the device: %1 (%2)")
                   .arg(filesText(files()), names.join(QStringLiteral(", ")));
    }
    for (const Group& g : m_groups) {
        if (allDevice && !g.refused)
            continue;
        const QString n = filesText(g.files);
        const QString fs = QString::fromUtf8(fileSystemName(g.fileSystem));
        switch (g.how) {
        case HowRead::Device:
            out << QStringLiteral("%1 read from the device (%2)").arg(n, fs);
            break;
        case HowRead::DroppedThenRead:
            out << (g.refused ? QStringLiteral("%1 on %2: direct reads refused; their cached "
                                               "pages were dropped, then read from the device")
                              : QStringLiteral("%1 read from the device (%2), their cached pages "
                                               "dropped first")).arg(n, fs);
            break;
        case HowRead::Memory:
            out << QStringLiteral("%1 read from memory (the file system keeps files in memory): "
                                  "%2").arg(n, fs);
            break;
        case HowRead::Cache:
            switch (g.why) {
            case CacheReason::PagesStayed:
                out << QStringLiteral("%1 on %2 read through the page cache: %3cached pages "
                                      "stayed after the drop (mapped or locked by another "
                                      "program, or not written back)").arg(n, fs, refusedText(g));
                break;
            case CacheReason::Unverifiable:
                out << QStringLiteral("%1 on %2 read through the page cache: %3whether their "
                                      "cached pages were dropped could not be checked")
                           .arg(n, fs, refusedText(g));
                break;
            case CacheReason::InsideInode:
                out << QStringLiteral("%1 on %2 read from memory: their data is kept inside the "
                                      "inode, whose block stays in the file system's cache (no "
                                      "read reaches the device for them)").arg(n, fs);
                break;
            case CacheReason::NoDataBlocks:
                out << QStringLiteral("%1 on %2 read from memory: they have no data blocks of "
                                      "their own (their data is kept with their metadata, or "
                                      "they hold only holes), so no read reaches the device "
                                      "for them").arg(n, fs);
                break;
            case CacheReason::Asked:
            case CacheReason::None:
                out << QStringLiteral("%1 read through the page cache, as asked (%2)").arg(n, fs);
                break;
            }
            break;
        }
    }
    if (m_unrecorded > 0)
        out << QStringLiteral("%1: how they were read was not recorded (no memory)").arg(filesText(m_unrecorded));
    return out;
}

} // namespace concordix
