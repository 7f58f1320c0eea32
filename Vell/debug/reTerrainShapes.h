// Shapes that lie on the loaded terrain, drawn at once with Gr for the map editor's cursors: a
// brush disc as a field of markers (a stem and a small cross each, lower towards the edge) and
// lines and quads that follow the ground. Integer world points; Gr gets them divided by 100.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Vell {

struct DbgTerrainBrushStyle
{
    uint32_t uColor = 0xFFFFFFFF;
    uint8_t bStems = 1;
    uint8_t bCrosses = 1;
    float fStemScale = 1.0f;
    float fCrossHeightFactor = 0.0f;
    float fCrossSize = 1.0f;
};

// Markers every step (config.TileSizeTerrainBrushStep 0: sparser for large radii) over the disc;
// full weight within the inner radius. Nothing without a terrain; only samples on the map.
void DbgDrawTerrainCircle(const Tamb::Point& centre, int32_t nInner, int32_t nRadius, int32_t nStep,
                          const DbgTerrainBrushStyle& style);
void DbgDrawTerrainLine(const Tamb::Point& from, const Tamb::Point& to, uint32_t uColor);
void DbgDrawTerrainQuad(const Tamb::Point& p0, const Tamb::Point& p1, const Tamb::Point& p2, const Tamb::Point& p3);
// One Gr vertex at the point, 1 unit above the ground.
void DbgTerrainVertex(const Tamb::Point& p);

void DbgDrawBrushTerrainType(const Tamb::Point& c, int32_t r);
void DbgDrawBrushSetHeight(const Tamb::Point& c, int32_t nInner, int32_t r);
void DbgDrawBrushChangeHeight(const Tamb::Point& c, int32_t nInner, int32_t r, int32_t nChange, uint32_t uColor);
void DbgDrawBrushSmooth(const Tamb::Point& c, int32_t r);
void DbgDrawBrushDelete(const Tamb::Point& c, int32_t r);
void DbgDrawBrushPlace(const Tamb::Point& c, int32_t r, int32_t nStep);
void DbgDrawBrushPassability(const Tamb::Point& c, int32_t r);

} // namespace Vell
