// SSV index files: written and searched, equal hashes, prefixes, and images that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsSsv.h"

namespace {

// Serialises entries through a stream over a growable-by-need memory block and returns a copy of
// the image. Tests edit that copy freely, since it shares nothing with the block, which goes away
// on return.
std::vector<uint8_t> Write(const std::map<std::string, uint32_t>& entries)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    Tamb::WriteStreamPtr s;
    Tamb::CreateWriteBlockStream(s, b);
    EXPECT_EQ(Tamb::SsvWrite(entries, *s.Get()), nullptr);
    // The stream is let go before the block is read, so nothing it may do on release comes after
    // the copy.
    s = nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(b->GetData());
    return std::vector<uint8_t>(p, p + b->GetSize());
}

// Reads hash word i straight from the image: the hashes start right after the 32-byte header, four
// bytes each. There is no bounds check, so i must be below the stored count.
uint32_t HashAt(const std::vector<uint8_t>& img, uint32_t i)
{
    uint32_t h;
    std::memcpy(&h, img.data() + 32 + 4 * i, 4);
    return h;
}

// Overwrites four bytes in place in host byte order; at + 4 must not exceed the size of v.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t u)
{
    std::memcpy(v.data() + at, &u, 4);
}

TEST(Ssv, EmptyIndexFindsNothing)
{
    std::vector<uint8_t> img = Write({});
    ASSERT_EQ(img.size(), 32u);
    ASSERT_TRUE(Tamb::SsvParseHeader(img.data(), img.size()));
    uint32_t v = 9;
    EXPECT_FALSE(Tamb::SsvFind(img.data(), "", v));
    EXPECT_FALSE(Tamb::SsvFind(img.data(), "a", v));
    // A failed lookup leaves the caller's value as it was.
    EXPECT_EQ(v, 9u);
}

TEST(Ssv, LayoutAndLookups)
{
    std::map<std::string, uint32_t> entries;
    for (uint32_t i = 0; i < 300; ++i)
        entries["Textures/t" + std::to_string(i) + ".dds"] = i * 7;
    entries["Textures/t1"] = 99999; // a prefix of stored keys, stored itself
    std::vector<uint8_t> img = Write(entries);
    const uint32_t n = uint32_t(entries.size());
    uint32_t uMagic, uCount;
    std::memcpy(&uMagic, img.data(), 4);
    std::memcpy(&uCount, img.data() + 8, 4);
    EXPECT_EQ(uMagic, 0x53535620u);
    EXPECT_EQ(std::memcmp(img.data(), " VSS", 4), 0);
    EXPECT_EQ(uCount, n);
    ASSERT_TRUE(Tamb::SsvParseHeader(img.data(), img.size()));
    // With 301 entries the offsets are 32, 1236, 1236, 2440 and 3644: three arrays of 4 * n bytes,
    // then the key text.
    const uint32_t aExpected[5] = {32, 32 + 4 * n, 32 + 4 * n, 32 + 8 * n, 32 + 12 * n};
    uint32_t aWords[5];
    std::memcpy(aWords, img.data() + 12, sizeof(aWords));
    EXPECT_EQ(std::vector<uint32_t>(aWords, aWords + 5), std::vector<uint32_t>(aExpected, aExpected + 5));
    // Hashes ascend, each the XXH32 of its key with the fixed seed.
    for (uint32_t i = 0; i < n; ++i)
    {
        const char* szKey = Tamb::SsvGetKey(img.data(), i);
        // The seed is spelled out instead of using uSsvSeed, so an index written with any other
        // seed fails here. The hash leaves out the key's NUL.
        EXPECT_EQ(HashAt(img, i), Tamb::XXHash32(szKey, std::strlen(szKey), 0x12345678));
        if (i > 0)
        {
            // Equal neighbours are allowed because different keys can share a hash.
            EXPECT_LE(HashAt(img, i - 1), HashAt(img, i));
        }
    }
    for (const auto& [sKey, uValue] : entries)
    {
        uint32_t v = 0;
        EXPECT_TRUE(Tamb::SsvFind(img.data(), sKey.c_str(), v)) << sKey;
        EXPECT_EQ(v, uValue);
    }
    uint32_t v = 0;
    EXPECT_FALSE(Tamb::SsvFind(img.data(), "Textures/t2", v)); // a prefix that is not stored
    EXPECT_FALSE(Tamb::SsvFind(img.data(), "Textures/t1.dd", v));
    EXPECT_FALSE(Tamb::SsvFind(img.data(), "Textures/t1.ddsx", v));
}

TEST(Ssv, KeysOfOneHashAreBothFound)
{
    // Search for two short keys whose hashes collide.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // Every candidate is a different string, so a repeated hash is a true collision. With 32-bit
    // hashes one is expected after some tens of thousands of keys. Setting a ends the loop.
    for (uint32_t i = 0; a.empty(); ++i)
    {
        const std::string s = "k" + std::to_string(i);
        const uint32_t h = Tamb::XXHash32(s.data(), s.size(), Tamb::uSsvSeed);
        auto [it, bNew] = seen.emplace(h, s);
        // emplace keeps the earlier entry on a duplicate hash, so it->second is the first key of
        // the pair.
        if (!bNew)
            a = it->second, b = s;
    }
    std::vector<uint8_t> img = Write({{a, 1}, {b, 2}, {"other", 3}});
    ASSERT_TRUE(Tamb::SsvParseHeader(img.data(), img.size()));
    uint32_t va = 0, vb = 0;
    EXPECT_TRUE(Tamb::SsvFind(img.data(), a.c_str(), va));
    EXPECT_TRUE(Tamb::SsvFind(img.data(), b.c_str(), vb));
    EXPECT_EQ(va, 1u);
    EXPECT_EQ(vb, 2u);
}

// The search probes what the plain halving probes, so it answers as that does on any image that
// the header check accepts, its hashes in order or not: indexes of 1 to 40 keys, then the same
// with their hash words shuffled, every stored key and near misses looked up.
TEST(Ssv, SearchAnswersAsPlainHalvingOnAnyHashOrder)
{
    // Reference search: halving finds the first hash not below h, then the run of equal hashes is
    // compared by key text. For hashes 10, 20, 20, 30 and h = 20 it probes 2, 1 and 0, stops at lo
    // = 1 and scans entries 1 and 2.
    const auto plain = [](const std::vector<uint8_t>& img, const char* szKey, uint32_t& uValue) {
        const uint32_t h = Tamb::XXHash32(szKey, std::strlen(szKey), Tamb::uSsvSeed);
        const uint32_t n = Tamb::SsvGetCount(img.data());
        uint32_t lo = 0, hi = n;
        while (lo < hi)
        {
            // On unordered hashes the result depends on which entries are probed, so another
            // choice of midpoint could give different answers.
            const uint32_t mid = lo + (hi - lo) / 2;
            if (HashAt(img, mid) < h)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (; lo < n && HashAt(img, lo) == h; ++lo)
            if (std::strcmp(Tamb::SsvGetKey(img.data(), lo), szKey) == 0)
            {
                uValue = Tamb::SsvGetValue(img.data(), lo);
                return true;
            }
        return false;
    };
    std::mt19937 rng(3);
    // Indexes of 1 to 40 keys hold 820 keys in total. Three probes on two images each make 4920
    // lookups. Shuffling one hash changes nothing, so finds reach at least 821 when the search
    // works.
    size_t uFound = 0, uLookups = 0;
    for (uint32_t n = 1; n <= 40; ++n)
    {
        std::map<std::string, uint32_t> entries;
        // Values start at 1, so a stored value can't be mistaken for the 0 that the outputs start
        // with.
        for (uint32_t i = 0; i < n; ++i)
            entries.emplace("Textures/t" + std::to_string(i) + ".dds", i * 7 + 1);
        for (bool bShuffled : {false, true})
        {
            std::vector<uint8_t> img = Write(entries);
            if (bShuffled)
            {
                // Only the hash words move; key offsets and values stay, so a key may now sit
                // beside another key's hash.
                std::vector<uint32_t> hashes(n);
                std::memcpy(hashes.data(), img.data() + 32, 4 * n);
                std::shuffle(hashes.begin(), hashes.end(), rng);
                std::memcpy(img.data() + 32, hashes.data(), 4 * n);
            }
            ASSERT_TRUE(Tamb::SsvParseHeader(img.data(), img.size()));
            for (const auto& [sKey, uStored] : entries)
                for (const std::string& sProbe : {sKey, sKey + "x", sKey.substr(0, sKey.size() - 1)})
                {
                    uint32_t uGot = 0, uWant = 0;
                    const bool bGot = Tamb::SsvFind(img.data(), sProbe.c_str(), uGot);
                    const bool bWant = plain(img, sProbe.c_str(), uWant);
                    EXPECT_EQ(bGot, bWant) << n << (bShuffled ? " shuffled " : " ") << sProbe;
                    EXPECT_EQ(uGot, uWant) << n << (bShuffled ? " shuffled " : " ") << sProbe;
                    uFound += bGot;
                    ++uLookups;
                }
        }
    }
    // Sorted images find every stored key; shuffled ones miss some: both outcomes were compared.
    EXPECT_GT(uFound, 820u);
    EXPECT_LT(uFound, uLookups);
}

TEST(Ssv, RefusedImages)
{
    const std::vector<uint8_t> good = Write({{"alpha", 1}, {"beta", 2}});
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> img;
    };
    std::vector<Case> cases;
    // Most cases start again from the good image, so each refusal comes from its own damage.
    std::vector<uint8_t> v = good;
    v[0] = 'X';
    cases.push_back({"wrong magic", v});
    v.assign(40, 0);
    std::memcpy(v.data(), " VSS", 4);
    Put32(v, 8, 1000);
    cases.push_back({"1000 entries in 40 bytes", v});
    v = good;
    Put32(v, 32 + 8, uint32_t(v.size()));
    cases.push_back({"a key offset past the end", v});
    v = good;
    // Key offsets count from the start of the key text, at 32 + 12 * 2 for two entries. This one
    // equals the text's length, one past its last byte.
    Put32(v, 32 + 8 + 4, uint32_t(v.size() - 32 - 24));
    cases.push_back({"a key offset at the end of the area", v});
    v = good;
    v.back() = 'x'; // the last key loses its NUL
    cases.push_back({"a key without its NUL", v});
    cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 31)});
    v = good;
    // Four bytes times 0x40000000 is 2^32, which is 0 in 32 bits, so a size check in 32-bit
    // arithmetic would see empty arrays.
    Put32(v, 8, 0x40000000);
    cases.push_back({"a count whose arrays wrap", v});
    for (Case& c : cases)
        EXPECT_FALSE(Tamb::SsvParseHeader(c.img.data(), c.img.size())) << c.szWhat;
    // The undamaged image must still pass, or a check that refuses everything would satisfy the
    // cases above.
    v = good;
    EXPECT_TRUE(Tamb::SsvParseHeader(v.data(), v.size()));
}

TEST(Ssv, KeysWithANulAreNotWritten)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    Tamb::WriteStreamPtr s;
    Tamb::CreateWriteBlockStream(s, b);
    // The explicit length 3 keeps the inner NUL; built from the bare literal, the string would be
    // just "a". Keys are read back as C strings, so such a key could not be told from "a".
    EXPECT_EQ(Tamb::SsvWrite({{std::string("a\0b", 3), 1}}, *s.Get()), Tamb::errInvalidParameter);
}

} // namespace
