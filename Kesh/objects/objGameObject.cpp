/*
 * Creates, reshapes, clones and removes game objects, each a single pool block sized for the
 * GameObject plus the components its low eight class flags select. CreateGameObject finds the
 * class, NewGameObject checks the map and takes memory, and Construct fills the fields and enters
 * the object in the current map. RemoveFromWorld runs script deletes, detaches, leaves the map and
 * then lets DeleteHierarchy hand the records to the map for later freeing. Reallocate changes the
 * component set by moving the object to a new address, so outside references must be passed on.
 * The flag setters keep the map's copy, surfaces and dirty bits in step.
 */
#include "objects/objGameObject.h"
#include "objects/objLookat.h"

#include <cstring>
#include <new>

#include "Tamb/base/memAlloc.h"
#include "script/luaClasses.h"
#include "script/luaState.h"
#include "objects/luaObjects.h"
#include "objects/luaQuery.h"
#include "objects/objEntityLink.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "vars/varCatalogue.h"

namespace Kesh {

// Indexed by the component byte of the class flags; the entry is the block size that NewGameObject
// and Reallocate request. Entries are 16 bits wide, so the object with all its components must
// stay below 65536 bytes.
uint16_t g_ComponentOffsets[256];

void BuildComponentOffsets()
{
    static const uint16_t s_Sizes[8] = {sizeof(AttachData), sizeof(CustomData), 0, sizeof(PathData),
                                        sizeof(SoundData), sizeof(ExData), 0, 0};
    g_ComponentOffsets[0] = sizeof(GameObject);
    // Bits are handled in rising order, so the entries below b are ready when bit b extends them:
    // entry 3 is entry 1 plus the size of CustomData.
    for (int nBit = 0; nBit < 8; ++nBit) {
        int b = 1 << nBit;
        for (int j = 0; j < b; ++j)
            g_ComponentOffsets[j | b] = static_cast<uint16_t>(g_ComponentOffsets[j] + s_Sizes[nBit]);
    }
}

namespace {
// Filled before any object can exist.
struct OffsetsInit
{
    OffsetsInit() { BuildComponentOffsets(); }
} s_OffsetsInit;

// The enum flags a class may ask for but an object keeps only if its entity has matching surfaces.
constexpr uint32_t uEntitySurfaceBits = efWalkable | efBlockPass | efCollision;

// Returns the wanted bits the entity can back up, none for a null entity. With efWalkable and
// efCollision wanted and a surface mask of 1, only efCollision comes back.
uint32_t EntitySurfaceBits(Entity* pEntity, uint32_t uWanted)
{
    if (!pEntity)
        return 0;
    uint32_t uMask = GetEntityLink()->GetSurfaceMask(pEntity);
    uint32_t u = 0;
    if ((uWanted & efWalkable) && (uMask & uSurfWalk))
        u |= efWalkable;
    if ((uWanted & efBlockPass) && (uMask & uSurfBlockPassKinds))
        u |= efBlockPass;
    if ((uWanted & efCollision) && (uMask & uSurfCollision))
        u |= efCollision;
    return u;
}

} // namespace

void AnimChannel::Init(int16_t nState)
{
    SetMask(nullptr);
    m_nPhaseOffset = 0;
    m_nStartTime = 0;
    m_nWeightStart = 0;
    m_nWeightDuration = 0;
    m_nSpeedStart = 0;
    m_nSpeedDuration = 0;
    m_nWeight = 100;
    m_nWeightDelta = 0;
    m_nSpeed = 1000;
    m_nSpeedDelta = 1000;
    m_nState = nState;
    m_nFlags = 0;
}

StrID GameObject::GetClassName() const
{
    return m_pClass ? m_pClass->m_Name : StrID();
}

GameObject* GameObject::GetParent()
{
    AttachData* a = GetAttachData();
    return a ? a->m_pParent : nullptr;
}

namespace {

void InitExData(ExData* x, int16_t nState)
{
    // Pool memory is raw, so the members are constructed before they are assigned.
    new (x) ExData;
    x->m_pChannels = nullptr;
    x->m_pLookat = nullptr;
    x->m_pTweak = nullptr;
    x->m_MaterialId = StrID();
    x->m_PosStart = ptInvalidPos;
    x->m_nPhaseAtMoveStart = 0;
    x->m_nAxisStart[0] = x->m_nAxisStart[1] = 0;
    // The axis is in units of 1/4096, so (0, 0, 4096) points straight up.
    x->m_nAxisStart[2] = 4096;
    x->m_nAngleStart = 0;
    x->m_ColorStart[0] = x->m_ColorStart[1] = x->m_ColorStart[2] = 100;
    x->m_nOpacityStart = 100;
    for (int i = 0; i < 5; ++i)
        x->m_nStartTimes[i] = x->m_nDurations[i] = 0;
    for (uint32_t& u : x->m_uColorSlots)
        u = 0x84102040;
    x->m_uAnimDirtyMask = 0;
    x->m_Channel0.Init(nState);
    x->m_nGravity = x->m_nAcceleration = x->m_nMoveDistance = 0;
    x->m_nDissolveStart = x->m_nDissolveDuration = 0;
    x->m_nAnimSpeedModifier = 1000;
    x->m_nDissolveFrom = x->m_nDissolveTo = 100;
    x->m_nSIModulation = 100;
}

void InitPathData(PathData* p)
{
    new (p) PathData;
    p->m_pDestlock = nullptr;
    p->m_uStatus.store(0, std::memory_order_relaxed);
    p->m_Start = Tamb::Point(0, 0);
    p->m_nMaxRange = p->m_nMinRange = 0;
    p->m_PathBounds = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    p->m_nMoveState = p->m_nWaitState = -1;
    p->m_nRotation = 300;
    p->m_nStepLength = p->m_nSpeed = 0;
    p->m_uMoveSpeed = 1000;
    p->m_nLegEndTime = p->m_nCollisionRadius = p->m_nDestlockRadius = 0;
}

void InitSoundData(SoundData* s)
{
    // Overwrites the name pointer without freeing it, so this is only for raw memory or after
    // ResetSoundData has released the name.
    s->m_szName = nullptr;
    s->m_pType = nullptr;
    s->m_nStartTime = s->m_nFadeTime = s->m_nLength = s->m_nVoice = 0;
    s->m_nVolume = 1000;
    s->m_fRadius = 400.0f;
    s->m_uFlags = 0;
}

void InitAttachData(AttachData* a)
{
    a->m_pParent = a->m_pFirstChild = a->m_pNextSibling = nullptr;
    a->m_pTransform = nullptr;
    a->m_nAxis[0] = a->m_nAxis[1] = 0;
    a->m_nAxis[2] = 4096;
    a->m_nAngle = 0;
    a->m_nSpot = -1;
    a->m_nWorldScale = 100;
    a->m_nCachedTime = -1;
}

void InitCustomData(CustomData* c)
{
    new (c) CustomData;
    c->m_Name = StrID();
    for (uint32_t& u : c->m_Words)
        u = 0;
    c->m_uFlags = 0;
}

// Children first or parent first, each child's next sibling read before the call.
template <class Fn>
void ForEachChild(GameObject* p, Fn fn)
{
    AttachData* a = p->GetAttachData();
    for (GameObject* c = a ? a->m_pFirstChild : nullptr; c;) {
        AttachData* ca = c->GetAttachData();
        GameObject* pNext = ca ? ca->m_pNextSibling : nullptr;
        fn(c);
        c = pNext;
    }
}

void ResetInterpolations(GameObject* p)
{
    if (ExData* x = p->GetExData()) {
        x->m_PosStart = ptInvalidPos;
        x->m_nPhaseAtMoveStart = 0;
        // Only slots 0 to 2 stop; Clone shows 1 as the angle's and 2 as the axis's. Slots 3 and 4
        // and the start colour and opacity keep their values.
        for (int i = 0; i < 3; ++i)
            x->m_nStartTimes[i] = x->m_nDurations[i] = 0;
        x->m_nAxisStart[0] = x->m_nAxisStart[1] = 0;
        x->m_nAxisStart[2] = 4096;
        x->m_nAngleStart = 0;
        x->m_nDissolveStart = x->m_nDissolveDuration = 0;
        x->m_nDissolveFrom = x->m_nDissolveTo = 100;
    }
    p->m_uGameFlags &= ~gofInterpolating;
}

} // namespace

// The component getters depend on the class flags and InitExData copies the state into channel 0,
// so m_uClassFlags and m_nState must be set before this call.
void GameObject::InitComponents()
{
    if (AttachData* a = GetAttachData())
        InitAttachData(a);
    if (CustomData* c = GetCustomData())
        InitCustomData(c);
    if (PathData* p = GetPathData())
        InitPathData(p);
    if (SoundData* s = GetSoundData())
        InitSoundData(s);
    if (ExData* x = GetExData())
        InitExData(x, m_nState);
}

void ResetSoundData(SoundData* s)
{
    // A name without uSoundNameOwned belongs to someone else and is only dropped.
    if (s->m_szName && (s->m_uFlags & uSoundNameOwned))
        Tamb::MemFree(s->m_szName);
    InitSoundData(s);
}

void MoveSoundData(SoundData* pOld, SoundData* pNew)
{
    *pNew = *pOld;
    // The new record owns the name now. Without clearing pointer and flag, tearing down the old
    // record would free it a second time.
    pOld->m_szName = nullptr;
    pOld->m_uFlags &= ~uSoundNameOwned;
    pOld->m_nVoice = 0;
}

// Frees what the components own but not the block itself. Reallocate nulls the pointers it has
// moved away, so that the old record releases nothing the new one uses.
void GameObject::DestroyComponents()
{
    if (AttachData* a = GetAttachData()) {
        ObjectPool::FreeOther(a->m_pTransform);
        a->m_pTransform = nullptr;
    }
    if (CustomData* c = GetCustomData())
        c->~CustomData();
    if (PathData* p = GetPathData())
        p->~PathData();
    if (SoundData* s = GetSoundData())
        ResetSoundData(s);
    if (ExData* x = GetExData()) {
        Tamb::MemFree(x->m_pTweak);
        DeleteLookatData(x->m_pLookat);
        ObjectPool::FreeOther(x->m_pChannels);
        x->m_pTweak = nullptr;
        x->m_pLookat = nullptr;
        x->m_pChannels = nullptr;
        x->~ExData();
    }
}

// Prepares a bare record with components for reading: no class, entity or handle, and no entry in
// the map. Scale, opacity, colour and fade distances are not set here, so the caller has to fill
// them.
void GameObject::ConstructForRead(uint32_t uClassFlags)
{
    SetPosField(ptInvalidPos);
    m_nAxis[0] = m_nAxis[1] = 0;
    m_nAxis[2] = 4096;
    m_nAngle = 0;
    m_uGameFlags = 0;
    m_pClass = nullptr;
    m_pRenderObject.store(nullptr);
    m_nCachedGroundZ = Tamb::nInvalidZ;
    m_uEnumFlags = 0;
    m_uClassFlags = uClassFlags;
    m_pEntity = nullptr;
    m_hHandle = 0;
    m_nCollection = 0;
    m_nState = 0;
    InitComponents();
}

void GameObject::Construct(ClassInfo* pClass, uint32_t f, const Tamb::Point& p)
{
    IEntityLink* pLink = GetEntityLink();
    SetPosField(ptInvalidPos);
    m_nAxis[0] = m_nAxis[1] = 0;
    m_nAxis[2] = 4096;
    m_nAngle = 0;
    m_uGameFlags = 0;
    m_pClass = pClass;
    m_pRenderObject.store(nullptr);
    m_nCachedGroundZ = Tamb::nInvalidZ;
    m_uEnumFlags = static_cast<uint32_t>(pClass->m_nEnumFlags);
    // cfSyncObject stays out until the last line, so the steps in between, the map's Add among
    // them, see the object without it.
    m_uClassFlags = f & ~cfSyncObject;
    m_pEntity = nullptr;
    m_hHandle = 0;
    m_nCollection = 0;
    m_nScale = 100;
    m_nState = static_cast<int16_t>(pLink->GetIdleState());
    m_uFadeDistances = 0;
    SetColorModifierField(0x646464);
    m_nOpacity = 100;

    InitComponents();
    if (!(f & cfBakeInGrass))
        if (ObjectHandlePool* pPool = ObjectHandlePool::Get())
            m_hHandle = pPool->Allocate(this);
    // Goes through the setter so that the always-renderable list and the dirty groups follow the
    // class's flags.
    SetGameFlags(static_cast<uint64_t>(pClass->m_nGameFlags));
    Entity* pEntity = pClass->m_pEntity;
    // The entity may lack the idle state. Channel 0 took its state in InitComponents, so it has to
    // be corrected along with the object's own.
    if (pEntity && !pLink->HasState(pEntity, m_nState)) {
        m_nState = static_cast<int16_t>(pLink->GetFirstValidState(pEntity, pLink->GetIdleState()));
        if (ExData* x = GetExData())
            x->m_Channel0.m_nState = m_nState;
    }
    SetEntity(pEntity);
    const uint32_t uClassBits = static_cast<uint32_t>(pClass->m_nEnumFlags) & uEntitySurfaceBits;
    // The surface bits copied from the class are cut down to those the entity supports.
    m_uEnumFlags = (m_uEnumFlags & ~uClassBits) | EntitySurfaceBits(pEntity, uClassBits);
    if (f & cfParticles)
        m_uEnumFlags |= efParticles;
    SetColorModifierField(0x646464);
    m_nOpacity = 100;
    SetGameFlags(gofDirtyVisuals | gofDirtyPlacement);
    // The position stays ptInvalidPos through the setup and becomes real just before the map takes
    // the object.
    SetPosField(p);
    if (CMap* pMap = GetCurrentMap())
        pMap->Add(this);
    // Comes after Add because its flag changes are passed on to the map's copy.
    UpdateFadeDistances();
    // The object is in the map already: workers may read the flags (GetComponent).
    std::atomic_ref<uint32_t>(m_uClassFlags).store(f, std::memory_order_relaxed);
}

GameObject* NewGameObject(ClassInfo* pClass, uint32_t uClassFlags, const Tamb::Point& p)
{
    if (!pClass)
        return nullptr;
    CMap* pMap = GetCurrentMap();
    // Capacity is tested before any memory is taken, so a full map leaves nothing to undo. Without
    // a current map the object is still built, just not entered anywhere.
    if (pMap && !pMap->CanTakeObject()) {
        pMap->ReportChunkOverflow();
        return nullptr;
    }
    void* pMem = ObjectPool::AllocGameObject(g_ComponentOffsets[uClassFlags & 0xFF]);
    if (!pMem)
        return nullptr;
    GameObject* pObject = new (pMem) GameObject;
    pObject->Construct(pClass, uClassFlags, p);
    return pObject;
}

GameObject* CreateGameObject(const StrID& idClass, const Tamb::Point& p, uint32_t uExtra)
{
    ClassInfo* pClass = FindClassInfo(idClass);
    if (!pClass)
        return nullptr;
    // The extra flags can only add components: 0x123 contributes 0x23. Clone relies on this when
    // it passes its whole class flag word.
    uint32_t f = (uExtra & 0xFF) | static_cast<uint32_t>(pClass->m_nClassFlags);
    GameObject* pObject = NewGameObject(pClass, f, p);
    if (pObject && (f & cfLuaObject))
        CallCreateLuaObject(pObject);
    return pObject;
}

GameObject* CreateObjectFromClassTemplate(const StrID& idClass, const Tamb::Point& p)
{
    ClassInfo* pClass = FindClassInfo(idClass);
    if (!pClass)
        return nullptr;
    if (pClass->m_TemplateClass.IsEmpty())
        return CreateGameObject(idClass, p, 0);
    // The object is built as the template class, and the script is then told which class it stands
    // for.
    GameObject* pObject = CreateGameObject(pClass->m_TemplateClass, p, 0);
    if (pObject)
        CallSetTemplateOf(pClass->m_TemplateClass, pObject, idClass);
    return pObject;
}

void GameObject::DetachRenderObject()
{
    void* pRender = m_pRenderObject.load();
    // Only the caller that swaps the pointer to null resets the owner. If another thread has
    // changed the pointer since the load, the exchange fails and its render object is left alone.
    if (pRender && m_pRenderObject.compare_exchange_strong(pRender, nullptr))
        GetObjectServices().SetRenderObjectOwner(pRender, nullptr);
}

void GameObject::Destroy()
{
    // A path search may still be using the path data that is destroyed below, so it has to finish
    // first.
    if (GetPathData())
        GetObjectServices().WaitForObjectPath(this);
    if (m_uGameFlags & gofAlwaysRenderable)
        RemoveAlwaysRenderable(this);
    if (m_uGameFlags & gofLookatTarget)
        ForgetLookatObject(this);
    DetachRenderObject();
    if (ObjectHandlePool* pPool = ObjectHandlePool::Get())
        pPool->Release(m_hHandle);
    m_hHandle = 0;
    if (!GetObjectWorld().bRealmTearingDown)
        GetObjectServices().StopObjectSounds(this);
    // The record is freed later: nothing may keep its address.
    GetObjectServices().ReplaceForcedObject(this, nullptr);
    ReleaseObjectTable(this);
    // The block stays allocated; freeing it is a separate step, as the paths without a map show.
    DestroyComponents();
    std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_and(~efAlive, std::memory_order_relaxed);
}

GameObject* GameObject::Reallocate(uint32_t g)
{
    // Replaces the component byte and keeps the class bits: flags 0x102 with g = 0x21 become
    // 0x121. If the result differs from this, the caller must go on with the returned object. A
    // component that g leaves out is not copied and goes down with the old record.
    const uint32_t uNew = (m_uClassFlags & ~0xFFu) | (g & 0xFF);
    if (uNew == m_uClassFlags)
        return this;
    // No ring slot or search may hold the old address once the block has moved.
    if (GetPathData())
        GetObjectServices().WaitForObjectPath(this);
    void* pMem = ObjectPool::AllocGameObject(g_ComponentOffsets[uNew & 0xFF]);
    if (!pMem)
        return this;   // the pool logged the failure; the object stays as it is
    GameObject* n = new (pMem) GameObject;
    std::memcpy(n->m_nPos, m_nPos, sizeof m_nPos);
    std::memcpy(n->m_nAxis, m_nAxis, sizeof m_nAxis);
    n->m_nAngle = m_nAngle;
    n->m_nCachedGroundZ = m_nCachedGroundZ;
    n->m_uGameFlags = m_uGameFlags;
    n->m_pClass = m_pClass;
    n->m_pRenderObject.store(nullptr);
    std::memcpy(n->m_ColorModifier, m_ColorModifier, sizeof m_ColorModifier);
    n->m_nOpacity = m_nOpacity;
    n->m_uEnumFlags = m_uEnumFlags;
    n->m_uClassFlags = uNew;
    n->m_hHandle = m_hHandle;
    n->m_pEntity = m_pEntity;
    n->m_nCollection = m_nCollection;
    n->m_nScale = m_nScale;
    n->m_nState = m_nState;
    n->m_uFadeDistances = m_uFadeDistances;
    // The handle keeps its value and now leads to the new address. It is zeroed in the old record
    // so that a later Destroy there does not release it.
    if (ObjectHandlePool* pPool = ObjectHandlePool::Get())
        pPool->Bind(n->m_hHandle, n);
    m_hHandle = 0;

    if (CustomData* pNew = n->GetCustomData()) {
        if (CustomData* pOld = GetCustomData())
            std::memcpy(static_cast<void*>(pNew), pOld, sizeof(CustomData));
        else
            InitCustomData(pNew);
    }
    if (PathData* pNew = n->GetPathData()) {
        if (PathData* pOld = GetPathData()) {
            // PathData holds containers and an atomic, so it is moved by its constructor instead
            // of being copied as bytes. The old side is then emptied, since the destlock now
            // belongs to the new record.
            new (pNew) PathData(std::move(*pOld));
            GetObjectServices().RekeyPathFollower(this, n);
            pOld->m_pDestlock = nullptr;
            pOld->m_uStatus.store(0, std::memory_order_relaxed);
            pOld->m_Destinations.clear();
            pOld->m_Path.clear();
        } else {
            InitPathData(pNew);
        }
    }
    if (SoundData* pNew = n->GetSoundData()) {
        if (SoundData* pOld = GetSoundData())
            MoveSoundData(pOld, pNew);
        else
            InitSoundData(pNew);
    }
    if (ExData* pNew = n->GetExData()) {
        if (ExData* pOld = GetExData()) {
            std::memcpy(static_cast<void*>(pNew), pOld, sizeof(ExData));
            // The channels, look-at data and tweak are owned by the new record from here on; a
            // pointer left behind would be freed by the old one's DestroyComponents.
            pOld->m_pChannels = nullptr;
            pOld->m_pLookat = nullptr;
            pOld->m_pTweak = nullptr;
        } else {
            InitExData(pNew, n->m_nState);
        }
    }
    if (AttachData* pNew = n->GetAttachData()) {
        if (AttachData* pOld = GetAttachData()) {
            *pNew = *pOld;
            pOld->m_pTransform = nullptr;
            if (GameObject* pParent = pNew->m_pParent)
                if (AttachData* pa = pParent->GetAttachData()) {
                    // Walks the links themselves, so the first child and a later sibling are
                    // replaced the same way and the order of children is kept.
                    GameObject** pp = &pa->m_pFirstChild;
                    while (*pp && *pp != this)
                        pp = &(*pp)->GetAttachData()->m_pNextSibling;
                    if (*pp)
                        *pp = n;
                }
            // The child list came over with the copied component, but each child still points to
            // the old address.
            ForEachChild(n, [&](GameObject* c) { c->GetAttachData()->m_pParent = n; });
        } else {
            // A root's world scale is its own scale, also when the component comes late.
            InitAttachData(pNew);
            pNew->m_nWorldScale = n->m_nScale;
        }
    }

    if (void* pRender = m_pRenderObject.exchange(nullptr)) {
        n->m_pRenderObject.store(pRender);
        GetObjectServices().SetRenderObjectOwner(pRender, n);
    }
    CMap* pMap = GetCurrentMap();
    if (pMap) {
        pMap->ReplaceObject(this, n);
        pMap->DeferDelete(this);
    }
    SetPosField(ptInvalidPos);
    std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_and(~efAlive, std::memory_order_relaxed);
    if (m_uEnumFlags & efWalkable)
        GetObjectServices().ReplaceWalkableOwner(this, n);
    CLuaQuery::ReplaceObject(this, n);
    if (m_uGameFlags & gofAlwaysRenderable) {
        ReplaceAlwaysRenderable(this, n);
        // Cleared directly: the list entry already belongs to the new object, and the later
        // Destroy of the old one tests this bit.
        m_uGameFlags &= ~gofAlwaysRenderable;
    }
    GetObjectServices().RetargetObjectSounds(this, n);
    GetObjectServices().ReplaceForcedObject(this, n);
    // Targets aim at addresses: a moved object is no longer aimed at.
    if (n->m_uGameFlags & gofLookatTarget) {
        ForgetLookatObject(this);
        n->m_uGameFlags &= ~gofLookatTarget;
    }
    RebindObjectTable(this, n);
    if (!pMap) {
        // Nothing would ever collect the old record: tear it down now.
        Destroy();
        ObjectPool::FreeGameObject(this);
    }
    return n;
}

// ---- removal walks

void GameObject::CallDeleteHierarchy(bool bCallOwn, lua_State* L)
{
    if (bCallOwn)
        CallObjectDelete(L, this);
    // Works on a copy because script deletes may change the child list during the walk; IsChildOf
    // then skips children that were detached meanwhile.
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children)
        if (c->IsChildOf(this))
            c->CallDeleteHierarchy(true, L);
}

void GameObject::RemoveHierarchyFromMap()
{
    // Invalidated first, while the object still has its position and its place in the map; both
    // are gone at the end of this method.
    GetObjectServices().InvalidateSurfaces(this, -1, nullptr, 0);
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children)
        if (c->IsChildOf(this))
            c->RemoveHierarchyFromMap();
    if (CMap* pMap = GetCurrentMap())
        pMap->Remove(this);
    SetPosField(ptInvalidPos);
    ResetInterpolations(this);
}

void GameObject::DeleteHierarchy()
{
    // The destlock is unhooked before it is removed, after the path search has finished, so
    // nothing reaches it through this object any more. It goes without a script delete call.
    if (PathData* p = GetPathData()) {
        GetObjectServices().WaitForObjectPath(this);
        GameObject* pLock = p->m_pDestlock;
        p->m_pDestlock = nullptr;
        if (pLock)
            pLock->RemoveFromWorld(false, g_pLuaState);
    }
    // Gathered before the object is handed to the map for deletion, since the loop below still
    // needs them.
    std::vector<GameObject*> children;
    GetChildren(children);
    std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_and(~efAlive, std::memory_order_relaxed);
    if (m_uGameFlags & gofAlwaysRenderable)
        RemoveAlwaysRenderable(this);
    // No look-at target keeps aiming at a removed object.
    if (m_uGameFlags & gofLookatTarget)
        ForgetLookatObject(this);
    GetObjectServices().ForgetRenderedUnit(this);
    DetachRenderObject();
    NoteRemovedObjectTable(this);
    CMap* pMap = GetCurrentMap();
    if (pMap)
        pMap->DeferDelete(this);
    for (GameObject* c : children)
        if (c->IsChildOf(this))
            c->DeleteHierarchy();
    if (!pMap) {
        // Without a map nothing would collect it; the children went above.
        Destroy();
        ObjectPool::FreeGameObject(this);
    }
}

void GameObject::RemoveFromWorld(bool bCallDelete, lua_State* L)
{
    // Makes repeated removal harmless: a dead object returns at once, and so does any object while
    // the realm is torn down.
    if (!IsAlive() || GetObjectWorld().bRealmTearingDown)
        return;
    if (GetPathData())
        GetObjectServices().WaitForObjectPath(this);
    DeferInvalidateScope defer;
    // The scripts run while the whole hierarchy is still attached and in the map. They may remove
    // the object themselves, which is why it is checked again afterwards.
    CallDeleteHierarchy(bCallDelete, L);
    if (!IsAlive())
        return;   // the script's delete already removed it
    // Cuts the link to the parent first, so that the parent does not keep a child that is about to
    // go.
    Detach(this);
    RemoveHierarchyFromMap();
    DeleteHierarchy();
}

void RemoveObjectByHandle(Handle& h)
{
    if (GameObject* p = ResolveHandle(h))
        p->RemoveFromWorld(true, g_pLuaState);
}

GameObject* GameObject::Clone(const StrID& idClass)
{
    DeferInvalidateScope defer;
    StrID id = idClass.IsEmpty() ? GetClassName() : idClass;
    // Passing the class flags gives the copy the components this object has gained since its
    // creation, not just those of its class.
    GameObject* pCopy = CreateGameObject(id, GetPos(), m_uClassFlags);
    if (!pCopy)
        return nullptr;
    if (pCopy->m_pClass && m_pEntity != pCopy->m_pClass->m_pEntity)
        pCopy->SetEntity(m_pEntity);
    GameObject* pResult = pCopy;
    // The script copy may answer with a different object, which replaces the fresh one as the
    // result only if it is alive.
    GameObject* pOther = nullptr;
    if (CallCCopyProperties(pOther, pCopy, this) && pOther && pOther->IsAlive())
        pResult = pOther;
    // This only adds bits; flags the copy has and the source lacks stay on.
    pResult->SetEnumFlags(m_uEnumFlags);
    Tamb::Point axis = GetWorldAxis();
    if (const ExData* x = GetExData()) {
        // The world angle and axis are used because nothing here attaches the copy to the source's
        // parent. With ExData on the source, its timing is passed along so that a running turn
        // continues.
        pResult->SetAngle(GetWorldAngle(), x->m_nStartTimes[1], x->m_nDurations[1]);
        pResult->SetAxis(axis, x->m_nStartTimes[2], x->m_nDurations[2]);
    } else {
        const int32_t nNow = pResult->GetTime();
        pResult->SetAngle(GetWorldAngle(), nNow, 0);
        pResult->SetAxis(axis, nNow, 0);
    }
    pResult->SetScale(m_nScale);
    pResult->SetGameFlags(m_uGameFlags & ~gofEditorSelection);
    pResult->SetState(m_nState, 0, 1000);
    pResult->UpdateFadeDistances();
    const ExData* x = GetExData();
    // Follows the setters, so the source's start values and timings have the last word over what
    // they wrote.
    if (ExData* r = x ? pResult->GetExData() : nullptr) {
        r->m_PosStart = x->m_PosStart;
        std::memcpy(r->m_nAxisStart, x->m_nAxisStart, sizeof r->m_nAxisStart);
        r->m_nAngleStart = x->m_nAngleStart;
        std::memcpy(r->m_ColorStart, x->m_ColorStart, sizeof r->m_ColorStart);
        r->m_nOpacityStart = x->m_nOpacityStart;
        std::memcpy(r->m_nStartTimes, x->m_nStartTimes, sizeof r->m_nStartTimes);
        std::memcpy(r->m_nDurations, x->m_nDurations, sizeof r->m_nDurations);
    }
    if (m_pEntity && GetEntityLink()->GetName(m_pEntity) == StrID("ParticlePlaceholder")) {
        GameObject* pParticle = nullptr;
        if (CallGetPlaceHolderParticle(pParticle, pResult) && pParticle && pParticle->IsAlive())
            pParticle->m_nCollection = m_nCollection;
    }
    return pResult;
}

void GameObject::SetEntity(Entity* pEntity)
{
    Entity* pOld = m_pEntity;
    // Surfaces need refreshing on both sides of the swap, once for what the old entity covered and
    // once for the new one. With either entity null, or no realm, only the pointer and the
    // children's attachment change.
    const bool bSurfaces = GetObjectWorld().bRealm && pOld && pEntity;
    if (!bSurfaces) {
        m_pEntity = pEntity;
        ReattachChildrenToState(m_nState, pEntity, m_nState, pOld);
        return;
    }
    DeferInvalidateScope defer;
    GetObjectServices().InvalidateSurfaces(this, -1, nullptr, 0);
    m_pEntity = pEntity;
    ReattachChildrenToState(m_nState, pEntity, m_nState, pOld);
    GetObjectServices().InvalidateSurfaces(this, -1, nullptr, 0);
}

void GameObject::SetEntityByName(const StrID& idName)
{
    if (idName.IsEmpty()) {
        SetEntity(nullptr);
        return;
    }
    IEntityLink* pLink = GetEntityLink();
    Entity* p = pLink->FindEntity(idName);
    // An unknown name shows the error entity, while an empty name above means no entity at all.
    SetEntity(p ? p : pLink->GetErrorEntity());
}

void GameObject::ChangeEntity(Entity* pEntity)
{
    if (pEntity == m_pEntity)
        return;
    // SetEntity alone leaves flags, fade and render object untouched; the steps below bring them
    // in line with the new entity.
    SetEntity(pEntity);
    const uint32_t uClassBits = m_pClass ? static_cast<uint32_t>(m_pClass->m_nEnumFlags) & uEntitySurfaceBits : 0;
    const uint32_t uKeep = EntitySurfaceBits(pEntity, uClassBits);
    SetEnumFlags(uKeep);
    ClearEnumFlags(uClassBits & ~uKeep);
    UpdateFadeDistances();
    // The render core builds a new render object for an object without one; the dropped one
    // loses its owner so that it is not drawn for this object again.
    if (void* pRender = m_pRenderObject.exchange(nullptr))
        GetObjectServices().SetRenderObjectOwner(pRender, nullptr);
}

int32_t GetFadeCullThreshold()
{
    // The modifier is a percentage: 150 with a radius of 400 gives 600. The product is taken in 64
    // bits.
    return static_cast<int32_t>(int64_t(Vars::vell_DistanceModifier.m_nValue) * Vars::vell_FadeCullRadius.m_nValue / 100);
}

namespace {

int32_t RoundDiv(int64_t a, int64_t b)
{
    // Rounds halves away from zero for a positive divisor: 250 / 100 gives 3 and -250 / 100 gives
    // -3.
    int64_t q = (a < 0 ? a - b / 2 : a + b / 2) / b;
    return static_cast<int32_t>(q);
}

} // namespace

void GameObject::UpdateFadeDistances()
{
    // Both flags are dropped first, so that each outcome below only has to set what applies.
    ClearEnumFlags(efVisibleAfterFCR | efNeverFades);
    bool bRange = false;
    int32_t nFadeStart = 0, nFadeEnd = 0;
    int32_t nLo = 0, nHi = 0;
    if (m_pEntity && GetEntityLink()->GetFadeRange(m_pEntity, nLo, nHi) && nLo > 0 && nHi > 0 && nHi >= nLo) {
        int32_t r = nHi - nLo;
        // Hashing the address spreads objects with the same entity over the range, so they do not
        // all fade at one distance. The pick changes when the object moves to another address.
        uint32_t uHash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)) * 1534524522u;
        int32_t nPick = r == 0 ? nLo : nLo + static_cast<int32_t>((uHash >> 8) % static_cast<uint32_t>(r));
        // The fade band is half the range wide and centred on the pick: for 1000 to 2000 with a
        // pick of 1600 it runs from 1350 to 1850.
        int32_t nStart = nPick - (r / 2) / 2;
        int32_t nEnd = nStart + r / 2;
        AttachData* a = GetAttachData();
        int64_t s = (a && a->m_pParent) ? a->m_nWorldScale : m_nScale;
        // Scale and modifier are both percentages, hence the division by 10000; 100 and 100 leave
        // the distances as they are.
        int64_t m = s * Vars::vell_DistanceModifier.m_nValue;
        nFadeStart = RoundDiv(nStart * m, 10000);
        nFadeEnd = RoundDiv(nEnd * m, 10000);
        bRange = true;
    }
    if ((m_uClassFlags & cfFadeWithParent) && !(m_uEnumFlags & efRoot))
        if (GameObject* pParent = GetParent())
            if (uint32_t P = pParent->m_uFadeDistances) {
                // Undoes the packing below: the high 12 bits hold the end in steps of 2, the low 4
                // the width in steps of 4.
                int32_t e = static_cast<int32_t>(P >> 4) * 2;
                int32_t s = e - static_cast<int32_t>(P & 15) * 4;
                if (s > 0) {
                    nFadeStart = s, nFadeEnd = e;
                    bRange = true;
                }
            }
    // 8190 is the largest end that still fits: 8190 * 8 + 8 is 65528, while 8191 would need a 17th
    // bit.
    if (!bRange || nFadeEnd > 8190) {
        m_uFadeDistances = 0;
        SetEnumFlags(efVisibleAfterFCR | efNeverFades);
    } else {
        if (nFadeEnd > GetFadeCullThreshold())
            SetEnumFlags(efVisibleAfterFCR);
        int32_t nSpan = std::min(15, std::max(0, (nFadeEnd - nFadeStart) >> 2));
        // For 1350 to 1850 the width is capped at 15 steps and the word is 14815, which reads back
        // as 1790 to 1850. A stored fade is thus at most 60 units wide.
        m_uFadeDistances = static_cast<uint16_t>(((nFadeEnd * 8 + 8) & 0xFFF0) | nSpan);
    }
    // Children may depend on this object's scale and packed fade, so they are recomputed after it.
    ForEachChild(this, [](GameObject* c) { c->UpdateFadeDistances(); });
}

bool GameObject::IsOutsideMap() const
{
    const ObjectWorld& w = GetObjectWorld();
    if (!w.bRealm)
        return false;
    return m_nPos[0] < 0 || m_nPos[1] < 0 || m_nPos[0] >= w.nTerrainWidth || m_nPos[1] >= w.nTerrainHeight;
}

void GameObject::SetAnimSpeedModifier(int32_t nValue)
{
    ExData* x = GetExData();
    if (!x)
        return;
    int32_t v = std::min(65535, std::max(0, nValue));
    if (v == x->m_nAnimSpeedModifier)
        return;
    // Each playing channel continues its phase from now at the old modifier.
    uint32_t uReissued = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // Channel 0 lives inside ExData and channels 1 to 3 in the separate array, which may not
        // be allocated.
        const AnimChannel* c = i == 0 ? &x->m_Channel0 : (x->m_pChannels ? &x->m_pChannels[i - 1] : nullptr);
        if (c && c->m_nState != -1) {
            RestartChannelTiming(i);
            uReissued |= 1u << i;
        }
    }
    if ((m_uGameFlags & gofSyncState) && GetAttachData())
        ForEachChild(this, [&](GameObject* c) {
            if (c->m_uGameFlags & gofSyncState)
                c->SetAnimSpeedModifier(nValue);
        });
    x->m_nAnimSpeedModifier = static_cast<uint16_t>(v);
    // Marks just the channels whose timing was restarted, one bit per channel.
    x->m_uAnimDirtyMask |= uReissued;
}

int32_t GameObject::GetAnimSpeedModifier()
{
    ExData* x = GetExData();
    return x ? x->m_nAnimSpeedModifier : 1000;
}

bool GameObject::SetDepositionType(const char* szName)
{
    CustomData* c = GetCustomData();
    if (Vars::vell_EnableDeposition.m_nValue == 0 || !c)
        return false;
    // Null, an empty string and "None" all switch deposition off.
    if (szName && *szName && std::strcmp(szName, "None") != 0) {
        c->m_Name = StrID(szName);
        c->m_uFlags |= 1;
        SetGameFlags(gofDirtyVisuals | gofDeposition | gofDirtyRenderObject);
    } else {
        ClearGameFlags(gofDeposition);
        c->m_Name = StrID();
        c->m_uFlags |= 1;
        // ClearGameFlags raises the dirty bits only if deposition was on; setting them here forces
        // the rebuild in either case.
        m_uGameFlags |= gofDirtyVisuals | gofDirtyRenderObject;
    }
    return true;
}

void GameObject::DetachFromMap()
{
    ForEachChild(this, [](GameObject* c) { c->DetachFromMap(); });
    // The object is moved to the invalid position instead of being removed, so it stays alive and
    // keeps its children.
    if (CMap* pMap = GetCurrentMap())
        pMap->Move(this, ptInvalidPos);
    SetPosField(ptInvalidPos);
    ResetInterpolations(this);
}

// ---------------------------------------------------------------------------------------------
// Flags

void GameObject::SetGameFlags(uint64_t f)
{
    // Only bits that were off count. Setting a flag that is already on raises nothing, so a setter
    // that changes data behind such a flag must raise the dirty bit itself.
    uint64_t n = f & ~m_uGameFlags;
    if (!n)
        return;
    if (n & gofPlacementGroup)
        n |= gofDirtyPlacement;
    if (n & gofVisualGroup)
        n |= gofDirtyVisuals;
    if (n & gofRenderGroup)
        n |= gofDirtyRenderObject;
    m_uGameFlags |= n;
    if (n & gofAlwaysRenderable)
        AddAlwaysRenderable(this);
    if ((m_uEnumFlags & efBakedTerrainDecal) && (n & gofDirtyVisuals) && GetObjectWorld().bRealm) {
        GetObjectServices().AddTerrainTypeDirtyBox(this);
        m_uGameFlags &= ~gofDirtyVisuals;
    }
}

void GameObject::ClearGameFlags(uint64_t f)
{
    uint64_t c = f & m_uGameFlags;
    if (!c)
        return;
    uint64_t uRaise = 0;
    if (c & gofPlacementGroup)
        uRaise |= gofDirtyPlacement;
    if (c & gofVisualGroup)
        uRaise |= gofDirtyVisuals;
    if (c & gofRenderGroup)
        uRaise |= gofDirtyRenderObject;
    // The dirty bits are added after the clearing, so they survive even if the caller asked to
    // clear them together with a flag of their group.
    m_uGameFlags = (m_uGameFlags & ~c) | uRaise;
    if (c & gofAlwaysRenderable)
        RemoveAlwaysRenderable(this);
}

void GameObject::SetHierarchyGameFlags(uint64_t f)
{
    SetGameFlags(f);
    ForEachChild(this, [f](GameObject* c) { c->SetHierarchyGameFlags(f); });
}

void GameObject::ClearHierarchyGameFlags(uint64_t f)
{
    ClearGameFlags(f);
    ForEachChild(this, [f](GameObject* c) { c->ClearHierarchyGameFlags(f); });
}

void GameObject::SetEnumFlags(uint32_t f)
{
    uint32_t n = f & ~m_uEnumFlags;
    if (!n)
        return;
    // The path task's lock tests read the flags of other units meanwhile.
    std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_or(n, std::memory_order_relaxed);
    CMap* pMap = GetCurrentMap();
    if (!pMap)
        return;
    // The map's chunks keep a copy of the enum flags, so each change made here has to be passed
    // on.
    pMap->UpdateObjectFlags(this, m_uEnumFlags);
    if (n & efSurfaceSet)
        GetObjectServices().InvalidateSurfaces(this, -1, nullptr, (n & efVisible) ? 1 : 0);
    if ((n & efVisibleOnMinimap) && IsPlaced())
        pMap->AddMinimapDirtyPoint(GetPos());
    // Tests the whole word, so any newly set flag on a baked decal marks the terrain under it.
    if (m_uEnumFlags & efBakedTerrainDecal)
        GetObjectServices().AddTerrainTypeDirtyBox(this);
}

void GameObject::ClearEnumFlags(uint32_t f)
{
    uint32_t c = f & m_uEnumFlags;
    if (!c)
        return;
    CMap* pMap = GetCurrentMap();
    if ((c & efSurfaceSet) && IsPlaced()) {
        // The surfaces are invalidated while the bits are still on, and the scope stays open until
        // the bits and the map's copy have changed.
        DeferInvalidateScope defer;
        GetObjectServices().InvalidateSurfaces(this, -1, nullptr, (c & efVisible) ? 1 : 0);
        std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_and(~c, std::memory_order_relaxed);
        if (pMap)
            pMap->UpdateObjectFlags(this, m_uEnumFlags);
    } else {
        std::atomic_ref<uint32_t>(m_uEnumFlags).fetch_and(~c, std::memory_order_relaxed);
        if (pMap)
            pMap->UpdateObjectFlags(this, m_uEnumFlags);
    }
    if (!pMap)
        return;
    if ((c & efVisibleOnMinimap) && IsPlaced())
        pMap->AddMinimapDirtyPoint(GetPos());
    // Looks at the cleared bits, because the object's own word no longer shows that it was a baked
    // decal.
    if (c & efBakedTerrainDecal)
        GetObjectServices().AddTerrainTypeDirtyBox(this);
}

void GameObject::SetHierarchyEnumFlags(uint32_t f)
{
    // One scope spans the whole subtree, so the invalidations of all levels are deferred together.
    DeferInvalidateScope defer;
    SetEnumFlags(f);
    ForEachChild(this, [f](GameObject* c) { c->SetHierarchyEnumFlags(f); });
}

void GameObject::ClearHierarchyEnumFlags(uint32_t f)
{
    DeferInvalidateScope defer;
    ClearEnumFlags(f);
    ForEachChild(this, [f](GameObject* c) { c->ClearHierarchyEnumFlags(f); });
}

// An atomic cannot be moved, so the status is loaded and stored anew; Reallocate has already
// waited for the path search by then. The containers are taken over, but m_pDestlock is only
// copied, so the caller must clear it in the source.
PathData::PathData(PathData&& o) noexcept
    : m_pDestlock(o.m_pDestlock), m_uStatus(o.m_uStatus.load(std::memory_order_relaxed)), m_Start(o.m_Start),
      m_Destinations(std::move(o.m_Destinations)), m_Path(std::move(o.m_Path)), m_nMaxRange(o.m_nMaxRange),
      m_nMinRange(o.m_nMinRange), m_PathBounds(o.m_PathBounds), m_nMoveState(o.m_nMoveState),
      m_nWaitState(o.m_nWaitState), m_nRotation(o.m_nRotation), m_nStepLength(o.m_nStepLength),
      m_nSpeed(o.m_nSpeed), m_uMoveSpeed(o.m_uMoveSpeed), m_nLegEndTime(o.m_nLegEndTime),
      m_nCollisionRadius(o.m_nCollisionRadius), m_nDestlockRadius(o.m_nDestlockRadius)
{
}

} // namespace Kesh
