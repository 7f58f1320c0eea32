/*
 * Gives Lua scripts their access to the machine, the registry, the log, diagnostics and entity
 * reloading. A typical function lets a LuaApiCall check the arguments, calls into Tamb, FS, Debug
 * or Plat, pushes its results and returns how many it pushed; where a script must see an error,
 * that error comes back as a text value. State kept between calls is small: the performance marker
 * slots, the program that opens addresses, the ignore-errors flag and a few facts that are read
 * once. The last group of functions has internal linkage and is reached through a null-terminated
 * table, which GetUtilSystemFunctions hands out for registration.
 */
#include "Kesh/api/apiSystem.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>
#include <strings.h>

#include "Kesh/api/apiDesktop.h"
#include "Kesh/api/apiRule.h"
#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Tamb/base/crAssert.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbRegistry.h"
#include "Tamb/base/tbSysInfo.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/fs/fsStat.h"
#include "Tamb/fs/fsUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvObject.h"
#include "platform/process/plProcess.h"
#include "platform/window/plWindow.h"

namespace Kesh {

namespace {

constexpr int32_t MAX_PERF_MARKERS = 128;
// Tick values stored by l_PerformanceMarker. A slot that was never set holds 0, so its elapsed
// time is simply the current tick count cut to 32 bits.
uint32_t s_auPerfMarkers[MAX_PERF_MARKERS] = {};

// First element of the argument list l_OpenAddress runs; SetOpenAddressProgram replaces it.
std::string s_sOpenProgram = "xdg-open";
// Copy of the flag last passed to Debug::SetIgnoreDebugErrors, kept so that l_IgnoreDebugErrors
// can return the previous setting.
bool s_bIgnoreDebugErrors = false;

// A float result narrowed as the engine's conversions do; values no integer holds give 0.
int32_t TruncFloat(float f)
{
    // The range test must come before the cast, because converting an out-of-range float or a NaN
    // to an integer is undefined in C++. The upper bound is 2^31 and exclusive, since 2^31 - 1 has
    // no exact float.
    return std::isfinite(f) && f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : 0;
}

// Gamma conversion of the three colour channels; alpha is kept.
int ConvertColor(lua_State* L, float fExponent)
{
    LuaApiCall c(L, "Kesh::ConvertColor");
    const int n = c.Count();
    // A wrong argument count gives 0 without a report, while an argument of the wrong type goes
    // through c.Fail().
    if (n < 1 || n > 3)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    uint32_t uColor = 0;
    // The optional second argument is the value that counts as full intensity, the third how many
    // times the conversion is applied. Applying a power n times equals raising the exponent to n,
    // so 2.2 with 2 powers becomes 4.84; a count of 1 or less leaves the plain exponent.
    int32_t nMax = 255, nPowers = 1;
    if (!c.UInt(1, uColor) || (n >= 2 && !c.Int(2, nMax)) || (n >= 3 && !c.Int(3, nPowers)))
        return c.Fail();
    float fExp = fExponent;
    for (int32_t i = 1; i < nPowers; ++i)
        fExp *= fExponent;
    // With a maximum of 0 the inverse is infinite and each channel ends as NaN, which TruncFloat
    // turns into 0.
    const float fMax = float(nMax), fInv = 1.0f / fMax;
    uint32_t uOut = uColor & 0xFF000000u;
    for (int nShift = 16; nShift >= 0; nShift -= 8)
    {
        const float v = float((uColor >> nShift) & 0xFF);
        // The fraction is cut, not rounded. The mask keeps a result above 255 from spilling into
        // the neighbouring channel.
        uOut |= (uint32_t(TruncFloat(std::pow(v * fInv, fExp) * fMax)) & 0xFF) << nShift;
    }
    // The cast makes colours with an alpha of 0x80 or more negative in Lua: 0xFF373737 is pushed
    // as -13158601.
    lua_pushinteger(L, int32_t(uOut));
    return 1;
}

// The per-user key of the application's script settings.
std::string AppKeyPath()
{
    // l_RegistryWrite and l_RegistryRead both build their key here, under the current user, so a
    // change to this path moves both together and leaves values already stored behind.
    return std::string("Software\\") + Tamb::szMakerKeyName + "\\" + Tamb::GetAppName();
}

// Counts UTF-16 units of valid UTF-8; -1 for malformed text.
int64_t Utf16Units(const std::string& s)
{
    int64_t n = 0;
    for (size_t i = 0; i < s.size();)
    {
        const uint8_t b = uint8_t(s[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. Anything else, such as a stray continuation byte, gives 0 and makes the
        // text malformed.
        size_t nLen = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // Testing the remaining length first keeps the loop below from reading past the end when
        // the text stops in the middle of a sequence.
        if (nLen == 0 || i + nLen > s.size())
            return -1;
        for (size_t k = 1; k < nLen; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
                return -1;
        // A four-byte sequence encodes a code point above U+FFFF, which UTF-16 stores as a
        // surrogate pair. One ASCII letter, one three-byte character and one four-byte character
        // are 8 bytes but 1 + 1 + 2 = 4 units.
        n += nLen == 4 ? 2 : 1;
        i += nLen;
    }
    return n;
}

bool StartsWithNoCase(const std::string& s, const char* szPrefix)
{
    const size_t n = std::strlen(szPrefix);
    // The size test comes first, so a text shorter than the prefix never matches.
    return s.size() >= n && strncasecmp(s.c_str(), szPrefix, n) == 0;
}

// The statistics file system of the chain from the root, or null.
Tamb::IStatFS* FindStatFS(Tamb::FileSystemPtr& hold)
{
    // The caller's pointer walks down the chain and ends on the layer that was found. The raw
    // pointer returned relies on that reference, so the caller must keep hold unchanged for as
    // long as it uses the result.
    FS::GetRoot(hold);
    // The depth limit ends the walk even if the layers should form a loop.
    for (int nDepth = 0; hold && nDepth < 64; ++nDepth)
    {
        if (auto* p = dynamic_cast<Tamb::IStatFS*>(hold.Get()))
            return p;
        // A separate pointer receives the next layer, so the current one stays referenced while
        // its own method runs.
        Tamb::FileSystemPtr inner;
        hold->GetInnerFS(inner);
        hold = inner;
    }
    return nullptr;
}

// Goes through the global print, so a script that replaced print receives the message. The
// protected call keeps an error in that function from reaching the caller, and the error value is
// popped so that the stack is left as it was.
void PrintNoStatFS(lua_State* L)
{
    lua_getglobal(L, "print");
    lua_pushstring(L, "can't find StatsFS!");
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        lua_pop(L, 1);
}

} // namespace

// ---- display queries and reloads

int l_GetSystemDPI(lua_State* L)
{
    lua_pushinteger(L, Plat::GetWindowSystem().GetSystemDPI());
    return 1;
}

// Replaces all entities with those of one file. Success returns nothing; a failure to open or copy
// the file returns the error text.
int l_ReloadEntities(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ReloadEntities");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    Tamb::BlockPtr file, mem;
    // A null ErrorText means success, so the branch is taken on failure only.
    if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenFlagsRead))
    {
        lua_pushstring(L, e);
        return 1;
    }
    // The file is copied to memory completely before anything is cleared; an unreadable file
    // therefore leaves the present entities untouched.
    if (Tamb::ErrorText e = Tamb::CreateMemBlock(mem, 256); e || (e = Tamb::CopyBlock(file, mem)))
    {
        lua_pushstring(L, e);
        return 1;
    }
    KESH_LOG(g_LogDebug, "Loading entities from %s", szPath);
    // The order matters from here on: the old entities go first, the new ones are loaded, and
    // inherited states are resolved only once the whole set is there.
    ClearEntities();
    LoadEntitiesFromBlock(mem);
    Entity::ResolveInheritedStatesAll();
    // The entities the class records cached are gone.
    struct ClearCached : IClassEnum
    {
        void OnClass(const StrID& idClass) override
        {
            if (ClassInfo* p = FindClassInfo(idClass))
                p->m_pEntity = nullptr;
        }
    } clear;
    EnumClasses(&clear);
    return 0;
}

// ---- colour space and brightness

int l_ColorLin2SRGB(lua_State* L)
{
    // The exponent is 1/2.2, the inverse of the one l_ColorSRGB2Lin uses.
    return ConvertColor(L, 0.45454544f);
}

// Example: in 0xFF808080 each channel is 128, and (128/255)^2.2 * 255 is about 55.98, cut to 55,
// so the result is 0xFF373737. Because of the cut, converting there and back need not give the
// same colour.
int l_ColorSRGB2Lin(lua_State* L)
{
    return ConvertColor(L, 2.2f);
}

// The factor 1.442695 is 1/ln 2, so the position is -1000 * log2(n / 1000): brightness 1000 gives
// 0, 500 about 1000 and 250 about 2000. Zero gives an infinite logarithm and a negative number
// NaN; TruncFloat makes both 0.
int l_CalcSliderPosFromBrightness(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CalcSliderPosFromBrightness");
    int32_t n = 0;
    if (!c.Exactly(1) || !c.Int(1, n))
        return c.Fail();
    const float f = std::log(float(n) * 0.001f) * 1000.0f * -1.442695f;
    lua_pushinteger(L, TruncFloat(f));
    return 1;
}

// Inverse of l_CalcSliderPosFromBrightness: 1000 * 2^(-n / 1000), so position 0 gives 1000 and
// 1000 gives 500. A strongly negative position overflows the float and gives 0.
int l_CalcBrightnessFromSliderPos(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CalcBrightnessFromSliderPos");
    int32_t n = 0;
    if (!c.Exactly(1) || !c.Int(1, n))
        return c.Fail();
    // Widening before the negation matters, as the smallest 32-bit integer has no positive
    // counterpart in 32 bits.
    const float f = std::exp2(float(-int64_t(n)) * 0.001f) * 1000.0f;
    lua_pushinteger(L, TruncFloat(f));
    return 1;
}

// ---- system facts and registry

int l_GetOSName(lua_State* L)
{
    const std::string s = Tamb::GetOSVersionName();
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_GetOSVersion(lua_State* L)
{
    int32_t nMajor = 0, nMinor = 0, nBuild = 0;
    Tamb::GetOSVersion(nMajor, nMinor, nBuild);
    lua_pushinteger(L, nMajor);
    lua_pushinteger(L, nMinor);
    lua_pushinteger(L, nBuild);
    return 3;
}

int l_GetDate(lua_State* L)
{
    const time_t t = time(nullptr);
    char sz[64] = {};
    if (!ctime_r(&t, sz))
        sz[0] = 0;
    // ctime_r ends its text with a newline, which is dropped here. If the call failed, the text is
    // empty and the length test keeps the index from going below zero.
    size_t n = std::strlen(sz);
    if (n && sz[n - 1] == '\n')
        --n;
    lua_pushlstring(L, sz, n);
    return 1;
}

int l_GetMemoryInfo(lua_State* L)
{
    Tamb::MemoryStatus st;
    Tamb::GetMemoryStatus(st);
    lua_createtable(L, 0, 2);
    // Bytes are rounded up to whole MiB, so a machine that reports one byte less than 8 GiB still
    // shows 8192.
    lua_pushinteger(L, lua_Integer((st.uTotalPhys + (uint64_t(1) << 20) - 1) >> 20));
    lua_setfield(L, -2, "total");
    lua_pushinteger(L, st.uMemoryLoad);
    lua_setfield(L, -2, "used");
    return 1;
}

int l_GetAvailablePhysicalMemory(lua_State* L)
{
    lua_pushinteger(L, 0);
    return 1;
}

int l_GetCPUInfo(lua_State* L)
{
    static Tamb::CpuInfo s_Info;
    lua_createtable(L, 0, 2);
    lua_pushstring(L, s_Info.GetName());
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, s_Info.GetProcessorCount());
    lua_setfield(L, -2, "count");
    return 1;
}

int l_GetComputerName(lua_State* L)
{
    char sz[256] = {};
    // One byte less than the buffer is offered, so even a name cut short by the call ends in the
    // zero the buffer started with. Failure gives an empty text.
    if (gethostname(sz, sizeof sz - 1) != 0)
        sz[0] = 0;
    lua_pushstring(L, sz);
    return 1;
}

int l_GetMachineID(lua_State* L)
{
    lua_pushstring(L, Tamb::GetMachineId());
    return 1;
}

int l_GetExecName(lua_State* L)
{
    lua_pushstring(L, Tamb::GetExecName());
    return 1;
}

int l_GetAppId(lua_State* L)
{
    lua_pushstring(L, Tamb::GetAppName());
    return 1;
}

int l_GetAppName(lua_State* L)
{
    // The folder name read from the registry at start; the id when that was empty.
    lua_pushstring(L, Tamb::GetAppFolderName(false));
    return 1;
}

// Linux names the tracing process in the TracerPid line of this file, with 0 for none. If the file
// can't be read, the loop doesn't run and the answer is false.
int l_IsDebuggerPresent(lua_State* L)
{
    bool bTraced = false;
    std::ifstream status("/proc/self/status");
    for (std::string sLine; std::getline(status, sLine);)
        if (sLine.rfind("TracerPid:", 0) == 0)
        {
            // Ten characters skip "TracerPid:"; strtol then passes over the white space by itself.
            bTraced = std::strtol(sLine.c_str() + 10, nullptr, 10) != 0;
            break;
        }
    lua_pushboolean(L, bTraced);
    return 1;
}

int l_ExeChecksumAndTimestamp(lua_State* L)
{
    // The running file does not change: it is read once (all of it, so not on every call).
    static const std::pair<uint32_t, uint32_t> s_Sum = [] {
        uint32_t uChecksum = 0, uTime = 0;
        Tamb::GetExeChecksum(uChecksum, uTime);
        return std::make_pair(uChecksum, uTime);
    }();
    lua_pushinteger(L, s_Sum.first);
    lua_pushinteger(L, s_Sum.second);
    return 2;
}

int l_FileSize(lua_State* L)
{
    // A bad argument gives 0 without a report.
    size_t n = 0;
    // The type is tested before the conversion because lua_tolstring also accepts numbers and
    // would change them into strings in place.
    const char* s = lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &n) : nullptr;
    uint64_t uSize = 0;
    if (s)
    {
        const std::string sPath(s, n);
        if (FS::Exists(sPath.c_str()))
            uSize = FS::GetFileSize(sPath.c_str(), false);
        else
        {
            // The DDS namesake: the extension from the last dot of the file's name replaced.
            const size_t nSlash = sPath.find_last_of("/\\");
            // The dot must come after the last slash to belong to the file's name. A missing
            // "tex/rock.tga" is looked up as "tex/rock.dds", while "v1.2/rock" has no extension to
            // replace and gives 0.
            const size_t nDot = sPath.rfind('.');
            if (nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash))
                uSize = FS::GetFileSize((sPath.substr(0, nDot) + ".dds").c_str(), false);
        }
    }
    // The script receives the low 32 bits of the size.
    lua_pushinteger(L, lua_Integer(uint32_t(uSize)));
    return 1;
}

// Returns a list of texture file names, or nothing for a wrong argument or an unknown index;
// neither is reported.
int l_GetTerrainTextureFiles(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
        return 0;
    LuaApiCall c(L, "Kesh::l_GetTerrainTextureFiles");
    int32_t nIndex = 0;
    c.Int(1, nIndex);
    const TerrainType* p = GetTerrainType(nIndex);
    if (!p)
        return 0;
    lua_newtable(L);
    lua_Integer k = 1;
    // Empty names are skipped without leaving a gap, so a position doesn't tell the kind of
    // texture: without a base colour, the normal map is entry 1 and the m_sRM file entry 2.
    for (const std::string* s : {&p->m_sNormal, &p->m_sBaseColor, &p->m_sRM})
        if (!s->empty())
        {
            lua_pushlstring(L, s->data(), s->size());
            lua_rawseti(L, -2, k++);
        }
    return 1;
}

int l_RegistryWrite(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RegistryWrite");
    std::string sName, sValue;
    if (!c.Exactly(2) || !c.Text(1, sName) || !c.Text(2, sValue))
        return c.Fail();
    Tamb::RegKey key;
    const uint32_t uAccess = Tamb::RegRead | Tamb::RegWrite;
    // The call returns an error, so the negation means the key is open. A key that can't be opened
    // is passed over silently and the script gets no sign of it.
    if (!Tamb::RegOpenOrCreateKey(key, Tamb::RegKey::CurrentUser(), AppKeyPath().c_str(), uAccess))
        Tamb::RegSetValueString(key, sName.c_str(), sValue.c_str());
    key.Close();
    return 0;
}

int l_RegistryRead(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RegistryRead");
    std::string sName;
    if (!c.Exactly(1) || !c.Text(1, sName))
        return c.Fail();
    Tamb::RegKey key;
    // Stays empty when the key can't be opened, so a script can't tell that case from a stored
    // empty text.
    std::string sValue;
    if (!Tamb::RegOpenOrCreateKey(key, Tamb::RegKey::CurrentUser(), AppKeyPath().c_str(), Tamb::RegRead))
        sValue = Tamb::RegGetValueString(key, sName.c_str());
    key.Close();
    lua_pushlstring(L, sValue.data(), sValue.size());
    return 1;
}

// ---- diagnostics and logging

namespace {

// The slot of marker i (1 to 128), or -1 after a report.
int32_t MarkerSlot(LuaApiCall& c)
{
    int32_t i = 0;
    if (!c.Exactly(1) || !c.Int(1, i))
        return -1;
    // Scripts count markers from 1, the array from 0: marker 1 is slot 0 and 128 is slot 127.
    // Subtracting in 64 bits keeps the smallest 32-bit integer from overflowing before the range
    // checks see it.
    const int64_t nSlot = int64_t(i) - 1;
    if (!c.Check(nSlot < MAX_PERF_MARKERS, "i < MAX_PERF_MARKERS") || !c.Check(nSlot >= 0, "i >= 0"))
        return -1;
    return int32_t(nSlot);
}

} // namespace

int l_PerformanceMarker(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_PerformanceMarker");
    const int32_t nSlot = MarkerSlot(c);
    if (nSlot < 0)
        return c.FailFalse();
    // The argument must equal the one in l_GetPerformanceMarkerElapsedTime, or the two tick values
    // would not share a unit.
    s_auPerfMarkers[nSlot] = Tamb::GetPreciseTicks(10000);
    return 0;
}

int l_GetPerformanceMarkerElapsedTime(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_PerformanceMarkerElapsedTime");
    const int32_t nSlot = MarkerSlot(c);
    if (nSlot < 0)
        return c.FailFalse();
    // The unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32. The signed cast means that spans of 2^31 ticks or more come out negative.
    lua_pushinteger(L, int32_t(Tamb::GetPreciseTicks(10000) - s_auPerfMarkers[nSlot]));
    return 1;
}

int l_GetRenderPerformanceStats(lua_State* L)
{
    for (int i = 0; i < 4; ++i)
        lua_pushinteger(L, 0);
    return 4;
}

int l_LogOnlyPrint(lua_State* L)
{
    luaL_checklstring(L, 1, nullptr);
    return 0;
}

// Returns the text and time of the last assert, or no values at all if there is none.
int l_GetLastError(lua_State* L)
{
    std::string sText;
    uint64_t uTime = 0;
    if (!Debug::GetLastAssert(sText, uTime))
        return 0;
    lua_pushlstring(L, sText.data(), sText.size());
    lua_pushinteger(L, lua_Integer(uTime));
    return 2;
}

int l_ClearIgnoredErrors(lua_State*)
{
    Debug::ClearAssertIgnores();
    return 0;
}

int l_FlushLogFile(lua_State*)
{
    Debug::FlushLogToDisk();
    return 0;
}

int l_GetLogFile(lua_State* L)
{
    const char* sz = Debug::GetLogFileName();
    lua_pushstring(L, sz ? sz : "");
    // A null pointer would make lua_pushstring push nil; the empty text keeps the result a string.
    return 1;
}

// Stands behind several names in the table at the end, so scripts may call them without effect.
int l_DoNothing(lua_State*)
{
    return 0;
}

// ---- system helpers

void SetOpenAddressProgram(const char* szProgram)
{
    // Null or an empty text restores the default program.
    s_sOpenProgram = szProgram && *szProgram ? szProgram : "xdg-open";
}

// Decides which texts l_OpenAddress may hand to the opener. A leading '-' is refused because a
// program could take it for an option, and control characters are refused anywhere. What remains
// must begin with one of three schemes, in any letter case, so file paths and bare host names
// fail.
bool IsOpenableAddress(const std::string& s)
{
    if (s.empty() || s[0] == '-')
        return false;
    for (const char ch : s)
        if (uint8_t(ch) < 0x20 || ch == 0x7F)
            return false;
    // The limit counts UTF-16 units, not bytes: 4095 ASCII characters pass and 4096 don't.
    // Malformed UTF-8 comes back as -1 and is refused too.
    const int64_t nUnits = Utf16Units(s);
    if (nUnits < 0 || nUnits >= 4096)
        return false;
    return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://") || StartsWithNoCase(s, "mailto:");
}

int l_OpenAddress(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_OpenAddress");
    std::string sAddress;
    if (!c.Exactly(1) || !c.Text(1, sAddress))
        return c.Fail();
    // Script text never reaches a shell: web and mail addresses go to the desktop's opener as
    // one argument, anything else stays here.
    if (!IsOpenableAddress(sAddress))
    {
        KESH_LOG(g_LogDebug, "OpenAddress: not a web or mail address, not opened: %.200s", sAddress.c_str());
        return 0;
    }
    Plat::ProcessOptions opts;
    // The script goes on without waiting for the opener to end. The result is not looked at, so a
    // failed start is not reported to the script either.
    opts.bWait = false;
    Plat::ProcessResult result;
    Plat::RunProcess({s_sOpenProgram, sAddress}, opts, result);
    return 0;
}

int l_DeleteFolderTree(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DeleteFolderTree");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    // True only if the path existed and its deletion gave no error; for a missing path no deletion
    // is tried and the result is false.
    lua_pushboolean(L, FS::Exists(sPath.c_str()) && !FS::DeleteFolderTree(sPath.c_str()));
    return 1;
}

int l_GetUsername(lua_State* L)
{
    lua_pushstring(L, Tamb::GetUserName());
    return 1;
}

// The second result tells the cases apart: absent when the path was converted, an error text when
// a full path came with an error, and true when there is no full path and the input is returned
// unchanged.
int l_ConvertToOSPath(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ConvertToOSPath");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    std::string sFull;
    Tamb::ErrorText e = nullptr;
    {
        // Declared before the root pointer, so that pointer is released while the lock is still
        // held.
        FS::ScopedLock lock;
        Tamb::FileSystemPtr root;
        if (FS::GetRoot(root))
            e = root->GetFullPath(sPath.c_str(), sFull);
    }
    if (sFull.empty())
    {
        lua_pushlstring(L, sPath.data(), sPath.size());
        lua_pushboolean(L, true);
        return 2;
    }
    lua_pushlstring(L, sFull.data(), sFull.size());
    if (!e)
        return 1;
    lua_pushstring(L, e);
    return 2;
}

int l_gettablesizes(lua_State* L)
{
    // Anything but a table has no slots.
    lua_Integer a = 0, n = 0;
    if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TTABLE)
    {
        // Reads the table's internal layout, so this depends on the Lua headers of the build. The
        // pointer from lua_topointer is taken as the object header first and then cast to the
        // table.
        const auto* t = static_cast<const lua_Table*>(static_cast<const lua_GCHeader*>(lua_topointer(L, -1)));
        a = t->sizearray;
        // The node count is stored as its base-2 logarithm, so even an empty table counts one node
        // and gives 22, 0, 1. With 4 array slots and a logarithm of 3 the results are 22 * 8 + 9 *
        // 4 = 212, 4 and 8.
        n = lua_Integer(1) << t->lsizenode;
    }
    lua_pushinteger(L, 22 * n + 9 * a);
    lua_pushinteger(L, a);
    lua_pushinteger(L, n);
    return 3;
}

int l_ReloadClassEntities(lua_State*)
{
    ReloadClassEntities(&ResolveClassEntity);
    return 0;
}

// ---- utility rows: system facts and diagnostics

namespace {

int l_IsThereInternetConnection(lua_State* L)
{
    // Connected: an interface that is up, not the loopback, with an address.
    bool bUp = false;
    ifaddrs* pList = nullptr;
    // If the list can't be obtained, the answer stays false. Only local interface flags are looked
    // at; nothing is sent.
    if (getifaddrs(&pList) == 0)
    {
        for (ifaddrs* p = pList; p && !bUp; p = p->ifa_next)
            bUp = p->ifa_addr && (p->ifa_flags & IFF_UP) && !(p->ifa_flags & IFF_LOOPBACK);
        freeifaddrs(pList);
    }
    lua_pushboolean(L, bUp);
    return 1;
}

int l_GetClock(lua_State* L)
{
    // Narrowed to a signed 32-bit value, so a count of 2^31 would read as -2147483648.
    lua_pushinteger(L, int32_t(Tamb::GetTicksSinceStart()));
    return 1;
}

int l_GetProcessorDescription(lua_State* L)
{
    static Tamb::CpuInfo s_Info;
    // Stays 1 if the affinity mask can't be read. Otherwise it counts the processors this process
    // may run on among the first 32, so a process confined to processors 0 to 3 gives 4;
    // l_GetCPUInfo takes its count from CpuInfo instead.
    int32_t nCount = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
    {
        nCount = 0;
        for (int i = 0; i < 32; ++i)
            nCount += CPU_ISSET(i, &set) ? 1 : 0;
    }
    lua_pushstring(L, s_Info.GetName());
    lua_pushinteger(L, nCount);
    return 2;
}

// The report of the allocation-size statistics (KESH_ALLOC_STATS) into a file; nothing without
// them, and a write error is not reported.
int l_SaveAllocStats(lua_State* L)
{
    LuaApiCall c(L, "Kesh::lua_SaveMemAllocStats");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    Tamb::SaveAllocSizeStats(szPath);
    return 0;
}

int l_GetFsStats(lua_State* L)
{
    // Must outlive the use of p, which owns no reference of its own.
    Tamb::FileSystemPtr hold;
    Tamb::IStatFS* p = FindStatFS(hold);
    const std::string s = p ? p->PrintReport() : std::string("can't find StatsFS!");
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_DumpFsLog(lua_State* L)
{
    LuaApiCall c(L, "Kesh::lua_DumpFsLog");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    Tamb::FileSystemPtr hold;
    if (Tamb::IStatFS* p = FindStatFS(hold))
        p->PrintLog(sPath.c_str());
    else
        PrintNoStatFS(L);
    return 0;
}

// Returns nothing on success and nil with the error text when writing fails. A missing statistics
// layer is only printed, so it can't be told from success by the results.
int l_SaveLoadOrder(lua_State* L)
{
    LuaApiCall c(L, "Kesh::lua_SaveLoadOrder");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    Tamb::FileSystemPtr hold;
    Tamb::IStatFS* p = FindStatFS(hold);
    if (!p)
    {
        PrintNoStatFS(L);
        return 0;
    }
    const std::string sReport = p->PackReport();
    Tamb::BlockPtr file;
    Tamb::ErrorText e = FS::Open(file, sPath.c_str(), FS::OpenFlagsWriteWhole);
    // Each step runs only if the ones before it succeeded, so e keeps the first error.
    if (!e)
        e = file->SetSize(sReport.size());
    if (!e)
        e = file->Write(0, sReport.data(), sReport.size());
    if (!e)
        e = file->Flush();
    if (!e)
        return 0;
    lua_pushnil(L);
    lua_pushstring(L, e);
    return 2;
}

// Returns the symbol's name and the displacement, or nil when nothing is found. The third
// argument, the offset, is a number or a hexadecimal text.
int l_ResolveAddressToSymbol(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ResolveAddressToSymbol");
    std::string sModule, sSearch;
    if (!c.AtLeast(3) || !c.Text(1, sModule) || !c.Text(2, sSearch))
        return c.Fail();
    uint64_t uOffset = 0;
    if (lua_type(L, 3) == LUA_TNUMBER)
    {
        int64_t n = 0;
        if (!c.Int64(3, n))
            return c.Fail();
        // A negative number keeps its bit pattern, so -1 stands for the highest 64-bit offset.
        uOffset = uint64_t(n);
    }
    else
    {
        // A hexadecimal text in a pstr; a plain string is refused.
        std::string sHex;
        // The type is checked separately because c.Text alone would let a plain string through.
        if (!c.Check(lua_type(L, 3) != LUA_TSTRING, "") || !c.Text(3, sHex))
            return c.Fail();
        // The prefix is skipped only if something follows it. A bare "0x" is therefore read from
        // its start and refused at the 'x'.
        size_t i = sHex.size() > 2 && sHex[0] == '0' && (sHex[1] == 'x' || sHex[1] == 'X') ? 2 : 0;
        // Sixteen digits fill 64 bits exactly, so the shift below can't push digits out. An empty
        // text is refused here.
        if (!c.Check(i < sHex.size() && sHex.size() - i <= 16, ""))
            return c.Fail();
        for (; i < sHex.size(); ++i)
        {
            const char ch = sHex[i];
            const int d = ch >= '0' && ch <= '9' ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                    : -1;
            if (!c.Check(d >= 0, ""))
                return c.Fail();
            // Each digit moves the earlier ones up by four bits: "0x1F" goes from 1 to 0x1F, which
            // is 31.
            uOffset = uOffset << 4 | uint64_t(d);
        }
    }
    std::string sName;
    uint64_t uDisplacement = 0;
    if (!Tamb::ResolveSymbol(sModule.c_str(), sSearch.c_str(), uOffset, sName, uDisplacement))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, sName.data(), sName.size());
    lua_pushinteger(L, lua_Integer(uDisplacement));
    return 2;
}

int l_EnableDumpMemLeaks(lua_State* L)
{
    // A missing argument counts as false for lua_toboolean, so a call without one switches the
    // dump off.
    lua_pushboolean(L, Tamb::SetDumpMemLeaks(lua_toboolean(L, 1) != 0));
    return 1;
}

// Returns the setting from before the call, so a script can put it back later. A call without an
// argument turns ignoring off.
int l_IgnoreDebugErrors(lua_State* L)
{
    const bool bBefore = s_bIgnoreDebugErrors;
    s_bIgnoreDebugErrors = lua_toboolean(L, 1) != 0;
    Debug::SetIgnoreDebugErrors(s_bIgnoreDebugErrors);
    lua_pushboolean(L, bBefore);
    return 1;
}

int l_OutputDebugString(lua_State* L)
{
    // Without verbose output the arguments are not even looked at.
    if (!Debug::g_bVerbose)
        return 0;
    LuaApiCall c(L, "Kesh::l_OutputDebugString");
    std::string s;
    // Anything but a text is silently ignored.
    if (lua_gettop(L) >= 1 && (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TUSERDATA) && c.Text(1, s))
        Debug::OutputDebugText(s.c_str());
    return 0;
}

// Script names with their functions, ended by the null pair that Lua's registration loops stop at;
// new rows must go before it.
const luaL_Reg s_aSystemFunctions[] = {
    {"ConsolePrint", &l_DoNothing},
    {"DumpFsLog", &l_DumpFsLog},
    {"EnableDumpMemLeaks", &l_EnableDumpMemLeaks},
    {"GetClock", &l_GetClock},
    {"GetFsStats", &l_GetFsStats},
    {"GetProcessorDescription", &l_GetProcessorDescription},
    {"IgnoreDebugErrors", &l_IgnoreDebugErrors},
    {"InitSourceController", &l_DoNothing},
    {"IsThereInternetConnection", &l_IsThereInternetConnection},
    {"OutputDebugString", &l_OutputDebugString},
    {"ResetAllocStats", &l_ResetMemStats},
    {"ResolveAddressToSymbol", &l_ResolveAddressToSymbol},
    {"SaveAllocStats", &l_SaveAllocStats},
    {"SaveLoadOrder", &l_SaveLoadOrder},
    {nullptr, nullptr},
};

} // namespace

// The table has static storage, so the pointer stays valid for the whole run and must not be
// freed.
const luaL_Reg* GetUtilSystemFunctions()
{
    return s_aSystemFunctions;
}

} // namespace Kesh
