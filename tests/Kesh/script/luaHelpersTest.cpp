/*
 * Checks helper functions for scripts against answers worked out separately: reading positional
 * Lua arguments, folding angles, ordering points, base64 coding of blocks in place, and
 * breadth-first search on a grid. The argument tests run a Lua chunk and pass the values it leaves
 * on the stack to the reader. Point order and search are also compared with slow, plain reference
 * versions on random input, whose fixed seeds make a failure repeatable. The reader and the block
 * functions report failure through a text pointer, with null meaning success.
 */
#include "script/luaHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbBase64.h"
#include "luaPlainState.h"

namespace {

using Tamb::Point;
using ::testing::ElementsAre;

using LuaHelpers = LuaPlainState;

// ---- positional argument lists ----

TEST_F(LuaHelpers, PointListPointIntReadsExactlyThreeArguments)
{
    // The script leaves three values on the stack: a list, a point and a number. P without a third
    // argument fills in nInvalidZ, which the two-argument Point must match for the list to compare
    // equal. The number 9.5 arrives in an int32_t as 9, so the fraction is dropped and is not an
    // error.
    Run("return {P(1, 2), P(3, 4, 5)}, P(6, 7, 8), 9.5");
    std::vector<Point>* pPoints = nullptr;
    Point pt;
    int32_t n = 0;
    const Kesh::LuaParamReader r(L, pPoints, pt, n);
    EXPECT_EQ(r.m_szError, nullptr);
    EXPECT_EQ(r.L, L);
    ASSERT_NE(pPoints, nullptr);
    EXPECT_THAT(*pPoints, ElementsAre(Point(1, 2), Point(3, 4, 5)));
    EXPECT_EQ(pt, Point(6, 7, 8));
    EXPECT_EQ(n, 9);
    EXPECT_EQ(lua_gettop(L), 3);

    // The one vector is reused by the next call.
    lua_settop(L, 0);
    // The pointer from the first call stays valid but its contents change: the old two points are
    // gone and only (10, 11) is left. Code that needs a list beyond the next read has to copy it.
    Run("return {P(10, 11)}, P(0, 0), -1");
    std::vector<Point>* pAgain = nullptr;
    const Kesh::LuaParamReader r2(L, pAgain, pt, n);
    EXPECT_EQ(r2.m_szError, nullptr);
    EXPECT_EQ(pAgain, pPoints);
    EXPECT_THAT(*pAgain, ElementsAre(Point(10, 11)));

    // In order: too few arguments, too many, none, a point where the list belongs, a list holding
    // a number, a table where the point belongs, a numeric string and nil. The string shows that
    // Lua's usual string-to-number conversion is not accepted here.
    for (const char* szArgs : {"{}, P(0, 0)", "{}, P(0, 0), 1, 2", "", "P(0, 0), P(0, 0), 1", "{5}, P(0, 0), 1",
                               "{}, {}, 1", "{}, P(0, 0), '1'", "{}, P(0, 0), nil"})
    {
        SCOPED_TRACE(szArgs);
        // Run adds its results to whatever is on the stack already, and the reader checks the
        // total count, so leftovers from the previous round would make each list fail for the
        // wrong reason.
        lua_settop(L, 0);
        Run((std::string("return ") + szArgs).c_str());
        const Kesh::LuaParamReader bad(L, pPoints, pt, n);
        EXPECT_STREQ(bad.m_szError, "");
    }
}

TEST_F(LuaHelpers, FourPointsReadsExactlyFourPoints)
{
    Run("return P(1, 2), P(3, 4, 5), P(-6, 7), P(8, -9, 10)");
    Point a, b, c, d;
    const Kesh::LuaParamReader r(L, a, b, c, d);
    EXPECT_EQ(r.m_szError, nullptr);
    EXPECT_EQ(a, Point(1, 2));
    EXPECT_EQ(b, Point(3, 4, 5));
    EXPECT_EQ(c, Point(-6, 7));
    EXPECT_EQ(d, Point(8, -9, 10));

    // The first two lists have three and five points; the last two have the right count but a
    // wrong type, once in the middle and once at the end, so a check of the first arguments alone
    // would not do.
    for (const char* szArgs : {"P(1, 2), P(1, 2), P(1, 2)", "P(1, 2), P(1, 2), P(1, 2), P(1, 2), P(1, 2)",
                               "P(1, 2), P(1, 2), 5, P(1, 2)", "P(1, 2), P(1, 2), P(1, 2), {}"})
    {
        SCOPED_TRACE(szArgs);
        lua_settop(L, 0);
        Run((std::string("return ") + szArgs).c_str());
        const Kesh::LuaParamReader bad(L, a, b, c, d);
        EXPECT_STREQ(bad.m_szError, "");
    }
}

// ---- angles ----

TEST(NormalizeAngle, FoldsIntoHalfOpenHalfTurns)
{
    // A full turn is 21600 and the result lies in -10799..10800, so both 10800 and -10800 give
    // 10800. For INT32_MAX the remainder by 21600 is 11647, which is above the half turn and
    // becomes 11647 - 21600 = -9953. INT32_MIN leaves -11648, which becomes 9952.
    const struct
    {
        int32_t in, out;
    } cases[] = {
        {0, 0},          {10800, 10800},   {-10800, 10800},  {10801, -10799},   {-10799, -10799},
        {21600, 0},      {-43200, 0},      {21601, 1},       {21599, -1},       {-21599, 1},
        {-21601, -1},    {32400, 10800},   {-32400, 10800},  {INT32_MAX, -9953}, {INT32_MIN, 9952},
        {INT32_MIN + 1, 9953},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kesh::NormalizeAngle(c.in), c.out) << c.in;
}

TEST(NormalizeAngle, KeepsTheDirection)
{
    // The dense range covers more than three full turns on either side of zero, so each fold
    // boundary near zero is hit exactly; the random values then reach across the whole 32-bit
    // range.
    std::vector<int32_t> inputs;
    for (int32_t a = -70000; a <= 70000; ++a)
        inputs.push_back(a);
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i)
        inputs.push_back(int32_t(rng()));
    for (int32_t a : inputs)
    {
        const int32_t r = Kesh::NormalizeAngle(a);
        ASSERT_GE(r, -10799) << a;
        ASSERT_LE(r, 10800) << a;
        // The difference is taken in 64 bits because it can leave the 32-bit range: for INT32_MIN
        // the result is 9952, and INT32_MIN - 9952 would overflow.
        ASSERT_EQ((int64_t(a) - r) % 21600, 0) << a;
    }
}

// ---- point order ----

// The order spelled out bit by bit: from bit 31 down, x then y; a 0 where the other has 1 is less.
bool ReferenceLess(const Point& a, const Point& b)
{
    // The highest differing bit decides, and x wins over y at the same bit. For (1, 1) and (2, 0),
    // bit 1 is 0 against 1 in x, so the first is less although its y is larger.
    for (int bit = 31; bit >= 0; --bit)
    {
        // The cast makes the sign bit an ordinary top bit. Negative coordinates therefore sort
        // after all non-negative ones, which is why (1000, 0) comes before (-1, 0).
        const uint32_t ax = uint32_t(a.x) >> bit & 1, bx = uint32_t(b.x) >> bit & 1;
        if (ax != bx)
            return ax < bx;
        const uint32_t ay = uint32_t(a.y) >> bit & 1, by = uint32_t(b.y) >> bit & 1;
        if (ay != by)
            return ay < by;
    }
    // Reached only when x and y are equal. Unlike them, z is compared as a signed number, so -3
    // comes before 1.
    return a.z < b.z;
}

TEST(PointLess, OrdersByMortonCodeThenZ)
{
    const struct
    {
        Point a, b;
        bool less;
    } cases[] = {
        {{0, 1, 0}, {1, 0, 0}, true},  {{1, 0, 0}, {0, 1, 0}, false}, {{5, 5, 1}, {5, 5, 2}, true},
        {{5, 5, 2}, {5, 5, 1}, false}, {{5, 5, 1}, {5, 5, 1}, false}, {{5, 5, -3}, {5, 5, 1}, true},
        {{1000, 0}, {-1, 0}, true},    {{0, 1000}, {0, -1}, true},    {{-1, -1}, {0, 0}, false},
        {{3, 0}, {0, 2}, false},       {{1, 1}, {2, 0}, true},        {{INT32_MAX, 0}, {INT32_MIN, 0}, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Kesh::PointLess(c.a, c.b), c.less) << c.a.x << "," << c.a.y << "," << c.a.z << " < " << c.b.x
                                                     << "," << c.b.y << "," << c.b.z;
        // The reference is held to the same table first, so that the random comparison below rests
        // on a checked model.
        EXPECT_EQ(ReferenceLess(c.a, c.b), c.less);
    }

    std::mt19937 rng(12);
    std::uniform_int_distribution<int> pick(0, 3);
    // Mix small, shared and extreme coordinates so that long common prefixes occur.
    auto coord = [&]() -> int32_t {
        // Two values from the last case agree in all but their lowest two bits, and small negative
        // values share a long run of ones. Purely random pairs would nearly always be decided
        // within the first few bits.
        switch (pick(rng))
        {
        case 0: return int32_t(rng() % 8);
        case 1: return int32_t(rng());
        case 2: return -int32_t(rng() % 8);
        default: return int32_t(0x40000000u | (rng() % 4));
        }
    };
    for (int i = 0; i < 200000; ++i)
    {
        // The remainder keeps z within -2..2, so points with equal x and y can tie in z as well.
        const Point a(coord(), coord(), coord() % 3), b(coord(), coord(), coord() % 3);
        ASSERT_EQ(Kesh::PointLess(a, b), ReferenceLess(a, b))
            << a.x << "," << a.y << "," << a.z << " < " << b.x << "," << b.y << "," << b.z;
    }
}

// ---- base64 blocks ----

Tamb::BlockPtr MemBlock(const std::string& s, uint64_t uGranularity = 256)
{
    // Helpers that return a value can only use the EXPECT macros, since gtest's ASSERT macros need
    // a function returning void. A failed SetSize or Write is therefore reported, but the block is
    // still returned.
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, uGranularity);
    EXPECT_EQ(b->SetSize(s.size()), nullptr);
    if (!s.empty())
    {
        EXPECT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    }
    return b;
}

std::string Contents(const Tamb::BlockPtr& b)
{
    std::string s(b->GetSize(), '\0');
    if (!s.empty())
    {
        EXPECT_EQ(b->Read(0, s.data(), s.size()), nullptr);
    }
    return s;
}

// A block whose bytes are not in one run of memory.
class CScatteredBlock : public Tamb::CMemBlock
{
public:
    CScatteredBlock() : CMemBlock(16) {}
    // Code that asks for a direct pointer gets null and has to go through Read and Write, so
    // running the same data through this class and MemBlock exercises both ways of access.
    void* GetData() override { return nullptr; }
};

Tamb::BlockPtr ScatteredBlock(const std::string& s)
{
    Tamb::BlockPtr b(new CScatteredBlock);
    EXPECT_EQ(b->SetSize(s.size()), nullptr);
    if (!s.empty())
    {
        EXPECT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    }
    return b;
}

// Equal size and seed give equal bytes, and any byte value can occur, NUL included.
std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

TEST(Base64Block, EncodesToOneLineOfAlphabetPaddingAndDashes)
{
    // An output line holds 76 digits, which is 57 input bytes. The sizes sit just around one line
    // (56, 57, 58) and two lines (113, 114), and 0 to 3 cover the empty input and each padding
    // length.
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 100, 113, 114, 1000, 4099})
    {
        SCOPED_TRACE(n);
        const std::string data = RandomBytes(n, uint32_t(n));
        for (bool bScattered : {false, true})
        {
            Tamb::BlockPtr b = bScattered ? ScatteredBlock(data) : MemBlock(data);
            ASSERT_EQ(Kesh::EncodeBlockBase64(b), nullptr);
            const std::string text = Contents(b);
            // The expected text is the library encoder's output with each line break turned into a
            // dash, so the two encoders must agree on where lines end and whether a break follows
            // the last one.
            std::string expected = Base64EncodeString(data.data(), data.size());
            std::replace(expected.begin(), expected.end(), '\n', '-');
            EXPECT_EQ(text, expected);
            EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-"),
                      std::string::npos);

            // Decoding runs on the block that was just encoded, so this also checks that the block
            // can shrink back to exactly the original size.
            ASSERT_EQ(Kesh::DecodeBlockBase64(b), nullptr);
            EXPECT_EQ(Contents(b), data);
        }
    }
}

TEST(Base64Block, HundredBytesGiveOneFullLineADashAndTheRest)
{
    Tamb::BlockPtr b = MemBlock(std::string(100, 'x'));
    ASSERT_EQ(Kesh::EncodeBlockBase64(b), nullptr);
    const std::string text = Contents(b);
    // 100 bytes make 34 groups of four digits, 136 in all, plus one dash. The dash stands at index
    // 76, after the first 57 bytes; the other 43 give 60 digits with no dash behind them.
    ASSERT_EQ(text.size(), 137u);
    EXPECT_EQ(text.find('-'), 76u);
    EXPECT_EQ(text.rfind('-'), 76u);
}

TEST(Base64Block, EmptyBlocksStayEmpty)
{
    Tamb::BlockPtr b = MemBlock("");
    EXPECT_EQ(Kesh::EncodeBlockBase64(b), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(Kesh::DecodeBlockBase64(b), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_STREQ(Kesh::EncodeBlockBase64(nullptr), "Block Error");
    EXPECT_STREQ(Kesh::DecodeBlockBase64(nullptr), "Block Error");
}

TEST(Base64Block, FixedCapacityBlockTooSmallFailsAndKeepsItsBytes)
{
    // Encoding needs room for 3n + 4 bytes.
    char buf[19] = "hello";
    Tamb::BlockPtr b;
    // For 5 bytes the room needed is 3 * 5 + 4 = 19, so a capacity of 18 is one short, although
    // the finished text has only 8 characters. The check must come before any byte is changed.
    Tamb::CreateStaticMemBlockSizeable(b, buf, 18);
    ASSERT_EQ(b->SetSize(5), nullptr);
    EXPECT_STREQ(Kesh::EncodeBlockBase64(b), "Block Error");
    EXPECT_EQ(Contents(b), "hello");

    // The same buffer is wrapped again with one more byte of capacity. It still holds the text
    // because the refused call left it alone.
    Tamb::CreateStaticMemBlockSizeable(b, buf, 19);
    ASSERT_EQ(b->SetSize(5), nullptr);
    ASSERT_EQ(Kesh::EncodeBlockBase64(b), nullptr);
    EXPECT_EQ(Contents(b), "aGVsbG8=");
    ASSERT_EQ(Kesh::DecodeBlockBase64(b), nullptr);
    EXPECT_EQ(Contents(b), "hello");

    // A block that cannot change its size at all reports its own text.
    char fixed[] = "abc";
    Tamb::CreateStaticMemBlock(b, fixed, 3);
    EXPECT_STREQ(Kesh::EncodeBlockBase64(b), "Memory block is not sizable");
    EXPECT_EQ(Contents(b), "abc");
}

TEST(Base64Block, DecodingSkipsForeignCharactersAndKeepsUnpaddedGroups)
{
    // Each started group of four digits yields three bytes unless padding shortens it. Q is 16, or
    // 010000 in bits, so QQ begins 01000001, which is the letter A, followed by zero bits for the
    // other two bytes. Expected strings with NULs carry an explicit length, or they would end at
    // the first one.
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YWI=", "ab"},
        {"Y-W-I-=", "ab"},
        {"YW I=\r", "ab"},
        {"YWI", std::string("ab\0", 3)},
        // A single leftover digit still counts three bytes: they are the decoded ones (zero
        // bits), not whatever lay behind the text.
        {"QQ", std::string("A\0\0", 3)},
        {"Q", std::string("@\0\0", 3)},
        {"YWJjQQ", std::string("abcA\0\0", 6)},
        {"!!!!", ""},
        {"====", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        for (bool bScattered : {false, true})
        {
            // Granularity 1: growing reallocates, so bytes the decoder did not write would show.
            Tamb::BlockPtr b = bScattered ? ScatteredBlock(c.text) : MemBlock(c.text, 1);
            ASSERT_EQ(Kesh::DecodeBlockBase64(b), nullptr);
            EXPECT_EQ(Contents(b), c.bytes);
        }
    }
}

TEST(Base64Block, DecodingStopsAtANul)
{
    // The length is passed because the literal contains a NUL. If decoding went on past it, the
    // result would be abcabc.
    const std::string text("YWJj\0YWJj", 9);
    Tamb::BlockPtr b = MemBlock(text);
    ASSERT_EQ(Kesh::DecodeBlockBase64(b), nullptr);
    EXPECT_EQ(Contents(b), "abc");
}

TEST(Base64Block, FixedCapacityBlockCannotGrowForAnUnpaddedTail)
{
    // Two digits without padding decode to three bytes, one more than the buffer can hold. This is
    // the case where decoded data is larger than its text.
    char buf[2] = {'Q', 'Q'};
    Tamb::BlockPtr b;
    Tamb::CreateStaticMemBlockSizeable(b, buf, 2);
    ASSERT_EQ(b->SetSize(2), nullptr);
    EXPECT_STREQ(Kesh::DecodeBlockBase64(b), "Block Error");
}

// ---- breadth-first search ----

struct Visit
{
    int x, y, fromX, fromY, distance;
};

struct Recorder
{
    std::vector<Visit> visits;
    std::vector<std::string> walls;  // rows, '#' for a cell that is reported but not expanded
    // Not owned. It points to the search only while RunSearch is active and is needed only when
    // nStopAt can be reached.
    Kesh::BfsSearch* pSearch = nullptr;
    size_t nStopAt = SIZE_MAX;       // sets the stop flag while reporting this visit

    // Called once per reported cell, with the cell, the cell it was reached from and the distance.
    // Returning false keeps the cell in the report but stops the search from spreading through it.
    static bool Visitor(void* pUser, int16_t x, int16_t y, int16_t fx, int16_t fy, int32_t d)
    {
        auto* self = static_cast<Recorder*>(pUser);
        // Coordinates arrive as signed 16-bit values, so column 40000 comes in as -25536. Going
        // through uint16_t restores it before it is widened to int.
        self->visits.push_back({uint16_t(x), uint16_t(y), uint16_t(fx), uint16_t(fy), d});
        // The count is compared after the visit has been added, so nStopAt counts from 1.
        if (self->visits.size() == self->nStopAt)
            self->pSearch->m_bStop = true;
        return self->walls.empty() || self->walls[uint16_t(y)][uint16_t(x)] != '#';
    }
};

// 4-connected distances by repeated relaxation: walls are reached but lead nowhere.
std::vector<std::vector<int>> BruteForceDistances(const std::vector<std::string>& rows, int sx, int sy)
{
    // The rows must not be empty and must all be as long as the first one.
    const int h = int(rows.size()), w = int(rows[0].size());
    std::vector<std::vector<int>> d(h, std::vector<int>(w, INT_MAX));
    d[sy][sx] = 0;
    for (bool bChanged = true; bChanged;)
    {
        bChanged = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Skipping unreached cells also keeps INT_MAX + 1 from overflowing below. Skipping
                // walls here, and not when they are reached, gives them a distance without letting
                // anything pass through.
                if (d[y][x] == INT_MAX || rows[y][x] == '#')
                    continue;
                const int nx[4] = {x + 1, x, x - 1, x}, ny[4] = {y, y - 1, y, y + 1};
                for (int k = 0; k < 4; ++k)
                    if (nx[k] >= 0 && ny[k] >= 0 && nx[k] < w && ny[k] < h && d[y][x] + 1 < d[ny[k]][nx[k]])
                    {
                        d[ny[k]][nx[k]] = d[y][x] + 1;
                        bChanged = true;
                    }
            }
    }
    return d;
}

void RunSearch(Recorder& rec, int w, int h, int sx, int sy)
{
    Kesh::BfsSearch search(uint16_t(w), uint16_t(h), &Recorder::Visitor, &rec);
    rec.pSearch = &search;
    // The start is given as its own origin, which is why a visit at distance 0 has equal cell and
    // origin. This call has to come before BfsRun, which works on from the cells already visited.
    search.BfsVisit(int16_t(sx), int16_t(sy), int16_t(sx), int16_t(sy));
    search.BfsRun();
    // The search is a local object, so the pointer would dangle once this function returns.
    rec.pSearch = nullptr;
}

void ExpectDistancesMatch(const std::vector<std::string>& rows, int sx, int sy)
{
    const int h = int(rows.size()), w = int(rows[0].size());
    Recorder rec;
    rec.walls = rows;
    RunSearch(rec, w, h, sx, sy);

    const auto expected = BruteForceDistances(rows, sx, sy);
    std::vector<std::vector<int>> seen(h, std::vector<int>(w, 0));
    for (const Visit& v : rec.visits)
    {
        // Must stay ahead of the lookups below, which use the reported coordinates as indexes. A
        // failure leaves only this helper; the calling test carries on.
        ASSERT_TRUE(v.x >= 0 && v.y >= 0 && v.x < w && v.y < h) << v.x << "," << v.y;
        EXPECT_EQ(++seen[v.y][v.x], 1) << "reported twice: " << v.x << "," << v.y;
        EXPECT_EQ(v.distance, expected[v.y][v.x]) << v.x << "," << v.y;
        // The origin is the start itself or a neighbour one step nearer.
        if (v.distance == 0)
        {
            EXPECT_TRUE(v.fromX == v.x && v.fromY == v.y);
        }
        else
        {
            EXPECT_EQ(std::abs(v.fromX - v.x) + std::abs(v.fromY - v.y), 1);
            EXPECT_EQ(expected[v.fromY][v.fromX], v.distance - 1);
        }
    }
    // Closes the other direction: a cell that can be reached but was left out has a count of 0 and
    // fails here, as the loop over the visits would not notice it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(seen[y][x], expected[y][x] == INT_MAX ? 0 : 1) << x << "," << y;
    // Rings come out in order.
    EXPECT_TRUE(std::is_sorted(rec.visits.begin(), rec.visits.end(),
                               [](const Visit& a, const Visit& b) { return a.distance < b.distance; }));
}

TEST(BreadthFirstSearch, FromACornerEveryCellOnceAtItsDistance)
{
    ExpectDistancesMatch({"........", "........", "........", "........", "........"}, 0, 0);
    ExpectDistancesMatch({"........", "........", "........", "........", "........"}, 7, 4);
    ExpectDistancesMatch({"."}, 0, 0);
}

TEST(BreadthFirstSearch, RefusedCellsAreReportedOnceAndNotExpanded)
{
    // The wall in the middle is reachable from four sides but reported once; the closed room on
    // the right is never reached; the corridor forces a detour.
    ExpectDistancesMatch({".......#...",
                          "...#...#.#.",
                          "..#.#..####",
                          "...#.......",
                          "#####.####.",
                          "..........."},
                         0, 0);
    // A refused start cell is reported but nothing spreads from it.
    Recorder rec;
    rec.walls = {"#.", ".."};
    RunSearch(rec, 2, 2, 0, 0);
    ASSERT_EQ(rec.visits.size(), 1u);
}

TEST(BreadthFirstSearch, RandomMazesMatchBruteForce)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 40; ++i)
    {
        const int w = 1 + int(rng() % 20), h = 1 + int(rng() % 20);
        std::vector<std::string> rows(h, std::string(w, '.'));
        for (auto& r : rows)
            for (char& c : r)
                if (rng() % 3 == 0)
                    c = '#';
        const int sx = int(rng() % w), sy = int(rng() % h);
        // The start is always opened, since a wall there would end the search after one visit and
        // leave the rest of the maze untested.
        rows[sy][sx] = '.';
        SCOPED_TRACE(i);
        ExpectDistancesMatch(rows, sx, sy);
    }
}

TEST(BreadthFirstSearch, StopFlagEndsBeforeTheNextExpansion)
{
    // The start is reported before the run, which clears the flag: stopping begins with visit 2.
    for (size_t nStop : {2, 3, 5, 9, 20})
    {
        SCOPED_TRACE(nStop);
        Recorder full, stopped;
        RunSearch(full, 9, 9, 4, 4);
        stopped.nStopAt = nStop;
        RunSearch(stopped, 9, 9, 4, 4);
        ASSERT_LE(nStop, full.visits.size());
        // Up to the stop everything is as in the full run; after it only the remaining
        // neighbours of the cell being expanded are reported.
        ASSERT_GE(stopped.visits.size(), nStop);
        for (size_t i = 0; i < stopped.visits.size(); ++i)
        {
            EXPECT_EQ(stopped.visits[i].x, full.visits[i].x);
            EXPECT_EQ(stopped.visits[i].y, full.visits[i].y);
        }
        // The origin of the stopping visit is the cell being expanded at that moment. With a stop
        // at visit 2 that is the start, whose four neighbours are visits 2 to 5, so at most five
        // visits may appear.
        const Visit& at = stopped.visits[nStop - 1];
        for (size_t i = nStop; i < stopped.visits.size(); ++i)
            EXPECT_TRUE(stopped.visits[i].fromX == at.fromX && stopped.visits[i].fromY == at.fromY) << i;
        EXPECT_LT(stopped.visits.size(), full.visits.size());
    }
}

TEST(BreadthFirstSearch, StartOutsideTheGridFindsNothing)
{
    // Each start lies outside the 5 by 3 grid, just past one of its four edges or, for -32768, far
    // away. Read as unsigned 16-bit values, -1 is 65535 and -32768 is 32768, both still beyond the
    // width.
    const std::pair<int, int> starts[] = {{-1, 0}, {0, -1}, {5, 0}, {0, 3}, {-32768, 0}};
    for (auto [x, y] : starts)
    {
        Recorder rec;
        RunSearch(rec, 5, 3, x, y);
        EXPECT_TRUE(rec.visits.empty()) << x << "," << y;
    }
}

TEST(BreadthFirstSearch, WideGridUsesTheFullSixteenBitRange)
{
    // Cells beyond 32767 travel as negative 16-bit values and still count as inside.
    Recorder rec;
    RunSearch(rec, 40000, 2, 0, 0);
    ASSERT_EQ(rec.visits.size(), 80000u);
    std::vector<char> seen(80000, 0);
    for (const Visit& v : rec.visits)
    {
        ASSERT_TRUE(v.x < 40000 && v.y < 2);
        // Without walls the distance from the corner is x + y. It goes up to 39999 + 1 = 40000, so
        // distances too must not be kept in a signed 16-bit value.
        EXPECT_EQ(v.distance, v.x + v.y);
        EXPECT_EQ(seen[size_t(v.y) * 40000 + size_t(v.x)]++, 0);
    }
}

} // namespace
