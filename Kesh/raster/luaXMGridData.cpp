// Grids leaving and re-entering scripts: grid values in persisted script state ("__write",
// "__read"), self-describing grid data (SaveGrid, LoadGrid: a persist stream of version 2 with
// the grid's class id as magic, LZ4 page-compressed unless raw, optionally as base64 text or in
// a file), raw cell bytes (GetGridData, SetGridData) and cells from base64 text (GridFromBase64).
// Every block and stream is released on every path; a grid read from outside has its UInt1
// bits past the last cell cleared.
#include <cstring>
#include <string>

#include "Tamb/base/tbBase64.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "data/luaPersist.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaHelpers.h"
#include "script/luaPStr.h"

namespace Kesh {

namespace {

// The persister's stream when the argument is it (see GetActiveLuaPersistStream).
Tamb::IPersistStream* StreamArg(lua_State* L, int nIndex)
{
    Tamb::IPersistStream* s = GetActiveLuaPersistStream();
    return s && lua_type(L, nIndex) == LUA_TLIGHTUSERDATA && lua_touserdata(L, nIndex) == s ? s : nullptr;
}

[[noreturn]] void RaiseText(lua_State* L, const char* szText)
{
    lua_pushstring(L, szText);
    lua_error(L);
    __builtin_unreachable();
}

// Owns a grid until a script value takes it: a raised error or an allocation failure on the
// way destroys it.
class UnheldGrid
{
public:
    explicit UnheldGrid(BaseGrid* g) : m_g(g) {}
    ~UnheldGrid()
    {
        if (m_g)
            BaseGrid::DestroyUnheld(m_g);
    }
    UnheldGrid(const UnheldGrid&) = delete;
    UnheldGrid& operator=(const UnheldGrid&) = delete;
    BaseGrid* Get() const { return m_g; }
    // [-0, +1, m] A new userdata holding the grid.
    int Push(lua_State* L)
    {
        NewXMGridUserdata(L);
        *static_cast<BaseGrid**>(lua_touserdata(L, -1)) = m_g;
        m_g->AddRef();
        m_g = nullptr;
        return 1;
    }

private:
    BaseGrid* m_g;
};

int FailWithText(lua_State* L, Tamb::ErrorText err)
{
    lua_pushboolean(L, 0);
    lua_pushstring(L, err);
    return 2;
}

uint32_t ClassIDOfBits(int32_t nBits)
{
    const int32_t p = PackingFromBits(nBits);
    return p < 0 ? uXMGridUnknownClassID : aXMGridClassIDs[p];
}

int32_t PackingOfClassID(uint32_t uID)
{
    for (int32_t p = 0; p < 4; ++p)
        if (aXMGridClassIDs[p] == uID)
            return p;
    return -1;
}

int lua_GridWrite(lua_State* L)
{
    Tamb::IPersistStream* s = StreamArg(L, 2);
    if (!s)
        return GridFailFalse(L, "Kesh::lua_GridWrite", "stream");
    BaseGrid* g = nullptr;
    CheckXMGrid(L, 1, g);
    int32_t nPacking = g ? g->m_packing : -1;
    Tamb::ErrorText err = s->PersistInt32(&nPacking);
    if (!err && g)
        err = g->Persist(s);
    if (err)
        RaiseText(L, err);
    return 0;
}

int lua_GridRead(lua_State* L)
{
    Tamb::IPersistStream* s = lua_gettop(L) == 1 ? StreamArg(L, 1) : nullptr;
    if (!s)
        return GridFailFalse(L, "Kesh::lua_GridRead", "");
    int32_t nPacking = -1;
    if (Tamb::ErrorText err = s->PersistInt32(&nPacking))
        RaiseText(L, err);
    if (nPacking < Tamb::UInt1 || nPacking > Tamb::Float32)
        return PushXMGrid(L, nullptr);
    UnheldGrid g(CreateXMGrid(1, nPacking));
    if (!g.Get())
        RaiseText(L, szGridNotMade);
    if (Tamb::ErrorText err = g.Get()->Persist(s))
        RaiseText(L, err);
    return g.Push(L);
}

} // namespace

const luaL_Reg g_aXMGridDataMethods[] = {
    {"__write", lua_GridWrite},
    {"__read", lua_GridRead},
    {nullptr, nullptr},
};

int lua_SaveGrid(lua_State* L)
{
    static const char szName[] = "Kesh::lua_SaveGrid";
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    bool bBase64 = false, bAsPStr = true, bRaw = false;
    std::string sPath;
    bool bPath = false;
    bool bFirst = nArgs >= 1 && !CheckXMGrid(L, 1, g);
    for (int i = 2; bFirst && i <= nArgs && i <= 4; ++i)
        bFirst = lua_type(L, i) == LUA_TBOOLEAN;
    if (bFirst)
    {
        bBase64 = nArgs >= 2 && lua_toboolean(L, 2);
        bAsPStr = nArgs < 3 || lua_toboolean(L, 3);
        bRaw = nArgs >= 4 && lua_toboolean(L, 4);
    }
    else
    {
        if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetStdString(L, 2, sPath)) ||
            (nArgs >= 3 && LuaGetBool(L, 3, bRaw)))
            return GridFailInt(L, szName, "", 0);
        bPath = nArgs >= 2;
    }

    Tamb::BlockPtr mem;
    if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, 0x40000))
        return FailWithText(L, err);
    // Room for the whole stream up front: grown step by step, a large grid's data would be
    // copied once per step.
    if (mem->SetSize(uint64_t(g->m_nDataSize) + g->m_nDataSize / 64 + 0x10000) || mem->SetSize(1))
        return FailWithText(L, Tamb::errAllocationError);
    {
        Tamb::BlockPtr target = mem;
        if (!bRaw)
            if (Tamb::ErrorText err = Tamb::CreateLZ4Block(target, mem))
                return FailWithText(L, err);
        {
            Tamb::PersistStreamPtr s;
            if (Tamb::ErrorText err = Tamb::OpenPersistWrite(s, target, aXMGridClassIDs[g->m_packing & 3], 2))
                return FailWithText(L, err);
            Tamb::IPersistent* p = g;
            if (Tamb::ErrorText err = s->PersistObject(p))
                return FailWithText(L, err);
        }
        if (Tamb::ErrorText err = target->Flush())
            return FailWithText(L, err);
    }
    if (bPath)
    {
        Tamb::BlockPtr file;
        if (Tamb::ErrorText err = FS::Open(file, sPath.c_str(), 0x3F))
            return FailWithText(L, err);
        if (Tamb::ErrorText err = Tamb::CopyBlock(mem, file))
            return FailWithText(L, err);
        lua_pushboolean(L, 1);
        return 1;
    }
    if (bBase64)
        if (Tamb::ErrorText err = EncodeBlockBase64(mem))
            return FailWithText(L, err);
    const auto* pBytes = static_cast<const char*>(mem->GetData());
    const uint64_t nBytes = mem->GetSize();
    if (bAsPStr)
        LuaPushNewPStr(L, nBytes ? pBytes : "", int64_t(nBytes));
    else
        lua_pushlstring(L, nBytes ? pBytes : "", size_t(nBytes));
    return 1;
}

int lua_LoadGrid(lua_State* L)
{
    static const char szName[] = "Kesh::lua_LoadGrid";
    const int nArgs = lua_gettop(L);
    size_t nLen = 0;
    const char* pData = LuaToStringOrPStr(L, 1, nLen);
    bool bBase64 = false;
    int32_t nBits = 0;
    if (nArgs == 2 && pData && lua_type(L, 2) == LUA_TBOOLEAN)
        bBase64 = lua_toboolean(L, 2);
    else
    {
        if (nArgs < 1 || !pData || (nArgs >= 2 && !GridIsNumber(L, 2)))
            return GridFailFalse(L, szName, "");
        nBits = nArgs >= 2 ? GridInlineInt(L, 2) : 0;
    }

    Tamb::BlockPtr block;
    if (nBits > 0)
    {
        if (Tamb::ErrorText err = FS::Open(block, std::string(pData, nLen).c_str(), FS::OpenFlagsRead))
            return FailWithText(L, err);
    }
    else
    {
        Tamb::BlockPtr mem;
        if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, 0x100000))
            return FailWithText(L, err);
        // Exactly the bytes, without a terminating zero: a page-compressed block's last page runs
        // to the end of its block, and a byte more spoils it.
        Tamb::ErrorText err = mem->SetSize(uint64_t(nLen));
        if (!err && nLen)
            err = mem->Write(0, pData, nLen);
        if (!err && bBase64)
            err = DecodeBlockBase64(mem);
        if (!err)
            err = FS::WrapCodecBlock(mem, block);
        if (err)
            return FailWithText(L, err);
    }
    // The stream reads the data where they are: a copy into memory first would only cost one
    // more buffer of the grid's size (a decoding block decodes each page once, in order).
    Tamb::PersistStreamPtr s;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(s, block, nBits == 0 ? 0 : ClassIDOfBits(nBits), true))
        return FailWithText(L, err);
    // The one object the data holds, when it is a grid: no other class is made from outside
    // data.
    uint32_t uID = 0;
    if (Tamb::ErrorText err = s->PersistUInt32(&uID))
        return FailWithText(L, err);
    if (PackingOfClassID(uID) < 0)
        return FailWithText(L, "failed");
    Tamb::IPersistent* pObject = Tamb::GetPersistFactory()->Create(uID);
    auto* pGrid = dynamic_cast<BaseGrid*>(pObject);
    if (!pGrid)
    {
        delete pObject;
        return FailWithText(L, "failed");
    }
    UnheldGrid g(pGrid);
    if (Tamb::ErrorText err = pGrid->Persist(s.Get()))
        return FailWithText(L, err);
    return g.Push(L);
}

int lua_GridGetData(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailNil(L, "Kesh::lua_GridGetData", "");
    lua_pushinteger(L, g->m_packing);
    lua_pushinteger(L, g->m_nSize);
    lua_pushlstring(L, g->m_nDataSize ? static_cast<const char*>(g->m_pData) : "", g->m_nDataSize);
    return 3;
}

int lua_GridSetData(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridSetData";
    int32_t nSide = 0;
    if (lua_gettop(L) < 2 || !GridIsNumber(L, 1) || LuaGetInt(L, 2, nSide))
        return GridFailNil(L, szName, "");
    const int32_t nPacking = GridInlineInt(L, 1);
    if (!lua_isstring(L, 3))
        return GridFailNil(L, szName, "lua_isstring(L, 3)");
    if (nPacking < Tamb::UInt1 || nPacking > Tamb::Float32)
        return 0;
    UnheldGrid g(CreateXMGrid(nSide, nPacking));
    if (!g.Get())
        return GridFailNil(L, szName, szGridNotMade);
    size_t nLen = 0;
    const char* pData = lua_tolstring(L, 3, &nLen);
    BaseGrid* pGrid = g.Get();
    if (nLen == pGrid->m_nDataSize && nLen)
    {
        std::memcpy(pGrid->m_pData, pData, nLen);
        if (nPacking == Tamb::UInt1)
            ClearBitsPastCells(pGrid->m_pData, pGrid->GetCount());
    }
    return g.Push(L);
}

int lua_GridFromBase64(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridFromBase64";
    if (!lua_isstring(L, 1))
        return GridFailNil(L, szName, "data");
    size_t nText = 0;
    const char* szText = lua_tolstring(L, 1, &nText);
    if (nText == 0)
        return GridFailNil(L, szName, "len");
    const int32_t nLen = GridInlineInt(L, 2);
    int32_t nBits = GridInlineInt(L, 3);
    if (nBits == 0)
        nBits = 32;
    if (!GridIsPowerOf2(nBits))
        return GridFailNil(L, szName, szGridBitsPowerOf2);
    // A text longer than any side makes a side that no grid has.
    const int32_t nTextSide = nText > size_t(nMaxXMGridSide) ? INT32_MAX : int32_t(nText);
    const int32_t nSide = nLen != 0 && uint64_t(uint32_t(nLen)) < nText ? nLen : nTextSide;
    UnheldGrid g(CreateXMGridForBits(nBits, nSide));
    if (!g.Get())
        return GridFailNil(L, szName, szGridNotMade);
    BaseGrid* pGrid = g.Get();
    Base64Decode(szText, nText, pGrid->m_pData, pGrid->m_nDataSize, 1);
    if (pGrid->m_packing == Tamb::UInt1)
        ClearBitsPastCells(pGrid->m_pData, pGrid->GetCount());
    return g.Push(L);
}

} // namespace Kesh
