/*
 * Samples the height map of the current terrain and sends points just on or above the ground to
 * Gr, with world units divided by 100. The brush functions are presets: each fills in a style and
 * calls DbgDrawTerrainCircle, which walks a grid over the disc. Lines are cut into short pieces,
 * so that each vertex can take the height of the ground below it. The circle and the line reset
 * the Gr states and open their own primitive, so they must not be called while another one is
 * being gathered.
 */
#include "Vell/debug/reTerrainShapes.h"

#include <algorithm>
#include <cmath>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

int32_t GroundAt(const Kesh::Terrain& t, int32_t x, int32_t y)
{
    return Kesh::InterpolateHeightMap(Tamb::Point(x, y), t.GetHeightMap(), t.GetHMapWidth(), t.GetHMapHeight());
}

void Segment(float x0, float y0, float z0, float x1, float y1, float z1)
{
    GrVertex(x0, y0, z0);
    GrVertex(x1, y1, z1);
}

// First sample at or below the lower edge on the step grid, 0 when the edge is below 1.
int64_t FirstSample(int64_t nLow, int32_t nStep) { return nLow >= 1 ? int64_t(nStep) * (nLow / nStep) : 0; }

} // namespace

void DbgDrawTerrainCircle(const Tamb::Point& c, int32_t nInner, int32_t r, int32_t s, const DbgTerrainBrushStyle& style)
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    if (!t || !t->GetHeightMap())
        return;
    // FirstSample divides by the step, so zero becomes 1.
    if (s == 0)
        s = 1;
    int64_t nStride = s;
    // Large radii widen the spacing to hold down the number of markers: radius 10010 with step 100
    // gives 300, while below a radius of about 3333 the step stays as passed.
    if (Kesh::Vars::config_TileSizeTerrainBrushStep.m_nValue == 0)
        nStride = std::max<int64_t>(s, int64_t(double(r) * 0.0003 * s));
    if (nStride <= 0)
        return;
    GrReset();
    GrBegin(primLineList, grColor, 0);
    // Squares are taken in 64 bits, since a radius above 46340 would overflow 32.
    const int64_t r2 = int64_t(r) * r, a2 = int64_t(nInner) * nInner;
    // Samples beyond the map lie on no ground: the loops stay inside it.
    const int64_t nMaxX = t->GetMapWidth(), nMaxY = t->GetMapHeight();
    // Half the width of a cross: size 1 gives 0.2, which is 20 world units.
    const float e = style.fCrossSize * 0.2f;
    // Starting on a multiple of the step ties the markers to the world grid instead of the brush
    // centre: centre 1050, radius 500 and step 100 start at 500.
    int64_t y = FirstSample(int64_t(c.y) - r, s);
    if (y < 0)
        y = 0;
    for (; y < int64_t(c.y) + r && y <= nMaxY; y += nStride)
    {
        int64_t x = FirstSample(int64_t(c.x) - r, s);
        if (x < 0)
            x = 0;
        for (; x < int64_t(c.x) + r && x <= nMaxX; x += nStride)
        {
            const int64_t dx = x - c.x, dy = y - c.y, d2 = dx * dx + dy * dy;
            if (d2 > r2)
                continue;
            const int32_t z = GroundAt(*t, int32_t(x), int32_t(y));
            // The stem height in world units before scaling. It is 300 within the inner radius and
            // for radii up to 100, else it falls with the squared distance: radius 1000 at
            // distance 500 gives 225, and the rim gives 0.
            const int64_t w = d2 > a2 && r > 100 ? (r2 - d2) * 300 / r2 : 300;
            GrColor(style.uColor);
            const float X = float(x) / 100.0f, Y = float(y) / 100.0f;
            if (style.bStems)
                Segment(X, Y, float(z) / 100.0f, X, Y, float(z + int32_t(float(w) * style.fStemScale)) / 100.0f);
            if (style.bCrosses)
            {
                // The factor places the cross along the stem: 0 on the ground, 1 at the tip.
                const float h = float(z + int32_t(float(w) * style.fStemScale * style.fCrossHeightFactor)) / 100.0f;
                Segment(X - e, Y - e, h, X + e, Y + e, h);
                Segment(X + e, Y - e, h, X - e, Y + e, h);
            }
        }
    }
    GrEnd();
}

// Needs a primitive that the caller has begun. Without a terrain the ground counts as height 0.
void DbgTerrainVertex(const Tamb::Point& p)
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const int32_t z = t && t->GetHeightMap() ? GroundAt(*t, p.x, p.y) : 0;
    GrVertex(float(p.x) / 100.0f, float(p.y) / 100.0f, float(z + 1) / 100.0f);
}

void DbgDrawTerrainLine(const Tamb::Point& from, const Tamb::Point& to, uint32_t uColor)
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    if (!t || !t->GetHeightMap())
        return;
    Tamb::Point a = from, b = to;
    // Orders the ends by x, then y, because the loops below only step upwards.
    if (b.x < a.x || (b.x == a.x && b.y < a.y))
        std::swap(a, b);
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    // The length exactly while the squares fit, else (ends past half the integer range apart)
    // in double precision.
    const uint64_t ux = uint64_t(dx < 0 ? -dx : dx), uy = uint64_t(dy < 0 ? -dy : dy);
    // Both differences are below 2^31, so the sum of their squares stays below 2^63.
    const int64_t L = ux < (1ull << 31) && uy < (1ull << 31)
        ? int64_t(Tamb::IntSqrt64(ux * ux + uy * uy))
        : int64_t(std::sqrt(double(ux) * double(ux) + double(uy) * double(uy)));
    // The number of pieces, rounded up: length 500 gives 3.
    const int64_t n = (L + 199) / 200;
    GrReset();
    GrBegin(primLineStrip, grColor, 0);
    GrColor(uColor);
    auto vertex = [&](int32_t x, int32_t y) { DbgTerrainVertex(Tamb::Point(x, y)); };
    // The line through both ends, solved for the other coordinate in single precision (ends far
    // apart give coordinates past the integers: they convert as the processor does, without the
    // 32-bit differences overflowing).
    const float fC = float(b.y) * float(a.x) - float(b.x) * float(a.y);
    if (a.x != b.x)
    {
        // At least 1, or the loop would not advance.
        const int64_t nInc = n > 0 ? std::max<int64_t>(dx / n, 1) : 1;
        // The counter has 64 bits, so stepping past an end near the integer limit cannot wrap. The
        // last step is pulled back to the end point exactly.
        for (int64_t x = a.x;; x += nInc)
        {
            if (x > b.x)
                x = b.x;
            vertex(int32_t(x), Tamb::TruncToInt32((float(x) * float(-dy) + fC) / float(-dx)));
            if (x == b.x)
                break;
        }
    }
    else if (a.y != b.y)
    {
        const int64_t nInc = n > 0 ? std::max<int64_t>(dy / n, 1) : 1;
        for (int64_t y = a.y;; y += nInc)
        {
            if (y > b.y)
                y = b.y;
            vertex(Tamb::TruncToInt32((float(y) * float(-dx) - fC) / float(-dy)), int32_t(y));
            if (y == b.y)
                break;
        }
    }
    else
    {
        // Both ends coincide; the strip still gets two vertices.
        vertex(a.x, a.y);
        vertex(b.x, b.y);
    }
    GrEnd();
}

void DbgDrawTerrainQuad(const Tamb::Point& p0, const Tamb::Point& p1, const Tamb::Point& p2, const Tamb::Point& p3)
{
    DbgDrawTerrainLine(p0, p1, 0xFFFFFFFF);
    DbgDrawTerrainLine(p1, p2, 0xFFFFFFFF);
    DbgDrawTerrainLine(p2, p3, 0xFFFFFFFF);
    // The order of the two corners does not matter, as the line sorts its ends.
    DbgDrawTerrainLine(p0, p3, 0xFFFFFFFF);
}

void DbgDrawBrushTerrainType(const Tamb::Point& c, int32_t r)
{
    // Passing the radius as the inner radius too gives each marker the full height of 300. The
    // crosses lie on the ground.
    DbgDrawTerrainCircle(c, r, r, 100, {0xFF00FF00, 1, 1, 1.0f, 0.0f, 1.0f});
}

void DbgDrawBrushSetHeight(const Tamb::Point& c, int32_t nInner, int32_t r)
{
    // Crosses sit on the stem tips, so they follow the falloff towards the edge. Size 5 reaches
    // 100 units each way, as far as the next sample at the normal step.
    DbgDrawTerrainCircle(c, nInner, r, 100, {0xFFFFFFFF, 1, 1, 1.0f, 1.0f, 5.0f});
}

void DbgDrawBrushChangeHeight(const Tamb::Point& c, int32_t nInner, int32_t r, int32_t nChange, uint32_t uColor)
{
    // Stems go up to 900 units. A negative change puts the crosses at the tips, any other at the
    // foot.
    DbgDrawTerrainCircle(c, nInner, r, 100, {uColor, 1, 1, 3.0f, nChange < 0 ? 1.0f : 0.0f, 3.0f});
}

void DbgDrawBrushSmooth(const Tamb::Point& c, int32_t r)
{
    // No stems: wide crosses float 90 units above the ground, 0.3 of the full 300.
    DbgDrawTerrainCircle(c, r, r, 100, {0xFFFFFFFF, 0, 1, 1.0f, 0.3f, 10.0f});
}

void DbgDrawBrushDelete(const Tamb::Point& c, int32_t r)
{
    DbgDrawTerrainCircle(c, r, r, 100, {0xFFFF0000, 0, 1, 1.0f, 0.3f, 1.0f});
}

void DbgDrawBrushPlace(const Tamb::Point& c, int32_t r, int32_t nStep)
{
    // Crosses hover 30 units up, at the spacing the caller passes.
    DbgDrawTerrainCircle(c, r, r, nStep, {0xFFFFFFFF, 0, 1, 1.0f, 0.1f, 1.0f});
}

void DbgDrawBrushPassability(const Tamb::Point& c, int32_t r)
{
    // The same look as the terrain type brush, sampled twice as densely in each direction.
    DbgDrawTerrainCircle(c, r, r, 50, {0xFF00FF00, 1, 1, 1.0f, 0.0f, 1.0f});
}

} // namespace Vell
