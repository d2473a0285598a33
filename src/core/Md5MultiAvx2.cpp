// AVX2 lane kernels: 8 lanes per 256-bit register, and 16 lanes as two interleaved sets of 8
// (one set alone leaves the vector units idle while a step's dependency chain completes).
// AVX2 has neither a rotate nor a three-input boolean instruction, so each step is written to
// keep as much work as possible off the chain that runs through the word computed last (B).
//
// Only the functions between push_options and pop_options are compiled for AVX2; callers reach
// them through md5LaneKernels(), which offers them only when the CPU runs them.

#include "Md5MultiKernel.h"
#include "Md5MultiSteps.h"

#include <immintrin.h>

namespace concordix {

namespace {

#pragma GCC push_options
#pragma GCC target("avx2")

#define CX_INLINE inline __attribute__((always_inline))

// Every loop over lanes, words and sets below is unrolled: the vectors must stay in registers,
// and GCC otherwise keeps the transposition's loops, passing rows through memory.

alignas(64) const std::uint8_t kIdleBlock[64] = {};

using V = __m256i;

CX_INLINE V add(V x, V y) { return _mm256_add_epi32(x, y); }
CX_INLINE V splat(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }
template <int S> CX_INLINE V rol(V x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

// in r[l] = 8 words of lane l; out x[k] = word k of every lane.
CX_INLINE void transpose8(const V* r, V* x)
{
    V t[8];
    #pragma GCC unroll 32
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    V u[2][4];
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

CX_INLINE void loadWords(const std::uint8_t* const* p, V* x)
{
    V r[8];
    #pragma GCC unroll 32
    for (int half = 0; half < 2; ++half) {
        #pragma GCC unroll 32
        for (int l = 0; l < 8; ++l)
            r[l] = _mm256_loadu_si256(reinterpret_cast<const V*>(p[l] + 32 * half));
        transpose8(r, x + 8 * half);
    }
}

// `pre` = A + X[k] + t does not depend on B, so it is ready before B is.
#define CX_STEP_F(A, B, C, D, pre) \
    add(pre, _mm256_xor_si256(D, _mm256_and_si256(B, _mm256_xor_si256(C, D))))
// G = (B & D) | (C & ~D); the two parts share no bit, so they may be added separately.
#define CX_STEP_G(A, B, C, D, pre) \
    add(add(pre, _mm256_andnot_si256(D, C)), _mm256_and_si256(B, D))
#define CX_STEP_H(A, B, C, D, pre) add(pre, _mm256_xor_si256(B, _mm256_xor_si256(C, D)))
#define CX_STEP_I(A, B, C, D, pre) \
    add(pre, _mm256_xor_si256(C, _mm256_or_si256(B, _mm256_xor_si256(D, ones))))

// The empty asm keeps the compiler from re-associating the sum (it would move an add onto the
// chain through B); the constant is broadcast from memory by the load unit.
#define CX_STEP(f, A, B, C, D, k, s, t, i)                                      \
    _Pragma("GCC unroll 4") for (int j = 0; j < Sets; ++j)                       \
    {                                                                            \
        V pre = add(A[j], add(x[j][k], splat(constants[i])));                   \
        asm("" : "+x"(pre));                                                     \
        A[j] = add(B[j], rol<s>(CX_STEP_##f(A[j], B[j], C[j], D[j], pre)));      \
    }

template <int Sets>
void compressLanes(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    constexpr int kLanes = 8 * Sets;
    const std::uint8_t* p[kLanes];
    std::size_t advance[kLanes];
    #pragma GCC unroll 32
    for (int l = 0; l < kLanes; ++l) {
        p[l] = data[l] ? data[l] : kIdleBlock;
        advance[l] = data[l] ? 64 : 0;
    }
    const V ones = _mm256_set1_epi32(-1);
    V a[Sets], b[Sets], c[Sets], d[Sets];
    #pragma GCC unroll 32
    for (int j = 0; j < Sets; ++j) {
        a[j] = _mm256_load_si256(reinterpret_cast<const V*>(st.a + 8 * j));
        b[j] = _mm256_load_si256(reinterpret_cast<const V*>(st.b + 8 * j));
        c[j] = _mm256_load_si256(reinterpret_cast<const V*>(st.c + 8 * j));
        d[j] = _mm256_load_si256(reinterpret_cast<const V*>(st.d + 8 * j));
    }
    // Opaque to the optimiser, so the constants stay loads.
    const std::uint32_t* constants = md5steps::kT;
    asm("" : "+r"(constants));
    alignas(64) V x[Sets][16];
    for (std::size_t n = 0; n < blocks; ++n) {
        #pragma GCC unroll 32
        for (int j = 0; j < Sets; ++j)
            loadWords(p + 8 * j, x[j]);
        #pragma GCC unroll 32
        for (int l = 0; l < kLanes; ++l)
            p[l] += advance[l];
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
        _mm256_store_si256(reinterpret_cast<V*>(st.a + 8 * j), a[j]);
        _mm256_store_si256(reinterpret_cast<V*>(st.b + 8 * j), b[j]);
        _mm256_store_si256(reinterpret_cast<V*>(st.c + 8 * j), c[j]);
        _mm256_store_si256(reinterpret_cast<V*>(st.d + 8 * j), d[j]);
    }
}

void compress8(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<1>(st, data, blocks);
}

void compress16(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<2>(st, data, blocks);
}

void compress24(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<3>(st, data, blocks);
}

void compress32(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    compressLanes<4>(st, data, blocks);
}

#undef CX_STEP
#undef CX_STEP_F
#undef CX_STEP_G
#undef CX_STEP_H
#undef CX_STEP_I
#undef CX_INLINE

#pragma GCC pop_options

const Md5LaneKernel kKernels[] = {
    {"avx2x8", Md5Kernel::Avx2, 8, compress8},
    {"avx2x16", Md5Kernel::Avx2, 16, compress16},
    {"avx2x24", Md5Kernel::Avx2, 24, compress24},
    {"avx2x32", Md5Kernel::Avx2, 32, compress32},
};

} // namespace

std::span<const Md5LaneKernel> md5kernels::avx2()
{
    return kKernels;
}

} // namespace concordix
