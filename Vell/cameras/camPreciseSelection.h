// Precise selection, the CPU side: objects near the cursor ray get a pick id (1..31) while the
// scene is submitted, the renderer writes the id into the low 5 bits of an id target's alpha,
// and the pixel under the cursor comes back a few frames later through a small ring of slots,
// so the CPU never waits for the GPU.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

class IShaderCache;

inline constexpr int32_t nMaxPickCandidates = 31;
inline constexpr int32_t nMaxPickLatency = 2;

// Whether the map editor was active at the last frame start.
bool IsPickEditorActive();

// The cursor ray of this frame and the collection filter. A ray of zero length keeps the old one.
void SetCursorPickRay(const Vec3& origin, const Vec3& direction, float fMaxDistance);
// The mouse pixel of that ray, normalised over the client rectangle (-1..1, y down): where the
// id under the cursor is copied from.
void SetCursorPickPixel(float nx, float ny);
// Frame start: the collection filter from the one the game thread gathered from the editor
// (Kesh::GatherEditorPickFilter), so that no build worker walks the script state.
void PrepareCursorPickFilter();

// Id of the object (its parent when attached) for this frame, 0 when it is no candidate.
// Safe from several submission tasks at once.
int32_t AssignPickId(Kesh::GameObject* pObject, const Tamb::SphereF& sphere);

// The readback latency in frames, the setting clamped to 0..2.
int32_t GetPickLatency();
// End of the frame's preparation: takes a latency change, then moves this frame's candidates
// into the ring slot of the frame.
void StorePickCandidates(uint32_t uFrameCounter);
// Whether the ring slot of the frame was given pixels to copy (it holds candidates).
bool PickSlotHasCandidates(uint32_t uFrameCounter);
// The ring slot read this frame, written latency frames earlier.
int32_t GetPickReadbackSlot(uint32_t uFrameCounter);
// The copied pixels' alpha for pick slots 0 and 1 of that ring slot: the results.
// uCopied: the pick slots whose pixel was copied; the others answer null.
void ResolvePickReadback(uint32_t uFrameCounter, const uint8_t auAlpha[2], uint32_t uCopied = 3);
// Result k while selection is on and the object still lives, else null.
Kesh::GameObject* GetPreciseSelectionObject(int32_t k);

void ResetPreciseSelection();

// The GPU side, on the render thread. Init takes the copy effect and makes the readback textures
// for the current latency (a latency change remakes them at the next store); Release destroys them.
// pCache null: the device's shader cache.
void InitPreciseSelection(IShaderCache* pCache = nullptr);
void ReleasePreciseSelection();
// Copies the id under the cursor from the id texture (w x h, the id in the low 5 bits of its
// alpha) into column nSlot of the current frame's readback texture. With multisampling
// (nMsaaMode != 0) a small pass reads the sample through a 1 x 1 target first.
void RenderPreciseSelection(int32_t hIdTexture, int32_t nWidth, int32_t nHeight, int32_t nSlot, int32_t nMsaaMode);
// The main view's id pass: pfnDraw(pContext) draws with the selection-id target (colour target
// 0's size, single-sampled, cleared to 0) bound as colour target 1; then the id under the cursor
// goes into pick slot 1. box: the pass's viewport, over which the cursor maps. Without
// candidates this frame the pass only draws.
void DrawWithSelectionTarget(const Tamb::Box& box, void (*pfnDraw)(void*), void* pContext);
// After the frame: maps the readback texture copied latency frames earlier and takes its ids.
void ReadBackPreciseSelection();

} // namespace Vell
