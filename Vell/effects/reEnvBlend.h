// Environment map blending: each view lights with two prefiltered specular cubes (slot 0 for
// ordinary surfaces, slot 1 for marked ones) and their diffuse harmonics. When a script switches
// a view to another environment, the renderer cross-fades: it re-renders one face of its own
// blended cube per slot and frame on the GPU and mixes the diffuse constants on the CPU.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {
class SceneParams;
}

namespace Vell {

class EngineState;

inline constexpr int32_t nEnvViews = 2;
inline constexpr int32_t nEnvSlots = 2;
inline constexpr int32_t nEnvConstants = 27; // nine RGB triples

// One slot of one view.
struct EnvSlotBlend
{
    int32_t hCube = -1;   // the blended cube
    int32_t nNext = -1;   // texture id blended towards
    int32_t nPrevious = -1; // texture id blended from
    uint8_t uCursor = 0;  // next face to render
    uint8_t uMask = 0;    // faces rendered after the transition's end; 63: final
};

struct EnvironmentBlendState
{
    EnvSlotBlend aSlots[nEnvViews][nEnvSlots];
    int32_t nMips = 10;       // mip count in use
    int32_t hFaceTarget = -1; // "interpolated_cubemap_face"
    float aTarget[nEnvSlots][nEnvConstants] = {};
    float aPrevious[nEnvSlots][nEnvConstants] = {};
    float aBlended[nEnvSlots][nEnvConstants] = {};
    // The blended cubes flat, view-major: what the effects bind.
    int32_t ahCubes[nEnvViews * nEnvSlots] = {-1, -1, -1, -1};
};

// The renderer's blend state (render thread only).
EnvironmentBlendState& GetEnvironmentBlendState();
// Renderer construction: handles and ids -1, cursors, masks and constants 0, the mip count given.
void ResetEnvironmentBlend(int32_t nMips);
// Renderer end: destroys the blended cubes and the face target.
void ReleaseEnvironmentBlend();

// The per-frame step for the frame's view (negative: the layout's current view), with the
// game time of the frame being rendered.
void UpdateEnvironmentBlend(Kesh::SceneParams& entry, int32_t nView, int32_t nGameTime);
// The same for the renderer's frame in the render parity.
void UpdateEnvironmentBlend(EngineState& engine);

// Registers base + "Specular.dds" and makes it the slot's next texture.
void LoadEnvironmentSpecular(int32_t nView, const char* szBaseName, int32_t nSlot);
// Renders face nFace of the blended cube, or all six when the cube does not exist yet.
// True when face nFace of an existing cube was drawn; the pass that makes the cube renders
// all six faces and counts for none of them.
bool InterpolateCubemapFace(int32_t nPrevious, int32_t nNext, int32_t& hCube, int32_t nFace, float fFactor);

// The shader form of one slot's harmonic coefficients: the nine coefficient triples of the
// polynomial terms x² − y², z², 1, xy, xz, yz, x, y and z.
void ConvertSHToIrradianceConstants(float* pOut, const float* pCoefficients);
void LerpSHConstants(const float* pPrevious, const float* pTarget, float* pOut, float fFactor);
// Blend factor for a transition: 1 for a zero duration, else elapsed / duration within 0..1.
float GetEnvironmentBlendFactor(int64_t nElapsed, int64_t nDuration);

int32_t GetEnvironmentCube(int32_t nView, int32_t nSlot);
int32_t GetBrdfTexture();

// Writes the mip count in use (float 48) and the blended constants of both slots (vectors 14
// to 27, channel by channel) into a frame constant block.
void WriteEnvironmentConstants(float* pFrameConstants);

// `SetCubemap` and `GetCubemap`.
void RegisterEnvironmentLua(lua_State* L);

} // namespace Vell
