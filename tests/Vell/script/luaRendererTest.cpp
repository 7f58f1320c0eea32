// The renderer's global script functions: the rendering hold, GPU and antialiasing answers, the
// used-shader listing, the dust and heat-grid hooks, materials and the registration.
#include "Kesh/luaStateFixture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Kesh/objects/objWorld.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/core/reEngine.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/script/luaRenderer.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

// Fixture for the renderer's global functions. It sets up a bare engine without a material
// manager; a test that needs one assigns it to the engine, and TearDown then deletes it.
class RendererLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterRendererLua(L);
        pSaved = g_pEngine;
        // Built in the fixture's buffer, hence the explicit destructor call in TearDown instead of
        // a delete.
        g_pEngine = new (mem) Engine;
    }
    void TearDown() override
    {
        // The manager is deleted here and the pointer cleared before the engine's destructor runs,
        // so that destructor never meets a dangling pointer. Tests without a manager skip this.
        if (g_pEngine->m_pMaterials)
        {
            delete g_pEngine->m_pMaterials;
            g_pEngine->m_pMaterials = nullptr;
        }
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        // The heat grid and the dust entry live outside the engine and would carry over into the
        // next test. DoneHeatGrid runs as a script, so it has to come before the base teardown.
        Run("DoneHeatGrid()");
        Kesh::SetDustMaterialEntry(0, -1);
        LuaStateTest::TearDown();
    }
    Engine& E() { return *g_pEngine; }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
};

} // namespace

TEST_F(RendererLua, HoldsAndAnswers)
{
    Run("CancelRenderingSkipFrames(10) CancelRenderingSkipFrames(5)");
    // The cancel call keeps the larger of the running and the requested count: 10, then 5, stays
    // 10.
    EXPECT_EQ(E().m_nHoldFrames, 10) << "a shorter hold keeps the longer one";
    EXPECT_TRUE(E().m_bHoldPresent);
    Run("ResumeRendering(0)");
    // ResumeRendering replaces the count instead of taking the larger one, so 0 ends a hold of 10
    // at once, and 3 afterwards sets a hold of three frames.
    EXPECT_EQ(E().m_nHoldFrames, 0);
    EXPECT_FALSE(E().m_bHoldPresent);
    Run("ResumeRendering(3)");
    EXPECT_EQ(E().m_nHoldFrames, 3);
    EXPECT_TRUE(E().m_bHoldPresent);
    Run("CancelRenderingSkipFrames()");
    EXPECT_EQ(E().m_nHoldFrames, 3) << "no frames: nothing";

    const struct
    {
        // Several results are joined by commas, no result gives empty text and a nil gives "nil",
        // so the table tells these answers apart. The text '1' does not count as the number 1 for
        // the antialiasing mode.
        const char* szCall;
        const char* szResult;
    } cases[] = {
        {"return IsAntialiasingModeSupported(1)", "true"},
        {"return IsAntialiasingModeSupported(2)", "false"},
        {"return IsAntialiasingModeSupported('1')", "false"},
        {"return GetNumAntialiasingModes()", "1"},
        {"return DepthTextureType()", "2"},
        {"return next(GetUsedShaders()) == nil", "true"},
        {"return DoResourceFailed()", "false"},
        {"return IsParticleSystem('Fire')", "false"},
        {"return ParticlesSaveToStream('x.bin', 'Fire')", "0,No such particle"},
        {"return GetNumSubMaterials('m')", ""},
        {"return SetMaterialProperties('m', {})", "no such material"},
        {"return SetMaterialProperties('m', 0, {})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
    // A plain "no" is an ordinary answer: none of the calls above logs an error.
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(RendererLua, DustKindsAndTheHeatGridWithoutTerrain)
{
    Run("TerrainTextures = { {name = 'Sand'}, {name = 'Rock'}, {name = 'Dust'}, {name = 'Snow'} }");
    // Changing the Lua table alone has no effect on the native side; the layers have to be loaded
    // again after each change.
    Kesh::LoadTerrainTypes(L);
    Run("UpdateDustMaterial(0, 'Dust')");
    // Layers count from 0, so 'Dust', the third row, is 2.
    EXPECT_EQ(Kesh::GetObjectServices().GetDustMaterial(0), 2);
    Run("UpdateDustMaterial(1, 'dust')"); // names compare exactly
    EXPECT_EQ(Kesh::GetObjectServices().GetDustMaterial(1), -1);
    EXPECT_EQ(Run("return UpdateDustMaterial(2, 'Rock')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u) << "a kind outside 0 and 1 is refused";
    // The refused kind 2 leaves the entry of kind 0 as it was.
    EXPECT_EQ(Kesh::GetObjectServices().GetDustMaterial(0), 2);

    // The lookup goes by the layers' material names; a repeated one keeps its last layer.
    Run("TerrainTextures = { {name = 'Sand', material_name = 'Terrain_Sand'}, {name = 'Rock'},"
        "  {name = 'Dust', material_name = 'Terrain_Grit'}, {name = 'Snow', material_name = 'Terrain_Grit'},"
        "  {name = 'Terrain_Sand', material_name = 'Terrain_Ice'} }");
    Kesh::LoadTerrainTypes(L);
    Run("UpdateDepositionMaterialLUT({'x'})");
    const struct
    {
        const char* szName;
        // Terrain_Grit belongs to layers 2 and 3, and the later one wins, giving 3. Terrain_Sand
        // is both the material of layer 0 and the plain name of layer 4; the answer 0 shows that
        // plain names are not searched. Rock has no material name, so neither "Rock" nor the empty
        // text finds it.
        int32_t nIndex;
    } aLookups[] = {{"Terrain_Sand", 0}, {"Terrain_Grit", 3}, {"Terrain_Ice", 4}, {"Snow", -1}, {"Rock", -1}, {"", -1}};
    for (const auto& c : aLookups)
        EXPECT_EQ(Kesh::GetObjectServices().FindDepositionMaterial(c.szName), c.nIndex) << c.szName;

    // No realm, so no terrain: the grid is not taken.
    Run("local g = NewGrid and NewGrid(10, 10, 8) InitHeatGrid(g, 100)");
    // NewGrid may be absent, in which case g is nil. The globals must keep their idle values
    // either way: no grid and a scale of 1.
    EXPECT_FALSE(g_bHeatGrid);
    EXPECT_EQ(g_pHeatGrid, nullptr);
    EXPECT_EQ(g_fHeatGridScale, 1.0f);
    // Loading without the table empties the native layer list, so later tests do not inherit these
    // layers.
    Run("TerrainTextures = nil");
    Kesh::LoadTerrainTypes(L);
}

TEST_F(RendererLua, MaterialProperties)
{
    fstest::TempDir dir; // unknown names are looked for as files
    // A null result means success here; anything else stops the test before a lookup can reach the
    // file system.
    ASSERT_EQ(FS::BuildFileSystemTree(dir.Root().c_str()), nullptr);
    auto* pManager = new MaterialManager;
    // The engine's pointer hands the manager to the fixture, whose TearDown deletes it even when
    // an assertion ends the test early.
    E().m_pMaterials = pManager;
    pManager->LoadBinaryLibraries(nullptr); // names the fallback
    auto* m = new Material;
    m->m_Name = StrID("Wall");
    m->m_nFramesX = 4;
    m->m_nFramesY = 2;
    m->m_uEffectFlags = 1; // a base colour map only
    // This value reads back as "additive" in the script's table, together with transparent = true.
    m->m_nBlend = 2;
    pManager->AddMaterial("Materials/Wall", m);
    auto* multi = new Material;
    multi->m_Name = StrID("Multi");
    multi->m_nSubMaterials = 2;
    // Two sub-materials count as 3, because the material itself is included. Index 2 is therefore
    // the last valid one, and index 3 returns nothing.
    multi->m_pSubMaterials = new Material[2];
    pManager->AddMaterial("Materials/Multi", multi);

    const struct
    {
        const char* szCall;
        // For an unknown material, a missing index and index 0 both answer "no such material",
        // while index 5 returns nothing. Wall has no dust map, so Dust comes out empty and its
        // channel is -1.
        const char* szResult;
    } cases[] = {
        {"local t = GetMaterialProperties('Wall') return t.Dust, t.DustChannel, t.BaseColorChannel", ",-1,0"},
        {"local t = GetMaterialProperties('Wall') return t.animation_frames_x, t.animation_frames_y", "4,2"},
        {"local t = GetMaterialProperties('Wall') return t.blend, t.transparent, t.special", "additive,true,none"},
        {"return SetMaterialProperties('Nope', {})", "no such material"},
        {"return SetMaterialProperties('Nope', 0, {})", "no such material"},
        {"return SetMaterialProperties('Nope', 5, {})", ""},
        {"return GetNumSubMaterials('Multi'), IsMultiMaterial('Multi'), IsMultiMaterial('Wall')", "3,true,false"},
        {"return GetMaterialProperties('Multi', 3)", ""},
        {"return type(GetMaterialProperties('Multi', 2))", "table"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
    EXPECT_TRUE(TakeLuaErrors().empty());
    // The file system is shut down while the temporary directory still exists; dir is destroyed
    // only at the end of the function.
    FS::ReleaseMountTargets();
    FS::Shutdown();
}

TEST_F(RendererLua, RegistrationFollowsTheTableOrder)
{
    // The global names in table order; the screenshot, debug-drawing and unit-log rows come
    // with their own functions.
    static const char* const s_aAll[] = {
        "LogUnit", "LogUnitDraw", "IsErrorState", "BeginUpsampledScreenshot", "EndUpsampledScreenshot",
        "EndAAMotionBlurScreenshot", "AddUpsampledScreenshotSample", "BeginAAMotionBlurMovie",
        "EndAAMotionBlurMovie", "DoResourceFailed", "ClearResourceFailureStatus", "DepthTextureType",
        "ForceHiResTextures", "DestroyAllRenderObjs", "IsParticleSystem", "ParticlesReload",
        "ParticlesLoadFromStream", "ParticlesSaveToStream", "ParticlesGetDynamicParams", "DbgSetVectorOffset",
        "DbgGetVectorOffset", "DbgClearVectors", "DbgAddVector", "DbgAddSpline", "DbgAddPoly", "DbgAddTerrainRect",
        "DbgAddBox", "DbgAddCircle", "DbgDrawCutCone", "DbgSetTerrainOverlay", "DbgGetTerrainOverlay",
        "GetGpuDescription", "GetGpuDriverVersion", "GetGpuDriverPackageVersion", "GetSupportedShaderModel",
        "GetNumAntialiasingModes", "IsAntialiasingModeSupported", "ProfilerHUD_BeginEvent", "ProfilerHUD_EndEvent",
        "ProfilerHUD_AssignColor", "GetStateMeshFile", "GetStateAnimFile", "GetStateLODCount", "GetStateMaterial",
        "GetStateMaterialID", "GetStateNumMaterials", "GetMaterialProperties", "SetMaterialProperties",
        "GetNumSubMaterials", "IsMultiMaterial", "SaveMaterials", "Grass_Pack", "Grass_Unpack", "ForceRunUnfocused",
        "PrintFpsOffenders", "CancelRendering", "CancelRenderingSkipFrames", "ResumeRendering", "DebugRenderObj",
        "DumpUsedShaders", "GetUsedShaders", "ClearUsedShaders", "UpdateDustMaterial", "InitHeatGrid",
        "DoneHeatGrid", "UpdateDomeCrackMaterial", "UpdateDepositionMaterialLUT"};
    const char* const* pNames = GetRendererLuaNames();
    // Walks both lists together: k moves forward through the full order until it meets the
    // registered name. Rows may be missing from the registered list, but a name that comes too
    // early or is unknown drives k to the end and fails.
    size_t k = 0, n = 0;
    for (; pNames[n]; ++n)
    {
        while (k < std::size(s_aAll) && std::strcmp(s_aAll[k], pNames[n]) != 0)
            ++k;
        // Fatal, since with k at the end every following name would fail as well and hide the
        // first culprit.
        ASSERT_LT(k, std::size(s_aAll)) << pNames[n] << " out of order or unknown";
        EXPECT_EQ(Run((std::string("return type(") + pNames[n] + ")").c_str()), "function") << pNames[n];
    }
    // The walk above would also accept a very short list, even an empty one, so a lower bound is
    // needed.
    EXPECT_GE(n, 45u);
    EXPECT_EQ(Run("return type(BS3_BBox), const.SplineRange"), "function,4096");
    // IsErrorState is the same function in the object table and as a global, while GetNumTris
    // exists in the object table alone.
    EXPECT_EQ(Run("return g_CObjectFuncs.IsErrorState == IsErrorState, type(g_CObjectFuncs.GetNumTris), "
                  "type(GetNumTris)"),
              "true,function,nil");
}

TEST_F(RendererLua, ObjectAndStateChecks)
{
    const struct
    {
        // Bad objects and missing arguments get a fallback instead of a raised error: true for the
        // error state, 0 for a count and nil for the rest.
        const char* szCall;
        const char* szResult;
        const char* szName;
    } cases[] = {
        {"return IsErrorState('NoSuchEntity', 0)", "true", "Vell::l_IsErrorState"},
        {"return g_CObjectFuncs.GetNumTris({})", "0", "Vell::l_GetNumTris"},
        {"return GetStateMaterialID('NoSuchEntity', 0, 0)", "nil", "Vell::l_GetStateMaterialID"},
        {"return GetStateMaterial('NoSuchEntity', 0, 0)", "nil", "Vell::l_GetStateMaterial"},
        {"return UpdateDomeCrackMaterial()", "nil", "Vell::l_UpdateDomeCrackMaterial"},
        {"return DumpUsedShaders()", "nil", "Vell::l_DumpUsedShaders"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        // One logged error for each call, and it must exist before errors[0] is searched for the
        // native function's name.
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_NE(errors[0].find(c.szName), std::string::npos) << errors[0];
    }
    // A nil object is answered the same way, 0 for a count and nil for the cylinder test. The
    // errors are discarded afterwards because only the answers matter here.
    EXPECT_EQ(Run("return g_CObjectFuncs.GetNumVertices(nil), g_CObjectFuncs.IsObjInsideCylinder(nil, point(0, 0))"),
              "0,nil");
    TakeLuaErrors();
}
