// The terrain render mode (0 normal, 1 ice): scripts request one on the game thread, the frame
// build takes the request (main thread or a build worker) and the terrain operations draw with
// the mode's shader variants from then on.
#pragma once

#include <cstdint>

namespace Vell {

int32_t GetTerrainRenderMode();
// -1: none pending.
int32_t GetRequestedTerrainRenderMode();
// -1 cancels a request not taken yet.
void RequestTerrainRenderMode(int32_t nMode);
// Frame build: a pending request becomes the mode.
void TakeTerrainRenderModeRequest();

} // namespace Vell
