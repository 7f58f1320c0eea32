/*
 * Moves game objects to and from a stream with the same functions for both directions, so the
 * order of the calls is the format. PersistObjectRef writes a body at an object's first occurrence
 * and a table index after that; bodies come back to it through their attach and path links. On a
 * read, ReadGameObjectHead builds a bare object, GameObject::Persist fills it, and
 * FinishReadObjects must run once the whole graph is there, to check links and derive scales. An
 * open ObjectReadTracker records the objects built, so that a failed read can free them.
 */
#include "objects/objPersist.h"
#include "objects/objLookat.h"

#include <cstring>
#include <unordered_map>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPointPersist.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entRegistry.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"

namespace Kesh {

using Tamb::ErrorText;
using Tamb::IPersistStream;

namespace {

// The innermost open tracker, or null. Trackers form a stack through m_pPrevious.
ObjectReadTracker* s_pTracker = nullptr;

// A null ErrorText is success; anything else leaves the calling function at once, with the stream
// somewhere inside the record. The do/while makes the macro one statement, so it can stand under
// an if or for without braces.
#define KESH_PERSIST(expr)                  \
    do {                                    \
        if (ErrorText e_ = (expr))          \
            return e_;                      \
    } while (0)

ErrorText PersistObjectClassName(IPersistStream* s, GameObject* o)
{
    StrID name = s->IsWriting() ? o->GetClassName() : StrID();
    KESH_PERSIST(Tamb::PersistStrID(s, name));
    if (s->IsWriting())
        return nullptr;
    ClassInfo* pClass = FindClassInfo(name);
    if (!pClass) {
        if (Debug::g_bVerbose)
            Debug::Log(g_LogGO,
                       "Trying to load object of non-existing class '%s'! You're probably trying to load an "
                       "incompatible savegame.",
                       name.c_str());
        pClass = FindClassInfo(StrID("UnpersistedMissingClass"));
    }
    // Every object needs a class record: without even the stand-in the object cannot live.
    if (!pClass)
        return Tamb::ReturnError(Tamb::errPersistError, "no class record for '%s'", name.c_str());
    o->m_pClass = pClass;
    return nullptr;
}

ErrorText PersistEntityName(IPersistStream* s, GameObject* o)
{
    IEntityLink* pLink = GetEntityLink();
    StrID name;
    // A name is written only for an entity that differs from the class's own. The empty name
    // therefore means the class default on reading, which is why the class must be persisted
    // before the entity.
    if (s->IsWriting() && o->m_pEntity && o->m_pEntity != o->m_pClass->m_pEntity)
        name = pLink->GetName(o->m_pEntity);
    KESH_PERSIST(Tamb::PersistStrID(s, name));
    if (s->IsWriting())
        return nullptr;
    if (name.IsEmpty())
        o->SetEntity(o->m_pClass->m_pEntity);
    else
        o->SetEntityByName(name);
    return nullptr;
}

// Spot of an attached object: type name, ordinal among the spots of that type in the parent's
// state that carry the same annotation, and (v >= 12) the annotation.
ErrorText PersistAttachSpot(IPersistStream* s, GameObject* pParent, AttachData& a)
{
    Entity* pEntity = pParent ? pParent->m_pEntity : nullptr;
    StrID type, note;
    int16_t nOrdinal = -1;
    if (s->IsWriting() && a.m_nSpot >= 0 && pEntity && pEntity->HasSpot(a.m_nSpot)) {
        const int32_t nType = pEntity->GetSpotTypeId(a.m_nSpot);
        type = GetSpotTypeName(nType);
        note = pEntity->GetSpotNote(a.m_nSpot);
        int32_t nFirst = 0, nEnd = 0;
        pEntity->GetSpotRange(pParent->m_nState, nType, nFirst, nEnd);
        // Counts the spots with the same note up to and including this one. If the range is 10 to
        // 14 (end excluded) with notes a, b, a, a, then spot 12 is the second "a": n is 2 and the
        // ordinal written is 1.
        int32_t n = 0;
        for (int32_t i = std::max(nFirst, 0); i < nEnd && i <= a.m_nSpot; ++i)
            if (pEntity->GetSpotNote(i) == note)
                ++n;
        nOrdinal = int16_t(n > 0 ? n - 1 : 0);
    }
    KESH_PERSIST(Tamb::PersistStrID(s, type));
    KESH_PERSIST(s->PersistInt16(&nOrdinal));
    if (s->version >= 12)
        KESH_PERSIST(Tamb::PersistStrID(s, note));
    if (s->IsWriting())
        return nullptr;

    a.m_nSpot = -1;
    if (nOrdinal < 0 || !pEntity)
        return nullptr;
    int32_t nType = GetSpotTypeIndex(type);
    int32_t nWanted = nOrdinal;
    // A spot type this session does not know falls back to the first origin spot, since the stored
    // ordinal counted spots of another type.
    if (nType < 0) {
        nType = GetOriginSpotType();
        nWanted = 0;
    }
    int32_t nFirst = 0, nEnd = 0;
    pEntity->GetSpotRange(pParent->m_nState, nType, nFirst, nEnd);
    if (nFirst < 0 || nEnd <= nFirst)
        return nullptr;
    int32_t nLastMatch = -1, nSeen = 0;
    // Ordinal 1 stops at the second spot with a matching note. With fewer matches than wanted, the
    // last match is kept. With none, the ordinal counts from the start of the range regardless of
    // notes, held to the last spot: range 10 to 14 and ordinal 6 give spot 13.
    for (int32_t i = nFirst; i < nEnd; ++i) {
        if (pEntity->GetSpotNote(i) != note)
            continue;
        nLastMatch = i;
        if (nSeen++ == nWanted)
            break;
    }
    a.m_nSpot = nLastMatch >= 0 ? nLastMatch : std::min(nFirst + nWanted, nEnd - 1);
    return nullptr;
}

// Nothing in the stream says which components follow. Both sides derive that from the class flags
// the object was built with, so the order here must stay as it is, or saved data lands in the
// wrong component.
ErrorText PersistComponents(IPersistStream* s, GameObject* o)
{
    if (AttachData* a = o->GetAttachData())
        KESH_PERSIST(PersistAttachData(s, o, *a));
    if (CustomData* c = o->GetCustomData())
        KESH_PERSIST(PersistCustomData(s, *c));
    if (PathData* p = o->GetPathData())
        KESH_PERSIST(PersistPathData(s, o, *p));
    if (SoundData* sd = o->GetSoundData())
        KESH_PERSIST(PersistSoundData(s, *sd));
    if (ExData* x = o->GetExData())
        KESH_PERSIST(PersistExData(s, *x));
    return nullptr;
}

ErrorText PersistBodyHead(IPersistStream* s, GameObject* o)
{
    KESH_PERSIST(PersistObjectClassName(s, o));
    KESH_PERSIST(PersistEntityName(s, o));
    if (s->flags & uStreamHasHandles) {
        Handle h = o->m_hHandle;
        KESH_PERSIST(PersistHandle(s, h));
        if (!s->IsWriting() && !IsNoneHandle(h)) {
            ObjectHandlePool* pPool = ObjectHandlePool::Get();
            // Resolve gets a copy, so the handle that is bound and stored stays exactly as read. A
            // handle that already resolves belongs to another object, and two owners would make
            // every later lookup ambiguous.
            Handle hBound = h;
            if (pPool && pPool->Resolve(hBound))
                return Tamb::ReturnError(Tamb::errPersistError, "handle 0x%08x bound twice", uint32_t(h));
            if (pPool)
                pPool->Bind(h, o);
            o->m_hHandle = h;
        }
    }
    int64_t nGame = int64_t(o->m_uGameFlags);
    KESH_PERSIST(s->PersistInt64(&nGame));
    KESH_PERSIST(s->PersistUInt32(&o->m_uEnumFlags));
    int32_t pos[3] = {o->m_nPos[0], o->m_nPos[1], o->m_nPos[2]};
    for (int32_t& v : pos)
        KESH_PERSIST(s->PersistInt32(&v));
    AxisAngle16 r{o->m_nAxis[0], o->m_nAxis[1], o->m_nAxis[2], o->m_nAngle};
    KESH_PERSIST(PersistAxisAngle16(r, s));
    uint16_t nCollection = uint16_t(o->m_nCollection);
    KESH_PERSIST(s->PersistUInt16(&nCollection));
    KESH_PERSIST(s->PersistUInt16(&o->m_nScale));
    int32_t nState = o->m_nState;
    KESH_PERSIST(PersistStateName(s, nState));
    // The values above travel through locals, and only a read stores them, so writing leaves these
    // fields of the object untouched.
    if (!s->IsWriting()) {
        // The map files the object when the map's read adds it; the caches start empty.
        o->SetPosField(Tamb::Point(pos[0], pos[1], pos[2]));
        o->m_uGameFlags = uint64_t(nGame);
        o->m_nAxis[0] = r.x, o->m_nAxis[1] = r.y, o->m_nAxis[2] = r.z, o->m_nAngle = r.angle;
        o->m_nCollection = int16_t(nCollection);
        o->m_nState = int16_t(nState);
    }
    return nullptr;
}

} // namespace

// ---- object references

ErrorText PersistObjectRef(IPersistStream* s, GameObject*& rp)
{
    if (s->IsWriting()) {
        uint32_t tag = uObjRefNull;
        if (!rp)
            return s->PersistUInt32(&tag);
        const uint32_t uIndex = s->FindObjectIndex(rp);
        if (uIndex != 0xFFFFFFFFu) {
            tag = uObjRefIndex;
            uint32_t i = uIndex;
            KESH_PERSIST(s->PersistUInt32(&tag));
            return s->PersistUInt32(&i);
        }
        // The object enters the table before its body is written. A child met inside that body
        // then finds its parent by index; otherwise parent and child would write each other
        // without end. If the parent got index 5, the child's parent link is just uObjRefIndex and
        // 5.
        s->AddObject(rp);
        tag = uObjRefBody;
        KESH_PERSIST(s->PersistUInt32(&tag));
        return rp->Persist(s);
    }
    rp = nullptr;
    uint32_t tag = 0;
    KESH_PERSIST(s->PersistUInt32(&tag));
    if (tag == uObjRefNull)
        return nullptr;
    if (tag == uObjRefIndex) {
        uint32_t i = 0;
        KESH_PERSIST(s->PersistUInt32(&i));
        const void* p = s->GetObject(i);
        // Texts and sound types share the table: only an entry made for an object is one.
        if (!p || s->GetObjectKind(i) != uEntryGameObject)
            return Tamb::ReturnError(Tamb::errPersistError, "object index %u", i);
        rp = static_cast<GameObject*>(const_cast<void*>(p));
        return nullptr;
    }
    // The entry is reserved first so that references inside the body resolve.
    const uint32_t uIndex = s->AddObject(nullptr);
    GameObject* pNew = nullptr;
    KESH_PERSIST(ReadGameObjectHead(s, pNew));
    // The slot must be filled between the head and the body. While it is null, a reference to it
    // is refused by the test above; once filled, links inside the body resolve to this object
    // although most of its fields are still unread.
    s->SetObject(uIndex, pNew);
    s->SetObjectKind(uIndex, uEntryGameObject);
    rp = pNew;
    // If the body fails, rp already points to the half-read object. Freeing it is left to the
    // tracker that recorded it.
    return pNew->Persist(s);
}

ErrorText ReadGameObjectHead(IPersistStream* s, GameObject*& rp)
{
    rp = nullptr;
    uint32_t uClassFlags = 0;
    KESH_PERSIST(s->PersistUInt32(&uClassFlags));
    // Room in the map is checked before any memory is taken, so a refusal here leaves nothing to
    // undo.
    if (CMap* pMap = GetCurrentMap(); pMap && !pMap->CanTakeObject())
        return Tamb::ReturnError(Tamb::errPersistError, "the object map has no room for more objects");
    // The low byte of the class flags selects the component layout that is passed to the
    // allocator. The mask keeps the index within 0 to 255 whatever the stream holds.
    void* pMem = ObjectPool::AllocGameObject(g_ComponentOffsets[uClassFlags & 0xFF]);
    if (!pMem)
        return Tamb::ReturnError(Tamb::errPersistError, "out of object memory");
    GameObject* o = new (pMem) GameObject;
    o->ConstructForRead(uClassFlags);
    o->m_nScale = 100;
    o->m_uFadeDistances = 0;
    o->SetColorModifierField(0x646464);
    o->m_nOpacity = 100;
    // Recorded before any further read can fail, so FreeUnplaced can reach the object from here
    // on.
    if (s_pTracker)
        s_pTracker->Add(o);
    rp = o;
    return nullptr;
}

ErrorText GameObject::Persist(IPersistStream* s)
{
    // Written here but read in ReadGameObjectHead, because the flags decide how the object is
    // allocated and so are needed before it exists. On a read this function starts just after
    // them.
    if (s->IsWriting())
        KESH_PERSIST(s->PersistUInt32(&m_uClassFlags));
    KESH_PERSIST(PersistBodyHead(s, this));
    KESH_PERSIST(PersistComponents(s, this));
    if (!s->IsWriting()) {
        m_uGameFlags |= gofDirtyVisuals | 0x40;
        m_nCachedGroundZ = Tamb::nInvalidZ;
        m_pRenderObject.store(nullptr);
    }
    // Colour takes the low 24 bits and opacity the top byte: colour 0x646464 with opacity 100
    // travels as 0x64646464.
    uint32_t uColor = GetColorModifier() | uint32_t(m_nOpacity) << 24;
    KESH_PERSIST(s->PersistUInt32(&uColor));
    SetColorModifierField(uColor & 0xFFFFFF);
    m_nOpacity = uint8_t(uColor >> 24);
    return nullptr;
}

// ---- components

ErrorText PersistStateName(IPersistStream* s, int32_t& nState)
{
    // States travel by name, so a save does not depend on the numbering of states in the session
    // that wrote it.
    StrID name = s->IsWriting() ? StrID(GetStateName(nState)) : StrID();
    KESH_PERSIST(Tamb::PersistStrID(s, name));
    if (!s->IsWriting())
        nState = GetStateIndex(name);
    return nullptr;
}

ErrorText PersistAttachData(IPersistStream* s, GameObject* o, AttachData& a)
{
    (void)o;
    KESH_PERSIST(PersistObjectRef(s, a.m_pFirstChild));
    KESH_PERSIST(PersistObjectRef(s, a.m_pNextSibling));
    KESH_PERSIST(PersistObjectRef(s, a.m_pParent));
    // The parent link has to be read first, since the spot is looked up in the parent's entity and
    // state. Both are set in the body head, ahead of all components, so they are valid even when
    // this child is being read from inside its parent's body.
    KESH_PERSIST(PersistAttachSpot(s, a.m_pParent, a));
    bool bTransform = a.m_pTransform != nullptr;
    KESH_PERSIST(s->PersistBool(&bTransform));
    if (bTransform) {
        AttachTransform t{};
        if (a.m_pTransform)
            t = *a.m_pTransform;
        int32_t* fields[7] = {&t.m_nOffset[0], &t.m_nOffset[1], &t.m_nOffset[2], &t.m_nAxis[0],
                              &t.m_nAxis[1],   &t.m_nAxis[2],   &t.m_nAngle};
        for (int32_t* p : fields)
            KESH_PERSIST(s->PersistInt32(p));
        if (!s->IsWriting()) {
            // The transform is optional and comes from the object pool only when the stream has
            // one. It is filled from a local, so a read that fails among the seven fields leaves
            // no partly filled transform behind.
            if (!a.m_pTransform)
                a.m_pTransform = static_cast<AttachTransform*>(ObjectPool::AllocOther(sizeof(AttachTransform)));
            if (!a.m_pTransform)
                return Tamb::ReturnError(Tamb::errPersistError, "out of object memory");
            *a.m_pTransform = t;
        }
    }
    uint32_t uScale = uint32_t(a.m_nWorldScale);
    KESH_PERSIST(s->PersistUInt32(&uScale));
    a.m_nWorldScale = int32_t(uScale);
    if (!s->IsWriting())
        a.m_nCachedTime = -1;
    return nullptr;
}

ErrorText PersistCustomData(IPersistStream* s, CustomData& c)
{
    KESH_PERSIST(Tamb::PersistStrID(s, c.m_Name));
    for (uint32_t& u : c.m_Words)
        KESH_PERSIST(s->PersistUInt32(&u));
    // Older saves kept the frame-animation word split over two slots.
    if (!s->IsWriting() && s->version < 14)
        c.m_Words[7] = (c.m_Words[6] & 0xFFFF) * 65536 + (c.m_Words[7] & 0xFF);
    return nullptr;
}

ErrorText PersistPathData(IPersistStream* s, GameObject* o, PathData& p)
{
    const bool bWriting = s->IsWriting() != 0;
    // The wait comes before any field is touched, so that the path being saved is not still being
    // worked on.
    if (bWriting)
        GetObjectServices().WaitForObjectPath(o);
    KESH_PERSIST(PersistObjectRef(s, p.m_pDestlock));
    uint32_t uStatus = p.m_uStatus.load(std::memory_order_relaxed);
    int32_t nFlags = int32_t(uStatus);
    KESH_PERSIST(s->PersistInt32(&nFlags));
    int32_t start[3] = {p.m_Start.x, p.m_Start.y, p.m_Start.z};
    for (int32_t& v : start)
        KESH_PERSIST(s->PersistInt32(&v));
    KESH_PERSIST(Tamb::PersistPointList(s, p.m_Destinations));
    KESH_PERSIST(Tamb::PersistPointList(s, p.m_Path));
    KESH_PERSIST(s->PersistInt32(&p.m_nMaxRange));
    KESH_PERSIST(s->PersistInt32(&p.m_nMinRange));
    // Streams before version 8 hold these two states as bare indices, which are taken as they are.
    if (s->version >= 8) {
        KESH_PERSIST(PersistStateName(s, p.m_nMoveState));
        KESH_PERSIST(PersistStateName(s, p.m_nWaitState));
    } else {
        KESH_PERSIST(s->PersistInt32(&p.m_nMoveState));
        KESH_PERSIST(s->PersistInt32(&p.m_nWaitState));
    }
    KESH_PERSIST(s->PersistInt32(&p.m_nRotation));
    // Takes up values that older formats had and the current one lacks; they must still be read to
    // stay in step. A version 9 stream has five of them in this record: one here, one after the
    // leg end time and three more after that.
    int32_t nDropped = 0;
    if (s->version < 13)
        KESH_PERSIST(s->PersistInt32(&nDropped));
    KESH_PERSIST(s->PersistInt32(&p.m_nStepLength));
    KESH_PERSIST(s->PersistInt32(&p.m_nSpeed));
    KESH_PERSIST(s->PersistUInt32(&p.m_uMoveSpeed));
    KESH_PERSIST(s->PersistInt32(&p.m_nLegEndTime));
    if (s->version < 10)
        KESH_PERSIST(s->PersistInt32(&nDropped));
    if (s->version < 11)
        for (int i = 0; i < 3; ++i)
            KESH_PERSIST(s->PersistInt32(&nDropped));
    KESH_PERSIST(s->PersistInt32(&p.m_nCollisionRadius));
    KESH_PERSIST(s->PersistInt32(&p.m_nDestlockRadius));
    if (!bWriting) {
        p.m_Start = Tamb::Point(start[0], start[1], start[2]);
        // The follower registration is made again when the loaded world goes live.
        p.m_uStatus.store(uint32_t(nFlags), std::memory_order_relaxed);
    }
    return nullptr;
}

ErrorText PersistSoundData(IPersistStream* s, SoundData& sd)
{
    const bool bWriting = s->IsWriting() != 0;
    // From version 6 on, a leading byte of 1 stands for a sound without a name and ends the record
    // there. The reader then resets its component instead of keeping old contents.
    if (s->version >= 6) {
        uint8_t bNone = sd.m_szName == nullptr ? 1 : 0;
        KESH_PERSIST(s->PersistUInt8(&bNone));
        if (bNone) {
            if (!bWriting)
                ResetSoundData(&sd);
            return nullptr;
        }
    }
    if (bWriting) {
        uint32_t n = sd.m_szName ? uint32_t(std::strlen(sd.m_szName)) : 0;
        KESH_PERSIST(s->PersistUInt32(&n));
        if (n)
            KESH_PERSIST(s->PersistRaw(sd.m_szName, n));
    } else {
        ResetSoundData(&sd);
        uint32_t n = 0;
        KESH_PERSIST(s->PersistUInt32(&n));
        // The length comes from the stream, so it is checked against what can still be read before
        // memory of that size is requested.
        KESH_PERSIST(s->CheckReadable(n));
        char* psz = static_cast<char*>(Tamb::MemAlloc(size_t(n) + 1));
        if (!psz)
            return Tamb::ReturnError(Tamb::errPersistError, "out of memory");
        // The component takes ownership before the characters are read. If that read fails, the
        // buffer is already marked as owned and is not lost.
        sd.m_szName = psz;
        sd.m_uFlags |= uSoundNameOwned;
        KESH_PERSIST(s->PersistRaw(psz, n));
        psz[n] = 0;
    }

    // The sound type: 0 none, 1 + index of a type written before, 2 + its name.
    uint8_t tag = 0;
    // A type already in the stream's table is written as its index, a new one as its name, and one
    // for which no name is found as 0, which reads back as no type.
    if (bWriting && sd.m_pType) {
        const uint32_t i = s->FindObjectIndex(sd.m_pType);
        const char* szName = i == 0xFFFFFFFFu ? GetObjectServices().GetSoundTypeName(sd.m_pType) : nullptr;
        tag = i != 0xFFFFFFFFu ? 1 : szName ? 2 : 0;
        KESH_PERSIST(s->PersistUInt8(&tag));
        if (tag == 1) {
            uint32_t idx = i;
            KESH_PERSIST(s->PersistUInt32(&idx));
        } else if (tag == 2) {
            s->AddObject(sd.m_pType);
            std::string sName(szName);
            KESH_PERSIST(Tamb::PersistString(s, sName));
        }
    } else {
        KESH_PERSIST(s->PersistUInt8(&tag));
        if (!bWriting) {
            sd.m_pType = nullptr;
            if (tag == 1) {
                uint32_t idx = 0;
                KESH_PERSIST(s->PersistUInt32(&idx));
                // Game objects and sound types share one table, so the kind must match before the
                // entry is cast. An index that belongs to an object ends the read with an error.
                if (s->GetObjectKind(idx) != uEntrySoundType)
                    return Tamb::ReturnError(Tamb::errPersistError, "sound type index %u", idx);
                sd.m_pType = static_cast<Tamb::SoundType*>(const_cast<void*>(s->GetObject(idx)));
            } else if (tag == 2) {
                std::string sName;
                KESH_PERSIST(Tamb::PersistString(s, sName));
                sd.m_pType = GetObjectServices().FindSoundTypeByName(sName.c_str());
                // The entry is added even when the name is unknown here and the type is null. The
                // writer added one at this point too, and skipping it would shift every later
                // index.
                const uint32_t idx = s->AddObject(sd.m_pType);
                s->SetObjectKind(idx, uEntrySoundType);
            } else if (tag != 0) {
                return Tamb::ReturnError(Tamb::errPersistError, "sound type tag %u", tag);
            }
        }
    }
    KESH_PERSIST(s->PersistInt32(&sd.m_nStartTime));
    KESH_PERSIST(s->PersistInt32(&sd.m_nFadeTime));
    KESH_PERSIST(s->PersistInt32(&sd.m_nLength));
    KESH_PERSIST(s->PersistInt32(&sd.m_nVolume));
    KESH_PERSIST(s->PersistFloat(&sd.m_fRadius));
    uint32_t uFlags = sd.m_uFlags;
    KESH_PERSIST(s->PersistUInt32(&uFlags));
    if (!bWriting) {
        // The writer's name may have been borrowed from a sound bank, so its flags can lack the
        // owned mark. This copy was allocated above, hence the mark is forced. A voice id means
        // nothing outside the session that played it, so it starts at 0.
        sd.m_uFlags = uFlags | uSoundNameOwned;
        sd.m_nVoice = 0;
    }
    return nullptr;
}

// The animation part of the Ex component: channel 0, then the three extra channels when the
// object has them.
static ErrorText PersistExChannels(IPersistStream* s, ExData& x)
{
    KESH_PERSIST(PersistAnimChannel(s, x.m_Channel0));
    bool bExtra = x.m_pChannels != nullptr;
    KESH_PERSIST(s->PersistBool(&bExtra));
    if (!bExtra)
        return nullptr;
    if (!s->IsWriting() && !x.m_pChannels) {
        auto* p = static_cast<AnimChannel*>(ObjectPool::AllocChannelArray());
        if (!p)
            return Tamb::ReturnError(Tamb::errPersistError, "out of object memory");
        // All three channels are initialised before the array is attached to the component, so a
        // read that fails at the first one still leaves the other two in a defined state.
        for (int i = 0; i < 3; ++i)
            p[i].Init(-1);
        x.m_pChannels = p;
    }
    for (int i = 0; i < 3; ++i)
        KESH_PERSIST(PersistAnimChannel(s, x.m_pChannels[i]));
    return nullptr;
}

ErrorText PersistExData(IPersistStream* s, ExData& x)
{
    const bool bWriting = s->IsWriting() != 0;
    int32_t posStart[3] = {x.m_PosStart.x, x.m_PosStart.y, x.m_PosStart.z};
    for (int32_t& v : posStart)
        KESH_PERSIST(s->PersistInt32(&v));
    KESH_PERSIST(s->PersistInt32(&x.m_nPhaseAtMoveStart));
    for (int16_t& v : x.m_nAxisStart)
        KESH_PERSIST(s->PersistInt16(&v));
    KESH_PERSIST(s->PersistInt16(&x.m_nAngleStart));
    // Opacity goes in the top byte, followed by the three colour bytes: colour 0x10, 0x20, 0x30
    // with opacity 0x64 becomes 0x64102030. The end of the function unpacks it the same way on a
    // read.
    uint32_t uColor = uint32_t(x.m_ColorStart[0]) << 16 | uint32_t(x.m_ColorStart[1]) << 8 | x.m_ColorStart[2] |
                      uint32_t(x.m_nOpacityStart) << 24;
    KESH_PERSIST(s->PersistUInt32(&uColor));
    for (int32_t& v : x.m_nStartTimes)
        KESH_PERSIST(s->PersistInt32(&v));
    for (int32_t& v : x.m_nDurations)
        KESH_PERSIST(s->PersistInt32(&v));
    KESH_PERSIST(Tamb::PersistStrID(s, x.m_MaterialId));
    if (s->version >= 9) {
        KESH_PERSIST(s->PersistRaw(x.m_uColorSlots, sizeof x.m_uColorSlots));
    } else {
        // Streams before version 9 have 20 bytes in this place. They are read and discarded to
        // stay in step, and each slot gets the same fixed value.
        uint8_t skipped[20] = {};
        KESH_PERSIST(s->PersistRaw(skipped, sizeof skipped));
        for (uint32_t& u : x.m_uColorSlots)
            u = 0x84102040;
    }
    KESH_PERSIST(s->PersistUInt8(&x.m_nSIModulation));
    KESH_PERSIST(s->PersistUInt16(&x.m_nAnimSpeedModifier));
    KESH_PERSIST(s->PersistUInt32(&x.m_uAnimDirtyMask));
    KESH_PERSIST(PersistExChannels(s, x));
    KESH_PERSIST(PersistLookatRef(s, x.m_pLookat));
    KESH_PERSIST(s->PersistInt32(&x.m_nGravity));
    KESH_PERSIST(s->PersistInt32(&x.m_nAcceleration));
    // A constant 1 is written; on a read the byte is consumed and not used, but it has to keep its
    // place in the format.
    uint8_t nViews = 1;
    KESH_PERSIST(s->PersistUInt8(&nViews));
    KESH_PERSIST(s->PersistInt32(&x.m_nDissolveStart));
    KESH_PERSIST(s->PersistInt32(&x.m_nDissolveDuration));
    KESH_PERSIST(s->PersistUInt8(&x.m_nDissolveFrom));
    KESH_PERSIST(s->PersistUInt8(&x.m_nDissolveTo));
    if (!bWriting) {
        x.m_PosStart = Tamb::Point(posStart[0], posStart[1], posStart[2]);
        x.m_ColorStart[0] = uint8_t(uColor >> 16);
        x.m_ColorStart[1] = uint8_t(uColor >> 8);
        x.m_ColorStart[2] = uint8_t(uColor);
        x.m_nOpacityStart = uint8_t(uColor >> 24);
    }
    return nullptr;
}

ErrorText PersistAnimChannel(IPersistStream* s, AnimChannel& c)
{
    int32_t nState = c.m_nState;
    KESH_PERSIST(PersistStateName(s, nState));
    c.m_nState = int16_t(nState);
    KESH_PERSIST(s->PersistInt16(&c.m_nFlags));
    KESH_PERSIST(s->PersistInt32(&c.m_nStartTime));
    KESH_PERSIST(s->PersistInt16(&c.m_nWeight));
    KESH_PERSIST(s->PersistInt16(&c.m_nWeightDelta));
    KESH_PERSIST(s->PersistInt32(&c.m_nWeightStart));
    KESH_PERSIST(s->PersistInt32(&c.m_nWeightDuration));
    KESH_PERSIST(s->PersistInt16(&c.m_nSpeed));
    KESH_PERSIST(s->PersistInt16(&c.m_nSpeedDelta));
    KESH_PERSIST(s->PersistInt32(&c.m_nSpeedStart));
    KESH_PERSIST(s->PersistInt32(&c.m_nSpeedDuration));
    // Older streams lack this field, so the channel keeps the offset it had before the read.
    if (s->version >= 5)
        KESH_PERSIST(s->PersistInt32(&c.m_nPhaseOffset));
    return nullptr;
}

// ---- whole reads

ObjectReadTracker::ObjectReadTracker() : m_pPrevious(s_pTracker)
{
    s_pTracker = this;
}

ObjectReadTracker::~ObjectReadTracker()
{
    // Restores the tracker that was open before, which is right only if trackers close in the
    // reverse order of opening, as scoped locals do.
    s_pTracker = m_pPrevious;
}

ObjectReadTracker* ObjectReadTracker::Current()
{
    return s_pTracker;
}

void ObjectReadTracker::FreeUnplaced(const std::vector<bool>& placed)
{
    for (size_t i = 0; i < m_Objects.size(); ++i) {
        // The flags run parallel to m_Objects, and a shorter vector means the rest were not
        // placed: with five objects and two true flags, objects 2 to 4 are freed.
        if (i < placed.size() && placed[i])
            continue;
        GameObject* o = m_Objects[i];
        // The links may point anywhere into the half-read graph: nothing walks them here.
        if (AttachData* a = o->GetAttachData())
            a->m_pParent = a->m_pFirstChild = a->m_pNextSibling = nullptr;
        if (PathData* p = o->GetPathData())
            p->m_pDestlock = nullptr;
        // This flag came from the stream, while the list it stands for is filled at the end of
        // FinishReadObjects. It is cleared so that Destroy does not meet an object marked as
        // listed that was never added.
        o->m_uGameFlags &= ~gofAlwaysRenderable;
        o->Destroy();
        ObjectPool::FreeGameObject(o);
    }
    m_Objects.clear();
}

ErrorText FinishReadObjects(const std::vector<GameObject*>& objects)
{
    // A list without repeats cannot be longer than the number of objects read, so this count
    // bounds the sibling walks even when the links form a loop. With three objects, a fourth step
    // is refused.
    const size_t nLimit = objects.size();
    for (GameObject* o : objects) {
        AttachData* a = o->GetAttachData();
        if (!a)
            continue;
        // Every child in the list points back, and the list ends within the graph's size.
        size_t n = 0;
        for (GameObject* c = a->m_pFirstChild; c; ++n) {
            AttachData* ca = c->GetAttachData();
            if (!ca || ca->m_pParent != o || n >= nLimit)
                return Tamb::ReturnError(Tamb::errPersistError, "attach links disagree");
            c = ca->m_pNextSibling;
        }
        if (GameObject* pParent = a->m_pParent) {
            AttachData* pa = pParent->GetAttachData();
            bool bListed = false;
            size_t k = 0;
            for (GameObject* c = pa ? pa->m_pFirstChild : nullptr; c && !bListed && k < nLimit; ++k) {
                bListed = c == o;
                c = c->GetAttachData()->m_pNextSibling;
            }
            if (!bListed)
                return Tamb::ReturnError(Tamb::errPersistError, "attach links disagree");
            int32_t nDepth = 0;
            // Climbs from the parent to the root. Meeting the object itself is a cycle; a loop
            // higher up that does not include it would never end, and the depth limit stops that
            // one.
            for (GameObject* p = pParent; p; p = p->GetAttachData() ? p->GetAttachData()->m_pParent : nullptr)
                if (p == o || ++nDepth > nMaxAttachDepth)
                    return Tamb::ReturnError(Tamb::errPersistError, "attach cycle");
        } else if (a->m_pNextSibling) {
            // A sibling link has meaning only inside a parent's child list, so a root that carries
            // one is refused.
            return Tamb::ReturnError(Tamb::errPersistError, "attach links disagree");
        }
    }
    // World scales are recomputed once every link, scale and spot has been read: an object
    // read inside its parent's body meets a parent whose own attachment is still half read.
    for (GameObject* o : objects)
        if (AttachData* a = o->GetAttachData(); a && !a->m_pParent)
            o->UpdateAttachScale();
    // No error can be returned from here on. Doing this last means a refused graph has put none of
    // its objects on the always-renderable list.
    for (GameObject* o : objects) {
        if (o->m_uGameFlags & gofAlwaysRenderable)
            AddAlwaysRenderable(o);
        o->UpdateFadeDistances();
    }
    return nullptr;
}

} // namespace Kesh
