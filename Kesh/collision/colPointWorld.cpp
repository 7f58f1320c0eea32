/*
 * Fills one constant table with the height and position functions and returns a reference to it,
 * so that callers share the same table.
 */
#include "collision/colPointWorld.h"

#include "collision/colStepZ.h"
#include "collision/colWalkable.h"
#include "objects/luaObjects.h"

namespace Kesh {

namespace {

int32_t PointWorldWalkableZ(Tamb::Point& p)
{
    return GetWalkableZ(p);
}

constexpr PointWorld s_EnginePointWorld = {
    &PointWorldWalkableZ,
    &ComputeStepZ,
    &LuaGetPointOrObjectPos,
};

} // namespace

const PointWorld& GetEnginePointWorld()
{
    return s_EnginePointWorld;
}

} // namespace Kesh
