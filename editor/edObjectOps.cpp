#include "edObjectOps.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "Kesh/app/appGameApp.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "edEditor.h"
#include "edSelection.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

// Calls editor.<name> with the pushed arguments when the scripts define it; one integer
// result (floored) goes to pnResult. False when there is no such function or the call failed.
template <class PushArgs>
bool CallEntryFunction(const char* szName, PushArgs push, int32_t* pnResult)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return false;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, "editor", szName);
    bool bOk = false;
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        const int nArgs = push(L);
        if (Kesh::LuaPCall(L, szName, nArgs, 1) == 0)
        {
            bOk = true;
            if (pnResult)
            {
                int32_t n = 0;
                if (!Kesh::LuaGetInt(L, -1, n))
                    *pnResult = n;
            }
        }
    }
    lua_settop(L, nTop);
    return bOk;
}

void Warn(size_t nHave, size_t nNeed)
{
    if (Debug::g_bVerbose)
        KESH_LOG(::g_LogDebug, "Warning! Editor operation failed! Selection size was %d, but the operation required %d",
                 int32_t(nHave), int32_t(nNeed));
}

Kesh::CMap* MapOf(Kesh::Realm* pRealm)
{
    if (pRealm && pRealm->GetMap())
        if (Kesh::CMap* p = Kesh::GetObjectMap(pRealm->GetMap()))
            return p;
    return Kesh::GetCurrentMap();
}

std::vector<Kesh::GameObject*> WithCallback(const std::vector<Kesh::GameObject*>& objects)
{
    std::vector<Kesh::GameObject*> out;
    for (Kesh::GameObject* p : objects)
        if (p->m_uClassFlags & Kesh::cfEditorCallback)
            out.push_back(p);
    return out;
}

// An open-addressed table (linear probing, power-of-two slots, no erase) for the matching's
// lookups, which run once per record and per object: no node per entry, and its slots are kept
// for the next use when cleared with Reset (a slot is in use when it carries the table's current
// generation, so clearing touches no slot).
template <class K, class V, class H>
class FlatTable
{
public:
    void Reserve(size_t n)
    {
        size_t nCap = 16;
        while (nCap < 2 * n)
            nCap *= 2;
        // Kept slots far beyond the need would only be cleared again.
        if (nCap > m_slots.size() || (m_nCount == 0 && m_slots.size() > 8 * nCap))
            Rehash(nCap);
    }
    V* Find(const K& k)
    {
        if (m_nCount == 0)
            return nullptr;
        for (size_t i = Home(k);; i = (i + 1) & (m_slots.size() - 1))
        {
            Slot& s = m_slots[i];
            if (s.uGen != m_uGen)
                return nullptr;
            if (s.key == k)
                return &s.value;
        }
    }
    const V* Find(const K& k) const { return const_cast<FlatTable*>(this)->Find(k); }
    // The entry of the key and whether it is new (then holding v).
    std::pair<V*, bool> TryEmplace(const K& k, const V& v)
    {
        if (2 * (m_nCount + 1) > m_slots.size())
            Rehash(std::max<size_t>(16, m_slots.size() * 2));
        for (size_t i = Home(k);; i = (i + 1) & (m_slots.size() - 1))
        {
            Slot& s = m_slots[i];
            if (s.uGen != m_uGen)
            {
                s.key = k;
                s.value = v;
                s.uGen = m_uGen;
                ++m_nCount;
                return {&s.value, true};
            }
            if (s.key == k)
                return {&s.value, false};
        }
    }
    size_t Size() const { return m_nCount; }
    // Empty, keeping the slots.
    void Reset()
    {
        if (m_nCount && ++m_uGen == 0)
        {
            // Generations wrapped: every slot is marked free again.
            for (Slot& s : m_slots)
                s.uGen = 0;
            m_uGen = 1;
        }
        m_nCount = 0;
    }
    // Empty, giving the slots back.
    void Release()
    {
        std::vector<Slot>().swap(m_slots);
        m_nCount = 0;
    }

private:
    struct Slot
    {
        K key{};
        V value{};
        uint32_t uGen = 0;
    };
    size_t Home(const K& k) const
    {
        const uint64_t h = uint64_t(H()(k)) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> 32) & (m_slots.size() - 1);
    }
    void Rehash(size_t nCap)
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(nCap, Slot());
        m_nCount = 0;
        const uint32_t uOld = m_uGen;
        m_uGen = 1;
        for (const Slot& s : old)
            if (s.uGen == uOld)
                TryEmplace(s.key, s.value);
    }
    std::vector<Slot> m_slots;
    size_t m_nCount = 0;
    uint32_t m_uGen = 1;
};

struct HandleHash
{
    size_t operator()(Kesh::Handle h) const { return size_t(uint32_t(h)); }
};

// Entries kept at their handle's index, in pages made as indexes are first used: objects made
// one after another get neighbouring indexes, so a pass over a placement walks the entries in
// order where a hash would scatter them over the whole table.
constexpr uint32_t kHandlePageBits = 12;
template <class Page>
struct HandlePages
{
    // The index bits of a handle as one unsigned number (the async range's negative indexes
    // come last, counting down).
    static uint32_t Index(Kesh::Handle k) { return uint32_t(k) >> 8; }
    static uint32_t Slot(Kesh::Handle k) { return Index(k) & ((uint32_t(1) << kHandlePageBits) - 1); }
    // The page of the handle's index; made when asked for, else null when there is none.
    Page* PageOf(Kesh::Handle k, bool bMake)
    {
        const size_t n = Index(k) >> kHandlePageBits;
        if (n >= pages.size())
        {
            if (!bMake)
                return nullptr;
            pages.resize(n + 1);
        }
        if (!pages[n] && bMake)
            pages[n] = std::make_unique<Page>();
        return pages[n].get();
    }
    std::vector<std::unique_ptr<Page>> pages;
};

// Handle -> handle, each entry at its key's handle index (HandlePages). The one entry an index
// holds is its first key's; other generations of the index go to a side table. No erase;
// Release empties it.
class HandleLinks
{
public:
    Kesh::Handle* Find(Kesh::Handle k)
    {
        if (k == 0)
            return nullptr;
        if (Page* p = m_pages.PageOf(k, false))
            if (Entry& e = p->entries[Pages::Slot(k)]; e.key == k)
                return &e.value;
        return m_other.Size() ? m_other.Find(k) : nullptr;
    }
    const Kesh::Handle* Find(Kesh::Handle k) const { return const_cast<HandleLinks*>(this)->Find(k); }
    // The entry of the key (never 0) and whether it is new (then holding v).
    std::pair<Kesh::Handle*, bool> TryEmplace(Kesh::Handle k, Kesh::Handle v)
    {
        Entry& e = m_pages.PageOf(k, true)->entries[Pages::Slot(k)];
        if (e.key == k)
            return {&e.value, false};
        std::pair<Kesh::Handle*, bool> r;
        if (e.key == 0)
        {
            e.key = k;
            e.value = v;
            r = {&e.value, true};
        }
        else
            r = m_other.TryEmplace(k, v);
        m_nCount += r.second;
        return r;
    }
    size_t Size() const { return m_nCount; }
    void Release()
    {
        std::vector<std::unique_ptr<Page>>().swap(m_pages.pages);
        m_other.Release();
        m_nCount = 0;
    }

private:
    struct Entry
    {
        Kesh::Handle key = 0;
        Kesh::Handle value = 0;
    };
    struct Page
    {
        Entry entries[size_t(1) << kHandlePageBits];
    };
    using Pages = HandlePages<Page>;
    Pages m_pages;
    FlatTable<Kesh::Handle, Kesh::Handle, HandleHash> m_other;
    size_t m_nCount = 0;
};

struct PointerHash
{
    size_t operator()(const void* p) const { return size_t(reinterpret_cast<uintptr_t>(p) >> 4); }
};

// The records claimed by their own objects, each object's entry at its handle index
// (HandlePages): the objects of one operation were made one after another and have neighbouring
// handles, and the matching asks by object in map order, close to that order. The entry holds
// the object, so an object whose index another object's entry took (another generation of the
// index) goes to a table by address. Reset empties it keeping the pages the last use needed.
class ClaimedObjects
{
public:
    const uint32_t* Find(const Kesh::GameObject* p)
    {
        if (Entry* e = EntryOf(p->m_hHandle, false); e && e->uGen == m_uGen && e->pObject == p)
            return &e->nRecord;
        return m_other.Find(p);
    }
    // Claims the object for the record; false when it was claimed already.
    bool TryEmplace(const Kesh::GameObject* p, uint32_t nRecord)
    {
        Entry* e = EntryOf(p->m_hHandle, true);
        if (e->uGen != m_uGen)
        {
            *e = {p, nRecord, m_uGen};
            return true;
        }
        if (e->pObject == p)
            return false;
        return m_other.TryEmplace(p, nRecord).second;
    }
    void Reserve(size_t n) { m_other.Reserve(std::min<size_t>(n, 64)); }
    void Reset()
    {
        size_t nUsed = 0, nHeld = 0;
        for (const std::unique_ptr<Page>& pg : m_pages.pages)
            if (pg)
            {
                ++nHeld;
                nUsed += pg->uGen == m_uGen;
            }
        // Pages far beyond the last need are given back.
        if (nHeld > 2 * nUsed + 8)
            for (std::unique_ptr<Page>& pg : m_pages.pages)
                if (pg && pg->uGen != m_uGen)
                    pg.reset();
        if (++m_uGen == 0)
        {
            // Generations wrapped: every entry is marked free again.
            for (std::unique_ptr<Page>& pg : m_pages.pages)
                if (pg)
                {
                    pg->uGen = 0;
                    for (Entry& e : pg->entries)
                        e.uGen = 0;
                }
            m_uGen = 1;
        }
        m_other.Reset();
    }

private:
    struct Entry
    {
        const Kesh::GameObject* pObject = nullptr;
        uint32_t nRecord = 0;
        uint32_t uGen = 0;
    };
    struct Page
    {
        uint32_t uGen = 0;
        Entry entries[size_t(1) << kHandlePageBits];
    };
    using Pages = HandlePages<Page>;
    Entry* EntryOf(Kesh::Handle h, bool bMake)
    {
        Page* pg = m_pages.PageOf(h, bMake);
        if (!pg)
            return nullptr;
        if (bMake)
            pg->uGen = m_uGen;
        return &pg->entries[Pages::Slot(h)];
    }
    Pages m_pages;
    FlatTable<const Kesh::GameObject*, uint32_t, PointerHash> m_other;
    uint32_t m_uGen = 1;
};

// Key of the matching: class, position, angle and axis.
struct MatchKey
{
    uintptr_t uClass;
    int32_t a[8];
    bool operator==(const MatchKey&) const = default;
};

struct MatchKeyHash
{
    size_t operator()(const MatchKey& k) const
    {
        uint64_t h = uint64_t(k.uClass) * 0x9E3779B97F4A7C15ull;
        for (int32_t v : k.a)
            h = (h ^ uint32_t(v)) * 0x100000001B3ull;
        return size_t(h ^ (h >> 29));
    }
};

MatchKey KeyOf(const ObjectUndoRecord& r)
{
    return {reinterpret_cast<uintptr_t>(r.m_Class.c_str()),
            {r.m_Pos.x, r.m_Pos.y, r.m_Pos.z, r.m_nAngle, r.m_Axis[0], r.m_Axis[1], r.m_Axis[2], 0}};
}

// The object's key as its record would hold it.
MatchKey KeyOfObject(Kesh::GameObject* p);

} // namespace

Kesh::CMap* CurrentObjectMap()
{
    Kesh::Realm* r = CurrentRealm();
    return r && r->GetMap() ? Kesh::GetObjectMap(r->GetMap()) : nullptr;
}

// ---- records ----

ObjectUndoRecord::ObjectUndoRecord(const ObjectUndoRecord& o)
{
    *this = o;
}

ObjectUndoRecord::ObjectUndoRecord(ObjectUndoRecord&& o) noexcept
{
    *this = std::move(o);
}

void ObjectUndoRecord::CopyValues(const ObjectUndoRecord& o)
{
    m_Class = o.m_Class;
    m_Pos = o.m_Pos;
    m_nAngle = o.m_nAngle;
    std::copy(o.m_Axis, o.m_Axis + 3, m_Axis);
    m_nState = o.m_nState;
    m_uEnumFlags = o.m_uEnumFlags;
    m_uGameFlags = o.m_uGameFlags;
    m_bSelected = o.m_bSelected;
    m_nCollection = o.m_nCollection;
    m_nScale = o.m_nScale;
    m_hObject = o.m_hObject;
    m_nSelSlot = o.m_nSelSlot;
}

ObjectUndoRecord& ObjectUndoRecord::operator=(const ObjectUndoRecord& o)
{
    if (this == &o)
        return *this;
    if (m_bHasEntry)
        FreeUndoEntry(m_nEntry);
    CopyValues(o);
    m_bHasEntry = o.m_bHasEntry;
    m_nEntry = o.m_bHasEntry ? CopyUndoEntry(o.m_nEntry) : o.m_nEntry;
    return *this;
}

ObjectUndoRecord& ObjectUndoRecord::operator=(ObjectUndoRecord&& o) noexcept
{
    if (this == &o)
        return *this;
    if (m_bHasEntry)
        FreeUndoEntry(m_nEntry);
    CopyValues(o);
    m_bHasEntry = o.m_bHasEntry;
    m_nEntry = o.m_nEntry;
    o.m_bHasEntry = 0;
    return *this;
}

ObjectUndoRecord::~ObjectUndoRecord()
{
    if (m_bHasEntry)
        FreeUndoEntry(m_nEntry);
}

Tamb::Point RecordedAxis(Kesh::GameObject* p)
{
    if (Kesh::AttachData* a = p->GetAttachData(); a && a->m_pParent)
        return Tamb::Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]);
    return p->GetAxis();
}

ObjectUndoRecord MakeObjectUndoRecord(Kesh::GameObject* p, bool bWithEntry)
{
    ObjectUndoRecord r;
    if (!p)
        return r;
    r.m_Class = p->GetClassName();
    r.m_Pos = p->GetPos();
    r.m_nAngle = p->GetWorldAngle();
    const Tamb::Point axis = RecordedAxis(p);
    r.m_Axis[0] = axis.x, r.m_Axis[1] = axis.y, r.m_Axis[2] = axis.z;
    r.m_nState = p->m_nState;
    r.m_uEnumFlags = p->m_uEnumFlags;
    r.m_uGameFlags = p->m_uGameFlags;
    r.m_bSelected = (p->m_uGameFlags & Kesh::gofEditorSelection) != 0;
    r.m_nCollection = uint16_t(p->m_nCollection);
    r.m_nScale = p->m_nScale;
    r.m_hObject = p->m_hHandle;
    if (bWithEntry)
    {
        r.m_nEntry = CreateUndoEntry(p);
        r.m_bHasEntry = 1;
    }
    return r;
}

int32_t CreateUndoEntry(Kesh::GameObject* pObject)
{
    int32_t n = 0;
    CallEntryFunction("CreateUndoEntry", [&](lua_State* L) { Kesh::PushGameObject(L, pObject); return 1; }, &n);
    return n;
}

int32_t CopyUndoEntry(int32_t nEntry)
{
    int32_t n = nEntry;
    CallEntryFunction("CopyUndoEntry", [&](lua_State* L) { lua_pushinteger(L, nEntry); return 1; }, &n);
    return n;
}

void ApplyUndoEntry(Kesh::GameObject* pObject, int32_t nEntry)
{
    CallEntryFunction(
        "ApplyUndoEntry",
        [&](lua_State* L) {
            Kesh::PushGameObject(L, pObject);
            lua_pushinteger(L, nEntry);
            return 2;
        },
        nullptr);
}

void FreeUndoEntry(int32_t nEntry)
{
    if (Kesh::g_bQuit.load(std::memory_order_relaxed))
        return;
    CallEntryFunction("FreeUndoEntry", [&](lua_State* L) { lua_pushinteger(L, nEntry); return 1; }, nullptr);
}

void CaptureObjects(const std::vector<Kesh::GameObject*>& objects, bool bWithEntries, RecordList& out, Tamb::Box& box,
                    bool bKeepPlaces)
{
    Kesh::ClassList ignore;
    std::string sRejected;
    Kesh::ParseClassNameList(Kesh::Vars::editor_sBrushesIgnoreClasses.m_sValue.c_str(), sRejected, ignore);
    out.clear();
    box = Tamb::Box();
    // Where each selected object stands in the selection list.
    std::unordered_map<Kesh::Handle, int32_t> slots;
    if (Kesh::ObjList* pSel = GetSelectionList())
        for (size_t i = 0; i < pSel->size() && i < size_t(INT32_MAX); ++i)
            slots.try_emplace((*pSel)[i], int32_t(i));
    for (Kesh::GameObject* p : objects)
    {
        if (!p || !p->IsAlive() || (!ignore.empty() && Kesh::IsKindOfAny(p->GetClassName(), ignore)))
        {
            // A record of no object matches nothing: its place stays empty.
            if (bKeepPlaces)
                out.emplace_back();
            continue;
        }
        out.push_back(MakeObjectUndoRecord(p, bWithEntries));
        ObjectUndoRecord& r = out.back();
        if (const auto it = slots.find(p->m_hHandle); r.m_bSelected && it != slots.end())
            r.m_nSelSlot = it->second;
        const Tamb::Point& q = r.m_Pos;
        box.AddBox(Tamb::Box(Tamb::Point(q.x - 1, q.y - 1), Tamb::Point(q.x + 1, q.y + 1)));
    }
}

// ---- objects made again ----

namespace {

// Setting the upright axis again on an upright object that no interpolation, attachment or
// surface ties to anything changes nothing (the same axis is stored, the surface invalidations
// find nothing to invalidate); most objects made again from records are such ones. With
// passability off every deferral leaves the realm deferring, so that case keeps the call.
bool KeepsUprightAxis(Kesh::GameObject* p, const Tamb::Point& axis)
{
    const Tamb::Point up(0, 0, 4096);
    return axis == up && !p->GetExData() && !p->GetAttachData() && p->GetAxis() == up &&
           !(p->m_uGameFlags & Kesh::gofInterpolating) &&
           !(p->m_uEnumFlags & (Kesh::efWalkable | Kesh::efBlockPass | Kesh::efBakedTerrainDecal)) &&
           Kesh::Vars::config_NoPassability.m_nValue == 0;
}

} // namespace

void SetRecordedAxis(Kesh::GameObject* p, const Tamb::Point& axis, int32_t nTime)
{
    if (axis.z == INT32_MAX || (axis.x | axis.y | axis.z) == 0 || KeepsUprightAxis(p, axis))
        return;
    Tamb::Point a = axis;
    p->SetAxis(a, nTime, 0);
    // Scaling to 4096 again moves an axis read from an object by a unit or two; an object of its
    // own (not attached) keeps the axis exactly as it was read.
    auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (Kesh::AttachData* d = p->GetAttachData(); d && d->m_pParent)
        return;
    if (!(p->GetAxis() == axis) && fits(axis.x) && fits(axis.y) && fits(axis.z))
    {
        p->m_nAxis[0] = int16_t(axis.x);
        p->m_nAxis[1] = int16_t(axis.y);
        p->m_nAxis[2] = int16_t(axis.z);
    }
}

bool HoldsLiveObject(Kesh::Handle h)
{
    Kesh::GameObject* p = Kesh::ResolveHandle(h);
    return p && p->IsAlive();
}

namespace {

// Old handle -> the handle of the object made again in its place (which may itself be made
// again later: the links are followed).
HandleLinks& Rebound()
{
    static HandleLinks s_map;
    return s_map;
}

// Points every link walked from h at hEnd. A handle in a link was stale when it was linked
// and stays stale (its object is gone for good), so skipping it leads where the walk led;
// without this each undo and redo of the same objects would walk one link more.
void ShortenChain(Kesh::Handle h, Kesh::Handle hEnd)
{
    auto& map = Rebound();
    for (size_t n = 0; n <= map.Size() && h != hEnd; ++n)
    {
        Kesh::Handle* pNext = map.Find(h);
        if (!pNext)
            return;
        h = *pNext;
        *pNext = hEnd;
    }
}

} // namespace

void RebindHandle(Kesh::Handle hOld, Kesh::Handle hNew)
{
    if (Kesh::IsNoneHandle(hOld) || Kesh::IsNoneHandle(hNew))
        return;
    // The object may have been made again before: the newest one in its place is the one the
    // new object replaces, so that operations holding any of them lead here. An object that is
    // still there is not replaced (the new one stands beside it).
    auto& map = Rebound();
    const Kesh::Handle hFirst = hOld;
    size_t nLinks = 0;
    for (; nLinks <= map.Size(); ++nLinks)
    {
        const Kesh::Handle* pNext = map.Find(hOld);
        if (!pNext)
            break;
        hOld = *pNext;
    }
    if (hOld != hNew && !HoldsLiveObject(hOld))
    {
        *map.TryEmplace(hOld, hNew).first = hNew;
        // A chain of one link (the usual one: the object was made again once before) only
        // needs its first link moved on.
        if (nLinks == 1 && hFirst != hNew)
            *map.Find(hFirst) = hNew;
        else if (nLinks > 1)
            ShortenChain(hFirst, hNew);
    }
}

void ClearReboundHandles() { Rebound().Release(); }

Kesh::GameObject* ResolveRebound(Kesh::Handle h)
{
    const auto& map = Rebound();
    const Kesh::Handle hFirst = h;
    for (size_t n = 0; n <= map.Size(); ++n)
    {
        Kesh::Handle hCopy = h;
        if (Kesh::GameObject* p = Kesh::ResolveHandle(hCopy); p && p->IsAlive())
        {
            if (n > 1)
                ShortenChain(hFirst, h);
            return p;
        }
        const Kesh::Handle* pNext = map.Find(h);
        if (!pNext)
            return nullptr;
        h = *pNext;
    }
    return nullptr;
}

namespace {

// Every recorded value but the script entry and the bookkeeping, for comparing.
auto RecordValues(const ObjectUndoRecord& r)
{
    return std::make_tuple(reinterpret_cast<uintptr_t>(r.m_Class.c_str()), r.m_Pos.x, r.m_Pos.y, r.m_Pos.z, r.m_nAngle,
                           r.m_Axis[0], r.m_Axis[1], r.m_Axis[2], r.m_nState, r.m_uEnumFlags, r.m_uGameFlags,
                           r.m_bSelected, r.m_nCollection, r.m_nScale);
}

bool ScriptsKeepUndoEntries()
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return false;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, "editor", "CreateUndoEntry");
    const bool b = lua_type(L, -1) == LUA_TFUNCTION;
    lua_settop(L, nTop);
    return b;
}

} // namespace

bool SameRecords(const RecordList& a, const RecordList& b)
{
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    // What the scripts keep of an object cannot be compared: it may be all that changed.
    if (ScriptsKeepUndoEntries())
        return false;
    std::vector<decltype(RecordValues(a[0]))> va, vb;
    for (const ObjectUndoRecord& r : a)
        va.push_back(RecordValues(r));
    for (const ObjectUndoRecord& r : b)
        vb.push_back(RecordValues(r));
    std::sort(va.begin(), va.end());
    std::sort(vb.begin(), vb.end());
    return va == vb;
}

std::vector<Kesh::GameObject*> LiveObjects(Kesh::ObjList& list)
{
    std::vector<Kesh::GameObject*> out;
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
        out.push_back(it.Get());
    return out;
}

bool SendEditorCallback(const char* szKind, const std::vector<Kesh::GameObject*>& objects)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return false;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, szKind);
    Kesh::LuaPushObjList(L, objects);
    const bool bOk = Kesh::LuaPCall(L, "Msg", 3, 1) == 0;
    lua_settop(L, nTop);
    return bOk;
}

void SendPlaceCallback(const std::vector<Kesh::GameObject*>& placed)
{
    if (placed.empty())
        return;
    std::vector<Kesh::GameObject*> live;
    for (Kesh::GameObject* p : placed)
        if (p->IsAlive())
            live.push_back(p);
    SendEditorCallback("EditorCallbackPlace", live);
}

// ---- matching ----

struct CEnumObjs::MatchIndex
{
    // Per key the first record not matched yet; the records of one key chained in order.
    FlatTable<MatchKey, uint32_t, MatchKeyHash> first;
    std::vector<uint32_t> next;
    // Records whose own object (or the one made again in its place) still matches them: that
    // object takes the record, so that of identical objects the right one is found.
    ClaimedObjects claimed;
    std::vector<uint8_t> isClaimed;
};

namespace {


MatchKey KeyOfObject(Kesh::GameObject* p)
{
    const Tamb::Point pos = p->GetPos(), axis = RecordedAxis(p);
    return {reinterpret_cast<uintptr_t>(p->GetClassName().c_str()),
            {pos.x, pos.y, pos.z, p->GetWorldAngle(), axis.x, axis.y, axis.z, 0}};
}

} // namespace

// Matchings may nest: each takes an index of its own.
std::vector<std::unique_ptr<CEnumObjs::MatchIndex>>& CEnumObjs::SpareIndexes()
{
    static std::vector<std::unique_ptr<CEnumObjs::MatchIndex>> s_spare;
    return s_spare;
}

std::unique_ptr<CEnumObjs::MatchIndex> CEnumObjs::TakeIndex()
{
    auto& spare = SpareIndexes();
    if (spare.empty())
        return std::make_unique<CEnumObjs::MatchIndex>();
    std::unique_ptr<CEnumObjs::MatchIndex> p = std::move(spare.back());
    spare.pop_back();
    p->first.Reset();
    p->claimed.Reset();
    return p;
}

CEnumObjs::~CEnumObjs()
{
    auto& spare = SpareIndexes();
    if (m_pIndex && spare.size() < 4)
        spare.push_back(std::move(m_pIndex));
}

CEnumObjs::CEnumObjs(const RecordList& records, int32_t nMode)
    : m_pRecords(&records), m_setMatched(records.size(), 0), m_nMode(nMode), m_pSelection(GetSelectionList()),
      m_pIndex(TakeIndex())
{
    m_pIndex->first.Reserve(records.size());
    m_pIndex->claimed.Reserve(records.size());
    m_pIndex->next.assign(records.size(), UINT32_MAX);
    m_pIndex->isClaimed.assign(records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        if (Kesh::GameObject* p = ResolveRebound(records[i].m_hObject);
            p && !(p->m_uGameFlags & Kesh::gofEditorCursorObj) && KeyOfObject(p) == KeyOf(records[i]) &&
            m_pIndex->claimed.TryEmplace(p, uint32_t(i)))
            m_pIndex->isClaimed[i] = 1;
    // A claimed record is only ever taken by its own object: the chains by key leave it out.
    for (size_t i = records.size(); i-- > 0;)
    {
        if (m_pIndex->isClaimed[i])
            continue;
        auto [pHead, bNew] = m_pIndex->first.TryEmplace(KeyOf(records[i]), uint32_t(i));
        if (!bNew)
        {
            m_pIndex->next[i] = *pHead;
            *pHead = uint32_t(i);
        }
    }
    if (nMode == 0 && m_pSelection)
    {
        ClearEditorSelection();
        // A selection lock keeps the old selection: the records' slots follow it.
        m_nBase = m_pSelection->size();
        m_pSelection->resize(m_nBase + records.size(), 0);
    }
}

Kesh::EEnumerationStatus CEnumObjs::Object(Kesh::GameObject* pObject)
{
    // A cursor object is never recorded, though it may stand where a recorded one does.
    if (!pObject || (pObject->m_uGameFlags & Kesh::gofEditorCursorObj))
        return Kesh::esContinue;
    uint32_t nIndex = UINT32_MAX;
    if (const uint32_t* c = m_pIndex->claimed.Find(pObject))
        nIndex = m_setMatched[*c] ? UINT32_MAX : *c;
    else if (uint32_t* pHead = m_pIndex->first.Find(KeyOfObject(pObject)))
    {
        // Claimed records wait for their own objects.
        uint32_t& head = *pHead;
        while (head != UINT32_MAX && m_pIndex->isClaimed[head])
            head = m_pIndex->next[head];
        if (head != UINT32_MAX)
        {
            nIndex = head;
            head = m_pIndex->next[head];
        }
    }
    if (nIndex == UINT32_MAX)
        return Kesh::esContinue;
    const ObjectUndoRecord* pMatch = &(*m_pRecords)[nIndex];
    m_setMatched[nIndex] = 1;
    ++m_nMatched;
    if (m_pSelection && pMatch->m_bSelected)
    {
        Kesh::ObjList& sel = *m_pSelection;
        const bool bIn = std::find(sel.begin(), sel.end(), pObject->m_hHandle) != sel.end();
        if (m_nMode == 0)
        {
            const int32_t nLocked = GetEditor() ? GetEditor()->GetStateValue() : 0;
            if ((nLocked == 0 || pObject->GetCollectionRelation(nLocked) != 0) && !bIn)
            {
                m_Selected.push_back(pObject->m_hHandle);
                if (m_nBase + nIndex < sel.size())
                    sel[m_nBase + nIndex] = pObject->m_hHandle;
            }
        }
        else if (bIn)
        {
            // The entry stays, as the removal that the record describes left it: it falls stale
            // with the object, and a later re-creation finds its place again.
            m_Selected.push_back(pObject->m_hHandle);
        }
    }
    m_Found.push_back(pObject->m_hHandle);
    return Kesh::esContinue;
}

void CEnumObjs::ApplySelection()
{
    for (Kesh::ObjList::LiveIterator it(m_Selected, 0); !it.AtEnd(); it.Next())
    {
        if (m_nMode == 1)
            it.Get()->ClearGameFlags(Kesh::gofEditorSelection);
        else
            it.Get()->SetGameFlags(Kesh::gofEditorSelection);
    }
    m_Selected.clear();
}

void CEnumObjs::RemoveFound()
{
    const std::vector<Kesh::GameObject*> found = LiveObjects(m_Found);
    const std::vector<Kesh::GameObject*> cb = WithCallback(found);
    if (!cb.empty())
        SendEditorCallback("EditorCallbackDelete", cb);
    // Removing a parent takes its children along: each handle is resolved again.
    for (Kesh::Handle& h : m_Found)
        if (Kesh::GameObject* p = Kesh::ResolveHandle(h); p && p->IsAlive())
            p->RemoveFromWorld(true, Kesh::g_pLuaState);
    m_Found.clear();
}

// ---- place and delete ----

RecordsEditOp::RecordsEditOp(const std::vector<Kesh::GameObject*>& objects, bool bPlace) : m_bPlace(bPlace)
{
    CaptureObjects(objects, true, m_records, m_box);
}

namespace {

// Puts a made-again object into the selection where the object it stands for was listed: in its
// old slot while that holds no live object, else in place of its old handle once that object is
// gone, else at the end. An entry of a live object is never taken.
void ListAgain(Kesh::ObjList& sel, const ObjectUndoRecord& r, Kesh::GameObject* p)
{
    if (std::find(sel.begin(), sel.end(), p->m_hHandle) != sel.end())
        return;
    if (r.m_nSelSlot >= 0 && size_t(r.m_nSelSlot) < sel.size() && !HoldsLiveObject(sel[size_t(r.m_nSelSlot)]))
        sel[size_t(r.m_nSelSlot)] = p->m_hHandle;
    else if (auto it = std::find(sel.begin(), sel.end(), r.m_hObject);
             !Kesh::IsNoneHandle(r.m_hObject) && it != sel.end() && !HoldsLiveObject(r.m_hObject))
        *it = p->m_hHandle;
    else
        sel.push_back(p->m_hHandle);
}

// The selection is not cleared first: the objects that stayed keep their places in it, which
// the per-object operations before this one count on.
void RecreateObjects(const RecordList& records)
{
    Kesh::ObjList* pSel = GetSelectionList();
    std::vector<Kesh::GameObject*> cb;
    for (const ObjectUndoRecord& r : records)
    {
        Kesh::GameObject* p = Kesh::CreateObjectFromClassTemplate(r.m_Class, r.m_Pos);
        if (!p || !p->IsAlive())
            continue;
        // The orientation the record was matched by: the script entry may still change it.
        const int32_t t = p->GetTime();
        SetRecordedAxis(p, Tamb::Point(r.m_Axis[0], r.m_Axis[1], r.m_Axis[2]), t);
        p->SetAngle(r.m_nAngle, t, 0);
        if (p->m_nScale != r.m_nScale)
            p->SetScale(r.m_nScale);
        RebindHandle(r.m_hObject, p->m_hHandle);
        if (p->m_uClassFlags & Kesh::cfEditorCallback)
            cb.push_back(p);
        p->SetState(r.m_nState, 0, 1000);
        const uint32_t uClear = p->m_uEnumFlags & ~r.m_uEnumFlags;
        if (uClear)
            p->ClearEnumFlags(uClear);
        p->SetEnumFlags(r.m_uEnumFlags);
        // The selection bits follow the selection list alone.
        const uint64_t uSel = Kesh::gofEditorSelection | Kesh::gofEditorCursorObj;
        p->SetGameFlags((r.m_uGameFlags & ~uSel) | Kesh::gofPermanent);
        p->m_nCollection = int16_t(r.m_nCollection);
        if (r.m_bHasEntry)
            ApplyUndoEntry(p, r.m_nEntry);
        // An object without a handle (none left) cannot be listed, so it is not flagged either.
        if (r.m_bSelected && pSel && p->IsAlive() && !Kesh::IsNoneHandle(p->m_hHandle))
        {
            p->SetGameFlags(Kesh::gofEditorSelection);
            ListAgain(*pSel, r, p);
        }
    }
    SendPlaceCallback(cb);
}

void RemoveRecordedObjects(Kesh::Realm* pRealm, const RecordList& records, const Tamb::Box& box)
{
    Kesh::CMap* pMap = MapOf(pRealm);
    if (!pMap || records.empty())
        return;
    CEnumObjs e(records, 1);
    pMap->EnumBox(box, &e);
    e.ApplySelection();
    e.RemoveFound();
}

void SelectRecordedObjects(Kesh::Realm* pRealm, const RecordList& records, const Tamb::Box& box)
{
    ClearEditorSelection();
    Kesh::CMap* pMap = MapOf(pRealm);
    CEnumObjs e(records, 0);
    if (pMap && !records.empty())
        pMap->EnumBox(box, &e);
    e.ApplySelection();
}

} // namespace

void RecordsEditOp::Redo(Kesh::Realm* pRealm)
{
    if (m_bPlace)
        RecreateObjects(m_records);
    else
        RemoveRecordedObjects(pRealm, m_records, m_box);
}

void RecordsEditOp::Undo(Kesh::Realm* pRealm)
{
    if (m_bPlace)
        RemoveRecordedObjects(pRealm, m_records, m_box);
    else
        RecreateObjects(m_records);
}

// ---- selection ----

namespace {

// A selection list as it stands: its live objects, each once (a selection never holds an object
// twice, so an object named twice must not ask for two places), and null for each entry that
// holds no object, which keeps its place empty when the selection is made again.
std::vector<Kesh::GameObject*> SelectionPlaces(const Kesh::ObjList& list)
{
    std::vector<Kesh::GameObject*> out;
    std::unordered_set<Kesh::GameObject*> seen;
    for (Kesh::Handle h : list)
    {
        Kesh::GameObject* p = HoldsLiveObject(h) ? Kesh::ResolveHandle(h) : nullptr;
        if (!p || seen.insert(p).second)
            out.push_back(p);
    }
    return out;
}

} // namespace

ChangeSelectionEditOp::ChangeSelectionEditOp(Kesh::ObjList& redo, Kesh::ObjList& undo)
{
    CaptureObjects(SelectionPlaces(redo), false, m_recordsRedo, m_boxRedo, true);
    CaptureObjects(SelectionPlaces(undo), false, m_recordsUndo, m_boxUndo, true);
    for (ObjectUndoRecord& r : m_recordsRedo)
        r.m_bSelected = 1;
    for (ObjectUndoRecord& r : m_recordsUndo)
        r.m_bSelected = 1;
}

void ChangeSelectionEditOp::Redo(Kesh::Realm* pRealm) { SelectRecordedObjects(pRealm, m_recordsRedo, m_boxRedo); }
void ChangeSelectionEditOp::Undo(Kesh::Realm* pRealm) { SelectRecordedObjects(pRealm, m_recordsUndo, m_boxUndo); }

// ---- per-object values ----

const char* ValuesEditOp::GetName()
{
    switch (m_kind)
    {
    case vokRotate: return "Rotate Objects";
    case vokScale: return "Scale Objects";
    case vokVertMove: return "Vert Gizmo Move Objects";
    case vokGizmoMove: return "Gizmo Move Objects";
    default: return "Gizmo Rotate Objects";
    }
}

namespace {

// "Msg"("EditorCallback", kind, objects, before..., after...) with values pushed by the caller.
template <class PushValues>
void SendValuesCallback(const char* szKind, const std::vector<Kesh::GameObject*>& objects, PushValues push)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L || objects.empty())
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, szKind);
    Kesh::LuaPushObjList(L, objects);
    const int nArgs = 3 + push(L);
    Kesh::LuaPCall(L, "Msg", nArgs, 1);
    lua_settop(L, nTop);
}

int PushInts(lua_State* L, const std::vector<int32_t>& v)
{
    lua_createtable(L, int(v.size()), 0);
    for (size_t i = 0; i < v.size(); ++i)
    {
        lua_pushinteger(L, v[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

} // namespace

void ValuesEditOp::Apply(const std::vector<Value>& values)
{
    // The gizmo move keeps to its own objects (or those made again in their place); the others
    // apply to the selection of the moment.
    const bool bOwn = m_kind == vokGizmoMove;
    Kesh::ObjList* pList = bOwn ? &m_objects : GetSelectionList();
    if (!pList)
        return;
    if (pList->size() != values.size())
    {
        Warn(pList->size(), values.size());
        return;
    }
    std::vector<Kesh::GameObject*> cb;
    std::vector<int32_t> nBefore, nAfter;
    std::vector<Tamb::Point> ptBefore, ptAfter, axBefore, axAfter;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const Value& v = values[i];
        Kesh::GameObject* p = bOwn ? ResolveRebound((*pList)[i]) : Kesh::ResolveHandle((*pList)[i]);
        if (v.bNone || !p || !p->IsAlive())
            continue;
        const int32_t t = p->GetTime();
        const bool bCb = (p->m_uClassFlags & Kesh::cfEditorCallback) != 0;
        if (bCb)
            cb.push_back(p);
        switch (m_kind)
        {
        case vokRotate:
            p->SetAngle(v.n, t, 0);
            break;
        case vokScale:
            if (bCb)
                nBefore.push_back(p->m_nScale), nAfter.push_back(v.n);
            p->SetScale(v.n);
            break;
        case vokVertMove:
        {
            Tamb::Point q = p->GetVisualPos();
            q.z = v.n;
            p->SetPos(q, t, 0);
            break;
        }
        case vokGizmoMove:
            if (bCb)
                ptBefore.push_back(p->GetVisualPos()), ptAfter.push_back(v.pos);
            p->SetPos(v.pos, t, 0);
            break;
        case vokGizmoRotate:
        {
            if (bCb)
            {
                axBefore.push_back(RecordedAxis(p)), nBefore.push_back(p->GetWorldAngle());
                axAfter.push_back(v.axis), nAfter.push_back(v.n);
            }
            p->SetPos(v.pos, t, 0);
            SetRecordedAxis(p, v.axis, t);
            p->SetAngle(v.n, t, 0);
            break;
        }
        }
    }
    if (m_kind == vokScale)
        SendValuesCallback("EditorCallbackScale", cb, [&](lua_State* L) { return PushInts(L, nBefore) + PushInts(L, nAfter); });
    else if (m_kind == vokGizmoMove)
        SendValuesCallback("EditorCallbackMove", cb, [&](lua_State* L) {
            Kesh::LuaPushPointArray(L, ptBefore);
            Kesh::LuaPushPointArray(L, ptAfter);
            return 2;
        });
    else if (m_kind == vokGizmoRotate)
        SendValuesCallback("EditorCallbackRotate", cb, [&](lua_State* L) {
            Kesh::LuaPushPointArray(L, axBefore);
            PushInts(L, nBefore);
            Kesh::LuaPushPointArray(L, axAfter);
            PushInts(L, nAfter);
            return 4;
        });
}

namespace {

// A values operation from the before values given; the after values are read from the
// objects now. A count that does not match the list keeps no data.
// For each entry of the selection, the index of the list entry it is, or SIZE_MAX for an entry
// that holds no object; empty when the list is not the selection's objects in order.
std::vector<size_t> AlignToSelection(const Kesh::ObjList& list)
{
    std::vector<size_t> map;
    Kesh::ObjList* pSel = GetSelectionList();
    if (!pSel || pSel == &list)
        return map;
    size_t k = 0;
    for (Kesh::Handle h : *pSel)
    {
        if (k < list.size() && list[k] == h)
            map.push_back(k++);
        else if (!HoldsLiveObject(h))
            map.push_back(SIZE_MAX);
        else
            return {};
    }
    if (k != list.size())
        map.clear();
    return map;
}

template <class Before, class After>
IEditOp* MakeValuesOp(ValueOpKind kind, Kesh::ObjList& list, size_t nCount, Before before, After after)
{
    auto* op = new ValuesEditOp();
    op->AddRef();
    op->m_kind = kind;
    if (list.size() != nCount)
    {
        Warn(list.size(), nCount);
        return op;
    }
    // Values of the selection are kept per selection entry, an entry without an object
    // included: undo finds the list as it is now, empty entries and all.
    std::vector<size_t> map;
    if (kind != vokGizmoMove)
        map = AlignToSelection(list);
    if (map.empty())
        for (size_t i = 0; i < nCount; ++i)
            map.push_back(i);
    op->m_before.resize(map.size());
    op->m_after.resize(map.size());
    for (size_t j = 0; j < map.size(); ++j)
    {
        const size_t i = map[j];
        if (i == SIZE_MAX)
        {
            op->m_before[j].bNone = op->m_after[j].bNone = true;
            continue;
        }
        before(i, op->m_before[j]);
        Kesh::GameObject* p = Kesh::ResolveHandle(list[i]);
        if (p && p->IsAlive())
            after(p, op->m_after[j]);
        else
            op->m_after[j] = op->m_before[j];
    }
    op->m_objects.assign(list.begin(), list.end());
    return op;
}

} // namespace

IEditOp* MakePlaceObjectsEditOp(const std::vector<Kesh::GameObject*>& objects)
{
    auto* p = new RecordsEditOp(objects, true);
    p->AddRef();
    return p;
}

IEditOp* MakeDeleteObjectsEditOp(const std::vector<Kesh::GameObject*>& objects)
{
    auto* p = new RecordsEditOp(objects, false);
    p->AddRef();
    return p;
}

IEditOp* MakeRotateObjectsEditOp(Kesh::ObjList& sel, const std::vector<int32_t>& angles)
{
    using V = ValuesEditOp::Value;
    return MakeValuesOp(
        vokRotate, sel, angles.size(), [&](size_t i, V& v) { v.n = angles[i]; },
        [](Kesh::GameObject* p, V& v) { v.n = p->GetWorldAngle(); });
}

IEditOp* MakeScaleObjectsEditOp(Kesh::ObjList& sel, const std::vector<int32_t>& scales)
{
    using V = ValuesEditOp::Value;
    return MakeValuesOp(
        vokScale, sel, scales.size(), [&](size_t i, V& v) { v.n = scales[i]; },
        [](Kesh::GameObject* p, V& v) { v.n = p->m_nScale; });
}

IEditOp* MakeVertGizmoMoveObjectsEditOp(Kesh::ObjList& sel, const std::vector<int32_t>& heights)
{
    using V = ValuesEditOp::Value;
    return MakeValuesOp(
        vokVertMove, sel, heights.size(), [&](size_t i, V& v) { v.n = heights[i]; },
        [](Kesh::GameObject* p, V& v) { v.n = p->GetVisualPos().z; });
}

IEditOp* MakeGizmoMoveObjectsEditOp(Kesh::ObjList& sel, const std::vector<Tamb::Point>& positions)
{
    using V = ValuesEditOp::Value;
    return MakeValuesOp(
        vokGizmoMove, sel, positions.size(), [&](size_t i, V& v) { v.pos = positions[i]; },
        [](Kesh::GameObject* p, V& v) { v.pos = p->GetPos(); });
}

IEditOp* MakeGizmoRotateObjectsEditOp(Kesh::ObjList& sel, const std::vector<Tamb::Point>& positions,
                                      const std::vector<Tamb::Point>& axes, const std::vector<int32_t>& angles)
{
    using V = ValuesEditOp::Value;
    const size_t n = std::min({positions.size(), axes.size(), angles.size()});
    return MakeValuesOp(
        vokGizmoRotate, sel, n,
        [&](size_t i, V& v) {
            v.pos = positions[i];
            v.axis = axes[i];
            v.n = angles[i];
        },
        [](Kesh::GameObject* p, V& v) {
            v.pos = p->GetPos();
            v.axis = RecordedAxis(p);
            v.n = p->GetWorldAngle();
        });
}

IEditOp* MakeChangeSelectionEditOp(Kesh::ObjList& redo, Kesh::ObjList& undo)
{
    auto* p = new ChangeSelectionEditOp(redo, undo);
    p->AddRef();
    return p;
}

} // namespace EDIT
