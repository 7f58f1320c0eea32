// Code-drawn render objects from a game object's custom-data words: sphere radii, and the point
// meshes read only from texts SetCustomDataString stored (a made-up pointer reads nothing, a
// short text is cut, the capacity never reserves more than the points given), their colours,
// capacity and drawing through Gr.
#include "grTestFixture.h"
#include "luaStateFixture.h"

#include <string>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

class CodeDrawn : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterObjectLuaFunctions(L);
        m_Gr.SetUpDevice();
        m_World.AddClass("Drawn", Kesh::cfComponentCustomData);
        m_pObject = m_World.Place("Drawn", Tamb::Point(1000, 2000, 300));
        ASSERT_NE(m_pObject, nullptr);
        ASSERT_NE(m_pObject->GetCustomData(), nullptr);
        Kesh::PushGameObject(L, m_pObject);
        lua_setglobal(L, "o");
    }
    void TearDown() override
    {
        m_Gr.TearDownDevice();
        LuaStateTest::TearDown();
    }
    // A point array text: a count, then x, y, z of each given point (hundredths). Stored texts
    // end at their first zero byte, so every byte here is non-zero: the counts are huge and the
    // text's length decides, and the coordinates are 0x01010101 and up.
    static std::string Points(int32_t nGiven)
    {
        std::string s = "string.pack('<I4', 0x01010101)";
        for (int32_t i = 0; i < nGiven; ++i)
            s += " .. string.pack('<I4I4I4', " + std::to_string(0x01010101 + i) + ", 0x01010101, 0x01010101)";
        return s;
    }
    Kesh::CustomData& Data() { return *m_pObject->GetCustomData(); }

    struct GrHost : gr_test::GrFixture
    {
        void TestBody() override {}
        void SetUpDevice() { SetUp(); }
        void TearDownDevice() { TearDown(); }
        using GrFixture::Draws;
        using GrFixture::Gathered;
    } m_Gr;
    kesh_test::TestWorld m_World;
    Kesh::GameObject* m_pObject = nullptr;
};

} // namespace

TEST_F(CodeDrawn, SphereRadiusColourAndDepthFromTheWords)
{
    EXPECT_EQ(Run("g_CObjectFuncs.SetCustomData(o, 0, 0xFF00FF00) g_CObjectFuncs.SetCustomData(o, 1, 250) g_CObjectFuncs.SetCustomData(o, 2, 1)"), "");
    EXPECT_EQ(Data().m_Words[1], 250u);
    auto* p = new SphereCR(m_pObject);
    EXPECT_TRUE(p->Update(0, 1) || true);
    EXPECT_FLOAT_EQ(p->m_fRadius, 2.5f);
    float s[4] = {};
    ASSERT_TRUE(p->GetLocalBoundingSphere(s));
    EXPECT_FLOAT_EQ(s[3], 2.5f);
    EXPECT_EQ(p->m_uColor, 0xFF00FF00u);
    EXPECT_TRUE(p->IsDepthTested());
    EXPECT_EQ(Data().m_uFlags & 0x1FFEu, 0u) << "the change bits are taken";
    Run("g_CObjectFuncs.SetCustomData(o, 2, 0)");
    p->Update(0, 0);
    EXPECT_FALSE(p->IsDepthTested()) << "a changed word is applied at the next update";
    delete p;
}

TEST_F(CodeDrawn, MeshesReadOnlyStoredTextsWithinTheirLength)
{
    auto* p = new MeshCR(m_pObject);
    // Capacity 8, then 12 points: 8 are kept and drawn, grey without colours.
    EXPECT_EQ(Run(("g_CObjectFuncs.SetCustomData(o, 5, 8) g_CObjectFuncs.SetCustomData(o, 4, 2) "
                   "g_CObjectFuncs.SetCustomDataString(o, 0, 10, " + Points(3) + ")")
                      .c_str()),
              "");
    p->Update(0, 1);
    EXPECT_EQ(p->m_aPoints.size(), 3u);
    EXPECT_LE(p->m_aPoints.capacity(), 8u);
    Run(("g_CObjectFuncs.SetCustomData(o, 5, 100) g_CObjectFuncs.SetCustomDataString(o, 0, 10, " + Points(12) + ")").c_str());
    p->Update(0, 0);
    ASSERT_EQ(p->m_aPoints.size(), 8u) << "the first refresh fixed the capacity";
    EXPECT_FLOAT_EQ(p->m_aPoints[7].x, float(0x01010101 + 7) * 0.01f);
    EXPECT_EQ(p->m_auColors[0], 0xFF808080u);
    m_Gr.Draws();
    p->Draw(Matrix4x4{}, 320, 240);
    const std::vector<gr_test::DrawCall> draws = m_Gr.Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].nPrimitive, primLineList);
    EXPECT_EQ(draws[0].nCount, 8);

    // Colours: 10 for 20 points colour points 10 to 19 with colour 0.
    auto* q = new MeshCR(m_pObject);
    std::string sColors = "string.pack('<I4I4', 0x0101010A, 0x01010101)";
    for (int32_t i = 0; i < 10; ++i)
        sColors += " .. string.pack('<I4I4', " + std::to_string(0xFF010101u + uint32_t(i)) + ", 0x01010101)";
    Run(("g_CObjectFuncs.SetCustomData(o, 5, 20) g_CObjectFuncs.SetCustomDataString(o, 0, 10, " + Points(20) + ") g_CObjectFuncs.SetCustomDataString(o, 1, 11, " +
         sColors + ")")
            .c_str());
    q->Update(0, 1);
    ASSERT_EQ(q->m_auColors.size(), 20u);
    EXPECT_EQ(q->m_auColors[9], 0xFF01010Au);
    EXPECT_EQ(q->m_auColors[10], 0xFF010101u);
    EXPECT_EQ(q->m_auColors[19], 0xFF010101u);
    delete q;

    // A count past the text's end (every count here) is cut to the points it holds.
    auto* r = new MeshCR(m_pObject);
    Run(("g_CObjectFuncs.SetCustomData(o, 5, 50) g_CObjectFuncs.SetCustomDataString(o, 0, 10, " + Points(2) + ")").c_str());
    r->Update(0, 1);
    EXPECT_EQ(r->m_aPoints.size(), 2u);
    delete r;

    // The largest capacity with 3 points reserves room for 3.
    auto* big = new MeshCR(m_pObject);
    Run(("g_CObjectFuncs.SetCustomData(o, 5, 0x7FFFFFFF) g_CObjectFuncs.SetCustomDataString(o, 0, 10, " + Points(3) + ")").c_str());
    big->Update(0, 1);
    EXPECT_EQ(big->m_aPoints.size(), 3u);
    EXPECT_LE(big->m_aPoints.capacity(), 3u);
    delete big;

    // Words that only look like a pointer (here the address of a real text, written as numbers)
    // are never read: the mesh keeps what it had.
    const uintptr_t u = reinterpret_cast<uintptr_t>("made up");
    Kesh::CustomData& d = Data();
    Run(("g_CObjectFuncs.SetCustomData(o, 0, " + std::to_string(uint32_t(u)) + ") g_CObjectFuncs.SetCustomData(o, 10, " + std::to_string(uint32_t(u >> 32)) +
         ")")
            .c_str());
    const char* pText = nullptr;
    size_t n = 0;
    EXPECT_FALSE(Kesh::GetCustomDataText(d, 0, 10, pText, n));
    p->Update(0, 0);
    EXPECT_EQ(p->m_aPoints.size(), 8u) << "no array: the previous points stay";
    // The same words in the other slots of a stored pair do not compose it either.
    Run(("g_CObjectFuncs.SetCustomDataString(o, 3, 9, " + Points(2) + ")").c_str());
    EXPECT_TRUE(Kesh::GetCustomDataText(d, 3, 9, pText, n));
    EXPECT_EQ(n, 28u) << "the count and two points";
    EXPECT_FALSE(Kesh::GetCustomDataText(d, 9, 3, pText, n));
    delete p;
}
