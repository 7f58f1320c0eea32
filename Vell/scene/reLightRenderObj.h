// The render object of a light: reads the light record that scripts keep in the object's
// custom-data component, turns it into a shape, range, linear colour (animated or flickering)
// and an optional projected texture, and adds one record per visible light to the frame's
// clustered-light list instead of queuing render operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tamb/math/mathPoint.h"
#include "Vell/scene/reRenderObj.h"

struct lua_State;
struct Matrix4x4;

namespace Vell {

class RenderQueue;
namespace Clustered {

// One visible light of the frame, in view space (+z forward), as its render object wrote it;
// the build fills the box: (column, row, slice) min and max, inclusive. All -1: no cell.
struct LightEntry
{
    const void* pRenderObj = nullptr; // the LightRenderObj
    uint32_t uFlags = 0;              // type in bits 0-2
    float aProjector[16] = {};
    float vViewPos[3] = {};
    float fRange = 0.0f;
    float vSpotBase[3] = {};
    float fSpotRadius = 0.0f;
    Tamb::Box box;
};

} // namespace Clustered

using TLightRecord = Clustered::LightEntry;

// Light kinds (flags bits 0-2) and the record's flag and animation-word fields.
enum : uint32_t
{
    eLightTypePoint = 0,
    eLightTypeSpot = 1,
    eLightTypeBox = 2,
    eLightTypeDir = 3,
    elfScaleMask = 0x20,
    elfFlicker = 0x80,
    elAnimMask = 0xF,
    elAnimXShift = 24,
    elAnimYShift = 28,
    elAnimPeriodShift = 8,
    elCutOffMask = 0xFF,
    elAnimPeriodMask = 0xFF00,
    // Light flags of the render object beyond the record's 16 bits.
    elfHasTexture = 0x40000000,
    elfRendererSwitch = 0x80000000,
};

// Word indices of the light record in the custom-data component (its name is the texture).
enum LightRecordWord : int32_t
{
    lrwColor1 = 0,
    lrwColor2 = 1,
    lrwAnim = 2,
    lrwValueA = 3, // box x size, or the start distance (1/100 m)
    lrwValueB = 4, // range, or box y size (1/100 m)
    lrwStartTime = 5,
    lrwEndTime = 6,
    lrwValueC = 7, // spot inner angle (degrees), or box depth (1/100 m)
    lrwFlags = 8,  // low 16 bits
    lrwOuterAngle = 9,
    lrwChange = 10,
};

// Where the lights of the view being built go; the frame pipeline opens it for the main scene.
struct LightCollector
{
    TLightRecord* pLights = nullptr;
    std::atomic<int32_t>* pCount = nullptr;
    const RenderQueue* pQueue = nullptr; // the queue of the view that collects
    const Matrix4x4* pView = nullptr;    // its view matrix of the build parity
};
extern LightCollector g_LightCollector;
inline constexpr int32_t nMaxCollectedLights = 0x4000;

// Packed colour (blue, green, red, intensity code from the low byte up) to linear RGB.
void ColorToLinear(uint32_t uPacked, float* pOut);
// Registers the light constants in the script table "const".
void RegisterRenderObjConstants(lua_State* L);

class LightRenderObj final : public RenderObj
{
public:
    explicit LightRenderObj(Kesh::GameObject* pObject);

    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) override;
    bool GetLocalBoundingSphere(float* pSphere) override;
    bool GetLocalBoundingBox(float* pBox) override { (void)pBox; return false; }
    bool HasScaledRadius() override { return false; }

    // The flicker table's value at x in [0, 128), interpolated towards the next entry.
    static float FlickerAt(float x);

    float m_vShapeCentre[3] = {};
    float m_fShapeRadius = 0.0f;
    uint32_t m_uLightFlags = 0;
    float m_vPosition[3] = {};
    float m_fInvRange = 0.0f;
    float m_vDirection[3] = {0.0f, 0.0f, -1.0f};
    float m_fProjectorAngle = 0.0f; // negated
    float m_fRange = 0.0f;
    float m_vBoxSize[3] = {}; // x size, y size, half depth
    float m_aSpot[4] = {};    // inner, outer (radians), cone scale, cone bias
    float m_vColor[3] = {};   // linear colour x pi
    float m_fStart = 0.0f;
    int32_t m_nTexture = -1;
    int32_t m_anFrames[2] = {1, 1};
    int32_t m_nPeriod = 0;
};

} // namespace Vell
