/*
 * Wraps the vendor's lighting library in global Lua functions and runs timed colour fades, one for
 * each location mask. Loading copies the library's entry points into g_Lib and the wrappers call
 * through that copy, so a null entry is how they notice that nothing is loaded. A script loads,
 * initialises, sets colours, and releases before it unloads. AlienwareSetUserColor takes another
 * path: it stores a fade in g_aBlendRecords, and g_ColorBlend, run at once or by the periodic
 * thread, turns the records into colours and sends them. Both sides take g_LightsLock for the
 * records.
 */
#include "input/luaLighting.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/lighting/plLightFX.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// pLibrary is non-null exactly while a library is loaded. entries is a copy of its table, all null
// before loading and after unloading, so callers test the single entry they need and not pLibrary.
struct LightFXState
{
    const Plat::LightFXTable* pLibrary = nullptr;
    Plat::LightFXTable entries{};
    bool bInitialised = false;
    // Code of the last call that went through Failed, success included; LogFailure prints it.
    int32_t nLastResult = 0;
};

LightFXState g_Lib;

// The target colour of one location mask and the way to it. There is at most one record per mask
// value, and masks are compared whole, so 1 and 3 have separate records although they share a bit.
struct BlendRecord
{
    ColorFade fade;
    uint32_t uMask;
};

// Guards the blend records and the calls made while fading. Re-entrant: the immediate run of
// the blend happens under it.
Tamb::CriticalSection g_LightsLock;
std::vector<BlendRecord> g_aBlendRecords;
// Declared after g_aBlendRecords on purpose: statics of one file are destroyed in reverse order,
// so the vector still exists when this object's destructor empties it.
AlienwareColorBlend g_ColorBlend;
uint32_t (*g_pfnNow)() = nullptr;

// The low 27 bits. AlienwareSetUserColor refuses a mask above this.
constexpr uint32_t nMaxLocationMask = 0x7FFFFFF;
constexpr uint32_t nTextSize = 256;

// Signed, because fade times are int32_t and are compared with this value directly.
int32_t NowMs()
{
    return static_cast<int32_t>(g_pfnNow ? g_pfnNow() : Tamb::GetTicksSinceStart());
}

// Stores the code before testing it, so LogFailure must follow before the next call through here
// overwrites it.
bool Failed(Plat::LightFXResult uResult)
{
    g_Lib.nLastResult = static_cast<int32_t>(uResult);
    return uResult != 0;
}

void LogFailure(const char* szFunction)
{
    KESH_LOG(g_LogDebug, "[ALIENWARE] %s failed: %x\n", szFunction, static_cast<uint32_t>(g_Lib.nLastResult));
}

// Brightness goes into the top byte, the same layout as InterpolateColor: brightness 255, red 255,
// green 128, blue 0 gives 0xFFFF8000.
uint32_t PackColor(const Plat::LightFXColor& c)
{
    return uint32_t(c.brightness) << 24 | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// Inverse of PackColor, filled in the order red, green, blue, brightness: 0x80FF4000 gives red
// 255, green 64, blue 0, brightness 128.
Plat::LightFXColor UnpackColor(uint32_t u)
{
    return {uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u), uint8_t(u >> 24)};
}

// Exactly nCount arguments, all numbers, read into the array (low 32 bits of the floored value).
bool ReadNumbers(lua_State* L, const char* szFunction, int nMin, int nMax, uint32_t* pOut)
{
    const int nTop = lua_gettop(L);
    bool bOk = nTop >= nMin && nTop <= nMax;
    // The strict type test refuses strings such as "1", which Lua would otherwise convert. Slots
    // of arguments that were not passed stay untouched, so a caller with optional arguments must
    // preset its array, and the array must hold nMax values.
    for (int i = 1; bOk && i <= nTop; ++i)
        bOk = lua_type(L, i) == LUA_TNUMBER && !LuaGetUInt(L, i, pOut[i - 1]);
    if (!bOk)
        LuaReportError(L, szFunction, "", 1);
    return bOk;
}

// Plain calls without arguments answering true on success.
int CallSimple(lua_State* L, Plat::LightFXResult (*pfn)(), const char* szLogName)
{
    // A missing entry answers false without a log line; only a call that was made and failed is
    // logged.
    if (!pfn)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (Failed(pfn()))
    {
        LogFailure(szLogName);
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int l_AlienwareLoadLibrary(lua_State* L)
{
    // A repeated load answers true without loading again, so a single AlienwareFreeLibrary is
    // enough however often scripts asked.
    if (g_Lib.pLibrary)
    {
        KESH_LOG(g_LogDebug, "[ALIENWARE] l_AlienwareLoadLibrary: already loaded\n");
        lua_pushboolean(L, 1);
        return 1;
    }
    const Plat::LightFXTable* p = Plat::LoadLightFX();
    if (!p)
    {
        KESH_LOG(g_LogDebug, "[ALIENWARE] l_AlienwareLoadLibrary: not loaded\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    g_Lib.pLibrary = p;
    g_Lib.entries = *p;
    lua_pushboolean(L, 1);
    return 1;
}

int l_AlienwareFreeLibrary(lua_State* L)
{
    lua_pushboolean(L, UnloadLightFX());
    return 1;
}

int l_AlienwareInitialize(lua_State* L)
{
    if (g_Lib.bInitialised)
    {
        KESH_LOG(g_LogDebug, "[ALIENWARE] l_AlienwareInitialize: already initialized\n");
        lua_pushboolean(L, 1);
        return 1;
    }
    if (!g_Lib.entries.pfnInitialize)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (Failed(g_Lib.entries.pfnInitialize()))
    {
        LogFailure("l_AlienwareInitialize");
        lua_pushboolean(L, 0);
        return 1;
    }
    // Set only after the library reported success; ReleaseLightFX needs this flag to do anything.
    g_Lib.bInitialised = true;
    KESH_LOG(g_LogDebug, "[ALIENWARE] l_AlienwareInitialize: initialized successfully\n");
    lua_pushboolean(L, 1);
    return 1;
}

int l_IsAlienwareAvailable(lua_State* L)
{
    lua_pushboolean(L, g_Lib.bInitialised);
    return 1;
}

int l_AlienwareRelease(lua_State* L)
{
    lua_pushboolean(L, ReleaseLightFX());
    return 1;
}

int l_AlienwareReset(lua_State* L)
{
    return CallSimple(L, g_Lib.entries.pfnReset, "l_AlienwareReset");
}

int l_AlienwareUpdate(lua_State* L)
{
    return CallSimple(L, g_Lib.entries.pfnUpdate, "l_AlienwareUpdate");
}

int l_AlienwareUpdateDefault(lua_State* L)
{
    return CallSimple(L, g_Lib.entries.pfnUpdateDefault, "l_AlienwareUpdateDefault");
}

int l_AlienwareGetNumDevices(lua_State* L)
{
    // The query functions return no value at all when the entry is missing or the call fails, so a
    // script can tell that from a count of 0.
    if (!g_Lib.entries.pfnGetNumDevices)
        return 0;
    uint32_t uCount = 0;
    if (Failed(g_Lib.entries.pfnGetNumDevices(&uCount)))
    {
        LogFailure("l_AlienwareGetNumDevices");
        return 0;
    }
    lua_pushinteger(L, uCount);
    return 1;
}

int l_AlienwareGetDeviceDescription(lua_State* L)
{
    // The entry is tested before the arguments: without a library, wrong arguments are not
    // reported. AlienwareSetLightColor and AlienwareLight do it the other way round and answer nil
    // for wrong arguments even then.
    if (!g_Lib.entries.pfnGetDeviceDescription)
        return 0;
    uint32_t a[1];
    if (!ReadNumbers(L, "Kesh::l_AlienwareGetDeviceDescription", 1, 1, a))
    {
        lua_pushnil(L);
        return 1;
    }
    char szText[nTextSize] = {};
    uint8_t uType = 0;
    if (Failed(g_Lib.entries.pfnGetDeviceDescription(a[0], szText, nTextSize, &uType)))
    {
        LogFailure("l_AlienwareGetDeviceDescription");
        return 0;
    }
    // The search stops after 255 characters, so the length stays inside the buffer even if the
    // library filled it without a terminator.
    lua_pushlstring(L, szText, strnlen(szText, nTextSize - 1));
    lua_pushinteger(L, uType);
    return 2;
}

int l_AlienwareGetNumLights(lua_State* L)
{
    if (!g_Lib.entries.pfnGetNumLights)
        return 0;
    uint32_t a[1];
    if (!ReadNumbers(L, "Kesh::l_AlienwareGetNumLights", 1, 1, a))
    {
        lua_pushnil(L);
        return 1;
    }
    uint32_t uCount = 0;
    if (Failed(g_Lib.entries.pfnGetNumLights(a[0], &uCount)))
    {
        LogFailure("l_AlienwareGetNumLights");
        return 0;
    }
    lua_pushinteger(L, uCount);
    return 1;
}

int l_AlienwareGetLightDescription(lua_State* L)
{
    if (!g_Lib.entries.pfnGetLightDescription)
        return 0;
    uint32_t a[2];
    if (!ReadNumbers(L, "Kesh::l_AlienwareGetLightDescription", 2, 2, a))
    {
        lua_pushnil(L);
        return 1;
    }
    char szText[nTextSize] = {};
    if (Failed(g_Lib.entries.pfnGetLightDescription(a[0], a[1], szText, nTextSize)))
    {
        LogFailure("l_AlienwareGetLightDescription");
        return 0;
    }
    lua_pushlstring(L, szText, strnlen(szText, nTextSize - 1));
    return 1;
}

int l_AlienwareGetLightLocation(lua_State* L)
{
    if (!g_Lib.entries.pfnGetLightLocation)
        return 0;
    uint32_t a[2];
    if (!ReadNumbers(L, "Kesh::l_AlienwareGetLightLocation", 2, 2, a))
    {
        lua_pushnil(L);
        return 1;
    }
    Plat::LightFXPosition pos{};
    if (Failed(g_Lib.entries.pfnGetLightLocation(a[0], a[1], &pos)))
    {
        LogFailure("l_AlienwareGetLightLocation");
        return 0;
    }
    lua_pushinteger(L, pos.x);
    lua_pushinteger(L, pos.y);
    lua_pushinteger(L, pos.z);
    return 3;
}

int l_AlienwareGetLightColor(lua_State* L)
{
    if (!g_Lib.entries.pfnGetLightColor)
        return 0;
    uint32_t a[2];
    if (!ReadNumbers(L, "Kesh::l_AlienwareGetLightColor", 2, 2, a))
    {
        lua_pushnil(L);
        return 1;
    }
    Plat::LightFXColor c{};
    if (Failed(g_Lib.entries.pfnGetLightColor(a[0], a[1], &c)))
    {
        LogFailure("l_AlienwareGetLightColor");
        return 0;
    }
    lua_pushinteger(L, PackColor(c));
    return 1;
}

int l_AlienwareSetLightColor(lua_State* L)
{
    uint32_t a[3];
    if (!ReadNumbers(L, "Kesh::l_AlienwareSetLightColor", 3, 3, a))
    {
        lua_pushnil(L);
        return 1;
    }
    if (!g_Lib.entries.pfnSetLightColor)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The script's number is 0xAARRGGBB, the form that AlienwareGetLightColor returns, so a colour
    // read there can be passed back unchanged.
    const Plat::LightFXColor c = UnpackColor(a[2]);
    if (Failed(g_Lib.entries.pfnSetLightColor(a[0], a[1], &c)))
    {
        LogFailure("l_AlienwareSetLightColor");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int l_AlienwareLight(lua_State* L)
{
    uint32_t a[2];
    if (!ReadNumbers(L, "Kesh::l_AlienwareLight", 2, 2, a))
    {
        lua_pushnil(L);
        return 1;
    }
    if (!g_Lib.entries.pfnLight)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (Failed(g_Lib.entries.pfnLight(a[0], a[1])))
    {
        LogFailure("l_AlienwareLight");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Lights lock held.
void UpdateBlendRecords(uint32_t uMask, uint32_t uColor, int32_t nTime, int32_t nNow)
{
    // Same channel order as ColorFade: red, green, blue, then brightness from the top byte.
    const int32_t aValues[4] = {int32_t(uColor >> 16 & 0xFF), int32_t(uColor >> 8 & 0xFF),
                                int32_t(uColor & 0xFF), int32_t(uColor >> 24)};
    // A fade that would run past the 32-bit clock ends at its edge instead of before its start.
    const int32_t nEnd = int32_t(std::clamp<int64_t>(int64_t(nNow) + nTime, INT32_MIN, INT32_MAX));
    for (BlendRecord& r : g_aBlendRecords)
    {
        if (r.uMask != uMask)
            continue;
        for (int i = 0; i < 4; ++i)
        {
            ColorChannel& c = r.fade.aChannels[i];
            // Must be computed before the lines below overwrite the old target and times. A new
            // fade thus begins at the colour the old one has reached, without a jump. With no
            // duration the start is the target itself, because InterpolateChannel returns nStart
            // when both times are equal.
            c.nStart = nTime != 0 ? InterpolateChannel(c, nNow) : aValues[i];
            c.nTarget = aValues[i];
            c.nStartTime = nNow;
            c.nEndTime = nEnd;
        }
        return;
    }
    // A mask seen for the first time has no known colour, so a timed fade starts from 255 in all
    // channels. Fading to 0xFF00FF00 over 1000 ms from time 5000 gives red 255 + (-255 * 500 /
    // 1000) = 128 at 5500, and the whole colour is 0xFF80FF80.
    BlendRecord r{};
    r.uMask = uMask;
    for (int i = 0; i < 4; ++i)
        r.fade.aChannels[i] = {nTime != 0 ? 255 : aValues[i], aValues[i], nNow, nEnd};
    g_aBlendRecords.push_back(r);
}

// Takes mask, colour and an optional duration in milliseconds. Success returns nothing; a mask out
// of range returns a text.
int l_AlienwareSetUserColor(lua_State* L)
{
    // Preset because ReadNumbers leaves a missing third argument alone; the duration is then 0 and
    // the colour applies at once.
    uint32_t a[3] = {0, 0, 0};
    if (!ReadNumbers(L, "Kesh::l_AlienwareSetUserColor", 2, 3, a))
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    if (a[0] > nMaxLocationMask)
    {
        lua_pushstring(L, "bad location mask");
        return 1;
    }
    const int32_t nTime = static_cast<int32_t>(a[2]);
    Tamb::CritSecLock lock(g_LightsLock);
    // Read before the task is unregistered, to remember whether other fades were still in
    // progress.
    const bool bBusy = g_ColorBlend.IsQueued();
    Tamb::UnregisterPeriodicTask(&g_ColorBlend);
    UpdateBlendRecords(a[0], a[1], nTime, NowMs());
    // A queue that was busy must be resumed even for an immediate colour, or the other masks would
    // stop in mid-fade; the new colour then goes out with the next periodic run. Otherwise one
    // direct run sends it and no periodic work is needed.
    if (bBusy || nTime != 0)
        Tamb::RegisterPeriodicTask(&g_ColorBlend, AlienwareColorBlend::nPeriodMs);
    else
        g_ColorBlend.Run();
    return 0;
}

int l_AlienwareGetVersion(lua_State* L)
{
    if (!g_Lib.entries.pfnGetVersion)
        return 0;
    char szText[nTextSize] = {};
    if (Failed(g_Lib.entries.pfnGetVersion(szText, nTextSize)))
    {
        LogFailure("l_AlienwareGetVersion");
        return 0;
    }
    lua_pushlstring(L, szText, strnlen(szText, nTextSize - 1));
    return 1;
}

} // namespace

int32_t InterpolateChannel(const ColorChannel& c, int32_t nTime)
{
    // Also avoids a division by zero below.
    if (c.nStartTime == c.nEndTime)
        return c.nStart;
    // Times outside the fade give its end values. Inside, the division truncates toward zero: from
    // 0 to 255 over 1000 to 1100, time 1050 gives 255 * 50 / 100 = 127, while from 255 down to 0
    // it gives 255 - 127 = 128.
    const int64_t t = std::min(std::max(nTime, c.nStartTime), c.nEndTime);
    // 64-bit products: a long fade times a channel step passes 32 bits.
    return static_cast<int32_t>(c.nStart + int64_t(c.nTarget - c.nStart) * (t - c.nStartTime) /
                                               (int64_t(c.nEndTime) - c.nStartTime));
}

uint32_t InterpolateColor(const ColorFade& fade, int32_t nTime)
{
    // The mask confines each channel to its own byte, so no value can spill into its neighbour
    // when they are combined.
    const uint32_t r = uint32_t(InterpolateChannel(fade.aChannels[0], nTime)) & 0xFF;
    const uint32_t g = uint32_t(InterpolateChannel(fade.aChannels[1], nTime)) & 0xFF;
    const uint32_t b = uint32_t(InterpolateChannel(fade.aChannels[2], nTime)) & 0xFF;
    const uint32_t a = uint32_t(InterpolateChannel(fade.aChannels[3], nTime)) & 0xFF;
    return a << 24 | r << 16 | g << 8 | b;
}

AlienwareColorBlend::~AlienwareColorBlend()
{
    // Swapping with an empty temporary also frees the vector's storage, which clear() would keep.
    std::vector<BlendRecord>().swap(g_aBlendRecords);
}

void AlienwareColorBlend::Run()
{
    const int32_t nNow = NowMs();
    Tamb::CritSecLock lock(g_LightsLock);
    bool bSent = false, bAllFinished = true;
    for (const BlendRecord& r : g_aBlendRecords)
    {
        // All four channels share their times.
        const ColorChannel& c = r.fade.aChannels[0];
        // Equal times mark an immediate colour. Such a record is sent again in each run, but does
        // not keep the task registered.
        const bool bNoFade = c.nEndTime == c.nStartTime;
        if (bNoFade || c.nEndTime > nNow)
        {
            if (g_Lib.entries.pfnLight)
            {
                g_Lib.entries.pfnLight(r.uMask, InterpolateColor(r.fade, nNow));
                bSent = true;
            }
        }
        if (!bNoFade && c.nEndTime > nNow)
            bAllFinished = false;
    }
    // One update after the loop covers the colours of all masks set in this run, and it is left
    // out when nothing was sent.
    if (bSent && g_Lib.entries.pfnUpdate)
        g_Lib.entries.pfnUpdate();
    // Without entry points the loop sends nothing, but the fades still run out by the clock, so
    // the task ends by itself.
    if (bAllFinished)
        Tamb::UnregisterPeriodicTask(this);
}

AlienwareColorBlend& GetAlienwareColorBlend()
{
    return g_ColorBlend;
}

bool UnloadLightFX()
{
    if (!g_Lib.pLibrary)
        return false;
    // The copied pointers lead into the library, so they are cleared before it is freed and the
    // wrappers fall back to their null-entry answers.
    g_Lib.entries = Plat::LightFXTable{};
    Plat::FreeLightFX(g_Lib.pLibrary);
    g_Lib.pLibrary = nullptr;
    return true;
}

bool ReleaseLightFX()
{
    if (!g_Lib.entries.pfnRelease || !g_Lib.bInitialised)
        return false;
    // A failed release keeps bInitialised set, so the call can be repeated.
    if (Failed(g_Lib.entries.pfnRelease()))
        return false;
    g_Lib.bInitialised = false;
    return true;
}

void ShutdownLightFX()
{
    // Must come first: unloading clears pfnRelease, and ReleaseLightFX would then do nothing.
    ReleaseLightFX();
    UnloadLightFX();
}

void SetLightsClock(uint32_t (*pfnNow)())
{
    g_pfnNow = pfnNow;
}

// Leaves the clock from SetLightsClock in place.
void ResetLightsForTest()
{
    Tamb::CritSecLock lock(g_LightsLock);
    g_aBlendRecords.clear();
    g_Lib = LightFXState{};
}

void RegisterAlienwareLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_aFuncs[] = {
        {"AlienwareLoadLibrary", &l_AlienwareLoadLibrary},
        {"AlienwareFreeLibrary", &l_AlienwareFreeLibrary},
        {"AlienwareInitialize", &l_AlienwareInitialize},
        {"IsAlienwareAvailable", &l_IsAlienwareAvailable},
        {"AlienwareRelease", &l_AlienwareRelease},
        {"AlienwareReset", &l_AlienwareReset},
        {"AlienwareUpdate", &l_AlienwareUpdate},
        {"AlienwareUpdateDefault", &l_AlienwareUpdateDefault},
        {"AlienwareGetNumDevices", &l_AlienwareGetNumDevices},
        {"AlienwareGetDeviceDescription", &l_AlienwareGetDeviceDescription},
        {"AlienwareGetNumLights", &l_AlienwareGetNumLights},
        {"AlienwareGetLightDescription", &l_AlienwareGetLightDescription},
        {"AlienwareGetLightLocation", &l_AlienwareGetLightLocation},
        {"AlienwareGetLightColor", &l_AlienwareGetLightColor},
        {"AlienwareSetLightColor", &l_AlienwareSetLightColor},
        {"AlienwareLight", &l_AlienwareLight},
        {"AlienwareSetUserColor", &l_AlienwareSetUserColor},
        {"AlienwareGetVersion", &l_AlienwareGetVersion},
        {nullptr, nullptr},
    };
    // The null table name makes these functions globals; the terminal and XInput functions pass a
    // name here.
    LuaRegisterFunctions(L, nullptr, s_aFuncs);
    lua_settop(L, nTop);
}

} // namespace Kesh
