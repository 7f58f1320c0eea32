// Object render submission: the draw distance and fade of collected objects, when render objects
// are made, detached and retired.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/session/sesCameras.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"

using namespace Vell;

namespace {

// Counts its submissions and their fades; a unit sphere at the object's position.
class CountingRenderObj final : public RenderObj
{
public:
    // pReleased is an optional outside counter. It lets a test see a release even when the render
    // object itself can no longer be read.
    explicit CountingRenderObj(Kesh::GameObject* o, int32_t* pReleased = nullptr) : RenderObj(o), m_pReleased(pReleased)
    {
    }
    void Release() override
    {
        // Counted before the base call, because the members of this object may be gone once
        // RenderObj::Release returns.
        if (m_pReleased)
            ++*m_pReleased;
        RenderObj::Release();
    }
    void Submit(RenderQueue&, StagingOps&, uint32_t, float fFade) override
    {
        ++m_nSubmits;
        m_fLastFade = fFade;
    }
    bool GetLocalBoundingSphere(float* s) override
    {
        // Centre in s[0] to s[2], radius in s[3].
        s[0] = s[1] = s[2] = 0.0f;
        s[3] = 1.0f;
        return true;
    }
    int32_t m_nSubmits = 0;
    float m_fLastFade = -1.0f;
    int32_t* m_pReleased;
};

// A bare game object (optionally with a custom-data component), alive, placed on the x axis.
struct Object
{
    // Raw zeroed storage, so every field not set below reads as 0. The room after the GameObject
    // holds the custom-data component, which is not a member of GameObject itself.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::CustomData)] = {};
    Kesh::GameObject& o;

    // The reference points into this object's own buffer. An Object must therefore stay where it
    // was built: a copy would still refer to the buffer of the first one.
    explicit Object(uint32_t uClassFlags = 0) : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        o.m_nScale = 100;
        // Opacity is in percent: 100 gives a fade of 1.0, and 40 gives 0.4.
        o.m_nOpacity = 100;
        o.m_uEnumFlags = Kesh::efAlive;
        // Set before GetCustomData is asked below, so that the component is looked up with the
        // final class. The name is then constructed in place, since zeroed bytes alone do not make
        // a StrID.
        o.m_uClassFlags = uClassFlags;
        if (Kesh::CustomData* d = o.GetCustomData())
            new (&d->m_Name) StrID();
    }
    // Positions are whole hundredths of a metre: 31 m is stored as 3100.
    void PlaceAt(float fMetres) { o.m_nPos[0] = int32_t(fMetres * 100.0f); }
};

// A renderer object of its own, published for the test's length.
struct EngineScope
{
    EngineScope() : e(*new (mem) Engine)
    {
        pSaved = g_pEngine;
        g_pEngine = &e;
        e.m_pObjectList = new RenderObjList;
        // A stamp is a build cycle shifted left by ten with the view in the low ten bits, so this
        // is cycle 1, view 0.
        e.m_nVisitStamp = 1 << 10;
        view.m_pQueue = RenderQueue::Create();
    }
    // The list is deleted while g_pEngine still points at this engine, so whatever its render
    // objects do on release finds the same engine as during the test. The camera pointer is
    // dropped because tests declare their Camera after the scope, and it is already destroyed
    // here. The previous engine is published again before this one ends.
    ~EngineScope()
    {
        delete e.m_pObjectList;
        e.m_pObjectList = nullptr;
        e.m_pCamera = nullptr;
        g_pEngine = pSaved;
        e.~Engine();
    }
    ObjectSubmitContext Context() { return ObjectSubmitContext{&staging, &view, nullptr, 0, 0, e.m_vCameraPos}; }
    // Runs one object through collection as a build would. Every caller leaves nDistance at -1,
    // and the outcome then follows from where the object was placed.
    void Collect(Kesh::GameObject& o, int32_t nDistance = -1)
    {
        const ObjectSubmitContext ctx = Context();
        e.CollectObject(ctx, &o, nullptr, 0, Kesh::efAlive, e.m_vCameraPos, nDistance);
    }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e;
    Engine* pSaved;
    TSceneDescr view;
    StagingOps staging;
};

} // namespace

// Checks the fade factor alone, without collection. The fade ends at 2 * D * modifier: D 16 gives
// 32 at modifier 1 and 16 at modifier 0.5. With F 0 there is no ramp, so full opacity drops
// straight to 0. With F 2 the ramp covers the last 8 m: at 28 it is (32 - 28) / 8 = 0.5, and an
// opacity of 50 percent halves that to 0.25.
TEST(ObjectSubmit, FadeByDrawDistance)
{
    EngineScope s;
    struct Case
    {
        uint16_t uWord; // D << 4 | F
        float fModifier;
        float fDistance;
        uint8_t nOpacity;
        float fWant;
    } cases[] = {
        {0x0000, 1.0f, 500.0f, 100, 1.0f}, // no draw distance: the opacity
        {0x0000, 1.0f, 500.0f, 40, 0.4f},
        {0x0100, 0.5f, 10.0f, 100, 1.0f},
        {0x0100, 0.5f, 16.0f, 100, 0.0f}, // D 16, modifier 0.5: gone at 16
        {0x0100, 0.5f, 24.0f, 100, 0.0f},
        {0x0102, 1.0f, 24.0f, 100, 1.0f}, // D 16, F 2: opaque up to 24,
        {0x0102, 1.0f, 28.0f, 100, 0.5f}, // linear on to
        {0x0102, 1.0f, 32.0f, 100, 0.0f}, // 0 at 32
        {0x0102, 1.0f, 28.0f, 50, 0.25f},
    };
    for (const Case& k : cases)
    {
        Object ob;
        ob.o.m_uFadeDistances = k.uWord;
        ob.o.m_nOpacity = k.nOpacity;
        // Lives on the stack, so it is neither put in the object's slot nor released. The distance
        // is written by hand because no collection runs to measure it.
        CountingRenderObj ro(&ob.o);
        ro.m_fCameraDistance = k.fDistance;
        EXPECT_NEAR(s.e.FadeFactor(&ob.o, &ro, k.fModifier, 0), k.fWant, 1e-5f)
            << "word " << k.uWord << " modifier " << k.fModifier << " at " << k.fDistance;
    }
}

// Two limits apply in turn. Collection compares the distance with 2 * D = 32 and ignores the
// modifier; the fade then ends at 32 * modifier. At 20 m with modifier 0.5 the object passes the
// first limit but is past 16, so it is visited and not submitted. At 33 m with modifier 4 the fade
// would reach 128, yet collection has already turned it away.
TEST(ObjectSubmit, DrawDistanceDecidesCollectionBeforeTheFade)
{
    EngineScope s;
    struct Case
    {
        float fModifier;
        float fDistance;
        bool bVisited; // reached the submission step
        bool bSubmitted;
    } cases[] = {
        {1.0f, 31.0f, true, true},
        {1.0f, 33.0f, false, false}, // beyond 2 D whatever the modifier
        {4.0f, 33.0f, false, false},
        {0.5f, 10.0f, true, true},
        {0.5f, 20.0f, true, false}, // collected, but faded out
        {0.5f, 31.0f, true, false},
    };
    for (const Case& k : cases)
    {
        Object ob;
        ob.o.m_uFadeDistances = 0x0100;
        ob.PlaceAt(k.fDistance);
        CountingRenderObj* ro = new CountingRenderObj(&ob.o);
        // Filling the slot beforehand makes collection use the counting object instead of making
        // one.
        ob.o.m_pRenderObject = ro;
        s.e.m_fDistanceModifier = k.fModifier;
        // The visit counter is global and keeps running over the cases, so only its difference
        // says anything about this one.
        const int32_t nVisitsBefore = g_nObjectsVisited.load();
        s.Collect(ob.o);
        const std::string where = "modifier " + std::to_string(k.fModifier) + " at " + std::to_string(k.fDistance);
        EXPECT_EQ(g_nObjectsVisited.load() - nVisitsBefore, k.bVisited ? 1 : 0) << where;
        EXPECT_EQ(ro->m_nSubmits, k.bSubmitted ? 1 : 0) << where;
        // It was never added to the engine's list, so the test has to release it.
        ro->Release();
    }
}

// Only the parent is handed to collection; the child is reached through the attachment links. The
// child's own position stays 0, so the rejection at 50 m can only come from measuring at the
// parent.
TEST(ObjectSubmit, AttachedObjectsAreVisitedWithTheirParent)
{
    EngineScope s;
    alignas(Kesh::GameObject) unsigned char parentMem[sizeof(Kesh::GameObject) + sizeof(Kesh::AttachData)] = {};
    alignas(Kesh::GameObject) unsigned char childMem[sizeof(Kesh::GameObject) + sizeof(Kesh::AttachData)] = {};
    auto* parent = reinterpret_cast<Kesh::GameObject*>(parentMem);
    auto* child = reinterpret_cast<Kesh::GameObject*>(childMem);
    for (Kesh::GameObject* o : {parent, child})
    {
        o->m_nScale = 100;
        o->m_nOpacity = 100;
        o->m_uClassFlags = Kesh::cfComponentAttach;
    }
    parent->m_uEnumFlags = Kesh::efAlive | Kesh::efRoot;
    child->m_uEnumFlags = Kesh::efAlive;
    parent->GetAttachData()->m_pFirstChild = child;
    child->GetAttachData()->m_pParent = parent;
    parent->m_uGameFlags = Kesh::gofDirtyVisuals;
    CountingRenderObj* pr = new CountingRenderObj(parent);
    CountingRenderObj* cr = new CountingRenderObj(child);
    parent->m_pRenderObject = pr;
    child->m_pRenderObject = cr;
    // Cleared after the render object is attached, so a dirty flag found later must have been
    // passed down during collection.
    child->m_uGameFlags = 0;
    // The child's draw distance counts from the parent; the root's own is not tested here.
    child->m_uFadeDistances = 0x0100;
    parent->m_nPos[0] = 5000;
    s.Collect(*parent);
    EXPECT_EQ(pr->m_nSubmits, 1);
    EXPECT_EQ(cr->m_nSubmits, 0) << "50 m from the camera, beyond twice 16";
    EXPECT_TRUE(child->m_uGameFlags & Kesh::gofDirtyVisuals) << "the parent's flags pass down";
    // Moved, and seen in the next build (a new visit stamp): the child follows the parent's
    // render object.
    parent->m_nPos[0] = 1000;
    parent->m_uGameFlags |= Kesh::gofDirtyPlacement;
    // Fills the ten view bits and adds one, which carries into the cycle: 1024 becomes 2047, then
    // 2048, which is cycle 2, view 0. At 10 m the child is now within its 32 m.
    s.e.m_nVisitStamp = (s.e.m_nVisitStamp | 1023) + 1;
    s.Collect(*parent);
    EXPECT_EQ(cr->m_nSubmits, 1);
    pr->Release();
    cr->Release();
}

// Each of the first three cases lacks exactly one condition: a finished frame, a camera or the
// alive flag. The case that succeeds comes last, because it fills the slot of the one light that
// all cases share.
TEST(ObjectSubmit, RenderObjectsAreMadeOnlyAfterTheFirstFrame)
{
    EngineScope s;
    Object light(Kesh::cfComponentCustomData | Kesh::cfLight);
    struct Case
    {
        int32_t nFrames;
        bool bCamera;
        uint32_t uEnum;
        bool bMade;
    } cases[] = {
        {0, true, Kesh::efAlive, false}, // the very first frame
        {1, false, Kesh::efAlive, false}, // no camera yet
        {1, true, 0, false},              // not visible
        {1, true, Kesh::efAlive, true},
    };
    Camera cam;
    for (const Case& k : cases)
    {
        s.e.m_nFrameCount = k.nFrames;
        s.e.m_pCamera = k.bCamera ? &cam : nullptr;
        light.o.m_uEnumFlags = k.uEnum;
        RenderObj* ro = s.e.CreateRenderObject(&light.o, nullptr);
        EXPECT_EQ(ro != nullptr, k.bMade) << "frames " << k.nFrames << " camera " << k.bCamera;
        // Holds for failures too: a null result must leave the slot null.
        EXPECT_EQ(light.o.m_pRenderObject.load(), ro);
        if (ro)
        {
            EXPECT_NE(dynamic_cast<LightRenderObj*>(ro), nullptr);
            EXPECT_EQ(ro->m_nBuildStamp, s.e.m_nVisitStamp);
            EXPECT_EQ(s.e.m_pObjectList->GetLiveCount(), 1u) << "the list owns it";
        }
    }
    // Must happen inside the test. The light was declared after the scope and goes first, so a
    // list emptied only by the scope's destructor would hold render objects whose game object no
    // longer exists.
    s.e.m_pObjectList->Clear();
    EXPECT_EQ(light.o.m_pRenderObject.load(), nullptr) << "released render objects leave their slot";
}

// Render objects come from the object pool, and none is made while the game's objects would be
// left with less than 512 KB of it.
TEST(ObjectSubmit, RenderObjectsComeFromThePoolAndLeaveTheGameItsReserve)
{
    ASSERT_NE(Kesh::ObjectPool::Create(4 << 20), nullptr);
    EngineScope s;
    Camera cam;
    s.e.m_nFrameCount = 1;
    s.e.m_pCamera = &cam;
    Object light(Kesh::cfComponentCustomData | Kesh::cfLight);
    struct Case
    {
        // 0x80000 is 524288 bytes, the 512 KB reserve. The 4096 bytes above it leave room for the
        // filler's header and the new render object, while 64 below is already short of the
        // reserve before anything is made.
        int64_t nLeft; // free bytes the filler leaves, give or take its own header
        bool bMade;
    } cases[] = {
        {-1, true},            // no filler
        {0x80000 + 4096, true},
        {0x80000 - 64, false},
        {256, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.nLeft);
        // The filler takes everything except nLeft, so the free space is set from the pool's
        // current state and not from a fixed size.
        void* pFill = k.nLeft < 0 ? nullptr : Kesh::ObjectPool::AllocOther(size_t(Kesh::ObjectPool::GetFreeBytes() - k.nLeft));
        ASSERT_TRUE(k.nLeft < 0 || pFill);
        const int32_t nBefore = Kesh::ObjectPool::GetCount(Kesh::poolRender);
        RenderObj* ro = s.e.CreateRenderObject(&light.o, nullptr);
        EXPECT_EQ(ro != nullptr, k.bMade) << "free " << Kesh::ObjectPool::GetFreeBytes();
        if (ro)
        {
            EXPECT_TRUE(Kesh::ObjectPool::Owns(ro));
            EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolRender), nBefore + 1);
        }
        // The render object and then the filler are given back in every case, so each case starts
        // again from the same free space.
        s.e.m_pObjectList->Clear();
        EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolRender), nBefore) << "a released one goes back to the pool";
        Kesh::ObjectPool::FreeOther(pFill);
    }
    Kesh::ObjectPool::Destroy();
}

// Build workers make render objects and read the free-byte count while the game thread
// allocates and frees its own records in the same pool.
TEST(ObjectSubmit, PoolThreadsMakeRenderObjectsBesideTheGamesAllocations)
{
    // The pool has to hold 256 render objects and still keep more than the reserve free; otherwise
    // CreateRenderObject would return null and the ownership checks below would fail.
    ASSERT_NE(Kesh::ObjectPool::Create(8 << 20), nullptr);
    {
        // The inner block ends the engine, its list and the objects before the pool is destroyed.
        EngineScope s;
        Camera cam;
        s.e.m_nFrameCount = 1;
        s.e.m_pCamera = &cam;
        constexpr int nWorkers = 4, nPerWorker = 64;
        // Held by pointer because an Object refers to its own buffer and must not move when the
        // vector grows.
        std::vector<std::unique_ptr<Object>> objects;
        for (int i = 0; i < nWorkers * nPerWorker; ++i)
            objects.push_back(std::make_unique<Object>(Kesh::cfComponentCustomData | Kesh::cfLight));
        std::atomic<int> nDone{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < nWorkers; ++w)
            workers.emplace_back([&, w] {
                // Each worker has a slice of its own: worker 2 takes objects 128 to 191. No two
                // threads ever fill the same slot, so the pool and the engine's list are what they
                // share.
                for (int i = 0; i < nPerWorker; ++i)
                    s.e.CreateRenderObject(&objects[size_t(w * nPerWorker + i)]->o, nullptr);
                nDone.fetch_add(1);
            });
        const int64_t nSize = Kesh::ObjectPool::GetSize();
        // Keeps allocating and freeing for as long as any worker runs, so the two kinds of
        // allocation overlap. The free count is read in between and must never exceed the pool's
        // size, as a badly kept count could.
        while (nDone.load() < nWorkers)
        {
            void* p = Kesh::ObjectPool::AllocGameObject(256);
            EXPECT_NE(p, nullptr);
            EXPECT_LE(Kesh::ObjectPool::GetFreeBytes(), nSize);
            Kesh::ObjectPool::FreeGameObject(p);
        }
        // The slots and the count are read only after the joins, when no worker can still be
        // changing them.
        for (std::thread& t : workers)
            t.join();
        for (const auto& ob : objects)
            EXPECT_TRUE(Kesh::ObjectPool::Owns(ob->o.m_pRenderObject.load()));
        EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolRender), nWorkers * nPerWorker);
        s.e.m_pObjectList->Clear();
        EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolRender), 0);
    }
    Kesh::ObjectPool::Destroy();
}

// Reloading the assets unloads every mesh: no render object may keep pointing at one.
TEST(ObjectSubmit, AssetReloadDropsTheRenderObjects)
{
    // An empty folder as the root: the reload finds nothing to load.
    fstest::TempDir dir;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    InitMeshSystem(nullptr, nullptr);
    EngineScope s;
    int32_t nReleased = 0;
    Object a, b;
    for (Object* ob : {&a, &b})
    {
        auto* ro = new CountingRenderObj(&ob->o, &nReleased);
        ob->o.m_pRenderObject = ro;
        // The list takes over the release, so the test makes no Release call and expects the
        // counter to reach 2 through the reload.
        s.e.m_pObjectList->Add(ro);
    }
    s.e.InitTextures("");
    // The mesh load may still be running when InitTextures returns. It has to end before the mesh
    // system and the file root are taken away below.
    WaitForBulkMeshLoad();
    EXPECT_EQ(nReleased, 2);
    EXPECT_EQ(s.e.m_pObjectList->GetLiveCount(), 0u);
    EXPECT_EQ(a.o.m_pRenderObject.load(), nullptr);
    EXPECT_EQ(b.o.m_pRenderObject.load(), nullptr);
    ShutdownMeshSystem();
    FS::SetRoot(nullptr);
}

// A render object is detached when its class has all the bits of the mask, not just one of them. A
// mask of light and particles therefore leaves a plain light alone, and mask 0 asks for nothing
// and matches every class.
TEST(ObjectSubmit, DetachingByClassMask)
{
    struct Case
    {
        uint32_t uMask;
        uint32_t uClass;
        bool bDetached;
    } cases[] = {
        {0, 0, true}, // mask 0 detaches everything
        {0, Kesh::cfLight, true},
        {Kesh::cfLight, Kesh::cfLight | Kesh::cfComponentCustomData, true},
        {Kesh::cfLight, Kesh::cfParticles, false},
        {Kesh::cfLight | Kesh::cfParticles, Kesh::cfLight, false},
    };
    for (const Case& k : cases)
    {
        Object ob(k.uClass & ~Kesh::cfComponentCustomData);
        // The component bit is masked out because these objects need no custom data; the third
        // case thus runs as a plain light.
        ob.o.m_uClassFlags = k.uClass & ~uint32_t(Kesh::cfComponentCustomData);
        CountingRenderObj* ro = new CountingRenderObj(&ob.o);
        ob.o.m_pRenderObject = ro;
        DetachRenderObject(&ob.o, k.uMask);
        EXPECT_EQ(ob.o.m_pRenderObject.load() == nullptr, k.bDetached) << "mask " << k.uMask << " class " << k.uClass;
        // Detaching cuts both links, the object's slot and the pointer back, but does not free the
        // render object. That is why it can still be read here and is released by the test.
        EXPECT_EQ(ro->m_pObject.load() == nullptr, k.bDetached);
        ro->Release();
    }
}

// Retire compares cycles, not whole stamps. With the stamp at cycle 5, the object of cycle 5, view
// 1 stays, and the one of cycle 4 goes although its view number 9 is higher. The always-renderable
// one stays even from cycle 1. Retiring takes two passes: the first detaches and sets aside, the
// next releases.
TEST(RenderObjList, RetirementByCycle)
{
    int32_t nReleased = 0;
    RenderObjList list;
    Object current, old, always;
    always.o.m_uGameFlags = Kesh::gofAlwaysRenderable;
    const int32_t nStamp = (5 << 10) | 3;
    auto make = [&](Object& ob, int32_t nBuildStamp) {
        auto* r = new CountingRenderObj(&ob.o, &nReleased);
        r->m_nBuildStamp = nBuildStamp;
        ob.o.m_pRenderObject = r;
        list.Add(r);
        return r;
    };
    make(current, (5 << 10) | 1); // same cycle, earlier view
    CountingRenderObj* pOld = make(old, (4 << 10) | 9);
    make(always, 1 << 10);
    list.Retire(nStamp);
    EXPECT_EQ(list.GetLiveCount(), 2u);
    EXPECT_EQ(list.GetRetiredCount(), 1u);
    EXPECT_EQ(old.o.m_pRenderObject.load(), nullptr);
    EXPECT_EQ(pOld->m_pObject.load(), nullptr);
    EXPECT_EQ(nReleased, 0) << "released one pass later";
    EXPECT_NE(current.o.m_pRenderObject.load(), nullptr);
    EXPECT_NE(always.o.m_pRenderObject.load(), nullptr);
    list.Retire(nStamp);
    EXPECT_EQ(nReleased, 1);
    // Ten cycles on, at cycle 15, the current object is retired too but not yet released, so the
    // counter is still 1. Clear then releases that one and the remaining live one, which makes 3.
    list.Retire(nStamp + (10 << 10));
    EXPECT_EQ(list.GetLiveCount(), 1u) << "only the always-renderable one stays";
    list.Clear();
    EXPECT_EQ(nReleased, 3);
    EXPECT_EQ(always.o.m_pRenderObject.load(), nullptr);
}

namespace {

// Makers that note which kind they were asked for.
int32_t s_nLastKind = -1;
// The factories are plain function pointers with no place for extra data, so the kind is built
// into the function as a template argument.
template <int nKind>
RenderObj* MakeKind(Kesh::GameObject* o)
{
    s_nLastKind = nKind;
    return new CountingRenderObj(o);
}
RenderObj* MakeMesh(Kesh::GameObject* o, RenderObj*, const float*)
{
    // The number that the mesh row of the table below expects.
    s_nLastKind = 3;
    return new CountingRenderObj(o);
}

} // namespace

// The flags are tested in a fixed order: particles, trail, code-drawn, light, and a mesh when none
// is set. The rows with two flags pin that order. Lights need no installed maker, so for them the
// noted kind must stay at -1.
TEST(ObjectSubmit, ClassFlagsChooseTheRenderObjectsMaker)
{
    EngineScope s;
    Camera cam;
    s.e.m_nFrameCount = 1;
    s.e.m_pCamera = &cam;
    SetSpecialRenderObjFactory(sroParticles, &MakeKind<sroParticles>);
    SetSpecialRenderObjFactory(sroTrail, &MakeKind<sroTrail>);
    SetSpecialRenderObjFactory(sroCodeDrawn, &MakeKind<sroCodeDrawn>);
    SetMeshRenderObjFactory(&MakeMesh);
    constexpr int32_t nLight = 4, nNone = -1;
    struct Case
    {
        uint32_t uClass;
        bool bInstalled; // the kind's maker installed
        int32_t nWant;   // the maker called; nLight for a light render object
    } cases[] = {
        {0, true, 3},
        {Kesh::cfParticles, true, sroParticles},
        {Kesh::cfTrail, true, sroTrail},
        {Kesh::cfCodeRenderable, true, sroCodeDrawn},
        {Kesh::cfLight, true, nLight},
        {Kesh::cfParticles | Kesh::cfTrail, true, sroParticles}, // the first flag decides
        {Kesh::cfTrail | Kesh::cfCodeRenderable, true, sroTrail},
        {Kesh::cfCodeRenderable | Kesh::cfLight, true, sroCodeDrawn},
        {Kesh::cfParticles | Kesh::cfLight, true, sroParticles},
        {Kesh::cfParticles, false, nNone}, // a missing maker: no render object, not a mesh
        {Kesh::cfCodeRenderable, false, nNone},
        {0, false, nNone},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.uClass);
        // Nothing reinstalls the makers, so the rows without them must stay at the end of the
        // table.
        if (!k.bInstalled)
        {
            for (int32_t i = 0; i < sroKinds; ++i)
                SetSpecialRenderObjFactory(ESpecialRenderObj(i), nullptr);
            SetMeshRenderObjFactory(nullptr);
        }
        Object ob(k.uClass | Kesh::cfComponentCustomData);
        // Reset for each case, so a kind noted by an earlier one cannot pass for this one.
        s_nLastKind = nNone;
        RenderObj* ro = s.e.CreateRenderObject(&ob.o, nullptr);
        if (k.nWant == nNone)
        {
            EXPECT_EQ(ro, nullptr);
            EXPECT_EQ(s_nLastKind, nNone);
            continue;
        }
        ASSERT_NE(ro, nullptr);
        EXPECT_EQ(ob.o.m_pRenderObject.load(), ro);
        if (k.nWant == nLight)
        {
            EXPECT_NE(dynamic_cast<LightRenderObj*>(ro), nullptr);
            EXPECT_EQ(s_nLastKind, nNone);
        }
        else
            EXPECT_EQ(s_nLastKind, k.nWant);
        s.e.m_pObjectList->Clear();
    }
    // The makers are global; clearing them keeps later tests from getting counting objects.
    for (int32_t i = 0; i < sroKinds; ++i)
        SetSpecialRenderObjFactory(ESpecialRenderObj(i), nullptr);
    SetMeshRenderObjFactory(nullptr);
}
