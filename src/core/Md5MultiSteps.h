#pragma once
// The 64 steps of the MD5 block function (RFC 1321, section 3.4) as one list, so every lane
// kernel expands the same table with its own arithmetic.
//
// STEP(f, A, B, C, D, k, s, t, i) is step i (0..63):  A = B + ((A + f(B, C, D) + X[k] + t) <<< s),
// with f one of F, G, H, I; the four state words take the roles A..D in the rotating order of
// the RFC. Private to the Md5Multi* sources.

#include <cstdint>

// clang-format off
#define CONCORDIX_MD5_ROUND1(STEP) \
    STEP(F, a, b, c, d,  0,  7, 0xd76aa478u,  0) STEP(F, d, a, b, c,  1, 12, 0xe8c7b756u,  1) \
    STEP(F, c, d, a, b,  2, 17, 0x242070dbu,  2) STEP(F, b, c, d, a,  3, 22, 0xc1bdceeeu,  3) \
    STEP(F, a, b, c, d,  4,  7, 0xf57c0fafu,  4) STEP(F, d, a, b, c,  5, 12, 0x4787c62au,  5) \
    STEP(F, c, d, a, b,  6, 17, 0xa8304613u,  6) STEP(F, b, c, d, a,  7, 22, 0xfd469501u,  7) \
    STEP(F, a, b, c, d,  8,  7, 0x698098d8u,  8) STEP(F, d, a, b, c,  9, 12, 0x8b44f7afu,  9) \
    STEP(F, c, d, a, b, 10, 17, 0xffff5bb1u, 10) STEP(F, b, c, d, a, 11, 22, 0x895cd7beu, 11) \
    STEP(F, a, b, c, d, 12,  7, 0x6b901122u, 12) STEP(F, d, a, b, c, 13, 12, 0xfd987193u, 13) \
    STEP(F, c, d, a, b, 14, 17, 0xa679438eu, 14) STEP(F, b, c, d, a, 15, 22, 0x49b40821u, 15)

#define CONCORDIX_MD5_ROUND2(STEP) \
    STEP(G, a, b, c, d,  1,  5, 0xf61e2562u, 16) STEP(G, d, a, b, c,  6,  9, 0xc040b340u, 17) \
    STEP(G, c, d, a, b, 11, 14, 0x265e5a51u, 18) STEP(G, b, c, d, a,  0, 20, 0xe9b6c7aau, 19) \
    STEP(G, a, b, c, d,  5,  5, 0xd62f105du, 20) STEP(G, d, a, b, c, 10,  9, 0x02441453u, 21) \
    STEP(G, c, d, a, b, 15, 14, 0xd8a1e681u, 22) STEP(G, b, c, d, a,  4, 20, 0xe7d3fbc8u, 23) \
    STEP(G, a, b, c, d,  9,  5, 0x21e1cde6u, 24) STEP(G, d, a, b, c, 14,  9, 0xc33707d6u, 25) \
    STEP(G, c, d, a, b,  3, 14, 0xf4d50d87u, 26) STEP(G, b, c, d, a,  8, 20, 0x455a14edu, 27) \
    STEP(G, a, b, c, d, 13,  5, 0xa9e3e905u, 28) STEP(G, d, a, b, c,  2,  9, 0xfcefa3f8u, 29) \
    STEP(G, c, d, a, b,  7, 14, 0x676f02d9u, 30) STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8au, 31)

#define CONCORDIX_MD5_ROUND3(STEP) \
    STEP(H, a, b, c, d,  5,  4, 0xfffa3942u, 32) STEP(H, d, a, b, c,  8, 11, 0x8771f681u, 33) \
    STEP(H, c, d, a, b, 11, 16, 0x6d9d6122u, 34) STEP(H, b, c, d, a, 14, 23, 0xfde5380cu, 35) \
    STEP(H, a, b, c, d,  1,  4, 0xa4beea44u, 36) STEP(H, d, a, b, c,  4, 11, 0x4bdecfa9u, 37) \
    STEP(H, c, d, a, b,  7, 16, 0xf6bb4b60u, 38) STEP(H, b, c, d, a, 10, 23, 0xbebfbc70u, 39) \
    STEP(H, a, b, c, d, 13,  4, 0x289b7ec6u, 40) STEP(H, d, a, b, c,  0, 11, 0xeaa127fau, 41) \
    STEP(H, c, d, a, b,  3, 16, 0xd4ef3085u, 42) STEP(H, b, c, d, a,  6, 23, 0x04881d05u, 43) \
    STEP(H, a, b, c, d,  9,  4, 0xd9d4d039u, 44) STEP(H, d, a, b, c, 12, 11, 0xe6db99e5u, 45) \
    STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8u, 46) STEP(H, b, c, d, a,  2, 23, 0xc4ac5665u, 47)

#define CONCORDIX_MD5_ROUND4(STEP) \
    STEP(I, a, b, c, d,  0,  6, 0xf4292244u, 48) STEP(I, d, a, b, c,  7, 10, 0x432aff97u, 49) \
    STEP(I, c, d, a, b, 14, 15, 0xab9423a7u, 50) STEP(I, b, c, d, a,  5, 21, 0xfc93a039u, 51) \
    STEP(I, a, b, c, d, 12,  6, 0x655b59c3u, 52) STEP(I, d, a, b, c,  3, 10, 0x8f0ccc92u, 53) \
    STEP(I, c, d, a, b, 10, 15, 0xffeff47du, 54) STEP(I, b, c, d, a,  1, 21, 0x85845dd1u, 55) \
    STEP(I, a, b, c, d,  8,  6, 0x6fa87e4fu, 56) STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0u, 57) \
    STEP(I, c, d, a, b,  6, 15, 0xa3014314u, 58) STEP(I, b, c, d, a, 13, 21, 0x4e0811a1u, 59) \
    STEP(I, a, b, c, d,  4,  6, 0xf7537e82u, 60) STEP(I, d, a, b, c, 11, 10, 0xbd3af235u, 61) \
    STEP(I, c, d, a, b,  2, 15, 0x2ad7d2bbu, 62) STEP(I, b, c, d, a,  9, 21, 0xeb86d391u, 63)
// clang-format on

#define CONCORDIX_MD5_STEPS(STEP) \
    CONCORDIX_MD5_ROUND1(STEP) CONCORDIX_MD5_ROUND2(STEP) \
    CONCORDIX_MD5_ROUND3(STEP) CONCORDIX_MD5_ROUND4(STEP)

namespace concordix::md5steps {
// The additive constants t of the 64 steps, for kernels that load them rather than encode them.
#define CONCORDIX_MD5_T(f, A, B, C, D, k, s, t, i) t,
alignas(64) inline constexpr std::uint32_t kT[64] = {CONCORDIX_MD5_STEPS(CONCORDIX_MD5_T)};
#undef CONCORDIX_MD5_T
} // namespace concordix::md5steps
