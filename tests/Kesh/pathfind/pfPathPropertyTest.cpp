// The path finder against a plain four-connected breadth-first search on a few hundred seeded
// random maps of many kinds: result codes, found iff reachable, every point on a passable cell,
// every leg walkable, the exact start last and the goal first, and the length near the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathLineWalk.h"
#include "pfTestUtil.h"

using Kesh::PathCell;
using Tamb::Point;

namespace {

// ---------------------------------------------------------------- map kinds

struct Cells
{
    int w = 0, h = 0;
    std::vector<uint8_t> v; // 0 blocked, 1 passable, 2 road
    uint8_t& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    uint8_t get(int x, int y) const
    {
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[size_t(y) * size_t(w) + size_t(x)];
    }
    void Fill(uint8_t c) { v.assign(size_t(w) * size_t(h), c); }
};

using Rng = std::mt19937;

int Pick(Rng& r, int lo, int hi) // inclusive
{
    return lo + int(r() % uint32_t(hi - lo + 1));
}

void Noise(Cells& m, Rng& r)
{
    const int p = Pick(r, 15, 42);
    for (auto& c : m.v)
        c = int(r() % 100) < p ? 0 : 1;
}

void Caves(Cells& m, Rng& r)
{
    for (auto& c : m.v)
        c = r() % 100 < 45 ? 0 : 1;
    for (int pass = 0; pass < 4; ++pass)
    {
        Cells n = m;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
            {
                int walls = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        walls += (dx || dy) && !m.get(x + dx, y + dy);
                n.at(x, y) = walls >= 5 ? 0 : walls <= 3 ? 1 : m.at(x, y);
            }
        m = n;
    }
}

// Corridors one cell wide on the odd cells (a perfect maze), with bLoops joined in loops.
void Maze(Cells& m, Rng& r, bool bLoops)
{
    m.v = Kesh::MakeMazePassMap(m.w, m.h, r(), bLoops).cells;
}

// Rooms between one-cell walls, each wall with one door of one cell.
void Rooms(Cells& m, Rng& r)
{
    m.Fill(1);
    std::vector<int> xs{0}, ys{0};
    for (int x = Pick(r, 6, 14); x < m.w - 4; x += Pick(r, 6, 14))
        xs.push_back(x);
    for (int y = Pick(r, 6, 14); y < m.h - 4; y += Pick(r, 6, 14))
        ys.push_back(y);
    for (int x : xs)
        if (x > 0)
            for (int y = 0; y < m.h; ++y)
                m.at(x, y) = 0;
    for (int y : ys)
        if (y > 0)
            for (int x = 0; x < m.w; ++x)
                m.at(x, y) = 0;
    for (size_t i = 1; i < xs.size(); ++i)
        for (size_t j = 0; j < ys.size(); ++j)
        {
            const int y0 = ys[j] + 1, y1 = j + 1 < ys.size() ? ys[j + 1] - 1 : m.h - 1;
            if (y1 >= y0)
                m.at(xs[i], Pick(r, y0, y1)) = 1;
        }
    for (size_t j = 1; j < ys.size(); ++j)
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const int x0 = xs[i] + 1, x1 = i + 1 < xs.size() ? xs[i + 1] - 1 : m.w - 1;
            if (x1 >= x0)
                m.at(Pick(r, x0, x1), ys[j]) = 1;
        }
}

// One-cell corridors carved by random walks into rock.
void Corridors(Cells& m, Rng& r)
{
    m.Fill(0);
    for (int walk = 0; walk < 6; ++walk)
    {
        int x = Pick(r, 1, m.w - 2), y = Pick(r, 1, m.h - 2);
        for (int s = 0; s < m.w * m.h / 6; ++s)
        {
            m.at(x, y) = 1;
            const int d = int(r() % 4);
            const int len = Pick(r, 1, 8);
            for (int k = 0; k < len; ++k)
            {
                const int nx = x + (d == 0) - (d == 1), ny = y + (d == 2) - (d == 3);
                if (nx < 1 || ny < 1 || nx >= m.w - 1 || ny >= m.h - 1)
                    break;
                x = nx, y = ny;
                m.at(x, y) = 1;
            }
        }
    }
}

// Water with islands (blocked sea, passable discs): many goals are unreachable.
void Islands(Cells& m, Rng& r)
{
    m.Fill(0);
    for (int k = 0; k < Pick(r, 4, 14); ++k)
    {
        const int cx = Pick(r, 0, m.w - 1), cy = Pick(r, 0, m.h - 1), rad = Pick(r, 3, std::max(4, m.w / 5));
        for (int y = std::max(0, cy - rad); y <= std::min(m.h - 1, cy + rad); ++y)
            for (int x = std::max(0, cx - rad); x <= std::min(m.w - 1, cx + rad); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad)
                    m.at(x, y) = 1;
    }
}

// Diagonal walls of single cells that touch at their corners, each with a gap or not.
void DiagonalWalls(Cells& m, Rng& r)
{
    m.Fill(1);
    for (int k = 0; k < Pick(r, 3, 10); ++k)
    {
        int x = Pick(r, 0, m.w - 1), y = Pick(r, 0, m.h - 1);
        const int sx = r() % 2 ? 1 : -1, sy = r() % 2 ? 1 : -1, len = Pick(r, m.w / 4, m.w);
        const int gap = r() % 3 ? -1 : Pick(r, 0, len - 1);
        for (int i = 0; i < len && x >= 0 && y >= 0 && x < m.w && y < m.h; ++i, x += sx, y += sy)
            if (i != gap)
                m.at(x, y) = 0;
    }
}

// A square spiral wall with one-cell-wide gaps between the turns.
void Spiral(Cells& m, Rng& r)
{
    m.Fill(1);
    const int gapWidth = Pick(r, 1, 3);
    int x0 = 0, y0 = 0, x1 = m.w - 1, y1 = m.h - 1;
    for (int turn = 0; x0 < x1 && y0 < y1; ++turn)
    {
        for (int x = x0; x <= x1; ++x)
            m.at(x, y0) = 0;
        for (int y = y0; y <= y1; ++y)
            m.at(x1, y) = 0;
        for (int x = x0; x <= x1; ++x)
            m.at(x, y1) = 0;
        for (int y = y0 + gapWidth + 1; y <= y1; ++y)
            m.at(x0, y) = 0;
        x0 += gapWidth + 1, y0 += gapWidth + 1, x1 -= gapWidth + 1, y1 -= gapWidth + 1;
        if (x0 <= x1 && y0 <= y1)
            m.at(x0 - gapWidth - 1, y0) = 1; // the way in
    }
}

// Long teeth from the top and the bottom edges, alternating.
void Comb(Cells& m, Rng& r)
{
    m.Fill(1);
    const int step = Pick(r, 2, 6);
    bool bTop = true;
    for (int x = Pick(r, 1, step); x < m.w; x += step, bTop = !bTop)
    {
        const int len = m.h - Pick(r, 1, 3);
        for (int k = 0; k < len; ++k)
            m.at(x, bTop ? k : m.h - 1 - k) = 0;
    }
}

void (*const s_aKinds[])(Cells&, Rng&) = {
    Noise, Caves, [](Cells& m, Rng& r) { Maze(m, r, false); }, [](Cells& m, Rng& r) { Maze(m, r, true); },
    Rooms, Corridors, Islands, DiagonalWalls, Spiral, Comb,
};
const char* const s_aKindNames[] = {"noise", "caves", "maze", "loopy maze", "rooms", "corridors",
                                    "islands", "diagonal walls", "spiral", "comb"};
constexpr int nKinds = int(std::size(s_aKinds));

// ---------------------------------------------------------------- the reference and the checks

// Four-connected distances in steps from a cell (-1: unreachable).
std::vector<int> Distances(const Cells& m, int sx, int sy)
{
    std::vector<int> d(m.v.size(), -1);
    std::deque<std::pair<int, int>> q{{sx, sy}};
    d[size_t(sy) * size_t(m.w) + size_t(sx)] = 0;
    while (!q.empty())
    {
        const auto [x, y] = q.front();
        q.pop_front();
        const int k = d[size_t(y) * size_t(m.w) + size_t(x)];
        static const int s_Dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& s : s_Dirs)
        {
            const int nx = x + s[0], ny = y + s[1];
            if (!m.get(nx, ny) || d[size_t(ny) * size_t(m.w) + size_t(nx)] >= 0)
                continue;
            d[size_t(ny) * size_t(m.w) + size_t(nx)] = k + 1;
            q.emplace_back(nx, ny);
        }
    }
    return d;
}

// A leg between two cells is walkable when a Bresenham line visits only passable cells and
// every diagonal step has a passable cell beside it (no squeezing between two blocked cells
// that touch at a corner).
bool CellLegWalkable(const Cells& m, PathCell a, PathCell b)
{
    int x = a.x, y = a.y;
    const int dx = std::abs(b.x - x), dy = -std::abs(b.y - y);
    const int sx = x < b.x ? 1 : -1, sy = y < b.y ? 1 : -1;
    int err = dx + dy;
    for (;;)
    {
        if (!m.get(x, y))
            return false;
        if (x == b.x && y == b.y)
            return true;
        const int e2 = 2 * err;
        const bool bx = e2 >= dy, by = e2 <= dx;
        if (bx && by && !m.get(x + sx, y) && !m.get(x, y + sy))
            return false;
        if (bx)
            err += dy, x += sx;
        if (by)
            err += dx, y += sy;
    }
}

// The segment between two world points crosses only passable cells (the walk that the script
// function terrain.LinePassable makes), both ways.
bool SegmentWalkable(const Cells& m, const Point& a, const Point& b)
{
    for (int nWay = 0; nWay < 2; ++nWay)
    {
        GridLineWalker w;
        GridLineWalker::Init(w, nWay ? b : a, nWay ? a : b, 0);
        for (int n = 0;; ++n)
        {
            int32_t x, y;
            w.Step(x, y);
            if (!m.get(x, y) || n > 100000)
                return false;
            if (w.done)
                break;
        }
    }
    return true;
}

struct Finder
{
    explicit Finder(const Cells& m)
    {
        Kesh::PassMapImage image;
        image.nWidth = m.w;
        image.nHeight = m.h;
        image.cells = m.v;
        EXPECT_EQ(Kesh::BuildPassTerrain(image, terrain), nullptr);
        pf_test::ReadSettings(settings, "pathfind = { { depth = 200000, terrain = 10, road = 5 } }");
        settings.m_pTerrain = &terrain;
        finder = std::make_unique<Kesh::AStarPathfinder>(&terrain, &settings);
    }
    Kesh::Terrain terrain;
    Kesh::PathfindSettings settings;
    std::unique_ptr<Kesh::AStarPathfinder> finder;
};

std::string Describe(const Cells& m, const Point& s, const Point& g, const std::vector<Point>& path)
{
    std::string out = "start (" + std::to_string(s.x / 50) + "," + std::to_string(s.y / 50) + ") goal (" +
                      std::to_string(g.x / 50) + "," + std::to_string(g.y / 50) + ") path";
    for (const Point& p : path)
        out += " (" + std::to_string(p.x / 50) + "," + std::to_string(p.y / 50) + ")";
    if (m.w <= 64)
    {
        out += "\n";
        for (int y = 0; y < m.h; ++y)
        {
            for (int x = 0; x < m.w; ++x)
                out += m.get(x, y) ? '.' : '#';
            out += "\n";
        }
    }
    return out;
}

Cells FromRows(const std::vector<const char*>& rows)
{
    Cells m;
    m.w = int(std::strlen(rows[0]));
    m.h = int(rows.size());
    m.Fill(0);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            m.at(x, y) = rows[size_t(y)][x] == '#' ? 0 : 1;
    return m;
}

// Every leg of a path walkable, between centres by the cell rule and by its segment.
void ExpectWalkable(const Cells& m, const std::vector<Point>& path, const char* szName)
{
    for (size_t k = 1; k < path.size(); ++k)
    {
        const PathCell a = Kesh::PointToPassCell(path[k - 1], 0), b = Kesh::PointToPassCell(path[k], 0);
        EXPECT_TRUE(CellLegWalkable(m, a, b)) << szName << " leg " << k;
        EXPECT_TRUE(SegmentWalkable(m, path[k - 1], path[k])) << szName << " leg " << k;
    }
}

// Two maps whose blocked cells touch at corners, where thinned legs used to cross a blocked cell
// or squeeze diagonally between two, and a perfect maze whose nearby goal used to be given up.
TEST(PathProperties, CornerMapsAndAMaze)
{
    struct Case
    {
        const char* szName;
        Cells m;
        PathCell start, goal;
    } cases[] = {
        {"anchor off the chain",
         FromRows({".####.#..#", "#..#.#...#", ".#....#...", "#...#..#.#", "#.#.##.#..", ".#.#.#...#", "....##...#",
                   "##.......#"}),
         {2, 5},
         {7, 0}},
        {"diagonal squeeze",
         FromRows({"...#.#.##.", ".#.#.#.##.", "..##..####", "#.........", "##....##..", "#..#..#..."}),
         {2, 0},
         {4, 5}},
        {"perfect maze", Cells(), {101, 23}, {112, 11}},
    };
    cases[2].m.w = cases[2].m.h = 128;
    cases[2].m.v = Kesh::MakeMazePassMap(128, 128, 3).cells;
    for (const Case& c : cases)
    {
        Finder f(c.m);
        std::vector<Point> path;
        const Point start = Kesh::PassCellCenter(c.start, 0), goal = Kesh::PassCellCenter(c.goal, 0);
        ASSERT_EQ(f.finder->FindPath(start, {goal}, 0, 0, 0, nullptr, path), Kesh::pfrFound) << c.szName;
        EXPECT_EQ(path.front(), goal) << c.szName;
        EXPECT_EQ(path.back(), start) << c.szName;
        ExpectWalkable(c.m, path, c.szName);
        const int opt = Distances(c.m, c.start.x, c.start.y)[size_t(c.goal.y) * size_t(c.m.w) + size_t(c.goal.x)];
        double fLength = 0;
        for (size_t k = 1; k < path.size(); ++k)
            fLength += std::hypot(double(path[k].x - path[k - 1].x), double(path[k].y - path[k - 1].y));
        EXPECT_LE(fLength, 50.0 * opt) << c.szName;
    }
}

// What went wrong, by kind of fault: the count and the first case of each.
struct Faults
{
    enum { Code, Found, NotFound, Start, Goal, Cell, Leg, Segment, Length, Kinds };
    int n[Kinds] = {};
    std::string first[Kinds];
    void Add(int k, const std::string& s)
    {
        if (n[k]++ == 0)
            first[k] = s;
    }
};

// Random maps of every kind and side, two searches on each.
TEST(PathProperties, RandomMapsAgainstAFourConnectedSearch)
{
    constexpr int nMaps = 300;
    int nFound = 0, nUnreachable = 0;
    double fWorst = 0;
    Faults faults;
    for (int i = 0; i < nMaps; ++i)
    {
        Rng rng(uint32_t(1000 + i));
        const int kind = i % nKinds;
        Cells m;
        m.w = Pick(rng, 24, 128);
        m.h = Pick(rng, 24, 128);
        if (kind == 2 || kind == 3)
            m.w |= 1, m.h |= 1;
        m.Fill(1);
        s_aKinds[kind](m, rng);
        // Roads on some maps, so that smoothing meets runs of another cost.
        const bool bRoads = i % 4 == 1;
        if (bRoads)
            for (int k = 0; k < 3; ++k)
            {
                const int y = Pick(rng, 0, m.h - 1);
                for (int x = 0; x < m.w; ++x)
                    if (m.at(x, y))
                        m.at(x, y) = 2;
            }
        std::vector<std::pair<int, int>> open;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                if (m.get(x, y))
                    open.emplace_back(x, y);
        if (open.size() < 2)
            continue;
        Finder f(m);
        for (int q = 0; q < 2; ++q)
        {
            const auto [sx, sy] = open[rng() % open.size()];
            const auto [gx, gy] = open[rng() % open.size()];
            const Point start(sx * 50 + Pick(rng, 0, 49), sy * 50 + Pick(rng, 0, 49));
            const Point goal(gx * 50 + Pick(rng, 0, 49), gy * 50 + Pick(rng, 0, 49));
            const std::vector<int> d = Distances(m, sx, sy);
            const int opt = d[size_t(gy) * size_t(m.w) + size_t(gx)];
            std::vector<Point> path;
            const int32_t r = f.finder->FindPath(start, {goal}, 0, 0, 0, nullptr, path);
            const std::string what = std::string(s_aKindNames[kind]) + " map " + std::to_string(i) + " " +
                                     std::to_string(m.w) + "x" + std::to_string(m.h) + ": ";
            auto fault = [&](int k, const std::string& s = "") {
                faults.Add(k, what + s + Describe(m, start, goal, path));
            };
            // The whole map fits the budget: a reachable goal is found, an unreachable one never.
            if (r != 0 && r != Kesh::pfrFound && r != Kesh::pfrPartial)
                fault(Faults::Code, std::to_string(r) + " ");
            if (opt < 0)
            {
                ++nUnreachable;
                if (r == Kesh::pfrFound)
                    fault(Faults::Found);
            }
            else if (r != Kesh::pfrFound)
                fault(Faults::NotFound, "nodes " + std::to_string(f.finder->GetNodeCount()) + " ");
            if (r == 0)
                continue;
            if (path.empty() || !(path.back() == start))
            {
                fault(Faults::Start);
                continue;
            }
            if (r == Kesh::pfrFound && !(Point(path.front().x, path.front().y) == Point(goal.x, goal.y)))
                fault(Faults::Goal);
            double fLength = 0;
            for (size_t k = 0; k < path.size(); ++k)
            {
                const PathCell c = Kesh::PointToPassCell(path[k], 0);
                if (!m.get(c.x, c.y))
                    fault(Faults::Cell, "point " + std::to_string(k) + " ");
                if (k == 0)
                    continue;
                const PathCell p = Kesh::PointToPassCell(path[k - 1], 0);
                // Legs between cell centres by the cell rule; every leg by its segment.
                auto isCentre = [](const Point& q) { return q.x % 50 == 25 && q.y % 50 == 25; };
                if (isCentre(path[k - 1]) && isCentre(path[k]) && !CellLegWalkable(m, p, c))
                    fault(Faults::Leg, "leg " + std::to_string(k) + " ");
                else if (!SegmentWalkable(m, path[k - 1], path[k]))
                    fault(Faults::Segment, "segment " + std::to_string(k) + " ");
                fLength += std::hypot(double(path[k].x - path[k - 1].x), double(path[k].y - path[k - 1].y));
            }
            if (r != Kesh::pfrFound)
                continue;
            ++nFound;
            // The length against the four-connected optimum, plus 100 for the exact ends inside
            // their cells. A leg is never longer than the run of four-connected steps it
            // replaces, so the path is as long as the chain the search found at most:
            // - within one super cell and without roads the search goes cell by cell towards
            //   the cheapest chain (5 % for cells it closes when it first meets them);
            // - a road step costs half a step off road, so the cheapest chain may take up to
            //   twice the steps of the shortest;
            // - a hop across an open super cell costs as much as 16 steps, while its border regions
            //   may join only through cells up to 12 outside it, so the way the path builder fills
            //   in may wind through and around it: on loopy mazes about twice the shortest way
            //   (2.03 the worst seen over six sets of seeds), so two and a half times it, plus one
            //   super cell's side.
            const bool bSuper = !(sx / 16 == gx / 16 && sy / 16 == gy / 16);
            const double fBound = bSuper ? 2.5 * 50 * opt + 800 : bRoads ? 2.0 * 50 * opt + 100 : 1.05 * 50 * opt + 100;
            fWorst = std::max(fWorst, fLength / fBound);
            if (fLength > fBound)
                fault(Faults::Length, std::to_string(fLength / fBound) + " ");
        }
    }
    static const char* const s_aNames[] = {"result codes",
                                           "unreachable goals found",
                                           "reachable goals not found",
                                           "paths not ending at the start",
                                           "paths not beginning at the goal",
                                           "points on blocked cells",
                                           "legs not walkable",
                                           "segments crossing blocked cells",
                                           "paths too long"};
    for (int k = 0; k < Faults::Kinds; ++k)
        EXPECT_EQ(faults.n[k], 0) << s_aNames[k] << ", first: " << faults.first[k];
    EXPECT_GT(nFound, nMaps);
    EXPECT_GT(nUnreachable, 10);
    std::printf("found %d, unreachable %d, worst length over the bound %.3f\n", nFound, nUnreachable, fWorst);
}

} // namespace
