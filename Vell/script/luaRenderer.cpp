/*
 * Gives Lua scripts access to the renderer: holding the picture, asking about the device and
 * shaders, changing terrain and material data, and querying entity states and objects. A handler
 * checks its arguments, then works through the global engine, device or texture manager pointers;
 * when those are null it does nothing or answers with a neutral value. RegisterRendererLua hands
 * the function table to a script state and calls the registration functions of related units. The
 * heat grid is state shared beyond the scripts, so its pointer, scale and registry reference
 * change together under one lock.
 */
#include "Vell/script/luaRenderer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/app/appGameApp.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaSpline.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTableReader.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesRealmServices.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/luaDebugDraw.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reEnvBlend.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/particles/luaParticles.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/script/luaTextureTools.h"
#include "Vell/shaders/reShaderCache.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

// Set by l_UpdateDomeCrackMaterial and null until then, so readers have to expect null. This code
// never releases it.
Material* g_pDomeCrackMaterial = nullptr;

namespace {

// The registry reference that keeps the heat grid's userdata alive.
int s_nHeatGridRef = LUA_NOREF;

// The failure path for functions that answer with a number: the script gets nResult where it would
// otherwise get nil, so arithmetic on the result still works. A null condition is reported as an
// empty text.
int FailWith(lua_State* L, const char* szName, const char* szCondition, lua_Integer nResult)
{
    Kesh::LuaReportError(L, szName, szCondition ? szCondition : "", 1);
    lua_pushinteger(L, nResult);
    return 1;
}

// A number argument, or the fallback when it is missing or not a number.
int32_t OptionalInt(lua_State* L, int nIndex, int32_t nFallback)
{
    int32_t n = nFallback;
    // The fallback is assigned again in case the failed read has already written to n. Nothing is
    // reported.
    if (Kesh::LuaGetInt(L, nIndex, n))
        n = nFallback;
    return n;
}

void SetVarAndNotify(Kesh::LuaInt& var, int32_t nValue)
{
    var.Set(nValue); // a change marks the variable and runs its callback
}

void DetachEveryRenderObject()
{
    // Needs both the engine and a game session; without either one the call does nothing.
    if (g_pEngine && Kesh::g_pGameSession)
        g_pEngine->DetachRenderObjects(0);
}

// ---- rendering hold and switches --------------------------------------------------------------

int l_CancelRendering(lua_State* L)
{
    if (Engine* e = g_pEngine)
    {
        // The argument is a duration in game time: at time 5000 an argument of 100 holds until
        // 5100. A later call replaces the limit even when the new one is earlier.
        e->m_nHoldUntil = Kesh::GameSession::GetGameTime() + OptionalInt(L, 1, 0);
        e->m_bHoldPresent = 1;
    }
    return 0;
}

int l_CancelRenderingSkipFrames(lua_State* L)
{
    const int32_t n = OptionalInt(L, 1, 0);
    Engine* e = g_pEngine;
    // A running hold is never shortened: asking for 3 frames while 5 are still set changes
    // nothing. When no hold is active, the old frame count is ignored.
    if (!e || n <= 0 || (e->m_bHoldPresent && e->m_nHoldFrames >= n))
        return 0;
    e->m_nHoldFrames = n;
    e->m_bHoldPresent = 1;
    return 0;
}

int l_ResumeRendering(lua_State* L)
{
    const int32_t n = OptionalInt(L, 1, 0);
    if (Engine* e = g_pEngine)
    {
        // The time limit is dropped in both cases. Without an argument the hold ends at once; with
        // 2 it turns into a hold counted in frames.
        e->m_nHoldUntil = 0;
        e->m_nHoldFrames = n;
        e->m_bHoldPresent = n > 0;
    }
    return 0;
}

int l_ForceRunUnfocused(lua_State* L)
{
    // Follows Lua truth: a missing argument, nil and false switch it off, while the number 0
    // switches it on.
    Kesh::g_bForceRunUnfocused.store(lua_toboolean(L, 1) != 0);
    return 0;
}

// ---- device and GPU information ---------------------------------------------------------------

int l_DoResourceFailed(lua_State* L)
{
    // Without a device the answer is false.
    lua_pushboolean(L, g_pRenderDevice && g_pRenderDevice->GetResourceFailureFlag());
    return 1;
}

int l_ClearResourceFailureStatus(lua_State*)
{
    if (g_pRenderDevice)
        g_pRenderDevice->ClearResourceFailureFlag();
    return 0;
}

int l_DepthTextureType(lua_State* L)
{
    lua_pushinteger(L, 2);
    return 1;
}

// Shared by the text queries below, which differ only in the member function they pass. A missing
// device or a null text becomes an empty string, because lua_pushstring would turn null into nil
// and scripts expect a string.
int PushDeviceText(lua_State* L, const char* (RenderDevice::*pfn)())
{
    const char* sz = g_pRenderDevice ? (g_pRenderDevice->*pfn)() : nullptr;
    lua_pushstring(L, sz ? sz : "");
    return 1;
}

int l_GetGpuDescription(lua_State* L)
{
    return PushDeviceText(L, &RenderDevice::GetGpuName);
}

int l_GetGpuDriverVersion(lua_State* L)
{
    return PushDeviceText(L, &RenderDevice::GetDriverVersion);
}

int l_GetGpuDriverPackageVersion(lua_State* L)
{
    return PushDeviceText(L, &RenderDevice::GetDriverPackageVersion);
}

int l_GetSupportedShaderModel(lua_State* L)
{
    // Without a device the answer is 0.
    lua_pushinteger(L, g_pRenderDevice ? g_pRenderDevice->GetShaderModel() : 0);
    return 1;
}

int l_GetNumAntialiasingModes(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

int l_IsAntialiasingModeSupported(lua_State* L)
{
    int32_t n = 0;
    // Agrees with the count of 1 above: only mode 1 is supported. An argument that cannot be read
    // gives false and no error report.
    lua_pushboolean(L, !Kesh::LuaGetInt(L, 1, n) && n == 1);
    return 1;
}

// ---- shader cache -----------------------------------------------------------------------------

int l_GetUsedShaders(lua_State* L)
{
    // Stays null when the script passes no prefix, and is handed to the cache like that.
    const char* szPrefix = nullptr;
    if (lua_gettop(L) >= 1 && Kesh::LuaGetString(L, 1, szPrefix))
        return Kesh::LuaReportNil(L, "Vell::l_GetUsedShaders");
    std::vector<std::string> aNames;
    if (g_pEngine && g_pEngine->m_pShaderCache)
        g_pEngine->m_pShaderCache->GetUsedShaders(szPrefix, aNames);
    // Without a shader cache the list is empty, so the script gets an empty table and can iterate
    // over it without a test for nil.
    lua_createtable(L, int(aNames.size()), 0);
    lua_Integer i = 0;
    for (const std::string& s : aNames)
    {
        Kesh::LuaPush(L, s);
        // Incremented before use, because Lua sequences start at 1.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int l_DumpUsedShaders(lua_State* L)
{
    const char* szPath = nullptr;
    const char* szSecond = nullptr;
    const int n = lua_gettop(L);
    if (n < 1 || n > 2 || Kesh::LuaGetString(L, 1, szPath) || (n == 2 && Kesh::LuaGetString(L, 2, szSecond)))
        return Kesh::LuaReportNil(L, "Vell::l_DumpUsedShaders");
    if (g_pEngine && g_pEngine->m_pShaderCache)
        g_pEngine->m_pShaderCache->SaveShaderList(szPath, 0);
    return 0;
}

int l_ClearUsedShaders(lua_State*)
{
    if (g_pEngine && g_pEngine->m_pShaderCache)
        g_pEngine->m_pShaderCache->ClearUsedShaders();
    return 0;
}

// ---- terrain and material hooks ---------------------------------------------------------------

void DropHeatGridRef(lua_State* L)
{
    // Both callers hold g_HeatGridLock. Once the reference is gone, Lua may collect the grid's
    // userdata, so g_pHeatGrid must not be used after this until it has been set again.
    if (s_nHeatGridRef != LUA_NOREF && s_nHeatGridRef != LUA_REFNIL)
        luaL_unref(L, LUA_REGISTRYINDEX, s_nHeatGridRef);
    s_nHeatGridRef = LUA_NOREF;
}

int l_InitHeatGrid(lua_State* L)
{
    Tamb::Grid* pGrid = nullptr;
    // Bad arguments return nothing here and are not reported, unlike in the neighbouring
    // functions.
    if (lua_gettop(L) != 2 || Kesh::CheckGridArg(L, 1, pGrid) || lua_type(L, 2) != LUA_TNUMBER)
        return 0;
    Kesh::Realm* pRealm = Kesh::GameSession::GetRealm();
    Kesh::IRealmTerrain* pTerrain = pRealm ? pRealm->GetTerrain() : nullptr;
    if (!pTerrain)
        return 0; // the scale needs the map width
    int32_t nBorder = 0;
    Kesh::LuaGetInt(L, 2, nBorder);
    // Held from the drop of the old grid's reference: the new reference may run a collection.
    std::lock_guard lock(g_HeatGridLock);
    DropHeatGridRef(L);
    // luaL_ref pops the value it stores, so a copy is pushed and argument 1 stays in place.
    lua_pushvalue(L, 1);
    s_nHeatGridRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // A bare pointer to the grid of argument 1; the registry reference taken just before keeps it
    // valid after the script has dropped its own.
    g_pHeatGrid = pGrid;
    g_fHeatGridOffset = float(nBorder) * 0.01f;
    // One over the map width without the border on both sides. A width of 204800 and a border of
    // 2400 give 1 / (2048 - 48) = 0.0005, and the offset above is 24.
    g_fHeatGridScale = 1.0f / (float(pTerrain->GetMapWidth()) * 0.01f - 2.0f * float(nBorder) * 0.01f);
    // Compared first, so the variable's callback does not run when the value is already 1.
    if (Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue != 1)
        SetVarAndNotify(Kesh::Vars::vell_TR_UpdateHeatGrid, 1);
    // Set last, when the pointer, offset and scale already belong to the new grid.
    g_bHeatGrid = true;
    return 0;
}

int l_DoneHeatGrid(lua_State* L)
{
    std::lock_guard lock(g_HeatGridLock);
    g_fHeatGridOffset = 0.0f;
    g_fHeatGridScale = 1.0f;
    // Cleared before the reference is dropped, so the pointer never outlives what keeps the
    // userdata alive. Readers that take the same lock see either the whole grid or none.
    g_pHeatGrid = nullptr;
    DropHeatGridRef(L);
    if (Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue != 0)
        SetVarAndNotify(Kesh::Vars::vell_TR_UpdateHeatGrid, 0);
    g_bHeatGrid = false;
    return 0;
}

// The index of the last terrain type of exactly that name, -1 for none.
int32_t FindTerrainTypeExact(const char* pName, size_t nLength)
{
    const std::vector<Kesh::TerrainType>& list = Kesh::GetTerrainTypeList();
    int32_t nFound = -1;
    // The scan does not stop at a match, so with duplicate names the last one wins. Comparing the
    // lengths first means that "Grass" does not match "Grass_01"; upper and lower case differ.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].m_sName.size() == nLength && list[i].m_sName.compare(0, nLength, pName, nLength) == 0)
            nFound = int32_t(i);
    return nFound;
}

int l_UpdateDustMaterial(lua_State* L)
{
    int32_t nKind = 0;
    std::string_view sName;
    if (lua_gettop(L) != 2 || Kesh::LuaGetInt(L, 1, nKind) || Kesh::LuaGetStringView(L, 2, sName))
        return Kesh::LuaReportNil(L, "Vell::l_UpdateDustMaterial");
    if (nKind != 0 && nKind != 1)
        return Kesh::LuaReportNil(L, "Vell::l_UpdateDustMaterial", "nKind == 0 || nKind == 1");
    const int32_t i = FindTerrainTypeExact(sName.data(), sName.size());
    // An unknown terrain type is not an error: the dust entry stays as it was and nothing is
    // reported.
    if (i < 0)
        return 0;
    Kesh::SetDustMaterialEntry(nKind, i);
    // Comes after the new entry is set, so objects that are attached again later meet the new
    // value.
    DetachEveryRenderObject();
    return 0;
}

int l_UpdateDomeCrackMaterial(lua_State* L)
{
    const char* szName = nullptr;
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, szName))
        return Kesh::LuaReportNil(L, "Vell::l_UpdateDomeCrackMaterial");
    // Without an engine or materials the pointer becomes null, even if an earlier call had set it.
    g_pDomeCrackMaterial = g_pEngine && g_pEngine->m_pMaterials ? g_pEngine->GetMaterial(szName) : nullptr;
    return 0;
}

int l_UpdateDepositionMaterialLUT(lua_State* L)
{
    std::vector<StrID> aNames;
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportNil(L, "Vell::l_UpdateDepositionMaterialLUT");
    if (const char* szError = Kesh::LuaGetStrIDVectorR(L, 1, aNames))
        return Kesh::LuaReportNil(L, "Vell::l_UpdateDepositionMaterialLUT", szError);
    // Deposition materials name the layers by their materials; a layer without one has no entry.
    std::vector<std::pair<std::string, int32_t>> aEntries;
    const std::vector<Kesh::TerrainType>& list = Kesh::GetTerrainTypeList();
    // The number stored is the position in the full terrain list, not among the entries. With no
    // material on type 0, "A" on type 1 and "B" on type 2, the entries are ("A", 1) and ("B", 2).
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].m_sMaterialName.empty())
            aEntries.emplace_back(list[i].m_sMaterialName, int32_t(i));
    Kesh::SetDepositionLookup(aEntries);
    return 0;
}

// Like the two functions after it, this checks its arguments and records nothing. Scripts with
// profiling calls keep running, and a malformed call is still reported.
int l_ProfilerHUD_BeginEvent(lua_State* L)
{
    const char* sz = nullptr;
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, sz))
        return Kesh::LuaReportNil(L, "Vell::l_ProfilerHUD_BeginEvent");
    return 0;
}

int l_ProfilerHUD_EndEvent(lua_State* L)
{
    const char* sz = nullptr;
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, sz))
        return Kesh::LuaReportNil(L, "Vell::l_ProfilerHUD_EndEvent");
    return 0;
}

int l_ProfilerHUD_AssignColor(lua_State* L)
{
    const char* sz = nullptr;
    int32_t nColor = 0;
    if (lua_gettop(L) != 2 || Kesh::LuaGetString(L, 1, sz) || Kesh::LuaGetInt(L, 2, nColor))
        return Kesh::LuaReportNil(L, "Vell::l_ProfilerHUD_AssignColor");
    return 0;
}

// The shared handler for names that must stay callable but have no effect: Grass_Pack,
// Grass_Unpack and PrintFpsOffenders in the table below.
int l_Nothing(lua_State*)
{
    return 0;
}

// ---- materials ----------------------------------------------------------------------------------

constexpr const char* szErrorMaterial = "error material";

bool IsFallback(const Material* m)
{
    return !m || std::strcmp(m->m_Name.c_str(), szErrorMaterial) == 0;
}

// Reads (name, [index]) and finds the material part; false with nothing pushed when the index
// is out of range or there is no material manager. nFirstTable is where the next argument is.
enum class MatArgs
{
    // The only outcome in which pOut has been written.
    Ok,
    // An argument could not be read. The callers report it and return nil, except
    // l_GetNumSubMaterials, which returns nothing.
    Bad,
    // The arguments were readable but there is no such part; the callers return no values and
    // report nothing.
    NoResult
};

MatArgs FindMaterialPart(lua_State* L, int nArgs, Material*& pOut)
{
    const char* szName = nullptr;
    if (Kesh::LuaGetString(L, 1, szName))
        return MatArgs::Bad;
    int32_t nIndex = 0;
    if (nArgs == 2 && Kesh::LuaGetInt(L, 2, nIndex))
        return MatArgs::Bad;
    if (!g_pEngine || !g_pEngine->m_pMaterials)
        return MatArgs::NoResult;
    Material* m = g_pEngine->GetMaterial(szName);
    if (!m)
        return MatArgs::NoResult;
    if (nArgs == 2)
    {
        // The upper bound is inclusive: a material with 3 submaterials accepts 0 to 3, which
        // matches the count of 4 from l_GetNumSubMaterials.
        if (nIndex < 0 || nIndex > m->m_nSubMaterials)
            return MatArgs::NoResult;
        m = m->GetSubMaterial(nIndex);
        if (!m)
            return MatArgs::NoResult;
    }
    pOut = m;
    return MatArgs::Ok;
}

int l_SetMaterialProperties(lua_State* L)
{
    const int n = lua_gettop(L);
    // The property table is the last argument, after the name and the optional index; that is why
    // n - 1 arguments go to the search below.
    if ((n != 2 && n != 3) || !lua_istable(L, n))
        return Kesh::LuaReportNil(L, "Vell::l_SetMaterialProperties");
    // Without materials the form with two arguments still answers with a message. The form with an
    // index goes on to the search and returns nothing.
    if (n == 2 && (!g_pEngine || !g_pEngine->m_pMaterials))
    {
        const char* szName = nullptr;
        if (Kesh::LuaGetString(L, 1, szName))
            return Kesh::LuaReportNil(L, "Vell::l_SetMaterialProperties");
        lua_pushstring(L, "no such material");
        return 1;
    }
    Material* m = nullptr;
    switch (FindMaterialPart(L, n - 1, m))
    {
    case MatArgs::Bad:
        return Kesh::LuaReportNil(L, "Vell::l_SetMaterialProperties");
    case MatArgs::NoResult:
        return 0;
    case MatArgs::Ok:
        break;
    }
    if (IsFallback(m))
    {
        lua_pushstring(L, "no such material");
        return 1;
    }
    Kesh::LuaTableReader reader(L, n);
    for (int32_t slot = 0; slot < 7; ++slot)
    {
        std::string sPath;
        // Only slots named in the script's table are changed; the others keep their texture.
        if (!reader.Get(Material::GetSlotName(slot), sPath))
            continue;
        // Without a texture manager the slot gets -1, which the getter below reads back as no
        // texture.
        m->m_aTextures[slot] = g_pTextureManager ? g_pTextureManager->RegisterTexture(sPath.c_str(), 2) : -1;
    }
    return 0;
}

int l_GetMaterialProperties(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n != 1 && n != 2)
        return Kesh::LuaReportNil(L, "Vell::l_GetMaterialProperties");
    Material* m = nullptr;
    switch (FindMaterialPart(L, n, m))
    {
    case MatArgs::Bad:
        return Kesh::LuaReportNil(L, "Vell::l_GetMaterialProperties");
    case MatArgs::NoResult:
        return 0;
    case MatArgs::Ok:
        break;
    }
    static const char* const s_aSpecial[] = {"none", "water", "decal", "road", "cable"};
    static const char* const s_aBlend[] = {"none", "normal", "additive", "additivelight", "premultiplied", "glass"};
    const uint64_t f = m->m_uEffectFlags;
    auto bit = [f](int b) { return (f >> b) & 1; };
    // Each entry says which channel a slot reads, or -1 when its flag is clear. The bits do not
    // follow the slot order: slot 1 tests bit 2 and slot 2 tests bit 1. Slot 3 has two flags, and
    // bit 3 wins over bit 4. Flags of 20 (bits 2 and 4) give 0 for slot 1, 1 for slot 3 and -1 for
    // the rest.
    const int32_t anChannels[7] = {bit(0) ? 0 : -1, bit(2) ? 0 : -1, bit(1) ? 0 : -1,
                                   bit(3) ? 0 : (bit(4) ? 1 : -1), bit(6) ? 0 : -1, bit(5) ? 0 : -1,
                                   bit(8) ? 0 : -1};
    lua_newtable(L);
    for (int32_t slot = 0; slot < 7; ++slot)
    {
        const int32_t id = m->m_aTextures[slot];
        const char* szTex = id != -1 && g_pTextureManager ? g_pTextureManager->GetTextureName(id) : nullptr;
        // A slot without a texture gives an empty string, so the key is present in the result for
        // every slot.
        lua_pushstring(L, szTex ? szTex : "");
        lua_setfield(L, -2, Material::GetSlotName(slot));
        lua_pushinteger(L, anChannels[slot]);
        // The key is the slot's name with "Channel" appended. The temporary string is enough,
        // because Lua makes its own copy of the key.
        lua_setfield(L, -2, (std::string(Material::GetSlotName(slot)) + "Channel").c_str());
    }
    const uint32_t s = m->m_uStateFlags;
    // With state flags of 0x20A, bits 1, 3 and 9 are set, so alphatest, depthwrite and castshadow
    // all come out true.
    lua_pushboolean(L, (s >> 1) & 1);
    lua_setfield(L, -2, "alphatest");
    // Every blend mode other than 0 counts as transparent, including values that have no name in
    // s_aBlend.
    lua_pushboolean(L, m->m_nBlend != 0);
    lua_setfield(L, -2, "transparent");
    lua_pushboolean(L, (s >> 3) & 1);
    lua_setfield(L, -2, "depthwrite");
    lua_pushboolean(L, (s >> 9) & 1);
    lua_setfield(L, -2, "castshadow");
    lua_pushstring(L, m->m_Shader.c_str());
    lua_setfield(L, -2, "shader");
    // The range test protects the array of five names; a value outside it gives an empty string.
    // The blend name below is handled the same way with six.
    lua_pushstring(L, m->m_nSpecial >= 0 && m->m_nSpecial < 5 ? s_aSpecial[m->m_nSpecial] : "");
    lua_setfield(L, -2, "special");
    lua_pushinteger(L, m->m_nOpacity);
    lua_setfield(L, -2, "opacity");
    lua_pushinteger(L, m->m_nInstances);
    lua_setfield(L, -2, "numinstances");
    const float fSmooth = m->m_fDepthSmooth;
    // Converting NaN, an infinity or a value too large for the integer type would be undefined, so
    // those give 0. Other values lose their fraction: 2.7 becomes 2.
    lua_pushinteger(L, std::isfinite(fSmooth) && std::fabs(fSmooth) < 2.0e9f ? lua_Integer(fSmooth) : 0);
    lua_setfield(L, -2, "depthsmooth");
    lua_pushinteger(L, m->m_nFramesX);
    lua_setfield(L, -2, "animation_frames_x");
    lua_pushinteger(L, m->m_nFramesY);
    lua_setfield(L, -2, "animation_frames_y");
    lua_pushinteger(L, m->m_nAnimationTime);
    lua_setfield(L, -2, "animation_time");
    lua_pushstring(L, m->m_nBlend >= 0 && m->m_nBlend < 6 ? s_aBlend[m->m_nBlend] : "");
    lua_setfield(L, -2, "blend");
    lua_pushinteger(L, lua_Integer(s));
    lua_setfield(L, -2, "flags");
    // The raw 64 bits, which also carry the flags not decoded above. Lua integers are signed, so a
    // set top bit shows as a negative number.
    lua_pushinteger(L, lua_Integer(f));
    lua_setfield(L, -2, "emflags");
    return 1;
}

int l_IsMultiMaterial(lua_State* L)
{
    Material* m = nullptr;
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportNil(L, "Vell::l_IsMultiMaterial");
    switch (FindMaterialPart(L, 1, m))
    {
    case MatArgs::Bad:
        return Kesh::LuaReportNil(L, "Vell::l_IsMultiMaterial");
    case MatArgs::NoResult:
        return 0;
    case MatArgs::Ok:
        break;
    }
    // Answers only for a material that was found; otherwise the script gets no value at all, not
    // false.
    lua_pushboolean(L, m->m_nSubMaterials != 0);
    return 1;
}

int l_GetNumSubMaterials(lua_State* L)
{
    Material* m = nullptr;
    // Reports nothing: a missing argument, an unreadable name and an unknown material all return
    // no value. Arguments after the name are ignored.
    if (lua_gettop(L) < 1 || FindMaterialPart(L, 1, m) != MatArgs::Ok)
        return 0;
    lua_pushinteger(L, m->m_nSubMaterials + 1);
    return 1;
}

int l_SaveMaterials(lua_State*)
{
    if (g_pEngine && g_pEngine->m_pMaterials)
        g_pEngine->SaveMaterials();
    return 0;
}

// ---- entity states ------------------------------------------------------------------------------

// Reads entity (1), state (2, by number or name when bNamed) and the optional numbers after it.
bool GetEntityState(lua_State* L, bool bNamed, Kesh::Entity*& pEntity, int32_t& nState)
{
    // An argument that reads well but yields no entity is a failure too, so on success callers may
    // use pEntity without a null test. The state is not checked against the entity here.
    if (Kesh::LuaGetEntity(L, pEntity) || !pEntity)
        return false;
    return !(bNamed ? Kesh::LuaGetState(L, 2, nState) : Kesh::LuaGetInt(L, 2, nState));
}

// entity, state, material index, [LOD = 0]: a LOD below the state's count and a material
// index below that LOD's count.
bool GetStateMaterialArgs(lua_State* L, Kesh::Entity*& e, int32_t& nState, uint32_t& uMaterial, uint32_t& uLOD)
{
    int32_t nMaterial = 0, nLOD = 0;
    const int n = lua_gettop(L);
    if (n < 3 || n > 4 || !GetEntityState(L, true, e, nState) || Kesh::LuaGetInt(L, 3, nMaterial) ||
        (n == 4 && Kesh::LuaGetInt(L, 4, nLOD)))
        return false;
    // The order matters: negative values are refused before the casts, since -1 would become
    // 4294967295, and the LOD is checked before it is used to ask for the material count. A state
    // with 2 LODs and 3 materials accepts LOD 0 to 1 and material 0 to 2.
    if (nLOD < 0 || uint32_t(nLOD) >= e->GetStateLODCount(nState) || nMaterial < 0 ||
        uint32_t(nMaterial) >= e->GetStateNumMaterials(nState, uint32_t(nLOD)))
        return false;
    uMaterial = uint32_t(nMaterial);
    uLOD = uint32_t(nLOD);
    return true;
}

int l_GetStateMaterialID(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0;
    uint32_t uMaterial = 0, uLOD = 0;
    if (!GetStateMaterialArgs(L, e, nState, uMaterial, uLOD))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateMaterialID");
    // lua_pushstring copies the text at once, so it need not outlive this statement.
    lua_pushstring(L, e->GetStateMaterialID(nState, uMaterial, uLOD).c_str());
    return 1;
}

int l_GetStateMaterial(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0;
    uint32_t uMaterial = 0, uLOD = 0;
    if (!GetStateMaterialArgs(L, e, nState, uMaterial, uLOD))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateMaterial");
    Kesh::LuaPush(L, e->GetStateMaterial(nState, uMaterial, uLOD));
    return 1;
}

int l_GetStateNumMaterials(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0, nLOD = 0;
    const int n = lua_gettop(L);
    if (n < 2 || n > 3 || !GetEntityState(L, false, e, nState) || (n == 3 && Kesh::LuaGetInt(L, 3, nLOD)))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateNumMaterials");
    // A negative LOD gives 0 and no error, because the cast would turn it into a huge index. The
    // upper end is left to the entity.
    lua_pushinteger(L, nLOD < 0 ? 0 : e->GetStateNumMaterials(nState, uint32_t(nLOD)));
    return 1;
}

int l_GetStateLODCount(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0;
    if (lua_gettop(L) != 2 || !GetEntityState(L, false, e, nState))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateLODCount");
    lua_pushinteger(L, e->GetStateLODCount(nState));
    return 1;
}

int l_GetStateAnimFile(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0;
    if (lua_gettop(L) != 2 || !GetEntityState(L, false, e, nState))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateAnimFile");
    Kesh::LuaPush(L, e->GetStateAnimFile(nState));
    return 1;
}

int l_GetStateMeshFile(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0, nLOD = 0;
    const int n = lua_gettop(L);
    if (n < 2 || n > 3 || !GetEntityState(L, false, e, nState) || (n == 3 && Kesh::LuaGetInt(L, 3, nLOD)))
        return Kesh::LuaReportNil(L, "Vell::l_GetStateMeshFile");
    // A negative LOD never reaches the entity. It ends as an empty string, just like a mesh file
    // that comes back null.
    const char* sz = nLOD < 0 ? nullptr : e->GetStateMeshFile(nState, uint32_t(nLOD));
    lua_pushstring(L, sz ? sz : "");
    return 1;
}

int l_IsErrorState(lua_State* L)
{
    Kesh::Entity* e = nullptr;
    int32_t nState = 0;
    if (lua_gettop(L) != 2 || !GetEntityState(L, true, e, nState))
    {
        Kesh::LuaReportError(L, "Vell::l_IsErrorState", "", 1);
        // Bad arguments answer true, where the other state functions give nil: a script that
        // cannot name a valid state is told that it is an error state.
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, IsStateErrorState(e, nState));
    return 1;
}

// ---- objects ------------------------------------------------------------------------------------

int ObjectCount(lua_State* L, const char* szName, int32_t (*pfn)(Kesh::GameObject*))
{
    // Carries the argument handling for both counters, which pass the function that counts.
    // Unreadable arguments are reported and give 0; an argument that holds no object gives 0
    // without a report.
    Kesh::GameObject* o = nullptr;
    if (lua_gettop(L) != 1)
        return FailWith(L, szName, "", 0);
    if (const char* szError = Kesh::LuaGetGameObject(L, 1, o))
        return FailWith(L, szName, szError, 0);
    lua_pushinteger(L, o ? pfn(o) : 0);
    return 1;
}

int l_GetNumTris(lua_State* L)
{
    return ObjectCount(L, "Vell::l_GetNumTris", &GetObjectTriangleCount);
}

int l_GetNumVertices(lua_State* L)
{
    return ObjectCount(L, "Vell::l_GetNumVertices", &GetObjectVertexCount);
}

int l_IsInsideAreaCylinder(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    Tamb::Point pt;
    if (lua_gettop(L) != 2)
        return Kesh::LuaReportNil(L, "Vell::l_IsInsideAreaCylinder");
    if (const char* szError = Kesh::LuaGetGameObject(L, 1, o))
        return Kesh::LuaReportNil(L, "Vell::l_IsInsideAreaCylinder", szError);
    if (const char* szError = Kesh::LuaGetPoint(L, 2, pt))
        return Kesh::LuaReportNil(L, "Vell::l_IsInsideAreaCylinder", szError);
    // The script can get three answers: true or false for an object, nil without a report when
    // there is no object, and nil with a report for bad arguments.
    if (!o)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushboolean(L, IsPointInObjectCylinder(o, pt));
    return 1;
}

int l_ForceHiResTextures(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    bool bOn = false;
    if (lua_gettop(L) != 2 || Kesh::LuaGetGameObject(L, 1, o) || Kesh::LuaGetBool(L, 2, bOn))
        return Kesh::LuaReportNil(L, "Vell::l_ForceHiResTextures");
    // The set of objects always at full resolution belongs to the dynamic texture manager;
    // without one nothing changes.
    if (o)
        ForwardToDtm(bOn, o);
    return 0;
}

int l_DestroyAllRenderObjs(lua_State*)
{
    DetachEveryRenderObject();
    return 0;
}

// The 99-name table; the screenshot, debug-drawing and unit-log rows are registered by their
// own units in these places.
const luaL_Reg s_aFuncs[] = {
    {"LogUnit", &l_LogUnit},
    {"LogUnitDraw", &l_LogUnitDraw},
    {"IsErrorState", &l_IsErrorState},
    {"BeginUpsampledScreenshot", &l_BeginUpsampledScreenshot},
    {"EndUpsampledScreenshot", &l_EndUpsampledScreenshot},
    {"EndAAMotionBlurScreenshot", &l_EndAAMotionBlurScreenshot},
    {"AddUpsampledScreenshotSample", &l_AddUpsampledScreenshotSample},
    {"BeginAAMotionBlurMovie", &l_BeginAAMotionBlurMovie},
    {"EndAAMotionBlurMovie", &l_EndAAMotionBlurMovie},
    {"DoResourceFailed", &l_DoResourceFailed},
    {"ClearResourceFailureStatus", &l_ClearResourceFailureStatus},
    {"DepthTextureType", &l_DepthTextureType},
    {"ForceHiResTextures", &l_ForceHiResTextures},
    {"DestroyAllRenderObjs", &l_DestroyAllRenderObjs},
    {"IsParticleSystem", &l_IsParticleSystem},
    {"ParticlesReload", &l_ParReload},
    {"ParticlesLoadFromStream", &l_ParLoadFromStream},
    {"ParticlesSaveToStream", &l_ParSaveToStream},
    {"ParticlesGetDynamicParams", &l_ParGetDynamicParams},
    {"DbgSetVectorOffset", &l_DbgSetVectorOffset},
    {"DbgGetVectorOffset", &l_DbgGetVectorOffset},
    {"DbgClearVectors", &l_DbgClearVectors},
    {"DbgAddVector", &l_DbgAddVector},
    {"DbgAddSpline", &l_DbgAddSpline},
    {"DbgAddPoly", &l_DbgAddPoly},
    {"DbgAddTerrainRect", &l_DbgAddTerrainRect},
    {"DbgAddBox", &l_DbgAddBox},
    {"DbgAddCircle", &l_DbgAddCircle},
    {"DbgDrawCutCone", &l_DbgDrawCutCone},
    {"DbgSetTerrainOverlay", &l_DbgSetTerrainOverlay},
    {"DbgGetTerrainOverlay", &l_DbgGetTerrainOverlay},
    {"GetGpuDescription", &l_GetGpuDescription},
    {"GetGpuDriverVersion", &l_GetGpuDriverVersion},
    {"GetGpuDriverPackageVersion", &l_GetGpuDriverPackageVersion},
    {"GetSupportedShaderModel", &l_GetSupportedShaderModel},
    {"GetNumAntialiasingModes", &l_GetNumAntialiasingModes},
    {"IsAntialiasingModeSupported", &l_IsAntialiasingModeSupported},
    {"ProfilerHUD_BeginEvent", &l_ProfilerHUD_BeginEvent},
    {"ProfilerHUD_EndEvent", &l_ProfilerHUD_EndEvent},
    {"ProfilerHUD_AssignColor", &l_ProfilerHUD_AssignColor},
    {"GetStateMeshFile", &l_GetStateMeshFile},
    {"GetStateAnimFile", &l_GetStateAnimFile},
    {"GetStateLODCount", &l_GetStateLODCount},
    {"GetStateMaterial", &l_GetStateMaterial},
    {"GetStateMaterialID", &l_GetStateMaterialID},
    {"GetStateNumMaterials", &l_GetStateNumMaterials},
    {"GetMaterialProperties", &l_GetMaterialProperties},
    {"SetMaterialProperties", &l_SetMaterialProperties},
    {"GetNumSubMaterials", &l_GetNumSubMaterials},
    {"IsMultiMaterial", &l_IsMultiMaterial},
    {"SaveMaterials", &l_SaveMaterials},
    {"Grass_Pack", &l_Nothing},
    {"Grass_Unpack", &l_Nothing},
    {"ForceRunUnfocused", &l_ForceRunUnfocused},
    {"PrintFpsOffenders", &l_Nothing},
    {"CancelRendering", &l_CancelRendering},
    {"CancelRenderingSkipFrames", &l_CancelRenderingSkipFrames},
    {"ResumeRendering", &l_ResumeRendering},
    {"DebugRenderObj", &l_DebugRenderObj},
    {"DumpUsedShaders", &l_DumpUsedShaders},
    {"GetUsedShaders", &l_GetUsedShaders},
    {"ClearUsedShaders", &l_ClearUsedShaders},
    {"UpdateDustMaterial", &l_UpdateDustMaterial},
    {"InitHeatGrid", &l_InitHeatGrid},
    {"DoneHeatGrid", &l_DoneHeatGrid},
    {"UpdateDomeCrackMaterial", &l_UpdateDomeCrackMaterial},
    {"UpdateDepositionMaterialLUT", &l_UpdateDepositionMaterialLUT},
    {nullptr, nullptr},
};

} // namespace

// Moves the point into the object's own frame, by subtracting the position and undoing the
// rotation, and tests it there against an upright cylinder. So the cylinder follows the object
// when it is turned or tilted.
bool IsPointInObjectCylinder(Kesh::GameObject* o, const Tamb::Point& pt)
{
    // Lengths are scaled by 0.01 throughout, so a radius property of 500 becomes 5.0.
    const float r = float(Kesh::GetLuaPropertyInt(o, "radius")) * 0.01f;
    // The position depends on time, so it is asked for on the clock the object is animated with:
    // real time for objects with that flag, game time for the others.
    const int32_t t = (o->m_uGameFlags & Kesh::gofRealTimeAnim) ? Kesh::GameSession::GetRealTime()
                                                                 : Kesh::GameSession::GetGameTime();
    const Tamb::Point p = o->GetVisualPos(t, false);
    // An attached object takes its axis in world space, to match the world angle used below.
    const Tamb::Point axis = o->GetParent() ? o->GetWorldAxis() : o->GetAxis();
    float ax = float(axis.x) * 0.01f, ay = float(axis.y) * 0.01f, az = float(axis.z) * 0.01f;
    const float fLen = std::sqrt(ax * ax + ay * ay + az * az);
    // The rotation formula needs an axis of length 1. A zero axis would mean dividing by zero, so
    // it is replaced by the vertical one.
    if (fLen > 0.0f)
        ax /= fLen, ay /= fLen, az /= fLen;
    else
        ax = 0.0f, ay = 0.0f, az = 1.0f;
    // The angle is in sixtieths of a degree: 5400 / 60 = 90 degrees, and the factor turns that
    // into 1.5708 radians.
    const float fAngle = float(o->GetWorldAngle() / 60) * 0.017453292f;
    const float dx = float(pt.x) * 0.01f - float(p.x) * 0.01f;
    const float dy = float(pt.y) * 0.01f - float(p.y) * 0.01f;
    // A point without a height is taken to lie at the object's own height, so with a vertical axis
    // it passes the height test and only the distance decides.
    const float dz = pt.z == Tamb::nInvalidZ ? 0.0f : float(pt.z) * 0.01f - float(p.z) * 0.01f;
    // The inverse rotation: about the same axis by the negative angle (Rodrigues).
    const float c = std::cos(-fAngle), s = std::sin(-fAngle);
    // With a vertical axis, a 90 degree turn and the offset (0, 3, 0), c is 0, s is -1, dot is 0
    // and the cross product is (-3, 0, 0). That gives x = 3, y = 0, z = 0: the point lies on the
    // object's own x axis.
    const float dot = ax * dx + ay * dy + az * dz;
    const float cx = ay * dz - az * dy, cy = az * dx - ax * dz, cz = ax * dy - ay * dx;
    const float x = dx * c + cx * s + ax * dot * (1.0f - c);
    const float y = dy * c + cy * s + ay * dot * (1.0f - c);
    const float z = dz * c + cz * s + az * dot * (1.0f - c);
    // Comparing squares avoids a root. The rim and the top are excluded and the base is included:
    // with radius 5 a distance of exactly 5 is outside, a height of 0 is inside and 20 is not. A
    // radius of 0 contains no point.
    return x * x + y * y < r * r && z >= 0.0f && z < 20.0f;
}

// Returns the names in s_aFuncs, ended by a null pointer; names added by the other registration
// functions are not among them. The list is built at the first call and never changed, so the
// pointer stays valid and callers must not free it.
const char* const* GetRendererLuaNames()
{
    static std::vector<const char*> s_aNames = [] {
        std::vector<const char*> v;
        for (const luaL_Reg* r = s_aFuncs; r->name; ++r)
            v.push_back(r->name);
        v.push_back(nullptr);
        return v;
    }();
    return s_aNames.data();
}

void RegisterRendererLua(lua_State* L)
{
    Kesh::LuaRegisterFunctions(L, nullptr, s_aFuncs);
    Kesh::RegisterSplineLua(L); // the BS3_ rows and const.SplineRange
    RegisterDebugGraphLua(L);
    RegisterShadowBiasLua(L);
    RegisterEnvironmentLua(L);
    RegisterTextureToolLua(L);
    // These handlers are also offered in a second table, two of them under names that s_aFuncs
    // does not use for them. They read the object or entity as argument 1, which is where a Lua
    // colon call puts it.
    static const luaL_Reg s_aObjectFuncs[] = {
        {"IsObjInsideCylinder", &l_IsInsideAreaCylinder},
        {"GetNumVertices", &l_GetNumVertices},
        {"GetNumTris", &l_GetNumTris},
        {"IsErrorState", &l_IsErrorState},
        {nullptr, nullptr},
    };
    Kesh::LuaRegisterFunctions(L, "g_CObjectFuncs", s_aObjectFuncs);
    // The particle threads' generators are seeded from the engine's, on the thread that owns it.
    Particles::SeedRandomFromEngine();
}

} // namespace Vell
