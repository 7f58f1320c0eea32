// The guillotine packer: the Part's splits, full areas, and FitsAll leaving everything alone.
#include <gtest/gtest.h>

#include <vector>

#include "Vell/assets/vaRectPacker.h"

namespace {

Vell::RectPacker Packer(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    Vell::RectPacker p;
    p.SetArea(Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1)));
    p.Reset();
    return p;
}

TEST(RectPacker, SplitsBesideAndBelow)
{
    // 10 x 20 into a fresh 99 x 99 root: the right strip first, the piece below second.
    Vell::RectPacker p = Packer(0, 0, 100, 100);
    EXPECT_EQ(p.GetCapacity(), 99 * 99);
    EXPECT_EQ(p.Insert(10, 20, 5), 0);
    const std::vector<Vell::RectPackerNode>& n = p.GetNodes();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].kind, 2);
    EXPECT_EQ(n[0].value, 5);
    EXPECT_EQ(p.GetNodeRect(0), Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 20)));
    EXPECT_EQ(p.GetNodeRect(n[0].first), Tamb::Box(Tamb::Point(10, 0), Tamb::Point(99, 99)));
    EXPECT_EQ(p.GetNodeRect(n[0].second), Tamb::Box(Tamb::Point(0, 20), Tamb::Point(10, 99)));
    EXPECT_EQ(p.GetUsed(), 200);
    // The next one looks into the second child first: 8 x 8 lands below the first.
    const int64_t i = p.Insert(8, 8, 6);
    EXPECT_EQ(p.GetNodeRect(i), Tamb::Box(Tamb::Point(0, 20), Tamb::Point(8, 28)));
    // A tall node keeps a full-width strip below: kind 1 when one side matches.
    Vell::RectPacker q = Packer(0, 0, 11, 51);
    EXPECT_EQ(q.Insert(10, 20, 1), 0);
    EXPECT_EQ(q.GetNodes()[0].kind, 1);
    EXPECT_EQ(q.GetNodeRect(q.GetNodes()[0].first), Tamb::Box(Tamb::Point(0, 20), Tamb::Point(10, 50)));
    EXPECT_EQ(q.Insert(10, 30, 2), 1); // an exact fit splits nothing
    EXPECT_EQ(q.GetNodes().size(), 2u);
}

TEST(RectPacker, AreaEdges)
{
    // 0..64 squared: the root is 63 x 63.
    Vell::RectPacker p = Packer(0, 0, 64, 64);
    EXPECT_EQ(p.Insert(64, 64, 1), -1);
    EXPECT_EQ(p.Insert(63, 63, 1), 0);
    EXPECT_EQ(p.Insert(1, 1, 2), -1);
    EXPECT_EQ(p.Insert(-1, 1, 3), -1);
    Vell::RectPacker e = Packer(10, 10, 10, 10);
    EXPECT_EQ(e.Insert(1, 1, 1), -1);
    EXPECT_EQ(e.GetCapacity(), 0);
    // A copy takes the area and starts empty.
    Vell::RectPacker c(p);
    EXPECT_EQ(c.GetNodes().size(), 1u);
    EXPECT_EQ(c.Insert(63, 63, 1), 0);
    p.Free();
    EXPECT_TRUE(p.GetNodes().empty());
    EXPECT_EQ(p.Insert(1, 1, 1), -1);
}

TEST(RectPacker, FitsAllChangesNothing)
{
    Vell::RectPacker p = Packer(0, 0, 33, 33);
    p.Insert(16, 16, 1);
    const std::vector<Vell::RectPackerNode> before = p.GetNodes();
    const Tamb::Point fits[] = {{16, 16}, {16, 16}, {16, 16}};
    const Tamb::Point tooMany[] = {{16, 16}, {16, 16}, {16, 16}, {1, 1}};
    for (bool bWant : {true, false})
    {
        EXPECT_EQ(bWant ? p.FitsAll(fits, 3) : p.FitsAll(tooMany, 4), bWant);
        EXPECT_EQ(p.GetUsed(), 256);
        EXPECT_EQ(p.GetCapacity(), 32 * 32);
        ASSERT_EQ(p.GetNodes().size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
        {
            const Vell::RectPackerNode &a = p.GetNodes()[i], &b = before[i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.kind == b.kind && a.value == b.value &&
                        a.first == b.first && a.second == b.second)
                << i;
        }
    }
    EXPECT_TRUE(p.FitsAll(nullptr, 0));
}

} // namespace
