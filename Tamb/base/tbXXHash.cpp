#include "base/tbXXHash.h"

#include <xxhash.h>

#include <cstring>
#include <immintrin.h>

namespace Tamb {

namespace {

constexpr uint32_t uPrime1 = 0x9E3779B1u;
constexpr uint32_t uPrime2 = 0x85EBCA77u;
constexpr uint32_t uPrime3 = 0xC2B2AE3Du;
constexpr uint32_t uPrime4 = 0x27D4EB2Fu;
constexpr uint32_t uPrime5 = 0x165667B1u;

inline uint32_t Rotl(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

inline uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The four lanes' rounds over every whole 16-byte stripe in one vector: each lane is one chain
// of add, rotate and multiply, and the scalar form spends two multiplies per lane and stripe
// on the one scalar multiplier; the vector form does the four lanes' multiplies in two.
__attribute__((target("sse4.1"))) uint32_t HashStripes(const uint8_t*& p, const uint8_t* pEnd, uint32_t uSeed)
{
    __m128i v = _mm_setr_epi32(int(uSeed + uPrime1 + uPrime2), int(uSeed + uPrime2), int(uSeed), int(uSeed - uPrime1));
    const __m128i p1 = _mm_set1_epi32(int(uPrime1));
    const __m128i p2 = _mm_set1_epi32(int(uPrime2));
    do
    {
        const __m128i in = _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), p2);
        v = _mm_add_epi32(v, in);
        v = _mm_or_si128(_mm_slli_epi32(v, 13), _mm_srli_epi32(v, 19));
        v = _mm_mullo_epi32(v, p1);
        p += 16;
    } while (pEnd - p >= 16);
    alignas(16) uint32_t a[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), v);
    return Rotl(a[0], 1) + Rotl(a[1], 7) + Rotl(a[2], 12) + Rotl(a[3], 18);
}

// The same values as the library's XXH32, whose stripe loop is scalar.
uint32_t HashWithVectorStripes(const uint8_t* p, size_t nSize, uint32_t uSeed)
{
    const uint8_t* const pEnd = p + nSize;
    uint32_t h = HashStripes(p, pEnd, uSeed) + uint32_t(nSize);
    for (; pEnd - p >= 4; p += 4)
        h = Rotl(h + Read32(p) * uPrime3, 17) * uPrime4;
    for (; p < pEnd; ++p)
        h = Rotl(h + *p * uPrime5, 11) * uPrime1;
    h ^= h >> 15;
    h *= uPrime2;
    h ^= h >> 13;
    h *= uPrime3;
    h ^= h >> 16;
    return h;
}

const bool s_bVectorStripes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
}();

} // namespace

uint32_t XXHash32(const void* pData, size_t nSize)
{
    return XXHash32(pData, nSize, uXXHashSeed);
}

uint32_t XXHash32(const void* pData, size_t nSize, uint32_t uSeed)
{
    if (nSize >= 16 && s_bVectorStripes)
        return HashWithVectorStripes(static_cast<const uint8_t*>(pData), nSize, uSeed);
    return XXH32(pData, nSize, uSeed);
}

uint64_t XXHash64(const void* pData, size_t nSize, uint64_t uSeed)
{
    return XXH64(pData, nSize, uSeed);
}

} // namespace Tamb
