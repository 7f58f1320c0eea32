// Hex shapes: footprints from entity surfaces, shape against shape, the ring around a shape,
// and placed shapes measured in the world.
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/math/mathPolygon.h"
#include "hex/hexArgs.h"
#include "hex/hexShapes.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Packs a hex into one set key: the first coordinate fills the upper 32 bits, the second the lower
// 32. The second is cut to uint32_t so that a negative value cannot spread its sign into the upper
// half: (1, -1) gives 0x1FFFFFFFF. Distinct int32 pairs therefore never share a key.
int64_t Key(int64_t x, int64_t y)
{
    return int64_t(uint64_t(x) << 32 | uint32_t(y));
}

// A list of new 2D points.
void PushHexList(lua_State* L, const std::vector<Hex>& hexes)
{
    lua_createtable(L, int(hexes.size()), 0);
    lua_Integer i = 0;
    for (const Hex& h : hexes)
    {
        LuaPushPoint(L, Tamb::Point(h.q, h.r));
        // The table lies just below the new point, hence -2. Lua lists count from 1, so the index
        // is raised before the store.
        lua_rawseti(L, -2, ++i);
    }
}

// Squared distance, saturated.
uint64_t Squared(int64_t dx, int64_t dy)
{
    // Differences of two int32 coordinates reach 4294967295, whose square no longer fits int64,
    // and the sum of two such squares passes 2^64. The sum is made in 128 bits and capped, so a
    // huge distance cannot wrap round and look short.
    const unsigned __int128 s = (unsigned __int128)(__int128(dx) * dx) + (unsigned __int128)(__int128(dy) * dy);
    return s > UINT64_MAX ? UINT64_MAX : uint64_t(s);
}

// The shape placed at an origin and angle, in world points.
void PlaceInWorld(const std::vector<Tamb::Point>& shape, const Tamb::Point& origin, int32_t nAngle,
                  std::vector<Tamb::Point>& out)
{
    const int32_t k = HexDirectionFromAngle(nAngle);
    out.clear();
    for (const Tamb::Point& e : shape)
    {
        const Hex d = HexRotate(Hex{e.x, e.y}, k);
        // A step in q moves 1000 along x; a step in r moves 500 along x and 866 along y, which is
        // again a length of about 1000. A rotated element (2, 1) lands at the origin plus (2500,
        // 866).
        out.emplace_back(int32_t(int64_t(origin.x) + 1000 * int64_t(d.q) + 500 * int64_t(d.r)),
                         int32_t(int64_t(origin.y) + 866 * int64_t(d.r)));
    }
}

// The buffers of the two measures, reused from call to call.
std::vector<Tamb::Point>& ShapeBuffer()
{
    static std::vector<Tamb::Point> s_v;
    return s_v;
}
std::vector<Tamb::Point>& PlacedBuffer()
{
    static std::vector<Tamb::Point> s_v;
    return s_v;
}

} // namespace

// Tests each cell of a padded box round the corners against the triangles, then floods the box
// from one corner; cells neither covered nor flooded are the enclosed ones. When it returns false
// both lists are empty and uHash has not been written.
bool ComputeSurfaceHexShapes(const Entity* pEntity, int32_t nState, uint32_t uMask, std::vector<Hex>& covered,
                             std::vector<Hex>& enclosed, uint64_t& uHash)
{
    covered.clear();
    enclosed.clear();
    const uint32_t m = uMask - 1;
    // Rounds the mask up to a power of two and takes the exponent, with 1 as the least result.
    // Mask 5 gives m = 4 with 29 leading zeros, so t is 3; masks 6 to 8 give 3 as well. Zero is
    // handled apart because __builtin_clz(0) is undefined.
    const int32_t t = m ? 32 - __builtin_clz(m) : 1;
    const uint64_t n = t < nStateSurfaceTypes ? pEntity->GetSurfaceCount(nState, t) : 0;
    const Entity::Surface* pSurfaces = n ? pEntity->GetSurfaces(nState, t) : nullptr;
    if (!pSurfaces)
    {
        uHash = Tamb::XXHash64(nullptr, 0, 0x12345678);
        return true;
    }
    int64_t q0 = INT64_MAX, q1 = INT64_MIN, r0 = INT64_MAX, r1 = INT64_MIN;
    for (uint64_t i = 0; i < n; ++i)
        for (const Tamb::Point& c : pSurfaces[i].m_aCorners)
        {
            const Hex h = WorldToHex(c);
            q0 = std::min<int64_t>(q0, h.q), q1 = std::max<int64_t>(q1, h.q);
            r0 = std::min<int64_t>(r0, h.r), r1 = std::max<int64_t>(r1, h.r);
        }
    // The margin lets the flood pass round the footprint. Corners that all lie in hex (0, 0) give
    // a box from -2 to 2 on both axes, 25 cells.
    q0 -= 2, r0 -= 2, q1 += 2, r1 += 2;
    const int64_t w = q1 - q0 + 1, hgt = r1 - r0 + 1;
    // Entities are read from files: a footprint beyond any building is refused.
    if (w * hgt > (int64_t(1) << 22))
        return false;
    std::vector<uint8_t> cells(size_t(w * hgt), 0); // 1 covered, 2 reached from outside
    for (int64_t q = q0; q <= q1; ++q)
        for (int64_t r = r0; r <= r1; ++r)
        {
            const Tamb::Point c = HexToWorld(int32_t(q), int32_t(r));
            Tamb::Point hexagon[6];
            for (int k = 0; k < 6; ++k)
                hexagon[k] = Tamb::Point(c.x + HexCorners[k][0], c.y + HexCorners[k][1]);
            for (uint64_t i = 0; i < n; ++i)
                if (::PolyIntersectsPoly2D(hexagon, 6, pSurfaces[i].m_aCorners, 3))
                {
                    // Cells are stored q by q, hgt entries for each q, and the later loops use the
                    // same index. One touching triangle is enough, so the rest are skipped.
                    cells[size_t((q - q0) * hgt + (r - r0))] = 1;
                    break;
                }
        }
    std::vector<std::pair<int64_t, int64_t>> stack{{q0, r0}};
    cells[0] = cells[0] ? cells[0] : 2;
    if (cells[0] == 1)
        stack.clear();
    while (!stack.empty())
    {
        const auto [q, r] = stack.back();
        stack.pop_back();
        for (const auto& d : HexDirections)
        {
            const int64_t nq = q + d[0], nr = r + d[1];
            if (nq < q0 || nq > q1 || nr < r0 || nr > r1)
                continue;
            uint8_t& c = cells[size_t((nq - q0) * hgt + (nr - r0))];
            if (c)
                continue;
            // Marked when pushed, not when popped, so a cell enters the stack at most once and the
            // flood ends.
            c = 2;
            stack.emplace_back(nq, nr);
        }
    }
    std::vector<int32_t> records;
    for (int64_t q = q0; q <= q1; ++q)
        for (int64_t r = r0; r <= r1; ++r)
        {
            const uint8_t c = cells[size_t((q - q0) * hgt + (r - r0))];
            if (c == 1)
            {
                covered.push_back(Hex{int32_t(q), int32_t(r)});
                // The third value is the same in each record, so the hash depends only on the
                // covered hexes. The fixed walk order, q and then r, makes equal footprints hash
                // alike.
                records.insert(records.end(), {int32_t(q), int32_t(r), Tamb::nInvalidZ});
            }
            else if (c == 0)
                enclosed.push_back(Hex{int32_t(q), int32_t(r)});
        }
    // Records of three little-endian int32 (the host's order).
    uHash = Tamb::XXHash64(records.data(), records.size() * sizeof(int32_t), 0x12345678);
    return true;
}

int l_GetSurfaceHexShapes(lua_State* L)
{
    const char* szName = "Kesh::l_GetSurfaceHexShapes";
    Entity* pEntity = nullptr;
    int32_t nState = 0, nMask = 5;
    if (lua_gettop(L) < 2 || LuaGetEntity(L, pEntity) || !pEntity || !HexGetInt(L, 2, nState) ||
        (lua_gettop(L) >= 3 && !lua_isnil(L, 3) && !HexGetInt(L, 3, nMask)))
        return HexFail(L, szName);
    std::vector<Hex> covered, enclosed;
    uint64_t uHash = 0;
    if (!ComputeSurfaceHexShapes(pEntity, nState, uint32_t(nMask), covered, enclosed, uHash))
        return HexFail(L, szName);
    PushHexList(L, covered);
    PushHexList(L, enclosed);
    // Lua integers are signed, so a hash with its top bit set reaches the script as a negative
    // number with the same bits.
    lua_pushinteger(L, lua_Integer(uHash));
    return 3;
}

// In "subset" mode the answer is whether each element of the first shape, once moved, equals some
// element of the second. In the other mode it is whether at least one moved element lies on or
// next to one of the second.
int l_CheckHexSurfaces(lua_State* L)
{
    std::vector<Tamb::Point> a, b;
    HexReadShape(L, 1, a);
    HexReadShape(L, 2, b);
    bool bSubset = false;
    if (lua_gettop(L) >= 3)
    {
        size_t nLen = 0;
        const char* s = LuaToStringOrPStr(L, 3, nLen);
        // Only this exact word selects subset mode; a missing or different third argument means
        // the nearness test.
        bSubset = s && nLen == 6 && std::string_view(s, nLen) == "subset";
    }
    Tamb::Point offset(0, 0);
    if (lua_gettop(L) >= 4 && LuaGetPoint(L, 4, offset))
        offset = Tamb::Point(0, 0);
    int32_t m = 0, d = 0;
    if (lua_gettop(L) >= 5 && !HexGetInt(L, 5, m))
        m = 0;
    if (lua_gettop(L) >= 6 && !HexGetInt(L, 6, d))
        d = 0;
    m %= 6, d %= 6;
    // The remainder keeps the sign of d, so -1 becomes 5 here. That holds the later rotation count
    // 5 - d within 0 to 5.
    if (d < 0)
        d += 6;
    // Settled before the loop for both modes: an empty second shape matches only an empty first
    // one, and an empty first shape gives true.
    if (b.empty() || a.empty())
    {
        lua_pushboolean(L, b.empty() ? a.empty() : true);
        return 1;
    }
    for (const Tamb::Point& e : a)
    {
        // The order matters: turn by m, shift by the offset, then turn the shifted hex by 5 - d.
        // The last turn thus moves the offset too.
        Hex h = HexRotate(Hex{e.x, e.y}, m);
        h.q = int32_t(int64_t(h.q) + offset.x), h.r = int32_t(int64_t(h.r) + offset.y);
        // Height is shifted only when both the element and the offset have one; otherwise the
        // element keeps its own z. Only the subset comparison looks at it.
        const int32_t z = e.Is3D() && offset.Is3D() ? int32_t(int64_t(e.z) + offset.z) : e.z;
        h = HexRotate(h, 5 - d);
        bool bNear = false;
        for (const Tamb::Point& o : b)
        {
            if (bSubset ? (o.x == h.q && o.y == h.r && o.z == z) : HexDistance(h.q, h.r, o.x, o.y) <= 1)
            {
                bNear = true;
                break;
            }
        }
        if (bSubset && !bNear)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        if (!bSubset && bNear)
        {
            lua_pushboolean(L, 1);
            return 1;
        }
    }
    // Getting here means that no element decided the answer early: in subset mode all were found,
    // in the other mode none was near.
    lua_pushboolean(L, bSubset);
    return 1;
}

// Collects the neighbours of the shape's elements in order of first sight, leaving out 2D cells of
// either shape. A single 2D hex with nothing excluded yields its six neighbours. If nothing
// remains the script gets no result instead of an empty table.
int l_GetPeripheralHexShape(lua_State* L)
{
    std::vector<Tamb::Point> shape, excluded;
    if (lua_gettop(L) < 1 || !HexReadShape(L, 1, shape))
        return HexFail(L, "Kesh::l_GetPeripheralHexShape");
    if (lua_gettop(L) >= 2)
        HexReadShape(L, 2, excluded);
    std::unordered_set<int64_t> blocked, listed;
    for (const auto* v : {&shape, &excluded})
        for (const Tamb::Point& e : *v)
            if (!e.Is3D())
                blocked.insert(Key(e.x, e.y));
    std::vector<Hex> out;
    for (const Tamb::Point& e : shape)
        for (const auto& d : HexDirections)
        {
            const Hex c{int32_t(int64_t(e.x) + d[0]), int32_t(int64_t(e.y) + d[1])};
            const int64_t k = Key(c.q, c.r);
            // The insert both tests and records the cell, so a neighbour shared by two elements is
            // listed once.
            if (blocked.count(k) || !listed.insert(k).second)
                continue;
            out.push_back(c);
        }
    if (out.empty())
        return 0;
    PushHexList(L, out);
    return 1;
}

// Accepts either an object, which supplies origin and angle, with the target third, or a point and
// an angle with the target fourth. The stop distance follows the target. Returns the distance and
// the position of the chosen hex.
int l_HexShapeLinearDist(lua_State* L)
{
    const char* szName = "Kesh::HexShapeLinearDist";
    std::vector<Tamb::Point>& shape = ShapeBuffer();
    const int n = lua_gettop(L);
    if (n < 3 || !HexReadShape(L, 1, shape))
        return HexFail(L, szName);
    Tamb::Point origin, target;
    int32_t nAngle = 0;
    int nTarget = 0;
    if (lua_istable(L, 2))
    {
        GameObject* p = HexGetObject(L, 2);
        if (!p)
            return HexFail(L, szName);
        origin = p->GetVisualPos();
        nAngle = p->GetWorldAngle();
        nTarget = 3;
    }
    else
    {
        if (n < 4 || LuaGetPoint(L, 2, origin) || !HexGetInt(L, 3, nAngle))
            return HexFail(L, szName);
        nTarget = 4;
    }
    if (LuaGetPointOrObjectPos(L, nTarget, target))
        return HexFail(L, szName);
    int32_t nStop = 1155;
    if (n > nTarget && !lua_isnil(L, nTarget + 1) && !HexGetInt(L, nTarget + 1, nStop))
        return HexFail(L, szName);
    // Must come before the squaring, which would lose the sign: -5 would act as 5.
    if (nStop < 0)
        return HexFail(L, szName, "nStopDist >= 0");
    if (shape.empty())
        return 0;
    std::vector<Tamb::Point>& placed = PlacedBuffer();
    PlaceInWorld(shape, origin, nAngle, placed);
    const uint64_t uStop = uint64_t(nStop) * uint64_t(nStop);
    uint64_t uBest = UINT64_MAX;
    size_t nBest = 0;
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const uint64_t s = Squared(int64_t(placed[i].x) - target.x, int64_t(placed[i].y) - target.y);
        if (i == 0 || s < uBest)
            uBest = s, nBest = i;
        // The first hex within the stop distance wins, even if a later one is closer. With a stop
        // of 1155 and distances 3000, 1100 and 200 the answer is 1100; the nearest hex is returned
        // only when none is within the stop.
        if (s <= uStop)
        {
            uBest = s, nBest = i;
            break;
        }
    }
    lua_pushinteger(L, uBest ? HexRoot64(uBest) : 0);
    lua_pushinteger(L, placed[nBest].x);
    lua_pushinteger(L, placed[nBest].y);
    return 3;
}

// The circle is centred on the bounding box of the placed hex centres and reaches to the farthest
// of them, so it need not be the smallest circle. Success gives radius, x and y; the failure paths
// give a single 0.
int l_HexBoundingCircle(lua_State* L)
{
    const char* szName = "Kesh::HexBoundingCircle";
    std::vector<Tamb::Point>& shape = ShapeBuffer();
    GameObject* p = nullptr;
    if (lua_gettop(L) != 2 || !HexReadShape(L, 1, shape) || !(p = HexGetObject(L, 2)))
    {
        LuaReportError(L, szName, "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    if (shape.empty())
    {
        LuaReportError(L, szName, "uSize > 0", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    std::vector<Tamb::Point>& placed = PlacedBuffer();
    PlaceInWorld(shape, p->GetVisualPos(), p->GetWorldAngle(), placed);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const Tamb::Point& pt : placed)
    {
        if (pt.x == INT32_MIN || pt.y == INT32_MIN)
        {
            lua_pushinteger(L, 0);
            return 1;
        }
        x0 = std::min<int64_t>(x0, pt.x), x1 = std::max<int64_t>(x1, pt.x);
        y0 = std::min<int64_t>(y0, pt.y), y1 = std::max<int64_t>(y1, pt.y);
    }
    // The added 1 rounds a half up for positive sums: 0 and 1001 give 501. The sum is 64-bit, so
    // two large int32 coordinates cannot overflow it.
    const int64_t cx = (x0 + x1 + 1) / 2, cy = (y0 + y1 + 1) / 2;
    uint64_t uMax = 0;
    for (const Tamb::Point& pt : placed)
        uMax = std::max(uMax, Squared(pt.x - cx, pt.y - cy));
    lua_pushinteger(L, HexRoot64(uMax));
    lua_pushinteger(L, cx);
    lua_pushinteger(L, cy);
    return 3;
}

} // namespace Kesh
