// The A* path finder: shortcuts, goals, the two-level search over cells and super cells, the
// path building with its local searches, and the line-of-sight smoothing.
#include "pathfind/pfPathFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Tamb/math/mathRotation.h"
#include "pathfind/pfDestlock.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

// Not owned. Init and SetCurrentPathFinder set it, and the destructor of the finder it points at
// clears it, so it does not dangle after that finder is deleted.
AStarPathfinder* s_pCurrent = nullptr;

// Distance in cells, with a diagonal step counted as 1448 / 1024, about 1.414, in integers. For
// (3, 4): 4 + 3 * 1448 / 1024 - 3 = 4 + 4 - 3 = 5.
int32_t Octile(int32_t dx, int32_t dy)
{
    const int64_t a = std::llabs(dx), b = std::llabs(dy);
    const int64_t mx = std::max(a, b), mn = std::min(a, b);
    return ClampToInt32(mx + (mn * 1448) / 1024 - mn);
}

int32_t Cheb(const PathCell& a, const PathCell& b)
{
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

// Half-open: min belongs to the box and max does not, so neighbouring super boxes share no cell.
bool InBox(const Tamb::Box& r, const PathCell& c)
{
    return c.x >= r.min.x && c.x < r.max.x && c.y >= r.min.y && c.y < r.max.y;
}

Tamb::Box SuperBox(const PathCell& corner)
{
    return Tamb::Box(Tamb::Point(corner.x, corner.y), Tamb::Point(corner.x + 16, corner.y + 16));
}

// A super cell is a block of 16 by 16 pass cells, and its node is stored under the cell with the
// lowest coordinates: super cell (2, 1) is at (32, 16).
PathCell Corner(int32_t sx, int32_t sy)
{
    return PathCell{int16_t(sx * 16), int16_t(sy * 16)};
}

// Links hold the parent's index plus one, so that 0 can mean no parent: node 0 as a parent is
// stored as 1, and a link of 0 comes out as -1.
int32_t ParentOf(const PathNode& n)
{
    return int32_t(n.link & pnParentMask) - 1;
}

// True for a node that stands for its whole block. A tunnel exit that also carries pnSuper is a
// real cell on a block's corner, so path building has to keep that cell rather than refine it.
bool PureSuper(const PathNode& n)
{
    return (n.link & (pnSuper | pnTunnel)) == pnSuper;
}

const int8_t s_Dirs[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

// The current path finder's settings; pass grid 1 without one.
uint32_t CurrentPathClassPassFlags(int32_t nClass)
{
    const AStarPathfinder* f = s_pCurrent;
    const PathfindSettings* s = f ? f->GetSettings() : nullptr;
    if (!s || nClass < 0 || nClass >= PathfindSettings::nEntries || !s->m_Entries[nClass].uPassFlags)
        return 1;
    return s->m_Entries[nClass].uPassFlags;
}

} // namespace

AStarPathfinder* GetCurrentPathFinder()
{
    return s_pCurrent;
}

void SetCurrentPathFinder(AStarPathfinder* p)
{
    // The terrain's pass queries ask the current finder from the first one on.
    static const bool s_bPassFlagsSource = (SetPathClassPassFlagsSource(CurrentPathClassPassFlags), true);
    (void)s_bPassFlagsSource;
    s_pCurrent = p;
}

// ---------------------------------------------------------------- open list and closed set

void PathOpenList::Push(uint32_t uIndex)
{
    // The entry popped last is still in slot 0. Writing the new one over it and sifting down once
    // saves a separate removal and insertion, which suits a search that pushes neighbours right
    // after a pop.
    if (m_bPopped)
    {
        m_bPopped = false;
        m_Heap[0] = uIndex;
        SiftDown(0);
        return;
    }
    m_Heap.push_back(uIndex);
    SiftUp(m_Heap.size() - 1);
}

// Leaves the returned entry in slot 0 and marks it with m_bPopped; the next Pop removes it, or a
// Push takes over its slot. An entry must be left to return, so the searches test Empty() first.
uint32_t PathOpenList::Pop()
{
    if (m_bPopped)
    {
        m_Heap[0] = m_Heap.back();
        m_Heap.pop_back();
        SiftDown(0);
    }
    m_bPopped = true;
    return m_Heap[0];
}

void PathOpenList::SiftUp(size_t i)
{
    while (i > 0)
    {
        const size_t p = (i - 1) / 2;
        if (!(m_pNodes[m_Heap[i]].key < m_pNodes[m_Heap[p]].key))
            break;
        std::swap(m_Heap[i], m_Heap[p]);
        i = p;
    }
}

void PathOpenList::SiftDown(size_t i)
{
    const size_t n = m_Heap.size();
    for (;;)
    {
        size_t c = 2 * i + 1;
        if (c >= n)
            break;
        if (c + 1 < n && m_pNodes[m_Heap[c + 1]].key < m_pNodes[m_Heap[c]].key)
            ++c;
        if (!(m_pNodes[m_Heap[c]].key < m_pNodes[m_Heap[i]].key))
            break;
        std::swap(m_Heap[i], m_Heap[c]);
        i = c;
    }
}

// One 32-bit word covers 32 rows of one column: with a width of 100, cell (5, 40) is bit 8 of word
// 5 + 1 * 100 = 105. Low at SIZE_MAX and high at 0 form an empty range, which tells ClearWritten
// that nothing was set.
void PathClosedSet::Resize(int32_t nWidth, int32_t nHeight)
{
    m_nWidth = std::max(nWidth, 0);
    m_nHeight = std::max(nHeight, 0);
    m_Words.assign(size_t(m_nWidth) * size_t((m_nHeight + 31) / 32), 0);
    m_uLow = SIZE_MAX;
    m_uHigh = 0;
}

bool PathClosedSet::Test(int32_t x, int32_t y) const
{
    // A cell off the grid counts as closed, so AddNode refuses it without a bounds check of its
    // own.
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return true;
    return (m_Words[size_t(x) + size_t(y / 32) * size_t(m_nWidth)] >> (y % 32)) & 1;
}

void PathClosedSet::Set(int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return;
    const size_t i = size_t(x) + size_t(y / 32) * size_t(m_nWidth);
    m_Words[i] |= 1u << (y % 32);
    m_uLow = std::min(m_uLow, i);
    m_uHigh = std::max(m_uHigh, i);
}

// Leaves the written range as it is. It may then be wider than needed, which costs a little
// clearing but misses no set bit.
void PathClosedSet::Clear(int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return;
    m_Words[size_t(x) + size_t(y / 32) * size_t(m_nWidth)] &= ~(1u << (y % 32));
}

void PathClosedSet::ClearWritten()
{
    if (m_uLow <= m_uHigh)
        std::fill(m_Words.begin() + ptrdiff_t(m_uLow), m_Words.begin() + ptrdiff_t(m_uHigh) + 1, 0u);
    m_uLow = SIZE_MAX;
    m_uHigh = 0;
}

// ---------------------------------------------------------------- life cycle

AStarPathfinder::AStarPathfinder(Realm* pRealm) : m_pRealm(pRealm)
{
    Init();
}

AStarPathfinder::AStarPathfinder(Terrain* pTerrain, PathfindSettings* pSettings)
    : m_pTerrain(pTerrain), m_pSettings(pSettings)
{
    Init();
}

AStarPathfinder::~AStarPathfinder()
{
    if (s_pCurrent == this)
        s_pCurrent = nullptr;
}

void AStarPathfinder::Init()
{
    if (m_pRealm)
    {
        const IRealmAccess& a = GetRealmAccess();
        m_pTerrain = a.GetTerrain(m_pRealm) ? a.GetTerrain(m_pRealm)->AsTerrain() : nullptr;
        m_pSettings = dynamic_cast<PathfindSettings*>(a.GetPathData(m_pRealm));
    }
    // A new finder that stops here has no nodes, and FindPath answers 0 for that.
    if (!m_pTerrain || !m_pSettings)
        return;
    // The node pools are sized here and do not grow during a search. FindPath limits its budget to
    // m_Nodes.size(), which is what keeps the index in AddNode inside the pool.
    m_Closed.Resize(m_pTerrain->GetPassWidth(), m_pTerrain->GetPassHeight());
    m_Nodes.assign(size_t(std::max(m_pSettings->m_nMaxDepth, 0)) + 4, PathNode{});
    m_Open.Reserve(m_Nodes.size());
    m_LocalClosed.Resize(40, 64);
    m_LocalNodes.assign(nLocalPool, PathNode{});
    m_LocalOpen.Reserve(nLocalPool);
    // A finder read apart from the running world waits for its realm to go live: the path
    // task keeps searching with the running one, and a load that fails leaves it in place.
    if (!m_pRealm || !GetRealmAccess().IsAside(m_pRealm))
        s_pCurrent = this;
}

Tamb::ErrorText AStarPathfinder::Persist(Tamb::IPersistStream* pStream)
{
    Tamb::IPersistent* p = GetRealmAccess().AsPersistent(m_pRealm);
    if (Tamb::ErrorText err = pStream->PersistObject(p))
        return err;
    // The realm is all that goes through the stream. After reading, Init rebuilds the pools and
    // fetches terrain and settings from the new realm. An object that is not a realm is an error,
    // a null one is not.
    if (!pStream->IsWriting())
    {
        m_pRealm = GetRealmAccess().AsRealm(p);
        if (p && !m_pRealm)
            return Tamb::ReturnError(Tamb::errPersistError, "path finder's realm of class 0x%08x", p->GetClassID());
        Init();
    }
    return nullptr;
}

void RegisterAStarPathfinderPersist()
{
    Tamb::GetPersistFactory()->Register(AStarPathfinder::uClassID,
                                        []() -> Tamb::IPersistent* { return new (std::nothrow) AStarPathfinder; });
}

// ---------------------------------------------------------------- cells

bool AStarPathfinder::Passable(int32_t x, int32_t y) const
{
    return m_pPass && m_pPass->Get(x, y) != 0;
}

bool AStarPathfinder::SuperBit(int nGrid, int32_t sx, int32_t sy) const
{
    // Two sets of three grids: 0 to 2 when bit 0 of the pass flags is set, 3 to 5 otherwise.
    // Within a set, Expand uses grid 0 for open super cells, 1 for the link to the next column and
    // 2 for the link to the next row. With flags 2, nGrid 2 reads grid 5. A missing grid reads as
    // closed.
    Tamb::BitGrid<1>* g = m_pTerrain->GetSuperCellGrid(((m_uPassFlags & 1) ? 0 : 3) + nGrid);
    return g && g->Get(sx, sy) != 0;
}

PathCell WalkCellRings(const PathCell& c, int32_t nWidth, int32_t nHeight, int32_t nRingLimit,
                       bool (*ok)(void* p, int32_t x, int32_t y), void* p)
{
    auto test = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < nWidth && y < nHeight && ok(p, x, y); };
    if (test(c.x, c.y))
        return c;
    const int32_t nLimit = nRingLimit == -1 ? std::max(nWidth, nHeight) : nRingLimit;
    // Ring k is a square with sides of k steps, k / 2 cells away from c and 4 * k cells long. With
    // a limit of 25, k ends at 24, so the farthest ring is 12 cells away. The first cell that
    // passes on the innermost ring wins, even if another on that ring is nearer in a straight
    // line.
    for (int32_t k = 2; k < nLimit; k += 2)
    {
        int32_t x = c.x - k / 2, y = c.y - k / 2;
        for (int side = 0; side < 4; ++side)
            for (int32_t i = 0; i < k; ++i)
            {
                if (test(x, y))
                    return PathCell{int16_t(x), int16_t(y)};
                x += side == 0 ? 1 : side == 2 ? -1 : 0;
                y += side == 1 ? 1 : side == 3 ? -1 : 0;
            }
    }
    return pcInvalid;
}

PathCell AStarPathfinder::FindNearestPassableCell(const PathCell& c, int32_t nEntry, int32_t nRingLimit) const
{
    // An invalid cell, or a finder without terrain, gets its input back, so callers have to test
    // IsValid() on the result.
    if (!c.IsValid() || !m_pTerrain)
        return c;
    // WalkCellRings takes a plain function pointer, so the lambda can capture nothing and gets its
    // data through this struct.
    struct Context
    {
        const Terrain* t;
        uint32_t uFlags;
    } ctx{m_pTerrain, m_pSettings->m_Entries[std::clamp(nEntry, 0, 6)].uPassFlags};
    return WalkCellRings(
        c, m_pTerrain->GetPassWidth(), m_pTerrain->GetPassHeight(), nRingLimit,
        [](void* p, int32_t x, int32_t y) {
            const Context& k = *static_cast<const Context*>(p);
            return k.t->IsPassableCell(x, y, k.uFlags);
        },
        &ctx);
}

// ---------------------------------------------------------------- the search

bool AStarPathfinder::AddNode(const PathCell& c, int32_t g, uint32_t link, int32_t nMax, int32_t nMin,
                              GameObject* pMover, bool bZeroKey)
{
    // This method returns true only when the goal is reached; a refused cell and a node that was
    // merely queued both give false. The closed bit is set when a node is made, not when it is
    // popped, so the first way to a cell is kept and its g is not lowered later.
    if (m_nNodeCount >= m_nBudget || m_Closed.Test(c.x, c.y))
        return false;
    m_Closed.Set(c.x, c.y);
    const uint32_t idx = uint32_t(m_nNodeCount);
    PathNode& n = m_Nodes[idx];
    n.x = c.x;
    n.y = c.y;
    n.g = g;
    n.link = link;
    const bool bSuper = (link & pnSuper) != 0;
    const int32_t border = m_pTerrain->GetBorder();
    // For distances in cells, a multiplier of 4 makes the estimate weigh as much as the 4 * g in
    // the key. A larger one drives the search harder toward the goal and lets it accept dearer
    // paths.
    const int64_t cm = int64_t(m_pSettings->StepCost(c)) * m_pSettings->m_nHeuristicMul;
    const Tamb::Point centre = PassCellCenter(c, border);
    int64_t h;
    auto push = [&]() {
        n.key = bZeroKey ? 0 : ClampToInt32(h + 4 * int64_t(g));
        ++m_nNodeCount;
        m_Open.Push(idx);
        if (bSuper && h < m_nBestSuperH)
        {
            m_nBestSuperH = ClampToInt32(h);
            m_nBestSuper = int32_t(idx);
        }
    };
    // A single destination with a range is measured by its real distance; several goals, or no
    // range, use the distance to the mean of the goal cells further down.
    if (nMax != 0 && m_GoalMap.size() <= 1)
    {
        Tamb::Point p = centre;
        if (bSuper)
            p.x += 400, p.y += 400;
        const int64_t O = Tamb::Dist2D(p, m_CurDest);
        bool bBand = false;
        // Outside the range, h is the distance still to go. Too close to the destination it is
        // nMax - O, which shrinks as O grows and so draws the search outward: with nMax 500 and
        // nMin 300, O = 100 gives 400 and O = 200 gives 300, both times cm.
        if (O > int64_t(nMax) + 24)
            h = cm * (O - nMax);
        else if (O < int64_t(nMin) - 24 || bSuper)
            h = cm * (nMax - O);
        else
        {
            // The cell touches the range, so ReachPoint picks the point to stand at, and if that
            // is free the search is over. The goal node is written to the pool but neither counted
            // nor queued, as nothing will expand it.
            const Tamb::Point A = ReachPoint(c, border, m_CurDest, O, nMax, nMin);
            if (IsDestlockFree(A, pMover))
            {
                m_Reached = A;
                m_nGoalNode = int32_t(idx);
                m_bFound = true;
                return true;
            }
            // Halved signed: a refused cell just beyond the maximum (O up to nMax + 24) would get
            // the largest key as an unsigned halving and be popped last, so that the two-thirds
            // stop below could only come once the whole reachable area was searched.
            h = cm * (nMax - O) / 2;
            n.link |= pnBandLocked;
            ++m_nBandCount;
            ++m_nBandPending;
            bBand = true;
        }
        h = std::clamp<int64_t>(h, INT32_MIN, INT32_MAX);
        push();
        (void)bBand;
        if (!bSuper && h < m_nBestH && IsDestlockFree(centre, pMover))
        {
            m_nGoalNode = int32_t(idx);
            m_Reached = centre;
            m_nBestH = ClampToInt32(h);
        }
        return false;
    }
    if (bSuper)
    {
        // Distance to the nearest edge of the block, 0 inside it. For a corner at x = 32, goal 20
        // gives |12 + 8| - 8 = 12, goal 60 gives |-28 + 8| - 8 = 12, and goal 40 gives -8, raised
        // to 0.
        const int32_t dx = std::max(std::abs(c.x - m_GoalCentre.x + 8) - 8, 0);
        const int32_t dy = std::max(std::abs(c.y - m_GoalCentre.y + 8) - 8, 0);
        h = Octile(dx, dy);
    }
    else
        h = Octile(c.x - m_GoalCentre.x, c.y - m_GoalCentre.y);
    h = std::clamp<int64_t>(h * cm, INT32_MIN, INT32_MAX);
    push();
    if (bSuper)
        return false;
    // A goal cell counts even when its h is no better than the best so far, which happens with
    // several goals because h is measured to their mean. A destlocked goal is passed over below
    // and stays an ordinary queued node.
    const bool bGoal = (m_GoalMap.size() == 1 && c == m_GoalCentre) || m_GoalMap.count({c.x, c.y});
    if (!bGoal && h >= m_nBestH)
        return false;
    if (!IsDestlockFree(centre, pMover))
        return false;
    m_nGoalNode = int32_t(idx);
    m_nBestH = std::min(m_nBestH, int32_t(h));
    if (bGoal)
    {
        m_bFound = true;
        return true;
    }
    return false;
}

bool AStarPathfinder::InGoalBox(int32_t sx, int32_t sy) const
{
    return sx >= m_GoalBox[0] && sx < m_GoalBox[2] && sy >= m_GoalBox[1] && sy < m_GoalBox[3];
}

// Goes along the 16 border cells of the block on side dir and makes one fine node outside for an
// opening, at the first place where the inner cell is passable too. With outer cells 2 to 6 open
// and inner ones open from 4 on, the node is made at 4. Cells of one opening join each other, so
// one node is enough.
bool AStarPathfinder::ScanPortals(uint32_t w, int dir, int32_t g, int32_t nMax, int32_t nMin, GameObject* pMover)
{
    const PathNode W = m_Nodes[w];
    bool bInRun = false, bOffered = false;
    for (int32_t i = 0; i < 16; ++i)
    {
        int32_t ax, ay, bx, by;
        switch (dir)
        {
        case 0: ax = W.x, ay = W.y + i, bx = W.x - 1, by = ay; break;
        case 1: ax = W.x + i, ay = W.y, bx = ax, by = W.y - 1; break;
        case 2: ax = W.x + 15, ay = W.y + i, bx = W.x + 16, by = ay; break;
        default: ax = W.x + i, ay = W.y + 15, bx = ax, by = W.y + 16; break;
        }
        if (!Passable(bx, by))
        {
            bInRun = false;
            continue;
        }
        if (!bInRun)
            bInRun = true, bOffered = false;
        if (!bOffered && Passable(ax, ay))
        {
            bOffered = true;
            if (AddNode(PathCell{int16_t(bx), int16_t(by)}, g, w + 1, nMax, nMin, pMover, false))
                return true;
        }
    }
    return false;
}

// Offers the neighbours of w to AddNode and passes on its true. A move between a fine node and a
// super node is charged as 8 steps and one between two super nodes as 16, at the terrain cost.
// With a cost of 10, fine to super to super to fine comes to 80 + 160 + 80 = 320.
bool AStarPathfinder::Expand(uint32_t w, int32_t nMax, int32_t nMin, GameObject* pMover)
{
    const PathNode W = m_Nodes[w];
    const PathCell wc{W.x, W.y};
    const int32_t c = m_pSettings->m_nCosts[1];
    const int32_t sx = W.x / 16, sy = W.y / 16;
    auto gAdd = [&](int64_t d) { return ClampToInt32(int64_t(W.g) + d); };
    if (!(W.link & pnSuper))
    {
        const int32_t s = m_pSettings->StepCost(wc);
        // Inside the goal box the search goes cell by cell: a super cell there counts as open
        // when its border regions join within 12 cells outside it, so one fine cell of it need
        // not reach every other, and a move into it must stay a fine node.
        if ((W.link & pnTunnel) && m_bSuperMode && !InGoalBox(sx, sy) && SuperBit(0, sx, sy))
            return AddNode(Corner(sx, sy), gAdd(8 * int64_t(c)), (w + 1) | pnSuper, nMax, nMin, pMover, false);
        for (const auto& d : s_Dirs)
        {
            const int32_t nx = W.x + d[0], ny = W.y + d[1];
            if (!Passable(nx, ny))
                continue;
            bool bCross = false;
            // A step over a block's border, such as right from x = 31, may enter the next block as
            // a super node; inside a block, or out of super mode, steps go from cell to cell.
            if (m_bSuperMode)
            {
                if (d[0] < 0)
                    bCross = W.x % 16 == 0;
                else if (d[1] < 0)
                    bCross = W.y % 16 == 0;
                else if (d[0] > 0)
                    bCross = (W.x + 1) % 16 == 0;
                else
                    bCross = (W.y + 1) % 16 == 0;
            }
            if (bCross && !InGoalBox(nx / 16, ny / 16) && SuperBit(0, nx / 16, ny / 16))
            {
                if (AddNode(Corner(nx / 16, ny / 16), gAdd(8 * int64_t(c)), (w + 1) | pnSuper, nMax, nMin, pMover,
                            false))
                    return true;
            }
            else if (AddNode(PathCell{int16_t(nx), int16_t(ny)}, gAdd(s), w + 1, nMax, nMin, pMover, false))
                return true;
        }
        return false;
    }
    if (m_bSuperMode && !InGoalBox(sx, sy))
    {
        const TunnelGrid* tg = m_pSettings->m_pTunnelGrid;
        // Entrances are queued with key 0, ahead of nodes with a positive key, so that a tunnel is
        // tried soon even when its entrance leads away from the goal.
        if (tg && const_cast<TunnelGrid*>(tg)->Get(W.x, W.y))
        {
            auto it = m_pSettings->m_pTunnels->find({int16_t(sx), int16_t(sy)});
            if (it != m_pSettings->m_pTunnels->end())
            {
                PathCell prev = pcInvalid;
                for (const TunnelEntry& e : it->second)
                {
                    const bool bNew = !(e.entrance == prev);
                    prev = e.entrance;
                    if ((e.uMask & m_uPassFlags) && Passable(e.entrance.x, e.entrance.y) && bNew &&
                        AddNode(e.entrance, gAdd(8 * int64_t(c)), w + 1, nMax, nMin, pMover, true))
                        return true;
                }
            }
        }
        // A link between two super cells is stored once, with the one that has the lower
        // coordinate. The sides toward lower x and y therefore read the neighbour's bit, which is
        // why sx > 0 and sy > 0 are tested first.
        for (int dir = 0; dir < 4; ++dir)
        {
            bool bLink;
            int32_t nsx = sx, nsy = sy;
            switch (dir)
            {
            case 0: bLink = sx > 0 && SuperBit(1, sx - 1, sy), nsx = sx - 1; break;
            case 1: bLink = sy > 0 && SuperBit(2, sx, sy - 1), nsy = sy - 1; break;
            case 2: bLink = SuperBit(1, sx, sy), nsx = sx + 1; break;
            default: bLink = SuperBit(2, sx, sy), nsy = sy + 1; break;
            }
            if (!bLink)
                continue;
            // Into the goal box by its fine cells: a super node there would be one cell, and
            // one whose corner a fine node took would not be made at all.
            if (SuperBit(0, nsx, nsy) && !InGoalBox(nsx, nsy))
            {
                if (AddNode(Corner(nsx, nsy), gAdd(16 * int64_t(c)), (w + 1) | pnSuper, nMax, nMin, pMover, false))
                    return true;
            }
            else if (ScanPortals(w, dir, gAdd(8 * int64_t(c)), nMax, nMin, pMover))
                return true;
        }
        return false;
    }
    // Near the goal or out of super-cell mode: the super cell becomes a fine node near it.
    m_bSuperMode = false;
    // The super node closed its corner cell, which could not become a fine node without this.
    // Taking 8 steps off puts the cost at the block's edge: 160 - 80 = 80 after a move from a
    // super parent with g 0 and cost 10.
    m_Closed.Clear(W.x, W.y);
    const int32_t g = gAdd(-8 * int64_t(c));
    const int32_t p = ParentOf(W);
    if (p < 0)
        return AddNode(m_StartCell, g, w + 1, nMax, nMin, pMover, false);
    const PathNode& P = m_Nodes[size_t(p)];
    if (P.link & pnSuper)
    {
        // The parent's middle clamped into this block gives a cell on the shared edge, and the
        // search goes outward from it along that edge by 0, -1, 1, -2, 2 and so on up to 8. For a
        // block at (32, 16) with its parent at (32, 0) it tries (40, 16), (39, 16), (41, 16).
        const int32_t cx = std::clamp(P.x + 8, int32_t(W.x), W.x + 15);
        const int32_t cy = std::clamp(P.y + 8, int32_t(W.y), W.y + 15);
        const bool bAlongX = P.x == W.x;
        for (int32_t k = 0; k <= 16; ++k)
        {
            const int32_t off = (k & 1) ? -((k + 1) / 2) : k / 2;
            if (off < -8 || off > 8)
                break;
            const int32_t x = bAlongX ? cx + off : cx, y = bAlongX ? cy : cy + off;
            if (x < W.x || x > W.x + 15 || y < W.y || y > W.y + 15)
                continue;
            if (Passable(x, y))
                return AddNode(PathCell{int16_t(x), int16_t(y)}, g, w + 1, nMax, nMin, pMover, false);
        }
        return false;
    }
    if (P.link & pnTunnel)
    {
        // The parent is a tunnel exit that went straight into this super node. With super mode now
        // off, expanding it again steps to its four neighbours instead.
        m_Open.Push(uint32_t(p));
        return false;
    }
    // The parent is a fine cell just outside the block, and clamping gives the cell across the
    // border: (31, 20) with a block at (32, 16) gives (32, 20).
    const PathCell q{int16_t(std::clamp(int32_t(P.x), int32_t(W.x), W.x + 15)),
                     int16_t(std::clamp(int32_t(P.y), int32_t(W.y), W.y + 15))};
    return AddNode(q, g, w + 1, nMax, nMin, pMover, false);
}

// Tries the shortcuts for the destinations in turn, then one for close goals, and searches only if
// none of them worked. The path runs from the goal to the start, the order that smoothing and path
// building keep. On 0 the path is empty.
int32_t AStarPathfinder::FindPath(const Tamb::Point& start, const std::vector<Tamb::Point>& destinations,
                                  int32_t nEntry, int32_t nMax, int32_t nMin, GameObject* pMover,
                                  std::vector<Tamb::Point>& path)
{
    path.clear();
    if (!m_pTerrain || !m_pSettings || m_Nodes.empty())
        return 0;
    PathfindSettings& S = *m_pSettings;
    nEntry = std::clamp(nEntry, 0, PathfindSettings::nEntries - 1);
    const PathfindEntry& E = S.m_Entries[nEntry];
    // The settings object carries the state of the current search: the smoothing takes m_nEntry
    // and m_pTerrain from it, the search its costs and multiplier. Two searches can therefore not
    // use one settings object at the same time.
    S.m_nHeuristicMul = E.nHeuristicMul ? E.nHeuristicMul : 4;
    S.m_nCosts[0] = E.nRoadCost;
    S.m_nCosts[1] = E.nTerrainCost;
    S.m_nEntry = nEntry;
    S.m_pTerrain = m_pTerrain;

    auto onMap = [&](const Tamb::Point& p) {
        return p.x >= 0 && p.y >= 0 && p.x < m_pTerrain->GetMapWidth() && p.y < m_pTerrain->GetMapHeight();
    };
    if (!onMap(start) || destinations.empty())
        return 0;
    const int32_t border = m_pTerrain->GetBorder();
    const PathCell startCell0 = PointToPassCell(start, border);
    // The unit may stand on a blocked cell. The search then starts from the passable cell found
    // here, and bReplaced makes the shortcuts go through its centre.
    PathCell startCell = FindNearestPassableCell(startCell0, nEntry, -1);
    if (!startCell.IsValid())
        return 0;
    const bool bReplaced = !(startCell == startCell0);
    const Tamb::Point startCentre = PassCellCenter(startCell, border);

    m_GoalMap.clear();
    m_GoalCentre = PathCell{0, 0};
    m_uPassFlags = E.uPassFlags ? E.uPassFlags : 1;
    // Has to come before the first AddNode, since bits left by the search before would close cells
    // for this one.
    m_Closed.ClearWritten();
    m_pPass = m_pTerrain->GetPassGrid(m_uPassFlags);
    if (!m_pPass)
        return 0;
    auto cellPassable = [&](const Tamb::Point& p) {
        const PathCell c = PointToPassCell(p, border);
        return c.IsValid() && Passable(c.x, c.y);
    };
    // The shortcuts test the segment from the start cell's centre; a start elsewhere in its cell
    // may see the goal past a blocked corner only, and then walks by the centre.
    auto shortcut = [&](const Tamb::Point& goal) {
        path.push_back(goal);
        if (bReplaced ||
            (!(Tamb::Point(start.x, start.y) == startCentre) && !SegmentPassable(start, goal, *m_pPass, border)))
            path.push_back(startCentre);
        path.push_back(start);
        return pfrFound;
    };

    const bool bRanged = nMax != 0 || nMin != 0;
    int64_t sumX = 0, sumY = 0, nCount = 0;
    int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
    for (const Tamb::Point& dest : destinations)
    {
        if (!onMap(dest))
            continue;
        if (bRanged)
        {
            m_CurDest = dest;
            const int64_t D = Tamb::Dist2D(start, dest);
            if ((nMax == 0 || D <= nMax) && (nMin == 0 || D >= nMin) && IsDestlockFree(start, pMover))
            {
                path.push_back(start);
                return pfrFound;
            }
            const int64_t Ed = Tamb::Dist2D(dest, startCentre);
            if ((nMax == 0 || Ed <= int64_t(nMax) + 49) && (nMin == 0 || Ed >= int64_t(nMin) - 49))
            {
                const Tamb::Point A = ReachPoint(startCell, border, dest, Ed, nMax, nMin);
                if (cellPassable(A) && IsDestlockFree(A, pMover) && SegmentPassable(startCentre, A, *m_pPass, border))
                {
                    if (bReplaced)
                    {
                        path.push_back(A);
                        path.push_back(start);
                        return pfrFound;
                    }
                    return shortcut(A);
                }
            }
            // Close to the range, a point on the start's side of the destination is tried, at
            // distance L from it. With nMin 300 and D 200, L is 301; with nMax 500 and D 900, it
            // is 499; within the range L stays D. If that point is blocked or held, up to 16
            // turned ones follow, alternating sides.
            if (D - 1000 < nMax || (nMax == 0 && D < 1000))
            {
                int64_t L = D;
                if (nMin && D < nMin)
                    L = int64_t(nMin) + 1;
                else if (nMax && D > nMax)
                    L = int64_t(nMax) - 1;
                const Tamb::Point V(ClampToInt32(int64_t(start.x) - dest.x), ClampToInt32(int64_t(start.y) - dest.y));
                const int32_t L32 = ClampToInt32(L);
                const Tamb::Point F = FitVectorLength(V, L32, nMin, nMax);
                Tamb::Point P(ClampToInt32(int64_t(dest.x) + F.x), ClampToInt32(int64_t(dest.y) + F.y));
                bool bOk = cellPassable(P) && IsDestlockFree(P, pMover);
                for (int i = 1; !bOk && i <= 8; ++i)
                    for (int sgn = 1; !bOk && sgn >= -1; sgn -= 2)
                    {
                        const Tamb::Point T = FitVectorLength(RotatePoint2D(F, sgn * 900 * i), L32, nMin, nMax);
                        P = Tamb::Point(ClampToInt32(int64_t(dest.x) + T.x), ClampToInt32(int64_t(dest.y) + T.y));
                        bOk = cellPassable(P) && IsDestlockFree(P, pMover);
                    }
                if (bOk && SegmentPassable(startCentre, P, *m_pPass, border))
                    return shortcut(P);
            }
        }
        // A goal cell for the destination.
        const PathCell dc = PointToPassCell(dest, border);
        PathCell gc = dc;
        Tamb::Point gp = dest;
        // Without a maximum range the unit has to stand on the goal, so a blocked cell is swapped
        // for a passable one up to 12 cells away. If there is none, the blocked cell stays as the
        // goal and still draws the search toward it.
        if (nMax == 0)
        {
            const PathCell nc = FindNearestPassableCell(dc, nEntry, 25);
            if (nc.IsValid() && !(nc == dc))
                gc = nc, gp = PassCellCenter(nc, border);
        }
        // Two destinations in one cell share an entry and the later point wins, while both count
        // in the mean.
        m_GoalMap[{gc.x, gc.y}] = gp;
        if (nMax == 0 && (gc == startCell || gc == startCell0) && IsDestlockFree(gp, pMover))
        {
            if (!(gp.x == start.x && gp.y == start.y))
                path.push_back(gp);
            path.push_back(start);
            return pfrFound;
        }
        sumX += gc.x;
        sumY += gc.y;
        ++nCount;
        const Tamb::Point bp = nMax != 0 ? dest : PassCellCenter(gc, border);
        bx0 = std::min<int64_t>(bx0, bp.x), by0 = std::min<int64_t>(by0, bp.y);
        bx1 = std::max<int64_t>(bx1, int64_t(bp.x) + 1), by1 = std::max<int64_t>(by1, int64_t(bp.y) + 1);
    }
    if (m_GoalMap.empty())
        return 0;
    // The mean steers the search but may be no goal itself, which is why AddNode looks cells up in
    // m_GoalMap when there are several.
    m_GoalCentre = PathCell{int16_t(sumX / nCount), int16_t(sumY / nCount)};
    if (nMax == 0 && Tamb::Dist2D(start, PassCellCenter(m_GoalCentre, border)) < 1000)
    {
        std::vector<std::pair<int64_t, Tamb::Point>> near;
        for (const auto& [c, p] : m_GoalMap)
            near.emplace_back(Tamb::Dist2D(startCentre, p), p);
        std::stable_sort(near.begin(), near.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [d, p] : near)
            if (IsDestlockFree(p, pMover) && SegmentPassable(startCentre, p, *m_pPass, border))
                return shortcut(p);
    }

    // ---- the search
    m_Open.Reset(m_Nodes.data());
    m_nNodeCount = 0;
    m_nBandCount = m_nBandPending = 0;
    m_nBestH = INT32_MAX;
    m_nGoalNode = -1;
    m_nBestSuperH = INT32_MAX;
    m_nBestSuper = -1;
    m_bFound = false;
    auto cells = [](int64_t r) {
        const int64_t q = r / 50, n = 314 * q * q;
        return n >= 0 ? (n + 50) / 100 : -((-n + 50) / 100);
    };
    // Two thirds of the cells in the ring between the two distances. For nMax 500 and nMin 0, q is
    // 10, the area is 31400 / 100 = 314 cells, and the cap is 314 * 2 / 3 = 209.
    const int64_t nBandCap = (cells(nMax) - cells(nMin)) * 2 / 3;
    const int64_t M = nMax;
    // The goals' bounding box, widened by the range, in super cells of 800 units with the upper
    // bounds left out. With border 0, one goal at x = 2000 and nMax 500 gives 1500 / 800 = 1 and
    // 2500 / 800 + 1 = 4, so columns 1 to 3.
    m_GoalBox[0] = ClampToInt32((bx0 - M - border) / 800);
    m_GoalBox[1] = ClampToInt32((by0 - M - border) / 800);
    m_GoalBox[2] = ClampToInt32((M + bx1 - border - 1) / 800 + 1);
    m_GoalBox[3] = ClampToInt32((M + by1 - border - 1) / 800 + 1);
    m_bSuperMode = !InGoalBox(startCell.x / 16, startCell.y / 16);
    const int64_t gdx = m_GoalCentre.x - startCell.x, gdy = m_GoalCentre.y - startCell.y;
    const int64_t coef = std::clamp<int64_t>(E.nMaxSearchRadiusCoef, -3000000, 3000000);
    // The budget grows with the squared distance, scaled by the coefficient as a percentage. A
    // goal 30 by 40 cells away with a coefficient of 200 gives 2500 * 40000 / 10000 = 10000 nodes,
    // capped by nDepth; below nMinArea that value is used instead. The product can exceed 64 bits,
    // hence __int128.
    const __int128 R = (__int128)(gdx * gdx + gdy * gdy) * (coef * coef) / 10000;
    int64_t nBudget = R >= E.nMinArea ? std::min<__int128>(E.nDepth, R) : E.nMinArea;
    m_nBudget = int32_t(std::clamp<int64_t>(nBudget, 0, int64_t(m_Nodes.size())));
    const int32_t nCutoff = m_nBudget - 1024;
    m_StartCell = startCell;

    bool bDone = AddNode(startCell, 0, 0, nMax, nMin, pMover, false);
    if (!bDone && m_bSuperMode && SuperBit(0, startCell.x / 16, startCell.y / 16))
    {
        // The start's block is offered as a super node as well. The closed bit goes first because
        // the start may be the block's own corner, and because Expand adds the start cell again
        // when it turns this node back into a fine one.
        m_Closed.Clear(startCell.x, startCell.y);
        bDone = AddNode(Corner(startCell.x / 16, startCell.y / 16), 0, pnSuper, nMax, nMin, pMover, false);
    }
    while (!bDone && !m_bFound)
    {
        if (m_nNodeCount >= m_nBudget || m_Open.Empty())
            break;
        if (m_bSuperMode && m_nNodeCount >= nCutoff)
        {
            // The last 1024 nodes of the budget go to fine cells. If a super node came nearer to
            // the goal than the best fine one, the queue is cut down to it, so that the rest is
            // not spent on older entries. A budget of 1024 or less leaves super mode in the first
            // round.
            m_bSuperMode = false;
            if (m_nBestSuperH < m_nBestH && m_nBestSuper >= 0)
            {
                m_Open.Reset(m_Nodes.data());
                m_Open.Push(uint32_t(m_nBestSuper));
                m_Closed.Clear(m_Nodes[size_t(m_nBestSuper)].x, m_Nodes[size_t(m_nBestSuper)].y);
            }
        }
        const uint32_t w = m_Open.Pop();
        const PathNode W = m_Nodes[w];
        const int32_t c = S.m_nCosts[1];
        if (S.m_pTunnelGrid && S.m_pTunnelGrid->Get(W.x, W.y))
        {
            const TunnelList* pList;
            int32_t nFirst, nCnt;
            if (FindTunnel(&S, PathCell{W.x, W.y}, pList, nFirst, nCnt))
                for (int32_t i = nFirst; i < nFirst + nCnt && !bDone; ++i)
                {
                    const TunnelEntry& e = (*pList)[size_t(i)];
                    if (!(e.uMask & m_uPassFlags) || !Passable(e.exit.x, e.exit.y))
                        continue;
                    // An exit on a block's corner takes that cell in the closed set, so a super
                    // node could not be made there afterwards. It carries both flags instead, and
                    // Expand then treats it as the super node itself.
                    uint32_t link = (w + 1) | pnTunnel;
                    if (m_bSuperMode && e.exit.x % 16 == 0 && e.exit.y % 16 == 0 &&
                        !InGoalBox(e.exit.x / 16, e.exit.y / 16) && SuperBit(0, e.exit.x / 16, e.exit.y / 16))
                        link |= pnSuper;
                    bDone = AddNode(e.exit, ClampToInt32(int64_t(W.g) + e.nWeight + 20 * int64_t(c)), link, nMax, nMin,
                                    pMover, false);
                }
            if (bDone)
                break;
        }
        if (Expand(w, nMax, nMin, pMover))
            break;
        if (W.link & pnBandLocked)
        {
            // Stops when the last refused range cell still queued is popped and more than the cap
            // were refused: so many places are held that going on is not worth it, and a partial
            // path is built. With fewer refusals the search continues.
            if (m_nBandPending == 1 && m_nBandCount > nBandCap)
                break;
            --m_nBandPending;
        }
    }
    return BuildPath(start, startCell, nMax, path);
}

// ---------------------------------------------------------------- path building

int32_t AStarPathfinder::BuildPath(const Tamb::Point& start, const PathCell& startCell, int32_t nMax,
                                   std::vector<Tamb::Point>& path)
{
    const int32_t border = m_pTerrain->GetBorder();
    const PathCell endCell =
        m_nGoalNode >= 0 ? PathCell{m_Nodes[size_t(m_nGoalNode)].x, m_Nodes[size_t(m_nGoalNode)].y} : startCell;
    // Without a goal and with no cell better than the start there is nothing to walk, so this is
    // no partial path.
    if (!m_bFound && endCell == startCell)
        return 0;
    m_PointPath.clear();
    m_CellPath.clear();
    m_CellPath.reserve(size_t(2 * std::max(std::abs(endCell.x - startCell.x), std::abs(endCell.y - startCell.y))));
    m_CellPath.push_back(endCell);
    // A chain is at most as long as the nodes made, plus the goal node not counted.
    int32_t nGuard = m_nNodeCount + 2;
    // Follows the parents from the end to the start, so the cells come out goal first. A super
    // node is no cell to walk to; its refinement adds the cells needed, beginning from the last
    // one on the list.
    for (int32_t n = m_nGoalNode; n >= 0 && nGuard-- > 0;)
    {
        const PathNode N = m_Nodes[size_t(n)];
        if (PureSuper(N))
        {
            if (!RefineSuperCellNode(uint32_t(n), startCell))
                return 0;
        }
        else
        {
            const PathCell c{N.x, N.y};
            if (!(m_CellPath.back() == c))
                m_CellPath.push_back(c);
            // The exit ends one walked segment and the entrance, its parent, begins the next. They
            // are smoothed apart, because a line drawn from one side of the tunnel to the other
            // would ignore the ground between. The entrance is not added twice, as the next round
            // compares it with the last cell.
            if (N.link & pnTunnel)
            {
                if (!FlushSegment())
                    return 0;
                m_CellPath.clear();
                const int32_t p = ParentOf(N);
                if (p >= 0)
                    m_CellPath.push_back(PathCell{m_Nodes[size_t(p)].x, m_Nodes[size_t(p)].y});
            }
        }
        n = ParentOf(N);
    }
    if (m_CellPath.empty() || !(m_CellPath.back() == startCell))
        m_CellPath.push_back(startCell);
    if (!FlushSegment())
        return 0;
    if (m_PointPath.empty())
        return 0;
    // A path of the start cell alone keeps the start as its last point when the goal point
    // takes the first place, as the shortcuts do.
    const bool bOneCell = m_PointPath.size() == 1;
    // A last point marked -1 is a tunnel entrance in the start cell. It has to stay as the far end
    // of the crossing, so the start goes behind it; otherwise the exact start replaces the centre
    // of its cell.
    if (m_PointPath.back().z == -1)
        m_PointPath.push_back(start);
    else
        m_PointPath.back() = start;
    if (m_bFound)
    {
        // With one ranged destination the path ends at the free point AddNode found, otherwise at
        // the exact point stored for the goal cell. A partial path keeps the centre of its last
        // cell.
        Tamb::Point goal = m_PointPath[0];
        if (nMax != 0 && m_GoalMap.size() == 1)
            goal = m_Reached;
        else
        {
            auto it = m_GoalMap.find({endCell.x, endCell.y});
            if (it != m_GoalMap.end())
                goal = it->second;
        }
        if (!bOneCell)
            m_PointPath[0] = goal;
        else if (!(goal.x == start.x && goal.y == start.y))
            m_PointPath.insert(m_PointPath.begin(), goal);
    }
    KeepEndLegsWalkable(start, startCell, endCell);
    (void)border;
    path = m_PointPath;
    return m_bFound ? pfrFound : pfrPartial;
}

void AStarPathfinder::KeepEndLegsWalkable(const Tamb::Point& start, const PathCell& startCell, const PathCell& endCell)
{
    // The smoothed legs join cell centres; the exact goal and start points at the ends may lie
    // anywhere near them, so a leg from one of them can cut a blocked corner that the leg from
    // its cell's centre passes. That centre goes in between then.
    const int32_t border = m_pTerrain->GetBorder();
    // A leg in list order; one that ends on a tunnel entrance is the tunnel's crossing.
    auto open = [&](const Tamb::Point& a, const Tamb::Point& b) {
        return b.z == -1 || SegmentPassable(a, b, *m_pPass, border);
    };
    auto same = [](const Tamb::Point& a, const Tamb::Point& b) { return a.x == b.x && a.y == b.y; };
    std::vector<Tamb::Point>& P = m_PointPath;
    if (P.size() < 2 || !same(P.back(), start))
        return;
    const Tamb::Point ce = PassCellCenter(endCell, border), cs = PassCellCenter(startCell, border);
    if (P.size() == 2)
    {
        // The goal and the start alone: by both cells' centres, whose leg the smoothing walked.
        if (open(P[0], P[1]))
            return;
        const Tamb::Point goal = P[0];
        // Both insertions go to index 1, the start's side first, so the order comes out as goal,
        // end centre, start centre, start. A centre goes in only if the leg between it and its
        // exact point is open.
        if (!same(start, cs) && open(cs, start))
            P.insert(P.begin() + 1, cs);
        if (!same(goal, ce) && !same(P[1], ce) && open(goal, ce))
            P.insert(P.begin() + 1, ce);
        return;
    }
    if (!open(P[0], P[1]) && !same(P[0], ce) && !same(P[1], ce) && open(P[0], ce))
        P.insert(P.begin() + 1, ce);
    // Counted again here, since the insertion above may have moved the last leg.
    const size_t n = P.size();
    if (!open(P[n - 2], start) && !same(start, cs) && !same(P[n - 2], cs) && open(cs, start))
        P.insert(P.end() - 1, cs);
}

bool AStarPathfinder::FlushSegment()
{
    if (!m_pSettings->SmoothCellPath(m_CellPath))
        return false;
    const bool bFirst = m_PointPath.empty();
    const size_t nAt = m_PointPath.size();
    for (const PathCell& c : m_CellPath)
        m_PointPath.push_back(PassCellCenter(c, m_pTerrain->GetBorder()));
    // A later segment begins with a tunnel entrance, and z = -1 on that point marks the leg from
    // the exit to it as a crossing. BuildPath and KeepEndLegsWalkable test for the mark.
    if (!bFirst && nAt < m_PointPath.size())
        m_PointPath[nAt].z = -1;
    return true;
}

// Appends the cell where the line from f to t enters the region, if that leg is passable. For f
// (40, 20), t (8, 8) and a region from 0 to 15 both ways, the near column is 15 and the row is 8 +
// (12 * 7 + 16) / 32 = 11, so the cell is (15, 11).
bool StraightToRegion(const PathCell& f, const PathCell& t, const Tamb::Box& region, Tamb::BitGrid<1>& pass,
                      int32_t nBorder, std::vector<PathCell>& cellPath)
{
    const int64_t dx = f.x - t.x, dy = f.y - t.y;
    bool bTaken = false;
    PathCell taken;
    if (dx != 0)
    {
        const int64_t m = dx < 0 ? region.min.x : region.max.x - 1;
        int64_t r = dx / 2;
        if (dy < 0)
            r = -r;
        const int64_t row = t.y + (dy * std::llabs(m - t.x) + r) / std::llabs(dx);
        if (row >= region.min.y && row < region.max.y)
            bTaken = true, taken = PathCell{int16_t(m), int16_t(row)};
    }
    // The line does not enter through that column, so the near row is tried with x and y
    // exchanged. The column is checked because a flat line can give one that does not fit a
    // PathCell.
    if (!bTaken)
    {
        if (dy == 0)
            return false;
        const int64_t n = dy < 0 ? region.min.y : region.max.y - 1;
        int64_t r = dy / 2;
        if (dx < 0)
            r = -r;
        const int64_t col = t.x + (dx * std::llabs(n - t.y) + r) / std::llabs(dy);
        if (col < INT16_MIN || col > INT16_MAX)
            return false;
        taken = PathCell{int16_t(col), int16_t(n)};
    }
    if (!SegmentPassable(PassCellCenter(f, nBorder), PassCellCenter(taken, nBorder), pass, nBorder))
        return false;
    cellPath.push_back(taken);
    return true;
}

// Joins the last path cell to the region of the node's parent by the cheapest means that works:
// nothing if it is inside already, then one straight leg, then a local search.
bool AStarPathfinder::RefineSuperCellNode(uint32_t n, const PathCell& startCell)
{
    const PathNode N = m_Nodes[n];
    const int32_t p = ParentOf(N);
    Tamb::Box region;
    PathCell target;
    if (p < 0)
    {
        region = Tamb::Box(Tamb::Point(startCell.x, startCell.y), Tamb::Point(startCell.x + 1, startCell.y + 1));
        target = startCell;
    }
    else
    {
        const PathNode& P = m_Nodes[size_t(p)];
        // A super parent is a whole block to aim for, and a super grandparent widens the region so
        // that the path need not bend toward the parent's middle. Parent (16, 0) with grandparent
        // (32, 0) gives x from 16 to 47, y from 0 to 15 and the target (40, 8).
        if (PureSuper(P))
        {
            region = SuperBox(PathCell{P.x, P.y});
            PathCell last{P.x, P.y};
            const int32_t g = ParentOf(P);
            if (g >= 0 && (m_Nodes[size_t(g)].link & pnSuper))
            {
                const PathNode& G = m_Nodes[size_t(g)];
                const Tamb::Box gb = SuperBox(PathCell{G.x, G.y});
                region.min.x = std::min(region.min.x, gb.min.x), region.min.y = std::min(region.min.y, gb.min.y);
                region.max.x = std::max(region.max.x, gb.max.x), region.max.y = std::max(region.max.y, gb.max.y);
                last = PathCell{G.x, G.y};
            }
            target = PathCell{int16_t(last.x + 8), int16_t(last.y + 8)};
        }
        else
        {
            region = Tamb::Box(Tamb::Point(P.x, P.y), Tamb::Point(P.x + 1, P.y + 1));
            target = PathCell{P.x, P.y};
        }
    }
    const PathCell f = m_CellPath.back();
    if (InBox(region, f))
        return true;
    if (StraightToRegion(f, target, region, *m_pPass, m_pTerrain->GetBorder(), m_CellPath))
        return true;
    return LocalSearch(n, f, target, region);
}

// A small A* from f to the first passable cell of the region. Its window is the node's block with
// 12 cells around it, at most 40 by 40, which fits the size Init gave m_LocalClosed. On false
// m_CellPath is unchanged.
bool AStarPathfinder::LocalSearch(uint32_t n, const PathCell& f, const PathCell& t, const Tamb::Box& region)
{
    const PathNode N = m_Nodes[n];
    const int32_t W = m_pTerrain->GetPassWidth(), H = m_pTerrain->GetPassHeight();
    const int32_t x0 = std::max(0, N.x - 12), x1 = std::min(W, N.x + 28);
    const int32_t y0 = std::max(0, N.y - 12), y1 = std::min(H, N.y + 28);
    const int64_t m = m_pSettings->m_nHeuristicMul;
    m_LocalClosed.ClearWritten();
    m_LocalOpen.Reset(m_LocalNodes.data());
    auto key = [&](const PathCell& c, int64_t g) {
        return ClampToInt32(int64_t(Octile(c.x - t.x, c.y - t.y)) * m_pSettings->StepCost(c) * m * 1 + 4 * g);
    };
    auto inWindow = [&](int32_t x, int32_t y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    int32_t nCount = 1;
    m_LocalNodes[0] = PathNode{f.x, f.y, key(f, 0), 0, 0};
    if (inWindow(f.x, f.y))
        m_LocalClosed.Set(f.x - x0, f.y - y0);
    m_LocalOpen.Push(0);
    while (!m_LocalOpen.Empty())
    {
        const uint32_t k = m_LocalOpen.Pop();
        const PathNode K = m_LocalNodes[k];
        const int32_t s = m_pSettings->StepCost(PathCell{K.x, K.y});
        for (const auto& d : s_Dirs)
        {
            const int32_t nx = K.x + d[0], ny = K.y + d[1];
            const PathCell nc{int16_t(nx), int16_t(ny)};
            if (InBox(region, nc) && Passable(nx, ny))
            {
                const size_t nAt = m_CellPath.size();
                // Here a link is the parent's index itself, and index 0 is f, which is on the path
                // already and ends the loop. The cells come out last first, so just the part added
                // here is reversed before the region's cell is put behind it.
                for (uint32_t i = k; i != 0; i = m_LocalNodes[i].link)
                    m_CellPath.push_back(PathCell{m_LocalNodes[i].x, m_LocalNodes[i].y});
                std::reverse(m_CellPath.begin() + ptrdiff_t(nAt), m_CellPath.end());
                m_CellPath.push_back(nc);
                return true;
            }
            if (!inWindow(nx, ny) || m_LocalClosed.Test(nx - x0, ny - y0))
                continue;
            // Closed before the pass test, so that a blocked cell is looked up once.
            m_LocalClosed.Set(nx - x0, ny - y0);
            if (!Passable(nx, ny) || nCount >= nLocalPool)
                continue;
            const int32_t g = ClampToInt32(int64_t(K.g) + s);
            m_LocalNodes[size_t(nCount)] = PathNode{nc.x, nc.y, key(nc, g), g, k};
            m_LocalOpen.Push(uint32_t(nCount++));
        }
    }
    return false;
}

// ---------------------------------------------------------------- smoothing

Tamb::BitGrid<1>* PathfindSettings::CurrentPassGrid() const
{
    Tamb::BitGrid<1>* pass = m_pTerrain->GetPassGrid(m_Entries[std::clamp(m_nEntry, 0, 6)].uPassFlags | 0);
    return pass ? pass : m_pTerrain->GetPassGrid(1);
}

bool PathfindSettings::CellLineWalkable(const PathCell& a, const PathCell& b, PathCell& failing) const
{
    Tamb::BitGrid<1>* pass = CurrentPassGrid();
    FlagGrid* road = m_pTerrain->GetRoadGrid();
    // The road bits of the two ends choose the walker. The line counts as walkable when the walker
    // gives back b itself; another cell is handed out in failing, and ThinCellPath takes it as its
    // next, nearer target.
    const bool ra = road->Get(a.x, a.y) != 0, rb = road->Get(b.x, b.y) != 0;
    if (ra && rb)
        failing = WalkLineOnRoad(a, b, *pass, *road);
    else if (!ra && !rb)
        failing = WalkLineOffRoad(a, b, *pass, *road);
    else
        failing = WalkLinePassable(a, b, *pass);
    return failing == b;
}

namespace {

// Cost run: the first index after i whose step cost differs from cell i's, or the last index.
template <class Cost>
int32_t RunEnd(const std::vector<PathCell>& P, int32_t i, Cost&& cost)
{
    // With costs 5, 5, 5, 9 the result from 0 is 3, the first cell of the next run, so
    // neighbouring runs share that cell and no leg between them is lost.
    const int32_t N = int32_t(P.size());
    const int32_t c = cost(P[size_t(i)]);
    for (int32_t j = i + 1; j < N; ++j)
        if (cost(P[size_t(j)]) != c)
            return j;
    return N - 1;
}

} // namespace

// Thins the chain in place. k is the last kept index, A the anchor that lines are tried from, o
// the lowest index still to be reached, r the end of the current cost run, T the target cell and l
// the bound below which a trial index is sought. On false the front of P may be overwritten, so
// the caller needs a copy.
bool PathfindSettings::ThinCellPath(std::vector<PathCell>& P) const
{
    const int32_t N = int32_t(P.size());
    if (N < 2)
        return true;
    auto runEnd = [&](int32_t i) { return RunEnd(P, i, [this](const PathCell& c) { return StepCost(c); }); };
    PathCell A = P[0];
    int32_t k = 0, o = 1, r = runEnd(0);
    PathCell T = P[size_t(r)];
    int32_t l = r + 1, f = r + 1;
    auto keep = [&](const PathCell& c) { P[size_t(++k)] = c; };
    // Every round moves the anchor or a trial index; the bound only stops a path that would not.
    for (int64_t nGuard = 64 * int64_t(N) + 4096; nGuard > 0; --nGuard)
    {
        // The run's end has been kept: either the whole chain is done, or the next run begins. The
        // list is cut to the k + 1 cells kept.
        if (P[size_t(r)] == P[size_t(k)])
        {
            if (r == N - 1)
            {
                P.resize(size_t(k) + 1);
                return true;
            }
            r = runEnd(r);
            T = P[size_t(r)];
            l = f = r + 1;
        }
        const int32_t w = Cheb(A, T);
        // A stands on the target and no progress can be measured; w is also the divisor in the
        // next line.
        if (w == 0)
            return false;
        // Steps back from l - 1 the more, the nearer the target is. With l = 10, a distance of 9
        // and w = 3, D is 10 - 1 - 9 / 6 = 8; with w = 9 it is 9. A failed line thus shortens the
        // next trial, since T moves to the failing cell.
        const int32_t D = l - 1 - int32_t(uint32_t(Cheb(A, P[size_t(l - 1)])) / uint32_t(2 * w));
        if (D > o)
        {
            PathCell fail;
            if (!CellLineWalkable(A, P[size_t(D)], fail))
            {
                T = fail;
                l = D;
                continue;
            }
            const PathCell PD = P[size_t(D)];
            if (!(A == P[size_t(k)]))
                keep(A);
            o = D;
            // If P[D] is more than w cells from the last kept cell, the anchor moves just w cells
            // along that line and P[D] is not kept yet, so A may lie between chain cells.
            // Otherwise P[D] is kept and becomes the anchor.
            if (Cheb(P[size_t(k)], PD) > w)
                A = StepAlongLine(P[size_t(k)], PD, w);
            else
            {
                if (!(PD == P[size_t(k)]))
                    keep(PD);
                A = PD;
                o = D + 1;
            }
        }
        else
        {
            // No longer line is left to try, so the anchor creeps on toward the next chain cell, w
            // cells farther from the kept cell than before, and that cell is kept once it is
            // within reach.
            const int32_t c = Cheb(P[size_t(k)], A) + w;
            if (o >= N)
                return false;
            const PathCell PO = P[size_t(o)];
            if (Cheb(P[size_t(k)], PO) > c)
                A = StepAlongLine(P[size_t(k)], PO, c);
            else
            {
                if (!(PO == P[size_t(k)]))
                    keep(PO);
                A = PO;
                ++o;
            }
        }
        l = f;
        T = P[size_t(r)];
        if (A == T && !(A == P[size_t(k)]))
            keep(A);
    }
    return false;
}

// Tests passability alone, without the road rule of CellLineWalkable, as the question here is
// whether the unit can walk the thinned legs at all. A single cell has no leg and is tested
// itself.
bool PathfindSettings::LegsWalkable(const std::vector<PathCell>& P) const
{
    Tamb::BitGrid<1>* pass = CurrentPassGrid();
    if (P.size() == 1)
        return pass->Get(P[0].x, P[0].y) != 0;
    for (size_t i = 1; i < P.size(); ++i)
        if (!(WalkLinePassable(P[i - 1], P[i], *pass) == P[i]))
            return false;
    return true;
}

void PathfindSettings::PullCellPath(std::vector<PathCell>& P) const
{
    const int32_t N = int32_t(P.size());
    if (N < 2)
        return;
    // Kept cells are written over the front: the write index never passes the read index.
    int32_t k = 0;
    for (int32_t i = 0; i < N - 1;)
    {
        const int32_t re = RunEnd(P, i, [this](const PathCell& c) { return StepCost(c); });
        const PathCell from = P[size_t(i)];
        // The next cell of the chain is always reachable; then as far as a walkable line
        // reaches, found by doubling the step and halving back (each leg taken is walked).
        int32_t j = i + 1;
        PathCell fail;
        int32_t bad = re + 1;
        // From i = 0 in a run that ends at 10, cells 2, 4 and 8 are tried. If 8 fails, the halving
        // below looks between 4 and 8, first at 6. The bound re keeps a leg from reaching past the
        // run's shared end cell.
        for (int32_t step = 1; j + step <= re; step *= 2)
        {
            if (!CellLineWalkable(from, P[size_t(j + step)], fail))
            {
                bad = j + step;
                break;
            }
            j += step;
        }
        while (bad - j > 1)
        {
            const int32_t mid = j + (bad - j) / 2;
            if (CellLineWalkable(from, P[size_t(mid)], fail))
                j = mid;
            else
                bad = mid;
        }
        if (!(P[size_t(j)] == P[size_t(k)]))
            P[size_t(++k)] = P[size_t(j)];
        i = j;
    }
    P.resize(size_t(k) + 1);
}

// Appends the cells after a up to and including b, inside the leg's bounding box widened by
// nMargin. On false nothing is added to out, so a caller can try again with a wider margin.
bool PathfindSettings::Detour(const PathCell& a, const PathCell& b, int32_t nMargin, std::vector<PathCell>& out) const
{
    Tamb::BitGrid<1>* pass = CurrentPassGrid();
    if (!pass->Get(a.x, a.y) || !pass->Get(b.x, b.y))
        return false;
    const int32_t x0 = std::max(0, std::min(a.x, b.x) - nMargin), x1 = std::min(pass->GetWidth(), std::max(a.x, b.x) + nMargin + 1);
    const int32_t y0 = std::max(0, std::min(a.y, b.y) - nMargin), y1 = std::min(pass->GetHeight(), std::max(a.y, b.y) + nMargin + 1);
    if (a.x < x0 || a.x >= x1 || a.y < y0 || a.y >= y1 || b.x < x0 || b.x >= x1 || b.y < y0 || b.y >= y1)
        return false;
    const int32_t w = x1 - x0;
    const size_t nCells = size_t(w) * size_t(y1 - y0);
    // A leg across much of a large map is left to the chain's own pull.
    if (nCells > (size_t(1) << 20))
        return false;
    // -1 marks a cell not reached yet, and the start is its own parent. m_DetourG needs no
    // clearing, as it is read just for cells that have a parent.
    m_DetourFrom.assign(nCells, -1);
    m_DetourG.resize(nCells);
    auto at = [&](int32_t x, int32_t y) { return int32_t((y - y0) * w + (x - x0)); };
    auto h = [&](int32_t x, int32_t y) { return std::abs(x - b.x) + std::abs(y - b.y); };
    // A* over unit steps with the four-connected distance: every chain it gives is shortest,
    // and each of its steps is a walkable leg between two passable neighbours. Equal keys go to
    // the deeper cell, so the search runs down one of the many shortest chains.
    auto later = [](const std::pair<int64_t, int32_t>& p, const std::pair<int64_t, int32_t>& q) { return p > q; };
    m_DetourOpen.clear();
    const int32_t ia = at(a.x, a.y), ib = at(b.x, b.y);
    m_DetourFrom[size_t(ia)] = ia;
    m_DetourG[size_t(ia)] = 0;
    const int64_t nDeep = int64_t(nCells) + 1;
    // Packs two orders into one number: the smaller total first, then the larger g. With nDeep
    // 100, g 3 and h 4 give 700 + 99 - 3 = 796, while g 5 and h 2 give 794 and are popped first. g
    // stays below nDeep, so it cannot spill into the total.
    auto key = [&](int32_t g, int32_t x, int32_t y) { return (g + h(x, y)) * nDeep + nDeep - 1 - g; };
    m_DetourOpen.emplace_back(key(0, a.x, a.y), ia);
    while (!m_DetourOpen.empty())
    {
        std::pop_heap(m_DetourOpen.begin(), m_DetourOpen.end(), later);
        const auto [k, i] = m_DetourOpen.back();
        m_DetourOpen.pop_back();
        const int32_t x = x0 + i % w, y = y0 + i / w, g = m_DetourG[size_t(i)];
        if (k != key(g, x, y))
            continue; // a stale entry of a cell reached shorter since
        if (i == ib)
        {
            const size_t nAt = out.size();
            for (int32_t c = ib; c != ia; c = m_DetourFrom[size_t(c)])
                out.push_back(PathCell{int16_t(x0 + c % w), int16_t(y0 + c / w)});
            std::reverse(out.begin() + ptrdiff_t(nAt), out.end());
            return true;
        }
        for (const auto& d : s_Dirs)
        {
            const int32_t nx = x + d[0], ny = y + d[1];
            if (nx < x0 || nx >= x1 || ny < y0 || ny >= y1 || !pass->Get(nx, ny))
                continue;
            const int32_t j = at(nx, ny);
            // A cell reached by a shorter way is queued again and its old entry stays in the heap,
            // where the key test after the pop drops it.
            if (m_DetourFrom[size_t(j)] >= 0 && m_DetourG[size_t(j)] <= g + 1)
                continue;
            m_DetourFrom[size_t(j)] = i;
            m_DetourG[size_t(j)] = g + 1;
            m_DetourOpen.emplace_back(key(g + 1, nx, ny), j);
            std::push_heap(m_DetourOpen.begin(), m_DetourOpen.end(), later);
        }
    }
    return false;
}

// Copies P into m_Mended and puts a chain from Detour in place of a leg that is not walkable,
// looking within 8 cells of it first and then within 32. If both fail, P stays as it was and
// m_Mended is left half filled.
bool PathfindSettings::MendLegs(std::vector<PathCell>& P) const
{
    if (P.empty())
        return false;
    m_Mended.clear();
    m_Mended.push_back(P[0]);
    for (size_t i = 1; i < P.size(); ++i)
    {
        PathCell fail;
        if (CellLineWalkable(P[i - 1], P[i], fail))
            m_Mended.push_back(P[i]);
        else if (!Detour(P[i - 1], P[i], 8, m_Mended) && !Detour(P[i - 1], P[i], 32, m_Mended))
            return false;
    }
    P.assign(m_Mended.begin(), m_Mended.end());
    return true;
}

namespace {

double CellPathLength(const std::vector<PathCell>& P)
{
    double f = 0;
    for (size_t i = 1; i < P.size(); ++i)
        f += std::hypot(double(P[i].x - P[i - 1].x), double(P[i].y - P[i - 1].y));
    return f;
}

} // namespace

bool PathfindSettings::SmoothCellPath(std::vector<PathCell>& P) const
{
    // The thinning keeps anchors whose lines from the cell kept before were never walked. When
    // any kept leg is not walkable, or the thinning gives up on a path the search did find, the
    // chain is pulled tight leg by leg instead, every leg walked; and when the thinning ended,
    // its kept cells with a detour in place of each leg that is not walkable are pulled too,
    // and the shorter of the two is kept: the anchors cut corners that the chain's own cells
    // cannot see past.
    // Either way the kept cells are then pulled again until a round drops none: a round's
    // lines start from cells the one before kept, which can see past its anchors.
    auto pullAgain = [this](std::vector<PathCell>& Q) {
        // Starting one above the size forces a first round. The loop then goes on while cells are
        // dropped, so it ends, and two cells cannot get fewer.
        for (size_t nBefore = Q.size() + 1; Q.size() > 2 && Q.size() < nBefore;)
        {
            nBefore = Q.size();
            PullCellPath(Q);
        }
    };
    // The copy has to be made before the thinning, which overwrites P; the chain is pulled from it
    // further down.
    m_Unsmoothed.assign(P.begin(), P.end());
    const bool bThinned = ThinCellPath(P);
    if (bThinned && LegsWalkable(P))
    {
        pullAgain(P);
        return true;
    }
    const bool bMended = bThinned && P.size() >= 2 && MendLegs(P);
    if (bMended)
    {
        PullCellPath(P);
        pullAgain(P);
        // The mended result is parked here while P is filled again from the unsmoothed chain.
        // PullCellPath does not use m_Mended, so it is still intact for the comparison.
        m_Mended.assign(P.begin(), P.end());
    }
    P.assign(m_Unsmoothed.begin(), m_Unsmoothed.end());
    PullCellPath(P);
    pullAgain(P);
    // On equal length the path pulled from the chain itself stays.
    if (bMended && CellPathLength(m_Mended) < CellPathLength(P))
        P.assign(m_Mended.begin(), m_Mended.end());
    return true;
}

} // namespace Kesh
