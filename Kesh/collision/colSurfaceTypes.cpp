// Painting a terrain type under an object's surfaces, and bringing the unpainted type back.
#include <vector>

#include "collision/colSurfaces.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

namespace {

// Copies the three corners of each visited triangle to the end of the caller's vector, which must
// outlive the collector.
class TriangleCollector final : public IWorldSurfaceVisitor
{
public:
    explicit TriangleCollector(std::vector<Point>& out) : m_Out(out) {}
    bool Visit(const WorldSurface& s) override
    {
        m_Out.insert(m_Out.end(), s.m_aCorners, s.m_aCorners + 3);
        return true;
    }

private:
    std::vector<Point>& m_Out;
};

} // namespace

// Paints nType under the surface kinds in uMask and returns the flat bounding box of their
// triangles. A negative nType restores instead of painting. The box is not cut to the terrain, and
// stays as default-constructed when no triangle was found.
Box GameObject::SetSurfacesTerrainType(int32_t nType, uint32_t uMask)
{
    Box box;
    Terrain* t = GetCurrentTerrain();
    if (uMask == 0 || !t || !IsPlaced())
        return box;
    const Box clip(Point(0, 0), Point(t->GetTMapWidth() - 1, t->GetTMapHeight() - 1));
    const bool bRestore = nType < 0;
    std::vector<Point> tris;
    bool bFirst = true;
    for (int32_t k = 0; k < nStateSurfaceTypes; ++k)
    {
        if (!(uMask & (1u << k)) || GetSurfaceCount(k) == 0)
            continue;
        tris.clear();
        TriangleCollector c(tris);
        ForEachWorldSurface(k, c);
        for (size_t i = 0; i + 2 < tris.size(); i += 3)
        {
            for (int j = 0; j < 3; ++j)
            {
                // Only x and y are taken, so the returned box has no height even for 3D surfaces.
                const Point q(tris[i + j].x, tris[i + j].y);
                // The first corner seeds the box, so the default box's own bounds never enter the
                // result.
                if (bFirst)
                    box = Box(q, q), bFirst = false;
                else
                    box.AddPoint(q);
            }
            t->SetTypeTriangle(clip, &tris[i], uint8_t(nType), bRestore);
        }
    }
    return box;
}

} // namespace Kesh
