// Class relations and per-class records of the script class tree, for native code.
//
// A class is a global table named after it with "__parents" (its direct parents' names) and
// "__ancestors" (a table keyed by all its ancestors' names). CLuaClassManager answers from those
// tables and is used only to take snapshots; the engine queries the snapshot held by
// g_pStaticClassManager in native memory. Class names are StrIDs, compared by pointer.
// Everything runs on the game thread; calls that touch the script state use the main state and
// leave its stack as they found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/base/tbStrID.h"

struct lua_State;

namespace Kesh {

class Entity;

using ClassList = std::vector<StrID>;

class IClassEnum
{
public:
    virtual ~IClassEnum() = default;
    virtual void OnClass(const StrID& idClass) = 0;
};

class IClassManager
{
public:
    virtual ~IClassManager() = default;
    virtual bool IsKindOf(const StrID& idClass, const StrID& idBase) = 0;
    virtual bool IsKindOfAny(const StrID& idClass, const ClassList& list) = 0;
    virtual bool HasAncestor(const StrID& idClass, const StrID& idBase) = 0;
    virtual bool HasAnyAncestor(const StrID& idClass, const ClassList& list) = 0;
    // Replace the list with the direct parents / all ancestors.
    virtual void GetParents(const StrID& idClass, ClassList& out) = 0;
    virtual void GetAncestors(const StrID& idClass, ClassList& out) = 0;
    virtual bool IsClass(const StrID& idClass) = 0;
    virtual void EnumClasses(IClassEnum* pEnum) = 0;
};

// Reads the script tables on the main state. A class global that is not a table, a missing or
// non-table "__parents" or "__ancestors", and a non-table result of "ClassDescendants" read as
// empty.
class CLuaClassManager : public IClassManager
{
public:
    bool IsKindOf(const StrID& idClass, const StrID& idBase) override;
    bool IsKindOfAny(const StrID& idClass, const ClassList& list) override;
    bool HasAncestor(const StrID& idClass, const StrID& idBase) override;
    bool HasAnyAncestor(const StrID& idClass, const ClassList& list) override;
    void GetParents(const StrID& idClass, ClassList& out) override;
    void GetAncestors(const StrID& idClass, ClassList& out) override;
    // g_Classes[class] is a table (false when g_Classes is not a table).
    bool IsClass(const StrID& idClass) override;
    // "CObject", then every string key of ClassDescendants("CObject").
    void EnumClasses(IClassEnum* pEnum) override;

    // Members of the class table read with ordinary indexing (inherited ones count).
    virtual bool IsNumberMember(const StrID& idClass, const char* szMember);
    virtual bool IsStringMember(const StrID& idClass, const char* szMember);
    virtual bool IsFunctionMember(const StrID& idClass, const char* szMember);
    // -1 for nil or no class table, a floored number (0 without an integer form), 0 or 1 for a
    // boolean, -1 for anything else.
    virtual int32_t GetIntMember(const StrID& idClass, const char* szMember);
    // The text stays owned by the script state.
    virtual const char* GetStringMember(const StrID& idClass, const char* szMember, const char* szDefault);
};

extern CLuaClassManager g_LuaClassManager;

// The snapshot: class -> (parents, ancestors). Allocated from the engine allocator.
class CLuaStaticClassManager : public IClassManager, public IClassEnum
{
public:
    // Fills itself through g_LuaClassManager.
    CLuaStaticClassManager();
    ~CLuaStaticClassManager() override;

    // Null when the engine allocator is out of memory.
    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* p);

    bool IsKindOf(const StrID& idClass, const StrID& idBase) override;
    bool IsKindOfAny(const StrID& idClass, const ClassList& list) override;
    bool HasAncestor(const StrID& idClass, const StrID& idBase) override;
    bool HasAnyAncestor(const StrID& idClass, const ClassList& list) override;
    void GetParents(const StrID& idClass, ClassList& out) override;
    void GetAncestors(const StrID& idClass, ClassList& out) override;
    bool IsClass(const StrID& idClass) override;
    void EnumClasses(IClassEnum* pEnum) override;

    // Takes the class's lists from the script tables.
    void OnClass(const StrID& idClass) override;

private:
    std::map<StrID, std::pair<ClassList, ClassList>> m_Classes;
};

extern CLuaStaticClassManager* g_pStaticClassManager;

// The enum-flag bits a class decides for all its objects.
inline constexpr int32_t nClassLevelEnumFlags = 0x1020AB02;
// What every record's enum flags hold (0x1 and the root bit 0x1000000), and what a class
// without a record counts as.
inline constexpr int32_t nClassBaseEnumFlags = 0x1000001;

// One per class, allocated from the engine allocator; owned by g_ClassInfos.
struct ClassInfo
{
    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* p);

    StrID m_Name;
    int32_t m_nEnumFlags = 0;
    int64_t m_nGameFlags = 0;
    int32_t m_nClassFlags = 0;
    int32_t m_nScaleDev = 0;
    int32_t m_nColorDev = 0;
    int32_t m_nRadius = 0;
    int32_t m_nApplySurfacesOrder = 0;
    StrID m_TemplateClass;
    int32_t m_nDistortionScale = 0;
    // The default entity: the one the class table's "entity" field names, else the one named
    // like the class; null when neither is registered.
    Entity* m_pEntity = nullptr;
    StrID m_ShadowBias;
    StrID m_OrientMode;
    int32_t m_nOrientModeBias = 0;
};

// Records are added and refreshed by reloads and deleted only by ShutdownClasses; a class that
// vanished from the scripts keeps its record.
extern std::map<StrID, ClassInfo*> g_ClassInfos;

// The entity a class record names, given the class and its table's "entity" string (null when
// it has none). The entities room answers (entities/entRegistry.h's ResolveClassEntity); the
// reloads below take it from their caller.
using ClassEntityLookup = Entity* (*)(StrID idClass, const char* szEntityField);

// Builds the record of each enumerated class.
class TReloadStaticClassesEnum : public IClassEnum
{
public:
    TReloadStaticClassesEnum(std::map<StrID, ClassInfo*>& infos, ClassEntityLookup pfnEntity)
        : m_Infos(infos), m_pfnEntity(pfnEntity)
    {
    }
    // [-0, +0, e] Raises into the caller when "__enumflags", "__classflags" or "__gameflags"
    // cannot be indexed.
    void OnClass(const StrID& idClass) override;

private:
    std::map<StrID, ClassInfo*>& m_Infos;
    ClassEntityLookup m_pfnEntity;
};

// The engine's class queries: answered by the snapshot (false or nothing before the first
// reload).
bool IsKindOf(const StrID& idClass, const StrID& idBase);
bool IsKindOfAny(const StrID& idClass, const ClassList& list);
bool HasAncestor(const StrID& idClass, const StrID& idBase);
bool IsClass(const StrID& idClass);
void EnumClasses(IClassEnum* pEnum);
void SetStaticClassManager(CLuaStaticClassManager* pManager);

ClassInfo* FindClassInfo(const StrID& idClass);
// The record from the map, or a new one (name set) that is not in the map yet; null when out
// of memory.
ClassInfo* GetOrCreateClassInfo(const StrID& idClass);
// OR over the classes of (enum flags & 0x1020AB02), 0x1 for a class with none of those bits;
// 0 for an empty list.
int32_t GetClassListFlags(const ClassList& list);
// AND of the classes' enum flags, then OR 0x1; 0 for an empty list.
int32_t GetClassListCommonFlags(const ClassList& list);
// With a ',' in the text: every run of characters other than ',' and ' ' is a name; known
// classes go to the list, the others to sRejected joined by ", ". Without one the whole text
// is one name. A null text gives an empty list and an empty rejected text.
void ParseClassNameList(const char* szText, std::string& sRejected, ClassList& list);
void GetClassesByNames(const char* szText, ClassList& list);
// The class table's EditorCanPlace(class table) returned true; when the call fails, whether the
// class has a record with an entity.
bool EditorCanPlaceClass(const StrID& idClass);
void CollectPlaceableDescendants(const StrID& idClass, ClassList& out);
// The placeable descendants of every listed class, one after the other (duplicates stay).
void CollectClassDescendants(const ClassList& list, ClassList& out);

// Null when out of memory.
CLuaStaticClassManager* CreateStaticClassManager();
// [-0, +0, e] Creates the snapshot on first use, refreshes it and builds the class records,
// their entities found by pfnEntity.
void ReloadStaticClasses(ClassEntityLookup pfnEntity);
// [-0, +0, e] Refreshes the snapshot and the records without creating the manager.
void RefillStaticClasses(ClassEntityLookup pfnEntity);
// [-0, +0, -] Sets the entity of every class's record again from the class table's "entity"
// string, else the class name (as pfnEntity finds them); classes without a record are skipped.
void ReloadClassEntities(ClassEntityLookup pfnEntity);
// Deletes every record and the snapshot.
void ShutdownClasses();

// Reader of argument 1, a class name (string or pstr): its record. Fails for a class without a
// record and for other types.
const char* LuaGetClassInfo(lua_State* L, ClassInfo*& pOut);

} // namespace Kesh
