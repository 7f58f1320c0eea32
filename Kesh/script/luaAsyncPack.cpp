// Asynchronous pack and compression operations.
#include "script/luaAsyncPack.h"

#include <lz4.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaAsync.h"
#include "script/luaAsyncParams.h"
#include "script/luaCompressedForm.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

const char s_szBadParams[] = "bad params";

// Reports the failed condition to the script error log and leaves szText on the stack. The
// returned 1 is passed on by the ReadParams methods, which return 0 when the arguments were read.
int Fail(lua_State* L, const char* szFunction, const char* szCondition, const char* szText)
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushstring(L, szText);
    return 1;
}

void ForwardSlashes(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

// ---- unpacking ----------------------------------------------------------------------------

constexpr int nMaxPackDepth = 64;
constexpr size_t nMaxPackEntries = 1 << 20;
constexpr size_t nMaxPathChars = 1023;

// Judges one path component, not a whole path, so a slash of either kind is refused. Names such as
// "..." or ".x" pass, since just the exact "." and ".." are special.
bool IsSafeName(const char* p, size_t n)
{
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        // The unsigned cast matters: where char is signed, a UTF-8 byte such as 0xC3 would be
        // negative, fall below 0x20 and be refused.
        const uint8_t c = uint8_t(p[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

struct PackEntry
{
    std::string sName;
    uint32_t uAttr;
};

// Children of a folder before the folder itself.
Tamb::ErrorText Gather(Tamb::IFileSystem* pPack, const std::string& sFolder, int nDepth, size_t nDestLen,
                       std::vector<PackEntry>& out)
{
    // The root is depth 0, so a folder 64 levels down is still enumerated and one at level 65
    // fails the pack. This bounds the recursion.
    if (nDepth > nMaxPackDepth)
        return Tamb::ReturnError(Tamb::errInvalidFormat, "pack folders nested too deep");
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    if (Tamb::ErrorText e = pPack->Enumerate(names, sFolder.c_str(), &attrs, nullptr, nullptr, nullptr))
        return e;
    // Enumerate is taken to give names with their folder in front. For folder "a" the prefix is 2
    // characters, so "a/b.txt" has just "b.txt" checked; its folder part was checked one level up.
    const size_t nPrefix = sFolder.empty() ? 0 : sFolder.size() + 1;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& s = names[i];
        // The size test must come first, or the subtraction after it would wrap. nDestLen counts
        // the destination's trailing slash: with "out/" a pack name may have at most 1019
        // characters.
        if (s.size() < nPrefix || !IsSafeName(s.data() + nPrefix, s.size() - nPrefix) ||
            nDestLen + s.size() > nMaxPathChars || out.size() >= nMaxPackEntries)
            return Tamb::ReturnError(Tamb::errInvalidFormat, "bad pack entry name");
        const uint32_t uAttr = i < attrs.size() ? attrs[i] : 0;
        if (uAttr & FS::faDirectory)
            if (Tamb::ErrorText e = Gather(pPack, s, nDepth + 1, nDestLen, out))
                return e;
        out.push_back({s, uAttr});
    }
    return nullptr;
}

} // namespace

Tamb::ErrorText UnpackPack(const char* szPack, const char* szDest, std::vector<std::string>& written)
{
    // Each layer reads through the one before it: file, then pool, then pack file system. A
    // failure at any step returns before anything is created at the destination.
    Tamb::BlockPtr file;
    if (Tamb::ErrorText e = FS::Open(file, szPack, FS::OpenRead | FS::OpenShareRead | FS::OpenShareWrite))
        return e;
    Tamb::PoolPtr pool;
    if (Tamb::ErrorText e = Tamb::OpenBlockPool(pool, file))
        return e;
    Tamb::FileSystemPtr pack;
    if (Tamb::ErrorText e = Tamb::CreatePackFS(pack, pool))
        return e;
    std::string sDest = szDest ? szDest : "";
    if (!sDest.empty())
    {
        // Slashes are unified first so that the test of the last character needs to know one kind
        // only: "out\" and "out" both end up as "out/", ready to be put in front of pack names.
        ForwardSlashes(sDest);
        if (sDest.back() != '/')
            sDest += '/';
    }
    // Every name is checked before the first write: a bad pack writes nothing.
    std::vector<PackEntry> entries;
    if (Tamb::ErrorText e = Gather(pack.Get(), "", 0, sDest.size(), entries))
        return e;
    if (!sDest.empty())
    {
        // The folder is created under its name without the trailing slash, "out" for "out/".
        const std::string sFolder(sDest, 0, sDest.size() - 1);
        if (Tamb::ErrorText e = FS::CreateDirectory(sFolder.c_str()))
            return e;
    }
    // Folders get a pass of their own so that they exist, empty ones too, before files are opened
    // in them. Gather lists children first, so "a/b" is requested before "a".
    for (const PackEntry& entry : entries)
        if ((entry.uAttr & FS::faDirectory) && entry.sName != "..!")
            if (Tamb::ErrorText e = FS::CreateDirectory((sDest + entry.sName).c_str()))
                return e;
    for (const PackEntry& entry : entries)
    {
        if (entry.uAttr & FS::faDirectory)
            continue;
        Tamb::BlockPtr src, decoded, dst;
        if (Tamb::ErrorText e = pack->Open(src, entry.sName.c_str(), FS::OpenRead | FS::OpenShareRead | FS::OpenShareWrite))
            return e;
        // The copy below reads from decoded, not from src, so what lands on disk is the output of
        // the codec wrapper.
        if (Tamb::ErrorText e = FS::WrapCodecBlock(src, decoded))
            return e;
        const std::string sPath = sDest + entry.sName;
        if (Tamb::ErrorText e = FS::Open(dst, sPath.c_str(), FS::OpenFlagsWriteWhole))
            return e;
        if (Tamb::ErrorText e = Tamb::CopyBlock(decoded, dst))
            return e;
        // Recorded only after the copy succeeded. A file whose copy failed halfway may exist on
        // disk but is not in the list.
        written.push_back(sPath);
    }
    return FS::Flush();
}

// The list is taken by value because its slashes are rewritten in place; the caller's strings stay
// as they were.
Tamb::ErrorText BuildPack(const char* szPack, std::vector<std::string> files, bool bFlat)
{
    // Declared from the bottom layer up. Locals are destroyed in reverse, so an early return also
    // lets go of the pack first and the file last.
    Tamb::BlockPtr file, packed;
    Tamb::PoolPtr pool;
    Tamb::FileSystemPtr pack;
    if (Tamb::ErrorText e = FS::Open(file, szPack, 0x3F))
        return e;
    if (Tamb::ErrorText e = Tamb::CreateLZ4HCBlock(packed, file))
        return e;
    if (Tamb::ErrorText e = Tamb::CreateBlockPool(pool, packed))
        return e;
    if (Tamb::ErrorText e = Tamb::CreatePackFS(pack, pool))
        return e;
    for (std::string& s : files)
        ForwardSlashes(s);
    // Folders are made before any file is opened in the pack: "a/b/c.txt" asks for "a/b". Files
    // sharing a folder repeat the request. A flat pack has no folders and skips this.
    if (!bFlat)
        for (const std::string& s : files)
        {
            const size_t nSlash = s.rfind('/');
            if (nSlash != std::string::npos)
                if (Tamb::ErrorText e = pack->CreateDirectory(s.substr(0, nSlash).c_str()))
                    return e;
        }
    for (const std::string& s : files)
    {
        Tamb::BlockPtr src, dst;
        if (Tamb::ErrorText e = FS::Open(src, s.c_str(), FS::OpenRead | FS::OpenShareRead | FS::OpenShareWrite))
            return e;
        const size_t nSlash = s.rfind('/');
        // When flat, "a/b/c.txt" is stored as "c.txt"; a name without a slash is kept whole in
        // both modes.
        const std::string sName = bFlat && nSlash != std::string::npos ? s.substr(nSlash + 1) : s;
        if (Tamb::ErrorText e = pack->Open(dst, sName.c_str(), FS::OpenFlagsWriteWhole))
            return e;
        if (Tamb::ErrorText e = Tamb::CopyBlock(src, dst))
            return e;
    }
    // The flush result is kept before the layers are released from the top down, so that each one
    // goes while the layer it writes to is still held here.
    Tamb::ErrorText e = pack->Flush();
    pack = nullptr;
    pool = nullptr;
    packed = nullptr;
    file = nullptr;
    return e;
}

const char* DecompressForm(const uint8_t* pData, size_t nSize, uint8_t*& pOut, int64_t& nOut)
{
    pOut = nullptr;
    nOut = 0;
    if (!pData || nSize < 4)
        return "There is no data to decompress";
    // The first four bytes are a little-endian header: bit 31 selects LZ4, otherwise zstd, and the
    // low 30 bits give the output size. Bytes 05 00 00 80 read as 0x80000005, which is LZ4 with 5
    // bytes of output.
    const uint32_t uHeader = uint32_t(pData[0]) | uint32_t(pData[1]) << 8 | uint32_t(pData[2]) << 16 |
                             uint32_t(pData[3]) << 24;
    if ((uHeader & 0xC0000000u) == 0xC0000000u)
        return "Unknown compression format";
    const size_t nSrc = nSize - 4;
    size_t nCapacity = uHeader & 0x3FFFFFFFu;
    // Neither coder can make more than this of nSrc bytes (a zstd block header of 3 bytes
    // stands for at most 128 KiB): a few forged bytes must not claim a gigabyte.
    const size_t nMost = (nSrc / 3 + 1) * 131072;
    nCapacity = std::min(nCapacity, nMost);
    // At least one byte is requested because malloc(0) may return null, which would be mistaken
    // for lack of memory.
    pOut = static_cast<uint8_t*>(std::malloc(std::max<size_t>(nCapacity, 1)));
    if (!pOut)
        return "Could not allocate space for the decompress string";
    if (uHeader & 0x80000000u)
    {
        // LZ4 takes int sizes. A source too long for one becomes -1 and shares the error path
        // below; the capacity has 30 bits at most and fits.
        const int n = nSrc > size_t(INT32_MAX)
                          ? -1
                          : LZ4_decompress_safe(reinterpret_cast<const char*>(pData + 4), reinterpret_cast<char*>(pOut),
                                                int(nSrc), int(nCapacity));
        // Zero decoded bytes count as failure here, whereas the zstd branch accepts an empty
        // result.
        if (n <= 0)
        {
            std::free(pOut);
            pOut = nullptr;
            return "Unable to decompress";
        }
        nOut = n;
        return nullptr;
    }
    const size_t n = ZSTD_decompress(pOut, nCapacity, pData + 4, nSrc);
    if (ZSTD_isError(n))
    {
        std::free(pOut);
        pOut = nullptr;
        return "Unable to decompress";
    }
    // The real decoded length is reported. It may be less than the header's size, which serves as
    // an upper limit only.
    nOut = int64_t(n);
    return nullptr;
}

namespace {

// Shows the pattern of the ops here: ReadParams copies the script arguments into members, and Main
// works from those members alone, without a lua_State.
class AsyncMountPack final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        // Path and mount are required. Options and the number may be left out and then keep their
        // defaults, an empty string and 0.
        LuaParamReader r(L, m_sPath, m_sMount, m_sOptions, m_nInMem);
        if (!r.Ok())
            return Fail(L, "Kesh::AsyncMountPack::ReadParams", r.m_szError, s_szBadParams);
        return 0;
    }

    void Main() override
    {
        m_error = FS::MountPack(m_sMount.c_str(), m_sPath.c_str(), m_sOptions.c_str(), m_nInMem);
    }

    std::string m_sPath, m_sMount, m_sOptions;
    int32_t m_nInMem = 0;
};

class AsyncUnmount final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        // Exactly one argument is accepted. The count is tested first, so the string is not read
        // when it is wrong.
        const char* szErr = lua_gettop(L) != 1 ? g_szLuaReadFailed : LuaGetStdString(L, 1, m_sMount);
        if (szErr)
            return Fail(L, "Kesh::AsyncUnmount::ReadParams", szErr, s_szBadParams);
        return 0;
    }

    void Main() override { m_error = FS::Unmount(m_sMount.c_str()); }

    std::string m_sMount;
};

class AsyncPack final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        LuaParamReader r(L, m_sPath, m_Files);
        if (!r.Ok())
            return Fail(L, "Kesh::AsyncPack::ReadParams", r.m_szError, s_szBadParams);
        // The reader covers the first two arguments only. The flag follows Lua truth: absent, nil
        // and false mean not flat, while anything else, even 0, means flat.
        m_bFlat = lua_toboolean(L, 3) != 0;
        return 0;
    }

    void Main() override { m_error = BuildPack(m_sPath.c_str(), m_Files, m_bFlat); }

    std::string m_sPath;
    std::vector<std::string> m_Files;
    bool m_bFlat = false;
};

class AsyncUnpack final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        // Only the pack path is required. Without a destination m_sDest stays empty and files go
        // out under their pack names.
        LuaParamReader r(L, 1, m_sPath, m_sDest);
        if (!r.Ok())
            return Fail(L, "Kesh::AsyncUnpack::ReadParams", r.m_szError, s_szBadParams);
        return 0;
    }

    void Main() override { m_error = UnpackPack(m_sPath.c_str(), m_sDest.c_str(), m_Written); }

    // Success gives nil and the list of written paths. On failure the base class pushes the
    // results, and the paths written so far are not passed to the script.
    int PushResults(lua_State* L) override
    {
        if (m_error)
            return AsyncFileOp::PushResults(L);
        lua_pushnil(L);
        LuaPushStringVector(L, m_Written);
        m_Written.clear();
        return 2;
    }

    std::string m_sPath, m_sDest;
    std::vector<std::string> m_Written;
};

// Compression works on its own copy of the input.
class AsyncCompress final : public AsyncTaskOp
{
public:
    static void Check(lua_State*) {}

    // Both buffers come from malloc and belong to the op. Either may still be null if ReadParams
    // or Main stopped early, which free accepts.
    ~AsyncCompress() override
    {
        std::free(m_pInput);
        std::free(m_pOutput);
    }

    int ReadParams(lua_State* L) override
    {
        size_t n = 0;
        const char* p = LuaToStringOrPStr(L, 1, n);
        if (!p)
            return Fail(L, "Kesh::AsyncCompress::ReadParams", "pData != nullptr", "Could not read string param");
        // The length field of the form holds 30 bits.
        if (n > nCompressedFormMaxInput)
            return Fail(L, "Kesh::AsyncCompress::ReadParams", "nLength < 0x40000000", "String too long");
        m_bAsPStr = lua_toboolean(L, 2) != 0;
        // Any other type, nil included, leaves the default LZ4. A number is let in only to be
        // refused: 42 becomes "42" and matches neither name.
        if (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER)
        {
            const char* szAlgo = lua_tostring(L, 3);
            if (std::strcmp(szAlgo, "zstd") == 0)
                m_Algo = CompressAlgo::Zstd;
            else if (std::strcmp(szAlgo, "lz4") != 0)
                return Fail(L, "Kesh::AsyncCompress::ReadParams", "lz4 or zstd", "Unknown compression algorithm");
        }
        m_pInput = static_cast<uint8_t*>(std::malloc(std::max<size_t>(n, 1)));
        if (!m_pInput)
            return Fail(L, "Kesh::AsyncCompress::ReadParams", "m_pInput", "Allocation Error");
        std::memcpy(m_pInput, p, n);
        m_nInput = n;
        return 0;
    }

    void Main() override
    {
        // A zero bound, a failed allocation and a failed write all end as n == 0, so one test
        // covers the three.
        const size_t nBound = CompressedFormBound(m_nInput, m_Algo);
        m_pOutput = nBound ? static_cast<uint8_t*>(std::malloc(nBound)) : nullptr;
        const size_t n = m_pOutput ? WriteCompressedForm(m_pInput, m_nInput, m_Algo, 0, m_pOutput, nBound) : 0;
        if (!n)
            m_error = "Unable to compress";
        m_nOutput = int32_t(n);
    }

    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        if (m_bAsPStr)
            LuaPushNewPStr(L, m_pOutput, m_nOutput);
        else
            lua_pushlstring(L, reinterpret_cast<const char*>(m_pOutput), size_t(m_nOutput));
        return 2;
    }

    // Ops derived from AsyncTaskOp here keep their own error text and push it themselves. Null
    // means success.
    const char* m_error = nullptr;
    uint8_t* m_pInput = nullptr;
    size_t m_nInput = 0;
    bool m_bAsPStr = false;
    CompressAlgo m_Algo = CompressAlgo::LZ4;
    uint8_t* m_pOutput = nullptr;
    int32_t m_nOutput = 0;
};

class AsyncDecompress final : public AsyncTaskOp
{
public:
    static void Check(lua_State*) {}

    ~AsyncDecompress() override
    {
        std::free(m_pInput);
        std::free(m_pOutput);
    }

    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 1)
            return Fail(L, "Kesh::AsyncDecompress::ReadParams", "nargs == 1", "missing param");
        size_t n = 0;
        const char* p = LuaToStringOrPStr(L, 1, n);
        if (!p)
            return Fail(L, "Kesh::AsyncDecompress::ReadParams", "pTemp != nullptr", "Could not read string param");
        // Just the empty string is refused here. One to three bytes get through and fail later in
        // DecompressForm, which needs the four header bytes.
        if (n == 0)
            return Fail(L, "Kesh::AsyncDecompress::ReadParams", "nLength != 0", "String length is 0");
        m_pInput = static_cast<uint8_t*>(std::malloc(n));
        if (!m_pInput)
            return Fail(L, "Kesh::AsyncDecompress::ReadParams", "m_pInput", "Allocation Error");
        std::memcpy(m_pInput, p, n);
        m_nInput = n;
        return 0;
    }

    void Main() override { m_error = DecompressForm(m_pInput, m_nInput, m_pOutput, m_nOutput); }

    int PushResults(lua_State* L) override
    {
        if (m_error)
        {
            lua_pushstring(L, m_error);
            return 1;
        }
        lua_pushnil(L);
        // Lua copies the bytes by length, so zero bytes inside survive and the destructor can free
        // the buffer afterwards.
        lua_pushlstring(L, reinterpret_cast<const char*>(m_pOutput), size_t(m_nOutput));
        return 2;
    }

    const char* m_error = nullptr;
    uint8_t* m_pInput = nullptr;
    size_t m_nInput = 0;
    uint8_t* m_pOutput = nullptr;
    int64_t m_nOutput = 0;
};

} // namespace

// These wrappers have external linkage, while the op classes stay private to this source file;
// each wrapper just picks the class that AsyncEntry runs.
int l_AsyncMountPack(lua_State* L) { return AsyncEntry<AsyncMountPack>(L); }
int l_AsyncUnmount(lua_State* L) { return AsyncEntry<AsyncUnmount>(L); }
int l_AsyncPack(lua_State* L) { return AsyncEntry<AsyncPack>(L); }
int l_AsyncUnpack(lua_State* L) { return AsyncEntry<AsyncUnpack>(L); }
int l_AsyncCompress(lua_State* L) { return AsyncEntry<AsyncCompress>(L); }
int l_AsyncDecompress(lua_State* L) { return AsyncEntry<AsyncDecompress>(L); }

} // namespace Kesh
