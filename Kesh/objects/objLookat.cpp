/*
 * Keeps each object's named look-at targets and hands their changes to the animation side. The
 * setters find or create a target under one process-wide lock and mark it changed; removal only
 * sets a mark. RunBlenderPass later carries both out through the controller. A game flag on each
 * aimed-at object tells its removal that targets may point to it, and ForgetLookatObject then
 * drops them. Records hang from an object's Ex component as untyped pointers and are saved with
 * it.
 */
#include "objects/objLookat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objPersist.h"

namespace Kesh {

namespace {

// Not recursive: PopTarget, FindLookatTarget and IsLookatAimedAt do not take it and rely on their
// callers, while functions that do take it must not be called with it held.
std::mutex s_LookatLock;
std::vector<LookatData*> s_AllLookat;

// The do-while makes the macro a single statement, so it can stand as the body of an unbraced if
// or for; it returns from the function that uses it.
#define KESH_PERSIST(expr)                  \
    do {                                    \
        if (Tamb::ErrorText e_ = (expr))    \
            return e_;                      \
    } while (0)

// A vector of squared length at most 1e-9 becomes (0, 0, 0).
void Normalise(float* v)
{
    const double d = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    if (d <= 1e-9) {
        v[0] = v[1] = v[2] = 0;
        return;
    }
    const double f = 1.0 / std::sqrt(d);
    for (int i = 0; i < 3; ++i)
        v[i] = float(v[i] * f);
}

void SetAxisFromDirection(float* pAxis, const Tamb::Point& p)
{
    // Normalising cancels the scale except near the zero limit, and even the shortest whole
    // direction passes: (1, 0, 0) becomes 0.01, whose square 1e-4 is well above 1e-9. Only a zero
    // direction gives a zero axis.
    pAxis[0] = float(p.x) * 0.01f, pAxis[1] = float(p.y) * 0.01f, pAxis[2] = float(p.z) * 0.01f;
    Normalise(pAxis);
}

// The previous aim's object loses the mark once nothing aims at it any more (several targets
// may share it, and its removal must still forget them all). Lock held.
void ReleaseAimedObject(GameObject* pOld)
{
    // The caller must already have replaced its own target pointer; otherwise the search finds
    // that entry and the mark stays.
    if (pOld && !IsLookatAimedAt(pOld))
        pOld->ClearGameFlags(gofLookatTarget);
}

} // namespace

// ---- persisted forms

Tamb::ErrorText LookatTarget::Persist(Tamb::IPersistStream* s)
{
    KESH_PERSIST(PersistObjectRef(s, m_pTarget));
    // A target read from a stream marks what it aims at, so that the object's removal forgets it.
    if (!s->IsWriting() && m_pTarget)
        m_pTarget->m_uGameFlags |= gofLookatTarget;
    KESH_PERSIST(s->PersistInt32(&m_nTargetSpotType));
    // The stream holds the x of point, forward and up, then their y, then their z. This order and
    // that of the limits are the saved format. Blend time, start time and the changed and remove
    // marks are not saved.
    float* const aim[9] = {&m_Point[0], &m_Forward[0], &m_Up[0], &m_Point[1], &m_Forward[1],
                           &m_Up[1],    &m_Point[2],   &m_Forward[2], &m_Up[2]};
    for (float* f : aim)
        KESH_PERSIST(s->PersistFloat(f));
    float* const limits[4] = {&m_fPitchMin, &m_fYawMin, &m_fPitchMax, &m_fYawMax};
    for (float* f : limits)
        KESH_PERSIST(s->PersistFloat(f));
    return Tamb::PersistStrID(s, m_Name);
}

LookatData::LookatData()
{
    s_AllLookat.push_back(this);
    m_bRegistered = true;
}

LookatData::~LookatData()
{
    if (m_bRegistered) {
        auto it = std::find(s_AllLookat.begin(), s_AllLookat.end(), this);
        // The last record fills the gap, so the list keeps no particular order.
        if (it != s_AllLookat.end()) {
            *it = s_AllLookat.back();
            s_AllLookat.pop_back();
        }
    }
    std::lock_guard<std::mutex> lock(s_LookatLock);
    m_Targets.clear();
}

Tamb::ErrorText LookatData::Persist(Tamb::IPersistStream* s)
{
    uint32_t n = uint32_t(m_Targets.size());
    KESH_PERSIST(s->PersistUInt32(&n));
    if (s->IsWriting()) {
        for (LookatTarget& t : m_Targets)
            KESH_PERSIST(t.Persist(s));
        return nullptr;
    }
    // The smallest target takes 60 bytes: the count cannot ask for more than the stream holds.
    KESH_PERSIST(s->CheckReadable(uint64_t(n) * 60));
    std::vector<LookatTarget> read;
    read.reserve(n);
    Tamb::ErrorText err = nullptr;
    for (uint32_t i = 0; i < n && !err; ++i) {
        read.emplace_back();
        err = read.back().Persist(s);
    }
    // Targets are read without the lock and swapped in under it. What was read before an error
    // goes in too: those targets have already marked their objects, and only targets in a record
    // can be found when an object is removed. The old targets are freed after the lock is
    // released, since read is declared before it.
    std::lock_guard<std::mutex> lock(s_LookatLock);
    m_Targets.swap(read);
    return err;
}

// Removes a target by moving the last one into its place: taking B out of A, B, C, D leaves A, D,
// C. The order changes, and pointers to the last target or to pDest no longer mean what they did.
// pDest must lie in m_Targets, and the caller holds the lock.
void LookatData::PopTarget(LookatTarget* pDest)
{
    if (m_Targets.empty())
        return;
    LookatTarget* pLast = &m_Targets.back();
    if (pDest != pLast)
        *pDest = *pLast;
    m_Targets.pop_back();
}

void LookatData::RunBlenderPass(ILookatController& controller)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    // Walking backwards is what makes PopTarget usable here: the target moved into the gap has
    // already been visited. Reset comes first, while the slot still holds the removed target.
    for (size_t i = m_Targets.size(); i-- > 0;)
        if (m_Targets[i].m_bRemove) {
            controller.Reset(m_Targets[i]);
            PopTarget(&m_Targets[i]);
        }
    // Runs after the removals, so a target both changed and removed gets only its Reset.
    for (LookatTarget& t : m_Targets)
        if (t.m_bChanged) {
            controller.Copy(t);
            t.m_bChanged = 0;
        }
}

std::mutex& GetLookatLock()
{
    return s_LookatLock;
}

const std::vector<LookatData*>& GetAllLookatData()
{
    return s_AllLookat;
}

// Looks through the targets of every record. Null would match targets that aim at a point, so
// callers pass a real object.
bool IsLookatAimedAt(const GameObject* pObject)
{
    for (const LookatData* d : s_AllLookat)
        for (const LookatTarget& t : d->m_Targets)
            if (t.m_pTarget == pObject)
                return true;
    return false;
}

// Drops whole targets, with their names and limits, rather than just clearing the aim. No
// controller is told.
void ForgetLookatObject(GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    for (LookatData* d : s_AllLookat)
        for (size_t i = d->m_Targets.size(); i-- > 0;)
            if (d->m_Targets[i].m_pTarget == pObject)
                d->PopTarget(&d->m_Targets[i]);
}

LookatData* GetLookatData(GameObject* pObject)
{
    ExData* x = pObject ? pObject->GetExData() : nullptr;
    return x ? static_cast<LookatData*>(x->m_pLookat) : nullptr;
}

Tamb::ErrorText PersistLookatRef(Tamb::IPersistStream* s, void*& rpLookat)
{
    // The class id and the body as a persisted object, but outside the stream's object table:
    // each record belongs to one Ex component, so it is never referred to again, and nothing of
    // it stays with the stream when the object that took it goes.
    uint32_t uTag = rpLookat ? uLookatDataClassId : Tamb::uPersistNullID;
    KESH_PERSIST(s->PersistUInt32(&uTag));
    if (s->IsWriting())
        return rpLookat ? static_cast<LookatData*>(rpLookat)->Persist(s) : nullptr;
    // The old record goes before the tag is judged, so a null or foreign tag leaves the reference
    // null. Its destructor takes the look-at lock, which the caller must therefore not hold.
    DeleteLookatData(rpLookat);
    rpLookat = nullptr;
    if (uTag == Tamb::uPersistNullID)
        return nullptr;
    if (uTag != uLookatDataClassId)
        return Tamb::ReturnError(Tamb::errPersistError, "look-at reference of class 0x%08x", uTag);
    auto* d = new LookatData;
    rpLookat = d;   // taken even when the body fails, so that the object frees it
    return d->Persist(s);
}

void DeleteLookatData(void* pLookat)
{
    // The cast is needed for the destructor to run; a null pointer does nothing.
    delete static_cast<LookatData*>(pLookat);
}

// ---- spots

void LookatTarget::BindSpot(StrID idName, float* pAxis, int32_t nState, const Entity* pEntity, StrID idSpotType)
{
    // The axis keeps its value when the spot type is unknown, no spot sits on a bone of that name,
    // or the translation cannot be read. Only the first matching bone counts.
    IEntityLink* pLink = GetEntityLink();
    const int32_t nType = pLink->FindSpotTypeId(idSpotType);
    if (nType < 0 || !pEntity)
        return;
    int32_t nFirst = -1, nEnd = -1;
    pLink->GetSpotRange(pEntity, nState, nType, nFirst, nEnd);
    // An unfilled range of -1 to -1 becomes 0 to -1, and the loop does not run.
    for (int32_t i = std::max(nFirst, 0); i < nEnd; ++i) {
        if (std::strcmp(pLink->GetSpotBone(pEntity, i).c_str(), idName.c_str()) != 0)
            continue;
        float v[3];
        if (!pLink->GetSpotTranslation(pEntity, i, v))
            return;
        Normalise(v);
        std::memcpy(pAxis, v, sizeof v);
        return;
    }
}

// The target's name doubles as the bone name: its Lookat spot gives the forward axis, its Lookup
// spot the up axis, both for the object's current state.
void LookatTarget::BindSpots(GameObject* pObject, LookatTarget& t)
{
    static const StrID idLookat("Lookat"), idLookup("Lookup");
    if (!pObject->m_pEntity)
        return;
    BindSpot(t.m_Name, t.m_Forward, pObject->m_nState, pObject->m_pEntity, idLookat);
    BindSpot(t.m_Name, t.m_Up, pObject->m_nState, pObject->m_pEntity, idLookup);
}

// ---- object operations

LookatTarget* GameObject::FindLookatTarget(StrID idName, bool bCreate)
{
    ExData* x = GetExData();
    if (!x)
        return nullptr;
    auto* d = static_cast<LookatData*>(x->m_pLookat);
    if (!d) {
        if (!bCreate)
            return nullptr;
        d = new LookatData;
        x->m_pLookat = d;
    }
    const char* sz = idName.c_str();
    for (LookatTarget& t : d->m_Targets)
        if (std::strcmp(t.m_Name.c_str(), sz) == 0)
            return &t;
    if (!bCreate)
        return nullptr;
    // Adding may move the whole vector, so a pointer returned earlier for another target of this
    // object is no longer valid. Callers use the result only under the lock.
    d->m_Targets.emplace_back();
    LookatTarget& t = d->m_Targets.back();
    t.m_Name = StrID(sz);
    LookatTarget::BindSpots(this, t);
    return &t;
}

void GameObject::SetLookatConstraints(StrID idName, int32_t nPitchMin, int32_t nPitchMax, int32_t nYawMin,
                                      int32_t nYawMax)
{
    constexpr double kDegToRad = 0.017453292519943295;
    std::lock_guard<std::mutex> lock(s_LookatLock);
    LookatTarget* t = FindLookatTarget(idName, true);
    if (!t)
        return;
    // Whole degrees become radians: 90 is stored as about 1.5708.
    t->m_fPitchMin = float(nPitchMin * kDegToRad);
    t->m_fPitchMax = float(nPitchMax * kDegToRad);
    t->m_fYawMin = float(nYawMin * kDegToRad);
    t->m_fYawMax = float(nYawMax * kDegToRad);
    t->m_bChanged = 1;
}

void GameObject::SetLookatAxes(StrID idName, const Tamb::Point& forward, const Tamb::Point& up)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    LookatTarget* t = FindLookatTarget(idName, true);
    if (!t)
        return;
    SetAxisFromDirection(t->m_Up, up);
    SetAxisFromDirection(t->m_Forward, forward);
}

void GameObject::SetLookatPoint(StrID idName, const Tamb::Point& p, int32_t nBlendTime)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    LookatTarget* t = FindLookatTarget(idName, true);
    if (!t)
        return;
    t->m_nBlendTime = nBlendTime;
    t->m_Point[0] = float(p.x) * 0.01f;
    t->m_Point[1] = float(p.y) * 0.01f;
    // A point without a height gets z 0 rather than the scaled marker value.
    t->m_Point[2] = p.z == Tamb::nInvalidZ ? 0.0f : float(p.z) * 0.01f;
    // The pointer is cleared before the old object is checked, so this target no longer counts as
    // aiming at it.
    GameObject* pOld = t->m_pTarget;
    t->m_pTarget = nullptr;
    ReleaseAimedObject(pOld);
    t->m_bChanged = 1;
}

void GameObject::SetLookatObject(StrID idName, GameObject* pTarget, int32_t nSpotType, int32_t nBlendTime)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    LookatTarget* t = FindLookatTarget(idName, true);
    if (!t)
        return;
    t->m_nStartTime = GetTime();
    t->m_nBlendTime = nBlendTime;
    GameObject* pOld = t->m_pTarget;
    t->m_pTarget = pTarget;
    t->m_nTargetSpotType = nSpotType;
    // When two targets share the old object, it keeps its mark until the second one turns away as
    // well.
    if (pOld != pTarget)
        ReleaseAimedObject(pOld);
    t->m_bChanged = 1;
    if (pTarget)
        pTarget->SetGameFlags(gofLookatTarget);
}

void GameObject::RemoveLookatTarget(StrID idName)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    // Only marked here, since the controller must reset the target before it goes. Until the next
    // RunBlenderPass it can still be found, and IsLookatTargetSet still returns true.
    if (LookatTarget* t = FindLookatTarget(idName, false))
        t->m_bRemove = 1;
}

bool GameObject::IsLookatTargetSet(StrID idName)
{
    std::lock_guard<std::mutex> lock(s_LookatLock);
    return FindLookatTarget(idName, false) != nullptr;
}

} // namespace Kesh
