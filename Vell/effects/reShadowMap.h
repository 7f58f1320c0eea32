// The sun shadow's device side: a depth-texture array with one layer per cascade, the screen-sized
// whitebuffer that records how much sun each pixel receives, and a GPU reduction of the depth
// buffer to its nearest and farthest value, read back a frame or two later through CPU-readable
// copies so that the cascades cover only the depths that hold geometry.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Vell {

class RenderQueue;
class SunShadow;
struct CascadeView;

inline constexpr int32_t nShadowReadbackSlots = 3;
inline constexpr int32_t nReductionTile = 16;
inline constexpr int32_t nShadowMapFormat = 29;    // 16-bit depth, readable
inline constexpr int32_t nShadowMapAltFormat = 30; // the device's further depth format
inline constexpr int32_t nReductionFormat = 20;    // two 16-bit floats
inline constexpr int32_t nWhitebufferFormat = 11;  // one 8-bit channel

// The renderer's whitebuffer (-1: none) and the depth-to-distance constants (A, B) of the camera
// that was current when each readback slot was filled.
extern int32_t g_hWhitebuffer;
extern float g_aReadbackDepthParams[nShadowReadbackSlots][2];
// Shadow views made current by the cascade loop since the start (render thread; a statistic).
extern int32_t g_nShadowViewsRendered;

// "vell.ShadowSDSMReadbackLatency" held to what three slots can serve.
int32_t GetShadowReadbackLatency();

// Sizes of the reduction steps of a w x h depth buffer, each 16 times smaller, down to 1 x 1.
// Returns the count written (at most nMax).
int32_t ComputeReductionChain(int32_t w, int32_t h, int32_t (*pSizes)[2], int32_t nMax);

// The visible range from a read-back texel (low half: smallest depth, high half: largest), with
// the slot's constants; widened by one unit in the last place. Depth 0 (the cleared far plane)
// gives the far distance 1 / B.
void DecodeVisibleRange(uint32_t uTexel, float A, float B, float& fNearest, float& fFarthest);

struct ShadowTargetsInput
{
    int32_t hMainTarget = -1; // its size (and mode) shape the whitebuffer
    int32_t hMainDepth = -1;  // the reduction chain starts at its size
};

// The renderer's steps while the cascades are drawn; each does nothing by default.
class ICascadeHost
{
public:
    // Whether the view's "Shadow" scene parameter at the frame's game time is at least 1.
    virtual bool IsSceneShadowed() { return true; }
    virtual void WaitForQueueBuild() {}
    // Waits for the cascade view's build (1 ms polls), runs the deferred updates and returns the
    // cascade's render queue (null: none).
    virtual RenderQueue* WaitForCascade(const CascadeView& v) { (void)v; return nullptr; }
    virtual void SelectCascadeView(const CascadeView& v) { (void)v; }
    virtual bool HasTerrain() { return false; }
    virtual void QueueTerrainCasters(const CascadeView& v) { (void)v; }
    // Puts back the view that was current before the cascades.
    virtual void RestoreView() {}

protected:
    ~ICascadeHost() = default;
};

struct ShadowRenderInput
{
    Tamb::Box viewport;          // of the main view, parity p
    int32_t nParity = 0;         // of the frame being rendered
    float fSunShadowRange = 0.0f;
    int32_t hSceneDepth = -1;    // the renderer's current scene depth target
    int32_t hNoiseTexture = -1;  // 4 x 4 sine/cosine noise
    int32_t nMsaaMode = 0;
    ICascadeHost* pHost = nullptr;
};

// The renderer's sun-shadow object; null before the renderer made it.
SunShadow* GetSunShadow();
void SetSunShadow(SunShadow* p);
// Fills the object's start values and chooses the map's pixel format.
void CreateSunShadow(SunShadow& s);

// What effects bind to "Whitebuffer": the whitebuffer when the sun shadows apply to the view,
// else the fallback texture (or the error texture when that has no device texture).
struct ShadowMaskInput
{
    bool bShadowSwitch = false;
    bool bHasView = false;
    float fSunShadowRange = 0.0f;
    float fSceneShadow = 0.0f; // the view's "Shadow" scene parameter
    int32_t hFallback = -1;
    int32_t hError = -1;
};
int32_t GetShadowMaskTexture(const ShadowMaskInput& in);

} // namespace Vell
