/*
 * Checks the Mersenne Twister generator at three levels: free functions on a MersenneState,
 * RandomGenMercenneTwister, which holds its own state, and RandState, which draws from a state it
 * is given. Known numbers pin the sequence for seed 0, and several tests compare two ways of
 * reaching the same numbers. The index is a byte offset into a block of 624 words, so 2496 means
 * used up and makes the next draw regenerate the block. The last test works on a global generator
 * that it creates and destroys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Tamb/math/mathRandom.h"

using Tamb::RandState;
using Tamb::RandomGenMercenneTwister;

namespace {

// A symmetric stream over a byte vector: records on writing, replays on reading, and can be
// told to fail at the n-th operation.
class FakeStream
{
public:
    std::vector<uint8_t> bytes;
    bool bWriting = true;
    size_t pos = 0;
    // -1 never matches nOps, which counts up from 0; a value of 1 fails the second operation.
    int nFailAt = -1;
    int nOps = 0;

    template <class T>
    Tamb::ErrorText Value(T* v)
    {
        if (nOps++ == nFailAt)
            return Tamb::errPersistError;
        if (bWriting) {
            const auto* p = reinterpret_cast<const uint8_t*>(v);
            bytes.insert(bytes.end(), p, p + sizeof(T));
        } else {
            // A recording that is too short gives an error and leaves v and pos unchanged.
            if (pos + sizeof(T) > bytes.size())
                return Tamb::errPersistError;
            std::memcpy(v, bytes.data() + pos, sizeof(T));
            pos += sizeof(T);
        }
        return nullptr;
    }
    Tamb::ErrorText PersistInt32(int32_t* v) { return Value(v); }
    Tamb::ErrorText PersistUInt32(uint32_t* v) { return Value(v); }
    // The recorded bytes and nFailAt stay; nOps restarts, so a planned failure then counts reads.
    void StartReading()
    {
        bWriting = false;
        pos = 0;
        nOps = 0;
    }
};

} // namespace

TEST(MathRandom, MixStep)
{
    EXPECT_EQ(RandMix(0), 745567110u);
    EXPECT_EQ(RandMix(0), 0x2C707386u);
}

TEST(MathRandom, KnownSequenceFromSeedZero)
{
    RandomGenMercenneTwister g(0);
    // Seeding already sets the last value, while the draw count stays 0.
    EXPECT_EQ(MersenneLast(&g.GetState()), 660220319);
    EXPECT_EQ(MersenneCount(&g.GetState()), 0u);
    const int32_t expected[] = {1276831824, 985553106, 814182344, 691461088, 2069878599};
    for (int32_t e : expected)
        EXPECT_EQ(g.Next(), e);
    EXPECT_EQ(MersenneCount(&g.GetState()), 5u);
    EXPECT_EQ(MersenneLast(&g.GetState()), 2069878599);
}

TEST(MathRandom, SeedingRules)
{
    MersenneState s;
    const int32_t seed = 12345;
    MersenneSeed(&s, &seed, sizeof(seed));
    EXPECT_EQ(s.words[0], 12345u);
    // After the seed word, each word is the mix of the one before it.
    EXPECT_EQ(s.words[1], RandMix(12345));
    EXPECT_EQ(s.words[2], RandMix(s.words[1]));
    EXPECT_EQ(s.index, 2496u);

    // Fewer than four bytes seed like nothing at all.
    MersenneState a, b;
    const uint8_t three[3] = {1, 2, 3};
    MersenneSeed(&a, three, 3);
    MersenneSeed(&b, nullptr, 0);
    EXPECT_EQ(std::memcmp(a.words, b.words, sizeof(a.words)), 0);
    EXPECT_EQ(a.words[0], RandMix(0));

    // Several words: the mix starts from their XOR; a full block takes no mix step.
    const uint32_t two[2] = {0x11111111u, 0x01010101u};
    // 0x11111111 ^ 0x01010101 = 0x10101010, which feeds the first word after the two seed words.
    MersenneSeed(&a, two, sizeof(two));
    EXPECT_EQ(a.words[2], RandMix(0x10101010u));
    std::vector<uint32_t> big(700);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint32_t(i * 2654435761u);
    MersenneSeed(&a, big.data(), big.size() * 4);
    EXPECT_EQ(std::memcmp(a.words, big.data(), sizeof(a.words)), 0);
}

TEST(MathRandom, BlockRegeneratesAfter624Draws)
{
    RandomGenMercenneTwister g(7);
    for (int i = 0; i < 624; ++i)
        g.Next();
    // The last word of the block is used, but the new block waits for the next draw; the count
    // runs on across it.
    EXPECT_EQ(g.GetState().index, 2496u);
    g.Next();
    EXPECT_EQ(g.GetState().index, 4u);
    EXPECT_EQ(g.GetState().count, 625u);
}

TEST(MathRandom, BlockDrawsEqualSingleDraws)
{
    // Words that fold specially (0x80000000 to the largest int, the sign cleared otherwise), at
    // every place of a four-word step, from starts inside a block, across two regenerations.
    const uint32_t aPlanted[] = {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0u, 1u, 0x80000001u};
    for (uint32_t nStart : {0u, 1u, 2u, 3u, 621u})
    {
        MersenneState a;
        MersenneSeed(&a, "block", 5);
        for (uint32_t k = 0; k < 30; ++k)
            a.words[nStart + (k * 7) % (kMersenneWords - nStart)] = aPlanted[k % 6];
        // Starts reading at the planted words; left at 2496, the first draw would regenerate the
        // block and bury them.
        a.index = 4 * nStart;
        MersenneState b = a;
        std::vector<int32_t> vBlock(1500);
        // The short first call shifts where the second one starts; from word 621 it uses up the
        // block exactly, so the second begins with a regeneration.
        MersenneNextBlock(&a, vBlock.data(), 3);
        MersenneNextBlock(&a, vBlock.data() + 3, vBlock.size() - 3);
        for (size_t i = 0; i < vBlock.size(); ++i)
            ASSERT_EQ(vBlock[i], MersenneNext(&b)) << nStart << " " << i;
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.count, b.count);
    }
}

TEST(MathRandom, GeneratorAndViewGiveTheSameNumbers)
{
    RandomGenMercenneTwister g(99);
    MersenneState s;
    RandState v(&s);
    v.SeedInt(99);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(g.Next(), v.Next()) << i;
    EXPECT_EQ(v.GetCount(), 2000u);
    // Taking turns means that a call drawing a different number of values in g and v would upset
    // the comparisons after it.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(g.Range(-5, 5), v.Range(-5, 5));
        ASSERT_EQ(g.Mod(17), v.Mod(17));
    }
}

TEST(MathRandom, RangeAndModDrawRules)
{
    RandomGenMercenneTwister g(1);
    EXPECT_EQ(g.Range(5, 5), 5);
    EXPECT_EQ(g.Range(7, 3), 7);
    EXPECT_EQ(g.Mod(0), 0);
    EXPECT_EQ(g.Mod(-10), 0);
    EXPECT_EQ(g.GetState().count, 0u); // none of these drew
    for (int i = 0; i < 200; ++i) {
        const int32_t r = g.Range(0, 1);
        ASSERT_TRUE(r == 0 || r == 1);
        const int32_t w = g.Range(INT32_MIN, INT32_MAX); // widest span still inside
        (void)w;
        const int32_t m = g.Mod(3);
        ASSERT_TRUE(m >= 0 && m < 3);
    }
    // 200 rounds of three calls give 600, so each call draws once, even over the full int32_t
    // span.
    EXPECT_EQ(g.GetState().count, 600u);

    MersenneState s;
    RandState v(&s);
    v.SeedInt(1);
    EXPECT_EQ(v.Mod(0), 0);
    EXPECT_EQ(v.GetCount(), 0u);
    for (int i = 0; i < 100; ++i) {
        const int32_t m = v.Mod(-10); // the view draws for a negative n
        ASSERT_TRUE(m >= 0 && m < 10);
    }
    EXPECT_EQ(v.GetCount(), 100u);
    // The magnitude of INT32_MIN does not fit in int32_t, so simply negating n would not work for
    // this value.
    EXPECT_GE(v.Mod(INT32_MIN), 0);
}

TEST(MathRandom, ViewWithoutState)
{
    RandState v;
    EXPECT_EQ(v.Next(), 0);
    EXPECT_EQ(v.Mod(5), 0);
    EXPECT_EQ(v.Range(3, 9), 3);
    EXPECT_EQ(v.GetCount(), 0u);
    // Seeding without a state must simply do nothing; there is no result to check.
    v.SeedInt(5);
    v.SeedBytes("abcd", 4);
    EXPECT_EQ(MersenneNextOrZero(nullptr), 0);
    EXPECT_EQ(MersenneLastOrZero(nullptr), 0);
    EXPECT_EQ(MersenneCountOrZero(nullptr), 0u);
    MersenneSeedIfAny(nullptr, "abcd", 4);
}

TEST(MathRandom, PersistRestoresTheSequence)
{
    RandomGenMercenneTwister g(2024);
    for (int i = 0; i < 620; ++i)
        g.Next(); // stop just before a regeneration
    FakeStream st;
    ASSERT_EQ(g.PersistState(&st), nullptr);
    // The index, the count and 624 words, four bytes each.
    EXPECT_EQ(st.bytes.size(), 4u * 626);
    std::vector<int32_t> first;
    for (int i = 0; i < 10; ++i)
        first.push_back(g.Next());

    RandomGenMercenneTwister h(0);
    st.StartReading();
    ASSERT_EQ(h.PersistState(&st), nullptr);
    EXPECT_EQ(h.GetState().count, 620u);
    // Four words of the block were left, so the fifth of these draws regenerates it from the
    // restored words.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(h.Next(), first[i]);
}

TEST(MathRandom, PersistStopsAtTheFirstErrorAndRejectsBadIndex)
{
    RandomGenMercenneTwister g(5);
    FakeStream st;
    st.nFailAt = 1;
    EXPECT_STREQ(g.PersistState(&st), "Persist Error");
    EXPECT_EQ(st.bytes.size(), 4u); // only the index got out

    // A stored index beyond the block or off a word boundary must not steer reads.
    for (int32_t bad : {2500, -4, 6}) {
        FakeStream w;
        RandomGenMercenneTwister src(5);
        ASSERT_EQ(src.PersistState(&w), nullptr);
        // The index is the first value in the recording, so overwriting four bytes changes it
        // alone.
        std::memcpy(w.bytes.data(), &bad, 4);
        w.StartReading();
        RandomGenMercenneTwister dst(0);
        EXPECT_STREQ(dst.PersistState(&w), "Persist Error") << bad;
        EXPECT_EQ(dst.GetState().index, 2496u);
        dst.Next(); // regenerates safely
        EXPECT_EQ(dst.GetState().index, 4u);
    }
}

TEST(MathRandom, AsyncGenerator)
{
    // Needs g_pAsyncRandom to be null at the start; DoneAsyncRandom below restores that for a
    // repeated run.
    EXPECT_EQ(AsyncRandom(), 0); // not created yet
    EXPECT_EQ(AsyncRandomRange(4, 8), 4);
    InitAsyncRandom();
    ASSERT_NE(g_pAsyncRandom, nullptr);
    AsyncRandomSeedInt(0);
    EXPECT_EQ(AsyncRandom(), 1276831824);
    const int32_t m = AsyncRandomMod(10);
    EXPECT_TRUE(m >= 0 && m < 10);
    const int32_t r = AsyncRandomRange(100, 200);
    EXPECT_TRUE(r >= 100 && r <= 200);
    const int32_t zero = 0;
    // Four zero bytes seed like the integer 0, so the known sequence starts over.
    SeedAsyncRandomBytes(&zero, 4);
    EXPECT_EQ(AsyncRandom(), 1276831824);
    DoneAsyncRandom();
    EXPECT_EQ(g_pAsyncRandom, nullptr);

    // The created generator belongs to the caller; the unique_ptr deletes it.
    std::unique_ptr<RandomGenMercenneTwister> p(CreateMersenneTwister(0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Next(), 1276831824);
}
