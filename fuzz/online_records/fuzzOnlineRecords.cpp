// What the platform client and the publisher library hand back, through the tests' doubles into
// every callback, call result and PushResults. The input is a run of steps, one kind byte each
// and its data:
//   0: the client's result codes (lobby create and join, item create and submit, I/O failure,
//      the item details) and a run of its six operations, some stopped;
//   1: one of the holder's six callbacks with the input's fields;
//   2: the feed: up to 4 items of up to 4 fields, kinds, null texts, numbers;
//   3: the account details: success and verified bytes, null texts;
//   4: up to 3 achievement list entries of 512 raw bytes (fields without their zero);
//   5: up to 3 achievement records of 1104 raw bytes, with text arrays, counts and pictures of
//      the input's lengths, or null;
//   6: up to 4 file entries with null texts and any size;
//   7: a forced status (success byte, message or null) and a failing file read;
//   8: a run of the 19 operations, some stopped; then the callbacks and the reports.
// Whatever arrives, results are pushed and the script stack stays balanced.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/online/onKite.h"
#include "Kesh/online/onSteam.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "onlineDoubles.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

const char* const szSetup = R"lua(
Reports = 0
function AsyncOpDone(id, ...) Reports = Reports + 1 + select("#", ...) end
function OnSteamEnterLobby(id) Reports = Reports + #id end
OnSteamGameLobbyJoinRequest = OnSteamEnterLobby
function OnSteamAchievementsReceived() Reports = Reports + 1 end
OnSteamAchievementUnlocked = OnSteamAchievementsReceived
local function maybeStop(stop, e, id) if stop and id then AsyncOpStop(id) end end
function RunSteamOps(mask)
  local function s(i) return mask & (1 << i) ~= 0 end
  maybeStop(s(0), async.AsyncSteamCreateLobby(true, "public", 4))
  maybeStop(s(1), async.AsyncSteamJoinLobby(true, 1234))
  maybeStop(s(2), async.AsyncSteamWorkshopCreateItem(true))
  maybeStop(s(3), async.AsyncSteamWorkshopUpdateItem(true, {item_id = 5, tags = {"a", 1, {}}}))
  maybeStop(s(4), async.AsyncSteamWorkshopUserOwnsItem(true, 9, 480, 555))
  async.AsyncSteamGetAppTicket(true, "data")
  SteamQueryAchievements({"A", "B"})
  SteamUnlockAchievements({"A"})
end
function RunKiteOps(mask)
  local function s(i) return mask & (1 << (i % 24)) ~= 0 end
  local a = async
  local ops = {
    function() return a.AsyncKiteLogin(true, "e", "p") end,
    function() return a.AsyncKiteInvalidateLoginToken(true) end,
    function() return a.AsyncKiteAccountCreate(true, {Email = "e", Phone = 5}) end,
    function() return a.AsyncKiteLoginWithAuthToken(true, "t") end,
    function() return a.AsyncKiteAccountLoginSteamTicket(true, "a", "b") end,
    function() return a.AsyncKiteAccountConnectAccountSteam(true, "a", "b") end,
    function() return a.AsyncKiteAccountDisconnectAccountSteam(true, "a", "b") end,
    function() return a.AsyncKiteFeedRequest(true, "id") end,
    function() return a.AsyncKiteAccountGetDetails(true) end,
    function() return a.AsyncKiteFetchLegalDocument(true, "a", "b", "c") end,
    function() return a.AsyncKiteNewsletterSubscribe(true, "n") end,
    function() return a.AsyncKiteAchievementsSend(true, {"x"}, {1}, {1}) end,
    function() return a.AsyncKiteAchievementsStoreToDisk(true) end,
    function() return a.AsyncKiteAchievementsList(true) end,
    function() return a.AsyncKiteAchievementsGet(true, {"x", "y"}) end,
    function() return a.AsyncKiteFileStorageList(true) end,
    function() return a.AsyncKiteFileStorageRead(true, "f.txt", "x") end,
    function() return a.AsyncKiteFileStorageSave(true, "f.txt", "data") end,
    function() return a.AsyncKiteFileStorageDelete(true, "f.txt") end,
  }
  for i, f in ipairs(ops) do maybeStop(s(i), f()) end
end
)lua";

kesh_test::FakeOnlineClient* s_pClient = nullptr;
kesh_test::FakeKite* s_pKite = nullptr;

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        RegisterUtilityFunctions();
        s_pClient = new kesh_test::FakeOnlineClient;
        s_pKite = new kesh_test::FakeKite;
        Plat::SetOnlineClient(s_pClient);
        Plat::SetKiteApi(&kesh_test::FakeKite::Table());
        Kesh::StartOnlineClient();
        Kesh::RegisterSteamWorkshopItems(L);
        Kesh::RegisterSteamAsyncOps(L);
        Kesh::RegisterSteamLuaFunctions(L);
        Kesh::RegisterKiteLuaFunctions(L);
        if (luaL_loadbuffer(L, szSetup, std::strlen(szSetup), "=setup") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            std::abort();
        lua_getglobal(L, "EngineKiteInit");
        for (const char* sz : {"a", "b"})
            lua_pushstring(L, sz);
        lua_pushboolean(L, 0);
        for (const char* sz : {"d", "e", "f"})
            lua_pushstring(L, sz);
        lua_pushboolean(L, 1);
        if (lua_pcall(L, 7, 0, 0) != LUA_OK)
            std::abort();
        lua_settop(L, 0);
        std::atexit([] {
            Kesh::ShutdownOnlineClient();
            Kesh::CloseLuaState();
        });
        return L;
    }();
    return s_L;
}

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint32_t U32()
    {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= uint32_t(Byte()) << (8 * i);
        return u;
    }
    uint64_t U64() { return uint64_t(U32()) | (uint64_t(U32()) << 32); }
    void Bytes(void* pOut, size_t nLen)
    {
        auto* q = static_cast<uint8_t*>(pOut);
        for (size_t i = 0; i < nLen; ++i)
            q[i] = Byte();
    }
};

// Texts the records point at live until the step's deliveries are done.
std::deque<std::string> s_Texts;
const char* Text(Input& in)
{
    const uint8_t u = in.Byte();
    if (u == 0xFF)
        return nullptr;
    std::string s(u % 40, 'a');
    in.Bytes(s.data(), s.size());
    s_Texts.push_back(std::move(s));
    return s_Texts.back().c_str();
}

void Pump(lua_State* L)
{
    Kesh::RunSteamCallbacks();
    Kesh::RunKiteCallbacks();
    Kesh::RunLuaCallbacks(L);
    Kesh::AsyncOpsProcess(L);
    lua_settop(L, 0);
}

void CallMask(lua_State* L, const char* szFunction, uint32_t uMask)
{
    lua_getglobal(L, szFunction);
    lua_pushinteger(L, uMask);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    kesh_test::FakeOnlineClient& c = *s_pClient;
    kesh_test::FakeKite& k = *s_pKite;
    Input in{data, size};
    // Element addresses stay put as these grow.
    std::deque<std::vector<const char*>> arrays;
    std::deque<std::string> pictures;
    while (in.n)
    {
        const uint8_t uKind = in.Byte();
        switch (uKind % 9)
        {
        case 0:
            c.nCreateLobbyResult = int32_t(in.U32());
            c.uJoinResponse = in.U32();
            c.nCreateItemResult = int32_t(in.U32());
            c.nSubmitResult = int32_t(in.U32());
            c.bIOFailure = in.Byte() & 1;
            c.details = {in.U64(), int32_t(in.U32()), in.U32(), in.U64()};
            c.bAppTicketOk = in.Byte() & 1;
            CallMask(L, "RunSteamOps", in.Byte());
            break;
        case 1:
            switch (in.Byte() % 6)
            {
            case 0: c.Post(Plat::OnlineCbUserStatsReceived, Plat::UserStatsReceived{in.U32() % 2 ? 480u : in.U64(), int32_t(in.U32()), in.U64()}); break;
            case 1: c.Post(Plat::OnlineCbUserStatsStored, Plat::UserStatsStored{in.U32() % 2 ? 480u : in.U64(), int32_t(in.U32())}); break;
            case 2: c.Post(Plat::OnlineCbOverlayActivated, Plat::OverlayActivated{uint8_t(1)}); break;
            case 3: c.Post(Plat::OnlineCbGamepadTextDismissed, Plat::GamepadTextDismissed{(in.Byte() & 1) != 0, in.U32()}); break;
            case 4: c.Post(Plat::OnlineCbLobbyEnter, Plat::LobbyEnter{in.U64(), in.U32(), (in.Byte() & 1) != 0, in.U32()}); break;
            case 5: c.Post(Plat::OnlineCbLobbyJoinRequested, Plat::LobbyJoinRequested{in.U64(), in.U64()}); break;
            }
            break;
        case 2:
        {
            k.feed.clear();
            const int nItems = in.Byte() % 5;
            for (int i = 0; i < nItems; ++i)
            {
                std::vector<kesh_test::FakeKite::FeedField> item;
                const int nFields = in.Byte() % 5;
                for (int f = 0; f < nFields; ++f)
                {
                    const char* szKey = Text(in);
                    double d = 0;
                    in.Bytes(&d, sizeof d);
                    item.push_back({szKey ? szKey : "", int32_t(in.U32()), Text(in), d});
                }
                k.feed.push_back(std::move(item));
            }
            break;
        }
        case 3:
            k.bDetailsOk = in.Byte() & 1;
            k.details = {Text(in), in.Byte(), {}, Text(in), Text(in), Text(in)};
            break;
        case 4:
            k.listed.resize(in.Byte() % 4);
            for (auto& e : k.listed)
                in.Bytes(&e, sizeof e);
            break;
        case 5:
        {
            k.achievementRecords.resize(in.Byte() % 4);
            for (auto& a : k.achievementRecords)
            {
                in.Bytes(&a, sizeof a);
                const uint8_t uShape = in.Byte();
                const uint32_t uTexts = uShape % 5;
                const char* const* pArrays[3];
                for (auto& pArray : pArrays)
                {
                    arrays.emplace_back();
                    for (uint32_t j = 0; j < uTexts; ++j)
                        arrays.back().push_back(Text(in));
                    pArray = arrays.back().data();
                }
                a.pLanguages = uShape & 0x08 ? nullptr : pArrays[0];
                a.pDescriptions = uShape & 0x10 ? nullptr : pArrays[1];
                a.pTitles = uShape & 0x20 ? nullptr : pArrays[2];
                if (a.pLanguages || a.pDescriptions || a.pTitles)
                    a.uTexts = uTexts;
                pictures.emplace_back(in.Byte(), '\0');
                in.Bytes(pictures.back().data(), pictures.back().size());
                a.pImage = uShape & 0x40 ? nullptr : reinterpret_cast<const uint8_t*>(pictures.back().data());
                a.uImageLength = pictures.back().size();
                a.pHiddenImage = uShape & 0x80 ? nullptr : a.pImage;
                a.uHiddenImageLength = a.uImageLength;
            }
            break;
        }
        case 6:
            k.fileInfos.resize(in.Byte() % 5);
            for (auto& f : k.fileInfos)
                f = {Text(in), in.U64(), Text(in), Text(in)};
            break;
        case 7:
            k.bForceStatus = in.Byte() & 1;
            k.uForcedSuccess = in.Byte();
            k.szForcedMessage = Text(in);
            k.bFileReadFails = in.Byte() & 1;
            break;
        case 8:
            CallMask(L, "RunKiteOps", in.U32());
            break;
        }
        // The records of a step are delivered before the step's texts go.
        if (uKind & 0x80)
            Pump(L);
    }
    Pump(L);
    Pump(L);
    // Nothing may stay behind for the next input (arrays and pictures end with this call).
    k.achievementRecords.clear();
    k.feed.clear();
    k.fileInfos.clear();
    k.details = {};
    k.szForcedMessage = nullptr;
    k.bForceStatus = false;
    k.keep.clear();
    k.calls.clear();
    c.log.clear();
    s_Texts.clear();
    return 0;
}
