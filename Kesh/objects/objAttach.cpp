// The attach hierarchy: objects hanging on spots of other objects, their world scale and cached
// world orientation, the positions of attached objects and the walks of object removal.
#include <algorithm>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entEntity.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "objects/objOffsets.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "os/osDebugPrint.h"
#include "script/luaError.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Set on every attached and detached object; the renderer reads it too.
constexpr uint64_t gofAttachRefreshed = 0x4000000;
// The axis given to a child when it is attached, and to one detached from a parent that is not
// placed.
const Point kUp(0, 0, 4096);

// Counts the ancestors. The walk stops just past nMaxAttachDepth, so it ends even if the parent
// links were to form a ring.
int32_t Depth(GameObject* p)
{
    int32_t n = 0;
    for (GameObject* q = p->GetParent(); q && n <= nMaxAttachDepth; q = q->GetParent())
        ++n;
    return n;
}

// Levels below p, stopping once past the bound.
int32_t Height(GameObject* p, int32_t nLimit)
{
    // The limit drops by one per level, which bounds the recursion as well as the result.
    if (nLimit < 0)
        return 0;
    int32_t h = 0;
    AttachData* a = p->GetAttachData();
    for (GameObject* c = a ? a->m_pFirstChild : nullptr; c && h <= nLimit;) {
        h = std::max(h, 1 + Height(c, nLimit - 1));
        AttachData* ca = c->GetAttachData();
        c = ca ? ca->m_pNextSibling : nullptr;
    }
    return h;
}

bool SpotNamesBone(Entity* pEntity, int32_t nSpot)
{
    return pEntity && pEntity->HasSpot(nSpot) && !pEntity->GetSpotBone(nSpot).IsEmpty();
}

// Scales a spot offset by the percent; a height that is or becomes invalid stays invalid.
Point ScaleOffset(const Point& p, int64_t s)
{
    // The invalid height is a marker, not a number: scaling it would turn it into an ordinary
    // height. Valid parts scale by percent, so 100 at 150 gives 150.
    const int64_t z = p.z == nInvalidZ ? nInvalidZ : int64_t(p.z) * s / 100;
    return Point(int32_t(int64_t(p.x) * s / 100), int32_t(int64_t(p.y) * s / 100),
                 int32_t(z) == nInvalidZ ? nInvalidZ : int32_t(z));
}


// Marks the parent and the hierarchies of all its children, p included, after an attach transform
// has changed. Nothing happens for an object that is not attached.
void MarkParentAndSiblings(GameObject* p)
{
    GameObject* pParent = p->IsAttached() ? p->GetParent() : nullptr;
    if (!pParent)
        return;
    pParent->SetGameFlags(gofDirtyPlacement);
    std::vector<GameObject*> children;
    pParent->GetChildren(children);
    for (GameObject* c : children)
        c->SetHierarchyGameFlags(gofDirtyPlacement);
}

// Most attachments need no extra transform, so it is created by the first setter that wants one. A
// failed allocation returns null and the setter gives up; DetachChild frees the block.
AttachTransform* EnsureTransform(AttachData* a)
{
    if (!a->m_pTransform) {
        a->m_pTransform = static_cast<AttachTransform*>(ObjectPool::AllocOther(sizeof(AttachTransform)));
        if (a->m_pTransform)
            *a->m_pTransform = AttachTransform{};
    }
    return a->m_pTransform;
}

} // namespace

// A parent link alone is not enough: efRoot must be clear as well, which Attach and DetachChild
// maintain.
bool GameObject::IsAttached()
{
    return !(m_uEnumFlags & efRoot) && GetParent() != nullptr;
}

// Returns a copy of the sibling list, so callers may attach or detach while they walk it. Attach
// inserts at the head, so the newest child comes first.
void GameObject::GetChildren(std::vector<GameObject*>& out)
{
    out.clear();
    AttachData* a = GetAttachData();
    for (GameObject* c = a ? a->m_pFirstChild : nullptr; c;) {
        out.push_back(c);
        AttachData* ca = c->GetAttachData();
        c = ca ? ca->m_pNextSibling : nullptr;
    }
}

bool GameObject::IsChildOf(GameObject* pParent)
{
    return IsAlive() && GetParent() == pParent;
}

// Returns null on success and a message otherwise. All checks come before the first change, so a
// refused call leaves the child with its former parent.
const char* GameObject::Attach(GameObject* pParent, GameObject* pChild, int32_t nSpot)
{
    if (!pChild || !pParent || pChild == pParent)
        return "Invalid Parameter";
    AttachData* pa = pParent->GetAttachData();
    AttachData* ca = pChild->GetAttachData();
    if (!pa || !ca) {
        DebugPrint("Attach %s%s to %s%s failed", pChild->GetClassName().c_str(),
                   ca ? "" : "(should inherit ComponentAttach)", pParent->GetClassName().c_str(),
                   pa ? "" : "(should inherit ComponentAttach)");
        return "Failed";
    }
    // Narrowed before the comparison, so that it is judged by the same value that gets stored.
    const int32_t nStored = int16_t(nSpot);
    // Attaching again to the same parent and spot succeeds without resetting the child's position
    // or rotation.
    if (ca->m_pParent == pParent && ca->m_nSpot == nStored)
        return nullptr;
    // The hierarchy stays a tree of bounded depth: no parent inside the child's subtree.
    for (GameObject* q = pParent; q; q = q->GetParent())
        if (q == pChild)
            return "Invalid Parameter";
    // A parent with 2 ancestors and a child with 3 levels below it give 2 + 1 + 3 = 6, which may
    // not exceed the limit.
    const int32_t nDepth = Depth(pParent);
    if (nDepth + 1 + Height(pChild, nMaxAttachDepth) > nMaxAttachDepth)
        return "Invalid Parameter";

    DeferInvalidateScope defer;
    // Comes before the detach and the move, while the child still stands at its old place.
    GetObjectServices().InvalidateSurfaces(pChild, -1, nullptr, 0);
    if (ca->m_pParent)
        Detach(pChild);
    // Parent and spot are stored before the updates that follow, because the world scale is
    // computed from both.
    ca->m_nSpot = nStored;
    ca->m_pParent = pParent;
    const bool bFollowsBone = (pParent->m_uGameFlags & gofBoneSpotAttach) || SpotNamesBone(pParent->m_pEntity, nStored);
    pChild->UpdateBoneAttachFlags(bFollowsBone);
    pChild->ClearEnumFlags(efRoot);
    pChild->SetHierarchyGameFlags(gofDirtyPlacement);
    pChild->UpdateAttachScale();
    pChild->UpdateFadeDistances();
    ca->m_pNextSibling = pa->m_pFirstChild;
    pa->m_pFirstChild = pChild;
    // The child takes the spot's position and a neutral rotation of its own. Its local rotation is
    // composed with the spot's, so a leftover angle would tilt it. A child on the ground gets no
    // height here. Under an unplaced parent the child is linked but not moved.
    if (pParent->IsPlaced()) {
        Point p = pParent->GetSpotWorldPos(nStored);
        if (pChild->m_uGameFlags & gofOnGround)
            p.z = nInvalidZ;
        pChild->SetPos(p, pChild->GetTime(), 0);
        Point up = kUp;
        pChild->SetAxis(up, pParent->GetTime(), 0);
        pChild->SetAngle(0, pParent->GetTime(), 0);
    }
    return nullptr;
}

void GameObject::Detach(GameObject* pChild)
{
    if (GameObject* pParent = pChild ? pChild->GetParent() : nullptr)
        DetachChild(pParent, pChild);
}

void GameObject::DetachChild(GameObject* pParent, GameObject* pChild)
{
    AttachData* pa = pParent ? pParent->GetAttachData() : nullptr;
    AttachData* ca = pChild ? pChild->GetAttachData() : nullptr;
    if (!pa || !ca || !pa->m_pFirstChild)
        return;
    // Walks the links themselves, so removing the first child needs no special case. A child
    // missing from the list ends the call with nothing changed.
    GameObject** pp = &pa->m_pFirstChild;
    while (*pp && *pp != pChild)
        pp = &(*pp)->GetAttachData()->m_pNextSibling;
    if (!*pp)
        return;
    *pp = ca->m_pNextSibling;
    // Saved because the link is reset below, while the place where the child is set down is still
    // computed from this spot.
    const int32_t nSpot = ca->m_nSpot;
    ca->m_pNextSibling = nullptr;
    ca->m_pParent = nullptr;
    ca->m_nSpot = -1;
    pChild->UpdateBoneAttachFlags(false);
    pChild->SetEnumFlags(efRoot);
    pChild->SetHierarchyGameFlags(gofDirtyPlacement);
    // Attach angle, axis and offset end with the attachment and do not carry over to the next
    // parent.
    ObjectPool::FreeOther(ca->m_pTransform);
    ca->m_pTransform = nullptr;
    // An object that is no longer alive is only unlinked; scaling and placing it again would be
    // pointless.
    if (!pChild->IsAlive())
        return;
    pChild->UpdateAttachScale();
    pChild->UpdateFadeDistances();
    DeferInvalidateScope defer;
    // These values stand if the parent is not placed: the child then gets an invalid position, the
    // upright axis and angle 0.
    Point pos = ptInvalidPos, axis = kUp;
    int32_t nAngle = 0;
    if (pParent->IsPlaced()) {
        if (pChild->m_uClassFlags & cfSyncObject) {
            pos = pParent->GetSpotVisualPos(nSpot);
            pParent->GetSpotWorldOrientation(nSpot, nAngle, axis);
        } else {
            pos = pParent->GetSpotWorldPos(nSpot);
            pParent->GetSpotVisualOrientation(nSpot, nAngle, axis);
        }
    }
    if (pChild->m_uGameFlags & gofOnGround)
        pos.z = nInvalidZ;
    const int32_t t = pChild->GetTime();
    // The position and rotation taken from the spot become the child's own, so it stays where it
    // was shown when it no longer follows the parent.
    pChild->SetPos(pos, t, 0);
    pChild->SetAxis(axis, t, 0);
    pChild->SetAngle(nAngle, t, 0);
}

void GameObject::UpdateBoneAttachFlags(bool bFollowsBone)
{
    if (bFollowsBone) {
        SetHierarchyGameFlags(gofBoneSpotAttach | gofAttachRefreshed);
        return;
    }
    // Clearing cannot simply cover the subtree: a child on a bone spot of this object still
    // follows that bone, so each child is decided by its own spot.
    m_uGameFlags = (m_uGameFlags & ~gofBoneSpotAttach) | gofAttachRefreshed;
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children) {
        AttachData* ca = c->GetAttachData();
        if (ca && SpotNamesBone(m_pEntity, ca->m_nSpot))
            c->SetHierarchyGameFlags(gofBoneSpotAttach | gofAttachRefreshed);
        else
            c->UpdateBoneAttachFlags(false);
    }
}

void GameObject::UpdateAttachScale()
{
    AttachData* a = GetAttachData();
    if (!a)
        return;
    GameObject* pParent = a->m_pParent;
    if (pParent && pParent->m_pEntity) {
        AttachData* pa = pParent->GetAttachData();
        // An attached parent passes on its accumulated world scale, a root its own. Parent 200,
        // own scale 50 and spot 150 give 200 * 50 * 150 / 10000 = 150. A spot the entity lacks
        // counts as 100.
        const int64_t base = pa && pa->m_pParent ? pa->m_nWorldScale : pParent->m_nScale;
        const int64_t spot = pParent->m_pEntity->HasSpot(a->m_nSpot) ? pParent->m_pEntity->GetSpotScale(a->m_nSpot) : 100;
        a->m_nWorldScale = int32_t(base * m_nScale * spot / 10000);
    } else {
        a->m_nWorldScale = m_nScale;
    }
    std::vector<GameObject*> children;
    GetChildren(children);
    // Children come last because they read the world scale just written.
    for (GameObject* c : children)
        c->UpdateAttachScale();
}

void GameObject::UpdateAttachTransform(int32_t t, bool bForce)
{
    AttachData* a = GetAttachData();
    // The cache holds the result for one time only. A setter that changes an input at the same
    // time must force the update, or the old orientation would be returned.
    if (!a || !a->m_pParent || (t == a->m_nCachedTime && !bForce))
        return;
    Point axis;
    int32_t nAngle = 0;
    GetAttachOrientationAt(t, axis, nAngle);
    a->m_nAxis[0] = int16_t(axis.x);
    a->m_nAxis[1] = int16_t(axis.y);
    a->m_nAxis[2] = int16_t(axis.z);
    a->m_nAngle = int16_t(nAngle);
    a->m_nCachedTime = t;
}

void GameObject::GetAttachOrientationAt(int32_t t, Point& axisOut, int32_t& nAngleOut)
{
    AttachData* a = GetAttachData();
    if (!a)
        return;
    // The cached orientation is the starting value; a locked object keeps it instead of deriving
    // one from its parent.
    AxisAngle16 cache{a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2], a->m_nAngle};
    GameObject* pParent = a->m_pParent;
    if (pParent && !(m_uGameFlags & gofLockedOrientation)) {
        Point axis;
        int32_t nAngle = 0;
        // On a bone spot the renderer's orientation is used if the parent has gofBoneTransform and
        // the service delivers one; otherwise the spot's world orientation serves.
        if (m_uGameFlags & gofBoneSpotAttach) {
            if (!(pParent->m_uGameFlags & gofBoneTransform) ||
                !GetObjectServices().GetRenderSpotOrientation(pParent, a->m_nSpot, nAngle, axis))
                pParent->GetSpotWorldOrientation(a->m_nSpot, nAngle, axis);
        } else {
            // Each object has its own clock, so t is shifted by the difference: child at 500 and
            // parent at 800 turn 520 into 820. The parent resolves its own parent in the same way.
            const int32_t tp = Tamb::WrapAdd(t, Tamb::WrapSub(pParent->GetTime(), GetTime()));
            pParent->GetVisualOrientationAt(tp, axis, nAngle);
            Entity* e = pParent->m_pEntity;
            if (e && e->HasSpot(a->m_nSpot) && e->GetSpotAngle(a->m_nSpot) != 0)
                ComposeRotation(e->GetSpotAngle(a->m_nSpot), e->GetSpotAxis(a->m_nSpot), nAngle, Point(axis), axis, nAngle);
        }
        // The child's own rotation is applied to the spot's result. The axis is passed as a copy
        // because the same variable receives the output.
        if (const int32_t nOwn = GetLocalAngleAt(t))
            ComposeRotation(nOwn, GetLocalAxisAt(t), nAngle, Point(axis), axis, nAngle);
        cache = AxisAngle16{int16_t(axis.x), int16_t(axis.y), int16_t(axis.z), int16_t(nAngle)};
    }
    if (const AttachTransform* x = a->m_pTransform;
        x && x->m_nAngle != 0 && (x->m_nAxis[0] || x->m_nAxis[1] || x->m_nAxis[2])) {
        const AxisAngle16 attach{int16_t(x->m_nAxis[0]), int16_t(x->m_nAxis[1]), int16_t(x->m_nAxis[2]),
                                 int16_t(x->m_nAngle)};
        cache = ComposeAxisAngle16(attach, cache);
    }
    axisOut = Point(cache.x, cache.y, cache.z);
    nAngleOut = cache.angle;
}

void GameObject::SetAttachAngle(int32_t nAngle)
{
    AttachData* a = GetAttachData();
    AttachTransform* x = a ? EnsureTransform(a) : nullptr;
    if (!x)
        return;
    // The remainder keeps the sign, so a negative angle stays negative within one turn.
    x->m_nAngle = nAngle % Tamb::nFullTurn;
    // A zero axis would make GetAttachOrientationAt ignore the angle, so a first angle without an
    // axis turns around the vertical.
    if (x->m_nAxis[0] == 0 && x->m_nAxis[1] == 0 && x->m_nAxis[2] == 0)
        x->m_nAxis[2] = 4096;
    // Forced, because the time has not moved and the cache would otherwise count as current.
    UpdateAttachTransform(GetTime(), true);
    MarkParentAndSiblings(this);
}

void GameObject::SetAttachAxis(int32_t ax, int32_t ay, int32_t az)
{
    AttachData* a = GetAttachData();
    AttachTransform* x = a ? EnsureTransform(a) : nullptr;
    if (!x)
        return;
    x->m_nAxis[0] = ax;
    x->m_nAxis[1] = ay;
    x->m_nAxis[2] = az;
    UpdateAttachTransform(GetTime(), true);
    MarkParentAndSiblings(this);
}

void GameObject::SetAttachOffset(int32_t ox, int32_t oy, int32_t oz)
{
    AttachData* a = GetAttachData();
    AttachTransform* x = a ? EnsureTransform(a) : nullptr;
    if (!x)
        return;
    x->m_nOffset[0] = ox;
    x->m_nOffset[1] = oy;
    x->m_nOffset[2] = oz;
    // No orientation is refreshed here, since the offset only enters the position in
    // GetAttachedVisualPos.
    MarkParentAndSiblings(this);
}

Tamb::Quaternion GameObject::GetVisualRotation(int32_t t)
{
    const int32_t nAngle = GetVisualAngleAt(t);
    if (nAngle == 0)
        return Tamb::Quaternion();
    return QuaternionFromAxisAngle(GetVisualAxisAt(t), nAngle);
}

void GameObject::GetVisualOrientationAt(int32_t t, Point& axis, int32_t& nAngle)
{
    // Computes directly and leaves the cache alone, which lets children ask their parent about
    // shifted times without disturbing it. The separate angle and axis getters go through the
    // cache, so reading both for one time computes once.
    if (IsAttached() && !(m_uGameFlags & gofLockedOrientation)) {
        GetAttachOrientationAt(t, axis, nAngle);
        return;
    }
    axis = GetLocalAxisAt(t);
    nAngle = GetLocalAngleAt(t);
}

int32_t GameObject::GetVisualAngleAt(int32_t t)
{
    if (IsAttached() && !(m_uGameFlags & gofLockedOrientation)) {
        UpdateAttachTransform(t, false);
        return GetAttachData()->m_nAngle;
    }
    return GetLocalAngleAt(t);
}

Point GameObject::GetVisualAxisAt(int32_t t)
{
    if (IsAttached() && !(m_uGameFlags & gofLockedOrientation)) {
        UpdateAttachTransform(t, false);
        const AttachData* a = GetAttachData();
        return Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]);
    }
    return GetLocalAxisAt(t);
}

int32_t GameObject::GetWorldAngle()
{
    if (IsAttached() && !(m_uGameFlags & gofLockedOrientation)) {
        UpdateAttachTransform(GetTime(), false);
        return GetAttachData()->m_nAngle;
    }
    return m_nAngle;
}

Point GameObject::GetWorldAxis()
{
    if (IsAttached()) {
        const AttachData* a = GetAttachData();
        return Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]);
    }
    return GetAxis();
}

// The object must have attach data and a parent; both are used without a test.
Point GameObject::GetAttachedVisualPos(int32_t t, bool bExtrapolate)
{
    AttachData* a = GetAttachData();
    GameObject* P = a->m_pParent;
    const int32_t nSpot = (m_uEnumFlags & efRoot) ? 0 : a->m_nSpot;
    const int32_t tp = Tamb::WrapAdd(t, Tamb::WrapSub(P->GetTime(), GetTime()));
    const Point stored = P->GetPos();
    // A parent without a place gives its children none, and adding offsets to such values would
    // produce a false position.
    if (stored.x == INT32_MIN || stored.y == INT32_MIN || stored.z == INT32_MIN)
        return ptInvalidPos;
    Point q;
    const bool bBone = (m_uGameFlags & gofBoneSpotAttach) != 0;
    // The spot offset is mirrored, scaled and then rotated with the parent: a side offset of 40 on
    // a mirrored parent at scale 150 becomes -60 before the rotation.
    if (!bBone) {
        q = P->GetVisualPos(tp, bExtrapolate);
        if (P->m_pEntity && P->m_pEntity->HasSpot(nSpot)) {
            Point o = P->m_pEntity->GetSpotLocalPos(nSpot);
            if (!(o == Point(0, 0, 0))) {
                if (P->IsMirrored())
                    o.y = -o.y;
                o = ScaleOffset(o, P->m_nScale);
                Point axis;
                int32_t nAngle = 0;
                P->GetVisualOrientationAt(tp, axis, nAngle);
                q = AddOffset(q, RotateOffset(o, axis, nAngle));
            }
        }
    } else {
        // A bone moves with the animation, so its position is asked from the parent's spot and not
        // built from the fixed offset.
        q = P->GetSpotWorldPos(nSpot);
    }
    if (const AttachTransform* x = a->m_pTransform;
        x && (x->m_nOffset[0] || x->m_nOffset[1] || x->m_nOffset[2])) {
        // The attach offset is measured in the spot's orientation and grows with the parent's
        // scale, but is not mirrored.
        const Point o = ScaleOffset(Point(x->m_nOffset[0], x->m_nOffset[1], x->m_nOffset[2]), P->m_nScale);
        int32_t nAngle = 0;
        Point axis;
        P->GetSpotVisualOrientation(nSpot, nAngle, axis);
        q = AddOffset(q, RotateOffset(o, axis, nAngle));
    }
    if (!bBone && (m_uGameFlags & gofOnGround)) {
        // For an object on the ground the stored height is relative: ground 1000 and stored 50
        // give 1050, and an invalid stored height means the ground itself. Bone attachments skip
        // this.
        const int32_t g = GetGroundZ(Point(q.x, q.y));
        q.z = m_nPos[2] != nInvalidZ && g != nInvalidZ ? Tamb::WrapAdd(g, m_nPos[2]) : g;
    }
    return q;
}

void GameObject::MoveAttachedChildren(int32_t nTime, const Point& N, int32_t nAngle, const Point& u)
{
    AttachData* a = GetAttachData();
    if (!a || !a->m_pFirstChild)
        return;
    const int32_t nEnd = GetInterpolationEndTime();
    // Children get the time left of the parent's own move, so both arrive together; without a move
    // it is 0.
    const int32_t nRemaining = nEnd != 0 ? Tamb::WrapSub(nEnd, nTime) : 0;
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children) {
        // Moving one child can change the attachments, so membership is checked again before the
        // next.
        if (!c->IsChildOf(this))
            continue;
        AttachData* ca = c->GetAttachData();
        const bool bLocked = (c->m_uGameFlags & gofLockedOrientation) != 0;
        // For a bone child the spot adds nothing here: it receives the parent's position and its
        // own rotation on top of the parent's.
        if (c->m_uGameFlags & gofBoneSpotAttach) {
            if (!bLocked) {
                Point w;
                int32_t g = 0;
                ComposeRotation(c->GetLocalAngleAt(nTime), c->GetLocalAxisAt(nTime), nAngle, u, w, g);
                ca->m_nAxis[0] = int16_t(w.x), ca->m_nAxis[1] = int16_t(w.y), ca->m_nAxis[2] = int16_t(w.z);
                ca->m_nAngle = int16_t(g);
            }
            c->SetPos(N, nTime, nRemaining);
            continue;
        }
        Point target = ptInvalidPos;
        const bool bHasSpot = m_pEntity && m_pEntity->HasSpot(ca->m_nSpot);
        // An invalid parent position passes down unchanged, with no offset added.
        if (!(N == ptInvalidPos)) {
            Point o = bHasSpot ? m_pEntity->GetSpotLocalPos(ca->m_nSpot) : Point(0, 0, 0);
            if (IsMirrored())
                o.y = -o.y;
            o = RotateOffset(ScaleOffset(o, m_nScale), u, nAngle);
            target = AddOffset(N, o);
            if (c->m_uGameFlags & gofOnGround)
                target.z = c->m_nPos[2];
        }
        if (!bLocked) {
            // Rotations build up from parent to spot to the child's own. A missing spot
            // contributes angle 0.
            Point sAxis = bHasSpot ? m_pEntity->GetSpotAxis(ca->m_nSpot) : kUp;
            int32_t sAngle = bHasSpot ? m_pEntity->GetSpotAngle(ca->m_nSpot) : 0;
            ComposeRotation(sAngle, Point(sAxis), nAngle, u, sAxis, sAngle);
            const int32_t tc = c->GetTime();
            Point w;
            int32_t g = 0;
            ComposeRotation(c->GetLocalAngleAt(tc), c->GetLocalAxisAt(tc), sAngle, sAxis, w, g);
            ca->m_nAxis[0] = int16_t(w.x), ca->m_nAxis[1] = int16_t(w.y), ca->m_nAxis[2] = int16_t(w.z);
            ca->m_nAngle = int16_t(g);
        }
        c->SetPos(target, nTime, nRemaining);
        // A cache time one before nTime forces a fresh computation at the next query for nTime.
        // The data is fetched again after SetPos, and only if the child is still attached here.
        if (c->IsChildOf(this))
            ca = c->GetAttachData(), ca->m_nCachedTime = nTime - 1;
    }
}

} // namespace Kesh
