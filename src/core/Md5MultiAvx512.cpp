// AVX-512 lane kernels: 8 lanes (256-bit registers, VL), 16 lanes, and 32 lanes as two
// interleaved sets of 16. One MD5 step is a long dependency chain (boolean function, add,
// rotate, add), so a second independent set keeps the vector units busy while the first waits.
// The instructions that make this family fast are vpternlogd (each boolean function in one
// instruction) and vprold (a rotate in one instruction).
//
// Only the functions between push_options and pop_options are compiled for AVX-512; callers
// reach them through md5LaneKernels(), which offers them only when the CPU runs them.

#include "Md5MultiKernel.h"
#include "Md5MultiSteps.h"

#include <immintrin.h>

namespace concordix {

namespace {

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
// GCC 12 warns inside its own AVX-512 headers (_mm512_undefined_epi32 is "uninitialised" by
// design); nothing in this file reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define CX_INLINE inline __attribute__((always_inline))

// Every loop over lanes, words and sets below is unrolled: the vectors must stay in registers,
// and GCC otherwise keeps the transposition's loops, passing rows through memory.

alignas(64) const std::uint8_t kIdleBlock[64] = {};
constexpr int kPrefetchBytes = 512;

// ---- 512-bit registers: 16 lanes ----

CX_INLINE __m512i add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }
CX_INLINE __m512i splat(__m512i, std::uint32_t v) { return _mm512_set1_epi32(int(v)); }
template <int S> CX_INLINE __m512i rol(__m512i x) { return _mm512_rol_epi32(x, S); }
template <int Imm> CX_INLINE __m512i tern(__m512i x, __m512i y, __m512i z)
{
    return _mm512_ternarylogic_epi32(x, y, z, Imm);
}
CX_INLINE __m512i load(const std::uint32_t* p, __m512i) { return _mm512_load_si512(p); }
CX_INLINE void store(std::uint32_t* p, __m512i v) { _mm512_store_si512(p, v); }

// Rows in: lane l's 16 message words. Out: x[k] holds word k of every lane.
CX_INLINE void loadWords(const std::uint8_t* const* p, __m512i* x)
{
    __m512i r[16], t[16];
    #pragma GCC unroll 32
    for (int l = 0; l < 16; ++l)
        r[l] = _mm512_loadu_si512(p[l]);
    #pragma GCC unroll 32
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // u[g][m]: 128-bit part q holds word 4q+m of lanes 4g .. 4g+3.
    __m512i u[4][4];
    #pragma GCC unroll 32
    for (int g = 0; g < 4; ++g) {
        u[g][0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[g][1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[g][2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[g][3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    #pragma GCC unroll 32
    for (int m = 0; m < 4; ++m) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[0][m], u[1][m], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[0][m], u[1][m], 0xEE);
        const __m512i v2 = _mm512_shuffle_i32x4(u[2][m], u[3][m], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[2][m], u[3][m], 0xEE);
        x[m] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        x[4 + m] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
        x[8 + m] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        x[12 + m] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
    }
}

// ---- 256-bit registers: 8 lanes ----

CX_INLINE __m256i add(__m256i x, __m256i y) { return _mm256_add_epi32(x, y); }
CX_INLINE __m256i splat(__m256i, std::uint32_t v) { return _mm256_set1_epi32(int(v)); }
template <int S> CX_INLINE __m256i rol(__m256i x) { return _mm256_rol_epi32(x, S); }
template <int Imm> CX_INLINE __m256i tern(__m256i x, __m256i y, __m256i z)
{
    return _mm256_ternarylogic_epi32(x, y, z, Imm);
}
CX_INLINE __m256i load(const std::uint32_t* p, __m256i)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
CX_INLINE void store(std::uint32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// Transposes an 8 x 8 matrix of words: in r[l] = 8 words of lane l, out x[k] = word k of all.
CX_INLINE void transpose8(const __m256i* r, __m256i* x)
{
    __m256i t[8];
    #pragma GCC unroll 32
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    __m256i u[2][4];
    #pragma GCC unroll 32
    for (int g = 0; g < 2; ++g) {
        u[g][0] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[g][1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[g][2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[g][3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    #pragma GCC unroll 32
    for (int m = 0; m < 4; ++m) {
        x[m] = _mm256_permute2x128_si256(u[0][m], u[1][m], 0x20);
        x[4 + m] = _mm256_permute2x128_si256(u[0][m], u[1][m], 0x31);
    }
}

CX_INLINE void loadWords(const std::uint8_t* const* p, __m256i* x)
{
    __m256i r[8];
    #pragma GCC unroll 32
    for (int half = 0; half < 2; ++half) {
        #pragma GCC unroll 32
        for (int l = 0; l < 8; ++l)
            r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[l] + 32 * half));
        transpose8(r, x + 8 * half);
    }
}

// ---- the block loop, for any register width and number of interleaved sets ----

// Truth tables of vpternlogd with operands (b, c, d) = (0xF0, 0xCC, 0xAA).
#define CX_F(b, c, d) tern<0xCA>(b, c, d) // (b & c) | (~b & d)
#define CX_G(b, c, d) tern<0xE4>(b, c, d) // (b & d) | (c & ~d)
#define CX_H(b, c, d) tern<0x96>(b, c, d) // b ^ c ^ d
#define CX_I(b, c, d) tern<0x39>(b, c, d) // c ^ (b | ~d)

// `pre` = A + X[k] + t does not depend on B, the word computed last, so it is ready early. The
// empty asm keeps the compiler from re-associating the sum, which would put an extra add on the
// chain through B. The constant is broadcast from memory (an operand of the add, not a separate
// instruction).
#define CX_STEP(f, A, B, C, D, k, s, t, i)                                                    \
    _Pragma("GCC unroll 4") for (int j = 0; j < Sets; ++j)                                     \
    {                                                                                          \
        V pre = add(A[j], add(x[j][k], splat(V{}, constants[i])));                            \
        asm("" : "+v"(pre));                                                                   \
        A[j] = add(B[j], rol<s>(add(pre, CX_##f(B[j], C[j], D[j]))));                          \
    }

template <class V, int Sets>
void compressLanes(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    constexpr int kWidth = int(sizeof(V) / 4);
    constexpr int kLanes = kWidth * Sets;
    const std::uint8_t* p[kLanes];
    std::size_t advance[kLanes];
    #pragma GCC unroll 32
    for (int l = 0; l < kLanes; ++l) {
        p[l] = data[l] ? data[l] : kIdleBlock;
        advance[l] = data[l] ? 64 : 0;
    }
    V a[Sets], b[Sets], c[Sets], d[Sets];
    #pragma GCC unroll 32
    for (int j = 0; j < Sets; ++j) {
        a[j] = load(st.a + kWidth * j, V{});
        b[j] = load(st.b + kWidth * j, V{});
        c[j] = load(st.c + kWidth * j, V{});
        d[j] = load(st.d + kWidth * j, V{});
    }
    // Opaque to the optimiser, so the constants stay memory operands.
    const std::uint32_t* constants = md5steps::kT;
    asm("" : "+r"(constants));
    alignas(64) V x[Sets][16];
    for (std::size_t n = 0; n < blocks; ++n) {
        #pragma GCC unroll 32
        for (int j = 0; j < Sets; ++j)
            loadWords(p + kWidth * j, x[j]);
        // With dozens of streams read side by side the hardware prefetcher loses track; ask for
        // each lane's data a few blocks ahead (a prefetch never faults, past the end included).
        #pragma GCC unroll 64
        for (int l = 0; l < kLanes; ++l) {
            _mm_prefetch(reinterpret_cast<const char*>(p[l]) + kPrefetchBytes, _MM_HINT_T0);
            p[l] += advance[l];
        }
        V a0[Sets], b0[Sets], c0[Sets], d0[Sets];
        #pragma GCC unroll 32
        for (int j = 0; j < Sets; ++j) {
            a0[j] = a[j];
            b0[j] = b[j];
            c0[j] = c[j];
            d0[j] = d[j];
        }
        CONCORDIX_MD5_STEPS(CX_STEP)
        #pragma GCC unroll 32
        for (int j = 0; j < Sets; ++j) {
            a[j] = add(a[j], a0[j]);
            b[j] = add(b[j], b0[j]);
            c[j] = add(c[j], c0[j]);
            d[j] = add(d[j], d0[j]);
        }
    }
    #pragma GCC unroll 32
    for (int j = 0; j < Sets; ++j) {
        store(st.a + kWidth * j, a[j]);
        store(st.b + kWidth * j, b[j]);
        store(st.c + kWidth * j, c[j]);
        store(st.d + kWidth * j, d[j]);
    }
}

void compress8(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<__m256i, 1>(st, data, blocks);
}

void compress16(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<__m512i, 1>(st, data, blocks);
}

void compress32(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<__m512i, 2>(st, data, blocks);
}

void compress48(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<__m512i, 3>(st, data, blocks);
}

void compress64(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<__m512i, 4>(st, data, blocks);
}

#undef CX_STEP
#undef CX_F
#undef CX_G
#undef CX_H
#undef CX_I
#undef CX_INLINE

#pragma GCC diagnostic pop
#pragma GCC pop_options

const Md5LaneKernel kKernels[] = {
    {"avx512x8", Md5Kernel::Avx512, 8, compress8},
    {"avx512x16", Md5Kernel::Avx512, 16, compress16},
    {"avx512x32", Md5Kernel::Avx512, 32, compress32},
    {"avx512x48", Md5Kernel::Avx512, 48, compress48},
    {"avx512x64", Md5Kernel::Avx512, 64, compress64},
};

} // namespace

std::span<const Md5LaneKernel> md5kernels::avx512()
{
    return kKernels;
}

} // namespace concordix
