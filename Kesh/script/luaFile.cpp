#include "script/luaFile.h"

#include <cstring>
#include <new>

#include "lua/lua.h"
#include "script/luaRegister.h"

namespace Kesh {

LineBreak FindLineBreak(const char* p, int64_t n)
{
    const char* pN = static_cast<const char*>(std::memchr(p, '\n', size_t(n)));
    const char* pR = static_cast<const char*>(std::memchr(p, '\r', size_t(pN ? pN - p : n)));
    const char* pAt = pR ? pR : pN;
    if (!pAt)
        return LineBreak{n, 0, false};
    const int64_t i = pAt - p;
    const char other = *pAt == '\r' ? '\n' : '\r';
    if (i + 1 < n)
        return LineBreak{i, p[i + 1] == other ? 2 : 1, false};
    return LineBreak{i, 1, true};
}

LuaFile* PushNewFile(lua_State* L)
{
    void* p = LuaNewUserDataByName(L, sizeof(LuaFile), szLuaFileType);
    return new (p) LuaFile();
}

void DropReadAhead(LuaFile* f)
{
    if (f->m_pReadAhead)
        f->m_pReadAhead->nLen = 0;
}

LuaFile* LuaToFile(lua_State* L, int nIndex)
{
    return lua_type(L, nIndex) == LUA_TUSERDATA ? static_cast<LuaFile*>(LuaTestUserDataByName(L, nIndex, szLuaFileType))
                                                : nullptr;
}

} // namespace Kesh
