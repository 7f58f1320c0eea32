// The gizmo kit's picks beside GLM, in one run, over the same triangles and rays: a move gizmo's
// parts as the kit builds them (three arrows: a 10-slice cylinder strip and a 10-slice cone fan
// each; a 10 x 10 torus ring of ten strips) and the rays through 1000 cursor positions (a 40 x 25
// grid over the gizmo's part of a 1024 x 768 client). For every ray each part's bounding sphere
// is tested first, then its triangles until the first hit; the nearest part hit is the pick.
// - engine: EDIT::PickSphere, EDIT::PickTriangleStrip and EDIT::PickTriangleFan (the centre is
//   added to each vertex, as the gizmos keep offsets);
// - GLM: glm::intersectRaySphere and glm::intersectRayTriangle over the same triangles with the
//   centre already added (the strip's alternate winding and the fan's triangles as the kit
//   forms them).
// Both count the rays whose pick is each part, so a reader sees they agree. Then the move gizmo
// itself: its per-frame rebuild (arrows, plane lines, squares, planes) and its picks (arrows
// first, then the squares with their lines) at the same 1000 cursor positions, beside GLM's
// tests of the same parts' triangles in the same order. Last a drag-move step of the selection
// brush over 2000 dragged crates (plane projection, offsets, the 100000 check, snapping) beside
// the position writes of the same targets under the same step limit. The ratios (engine / peer,
// best of the repetitions) are printed at the end.
#include <benchmark/benchmark.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtx/intersect.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geMapParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "bench/benchBest.h"
#include "editor/edEditor.h"
#include "editor/edGizmoGeometry.h"
#include "editor/edMoveGizmo.h"
#include "editor/edSelection.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

using namespace EDIT;

// Times gizmo picking and a selection drag against GLM intersection tests and bare position
// writes. Three scenes are built on first use and then kept: loose gizmo parts with 1000 cursor
// rays, a real move gizmo with its triangles copied for GLM, and a small game world with 2000
// selected crates. The pick benchmarks store one part index per ray, and Count condenses these
// into counters that can be compared between the two sides. main runs the repetitions, then looks
// up the best times by benchmark name and prints the ratios.
constexpr int32_t nClientW = 1024, nClientH = 768, nGridX = 40, nGridY = 25;

struct Part
{
    // Offsets from the scene centre, as is the sphere's centre below; only the GLM triangles hold
    // final positions.
    GizmoPoints points;
    // Selects both the kit's pick function and the way AddPart cuts the points into triangles.
    bool bFan = false;
    GizmoBoundSphere sphere{};
    // GLM's side: the part's triangles with the centre added.
    std::vector<glm::vec3> triangles;
};

struct Scene
{
    Vec3 centre{30, 40, 5};
    std::vector<Part> parts;
    // Origins and directions are parallel arrays: entry k is the same ray here and in the GLM
    // copies.
    std::vector<Vec3> origins, dirs;
    std::vector<glm::vec3> glmOrigins, glmDirs;
};

glm::vec3 G(const Vec3& v) { return glm::vec3(v.x, v.y, v.z); }

// Takes the middle of the bounding box as centre and the farthest vertex as radius. This encloses
// every vertex but need not be the smallest sphere: (0,0,0), (4,0,0) and (0,4,0) give centre
// (2,2,0) and radius 2.83. The list must not be empty, since p[0] is read first.
GizmoBoundSphere BoundOf(const GizmoPoints& p)
{
    Vec3 lo = p[0], hi = p[0];
    for (const Vec3& v : p)
    {
        lo = Vec3{std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
        hi = Vec3{std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
    }
    const Vec3 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    float r = 0;
    for (const Vec3& v : p)
    {
        const Vec3 d = Vec3Sub(v, c);
        r = std::fmax(r, std::sqrt(Vec3Dot(d, d)));
    }
    return GizmoBoundSphere{c, r};
}

void AddPart(Scene& s, GizmoPoints points, bool bFan)
{
    Part p;
    p.points = std::move(points);
    p.bFan = bFan;
    p.sphere = BoundOf(p.points);
    // q and the lambda refer to p.points, so p may be moved into the scene only after the
    // triangles are built.
    const GizmoPoints& q = p.points;
    auto at = [&](size_t i) { return G(Vec3Add(s.centre, q[i])); };
    // A fan of n points gives n - 1 triangles; the first, (0, 0, 1), has no area and cannot be
    // hit. A strip gives n - 2, and odd ones swap their last two corners to keep the winding
    // uniform: i = 1 gives points 1, 3, 2.
    if (bFan)
        for (size_t i = 0; i + 1 < q.size(); ++i)
            p.triangles.insert(p.triangles.end(), {at(0), at(i), at(i + 1)});
    else
        for (size_t i = 0; i + 2 < q.size(); ++i)
            if (i % 2 == 0)
                p.triangles.insert(p.triangles.end(), {at(i), at(i + 1), at(i + 2)});
            else
                p.triangles.insert(p.triangles.end(), {at(i), at(i + 2), at(i + 1)});
    s.parts.push_back(std::move(p));
}

// Built once, on the first call, and shared by both sides, so they see identical rays and shapes.
// The benchmarks call it before their timed loops, which keeps the construction out of the
// results.
Scene& GetScene()
{
    static Scene s = [] {
        Scene r;
        Vec3 axes[3];
        GizmoWorldAxes(axes[0], axes[1], axes[2]);
        const float fScale = 1.0f;
        // Each axis adds a shaft from the centre to 4 units and a head from there to 5, so parts 0
        // to 5 are the arrows and the ring's strips start at 6. These indices are the values
        // stored as picks.
        for (const Vec3& a : axes)
        {
            const Vec3 tip{a.x * 4 * fScale, a.y * 4 * fScale, a.z * 4 * fScale};
            const Vec3 apex{a.x * 5 * fScale, a.y * 5 * fScale, a.z * 5 * fScale};
            GizmoPoints shaft, head;
            BuildCylinderMesh(shaft, 0.1f * fScale, 0.1f * fScale, Vec3{0, 0, 0}, tip, 10);
            BuildConeMesh(head, 0.45f * fScale, tip, apex, 10);
            AddPart(r, std::move(shaft), false);
            AddPart(r, std::move(head), true);
        }
        GizmoStrips ring;
        BuildTorusMesh(ring, 3.0f * fScale, 0.3f * fScale, Vec3{0, 0, 0}, Vec3{0, 0, 1}, 10, 10);
        for (GizmoPoints& strip : ring)
            AddPart(r, std::move(strip), false);

        // A camera 20 units from the centre looking at it; the grid covers the gizmo's pixels.
        GizmoView v;
        v.eye = Vec3Add(r.centre, Vec3{9.0f, -14.0f, 12.0f});
        // The order matters: right is derived from forward, and up from both. up needs no
        // normalizing, because the cross product of two perpendicular unit vectors already has
        // unit length.
        Vec3Normalize(&v.forward, Vec3Sub(r.centre, v.eye));
        Vec3Normalize(&v.right, Vec3Cross(v.forward, Vec3{0, 0, 1}));
        v.up = Vec3Cross(v.right, v.forward);
        v.fNear = 1.0f, v.fFovX = 1.2f, v.fFovY = 0.95f;
        // Rays are stored row by row, so ray k is column k % 40 of row k / 40. Integer division
        // puts the cursor at x from 262 to 749, in steps of 12 or 13 pixels, and at y from 134 to
        // 614 in steps of 20.
        for (int32_t j = 0; j < nGridY; ++j)
            for (int32_t i = 0; i < nGridX; ++i)
            {
                Vec3 eye, dir;
                GizmoCursorRay(v, 262 + i * 500 / nGridX, 134 + j * 500 / nGridY, nClientW, nClientH, eye, dir);
                r.origins.push_back(eye);
                r.dirs.push_back(dir);
                r.glmOrigins.push_back(G(eye));
                r.glmDirs.push_back(G(dir));
            }
        return r;
    }();
    return s;
}

float Distance(const Vec3& a, const Vec3& b)
{
    const Vec3 d = Vec3Sub(a, b);
    return std::sqrt(Vec3Dot(d, d));
}

// Expects -1 for a ray that hit nothing and a part index from 0 up otherwise.
void Count(benchmark::State& state, const std::vector<int32_t>& picks)
{
    int32_t nHits = 0;
    for (int32_t p : picks)
        nHits += p >= 0;
    state.counters["hits"] = double(nHits);
    // A fingerprint of which part each ray picked: equal on both sides when they agree.
    double f = 0;
    // Adding 1 makes a miss count as zero, and the weight ties a pick to its ray, so exchanging
    // the picks of two neighbouring rays changes the sum. If ray 0 picks part 2 it adds 3 * 1; if
    // ray 98 does, it adds 3 * 2, since 98 % 97 + 1 is 2.
    for (size_t i = 0; i < picks.size(); ++i)
        f += double(picks[i] + 1) * double(i % 97 + 1);
    state.counters["picks"] = f;
}

void BM_KitPicks(benchmark::State& state)
{
    Scene& s = GetScene();
    // Every iteration overwrites the same entries, so Count sees the picks of the last pass and
    // its cost stays outside the timed loop.
    std::vector<int32_t> picks(s.origins.size(), -1);
    for (auto _ : state)
        for (size_t k = 0; k < s.origins.size(); ++k)
        {
            const Vec3 &o = s.origins[k], &d = s.dirs[k];
            int32_t nBest = -1;
            float fBest = fGizmoMiss;
            for (size_t i = 0; i < s.parts.size(); ++i)
            {
                const Part& p = s.parts[i];
                // The cheap sphere test comes first, so a ray far from a part skips all of its
                // triangles.
                if (!PickSphere(o, d, s.centre, p.sphere))
                    continue;
                Vec3 hit;
                const bool bHit = p.bFan ? PickTriangleFan(o, d, s.centre, p.points, false, &hit)
                                         : PickTriangleStrip(o, d, s.centre, p.points, false, &hit);
                // The comparison is strict, so of two parts hit at the same distance the one added
                // earlier keeps the pick. The GLM loop uses the same rule, which the matching
                // fingerprints depend on.
                if (bHit)
                    if (const float f = Distance(hit, o); f < fBest)
                        fBest = f, nBest = int32_t(i);
            }
            picks[k] = nBest;
            benchmark::DoNotOptimize(nBest);
        }
    Count(state, picks);
}

void BM_GlmPicks(benchmark::State& state)
{
    Scene& s = GetScene();
    // glm::intersectRaySphere takes the squared radius. Centres and squares are worked out before
    // the loop, so GLM is timed on the tests alone.
    std::vector<glm::vec3> centres;
    std::vector<float> radii2;
    for (const Part& p : s.parts)
    {
        centres.push_back(G(Vec3Add(s.centre, p.sphere.centre)));
        radii2.push_back(p.sphere.radius * p.sphere.radius);
    }
    std::vector<int32_t> picks(s.origins.size(), -1);
    for (auto _ : state)
        for (size_t k = 0; k < s.glmOrigins.size(); ++k)
        {
            const glm::vec3 &o = s.glmOrigins[k], &d = s.glmDirs[k];
            int32_t nBest = -1;
            float fBest = fGizmoMiss;
            for (size_t i = 0; i < s.parts.size(); ++i)
            {
                float fSphere = 0;
                if (!glm::intersectRaySphere(o, d, centres[i], radii2[i], fSphere))
                    continue;
                const std::vector<glm::vec3>& t = s.parts[i].triangles;
                for (size_t j = 0; j + 2 < t.size(); j += 3)
                {
                    glm::vec2 bary;
                    float f = 0;
                    // GLM can report a triangle behind the origin with a negative distance, so the
                    // sign is tested as well.
                    if (glm::intersectRayTriangle(o, d, t[j], t[j + 1], t[j + 2], bary, f) && f >= 0)
                    {
                        if (f < fBest)
                            fBest = f, nBest = int32_t(i);
                        // Stops at the first triangle hit in list order, which need not be the
                        // part's nearest; the distance compared between parts is that triangle's.
                        break;
                    }
                }
            }
            picks[k] = nBest;
            benchmark::DoNotOptimize(nBest);
        }
    Count(state, picks);
}


// ---- the move gizmo ----

struct MoveScene
{
    // Holds a counted reference that is kept for the rest of the run.
    EDIT::GizmoMoveBrush* pGizmo = nullptr;
    // GLM's side, with the centre added: per arrow its shaft and head triangles and its sphere;
    // per square its own triangles and its two lines', and its sphere.
    std::vector<glm::vec3> arrowTris[3], squareTris[3][3];
    glm::vec3 arrowCentre[3], squareCentre[3];
    float arrowR2[3] = {}, squareR2[3] = {};
};

// Appends n - 2 triangles for n points, with c added to each offset and the same corner swap on
// odd ones as AddPart.
void StripTriangles(std::vector<glm::vec3>& out, const Vec3& c, const GizmoPoints& q)
{
    auto at = [&](size_t i) { return G(Vec3Add(c, q[i])); };
    for (size_t i = 0; i + 2 < q.size(); ++i)
        if (i % 2 == 0)
            out.insert(out.end(), {at(i), at(i + 1), at(i + 2)});
        else
            out.insert(out.end(), {at(i), at(i + 2), at(i + 1)});
}

void FanTriangles(std::vector<glm::vec3>& out, const Vec3& c, const GizmoPoints& q)
{
    auto at = [&](size_t i) { return G(Vec3Add(c, q[i])); };
    for (size_t i = 0; i + 1 < q.size(); ++i)
        out.insert(out.end(), {at(0), at(i), at(i + 1)});
}

// Rebuild has to run before the shapes are read, since it produces the arrows, squares, lines and
// spheres copied here. The copies stay valid while the gizmo's centre and scale do not change, and
// the benchmarks leave both alone.
MoveScene& GetMoveScene()
{
    static MoveScene m = [] {
        MoveScene r;
        r.pGizmo = new EDIT::GizmoMoveBrush();
        r.pGizmo->AddRef();
        EDIT::GizmoMoveBrush& g = *r.pGizmo;
        const Vec3 c = GetScene().centre;
        // The gizmo stores its centre in hundredths of a scene unit, so (30, 40, 5) becomes (3000,
        // 4000, 500).
        g.m_centre = Tamb::Point(int32_t(c.x * 100), int32_t(c.y * 100), int32_t(c.z * 100));
        g.m_fScale = 1.0f;
        g.Rebuild(false);
        // Converted back from the gizmo's own integer centre, so that GLM's triangles sit exactly
        // where the gizmo's do.
        const Vec3 gc = GizmoFromWorld(g.m_centre);
        // Row i names the two lines that belong to square i; each of the six lines appears once.
        const int lines[3][2] = {{0, 2}, {1, 5}, {3, 4}};
        for (int i = 0; i < 3; ++i)
        {
            StripTriangles(r.arrowTris[i], gc, g.m_arrows[i].shaft);
            FanTriangles(r.arrowTris[i], gc, g.m_arrows[i].head);
            r.arrowCentre[i] = G(Vec3Add(gc, g.m_arrows[i].sphere.centre));
            r.arrowR2[i] = g.m_arrows[i].sphere.radius * g.m_arrows[i].sphere.radius;
            FanTriangles(r.squareTris[i][0], gc, g.m_squares[i]);
            StripTriangles(r.squareTris[i][1], gc, g.m_lines[lines[i][0]]);
            StripTriangles(r.squareTris[i][2], gc, g.m_lines[lines[i][1]]);
            r.squareCentre[i] = G(Vec3Add(gc, g.m_squareSpheres[i].centre));
            r.squareR2[i] = g.m_squareSpheres[i].radius * g.m_squareSpheres[i].radius;
        }
        return r;
    }();
    return m;
}

// The rebuild is inside the timed loop, once per pass over the 1000 rays, as a frame would do it.
// The GLM counterpart has no such step, so the printed ratio charges the rebuild to the engine
// alone.
void BM_MoveGizmoRebuildAndPicks(benchmark::State& state)
{
    Scene& s = GetScene();
    EDIT::GizmoMoveBrush& g = *GetMoveScene().pGizmo;
    std::vector<int32_t> picks(s.origins.size(), -1);
    for (auto _ : state)
    {
        g.Rebuild(false);
        for (size_t k = 0; k < s.origins.size(); ++k)
        {
            Vec3 hit;
            int32_t n = -1;
            // Pick reports the part through the gizmo's flags, and the first one set becomes the
            // ray's index. The GLM side numbers arrows 0 to 2 and squares 3 to 5 to be comparable.
            if (g.Pick(s.origins[k], s.dirs[k], false, hit))
                for (int i = 0; i < EDIT::GizmoMoveBrush::gpCount && n < 0; ++i)
                    if (g.m_abFlags[i])
                        n = i;
            picks[k] = n;
            benchmark::DoNotOptimize(hit);
        }
    }
    Count(state, picks);
}

// The first triangle the ray meets, at its distance; false when none.
bool GlmFirstHit(const glm::vec3& o, const glm::vec3& d, const std::vector<glm::vec3>& t, float& fDist)
{
    // Takes the first hit in list order, not the nearest, and leaves fDist untouched when there is
    // none.
    for (size_t j = 0; j + 2 < t.size(); j += 3)
    {
        glm::vec2 bary;
        float f = 0;
        if (glm::intersectRayTriangle(o, d, t[j], t[j + 1], t[j + 2], bary, f) && f >= 0)
        {
            fDist = f;
            return true;
        }
    }
    return false;
}

void BM_GlmMoveGizmoPicks(benchmark::State& state)
{
    Scene& s = GetScene();
    MoveScene& m = GetMoveScene();
    std::vector<int32_t> picks(s.origins.size(), -1);
    for (auto _ : state)
        for (size_t k = 0; k < s.glmOrigins.size(); ++k)
        {
            const glm::vec3 &o = s.glmOrigins[k], &d = s.glmDirs[k];
            int32_t n = -1;
            float f = 0;
            // The first arrow hit wins without comparing distances, and n ends the loop. f
            // receives the sphere's distance and then the triangle's, but neither is used for
            // arrows.
            for (int i = 0; i < 3 && n < 0; ++i)
                if (glm::intersectRaySphere(o, d, m.arrowCentre[i], m.arrowR2[i], f) && GlmFirstHit(o, d, m.arrowTris[i], f))
                    n = i;
            // Squares are tried only when no arrow was hit, so an arrow wins even over a nearer
            // square.
            if (n < 0)
            {
                float fDist[3] = {fGizmoMiss, fGizmoMiss, fGizmoMiss};
                for (int i = 0; i < 3; ++i)
                {
                    if (!glm::intersectRaySphere(o, d, m.squareCentre[i], m.squareR2[i], f))
                        continue;
                    // Tries the square's own triangles, then its two lines; the first list that is
                    // hit supplies the distance.
                    for (int j = 0; j < 3; ++j)
                        if (GlmFirstHit(o, d, m.squareTris[i][j], f))
                        {
                            fDist[i] = f;
                            break;
                        }
                }
                // Square 0 wins whenever it is hit, and otherwise the nearer of the other two,
                // with a tie going to square 1. Distances of 19, 17 and a miss give 3; a miss, 18
                // and 17 give 5.
                if (fDist[0] < fGizmoMiss)
                    n = 3;
                else if (fDist[1] < fGizmoMiss || fDist[2] < fGizmoMiss)
                    n = fDist[1] <= fDist[2] ? 4 : 5;
            }
            picks[k] = n;
            benchmark::DoNotOptimize(n);
        }
    Count(state, picks);
}

// ---- the drag-move ----

constexpr int32_t nDragged = 2000;
// 64-bit because it is used squared: 100000 * 100000 is 10^10, beyond 32 bits.
constexpr int64_t nMaxStep = 100000;

struct DragWorld
{
    Kesh::GameSession session;
    EDIT::Editor* pEditor = nullptr;
    EDIT::SelectObjectsBrush* pBrush = nullptr;
    std::vector<Kesh::GameObject*> crates;
};

// Builds the world once and never deletes it, so the crates, the selection and the drag carry over
// between repetitions and between the two drag benchmarks. The steps build on one another: pools
// and the crate class come before the realm, the realm before the editor, and the editor before
// crates are selected.
DragWorld& GetDragWorld()
{
    static DragWorld* s_p = [] {
        auto* w = new DragWorld;
        Debug::SetDebugOutput([](const char*) {});
        fuzzfs::BuildTree();
        Kesh::ObjectHandlePool::Create(16384, 8192);
        Kesh::ObjectPool::Create(16 << 20);
        auto* c = new Kesh::ClassInfo;
        c->m_Name = StrID("Crate");
        c->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot | Kesh::efVisible);
        // Registered under the same identifier that CreateGameObject is given below.
        Kesh::g_ClassInfos[c->m_Name] = c;
        Kesh::InstallEngineRealmWorld();
        Kesh::TMapParams params;
        params.nWidth = params.nHeight = 257;
        Tamb::ErrorText err = nullptr;
        Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
        if (!pRealm)
            std::abort();
        Kesh::g_pGameSession = &w->session;
        w->session.SetRealm(pRealm);
        pRealm->SetDeferInvalidate(0);
        Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 25600, 25600);
        // The brush type set two lines down is the same 8, so the editor starts with the brush
        // type that const_ebtObjects names.
        Kesh::Vars::const_ebtObjects.m_nValue = 8;
        Kesh::Vars::EditorState_Active.m_nValue = 1;
        Kesh::Vars::EditorState_BrushType.m_nValue = 8;
        w->pEditor = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
        w->pEditor->Init();
        w->pEditor->SetRealm(pRealm);
        w->pEditor->Reload(false);
        w->pBrush = EDIT::GetSelectionBrush();
        // Lays the crates out 50 to a row, 150 apart, in 40 rows: crate 51 stands at (8150, 8150)
        // and the last at (15350, 13850).
        for (int32_t i = 0; i < nDragged; ++i)
        {
            Kesh::GameObject* o = Kesh::CreateGameObject(
                StrID("Crate"), Tamb::Point(8000 + 150 * (i % 50), 8000 + 150 * (i / 50), 1000), 0);
            if (!o)
                std::abort();
            w->crates.push_back(o);
            // Selected in the order they are stored in crates, because BM_BarePositionWrites pairs
            // crate i with drag offset i.
            EDIT::SelectObject(o, false);
        }
        // The drag start is set, and the selection complete, before the crates are handed to the
        // drag.
        w->pBrush->m_ptDragStart = Tamb::Point(8000, 8000);
        w->pBrush->AddListToDragging(w->pEditor->m_Selection);
        return w;
    }();
    return *s_p;
}

void BM_DragMoveStep(benchmark::State& state)
{
    DragWorld& w = GetDragWorld();
    int32_t k = 0;
    for (auto _ : state)
    {
        ++k;
        // The target cycles through 20 points, so it differs from the one before in every
        // iteration. The farthest is (8703, 8437), and the jump back to the start is about 828
        // units, far inside the 100000 limit.
        w.pBrush->DragMove(Tamb::Point(8000 + 37 * (k % 20), 8000 + 23 * (k % 20)));
    }
    state.counters["x"] = double(w.crates.back()->GetPos().x);
}

void BM_BarePositionWrites(benchmark::State& state)
{
    DragWorld& w = GetDragWorld();
    // Uses the offsets the brush recorded, by reference, so both drag benchmarks aim each crate
    // from the same data.
    const std::vector<Tamb::Point>& off = w.pBrush->m_aDragOffsets;
    int32_t k = 0;
    for (auto _ : state)
    {
        ++k;
        const Tamb::Point p(8000 + 37 * (k % 20), 8000 + 23 * (k % 20));
        for (size_t i = 0; i < w.crates.size(); ++i)
        {
            Kesh::GameObject* o = w.crates[i];
            // Only x and y follow the cursor; the crate keeps its stored height.
            const Tamb::Point stored = o->GetPos(), target(p.x + off[i].x, p.y + off[i].y, stored.z);
            // The step limit the engine keeps, as a plain squared distance.
            const int64_t dx = int64_t(target.x) - stored.x, dy = int64_t(target.y) - stored.y;
            // Comparing squares avoids a root, and the differences are widened to 64 bits before
            // they are multiplied so that the products cannot overflow.
            if (dx * dx + dy * dy <= nMaxStep * nMaxStep)
                o->SetPos(target, o->GetTime(), 0);
        }
    }
    state.counters["x"] = double(w.crates.back()->GetPos().x);
}

} // namespace

// The function names given here are the keys main passes to reporter.Get, so a rename has to be
// made in both places.
BENCHMARK(BM_KitPicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlmPicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveGizmoRebuildAndPicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlmMoveGizmoPicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragMoveStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePositionWrites)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    const Scene& s = GetScene();
    size_t nTriangles = 0;
    // Three vertices make a triangle, so the vertex count is divided by 3; the fans' empty first
    // triangles are included.
    for (const Part& p : s.parts)
        nTriangles += p.triangles.size() / 3;
    std::printf("\nengine / GLM (best of the repetitions; %zu rays, %zu parts, %zu triangles):\n", s.origins.size(),
                s.parts.size(), nTriangles);
    const double a = reporter.Get("BM_KitPicks"), b = reporter.Get("BM_GlmPicks");
    // A ratio is printed only when both times are positive, so a benchmark left out by a filter
    // drops its line and never becomes a divisor.
    if (a > 0 && b > 0)
        std::printf("  %-28s %.3f\n", "picks", a / b);
    const double c = reporter.Get("BM_MoveGizmoRebuildAndPicks"), d = reporter.Get("BM_GlmMoveGizmoPicks");
    if (c > 0 && d > 0)
        std::printf("  %-28s %.3f\n", "move gizmo rebuild + picks", c / d);
    const double e = reporter.Get("BM_DragMoveStep"), f = reporter.Get("BM_BarePositionWrites");
    if (e > 0 && f > 0)
        std::printf("  %-28s %.3f (%d crates)\n", "drag-move step", e / f, nDragged);
    // The rotate gizmo's cases (benchGizmoRotate.cpp).
    for (const char* szCase : {"RotateRebuild", "RotatePicks", "GroupTurn"})
    {
        // Both names are built from the case: "RotatePicks" looks up BM_RotatePicks and
        // BM_GlmRotatePicks.
        const double r = reporter.Get(std::string("BM_") + szCase), g = reporter.Get(std::string("BM_Glm") + szCase);
        if (r > 0 && g > 0)
            std::printf("  %-28s %.3f\n", szCase, r / g);
    }
    benchmark::Shutdown();
    return reporter.Status();
}
