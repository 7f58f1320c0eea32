// The clustered lights' entry points that the deferred lighting and the renderer's start and
// shutdown call. Weak declarations: without the clustered lights linked in they are null and
// the callers skip them.
#pragma once

#include <cstdint>

namespace Vell {
class ShaderEffect;
}

namespace Vell::Clustered {
[[gnu::weak]] void CreateResources();
[[gnu::weak]] void ReleaseResources();
[[gnu::weak]] void WaitForLightData();
[[gnu::weak]] void DrawClusterWireframe();
[[gnu::weak]] void UploadLightData();
[[gnu::weak]] void BindClusterParameters(ShaderEffect* pEffect, uint32_t hParams, uint32_t hCluster, uint32_t hIndex);
[[gnu::weak]] void RenderDistantLights();
} // namespace Vell::Clustered
