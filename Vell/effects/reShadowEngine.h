// The renderer's hooks into the sun shadow (reShadowEngine.cpp).
#pragma once

#include <cstdint>

namespace Tamb {
struct Box;
}

namespace Vell {

class Engine;

// Render thread: at the start (after the shader cache) and at shutdown.
void CreateEngineSunShadow();
void DestroyEngineSunShadow();
// The settings pass: map, reduction chain, readback slots and whitebuffer.
void UpdateEngineShadowTargets(Engine& e);
// The frame build's cascade views (a "CPU Task" worker).
void BuildEngineShadowCascades(Engine& e);
// The deferred lighting driver's steps.
float GetEngineSunShadowRange(const Engine& e);
void ReduceEngineDepth(Engine& e, int32_t hDepth, const Tamb::Box& box);
void RenderEngineShadowCascades(Engine& e, int32_t hSceneDepth);
// The texture effects bind to "Whitebuffer".
int32_t GetEngineShadowMask(Engine& e);
// Cascades set up for the frame when a map exists (0 otherwise).
int32_t GetEngineShadowCascadeCount();

} // namespace Vell
