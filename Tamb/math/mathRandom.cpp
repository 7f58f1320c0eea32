#include "math/mathRandom.h"

#include "fs/fsPersist.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "base/tbTime.h"

uint32_t RandMix(uint32_t x)
{
    const uint32_t v = x * 2147001325u + 715136305u;
    return ((v << 16) | (v >> 16)) ^ 0x31415926u;
}

void MersenneSeed(MersenneState* state, const void* data, size_t len)
{
    std::memset(state->words, 0, sizeof(state->words));
    size_t n = len / 4;
    if (n > kMersenneWords)
        n = kMersenneWords;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t x = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                           uint32_t(p[4 * i + 3]) << 24;
        state->words[i] = w;
        x ^= w;
    }
    for (size_t i = n; i < kMersenneWords; ++i) {
        x = RandMix(x);
        state->words[i] = x;
    }
    state->index = kMersenneEnd;
    state->count = 0;
}

static inline uint32_t Twist(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t y = (a & 0x80000000u) | (b & 0x7FFFFFFFu);
    return c ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
}

// Word i from words i, i + 1 and i + 397 (indices wrapping, the words before i already new),
// in three runs so that no index needs a remainder.
static void Regenerate(uint32_t* w)
{
    constexpr uint32_t n = kMersenneWords, k = n - 397;
    for (uint32_t i = 0; i < k; ++i)
        w[i] = Twist(w[i], w[i + 1], w[i + 397]);
    for (uint32_t i = k; i < n - 1; ++i)
        w[i] = Twist(w[i], w[i + 1], w[i - k]);
    w[n - 1] = Twist(w[n - 1], w[0], w[396]);
}

// The raw word as a non-negative int32. 0x80000000 has no positive counterpart; it folds to
// the largest int32.
static int32_t Fold(uint32_t w)
{
    if (w == 0x80000000u)
        return INT32_MAX;
    const int32_t v = int32_t(w);
    return v < 0 ? -v : v;
}

int32_t MersenneNext(MersenneState* state)
{
    ++state->count;
    // An index beyond the block (only from a damaged state) regenerates like a used-up one.
    if (state->index >= kMersenneEnd || (state->index & 3) != 0) {
        Regenerate(state->words);
        state->index = 0;
    }
    const uint32_t w = state->words[state->index / 4];
    state->index += 4;
    return Fold(w);
}

void MersenneNextBlock(MersenneState* state, int32_t* pOut, size_t n)
{
    while (n > 0) {
        if (state->index >= kMersenneEnd || (state->index & 3) != 0) {
            Regenerate(state->words);
            state->index = 0;
        }
        const uint32_t i0 = state->index / 4;
        const size_t k = std::min<size_t>(n, kMersenneWords - i0);
        // Fold four words a step: the absolute value, with 0x80000000 (which stays itself) one less.
        size_t j = 0;
        const __m128i vMin = _mm_set1_epi32(INT32_MIN);
        for (; j + 4 <= k; j += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state->words + i0 + j));
            const __m128i sign = _mm_srai_epi32(v, 31);
            const __m128i a = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + j), _mm_add_epi32(a, _mm_cmpeq_epi32(a, vMin)));
        }
        for (; j < k; ++j)
            pOut[j] = Fold(state->words[i0 + j]);
        state->index += uint32_t(4 * k);
        state->count += uint32_t(k);
        pOut += k;
        n -= k;
    }
}

int32_t MersenneLast(const MersenneState* state)
{
    uint32_t i = state->index;
    if (i == 0 || i > kMersenneEnd || (i & 3) != 0)
        i = kMersenneEnd; // never drawn from this block: the last word written
    return Fold(state->words[i / 4 - 1]);
}

uint32_t MersenneCount(const MersenneState* state) { return state->count; }
int32_t MersenneNextOrZero(MersenneState* state) { return state ? MersenneNext(state) : 0; }
int32_t MersenneLastOrZero(const MersenneState* state) { return state ? MersenneLast(state) : 0; }
uint32_t MersenneCountOrZero(const MersenneState* state) { return state ? MersenneCount(state) : 0; }

void MersenneSeedIfAny(MersenneState* state, const void* data, size_t len)
{
    if (state)
        MersenneSeed(state, data, len);
}

static void SeedFromInt(MersenneState* state, int32_t seed)
{
    const uint32_t u = uint32_t(seed);
    const uint8_t bytes[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    MersenneSeed(state, bytes, sizeof(bytes));
}

// min + Next() mod (max - min + 1); the span is taken in 64 bits so that even the widest range
// stays within min..max.
static int32_t RangeFrom(int32_t min, int32_t max, int32_t draw)
{
    const int64_t span = int64_t(max) - min + 1;
    return int32_t(min + draw % span);
}

namespace Tamb {

int32_t RandomGenMercenneTwister::Range(int32_t min, int32_t max)
{
    if (max <= min)
        return min;
    return RangeFrom(min, max, Next());
}

int32_t RandomGenMercenneTwister::Mod(int32_t n)
{
    if (n <= 0)
        return 0;
    return Next() % n;
}

void RandomGenMercenneTwister::SeedInt(int32_t seed) { SeedFromInt(&m_State, seed); }

int32_t RandState::Range(int32_t min, int32_t max)
{
    if (max <= min || !m_pState)
        return min;
    return RangeFrom(min, max, Next());
}

int32_t RandState::Mod(int32_t n)
{
    if (n == 0 || !m_pState)
        return 0;
    // Next() is non-negative, so a negative n still gives 0..|n|-1.
    return int32_t(int64_t(Next()) % n);
}

void RandState::SeedInt(int32_t seed)
{
    if (m_pState)
        SeedFromInt(m_pState, seed);
}

} // namespace Tamb

Tamb::RandomGenMercenneTwister* CreateMersenneTwister(int32_t seed)
{
    return new (std::nothrow) Tamb::RandomGenMercenneTwister(seed);
}

Tamb::IRandomGenerator* g_pAsyncRandom = nullptr;

void InitAsyncRandom()
{
    delete g_pAsyncRandom;
    g_pAsyncRandom = CreateMersenneTwister(int32_t(Tamb::GetPreciseTicks(1000000)));
}

void DoneAsyncRandom()
{
    delete g_pAsyncRandom;
    g_pAsyncRandom = nullptr;
}

int32_t AsyncRandom() { return g_pAsyncRandom ? g_pAsyncRandom->Next() : 0; }

int32_t AsyncRandomRange(int32_t min, int32_t max) { return g_pAsyncRandom ? g_pAsyncRandom->Range(min, max) : min; }

int32_t AsyncRandomMod(int32_t n) { return g_pAsyncRandom ? g_pAsyncRandom->Mod(n) : 0; }

void AsyncRandomSeedInt(int32_t seed)
{
    if (g_pAsyncRandom)
        g_pAsyncRandom->SeedInt(seed);
}

void SeedAsyncRandomBytes(const void* data, size_t len)
{
    if (g_pAsyncRandom)
        g_pAsyncRandom->SeedBytes(data, len);
}

namespace Tamb {

ErrorText RandomGenMercenneTwister::Persist(IPersistStream* stream) { return MersennePersist(&m_State, stream); }

// The state belongs to its script value, which persists it itself.
ErrorText RandState::Persist(IPersistStream*) { return nullptr; }

} // namespace Tamb
