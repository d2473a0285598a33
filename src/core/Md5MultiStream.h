#pragma once
// One file in flight in MultiDigester, and the calls that open it and read its segments. Private
// to the Md5Multi* sources.

#include "Digest.h"
#include "Expected.h"
#include "FileSystem.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace concordix::md5multi {

// The words digestFile uses for a file that became shorter while it was read.
QString shorterReason();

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
    std::size_t index = 0;
    QString path;
    UniqueFd fd;
    std::uint64_t size = 0;   // from fstat at opening: the content digested
    std::uint64_t offset = 0; // bytes read so far
    const std::uint8_t* cur = nullptr;
    std::size_t blocks = 0;
    bool last = false;               // the current segment ends the message
    std::uint32_t state[4] = {};     // the chaining value while the stream is in no lane
};
using StreamPtr = std::unique_ptr<Stream>;

// As digestFile opens: non-blocking (a FIFO would otherwise hang here; it is refused after
// fstat), regular files only, a shared advisory lock that fails on an exclusive holder.
Expected<void> openStream(Stream& s);

// Reads the next segment: a whole chunk, or what is left up to the size seen at opening, in
// which case the padding follows it and the descriptor is closed at once.
Expected<void> loadSegment(Stream& s);

// The bytes the next segment holds: a chunk, or what is left.
std::size_t segmentBytes(const Stream& s);

// Completes the next segment of which the first `got` bytes are already in the buffer: reads the
// rest, then sets cur, blocks and last (with the padding when it reaches the size). Leaves the
// descriptor open.
Expected<void> completeSegment(Stream& s, std::size_t got);

// After fstat (or statx): refuses what is not a regular file, takes the shared lock, notes the
// size and advises sequential reading for a file of several segments.
Expected<void> acceptOpened(Stream& s, bool regular, std::uint64_t size);

Md5Bytes digestOf(const std::uint32_t state[4]);

} // namespace concordix::md5multi
