// The object map in persist streams: its size and every alive object as an object reference.
#include "Tamb/fs/fsPersist.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPersist.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"

namespace Kesh {

using Tamb::ErrorText;

namespace {

// A stored size drives the cell array: anything this large is damage, not a map.
constexpr int32_t nMaxStoredMapSize = 1 << 20;

// The map being read is the current one while its objects are built, so that object code that
// files flag changes reaches it and never the running world's map.
class CurrentMapScope
{
public:
    CurrentMapScope(CMap* pMap, const Tamb::Point& size) : m_Saved(GetObjectWorld())
    {
        ObjectWorld& w = GetObjectWorld();
        w.pMap = pMap;
        w.nTerrainWidth = size.x;
        w.nTerrainHeight = size.y;
    }
    ~CurrentMapScope()
    {
        ObjectWorld& w = GetObjectWorld();
        w.pMap = m_Saved.pMap;
        w.nTerrainWidth = m_Saved.nTerrainWidth;
        w.nTerrainHeight = m_Saved.nTerrainHeight;
    }
    CurrentMapScope(const CurrentMapScope&) = delete;
    CurrentMapScope& operator=(const CurrentMapScope&) = delete;

private:
    ObjectWorld m_Saved;
};

} // namespace

ErrorText CMapSlot::WriteObjects(Tamb::IPersistStream* s) const
{
    MapChunkPool* pPool = MapChunkPool::Get();
    // One object behind: each object's lookup in the stream's table is asked for while the one
    // before it is written, so that its cache miss overlaps that work.
    GameObject* pNext = nullptr;
    for (MapChunk* c = pPool ? pPool->At(m_nFirstChunk) : nullptr; c; c = pPool->At(c->m_nNext)) {
        if (!(c->m_uFlagsOr & efAlive))
            continue;
        for (int i = 0; i < 7; ++i) {
            if (!c->m_nRefs[i] || !(c->m_uFlags[i] & efAlive))
                continue;
            GameObject* o = ObjectPool::FromOffset<GameObject>(static_cast<uint32_t>(c->m_nRefs[i]));
            s->PrefetchObjectIndex(o);
            if (pNext)
                if (ErrorText e = PersistObjectRef(s, pNext))
                    return e;
            pNext = o;
        }
    }
    return pNext ? PersistObjectRef(s, pNext) : nullptr;
}

ErrorText PersistObjectVector(Tamb::IPersistStream* s, std::vector<GameObject*>& objects)
{
    uint32_t n = static_cast<uint32_t>(objects.size());
    if (ErrorText e = s->PersistUInt32(&n))
        return e;
    if (s->IsWriting()) {
        for (GameObject*& o : objects)
            if (ErrorText e = PersistObjectRef(s, o))
                return e;
        return nullptr;
    }
    objects.clear();
    // Each reference takes at least its tag.
    if (ErrorText e = s->CheckReadable(uint64_t(n) * 4))
        return e;
    objects.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        GameObject* o = nullptr;
        if (ErrorText e = PersistObjectRef(s, o))
            return e;
        objects.push_back(o);
    }
    return nullptr;
}

ErrorText CMapSlot::Persist(Tamb::IPersistStream* s)
{
    std::vector<GameObject*> objects;
    if (s->IsWriting()) {
        GetObjects(objects);
        return PersistObjectVector(s, objects);
    }
    if (ErrorText e = PersistObjectVector(s, objects))
        return e;
    m_nFreeCount = 0;
    for (size_t i = objects.size(); i-- > 0;)
        if (GameObject* o = objects[i])
            Insert(o, o->m_uEnumFlags, o->GetPos());
    return nullptr;
}

ErrorText CMap::Persist(Tamb::IPersistStream* s)
{
    Tamb::Point size = m_Size;
    if (ErrorText e = s->PersistInt32(&size.x))
        return e;
    if (ErrorText e = s->PersistInt32(&size.y))
        return e;
    if (ErrorText e = s->PersistInt32(&size.z))
        return e;

    if (s->IsWriting()) {
        const int32_t nCells = m_nCellsX * m_nCellsY;
        for (int32_t i = 0; i < nCells; ++i)
            if (ErrorText e = m_pCells[i].WriteObjects(s))
                return e;
        if (ErrorText e = m_Outsiders.WriteObjects(s))
            return e;
        if (ErrorText e = m_NoPos.WriteObjects(s))
            return e;
        GameObject* pNull = nullptr;
        return PersistObjectRef(s, pNull);
    }

    if (size.x <= 0 || size.y <= 0 || size.z < 0 || size.x > nMaxStoredMapSize || size.y > nMaxStoredMapSize ||
        size.z > nMaxStoredMapSize)
        return Tamb::ReturnError(Tamb::errPersistError, "map size %d x %d x %d", size.x, size.y, size.z);
    Init(size);
    if (!m_pCells)
        return Tamb::ReturnError(Tamb::errPersistError, "no memory for the map's cells");

    CurrentMapScope current(this, size);
    ObjectReadTracker tracker;
    // Each read object's place in the tracker's list. Mostly the list names the object whose body
    // it has just read, made first of the new ones; only a reference back to an object read
    // earlier (an attached one) needs the index, which is filled up to date then.
    Tamb::AddressIndex index;
    size_t nIndexed = 0;
    std::vector<bool> placed;
    ErrorText err = nullptr;
    for (;;) {
        GameObject* o = nullptr;
        if ((err = PersistObjectRef(s, o)) != nullptr)
            break;
        const std::vector<GameObject*>& read = tracker.GetObjects();
        const size_t nFirstNew = placed.size();
        placed.resize(read.size(), false);
        if (!o)
            break;
        uint32_t k = uint32_t(nFirstNew);
        if (nFirstNew >= read.size() || read[nFirstNew] != o) {
            for (; nIndexed < read.size(); ++nIndexed)
                index.Insert(read[nIndexed], uint32_t(nIndexed));
            k = index.Find(o);
        }
        if (k == Tamb::AddressIndex::uNone || placed[k]) {
            err = Tamb::ReturnError(Tamb::errPersistError, "object listed twice in the map");
            break;
        }
        if (!Add(o)) {
            err = Tamb::ReturnError(Tamb::errPersistError, "the object map is full");
            break;
        }
        placed[k] = true;
    }
    if (!err)
        for (bool b : placed)
            if (!b)
                err = Tamb::ReturnError(Tamb::errPersistError, "object outside the map's list");
    if (!err)
        err = FinishReadObjects(tracker.GetObjects());
    if (err) {
        // Nothing of a failed read stays: the half-read graph is never walked again.
        for (GameObject* o : tracker.GetObjects()) {
            if (AttachData* a = o->GetAttachData())
                a->m_pParent = a->m_pFirstChild = a->m_pNextSibling = nullptr;
            if (PathData* p = o->GetPathData())
                p->m_pDestlock = nullptr;
        }
        tracker.FreeUnplaced(placed);
        Init(size);
        return err;
    }
    const Tamb::Box whole(Tamb::Point(0, 0), size);
    m_MinimapDirty = whole;
    m_BillboardDirty = whole;
    return nullptr;
}

} // namespace Kesh
