#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathLineWalk.h"
#include "pfTestUtil.h"

using Kesh::AStarPathfinder;
using Kesh::PathCell;
using Kesh::PathfindSettings;
using Tamb::Point;
using pf_test::ReadSettings;

namespace {

Point Centre(int x, int y, int dx = 0, int dy = 0)
{
    return Point(x * 50 + 25 + dx, y * 50 + 25 + dy);
}

// A terrain made from text rows ('.' passable, '#' blocked, 'r' road), with its settings and
// path finder.
struct PfMap
{
    explicit PfMap(const std::string& rows,
                   const char* szConfig = "pathfind = { { depth = 20000, terrain = 10, road = 5 } }")
    {
        Kesh::PassMapImage image;
        EXPECT_EQ(Kesh::ReadPassMap(rows.data(), rows.size(), image), nullptr);
        EXPECT_EQ(Kesh::BuildPassTerrain(image, terrain), nullptr);
        ReadSettings(settings, szConfig);
        settings.m_pTerrain = &terrain;
        finder = std::make_unique<AStarPathfinder>(&terrain, &settings);
    }
    int32_t Find(const Point& start, const std::vector<Point>& dests, int32_t nEntry = 0, int32_t nMax = 0,
                 int32_t nMin = 0)
    {
        return finder->FindPath(start, dests, nEntry, nMax, nMin, nullptr, path);
    }
    // Every point of the path but the exact start lies on a passable cell or marks a tunnel.
    bool OnPassableCells() const
    {
        for (size_t i = 0; i + 1 < path.size(); ++i)
        {
            const Point& p = path[i];
            const PathCell c = Kesh::PointToPassCell(p, 0);
            if (p.z != -1 && !terrain.IsPassableCell(c.x, c.y, 1))
                return false;
        }
        return true;
    }
    Kesh::Terrain terrain;
    PathfindSettings settings;
    std::unique_ptr<AStarPathfinder> finder;
    std::vector<Point> path;
};

std::string Open(int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y)
        s += std::string(size_t(w), '.') + "\n";
    return s;
}

// An open map with a wall at column wx from row 0 to row y1 (exclusive); the rest open.
std::string Wall(int w, int h, int wx, int y1)
{
    std::string s;
    for (int y = 0; y < h; ++y)
    {
        std::string row(size_t(w), '.');
        if (y < y1)
            row[size_t(wx)] = '#';
        s += row + "\n";
    }
    return s;
}

TEST(PathfindSettings, ReadsThePathfindTable)
{
    struct Case
    {
        const char* szLua;
        int nEntry;
        Kesh::PathfindEntry want;
        int32_t nMaxDepth;
    } cases[] = {
        {"pathfind = { { depth = 5000 } }", 0, {5000, 5000, 300, 0, 0, 0, 1, 0, 4}, 5000},
        {"pathfind = { { depth = 5000, min_path_search_radius = 1000 } }", 0, {1256, 5000, 300, 0, 0, 0, 1, 0, 4}, 5000},
        {"pathfind = { { min_path_search_radius = 120 } }", 0, {13, 0, 300, 0, 0, 0, 1, 0, 4}, 0},
        {"pathfind = { { heuristic_mul = 0, large = 1, task_sleep = '0x14', road = true, terrain = 7.9 } }", 0,
         {0, 0, 300, 1, 7, 1, 2, 20, 0}, 0},
        {"pathfind = { {}, {}, {}, {}, {}, {}, { depth = 7 }, { depth = 99 } }", 6, {7, 7, 300, 0, 0, 0, 1, 0, 4}, 7},
        {"pathfind = { { depth = 3 }, 5, { depth = 99 } }", 2, {}, 3},
        {"pathfind = 12", 0, {}, 0},
    };
    for (const Case& c : cases)
    {
        PathfindSettings s;
        ReadSettings(s, c.szLua);
        const Kesh::PathfindEntry& e = s.m_Entries[c.nEntry];
        EXPECT_EQ(e.nMinArea, c.want.nMinArea) << c.szLua;
        EXPECT_EQ(e.nDepth, c.want.nDepth) << c.szLua;
        EXPECT_EQ(e.nMaxSearchRadiusCoef, c.want.nMaxSearchRadiusCoef) << c.szLua;
        EXPECT_EQ(e.nRoadCost, c.want.nRoadCost) << c.szLua;
        EXPECT_EQ(e.nTerrainCost, c.want.nTerrainCost) << c.szLua;
        EXPECT_EQ(e.uLarge, c.want.uLarge) << c.szLua;
        EXPECT_EQ(e.uPassFlags, c.want.uPassFlags) << c.szLua;
        EXPECT_EQ(e.nTaskSleep, c.want.nTaskSleep) << c.szLua;
        EXPECT_EQ(e.nHeuristicMul, c.want.nHeuristicMul) << c.szLua;
        EXPECT_EQ(s.m_nMaxDepth, c.nMaxDepth) << c.szLua;
    }
}

TEST(PathfindSettings, ZeroHeuristicMultiplierSearchesWithFour)
{
    PfMap m(Open(20, 20), "pathfind = { { depth = 100, heuristic_mul = 0, terrain = 1 } }");
    EXPECT_EQ(m.settings.m_Entries[0].nHeuristicMul, 0);
    m.Find(Centre(1, 1), {Centre(18, 18)});
    EXPECT_EQ(m.settings.m_nHeuristicMul, 4);
}

TEST(PathFinder, Shortcuts)
{
    std::string rows = Wall(40, 40, 20, 39);
    rows[5 * 41 + 5] = '#'; // the start's own cell blocked: (5, 5)
    PfMap m(rows);
    const Point start = Centre(5, 5, 7, -3);
    const Point replaced = Centre(4, 4); // first cell of the first ring
    struct Case
    {
        const char* szName;
        Point start;
        std::vector<Point> dests;
        int32_t nMax, nMin, nWant;
        std::vector<Point> want;
    } cases[] = {
        {"off the map", Point(-5, 100), {Centre(3, 3)}, 0, 0, 0, {}},
        {"no destinations", Centre(3, 3), {}, 0, 0, 0, {}},
        {"destinations off the map", Centre(3, 3), {Point(-1, 0), Point(100000, 10)}, 0, 0, 0, {}},
        {"same cell", Centre(2, 2, 5, 5), {Centre(2, 2, -5, 1)}, 0, 0, 0x2000, {Centre(2, 2, -5, 1), Centre(2, 2, 5, 5)}},
        {"same point", Centre(2, 2, 5, 5), {Centre(2, 2, 5, 5)}, 0, 0, 0x2000, {Centre(2, 2, 5, 5)}},
        {"near goal through the replaced cell", start, {Centre(9, 5)}, 0, 0, 0x2000, {Centre(9, 5), replaced, start}},
        {"already in the band", Centre(10, 10), {Centre(14, 10)}, 500, 0, 0x2000, {Centre(10, 10)}},
    };
    for (const Case& c : cases)
    {
        m.path.assign(3, Point(1, 1));
        EXPECT_EQ(m.Find(c.start, c.dests, 0, c.nMax, c.nMin), c.nWant) << c.szName;
        EXPECT_EQ(m.path, c.want) << c.szName;
    }
}

TEST(PathFinder, SearchedPathEndsAtTheExactStart)
{
    std::string rows = Wall(40, 40, 20, 39);
    rows[5 * 41 + 5] = '#';
    PfMap m(rows);
    const Point start = Centre(5, 5, 7, -3);
    ASSERT_EQ(m.Find(start, {Centre(30, 5)}), 0x2000);
    ASSERT_GE(m.path.size(), 3u);
    EXPECT_EQ(m.path.front(), Centre(30, 5));
    EXPECT_EQ(m.path.back(), start);
    EXPECT_NE(m.path[m.path.size() - 2], Centre(4, 4));
    EXPECT_TRUE(m.OnPassableCells());
    // Around the wall's open end at row 39.
    bool bBelow = false;
    for (const Point& p : m.path)
        bBelow |= Kesh::PointToPassCell(p, 0).y >= 39;
    EXPECT_TRUE(bBelow);
}

TEST(PathFinder, GoalsFromSeveralDestinations)
{
    std::string rows = Wall(60, 40, 20, 39);
    rows[10 * 61 + 30] = '#'; // a destination in a blocked cell gets the nearest passable centre
    PfMap m(rows);
    const Point blocked = Centre(30, 10, 3, 3);
    // The nearest passable cell's centre is its goal point: the ring's first cell (29, 9).
    ASSERT_EQ(m.Find(Centre(5, 10), {blocked, Centre(55, 35)}), 0x2000);
    EXPECT_EQ(m.path.front(), Centre(29, 9));
    EXPECT_EQ(m.path.back(), Centre(5, 10));
    // Two destinations of one cell: the later one's point is reported.
    ASSERT_EQ(m.Find(Centre(5, 10), {Centre(40, 12, -10, 0), Centre(40, 12, 10, 5)}), 0x2000);
    EXPECT_EQ(m.path.front(), Centre(40, 12, 10, 5));
}

TEST(PathFinder, BudgetOutGivesThePartialPath)
{
    PfMap m(Wall(60, 40, 20, 39), "pathfind = { { depth = 60, terrain = 10 } }");
    ASSERT_EQ(m.Find(Centre(5, 10), {Centre(50, 10)}), 0x2400);
    ASSERT_GE(m.path.size(), 2u);
    const PathCell end = Kesh::PointToPassCell(m.path.front(), 0);
    EXPECT_EQ(m.path.front(), Centre(end.x, end.y)); // the best node's centre
    EXPECT_LT(end.x, 20);
    EXPECT_EQ(m.path.back(), Centre(5, 10));
    EXPECT_LE(m.finder->GetNodeCount(), 60);
    // Depth 0: shortcuts only.
    PfMap z(Wall(60, 40, 20, 39), "pathfind = { { terrain = 10 } }");
    EXPECT_EQ(z.Find(Centre(5, 10), {Centre(50, 10)}), 0);
}

TEST(PathFinder, SuperCellsOnALargeMap)
{
    // A 256-cell map with two long walls: the search crosses open super cells.
    std::string rows;
    for (int y = 0; y < 256; ++y)
    {
        std::string row(256, '.');
        if (y < 240)
            row[80] = '#';
        if (y > 16)
            row[170] = '#';
        rows += row + "\n";
    }
    PfMap m(rows, "pathfind = { { depth = 70000, terrain = 10, road = 5 } }");
    ASSERT_EQ(m.Find(Centre(10, 10), {Centre(240, 20)}), 0x2000);
    EXPECT_EQ(m.path.front(), Centre(240, 20));
    EXPECT_EQ(m.path.back(), Centre(10, 10));
    EXPECT_TRUE(m.OnPassableCells());
    EXPECT_LT(m.finder->GetNodeCount(), 256 * 256 / 4);
    for (size_t i = 1; i < m.path.size(); ++i)
    {
        Kesh::PathCell fail;
        EXPECT_TRUE(m.settings.CellLineWalkable(Kesh::PointToPassCell(m.path[i - 1], 0),
                                                Kesh::PointToPassCell(m.path[i], 0), fail))
            << i;
    }
}

TEST(PathFinder, LocalSearchAroundWallsInsideJumpedSuperCells)
{
    // A wall inside every super cell of the middle row, clear of its border ring, keeps the cell
    // one region, so the search jumps across it; the straight line from the cell where one jump
    // lands to the next is blocked, and the path builder has to search around the wall. Case:
    // wall rows (the first and the one past the last).
    struct Case
    {
        int y0, y1;
    } cases[] = {{18, 30}, {17, 31}, {20, 28}};
    for (const Case& c : cases)
    {
        std::string rows;
        for (int y = 0; y < 48; ++y)
        {
            std::string row(256, '.');
            for (int x = 24; x < 232 && y >= c.y0 && y < c.y1; x += 16)
                row[size_t(x)] = '#';
            rows += row + "\n";
        }
        PfMap m(rows);
        ASSERT_EQ(m.Find(Centre(2, 24), {Centre(253, 24)}), 0x2000) << c.y0;
        EXPECT_EQ(m.path.front(), Centre(253, 24));
        EXPECT_EQ(m.path.back(), Centre(2, 24));
        EXPECT_TRUE(m.OnPassableCells()) << c.y0;
        int64_t nLength = 0;
        for (size_t i = 1; i < m.path.size(); ++i)
        {
            Kesh::PathCell fail;
            EXPECT_TRUE(m.settings.CellLineWalkable(Kesh::PointToPassCell(m.path[i - 1], 0),
                                                    Kesh::PointToPassCell(m.path[i], 0), fail))
                << c.y0 << " segment " << i;
            nLength += std::llround(std::hypot(double(m.path[i].x - m.path[i - 1].x),
                                               double(m.path[i].y - m.path[i - 1].y)));
        }
        // Around thirteen walls: longer than the straight line, yet no long detour.
        EXPECT_GT(nLength, 251 * 50) << c.y0;
        EXPECT_LT(nLength, 251 * 50 * 3 / 2) << c.y0;
        EXPECT_LT(m.finder->GetNodeCount(), 256 * 48 / 4) << c.y0;
    }
}

TEST(PathFinder, TunnelsInTheSearch)
{
    // A wall across the whole map: only the tunnel leads through.
    std::string rows = Wall(40, 40, 20, 40);
    PfMap m(rows);
    const Point in = Centre(18, 10), out = Centre(22, 10);
    AStarPathfinder::AddTunnel(&m.settings, 7, in, out, 30, 1, 0);
    ASSERT_EQ(m.Find(Centre(3, 10), {Centre(35, 10)}), 0x2000);
    size_t nMarks = 0, at = 0;
    for (size_t i = 0; i < m.path.size(); ++i)
        if (m.path[i].z == -1)
            ++nMarks, at = i;
    ASSERT_EQ(nMarks, 1u);
    EXPECT_EQ(m.path[at - 1], out);
    EXPECT_EQ(Point(m.path[at].x, m.path[at].y), in);
    EXPECT_EQ(m.path.back(), Centre(3, 10));

    // Starting on the entrance: the last segment is the entrance alone, the start follows it.
    const Point onIn = Centre(18, 10, 4, 4);
    ASSERT_EQ(m.Find(onIn, {Centre(35, 10)}), 0x2000);
    ASSERT_GE(m.path.size(), 3u);
    EXPECT_EQ(m.path.back(), onIn);
    EXPECT_EQ(m.path[m.path.size() - 2].z, -1);

    // A tunnel for large movers only is not taken by class 0.
    ASSERT_TRUE(AStarPathfinder::UpdateTunnel(&m.settings, 7, in, out, 30, 2, 0));
    m.Find(Centre(3, 10), {Centre(35, 10)});
    for (const Point& p : m.path)
        EXPECT_NE(p.z, -1);
}

TEST(Tunnels, AddRemoveUpdateGet)
{
    PfMap m(Open(64, 64));
    PathfindSettings& s = m.settings;
    const Point a = Centre(5, 5), b = Centre(40, 5), c = Centre(40, 40), corner = Centre(16, 16);
    AStarPathfinder::AddTunnel(&s, 1, a, b, 10, 1, 100);
    AStarPathfinder::AddTunnel(&s, 2, a, c, 20, 1, 200);
    AStarPathfinder::AddTunnel(&s, 1, corner, b, 30, 1, 300);
    AStarPathfinder::AddTunnel(&s, 1, Centre(-3, 5), b, 1, 1, 1); // outside the grid: refused
    ASSERT_NE(s.m_pTunnelGrid, nullptr);
    auto bit = [&](int x, int y) { return s.m_pTunnelGrid->Get(x, y); };
    EXPECT_EQ(bit(5, 5), 1u);
    EXPECT_EQ(bit(0, 0), 1u); // corner of the super cell holding (5, 5)
    const Kesh::TunnelList* pList;
    int32_t nFirst, nCount;
    ASSERT_TRUE(AStarPathfinder::FindTunnel(&s, PathCell{5, 5}, pList, nFirst, nCount));
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ((*pList)[size_t(nFirst)].nOwner, 1); // adding order kept

    Kesh::TunnelEntry e{};
    EXPECT_TRUE(AStarPathfinder::GetTunnel(&s, a, c, e));
    EXPECT_EQ(e.nParam, 200);
    EXPECT_FALSE(AStarPathfinder::GetTunnel(&s, a, Centre(41, 5), e)); // entries there, not to that exit
    EXPECT_FALSE(AStarPathfinder::UpdateTunnel(&s, 2, a, b, 1, 1, 1)); // owner 2 has no a -> b
    EXPECT_TRUE(AStarPathfinder::UpdateTunnel(&s, 1, a, b, 11, 3, 101));
    ASSERT_TRUE(AStarPathfinder::GetTunnel(&s, a, b, e));
    EXPECT_EQ(e.nWeight, 11);
    EXPECT_EQ(e.uMask, 3u);

    // Removing one of two tunnels of an entrance keeps its bit.
    EXPECT_TRUE(AStarPathfinder::RemoveTunnel(&s, 1, a, b));
    EXPECT_EQ(bit(5, 5), 1u);
    EXPECT_FALSE(AStarPathfinder::RemoveTunnel(&s, 1, a, b));
    // An entrance on a super-cell corner keeps the corner bit while its super cell has entries.
    AStarPathfinder::AddTunnel(&s, 3, Centre(20, 20), b, 1, 1, 0);
    EXPECT_TRUE(AStarPathfinder::RemoveTunnel(&s, 1, corner, b));
    EXPECT_EQ(bit(16, 16), 1u);
    EXPECT_TRUE(AStarPathfinder::RemoveTunnels(&s, 3));
    EXPECT_EQ(bit(16, 16), 0u);
    EXPECT_EQ(bit(20, 20), 0u);
    // The last tunnel gone: map and grid freed; the next one makes them again.
    EXPECT_TRUE(AStarPathfinder::RemoveTunnels(&s, 2));
    EXPECT_EQ(s.m_pTunnels, nullptr);
    EXPECT_EQ(s.m_pTunnelGrid, nullptr);
    EXPECT_FALSE(AStarPathfinder::RemoveTunnels(&s, 2));
    EXPECT_FALSE(AStarPathfinder::GetTunnel(&s, a, c, e));
    AStarPathfinder::AddTunnel(&s, 4, a, c, 1, 1, 0);
    EXPECT_NE(s.m_pTunnels, nullptr);
}

TEST(PathSmoothing, KeepsOnlyTheCornersOfAWalkablePath)
{
    PfMap m(Wall(30, 30, 10, 20));
    m.settings.m_nCosts[0] = m.settings.m_nCosts[1] = 10;
    // An L-shaped staircase of single steps around the wall's end.
    std::vector<PathCell> cells;
    for (int y = 25; y >= 21; --y)
        cells.push_back(PathCell{20, int16_t(y)});
    for (int x = 19; x >= 5; --x)
        cells.push_back(PathCell{int16_t(x), 21});
    for (int y = 20; y >= 5; --y)
        cells.push_back(PathCell{5, int16_t(y)});
    ASSERT_TRUE(m.settings.SmoothCellPath(cells));
    ASSERT_GE(cells.size(), 2u);
    EXPECT_LT(cells.size(), 8u);
    EXPECT_EQ(cells.front(), (PathCell{20, 25}));
    EXPECT_EQ(cells.back(), (PathCell{5, 5}));
    for (size_t i = 1; i < cells.size(); ++i)
    {
        PathCell fail;
        EXPECT_TRUE(m.settings.CellLineWalkable(cells[i - 1], cells[i], fail)) << i;
    }
}

TEST(PathSmoothing, NoKeptCellCanBeDropped)
{
    // Breadth-first chains of single steps over a noisy map, smoothed: every leg is walkable and
    // no cell between two kept cells could go, as the line past it is blocked.
    std::string rows;
    uint32_t r = 777;
    auto next = [&]() { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    const int n = 64;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
            rows += next() % 100 < 25 ? '#' : '.';
        rows += '\n';
    }
    PfMap m(rows);
    m.settings.m_nCosts[0] = m.settings.m_nCosts[1] = 10;
    Tamb::BitGrid<1>& pass = *m.terrain.GetPassGrid(1);
    int nChecked = 0;
    for (int t = 0; t < 200 && nChecked < 40; ++t)
    {
        const int a = int(next()) % (n * n), b = int(next()) % (n * n);
        if (!pass.Get(a % n, a / n) || !pass.Get(b % n, b / n) || a == b)
            continue;
        std::vector<int> from(size_t(n) * n, -1);
        std::vector<int> queue = {a};
        from[size_t(a)] = a;
        for (size_t q = 0; q < queue.size() && from[size_t(b)] < 0; ++q)
        {
            const int c = queue[q], x = c % n, y = c / n;
            const int aStep[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : aStep)
            {
                const int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= n || ny >= n || !pass.Get(nx, ny) || from[size_t(ny * n + nx)] >= 0)
                    continue;
                from[size_t(ny * n + nx)] = c;
                queue.push_back(ny * n + nx);
            }
        }
        if (from[size_t(b)] < 0)
            continue;
        std::vector<PathCell> cells;
        for (int c = b;; c = from[size_t(c)])
        {
            cells.insert(cells.begin(), PathCell{int16_t(c % n), int16_t(c / n)});
            if (c == a)
                break;
        }
        ASSERT_TRUE(m.settings.SmoothCellPath(cells));
        ASSERT_EQ(cells.front(), (PathCell{int16_t(a % n), int16_t(a / n)}));
        ASSERT_EQ(cells.back(), (PathCell{int16_t(b % n), int16_t(b / n)}));
        PathCell fail;
        for (size_t i = 1; i < cells.size(); ++i)
            EXPECT_TRUE(m.settings.CellLineWalkable(cells[i - 1], cells[i], fail)) << t << " leg " << i;
        for (size_t i = 1; i + 1 < cells.size(); ++i)
            EXPECT_FALSE(m.settings.CellLineWalkable(cells[i - 1], cells[i + 1], fail)) << t << " cell " << i;
        ++nChecked;
    }
    EXPECT_EQ(nChecked, 40);
}

// Shortest four-connected step counts from a inside the box around a and b grown by the
// margin (-1: not reached), by breadth-first search.
int BoxSteps(Tamb::BitGrid<1>& pass, const PathCell& a, const PathCell& b, int margin)
{
    const int x0 = std::max(0, std::min(a.x, b.x) - margin), x1 = std::min(pass.GetWidth(), std::max(a.x, b.x) + margin + 1);
    const int y0 = std::max(0, std::min(a.y, b.y) - margin), y1 = std::min(pass.GetHeight(), std::max(a.y, b.y) + margin + 1);
    const int w = x1 - x0;
    std::vector<int> dist(size_t(w * (y1 - y0)), -1);
    std::vector<int> queue = {(a.y - y0) * w + a.x - x0};
    dist[size_t(queue[0])] = 0;
    for (size_t q = 0; q < queue.size(); ++q)
    {
        const int c = queue[q], x = x0 + c % w, y = y0 + c / w;
        const int aStep[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& d : aStep)
        {
            const int nx = x + d[0], ny = y + d[1];
            if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1 || !pass.Get(nx, ny))
                continue;
            const int j = (ny - y0) * w + nx - x0;
            if (dist[size_t(j)] < 0)
                dist[size_t(j)] = dist[size_t(c)] + 1, queue.push_back(j);
        }
    }
    return dist[size_t((b.y - y0) * w + b.x - x0)];
}

TEST(PathSmoothing, DetoursAreShortestFourConnectedChainsInTheirBox)
{
    // A wall from the top to row 14 at column 10 with a box too tight to pass its end, a
    // blocked goal, and open ground.
    PfMap m(Wall(24, 24, 10, 14));
    Tamb::BitGrid<1>& pass = *m.terrain.GetPassGrid(1);
    struct Case
    {
        PathCell a, b;
        int margin;
    } cases[] = {
        {{2, 2}, {18, 2}, 16},  // round the wall's end, 12 rows down and back
        {{2, 2}, {18, 2}, 4},   // the box ends above the wall's end
        {{2, 20}, {18, 16}, 0}, // open ground below the wall
        {{2, 2}, {10, 3}, 8},   // the goal is in the wall
        {{9, 5}, {11, 5}, 12},  // either side of the wall
    };
    for (const Case& c : cases)
    {
        std::vector<PathCell> out = {c.a};
        const bool bFound = m.settings.Detour(c.a, c.b, c.margin, out);
        const int nSteps = pass.Get(c.b.x, c.b.y) ? BoxSteps(pass, c.a, c.b, c.margin) : -1;
        ASSERT_EQ(bFound, nSteps >= 0) << c.a.x << "," << c.a.y << " margin " << c.margin;
        if (!bFound)
        {
            EXPECT_EQ(out.size(), 1u);
            continue;
        }
        ASSERT_EQ(int(out.size()) - 1, nSteps);
        EXPECT_EQ(out.back(), c.b);
        for (size_t i = 1; i < out.size(); ++i)
        {
            EXPECT_EQ(std::abs(out[i].x - out[i - 1].x) + std::abs(out[i].y - out[i - 1].y), 1) << i;
            EXPECT_TRUE(pass.Get(out[i].x, out[i].y)) << i;
        }
    }
}

TEST(PathSmoothing, MendedThinningIsNeverLongerThanThePulledChain)
{
    // Breadth-first chains over a noisy map whose thinning keeps legs that are not walkable:
    // the smoothed path walks every leg and is never longer than the chain pulled tight alone,
    // and for some chains the thinning's anchors make it shorter.
    std::string rows;
    uint32_t r = 4242;
    auto next = [&]() { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    const int n = 96;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
            rows += next() % 100 < 20 ? '#' : '.';
        rows += '\n';
    }
    PfMap m(rows);
    m.settings.m_nCosts[0] = m.settings.m_nCosts[1] = 10;
    Tamb::BitGrid<1>& pass = *m.terrain.GetPassGrid(1);
    auto length = [](const std::vector<PathCell>& P) {
        double f = 0;
        for (size_t i = 1; i < P.size(); ++i)
            f += std::hypot(double(P[i].x - P[i - 1].x), double(P[i].y - P[i - 1].y));
        return f;
    };
    int nChecked = 0, nShorter = 0;
    for (int t = 0; t < 400 && nChecked < 60; ++t)
    {
        const int a = int(next()) % (n * n), b = int(next()) % (n * n);
        if (!pass.Get(a % n, a / n) || !pass.Get(b % n, b / n) || a == b)
            continue;
        std::vector<PathCell> chain = {PathCell{int16_t(b % n), int16_t(b / n)}};
        if (BoxSteps(pass, chain[0], PathCell{int16_t(a % n), int16_t(a / n)}, n) < 0)
            continue;
        // The chain of single steps back from b, each step to the neighbour nearest a.
        std::vector<int> dist(size_t(n) * n, -1);
        std::vector<int> queue = {a};
        dist[size_t(a)] = 0;
        for (size_t q = 0; q < queue.size(); ++q)
        {
            const int c = queue[q], x = c % n, y = c / n;
            const int aStep[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : aStep)
            {
                const int nx = x + d[0], ny = y + d[1];
                if (nx >= 0 && ny >= 0 && nx < n && ny < n && pass.Get(nx, ny) && dist[size_t(ny * n + nx)] < 0)
                    dist[size_t(ny * n + nx)] = dist[size_t(c)] + 1, queue.push_back(ny * n + nx);
            }
        }
        for (int c = b; c != a;)
        {
            const int x = c % n, y = c / n;
            const int aStep[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
            for (const auto& d : aStep)
            {
                const int nx = x + d[0], ny = y + d[1];
                if (nx >= 0 && ny >= 0 && nx < n && ny < n && dist[size_t(ny * n + nx)] == dist[size_t(c)] - 1)
                {
                    c = ny * n + nx;
                    break;
                }
            }
            chain.push_back(PathCell{int16_t(c % n), int16_t(c / n)});
        }
        std::vector<PathCell> thinned = chain;
        if (!m.settings.ThinCellPath(thinned) || m.settings.LegsWalkable(thinned))
            continue;
        std::vector<PathCell> pulled = chain;
        for (size_t nBefore = pulled.size() + 1; pulled.size() < nBefore;)
        {
            nBefore = pulled.size();
            m.settings.PullCellPath(pulled);
        }
        std::vector<PathCell> cells = chain;
        ASSERT_TRUE(m.settings.SmoothCellPath(cells));
        ASSERT_EQ(cells.front(), chain.front());
        ASSERT_EQ(cells.back(), chain.back());
        EXPECT_TRUE(m.settings.LegsWalkable(cells)) << t;
        EXPECT_LE(length(cells), length(pulled) + 1e-9) << t;
        nShorter += length(cells) < length(pulled) - 1e-9;
        ++nChecked;
    }
    EXPECT_EQ(nChecked, 60);
    EXPECT_GT(nShorter, 0);
}

// The walk of a leg between two cell centres is the walk terrain.LinePassable makes over the
// same two points, both ways: the same first blocked cell, for lines of every slope on a noisy
// map (the two ways differ where a line passes within a unit of a cell corner).
TEST(PathSmoothing, LegWalksMatchTheGridLineWalker)
{
    std::string rows;
    uint32_t r = 12345;
    auto next = [&]() { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    for (int y = 0; y < 64; ++y)
    {
        for (int x = 0; x < 64; ++x)
            rows += next() % 100 < 12 ? '#' : '.';
        rows += '\n';
    }
    PfMap m(rows);
    Tamb::BitGrid<1>& pass = *m.terrain.GetPassGrid(1);
    auto firstBlocked = [&](const PathCell& a, const PathCell& b, PathCell& out) {
        GridLineWalker w;
        GridLineWalker::Init(w, Kesh::PassCellCenter(a, 0), Kesh::PassCellCenter(b, 0), 0);
        for (int n = 0; n < 1000; ++n)
        {
            int32_t x, y;
            w.Step(x, y);
            if (!pass.Get(x, y))
            {
                out = PathCell{int16_t(x), int16_t(y)};
                return true;
            }
            if (w.done)
                return false;
        }
        return false;
    };
    int nOneWay = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const PathCell a{int16_t(next() % 64), int16_t(next() % 64)};
        const PathCell b{int16_t(next() % 64), int16_t(next() % 64)};
        PathCell want = b, back;
        const bool bForth = firstBlocked(a, b, want), bBack = firstBlocked(b, a, back);
        if (!bForth && bBack)
            want = back == a ? b : back;
        nOneWay += bForth != bBack;
        ASSERT_EQ(Kesh::WalkLinePassable(a, b, pass), want) << a.x << "," << a.y << " -> " << b.x << "," << b.y;
    }
    EXPECT_GT(nOneWay, 0); // lines through corners are among them
}

TEST(PassMap, ReadersRefuseBadInput)
{
    struct Case
    {
        std::string data;
        bool bOk;
        int w, h;
        const char* szDetail;
    } cases[] = {
        {"..#\n.r.\n", true, 3, 2, ""},
        {"header line\n..#\r\n.r.\r\n", true, 3, 2, ""},
        {"..#\n..\n", false, 0, 0, "map row 2 has 2 cells, not 3"},
        {"", false, 0, 0, "no map rows"},
        {"P2 2 2 255 0 1 2 0", true, 2, 2, ""},
        {"P2 2 2 255 0 1 2", false, 0, 0, "PGM pixel 4 of 4 missing"},
        {std::string("P5 2 1 255\n\x01\x00", 13), true, 2, 1, ""},
        {"P5 2 2 255\n\x01", false, 0, 0, "PGM pixels: 3 bytes missing"},
        {"P5 99999 2 255\n", false, 0, 0, "PGM header"},
    };
    for (const Case& c : cases)
    {
        Kesh::PassMapImage image;
        std::string sDetail;
        EXPECT_EQ(Kesh::ReadPassMap(c.data.data(), c.data.size(), image, 12000, &sDetail) == nullptr, c.bOk) << c.data;
        EXPECT_EQ(sDetail.rfind(c.szDetail, 0), 0u) << c.data << ": " << sDetail;
        if (c.bOk)
        {
            EXPECT_EQ(image.nWidth, c.w);
            EXPECT_EQ(image.nHeight, c.h);
        }
    }
}

} // namespace
