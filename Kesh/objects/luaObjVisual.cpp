// Script functions of the visual state and the colorization slots.
#include <algorithm>
#include <vector>

#include "entities/entEntity.h"
#include "lua/lauxlib.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"

namespace Kesh {

using namespace ObjLua;

namespace {

// ViewArg hands this text to Fail as the reported condition; it is a string and is not evaluated.
constexpr const char* szViewCheck = "view >= 1 && view <= PROJ_MAX_VIEWS";

// The object of a call with a count in [lo, hi]; null when the count or the reader fails.
GameObject* ObjArg(lua_State* L, int lo, int hi)
{
    // The count is tested before argument 1 is read. Functions that pass 64 as the upper bound
    // accept surplus arguments and ignore them. LiveObject also gives null for the value false, so
    // callers treat false as a failed argument.
    const int n = lua_gettop(L);
    return n >= lo && n <= hi ? LiveObject(L, 1) : nullptr;
}

// Gives 0 when the session has no animation time to point at, so callers need no null check.
int AnimTime()
{
    const int32_t* pAnimTime = GetSessionAnimTime();
    return pAnimTime ? *pAnimTime : 0;
}

// An argument that is neither string nor pstr gives the default StrID, so a caller that must tell
// it from an empty name has to test the argument first, as l_SetMaterialID does.
StrID NameArg(lua_State* L, int i)
{
    size_t n = 0;
    const char* sz = LuaToStringOrPStr(L, i, n);
    return sz ? StrID(sz, int(n)) : StrID();
}

int l_GetColorModifier(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetColorModifier", 0);
    // Colour modifier and opacity are read and written at the object's own time, unlike the
    // dissolve, which uses AnimTime().
    lua_pushinteger(L, p->GetVisualColorModifier(p->GetTime()));
    return 1;
}

int l_SetColorModifier(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 2, 3);
    if (!p || !IsNumber(L, 2) || (n == 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_SetColorModifier");
    // Without a third argument the change has duration 0, and then no component is added for it.
    const int32_t d = n == 3 ? Int(L, 3) : 0;
    // Later calls must go through the returned pointer, which takes the place of p from here on.
    if (d != 0)
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetColorModifier(uint32_t(Int(L, 2)), p->GetTime(), d);
    return 0;
}

int l_GetObjOpacity(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjOpacity", 0);
    lua_pushinteger(L, p->GetLocalOpacityAt(p->GetTime()));
    return 1;
}

int l_SetObjOpacity(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 2, 4);
    if (!p || !IsNumber(L, 2) || (n >= 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_SetObjOpacity");
    // Opacity is limited to 0..100 without a report: 150 is stored as 100 and -5 as 0. The
    // duration is not limited.
    const int32_t o = std::clamp(Int(L, 2), 0, 100), d = n >= 3 ? Int(L, 3) : 0;
    // Only a real boolean true in fourth place makes the change recursive; a number or table there
    // counts as false and is not reported. A recursive change without a transition therefore needs
    // an explicit 0 as third argument.
    const bool bRecursive = n == 4 && IsBool(L, 4) && lua_toboolean(L, 4);
    if (d != 0)
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetOpacity(o, p->GetTime(), d, bRecursive);
    return 0;
}

// The view argument at i (default 1); false after reporting a view other than 1.
bool ViewArg(lua_State* L, int i, const char* szName)
{
    // A missing argument counts as view 1. Callers have already checked that a present one is a
    // number, so Int gives its real value here.
    if (lua_gettop(L) >= i && Int(L, i) != 1)
    {
        Fail(L, szName, szViewCheck);
        return false;
    }
    return true;
}

// Read at the session's animation time, the clock the dissolve is stamped on, unless a time
// is given.
int l_GetVisualDissolve(lua_State* L)
{
    const char* szName = "Kesh::l_GetVisualDissolve";
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 3);
    // Bad arguments answer false, while a view other than 1 answers the number 0; both are
    // reported.
    if (!p || (n >= 2 && !IsNumber(L, 2)) || (n == 3 && !IsNumber(L, 3)))
        return FailBool(L, szName, false);
    if (!ViewArg(L, 2, szName))
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    // Script view 1 is view 0 here. A time can only be given together with a view, as obj, 1,
    // time.
    lua_pushinteger(L, p->GetVisualDissolve(0, n == 3 ? Int(L, 3) : AnimTime()));
    return 1;
}

int l_GetDissolve(lua_State* L)
{
    const char* szName = "Kesh::l_GetDissolve";
    const int n = lua_gettop(L);
    // Up to 64 arguments pass, but only the first two are looked at.
    GameObject* p = ObjArg(L, 1, 64);
    if (!p || (n >= 2 && !IsNumber(L, 2)))
        return FailBool(L, szName, false);
    if (!ViewArg(L, 2, szName))
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    // Asks for the target, which needs no time, where l_GetVisualDissolve asks for the value at a
    // given moment.
    lua_pushinteger(L, p->GetDissolveTarget(0));
    return 1;
}

int l_SetDissolve(lua_State* L)
{
    GameObject* p = ObjArg(L, 4, 4);
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3) || !IsNumber(L, 4))
        return FailBool(L, "Kesh::l_SetDissolve", false);
    // Other views are skipped without a report, unlike in the two getters, which go through
    // ViewArg.
    if (Int(L, 2) != 1)
        return 0;
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetDissolve(0, AnimTime(), Int(L, 3), Int(L, 4));
    return 0;
}

int l_GetObjSIModulation(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjSIModulation", 0);
    lua_pushinteger(L, p->GetSIModulation());
    return 1;
}

int l_SetObjSIModulation(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_SetObjSIModulation");
    // The component is ensured for every value, 0 included, so even a call that sets 0 can add it.
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetSIModulation(Int(L, 2));
    return 0;
}

int l_GetMaterialID(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_GetMaterialID", false);
    const StrID id = p->GetMaterialID();
    // The explicit "" makes the script receive a string for an empty id whatever c_str() gives for
    // it; lua_pushstring would turn a null pointer into nil.
    lua_pushstring(L, id.IsEmpty() ? "" : id.c_str());
    return 1;
}

int l_SetMaterialID(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    size_t n = 0;
    // This read only tests the type, so that an unreadable argument is reported instead of being
    // taken for an empty id; NameArg then reads the value.
    if (!p || !LuaToStringOrPStr(L, 2, n))
        return LuaReportNil(L, "Kesh::l_SetMaterialID");
    const StrID id = NameArg(L, 2);
    // Leaving before EnsureObjectComponents keeps an object from gaining a component just to store
    // the id it already has.
    if (id == p->GetMaterialID())
        return 0;
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetMaterialID(id);
    return 0;
}

int l_GetTweakVisualParam(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsNumber(L, 2))
        return FailInt(L, "Kesh::l_GetTweakVisualParam", 0);
    // The parameter index is passed on as the script gave it, without the step from 1-based to
    // 0-based. The setter does the same, and the two must stay alike to reach the same parameter.
    lua_pushinteger(L, p->GetTweakVisualParam(Int(L, 2)));
    return 1;
}

int l_SetTweakVisualParam(lua_State* L)
{
    GameObject* p = ObjArg(L, 3, 3);
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return LuaReportNil(L, "Kesh::l_SetTweakVisualParam");
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetTweakVisualParam(Int(L, 2), Int(L, 3));
    return 0;
}

int l_GetObjZClip(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjZClip", 0);
    lua_pushinteger(L, p->GetZClip());
    return 1;
}

// The second argument has three forms. Missing or false clears the flag, true sets the flag and
// leaves the stored value alone, and a number stores the value and sets the flag.
int l_SetObjZClip(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 2);
    if (!p || (n == 2 && !IsBool(L, 2) && !IsNumber(L, 2)))
        return FailInt(L, "Kesh::l_SetObjZClip", 0);
    // The count is tested first because index 2 holds nothing when n is 1. The number 0 does not
    // end up here: it is stored as a clip value and the flag is set.
    if (n == 1 || (IsBool(L, 2) && !lua_toboolean(L, 2)))
        p->ClearGameFlags(gofZClip);
    else if (IsBool(L, 2))
        p->SetGameFlags(gofZClip);
    else
    {
        // The clip value needs the custom data component, not cfComponentEx as the other setters
        // do. The flag alone needs neither.
        p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
        p->SetZClip(Int(L, 2));
        p->SetGameFlags(gofZClip);
    }
    return 0;
}

// obj, boolean: sets or clears the flag.
int SetFlagFromBool(lua_State* L, const char* szName, uint64_t f, bool bOnlyOnChange)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsBool(L, 2))
        return LuaReportNil(L, szName);
    // The argument is known to be a real boolean here, so nil or a number has been reported and
    // never clears the flag by accident.
    const bool b = lua_toboolean(L, 2);
    // With bOnlyOnChange, a call that asks for the state the flag already has ends here and
    // neither flag function runs. Without it they run on each call, also when the bit stays the
    // same.
    if (bOnlyOnChange && b == ((p->m_uGameFlags & f) != 0))
        return 0;
    if (b)
        p->SetGameFlags(f);
    else
        p->ClearGameFlags(f);
    return 0;
}

int l_SetNoDepthTest(lua_State* L)
{
    return SetFlagFromBool(L, "Kesh::l_SetNoDepthTest", gofNoDepthTest, false);
}

int l_SetTerrainDistortedMesh(lua_State* L)
{
    return SetFlagFromBool(L, "Kesh::l_SetTerrainDistortedMesh", gofTerrainDistortedMesh, true);
}

int l_GetMirrored(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_GetMirrored", false);
    // Tests the flag of this object alone; l_GetWorldMirrored asks IsMirrored() instead.
    lua_pushboolean(L, (p->m_uGameFlags & gofMirrored) != 0);
    return 1;
}

int l_GetWorldMirrored(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_GetWorldMirrored", false);
    lua_pushboolean(L, p->IsMirrored());
    return 1;
}

int l_SetMirrored(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsBool(L, 2))
        return LuaReportNil(L, "Kesh::l_SetMirrored");
    p->SetMirrored(lua_toboolean(L, 2));
    return 0;
}

int l_HasRenderObject(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_HasRenderObject", false);
    // The pointer is loaded once and only compared, never followed. The answer holds for the
    // moment of the load.
    lua_pushboolean(L, p->m_pRenderObject.load() != nullptr);
    return 1;
}

int l_GetCurrentLOD(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetCurrentLOD");
    lua_pushinteger(L, p->GetCurrentLOD());
    return 1;
}

int l_DestroyRenderObj(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 64);
    if (!p)
        return LuaReportNil(L, "Kesh::l_DestroyRenderObj");
    // Lua truth applies here: everything but nil and false counts as true, so the number 0 does
    // too. A missing argument gives false.
    p->DestroyRenderObj(n >= 2 && lua_toboolean(L, 2));
    return 0;
}

int l_ObjGetTextures(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_ObjGetTextures");
    Entity* e = p->m_pClass ? p->m_pClass->m_pEntity : nullptr;
    // An object without class or entity returns no value at all, while an entity without materials
    // returns an empty table.
    if (!e)
        return 0;
    lua_newtable(L);
    // seen holds the ids already written, in table order, and also supplies the next index. ids is
    // a buffer reused for each material.
    std::vector<int32_t> seen, ids;
    const uint32_t nMaterials = e->GetStateNumMaterials(p->m_nState, 0);
    for (uint32_t i = 0; i < nMaterials; ++i)
    {
        // Emptied each round so that the ids of one material are not carried over to the next.
        ids.clear();
        if (!GetObjectServices().CollectMaterialTextures(e->GetStateMaterial(p->m_nState, i, 0).c_str(), ids))
            continue;
        for (int32_t id : ids)
            if (id != -1 && std::find(seen.begin(), seen.end(), id) == seen.end())
            {
                // The size after the push is the 1-based index of the new entry, so the array has
                // no gaps: collected ids 5, -1, 5, 9 become [1] = 5, [2] = 9.
                seen.push_back(id);
                lua_pushinteger(L, id);
                lua_rawseti(L, -2, lua_Integer(seen.size()));
            }
    }
    return 1;
}

int l_GenerateFadeDistances(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_GenerateFadeDistances", false);
    p->UpdateFadeDistances();
    return 0;
}

int l_GetFadeDistances(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailBool(L, "Kesh::l_GetFadeDistances", false);
    const uint32_t u = p->m_uFadeDistances;
    // The bits above the low four hold the end in steps of 2, the low four the distance from start
    // to end in steps of 4. For 0xA3 the end is 10 * 2 = 20 and the start 20 - 3 * 4 = 8. A packed
    // 0 gives -1 for both.
    const int32_t nEnd = u ? int32_t(u >> 4) * 2 : -1, nStart = u ? nEnd - int32_t(u & 15) * 4 : -1;
    lua_pushinteger(L, nStart);
    lua_pushinteger(L, nEnd);
    return 2;
}

int l_GetVisualStateHash(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 64);
    if (!p)
        return FailBool(L, "Kesh::l_GetVisualStateHash", false);
    int32_t nExtra = 0;
    // A second argument that is not a number is ignored without a report.
    const bool bExtra = lua_gettop(L) >= 2 && IsNumber(L, 2);
    if (bExtra)
        nExtra = Int(L, 2);
    // The null pointer keeps "no extra value" apart from an extra value of 0. The cast makes the
    // result a signed 32-bit number, so low bits of 0xFFFFFFFF reach the script as -1.
    lua_pushinteger(L, int32_t(p->GetVisualStateHash(bExtra ? &nExtra : nullptr)));
    return 1;
}

// ---------------------------------------------------------------- colorization slots

// Slot N is allowed when the entity reads it, or while no state has render data yet: colours
// set at placement are kept for the renderer that comes later.
bool SlotAllowed(GameObject* p, int32_t nSlot)
{
    // A negative count means unknown and leaves only the 1..4 limit. With m = 2 slot 3 is refused,
    // with m = 0 every slot is, and with m = -1 slot 4 passes.
    const int32_t m = p->GetMaxColorizationMaterialsOrUnknown();
    return nSlot >= 1 && nSlot <= 4 && (m < 0 || nSlot <= m);
}

template <int N>
int l_SetColor(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_SetColor");
    // A refused slot is no error: the call ends without a report and without a change.
    if (!SlotAllowed(p, N))
        return 0;
    const uint32_t c = uint32_t(Int(L, 2));
    // For 0x808080 alone no component is added, but the setter below still runs, so an earlier
    // colour can be replaced by it.
    if (c != 0x808080)
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetColorizationColor(N - 1, c);
    return 0;
}

template <int N, bool bMetallic>
int l_SetSurface(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, bMetallic ? "Kesh::l_SetMetallic" : "Kesh::l_SetRoughness");
    if (!SlotAllowed(p, N))
        return 0;
    const int32_t v = Int(L, 2);
    // The value 0 plays the part here that 0x808080 plays for colours: it adds no component but is
    // still passed to the setter.
    if (v != 0)
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    if (bMetallic)
        p->SetColorizationMetallic(N - 1, v);
    else
        p->SetColorizationRoughness(N - 1, v);
    return 0;
}

// 0 colour, 1 roughness, 2 metallic.
template <int N, int What>
int l_GetSlot(lua_State* L)
{
    // What indexes this array and also picks the value pushed below, so the two orders must stay
    // the same.
    static const char* const s_Names[] = {"Kesh::l_GetColor", "Kesh::l_GetRoughness", "Kesh::l_GetMetallic"};
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return LuaReportNil(L, s_Names[What]);
    uint32_t c = 0;
    int32_t r = 0, m = 0;
    // Reading does not ask SlotAllowed, so a slot that the setters would refuse can still be
    // queried.
    UnpackColorizationMaterial(p->GetColorizationSlot(N - 1), c, r, m);
    lua_pushinteger(L, What == 0 ? lua_Integer(c) : What == 1 ? r : m);
    return 1;
}

// Indices outside 1..4 name no slot: nothing is stored and nothing read but the default.
int l_SetColorizationMaterial(lua_State* L)
{
    GameObject* p = ObjArg(L, 5, 5);
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3) || !IsNumber(L, 4) || !IsNumber(L, 5))
        return LuaReportNil(L, "Kesh::l_SetColorizationMaterial");
    const int32_t i = Int(L, 2);
    // This check also makes i - 1 below a slot from 0 to 3, with no risk of overflow.
    if (!SlotAllowed(p, i))
        return 0;
    // The component is ensured whatever the values are, unlike in the setters for a single
    // property, which leave it out for 0x808080 or 0.
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetColorizationMaterial(i - 1, uint32_t(Int(L, 3)), Int(L, 4), Int(L, 5));
    return 0;
}

int l_GetColorizationMaterial(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_GetColorizationMaterial");
    uint32_t c = 0;
    int32_t r = 0, m = 0;
    // ScriptIndex turns slot 1 into 0 and keeps the smallest integer from overflowing; an index of
    // 0 arrives as -1.
    UnpackColorizationMaterial(p->GetColorizationSlot(ScriptIndex(L, 2)), c, r, m);
    lua_pushinteger(L, c);
    lua_pushinteger(L, r);
    lua_pushinteger(L, m);
    return 3;
}

int l_GetMaxColorizationMaterials(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetMaxColorizationMaterials", 0);
    lua_pushinteger(L, p->GetMaxColorizationMaterials());
    return 1;
}

// Script names and function names can differ, as with UsedTextures and l_ObjGetTextures, and error
// reports carry the function's name. The digit in a slot name must match the template argument N,
// and the null row must stay last because it ends the list.
const luaL_Reg s_Functions[] = {
    {"GetColorModifier", l_GetColorModifier},
    {"SetColorModifier", l_SetColorModifier},
    {"GetOpacity", l_GetObjOpacity},
    {"SetOpacity", l_SetObjOpacity},
    {"GetVisualDissolve", l_GetVisualDissolve},
    {"GetDissolve", l_GetDissolve},
    {"SetDissolve", l_SetDissolve},
    {"GetSIModulation", l_GetObjSIModulation},
    {"SetSIModulation", l_SetObjSIModulation},
    {"GetMaterialID", l_GetMaterialID},
    {"SetMaterialID", l_SetMaterialID},
    {"GetTweakVisualParam", l_GetTweakVisualParam},
    {"SetTweakVisualParam", l_SetTweakVisualParam},
    {"GetZClip", l_GetObjZClip},
    {"SetZClip", l_SetObjZClip},
    {"SetNoDepthTest", l_SetNoDepthTest},
    {"SetTerrainDistortedMesh", l_SetTerrainDistortedMesh},
    {"GetMirrored", l_GetMirrored},
    {"GetWorldMirrored", l_GetWorldMirrored},
    {"SetMirrored", l_SetMirrored},
    {"HasRenderObject", l_HasRenderObject},
    {"GetCurrentLOD", l_GetCurrentLOD},
    {"DestroyRenderObj", l_DestroyRenderObj},
    {"UsedTextures", l_ObjGetTextures},
    {"GenerateFadeDistances", l_GenerateFadeDistances},
    {"GetFadeDistances", l_GetFadeDistances},
    {"GetVisualStateHash", l_GetVisualStateHash},
    {"SetColor1", l_SetColor<1>},
    {"SetColor2", l_SetColor<2>},
    {"SetColor3", l_SetColor<3>},
    {"SetColor4", l_SetColor<4>},
    {"SetRoughness1", l_SetSurface<1, false>},
    {"SetRoughness2", l_SetSurface<2, false>},
    {"SetRoughness3", l_SetSurface<3, false>},
    {"SetRoughness4", l_SetSurface<4, false>},
    {"SetMetallic1", l_SetSurface<1, true>},
    {"SetMetallic2", l_SetSurface<2, true>},
    {"SetMetallic3", l_SetSurface<3, true>},
    {"SetMetallic4", l_SetSurface<4, true>},
    {"GetColor1", l_GetSlot<1, 0>},
    {"GetColor2", l_GetSlot<2, 0>},
    {"GetColor3", l_GetSlot<3, 0>},
    {"GetColor4", l_GetSlot<4, 0>},
    {"GetRoughness1", l_GetSlot<1, 1>},
    {"GetRoughness2", l_GetSlot<2, 1>},
    {"GetRoughness3", l_GetSlot<3, 1>},
    {"GetRoughness4", l_GetSlot<4, 1>},
    {"GetMetallic1", l_GetSlot<1, 2>},
    {"GetMetallic2", l_GetSlot<2, 2>},
    {"GetMetallic3", l_GetSlot<3, 2>},
    {"GetMetallic4", l_GetSlot<4, 2>},
    {"SetColorizationMaterial", l_SetColorizationMaterial},
    {"GetColorizationMaterial", l_GetColorizationMaterial},
    {"GetMaxColorizationMaterials", l_GetMaxColorizationMaterials},
    {nullptr, nullptr}};

} // namespace

void RegisterObjectVisualFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
