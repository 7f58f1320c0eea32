/*
 * Keeps three shadow-bias records, lets a Lua table override their values and copies the part used
 * for drawing to the render queue. Reload resets the records, reads the table in a protected call
 * and then matches each script class's bias name to a record index on its entity. The script
 * function takes a shorter path: it reads the table over the present records, without reset or
 * class matching. Each path that changes records from the table ends in a publish, or publishes
 * before a raise, so the queue's copy follows them.
 */
#include "Vell/scene/reShadowBias.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varEngineVar.h"
#include "Tamb/base/crDebug.h"
#include "Vell/scene/reRenderQueue.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// 0.00005 exactly as the classes have always had it.
constexpr float fDefaultBias = 0x1.A36E2Ep-15f;

struct DefaultClass
{
    const char* szName;
    float sssb, ssdb, tssb, tsdb;
    int32_t faces;
};
constexpr DefaultClass s_aDefaults[3] = {
    {"Default", 2.0f, fDefaultBias, 2.0f, fDefaultBias, 2},
    {"Terrain", 0.0f, 0.0f, 0.0f, 0.0f, 1},
    {"Units", 2.0f, fDefaultBias, 2.0f, fDefaultBias, 2},
};

std::atomic<IShadowBias*> s_pObject{nullptr};

// The queue applies depth biases from its own small table; keep it equal to the records.
void PublishToRenderQueue(const std::vector<ShadowBiasClass>& classes)
{
    // Takes at most three records and just the two sun-shadow biases and the faces; note that the
    // constant bias comes first here.
    ShadowBiasEntry a[3];
    const size_t n = std::min<size_t>(classes.size(), 3);
    for (size_t i = 0; i < n; ++i)
        a[i] = {classes[i].ssdb, classes[i].sssb, classes[i].faces};
    SetShadowBiasTable(a, int32_t(n));
}

// Entry point for the protected call: the object arrives as light userdata, and the read starts on
// an empty stack.
int ReadTableThunk(lua_State* L)
{
    auto* p = static_cast<ShadowBias*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushinteger(L, p->ReadScriptTable(L));
    return 1;
}

} // namespace

void ShadowBias::ResetDefaults()
{
    // From the second reload on the size is already 3, so the records are overwritten in place and
    // references from GetClass still point at them.
    m_aClasses.resize(3);
    for (size_t i = 0; i < 3; ++i)
    {
        const DefaultClass& d = s_aDefaults[i];
        m_aClasses[i] = {d.szName, d.sssb, d.ssdb, 0.0f, d.tssb, d.tsdb, 0.0f, d.faces};
    }
}

void ShadowBias::Reload()
{
    Kesh::GameLockHeld lock;
    ResetDefaults();
    // The protected read publishes by itself; without a script state the defaults have to be
    // published here.
    if (lua_State* L = Kesh::g_pLuaState)
        ReadScriptTableProtected(L);
    else
        PublishToRenderQueue(m_aClasses);
    // Comes last because the matching needs the records and their names to exist.
    SB_ClassEnum e(this);
    Kesh::EnumClasses(&e);
}

int32_t ShadowBias::ReadScriptTable()
{
    lua_State* L = Kesh::g_pLuaState;
    return L ? ReadScriptTable(L) : GetCount();
}

// Overlays the table on the records: a missing class or key keeps its present value, so a second
// read does not fall back to defaults. Each lookup is popped before the next, and the stack is
// level again on a normal return.
int32_t ShadowBias::ReadScriptTable(lua_State* L)
{
    static const char* const s_aFaces[] = {"front", "back", "all", nullptr};
    static const char* const s_aKeys[] = {"ssdb", "sssb", "ssrb", "tsdb", "tssb", "tsrb"};
    // A missing or non-table global has nothing to read.
    if (lua_getglobal(L, "ShadowBias") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        PublishToRenderQueue(m_aClasses);
        return GetCount();
    }
    for (ShadowBiasClass& c : m_aClasses)
    {
        if (lua_getfield(L, -1, c.name.c_str()) == LUA_TTABLE)
        {
            float* const apFields[] = {&c.ssdb, &c.sssb, &c.ssrb, &c.tsdb, &c.tssb, &c.tsrb};
            for (size_t k = 0; k < 6; ++k)
            {
                if (lua_getfield(L, -1, s_aKeys[k]) != LUA_TNIL)
                    Kesh::ParseFloatVarValue(*apFields[k], L, -1);
                lua_pop(L, 1);
            }
            if (lua_getfield(L, -1, "faces") == LUA_TSTRING)
            {
                // The records published so far stay; the raise leaves the rest as it was.
                PublishToRenderQueue(m_aClasses);
                // The option index runs front 0, back 1, all 2, so the subtraction stores 2, 1 and
                // 0. A text outside the list raises and leaves this function at once, hence the
                // publish above.
                c.faces = 2 - luaL_checkoption(L, lua_gettop(L), "all", s_aFaces);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    PublishToRenderQueue(m_aClasses);
    return GetCount();
}

bool ShadowBias::ReadScriptTableProtected(lua_State* L)
{
    const int nTop = lua_gettop(L);
    lua_pushcfunction(L, &Kesh::__procall_errorhandler);
    lua_pushcfunction(L, &ReadTableThunk);
    lua_pushlightuserdata(L, this);
    const bool bOk = Kesh::LuaPCall(L, "ShadowBias", 1, 0) == 0;
    // Drops the handler and whatever the call left, on success and failure alike.
    lua_settop(L, nTop);
    if (!bOk)
    {
        KESH_LOG(g_LogRender, "The \"ShadowBias\" table could not be read; the classes keep what was read\n");
        // A raise can also come from a metamethod during a lookup, where nothing was published
        // just before.
        PublishToRenderQueue(m_aClasses);
    }
    return bOk;
}

const ShadowBiasClass& ShadowBias::GetClass(int32_t nIndex) const
{
    if (m_aClasses.empty())
    {
        // Only before the first reload: the defaults of class 0.
        static const ShadowBiasClass s_Default = {"Default", 2.0f, fDefaultBias, 0.0f, 2.0f, fDefaultBias, 0.0f, 2};
        return s_Default;
    }
    if (nIndex < 0 || nIndex >= GetCount())
        nIndex = 0;
    return m_aClasses[size_t(nIndex)];
}

// Does nothing for a class without an entity or a bias name. Names are compared without regard to
// case, from the last record down. A match on record 0 writes nothing, and neither does an unknown
// name, so the entity then keeps the index it has.
void ShadowBias::AssignClassBias(const StrID& idClass)
{
    const Kesh::ClassInfo* info = Kesh::FindClassInfo(idClass);
    if (!info || !info->m_pEntity || info->m_ShadowBias.IsEmpty())
        return;
    for (int32_t i = GetCount(); i-- > 0;)
        if (strcasecmp(m_aClasses[size_t(i)].name.c_str(), info->m_ShadowBias.c_str()) == 0)
        {
            if (i > 0)
                info->m_pEntity->m_nShadowBias = i;
            return;
        }
}

void SB_ClassEnum::OnClass(const StrID& idClass)
{
    m_pBias->AssignClassBias(idClass);
}

IShadowBias* CreateShadowBias()
{
    return new (std::nothrow) ShadowBias;
}

IShadowBias* GetShadowBiasObject()
{
    return s_pObject.load(std::memory_order_acquire);
}

// The release store pairs with the acquire load in the getter, so a thread that sees the pointer
// also sees the finished object. The previous object is not deleted; its owner has to do that.
void SetShadowBiasObject(IShadowBias* p)
{
    s_pObject.store(p, std::memory_order_release);
}

namespace {

int l_ReloadShadowBias(lua_State* L)
{
    // The cast relies on the registered object being a ShadowBias, the type CreateShadowBias
    // makes.
    if (auto* p = static_cast<ShadowBias*>(GetShadowBiasObject()))
        p->ReadScriptTable(L);
    return 0;
}

} // namespace

void RegisterShadowBiasLua(lua_State* L)
{
    lua_register(L, "ReloadShadowBias", &l_ReloadShadowBias);
}

// Mirroring turns the winding round and so swaps the culled side. Faces 1 gives selector 1
// unmirrored and 2 mirrored; faces 2 gives 2 and 1; faces 0 culls nothing either way.
int32_t ShadowCullSelector(int32_t nFaces, bool bMirrored)
{
    if (nFaces == 0)
        return 0;
    return (bMirrored != (nFaces == 1)) ? 1 : 2;
}

} // namespace Vell
