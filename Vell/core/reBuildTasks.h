// The frame build's tasks: the renderer object's build steps queued on the "CPU Task" workers
// (Vell/core/reFramePipeline.cpp).
#pragma once

#include <cstdint>

#include "Tamb/base/tbTask.h"

namespace Vell {

class Engine;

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
