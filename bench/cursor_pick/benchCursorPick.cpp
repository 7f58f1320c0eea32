// Cursor picks over the sample map's ground (257 x 257 samples, the heights terrgen writes) with
// 2,000 houses (a 600 x 400 x 500 box each), beside Bullet's rayTest on a heightfield of the same
// heights with a box shape per house, in one run, for the same rays (the camera's rays through
// 64 pixels from each of 16 views over the map):
// - the terrain point under a pixel (Vell::GetTerrainCursorPoint) beside rayTest in a world
//   holding the heightfield alone;
// - the object under a pixel (Vell::PickObjectUnderCursor: the terrain march, the candidates of
//   the object map around the terrain point, each one's ray test) beside rayTest in the world of
//   the heightfield and the boxes (a broadphase tree), the nearest hit.
// Each side counts what it found ("objects": the rays whose nearest hit is a house; "hits": the
// engine answers every ray, a ray over the sky with the map border's point nearest the pixel,
// where Bullet reports no hit), so a reader sees they answered alike; the ratios (engine /
// Bullet, best of the repetitions) are printed at the end.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>

#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/cameras/camCursorPick.h"
#include "bench/benchBest.h"

namespace {

using Tamb::Point;

constexpr int32_t nSide = 257;
constexpr int32_t nHouses = 2000;
constexpr int32_t nViews = 16;
constexpr int32_t nPixelsPerView = 64;
constexpr int32_t nClientW = 1024, nClientH = 768;

const char* const s_szHouse = "<entity><state id=\"idle\"><box min=\"-300,-200,0\" max=\"300,200,500\"/>"
                              "<bsphere value=\"0,0,250,450\"/></state></entity>";

// The sample ground by sample, as terrgen makes it: a plain at 1000, a hill to 2400 with a
// causeway, a ramp up to a plateau at 3000 and a ditch.
int32_t SampleHeight(int32_t i, int32_t j)
{
    const double d = std::hypot(i - 64.0, j - 64.0);
    if (d <= 5)
        return 2400;
    if (i > 64 && std::abs(j - 64) <= 3 && d < 50)
        return 2400 - int32_t(std::lround(1400 * (d - 5) / 45));
    if (d < 30)
        return 1000 + int32_t(std::lround(1400 * 0.5 * (1 + std::cos(M_PI * (d - 5) / 25))));
    if (j >= 140 && j <= 200 && i >= 150 && i <= 230)
    {
        if (i <= 170)
            return 1000 + 100 * (i - 150);
        if (i <= 210)
            return 3000;
        return 3000 - 100 * (i - 210);
    }
    if (i >= 60 && i <= 64 && j >= 150 && j <= 240)
        return 700;
    return 1000;
}

class BenchCamera : public Vell::Camera
{
public:
    void GetRenderTargetSize(int32_t& w, int32_t& h) const override { w = nClientW, h = nClientH; }
    bool GetMapProjection(Vec3&, int32_t&, int32_t&) const override { return false; }
};

struct View
{
    BenchCamera camera;
    Vell::CursorPick pick;
    Point aPixels[nPixelsPerView];
    // The engine's ray through each pixel (game units), for Bullet.
    btVector3 aFrom[nPixelsPerView], aTo[nPixelsPerView];
};

struct Bullet
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    std::unique_ptr<btCollisionWorld> pGround, pAll;
    std::vector<float> aHeights;
    std::unique_ptr<btHeightfieldTerrainShape> pField;
    btBoxShape box{btVector3(300, 200, 250)};
    btDbvtBroadphase groundBroadphase;
    btCollisionObject ground, groundAlone;
    std::vector<std::unique_ptr<btCollisionObject>> aHouses;
};

struct Scene
{
    Kesh::GameSession session;
    std::vector<Kesh::GameObject*> houses;
    std::vector<std::unique_ptr<View>> views;
    Bullet bullet;
};
Scene* s_pScene = nullptr;
std::string s_sDir;

void RemoveScratch()
{
    nftw(
        s_sDir.c_str(), [](const char* szPath, const struct stat*, int, FTW*) { return remove(szPath); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void Normalize(float v[3])
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        v[k] /= l;
}

// A camera at eye (game units) looking at target: rows X right, Y up, Z forward.
void Aim(BenchCamera& c, const Point& eye, const Point& target)
{
    float z[3] = {float(target.x - eye.x), float(target.y - eye.y), float(target.z - eye.z)};
    Normalize(z);
    float x[3] = {-z[1], z[0], 0.0f}; // up x forward
    Normalize(x);
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    for (int k = 0; k < 3; ++k)
    {
        c.m_frame.m_aRot[0][k] = x[k];
        c.m_frame.m_aRot[1][k] = y[k];
        c.m_frame.m_aRot[2][k] = z[k];
    }
    c.m_frame.SetPosition(float(eye.x) * 0.01f, float(eye.y) * 0.01f, float(eye.z) * 0.01f);
    c.UpdateFov();
    c.UpdateMatrices();
}

void BuildBullet(Scene& s, const Kesh::Terrain& t)
{
    Bullet& b = s.bullet;
    b.aHeights.resize(size_t(nSide) * nSide);
    float fMin = 1e9f, fMax = -1e9f;
    for (int32_t i = 0; i < nSide * nSide; ++i)
    {
        b.aHeights[size_t(i)] = float(t.GetHeightMap()[i]);
        fMin = std::min(fMin, b.aHeights[size_t(i)]);
        fMax = std::max(fMax, b.aHeights[size_t(i)]);
    }
    b.pField = std::make_unique<btHeightfieldTerrainShape>(nSide, nSide, b.aHeights.data(), fMin, fMax, 2, false);
    b.pField->setLocalScaling(btVector3(100, 100, 1));
    // The shape stands centred on its box.
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(float(nSide - 1) * 50.0f, float(nSide - 1) * 50.0f, (fMin + fMax) * 0.5f));
    for (btCollisionObject* o : {&b.ground, &b.groundAlone})
    {
        o->setCollisionShape(b.pField.get());
        o->setWorldTransform(at);
    }
    b.pGround = std::make_unique<btCollisionWorld>(&b.dispatcher, &b.groundBroadphase, &b.config);
    b.pGround->addCollisionObject(&b.groundAlone);
    b.pAll = std::make_unique<btCollisionWorld>(&b.dispatcher, &b.broadphase, &b.config);
    b.pAll->addCollisionObject(&b.ground);
    for (Kesh::GameObject* o : s.houses)
    {
        auto p = std::make_unique<btCollisionObject>();
        p->setCollisionShape(&b.box);
        btTransform tr;
        tr.setIdentity();
        const Point pos = o->GetPos();
        tr.setOrigin(btVector3(float(pos.x), float(pos.y), float(pos.z) + 250.0f));
        p->setWorldTransform(tr);
        b.pAll->addCollisionObject(p.get());
        b.aHouses.push_back(std::move(p));
    }
    b.pGround->updateAabbs();
    b.pAll->updateAabbs();
}

Scene* BuildScene()
{
    Debug::SetDebugOutput([](const char*) {});
    std::string tmpl = "/dev/shm/pickbench-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    s_sDir = tmpl;
    std::atexit(&RemoveScratch);
    FILE* f = std::fopen((s_sDir + "/House.ent").c_str(), "wb");
    if (!f)
        std::abort();
    std::fputs(s_szHouse, f);
    std::fclose(f);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (s_sDir + "/").c_str()))
        std::abort();
    FS::SetRoot(fs);
    Kesh::LoadEntities({{"House", "House.ent"}});
    Kesh::Entity::ResolveInheritedStatesAll();

    Kesh::ObjectHandlePool::Create(8192, 1024);
    Kesh::ObjectPool::Create(16 << 20);
    StrID id("House");
    Kesh::ClassInfo* c = new Kesh::ClassInfo;
    c->m_Name = id;
    c->m_nEnumFlags = int32_t(Kesh::efVisible | Kesh::efSelectable | Kesh::efCollision | Kesh::efAlive | Kesh::efRoot);
    Kesh::g_ClassInfos[id] = c;
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = nSide;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("Bench", &params, err);
    if (!pRealm)
        std::abort();
    Kesh::Terrain* t = pRealm->GetTerrain()->AsTerrain();
    for (int32_t j = 0; j < nSide; ++j)
        for (int32_t i = 0; i < nSide; ++i)
            t->GetHeightMap()[j * nSide + i] = uint16_t(SampleHeight(i, j));
    Scene* s = new Scene;
    Kesh::g_pGameSession = &s->session;
    s->session.SetRealm(pRealm);
    const int32_t nMap = (nSide - 1) * 100;
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), nMap, nMap);
    Kesh::Entity* house = Kesh::FindEntity(id);
    // Rows of houses 700 x 560 apart over the map, each row shifted a little.
    for (int32_t i = 0; i < nHouses; ++i)
    {
        const int32_t col = i % 50, row = i / 50;
        Kesh::GameObject* o = Kesh::CreateGameObject(
            id, Point(800 + col * 480 + (row % 3) * 150, 800 + row * 590, 1000), 0);
        if (!o)
            std::abort();
        o->ChangeEntity(house);
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        s->houses.push_back(o);
    }
    // Views from 40 m over the ground looking down at 35 to 55 degrees, each with its pixels.
    for (int32_t v = 0; v < nViews; ++v)
    {
        auto p = std::make_unique<View>();
        const Point target(2500 + (v * 5171) % 20000, 2500 + (v * 3037) % 20000, 1000);
        const int32_t nBack = 4000 + (v % 4) * 1000;
        const double a = v * 0.7;
        const Point eye(target.x - int32_t(nBack * std::cos(a)), target.y - int32_t(nBack * std::sin(a)), 5000);
        Aim(p->camera, eye, target);
        p->pick.pMap = Kesh::GetCurrentMap();
        p->pick.mapSize = Point(nMap, nMap, 0);
        Vell::UpdateCursorPick(p->pick, p->camera, nClientW / 2, nClientH / 2, nClientW, nClientH, nClientW, nClientH);
        for (int32_t k = 0; k < nPixelsPerView; ++k)
        {
            p->aPixels[k] = Point(40 + (k % 8) * 130, 30 + (k / 8) * 95, 0);
            int32_t d[3] = {};
            Vell::GetTerrainCursorPoint(p->pick, p->aPixels[k].x, p->aPixels[k].y, nClientW, nClientH, p->camera, d);
            const float fScale = 60000.0f / std::sqrt(float(d[0]) * d[0] + float(d[1]) * d[1] + float(d[2]) * d[2]);
            p->aFrom[k] = btVector3(float(eye.x), float(eye.y), float(eye.z));
            p->aTo[k] = p->aFrom[k] + btVector3(float(d[0]), float(d[1]), float(d[2])) * fScale;
        }
        s->views.push_back(std::move(p));
    }
    BuildBullet(*s, *t);
    return s;
}

Scene& GetScene()
{
    if (!s_pScene)
        s_pScene = BuildScene();
    return *s_pScene;
}

void BM_EngineTerrainPoint(benchmark::State& state)
{
    Scene& s = GetScene();
    int64_t nHits = 0, nRays = 0;
    for (auto _ : state)
        for (const auto& v : s.views)
            for (const Point& px : v->aPixels)
            {
                const Point p = Vell::GetTerrainCursorPoint(v->pick, px.x, px.y, nClientW, nClientH, v->camera);
                benchmark::DoNotOptimize(p);
                nHits += p.Is3D();
                ++nRays;
            }
    state.counters["hits"] = double(nHits) / double(nRays);
}

void BM_BulletTerrainPoint(benchmark::State& state)
{
    Scene& s = GetScene();
    int64_t nHits = 0, nRays = 0;
    for (auto _ : state)
        for (const auto& v : s.views)
            for (int32_t k = 0; k < nPixelsPerView; ++k)
            {
                btCollisionWorld::ClosestRayResultCallback r(v->aFrom[k], v->aTo[k]);
                s.bullet.pGround->rayTest(v->aFrom[k], v->aTo[k], r);
                benchmark::DoNotOptimize(r.m_hitPointWorld);
                nHits += r.hasHit();
                ++nRays;
            }
    state.counters["hits"] = double(nHits) / double(nRays);
}

void BM_EngineObjectPick(benchmark::State& state)
{
    Scene& s = GetScene();
    int64_t nObjects = 0, nRays = 0;
    for (auto _ : state)
        for (const auto& v : s.views)
            for (const Point& px : v->aPixels)
            {
                Point hit;
                Kesh::GameObject* o = Vell::PickObjectUnderCursor(v->pick, px.x, px.y, nClientW, nClientH, &v->camera,
                                                                  Kesh::efVisible, &hit);
                benchmark::DoNotOptimize(hit);
                nObjects += o != nullptr;
                ++nRays;
            }
    state.counters["objects"] = double(nObjects) / double(nRays);
}

void BM_BulletObjectPick(benchmark::State& state)
{
    Scene& s = GetScene();
    int64_t nObjects = 0, nRays = 0;
    for (auto _ : state)
        for (const auto& v : s.views)
            for (int32_t k = 0; k < nPixelsPerView; ++k)
            {
                btCollisionWorld::ClosestRayResultCallback r(v->aFrom[k], v->aTo[k]);
                s.bullet.pAll->rayTest(v->aFrom[k], v->aTo[k], r);
                benchmark::DoNotOptimize(r.m_hitPointWorld);
                nObjects += r.hasHit() && r.m_collisionObject != &s.bullet.ground;
                ++nRays;
            }
    state.counters["objects"] = double(nObjects) / double(nRays);
}

} // namespace

BENCHMARK(BM_EngineTerrainPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletTerrainPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineObjectPick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletObjectPick)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 3, reporter);
    std::printf("\nengine / Bullet (best of the repetitions, %d rays a round):\n", nViews * nPixelsPerView);
    auto ratio = [&](const char* szWhat, const char* szOurs, const char* szPeer) {
        const double a = reporter.Get(szOurs), b = reporter.Get(szPeer);
        if (a > 0 && b > 0)
            std::printf("  %-28s %.3f\n", szWhat, a / b);
    };
    ratio("terrain point", "BM_EngineTerrainPoint", "BM_BulletTerrainPoint");
    ratio("object pick", "BM_EngineObjectPick", "BM_BulletObjectPick");
    benchmark::Shutdown();
    return reporter.Status();
}
