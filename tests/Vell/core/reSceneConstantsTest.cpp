// The frame constant block from scene parameters: single vectors from their parameters, the sun
// directions, the clear colour and a byte-exact dump of the whole block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/core/reShadowEngine.h"

using namespace Vell;

namespace {

// Checks the block of shader constants that Engine::FillSceneConstants builds from scene
// parameters, an optional camera and global variables. A test sets parameters on the fixture,
// calls Fill, and then reads single four-float vectors of the result through V. Sun vectors are
// compared with directions computed by SunDirection and GetSunPosition, and the last test compares
// the block byte for byte with a stored hex dump. The variables outlive a test, so the fixture's
// destructor resets the ones the tests change.
struct SceneConstants : ::testing::Test
{
    // The engine is built inside the fixture's own storage by placement new, so nothing frees it
    // automatically; the destructor has to end its life by an explicit call.
    SceneConstants() : e(*new (mem) Engine) {}
    ~SceneConstants() override
    {
        using namespace Kesh::Vars;
        vell_UseClearColor.Set(0);
        vell_ClearColor.Set(0);
        vell_TODForceTime.Set(-1);
        vell_ShadowRangeOverride.Set(0);
        vell_ShadowSoftBS.Set(0);
        e.~Engine();
    }
    // Every call writes into the same block, so V shows the latest fill and a test must fill again
    // after changing a parameter. Without an argument the camera is null, which the sun direction
    // and clear colour tests rely on.
    const float* Fill(const Camera* pCamera = nullptr)
    {
        uClear = e.FillSceneConstants(&params, pCamera, 0, block);
        return block;
    }
    // Vector i starts at float 4 * i, which is byte 16 * i: V(29)[3] is float 119 of the block.
    const float* V(int i) const { return block + 4 * i; }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e;
    Kesh::SceneParams params;
    // The size constant is in bytes, hence the division by 4 for a float count. The block starts
    // at zero, so a vector that the fill leaves alone reads as zero, as the check of vector 38
    // expects.
    alignas(16) float block[uFrameConstantsSize / 4] = {};
    uint32_t uClear = 0;
};

// The tolerance is absolute. Near 900 neighbouring floats lie about 6e-5 apart, so a far plane of
// 900 has to match exactly, while small values get some room for rounding.
void ExpectVec(const float* v, float x, float y, float z, float w, const char* szWhat)
{
    EXPECT_NEAR(v[0], x, 1e-5f) << szWhat;
    EXPECT_NEAR(v[1], y, 1e-5f) << szWhat;
    EXPECT_NEAR(v[2], z, 1e-5f) << szWhat;
    EXPECT_NEAR(v[3], w, 1e-5f) << szWhat;
}

} // namespace

TEST_F(SceneConstants, VectorsFromTheirParameters)
{
    // Colours are packed as 0xAARRGGBB and unpacked to x = red, y = green, z = blue, w = alpha.
    // Red 0x40 becomes 64 / 255 * 8, about 2.008.
    params.SetParam("Gain", 0, int32_t(0x80402010), 0, 0);
    // Red and green are 0x80 and blue is 0xFF. Lift is measured from 128 / 255 = 0.50196, so red
    // gives 0 and blue gives (1 - 0.50196) * 0.1, about 0.0498.
    params.SetParam("Lift", 0, int32_t(0xFF8080FF), 0, 0);
    params.SetParam("FogGlobalDensity", 0, 250, 0, 0);
    params.SetParam("FogHeightFalloff", 0, 2000, 0, 0);
    params.SetParam("FogStart", 0, 75, 0, 0);
    params.SetParam("SunIntensity", 0, 150, 0, 0);
    params.SetParam("SunAngularRadius", 0, 100, 0, 0);
    params.SetParam("GlobalExposure", 0, 100, 0, 0);
    params.SetParam("MieSH", 0, 2000, 0, 0);
    params.SetParam("SkyExp", 0, -100, 0, 0);
    params.SetParam("IceStrength", 0, 30, 0, 0);
    params.SetParam("PostProc", 0, 50, 0, 0);
    params.SetParam("PostProc", 3, 7, 0, 0);
    Camera cam;
    cam.m_fNearZ = 0.5f;
    cam.m_fFarZ = 900.0f;
    // The camera height enters the height fog: with a falloff of 2000 giving k = -0.02, a height
    // of 10 gives k * 10 = -0.2 and exp(-0.2), about 0.819.
    cam.m_frame.m_vPos.z = 10.0f;
    Fill(&cam);
    ExpectVec(V(1), 0x40 / 255.0f * 8, 0x20 / 255.0f * 8, 0x10 / 255.0f * 8, 0x80 / 255.0f * 8, "gain x 8");
    EXPECT_NEAR(V(0)[2], (1.0f - 0.5019608f) * 0.1f, 1e-6f) << "lift";
    EXPECT_NEAR(V(0)[0], 0.0f, 1e-6f) << "a lift of 128 is none";
    EXPECT_NEAR(V(28)[3], 0.025f, 1e-6f);
    const float k = -0.02f;
    ExpectVec(V(29), k, 75.0f, k * 10.0f, std::exp(k * 10.0f), "height fog");
    ExpectVec(V(30), std::tan(cam.m_fFovX / 2), std::tan(cam.m_fFovY / 2), 0.5f, 900.0f, "camera");
    // Integer parameters carry fixed scales: a sun intensity of 150 stands for 1.5, and an angular
    // radius of 100 becomes one degree in radians on the next line.
    EXPECT_NEAR(V(11)[3], 1.5f, 1e-6f);
    EXPECT_NEAR(V(10)[3], 0.017453292f, 1e-6f);
    EXPECT_NEAR(V(12)[1], 2.0f, 1e-5f) << "2^(100 x 0.01)";
    // A tolerance of zero asks for the exact value of the variable.
    EXPECT_NEAR(V(12)[0], float(Kesh::Vars::vell_HDRCubemapMipCount.m_nValue), 0.0f);
    ExpectVec(V(9), 2.0f, 7.994f, 0.86f, 0.5f, "sky scattering");
    EXPECT_NEAR(V(39)[3], 0.3f, 1e-6f);
    // The elements of one parameter can be scaled differently: element 0 turns 50 into 0.5, while
    // element 3 passes 7 through unchanged.
    ExpectVec(V(32), 0.5f, 0.0f, 0.0f, 7.0f, "post-processing");
    ExpectVec(V(40), 0x64 / 255.0f, 0x64 / 255.0f, 0.0f, 0x1E / 255.0f, "construction stage 0");
    for (float f : {V(38)[0], V(38)[1], V(38)[2], V(38)[3]})
        EXPECT_EQ(f, 0.0f) << "vector 38 is not this step's";
}

// Both the setting and the parameter count in hundredths, a non-zero setting wins over the
// parameter, and the result never exceeds the camera's far plane of 100. So 30000 means 300 and is
// cut to 100, 5000 gives 50, and an override of 2500 gives 25 although the parameter says 50.
TEST_F(SceneConstants, ShadowRangeFromSettingOrParameter)
{
    Camera cam;
    cam.m_fFarZ = 100.0f;
    struct Case
    {
        int32_t nOverride, nParam;
        float fWant;
    } cases[] = {{0, 30000, 100.0f}, {0, 5000, 50.0f}, {2500, 5000, 25.0f},
                 {50000, 0, 100.0f}};
    for (const Case& c : cases)
    {
        Kesh::Vars::vell_ShadowRangeOverride.Set(c.nOverride);
        params.SetParam("ShadowRange", 0, c.nParam, 0, 0);
        Fill(&cam);
        EXPECT_NEAR(V(37)[1], c.fWant, 1e-4f) << "override " << c.nOverride << " range " << c.nParam;
    }
}

TEST_F(SceneConstants, SunDirections)
{
    // Fixed angles: SunWidth and SunHeight in 1/1000 degree.
    params.SetParam("SunWidth", 0, 90000, 0, 0);
    params.SetParam("SunHeight", 0, 30000, 0, 0);
    Fill();
    float want[4];
    SunDirection(want, 90.0f * 0.017453292f, 30.0f * 0.017453292f);
    ExpectVec(V(4), want[0], want[1], want[2], 0.0f, "light");
    ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "SkySunAzi -1: the sky uses the light's sun");
    ExpectVec(V(6), want[0], want[1], want[2], 0.0f, "no shadow height: the light's");
    // Once the sky has its own azimuth and height, vector 5 stops following the light. The shadow
    // height replaces just the height, so vector 6 keeps the light's azimuth of 90 degrees.
    params.SetParam("SkySunAzi", 0, 180000, 0, 0);
    params.SetParam("SkySunAlt", 0, 10000, 0, 0);
    params.SetParam("SunShadowHeight", 0, 60000, 0, 0);
    Fill();
    SunDirection(want, 180.0f * 0.017453292f, 10.0f * 0.017453292f);
    ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "the sky's own sun");
    SunDirection(want, 90.0f * 0.017453292f, 60.0f * 0.017453292f);
    ExpectVec(V(6), want[0], want[1], want[2], 0.0f, "the shadow's height");

    // Lit effects take the block's directions towards the sun (a sun above the ground points up);
    // the shadow cascades take the shadow direction the other way, from the sun down.
    EXPECT_GT(V(4)[2], 0.0f);
    float afShadow[3];
    // The expected values are the negated components of want, which must still hold the 60 degree
    // shadow direction computed last.
    ShadowSunDirection(block, afShadow);
    EXPECT_LT(afShadow[2], 0.0f);
    EXPECT_NEAR(afShadow[0], -want[0], 1e-6f);
    EXPECT_NEAR(afShadow[1], -want[1], 1e-6f);

    // The time of day, forced to a moment.
    e.ComputeSunParams();
    params.SetParam("UseTimeOfDay", 0, 1, 0, 0);
    struct Case
    {
        // A thousand units make one minute of the day: 600000 is minute 600, ten in the morning.
        // Zero is a real moment, midnight, which is why the fixture resets the variable to -1 and
        // not to 0.
        int32_t nForceMs;
        float fMinute;
    } cases[] = {{720000, 720.0f}, {0, 0.0f}, {600000, 600.0f}};
    for (const Case& c : cases)
    {
        Kesh::Vars::vell_TODForceTime.Set(c.nForceMs);
        Fill();
        float fAzi, fAlt;
        e.GetSunPosition(fAzi, fAlt, c.fMinute);
        // GetSunPosition gives radians that go straight into SunDirection. The sky's sun is held
        // at -5 degrees (-0.08726646) or higher, so the expected altitude needs the same limit to
        // match at midnight.
        SunDirection(want, fAzi, std::max(fAlt, -0.08726646f));
        ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "sky sun at the forced minute");
        if (c.fMinute == 0.0f)
        {
            EXPECT_LT(fAlt, 0.0f) << "TODForceTime 0 is midnight";
            EXPECT_GT(V(4)[2], 0.0f) << "at night the light comes from the moon above";
            EXPECT_NEAR(V(5)[2], std::sin(-0.08726646f), 1e-5f) << "the sky's sun sinks no lower than 5 degrees";
        }
        else
            EXPECT_GT(V(4)[2], 0.0f);
    }
}

// The light follows the camera's jitter by up to "vell.ShadowSoftBS" degrees; the sky's sun does
// not when it has its own angles or comes from the time of day.
TEST_F(SceneConstants, SunLightFollowsTheCamerasJitter)
{
    const float d = 0.017453292f;
    Kesh::Vars::vell_ShadowSoftBS.Set(2);
    Camera cam;
    cam.m_afJitter[0] = 0.5f;
    cam.m_afJitter[1] = -0.25f;
    params.SetParam("SunWidth", 0, 90000, 0, 0);
    params.SetParam("SunHeight", 0, 30000, 0, 0);
    Fill(&cam);
    float want[4];
    // The variable of 2 scales the jitter to degrees: 90 + 2 * 0.5 = 91 for the azimuth and 30 - 2
    // * 0.25 = 29.5 for the height.
    SunDirection(want, 91.0f * d, 29.5f * d);
    ExpectVec(V(4), want[0], want[1], want[2], 0.0f, "light moved by 2 x (0.5, -0.25) degrees");
    ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "SkySunAzi -1: the sky takes the light's");
    ExpectVec(V(6), want[0], want[1], want[2], 0.0f, "the shadow's the light's");
    params.SetParam("SkySunAzi", 0, 180000, 0, 0);
    params.SetParam("SkySunAlt", 0, 10000, 0, 0);
    params.SetParam("SunShadowHeight", 0, 60000, 0, 0);
    Fill(&cam);
    // The shadow combines the light's azimuth with its own height before the offset is applied: 90
    // + 1 and 60 - 0.5 degrees.
    SunDirection(want, 91.0f * d, 59.5f * d);
    ExpectVec(V(6), want[0], want[1], want[2], 0.0f, "the shadow's height, jittered");
    // The sky's own angles of 180 and 10 degrees move by the same offset, to 181 and 9.5.
    SunDirection(want, 181.0f * d, 9.5f * d);
    ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "the sky's own angles take the jitter the same way");

    // From the time of day the sky's sun stays put; the light moves.
    e.ComputeSunParams();
    params.SetParam("UseTimeOfDay", 0, 1, 0, 0);
    Kesh::Vars::vell_TODForceTime.Set(600000);
    Fill(&cam);
    float fAzi, fAlt;
    e.GetSunPosition(fAzi, fAlt, 600.0f);
    SunDirection(want, fAzi, fAlt);
    ExpectVec(V(5), want[0], want[1], want[2], 0.0f, "sky sun without jitter");
    SunDirection(want, fAzi + 2.0f * d * 0.5f, fAlt - 2.0f * d * 0.25f);
    ExpectVec(V(4), want[0], want[1], want[2], 0.0f, "the light with the jitter");
}

// With the switch at 1 the word comes from the clear colour variable, otherwise from the fog
// colour, and in both cases the top byte is dropped: 0x7F123456 becomes 0x123456. The third case
// keeps a clear colour set while the switch is 0, to show that it is then ignored.
TEST_F(SceneConstants, ClearColourWord)
{
    struct Case
    {
        int32_t nUse;
        int32_t nColor;
        uint32_t uFog;
        uint32_t uWantWord8;
    } cases[] = {
        {1, 0x7F123456, 0xFF000000, 0x123456},
        {1, int32_t(0xFFABCDEF), 0xFF000000, 0xABCDEF},
        {0, 0x7F123456, 0xFF000000, 0x000000}, // black fog
        {0, 0, 0xFFFFFFFF, 0xFFFFFF},          // white fog stays white
    };
    for (const Case& c : cases)
    {
        Kesh::Vars::vell_UseClearColor.Set(c.nUse);
        Kesh::Vars::vell_ClearColor.Set(c.nColor);
        params.SetParam("FogColor", 0, int32_t(c.uFog), 0, 0);
        Fill();
        EXPECT_EQ(e.m_aTimes[8], c.uWantWord8) << "use " << c.nUse;
    }
}

TEST_F(SceneConstants, WholeBlockMatchesItsDump)
{
    // A scene away from the defaults in every group of the block.
    const struct
    {
        const char* szName;
        int nElement;
        int32_t nValue;
    } sets[] = {
        {"FogColor", 0, int32_t(0xFF506070)}, {"FogGlobalDensity", 0, 120}, {"FogHeightFalloff", 0, 900},
        {"ShadowRange", 0, 20000},            {"SunWidth", 0, 45000},      {"SunHeight", 0, 35000},
        {"AOLowerLimit", 0, 40},              {"PostProc", 1, 20},         {"SSAO", 0, 80},
        {"Bloom", 0, 5},                      {"Bloom", 1, 50},            {"Bloom", 2, 3},
        {"MieCoefs", 0, 0x10203040},          {"SkyExp", 0, 50},           {"SunSpecularColor", 0, 0x00FFEEDD},
        {"SunDiffuseColor", 0, 0x00DDCCBB},   {"ParticleFade", 0, 60},     {"IntEnvExposure", 0, -50},
        {"AutoExposureLumMin", 0, 100},       {"Gamma", 0, int32_t(0x80706050)},    {"DiffuseDesat", 0, int32_t(0x80A0A0A0)},
        {"Vignette", 0, 128},                 {"VignetteColor", 0, 0x00102030}, {"IceColor", 0, 0x0080C0FF},
        {"IceStrength", 0, 45},               {"WindIntensity", 0, 70},
    };
    for (const auto& s : sets)
        params.SetParam(s.szName, s.nElement, s.nValue, 0, 0);
    Camera cam;
    cam.m_fFovX = 1.2f;
    cam.m_fFovY = 0.8f;
    cam.m_fNearZ = 0.25f;
    cam.m_fFarZ = 1500.0f;
    cam.m_frame.m_vPos.z = 42.0f;
    // A fixed value here keeps this engine field the same in every run, which a byte-exact
    // comparison needs.
    e.m_aTimes[4] = 1667;
    Fill(&cam);
    EXPECT_EQ(e.m_aTimes[9], 70u) << "wind intensity";

    std::ostringstream dump;
    // Unsigned bytes matter for the formatting: a negative signed char would be widened to an int
    // and print as ffffff80 instead of 80.
    const auto* b = reinterpret_cast<const unsigned char*>(block);
    // Sixteen bytes go on a line, one vector per line, so the zero-based number of a differing
    // line is the index of the vector that changed.
    for (uint32_t i = 0; i < uFrameConstantsSize; ++i)
    {
        char sz[4];
        std::snprintf(sz, sizeof sz, "%02x", b[i]);
        dump << sz << ((i % 16) == 15 ? "\n" : "");
    }
    const std::string sPath = std::string(KESH_SOURCE_DIR) + "/tests/Vell/core/data/sceneConstants.hex";
    // With this environment variable set, the run records the current output and then compares it
    // with itself, so it updates the file and checks nothing. The temporary stream closes at the
    // end of the statement, before the file is opened for reading.
    if (std::getenv("KESH_WRITE_GOLDEN"))
        std::ofstream(sPath) << dump.str();
    std::ifstream in(sPath);
    ASSERT_TRUE(in) << sPath;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dump.str(), golden.str());
}
