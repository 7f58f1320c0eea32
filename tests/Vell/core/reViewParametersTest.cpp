// The screen-to-world rays of the render camera: each corner's ray has unit depth along the
// camera's forward axis and projects back onto that corner; effects get them as
// "ScreenToWorld" only when they have the parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"

using namespace Vell;

namespace {

// Knows the names it is given; logs every value set through a handle.
class NamedProgram final : public ShaderProgram
{
public:
    NamedProgram(std::vector<std::string> aNames, std::vector<std::pair<std::string, std::vector<float>>>& log)
        : m_aNames(std::move(aNames)), m_Log(log)
    {
    }
    bool Create(const void*, size_t, const ShaderFileMap*) override { return true; }
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        for (size_t i = 0; i < m_aNames.size(); ++i)
            if (m_aNames[i] == name.c_str())
                return uint32_t(i + 1);
        return 0;
    }
    void SetTexture(uint32_t, int32_t) override {}
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t h, const void* p, int32_t nRows) override
    {
        const float* f = static_cast<const float*>(p);
        m_Log.emplace_back(m_aNames[h - 1], std::vector<float>(f, f + 4 * nRows));
    }
    void SetParameterInt(uint32_t, int32_t) override {}
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override { SetParameterData(h, p, nRows); }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

private:
    std::vector<std::string> m_aNames;
    std::vector<std::pair<std::string, std::vector<float>>>& m_Log;
};

// A camera at eye looking at target with z up, its matrices made.
Camera LookingCamera(Vec3 eye, Vec3 target, float fFovX, float fFovY, float fNear)
{
    Camera c;
    LookAtFrame f;
    BuildLookAtFrame(&f, eye, target, Vec3{0.0f, 0.0f, 1.0f});
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        c.m_frame.m_aRot[r][0] = aRows[r].x;
        c.m_frame.m_aRot[r][1] = aRows[r].y;
        c.m_frame.m_aRot[r][2] = aRows[r].z;
    }
    c.m_frame.SetPosition(eye.x, eye.y, eye.z);
    c.m_fFovX = fFovX;
    c.m_fFovY = fFovY;
    // The projection takes the vertical angle and the aspect that goes with both.
    c.m_fAspect = std::tan(fFovX * 0.5f) / std::tan(fFovY * 0.5f);
    c.m_fNearZ = fNear;
    c.m_fFarZ = 1000.0f;
    c.UpdateMatrices();
    return c;
}

const float aFullScreen[8] = {-1, -1, -1, 1, 1, -1, 1, 1};

} // namespace

TEST(ViewParameters, RaysHaveUnitDepthAndProjectOntoTheirCorners)
{
    struct Case
    {
        Vec3 eye, target;
        float fFovX, fFovY, fNear;
        float aCorners[8];
    } cases[] = {
        {{0, 0, 0}, {0, 10, 0}, 1.5707964f, 1.0471976f, 1.0f, {-1, -1, -1, 1, 1, -1, 1, 1}},
        {{12, -4, 30}, {40, 25, 2}, 1.2f, 0.8f, 0.37f, {0.5f, 0.25f, -0.75f, 0.1f, 0, 0, 1, -1}},
        {{-300, 80, 5}, {-310, 60, 9}, 2.0f, 1.4f, 100.0f, {1, 1, -1, -1, 0.3f, -0.9f, -0.2f, 0.6f}},
    };
    for (const Case& c : cases)
    {
        const Camera cam = LookingCamera(c.eye, c.target, c.fFovX, c.fFovY, c.fNear);
        float aRays[16];
        ComputeScreenToWorld(cam, c.aCorners, aRays);
        Matrix4x4 mViewProj;
        MatrixMultiply(&mViewProj, cam.m_mView, cam.m_mProj);
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(testing::Message() << "eye " << c.eye.x << " corner " << i);
            const float* r = aRays + 4 * i;
            EXPECT_EQ(r[3], 0.0f);
            const float fDepth = Vec3Dot(Vec3{r[0], r[1], r[2]}, cam.FrameRow(2));
            EXPECT_NEAR(fDepth, 1.0f, 1e-5f);
            // A point on the ray lands on the corner's spot of the screen.
            const Vec3 p{c.eye.x + 7.0f * r[0], c.eye.y + 7.0f * r[1], c.eye.z + 7.0f * r[2]};
            Vec4 clip;
            Vec3Transform(&clip, p, mViewProj);
            EXPECT_NEAR(clip.x / clip.w, c.aCorners[2 * i], 2e-4f);
            EXPECT_NEAR(clip.y / clip.w, c.aCorners[2 * i + 1], 2e-4f);
        }
    }
}

TEST(ViewParameters, NearPlaneAndForwardLengthDoNotChangeTheUnitDepth)
{
    // The ray is normalised before it is scaled by its forward part: a longer forward axis gives
    // depth 1 along that axis, so the direction shrinks with its length.
    Camera cam = LookingCamera({0, 0, 0}, {0, 10, 0}, 1.5707964f, 1.0471976f, 1.0f);
    float aUnit[16], aNear[16], aLong[16];
    ComputeScreenToWorld(cam, aFullScreen, aUnit);
    cam.m_fNearZ = 250.0f;
    ComputeScreenToWorld(cam, aFullScreen, aNear);
    cam.m_frame.m_aRot[2][0] = 0.0f, cam.m_frame.m_aRot[2][1] = 2.0f, cam.m_frame.m_aRot[2][2] = 0.0f;
    ComputeScreenToWorld(cam, aFullScreen, aLong);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_NEAR(aNear[i], aUnit[i], 1e-5f) << i;
        EXPECT_NEAR(aLong[i], aUnit[i] * 0.5f, 1e-5f) << i;
    }
    // Corner (1, 1) of a 90 x 60 degree camera: forward + tan 45 x right + tan 30 x up.
    const float t30 = std::tan(0.5235988f);
    const Vec3 R = cam.FrameRow(0), U = cam.FrameRow(1);
    EXPECT_NEAR(aUnit[12], R.x + t30 * U.x, 1e-5f);
    EXPECT_NEAR(aUnit[13], 1.0f + R.y + t30 * U.y, 1e-5f);
    EXPECT_NEAR(aUnit[14], R.z + t30 * U.z, 1e-5f);
    EXPECT_NEAR(std::fabs(aUnit[12]), 1.0f, 1e-5f);
    EXPECT_NEAR(aUnit[14], t30, 1e-5f);
}

TEST(ViewParameters, DegenerateCameraGivesZeroRays)
{
    // No forward axis and no near distance: no ray has a forward part to scale by.
    Camera cam;
    cam.m_frame.m_aRot[2][0] = 0.0f, cam.m_frame.m_aRot[2][1] = 0.0f, cam.m_frame.m_aRot[2][2] = 0.0f;
    cam.m_fNearZ = 0.0f;
    float aRays[16];
    for (float& f : aRays)
        f = 99.0f;
    ComputeScreenToWorld(cam, aFullScreen, aRays);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_TRUE(std::isfinite(aRays[i])) << i;
        EXPECT_EQ(aRays[i], 0.0f) << i;
    }
}

TEST(ViewParameters, EffectsGetTheRenderCamerasRaysOnlyWithTheParameter)
{
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = g_pEngine;
    g_pEngine = new (mem) Engine;
    Camera cam = LookingCamera({5, 5, 5}, {9, 1, 0}, 1.1f, 0.7f, 0.5f);
    g_pEngine->m_pRenderCamera = &cam;

    std::vector<std::pair<std::string, std::vector<float>>> log;
    ShaderEffect with(nullptr, StrID("With.fx"), ShaderKey(), 0);
    with.m_bPending = false;
    with.SetProgram(new (Tamb::MemAlloc(sizeof(NamedProgram))) NamedProgram({"ViewportData", "ScreenToWorld"}, log));
    ShaderEffect without(nullptr, StrID("Without.fx"), ShaderKey(), 0);
    without.m_bPending = false;
    without.SetProgram(new (Tamb::MemAlloc(sizeof(NamedProgram))) NamedProgram({"ViewportData"}, log));

    const float aRect[8] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    ShaderEffect::SetViewParameters(&with, aRect);
    ShaderEffect::SetFullViewParameters(&with);
    ShaderEffect::SetFullViewParameters(&without);
    ASSERT_EQ(log.size(), 2u) << "the effect without the parameter gets nothing";
    float aExpected[2][16];
    ComputeScreenToWorld(cam, aRect, aExpected[0]);
    ComputeScreenToWorld(cam, aFullScreen, aExpected[1]);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ(log[size_t(k)].first, "ScreenToWorld");
        ASSERT_EQ(log[size_t(k)].second.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(log[size_t(k)].second[size_t(i)], aExpected[k][i]) << k << " " << i;
    }

    // Without a render camera nothing is set.
    g_pEngine->m_pRenderCamera = nullptr;
    ShaderEffect::SetFullViewParameters(&with);
    EXPECT_EQ(log.size(), 2u);
    g_pEngine->~Engine();
    g_pEngine = pSaved;
}
