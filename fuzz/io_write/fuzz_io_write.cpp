// The engine's io library writing into files of an in-memory file system: io.open with arbitrary
// mode strings, write of arbitrary values, seek, reads between writes, lines, io.output and
// io.write, close and flush, on up to four files at once. Nothing may crash, overrun or leak, a
// call on a closed file must fail as a script error, and a file opened with a plain mode holds
// exactly what was written into it at the positions the handle reported (a gap left by a write
// past the end has the right size; what it reads as is the file system's business). Layout of the input:
//   byte 0: collector stress
//   the rest: operations, each an op byte (operation in the low 3 bits, file slot in bits 3-4,
//   bit 7: raw text instead of known options) and its arguments.
#include "fuzzMemoryFS.h"
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "Kesh/data/luaPStrLib.h"
#include "Kesh/os/luaOsIo.h"
#include "Kesh/script/luaFile.h"
#include "Kesh/script/luaPStr.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kModes[] = {"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "r+b", "w+b", "a+b", "rt", "wt", "r~", "w~"};
constexpr int kModeCount = sizeof kModes / sizeof kModes[0];
const char* const kWhence[] = {"set", "cur", "end"};
const char* const kFormats[] = {"*n", "*l", "*a", "*w", "x", "*"};
constexpr lua_Integer kFarthest = 1 << 16;

// What the harness knows of each slot's file: its size and bytes, while only the slot's handle
// changed it. The bytes of a gap that a write past the end leaves are not known: the file system
// decides what they read as.
struct Model
{
    bool bKnown = false;
    std::string sBytes;
    std::string sMask;   // 1 where the byte is known
    void Set(std::string s) { sMask.assign(s.size(), 1); sBytes = std::move(s); }
    void Write(size_t pos, const std::string& s)
    {
        if (sBytes.size() < pos + s.size())
        {
            sBytes.resize(pos + s.size(), '\0');
            sMask.resize(pos + s.size(), 0);
        }
        sBytes.replace(pos, s.size(), s);
        sMask.replace(pos, s.size(), std::string(s.size(), 1));
    }
    bool Matches(const std::string& file) const
    {
        if (file.size() != sBytes.size())
            return false;
        for (size_t i = 0; i < file.size(); ++i)
            if (sMask[i] && file[i] != sBytes[i])
                return false;
        return true;
    }
};
Model g_Models[4];

std::string FileName(int slot) { return "f" + std::to_string(slot); }

void PushFile(lua_State* L, int slot) {
    lua_getglobal(L, "H");
    lua_rawgeti(L, -1, slot + 1);
    lua_remove(L, -2);
}

// Calls method `name` on the file in the slot with the nargs values on top of the stack; the
// results replace them. A slot without a file pops the arguments.
int CallMethod(lua_State* L, int slot, const char* name, int nargs) {
    PushFile(L, slot);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1 + nargs);
        return -1;
    }
    const int nFile = lua_gettop(L);
    lua_getfield(L, nFile, name);   // through the file's metatable
    lua_insert(L, -nargs - 2);
    lua_insert(L, -nargs - 1);      // method, file, args...
    return lua_pcall(L, nargs + 1, LUA_MULTRET, 0);
}

// The handle's position, or -1 when the slot has no open file.
lua_Integer Position(lua_State* L, int slot) {
    const int top = lua_gettop(L);
    lua_pushstring(L, "cur");
    lua_Integer pos = -1;
    if (CallMethod(L, slot, "seek", 1) == LUA_OK && lua_isinteger(L, -1)) pos = lua_tointeger(L, -1);
    lua_settop(L, top);
    return pos;
}

// The whole file through a new handle: the bytes every handle sees.
bool ReadWhole(lua_State* L, int slot, std::string& out) {
    const int top = lua_gettop(L);
    lua_pushstring(L, FileName(slot).c_str());
    lua_pushstring(L, "r~");
    bool bOk = false;
    if (lvFuzzCallLib(L, "io", "open", 2) == LUA_OK && Kesh::LuaToFile(L, top + 1)) {
        const int f = top + 1;
        lua_getfield(L, f, "read");
        lua_pushvalue(L, f);
        lua_pushstring(L, "*a");
        if (lua_pcall(L, 2, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
            size_t n = 0;
            const char* p = lua_tolstring(L, -1, &n);
            out.assign(p, n);
            bOk = true;
        }
        lua_getfield(L, f, "close");
        lua_pushvalue(L, f);
        lua_pcall(L, 1, 0, 0);
    }
    lua_settop(L, top);
    return bOk;
}

void CheckModel(lua_State* L, int slot) {
    std::string bytes;
    if (!g_Models[slot].bKnown || !ReadWhole(L, slot, bytes)) return;
    if (!g_Models[slot].Matches(bytes)) std::abort();
}

void PushOption(lua_State* L, lvFuzzInput& in, bool raw, const char* const* known, int count) {
    if (raw)
        lvFuzzPushBytes(L, in, in.Byte() % 8);
    else
        lua_pushstring(L, known[in.Byte() % count]);
}

void PushFormat(lua_State* L, lvFuzzInput& in) {
    const uint8_t b = in.Byte();
    if (b & 0x80)
        lvFuzzPushValue(L, in);
    else
        lua_pushstring(L, kFormats[b % 6]);
}

// A value to write: mostly bytes from the input, sometimes a number, a pstr or a table of
// pieces; sets bPlain while every value is a string of known bytes.
void PushWriteValue(lua_State* L, lvFuzzInput& in, std::string& sPlain, bool& bPlain) {
    const uint8_t k = in.Byte();
    switch (k % 6) {
        case 0:
        case 1:
        case 2: {
            lvFuzzPushBytes(L, in, in.Byte());
            size_t n = 0;
            const char* p = lua_tolstring(L, -1, &n);
            sPlain.append(p, n);
            break;
        }
        case 3: {
            const std::string s = std::string(k >> 3, 'p');
            Kesh::LuaPushNewPStr(L, s.data(), int64_t(s.size()));
            sPlain += s;
            break;
        }
        case 4: {   // a table of strings, numbers and things that are skipped
            lua_newtable(L);
            for (int i = 1; i <= (k >> 3) % 5; i++) {
                lvFuzzPushValue(L, in);
                lua_rawseti(L, -2, i);
            }
            bPlain = false;
            break;
        }
        default:
            lvFuzzPushValue(L, in);
            bPlain = false;
            break;
    }
}

void RunOp(lua_State* L, lvFuzzInput& in) {
    const uint8_t op = in.Byte();
    const int slot = (op >> 3) & 3;
    const bool raw = op & 0x80;
    Model& m = g_Models[slot];
    switch (op & 7) {
        case 0: {   // io.open into the slot
            lua_pushstring(L, FileName(slot).c_str());
            const uint8_t pick = in.Byte();
            const bool bKnownMode = !raw;
            std::string sMode;
            if (raw)
                lvFuzzPushBytes(L, in, pick % 8);
            else
                lua_pushstring(L, kModes[pick % kModeCount]);
            sMode = lua_tostring(L, -1);
            std::string before;
            const bool bHad = ReadWhole(L, slot, before);
            if (lvFuzzCallLib(L, "io", "open", 2) != LUA_OK) break;   // io.open reports, never raises
            if (lua_isnil(L, 1)) {
                if (lua_type(L, 2) != LUA_TSTRING) std::abort();
                break;
            }
            if (!Kesh::LuaToFile(L, 1)) std::abort();
            lua_getglobal(L, "H");
            lua_pushvalue(L, 1);
            lua_rawseti(L, -2, slot + 1);
            // A known mode: "w" empties the file, the others keep what it held.
            m.bKnown = bKnownMode;
            m.Set(sMode.find('w') != std::string::npos || !bHad ? std::string() : before);
            // "a" starts at the end
            if (sMode.find('a') != std::string::npos && Position(L, slot) != lua_Integer(m.sBytes.size())) std::abort();
            break;
        }
        case 1: {   // write at the handle's position
            const lua_Integer pos = Position(L, slot);
            if (pos > kFarthest) break;   // reads moved it out (see seek)
            std::string sPlain;
            bool bPlain = true;
            const int n = 1 + ((op >> 5) & 3);
            for (int i = 0; i < n; i++) PushWriteValue(L, in, sPlain, bPlain);
            const int base = lua_gettop(L) - n;
            const int status = CallMethod(L, slot, "write", n);
            if (status == -1) break;   // no file in the slot
            if (status != LUA_OK) {
                m.bKnown = false;      // the values before the bad one went in
                break;
            }
            const bool bWritten = lua_toboolean(L, base + 1) && lua_gettop(L) == base + 1;
            if (!bWritten || !bPlain || pos < 0) {
                m.bKnown = false;
                break;
            }
            if (Position(L, slot) != pos + lua_Integer(sPlain.size())) std::abort();
            // an empty write past the end changes nothing
            if (m.bKnown && !sPlain.empty()) m.Write(size_t(pos), sPlain);
            break;
        }
        case 2: {   // seek
            const int n = (op >> 5) & 3;
            if (n > 0) PushOption(L, in, raw, kWhence, 3);
            if (n > 1) lvFuzzPushValue(L, in);
            const int base = lua_gettop(L) - (n > 2 ? 2 : n);
            if (CallMethod(L, slot, "seek", n > 2 ? 2 : n) == LUA_OK && lua_type(L, base + 1) == LUA_TNUMBER &&
                lua_tointeger(L, base + 1) < 0)
                std::abort();   // a position is never negative
            // A write far out would make a file in memory that large: kept near the start.
            if (Position(L, slot) > kFarthest) {
                lua_settop(L, 0);
                lua_pushstring(L, "set");
                lua_pushinteger(L, kFarthest);
                CallMethod(L, slot, "seek", 2);
            }
            break;
        }
        case 3: {   // read
            const int n = (op >> 5) & 3;
            for (int i = 0; i < n; i++) PushFormat(L, in);
            CallMethod(L, slot, "read", n);
            break;
        }
        case 4:     // close or flush; a closed file refuses every method
            if (op & 0x20) {
                if (CallMethod(L, slot, "close", 0) == LUA_OK) {
                    lua_settop(L, 0);
                    lua_pushstring(L, "*a");
                    if (CallMethod(L, slot, "read", 1) == LUA_OK) std::abort();
                }
            } else {
                CallMethod(L, slot, "flush", 0);
            }
            break;
        case 5: {   // the slot's lines, or io.lines over its file
            if (op & 0x20) {
                if (CallMethod(L, slot, "lines", 0) != LUA_OK || lua_gettop(L) == 0) break;
            } else {
                lua_pushstring(L, FileName(slot).c_str());
                if (lvFuzzCallLib(L, "io", "lines", 1) != LUA_OK) break;
            }
            lua_settop(L, 1);
            for (int i = 0; i < 200; i++) {
                lua_pushvalue(L, 1);
                if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_isnil(L, -1)) break;
                if (lua_type(L, -1) != LUA_TSTRING) std::abort();
                lua_pop(L, 1);
            }
            break;
        }
        case 6: {   // io.output to the slot's file or name, io.write through it, io.close
            if (op & 0x20) {
                PushFile(L, slot);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    lua_pushstring(L, FileName(slot).c_str());
                }
                lvFuzzCallLib(L, "io", "output", 1);
                lua_settop(L, 0);
            }
            lvFuzzPushValue(L, in);
            lvFuzzCallLib(L, "io", "write", 1);
            lua_settop(L, 0);
            if (op & 0x40) lvFuzzCallLib(L, "io", "close", 0);
            // another handle wrote: the slot's file is no longer known (any slot may be it)
            for (Model& each : g_Models) each.bKnown = false;
            break;
        }
        default: {  // the type of the slot's value, and the file's bytes against the model
            PushFile(L, slot);
            lvFuzzCallLib(L, "io", "type", 1);
            lua_settop(L, 0);
            CheckModel(L, slot);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FS::SetRoot(fuzzfs::NewPack());   // every run starts empty
    for (Model& m : g_Models) m = Model();
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(4) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    Kesh::RegisterPStr(L);
    Kesh::RegisterOsIoLibs(L);
    lua_newtable(L);
    lua_setglobal(L, "H");
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    for (int ops = 0; in.n > 0 && ops < 48; ops++) {
        RunOp(L, in);
        lua_settop(L, 0);
    }
    for (int slot = 0; slot < 4; slot++) CheckModel(L, slot);
    lua_close(L);
    FS::SetRoot(nullptr);
    if (alloc.live != 0) std::abort();
    return 0;
}
