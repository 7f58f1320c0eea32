// Asynchronous ops whose work belongs to other subsystems, as far as they exist here: grass
// files (nothing to do).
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

} // namespace

int l_AsyncSaveGrass(lua_State* L) { return AsyncEntry<AsyncGrassOp<0>>(L); }
int l_AsyncLoadGrass(lua_State* L) { return AsyncEntry<AsyncGrassOp<1>>(L); }

} // namespace Kesh
