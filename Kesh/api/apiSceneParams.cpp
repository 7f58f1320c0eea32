#include "Kesh/api/apiSceneParams.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/math/mathFixed.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The arguments after the optional view number, read per function.
struct SceneCall
{
    lua_State* L;
    const char* szFunction;
    int nFirst = 1; // index of the name argument
    int nView = 0;  // 0 or less: the current view
    int nArgs = 0;  // arguments from the name on
};

// The view form when the first argument is a number or a numeric string.
void ReadForm(SceneCall& c)
{
    const int nTop = lua_gettop(c.L);
    c.nArgs = nTop;
    if (nTop >= 1 && lua_isnumber(c.L, 1))
    {
        const double d = std::floor(lua_tonumber(c.L, 1));
        // Beyond the views either way; NaN reads as the current view.
        c.nView = d >= 1.0 ? (d > 1e6 ? 1000000 : int(d)) : 0;
        c.nFirst = 2;
        c.nArgs = nTop - 1;
    }
}

int Fail(const SceneCall& c)
{
    LuaReportError(c.L, c.szFunction, "", 1);
    lua_pushnil(c.L);
    return 1;
}

// The view's parameter set; null without a views layout or for a view past the records.
SceneParams* ViewParams(const SceneCall& c)
{
    ViewsLayout* pViews = GetObjectWorld().pViews;
    if (!pViews)
        return nullptr;
    const int i = c.nView <= 0 ? pViews->GetCurrentView() : c.nView - 1;
    if (i >= ViewsLayout::nViewRecords)
        return nullptr;
    return pViews->GetSceneParams(i);
}

int32_t WrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

void Set(const SceneCall& c, const char* szName, int nElement, int32_t nValue, int32_t nDuration, int32_t nDelay)
{
    SceneParams* pParams = ViewParams(c);
    if (!pParams)
        return;
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    pParams->SetParam(szName, nElement, nValue, WrapAdd(GetGameTime(), nDelay), nDuration);
}

int Get(const SceneCall& c, const char* szName, int nElement)
{
    int32_t nValue = 0;
    if (SceneParams* pParams = ViewParams(c))
    {
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        nValue = pParams->GetParam(szName, nElement, GetGameTime());
    }
    lua_pushinteger(c.L, nValue);
    return 1;
}

// The depth-of-field parameters in the order scripts pass and receive them.
const char* const g_aszDofParams[6] = {
    "NearDefocusStrength", "NearDefocusDistance", "NearFocusDistance",
    "FarDefocusStrength",  "FarFocusDistance",    "FarDefocusDistance",
};

// The keys SetReverbParameters takes, in the order of the view's reverb block; each names the
// scene parameter "Reverb" + key.
const char* const g_aszReverbKeys[] = {
    "DryGain",     "WetDryMix",      "ReflectionsDelay", "ReverbDelay",     "EarlyDiffusion", "LateDiffusion",
    "LowEQGain",   "LowEQCutoff",    "HighEQGain",       "HighEQCutoff",    "RoomFilterFreq", "RoomFilterMain",
    "RoomFilterHF", "ReflectionsGain", "ReverbGain",     "DecayTime",       "Density",        "RoomSize",
};

// The keys GetReverbParameters answers. Only DecayTime, ReflectionsDelay, ReverbDelay and
// Density name parameters of the block; the others read as 0.
const char* const g_aszReverbReadKeys[] = {
    "DryLevel",        "Room",          "RoomHF",      "RoomRolloffFactor", "DecayTime", "DecayHFRatio",
    "ReflectionsLevel", "ReflectionsDelay", "ReverbLevel", "ReverbDelay",    "Diffusion", "Density",
    "HFReference",     "RoomLF",        "LFReference", "AirAbsorptionHF",
};

// The current view's parameters and camera; null without a views layout.
SceneParams* CurrentViewParams(Vell::Camera** ppCamera = nullptr)
{
    ViewsLayout* pViews = GetObjectWorld().pViews;
    if (!pViews)
        return nullptr;
    if (ppCamera)
        *ppCamera = pViews->GetCamera(-1);
    return pViews->GetSceneParams(-1);
}

// The six values from a focus percentage and a strength, for the view's lens: the farther the
// focus, the more of the far range stays sharp.
void DofFromFocus(const Vell::Camera& camera, int32_t nPercent, int32_t nStrength, int32_t* pOut)
{
    const float w = 3.4499998f / std::tan(camera.m_fFovY * 0.5f);
    const float fStrength = float(nStrength) * 0.01f;
    const float k = fStrength * fStrength * 254.0f + 1.0f;
    const float fB = 169.49152f / (w / k) * (w * w) + w;
    const float n = camera.m_fNearZ * 100.0f;
    const float fPercent = float(nPercent) * 0.01f;
    const float fC = (fB - n) * (fPercent * fPercent) + n;
    float h;
    if (fC >= fB)
    {
        pOut[3] = 0;
        pOut[4] = pOut[5] = Tamb::TruncToInt32(camera.m_fFarZ * 100.0f);
        h = fB * 0.5f;
    }
    else
    {
        const float fD = fC * fB / (fB - fC);
        pOut[5] = Tamb::TruncToInt32(fD);
        pOut[4] = Tamb::TruncToInt32((fD + fC) * 0.5f);
        pOut[3] = nStrength;
        h = fC * fB / (fC + fB);
    }
    pOut[0] = nStrength;
    pOut[1] = Tamb::TruncToInt32(h);
    pOut[2] = Tamb::TruncToInt32((h + fC) * 0.5f);
}

} // namespace

int l_SetSceneParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_SetSceneParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nValue = 0, nDuration = 0, nDelay = 0;
    const int i = c.nFirst;
    if (c.nArgs < 2 || LuaGetString(L, i, szName) || LuaGetInt(L, i + 1, nValue) ||
        (c.nArgs >= 3 && LuaGetInt(L, i + 2, nDuration)) || (c.nArgs >= 4 && LuaGetInt(L, i + 3, nDelay)))
        return Fail(c);
    Set(c, szName, 0, nValue, nDuration, nDelay);
    return 0;
}

int l_GetSceneParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_GetSceneParam"};
    ReadForm(c);
    const char* szName = nullptr;
    if (c.nArgs != 1 || LuaGetString(L, c.nFirst, szName))
        return Fail(c);
    return Get(c, szName, 0);
}

int l_SetSceneVectorParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_SetSceneVectorParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nIndex = 0, nValue = 0, nDuration = 0, nDelay = 0;
    const int i = c.nFirst;
    if (c.nArgs != 5 || LuaGetString(L, i, szName) || LuaGetInt(L, i + 1, nIndex) || LuaGetInt(L, i + 2, nValue) ||
        LuaGetInt(L, i + 3, nDuration) || LuaGetInt(L, i + 4, nDelay))
        return Fail(c);
    Set(c, szName, nIndex, nValue, nDuration, nDelay);
    return 0;
}

int l_GetSceneVectorParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_GetSceneVectorParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nIndex = 0;
    if (c.nArgs != 2 || LuaGetString(L, c.nFirst, szName) || LuaGetInt(L, c.nFirst + 1, nIndex))
        return Fail(c);
    return Get(c, szName, nIndex);
}

// SetDOFParams(near strength, near defocus, near focus, far strength, far focus, far defocus, t)
// SetDOFParams(near focus, far focus, strength, t)
// SetDOFParams(focus percent, strength, t)
int l_SetDOFParams(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n != 3 && n != 4 && n != 7)
        return 0;
    int32_t anArgs[7] = {};
    for (int i = 0; i < n; ++i)
        if (LuaGetInt(L, i + 1, anArgs[i]))
        {
            LuaReportError(L, "Kesh::l_SetDOFParams", "", 1);
            lua_pushnil(L);
            return 1;
        }
    Vell::Camera* pCamera = nullptr;
    SceneParams* pParams = CurrentViewParams(&pCamera);
    if (!pParams)
        return 0;
    int32_t anValues[6];
    if (n == 7)
        std::copy(anArgs, anArgs + 6, anValues);
    else if (n == 4)
    {
        const int32_t nNear = anArgs[0], nFar = anArgs[1], nStrength = anArgs[2];
        // Products held to the int32 range: script values may be anything.
        anValues[0] = nStrength;
        anValues[1] = nNear / 3;
        anValues[2] = nNear;
        anValues[3] = int32_t(2 * int64_t(nStrength) / 3);
        anValues[4] = nFar;
        anValues[5] = Tamb::SaturateInt32(3 * int64_t(nFar));
    }
    else
    {
        if (!pCamera)
            return 0;
        DofFromFocus(*pCamera, anArgs[0], anArgs[1], anValues);
    }
    const int32_t nStart = WrapAdd(GetGameTime(), anArgs[n - 1]);
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    for (int i = 0; i < 6; ++i)
        pParams->SetParam(g_aszDofParams[i], 0, anValues[i], nStart, 0);
    return 0;
}

// GetDOFParams() -> the six values SetDOFParams sets, in its seven-argument order.
int l_GetDOFParams(lua_State* L)
{
    int32_t anValues[6] = {};
    if (SceneParams* pParams = CurrentViewParams())
    {
        const int32_t nNow = GetGameTime();
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        for (int i = 0; i < 6; ++i)
            anValues[i] = pParams->GetParam(g_aszDofParams[i], 0, nNow);
    }
    for (int32_t nValue : anValues)
        lua_pushinteger(L, nValue);
    return 6;
}

// SetReverbParameters(table, duration): every reverb key the table holds moves to its value.
int l_SetReverbParameters(lua_State* L)
{
    // Anything but a table and a number duration changes nothing.
    if (lua_gettop(L) != 2 || lua_type(L, 2) != LUA_TNUMBER || !lua_istable(L, 1))
        return 0;
    int32_t nDuration = 0;
    LuaGetInt(L, 2, nDuration);
    const int32_t nNow = GetGameTime();
    std::map<std::string, int32_t> values;
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        int32_t nValue = 0;
        if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TNUMBER)
        {
            lua_pop(L, 2);
            break;
        }
        LuaGetInt(L, -1, nValue);
        values[lua_tostring(L, -2)] = nValue;
        lua_pop(L, 1);
    }
    SceneParams* pParams = CurrentViewParams();
    if (!pParams)
        return 0;
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    for (const char* szKey : g_aszReverbKeys)
    {
        const auto it = values.find(szKey);
        if (it != values.end())
            pParams->SetParam((std::string("Reverb") + szKey).c_str(), 0, it->second, nNow, nDuration);
    }
    return 0;
}

// GetReverbParameters() -> {key = value at now}; nothing without views.
int l_GetReverbParameters(lua_State* L)
{
    SceneParams* pParams = CurrentViewParams();
    if (!pParams)
        return 0;
    lua_createtable(L, 0, int(std::size(g_aszReverbReadKeys)));
    const int32_t nNow = GetGameTime();
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    for (const char* szKey : g_aszReverbReadKeys)
    {
        lua_pushinteger(L, pParams->GetParam((std::string("Reverb") + szKey).c_str(), 0, nNow));
        lua_setfield(L, -2, szKey);
    }
    return 1;
}

} // namespace Kesh
