// The frame descriptor and the scene descriptors: what one frame needs between its build and
// its render, every per-frame part in two halves selected by parity. Both are tasks with an
// empty Run: work for them is queued with them as its dependent, so a descriptor turning idle
// means that work is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesSceneParams.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reVisibility.h"

namespace Vell {

inline constexpr uint32_t uFrameConstantsSize = 672;
inline constexpr uint32_t uViewConstantsSize = 544;
inline constexpr uint32_t uSwayConstantsSize = 48;
inline constexpr int nMaxViewScenes = 32;
inline constexpr int nMaxLights = 16384;
inline constexpr int nMaxCodeObjects = 1024;

class RenderQueue;

// The constant blocks of one parity, uploaded as they are.
struct TFrameBlock
{
    alignas(16) uint8_t aFrameConstants[uFrameConstantsSize];
    alignas(16) uint8_t aViewConstants[uViewConstantsSize];
    // Vectors 76 to 78 of the frame's constant space: the grass, tree and third sway rows.
    alignas(16) uint8_t aSwayConstants[uSwayConstantsSize];
};

// Scene descriptor flags.
enum : int32_t
{
    sdfWireframe = 1,
    sdfShadowQueue = 2 | 4,
    sdfUsed = 8,
    sdfDeferred = 16,
};

class TFrameDescr;

class TSceneDescr final : public Tamb::Task
{
public:
    TSceneDescr() = default;
    ~TSceneDescr() override;

    void Run() override {}
    void OnQueued() override;
    bool OnFinished() override;

    // Creates the scene's render queue (kind 0) and takes the frame's blocks.
    bool Attach(TFrameBlock* pBlocks);
    void ReleaseQueue();
    void ResetForBuild();

    Camera m_aCameras[2];
    Frustum m_aFrustums[2];
    const Kesh::SceneParams* m_pParams = nullptr; // the frame's copy of the view's parameters
    uint32_t m_nClearColor = 0;
    float m_vCameraPos[3] = {};
    float m_aCameraPos[2][3] = {};
    int32_t m_nFlags = 0;
    TFrameBlock* m_pBlocks = nullptr;
    std::vector<VisCell> m_aCells[2];
    // Cells nearer than this (squared metres) get the detail flag.
    float m_fDetailDistance2 = 30625.0f;
    void* m_pShadow = nullptr;
    int32_t m_anShadow[2] = {};
    // Per parity: view [p], projection [2 + p], shadow view [4 + p], shadow projection [6 + p].
    Matrix4x4 m_aMatrices[8] = {};
    RenderQueue* m_pQueue = nullptr;
};

class TFrameDescr final : public Tamb::Task
{
public:
    TFrameDescr();
    ~TFrameDescr() override;

    void Run() override {}
    bool OnFinished() override;

    // The main scene and the per-view scenes, attached to this frame's blocks; made once.
    void CreateSceneDescrs();
    void ResetForBuild();
    void Destroy();

    TSceneDescr* m_pScene = nullptr;
    // The current view's scene parameters as the build saw them: the render reads this copy
    // while scripts go on changing the view's own set.
    Kesh::SceneParams m_Params;
    TFrameBlock m_aBlocks[2];
    TSceneDescr* m_apViews[nMaxViewScenes] = {};
    int32_t m_nUsedViews = 0;
    float m_fNearest = 0.0f;
    TLightRecord* m_pLights = nullptr;
    std::atomic<int32_t> m_nLights{0}; // may pass the room; readers clamp
    void* m_apCodeObjs[2][nMaxCodeObjects] = {};
    // Counts past 1024 are kept; readers clamp.
    std::atomic<int32_t> m_anCodeObjs[2] = {};
    Tamb::Box m_aViewport[2];
    int32_t m_anViewIndex[2] = {};
    int32_t m_anBuildCount[2] = {};

    // Queues a code-drawn renderable for the build parity's main scene; false when 1024 are
    // queued already (the count still grows).
    bool AddCodeObject(void* pObject);
};

// The 544 bytes of view constants from a scene's matrices of the parity: V, V's rigid inverse,
// S, V x P, P with reversed depth, (V x P)^-1, Q with reversed depth, S x Q.
void WriteViewConstants(const Matrix4x4* pMatrices, int32_t nParity, uint8_t* pOut);

// The directions through four screen points (x, y pairs in -1..1) of a camera, each scaled to
// unit depth along its forward axis, as four float4 with w = 0 ("ScreenToWorld"). A point whose
// direction has no forward part gives the zero vector.
void ComputeScreenToWorld(const Camera& camera, const float aCorners[8], float aOut[16]);

} // namespace Vell
