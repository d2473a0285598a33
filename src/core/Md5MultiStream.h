#pragma once
// One file in flight in MultiDigester, and the calls that open it and read its segments. Private
// to the Md5Multi* sources.

#include "DeviceRead.h"
#include "Digest.h"
#include "Expected.h"
#include "FileSystem.h"

#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace concordix::md5multi {

struct FreeBytes
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// One file in flight: its descriptor while content is left to read, and the part of its content
// read but not yet compressed (`blocks` whole blocks from `cur`). The segment that reaches the
// end of the file carries the padding and the length, so it is compressed like any other.
struct Stream
{
    // `stagger` moves the buffer's start by that many cache lines: buffers of equal size would
    // otherwise all begin at one offset within a page, and the lanes, reading side by side, would
    // compete for the same few sets of the first-level cache. Throws std::bad_alloc.
    Stream(std::size_t chunkBytes, int stagger);

    const std::size_t chunk;                         // a multiple of 64
    std::unique_ptr<std::uint8_t, FreeBytes> raw;
    std::uint8_t* buffer = nullptr;                  // chunk + room for the padding
    std::uint8_t* staggered = nullptr;               // the buffer's start for reads through the
                                                     // cache; a direct read's is aligned from it
    std::size_t index = 0;
    QString path;             // as shown in failures
    FileBeneath where;        // what is opened: beneath a root, or the whole path
    UniqueFd fd;
    struct stat opened {};    // fstat at opening, compared once the end is read
    std::uint64_t size = 0;   // the size it claimed then (a /proc file claims 0)
    std::uint64_t offset = 0; // bytes read so far
    const std::uint8_t* cur = nullptr;
    std::size_t blocks = 0;
    bool last = false;               // the current segment ends the message
    std::uint32_t state[4] = {};     // the chaining value while the stream is in no lane
    std::atomic<std::uint64_t>* bytesRead = nullptr; // MultiDigestOptions::bytesRead
    // A file of the copy (MultiDigestOptions::isCopy), read as `copyMode` says: a file read in
    // one segment with direct I/O, a larger one once its pages are dropped (DeviceRead.h).
    bool copy = false;
    ReadMode copyMode = ReadMode::FromDevice;
    CopyRead how;             // copy only: how it is being read
    // Copy only: the size it must claim, else it is not read (MultiDigestOptions::copySize).
    std::optional<std::uint64_t> requiredSize;
    FileSystemTypes* fileSystems = nullptr; // the run's, shared by its threads
};
using StreamPtr = std::unique_ptr<Stream>;

// Opens `where` as digestFile does (openRegularFile: looked at first, regular files only, the same
// file after opening, a shared advisory lock that fails on an exclusive holder).
Expected<void> openStream(Stream& s);

// Reads the next segment: a whole chunk, or what is left up to the end of the file, in which
// case the padding follows it, the file is checked unchanged since opening (confirmUnchanged)
// and the descriptor is closed at once.
Expected<void> loadSegment(Stream& s);

// Completes the next segment of which the first `got` bytes are already in the buffer (`ended`:
// the read that gave them found the end): reads on up to a whole chunk or the end of the file,
// then sets cur, blocks and last (with the padding when it reaches the end). Reads to the end
// as digestFile does: the end is a read that gives nothing, or a short one that reaches the size
// claimed at opening. Does not check the file unchanged, and leaves the descriptor open.
Expected<void> completeSegment(Stream& s, std::size_t got, bool ended);

// Whether a read of `got` bytes where `asked` were asked, with `total` read in all, ended the
// content of a file that claimed `size`.
bool readEnds(std::size_t got, std::size_t asked, std::uint64_t total, std::uint64_t size);

// After openRegularFile's look (`looked`) and the stat of the descriptor (`opened`), opened by
// other means: acceptOpenedFile, then notes the size and advises sequential reading for a file
// of several segments.
Expected<void> acceptOpened(Stream& s, const struct stat& looked, const struct stat& opened);

Md5Bytes digestOf(const std::uint32_t state[4]);

} // namespace concordix::md5multi
