/*
 * Turns a Lua query table into a walk over game objects and works on whatever matched. ReadQuery
 * decodes the table into the record, then Run has the map hand each candidate to Object, or
 * RunOnList feeds a given list through Scan. Accept makes the per-object tests, and Take puts a
 * match either in the result list or, when an action is set, in a separate list that ApplyActions
 * handles once the walk is over. The callback passes run last and call the Lua function that
 * ReadQuery left on the stack, so that stack slot must stay in place until they finish. A single
 * static record serves the outermost query, and queries started from inside callbacks get records
 * of their own.
 */
#include "objects/luaQuery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPolygon.h"
#include "Tamb/math/mathRotation.h"
#include "math/mathHex.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objMotion.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"
#include "script/luaState.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Head of a doubly linked list of records; a record enters it in its constructor and leaves it in
// its destructor, so ReplaceObject can reach the nested ones too.
CLuaQuery* s_pLiveQueries = nullptr;

// Class-derived enum bits that feed the map's slot and chunk filters.
constexpr uint32_t kRequiredClassBits = 0x1020ab03;
// World length per unit of "hexradius" for the circle that Run uses to gather candidates: a hex
// radius of 3 walks a circle of 3462.
constexpr int32_t kHexHeight = 1154;

void LogMessage(lua_State* L, const char* sz)
{
    LuaReportMessage(L, sz, 1);
}

// t[key] read raw from the table at index t; pushes the value.
int GetField(lua_State* L, int t, const char* szKey)
{
    // The key is pushed before the lookup, so t must be an absolute index; a negative one would
    // point at a different slot by then.
    lua_pushstring(L, szKey);
    return lua_rawget(L, t);
}

// A number field floored to an integer; 0 for anything else. bPresent tells whether the key is
// there at all.
int64_t IntField(lua_State* L, int t, const char* szKey, bool* pPresent = nullptr)
{
    const int nType = GetField(L, t, szKey);
    int64_t v = 0;
    // A nonzero return means no number could be read. The key still counts as present if it holds
    // a non-nil value, which matters for the flag masks in ReadQuery.
    if (LuaGetInt64(L, -1, v))
        v = 0;
    if (pPresent)
        *pPresent = nType != LUA_TNIL;
    lua_pop(L, 1);
    return v;
}

unsigned __int128 Sq(int64_t d)
{
    // Widening comes before the multiplication: two 32-bit coordinates can differ by nearly 2^32,
    // and the square of that no longer fits in 64 signed bits.
    return (unsigned __int128)(__int128(d) * d);
}

// Distance in x and y from p to the segment a-b.
int64_t SegmentDistance(const Point& a, const Point& b, const Point& p)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t vx = int64_t(p.x) - a.x, vy = int64_t(p.y) - a.y;
    // The dot product places p along the segment. At zero or less the nearest point is a, which
    // also covers a zero-length segment and keeps the division below away from zero.
    const __int128 vd = __int128(vx) * dx + __int128(vy) * dy;
    int64_t cx = a.x, cy = a.y;
    if (vd > 0) {
        const __int128 d2 = __int128(dx) * dx + __int128(dy) * dy;
        if (d2 < vd) {
            cx = b.x, cy = b.y;
        } else {
            // The foot of the perpendicular. With a = (0,0), b = (10,0) and p = (4,3), vd is 40
            // and d2 is 100, so the foot is (4,0) and the distance 3.
            cx = a.x + int64_t(dx * vd / d2);
            cy = a.y + int64_t(dy * vd / d2);
        }
    }
    return int64_t(IntSqrt128(Sq(p.x - cx) + Sq(p.y - cy)));
}

} // namespace

// ---- the record ------------------------------------------------------------------------------

CLuaQuery::CLuaQuery()
{
    m_Results.reserve(512);
    // New records go in at the head, so m_pPrev stays null; the destructor takes a null m_pPrev to
    // mean that the record is the head.
    m_pNext = s_pLiveQueries;
    if (m_pNext)
        m_pNext->m_pPrev = this;
    s_pLiveQueries = this;
}

CLuaQuery::~CLuaQuery()
{
    if (m_pPrev)
        m_pPrev->m_pNext = m_pNext;
    else
        s_pLiveQueries = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrev = m_pPrev;
}

// Leaves the list links and m_bBusy alone: the record stays on the live list, and AcquireLuaQuery
// sets the busy mark itself.
void CLuaQuery::Reset()
{
    m_Results.clear();
    m_SubCollections.clear();
    m_ToAct.clear();
    m_nBestValue = 0;
    m_nCount = 0;
    m_pBest = nullptr;
    m_bCountOnly = m_bSingleClass = m_bRecursive = false;
    m_szFilterKey = "filter";
    m_nAttachedMode = m_nCollectionMode = 0;
    m_nCollection = 0;
    m_Reference = Point();
    m_nAction = qaCollect;
    m_nActionData = 0;
    m_nArea = akAll;
    m_uRequired = 0;
    m_uAccepted = 0xFFFFFFFF;
    m_uGameAll = 0, m_uGameAny = ~uint64_t(0);
    m_uClassAll = 0, m_uClassAny = 0xFFFFFFFF;
    m_bGameAll = m_bGameAny = m_bClassAll = m_bClassAny = false;
    m_Classes.clear();
    m_SingleClass = StrID();
    L = nullptr;
    m_Box = Tamb::Box();
    m_Centre = Point();
    m_nRadius = 0;
    m_LineStart = m_LineEnd = Point();
    m_uRandomThreshold = m_uRandomState = 0;
    m_nCallback = 0;
    m_bCandidatesOnly = false;
}

// Has to cover the results, the pending actions and the best match, because a callback or an
// action may move an object while any of these still points to it.
void CLuaQuery::ReplaceObject(GameObject* pOld, GameObject* pNew)
{
    for (CLuaQuery* q = s_pLiveQueries; q; q = q->m_pNext) {
        std::replace(q->m_Results.begin(), q->m_Results.end(), pOld, pNew);
        std::replace(q->m_ToAct.begin(), q->m_ToAct.end(), pOld, pNew);
        if (q->m_pBest == pOld)
            q->m_pBest = pNew;
    }
}

// Expects a fresh or Reset record, since several fields, such as the attachment and collection
// modes, are written only when their key has the right type. On success one extra value, the
// callback or nil, stays on top of the stack.
bool CLuaQuery::ReadQuery(lua_State* pL, const char* szKey)
{
    L = pL;
    m_szFilterKey = szKey;
    if (!lua_istable(L, 1)) {
        LogMessage(L, "");
        return false;
    }
    const int t = 1;

    // Classes.
    m_Classes.clear();
    std::string sRejected;
    // A string in "class" wins; "classes" is looked at only when there is none, and may be an
    // array of names or one string holding a name list.
    if (GetField(L, t, "class") == LUA_TSTRING) {
        const StrID id(lua_tostring(L, -1));
        if (IsClass(id))
            m_Classes.push_back(id);
        else
            sRejected = id.c_str();
        lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
        const int nType = GetField(L, t, "classes");
        if (nType == LUA_TTABLE) {
            const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
            for (lua_Integer i = 1; i <= n; ++i) {
                if (lua_rawgeti(L, -1, i) != LUA_TSTRING) {
                    const std::string sText = "non string class given to query at index " + std::to_string(i);
                    LogMessage(L, sText.c_str());
                } else {
                    // The StrID is built while the string is still on the stack, because the
                    // pointer from lua_tostring is only guaranteed for that long.
                    const StrID id(lua_tostring(L, -1));
                    if (IsClass(id))
                        m_Classes.push_back(id);
                    else
                        sRejected += (sRejected.empty() ? "" : ", ") + std::string(id.c_str());
                }
                lua_pop(L, 1);
            }
        } else if (nType == LUA_TSTRING) {
            ParseClassNameList(lua_tostring(L, -1), sRejected, m_Classes);
        }
        lua_pop(L, 1);
    }
    // Rejected names are reported in one message and the query carries on with the names that
    // passed.
    if (!sRejected.empty())
        LogMessage(L, ("invalid class names given to query : " + sRejected).c_str());
    m_bSingleClass = m_Classes.size() == 1;
    m_SingleClass = m_bSingleClass ? m_Classes[0] : StrID();

    // Enum flags for the map walk.
    const uint32_t uAll = uint32_t(IntField(L, t, "enum_flags_all"));
    const uint32_t uAny = uint32_t(IntField(L, t, "enum_flags_any"));
    // An object must carry all of these bits. Bit 0 is always among them, and the classes add only
    // those of their common bits that the mask lets through: with no class and enum_flags_all =
    // 0x10 the result is 0x11.
    m_uRequired = (m_Classes.empty() ? 0 : uint32_t(GetClassListCommonFlags(m_Classes)) & kRequiredClassBits) | uAll | 1;
    // An object needs at least one of these bits. A nonzero enum_flags_any replaces the bits
    // derived from the classes instead of adding to them.
    m_uAccepted = uAny ? uAny : uint32_t(GetClassListFlags(m_Classes));
    // With nothing to ask for, bit 0 stands in. The required set already demands it, so this test
    // then turns no further object away.
    if (!m_uAccepted)
        m_uAccepted = 1;

    // Game and class flags, attachment, collection, sampling.
    m_uGameAll = uint64_t(IntField(L, t, "game_flags_all", &m_bGameAll));
    m_uGameAny = uint64_t(IntField(L, t, "game_flags_any", &m_bGameAny));
    m_uClassAll = uint32_t(IntField(L, t, "class_flags_all", &m_bClassAll));
    m_uClassAny = uint32_t(IntField(L, t, "class_flags_any", &m_bClassAny));
    // True asks for attached objects (2), false for unattached ones (1), and anything else leaves
    // the mode at 0, which means no test.
    if (GetField(L, t, "attached") == LUA_TBOOLEAN)
        m_nAttachedMode = lua_toboolean(L, -1) ? 2 : 1;
    lua_pop(L, 1);
    // The type is kept because the key has two meanings: a boolean asks for objects in some
    // collection or in none, and a number names one collection. Number 0 means no collection test.
    const int nCollectionType = GetField(L, t, "collection");
    if (nCollectionType == LUA_TBOOLEAN)
        m_nCollectionMode = lua_toboolean(L, -1) ? 2 : 1;
    lua_pop(L, 1);
    if (nCollectionType != LUA_TBOOLEAN)
        m_nCollection = int16_t(IntField(L, t, "collection"));
    GetField(L, t, "recursive");
    // Sub-collections make sense only under a numbered collection, so the flag is dropped without
    // one.
    m_bRecursive = lua_toboolean(L, -1) && m_nCollection != 0;
    lua_pop(L, 1);
    m_SubCollections.clear();
    if (m_bRecursive)
        CollectSubCollections(m_nCollection, m_SubCollections);
    m_uRandomState = uint32_t(IntField(L, t, "random_seed"));
    const int64_t p = IntField(L, t, "random_percent");
    const __int128 scaled = __int128(p) * 65536;
    // Percent to a share of 65536, rounded to nearest: 25 gives 16384 and 100 gives 65536, which
    // no 16-bit draw exceeds. 0 gives 0, which turns sampling off in Accept.
    m_uRandomThreshold = uint32_t(int64_t((p >= 0 ? scaled + 50 : scaled - 50) / 100));

    // Action.
    static const char* const s_Actions[] = {"", "delete", "SetGameFlags", "ClearGameFlags", "SetEnumFlags",
                                            "ClearEnumFlags", "SetHierarchyEnumFlags", "ClearHierarchyEnumFlags",
                                            "SetCollectionIndex"};
    m_nAction = qaCollect;
    if (GetField(L, t, "action") == LUA_TSTRING)
        for (int i = 1; i < int(std::size(s_Actions)); ++i)
            if (std::strcmp(lua_tostring(L, -1), s_Actions[i]) == 0)
                m_nAction = i;
    lua_pop(L, 1);
    m_nActionData = int32_t(IntField(L, t, "action_data"));

    // Area.
    m_nArea = akRealm;
    const int nAreaType = GetField(L, t, "area");
    if (nAreaType == LUA_TNIL) {
        m_nArea = akAll;
    } else if (const Point* pt = ToPoint(L, -1)) {
        m_nArea = akCircle;
        m_Centre = *pt;
    } else if (const Tamb::Box* pBox = ToBox(L, -1)) {
        m_nArea = akBox;
        m_Box = *pBox;
    } else if (nAreaType == LUA_TTABLE) {
        // An object as the area is read once, here: the circle is centred on where it stands now
        // and doesn't follow it.
        if (GameObject* o = LiveObject(L, -1)) {
            m_nArea = akCircle;
            m_Centre = o->GetPos();
        } else {
            LogMessage(L, "invalid area given to query");
        }
    } else if (nAreaType == LUA_TSTRING) {
        const std::string s = lua_tostring(L, -1);
        if (s == "detached") {
            m_nArea = akDetached;
        } else if (s == "outsiders") {
            m_nArea = akOutsiders;
        } else if (s == "realm") {
            m_nArea = akRealm;
        } else if (s == "line") {
            GetField(L, t, "areapoint1");
            GetField(L, t, "areapoint2");
            // Both pointers refer to values on the stack, so the points are copied before the two
            // slots are popped.
            const Point *a = ToPoint(L, -2), *b = ToPoint(L, -1);
            if (a && b) {
                m_nArea = akLine;
                m_LineStart = *a;
                m_LineEnd = *b;
            } else {
                LogMessage(L, "expected points in 'areapoint1' and 'areapoint2' fields");
            }
            lua_pop(L, 2);
        } else {
            LogMessage(L, "invalid string in 'area' field");
        }
    } else {
        LogMessage(L, "invalid area given to query");
    }
    lua_pop(L, 1);
    // Only an area with a centre can become a hex area. It is then no longer akCircle, so the next
    // block is skipped and "arearadius" isn't read.
    if (m_nArea == akCircle) {
        if (GetField(L, t, "hexradius") == LUA_TNUMBER) {
            m_nArea = akHex;
            m_nRadius = int32_t(IntField(L, t, "hexradius"));
        }
        lua_pop(L, 1);
    }
    if (m_nArea == akCircle || m_nArea == akLine) {
        m_nRadius = 10000;
        if (GetField(L, t, "arearadius") == LUA_TNUMBER)
            m_nRadius = int32_t(IntField(L, t, "arearadius"));
        else
            LogMessage(L, "expected number in 'arearadius' field");
        lua_pop(L, 1);
    }

    // Pushed last and never popped here, so it lies directly above the script's arguments. Call
    // relies on this to know where the extra arguments end.
    GetField(L, t, szKey);
    m_nCallback = lua_gettop(L);
    return true;
}

bool CLuaQuery::HasCallback() const
{
    // The index is tested first, as a Reset record has index 0 and no Lua state to ask.
    return m_nCallback && lua_type(L, m_nCallback) == LUA_TFUNCTION;
}

// The count and the random draw come last on purpose: only objects that pass all other tests use
// up a draw, so one seed and one walk order give the same sample.
bool CLuaQuery::Accept(GameObject* p)
{
    if (m_nAttachedMode) {
        const AttachData* a = p->GetAttachData();
        const bool bRoot = (p->m_uEnumFlags & efRoot) != 0;
        const bool bAttached = a && a->m_pParent;
        // An object with efRoot set counts as unattached even when it has a parent.
        if (m_nAttachedMode == 1 ? (bAttached && !bRoot) : (bRoot || !bAttached))
            return false;
    }
    if ((m_bGameAny && !(p->m_uGameFlags & m_uGameAny)) || (m_bGameAll && (p->m_uGameFlags & m_uGameAll) != m_uGameAll))
        return false;
    if ((m_bClassAny && !(p->m_uClassFlags & m_uClassAny)) ||
        (m_bClassAll && (p->m_uClassFlags & m_uClassAll) != m_uClassAll))
        return false;
    if (m_bSingleClass) {
        if (!IsKindOf(p->GetClassName(), m_SingleClass))
            return false;
    } else if (!m_Classes.empty() && !IsKindOfAny(p->GetClassName(), m_Classes)) {
        return false;
    }
    if (m_nCollection != 0) {
        if (p->m_nCollection != m_nCollection &&
            !(m_bRecursive && std::find(m_SubCollections.begin(), m_SubCollections.end(), p->m_nCollection) !=
                                  m_SubCollections.end()))
            return false;
    } else if ((m_nCollectionMode == 1 && p->m_nCollection != 0) || (m_nCollectionMode == 2 && p->m_nCollection == 0)) {
        return false;
    }
    if (m_uRandomThreshold) {
        // One step of a 32-bit generator that wraps by unsigned overflow; the mixed result is also
        // the next state.
        const uint32_t u = m_uRandomState * 2147001325u + 715136305u;
        const uint32_t draw = ((u << 16) | (u >> 16)) ^ 0x31415926u;
        m_uRandomState = draw;
        // The low 16 bits are a draw from 0 to 65535. A threshold of 16384 keeps draws 0 to 16384,
        // about a quarter.
        if ((draw & 0xFFFF) > m_uRandomThreshold)
            return false;
    }
    ++m_nCount;
    return true;
}

void CLuaQuery::Take(GameObject* p)
{
    // Matches meant for an action never enter m_Results, so the callback passes have nothing to
    // visit in such a query.
    if (m_nAction != qaCollect)
        m_ToAct.push_back(p);
    else if (!m_bCountOnly)
        m_Results.push_back(p);
}

EEnumerationStatus CLuaQuery::Object(GameObject* p)
{
    // In the first step of a hex query objects are only gathered. Accept must wait for Scan, or
    // each object would be counted and would use up a random draw twice.
    if (m_bCandidatesOnly)
        m_Results.push_back(p);
    else if (Accept(p))
        Take(p);
    return esContinue;
}

// Used for given lists and hex candidates; in the other walks the map picks the objects. Areas
// without a shape, such as akRealm, let every object through.
bool CLuaQuery::InArea(GameObject* o) const
{
    const Point p = o->GetPos();
    switch (m_nArea) {
    case akCircle:
        // Compares squares, so no root is needed. Height is ignored and an object exactly on the
        // radius is inside.
        return Sq(int64_t(p.x) - m_Centre.x) + Sq(int64_t(p.y) - m_Centre.y) <= Sq(m_nRadius);
    case akBox:
        // A height is tested only where both the box and the object have one.
        return m_Box.min.x <= p.x && p.x < m_Box.max.x && m_Box.min.y <= p.y && p.y < m_Box.max.y &&
               (!m_Box.Is3D() || p.z == nInvalidZ || (m_Box.min.z <= p.z && p.z < m_Box.max.z));
    case akLine:
        return m_nRadius >= SegmentDistance(m_LineStart, m_LineEnd, p);
    case akHex:
        return WorldHexDistance(m_Centre, p) <= m_nRadius;
    default:
        return true;
    }
}

void CLuaQuery::Scan(const std::vector<GameObject*>& objects)
{
    for (GameObject* p : objects) {
        // Repeats for lists the flag test that the record gives the map through its two flag
        // getters, and skips null entries first.
        if (!p || (p->m_uEnumFlags & (m_uRequired | 1)) != (m_uRequired | 1) || !(p->m_uEnumFlags & m_uAccepted))
            continue;
        if (InArea(p) && Accept(p))
            Take(p);
    }
}

void CLuaQuery::Run()
{
    CMap* pMap = GetCurrentMap();
    // Without a map nothing is walked and no action runs; the results stay empty.
    if (!pMap)
        return;
    m_bCandidatesOnly = m_nArea == akHex;
    // "All cells": the grid's box, which never reaches the outsider slot (that is area 6).
    const Tamb::Box cells = pMap->GetGridBox();
    switch (m_nArea) {
    case akAll:
        pMap->EnumBox(cells, this);
        break;
    case akDetached:
        pMap->EnumNoPos(this);
        break;
    case akBox:
        pMap->EnumBox(m_Box, this);
        break;
    case akCircle:
        pMap->EnumCircle(m_Centre, m_nRadius, this);
        break;
    case akLine:
        pMap->EnumSegment(m_LineStart, m_LineEnd, m_nRadius, this);
        break;
    case akRealm:
        pMap->EnumNoPos(this);
        pMap->EnumBox(cells, this);
        break;
    case akOutsiders:
        pMap->EnumOutsiders(this);
        break;
    case akHex: {
        // The product is made in 64 bits and clamped, so a huge radius can't overflow and a
        // negative one becomes 0.
        const int64_t r = std::clamp<int64_t>(int64_t(m_nRadius) * kHexHeight, 0, INT32_MAX);
        pMap->EnumCircle(m_Centre, int32_t(r), this);
        m_bCandidatesOnly = false;
        std::vector<GameObject*> candidates;
        // The swap hands over the buffer along with the objects, so m_Results starts empty for
        // Scan and gets a buffer of the same size back.
        candidates.swap(m_Results);
        m_Results.reserve(candidates.capacity());
        m_nCount = 0;
        Scan(candidates);
        break;
    }
    }
    ApplyActions();
}

void CLuaQuery::RunOnList(const std::vector<GameObject*>& objects)
{
    Scan(objects);
    ApplyActions();
}

// After the walk: "delete" and the flag setters run callbacks and change the map's chains.
void CLuaQuery::ApplyActions()
{
    const uint32_t uNotAlive = ~efAlive;
    // Goes by index and reads the entry afresh each round, since ReplaceObject may rewrite entries
    // while an action runs. An earlier action may also have ended a later object, hence the test
    // for life.
    for (size_t i = 0; i < m_ToAct.size(); ++i) {
        GameObject* p = m_ToAct[i];
        if (!p->IsAlive())
            continue;
        switch (m_nAction) {
        case qaDelete:
            p->RemoveFromWorld(true, L);
            break;
        case qaSetGameFlags:
            // The 32-bit data is sign-extended, so -1 sets all 64 flags.
            p->SetGameFlags(uint64_t(int64_t(m_nActionData)));
            break;
        case qaClearGameFlags:
            p->ClearGameFlags(uint64_t(int64_t(m_nActionData)));
            break;
        case qaSetEnumFlags:
            p->SetEnumFlags(uint32_t(m_nActionData));
            break;
        case qaClearEnumFlags:
            // The alive bit is masked out, so a query can't clear it as though it were an ordinary
            // flag.
            p->ClearEnumFlags(uint32_t(m_nActionData) & uNotAlive);
            break;
        case qaSetHierarchyEnumFlags:
            p->SetHierarchyEnumFlags(uint32_t(m_nActionData));
            break;
        case qaClearHierarchyEnumFlags:
            p->ClearHierarchyEnumFlags(uint32_t(m_nActionData) & uNotAlive);
            break;
        case qaSetCollectionIndex:
            p->m_nCollection = int16_t(m_nActionData);
            break;
        default:
            break;
        }
    }
    m_ToAct.clear();
}

// ---- callback passes -------------------------------------------------------------------------

bool CLuaQuery::Call(GameObject* p, int nExtra, int nHandler)
{
    lua_pushvalue(L, m_nCallback);
    PushGameObject(L, p);
    int nArgs = 1;
    // The extra arguments lie between nExtra and the callback value that ReadQuery pushed.
    for (int i = nExtra; nExtra > 0 && i < m_nCallback; ++i, ++nArgs)
        lua_pushvalue(L, i);
    return LuaPCall(L, m_szFilterKey, nArgs, 1, nHandler) == 0;
}

namespace {

// Pushes the shared message handler above everything the call received; its index.
int PushHandler(lua_State* L)
{
    // Pushed once per pass and kept below every call, so its index holds for the whole loop.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    return lua_gettop(L);
}

LuaFilterResult ResultOf(lua_State* L)
{
    LuaFilterResult r;
    // A callback ends its pass by returning this word; the passes see it as m_bMatches.
    r.m_szMatch = "break";
    LuaGetFilterResult(L, -1, r);
    return r;
}

} // namespace

template <class Fn>
void CLuaQuery::Pass(int nExtra, Fn fn)
{
    if (!HasCallback())
        return;
    const int nHandler = PushHandler(L);
    // The list is indexed rather than iterated because callbacks can have entries replaced and fn
    // may shrink it. Objects that died since the walk are skipped.
    for (size_t i = 0; i < m_Results.size(); ++i) {
        GameObject* p = m_Results[i];
        if (!p || !p->IsAlive())
            continue;
        const bool bOk = Call(p, nExtra, nHandler);
        // The value is popped only after fn has run, as FindMin reads the raw number from the top
        // of the stack.
        const bool bGoOn = fn(i, p, bOk, ResultOf(L));
        lua_pop(L, 1);
        if (!bGoOn)
            break;
    }
    lua_settop(L, nHandler - 1);
}

// Without a callback the count made by Accept stands; with one, counting starts again at 0. For
// five matches answered true, false, true, "break", the list ends as first, null, third and the
// count is 2.
void CLuaQuery::CallFilter(int nExtra)
{
    if (HasCallback())
        m_nCount = 0;
    Pass(nExtra, [this](size_t i, GameObject*, bool bOk, const LuaFilterResult& r) {
        if (!bOk)
            return true;
        if (r.m_bMatches) {
            // Drops the object that answered "break" and all after it. The loop must stop here,
            // since index i is no longer in the list.
            m_Results.resize(i);
            return false;
        }
        if (r.m_bTruthy)
            ++m_nCount;
        else
            m_Results[i] = nullptr;
        return true;
    });
}

void CLuaQuery::CallForEach(int nExtra)
{
    Pass(nExtra, [](size_t, GameObject*, bool, const LuaFilterResult& r) { return !r.m_bMatches; });
}

void CLuaQuery::FindMin(int nExtra)
{
    Pass(nExtra, [this](size_t, GameObject* p, bool bOk, const LuaFilterResult& r) {
        if (!bOk)
            return true;
        if (r.m_bMatches)
            return false;
        int64_t v = 0;
        bool bNumber = false;
        if (lua_isinteger(L, -1)) {
            v = lua_tointeger(L, -1);
            bNumber = true;
        } else if (lua_type(L, -1) != LUA_TBOOLEAN) {
            int nIsNum = 0;
            // Floats and numeric strings are rounded down, so 2.7 counts as 2 and -2.5 as -3.
            const double f = std::floor(double(lua_tonumberx(L, -1, &nIsNum)));
            bNumber = nIsNum != 0;
            // The range is checked before the cast because converting an infinite, NaN or
            // oversized double to an integer is undefined.
            v = std::isfinite(f) && f >= -9.2e18 && f <= 9.2e18 ? int64_t(f) : 0;
        }
        // The strict comparison keeps the earlier object when two values are equal.
        if (bNumber && (!m_pBest || int32_t(v) < m_nBestValue)) {
            m_pBest = p;
            m_nBestValue = int32_t(v);
        }
        return true;
    });
}

// Has its own loop instead of Pass so that the distance is tested first: the callback is asked
// only about objects nearer than the best so far. A "break" ends the search and keeps the best
// found before it.
void CLuaQuery::FindNearest(int nExtra)
{
    const bool bFilter = HasCallback();
    const int nHandler = bFilter ? PushHandler(L) : 0;
    unsigned __int128 best = 0;
    for (size_t i = 0; i < m_Results.size(); ++i) {
        GameObject* p = m_Results[i];
        if (!p || !p->IsAlive())
            continue;
        const unsigned __int128 d = DistSq(m_Reference, p->GetPos());
        // While m_pBest is null the distance in best means nothing, so it isn't compared.
        if (m_pBest && d >= best)
            continue;
        if (bFilter) {
            const bool bOk = Call(p, nExtra, nHandler);
            const LuaFilterResult r = ResultOf(L);
            lua_pop(L, 1);
            if (bOk && r.m_bMatches)
                break;
            if (bOk && !r.m_bTruthy)
                continue;
        }
        m_pBest = p;
        best = d;
    }
    if (bFilter)
        lua_settop(L, nHandler - 1);
    // The root turns the square back into a distance, 250000 into 500, and the cap keeps it within
    // 32 bits. With no match it is 0, so callers must look at m_pBest first.
    m_nBestValue = int32_t(std::min<uint64_t>(IntSqrt128(best), INT32_MAX));
}

// ---- acquisition -----------------------------------------------------------------------------

namespace {

CLuaQuery& StaticQuery()
{
    // Built on first use and never released, so its vectors keep their memory from one query to
    // the next.
    static CLuaQuery s_Query;
    return s_Query;
}

} // namespace

CLuaQuery* AcquireLuaQuery()
{
    CLuaQuery& s = StaticQuery();
    // The static record is taken when a callback of a running query starts another one; that inner
    // query gets a record from the allocator, or null when memory runs out.
    if (!s.m_bBusy) {
        s.Reset();
        s.m_bBusy = true;
        return &s;
    }
    void* pMem = Tamb::MemAlloc(sizeof(CLuaQuery));
    return pMem ? new (pMem) CLuaQuery : nullptr;
}

void ReleaseLuaQuery(CLuaQuery* p)
{
    if (!p)
        return;
    if (p == &StaticQuery()) {
        p->m_bBusy = false;
        return;
    }
    // The destructor is called by hand to match the placement new. It also unlinks the record,
    // which must happen before the memory goes.
    p->~CLuaQuery();
    Tamb::MemFree(p);
}

} // namespace Kesh
