// Hex grids read and written by hex, object and shape, and the object grid: cells naming the
// objects that stand on them, several through a "GridObjectList" object. Cells outside a grid
// read 0 and ignore writes; handle collections grow as needed and keep first-sight order.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathGrid.h"
#include "hex/hexArgs.h"
#include "hex/hexGrid.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Built on the first call and kept, so nothing is constructed during static initialisation.
const StrID& GridObjectListID()
{
    static const StrID s_id("GridObjectList");
    return s_id;
}

// [-0, +1, e] HandleToObject[h], nil when there is no such table.
void PushHandleObject(lua_State* L, uint32_t h)
{
    // Exactly one value is left on the stack on both paths, so callers can rely on the height.
    if (lua_getglobal(L, "HandleToObject") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_pushinteger(L, lua_Integer(h));
    lua_gettable(L, -2);
    lua_remove(L, -2);
}

// The live object of the table on top, or null.
GameObject* TopObject(lua_State* L)
{
    if (!lua_istable(L, -1))
        return nullptr;
    GameObject* p = LuaToObjectPointer(L, -1);
    return p && p->IsAlive() ? p : nullptr;
}

// Compares the object's own class name, so an object of a derived class does not count as a list.
bool IsList(GameObject* p)
{
    return p->GetClassName() == GridObjectListID();
}

// Reads without metamethods. Anything but an integer, a float such as 5.0 included, comes back as
// 0, which stands for no handle.
uint32_t RawHandleAt(lua_State* L, int nTable, lua_Integer i)
{
    lua_rawgeti(L, nTable, i);
    const uint32_t h = lua_isinteger(L, -1) ? uint32_t(lua_tointeger(L, -1)) : 0;
    lua_pop(L, 1);
    return h;
}

// [-0, +0, e] A new list object at the hex's centre; its handle, 0 when it could not be made.
// Its script table is left on the stack when made.
uint32_t NewListObject(lua_State* L, Hex hex)
{
    ClassInfo* pClass = FindClassInfo(GridObjectListID());
    if (!pClass)
        return 0;
    GameObject* p = NewGameObject(pClass, uint32_t(pClass->m_nClassFlags), HexToWorld(hex.q, hex.r));
    if (!p)
        return 0;
    // The object's table stays at this index through the script call below and is what the caller
    // receives.
    const int nTable = PushGameObject(L, p);
    LuaPushFunction(L, "Object", "new");
    lua_pushliteral(L, "GridObjectList");
    lua_pushvalue(L, nTable);
    // Three slots were pushed, the function and its two arguments, so top - 3 is the height from
    // before them.
    LuaPCall(L, "Object.new", 2, 0, lua_gettop(L) - 3);
    // Drops whatever the call left, so that the table is on top again.
    lua_settop(L, nTable);
    lua_pushliteral(L, "handle");
    lua_rawget(L, nTable);
    // The handle in the script table comes first; the object's own is used only when that field is
    // not an integer.
    const uint32_t h = lua_isinteger(L, -1) ? uint32_t(lua_tointeger(L, -1)) : uint32_t(p->m_hHandle);
    lua_pop(L, 1);
    return h;
}

} // namespace

// A cell holds 0, one handle, or the handle of a list object. Adding 7 to an empty cell stores 7;
// adding 9 then makes a list {7, 9} and stores the list's handle; adding 9 again changes nothing.
// If no list can be made, the cell keeps its old handle.
void HexGridAddHandle(lua_State* L, Tamb::Grid* pGrid, uint32_t h, Hex hex)
{
    const int64_t c = HexCol64(hex);
    // Needed before the read, since a cell outside also reads 0 and would pass for an empty one.
    if (!HexCellInside(pGrid, c, hex.r))
        return;
    const uint32_t v = HexCellGet(pGrid, c, hex.r);
    if (v == h)
        return;
    if (v == 0)
    {
        HexCellSet(pGrid, c, hex.r, h);
        return;
    }
    const int nTop = lua_gettop(L);
    PushHandleObject(L, v);
    GameObject* p = TopObject(L);
    // The stored handle no longer leads to a live object, so the new one simply takes its place.
    if (!p)
        HexCellSet(pGrid, c, hex.r, h);
    else if (IsList(p))
    {
        const int nTable = lua_gettop(L);
        const lua_Integer n = lua_Integer(lua_rawlen(L, nTable));
        bool bFound = false;
        for (lua_Integer i = 1; i <= n && !bFound; ++i)
            bFound = RawHandleAt(L, nTable, i) == h;
        // n + 1 is the next free slot only while the list has no holes, which HexGridRemoveHandle
        // preserves by shifting.
        if (!bFound)
        {
            lua_pushinteger(L, h);
            lua_rawseti(L, nTable, n + 1);
        }
    }
    else
    {
        const uint32_t uList = NewListObject(L, hex);
        if (uList)
        {
            const int nTable = lua_gettop(L);
            // From here on the cell names the list, and the two handles go in with the older
            // first, which keeps the order of arrival.
            HexCellSet(pGrid, c, hex.r, uList);
            lua_pushinteger(L, v);
            lua_rawseti(L, nTable, 1);
            lua_pushinteger(L, h);
            lua_rawseti(L, nTable, 2);
        }
    }
    // Restores the height for every branch above, as each leaves a different number of values.
    lua_settop(L, nTop);
}

// Undoes HexGridAddHandle. A hex outside the grid reads 0 and ends here at once, so no bounds test
// is needed. A cell that names neither h nor a live list is left alone.
void HexGridRemoveHandle(lua_State* L, Tamb::Grid* pGrid, uint32_t h, Hex hex)
{
    const int64_t c = HexCol64(hex);
    const uint32_t v = HexCellGet(pGrid, c, hex.r);
    if (v == 0)
        return;
    if (v == h)
    {
        HexCellSet(pGrid, c, hex.r, 0);
        return;
    }
    const int nTop = lua_gettop(L);
    PushHandleObject(L, v);
    GameObject* p = TopObject(L);
    if (p && IsList(p))
    {
        const int nTable = lua_gettop(L);
        const lua_Integer n = lua_Integer(lua_rawlen(L, nTable));
        lua_Integer nAt = 0;
        for (lua_Integer i = 1; i <= n && !nAt; ++i)
            if (RawHandleAt(L, nTable, i) == h)
                nAt = i;
        if (nAt)
        {
            // Later entries move down by one and the last slot is cleared, so {7, 9, 12} without 7
            // becomes {9, 12} with order kept and no hole.
            for (lua_Integer i = nAt; i < n; ++i)
            {
                lua_rawgeti(L, nTable, i + 1);
                lua_rawseti(L, nTable, i);
            }
            lua_pushnil(L);
            lua_rawseti(L, nTable, n);
            if (n - 1 <= 1)
            {
                // With {7, 9} and 9 removed, 7 is left and the cell goes back to holding it
                // directly. It is read before the list object leaves the world, so the read does
                // not depend on what removal does to the table.
                const uint32_t uLeft = n - 1 == 1 ? RawHandleAt(L, nTable, 1) : uint32_t(-1);
                p->RemoveFromWorld(true, L);
                HexCellSet(pGrid, c, hex.r, uLeft);
            }
        }
    }
    lua_settop(L, nTop);
}

// Short arrays are searched directly; from 32 handles on a hash set does the lookup, while the
// vector keeps the order. Handles must enter only through here and leave only through Clear, or
// the two would disagree.
void HexHandleArray::Add(uint32_t h)
{
    if (m_Handles.size() < 32)
    {
        if (std::find(m_Handles.begin(), m_Handles.end(), h) != m_Handles.end())
            return;
    }
    else
    {
        // The set is filled late, from the 32 handles already stored, on the first call that needs
        // it. After that it is not empty, so this runs once until Clear.
        if (m_Seen.empty())
            m_Seen.insert(m_Handles.begin(), m_Handles.end());
        // The insert is also the duplicate test: second is false when the handle was there
        // already.
        if (!m_Seen.insert(h).second)
            return;
    }
    m_Handles.push_back(h);
}

void HexHandleArray::Clear()
{
    m_Handles.clear();
    // Must go together with the vector; leftovers would make Add reject handles that are no longer
    // stored.
    m_Seen.clear();
}

// Adds what the cell stands for: nothing for an empty cell or a dead object, the members for a
// list, the handle itself otherwise. Members of a list are not checked for being alive here;
// PushObjects later skips those without a table.
void HexGridCollectCell(lua_State* L, Tamb::Grid* pGrid, HexHandleArray& a, Hex hex)
{
    const uint32_t v = HexGet(pGrid, hex);
    if (v == 0)
        return;
    const int nTop = lua_gettop(L);
    PushHandleObject(L, v);
    if (GameObject* p = TopObject(L))
    {
        if (IsList(p))
        {
            // The looked-up table is the only value pushed, so it sits at nTop + 1.
            const lua_Integer n = lua_Integer(lua_rawlen(L, nTop + 1));
            for (lua_Integer i = 1; i <= n; ++i)
                if (const uint32_t h = RawHandleAt(L, nTop + 1, i))
                    a.Add(h);
        }
        else
            a.Add(v);
    }
    lua_settop(L, nTop);
}

namespace {

// The class and filter arguments of a query.
struct QueryFilter
{
    int nClass = 0;  // stack indices, 0 for none
    int nIgnore = 0;
    int nFilter = 0;
};

// Reads class, ignored class and filter function from three slots in a row. A missing argument or
// one of another type counts as no restriction, not as an error.
QueryFilter ReadFilter(lua_State* L, int nFrom)
{
    QueryFilter f;
    auto text = [&](int i) {
        if (i > lua_gettop(L))
            return 0;
        if (lua_type(L, i) == LUA_TNUMBER)
        {
            // A number is replaced by its string form in the argument slot, because OfClass looks
            // it up as a key and compares it raw, where 5 and "5" differ.
            lua_pushvalue(L, i);
            lua_tolstring(L, -1, nullptr);
            lua_replace(L, i);
        }
        return lua_type(L, i) == LUA_TSTRING ? i : 0;
    };
    f.nClass = text(nFrom);
    f.nIgnore = text(nFrom + 1);
    if (nFrom + 2 <= lua_gettop(L) && lua_isfunction(L, nFrom + 2))
        f.nFilter = nFrom + 2;
    return f;
}

// [-0, +0, e] The object at the index is of the class at nClass (its ancestors or its own).
bool OfClass(lua_State* L, int nObject, int nClass)
{
    bool b = false;
    // The ancestor table is keyed by class name, and any value but nil counts as a match.
    if (lua_getfield(L, nObject, "__ancestors") == LUA_TTABLE)
    {
        lua_pushvalue(L, nClass);
        b = lua_gettable(L, -2) != LUA_TNIL;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // The object's own class may be absent from its ancestors, so it is compared separately.
    if (!b)
    {
        if (lua_getfield(L, nObject, "class") == LUA_TSTRING)
            b = lua_rawequal(L, -1, nClass) != 0;
        lua_pop(L, 1);
    }
    return b;
}

// [-0, +1, e] The taken objects as a list, or the first one (nothing when none: returns 0).
int PushObjects(lua_State* L, const HexHandleArray& a, const QueryFilter& f, bool bFirst)
{
    // The cap only limits the space reserved up front; the table still grows past 1024 entries.
    if (!bFirst)
        lua_createtable(L, int(std::min<size_t>(a.m_Handles.size(), 1024)), 0);
    const int nList = lua_gettop(L);
    lua_Integer n = 0;
    for (uint32_t h : a.m_Handles)
    {
        PushHandleObject(L, h);
        const int nObject = lua_gettop(L);
        bool bTake = lua_istable(L, nObject);
        bool bStop = false;
        if (bTake && f.nClass)
            bTake = OfClass(L, nObject, f.nClass);
        if (bTake && f.nIgnore)
            bTake = !OfClass(L, nObject, f.nIgnore);
        if (bTake && f.nFilter)
        {
            lua_pushvalue(L, f.nFilter);
            lua_pushvalue(L, nObject);
            if (lua_pcall(L, 1, 1, 0) != LUA_OK)
                bTake = false; // an error counts as not taken, unlogged
            else
            {
                size_t nLen = 0;
                // The type is tested first because lua_tolstring would turn a number into a string
                // in place.
                const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &nLen) : nullptr;
                bStop = s && nLen == 5 && std::memcmp(s, "break", 5) == 0;
                // The string "break" takes the current object and ends the walk. If handles 7, 9
                // and 12 give true, "break" and true, the result is 7 and 9. Other strings are
                // true in Lua and simply take the object.
                bTake = bStop || lua_toboolean(L, -1);
            }
            lua_pop(L, 1);
        }
        if (bTake)
        {
            if (bFirst)
                return 1; // the object is on top
            // Storing pops the object, which matches the pop in the other branch.
            lua_rawseti(L, nList, ++n);
        }
        else
            lua_pop(L, 1);
        if (bStop)
            break;
    }
    // In first-object mode no list was made, so finding none returns no value rather than nil.
    if (bFirst)
        return 0;
    return 1;
}

// Grid and hex of a query: (grid, q, r, ...) or (grid, point, ...); a game object too where
// allowed. nOptional is the index of the first optional argument.
bool ReadQueryHex(lua_State* L, Tamb::Grid*& pGrid, Hex& hex, int& nOptional, bool bObjectForm)
{
    if (CheckGridArg(L, 1, pGrid) || lua_gettop(L) < 2)
        return false;
    if (lua_isuserdata(L, 2))
    {
        Tamb::Point pt;
        if (LuaGetPoint(L, 2, pt))
            return false;
        // The point carries axial q and r, so it is copied and not converted from world units.
        hex = Hex{pt.x, pt.y};
        nOptional = 3;
        return true;
    }
    if (bObjectForm && lua_istable(L, 2))
    {
        GameObject* p = HexGetObject(L, 2);
        if (!p)
            return false;
        // An object, by contrast, is converted from its position in the world.
        hex = ObjectHex(p);
        nOptional = 3;
        return true;
    }
    nOptional = 4;
    return lua_gettop(L) >= 3 && HexGetInt(L, 2, hex.q) && HexGetInt(L, 3, hex.r);
}

// Grid, object and shape arguments 1 to 3 and the object's handle field.
bool ReadShapeArgs(lua_State* L, Tamb::Grid*& pGrid, GameObject*& pObject, std::vector<Tamb::Point>& shape,
                   uint32_t* pHandle)
{
    // The order matters: the count comes first, so that the later reads have an argument to look
    // at. The shape vector is overwritten.
    if (lua_gettop(L) < 3 || CheckGridArg(L, 1, pGrid) || !(pObject = HexGetObject(L, 2)) ||
        !HexReadShape(L, 3, shape))
        return false;
    // Callers that do not need the handle pass null, and the object's field is then not looked at.
    if (pHandle)
    {
        lua_getfield(L, 2, "handle");
        // Only real numbers pass, so a string of digits is turned down before HexGetInt sees it.
        const bool bOk = lua_isinteger(L, -1) || lua_type(L, -1) == LUA_TNUMBER;
        int32_t h = 0;
        const bool bRead = bOk && HexGetInt(L, -1, h);
        lua_pop(L, 1);
        if (!bRead)
            return false;
        *pHandle = uint32_t(h);
    }
    return true;
}

// Reused so that its memory is kept between calls. A caller must not run scripts while walking it,
// as a nested call would refill it.
std::vector<Tamb::Point>& SharedShape()
{
    static std::vector<Tamb::Point> s_Shape;
    return s_Shape;
}

} // namespace

// Accepts q and r, a point holding them, or an object, and the argument count must fit the form
// exactly.
int l_HexGridGet(lua_State* L)
{
    const char* szName = "Kesh::l_HexGridGet";
    Tamb::Grid* pGrid = nullptr;
    const int n = lua_gettop(L);
    if (n < 2 || CheckGridArg(L, 1, pGrid))
        return HexFail(L, szName);
    Hex hex;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        if (n != 3 || !HexGetInt(L, 2, hex.q) || !HexGetInt(L, 3, hex.r))
            return HexFail(L, szName);
    }
    else if (n != 2)
        return HexFail(L, szName);
    else if (lua_istable(L, 2))
    {
        GameObject* p = HexGetObject(L, 2);
        if (!p)
            return HexFail(L, szName);
        hex = ObjectHex(p);
    }
    else
    {
        Tamb::Point pt;
        if (LuaGetPoint(L, 2, pt))
            return HexFail(L, szName);
        hex = Hex{pt.x, pt.y};
    }
    lua_pushinteger(L, HexGet(pGrid, hex));
    return 1;
}

// The value follows the position, so it is argument 4 after q and r but argument 3 after a point
// or object.
int l_HexGridSet(lua_State* L)
{
    const char* szName = "Kesh::l_HexGridSet";
    Tamb::Grid* pGrid = nullptr;
    const int n = lua_gettop(L);
    if (n < 3 || CheckGridArg(L, 1, pGrid))
        return HexFail(L, szName);
    Hex hex;
    uint32_t uValue = 0;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        if (n != 4 || !HexGetInt(L, 2, hex.q) || !HexGetInt(L, 3, hex.r) || LuaGetUInt(L, 4, uValue))
            return HexFail(L, szName);
    }
    else if (n != 3 || LuaGetUInt(L, 3, uValue))
        return HexFail(L, szName);
    else if (lua_istable(L, 2))
    {
        GameObject* p = HexGetObject(L, 2);
        if (!p)
            return HexFail(L, szName);
        hex = ObjectHex(p);
    }
    else
    {
        Tamb::Point pt;
        if (LuaGetPoint(L, 2, pt))
            return HexFail(L, szName);
        hex = Hex{pt.x, pt.y};
    }
    HexSet(pGrid, hex, uValue);
    return 0;
}

// Writes one value to each hex of the shape and returns the first non-zero value found there. If
// the cells held 0, 5 and 8, the result is 5; if all held 0, nothing is returned.
int l_HexGridShapeSetValue(lua_State* L)
{
    const char* szName = "Kesh::l_HexGridShapeSetValue";
    Tamb::Grid* pGrid = nullptr;
    GameObject* pObject = nullptr;
    // The shared vector suits this function because its loop below only touches the grid and calls
    // no script.
    std::vector<Tamb::Point>& shape = SharedShape();
    uint32_t uValue = 0;
    if (!ReadShapeArgs(L, pGrid, pObject, shape, nullptr) || lua_gettop(L) < 4 || LuaGetUInt(L, 4, uValue))
        return HexFail(L, szName);
    Hex origin = ObjectHex(pObject);
    int32_t n = -1;
    // Arguments 5 and 6 replace the object's q and r one by one. A value of -1, or one that is not
    // an integer, keeps the object's own, so -1 cannot be given as a coordinate. The direction
    // still comes from the object.
    if (lua_gettop(L) >= 5 && HexGetInt(L, 5, n) && n != -1)
        origin.q = n;
    if (lua_gettop(L) >= 6 && HexGetInt(L, 6, n) && n != -1)
        origin.r = n;
    const int32_t d = ObjectHexDirection(pObject);
    uint32_t uFirst = 0;
    for (const Tamb::Point& e : shape)
    {
        const Hex h = HexPlace(origin, e, d);
        // The old value has to be read before the write below replaces it.
        if (!uFirst)
            uFirst = HexGet(pGrid, h);
        HexSet(pGrid, h, uValue);
    }
    if (!uFirst)
        return 0;
    lua_pushinteger(L, uFirst);
    return 1;
}

static int ShapeAddOrRemove(lua_State* L, const char* szName, bool bAdd)
{
    Tamb::Grid* pGrid = nullptr;
    GameObject* pObject = nullptr;
    uint32_t h = 0;
    // A copy: adding calls scripts, which may call these functions again.
    std::vector<Tamb::Point> shape;
    if (!ReadShapeArgs(L, pGrid, pObject, shape, &h))
        return HexFail(L, szName);
    // Position and direction are taken once, so a script that moves the object during the loop
    // cannot split the shape between two places.
    const Hex origin = ObjectHex(pObject);
    const int32_t d = ObjectHexDirection(pObject);
    for (const Tamb::Point& e : shape)
    {
        if (bAdd)
            HexGridAddHandle(L, pGrid, h, HexPlace(origin, e, d));
        else
            HexGridRemoveHandle(L, pGrid, h, HexPlace(origin, e, d));
    }
    return 0;
}

int l_HexGridShapeAddObject(lua_State* L)
{
    return ShapeAddOrRemove(L, "Kesh::l_HexGridShapeAddObject", true);
}

int l_HexGridShapeRemoveObject(lua_State* L)
{
    return ShapeAddOrRemove(L, "Kesh::l_HexGridShapeRemoveObject", false);
}

// An object covering several hexes of the shape is listed once, because HexHandleArray drops
// repeats.
int l_HexGridShapeGetObjectList(lua_State* L)
{
    Tamb::Grid* pGrid = nullptr;
    GameObject* pObject = nullptr;
    std::vector<Tamb::Point> shape;
    if (!ReadShapeArgs(L, pGrid, pObject, shape, nullptr))
        return HexFail(L, "Kesh::l_HexGridShapeGetObjectList");
    // The optional arguments start at 4, after grid, object and shape.
    const QueryFilter f = ReadFilter(L, 4);
    const Hex origin = ObjectHex(pObject);
    const int32_t d = ObjectHexDirection(pObject);
    HexHandleArray a;
    for (const Tamb::Point& e : shape)
        HexGridCollectCell(L, pGrid, a, HexPlace(origin, e, d));
    return PushObjects(L, a, f, false);
}

int l_HexGridGetObjects(lua_State* L)
{
    Tamb::Grid* pGrid = nullptr;
    Hex hex;
    int nOptional = 0;
    if (!ReadQueryHex(L, pGrid, hex, nOptional, false))
        return HexFail(L, "Kesh::l_HexGridGetObjects");
    const QueryFilter f = ReadFilter(L, nOptional);
    HexHandleArray a;
    HexGridCollectCell(L, pGrid, a, hex);
    return PushObjects(L, a, f, false);
}

// Unlike the list query it also accepts an object as the position, and it returns the first match
// itself or nothing.
int l_HexGridGetObject(lua_State* L)
{
    Tamb::Grid* pGrid = nullptr;
    Hex hex;
    int nOptional = 0;
    if (!ReadQueryHex(L, pGrid, hex, nOptional, true))
        return HexFail(L, "Kesh::l_HexGridGetObject");
    const QueryFilter f = ReadFilter(L, nOptional);
    HexHandleArray a;
    HexGridCollectCell(L, pGrid, a, hex);
    return PushObjects(L, a, f, true);
}

// Visits the hexes around center by rising q and then r, which also sets the order of the
// collected handles. A negative range collects nothing, and 0 looks at the centre alone.
void HexGridCollectRange(lua_State* L, Tamb::Grid* pGrid, HexHandleArray& a, Hex center, int32_t nRange)
{
    if (nRange < 0)
        return;
    // No hex of the grid lies farther than its extent from a hex that can see any of it.
    const int64_t range = std::min<int64_t>(nRange, std::max(pGrid->GetWidth(), pGrid->GetHeight()));
    // Coordinates are widened so that sums near the int32 limits do not overflow.
    const int64_t q0 = center.q, r0 = center.r;
    for (int64_t q = q0 - range; q <= q0 + range; ++q)
    {
        // Limits r so that the third coordinate, -q - r, also stays within range. For range 1, q0
        // - 1 gives r0 to r0 + 1, q0 gives r0 - 1 to r0 + 1, and q0 + 1 gives r0 - 1 to r0: seven
        // hexes rather than a block of nine.
        const int64_t rFrom = std::max(r0 - range, r0 - range - (q - q0)), rTo = std::min(r0 + range, r0 + range - (q - q0));
        // Starting at row 0 at the earliest also keeps r from being negative, so r / 2 below
        // rounds down as the column formula needs.
        for (int64_t r = std::max<int64_t>(rFrom, 0); r <= rTo && r < pGrid->GetHeight(); ++r)
        {
            const int64_t c = q + r / 2;
            if (c < 0 || c >= pGrid->GetWidth())
                continue;
            HexGridCollectCell(L, pGrid, a, Hex{int32_t(q), int32_t(r)});
        }
    }
}

int l_HexGridGetObjectsInRange(lua_State* L)
{
    const char* szName = "Kesh::l_HexGridGetObjectsInRange";
    Tamb::Grid* pGrid = nullptr;
    Hex hex;
    int nOptional = 0;
    if (!ReadQueryHex(L, pGrid, hex, nOptional, false))
        return HexFail(L, szName);
    // A missing or nil range means the centre and its six neighbours; any other value that is not
    // an integer is an error.
    int32_t nRange = 1;
    if (lua_gettop(L) >= nOptional && !lua_isnil(L, nOptional) && !HexGetInt(L, nOptional, nRange))
        return HexFail(L, szName);
    // The range takes the first optional slot, so the filters begin one later.
    const QueryFilter f = ReadFilter(L, nOptional + 1);
    HexHandleArray a;
    HexGridCollectRange(L, pGrid, a, hex, nRange);
    return PushObjects(L, a, f, false);
}

// Puts handle h on each hex that contains the origin of a type-map cell of type nType inside the
// box. Type cells are 100 world units wide.
int l_Geysers_FillObjectGrid(lua_State* L)
{
    const char* szName = "Kesh::l_Geysers_FillObjectGrid";
    Tamb::Grid* pGrid = nullptr;
    Tamb::Box box;
    int32_t nType = 0, h = 0;
    if (lua_gettop(L) != 4 || CheckGridArg(L, 1, pGrid) || LuaGetBox(L, 2, box) || !HexGetInt(L, 3, nType) ||
        !HexGetInt(L, 4, h))
        return HexFail(L, szName);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain)
    {
        LuaReportError(L, szName, "terrain", 1);
        // Without a terrain the script gets 0 along with the error, not the nil that HexFail
        // gives.
        lua_pushinteger(L, 0);
        return 1;
    }
    const uint8_t* pTypes = pTerrain->GetTypeMap();
    const int32_t w = pTerrain->GetTMapWidth(), hgt = pTerrain->GetTMapHeight();
    if (!pTypes)
        return 0;
    // The lower bound is divided down and the upper rounded up, then both are clipped to the map:
    // x from 250 to 450 covers cells 2 to 5. A box wholly outside, or with its ends swapped far
    // enough, leaves the loop empty.
    const int64_t c0 = std::max<int64_t>(0, box.min.x / 100), c1 = std::min<int64_t>(w - 1, (int64_t(box.max.x) + 99) / 100);
    const int64_t r0 = std::max<int64_t>(0, box.min.y / 100), r1 = std::min<int64_t>(hgt - 1, (int64_t(box.max.y) + 99) / 100);
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
            if (pTypes[r * w + c] == uint32_t(nType))
                HexGridAddHandle(L, pGrid, uint32_t(h), WorldToHex(int32_t(c * 100), int32_t(r * 100)));
    return 0;
}

} // namespace Kesh
