#include "script/luaGrids.h"

#include "script/luaArgs.h"

namespace Kesh {

namespace {

LuaGridAccess s_GridAccess{nullptr, nullptr};

} // namespace

void SetLuaGridAccess(const LuaGridAccess& access)
{
    s_GridAccess = access;
}

const char* LuaCheckGrid(lua_State* L, int nIndex, BaseGrid*& pOut)
{
    return s_GridAccess.pfnCheck ? s_GridAccess.pfnCheck(L, nIndex, pOut) : g_szLuaReadFailed;
}

const void* LuaGridCells(const BaseGrid* pGrid, uint32_t& nSize)
{
    return s_GridAccess.pfnCells(pGrid, nSize);
}

} // namespace Kesh
