// Asynchronous file operations on the engine's file systems and its io library's files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaAsync.h"
#include "script/luaAsyncParams.h"
#include "script/luaCompressedForm.h"
#include "script/luaError.h"
#include "script/luaFile.h"
#include "script/luaPStr.h"

namespace Kesh {

namespace {

const char s_szMissingParam[] = "missing param";
const char s_szBadParams[] = "bad params";
const char s_szFilenameExpected[] = "filename expected";

enum Format
{
    FormatString,
    FormatLines,
    FormatHash,
    FormatPStr,
    FormatCompress,
};
const char* const s_Formats[] = {"string", "lines", "hash", "pstr", "compress", nullptr};
const char* const s_Compressions[] = {"none", "zlib", "lz4", "lz4hc", "zstd", nullptr};
const char* const s_Attributes[] = {"timestamp", "size", nullptr};

int Fail(lua_State* L, const char* szFunction, const char* szCondition, const char* szText)
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushstring(L, szText);
    return 1;
}

// A number or numeric string, floored; otherwise the default.
int64_t OptNumber(lua_State* L, int nIndex, int64_t nDefault)
{
    if (!lua_isnumber(L, nIndex))
        return nDefault;
    int nIsNum = 0;
    const lua_Integer n = lua_tointegerx(L, nIndex, &nIsNum);
    return nIsNum ? int64_t(n) : nDefault;
}

int32_t OptInt32(lua_State* L, int nIndex, int32_t nDefault)
{
    return lua_isnumber(L, nIndex) ? int32_t(uint32_t(uint64_t(OptNumber(L, nIndex, nDefault)))) : nDefault;
}

// A string or a number as its text.
bool ReadNameText(lua_State* L, int nIndex, std::string& sOut)
{
    const int t = lua_type(L, nIndex);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return false;
    size_t n = 0;
    const char* p = lua_tolstring(L, nIndex, &n);
    sOut.assign(p, n);
    return true;
}

// At least nArgs (1 or 2) parameters: 0, or the failure pushed.
int CheckCount(lua_State* L, const char* szFunction, int nArgs)
{
    static const char* const s_Checks[] = {"nargs >= 1", "nargs >= 2"};
    return lua_gettop(L) < nArgs ? Fail(L, szFunction, s_Checks[nArgs - 1], s_szMissingParam) : 0;
}

// The same, the first parameter a file name.
int ReadPathParams(lua_State* L, const char* szFunction, int nArgs, std::string& sPath)
{
    if (int n = CheckCount(L, szFunction, nArgs))
        return n;
    return ReadNameText(L, 1, sPath) ? 0 : Fail(L, szFunction, "name", s_szFilenameExpected);
}

// The optional data size at parameter 2 (-2: all of it): 0, or the failure pushed.
int ReadSizeParam(lua_State* L, const char* szFunction, int32_t& nSize)
{
    nSize = OptInt32(L, 2, -2);
    return lua_isnumber(L, 2) && nSize < 0 ? Fail(L, szFunction, "nSize >= 0", "negative data size") : 0;
}

// The checks that raise a script error, run before the op exists.
void CheckFileArg(lua_State* L)
{
    if (lua_gettop(L) < 1)
        return;
    LuaFile* f = LuaToFile(L, 1);
    if (!f)
        luaL_argerror(L, 1, "bad file");
    if (!f->m_pBlock)
        luaL_argerror(L, 1, "attempt to use a closed file");
}

void CheckOption(lua_State* L, int nIndex, const char* szDefault, const char* const* pList)
{
    if (lua_gettop(L) >= nIndex)
        luaL_checkoption(L, nIndex, szDefault, pList);
}

int OptOption(lua_State* L, int nIndex, const char* szDefault, const char* const* pList)
{
    return lua_gettop(L) >= nIndex ? luaL_checkoption(L, nIndex, szDefault, pList) : 0;
}

uint8_t* AllocData(int64_t nLength)
{
    return AsyncAllocData(size_t(std::max<int64_t>(nLength, 4)));
}

const char s_szDataExpected[] = "string, pstr or string table expected";

// The data parameter: a string, a pstr, or a table whose strings and pstrs (elements 1 to its
// raw length) are joined. Copied into a new buffer. Null, or the failure text.
const char* ReadData(lua_State* L, int nIndex, uint8_t*& pData, int64_t& nLength)
{
    size_t n = 0;
    if (const char* p = LuaToStringOrPStr(L, nIndex, n))
    {
        if (!(pData = AllocData(int64_t(n))))
            return Tamb::errAllocationError;
        std::memcpy(pData, p, n);
        nLength = int64_t(n);
        return nullptr;
    }
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return s_szDataExpected;
    const lua_Integer nCount = lua_Integer(lua_rawlen(L, nIndex));
    size_t nTotal = 0;
    for (lua_Integer i = 1; i <= nCount; ++i)
    {
        lua_rawgeti(L, nIndex, i);
        if (LuaToStringOrPStr(L, -1, n))
            nTotal += n;
        lua_pop(L, 1);
    }
    if (!(pData = AllocData(int64_t(nTotal))))
        return Tamb::errAllocationError;
    size_t nAt = 0;
    for (lua_Integer i = 1; i <= nCount; ++i)
    {
        lua_rawgeti(L, nIndex, i);
        if (const char* p = LuaToStringOrPStr(L, -1, n); p && nAt + n <= nTotal)
        {
            std::memcpy(pData + nAt, p, n);
            nAt += n;
        }
        lua_pop(L, 1);
    }
    nLength = int64_t(nAt);
    return nullptr;
}

// The bytes in a result format: [-0, +1 or +2, m].
int PushFormatted(lua_State* L, int nFormat, const uint8_t* pData, int64_t nLength, const std::string& sCompressed)
{
    const bool bNone = nLength < 0;
    const size_t n = bNone ? 0 : size_t(nLength);
    const char* p = reinterpret_cast<const char*>(pData);
    switch (nFormat)
    {
    case FormatLines:
    {
        lua_newtable(L);
        lua_Integer nLine = 0;
        int64_t nAt = 0;
        while (nAt < int64_t(n))
        {
            const LineBreak lb = FindLineBreak(p + nAt, int64_t(n) - nAt);
            lua_pushlstring(L, p + nAt, size_t(lb.nLine));
            lua_rawseti(L, -2, ++nLine);
            nAt += lb.nLine + lb.nBreak;
        }
        return 1;
    }
    case FormatHash:
        if (bNone)
        {
            lua_pushinteger(L, 0);
            lua_pushinteger(L, 0);
        }
        else
        {
            lua_pushinteger(L, int32_t(Tamb::XXHash32(p, n)));
            lua_pushinteger(L, lua_Integer(n));
        }
        return 2;
    case FormatPStr:
        LuaPushNewPStr(L, p ? p : "", int64_t(n));
        return 1;
    case FormatCompress:
        lua_pushlstring(L, sCompressed.data(), sCompressed.size());
        return 1;
    default:
        lua_pushlstring(L, p ? p : "", n);
        return 1;
    }
}

// "compress" results are packed on the worker.
void CompressForResult(const uint8_t* pData, int64_t nLength, CompressAlgo algo, std::string& sOut)
{
    sOut.clear();
    if (nLength <= 0)
        return;
    const size_t nBound = CompressedFormBound(size_t(nLength), algo);
    if (!nBound)
        return;
    uint8_t* pOut = static_cast<uint8_t*>(std::malloc(nBound));
    if (!pOut)
        return;
    const size_t nOut = WriteCompressedForm(pData, size_t(nLength), algo, 0, pOut, nBound);
    if (nOut)
        sOut.assign(reinterpret_cast<const char*>(pOut), nOut);
    std::free(pOut);
}

// Reads [offset, offset + wanted) clipped to the block; -2 wanted: to the end. Leaves the data
// length at -2 when the offset is at or past the end. The op's own buffer takes the bytes and
// is handed on only when the read succeeded, so the read needs no size check of its own. A
// block the op opened itself may answer from what its open read: the file as it stood then.
const char* ReadRange(Tamb::IBlock* pBlock, int64_t nOffset, int64_t nWanted, uint8_t*& pData, int64_t& nLength,
                      bool bOpenedHere)
{
    const void* pHead = nullptr;
    uint64_t uHead = 0, uSize = 0;
    const bool bHead = bOpenedHere && pBlock->GetOpenHead(pHead, uHead, uSize);
    if (!bHead)
        uSize = pBlock->GetSize();
    if (uint64_t(nOffset) >= uSize)
        return nullptr;
    uint64_t uLen = uSize - uint64_t(nOffset);
    if (nWanted != -2 && uint64_t(nWanted) < uLen)
        uLen = uint64_t(nWanted);
    uint8_t* p = AllocData(int64_t(uLen));
    if (!p)
        return Tamb::errAllocationError;
    uint64_t uGot = 0;
    if (bHead && uint64_t(nOffset) + uLen <= uHead)
    {
        std::memcpy(p, static_cast<const uint8_t*>(pHead) + nOffset, size_t(uLen));
        uGot = uLen;
    }
    else if (const char* szErr = pBlock->ReadUpTo(uint64_t(nOffset), p, uLen, uGot))
    {
        AsyncFreeData(p);
        return szErr;
    }
    if (uGot == 0 && uLen != 0)
    {
        // The file ended before the offset meanwhile.
        AsyncFreeData(p);
        return nullptr;
    }
    pData = p;
    nLength = int64_t(uGot);
    return nullptr;
}

// Writes the bytes at the offset, growing the block to hold them: null, or the error.
const char* WriteAt(Tamb::IBlock* pBlock, int64_t nOffset, const uint8_t* pData, int64_t nLength)
{
    uint64_t uEnd = 0;
    if (nOffset < 0 || __builtin_add_overflow(uint64_t(nOffset), uint64_t(nLength), &uEnd) ||
        uEnd > uint64_t(INT64_MAX))
        return Tamb::errBlockError;
    if (pBlock->GetSize() < uEnd)
        if (const char* szErr = pBlock->SetSize(uEnd))
            return szErr;
    return pBlock->Write(uint64_t(nOffset), pData, uint64_t(nLength));
}

// A read op's results: the bytes in the format parameter 4 asks for, "compress" packed on the
// worker.
template <class Base>
class AsyncFormattedRead : public Base
{
public:
    int PushResults(lua_State* L) override
    {
        if (this->m_error)
            return AsyncFileOp::PushResults(L);
        lua_pushnil(L);
        return 1 + PushFormatted(L, m_nFormat, this->m_pData, this->m_nDataLen, m_sCompressed);
    }

protected:
    void ReadFormat(lua_State* L)
    {
        m_nFormat = OptOption(L, 4, "string", s_Formats);
        m_Algo = ConfiguredCompressAlgo();
    }
    void CompressIfAsked()
    {
        if (!this->m_error && m_nFormat == FormatCompress)
            CompressForResult(this->m_pData, this->m_nDataLen, m_Algo, m_sCompressed);
    }

    int m_nFormat = FormatString;
    CompressAlgo m_Algo = CompressAlgo::LZ4;
    std::string m_sCompressed;
};

// ---- ops on file objects --------------------------------------------------------------------

// Keeps the file object and its block alive while the op is pending: the script may drop the
// object or close it meanwhile.
class AsyncFileObjOp : public AsyncFileOp
{
public:
    bool TakeFile(lua_State* L)
    {
        m_pFile = LuaToFile(L, 1);
        if (!m_pFile)
            return false;
        m_FileRef.Take(L, 1);
        m_pBlock = m_pFile->m_pBlock;
        return true;
    }

    LuaFile* m_pFile = nullptr;
    Tamb::BlockPtr m_pBlock;
    AsyncScriptRef m_FileRef;
};

class AsyncFileRead final : public AsyncFormattedRead<AsyncFileObjOp>
{
public:
    static void Check(lua_State* L)
    {
        CheckFileArg(L);
        CheckOption(L, 4, "string", s_Formats);
    }

    int ReadParams(lua_State* L) override
    {
        constexpr const char* szName = "Kesh::AsyncFileRead::ReadParams";
        if (!TakeFile(L))
            return Fail(L, szName, "m_file", "file expected");
        if (int n = ReadSizeParam(L, szName, m_nSize))
            return n;
        m_nOffset = OptNumber(L, 3, -2);
        ReadFormat(L);
        return 0;
    }

    void Main() override
    {
        if (!m_pBlock)
        {
            m_error = Tamb::errFileClosed;
            return;
        }
        const bool bAtPosition = m_nOffset == -2;
        const int64_t nOffset = bAtPosition ? m_pFile->m_nPos.load() : m_nOffset;
        m_error = ReadRange(m_pBlock.Get(), nOffset, m_nSize, m_pData, m_nDataLen, false);
        if (!m_error && bAtPosition && m_nDataLen > 0)
            m_pFile->m_nPos.fetch_add(m_nDataLen);
        CompressIfAsked();
    }

    int64_t m_nOffset = -2;
    int32_t m_nSize = -2;
};

class AsyncFileWrite final : public AsyncFileObjOp
{
public:
    static void Check(lua_State* L) { CheckFileArg(L); }

    int ReadParams(lua_State* L) override
    {
        if (int n = CheckCount(L, "Kesh::AsyncFileWrite::ReadParams", 2))
            return n;
        TakeFile(L);
        if (const char* szErr = ReadData(L, 2, m_pData, m_nDataLen))
            return Fail(L, "Kesh::AsyncFileWrite::ReadParams", "!m_error", szErr);
        m_nOffset = OptNumber(L, 3, -2);
        m_bFlush = lua_toboolean(L, 4) != 0;
        // Bytes the io library read ahead would hide this write.
        DropReadAhead(m_pFile);
        return 0;
    }

    void Main() override
    {
        if (!m_pBlock)
        {
            m_error = Tamb::errFileClosed;
            return;
        }
        const bool bAtPosition = m_nOffset == -2;
        const int64_t nOffset = bAtPosition ? m_pFile->m_nPos.load() : m_nOffset == -1 ? int64_t(m_pBlock->GetSize()) : m_nOffset;
        if ((m_error = WriteAt(m_pBlock.Get(), nOffset, m_pData, m_nDataLen)))
            return;
        if (bAtPosition)
            m_pFile->m_nPos.fetch_add(m_nDataLen);
        if (m_bFlush)
            m_error = m_pBlock->Flush();
    }

    int PushResults(lua_State* L) override
    {
        DropReadAhead(m_pFile);
        return AsyncFileOp::PushResults(L);
    }

    int64_t m_nOffset = -2;
    bool m_bFlush = false;
};

class AsyncFileOpen final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        if (int n = ReadPathParams(L, "Kesh::AsyncFileOpen::ReadParams", 1, m_sPath))
            return n;
        ReadNameText(L, 2, m_sMode);
        m_bCreateFolder = lua_toboolean(L, 3) != 0;
        return 0;
    }

    void Main() override
    {
        if (m_bCreateFolder)
        {
            std::string sFolder, sName, sExt;
            FS::SplitPath(m_sPath.c_str(), sFolder, sName, sExt);
            if (!sFolder.empty())
                sFolder.pop_back();
            if ((m_error = FS::CreateDirectory(sFolder.c_str())))
                return;
        }
        m_error = FS::Open(m_pOpened, m_sPath.c_str(), FS::ParseOpenMode(m_sMode.c_str()));
    }

    int PushResults(lua_State* L) override
    {
        if (m_error)
            return AsyncFileOp::PushResults(L);
        lua_pushnil(L);
        LuaFile* f = PushNewFile(L);
        f->m_pBlock = m_pOpened;
        f->m_nPos = m_sMode.find('a') != std::string::npos ? int64_t(std::min<uint64_t>(m_pOpened->GetSize(), INT64_MAX)) : 0;
        f->m_bText = m_sMode.find('t') != std::string::npos;
        return 2;
    }

    std::string m_sPath;
    std::string m_sMode = "r";
    bool m_bCreateFolder = false;
    Tamb::BlockPtr m_pOpened;
};

class AsyncFileClose final : public AsyncFileOp
{
public:
    static void Check(lua_State* L) { CheckFileArg(L); }

    int ReadParams(lua_State* L) override
    {
        if (int n = CheckCount(L, "Kesh::AsyncFileClose::ReadParams", 1))
            return n;
        // The file object is closed now: io calls on it never race with the worker.
        LuaFile* f = LuaToFile(L, 1);
        m_pBlock = std::move(f->m_pBlock);
        f->m_nPos = 0;
        DropReadAhead(f);
        return 0;
    }

    void Main() override
    {
        if (!m_pBlock)
            return;
        Tamb::IBlock* p = m_pBlock.Get();
        p->AddRef();
        m_pBlock = nullptr;
        if (p->Release() != 0)
            m_error = "multiple references";
    }

    Tamb::BlockPtr m_pBlock;
};

class AsyncFileFlush final : public AsyncFileOp
{
public:
    static void Check(lua_State* L) { CheckFileArg(L); }

    int ReadParams(lua_State* L) override
    {
        if (int n = CheckCount(L, "Kesh::AsyncFileFlush::ReadParams", 1))
            return n;
        m_pBlock = LuaToFile(L, 1)->m_pBlock;
        return 0;
    }

    void Main() override
    {
        if (m_pBlock)
            m_error = m_pBlock->Flush();
    }

    Tamb::BlockPtr m_pBlock;
};

// ---- ops on paths -------------------------------------------------------------------------

class AsyncStringToFile final : public AsyncFileOp
{
public:
    static void Check(lua_State* L) { CheckOption(L, 5, "none", s_Compressions); }

    int ReadParams(lua_State* L) override
    {
        constexpr const char* szName = "Kesh::AsyncStringToFile::ReadParams";
        if (int n = ReadPathParams(L, szName, 2, m_sPath))
            return n;
        if (const char* szErr = ReadData(L, 2, m_pData, m_nDataLen))
            return Fail(L, szName, "!m_error", szErr);
        m_nOffset = OptNumber(L, 3, -2);
        m_nTime = OptInt32(L, 4, 0);
        m_nCompression = OptOption(L, 5, "none", s_Compressions);
        m_nLevel = OptInt32(L, 6, 0);
        return 0;
    }

    void Main() override
    {
        const bool bReplace = m_nOffset == -2;
        Tamb::BlockPtr block;
        if ((m_error = FS::Open(block, m_sPath.c_str(), bReplace ? 0x7F : 0x77)))
            return;
        if (bReplace && m_nCompression != 0)
        {
            Tamb::BlockPtr packed;
            switch (m_nCompression)
            {
            case 1: m_error = Tamb::CreateZlibBlock(packed, block); break;
            case 2: m_error = Tamb::CreateLZ4Block(packed, block); break;
            case 3: m_error = Tamb::CreateLZ4HCBlock(packed, block); break;
            default: m_error = Tamb::CreateZstdBlock(packed, block, m_nLevel); break;
            }
            if (m_error)
                return;
            block = packed;
        }
        const int64_t nOffset = bReplace ? 0 : m_nOffset == -1 ? int64_t(block->GetSize()) : m_nOffset;
        m_error = WriteAt(block.Get(), nOffset, m_pData, m_nDataLen);
        // Releasing a compressing block writes its last page.
        block = nullptr;
        if (!m_error && m_nTime != 0)
            m_error = FS::SetModificationTimestamp(m_sPath.c_str(), uint32_t(m_nTime));
    }

    std::string m_sPath;
    int64_t m_nOffset = -2;
    int32_t m_nTime = 0;
    int m_nCompression = 0;
    int32_t m_nLevel = 0;
};

class AsyncFileToString final : public AsyncFormattedRead<AsyncFileOp>
{
public:
    static void Check(lua_State* L) { CheckOption(L, 4, "string", s_Formats); }

    int ReadParams(lua_State* L) override
    {
        constexpr const char* szName = "Kesh::AsyncFileToString::ReadParams";
        if (int n = ReadPathParams(L, szName, 1, m_sPath))
            return n;
        if (int n = ReadSizeParam(L, szName, m_nSize))
            return n;
        m_nOffset = OptNumber(L, 3, 0);
        ReadFormat(L);
        m_bRaw = lua_toboolean(L, 5) != 0;
        return 0;
    }

    void Main() override
    {
        Tamb::BlockPtr block;
        if ((m_error = FS::Open(block, m_sPath.c_str(), m_bRaw ? 0x71 : 0x31)))
            return;
        m_error = ReadRange(block.Get(), m_nOffset, m_nSize, m_pData, m_nDataLen, true);
        block = nullptr;
        CompressIfAsked();
    }

    std::string m_sPath;
    int64_t m_nOffset = 0;
    int32_t m_nSize = -2;
    bool m_bRaw = false;
};

class AsyncCopyFile final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        LuaParamReader r(L, 2, m_sFrom, m_sTo);
        std::string sOption;
        const char* szErr = r.m_szError;
        if (!szErr && lua_gettop(L) >= 3)
            szErr = LuaGetStdString(L, 3, sOption);
        if (szErr)
            return Fail(L, "Kesh::AsyncCopyFile::ReadParams", szErr, s_szBadParams);
        if (sOption == "raw")
            m_bRaw = true;
        else if (sOption == "zlib")
            m_nCodec = FS::CopyZlib;
        else if (sOption == "lz4hc")
            m_nCodec = FS::CopyLZ4HC;
        else if (sOption == "lz4")
            m_nCodec = FS::CopyLZ4;
        else if (sOption == "zstd")
            m_nCodec = FS::CopyZstd;
        m_nLevel = OptInt32(L, 4, 0);
        return 0;
    }

    void Main() override { m_error = FS::CopyFile(m_sFrom.c_str(), m_sTo.c_str(), m_bRaw, m_nCodec, m_nLevel); }

    std::string m_sFrom, m_sTo;
    bool m_bRaw = false;
    int32_t m_nCodec = FS::CopyPlain;
    int32_t m_nLevel = 0;
};

class AsyncListFiles final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        LuaGetStdString(L, 1, m_sFolder);
        LuaGetStdString(L, 2, m_sMask);
        std::string sOptions;
        LuaGetStdString(L, 3, sOptions);
        auto has = [&](const char* w) { return sOptions.find(w) != std::string::npos; };
        m_bFolders = has("folders");
        m_bSize = has("size");
        m_bCreated = has("created");
        m_bModified = has("modified");
        m_bRecursive = has("recursive");
        m_bAttributes = has("attributes");
        m_bSorted = has("sorted");
        m_bRelative = has("relative");
        return 0;
    }

    void Main() override
    {
        FS::ScopedLock lock;
        size_t nCut = 0;
        if (m_bRelative && !m_sFolder.empty())
            nCut = m_sFolder.size() + (m_sFolder.back() != '/' && m_sFolder.back() != '\\' ? 1 : 0);
        std::vector<std::string> names;
        std::vector<uint32_t> attrs, created, modified;
        std::vector<uint64_t> sizes;
        FS::Enumerate(names, m_sFolder.c_str(), m_sMask.c_str(), m_bRecursive, &attrs, m_bSize ? &sizes : nullptr,
                      m_bCreated ? &created : nullptr, m_bModified ? &modified : nullptr);
        std::vector<size_t> order(names.size());
        std::iota(order.begin(), order.end(), size_t(0));
        if (m_bSorted)
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
        for (size_t i : order)
        {
            if (i >= attrs.size() || ((attrs[i] & FS::faDirectory) != 0) != m_bFolders)
                continue;
            m_Names.push_back(names[i].size() >= nCut ? names[i].substr(nCut) : std::string());
            if (m_bAttributes)
                m_Attrs.push_back(attrs[i]);
            if (m_bSize && i < sizes.size())
                m_Sizes.push_back(int64_t(sizes[i]));
            if (m_bCreated && i < created.size())
                m_Created.push_back(created[i]);
            if (m_bModified && i < modified.size())
                m_Modified.push_back(modified[i]);
        }
    }

    int PushResults(lua_State* L) override
    {
        lua_pushnil(L);
        lua_createtable(L, int(m_Names.size()), 4);
        for (size_t i = 0; i < m_Names.size(); ++i)
        {
            lua_pushlstring(L, m_Names[i].data(), m_Names[i].size());
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        if (!m_Sizes.empty())
        {
            lua_createtable(L, int(m_Sizes.size()), 0);
            for (size_t i = 0; i < m_Sizes.size(); ++i)
            {
                lua_pushinteger(L, m_Sizes[i]);
                lua_rawseti(L, -2, lua_Integer(i + 1));
            }
            lua_setfield(L, -2, "size");
        }
        if (!m_Attrs.empty())
        {
            LuaPushUIntArray(L, m_Attrs);
            lua_setfield(L, -2, "attributes");
        }
        if (!m_Modified.empty())
        {
            LuaPushUIntArray(L, m_Modified);
            lua_setfield(L, -2, "modified");
        }
        if (!m_Created.empty())
        {
            LuaPushUIntArray(L, m_Created);
            lua_setfield(L, -2, "created");
        }
        return 2;
    }

    std::string m_sFolder;
    std::string m_sMask = "*";
    bool m_bFolders = false, m_bSize = false, m_bCreated = false, m_bModified = false;
    bool m_bRecursive = false, m_bAttributes = false, m_bSorted = false, m_bRelative = false;
    std::vector<std::string> m_Names;
    std::vector<int64_t> m_Sizes;
    std::vector<uint32_t> m_Attrs, m_Created, m_Modified;
};

// CreatePath and FileDelete: exactly one text parameter.
template <int kKind>
class AsyncPathOp final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        const char* szErr = lua_gettop(L) != 1 ? g_szLuaReadFailed : LuaGetStdString(L, 1, m_sPath);
        if (szErr)
            return Fail(L, kKind == 0 ? "Kesh::AsyncCreatePath::ReadParams" : "Kesh::AsyncFileDelete::ReadParams", szErr,
                        s_szBadParams);
        return 0;
    }

    void Main() override
    {
        m_error = kKind == 0 ? FS::CreateDirectory(m_sPath.c_str()) : FS::Delete(m_sPath.c_str());
    }

    std::string m_sPath;
};
using AsyncCreatePath = AsyncPathOp<0>;
using AsyncFileDelete = AsyncPathOp<1>;

class AsyncFileRename final : public AsyncFileOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override
    {
        LuaParamReader r(L, 2, m_sFrom, m_sTo);
        if (!r.Ok())
            return Fail(L, "Kesh::AsyncFileRename::ReadParams", r.m_szError, s_szBadParams);
        return 0;
    }

    void Main() override { m_error = FS::Rename(m_sFrom.c_str(), m_sTo.c_str()); }

    std::string m_sFrom, m_sTo;
};

class AsyncSetFileAttribute final : public AsyncFileOp
{
public:
    static void Check(lua_State* L) { CheckOption(L, 2, "timestamp", s_Attributes); }

    int ReadParams(lua_State* L) override
    {
        if (int n = ReadPathParams(L, "Kesh::AsyncSetFileAttribute::ReadParams", 2, m_sPath))
            return n;
        m_nAttribute = OptOption(L, 2, "timestamp", s_Attributes);
        m_nValue = OptInt32(L, 3, 0);
        return 0;
    }

    void Main() override
    {
        if (m_nAttribute == 1)
            m_error = "Set size not supported, yet";
        else if (m_nValue != 0)
            m_error = FS::SetModificationTimestamp(m_sPath.c_str(), uint32_t(m_nValue));
    }

    int PushResults(lua_State* L) override
    {
        if (m_error)
            return AsyncFileOp::PushResults(L);
        lua_pushnil(L);
        return 1;
    }

    std::string m_sPath;
    int m_nAttribute = 0;
    int32_t m_nValue = 0;
};

class AsyncGetFileAttribute final : public AsyncFileOp
{
public:
    static void Check(lua_State* L) { CheckOption(L, 2, "timestamp", s_Attributes); }

    int ReadParams(lua_State* L) override
    {
        if (int n = ReadPathParams(L, "Kesh::AsyncGetFileAttribute::ReadParams", 2, m_sPath))
            return n;
        m_nAttribute = OptOption(L, 2, "timestamp", s_Attributes);
        return 0;
    }

    void Main() override
    {
        if (m_nAttribute == 0)
        {
            m_error = FS::GetModificationTimestamp(m_sPath.c_str(), m_uTime);
            return;
        }
        m_nSize = int64_t(FS::GetFileSize(m_sPath.c_str(), false));
        if (m_nSize == 0 && !FS::Exists(m_sPath.c_str()))
            m_error = Tamb::errFileNotFound;
    }

    int PushResults(lua_State* L) override
    {
        if (m_error)
            return AsyncFileOp::PushResults(L);
        lua_pushnil(L);
        if (m_nAttribute == 0)
            lua_pushinteger(L, lua_Integer(m_uTime));
        else
            lua_pushinteger(L, m_nSize);
        return 2;
    }

    std::string m_sPath;
    int m_nAttribute = 0;
    uint32_t m_uTime = 0;
    int64_t m_nSize = 0;
};

} // namespace

int l_AsyncFileRead(lua_State* L) { return AsyncEntry<AsyncFileRead>(L); }
int l_AsyncFileWrite(lua_State* L) { return AsyncEntry<AsyncFileWrite>(L); }
int l_AsyncFileOpen(lua_State* L) { return AsyncEntry<AsyncFileOpen>(L); }
int l_AsyncFileClose(lua_State* L) { return AsyncEntry<AsyncFileClose>(L); }
int l_AsyncFileFlush(lua_State* L) { return AsyncEntry<AsyncFileFlush>(L); }
int l_AsyncStringToFile(lua_State* L) { return AsyncEntry<AsyncStringToFile>(L); }
int l_AsyncFileToString(lua_State* L) { return AsyncEntry<AsyncFileToString>(L); }
int l_AsyncCopyFile(lua_State* L) { return AsyncEntry<AsyncCopyFile>(L); }
int l_AsyncListFiles(lua_State* L) { return AsyncEntry<AsyncListFiles>(L); }
int l_AsyncCreatePath(lua_State* L) { return AsyncEntry<AsyncCreatePath>(L); }
int l_AsyncFileDelete(lua_State* L) { return AsyncEntry<AsyncFileDelete>(L); }
int l_AsyncFileRename(lua_State* L) { return AsyncEntry<AsyncFileRename>(L); }
int l_AsyncSetFileAttribute(lua_State* L) { return AsyncEntry<AsyncSetFileAttribute>(L); }
int l_AsyncGetFileAttribute(lua_State* L) { return AsyncEntry<AsyncGetFileAttribute>(L); }

} // namespace Kesh
