/*
 * Bridges Tamb's file change monitor to Lua. A script's CNSMonitor call creates the monitor for
 * its folders and attaches a fresh listener, CNSProcess polls, and the listener turns a batch of
 * changes into a Lua table for the script's handler. The listeners are owned by two static
 * pointers, the current one and the one before it, because the monitor is given only a bare
 * pointer. Registration supplies the poll period through a callback, and teardown ends the monitor
 * before its listeners.
 */
#include "os/luaChangeMonitor.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Tamb/fs/fsNative.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaGameLock.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "script/luaTables.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

std::unique_ptr<CLuaChangeNotificationsMonitor> s_pListener;
// A replaced listener may be the one delivering right now: it is kept until the next one.
std::unique_ptr<CLuaChangeNotificationsMonitor> s_pOldListener;

// Read again on each call, so a changed variable takes effect without a new registration. Negative
// values become 0: cast directly, -1 would turn into 4294967295.
uint32_t PeriodFromVar()
{
    const int32_t n = Vars::const_FSChangeNotifyTimeMs.m_nValue;
    return n < 0 ? 0u : uint32_t(n);
}

const char* KindName(int32_t nKind)
{
    switch (nKind)
    {
    case Tamb::FileChangeCreated: return "Created";
    case Tamb::FileChangeModified: return "Modified";
    case Tamb::FileChangeDeleted: return "Deleted";
    default: return "Unknown";
    }
}

// Success returns nothing; a bad argument returns the string "bad params", and the current monitor
// stays as it was.
int l_CNSMonitor(lua_State* L)
{
    std::vector<std::string> folders;
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE || !LuaGetStringVector(L, 1, folders))
    {
        LuaReportError(L, "Kesh::l_CNSMonitor", "", 1);
        lua_pushliteral(L, "bad params");
        return 1;
    }
    // A second call replaces the monitor and its listener.
    s_pOldListener = std::move(s_pListener);
    s_pListener = std::make_unique<CLuaChangeNotificationsMonitor>();
    Tamb::CNSCreate(folders);
    Tamb::CNSAddListener(s_pListener.get());
    return 0;
}

int l_CNSProcess(lua_State*)
{
    Tamb::CNSPoll();
    return 0;
}

const luaL_Reg s_Functions[] = {
    {"CNSProcess", l_CNSProcess},
    {"CNSMonitor", l_CNSMonitor},
    {nullptr, nullptr},
};

} // namespace

void CLuaChangeNotificationsMonitor::OnChanges(const std::vector<Tamb::FileChange>& changes)
{
    GameLockHeld lock;
    lua_State* L = g_pLuaState;
    if (!L)
        return;
    const int nTop = lua_gettop(L);
    // Without a handler the batch is dropped quietly.
    if (lua_getglobal(L, "FileSystemChanged") != LUA_TFUNCTION)
    {
        lua_settop(L, nTop);
        return;
    }
    lua_createtable(L, int(changes.size()), 0);
    for (size_t i = 0; i < changes.size(); ++i)
    {
        lua_createtable(L, 0, 2);
        const std::string sName = Tamb::NormalizeSlashes(changes[i].path.c_str());
        lua_pushlstring(L, sName.data(), sName.size());
        lua_setfield(L, -2, "filename");
        lua_pushstring(L, KindName(changes[i].kind));
        lua_setfield(L, -2, "change");
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    // A failing handler is reported, not raised, so a script error never unwinds through the
    // monitor that is delivering the batch.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    {
        const char* szErr = lua_tostring(L, -1);
        char text[1024];
        snprintf(text, sizeof text, "Error while calling LUA function: %s\n%s", "FileSystemChanged",
                 szErr ? szErr : "(no message)");
        LuaReportMessage(L, text, 0);
    }
    lua_settop(L, nTop);
}

void RegisterChangeNotificationFunctions(lua_State* L)
{
    const int nTop = lua_gettop(L);
    Tamb::CNSSetPeriodSource(&PeriodFromVar);
    LuaRegisterFunctions(L, nullptr, s_Functions);
    lua_settop(L, nTop);
}

void DestroyChangeNotifications()
{
    // The monitor goes first because it may still hold the listeners' addresses.
    Tamb::CNSDestroy();
    s_pListener.reset();
    s_pOldListener.reset();
}

} // namespace Kesh
