// Gr: immediate drawing on the render thread. A caller sets a few states, begins a primitive,
// appends vertices one at a time and ends it; the end draws everything gathered in one call with
// "Gr.fx" in the variant of the vertex layout and the colour and alpha sources. Gr takes no lock:
// callers that gather on other threads hold their own around their Gr calls.
#pragma once

#include <cstdint>

#include "Tamb/base/tbStrID.h"

struct Matrix4x4;

namespace Vell {

class ShaderEffect;

// Vertex flags.
inline constexpr int32_t grColor = 1, grTexCoords = 2;
// Mode bits: the caller bound its own effect; the post-processing-space variant; never wireframe.
inline constexpr int32_t grOwnEffect = 1, grPostSpace = 2, grNoWireframe = 4;

void GrInit();
void GrDone();
// The drawing states back to their defaults (an open primitive stays open).
void GrReset();

// Read by the next GrBegin.
void GrSetColorSource(int32_t nSource); // 0..11
void GrSetAlphaSource(int32_t nSource); // 0..2
void GrSetSwizzle(StrID swizzle);
// Read by GrEnd.
void GrSetWorldMatrix(const Matrix4x4& m);
void GrSetAlphaBlend(bool bOn);
void GrSetDepthTest(bool bOn);
void GrSetDepthWrite(bool bOn);
void GrSetCullMode(int32_t nMode);
void GrSetTexture(int32_t hTexture);

void GrBegin(int32_t nPrimitive, int32_t nFlags, int32_t nMode);
void GrColor(uint32_t uColor);
void GrUV(float u, float v);
void GrVertex(float x, float y, float z);
void GrEnd();
int32_t GrGetVertexCount();

// What tests and tools read back.
struct GrInfo
{
    int32_t nCapacityFloats = 0; // 0 before the first GrBegin
    int32_t nEffects = 0;        // distinct effect keys made
    ShaderEffect* pEffect = nullptr;
    uint32_t uEffectKey = 0;
    bool bDepthTest = false, bDepthWrite = false;
    int32_t nColorSource = 0, nAlphaSource = 0;
    // The vertices gathered since the last GrBegin (kept after GrEnd).
    const float* pVertices = nullptr;
    int32_t nVertices = 0, nStride = 0; // stride in floats
    int32_t nPrimitive = 0;
};
GrInfo GrGetInfo();
// The defines text of an effect key ("|DIFFUSE|CLR_DIFF|..."), at most 511 characters.
void GrComposeDefines(uint32_t uKey, StrID swizzle, char (&aText)[512]);

} // namespace Vell
