#pragma once
// Lane kernels: the MD5 block function run on many independent streams at once, one stream per
// 32-bit SIMD lane. This is the layer below MultiDigester (Md5Multi.h); tests and benchmarks
// call it directly. Padding and the length block are the caller's job: a kernel only compresses
// whole 64-byte blocks.

#include <cstddef>
#include <cstdint>
#include <span>

namespace concordix {

// A family of kernels, by the instructions it needs.
enum class Md5Kernel {
    Auto,     // the best the CPU runs (or CONCORDIX_MD5_KERNEL when set)
    Portable, // plain C++, one lane after another: the reference, runs everywhere
    Avx2,     // 8 lanes per 256-bit register
    Avx512,   // 16 lanes per 512-bit register (AVX-512 F, BW and VL)
    OpenSsl,  // one stream at a time through OpenSSL's block function; no lanes
};

constexpr int kMd5MaxLanes = 64;

// The chaining values of up to kMd5MaxLanes streams, one array per word, lane i at index i.
struct alignas(64) Md5LaneState
{
    std::uint32_t a[kMd5MaxLanes];
    std::uint32_t b[kMd5MaxLanes];
    std::uint32_t c[kMd5MaxLanes];
    std::uint32_t d[kMd5MaxLanes];

    // Puts lane i back to the initial value of RFC 1321.
    void reset(int lane);
    // The digest of lane i once its padded last block has been compressed.
    void digest(int lane, std::uint8_t out[16]) const;
};

// Compresses `blocks` consecutive 64-byte blocks of every lane i < lanes: lane i reads
// data[i][0 .. 64 * blocks). A null data[i] marks an idle lane: nothing is read for it and its
// state afterwards is unspecified. Lanes at or beyond the kernel's width are left untouched.
using Md5CompressFn = void (*)(Md5LaneState& state, const std::uint8_t* const* data,
                               std::size_t blocks);

struct Md5LaneKernel
{
    const char* name;   // "avx512x16", ...
    Md5Kernel family;
    int lanes;          // the lanes it computes, from lane 0
    Md5CompressFn compress;
};

// The kernels of a family, narrowest first; empty when this CPU cannot run the family (or it has
// no lane kernels: OpenSsl). Auto resolves to selectedMd5Kernel().
std::span<const Md5LaneKernel> md5LaneKernels(Md5Kernel family);

bool md5KernelSupported(Md5Kernel family);

// The family used when none is asked for: CONCORDIX_MD5_KERNEL (portable, avx2, avx512,
// openssl) when set to one this CPU runs, else the widest the CPU runs.
Md5Kernel selectedMd5Kernel();

const char* md5KernelName(Md5Kernel family);
// Accepts the names of md5KernelName ("auto" included); false for anything else.
bool parseMd5Kernel(const char* text, Md5Kernel& family);

// Ends a message: puts the 0x80 byte, the zero fill and the message length in bits after the
// last `tail` bytes (tail < 64) that `block` already holds, where `total` is the length of the
// whole message. Returns the blocks (1 or 2) to compress from `block`, which must have room
// for 128 bytes.
int md5PadFinal(std::uint8_t* block, std::size_t tail, std::uint64_t total);

// One stream through OpenSSL's block function: the same contract as a lane kernel for lane 0
// only (a, b, c, d of lane 0 in and out).
void md5CompressOpenSsl(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);

namespace md5kernels {
// Each returns the family's kernels, narrowest first (empty when not compiled in).
std::span<const Md5LaneKernel> portable();
std::span<const Md5LaneKernel> avx2();
std::span<const Md5LaneKernel> avx512();
} // namespace md5kernels

} // namespace concordix
