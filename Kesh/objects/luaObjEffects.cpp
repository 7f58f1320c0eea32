// Script functions of the effect parameters: deposition, transparent decals, construction,
// heat, dust, chains and the terrain type under an object's surfaces.
#include <algorithm>

#include "lua/lauxlib.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::Point;

namespace {

// Demands the exact number of arguments, so a call with a surplus argument fails like one without
// a live object. Callers need to test only the returned pointer.
GameObject* ObjArgs(lua_State* L, int n)
{
    return lua_gettop(L) == n ? LiveObject(L, 1) : nullptr;
}

int l_SetDepositionType(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    size_t n = 0;
    // Stays null both for a bad object and for an unusable second argument, so one test below
    // covers the two.
    const char* sz = p ? LuaToStringOrPStr(L, 2, n) : nullptr;
    if (!sz)
        return LuaReportNil(L, "Kesh::l_SetDepositionType");
    p->SetDepositionType(sz);
    return 0;
}

int l_GetDepositionType(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetDepositionType");
    const StrID id = p->GetDepositionType();
    // An empty id is answered with an empty string, without calling c_str on it.
    lua_pushstring(L, id.IsEmpty() ? "" : id.c_str());
    return 1;
}

int l_SetDepositionScale(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_SetDepositionScale");
    p->SetDepositionScale(Int(L, 2));
    return 0;
}

int l_GetDepositionScale(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetDepositionScale");
    lua_pushinteger(L, p->GetDepositionScale());
    return 1;
}

int l_SetDepositionAxis(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    // ToPoint runs only with a valid object, and one null check then covers both arguments.
    const Point* v = p ? ToPoint(L, 2) : nullptr;
    if (!v)
        return LuaReportNil(L, "Kesh::l_SetDepositionAxis");
    p->SetDepositionAxis(*v);
    return 0;
}

int l_GetDepositionAxis(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetDepositionAxis");
    return LuaPushPoint(L, p->GetDepositionAxis());
}

// The three fade values, the two alpha values and the four noise values: field i of a group.
enum EGroup { eFade, eAlpha, eNoise };
// Indexed by the same group and field numbers as the two templates below, so that one function
// body can report under the name of the script function called. The empty names stand at
// combinations that s_Functions does not register.
constexpr const char* s_SetNames[3][4] = {
    {"Kesh::l_SetDepositionFadeStart", "Kesh::l_SetDepositionFadeEnd", "Kesh::l_SetDepositionFadeCurve", ""},
    {"Kesh::l_SetDepositionAlphaStart", "Kesh::l_SetDepositionAlphaEnd", "", ""},
    {"Kesh::l_SetDepositionNoiseScale", "Kesh::l_SetDepositionNoiseStart", "Kesh::l_SetDepositionNoiseEnd",
     "Kesh::l_SetDepositionNoiseCurve"}};
constexpr const char* s_GetNames[3][4] = {
    {"Kesh::l_GetDepositionFadeStart", "Kesh::l_GetDepositionFadeEnd", "Kesh::l_GetDepositionFadeCurve", ""},
    {"Kesh::l_GetDepositionAlphaStart", "Kesh::l_GetDepositionAlphaEnd", "", ""},
    {"Kesh::l_GetDepositionNoiseScale", "Kesh::l_GetDepositionNoiseStart", "Kesh::l_GetDepositionNoiseEnd",
     "Kesh::l_GetDepositionNoiseCurve"}};

void ReadGroup(GameObject* p, int g, int32_t v[4])
{
    if (g == eFade)
        p->GetDepositionFade(v[0], v[1], v[2]);
    else if (g == eAlpha)
        p->GetDepositionAlpha(v[0], v[1]);
    else
        p->GetDepositionNoise(v[0], v[1], v[2], v[3]);
}

template <int G, int I>
int l_SetDepositionValue(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, s_SetNames[G][I]);
    // Fade and alpha read their defaults here even on an object without the component; their
    // setters do nothing there.
    int32_t v[4] = {G == eFade ? 40 : G == eAlpha ? 40 : 10, G == eFade ? 60 : G == eAlpha ? 60 : 0,
                    G == eFade ? 10 : 0, 10};
    // Without the component the defaults above stay in place as the neighbours of the new value.
    if (p->GetCustomData())
        ReadGroup(p, G, v);
    v[I] = Int(L, 2);
    if (G == eFade)
        p->SetDepositionFade(v[0], v[1], v[2]);
    else if (G == eAlpha)
        p->SetDepositionAlpha(v[0], v[1]);
    else
        p->SetDepositionNoise(v[0], v[1], v[2], v[3]);
    return 0;
}

template <int G, int I>
int l_GetDepositionValue(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, s_GetNames[G][I]);
    int32_t v[4] = {};
    ReadGroup(p, G, v);
    lua_pushinteger(L, v[I]);
    return 1;
}

// Takes the object, an index from 1 to 4, an optional direction and an optional value. With the
// value left out it counts as 0, so a call with two arguments clears the decal.
int l_SetTransparentDecal(lua_State* L)
{
    const char* szName = "Kesh::l_SetTransparentDecal";
    const int n = lua_gettop(L);
    GameObject* p = n >= 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, szName);
    const int32_t i = Int(L, 2);
    if (i < 1 || i > 4)
        return LuaReportNil(L, szName, "nIdx >= 1 && nIdx <= 4");
    const Point* pDir = n >= 3 ? ToPoint(L, 3) : nullptr;
    // A missing direction, or one that is not a point, becomes (0, 0, 1024).
    const Point dir = pDir ? *pDir : Point(0, 0, 1024);
    const int32_t v = n >= 4 && IsNumber(L, 4) ? Int(L, 4) : 0;
    if (v != 0)
    {
        // Only a nonzero value adds the component. The call returns the object to go on with, so p
        // must be replaced before it is used again.
        p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
        p->SetTransparentDecal(i - 1, dir, v);
    }
    else if (p->m_uGameFlags & gofTransparentDecal)
        p->SetTransparentDecal(i - 1, dir, 0);
    return 0;
}

int l_SetConstruction(lua_State* L)
{
    GameObject* p = ObjArgs(L, 4);
    // The box is looked up only after the object and both numbers have passed, so a null b stands
    // for a failure of any of the four arguments.
    const Tamb::Box* b = p && IsNumber(L, 2) && IsNumber(L, 3) ? ToBox(L, 4) : nullptr;
    if (!b)
        return LuaReportNil(L, "Kesh::l_SetConstruction");
    // ConstructionLevel turns the box and the second argument into the level that is set; the
    // third argument is cut to its low 16 bits.
    p->SetConstruction(ConstructionLevel(*b, Int(L, 2)), uint16_t(Int(L, 3)));
    return 0;
}

int l_SetHeat(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_SetHeat");
    p->SetHeat(Int(L, 2));
    return 0;
}

int l_GetHeat(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetHeat");
    lua_pushinteger(L, p->GetHeat());
    return 1;
}

int l_SetDust(lua_State* L)
{
    const char* szName = "Kesh::l_SetDust";
    GameObject* p = ObjArgs(L, 3);
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return LuaReportNil(L, szName);
    // Particles, trails, code renderables and lights are refused, as are baked terrain decals and
    // particles by enum flag below. Each refusal reports the condition that did not hold, and the
    // object stays unchanged.
    if (p->m_uClassFlags & (cfParticles | cfTrail | cfCodeRenderable | cfLight))
        return LuaReportNil(L, szName, "(pObj->GetClassFlags() & cfVisual) == 0");
    if (p->m_uEnumFlags & (efBakedTerrainDecal | efBakedTerrainDecalLarge | efParticles))
        return LuaReportNil(L, szName,
                       "(pObj->GetEnumFlags() & (efBakedTerrainDecal | efBakedTerrainDecalLarge | efParticles)) == 0");
    p->SetDust(Int(L, 2), Int(L, 3));
    return 0;
}

int l_SetChainParams(lua_State* L)
{
    GameObject* p = ObjArgs(L, 4);
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3) || !IsNumber(L, 4))
        return LuaReportNil(L, "Kesh::l_SetChainParams");
    const int32_t a = Int(L, 2), b = Int(L, 3), c = Int(L, 4);
    // The first value must fit a signed 16-bit number and the other two a byte. Values outside are
    // rejected and not clamped, so -32768, 0, 255 passes while 0, 256, 0 leaves the object as it
    // was.
    if (a < -32768 || a > 32767 || b < 0 || b > 255 || c < 0 || c > 255)
        return LuaReportNil(L, "Kesh::l_SetChainParams");
    p->SetChainParams(a, b, c);
    return 0;
}

int l_RestoreTerrainTexture(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_RestoreTerrainTexture");
    // Passes -1 as the terrain type and limits the call to the single surface bit stTerrain. The
    // box that SetSurfacesTerrainType returns is dropped here.
    p->SetSurfacesTerrainType(-1, 1u << stTerrain);
    return 0;
}

int l_SetSurfacesTerrainType(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 2 || n == 3 ? LiveObject(L, 1) : nullptr;
    // The third argument may be left out, but if it is given it has to be a number.
    if (!p || !IsNumber(L, 2) || (n == 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_SetSurfacesTerrainType");
    // The third argument is a mask of surface bits, 512 if it is absent. The script gets back the
    // box returned by the object.
    return LuaPushBox(L, p->SetSurfacesTerrainType(Int(L, 2), n == 3 ? uint32_t(Int(L, 3)) : 512u));
}

// The template arguments tie each script name to its group and field, so they must agree with
// s_SetNames and s_GetNames, or errors are reported under another function's name. The null pair
// ends the list.
const luaL_Reg s_Functions[] = {
    {"SetDepositionType", l_SetDepositionType},
    {"GetDepositionType", l_GetDepositionType},
    {"SetDepositionScale", l_SetDepositionScale},
    {"GetDepositionScale", l_GetDepositionScale},
    {"SetDepositionAxis", l_SetDepositionAxis},
    {"GetDepositionAxis", l_GetDepositionAxis},
    {"SetDepositionFadeStart", l_SetDepositionValue<eFade, 0>},
    {"SetDepositionFadeEnd", l_SetDepositionValue<eFade, 1>},
    {"SetDepositionFadeCurve", l_SetDepositionValue<eFade, 2>},
    {"GetDepositionFadeStart", l_GetDepositionValue<eFade, 0>},
    {"GetDepositionFadeEnd", l_GetDepositionValue<eFade, 1>},
    {"GetDepositionFadeCurve", l_GetDepositionValue<eFade, 2>},
    {"SetDepositionAlphaStart", l_SetDepositionValue<eAlpha, 0>},
    {"SetDepositionAlphaEnd", l_SetDepositionValue<eAlpha, 1>},
    {"GetDepositionAlphaStart", l_GetDepositionValue<eAlpha, 0>},
    {"GetDepositionAlphaEnd", l_GetDepositionValue<eAlpha, 1>},
    {"SetDepositionNoiseScale", l_SetDepositionValue<eNoise, 0>},
    {"SetDepositionNoiseStart", l_SetDepositionValue<eNoise, 1>},
    {"SetDepositionNoiseEnd", l_SetDepositionValue<eNoise, 2>},
    {"SetDepositionNoiseCurve", l_SetDepositionValue<eNoise, 3>},
    {"GetDepositionNoiseScale", l_GetDepositionValue<eNoise, 0>},
    {"GetDepositionNoiseStart", l_GetDepositionValue<eNoise, 1>},
    {"GetDepositionNoiseEnd", l_GetDepositionValue<eNoise, 2>},
    {"GetDepositionNoiseCurve", l_GetDepositionValue<eNoise, 3>},
    {"SetTransparentDecal", l_SetTransparentDecal},
    {"SetConstruction", l_SetConstruction},
    {"SetHeat", l_SetHeat},
    {"GetHeat", l_GetHeat},
    {"SetDust", l_SetDust},
    {"SetChainParams", l_SetChainParams},
    {"RestoreTerrainTexture", l_RestoreTerrainTexture},
    {"SetSurfacesTerrainType", l_SetSurfacesTerrainType},
    {nullptr, nullptr}};

} // namespace

void RegisterObjectEffectFunctions(lua_State* L)
{
    // Puts the functions under g_CObjectFuncs, whereas the dump functions are registered without a
    // table name.
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
