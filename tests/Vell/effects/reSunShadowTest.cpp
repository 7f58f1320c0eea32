// Sun shadow cascades: level lengths and overlaps, strips, update intervals, when the table is
// rebuilt, the light view's up vector and snapping, the caster volume against a brute-force
// shadow test, and level lists larger than the tables.
#include "Vell/effects/reSunShadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"

using namespace Vell;
namespace V = Kesh::Vars;

namespace {

// Divides by the length, so a zero vector would give components that are not finite. The callers
// here pass fixed non-zero vectors, or random ones whose z is held away from zero.
Vec3 Normalised(const Vec3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// The horizontal field of view follows from the half angles: tan(0.5) * 16/9 is about 0.971, and
// twice its arc tangent is about 1.54 radians. The fields and the matrices have to describe one
// camera, because the tests compare distances taken from the fields with depths taken from the
// projection. forward may have any length but zero, and must not run along z, which is the up
// vector of the look-at.
CascadeCamera MakeCamera(float fNear, float fFar, const Vec3& pos, const Vec3& forward)
{
    CascadeCamera c;
    const float fovY = 1.0f, aspect = 16.0f / 9.0f;
    c.fFovY = fovY;
    c.fFovX = 2.0f * std::atan(std::tan(fovY * 0.5f) * aspect);
    c.fNear = fNear;
    c.fFar = fFar;
    c.pos = pos;
    c.forward = Normalised(forward);
    const Vec3 target = {pos.x + forward.x, pos.y + forward.y, pos.z + forward.z};
    MatrixLookAt(&c.view, pos, target, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&c.projection, fovY, aspect, fNear, fFar);
    return c;
}

// The cascade table, the visible depth range and the vell_ variables are global, while m_In
// belongs to a single test. Both SetUp and TearDown therefore put the globals back, so a test may
// change them without altering what the next one starts from.
class SunShadowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetShadowCascades();
        ResetVisibleDepthRange();
        SetDefaults();
        m_In.camera = MakeCamera(10.0f, 100000.0f, {1000, 2000, 500}, {0.3f, 1.0f, -0.4f});
        m_In.fSunShadowRange = 1010.0f; // R = 1000 past the near distance
    }
    void TearDown() override
    {
        SetDefaults();
        ResetShadowCascades();
        ResetVisibleDepthRange();
    }
    static void SetDefaults()
    {
        V::vell_ShadowCSMCascades.Set(std::string("1,1,1,1"));
        V::vell_ShadowCSMUpdateFrequency.Set(std::string("0"));
        // A multiplier of 250 makes a level 2.5 times as long as the one before it, and an overlap
        // of 10 stands for a tenth. The distances written out in FourLevelsFollowTheWorkedExample
        // hold for this pair of values.
        V::vell_ShadowCSMRangeMultiplier.Set(250);
        V::vell_ShadowCSMRangeOverlap.Set(10);
        V::vell_ShadowCSMCenterZ.Set(100);
        V::vell_ShadowFadeOutRangePercent.Set(100);
        V::vell_ShadowFrustumExtrude.Set(3000);
        V::vell_SunDirSnapping.Set(0);
        V::vell_ShadowmapSize.Set(0);
        V::vell_ShadowPCFSize.Set(2);
        V::vell_EnableDeferredShadow.Set(1);
        V::vell_ShadowSDSMReadbackLatency.Set(1);
        // Lowers the change flags after the writes above, so that these do not count as the write
        // the table waits for. NoTableBeforeTheListIsWritten depends on that.
        V::vell_ShadowCSMCascades.m_bChanged = 0;
        V::vell_ShadowCSMUpdateFrequency.m_bChanged = 0;
        V::vell_ShadowCSMCenterZ.m_bChanged = 0;
        V::vell_ShadowFadeOutRangePercent.m_bChanged = 0;
    }
    // Writes the level list (the table waits for a first write) and rebuilds.
    void Build(const char* szCascades)
    {
        V::vell_ShadowCSMCascades.Set(std::string(szCascades));
        // Needed besides Set because several tests pass the very list that SetDefaults has already
        // stored. The assertion below returns from Build alone, so after a failure the calling
        // test still runs on.
        V::vell_ShadowCSMCascades.Touch();
        ASSERT_TRUE(UpdateShadowCascadeSplits(m_In)) << szCascades;
    }

    CascadeFrameInput m_In;
};

// Over R = 1000 with a growth of 2.5, a first length of 40.93 gives 102.32, 255.8 and 639.5 for
// the others. Together that is about 1038.6, and the three overlaps of 4.09, 9.82 and 24.60 take
// the surplus back, within rounding.
TEST_F(SunShadowTest, FourLevelsFollowTheWorkedExample)
{
    Build("1,1,1,1");
    const ShadowCascadeSetup& st = GetShadowCascadeSetup();
    ASSERT_EQ(st.nLevels, 4);
    ASSERT_EQ(st.nCascades, 4);
    const float S = m_In.camera.fNear;
    // An overlap is a tenth of the part of a level that the level before does not share. Level 1
    // is 102.32 long with 4.09 of it under level 0, so level 2 starts (102.32 - 4.09) / 10 = 9.82
    // before level 1 ends. The fade has the length of the overlap, except on the last level, which
    // has no successor and fades over its whole 639.48 at 100 percent.
    const struct
    {
        float fStart, fEnd, fFade;
    } expected[] = {{0.0f, 40.93f, 4.09f}, {36.83f, 139.15f, 9.82f}, {129.33f, 385.12f, 24.60f}, {360.52f, 1000.0f, 639.48f}};
    const ShadowCascade* c = GetShadowCascades();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(c[i].fNear - S, expected[i].fStart, 0.01f) << i;
        EXPECT_NEAR(c[i].fFar - S, expected[i].fEnd, 0.01f) << i;
        EXPECT_NEAR(c[i].fFade, expected[i].fFade, 0.01f) << i;
        EXPECT_EQ(c[i].ndc.x0, -1.0f);
        EXPECT_EQ(c[i].ndc.x1, 1.0f);
        EXPECT_LT(c[i].ndc.z0, c[i].ndc.z1);
        EXPECT_EQ(c[i].anchor[2], 1.0f);
        EXPECT_GT(c[i].fRadius, 0.0f);
    }
    // Compared without a tolerance: the last end has to be the range itself, not a sum of level
    // lengths that carries rounding.
    EXPECT_EQ(c[3].fFar, m_In.fSunShadowRange);
    // The slice depths are the projected view distances.
    const Matrix4x4& p = m_In.camera.projection;
    const float d = c[1].fNear;
    // The point (0, 0, d, 1) as a row vector times the projection gives z = d * m22 + m32 and w =
    // d * m23 + m33; their quotient is the depth after the perspective divide.
    EXPECT_NEAR(c[1].ndc.z0, (d * p.m[2][2] + p.m[3][2]) / (d * p.m[2][3] + p.m[3][3]), 1e-6f);

    V::vell_ShadowFadeOutRangePercent.Set(0);
    // The fade percentage is an input of the table by itself: going from 100 to 0 rebuilds it and
    // takes the last fade from 639.48 to 0.
    ASSERT_TRUE(UpdateShadowCascadeSplits(m_In));
    EXPECT_EQ(GetShadowCascades()[3].fFade, 0.0f);
}

// A level with n cascades is cut across the screen into strips 2 / n wide in x, from left to
// right: four cascades give a width of 0.5 and edges at -1, -0.5, 0, 0.5 and 1. Height and depth
// range are shared by the strips of a level.
TEST_F(SunShadowTest, LevelsSplitIntoStrips)
{
    Build("1,2,4");
    ASSERT_EQ(GetShadowCascadeSetup().nCascades, 7);
    const ShadowCascade* c = GetShadowCascades();
    const float x[7][2] = {{-1, 1}, {-1, 0}, {0, 1}, {-1, -0.5f}, {-0.5f, 0}, {0, 0.5f}, {0.5f, 1}};
    const int level[7] = {0, 1, 1, 2, 2, 2, 2};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(c[i].ndc.x0, x[i][0]) << i;
        EXPECT_EQ(c[i].ndc.x1, x[i][1]) << i;
        EXPECT_EQ(c[i].ndc.y0, -1.0f);
        EXPECT_EQ(c[i].ndc.y1, 1.0f);
        // The first cascade of a level sits at the sum of the counts before it: 0, then 1, then 1
        // + 2 = 3.
        const ShadowCascade& first = c[level[i] == 0 ? 0 : level[i] == 1 ? 1 : 3];
        EXPECT_EQ(c[i].fNear, first.fNear) << i;
        EXPECT_EQ(c[i].fFar, first.fFar) << i;
    }
    EXPECT_LT(c[0].fNear, c[1].fNear);
    EXPECT_LT(c[1].fNear, c[3].fNear);

    // The first level is not cut into strips: its three cascades hold the same full-width box. c
    // is read again without being fetched anew, so the table has to stay at the same address
    // through a rebuild.
    Build("3");
    ASSERT_EQ(GetShadowCascadeSetup().nCascades, 3);
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ(c[i].fNear, c[0].fNear);
        EXPECT_EQ(c[i].fFar, c[0].fFar);
        EXPECT_EQ(c[i].ndc.z0, c[0].ndc.z0);
        EXPECT_EQ(c[i].ndc.z1, c[0].ndc.z1);
        EXPECT_EQ(c[i].ndc.x0, -1.0f);
        EXPECT_EQ(c[i].ndc.x1, 1.0f);
    }
    EXPECT_EQ(c[0].fFar, m_In.fSunShadowRange);
}

TEST_F(SunShadowTest, UpdateIntervalsPerLevel)
{
    // The list is shorter than the four levels, so its last value, 500, also serves level 3.
    V::vell_ShadowCSMUpdateFrequency.Set(std::string("0,0,500"));
    Build("1,1,1,1");
    const ShadowCascadeSetup& st = GetShadowCascadeSetup();
    const int32_t expected[4] = {0, 0, 500, 500};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(st.anUpdateInterval[i], expected[i]) << i;

    // One object serves the whole sequence, since a view that is not due keeps what an earlier
    // call stored in it.
    SunShadow sun;
    CascadeViewInput in;
    in.frame = m_In;
    in.sunDirection = Normalised({-0.3f, 0.2f, -1.0f});
    in.nMapEdge = 1024;
    in.bShadowSwitch = true;
    // Cascades 2 and 3 are set up at 1000 and are due again once 500 has passed: 1499 - 1000 = 499
    // is too early, 1500 - 1000 = 500 is enough. An interval of 0 is due at each step. A due view
    // has the flags 12, one that waits has just 4.
    struct Step
    {
        int32_t nTime;
        int32_t nKinds[4];
    } steps[] = {
        {1000, {12, 12, 12, 12}},
        {1100, {12, 12, 4, 4}},
        {1499, {12, 12, 4, 4}},
        {1500, {12, 12, 12, 12}},
    };
    for (int s = 0; s < 4; ++s)
    {
        in.nParity = s & 1;
        in.nRealTime = steps[s].nTime;
        ASSERT_EQ(sun.SetupCascadeViews(in), 4);
        for (int i = 0; i < 4; ++i)
        {
            const CascadeView& v = sun.m_aViews[i];
            EXPECT_EQ(v.nCascade, i);
            EXPECT_EQ(v.nKindFlags, steps[s].nKinds[i]) << "time " << steps[s].nTime << " cascade " << i;
            if (v.nKindFlags == 4)
            {
                // A waiting view must look the same whichever parity is read, so the matrices of
                // both parities have to be equal bit for bit.
                EXPECT_EQ(std::memcmp(&v.aLightView[in.nParity], &v.aLightView[in.nParity ^ 1], sizeof(Matrix4x4)), 0);
            }
        }
    }
    // Cascades past the sun-shadow range are not set up, nor any after them.
    in.frame.fSunShadowRange = GetShadowCascades()[2].fNear - 1.0f;
    // The range now ends 1 before cascade 2 begins, which leaves cascades 0 and 1.
    EXPECT_EQ(sun.SetupCascadeViews(in), 2);
    in.bShadowSwitch = false;
    EXPECT_EQ(sun.SetupCascadeViews(in), 0);
}

TEST_F(SunShadowTest, RebuildsOnlyWhenAnInputChanges)
{
    Build("1,1,1,1");
    ShadowCascade before[4];
    std::copy(GetShadowCascades(), GetShadowCascades() + 4, before);
    // Exact comparison is right here, since a table that was not rebuilt keeps its bits. ndc and
    // fRadius stand for the whole entry.
    auto same = [&] {
        for (int i = 0; i < 4; ++i)
            if (std::memcmp(&before[i].ndc, &GetShadowCascades()[i].ndc, sizeof(CascadeBox)) != 0 ||
                before[i].fRadius != GetShadowCascades()[i].fRadius)
                return false;
        return true;
    };
    // A camera that moves and turns with unchanged fields of view, distances and range.
    for (int f = 0; f < 5; ++f)
    {
        m_In.nFrameCounter = f;
        // Taken before the camera is replaced, so the position handed in as rendered is that of
        // the previous pass, as it would be in a running game.
        m_In.renderedCameraPos = m_In.camera.pos;
        m_In.camera = MakeCamera(10.0f, 100000.0f, {1000.0f + 50.0f * f, 2000, 500}, {float(f), 1.0f, -0.4f});
        EXPECT_FALSE(UpdateShadowCascadeSplits(m_In)) << f;
    }
    EXPECT_TRUE(same());

    // Only the sphere centre's depth position.
    V::vell_ShadowCSMCenterZ.Set(50);
    EXPECT_TRUE(UpdateShadowCascadeSplits(m_In));
    EXPECT_EQ(GetShadowCascades()[0].anchor[2], 0.5f);
    EXPECT_NE(GetShadowCascades()[0].fRadius, before[0].fRadius);
    // The rebuild before it used up the change, so the same input does not count twice.
    EXPECT_FALSE(UpdateShadowCascadeSplits(m_In));
    // A negative percentage is passed through rather than cut at zero: -20 becomes -0.2.
    V::vell_ShadowCSMCenterZ.Set(-20);
    EXPECT_TRUE(UpdateShadowCascadeSplits(m_In));
    EXPECT_FLOAT_EQ(GetShadowCascades()[0].anchor[2], -0.2f);

    // Changes the field alone and leaves the projection matrix as it was, which shows that the
    // stored field of view is compared.
    m_In.camera.fFovY = 1.1f;
    EXPECT_TRUE(UpdateShadowCascadeSplits(m_In));
    m_In.fSunShadowRange = 2000.0f;
    EXPECT_TRUE(UpdateShadowCascadeSplits(m_In));
    EXPECT_EQ(GetShadowCascades()[3].fFar, 2000.0f);
}

// Builds the table once from a Camera object and once from a CascadeFrameInput filled with the
// same numbers, and expects equal results without a tolerance.
TEST_F(SunShadowTest, TheFrameBuildReadsItsCamera)
{
    Vell::Camera cam;
    cam.m_frame.m_vPos = {30.0f, -40.0f, 25.0f};
    cam.m_fAspect = 4.0f / 3.0f;
    cam.m_fFovXTarget = 2.0f * std::atan(std::tan(0.45f) * cam.m_fAspect); // 0.9 high
    cam.m_fNearZ = 2.0f;
    cam.m_fFarZ = 3000.0f;
    // The test sets the target angle, the aspect and the plane distances. m_fFovX, m_fFovY and
    // m_mProj, which it reads further down, are left to these two calls.
    cam.UpdateFov();
    cam.UpdateMatrices();
    const float rendered[3] = {30.0f, -40.0f, 25.0f};
    V::vell_ShadowCSMCascades.Touch();
    ASSERT_TRUE(UpdateShadowCascadeSplits(cam, 700.0f, 3, rendered));
    ShadowCascade fromCamera[4];
    std::copy(GetShadowCascades(), GetShadowCascades() + 4, fromCamera);
    EXPECT_EQ(fromCamera[0].fNear, 2.0f);
    EXPECT_EQ(fromCamera[3].fFar, 700.0f);

    // Clears the first result, so the comparison cannot pass on leftovers. The position and view
    // matrix in m_In stay those of the fixture: lengths and radii must not depend on where the
    // camera stands.
    ResetShadowCascades();
    m_In.camera.fFovX = cam.m_fFovX;
    m_In.camera.fFovY = cam.m_fFovY;
    m_In.camera.fNear = cam.m_fNearZ;
    m_In.camera.fFar = cam.m_fFarZ;
    m_In.camera.projection = cam.m_mProj;
    m_In.fSunShadowRange = 700.0f;
    Build("1,1,1,1");
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(GetShadowCascades()[i].fFar, fromCamera[i].fFar) << i;
        EXPECT_EQ(GetShadowCascades()[i].fRadius, fromCamera[i].fRadius) << i;
        EXPECT_EQ(GetShadowCascades()[i].ndc.z1, fromCamera[i].ndc.z1) << i;
    }
}

// The list has its default text but its change flag is down, so the update leaves the table empty,
// and a view setup with the shadow switch on has to cope with zero cascades.
TEST_F(SunShadowTest, NoTableBeforeTheListIsWritten)
{
    UpdateShadowCascadeSplits(m_In);
    EXPECT_EQ(GetShadowCascadeSetup().nCascades, 0);
    SunShadow sun;
    CascadeViewInput in;
    in.frame = m_In;
    in.bShadowSwitch = true;
    EXPECT_EQ(sun.SetupCascadeViews(in), 0);
}

// The visible range was measured from an older camera position, so movement along the view
// direction has to be added to it. Standing 10 behind that position moves the far end from 1000 to
// 1010; standing 10 ahead of it moves the near end from 100 to 90. The opposite end stays put both
// times, so the range grows and does not shift.
TEST_F(SunShadowTest, CameraMotionWidensTheVisibleRange)
{
    VisibleDepthRange& r = GetVisibleDepthRange();
    r.fNearest = 100.0f;
    r.fFarthest = 1000.0f;
    CascadeFrameInput in = m_In;
    in.camera = MakeCamera(10.0f, 5000.0f, {0, -10, 0}, {0, 1, 0});
    in.nFrameCounter = 0; // slot 0 holds the origin
    in.renderedCameraPos = {0, 0, 0};
    AdjustVisibleDepthRange(in);
    EXPECT_FLOAT_EQ(r.fFarthest, 1010.0f);
    EXPECT_FLOAT_EQ(r.fNearest, 100.0f);
    in.camera.pos = {0, 10, 0};
    in.nFrameCounter = 1; // slot 1 holds the origin now
    AdjustVisibleDepthRange(in);
    EXPECT_FLOAT_EQ(r.fNearest, 90.0f);
    EXPECT_FLOAT_EQ(r.fFarthest, 1010.0f);
    // A latency past the three readback slots stays inside them.
    V::vell_ShadowSDSMReadbackLatency.Set(5);
    // Eight frames take the counter more than twice round the three slots while the latency of 5
    // is larger than their number.
    for (int f = 0; f < 8; ++f)
    {
        in.nFrameCounter = f;
        AdjustVisibleDepthRange(in);
    }
    EXPECT_TRUE(std::isfinite(r.fNearest));
}

TEST_F(SunShadowTest, LevelListsBeyondTheTablesAreCut)
{
    std::string sForty;
    for (int i = 0; i < 40; ++i)
        sForty += i ? ",1" : "1";
    // The table has room for 32 cascades and 33 levels. In "20,20" the second level gets the 12
    // places left after the first 20; with forty ones the 33rd level is counted but finds no
    // place. A negative count takes none, so -3 leaves all 32 to the level after it.
    const struct
    {
        std::string sList;
        int32_t nLevels, nCascades, nLastLevelCount;
    } cases[] = {
        {"40", 1, 32, 32},
        {sForty, 33, 32, 0},
        {"-3,40", 2, 32, 32},
        {"20,20", 2, 32, 12},
    };
    for (const auto& c : cases)
    {
        ResetShadowCascades();
        V::vell_ShadowCSMUpdateFrequency.Set(std::string("7,8"));
        Build(c.sList.c_str());
        const ShadowCascadeSetup& st = GetShadowCascadeSetup();
        EXPECT_EQ(st.nLevels, c.nLevels) << c.sList;
        EXPECT_EQ(st.nCascades, c.nCascades) << c.sList;
        EXPECT_EQ(st.anLevelCascades[c.nLevels - 1], c.nLastLevelCount) << c.sList;
        // Intervals are looked up by cascade. Cascade 31 is on level 0 for "40" and takes 7; in
        // the other lists it is on a later level and takes 8.
        EXPECT_EQ(st.anUpdateInterval[31], c.nLevels > 1 ? 8 : 7) << c.sList;
        // With 33 levels growing 2.5 times each, the first is far shorter than 1e-9, which
        // vanishes when added to a near distance of 10 in a float. Even such a flat slice needs a
        // finite radius.
        for (int i = 0; i < 32; ++i)
            EXPECT_TRUE(std::isfinite(GetShadowCascades()[i].fRadius)) << c.sList << " " << i;
        SunShadow sun;
        CascadeViewInput in;
        in.frame = m_In;
        // Puts the range beyond the whole table, so that none of the 32 cascades is left out for
        // its distance.
        in.frame.fSunShadowRange = 1e9f;
        in.bShadowSwitch = true;
        in.nMapEdge = 512;
        in.nRealTime = 100;
        EXPECT_EQ(sun.SetupCascadeViews(in), 32) << c.sList;
    }
}

// The number of values is the number of commas plus one, so an empty text gives one 0 and a
// trailing comma adds a 0. Blanks and a sign may lead a number, the first other character ends it,
// and values too large for 32 bits stop at the limits.
TEST(SunShadowLists, IntegersAfterEachComma)
{
    const struct
    {
        const char* szText;
        std::vector<int32_t> values;
    } cases[] = {
        {"1,2,4", {1, 2, 4}},
        {" -3, +5x,", {-3, 5, 0}},
        {"", {0}},
        {"abc,7", {0, 7}},
        {"99999999999,-99999999999", {INT32_MAX, INT32_MIN}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseIntList(c.szText), c.values) << c.szText;
}

TEST_F(SunShadowTest, AnOverheadSunTurnsTheLightViewUpVector)
{
    Build("1");
    const ShadowCascade& c = GetShadowCascades()[0];
    Matrix4x4 vp;
    MatrixMultiply(&vp, m_In.camera.view, m_In.camera.projection);
    const struct
    {
        Vec3 toSun;
        Vec3 up;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}},
        {Normalised({0.05f, 0.05f, 1}), {1, 0, 0}},
        {Normalised({0.3f, 0.2f, 1}), {0, 0, 1}},
    };
    for (const auto& k : cases)
    {
        Matrix4x4 lv, lp;
        BuildCascadeLightMatrices(c.ndc, c.anchor, vp, k.toSun, c.fRadius, 3000.0f, 1024, lv, lp);
        Vec3 up;
        Vec3TransformNormal(&up, k.up, lv);
        // The side axis is perpendicular to the up vector the view was built from, so x vanishes
        // just for the right choice of up.
        EXPECT_NEAR(up.x, 0.0f, 1e-5f) << k.toSun.x;
        EXPECT_GT(up.y, 0.0f) << "the up vector points up in the light view";
        // The view looks along -toSun.
        Vec3 dir;
        Vec3TransformNormal(&dir, k.toSun, lv);
        EXPECT_NEAR(dir.z, -1.0f, 1e-5f);
    }
}

// When the world origin stays on a texel corner, a moving camera shifts the shadow map by whole
// texels and shadow edges do not crawl. The fixed seed keeps the random cameras and suns the same
// in each run.
TEST_F(SunShadowTest, SnappingPutsTheOriginOnATexelCorner)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Build("1,1,1,1");
    for (int32_t nEdge : {512, 1024, 2048})
        for (int k = 0; k < 20; ++k)
        {
            m_In.camera = MakeCamera(10.0f, 100000.0f, {u(rng) * 5000, u(rng) * 5000, 300 + u(rng) * 200},
                                     {u(rng), u(rng), -0.5f});
            // The fields of view and distances repeat from camera to camera, so without this the
            // update would find nothing to do.
            V::vell_ShadowCSMCascades.Touch();
            UpdateShadowCascadeSplits(m_In);
            const ShadowCascade& c = GetShadowCascades()[k % 4];
            Matrix4x4 vp, lv, lp;
            MatrixMultiply(&vp, m_In.camera.view, m_In.camera.projection);
            const Vec3 toSun = Normalised({u(rng), u(rng), 1.0f});
            BuildCascadeLightMatrices(c.ndc, c.anchor, vp, toSun, c.fRadius, 3000.0f, nEdge, lv, lp);
            // The origin (0, 0, 0, 1) picks out the translation row of the view, so T is that row
            // times the projection. Doubles keep the sum from adding rounding of its own to the
            // 0.02 tolerance.
            double T[3] = {};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 4; ++i)
                    T[j] += double(lv.m[3][i]) * double(lp.m[i][j]);
            // Clip space is 2 wide, so half the edge converts to texels: 0.25 on a 1024 map is 128
            // texels. Depth is snapped as well, in steps of 1/255.
            const double h = nEdge * 0.5;
            for (double o : {T[0] * h, T[1] * h, T[2] * 255.0})
                EXPECT_NEAR(o, std::round(o), 0.02) << nEdge << " " << k;
        }
}

TEST_F(SunShadowTest, ASliceBelowTheFloorKeepsOnlyTheSpaceBelow)
{
    Build("1,1,1,1");
    const ShadowCascade& c = GetShadowCascades()[1];
    Plane planes[nMaxCasterPlanes];
    // Cascade 1 ends about 149 in front of a camera at z = 500, so its corners are nowhere near
    // this height.
    const float h = 100000.0f; // above every point of the slice
    const int32_t n = BuildCasterCullingPlanes(c.ndc, m_In.camera.view, m_In.camera.projection,
                                               Normalised({0.2f, 0.1f, 1.0f}), planes, h, 3000.0f);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(planes[0].a, 0.0f);
    EXPECT_EQ(planes[0].b, 0.0f);
    EXPECT_EQ(planes[0].c, -1.0f);
    EXPECT_EQ(planes[0].d, -h);
}

// Every point within the extrude distance towards the sun from a point of the slice above the
// floor must pass every plane of the volume.
TEST_F(SunShadowTest, CasterVolumeHoldsEveryPointThatShadowsTheSlice)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float fExtrude = 3000.0f;
    const Vec3 suns[] = {Normalised({0.3f, 0.2f, 1.0f}), Normalised({-1.0f, 0.4f, 0.5f}), Normalised({0.0f, -0.8f, 0.3f}),
                         {0, 0, 1}};
    const CascadeCamera cameras[] = {
        MakeCamera(10.0f, 5000.0f, {0, 0, 800}, {0.0f, 1.0f, -0.6f}),
        MakeCamera(10.0f, 5000.0f, {500, -300, 200}, {1.0f, 0.3f, -0.1f}),
    };
    m_In.fSunShadowRange = 4000.0f;
    int nChecked = 0;
    for (const CascadeCamera& cam : cameras)
    {
        m_In.camera = cam;
        // Includes a level of two strips, so boxes that cover half the screen are tested too.
        Build("1,2,1,1");
        Matrix4x4 W, inv;
        MatrixMultiply(&W, cam.view, cam.projection);
        MatrixInverse(&inv, nullptr, W);
        // A floor at -1e9 cuts nothing off, while 0 and 150 cut through the space in front of the
        // cameras.
        for (int ci = 0; ci < GetShadowCascadeSetup().nCascades; ++ci)
            for (const Vec3& L : suns)
                for (float h : {-1e9f, 0.0f, 150.0f})
                {
                    const CascadeBox& b = GetShadowCascades()[ci].ndc;
                    Plane planes[nMaxCasterPlanes];
                    const int32_t n = BuildCasterCullingPlanes(b, cam.view, cam.projection, L, planes, h, fExtrude);
                    ASSERT_GE(n, 1);
                    ASSERT_LE(n, nMaxCasterPlanes);
                    for (int s = 0; s < 300; ++s)
                    {
                        // Even steps in projected depth are uneven in distance: the samples crowd
                        // towards the near end of the slice.
                        const Vec3 ndc = {b.x0 + u(rng) * (b.x1 - b.x0), b.y0 + u(rng) * (b.y1 - b.y0),
                                          b.z0 + u(rng) * (b.z1 - b.z0)};
                        Vec4 r;
                        Vec3Transform(&r, ndc, inv);
                        const Vec3 Y = {r.x / r.w, r.y / r.w, r.z / r.w};
                        if (Y.z <= h)
                            continue;
                        const float t = u(rng) * fExtrude;
                        const Vec3 X = {Y.x + L.x * t, Y.y + L.y * t, Y.z + L.z * t};
                        // Rounding grows with the coordinates, so the allowance does too: with a
                        // sum of 5000 a point may lie 0.5 + 1.0 = 1.5 outside.
                        const float fScale = std::fabs(X.x) + std::fabs(X.y) + std::fabs(X.z);
                        for (int32_t p = 0; p < n; ++p)
                        {
                            const Plane& q = planes[p];
                            const float side = q.a * X.x + q.b * X.y + q.c * X.z + q.d;
                            ASSERT_GE(side, -(0.5f + 2e-4f * fScale))
                                << "cascade " << ci << " sun " << L.x << "," << L.y << "," << L.z << " floor " << h
                                << " plane " << p << " of " << n;
                        }
                        ++nChecked;
                    }
                }
    }
    // Keeps the test from passing because the floor skipped nearly everything. The lowest floor
    // alone gives 2 cameras * 5 cascades * 4 suns * 300 = 12000 points.
    EXPECT_GT(nChecked, 10000);
}

TEST_F(SunShadowTest, ScissorCoversTheSliceWithItsFilterMargin)
{
    Build("1,1,1,1");
    SunShadow sun;
    CascadeViewInput in;
    in.frame = m_In;
    in.sunDirection = Normalised({-0.3f, 0.2f, -1.0f});
    in.nMapEdge = 1024;
    in.bShadowSwitch = true;
    // Has to agree with nMapEdge, as the limits checked below are in texels of a 1024 map.
    V::vell_ShadowmapSize.Set(1024);
    ASSERT_EQ(sun.SetupCascadeViews(in), 4);
    const CascadeView& v = sun.m_aViews[2];
    const CascadeBox& b = GetShadowCascades()[2].ndc;
    const CascadeScissor s2 = v.scissor;
    EXPECT_GE(s2.left, 0);
    EXPECT_GE(s2.top, 0);
    EXPECT_LE(s2.right, 1024);
    EXPECT_LE(s2.bottom, 1024);
    EXPECT_LT(s2.left, s2.right);
    EXPECT_LT(s2.top, s2.bottom);
    V::vell_ShadowPCFSize.Set(7);
    const CascadeScissor s7 = ComputeCascadeScissor(b, v, 0);
    EXPECT_LE(s7.left, s2.left);
    EXPECT_LE(s7.top, s2.top);
    EXPECT_GE(s7.right, s2.right);
    EXPECT_GE(s7.bottom, s2.bottom);
    // Wider filtering must move at least one side outwards. The comparisons before it allow
    // equality, since a side already at the edge of the map has nowhere to go.
    EXPECT_TRUE(s7.left < s2.left || s7.right > s2.right || s7.top < s2.top || s7.bottom > s2.bottom);
}

} // namespace
