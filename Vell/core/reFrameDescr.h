// The frame descriptor and the scene descriptors: what one frame needs between its build and
// its render, every per-frame part in two halves selected by parity. Both are tasks with an
// empty Run: work for them is queued with them as its dependent, so a descriptor turning idle
// means that work is done.
#pragma once

#include <cstdint>

#include "Kesh/session/sesCameras.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathPoint.h"

namespace Vell {

inline constexpr uint32_t uFrameConstantsSize = 672;
inline constexpr uint32_t uViewConstantsSize = 544;
inline constexpr int nMaxViewScenes = 32;

// The constant blocks of one parity, uploaded as they are.
struct TFrameBlock
{
    alignas(16) uint8_t aFrameConstants[uFrameConstantsSize];
    alignas(16) uint8_t aViewConstants[uViewConstantsSize];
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
    ~TSceneDescr() override = default;

    void Run() override {}
    void OnQueued() override;
    bool OnFinished() override;

    void Attach(TFrameBlock* pBlocks) { m_pBlocks = pBlocks; }
    void ResetForBuild();

    Camera m_aCameras[2];
    uint32_t m_nClearColor = 0;
    float m_vCameraPos[3] = {};
    float m_aCameraPos[2][3] = {};
    int32_t m_nFlags = 0;
    TFrameBlock* m_pBlocks = nullptr;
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
    TFrameBlock m_aBlocks[2];
    TSceneDescr* m_apViews[nMaxViewScenes] = {};
    int32_t m_nUsedViews = 0;
    float m_fNearest = 0.0f;
    Tamb::Box m_aViewport[2];
    int32_t m_anViewIndex[2] = {};
    int32_t m_anBuildCount[2] = {};
};

class Engine;

// Counts itself among the queued build tasks.
class BuildBeginTask final : public Tamb::ObjMethodTask<Engine>
{
public:
    using ObjMethodTask::ObjMethodTask;
    void OnQueued() override;
};

// Queues the rest of the build when it finishes with its chain flag set.
class BuildMainSceneTask final : public Tamb::ObjMethodTask<Engine>
{
public:
    using ObjMethodTask::ObjMethodTask;
    bool OnFinished() override;
    // Under the "CPU Task" queue's lock.
    uint8_t m_bChain = 1;
};

extern BuildBeginTask g_BuildBeginTask;
extern BuildMainSceneTask g_BuildMainSceneTask;
extern Tamb::ObjMethodTask<Engine> g_LightsTask;
extern Tamb::ObjMethodTask<Engine> g_ShadowViewsTask;
extern Tamb::ObjMethodTask<Engine> g_FrameCountTask;

} // namespace Vell
