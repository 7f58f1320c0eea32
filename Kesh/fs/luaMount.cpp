#include "fs/luaMount.h"

#include <strings.h>

#include <cstring>

#include "Tamb/base/tbOS.h"
#include "Tamb/fs/fsMount.h"
#include "fs/fsMemoryPack.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"

namespace Kesh {

namespace {

int BadArgument(lua_State* L, const char* szName)
{
    LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

int PushResult(lua_State* L, const char* szErr)
{
    if (szErr)
        lua_pushstring(L, szErr);
    else
        lua_pushboolean(L, 0);
    return 1;
}

} // namespace

int l_MountFolder(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_MountFolder";
    const int n = lua_gettop(L);
    const char* szMount = nullptr;
    const char* szPath = nullptr;
    const char* szKind = nullptr;
    if (n < 2 || n > 3 || LuaGetString(L, 1, szMount) || LuaGetString(L, 2, szPath) ||
        (n == 3 && LuaGetString(L, 3, szKind)))
        return BadArgument(L, szName);
    const size_t nPath = std::strlen(szPath);
    if (nPath == 0 || szPath[nPath - 1] != '/')
    {
        LuaReportError(L, szName, "pchPath && pchPath[ strlen(pchPath)-1 ] == '/'", 1);
        lua_pushstring(L, "Malformed path");
        return 1;
    }
    int nKind = FS::MountIntoMainDispatch;
    if (szKind && std::strcmp(szKind, "multifs") == 0)
        nKind = FS::MountIntoMulti;
    else if (szKind && std::strcmp(szKind, "nativefs") == 0)
        nKind = FS::MountIntoNative;
    return PushResult(L, FS::MountFolder(szMount, szPath, nKind));
}

int l_MountPack(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_MountPack";
    const int n = lua_gettop(L);
    const char* szMount = nullptr;
    const char* szPath = nullptr;
    const char* szOptions = "";
    int32_t nSize = 0;
    if (n < 2 || LuaGetString(L, 1, szMount) || LuaGetString(L, 2, szPath) ||
        (n >= 3 && LuaGetString(L, 3, szOptions)) || (n >= 4 && LuaGetInt(L, 4, nSize)))
        return BadArgument(L, szName);
    return PushResult(L, FS::MountPack(szMount, szPath, szOptions, nSize));
}

int l_MountMemoryFS(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_MountMemoryFS";
    const char* szMount = nullptr;
    int32_t nSize = 0;
    // A negative size has no buffer to make.
    if (lua_gettop(L) < 2 || LuaGetString(L, 1, szMount) || LuaGetInt(L, 2, nSize) || nSize < 0)
        return BadArgument(L, szName);
    MountMemoryPack(szMount, nSize);
    return 0;
}

int l_IsMountedInMemory(lua_State* L)
{
    const char* szMount = nullptr;
    lua_pushboolean(L, lua_gettop(L) == 1 && !LuaGetString(L, 1, szMount) && FS::IsMountedInMemory(szMount));
    return 1;
}

int l_Unmount(lua_State* L)
{
    const char* szMount = nullptr;
    if (lua_gettop(L) != 1 || LuaGetString(L, 1, szMount))
        return BadArgument(L, "Kesh::l_Unmount");
    return PushResult(L, FS::Unmount(szMount));
}

int l_UnmountNativeFS(lua_State*)
{
    (void)FS::UnmountNativeFS();
    return 0;
}

int l_GetAppCmdLine(lua_State* L)
{
    lua_pushstring(L, Tamb::GetAppCommandLine());
    return 1;
}

int l_TestAppCmdParam(lua_State* L)
{
    const char* szParam = nullptr;
    if (lua_gettop(L) != 1 || LuaGetString(L, 1, szParam))
        return BadArgument(L, "Kesh::l_TestAppCmdParam");
    bool bFound = false;
    for (int32_t i = 0; i < Tamb::GetCommandLineWordCount(); ++i)
    {
        const char* w = Tamb::GetCommandLineWord(i);
        if (w[0] == '-' && strcasecmp(w + 1, szParam) == 0)
            bFound = true;
    }
    lua_pushboolean(L, bFound);
    return 1;
}

} // namespace Kesh
