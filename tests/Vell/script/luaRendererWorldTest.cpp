// The renderer's script functions that need a realm and objects: the heat grid's offset, scale
// and lifetime, the object cylinder, and the state material queries at the edges of a state's
// levels of detail and materials.
#include "objects/objScriptWorld.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/app/appGameApp.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGrid.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/script/luaRenderer.h"

using namespace Vell;

namespace {

class RendererWorld : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_NE(m_pWorld->m_pRealm, nullptr);
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
        Kesh::RegisterGridLua(L);
        RegisterRendererLua(L);
        pSaved = g_pEngine;
        g_pEngine = new (mem) Engine;
        // The session owns the realm from here: the heat grid asks it for the terrain.
        m_Session.SetRealm(m_pWorld->m_pRealm);
        m_pWorld->m_pRealm = nullptr;
    }
    void TearDown() override
    {
        Run("DoneHeatGrid()");
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        Kesh::SetCurrentMap(nullptr, 0, 0);
        m_Session.DestroyRealm();
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    Kesh::GameSession m_Session;
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
};

} // namespace

TEST_F(RendererWorld, HeatGridScaleFollowsTheMapAndTheBorder)
{
    const float fMapWidth = float(m_pWorld->m_World.m_nWidth) * 0.01f;
    const struct
    {
        int32_t nBorder;
        float fOffset;
    } cases[] = {{100, 1.0f}, {0, 0.0f}, {2500, 25.0f}};
    for (const auto& c : cases)
    {
        Run(("heat = NewGrid(64, 64, 8) InitHeatGrid(heat, " + std::to_string(c.nBorder) + ")").c_str());
        EXPECT_TRUE(g_bHeatGrid) << c.nBorder;
        ASSERT_NE(g_pHeatGrid, nullptr);
        EXPECT_EQ(g_pHeatGrid->GetWidth(), 64);
        EXPECT_FLOAT_EQ(g_fHeatGridOffset, c.fOffset) << c.nBorder;
        EXPECT_FLOAT_EQ(g_fHeatGridScale, 1.0f / (fMapWidth - 2.0f * c.fOffset)) << c.nBorder;
        EXPECT_EQ(Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue, 1);
    }
    Run("DoneHeatGrid()");
    EXPECT_FALSE(g_bHeatGrid);
    EXPECT_EQ(g_pHeatGrid, nullptr);
    EXPECT_EQ(g_fHeatGridOffset, 0.0f);
    EXPECT_EQ(g_fHeatGridScale, 1.0f);
    EXPECT_EQ(Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue, 0);
    // Wrong arguments change nothing.
    Run("InitHeatGrid(heat) InitHeatGrid(5, 100) InitHeatGrid(heat, 'x')");
    EXPECT_FALSE(g_bHeatGrid);
}

TEST_F(RendererWorld, HeatGridOutlivesTheScriptsReference)
{
    // The script drops its only reference and collects: the renderer's grid must stay readable.
    Run("InitHeatGrid(NewGrid(32, 16, 8), 100) collectgarbage() collectgarbage()");
    ASSERT_NE(g_pHeatGrid, nullptr);
    g_pHeatGrid->Set(3, 4, 200);
    EXPECT_EQ(g_pHeatGrid->Get(3, 4), 200u);
    EXPECT_EQ(g_pHeatGrid->GetHeight(), 16);
    // A second grid replaces the first, which may then go.
    Run("InitHeatGrid(NewGrid(8, 8, 8), 100) collectgarbage() collectgarbage()");
    ASSERT_NE(g_pHeatGrid, nullptr);
    EXPECT_EQ(g_pHeatGrid->GetWidth(), 8);
    g_pHeatGrid->Set(7, 7, 1);
    EXPECT_EQ(g_pHeatGrid->Get(7, 7), 1u);
    Run("DoneHeatGrid() collectgarbage()");
    EXPECT_EQ(g_pHeatGrid, nullptr);
}

// Scripts set and drop heat grids (each dropped one collected at once) while the render thread
// makes the heat texture from whatever grid is set: it must never read a dropped grid.
TEST_F(RendererWorld, HeatGridSwappedBesideTheRenderThread)
{
    RecordingRenderDevice device;
    ASSERT_TRUE(device.Init());
    device.KeepImagePixels(0);
    RenderDevice* pSavedDevice = g_pRenderDevice;
    g_pRenderDevice = &device;
    std::atomic<bool> bStarted{false}, bDone{false};
    std::atomic<int32_t> nMade{0};
    std::thread render([&] {
        bStarted.store(true);
        while (!bDone.load())
        {
            {
                std::lock_guard lock(g_HeatGridLock);
                if (g_bHeatGrid)
                    Kesh::Vars::vell_TR_UpdateHeatGrid.Set(1);
            }
            UpdateHeatTexture();
            nMade.fetch_add(g_TerrainTextures.hHeatTexture >= 0 ? 1 : 0);
        }
    });
    while (!bStarted.load())
        std::this_thread::yield();
    // Keep swapping until the render thread has made textures from several grids.
    std::string sError;
    for (int32_t nRound = 0; sError.empty() && (nRound < 200 || (nMade.load() < 20 && nRound < 20000)); ++nRound)
        sError = Run("for i = 1, 4 do InitHeatGrid(NewGrid(16 + i, 8, 8), 100) collectgarbage() end "
                     "DoneHeatGrid() collectgarbage()");
    bDone.store(true);
    render.join();
    EXPECT_EQ(sError, "");
    EXPECT_GE(nMade.load(), 20);

    // The last grid set is the one the texture is made from.
    Run("last = NewGrid(5, 3, 8) InitHeatGrid(last, 100)");
    UpdateHeatTexture();
    TResourceDesc desc;
    device.GetResourceDesc(g_TerrainTextures.hHeatTexture, desc);
    EXPECT_EQ(desc.width, 5);
    EXPECT_EQ(desc.height, 3);
    EXPECT_EQ(Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue, 0);
    ReleaseHeatTexture();
    g_pRenderDevice = pSavedDevice;
}

TEST_F(RendererWorld, CylinderReachesTwoThousandUnitsUpTheAxis)
{
    ASSERT_EQ(Run("o = Place('Unit', 10000, 10000, 500) o.radius = 100"), "");
    const struct
    {
        const char* szPoint;
        const char* szInside;
    } cases[] = {
        {"point(10000, 10000, 2499)", "true"},  // 1999 above
        {"point(10000, 10000, 2600)", "false"}, // 2100 above
        {"point(10150, 10000, 500)", "false"},  // 150 beside
        {"point(10050, 10000, 500)", "true"},   // 50 beside
        {"point(10000, 9950, 1500)", "true"},
        {"point(10000, 10000, 499)", "false"},  // below the base
        {"point(10050, 10000)", "true"},        // no height: the object's
        {"point(10072, 10072)", "false"},       // beyond the radius diagonally
        {"point(10070, 10070)", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run((std::string("return g_CObjectFuncs.IsObjInsideCylinder(o, ") + c.szPoint + ")").c_str()),
                  c.szInside)
            << c.szPoint;
    // Tipped over a quarter turn about x, the cylinder lies along one side of the y axis.
    ASSERT_EQ(Run("o:SetAxis(point(4096, 0, 0)) o:SetAngle(5400)"), "");
    const std::string sUp = Run("return g_CObjectFuncs.IsObjInsideCylinder(o, point(10000, 10000, 1500))");
    const std::string sPlus = Run("return g_CObjectFuncs.IsObjInsideCylinder(o, point(10000, 11000, 500))");
    const std::string sMinus = Run("return g_CObjectFuncs.IsObjInsideCylinder(o, point(10000, 9000, 500))");
    EXPECT_EQ(sUp, "false");
    EXPECT_NE(sPlus, sMinus) << sPlus;
    EXPECT_TRUE(sPlus == "true" || sMinus == "true");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(RendererWorld, StateMaterialsOutsideTheStatesRangeFail)
{
    Kesh::Entity* e = enttest::MakeEntity("Crate", {"idle", "broken"});
    Kesh::Entity::State& st = e->m_pStates[0];
    st.AllocLODs(2);
    for (uint32_t l = 0; l < 2; ++l)
    {
        st.m_pLODs[l].m_sMeshFile = "Meshes/Crate.qxm";
        st.m_pLODs[l].m_Materials.resize(l == 0 ? 2 : 1);
        for (size_t m = 0; m < st.m_pLODs[l].m_Materials.size(); ++m)
        {
            st.m_pLODs[l].m_Materials[m].m_id = StrID(("part" + std::to_string(l) + std::to_string(m)).c_str());
            st.m_pLODs[l].m_Materials[m].m_sFile = "Crate_" + std::to_string(l) + std::to_string(m) + ".mtl";
        }
    }
    enttest::Register(e);
    e->LinkParents();
    // The scripts name states through EntityStates.
    Run(("EntityStates = { idle = " + std::to_string(Kesh::GetStateIndex(StrID("idle"))) +
         ", broken = " + std::to_string(Kesh::GetStateIndex(StrID("broken"))) + " }")
            .c_str());
    const struct
    {
        const char* szArgs;
        const char* szId;
        const char* szFile;
    } cases[] = {
        {"'Crate', 'idle', 0", "part00", "Crate_00.mtl"},
        {"'Crate', 'idle', 1", "part01", "Crate_01.mtl"},
        {"'Crate', 'idle', 0, 1", "part10", "Crate_10.mtl"},
        {"'Crate', 'idle', 2", nullptr, nullptr},    // past the materials
        {"'Crate', 'idle', 1, 1", nullptr, nullptr}, // LOD 1 has one
        {"'Crate', 'idle', 0, 2", nullptr, nullptr}, // past the LODs
        {"'Crate', 'idle', -1", nullptr, nullptr},
        {"'Crate', 'idle', 0, -1", nullptr, nullptr},
        {"'Crate', 'broken', 0", nullptr, nullptr}, // no LODs at all
    };
    for (const auto& c : cases)
    {
        const std::string sId = Run((std::string("return GetStateMaterialID(") + c.szArgs + ")").c_str());
        const std::string sFile = Run((std::string("return GetStateMaterial(") + c.szArgs + ")").c_str());
        const std::vector<std::string> errors = TakeLuaErrors();
        if (c.szId)
        {
            EXPECT_EQ(sId, c.szId) << c.szArgs;
            EXPECT_EQ(sFile, c.szFile) << c.szArgs;
            EXPECT_TRUE(errors.empty()) << c.szArgs;
            continue;
        }
        EXPECT_EQ(sId, "nil") << c.szArgs;
        EXPECT_EQ(sFile, "nil") << c.szArgs;
        ASSERT_EQ(errors.size(), 2u) << c.szArgs;
        EXPECT_NE(errors[0].find("Vell::l_GetStateMaterialID"), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find("Vell::l_GetStateMaterial"), std::string::npos) << errors[1];
    }
    // A state index past the state table is no error state.
    EXPECT_EQ(Run("return IsErrorState('Crate', 100000)"), "false");
}

namespace {

class RecordingDtm final : public IDynamicTextureManager
{
public:
    void InsertObject(Kesh::GameObject* p) override { calls.push_back({true, p}); }
    void EraseObject(Kesh::GameObject* p) override { calls.push_back({false, p}); }
    std::vector<std::pair<bool, Kesh::GameObject*>> calls;
};

} // namespace

TEST_F(RendererWorld, ForceHiResTexturesReachesTheDynamicTextureManager)
{
    ASSERT_EQ(Run("o = Place('Unit', 1000, 1000, 0)"), "");
    // Without a dynamic texture manager nothing happens.
    EXPECT_EQ(Run("return ForceHiResTextures(o, true)"), "");
    RecordingDtm dtm;
    TextureManager textures(false);
    TextureManager* pSaved = g_pTextureManager;
    g_pTextureManager = &textures;
    SetDynamicTextureManager(&dtm);
    EXPECT_EQ(Run("ForceHiResTextures(o, true) ForceHiResTextures(o, false) ForceHiResTextures(false, true)"), "");
    ASSERT_EQ(dtm.calls.size(), 2u);
    Kesh::GameObject* pObject = nullptr;
    lua_getglobal(L, "o");
    Kesh::LuaGetGameObject(L, -1, pObject);
    lua_pop(L, 1);
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(dtm.calls[0], std::make_pair(true, pObject));
    EXPECT_EQ(dtm.calls[1], std::make_pair(false, pObject));
    const std::vector<std::string> errors = TakeLuaErrors();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(Run("return ForceHiResTextures(o)"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    EXPECT_EQ(dtm.calls.size(), 2u);
    SetDynamicTextureManager(nullptr);
    g_pTextureManager = pSaved;
}

// A change of vell.LightsRadiusModifier reaches lights that do not move: the map's lights lose
// their render records, and the records the next frame builds have the new range. Other
// objects keep theirs.
TEST_F(RendererWorld, LightsRadiusModifierRebuildsTheLightsOfTheMap)
{
    ASSERT_EQ(Run("__classflags.TestLight = const.cfLight | const.cfComponentCustomData\n"
                  "DefineClass('TestLight', {'CObject'}) ReloadStaticClasses()\n"
                  "light = Place('TestLight', 1000, 1000, 0) unit = Place('Unit', 2000, 1000, 0)"),
              "");
    Kesh::GameObject* pLight = nullptr;
    Kesh::GameObject* pUnit = nullptr;
    lua_getglobal(L, "light");
    Kesh::LuaGetGameObject(L, -1, pLight);
    lua_getglobal(L, "unit");
    Kesh::LuaGetGameObject(L, -1, pUnit);
    lua_pop(L, 2);
    ASSERT_TRUE(pLight && pUnit);
    Kesh::CustomData* d = pLight->GetCustomData();
    ASSERT_NE(d, nullptr);
    d->m_Words[lrwFlags] = eLightTypePoint;
    d->m_Words[lrwValueB] = 1200; // 12 m at the modifier's 100
    d->m_Words[lrwColor1] = 0xFF808080;

    Kesh::GameSession* pSavedSession = Kesh::g_pGameSession;
    Kesh::g_pGameSession = &m_Session;
    Engine& e = *g_pEngine;
    e.m_pObjectList = new RenderObjList;
    e.m_nVisitStamp = 1 << 10;
    e.m_nFrameCount = 1;
    Camera cam;
    e.m_pCamera = &cam;
    auto build = [&](Kesh::GameObject* o) {
        auto* ro = dynamic_cast<LightRenderObj*>(e.CreateRenderObject(o, nullptr));
        if (ro)
            ro->Update(0, 1);
        return ro;
    };
    LightRenderObj* pFirst = build(pLight);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_NEAR(1.0f / pFirst->m_fInvRange, 12.0f, 1e-4f);
    void* pUnitRecord = reinterpret_cast<void*>(uintptr_t(0x1000)); // stands for the unit's record
    pUnit->m_pRenderObject.store(pUnitRecord);

    Kesh::Vars::vell_LightsRadiusModifier.Set(200);
    // Still: a frame of the old record keeps its range.
    pFirst->Update(0, 0);
    EXPECT_NEAR(1.0f / pFirst->m_fInvRange, 12.0f, 1e-4f);
    Kesh::ApplyObjectDistanceVars();
    EXPECT_FALSE(Kesh::Vars::vell_LightsRadiusModifier.m_bChanged);
    EXPECT_EQ(pLight->m_pRenderObject.load(), nullptr) << "the light keeps its old record";
    EXPECT_EQ(pUnit->m_pRenderObject.load(), pUnitRecord);
    pUnit->m_pRenderObject.store(nullptr);
    LightRenderObj* pNext = build(pLight);
    ASSERT_NE(pNext, nullptr);
    EXPECT_NE(pNext, pFirst);
    EXPECT_NEAR(1.0f / pNext->m_fInvRange, 24.0f, 1e-4f);

    Kesh::Vars::vell_LightsRadiusModifier.Set(100);
    Kesh::ApplyObjectDistanceVars();
    e.m_pObjectList->Clear();
    delete e.m_pObjectList;
    e.m_pObjectList = nullptr;
    e.m_pCamera = nullptr;
    Kesh::g_pGameSession = pSavedSession;
}
