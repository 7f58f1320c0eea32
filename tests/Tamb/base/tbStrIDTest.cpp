#include "Tamb/base/tbStrID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Each test starts from a fresh table, so arena counts are exact.
class StrIDTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StrID::Shutdown();
        StrID::InitTable();
    }
};

TEST_F(StrIDTable, EqualTextsSharePointer)
{
    std::string a = "material.diffuse";
    std::string b = a; // another buffer, same text
    StrID x(a.c_str());
    StrID y(b.c_str(), static_cast<int>(b.size()));
    EXPECT_EQ(x.c_str(), y.c_str());
    EXPECT_NE(x.c_str(), a.c_str());
    EXPECT_STREQ(x.c_str(), "material.diffuse");
    EXPECT_NE(StrID("Material.Diffuse"), x); // case matters
    EXPECT_EQ(std::hash<StrID>()(x), std::hash<StrID>()(y));
}

// A length counts: the bytes past it are not read, and the same text given with or without
// its length (or cut at an embedded NUL) is one StrID.
TEST_F(StrIDTable, ALengthEndsTheTextWhereverItIsCut)
{
    const char bytes[] = {'a', 'b', 'c'}; // no terminator behind it
    StrID ab(bytes, 2);
    EXPECT_STREQ(ab.c_str(), "ab");
    EXPECT_EQ(ab, StrID("ab"));
    EXPECT_EQ(StrID("abc", 2), ab);
    EXPECT_EQ(StrID("ab\0zz", 5), ab);
    EXPECT_EQ(StrID(bytes, 3), StrID("abc"));
    EXPECT_EQ(StrID(bytes, 0), StrID());
}

TEST_F(StrIDTable, EmptyAndNull)
{
    StrID def;
    EXPECT_NE(def.c_str(), nullptr);
    EXPECT_STREQ(def.c_str(), "");
    EXPECT_EQ(StrID(""), def);
    EXPECT_EQ(StrID(nullptr), def);
    EXPECT_EQ(StrID::Empty(), def);
    EXPECT_TRUE(def.IsEmpty());
}

TEST_F(StrIDTable, HighBytesAndArenaAccounting)
{
    // Bytes of 128 and above count negatively in the hash; texts are still found.
    const char* texts[] = {"\xC3\xA9t\xC3\xA9", "\xFF\xFE", "abc", "\x80"};
    size_t nLen = 0;
    std::vector<const char*> first;
    for (const char* sz : texts)
    {
        first.push_back(StrID(sz).c_str());
        nLen += std::strlen(sz);
    }
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(StrID(texts[i]).c_str(), first[i]);
    EXPECT_EQ(StrID::GetArenaUsed(), nLen + std::size(texts) + 1);
    EXPECT_EQ(StrID::GetStats(), 1 + nLen);
    // Packed byte by byte.
    EXPECT_EQ(first[1], first[0] + std::strlen(texts[0]) + 1);
}

TEST_F(StrIDTable, ManyTextsSurviveGrowth)
{
    std::vector<const char*> ptrs;
    for (int i = 0; i < 5000; ++i)
        ptrs.push_back(StrID(("name_" + std::to_string(i)).c_str()).c_str());
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(StrID(("name_" + std::to_string(i)).c_str()).c_str(), ptrs[i]);
    EXPECT_EQ(std::unordered_set<const char*>(ptrs.begin(), ptrs.end()).size(), 5000u);
}

TEST_F(StrIDTable, FullArenaStillGivesValidDistinctStrIDs)
{
    // Fill the 1 MiB arena, then keep interning.
    std::string big(1000, 'x');
    std::vector<StrID> ids;
    for (int i = 0; StrID::GetArenaUsed() + 1001 <= 1048576; ++i)
    {
        std::string s = std::to_string(i) + big.substr(0, 1000 - std::to_string(i).size());
        ids.push_back(StrID(s.c_str()));
    }
    // One text that fills it exactly.
    std::string rest(1048576 - StrID::GetArenaUsed() - 1, 'r');
    ids.push_back(StrID(rest.c_str()));
    ASSERT_EQ(StrID::GetArenaUsed(), 1048576u);
    size_t nUsed = StrID::GetArenaUsed();
    std::vector<std::string> extra = {"overflow-one", std::string(100000, 'o'), "overflow-two"};
    std::vector<const char*> ptrs;
    for (const auto& s : extra)
    {
        StrID id(s.c_str());
        EXPECT_STREQ(id.c_str(), s.c_str());
        EXPECT_FALSE(id.IsEmpty());
        ptrs.push_back(id.c_str());
    }
    for (size_t i = 0; i < extra.size(); ++i)
        EXPECT_EQ(StrID(extra[i].c_str()).c_str(), ptrs[i]);
    EXPECT_EQ(StrID::GetArenaUsed(), nUsed);
}

TEST_F(StrIDTable, InterningFromManyThreadsAgreesByPointer)
{
    constexpr int nThreads = 8, nNames = 2000;
    std::vector<std::vector<const char*>> results(nThreads, std::vector<const char*>(nNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([t, &results] {
            // Each thread walks the names in its own order.
            for (int k = 0; k < nNames; ++k)
            {
                int i = (k * 7 + t * 131) % nNames;
                std::string s = "shared/name/" + std::to_string(i);
                results[t][i] = StrID(s.c_str()).c_str();
            }
        });
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < nNames; ++i)
        for (int t = 1; t < nThreads; ++t)
            ASSERT_EQ(results[t][i], results[0][i]) << "name " << i;
    std::unordered_set<const char*> distinct(results[0].begin(), results[0].end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(nNames));
}

} // namespace
