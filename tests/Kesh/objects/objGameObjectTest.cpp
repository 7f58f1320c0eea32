/*
 * Puts game objects through their life on a test world: component layout, construction from a
 * class, moving to a new record, removal, and the bits that follow from flag, entity and fade
 * changes. Objects are placed through a TestWorld, while fake entities supply surfaces, states and
 * fade values, and recording services count or note what goes out to rendering and sound. Several
 * tests end with the map's own Check, because the map holds a copy of the enum flags that has to
 * follow the object's. Flag fields are sometimes written directly, past the setters, so that the
 * next setter starts from a known state.
 */
#include <gtest/gtest.h>

#include "objTestDoubles.h"
#include "objTestWorld.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in an #if of its own because a preprocessor without __has_feature could
// not parse the call, even behind a defined() test on the same line.
#define KESH_TEST_ASAN 1
#endif
#endif
#ifdef KESH_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace Kesh;
using kesh_test::FakeEntities;
using kesh_test::TestWorld;
using kesh_test::RecordingServices;

// The offset table is indexed by the six component bits of the class flags. An entry tells where
// data begins after the components whose bits are in the index, so index 0 gives 80, the end of
// the fixed part, and 0x3F gives 584, the end of a record with all components.
TEST(GameObjectLayout, ComponentOffsets)
{
    GameObject* p = nullptr;
    EXPECT_EQ(g_ComponentOffsets[0], 80);
    EXPECT_EQ(g_ComponentOffsets[0x3F], 584);
    // With only this component present the record ends at 272, so its data takes 272 - 80 = 192
    // bytes. The full layout agrees: it starts at 392 there and 392 + 192 = 584.
    EXPECT_EQ(g_ComponentOffsets[cfComponentEx], 272);
    struct Case
    {
        uint32_t uBit;
        uint16_t nOffset;
    };
    // Bit - 1 sets all bits below the component's own, which gives its offset when every lower
    // component is present. Custom data then starts at 136, so attach data takes 56 bytes. Road
    // and path share 200, so one of them adds no bytes of its own.
    for (Case c : {Case{cfComponentAttach, 80}, Case{cfComponentCustomData, 136}, Case{cfComponentRoad, 200},
                   Case{cfComponentPath, 200}, Case{cfComponentSound, 344}, Case{cfComponentEx, 392}})
        EXPECT_EQ(g_ComponentOffsets[0x3F & (c.uBit - 1)], c.nOffset) << c.uBit;
    // A single bit ANDed with itself less one is 0, so this looks up the component's place when no
    // lower component is there: straight after the fixed part.
    EXPECT_EQ(g_ComponentOffsets[cfComponentEx & (cfComponentEx - 1)], 80);
    (void)p;
}

// The class asks for flags and the entity decides which surface bits survive. The rock has a
// collision surface and no walk surface, so efWalkable is dropped, while efBlockPass does not
// depend on the surface and stays.
TEST(GameObjectLife, ConstructionFromTheClass)
{
    TestWorld w;
    FakeEntities ents;
    Entity* pRock = ents.Add("Rock", uSurfCollision);
    ClassInfo* c = w.AddClass("Rock", cfParticles | cfComponentEx, efWalkable | efCollision | efBlockPass,
                              gofOnGround | gofAlwaysRenderable);
    c->m_pEntity = pRock;
    // The first state the entity lists becomes the object's state, and the extra component's first
    // channel starts in the same one. Both must be 3, not 4.
    ents.Get(pRock)->states = {3, 4};
    GameObject* p = w.Place("Rock", Tamb::Point(100, 200));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetPos(), Tamb::Point(100, 200));
    EXPECT_EQ(p->m_pEntity, pRock);
    EXPECT_EQ(p->m_nState, 3);
    EXPECT_EQ(p->GetExData()->m_Channel0.m_nState, 3);
    EXPECT_EQ(p->m_uEnumFlags & (efWalkable | efCollision | efBlockPass), efCollision | efBlockPass);
    EXPECT_TRUE(p->m_uEnumFlags & efParticles);
    EXPECT_TRUE(p->m_uEnumFlags & efRoot);
    EXPECT_EQ(p->m_uGameFlags & (gofOnGround | gofDirtyPlacement | gofDirtyVisuals), gofOnGround | gofDirtyPlacement | gofDirtyVisuals);
    EXPECT_TRUE(IsAlwaysRenderable(p));
    EXPECT_EQ(p->GetColorModifier(), 0x646464u);
    EXPECT_EQ(p->m_nOpacity, 100);
    EXPECT_EQ(ResolveHandle(p->m_hHandle), p);
    EXPECT_TRUE(w.Map()->Check());
    // Removal also has to take the object off the always-renderable list, or the list would keep a
    // pointer to a record that is later freed.
    p->RemoveFromWorld(false, nullptr);
    EXPECT_FALSE(IsAlwaysRenderable(p));

    w.AddClass("Grass", cfBakeInGrass);
    GameObject* g = w.Place("Grass", Tamb::Point(1, 1));
    // Objects of a class baked into the grass get no handle, so nothing can refer to them through
    // the handle pool.
    EXPECT_EQ(g->m_hHandle, 0);
    EXPECT_EQ(CreateGameObject(StrID("NoSuchClass"), Tamb::Point(1, 1), 0), nullptr);
}

// Changing components means a new record at a new address. Shared components are copied, new ones
// get defaults such as the speed modifier 1000, and the handle and the render object pass to the
// new record. The old one is marked dead and waits in the map's pending list, which is why the
// test can still read p afterwards.
TEST(GameObjectLife, ReallocateMovesEverythingAndKeepsTheMapEntry)
{
    TestWorld w;
    RecordingServices services;
    w.AddClass("Unit", cfComponentCustomData, efUnit);
    GameObject* p = w.Place("Unit", Tamb::Point(500, 500));
    // Asking for the flags the object already has moves nothing and returns the same pointer, so a
    // caller must always go on with the returned one.
    EXPECT_EQ(p->Reallocate(p->m_uClassFlags), p);
    p->GetCustomData()->m_Words[3] = 77;
    // The address of a local stands in for a render object. The recorder uses it just as a key, to
    // see which game object owns it.
    int token = 0;
    p->m_pRenderObject.store(&token);
    Handle h = p->m_hHandle;
    GameObject* n = p->Reallocate(cfComponentCustomData | cfComponentEx);
    ASSERT_NE(n, p);
    EXPECT_EQ(n->GetCustomData()->m_Words[3], 77u);
    EXPECT_EQ(n->GetExData()->m_nAnimSpeedModifier, 1000);
    EXPECT_EQ(ResolveHandle(h), n);
    EXPECT_EQ(p->m_hHandle, 0);
    EXPECT_FALSE(p->IsAlive());
    EXPECT_EQ(p->m_pRenderObject.load(), nullptr);
    EXPECT_EQ(n->m_pRenderObject.load(), &token);
    EXPECT_EQ(services.owners[&token], n);
    std::vector<GameObject*> v;
    w.Map()->CollectAll(v, 0, 0);
    // The map entry is taken over and not added: a second entry would show up here as two objects.
    EXPECT_EQ(v, std::vector<GameObject*>{n});
    EXPECT_EQ(w.Map()->GetPendingCount(), 1u);
    // Dropping the component discards its data with the old record.
    GameObject* m = n->Reallocate(cfComponentEx);
    EXPECT_EQ(m->GetCustomData(), nullptr);
    EXPECT_TRUE(w.Map()->Check());
}

// The fault: a full pool used to make Reallocate write through null. The object stays as it
// was and callers go on with it.
TEST(GameObjectLife, ReallocateOnAFullPoolReturnsTheObjectUnchanged)
{
    TestWorld w(64 << 10);
    w.AddClass("Unit");
    GameObject* p = w.Place("Unit", Tamb::Point(500, 500));
    std::vector<void*> fill;
    // Blocks of 256 bytes use up the bulk of the pool, then blocks of 8 take the gaps that are
    // left, so that no room for a larger record remains.
    while (void* q = ObjectPool::AllocOther(256))
        fill.push_back(q);
    while (void* q = ObjectPool::AllocOther(8))
        fill.push_back(q);
    EXPECT_EQ(p->Reallocate(cfComponentEx), p);
    EXPECT_TRUE(p->IsAlive());
    EXPECT_EQ(p->GetExData(), nullptr);
    EXPECT_TRUE(w.Map()->Check());
    // The filler has to go back before the world at the top of the test is torn down.
    for (void* q : fill)
        ObjectPool::FreeOther(q);
}

// The fault: without a map the old record was never freed.
TEST(GameObjectLife, ReallocateWithoutAMapFreesTheOldRecordAtOnce)
{
    // A zero map size gives a world without a map, so there is no pending list on which an old
    // record could wait.
    TestWorld w(8 << 20, 64, Tamb::Point(0, 0, 0));
    w.AddClass("Unit");
    GameObject* p = w.Place("Unit", Tamb::Point(5, 5));
    int32_t nCount = ObjectPool::GetCount(poolGameObject);
    GameObject* n = p->Reallocate(cfComponentEx);
    ASSERT_NE(n, p);
    // One record was made and one freed, so the count is level. Had the old record been left
    // behind, it would be higher by one.
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), nCount);
    EXPECT_EQ(ResolveHandle(n->m_hHandle), n);
#ifdef KESH_TEST_ASAN
    // Under the address sanitizer a freed record is poisoned, which shows that this very record
    // was given back and not some other.
    EXPECT_TRUE(__asan_address_is_poisoned(p));
#endif
    n->RemoveFromWorld(false, nullptr);
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), nCount - 1);
}

TEST(GameObjectLife, DestroyDetachesTheRenderObjectOnlyWhenItWinsTheSwap)
{
    TestWorld w;
    RecordingServices services;
    w.AddClass("Unit");
    GameObject* p = w.Place("Unit", Tamb::Point(5, 5));
    int token = 0;
    p->m_pRenderObject.store(&token);
    services.owners[&token] = p;
    p->RemoveFromWorld(false, nullptr);
    EXPECT_EQ(services.owners[&token], nullptr);
    // Repeated collections go past the point where the record is freed; the sounds must still be
    // stopped just once.
    for (int i = 0; i < 4; ++i)
        w.Map()->CollectGarbage();
    EXPECT_EQ(services.nStopSounds, 1);
}

// The modifier is clamped to 0..65535, so -5 becomes 0 and 70000 becomes 65535. A change marks the
// animation dirty and setting the same value does not. The mask is cleared by hand between steps
// so that each check sees a single call.
TEST(GameObjectState, AnimSpeedModifierClampsAndRestartsOnlyOnChange)
{
    TestWorld w;
    w.AddClass("Unit", cfComponentEx);
    w.AddClass("Plain");
    GameObject* p = w.Place("Unit", Tamb::Point(5, 5));
    p->SetAnimSpeedModifier(-5);
    EXPECT_EQ(p->GetAnimSpeedModifier(), 0);
    EXPECT_EQ(p->GetExData()->m_uAnimDirtyMask, 1u);
    p->GetExData()->m_uAnimDirtyMask = 0;
    p->SetAnimSpeedModifier(70000);
    EXPECT_EQ(p->GetAnimSpeedModifier(), 65535);
    p->GetExData()->m_uAnimDirtyMask = 0;
    p->SetAnimSpeedModifier(65535);
    EXPECT_EQ(p->GetExData()->m_uAnimDirtyMask, 0u);
    GameObject* q = w.Place("Plain", Tamb::Point(5, 5));
    // Without the extra component there is nowhere to keep a modifier: the call has no effect and
    // the getter answers with the default, 1000.
    q->SetAnimSpeedModifier(5);
    EXPECT_EQ(q->GetAnimSpeedModifier(), 1000);
}

// The distance is stored times 8, rounded to a multiple of 16, which leaves the low four bits
// free. For 2000 that is 16008 & 0xFFF0 = 16000. The entity's values and the scale are changed
// directly here, so UpdateFadeDistances must be called before the object follows.
TEST(GameObjectState, FadeDistances)
{
    TestWorld w;
    FakeEntities ents;
    ClassInfo* c = w.AddClass("Lamp");
    c->m_pEntity = ents.Add("Lamp", 0, 2000, 2000);
    GameObject* p = w.Place("Lamp", Tamb::Point(5, 5));
    // lo = hi: start 2000, end 2000; 2000 > 175 so visible beyond the cull radius.
    EXPECT_EQ(p->m_uFadeDistances, ((2000 * 8 + 8) & 0xFFF0) | 0);
    EXPECT_EQ(p->m_uEnumFlags & (efVisibleAfterFCR | efNeverFades), efVisibleAfterFCR);
    ents.Get(c->m_pEntity ? ents.FindEntity(StrID("Lamp")) : nullptr)->nFadeLo = 9000;
    ents.Get(ents.FindEntity(StrID("Lamp")))->nFadeHi = 9000;
    p->UpdateFadeDistances();
    // 9000 * 8 is 72000, more than the field's mask can hold. Such a distance is stored as 0 with
    // efNeverFades set, so a reader has to look at the flag before the number.
    EXPECT_EQ(p->m_uFadeDistances, 0);
    EXPECT_EQ(p->m_uEnumFlags & (efVisibleAfterFCR | efNeverFades), efVisibleAfterFCR | efNeverFades);
    ents.Get(ents.FindEntity(StrID("Lamp")))->nFadeLo = 100;
    ents.Get(ents.FindEntity(StrID("Lamp")))->nFadeHi = 100;
    // The scale is a percentage: 100 at scale 150 gives 150, stored as 1208 & 0xFFF0 = 1200. As
    // 150 is below 175, the object is no longer visible beyond the cull radius.
    p->m_nScale = 150;
    p->UpdateFadeDistances();
    EXPECT_EQ(p->m_uFadeDistances, ((150 * 8 + 8) & 0xFFF0));
    EXPECT_EQ(p->m_uEnumFlags & (efVisibleAfterFCR | efNeverFades), 0u);
}

TEST(GameObjectState, OutsideMapAndEntityChange)
{
    TestWorld w;
    RecordingServices services;
    FakeEntities ents;
    Entity* pA = ents.Add("A", uSurfWalk);
    Entity* pB = ents.Add("B", uSurfCollision);
    ClassInfo* c = w.AddClass("Thing", 0, efWalkable | efCollision);
    c->m_pEntity = pA;
    // The map is 25600 units wide, so 25599 is the last coordinate inside and 25600 the first one
    // outside.
    GameObject* p = w.Place("Thing", Tamb::Point(25600, 5));
    EXPECT_TRUE(p->IsOutsideMap());
    p->SetPosField(Tamb::Point(25599, 5));
    EXPECT_FALSE(p->IsOutsideMap());
    p->SetPosField(Tamb::Point(-1, 5));
    EXPECT_TRUE(p->IsOutsideMap());
    // Back to the place where the object was created, as the query for outsiders at the end
    // expects it there.
    p->SetPosField(Tamb::Point(25600, 5));

    EXPECT_EQ(p->m_uEnumFlags & (efWalkable | efCollision), efWalkable);
    int token = 0;
    p->m_pRenderObject.store(&token);
    services.owners[&token] = p;
    // Changing to the entity the object already has must not drop its render object.
    p->ChangeEntity(pA);
    EXPECT_EQ(p->m_pRenderObject.load(), &token);
    p->ChangeEntity(pB);
    EXPECT_EQ(p->m_pEntity, pB);
    // The surface bits are worked out again from the class. Collision was lost with the first
    // entity, so filtering the object's current bits could not bring it back.
    EXPECT_EQ(p->m_uEnumFlags & (efWalkable | efCollision), efCollision);
    EXPECT_EQ(p->m_pRenderObject.load(), nullptr);
    // The dropped render object no longer names its old owner.
    EXPECT_EQ(services.owners[&token], nullptr);
    std::vector<GameObject*> v;
    w.Map()->CollectOutsiders(v, efCollision, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{p});
}

TEST(GameObjectFlags, DerivedBitsAndSideEffects)
{
    TestWorld w;
    RecordingServices services;
    w.AddClass("Thing");
    GameObject* p = w.Place("Thing", Tamb::Point(5, 5));
    // Dirty bits left from construction are wiped, so the exact comparisons below show just what
    // each call adds.
    p->m_uGameFlags = 0;
    p->SetGameFlags(gofOnGround);
    EXPECT_EQ(p->m_uGameFlags, gofOnGround | gofDirtyPlacement);
    p->m_uGameFlags &= ~gofDirtyPlacement;
    // The bit is already set, so nothing changes and placement is not marked dirty a second time.
    p->SetGameFlags(gofOnGround);
    EXPECT_EQ(p->m_uGameFlags, gofOnGround);

    p->m_uGameFlags = gofUnderConstruction;
    p->ClearGameFlags(gofUnderConstruction);
    EXPECT_EQ(p->m_uGameFlags, gofDirtyVisuals | gofDirtyRenderObject);
    p->ClearGameFlags(gofUnderConstruction);
    EXPECT_EQ(p->m_uGameFlags, gofDirtyVisuals | gofDirtyRenderObject);

    p->SetGameFlags(gofAlwaysRenderable);
    // Setting the flag twice must register the object once, or the single clear below would leave
    // an entry behind.
    p->SetGameFlags(gofAlwaysRenderable);
    EXPECT_EQ(CountAlwaysRenderable(), 1);
    p->ClearGameFlags(gofAlwaysRenderable);
    EXPECT_EQ(CountAlwaysRenderable(), 0);

    p->m_uEnumFlags |= efBakedTerrainDecal;
    p->m_uGameFlags = 0;
    // For a decal baked into the terrain the change goes out as a terrain box to redo, and no
    // dirty bit is set on the object itself.
    p->SetGameFlags(gofZClip);
    EXPECT_EQ(p->m_uGameFlags, gofZClip);
    EXPECT_EQ(services.nTerrainBoxes, 1);
    p->m_uEnumFlags &= ~efBakedTerrainDecal;

    // Enum flags reach the map's copy, and the minimap box only from placed objects.
    Tamb::Box b;
    // Taking the box also empties it. This discards what placement left there, so the next take
    // reports the flag change alone.
    w.Map()->TakeMinimapDirtyBox(b);
    p->SetEnumFlags(efUnit | efVisibleOnMinimap);
    ASSERT_TRUE(w.Map()->TakeMinimapDirtyBox(b));
    EXPECT_EQ(b.min, Tamb::Point(5, 5));
    EXPECT_TRUE(w.Map()->Check());
    std::vector<GameObject*> v;
    w.Map()->CollectAll(v, efUnit, 0);
    EXPECT_EQ(v.size(), 1u);
    p->ClearEnumFlags(efUnit);
    v.clear();
    w.Map()->CollectAll(v, efUnit, 0);
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(w.Map()->Check());
    w.Map()->TakeMinimapDirtyBox(b);
    GameObject* q = w.Place("Thing", ptInvalidPos);
    w.Map()->TakeMinimapDirtyBox(b);
    // An object at the invalid position has no spot on the minimap, so the same flag must leave
    // the box empty.
    q->SetEnumFlags(efVisibleOnMinimap);
    EXPECT_FALSE(w.Map()->TakeMinimapDirtyBox(b));
    int nBefore = services.nInvalidations;
    p->SetEnumFlags(efVisible);
    EXPECT_EQ(services.nInvalidations, nBefore + 1);
}

TEST(GameObjectFlags, HierarchyVariantsWalkTheChildren)
{
    TestWorld w;
    RecordingServices services;
    w.AddClass("Node", cfComponentAttach);
    GameObject* root = w.Place("Node", Tamb::Point(5, 5));
    GameObject* a = w.Place("Node", Tamb::Point(5, 5));
    GameObject* b = w.Place("Node", Tamb::Point(5, 5));
    GameObject* c = w.Place("Node", Tamb::Point(5, 5));
    // root -> a, b; a -> c (links as the attach feature keeps them)
    root->GetAttachData()->m_pFirstChild = a;
    a->GetAttachData()->m_pNextSibling = b;
    a->GetAttachData()->m_pParent = root;
    b->GetAttachData()->m_pParent = root;
    a->GetAttachData()->m_pFirstChild = c;
    c->GetAttachData()->m_pParent = a;
    root->SetHierarchyGameFlags(gofNightLightsEnabled);
    for (GameObject* p : {root, a, b, c})
        EXPECT_TRUE(p->m_uGameFlags & gofNightLightsEnabled);
    root->SetHierarchyEnumFlags(efSelectable);
    // The walk over the children puts services into a deferred mode. Depth 0 afterwards means that
    // each begin had its end.
    EXPECT_EQ(services.nDeferDepth, 0);
    for (GameObject* p : {root, a, b, c})
        EXPECT_TRUE(p->m_uEnumFlags & efSelectable);
    // The walk starts at a and covers what hangs below it. It must not follow a's own sibling
    // link, or b would lose the flag too.
    a->ClearHierarchyEnumFlags(efSelectable);
    EXPECT_TRUE(root->m_uEnumFlags & efSelectable);
    EXPECT_TRUE(b->m_uEnumFlags & efSelectable);
    EXPECT_FALSE(a->m_uEnumFlags & efSelectable);
    EXPECT_FALSE(c->m_uEnumFlags & efSelectable);
    root->ClearHierarchyGameFlags(gofNightLightsEnabled);
    for (GameObject* p : {root, a, b, c})
        EXPECT_FALSE(p->m_uGameFlags & gofNightLightsEnabled);
    EXPECT_TRUE(w.Map()->Check());
}

#include "entities/entTestUtil.h"

// The default link answers from the entity registry.
TEST(GameObjectEntities, RegistryEntitiesDecideSurfaceBitsAndNames)
{
    enttest::ResetEntityWorld();
    Entity* pWall = enttest::Register(enttest::MakeEntity("Wall", {"idle"}));
    pWall->m_uSurfaceTypes = 1u << stCollision;
    // This entity has to be registered as well, since it is the one an unknown name falls back to.
    Entity* pError = enttest::Register(enttest::MakeEntity("ErrorAnimatedMesh", {"idle"}));
    {
        // The inner scope ends the world, and with it the objects pointing at these entities,
        // before the registry is reset.
        TestWorld w;
        ClassInfo* c = w.AddClass("Wall", 0, efCollision | efWalkable | efBlockPass);
        c->m_pEntity = pWall;
        GameObject* p = w.Place("Wall", Tamb::Point(10, 10));
        EXPECT_EQ(p->m_pEntity, pWall);
        EXPECT_EQ(p->m_uEnumFlags & (efCollision | efWalkable | efBlockPass), efCollision | efBlockPass);
        // An unknown name gives the object the error mesh instead of no entity, so a missing asset
        // remains visible.
        p->SetEntityByName(StrID("NoSuchEntity"));
        EXPECT_EQ(p->m_pEntity, pError);
        p->SetEntityByName(StrID(""));
        EXPECT_EQ(p->m_pEntity, nullptr);
        p->SetEntityByName(StrID("Wall"));
        EXPECT_EQ(p->m_pEntity, pWall);
    }
    enttest::ResetEntityWorld();
}
