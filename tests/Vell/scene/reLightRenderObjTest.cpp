// Light render objects: shapes and limits read from the light record, the colour over time, the
// records they add to the frame's light list, and the script constants.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "luaStateFixture.h"

using namespace Vell;

namespace {

constexpr float fPi = 3.14159265358979f;

// A light object: the custom-data component right after the base record.
struct LightObject
{
    // Zeroed raw storage for both records. No GameObject constructor runs, so the fields the light
    // code needs are filled in by hand below.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::CustomData)] = {};
    Kesh::GameObject& o;
    Kesh::CustomData* d;

    LightObject() : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        o.m_nScale = 100;
        o.m_nCachedGroundZ = Tamb::nInvalidZ; // as constructed: no ground height cached yet
        // The component flag is set before GetCustomData asks for the component.
        o.m_uClassFlags = Kesh::cfComponentCustomData | Kesh::cfLight;
        d = o.GetCustomData();
        // The name is constructed in place, because zeroed bytes alone do not make a StrID object.
        new (&d->m_Name) StrID();
    }
    uint32_t& W(int32_t i) { return d->m_Words[i]; }
};

// The light list of one view with a queue to match.
struct Collector
{
    Collector() : lights(nMaxCollectedLights), queue(RenderQueue::Create())
    {
        MatrixIdentity(&view);
        // The global keeps pointers into this object, so a Collector must stay where it is and
        // live until the last Submit.
        g_LightCollector = LightCollector{lights.data(), &count, queue, &view};
    }
    ~Collector()
    {
        // The global is cleared before the queue it points to is destroyed.
        g_LightCollector = LightCollector{};
        RenderQueue::Destroy(queue);
    }
    std::vector<TLightRecord> lights;
    std::atomic<int32_t> count{0};
    RenderQueue* queue;
    Matrix4x4 view;
    StagingOps staging;
};

void Submit(LightRenderObj& l, Collector& c)
{
    l.Submit(*c.queue, c.staging, l.m_uRenderFlags, 1.0f);
}

} // namespace

TEST(LightRenderObj, ShapesAndLimitsFromTheRecord)
{
    // A, B and C are centimetres for a box: width, height, depth. For point and spot lights A is
    // the start distance and B the range, while a spot's C and uOuter are its inner and outer
    // angles in degrees. The box reuses the same fields, so its width of 4 m is expected as the
    // start and its height of 2 m as the range.
    struct Case
    {
        uint32_t uKind;
        int32_t A, B;
        uint32_t C, uOuter;
        float fOuterDeg;  // expected outer angle (spot)
        float fRange;     // expected 1 / inverse range
        float fStart;     // expected start distance
        float fRadius;    // expected shape radius
    } cases[] = {
        {eLightTypePoint, 250, 1200, 0, 0, 0.0f, 12.0f, 2.5f, 12.0f},
        // range below 1 cm counts as 1 cm; a start below 9 mm as none
        {eLightTypePoint, 0, 0, 0, 0, 0.0f, 0.01f, 0.0f, 0.0f},
        {eLightTypePoint, 0, 1, 0, 0, 0.0f, 0.01f, 0.0f, 0.01f},
        {eLightTypePoint, 1, 500, 0, 0, 0.0f, 5.0f, 0.01f, 5.0f},
        // the outer angle is raised to 0.1 degree above the inner one
        {eLightTypeSpot, 0, 800, 30, 20, 30.1f, 8.0f, 0.0f, 8.0f},
        {eLightTypeSpot, 0, 800, 30, 30, 30.1f, 8.0f, 0.0f, 8.0f},
        {eLightTypeSpot, 0, 800, 30, 60, 60.0f, 8.0f, 0.0f, 8.0f},
        // box: 4 x 2 m, 6 m deep
        {eLightTypeBox, 400, 200, 600, 0, 0.0f, 2.0f, 4.0f, 0.5f * std::sqrt(16.0f + 4.0f + 144.0f)},
    };
    for (const Case& k : cases)
    {
        LightObject lo;
        lo.W(lrwFlags) = k.uKind;
        lo.W(lrwValueA) = uint32_t(k.A);
        lo.W(lrwValueB) = uint32_t(k.B);
        lo.W(lrwValueC) = k.C;
        lo.W(lrwOuterAngle) = k.uOuter;
        lo.W(lrwColor1) = 0xFF808080;
        // A nonzero change word makes Update read the record; Update then sets it back to 0.
        lo.W(lrwChange) = 2;
        LightRenderObj l(&lo.o);
        EXPECT_EQ(l.m_uRenderFlags & 0xF, 7u);
        EXPECT_FALSE(l.Update(0, 0));
        EXPECT_EQ(lo.W(lrwChange), 0u) << "the change word is taken";
        const std::string where = "kind " + std::to_string(k.uKind) + " A " + std::to_string(k.A) + " B " +
                                  std::to_string(k.B);
        EXPECT_EQ(l.m_uLightFlags & 7, k.uKind) << where;
        // The inverse is stored, so the 1 cm minimum keeps it finite: a range of 0 gives 100. The
        // shape radius has no such minimum and stays 0.
        EXPECT_NEAR(1.0f / l.m_fInvRange, k.fRange, 1e-5f) << where;
        EXPECT_NEAR(l.m_fStart, k.fStart, 1e-6f) << where;
        EXPECT_NEAR(l.m_fShapeRadius, k.fRadius, 1e-4f) << where;
        if (k.uKind == eLightTypeSpot)
        {
            EXPECT_NEAR(l.m_aSpot[1], k.fOuterDeg * fPi / 180.0f, 1e-5f) << where;
            // Entries 2 and 3 are a scale and an offset that turn the cosine of the angle off the
            // axis into 0 at the outer edge and 1 at the inner. For 30 and 60 degrees the scale is
            // 1 / (0.966 - 0.866), about 10, and the offset about -8.7. Equal angles would divide
            // by zero, which the 0.1 degree gap prevents.
            const float fCosOuter = std::cos(l.m_aSpot[1] / 2);
            EXPECT_NEAR(l.m_aSpot[2] * (std::cos(l.m_aSpot[0] / 2) - fCosOuter), 1.0f, 1e-3f) << where;
            EXPECT_NEAR(l.m_aSpot[3], -l.m_aSpot[2] * fCosOuter, 1e-2f) << where;
        }
        if (k.uKind == eLightTypeBox)
        {
            // The box reaches from the light down its -z axis, so its centre is half the 6 m depth
            // away.
            EXPECT_FLOAT_EQ(l.m_vShapeCentre[2], -3.0f);
            EXPECT_FLOAT_EQ(l.m_vBoxSize[2], 6.0f);
        }
    }
}

TEST(LightRenderObj, ShapeIsReadOnlyWhenTheRecordChanged)
{
    LightObject lo;
    lo.W(lrwValueB) = 300;
    lo.W(lrwColor1) = 0xFF808080;
    lo.W(lrwChange) = 2;
    LightRenderObj l(&lo.o);
    l.Update(0, 0);
    ASSERT_FLOAT_EQ(l.m_fShapeRadius, 3.0f);
    // The first Update has cleared the change word, so this edit goes unnoticed until a re-read is
    // forced.
    lo.W(lrwValueB) = 900;
    l.Update(0, 0);
    EXPECT_FLOAT_EQ(l.m_fShapeRadius, 3.0f) << "no change word: the shape stays";
    l.Update(0, 1);
    EXPECT_FLOAT_EQ(l.m_fShapeRadius, 9.0f) << "update flag 1 re-reads everything";
}

TEST(LightRenderObj, ColourOverTime)
{
    float c1[3], c2[3];
    // The top byte is the intensity and multiplies the colour: 0x40 is 64, so full red becomes
    // 64.0. The two colours share no channel, which makes the mix easy to read.
    const uint32_t u1 = 0x40FF0000, u2 = 0x400000FF;
    ColorToLinear(u1, c1);
    ColorToLinear(u2, c2);
    EXPECT_FLOAT_EQ(c1[0], 64.0f);
    EXPECT_FLOAT_EQ(c1[2], 0.0f);
    struct Case
    {
        int32_t nStart, nEnd, nTime;
        bool bFlicker;
        float f; // expected mix towards colour 2; < 0: a flicker value
    } cases[] = {
        {500, 500, 0, false, 0.0f},       // equal times: constant colour 1
        {500, 500, 99999, true, 0.0f},    // even when flickering
        {1000, 2000, 0, false, 0.0f},     // before the start
        {1000, 2000, 1500, false, 0.5f},  // half way
        {1000, 2000, 5000, false, 1.0f},  // after the end
        {1000, 2000, 1250, true, -1.0f},  // flickering
        {2000, 1000, 1250, true, -1.0f},  // end before start: the period's magnitude
        {2000, 1000, -7777, true, -1.0f},
    };
    for (const Case& k : cases)
    {
        LightObject lo;
        lo.W(lrwColor1) = u1;
        lo.W(lrwColor2) = u2;
        lo.W(lrwStartTime) = uint32_t(k.nStart);
        lo.W(lrwEndTime) = uint32_t(k.nEnd);
        lo.W(lrwFlags) = k.bFlicker ? uint32_t(elfFlicker) : 0u;
        lo.W(lrwValueB) = 100;
        lo.W(lrwChange) = 2;
        LightRenderObj l(&lo.o);
        l.Update(k.nTime, 0);
        float f = k.f;
        // A negative f marks a flickering case, whose mix is worked out here. The cases with equal
        // times expect 0 and skip this, since their period of 0 could not be a divisor.
        if (f < 0)
        {
            const int64_t P = std::llabs(int64_t(k.nEnd) - k.nStart);
            // The position within the period is scaled to 0..128. For 1000..2000 at 1250 it is
            // 250, giving 32; for 2000..1000 at -7777 it is 9777 % 1000 = 777, giving about 99.5.
            // Taking magnitudes lets reversed times and negative clocks work alike.
            const int64_t r = std::llabs((int64_t(k.nStart) - k.nTime) % P);
            f = LightRenderObj::FlickerAt(float(double(r) * 128.0 / double(P)));
            EXPECT_GT(f, 0.0f);
            EXPECT_LT(f, 1.0f);
        }
        // Both colours are multiplied by pi before mixing, so half way from red to blue expects 32
        // pi, about 100.5, in each of those channels.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(l.m_vColor[i], fPi * c1[i] + (fPi * c2[i] - fPi * c1[i]) * f, 1e-3f)
                << k.nStart << ".." << k.nEnd << " at " << k.nTime << " channel " << i;
    }
}

TEST(LightRenderObj, FlickerTableStaysInsideTheUnitRange)
{
    // The remainder is smaller than the period, so positions stay below 128. Quarter steps up to
    // 127.75 also test values between whole positions, including those after the last one.
    for (int i = 0; i < 128 * 4; ++i)
    {
        const float f = LightRenderObj::FlickerAt(float(i) * 0.25f);
        EXPECT_GT(f, 0.0f) << i;
        EXPECT_LT(f, 1.0f) << i;
    }
}

TEST(LightRenderObj, RecordsOfTheViewsLightList)
{
    Collector c;
    LightObject lo;
    // Positions are in centimetres and the records in metres: 1000 becomes 10, and the view's
    // shift makes it 11.
    lo.o.m_nPos[0] = 1000;
    lo.o.m_nPos[1] = -200;
    lo.o.m_nPos[2] = 300;
    lo.o.m_uGameFlags = Kesh::gofDirtyPlacement;
    lo.W(lrwFlags) = eLightTypeSpot;
    lo.W(lrwValueB) = 500;
    lo.W(lrwValueC) = 40;
    lo.W(lrwOuterAngle) = 60;
    lo.W(lrwColor1) = 0xFF406080;
    lo.W(lrwChange) = 2;
    LightRenderObj l(&lo.o);
    l.Update(0, 0);
    // The view moves everything by +1 in x.
    MatrixTranslation(&c.view, 1.0f, 0.0f, 0.0f);
    Submit(l, c);
    ASSERT_EQ(c.count.load(), 1);
    const TLightRecord& r = c.lights[0];
    EXPECT_EQ(r.pRenderObj, &l);
    EXPECT_EQ(r.uFlags & 7, eLightTypeSpot);
    EXPECT_FLOAT_EQ(r.vViewPos[0], 11.0f);
    EXPECT_FLOAT_EQ(r.vViewPos[1], -2.0f);
    EXPECT_FLOAT_EQ(r.vViewPos[2], 3.0f);
    EXPECT_FLOAT_EQ(r.fRange, 5.0f);
    // The outer angle of 60 degrees is the full cone, so the triangle uses half of it.
    const float fHalf = 30.0f * fPi / 180.0f;
    // An unrotated light looks down -z.
    EXPECT_NEAR(r.vSpotBase[2], 3.0f - std::cos(fHalf) * 5.0f, 1e-4f);
    // The 5 m range is measured along the cone's side, not its axis. The base therefore lies 5 x
    // cos 30 = 4.33 m down, at z = -1.33, with a radius of 5 x sin 30 = 2.5 m.
    EXPECT_NEAR(r.fSpotRadius, std::sin(fHalf) * 5.0f, 1e-4f);

    // Another view's queue collects nothing.
    RenderQueue* pOther = RenderQueue::Create();
    // The light list belongs to one queue, and Submit adds to it only when given that queue.
    // Lights submitted for other views leave the count alone.
    l.Submit(*pOther, c.staging, 0, 1.0f);
    RenderQueue::Destroy(pOther);
    EXPECT_EQ(c.count.load(), 1);
}

TEST(LightRenderObj, DimAndSurplusLightsAreNotAdded)
{
    Collector c;
    LightObject dim;
    // White with an intensity of 0 is black after the multiplication, so the brightness test works
    // on the final colour, not on the RGB bytes.
    dim.W(lrwColor1) = 0x00FFFFFF; // intensity 0
    dim.W(lrwValueB) = 100;
    dim.W(lrwChange) = 2;
    LightRenderObj ld(&dim.o);
    ld.Update(0, 0);
    Submit(ld, c);
    EXPECT_EQ(c.count.load(), 0) << "colour sum below 0.0001";

    LightObject lit;
    lit.W(lrwColor1) = 0x10FFFFFF;
    lit.W(lrwValueB) = 100;
    lit.W(lrwChange) = 2;
    LightRenderObj l(&lit.o);
    l.Update(0, 0);
    // Presetting the counter makes the next light take the last slot without submitting 16383
    // others first.
    c.count = nMaxCollectedLights - 1;
    // Clearing the slot proves that the pointer found there afterwards was written by this Submit.
    c.lights.back().pRenderObj = nullptr;
    Submit(l, c);
    EXPECT_EQ(c.lights.back().pRenderObj, &l) << "the 16384th light is kept";
    Submit(l, c); // the 16385th: no room, nothing written past the list
    // The counter also rises for a refused light, to 16385 here, so a reader must clamp it to the
    // list's size.
    EXPECT_EQ(c.count.load(), nMaxCollectedLights + 1);
}

TEST(LightRenderObj, ProjectedTextureMatrixCentresItsAxis)
{
    Collector c;
    LightObject lo;
    lo.W(lrwFlags) = eLightTypeSpot;
    lo.W(lrwValueB) = 1000;
    lo.W(lrwValueC) = 20;
    lo.W(lrwOuterAngle) = 90;
    lo.W(lrwColor1) = 0xFF808080;
    lo.W(lrwChange) = 2;
    LightRenderObj l(&lo.o);
    l.Update(0, 0);
    // The flag is set by hand after Update, because this record names no texture; Submit then
    // fills in the projector matrix.
    l.m_uLightFlags |= elfHasTexture;
    Submit(l, c);
    ASSERT_EQ(c.count.load(), 1);
    Matrix4x4 M;
    std::memcpy(&M, c.lights[0].aProjector, sizeof M);
    // A point on the projector's z axis lands on the texture's centre.
    Vec4 v;
    Vec3Transform(&v, Vec3{0.0f, 0.0f, 5.0f}, M);
    // The division below needs a positive w, so the test stops here if the point is behind the
    // projector.
    ASSERT_GT(v.w, 0.0f);
    // The matrix maps straight to texture coordinates, where the centre is 0.5; in clip space it
    // would be 0.
    EXPECT_NEAR(v.x / v.w, 0.5f, 1e-4f);
    EXPECT_NEAR(v.y / v.w, 0.5f, 1e-4f);
}

TEST_F(LuaStateTest, LightConstantsReachTheConstTable)
{
    ASSERT_NE(L, nullptr);
    // The constants are registered first, since the script reads them from the const table by
    // name.
    RegisterRenderObjConstants(L);
    // The values come back as one comma-separated string in the order asked for. 65280 is 0xFF00,
    // the eight bits that start at elAnimPeriodShift, so that mask applies before shifting.
    EXPECT_EQ(Run("return const.elfScaleMask, const.elfFlicker, const.elAnimMask, const.elAnimXShift, "
                  "const.elAnimYShift, const.elAnimPeriodShift, const.elCutOffMask, const.elAnimPeriodMask, "
                  "const.eLightTypePoint, const.eLightTypeSpot, const.eLightTypeBox, const.eLightTypeDir"),
              "32,128,15,24,28,8,255,65280,0,1,2,3");
}
