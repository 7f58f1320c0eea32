// The entity registry and the global tables the entity records index into: entities by name,
// state names and their global indices, spot types, and the maxima over all entities.
// Loading from descriptions (LoadEntities), from the database (entDatabase.h) and reloads all
// go through here. Everything runs under the game lock.
//
// For object code: FindEntity / GetErrorEntity give the entity a name shows, GetStateIndex and
// GetIdleState the state indices, FindEntityClassEntity a class's default entity; the entity's
// own queries (HasState, GetFirstValidState, HasAnySurfaceType, GetFadeDistances, ...) are in
// entEntity.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

class Entity;

// A hash map keyed by StrID address (bucket = address & (buckets - 1)), starting with 8 buckets
// and doubling when it holds more entries than buckets. Iteration goes bucket by bucket, each in
// insertion order, so the same keys inserted in the same order iterate the same way; the
// database relies on that to read back and write again the same bytes.
template <class V>
class StrIDHashMap
{
public:
    StrIDHashMap() { Clear(); }

    void Clear()
    {
        m_Buckets.assign(8, {});
        m_nSize = 0;
    }
    size_t Size() const { return m_nSize; }
    bool Empty() const { return m_nSize == 0; }
    // Room for n entries: the buckets n insertions would grow to, made at once, so that the
    // map iterates as it would without.
    void Reserve(size_t n)
    {
        size_t nBuckets = m_Buckets.size();
        while (n > nBuckets)
            nBuckets *= 2;
        if (nBuckets != m_Buckets.size())
            Rehash(nBuckets);
    }

    V* Find(StrID key)
    {
        for (auto& e : m_Buckets[Bucket(key, m_Buckets.size())])
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    const V* Find(StrID key) const { return const_cast<StrIDHashMap*>(this)->Find(key); }

    // Inserts or overwrites.
    void Set(StrID key, const V& value)
    {
        if (V* p = Find(key))
        {
            *p = value;
            return;
        }
        if (m_nSize + 1 > m_Buckets.size())
            Rehash(m_Buckets.size() * 2);
        m_Buckets[Bucket(key, m_Buckets.size())].emplace_back(key, value);
        ++m_nSize;
    }

    template <class F>
    void ForEach(F&& f) const
    {
        for (const auto& b : m_Buckets)
            for (const auto& e : b)
                f(e.first, e.second);
    }

private:
    static size_t Bucket(StrID key, size_t n) { return size_t(reinterpret_cast<uintptr_t>(key.c_str())) & (n - 1); }
    // Each bucket keeps its entries' order: an old bucket's entries go to new buckets in turn.
    void Rehash(size_t nBuckets)
    {
        // An empty map grows in the storage Clear kept, without a new allocation.
        if (m_nSize == 0)
        {
            m_Buckets.assign(nBuckets, {});
            return;
        }
        std::vector<std::vector<std::pair<StrID, V>>> next(nBuckets);
        for (auto& b : m_Buckets)
            for (auto& e : b)
                next[Bucket(e.first, next.size())].push_back(std::move(e));
        m_Buckets.swap(next);
    }

    std::vector<std::vector<std::pair<StrID, V>>> m_Buckets;
    size_t m_nSize = 0;
};

// ---- global tables
extern StrIDHashMap<Entity*> g_Entities;
extern std::vector<StrID> g_EntityNames;
extern std::vector<Entity*> g_ReplacedEntities;
// Entities a database read created (registered, only reached as parents, or dropped as
// corrupt); they are deleted with the registry by ClearEntities.
extern std::vector<Entity*> g_StreamEntities;
extern std::vector<StrID> g_StateNames;
extern StrIDHashMap<int32_t> g_StateIndexMap;
extern int32_t g_nIdleState;
extern StrIDHashMap<int32_t> g_SpotTypes;
extern std::vector<StrID> g_SpotTypeNames;
extern int32_t g_nSpotTypes;
extern int32_t g_nOriginSpotType;
extern Tamb::Box g_MaxSurfacesBox;
extern int32_t g_nMaxSurfacesRadius;
extern int32_t g_nMaxEntityRadius;
// The largest horizontal reach of any state's bounding box (origin to its farthest corner in x
// and y), beside the sphere measure above.
extern int32_t g_nMaxEntityBoxRadius;
// The box measure; the sphere measure while no box was measured (a database read).
int32_t GetLargestEntityRadius();
// "ErrorAnimatedMesh".
StrID GetErrorEntityName();
// The error entity's description file.
inline constexpr const char* szErrorEntityPath = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh.ent";

// ---- registry
Entity* FindEntity(StrID name);
Entity* GetErrorEntity();
// Builds a new entity from its description and registers it; bFailed when a parent is not
// registered yet (nothing is registered then).
void LoadEntity(StrID name, const char* szPath, bool& bFailed);

// "common..." names (first six characters, any case) first, then unsigned byte order.
struct EntityFolderLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};
using EntityLoadList = std::map<std::string, std::string, EntityFolderLess>;

// Loads the list in passes (a child whose parent is not registered yet waits for a later pass;
// a pass that loads nothing ends the loading and logs the names left), links every entity and
// rebuilds the script tables.
void LoadEntities(const EntityLoadList& list);
// Deletes the registered and the replaced entities and empties the registry and the state and
// spot-type tables. Entities that objects may still show are kept alive until the realm goes:
// see SetEntitiesInUse.
void ClearEntities();
// While set, ClearEntities moves the entities to a keep list instead of deleting them; clearing
// the flag (the realm going) deletes the kept ones.
void SetEntitiesInUse(bool bInUse);
StrID GetEntityName(int32_t n);
int32_t GetEntityCount();
// The default entity of a script class's record, or null.
Entity* FindEntityClassEntity(StrID className);
// The entity a class record names: its table's "entity" field, else the class's own name. The
// lookup the class reloads take (script/luaClasses.h's ClassEntityLookup).
Entity* ResolveClassEntity(StrID className, const char* szEntityField);

// ---- state names
int32_t GetStateIndex(StrID name);
inline int32_t GetStateIndexOf(StrID name) { return GetStateIndex(name); }
// "--invalid state--" outside the list.
const char* GetStateName(int32_t nIndex);
inline int32_t GetIdleState() { return g_nIdleState; }
// Objects keep their state index in 16 bits: indices stop at 32767.
inline constexpr int32_t nMaxStateIndex = 32767;
// Appends a state name when it has no index yet; its index either way. A name that would get an
// index past nMaxStateIndex is refused (logged) and gives -1.
int32_t AddStateName(StrID name);

// ---- spot types
// 0x100000 + index, or -1.
int32_t GetSpotTypeIndex(StrID name);
StrID GetSpotTypeName(int32_t nSpotTypeId);
inline int32_t GetOriginSpotType() { return g_nOriginSpotType; }
inline const Tamb::Box& GetMaxSurfacesBox() { return g_MaxSurfacesBox; }
inline int32_t GetMaxSurfacesRadius() { return g_nMaxSurfacesRadius; }

// ---- script tables (main state)
void BuildEntityStatesTable();
void BuildEntitySpotsTable();

} // namespace Kesh
