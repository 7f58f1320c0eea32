// Local steering of a walking unit around other walkers: the agents' interpolations are
// extrapolated over the unit's leg, and when the straight leg cuts into one of them fourteen
// turned displacements are scored by how far they deviate and how deep they still cut.
#include <algorithm>
#include <climits>

#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathRotation.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "pathfind/pfMovement.h"
#include "pathfind/pfPathFinder.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// One walker near the unit's leg, filled in by EnumNearbyAgents and read by AgentGap. The
// displacement covers the time the unit needs for its leg, not the agent's own remaining travel
// time.
struct NearbyAgent
{
    Point pos;
    int32_t disp[3];
    int32_t nRadius; // the agent's collision radius plus the unit's
};

constexpr int32_t kMaxAgents = 32;
// Scratch shared by the enumerator and AvoidCollisions, which zeroes the count before each
// enumeration. The entries mean something only for that one call, so a nested call would overwrite
// them.
NearbyAgent s_aNearbyAgents[kMaxAgents];
int32_t s_nNearbyAgents = 0;

class EnumNearbyAgents final : public IMapEnum
{
public:
    EnumNearbyAgents(GameObject* pUnit, int32_t nRadius, int32_t t) : m_pUnit(pUnit), m_nRadius(nRadius), m_nTime(t) {}

    EEnumerationStatus Object(GameObject* o) override
    {
        if (o == m_pUnit)
            return esContinue;
        // The index is not checked here. It stays in range because the count starts at zero and
        // esStop is returned as soon as the array is full.
        NearbyAgent& a = s_aNearbyAgents[s_nNearbyAgents++];
        a.pos = o->GetVisualPos(o->GetTime());
        // A flagged object without a path block has no radius of its own.
        const PathData* p = o->GetPathData();
        a.nRadius = ClampToInt32(int64_t(p ? p->m_nCollisionRadius : 0) + m_nRadius);
        const int32_t r = o->GetTimeToPosInterpolationEnd();
        // With 30 or less left the agent counts as standing. This also keeps a zero or tiny r out
        // of the divisions below, where it would blow up the displacement.
        if (r <= 30)
        {
            a.disp[0] = a.disp[1] = 0;
            a.disp[2] = nInvalidZ;
        }
        else
        {
            const Point s = o->GetPos();
            // Scales the remaining travel to the unit's leg time. With 300 to go in r = 500 and a
            // leg time of 2000, the displacement is 300 * 2000 / 500 = 1200, so the agent is
            // assumed to keep going past its own end point.
            a.disp[0] = ClampToInt32((int64_t(s.x) - a.pos.x) * m_nTime / r);
            a.disp[1] = ClampToInt32((int64_t(s.y) - a.pos.y) * m_nTime / r);
            a.disp[2] = s.z == nInvalidZ || a.pos.z == nInvalidZ ? nInvalidZ
                                                                 : ClampToInt32((int64_t(s.z) - a.pos.z) * m_nTime / r);
        }
        return s_nNearbyAgents >= kMaxAgents ? esStop : esContinue;
    }
    uint32_t GetRequiredFlags() override { return efPathExecObstacle; }

private:
    GameObject* m_pUnit;
    int32_t m_nRadius;
    int32_t m_nTime;
};

// Distance from the agent's position to the segment from pos to q less its displacement.
int64_t AgentGap(const NearbyAgent& a, const Point& pos, const Point& q)
{
    // Subtracting the agent's displacement puts the motion in the agent's frame, so one segment
    // distance gives the closest approach over the whole leg. If both move by the same vector the
    // segment shrinks to pos and the gap is today's distance.
    const Point rel(ClampToInt32(int64_t(q.x) - a.disp[0]), ClampToInt32(int64_t(q.y) - a.disp[1]));
    const int64_t d2 = SegmentPointDist2D2(Point(pos.x, pos.y), rel, Point(a.pos.x, a.pos.y));
    return int64_t(Tamb::IntSqrt64(uint64_t(std::max<int64_t>(d2, 0))));
}

// Scales by m / d in 64 bits, truncating toward zero. d must not be zero: callers pass 3, a leg of
// at least 20, or a length above 2400.
Point Scale2D(const Point& v, int64_t m, int64_t d)
{
    return Point(ClampToInt32(int64_t(v.x) * m / d), ClampToInt32(int64_t(v.y) * m / d));
}

} // namespace

int32_t GetNearbyAgentCount()
{
    return s_nNearbyAgents;
}

// The path is stored goal first, so back() is the next waypoint. Returns true only when that
// waypoint was replaced or a new one pushed in front of it; on false the path is untouched.
bool AvoidCollisions(GameObject* pUnit, PathData* b, const Point& pos)
{
    std::vector<Point>& path = b->m_Path;
    if (path.empty())
        return false;
    const Point S = path.back();
    if (S.z != nInvalidZ || b->m_nSpeed <= 0)
        return false;
    const Point D(ClampToInt32(int64_t(S.x) - pos.x), ClampToInt32(int64_t(S.y) - pos.y));
    const int64_t len = PathDist2D(S, pos);
    // Leg time in thousandths of the speed's time unit: a leg of 3000 at speed 1500 gives 2000.
    const int64_t t = len * 1000 / b->m_nSpeed;
    if (t == 0 || len < 20)
        return false;
    const int64_t R = std::max(b->m_nCollisionRadius, 50);
    // A single remaining point is the goal and must survive, so the detour is inserted before it.
    // Otherwise the next waypoint is replaced.
    const bool bInsert = path.size() == 1;
    if (bInsert && len < 2 * R)
        return false;
    CMap* pMap = GetCurrentMap();
    AStarPathfinder* pFinder = GetCurrentPathFinder();
    Terrain* pTerrain = pFinder ? pFinder->GetTerrain() : nullptr;
    if (!pMap || !pTerrain)
        return false;

    s_nNearbyAgents = 0;
    EnumNearbyAgents e(pUnit, b->m_nCollisionRadius, ClampToInt32(t));
    const Point centre(ClampToInt32(pos.x + int64_t(D.x) / 2), ClampToInt32(pos.y + int64_t(D.y) / 2));
    // The circle is centred on the middle of the leg, so the full length plus the margins also
    // catches agents that start well off the leg.
    const int64_t nSearch =
        len + 1200 + int64_t(Vars::const_PathMaxUnitRadius.m_nValue) + b->m_nCollisionRadius;
    pMap->EnumCircle(centre, int32_t(std::clamp<int64_t>(nSearch, 0, INT32_MAX)), &e);

    bool bConflict = false;
    for (int32_t i = 0; i < s_nNearbyAgents && !bConflict; ++i)
        bConflict = AgentGap(s_aNearbyAgents[i], pos, S) < s_aNearbyAgents[i].nRadius;
    if (!bConflict)
        return false;

    Point P, W;
    if (bInsert)
    {
        P = S;
        // Stops the detour at least R short of the goal. For R = 100, a leg of 1000 gives min(750,
        // 900) = 750 and a leg of 300 gives min(225, 200) = 200.
        const int64_t k = std::min(len * 3 / 4, len - R);
        W = Scale2D(D, k, len);
    }
    else
    {
        const Point N = path[path.size() - 2];
        Point E(ClampToInt32(int64_t(N.x) - S.x), ClampToInt32(int64_t(N.y) - S.y));
        const int64_t nE = E.Len2D();
        // Only the first 2400 of the following leg is used as the look-ahead point P.
        if (nE > 2400)
            E = Scale2D(E, 2400, nE);
        P = Point(ClampToInt32(int64_t(S.x) + E.x), ClampToInt32(int64_t(S.y) + E.y));
        W = D;
    }

    // The low byte of the status selects the settings entry, clamped to the table, and the two low
    // pass flags select the grid.
    const uint32_t uFlags = pFinder->GetSettings()
                                ->m_Entries[std::clamp(int32_t(b->m_uStatus.load(std::memory_order_relaxed) & 0xFF), 0,
                                                       PathfindSettings::nEntries - 1)]
                                .uPassFlags;
    PassGrid* pGrid = pTerrain->GetPassGrid(uFlags & 3);
    if (!pGrid)
        return false;
    const int32_t nBorder = pTerrain->GetBorder();
    const PathCell startCell = PointToPassCell(pos, nBorder);
    const PathCell lookCell = PointToPassCell(P, nBorder);

    int64_t nBest = INT32_MAX;
    bool bFound = false;
    Point best;
    static constexpr int32_t kThirds[7] = {-3, -2, -1, 0, 1, 2, 3};
    for (int pass = 0; pass < 2; ++pass)
    {
        // The first pass tries two thirds of the length with turns of 0, 1200, 2400 and 3600 to
        // either side, the second the full length with 0, 900, 1800 and 2700.
        const Point B = pass == 0 ? Scale2D(W, 2, 3) : W;
        const int32_t s = pass == 0 ? 3600 : 2700;
        for (int32_t k : kThirds)
        {
            const Point C = k == 0 ? B : RotatePoint2D(B, s * k / 3);
            const Point Q(ClampToInt32(int64_t(pos.x) + C.x), ClampToInt32(int64_t(pos.y) + C.y));
            int64_t nClosest = INT64_MAX, nRadius = 0;
            // Finds the worst agent for this candidate. The conflict test has passed, so there is
            // at least one agent and nClosest gets a real value.
            for (int32_t i = 0; i < s_nNearbyAgents; ++i)
            {
                const int64_t c = AgentGap(s_aNearbyAgents[i], pos, Q) - s_aNearbyAgents[i].nRadius;
                if (c < nClosest)
                    nClosest = c, nRadius = s_aNearbyAgents[i].nRadius;
            }
            // A negative radius must not make the divisor zero or negative.
            const int64_t pen = -nClosest * 4096 / std::max<int64_t>(nRadius + 1, 1);
            // Grows steeply with depth: for a radius of 199, a cut of 100 gives pen 2048 and
            // penalty 8192, while a cut of 199 gives pen 4075 and penalty 798915.
            const int64_t nPenalty = pen <= 0 ? 0 : 16777216 / std::max<int64_t>(4096 - pen, 1);
            const Point dev(ClampToInt32(int64_t(W.x) - C.x), ClampToInt32(int64_t(W.y) - C.y));
            // Deviating by a whole leg length costs 32768. The smallest nonzero penalty is 4097,
            // which costs 32776, so even a slight cut outweighs that deviation.
            const int64_t nScore = dev.Len2D() * 32768 / len + 8 * nPenalty;
            // Runs before the costlier line walks. On a tie the earlier candidate stays.
            if (nScore >= nBest)
                continue;
            // Cells truncate toward zero: a point just off the map would read as its edge cell,
            // and a unit bent off the map fails its next step.
            if (Q.x < 0 || Q.y < 0 || Q.x >= pTerrain->GetMapWidth() || Q.y >= pTerrain->GetMapHeight())
                continue;
            const PathCell qCell = PointToPassCell(Q, nBorder);
            // Both legs must be walkable: from the unit to the candidate, and on from there to the
            // look-ahead point, or the unit would be bent into a dead end.
            if (!(WalkLinePassable(startCell, qCell, *pGrid) == qCell) ||
                !(WalkLinePassable(qCell, lookCell, *pGrid) == lookCell))
                continue;
            nBest = nScore;
            best = Q;
            bFound = true;
        }
    }
    if (!bFound)
        return false;
    if (bInsert)
        path.push_back(best);
    else
        path.back() = best;
    return true;
}

} // namespace Kesh
