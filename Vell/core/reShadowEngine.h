// The renderer's hooks into the sun shadow (reShadowEngine.cpp).
#pragma once

#include <cstdint>

namespace Tamb {
struct Box;
}

namespace Vell {

class Engine;
class TSceneDescr;
struct TFrameBlock;

// "vell.Shadowmap" as the frame being built sees it (the render settings step sets it).
extern int32_t g_nShadowmap;

// Render thread: at the start (after the shader cache) and at shutdown.
void CreateEngineSunShadow();
void DestroyEngineSunShadow();
// The settings pass: map, reduction chain, readback slots and whitebuffer.
void UpdateEngineShadowTargets(Engine& e);
// The frame build's cascade views (a "CPU Task" worker).
void BuildEngineShadowCascades(Engine& e);
// Waits until the sorts of every cascade view's queue are done: the build queues them, and the
// render objects they name must outlive them.
void WaitEngineShadowCascades();
// Cascade view i's descriptor over the frame's blocks, made on first use; null when it cannot be.
TSceneDescr* EnsureEngineCascadeScene(int32_t nIndex, TFrameBlock* pBlocks);
// The cascades' sun direction (from the sun into the scene) out of a frame constant block.
void ShadowSunDirection(const float* pFrameConstants, float* pOut);
// The deferred lighting driver's steps.
float GetEngineSunShadowRange(const Engine& e);
void ReduceEngineDepth(Engine& e, int32_t hDepth, const Tamb::Box& box);
void RenderEngineShadowCascades(Engine& e, int32_t hSceneDepth);
// The texture effects bind to "Whitebuffer".
int32_t GetEngineShadowMask(Engine& e);
// Cascades set up for the frame when a map exists (0 otherwise).
int32_t GetEngineShadowCascadeCount();

} // namespace Vell
