/*
 * Publishes the collision functions to scripts by handing two name and function tables to
 * LuaRegisterFunctions, one under an empty table name for the globals and one under "async".
 * Scripts know a function by the string in its row, so changing a string breaks its callers while
 * renaming the C++ function does not. Both tables end with a null pair, and a new row has to stand
 * before it.
 */
#include "collision/luaCollision.h"

#include "collision/colAttackZ.h"
#include "collision/colCamera.h"
#include "collision/colJump.h"
#include "collision/colQueries.h"
#include "collision/colSegments.h"
#include "collision/colSpheres.h"
#include "collision/colVolumeQueries.h"
#include "collision/luaCollide.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// In the order scripts see them registered.
const luaL_Reg s_CollisionFunctions[] = {
    {"Collide", l_Collide},
    {"CollidePF", l_CollidePF},
    {"CollideUnits", l_CollideUnits},
    {"CollideSpheroid", l_CollideSpheroid},
    {"CollideSphere", l_CollideSphere},
    {"CollideSegmentsAll", l_CollideSegmentsAll},
    {"CollideSegmentsObjs", l_CollideSegmentsObjs},
    {"CollideSegmentsObj", l_CollideSegmentsObj},
    {"CollideSegmentsAny", l_CollideSegmentsAny},
    {"CollideSegmentsAnyPassing", l_CollideSegmentsAnyPassing},
    {"CollideSegmentsNearest", l_CollideSegmentsNearest},
    {"CollideSegmentsCamera", l_CollideSegmentsCamera},
    {"CollideSphereAndObject", l_CollideSphereAndObject},
    {"CollideSpheroidAndObject", l_CollideSpheroidAndObject},
    {"CollideSpheroidAndObjectBBox", l_CollideSpheroidAndObjectBBox},
    {"CollideSpheroidAndObjectPredictedBBox", l_CollideSpheroidAndObjectPredictedBBox},
    {"NearestCollisionToPoint", l_NearestCollisionToPoint},
    {"DistanceToObjBBox", l_DistanceToObjBBox},
    {"DistanceToObjPredictedBBox", l_DistanceToObjPredictedBBox},
    {"CollideRealPosContainer", l_CollideRealPosContainer},
    {"CloneRealPosContainer", l_CloneRealPosContainer},
    {"RealPosContainerToString", l_RealPosContainerToString},
    {"GetTeleportPoint", l_GetTeleportPoint},
    {"JumpGetPos", l_JumpGetPos},
    {"JumpLineGetPos", l_JumpLineGetPos},
    {"JumpWallGetPos", l_JumpWallGetPos},
    {"ChooseAttackZ", l_ChooseAttackZ},
    {"GetOffsetCursorPos", l_GetOffsetCursorPos},
    {nullptr, nullptr}};

} // namespace

// Registers the global names first and the async ones second.
void RegisterCollisionLua(lua_State* L)
{
    LuaRegisterFunctions(L, "", s_CollisionFunctions);
    static const luaL_Reg s_AsyncFunctions[] = {
        {"AsyncIntersectCylinderWithObstacles", l_AsyncIntersectCylinderWithObstacles},
        {"AsyncIntersectConeWithObstacles", l_AsyncIntersectConeWithObstacles},
        {nullptr, nullptr}};
    // Taken after the global functions are registered, so the lua_settop below removes just what
    // the async registration leaves on the stack. The caller then finds the stack at the height it
    // had here, whether or not the helper keeps its table there.
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, "async", s_AsyncFunctions);
    lua_settop(L, nTop);
}

} // namespace Kesh
