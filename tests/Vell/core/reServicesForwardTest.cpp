// What the renderer services hand on: object inserts and erases to the dynamic texture manager
// (only while both texture managers exist) and a render object's game object leaving the unit
// log.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Kesh/objects/objTestWorld.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reDebugReports.h"
#include "scene/renderFakes.h"

using namespace Vell;

namespace {

class RecordingDtm final : public IDynamicTextureManager
{
public:
    void InsertObject(Kesh::GameObject* p) override { calls.emplace_back(true, p); }
    void EraseObject(Kesh::GameObject* p) override { calls.emplace_back(false, p); }
    std::vector<std::pair<bool, Kesh::GameObject*>> calls;
};

} // namespace

TEST(RendererForwards, DtmGetsTheCallOnlyWithBothManagers)
{
    RecordingDtm dtm;
    TextureManager textures(false);
    auto* pObject = reinterpret_cast<Kesh::GameObject*>(&dtm); // only passed on, never read
    TextureManager* pSaved = g_pTextureManager;
    const struct
    {
        bool bTextures, bDtm;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases)
    {
        g_pTextureManager = c.bTextures ? &textures : nullptr;
        SetDynamicTextureManager(c.bDtm ? &dtm : nullptr);
        dtm.calls.clear();
        const bool bForwarded = c.bTextures && c.bDtm;
        EXPECT_EQ(ForwardToDtm(true, pObject), bForwarded) << c.bTextures << c.bDtm;
        EXPECT_EQ(ForwardToDtm(false, pObject), bForwarded) << c.bTextures << c.bDtm;
        if (bForwarded)
        {
            ASSERT_EQ(dtm.calls.size(), 2u);
            EXPECT_EQ(dtm.calls[0], std::make_pair(true, pObject));
            EXPECT_EQ(dtm.calls[1], std::make_pair(false, pObject));
        }
        else
            EXPECT_TRUE(dtm.calls.empty());
    }
    SetDynamicTextureManager(nullptr);
    g_pTextureManager = pSaved;
}

TEST(RendererForwards, ForgettingALoggedUnitFreesItsLog)
{
    kesh_test::TestWorld world;
    world.AddClass("Unit");
    Kesh::GameObject* pUnit = world.Place("Unit", {100, 200, 0});
    Kesh::GameObject* pOther = world.Place("Unit", {300, 200, 0});
    ASSERT_NE(pUnit, nullptr);
    ASSERT_TRUE(LogUnit(pUnit, {100, 200, 0}, 1));
    ASSERT_TRUE(LogUnit(pOther, {300, 200, 0}, 1));
    auto* pRender = new render_fakes::FakeRenderObj;
    pRender->m_pObject.store(pUnit);
    ForgetLoggedUnit(pRender);
    EXPECT_EQ(FindUnitLog(pUnit), nullptr);
    EXPECT_NE(FindUnitLog(pOther), nullptr) << "other logs stay";
    // Again, and for a render object without an owner or none at all: nothing happens.
    ForgetLoggedUnit(pRender);
    pRender->m_pObject.store(nullptr);
    ForgetLoggedUnit(pRender);
    ForgetLoggedUnit(nullptr);
    EXPECT_NE(FindUnitLog(pOther), nullptr);
    // The freed slot takes a new log.
    EXPECT_TRUE(LogUnit(pUnit, {100, 200, 0}, 2));
    EXPECT_NE(FindUnitLog(pUnit), nullptr);
    ReleaseUnitLog(pUnit);
    ReleaseUnitLog(pOther);
    pRender->Release();
}
