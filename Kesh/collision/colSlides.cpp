/*
 * Finds a substitute for a ground move that obstacles block. SlideMove offers candidate end points
 * to CheckPassMove and keeps the best score, while FindSlidePosAtRadius takes the first point on a
 * circle that scores no worse than the start. FilterSlideObstacles thins an obstacle list in
 * place, treating points, radii and vectors as parallel arrays. Candidates are built in 2D,
 * without heights.
 */
#include "collision/colSlides.h"

#include <algorithm>
#include <cstdlib>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"

namespace Kesh {

namespace {

// Coordinate differences reach almost 2^32, so their squares overflow 64 signed bits.
__extension__ typedef __int128 Wide;

Tamb::Point Flat(const Tamb::Point& p) { return Tamb::Point(p.x, p.y); }

Tamb::Point Add2D(const Tamb::Point& a, const Tamb::Point& b)
{
    return Tamb::Point(Tamb::WrapAdd(a.x, b.x), Tamb::WrapAdd(a.y, b.y));
}

MoveClearance Clearance(const PassCircles& leash, const SlideObstacles& k, int32_t nCount, bool bVector)
{
    // The result points into k, so k must stay unchanged while it is in use.
    MoveClearance c;
    c.leash = leash;
    c.keepAway = PassCircles{k.points.data(), k.radii.data(), nCount};
    c.pVector = bVector && nCount > 0 && !k.vectors.empty() ? &k.vectors[0] : nullptr;
    return c;
}

int32_t KeepAwayCount(const SlideObstacles& k)
{
    return int32_t(std::min(k.points.size(), k.radii.size()));
}

} // namespace

// The angle between two directions, 0..10800 arc-minutes.
int32_t AngleBetween2D(const Tamb::Point& a, const Tamb::Point& b)
{
    // The loops bring the difference into one half turn: 10000 - (-9000) = 19000 becomes -2600,
    // thus 2600.
    int32_t d = Tamb::Atan2(a.y, a.x) - Tamb::Atan2(b.y, b.x);
    while (d > 10800)
        d -= 21600;
    while (d < -10800)
        d += 21600;
    return std::abs(d);
}

Tamb::Point SlideMove(const Tamb::Point& pos, const Tamb::Point& move, int32_t nDeviation, const PassCircles& leash,
                      const SlideObstacles& k)
{
    if (move.x == 0 && move.y == 0)
        return pos;
    const Tamb::Point P = Flat(pos), M = Flat(move);
    Tamb::Point lines[nPassLinePoints];
    const int32_t nLines = GetPassLines(P, lines);
    const int32_t n = KeepAwayCount(k);
    const MoveClearance c = Clearance(leash, k, n, true);
    const int32_t s0 = GetMoveClearance(P, c);
    Tamb::Point best = P;
    // Starting one below the clearance at P lets a move that merely keeps it win: with s0 = 80 a
    // score of 80 is accepted, and the next must reach 81. With no winner the result is P.
    int32_t score = s0 - 1;
    auto offer = [&](const Tamb::Point& C) {
        const int32_t s = CheckPassMove(P, C, score, lines, nLines, c);
        if (s > score)
            best = C, score = s;
    };
    offer(Add2D(P, M));
    if (score >= 100 || nDeviation <= 0)
        return best;
    const int32_t nLen = int32_t(std::min<int64_t>(M.Len2D(), INT32_MAX));
    for (int32_t i = 0; i < n && score < 100; ++i)
        for (int32_t j = i + 1; j < n && score < 100; ++j)
        {
            const Tamb::Point& Bi = k.points[size_t(i)];
            const Tamb::Point& Bj = k.points[size_t(j)];
            // Two points no further apart than two thirds of the smaller radius are not tried as a
            // gap: radii 300 and 600 give a limit of 200. Otherwise u and its opposite, both
            // perpendicular to the line between the points, are tried at the move's length.
            if (Tamb::Dist2D(Bi, Bj) <= 2 * int64_t(std::min(k.radii[size_t(i)], k.radii[size_t(j)])) / 3)
                continue;
            const Tamb::Point u(Tamb::WrapSub(Bj.y, Bi.y), Tamb::WrapSub(Bi.x, Bj.x));
            for (const Tamb::Point& w : {u, Tamb::Point(Tamb::WrapSub(0, u.x), Tamb::WrapSub(0, u.y))})
            {
                if (AngleBetween2D(w, M) >= nDeviation)
                    continue;
                Tamb::Point d = w;
                d.SetLen2D(nLen);
                offer(Add2D(P, d));
            }
        }
    // Rotations past a full turn repeat earlier candidates.
    const int32_t nTurn = std::min(nDeviation, 21600);
    // The limit itself is excluded: a deviation of 900 tries 300 and 600 to both sides.
    if (score < 100 && nTurn > 300)
        for (int32_t a = 300; a < nTurn && score < 100; a += 300)
        {
            offer(Add2D(P, ::RotatePoint2D(M, a)));
            offer(Add2D(P, ::RotatePoint2D(M, -a)));
        }
    return Flat(best);
}

int32_t FilterSlideObstacles(const Tamb::Point& p, int64_t nMoveLength, SlideObstacles& o)
{
    const size_t n = std::min(o.points.size(), o.radii.size());
    if (o.vectors.size() < n)
        o.vectors.resize(n, Tamb::Point(0, 0));
    auto len2 = [](const Tamb::Point& v) { return v.Length2(); };
    size_t nKept = 0;
    for (size_t j = 0; j < n; ++j)
    {
        // Copied before the arrays are compacted in place; nKept never exceeds j, so no unread
        // entry is overwritten.
        const Tamb::Point B = o.points[j];
        const int32_t R = o.radii[j];
        const Tamb::Point V = o.vectors[j];
        const int64_t dx = int64_t(B.x) - p.x, dy = int64_t(B.y) - p.y;
        const Wide reach = Wide(nMoveLength) + R;
        // With a move of 1000 and a radius of 200, a point 1199 away is kept and one at 1200
        // dropped.
        if (!(Wide(dx) * dx + Wide(dy) * dy < reach * reach))
            continue;
        size_t s = 0;
        while (s < nKept && !(o.points[s].x == B.x && o.points[s].y == B.y))
            ++s;
        if (s < nKept)
        {
            o.radii[s] = std::max(o.radii[s], R);
            if (len2(V) < len2(o.vectors[s]))
                o.vectors[s] = V;
            continue;
        }
        o.points[nKept] = B;
        o.radii[nKept] = R;
        o.vectors[nKept] = V;
        ++nKept;
    }
    o.points.resize(nKept);
    o.radii.resize(nKept);
    o.vectors.resize(nKept);
    return int32_t(nKept);
}

Tamb::Point FindSlidePosAtRadius(const Tamb::Point& pos, const Tamb::Point& dest, int32_t nRadius,
                                 int32_t nRotation, const PassCircles& leash, const SlideObstacles& k)
{
    const Tamb::Point P = Flat(pos), T = Flat(dest);
    Tamb::Point r(Tamb::WrapSub(P.x, T.x), Tamb::WrapSub(P.y, T.y));
    // r points from the destination toward P, so the first candidate is the circle point facing
    // the start.
    r.SetLen2D(nRadius);
    Tamb::Point lines[nPassLinePoints];
    const int32_t nLines = GetPassLines(P, lines);
    const int32_t n = KeepAwayCount(k);
    const int32_t s0 = GetMoveClearance(P, Clearance(leash, k, n, false));
    const MoveClearance c = Clearance(leash, k, n, true);
    auto passes = [&](const Tamb::Point& C) { return CheckPassMove(P, C, s0, lines, nLines, c) >= s0; };
    if (passes(Add2D(T, r)))
        return Add2D(T, r);
    if (nRotation <= 1)
        return Tamb::Point(-1, -1);
    // Rotations past a full turn repeat earlier candidates.
    const int32_t nTurn = std::min(nRotation, 21600);
    // The bound lets a last, clamped step reach nTurn exactly: for 700 the angles are 300, 600 and
    // 700, for 600 just 300 and 600.
    for (int32_t a = 300; a < nTurn + 299; a += 300)
    {
        const int32_t b = std::min(a, nTurn);
        for (const int32_t rot : {-b, b})
        {
            const Tamb::Point C = Add2D(T, ::RotatePoint2D(r, rot));
            if (passes(C))
                return C;
        }
    }
    return Tamb::Point(-1, -1);
}

} // namespace Kesh
