// The os library: clocks and dates, the environment, files of the root file system, and child
// processes.
#include "os/luaOsIo.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsFileSystem.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/process/plProcess.h"
#include "script/luaArgs.h"
#include "script/luaGameLock.h"
#include "script/luaRegister.h"

namespace Kesh {

// Fills the script's os table and then lets RegisterIoLib add the io side, so one call of
// RegisterOsIoLibs sets up both libraries. An entry reads its arguments from the Lua stack, makes
// the system or file-system call and returns the number of values it pushed. Wrong arguments raise
// a Lua error, while failed file work comes back through PushResult and a process that could not
// be started through ExecFailure. os.sleep and os.exec block inside a GameLockHeld scope;
// os.rename and os.remove run under the file system's own lock. No state is kept here between
// calls.
void RegisterIoLib(lua_State* L);

namespace {

// Copies a text argument together with its length, so bytes behind an embedded zero survive. A
// number skips LuaToStringOrPStr and is converted by luaL_checklstring, which also raises the
// argument error for a value that the helper turned down.
std::string CheckText(lua_State* L, int nIndex)
{
    size_t n = 0;
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        if (const char* p = LuaToStringOrPStr(L, nIndex, n))
            return std::string(p, n);
    const char* p = luaL_checklstring(L, nIndex, &n);
    return std::string(p, n);
}

// Null means success and gives a single true; an error text gives nil and the text, so a script
// can write `local ok, err = os.remove(path)`.
int PushResult(lua_State* L, const char* szError)
{
    if (!szError)
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, szError);
    return 2;
}

int os_clock(lua_State* L)
{
    // The integer division cuts the value down to whole seconds, still counted in milliseconds:
    // 12345 becomes 12 and then 12000.
    lua_pushinteger(L, lua_Integer(Tamb::GetMsSinceStart() / 1000 * 1000));
    return 1;
}

// A date field: numbers and numeric strings, floored; nDefault < 0 makes it required.
bool DateField(lua_State* L, const char* szKey, int64_t nDefault, int64_t& nOut)
{
    lua_getfield(L, 1, szKey);
    int isNum = 0;
    const lua_Number d = lua_tonumberx(L, -1, &isNum);
    lua_pop(L, 1);
    if (!isNum)
    {
        // luaL_error does not return, so a required field that is missing leaves os_time at once
        // and nOut is not used.
        if (nDefault < 0)
            luaL_error(L, "field `%s' missing in date table", szKey);
        nOut = nDefault;
        return true;
    }
    const double f = std::floor(d);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too
    // and is not cast to an integer.
    if (!(f >= double(INT_MIN) && f <= double(INT_MAX)))
        return false;
    nOut = int64_t(f);
    return true;
}

// Without an argument this is the current time. A table is taken as local time and goes through
// mktime, which carries fields that are out of range: month 1 with day 32 becomes 1 February. The
// result is nil if a field does not fit an int or mktime fails.
int os_time(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
    {
        lua_pushinteger(L, lua_Integer(time(nullptr)));
        return 1;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    int64_t sec, min, hour, day, month, year;
    // The call stands left of && in the lines below so that it runs even after an earlier field
    // failed; a missing day, month or year therefore still raises its error.
    bool bOk = DateField(L, "sec", 0, sec);
    bOk = DateField(L, "min", 0, min) && bOk;
    bOk = DateField(L, "hour", 12, hour) && bOk;
    bOk = DateField(L, "day", -1, day) && bOk;
    bOk = DateField(L, "month", -1, month) && bOk;
    bOk = DateField(L, "year", -1, year) && bOk;
    lua_getfield(L, 1, "isdst");
    const bool bDst = lua_toboolean(L, -1);
    lua_pop(L, 1);
    // bOk is tested first because a failed DateField leaves its output unset. The lower end of the
    // year needs its own test, since subtracting 1900 from a year near INT_MIN leaves the int
    // range; at the upper end the subtraction moves away from the limit.
    if (!bOk || year - 1900 < INT_MIN)
    {
        lua_pushnil(L);
        return 1;
    }
    struct tm t{};
    t.tm_sec = int(sec);
    t.tm_min = int(min);
    t.tm_hour = int(hour);
    t.tm_mday = int(day);
    t.tm_mon = int(month - 1);
    t.tm_year = int(year - 1900);
    // An absent isdst reads as false, so mktime is told that the fields are standard time.
    t.tm_isdst = bDst ? 1 : 0;
    const time_t r = mktime(&t);
    if (r == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushinteger(L, lua_Integer(r));
    return 1;
}

// Expects the table on top of the stack; pushing the value moves it to index -2, and lua_setfield
// pops the value again.
void SetField(lua_State* L, const char* szKey, lua_Integer nValue)
{
    lua_pushinteger(L, nValue);
    lua_setfield(L, -2, szKey);
}

// A leading '!' selects UTC in place of local time, and the rest is either "*t" for a table or a
// strftime format. os.date("!*t", 0) gives year 1970, month 1, day 1, wday 5 (a Thursday) and yday
// 1.
int os_date(lua_State* L)
{
    const char* szFormat = luaL_optstring(L, 1, "%c");
    lua_Integer nTime = luaL_optinteger(L, 2, -1);
    // -1 doubles as the default and means now, so passing -1 explicitly also gives the current
    // time.
    const time_t t = nTime == -1 ? time(nullptr) : time_t(nTime);
    struct tm tmv;
    struct tm* p;
    if (*szFormat == '!')
    {
        ++szFormat;
        p = gmtime_r(&t, &tmv);
    }
    else
        p = localtime_r(&t, &tmv);
    // The conversion fails when the year of a far-off time does not fit the int in struct tm;
    // scripts get nil then.
    if (!p)
    {
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(szFormat, "*t") == 0)
    {
        lua_createtable(L, 0, 9);
        SetField(L, "sec", p->tm_sec);
        SetField(L, "min", p->tm_min);
        SetField(L, "hour", p->tm_hour);
        SetField(L, "day", p->tm_mday);
        SetField(L, "month", p->tm_mon + 1);
        // Times far enough out hold years past the int range once 1900 is added.
        SetField(L, "year", lua_Integer(p->tm_year) + 1900);
        // struct tm counts weekdays and days of the year from 0, Lua from 1: Sunday is 1 and so is
        // 1 January.
        SetField(L, "wday", p->tm_wday + 1);
        SetField(L, "yday", p->tm_yday + 1);
        lua_pushboolean(L, p->tm_isdst > 0);
        lua_setfield(L, -2, "isdst");
        return 1;
    }
    char buf[256];
    const size_t n = strftime(buf, sizeof buf, szFormat, p);
    // strftime returns 0 when the text and its terminator do not fit the buffer, whose contents
    // are then undefined and must not be pushed.
    if (n == 0)
        return luaL_error(L, "`date' format too long");
    lua_pushlstring(L, buf, n);
    return 1;
}

// The later time comes first: difftime(100, 40) is 60 and difftime(100) is 100. If either time is
// negative the result is 0.
int os_difftime(lua_State* L)
{
    const lua_Integer t2 = luaL_checkinteger(L, 1);
    const lua_Integer t1 = luaL_optinteger(L, 2, 0);
    lua_pushinteger(L, t1 < 0 || t2 < 0 ? 0 : t2 - t1);
    return 1;
}

int os_setlocale(lua_State* L)
{
    // Runs parallel to s_Names: luaL_checkoption returns an index into the names that picks the
    // category here, so both arrays must keep the same order.
    static const int s_Cats[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const s_Names[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* szLocale = nullptr;
    if (!lua_isnoneornil(L, 1))
    {
        // Checks the type itself because lua_tostring would accept a number and turn it into a
        // string.
        if (lua_type(L, 1) != LUA_TSTRING)
            return luaL_argerror(L, 1, "string expected");
        szLocale = lua_tostring(L, 1);
    }
    const int nCat = luaL_checkoption(L, 2, "all", s_Names);
    // A null locale just asks for the current one. A refused locale makes setlocale return null,
    // which lua_pushstring pushes as nil. A change holds for the whole process, including the
    // decimal point that printf and strtod use in LC_NUMERIC.
    lua_pushstring(L, setlocale(s_Cats[nCat], szLocale));
    return 1;
}

int os_getenv(lua_State* L)
{
    // For an unset variable getenv returns null, which lua_pushstring turns into nil.
    lua_pushstring(L, getenv(luaL_checkstring(L, 1)));
    return 1;
}

int os_tmpname(lua_State* L)
{
    return luaL_error(L, "`tmpname' not supported");
}

// system returns a wait status, not an exit code: a command that exits with 3 yields 768, which is
// unpacked to 3. One killed by signal 9 gives 128 + 9 = 137, as shells report it, and -1 passes
// through when no child could be made.
int os_execute(lua_State* L)
{
    const int status = system(luaL_checkstring(L, 1));
    int nCode = status;
    if (status != -1)
        nCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
    lua_pushinteger(L, nCode);
    return 1;
}

int os_sleep(lua_State* L)
{
    const lua_Integer ms = luaL_optinteger(L, 1, 0);
    if (ms <= 0)
        return 0;
    GameLockHeld lock;
    struct timespec ts;
    // Splits milliseconds into the two parts that nanosleep wants: 1500 becomes 1 second and
    // 500000000 nanoseconds.
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    // An interrupted nanosleep writes the time left into ts, so the next round sleeps just the
    // remainder and a signal does not shorten the pause.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
    return 0;
}

// The code counts only if it is a real number; a missing one or a string gives 0. A fraction is
// floored, 2.7 to 2, and a float that is NaN or outside the int range gives 0.
int os_exit(lua_State* L)
{
    int nCode = 0;
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        if (lua_isinteger(L, 1))
            nCode = int(lua_tointeger(L, 1));
        else
        {
            const double d = std::floor(lua_tonumber(L, 1));
            nCode = d >= double(INT_MIN) && d <= double(INT_MAX) ? int(d) : 0;
        }
    }
    // The game's threads still run: static destructors under their feet crash the process, so
    // the log and the C streams are flushed and the process ends without them.
    Debug::FlushLogToDisk();
    std::fflush(nullptr);
    _exit(nCode);
}

// The executable's name of a process: the file its image came from, else its short name.
std::string ProcessName(const char* szPid)
{
    char path[64], buf[4096];
    snprintf(path, sizeof path, "/proc/%s/exe", szPid);
    const ssize_t n = readlink(path, buf, sizeof buf - 1);
    if (n > 0)
    {
        // readlink does not terminate its text; the size passed above leaves one byte free for
        // this zero.
        buf[n] = 0;
        std::string s(buf);
        // Linux adds " (deleted)" to the link once the executable was removed or replaced. It is
        // 10 characters long and is cut off just at the very end, so a path with that text in the
        // middle stays whole.
        const size_t del = s.rfind(" (deleted)");
        if (del != std::string::npos && del + 10 == s.size())
            s.resize(del);
        return s.substr(s.rfind('/') + 1);
    }
    // The exe link cannot be read for kernel threads and, without the rights, for other users'
    // processes; comm still names those, though cut to 15 characters.
    snprintf(path, sizeof path, "/proc/%s/comm", szPid);
    std::string s;
    if (FILE* f = fopen(path, "r"))
    {
        if (fgets(buf, sizeof buf, f))
            s = buf;
        fclose(f);
    }
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Returns an array of names, not ids, in ascending order of process id; a program running twice is
// listed twice. The result is false if /proc cannot be opened or shows no process.
int os_enumprocesses(lua_State* L)
{
    DIR* d = opendir("/proc");
    if (!d)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::vector<long> pids;
    while (dirent* e = readdir(d))
    {
        char* pEnd = nullptr;
        const long pid = strtol(e->d_name, &pEnd, 10);
        // Keeps the entries whose whole name is a positive number: "1234" passes, while "self"
        // stops strtol at its first letter.
        if (pEnd && *pEnd == 0 && pid > 0)
            pids.push_back(pid);
    }
    closedir(d);
    if (pids.empty())
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::sort(pids.begin(), pids.end());
    lua_createtable(L, 64, 0);
    lua_Integer i = 0;
    for (long pid : pids)
    {
        const std::string s = ProcessName(std::to_string(pid).c_str());
        if (s.empty())
            continue; // ended meanwhile
        lua_pushlstring(L, s.data(), s.size());
        // The index advances just for a name that was stored, so a process that ended meanwhile
        // leaves no hole in the array.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Each step runs only while e is still null, so the first error ends the copy and is the one the
// script gets.
int os_copy(lua_State* L)
{
    const std::string sFrom = CheckText(L, 1);
    const std::string sTo = CheckText(L, 2);
    const bool bRaw = lua_toboolean(L, 3);
    Tamb::BlockPtr src, dst;
    // The destination is only created once the source is open: a missing source must not
    // empty an existing destination.
    const char* e = FS::Open(src, sFrom.c_str(), bRaw ? FS::OpenFlagsReadRaw : FS::OpenFlagsRead);
    if (!e)
        e = FS::Open(dst, sTo.c_str(), FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate);
    if (!e)
        e = Tamb::CopyBlock(src, dst);
    return PushResult(L, e);
}

int os_rename(lua_State* L)
{
    const char* szFrom = luaL_checkstring(L, 1);
    const char* szTo = luaL_checkstring(L, 2);
    // Taken after both arguments were checked, so an argument error cannot leave the function
    // while the lock is held. os_remove keeps the same order.
    FS::ScopedLock lock;
    return PushResult(L, FS::Rename(szFrom, szTo));
}

int os_remove(lua_State* L)
{
    const char* szPath = luaL_checkstring(L, 1);
    FS::ScopedLock lock;
    return PushResult(L, FS::Delete(szPath));
}

// An option of os.exec's table: nil is absent, else it must have the type.
bool ExecOption(lua_State* L, const char* szKey, bool bString, const char* szError)
{
    lua_getfield(L, 1, szKey);
    const int t = lua_type(L, -1);
    if (t == LUA_TNIL)
    {
        lua_pop(L, 1);
        return false;
    }
    // A string option also takes a number, since lua_tostring converts it later; a boolean option
    // takes nothing but true or false.
    if (bString ? (t != LUA_TSTRING && t != LUA_TNUMBER) : t != LUA_TBOOLEAN)
        luaL_error(L, "%s", szError);
    return true; // the value stays on the stack
}

// The first value is never 0, so a script can tell a failed start from a command that ended with
// 0: an unknown error gives 1 with nil as its message, errno 2 gives 2 with the system's text.
int ExecFailure(lua_State* L, int nError)
{
    lua_pushinteger(L, nError ? nError : 1);
    lua_pushliteral(L, "");
    if (nError)
        lua_pushstring(L, strerror(nError));
    else
        lua_pushnil(L);
    return 3;
}

// Takes a command string or an options table. Success returns four values, the exit code, output,
// error output and process id; failure returns the three of ExecFailure. Without wait the code is
// 0 and no output is captured. The options title, hidden and minimized are checked for their type
// and then dropped.
int os_exec(lua_State* L)
{
    std::string sCommand, sInput;
    bool bInput = false, bWait = false;
    const int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER)
        sCommand = lua_tostring(L, 1);
    else if (t == LUA_TTABLE)
    {
        if (!ExecOption(L, "command", true, "'command' string expected"))
            return luaL_error(L, "'command' string expected");
        sCommand = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (ExecOption(L, "stdin", true, "'stdin' should be a string"))
        {
            // The text up to its first zero byte.
            sInput = lua_tostring(L, -1);
            bInput = true;
            lua_pop(L, 1);
        }
        if (ExecOption(L, "title", true, "'title' should be a string"))
            lua_pop(L, 1);
        if (ExecOption(L, "wait", false, "'wait' should be a boolean"))
        {
            bWait = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        if (ExecOption(L, "hidden", false, "'hidden' should be a boolean"))
            lua_pop(L, 1);
        if (ExecOption(L, "minimized", false, "'minimized' should be a boolean"))
            lua_pop(L, 1);
    }
    else
        return luaL_error(L, "table or string expected.");

    Plat::ProcessOptions opts;
    opts.bWait = bWait;
    opts.bCapture = bWait;
    // The flag decides, not the length, so even an empty stdin text gives the child an input file.
    if (bInput)
    {
        // An unnamed file: nobody can open, replace or read it by a guessed name.
        opts.nStdinFd = Plat::CreateInputFile(sInput.data(), sInput.size());
        if (opts.nStdinFd < 0)
            return ExecFailure(L, 0);
    }
    Plat::ProcessResult res;
    bool bOk;
    {
        // A waiting child keeps the game thread, and with it the game lock, until it ends.
        GameLockHeld lock;
        bOk = Plat::RunProcess(Plat::SplitArgs(sCommand.c_str()), opts, res);
    }
    // Closed before the result is looked at, so the descriptor is released after a failed start as
    // well and before the pushes below, which may raise an error.
    if (opts.nStdinFd >= 0)
        close(opts.nStdinFd);
    if (!bOk)
        return ExecFailure(L, res.nError);
    // The cast makes a negative code positive: -1 arrives as 4294967295.
    lua_pushinteger(L, bWait ? lua_Integer(uint32_t(res.nExitCode)) : 0);
    lua_pushlstring(L, res.sOut.data(), res.sOut.size());
    lua_pushlstring(L, res.sErr.data(), res.sErr.size());
    lua_pushinteger(L, res.nPid);
    return 4;
}

// The null pair ends the list, so new entries belong above it.
const luaL_Reg s_OsFunctions[] = {
    {"clock", os_clock},
    {"date", os_date},
    {"difftime", os_difftime},
    {"execute", os_execute},
    {"sleep", os_sleep},
    {"exec", os_exec},
    {"enumprocesses", os_enumprocesses},
    {"exit", os_exit},
    {"getenv", os_getenv},
    {"remove", os_remove},
    {"rename", os_rename},
    {"copy", os_copy},
    {"setlocale", os_setlocale},
    {"time", os_time},
    {"tmpname", os_tmpname},
    {nullptr, nullptr},
};

} // namespace

// lua_settop drops whatever the registration left on the stack, which keeps the balance that the
// header promises.
void RegisterOsIoLibs(lua_State* L)
{
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, "os", s_OsFunctions);
    lua_settop(L, nTop);
    RegisterIoLib(L);
}

} // namespace Kesh
