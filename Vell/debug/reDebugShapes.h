// Wireframe and flat shapes drawn with Gr in the renderer's float space (one unit is 100 world
// units); colours are 0xAARRGGBB. Batch flags: bit 0, a primitive of the same kind is already
// open; bit 1, leave it open. A run of shapes takes 2, then 3 for the middle ones, then 1; 0 draws
// one alone. The drawers leave every Gr state but the colour to the caller.
#pragma once

#include <cstdint>

struct Matrix4x4;

namespace Vell {

// The planes of a convex volume (normal, then d; inside where normal . p + d >= 0).
struct DbgConvexVolume
{
    float aPlanes[28][4] = {};
    uint64_t uCount = 0;
};

void DbgDrawVector(const float* pOrigin, const float* pVector, uint32_t uColor, int32_t nBatch);
void DbgDrawCross(const float* pCentre, float fHalfSize, uint32_t uColor, int32_t nBatch);
void DbgDrawBox(const float* pMin, const float* pMax, uint32_t uColor, int32_t nBatch);
void DbgDrawOrientedBox(const float* pMin, const float* pMax, const Matrix4x4& m, uint32_t uColor, int32_t nBatch);
void DbgDrawSpotCone(float fRange, float fAngle, const Matrix4x4& m, uint32_t uColor, int32_t nBatch);
void DbgDrawSphere(const float* pCentre, float fRadius, uint32_t uColor, int32_t nBatch);
void DbgDrawAxes(const Matrix4x4& m, float fLength, int32_t nBatch);
// Resets the Gr states but the depth test.
void DbgDrawCircle(const float* pCentre, float fRadius, uint32_t uColor);
void DbgDrawPlane(const float* pPlane, const float* pPoint, float fSize, uint32_t uColor);
void DbgDrawConvexVolume(const DbgConvexVolume& volume, uint8_t uAlpha);
// Red, yellow, magenta, green, cyan, blue by face index modulo 6; a negative index changes nothing.
void DbgFaceColor(int32_t nFace, uint8_t uAlpha);

} // namespace Vell
