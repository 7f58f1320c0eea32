// Segment collision in camera mode (the nine segments of the camera's tube) through 200 sample
// buildings, beside a brute-force loop that does the same job the plain way: each segment cast
// on the terrain (the same terrain call), then tested against every world triangle of the same
// buildings, keeping the nearest hit; both count the segments they found a hit for. Likewise the cylinder and cone obstacle queries (gathering on
// the game thread and the worker's test, run in one call) beside a test of every world triangle
// with the same primitives. Prints the time ratios brute force / engine at the end (and whether
// both found the same objects); the goal is below 0.2 ms per camera call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>

#include "Kesh/collision/colSegments.h"
#include "Kesh/collision/colVolumeQueries.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geIntersect.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/math/mathCone.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"

namespace {

using Tamb::Point;

constexpr int nBuildings = 200;
constexpr int nSide = 129; // height samples: 12800 units

// A hut: walls of a 600 x 400 x 500 box (collision, facing out) and a walk roof.
const char* const s_szHut =
    "<entity><state id=\"idle\">"
    "<surf type=\"collision\" points=\"-300,-200,0;300,-200,0;300,-200,500\"/>"
    "<surf type=\"collision\" points=\"300,-200,500;-300,-200,500;-300,-200,0\"/>"
    "<surf type=\"collision\" points=\"-300,200,0;300,200,500;300,200,0\"/>"
    "<surf type=\"collision\" points=\"300,200,500;-300,200,0;-300,200,500\"/>"
    "<surf type=\"collision\" points=\"300,-200,0;300,200,0;300,200,500\"/>"
    "<surf type=\"collision\" points=\"300,200,500;300,-200,500;300,-200,0\"/>"
    "<surf type=\"collision\" points=\"-300,-200,0;-300,200,500;-300,200,0\"/>"
    "<surf type=\"collision\" points=\"-300,200,500;-300,-200,0;-300,-200,500\"/>"
    "<surf type=\"walk\" points=\"-300,-200,500;300,-200,500;300,200,500\"/>"
    "<surf type=\"walk\" points=\"300,200,500;-300,200,500;-300,-200,500\"/>"
    "<bsphere value=\"0,0,250,450\"/></state></entity>";

// RemoveScratch reads this from an exit handler. The string exists before BuildScene registers
// that handler, and exit work runs in reverse order, so the path is still alive when the handler
// needs it.
std::string s_sDir;

// One world shared by both sides of each comparison: the engine queries it through the session and
// the map, the brute force walks the flat triangle list. triangles and owners run in parallel, so
// owners[t] is the index in objects of the hut that gave triangle t.
struct Scene
{
    Kesh::GameSession session;
    std::vector<Kesh::GameObject*> objects;
    std::vector<Kesh::WorldSurface> triangles;
    std::vector<int> owners; // per triangle: its object's index
    Kesh::Terrain* pTerrain = nullptr;
};
// Built by the first benchmark that runs and then kept for the whole process; it stays null when a
// filter leaves no benchmark to run, which main tests. It is not deleted, because the engine's
// global session pointer refers to a member of it.
Scene* s_pScene = nullptr;

void RemoveScratch()
{
    // FTW_DEPTH hands over the contents of a folder before the folder itself, which remove needs
    // because it deletes only empty folders. FTW_PHYS keeps the walk from following symbolic links
    // out of the scratch folder. A nonzero result from remove ends the walk.
    nftw(
        s_sDir.c_str(), [](const char* szPath, const struct stat*, int, FTW*) { return remove(szPath); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Sets up the engine in dependency order: file root, entity, pools, class, realm, session, map,
// and only then the huts. A failed step that is tested aborts the program, since no timing would
// mean anything without the full scene.
Scene* BuildScene()
{
    Debug::SetDebugOutput([](const char*) {});
    std::string tmpl = "/dev/shm/colbench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(tmpl.data()))
        std::abort();
    s_sDir = tmpl;
    // Registered once s_sDir holds the real path, so the handler cannot run on an empty one, and
    // an abort above leaves nothing for it to remove.
    std::atexit(&RemoveScratch);
    FILE* f = std::fopen((s_sDir + "/Hut.ent").c_str(), "wb");
    if (!f)
        std::abort();
    std::fputs(s_szHut, f);
    std::fclose(f);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (s_sDir + "/").c_str()))
        std::abort();
    FS::SetRoot(fs);
    Kesh::LoadEntities({{"Hut", "Hut.ent"}});
    Kesh::Entity::ResolveInheritedStatesAll();

    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(8 << 20);
    StrID id("Hut");
    Kesh::ClassInfo* c = new Kesh::ClassInfo;
    c->m_Name = id;
    c->m_nEnumFlags = int32_t(Kesh::efVisible | Kesh::efCollision | Kesh::efWalkable | Kesh::efCameraRepulse |
                              Kesh::efAlive | Kesh::efRoot);
    Kesh::g_ClassInfos[id] = c;
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = nSide;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("Bench", &params, err);
    if (!pRealm)
        std::abort();
    Kesh::Terrain* t = pRealm->GetTerrain()->AsTerrain();
    // A fixed pattern, so each run meets the same ground. Since 7919 % 13 is 2, sample 1 is 1020
    // and sample 2 is 1040; the values stay within 1000 to 1120.
    for (int32_t i = 0; i < nSide * nSide; ++i)
        t->GetHeightMap()[i] = uint16_t(1000 + (i * 7919 % 13) * 10);
    Scene* s = new Scene;
    s->pTerrain = t;
    Kesh::g_pGameSession = &s->session;
    s->session.SetRealm(pRealm);
    // 129 samples have 128 gaps of 100 units between them, which gives 12800.
    const int32_t nMap = (nSide - 1) * 100;
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), nMap, nMap);
    Kesh::Entity* hut = Kesh::FindEntity(id);
    // Column is i % 20 and row is i / 20: hut 27 goes to x = 2500 + 7 * 700 = 7400 and y = 4000 +
    // 1 * 700 = 4700.
    for (int i = 0; i < nBuildings; ++i)
    {
        // A village of 20 x 10 huts 700 apart in the middle of the map.
        Kesh::GameObject* o = Kesh::CreateGameObject(id, Point(2500 + (i % 20) * 700, 4000 + (i / 20) * 700, 1000), 0);
        if (!o)
            std::abort();
        o->ChangeEntity(hut);
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        // Angles count 21600 to a full turn, so hut 17 gets 22100 % 21600 = 500. The varied angles
        // keep the walls from all lying along the axes.
        o->m_nAngle = int16_t((i * 1300) % 21600);
        s->objects.push_back(o);
    }
    // Once all stand: placing settles each object's ground height.
    for (int i = 0; i < nBuildings; ++i)
    {
        s->objects[size_t(i)]->GetWorldSurfaces(Kesh::stCollision, s->triangles);
        s->objects[size_t(i)]->GetWorldSurfaces(Kesh::stWalk, s->triangles);
        // resize writes i only into the entries it adds, so earlier huts keep their index. This
        // relies on GetWorldSurfaces appending to the list, and on the resize following both calls
        // for the same hut.
        s->owners.resize(s->triangles.size(), i);
    }
    return s;
}

// The camera's nine segments for a view from eye to target.
std::vector<Point> Tube(const Point& eye, const Point& target)
{
    Point V = eye - target;
    // Swapping x and y and negating one gives a horizontal vector at right angles to V: the dot
    // product is V.y * V.x - V.x * V.y = 0. It would be the zero vector for a vertical view, so
    // eye and target must differ in x or y.
    Point P(V.y, -V.x, 0);
    P.SetLen(28);
    Point W = V;
    // Lengthens the view by 14 so that S lies that far beyond the target. For the first view V is
    // (900, -700, 600), about 1288 long, and W becomes 1302.
    W.SetLen(int32_t(V.Len() + 14));
    const Point S = eye - W;
    // Points come in pairs of start and end, each running from the target's side to the eye. The
    // axis is the first pair and the loop adds eight more at steps of 2700, an eighth of a turn,
    // which makes 18 points.
    std::vector<Point> segs{S, eye};
    for (int32_t a = 0; a < 21600; a += 2700)
    {
        float fs, fc;
        Tamb::SinCosF(a, fs, fc);
        const Point Q = RotateAroundAxis(P, V, fs, fc);
        segs.push_back(S + Q);
        segs.push_back(eye + Q);
    }
    return segs;
}

// Views across the village at roof height.
std::vector<std::vector<Point>> Views()
{
    std::vector<std::vector<Point>> v;
    for (int i = 0; i < 64; ++i)
    {
        // The multipliers scatter the targets but repeat exactly in each run. View 0 has target
        // (2600, 4100, 1300) and eye (3500, 3400, 1900).
        const Point target(2600 + (i * 613) % 13000, 4100 + (i * 331) % 6500, 1300);
        // The eye's x offset is one of 900, 500, 100, -300 and -700. None is zero, so Tube can
        // always form its sideways vector.
        const Point eye(target.x + 900 - (i % 5) * 400, target.y - 700 + (i % 7) * 200, 1900);
        v.push_back(Tube(eye, target));
    }
    return v;
}

// Nanoseconds per call, filled in by RatioReporter; zero means that side did not run.
double s_fEngineNs = 0.0, s_fBruteNs = 0.0;

void BM_CollideSegmentsCamera(benchmark::State& state)
{
    if (!s_pScene)
        s_pScene = BuildScene();
    const auto views = Views();
    size_t i = 0;
    int64_t nHits = 0;
    for (auto _ : state)
    {
        // The copy and the fresh result vectors are inside the timed loop, so their cost counts as
        // part of the engine's call. The index wraps, so iteration 64 uses view 0 again.
        std::vector<Point> segs = views[i++ % views.size()];
        int32_t nCount = 0;
        std::vector<Point> hits;
        std::vector<Kesh::GameObject*> objs;
        benchmark::DoNotOptimize(Kesh::CollideSegments(segs, Kesh::scmCamera, nCount, hits, objs, 0));
        // An entry equal to ptInvalidPos marks a segment without a hit, so only the others are
        // counted.
        for (const Point& h : hits)
            nHits += h != ptInvalidPos;
    }
    state.counters["segments_hit"] = double(nHits) / double(state.iterations());
}
BENCHMARK(BM_CollideSegmentsCamera)->Unit(benchmark::kMicrosecond);

void BM_BruteForceTriangles(benchmark::State& state)
{
    if (!s_pScene)
        s_pScene = BuildScene();
    const auto views = Views();
    const auto& tris = s_pScene->triangles;
    const Kesh::Terrain& terrain = *s_pScene->pTerrain;
    size_t i = 0;
    int64_t nHits = 0;
    for (auto _ : state)
    {
        const std::vector<Point>& segs = views[i++ % views.size()];
        for (size_t k = 0; k + 1 < segs.size(); k += 2)
        {
            const Vec3 s{float(segs[k].x), float(segs[k].y), float(segs[k].z)};
            const Vec3 e{float(segs[k + 1].x), float(segs[k + 1].y), float(segs[k + 1].z)};
            Vec3 ground;
            // The terrain call takes a start and a direction, hence e - s, while the triangle test
            // below takes both end points. bHit starts with the terrain's answer, so a segment
            // that meets both ground and hut still counts once.
            bool bHit = terrain.Intersect(s, Vec3{e.x - s.x, e.y - s.y, e.z - s.z}, ground, Kesh::tiRay);
            float fNearest = 3.4e38f;
            for (const Kesh::WorldSurface& w : tris)
            {
                Vec3 h;
                const Point* p = w.m_aCorners;
                if (IntersectSegmentWithTriangle(s, e, Vec3{float(p[0].x), float(p[0].y), float(p[0].z)},
                                                 Vec3{float(p[1].x), float(p[1].y), float(p[1].z)},
                                                 Vec3{float(p[2].x), float(p[2].y), float(p[2].z)}, h))
                {
                    // Squared distances sort the hits in the same order as real ones and save a
                    // square root.
                    const float d = (h.x - s.x) * (h.x - s.x) + (h.y - s.y) * (h.y - s.y) + (h.z - s.z) * (h.z - s.z);
                    fNearest = std::min(fNearest, d);
                    bHit = true;
                }
            }
            // Without this the compiler could drop the distance work, as nothing else reads the
            // result.
            benchmark::DoNotOptimize(fNearest);
            nHits += bHit;
        }
    }
    state.counters["segments_hit"] = double(nHits) / double(state.iterations());
    state.counters["triangles"] = double(tris.size());
}
BENCHMARK(BM_BruteForceTriangles)->Unit(benchmark::kMicrosecond);

// ---- cylinder and cone queries

// Volumes across the village between wall foot and roof: cylinders of radius 60 to 180 and
// cones widening from 40 to 300, 1500 to 4000 long, some slanted.
struct Volume
{
    Point a, b;
    // r0 is the cylinder's radius, from 60 to 179. r1 is the cone's radius at a, from 40 to 79; at
    // b the cone has a fixed 300, which both query functions below must agree on.
    int32_t r0, r1;
};

std::vector<Volume> Volumes()
{
    std::vector<Volume> v;
    for (int i = 0; i < 64; ++i)
    {
        const Point a(2300 + (i * 577) % 13500, 3800 + (i * 389) % 7000, 1050 + (i * 37) % 400);
        const int32_t len = 1500 + (i * 211) % 2500;
        const int32_t ang = (i * 3371) % 21600;
        float fs, fc;
        Tamb::SinCosF(ang, fs, fc);
        // Height changes by -150, 0 or 150 in turn. Volume 0 has angle 0 and length 1500, so it
        // runs from (2300, 3800, 1050) to (3800, 3800, 900).
        const Point b(a.x + int32_t(fc * float(len)), a.y + int32_t(fs * float(len)), a.z + (i % 3 - 1) * 150);
        v.push_back({a, b, 60 + (i * 13) % 120, 40 + (i * 7) % 40});
    }
    return v;
}

std::vector<int> EngineVolumeHits(const Volume& q, bool bCone)
{
    std::vector<Kesh::GameObject*> found;
    if (bCone)
    {
        Kesh::AsyncIntersectConeWithObstacles c;
        c.a = q.a, c.b = q.b, c.radiusA = q.r1, c.radiusB = 300, c.kindMask = 5;
        // Prepare gathers the candidates that Main then tests, so the order is fixed; results are
        // read only after both.
        c.Prepare();
        c.Main();
        found = c.results;
    }
    else
    {
        Kesh::AsyncIntersectCylinderWithObstacles c;
        c.a = q.a, c.b = q.b, c.radius = q.r0, c.kindMask = 5;
        c.Prepare();
        c.Main();
        found = c.results;
    }
    // Turns pointers into scene indices so that the answers can be compared with the brute force.
    // Order and repeats are kept, and an object that is not one of the huts is left out.
    std::vector<int> out;
    for (Kesh::GameObject* o : found)
        for (size_t k = 0; k < s_pScene->objects.size(); ++k)
            if (s_pScene->objects[k] == o)
                out.push_back(int(k));
    return out;
}

// Every world triangle against the volume; the objects hit, in index order.
std::vector<int> BruteVolumeHits(const Volume& q, bool bCone)
{
    const auto& tris = s_pScene->triangles;
    std::vector<char> hit(s_pScene->objects.size(), 0);
    Point X, Y, Z;
    const int32_t nFull = BuildCylinderFrame(q.a, q.b, X, Y, Z);
    // The sign of the returned length is a flag and L is its size. For -400, L is 400 and the
    // frame's origin moves 400 below a.
    const int32_t L = nFull < 0 ? -nFull : nFull;
    Point origin = q.a;
    if (nFull < 0)
        origin.z -= L;
    Point c0 = q.a, c1 = q.b;
    int32_t r0 = q.r1, r1 = 300;
    Vec3 apex{}, axis{};
    float cos2 = 0.0f;
    if (bCone && !BuildConeFrame(c0, c1, r0, r1, apex, axis, cos2))
        return {};
    // The cone frame holds only apex, axis and angle, with no end planes, so the cylinder test
    // also bounds the cone's length. Its radius must be the cone's widest, 300, or triangles near
    // b would be lost.
    const int32_t radius = bCone ? 300 : q.r0;
    for (size_t t = 0; t < tris.size(); ++t)
    {
        const Point* p = tris[t].m_aCorners;
        // The cone test runs only for triangles that pass the cylinder. One flag per object means
        // a hut hit by several triangles is reported once.
        if (IntersectTriangleWithCylinderFrame(p[0], p[1], p[2], origin, L, X, Y, Z, radius) &&
            (!bCone || IntersectTriangleWithConeFrame(p[0], p[1], p[2], apex, axis, cos2)))
            hit[size_t(s_pScene->owners[t])] = 1;
    }
    std::vector<int> out;
    for (size_t k = 0; k < hit.size(); ++k)
        if (hit[k])
            out.push_back(int(k));
    return out;
}

// Queries whose engine and brute-force answers differ (sets of objects compared).
int s_nVolumeMismatches = 0;

// Runs outside the timed loops and only once, although the four volume benchmarks all call it and
// the library may enter each of them several times. It makes 64 volumes times two shapes, the 128
// that main prints.
void CheckVolumes()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    for (const Volume& q : Volumes())
        for (bool bCone : {false, true})
        {
            std::vector<int> e = EngineVolumeHits(q, bCone);
            // An object hit through both kinds of the mask is listed once per kind.
            std::sort(e.begin(), e.end());
            e.erase(std::unique(e.begin(), e.end()), e.end());
            const std::vector<int> b = BruteVolumeHits(q, bCone);
            // Both lists are now sorted and free of repeats, so comparing the vectors compares the
            // sets, and the binary searches below are valid.
            if (e != b)
            {
                ++s_nVolumeMismatches;
                std::string s;
                for (int k : e)
                    if (!std::binary_search(b.begin(), b.end(), k))
                        s += " engine only " + std::to_string(k);
                for (int k : b)
                    if (!std::binary_search(e.begin(), e.end(), k))
                        s += " brute force only " + std::to_string(k);
                std::printf("%s (%d, %d, %d)-(%d, %d, %d):%s\n", bCone ? "cone" : "cylinder", q.a.x, q.a.y, q.a.z, q.b.x,
                            q.b.y, q.b.z, s.c_str());
            }
        }
}

template <bool bCone, bool bBrute>
void BM_Volume(benchmark::State& state)
{
    if (!s_pScene)
        s_pScene = BuildScene();
    CheckVolumes();
    const auto volumes = Volumes();
    size_t i = 0;
    int64_t nObjects = 0;
    for (auto _ : state)
    {
        const Volume& q = volumes[i++ % volumes.size()];
        const std::vector<int> hits = bBrute ? BruteVolumeHits(q, bCone) : EngineVolumeHits(q, bCone);
        // Repeats are not removed here, so the engine's count can include the same object more
        // than once.
        nObjects += int64_t(hits.size());
    }
    state.counters["objects_hit"] = double(nObjects) / double(state.iterations());
}
// main builds its lookup keys from these names, as "BM_" + "Cylinder" + "Query", so a rename must
// be made in both places.
BENCHMARK(BM_Volume<false, false>)->Name("BM_CylinderQuery")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Volume<false, true>)->Name("BM_CylinderBruteForce")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Volume<true, false>)->Name("BM_ConeQuery")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Volume<true, true>)->Name("BM_ConeBruteForce")->Unit(benchmark::kMicrosecond);

// Keyed by full benchmark name. Reading a missing key with operator[] yields 0, which main takes
// as a side that did not run.
std::map<std::string, double> s_Ns;

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            // The library reports time in the run's own unit: 150 in microseconds is stored as
            // 150000 ns. Any unit other than microseconds is taken as nanoseconds, so a benchmark
            // registered in milliseconds would need a case of its own.
            const double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1000.0 : 1.0);
            const std::string name = r.benchmark_name();
            if (name.find("CollideSegments") != std::string::npos)
                s_fEngineNs = ns;
            else if (name.find("BruteForceTriangles") != std::string::npos)
                s_fBruteNs = ns;
            else
                s_Ns[name] = ns;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A pair with a side that did not run gives no ratio and exit status 1.
    bool bAll = true;
    // Both must be positive before dividing. With 150000 ns for the engine and 3000000 ns for the
    // brute force the ratio prints as 20.00; above 1 the engine is faster.
    if (s_fEngineNs > 0.0 && s_fBruteNs > 0.0)
        std::printf("camera-mode CollideSegments: %.1f us per call (goal < 200 us); brute force / engine = %.2f (baseline, not a peer)\n",
                    s_fEngineNs / 1000.0, s_fBruteNs / s_fEngineNs);
    else
    {
        std::printf("camera-mode CollideSegments: a side did not run: no ratio\n");
        bAll = false;
    }
    for (const char* szKind : {"Cylinder", "Cone"})
    {
        const double e = s_Ns[std::string("BM_") + szKind + "Query"];
        const double b = s_Ns[std::string("BM_") + szKind + "BruteForce"];
        if (e > 0.0 && b > 0.0)
            std::printf("%s query: %.1f us per call; brute force / engine = %.2f (baseline, not a peer)\n", szKind, e / 1000.0, b / e);
        else
        {
            std::printf("%s query: a side did not run: no ratio\n", szKind);
            bAll = false;
        }
    }
    if (s_pScene)
        std::printf("volume queries whose answers differ from the brute force: %d of 128\n", s_nVolumeMismatches);
    benchmark::Shutdown();
    return bAll ? 0 : 1;
}
