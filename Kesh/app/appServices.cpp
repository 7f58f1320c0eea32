// What the application offers the scripts: map change, cursors, screenshots, camera locks, the
// selection sphere and the user folders, with the few script functions of the shell itself.
#include "app/appGameApp.h"

#include <unistd.h>

#include <cstring>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "Tamb/fs/fsUtil.h"
#include "Kesh/api/apiUtility.h"
#include "Kesh/session/sesRenderer.h"
#include "app/appEditor.h"
#include "script/luaGameLock.h"
#include "input/inCursor.h"
#include "entities/entRegistry.h"
#include "objects/objRealmMap.h"
#include "objects/objListener.h"
#include "objects/objWorld.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "vars/varCatalogue.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

// SetRendererRealm waits, running queued tasks, until this counter is zero before it hands a map
// over. An increment without its decrement would keep a map change from finishing.
std::atomic<int32_t> g_nObstacleTasks{0};

namespace {

std::string s_sMapFolder;
std::string s_sMapName;

// Needs g_pApp, which both callers check first. Until the renderer has started and has a cursor
// cache nothing is shown, but the stored paths are kept.
void ApplyEffectiveCursor()
{
    IRenderer* pRenderer = GetRenderer();
    Tamb::CursorCache* pCache = pRenderer && pRenderer->IsStarted() ? pRenderer->GetCursorCache() : nullptr;
    if (pCache)
        Tamb::SetCursorFromFile(pCache, g_pApp->GetEffectiveCursor().c_str());
}

// Stores one of the application's cursor paths and shows the cursor now in force.
void SetCursorPath(std::string CGameApp::*pPath, const char* szPath)
{
    if (!g_pApp)
        return;
    g_pApp->*pPath = szPath ? szPath : "";
    ApplyEffectiveCursor();
}

} // namespace

// Null and empty both mean no map. The folder gets a final slash, so "Maps/Hill" gives
// "Maps/Hill/", while an empty name stays empty and does not turn into the root "/".
void SetMapNames(const char* szMapName)
{
    s_sMapName = szMapName ? szMapName : "";
    s_sMapFolder = s_sMapName;
    if (!s_sMapFolder.empty() && s_sMapFolder.back() != '/')
        s_sMapFolder += '/';
}

const std::string& GetMapFolder()
{
    return s_sMapFolder;
}

const std::string& GetMapName()
{
    return s_sMapName;
}

// Unloads the current realm, then loads the named one; a null or empty name only unloads. If
// CreateRealm fails, the new names stay set with no realm loaded.
void CGameApp::ChangeMap(const char* szMapName, const TMapParams* pParams)
{
    SetMapNames(szMapName);
    // The renderer drops the old scene first (the game lock is left meanwhile, so worker tasks
    // and the render thread can finish with the old map).
    SetRendererRealm(nullptr);
    // SetRendererRealm returns only once a running main loop has come out of SetScene, so the
    // renderer has let go of the old map before it is freed.
    if (GameSession::GetRealm())
        DeleteCurrentRealm();
    if (s_sMapName.empty())
        return;
    if (g_pLuaState)
        LuaCallWithString(g_pLuaState, "ApplyMapEngineSettings", s_sMapName.c_str());
    Realm* pRealm = CreateRealm(s_sMapName.c_str(), pParams);
    if (!pRealm)
        return;
    // The session gets the realm first because BindRealmToViews reads it back through
    // GameSession::GetRealm.
    if (g_pGameSession)
        g_pGameSession->SetRealm(pRealm);
    if (g_pViews)
        BindRealmToViews(g_pViews);
}

// Sounds, cameras and the current map are let go before DestroyRealm, while the realm still
// exists. The entities are released last, since the realm's objects show them until it is gone.
void DeleteCurrentRealm()
{
    StopAllObjectSounds();
    if (g_pViews)
        g_pViews->ReleaseCameras();
    SetCurrentMap(nullptr, 0, 0);
    if (g_pGameSession)
        g_pGameSession->DestroyRealm();
    SetEntitiesInUse(false);
}

// Also serves to unbind: with no realm the editor, the current map, the renderer and the realm
// view receive null, and the map size is 0 by 0. A null pViews skips only the view's fields.
void BindRealmToViews(AppViewsLayout* pViews)
{
    Realm* pRealm = GameSession::GetRealm();
    if (EDIT::IEditor* pEditor = GetAppEditor())
        pEditor->SetRealm(pRealm);
    // Objects of the realm show entities: a reload keeps the old ones until the realm goes.
    SetEntitiesInUse(pRealm != nullptr);
    IRealmTerrain* pTerrain = pRealm ? pRealm->GetTerrain() : nullptr;
    SetCurrentMap(pRealm ? GetObjectMap(pRealm->GetMap()) : nullptr, pTerrain ? pTerrain->GetMapWidth() : 0,
                  pTerrain ? pTerrain->GetMapHeight() : 0);
    // Can block until the main loop takes the map; the game lock is left meanwhile.
    SetRendererRealm(pRealm);
    if (pViews && pViews->m_pRealmView)
    {
        pViews->m_pRealmView->m_pRealm = pRealm;
        pViews->m_pRealmView->m_pTerrain = pRealm ? pRealm->GetTerrain() : nullptr;
    }
    if (pRealm)
        pRealm->InvalidateAfterLoad();
}

bool CanTakeScreenshot()
{
    IRenderer* p = GetRenderer();
    return p && p->IsStarted() && p->CanTakeScreenshot();
}

bool RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea, int32_t nValue,
                       bool bFlag)
{
    IRenderer* pRenderer = GetRenderer();
    if (!szPath || !pRenderer || !pRenderer->IsStarted())
        return false;
    const int32_t nMode = GetRenderMode();
    if (nMode != rmScene && nMode != rmUI)
        return false;
    if (nMode == rmUI && Vars::vell_InterfaceInScreenshot.m_nValue == 0)
        return false;
    pRenderer->RequestScreenshot(szPath, nWidth, nHeight, pArea, nValue, bFlag);
    return true;
}

// The wait cursor wins while it is active, even if its path is empty. After it comes the UI
// cursor, and the default only when the UI path is empty.
const std::string& CGameApp::GetEffectiveCursor() const
{
    if (m_bWaitCursorActive)
        return m_sWaitCursor;
    return m_sUICursor.empty() ? m_sDefaultCursor : m_sUICursor;
}

void SetUIMouseCursor(const char* szPath)
{
    SetCursorPath(&CGameApp::m_sUICursor, szPath);
}

void SetWaitMouseCursor(const char* szPath)
{
    SetCursorPath(&CGameApp::m_sWaitCursor, szPath);
}

void SetAppMouseCursor(const char* szPath)
{
    SetCursorPath(&CGameApp::m_sDefaultCursor, szPath);
}

void SetWaitCursorActive(bool bActive)
{
    if (!g_pApp)
        return;
    g_pApp->m_bWaitCursorActive = bActive;
    ApplyEffectiveCursor();
}

namespace {
// A negative index stands for the current view: -1 while view 2 is current gives 2. Callers check
// g_pViews first, as without it the negative value comes back unchanged.
int ViewIndex(int nView)
{
    return nView < 0 && g_pViews ? g_pViews->GetCurrentView() : nView;
}
} // namespace

bool LockViewCamera(int nView)
{
    if (!g_pViews)
        return false;
    g_pViews->LockCamera(ViewIndex(nView));
    return true;
}

bool IsViewCameraLocked(int nView)
{
    return g_pViews && g_pViews->IsCameraLocked(ViewIndex(nView));
}

void UnlockViewCamera(int nView)
{
    if (!g_pViews)
        return;
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    if (g_pViews->GetRtsCam(ViewIndex(nView)))
        g_pViews->UnlockCamera(ViewIndex(nView));
}

// Copies what UpdateSelectionBounds last stored: centre x, y, z and radius, with object values
// scaled by 0.01, so a radius of 250 reads 2.5. When the result is false the outputs are
// untouched.
bool GetSelectionSphere(float* pCentre, float& fRadius)
{
    if (!g_pViews)
        return false;
    const float* s = g_pViews->m_SelectionSphere;
    if (s[1] == 0.0f && s[2] == 0.0f && s[3] == 0.0f)
        return false;
    pCentre[0] = s[0];
    pCentre[1] = s[1];
    pCentre[2] = s[2];
    fRadius = s[3];
    return true;
}

// ---- user folders --------------------------------------------------------------------------------

namespace {

// A failed CreateDirectory is not reported here; MountUserFolder tests for the folder again and
// makes its own attempt.
std::string CompletedUserFolder(int nId)
{
    const std::string s = GetUserFolderPath(nId);
    FS::ScopedLock lock;
    if (FS::g_pRoot)
        FS::g_pRoot->CreateDirectory(s.c_str());
    return s;
}

// Walks from the root file system inward until a layer offers IDispatchFS, the interface
// MountUserFolder needs for mounting. The result is empty if the walk ends without one.
Tamb::DispatchFSPtr FindDispatchFS()
{
    Tamb::FileSystemPtr fs;
    FS::GetRoot(fs);
    while (fs)
    {
        if (auto* d = dynamic_cast<Tamb::IDispatchFS*>(fs.Get()))
            return Tamb::DispatchFSPtr(d);
        Tamb::FileSystemPtr inner;
        fs->GetInnerFS(inner);
        if (inner.Get() == fs.Get())
            break;
        fs = inner;
    }
    return Tamb::DispatchFSPtr();
}

} // namespace

std::string GetUserFolderPath(int nFolderId)
{
    std::string s = Tamb::GetUserFolder(nFolderId);
    if (!s.empty() && s.back() != '\\' && s.back() != '/')
        s += '/';
    return s;
}

bool MountUserFolder(const char* szPath, const char* szPrefix)
{
    if (!FS::Exists(szPath))
    {
        FS::ScopedLock lock;
        // CreateDirectory returns zero on success, as does CreateTransFS below.
        if (!FS::g_pRoot || FS::g_pRoot->CreateDirectory(szPath))
            return false;
    }
    Tamb::DispatchFSPtr d = FindDispatchFS();
    if (!d)
        return false;
    Tamb::FileSystemPtr trans;
    if (Tamb::CreateTransFS(trans, szPath, Tamb::FileSystemPtr(d)))
        return false;
    FS::ScopedLock lock;
    d->Mount(trans, szPrefix);
    return true;
}

// Stops at the first failure; if the pictures folder fails, the AppData mount already made stays
// in place.
bool SetupUserFolders()
{
    const std::string sAppData = CompletedUserFolder(Tamb::CSIDL_APPDATA);
    if (!MountUserFolder(sAppData.c_str(), "AppData"))
        return false;
    const std::string sPictures = CompletedUserFolder(Tamb::CSIDL_MYPICTURES);
    return MountUserFolder(sPictures.c_str(), "AppPictures");
}

// ---- script functions ----------------------------------------------------------------------------

namespace {

int l_CheckStartInSafeMode(lua_State*)
{
    CheckSafeMode();
    return 0;
}


int l_GetLanguage(lua_State* L)
{
    lua_pushstring(L, Tamb::GetLanguage());
    return 1;
}

int l_GetVoiceLanguage(lua_State* L)
{
    lua_pushstring(L, Tamb::GetVoiceLanguage());
    return 1;
}

// A string or a number names a language; other values change nothing.
template <void (*Setter)(const char*)>
int SetLanguageFrom(lua_State* L)
{
    // The type is tested first because lua_tostring gives null for values that are neither string
    // nor number. A number is turned into a string in its own stack slot.
    const int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER)
        Setter(lua_tostring(L, 1));
    return 0;
}

int l_SplitPath(lua_State* L)
{
    const char* szPath = nullptr;
    if (lua_gettop(L) != 1 || LuaGetString(L, 1, szPath))
    {
        LuaReportError(L, "Kesh::l_SplitPath", "", 1);
        return 0;
    }
    return PushSplitPath(L, szPath);
}

int l_CheckPathExt(lua_State* L)
{
    size_t n = 0, m = 0;
    const char* p = lua_gettop(L) == 2 ? LuaToStringOrPStr(L, 1, n) : nullptr;
    const char* e = p ? LuaToStringOrPStr(L, 2, m) : nullptr;
    if (!e)
    {
        LuaReportError(L, "Kesh::l_CheckPathExt", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    // The extension comes without its dot and the comparison is case-sensitive. For "a.dds" and
    // "dds", n is 5 and m is 3, so p[1] must be the dot and the last three bytes must match.
    // Testing m < n first keeps n - m - 1 from wrapping below zero.
    lua_pushboolean(L, m < n && p[n - m - 1] == '.' && std::memcmp(p + n - m, e, m) == 0);
    return 1;
}

} // namespace

void RegisterAppServiceFunctions(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"GetLanguage", l_GetLanguage},
        {"GetVoiceLanguage", l_GetVoiceLanguage},
        {"SetLanguage", SetLanguageFrom<&Tamb::SetLanguage>},
        {"SetVoiceLanguage", SetLanguageFrom<&Tamb::SetVoiceLanguage>},
        {"SplitPath", l_SplitPath},
        {"CheckPathExt", l_CheckPathExt},
        {"CheckStartInSafeMode", l_CheckStartInSafeMode},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_Functions);
}

} // namespace Kesh
