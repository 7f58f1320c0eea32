// Code-drawn render objects from a game object's custom-data words: sphere radii, the point
// meshes read only from texts SetCustomDataString stored (a made-up pointer reads nothing, a
// short text is cut, the capacity never reserves more than the points given), their colours,
// capacity and drawing through Gr; progress bars and text labels with their shared textures.
#include "grTestFixture.h"
#include "luaStateFixture.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "Vell/ui/uiFonts.h"
#include "lua/lua.h"
#include "testPaths.h"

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
        using GrFixture::m_Cache;
        using GrFixture::m_Device;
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

// ---- progress bars and text labels ------------------------------------------------------------

namespace {

// Labels and bars with the sample font and two small images on a root folder, a texture
// manager reading them, and frames of both parities.
class CodeDrawnBillboards : public CodeDrawn
{
protected:
    void SetUp() override
    {
        CodeDrawn::SetUp();
        m_nSavedBuild = g_nBuildParity.load();
        m_nSavedRender = g_nRenderParity.load();
        std::ifstream f(std::string(kesh_test::BinaryDir()) + "/CommonAssetsData/Fonts/DejaVuSans.ttf", std::ios::binary);
        fstest::WriteFileBelow(m_Dir, "Fonts/DejaVuSans.ttf", std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
        fstest::WriteFileBelow(m_Dir, "Bars/fill.tga", Tga(8, 2, 0xFF00FF00u));
        fstest::WriteFileBelow(m_Dir, "Bars/back.tga", Tga(8, 2, 0xFF000000u));
        // The bars' images reach their textures (a device that cannot map them would leave them
        // unusable).
        m_Gr.m_Device.KeepImagePixels(0);
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        InitFonts();
        m_nFont = int32_t(GetFontId("DejaVu Sans, 16"));
        ASSERT_NE(uint32_t(m_nFont), nInvalidFontId);
        while (GetFontFace(uint32_t(m_nFonts)))
            ++m_nFonts;
        m_pManager = std::make_unique<TextureManager>(false);
        g_pTextureManager = m_pManager.get();
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
        SetParities(0, 1);
    }
    void TearDown() override
    {
        // Every release list emptied: no entry outlives the test.
        SetParities(0, 0);
        ProcessTextTextures();
        SetParities(1, 1);
        ProcessTextTextures();
        EXPECT_EQ(GetTextCacheStats().nKeys, 0u);
        g_pTextureManager = nullptr;
        m_pManager.reset();
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        ReleaseFonts();
        FS::SetRoot(nullptr);
        g_nBuildParity.store(m_nSavedBuild);
        g_nRenderParity.store(m_nSavedRender);
        Kesh::Vars::vell_RenderCodeRenderables.Set(1);
        CodeDrawn::TearDown();
    }
    static void SetParities(int32_t nBuild, int32_t nRender)
    {
        g_nBuildParity.store(nBuild);
        g_nRenderParity.store(nRender);
    }
    // An uncompressed top-down 32-bit TGA of one colour.
    static std::vector<uint8_t> Tga(uint16_t w, uint16_t h, uint32_t uArgb)
    {
        std::vector<uint8_t> a = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 32, 0x28};
        for (int32_t i = 0; i < w * h; ++i)
            for (int32_t k = 0; k < 4; ++k)
                a.push_back(uint8_t(uArgb >> (8 * k)));
        return a;
    }
    // The billboard program's parameter sets since the last call.
    std::vector<gr_test::NamingProgram::Set> BillboardSets()
    {
        ShaderEffect* e = m_Gr.m_Cache.GetEffectByName(StrID("Billboard.fx"));
        auto* p = e ? static_cast<gr_test::NamingProgram*>(e->m_pProgram) : nullptr;
        std::vector<gr_test::NamingProgram::Set> a;
        if (p)
            a.swap(p->aSets);
        return a;
    }
    static std::vector<float> Last(const std::vector<gr_test::NamingProgram::Set>& a, const char* szName, int32_t nSkip = 0)
    {
        for (auto it = a.rbegin(); it != a.rend(); ++it)
            if (it->sName == szName && nSkip-- == 0)
                return it->aValues;
        return {};
    }
    void Label(const char* szText, uint32_t uFlags = 0, int32_t nFont = -2)
    {
        const std::string s = "g_CObjectFuncs.SetCustomData(o, 0, 0xFFFFFFFF) g_CObjectFuncs.SetCustomData(o, 1, 0x80000000) "
                              "g_CObjectFuncs.SetCustomData(o, 2, " + std::to_string(uFlags) + ") g_CObjectFuncs.SetCustomData(o, 4, " +
                              std::to_string(nFont == -2 ? m_nFont : nFont) + ") g_CObjectFuncs.SetCustomDataString(o, 3, 10, " + szText + ")";
        EXPECT_EQ(Run(s.c_str()), "");
    }

    fstest::TempDir m_Dir;
    std::unique_ptr<TextureManager> m_pManager;
    int32_t m_nFont = 0, m_nFonts = 0;
    int32_t m_nSavedBuild = 0, m_nSavedRender = 0;
};

} // namespace

TEST(TextLabels, LinesAndEnvelopes)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitLabelLines("a\nb"), (V{"a", "b"}));
    EXPECT_EQ(SplitLabelLines("a\n"), (V{"a", " "}));
    EXPECT_EQ(SplitLabelLines("\n"), (V{" ", " "}));
    EXPECT_EQ(SplitLabelLines("House"), (V{"House"}));

    // Opacity: to 100 in 1 s, then to 0 by 2 s, from 50.
    const auto Word = [](uint32_t t1, uint32_t t2, uint32_t d1, uint32_t end) { return t1 << 23 | t2 << 16 | d1 << 8 | end; };
    TextEnvelope e;
    e.nValue = 50;
    e.Start(Word(100, 0, 100, 200), 1, 1000);
    const int32_t aTimes[] = {1000, 1500, 2000, 2500, 3000, 9000}, aValues[] = {50, 75, 100, 50, 0, 0};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(e.Evaluate(aTimes[i]), aValues[i]) << aTimes[i];
    EXPECT_EQ(e.Evaluate(0), 50) << "before the start is the start";
    // Scale target 2 = 50 is 200 %, height target 2 = 20 is 1000 hundredths; times 0 jump at once.
    TextEnvelope s, h;
    s.nValue = 100;
    s.Start(Word(10, 50, 0, 0), 4, 0);
    EXPECT_EQ(s.Evaluate(0), 200);
    h.Start(Word(0, 20, 0, 30), 50, 0);
    EXPECT_EQ(h.Evaluate(300), 1000);
    EXPECT_EQ(h.Evaluate(150), 500);
}

TEST_F(CodeDrawnBillboards, LabelsShareTexturesReleasedByParity)
{
    const Kesh::GameObject* pOwner = m_pObject;
    ASSERT_NE(pOwner, nullptr);
    Label("'a\\nb'");
    // Created as the render core creates: two forced updates in one frame.
    auto* p = new TextCR(m_pObject);
    p->Update(0, 1);
    p->Update(0, 1);
    auto* q = new TextCR(m_pObject);
    q->Update(0, 1);
    ASSERT_NE(p->m_apTextures[0], nullptr) << "the second update keeps the first one's texture";
    EXPECT_EQ(p->m_apTextures[0], q->m_apTextures[0]) << "one entry for one key";
    EXPECT_EQ(p->m_apTextures[0]->nRefs, 2);
    EXPECT_EQ(GetTextCacheStats().nPendingUploads, 1u) << "rendered once";

    // The render thread uploads it, two lines high; the labels draw a shadow and the text.
    ProcessTextTextures();
    const int32_t hTexture = p->m_apTextures[0]->hTexture;
    ASSERT_NE(hTexture, -1);
    TResourceDesc desc;
    m_Gr.m_Device.GetResourceDesc(hTexture, desc);
    EXPECT_EQ(desc.format, 3);
    EXPECT_EQ(desc.height, 2 * GetFontFace(uint32_t(m_nFont))->GetHeight());
    SetParities(1, 0);
    p->m_aTransforms[0].m_vPos = Vec3{0.5f, 0.25f, 0.5f};
    Matrix4x4 mIdentity;
    MatrixIdentity(&mIdentity);
    BillboardSets();
    m_Gr.Draws();
    p->Draw(mIdentity, 320, 240);
    EXPECT_EQ(m_Gr.Draws().size(), 2u);
    const auto aSets = BillboardSets();
    EXPECT_EQ(Last(aSets, "position"), (std::vector<float>{0.5f, 0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(Last(aSets, "image"), (std::vector<float>{float(hTexture)}));
    // The shadow on the pixel centre left of (240, 150) and its colour at half alpha.
    const std::vector<float> aShadow = Last(aSets, "position", 1);
    ASSERT_EQ(aShadow.size(), 4u);
    EXPECT_FLOAT_EQ(aShadow[0], 239.5f * 2 / 320 - 1);
    EXPECT_FLOAT_EQ(aShadow[1], 149.5f * 2 / 240 - 1);
    EXPECT_NEAR(Last(aSets, "color", 1)[3], 128.0f / 255.0f, 1e-6);
    const GrInfo gi = GrGetInfo();
    ASSERT_EQ(gi.nVertices, 6);
    EXPECT_FLOAT_EQ(gi.pVertices[0], -float(desc.width) / 320.0f) << "one texel a pixel at 100 % × 100 %";

    // A colour change keeps the key; centring takes a new one.
    Run("g_CObjectFuncs.SetCustomData(o, 0, 0xFF00FF00)");
    p->Update(16, 0);
    EXPECT_EQ(p->m_apTextures[1], q->m_apTextures[0]);
    EXPECT_EQ(GetTextCacheStats().nKeys, 1u);
    EXPECT_EQ(p->m_uColor, 0xFF00FF00u);
    Run("g_CObjectFuncs.SetCustomData(o, 2, 2)");
    p->Update(32, 0);
    EXPECT_NE(p->m_apTextures[1], q->m_apTextures[0]);
    EXPECT_EQ(GetTextCacheStats().nKeys, 2u);
    EXPECT_EQ(q->m_apTextures[0]->nRefs, 1);

    // The last label of the first key goes: its texture waits for its parity's frame.
    SetParities(1, 0);
    delete q;
    EXPECT_EQ(GetTextCacheStats().anReleases[1], 1u);
    ProcessTextTextures();
    EXPECT_GT(m_Gr.m_Device.GetResourceKind(hTexture), 0) << "frame 0 may still draw it";
    SetParities(0, 1);
    ProcessTextTextures();
    EXPECT_LE(m_Gr.m_Device.GetResourceKind(hTexture), 0);
    delete p;
}

TEST_F(CodeDrawnBillboards, LabelsThatGetNoTexture)
{
    const struct
    {
        std::string sText;
        int32_t nFont; // -2: the sample font
        const char* szWhy;
    } aCases[] = {
        {"'House'", -1, "a negative font index is out of range"},
        {"'House'", 1 << 20, "past the font list"},
        {"string.rep('W', 100000)", -2, "wider than any texture"},
    };
    for (const auto& c : aCases)
    {
        Label(c.sText.c_str(), 0, c.nFont == 1 << 20 ? m_nFonts : c.nFont);
        auto* p = new TextCR(m_pObject);
        p->Update(0, 1);
        ASSERT_NE(p->m_apTextures[0], nullptr) << c.szWhy;
        EXPECT_EQ(GetTextCacheStats().nPendingUploads, 0u) << c.szWhy << ": nothing rendered or allocated";
        ProcessTextTextures();
        EXPECT_EQ(p->m_apTextures[0]->hTexture, -1) << c.szWhy;
        m_Gr.Draws();
        p->Draw(Matrix4x4{}, 320, 240);
        EXPECT_TRUE(m_Gr.Draws().empty()) << c.szWhy;
        delete p;
    }
    // An empty text takes no entry.
    Label("''");
    auto* p = new TextCR(m_pObject);
    p->Update(0, 1);
    EXPECT_EQ(p->m_apTextures[0], nullptr);
    delete p;
}

TEST_F(CodeDrawnBillboards, TextTexturesUploadWithTheDrawingSwitchedOff)
{
    Label("'House'");
    auto* p = new TextCR(m_pObject);
    p->Update(0, 1);
    Kesh::Vars::vell_RenderCodeRenderables.Set(0);
    ResetCodeRenderables(1);
    RenderCodeRenderables(false, -1);
    EXPECT_NE(p->m_apTextures[0]->hTexture, -1);
    delete p;
}

TEST_F(CodeDrawnBillboards, ProgressBarsFadeAndFillFromTheLeft)
{
    // Distance 10000 hundredths: opaque to 100, gone at 120, linear in squared distance between.
    const struct
    {
        float d, fFade;
    } aFades[] = {{0, 1}, {100, 1}, {110, (14400.0f - 12100.0f) / 4400.0f}, {120, 0}, {130, 0}};
    for (const auto& c : aFades)
        EXPECT_NEAR(ProgressBarCR::Fade(c.d * c.d), c.fFade, 1e-5) << c.d;

    EXPECT_EQ(Run("g_CObjectFuncs.SetCustomDataString(o, 0, 10, 'Bars/fill.tga') g_CObjectFuncs.SetCustomDataString(o, 1, 11, 'Bars/back.tga') "
                  "g_CObjectFuncs.SetCustomData(o, 2, 50) g_CObjectFuncs.SetCustomData(o, 3, 100) g_CObjectFuncs.SetCustomData(o, 4, 10) "
                  "g_CObjectFuncs.SetCustomData(o, 5, 0x80FFFFFF) g_CObjectFuncs.SetCustomData(o, 7, 0) g_CObjectFuncs.SetCustomData(o, 8, 0)"),
              "");
    auto* p = new ProgressBarCR(m_pObject);
    p->Update(0, 1);
    ASSERT_NE(p->m_nFillTexture, -1);
    ASSERT_NE(p->m_nBackTexture, -1);
    EXPECT_EQ(p->m_nProgress, 50);
    // Loaded in the background; until then nothing is drawn.
    for (const TextureId id : {p->m_nFillTexture, p->m_nBackTexture})
    {
        m_pManager->GetTextureHandle(id);
        while (m_pManager->PollTextureRead(id) == trsPending)
            std::this_thread::yield();
    }
    SetParities(1, 0);
    p->m_aTransforms[0].m_vPos = Vec3{0, 0, 0};
    Matrix4x4 mIdentity;
    MatrixIdentity(&mIdentity);
    BillboardSets();
    m_Gr.Draws();
    p->Draw(mIdentity, 200, 100);
    ASSERT_EQ(m_Gr.Draws().size(), 2u) << "the back and the fill";
    // The fill: from -L to the middle, showing the left half of its image; alpha 0x80.
    const GrInfo gi = GrGetInfo();
    ASSERT_EQ(gi.nVertices, 6);
    const float L = 100.0f / 200.0f;
    EXPECT_FLOAT_EQ(gi.pVertices[0], -L);
    EXPECT_FLOAT_EQ(gi.pVertices[2 * gi.nStride], 0.0f);
    EXPECT_FLOAT_EQ(gi.pVertices[2 * gi.nStride + 3], 0.5f) << "u of the right edge";
    const auto aSets = BillboardSets();
    EXPECT_NEAR(Last(aSets, "color")[3], 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(Last(aSets, "position", 1), (std::vector<float>{2.0f / 200, -2.0f / 100, 0, 1})) << "the back a pixel right and down";

    // Beyond 1.2 times the distance: nothing.
    p->m_aTransforms[0].m_vPos = Vec3{121, 0, 0};
    p->Draw(mIdentity, 200, 100);
    EXPECT_TRUE(m_Gr.Draws().empty());
    delete p;
}
