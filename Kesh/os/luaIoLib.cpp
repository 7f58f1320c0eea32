// The io library: files of the engine's root file system as script values.
#include "os/luaOsIo.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbText.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaFile.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// The read-ahead's capacity; the assertion ties it to the array, since FillReadAhead reads up to
// this many bytes straight into it.
constexpr int64_t nLineChunk = 32767;
static_assert(sizeof(LuaFileReadAhead::data) == nLineChunk);
// ReadBytes asks the block for at most this much at a time, so a long read grows the Lua buffer
// piece by piece.
constexpr int64_t nReadPiece = 32768;
const char s_szBadSeek[] = "Invalid seek position";

// RegisterIoLib gives the io functions the file metatable as their first upvalue. It doubles as
// the store of the default files, under "_input" and "_output".
int MetaUpvalue()
{
    return lua_upvalueindex(1);
}

// A method's file: "bad file" for another value, an error for a closed one.
LuaFile* CheckFile(lua_State* L, int nIndex)
{
    LuaFile* f = LuaToFile(L, nIndex);
    if (!f)
        luaL_argerror(L, nIndex, "bad file");
    if (!f->m_pBlock)
        luaL_argerror(L, nIndex, "attempt to use a closed file");
    return f;
}

// The default input or output (kept in the metatable, the first upvalue), checked as a method's.
LuaFile* GetDefault(lua_State* L, const char* szKey)
{
    lua_pushstring(L, szKey);
    lua_rawget(L, MetaUpvalue());
    LuaFile* f = LuaToFile(L, -1);
    // Popping is fine because the metatable still refers to the file. It also keeps the stack as
    // the caller had it, which Read and Write need, as they count their arguments from the top.
    lua_pop(L, 1);
    if (!f)
        luaL_argerror(L, 1, "bad file");
    if (!f->m_pBlock)
        luaL_argerror(L, 1, "attempt to use a closed file");
    return f;
}

// A path argument: a string (a number counts) or a pstr.
std::string CheckPath(lua_State* L, int nIndex)
{
    size_t n = 0;
    // Numbers skip this branch and are converted by luaL_checklstring below, which also raises the
    // error for any other type.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        if (const char* p = LuaToStringOrPStr(L, nIndex, n))
            return std::string(p, n);
    const char* p = luaL_checklstring(L, nIndex, &n);
    return std::string(p, n);
}

// A string or pstr argument for the functions that report instead of raising.
bool ReadText(lua_State* L, int nIndex, std::string& s)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, n);
    if (!p)
        return false;
    s.assign(p, n);
    return true;
}

// The failure result of the functions that do not raise: nil and a message, two values. A null
// message gets a general text.
int PushError(lua_State* L, const char* szError)
{
    lua_pushnil(L);
    lua_pushstring(L, szError ? szError : "File System Error");
    return 2;
}

// A null m_pBlock is what marks a file as closed everywhere in this library. Closing again does
// nothing, so __gc may run after an explicit close.
void CloseFile(LuaFile* f)
{
    f->m_pBlock = nullptr;
    f->m_nPos = 0;
    delete f->m_pReadAhead;
    f->m_pReadAhead = nullptr;
}

// ---- reading --------------------------------------------------------------------------------

uint64_t FileSize(LuaFile* f)
{
    return f->m_pBlock->GetSize();
}

// Makes the read-ahead hold the bytes at uPos (up to a chunk, fewer at the end of the file);
// false at the end of the file or on a read error.
bool FillReadAhead(LuaFile* f, uint64_t uPos)
{
    LuaFileReadAhead* ra = f->m_pReadAhead;
    // The test goes by position alone, so seeks and ReadBytes may move m_nPos freely without
    // dropping the chunk.
    if (ra && uPos >= ra->uStart && uPos - ra->uStart < ra->nLen)
        return true;
    if (!ra)
        ra = f->m_pReadAhead = new LuaFileReadAhead;
    // Emptied before the read, so that a failure leaves no range that looks valid. In a file of
    // 40000 bytes, position 0 loads bytes 0 to 32766, and position 32767 then loads the remaining
    // 7233.
    ra->nLen = 0;
    const uint64_t uSize = f->m_pBlock->GetSize();
    if (uPos >= uSize)
        return false;
    const uint64_t n = std::min<uint64_t>(uint64_t(nLineChunk), uSize - uPos);
    if (f->m_pBlock->Read(uPos, ra->data, n))
        return false;
    ra->uStart = uPos;
    ra->nLen = uint32_t(n);
    return true;
}

// Pushes the next line without its break and moves the position past the break. An empty line
// gives "" and true; false, with nothing pushed, means that no byte could be read at the position.
bool ReadLine(lua_State* L, LuaFile* f)
{
    if (f->m_nPos < 0)
        return false;
    uint64_t uPos = uint64_t(f->m_nPos);
    if (!FillReadAhead(f, uPos))
        return false;
    luaL_Buffer buf;
    luaL_buffinit(L, &buf);
    for (;;)
    {
        const LuaFileReadAhead* ra = f->m_pReadAhead;
        const char* p = ra->data + (uPos - ra->uStart);
        const int64_t n = int64_t(ra->uStart + ra->nLen - uPos);
        const LineBreak lb = FindLineBreak(p, n);
        if (lb.nBreak)
        {
            // Taken before the refill below, which overwrites the chunk that p points into.
            // Suppose '\r' is byte 32766, the last of the first chunk: the position becomes 32767,
            // the next chunk is loaded, and if it starts with '\n' the line ends at 32768.
            const char cOther = p[lb.nLine] == '\r' ? '\n' : '\r';
            luaL_addlstring(&buf, p, size_t(lb.nLine));
            uPos += uint64_t(lb.nLine) + uint64_t(lb.nBreak);
            // A break at the chunk's end pairs with the first byte of the next one.
            if (lb.bPairUnknown && FillReadAhead(f, uPos) && f->m_pReadAhead->data[uPos - f->m_pReadAhead->uStart] == cOther)
                ++uPos;
            break;
        }
        // No break in this chunk: keep all of it and go on with the next, so a line can be longer
        // than the read-ahead.
        luaL_addlstring(&buf, p, size_t(n));
        uPos += uint64_t(n);
        if (!FillReadAhead(f, uPos))
            break; // the end of the file (or a read error) ends the line
    }
    f->m_nPos = int64_t(uPos);
    luaL_pushresult(&buf);
    return true;
}

// Up to nCount bytes (all of the rest for a negative count); false when none could be read
// unless bAllowEmpty.
bool ReadBytes(lua_State* L, LuaFile* f, int64_t nCount, bool bAllowEmpty)
{
    Tamb::IBlock* b = f->m_pBlock.Get();
    const uint64_t uSize = b->GetSize();
    // A negative position counts as the end of the file, so nothing is left to read.
    uint64_t uPos = f->m_nPos < 0 ? uSize : uint64_t(f->m_nPos);
    uint64_t uLeft = uPos < uSize ? uSize - uPos : 0;
    if (nCount >= 0 && uint64_t(nCount) < uLeft)
        uLeft = uint64_t(nCount);
    luaL_Buffer buf;
    luaL_buffinit(L, &buf);
    uint64_t uDone = 0;
    while (uLeft)
    {
        // The read goes straight to the block and into Lua's buffer, past the read-ahead, which
        // stays valid because the file's bytes do not change.
        const size_t n = size_t(std::min<uint64_t>(uLeft, nReadPiece));
        char* p = luaL_prepbuffsize(&buf, n);
        // A read error ends the loop but keeps the pieces already read; the position then moves
        // past those only.
        if (b->Read(uPos, p, n))
            break;
        luaL_addsize(&buf, n);
        uPos += n;
        uLeft -= n;
        uDone += n;
    }
    if (uDone)
        f->m_nPos = int64_t(uPos);
    luaL_pushresult(&buf);
    if (uDone == 0 && !bAllowEmpty)
    {
        // The empty string must go, because Read pushes nil in its place.
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// The result of a zero count: "" while a byte can still be read, else false, which Read turns into
// nil. The byte is only a probe, and the position stays.
bool TestEof(lua_State* L, LuaFile* f)
{
    char c;
    if (f->m_nPos < 0 || uint64_t(f->m_nPos) >= FileSize(f) || f->m_pBlock->Read(uint64_t(f->m_nPos), &c, 1))
        return false;
    lua_pushliteral(L, "");
    return true;
}

bool ReadNumber(lua_State* L, LuaFile* f)
{
    const uint64_t uSize = FileSize(f);
    if (f->m_nPos < 0 || uint64_t(f->m_nPos) >= uSize)
        return false;
    char text[129];
    // At most 128 bytes are looked at, which leaves the last place in text for the terminator
    // strtoll needs. With "42 apples" at the position, 42 is pushed and the position moves by 2.
    const uint64_t n = std::min<uint64_t>(128, uSize - uint64_t(f->m_nPos));
    if (f->m_pBlock->Read(uint64_t(f->m_nPos), text, n))
        return false;
    text[n] = 0;
    errno = 0;
    const long long v = strtoll(text, nullptr, 10);
    lua_pushinteger(L, lua_Integer(v));
    // The position passes the leading digits only: blanks and a sign leave it where it was.
    size_t nDigits = 0;
    while (nDigits < n && text[nDigits] >= '0' && text[nDigits] <= '9')
        ++nDigits;
    f->m_nPos += int64_t(nDigits);
    return true;
}

// The integer value of a number argument; false when it has none.
bool NumberArg(lua_State* L, int nIndex, int64_t& k)
{
    if (lua_isinteger(L, nIndex))
    {
        k = lua_tointeger(L, nIndex);
        return true;
    }
    // Rounds down, so 2.7 gives 2 and -0.5 gives -1. The range test is written so that NaN fails
    // it too, and it excludes 2^63 itself, which a double can hold but int64_t cannot.
    const double d = std::floor(lua_tonumber(L, nIndex));
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    k = int64_t(d);
    return true;
}

// Serves file:read (nFirst 2, after the file) and io.read (nFirst 1). Without formats it reads one
// line. Otherwise each format adds one result, until the first that fails adds nil and ends the
// call.
int Read(lua_State* L, LuaFile* f, int nFirst)
{
    int nArgs = lua_gettop(L) - nFirst + 1;
    if (nArgs <= 0)
    {
        if (!ReadLine(L, f))
            lua_pushnil(L);
        return 1;
    }
    // Room for one result per format, and some spare for the string buffers and messages.
    luaL_checkstack(L, nArgs + 24, "too many arguments");
    bool bOk = true;
    int n = nFirst;
    for (; nArgs-- && bOk; ++n)
    {
        const int t = lua_type(L, n);
        if (t == LUA_TNUMBER)
        {
            // A count without an integer value, such as NaN, is handled like 0. A negative count
            // reads the rest of the file, but unlike "*a" it gives nil when nothing is left.
            int64_t k = 0;
            if (!NumberArg(L, n, k) || k == 0)
                bOk = TestEof(L, f);
            else
                bOk = ReadBytes(L, f, k, false);
        }
        else if (t == LUA_TSTRING)
        {
            const char* p = lua_tostring(L, n);
            if (p[0] != '*')
                return luaL_argerror(L, n, "invalid option");
            switch (p[1])
            {
            case 'n': bOk = ReadNumber(L, f); break;
            case 'l': bOk = ReadLine(L, f); break;
            case 'a': bOk = ReadBytes(L, f, -1, true); break;
            case 'w': return luaL_error(L, "obsolete option `*w' to `read'");
            default: return luaL_argerror(L, n, "invalid format");
            }
        }
        else
            return luaL_argerror(L, n, "invalid option");
    }
    if (!bOk)
        lua_pushnil(L);
    // n has already passed the last format tried, so this counts the results including the nil.
    // For three formats of which the second fails, it is 2: the first value and nil.
    return n - nFirst;
}

// ---- writing ----------------------------------------------------------------------------------

const char* WriteBytes(LuaFile* f, const void* p, size_t n)
{
    // The chunk may hold bytes that this write replaces, and a later ReadLine would return the old
    // ones.
    DropReadAhead(f);
    uint64_t uEnd;
    // Checks the end position before anything is changed: it must neither wrap nor exceed what the
    // signed m_nPos can hold.
    if (f->m_nPos < 0 || __builtin_add_overflow(uint64_t(f->m_nPos), uint64_t(n), &uEnd) || uEnd > uint64_t(INT64_MAX))
        return s_szBadSeek;
    if (n == 0)
        return nullptr;
    // The block is grown to the full end first, also when an earlier seek went past the end of the
    // file.
    if (uEnd > f->m_pBlock->GetSize())
        if (const char* e = f->m_pBlock->SetSize(uEnd))
            return e;
    if (const char* e = f->m_pBlock->Write(uint64_t(f->m_nPos), p, n))
        return e;
    // Moves only after a successful write, so after an error the position is still where the
    // failed piece began.
    f->m_nPos = int64_t(uEnd);
    return nullptr;
}

// Write's number conversion: 2.7 gives 2, and a number outside the 64-bit range or NaN gives 0.
int64_t FlooredInteger(lua_State* L, int nIndex)
{
    int64_t k = 0;
    return NumberArg(L, nIndex, k) ? k : 0;
}

// Writes the arguments in order and stops at the first error, returning nil and the message; what
// earlier arguments wrote stays in the file. Full success returns true.
int Write(lua_State* L, LuaFile* f, int nFirst)
{
    const int nTop = lua_gettop(L);
    for (int i = nFirst; i <= nTop; ++i)
    {
        const char* e = nullptr;
        size_t n = 0;
        if (lua_type(L, i) == LUA_TNUMBER)
        {
            char num[32];
            // The longest value, -9223372036854775808, takes 20 characters, so 32 are enough.
            const int len = snprintf(num, sizeof num, "%lld", (long long)FlooredInteger(L, i));
            e = WriteBytes(f, num, size_t(len));
        }
        else if (const char* p = LuaToStringOrPStr(L, i, n))
            e = WriteBytes(f, p, n);
        else if (lua_type(L, i) == LUA_TTABLE)
        {
            // A table's strings and numbers are joined and written as one piece; other values are
            // skipped, so {"a", 1, true, "b"} writes "a1b". Lua converts these numbers itself, so
            // 2.5 in a table keeps its fraction, while as a direct argument it is written as 2.
            luaL_Buffer buf;
            luaL_buffinit(L, &buf);
            const lua_Integer nLen = luaL_len(L, i);
            for (lua_Integer k = 1; k <= nLen; ++k)
            {
                const int t = lua_geti(L, i, k);
                if (t == LUA_TSTRING || t == LUA_TNUMBER)
                    luaL_addvalue(&buf);
                else
                    lua_pop(L, 1);
            }
            luaL_pushresult(&buf);
            const char* p = lua_tolstring(L, -1, &n);
            e = WriteBytes(f, p, n);
            lua_pop(L, 1);
        }
        else
            return luaL_argerror(L, i, lua_pushfstring(L, "%s expected, got %s", "string", luaL_typename(L, i)));
        if (e)
            return PushError(L, e);
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Flushes the file system as a whole, not one file, so the callers check their file only to raise
// the usual errors. The lock is released before any result is pushed.
int Flush(lua_State* L)
{
    const char* e;
    {
        FS::ScopedLock lock;
        e = FS::Flush();
    }
    if (e)
        return PushError(L, e);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- lines ------------------------------------------------------------------------------------

int LinesStep(lua_State* L)
{
    // Upvalues 2 and 3 are the file and the close flag set by PushLines. The file is checked on
    // each step, because the script may close it inside its loop.
    LuaFile* f = LuaToFile(L, lua_upvalueindex(2));
    if (!f || !f->m_pBlock)
        return luaL_error(L, "file is already closed");
    if (ReadLine(L, f))
        return 1;
    // Only files that io.lines opened by name are closed at the end; stepping such an iterator
    // once more raises the error above.
    if (lua_toboolean(L, lua_upvalueindex(3)))
        CloseFile(f);
    return 0;
}

// Pushes the iterator over the file at the index.
void PushLines(lua_State* L, int nFile, bool bClose)
{
    // Made absolute first, since the push below would shift a relative index such as -1.
    nFile = lua_absindex(L, nFile);
    luaL_getmetatable(L, szLuaFileType);
    lua_pushvalue(L, nFile);
    lua_pushboolean(L, bClose);
    lua_pushcclosure(L, &LinesStep, 3);
}

// ---- file methods -----------------------------------------------------------------------------

int f_read(lua_State* L)
{
    return Read(L, CheckFile(L, 1), 2);
}

int f_write(lua_State* L)
{
    return Write(L, CheckFile(L, 1), 2);
}

int f_lines(lua_State* L)
{
    CheckFile(L, 1);
    PushLines(L, 1, false);
    return 1;
}

int f_seek(lua_State* L)
{
    static const char* const s_Modes[] = {"set", "cur", "end", nullptr};
    LuaFile* f = CheckFile(L, 1);
    const int nMode = luaL_checkoption(L, 2, "cur", s_Modes);
    const lua_Integer nOffset = luaL_optinteger(L, 3, 0);
    // The size is capped so that the signed base cannot turn negative.
    const int64_t nBase = nMode == 0 ? 0 : nMode == 1 ? f->m_nPos.load() : int64_t(std::min<uint64_t>(FileSize(f), INT64_MAX));
    int64_t nPos;
    // In a file of 100 bytes, seek("end", -10) gives 90, while seek("set", -1) returns nil and the
    // message. A position past the end is accepted: reads there find nothing, and a write grows
    // the file.
    if (__builtin_add_overflow(nBase, int64_t(nOffset), &nPos) || nPos < 0)
        return PushError(L, s_szBadSeek);
    f->m_nPos = nPos;
    lua_pushinteger(L, nPos);
    return 1;
}

int f_flush(lua_State* L)
{
    CheckFile(L, 1);
    return Flush(L);
}

// Closing a closed file raises an error, through CheckFile; __gc uses LuaToFile instead, as a
// collected file may well be closed already.
int f_close(lua_State* L)
{
    CloseFile(CheckFile(L, 1));
    lua_pushboolean(L, 1);
    return 1;
}

int f_gc(lua_State* L)
{
    if (LuaFile* f = LuaToFile(L, 1))
        CloseFile(f);
    return 0;
}

int f_tostring(lua_State* L)
{
    LuaFile* f = LuaToFile(L, 1);
    lua_pushstring(L, !f ? "FILE: invalid handle" : f->m_pBlock ? "FILE: open" : "FILE: closed");
    return 1;
}

int f_persist(lua_State*)
{
    return 0;
}

// ---- io functions -----------------------------------------------------------------------------

int OpenDefault(lua_State* L, const char* szKey, const char* szMode)
{
    // With an argument, replaces the default file and returns the new one; with none or nil,
    // returns the current one unchecked, even if it is closed.
    if (!lua_isnoneornil(L, 1))
    {
        if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        {
            const char* szName = lua_tostring(L, 1);
            LuaFile* f = PushNewFile(L);
            // Unlike io.open, a failed open raises an error here. The old default stays, since the
            // new file is stored only further down.
            if (const char* e = FS::Open(f->m_pBlock, szName, FS::ParseOpenMode(szMode)))
            {
                Debug::Log(g_LogDebug, "oops");
                return luaL_argerror(L, 1, lua_pushfstring(L, "%s: %s", szName, e));
            }
        }
        else
        {
            // Keeps a closed file or a value of another type from becoming the default.
            CheckFile(L, 1);
            lua_pushvalue(L, 1);
        }
        lua_pushstring(L, szKey);
        // Puts the key below the file, the order lua_rawset expects.
        lua_insert(L, -2);
        lua_rawset(L, MetaUpvalue());
    }
    lua_pushstring(L, szKey);
    lua_rawget(L, MetaUpvalue());
    return 1;
}

int io_input(lua_State* L)
{
    return OpenDefault(L, "_input", "r");
}

int io_output(lua_State* L)
{
    return OpenDefault(L, "_output", "w");
}

int io_lines(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
    {
        // Called for its checks only; the file itself is then fetched again, because the iterator
        // needs it on the stack as an upvalue.
        GetDefault(L, "_input");
        lua_pushstring(L, "_input");
        lua_rawget(L, MetaUpvalue());
        PushLines(L, -1, false);
        return 1;
    }
    const std::string sName = CheckPath(L, 1);
    LuaFile* f = PushNewFile(L);
    if (const char* e = FS::Open(f->m_pBlock, sName.c_str(), FS::OpenRead | FS::OpenShareRead))
        return luaL_argerror(L, 1, e);
    PushLines(L, -1, true);
    return 1;
}

int io_close(lua_State* L)
{
    // Only a missing argument means the default output; an explicit nil goes on to f_close and its
    // check.
    if (lua_isnone(L, 1))
    {
        GetDefault(L, "_output");
        // The stack is cleared so that the default output lands at index 1, where f_close looks
        // for its file. It stays stored as the default, so io.write raises an error until
        // io.output sets another.
        lua_settop(L, 0);
        lua_pushstring(L, "_output");
        lua_rawget(L, MetaUpvalue()); // now argument 1
    }
    return f_close(L);
}

int io_flush(lua_State* L)
{
    GetDefault(L, "_output");
    return Flush(L);
}

int io_open(lua_State* L)
{
    const std::string sName = CheckPath(L, 1);
    const char* szMode = luaL_optstring(L, 2, "r");
    LuaFile* f = PushNewFile(L);
    if (const char* e = FS::Open(f->m_pBlock, sName.c_str(), FS::ParseOpenMode(szMode)))
    {
        // The new file value stays on the stack below the results, already closed, and is left to
        // the collector.
        CloseFile(f);
        return PushError(L, e);
    }
    // Append mode only sets the starting position; writes go to m_nPos, so a seek moves them like
    // in any other mode.
    if (std::strchr(szMode, 'a'))
        f->m_nPos = int64_t(std::min<uint64_t>(FileSize(f), INT64_MAX));
    f->m_bText = std::strchr(szMode, 't') != nullptr;
    return 1;
}

int io_popen(lua_State* L)
{
    return luaL_error(L, "`popen' not supported");
}

int io_tmpfile(lua_State* L)
{
    return luaL_error(L, "`tmpfile' not supported");
}

int io_read(lua_State* L)
{
    return Read(L, GetDefault(L, "_input"), 1);
}

int io_write(lua_State* L)
{
    return Write(L, GetDefault(L, "_output"), 1);
}

// mkstemp replaces the six X's in place and creates the file, which is why it needs a writable
// buffer. Only the descriptor is closed: the empty file remains, and removing it is up to the
// script. By default the name starts with "./kesh"; on failure the result is "".
int io_gettmpfilename(lua_State* L)
{
    std::string sName = std::string(luaL_optstring(L, 1, ".")) + "/" + luaL_optstring(L, 2, "kesh") + "XXXXXX";
    const int fd = mkstemp(sName.data());
    if (fd < 0)
        sName.clear();
    else
        close(fd);
    lua_pushlstring(L, sName.data(), sName.size());
    return 1;
}

// Tells "file", "closed file" and nil for other values without raising an error; only a call with
// no argument raises one.
int io_type(lua_State* L)
{
    luaL_checkany(L, 1);
    LuaFile* f = LuaToFile(L, 1);
    if (!f)
        lua_pushnil(L);
    else
        lua_pushstring(L, f->m_pBlock ? "file" : "closed file");
    return 1;
}

// Returns an array of names. The mode "folders" lists directories, "recursive" (the default)
// descends into subfolders, and any other text lists without descending. Bad arguments are
// reported and give nil.
int io_listfiles(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    std::string sPath, sMask = "*", sMode = "recursive";
    if (nArgs < 1 || nArgs > 3 || !ReadText(L, 1, sPath) || (nArgs >= 2 && !ReadText(L, 2, sMask)) ||
        (nArgs >= 3 && !ReadText(L, 3, sMode)))
    {
        LuaReportError(L, "Kesh::io_listfiles", "1 to 3 strings or pstrs: path, mask, mode", 1);
        lua_pushnil(L);
        return 1;
    }
    // Collected under the lock and turned into a Lua table after it is released, so the lock is
    // not held while Lua allocates.
    std::vector<std::string> names;
    {
        FS::ScopedLock lock;
        if (sMode == "folders")
        {
            std::vector<std::string> all;
            std::vector<uint32_t> attrs;
            FS::EnumerateRaw(all, sPath.c_str(), &attrs, nullptr, nullptr, nullptr);
            for (size_t i = 0; i < all.size() && i < attrs.size(); ++i)
            {
                // The mask is matched against the last path component, so "t*" accepts "data/town"
                // although the full name is what gets returned.
                const size_t slash = all[i].rfind('/');
                const char* szBase = all[i].c_str() + (slash == std::string::npos ? 0 : slash + 1);
                if ((attrs[i] & FS::faDirectory) && Tamb::WildcardMatch(sMask.c_str(), szBase))
                    names.push_back(all[i]);
            }
        }
        else
            FS::Enumerate(names, sPath.c_str(), sMask.c_str(), sMode == "recursive", nullptr, nullptr, nullptr, nullptr);
    }
    lua_createtable(L, int(std::min<size_t>(names.size(), INT_MAX)), 0);
    for (size_t i = 0; i < names.size(); ++i)
    {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int io_exists(lua_State* L)
{
    const std::string sPath = CheckPath(L, 1);
    lua_pushboolean(L, !sPath.empty() && FS::Exists(sPath.c_str()));
    return 1;
}

int io_createpath(lua_State* L)
{
    const std::string sPath = CheckPath(L, 1);
    const char* e;
    {
        FS::ScopedLock lock;
        e = FS::CreateDirectory(sPath.c_str());
    }
    if (e)
        return PushError(L, e);
    lua_pushboolean(L, 1);
    return 1;
}

// Gives the full path for "os_path" or a timestamp for the two time keys. A file system error
// returns nil and a message, an unknown key nil alone, and wrong arguments are reported and give
// nil.
int io_getmetadata(lua_State* L)
{
    std::string sPath, sKey;
    if (lua_gettop(L) != 2 || !ReadText(L, 1, sPath) || !ReadText(L, 2, sKey))
    {
        LuaReportError(L, "Kesh::io_getmetadata", "two strings or pstrs: path, key", 1);
        lua_pushnil(L);
        return 1;
    }
    FS::ScopedLock lock;
    if (sKey == "os_path")
    {
        std::string sOut;
        if (const char* e = FS::GetFullPath(sPath.c_str(), sOut))
            return PushError(L, e);
        lua_pushlstring(L, sOut.data(), sOut.size());
        return 1;
    }
    if (sKey == "creation_time" || sKey == "modification_time")
    {
        uint32_t uTime = 0;
        // Only the two time keys get here, so the first letter is enough to tell them apart.
        const char* e = sKey[0] == 'c' ? FS::GetCreationTimestamp(sPath.c_str(), uTime)
                                       : FS::GetModificationTimestamp(sPath.c_str(), uTime);
        if (e)
            return PushError(L, e);
        lua_pushinteger(L, lua_Integer(uTime));
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

// The second argument is passed on as a flag, false when missing. The size is capped at the
// largest Lua integer, so it never appears negative.
int io_getsize(lua_State* L)
{
    const std::string sPath = CheckPath(L, 1);
    lua_pushinteger(L, lua_Integer(std::min<uint64_t>(FS::GetFileSize(sPath.c_str(), lua_toboolean(L, 2)), INT64_MAX)));
    return 1;
}

// The metatable's entries. These take their file from argument 1 and do not use MetaUpvalue,
// unlike the io functions that work with the default files.
const luaL_Reg s_FileMethods[] = {
    {"flush", f_flush},       {"read", f_read},         {"lines", f_lines},
    {"seek", f_seek},         {"write", f_write},       {"close", f_close},
    {"__gc", f_gc},           {"__tostring", f_tostring}, {"__persist", f_persist},
    {nullptr, nullptr},
};

const luaL_Reg s_IoFunctions[] = {
    {"input", io_input},
    {"output", io_output},
    {"lines", io_lines},
    {"close", io_close},
    {"flush", io_flush},
    {"open", io_open},
    {"popen", io_popen},
    {"read", io_read},
    {"tmpfile", io_tmpfile},
    {"gettmpfilename", io_gettmpfilename},
    {"type", io_type},
    {"write", io_write},
    {"listfiles", io_listfiles},
    {"exists", io_exists},
    {"createpath", io_createpath},
    {"getmetadata", io_getmetadata},
    {"getsize", io_getsize},
    {nullptr, nullptr},
};

} // namespace

void RegisterIoLib(lua_State* L)
{
    const int nTop = lua_gettop(L);
    // The registry reference is given up at once, because the metatable is found by its type name
    // from here on.
    luaL_unref(L, LUA_REGISTRYINDEX, LuaNewMetatable(L, szLuaFileType, s_FileMethods));
    // Pushed as the single upvalue that the last argument below announces. Without it, MetaUpvalue
    // would name nothing and the default files would have no place.
    luaL_getmetatable(L, szLuaFileType);
    LuaRegisterFunctions(L, "io", s_IoFunctions, 1);
    lua_settop(L, nTop);
}

} // namespace Kesh
