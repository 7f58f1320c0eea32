// Telemetry send and flush sequences. Each step of the input is one byte of kind and its data:
//   kind % 4 == 0: KiteTelemetrySend with a name and up to 21 texts, every length taken from
//                  the input (0 to 255 bytes), sometimes a number for a name or a text;
//   kind % 4 == 1: one flush (a frame pass);
//   kind % 4 == 2: the library starts (EngineKiteInit), when it has not yet;
//   kind % 4 == 3: a send with the largest accepted event.
// The library's sink checks every batch: at least one event, at most 18749 bytes of text, nine
// pairs at most, every key and value ended inside its field. At the end every queued event goes
// out, and nothing is lost that the checks accepted.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/online/onKite.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/online/plKite.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t s_nSent = 0;

void* Initialize(const Plat::KiteInitParams*) { return reinterpret_cast<void*>(1); }
void SetRootPath(void*, const char*) {}
void SetFileIO(void*, const Plat::KiteFileIO*) {}
void RunCallbacks(void*) {}
void Shutdown(void*) {}

void Send(void*, const Plat::KiteTelemetryEvent* p, int32_t n)
{
    if (n <= 0 || !p)
        std::abort();
    size_t nTotal = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const Plat::KiteTelemetryEvent& e = p[i];
        if (!e.szName || e.nPairs < 0 || e.nPairs > 9 || (e.nPairs && !e.pPairs))
            std::abort();
        nTotal += strlen(e.szName);
        for (int32_t j = 0; j < e.nPairs; ++j)
        {
            if (!memchr(e.pPairs[j].szKey, 0, 128) || !memchr(e.pPairs[j].szValue, 0, 128))
                std::abort();
            nTotal += strlen(e.pPairs[j].szKey) + strlen(e.pPairs[j].szValue);
        }
    }
    if (nTotal > Kesh::nKiteTelemetryBatchBytes)
        std::abort();
    s_nSent += size_t(n);
}

const Plat::KiteApi& Table()
{
    static const Plat::KiteApi s_Table = [] {
        Plat::KiteApi t{};
        t.Initialize = &Initialize;
        t.SetRootPath = &SetRootPath;
        t.SetFileIO = &SetFileIO;
        t.TelemetrySendMultiStructs = &Send;
        t.RunCallbacks = &RunCallbacks;
        t.Shutdown = &Shutdown;
        return t;
    }();
    return s_Table;
}

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        RegisterUtilityFunctions();
        Plat::SetKiteApi(&Table());
        Kesh::RegisterKiteLuaFunctions(L);
        std::atexit([] {
            Kesh::ResetKiteState();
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
    std::string Text()
    {
        size_t nLen = Byte();
        if (nLen > 128)
            nLen = 128 + (nLen - 128) * 2; // up to 382 bytes
        std::string s(nLen, 'x');
        for (size_t i = 0; i < nLen && n; ++i)
            s[i] = char(Byte() | 1); // no zero bytes: lengths stay what they say
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    Kesh::ResetKiteState();
    s_nSent = 0;
    size_t nQueued = 0;
    Input in{data, size};
    while (in.n)
    {
        const uint8_t uKind = in.Byte();
        switch (uKind % 4)
        {
        case 0:
        case 3:
        {
            lua_getglobal(L, "KiteTelemetrySend");
            const bool bLargest = uKind % 4 == 3;
            if (!bLargest && (uKind & 0x80))
                lua_pushinteger(L, uKind);
            else if (bLargest)
                lua_pushstring(L, std::string(64, 'N').c_str());
            else
                lua_pushstring(L, in.Text().c_str());
            const int nTexts = bLargest ? 18 : (uKind >> 2) % 22;
            lua_createtable(L, nTexts, 0);
            for (int i = 0; i < nTexts; ++i)
            {
                if (!bLargest && (uKind & 0x40) && i == 1)
                    lua_pushnumber(L, 2.5);
                else
                    lua_pushstring(L, bLargest ? std::string(127, 'k').c_str() : in.Text().c_str());
                lua_rawseti(L, -2, i + 1);
            }
            const size_t nBefore = Kesh::GetKiteTelemetryQueueSize();
            if (lua_pcall(L, 2, 1, 0) != LUA_OK)
                std::abort();
            const bool bAccepted = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (Kesh::GetKiteTelemetryQueueSize() != nBefore + (bAccepted ? 1 : 0))
                std::abort();
            nQueued += bAccepted ? 1 : 0;
            break;
        }
        case 1:
            Kesh::RunKiteCallbacks();
            break;
        case 2:
            if (!Kesh::g_kiteContext)
            {
                lua_getglobal(L, "EngineKiteInit");
                for (const char* sz : {"a", "b"})
                    lua_pushstring(L, sz);
                lua_pushboolean(L, 0);
                for (const char* sz : {"d", "e", "f"})
                    lua_pushstring(L, sz);
                lua_pushboolean(L, 1);
                if (lua_pcall(L, 7, 0, 0) != LUA_OK)
                    std::abort();
            }
            break;
        }
        lua_settop(L, 0);
    }
    // Every accepted event fits a batch, so all of them go out in the end.
    if (!Kesh::g_kiteContext)
    {
        lua_getglobal(L, "EngineKiteInit");
        for (const char* sz : {"a", "b"})
            lua_pushstring(L, sz);
        lua_pushboolean(L, 0);
        for (const char* sz : {"d", "e", "f"})
            lua_pushstring(L, sz);
        lua_pushboolean(L, 1);
        if (lua_pcall(L, 7, 0, 0) != LUA_OK)
            std::abort();
    }
    for (size_t i = 0; i <= nQueued && Kesh::GetKiteTelemetryQueueSize(); ++i)
        Kesh::FlushKiteTelemetry();
    if (Kesh::GetKiteTelemetryQueueSize() != 0 || s_nSent != nQueued)
        std::abort();
    return 0;
}
