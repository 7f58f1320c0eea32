// The engine's os.date with arbitrary format strings and times, os.time with arbitrary date
// tables and os.difftime, on a state with the engine's os library: no input may crash, overrun
// or leak. Runs in UTC, where a time that os.date breaks into a table must come back from
// os.time unchanged, and "*t" and "!*t" break a time alike. Layout of the input:
//   byte 0: collector stress
//   the rest: calls, each an op byte and its arguments:
//     op 0: os.date(format, time): a format of up to 255 bytes, then the time (lvFuzzPushValue)
//     op 1: os.time{...}: a field mask byte, then a value per field present
//     op 2: os.date("*t" or "!*t", time), then os.time of the table
//     op 3: os.difftime of two values
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "Kesh/os/luaOsIo.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

const char* const kFields[] = {"year", "month", "day", "hour", "min", "sec", "isdst", "yday"};
const char* const kTableFields[] = {"year", "month", "day", "hour", "min", "sec", "wday", "yday"};

// The integer fields of os.date's table at the index, in kTableFields order.
bool ReadDateTable(lua_State* L, int nIndex, lua_Integer (&out)[8]) {
    for (int i = 0; i < 8; i++) {
        lua_getfield(L, nIndex, kTableFields[i]);
        const bool bInt = lua_isinteger(L, -1);
        out[i] = lua_tointeger(L, -1);
        lua_pop(L, 1);
        if (!bInt) return false;
    }
    return true;
}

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
                lua_type(L, -1) != LUA_TTABLE && !lua_isnil(L, -1))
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
            if (lvFuzzCallLib(L, "os", "time", 1) == LUA_OK && !lua_isinteger(L, -1) && !lua_isnil(L, -1))
                std::abort();
            break;
        }
        case 2: {
            lvFuzzPushValue(L, in);
            const int nTime = lua_gettop(L);
            // -1 and nil mean now, which may move between the calls
            const lua_Integer t = lua_tointeger(L, nTime);
            const bool isInt = lua_isinteger(L, nTime) && t != -1;
            // Local time is UTC here: both forms give the same table.
            lua_Integer fields[2][8];
            bool bHave[2] = {false, false};
            for (int k = 0; k < 2; k++) {
                lua_pushstring(L, k ? "!*t" : "*t");
                lua_pushvalue(L, nTime);
                if (lvFuzzCallLib(L, "os", "date", 2) != LUA_OK) {
                    lua_settop(L, nTime);
                    continue;
                }
                if (!lua_istable(L, -1) && !lua_isnil(L, -1)) std::abort();
                bHave[k] = lua_istable(L, -1) && ReadDateTable(L, lua_gettop(L), fields[k]);
                if (k == 0) lua_settop(L, nTime);
            }
            if (isInt && bHave[0] != bHave[1]) std::abort();
            for (int i = 0; isInt && bHave[0] && bHave[1] && i < 8; i++)
                if (fields[0][i] != fields[1][i]) std::abort();
            if (!lua_istable(L, -1)) break;
            if (lvFuzzCallLib(L, "os", "time", 1) != LUA_OK) break;
            // the table gives back the time it came from
            if (isInt && lua_isinteger(L, -1) && lua_tointeger(L, -1) != t) std::abort();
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
    Debug::SetDebugOutput([](const char*) {});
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
    Kesh::RegisterOsIoLibs(L);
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
