// The debug graph registry: defaults and stacking of new graphs, re-stacking after a delete, the
// value ring, windows that keep or empty their values, the scene change's reset and the
// shutdown's delete, the lowest graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Vell/debug/reDebugGraph.h"

using namespace Vell;

namespace {

class DebugGraphTest : public ::testing::Test
{
protected:
    void SetUp() override { DebugGraph::DeleteAll(); }
    void TearDown() override { DebugGraph::DeleteAll(); }
    static DebugGraph Get(const char* szName)
    {
        DebugGraph g;
        EXPECT_TRUE(DebugGraph::Find(szName, g)) << szName;
        return g;
    }
    // The values as text, "-" for an empty slot, and the head.
    static std::string Ring(const char* szName)
    {
        const DebugGraph g = Get(szName);
        std::string s;
        for (float f : g.m_aValues)
            s += (std::isnan(f) ? std::string("-") : std::to_string(int(f))) + " ";
        return s + "head " + std::to_string(g.m_nHead);
    }
};

TEST_F(DebugGraphTest, NewGraphsStackBelowTheLowest)
{
    for (const char* sz : {"a", "b", "c"})
        EXPECT_TRUE(DebugGraph::Create(sz));
    const int32_t aY[] = {150, 310, 470};
    int i = 0;
    for (const char* sz : {"a", "b", "c"})
    {
        const DebugGraph g = Get(sz);
        EXPECT_EQ(g.m_nY, aY[i++]) << sz;
        EXPECT_EQ(g.m_nX, 50);
        EXPECT_EQ(g.m_nCount, 600);
        EXPECT_EQ(g.m_nHeight, 150);
        EXPECT_EQ(g.m_aValues.size(), 600u);
        EXPECT_TRUE(std::isnan(g.m_aValues[0]) && std::isnan(g.m_aValues[599]));
        EXPECT_EQ(g.m_fMinimum, -100.0f);
        EXPECT_EQ(g.m_fMaximum, 100.0f);
        EXPECT_EQ(g.m_auColors[0], 0x80282828u);
        EXPECT_EQ(g.m_auColors[1], 0xFFFF00FFu);
        EXPECT_EQ(g.m_auColors[2], 0x5A505050u);
    }
    // Again: refused, the graph unchanged.
    DebugGraph::PushValue("a", 3.0f);
    DebugGraph::SetColor2("a", 7);
    EXPECT_FALSE(DebugGraph::Create("a"));
    EXPECT_EQ(Get("a").m_nY, 150);
    EXPECT_EQ(Get("a").m_aValues[0], 3.0f);
    EXPECT_EQ(Get("a").m_auColors[1], 7u);
    EXPECT_EQ(DebugGraph::GetCount(), 3);
    // A graph placed elsewhere sets the next one's width and height too.
    DebugGraph::SetWindow("c", 900, 700, 40, 60);
    EXPECT_TRUE(DebugGraph::Create("d"));
    const DebugGraph d = Get("d");
    EXPECT_EQ((std::vector<int32_t>{d.m_nX, d.m_nY, d.m_nCount, d.m_nHeight}), (std::vector<int32_t>{900, 770, 40, 60}));
}

TEST_F(DebugGraphTest, ADeleteMovesTheOthersUp)
{
    for (const char* sz : {"a", "b", "c"})
        DebugGraph::Create(sz);
    DebugGraph::Delete("a");
    DebugGraph::Delete("none");
    DebugGraph gone;
    EXPECT_FALSE(DebugGraph::Find("a", gone));
    EXPECT_EQ(Get("b").m_nY, 150);
    EXPECT_EQ(Get("c").m_nY, 310);
    // Beside the others (no column shared) a graph goes up to the first line; below a taller one
    // that shares its columns, to 10 under it.
    DebugGraph::SetWindow("c", 700, 900, 100, 50);
    DebugGraph::Create("e"); // under c: 700, 960
    DebugGraph::SetWindow("b", 0, 150, 720, 300);
    DebugGraph::Create("x");
    DebugGraph::Delete("x");
    EXPECT_EQ(Get("b").m_nY, 150);
    EXPECT_EQ(Get("c").m_nY, 460) << "under b, whose columns reach 719";
    EXPECT_EQ(Get("e").m_nY, 520) << "under c";
    DebugGraph::SetWindow("b", 0, 150, 700, 300);
    DebugGraph::Create("x");
    DebugGraph::Delete("x");
    EXPECT_EQ(Get("c").m_nY, 150) << "b's columns end at 699";
    EXPECT_EQ(Get("e").m_nY, 210);
}

TEST_F(DebugGraphTest, ValuesRunInARingAsWideAsTheWindow)
{
    DebugGraph::Create("g");
    DebugGraph::SetWindow("g", 0, 0, 4, 20);
    for (int v = 1; v <= 5; ++v)
        DebugGraph::PushValue("g", float(v));
    EXPECT_EQ(Ring("g"), "5 2 3 4 head 1");
    // The same count keeps the values; another empties them.
    DebugGraph::SetWindow("g", 30, 40, 4, 50);
    EXPECT_EQ(Ring("g"), "5 2 3 4 head 1");
    EXPECT_EQ(Get("g").m_nX, 30);
    EXPECT_EQ(Get("g").m_nHeight, 50);
    DebugGraph::SetWindow("g", 30, 40, 3, 50);
    EXPECT_EQ(Ring("g"), "- - - head 0");
    // No slots: values are dropped; a window wider than any screen keeps the largest count.
    DebugGraph::SetWindow("g", 0, 0, 0, 10);
    DebugGraph::PushValue("g", 1.0f);
    EXPECT_TRUE(Get("g").m_aValues.empty());
    DebugGraph::SetWindow("g", 0, 0, -5, 10);
    EXPECT_EQ(Get("g").m_nCount, 0);
    DebugGraph::SetWindow("g", 0, 0, INT32_MAX, 10);
    EXPECT_EQ(Get("g").m_nCount, DebugGraph::nMaxCount);
    EXPECT_EQ(Get("g").m_aValues.size(), size_t(DebugGraph::nMaxCount));
    DebugGraph::SetValueRange("g", 2.5f, -1.0f);
    EXPECT_EQ(Get("g").m_fMinimum, 2.5f);
    EXPECT_EQ(Get("g").m_fMaximum, -1.0f);
}

TEST_F(DebugGraphTest, ResetEmptiesTheValuesAndDeleteAllTheGraphs)
{
    DebugGraph::Create("a");
    DebugGraph::Create("b");
    DebugGraph::SetWindow("a", 5, 6, 3, 7);
    for (int v = 1; v <= 2; ++v)
        DebugGraph::PushValue("a", float(v));
    DebugGraph::ResetAll();
    EXPECT_EQ(Ring("a"), "- - - head 0");
    const DebugGraph a = Get("a");
    EXPECT_EQ((std::vector<int32_t>{a.m_nX, a.m_nY, a.m_nCount, a.m_nHeight}), (std::vector<int32_t>{5, 6, 3, 7}));
    EXPECT_EQ(Get("b").m_aValues.size(), 600u);
    DebugGraph::DeleteAll();
    EXPECT_EQ(DebugGraph::GetCount(), 0);
    DebugGraph g;
    EXPECT_FALSE(DebugGraph::FindLowest(g));
    EXPECT_TRUE(DebugGraph::Create("a")) << "made again from the defaults";
    EXPECT_EQ(Get("a").m_nY, 150);
}

TEST_F(DebugGraphTest, TheLowestIsTheLargestYAndTheFirstOnATie)
{
    for (const char* sz : {"a", "b", "c"})
        DebugGraph::Create(sz);
    DebugGraph g;
    ASSERT_TRUE(DebugGraph::FindLowest(g));
    EXPECT_EQ(g.m_Name, StrID("c"));
    DebugGraph::SetWindow("a", 0, 470, 10, 10);
    ASSERT_TRUE(DebugGraph::FindLowest(g));
    EXPECT_EQ(g.m_Name, StrID("a")) << "made first";
    // Names are interned: equal texts name one graph.
    EXPECT_FALSE(DebugGraph::Create(std::string("b").c_str()));
}

} // namespace
