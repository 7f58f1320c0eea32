// The script table DTM: slot usage, pending reads, the priority boost, enabling, flushing and
// restarting the texture streaming. The render thread updates the slots under the texture
// lock, so every function that reads or changes them takes it too.
#include "Vell/script/luaDtm.h"

#include <mutex>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// Reports under the given name, with an empty condition text, and leaves one nil as the result.
// Callers return its value directly, so a script sees nil for bad arguments.
int DtmFail(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

// A number argument floored to an integer.
bool GetId(lua_State* L, int nIndex, int32_t& nOut)
{
    // The type test comes first, so a numeric string such as "12" is refused and nOut keeps the
    // caller's value. LuaGetInt returns true on failure, hence the negation.
    return lua_type(L, nIndex) == LUA_TNUMBER && !Kesh::LuaGetInt(L, nIndex, nOut);
}

// Slot sizes from the smallest, doubling while within the largest.
template <class F>
void ForEachSlotSize(F f)
{
    // With limits 64 and 512 the callback gets 64, 128, 256 and 512; with 96 and 512 it gets 96,
    // 192 and 384. The s > 0 test matters because doubling zero would never end the loop. The
    // 64-bit counter can double past a 32-bit limit without overflow.
    const int64_t nMax = Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue;
    for (int64_t s = Kesh::Vars::vell_DTM_MinSlotSize.m_nValue; s > 0 && s <= nMax; s *= 2)
        f(s);
}

int l_Flush(lua_State*)
{
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        tm->GetDtm().Flush();
    }
    return 0;
}

int l_Reset(lua_State*)
{
    // Takes no texture lock, because no slot is touched here; the restart is handed to
    // RequestDtmRestart.
    Kesh::RequestDtmRestart();
    return 0;
}

int l_Uncache(lua_State* L)
{
    size_t nLength = 0;
    const char* szName = lua_gettop(L) == 1 ? Kesh::LuaToStringOrPStr(L, 1, nLength) : nullptr;
    // Checked before the manager, so a bad call is reported even while there is no texture
    // manager.
    if (!szName)
        return DtmFail(L, "Vell::lua_dtmUncache");
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        const std::string sName(szName, nLength);
        // Uncache takes an id, so the name is resolved first. Both steps run under one lock, which
        // keeps the table and the slots unchanged in between.
        const TextureId id = tm->GetTable().AddTexture(sName.c_str(), tlmDynamic);
        tm->GetDtm().Uncache(id);
    }
    return 0;
}

int l_SetPriorityBoost(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
        return DtmFail(L, "Vell::lua_dtmSetPriorityBoost");
    // Scripts give a percentage: 150 becomes 1.5. The getter below answers in percent again.
    DTM::SetPriorityBoost(float(lua_tonumber(L, 1) * 0.01));
    return 0;
}

int l_GetPriorityBoost(lua_State* L)
{
    lua_pushinteger(L, DTM::GetPriorityBoostPercent());
    return 1;
}

int l_TexName(lua_State* L)
{
    int32_t id = -1;
    if (lua_gettop(L) != 1 || !GetId(L, 1, id))
        return DtmFail(L, "Vell::lua_dtmTexName");
    TextureManager* tm = g_pTextureManager;
    if (!tm)
    {
        // Two empty strings keep the number of results the same as on success; only bad arguments
        // give a single nil.
        lua_pushstring(L, "");
        lua_pushstring(L, "");
        return 2;
    }
    std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
    // A reference into the texture table, so the lock has to last until lua_pushstring has copied
    // both texts.
    const TextureEntry& e = tm->GetTable().GetTextureInfo(id);
    lua_pushstring(L, e.name.c_str());
    lua_pushstring(L, e.fileName.c_str());
    return 2;
}

int l_GetSlotLevels(lua_State* L)
{
    lua_Integer n = 0;
    ForEachSlotSize([&](int64_t) { ++n; });
    // At least 1, even when the limits allow no size at all. Limits of 64 and 512 give 4.
    lua_pushinteger(L, n > 0 ? n : 1);
    return 1;
}

int l_Enable(lua_State* L)
{
    bool bOn = false;
    if (lua_gettop(L) != 1 || Kesh::LuaGetBool(L, 1, bOn))
        return DtmFail(L, "Vell::lua_dtmEnable");
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        tm->SetDtmEnabled(bOn);
    }
    return 0;
}

int l_CancelAllReads(lua_State*)
{
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        tm->GetDtm().CancelAllReads();
    }
    return 0;
}

int l_PendingReads(lua_State* L)
{
    lua_Integer n = 0;
    if (TextureManager* tm = g_pTextureManager)
    {
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        n = tm->GetDtm().CountLoadingSlots();
    }
    // Only the count is taken under the lock; it is a snapshot and may be outdated when the script
    // reads it.
    lua_pushinteger(L, n);
    return 1;
}

int l_GetTextureDebugInfo(lua_State* L)
{
    int32_t id = -1;
    if (lua_gettop(L) != 1 || !GetId(L, 1, id))
        return DtmFail(L, "Vell::lua_dtmGetTextureDebugInfo");
    if (!g_pTextureManager)
        return 0;
    // No load statistics are kept, and the slot values come only with them.
    lua_pushinteger(L, -1);
    // Six zeros after the -1 make seven results, so a script that unpacks them all still gets
    // numbers.
    for (int i = 0; i < 6; ++i)
        lua_pushinteger(L, 0);
    return 7;
}

// Builds result[slot size][format name] = {Total, Used, Needed}. The slot list is scanned once for
// each pair of size and format, and a pair without slots still gets its three zeros.
int l_GetSlotUsage(lua_State* L)
{
    TextureManager* tm = g_pTextureManager;
    // Created empty so that it can stay unlocked without a manager. It is held to the end because
    // aSlots refers to the manager's own list.
    std::unique_lock<std::recursive_mutex> lock;
    if (tm)
        lock = std::unique_lock<std::recursive_mutex>(tm->GetLock());
    const std::vector<DTMSlot> aNone;
    const std::vector<DTMSlot>& aSlots = tm ? tm->GetDtm().GetSlots() : aNone;
    lua_newtable(L);
    ForEachSlotSize([&](int64_t nSize) {
        lua_newtable(L);
        for (int32_t f = 0; f < nDtmFormats; ++f)
        {
            lua_Integer nTotal = 0, nUsed = 0, nNeeded = 0;
            for (size_t i = 0; i < aSlots.size(); ++i)
            {
                const DTMSlot& s = aSlots[i];
                if (s.nFormat != anDtmFormats[f])
                    continue;
                if (s.nSize == nSize)
                {
                    ++nTotal;
                    // A slot counts as used only while its texture is shown from this very slot; a
                    // texture assigned to it but shown from another slot does not count.
                    if (s.nTexture >= 0 && tm->GetDtm().GetShownSlot(s.nTexture) == int32_t(i))
                        ++nUsed;
                }
                // Needed goes by the size the texture wants, not by the size of the slot it sits
                // in. A 64 slot whose texture wants 256 adds to Total of 64 and to Needed of 256.
                // The manager is not null here, since without one there are no slots to visit.
                if (s.nTexture >= 0 &&
                    DTM::GetDesiredSize(s.fPriority, tm->GetTable().GetTextureInfo(s.nTexture).uWidth,
                                        mmBaseColor) == nSize)
                    ++nNeeded;
            }
            lua_newtable(L);
            lua_pushinteger(L, nTotal);
            lua_setfield(L, -2, "Total");
            lua_pushinteger(L, nUsed);
            lua_setfield(L, -2, "Used");
            lua_pushinteger(L, nNeeded);
            lua_setfield(L, -2, "Needed");
            lua_setfield(L, -2, aszDtmFormatNames[f]);
        }
        // The slot size itself is the key, so the result is not a sequence and scripts have to
        // walk it with pairs.
        lua_rawseti(L, -2, lua_Integer(nSize));
    });
    return 1;
}

int l_DebugDumpTexture(lua_State* L)
{
    int32_t id = -1;
    const char* a = nullptr;
    const char* b = nullptr;
    if (lua_gettop(L) != 3 || !GetId(L, 1, id) || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TSTRING ||
        Kesh::LuaGetString(L, 2, a) || Kesh::LuaGetString(L, 3, b))
        return DtmFail(L, "Vell::lua_dtmDebugDumpTexture");
    DTM::SetDebugDumpTexture(id);
    return 0;
}

int l_DebugDumpStats(lua_State*)
{
    return 0;
}

} // namespace

void RegisterDTMLua(lua_State* L)
{
    // The pair of null pointers ends the list, so new rows belong above it.
    static const luaL_Reg s_aFunctions[] = {
        {"Flush", &l_Flush},
        {"Reset", &l_Reset},
        {"Uncache", &l_Uncache},
        {"SetPriorityBoost", &l_SetPriorityBoost},
        {"GetPriorityBoost", &l_GetPriorityBoost},
        {"TexName", &l_TexName},
        {"GetSlotLevels", &l_GetSlotLevels},
        {"Enable", &l_Enable},
        {"CancelAllReads", &l_CancelAllReads},
        {"PendingReads", &l_PendingReads},
        {"GetTextureDebugInfo", &l_GetTextureDebugInfo},
        {"GetSlotUsage", &l_GetSlotUsage},
        {"DebugDumpTexture", &l_DebugDumpTexture},
        {"DebugDumpStats", &l_DebugDumpStats},
        {nullptr, nullptr},
    };
    Kesh::LuaRegisterFunctions(L, "DTM", s_aFunctions);
}

} // namespace Vell
