#pragma once
// Opens a batch of files and reads their first segment through io_uring. One file costs seven
// system calls (stat, open, fstat, flock, read, fstat, close); each call's entry and exit alone costs about a
// microsecond on a virtual machine with today's mitigations, more than digesting 4 KiB in lanes.
// Through the ring, the stats, opens, reads and closes of a whole batch take one call each;
// flock has no ring operation and stays a call per file. A file that fits one read has its
// descriptor stat'ed once, after the read, which serves both as the check that it is the file
// looked at and as the check that it did not change (see open()). Measured on 2 cores, warm
// cache, wall time of `concordix-cli verify -r` against CONCORDIX_MD5_RING=0: 1.60x faster on
// 100,000 files of 4 KiB per side, 1.37x on 20,000 of 16 KiB (bench/verify.sh trees b and d).
// Private to the Md5Multi* sources.

#include "Md5MultiStream.h"

#include <cstddef>
#include <memory>

namespace concordix::md5multi {

struct Batch; // one call of RingOpener::open

class RingOpener
{
public:
    // Null when io_uring, or one of the operations used, is not available (an old kernel, a
    // system that disables it, a sandbox): files are then opened one call at a time.
    static std::unique_ptr<RingOpener> create(unsigned batch);
    ~RingOpener(); // closes the descriptors still pending

    RingOpener(const RingOpener&) = delete;
    RingOpener& operator=(const RingOpener&) = delete;

    // The most streams open() takes at once.
    unsigned batch() const;

    // Opens each stream (its path set) as openStream does, a stat of each entry before its
    // open, and reads its first segment as loadSegment does (through the ring for a file that
    // fits one segment, with plain reads for a larger one or one whose end the first read did
    // not reach); results[i] says what became of streams[i]. A file that fits one read is locked
    // (and a write under way waited for) as soon as it is open, then read, then its descriptor
    // is stat'ed: what was read is used only when that stat shows the regular file looked at,
    // unchanged since the look; otherwise the file fails as openRegularFile or confirmUnchanged
    // fails on it. A larger file's descriptor is checked before its first read, as openStream
    // checks it. An operation the ring itself fails (its worker threads could not be made, no
    // memory for it) sends the batch, and every later one, through plain calls: never a file's
    // failure. The descriptors of streams read to their end, and of those that failed, are
    // closed along with the next batch (or by the destructor); the others stay open in their
    // stream for the following segments. Paths longer than PATH_MAX go through openStream and
    // loadSegment.
    void open(Stream* const* streams, std::size_t count, Expected<void>* results);

    // Closes now the descriptors left from the last batch (when descriptors run short).
    void flush();

private:
    struct Ring;
    bool lookAtEntries(Batch& b);
    bool openEntries(Batch& b);
    void acceptOpenedEntries(Batch& b);
    bool readSmallFiles(Batch& b, std::size_t count);
    explicit RingOpener(std::unique_ptr<Ring> ring);
    std::unique_ptr<Ring> m_ring;
};

} // namespace concordix::md5multi
