// The portable lane kernel, the OpenSSL one-stream block function, and the choice of a kernel
// family from the CPU's features.

#include "Md5MultiKernel.h"
#include "Md5MultiSteps.h"

// MD5_CTX is used only as a carrier for OpenSSL's block function: its chaining words are
// loaded and read back around MD5_Update on whole blocks. The low-level interface is deprecated
// in OpenSSL 3 but is the only one that accepts a chaining value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstdlib>
#include <cstring>

namespace concordix {

void Md5LaneState::reset(int lane)
{
    a[lane] = 0x67452301u;
    b[lane] = 0xefcdab89u;
    c[lane] = 0x98badcfeu;
    d[lane] = 0x10325476u;
}

void Md5LaneState::digest(int lane, std::uint8_t out[16]) const
{
    const std::uint32_t words[4] = {a[lane], b[lane], c[lane], d[lane]};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[4 * w + i] = std::uint8_t(words[w] >> (8 * i));
}

namespace {

inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

inline std::uint32_t wordAt(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

#define CX_F(b, c, d) (((b) & (c)) | (~(b) & (d)))
#define CX_G(b, c, d) (((b) & (d)) | ((c) & ~(d)))
#define CX_H(b, c, d) ((b) ^ (c) ^ (d))
#define CX_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define CX_STEP(f, A, B, C, D, k, s, t, i) A = B + rotl(A + CX_##f(B, C, D) + x[k] + (t), s);

// The RFC's block function, written plainly: the reference the vector kernels are checked
// against, and what runs on a CPU without them.
void compressOne(std::uint32_t& aOut, std::uint32_t& bOut, std::uint32_t& cOut, std::uint32_t& dOut,
                 const std::uint8_t* data, std::size_t blocks)
{
    std::uint32_t a = aOut, b = bOut, c = cOut, d = dOut;
    for (std::size_t n = 0; n < blocks; ++n, data += 64) {
        std::uint32_t x[16];
        for (int k = 0; k < 16; ++k)
            x[k] = wordAt(data + 4 * k);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        CONCORDIX_MD5_STEPS(CX_STEP)
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    aOut = a;
    bOut = b;
    cOut = c;
    dOut = d;
}

#undef CX_STEP
#undef CX_F
#undef CX_G
#undef CX_H
#undef CX_I

template <int Lanes>
void compressPortable(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    for (int l = 0; l < Lanes; ++l)
        if (data[l])
            compressOne(st.a[l], st.b[l], st.c[l], st.d[l], data[l], blocks);
}

const Md5LaneKernel kPortable[] = {
    {"portable", Md5Kernel::Portable, kMd5MaxLanes, compressPortable<kMd5MaxLanes>},
};

Md5Kernel detectBest()
{
    if (md5KernelSupported(Md5Kernel::Avx512))
        return Md5Kernel::Avx512;
    if (md5KernelSupported(Md5Kernel::Avx2))
        return Md5Kernel::Avx2;
    return Md5Kernel::Portable;
}

} // namespace

std::span<const Md5LaneKernel> md5kernels::portable()
{
    return kPortable;
}

bool md5KernelSupported(Md5Kernel family)
{
    switch (family) {
    case Md5Kernel::Auto:
    case Md5Kernel::Portable:
    case Md5Kernel::OpenSsl:
        return true;
    case Md5Kernel::Avx2:
        // __builtin_cpu_supports also checks that the system saves the wide registers.
        return __builtin_cpu_supports("avx2") && !md5kernels::avx2().empty();
    case Md5Kernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
               && __builtin_cpu_supports("avx512vl") && !md5kernels::avx512().empty();
    }
    return false;
}

std::span<const Md5LaneKernel> md5LaneKernels(Md5Kernel family)
{
    if (family == Md5Kernel::Auto)
        family = selectedMd5Kernel();
    if (!md5KernelSupported(family))
        return {};
    switch (family) {
    case Md5Kernel::Portable:
        return md5kernels::portable();
    case Md5Kernel::Avx2:
        return md5kernels::avx2();
    case Md5Kernel::Avx512:
        return md5kernels::avx512();
    case Md5Kernel::Auto:
    case Md5Kernel::OpenSsl:
        break;
    }
    return {};
}

Md5Kernel selectedMd5Kernel()
{
    // Read at each call (a digester asks once per construction), so a test may change it.
    Md5Kernel asked = Md5Kernel::Auto;
    const char* env = std::getenv("CONCORDIX_MD5_KERNEL");
    // A kernel the CPU cannot run is ignored rather than obeyed into a crash.
    if (env && parseMd5Kernel(env, asked) && asked != Md5Kernel::Auto && md5KernelSupported(asked))
        return asked;
    return detectBest();
}

const char* md5KernelName(Md5Kernel family)
{
    switch (family) {
    case Md5Kernel::Auto:
        return "auto";
    case Md5Kernel::Portable:
        return "portable";
    case Md5Kernel::Avx2:
        return "avx2";
    case Md5Kernel::Avx512:
        return "avx512";
    case Md5Kernel::OpenSsl:
        return "openssl";
    }
    return "?";
}

bool parseMd5Kernel(const char* text, Md5Kernel& family)
{
    for (Md5Kernel k : {Md5Kernel::Auto, Md5Kernel::Portable, Md5Kernel::Avx2, Md5Kernel::Avx512,
                        Md5Kernel::OpenSsl}) {
        if (std::strcmp(text, md5KernelName(k)) == 0) {
            family = k;
            return true;
        }
    }
    return false;
}

int md5PadFinal(std::uint8_t* block, std::size_t tail, std::uint64_t total)
{
    const int blocks = tail < 56 ? 1 : 2;
    block[tail] = 0x80;
    std::memset(block + tail + 1, 0, std::size_t(64 * blocks - 8) - tail - 1);
    const std::uint64_t bits = total << 3;
    for (int i = 0; i < 8; ++i)
        block[64 * blocks - 8 + i] = std::uint8_t(bits >> (8 * i));
    return blocks;
}

void md5CompressOpenSsl(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks)
{
    MD5_CTX ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.A = state[0];
    ctx.B = state[1];
    ctx.C = state[2];
    ctx.D = state[3];
    // With nothing buffered (num == 0) and whole blocks, MD5_Update runs the block function over
    // the data in place and buffers nothing.
    MD5_Update(&ctx, data, blocks * 64);
    state[0] = ctx.A;
    state[1] = ctx.B;
    state[2] = ctx.C;
    state[3] = ctx.D;
}

} // namespace concordix
