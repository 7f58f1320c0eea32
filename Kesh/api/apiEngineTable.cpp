#include "Kesh/api/apiEngineTable.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "Kesh/api/apiApp.h"
#include "Kesh/api/apiGeometry.h"
#include "Kesh/api/apiMap.h"
#include "Kesh/api/apiRender.h"
#include "Kesh/api/apiSceneParams.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/input/luaTerminal.h"
#include "Kesh/objects/luaObjectFuncs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Tamb/base/tbTime.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// In the order of the full table; families add their rows where their names fall. The rows
// the renderer serves (ReloadShadowBias, SetCubemap, GetCubemap) come with its own
// registration.
const luaL_Reg s_aEngineFunctions[] = {
    {"AreBinAssetsLoading", &l_AreBinAssetsLoading},
    {"BoundSegmentInBox", &l_BoundSegmentInBox},
    {"ClosestObjInsideEllipse", &l_ClosestObjInsideEllipse},
    {"ClosestPtPointRay", &l_ClosestPtPointRay},
    {"ClosestPtPointSegment", &l_ClosestPtPointSegment},
    {"ComposeRotation", &l_ComposeRotation},
    {"CopyToClipboard", &l_CopyToClipboard},
    {"DebugPrint", &l_DebugPrint},
    {"DistSegmentToPt", &l_DistSegmentToPt},
    {"DistSegmentToPt2D", &l_DistSegmentToPt2D},
    {"DistSegmentToPt2D2", &l_DistSegmentToPt2D2},
    {"DistSegmentToSegment2D", &l_DistSegmentToSegment2D},
    {"EngineChangeMap", &l_ChangeMap},
    {"EngineLoadGame", &l_LoadGame},
    {"EngineSaveGame", &l_SaveGame},
    {"ForceReloadBinAssets", &l_ForceReloadBinAssets},
    {"FullscreenMode", &l_FullscreenMode},
    {"GameObjectStats", &l_GameObjectStats},
    {"GetDOFParams", &l_GetDOFParams},
    {"GetFrameMark", &l_GetFrameMark},
    {"GetFromClipboard", &l_GetFromClipboard},
    {"GetLoadGameVersion", &l_GetLoadGameVersion},
    {"GetPolyOrientation2D", &l_GetPolyOrientation2D},
    {"GetRefreshRate", &l_GetRefreshRate},
    {"GetRenderFrame", &l_GetRenderFrame},
    {"GetRenderMode", &l_GetRenderMode},
    {"GetReverbParameters", &l_GetReverbParameters},
    {"GetRotationBetweenObjects", &l_GetRotationBetweenObjects},
    {"GetSceneParam", &l_GetSceneParam},
    {"GetSceneVectorParam", &l_GetSceneVectorParam},
    {"GetSummonPt", &l_GetSummonPt},
    {"GetSurfaces", &l_GetSurfaces},
    {"GetWindowDim", &l_GetWindowDim},
    {"InitRenderEngine", &l_InitRenderEngine},
    {"IntersectLineWithCircle2D", &l_IntersectLineWithCircle2D},
    {"IntersectLineWithLine2D", &l_IntersectLineWithLine2D},
    {"IntersectPolyWithCircle2D", &l_IntersectPolyWithCircle2D},
    {"IntersectPolyWithPoly2D", &l_IntersectPolyWithPoly2D},
    {"IntersectPolyWithSpline2D", &l_IntersectPolyWithSpline2D},
    {"IntersectRayWithBox", &l_IntersectRayWithBox},
    {"IntersectRayWithObject", &l_IntersectRayWithObject},
    {"IntersectRayWithObstacles", &l_IntersectRayWithObstacles},
    {"IntersectRayWithScafHeight", &l_IntersectRayWithScafHeight},
    {"IntersectRayWithSegment2D", &l_IntersectRayWithSegment2D},
    {"IntersectSegmentCylinder", &l_IntersectSegmentCylinder},
    {"IntersectSegmentWithCircle2D", &l_IntersectSegmentWithCircle2D},
    {"IntersectSegmentWithSegment2D", &l_IntersectSegmentWithSegment2D},
    {"IsBehind2D", &l_IsBehind2D},
    {"IsQuitInProcess", &l_IsQuitInProcess},
    {"IsRenderModeChanging", &l_IsRenderModeChanging},
    {"IsVsync", &l_IsVsync},
    {"LoadBinAssets", &l_LoadBinAssets},
    {"MapCollectGC", &l_MapCollectGC},
    {"MapObjectStats", &l_MapObjectStats},
    {"OrientationToAxisAngle", &l_OrientationToAxisAngle},
    {"OrientAxisToObjAxis", &l_OrientAxisToObjAxis},
    {"OrientAxisToObjAxis2D", &l_OrientAxisToObjAxis2D},
    {"OrientAxisToObjAxis2DXYZ", &l_OrientAxisToObjAxis2DXYZ},
    {"OrientAxisToObjAxisXYZ", &l_OrientAxisToObjAxisXYZ},
    {"OrientAxisToVector", &l_OrientAxisToVector},
    {"OrientAxisToVectorXYZ", &l_OrientAxisToVectorXYZ},
    {"quit", &l_quit},
    {"ReloadStaticClasses", &l_ReloadStaticClasses},
    {"ReloadTextureHeaders", &l_ReloadTextureHeaders},
    {"RenderDocProfile", &l_RenderDocProfile},
    {"RenderFrame", &l_RenderFrame},
    {"ScreenshotWritten", &l_ScreenshotWritten},
    {"SetCameraOffset", &l_SetCameraOffset},
    {"SetDOFParams", &l_SetDOFParams},
    {"SetRenderMode", &l_SetRenderMode},
    {"SetReverbParameters", &l_SetReverbParameters},
    {"SetSceneParam", &l_SetSceneParam},
    {"SetSceneVectorParam", &l_SetSceneVectorParam},
    {"SetupDirectories", &l_SetupDirectories},
    {"ToBBox", &l_ToBBox},
    {"UpdateRenderEngineTime", &l_UpdateRenderEngineTime},
    {"WriteScreenshot", &l_WriteScreenshot},
    {"__procall_errorhandler", &__procall_errorhandler},
    {nullptr, nullptr},
};

// The file functions' folder rows come with their family.
const luaL_Reg s_aFolderFunctions[] = {
    {nullptr, nullptr},
};

const LuaIntConstant s_aRenderConstants[] = {
    {"ptLineList", 2}, {"ptLineStrip", 3}, {"ptTriList", 0}, {"ptTriStrip", 1},
    {"ptPointList", 4}, {"trmNormal", 0}, {"trmIce", 1}, {nullptr, 0},
};

} // namespace

const luaL_Reg* GetEngineFunctions()
{
    return s_aEngineFunctions;
}

size_t GetEngineFunctionCount()
{
    return std::size(s_aEngineFunctions) - 1;
}

void RegisterEngineFunctions(lua_State* L)
{
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_aEngineFunctions);
    LuaRegisterFunctions(L, nullptr, s_aFolderFunctions);
    LuaSetIntConstants(L, "const", s_aRenderConstants);
    lua_settop(L, nTop);
}

int l_GetPreciseTicks(lua_State* L)
{
    // Without one number the unit is milliseconds.
    uint32_t uUnit = 1000;
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER)
    {
        lua_Integer n = 0;
        if (lua_isinteger(L, 1))
            n = lua_tointeger(L, 1);
        else
        {
            const double d = std::floor(lua_tonumber(L, 1));
            n = d >= -9.2e18 && d <= 9.2e18 ? lua_Integer(d) : 0;
        }
        uUnit = uint32_t(uint64_t(n));
    }
    lua_pushinteger(L, int32_t(Tamb::GetPreciseTicks(uUnit)));
    return 1;
}

int l_IsShuttingDown(lua_State* L)
{
    Realm* pRealm = nullptr;
    if (g_pGameSession)
        pRealm = GameSession::GetRealm() ? GameSession::GetRealm() : GameSession::GetDyingRealm();
    lua_pushboolean(L, pRealm && pRealm->IsBeingDestroyed());
    return 1;
}

void RegisterTimeFunctions(lua_State* L)
{
    static const luaL_Reg s_aTime[] = {
        {"GetPreciseTicks", &l_GetPreciseTicks},
        {"IsShuttingDown", &l_IsShuttingDown},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_aTime);
    lua_settop(L, nTop);
}

} // namespace Kesh
