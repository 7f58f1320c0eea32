// The per-realm path-finder settings and the tunnels kept in them.
#include <algorithm>

#include "lua/lua.h"
#include "objects/objGameObject.h"
#include "pathfind/pfPathFinder.h"
#include "pathfind/pfPathTask.h"
#include "terrain/geTerrain.h"
#include "vars/varEngineVar.h"

namespace Kesh {

namespace {

// Cells in a circle of radius r: round(314 * (r / 50)^2 / 100), half away from zero.
int32_t CircleCells(int64_t r)
{
    // The division drops the remainder before squaring, so the radius counts in whole steps of 50:
    // 120 gives q = 2, n = 1256 and 13 cells, and a radius below 50 gives 0. The 64-bit product
    // leaves the clamp to INT32_MAX something exact to work on.
    const int64_t q = r / 50;
    const int64_t n = 314 * q * q;
    return int32_t(std::min<int64_t>((n + 50) / 100, INT32_MAX));
}

// Reads from the table on top of the Lua stack and leaves the stack as it was, so ReadConfig can
// call it repeatedly while an entry table stays on top.
int32_t ReadIntField(lua_State* L, const char* szKey, int32_t nDefault)
{
    lua_getfield(L, -1, szKey);
    int32_t v = nDefault;
    // A failed parse restores the default, whatever it left in v.
    if (!ParseIntVarValue(v, L, -1))
        v = nDefault;
    lua_pop(L, 1);
    return v;
}

// Strict order of a tunnel list: y descending, then x descending, so (3,5) comes before (9,4),
// which comes before (2,4). FindTunnel's binary search and the insertion in AddTunnel both depend
// on it.
bool TunnelBefore(const PathCell& a, const PathCell& b)
{
    return a.y > b.y || (a.y == b.y && a.x > b.x);
}

bool CellInGrid(const PathfindSettings* s, const PathCell& c)
{
    return s->m_pTerrain && c.x >= 0 && c.y >= 0 && c.x < s->m_pTerrain->GetPassWidth() &&
           c.y < s->m_pTerrain->GetPassHeight();
}

// True for the first cell of a 16 x 16 block. Its grid bit also says that the block has a tunnel
// list, so it must outlive tunnels that start on the cell itself.
bool IsCorner(const PathCell& c)
{
    return c.x % 16 == 0 && c.y % 16 == 0;
}

// Key of the block that holds the cell: (35, 20) gives (2, 1), whose corner cell is (32, 16).
std::pair<int16_t, int16_t> SuperOf(const PathCell& c)
{
    return {int16_t(c.x / 16), int16_t(c.y / 16)};
}

} // namespace

PathfindSettings::~PathfindSettings()
{
    AStarPathfinder::ClearTunnels(this);
}

// Fills the entries from the global "pathfind" array up to its first element that is not a table;
// entries from there on keep their values. The maximum depth covers just the entries read and
// becomes 0 when the global is not a table.
void PathfindSettings::ReadConfig(lua_State* L)
{
    int32_t nMaxDepth = 0;
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "pathfind");
    if (lua_istable(L, -1))
    {
        for (int i = 1; i <= nEntries; ++i)
        {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1))
                break;
            PathfindEntry& e = m_Entries[i - 1];
            e.nDepth = ReadIntField(L, "depth", 0);
            const int32_t r = ReadIntField(L, "min_path_search_radius", -1);
            // An unset radius reads as -1, and the minimum area then falls back to the depth
            // instead of a circle's cell count.
            e.nMinArea = r == -1 ? e.nDepth : CircleCells(r);
            e.nMaxSearchRadiusCoef = ReadIntField(L, "max_path_search_radius_coef", 300);
            e.nHeuristicMul = ReadIntField(L, "heuristic_mul", 4);
            e.nRoadCost = ReadIntField(L, "road", 0);
            e.nTerrainCost = ReadIntField(L, "terrain", 0);
            lua_getfield(L, -1, "large");
            bool bLarge = false;
            ParseBoolVarValue(bLarge, L, -1);
            lua_pop(L, 1);
            e.uLarge = bLarge ? 1 : 0;
            e.uPassFlags = bLarge ? 2 : 1;
            e.nTaskSleep = ReadIntField(L, "task_sleep", 0);
            nMaxDepth = std::max(nMaxDepth, e.nDepth);
            lua_pop(L, 1);
        }
    }
    m_nMaxDepth = nMaxDepth;
    // Drops the global and, after an early break, the element that was not a table.
    lua_settop(L, nTop);
}

int32_t PathfindSettings::StepCost(const PathCell& c) const
{
    // Without a terrain or a road grid the cell is charged as off-road, cost index 1.
    FlagGrid* road = m_pTerrain ? m_pTerrain->GetRoadGrid() : nullptr;
    return m_nCosts[road && road->Get(c.x, c.y) ? 0 : 1];
}

// ---------------------------------------------------------------- tunnels

bool AStarPathfinder::FindTunnel(const PathfindSettings* s, const PathCell& c, const TunnelList*& pList,
                                 int32_t& nFirst, int32_t& nCount)
{
    // A missing map or block leaves the outputs as the caller set them.
    if (!s->m_pTunnels)
        return false;
    auto it = s->m_pTunnels->find(SuperOf(c));
    if (it == s->m_pTunnels->end())
        return false;
    const TunnelList& v = it->second;
    // Equal entrances lie side by side in the sorted list, so the run starts at the lower bound
    // and ends at the first different entrance.
    auto lo = std::lower_bound(v.begin(), v.end(), c,
                               [](const TunnelEntry& e, const PathCell& k) { return TunnelBefore(e.entrance, k); });
    auto hi = lo;
    while (hi != v.end() && hi->entrance == c)
        ++hi;
    // Once the block has a list, the outputs are set even if the result is false: nCount is then 0
    // and nFirst is the place where the entrance would be inserted. AddTunnel relies on this.
    pList = &v;
    nFirst = int32_t(lo - v.begin());
    nCount = int32_t(hi - lo);
    return nCount > 0;
}

void AStarPathfinder::AddTunnel(PathfindSettings* s, GameObject* pOwner, const Tamb::Point& entrance,
                                const Tamb::Point& exit, int32_t nWeight, uint32_t uMask, int32_t nParam)
{
    // Tunnels without an owner object are stored under owner 0.
    AddTunnel(s, pOwner ? int32_t(pOwner->m_hHandle) : 0, entrance, exit, nWeight, uMask, nParam);
}

void AStarPathfinder::AddTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance,
                                const Tamb::Point& exit, int32_t nWeight, uint32_t uMask, int32_t nParam)
{
    if (!s || !s->m_pTerrain)
        return;
    const int32_t b = s->m_pTerrain->GetBorder();
    const TunnelEntry e{nOwner, PointToPassCell(entrance, b), PointToPassCell(exit, b), nWeight, uMask, nParam};
    if (!CellInGrid(s, e.entrance) || !CellInGrid(s, e.exit))
        return;
    // The map and grid may be in use by a running search, so it has to finish before either
    // changes.
    WaitForPathTask();
    // Map and grid are created together on the first tunnel and freed together by ClearTunnels, so
    // a test of the map stands for both.
    if (!s->m_pTunnels)
    {
        s->m_pTunnels = new TunnelMap;
        s->m_pTunnelGrid = new TunnelGrid(s->m_pTerrain->GetPassWidth(), s->m_pTerrain->GetPassHeight(), 0);
    }
    auto key = SuperOf(e.entrance);
    auto it = s->m_pTunnels->find(key);
    if (it != s->m_pTunnels->end())
    {
        const TunnelList* pList;
        int32_t nFirst, nCount;
        // The result is ignored because the block is known to exist, which guarantees that the
        // outputs are set.
        FindTunnel(s, e.entrance, pList, nFirst, nCount);
        if (nCount == 0)
            s->m_pTunnelGrid->Set(e.entrance.x, e.entrance.y, 1);
        // Goes in behind entries with the same entrance, which keeps the sort order and leaves
        // earlier tunnels first.
        it->second.insert(it->second.begin() + nFirst + nCount, e);
    }
    else
    {
        s->m_pTunnelGrid->Set(e.entrance.x, e.entrance.y, 1);
        // The block's corner is flagged as well as the entrance: for (35, 20) the bits at (35, 20)
        // and (32, 16) are set.
        s->m_pTunnelGrid->Set(key.first * 16, key.second * 16, 1);
        (*s->m_pTunnels)[key].push_back(e);
    }
}

namespace {

// After entries left a list: clears the grid bits nothing holds any more; true when the map
// became empty.
bool TidyTunnelList(PathfindSettings* s, TunnelMap::iterator it)
{
    if (!it->second.empty())
        return false;
    // The corner bit goes once the block's list is empty, together with the map entry; the
    // iterator is invalid afterwards.
    s->m_pTunnelGrid->Set(it->first.first * 16, it->first.second * 16, 0);
    s->m_pTunnels->erase(it);
    return s->m_pTunnels->empty();
}

// The entries starting at the entrance's cell, both points converted to cells; false when none
// start there or either cell is outside the pass grid.
bool FindEntrance(const PathfindSettings* s, const Tamb::Point& entrance, const Tamb::Point& exit, PathCell& en,
                  PathCell& ex, const TunnelList*& pList, int32_t& nFirst, int32_t& nCount)
{
    if (!s || !s->m_pTunnels || !s->m_pTerrain)
        return false;
    const int32_t b = s->m_pTerrain->GetBorder();
    en = PointToPassCell(entrance, b);
    ex = PointToPassCell(exit, b);
    // The grid bit is a cheap early out. A set bit proves nothing on a corner cell, which may just
    // flag its block, so FindTunnel still decides.
    if (!CellInGrid(s, en) || !CellInGrid(s, ex) || !s->m_pTunnelGrid->Get(en.x, en.y))
        return false;
    return AStarPathfinder::FindTunnel(s, en, pList, nFirst, nCount);
}

// Called after an erase at index at. Since equal entrances are adjacent, checking the entries on
// both sides of the gap is enough to tell whether the cell still has a tunnel.
bool EntranceUsed(const TunnelList& v, size_t at, const PathCell& c)
{
    return (at < v.size() && v[at].entrance == c) || (at > 0 && v[at - 1].entrance == c);
}

} // namespace

bool AStarPathfinder::RemoveTunnels(PathfindSettings* s, int32_t nOwner)
{
    if (!s || !s->m_pTunnels)
        return false;
    WaitForPathTask();
    bool bAny = false;
    for (auto it = s->m_pTunnels->begin(); it != s->m_pTunnels->end();)
    {
        TunnelList& v = it->second;
        // Walking backwards means an erase shifts just the entries already visited.
        for (size_t i = v.size(); i-- > 0;)
        {
            if (v[i].nOwner != nOwner)
                continue;
            const PathCell c = v[i].entrance;
            v.erase(v.begin() + ptrdiff_t(i));
            bAny = true;
            // A corner's bit is left to TidyTunnelList, as other tunnels of the block may still
            // need it.
            if (!IsCorner(c) && !EntranceUsed(v, i, c))
                s->m_pTunnelGrid->Set(c.x, c.y, 0);
        }
        // Taken before TidyTunnelList can erase the current node.
        auto next = std::next(it);
        if (v.empty())
        {
            if (TidyTunnelList(s, it))
            {
                // This deletes the map being walked, so the loop must return here and not advance.
                ClearTunnels(s);
                return bAny;
            }
        }
        it = next;
    }
    return bAny;
}

bool AStarPathfinder::RemoveTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance,
                                   const Tamb::Point& exit)
{
    PathCell en, ex;
    const TunnelList* pList;
    int32_t nFirst, nCount;
    if (!FindEntrance(s, entrance, exit, en, ex, pList, nFirst, nCount))
        return false;
    WaitForPathTask();
    // Looked up again because pList is read-only and TidyTunnelList needs the iterator.
    auto it = s->m_pTunnels->find(SuperOf(en));
    TunnelList& v = it->second;
    int32_t nErased = 0;
    // Removes duplicates with the same owner and exit too, from the back so that the lower indices
    // stay valid.
    for (int32_t i = nFirst + nCount; i-- > nFirst;)
        if (v[size_t(i)].nOwner == nOwner && v[size_t(i)].exit == ex)
        {
            v.erase(v.begin() + i);
            ++nErased;
        }
    if (!nErased)
        return false;
    // The cell's bit is cleared when its whole run is gone; tunnels of other owners or to other
    // exits keep it.
    if (nErased == nCount && !IsCorner(en))
        s->m_pTunnelGrid->Set(en.x, en.y, 0);
    if (TidyTunnelList(s, it))
        ClearTunnels(s);
    return true;
}

bool AStarPathfinder::UpdateTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance,
                                   const Tamb::Point& exit, int32_t nWeight, uint32_t uMask, int32_t nParam)
{
    // A search may be reading the entries and writing the settings' search fields.
    WaitForPathTask();
    PathCell en, ex;
    const TunnelList* pList;
    int32_t nFirst, nCount;
    if (!FindEntrance(s, entrance, exit, en, ex, pList, nFirst, nCount))
        return false;
    // Changes the first match in place. The entrance stays the same, so neither the sort order nor
    // the grid bits need attention.
    TunnelList& v = s->m_pTunnels->find(SuperOf(en))->second;
    for (int32_t i = nFirst; i < nFirst + nCount; ++i)
    {
        TunnelEntry& e = v[size_t(i)];
        if (e.nOwner == nOwner && e.exit == ex)
        {
            e.nWeight = nWeight;
            e.uMask = uMask;
            e.nParam = nParam;
            return true;
        }
    }
    return false;
}

bool AStarPathfinder::GetTunnel(const PathfindSettings* s, const Tamb::Point& entrance, const Tamb::Point& exit,
                                TunnelEntry& out)
{
    PathCell en, ex;
    const TunnelList* pList;
    int32_t nFirst, nCount;
    if (!FindEntrance(s, entrance, exit, en, ex, pList, nFirst, nCount))
        return false;
    // The owner is not compared: the earliest added tunnel between the two cells is copied out,
    // and out is untouched when there is none.
    for (int32_t i = nFirst; i < nFirst + nCount; ++i)
        if ((*pList)[size_t(i)].exit == ex)
        {
            out = (*pList)[size_t(i)];
            return true;
        }
    return false;
}

void AStarPathfinder::ClearTunnels(PathfindSettings* s)
{
    if (!s)
        return;
    delete s->m_pTunnels;
    // Nulling both pointers makes a repeated call harmless and lets AddTunnel start afresh.
    s->m_pTunnels = nullptr;
    delete s->m_pTunnelGrid;
    s->m_pTunnelGrid = nullptr;
}

} // namespace Kesh
