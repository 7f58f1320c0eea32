/*
 * Steps through integer cells and calls a script function on them, along a line or outward from a
 * start cell. The line walk keeps a running error to decide when the shorter axis moves. The
 * search puts its cells through one routine that checks bounds, marks, calls the visitor and
 * queues; the main loop empties that queue level by level.
 */
#include "Kesh/api/apiGridWalks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Kesh {

int l_RasterizeLine(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RasterizeLine");
    Tamb::Point a, b;
    if (!c.AtLeast(2) || !c.Point(1, a) || !c.Point(2, b) ||
        !c.Check(lua_type(L, 3) == LUA_TFUNCTION, "lua_type(L, 3) == LUA_TFUNCTION"))
        return c.FailFalse();
    // Equal ends must leave here: the loop steps before it tests, so y would move off b.y and go
    // on away from it.
    if (a.x == b.x && a.y == b.y)
        return 0;
    int64_t x = a.x, y = a.y, e = 0;
    const int64_t sx = b.x > a.x ? 1 : -1, sy = b.y > a.y ? 1 : -1;
    const int64_t ax = b.x > a.x ? int64_t(b.x) - a.x : int64_t(a.x) - b.x;
    const int64_t ay = b.y > a.y ? int64_t(b.y) - a.y : int64_t(a.y) - b.y;
    for (bool bEnd = false; !bEnd;)
    {
        if (ax > ay)
        {
            e += ay;
            // e gathers the shorter distance; once it passes the longer one, the shorter axis
            // moves a cell and the longer distance is taken off again.
            if (e > ax)
                y += sy, e -= ax;
            x += sx;
            bEnd = x == b.x;
        }
        else
        {
            e += ax;
            if (e > ay)
                x += sx, e -= ay;
            y += sy;
            bEnd = y == b.y;
        }
        lua_pushvalue(L, 3);
        LuaPushPoint(L, Tamb::Point(int32_t(x), int32_t(y), a.z));
        lua_call(L, 1, 1);
        // Just a boolean false stops the walk; a function that returns nothing leaves nil here and
        // the walk goes on.
        const bool bStop = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (bStop)
            break;
    }
    return 0;
}

namespace {

// Visited cells in 64 x 64 blocks, made as the search reaches them: the script's sides can be
// far larger than any memory.
class VisitedCells
{
public:
    // Marks the cell; false when it was marked already.
    bool Mark(uint32_t x, uint32_t y)
    {
        // The key has 10 bits for the block column, enough for x up to 65535. Cell (130, 70) lies
        // in block (2, 1): key 1026, word 6, bit 2.
        std::unique_ptr<uint64_t[]>& p = m_Blocks[(y >> 6) << 10 | (x >> 6)];
        if (!p)
        {
            p = std::make_unique<uint64_t[]>(64);
            std::memset(p.get(), 0, 64 * sizeof(uint64_t));
        }
        uint64_t& w = p[y & 63];
        const uint64_t bit = uint64_t(1) << (x & 63);
        if (w & bit)
            return false;
        w |= bit;
        return true;
    }

private:
    std::unordered_map<uint32_t, std::unique_ptr<uint64_t[]>> m_Blocks;
};

struct SearchEntry
{
    uint16_t x, y, px, py;
};

struct Search
{
    Search(lua_State* pL, uint32_t w, uint32_t h) : L(pL), uWidth(w), uHeight(h) {}

    lua_State* L;
    uint32_t uWidth, uHeight;
    int64_t nDepth = 0;
    bool bStop = false;
    VisitedCells visited;
    std::deque<SearchEntry> queue;

    void Offer(uint16_t x, uint16_t y, uint16_t px, uint16_t py)
    {
        // Bounds come first, so no block is made for an outside cell. Marking precedes the call,
        // so a cell the visitor refuses is not offered again from another neighbour.
        if (x >= uWidth || y >= uHeight || !visited.Mark(x, y))
            return;
        lua_pushvalue(L, 4);
        lua_pushinteger(L, x);
        lua_pushinteger(L, y);
        lua_pushinteger(L, nDepth);
        lua_pushinteger(L, px);
        lua_pushinteger(L, py);
        lua_call(L, 5, 1);
        bool bExpand = true;
        if (lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "break") == 0)
            bStop = true, bExpand = false;
        else if (lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1))
            bExpand = false;
        lua_pop(L, 1);
        if (bExpand)
            queue.push_back({x, y, px, py});
    }
};

uint32_t SearchSide(int32_t n)
{
    return n <= 0 ? 0u : uint32_t(std::min<int32_t>(n, 65536));
}

} // namespace

int l_BreadthFirstSearch(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_BreadthFirstSearch");
    Tamb::Point start;
    int32_t nWidth = 0, nHeight = 0;
    if (!c.AtLeast(3) || !c.Point(1, start) || !c.Int(2, nWidth) || !c.Int(3, nHeight))
        return c.Fail();
    // Offer copies the visitor from index 4, so that slot must exist; a missing argument becomes
    // nil.
    lua_settop(L, std::max(lua_gettop(L), 4));
    Search s(L, SearchSide(nWidth), SearchSide(nHeight));
    const uint16_t x0 = uint16_t(start.x), y0 = uint16_t(start.y);
    s.Offer(x0, y0, x0, y0);
    s.nDepth = 1;
    // nLeft counts the queued cells of the current level; when it runs out, the queue holds
    // exactly the next level and the depth goes up.
    size_t nLeft = s.queue.size();
    while (!s.queue.empty())
    {
        const SearchEntry e = s.queue.front();
        s.queue.pop_front();
        if (s.bStop)
            break;
        // At 0, one less wraps to 65535, which the bounds test refuses when the side is below
        // 65536.
        s.Offer(uint16_t(e.x + 1), e.y, e.x, e.y);
        s.Offer(e.x, uint16_t(e.y - 1), e.x, e.y);
        s.Offer(uint16_t(e.x - 1), e.y, e.x, e.y);
        s.Offer(e.x, uint16_t(e.y + 1), e.x, e.y);
        if (--nLeft == 0)
        {
            ++s.nDepth;
            nLeft = s.queue.size();
        }
    }
    return 0;
}

} // namespace Kesh
