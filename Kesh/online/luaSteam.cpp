// The platform client's holder, start-up and shutdown, and its synchronous script functions.
#include "online/onSteam.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Tamb/base/crDebug.h"
#include "input/inXInput.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaCallQueue.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

using Plat::OnlinePart;

// Starts and stops the one platform client, receives its callbacks and offers its calls to Lua.
// StartOnlineClient sets three shared pointers: the client, g_steamUtils for its utility part, and
// this holder, which owns the callback records and the results they leave behind. Script functions
// reach the client through SteamPart or g_steamUtils and answer at once. Slower results arrive
// during RunSteamCallbacks, where the holder's handlers store them or post a named Lua call.
// ShutdownOnlineClient takes the holder down before the client, because unregistering needs the
// client still running.
SteamInterface* g_steamInterface = nullptr;
Plat::IOnlineClient* g_steamUtils = nullptr;

namespace {

// Stays null until Init succeeds and returns to null at shutdown, so SteamPart can use it as the
// test for a started client.
Plat::IOnlineClient* s_pSteamClient = nullptr; // the started client

// Adapts an untyped callback payload to a typed member handler, giving each instantiation the same
// plain function signature. The cast is unchecked, so T must be the payload that belongs to the
// callback id paired with the record in the constructor.
template <class T, void (SteamInterface::*F)(const T&)>
void Dispatch(SteamInterface& owner, const void* pData)
{
    (owner.*F)(*static_cast<const T*>(pData));
}

// A script number holding a 64-bit id.
bool LuaGetId(lua_State* L, int nIndex, uint64_t& uOut)
{
    // Tests the actual type, so a numeric string such as "123" is refused even though Lua could
    // convert it.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    // Integers are taken bit for bit: an id with its top bit set is a negative Lua integer, and
    // the cast restores it, so -1 becomes 0xFFFFFFFFFFFFFFFF. Floats go through int64_t first and
    // lose any fraction.
    if (lua_isinteger(L, nIndex))
        uOut = uint64_t(lua_tointeger(L, nIndex));
    else
        uOut = uint64_t(int64_t(lua_tonumber(L, nIndex)));
    return true;
}

// Reports the error, then leaves szText as the single Lua result. Callers return its value
// directly, so a script sees a string for bad arguments where a missing client part usually gives
// no result.
int BadText(lua_State* L, const char* szFunction, const char* szText)
{
    LuaReportError(L, szFunction, "", 1);
    lua_pushstring(L, szText);
    return 1;
}

// Text or pstr.
bool LuaText(lua_State* L, int nIndex, std::string& s)
{
    // The stack height is checked first, so an absent argument counts as failure.
    // LuaGetStdString's result is inverted: true from it means no text was obtained.
    return lua_gettop(L) >= nIndex && !LuaGetStdString(L, nIndex, s);
}

int l_IsSteamAvailable(lua_State* L)
{
    // Tests the holder rather than the client, so this is false if the client started but the
    // holder could not be allocated.
    lua_pushboolean(L, g_steamInterface != nullptr);
    return 1;
}

int l_IsSteamLoggedIn(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    lua_pushboolean(L, p && p->BLoggedOn());
    return 1;
}

int l_SteamGetPersonaName(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Friends);
    if (!p)
        return 0;
    const char* sz = p->GetPersonaName();
    // A null name becomes an empty string, because lua_pushstring would push nil for a null
    // pointer.
    lua_pushstring(L, sz ? sz : "");
    return 1;
}

int l_SteamGetAppId(lua_State* L)
{
    if (!g_steamUtils)
        return 0;
    lua_pushinteger(L, lua_Integer(g_steamUtils->GetAppID()));
    return 1;
}

int l_SteamGetUserId(lua_State* L)
{
    Plat::IOnlineClient* p = g_steamInterface ? SteamPart(OnlinePart::User) : nullptr;
    if (!p)
        return 0;
    // Keeps the low 32 bits and reads them as signed: 0x0110000100000005 gives 5, while a low half
    // of 0xFFFFFFFF gives -1. The last number in SteamIdParts is formed the same way.
    lua_pushinteger(L, lua_Integer(int32_t(uint32_t(p->GetSteamID()))));
    return 1;
}

int l_SteamGetUserId64(lua_State* L)
{
    Plat::IOnlineClient* p = g_steamInterface ? SteamPart(OnlinePart::User) : nullptr;
    if (!p)
        return 0;
    const uint64_t uId = p->GetSteamID();
    // Returns two strings for the same id, first the full decimal value and then the dashed form
    // that also keys the table built by PushFriends.
    lua_pushstring(L, SteamIdDecimal(uId).c_str());
    lua_pushstring(L, SteamIdParts(uId).c_str());
    return 2;
}

int l_SteamGetAuthSessionTicket(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    if (!p || !p->BLoggedOn())
        return 0;
    uint8_t aTicket[1024];
    uint32_t uLength = 0;
    // A zero handle means no ticket was issued, and the script then gets no result.
    if (p->GetAuthSessionTicket(aTicket, int32_t(sizeof aTicket), &uLength) == 0)
        return 0;
    // The ticket is binary and may contain zero bytes, so it is pushed with an explicit length.
    // The length is capped at the buffer size to keep the read inside aTicket.
    lua_pushlstring(L, reinterpret_cast<const char*>(aTicket), uLength < sizeof aTicket ? uLength : sizeof aTicket);
    return 1;
}

int l_SteamIsOverlayEnabled(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Utils);
    lua_pushboolean(L, p && p->IsOverlayEnabled());
    return 1;
}

int l_SteamActivateGameOverlayToWebPage(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Friends);
    if (!p)
        return 0;
    std::string sUrl;
    if (!LuaText(L, 1, sUrl))
        return BadText(L, "Kesh::l_SteamActivateGameOverlayToWebPage", "param");
    p->ActivateGameOverlayToWebPage(sUrl.c_str());
    return 0;
}

int l_SteamActivateGameOverlayToStore(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Friends);
    // A missing or non-numeric app id is ignored silently, unlike the web page and invite
    // functions, which answer with an error string.
    if (!p || lua_type(L, 1) != LUA_TNUMBER)
        return 0;
    int nFlag = 0;
    // The option is matched exactly and case-sensitively. A missing, non-string or unknown option
    // leaves the flag at 0, so the store page request is still made.
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        const char* sz = lua_tostring(L, 2);
        if (!strcmp(sz, "add to cart"))
            nFlag = 1;
        else if (!strcmp(sz, "add to cart and show"))
            nFlag = 2;
    }
    p->ActivateGameOverlayToStore(uint32_t(lua_tointeger(L, 1)), nFlag);
    return 0;
}

int l_SteamActivateGameOverlayToInvite(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Friends);
    if (!p)
        return 0;
    uint64_t uLobby = 0;
    if (!LuaGetId(L, 1, uLobby))
        return BadText(L, "Kesh::l_SteamActivateGameOverlayToInvite", "bad param");
    p->ActivateGameOverlayInviteDialog(uLobby);
    return 0;
}

int l_SteamSetPlayedWith(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Friends);
    if (!p)
        return 0;
    uint64_t uUser = 0;
    if (!LuaGetId(L, 1, uUser))
        return BadText(L, "Kesh::l_SteamSetPlayedWith", "bad params");
    p->SetPlayedWith(uUser);
    return 0;
}

// Builds a table from dashed id to persona name. The same nFlags must go to both the count and the
// index call, since an index has meaning only within the list that those flags select.
int PushFriends(lua_State* L, int nFlags)
{
    Plat::IOnlineClient* p = g_steamInterface ? SteamPart(OnlinePart::Friends) : nullptr;
    if (!p)
        return 0;
    lua_newtable(L);
    const int nCount = p->GetFriendCount(nFlags);
    for (int i = 0; i < nCount; ++i)
    {
        const uint64_t uId = p->GetFriendByIndex(i, nFlags);
        const char* szName = p->GetFriendPersonaName(uId);
        // The name must not be nil here: assigning nil to a table field stores nothing, so a
        // friend without a name would vanish from the result.
        lua_pushstring(L, szName ? szName : "");
        lua_setfield(L, -2, SteamIdParts(uId).c_str());
    }
    return 1;
}

int l_SteamGetFriends(lua_State* L) { return PushFriends(L, 12); }
int l_SteamGetBlockedUsers(lua_State* L) { return PushFriends(L, 1536); }

int l_SteamShowGamepadTextInput(lua_State* L)
{
    const int nTop = lua_gettop(L);
    // Requires string, string, string, number, then two optional booleans. The types are tested
    // strictly, which guarantees that the later lua_tostring calls return real pointers. An
    // explicit nil in place of an optional boolean is an error, because it still counts towards
    // nTop.
    if (nTop < 4 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TSTRING ||
        lua_type(L, 4) != LUA_TNUMBER || (nTop >= 5 && lua_type(L, 5) != LUA_TBOOLEAN) ||
        (nTop >= 6 && lua_type(L, 6) != LUA_TBOOLEAN))
    {
        LuaReportError(L, "Kesh::l_SteamShowGamepadTextInput", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (!g_steamUtils)
    {
        // Wrong arguments yield nil and a missing client yields false, so a script can tell the
        // two apart.
        lua_pushboolean(L, 0);
        return 1;
    }
    const bool bPassword = nTop >= 6 && lua_toboolean(L, 6);
    const bool b = g_steamUtils->ShowGamepadTextInput(bPassword ? 1 : 0, 0, lua_tostring(L, 3),
                                                      uint32_t(lua_tointeger(L, 4)), lua_tostring(L, 1));
    lua_pushboolean(L, b);
    return 1;
}

// Polls for the answer recorded by OnGamepadTextInputDismissed. The results are false while
// nothing is waiting, true and true after a cancel, or true, false and the text after a submit.
int l_SteamCheckGamepadTextInput(lua_State* L)
{
    SteamInterface* pHolder = g_steamInterface;
    if (!pHolder || !pHolder->m_bTextInputDismissed)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Clearing the flag consumes the event, so one dismissal is reported once and the next poll
    // returns false.
    pHolder->m_bTextInputDismissed = false;
    lua_pushboolean(L, 1);
    lua_pushboolean(L, pHolder->m_bTextInputCancelled);
    if (pHolder->m_bTextInputCancelled)
        return 2;
    std::string sText;
    if (g_steamUtils)
    {
        const uint32_t uLength = g_steamUtils->GetEnteredGamepadTextLength();
        // One byte is added for the terminator. For a length of 5 the buffer holds 6 bytes, and
        // the string is then cut at the first zero or at 5 characters, whichever comes first.
        sText.assign(size_t(uLength) + 1, '\0');
        g_steamUtils->GetEnteredGamepadTextInput(sText.data(), uLength + 1);
        sText.resize(strnlen(sText.c_str(), uLength));
    }
    lua_pushlstring(L, sText.data(), sText.size());
    return 3;
}

int l_SteamFileExists(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::RemoteStorage);
    std::string sName;
    // The order matters: the client test comes first, and sName is filled by LuaText before
    // FileExists reads it. A bad argument simply gives false.
    lua_pushboolean(L, p && LuaText(L, 1, sName) && p->FileExists(sName.c_str()));
    return 1;
}

int l_SteamReadFile(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::RemoteStorage);
    std::string sName;
    if (!p || !LuaText(L, 1, sName) || !p->FileExists(sName.c_str()))
        return 0;
    const int32_t nSize = p->GetFileSize(sName.c_str());
    std::string sData(size_t(nSize > 0 ? nSize : 0), '\0');
    const int32_t nRead = nSize > 0 ? p->FileRead(sName.c_str(), sData.data(), nSize) : 0;
    // A short or failed read returns nil plus the number of bytes obtained: 60 of 100 bytes gives
    // nil and 60, and a negative result gives nil and 0. A size of zero or less skips the read and
    // falls through to an empty string.
    if (nRead < nSize)
    {
        lua_pushnil(L);
        lua_pushinteger(L, nRead > 0 ? nRead : 0);
        return 2;
    }
    lua_pushlstring(L, sData.data(), sData.size());
    return 1;
}

int l_SteamWriteFile(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::RemoteStorage);
    std::string sName;
    if (!p || lua_gettop(L) < 2 || !LuaText(L, 1, sName))
        return 0;
    size_t nLength = 0;
    const char* pData = nullptr;
    // Numbers are written as their Lua text form, and strings keep embedded zeros because the
    // length is taken along with the pointer. Other types go through LuaToStringOrPStr.
    if (lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING)
        pData = lua_tolstring(L, 2, &nLength);
    else
        pData = LuaToStringOrPStr(L, 2, nLength);
    // Empty data is refused, so this function cannot create an empty file. The upper bound is the
    // largest int32_t, the type in which FileWrite receives the length.
    if (!pData || nLength == 0 || nLength > 0x7fffffff)
        return 0;
    lua_pushboolean(L, p->FileWrite(sName.c_str(), pData, int32_t(nLength)));
    return 1;
}

int l_SteamListFiles(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::RemoteStorage);
    // The table is created before the client test, so without remote storage a script gets an
    // empty list it can still iterate.
    lua_newtable(L);
    if (!p)
        return 1;
    const int32_t nCount = p->GetFileCount();
    for (int32_t i = 0; i < nCount; ++i)
    {
        int32_t nSize = 0;
        const char* sz = p->GetFileNameAndSize(i, &nSize);
        lua_pushstring(L, sz ? sz : "");
        // The client counts from 0 and Lua lists from 1, so file 0 lands at index 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Starts an asynchronous query. The names wait in the holder until OnSteamAchievementsReceived
// filters them, and SteamGetAchievements returns nothing until then. True means only that the
// request was accepted.
int l_SteamQueryAchievements(lua_State* L)
{
    std::vector<std::string> names;
    LuaGetStringVector(L, 1, names);
    SteamInterface* pHolder = g_steamInterface;
    Plat::IOnlineClient* pStats = SteamPart(OnlinePart::UserStats);
    Plat::IOnlineClient* pUser = SteamPart(OnlinePart::User);
    if (!pHolder || !pStats || !pUser || !pUser->BLoggedOn())
        return 0;
    pHolder->m_QueriedAchievements = std::move(names);
    // Cleared before the request, so results of an earlier query cannot be read as the answer to
    // this one. If the request fails, the flag stays false.
    pHolder->m_bAchievementsReceived = false;
    if (!pStats->RequestCurrentStats())
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

int l_SteamGetAchievements(lua_State* L)
{
    SteamInterface* pHolder = g_steamInterface;
    // No result means still waiting, whereas an empty table means the answer came and none of the
    // queried names is unlocked.
    if (!pHolder || !pHolder->m_bAchievementsReceived)
        return 0;
    lua_createtable(L, int(pHolder->m_UnlockedAchievements.size()), 0);
    for (size_t i = 0; i < pHolder->m_UnlockedAchievements.size(); ++i)
    {
        lua_pushstring(L, pHolder->m_UnlockedAchievements[i].c_str());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

// Marks each achievement and then asks the client to store them. True means the store was
// requested; the final outcome arrives in OnSteamAchievementUnlocked and is read through
// SteamGetUnlockStatus.
int l_SteamUnlockAchievements(lua_State* L)
{
    SteamInterface* pHolder = g_steamInterface;
    Plat::IOnlineClient* pStats = SteamPart(OnlinePart::UserStats);
    if (!pHolder || !pStats || !SteamPart(OnlinePart::User))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::vector<std::string> names;
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE || !LuaGetStringVector(L, 1, names) || names.empty())
    {
        LuaReportError(L, "Kesh::l_SteamUnlockAchievements", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    // Set before any client call, so the callback's "success" or "fail" replaces "pending" and is
    // not overwritten by it. Invalid arguments return earlier and leave the previous status alone.
    pHolder->m_UnlockStatus = StrID("pending");
    for (const std::string& s : names)
        if (!pStats->SetAchievement(s.c_str()))
        {
            pHolder->m_UnlockStatus = StrID("fail");
            lua_pushboolean(L, 0);
            return 1;
        }
    if (!pStats->StoreStats())
    {
        pHolder->m_UnlockStatus = StrID("fail");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int l_SteamGetUnlockStatus(lua_State* L)
{
    if (!g_steamInterface)
        return 0;
    lua_pushstring(L, g_steamInterface->m_UnlockStatus.c_str());
    return 1;
}

int l_SteamWorkshopItems(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::UGC);
    if (!p)
        return BadText(L, "Kesh::l_SteamWorkshopItems", "");
    const uint32_t uCount = p->GetNumSubscribedItems();
    std::vector<uint64_t> ids(uCount);
    // The client may return fewer ids than it counted, so the loop below is bounded by both
    // numbers. With no subscriptions the call is skipped.
    const uint32_t uGot = uCount ? p->GetSubscribedItems(ids.data(), uCount) : 0;
    lua_newtable(L);
    lua_Integer n = 0;
    std::unique_ptr<char[]> pFolder(new char[4096]);
    for (uint32_t i = 0; i < uGot && i < uCount; ++i)
    {
        uint64_t uSize = 0;
        uint32_t uStamp = 0;
        // Emptied on each pass so a folder from the previous item cannot carry over. The last byte
        // is forced to zero after the call, which keeps lua_pushstring inside the buffer.
        pFolder[0] = 0;
        if (!p->GetItemInstallInfo(ids[i], &uSize, pFolder.get(), 4096, &uStamp))
            continue;
        pFolder[4095] = 0;
        lua_pushstring(L, pFolder.get());
        // The index advances only for items with install info, so the list has no gaps: if the
        // second of three items is skipped, the third is stored at 2.
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// ---- lobby functions ----

int l_SteamSetLobbyType(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
    if (!p)
        return 0;
    uint64_t uLobby = 0;
    std::string sType;
    if (!LuaGetId(L, 1, uLobby) || !LuaText(L, 2, sType))
        return BadText(L, "Kesh::l_SteamSetLobbyType", "");
    // An unrecognised type name is not an error; SteamLobbyType maps it to 0 and that value is
    // sent.
    p->SetLobbyType(uLobby, SteamLobbyType(sType.c_str()));
    return 0;
}

int l_SteamInviteUserToLobby(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
    if (!p)
        return 0;
    uint64_t uLobby = 0, uUser = 0;
    if (!LuaGetId(L, 1, uLobby) || !LuaGetId(L, 2, uUser))
        return BadText(L, "Kesh::l_SteamInviteUserToLobby", "");
    // Success returns nothing and failure returns "failed", so a script should test for that
    // string rather than for a true value.
    if (p->InviteUserToLobby(uLobby, uUser))
        return 0;
    lua_pushliteral(L, "failed");
    return 1;
}

int l_SteamLeaveLobby(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
    if (!p)
        return 0;
    uint64_t uLobby = 0;
    if (!LuaGetId(L, 1, uLobby))
        return BadText(L, "Kesh::l_SteamLeaveLobby", "");
    p->LeaveLobby(uLobby);
    return 0;
}

int l_SteamSetLobbyData(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
    if (!p)
        return 0;
    uint64_t uLobby = 0;
    std::string sKey, sValue;
    if (!LuaGetId(L, 1, uLobby) || !LuaText(L, 2, sKey) || !LuaText(L, 3, sValue))
        return BadText(L, "Kesh::l_SteamSetLobbyData", "bad params");
    lua_pushboolean(L, p->SetLobbyData(uLobby, sKey.c_str(), sValue.c_str()));
    return 1;
}

int l_SteamGetLobbyData(lua_State* L)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
    if (!p)
        return 0;
    uint64_t uLobby = 0;
    std::string sKey;
    if (!LuaGetId(L, 1, uLobby) || !LuaText(L, 2, sKey))
        return BadText(L, "Kesh::l_SteamGetLobbyData", "");
    const char* sz = p->GetLobbyData(uLobby, sKey.c_str());
    lua_pushstring(L, sz ? sz : "");
    return 1;
}

} // namespace

// ---- the holder ----

SteamInterface::SteamInterface()
    : m_StatsReceived(*this, &Dispatch<Plat::UserStatsReceived, &SteamInterface::OnSteamAchievementsReceived>),
      m_StatsStored(*this, &Dispatch<Plat::UserStatsStored, &SteamInterface::OnSteamAchievementUnlocked>),
      m_OverlayActivated(*this, &Dispatch<Plat::OverlayActivated, &SteamInterface::OnGameOverlayActivated>),
      m_TextInputDismissed(*this, &Dispatch<Plat::GamepadTextDismissed, &SteamInterface::OnGamepadTextInputDismissed>),
      m_LobbyEnter(*this, &Dispatch<Plat::LobbyEnter, &SteamInterface::OnSteamEnterLobby>),
      m_LobbyJoinRequest(*this, &Dispatch<Plat::LobbyJoinRequested, &SteamInterface::OnSteamGameLobbyJoinRequest>)
{
    Plat::IOnlineClient& client = Plat::GetOnlineClient();
    // Pairs each record with its callback id. The id must match the payload type given to Dispatch
    // in the initialiser list, since nothing checks it at run time. A new callback needs an entry
    // here and another in UnregisterCallbacks.
    const std::pair<Callback*, int> table[] = {
        {&m_StatsReceived, Plat::OnlineCbUserStatsReceived},  {&m_StatsStored, Plat::OnlineCbUserStatsStored},
        {&m_OverlayActivated, Plat::OnlineCbOverlayActivated}, {&m_TextInputDismissed, Plat::OnlineCbGamepadTextDismissed},
        {&m_LobbyEnter, Plat::OnlineCbLobbyEnter},             {&m_LobbyJoinRequest, Plat::OnlineCbLobbyJoinRequested},
    };
    for (const auto& [pCb, nId] : table)
    {
        client.RegisterCallback(pCb, nId);
        // Marks the record so that UnregisterCallbacks removes just what was registered here.
        pCb->m_bRegistered = true;
    }
}

SteamInterface::~SteamInterface()
{
    UnregisterCallbacks();
}

// Can be called repeatedly: the flag on each record makes a second pass do nothing. Shutdown
// relies on this, calling it explicitly and again through the destructor. Records are removed in
// the reverse of their registration order.
void SteamInterface::UnregisterCallbacks()
{
    Plat::IOnlineClient& client = Plat::GetOnlineClient();
    Callback* reverse[] = {&m_LobbyJoinRequest, &m_LobbyEnter, &m_TextInputDismissed,
                           &m_OverlayActivated, &m_StatsStored, &m_StatsReceived};
    for (Callback* pCb : reverse)
        if (pCb->m_bRegistered)
        {
            client.UnregisterCallback(pCb);
            pCb->m_bRegistered = false;
        }
    // Swapping with an empty temporary releases the storage as well, which clear() would not
    // guarantee.
    std::vector<std::string>().swap(m_QueriedAchievements);
    std::vector<std::string>().swap(m_UnlockedAchievements);
}

namespace {
// Stats callbacks carry a game id, and those for another application are ignored. Without the
// utility part there is no app id to compare, so the answer is false.
bool IsOurGame(uint64_t uGameId)
{
    return g_steamUtils && uGameId == uint64_t(g_steamUtils->GetAppID());
}
} // namespace

void SteamInterface::OnSteamAchievementsReceived(const Plat::UserStatsReceived& r)
{
    if (!IsOurGame(r.uGameId) || r.nResult != Plat::OnlineResultOK)
        return;
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogDebug, "Received achievements from Steam.");
    // The list is rebuilt from scratch, so repeated callbacks do not add duplicates from earlier
    // answers.
    m_UnlockedAchievements.clear();
    if (Plat::IOnlineClient* pStats = SteamPart(OnlinePart::UserStats))
        for (const std::string& s : m_QueriedAchievements)
        {
            bool bAchieved = false;
            if (pStats->GetAchievement(s.c_str(), &bAchieved) && bAchieved)
                m_UnlockedAchievements.push_back(s);
        }
    // Set after the list is complete and before the Lua call is posted, so a script reacting to
    // the call finds the results ready. It is set even when the stats part is absent, giving an
    // empty list.
    m_bAchievementsReceived = true;
    PostLuaCall("OnSteamAchievementsReceived");
}

void SteamInterface::OnSteamAchievementUnlocked(const Plat::UserStatsStored& r)
{
    if (!IsOurGame(r.uGameId))
        return;
    m_UnlockStatus = StrID(r.nResult == Plat::OnlineResultOK ? "success" : "fail");
    PostLuaCall("OnSteamAchievementUnlocked");
}

void SteamInterface::OnGameOverlayActivated(const Plat::OverlayActivated& r)
{
    // Half a second of blocking sleep on the calling thread, taken only when the overlay closes
    // and an input controller exists. It precedes re-enabling, so the controllers stay disabled
    // meanwhile.
    if (Tamb::GetInputController() && !r.bActive)
        usleep(500 * 1000); // the pads settle after the overlay closes
    Tamb::EnableAllControllers(!r.bActive);
}

void SteamInterface::OnGamepadTextInputDismissed(const Plat::GamepadTextDismissed& r)
{
    // Only records the outcome; no Lua call is posted, so scripts learn of it by polling
    // SteamCheckGamepadTextInput.
    m_bTextInputDismissed = true;
    m_bTextInputCancelled = !r.bSubmitted;
}

void SteamInterface::OnSteamEnterLobby(const Plat::LobbyEnter& r)
{
    // The lobby id travels as decimal text, while LuaGetId accepts only Lua numbers. A script must
    // convert it before passing it to the lobby functions.
    PostLuaCallWithString("OnSteamEnterLobby", SteamIdDecimal(r.uLobbyId).c_str());
}

void SteamInterface::OnSteamGameLobbyJoinRequest(const Plat::LobbyJoinRequested& r)
{
    PostLuaCallWithString("OnSteamGameLobbyJoinRequest", SteamIdDecimal(r.uLobbyId).c_str());
}

// ---- start-up, frames, shutdown ----

Plat::IOnlineClient* SteamPart(OnlinePart part)
{
    // Returns the same client object for whichever part is asked for, or null if the client is not
    // started or lacks that part. Callers fetch it anew each time, because shutdown ends its
    // validity.
    return s_pSteamClient && s_pSteamClient->HasPart(part) ? s_pSteamClient : nullptr;
}

void StartOnlineClient()
{
    // A second call after a successful start does nothing. A failed Init leaves the pointers null,
    // so a later call tries again.
    if (s_pSteamClient)
        return;
    Plat::IOnlineClient& client = Plat::GetOnlineClient();
    if (!client.Init())
        return;
    s_pSteamClient = &client;
    g_steamUtils = SteamPart(OnlinePart::Utils);
    // A failed allocation gives null instead of throwing. The client then stays started, but
    // RunSteamCallbacks does nothing and IsSteamAvailable is false.
    g_steamInterface = new (std::nothrow) SteamInterface();
}

void RunSteamCallbacks()
{
    if (g_steamInterface && s_pSteamClient)
        s_pSteamClient->RunCallbacks();
}

void ShutdownOnlineClient()
{
    if (g_steamInterface)
    {
        // Must run before the client's Shutdown below, since the records are unregistered through
        // the client. After the delete, the pointer is nulled so script functions see the holder
        // as gone.
        g_steamInterface->UnregisterCallbacks();
        delete g_steamInterface;
        g_steamInterface = nullptr;
    }
    if (s_pSteamClient)
        s_pSteamClient->Shutdown();
    s_pSteamClient = nullptr;
    g_steamUtils = nullptr;
}

std::string GetSteamGameLanguage()
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::Apps);
    const char* sz = p ? p->GetCurrentGameLanguage() : nullptr;
    if (!sz || !*sz)
        return "English";
    std::string s = sz;
    // Capitalises the first letter to match the form of the fallback, so "german" becomes
    // "German". The unsigned char cast is needed because toupper is undefined for negative values
    // other than EOF.
    s[0] = char(toupper(static_cast<unsigned char>(s[0])));
    return s;
}

bool SteamSetVoiceRecording(bool bOn)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    if (!p)
        return false;
    if (bOn)
        p->StartVoiceRecording();
    else
        p->StopVoiceRecording();
    return true;
}

uint32_t SteamGetAvailableVoiceSize()
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    uint32_t uSize = 0;
    if (!p || p->GetAvailableVoice(&uSize) != Plat::OnlineVoiceOK || !uSize)
        return 0;
    // Returns at least 4096 when voice data is waiting: 100 bytes gives 4096, 5000 gives 5000.
    // Zero is kept for no data or failure, so the result is a buffer size and not an exact byte
    // count.
    return std::max<uint32_t>(uSize, 4096);
}

uint32_t SteamGetVoiceData(void* pBuffer, uint32_t uSize, uint32_t* pSampleRate)
{
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    uint32_t uWritten = 0;
    // A null buffer is passed with size 0 and the function returns 0, though the sample rate is
    // still filled in if the call succeeds. On failure *pSampleRate is left untouched.
    if (!p || p->GetVoice(pBuffer, pBuffer ? uSize : 0, &uWritten) != Plat::OnlineVoiceOK)
        return 0;
    if (pSampleRate)
        *pSampleRate = p->GetVoiceOptimalSampleRate();
    // A client answering more than the buffer holds is not believed.
    return pBuffer ? std::min(uWritten, uSize) : 0;
}

VoiceDecompress SteamDecompressVoice(const void* pData, uint32_t uSize, void* pDest, uint32_t uDestSize,
                                     uint32_t& uWritten, uint32_t& uSampleRate)
{
    uWritten = 0;
    Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
    if (!p)
        return VoiceDecompress::Failed;
    // uSampleRate is both input and output: a non-zero value is used as given, while zero asks for
    // the client's optimal rate, then 11025 if that is zero too. The caller reads back the rate
    // used.
    if (uSampleRate == 0)
        uSampleRate = p->GetVoiceOptimalSampleRate();
    if (uSampleRate == 0)
        uSampleRate = 11025;
    uint32_t n = 0;
    const int32_t r = p->DecompressVoice(pData, uSize, pDest, uDestSize, &n, uSampleRate);
    if (r == Plat::OnlineVoiceBufferTooSmall)
    {
        // The client's count is passed on without the clamp used for success, so it may exceed
        // uDestSize. Nothing should be read from pDest on the strength of this number.
        uWritten = n;
        return VoiceDecompress::TooSmall;
    }
    if (r != Plat::OnlineVoiceOK)
        return VoiceDecompress::Failed;
    // A client answering more than the buffer holds is not believed.
    uWritten = std::min(n, uDestSize);
    return VoiceDecompress::Ok;
}

std::string SteamIdDecimal(uint64_t uId)
{
    // The largest 64-bit value has 20 digits, so 32 bytes leave ample room.
    char sz[32];
    snprintf(sz, sizeof sz, "%" PRIu64, uId);
    return sz;
}

// Joins the top byte as signed, the next four bits, and the low 32 bits as signed. For
// 0x0110000100000005 that gives "1-1-5". Bits 32 to 51 are dropped, so the full id cannot be
// rebuilt from this text.
std::string SteamIdParts(uint64_t uId)
{
    char sz[48];
    snprintf(sz, sizeof sz, "%d-%d-%d", int(int8_t(uint8_t(uId >> 56))), int((uId >> 52) & 0xF),
             int(int32_t(uint32_t(uId))));
    return sz;
}

// The match is exact and case-sensitive, and szName must not be null because strcmp reads it. Any
// other name gives 0.
int SteamLobbyType(const char* szName)
{
    if (!strcmp(szName, "friendsonly"))
        return 1;
    if (!strcmp(szName, "public"))
        return 2;
    if (!strcmp(szName, "invisible"))
        return 3;
    return 0;
}

void RegisterSteamLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_Funcs[] = {
        {"IsSteamAvailable", l_IsSteamAvailable},
        {"IsSteamLoggedIn", l_IsSteamLoggedIn},
        {"SteamGetPersonaName", l_SteamGetPersonaName},
        {"SteamGetAppId", l_SteamGetAppId},
        {"SteamGetUserId", l_SteamGetUserId},
        {"SteamGetUserId64", l_SteamGetUserId64},
        {"SteamGetAuthSessionTicket", l_SteamGetAuthSessionTicket},
        {"SteamIsOverlayEnabled", l_SteamIsOverlayEnabled},
        {"SteamActivateGameOverlayToWebPage", l_SteamActivateGameOverlayToWebPage},
        {"SteamActivateGameOverlayToStore", l_SteamActivateGameOverlayToStore},
        {"SteamActivateGameOverlayToInvite", l_SteamActivateGameOverlayToInvite},
        {"SteamSetPlayedWith", l_SteamSetPlayedWith},
        {"SteamGetFriends", l_SteamGetFriends},
        {"SteamGetBlockedUsers", l_SteamGetBlockedUsers},
        {"SteamShowGamepadTextInput", l_SteamShowGamepadTextInput},
        {"SteamCheckGamepadTextInput", l_SteamCheckGamepadTextInput},
        {"SteamFileExists", l_SteamFileExists},
        {"SteamReadFile", l_SteamReadFile},
        {"SteamWriteFile", l_SteamWriteFile},
        {"SteamListFiles", l_SteamListFiles},
        {"SteamQueryAchievements", l_SteamQueryAchievements},
        {"SteamGetAchievements", l_SteamGetAchievements},
        {"SteamUnlockAchievements", l_SteamUnlockAchievements},
        {"SteamGetUnlockStatus", l_SteamGetUnlockStatus},
        {nullptr, nullptr},
    };
    // The stack height is restored afterwards, so whatever the registration leaves on the stack
    // does not reach the caller. The lobby and workshop functions are absent from this table and
    // have their own registration calls.
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_Funcs);
    lua_settop(L, nTop);
}

void RegisterSteamLobbyFunctions(lua_State* L);

void RegisterSteamLobbyFunctions(lua_State* L)
{
    static const luaL_Reg s_Funcs[] = {
        {"SteamSetLobbyType", l_SteamSetLobbyType},
        {"SteamInviteUserToLobby", l_SteamInviteUserToLobby},
        {"SteamLeaveLobby", l_SteamLeaveLobby},
        {"SteamSetLobbyData", l_SteamSetLobbyData},
        {"SteamGetLobbyData", l_SteamGetLobbyData},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_Funcs);
    lua_settop(L, nTop);
}

void RegisterSteamWorkshopGlobal(lua_State* L);

void RegisterSteamWorkshopGlobal(lua_State* L)
{
    lua_register(L, "SteamWorkshopItems", &l_SteamWorkshopItems);
}

} // namespace Kesh
