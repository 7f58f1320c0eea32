// "TerrainTextures" tables built from the input: keys and values of every script type (nil
// aside) through LoadTerrainTypes, then the lookups and remaps. Nothing may crash, every record
// has a name, the ranks are a permutation of the list, and index lookups answer within the list.
// Input: a stream of entries; each entry is a key (type byte, then its bytes) and a record of
// fields (count byte, then per field a name byte picking one of the record's keys or a random
// string, and a value of any type), or a value that is not a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "lua/lua.h"

namespace {

void* Alloc(void*, void* p, size_t, size_t n)
{
    if (n == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, n);
}

const char* const kFields[] = {"name", "normal", "material_name", "basecolor", "rm", "tiles", "vertical",
                               "pre_drawn", "no_ao", "inside_dome", "normal_map_importance", "blur_radius",
                               "z_order", "z_order_2nd"};

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    std::string Text()
    {
        const size_t k = std::min<size_t>(Byte() % 12, n);
        std::string s(reinterpret_cast<const char*>(p), k);
        p += k, n -= k;
        return s;
    }
    int64_t Int()
    {
        int64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | Byte();
        return v;
    }
};

// Pushes one value of the type the next byte picks; depth bounds nested tables.
void PushValue(lua_State* L, Input& in, int nDepth)
{
    switch (in.Byte() % 7)
    {
    case 0: lua_pushinteger(L, lua_Integer(in.Int())); break;
    case 1: lua_pushinteger(L, lua_Integer(in.Byte() % 8) - 2); break;
    case 2:
    {
        double d;
        const int64_t v = in.Int();
        std::memcpy(&d, &v, sizeof d);
        lua_pushnumber(L, d);
        break;
    }
    case 3: lua_pushboolean(L, in.Byte() & 1); break;
    case 4:
        if (nDepth < 2)
        {
            lua_newtable(L);
            const int n = in.Byte() % 4;
            for (int i = 0; i < n; ++i)
            {
                PushValue(L, in, nDepth + 1);
                lua_rawseti(L, -2, i + 1);
            }
            break;
        }
        [[fallthrough]];
    case 5: lua_pushlightuserdata(L, nullptr); break;
    default:
    {
        const std::string s = in.Text();
        lua_pushlstring(L, s.data(), s.size());
    }
    }
}

void PushKey(lua_State* L, Input& in)
{
    for (;;)
    {
        PushValue(L, in, 2);
        const int t = lua_type(L, -1);
        // Keys that a table cannot hold (NaN) are replaced by a small integer.
        if (t == LUA_TNUMBER && !lua_isinteger(L, -1) && lua_tonumber(L, -1) != lua_tonumber(L, -1))
        {
            lua_pop(L, 1);
            lua_pushinteger(L, in.Byte());
        }
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    lua_State* L = lua_newstate(Alloc, nullptr);
    if (!L)
        return 0;
    Kesh::Vars::config_NoTerrainTypes.m_nValue = in.Byte() == 1;
    lua_newtable(L);
    for (int nEntries = 0; in.n && nEntries < 64; ++nEntries)
    {
        PushKey(L, in);
        if (in.Byte() % 8 == 0)
            PushValue(L, in, 0);
        else
        {
            lua_newtable(L);
            const int nFields = in.Byte() % 16;
            for (int i = 0; i < nFields; ++i)
            {
                const uint8_t k = in.Byte();
                if (k < 200)
                    lua_pushstring(L, kFields[k % std::size(kFields)]);
                else
                    PushKey(L, in);
                PushValue(L, in, 0);
                lua_rawset(L, -3);
            }
        }
        lua_rawset(L, -3);
    }
    lua_setglobal(L, "TerrainTextures");

    Kesh::LoadTerrainTypes(L);
    const int32_t n = Kesh::GetTerrainTypeCount();
    std::vector<bool> seen(size_t(n), false);
    for (int32_t i = 0; i < n; ++i)
    {
        const Kesh::TerrainType* t = Kesh::GetTerrainType(i);
        if (!t || t->m_sName.empty() || t->m_nZOrder < 0 || t->m_nZOrder >= n || seen[size_t(t->m_nZOrder)])
            std::abort();
        seen[size_t(t->m_nZOrder)] = true;
        const int32_t k = Kesh::GetTerrainTypeIndexInList(t->m_sName.c_str());
        if (k < 0 || k > i)
            std::abort();
    }
    if (n && (Kesh::GetTerrainTypeIndexInList("no such type\x01") != 0))
        std::abort();
    const uint8_t a = in.Byte(), b = in.Byte();
    Kesh::SetTerrainTypeRemap(a % 70 - 3, b % 70 - 3);
    for (int32_t i = -2; i < n + 2; ++i)
    {
        const Kesh::TerrainType* t = Kesh::GetTerrainType(i);
        if ((t != nullptr) != (i >= 0 && i < n))
            std::abort();
    }
    Kesh::AddSurfacesTerrainRemap("f", {{a, b}});
    Kesh::SetSurfacesTerrainRemap("f");
    if (Kesh::GetSurfaceTerrainRemap(a) != b)
        std::abort();
    Kesh::ResetTerrainTypes();
    lua_close(L);
    return 0;
}
