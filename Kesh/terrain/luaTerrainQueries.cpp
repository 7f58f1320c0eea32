// Questions scripts ask about the ground: heights, sizes, bounds, normals, slope, crossings and
// terrain types. Without a map each reports "pTerrain" (or its own text) and answers neutrally.
#include <algorithm>
#include <cmath>

#include "Tamb/math/mathFixed.h"
#include "raster/rgGrid.h"
#include "terrain/geArgs.h"
#include "terrain/geIntersect.h"
#include "terrain/geTerrainTypes.h"
#include "terrain/luaTerrainInternal.h"
#include "vars/varCatalogue.h"

namespace Kesh::TerrainLua {

using Tamb::Point;

namespace {

// The return value is the count of Lua results, so callers can end with "return PushPoint(...)".
int PushPoint(lua_State* L, const Point& pt)
{
    LuaNewPoint(L, pt);
    return 1;
}

// x, y from a number pair at i, i + 1 or a Point at i; the index after the coordinates.
bool ReadXY(lua_State* L, Point& pt, int& nNext)
{
    // The type of the first argument alone picks the form. Once it is a number, a bad second
    // argument fails the read and the Point form is not tried.
    if (IsNum(L, 1))
    {
        int32_t x = 0, y = 0;
        if (!Int(L, 1, x) || !Int(L, 2, y))
            return false;
        pt = Point(x, y);
        // nNext tells callers where optional arguments begin: index 3 after a number pair, 2 after
        // a Point.
        nNext = 3;
        return true;
    }
    const Point* p = ToPoint(L, 1);
    if (!p)
        return false;
    pt = *p;
    nNext = 2;
    return true;
}

// The forms "exactly pt" and "exactly x, y".
bool ReadXYExactly(lua_State* L, Point& pt)
{
    int nNext = 0;
    // Extra arguments are refused: the stack must hold exactly one Point or exactly two numbers.
    return ReadXY(L, pt, nNext) && lua_gettop(L) == nNext - 1;
}

// Interpolates over a tile whose four corner heights have been XORed with the terrain's XOR grid,
// so the result can differ from the height map wherever that grid is non-zero. The caller must
// have checked InMap, since the indices are used unchecked.
int32_t BaseHeightAt(const Terrain& t, const Point& pt)
{
    const int32_t w = t.GetHMapWidth();
    const int32_t cx = pt.x / 100, cy = pt.y / 100;
    uint16_t corners[4];
    for (int k = 0; k < 4; ++k)
    {
        // Bit 0 of k steps in x and bit 1 in y, giving the row-major order of a 2 by 2 grid. For
        // pt (250, 130) the corners are (2, 1), (3, 1), (2, 2) and (3, 2).
        const int32_t x = cx + (k & 1), y = cy + (k >> 1);
        const uint16_t h = t.GetHeightMap()[int64_t(y) * w + x];
        corners[k] = uint16_t(h ^ t.GetHeightXor()->Get(x, y));
    }
    // The point is made relative to its tile because corners is a grid of its own: (250, 130)
    // becomes (50, 30).
    return InterpolateHeightMap(Point(pt.x - cx * 100, pt.y - cy * 100), corners, 2, 2);
}

int l_GetHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetHeight";
    Point pt;
    int nNext = 0;
    bool bBase = false;
    if (!ReadXY(L, pt, nNext) || (!Absent(L, nNext) && LuaGetBool(L, nNext, bBase)))
        return Fail(L, szName, "", Neutral::Zero);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    // A point outside the map is no error here; it keeps this 0.
    int32_t h = 0;
    if (InMap(*t, pt.x, pt.y))
        h = bBase ? BaseHeightAt(*t, pt)
                  : InterpolateHeightMap(pt, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight());
    lua_pushinteger(L, h);
    return 1;
}

int l_GetSurfaceHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetSurfaceHeight";
    Point pt;
    if (!ReadXYExactly(L, pt))
        return Fail(L, szName, "", Neutral::Zero);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    // Unlike GetHeight, a point outside the map is answered with the height at the corner (0, 0).
    if (!InMap(*t, pt.x, pt.y))
        pt = Point(0, 0);
    lua_pushinteger(L, InterpolateHeightMap(pt, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight()));
    return 1;
}

// Larger circles cost minutes of sampling; past this the circle is refused.
constexpr int32_t nMaxStatsRadius = 1 << 20;

int l_GetAreaHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetAreaHeight";
    Point pt;
    int32_t nRadius = 0;
    // A call without arguments asks about the whole map; otherwise a centre and a radius are
    // required.
    const bool bWhole = lua_gettop(L) == 0;
    if (!bWhole)
    {
        if (const char* sz = ReadPointAndIntArgs(L, pt, nRadius).m_szError)
            return Fail(L, szName, sz, Neutral::Zero);
        // The limit is spelled out in the message, so it must be changed together with
        // nMaxStatsRadius.
        if (nRadius > nMaxStatsRadius)
            return Fail(L, szName, "nRadius <= 1048576", Neutral::Zero);
    }
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    const THeightStats s = bWhole ? t->GetHeightStats(t->GetHMapWidth() * t->GetHMapHeight())
                                  : t->GetCircleHeightStats(pt, nRadius);
    // Scripts receive the results by position: mean, minimum, maximum.
    lua_pushinteger(L, s.nMean);
    lua_pushinteger(L, s.nMin);
    lua_pushinteger(L, s.nMax);
    return 3;
}

int l_GetMaxHeight(lua_State* L)
{
    // This is the fixed upper limit of the height scale and needs no map. The highest ground
    // actually present is the third result of GetAreaHeight without arguments.
    lua_pushinteger(L, Terrain::MAX_HEIGHT_SCALED);
    return 1;
}

// kWhich is 0 for width and 1 for height; it picks both the name used in errors and the value
// returned.
template <int kWhich>
int MapDimension(lua_State* L)
{
    static const char* const aNames[] = {"Kesh::l_GetMapWidth", "Kesh::l_GetMapHeight"};
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, aNames[kWhich], szNoTerrain, Neutral::Zero);
    lua_pushinteger(L, kWhich == 0 ? t->GetMapWidth() : t->GetMapHeight());
    return 1;
}

// 0: GetMapSize (nothing without a map), 1: HeightMapSize, 2: TypeMapSize.
template <int kWhich>
int SizePair(lua_State* L)
{
    static const char* const aNames[] = {"", "Kesh::l_HeightMapSize", "Kesh::l_TypeMapSize"};
    const Terrain* t = GetCurrentTerrain();
    // The kWhich == 0 form returns no values and reports nothing, so the first entry of aNames is
    // never read.
    if (!t)
        return kWhich == 0 ? 0 : Fail(L, aNames[kWhich], szNoTerrain, Neutral::Zero);
    lua_pushinteger(L, kWhich == 0 ? t->GetMapWidth() : kWhich == 1 ? t->GetHMapWidth() : t->GetTMapWidth());
    lua_pushinteger(L, kWhich == 0 ? t->GetMapHeight() : kWhich == 1 ? t->GetHMapHeight() : t->GetTMapHeight());
    return 2;
}

int l_TileSize(lua_State* L)
{
    // The same 100 is written out in BaseHeightAt and l_GetTerrainType, where it turns map
    // coordinates into tile indices, so the values have to agree.
    lua_pushinteger(L, 100);
    return 1;
}

int l_IsPointInBounds(lua_State* L)
{
    Point pt;
    int32_t nBorder = 0;
    int nNext = 2;
    if (const Point* p = ToPoint(L, 1))
        pt = *p;
    else if (int32_t x = 0, y = 0; Int(L, 1, x) && Int(L, 2, y))
        pt = Point(x, y), nNext = 3;
    else
        return Fail(L, "Kesh::l_IsPointInBounds", "", Neutral::False);
    if (!Absent(L, nNext) && !Int(L, nNext, nBorder))
        return Fail(L, "Kesh::l_IsPointInBounds", "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    // Widened to 64 bits so that subtracting an extreme border, such as the lowest 32-bit value,
    // cannot overflow.
    const int64_t b = nBorder;
    // The upper edge is exclusive: with width 1000 and border 100, x passes from 100 to 899. A
    // negative border widens the area beyond the map. Without a map the answer is false and no
    // error is reported.
    lua_pushboolean(L, t && pt.x >= b && pt.x < t->GetMapWidth() - b && pt.y >= b && pt.y < t->GetMapHeight() - b);
    return 1;
}

int l_ClampPoint(lua_State* L)
{
    static const char szName[] = "Kesh::l_ClampPoint";
    const Point* p = ToPoint(L, 1);
    int32_t nBorder = 0;
    if (!p || (!Absent(L, 2) && !Int(L, 2, nBorder)))
    {
        LuaReportError(L, szName, "", 1);
        return PushPoint(L, Point(0, 0));
    }
    const Terrain* t = GetCurrentTerrain();
    if (!t)
    {
        LuaReportError(L, szName, "terrain", 1);
        // With no map to clamp against, the script gets its own argument back rather than a new
        // Point.
        lua_pushvalue(L, 1);
        return 1;
    }
    const int64_t b = nBorder;
    // Starting from a copy keeps z, as only x and y are clamped.
    Point r = *p;
    // The upper limit is applied last and so wins when the border is more than half the map. With
    // width 1000 and border 600 the limits are 600 and 399, and every x becomes 399. std::clamp
    // would be undefined with limits crossed like this.
    r.x = int32_t(std::min<int64_t>(std::max<int64_t>(p->x, b), t->GetMapWidth() - b - 1));
    r.y = int32_t(std::min<int64_t>(std::max<int64_t>(p->y, b), t->GetMapHeight() - b - 1));
    return PushPoint(L, r);
}

// Builds the normal from height differences across the point and scales it to nLength. The samples
// lie 50 to either side, so they are 100 apart, which is why z is 100. Ground falling by 100
// towards +x gives (100, 0, 100), or about (2896, 0, 2896) once normalized to 4096; with nLength
// 1000 that becomes (707, 0, 707).
Point IntegerNormal(const Terrain& t, const Point& pt, int32_t nLength)
{
    const int64_t x = pt.x, y = pt.y;
    // Takes 64-bit coordinates so that adding or subtracting 50 cannot overflow, then clamps them
    // back into the range a Point can hold.
    auto h = [&](int64_t px, int64_t py) {
        return int64_t(t.GetHeight(Point(int32_t(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
                                         int32_t(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX)))));
    };
    const Point v(int32_t(h(x - 50, y) - h(x + 50, y)), int32_t(h(x, y - 50) - h(x, y + 50)), 100);
    int32_t nx = 0, ny = 0, nz = 0;
    Point::Normalize(v, nx, ny, nz);
    // The product is formed in 64 bits because 4096 * nLength passes the 32-bit range once nLength
    // reaches 524288.
    return Point(int32_t(int64_t(nx) * nLength / 4096), int32_t(int64_t(ny) * nLength / 4096),
                 int32_t(int64_t(nz) * nLength / 4096));
}

// Shared body of both normal queries, which differ only in the name used for errors. Bad
// arguments, a missing map and a point outside the map all yield a vector straight up of length
// 4096, whatever length was asked for; the last case reports no error.
int Normal(lua_State* L, const char* szName)
{
    Point pt;
    int nNext = 0;
    int32_t nLength = 4096;
    if (!ReadXY(L, pt, nNext) || (!Absent(L, nNext) && !Int(L, nNext, nLength)))
    {
        LuaReportError(L, szName, "", 1);
        return PushPoint(L, Point(0, 0, 4096));
    }
    const Terrain* t = GetCurrentTerrain();
    if (!t)
    {
        LuaReportError(L, szName, szNoTerrain, 1);
        return PushPoint(L, Point(0, 0, 4096));
    }
    if (!InMap(*t, pt.x, pt.y))
        return PushPoint(L, Point(0, 0, 4096));
    return PushPoint(L, IntegerNormal(*t, pt, nLength));
}

int l_GetTerrainNormal(lua_State* L) { return Normal(L, "Kesh::l_GetTerrainNormal"); }
int l_GetSurfaceNormal(lua_State* L) { return Normal(L, "Kesh::l_GetSurfaceNormal"); }

int l_GetTerrainSlope(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetTerrainSlope";
    Point pt;
    int nNext = 0;
    if (!ReadXY(L, pt, nNext))
        return Fail(L, szName, "", Neutral::Zero);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName,
                    "g_pGameSession && g_pGameSession->GetRealm() && g_pGameSession->GetRealm()->GetTerrain()",
                    Neutral::Zero);
    // Here a point outside the map is reported as an error, while the height and type queries
    // accept it quietly.
    if (!InMap(*t, pt.x, pt.y))
        return Fail(L, szName, "POINT_INSIDE_MAP", Neutral::Zero);
    // The z of a normal of length 4096 is the cosine of the angle to the vertical in that scale.
    // Flat ground has z 4096 and so angle zero. The length must stay 4096 for this to hold.
    lua_pushinteger(L, Tamb::Acos(IntegerNormal(*t, pt, 4096).z));
    return 1;
}

int l_IsVerticalTerrain(lua_State* L)
{
    static const char szName[] = "Kesh::l_IsVerticalTerrain";
    Point pt;
    if (!ReadXYExactly(L, pt))
        return Fail(L, szName, "", Neutral::False);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    bool b = false;
    // The flatter the ground, the nearer z is to 1, so a small z means steep. This uses the
    // terrain's own floating-point normal, not IntegerNormal.
    if (InMap(*t, pt.x, pt.y))
        b = std::fabs(t->GetNormal(pt).z) <= Vars::const_VerticalTextureZThreshold.m_fValue;
    lua_pushboolean(L, b);
    return 1;
}

int l_GetIntersection(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetTerrainIntersection";
    const Point* p1 = ToPoint(L, 1);
    const Point* p2 = ToPoint(L, 2);
    if (lua_gettop(L) != 2 || !p1 || !p2)
        return Fail(L, szName, "", Neutral::Zero);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    const Point a = *p1, b = *p2;
    const int32_t w = t->GetHMapWidth(), hh = t->GetHMapHeight();
    const int64_t h1 = InterpolateHeightMap(a, t->GetHeightMap(), w, hh);
    const int64_t h2 = InterpolateHeightMap(b, t->GetHeightMap(), w, hh);
    // Signed heights of both ends above the ground; opposite signs mean the segment passes through
    // it.
    const int64_t d1 = int64_t(a.z) - h1, d2 = int64_t(b.z) - h2;
    // A vertical segment is left to the fallback, which already gives the ground point at its x
    // and y. An end lying exactly on the ground also goes there and is returned itself, its
    // distance being 0.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && (a.x != b.x || a.y != b.y))
    {
        // The ray always starts at the end above the ground and runs down to the other.
        const Point& from = d1 > 0 ? a : b;
        const Point& to = d1 > 0 ? b : a;
        const Vec3 origin{float(from.x), float(from.y), float(from.z)};
        // The differences are taken in 64 bits, as ends far apart could overflow 32. The direction
        // is not normalized; it spans the whole segment.
        const Vec3 dir{float(int64_t(to.x) - from.x), float(int64_t(to.y) - from.y), float(int64_t(to.z) - from.z)};
        Vec3 hit{};
        if (IntersectRayTerrain(hit, origin, dir, t->GetMapWidth(), t->GetMapHeight(), *t))
            return PushPoint(L, Point(SaturateToInt(hit.x), SaturateToInt(hit.y), SaturateToInt(hit.z)));
    }
    // Without a hit, the end nearer to the ground in height is dropped onto it; a tie picks the
    // second. With ends 200 and 50 above the ground, the second is returned with z set to the
    // ground height there.
    const bool bFirst = std::llabs(d1) < std::llabs(d2);
    Point r = bFirst ? a : b;
    r.z = int32_t(bFirst ? h1 : h2);
    return PushPoint(L, r);
}

int l_GetTerrainType(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetTerrainType";
    Point pt;
    if (!ReadXYExactly(L, pt))
        return Fail(L, szName, "", Neutral::Zero);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    int32_t nType = 0;
    // Tiles are stored row by row. With a type map 40 wide, (250, 130) is column 2 of row 1, index
    // 42. Outside the map the result stays 0, which a script cannot tell from a tile of type 0.
    if (InMap(*t, pt.x, pt.y))
        nType = t->GetTypeMap()[int64_t(pt.y / 100) * t->GetTMapWidth() + pt.x / 100];
    lua_pushinteger(L, nType);
    return 1;
}

int l_GetAllTerrainTypes(lua_State* L)
{
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_GetAllTerrainTypes", szNoTerrain, Neutral::Nil);
    // One flag for each value a type byte can take, so the lookup below cannot leave the array.
    bool aSeen[256] = {};
    const uint8_t* p = t->GetTypeMap();
    for (int64_t i = 0, n = int64_t(t->GetTMapWidth()) * t->GetTMapHeight(); i < n; ++i)
        aSeen[p[i]] = true;
    // The 8 only reserves space; the table grows if more types are found.
    lua_createtable(L, 8, 0);
    lua_Integer k = 0;
    // Going through the flags in order makes the result ascending and free of duplicates: tiles 7,
    // 3, 7 give {3, 7}, indexed from 1.
    for (int v = 0; v < 256; ++v)
        if (aSeen[v])
        {
            lua_pushinteger(L, v);
            lua_rawseti(L, -2, ++k);
        }
    return 1;
}

int l_GetTerrainsCount(lua_State* L)
{
    // Needs no map: it counts the known terrain types, not those used on the current map as
    // l_GetAllTerrainTypes does.
    lua_pushinteger(L, GetTerrainTypeCount());
    return 1;
}

int l_DumpMemoryUsed(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_DumpMemoryUsed", szNoTerrain, Neutral::None);
    t->DumpMemoryUsed();
    return 0;
}

} // namespace

// The names on the left are what scripts call. The closing null pair marks the end of a luaL_Reg
// list and must stay last.
const luaL_Reg g_aQueryFuncs[] = {
    {"GetHeight", l_GetHeight},
    {"GetSurfaceHeight", l_GetSurfaceHeight},
    {"GetAreaHeight", l_GetAreaHeight},
    {"GetMaxHeight", l_GetMaxHeight},
    {"GetMapWidth", MapDimension<0>},
    {"GetMapHeight", MapDimension<1>},
    {"GetMapSize", SizePair<0>},
    {"HeightMapSize", SizePair<1>},
    {"TypeMapSize", SizePair<2>},
    {"HeightTileSize", l_TileSize},
    {"TypeTileSize", l_TileSize},
    {"IsPointInBounds", l_IsPointInBounds},
    {"ClampPoint", l_ClampPoint},
    {"GetTerrainNormal", l_GetTerrainNormal},
    {"GetSurfaceNormal", l_GetSurfaceNormal},
    {"GetTerrainSlope", l_GetTerrainSlope},
    {"IsVerticalTerrain", l_IsVerticalTerrain},
    {"GetIntersection", l_GetIntersection},
    {"GetTerrainType", l_GetTerrainType},
    {"GetAllTerrainTypes", l_GetAllTerrainTypes},
    {"GetTerrainsCount", l_GetTerrainsCount},
    {"DumpMemoryUsed", l_DumpMemoryUsed},
    {nullptr, nullptr},
};

} // namespace Kesh::TerrainLua
