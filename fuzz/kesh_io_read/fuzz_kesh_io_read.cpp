// The engine's io library reading arbitrary file bytes: the first bytes pick a list of read
// formats (lines, numbers, counts, the rest, end tests, seeks), the rest is the file. Every
// read must stay inside the file, and the lines iterator must cut the file exactly at its line
// breaks (lines are joined with "\n" here, which no line can hold).
#include "Kesh/app/appLuaState.h"
#include "Kesh/os/luaOsIo.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string s_Dir;

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        char tmpl[] = "/tmp/kesh_fuzz_io_XXXXXX";
        s_Dir = mkdtemp(tmpl);
        FS::BuildFileSystemTree((s_Dir + "/").c_str());
        Kesh::SetLuaHeapSize(32 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        luaL_dostring(L, R"(
            local fmts = { "*l", "*n", "*a", 0, 1, 3, 40000, -1, 2.5, 32768 }
            function ReadAll(picks)
                -- Raw: bytes that look like a compressed file are the codecs' business.
                local f = assert(io.open("f.bin", "r~"))
                for i = 1, #picks do
                    local b = picks:byte(i)
                    if b % 11 == 10 then
                        f:seek(({ "set", "cur", "end" })[b % 3 + 1], (b // 3) % 7 - 3)
                    else
                        local v = f:read(fmts[b % 11 + 1])
                        assert(v == nil or type(v) == "string" or type(v) == "number")
                    end
                end
                f:close()
                local parts = {}
                f = assert(io.open("f.bin", "r~"))
                for line in f:lines() do parts[#parts + 1] = line end
                f:close()
                return table.concat(parts, "\n")
            end)");
        lua_settop(L, 0);
        return L;
    }();
    return s_L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    const size_t nPicks = size ? std::min<size_t>(data[0] % 16, size - 1) : 0;
    const std::string picks(reinterpret_cast<const char*>(data) + (size ? 1 : 0), nPicks);
    const std::string bytes(reinterpret_cast<const char*>(data) + (size ? 1 : 0) + nPicks,
                            size - (size ? 1 : 0) - nPicks);
    FILE* f = fopen((s_Dir + "/f.bin").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    lua_getglobal(L, "ReadAll");
    lua_pushlstring(L, picks.data(), picks.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
    {
        fprintf(stderr, "io read failed: %s\n", lua_tostring(L, -1));
        abort();
    }
    // Every break becomes one "\n" ("\r\n" and "\n\r" are one break each); a break at the
    // very end starts no further line.
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const char c = bytes[i];
        if (c == '\r' || c == '\n')
        {
            if (i + 1 < bytes.size() && bytes[i + 1] == (c == '\r' ? '\n' : '\r'))
                ++i;
            expected += '\n';
            continue;
        }
        expected += c;
    }
    if (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    size_t n = 0;
    const char* got = lua_tolstring(L, -1, &n);
    if (std::string(got, n) != expected)
    {
        fprintf(stderr, "lines cut at the wrong places\n");
        abort();
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
