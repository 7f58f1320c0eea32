// One timed script (see benchLua.h) in an engine script state made for it and closed after it;
// prepare registers what the script needs beyond the engine's own functions. For programs that
// link the engine.
#pragma once

#include "Kesh/app/appLuaState.h"
#include "Kesh/script/luaState.h"
#include "bench/common/benchLua.h"

namespace Bench {

inline Timing RunInEngineState(const std::string& sScript, void (*prepare)(lua_State*) = nullptr)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (prepare)
        prepare(Kesh::g_pLuaState);
    const Timing t = RunOurs(Kesh::g_pLuaState, sScript);
    Kesh::CloseLuaState();
    return t;
}

} // namespace Bench
