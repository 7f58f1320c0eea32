// The renderer's drivers of the effects over its main view (reDeferredEngine.cpp,
// reSkyEngine.cpp).
#pragma once

namespace Vell {

class Engine;

// The renderer's main view through the driver: false when the view is not a deferred one.
bool RenderEngineDeferredLighting(Engine& engine);

// The renderer's sky: made at its scene-object start, gone at its shutdown; the two passes of
// its main view (the sums before the lighting, the night sky after it).
void CreateEngineSky();
void ReleaseEngineSky();
void RenderEngineSkyMaps(Engine& e);
void RenderEngineNightSky(Engine& e);

} // namespace Vell
