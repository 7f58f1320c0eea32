// Shader effects and shader data on llvmpipe: the standard handles, what the frame, material and
// object bindings write, the draw-call switch, and the features' shader data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

// One source for both passes: with RENDER_STATE it gives the states, without it the shader. The
// fragment stage reads each sampler because the GL linker may drop unused ones, which would leave
// them without a handle; the members of a std140 block stay active even when unread. DEPOSITION
// swaps the dust and catenary vectors for three others, which the handle test uses.
constexpr const char* szStatesEffect = "#ifdef RENDER_STATE\n"
                                 "CULL = None;\n"
                                 "#else\n"
                                 "layout(std140, row_major) uniform QX_GLOBALS_CB__\n"
                                 "{\n"
                                 "    mat4 World; mat4 WorldView; mat4 WorldViewProjection;\n"
                                 "    vec4 Time; vec4 ColorModifier; vec4 DepthLinearization;\n"
                                 "    vec4 RenderTargetParams; vec4 WindPhase; vec4 DepthSmoothRange;\n"
                                 "    vec4 ConstructionData;\n"
                                 "    float ZClip; float DissolveParams;\n"
                                 "#ifdef DEPOSITION\n"
                                 "    vec4 DepositionParams1; vec4 DepositionParams2; vec4 DepositionParams3;\n"
                                 "#else\n"
                                 "    vec4 DustParams; vec4 CatenaryAndHeatParams;\n"
                                 "#endif\n"
                                 "    vec4 Skeleton[300];\n"
                                 "    vec4 TexParams0; vec4 TexParams1; vec4 TexParams2; vec4 TexParams3;\n"
                                 "};\n"
                                 "uniform sampler2D BaseColorMap;\n"
                                 "uniform sampler2D tex0; uniform sampler2D tex1; uniform sampler2D tex2;\n"
                                 "uniform sampler2D tex3;\n"
                                 "@pifdef VertexShader\n"
                                 "void main() { gl_Position = vec4(0.0); }\n"
                                 "@pendif\n"
                                 "@pifdef FragmentShader\n"
                                 "out vec4 FO_COL0;\n"
                                 "void main() { FO_COL0 = Time + texture(BaseColorMap, vec2(0.5)) + texture(tex0, "
                                 "vec2(0.5)) + texture(tex1, vec2(0.5)) + texture(tex2, vec2(0.5)) + texture(tex3, "
                                 "vec2(0.5)); }\n"
                                 "@pendif\n"
                                 "#endif\n";

// Texture ids of a pretend texture manager: id n has the device texture 100 + n.
int32_t FakeTextureHandle(int32_t nId)
{
    // Ids 0 to 49 give 100 to 149; anything else gives -1, which stands for no texture.
    return nId >= 0 && nId < 50 ? 100 + nId : -1;
}

class EffectTest : public shader_test::ShaderFs
{
protected:
    // The GL context has to exist before shaders are compiled, and E.fx has to be written before
    // an effect asks for it. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ShaderFs::SetUp();
        ASSERT_TRUE(shader_test::EnsureGLContext());
        g_pRenderDevice = &m_Device;
        Write("Shaders/E.fx", szStatesEffect);
        m_pCache = GLShaderCache::New();
        m_Device.SetShaderCache(m_pCache);
        // The inputs are global; resetting them keeps one test's values out of the next.
        g_EffectInputs = TEffectInputs();
    }
    void TearDown() override
    {
        // The UI effect list points at effects of the cache, so it is emptied before the cache is
        // deleted.
        ResetUIEffects();
        GLShaderCache::Delete(m_pCache);
        GLShaderProgram::Unbind();
        // The device is a member of the fixture and goes away with it, so the global must not keep
        // its address.
        g_pRenderDevice = nullptr;
        g_EffectInputs = TEffectInputs();
        ShaderFs::TearDown();
    }
    // Asking twice with the same key gives the cache's same effect, so tests share its state
    // through the pointer. Without a key it is the plain variant.
    ShaderEffect* Effect(const char* szKey = nullptr)
    {
        ShaderKey key;
        if (szKey)
            ParseShaderDefines(szKey, key);
        ShaderEffect* p = m_pCache->GetEffect(StrID("E.fx"), key, true);
        EXPECT_TRUE(p->EnsureLoaded());
        return p;
    }
    // The floats a parameter holds in the shared block.
    static std::vector<float> Floats(ShaderEffect* p, const char* szName, int32_t nFloats)
    {
        // A handle is the parameter's index plus one, which leaves 0 for "not in this program";
        // hence the h - 1 below.
        const uint32_t h = p->GetHandle(szName);
        EXPECT_NE(h, 0u) << szName;
        if (!h)
            return {};
        const auto* pGL = static_cast<GLShaderProgram*>(p->m_pProgram);
        std::vector<float> a(static_cast<size_t>(nFloats));
        // nOffset is in bytes here. The block is static and shared by all programs, so read a
        // value before another effect writes over it.
        std::memcpy(a.data(), GLShaderProgram::GetParameterBlock() + pGL->GetParameter(int32_t(h - 1)).nOffset,
                    a.size() * 4);
        return a;
    }

    // Writes down the device calls as text; TakeTrace hands them over and starts afresh, which is
    // why tests call it once before the step they check.
    RecordingRenderDevice m_Device;
    GLShaderCache* m_pCache = nullptr;
};

TEST_F(EffectTest, StandardHandlesFollowTheKey)
{
    ShaderEffect* p = Effect();
    EXPECT_NE(p->GetStandardHandle(stpWorld), 0u);
    EXPECT_EQ(p->GetStandardHandle(stpWorld), p->GetWorldHandle());
    EXPECT_EQ(p->GetStandardHandle(stpTime), p->GetHandle("Time"));
    EXPECT_EQ(p->GetStandardHandle(stpDustParams), p->GetHandle("DustParams"));
    // The source declares no normal map, so its standard handle is 0.
    EXPECT_EQ(p->GetStandardHandle(stpNormalMap), 0u);
    EXPECT_EQ(p->GetColorizationPaletteHandle(), 0u);
    // A bone takes three vec4 rows, so Skeleton[300] holds 300 / 3 = 100 bones.
    EXPECT_EQ(p->m_nSkeletonCapacity, 100);
    EXPECT_NE(p->GetSkeletonHandle(), 0u);

    ShaderEffect* q = Effect("|DEPOSITION");
    EXPECT_NE(q->GetStandardHandle(stpDustParams), 0u);
    // The same standard parameter stands for another name under this key: the dust slot finds
    // DepositionParams1 and the catenary slot DepositionParams2. Code that sets a slot has to know
    // which meaning the key gives it.
    EXPECT_EQ(q->GetStandardHandle(stpDustParams), q->GetHandle("DepositionParams1"));
    EXPECT_EQ(q->GetStandardHandle(stpCatenaryAndHeatParams), q->GetHandle("DepositionParams2"));
    EXPECT_EQ(q->GetStandardHandle(stpDepositionParams3), q->GetHandle("DepositionParams3"));
    EXPECT_STREQ(GetStandardParameterName(stpDustParams, q->m_Key), "DepositionParams1");
}

TEST_F(EffectTest, DrawCallsStopWhileAnEffectHasNoProgram)
{
    // Static because the callback is a lambda without captures; it keeps its value between runs,
    // so it is set to 0 first.
    static int32_t s_nNotified;
    s_nNotified = 0;
    Kesh::LuaInt& v = Kesh::Vars::vell_DisableDrawCalls;
    v.m_pfnCallback = [](Kesh::LuaVar*) { ++s_nNotified; };
    ShaderEffect* pNone = m_pCache->GetEffectByName(StrID("Missing.fx"));
    // There is no Missing.fx, so this effect exists in the cache but has no program.
    EXPECT_FALSE(pNone->EnsureLoaded());
    ShaderEffect* pGood = Effect();
    ShaderEffect* pOther = Effect("|OTHER");
    struct
    {
        ShaderEffect* p;
        int32_t nValue;
        int32_t nNotified;
    } const aSteps[] = {{pNone, 2, 1}, {pNone, 2, 1}, {pGood, 0, 2}, {pOther, 0, 2}};
    // An effect without a program sets bit 1, giving the value 2, and one with a program clears
    // it. The callback runs when the value changes, so four steps make two notifications.
    for (const auto& s : aSteps)
    {
        ShaderEffect::ApplyRenderState(s.p);
        EXPECT_EQ(v.m_nValue, s.nValue);
        EXPECT_EQ(s_nNotified, s.nNotified);
    }
    // Another reason to stop drawing (bit 0) stays.
    v.Set(1);
    ShaderEffect::ApplyRenderState(pNone);
    // 1 | 2 = 3: the bit of the missing program is added to the one already there, and the next
    // call takes away just that bit.
    EXPECT_EQ(v.m_nValue, 3);
    ShaderEffect::ApplyRenderState(pGood);
    EXPECT_EQ(v.m_nValue, 1);
    v.Set(0);
    // The variable is global and would otherwise go on calling this test's lambda.
    v.m_pfnCallback = nullptr;
    // The states went to the device with the program.
    EXPECT_EQ(GLShaderProgram::GetCurrent(), pGood->m_pProgram);
}

TEST_F(EffectTest, FrameParameters)
{
    ShaderEffect* p = Effect();
    // The time wraps at four periods: 1000000 leaves 576 modulo 1024 and modulo 8192, 10000 modulo
    // 30000 and 40000 modulo 240000. Each remainder is divided by its period, so the values stay
    // below 1.
    g_EffectInputs.uRealTimeMs = 1000000;
    g_EffectInputs.fViewNear = 1.0f;
    g_EffectInputs.fViewFar = 7000.0f;
    g_EffectInputs.nTargetWidth = 1024;
    g_EffectInputs.nTargetHeight = 720;
    g_EffectInputs.hDepthMap = 9;
    g_EffectInputs.pfnGetTextureHandle = FakeTextureHandle;
    m_Device.TakeTrace();
    p->SetFrameParameters();
    EXPECT_EQ(Floats(p, "Time", 4),
              (std::vector<float>{576 / 1024.0f, 576 / 8192.0f, 10000 / 30000.0f, 40000 / 240000.0f}));
    // With near 1 and far 7000: (far - near) / (far * near) = 6999 / 7000, then 1 / far.
    EXPECT_EQ(Floats(p, "DepthLinearization", 4), (std::vector<float>{6999.0f / 7000.0f, 1.0f / 7000.0f, 0, 0}));
    // The size of one texel in x and y, then half of each.
    EXPECT_EQ(Floats(p, "RenderTargetParams", 4),
              (std::vector<float>{1 / 1024.0f, 1 / 720.0f, 0.5f / 1024.0f, 0.5f / 720.0f}));
    // Without a cached size the device's render target 0 gives it.
    g_EffectInputs.nTargetWidth = 0;
    TRenderTargetDesc desc;
    desc.name = StrID("effect test target");
    desc.width = 256;
    desc.height = 128;
    // The bound target is 256 by 128, so the texel sizes below can't come from the 1024 by 720
    // used before.
    m_Device.SetRenderTarget(0, m_Device.CreateRenderTarget(desc), 0, 0);
    p->SetFrameParameters();
    EXPECT_EQ(Floats(p, "RenderTargetParams", 2), (std::vector<float>{1.0f / 256, 1.0f / 128}));
}

TEST_F(EffectTest, TheColorModifierInHundredths)
{
    ShaderEffect* p = Effect();
    // Red, green and blue are whole hundredths packed into one value: 100, 75 and 50 mean 1.0,
    // 0.75 and 0.5.
    const uint32_t uColor = 100u << 16 | 75u << 8 | 50u;
    // Without deferred rendering the three colours are raised to the power 2.2. With it they are
    // passed on as they are. The fourth value is the second argument in both cases.
    Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    p->SetColorModifier(uColor, 1.0f);
    EXPECT_EQ(Floats(p, "ColorModifier", 4),
              (std::vector<float>{1.0f, std::pow(0.75f, 2.2f), std::pow(0.5f, 2.2f), 1.0f}));
    Kesh::Vars::vell_RenderDeferred.m_nValue = 1;
    p->SetColorModifier(uColor, 0.25f);
    EXPECT_EQ(Floats(p, "ColorModifier", 4), (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f}));
}

TEST_F(EffectTest, MaterialTexturesFallBackToTheirErrorTextures)
{
    ShaderEffect* p = Effect();
    const int32_t hErrorBaseColor = m_Device.CreateTexture2D(4, 4, 1, 1, 3, 0, nullptr);
    g_EffectInputs.pfnGetTextureHandle = FakeTextureHandle;
    g_EffectInputs.ahErrorTextures[mkBaseColor] = hErrorBaseColor;
    g_EffectInputs.nCyanTextureId = 7;
    // Wind kind 2 reads row 1 of the table, so the 5 turns up as the third value of WindPhase.
    g_EffectInputs.aWindPhase[1][2] = 5.0f;
    TMaterialRenderData material;
    material.nWindKind = 2;
    material.fDepthSmoothRange = 3.5f;
    const auto* pGL = static_cast<GLShaderProgram*>(p->m_pProgram);
    // For a texture parameter nOffset is the texture unit, not a byte offset into the block.
    const std::string sUnit = std::to_string(pGL->GetParameter(int32_t(p->GetHandle("BaseColorMap") - 1)).nOffset);
    m_Device.TakeTrace();
    // The material has no base colour texture yet, so the error texture for that slot is bound
    // instead.
    p->SetMaterialParameters(&material, false, 0);
    EXPECT_EQ(m_Device.TakeTrace(), std::vector<std::string>{"SetShaderResources(" + sUnit + ", " +
                                                             std::to_string(hErrorBaseColor) + ", 0x10)"});
    EXPECT_EQ(Floats(p, "WindPhase", 4), (std::vector<float>{0, 0, 5.0f, 0}));
    EXPECT_EQ(Floats(p, "DepthSmoothRange", 4), (std::vector<float>{3.5f, 0, 0, 0}));
    // Id 3 becomes device texture 103. The flag 0x20 then binds the cyan one, id 7 and so 107, to
    // the same unit; being later, it is the one that counts.
    material.anTextures[mkBaseColor] = 3;
    p->SetMaterialParameters(&material, false, 0x20); // the override after the material's own
    EXPECT_EQ(m_Device.TakeTrace(), (std::vector<std::string>{"SetShaderResources(" + sUnit + ", 103, 0x10)",
                                                              "SetShaderResources(" + sUnit + ", 107, 0x10)"}));
}

TEST_F(EffectTest, ObjectParameters)
{
    ShaderEffect* p = Effect("|DISSOLVE");
    Matrix4x4 world, view;
    MatrixTranslation(&world, 1, 2, 3);
    MatrixScaling(&view, 2, 2, 2);
    g_EffectInputs.mView = view;
    g_EffectInputs.uGameTimeMs = 1500;
    TEffectObjectData object;
    object.bGameObject = true;
    object.bClip = true;
    // The clip height is in hundredths, so 250 arrives in ZClip as 2.5.
    object.nClipHeight = 250;
    object.fDissolve = 0.4f;
    static int32_t s_nOwn;
    s_nOwn = 0;
    // The object's own binding gets the last argument of SetObjectParameters unchanged, here 77.
    object.pfnBindOwnParameters = [](ShaderEffect&, const TEffectObjectData&, uint32_t u) { s_nOwn = int32_t(u); };
    p->SetObjectParameters(world, nullptr, false, 0, &object, 77);
    EXPECT_EQ(s_nOwn, 77);
    // Matrices are row-major with the translation in elements 12 to 14, so 13 is the y of (1, 2,
    // 3).
    EXPECT_EQ(Floats(p, "World", 16)[13], 2.0f);
    EXPECT_EQ(Floats(p, "WorldView", 16)[12], 2.0f); // the translation scaled by the view
    EXPECT_EQ(Floats(p, "ZClip", 1)[0], 2.5f);
    // With the DISSOLVE key the object's value is used while the variable is on; when it is off,
    // the constant 100 takes its place.
    Kesh::Vars::vell_RenderDissolve.m_nValue = 1;
    p->SetObjectParameters(world, nullptr, false, 0, &object, 0);
    EXPECT_EQ(Floats(p, "DissolveParams", 1)[0], 0.4f);
    Kesh::Vars::vell_RenderDissolve.m_nValue = 0;
    p->SetObjectParameters(world, nullptr, false, 0, &object, 0);
    EXPECT_EQ(Floats(p, "DissolveParams", 1)[0], 100.0f);

    // Without the feature: the appearance fraction of the game time.
    ShaderEffect* q = Effect();
    Kesh::Vars::vell_RenderDissolve.m_nValue = 1;
    struct
    {
        int32_t nStart, nDuration;
        // At game time 1500, a start of 1000 and a length of 1000 give 500 / 1000 = 0.5, and a
        // start of 0 gives 1.5, held at 1. A negative length runs backwards: 1 - 0.5 = 0.5 and 1 -
        // 1.5, held at 0. A start still to come and a length of 0 both give 0.
        float fWanted;
    } const aCases[] = {{1000, 1000, 0.5f}, {0, 1000, 1.0f}, {1000, -1000, 0.5f}, {0, -1000, 0.0f}, {2000, 100, 0.0f},
                        {1000, 0, 0.0f}};
    for (const auto& c : aCases)
    {
        object.nAppearStart = c.nStart;
        object.nAppearDuration = c.nDuration;
        q->SetObjectParameters(world, nullptr, false, 0, &object, 0);
        EXPECT_EQ(Floats(q, "DissolveParams", 1)[0], c.fWanted) << c.nStart << " " << c.nDuration;
    }
    Kesh::Vars::vell_RenderDissolve.m_nValue = 1;
}

// Counts its deletions in the test's own variable, which must outlive the object.
class CountingData final : public IShaderData
{
public:
    explicit CountingData(int32_t& nDeleted) : m_nDeleted(nDeleted) {}
    ~CountingData() override { ++m_nDeleted; }
    void ResolveParameters(ShaderEffect& effect) override { m_hTime = effect.GetHandle("Time"); }
    // True hands the object to the effect, which then deletes it when it is replaced or dropped. A
    // test must not delete it as well.
    bool IsOwnedByEffect() override { return true; }
    int32_t& m_nDeleted;
    uint32_t m_hTime = 0;
};

TEST_F(EffectTest, ShaderDataIsResolvedAndOwnedByTheEffect)
{
    ShaderEffect* p = Effect();
    int32_t nDeleted = 0;
    auto* pFirst = new CountingData(nDeleted);
    p->SetShaderData(pFirst);
    // SetShaderData resolves the handles at once, as the program is already loaded.
    EXPECT_NE(pFirst->m_hTime, 0u);
    auto* pPost = new PostShaderData;
    p->SetShaderData(pPost);
    // Setting new data deleted the old, so pFirst is dangling from here on.
    EXPECT_EQ(nDeleted, 1);
    // Textures and their parameters alternate in the handle array, hence the step of two. The
    // source declares numbers 0 to 3.
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(pPost->m_aHandles[PostShaderData::tex0 + 2 * i], 0u) << i;
        EXPECT_NE(pPost->m_aHandles[PostShaderData::TexParams0 + 2 * i], 0u) << i;
    }
    // Names the source doesn't declare resolve to 0 and not to an error, so one data class can
    // serve effects that use part of it.
    for (int32_t n : {PostShaderData::tex4, PostShaderData::TexParam4, PostShaderData::tex5, PostShaderData::TexParam5,
                      PostShaderData::tex6, PostShaderData::TexParams6, PostShaderData::ScreenToWorld})
        EXPECT_EQ(pPost->m_aHandles[n], 0u) << n;
    // An effect without program resolves everything to 0.
    auto* pDs = new DSShaderData;
    m_pCache->GetEffectByName(StrID("Missing.fx"))->SetShaderData(pDs);
    for (uint32_t h : pDs->m_aHandles)
        EXPECT_EQ(h, 0u);
    // The effect shares another's program, handles and name, keeps its key and drops its data.
    ShaderEffect* q = Effect("|OTHER");
    q->SetShaderData(new CountingData(nDeleted));
    q->ShareProgramOf(*p);
    // The second deletion is that of q's own data: its handles were resolved for a program that q
    // no longer uses.
    EXPECT_EQ(nDeleted, 2);
    EXPECT_EQ(q->m_pProgram, p->m_pProgram);
    EXPECT_EQ(q->GetStandardHandle(stpTime), p->GetStandardHandle(stpTime));
    EXPECT_EQ(q->GetShaderData(), nullptr);
    EXPECT_NE(q->m_Key, p->m_Key);
}

TEST_F(EffectTest, UIEffectsAreKeptByDefineList)
{
    // GetUIEffect takes no file name and loads UIL.fx, so the file has to be there before the
    // first call.
    Write("Shaders/UIL.fx", szStatesEffect);
    ShaderEffect* a = GetUIEffect(StrID("|A"));
    ASSERT_NE(a, nullptr);
    // A second call with the same define list gives the same effect; another list gives another
    // one.
    EXPECT_EQ(GetUIEffect(StrID("|A")), a);
    EXPECT_NE(GetUIEffect(StrID("|B")), a);
    EXPECT_EQ(a->m_Key.m_Defines, StrID("|A"));
    // Empties the list but deletes no effect.
    ResetUIEffects();
    EXPECT_EQ(GetUIEffect(StrID("|A")), a); // the cache still has it
}

TEST_F(EffectTest, CubeFacesInterpolateLevelByLevel)
{
    // InterpolationData is an integer vector, so the factor travels as raw float bits and the
    // shader turns it back with intBitsToFloat.
    Write("Shaders/Interp.fx", "#ifdef RENDER_STATE\nCULL = None;\n#else\n"
                               "uniform QX_GLOBALS_CB__ { ivec4 InterpolationData; };\n"
                               "uniform samplerCube PrevCubeMap; uniform samplerCube NextCubeMap;\n"
                               "@pifdef VertexShader\nvoid main() { gl_Position = vec4(0.0); }\n@pendif\n"
                               "@pifdef FragmentShader\nout vec4 FO_COL0;\n"
                               "void main() { FO_COL0 = mix(texture(PrevCubeMap, vec3(1.0)), texture(NextCubeMap, "
                               "vec3(1.0)), intBitsToFloat(InterpolationData.z)); }\n@pendif\n#endif\n");
    ShaderEffect* p = m_pCache->GetEffectByName(StrID("Interp.fx"));
    p->SetShaderData(new InterpolationShaderData);
    TCubeInterpolation c;
    c.pEffect = p;
    c.fFactor = 0.25f;
    c.hPrevCube = m_Device.CreateTextureCube(64, 0, 3, 0, nullptr);
    c.hNextCube = m_Device.CreateTextureCube(64, 0, 3, 0, nullptr);
    c.hTargetCube = m_Device.CreateTextureCube(64, 0, 3, 0, nullptr);
    c.nStartSize = 64;
    c.nLevels = 2;
    // Four corners of three floats make 48 bytes, and six 16-bit indices make 12.
    c.hQuadVertices = m_Device.CreateVertexBuffer(48, 0);
    c.hQuadIndices = m_Device.CreateIndexBuffer(12, 0);
    const VertexElement position = {vsPosition, 0, vetFloat3, 0, 0};
    c.hQuadFormat = m_Device.CreateVertexFormat(1, &position);
    TRenderTargetDesc desc;
    desc.name = StrID("cube face target");
    // The target has the size of the first level. Smaller levels are drawn into a corner of it
    // through the viewport and copied from there.
    desc.width = desc.height = 64;
    const int32_t hTarget = m_Device.CreateRenderTarget(desc);
    m_Device.SetRenderTarget(0, hTarget, 0, 0);
    m_Device.TakeTrace();
    RenderInterpolatedFace(c, 3);
    std::vector<std::string> aDraws;
    // rfind from position 0 tests whether the line starts with the word. Just the calls whose
    // order matters here are kept, so other state calls can change without breaking the test.
    for (const std::string& s : m_Device.TakeTrace())
        if (s.rfind("SetViewport", 0) == 0 || s.rfind("DrawIndexed", 0) == 0 || s.rfind("Blit", 0) == 0 ||
            s.rfind("SetCullMode", 0) == 0)
            aDraws.push_back(s);
    const std::string sTarget = std::to_string(c.hTargetCube), sSource = std::to_string(hTarget);
    // Each level is drawn in full and copied to face 3 before the next one starts, because both
    // use the same target. The size halves from 64 to 32.
    EXPECT_EQ(aDraws, (std::vector<std::string>{
                          "SetCullMode(0)", "SetViewport((0 0 64 64))", "DrawIndexed(0, 6, 0, 0, 1, true)",
                          "Blit(" + sTarget + ", 0, 3, 0, 0, 64, 64, " + sSource + ", 0, 0, 0, 0, 64, 64, 1)",
                          "SetCullMode(0)", "SetViewport((0 0 32 32))", "DrawIndexed(0, 6, 0, 0, 1, true)",
                          "Blit(" + sTarget + ", 1, 3, 0, 0, 32, 32, " + sSource + ", 0, 0, 0, 0, 32, 32, 1)"}));
    // The last level's data: face, level, factor bits, size.
    const auto* pData = static_cast<InterpolationShaderData*>(p->GetShaderData());
    const auto* pGL = static_cast<GLShaderProgram*>(p->m_pProgram);
    // The block keeps just what was written last, so these are the values of level 1. The third is
    // copied into a float to get the factor back from its bits.
    int32_t a[4];
    std::memcpy(a, GLShaderProgram::GetParameterBlock() +
                       pGL->GetParameter(int32_t(pData->m_aHandles[InterpolationShaderData::InterpolationData] - 1)).nOffset,
                16);
    float f;
    std::memcpy(&f, &a[2], 4);
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(a[3], 32);
}

TEST(ShaderDataHelpers, HalfFloatsAndSampleCounts)
{
    struct
    {
        uint16_t u;
        // The edges of the format: 0x0001 is the smallest subnormal, 0x83FF the largest negative
        // one in size, and 0x7BFF the largest finite value. 0x3555 has exponent 13 and mantissa
        // 341, which is (1 + 341 / 1024) / 4 = 0.333251953125.
        float f;
    } const aHalves[] = {{0x3C00, 1.0f}, {0x8000, -0.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0xC000, -2.0f},
                         {0x7BFF, 65504.0f}, {0x3555, 0.333251953125f}, {0x83FF, -std::ldexp(1023.0f, -24)}};
    for (const auto& c : aHalves)
    {
        EXPECT_EQ(HalfToFloat(c.u), c.f) << std::hex << c.u;
        // -0.0 compares equal to 0.0, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(HalfToFloat(c.u)), std::signbit(c.f)) << std::hex << c.u;
    }
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)) && HalfToFloat(0x7C00) > 0);
    EXPECT_TRUE(std::isinf(HalfToFloat(0xFC00)) && HalfToFloat(0xFC00) < 0);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    // Indices 0 to 7 have a count in the table; 8, 9 and -1 lie outside and fall back to 1.
    const int32_t aCounts[] = {1, 2, 2, 4, 4, 4, 8, 8, 1, 1};
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(GetMSAASampleCount(i), aCounts[i]) << i;
    EXPECT_EQ(GetMSAASampleCount(-1), 1);
    float a[4];
    GetDepthLinearization(2.0f, 10.0f, a);
    // (10 - 2) / (2 * 10) = 0.4 and 1 / 10 = 0.1, the same form as in the frame parameters.
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{8.0f / 20.0f, 0.1f, 0, 0}));
}

TEST(ShaderDataHelpers, CodeRenderableBuffersGoAtShutdown)
{
    RecordingRenderDevice device;
    g_pRenderDevice = &device;
    const int32_t hBuffer = device.CreateVertexBuffer(64, 0);
    g_aCodeRenderableBuffers[1].push_back(new TCodeRenderableBuffer{hBuffer, 64});
    // A handle of -1 means there is nothing on the device to destroy, so the trace below holds a
    // single call.
    g_aCodeRenderableBuffers[1].push_back(new TCodeRenderableBuffer{-1, 0});
    g_aCodeRenderableBuffers[0].push_back(new TCodeRenderableBuffer{-1, 0});
    // The pending list points at an entry of list 0 without owning it.
    g_aCodeRenderablePending.push_back(g_aCodeRenderableBuffers[0].back());
    device.TakeTrace();
    ReleaseCodeRenderableBuffers(1);
    EXPECT_EQ(device.TakeTrace(), std::vector<std::string>{"DestroyResource(" + std::to_string(hBuffer) + ")"});
    EXPECT_TRUE(g_aCodeRenderableBuffers[1].empty());
    // Releasing list 1 empties the pending list altogether, even though its entry belongs to list
    // 0, which itself stays as it was.
    EXPECT_TRUE(g_aCodeRenderablePending.empty());
    EXPECT_EQ(g_aCodeRenderableBuffers[0].size(), 1u);
    // Frees the remaining entry, and has to come before the device pointer is cleared.
    ReleaseCodeRenderableBuffers(0);
    g_pRenderDevice = nullptr;
}

} // namespace
