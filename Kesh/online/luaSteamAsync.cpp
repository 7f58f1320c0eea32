// The platform client's asynchronous operations: lobbies, workshop items and the app ticket.
// Each issues one client call and waits for its call result, which the client delivers from
// RunCallbacks on the game thread; the op's Main has nothing to do.
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "online/onSteam.h"
#include "script/luaArgs.h"
#include "script/luaAsync.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

using Plat::OnlinePart;

// A pending call result bound to an op and one handler. The handle is cleared before the
// handler runs, so a completed op unregisters nothing.
template <class Op, class T>
class CallResult final : public Plat::OnlineCallbackBase
{
public:
    using Handler = void (Op::*)(const T&, bool);
    // The op is held by reference and the object is a member of that same op, so neither may be
    // copied or moved: a copy would still call the handler on the first op.
    CallResult(Op& op, Handler h) : m_Op(op), m_Handler(h) {}
    // An op destroyed while its call is pending has to withdraw the pointer registered with the
    // client, or a later result would be delivered to a dead object.
    ~CallResult() { Clear(); }

    // Any earlier call is dropped first, so one object tracks one call at a time. A zero handle is
    // stored but not registered.
    void Set(Plat::SteamCall hCall)
    {
        Clear();
        m_hCall = hCall;
        if (hCall)
            Plat::GetOnlineClient().RegisterCallResult(this, hCall);
    }
    void Clear()
    {
        if (m_hCall)
            Plat::GetOnlineClient().UnregisterCallResult(this, m_hCall);
        m_hCall = 0;
    }
    // The cast of pData is unchecked, so T must be the result struct belonging to the call whose
    // handle went to Set.
    void Run(const void* pData, bool bIOFailure, Plat::SteamCall hCall) override
    {
        // A result for a replaced call is ignored. The zero test is needed as well, because after
        // Clear or completion m_hCall is 0 and a zero hCall would otherwise match it.
        if (hCall != m_hCall || !m_hCall)
            return;
        m_hCall = 0;
        (m_Op.*m_Handler)(*static_cast<const T*>(pData), bIOFailure);
    }

private:
    Op& m_Op;
    Handler m_Handler;
    Plat::SteamCall m_hCall = 0;
};

// Returns the number of values pushed, as the ReadParams methods do: nonzero means the op stops
// with those values, 0 means the parameters were accepted.
int NotAvailable(lua_State* L)
{
    lua_pushliteral(L, "not available");
    return 1;
}

// A 64-bit id from a number or a decimal text; 0 for anything else.
uint64_t LuaGetId64(lua_State* L, int nIndex)
{
    // A negative integer wraps, so -1 becomes 18446744073709551615; this lets ids above the signed
    // range pass as Lua integers. A float is cut toward zero, 12.9 giving 12, and is exact only up
    // to 2^53, so longer ids need an integer or text.
    if (lua_type(L, nIndex) == LUA_TNUMBER)
        return lua_isinteger(L, nIndex) ? uint64_t(lua_tointeger(L, nIndex)) : uint64_t(int64_t(lua_tonumber(L, nIndex)));
    // Parsing stops at the first character that is not a digit: "123abc" gives 123 and "abc" gives
    // 0. A value too large for 64 bits becomes the largest uint64_t.
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return strtoull(lua_tostring(L, nIndex), nullptr, 10);
    return 0;
}

uint32_t AppId()
{
    return g_steamUtils ? g_steamUtils->GetAppID() : 0;
}

// Takes a lobby type name and a member limit. The client call is already issued in ReadParams,
// where the arguments are at hand, so there is no Start here; OnResult stores the outcome and
// PushResults hands it to the script.
class AsyncSteamCreateLobby final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        std::string sType;
        // LuaGetStdString returns nonzero when it fails. The limit must be a real Lua number; the
        // text "4" is rejected.
        if (lua_gettop(L) != 2 || LuaGetStdString(L, 1, sType) || lua_type(L, 2) != LUA_TNUMBER)
        {
            LuaReportError(L, "Kesh::AsyncSteamCreateLobby::ReadParams", "", 1);
            lua_pushliteral(L, "bad params");
            return 1;
        }
        Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
        if (!p)
            return NotAvailable(L);
        const double dMax = std::floor(lua_tonumber(L, 2));
        // The range is checked before the cast because converting a double outside int's range is
        // undefined. 4.7 was floored to 4, 1e10 becomes 2147483647 and -3e9 becomes -2147483648.
        const int nMax = dMax >= 2147483647.0 ? 2147483647 : dMax <= -2147483648.0 ? int(-2147483647 - 1) : int(dMax);
        m_Result.Set(p->CreateLobby(SteamLobbyType(sType.c_str()), nMax));
        return 0;
    }
    // Everything PushResults reads must be stored before Done is called. On an I/O failure the
    // result struct is not looked at.
    void OnResult(const Plat::LobbyCreated& r, bool bIOFailure)
    {
        if (bIOFailure)
            m_error = "failed";
        else
            switch (r.nResult)
            {
            case 1: m_error = nullptr; m_uLobby = r.uLobbyId; break;
            case 2: m_error = "unknown"; break;
            case 3: m_error = "no connection"; break;
            case 15: m_error = "access denied"; break;
            case 16: m_error = "timeuout"; break;
            case 25: m_error = "limit exceeded"; break;
            default: m_error = "unknown"; break; // a code outside the list is still a failure
            }
        Done();
    }
    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        // The id goes out as decimal text because an unsigned 64-bit value may not fit a signed
        // Lua integer. The leading nil tells the script there was no error.
        lua_pushstring(L, SteamIdDecimal(m_uLobby).c_str());
        return 2;
    }

    // Null means success. It only ever points at string literals, so nothing has to be freed.
    const char* m_error = nullptr;
    uint64_t m_uLobby = 0;
    // Declared last, so it is destroyed first and unregisters while the op's other fields still
    // exist.
    CallResult<AsyncSteamCreateLobby, Plat::LobbyCreated> m_Result{*this, &AsyncSteamCreateLobby::OnResult};
};

// Joins a lobby by id, with the call issued in ReadParams as for creation.
class AsyncSteamJoinLobby final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
        {
            LuaReportError(L, "Kesh::AsyncSteamJoinLobby::ReadParams", "", 1);
            lua_pushliteral(L, "bad params");
            return 1;
        }
        Plat::IOnlineClient* p = SteamPart(OnlinePart::Matchmaking);
        if (!p)
            return NotAvailable(L);
        m_Result.Set(p->JoinLobby(LuaGetId64(L, 1)));
        return 0;
    }
    void OnResult(const Plat::LobbyEnter& r, bool bIOFailure)
    {
        // Indexed by the response code: 1 is success and maps to null, 4 gives "full". Slot 0 is a
        // filler that the range test below never reaches. The bound 12 in that test is the table's
        // length, so the two must change together.
        static const char* const s_Texts[] = {nullptr,         nullptr,      "doesntexist", "notallowed",
                                              "full",          "unknown",    "banned",      "limited",
                                              "locked",        "communitylocked", "memberblockedyou", "youblockedmember"};
        if (bIOFailure)
            m_error = "failed";
        else if (r.uResponse >= 1 && r.uResponse < 12)
            m_error = s_Texts[r.uResponse];
        else
            m_error = "unknown"; // a code outside the list is still a failure
        Done();
    }
    int PushResults(lua_State* L) override
    {
        // Success pushes no values at all, unlike the other ops here, which lead with nil. A
        // script that assigns the first result still sees nil.
        if (!m_error)
            return 0;
        lua_pushstring(L, m_error);
        return 1;
    }

    const char* m_error = nullptr;
    CallResult<AsyncSteamJoinLobby, Plat::LobbyEnter> m_Result{*this, &AsyncSteamJoinLobby::OnResult};
};

// Creates an empty workshop item for the running app. ReadParams only checks that the workshop
// interface is present; the call itself is made in Start.
class AsyncSteamWorkshopCreateItem final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override { return SteamPart(OnlinePart::UGC) ? 0 : NotAvailable(L); }
    bool Start() override
    {
        if (Plat::IOnlineClient* p = SteamPart(OnlinePart::UGC))
            m_Result.Set(p->CreateItem(AppId(), 0));
        return true;
    }
    void OnResult(const Plat::CreateItemResult& r, bool bIOFailure)
    {
        // Any code other than 1 is a failure. The id and legal flag are copied either way, but
        // PushResults exposes them only when m_error is null.
        if (bIOFailure || r.nResult != 1)
            m_error = "Failed";
        m_uItem = r.uItemId;
        m_bLegal = r.bNeedsLegalAgreement;
        Done();
    }
    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        lua_pushstring(L, SteamIdDecimal(m_uItem).c_str());
        lua_pushboolean(L, m_bLegal);
        return 3;
    }

    const char* m_error = nullptr;
    uint64_t m_uItem = 0;
    bool m_bLegal = false;
    CallResult<AsyncSteamWorkshopCreateItem, Plat::CreateItemResult> m_Result{*this, &AsyncSteamWorkshopCreateItem::OnResult};
};

// Publishes new content and metadata for an existing item, all taken from one table argument.
// ReadParams copies the values into members, so Start works without the Lua stack.
class AsyncSteamWorkshopUpdateItem final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        if (lua_type(L, 1) != LUA_TTABLE)
        {
            lua_pushliteral(L, "Invalid Parameter");
            return 1;
        }
        if (!SteamPart(OnlinePart::UGC))
            return NotAvailable(L);
        lua_getfield(L, 1, "item_id");
        m_uItem = LuaGetId64(L, -1);
        lua_pop(L, 1);
        // Strings and numbers are taken directly and other types are left to LuaGetStdString.
        // Converting a number changes only the copy on the stack, not the script's table.
        auto text = [&](const char* szKey, std::string& s) {
            lua_getfield(L, 1, szKey);
            if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
                s = lua_tostring(L, -1);
            else
                LuaGetStdString(L, -1, s);
            lua_pop(L, 1);
        };
        text("title", m_sTitle);
        text("description", m_sDescription);
        text("content_os_folder", m_sContent);
        text("image_os_filename", m_sPreview);
        lua_getfield(L, 1, "tags");
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
            // The cap counts accepted tags, not entries visited: of 25 strings the first 20 are
            // kept, while a boolean among them is skipped without using a slot.
            for (lua_Integer i = 1; i <= n && m_Tags.size() < 20; ++i)
            {
                const int t = lua_rawgeti(L, -1, i);
                if (t == LUA_TSTRING || t == LUA_TNUMBER)
                    m_Tags.emplace_back(lua_tostring(L, -1));
                // Each pass pops what it pushed, so that index -1 is the tags table again for the
                // next read.
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        return 0;
    }
    bool Start() override
    {
        Plat::IOnlineClient* p = SteamPart(OnlinePart::UGC);
        if (!p)
            return true;
        // The handle ties the following setters to one update, so they must all come between this
        // call and SubmitItemUpdate. Every field is sent, whether or not the script supplied it.
        const uint64_t h = p->StartItemUpdate(AppId(), m_uItem);
        p->SetItemTitle(h, m_sTitle.c_str());
        p->SetItemDescription(h, m_sDescription.c_str());
        p->SetItemVisibility(h, 0);
        p->SetItemTags(h, m_Tags);
        p->SetItemContent(h, m_sContent.c_str());
        p->SetItemPreview(h, m_sPreview.c_str());
        m_Result.Set(p->SubmitItemUpdate(h, ""));
        return true;
    }
    void OnResult(const Plat::SubmitItemUpdateResult& r, bool bIOFailure)
    {
        // A missing file gets its own text so the script can tell a bad path from other failures.
        // After an I/O failure the result code is not used to choose the text.
        if (bIOFailure || r.nResult != 1)
            m_error = !bIOFailure && r.nResult == Plat::OnlineResultFileNotFound ? "File Not Found" : "Failed";
        if (m_error && Debug::g_bVerbose)
            KESH_LOG(g_LogDebug, "AsyncSteamWorkshopUpdateItem error: %d", int(r.nResult));
        m_bLegal = r.bNeedsLegalAgreement;
        Done();
    }
    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        lua_pushboolean(L, m_bLegal);
        return 2;
    }

    const char* m_error = nullptr;
    bool m_bLegal = false;
    uint64_t m_uItem = 0;
    std::vector<std::string> m_Tags;
    std::string m_sTitle, m_sDescription, m_sContent, m_sPreview;
    CallResult<AsyncSteamWorkshopUpdateItem, Plat::SubmitItemUpdateResult> m_Result{*this, &AsyncSteamWorkshopUpdateItem::OnResult};
};

// Asks whether a given user owns a given item of a given app. The client is queried for the item's
// details, and the comparison is made here.
class AsyncSteamWorkshopUserOwnsItem final : public AsyncLuaOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 3)
        {
            lua_pushliteral(L, "Invalid Parameter");
            return 1;
        }
        if (!SteamPart(OnlinePart::UGC))
            return NotAvailable(L);
        // Only the argument count is checked; a value of an unusable type becomes id 0.
        m_uUser = LuaGetId64(L, 1);
        // Narrowed to 32 bits to match the creator app id it is compared with; 4294967297 would
        // become 1.
        m_uApp = uint32_t(LuaGetId64(L, 2));
        m_uItem = LuaGetId64(L, 3);
        return 0;
    }
    bool Start() override
    {
        if (Plat::IOnlineClient* p = SteamPart(OnlinePart::UGC))
        {
            const uint64_t hQuery = p->CreateQueryUGCDetailsRequest(&m_uItem, 1);
            m_Result.Set(p->SendQueryUGCRequest(hQuery));
        }
        return true;
    }
    // The completed query carries only a handle, so the details are fetched in a second step, at
    // index 0 because one item was asked for.
    void OnResult(const Plat::UGCQueryCompleted& r, bool bIOFailure)
    {
        if (bIOFailure || r.nResult != 1)
            m_error = "Failed";
        else if (Plat::IOnlineClient* p = SteamPart(OnlinePart::UGC))
        {
            Plat::UGCDetails details{};
            // The order matters: the details are read only once the fetch has succeeded. An item
            // that can't be read, belongs to another app or has another owner yields false, not an
            // error.
            m_bOwned = p->GetQueryUGCResult(r.uQuery, 0, &details) && details.nResult == 1 &&
                       details.uCreatorAppId == m_uApp && details.uOwnerId == m_uUser;
        }
        Done();
    }
    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        lua_pushboolean(L, m_bOwned);
        return 2;
    }

    const char* m_error = nullptr;
    uint64_t m_uItem = 0;
    uint32_t m_uApp = 0;
    uint64_t m_uUser = 0;
    bool m_bOwned = false;
    CallResult<AsyncSteamWorkshopUserOwnsItem, Plat::UGCQueryCompleted> m_Result{*this, &AsyncSteamWorkshopUserOwnsItem::OnResult};
};

// Registers itself with the client instead of using a CallResult member, so it keeps its own
// handle and does its own matching and unregistering.
class AsyncSteamGetAppTicket final : public AsyncLuaOp, public Plat::OnlineCallbackBase
{
public:
    static void Check(lua_State*) {}
    ~AsyncSteamGetAppTicket() override { Unregister(); }

    int ReadParams(lua_State* L) override
    {
        std::string sData;
        // The data to embed is optional: any other type leaves it empty. The explicit length keeps
        // zero bytes inside the string.
        if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        {
            size_t n = 0;
            const char* p = lua_tolstring(L, 1, &n);
            sData.assign(p, n);
        }
        Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
        if (!p)
        {
            lua_pushliteral(L, "no steam user");
            return 1;
        }
        m_hCall = p->RequestEncryptedAppTicket(sData.data(), int32_t(sData.size()));
        if (m_hCall)
            Plat::GetOnlineClient().RegisterCallResult(this, m_hCall);
        return 0;
    }
    // The result data is ignored; it only signals that the ticket is ready, and the bytes are
    // fetched separately.
    void Run(const void*, bool bIOFailure, Plat::SteamCall hCall) override
    {
        if (!m_hCall || hCall != m_hCall)
            return;
        if (bIOFailure)
            m_error = "ioerr";
        if (!m_error)
        {
            Plat::IOnlineClient* p = SteamPart(OnlinePart::User);
            if (!p || !p->GetEncryptedAppTicket(m_aTicket, int32_t(sizeof m_aTicket), &m_uLength))
                m_error = "unknown";
            // Keeps PushResults inside the buffer: a reported length of 5000 is cut to 4096.
            if (m_uLength > sizeof m_aTicket)
                m_uLength = sizeof m_aTicket;
        }
        m_hCall = 0;
        Done();
    }
    // A stopped ticket request is dropped at once and never completes.
    void Cancel() override { Unregister(); }
    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        // The ticket is binary and may contain zero bytes, so it is pushed with its length.
        lua_pushlstring(L, reinterpret_cast<const char*>(m_aTicket), m_error ? 0 : m_uLength);
        return 2;
    }

    // Zeroing the handle makes repeated calls harmless: after Cancel, the destructor finds nothing
    // left to unregister, and Run ignores a late result.
    void Unregister()
    {
        if (m_hCall)
            Plat::GetOnlineClient().UnregisterCallResult(this, m_hCall);
        m_hCall = 0;
    }

    Plat::SteamCall m_hCall = 0;
    const char* m_error = nullptr;
    uint8_t m_aTicket[4096] = {};
    uint32_t m_uLength = 0;
};

// Lua needs a plain function pointer for each op, so every wrapper binds AsyncEntry to one op
// type.
int l_AsyncSteamCreateLobby(lua_State* L) { return AsyncEntry<AsyncSteamCreateLobby>(L); }
int l_AsyncSteamJoinLobby(lua_State* L) { return AsyncEntry<AsyncSteamJoinLobby>(L); }
int l_AsyncSteamWorkshopCreateItem(lua_State* L) { return AsyncEntry<AsyncSteamWorkshopCreateItem>(L); }
int l_AsyncSteamWorkshopUpdateItem(lua_State* L) { return AsyncEntry<AsyncSteamWorkshopUpdateItem>(L); }
int l_AsyncSteamWorkshopUserOwnsItem(lua_State* L) { return AsyncEntry<AsyncSteamWorkshopUserOwnsItem>(L); }

// Adds the functions to the "async" table, which must be on top of the stack after
// LuaGetNamespace; with a function pushed above it, the table is at -2. The caller's stack height
// is restored at the end.
void SetAsyncFunctions(lua_State* L, const luaL_Reg* pFuncs)
{
    const int nTop = lua_gettop(L);
    LuaGetNamespace(L, "async");
    for (const luaL_Reg* r = pFuncs; r->name; ++r)
    {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_settop(L, nTop);
}

} // namespace

int l_AsyncSteamGetAppTicket(lua_State* L) { return AsyncEntry<AsyncSteamGetAppTicket>(L); }

void RegisterSteamLobbyFunctions(lua_State* L);
void RegisterSteamWorkshopGlobal(lua_State* L);

void RegisterSteamAsyncOps(lua_State* L)
{
    RegisterSteamLobbyFunctions(L);
    // The null row ends the loop in SetAsyncFunctions, so new ops go above it.
    static const luaL_Reg s_Ops[] = {
        {"AsyncSteamCreateLobby", l_AsyncSteamCreateLobby},
        {"AsyncSteamJoinLobby", l_AsyncSteamJoinLobby},
        {nullptr, nullptr},
    };
    SetAsyncFunctions(L, s_Ops);
}

void RegisterSteamWorkshopItems(lua_State* L)
{
    RegisterSteamWorkshopGlobal(L);
    static const luaL_Reg s_Ops[] = {
        {"AsyncSteamWorkshopCreateItem", l_AsyncSteamWorkshopCreateItem},
        {"AsyncSteamWorkshopUpdateItem", l_AsyncSteamWorkshopUpdateItem},
        {"AsyncSteamWorkshopUserOwnsItem", l_AsyncSteamWorkshopUserOwnsItem},
        {nullptr, nullptr},
    };
    SetAsyncFunctions(L, s_Ops);
}

} // namespace Kesh
