// Lists of object handles that survive the removal of their objects: walking a list skips the
// objects that are gone and zeroes their handles. The editor keeps selections and the objects of
// its undoable operations in them; they persist through persist streams.
#pragma once

#include <cstdint>
#include <deque>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objHandle.h"

namespace Tamb {
struct Quaternion;
}

namespace Kesh {

struct GameObject;
struct PathData;

inline constexpr uint32_t uObjListClassId = 0x6F626C73;

class ObjList : public std::deque<Handle>, public Tamb::IPersistent
{
public:
    // Tag word, kept as read from a stream.
    uint32_t m_uTag = 0;

    // Tag, count, then the handles (stale ones written as 0).
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uObjListClassId; }
    ~ObjList() override { clear(); }

    class LiveIterator
    {
    public:
        LiveIterator(ObjList& list, size_t nStart) : m_List(list), m_nIndex(nStart) { Settle(); }
        bool AtEnd() const { return m_nIndex >= m_List.size(); }
        GameObject* Get() const { return m_pObject; }
        size_t Index() const { return m_nIndex; }
        void Next()
        {
            ++m_nIndex;
            Settle();
        }

    private:
        void Settle();
        ObjList& m_List;
        size_t m_nIndex;
        GameObject* m_pObject = nullptr;
    };

    // Order-free sum over the live entries' own handles; 0 for a null list.
    static int32_t HandlesChecksum(ObjList* pList);
    // The sum of the live entries' visual positions over the live entries; (0, 0, 0) when none.
    static Tamb::Point GetCenter(ObjList* pList);
};

// The rotation that turns a's world orientation into b's, each at its own clock.
Tamb::Quaternion RotationBetweenObjects(GameObject* a, GameObject* b);
// Frees a path component's two point lists.
void ReleasePathPointLists(PathData* pPath);
// A state index through a stream as the state's name; reading gives -1 for unknown names.
Tamb::ErrorText PersistStateIndex16(Tamb::IPersistStream* pStream, int16_t& nState);
Tamb::ErrorText PersistStateIndex32(Tamb::IPersistStream* pStream, int32_t& nState);

} // namespace Kesh
