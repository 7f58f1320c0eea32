#include "collision/luaCollision.h"

#include "collision/colCamera.h"
#include "collision/colSegments.h"
#include "collision/colSpheres.h"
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
    {"CollideRealPosContainer", l_CollideRealPosContainer},
    {"CloneRealPosContainer", l_CloneRealPosContainer},
    {"RealPosContainerToString", l_RealPosContainerToString},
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
    {"GetOffsetCursorPos", l_GetOffsetCursorPos},
    {nullptr, nullptr}};

} // namespace

void RegisterCollisionLua(lua_State* L)
{
    LuaRegisterFunctions(L, "", s_CollisionFunctions);
}

} // namespace Kesh
