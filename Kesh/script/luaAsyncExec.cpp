// Asynchronous process execution: the command line runs through the base library's process
// runner (split into arguments, no shell) on a thread of the op's own.
#include <cstring>
#include <string>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/io/tbProcess.h"
#include "lua/lua.h"
#include "script/luaAsync.h"
#include "script/luaError.h"

namespace Kesh {

namespace {

bool IsText(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

// The block's text up to its first zero byte, or false when it holds nothing.
void PushOutput(lua_State* L, const Tamb::BlockPtr& block)
{
    const uint64_t uSize = block ? block->GetSize() : 0;
    const char* p = uSize ? static_cast<const char*>(block->GetData()) : nullptr;
    if (!p)
    {
        lua_pushboolean(L, false);
        return;
    }
    lua_pushlstring(L, p, strnlen(p, size_t(uSize)));
}

class AsyncExec final : public AsyncThreadOp
{
public:
    static void Check(lua_State*) {}

    const char* GetName() const override { return "AsyncExec"; }

    int ReadParams(lua_State* L) override
    {
        size_t n = 0;
        const char* str = IsText(L, 1) ? lua_tolstring(L, 1, &n) : nullptr;
        if (!str || !n)
        {
            LuaReportError(L, "Kesh::AsyncExec::ReadParams", "str && len", 1);
            lua_pushliteral(L, "command expected");
            return 1;
        }
        m_sCommand.assign(str, n);
        if (IsText(L, 2))
            m_sWorkDir = lua_tostring(L, 2);
        m_bHidden = lua_toboolean(L, 3) != 0;
        m_bCapture = lua_toboolean(L, 4) != 0;
        m_bBelowNormal = IsText(L, 5) && std::strcmp(lua_tostring(L, 5), "belownormal") == 0;
        return 0;
    }

    void Main() override
    {
        if (m_bCapture)
        {
            Tamb::CreateMemBlock(m_pOutput, 256);
            Tamb::CreateMemBlock(m_pError, 256);
        }
        uint32_t uExit = 0;
        m_error = Tamb::RunProcess(m_sWorkDir.empty() ? nullptr : m_sWorkDir.c_str(), m_sCommand.c_str(),
                                   m_bBelowNormal ? 1 : 2, nullptr, m_pOutput, m_pError, &uExit, m_bHidden);
        m_nExitCode = int32_t(uExit);
    }

    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        lua_pushinteger(L, m_nExitCode);
        PushOutput(L, m_pOutput);
        PushOutput(L, m_pError);
        return 4;
    }

    std::string m_sCommand;
    std::string m_sWorkDir;
    bool m_bHidden = false;
    bool m_bCapture = false;
    bool m_bBelowNormal = false;
    const char* m_error = nullptr;
    int32_t m_nExitCode = 0;
    Tamb::BlockPtr m_pOutput;
    Tamb::BlockPtr m_pError;
};

} // namespace

int l_AsyncExec(lua_State* L) { return AsyncEntry<AsyncExec>(L); }

} // namespace Kesh
