// Per-object shader values: the block rebuilt from an object's effect words and visual state,
// the instance arrays of an instanced run, the extra parameters of pool and decal materials and
// the camera-inside flip of volume materials.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesCameras.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "renderFakes.h"
#include "scopedEngine.h"

using namespace Vell;

namespace {

using render_fakes::ComponentObject;

// The least that makes RenderObj concrete: Submit is empty because these tests call the base
// class's methods directly and use no queue.
class TestRenderObj final : public RenderObj
{
public:
    explicit TestRenderObj(Kesh::GameObject* o) : RenderObj(o) {}
    void Submit(RenderQueue&, StagingOps&, uint32_t, float) override {}
};

using render_fakes::RecordingEffect;
using render_fakes::RecordingProgram;

} // namespace

TEST(ObjShaderParams, EffectWordsBecomeParametersAndFlags)
{
    struct Case
    {
        const char* szName;
        uint64_t uGameFlags;
        uint32_t uComponents;
        // May be null for a case that needs no further setup. A setup writes to custom or ex, so
        // its case must also name the matching component flag.
        void (*pfnSetup)(ComponentObject&);
        uint32_t uWantFlags;   // render flags among uCheckedFlags
        int32_t nParam;        // parameter vector checked (-1 none)
        float aWant[4];
    };
    // Flags outside this mask may take any value; a case vouches just for the bits listed here.
    constexpr uint32_t uChecked = 0x40 | 0x400 | 0x800 | 0x1000 | 0x4000 | 0x80000000u;
    // Signed bytes are stored with 127 added. In the first case 254 stands for 127 / 127 = 1 and
    // 137 for 10 / 127, the first two expected components.
    const Case cases[] = {
        {"deposition with a zero scale byte takes the default 10", Kesh::gofDeposition, Kesh::cfComponentCustomData,
         [](ComponentObject& c) { c.custom->m_Words[4] = (127 + 127) | (127u + 10) << 8; }, 0x800, 0,
         {1.0f, 10.0f / 127.0f, 1.0f, 0.015625f}},
        {"deposition noise start makes the secondary flag", Kesh::gofDeposition, Kesh::cfComponentCustomData,
         [](ComponentObject& c) { c.custom->m_Words[6] = 11 | 51 << 8; }, 0x800 | 0x400, 2,
         {0.015625f, 0.5f, 0.0f, 1.0f}},
        {"deposition without the component", Kesh::gofDeposition, 0, nullptr, 0x800, 1, {0, 0, 0.4f, 0.6f}},
        {"dust word", Kesh::gofGameSpecificFlag0, Kesh::cfComponentCustomData,
         [](ComponentObject& c) { c.custom->m_Words[7] = 3 | 255u << 16; }, 0x1000, 0, {1.0f, 0, 0, 0}},
        {"heat word", 0x100000000, Kesh::cfComponentCustomData, [](ComponentObject& c) { c.custom->m_Words[8] = 51; },
         0x4000, 1, {0, 0, 0, 0.8f}},
        {"construction without the component: the smallest normal float", Kesh::gofUnderConstruction, 0, nullptr,
         0x80000000u, -1, {}},
        {"default colorization: no flag", 0, Kesh::cfComponentEx, nullptr, 0, -1, {}},
        {"one differing colorization entry", 0, Kesh::cfComponentEx,
         [](ComponentObject& c) { c.ex->m_uColorSlots[2] = 0x84102041; }, 0x40, -1, {}},
    };
    for (const Case& k : cases)
    {
        ComponentObject c(k.uComponents);
        c.o.m_uGameFlags = k.uGameFlags;
        if (k.pfnSetup)
            k.pfnSetup(c);
        TestRenderObj r(&c.o);
        // The object's flags and words must be in place by now, since the block is worked out from
        // them in this call.
        r.UpdateShaderParams(&c.o, 0);
        EXPECT_EQ(r.m_uRenderFlags & uChecked, k.uWantFlags) << k.szName;
        if (k.nParam >= 0)
        {
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(r.m_aParams[k.nParam][i], k.aWant[i], 1e-6f) << k.szName << ", component " << i;
        }
        if (k.uGameFlags == Kesh::gofUnderConstruction)
        {
            // The bits are compared because the value, 2 to the power -126, is far below the
            // tolerance used above and would pass for zero there.
            EXPECT_EQ(std::bit_cast<uint32_t>(r.m_aConstruction[0]), 0x00800000u) << k.szName;
        }
    }
}

TEST(ObjShaderParams, AnInstancedRunFollowsItsFirstObjectAndStopsAt192)
{
    // Two kinds of object share one run: the deposition object adds the first entry and the dust
    // object the remaining ones.
    ComponentObject a(Kesh::cfComponentCustomData), b(Kesh::cfComponentCustomData);
    a.o.m_uGameFlags = Kesh::gofDeposition;
    // The middle byte is 0x32 = 50 and the outer ones 0x64 = 100. As 100 stands for full strength,
    // the second colour component is expected to be 0.5.
    a.o.SetColorModifierField(0x643264);
    b.o.m_uGameFlags = Kesh::gofGameSpecificFlag0;
    TestRenderObj ra(&a.o), rb(&b.o);
    ra.UpdateShaderParams(&a.o, 0);
    rb.UpdateShaderParams(&b.o, 0);
    // Without this flag the check for three arrays below would prove nothing.
    ASSERT_TRUE(ra.m_uRenderFlags & rfDeposition);

    RecordingEffect fx;
    Matrix4x4 m;
    MatrixIdentity(&m);
    // The instance arrays are shared by all render objects, so they are emptied before the test
    // fills them and again at its end.
    ResetInstanceArrays();
    // Eight more than fit: the last eight calls must leave the count and the arrays alone.
    for (int i = 0; i < 200; ++i)
        (i == 0 ? ra : rb).AppendInstanceData(m, 0.25f);
    EXPECT_EQ(GetInstanceArrays().nCount, 192) << "appending beyond 192 is ignored";
    EXPECT_FLOAT_EQ(GetInstanceArrays().aColor[0][1], 0.5f);
    EXPECT_FLOAT_EQ(GetInstanceArrays().aColor[0][3], 0.25f) << "the fade is the fourth component";

    // The upload reads the shared arrays, while the object it is called on decides which of them
    // are sent.
    ra.UploadInstanceArrays(*fx.effect);
    // A world matrix takes four rows per instance, 768 in all; the other arrays take one row each.
    EXPECT_EQ(fx.program->m_Rows[GetStandardParameterName(stpWorld, fx.effect->m_Key)], 4 * 192);
    EXPECT_EQ(fx.program->m_Rows[GetStandardParameterName(stpColorModifier, fx.effect->m_Key)], 192);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(fx.program->m_Rows[GetStandardParameterName(stpDustParams + i, fx.effect->m_Key)], 192)
            << "a run led by a deposition object sends all three deposition arrays";

    RecordingEffect fxDust;
    // The arrays still hold the same 192 entries; just the leading object differs, so the missing
    // third array comes from its flags.
    rb.UploadInstanceArrays(*fxDust.effect);
    EXPECT_EQ(fxDust.program->m_Rows[GetStandardParameterName(stpDustParams + 1, fx.effect->m_Key)], 192);
    EXPECT_EQ(fxDust.program->m_Rows.count(GetStandardParameterName(stpDepositionParams3, fx.effect->m_Key)), 0u)
        << "a dust run sends two arrays";
    ResetInstanceArrays();
    EXPECT_EQ(GetInstanceArrays().nCount, 0);
}

TEST(ObjShaderParams, OnlyPoolAndDecalKindsSetExtraParameters)
{
    struct Case
    {
        // The kind is shifted up by 7 bits, so kind 2 becomes 0x100 and kind 31 becomes 0xF80.
        // Kinds 0 and 3 are the neighbours on either side of the two that set data.
        uint32_t uKind;
        bool bData;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {31, false}};
    for (const Case& k : cases)
    {
        RecordingEffect fx;
        render_fakes::FakeOp op;
        SetExtraObjectParameters(*fx.effect, k.uKind << 7, op);
        // The effect is new for each case, so data found here was made by this call.
        EXPECT_EQ(fx.effect->GetShaderData() != nullptr, k.bData) << "kind " << k.uKind;
    }
}

namespace {

// A volume render object whose local box is the unit cube.
class UnitCubeVolume final : public RenderObj
{
public:
    UnitCubeVolume() : RenderObj(nullptr) {}
    void Submit(RenderQueue&, StagingOps&, uint32_t, float) override {}
    // Six floats, the lowest corner first and then the highest; true tells the caller that a box
    // was written.
    bool GetLocalBoundingBox(float* p) override
    {
        const float b[6] = {0, 0, 0, 1, 1, 1};
        std::memcpy(p, b, sizeof b);
        return true;
    }
};

} // namespace

TEST(ObjShaderParams, CameraInsideTheGrownBoxFlipsCullingAndDepth)
{
    // The volume is the unit cube; the camera's near plane grows it by 2 x 0.5.
    struct Case
    {
        // The grown box reaches from -1 to 2 along x, so 1.9 is still inside and 2.1 just outside.
        float fEyeX;
        uint32_t uWant;
    } cases[] = {{0.5f, 0x80020}, {1.9f, 0x80020}, {2.1f, 0x40}, {-5.0f, 0x40}};
    render_fakes::ScopedEngine engine;
    Engine* e = engine.get();
    Camera cam;
    cam.m_fNearZ = 0.5f;
    e->m_pCamera = &cam;
    for (const Case& k : cases)
    {
        UnitCubeVolume r;
        r.m_uRenderFlags = rfKind2Material;
        render_fakes::FakeOp op;
        // Both 0x20 and 0x40 start set, so either result has to clear one of them. Inside, 0x40000
        // also gives way to 0x80000; outside, both are cleared. Bit 0x1 is there to show that
        // unrelated bits survive.
        op.m_uMainState = 0x20 | 0x40 | 0x40000 | 0x1;
        r.SetOps(&op, 1, sizeof op);
        // Each transform slot gets the same position, so the result does not depend on the current
        // parity.
        for (Transform& t : r.m_aTransforms)
            t.SetPosition(0, 0, 0);
        // y and z stay in the middle of the cube, which leaves x alone to decide.
        cam.m_frame.m_vPos = Vec3{k.fEyeX, 0.5f, 0.5f};
        r.UpdateCameraInsideState();
        EXPECT_EQ(op.m_uMainState & 0xC0060, k.uWant) << "eye x " << k.fEyeX;
        // The 0x700000 bits were not in the starting state, so they must have been set by the
        // call, inside and outside alike.
        EXPECT_EQ(op.m_uMainState & 0x700001, 0x700001u) << "colour writes set, other bits kept";
        // The op is declared after the render object and so is destroyed first; it is detached
        // here so that no pointer to it is left behind.
        r.SetOps(nullptr, 0, 0);
    }
}

// The volume is tested against the camera of the view being built and the one of the frame on
// screen: either inside flips the state; a missing camera, or one camera held twice, is skipped.
TEST(ObjShaderParams, CameraInsideTestsTheBuildAndTheRenderCamera)
{
    // cSame makes the render camera the very same object as the build camera, not just one at the
    // same place.
    enum ECamera { cNone, cInside, cOutside, cSame };
    struct Case
    {
        const char* szWhat;
        ECamera build, render;
        uint32_t uWant;
    } cases[] = {
        {"build inside", cInside, cOutside, 0x80020},
        {"only the render camera inside", cOutside, cInside, 0x80020},
        {"both outside", cOutside, cOutside, 0x40},
        {"no build camera, render inside", cNone, cInside, 0x80020},
        {"build inside, no render camera", cInside, cNone, 0x80020},
        {"one camera held twice, outside", cOutside, cSame, 0x40},
        {"one camera held twice, inside", cInside, cSame, 0x80020},
        {"no camera", cNone, cNone, 0x40},
    };
    render_fakes::ScopedEngine engine;
    Engine* e = engine.get();
    // The two outside cameras are separate objects and lie off different axes, x and y, so the
    // case with both outside really tests two positions.
    Camera inside, outside, outside2;
    inside.m_frame.m_vPos = Vec3{0.5f, 0.5f, 0.5f};
    outside.m_frame.m_vPos = Vec3{-5.0f, 0.5f, 0.5f};
    outside2.m_frame.m_vPos = Vec3{0.5f, 9.0f, 0.5f};
    for (const Case& k : cases)
    {
        // The build camera is picked with a null pSame, so cSame has a meaning for the render
        // camera alone. cNone falls through to null.
        const auto pick = [&](ECamera c, Camera* pOutside, Camera* pSame) -> Camera* {
            return c == cInside ? &inside : c == cOutside ? pOutside : c == cSame ? pSame : nullptr;
        };
        e->m_pCamera = pick(k.build, &outside, nullptr);
        // Has to follow the line above, because cSame takes the build camera just stored in the
        // engine.
        e->m_pRenderCamera = pick(k.render, &outside2, e->m_pCamera);
        UnitCubeVolume r;
        r.m_uRenderFlags = rfKind2Material;
        render_fakes::FakeOp op;
        // This time 0x80000 is set from the start, so the outside cases show that it is cleared
        // and not merely left unset.
        op.m_uMainState = 0x20 | 0x40 | 0x80000 | 0x2;
        r.SetOps(&op, 1, sizeof op);
        for (Transform& t : r.m_aTransforms)
            t.SetPosition(0, 0, 0);
        r.UpdateCameraInsideState();
        EXPECT_EQ(op.m_uMainState & 0xC0060, k.uWant) << k.szWhat;
        EXPECT_EQ(op.m_uMainState & 0x700002, 0x700002u) << k.szWhat;
        r.SetOps(nullptr, 0, 0);
    }
}
