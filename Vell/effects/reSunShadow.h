// Sun shadow cascades: the visible depth cut into slices (levels that grow geometrically and
// overlap, optionally split into screen strips), and for each slice a bounding sphere, a
// snapped orthographic light view, a caster volume and a scissor rectangle in the shadow map.
// The split table is rebuilt in the frame build only when its inputs change.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"

namespace Tamb {
struct Box;
}

namespace Vell {

class Camera;

inline constexpr int32_t nMaxShadowCascades = 32;
inline constexpr int32_t nMaxShadowCascadeLevels = 33;
inline constexpr int32_t nMaxCasterPlanes = 24;

struct ShadowCascadeSetup
{
    int32_t anUpdateInterval[nMaxShadowCascades] = {};
    // The inputs the table was built from.
    float fFovX = 0.0f, fFovY = 0.0f, fNear = 0.0f, fFar = 0.0f;
    float fRange = 0.0f, fMultiplier = 0.0f, fOverlap = 0.0f;
    int32_t nCascades = 0; // 0 until the level list was first read
    int32_t nLevels = 0;
    int32_t anLevelCascades[nMaxShadowCascadeLevels] = {};
};

// The slice of the camera frustum in its normalised device coordinates.
struct CascadeBox
{
    float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f, x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
};

struct ShadowCascade
{
    CascadeBox ndc;
    float anchor[3] = {};
    float fNear = 0.0f, fFar = 0.0f;
    float fRadius = 0.0f;
    float fFade = 0.0f;
    int32_t nLastUpdate = 0; // real milliseconds of the last light-matrix update
};

// The visible depth estimated from the depth buffer some frames ago, widened by camera motion.
struct VisibleDepthRange
{
    float fNearest = 0.0f;  // set to the start values by ResetVisibleDepthRange
    float fFarthest = 0.0f;
    float aCameraPos[3][3] = {};
};

// What the cascades take of the camera of the frame being built.
struct CascadeCamera
{
    float fFovX = 0.0f, fFovY = 0.0f, fNear = 0.0f, fFar = 0.0f;
    Vec3 pos{0, 0, 0};
    Vec3 forward{0, 0, 1};
    Matrix4x4 view{};
    Matrix4x4 projection{};
};

struct CascadeFrameInput
{
    CascadeCamera camera;
    Vec3 renderedCameraPos{0, 0, 0}; // camera of the frame being rendered
    float fSunShadowRange = 0.0f;   // 0: no sun shadows this frame
    int32_t nFrameCounter = 0;
};

// The process-wide tables: written by the frame build, read by the render thread of that frame.
ShadowCascadeSetup& GetShadowCascadeSetup();
ShadowCascade* GetShadowCascades();
VisibleDepthRange& GetVisibleDepthRange();
// The start state: no table, no cached inputs, the depth range wide open.
void ResetShadowCascades();
void ResetVisibleDepthRange();

// Decimal integers at the start and after every comma (blanks and a sign allowed, no digits 0).
std::vector<int32_t> ParseIntList(const char* szText);
// Length of a level-0 cascade so that the last level ends at the range's far end.
float ComputeFirstCascadeLength();
void AdjustVisibleDepthRange(const CascadeFrameInput& in);
// Writes the anchor (0.5, 0.5, fCenter) and returns the radius of the slice's sphere.
float ComputeCascadeSphereRadius(const CascadeBox& box, const Matrix4x4& projection, float* pAnchor, float fCenter);
// Reads and clears the changed flags of the cascade variables; true when the table was rebuilt.
bool UpdateShadowCascadeSplits(const CascadeFrameInput& in);
// The frame build's form: the camera of the frame being built, the frame's sun-shadow range,
// the renderer's frame counter and the camera position of the frame being rendered.
bool UpdateShadowCascadeSplits(const Camera& camera, float fSunShadowRange, int32_t nFrameCounter,
                               const float* pRenderedCameraPos);

// The caster volume: planes keep a x + b y + c z + d >= 0. At most nMaxCasterPlanes; returns the count.
int32_t BuildCasterCullingPlanes(const CascadeBox& box, const Matrix4x4& view, const Matrix4x4& projection,
                                 const Vec3& toSun, Plane* pPlanes, float fFloorHeight, float fExtrude);
void BuildCascadeLightMatrices(const CascadeBox& box, const float* pAnchor, const Matrix4x4& viewProjection,
                               const Vec3& toSun, float fRadius, float fExtrude, int32_t nMapEdge,
                               Matrix4x4& lightView, Matrix4x4& lightProjection);

struct CascadeScissor
{
    int32_t left = 0, top = 0, right = -1, bottom = -1;
};

// One cascade's view of the frame being built; light matrices per frame parity.
struct CascadeView
{
    CascadeCamera camera;
    int32_t nCascade = -1;
    int32_t nKindFlags = 0; // 4 reused, 12 rendered this frame
    Matrix4x4 aLightView[2] = {};
    Matrix4x4 aLightProjection[2] = {};
    Plane aPlanes[nMaxCasterPlanes] = {};
    int32_t nPlanes = 0;
    CascadeScissor scissor;
};

CascadeScissor ComputeCascadeScissor(const CascadeBox& box, const CascadeView& v, int32_t nParity);

struct CascadeViewInput
{
    CascadeFrameInput frame;
    int32_t nParity = 0;       // of the frame being built
    int32_t nRealTime = 0;     // milliseconds
    Vec3 sunDirection{0, 0, -1}; // from the sun into the scene
    float fFloorHeight = 0.0f;
    int32_t nMapEdge = 0;      // of the shadow map as created
    bool bShadowSwitch = false; // the renderer's copy of vell.Shadowmap
};

class ICascadeHost;
class RenderQueue;
class ShaderEffect;
struct ShadowTargetsInput;
struct ShadowRenderInput;

class SunShadow
{
public:
    // Called for a cascade that is rendered this frame: cull and queue its casters.
    using CollectFn = void (*)(void* pUser, CascadeView& v);

    // Prepares the cascade views of the frame being built; returns their number.
    int32_t SetupCascadeViews(const CascadeViewInput& in);
    void SetupCascadeView(const CascadeViewInput& in, int32_t nCascade);

    CascadeView m_aViews[nMaxShadowCascades];
    int32_t m_nViews = 0; // reset for every frame by SetupCascadeViews
    CollectFn m_pfnCollect = nullptr;
    void* m_pCollectUser = nullptr;

    // The shadow map, the depth reduction and the whitebuffer (reShadowMap.cpp).
    void LoadReductionEffects();
    void UpdateTargets(const ShadowTargetsInput& in);
    void ReleaseTargets();
    void CreateReductionTargets(int32_t hMainDepth);
    void UpdateReadbackTargets();
    // Near and far of the camera, the depth target and its viewport; reads back an older result.
    void ReduceDepth(float fNear, float fFar, int32_t hDepth, const Tamb::Box& rect, int32_t nFrameCounter);
    void RenderCascades(const ShadowRenderInput& in);
    void RenderCascade(const CascadeView& v, RenderQueue* q);
    void Destroy();

    int32_t m_hMap = -1;
    int32_t m_nMapEdge = 0;
    int32_t m_nMapLayers = 1;
    int32_t m_nMapFormat = -1;
    std::vector<int32_t> m_aChain;
    int32_t m_ahReadback[3] = {-1, -1, -1};
    ShaderEffect* m_pInitialStep = nullptr;
    ShaderEffect* m_pReduceStep = nullptr;
};

} // namespace Vell
