/*
 * Gives scripts the `vell` table and the global reload functions, and ties render variables to the
 * code that acts on them. The script functions check their arguments and then go through global
 * pointers to the engine, shader cache, texture manager or device; where such a pointer is null
 * they skip the work or return zeros. InstallRenderSettingCallbacks attaches the handlers that
 * turn a changed variable into derived state such as angles in radians, the instance cap and the
 * debug bone ranges. Engine::ApplyRenderSettings applies some settings directly, without waiting
 * for a change. The bone ranges are shared between their parser and IsAnimDebugBone under a mutex.
 */
#include "Vell/script/luaVellTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/input/inMonitor.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbSysInfo.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

constexpr double dDegToRad = 0.017453292519943295;

float DegreesToRadians(int32_t nDegrees)
{
    // The product is formed in double and rounded to float once: 40 degrees gives about 0.698, 60
    // about 1.047.
    return float(double(nDegrees) * dDegToRad);
}

// Reports the error and leaves a single nil as the result, so a script sees one nil even from
// functions that otherwise return nothing or several values.
int Fail(lua_State* L, const char* szName, const char* szCondition = "")
{
    Kesh::LuaReportError(L, szName, szCondition ? szCondition : "", 1);
    lua_pushnil(L);
    return 1;
}

// Only a hint in the log. The callers have already issued their reload by then, whatever this
// variable says.
void NoteShaderCompilationOff()
{
    if (Kesh::Vars::vell_EnableShaderCompilation.m_nValue == 0)
        KESH_LOG(g_LogDebug, "Shader compilation disabled - set vell.EnableShaderCompilation to non-zero!");
}

// The device id both adapter functions report: (vendor << 16) ^ device, 0 for no monitor.
uint32_t AdapterDeviceId(const Tamb::AdapterInfo& info)
{
    // As long as the device id fits in 16 bits the two halves do not overlap: vendor 0x0001 with
    // device 0x0002 gives 0x00010002.
    return (info.vendorId << 16) ^ info.deviceId;
}

int l_ReloadShader(lua_State* L)
{
    const char* szPath = nullptr;
    // The Kesh::LuaGet functions return true when they fail, so the chain stops at the first bad
    // argument. The count is tested first. The other functions here follow the same pattern.
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, szPath))
        return Fail(L, "Vell::l_ReloadShader");
    if (g_pEngine && g_pEngine->m_pShaderCache)
        ShaderCache::ReloadShader(g_pEngine->m_pShaderCache, szPath);
    NoteShaderCompilationOff();
    return 0;
}

int l_ReloadShaders(lua_State*)
{
    if (g_pEngine && g_pEngine->m_pShaderCache)
        ShaderCache::RequestReloadAll(g_pEngine->m_pShaderCache);
    NoteShaderCompilationOff();
    return 0;
}

int l_LoadAllShaders(lua_State*)
{
    if (g_pEngine && g_pEngine->m_pShaderCache)
        ShaderCache::RequestLoadAll(g_pEngine->m_pShaderCache);
    return 0;
}

int l_LoadShaders(lua_State* L)
{
    std::vector<std::string> aSpecs;
    // Any other argument count is not an error here: the list stays empty and an empty request is
    // queued.
    if (lua_gettop(L) == 1)
        Kesh::LuaGetStringVector(L, 1, aSpecs);
    std::vector<TEffectDescr> aList;
    aList.reserve(aSpecs.size());
    for (const std::string& s : aSpecs)
    {
        TEffectDescr d;
        // The key is parsed from the whole text, while the name is the part before the first bar:
        // "Sky|FOG" is named "Sky". Without a bar, find returns npos and substr takes the whole
        // string.
        ParseShaderDefines(s.c_str(), d.m_Key);
        d.m_Name = StrID(s.substr(0, s.find('|')).c_str());
        aList.push_back(std::move(d));
    }
    if (g_pEngine && g_pEngine->m_pShaderCache)
        ShaderCache::QueueShaders(g_pEngine->m_pShaderCache, aList);
    return 0;
}

int l_GetVideoModes(lua_State* L)
{
    int32_t nAdapter = 0, nMinW = 0, nMinH = 0;
    if (lua_gettop(L) != 3 || Kesh::LuaGetInt(L, 1, nAdapter) || Kesh::LuaGetInt(L, 2, nMinW) ||
        Kesh::LuaGetInt(L, 3, nMinH))
        return Fail(L, "Vell::l_GetVideoModes");
    lua_newtable(L);
    // An adapter index out of range gives an empty table; nil is kept for bad arguments.
    if (nAdapter < 0 || nAdapter >= Tamb::GetMonitorCount())
        return 1;
    std::vector<Tamb::VideoMode> aModes;
    Tamb::GetVideoModes(nAdapter, aModes);
    lua_Integer n = 0;
    for (const Tamb::VideoMode& m : aModes)
    {
        // A mode has to reach both minimums: with 1280 and 720 asked for, 1920 by 600 is dropped.
        // The key is advanced only for modes that are kept, so the array has no gaps.
        if (m.width < nMinW || m.height < nMinH)
            continue;
        lua_createtable(L, 0, 3);
        lua_pushinteger(L, m.width);
        lua_setfield(L, -2, "Width");
        lua_pushinteger(L, m.height);
        lua_setfield(L, -2, "Height");
        lua_pushinteger(L, m.refreshRate);
        lua_setfield(L, -2, "RefreshRate");
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// A window side as a number, floored; sizes past the integer range saturate (a huge request is
// then fitted to the screen rather than wrapping to a negative side).
bool ReadWindowSide(lua_State* L, int nIndex, int32_t& nOut)
{
    // Tests the actual type, so a numeric string such as "1280" is refused although Lua could
    // convert it.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    // Flooring goes towards negative infinity: 1280.9 becomes 1280 and -0.5 becomes -1.
    double d = lua_isinteger(L, nIndex) ? double(lua_tointeger(L, nIndex)) : std::floor(lua_tonumber(L, nIndex));
    // NaN fails both range comparisons below and would reach the integer cast, which is undefined
    // for it.
    if (d != d)
        d = 0.0;
    // The range is tested before the cast because converting an out-of-range double is undefined.
    // 3000000000 becomes INT32_MAX.
    nOut = d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
    return true;
}

int l_ChangeVideoMode(lua_State* L)
{
    int32_t w = 0, h = 0, nRate = 0, nMode = 0;
    bool bVsync = false, bLast = false;
    if (lua_gettop(L) != 6 || !ReadWindowSide(L, 1, w) || !ReadWindowSide(L, 2, h) || Kesh::LuaGetInt(L, 3, nRate) ||
        Kesh::LuaGetInt(L, 4, nMode) || Kesh::LuaGetBool(L, 5, bVsync) || Kesh::LuaGetBool(L, 6, bLast))
        return Fail(L, "Vell::l_ChangeVideoMode");
    // The last two flags change places: scripts pass vsync fifth and the other flag sixth, while
    // RequestVideoMode takes vsync last. Both are bool, so the compiler would not notice a mix-up.
    if (g_pEngine)
        g_pEngine->RequestVideoMode(w, h, nRate, nMode, bLast, bVsync);
    return 0;
}

int l_VideoModeChangeStatus(lua_State* L)
{
    lua_pushinteger(L, g_pEngine ? g_pEngine->GetVideoModeStatus() : 0);
    return 1;
}

int l_GetGpuDeviceID(lua_State* L)
{
    int32_t nIndex = 0;
    if (lua_gettop(L) != 1 || Kesh::LuaGetInt(L, 1, nIndex))
        return Fail(L, "Vell::l_GetGpuDeviceID");
    Tamb::AdapterInfo info; // stays zero for an index that names no monitor
    Tamb::GetMonitorAdapterInfo(nIndex, info);
    lua_pushinteger(L, AdapterDeviceId(info));
    return 1;
}

int l_GetHardwareInfo(lua_State* L)
{
    int32_t nIndex = 0;
    if (lua_gettop(L) != 1 || Kesh::LuaGetInt(L, 1, nIndex))
        return Fail(L, "Vell::l_GetHardwareInfo");
    Tamb::AdapterInfo info;
    Tamb::GetMonitorAdapterInfo(nIndex, info);
    // lua_pushstring reads up to the first zero, so the fixed-size text is terminated here
    // whatever the query left in it.
    info.description[sizeof(info.description) - 1] = 0;
    Tamb::CpuInfo cpu;
    const Tamb::DriverInfo driver = Tamb::ReadVideoDriverInfo();
    // Used for the three driver strings only, so that a script has something to show when one of
    // them is empty.
    auto orNA = [](const std::string& s) { return s.empty() ? std::string("N/A") : s; };
    lua_createtable(L, 0, 9);
    lua_pushstring(L, info.description);
    lua_setfield(L, -2, "gpu");
    lua_pushinteger(L, AdapterDeviceId(info));
    lua_setfield(L, -2, "gpuDeviceId");
    lua_pushinteger(L, Tamb::GetVideoMemory(nIndex));
    lua_setfield(L, -2, "videomem");
    lua_pushstring(L, cpu.GetName());
    lua_setfield(L, -2, "cpuName");
    lua_pushinteger(L, cpu.GetClockMHz());
    lua_setfield(L, -2, "cpuMhz");
    lua_pushinteger(L, cpu.GetProcessorCount());
    lua_setfield(L, -2, "cpuThreads");
    Kesh::LuaPush(L, orNA(Tamb::GetDriverVersion(driver)));
    lua_setfield(L, -2, "videoDriverVersion");
    Kesh::LuaPush(L, orNA(Tamb::GetDriverProvider(driver)));
    lua_setfield(L, -2, "videoDriverProvider");
    Kesh::LuaPush(L, orNA(Tamb::GetDisplayDriverVersion(driver)));
    lua_setfield(L, -2, "videoDriverPackageVersion");
    return 1;
}

int l_GetNumAdapters(lua_State* L)
{
    lua_pushinteger(L, Tamb::GetMonitorCount());
    return 1;
}

int l_GetAdapterMode(lua_State* L)
{
    int32_t nIndex = 0;
    if (lua_gettop(L) != 1 || Kesh::LuaGetInt(L, 1, nIndex))
        return Fail(L, "Vell::l_GetAdapterMode");
    // An index out of range leaves the default mode, and the script still gets three numbers.
    Tamb::VideoMode m;
    if (nIndex >= 0 && nIndex < Tamb::GetMonitorCount())
        m = Tamb::GetCurrentDisplayMode(nIndex);
    lua_pushinteger(L, m.width);
    lua_pushinteger(L, m.height);
    lua_pushinteger(L, int16_t(m.refreshRate));
    return 3;
}

int l_GetResolution(lua_State* L)
{
    int32_t w = 0, h = 0;
    if (g_pRenderDevice)
        g_pRenderDevice->GetBackbufferSize(w, h);
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    return 2;
}

// Two string arguments; the second is checked but not used.
bool GetPathAndUnused(lua_State* L, const char*& szPath)
{
    const char* szUnused = nullptr;
    return lua_gettop(L) == 2 && !Kesh::LuaGetString(L, 1, szPath) && !Kesh::LuaGetString(L, 2, szUnused);
}

int l_UnloadTexture(lua_State* L)
{
    const char* szPath = nullptr;
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, szPath))
        return Fail(L, "Vell::l_UnloadTexture");
    if (TextureManager* tm = g_pTextureManager; tm && *szPath)
    {
        // Held across both calls, so the id cannot change its meaning between the search and the
        // unload. The mutex is recursive, so manager methods may take it again on this thread.
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        const TextureId id = tm->FindTexture(szPath);
        if (id != -1)
            tm->UnloadTexture(id);
    }
    return 0;
}

int l_ReloadTexture(lua_State* L)
{
    const char* szPath = nullptr;
    if (!GetPathAndUnused(L, szPath))
        return Fail(L, "Vell::l_ReloadTexture");
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        const TextureId id = tm->FindTexture(szPath);
        if (id != -1)
        {
            // The pending read is polled before the unload, a step l_UnloadTexture does without.
            // This function makes no load call of its own.
            tm->PollTextureRead(id);
            tm->UnloadTexture(id);
        }
    }
    return 0;
}

int l_ReloadEntityResource(lua_State* L)
{
    const char* szPath = nullptr;
    if (!GetPathAndUnused(L, szPath))
        return Fail(L, "Vell::l_ReloadEntityResource");
    if (g_pEngine)
        g_pEngine->QueueEntityReload(szPath);
    return 0;
}

int l_ReloadEntity(lua_State* L)
{
    const char* szPath = nullptr;
    if (!GetPathAndUnused(L, szPath))
        return Fail(L, "Vell::l_ReloadEntity");
    std::string sFolder, sName, sExt;
    FS::SplitPath(szPath, sFolder, sName, sExt);
    // Cuts the name at its first dot, so "tree.state" is loaded as the entity "tree". A name
    // without a dot is kept whole.
    const std::string sEntity = sName.substr(0, sName.find('.'));
    Kesh::EntityLoadList list;
    list.emplace(std::string(StrID(sEntity.c_str()).c_str()), std::string(szPath));
    Kesh::LoadEntities(list);
    // Has to follow LoadEntities, so that inherited states are resolved with the newly loaded
    // entity in place.
    Kesh::Entity::ResolveInheritedStatesAll();
    return 0;
}

// The variable passed in is ignored, which lets four different settings share this one handler. It
// does nothing unless both an engine and a game session exist.
void DetachAllRenderObjects(Kesh::LuaVar*)
{
    if (g_pEngine && Kesh::g_pGameSession)
        g_pEngine->DetachRenderObjects(0);
}

} // namespace

namespace {

// Guards s_aDebugBones, which OnBoneIndexListChanged replaces and IsAnimDebugBone reads.
std::mutex s_DebugBonesLock;
// The ends are 64-bit because a single bone is stored as [a, a + 1), and for INT32_MAX that end
// would not fit in 32 bits.
std::vector<std::pair<int64_t, int64_t>> s_aDebugBones; // [first, end)

// A decimal integer as "%d" reads one: blanks, a sign, digits; clamped to 32 bits.
bool ScanInt(const char*& p, int32_t& nOut)
{
    // Works on a copy: the caller's pointer moves only on success and otherwise stays where it
    // was.
    const char* q = p;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v')
        ++q;
    const bool bNegative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    if (*q < '0' || *q > '9')
        return false;
    int64_t n = 0;
    // Capping at 2^32 after every digit keeps the next multiplication far inside 64 bits, however
    // long the number is. "5000000000" stops at 4294967296 and is then clamped to 2147483647.
    for (; *q >= '0' && *q <= '9'; ++q)
        n = std::min<int64_t>(n * 10 + (*q - '0'), int64_t(1) << 32);
    n = bNegative ? -n : n;
    nOut = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    p = q;
    return true;
}

} // namespace

// Reads tokens split at blanks or commas, each a bone or a range whose end is exclusive: "3,7-9"
// gives [3, 4) and [7, 9), that is bones 3, 7 and 8. A token that does not start with a number is
// logged and skipped, and the rest still count.
void OnBoneIndexListChanged(Kesh::LuaVar*)
{
    const std::string sText = Kesh::Vars::vell_AnimDebugBonesFilter.m_sValue;
    std::vector<std::pair<int64_t, int64_t>> aBones;
    size_t i = 0;
    while (i < sText.size())
    {
        const size_t uEnd = sText.find_first_of(" ,", i);
        const std::string sToken = sText.substr(i, uEnd == std::string::npos ? std::string::npos : uEnd - i);
        i = uEnd == std::string::npos ? sText.size() : uEnd + 1;
        // Two separators in a row, as in "3, 7", produce an empty token.
        if (sToken.empty())
            continue;
        const char* p = sToken.c_str();
        int32_t a = 0, b = 0;
        if (!ScanInt(p, a))
        {
            KESH_LOG(g_LogDebug, "Can't parse '%s' to BoneIndex", sToken.c_str());
            continue;
        }
        // The comma operator steps over the dash before the second number is read. If none
        // follows, as in "5-", the token counts as the single bone 5. A range such as "9-7" or
        // "5-5" is empty and adds nothing.
        if (*p == '-' && (++p, ScanInt(p, b)))
        {
            if (a < b)
                aBones.emplace_back(a, b);
        }
        else
            aBones.emplace_back(a, int64_t(a) + 1);
    }
    // Parsing is finished before the lock is taken, so readers wait only for the swap. The lock is
    // declared after aBones and is therefore released before the old ranges are freed.
    std::lock_guard<std::mutex> lock(s_DebugBonesLock);
    s_aDebugBones.swap(aBones);
}

// With an empty filter there are no ranges, and the answer is false for every bone.
bool IsAnimDebugBone(int32_t nBone)
{
    std::lock_guard<std::mutex> lock(s_DebugBonesLock);
    for (const auto& r : s_aDebugBones)
        if (nBone >= r.first && nBone < r.second)
            return true;
    return false;
}

// Both limits are in radians and keep these starting values until the callback of their variable
// runs.
float g_fFovAngleAutoMinY = DegreesToRadians(40);
float g_fFovAngleAutoMaxY = DegreesToRadians(60);

// A request below 1 counts as 10000, which the next step cuts to 192, so it means "as many as
// allowed": 0 gives 192, 50 stays 50 and 500 gives 192.
int32_t ComputeInstanceCap(int32_t nRequested)
{
    int32_t nCap = nRequested >= 1 ? nRequested : 10000;
    if (nCap > 192)
        nCap = 192;
    // The Direct3D 11 rule for old NVIDIA shader models; this build has no such device.
    if (RenderDevice* d = g_pRenderDevice; d && d->GetDeviceType() == 0 && d->GetShaderModel() < 500)
    {
        const char* szGpu = d->GetGpuName();
        if (szGpu && std::strstr(szGpu, "NVIDIA"))
            nCap = 1;
    }
    return nCap;
}

void RegisterVellLuaTable(lua_State* L)
{
    static const luaL_Reg s_aFuncs[] = {
        {"ReloadShader", &l_ReloadShader},
        {"ReloadShaders", &l_ReloadShaders},
        {"LoadAllShaders", &l_LoadAllShaders},
        {"LoadShaders", &l_LoadShaders},
        {"GetVideoModes", &l_GetVideoModes},
        {"ChangeVideoMode", &l_ChangeVideoMode},
        {"VideoModeChangeStatus", &l_VideoModeChangeStatus},
        {"GetGpuDeviceID", &l_GetGpuDeviceID},
        {"GetHardwareInfo", &l_GetHardwareInfo},
        {"GetNumAdapters", &l_GetNumAdapters},
        {"GetAdapterMode", &l_GetAdapterMode},
        {"GetResolution", &l_GetResolution},
    };
    // The namespace table stays on the stack during the loop. Each function is pushed on top of
    // it, hence the index -2, and the final pop leaves the stack as it was found.
    Kesh::LuaGetNamespace(L, "vell");
    for (const luaL_Reg& r : s_aFuncs)
    {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pop(L, 1);
}

void RegisterReloadLua(lua_State* L)
{
    // This array needs its null row because it is passed on without a count; the one in
    // RegisterVellLuaTable is walked by a range loop and must not have one.
    static const luaL_Reg s_aFuncs[] = {
        {"ReloadEntity", &l_ReloadEntity},
        {"ReloadEntityResource", &l_ReloadEntityResource},
        {"ReloadTexture", &l_ReloadTexture},
        {"UnloadTexture", &l_UnloadTexture},
        {nullptr, nullptr},
    };
    Kesh::LuaRegisterFunctions(L, nullptr, s_aFuncs);
}

// Only attaches the handlers and runs none of them, so derived values keep their present state
// until a variable changes.
void InstallRenderSettingCallbacks()
{
    using namespace Kesh::Vars;
    vell_FovAngleAutoMinY.m_pfnCallback = [](Kesh::LuaVar*) {
        g_fFovAngleAutoMinY = DegreesToRadians(vell_FovAngleAutoMinY.m_nValue);
    };
    vell_FovAngleAutoMaxY.m_pfnCallback = [](Kesh::LuaVar*) {
        g_fFovAngleAutoMaxY = DegreesToRadians(vell_FovAngleAutoMaxY.m_nValue);
    };
    vell_AnimDebugBonesFilter.m_pfnCallback = &OnBoneIndexListChanged;
    // The chunk priority threshold is made from the modifier when it changes (and when the
    // terrain renderer starts), not every frame: a chunk-size change alone keeps it.
    vell_TR_PriorityModifier.m_pfnCallback = [](Kesh::LuaVar*) { OnTerrainPriorityModifierChanged(); };
    vell_MaxInstanceCap.m_pfnCallback = [](Kesh::LuaVar*) {
        SetInstanceCap(ComputeInstanceCap(vell_MaxInstanceCap.m_nValue));
    };
    // The casts give the list a single element type, the common base of the four variables.
    for (Kesh::LuaVar* pVar : {static_cast<Kesh::LuaVar*>(&vell_SoftParticles), static_cast<Kesh::LuaVar*>(&vell_UseObjectLOD),
                               static_cast<Kesh::LuaVar*>(&vell_ObjectLODCapMin), static_cast<Kesh::LuaVar*>(&vell_ObjectLODCapMax)})
        pVar->m_pfnCallback = &DetachAllRenderObjects;
}

void Engine::ApplyRenderSettings()
{
    using namespace Kesh::Vars;
    // Stored before the shadow effect cache is cleared, so whatever is built afterwards finds the
    // new value.
    g_nShadowmap = vell_Shadowmap.m_nValue;
    ClearShadowEffectCache();
    // The same computation as in the variable's callback, repeated so that the cap is also set
    // when the variable has never changed.
    SetInstanceCap(ComputeInstanceCap(vell_MaxInstanceCap.m_nValue));
    if (vell_Wireframe.m_bChanged)
    {
        // Clearing the flag keeps the next call from sending the same wireframe state to the
        // device again.
        vell_Wireframe.m_bChanged = 0;
        if (g_pRenderDevice)
            g_pRenderDevice->SetWireframeEnabled(vell_Wireframe.m_nValue != 0);
    }
}

} // namespace Vell
