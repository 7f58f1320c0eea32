// DDS bytes streamed in the dynamic mode at slot sizes 256 to 2048 on a recording device, with
// the DTM script functions called on arguments from the input between frames. Input: eight
// bytes of settings, then frames of four bytes (priority, priority, call, argument) up to a
// zero byte, then the DDS file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/script/luaDtm.h"
#include "fuzzMemoryFS.h"
#include "lua/lua.h"

namespace {

// Opens, sizes and writes in that order, and a nonzero result from any step ends the process,
// since the run means nothing without its files. An empty payload skips the write and leaves a
// file of size 0.
void WriteFile(const char* szPath, const uint8_t* p, size_t n)
{
    Tamb::BlockPtr f;
    if (FS::Open(f, szPath, FS::OpenFlagsWriteWhole) || f->SetSize(n) || (n && f->Write(0, p, n)))
        std::abort();
}

// One DTM function with an argument made from the byte.
void Call(lua_State* L, uint8_t uCall, uint8_t uArg)
{
    static const char* const s_aNames[] = {"Flush", "Reset", "Uncache", "SetPriorityBoost", "GetPriorityBoost",
                                           "TexName", "GetSlotLevels", "Enable", "CancelAllReads", "PendingReads",
                                           "GetTextureDebugInfo", "GetSlotUsage", "DebugDumpTexture",
                                           "DebugDumpStats"};
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "DTM");
    // The modulus must equal the number of names in the table above, or the index runs past it or
    // leaves names uncalled.
    lua_getfield(L, -1, s_aNames[uCall % 14]);
    int nArgs = 0;
    switch (uArg % 6)
    {
    case 0: break;
    // The byte is taken as signed: 253 % 6 is 1, so it arrives here as -3 and is passed as -3000.
    case 1: lua_pushinteger(L, lua_Integer(int8_t(uArg)) * 1000); nArgs = 1; break;
    case 2: lua_pushnumber(L, uArg & 1 ? 1e30 : -1e30); nArgs = 1; break;
    case 3: lua_pushboolean(L, uArg & 8); nArgs = 1; break;
    case 4: lua_pushstring(L, uArg & 8 ? "f.dds" : "new.dds"); nArgs = 1; break;
    default:
        lua_pushinteger(L, uArg % 4);
        lua_pushstring(L, "a");
        lua_pushstring(L, "b");
        nArgs = 3;
    }
    // A script error is an accepted outcome, so the status is dropped. The settop then removes the
    // DTM table and whatever the call left, results or error message, so frames do not grow the
    // stack.
    lua_pcall(L, nArgs, LUA_MULTRET, 0);
    lua_settop(L, nTop);
}

// Follows Lua's allocator contract: a new size of 0 frees and returns null, and a null block with
// a nonzero size is a fresh allocation.
void* Alloc(void*, void* p, size_t, size_t nNew)
{
    if (nNew == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, nNew);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kesh::Vars;
    Debug::g_bVerbose = false;
    g_LogRender.m_bEnabled = 0;
    if (size < 8)
        return 0;
    // Name storage outlives a single input, so it is dropped once past 512 KiB, before this input
    // registers its textures.
    if (StrID::GetArenaUsed() > 512 * 1024)
        StrID::Shutdown();
    const int32_t nMin = 256 << (data[0] % 4);
    vell_DTM_MinSlotSize.m_nValue = nMin;
    // Keeps minimum <= maximum <= 2048: a minimum of 1024 shifted by 3 gives 8192, which is cut to
    // 2048.
    vell_DTM_MaxSlotSize.m_nValue = std::min(2048, nMin << (data[1] % 4));
    vell_DTM_VideoMemory.m_nValue = 1 + data[2] % 6;
    vell_DTM_MaxActiveLoads.m_nValue = data[3] % 4;
    vell_DTM_ReloadDelayMs.m_nValue = data[4] % 2 ? 0 : 10000;
    vell_DTM_CapBaseColor.m_nValue = data[5] % 3 ? 0 : 256;
    vell_DTM_FailedToAlloc.m_bValue = 0;
    // A script call in an earlier input may have changed the boost, which would make this run
    // depend on it.
    Vell::DTM::SetPriorityBoost(1.0f);

    FS::SetRoot(fuzzfs::NewPack());
    size_t nAt = 8;
    size_t nFramesAt = nAt;
    while (nAt + 4 <= size && data[nAt] != 0)
        nAt += 4;
    const size_t nFrames = (nAt - nFramesAt) / 4;
    // Steps over the terminator; the min keeps the offset within the input when the frames used it
    // all, leaving an empty file.
    nAt = std::min(size, nAt + 1);
    WriteFile("f.dds", data + nAt, size - nAt);
    WriteFile("g.dds", data + nAt, size - nAt);

    Vell::RecordingRenderDevice device(Vell::rdtD3D11);
    device.KeepImagePixels(0);
    device.SetCreationLimit(data[6] % 8 == 0 ? data[7] % 64 : -1);
    Vell::g_pRenderDevice = &device;
    {
        Vell::TextureManager tm(true);
        Vell::g_pTextureManager = &tm;
        lua_State* L = lua_newstate(&Alloc, nullptr);
        Vell::RegisterDTMLua(L);
        const Vell::TextureId f = tm.RegisterTexture("f.dds", Vell::tlmDynamic);
        const Vell::TextureId g = tm.RegisterTexture("g.dds", Vell::tlmDynamic);
        Kesh::RequestDtmRestart();
        // Frames past 64 are not run, but they still counted towards the file's offset.
        for (size_t i = 0; i < nFrames && i < 64; ++i)
        {
            const uint8_t* p = data + nFramesAt + i * 4;
            tm.GetDtm().Start();
            tm.BeginFrame();
            // The same byte picks the map here and the script function below: 9 gives map 2 and
            // PendingReads.
            tm.RequestTexture(f, float(p[0]) * 16.0f, p[2] % 7);
            tm.RequestTexture(g, float(p[1]) * 16.0f, Vell::mmBaseColor);
            {
                std::lock_guard<std::recursive_mutex> lock(tm.GetLock());
                tm.UpdateDtm();
            }
            tm.GetTextureHandle(f);
            tm.GetTextureHandle(g);
            Call(L, p[2], p[3]);
            if (tm.GetDtm().CountLoadingSlots() < 0)
                std::abort();
        }
        lua_close(L);
        // Cleared while the manager still exists; the manager is then destroyed at the end of the
        // block, with the device still set.
        Vell::g_pTextureManager = nullptr;
    }
    Vell::g_pRenderDevice = nullptr;
    FS::SetRoot(nullptr);
    Kesh::RequestDtmRestart();
    return 0;
}
