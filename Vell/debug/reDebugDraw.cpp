#include "Vell/debug/reDebugDraw.h"

#include <algorithm>
#include <initializer_list>

#include "Tamb/math/mathSpline.h"
#include "Vell/effects/reClusteredLights.h"

namespace Vell {

Tamb::Point g_vDebugOffset(0, 0, 10);

DbgVectorsRenderable& DbgVectorsRenderable::Get()
{
    static DbgVectorsRenderable s_Instance;
    return s_Instance;
}

DbgSplinesRenderable& DbgSplinesRenderable::Get()
{
    static DbgSplinesRenderable s_Instance;
    return s_Instance;
}

DbgPolygonesRenderable& DbgPolygonesRenderable::Get()
{
    static DbgPolygonesRenderable s_Instance;
    return s_Instance;
}

DbgBoxRenderable& DbgBoxRenderable::Get()
{
    static DbgBoxRenderable s_Instance;
    return s_Instance;
}

DbgTerrainRectRenderable& DbgTerrainRectRenderable::Get()
{
    static DbgTerrainRectRenderable s_Instance;
    return s_Instance;
}

DbgTerrainCircleRenderable& DbgTerrainCircleRenderable::Get()
{
    static DbgTerrainCircleRenderable s_Instance;
    return s_Instance;
}

void DbgSplinesRenderable::AddSpline(const std::vector<Tamb::Point>& points, uint32_t uColor, int32_t /*nUnused*/,
                                     int32_t nSegments)
{
    if (nSegments < 0)
    {
        // The arcs share their end points: p0..p3, p3..p6, ...
        int64_t nLength = 0;
        for (size_t i = 0; i + 3 < points.size(); i += 3)
        {
            BS3Spline arc;
            std::copy(points.begin() + std::ptrdiff_t(i), points.begin() + std::ptrdiff_t(i + 4), arc.p);
            nLength += BS3GetSplineLengthEst(arc);
        }
        nSegments = int32_t(std::clamp<int64_t>(nLength / 100, 2, INT32_MAX));
    }
    Add({points, uColor, nSegments});
}

void DbgAddPointMarker(const Tamb::Point& point, uint32_t uColor)
{
    DbgVectorsRenderable& vectors = DbgVectorsRenderable::Get();
    for (const Tamb::Point& v : {Tamb::Point(0, 0, -10), Tamb::Point(0, 0, 10), Tamb::Point(0, -10, 0),
                                 Tamb::Point(0, 10, 0), Tamb::Point(-10, 0, 0), Tamb::Point(10, 0, 0)})
        vectors.AddVector(point, v, uColor);
}

void ConnectClusterWireframe(bool bConnect)
{
    if (!bConnect)
    {
        Clustered::g_pfnDebugLine = nullptr;
        Clustered::g_pfnDebugPoint = nullptr;
        return;
    }
    Clustered::g_pfnDebugLine = [](const int32_t* pOrigin, const int32_t* pVector, uint32_t uColor) {
        DbgVectorsRenderable::Get().AddVector(Tamb::Point(pOrigin[0], pOrigin[1], pOrigin[2]),
                                              Tamb::Point(pVector[0], pVector[1], pVector[2]), uColor);
    };
    Clustered::g_pfnDebugPoint = [](const int32_t* pPos, uint32_t uColor) {
        DbgAddPointMarker(Tamb::Point(pPos[0], pPos[1], pPos[2]), uColor);
    };
}

void DbgClearVectors()
{
    DbgVectorsRenderable::Get().Clear();
    DbgSplinesRenderable::Get().Clear();
    DbgPolygonesRenderable::Get().Clear();
    DbgBoxRenderable::Get().Clear();
    DbgTerrainRectRenderable::Get().Clear();
    DbgTerrainCircleRenderable::Get().Clear();
}

} // namespace Vell
