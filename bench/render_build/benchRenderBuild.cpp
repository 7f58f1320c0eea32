// One view's object work of a frame build: the scene collector gathers 100,000 objects of a
// 256 m map from the visible cells, and its push-range tasks update and submit each object's
// render object on 8 "CPU Task" workers. The peer gathers the same objects with one box query
// and runs the same per-object step (Engine::SubmitCollectedObject) under oneTBB's parallel_for
// with 8 workers. Every round starts a new visit stamp, so every render object is updated.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "bench/benchBest.h"

namespace {

// This count sizes the grid and the handle buffer, and it is the number that main demands from the
// first round before it times anything.
constexpr int32_t kObjects = 100000;
// At 25600 units for 256 m, one metre is 100 units. The engine-side positions further down are in
// metres instead.
constexpr int32_t kMapSize = 25600; // game units
constexpr int kWorkers = 8;

// A render object whose update is the engine's own (transform, shader parameters on dirty
// flags) and whose submission only keeps the fade: no assets, no queue entries.
class BenchRenderObj final : public Vell::RenderObj
{
public:
    using RenderObj::RenderObj;
    // Leaves the queue and the staging buffer alone, so a round measures collecting and updating
    // rather than queue work. The counter is a plain integer, which relies on no two tasks
    // submitting the same object at once.
    void Submit(Vell::RenderQueue&, Vell::StagingOps&, uint32_t, float fFade) override
    {
        m_fFade = fFade;
        ++m_nSubmits;
    }
    // Reports a fixed sphere of radius 1.5 centred one unit above the object's origin, so no mesh
    // is needed to give the object bounds.
    bool GetLocalBoundingSphere(float* s) override
    {
        s[0] = s[1] = 0.0f;
        s[2] = 1.0f;
        s[3] = 1.5f;
        return true;
    }
    float m_fFade = 0.0f;
    int32_t m_nSubmits = 0;
};

// Hands back an existing render object unchanged, so allocation falls in the first round and later
// rounds reuse what it made.
Vell::RenderObj* MakeRenderObj(Kesh::GameObject* o, Vell::RenderObj* pExisting, const float*)
{
    return pExisting ? pExisting : new BenchRenderObj(o); // null when the pool is spent
}

struct World
{
    std::unique_ptr<Kesh::CMap> pMap;
    std::vector<uint16_t> aHeights;
    std::vector<Kesh::GameObject*> aObjects;
    // Raw storage for the engine, which is built in it with placement new. The bytes belong to
    // World, so the destructor has to run ~Engine itself and must not delete the pointer.
    alignas(Vell::Engine) unsigned char engineMem[sizeof(Vell::Engine)];
    Vell::Engine* pEngine = nullptr;
    Vell::Camera camera;
    Vell::TSceneDescr view;
    Vell::SceneCollector* pCollector = nullptr;
    std::vector<uint32_t> aRefs;

    // The order matters: the pools come before the map and objects that draw on them, the class is
    // registered before objects of it are created, and the global engine pointer is set before the
    // view and collector are built.
    World()
    {
        Kesh::ObjectHandlePool::Create(501000, 500000);
        Kesh::ObjectPool::Create(128 << 20);
        Kesh::Vars::config_MapSlotChunksMem.Set(16000);
        pMap = std::make_unique<Kesh::CMap>(Tamb::Point(kMapSize, kMapSize, 0));
        Kesh::SetCurrentMapForTests(pMap.get());
        Kesh::ClassInfo* c = Kesh::GetOrCreateClassInfo(StrID("Thing"));
        c->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot | Kesh::efVisible | Kesh::efShadow);
        Kesh::g_ClassInfos[StrID("Thing")] = c;
        // A square grid of objects 0.8 m apart, heights given (no ground lookups).
        const int32_t nSide = 317, nStep = kMapSize / nSide;
        // The 317 by 317 grid has 100,489 places, enough for all objects. The step is 25600 / 317
        // = 80 units and the first place is at 40. Object 318 therefore lands at (120, 120), and
        // the largest coordinate is 40 + 316 * 80 = 25320, still inside the map.
        for (int32_t i = 0; i < kObjects; ++i)
        {
            const Tamb::Point p(nStep / 2 + (i % nSide) * nStep, nStep / 2 + (i / nSide) * nStep, 0);
            Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Thing"), p, 0);
            // An object that could not be created is left out here, and the shortfall shows up in
            // main's check of the first round.
            if (o)
                aObjects.push_back(o);
        }

        pEngine = new (engineMem) Vell::Engine;
        Vell::g_pEngine = pEngine;
        pEngine->m_pObjectList = new Vell::RenderObjList;
        pEngine->m_nVisitStamp = 1 << 10;
        pEngine->m_nFrameCount = 1;
        pEngine->m_pCamera = &camera;
        Vell::SetMeshRenderObjFactory(&MakeRenderObj);
        Vell::SetObjectSubmitFn(&Vell::Engine::SubmitCollectedObject);

        view.Attach(nullptr);
        view.m_pQueue = Vell::RenderQueue::Create();
        view.m_nFlags = 9;
        // With a zero normal and a distance term of 1, the plane equation gives 1 for any point,
        // so no object is culled. All frustums are filled because the build parity decides which
        // one a round uses.
        for (Vell::Frustum& f : view.m_aFrustums)
            for (Plane& p : f.m_planes)
                p = Plane{0, 0, 0, 1}; // everything inside
        // The camera stands in metres at the middle of the map, 40 m up, and is the same for each
        // parity.
        for (float* pos : view.m_aCameraPos)
        {
            pos[0] = pos[1] = 128.0f;
            pos[2] = 40.0f;
        }
        std::copy(view.m_aCameraPos[0], view.m_aCameraPos[0] + 3, pEngine->m_vCameraPos);

        // A 256 by 256 cell terrain needs 257 samples a side. The vector is a member, so the
        // pointer given to the collector stays valid until the destructor has released the
        // collector.
        aHeights.assign(257 * 257, 0);
        pCollector = Vell::SceneCollector::Create(Vell::HeightGrid{257, 257, 257, aHeights.data()}, pMap.get());
        aRefs.resize(size_t(kObjects) + 1024);
    }
    // Takes things down from user to used: the collector first, then the callbacks, the render
    // objects, the engine, and last the map whose objects they refer to.
    ~World()
    {
        if (pCollector)
            pCollector->Release();
        Vell::SetObjectSubmitFn(nullptr);
        Vell::SetMeshRenderObjFactory(nullptr);
        delete pEngine->m_pObjectList; // the render objects go with their list
        pEngine->m_pObjectList = nullptr;
        pEngine->m_pCamera = nullptr;
        Vell::g_pEngine = nullptr;
        pEngine->~Engine();
        Kesh::SetCurrentMapForTests(nullptr);
        pMap.reset();
    }
    // Adds 1024, which leaves the low ten bits of the stamp unchanged. Both benchmarks call it
    // before collecting, so neither side gets a round with the updates already done.
    void NextCycle() { pEngine->m_nVisitStamp += 1 << 10; }

    // How many objects were submitted in the last round (each render object counts its own).
    int64_t Submitted() const
    {
        // The per-object counters are never reset, so this sum grows with each round. It equals
        // the object count only after exactly one round, which is when main reads it.
        int64_t n = 0;
        // The downcast holds because MakeRenderObj is the installed factory and creates nothing
        // but BenchRenderObj. Objects without a render object add nothing.
        for (Kesh::GameObject* o : aObjects)
            if (auto* ro = static_cast<BenchRenderObj*>(o->m_pRenderObject.load()))
                n += ro->m_nSubmits;
        return n;
    }
};

World* s_pWorld = nullptr;

void BM_EngineCollector(benchmark::State& state)
{
    World& w = *s_pWorld;
    for (auto _ : state)
    {
        w.NextCycle();
        // The visible cells have to be rebuilt before Collect, which gathers from them, so both
        // steps belong to the timed round.
        w.pCollector->BuildVisibleCells(&w.view);
        w.pCollector->Collect(&w.view, 0);
    }
    state.counters["objects"] = double(w.pCollector->GetLastRefCount());
}

void BM_TbbParallelFor(benchmark::State& state)
{
    World& w = *s_pWorld;
    // This limit counts the calling thread as well, so 9 allows 8 workers beside it. It holds
    // until the object is destroyed at the end of the benchmark.
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism, kWorkers + 1);
    const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(kMapSize, kMapSize));
    // The root flag restricts the box query. It is masked out again in the per-object context
    // below.
    const uint32_t uEnum = Kesh::efRoot | Kesh::efVisible | 1;
    int32_t nFound = 0;
    for (auto _ : state)
    {
        w.NextCycle();
        nFound = w.pMap->CollectHandlesInBoxShared(all, w.aRefs.data(), int32_t(w.aRefs.size()), uEnum, 0);
        // The low bit selects the frustum and camera position. It is read once per round, so all
        // tasks of that round agree on it.
        const int32_t p = Vell::g_nBuildParity.load() & 1;
        // A range can be split while it holds more than 256 handles. Halving 100,000 reaches
        // pieces of about 390, which split once more to about 195; the partitioner may stop
        // earlier.
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int32_t>(0, nFound, 256),
                                  [&](const oneapi::tbb::blocked_range<int32_t>& r) {
                                      // Each task stages into its own buffer, so submitting needs
                                      // no lock.
                                      Vell::StagingOps staging;
                                      const Vell::ObjectSubmitContext ctx{&staging,
                                                                          &w.view,
                                                                          &w.view.m_aFrustums[p],
                                                                          uint32_t(w.view.m_nFlags),
                                                                          uEnum & ~Kesh::efRoot,
                                                                          w.view.m_aCameraPos[p]};
                                      for (int32_t i = r.begin(); i != r.end(); ++i)
                                          if (Kesh::GameObject* o = Vell::ObjectFromRef(w.aRefs[size_t(i)]))
                                              Vell::Engine::SubmitCollectedObject(ctx, o);
                                      // Whatever is still staged must be flushed before the buffer
                                      // goes out of scope. The queue is shared by the tasks, hence
                                      // the locking variant, and an empty buffer skips the lock.
                                      if (staging.nCount > 0)
                                          w.view.m_pQueue->FlushStagingOpsLocked(staging);
                                  });
    }
    state.counters["objects"] = double(nFound);
}

} // namespace

int main(int argc, char** argv)
{
    Tamb::g_CPUTaskQueue.StartThreads(kWorkers, 1 << 20);
    s_pWorld = new World;
    // The first round makes the render objects; both sides then update existing ones.
    s_pWorld->pCollector->BuildVisibleCells(&s_pWorld->view);
    s_pWorld->pCollector->Collect(&s_pWorld->view, 0);
    // Guards the comparison: a missing game object or a spent render object pool would otherwise
    // leave the two sides timing a smaller scene than the one printed.
    if (s_pWorld->Submitted() != kObjects)
    {
        std::fprintf(stderr, "bench_render_build: %lld of %d objects submitted in the first round\n",
                     static_cast<long long>(s_pWorld->Submitted()), kObjects);
        return 1;
    }
    // Wall time is needed because the work runs on other threads, which the CPU time of the
    // calling thread would miss. It also adds "/real_time" to the names looked up below.
    benchmark::RegisterBenchmark("EngineCollector", BM_EngineCollector)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("TbbParallelFor", BM_TbbParallelFor)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    const double fOurs = reporter.Get("EngineCollector/real_time"), fTbb = reporter.Get("TbbParallelFor/real_time");
    std::printf("\n100,000 objects collected, updated and submitted (wall, best):\n");
    std::printf("  engine collector %8.3f ms\n  oneTBB parallel_for %8.3f ms\n", fOurs, fTbb);
    if (fTbb > 0)
        std::printf("  engine / oneTBB = %.2f\n", fOurs / fTbb);
    // The world goes first, while the worker threads and the pools that hold its objects still
    // exist. The threads are then stopped and joined, and the pools are destroyed last.
    delete s_pWorld;
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    Kesh::MapChunkPool::DestroyForTests();
    Kesh::ObjectPool::Destroy();
    Kesh::ObjectHandlePool::Destroy();
    return reporter.Status();
}
