// os.date with arbitrary format strings and times, and os.time with arbitrary date tables: no
// input may crash, overrun or leak. Runs in UTC, where a time that os.date breaks into a table
// must come back from os.time unchanged. Layout of the input:
//   byte 0: collector stress
//   the rest: calls, each an op byte and its arguments:
//     op 0: os.date(format, time): a format of up to 255 bytes, then the time (lvFuzzPushValue)
//     op 1: os.time{...}: a field mask byte, then a value per field present
//     op 2: os.date("*t" or "!*t", time), then os.time of the table
//     op 3: os.difftime of two values
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

const char* const kFields[] = {"year", "month", "day", "hour", "min", "sec", "isdst", "yday"};

void RunCall(lua_State* L, lvFuzzInput& in) {
    uint8_t op = in.Byte();
    switch (op & 3) {
        case 0: {
            lvFuzzPushBytes(L, in, in.Byte());
            int nargs = 1;
            if (op & 4) {
                lvFuzzPushValue(L, in);
                nargs++;
            }
            if (lvFuzzCallLib(L, "os", "date", nargs) == LUA_OK && lua_type(L, -1) != LUA_TSTRING &&
                lua_type(L, -1) != LUA_TTABLE)
                std::abort();
            break;
        }
        case 1: {
            uint8_t mask = in.Byte();
            lua_newtable(L);
            for (int i = 0; i < 8; i++) {
                if (!(mask & (1 << i))) continue;
                lvFuzzPushValue(L, in);
                lua_setfield(L, -2, kFields[i]);
            }
            lvFuzzCallLib(L, "os", "time", 1);
            break;
        }
        case 2: {
            lua_pushstring(L, (op & 4) ? "!*t" : "*t");
            lvFuzzPushValue(L, in);
            bool isInt = lua_isinteger(L, -1);
            lua_Integer t = lua_tointeger(L, -1);
            if (lvFuzzCallLib(L, "os", "date", 2) != LUA_OK) break;
            if (!lua_istable(L, -1)) std::abort();
            if (lvFuzzCallLib(L, "os", "time", 1) != LUA_OK) break;
            // the table gives back the time it came from
            if (isInt && lua_tointeger(L, -1) != t) std::abort();
            break;
        }
        default:
            lvFuzzPushValue(L, in);
            lvFuzzPushValue(L, in);
            lvFuzzCallLib(L, "os", "difftime", 2);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(16) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "os", luaopen_os, 1);
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    for (int calls = 0; in.n > 0 && calls < 32; calls++) {
        RunCall(L, in);
        lua_settop(L, 0);
    }
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
