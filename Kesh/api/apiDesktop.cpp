/*
 * Gives scripts the mouse cursor, folder queries, the message box, the file dialog, some
 * statistics and two kinds of protected call. Cursor paths and flags go to GetAppServices(), while
 * hiding and showing go straight to Tamb. Both dialogs run through the table behind s_pDialogs,
 * which SetDesktopDialogs swaps. The protected calls share PushErrorHandler, and FinishSprocall
 * builds the results of sprocall whether or not the called function yielded.
 */
#include "Kesh/api/apiDesktop.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/api/apiAppServices.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/process/plProcess.h"

namespace Kesh {

namespace {

// ---- dialogs -------------------------------------------------------------------------------

void RealMessageBox(const char* szCaption, const char* szMessage)
{
    // The message goes in as an argument of "%s", so a percent sign in a script's text is shown
    // and not read as a format.
    Tamb::SystemMessageBox(szCaption, "%s", szMessage);
}

// zenity, started without a shell; a missing program counts as a cancel.
bool RunZenity(const std::vector<std::string>& argv, std::string& sOut)
{
    Plat::ProcessOptions opts;
    opts.bCapture = true;
    Plat::ProcessResult r;
    // sOut is written only on success; any exit code other than 0 leaves it as it was.
    if (!Plat::RunProcess(argv, opts, r) || r.nExitCode != 0)
        return false;
    sOut = std::move(r.sOut);
    return true;
}

const DesktopDialogs s_RealDialogs = {&RealMessageBox, &RunZenity};
const DesktopDialogs* s_pDialogs = &s_RealDialogs;

// ---- cursor --------------------------------------------------------------------------------

void StoreAppMouseCursor(const char* szPath) { GetAppServices().SetAppMouseCursor(szPath); }
void StoreWaitMouseCursor(const char* szPath) { GetAppServices().SetWaitMouseCursor(szPath); }
void StoreWaitCursorActive(bool bActive) { GetAppServices().SetWaitCursorActive(bActive); }

// A string literal cannot be a template argument, so the reported name comes in as the address of
// one of the s_sz pointers below.
template <void (*Store)(const char*), const char* const* pszName>
int l_SetCursorPath(lua_State* L)
{
    LuaApiCall c(L, *pszName);
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    Store(szPath);
    return 0;
}

template <void (*Set)(bool), const char* const* pszName>
int l_SetBool(lua_State* L)
{
    LuaApiCall c(L, *pszName);
    bool b = false;
    if (!c.Exactly(1) || !c.Bool(1, b))
        return c.Fail();
    Set(b);
    return 0;
}

const char* const s_szSetApp = "Kesh::l_SetAppMouseCursor";
const char* const s_szSetWaitFile = "Kesh::l_SetWaitMouseCursorFile";
const char* const s_szSetWait = "Kesh::l_SetWaitMouseCursor";
const char* const s_szDeltaMode = "Kesh::l_SetMouseDeltaMode";
const char* const s_szKeyboard = "Kesh::l_ShowVirtualKeyboard";

void NoKeyboard(bool) {}

// ---- protected calls -----------------------------------------------------------------------

int FinishSprocall(lua_State* L, int nStatus, lua_KContext nBottom)
{
    // A continuation gets LUA_YIELD when the call succeeded after a yield, so both values mean
    // success. The results are everything above nBottom: with handler, true, 7, 8 on the stack and
    // nBottom 1, three values go back: true, 7, 8.
    if (nStatus == LUA_OK || nStatus == LUA_YIELD)
        return lua_gettop(L) - int(nBottom);
    // The stack ends with the message here. false goes on top and the message is copied above it,
    // so the top two are false, message; the early true below is not returned.
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
}

// Pushes exactly one value in either case, which the argument counts in both protected calls rely
// on.
void PushErrorHandler(lua_State* L)
{
    if (g_nLuaErrorHandlerRef > 0)
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    else
        lua_pushcfunction(L, &__procall_errorhandler);
}

} // namespace

const DesktopDialogs* SetDesktopDialogs(const DesktopDialogs* pDialogs)
{
    // The pointer is kept, not a copy, so the caller's table must outlive its use.
    const DesktopDialogs* pBefore = s_pDialogs;
    s_pDialogs = pDialogs ? pDialogs : &s_RealDialogs;
    return pBefore;
}

int l_SetAppMouseCursor(lua_State* L)
{
    return l_SetCursorPath<&StoreAppMouseCursor, &s_szSetApp>(L);
}

int l_SetWaitMouseCursorFile(lua_State* L)
{
    return l_SetCursorPath<&StoreWaitMouseCursor, &s_szSetWaitFile>(L);
}

int l_SetUIMouseCursor(lua_State* L)
{
    const char* szPath = nullptr;
    // Unlike the other two path setters, a missing or unusable argument is not reported: it sets
    // the empty path.
    if (lua_gettop(L) < 1 || LuaGetString(L, 1, szPath))
        szPath = "";
    GetAppServices().SetUIMouseCursor(szPath);
    return 0;
}

int l_SetWaitMouseCursor(lua_State* L)
{
    return l_SetBool<&StoreWaitCursorActive, &s_szSetWait>(L);
}

int l_GetMouseCursor(lua_State* L)
{
    lua_pushstring(L, GetAppServices().GetEffectiveCursor());
    return 1;
}

int l_HideMouseCursor(lua_State*)
{
    Tamb::HideCursor();
    return 0;
}

int l_ShowMouseCursor(lua_State*)
{
    Tamb::ShowCursor();
    return 0;
}

int l_IsMouseCursorHidden(lua_State* L)
{
    lua_pushboolean(L, Tamb::IsCursorHidden());
    return 1;
}

int l_SetMouseDeltaMode(lua_State* L)
{
    return l_SetBool<&Tamb::SetRelativeMouseMode, &s_szDeltaMode>(L);
}

int l_IsFocused(lua_State* L)
{
    lua_pushboolean(L, Tamb::Terminal::IsActive());
    return 1;
}

int l_ShowVirtualKeyboard(lua_State* L)
{
    return l_SetBool<&NoKeyboard, &s_szKeyboard>(L);
}

int l_VirtualKeyboardHeight(lua_State* L)
{
    lua_pushinteger(L, 0);
    return 1;
}

// ---- folders and dialogs -------------------------------------------------------------------

int l_GetCWD(lua_State* L)
{
    std::string s = Tamb::GetCurrentDir();
    for (char& ch : s)
        if (ch == '\\')
            ch = '/';
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_GetExecDirectory(lua_State* L)
{
    lua_pushstring(L, Tamb::GetExecDir());
    return 1;
}

int l_OpenBrowseDialog(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_OpenBrowseDialog");
    std::string sFolder, sFilter;
    bool bMustExist = true, bMultiple = false;
    // Optional arguments are read only when present, so an absent one keeps the default set above.
    if (!c.AtLeast(2) || !c.Text(1, sFolder) || !c.Text(2, sFilter) || (c.Has(3) && !c.Bool(3, bMustExist)) ||
        (c.Has(4) && !c.Bool(4, bMultiple)))
        return c.Fail();

    // The filter's parts: description, patterns, description, patterns, ...
    std::vector<std::string> parts;
    // Empty parts are kept, and even an empty filter gives one part, so parts[0] always exists.
    // "Text|*.txt|All|*" gives four parts.
    for (size_t nStart = 0;;)
    {
        const size_t nBar = sFilter.find('|', nStart);
        parts.push_back(sFilter.substr(nStart, nBar == std::string::npos ? std::string::npos : nBar - nStart));
        if (nBar == std::string::npos)
            break;
        nStart = nBar + 1;
    }
    // The file-name field shows the first pattern list (the whole filter without '|').
    const std::string& sName = parts.size() > 1 ? parts[1] : parts[0];

    Tamb::ErrorText szErr = nullptr;
    std::string sNative;
    // Called for its error text alone; the dialog gets sFolder and not sNative.
    Tamb::CWinFS::CheckPath(sNative, sFolder.c_str(), szErr);
    if (szErr)
    {
        lua_pushnil(L);
        lua_pushstring(L, szErr);
        return 2;
    }
    for (char& ch : sFolder)
        if (ch == '\\')
            ch = '/';
    // An empty folder gets no slash, which would turn it into the root folder.
    if (!sFolder.empty() && sFolder.back() != '/')
        sFolder += '/';

    std::vector<std::string> argv = {"zenity", "--file-selection", "--filename=" + sFolder + sName};
    // Several files come back in one text, so a newline is set as the separator to split at below.
    // must exist has no effect in this case.
    if (bMultiple)
    {
        argv.push_back("--multiple");
        argv.push_back("--separator=\n");
    }
    else if (!bMustExist)
        argv.push_back("--save");  // a name that need not exist yet
    // Takes the parts in pairs and drops a last description without patterns; a filter without '|'
    // adds no option. "Images|*.png;*.tga" becomes "--file-filter=Images | *.png *.tga", as zenity
    // parts its patterns with spaces.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
    {
        std::string sPatterns = parts[i + 1];
        for (char& ch : sPatterns)
            if (ch == ';')
                ch = ' ';
        argv.push_back("--file-filter=" + parts[i] + " | " + sPatterns);
    }

    std::string sOut;
    if (!s_pDialogs->pfnRunBrowseDialog(argv, sOut))
        return 0;
    // The program ends its output with a line break that is not part of the path.
    while (!sOut.empty() && (sOut.back() == '\n' || sOut.back() == '\r'))
        sOut.pop_back();
    if (sOut.empty())
        return 0;
    for (char& ch : sOut)
        if (ch == '\\')
            ch = '/';
    if (!bMultiple)
    {
        lua_pushlstring(L, sOut.data(), sOut.size());
        return 1;
    }
    lua_newtable(L);
    lua_Integer n = 0;
    // Empty pieces are skipped and n grows only with a stored path, so the table has no holes. For
    // "/a/x\n/a/y" nStart goes 0, 5, 10 and the loop ends past the length of 9.
    for (size_t nStart = 0; nStart <= sOut.size();)
    {
        size_t nEnd = sOut.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sOut.size();
        if (nEnd > nStart)
        {
            lua_pushlstring(L, sOut.data() + nStart, nEnd - nStart);
            lua_rawseti(L, -2, ++n);
        }
        nStart = nEnd + 1;
    }
    return 1;
}

int l_IsFolder(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsFolder");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.FailFalse();
    uint32_t uAttr = 0;
    bool bFolder = false;
    {
        // Held over both the test of g_pRoot and its use, and released before the result is
        // pushed.
        FS::ScopedLock lock;
        bFolder = FS::g_pRoot && !FS::g_pRoot->GetAttributes(uAttr, szPath) && (uAttr & 1) != 0;
    }
    lua_pushboolean(L, bFolder);
    return 1;
}

int l_IsFolderUnpacked(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsFolderUnpacked");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.FailFalse();
    lua_pushboolean(L, FS::IsNativeFolder(szPath));
    return 1;
}

int l_SystemMessageBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SystemMessageBox");
    std::string sCaption, sMessage;
    if (!c.Exactly(2) || !c.Text(1, sCaption) || !c.Text(2, sMessage))
        return c.Fail();
    if (Debug::g_bVerbose)
        Debug::OutputDebugText((sCaption + ": " + sMessage + "\n").c_str());
    s_pDialogs->pfnMessageBox(sCaption.c_str(), sMessage.c_str());
    return 0;
}

int l_GetGameObjectStats(lua_State* L)
{
    lua_pushinteger(L, ObjectPool::GetBytes(poolGameObject) + ObjectPool::GetBytes(poolOther));
    return 1;
}

int l_GetMaxStrIDMemoryStats(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(StrID::GetStats()));
    return 1;
}

int l_GetMapPath(lua_State* L)
{
    std::string s;
    // Without a realm the script gets an empty string, not nil.
    if (Realm* pRealm = GameSession::GetRealm())
        pRealm->GetMapPath(s);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_ResetMemStats(lua_State*)
{
    Tamb::ClearAllocSizeStats();
    return 0;
}

// ---- protected calls -----------------------------------------------------------------------

int l_procall(lua_State* L)
{
    // Raises a Lua error when there is no argument at all, so the argument count below cannot go
    // negative.
    luaL_checkany(L, 1);
    PushErrorHandler(L);
    lua_insert(L, 1);
    // The handler sits in slot 1 and f in slot 2, hence the 2 taken off: procall(f, 5, 6) has four
    // values on the stack and passes two.
    const int nStatus = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, nStatus == LUA_OK);
    // The status takes the handler's slot, so the whole stack is the answer: handler, 7 becomes
    // true, 7, and after an error handler, message becomes false, message.
    lua_replace(L, 1);
    return lua_gettop(L);
}

int l_sprocall(lua_State* L)
{
    luaL_checkany(L, 1);
    // true is put below f before the call, so after a yield the results already stand behind it.
    lua_pushboolean(L, 1);
    lua_insert(L, 1);
    PushErrorHandler(L);
    lua_insert(L, 1);
    // Handler, true and f are not arguments, hence the 3. If f yields, this line does not return;
    // Lua calls FinishSprocall later with the same context of 1.
    const int nStatus = lua_pcallk(L, lua_gettop(L) - 3, LUA_MULTRET, 1, 1, &FinishSprocall);
    return FinishSprocall(L, nStatus, 1);
}

int l___finish_sprocall(lua_State* L)
{
    // Returns its arguments without the first, so (a, b, c) gives b, c; with no arguments it
    // returns nothing.
    return FinishSprocall(L, LUA_OK, lua_gettop(L) > 0 ? 1 : 0);
}

int l_IsCFunction(lua_State* L)
{
    lua_pushboolean(L, lua_iscfunction(L, 1));
    return 1;
}

int l___InternalLuaAssertTest(lua_State*)
{
    if (Debug::g_bVerbose)
        Debug::WriteLogLine("__InternalLuaAssertTest called\n", false);
    return 0;
}

} // namespace Kesh
