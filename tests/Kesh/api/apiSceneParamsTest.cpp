// The views' scene parameters as scripts set and read them: view and name forms, transitions
// over game time, vector elements and argument checks.
#include "Kesh/luaStateFixture.h"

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
        Kesh::RegisterSceneParamFunctions(L);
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
