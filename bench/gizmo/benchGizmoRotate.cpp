// The rotate gizmo's share of bench_gizmo, each case beside a GLM peer doing the same work:
// - rebuild: what every frame rebuilds at the default counts (three 10-slice axis cylinders,
//   three 10 x 10 rings, the 20 x 30 band sphere, the 15 x 15 view ring) with the kit's
//   builders, beside the same strips computed with GLM (glm::rotate of the frame vectors);
// - picks: 1000 cursor rays through a rotate gizmo (outer and inner sphere, the Z, Y, X rings
//   with the plain then the enlarged test, the nearest ring, else the view ring) with the kit's
//   tests, beside glm::intersectRaySphere and glm::intersectRayTriangle over the same triangles
//   (the enlarged ones prepared once);
// - group turn: one drag step of a 1000-object selection about a tilted axis, each object's
//   start orientation (prepared at the press, as the gizmo keeps it) composed with the step's
//   turn (PrepareRotation once, ComposeRotations over the group) and its start offset orbited
//   (Tamb::SinCosF and PrepareAxisTurn once, RotateAroundAxis over the group), beside GLM
//   quaternions (glm::angleAxis, quaternion product, glm::rotate of the offset; the start
//   quaternions made before the loop).
// Both sides count their results so that a reader sees they agree.
#include <benchmark/benchmark.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/intersect.hpp>
#include <glm/gtx/quaternion.hpp>
#include <glm/gtx/rotate_vector.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRotation.h"
#include "editor/edGizmoGeometry.h"

namespace {

using namespace EDIT;

glm::vec3 Gv(const Vec3& v) { return glm::vec3(v.x, v.y, v.z); }

// Kit-side geometry of one gizmo. A cylinder is a single strip, while a ring, the sphere and the
// view ring are lists of strips. Everything is built around the origin, and the pick tests are
// given the centre separately.
struct RotateParts
{
    GizmoPoints lines[3];
    GizmoStrips rings[3];
    GizmoStrips sphere;
    GizmoStrips view;
};

// toCentre is the axis of the view ring, so that ring faces the viewer. It comes in unnormalised,
// here and in BuildGlmParts.
void BuildRotateParts(RotateParts& p, const Vec3& toCentre)
{
    Vec3 axes[3];
    GizmoWorldAxes(axes[0], axes[1], axes[2]);
    const Vec3 zero{0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        // Each axis line runs from the origin to 2 units out, with radius 0.1 at both ends.
        BuildCylinderMesh(p.lines[i], 0.1f, 0.1f, zero, Vec3{axes[i].x * 2, axes[i].y * 2, axes[i].z * 2}, 10);
        BuildTorusMesh(p.rings[i], 5.0f, 0.3f, zero, axes[i], 10, 10);
    }
    // 4.699 lies just under 4.7, the inner edge of a ring with radius 5 and tube 0.3, so the
    // sphere does not touch the rings from inside.
    BuildBandSphereMesh(p.sphere, zero, 5.0f - 0.3f - 0.001f, 20, 30);
    BuildTorusMesh(p.view, 3.0f, 0.3f, zero, toCentre, 15, 15);
}

// ---- GLM's rebuild: the same strips from glm::rotate of the frame vectors ----

struct GlmParts
{
    std::vector<glm::vec3> lines[3];
    std::vector<std::vector<glm::vec3>> rings[3];
    std::vector<std::vector<glm::vec3>> sphere;
    std::vector<std::vector<glm::vec3>> view;
};

// Gives a unit vector at right angles to d, the start vector that the cylinder and torus builders
// rotate. d must have unit length, because the 0.9 limit is compared with its x component
// directly.
glm::vec3 GlmPerpendicular(const glm::vec3& d)
{
    // The helper must not be parallel to d, or the cross product is zero and cannot be normalised.
    // X serves unless d leans close to X: for d = (1, 0, 0) the helper is Y and the result is (0,
    // 0, 1).
    const glm::vec3 o = std::fabs(d.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    return glm::normalize(glm::cross(d, o));
}

// Writes the side wall as one strip of pairs, one point at S and one at E, without end caps. S and
// E must differ, or the direction cannot be normalised.
void GlmCylinder(std::vector<glm::vec3>& out, float r, const glm::vec3& S, const glm::vec3& E, int n)
{
    out.clear();
    const glm::vec3 d = glm::normalize(E - S), u = GlmPerpendicular(d);
    // The loop includes i = n, which repeats the first angle one full turn later and closes the
    // wall. With n = 10 that gives 11 pairs, 22 points.
    for (int i = 0; i <= n; ++i)
    {
        const glm::vec3 o = glm::rotate(u, 6.2831853f * float(i) / float(n), d) * r;
        out.push_back(S + o);
        out.push_back(E + o);
    }
}

// Cuts the ring into r segments and writes one strip per segment, running around the tube in s
// steps. a is the distance from the centre to the middle of the tube and b the tube's radius.
void GlmTorus(std::vector<std::vector<glm::vec3>>& out, float a, float b, const glm::vec3& axis, int s, int r)
{
    out.resize(size_t(r));
    const glm::vec3 n = glm::normalize(axis), u = GlmPerpendicular(n);
    for (int j = 0; j < r; ++j)
    {
        std::vector<glm::vec3>& strip = out[size_t(j)];
        // clear keeps the strip's storage, so once the first pass has grown the vectors, later
        // passes in the timed loop write into memory they already hold.
        strip.clear();
        const glm::vec3 c0 = glm::rotate(u, 6.2831853f * float(j) / float(r), n);
        // The far edge uses the same formula the next segment uses for its near edge, so
        // neighbouring strips share their points. That edge is computed twice per pass.
        const glm::vec3 c1 = glm::rotate(u, 6.2831853f * float(j + 1) / float(r), n);
        for (int i = 0; i <= s; ++i)
        {
            const float phi = 6.2831853f * float(i) / float(s);
            const float cp = std::cos(phi), sp = std::sin(phi);
            // a + b * cp moves outwards in the ring's plane and b * sp along its axis. For a = 5
            // and b = 0.3 the distance from the axis runs from 4.7 to 5.3.
            strip.push_back(c0 * (a + b * cp) + n * (b * sp));
            strip.push_back(c1 * (a + b * cp) + n * (b * sp));
        }
    }
}

// Slices the sphere along X into bands of equal width and writes one strip per band, each going
// once round the X axis.
void GlmSphere(std::vector<std::vector<glm::vec3>>& out, float R, int s, int bands)
{
    out.resize(size_t(bands));
    const glm::vec3 X(1, 0, 0), Y(0, 1, 0);
    for (int k = 0; k < bands; ++k)
    {
        const float x0 = -R + 2 * R * float(k) / float(bands), x1 = -R + 2 * R * float(k + 1) / float(bands);
        // At the poles x equals R in size and rounding could push the difference slightly below
        // zero. fmax stops sqrt from returning NaN there, and the end band narrows to a point.
        const float r0 = std::sqrt(std::fmax(0.0f, R * R - x0 * x0)), r1 = std::sqrt(std::fmax(0.0f, R * R - x1 * x1));
        std::vector<glm::vec3>& strip = out[size_t(k)];
        strip.clear();
        for (int i = 0; i <= s; ++i)
        {
            const glm::vec3 o = glm::rotate(Y, 6.2831853f * float(i) / float(s), X);
            strip.push_back(X * x0 + o * r0);
            strip.push_back(X * x1 + o * r1);
        }
    }
}

void BuildGlmParts(GlmParts& p, const glm::vec3& toCentre)
{
    // The axes are written out here, with Y negated, while the kit side asks GizmoWorldAxes. The
    // radii and counts below repeat those in BuildRotateParts too, so a change on one side needs
    // the same change on the other.
    const glm::vec3 axes[3] = {glm::vec3(1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, 1)};
    for (int i = 0; i < 3; ++i)
    {
        GlmCylinder(p.lines[i], 0.1f, glm::vec3(0), axes[i] * 2.0f, 10);
        GlmTorus(p.rings[i], 5.0f, 0.3f, axes[i], 10, 10);
    }
    GlmSphere(p.sphere, 5.0f - 0.3f - 0.001f, 20, 30);
    GlmTorus(p.view, 3.0f, 0.3f, toCentre, 15, 15);
}

size_t CountPoints(const RotateParts& p)
{
    size_t n = 0;
    for (int i = 0; i < 3; ++i)
    {
        n += p.lines[i].size();
        for (const GizmoPoints& s : p.rings[i])
            n += s.size();
    }
    for (const GizmoPoints& s : p.sphere)
        n += s.size();
    for (const GizmoPoints& s : p.view)
        n += s.size();
    return n;
}

// For the GLM strips the total is 3 x 22 for the lines, 3 x 220 for the rings, 30 x 42 for the
// sphere and 15 x 32 for the view ring, 2466 in all.
size_t CountPoints(const GlmParts& p)
{
    size_t n = 0;
    for (int i = 0; i < 3; ++i)
    {
        n += p.lines[i].size();
        for (const auto& s : p.rings[i])
            n += s.size();
    }
    for (const auto& s : p.sphere)
        n += s.size();
    for (const auto& s : p.view)
        n += s.size();
    return n;
}

// The same direction as in the pick scene, where the eye stands at the centre plus (9, -14, 12).
const Vec3 kToCentre{-9.0f, 14.0f, -12.0f};

void BM_RotateRebuild(benchmark::State& state)
{
    // The parts live outside the loop, so a pass rebuilds into the containers of the pass before,
    // as a gizmo redrawn frame after frame would.
    RotateParts p;
    for (auto _ : state)
    {
        BuildRotateParts(p, kToCentre);
        benchmark::DoNotOptimize(p.view.data());
    }
    // Counted after the loop, outside the timing, from the last rebuild.
    state.counters["points"] = double(CountPoints(p));
}

void BM_GlmRotateRebuild(benchmark::State& state)
{
    GlmParts p;
    for (auto _ : state)
    {
        BuildGlmParts(p, Gv(kToCentre));
        benchmark::DoNotOptimize(p.view.data());
    }
    state.counters["points"] = double(CountPoints(p));
}

// ---- picks ----

struct Triangles
{
    std::vector<glm::vec3> plain, enlarged;
};

// Unrolls one strip into separate triangles, moved to the centre c. A strip of n points gives n -
// 2 triangles; writing the test as i + 2 < size keeps strips shorter than three points from
// wrapping the unsigned size.
void AddStripTriangles(Triangles& t, const GizmoPoints& q, const Vec3& c)
{
    auto at = [&](size_t i) { return Gv(Vec3Add(c, q[i])); };
    for (size_t i = 0; i + 2 < q.size(); ++i)
    {
        // Odd triangles of a strip have the opposite winding, so their last two corners are
        // swapped to keep one orientation: i = 0 takes points 0, 1, 2 and i = 1 takes points 1, 3,
        // 2.
        const glm::vec3 a = at(i), b = i % 2 == 0 ? at(i + 1) : at(i + 2), d = i % 2 == 0 ? at(i + 2) : at(i + 1);
        t.plain.insert(t.plain.end(), {a, b, d});
        const glm::vec3 m = (a + b + d) / 3.0f;
        // Each corner moves away from the triangle's centroid m to 1.4 times its distance, so the
        // triangle grows in place.
        t.enlarged.insert(t.enlarged.end(), {m + (a - m) * 1.4f, m + (b - m) * 1.4f, m + (d - m) * 1.4f});
    }
}

// Input shared by both pick benchmarks. The kit reads parts plus centre, GLM reads the triangles
// made from those same parts, so the two test identical geometry and the builders' differences
// play no role.
struct PickScene
{
    Vec3 centre{30, 40, 5};
    RotateParts parts;
    GizmoBoundSphere inner{}, outer{};
    Triangles rings[3], view;
    std::vector<Vec3> origins, dirs;
};

PickScene& GetPickScene()
{
    // Built once on the first call, which both benchmarks make before their timed loop.
    static PickScene s = [] {
        PickScene r;
        GizmoView v;
        v.eye = Vec3Add(r.centre, Vec3{9.0f, -14.0f, 12.0f});
        BuildRotateParts(r.parts, Vec3Sub(r.centre, v.eye));
        // 5.5 encloses the axis rings, whose outer edge is at 5.3. The spheres are relative to the
        // centre, like the strips.
        r.inner = GizmoBoundSphere{Vec3{0, 0, 0}, 5.5f};
        r.outer = GizmoBoundSphere{Vec3{0, 0, 0}, 7.5f};
        for (int i = 0; i < 3; ++i)
            for (const GizmoPoints& q : r.parts.rings[i])
                AddStripTriangles(r.rings[i], q, r.centre);
        for (const GizmoPoints& q : r.parts.view)
            AddStripTriangles(r.view, q, r.centre);
        Vec3Normalize(&v.forward, Vec3Sub(r.centre, v.eye));
        Vec3Normalize(&v.right, Vec3Cross(v.forward, Vec3{0, 0, 1}));
        // right and forward are perpendicular unit vectors, so up has unit length without
        // normalising.
        v.up = Vec3Cross(v.right, v.forward);
        v.fNear = 1.0f, v.fFovX = 1.2f, v.fFovY = 0.95f;
        for (int32_t j = 0; j < 25; ++j)
            for (int32_t i = 0; i < 40; ++i)
            {
                Vec3 eye, dir;
                // A grid of 40 x 25 cursor positions, 15 pixels apart across and 24 down, over a
                // 600 x 600 square in the middle of the 1024 x 768 view: x runs from 212 to 797
                // and y from 84 to 660.
                GizmoCursorRay(v, 212 + i * 600 / 40, 84 + j * 600 / 25, 1024, 768, eye, dir);
                r.origins.push_back(eye);
                r.dirs.push_back(dir);
            }
        return r;
    }();
    return s;
}

// 0 outer miss, 1..3 X/Y/Z ring, 4 free, 5 view ring, 6 between the spheres on nothing.
int32_t KitPick(const PickScene& s, const Vec3& o, const Vec3& d)
{
    // The cheapest rejection comes first: a ray outside the outer sphere costs one test and
    // touches no triangles.
    if (!PickSphere(o, d, s.centre, s.outer))
        return 0;
    // Tries all strips with the plain test before any with the enlarged one, so an exact hit is
    // preferred to a near one. It stops at the first strip hit, which need not be the nearest of
    // that ring.
    auto ring = [&](const GizmoStrips& strips, Vec3& hit) {
        for (bool bEnlarged : {false, true})
            for (const GizmoPoints& q : strips)
                if (PickTriangleStrip(o, d, s.centre, q, bEnlarged, &hit))
                    return true;
        return false;
    };
    if (PickSphere(o, d, s.centre, s.inner))
    {
        float dist[3];
        bool bAny = false;
        for (int i : {2, 1, 0})
        {
            // Preset to the miss value before each ring, so that the distance below is defined
            // when nothing is hit.
            Vec3 hit{fGizmoMiss, fGizmoMiss, fGizmoMiss};
            // The ring test must stand left of the ||. The other way round, the first hit would
            // skip the remaining rings and the nearest could not be chosen.
            bAny = ring(s.parts.rings[i], hit) || bAny;
            const Vec3 e = Vec3Sub(hit, o);
            // Squared distances order the same way as distances and save the square root.
            dist[i] = Vec3Dot(e, e);
        }
        if (!bAny)
            return 4;
        // Index of the smallest distance. On a tie Y wins over both others and X over Z: distances
        // 9, 4, 4 give n = 1, returned as 2 for the Y ring.
        const int n = dist[0] >= dist[1] ? (dist[1] <= dist[2] ? 1 : 2) : (dist[0] <= dist[2] ? 0 : 2);
        return n + 1;
    }
    Vec3 hit;
    // The view ring is tested only for rays that hit the outer sphere and miss the inner one.
    // Inside the inner sphere a ray that misses the axis rings is already a free turn.
    return ring(s.parts.view, hit) ? 5 : 6;
}

// Same order as the kit's ring test: all plain triangles, then all enlarged ones, ending at the
// first hit. fDist is written only when the result is true.
bool GlmRing(const Triangles& t, const glm::vec3& o, const glm::vec3& d, float& fDist)
{
    for (const std::vector<glm::vec3>* pList : {&t.plain, &t.enlarged})
    {
        const std::vector<glm::vec3>& v = *pList;
        for (size_t j = 0; j + 2 < v.size(); j += 3)
        {
            glm::vec2 bary;
            float f = 0;
            // The f >= 0 test drops triangles behind the ray's origin.
            if (glm::intersectRayTriangle(o, d, v[j], v[j + 1], v[j + 2], bary, f) && f >= 0)
            {
                fDist = f;
                return true;
            }
        }
    }
    return false;
}

int32_t GlmPick(const PickScene& s, const glm::vec3& o, const glm::vec3& d)
{
    float f = 0;
    const glm::vec3 c = Gv(s.centre);
    // GLM takes the squared radius here, 56.25 for the outer sphere and 30.25 for the inner one.
    if (!glm::intersectRaySphere(o, d, c, s.outer.radius * s.outer.radius, f))
        return 0;
    if (glm::intersectRaySphere(o, d, c, s.inner.radius * s.inner.radius, f))
    {
        float dist[3];
        bool bAny = false;
        for (int i : {2, 1, 0})
        {
            float t = 0;
            const bool bHit = GlmRing(s.rings[i], o, d, t);
            // A missed ring gets a value close to the largest float, so any real hit beats it. t
            // is measured along the same d for all three rings, so their squares compare directly.
            dist[i] = bHit ? t * t : 3.4e38f;
            bAny = bAny || bHit;
        }
        if (!bAny)
            return 4;
        // Must keep the tie rules of KitPick, or the two sides could name different rings for the
        // same ray.
        const int n = dist[0] >= dist[1] ? (dist[1] <= dist[2] ? 1 : 2) : (dist[0] <= dist[2] ? 0 : 2);
        return n + 1;
    }
    return GlmRing(s.view, o, d, f) ? 5 : 6;
}

// Tallies the last pass. The codes index n directly, so a new pick code needs a larger array.
// Codes 0 and 6 are not reported; together they are the number of rays minus the three counters.
void CountPicks(benchmark::State& state, const std::vector<int32_t>& picks)
{
    int32_t n[7] = {};
    for (int32_t p : picks)
        ++n[p];
    state.counters["rings"] = double(n[1] + n[2] + n[3]);
    state.counters["free"] = double(n[4]);
    state.counters["view"] = double(n[5]);
}

void BM_RotatePicks(benchmark::State& state)
{
    const PickScene& s = GetPickScene();
    std::vector<int32_t> picks(s.origins.size());
    // One iteration is all 1000 rays, so a result in microseconds per iteration reads as
    // nanoseconds per ray.
    for (auto _ : state)
        for (size_t k = 0; k < s.origins.size(); ++k)
        {
            int32_t nPick = KitPick(s, s.origins[k], s.dirs[k]);
            benchmark::DoNotOptimize(nPick);
            picks[k] = nPick;
        }
    CountPicks(state, picks);
}

void BM_GlmRotatePicks(benchmark::State& state)
{
    const PickScene& s = GetPickScene();
    std::vector<glm::vec3> o, d;
    // The rays are converted before the loop, so the GLM time holds no conversion cost.
    for (size_t k = 0; k < s.origins.size(); ++k)
        o.push_back(Gv(s.origins[k])), d.push_back(Gv(s.dirs[k]));
    std::vector<int32_t> picks(s.origins.size());
    for (auto _ : state)
        for (size_t k = 0; k < o.size(); ++k)
        {
            int32_t nPick = GlmPick(s, o[k], d[k]);
            benchmark::DoNotOptimize(nPick);
            picks[k] = nPick;
        }
    CountPicks(state, picks);
}

// ---- the group turn ----

constexpr int32_t nGroup = 1000;

// Parallel arrays: index i is the same object in all of them, once in the kit's form and once in
// GLM's.
struct Group
{
    std::vector<Tamb::Point> axes, offsets;
    std::vector<int32_t> angles;
    // The start orientations as the gizmo keeps them from the press on.
    std::vector<PreparedRotation> starts;
    std::vector<glm::quat> quats;
    std::vector<glm::vec3> glmOffsets;
};

const Group& GetGroup()
{
    static Group g = [] {
        Group r;
        // A fixed seed repeats the number sequence from run to run. The multiplication wraps in
        // unsigned arithmetic, which is well defined.
        uint32_t u = 12345;
        auto next = [&u](int32_t n) {
            u = u * 1103515245u + 12345u;
            // Drops the low 8 bits, which repeat with short periods in a generator of this kind,
            // and maps the rest to 0 .. n - 1. next(2000) - 1000 therefore lies in -1000 .. 999. n
            // must be positive.
            return int32_t((u >> 8) % uint32_t(n));
        };
        for (int32_t i = 0; i < nGroup; ++i)
        {
            // Mostly upright objects, some tilted, spread over 100 m around the centre.
            const Tamb::Point axis = i % 4 == 0 ? Tamb::Point(next(2000) - 1000, next(2000) - 1000, 4000)
                                                : Tamb::Point(0, 0, 4096);
            // Angles are in minutes of arc, 21600 to a full turn, as the factor below (pi / 10800)
            // shows.
            const int32_t angle = next(21600);
            r.axes.push_back(axis);
            r.angles.push_back(angle);
            r.starts.push_back(PrepareRotation(angle, axis));
            r.offsets.push_back(Tamb::Point(next(100000) - 50000, next(100000) - 50000, next(2000)));
            // angleAxis expects a unit axis. The length cannot be zero, because z is 4000 or 4096.
            const glm::vec3 n = glm::normalize(glm::vec3(float(axis.x), float(axis.y), float(axis.z)));
            r.quats.push_back(glm::angleAxis(float(angle) * 0.000290888209f, n));
            r.glmOffsets.push_back(glm::vec3(float(r.offsets.back().x), float(r.offsets.back().y),
                                             float(r.offsets.back().z)));
        }
        return r;
    }();
    return g;
}

// Not of unit length (about 100.3) and tilted some 30 degrees from Z. The kit's functions receive
// it as it stands; the GLM side normalises it first.
const Tamb::Point kTurnAxis(30, -40, 87);
// 37 degrees in minutes of arc, 2220, or about 0.646 radians.
constexpr int32_t nTurn = 37 * 60;

void BM_GroupTurn(benchmark::State& state)
{
    const Group& g = GetGroup();
    // The outputs are sized up front because the group calls receive bare pointers to them.
    std::vector<Tamb::Point> axes(nGroup), positions(nGroup);
    std::vector<int32_t> angles(nGroup);
    for (auto _ : state)
    {
        float s = 0, c = 1;
        // The sine and cosine must be ready before PrepareAxisTurn. This preparation belongs
        // inside the loop, since a drag step pays for it once, spread over the whole group.
        Tamb::SinCosF(nTurn, s, c);
        const PreparedRotation turn = PrepareRotation(nTurn, kTurnAxis);
        const AxisTurn orbit = PrepareAxisTurn(kTurnAxis, s, c);
        // Starts from the stored orientations and offsets, not from the previous result, so
        // repeated iterations do identical work and no rounding builds up.
        ComposeRotations(g.starts.data(), g.starts.size(), turn, axes.data(), angles.data());
        RotateAroundAxis(g.offsets.data(), g.offsets.size(), orbit, positions.data());
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(angles.data());
    }
    int64_t nSum = 0;
    for (const Tamb::Point& p : positions)
        nSum += p.x / 1000;
    state.counters["x_km_sum"] = double(nSum);
}

void BM_GlmGroupTurn(benchmark::State& state)
{
    const Group& g = GetGroup();
    std::vector<glm::quat> quats(nGroup);
    std::vector<glm::vec3> positions(nGroup);
    const glm::vec3 n = glm::normalize(glm::vec3(float(kTurnAxis.x), float(kTurnAxis.y), float(kTurnAxis.z)));
    for (auto _ : state)
    {
        const glm::quat q = glm::angleAxis(float(nTurn) * 0.000290888209f, n);
        for (int32_t i = 0; i < nGroup; ++i)
        {
            // The right-hand factor acts first: the object's start orientation, then the step's
            // turn.
            quats[size_t(i)] = q * g.quats[size_t(i)];
            positions[size_t(i)] = glm::rotate(q, g.glmOffsets[size_t(i)]);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(quats.data());
    }
    int64_t nSum = 0;
    for (const glm::vec3& p : positions)
        nSum += int64_t(p.x) / 1000;
    state.counters["x_km_sum"] = double(nSum);
}

} // namespace

// Registered in pairs, the kit's case followed by its GLM peer, all in the same unit so that the
// rows can be compared directly.
BENCHMARK(BM_RotateRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlmRotateRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotatePicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlmRotatePicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlmGroupTurn)->Unit(benchmark::kMicrosecond);
