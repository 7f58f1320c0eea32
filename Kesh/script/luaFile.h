// The script file value "Kesh.File": the record that the io library (os/luaOsIo.h) and the
// asynchronous file operations both make and read. Stack effects as in script/luaRegister.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tamb/fs/fsBlock.h"

struct lua_State;

namespace Kesh {

inline constexpr char szLuaFileType[] = "Kesh.File";

// The bytes the line reader fetched ahead of a file's position.
struct LuaFileReadAhead
{
    uint64_t uStart = 0;
    uint32_t nLen = 0;
    char data[32767];
};

// The payload of a "Kesh.File" userdata. Whoever opens a file for scripts (io.open, an
// asynchronous open) fills the block and the position the same way: the position starts at the
// block's size when the mode holds "a", else at 0. A position is never negative; past the end,
// reads fail and writes grow the file. The record lives inside the script value: keep a pointer
// to it only while the value is reachable (on the stack or referenced).
struct LuaFile
{
    Tamb::BlockPtr m_pBlock = nullptr;  // null once closed
    // The next read or write; asynchronous reads and writes move it from their worker.
    std::atomic<int64_t> m_nPos{0};
    bool m_bText = false;               // opened with "t" in its mode
    // Bytes the line reader fetched ahead (a line costs a system call otherwise). Anything that
    // writes through m_pBlock outside this library calls DropReadAhead first; like a stdio
    // buffer, it does not see writes through other handles of the same file.
    LuaFileReadAhead* m_pReadAhead = nullptr;
};

// [-0, +0, -] Forgets the bytes read ahead (before a write through the file's block).
void DropReadAhead(LuaFile* f);

// [-0, +1, m] A new "Kesh.File" (metatable set, no block, position 0); the caller fills it.
// The metatable exists once RegisterOsIoLibs has run on the state.
LuaFile* PushNewFile(lua_State* L);
// [-0, +0, -] The file at the index, or null for any other value.
LuaFile* LuaToFile(lua_State* L, int nIndex);

// The io library's line rule on a byte range: the length of the line at its start and of the
// break that ends it (0 when none is found in the range; a break at the range's end that could
// pair with the next byte reports bPairUnknown).
struct LineBreak
{
    int64_t nLine;
    int nBreak;
    bool bPairUnknown;
};
LineBreak FindLineBreak(const char* p, int64_t n);

} // namespace Kesh
