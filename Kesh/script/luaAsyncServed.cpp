// Asynchronous ops whose work belongs to other subsystems, as far as they exist here: grass
// files (nothing to do) and the Steam app ticket, answered as on a machine without the client.
#include <string>

#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaAsync.h"
#include "script/luaError.h"

namespace Kesh {

namespace {

template <int kLoad>
class AsyncGrassOp final : public AsyncTaskOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        const char* szErr = lua_gettop(L) != 1 ? g_szLuaReadFailed : LuaGetStdString(L, 1, m_sFile);
        if (!szErr)
            return 0;
        LuaReportError(L, kLoad ? "Kesh::AsyncLoadGrass::ReadParams" : "Kesh::AsyncSaveGrass::ReadParams", szErr, 1);
        lua_pushliteral(L, "bad params");
        return 1;
    }

    std::string m_sFile;
};

class AsyncSteamGetAppTicket final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        // No Steam client runs here, so there is never a Steam user.
        lua_pushliteral(L, "no steam user");
        return 1;
    }
};

} // namespace

int l_AsyncSaveGrass(lua_State* L) { return AsyncEntry<AsyncGrassOp<0>>(L); }
int l_AsyncLoadGrass(lua_State* L) { return AsyncEntry<AsyncGrassOp<1>>(L); }
int l_AsyncSteamGetAppTicket(lua_State* L) { return AsyncEntry<AsyncSteamGetAppTicket>(L); }

} // namespace Kesh
