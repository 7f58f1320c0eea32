#include "Kesh/api/apiMemorySave.h"

#include <string>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

int PushResult(lua_State* L, Tamb::ErrorText e)
{
    return LuaPushStringOrFalse(L, e);
}

// The memory block, or null while no in-memory save game was ever made.
Tamb::BlockPtr MemoryBlock()
{
    Tamb::BlockPtr block;
    GetMemorySavegameBlock(block);
    return block;
}

} // namespace

Tamb::ErrorText LoadFileIntoMemorySavegame(const char* szPath)
{
    Tamb::BlockPtr memory = MemoryBlock();
    if (!memory)
        return Tamb::errBlockError;
    Tamb::BlockPtr file;
    if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenFlagsReadRaw))
        return e;
    if (Tamb::ErrorText e = Tamb::CopyBlock(file, memory))
        return e;
    file = nullptr;
    return MountMemorySavegameFile(memory);
}

Tamb::ErrorText MountFileAsMemorySavegame(const char* szPath)
{
    // Opened for writing too where it may be, so that what the scripts save into the mounted
    // save game goes to the file; a file that cannot be written is mounted to be read.
    Tamb::BlockPtr file;
    if (FS::Open(file, szPath, uint32_t(FS::OpenFlagsReadRaw) | FS::OpenWrite) != nullptr)
        if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenFlagsReadRaw))
            return e;
    return MountMemorySavegameFile(file);
}

namespace {

// What is mounted is what is saved: after MountToMemory_Desktop that is the mounted file with
// the changes made to it, not the memory block. (The mounted file itself is open without write
// sharing, so saving over it is refused.)
Tamb::ErrorText SaveFromMemory(const char* szPath)
{
    Tamb::BlockPtr mounted;
    GetMountedSavegameBlock(mounted);
    if (!mounted)
        return Tamb::errBlockError;
    Tamb::BlockPtr file;
    if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate))
        return e;
    const uint64_t uSize = mounted->GetSize();
    if (Tamb::ErrorText e = file->SetSize(uSize))
        return e;
    if (uSize == 0)
        return nullptr;
    if (const void* p = mounted->GetData())
        return file->Write(0, p, uSize);
    std::vector<uint8_t> bytes(uSize);
    if (Tamb::ErrorText e = mounted->Read(0, bytes.data(), uSize))
        return e;
    return file->Write(0, bytes.data(), uSize);
}

} // namespace

int l_MountToMemory_Desktop(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_MountToMemory_Desktop");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    return PushResult(L, MountFileAsMemorySavegame(sPath.c_str()));
}

int l_LoadToMemory_Desktop(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_LoadToMemory_Desktop");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    return PushResult(L, LoadFileIntoMemorySavegame(sPath.c_str()));
}

int l_SaveFromMemory_Desktop(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SaveFromMemory_Desktop");
    std::string sPath, sUnused;
    if (!c.Exactly(2) || !c.Text(1, sPath) || !c.Text(2, sUnused))
        return c.Fail();
    return PushResult(L, SaveFromMemory(sPath.c_str()));
}

int l_UnmountMemory_Desktop(lua_State* L)
{
    (void)L;
    UnmountMemorySavegame();
    ResetMemorySavegame();
    return 0;
}

int l_CleanupMemorySavegame(lua_State* L)
{
    return l_UnmountMemory_Desktop(L);
}

} // namespace Kesh
