// A pass map for the path benches: the image, the terrain built from it, path-finder settings and
// a finder over them.
#pragma once

#include <memory>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"

namespace Bench {

struct PassMap
{
    Kesh::PassMapImage image;
    std::unique_ptr<Kesh::Terrain> terrain;
    std::unique_ptr<Kesh::PathfindSettings> settings;
    std::unique_ptr<Kesh::AStarPathfinder> finder;

    // Builds everything from the image; pEntry, when given, is pf class 0 (the finder's pools
    // are sized for its depth).
    void Build(const Kesh::PathfindEntry* pEntry = nullptr)
    {
        terrain = std::make_unique<Kesh::Terrain>();
        Kesh::BuildPassTerrain(image, *terrain);
        settings = std::make_unique<Kesh::PathfindSettings>();
        if (pEntry)
        {
            settings->m_Entries[0] = *pEntry;
            settings->m_nMaxDepth = pEntry->nDepth;
        }
        settings->m_pTerrain = terrain.get();
        finder = std::make_unique<Kesh::AStarPathfinder>(terrain.get(), settings.get());
    }
};

} // namespace Bench
