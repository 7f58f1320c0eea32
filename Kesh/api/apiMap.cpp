/*
 * Script-facing functions that check their Lua arguments and hand the work to the application
 * services, the session's realm or the save code. They keep no state of their own: where a realm
 * is needed it is looked up again on each call, because a load can replace it in between. Bad
 * arguments are reported and answered with nil, while a failed save or load comes back as an
 * ordinary result. A load has the renderer and cameras release the old realm first, then binds the
 * views to the realm that is current afterwards.
 */
#include "Kesh/api/apiMap.h"

#include <string>

#include "Kesh/api/apiAppServices.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesRealmServices.h"
#include "Kesh/session/sesSaveGame.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geMapParams.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

void ReadMapParams(lua_State* L, int nIndex, TMapParams& params)
{
    params = TMapParams();
    // A negative index counts from the stack top and would point elsewhere once a field read
    // pushes a value, so it is made absolute first.
    const LuaTableRef t(L, lua_absindex(L, nIndex));
    if (!t.IsTable())
        return;
    t.GetFieldInt("Width", params.nWidth);
    t.GetFieldInt("Height", params.nHeight);
    t.GetFieldInt("PassBorder", params.nPassBorder);
    const char* szLayer = nullptr;
    if (t.GetFieldString("BaseLayer", szLayer))
        params.nBaseLayer = GetTerrainTypeIndex(szLayer);
}

int l_ChangeMap(lua_State* L)
{
    const char* szName = nullptr;
    const int nArgs = lua_gettop(L);
    // A nonzero result of LuaGetString means failure. An explicit nil for the parameters passes
    // and leaves the defaults; ("x", 5) is refused because 5 is neither nil nor a table.
    if (nArgs < 1 || LuaGetString(L, 1, szName) || (nArgs >= 2 && !lua_isnil(L, 2) && !lua_istable(L, 2)))
    {
        LuaReportError(L, "Kesh::l_ChangeMap", "", 1);
        lua_pushnil(L);
        return 1;
    }
    TMapParams params;
    if (nArgs >= 2)
        ReadMapParams(L, 2, params);
    GetAppServices().ChangeMap(szName, &params);
    return 0;
}

namespace {

// Returns null after reporting but pushes nothing, so each caller must push its own nil. The
// session is tested before its realm is asked for.
Realm* ScriptRealm(lua_State* L, const char* szFunction)
{
    Realm* pRealm = g_pGameSession ? GameSession::GetRealm() : nullptr;
    if (!pRealm)
        LuaReportError(L, szFunction, "pRealm != 0", 1);
    return pRealm;
}

} // namespace

int l_SuspendPassEdits(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_SuspendPassEdits");
    if (!pRealm)
    {
        lua_pushnil(L);
        return 1;
    }
    // A missing argument reads as false through lua_toboolean, so a bare call defers without the
    // whole-map effect.
    pRealm->SuspendPassEdits(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_ResumePassEdits(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_ResumePassEdits");
    const bool bBox = lua_gettop(L) >= 1 && !lua_isnil(L, 1);
    Tamb::Box box;
    // Without a realm the box is not parsed, so one call gives one report. A bad box clears pRealm
    // to share the nil exit below, and the realm is then not resumed.
    if (pRealm && bBox && LuaGetBox(L, 1, box))
    {
        LuaReportError(L, "Kesh::l_ResumePassEdits", "", 1);
        pRealm = nullptr;
    }
    if (!pRealm)
    {
        lua_pushnil(L);
        return 1;
    }
    pRealm->ResumePassEdits(bBox ? &box : nullptr);
    return 0;
}

int l_IsPassEditSuspended(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_IsPassEditSuspended");
    if (!pRealm)
        lua_pushnil(L);
    else
        lua_pushboolean(L, pRealm->IsDeferringInvalidate());
    return 1;
}

namespace {

// The one path argument of the save and load functions; reports and pushes nil otherwise.
bool ReadSavePath(lua_State* L, const char* szFunction, const char*& szPath)
{
    if (lua_gettop(L) != 1 || LuaGetString(L, 1, szPath))
    {
        LuaReportError(L, szFunction, "", 1);
        lua_pushnil(L);
        return false;
    }
    return true;
}

// The renderer and the cameras let go of the running realm before a loaded one replaces it.
void ReleaseRunningRealm()
{
    IAppServices& app = GetAppServices();
    app.SetRendererRealm(nullptr);
    app.ReleaseViewCameras();
}

void PushErrorOrFalse(lua_State* L, Tamb::ErrorText err)
{
    if (err)
        lua_pushstring(L, err);
    else
        lua_pushboolean(L, 0);
}

} // namespace

int l_SaveGame(lua_State* L)
{
    const char* szPath = nullptr;
    if (!ReadSavePath(L, "Kesh::l_SaveGame", szPath))
        return 1;
    PushErrorOrFalse(L, SaveGame(szPath));
    return 1;
}

int l_LoadGame(lua_State* L)
{
    const char* szPath = nullptr;
    if (!ReadSavePath(L, "Kesh::l_LoadGame", szPath))
        return 1;
    // Kept only to compare addresses after the load and never dereferenced, as the load may have
    // destroyed that realm.
    Realm* pBefore = GameSession::GetRealm();
    Tamb::ErrorText err = LoadGame(szPath, &ReleaseRunningRealm);
    // The views and the renderer show the realm that is current now; one they already show (a
    // refused load, a save without a realm) is not handed over again.
    if (Realm* pRealm = GameSession::GetRealm(); pRealm && pRealm != pBefore)
        GetAppServices().BindRealmToViews();
    PushErrorOrFalse(L, err);
    lua_pushinteger(L, g_pGameSession ? g_pGameSession->m_nLoadedVersion : -1);
    return 2;
}

int l_GetLoadGameVersion(lua_State* L)
{
    // A negative version stands for no load yet. Returning 0 values makes the script see nil,
    // where l_LoadGame would push the number itself.
    if (!g_pGameSession || g_pGameSession->m_nLoadedVersion < 0)
        return 0;
    lua_pushinteger(L, g_pGameSession->m_nLoadedVersion);
    return 1;
}

int l_SetRenderMode(lua_State* L)
{
    const char* szName = nullptr;
    if (lua_gettop(L) != 1 || LuaGetString(L, 1, szName))
    {
        LuaReportError(L, "Kesh::l_SetRenderMode", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // Refused (unknown, or another change still pending): the scripts retry.
    if (!GetAppServices().SetRenderMode(szName))
        LuaReportMessage(L, (std::string("Invalid render mode specified: ") + szName).c_str(), 1);
    return 0;
}

int l_GetRenderMode(lua_State* L)
{
    lua_pushstring(L, GetAppServices().GetRenderModeName());
    return 1;
}

int l_IsRenderModeChanging(lua_State* L)
{
    lua_pushboolean(L, GetAppServices().IsRenderModeChangePending());
    return 1;
}

void RegisterMapFunctions(lua_State* L)
{
    // The null row ends the list, as no count is passed; new functions go above it.
    static const luaL_Reg aFuncs[] = {
        {"SuspendPassEdits", &l_SuspendPassEdits},
        {"ResumePassEdits", &l_ResumePassEdits},
        {"IsPassEditSuspended", &l_IsPassEditSuspended},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aFuncs);
}

} // namespace Kesh
