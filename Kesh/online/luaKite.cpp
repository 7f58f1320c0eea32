// The publisher service's start-up, synchronous script functions, per-frame step, shutdown and
// batched telemetry.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "online/onKite.h"
#include "platform/online/plKite.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

// Connects scripts to the publisher library: starts it, answers token and account queries, and
// gathers telemetry until a step sends it. EngineKiteInit sets g_kiteContext, which the other
// library calls and the asynchronous operations pass along. KiteTelemetrySend only appends to
// g_kiteTelemetryQueue; RunKiteCallbacks runs the library's callbacks and then FlushKiteTelemetry,
// which sends and frees a batch from the front. The library is called only when Plat::GetKiteApi
// returns one. No lock guards the queue, so queueing and flushing belong on one thread.
void* g_kiteContext = nullptr;

namespace {

// Owns its events and their texts, in the order they were queued.
std::deque<Plat::KiteTelemetryEvent*> g_kiteTelemetryQueue; // sent from its front
// A library was started (EngineKiteInit ran with one present).
bool s_bKiteStarted = false;

// An event is one block with its pairs and name.
void FreeEvent(Plat::KiteTelemetryEvent* p)
{
    // The pairs and the name lie inside the event's block, so this one free releases them too;
    // szName and pPairs must not be freed on their own.
    std::free(p);
}

// Counts text bytes only, without terminating zeros or struct sizes: an event "start" with the
// pair "map" = "north" counts 5 + 3 + 5 = 13. Under the limits of l_KiteTelemetrySend an event
// reaches at most 64 + 18 x 127 = 2350.
size_t EventSize(const Plat::KiteTelemetryEvent& e)
{
    size_t n = strlen(e.szName);
    for (int32_t i = 0; i < e.nPairs; ++i)
        n += strnlen(e.pPairs[i].szKey, 128) + strnlen(e.pPairs[i].szValue, 128);
    return n;
}

void KiteLogCallback(void*, int, const char* szMessage)
{
    KESH_LOG(g_LogDebug, "KITE: %s", szMessage ? szMessage : "");
}

// A text of at most nMax bytes into a field of nMax + 1.
void CopyText(char* pField, std::string_view s)
{
    // There is no length check here: callers test the text first, against 255 bytes for the init
    // record and 127 for a telemetry pair, or the zero would land past the field.
    std::memcpy(pField, s.data(), s.size());
    pField[s.size()] = 0;
}

int EmptyAnswer(lua_State* L, const char* szName)
{
    LuaReportError(L, szName, "", 1);
    lua_pushliteral(L, "");
    return 1;
}

// Expects exactly seven arguments: texts at 1, 2, 4, 5 and 6, booleans at 3 and 7. LuaGetStdString
// returns true on failure, so it stands un-negated in the error test. A start and a missing
// library both give the script no result; wrong arguments give an empty text.
int l_EngineKiteInit(lua_State* L)
{
    const char* szName = "Kesh::l_EngineKiteInit";
    std::string s1, s2, s4, s5, s6;
    if (lua_gettop(L) != 7 || LuaGetStdString(L, 1, s1) || LuaGetStdString(L, 2, s2) ||
        lua_type(L, 3) != LUA_TBOOLEAN || LuaGetStdString(L, 4, s4) || LuaGetStdString(L, 5, s5) ||
        LuaGetStdString(L, 6, s6) || lua_type(L, 7) != LUA_TBOOLEAN)
        return EmptyAnswer(L, szName);
    // The record's fields hold 255 bytes and the terminating zero.
    for (std::string* p : {&s1, &s2, &s4, &s5, &s6})
    {
        // Cuts each text at its first zero byte, so the length test counts what will be used as a
        // C string: 255 bytes pass, 256 are refused.
        p->resize(strnlen(p->c_str(), p->size()));
        if (p->size() > 255)
            return EmptyAnswer(L, szName);
    }
    const Plat::KiteApi* pApi = Plat::GetKiteApi();
    if (!pApi)
        return 0; // nothing to start
    Plat::KiteInitParams params;
    std::memset(&params, 0, sizeof params);
    CopyText(params.szText1, s1);
    CopyText(params.szText2, s2);
    CopyText(params.szText4, s4);
    CopyText(params.szText5, s5);
    CopyText(params.szText6, s6);
    params.pLog = &KiteLogCallback;
    params.bArg7 = lua_toboolean(L, 7) ? 1 : 0;
    params.bOne = 1;
    params.nThree = 3;
    params.bArg3 = lua_toboolean(L, 3) ? 1 : 0;
    g_kiteContext = pApi->Initialize(&params);
    // ShutdownKite goes by this flag and not by the context, so it is set without looking at what
    // Initialize returned.
    s_bKiteStarted = true;
    const std::string sRoot = Tamb::GetUserFolder(Tamb::CSIDL_APPDATA);
    pApi->SetRootPath(g_kiteContext, sRoot.c_str());
    static const Plat::KiteFileIO s_FileIO = {&fopen, &fread, &fwrite, &fseek, &ftell, &fclose};
    Plat::KiteFileIO io = s_FileIO;
    pApi->SetFileIO(g_kiteContext, &io);
    return 0;
}

int l_KiteSetAnonymous(lua_State* L)
{
    std::string s2, s3;
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TBOOLEAN || LuaGetStdString(L, 2, s2) || LuaGetStdString(L, 3, s3))
        return EmptyAnswer(L, "Kesh::l_KiteSetAnonymous");
    if (const Plat::KiteApi* pApi = Plat::GetKiteApi())
        pApi->SetAnonymous(g_kiteContext, lua_toboolean(L, 1) ? 1 : 0, s2.c_str(), s3.c_str());
    return 0;
}

// The first result is an error flag: true alone when no token came back, or false and then the
// token. Without a library the buffer keeps its initial zeros and ends in the same true.
int l_KiteTokenRetrieveCurrent(lua_State* L)
{
    char szToken[1024] = {};
    if (const Plat::KiteApi* pApi = Plat::GetKiteApi())
        pApi->TokenRetrieveCurrent(g_kiteContext, szToken, sizeof szToken);
    szToken[sizeof szToken - 1] = 0;
    if (!szToken[0])
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushstring(L, szToken);
    return 2;
}

int l_KiteAccountGetGuid(lua_State* L)
{
    char szGuid[64] = {};
    const Plat::KiteApi* pApi = Plat::GetKiteApi();
    if (!pApi || !pApi->AccountGetGuid(g_kiteContext, szGuid, sizeof szGuid))
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    szGuid[sizeof szGuid - 1] = 0;
    lua_pushboolean(L, 0);
    lua_pushstring(L, szGuid);
    return 2;
}

int TelemetryError(lua_State* L, const char* szCondition, const char* szMessage)
{
    LuaReportError(L, "Kesh::l_KiteTelemetrySend", szCondition, 1);
    lua_pushstring(L, szMessage);
    return 1;
}

int l_KiteTelemetrySend(lua_State* L)
{
    std::string sName;
    if (lua_gettop(L) != 2 || lua_type(L, 1) == LUA_TNUMBER || LuaGetStdString(L, 1, sName))
        sName.clear();
    if (sName.empty())
        return TelemetryError(L, "event.size() > 0", "No event name specified");
    if (sName.size() > 64)
        return TelemetryError(L, "event.size() <= 64", "Max event name length exceeded");
    // The texts of argument 2 up to the first value that is not one; the table keeps them alive
    // while they are copied.
    std::string_view keyvals[18];
    size_t nTexts = 0;
    if (lua_type(L, 2) == LUA_TTABLE)
    {
        const size_t n = lua_rawlen(L, 2);
        for (size_t i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, 2, lua_Integer(i));
            std::string_view sv;
            const bool bText = !LuaGetStringView(L, -1, sv);
            lua_pop(L, 1);
            if (!bText)
                break;
            // Texts past the 18th are counted but not stored: the count lets the size test below
            // refuse the call while the array stays in bounds.
            if (nTexts < 18)
                keyvals[nTexts] = sv;
            ++nTexts;
        }
    }
    // Parity is tested before size: 19 texts answer with the pair message, 20 with the limit
    // message. Past both tests nTexts is even and at most 18, so the loops below stay inside
    // keyvals.
    if (nTexts % 2 != 0)
        return TelemetryError(L, "keyvals.size() % 2 == 0", "Key/vals table should have N keys and N values");
    if (nTexts > 18)
        return TelemetryError(L, "keyvals.size() <= 18", "Key/vals table should have up to 9 key/val pairs in its array");
    // Keys and values fill fixed fields of 127 bytes and the terminating zero.
    for (size_t i = 0; i < nTexts; ++i)
    {
        keyvals[i] = keyvals[i].substr(0, strnlen(keyvals[i].data(), keyvals[i].size()));
        if (keyvals[i].size() > 127)
            return TelemetryError(L, "keyvals[i].size() <= 127", "Key/val text too long");
    }
    if (!Plat::GetKiteApi())
        return 0; // nothing could ever send it
    // One block: the event, its pairs, its name.
    const size_t nPairs = nTexts / 2;
    // With two pairs and the name "start" this is the event, two pairs and 6 bytes, the last for
    // the name's zero. Without pairs the name begins directly behind the event.
    const size_t nBytes = sizeof(Plat::KiteTelemetryEvent) + nPairs * sizeof(Plat::KiteTelemetryPair) + sName.size() + 1;
    auto* pEvent = static_cast<Plat::KiteTelemetryEvent*>(std::malloc(nBytes));
    if (!pEvent)
        return luaL_error(L, "not enough memory");
    auto* pPairs = nPairs ? reinterpret_cast<Plat::KiteTelemetryPair*>(pEvent + 1) : nullptr;
    char* szName = reinterpret_cast<char*>(pEvent + 1) + nPairs * sizeof(Plat::KiteTelemetryPair);
    std::memcpy(szName, sName.c_str(), sName.size() + 1);
    for (size_t i = 0; i < nPairs; ++i)
    {
        CopyText(pPairs[i].szKey, keyvals[2 * i]);
        CopyText(pPairs[i].szValue, keyvals[2 * i + 1]);
    }
    pEvent->szName = szName;
    pEvent->pPairs = pPairs;
    pEvent->nPairs = int32_t(nPairs);
    g_kiteTelemetryQueue.push_back(pEvent);
    return 0;
}

// The list must end with a null name, where the loop stops. LuaGetNamespace leaves the table to
// fill on top of the stack, and the final settop drops it again.
void SetFunctions(lua_State* L, const char* szNamespace, const luaL_Reg* pFuncs)
{
    const int nTop = lua_gettop(L);
    LuaGetNamespace(L, szNamespace);
    for (const luaL_Reg* r = pFuncs; r->name; ++r)
    {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_settop(L, nTop);
}

} // namespace

void RegisterKiteLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_Async[] = {
        {"AsyncKiteLogin", l_AsyncKiteLogin},
        {"AsyncKiteInvalidateLoginToken", l_AsyncKiteInvalidateLoginToken},
        {"AsyncKiteAccountCreate", l_AsyncKiteAccountCreate},
        {"AsyncKiteLoginWithAuthToken", l_AsyncKiteLoginWithAuthToken},
        {"AsyncKiteAccountLoginSteamTicket", l_AsyncKiteAccountLoginSteamTicket},
        {"AsyncKiteAccountConnectAccountSteam", l_AsyncKiteAccountConnectAccountSteam},
        {"AsyncKiteAccountDisconnectAccountSteam", l_AsyncKiteAccountDisconnectAccountSteam},
        {"AsyncKiteFeedRequest", l_AsyncKiteFeedRequest},
        {"AsyncKiteAccountGetDetails", l_AsyncKiteAccountGetDetails},
        {"AsyncKiteFetchLegalDocument", l_AsyncKiteFetchLegalDocument},
        {"AsyncKiteNewsletterSubscribe", l_AsyncKiteNewsletterSubscribe},
        {"AsyncKiteAchievementsSend", l_AsyncKiteAchievementsSend},
        {"AsyncKiteAchievementsStoreToDisk", l_AsyncKiteAchievementsStoreToDisk},
        {"AsyncKiteAchievementsList", l_AsyncKiteAchievementsList},
        {"AsyncKiteAchievementsGet", l_AsyncKiteAchievementsGet},
        {"AsyncKiteFileStorageList", l_AsyncKiteFileStorageList},
        {"AsyncKiteFileStorageRead", l_AsyncKiteFileStorageRead},
        {"AsyncKiteFileStorageSave", l_AsyncKiteFileStorageSave},
        {"AsyncKiteFileStorageDelete", l_AsyncKiteFileStorageDelete},
        {nullptr, nullptr},
    };
    static const luaL_Reg s_Globals[] = {
        {"KiteAccountGetGuid", l_KiteAccountGetGuid},
        {"KiteTokenRetrieveCurrent", l_KiteTokenRetrieveCurrent},
        {"KiteTelemetrySend", l_KiteTelemetrySend},
        {"EngineKiteInit", l_EngineKiteInit},
        {"KiteSetAnonymous", l_KiteSetAnonymous},
        {nullptr, nullptr},
    };
    SetFunctions(L, "async", s_Async);
    SetFunctions(L, "", s_Globals);
}

// Does nothing until a context is set. Completion callbacks run inside RunCallbacks, so telemetry
// queued by them can leave in the same step.
void RunKiteCallbacks()
{
    const Plat::KiteApi* pApi = Plat::GetKiteApi();
    if (!g_kiteContext || !pApi)
        return;
    pApi->RunCallbacks(g_kiteContext);
    FlushKiteTelemetry();
}

void FlushKiteTelemetry()
{
    const Plat::KiteApi* pApi = Plat::GetKiteApi();
    if (g_kiteTelemetryQueue.empty() || !pApi)
        return;
    size_t nTotal = 0, nBatch = 0;
    for (; nBatch < g_kiteTelemetryQueue.size(); ++nBatch)
    {
        const size_t n = EventSize(*g_kiteTelemetryQueue[nBatch]);
        // A sum equal to the limit still fits. With a limit of 100 and sizes 40, 50 and 20 the
        // batch is the first two (90); the third waits for the next call.
        if (nTotal + n > nKiteTelemetryBatchBytes)
            break;
        nTotal += n;
    }
    // The queue is not empty here, so an empty batch means that the first event alone is over the
    // limit. It is dropped because it would block everything behind it for good.
    if (nBatch == 0)
    {
        KESH_LOG(g_LogDebug, "KITE: %s", "A single telemetry call has exceeded the maximum size - deleting it!");
        FreeEvent(g_kiteTelemetryQueue.front());
        g_kiteTelemetryQueue.erase(g_kiteTelemetryQueue.begin());
        return;
    }
    // The library takes the structs in one row, while the queue holds pointers. The copies are
    // shallow: their names and pairs still lie in the queued blocks, so these are freed only after
    // the send.
    std::vector<Plat::KiteTelemetryEvent> batch(nBatch);
    for (size_t i = 0; i < nBatch; ++i)
        batch[i] = *g_kiteTelemetryQueue[i];
    pApi->TelemetrySendMultiStructs(g_kiteContext, batch.data(), int32_t(nBatch));
    for (size_t i = 0; i < nBatch; ++i)
        FreeEvent(g_kiteTelemetryQueue[i]);
    g_kiteTelemetryQueue.erase(g_kiteTelemetryQueue.begin(), g_kiteTelemetryQueue.begin() + ptrdiff_t(nBatch));
}

// Runs the library's shutdown once per start, as the cleared flag makes a second call return
// early. The calling thread is held for the second of sleep.
void ShutdownKite()
{
    const Plat::KiteApi* pApi = Plat::GetKiteApi();
    if (!pApi || !s_bKiteStarted)
        return;
    pApi->Shutdown(g_kiteContext);
    // The library finishes what it sends on its own threads.
    sleep(1);
    s_bKiteStarted = false;
}

size_t GetKiteTelemetryQueueSize()
{
    return g_kiteTelemetryQueue.size();
}

// Frees the queue and forgets the context without a library call. A started library has to go
// through ShutdownKite first, which returns early once the flag is cleared here.
void ResetKiteState()
{
    for (Plat::KiteTelemetryEvent* p : g_kiteTelemetryQueue)
        FreeEvent(p);
    g_kiteTelemetryQueue.clear();
    g_kiteContext = nullptr;
    s_bKiteStarted = false;
}

} // namespace Kesh
