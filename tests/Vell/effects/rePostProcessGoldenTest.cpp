// Post-processing drawn by the OpenGL device on llvmpipe at 320 x 240: a fixed picture with
// lights brighter than the display shows, through the sample's bright pass, blurs at a quarter
// and an eighth of the size and the combine, compared with a golden image; with the glow's
// predicate off the picture stays as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/shaders/reShaderCache.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;

namespace {

constexpr int32_t nPostWidth = 320, nPostHeight = 240;

uint16_t PostHalfBits(float f)
{
    const uint32_t u = std::bit_cast<uint32_t>(f);
    const int32_t e = int32_t((u >> 23) & 0xFF) - 112;
    if (e <= 0)
        return uint16_t((u >> 16) & 0x8000);
    return uint16_t((((u >> 16) & 0x8000) | (uint32_t(e) << 10) | ((u >> 13) & 0x3FF)) + ((u >> 12) & 1));
}

float PostSmallFloat(uint32_t bits, int nMantissa)
{
    const uint32_t e = bits >> nMantissa, m = bits & ((1u << nMantissa) - 1);
    if (e == 0)
        return std::ldexp(float(m), -14 - nMantissa);
    return std::ldexp(1.0f + float(m) / float(1u << nMantissa), int(e) - 15);
}

// A dark blue ground, a disc and a bar four times brighter than white, a small red light twice
// as bright, and a white stripe that just reaches the display's white.
void PictureTexel(int32_t x, int32_t y, float c[3])
{
    c[0] = 0.05f, c[1] = 0.08f, c[2] = 0.16f;
    const float dx = float(x) - 90.0f, dy = float(y) - 100.0f;
    if (dx * dx + dy * dy < 18.0f * 18.0f)
        c[0] = c[1] = c[2] = 4.0f;
    if (x >= 200 && x < 280 && y >= 60 && y < 66)
        c[0] = c[1] = c[2] = 4.0f;
    if (x >= 230 && x < 236 && y >= 170 && y < 176)
        c[0] = 2.0f, c[1] = 0.2f, c[2] = 0.1f;
    if (y >= 210 && y < 214)
        c[0] = c[1] = c[2] = 1.0f;
}

class PostProcessGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("post_process_tests")));
        CreateUnitMeshes();
        ForgetPostProcessing();
        RenderDevice& d = *m_pDevice;
        TRenderTargetDesc desc;
        desc.name = StrID("scene");
        desc.width = nPostWidth;
        desc.height = nPostHeight;
        desc.format = 15;
        m_hScene = d.CreateRenderTarget(desc);
        std::vector<uint16_t> pixels;
        for (int32_t y = 0; y < nPostHeight; ++y)
            for (int32_t x = 0; x < nPostWidth; ++x)
            {
                float c[3];
                PictureTexel(x, y, c);
                for (float f : {c[0], c[1], c[2], 1.0f})
                    pixels.push_back(PostHalfBits(f));
            }
        m_hPicture = d.CreateTexture2D(nPostWidth, nPostHeight, 1, 1, 21, 0, nullptr);
        d.UpdateImage(m_hPicture, 0, 0, 0, 0, nPostWidth, nPostHeight, nPostWidth * 8, pixels.data());
        m_Params.SetParam("BloomRadii", 0, 16, 0, 0);
        m_Params.SetParam("BloomRadii", 1, 20, 0, 0);

        // The sample's chain (data/Lua/CommonLua/Core/sample_post.lua) without the tone mapping.
        TPostProcessing& pp = GetPostProcessing();
        for (const char* sz : {"bloom4", "bloom8", "blur"})
        {
            TPostProcRegisterDef& r = pp.aRegisterDefs.emplace_back();
            r.sName = sz;
            r.nSizeDiv = r.sName == "bloom4" ? 4 : 8;
            r.sFormat = "abgr16f";
            r.sClear = r.sName == "blur" ? "" : "always";
            r.sClearColor = "(0,0,0,0)";
        }
        const struct
        {
            const char *szShader, *szPass, *szOutput;
            std::vector<std::string> inputs;
        } aStages[] = {
            {"PostBloom.fx", "bright", "bloom4", {"#screen"}},
            {"PostBloom.fx", "hblur", "blur", {"bloom4"}},
            {"PostBloom.fx", "vblur", "bloom8", {"blur"}},
            {"PostToneMap.fx", "combine", "#screen", {"#screen", "bloom4", "bloom8"}},
        };
        for (const auto& s : aStages)
        {
            TPostProcStageDef& def = pp.aStageDefs.emplace_back();
            def.sShader = s.szShader;
            def.sPass = s.szPass;
            def.sOutput = s.szOutput;
            def.aInputs = s.inputs;
            def.sPredicates = "Bloom";
        }
        m_nBloom = GetPredicateIndex("Bloom");
        BuildPostProcessing(m_hScene);
        ASSERT_EQ(pp.aStages.size(), 4u);
    }
    void TearDown() override
    {
        ShutdownPostProcessing();
        ForgetPostProcessing();
        if (m_pDevice)
        {
            m_pDevice->DestroyResource(m_hPicture);
            m_pDevice->DestroyResource(m_hScene);
        }
        ReleaseUnitMeshes();
        GLFixture::TearDown();
    }
    // The clears, the picture drawn into the scene (the main view's place), then the stages;
    // B G R A rows, the top first.
    std::vector<uint8_t> Render()
    {
        RenderDevice& d = *m_pDevice;
        ClearPostProcRegisters();
        d.Blit(m_hScene, 0, 0, 0, 0, nPostWidth, nPostHeight, m_hPicture, 0, 0, 0, 0, nPostWidth, nPostHeight, 0);
        TPostProcFrame f;
        f.hSceneColor = m_hScene;
        f.mainView = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nPostWidth, nPostHeight));
        f.pParams = &m_Params;
        f.uFrameCounter = ++m_uFrame;
        RenderPostProcessingStages(f);
        std::vector<uint32_t> packed(size_t(nPostWidth) * nPostHeight);
        d.ReadImage(m_hScene, 0, 0, 0, 0, nPostWidth, nPostHeight, nPostWidth * 4, packed.data());
        std::vector<uint8_t> bgra;
        for (uint32_t u : packed)
        {
            const float c[3] = {PostSmallFloat(u & 0x7FF, 6), PostSmallFloat((u >> 11) & 0x7FF, 6), PostSmallFloat(u >> 22, 5)};
            for (int i : {2, 1, 0})
                bgra.push_back(uint8_t(std::lround(std::min(c[i], 1.0f) * 255.0f)));
            bgra.push_back(255);
        }
        return bgra;
    }
    static int32_t Light(const std::vector<uint8_t>& a, int32_t x, int32_t y)
    {
        const size_t i = (size_t(y) * nPostWidth + size_t(x)) * 4;
        return int32_t(a[i]) + a[i + 1] + a[i + 2];
    }

    int32_t m_hScene = -1, m_hPicture = -1;
    int32_t m_nBloom = -1;
    uint32_t m_uFrame = 0;
    Kesh::SceneParams m_Params;
};

} // namespace

TEST_F(PostProcessGolden, BrightPassBlurAndCombineOfAFixedPicture)
{
    ASSERT_GE(m_nBloom, 0);
    GetPostProcessing().uEnabled.store(1u << m_nBloom);
    const std::vector<uint8_t> glow = Render();
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("post_bloom", nPostWidth, nPostHeight, glow.data()));

    GetPostProcessing().uEnabled.store(0);
    const std::vector<uint8_t> plain = Render();
    // Off, the picture is the scene's as it was drawn: the ground beside the disc keeps its blue.
    const int32_t nGround = Light(plain, 40, 30);
    EXPECT_NEAR(nGround, int32_t(std::lround(0.05f * 255) + std::lround(0.08f * 255) + std::lround(0.16f * 255)), 2);
    // On, the glow lights the ground around the lights, more near them than far off, and the
    // white stripe (no brighter than white) spreads none of its own.
    EXPECT_GT(Light(glow, 90, 128), Light(plain, 90, 128) + 60) << "just below the disc";
    EXPECT_GT(Light(glow, 90, 128), Light(glow, 90, 150));
    EXPECT_GT(Light(glow, 240, 54), Light(plain, 240, 54) + 30) << "above the bar";
    const size_t nRed = (size_t(178) * nPostWidth + 233) * 4;
    EXPECT_GT(glow[nRed + 2] - plain[nRed + 2], glow[nRed] - plain[nRed] + 6) << "a red glow below the red light";
    EXPECT_LE(Light(glow, 20, 222) - Light(plain, 20, 222), 4) << "below the stripe, away from the lights";
    EXPECT_LE(std::abs(Light(glow, 40, 30) - nGround), 3) << "far from every light";
}
