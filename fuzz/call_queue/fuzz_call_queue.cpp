// The cross-thread call queue fed random posts: calls of known and unknown globals with
// arguments of every kind and any length, argument counts that do not match, and argument
// records whose kind and (too large) size come from the input. The drain must run what is
// well formed and never read past its data; the script functions count what arrives.
#include "Kesh/app/appLuaState.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {}); // the reports of failing calls
        Kesh::SetLuaHeapSize(32 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        static const luaL_Reg s_Empty[] = {{nullptr, nullptr}};
        Kesh::g_nPointMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Point", s_Empty);
        luaL_dostring(L, "calls = 0 function Count(...) calls = calls + select('#', ...) end "
                         "function Fail() local planted = nil planted() end NotAFunction = 1");
        lua_settop(L, 0);
        return L;
    }();
    return s_L;
}

const char* const s_Names[] = {"Count", "Fail", "NotAFunction", "Missing", nullptr};

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    Input in{data, size};
    static std::string s_Text;
    Kesh::LuaCallbackQueue& q = Kesh::g_LuaCallbackQueue;
    {
        Tamb::CritSecLock lock(q.m_Lock);
        bool bClaimedRest = false;
        while (in.n && !bClaimedRest)
        {
            switch (in.Byte() % 9)
            {
            case 0:
            {
                uint8_t* pCall = q.AppendCall();
                const char* szName = s_Names[in.Byte() % 5];
                std::memcpy(pCall, &szName, sizeof(szName));
                const int32_t nArgs = int32_t(in.U32() % 300) - 10;
                std::memcpy(pCall + 8, &nArgs, 4);
                break;
            }
            case 1: q.PushBool(in.Byte() & 1); break;
            case 2: q.PushInt(int32_t(in.U32())); break;
            case 3:
            {
                const size_t nLen = in.U32() % 70000;
                s_Text.assign(nLen, char(in.Byte()));
                q.PushString(s_Text.data(), s_Text.size());
                break;
            }
            case 4: q.PushString(nullptr); break;
            case 5:
            {
                const size_t nLen = in.U32() % 70000;
                s_Text.assign(nLen, char(in.Byte()));
                q.PushPStr(s_Text.data(), s_Text.size());
                break;
            }
            case 6: q.PushPoint(Tamb::Point(int32_t(in.U32()), int32_t(in.U32()), int32_t(in.U32()))); break;
            case 7:
            {
                // An argument record of any kind whose size field claims more than it holds,
                // as a wrapped size would. Its bytes are never read as records: call records
                // hold a name pointer that only engine code writes.
                const size_t nPayload = in.Byte();
                uint8_t* pPayload = q.AppendStringRecord(nPayload);
                for (size_t i = 0; i < nPayload; ++i)
                    pPayload[i] = in.Byte();
                uint16_t uKind = uint16_t(in.Byte() | in.Byte() << 8);
                if (uKind == Kesh::LuaCallbackQueue::kindCall)
                    uKind = 0;
                const uint16_t uSize = uint16_t(nPayload + in.Byte() * 256u);
                std::memcpy(pPayload - 4, &uKind, 2);
                std::memcpy(pPayload - 2, &uSize, 2);
                bClaimedRest = uSize > nPayload; // nothing may follow it then
                break;
            }
            case 8: q.Reserve(in.U32() % 100000); break;
            }
        }
    }
    Kesh::RunLuaCallbacks(L);
    if (q.GetSize() != 0 || lua_gettop(L) != 0)
        std::abort();
    return 0;
}
