// The standard os library. The engine's script state never opens it (scripts use the engine's
// own os table); test hosts do.
#include "lauxlib.h"
#include "lualib.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int os_execute(lua_State* L) {
    const char* cmd = luaL_optstring(L, 1, nullptr);
    int stat = std::system(cmd);
    if (cmd != nullptr) return luaL_execresult(L, stat);
    lua_pushboolean(L, stat);   // is a shell available?
    return 1;
}

int os_remove(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    return luaL_fileresult(L, std::remove(filename) == 0, filename);
}

int os_rename(lua_State* L) {
    const char* fromname = luaL_checkstring(L, 1);
    const char* toname = luaL_checkstring(L, 2);
    return luaL_fileresult(L, std::rename(fromname, toname) == 0, nullptr);
}

// A fresh file name; mkstemp creates the file, so no other process can take the name first.
int os_tmpname(lua_State* L) {
    char name[] = "/tmp/lua_XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) return luaL_error(L, "unable to generate a unique filename");
    close(fd);
    lua_pushstring(L, name);
    return 1;
}

int os_getenv(lua_State* L) {
    lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));   // nil when unset
    return 1;
}

int os_clock(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(std::clock()) / static_cast<lua_Number>(CLOCKS_PER_SEC));
    return 1;
}

// ---- time and date ---------------------------------------------------------------------------

void setfield(lua_State* L, const char* key, int value, int delta) {
    lua_pushinteger(L, static_cast<lua_Integer>(value) + delta);
    lua_setfield(L, -2, key);
}

void setboolfield(lua_State* L, const char* key, int value) {
    if (value < 0) return;   // undefined
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

// Fills the table at -1 from `stm`.
void setallfields(lua_State* L, const std::tm* stm) {
    setfield(L, "year", stm->tm_year, 1900);
    setfield(L, "month", stm->tm_mon, 1);
    setfield(L, "day", stm->tm_mday, 0);
    setfield(L, "hour", stm->tm_hour, 0);
    setfield(L, "min", stm->tm_min, 0);
    setfield(L, "sec", stm->tm_sec, 0);
    setfield(L, "yday", stm->tm_yday, 1);
    setfield(L, "wday", stm->tm_wday, 1);
    setboolfield(L, "isdst", stm->tm_isdst);
}

int getboolfield(lua_State* L, const char* key) {
    int res = lua_getfield(L, -1, key) == LUA_TNIL ? -1 : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

// Field `key` of the table at -1 less `delta`; `d` < 0 means the field is required.
int getfield(lua_State* L, const char* key, int d, int delta) {
    int isnum;
    int t = lua_getfield(L, -1, key);
    lua_Integer res = lua_tointegerx(L, -1, &isnum);
    if (!isnum) {
        if (t != LUA_TNIL) return luaL_error(L, "field '%s' is not an integer", key);
        if (d < 0) return luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    } else {
        if (!(res >= 0 ? static_cast<lua_Unsigned>(res) <= static_cast<lua_Unsigned>(INT_MAX) + delta
                       : static_cast<lua_Integer>(INT_MIN) + delta <= res))
            return luaL_error(L, "field '%s' is out-of-bound", key);
        res -= delta;
    }
    lua_pop(L, 1);
    return static_cast<int>(res);
}

std::time_t checktime(lua_State* L, int arg) {
    lua_Integer t = luaL_checkinteger(L, arg);
    luaL_argcheck(L, static_cast<std::time_t>(t) == t, arg, "time out-of-bounds");
    return static_cast<std::time_t>(t);
}

// Conversions strftime knows (C99), alone and with the E and O modifiers.
bool validconversion(const char* s, size_t* len) {
    static const char kSingle[] = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
    static const char kWithE[] = "cCxXyY";
    static const char kWithO[] = "deHImMSuUVwWy";
    if (*s != '\0' && std::strchr(kSingle, *s) != nullptr) {
        *len = 1;
        return true;
    }
    if ((s[0] == 'E' && s[1] != '\0' && std::strchr(kWithE, s[1]) != nullptr) ||
        (s[0] == 'O' && s[1] != '\0' && std::strchr(kWithO, s[1]) != nullptr)) {
        *len = 2;
        return true;
    }
    return false;
}

int os_date(lua_State* L) {
    size_t slen;
    const char* s = luaL_optlstring(L, 1, "%c", &slen);
    std::time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : checktime(L, 2);
    const char* se = s + slen;
    std::tm tmr;
    std::tm* stm;
    if (*s == '!') {
        stm = gmtime_r(&t, &tmr);
        s++;
    } else {
        stm = localtime_r(&t, &tmr);
    }
    if (stm == nullptr) return luaL_error(L, "time result cannot be represented in this installation");
    if (std::strcmp(s, "*t") == 0) {
        lua_createtable(L, 0, 9);
        setallfields(L, stm);
        return 1;
    }
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    while (s < se) {
        if (*s != '%') {
            luaL_addchar(&b, *s++);
            continue;
        }
        s++;
        size_t len;
        if (!validconversion(s, &len)) {
            return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", s));
        }
        char cc[4] = {'%', s[0], len == 2 ? s[1] : '\0', '\0'};
        s += len;
        char buff[250];
        size_t reslen = std::strftime(buff, sizeof buff, cc, stm);
        luaL_addlstring(&b, buff, reslen);
    }
    luaL_pushresult(&b);
    return 1;
}

int os_time(lua_State* L) {
    std::time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        std::tm ts{};
        ts.tm_sec = getfield(L, "sec", 0, 0);
        ts.tm_min = getfield(L, "min", 0, 0);
        ts.tm_hour = getfield(L, "hour", 12, 0);
        ts.tm_mday = getfield(L, "day", -1, 0);
        ts.tm_mon = getfield(L, "month", -1, 1);
        ts.tm_year = getfield(L, "year", -1, 1900);
        ts.tm_isdst = getboolfield(L, "isdst");
        t = std::mktime(&ts);
        setallfields(L, &ts);   // the table gets the normalised fields
        if (t == static_cast<std::time_t>(-1)) {
            // -1 is also one second before the epoch: tell the two apart
            std::tm check;
            std::time_t minus1 = -1;
            if (localtime_r(&minus1, &check) == nullptr || check.tm_year != ts.tm_year || check.tm_mon != ts.tm_mon ||
                check.tm_mday != ts.tm_mday || check.tm_hour != ts.tm_hour || check.tm_min != ts.tm_min ||
                check.tm_sec != ts.tm_sec)
                return luaL_error(L, "time result cannot be represented in this installation");
        }
    }
    lua_pushinteger(L, static_cast<lua_Integer>(t));
    return 1;
}

int os_difftime(lua_State* L) {
    std::time_t t1 = checktime(L, 1);
    std::time_t t2 = checktime(L, 2);
    lua_pushnumber(L, static_cast<lua_Number>(std::difftime(t1, t2)));
    return 1;
}

int os_setlocale(lua_State* L) {
    static const int kCats[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const kNames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* l = luaL_optstring(L, 1, nullptr);
    int op = luaL_checkoption(L, 2, "all", kNames);
    lua_pushstring(L, std::setlocale(kCats[op], l));
    return 1;
}

int os_exit(lua_State* L) {
    int status;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
    if (lua_toboolean(L, 2)) lua_close(L);
    std::exit(status);
}

const luaL_Reg kOsFuncs[] = {
    {"clock", os_clock},   {"date", os_date},         {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},     {"getenv", os_getenv},     {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},   {"tmpname", os_tmpname},   {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_os(lua_State* L) {
    luaL_newlib(L, kOsFuncs);
    return 1;
}
