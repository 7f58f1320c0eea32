/*
 * Answers questions about script classes from live script tables and from native copies of them.
 * CLuaClassManager reads the tables through g_pLuaState, which must be set first, while
 * CLuaStaticClassManager keeps each class's parents and ancestors as lists. The free query
 * functions ask only that snapshot and answer false while none is set. A separate map,
 * g_ClassInfos, holds records of flags and members read from script. ReloadStaticClasses fills the
 * snapshot and then the records, both by enumerating the live classes, and ShutdownClasses frees
 * both.
 */
#include "script/luaClasses.h"

#include <algorithm>
#include <cstring>

#include "Tamb/base/memAlloc.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"

namespace Kesh {

CLuaClassManager g_LuaClassManager;
// Null until ReloadStaticClasses or SetStaticClassManager sets it. ShutdownClasses deletes it, so
// setting a manager hands over its ownership.
CLuaStaticClassManager* g_pStaticClassManager = nullptr;
// Owns its records. A reload refills a record in place, so pointers to it stay good until
// ShutdownClasses.
std::map<StrID, ClassInfo*> g_ClassInfos;

namespace {

// Backs the class-level operator new and delete below; a block from here has to go back through
// EngineFree.
void* EngineAlloc(size_t nSize)
{
    return Tamb::EnsureDefaultAllocator()->Alloc(nSize);
}

void EngineFree(void* p)
{
    if (p)
        Tamb::EnsureDefaultAllocator()->Free(p);
}

bool Contains(const ClassList& list, const StrID& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Restores the main state's stack height when it goes.
struct StackGuard
{
    lua_State* L;
    int nTop;
    // Must be built before the first push of a function, since whatever lies above the recorded
    // height is dropped on each return path.
    explicit StackGuard(lua_State* S) : L(S), nTop(lua_gettop(S)) {}
    ~StackGuard() { lua_settop(L, nTop); }
};

// [-0, +1, e] globals[class][field] through ordinary indexing, or nil when the class global is
// not a table.
int PushClassField(lua_State* L, const StrID& idClass, const char* szField)
{
    if (lua_getglobal(L, idClass.c_str()) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
        return LUA_TNIL;
    }
    const int t = lua_getfield(L, -1, szField);
    // Takes the class table out from under the value, so the caller finds exactly one new slot on
    // this path as on the nil path.
    lua_remove(L, -2);
    return t;
}

// Appends the string keys (or values) of the table on top, interned, in traversal order.
void AppendStrings(lua_State* L, bool bKeys, ClassList& out)
{
    // A class without the wanted field arrives here as nil and simply adds nothing.
    if (lua_type(L, -1) != LUA_TTABLE)
        return;
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t))
    {
        const int i = bKeys ? -2 : -1;
        // The type is tested before lua_tostring because that call converts a number in place, and
        // a converted key would confuse the next lua_next.
        if (lua_type(L, i) == LUA_TSTRING)
        {
            out.push_back(StrID(lua_tostring(L, i)));
        }
        // Removes the value only; lua_next needs the key to go on.
        lua_pop(L, 1);
    }
}

// [-0, +0, e] A global flag table indexed with the class name: a floored number, else 0.
int64_t ReadFlags(lua_State* L, const char* szTable, const StrID& idClass)
{
    StackGuard guard(L);
    lua_getglobal(L, szTable);
    lua_getfield(L, -1, idClass.c_str());
    if (lua_type(L, -1) != LUA_TNUMBER)
        return 0;
    int bNum = 0;
    const lua_Integer n = lua_tointegerx(L, -1, &bNum);
    // A class without an entry gave 0 above; a number that cannot be delivered as an integer gives
    // 0 here.
    return bNum ? n : 0;
}

StrID StringMember(const StrID& idClass, const char* szMember)
{
    // The type is checked first, so a missing or non-string member gives a default StrID instead
    // of one built from the fallback text.
    if (!g_LuaClassManager.IsStringMember(idClass, szMember))
        return StrID();
    return StrID(g_LuaClassManager.GetStringMember(idClass, szMember, ""));
}

ClassInfo* NewClassInfo(const StrID& idClass)
{
    // ClassInfo's operator new is noexcept, so a failed allocation yields null here instead of an
    // exception. The new record is in no map yet; the caller has to store it.
    ClassInfo* p = new ClassInfo;
    if (p)
        p->m_Name = idClass;
    return p;
}

} // namespace

// ---- CLuaClassManager ----

bool CLuaClassManager::IsKindOf(const StrID& idClass, const StrID& idBase)
{
    // A class counts as its own kind without any lookup, even when script does not know the name.
    return idClass == idBase || HasAncestor(idClass, idBase);
}

bool CLuaClassManager::IsKindOfAny(const StrID& idClass, const ClassList& list)
{
    return Contains(list, idClass) || HasAnyAncestor(idClass, list);
}

bool CLuaClassManager::HasAncestor(const StrID& idClass, const StrID& idBase)
{
    ClassList one{idBase};
    return HasAnyAncestor(idClass, one);
}

bool CLuaClassManager::HasAnyAncestor(const StrID& idClass, const ClassList& list)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    // The __ancestors table is keyed by ancestor name, so each candidate costs one lookup. A class
    // without that table has no ancestors.
    if (PushClassField(L, idClass, "__ancestors") != LUA_TTABLE)
        return false;
    for (const StrID& id : list)
    {
        // An id without text looks up nil, which a raw read answers with nil, so it never matches.
        if (id.c_str())
            lua_pushstring(L, id.c_str());
        else
            lua_pushnil(L);
        // Replaces the key with the value found; popping that value puts the ancestors table back
        // on top for the next candidate.
        lua_rawget(L, -2);
        const bool bHit = lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (bHit)
            return true;
    }
    return false;
}

void CLuaClassManager::GetParents(const StrID& idClass, ClassList& out)
{
    out.clear();
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    PushClassField(L, idClass, "__parents");
    // Parents are stored as the values of their table, ancestors as the keys of theirs, hence the
    // differing flag.
    AppendStrings(L, false, out);
}

void CLuaClassManager::GetAncestors(const StrID& idClass, ClassList& out)
{
    out.clear();
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    PushClassField(L, idClass, "__ancestors");
    // The names come in lua_next order, which Lua does not define for keys, so callers should not
    // rely on it.
    AppendStrings(L, true, out);
}

bool CLuaClassManager::IsClass(const StrID& idClass)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    // Being listed in g_Classes decides; a global table of the same name is not enough.
    if (lua_getglobal(L, "g_Classes") != LUA_TTABLE)
        return false;
    return lua_getfield(L, -1, idClass.c_str()) == LUA_TTABLE;
}

void CLuaClassManager::EnumClasses(IClassEnum* pEnum)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    LuaPushFunction(L, nullptr, "ClassDescendants");
    lua_pushstring(L, "CObject");
    if (LuaPCall(L, "ClassDescendants", 1, 1) != 0)
        return;
    // Reported ahead of its descendants, and only once the script call has succeeded: a failed
    // call enumerates nothing at all.
    pEnum->OnClass(StrID("CObject"));
    if (lua_type(L, -1) != LUA_TTABLE)
        return;
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t))
    {
        // The value goes before the callback runs, leaving the key on top for the next lua_next. A
        // callback using this state must therefore restore the stack height, as the ones here do
        // through StackGuard.
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            pEnum->OnClass(StrID(lua_tostring(L, -1)));
        }
    }
}

bool CLuaClassManager::IsNumberMember(const StrID& idClass, const char* szMember)
{
    StackGuard guard(g_pLuaState);
    return PushClassField(g_pLuaState, idClass, szMember) == LUA_TNUMBER;
}

bool CLuaClassManager::IsStringMember(const StrID& idClass, const char* szMember)
{
    StackGuard guard(g_pLuaState);
    return PushClassField(g_pLuaState, idClass, szMember) == LUA_TSTRING;
}

bool CLuaClassManager::IsFunctionMember(const StrID& idClass, const char* szMember)
{
    StackGuard guard(g_pLuaState);
    return PushClassField(g_pLuaState, idClass, szMember) == LUA_TFUNCTION;
}

int32_t CLuaClassManager::GetIntMember(const StrID& idClass, const char* szMember)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    // A number gives its integer value, or 0 if it has none; true and false give 1 and 0; anything
    // else, a missing member included, gives -1. A caller cannot tell a stored -1 from a missing
    // member without asking IsNumberMember.
    switch (PushClassField(L, idClass, szMember))
    {
    case LUA_TNUMBER:
    {
        int bNum = 0;
        const lua_Integer n = lua_tointegerx(L, -1, &bNum);
        return bNum ? int32_t(n) : 0;
    }
    case LUA_TBOOLEAN:
        return lua_toboolean(L, -1) ? 1 : 0;
    default:
        return -1;
    }
}

// The default comes back as passed, null included. A number member also gives the default, as only
// real strings are accepted.
const char* CLuaClassManager::GetStringMember(const StrID& idClass, const char* szMember, const char* szDefault)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    // The class table holds the string, so it outlives the popped stack slot.
    if (PushClassField(L, idClass, szMember) != LUA_TSTRING)
        return szDefault;
    return lua_tostring(L, -1);
}

// ---- CLuaStaticClassManager ----

CLuaStaticClassManager::CLuaStaticClassManager()
{
    // Calls OnClass on this object for each live class, so the snapshot is filled when the
    // constructor returns. The script state and its class tables must be ready by then.
    g_LuaClassManager.EnumClasses(this);
}

CLuaStaticClassManager::~CLuaStaticClassManager() = default;

void* CLuaStaticClassManager::operator new(size_t nSize) noexcept
{
    return EngineAlloc(nSize);
}

void CLuaStaticClassManager::operator delete(void* p)
{
    EngineFree(p);
}

// Replaces both lists of a class already known, parents in first and ancestors in second. Nothing
// is erased here, so an entry stays even if a later enumeration no longer reports its class.
void CLuaStaticClassManager::OnClass(const StrID& idClass)
{
    ClassList parents, ancestors;
    g_LuaClassManager.GetParents(idClass, parents);
    g_LuaClassManager.GetAncestors(idClass, ancestors);
    auto& lists = m_Classes[idClass];
    lists.first = std::move(parents);
    lists.second = std::move(ancestors);
}

bool CLuaStaticClassManager::IsKindOf(const StrID& idClass, const StrID& idBase)
{
    return idClass == idBase || HasAncestor(idClass, idBase);
}

bool CLuaStaticClassManager::IsKindOfAny(const StrID& idClass, const ClassList& list)
{
    return Contains(list, idClass) || HasAnyAncestor(idClass, list);
}

bool CLuaStaticClassManager::HasAncestor(const StrID& idClass, const StrID& idBase)
{
    // Uses find, not the index operator, so asking about an unknown class does not add it to the
    // snapshot.
    auto it = m_Classes.find(idClass);
    return it != m_Classes.end() && Contains(it->second.second, idBase);
}

bool CLuaStaticClassManager::HasAnyAncestor(const StrID& idClass, const ClassList& list)
{
    auto it = m_Classes.find(idClass);
    if (it == m_Classes.end())
        return false;
    for (const StrID& id : list)
        if (Contains(it->second.second, id))
            return true;
    return false;
}

void CLuaStaticClassManager::GetParents(const StrID& idClass, ClassList& out)
{
    auto it = m_Classes.find(idClass);
    // An unknown class empties the list, so the caller's earlier contents never pass for an
    // answer.
    if (it == m_Classes.end())
        out.clear();
    else
        out = it->second.first;
}

void CLuaStaticClassManager::GetAncestors(const StrID& idClass, ClassList& out)
{
    auto it = m_Classes.find(idClass);
    if (it == m_Classes.end())
        out.clear();
    else
        out = it->second.second;
}

// Reflects the last fill: a class defined in script since then is unknown here until a refill.
bool CLuaStaticClassManager::IsClass(const StrID& idClass)
{
    return m_Classes.count(idClass) != 0;
}

void CLuaStaticClassManager::EnumClasses(IClassEnum* pEnum)
{
    // The callback runs inside the loop over the map, so it must not add classes to this snapshot.
    for (const auto& c : m_Classes)
        pEnum->OnClass(c.first);
}

// ---- class records ----

void* ClassInfo::operator new(size_t nSize) noexcept
{
    return EngineAlloc(nSize);
}

void ClassInfo::operator delete(void* p)
{
    EngineFree(p);
}

void TReloadStaticClassesEnum::OnClass(const StrID& idClass)
{
    // The flags first: a missing flag table raises, and a new record must not be left behind.
    lua_State* L = g_pLuaState;
    const int64_t nEnum = ReadFlags(L, "__enumflags", idClass);
    const int64_t nClass = ReadFlags(L, "__classflags", idClass);
    const int64_t nGame = ReadFlags(L, "__gameflags", idClass);
    // An existing record is reused and every field set below is overwritten, so holders of the
    // pointer see the new values after a reload.
    ClassInfo* p = GetOrCreateClassInfo(idClass);
    if (!p)
        return;
    CLuaClassManager& m = g_LuaClassManager;
    p->m_nGameFlags = nGame;
    p->m_nClassFlags = int32_t(nClass);
    // The base flags are added to each record, in line with what EnumFlagsOf returns for a class
    // that has none.
    p->m_nEnumFlags = int32_t(nEnum) | nClassBaseEnumFlags;
    p->m_nScaleDev = m.GetIntMember(idClass, "scale_dev");
    p->m_nColorDev = m.GetIntMember(idClass, "color_dev");
    p->m_nApplySurfacesOrder = m.GetIntMember(idClass, "apply_surfaces_order");
    p->m_TemplateClass = StringMember(idClass, "template_class");
    // GetIntMember alone would give -1 for a missing radius and 1 for a true one; the number test
    // makes both 0. The other integer members keep -1 for missing.
    p->m_nRadius = m.IsNumberMember(idClass, "radius") ? m.GetIntMember(idClass, "radius") : 0;
    p->m_ShadowBias = StringMember(idClass, "ShadowBias");
    p->m_nDistortionScale = m.GetIntMember(idClass, "distortion_scale");
    p->m_OrientMode = StringMember(idClass, "orient_mode");
    p->m_nOrientModeBias = m.GetIntMember(idClass, "orient_mode_bias");
    // The lookup is called with a null name when the class has no string member "entity", so it
    // must accept null.
    p->m_pEntity = m_pfnEntity(idClass, m.GetStringMember(idClass, "entity", nullptr));
    // GetOrCreateClassInfo does not store what it creates, so a new record has to be entered here.
    m_Infos[idClass] = p;
}

bool IsKindOf(const StrID& idClass, const StrID& idBase)
{
    // Without a snapshot even a class compared with itself gives false.
    return g_pStaticClassManager && g_pStaticClassManager->IsKindOf(idClass, idBase);
}

bool IsKindOfAny(const StrID& idClass, const ClassList& list)
{
    return g_pStaticClassManager && g_pStaticClassManager->IsKindOfAny(idClass, list);
}

bool HasAncestor(const StrID& idClass, const StrID& idBase)
{
    return g_pStaticClassManager && g_pStaticClassManager->HasAncestor(idClass, idBase);
}

bool IsClass(const StrID& idClass)
{
    return g_pStaticClassManager && g_pStaticClassManager->IsClass(idClass);
}

void EnumClasses(IClassEnum* pEnum)
{
    if (g_pStaticClassManager)
        g_pStaticClassManager->EnumClasses(pEnum);
}

// The manager set before is not deleted here. The one set last is deleted by ShutdownClasses, so
// it must come from new, as CreateStaticClassManager does it.
void SetStaticClassManager(CLuaStaticClassManager* pManager)
{
    g_pStaticClassManager = pManager;
}

// Gives null for a class without a record; the pointer stays owned by the map.
ClassInfo* FindClassInfo(const StrID& idClass)
{
    auto it = g_ClassInfos.find(idClass);
    return it == g_ClassInfos.end() ? nullptr : it->second;
}

ClassInfo* GetOrCreateClassInfo(const StrID& idClass)
{
    ClassInfo* p = FindClassInfo(idClass);
    return p ? p : NewClassInfo(idClass);
}

namespace {

int32_t EnumFlagsOf(const StrID& idClass)
{
    const ClassInfo* p = FindClassInfo(idClass);
    return p ? p->m_nEnumFlags : nClassBaseEnumFlags;
}

} // namespace

// Combines the flags of all listed classes. A class with none of the masked bits contributes 0x1
// instead: masked values 0x4 and 0 give 0x5. An empty list gives 0.
int32_t GetClassListFlags(const ClassList& list)
{
    int32_t nFlags = 0;
    for (const StrID& id : list)
    {
        const int32_t n = EnumFlagsOf(id) & nClassLevelEnumFlags;
        nFlags |= n ? n : 0x1;
    }
    return nFlags;
}

int32_t GetClassListCommonFlags(const ClassList& list)
{
    // Without this test an empty list would return the starting value, all bits set.
    if (list.empty())
        return 0;
    int32_t nFlags = -1;
    for (const StrID& id : list)
        nFlags &= EnumFlagsOf(id);
    // Bit 0x1 is set for any non-empty list, shared or not: flags 0x6 and 0xC have 0x4 in common
    // and give 0x5.
    return nFlags | 0x1;
}

// Names are checked with IsClass against the snapshot, so with none set every name is rejected.
// Accepted names keep their order, and repeated ones are kept.
void ParseClassNameList(const char* szText, std::string& sRejected, ClassList& list)
{
    list.clear();
    if (!szText)
    {
        sRejected.clear();
        return;
    }
    // Without a comma the whole text is one name, spaces included: "A B" is looked up as it
    // stands, while "A,B C" is split into A, B and C.
    if (!std::strchr(szText, ','))
    {
        const StrID id(szText);
        if (IsClass(id))
            list.push_back(id);
        else
            sRejected = szText;
        return;
    }
    sRejected.clear();
    for (const char* p = szText; *p;)
    {
        // Skips separators one at a time, so "A,, B" yields no empty name between the commas.
        if (*p == ',' || *p == ' ')
        {
            ++p;
            continue;
        }
        const char* pEnd = p;
        while (*pEnd && *pEnd != ',' && *pEnd != ' ')
            ++pEnd;
        // The name ends at a separator rather than a terminator, so its length has to be passed.
        const StrID id(p, int(pEnd - p));
        if (IsClass(id))
            list.push_back(id);
        else
        {
            // With only A known, "A,X Y" gives the list A and the rejected text "X, Y".
            if (!sRejected.empty())
                sRejected += ", ";
            sRejected.append(p, size_t(pEnd - p));
        }
        p = pEnd;
    }
}

// Unknown names are dropped without telling the caller.
void GetClassesByNames(const char* szText, ClassList& list)
{
    std::string sRejected;
    ParseClassNameList(szText, sRejected, list);
}

bool EditorCanPlaceClass(const StrID& idClass)
{
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    LuaPushFunction(L, idClass.c_str(), "EditorCanPlace");
    lua_pushvalue(L, guard.nTop + 1); // the class table
    // A call that succeeds decides alone, and only the boolean true allows placing; a returned 1
    // does not. Only a failed call falls back to whether the class's record has an entity.
    if (LuaPCall(L, "EditorCanPlace", 1, 1) == 0)
        return lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    const ClassInfo* p = FindClassInfo(idClass);
    return p && p->m_pEntity;
}

void CollectPlaceableDescendants(const StrID& idClass, ClassList& out)
{
    // Cleared before idClass is read, so idClass must not refer to an element of out.
    out.clear();
    if (EditorCanPlaceClass(idClass))
        out.push_back(idClass);
    lua_State* L = g_pLuaState;
    StackGuard guard(L);
    LuaPushFunction(L, nullptr, "ClassDescendantsList");
    lua_pushstring(L, idClass.c_str());
    // On failure the result still holds the class itself if it can be placed.
    if (LuaPCall(L, "ClassDescendantsList", 1, 1) != 0)
        return;
    ClassList names;
    // The names are copied first, so no script function runs while lua_next is walking the table.
    AppendStrings(L, false, names);
    for (const StrID& id : names)
        if (EditorCanPlaceClass(id))
            out.push_back(id);
}

void CollectClassDescendants(const ClassList& list, ClassList& out)
{
    out.clear();
    ClassList one;
    for (const StrID& id : list)
    {
        CollectPlaceableDescendants(id, one);
        // Duplicates are kept: if A and its descendant B are both listed and placeable, B appears
        // twice.
        out.insert(out.end(), one.begin(), one.end());
    }
}

CLuaStaticClassManager* CreateStaticClassManager()
{
    return new CLuaStaticClassManager;
}

void RefillStaticClasses(ClassEntityLookup pfnEntity)
{
    // With no snapshot set this step is skipped, but the records are still refilled.
    if (g_pStaticClassManager)
        g_LuaClassManager.EnumClasses(static_cast<IClassEnum*>(g_pStaticClassManager));
    TReloadStaticClassesEnum reload(g_ClassInfos, pfnEntity);
    g_LuaClassManager.EnumClasses(&reload);
}

void ReloadStaticClasses(ClassEntityLookup pfnEntity)
{
    // A manager already set is kept and refilled, so pointers to it survive a reload.
    if (!g_pStaticClassManager)
        g_pStaticClassManager = CreateStaticClassManager();
    RefillStaticClasses(pfnEntity);
}

namespace {

// Sets the entity of each class's record again (classes without a record are skipped).
class ReloadEntity : public IClassEnum
{
public:
    explicit ReloadEntity(ClassEntityLookup pfnEntity) : m_pfnEntity(pfnEntity) {}
    void OnClass(const StrID& idClass) override
    {
        auto it = g_ClassInfos.find(idClass);
        // Looks up without creating, and changes nothing but the entity; flags and other members
        // keep their last loaded values.
        if (it == g_ClassInfos.end() || !it->second)
            return;
        it->second->m_pEntity = m_pfnEntity(idClass, g_LuaClassManager.GetStringMember(idClass, "entity", nullptr));
    }

private:
    ClassEntityLookup m_pfnEntity;
};

} // namespace

void ReloadClassEntities(ClassEntityLookup pfnEntity)
{
    ReloadEntity reload(pfnEntity);
    g_LuaClassManager.EnumClasses(&reload);
}

// Pointers from FindClassInfo are dead after this. Queries answer false or null until
// ReloadStaticClasses builds everything again.
void ShutdownClasses()
{
    for (auto& [id, p] : g_ClassInfos)
    {
        delete p;
        p = nullptr;
    }
    g_ClassInfos.clear();
    delete g_pStaticClassManager;
    g_pStaticClassManager = nullptr;
}

// Returns null on success and an error text otherwise, for a bad first argument as for a class
// without a record. pOut is written only on success.
const char* LuaGetClassInfo(lua_State* L, ClassInfo*& pOut)
{
    StrID id;
    if (LuaGetStrID(L, 1, id))
        return g_szLuaReadFailed;
    ClassInfo* pInfo = FindClassInfo(id);
    if (!pInfo)
        return g_szLuaReadFailed;
    pOut = pInfo;
    return nullptr;
}

} // namespace Kesh
