/*
 * Gives scripts integer grids, dense or tiled, that live inside Lua userdata and can be saved to
 * and loaded from a stream. A class table, searched by tile size and bit width or by a stored id,
 * supplies the functions that construct the matching C++ grid in the userdata's memory. From then
 * on the script methods work through the common Grid interface, whatever the class. The metatable
 * reference set at registration marks a userdata as a grid, so registration must come before grids
 * are made or checked. Storage is released by the script's free or by the collector.
 */
#include "math/luaGrid.h"

#include <new>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGrid.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

using Tamb::BitGrid;
using Tamb::Grid;
using Tamb::HierarchicalGrid;

namespace {

// One supported combination of tile size and bit width. nSize and the two construction functions
// must belong to the same grid type, because nSize is the amount of memory they build into.
struct GridClass
{
    int32_t nTile;  // 1: dense
    int32_t nBits;
    uint32_t uClassID;
    size_t nSize;
    Grid* (*pfnMake)(void* p, int32_t w, int32_t h, uint32_t uDefault);
    Grid* (*pfnMakeEmpty)(void* p);
};

// Constructs in place, so p must have room for a T. The memory stays Lua's and the result must
// never be deleted.
template <class T>
Grid* Make(void* p, int32_t w, int32_t h, uint32_t uDefault)
{
    return new (p) T(w, h, uDefault);
}

// Used when loading: the grid starts empty and Persist then fills it from the stream.
template <class T>
Grid* MakeEmpty(void* p)
{
    return new (p) T();
}

// GetClassID is called on an object, so a sample grid is built just to ask for its id.
template <class T>
GridClass Class(int32_t nTile, int32_t nBits)
{
    T sample;
    return GridClass{nTile, nBits, sample.GetClassID(), sizeof(T), &Make<T>, &MakeEmpty<T>};
}

// The classes scripts create and read back.
const GridClass* Classes(size_t& n)
{
    // Built once, on the first call. A class must be listed here to be creatable from scripts and
    // readable from a stream.
    static const GridClass s_Classes[] = {
        Class<BitGrid<1>>(1, 1),
        Class<BitGrid<8>>(1, 8),
        Class<BitGrid<16>>(1, 16),
        Class<BitGrid<32>>(1, 32),
        Class<HierarchicalGrid<16, 8>>(16, 8),
        Class<HierarchicalGrid<16, 16>>(16, 16),
        Class<HierarchicalGrid<16, 32>>(16, 32),
        Class<HierarchicalGrid<128, 1>>(128, 1),
        Class<HierarchicalGrid<128, 8>>(128, 8),
        Class<HierarchicalGrid<128, 16>>(128, 16),
        Class<HierarchicalGrid<128, 32>>(128, 32),
    };
    n = std::size(s_Classes);
    return s_Classes;
}

// Returns null for a pair that is not in the table, such as tile 16 with 1 bit.
const GridClass* FindClass(int32_t nTile, int32_t nBits)
{
    size_t n;
    const GridClass* c = Classes(n);
    for (size_t i = 0; i < n; ++i)
        if (c[i].nTile == nTile && c[i].nBits == nBits)
            return &c[i];
    return nullptr;
}

// An older id that reads as the 128-tile 1-bit class.
constexpr uint32_t uLegacyTiled1ID = 0x31444748;

const GridClass* FindClassByID(uint32_t uID)
{
    // Must be tested before the table search, which knows only the ids the classes report
    // themselves. Such a grid is later written with its class's own id.
    if (uID == uLegacyTiled1ID)
        return FindClass(128, 1);
    size_t n;
    const GridClass* c = Classes(n);
    for (size_t i = 0; i < n; ++i)
        if (c[i].uClassID == uID)
            return &c[i];
    return nullptr;
}

// Builds the grid inside a new userdata and gives it the metatable only once it exists, so the
// collector never frees a grid that was not made. Null (nothing pushed) when its storage cannot
// be had.
template <class F>
Grid* PushGrid(lua_State* L, const GridClass& c, F&& make)
{
    // Lua raises its own error if this allocation fails; the catch below is for storage that the
    // grid's constructor asks for.
    void* p = lua_newuserdata(L, c.nSize);
    Grid* g = nullptr;
    try
    {
        g = make(p);
    }
    catch (const std::bad_alloc&)
    {
        lua_pop(L, 1);
        return nullptr;
    }
    // Setting the metatable pops it, which leaves the finished userdata on top as the caller's
    // result.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nGridMetaRef);
    lua_setmetatable(L, -2);
    return g;
}

// The userdata address itself is used as the Grid pointer, so the Grid base must sit at the very
// start of every class in the table.
Grid* ToGrid(lua_State* L, int i)
{
    return static_cast<Grid*>(LuaTestUserData(L, i, g_nGridMetaRef));
}

Tamb::IPersistStream* ToStream(lua_State* L, int i)
{
    // A light userdata is a bare pointer without a type, so whoever pushes one must pass an
    // IPersistStream pointer. A full userdata is checked by its type name.
    if (lua_type(L, i) == LUA_TLIGHTUSERDATA)
        return static_cast<Tamb::IPersistStream*>(lua_touserdata(L, i));
    return static_cast<Tamb::IPersistStream*>(LuaTestUserDataByName(L, i, szLuaPersistStreamType));
}

int Fail(lua_State* L, const char* szName, const char* szCondition, bool bFalse = false)
{
    LuaReportError(L, szName, szCondition, 1);
    if (bFalse)
        lua_pushboolean(L, 0);
    else
        lua_pushnil(L);
    // One value is on the stack, nil or false, so a caller can end with return Fail(...).
    return 1;
}

// "As a number": the number type only, low 32 bits of an integer, a float floored.
bool GetNumber(lua_State* L, int i, int32_t& n)
{
    // Strings that look like numbers are refused, although Lua itself would convert them. Because
    // only the low 32 bits are kept, 4294967295 reads as -1.
    if (lua_type(L, i) != LUA_TNUMBER)
        return false;
    n = int32_t(uint32_t(uint64_t(lua_tointegerx(L, i, nullptr))));
    return true;
}

int l_GridNew(lua_State* L)
{
    const int n = lua_gettop(L);
    int32_t w = 0, h = 0, bits = 0;
    uint32_t uDefault = 0;
    // GetNumber returns true on success while LuaGetInt and LuaGetUInt return non-null on failure,
    // hence the mixed negation. The default value is optional and is 0 when left out.
    if (n < 3 || !GetNumber(L, 1, w) || LuaGetInt(L, 2, h) || LuaGetInt(L, 3, bits) ||
        (n >= 4 && LuaGetUInt(L, 4, uDefault)))
        return Fail(L, "Kesh::l_GridNew", "");
    // Tile size 1 selects the dense classes. Null stands both for an unsupported bit width and for
    // storage that could not be had.
    if (!NewLuaGrid(L, w, h, 1, bits, uDefault))
        return Fail(L, "Kesh::l_GridNew", "pGrid");
    return 1;
}

int l_GridNewHierarchical(lua_State* L)
{
    const int n = lua_gettop(L);
    int32_t w = 0, h = 0, tile = 0, bits = 0;
    uint32_t uDefault = 0;
    if (n < 4 || !GetNumber(L, 1, w) || LuaGetInt(L, 2, h) || LuaGetInt(L, 3, tile) || LuaGetInt(L, 4, bits) ||
        (n >= 5 && LuaGetUInt(L, 5, uDefault)))
        return Fail(L, "Kesh::l_GridNewHierarchical", "");
    // The tile size is only looked up in the class table, so 1 is accepted here too and gives a
    // dense grid.
    if (!NewLuaGrid(L, w, h, tile, bits, uDefault))
        return Fail(L, "Kesh::l_GridNewHierarchical", "pGrid");
    return 1;
}

// The grid argument 1, or the reported failure.
#define KESH_GRID_ARG(szName, nCount, bExact)                                                  \
    Grid* g = nullptr;                                                                           \
    if (const char* szErr = CheckGridArg(L, 1, g))                                               \
        return Fail(L, szName, szErr);                                                           \
    if ((bExact) ? lua_gettop(L) != (nCount) : lua_gettop(L) < (nCount))                         \
        return Fail(L, szName, "");

int l_GridGet(lua_State* L)
{
    // The macro declares g and returns from this function on failure. The exact count covers the
    // grid, x and y, so an extra argument also fails.
    KESH_GRID_ARG("Kesh::l_GridGet", 3, true)
    int32_t x, y;
    if (!GetNumber(L, 2, x) || !GetNumber(L, 3, y))
        return Fail(L, "Kesh::l_GridGet", "");
    lua_pushinteger(L, g->Get(x, y));
    return 1;
}

int l_GridSet(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridSet", 4, true)
    int32_t x, y;
    uint32_t v;
    if (!GetNumber(L, 2, x) || !GetNumber(L, 3, y) || LuaGetUInt(L, 4, v))
        return Fail(L, "Kesh::l_GridSet", "");
    g->Set(x, y, v);
    return 0;
}

int l_GridSize(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridSize", 1, true)
    lua_pushinteger(L, g->GetWidth());
    lua_pushinteger(L, g->GetHeight());
    return 2;
}

int l_GridClear(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridClear", 1, false)
    uint32_t v = 0;
    // Without a value the cells are filled with 0, not with the grid's default.
    if (lua_gettop(L) >= 2 && LuaGetUInt(L, 2, v))
        return Fail(L, "Kesh::l_GridClear", "");
    g->Fill(v);
    return 0;
}

int l_GridResize(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridResize", 3, false)
    int32_t w, h, d = 0;
    // The default is read as a signed number and converted below, so -1 stands for 4294967295.
    if (LuaGetInt(L, 2, w) || LuaGetInt(L, 3, h) || (lua_gettop(L) >= 4 && LuaGetInt(L, 4, d)))
        return Fail(L, "Kesh::l_GridResize", "");
    try
    {
        g->Resize(w, h, uint32_t(d), nullptr);
    }
    catch (const std::bad_alloc&)
    {
        // Left without storage, as after free.
        g->Free();
        return Fail(L, "Kesh::l_GridResize", "pGrid");
    }
    return 0;
}

int l_GridMaxValue(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridMaxValue", 1, true)
    lua_pushinteger(L, g->GetMaxValue());
    return 1;
}

int l_GridGetDefault(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridGetDefault", 1, true)
    lua_pushinteger(L, g->GetDefault());
    return 1;
}

int l_GridSetDefault(lua_State* L)
{
    KESH_GRID_ARG("Kesh::l_GridSetDefault", 2, true)
    int32_t v;
    if (!GetNumber(L, 2, v))
        return Fail(L, "Kesh::l_GridSetDefault", "");
    g->SetDefault(uint32_t(v));
    return 0;
}

int l_GridFree(lua_State* L)
{
    // Only the storage goes; the Grid object stays in its userdata while the script holds it. The
    // collector calls Free on it again later, so Free must accept repeated calls.
    KESH_GRID_ARG("Kesh::l_GridFree", 1, true)
    g->Free();
    return 0;
}

#undef KESH_GRID_ARG

// Calls Free and not the destructor, so anything a grid class owns outside the userdata has to be
// released by Free.
int l_GridGC(lua_State* L)
{
    if (Grid* g = ToGrid(L, 1))
        g->Free();
    return 0;
}

int l_GridWrite(lua_State* L)
{
    Grid* g = ToGrid(L, 1);
    Tamb::IPersistStream* s = ToStream(L, 2);
    if (!g || !s)
        return Fail(L, "Kesh::l_GridWrite", "pGrid && pStream", true);
    // The class id goes first because l_GridRead needs it to choose the class before it can read
    // the grid's own data.
    uint32_t uID = g->GetClassID();
    Tamb::ErrorText err = s->PersistUInt32(&uID);
    if (!err)
        err = g->Persist(s);
    // Success returns nothing and a stream error returns its text, while a wrong argument returns
    // false.
    if (!err)
        return 0;
    lua_pushstring(L, err);
    return 1;
}

int l_GridRead(lua_State* L)
{
    Tamb::IPersistStream* s = ToStream(L, 1);
    if (!s)
        return Fail(L, "Kesh::l_GridRead", "pStream", true);
    uint32_t uTag = 0;
    (void)s->PersistUInt32(&uTag);
    const GridClass* c = FindClassByID(uTag);
    if (!c)
    {
        LuaReportError(L, "Grid.__read", "Unknown grid type", 1);
        // An unknown id returns no value, unlike the failures below, which return nil.
        return 0;
    }
    Grid* g = PushGrid(L, *c, [c](void* p) { return c->pfnMakeEmpty(p); });
    if (!g)
        return Fail(L, "Grid.__read", "pGrid");
    Tamb::ErrorText err = nullptr;
    try
    {
        err = g->Persist(s);
    }
    catch (const std::bad_alloc&)
    {
        // Turned into an error text so that running out of memory takes the same cleanup path as a
        // stream error.
        err = "Out of memory";
    }
    if (err)
    {
        // A grid read part-way keeps no size without storage: it is dropped.
        g->Free();
        // Removes the userdata that PushGrid left on the stack, so that nil is the result and the
        // script never sees the partly read grid.
        lua_pop(L, 1);
        return Fail(L, "Grid.__read", err);
    }
    return 1;
}

} // namespace

// On success the new userdata is on top of the stack, and the pointer is good only while Lua can
// still reach it. On null the stack is as it was before.
Grid* NewLuaGrid(lua_State* L, int32_t nWidth, int32_t nHeight, int32_t nTile, int32_t nBits, uint32_t uDefault)
{
    const GridClass* c = FindClass(nTile, nBits);
    if (!c)
        return nullptr;
    return PushGrid(L, *c, [&](void* p) { return c->pfnMake(p, nWidth, nHeight, uDefault); });
}

// The cast holds because the table pairs tile 1 and this bit width with exactly this type. Null
// passes through unchanged.
template <int bits>
BitGrid<bits>* NewLuaBitGrid(lua_State* L, int32_t nWidth, int32_t nHeight, uint32_t uDefault)
{
    return static_cast<BitGrid<bits>*>(NewLuaGrid(L, nWidth, nHeight, 1, bits, uDefault));
}

template <int tile, int bits>
HierarchicalGrid<tile, bits>* NewLuaHierarchicalGrid(lua_State* L, int32_t nWidth, int32_t nHeight, uint32_t uDefault)
{
    return static_cast<HierarchicalGrid<tile, bits>*>(NewLuaGrid(L, nWidth, nHeight, tile, bits, uDefault));
}

// The template bodies are in this source file, so other sources can link only to the versions
// instantiated here. The list mirrors the class table and should grow with it.
template BitGrid<1>* NewLuaBitGrid<1>(lua_State*, int32_t, int32_t, uint32_t);
template BitGrid<8>* NewLuaBitGrid<8>(lua_State*, int32_t, int32_t, uint32_t);
template BitGrid<16>* NewLuaBitGrid<16>(lua_State*, int32_t, int32_t, uint32_t);
template BitGrid<32>* NewLuaBitGrid<32>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<16, 8>* NewLuaHierarchicalGrid<16, 8>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<16, 16>* NewLuaHierarchicalGrid<16, 16>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<16, 32>* NewLuaHierarchicalGrid<16, 32>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<128, 1>* NewLuaHierarchicalGrid<128, 1>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<128, 8>* NewLuaHierarchicalGrid<128, 8>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<128, 16>* NewLuaHierarchicalGrid<128, 16>(lua_State*, int32_t, int32_t, uint32_t);
template HierarchicalGrid<128, 32>* NewLuaHierarchicalGrid<128, 32>(lua_State*, int32_t, int32_t, uint32_t);

// Null means success. On failure pOut is set to null and the error text is returned for the caller
// to report.
const char* CheckGridArg(lua_State* L, int nIndex, Grid*& pOut)
{
    pOut = ToGrid(L, nIndex);
    return pOut ? nullptr : LuaArgError(L, "Grid expected ");
}

void RegisterGridLua(lua_State* L)
{
    static const luaL_Reg s_Methods[] = {
        {"__gc", l_GridGC},
        {"__write", l_GridWrite},
        {"__read", l_GridRead},
        {"free", l_GridFree},
        {"clear", l_GridClear},
        {"size", l_GridSize},
        {"get", l_GridGet},
        {"set", l_GridSet},
        {"max_value", l_GridMaxValue},
        {"get_default", l_GridGetDefault},
        {"set_default", l_GridSetDefault},
        {"resize", l_GridResize},
        {nullptr, nullptr},
    };
    // Stored before the two constructors are published, since PushGrid attaches this metatable to
    // every new grid.
    g_nGridMetaRef = LuaNewMetatable(L, "Kesh.Grid", s_Methods);
    LuaGetNamespace(L, "");
    lua_pushcfunction(L, l_GridNew);
    lua_setfield(L, -2, "NewGrid");
    lua_pushcfunction(L, l_GridNewHierarchical);
    lua_setfield(L, -2, "NewHierarchicalGrid");
    lua_pop(L, 1);
}

} // namespace Kesh
