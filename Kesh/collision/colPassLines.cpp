/*
 * Turns the impassable cells near a position into oriented segments and walks straight moves
 * through them. A lookup finds the nearest passable point, scans four directions from its cell,
 * merges the walls it meets into the caller's buffer as cell corners, converts these to world
 * points and clips the result against the position asked about. The move check repeats that for
 * one short step after another and scores each step's end against the leash and keep-away points.
 * No lines are kept between calls: a scan's state is the caller's buffer and a count held by
 * reference, so the conversion to world points must follow the last merge.
 */
#include "collision/colPassLines.h"

#include <algorithm>

#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathLineWalk.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"
#include "terrain/geArgs.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

// The difference of two 32-bit coordinates needs 33 bits, so a product of two such differences can
// pass the 64-bit range; cross products are therefore formed in 128 bits.
__extension__ typedef __int128 Wide;

struct V2
{
    int32_t x, y;
    V2 operator+(V2 o) const { return V2{x + o.x, y + o.y}; }
    V2 operator-() const { return V2{-x, -y}; }
    V2 operator*(int32_t k) const { return V2{x * k, y * k}; }
    bool operator==(V2 o) const { return x == o.x && y == o.y; }
};

// Quarter turns with y pointing up: Ccw takes (1, 0) to (0, 1) and Cw takes it to (0, -1), its
// right-hand side.
V2 Ccw(V2 d) { return V2{-d.y, d.x}; }
V2 Cw(V2 d) { return V2{d.y, -d.x}; }

// Pass grid 1 read around the start cell C; cells outside the grid are impassable.
struct PassScan
{
    const Terrain& t;
    int32_t W, H;
    V2 C;
    Tamb::Point* pLines;
    // A reference to the caller's count, so the const methods below still append lines.
    int32_t& nCount;

    bool Open(V2 k) const
    {
        const int32_t x = C.x + k.x, y = C.y + k.y;
        return x >= 0 && y >= 0 && x < W && y < H && t.IsPassableCell(x, y, 1);
    }

    // Steps along d from cell S (relative to C) with the wall on side s: how many until the
    // wall ends, a blocking cell is met (blocked) or four steps (or the grid edge) are made.
    int32_t Walk(V2 S, V2 d, V2 s, bool& bBlocked) const
    {
        bBlocked = false;
        const int32_t ax = C.x + S.x, ay = C.y + S.y;
        // Cells left to the grid edge along d, which keeps the loop inside the grid: with W = 100,
        // ax = 97 and d = (1, 0) there are 2.
        int32_t L = d.x > 0 ? W - 1 - ax : d.x < 0 ? ax : d.y > 0 ? H - 1 - ay : ay;
        L = std::min(4, L);
        // In the last cell before the grid edge the wall still counts as one cell long and
        // unblocked.
        if (L <= 0)
            return 1;
        for (int32_t i = 1; i <= L; ++i)
        {
            // The cell ahead is tested before the one beside it, so a blocking cell ends the walk
            // as a corner even where the wall on side s has a gap at the same step.
            if (!Open(S + d * i))
            {
                bBlocked = true;
                return i;
            }
            if (Open(S + d * i + s))
                return i;
        }
        return L;
    }

    // The lines of the wall on side s of cell S, formed in a local frame (u along -o, v along
    // s, S the unit square) and handed over in corner coordinates.
    void Follow(V2 S, V2 s) const
    {
        // Moving along o keeps side s on the right. Lines are therefore added from the -o end to
        // the o end, which puts the wall on their right.
        const V2 o = Ccw(s);
        bool bb, bf;
        const int32_t nb = Walk(S, -o, s, bb), nf = Walk(S, o, s, bf);
        // With S = (0, 0) and s = (0, -1), o is (1, 0) and corner(u, v) is (1 - u, 1 - v): v = 1
        // is the edge touching the wall, v = 0 the opposite edge.
        auto corner = [&](int32_t u, int32_t v) {
            // S + (1/2, 1/2) + (u - 1/2)(-o) + (v - 1/2)s, always whole.
            const int32_t x2 = 2 * S.x + 1 + (2 * u - 1) * -o.x + (2 * v - 1) * s.x;
            const int32_t y2 = 2 * S.y + 1 + (2 * u - 1) * -o.y + (2 * v - 1) * s.y;
            return Tamb::Point(x2 / 2, y2 / 2);
        };
        auto add = [&](int32_t u0, int32_t v0, int32_t u1, int32_t v1) {
            AddPassLine(pLines, nCount, corner(u0, v0), corner(u1, v1));
        };
        if (!bb && !bf)
        {
            // Neither end meets a blocking cell, so one straight line covers the wall. In the
            // frame above, nb = nf = 4 gives (-3, 0) to (4, 0).
            add(nb, 1, 1 - nf, 1);
            return;
        }
        // A blocked end is cut off by a slanted line, one cell across and three along unless the
        // other end is nearer. With nb = 1 and nf = 4, tb is min(3, 2) = 2 and the line runs from
        // (1, 0) to (-2, 1); with nf = 1 it is 0 and the slant is one cell by one.
        const int32_t tb = bb ? std::min(nf - 1, 3 - nb) : 0, tf = bf ? std::min(nb - 1, 3 - nf) : 0;
        // With just the front end blocked, the straight rest runs up to where the front slant
        // starts. At tf = 2 that rest is at most one cell long and is left out.
        if (bb)
            add(nb, 0, -tb, 1);
        else if (tf < 2)
            add(nb, 1, 1 + tf, 1);
        // The mirror image for the front end; when both ends are blocked, the two slants are the
        // whole outline.
        if (bf)
            add(1 + tf, 1, 1 - nf, 0);
        else if (tb < 2)
            add(-tb, 1, 1 - nf, 1);
    }

    // One direction f from C; r is its right-hand side.
    void Direction(V2 f) const
    {
        const V2 r = Cw(f), O{0, 0};
        // With the neighbour open, the walls of interest are those around the neighbour: the one
        // ahead of it or, if the way ahead is open too, those at its sides.
        if (Open(f))
        {
            if (!Open(f * 2))
                Follow(f, f);
            else
            {
                if (!Open(f + r))
                    Follow(f, r);
                if (!Open(f + -r))
                    Follow(f, -r);
            }
            return;
        }
        // The neighbour is blocked. Where the way round it on one side is open, the wall is also
        // followed from the diagonal cell: along the blocked neighbour's flank, or straight ahead
        // if the cell beyond is blocked too.
        for (const V2 side : {r, -r})
            if (Open(side) && Open(side + f))
                Follow(side + f, Open(side + f * 2) ? -side : f);
        Follow(O, f);
    }
};

// The lower edge of the 50-unit square holding c. The division truncates toward zero: an offset of
// 137 from the border gives 100, an offset of -30 gives 0.
int32_t Snap(int32_t c, int32_t nBorder)
{
    return int32_t(int64_t(nBorder) + 50 * ((int64_t(c) - nBorder) / 50));
}

Wide Cross(const Tamb::Point& o, const Tamb::Point& a, const Tamb::Point& b)
{
    // (a - o) x (b - o)
    return Wide(int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - Wide(int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

// Takes 64-bit cell numbers so that the range test happens before they are narrowed.
bool OpenCell(const Terrain& t, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < t.GetPassWidth() && y < t.GetPassHeight() &&
           t.IsPassableCell(int32_t(x), int32_t(y), 1);
}

// Walks the grid squares of a -> b; true when an impassable one follows an open one.
bool EntersBlockedCell(const Terrain& t, const Tamb::Point& a, const Tamb::Point& b, bool& bOnOpen)
{
    const int32_t nBorder = t.GetBorder();
    GridLineWalker w;
    GridLineWalker::Init(w, a, b, nBorder);
    // A 4-connected walk visits |dx| + |dy| squares after the first.
    int64_t n = std::abs((int64_t(b.x) - nBorder) / 50 - (int64_t(a.x) - nBorder) / 50) +
                std::abs((int64_t(b.y) - nBorder) / 50 - (int64_t(a.y) - nBorder) / 50);
    // Runs n + 1 times at most: from square (2, 1) to (4, 2) n is 3 and four squares are visited.
    // bOnOpen belongs to the caller, so open ground reached in one step still counts in the next.
    for (; n >= 0 && !w.done; --n)
    {
        int32_t x, y;
        w.Step(x, y);
        if (OpenCell(t, x, y))
            bOnOpen = true;
        else if (bOnOpen)
            return true;
    }
    return false;
}

} // namespace

Tamb::Point SnapToPassCell(const Tamb::Point& p)
{
    return Tamb::Point(Snap(p.x, MapBorder), Snap(p.y, MapBorder));
}

void AddPassLine(Tamb::Point* pLines, int32_t& nCount, const Tamb::Point& a, const Tamb::Point& b)
{
    // Drops lines of no length and lines wholly a cell or more away from the unit square of the
    // start cell: (2, 0) to (4, 0) goes, (1, 0) to (4, 0) stays.
    if ((a.x == b.x && a.y == b.y) || (a.x >= 2 && b.x >= 2) || (a.x <= -1 && b.x <= -1) ||
        (a.y >= 2 && b.y >= 2) || (a.y <= -1 && b.y <= -1))
        return;
    for (int32_t i = 0; i + 1 < nCount; i += 2)
    {
        Tamb::Point& S = pLines[i];
        Tamb::Point& E = pLines[i + 1];
        if (S.x == a.x && S.y == a.y)
        {
            // Of two lines with the same start, the one farther to the left stays, as it keeps
            // more distance from the wall on the right. With (0, 0) to (3, 0) stored, a new end
            // (3, 1) gives 3 > 0 and replaces the old one; on a tie the stored line stays.
            if (int64_t(E.x - a.x) * (b.y - a.y) > int64_t(E.y - a.y) * (b.x - a.x))
                E = Tamb::Point(b.x, b.y);
            return;
        }
        if (E.x == b.x && E.y == b.y)
        {
            // The same choice for two lines with a common end, made on their starts.
            if (int64_t(S.y - b.y) * (a.x - b.x) > int64_t(S.x - b.x) * (a.y - b.y))
                S = Tamb::Point(a.x, a.y);
            return;
        }
    }
    if (nCount + 2 > nPassLinePoints)
        return; // the buffer holds 12 lines
    pLines[nCount++] = Tamb::Point(a.x, a.y);
    pLines[nCount++] = Tamb::Point(b.x, b.y);
}

int32_t ScanPassLines(Tamb::Point* pLines, const Terrain& t, const Tamb::Point& q)
{
    const int32_t nBorder = t.GetBorder();
    int32_t nCount = 0;
    const PassScan scan{t, t.GetPassWidth(), t.GetPassHeight(),
                        V2{int32_t((int64_t(q.x) - nBorder) / 50), int32_t((int64_t(q.y) - nBorder) / 50)}, pLines,
                        nCount};
    for (const V2 f : {V2{-1, 0}, V2{0, -1}, V2{1, 0}, V2{0, 1}})
        scan.Direction(f);
    // Corner numbers become world points half a cell above the grid lines: corner 0 of cell 3 lies
    // at border + 175, while the square itself begins at border + 150.
    for (int32_t i = 0; i < nCount; ++i)
        pLines[i] = Tamb::Point(nBorder + 25 + 50 * (scan.C.x + pLines[i].x), nBorder + 25 + 50 * (scan.C.y + pLines[i].y));
    return nCount;
}

int32_t GetPassLines(const Tamb::Point& p, Tamb::Point* pLines)
{
    std::fill_n(pLines, nPassLinePoints, Tamb::Point(0, 0));
    const Terrain* t = GetCurrentTerrain();
    const Tamb::Point q = t ? FindNearestPassablePoint(*t, p, 0) : Tamb::Point(-1, -1);
    int32_t n = 0;
    // Without a terrain q.x is -1, so t is not null in this branch.
    if (q.x > 0)
        n = ScanPassLines(pLines, *t, q);
    else
    {
        // No passable cell: the map edge near the position, outside on the right.
        const Tamb::Box& m = MapBox;
        const Tamb::Point g = SnapToPassCell(p);
        auto cy = [&](int64_t y) { return int32_t(std::clamp<int64_t>(y, m.min.y, m.max.y)); };
        auto cx = [&](int64_t x) { return int32_t(std::clamp<int64_t>(x, m.min.x, m.max.x)); };
        auto line = [&](Tamb::Point a, Tamb::Point b) {
            pLines[n++] = a;
            pLines[n++] = b;
        };
        // Each axis adds one line at most, so four points suffice here. The left edge is drawn
        // downward and the right edge upward to keep the outside on the right.
        if (int64_t(p.x) < int64_t(m.min.x) + 100)
            line(Tamb::Point(m.min.x, cy(int64_t(g.y) + 200)), Tamb::Point(m.min.x, cy(int64_t(g.y) - 200)));
        else if (int64_t(p.x) >= int64_t(m.max.x) - 100)
            line(Tamb::Point(m.max.x, cy(int64_t(g.y) - 200)), Tamb::Point(m.max.x, cy(int64_t(g.y) + 200)));
        if (int64_t(p.y) < int64_t(m.min.y) + 100)
            line(Tamb::Point(cx(int64_t(g.x) - 200), m.min.y), Tamb::Point(cx(int64_t(g.x) + 200), m.min.y));
        else if (int64_t(p.y) >= int64_t(m.max.y) - 100)
            line(Tamb::Point(cx(int64_t(g.x) + 200), m.max.y), Tamb::Point(cx(int64_t(g.x) - 200), m.max.y));
    }
    return ClipPassLines(p, q, pLines, n);
}

int32_t ClipPassLines(const Tamb::Point& p, const Tamb::Point& q, Tamb::Point* pLines, int32_t nCount)
{
    const Tamb::Point sq = SnapToPassCell(q), sp = SnapToPassCell(p);
    const Tamb::Point K[4] = {Tamb::Point(sq.x, sq.y), Tamb::Point(sq.x + 50, sq.y), Tamb::Point(sq.x + 50, sq.y + 50),
                              Tamb::Point(sq.x, sq.y + 50)};
    const Tamb::Point P(p.x, p.y);
    bool bBlocked = false;
    Tamb::Point o, m;
    int32_t nKept = 0;
    for (int32_t i = 0; i + 1 < nCount; i += 2)
    {
        // Both ends are copied first because kept lines are written back into the same buffer;
        // nKept never passes i.
        const Tamb::Point A = pLines[i], C = pLines[i + 1];
        if (Cross(A, C, P) < 0)
        {
            // P on the right: the line goes; a line between P and Q's cell shapes the wedge.
            if (std::any_of(K, K + 4, [&](const Tamb::Point& k) { return SegmentCrossesLine(P, k, A, C); }))
            {
                if (!bBlocked)
                    o = A, m = C;
                else
                {
                    // An end lying inside the present wedge replaces its side, so the wedge
                    // narrows to the gap that the crossed lines have in common.
                    if (Cross(o, P, A) > 0)
                        o = A;
                    if (Cross(m, P, C) < 0)
                        m = C;
                }
                bBlocked = true;
            }
            continue;
        }
        // Two cells above or one cell below the lower edge of P's own cell, which can differ from
        // Q's cell that the scan was made around.
        auto far = [](int64_t a, int64_t c) { return (a >= 100 && c >= 100) || (a <= -50 && c <= -50); };
        if (far(int64_t(A.x) - sp.x, int64_t(C.x) - sp.x) || far(int64_t(A.y) - sp.y, int64_t(C.y) - sp.y))
            continue;
        pLines[nKept++] = A;
        pLines[nKept++] = C;
    }
    // The wedge is two lines that meet in P, o to P and P to m, with its opening on their left. It
    // is added if both fit in the buffer.
    if (bBlocked && nKept + 4 <= nPassLinePoints)
    {
        pLines[nKept++] = Tamb::Point(o.x, o.y);
        pLines[nKept++] = P;
        pLines[nKept++] = P;
        pLines[nKept++] = Tamb::Point(m.x, m.y);
    }
    return nKept;
}

// True when A and C lie on different sides of P-K and P and K on different sides of A-C. Zeros are
// not treated alike: from the left of the line, reaching it already counts, while from the line
// back to the left does not. Swapping the arguments can therefore change the answer.
bool SegmentCrossesLine(const Tamb::Point& P, const Tamb::Point& K, const Tamb::Point& A, const Tamb::Point& C)
{
    auto side = [&](const Tamb::Point& X) { return Cross(P, X, K); };
    auto t = [&](const Tamb::Point& X) { return Cross(A, X, C); };
    const Wide sC = side(C), sA = side(A), tP = t(P), tK = t(K);
    const bool b1 = (sC > 0 && sA < 0) || (sC <= 0 && sA >= 0);
    const bool b2 = (tP > 0 && tK < 0) || (tP <= 0 && tK >= 0);
    return b1 && b2;
}

bool SegmentCrossesPassLines(const Tamb::Point& p, const Tamb::Point& k, const Tamb::Point* pLines, int32_t nCount)
{
    // A segment of no length has zero for both side tests, so it would count as crossing a line it
    // merely stands on.
    if (p.x == k.x && p.y == k.y)
        return false;
    for (int32_t i = 0; i + 1 < nCount; i += 2)
        if (SegmentCrossesLine(p, k, pLines[i], pLines[i + 1]))
            return true;
    return false;
}

int32_t GetMoveClearance(const Tamb::Point& x, const MoveClearance& c)
{
    int64_t score = 100;
    for (int32_t i = 0; i < c.leash.nCount; ++i)
    {
        const int64_t d = Tamb::Dist2D(x, c.leash.pPoints[i]), r = c.leash.pRadii[i];
        // Up to 1000 beyond the leash the score falls in proportion: r = 500 and d = 700 give 800
        // * 100 / 1000 = 80. Farther out it is the negative excess, so a nearer position still
        // scores higher than a farther one.
        if (d > r)
            score = std::min(score, d - r < 1000 ? (r - d + 1000) * 100 / 1000 : r - d);
    }
    // Out of reach of a leash point, the keep-away points no longer matter.
    if (c.leash.nCount > 0 && score <= 0)
        return int32_t(std::max<int64_t>(score, INT32_MIN));
    const bool bMoving = c.pVector && (c.pVector->x != 0 || c.pVector->y != 0);
    for (int32_t j = 0; j < c.keepAway.nCount; ++j)
    {
        int64_t R = c.keepAway.pRadii[j];
        if (bMoving)
            R = R * 70 / 100;
        const int64_t d = Tamb::Dist2D(x, c.keepAway.pPoints[j]);
        // d < R implies R > 0, so the division is defined. A radius of 1000 shrinks to 700 for a
        // moving unit, and a distance of 350 then scores 50.
        if (d < R)
            score = std::min(score, d * 100 / R);
    }
    return int32_t(score);
}

int32_t CheckPassMove(const Tamb::Point& s, const Tamb::Point& t, int32_t nScore, const Tamb::Point* pLines,
                      int32_t nLineCount, const MoveClearance& c, Tamb::Point* pStop)
{
    if (pStop)
        *pStop = s;
    if (s.x == t.x && s.y == t.y)
    {
        const Terrain* pTerrain = GetCurrentTerrain();
        return pTerrain && pTerrain->IsPassable(t, GetPathClassPassFlags(0)) ? nScore : -1;
    }
    const Terrain* pTerrain = GetCurrentTerrain();
    // Without a terrain the map size is 0, so the first step below counts as leaving the map and
    // the move is refused.
    const int32_t nMapW = pTerrain ? pTerrain->GetMapWidth() : 0, nMapH = pTerrain ? pTerrain->GetMapHeight() : 0;
    Tamb::Point P(std::max(s.x, 0), std::max(s.y, 0));
    int32_t prev = nScore, score = nScore;
    bool bPending = pLines != nullptr;
    Tamb::Point lines[nPassLinePoints];
    bool bOnOpen = pTerrain && OpenCell(*pTerrain, (int64_t(P.x) - pTerrain->GetBorder()) / 50,
                                        (int64_t(P.y) - pTerrain->GetBorder()) / 50);
    for (;;)
    {
        // A step ends at a box around P's cell, from 24 below to 36 above its lower edges, because
        // lines computed at P describe just its surroundings.
        const Tamb::Point sp = SnapToPassCell(P);
        const int64_t bx0 = std::max<int64_t>(int64_t(sp.x) - 24, 0), by0 = std::max<int64_t>(int64_t(sp.y) - 24, 0);
        // A position past the far side of its cell's box takes the next cell's far side, so
        // that every step moves on (and no side runs parallel through the position).
        int64_t bx1 = int64_t(sp.x) + 36, by1 = int64_t(sp.y) + 36;
        if (P.x >= bx1)
            bx1 += 50;
        if (P.y >= by1)
            by1 += 50;
        const int64_t dx = int64_t(t.x) - P.x, dy = int64_t(t.y) - P.y;
        Tamb::Point N(t.x, t.y);
        bool bSide = false;
        // Measured from the snapped corner, P = (10, 10) and t = (210, 110) give bx1 = 36 and yN =
        // 10 + 26 * 100 / 200 = 23, so the step ends at (36, 23). From there P.x has reached 36
        // and the next side is 86.
        auto xSide = [&](int64_t bx) {
            const int64_t yN = P.y + (bx - P.x) * dy / dx;
            if (yN >= by0 && yN <= by1)
                N = Tamb::Point(int32_t(bx), int32_t(yN)), bSide = true;
        };
        auto ySide = [&](int64_t by) {
            const int64_t xN = P.x + (by - P.y) * dx / dy;
            if (xN >= bx0 && xN <= bx1)
                N = Tamb::Point(int32_t(xN), int32_t(by)), bSide = true;
        };
        if (t.x > bx1)
            xSide(bx1);
        else if (t.x < bx0)
            xSide(bx0);
        // Reached without a side when the target is within the x range or the x side is met
        // outside the box's y range. If no y side is met either, N stays at t and this is the last
        // step.
        if (!bSide)
        {
            if (t.y > by1)
                ySide(by1);
            else if (t.y < by0)
                ySide(by0);
        }
        const bool bStill = N.x == P.x && N.y == P.y;
        // Beyond the map nothing is passable; the walk also ends there for any move length.
        bool bCrossed = N.x < 0 || N.y < 0 || N.x >= nMapW || N.y >= nMapH;
        if (!bCrossed && bPending)
            bCrossed = SegmentCrossesPassLines(P, N, pLines, nLineCount);
        else if (!bCrossed)
            bCrossed = !bStill && SegmentCrossesPassLines(P, N, lines, GetPassLines(P, lines));
        bPending = false;
        // The lines sit half a cell north-east of the grid squares, so a move can reach up to
        // half a cell into an impassable square on its south or west side unseen by them. Once
        // the move has been on open ground, every square it passes must be open too; a start
        // inside an impassable area may still walk out.
        if (!bCrossed && pTerrain && !bStill)
            bCrossed = EntersBlockedCell(*pTerrain, P, N, bOnOpen);
        if (bCrossed)
        {
            score = -1;
            break;
        }
        // The walk ends at a step that scores below the one before, at the target, or when
        // rounding leaves N on P, which would otherwise repeat for ever. P is moved on after these
        // tests and so remains the last accepted position.
        score = GetMoveClearance(N, c);
        if (score < prev || !bSide || bStill)
            break;
        P = N;
        prev = score;
    }
    if (pStop)
        *pStop = score < nScore ? P : Tamb::Point(t.x, t.y);
    return score;
}

int l_CollideGetPassLines(lua_State* L)
{
    Tamb::Point p;
    bool bRead = false;
    if (lua_gettop(L) == 1)
    {
        if (const auto* q = static_cast<const Tamb::Point*>(LuaTestUserData(L, 1, g_nPointMetaRef)))
            p = *q, bRead = true;
    }
    else
    {
        int32_t n;
        // The number is read for the argument check and not used further.
        bRead = !ReadPointAndIntArgs(L, p, n).m_szError;
    }
    if (!bRead)
    {
        LuaReportError(L, "Kesh::l_CollideGetPassLines", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    Tamb::Point lines[nPassLinePoints];
    const int32_t n = GetPassLines(p, lines);
    return LuaPushPoints(L, lines, size_t(n));
}

} // namespace Kesh
