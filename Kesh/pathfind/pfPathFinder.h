// Path finding over the terrain's 50-unit pass cells: the per-realm settings read from the
// script table "pathfind", one-way tunnels, and the A* path finder that searches cells and
// 16 x 16 super cells, builds the point path (goal first, start last) and smooths it.
// One search at a time: game-thread callers wait for the path task first (pfPathTask.h).
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/math/mathPoint.h"
#include "session/sesRealmServices.h"

struct lua_State;

namespace Kesh {

struct GameObject;
class Realm;
class Terrain;

struct PathCell
{
    int16_t x = -1;
    int16_t y = -1;
    constexpr bool operator==(const PathCell&) const = default;
    bool IsValid() const { return !(x == -1 && y == -1); }
};
inline constexpr PathCell pcInvalid{};

// Cell of a world point ((coordinate - border) / 50, truncating); ptInvalidPos and points whose
// cell leaves the int16 range give the invalid cell.
PathCell PointToPassCell(const Tamb::Point& p, int32_t nBorder);
// The cell's centre as a 2D point; the invalid cell gives ptInvalidPos.
Tamb::Point PassCellCenter(const PathCell& c, int32_t nBorder);

// Search results, OR-ed into a path block's status word.
inline constexpr int32_t pfrFound = 0x2000;
inline constexpr int32_t pfrPartial = 0x2400;

struct PathfindEntry
{
    int32_t nMinArea;
    int32_t nDepth;
    int32_t nMaxSearchRadiusCoef;
    int32_t nRoadCost;
    int32_t nTerrainCost;
    uint8_t uLarge;
    uint8_t uPassFlags;
    int32_t nTaskSleep;
    int32_t nHeuristicMul;
};

struct TunnelEntry
{
    int32_t nOwner;
    PathCell entrance;
    PathCell exit;
    int32_t nWeight;
    uint32_t uMask;
    int32_t nParam;
};

using TunnelGrid = Tamb::HierarchicalGrid<64, 1>;
using TunnelList = std::vector<TunnelEntry>;
// Super cell (sx, sy) to the tunnels whose entrance lies in it, sorted by entrance, descending
// y then descending x; tunnels of one entrance keep their adding order.
using TunnelMap = std::map<std::pair<int16_t, int16_t>, TunnelList>;

class PathfindSettings final : public IRealmPathData
{
public:
    static constexpr int nEntries = 7;

    PathfindSettings() = default;
    ~PathfindSettings() override;
    PathfindSettings(const PathfindSettings&) = delete;
    PathfindSettings& operator=(const PathfindSettings&) = delete;

    // Reads the global "pathfind" table of the state into the entries.
    void ReadConfig(lua_State* L);

    // Step cost of a cell for the search in progress: road cost on road, else terrain cost.
    int32_t StepCost(const PathCell& c) const;
    // Thins a goal-to-start cell path in place by line of sight, every leg between two kept
    // cells walkable.
    bool SmoothCellPath(std::vector<PathCell>& cells) const;
    // The line-of-sight thinning with its anchors; false when an anchor meets its target.
    bool ThinCellPath(std::vector<PathCell>& cells) const;
    // Pulls a chain of cells tight: from each kept cell as far along the chain (within its cost
    // run) as a walkable line reaches.
    void PullCellPath(std::vector<PathCell>& cells) const;
    // Every leg between consecutive cells crosses passable cells only.
    bool LegsWalkable(const std::vector<PathCell>& cells) const;
    // Replaces every leg that is not walkable by a four-connected detour between its ends found
    // within a box around them; false when a leg has none.
    bool MendLegs(std::vector<PathCell>& cells) const;
    // Appends the cells after a of a shortest four-connected chain from a to b inside their box
    // grown by the margin; false when there is none.
    bool Detour(const PathCell& a, const PathCell& b, int32_t nMargin, std::vector<PathCell>& out) const;
    // The walk over the segment between the two cells' centres (both ways) on the current
    // entry's pass grid, on or off road as both ends are; false with the first failing cell.
    bool CellLineWalkable(const PathCell& a, const PathCell& b, PathCell& failing) const;
    Tamb::BitGrid<1>* CurrentPassGrid() const;

    PathfindEntry m_Entries[nEntries] = {};
    int32_t m_nHeuristicMul = 0;
    int32_t m_nMaxDepth = 0;
    int32_t m_nCosts[2] = {};
    int32_t m_nEntry = 0;
    Terrain* m_pTerrain = nullptr;
    TunnelMap* m_pTunnels = nullptr;
    TunnelGrid* m_pTunnelGrid = nullptr;

private:
    mutable std::vector<PathCell> m_Unsmoothed; // the chain before thinning, reused
    mutable std::vector<PathCell> m_Mended;     // the thinned cells with their detours, reused
    mutable std::vector<int32_t> m_DetourFrom;  // a detour's parent per box cell (-1 unseen)
    mutable std::vector<int32_t> m_DetourG;     // a detour's steps from its start per box cell
    mutable std::vector<std::pair<int64_t, int32_t>> m_DetourOpen; // (key, box cell) heap
};

struct PathNode
{
    int16_t x, y;
    int32_t key;
    int32_t g;
    uint32_t link;
};
static_assert(sizeof(PathNode) == 16);

inline constexpr uint32_t pnParentMask = 0x1FFFFFFF;
inline constexpr uint32_t pnTunnel = 0x20000000;
inline constexpr uint32_t pnBandLocked = 0x40000000;
inline constexpr uint32_t pnSuper = 0x80000000;

// Binary min-heap of node indices by key with a lazy pop: the popped top stays until the next
// operation.
class PathOpenList
{
public:
    void Reset(const PathNode* pNodes) { m_Heap.clear(), m_bPopped = false, m_pNodes = pNodes; }
    bool Empty() const { return m_Heap.empty() || (m_Heap.size() == 1 && m_bPopped); }
    void Push(uint32_t uIndex);
    uint32_t Pop();
    void Reserve(size_t n) { m_Heap.reserve(n); }

private:
    void SiftUp(size_t i);
    void SiftDown(size_t i);
    std::vector<uint32_t> m_Heap;
    const PathNode* m_pNodes = nullptr;
    bool m_bPopped = false;
};

// Bit per cell, 32 rows per word, with the range of words written since the last clear.
class PathClosedSet
{
public:
    void Resize(int32_t nWidth, int32_t nHeight);
    bool Test(int32_t x, int32_t y) const;
    void Set(int32_t x, int32_t y);
    void Clear(int32_t x, int32_t y);
    void ClearWritten();

private:
    std::vector<uint32_t> m_Words;
    int32_t m_nWidth = 0, m_nHeight = 0;
    size_t m_uLow = SIZE_MAX, m_uHigh = 0;
};

class AStarPathfinder final : public Tamb::IPersistent
{
public:
    static constexpr uint32_t uClassID = 0x70746672; // 'ptfr'
    static constexpr int32_t nLocalPool = 1600;

    AStarPathfinder() = default;
    explicit AStarPathfinder(Realm* pRealm);
    // A finder over a terrain and settings without a realm (tools and tests).
    AStarPathfinder(Terrain* pTerrain, PathfindSettings* pSettings);
    ~AStarPathfinder() override;
    AStarPathfinder(const AStarPathfinder&) = delete;
    AStarPathfinder& operator=(const AStarPathfinder&) = delete;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uClassID; }
    Realm* GetRealm() const { return m_pRealm; }
    PathfindSettings* GetSettings() const { return m_pSettings; }
    Terrain* GetTerrain() const { return m_pTerrain; }

    // Sizes the pools for the terrain's pass cells and the settings' largest depth.
    void Init();

    // Result 0, pfrFound or pfrPartial; the path runs from the goal to the exact start, z -1
    // marking a tunnel entrance.
    int32_t FindPath(const Tamb::Point& start, const std::vector<Tamb::Point>& destinations, int32_t nEntry,
                     int32_t nMaxRange, int32_t nMinRange, GameObject* pMover, std::vector<Tamb::Point>& path);
    // Nodes created by the last search.
    int32_t GetNodeCount() const { return m_nNodeCount; }
    int32_t GetPoolSize() const { return int32_t(m_Nodes.size()); }

    PathCell FindNearestPassableCell(const PathCell& c, int32_t nEntry, int32_t nRingLimit) const;

    // ---- tunnels (game thread; adding and removing wait for the path task)
    static void AddTunnel(PathfindSettings* s, GameObject* pOwner, const Tamb::Point& entrance,
                          const Tamb::Point& exit, int32_t nWeight, uint32_t uMask, int32_t nParam);
    static void AddTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance, const Tamb::Point& exit,
                          int32_t nWeight, uint32_t uMask, int32_t nParam);
    static bool RemoveTunnels(PathfindSettings* s, int32_t nOwner);
    static bool RemoveTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance, const Tamb::Point& exit);
    static bool UpdateTunnel(PathfindSettings* s, int32_t nOwner, const Tamb::Point& entrance, const Tamb::Point& exit,
                             int32_t nWeight, uint32_t uMask, int32_t nParam);
    static bool GetTunnel(const PathfindSettings* s, const Tamb::Point& entrance, const Tamb::Point& exit,
                          TunnelEntry& out);
    static bool FindTunnel(const PathfindSettings* s, const PathCell& c, const TunnelList*& pList, int32_t& nFirst,
                           int32_t& nCount);
    static void ClearTunnels(PathfindSettings* s);

private:
    bool Passable(int32_t x, int32_t y) const;
    bool SuperBit(int nGrid, int32_t sx, int32_t sy) const;
    bool AddNode(const PathCell& c, int32_t g, uint32_t link, int32_t nMax, int32_t nMin, GameObject* pMover,
                 bool bZeroKey);
    bool Expand(uint32_t w, int32_t nMax, int32_t nMin, GameObject* pMover);
    bool ScanPortals(uint32_t w, int dir, int32_t g, int32_t nMax, int32_t nMin, GameObject* pMover);
    bool InGoalBox(int32_t sx, int32_t sy) const;
    int32_t BuildPath(const Tamb::Point& start, const PathCell& startCell, int32_t nMax,
                      std::vector<Tamb::Point>& path);
    bool FlushSegment();
    void KeepEndLegsWalkable(const Tamb::Point& start, const PathCell& startCell, const PathCell& endCell);
    bool RefineSuperCellNode(uint32_t n, const PathCell& startCell);
    bool LocalSearch(uint32_t n, const PathCell& f, const PathCell& t, const Tamb::Box& region);

    int32_t m_nNodeCount = 0;
    std::vector<PathNode> m_Nodes;
    Realm* m_pRealm = nullptr;
    Terrain* m_pTerrain = nullptr;
    PathfindSettings* m_pSettings = nullptr;
    uint8_t m_uPassFlags = 1;
    Tamb::BitGrid<1>* m_pPass = nullptr;
    PathClosedSet m_Closed;
    PathOpenList m_Open;
    Tamb::Point m_Reached;
    int32_t m_nBestH = INT32_MAX;
    int32_t m_nGoalNode = -1;
    PathCell m_GoalCentre;
    PathCell m_StartCell;
    Tamb::Point m_CurDest;
    std::map<std::pair<int16_t, int16_t>, Tamb::Point> m_GoalMap;
    std::vector<PathCell> m_CellPath;
    std::vector<Tamb::Point> m_PointPath;
    int32_t m_nBandCount = 0, m_nBandPending = 0;
    int32_t m_nBudget = 0;
    bool m_bFound = false;
    bool m_bSuperMode = false;
    int32_t m_GoalBox[4] = {}; // super cells, min inclusive, max exclusive
    PathClosedSet m_LocalClosed;
    PathOpenList m_LocalOpen;
    std::vector<PathNode> m_LocalNodes;
    int32_t m_nBestSuperH = INT32_MAX;
    int32_t m_nBestSuper = -1;
};

// The cell itself, then square rings of side 2, 4, ... around it (while the side is below the
// limit; -1: the larger grid side), each ring from its top-left corner along +x, +y, -x, -y:
// the first cell inside the grid that ok accepts, else the invalid cell.
PathCell WalkCellRings(const PathCell& c, int32_t nWidth, int32_t nHeight, int32_t nRingLimit,
                       bool (*ok)(void* p, int32_t x, int32_t y), void* p);

// ---- integer helpers of the path code
inline int32_t ClampToInt32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}
// Squared 2D distance in 64 bits.
inline uint64_t DistSq2D(const Tamb::Point& a, const Tamb::Point& b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return uint64_t(dx * dx) + uint64_t(dy * dy);
}
// The pass cell of a world coordinate without the int16 limit.
inline int64_t PassCellOf64(int64_t c, int32_t nBorder)
{
    return (c - nBorder) / 50;
}

// ---- range and line helpers
Tamb::Point ReachPoint(const PathCell& c, int32_t nBorder, const Tamb::Point& dest, int64_t d, int32_t nMax,
                       int32_t nMin);
Tamb::Point FitVectorLength(const Tamb::Point& v, int32_t nLen, int32_t nMin, int32_t nMax);
// Every 50-unit cell the segment crosses has its bit set, walked both ways (GridLineWalker's
// steps near a cell corner depend on the direction).
bool SegmentPassable(const Tamb::Point& from, const Tamb::Point& to, Tamb::BitGrid<1>& grid, int32_t nBorder);
// The cells the segment between the two cells' centres crosses, four-connected, walked both
// ways: the first failing cell, or the target cell when both walks pass.
PathCell WalkLinePassable(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass);
PathCell WalkLineOnRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                        Tamb::HierarchicalGrid<128, 1>& road);
PathCell WalkLineOffRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                         Tamb::HierarchicalGrid<128, 1>& road);
// Appends the cell where the line from the target towards f meets the region's edge when a
// straight segment from f reaches it.
bool StraightToRegion(const PathCell& f, const PathCell& t, const Tamb::Box& region, Tamb::BitGrid<1>& pass,
                      int32_t nBorder, std::vector<PathCell>& cellPath);
PathCell StepAlongLine(const PathCell& from, const PathCell& to, int32_t n);

// The path finder searches run with (the realm's, or the last one made); null without one.
AStarPathfinder* GetCurrentPathFinder();
void SetCurrentPathFinder(AStarPathfinder* p);
void RegisterAStarPathfinderPersist();

} // namespace Kesh
