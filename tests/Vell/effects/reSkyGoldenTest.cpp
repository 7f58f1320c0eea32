// The sky drawn by the OpenGL device on llvmpipe: the scattering sums read back, and the stars
// of a test catalogue over a cleared scene at 320 x 240, compared with a golden image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/effects/reSky.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "device/glGoldenScenes.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;

namespace {

constexpr int32_t nSkyWidth = 320, nSkyHeight = 240;
constexpr float fSkyPi = 3.14159265f;

// A catalogue with a known picture: star 0 straight ahead of the test camera (right ascension
// π, declination 0), the rest on rings around it, brighter toward the inside; every seventh
// star behind the camera.
std::vector<uint8_t> RingCatalogue()
{
    std::vector<uint8_t> bytes(uStarCatalogueSize);
    for (int32_t i = 0; i < nStarCount; ++i)
    {
        TStar s;
        // Runs through five colour indices in turn: -0.3, 0.15, 0.6, 1.05 and 1.5.
        s.fColorIndex = float(i % 5) * 0.45f - 0.3f;
        if (i == 0)
        {
            s.fRightAscension = fSkyPi;
            s.fBrightness = 1.0f;
        }
        else if (i % 7 == 0)
            s.fRightAscension = 0.1f;
        else
        {
            // The six rings have radii from 0.07 to 0.42 radians, inside the camera's half height
            // of 0.45. Stepping by the golden angle, about 2.4 radians, spreads the stars round
            // each ring without lining them up.
            const float fRing = float(1 + i % 6) * 0.07f, fAngle = float(i) * 2.3999632f;
            s.fRightAscension = fSkyPi + fRing * std::cos(fAngle);
            s.fDeclination = fRing * std::sin(fAngle);
            // The first 120 stars fade from 0.9 on the inner ring to 0.4 on the outer one, and the
            // later ones share 0.3. Star 3, for example, lies at 0.28 with brightness 0.6.
            s.fBrightness = i < 120 ? 0.9f - float(i % 6) * 0.1f : 0.3f;
        }
        EncodeStarRecord(s, bytes.data() + size_t(i) * uStarRecordSize);
    }
    return bytes;
}

// Reports the texture read as failed, so the picture depends on the generated stars and on no
// image file.
int32_t NoMilkyWay(int32_t)
{
    return trsFailed;
}

class SkyGolden : public gl_test::GLFixture
{
protected:
    // The order matters: the catalogue is written before its folder is mounted, and the read hook
    // is in place before CreateSky can use it.
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nSkyWidth, nSkyHeight));
        const std::string sRoot = gl_test::BuildFolder("sky_golden");
        std::filesystem::create_directories(sRoot + "BinAssets");
        {
            const std::vector<uint8_t> stars = RingCatalogue();
            // The stream closes at the end of this block, which flushes the file before the cache
            // is mounted.
            std::ofstream f(sRoot + "BinAssets/stars.bin", std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(stars.data()), std::streamsize(stars.size()));
        }
        ASSERT_TRUE(MountShaderCache(sRoot));
        g_SkyTextureCalls = {};
        g_SkyTextureCalls.pfnPollRead = &NoMilkyWay;
        CreateUnitMeshes();
        MakeScene();
        m_pSky = CreateSky();
        ASSERT_NE(m_pSky, nullptr);
    }
    void TearDown() override
    {
        // The sky goes first, while the device and the unit meshes are still there. The globals
        // are then reset so that later tests do not inherit the hook or the inputs.
        delete m_pSky;
        ReleaseUnitMeshes();
        g_SkyTextureCalls = {};
        g_EffectInputs = TEffectInputs();
        GLFixture::TearDown();
    }

    // Sets up by hand what the sky draws with: frame and view constants in slots 1 and 2, the two
    // targets, and a camera with an identity view.
    void MakeScene()
    {
        RenderDevice& d = *m_pDevice;
        float aFrame[42][4] = {};
        // The sun vector has unit length, as 0.5 squared plus 0.8660254 squared is 1.
        const float aSkySun[4] = {0.0f, 0.5f, 0.8660254f, 0}, aCoefs[4] = {255, 255, 255, 255},
                    aSkyParams[4] = {1.2f, 7.994f, 0.86f, 1.0f};
        std::memcpy(aFrame[5], aSkySun, 16);
        std::memcpy(aFrame[7], aCoefs, 16);
        std::memcpy(aFrame[8], aCoefs, 16);
        std::memcpy(aFrame[9], aSkyParams, 16);
        const int32_t hFrame = d.CreateConstantBuffer(sizeof(aFrame), 4);
        d.UploadConstantBuffer(hFrame, sizeof(aFrame), aFrame);
        const float fFovY = 0.9f, fAspect = float(nSkyWidth) / float(nSkyHeight);
        m_mProj = gl_scenes::ReverseDepthPerspective(fFovY, fAspect, 0.5f, 50.0f);
        // Only the view at index 0 and the projection at index 2 are filled; the rest stay zero.
        Matrix4x4 aMatrices[8] = {};
        MatrixIdentity(&aMatrices[0]);
        std::memcpy(aMatrices[2].m, m_mProj.m, sizeof(m_mProj.m));
        uint8_t aViewBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        const int32_t hView = d.CreateConstantBuffer(sizeof(aViewBlock), 4);
        d.UploadConstantBuffer(hView, sizeof(aViewBlock), aViewBlock);
        d.SetConstantBuffers(1, hFrame, ssVertex | ssPixel);
        d.SetConstantBuffers(2, hView, ssVertex | ssPixel);

        TRenderTargetDesc color;
        color.name = StrID("scene");
        color.width = nSkyWidth;
        color.height = nSkyHeight;
        color.format = 3;
        m_View.hColorTarget = d.CreateRenderTarget(color);
        // Copying the colour description keeps both targets the same size.
        TRenderTargetDesc depth = color;
        depth.name = StrID("scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_View.hDepthTarget = d.CreateRenderTarget(depth);
        MatrixIdentity(&m_View.mView);
        std::memcpy(m_View.mProjection.m, m_mProj.m, sizeof(m_mProj.m));
        m_View.fFovY = fFovY;
        // The aspect scales the tangent of the half angle, not the angle: tan(0.45) is about
        // 0.483, times 4/3 gives 0.644, and twice its arc tangent is about 1.14 radians.
        m_View.fFovX = 2.0f * std::atan(std::tan(fFovY / 2) * fAspect);
        m_View.pParams = &m_Params;
        m_View.nGameTime = 1000;
    }

    // The scene cleared to a dark blue and to a depth (0 far, 1 near), then the night sky; B G R A
    // rows in the device's row order.
    std::vector<uint8_t> Render(float fDepth = 0.0f)
    {
        // Clears both targets again on each call, so one test can render several times without
        // traces of the previous picture.
        RenderDevice& d = *m_pDevice;
        d.SetRenderTarget(0, m_View.hColorTarget, -1, 0);
        d.SetRenderTarget(-1, m_View.hDepthTarget, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nSkyWidth, nSkyHeight)));
        d.ClearColor(0, 0xFF101820);
        d.ClearDepth(fDepth, 0);
        m_pSky->RenderNightSky(m_View);
        std::vector<uint8_t> a(size_t(nSkyWidth) * nSkyHeight * 4);
        d.ReadImage(m_View.hColorTarget, 0, 0, 0, 0, nSkyWidth, nSkyHeight, nSkyWidth * 4, a.data());
        return a;
    }
    // Adds the three colour bytes and leaves alpha out, so the result lies between 0 and 765.
    static int32_t Light(const std::vector<uint8_t>& a, int32_t x, int32_t y)
    {
        const size_t i = (size_t(y) * nSkyWidth + size_t(x)) * 4;
        return int32_t(a[i]) + a[i + 1] + a[i + 2];
    }

    ISky* m_pSky = nullptr;
    gl_scenes::Matrix m_mProj;
    TSkyView m_View;
    Kesh::SceneParams m_Params;
};

TEST_F(SkyGolden, StarsOverTheClearedScene)
{
    m_Params.SetParam("StarsIntensity", 0, 200, 0, 0);
    m_Params.SetParam("MilkyWayIntensity", 0, 0, 0, 0);
    const std::vector<uint8_t> a = Render();
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("night_sky_stars", nSkyWidth, nSkyHeight, a.data()));
    // The sum for the clear colour is 16 + 24 + 32 = 72, the value Light gives for an untouched
    // pixel.
    const int32_t nBackdrop = 0x10 + 0x18 + 0x20;
    // The star ahead sits in the middle of the picture.
    EXPECT_GT(Light(a, nSkyWidth / 2, nSkyHeight / 2), nBackdrop + 100);
    int32_t nLit = 0;
    // The margin of 6 keeps slight differences from counting as stars.
    for (int32_t y = 0; y < nSkyHeight; ++y)
        for (int32_t x = 0; x < nSkyWidth; ++x)
            nLit += Light(a, x, y) > nBackdrop + 6;
    EXPECT_GT(nLit, 200) << "the rings show";

    // A scene whose depth is all nearer than the far plane hides every star.
    const std::vector<uint8_t> hidden = Render(1.0f);
    // Demands exact equality, since a hidden star may add nothing at all. ASSERT ends the test at
    // the first wrong pixel instead of reporting thousands.
    for (int32_t y = 0; y < nSkyHeight; ++y)
        for (int32_t x = 0; x < nSkyWidth; ++x)
            ASSERT_EQ(Light(hidden, x, y), nBackdrop) << x << ", " << y;

    // Both intensities 0: the scene stays as it was cleared.
    m_Params.SetParam("StarsIntensity", 0, 0, 0, 0);
    const std::vector<uint8_t> b = Render();
    // The Milky Way is still at 0 from the start of the test. A coarse grid of samples is enough
    // here.
    for (int32_t y = 0; y < nSkyHeight; y += 7)
        for (int32_t x = 0; x < nSkyWidth; x += 5)
            ASSERT_EQ(Light(b, x, y), nBackdrop) << x << ", " << y;
}

TEST_F(SkyGolden, TheRayleighSumIsBlueAndTheHorizonGathersMore)
{
    m_pSky->RenderScattering(m_View);
    // Each texture is one texel wide and 256 high with four half floats per texel, hence the row
    // pitch of 8 bytes.
    std::vector<uint16_t> aRay(256 * 4), aMie(256 * 4);
    m_pDevice->ReadImage(m_pSky->GetScatteringTexture(true), 0, 0, 0, 0, 1, 256, 8, aRay.data());
    m_pDevice->ReadImage(m_pSky->GetScatteringTexture(false), 0, 0, 0, 0, 1, 256, 8, aMie.data());
    auto at = [](const std::vector<uint16_t>& a, int nRow, int c) { return HalfToFloat(a[size_t(nRow) * 4 + size_t(c)]); };
    // Row r looks at the elevation sine (r + 0.5) / 128 - 1: row 255 straight up, row 128 along
    // the horizon; the rows below repeat the horizon's.
    const int nZenith = 255, nHorizon = 128;
    // Channel 2 is blue here. Rayleigh scattering grows steeply toward short wavelengths, so blue
    // must exceed green, and green red.
    EXPECT_GT(at(aRay, nZenith, 2), at(aRay, nZenith, 1));
    EXPECT_GT(at(aRay, nZenith, 1), at(aRay, nZenith, 0));
    EXPECT_GT(at(aRay, nZenith, 0), 0.0f);
    EXPECT_GT(at(aMie, nZenith, 0), 0.0f);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_GT(at(aRay, nHorizon, c), at(aRay, nZenith, c)) << "a longer path through the air, channel " << c;
        EXPECT_GT(at(aMie, nHorizon, c), at(aMie, nZenith, c)) << c;
    }
    // Exact equality holds because rows below the horizon take the horizon's direction instead of
    // their own.
    EXPECT_EQ(at(aRay, 0, 2), at(aRay, 100, 2)) << "below the horizon the rows repeat";
    EXPECT_EQ(at(aMie, 0, 0), at(aMie, 127, 0));
}

} // namespace
