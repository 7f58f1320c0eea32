// Destination locks and the path-follower set.
#include "pathfind/pfDestlock.h"

#include <atomic>
#include <climits>
#include <set>
#include <vector>

#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "pathfind/pfPathFinder.h"
#include "script/luaState.h"
#include "script/luaThreads.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// Units whose paths InvalidatePathsInBox checks. Registering sets bit 0x1000 in the path block's
// status and unregistering clears it, so the two must change together.
std::set<GameObject*> s_Followers;

// Positions of other units are read while the game thread may move them (the path task's
// worker runs lock tests): each coordinate is one relaxed load; a unit moved mid-test is seen
// at either place, and arrival tests again.
Tamb::Point LoadPos(GameObject* o)
{
    return Tamb::Point(std::atomic_ref<int32_t>(o->m_nPos[0]).load(std::memory_order_relaxed),
                       std::atomic_ref<int32_t>(o->m_nPos[1]).load(std::memory_order_relaxed),
                       std::atomic_ref<int32_t>(o->m_nPos[2]).load(std::memory_order_relaxed));
}

int32_t LoadWord(uint32_t& w)
{
    return int32_t(std::atomic_ref<uint32_t>(w).load(std::memory_order_relaxed));
}

// Decides whether a disc around m_Point is free of locks and resting units. A lock keeps its
// radius in word 0 and its owner's distance to the goal in word 1.
class DLEnumer final : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* o) override
    {
        const uint32_t ef = std::atomic_ref<uint32_t>(o->m_uEnumFlags).load(std::memory_order_relaxed);
        if ((ef & efDestlock) && o != m_pOwnLock)
        {
            CustomData* cd = o->GetCustomData();
            if (!cd)
                return esContinue;
            // Discs that merely touch already count as overlapping.
            if (int64_t(LoadWord(cd->m_Words[0])) + m_nRadius >= Tamb::Dist2D(LoadPos(o), m_Point))
            {
                // The nearer unit wins, and a tie goes to the existing lock. A mover 3000 away is
                // blocked by a lock whose owner is 2000 away, but may displace one whose owner is
                // 4000 away.
                if (m_nDist >= LoadWord(cd->m_Words[1]))
                {
                    m_bFree = false;
                    return esStop;
                }
                // Only noted here, because a later object may still block the point, and then no
                // lock may be moved.
                m_Displaced.push_back(o);
            }
            return esContinue;
        }
        // The mover's own lock fails the first test and is skipped here by its flag.
        if (o == m_pMover || (ef & efDestlock))
            return esContinue;
        // A resting unit blocks whatever the distances are; it cannot be displaced as a lock can.
        if (PathData* p = o->GetPathData())
        {
            const int32_t r = std::atomic_ref<int32_t>(p->m_nDestlockRadius).load(std::memory_order_relaxed);
            if (int64_t(r) + m_nRadius >= Tamb::Dist2D(LoadPos(o), m_Point))
            {
                m_bFree = false;
                return esStop;
            }
        }
        return esContinue;
    }
    uint32_t GetAcceptedFlags() override { return efDestlock | efResting; }

    bool m_bFree = true;
    std::vector<GameObject*> m_Displaced;
    GameObject* m_pMover = nullptr;
    Tamb::Point m_Point;
    GameObject* m_pOwnLock = nullptr;
    int32_t m_nRadius = 0;
    int64_t m_nDist = INT32_MAX;
};

int32_t ObjectClock(GameObject* o)
{
    return (o->m_uGameFlags & gofRealTimeAnim) ? GetRealTime() : GetGameTime();
}

// An empty path leaves the previous box in place.
void RefreshBounds(PathData* b)
{
    if (b->m_Path.empty())
        return;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const Tamb::Point& p : b->m_Path)
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    b->m_PathBounds = Tamb::Box(Tamb::Point(x0, y0, INT32_MAX), Tamb::Point(x1, y1, INT32_MAX));
}

bool Meets2D(const Tamb::Box& a, const Tamb::Box& b)
{
    return Tamb::Box::Intersect2D(a, b) != 0;
}

int Sign(__int128 v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// After the bounding boxes overlap, compares the side of the line on which the first corner lies
// with that of the other three. For A (0,0), B (10,10) and a box from (2,4) to (6,8), corner (2,4)
// gives -20 and (6,4) gives 20, so it crosses. A box from (6,1) to (9,3) lies wholly on one side
// and does not.
bool SegmentCrossesBox(const Tamb::Point& A, const Tamb::Point& B, const Tamb::Box& box)
{
    const int64_t x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
    if (!(std::min(A.x, B.x) < x1 && std::min(A.y, B.y) < y1 && x0 < std::max(A.x, B.x) && y0 < std::max(A.y, B.y)))
        return false;
    // Products of full-range coordinates and their differences can exceed 64 bits when summed,
    // hence the 128-bit type.
    const __int128 a = int64_t(B.y) - A.y, b = int64_t(A.x) - B.x;
    const __int128 c = -(__int128)A.x * a - (__int128)A.y * b;
    auto L = [&](int64_t x, int64_t y) { return Sign(a * x + b * y + c); };
    const int s = L(x0, y0);
    return s * L(x1, y0) < 0 || s * L(x1, y1) < 0 || s * L(x0, y1) < 0;
}

} // namespace

// Query only: it passes false for bDisplace, so no lock is moved. With pfmDestlockSmart the test
// applies only nearer than 4500, whose square is 20250000; farther points count as free, as they
// do for a unit with neither flag.
bool IsDestlockFree(const Tamb::Point& point, GameObject* pMover)
{
    if (!pMover)
        return true;
    PathData* b = pMover->GetPathData();
    if (!b)
        return true;
    const uint32_t st = b->m_uStatus.load(std::memory_order_relaxed);
    if ((st & pfmDestlock) || ((st & pfmDestlockSmart) && DistSq2D(point, LoadPos(pMover)) <= 20249999))
        return TestDestlock(point, std::atomic_ref<int32_t>(b->m_nDestlockRadius).load(std::memory_order_relaxed),
                            pMover, std::atomic_ref<GameObject*>(b->m_pDestlock).load(std::memory_order_relaxed),
                            false);
    return true;
}

bool TestDestlock(const Tamb::Point& point, int32_t nRadius, GameObject* pMover, GameObject* pOwnLock,
                  bool bDisplace)
{
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return true;
    DLEnumer e;
    e.m_pMover = pMover;
    e.m_Point = point;
    e.m_pOwnLock = pOwnLock;
    e.m_nRadius = nRadius;
    e.m_nDist = pMover ? Tamb::Dist2D(LoadPos(pMover), point) : INT32_MAX;
    // Widened by the largest unit radius, since an object centred outside nRadius can still reach
    // into the disc.
    const int64_t r = int64_t(nRadius) + Vars::const_PathMaxUnitRadius.m_nValue;
    // Also on the path task's workers, beside the game thread placing and moving locks.
    pMap->EnumCircleShared(point, int32_t(std::clamp<int64_t>(r, 0, INT32_MAX)), &e);
    // Displaced locks are moved to the invalid position rather than removed, because their owners
    // still hold pointers to them. An owner's next UpdateDestlock can put its lock back on the
    // goal.
    if (bDisplace && e.m_bFree)
        for (GameObject* o : e.m_Displaced)
            o->SetPos(ptInvalidPos, ObjectClock(o), 0);
    return e.m_bFree;
}

// Returns null when the object cannot be created. The owner's distance in word 1 is left to
// UpdateDestlock.
GameObject* PlaceDestlock(const Tamb::Point& point, int32_t nRadius)
{
    GameObject* o = CreateGameObject(StrID("Destlock"), point, 0);
    if (o)
        if (CustomData* cd = o->GetCustomData())
            std::atomic_ref<uint32_t>(cd->m_Words[0]).store(uint32_t(nRadius), std::memory_order_relaxed);
    return o;
}

// Brings the unit's lock in line with its status and path: places it, moves it or removes it. A
// lock is wanted only with 0x2000 set, 0x200 clear and a path whose first element, the goal,
// qualifies under one of the two lock flags.
void UpdateDestlock(GameObject* pUnit, PathData* pBlock)
{
    const uint32_t st = pBlock->m_uStatus.load(std::memory_order_relaxed);
    const Tamb::Point pos = pUnit->GetPos();
    const bool bWanted = (st & 0x2000) && !(st & 0x200) && !pBlock->m_Path.empty() &&
                         ((st & pfmDestlock) ||
                          ((st & pfmDestlockSmart) && DistSq2D(pBlock->m_Path[0], pos) < 20250000));
    GameObject* pLock = pBlock->m_pDestlock;
    if (bWanted)
    {
        const Tamb::Point goal = pBlock->m_Path[0];
        if (pLock)
            pLock->SetPos(goal, ObjectClock(pLock), 0);
        else
            pLock = PlaceDestlock(goal, pBlock->m_nDestlockRadius);
        std::atomic_ref<GameObject*>(pBlock->m_pDestlock).store(pLock, std::memory_order_relaxed);
        // Refreshed on each call, so a unit's claim gets stronger as it comes closer to the goal.
        if (pLock)
            if (CustomData* cd = pLock->GetCustomData())
                std::atomic_ref<uint32_t>(cd->m_Words[1])
                    .store(uint32_t(int32_t(std::min<int64_t>(Tamb::Dist2D(pos, goal), INT32_MAX))),
                           std::memory_order_relaxed);
        return;
    }
    if (pLock)
    {
        // The block lets go of the pointer first, so it does not name a lock that is being
        // removed.
        std::atomic_ref<GameObject*>(pBlock->m_pDestlock).store(nullptr, std::memory_order_relaxed);
        pLock->RemoveFromWorld(false, g_pLuaState);
    }
}

// Also the way out: if the status no longer qualifies, the unit is unregistered. Repeated calls
// for a registered unit change nothing.
void RegisterDestlocker(GameObject* pUnit, PathData* pBlock)
{
    const uint32_t st = pBlock->m_uStatus.load(std::memory_order_relaxed);
    if (!(st & 0x2000) || (st & 0x200))
    {
        UnregisterDestlocker(pUnit, pBlock);
        return;
    }
    if (st & 0x1000)
        return;
    RefreshBounds(pBlock);
    s_Followers.insert(pUnit);
    pBlock->m_uStatus.fetch_or(0x1000, std::memory_order_relaxed);
}

void UnregisterDestlocker(GameObject* pUnit, PathData* pBlock)
{
    if (!(pBlock->m_uStatus.load(std::memory_order_relaxed) & 0x1000))
        return;
    s_Followers.erase(pUnit);
    pBlock->m_uStatus.fetch_and(~0x1000u, std::memory_order_relaxed);
}

// Moves the registration to another object. The status bit belongs to the block and stays set, so
// only the set's key changes.
bool RekeyPathFollower(GameObject* pOld, PathData* pBlock, GameObject* pNew)
{
    if (!pBlock || !(pBlock->m_uStatus.load(std::memory_order_relaxed) & 0x1000))
        return false;
    auto it = s_Followers.find(pOld);
    if (it == s_Followers.end())
        return false;
    s_Followers.erase(it);
    s_Followers.insert(pNew);
    return true;
}

// The cached box may be out of date after the path changed, so a miss is believed only after a
// refresh. A stale hit does no harm, because the segments themselves are tested next.
bool PathCrossesBox(PathData* pBlock, const Tamb::Box& box)
{
    if (!Meets2D(pBlock->m_PathBounds, box))
    {
        RefreshBounds(pBlock);
        if (!Meets2D(pBlock->m_PathBounds, box))
            return false;
    }
    const std::vector<Tamb::Point>& p = pBlock->m_Path;
    for (size_t i = 1; i < p.size(); ++i)
        if (SegmentCrossesBox(p[i - 1], p[i], box))
            return true;
    return false;
}

void InvalidatePathsInBox(const Tamb::Box& box)
{
    if (box.IsEmpty() || box.max.x < box.min.x || box.max.y < box.min.y ||
        (box.Is3D() && box.max.z < box.min.z))
        return;
    for (GameObject* o : s_Followers)
        if (PathData* p = o->GetPathData())
            if (PathCrossesBox(p, box))
            {
                // A maximum below the minimum is a range no distance can satisfy, which marks the
                // path as invalid while its points stay as they are.
                p->m_nMaxRange = -1;
                p->m_nMinRange = 1;
            }
}

void ClearDestlocks()
{
    s_Followers.clear();
}

// Compares the pointer only and does not dereference it.
bool IsPathFollower(GameObject* pUnit)
{
    return s_Followers.count(pUnit) != 0;
}

} // namespace Kesh
