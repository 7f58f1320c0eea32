// Supply grids: per hex six link bits, six connector bits, a joint bit and a tunnel bit. The
// functions keep both ends of a link consistent and report pairs of hexes (a hex and its
// neighbour) for the scripts to act on. Cells outside a grid read 0, count as visited and
// ignore writes.
#include <algorithm>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/math/mathGrid.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// In a cell, link k is bit k and connector k is bit 8 + k, for k from 0 to 5. A value of 0x0181 is
// a joint with a link and a connector in direction 0.
constexpr uint32_t uJointBit = 0x80;
constexpr uint32_t uTunnelBit = 0x8000;

// Turns a six-bit direction set by d steps, wrapping bit 5 round to bit 0: 100001 turned by 1
// becomes 000011. Needs d from 0 to 5 and no bits of x above the sixth, since the right shift
// would bring those into the result.
uint32_t RotateDirections(uint32_t x, int32_t d)
{
    return d == 0 ? (x & 0x3F) : (((x << d) | (x >> (6 - d))) & 0x3F);
}

Hex Neighbour(Hex h, int k)
{
    // Added in 64 bits because signed int32 overflow is undefined at the edge of the range.
    return Hex{int32_t(int64_t(h.q) + HexDirections[k][0]), int32_t(int64_t(h.r) + HexDirections[k][1])};
}

// The pair list under construction: a table of 2D points, made on the first pair.
struct PairList
{
    lua_State* L;
    // Absolute stack index of the table, with 0 meaning not made yet, as no Lua stack slot has
    // index 0. Code that runs between calls of Add must leave the stack as it found it, or the
    // index no longer points at the table.
    int nTable = 0;
    // Counts points, not pairs: each Add raises it by two.
    lua_Integer n = 0;

    void Add(Hex a, Hex b)
    {
        if (!nTable)
        {
            lua_newtable(L);
            nTable = lua_gettop(L);
        }
        LuaPushPoint(L, Tamb::Point(a.q, a.r));
        lua_rawseti(L, nTable, ++n);
        LuaPushPoint(L, Tamb::Point(b.q, b.r));
        lua_rawseti(L, nTable, ++n);
    }
    int Result() const
    {
        // Without pairs the script receives no value at all, not an empty table.
        if (!nTable)
            return 0;
        lua_pushvalue(L, nTable);
        return 1;
    }
};

bool Truthy(lua_State* L, int i)
{
    return i <= lua_gettop(L) && lua_toboolean(L, i);
}

uint32_t OptionalMask(lua_State* L, int i)
{
    int32_t n = 0;
    // An absent or unreadable mask becomes 0, which places no condition on a cell in the walk.
    if (i > lua_gettop(L) || !HexGetInt(L, i, n))
        return 0;
    return uint32_t(n);
}

} // namespace

// Turns each shape element's word to the building's direction, stores it unless previewing, and
// reports the connections that could be made. It adds no link bits to neighbours;
// l_SupplyGridAddConnection sets links on both ends.
int l_SupplyGridApplyBuilding(lua_State* L)
{
    const char* szName = "Kesh::l_SupplyGridApplyBuilding";
    Tamb::Grid* pGrid = nullptr;
    GameObject* pObject = nullptr;
    std::vector<Tamb::Point> shape;
    if (lua_gettop(L) < 4 || CheckGridArg(L, 1, pGrid) || !(pObject = HexGetObject(L, 2)) ||
        !HexReadShape(L, 3, shape) || !lua_istable(L, 4))
        return HexFail(L, szName);
    const bool bPreview = Truthy(L, 5), bFlag = Truthy(L, 6);
    const Hex origin = ObjectHex(pObject);
    const int32_t d = ObjectHexDirection(pObject);
    PairList pairs{L, 0, 0};
    for (size_t i = 0; i < shape.size(); ++i)
    {
        lua_geti(L, 4, lua_Integer(i + 1));
        int32_t nw = 0;
        if (lua_type(L, -1) != LUA_TNUMBER || !HexGetInt(L, -1, nw))
            nw = 0;
        // Has to happen before any pair is added: a pair table created above this value would be
        // the one popped.
        lua_pop(L, 1);
        const uint32_t w = uint32_t(nw);
        const Hex h = HexPlace(origin, shape[i], d);
        const uint32_t E = RotateDirections(w & 0x3F, d), D = RotateDirections((w >> 8) & 0x3F, d);
        // From the script's word only bits 7 and 14 pass unchanged; links and connectors are put
        // back rotated, and bit 6 comes from the flag alone. Word 0x0181 with d = 1 and no flag
        // becomes 0x0282.
        const uint32_t v = (w & 0x4080) | E | (D << 8) | (bFlag ? 64u : 0u);
        if (!bPreview)
            HexSet(pGrid, h, v);
        for (int k = 0; k < 6; ++k)
        {
            if (!(D & (1u << k)))
                continue;
            const Hex n = Neighbour(h, k);
            const uint32_t g = HexGet(pGrid, n);
            // A pair needs connectors facing each other from both hexes and a joint on at least
            // one of them. When not previewing, the neighbour read also sees elements of this
            // shape that were stored earlier in the loop.
            if ((g & (1u << (8 + HexOpposite(k)))) && ((v | g) & uJointBit))
                pairs.Add(h, n);
        }
    }
    return pairs.Result();
}

// Reports and cuts the links of each hex under the shape. Outside preview, cutting also clears the
// neighbour's bit, so a link between two hexes of the shape is reported from the first one only; a
// preview clears nothing and can report it from both.
int l_SupplyGridRemoveBuilding(lua_State* L)
{
    const char* szName = "Kesh::l_SupplyGridRemoveBuilding";
    Tamb::Grid* pGrid = nullptr;
    GameObject* pObject = nullptr;
    std::vector<Tamb::Point> shape;
    if (lua_gettop(L) < 3 || CheckGridArg(L, 1, pGrid) || !(pObject = HexGetObject(L, 2)) ||
        !HexReadShape(L, 3, shape))
        return HexFail(L, szName);
    const bool bPreview = Truthy(L, 4);
    const Hex origin = ObjectHex(pObject);
    const int32_t d = ObjectHexDirection(pObject);
    PairList pairs{L, 0, 0};
    for (const Tamb::Point& e : shape)
    {
        const Hex h = HexPlace(origin, e, d);
        // The old value is taken before the cell is cleared, because the loop below still needs
        // its links and connectors.
        const uint32_t u = HexGet(pGrid, h);
        if (!bPreview)
            HexSet(pGrid, h, 0);
        for (int k = 0; k < 6; ++k)
        {
            if (!(u & (1u << k)) || !(u & (1u << (8 + k))))
                continue;
            const Hex n = Neighbour(h, k);
            if (!bPreview)
                HexSet(pGrid, n, HexGet(pGrid, n) & ~HexOppositeDirectionBits[k]);
            pairs.Add(h, n);
        }
    }
    return pairs.Result();
}

// Succeeds only if the second point is 2D and a direct neighbour of the first; otherwise nothing
// is written or returned. Connector bits are not consulted, and existing bits of both cells are
// kept.
int l_SupplyGridAddConnection(lua_State* L)
{
    const char* szName = "Kesh::l_SupplyGridAddConnection";
    Tamb::Grid* pGrid = nullptr;
    Tamb::Point a, b;
    if (lua_gettop(L) != 3 || CheckGridArg(L, 1, pGrid) || LuaGetPoint(L, 2, a) || LuaGetPoint(L, 3, b))
        return HexFail(L, szName);
    if (b.Is3D())
        return 0;
    for (int k = 0; k < 6; ++k)
    {
        if (int64_t(a.x) + HexDirections[k][0] != b.x || int64_t(a.y) + HexDirections[k][1] != b.y)
            continue;
        const Hex ha{a.x, a.y}, hb{b.x, b.y};
        const uint32_t ua = HexGet(pGrid, ha), ub = HexGet(pGrid, hb);
        HexSet(pGrid, ha, ua | HexDirectionBits[k]);
        HexSet(pGrid, hb, ub | HexOppositeDirectionBits[k]);
        lua_pushboolean(L, 1);
        return 1;
    }
    return 0;
}

namespace {

// A grid's cells read and written inline when it is dense with storage (the cell width a run-
// time shift), else through the grid's calls; cells outside read 0 and ignore writes.
struct WalkCells
{
    Tamb::Grid* g = nullptr;
    // Stays null if no dense layout matched; Get and Set then go through the grid's own calls.
    uint32_t* p = nullptr;
    uint64_t stride = 0;
    uint32_t rowShift = 0, bitShift = 0, mask = 0;
    int32_t w = 0, h = 0;

    explicit WalkCells(Tamb::Grid* pGrid) : g(pGrid), w(pGrid->GetWidth()), h(pGrid->GetHeight())
    {
        auto dense = [&](auto* d, uint32_t nRowShift, uint32_t nBitShift) {
            if (!d || !d->GetData())
                return false;
            p = d->GetData(), stride = uint64_t(w), rowShift = nRowShift, bitShift = nBitShift;
            mask = d->GetMaxValue();
            return true;
        };
        // The chain stops at the first type that fits. The two numbers are the log2 of cells per
        // word and of bits per cell, so they add up to 5 for a 32-bit word.
        dense(dynamic_cast<Tamb::BitGrid<1>*>(pGrid), 5, 0) || dense(dynamic_cast<Tamb::BitGrid<8>*>(pGrid), 2, 3) ||
            dense(dynamic_cast<Tamb::BitGrid<16>*>(pGrid), 1, 4) || dense(dynamic_cast<Tamb::BitGrid<32>*>(pGrid), 0, 5);
    }
    bool Inside(int64_t c, int64_t r) const { return c >= 0 && r >= 0 && c < w && r < h; }
    uint32_t Shift(int64_t r) const { return (uint32_t(r) & ((1u << rowShift) - 1)) << bitShift; }
    uint32_t Get(Hex hex) const
    {
        const int64_t c = HexCol64(hex);
        if (!Inside(c, hex.r))
            return 0;
        if (!p)
            return g->Get(int32_t(c), hex.r);
        // Rows that follow each other share a word. In a 10-wide grid of 8-bit cells, column 3,
        // row 6 is word 3 + 10 * 1 = 13, shifted by (6 & 3) * 8 = 16.
        return (p[uint64_t(c) + stride * (uint64_t(hex.r) >> rowShift)] >> Shift(hex.r)) & mask;
    }
    void Set(Hex hex, uint32_t v)
    {
        const int64_t c = HexCol64(hex);
        if (!Inside(c, hex.r))
            return;
        if (!p)
            return g->Set(int32_t(c), hex.r, v);
        uint32_t& word = p[uint64_t(c) + stride * (uint64_t(hex.r) >> rowShift)];
        const uint32_t shift = Shift(hex.r);
        // The value is masked as well as the old bits, so one too wide for a cell cannot spill
        // into the rows beside it.
        word = (word & ~(mask << shift)) | ((v & mask) << shift);
    }
};

// One walk over a network. Its storage is owned here, so that an error raised by the tunnel
// function (thrown through this frame) frees it.
struct SupplyWalk
{
    lua_State* L = nullptr;
    WalkCells grid, visited;
    uint32_t uRequired = 0;
    uint32_t uForbidden = 0;
    bool bFrontier = false;

    struct Entry
    {
        Hex hex;
        // Directions still to be tried from this hex; Run clears them one by one.
        uint32_t uBits;
    };
    std::vector<Hex> queue;
    // The queues are read by a moving index and never shrink, which gives first-in, first-out
    // order without shifting elements.
    size_t nQueueHead = 0;
    std::vector<Entry> frontier;
    size_t nFrontierHead = 0;
    // The cells marked by this walk, one bit per cell inside both grids. Also kept here: a
    // visited grid that stores nothing (freed) must not make the walk endless.
    int64_t nMarkedWidth = 0, nMarkedHeight = 0;
    std::vector<uint64_t> marked;

    SupplyWalk(Tamb::Grid* pGrid, Tamb::Grid* pVisited) : grid(pGrid), visited(pVisited)
    {
        nMarkedWidth = std::min(grid.w, visited.w), nMarkedHeight = std::min(grid.h, visited.h);
        // Rounded up to whole words: 10 by 10 cells need (100 + 63) / 64 = 2.
        marked.assign(size_t((std::max<int64_t>(nMarkedWidth, 0) * std::max<int64_t>(nMarkedHeight, 0) + 63) / 64), 0);
    }

    // Cells outside either grid count as visited, which keeps the walk within both. Marks already
    // in the script's grid count too, so calls that share one do not walk a region twice.
    bool Visited(Hex h) const
    {
        const int64_t c = HexCol64(h);
        if (c < 0 || h.r < 0 || c >= nMarkedWidth || h.r >= nMarkedHeight)
            return true;
        const uint64_t k = uint64_t(h.r) * uint64_t(nMarkedWidth) + uint64_t(c);
        return (marked[k >> 6] >> (k & 63)) & 1 || visited.Get(h);
    }
    void Mark(Hex h)
    {
        visited.Set(h, 1);
        const int64_t c = HexCol64(h);
        if (c < 0 || h.r < 0 || c >= nMarkedWidth || h.r >= nMarkedHeight)
            return;
        const uint64_t k = uint64_t(h.r) * uint64_t(nMarkedWidth) + uint64_t(c);
        marked[k >> 6] |= uint64_t(1) << (k & 63);
    }
    bool Passes(uint32_t v) const { return (v & uRequired) == uRequired && (v & uForbidden) == 0; }

    // Queues the unvisited neighbours this cell links to and gathers its open connectors for the
    // frontier. The hex is taken by value because the pushes below may move the queue's storage.
    void Visit(Hex c)
    {
        const uint32_t D = grid.Get(c);
        // Connectors that carry no link yet: for D = 0x0301 the connectors are 0 and 1, direction
        // 0 is linked, and E keeps only direction 1.
        uint32_t E = ((D >> 8) & 0x3F) & ~D;
        for (int k = 0; k < 6; ++k)
        {
            const Hex n = Neighbour(c, k);
            if (D & (1u << k))
            {
                if (!Visited(n) && Passes(grid.Get(n)))
                {
                    Mark(n);
                    queue.push_back(n);
                }
            }
            else if (E & (1u << k))
            {
                const uint32_t g = grid.Get(n);
                if (Visited(n) || !(g & (1u << (8 + HexOpposite(k)))) || !((D | g) & uJointBit))
                    E &= ~(1u << k);
            }
        }
        if (D & uTunnelBit)
            FollowTunnel(c);
        if (bFrontier && E)
            frontier.push_back(Entry{c, E});
    }

    // Asks the script for the far end of a tunnel and reads the last two results as q and r. The
    // far hex is queued without the mask test that linked neighbours must pass.
    void FollowTunnel(Hex c)
    {
        const int nTop = lua_gettop(L);
        lua_getglobal(L, "GetTunnelAdjacency");
        lua_pushnumber(L, lua_Number(c.q));
        lua_pushnumber(L, lua_Number(c.r));
        lua_call(L, 2, LUA_MULTRET); // unprotected: its error ends the walk
        const int nResults = lua_gettop(L) - nTop;
        Hex t;
        bool bOk = nResults >= 2 && !lua_isnil(L, -1);
        for (int i = 0; bOk && i < 2; ++i)
        {
            int isnum = 0;
            const lua_Number v = lua_tonumberx(L, -2 + i, &isnum);
            // Truncated toward zero; what no int32 holds is malformed.
            bOk = isnum && v > -2147483649.0 && v < 2147483648.0;
            if (bOk)
                (i ? t.r : t.q) = int32_t(v);
        }
        // Drops the results however many came back, so the pair table's index stays valid.
        lua_settop(L, nTop);
        if (bOk && !Visited(t))
        {
            Mark(t);
            queue.push_back(t);
        }
    }

    // Follows links and tunnels until the queue is empty, and only then crosses one open connector
    // before draining the queue again. A hex that can be reached by existing links is thus never
    // reported as a new connection. The start hex is not tested against the masks.
    void Run(Hex start, PairList& pairs)
    {
        Mark(start);
        queue.push_back(start);
        for (;;)
        {
            while (nQueueHead < queue.size())
                Visit(queue[nQueueHead++]);
            if (nFrontierHead >= frontier.size())
                break;
            // Fetched anew on each round, since Visit may have grown the frontier and moved its
            // storage. Nothing in the inner loop adds to the frontier.
            Entry& e = frontier[nFrontierHead];
            while (e.uBits)
            {
                // Takes the lowest direction and clears it: 010100 gives k = 2 and leaves 010000.
                const int k = __builtin_ctz(e.uBits);
                e.uBits &= e.uBits - 1;
                const Hex n = Neighbour(e.hex, k);
                // Checked again because the walk may have reached this hex since the entry was
                // made.
                if (Visited(n))
                    continue;
                // A neighbour that fails the masks is still reported but neither marked nor
                // entered, so another hex may report it again.
                if (Passes(grid.Get(n)))
                {
                    Mark(n);
                    queue.push_back(n);
                }
                pairs.Add(e.hex, n);
                break;
            }
            // An entry with directions left is resumed after the newly joined part has been
            // walked.
            if (!frontier[nFrontierHead].uBits)
                ++nFrontierHead;
        }
    }
};

} // namespace

// The walk starts at the first shape element only. Its reach is left in the visited grid; pairs
// are collected only when the seventh argument is true, so without it the script gets no result.
int l_SupplyGridExpand(lua_State* L)
{
    const char* szName = "Kesh::l_SupplyGridExpand";
    Tamb::Grid* pGrid = nullptr;
    Tamb::Grid* pVisited = nullptr;
    GameObject* pObject = nullptr;
    std::vector<Tamb::Point> shape;
    if (lua_gettop(L) < 4 || CheckGridArg(L, 1, pGrid) || CheckGridArg(L, 2, pVisited) ||
        !(pObject = HexGetObject(L, 3)) || !HexReadShape(L, 4, shape))
        return HexFail(L, szName);
    PairList pairs{L, 0, 0};
    if (shape.empty())
        return 0;
    SupplyWalk walk(pGrid, pVisited);
    walk.L = L;
    walk.uRequired = OptionalMask(L, 5), walk.uForbidden = OptionalMask(L, 6), walk.bFrontier = Truthy(L, 7);
    walk.Run(HexPlace(ObjectHex(pObject), shape[0], ObjectHexDirection(pObject)), pairs);
    return pairs.Result();
}

} // namespace Kesh
