// The io library's writing side in a scratch folder: io.open with arbitrary mode strings, write
// of arbitrary values, seek and setvbuf with arbitrary options and sizes, reads between writes,
// io.lines with arbitrary formats, io.output, close and flush, on up to four files at once.
// Nothing may crash, overrun or leak, and a call on a closed file must fail as a script error.
// Layout of the input:
//   byte 0: collector stress
//   the rest: operations, each an op byte (operation in the low 3 bits, file slot in bits 3-4,
//   the rest picks known options or raw text) and its arguments.
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_Dir;

std::string FileName(int slot) { return g_Dir + "/f" + std::to_string(slot); }

const char* const kModes[] = {"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "r+b", "w+b", "a+b"};
const char* const kWhence[] = {"set", "cur", "end"};
const char* const kBuf[] = {"no", "full", "line"};
const char* const kFormats[] = {"n", "l", "L", "a", "*n", "*l", "*a", "x"};

// A mode or option: one of the known ones, or raw text from the input.
void PushOption(lua_State* L, lvFuzzInput& in, bool raw, const char* const* known, int count) {
    if (raw)
        lvFuzzPushBytes(L, in, in.Byte() % 8);
    else
        lua_pushstring(L, known[in.Byte() % count]);
}

// Pushes the file in the slot (nil when none was opened).
void PushFile(lua_State* L, int slot) {
    lua_getglobal(L, "H");
    lua_rawgeti(L, -1, slot + 1);
    lua_remove(L, -2);
}

// Calls method `name` on the file in the slot with the nargs values on top of the stack.
int CallMethod(lua_State* L, int slot, const char* name, int nargs) {
    PushFile(L, slot);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1 + nargs);
        return LUA_OK;
    }
    lua_getfield(L, -1, name);   // through the file's metatable
    lua_insert(L, -nargs - 2);
    lua_insert(L, -nargs - 1);   // method, file, args...
    return lua_pcall(L, nargs + 1, LUA_MULTRET, 0);
}

void PushFormat(lua_State* L, lvFuzzInput& in) {
    uint8_t b = in.Byte();
    if (b & 0x80)
        lvFuzzPushValue(L, in);
    else
        lua_pushstring(L, kFormats[b % 8]);
}

void RunOp(lua_State* L, lvFuzzInput& in) {
    const uint8_t op = in.Byte();
    const int slot = (op >> 3) & 3;
    const bool raw = op & 0x80;
    switch (op & 7) {
        case 0: {   // io.open
            std::string name = FileName(slot);
            lua_pushstring(L, name.c_str());
            PushOption(L, in, raw, kModes, 12);
            if (lvFuzzCallLib(L, "io", "open", 2) == LUA_OK && !lua_isnil(L, 1)) {
                lua_getglobal(L, "H");
                lua_pushvalue(L, 1);
                lua_rawseti(L, -2, slot + 1);
            }
            break;
        }
        case 1: {   // write
            int n = 1 + ((op >> 5) & 3);
            for (int i = 0; i < n; i++) lvFuzzPushValue(L, in);
            CallMethod(L, slot, "write", n);
            break;
        }
        case 2: {   // seek
            int n = (op >> 5) & 3;
            if (n > 0) PushOption(L, in, raw, kWhence, 3);
            if (n > 1) lvFuzzPushValue(L, in);
            CallMethod(L, slot, "seek", n > 2 ? 2 : n);
            break;
        }
        case 3: {   // setvbuf
            PushOption(L, in, raw, kBuf, 3);
            int n = 1;
            if (op & 0x20) {
                lvFuzzPushValue(L, in);
                n++;
            }
            CallMethod(L, slot, "setvbuf", n);
            break;
        }
        case 4: {   // read
            int n = (op >> 5) & 3;
            for (int i = 0; i < n; i++) PushFormat(L, in);
            CallMethod(L, slot, "read", n);
            break;
        }
        case 5:   // close or flush
            CallMethod(L, slot, (op & 0x20) ? "close" : "flush", 0);
            break;
        case 6: {   // io.lines over the slot's file, or the file's own lines
            int n = (op >> 5) & 3;
            if (op & 0x80) {
                for (int i = 0; i < n; i++) PushFormat(L, in);
                if (CallMethod(L, slot, "lines", n) != LUA_OK || lua_gettop(L) == 0) break;
            } else {
                std::string name = FileName(slot);
                lua_pushstring(L, name.c_str());
                for (int i = 0; i < n; i++) PushFormat(L, in);
                if (lvFuzzCallLib(L, "io", "lines", n + 1) != LUA_OK) break;
            }
            lua_settop(L, 1);
            for (int i = 0; i < 200; i++) {
                lua_pushvalue(L, 1);
                if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_isnil(L, -1)) break;
                lua_pop(L, 1);
            }
            break;
        }
        default: {   // io.output to the slot's file, io.write through it, io.close
            if (op & 0x20) {
                PushFile(L, slot);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    lua_pushstring(L, FileName(slot).c_str());
                }
                lvFuzzCallLib(L, "io", "output", 1);
                lua_settop(L, 0);
            }
            int n = (op >> 6) & 1;
            lvFuzzPushValue(L, in);
            lvFuzzCallLib(L, "io", "write", 1);
            lua_settop(L, 0);
            if (n) lvFuzzCallLib(L, "io", "close", 0);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // io.write reaches the standard output until io.output moves it
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    g_Dir = "/tmp/kesh_fuzz_io_write_" + std::to_string(getpid());
    mkdir(g_Dir.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    for (int i = 0; i < 4; i++) unlink(FileName(i).c_str());   // every run starts empty
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(4) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "io", luaopen_io, 1);
    lua_newtable(L);
    lua_setglobal(L, "H");
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    for (int ops = 0; in.n > 0 && ops < 48; ops++) {
        RunOp(L, in);
        lua_settop(L, 0);
    }
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
