// The path finder on fuzzed pass maps: a 40-byte head gives the settings entry, start, up to
// four destinations, the distance band and up to three tunnels; the rest is a pass map for the
// tools' reader (text or PGM, at most 96 cells a side). Checks the result codes, the start at
// the end of every path, inner points on passable cells or tunnel marks, every leg walkable (the
// segment between its points crosses passable cells only, as terrain.LinePassable walks it either
// way; not
// checked: a tunnel's crossing, and a leg from an end point that itself lies on a blocked
// cell), and the node pool.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathLineWalk.h"

namespace {

struct Head
{
    const uint8_t* p;
    int16_t I16()
    {
        const int16_t v = int16_t(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    uint8_t U8() { return *p++; }
};

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    constexpr size_t kHead = 40;
    if (uSize < kHead)
        return 0;
    Kesh::PassMapImage image;
    if (Kesh::ReadPassMap(reinterpret_cast<const char*>(pData) + kHead, uSize - kHead, image, 96))
        return 0;
    static Kesh::Terrain terrain;
    if (Kesh::BuildPassTerrain(image, terrain))
        return 0;
    Head h{pData};
    Kesh::PathfindSettings settings;
    Kesh::PathfindEntry& e = settings.m_Entries[0];
    e.nDepth = h.I16() & 0x3FFF;
    e.nMinArea = h.I16();
    e.nMaxSearchRadiusCoef = h.I16();
    e.nHeuristicMul = int8_t(h.U8());
    e.nRoadCost = int8_t(h.U8());
    e.nTerrainCost = int8_t(h.U8());
    e.uLarge = h.U8() & 1;
    e.uPassFlags = e.uLarge ? 2 : 1;
    settings.m_nMaxDepth = e.nDepth;
    settings.m_pTerrain = &terrain;
    Kesh::AStarPathfinder finder(&terrain, &settings);

    // x before y: the order of two reads in one argument list is the compiler's.
    const int16_t sx = h.I16(), sy = h.I16();
    const Tamb::Point start(sx, sy);
    std::vector<Tamb::Point> dests;
    const int nDests = h.U8() % 5;
    for (int i = 0; i < 4; ++i)
    {
        const int16_t dx = h.I16(), dy = h.I16();
        const Tamb::Point d(dx, dy);
        if (i < nDests)
            dests.push_back(d);
    }
    const int32_t nMax = h.I16(), nMin = h.I16();
    const int nTunnels = h.U8() % 4;
    for (int i = 0; i < nTunnels && size_t(h.p - pData) + 5 <= kHead; ++i)
    {
        const uint8_t ax = h.U8(), ay = h.U8(), bx = h.U8(), by = h.U8(), w = h.U8();
        auto c = [](uint8_t x, uint8_t y) { return Kesh::PassCellCenter(Kesh::PathCell{x, y}, 0); };
        Kesh::AStarPathfinder::AddTunnel(&settings, 1, c(ax % 96, ay % 96), c(bx % 96, by % 96), w, 1 + (w & 1), 0);
    }

    std::vector<Tamb::Point> path;
    const int32_t r = finder.FindPath(start, dests, 0, nMax, nMin, nullptr, path);
    Check(r == 0 || r == 0x2000 || r == 0x2400);
    Check(finder.GetNodeCount() <= finder.GetPoolSize());
    if (r != 0)
    {
        Check(!path.empty());
        Check(path.back() == start);
        for (size_t i = 1; i + 1 < path.size(); ++i)
        {
            const Kesh::PathCell c = Kesh::PointToPassCell(path[i], 0);
            Check(path[i].z == -1 || terrain.IsPassableCell(c.x, c.y, e.uPassFlags));
        }
        auto onPassable = [&](const Tamb::Point& p) {
            const Kesh::PathCell c = Kesh::PointToPassCell(p, 0);
            return c.IsValid() && terrain.IsPassableCell(c.x, c.y, e.uPassFlags);
        };
        for (size_t i = 1; i < path.size(); ++i)
        {
            if (path[i].z == -1 || (i == 1 && !onPassable(path[0])) ||
                (i + 1 == path.size() && !onPassable(path[i])))
                continue;
            for (int nWay = 0; nWay < 2; ++nWay)
            {
                GridLineWalker w;
                GridLineWalker::Init(w, path[i - nWay], path[i - 1 + nWay], 0);
                for (int n = 0; n < 1000 && !w.done; ++n)
                {
                    int32_t x, y;
                    w.Step(x, y);
                    Check(terrain.IsPassableCell(x, y, e.uPassFlags));
                }
                Check(w.done);
            }
        }
    }
    return 0;
}
