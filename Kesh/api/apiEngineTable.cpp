/*
 * Binds script names to their C functions and hands the lists to the registration helpers.
 * RegisterEngineFunctions passes on the large table, the two folder rows and the render constants,
 * in that order; RegisterTimeFunctions adds two more functions, so a Lua state needs both calls to
 * get all the names. Both put the Lua stack back to the height they found. GetEngineFunctions and
 * GetEngineFunctionCount show the large table alone to other code. The tables themselves are
 * constant; the two functions defined here read the clock and the game session's realms at each
 * call.
 */
#include "Kesh/api/apiEngineTable.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "Kesh/api/apiApp.h"
#include "Kesh/api/apiDesktop.h"
#include "Kesh/api/apiEncodings.h"
#include "Kesh/api/apiEntities.h"
#include "Kesh/api/apiGeometry.h"
#include "Kesh/api/apiGridWalks.h"
#include "Kesh/api/apiGroups.h"
#include "Kesh/api/apiLighting.h"
#include "Kesh/api/apiMap.h"
#include "Kesh/api/apiMemorySave.h"
#include "Kesh/api/apiPicking.h"
#include "Kesh/api/apiPixels.h"
#include "Kesh/api/apiPolygons.h"
#include "Kesh/api/apiRender.h"
#include "Kesh/api/apiSceneParams.h"
#include "Kesh/api/apiSystem.h"
#include "Kesh/api/apiTransforms.h"
#include "Kesh/api/apiWalkable.h"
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
    {"AddSurfacesTerrainRemap", &l_AddSurfacesTerrainRemap},
    {"AllocALot", &l_DoNothing},
    {"AngleDiff", &l_AngleDiff},
    {"AreBinAssetsLoading", &l_AreBinAssetsLoading},
    {"BoundSegmentInBox", &l_BoundSegmentInBox},
    {"BreadthFirstSearch", &l_BreadthFirstSearch},
    {"CalcBrightnessFromSliderPos", &l_CalcBrightnessFromSliderPos},
    {"CalcSliderPosFromBrightness", &l_CalcSliderPosFromBrightness},
    {"CameraPosLastRenderedFrame", &l_CameraPosLastRenderedFrame},
    {"CenterOfMasses", &l_CenterOfMasses},
    {"CleanupMemorySavegame", &l_CleanupMemorySavegame},
    {"ClearIgnoredErrors", &l_ClearIgnoredErrors},
    {"ClosestObjInsideEllipse", &l_ClosestObjInsideEllipse},
    {"ClosestPtPointRay", &l_ClosestPtPointRay},
    {"ClosestPtPointSegment", &l_ClosestPtPointSegment},
    {"ColorLin2SRGB", &l_ColorLin2SRGB},
    {"ColorSRGB2Lin", &l_ColorSRGB2Lin},
    {"CompDistances", &l_CompDistances},
    {"ComposeRotation", &l_ComposeRotation},
    {"CompTables", &l_CompTables},
    {"ConvertToOSPath", &l_ConvertToOSPath},
    {"ConvexHull2D", &l_ConvexHull2D},
    {"CopyToClipboard", &l_CopyToClipboard},
    {"dbgMemoryAllocationTest", &l_DoNothing},
    {"DebugPrint", &l_DebugPrint},
    {"DebugSetBlockPassPos", &l_DebugSetBlockPassPos},
    {"DeleteFolderTree", &l_DeleteFolderTree},
    {"DistSegmentToPt", &l_DistSegmentToPt},
    {"DistSegmentToPt2D", &l_DistSegmentToPt2D},
    {"DistSegmentToPt2D2", &l_DistSegmentToPt2D2},
    {"DistSegmentToSegment2D", &l_DistSegmentToSegment2D},
    {"DumpMemStats", &l_DoNothing},
    {"DumpStrIDs", &l_DoNothing},
    {"EncodeNumbersToString", &l_EncodeNumbersToString},
    {"EncodePointsToString", &l_EncodePointsToString},
    {"EngineChangeMap", &l_ChangeMap},
    {"EngineLoadGame", &l_LoadGame},
    {"EngineSaveGame", &l_SaveGame},
    {"ExeChecksumAndTimestamp", &l_ExeChecksumAndTimestamp},
    {"FileSize", &l_FileSize},
    {"FlushLogFile", &l_FlushLogFile},
    {"ForceReloadBinAssets", &l_ForceReloadBinAssets},
    {"FullscreenMode", &l_FullscreenMode},
    {"GameObjectStats", &l_GameObjectStats},
    {"GameToCamera", &l_GameToCamera},
    {"GameToScreen", &l_GameToScreen},
    {"GameToScreenFromView", &l_GameToScreenFromView},
    {"GetAllEntities", &l_GetAllEntities},
    {"GetAppId", &l_GetAppId},
    {"GetAppName", &l_GetAppName},
    {"GetAvailablePhysicalMemory", &l_GetAvailablePhysicalMemory},
    {"GetCameraLH", &l_GetCameraLH},
    {"GetClosestSurfHitPoint", &l_GetClosestSurfHitPoint},
    {"GetClosestWalkSurfHitPoint", &l_GetClosestWalkSurfHitPoint},
    {"GetComputerName", &l_GetComputerName},
    {"GetCPUInfo", &l_GetCPUInfo},
    {"GetCursorObjSel", &l_GetCursorObjSel},
    {"GetCWD", &l_GetCWD},
    {"GetDate", &l_GetDate},
    {"GetDOFParams", &l_GetDOFParams},
    {"GetEntityBoundingBox", &l_GetEntityBoundingBox},
    {"GetEntityFadeDistances", &l_GetEntityFadeDistances},
    {"GetEntityMaxSurfacesBox", &l_GetEntityMaxSurfacesBox},
    {"GetEntityMaxSurfacesRadius", &l_GetEntityMaxSurfacesRadius},
    {"GetEntityNumSurfaces", &l_GetEntityNumSurfaces},
    {"GetEntitySize", &l_GetEntitySize},
    {"GetExecDirectory", &l_GetExecDirectory},
    {"GetExecName", &l_GetExecName},
    {"GetFrameMark", &l_GetFrameMark},
    {"GetFromClipboard", &l_GetFromClipboard},
    {"GetGameObjectStats", &l_GetGameObjectStats},
    {"GetInheritedEntities", &l_GetInheritedEntities},
    {"GetLastError", &l_GetLastError},
    {"GetLoadGameVersion", &l_GetLoadGameVersion},
    {"GetLogFile", &l_GetLogFile},
    {"GetMachineID", &l_GetMachineID},
    {"GetMapPath", &l_GetMapPath},
    {"GetMaxStrIDMemoryStats", &l_GetMaxStrIDMemoryStats},
    {"GetMemoryInfo", &l_GetMemoryInfo},
    {"GetMouseCursor", &l_GetMouseCursor},
    {"GetOSName", &l_GetOSName},
    {"GetOSVersion", &l_GetOSVersion},
    {"GetPerformanceMarkerElapsedTime", &l_GetPerformanceMarkerElapsedTime},
    {"GetPolyOrientation2D", &l_GetPolyOrientation2D},
    {"GetPreciseCursorObj", &l_GetPreciseCursorObj},
    {"GetRefreshRate", &l_GetRefreshRate},
    {"GetRenderFrame", &l_GetRenderFrame},
    {"GetRenderMode", &l_GetRenderMode},
    {"GetRenderPerformanceStats", &l_GetRenderPerformanceStats},
    {"GetReverbParameters", &l_GetReverbParameters},
    {"GetRotationBetweenObjects", &l_GetRotationBetweenObjects},
    {"GetSceneParam", &l_GetSceneParam},
    {"GetSceneVectorParam", &l_GetSceneVectorParam},
    {"GetSpotNameByType", &l_GetSpotNameByType},
    {"GetStateIdx", &l_GetStateIdx},
    {"GetStateName", &l_GetStateName},
    {"GetStateSpeedModifier", &l_GetStateSpeedModifier},
    {"GetStateStepModifier", &l_GetStateStepModifier},
    {"GetStepZ", &l_GetStepZ},
    {"GetSummonPt", &l_GetSummonPt},
    {"GetSunPos", &l_GetSunPos},
    {"GetSurfaceCursorFanPt", &l_GetSurfaceCursorFanPt},
    {"GetSurfaces", &l_GetSurfaces},
    {"GetSystemDPI", &l_GetSystemDPI},
    {"gettablesizes", &l_gettablesizes},
    {"GetTerrainCursor", &l_GetTerrainCursor},
    {"GetTerrainCursorObj", &l_GetTerrainCursorObj},
    {"GetTerrainCursorObjSel", &l_GetTerrainCursorObjSel},
    {"GetTerrainCursorXY", &l_GetTerrainCursorXY},
    {"GetTerrainGamepadCursor", &l_GetTerrainGamepadCursor},
    {"GetTerrainRenderMode", &l_GetTerrainRenderMode},
    {"GetTerrainTextureFiles", &l_GetTerrainTextureFiles},
    {"GetUsername", &l_GetUsername},
    {"GetWalkableObject", &l_GetWalkableObject},
    {"GetWalkableZ", &l_GetWalkableZ},
    {"GetWalkableZInRadius", &l_GetWalkableZInRadius},
    {"GetWindowDim", &l_GetWindowDim},
    {"HideMouseCursor", &l_HideMouseCursor},
    {"InitRenderEngine", &l_InitRenderEngine},
    {"InMarkingVolume", &l_InMarkingVolume},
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
    {"IsCFunction", &l_IsCFunction},
    {"IsDebuggerPresent", &l_IsDebuggerPresent},
    {"IsEntityStateInherited", &l_IsEntityStateInherited},
    {"IsEntityStateUnpacked", &l_IsEntityStateUnpacked},
    {"IsEntityUnpacked", &l_IsEntityUnpacked},
    {"IsFocused", &l_IsFocused},
    {"IsMouseCursorHidden", &l_IsMouseCursorHidden},
    {"IsPointInsidePoly2D", &l_IsPointInsidePoly2D},
    {"IsQuitInProcess", &l_IsQuitInProcess},
    {"IsRenderModeChanging", &l_IsRenderModeChanging},
    {"IsValidEntity", &l_IsValidEntity},
    {"IsVsync", &l_IsVsync},
    {"LoadBinAssets", &l_LoadBinAssets},
    {"LoadToMemory_Desktop", &l_LoadToMemory_Desktop},
    {"LogOnlyPrint", &l_LogOnlyPrint},
    {"MapCollectGC", &l_MapCollectGC},
    {"MapObjectStats", &l_MapObjectStats},
    {"MemCheckpoint", &l_DoNothing},
    {"MinOrientedRectangle2D", &l_MinOrientedRectangle2D},
    {"MountToMemory_Desktop", &l_MountToMemory_Desktop},
    {"NumberToString", &l_NumberToString},
    {"OffsetConvexPoly2D", &l_OffsetConvexPoly2D},
    {"OpenAddress", &l_OpenAddress},
    {"OpenBrowseDialog", &l_OpenBrowseDialog},
    {"OrientationToAxisAngle", &l_OrientationToAxisAngle},
    {"OrientAxisToObjAxis", &l_OrientAxisToObjAxis},
    {"OrientAxisToObjAxis2D", &l_OrientAxisToObjAxis2D},
    {"OrientAxisToObjAxis2DXYZ", &l_OrientAxisToObjAxis2DXYZ},
    {"OrientAxisToObjAxisXYZ", &l_OrientAxisToObjAxisXYZ},
    {"OrientAxisToVector", &l_OrientAxisToVector},
    {"OrientAxisToVectorXYZ", &l_OrientAxisToVectorXYZ},
    {"OverloadFile", &l_DoNothing},
    {"PackCObjects", &l_PackCObjects},
    {"PassabilityConvexHull", &l_PassabilityConvexHull},
    {"PerformanceMarker", &l_PerformanceMarker},
    {"PlanetToScreen", &l_PlanetToScreen},
    {"Poly2DBoundingBox", &l_Poly2DBoundingBox},
    {"Poly2DBoundingCircle", &l_Poly2DBoundingCircle},
    {"Poly2DCenter", &l_Poly2DCenter},
    {"Poly2DGetCenter", &l_Poly2DGetCenter},
    {"Poly2DTransform", &l_Poly2DTransform},
    {"PrecompileShaders", &l_DoNothing},
    {"procall", &l_procall},
    {"quit", &l_quit},
    {"RasterizeLine", &l_RasterizeLine},
    {"RegistryRead", &l_RegistryRead},
    {"RegistryWrite", &l_RegistryWrite},
    {"ReloadClassEntities", &l_ReloadClassEntities},
    {"ReloadEntities", &l_ReloadEntities},
    {"ReloadStaticClasses", &l_ReloadStaticClasses},
    {"ReloadTextureHeaders", &l_ReloadTextureHeaders},
    {"RenderDocProfile", &l_RenderDocProfile},
    {"RenderFrame", &l_RenderFrame},
    {"RequestPixel", &l_RequestPixel},
    {"RequestPixelWorldPos", &l_RequestPixelWorldPos},
    {"ResetMemStats", &l_ResetMemStats},
    {"ReturnPixel", &l_ReturnPixel},
    {"ReturnPixelWorldPos", &l_ReturnPixelWorldPos},
    {"RotateObjectsAroundCenter", &l_RotateObjectsAroundCenter},
    {"SaveFromMemory_Desktop", &l_SaveFromMemory_Desktop},
    {"ScreenshotWritten", &l_ScreenshotWritten},
    {"ScreenToGame", &l_ScreenToGame},
    {"ScreenToPlanet", &l_ScreenToPlanet},
    {"SeedToSpherePoint", &l_SeedToSpherePoint},
    {"SetAppMouseCursor", &l_SetAppMouseCursor},
    {"SetCameraOffset", &l_SetCameraOffset},
    {"SetDOFParams", &l_SetDOFParams},
    {"SetEntityFadeDistances", &l_SetEntityFadeDistances},
    {"SetMouseDeltaMode", &l_SetMouseDeltaMode},
    {"SetOrientaionTo", &l_SetOrientaionTo},
    {"SetRenderMode", &l_SetRenderMode},
    {"SetReverbParameters", &l_SetReverbParameters},
    {"SetSceneParam", &l_SetSceneParam},
    {"SetSceneVectorParam", &l_SetSceneVectorParam},
    {"SetStateSpeedModifier", &l_SetStateSpeedModifier},
    {"SetStateStepModifier", &l_SetStateStepModifier},
    {"SetStepZ", &l_SetStepZ},
    {"SetSurfacesTerrainRemap", &l_SetSurfacesTerrainRemap},
    {"SetTerrainRenderMode", &l_SetTerrainRenderMode},
    {"SetTimeOfDay", &l_SetTimeOfDay},
    {"SetUIMouseCursor", &l_SetUIMouseCursor},
    {"SetupDirectories", &l_SetupDirectories},
    {"SetWaitMouseCursor", &l_SetWaitMouseCursor},
    {"SetWaitMouseCursorFile", &l_SetWaitMouseCursorFile},
    {"ShowMouseCursor", &l_ShowMouseCursor},
    {"ShowVirtualKeyboard", &l_ShowVirtualKeyboard},
    {"sprocall", &l_sprocall},
    {"StringToNumber", &l_StringToNumber},
    {"SystemMessageBox", &l_SystemMessageBox},
    {"tco", &l_GetTerrainCursorObj},
    {"ThousandsSeparator", &l_ThousandsSeparator},
    {"ToBBox", &l_ToBBox},
    {"UnmountMemory_Desktop", &l_UnmountMemory_Desktop},
    {"UnpackCObjects", &l_UnpackCObjects},
    {"UpdateRenderEngineTime", &l_UpdateRenderEngineTime},
    {"VirtualKeyboardHeight", &l_VirtualKeyboardHeight},
    {"WriteScreenshot", &l_WriteScreenshot},
    {"__finish_sprocall", &l___finish_sprocall},
    {"__InternalLuaAssertTest", &l___InternalLuaAssertTest},
    {"__procall_errorhandler", &__procall_errorhandler},
    {nullptr, nullptr},
};

// These rows stand outside s_aEngineFunctions, so GetEngineFunctions() and
// GetEngineFunctionCount() leave them out: code that walks the large table does not meet IsFolder
// or IsFolderUnpacked. A new row belongs above the null pair, because the array is passed on
// without a length.
const luaL_Reg s_aFolderFunctions[] = {
    {"IsFolderUnpacked", &l_IsFolderUnpacked},
    {"IsFolder", &l_IsFolder},
    {nullptr, nullptr},
};

// Two groups share this list and their numbers overlap: ptTriList and trmNormal are both 0,
// ptTriStrip and trmIce are both 1. A value alone therefore does not tell its group, and a name
// fits only where its own group is expected. As 0 is a real value here, the end of the list can be
// known only by the null name in the last row, not by its number.
const LuaIntConstant s_aRenderConstants[] = {
    {"ptLineList", 2}, {"ptLineStrip", 3}, {"ptTriList", 0}, {"ptTriStrip", 1},
    {"ptPointList", 4}, {"trmNormal", 0}, {"trmIce", 1}, {nullptr, 0},
};

} // namespace

// Gives out the table itself, not a copy; it has static storage and stays valid for the whole run.
// A name and a function are not tied one to one: several names share l_DoNothing, and "tco" runs
// the same function as "GetTerrainCursorObj". A name can also differ from that of its function, as
// "EngineChangeMap" does from l_ChangeMap, so a row is best found by its name string.
const luaL_Reg* GetEngineFunctions()
{
    return s_aEngineFunctions;
}

size_t GetEngineFunctionCount()
{
    // std::size also counts the null row at the end, so one is taken off: an array of two
    // functions and the end row has size 3 and gives 2. The count follows the table when rows are
    // added, as long as one null row stays last. Rows 0 to count - 1 have a name, and the row at
    // index count is the null one.
    return std::size(s_aEngineFunctions) - 1;
}

// The folder names do not occur in the large table, so the order of the first two calls does not
// decide which function a name gets. A name put into both lists would make that order matter.
void RegisterEngineFunctions(lua_State* L)
{
    // Nothing is assumed about what the helpers leave on the stack: the height is noted first and
    // lua_settop goes back to it at the end. A caller with two values on the stack has the same
    // two afterwards.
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
    // Nothing is reported for other arguments. A second argument, or a text such as "60", which
    // has the type LUA_TSTRING, leaves the default unit in force.
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER)
    {
        lua_Integer n = 0;
        // An integer is taken as it is, without a detour through double, which holds whole numbers
        // exactly only up to 2^53. The float case cannot use lua_tointeger, which gives 0 for a
        // number with a fraction; floor makes 60.9 into 60 and -0.5 into -1.
        if (lua_isinteger(L, 1))
            n = lua_tointeger(L, 1);
        else
        {
            const double d = std::floor(lua_tonumber(L, 1));
            // Converting a double that does not fit the integer type is undefined in C++, so the
            // range is tested first. The limits lie a little inside the 64-bit range, which ends
            // near 9.223e18. NaN fails both comparisons, so NaN, the infinities and 1e19 all
            // become 0.
            n = d >= -9.2e18 && d <= 9.2e18 ? lua_Integer(d) : 0;
        }
        // Keeps the low 32 bits and cannot fail: 4294967297 becomes 1 and -1 becomes 4294967295.
        uUnit = uint32_t(uint64_t(n));
    }
    // The count goes to Lua as a signed 32-bit number, so a large one comes out negative:
    // 3000000000 is pushed as -1294967296. A script that subtracts two readings has to reckon with
    // the jump from 2147483647 to -2147483648.
    lua_pushinteger(L, int32_t(Tamb::GetPreciseTicks(uUnit)));
    return 1;
}

int l_IsShuttingDown(lua_State* L)
{
    Realm* pRealm = nullptr;
    // The current realm comes first, and the dying one is asked for only when there is no current
    // one. While a new realm is current, an older one that is still dying does not make the answer
    // true. Without a game session pRealm stays null.
    if (g_pGameSession)
        pRealm = GameSession::GetRealm() ? GameSession::GetRealm() : GameSession::GetDyingRealm();
    // The pointer is tested before the call, so having no realm at all answers false.
    lua_pushboolean(L, pRealm && pRealm->IsBeingDestroyed());
    return 1;
}

// Needs nothing that RegisterEngineFunctions sets up, and the names of the two do not overlap, so
// the calls can come in either order.
void RegisterTimeFunctions(lua_State* L)
{
    // Static, so the rows stay in place after this function returns. They too end with a null
    // pair, which must stay last.
    static const luaL_Reg s_aTime[] = {
        {"GetPreciseTicks", &l_GetPreciseTicks},
        {"IsShuttingDown", &l_IsShuttingDown},
        {nullptr, nullptr},
    };
    // The same stack rule as in RegisterEngineFunctions: the height noted here is put back after
    // the helper has run.
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_aTime);
    lua_settop(L, nTop);
}

} // namespace Kesh
