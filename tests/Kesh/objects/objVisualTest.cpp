// Bounds, visual state, colorization slots and effect words of game objects on an entity made
// in code: boxes under rotation, mirroring and scale; transitions at their edges; dissolve
// durations; slot packing and the renderer's slot count; the packed effect words and the
// texture-sheet cell; the always-renderable collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "entities/entTestUtil.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objGameObject.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "script/luaThreads.h"
#include "session/sesGameSession.h"

namespace {

using Kesh::GameObject;
using Tamb::Box;
using Tamb::Point;

// Render data of one state whose colorized materials read up to a slot.
class SlotRenderData final : public Kesh::Entity::StateRenderData
{
public:
    // Pass -1 for materials that read no slot; the slot count is this value plus 1.
    explicit SlotRenderData(int32_t nMax) : m_nMax(nMax) {}
    int32_t GetMaxColorizationSlot() override { return m_nMax; }

private:
    int32_t m_nMax;
};

// Gives each test one entity with a single idle state, shared by all objects from Make, and four
// classes that differ in components or radius. A test that edits the state's box changes it for
// every object. The world is a member, so it is built before SetUp and destroyed after TearDown.
class ObjectVisual : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        m_pBox = enttest::MakeEntity("Boxy", {"idle"});
        Kesh::g_nIdleState = Kesh::GetStateIndex(StrID("idle"));
        auto& st = m_pBox->m_pStates[0];
        // The x and y extents differ, so a quarter turn shows in the resulting box. The sphere's
        // top at 220 is above the box's top at 200, which tells apart the two sources of a height.
        st.m_BBox = Box(Point(-100, -50, 0), Point(100, 50, 200));
        st.m_BSphereCentre = Point(0, 0, 100);
        st.m_nBSphereRadius = 120;
        enttest::Register(m_pBox)->LinkParents();
        m_World.AddClass("Plain");
        m_World.AddClass("Ex", Kesh::cfComponentEx | Kesh::cfComponentAttach);
        m_World.AddClass("Cust", Kesh::cfComponentCustomData | Kesh::cfComponentAttach | Kesh::cfConstructible);
        m_World.AddClass("Big")->m_nRadius = 300;
        // The clock is global, so it is zeroed here and again in TearDown to keep times from
        // leaking between tests.
        SetTime(0);
    }
    void TearDown() override
    {
        SetTime(0);
        enttest::ResetEntityWorld();
    }
    static void SetTime(int32_t t) { Kesh::g_GameTimeWheel.m_nTime = t; }
    // Places the object, then gives it the shared entity and writes the idle state straight into
    // the field.
    GameObject* Make(const char* szClass, Point p = Point(1000, 1000, 0))
    {
        GameObject* o = m_World.Place(szClass, p);
        o->SetEntity(m_pBox);
        o->m_nState = int16_t(Kesh::g_nIdleState);
        return o;
    }

    kesh_test::TestWorld m_World;
    Kesh::Entity* m_pBox = nullptr;
};

TEST_F(ObjectVisual, BoundingBoxesRadiiAndDistances)
{
    struct Case
    {
        const char* what;
        int32_t angle, scale;
        bool mirrored;
        Box local, world;
    };
    const Box state(Point(-100, -50, 0), Point(100, 50, 200));
    // For the quarter turn the half extents 100 and 50 swap around (1000, 1000), giving x
    // 950..1050 and y 900..1100. Scale 150 first makes them 150 and 75, hence x 925..1075 and y
    // 850..1150. Mirroring turns y 10..30 into -30..-10, so minimum and maximum must change places
    // to give 970..990.
    const Case cases[] = {
        {"quarter turn", 5400, 100, false, state, Box(Point(950, 900, 0), Point(1050, 1100, 200))},
        {"unturned", 0, 100, false, state, Box(Point(900, 950, 0), Point(1100, 1050, 200))},
        {"scale 150 before the turn", 5400, 150, false, state, Box(Point(925, 850, 0), Point(1075, 1150, 300))},
        {"mirrored in y", 0, 100, true, Box(Point(0, 10, 0), Point(10, 30, 5)),
         Box(Point(1000, 970, 0), Point(1010, 990, 5))},
        {"2D box keeps its invalid height", 0, 150, false,
         Box(Point(-10, -10), Point(10, 10)), Box(Point(985, 985), Point(1015, 1015))},
    };
    for (const Case& c : cases)
    {
        m_pBox->m_pStates[0].m_BBox = c.local;
        GameObject* o = Make("Plain");
        o->m_nAngle = int16_t(c.angle);
        o->m_nScale = uint16_t(c.scale);
        if (c.mirrored)
            o->m_uGameFlags |= Kesh::gofMirrored;
        const Box b = o->GetBBox();
        EXPECT_EQ(b.min, c.world.min) << c.what;
        EXPECT_EQ(b.max, c.world.max) << c.what;
    }
    // The box lives on the shared entity, and the distances below count on the original one.
    m_pBox->m_pStates[0].m_BBox = state;

    GameObject* o = Make("Plain");
    // The point one unit past the maximum x is 1 away; at maximum - 1 it is inside.
    EXPECT_EQ(o->DistPointToOBB2D(Point(1100, 1000), o->m_nState), 1);
    EXPECT_EQ(o->DistPointToOBB2D(Point(1099, 1000), o->m_nState), 0);
    // The last x inside is 1099, so the distance is 2100 - 1099 = 1001.
    EXPECT_EQ(o->DistPointToOBB2D(Point(2100, 1000), o->m_nState), 1001);
    // Sphere centre height 100 plus radius 120, not the box height of 200.
    EXPECT_EQ(o->GetHeight(), 220);

    GameObject* big = Make("Big");
    big->m_nScale = 50;
    // The class radius 300 at the object's scale of 50 percent.
    EXPECT_EQ(big->GetRadius(), 150);

    // An object without an entity: an empty box where it stands, no radius, no height.
    GameObject* bare = m_World.Place("Plain", Point(300, 400, 0));
    EXPECT_TRUE(bare->GetBBox().IsEmpty());
    EXPECT_EQ(bare->GetBBox().min, Point(300, 400, 0));
    EXPECT_EQ(bare->GetRadius(), 0);
    EXPECT_EQ(bare->GetHeight(), 0);
    // With no box to measure against the answer is -1, because 0 already means inside.
    EXPECT_EQ(bare->DistPointToOBB2D(Point(0, 0), 0), -1);

    Point c;
    int32_t r = 0;
    o->m_nScale = 200;
    // Scale 200 doubles the centre's offset as well as the radius: 100 becomes 200 above the
    // object and 120 becomes 240.
    o->GetBSphere(o->m_nState, c, r);
    EXPECT_EQ(r, 240);
    EXPECT_EQ(c, Point(1000, 1000, 200));
}

TEST_F(ObjectVisual, ColourAndOpacityTransitions)
{
    // A tint and a fade at once: neither takes the other's start.
    GameObject* o = Make("Ex");
    // A second name for the same object, so both transitions run on one set of extra data.
    GameObject* fade = o;
    SetTime(5000);
    o->SetColorModifier(0x000000, 5000, 0);
    // The zero-duration call before it fixes the starting colour; this one then runs from black to
    // blue between 5000 and 6000.
    o->SetColorModifier(0x0000FF, 5000, 1000);
    fade->SetOpacity(100, 5000, 0, false);
    fade->SetOpacity(0, 5000, 1000, false);
    struct Case
    {
        int32_t t;
        uint32_t colour;
        int32_t opacity;
    };
    // The opacity shows its start up to and at the start instant, as the colour does.
    const Case cases[] = {{4000, 0x000000, 100}, {5000, 0x000000, 100}, {5001, 0x000000, 100},
                          {5500, 0x00007F, 50},  {6000, 0x0000FF, 0},   {9000, 0x0000FF, 0}};
    // The time is passed in, so the clock plays no part. At 5500 half the way is done: 255 / 2 is
    // cut to 127, or 0x7F, and opacity is 50. At 5001 the change is still below one unit and does
    // not show, and after 6000 the end values hold.
    for (const Case& c : cases)
    {
        EXPECT_EQ(o->GetVisualColorModifier(c.t), c.colour) << c.t;
        EXPECT_EQ(fade->GetLocalOpacityAt(c.t), c.opacity) << c.t;
    }
    // Reading values past the end does not drop this flag; it is gone once zero-duration calls
    // have replaced both transitions.
    EXPECT_TRUE(o->m_uGameFlags & 0x10000000);
    fade->SetOpacity(50, 5200, 0, false);
    EXPECT_EQ(fade->GetLocalOpacityAt(5200), 50);
    o->SetColorModifier(0x123456, 5200, 0);
    EXPECT_FALSE(o->m_uGameFlags & 0x10000000);

    // Without the Ex component the duration is ignored.
    GameObject* plain = Make("Plain");
    // An object that was never tinted reads 100 in each channel.
    EXPECT_EQ(plain->GetVisualColorModifier(0), 0x646464u);
    plain->SetColorModifier(0x010203, 0, 1000);
    EXPECT_EQ(plain->GetVisualColorModifier(0), 0x010203u);

    // Opacity multiplies down the chain; a root parent ends the walk after its own factor.
    GameObject* a = Make("Ex");
    GameObject* b = Make("Ex");
    GameObject* child = Make("Ex");
    // Attach returns null on success and an error otherwise; the first argument becomes the
    // parent.
    ASSERT_EQ(GameObject::Attach(a, b, -1), nullptr);
    ASSERT_EQ(GameObject::Attach(b, child, -1), nullptr);
    a->SetOpacity(40, 0, 0, false);
    b->SetOpacity(50, 0, 0, false);
    child->SetOpacity(50, 0, 0, false);
    // 40 percent of 50 percent of 50 percent is 10 percent.
    EXPECT_EQ(child->GetVisualOpacity(0), 10);
    // Recursive opacity reaches every descendant.
    a->SetOpacity(70, 0, 0, true);
    // The recursive call overwrites the child's own value of 50 with 70; it does not multiply into
    // it.
    EXPECT_EQ(child->GetLocalOpacityAt(0), 70);
}

TEST_F(ObjectVisual, DissolveTweaksZClipMirroringAndHash)
{
    GameObject* o = Make("Ex");
    EXPECT_EQ(o->GetVisualDissolve(0, 0), 100);
    // Starts at 1000 and heads from 100 to 0 over 2000, so it stands at 50 at time 2000.
    o->SetDissolve(0, 1000, 2000, 0);
    EXPECT_EQ(o->GetExData()->m_nDissolveDuration, 2000);
    EXPECT_EQ(o->GetVisualDissolve(0, 2000), 50);
    // Turning back at 50 leaves only half the range to cover, so the requested 2000 is cut to 1000
    // and the dissolve is complete at 3000. The speed stays that of a full run.
    o->SetDissolve(0, 2000, 2000, 100);
    EXPECT_EQ(o->GetExData()->m_nDissolveDuration, 1000);
    EXPECT_EQ(o->GetVisualDissolve(0, 3000), 100);
    // Index 1 was not set and keeps its full value, so the two indices are independent.
    EXPECT_EQ(o->GetVisualDissolve(1, 3000), 100);

    // A fresh tweak block: 1000 at even indices, 0 at odd; out-of-range indices touch nothing.
    EXPECT_EQ(o->GetTweakVisualParam(0), 0);
    // The first write makes the block: index 0 read 0 before it and reads 1000 after it, although
    // only index 3 was written.
    o->SetTweakVisualParam(3, 7);
    for (int32_t i : {0, 2, 14})
        EXPECT_EQ(o->GetTweakVisualParam(i), 1000) << i;
    for (int32_t i : {1, 15})
        EXPECT_EQ(o->GetTweakVisualParam(i), 0) << i;
    EXPECT_EQ(o->GetTweakVisualParam(3), 7);
    // Valid indices are 0 to 15, so this takes the neighbours on both sides and the extremes of
    // the type.
    for (int32_t i : {-1, 16, INT32_MIN, INT32_MAX})
    {
        o->SetTweakVisualParam(i, 5);
        EXPECT_EQ(o->GetTweakVisualParam(i), 0) << i;
    }

    GameObject* c = Make("Cust");
    c->SetZClip(500);
    EXPECT_EQ(c->GetZClip(), 500);
    // Setting the clip also raises bit 8 in the custom data flags, next to storing the value.
    EXPECT_TRUE(c->GetCustomData()->m_uFlags & (1u << 8));

    // A child of a mirrored parent is mirrored; its child is not.
    GameObject* parent = Make("Ex");
    GameObject* child = Make("Ex");
    GameObject* grandchild = Make("Ex");
    ASSERT_EQ(GameObject::Attach(parent, child, -1), nullptr);
    ASSERT_EQ(GameObject::Attach(child, grandchild, -1), nullptr);
    parent->SetMirrored(true);
    EXPECT_TRUE(child->IsMirrored());
    // Mirroring is taken from the direct parent's own flag only, so it does not travel further
    // down the chain.
    EXPECT_FALSE(grandchild->IsMirrored());

    // The hash ignores colour and opacity but sees a move and an extra integer.
    const uint32_t h = o->GetVisualStateHash(nullptr);
    o->SetColorModifier(0x112233, 0, 0);
    o->SetOpacity(10, 0, 0, false);
    EXPECT_EQ(o->GetVisualStateHash(nullptr), h);
    const int32_t nExtra = 7;
    EXPECT_NE(o->GetVisualStateHash(&nExtra), h);
    o->SetPosNow(Point(1010, 1000, 0));
    EXPECT_NE(o->GetVisualStateHash(nullptr), h);
}

TEST_F(ObjectVisual, ColorizationSlots)
{
    struct Case
    {
        int32_t roughness, metallic, readRoughness, readMetallic;
    };
    // Packing loses low bits: roughness 127 reads back as 124, metallic 100 as 96, and 3 and 7
    // vanish entirely. Metallic 128 does not fit a signed byte and comes back as -128.
    const Case cases[] = {{127, 100, 124, 96}, {-128, 128, -128, -128}, {0, 0, 0, 0}, {3, 7, 0, 0}};
    for (const Case& c : cases)
    {
        uint32_t col = 0;
        int32_t r = 0, m = 0;
        Kesh::UnpackColorizationMaterial(Kesh::PackColorizationMaterial(0x123457, c.roughness, c.metallic), col, r, m);
        EXPECT_EQ(col, 0x123456u);
        EXPECT_EQ(r, c.readRoughness) << c.roughness;
        EXPECT_EQ(m, c.readMetallic) << c.metallic;
    }
    // Ties the default constant to mid grey with neutral roughness and metallic, so a change of
    // the packing must keep the two in step.
    EXPECT_EQ(Kesh::PackColorizationMaterial(0x808080, 0, 0), Kesh::uDefaultColorSlot);

    GameObject* o = Make("Ex");
    // Cleared by hand, so that the check after the next call sees only what that call did.
    o->m_uGameFlags &= ~Kesh::gofDirtyVisuals;
    o->SetColorizationColor(0, 0x123457);
    EXPECT_TRUE(o->m_uGameFlags & Kesh::gofDirtyVisuals);
    o->m_uGameFlags &= ~Kesh::gofDirtyVisuals;
    // The earlier 0x123457 was stored as 0x123456, so this call changes nothing. The comparison
    // must be made on packed values, or the visuals would be marked dirty for no change.
    o->SetColorizationColor(0, 0x123456);
    EXPECT_FALSE(o->m_uGameFlags & Kesh::gofDirtyVisuals) << "same stored colour";
    // Slots outside 0..3 are no slot.
    o->SetColorizationMaterial(4, 0xFFFFFF, 1, 1);
    o->SetColorizationMaterial(-1, 0xFFFFFF, 1, 1);
    EXPECT_EQ(o->GetColorizationSlot(4), Kesh::uDefaultColorSlot);
    EXPECT_EQ(o->GetColorizationSlot(1), Kesh::uDefaultColorSlot);

    // The count: unknown while no state has render data, then the highest slot read + 1.
    EXPECT_EQ(o->GetMaxColorizationMaterialsOrUnknown(), -1);
    // The same unknown case as above, which this variant reports as 0 instead of -1.
    EXPECT_EQ(o->GetMaxColorizationMaterials(), 0);
    // The highest slot read is 2, so the count is 3. The test does not delete the render data it
    // passes in.
    m_pBox->SetStateRenderData(o->m_nState, true, new SlotRenderData(2));
    EXPECT_EQ(o->GetMaxColorizationMaterials(), 3);
    // Now the count is known and is -1 + 1 = 0, unlike the earlier 0 that stood for unknown.
    m_pBox->SetStateRenderData(o->m_nState, true, new SlotRenderData(-1));
    EXPECT_EQ(o->GetMaxColorizationMaterials(), 0);
}

TEST_F(ObjectVisual, EffectWords)
{
    GameObject* o = Make("Cust");
    auto word = [o](int i) { return o->GetCustomData()->m_Words[i]; };
    o->SetDepositionNoise(10, 0, 0, 20);
    // Each byte holds its value plus 1, so 10, 0, 0, 20 are stored as 11, 1, 1, 21. That makes 254
    // the largest value that still fits a byte.
    EXPECT_EQ(word(6), 11u | 1u << 8 | 1u << 16 | 21u << 24);
    int32_t s, a, b, c;
    o->GetDepositionNoise(s, a, b, c);
    EXPECT_EQ((std::vector<int32_t>{s, a, b, c}), (std::vector<int32_t>{10, 0, 0, 20}));
    // Deposition values clamp to 0..254 rather than spill into the neighbour byte.
    o->SetDepositionNoise(1000, -5, 254, 0);
    o->GetDepositionNoise(s, a, b, c);
    EXPECT_EQ((std::vector<int32_t>{s, a, b, c}), (std::vector<int32_t>{254, 0, 254, 0}));

    struct AxisCase
    {
        Point in, out;
    };
    // The axis is scaled to length 127, and the expected z is what the rounded x and y leave of
    // it. For (100, 0, 100) x is 90 and z is the root of 127 * 127 - 90 * 90 = 8029, cut to 89. A
    // zero axis reads back as full y, and the extreme inputs need arithmetic wider than 32 bits.
    const AxisCase axes[] = {{Point(0, 0, 0), Point(0, 127, 0)},
                             {Point(100, 0, 100), Point(90, 0, 89)},
                             {Point(0, 0, 5), Point(0, 0, 127)},
                             {Point(INT32_MAX, INT32_MIN, 1 << 30), Point(85, -85, 40)},
                             {Point(INT32_MAX, INT32_MIN), Point(90, -90, 0)}};
    for (const AxisCase& ac : axes)
    {
        o->SetDepositionAxis(ac.in);
        EXPECT_EQ(o->GetDepositionAxis(), ac.out) << ac.in.x;
    }

    struct DecalCase
    {
        const char* what;
        Point dir;
        int32_t value;
        uint32_t word;
    };
    // The value takes bits 0 to 9, y starts at bit 10 and x at bit 21, both with 1024 added.
    // Straight up with 512 is therefore 512 | 1024 << 10 | 1024 << 21 = 0x80100200. Full x would
    // give 2048, one too many for 11 bits, hence the clamp to 1023, stored as 2047.
    const DecalCase decals[] = {
        {"straight up", Point(0, 0, 10), 512, 0x80100200},
        {"zero direction is straight up", Point(0, 0, 0), 512, 0x80100200},
        {"value clamps to 1023", Point(0, 0, 10), 5000, 0x801003FF},
        {"negative value clamps to 1", Point(0, 0, 10), -3, 0x80100001},
        {"full x clamps to 1023", Point(1 << 30, 0, 0), 1, 1u | 1024u << 10 | 2047u << 21},
        {"full -y clamps to -1023", Point(0, -(1 << 30), 0), 1, 1u | 1u << 10 | 1024u << 21},
        {"off", Point(0, 0, 10), 0, 0},
    };
    // Only a value of exactly 0 gives the empty word; a negative one is raised to 1 and stays on.
    for (const DecalCase& d : decals)
        EXPECT_EQ(Kesh::PackTransparentDecal(d.dir, d.value), d.word) << d.what;
    o->SetTransparentDecal(0, Point(0, 0, 10), 512);
    o->SetTransparentDecal(1, Point(0, 0, 10), 512);
    // One game flag serves all decals of the object, so switching one off may clear it only when
    // no other is set.
    o->SetTransparentDecal(0, Point(0, 0, 10), 0);
    EXPECT_TRUE(o->m_uGameFlags & Kesh::gofTransparentDecal) << "decal 2 still set";
    o->SetTransparentDecal(4, Point(0, 0, 10), 512);
    EXPECT_EQ(word(7), 0u) << "index 4 names no decal";

    o->SetHeat(-1);
    EXPECT_EQ(o->GetHeat(), -1);
    EXPECT_TRUE(o->m_uGameFlags & 0x100000000);
    // Here 3 clears the flag without being stored, so GetHeat still returns the earlier -1.
    o->SetHeat(3);
    EXPECT_FALSE(o->m_uGameFlags & 0x100000000);
    EXPECT_EQ(o->GetHeat(), -1);

    // Dust keeps the kind; the renderer's table turns it into a material (-1 without one).
    int32_t nDust = 0, nAmount = 0;
    // The amount comes first and the kind second, while the word keeps the kind in the low 16 bits
    // and the amount from bit 16 up.
    o->SetDust(5, 1);
    EXPECT_EQ(word(7), 1u | 5u << 16);
    o->GetDust(nDust, nAmount);
    EXPECT_EQ(nDust, -1);
    EXPECT_EQ(nAmount, 5);
    {
        // The local double installs itself when constructed and removes itself at the end of this
        // block, so the checks after it run without services again.
        struct DustTable : kesh_test::RecordingServices
        {
            int32_t GetDustMaterial(int32_t nKind) override { return nKind == 1 ? 42 : -1; }
        } services;
        o->GetDust(nDust, nAmount);
        EXPECT_EQ(nDust, 42);
    }
    o->SetDust(2, 0);
    EXPECT_FALSE(o->m_uGameFlags & Kesh::gofGameSpecificFlag0) << "below 4 turns dust off";
    EXPECT_EQ(word(7), 1u | 5u << 16) << "and keeps the word";

    // The first value fills the low 16 bits as a signed number, so -5 is 0xFFFB; 0 and 255 take
    // one byte each above it.
    o->SetChainParams(-5, 0, 255);
    EXPECT_EQ(word(9), 0xFF00FFFBu);

    // The level is a height in the box: 1000 plus 50 percent of the 2000 between bottom and top is
    // 2000. A negative percentage stops at the bottom, and 50 percent of 3 is 1.5, rounded to 2.
    EXPECT_EQ(Kesh::ConstructionLevel(Box(Point(0, 0, 1000), Point(1, 1, 3000)), 50), 2000);
    EXPECT_EQ(Kesh::ConstructionLevel(Box(Point(0, 0, 0), Point(1, 1, 1000)), -100), 0);
    EXPECT_EQ(Kesh::ConstructionLevel(Box(Point(0, 0, 0), Point(1, 1, 3)), 50), 2) << "half away from zero";
    GameObject* child = Make("Cust");
    ASSERT_EQ(GameObject::Attach(o, child, -1), nullptr);
    // The child receives the same word as its parent, with the level in the low 16 bits and 7
    // above it, and is flagged as well.
    o->SetConstruction(2000, 7);
    EXPECT_EQ(word(10), 2000u | 7u << 16);
    EXPECT_EQ(child->GetCustomData()->m_Words[10], 2000u | 7u << 16);
    EXPECT_TRUE(child->m_uGameFlags & Kesh::gofUnderConstruction);
}

TEST_F(ObjectVisual, TextureSheetCells)
{
    GameObject* o = Make("Cust");
    struct Case
    {
        const char* what;
        int32_t columns, rows, order;
        float duration, t, frame;
        float out[4];
    };
    // Eight cells over 800 last 100 each, so t 250 falls in frame 2: third column of the first
    // row, at x 0.5. Frame 4 begins the second row. At 800 the cycle shows frame 7 rather than
    // wrapping to 0. Back and forth over four frames turns step 4 into 2 * 3 - 4 = 2, so the last
    // frame is not shown twice.
    const Case cases[] = {
        {"t 250", 4, 2, 0, 800, 250, 2, {0.5f, 0, 0.25f, 0.5f}},
        {"t 450", 4, 2, 0, 800, 450, 4, {0, 0.5f, 0.25f, 0.5f}},
        {"a cycle boundary is the last frame", 4, 2, 0, 800, 800, 7, {0.75f, 0.5f, 0.25f, 0.5f}},
        {"back and forth folds", 2, 2, 1, 400, 450, 2, {0, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        // The order starts at bit 26. The 1000 below it needs ten bits from bit 16, so the two do
        // not overlap.
        o->GetCustomData()->m_Words[Kesh::nFrameAnimSlot] = 1000u << 16 | uint32_t(c.order) << 26;
        // Real cells lie within 0 to 1, so a -9 left in the array shows an entry that was not
        // written.
        float out[4] = {-9, -9, -9, -9};
        EXPECT_EQ(o->GetFrameAnimationCell(c.columns, c.rows, c.duration, c.t, out), c.frame) << c.what;
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.what << " " << i;
    }
    // Nothing is written without the component.
    float out[4] = {-9, -9, -9, -9};
    EXPECT_EQ(Make("Plain")->GetFrameAnimationCell(4, 2, 800, 250, out), 0);
    EXPECT_EQ(out[0], -9);
}

TEST_F(ObjectVisual, AlwaysRenderableCollection)
{
    GameObject* unit = Make("Plain");
    // Set on this object only; the other two share its class and must stay without the flag.
    unit->m_uEnumFlags |= Kesh::efUnit;
    GameObject* tree = Make("Plain");
    GameObject* hidden = Make("Plain");
    unit->SetGameFlags(Kesh::gofAlwaysRenderable);
    tree->SetGameFlags(Kesh::gofAlwaysRenderable);
    hidden->SetGameFlags(Kesh::gofAlwaysRenderable);
    // An object that had the flag and lost it must leave the collection again.
    hidden->ClearGameFlags(Kesh::gofAlwaysRenderable);
    // The collecting function is given no buffer size, so the buffer must hold the maximum number
    // of entries.
    std::vector<uint32_t> out(Kesh::nMaxAlwaysRenderable);
    const int32_t n = Kesh::CollectAlwaysRenderableObjects(out.data(), Kesh::efAlive);
    ASSERT_EQ(n, 2);
    // Units are reported with bit 0 of their pool offset set, which works only while offsets are
    // even; the tree's entry is the bare offset.
    std::vector<uint32_t> got(out.begin(), out.begin() + n), want{Kesh::ObjectPool::ToOffset(unit) | 1,
                                                                   Kesh::ObjectPool::ToOffset(tree)};
    // Both lists are sorted because the order of collection is not part of what is checked.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // The object must have every flag of the mask: the tree is alive but no unit, so only one
    // remains.
    EXPECT_EQ(Kesh::CollectAlwaysRenderableObjects(out.data(), Kesh::efAlive | Kesh::efUnit), 1);
    // The flags are taken off while the objects still exist, so none of them stays collected after
    // this test.
    unit->ClearGameFlags(Kesh::gofAlwaysRenderable);
    tree->ClearGameFlags(Kesh::gofAlwaysRenderable);
}

} // namespace
