// The views' scene parameters as scripts set and read them: view and name forms, transitions
// over game time, vector elements, argument checks, depth of field and reverb.
#include "Kesh/luaStateFixture.h"

#include <cmath>

#include "Kesh/api/apiSceneParams.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesViewsLayout.h"

namespace {

class SceneParamScript : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_Views.SetViewCount(2);
        Kesh::GetObjectWorld().pViews = &m_Views;
        Kesh::g_GameTimeWheel.m_nTime = 5000;
    }
    void TearDown() override
    {
        Kesh::GetObjectWorld().pViews = nullptr;
        Kesh::g_GameTimeWheel.m_nTime = 0;
        LuaStateTest::TearDown();
    }
    int32_t ViewValue(int i, const char* szName, int nElement = 0)
    {
        return m_Views.GetSceneParams(i)->GetParam(szName, nElement, Kesh::g_GameTimeWheel.m_nTime);
    }
    Kesh::ViewsLayout m_Views;
};

} // namespace

TEST_F(SceneParamScript, ValueSetAtOnceAndOverGameTime)
{
    EXPECT_EQ(Run("SetSceneParam('FogStart', 80) return GetSceneParam('FogStart')"), "80");
    EXPECT_EQ(Run("SetSceneParam('Vignette', 0) SetSceneParam('Vignette', 100, 1000) return GetSceneParam('Vignette')"),
              "0");
    Kesh::g_GameTimeWheel.m_nTime += 500;
    EXPECT_EQ(Run("return GetSceneParam('Vignette')"), "50");
    Kesh::g_GameTimeWheel.m_nTime += 500;
    EXPECT_EQ(Run("return GetSceneParam('Vignette')"), "100");
    // A delay holds the start back.
    EXPECT_EQ(Run("SetSceneParam('Vignette', 0, 100, 200) return GetSceneParam('Vignette')"), "100");
    Kesh::g_GameTimeWheel.m_nTime += 250;
    EXPECT_EQ(Run("return GetSceneParam('Vignette')"), "50");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(SceneParamScript, ViewFormPicksTheView)
{
    m_Views.SetCurrentView(1);
    // View 2 is the current one here: numbered, by a numeric string, by 0 and by the name form.
    struct Case
    {
        const char* szSet;
        int nView;
        int32_t nExpected;
    };
    const Case aCases[] = {
        {"SetSceneParam(2, 'Vignette', 11)", 1, 11},
        {"SetSceneParam('2', 'Vignette', 12)", 1, 12},
        {"SetSceneParam(0, 'Vignette', 13)", 1, 13},
        {"SetSceneParam('Vignette', 14)", 1, 14},
        {"SetSceneParam(1, 'Vignette', 15)", 0, 15},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(Run(c.szSet), "") << c.szSet;
        EXPECT_EQ(ViewValue(c.nView, "Vignette"), c.nExpected) << c.szSet;
    }
    EXPECT_EQ(Run("return GetSceneParam(1, 'Vignette'), GetSceneParam('Vignette')"), "15,14");
    // Past the two views nothing is set and nothing read.
    EXPECT_EQ(Run("SetSceneParam(3, 'Vignette', 99) return GetSceneParam(3, 'Vignette')"), "0");
    EXPECT_EQ(ViewValue(0, "Vignette"), 15);
    EXPECT_EQ(ViewValue(1, "Vignette"), 14);
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(SceneParamScript, ColoursMoveChannelByChannel)
{
    // The sun's colour from white to a warm tone over 1000 ms: every channel moves on its own.
    EXPECT_EQ(Run("SetSceneParam('SunDiffuseColor', 0xFFFFFFFF) SetSceneParam('SunDiffuseColor', 0xFFFF8000, 1000)"), "");
    Kesh::g_GameTimeWheel.m_nTime += 500;
    const uint32_t u = uint32_t(ViewValue(0, "SunDiffuseColor"));
    EXPECT_EQ(u >> 24, 0xFFu);
    EXPECT_EQ((u >> 16) & 0xFF, 0xFFu);
    EXPECT_NEAR(double((u >> 8) & 0xFF), 191.0, 1.0);
    EXPECT_NEAR(double(u & 0xFF), 127.0, 1.0);
    Kesh::g_GameTimeWheel.m_nTime += 500;
    EXPECT_EQ(uint32_t(ViewValue(0, "SunDiffuseColor")), 0xFFFF8000u);
}

TEST_F(SceneParamScript, VectorElementsAndTheirEnd)
{
    // "BloomRadii" holds five elements.
    EXPECT_EQ(Run("SetSceneVectorParam('BloomRadii', 4, 70, 0, 0) SetSceneVectorParam(1, 'BloomRadii', 2, 30, 0, 0)"), "");
    EXPECT_EQ(Run("return GetSceneVectorParam('BloomRadii', 4), GetSceneVectorParam(1, 'BloomRadii', 2)"), "70,30");
    EXPECT_EQ(Run("SetSceneVectorParam('BloomRadii', 5, 90, 0, 0) return GetSceneVectorParam('BloomRadii', 5)"), "0");
    EXPECT_EQ(Run("SetSceneVectorParam('BloomRadii', -1, 90, 0, 0) return GetSceneVectorParam('BloomRadii', -1)"), "0");
    EXPECT_EQ(ViewValue(0, "BloomRadii", 4), 70);
    // Unknown names change nothing and read as 0.
    EXPECT_EQ(Run("SetSceneParam('NoSuchParam', 5) return GetSceneParam('NoSuchParam')"), "0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(SceneParamScript, BadArgumentsReportAndAnswerNil)
{
    const char* aCalls[] = {
        "return SetSceneParam('FogStart')",
        "return SetSceneParam(1, 'FogStart')",
        "return SetSceneParam('FogStart', 'x')",
        "return SetSceneParam('FogStart', 1, 'x')",
        "return SetSceneParam('FogStart', 1, 0, {})",
        "return SetSceneParam({}, 1)",
        "return GetSceneParam()",
        "return GetSceneParam('FogStart', 1)",
        "return GetSceneParam(1, 'FogStart', 2)",
        "return SetSceneVectorParam('BloomRadii', 1, 2, 0)",
        "return SetSceneVectorParam(1, 'BloomRadii', 1, 2, 0, 0, 0)",
        "return GetSceneVectorParam('BloomRadii')",
        "return GetSceneVectorParam(1, 'BloomRadii', 'x')",
    };
    for (const char* sz : aCalls)
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << sz;
    }
    EXPECT_EQ(ViewValue(0, "FogStart"), 50);
}

TEST_F(SceneParamScript, WithoutViewsNothingHappens)
{
    Kesh::GetObjectWorld().pViews = nullptr;
    EXPECT_EQ(Run("SetSceneParam('FogStart', 80) return GetSceneParam('FogStart'), GetSceneVectorParam('Bloom', 0)"),
              "0,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(ViewValue(0, "FogStart"), 50);
}

TEST_F(SceneParamScript, DepthOfFieldForms)
{
    // A lens for which 3.45 / tan(fov / 2) is 1, near 1 m, far 7000 m.
    Vell::Camera& camera = *m_Views.GetCamera(0);
    camera.m_fFovY = 2.0f * std::atan(3.4499998f);
    camera.m_fNearZ = 1.0f;
    camera.m_fFarZ = 7000.0f;
    struct Case
    {
        const char* szSet;
        const char* szExpected; // near strength, near defocus, near focus, far strength, far focus, far defocus
    };
    const Case aCases[] = {
        {"SetDOFParams(1, 2, 3, 4, 5, 6, 0)", "1,2,3,4,5,6"},
        {"SetDOFParams(300, 900, 50, 0)", "50,100,300,33,900,2700"},
        {"SetDOFParams(-301, 10, 7, 0)", "7,-100,-301,4,10,30"},
        // Three times the far focus held to the int32 range.
        {"SetDOFParams(0, 0x7FFFFFFF, 0, 0)", "0,0,0,0,2147483647,2147483647"},
        // Focus at 100 %: the far range stays sharp up to the camera's far plane.
        {"SetDOFParams(100, 0, 0)", "0,85,127,0,700000,700000"},
        {"SetDOFParams(0, 0, 0)", "0,63,81,0,170,241"},
        {"SetDOFParams(50, 100, 0)", "100,8692,9786,100,12710,14540"},
        {"SetDOFParams(30, 40, 0)", "40,658,692,40,767,809"},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(Run(c.szSet), "") << c.szSet;
        EXPECT_EQ(Run("return GetDOFParams()"), c.szExpected) << c.szSet;
    }
    // A lens without a field of view gives no number: INT32_MIN as the conversion does.
    camera.m_fFovY = 0.0f;
    EXPECT_EQ(Run("SetDOFParams(50, 20, 0) return GetDOFParams()"),
              "20,-2147483648,-2147483648,20,-2147483648,-2147483648");
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(ViewValue(0, "FarDefocusStrength"), 20);
    EXPECT_EQ(ViewValue(1, "FarDefocusStrength"), 0) << "the current view only";
}

TEST_F(SceneParamScript, DepthOfFieldHoldsAtOnce)
{
    // No transition: the values hold at once whatever the time given.
    EXPECT_EQ(Run("SetDOFParams(1, 2, 3, 4, 5, 6, 100) return GetDOFParams()"), "1,2,3,4,5,6");
    Kesh::g_GameTimeWheel.m_nTime += 100;
    EXPECT_EQ(Run("return GetDOFParams()"), "1,2,3,4,5,6");
    // Other counts change nothing and report nothing; a bad argument of a right count reports.
    for (const char* sz : {"return SetDOFParams()", "return SetDOFParams(9, 9)", "return SetDOFParams(9, 9, 9, 9, 9)"})
    {
        EXPECT_EQ(Run(sz), "") << sz;
        EXPECT_TRUE(TakeLuaErrors().empty()) << sz;
    }
    for (const char* sz : {"return SetDOFParams(9, 'x', 9)", "return SetDOFParams(9, 9, 9, {})",
                           "return SetDOFParams(9, 9, 9, 9, 9, 9, nil)"})
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << sz;
    }
    EXPECT_EQ(Run("return GetDOFParams()"), "1,2,3,4,5,6");
}

TEST_F(SceneParamScript, ReverbKeysMoveOverTheDuration)
{
    const char* szRead = "local t = GetReverbParameters() return t.DecayTime, t.ReflectionsDelay, t.ReverbDelay, "
                         "t.Density, t.DryLevel, t.Room, t.RoomHF, t.RoomRolloffFactor, t.DecayHFRatio, "
                         "t.ReflectionsLevel, t.ReverbLevel, t.Diffusion, t.HFReference, t.RoomLF, t.LFReference, "
                         "t.AirAbsorptionHF";
    EXPECT_EQ(Run(szRead), "10,150,50,100,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(Run("SetReverbParameters({DecayTime = 30, Density = 40, RoomSize = 70, Room = 9}, 1000)"), "");
    Kesh::g_GameTimeWheel.m_nTime += 500;
    EXPECT_EQ(Run(szRead), "20,150,50,70,0,0,0,0,0,0,0,0,0,0,0,0");
    Kesh::g_GameTimeWheel.m_nTime += 500;
    EXPECT_EQ(Run("return GetReverbParameters().DecayTime, GetSceneParam('ReverbRoomSize')"), "30,70");
    // Keys outside the block's (the listener's names included) change nothing.
    EXPECT_EQ(Run("return GetReverbParameters().Room, GetSceneParam('ReverbRoom')"), "0,0");
    EXPECT_EQ(ViewValue(1, "ReverbDecayTime"), 10) << "the current view only";
}

TEST_F(SceneParamScript, ReverbCallsThatSetNothing)
{
    const char* aCalls[] = {
        "SetReverbParameters({DecayTime = 1})",
        "SetReverbParameters({DecayTime = 1}, 'x')",
        "SetReverbParameters({DecayTime = 1}, 0, 0)",
        "SetReverbParameters(5, 0)",
        // Reading stops at an entry with a non-text key or a non-number value.
        "SetReverbParameters({7, DecayTime = 1}, 0)",
        "SetReverbParameters({DecayTime = '1'}, 0)",
    };
    for (const char* sz : aCalls)
    {
        EXPECT_EQ(Run(sz), "") << sz;
        EXPECT_EQ(ViewValue(0, "ReverbDecayTime"), 10) << sz;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(SceneParamScript, DepthOfFieldAndReverbWithoutViews)
{
    Kesh::GetObjectWorld().pViews = nullptr;
    EXPECT_EQ(Run("SetDOFParams(1, 2, 3, 4, 5, 6, 0) SetDOFParams(50, 10, 0) "
                  "SetReverbParameters({DecayTime = 1}, 0) return GetDOFParams()"),
              "0,0,0,0,0,0");
    EXPECT_EQ(Run("return select('#', GetReverbParameters())"), "0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}
