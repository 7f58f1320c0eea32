// The engine's io library reading arbitrary file contents through its default input: io.input,
// io.read with one to three formats (lines, numbers, counts, the rest, end tests and bad
// formats), seeks through io.input(), io.lines over the default input and over a name. Every
// result is checked against a model of the reader: what each format gives, where it leaves the
// position, and that a format that finds nothing ends the call with nil. Layout of the input:
//   byte 0: collector stress; byte 1: number of operation bytes k (mod 32); the next k bytes
//   are the operations; the rest is the file.
#include "fuzzMemoryFS.h"
#include "lvTestLib.h"

#include "Kesh/os/luaOsIo.h"
#include "Kesh/script/luaFile.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Formats: strings, or numbers when szText is null.
struct Format
{
    const char* szText;
    double dCount;
};
const Format kFormats[] = {{"*l", 0}, {"*n", 0}, {"*a", 0}, {nullptr, 0}, {nullptr, 1}, {nullptr, 3}, {nullptr, 7},
                           {nullptr, 40000}, {nullptr, -1}, {nullptr, 2.5}, {"*w", 0}, {"x", 0}, {"*L", 0}};
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// The reader's rules over the file's bytes.
struct ModelFile
{
    std::string s;
    int64_t pos = 0;

    bool AtEnd() const { return pos >= int64_t(s.size()); }

    // One format's value; false when it finds nothing.
    bool Read(const Format& f, std::string& out, bool& bNumber, lua_Integer& n)
    {
        bNumber = false;
        if (!f.szText)
        {
            const int64_t k = int64_t(f.dCount);   // floored (the counts here are positive or -1)
            if (k == 0)
            {
                out.clear();
                return !AtEnd();
            }
            if (AtEnd())
                return false;
            const int64_t nLeft = int64_t(s.size()) - pos;
            const int64_t nTake = k < 0 || k > nLeft ? nLeft : k;
            out = s.substr(size_t(pos), size_t(nTake));
            pos += nTake;
            return true;
        }
        if (f.szText[1] == 'a')
        {
            out = AtEnd() ? std::string() : s.substr(size_t(pos));
            pos = std::max<int64_t>(pos, int64_t(s.size()));
            return true;
        }
        if (AtEnd())
            return false;
        if (f.szText[1] == 'n')
        {
            const std::string text = s.substr(size_t(pos), 128);
            bNumber = true;
            n = lua_Integer(std::strtoll(text.c_str(), nullptr, 10));
            size_t nDigits = 0;
            while (nDigits < text.size() && text[nDigits] >= '0' && text[nDigits] <= '9')
                ++nDigits;
            pos += int64_t(nDigits);
            return true;
        }
        // a line: up to the first break ("\r\n" and "\n\r" are one break)
        size_t i = size_t(pos);
        while (i < s.size() && s[i] != '\n' && s[i] != '\r')
            ++i;
        out = s.substr(size_t(pos), i - size_t(pos));
        if (i < s.size())
        {
            const char other = s[i] == '\r' ? '\n' : '\r';
            i += (i + 1 < s.size() && s[i + 1] == other) ? 2 : 1;
        }
        pos = int64_t(i);
        return true;
    }
};

void PushFormat(lua_State* L, const Format& f)
{
    if (f.szText)
        lua_pushstring(L, f.szText);
    else if (f.dCount == double(int64_t(f.dCount)))
        lua_pushinteger(L, lua_Integer(f.dCount));
    else
        lua_pushnumber(L, f.dCount);
}

int CallIo(lua_State* L, const char* szName, int nArgs)
{
    lua_getglobal(L, "io");
    lua_getfield(L, -1, szName);
    lua_remove(L, -2);
    lua_insert(L, -nArgs - 1);
    return lua_pcall(L, nArgs, LUA_MULTRET, 0);
}

bool SameString(lua_State* L, int i, const std::string& s)
{
    size_t n = 0;
    const char* p = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &n) : nullptr;
    return p && std::string(p, n) == s;
}

// io.read with the formats; the results must be the model's.
void CheckRead(lua_State* L, ModelFile& m, const std::vector<int>& picks)
{
    lua_settop(L, 0);
    for (int k : picks)
        PushFormat(L, kFormats[k]);
    const int status = CallIo(L, "read", int(picks.size()));
    // The model's values, up to a format that finds nothing (nil, and no more are read) or up
    // to a bad format, which raises after the values before it were read.
    struct Value
    {
        bool bNil, bNumber;
        std::string s;
        lua_Integer n;
    };
    std::vector<Value> expected;
    bool bRaises = false;
    for (int k : picks)
    {
        const Format& f = kFormats[k];
        if (f.szText && (f.szText[0] != '*' || !std::strchr("nla", f.szText[1])))
        {
            bRaises = true;
            break;
        }
        Value v{false, false, std::string(), 0};
        v.bNil = !m.Read(f, v.s, v.bNumber, v.n);
        expected.push_back(v);
        if (v.bNil)
            break;
    }
    if (bRaises != (status != LUA_OK))
        std::abort();
    if (!bRaises)
    {
        if (lua_gettop(L) != int(expected.size()))
            std::abort();
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const Value& v = expected[i];
            const int at = int(i) + 1;
            const bool bSame = v.bNil      ? lua_isnil(L, at)
                               : v.bNumber ? lua_isinteger(L, at) && lua_tointeger(L, at) == v.n
                                           : SameString(L, at, v.s);
            if (!bSame)
                std::abort();
        }
    }
    lua_settop(L, 0);
}

// The default input's position, through its seek.
int64_t InputPosition(lua_State* L)
{
    lua_settop(L, 0);
    if (CallIo(L, "input", 0) != LUA_OK || !Kesh::LuaToFile(L, 1))
        std::abort();
    lua_getfield(L, 1, "seek");
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || !lua_isinteger(L, -1))
        std::abort();
    const int64_t pos = lua_tointeger(L, -1);
    lua_settop(L, 0);
    return pos;
}

// Every line of an iterator on the stack top, against the model from its position.
void CheckLines(lua_State* L, ModelFile& m)
{
    const int it = lua_gettop(L);
    for (int i = 0; i < 10000; ++i)
    {
        lua_pushvalue(L, it);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK)
            std::abort();
        std::string s;
        bool bNumber;
        lua_Integer n;
        const bool bModel = m.Read(kFormats[0], s, bNumber, n);
        if (lua_isnil(L, -1) != !bModel || (bModel && !SameString(L, -1, s)))
            std::abort();
        lua_pop(L, 1);
        if (!bModel)
            break;
    }
    lua_settop(L, it - 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t nOps = std::min<size_t>(data[1] % 32, size - 2);
    const uint8_t* ops = data + 2;
    ModelFile m;
    m.s.assign(reinterpret_cast<const char*>(data) + 2 + nOps, size - 2 - nOps);

    FS::SetRoot(fuzzfs::NewPack());
    {
        Tamb::BlockPtr f;
        if (FS::Open(f, "in.txt", FS::OpenFlagsWriteWhole) || f->SetSize(m.s.size()) ||
            (!m.s.empty() && f->Write(0, m.s.data(), m.s.size())))
            std::abort();
    }
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(4) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr)
        return 0;
    lvTestSetGCStress(L, data[0]);
    Kesh::RegisterOsIoLibs(L);
    lua_settop(L, 0);
    lua_pushstring(L, "in.txt");
    if (CallIo(L, "input", 1) != LUA_OK)
        std::abort();
    lua_settop(L, 0);

    for (size_t i = 0; i < nOps; ++i)
    {
        const uint8_t op = ops[i];
        switch (op >> 6)
        {
        case 0:
        case 1: {   // io.read with one to three formats
            std::vector<int> picks;
            picks.push_back(op % kFormatCount);
            for (int k = 0; k < (op >> 4) % 3 && i + 1 < nOps; ++k)
                picks.push_back(ops[++i] % kFormatCount);
            CheckRead(L, m, picks);
            break;
        }
        case 2: {   // seek through io.input()
            static const char* const s_Whence[] = {"set", "cur", "end"};
            const int64_t nOffset = int64_t(op % 16) - 4;
            const int nWhence = (op >> 4) % 3;
            const int64_t nBase = nWhence == 0 ? 0 : nWhence == 1 ? m.pos : int64_t(m.s.size());
            lua_settop(L, 0);
            if (CallIo(L, "input", 0) != LUA_OK)
                std::abort();
            lua_getfield(L, 1, "seek");
            lua_pushvalue(L, 1);
            lua_pushstring(L, s_Whence[nWhence]);
            lua_pushinteger(L, nOffset);
            if (lua_pcall(L, 3, 1, 0) != LUA_OK)
                std::abort();
            // a position before the start is refused and the old one kept
            const bool bOk = nBase + nOffset >= 0;
            if (bOk != lua_isinteger(L, -1) || (bOk && lua_tointeger(L, -1) != nBase + nOffset))
                std::abort();
            if (bOk)
                m.pos = nBase + nOffset;
            lua_settop(L, 0);
            break;
        }
        default:    // the default input's lines from here, or a new reader of the whole file
            lua_settop(L, 0);
            if (op & 1)
            {
                lua_pushstring(L, "in.txt");
                if (CallIo(L, "lines", 1) != LUA_OK)
                    std::abort();
                ModelFile whole{m.s, 0};
                CheckLines(L, whole);
            }
            else
            {
                if (CallIo(L, "lines", 0) != LUA_OK)
                    std::abort();
                CheckLines(L, m);
            }
            lua_settop(L, 0);
            break;
        }
        // the default input stands where the model does
        if (InputPosition(L) != m.pos)
            std::abort();
    }
    lua_close(L);
    FS::SetRoot(nullptr);
    if (alloc.live != 0)
        std::abort();
    return 0;
}
