// 10,000 telemetry events of the largest size (a 64-byte name, nine pairs of 127-byte keys and
// values) queued by the script function KiteTelemetrySend and sent frame by frame (one batch
// per frame pass) into a library stand-in that copies every record it is given, beside the
// same records pushed through ZeroMQ PUSH to PULL on inproc:// (all queued, then all pulled).
// One thread each, wall clock, best of the rounds ("--rounds=N", 5 by default); events per
// second and the engine/ZeroMQ time ratio.
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/online/onKite.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lua.h"
#include "platform/online/plKite.h"

namespace {

constexpr int nEvents = 10000;
constexpr size_t nRecord = 64 + 9 * sizeof(Plat::KiteTelemetryPair); // name field and pairs

std::vector<char> s_Sink; // what the stand-in took
size_t s_nReceived = 0;

void* Initialize(const Plat::KiteInitParams*) { return reinterpret_cast<void*>(1); }
void SetRootPath(void*, const char*) {}
void SetFileIO(void*, const Plat::KiteFileIO*) {}
void RunCallbacks(void*) {}
void Shutdown(void*) {}
void Send(void*, const Plat::KiteTelemetryEvent* p, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        char* q = s_Sink.data() + (s_nReceived++ % 64) * nRecord;
        std::memcpy(q, p[i].szName, std::min<size_t>(64, strlen(p[i].szName)));
        std::memcpy(q + 64, p[i].pPairs, size_t(p[i].nPairs) * sizeof(Plat::KiteTelemetryPair));
    }
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double EngineRound(lua_State* L)
{
    const std::string sName(64, 'E'), sText(127, 't');
    s_nReceived = 0;
    // The texts are made once, as the other side's are: what is timed is the send and the
    // flushes.
    lua_getglobal(L, "KiteTelemetrySend");
    const int nFunction = lua_gettop(L);
    lua_pushlstring(L, sName.data(), sName.size());
    lua_createtable(L, 18, 0);
    for (int j = 1; j <= 18; ++j)
    {
        lua_pushlstring(L, sText.data(), sText.size());
        lua_rawseti(L, -2, j);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nEvents; ++i)
    {
        lua_pushvalue(L, nFunction);
        lua_pushvalue(L, nFunction + 1);
        lua_pushvalue(L, nFunction + 2);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK || !lua_isnil(L, -1))
            std::abort();
        lua_pop(L, 1);
    }
    while (Kesh::GetKiteTelemetryQueueSize())
        Kesh::RunKiteCallbacks(); // one frame pass each
    const double d = Seconds(t0);
    lua_settop(L, 0);
    if (s_nReceived != size_t(nEvents))
        std::abort();
    return d;
}

double ZmqRound(void* pPush, void* pPull)
{
    const std::string sName(64, 'E'), sText(127, 't');
    std::vector<char> record(nRecord, 0), in(nRecord);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nEvents; ++i)
    {
        // The same record the engine queues: the name, then nine key and value fields.
        std::memcpy(record.data(), sName.data(), sName.size());
        for (int j = 0; j < 9; ++j)
        {
            char* pPair = record.data() + 64 + size_t(j) * sizeof(Plat::KiteTelemetryPair);
            std::memcpy(pPair, sText.data(), 127);
            std::memcpy(pPair + 128, sText.data(), 127);
        }
        if (zmq_send(pPush, record.data(), record.size(), 0) != int(record.size()))
            std::abort();
    }
    for (int i = 0; i < nEvents; ++i)
        if (zmq_recv(pPull, in.data(), in.size(), 0) != int(nRecord))
            std::abort();
    return Seconds(t0);
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    for (int i = 1; i < argc; ++i)
        if (!std::strncmp(argv[i], "--rounds=", 9))
            nRounds = std::max(1, std::atoi(argv[i] + 9));
    Debug::SetDebugOutput([](const char*) {});
    s_Sink.resize(64 * nRecord);
    Plat::KiteApi api{};
    api.Initialize = &Initialize;
    api.SetRootPath = &SetRootPath;
    api.SetFileIO = &SetFileIO;
    api.TelemetrySendMultiStructs = &Send;
    api.RunCallbacks = &RunCallbacks;
    api.Shutdown = &Shutdown;
    Plat::SetKiteApi(&api);
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    RegisterUtilityFunctions();
    Kesh::RegisterKiteLuaFunctions(L);
    lua_getglobal(L, "EngineKiteInit");
    for (const char* sz : {"a", "b"})
        lua_pushstring(L, sz);
    lua_pushboolean(L, 0);
    for (const char* sz : {"d", "e", "f"})
        lua_pushstring(L, sz);
    lua_pushboolean(L, 1);
    if (lua_pcall(L, 7, 0, 0) != LUA_OK)
        return 1;

    void* pCtx = zmq_ctx_new();
    void* pPush = zmq_socket(pCtx, ZMQ_PUSH);
    void* pPull = zmq_socket(pCtx, ZMQ_PULL);
    const int nHwm = 2 * nEvents;
    zmq_setsockopt(pPush, ZMQ_SNDHWM, &nHwm, sizeof nHwm);
    zmq_setsockopt(pPull, ZMQ_RCVHWM, &nHwm, sizeof nHwm);
    if (zmq_bind(pPull, "inproc://telemetry") != 0 || zmq_connect(pPush, "inproc://telemetry") != 0)
        return 1;

    double dEngine = 1e30, dZmq = 1e30;
    for (int r = 0; r < nRounds; ++r)
    {
        dEngine = std::min(dEngine, EngineRound(L));
        dZmq = std::min(dZmq, ZmqRound(pPush, pPull));
    }
    std::printf("Telemetry: %d events of %zu bytes of text, best of %d rounds\n", nEvents,
                size_t(64 + 18 * 127), nRounds);
    std::printf("engine (queue + %d frame passes) %10.0f events/s\n", (nEvents + 6) / 7, nEvents / dEngine);
    std::printf("zeromq push/pull inproc          %10.0f events/s\n", nEvents / dZmq);
    std::printf("time engine/zeromq %.2f\n", dEngine / dZmq);
    zmq_close(pPush);
    zmq_close(pPull);
    zmq_ctx_term(pCtx);
    Kesh::ResetKiteState();
    Kesh::CloseLuaState();
    return 0;
}
