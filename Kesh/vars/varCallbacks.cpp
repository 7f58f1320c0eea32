/*
 * Passes a changed engine variable on to the subsystem that uses it. A variable's Set stores the
 * value first and then calls one of these functions, which reads the value back from the variable
 * and hands it to a task queue, a debug switch or a global. Two callbacks ignore the value and
 * only raise a request through another variable or the restart flag.
 */
#include "vars/varCallbacks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Tamb/base/crAssert.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "lua/lvChunk.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

constexpr size_t nCPUWorkerStack = size_t(1) << 20;
constexpr size_t nWorkerStack = size_t(512) << 10;

// The cast is unchecked, so a callback using it may only be wired to a LuaInt.
int32_t IntValue(LuaVar* pVar)
{
    return static_cast<LuaInt*>(pVar)->m_nValue;
}

bool BoolValue(LuaVar* pVar)
{
    return static_cast<LuaBool*>(pVar)->m_bValue != 0;
}

} // namespace

bool g_bDeveloper = false;

void OnCPUTaskThreadsChanged(LuaVar* pVar)
{
    Tamb::g_CPUTaskQueue.StartThreads(IntValue(pVar), nCPUWorkerStack);
}

void OnIOTaskThreadsChanged(LuaVar* pVar)
{
    Tamb::g_IOTaskQueue.StartThreads(IntValue(pVar), nWorkerStack);
}

void OnAudioTaskThreadsChanged(LuaVar* pVar)
{
    Tamb::g_AudioTaskQueue.StartThreads(IntValue(pVar), nWorkerStack);
}

void OnOutputDebugStringChanged(LuaVar* pVar)
{
    Debug::SetOutputDebugString(BoolValue(pVar));
}

void OnLuaErrorMessageChanged(LuaVar* pVar)
{
    Debug::SetLuaErrorMessage(BoolValue(pVar));
}

void OnAssertMessageChanged(LuaVar* pVar)
{
    Debug::SetAssertMessage(BoolValue(pVar));
}

void OnLuaDebugInfoChanged(LuaVar* pVar)
{
    lua_keep_debug_info = BoolValue(pVar) ? 1 : 0;
}

void OnPlatformDeveloperChanged(LuaVar* pVar)
{
    g_bDeveloper = BoolValue(pVar);
}

void OnTerrainReloadSettingChanged(LuaVar*)
{
    Vars::vell_TR_ForceReload.Set(1);
}

void OnShowRTChanged(LuaVar*)
{
    Vars::vell_ShowRTEnable.Set(1);
}

namespace {
std::atomic<bool> s_bDtmRestart{true};
}

void OnDTMSettingChanged(LuaVar*)
{
    s_bDtmRestart = true;
}

void RequestDtmRestart()
{
    s_bDtmRestart = true;
}

bool IsDtmRestartPending()
{
    return s_bDtmRestart.load();
}

bool TakeDtmRestart()
{
    // Reading and clearing in one atomic step keeps a request raised by another thread from being
    // lost in between.
    return s_bDtmRestart.exchange(false);
}

void StartTaskThreads()
{
    // sysconf gives -1 on failure, which ends as max(1, -2) = 1 worker; 8 processors give 7.
    const long nProcessors = sysconf(_SC_NPROCESSORS_ONLN);
    Vars::config_IOTaskThreads.Set(2);
    Vars::config_AudioTaskThreads.Set(1);
    Vars::config_CPUTaskThreads.Set(int32_t(std::max(1L, nProcessors - 1)));
}

} // namespace Kesh
