// Entity surfaces of game objects placed in the world: the walk that places them, the apply
// lists that carry them to the terrain, and the engine's object and realm services built on
// them (surface boxes, re-application per patch, invalidation).
#pragma once

#include <cstdint>
#include <vector>

#include "objects/objGameObject.h"

struct lua_State;

namespace Kesh {

class IWorldSurfaceVisitor
{
public:
    // False stops the walk.
    virtual bool Visit(const WorldSurface& s) = 0;

protected:
    ~IWorldSurfaceVisitor() = default;
};

// Triangles gathered per surface kind: three points and one byte each.
struct SurfaceApplyLists
{
    static constexpr int nLists = nSurfaceTypes;
    std::vector<Tamb::Point> points[nLists];
    std::vector<uint8_t> bytes[nLists];
    int32_t counts[nLists] = {};
    void Clear();
};

// The pass-grid writers of collision (code 1) and blockpass (code 8) triangles: the ordinary
// spheroid's and the large one's. Null restores the engine's.
using PassTriangleWriter = void (*)(GameObject* pObject, const Tamb::Box& passBox, const Tamb::Point* pTriangles,
                                    int32_t nCount, uint32_t uCode);
void SetPassTriangleWriters(PassTriangleWriter pOrdinary, PassTriangleWriter pLarge);
// The engine's writers: cells passable in the tested grid (ordinary, or large-unit) where the
// spheroid touches a triangle lose their bit (the ordinary one in both grids).
void BlockPassCellsBySurfaces(GameObject* pObject, const Tamb::Box& passBox, const Tamb::Point* pTriangles,
                              int32_t nCount, uint32_t uCode);
void BlockLargePassCellsBySurfaces(GameObject* pObject, const Tamb::Box& passBox, const Tamb::Point* pTriangles,
                                   int32_t nCount, uint32_t uCode);

// Script function GetSelectionShape(entity, state[, kind]).
int l_GetSelectionShape(lua_State* L);
void RegisterSelectionShapeFunction(lua_State* L);

} // namespace Kesh
