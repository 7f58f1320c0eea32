// The engine's binding to the publisher's online-services library (platform/online/plKite.h):
// its asynchronous operations, its script functions and batched telemetry. Everything runs on
// the game thread, except registration (start-up) and ShutdownKite (after the game thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

// The library's context: null until EngineKiteInit.
extern void* g_kiteContext;

// The largest batch of telemetry text one flush sends.
inline constexpr size_t nKiteTelemetryBatchBytes = 18749;

// [-0, +0, m] The script functions and the operations of the table "async".
void RegisterKiteLuaFunctions(lua_State* L);
// Each frame pass: lets the library deliver its callbacks, then sends one telemetry batch.
void RunKiteCallbacks();
// Sends at most one batch of queued telemetry.
void FlushKiteTelemetry();
// Shutdown: shuts the library down and waits a second for it, when a library was started.
void ShutdownKite();

// Events waiting in the telemetry queue.
size_t GetKiteTelemetryQueueSize();
// Frees every queued event and forgets the context (tests start from a clean state).
void ResetKiteState();

// The asynchronous operations' entry functions (registered by RegisterKiteLuaFunctions).
int l_AsyncKiteLogin(lua_State* L);
int l_AsyncKiteInvalidateLoginToken(lua_State* L);
int l_AsyncKiteAccountCreate(lua_State* L);
int l_AsyncKiteLoginWithAuthToken(lua_State* L);
int l_AsyncKiteAccountLoginSteamTicket(lua_State* L);
int l_AsyncKiteAccountConnectAccountSteam(lua_State* L);
int l_AsyncKiteAccountDisconnectAccountSteam(lua_State* L);
int l_AsyncKiteFeedRequest(lua_State* L);
int l_AsyncKiteAccountGetDetails(lua_State* L);
int l_AsyncKiteFetchLegalDocument(lua_State* L);
int l_AsyncKiteNewsletterSubscribe(lua_State* L);
int l_AsyncKiteAchievementsSend(lua_State* L);
int l_AsyncKiteAchievementsStoreToDisk(lua_State* L);
int l_AsyncKiteAchievementsList(lua_State* L);
int l_AsyncKiteAchievementsGet(lua_State* L);
int l_AsyncKiteFileStorageList(lua_State* L);
int l_AsyncKiteFileStorageRead(lua_State* L);
int l_AsyncKiteFileStorageSave(lua_State* L);
int l_AsyncKiteFileStorageDelete(lua_State* L);

} // namespace Kesh
