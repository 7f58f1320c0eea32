/*
 * Walks, saves and measures lists of object handles whose objects may vanish between uses. The
 * checksum and the centre both go through LiveIterator, which resolves each entry through the
 * handle pool and so also zeroes stale ones in the list. Saving goes entry by entry through
 * PersistHandle. The rest stands apart from the lists: the rotation between two objects, the
 * freeing of path points, and state indices saved by name.
 */
#include "objects/objList.h"

#include <cmath>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entRegistry.h"
#include "objects/objGameObject.h"

namespace Kesh {

using Tamb::ErrorText;
using Tamb::Point;

namespace {

Tamb::PersistRegistration<ObjList> s_RegisterObjList;

} // namespace

// Moves to the first live entry at or after m_nIndex. ResolveHandle takes the entry by reference,
// so a stale handle becomes 0 in the list itself, but the entry keeps its place: size and indices
// do not change.
void ObjList::LiveIterator::Settle()
{
    m_pObject = nullptr;
    for (; m_nIndex < m_List.size(); ++m_nIndex) {
        Handle& h = m_List[m_nIndex];
        if (uint32_t(h) < 256)
            continue;
        if (GameObject* p = ResolveHandle(h)) {
            m_pObject = p;
            return;
        }
    }
}

ErrorText ObjList::Persist(Tamb::IPersistStream* s)
{
    if (ErrorText e = s->PersistUInt32(&m_uTag))
        return e;
    uint32_t n = uint32_t(size());
    if (ErrorText e = s->PersistUInt32(&n))
        return e;
    if (s->IsWriting()) {
        for (Handle& h : *this) {
            // The stream works on a copy, so saving leaves the list's own handles alone.
            Handle w = h;
            if (ErrorText e = PersistHandle(s, w))
                return e;
        }
        return nullptr;
    }
    clear();
    // Each handle takes four bytes: a count the stream cannot hold fails before it allocates.
    if (ErrorText e = s->CheckReadable(uint64_t(n) * 4))
        return e;
    for (uint32_t i = 0; i < n; ++i) {
        Handle h = 0;
        if (ErrorText e = PersistHandle(s, h))
            return e;
        push_back(h);
    }
    return nullptr;
}

int32_t ObjList::HandlesChecksum(ObjList* pList)
{
    if (!pList)
        return 0;
    uint32_t uSum = 0;
    for (LiveIterator it(*pList, 0); !it.AtEnd(); it.Next()) {
        GameObject* p = it.Get();
        Handle h = p->m_hHandle;
        if (!ResolveHandle(h))
            p->m_hHandle = h = 0;
        uint32_t e = uint32_t(h) * 2147001325u + 715136305u;
        e = (e << 16 | e >> 16) ^ 0x31415926u;
        uSum += e;
    }
    return int32_t(uSum);
}

Point ObjList::GetCenter(ObjList* pList)
{
    if (!pList || pList->empty())
        return Point(0, 0, 0);
    int64_t x = 0, y = 0, z = 0, n = 0;
    for (LiveIterator it(*pList, 0); !it.AtEnd(); it.Next()) {
        GameObject* p = it.Get();
        const Point v = p->GetVisualPos(p->GetTime());
        x += v.x, y += v.y, z += v.z;
        ++n;
    }
    // Only live entries count: a removed object must not pull the centre to the origin.
    if (n == 0)
        return Point(0, 0, 0);
    // Division drops the fraction toward zero: a sum of -7 over 2 entries gives -3.
    return Point(int32_t(x / n), int32_t(y / n), int32_t(z / n));
}

Tamb::Quaternion RotationBetweenObjects(GameObject* a, GameObject* b)
{
    const Tamb::Quaternion qa = a->GetVisualRotation(a->GetTime());
    const Tamb::Quaternion qb = b->GetVisualRotation(b->GetTime());
    // r = qb * conjugate(qa)
    const float w = qa.w, x = -qa.x, y = -qa.y, z = -qa.z;
    Tamb::Quaternion r;
    r.w = qb.w * w - qb.x * x - qb.y * y - qb.z * z;
    r.x = qb.w * x + qb.x * w + qb.y * z - qb.z * y;
    r.y = qb.w * y - qb.x * z + qb.y * w + qb.z * x;
    r.z = qb.w * z + qb.x * y - qb.y * x + qb.z * w;
    const float n = r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z;
    // Rounding drift is divided out only when the squared length is off by more than about a
    // millionth. The conjugate equals the inverse only for unit quaternions, so both inputs must
    // have unit length.
    if (!(n >= 0.999999f && n <= 1.000001f)) {
        const float s = std::sqrt(n);
        r.w /= s, r.x /= s, r.y /= s, r.z /= s;
    }
    return r;
}

void ReleasePathPointLists(PathData* pPath)
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Point>().swap(pPath->m_Destinations);
    std::vector<Point>().swap(pPath->m_Path);
}

namespace {

template <class T>
ErrorText PersistStateIndex(Tamb::IPersistStream* s, T& nState)
{
    StrID id;
    // A name survives a reordered state table: index 5, saved by name, reads back as 7 if that
    // name now stands at 7.
    if (s->IsWriting())
        id = nState >= 0 && size_t(nState) < g_StateNames.size() ? g_StateNames[size_t(nState)]
                                                                  : StrID("--invalid state--");
    if (ErrorText e = Tamb::PersistStrID(s, id))
        return e;
    if (!s->IsWriting())
        nState = T(GetStateIndex(id));
    return nullptr;
}

} // namespace

ErrorText PersistStateIndex16(Tamb::IPersistStream* s, int16_t& nState)
{
    return PersistStateIndex(s, nState);
}

ErrorText PersistStateIndex32(Tamb::IPersistStream* s, int32_t& nState)
{
    return PersistStateIndex(s, nState);
}

} // namespace Kesh
