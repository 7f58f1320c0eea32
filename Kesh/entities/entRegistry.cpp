/*
 * Keeps the global registry of entities by name and turns parsed descriptions into linked entities
 * whose states, spots and surfaces are looked up by number. LoadEntities drives the work: it
 * parses in passes, links entities to their parents, then publishes state and spot numbers to Lua.
 * Linking builds a state map per entity, which the lookup methods read and follow into parents for
 * inherited states. ResolveInheritedStates needs that map, so it belongs after linking.
 * ClearEntities empties the registry and puts off deletion while entities are flagged as in use.
 */
#include "entities/entRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <strings.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "script/luaClasses.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

StrIDHashMap<Entity*> g_Entities;
// Grows by one only when LoadEntity meets a new name, so reloading an entity keeps its position
// and the count.
std::vector<StrID> g_EntityNames;
// Entities pushed out by a reload under the same name. They stay allocated until ClearEntities, as
// pointers to them may still be held.
std::vector<Entity*> g_ReplacedEntities;
std::vector<Entity*> g_StreamEntities;
std::vector<StrID> g_StateNames;
// Inverse of g_StateNames, filled lazily: GetStateIndex rebuilds it whenever it is empty, so
// clearing it is enough to force a refresh.
StrIDHashMap<int32_t> g_StateIndexMap;
int32_t g_nIdleState = 0;
// Holds raw indices from 0 up. The ids given to scripts and by GetSpotTypeIndex have nSpotTypeBase
// added, and so does g_nOriginSpotType.
StrIDHashMap<int32_t> g_SpotTypes;
std::vector<StrID> g_SpotTypeNames;
int32_t g_nSpotTypes = 0;
int32_t g_nOriginSpotType = -1;
Box g_MaxSurfacesBox{Point(0, 0), Point(0, 0)};
int32_t g_nMaxSurfacesRadius = 0;
int32_t g_nMaxEntityRadius = 0;
int32_t g_nMaxEntityBoxRadius = 0;

int32_t GetLargestEntityRadius()
{
    // The box reach is preferred; the sphere radius serves only while no box has given a reach
    // above 0.
    return g_nMaxEntityBoxRadius ? g_nMaxEntityBoxRadius : g_nMaxEntityRadius;
}

namespace {
// Entities cleared while objects may still show them; deleted when that ends.
std::vector<Entity*> s_KeptEntities;
// Decides whether ClearEntities deletes at once or parks the entities in s_KeptEntities.
bool s_bEntitiesInUse = false;
// Parent chains longer than this are taken for cycles.
constexpr int nMaxParentHops = 64;

void DeleteEntitySet(std::set<Entity*>& all)
{
    for (Entity* p : all)
        delete p;
    all.clear();
}
} // namespace

StrID GetErrorEntityName()
{
    static const StrID s_Name("ErrorAnimatedMesh");
    return s_Name;
}

// ---- registry

Entity* FindEntity(StrID name)
{
    if (name.IsEmpty())
        return nullptr;
    Entity** pp = g_Entities.Find(name);
    return pp ? *pp : nullptr;
}

// Null when no entity of that name is registered, so the result needs a check.
Entity* GetErrorEntity() { return FindEntity(GetErrorEntityName()); }

// Parses into a fresh entity and registers it only on success, so a failed reload leaves the
// former entity of that name in place.
void LoadEntity(StrID name, const char* szPath, bool& bFailed)
{
    bFailed = false;
    Entity* pNew = new (std::nothrow) Entity;
    if (!pNew)
    {
        bFailed = true;
        return;
    }
    pNew->ParseDescription(szPath, bFailed);
    if (bFailed)
    {
        delete pNew;
        return;
    }
    Entity** ppOld = g_Entities.Find(name);
    // The old pointer must be read before Set puts the new one under the same name.
    Entity* pOld = ppOld ? *ppOld : nullptr;
    const bool bKnown = ppOld != nullptr;
    g_Entities.Set(name, pNew);
    if (!bKnown)
        g_EntityNames.push_back(name);
    if (pOld)
    {
        // Registered entities that had the old one as parent are moved to the new one; otherwise
        // their inherited states would keep coming from the replaced data.
        g_Entities.ForEach([&](StrID, Entity* e) {
            if (!e)
                return;
            for (Entity::ParentSlot& slot : e->m_Parents)
                if (slot.m_pEntity == pOld)
                    slot.m_pEntity = pNew;
        });
        g_ReplacedEntities.push_back(pOld);
    }
}

// Sorts names that start with "common", in any letter case, ahead of all others, then by byte
// value. "Common/x" comes before "Animals/x", yet "Zebra" comes before "ant", because the second
// step is case-sensitive.
bool EntityFolderLess::operator()(const std::string& a, const std::string& b) const
{
    const bool ca = a.size() >= 6 && strncasecmp(a.c_str(), "common", 6) == 0;
    const bool cb = b.size() >= 6 && strncasecmp(b.c_str(), "common", 6) == 0;
    if (ca != cb)
        return ca;
    // The casts make bytes above 127 sort after ASCII whether or not the platform's char is
    // signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

void LoadEntities(const EntityLoadList& list)
{
    // With an empty list "idle" gets index 0, ahead of the names added later.
    if (g_StateNames.empty())
        AddStateName(StrID("idle"));
    std::vector<std::pair<std::string, std::string>> pending(list.begin(), list.end());
    // Failed entries are retried, so the list need not put parents first: with a child listed
    // before its parent, the first pass can load the parent and the second the child. Each further
    // pass needs at least one success in the last, so the loop ends.
    while (!pending.empty())
    {
        std::vector<std::pair<std::string, std::string>> failed;
        for (const auto& [sName, sPath] : pending)
        {
            bool bFailed = false;
            LoadEntity(StrID(sName.c_str()), sPath.c_str(), bFailed);
            if (bFailed)
                failed.emplace_back(sName, sPath);
        }
        if (failed.size() == pending.size())
        {
            // Nothing loaded in this pass: the rest wait for parents that never come.
            for (const auto& f : failed)
                KESH_LOG(g_LogEntityLoad, "Entity '%s' not loaded: a parent entity is missing", f.first.c_str());
            break;
        }
        pending.swap(failed);
    }
    // Linking waits until loading is over because LinkParents looks parents up by name and sizes
    // its maps by the number of state names; a name added later has no slot in them.
    g_Entities.ForEach([](StrID, Entity* e) {
        if (e)
            e->LinkParents();
    });
    BuildEntityStatesTable();
    g_StateIndexMap.Clear();
    BuildEntitySpotsTable();
    g_nSpotTypes = int32_t(g_SpotTypes.Size());
    // Indices that no spot type uses keep an empty name, and indices outside the range are skipped
    // below.
    g_SpotTypeNames.assign(size_t(g_nSpotTypes), StrID());
    g_SpotTypes.ForEach([](StrID name, int32_t idx) {
        if (idx >= 0 && idx < g_nSpotTypes)
            g_SpotTypeNames[size_t(idx)] = name;
    });
}

// A set gathers the entities from the three lists, so one that is listed twice is still deleted
// once.
void ClearEntities()
{
    std::set<Entity*> all;
    g_Entities.ForEach([&](StrID, Entity* e) {
        if (e)
            all.insert(e);
    });
    all.insert(g_ReplacedEntities.begin(), g_ReplacedEntities.end());
    all.insert(g_StreamEntities.begin(), g_StreamEntities.end());
    all.erase(nullptr);
    g_Entities.Clear();
    g_ReplacedEntities.clear();
    g_StreamEntities.clear();
    // The index map goes with the names: a stale map would hand out indices of names no
    // longer listed (and keep "idle" from being listed again).
    g_StateNames.clear();
    g_StateIndexMap.Clear();
    g_SpotTypeNames.clear();
    g_SpotTypes.Clear();
    // Classes outlive the entities, so their pointers are reset before anything is deleted.
    for (auto& [name, info] : g_ClassInfos)
        if (info)
            info->m_pEntity = nullptr;
    if (s_bEntitiesInUse)
        s_KeptEntities.insert(s_KeptEntities.end(), all.begin(), all.end());
    else
        DeleteEntitySet(all);
}

// Set to true before ClearEntities to keep cleared entities alive. Passing false deletes the kept
// ones, so by then nothing may still point to them.
void SetEntitiesInUse(bool bInUse)
{
    s_bEntitiesInUse = bInUse;
    if (!bInUse)
    {
        std::set<Entity*> all(s_KeptEntities.begin(), s_KeptEntities.end());
        s_KeptEntities.clear();
        DeleteEntitySet(all);
    }
}

StrID GetEntityName(int32_t n)
{
    return n >= 0 && size_t(n) < g_EntityNames.size() ? g_EntityNames[size_t(n)] : StrID();
}

int32_t GetEntityCount() { return int32_t(g_EntityNames.size()); }

Entity* FindEntityClassEntity(StrID className)
{
    ClassInfo* p = FindClassInfo(className);
    return p ? p->m_pEntity : nullptr;
}

// A non-empty field decides alone: if it names an unknown entity the result is null, with no
// fallback to the class name.
Entity* ResolveClassEntity(StrID className, const char* szEntityField)
{
    if (szEntityField && *szEntityField)
        return FindEntity(StrID(szEntityField));
    return FindEntity(className);
}

// ---- state names

int32_t GetStateIndex(StrID name)
{
    if (g_StateIndexMap.Empty())
        for (size_t i = 0; i < g_StateNames.size(); ++i)
            g_StateIndexMap.Set(g_StateNames[i], int32_t(i));
    const int32_t* p = g_StateIndexMap.Find(name);
    return p ? *p : -1;
}

const char* GetStateName(int32_t nIndex)
{
    return nIndex >= 0 && size_t(nIndex) < g_StateNames.size() ? g_StateNames[size_t(nIndex)].c_str()
                                                                : "--invalid state--";
}

// Returns the existing index for a known name, so repeated calls are harmless to the numbering.
// Returns -1 once the next index would exceed nMaxStateIndex.
int32_t AddStateName(StrID name)
{
    int32_t n = GetStateIndex(name);
    if (n >= 0)
        return n;
    n = int32_t(g_StateNames.size());
    if (n > nMaxStateIndex)
    {
        KESH_LOG(g_LogEntityLoad, "State '%s' not registered: state indices stop at %d", name.c_str(), nMaxStateIndex);
        return -1;
    }
    g_StateNames.push_back(name);
    // GetStateIndex above has already filled the map if it was empty, so adding this one entry
    // keeps it complete.
    g_StateIndexMap.Set(name, n);
    if (strcasecmp(name.c_str(), "idle") == 0)
        g_nIdleState = n;
    return n;
}

// ---- spot types

int32_t GetSpotTypeIndex(StrID name)
{
    // Returns the id with the base added, not the raw index: a stored 2 gives nSpotTypeBase + 2,
    // which GetSpotTypeName turns back into 2.
    const int32_t* p = g_SpotTypes.Find(name);
    return p ? Tamb::WrapAdd(nSpotTypeBase, *p) : -1;
}

StrID GetSpotTypeName(int32_t nSpotTypeId)
{
    // Subtracting in 64 bits keeps an id near the lower int32 limit from wrapping round to a valid
    // index.
    const int64_t i = int64_t(nSpotTypeId) - nSpotTypeBase;
    if (i < 0 || i >= g_nSpotTypes || size_t(i) >= g_SpotTypeNames.size())
        return StrID();
    return g_SpotTypeNames[size_t(i)];
}

// ---- script tables

namespace {
// table[name] = the value on top (popped); the table is just below it.
void lua_rawset_name(lua_State* L, const char* szName)
{
    lua_pushstring(L, szName);
    // The stack goes from table, value, name to table, name, value, the order lua_rawset expects.
    // A raw set also bypasses any __newindex metamethod on the table.
    lua_insert(L, -2);
    lua_rawset(L, -3);
}
} // namespace

void BuildEntityStatesTable()
{
    lua_State* L = g_pLuaState;
    if (!L)
        return;
    const int nTop = lua_gettop(L);
    LuaGetNamespace(L, "EntityStates");
    // The table type is tested on every turn, so a namespace that isn't a table just leaves the
    // loop idle, and lua_settop restores the stack either way.
    for (size_t i = 0; lua_istable(L, -1) && i < g_StateNames.size(); ++i)
    {
        lua_pushinteger(L, lua_Integer(i));
        lua_rawset_name(L, g_StateNames[i].c_str());
    }
    lua_settop(L, nTop);
}

// Must run even without Lua, since the same walk finds the origin spot type; only the table writes
// depend on L.
void BuildEntitySpotsTable()
{
    lua_State* L = g_pLuaState;
    const int nTop = L ? lua_gettop(L) : 0;
    if (L)
    {
        LuaGetNamespace(L, "EntitySpots");
        if (!lua_istable(L, -1))
        {
            lua_settop(L, nTop);
            L = nullptr;
        }
    }
    g_SpotTypes.ForEach([&](StrID name, int32_t idx) {
        const int32_t id = Tamb::WrapAdd(nSpotTypeBase, idx); // a file may hold any index
        if (L)
        {
            lua_pushinteger(L, id);
            lua_rawset_name(L, name.c_str());
        }
        if (strcasecmp(name.c_str(), "origin") == 0)
            g_nOriginSpotType = id;
    });
    if (L)
        lua_settop(L, nTop);
}

// ---- linking

void Entity::LinkParents()
{
    if (m_bLinked)
        return;
    // Set before the recursion, so a cycle of parents comes back here and returns instead of
    // recursing without end.
    m_bLinked = true;
    m_nKnownStates = m_nStates;
    m_nStateMapSize = int32_t(g_StateNames.size());
    // Assumed true until disproved: the map is left out only if this entity and its linked parents
    // have idle as their sole state. The lookups read a missing map as "idle is state 0".
    m_bNoStateMap = true;

    for (ParentSlot& slot : m_Parents)
    {
        if (slot.m_sName.empty())
            break;
        Entity* pParent = FindEntity(StrID(slot.m_sName.c_str()));
        slot.m_pEntity = pParent;
        if (!pParent)
            break; // later slots stay unlinked
        pParent->LinkParents();
        if (pParent->m_nKnownStates != 1 || !pParent->HasState(g_nIdleState))
            m_bNoStateMap = false;
    }

    bool bHasIdle = false;
    if (g_nIdleState >= 0 && g_nIdleState < m_nStateMapSize)
    {
        const StrID idle = g_StateNames[size_t(g_nIdleState)];
        for (int32_t j = 0; j < m_nStates; ++j)
            bHasIdle |= m_pStates[j].m_name == idle;
    }
    if (!(m_bNoStateMap && m_nKnownStates == 1 && bHasIdle))
        m_bNoStateMap = false;

    delete[] m_pStateMap;
    m_pStateMap = nullptr;
    if (!m_bNoStateMap)
    {
        m_pStateMap = new (std::nothrow) int32_t[size_t(std::max(m_nStateMapSize, 1))]();
        if (!m_pStateMap)
        {
            // With no map and size 0, HasState answers false for every state.
            m_nStateMapSize = 0;
        }
        for (int32_t j = 0; j < m_nStates && m_pStateMap; ++j)
        {
            const int32_t i = GetStateIndex(m_pStates[j].m_name);
            if (i >= 0 && i < m_nStateMapSize)
                m_pStateMap[i] = j + 1;
        }
        for (int k = 0; k < nMaxParents && m_pStateMap; ++k)
        {
            Entity* pParent = m_Parents[k].m_pEntity;
            if (!pParent)
                break;
            std::vector<int32_t> valid;
            pParent->EnumValidStates(valid);
            // Only empty entries are filled, so an own state beats an inherited one, and a lower
            // parent slot beats a higher one.
            for (int32_t i : valid)
                if (i >= 0 && i < m_nStateMapSize && m_pStateMap[i] == 0)
                {
                    m_pStateMap[i] = -(k + 1);
                    ++m_nKnownStates;
                }
        }
    }

    // Prepares the lookup from spot type to spots for one state. A single spot is stored directly;
    // more spots get a table indexed by raw spot type.
    auto spotTables = [&](State& st) {
        const int32_t first = st.m_nFirstSpot;
        const int32_t end = std::min<int32_t>(st.m_nEndSpot, m_nSpots);
        if (end <= first)
            return;
        if (end - first == 1)
        {
            const uint16_t uName = m_pSpots[first].m_uName;
            const int32_t* pType = uName < g_SpotNames.size() ? g_SpotTypes.Find(g_SpotNames[uName]) : nullptr;
            st.m_nSingleSpotType = pType ? *pType : -1;
            st.m_nSingleSpot = first;
            return;
        }
        const int32_t nTypes = int32_t(g_SpotTypes.Size());
        delete[] st.m_pSpotRanges;
        st.m_nSpotRanges = 0;
        st.m_pSpotRanges = new (std::nothrow) int32_t[size_t(std::max(nTypes, 1))]();
        if (!st.m_pSpotRanges)
            return;
        st.m_nSpotRanges = nTypes;
        // Neighbouring spots with the same name form one run, packed as first index in the low 16
        // bits and end index, exclusive, in the high bits. Spots 3 and 4 give 3 | 5 << 16 =
        // 327683. An entry left at 0 means no run was stored for that type.
        for (int32_t i = first; i < end;)
        {
            int32_t j = i + 1;
            while (j < end && m_pSpots[j].m_uName == m_pSpots[i].m_uName)
                ++j;
            const uint16_t uName = m_pSpots[i].m_uName;
            if (uName != 0 && uName < g_SpotNames.size())
                if (const int32_t* pType = g_SpotTypes.Find(g_SpotNames[uName]); pType && *pType >= 0 && *pType < nTypes)
                    st.m_pSpotRanges[*pType] = int32_t(uint32_t(i) | uint32_t(j) << 16);
            i = j;
        }
    };
    if (m_pDefaultState)
        spotTables(*m_pDefaultState);
    for (int32_t j = 0; j < m_nStates; ++j)
        spotTables(m_pStates[j]);

    m_bHasOccluders = false;
    for (int32_t j = 0; j < m_nStates; ++j)
    {
        State& st = m_pStates[j];
        if (!st.m_pSurfaces)
            continue;
        m_SurfacesBox.AddBox(st.m_pSurfaces->m_Box);
        if (st.m_pSurfaces->m_anCounts[stOccluder])
        {
            m_bHasOccluders = true;
            st.m_uFlags |= State::sfHasOccluders;
        }
    }

    // Widens the global box that encloses the surfaces of all entities linked so far; it never
    // shrinks here.
    if (!m_SurfacesBox.IsEmpty())
    {
        Box& g = g_MaxSurfacesBox;
        if (g.IsEmpty())
            g = m_SurfacesBox;
        else
        {
            g.min.x = std::min(g.min.x, m_SurfacesBox.min.x);
            g.min.y = std::min(g.min.y, m_SurfacesBox.min.y);
            g.max.x = std::max(g.max.x, m_SurfacesBox.max.x);
            g.max.y = std::max(g.max.y, m_SurfacesBox.max.y);
            if (m_SurfacesBox.Is3D())
            {
                // The first 3D box supplies both z limits outright, as a box that isn't 3D has no
                // z range to merge with.
                if (!g.Is3D())
                {
                    g.min.z = m_SurfacesBox.min.z;
                    g.max.z = m_SurfacesBox.max.z;
                }
                else
                {
                    g.min.z = std::min(g.min.z, m_SurfacesBox.min.z);
                    g.max.z = std::max(g.max.z, m_SurfacesBox.max.z);
                }
            }
        }
    }
    // Takes the absolute value in 64 bits, because the lowest int32 has no positive counterpart in
    // 32 bits.
    auto absMax = [](int32_t a, int32_t b) { return std::max(std::abs(int64_t(a)), std::abs(int64_t(b))); };
    const int64_t rx = absMax(g_MaxSurfacesBox.max.x, g_MaxSurfacesBox.min.x);
    const int64_t ry = absMax(g_MaxSurfacesBox.max.y, g_MaxSurfacesBox.min.y);
    // Distance from the origin to the farthest corner in x and y: with x from -10 to 40 and y from
    // -30 to 20 it is the root of 1600 + 900, which is 50.
    const int32_t r = int32_t(Tamb::IntSqrt64(uint64_t(rx * rx) + uint64_t(ry * ry)));
    g_nMaxSurfacesRadius = std::max(g_nMaxSurfacesRadius, r);
}

// Builds m_pMeshStateMap, which leads from an inherited state to the entity's own mesh state with
// the same mesh reference. A map already present marks the work as done; m_bResolving stops cycles
// of parents.
void Entity::ResolveInheritedStates()
{
    if (m_nParents == 0 || m_pMeshStateMap || m_bResolving)
        return;
    m_bResolving = true;
    // Parents go first because their state maps are read below and their own pass may still change
    // them.
    for (int k = 0; k < m_nParents && k < nMaxParents; ++k)
        if (Entity* p = m_Parents[k].m_pEntity)
            p->ResolveInheritedStates();
    m_pMeshStateMap = new (std::nothrow) int32_t[size_t(std::max(m_nStateMapSize, 1))];
    if (!m_pMeshStateMap)
    {
        m_bResolving = false;
        return;
    }
    // Entries stay at -1 where no mesh state matches. Found ones hold j + 1, so readers test for a
    // value above 0.
    std::fill(m_pMeshStateMap, m_pMeshStateMap + std::max(m_nStateMapSize, 1), -1);
    if (m_pStateMap)
    {
        for (int32_t i = 0; i < m_nStateMapSize; ++i)
        {
            const int32_t v = m_pStateMap[i];
            if (v >= 0)
                continue;
            const int32_t slot = -v - 1;
            Entity* pParent = slot < nMaxParents ? m_Parents[slot].m_pEntity : nullptr;
            int32_t w = 0;
            if (pParent)
            {
                if (pParent->m_pStateMap)
                    w = i < pParent->m_nStateMapSize ? pParent->m_pStateMap[i] : 0;
                else
                    w = i == g_nIdleState ? 1 : 0;
            }
            if (w > 0 && w - 1 < pParent->m_nStates + pParent->m_nParents)
            {
                const StrID meshRef = pParent->m_pStates[w - 1].m_meshRef;
                // Every own state is searched, the mesh states made for the parent slots
                // included: those are the ones that carry the parents' mesh references.
                for (int32_t j = 0; j < m_nStates + m_nParents; ++j)
                    if (m_pStates[j].m_name.c_str()[0] == '_' && m_pStates[j].m_meshRef == meshRef)
                    {
                        m_pMeshStateMap[i] = j + 1;
                        break;
                    }
            }
            else
                m_pStateMap[i] = 0;
        }
    }
    m_bResolving = false;
}

void Entity::ResolveInheritedStatesAll()
{
    g_Entities.ForEach([](StrID, Entity* e) {
        if (e)
            e->ResolveInheritedStates();
    });
}

// Follows inherited entries from parent to parent until an entity owns the state. The number stays
// the same on the way, since state indices are global. If this entity holds -1 and the parent in
// slot 0 holds 3, the result is that parent's m_pStates[2]. Returns null for unknown states and
// for chains beyond nMaxParentHops.
Entity::State* Entity::FindState(int32_t nState, bool bUseMeshMap) const
{
    const Entity* e = this;
    for (int hop = 0; e && hop < nMaxParentHops; ++hop)
    {
        if (!e->m_pStateMap)
            return nState == g_nIdleState && e->m_nStates + e->m_nParents > 0 ? &e->m_pStates[0] : nullptr;
        if (nState < 0 || nState >= e->m_nStateMapSize)
            return nullptr;
        const int32_t v = e->m_pStateMap[nState];
        if (v > 0)
            return v - 1 < e->m_nStates + e->m_nParents ? &e->m_pStates[v - 1] : nullptr;
        if (v == 0)
            return nullptr;
        // With this flag an entity's own mesh state ends the search early, at whichever entity in
        // the chain has one.
        if (bUseMeshMap && e->m_pMeshStateMap)
        {
            const int32_t m = e->m_pMeshStateMap[nState];
            if (m > 0)
                return m - 1 < e->m_nStates + e->m_nParents ? &e->m_pStates[m - 1] : nullptr;
        }
        const int32_t slot = -v - 1;
        e = slot < nMaxParents ? e->m_Parents[slot].m_pEntity : nullptr;
    }
    return nullptr;
}

// Resolves the state itself: mesh states are ignored, and an inherited state comes from the parent
// that owns it.
const Entity::State* Entity::StateForm(int32_t nState) const
{
    if (!m_pStateMap)
        return nState == g_nIdleState && m_nStates + m_nParents > 0 ? &m_pStates[0] : nullptr;
    if (nState < 0 || nState >= m_nStateMapSize)
        return nullptr;
    const int32_t v = m_pStateMap[nState];
    if (v > 0)
        return v - 1 < m_nStates + m_nParents ? &m_pStates[v - 1] : nullptr;
    if (v == 0)
        return nullptr;
    const int32_t slot = -v - 1;
    Entity* p = slot < nMaxParents ? m_Parents[slot].m_pEntity : nullptr;
    return p ? p->FindState(nState, false) : nullptr;
}

// Differs from StateForm only for inherited states, where the entity's own mesh state takes
// precedence over the parent's state.
const Entity::State* Entity::SurfaceForm(int32_t nState) const
{
    if (!m_pStateMap || nState < 0 || nState >= m_nStateMapSize || m_pStateMap[nState] >= 0)
        return StateForm(nState);
    if (m_pMeshStateMap)
    {
        const int32_t m = m_pMeshStateMap[nState];
        if (m > 0)
            return m - 1 < m_nStates + m_nParents ? &m_pStates[m - 1] : nullptr;
    }
    const int32_t slot = -m_pStateMap[nState] - 1;
    Entity* p = slot < nMaxParents ? m_Parents[slot].m_pEntity : nullptr;
    return p ? p->FindState(nState, true) : nullptr;
}

bool Entity::HasState(int32_t nState) const
{
    if (nState < 0 || nState >= m_nStateMapSize)
        return false;
    // Without a map the names are compared instead, so an entity whose sole state isn't idle is
    // not reported as having idle. LinkParents also relies on this path while maps are not yet
    // built.
    if (m_pStateMap)
        return m_pStateMap[nState] != 0;
    if (size_t(nState) >= g_StateNames.size())
        return false;
    const StrID name = g_StateNames[size_t(nState)];
    for (int32_t j = 0; j < m_nStates; ++j)
        if (m_pStates[j].m_name == name)
            return true;
    return false;
}

bool Entity::HasOnlyIdle() const { return m_nKnownStates == 1 && HasState(g_nIdleState); }

void Entity::EnumValidStates(std::vector<int32_t>& out) const
{
    out.clear();
    if (!m_pStateMap)
    {
        out.push_back(g_nIdleState);
        return;
    }
    for (int32_t i = 0; i < m_nStateMapSize; ++i)
        if (m_pStateMap[i])
            out.push_back(i);
}

// Steps through the valid states in rising order: start with -1 and stop when -1 comes back.
// Without a map and with idle at 0, -1 gives 0 and 0 gives -1.
int32_t Entity::NextState(int32_t nState) const
{
    if (!m_pStateMap)
        return nState < g_nIdleState ? g_nIdleState : -1;
    if (nState < -1 || nState >= m_nStateMapSize)
        return -1;
    for (int32_t i = nState + 1; i < m_nStateMapSize; ++i)
        if (m_pStateMap[i])
            return i;
    return -1;
}

int32_t Entity::GetFirstValidState() const
{
    if (!m_pStateMap)
        return g_nIdleState >= 0 ? g_nIdleState : -1;
    return NextState(-1);
}

bool Entity::IsStateInherited(int32_t nState) const
{
    return m_pStateMap && nState >= 0 && nState < m_nStateMapSize && m_pStateMap[nState] < 0;
}

Entity* Entity::GetStateParent(int32_t nState) const
{
    if (!IsStateInherited(nState))
        return nullptr;
    const int32_t slot = -m_pStateMap[nState] - 1;
    return slot < nMaxParents ? m_Parents[slot].m_pEntity : nullptr;
}

// Derives both distances from the width, depth and height of the first state's box, unless both
// are already non-zero. Extents adding up to 4000 with a scale of 1000 give a size of 4000, so
// fading starts at 1750 and ends at 2250.
void Entity::ComputeFadeDistances()
{
    if (!m_pStates || m_nStates + m_nParents <= 0 || (m_nFadeStart != 0 && m_nFadeEnd != 0))
        return;
    const Box& b = m_pStates[0].m_BBox;
    const int64_t sum = (int64_t(b.max.x) - b.min.x) + (int64_t(b.max.y) - b.min.y) + (int64_t(b.max.z) - b.min.z);
    // The product is formed in 128 bits because it can outgrow 64, then clamped to at least 2,
    // which keeps the end at 1 or more even for an empty box.
    const __int128 scaled = __int128(sum) * Vars::vell_AutoFadeDistanceScale.m_nValue / 1000;
    const int64_t size = int64_t(std::clamp<__int128>(scaled, 2, INT32_MAX));
    m_nFadeStart = int32_t(size * 7 / 16);
    m_nFadeEnd = int32_t(size * 9 / 16);
}

// A zero in either argument asks for automatic values, and then both are replaced: 0 and 500 does
// not keep the 500. If there are no states, the given values stay.
void Entity::SetFadeDistances(int32_t nStart, int32_t nEnd)
{
    m_nFadeStart = nStart;
    m_nFadeEnd = nEnd;
    ComputeFadeDistances();
}

// The radius is measured from the entity's origin, so a sphere's distance from it is added to its
// own radius: a centre 30 away with radius 20 gives 50. The largest value over the own states
// wins.
void Entity::ComputeRadius()
{
    m_nRadius = 0;
    for (int32_t j = 0; j < m_nStates; ++j)
    {
        const State& st = m_pStates[j];
        const int64_t r = int64_t(EntityLength(st.m_BSphereCentre)) + st.m_nBSphereRadius;
        m_nRadius = int32_t(std::clamp<int64_t>(std::max<int64_t>(m_nRadius, r), 0, INT32_MAX));
        const int64_t bx = std::max(std::llabs(st.m_BBox.min.x), std::llabs(st.m_BBox.max.x));
        const int64_t by = std::max(std::llabs(st.m_BBox.min.y), std::llabs(st.m_BBox.max.y));
        // Reach of the box in x and y only; height plays no part. It feeds the global maximum that
        // GetLargestEntityRadius prefers, not m_nRadius.
        const int64_t reach = int64_t(Tamb::IntSqrt64(uint64_t(bx * bx) + uint64_t(by * by)));
        g_nMaxEntityBoxRadius = int32_t(std::clamp<int64_t>(std::max<int64_t>(g_nMaxEntityBoxRadius, reach), 0, INT32_MAX));
    }
    g_nMaxEntityRadius = std::max(g_nMaxEntityRadius, m_nRadius);
}

} // namespace Kesh
