// The third-person camera following a unit around the sample map with the collision adjust on
// (its heights from terrgen's grid files, the sample's two houses from their entity file), one
// camera update per 20 ms step, beside Bullet (libbullet-dev) sweeping a sphere of the eye
// tube's radius from look-at to eye with convexSweepTest over the same shapes: the heights as a
// btHeightfieldTerrainShape split along the same diagonal, the houses' collision triangles as a
// btBvhTriangleMeshShape. Bullet sweeps the look-at/eye pairs the engine's updates asked about,
// so both answer the same questions; each side reports how many eyes it moved. The unit walks
// over the hill, the plain and the plateau (see Walk). Each side runs --rounds=N rounds (default
// 5) of the whole walk; the ratio uses each side's least thread CPU time per step.
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/cameras/camThirdPersonCam.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reEngine.h"

namespace {

using Tamb::Point;

constexpr int32_t kSide = 257;
constexpr float kTubeRadius = 28.0f;

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int32_t s_nNow = 0;
int32_t Now()
{
    return s_nNow;
}

// No input, a focused window, the realm's terrain.
class MapServices final : public Vell::IRtsCamServices
{
public:
    explicit MapServices(const Kesh::Terrain* t) : m_pTerrain(t) {}
    bool IsKeyDown(int32_t) override { return false; }
    bool IsFocused() override { return true; }
    bool IsMButtonDown() override { return false; }
    Point GetMousePos() override { return Point(512, 384); }
    Point GetClientSize() override { return Point(1024, 768); }
    Point TakeRelativeMotion() override { return Point(0, 0); }
    void SetRelativeMouseMode(bool) override {}
    uint32_t GetPadCount() override { return 0; }
    bool IsPadButtonDown(uint32_t, uint16_t) override { return false; }
    bool ReadPad(uint32_t, Point&, Point&, int32_t&) override { return false; }
    int32_t GetTriggerThreshold() override { return 30; }
    bool IsEditorActive() override { return false; }
    bool HasSession() override { return true; }
    bool GetMapSize(int32_t& w, int32_t& h) override
    {
        w = m_pTerrain->GetMapWidth(), h = m_pTerrain->GetMapHeight();
        return true;
    }
    int32_t GetTerrainZ(const Point& p) override { return m_pTerrain->GetHeight(p); }
    int32_t GetWalkableZ(const Point& p) override { return m_pTerrain->GetHeight(p); }
    Point GetCursorTerrainPoint(const Vell::ViewRtsCam&) override { return Point(0, 0, Tamb::nInvalidZ); }

private:
    const Kesh::Terrain* m_pTerrain;
};

// The unit's walk, 20 units a step (1,000 a second): round the hill at (6400, 6400) on its
// flanks, up the causeway to the top and straight down the north flank, along the plain to the
// houses and round them, then over the plateau (45-degree ramps, 2,000 up) west and back east,
// where the eye behind a unit at the foot of a ramp stands in the ramp.
struct Step
{
    Point p;
    int32_t nAngle; // arc-minutes, the way the unit faces
};

std::vector<Step> Walk(const Kesh::Terrain& t)
{
    std::vector<Point> corners;
    for (int a = 0; a <= 360; a += 10)
        corners.push_back(Point(6400 + int32_t(std::lround(2800 * std::cos(a * M_PI / 180))),
                                6400 + int32_t(std::lround(2800 * std::sin(a * M_PI / 180))), 0));
    for (const Point& p : {Point(6400, 6400, 0), Point(6400, 11000, 0), Point(14000, 11000, 0), Point(14000, 4400, 0),
                           Point(24000, 4400, 0), Point(24000, 5600, 0), Point(20000, 5600, 0), Point(24500, 9000, 0),
                           Point(24500, 17000, 0), Point(13000, 17000, 0), Point(13000, 15000, 0),
                           Point(24500, 15000, 0), Point(24500, 9000, 0), Point(9200, 6400, 0)})
        corners.push_back(p);
    std::vector<Step> steps;
    for (size_t i = 0; i + 1 < corners.size(); ++i)
    {
        const Point a = corners[i], b = corners[i + 1];
        const int32_t n = std::max<int32_t>(1, int32_t(std::hypot(double(b.x - a.x), double(b.y - a.y)) / 20));
        const int32_t nAngle = int32_t(std::lround(std::atan2(double(b.y - a.y), double(b.x - a.x)) * 10800 / M_PI));
        for (int32_t k = 0; k < n; ++k)
        {
            Point p(a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n, 0);
            p.z = t.GetHeight(p);
            steps.push_back({p, nAngle});
        }
    }
    return steps;
}

struct Pair
{
    Point look, eye;
};

struct EngineSide
{
    Kesh::ViewsLayout* pViews;
    Vell::ViewThirdPersonCam* pCam;
    Kesh::GameObject* pUnit;
};

// One walk: the unit placed at each step, then one camera update. Records what was asked when
// pAsked is given; counts the eyes the collision moved.
double EngineRound(EngineSide& e, const std::vector<Step>& walk, std::vector<Pair>* pAsked, int& nMoved)
{
    nMoved = 0;
    const double t0 = ThreadCpuSeconds();
    int32_t nFacing = INT32_MIN;
    for (const Step& st : walk)
    {
        const Point& p = st.p;
        s_nNow += 20;
        e.pUnit->SetPosNow(p);
        // At a turn the unit faces its new way and the camera swings behind it.
        if (st.nAngle != nFacing)
        {
            nFacing = st.nAngle;
            e.pUnit->SetAngleNow(nFacing);
            e.pCam->AlignBehindCharacter();
        }
        e.pViews->UpdateCameras(0.02f);
        const auto& f = e.pViews->GetView(0)->m_Frame;
        const Point eye = e.pCam->GetEye();
        const bool bMoved = std::fabs(f.m_vPos.x * 100.0f - float(eye.x)) > 1.5f ||
                            std::fabs(f.m_vPos.y * 100.0f - float(eye.y)) > 1.5f ||
                            std::fabs(f.m_vPos.z * 100.0f - float(eye.z)) > 1.5f;
        nMoved += bMoved;
        if (pAsked)
            pAsked->push_back({e.pCam->GetLookAt(), eye});
    }
    return ThreadCpuSeconds() - t0;
}

struct BulletSide
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &config};
    std::vector<float> heights;
    std::unique_ptr<btHeightfieldTerrainShape> pGround;
    btTriangleMesh houseTriangles;
    std::unique_ptr<btBvhTriangleMeshShape> pHouses;
    btCollisionObject ground, houses;
    btSphereShape sphere{kTubeRadius};
};

void BuildBullet(BulletSide& b, const Kesh::Terrain& t, const std::vector<Kesh::GameObject*>& houses)
{
    const uint16_t* h = t.GetHeightMap();
    const int32_t w = t.GetHMapWidth(), n = t.GetHMapHeight();
    b.heights.assign(h, h + size_t(w) * size_t(n));
    const auto [lo, hi] = std::minmax_element(b.heights.begin(), b.heights.end());
    const float fLow = *lo, fHigh = *hi;
    b.pGround = std::make_unique<btHeightfieldTerrainShape>(w, n, b.heights.data(), 1.0f, fLow, fHigh, 2, PHY_FLOAT,
                                                            false);
    b.pGround->setLocalScaling(btVector3(100.0f, 100.0f, 1.0f));
    // The shape is centred on its box: sample (i, j) lands at (100 i, 100 j).
    btTransform tr;
    tr.setIdentity();
    tr.setOrigin(btVector3(100.0f * float(w - 1) * 0.5f, 100.0f * float(n - 1) * 0.5f, (fLow + fHigh) * 0.5f));
    b.ground.setCollisionShape(b.pGround.get());
    b.ground.setWorldTransform(tr);
    b.world.addCollisionObject(&b.ground);
    // The houses' collision triangles where the houses stand.
    for (Kesh::GameObject* o : houses)
    {
        const Kesh::Entity::State* s = o->m_pEntity->GetState(o->m_nState, false);
        const Point at = o->GetPos();
        if (!s || !s->m_pSurfaces)
            continue;
        const auto& list = *s->m_pSurfaces;
        for (uint64_t i = 0; i < list.m_anCounts[Kesh::stCollision]; ++i)
        {
            const Kesh::Entity::Surface& sf = list.m_apLists[Kesh::stCollision][i];
            auto V = [&](int k) {
                return btVector3(float(at.x + sf.m_aCorners[k].x), float(at.y + sf.m_aCorners[k].y),
                                 float(at.z + sf.m_aCorners[k].z));
            };
            b.houseTriangles.addTriangle(V(0), V(1), V(2));
        }
    }
    b.pHouses = std::make_unique<btBvhTriangleMeshShape>(&b.houseTriangles, true);
    b.houses.setCollisionShape(b.pHouses.get());
    b.world.addCollisionObject(&b.houses);
    b.world.updateAabbs();
}

double BulletRound(BulletSide& b, const std::vector<Pair>& asked, int& nMoved)
{
    nMoved = 0;
    float fSum = 0.0f;
    const double t0 = ThreadCpuSeconds();
    for (const Pair& p : asked)
    {
        const btVector3 from(float(p.look.x), float(p.look.y), float(p.look.z));
        const btVector3 to(float(p.eye.x), float(p.eye.y), float(p.eye.z));
        btTransform a, z;
        a.setIdentity(), z.setIdentity();
        a.setOrigin(from), z.setOrigin(to);
        btCollisionWorld::ClosestConvexResultCallback cb(from, to);
        b.world.convexSweepTest(&b.sphere, a, z, cb);
        if (cb.hasHit())
        {
            ++nMoved;
            fSum += from.lerp(to, cb.m_closestHitFraction).z();
        }
    }
    const double t = ThreadCpuSeconds() - t0;
    if (fSum < 0.0f)
        std::printf("(below the map)\n");
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));

    // A scratch root with the sample map's grid files and the house's entity file.
    namespace fs = std::filesystem;
    char szDir[] = "/tmp/kesh_camera_follow_XXXXXX";
    if (!mkdtemp(szDir))
        return std::perror("mkdtemp"), 1;
    const fs::path root(szDir);
    std::error_code ec;
    fs::copy(KESH_SAMPLE_MAP_DIR, root / "Sample", fs::copy_options::recursive, ec);
    if (!ec)
        fs::copy_file(KESH_HOUSE_ENTITY, root / "House.ent", ec);
    if (ec)
    {
        std::fprintf(stderr, "bench_camera_follow: %s (build the maps_pack target first)\n", ec.message().c_str());
        fs::remove_all(root, ec);
        return 1;
    }
    Tamb::RegisterPageCodecs();
    Tamb::FileSystemPtr fsRoot;
    if (Tamb::CreateWinFS(fsRoot, (root.string() + "/").c_str()) != nullptr)
        return 1;
    FS::SetRoot(fsRoot);

    // The realm with the sample's heights, its object map current, the houses on the plain.
    Kesh::ObjectHandlePool::Create(501000, 500000);
    Kesh::ObjectPool::Create(8 << 20);
    Kesh::Vars::config_MapSlotChunksMem.Set(2048);
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = kSide;
    params.nPassBorder = 1000;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("Sample", &params, err);
    if (!pRealm)
        return std::fprintf(stderr, "bench_camera_follow: no realm: %s\n", err ? err : "?"), 1;
    Kesh::Terrain& terrain = *pRealm->GetTerrain()->AsTerrain();
    Kesh::GameSession session;
    Kesh::g_pGameSession = &session;
    session.SetRealm(pRealm);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), terrain.GetMapWidth(), terrain.GetMapHeight());
    Kesh::EntityLoadList list;
    list["House"] = "House.ent";
    Kesh::LoadEntities(list);
    Kesh::Entity::ResolveInheritedStatesAll();
    auto AddClass = [](const char* sz, uint32_t uEnum) {
        auto* c = new Kesh::ClassInfo;
        c->m_Name = StrID(sz);
        c->m_nEnumFlags = int32_t(uEnum | Kesh::efAlive | Kesh::efRoot);
        Kesh::g_ClassInfos[StrID(sz)] = c;
    };
    AddClass("SampleHouse", Kesh::efVisible);
    AddClass("SampleWalker", 0);
    std::vector<Kesh::GameObject*> houses;
    for (const Point& p : {Point(20000, 5000, 0), Point(24000, 5000, 0)})
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("SampleHouse"), Point(p.x, p.y, terrain.GetHeight(p)), 0);
        o->ChangeEntity(Kesh::FindEntity(StrID("House")));
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        houses.push_back(o);
    }
    const std::vector<Step> walk = Walk(terrain);
    Kesh::GameObject* pUnit = Kesh::CreateGameObject(StrID("SampleWalker"), walk.front().p, 0);

    // One view whose third-person camera follows the unit at a fake game clock, looking at a
    // point 150 over the unit (a person's height; the default 1,800 keeps the line from look-at to
    // eye above every slope of this map, so nothing would ever be hit).
    Kesh::Vars::const_CameraVerticalOffset.m_nValue = 150;
    Vell::InstallCameras();
    Vell::ThirdPersonCam::SetClocks(&Now, &Now);
    s_nNow = 1000;
    MapServices services(&terrain);
    Vell::SetRtsCamServices(&services);
    alignas(Vell::Engine) static unsigned char mem[sizeof(Vell::Engine)];
    Vell::g_pEngine = new (mem) Vell::Engine;
    auto views = std::make_unique<Kesh::ViewsLayout>();
    views->SetViewCount(1);
    Vell::g_pEngine->m_pViews = views.get();
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    auto* pCam = dynamic_cast<Vell::ViewThirdPersonCam*>(views->GetThirdPersonCam(0));
    pCam->AttachObject(pUnit);
    pCam->EnableCollisionAdjust(true);
    EngineSide engine{views.get(), pCam, pUnit};

    // A first walk records the questions; then the rounds.
    std::vector<Pair> asked;
    int nEngineMoved = 0, nBulletMoved = 0;
    EngineRound(engine, walk, &asked, nEngineMoved);
    BulletSide bullet;
    BuildBullet(bullet, terrain, houses);
    double fEngine = 1e30, fBullet = 1e30;
    for (int r = 0; r < nRounds; ++r)
    {
        fEngine = std::min(fEngine, EngineRound(engine, walk, nullptr, nEngineMoved));
        fBullet = std::min(fBullet, BulletRound(bullet, asked, nBulletMoved));
    }
    const double n = double(walk.size());
    std::printf("steps per walk                          %zu\n", walk.size());
    std::printf("engine: third-person update + collision %8.2f us/step, eye moved in %d steps\n", fEngine / n * 1e6,
                nEngineMoved);
    std::printf("Bullet: convexSweepTest of the sphere   %8.2f us/step, hit in %d steps\n", fBullet / n * 1e6,
                nBulletMoved);
    std::printf("engine / Bullet (least CPU time of %d rounds): %.3f\n", nRounds, fEngine / fBullet);

    views->ReleaseCameras();
    Vell::g_pEngine->m_pViews = nullptr;
    views.reset();
    Vell::SetRtsCamServices(nullptr);
    Vell::ThirdPersonCam::SetClocks(nullptr, nullptr);
    fs::remove_all(root, ec);
    return 0;
}
