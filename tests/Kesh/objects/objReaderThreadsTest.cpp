// Frame-building threads read visual positions while the game thread waits: reads that make
// data on demand must make it once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "entities/entTestUtil.h"
#include "objTestWorld.h"

using namespace Kesh;
using Tamb::Point;

namespace {

std::atomic<int> s_nMade{0};

struct RootMotion : Entity::StateRenderData
{
    Point GetRootDisplacement(int32_t t) override { return Point(t / 10, 0, 0); }
};

// A renderer that loads a state's data when first asked.
Entity::StateRenderData* LoadOnDemand(Entity* e, int32_t nState, bool bLoad)
{
    Entity::StateRenderData* d = e->GetStateRenderData(nState, true);
    if (!d && bLoad) {
        d = new RootMotion;
        e->SetStateRenderData(nState, true, d);
        ++s_nMade;
    }
    return d;
}

} // namespace

TEST(ObjectReaderThreads, StepRenderDataIsMadeOnce)
{
    enttest::ResetEntityWorld();
    Entity* e = enttest::Register(enttest::MakeEntity("Strider", {"idle", "walk"}));
    e->LinkParents();
    Entity::State& walk = e->m_pStates[1];
    walk.m_nDuration = 1000;
    walk.m_nStepType = 2;
    walk.m_bLooping = true;
    const int32_t nWalk = GetStateIndex(StrID("walk"));
    SetStateRenderDataSource(&LoadOnDemand);
    {
        kesh_test::TestWorld w;
        w.AddClass("Strider", cfComponentEx)->m_pEntity = e;
        GameObject* p = w.Place("Strider", Point(0, 0, 0));
        ASSERT_TRUE(p);
        p->m_nState = int16_t(nWalk);
        p->SetPos(Point(0, 2000, 0), 0, 1000);
        s_nMade = 0;

        std::vector<Point> seen[2];
        std::latch start(2);
        std::vector<std::thread> readers;
        for (auto& v : seen)
            readers.emplace_back([&start, &v, p] {
                start.arrive_and_wait();
                for (int32_t t = 0; t <= 1000; t += 50)
                    v.push_back(p->GetVisualPos(t));
            });
        for (auto& t : readers)
            t.join();
        EXPECT_EQ(s_nMade, 1);
        EXPECT_EQ(seen[0], seen[1]);
        // Half way the walk has covered half its root motion, turned onto the move.
        EXPECT_EQ(seen[0][10], Point(0, 1000, 0));
        EXPECT_EQ(seen[0].back(), Point(0, 2000, 0));
    }
    SetStateRenderDataSource(nullptr);
    enttest::ResetEntityWorld();
}
