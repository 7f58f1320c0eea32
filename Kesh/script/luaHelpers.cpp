#include "script/luaHelpers.h"

#include <algorithm>
#include <cstring>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbBase64.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

// ---- positional argument lists ----

LuaParamReader::LuaParamReader(lua_State* pL, std::vector<Tamb::Point>*& pPoints, Tamb::Point& pt, int32_t& n) : L(pL)
{
    // One vector for every call: the caller only looks at it until it returns.
    static std::vector<Tamb::Point> s_Points;
    pPoints = &s_Points;
    if (lua_gettop(L) != 3 || !LuaGetPointVector(L, 1, s_Points) || LuaGetPoint(L, 2, pt) || LuaGetInt(L, 3, n))
        m_szError = g_szLuaReadFailed;
}

LuaParamReader::LuaParamReader(lua_State* pL, Tamb::Point& a, Tamb::Point& b, Tamb::Point& c, Tamb::Point& d) : L(pL)
{
    if (lua_gettop(L) != 4 || LuaGetPoint(L, 1, a) || LuaGetPoint(L, 2, b) || LuaGetPoint(L, 3, c) ||
        LuaGetPoint(L, 4, d))
        m_szError = g_szLuaReadFailed;
}

// ---- breadth-first search ----

BfsSearch::BfsSearch(uint16_t uWidth, uint16_t uHeight, Visitor pfnVisit, void* pUser)
    : m_Visited(uWidth, uHeight, 0), m_uWidth(uWidth), m_uHeight(uHeight), m_pfnVisit(pfnVisit), m_pUser(pUser)
{
}

void BfsSearch::BfsVisit(int16_t x, int16_t y, int16_t nFromX, int16_t nFromY)
{
    // Coordinates are 16-bit cells taken as unsigned, so -1 lands outside every grid.
    const uint16_t ux = uint16_t(x), uy = uint16_t(y);
    if (ux >= m_uWidth || uy >= m_uHeight)
        return;
    if (m_Visited.Get(ux, uy))
        return;
    m_Visited.Set(ux, uy, 1);
    if (!m_pfnVisit(m_pUser, x, y, nFromX, nFromY, m_nDistance))
        return;
    m_Queue.push_back({x, y, nFromX, nFromY});
}

void BfsSearch::BfsRun()
{
    if (m_nDistance == 0)
        m_nRingLeft = int32_t(m_Queue.size());
    ++m_nDistance;
    m_bStop = false;
    while (!m_Queue.empty())
    {
        if (m_bStop)
            break;
        const Entry e = m_Queue.front();
        m_Queue.pop_front();
        // Neighbours wrap within 16 bits, the way the cells are stored.
        BfsVisit(int16_t(e.x + 1), e.y, e.x, e.y);
        BfsVisit(e.x, int16_t(e.y - 1), e.x, e.y);
        BfsVisit(int16_t(e.x - 1), e.y, e.x, e.y);
        BfsVisit(e.x, int16_t(e.y + 1), e.x, e.y);
        if (--m_nRingLeft == 0)
        {
            m_nRingLeft = int32_t(m_Queue.size());
            ++m_nDistance;
        }
    }
}

// ---- angles ----

int32_t NormalizeAngle(int32_t nAngle)
{
    constexpr int32_t kFullTurn = 21600;
    if (nAngle < -(kFullTurn - 1) || nAngle > kFullTurn - 1)
        nAngle %= kFullTurn;
    if (nAngle > kFullTurn / 2)
        return nAngle - kFullTurn;
    if (nAngle < -(kFullTurn / 2 - 1))
        return nAngle + kFullTurn;
    return nAngle;
}

// ---- base64 blocks ----

namespace {

void ReplaceBytes(char* p, size_t n, char cFrom, char cTo)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] == cFrom)
            p[i] = cTo;
}

// Blocks without contiguous memory go through copies.
const char* EncodeByCopy(Tamb::IBlock* pBlock, uint64_t n)
{
    std::vector<char> src(n), dst(2 * n + 4);
    if (Tamb::ErrorText e = pBlock->Read(0, src.data(), n))
        return e;
    const size_t m = Base64Encode(src.data(), n, dst.data());
    ReplaceBytes(dst.data(), m, '\n', '-');
    if (Tamb::ErrorText e = pBlock->SetSize(m))
        return e;
    return m ? pBlock->Write(0, dst.data(), m) : nullptr;
}

const char* DecodeByCopy(Tamb::IBlock* pBlock, uint64_t n)
{
    std::vector<char> src(n);
    if (Tamb::ErrorText e = pBlock->Read(0, src.data(), n))
        return e;
    ReplaceBytes(src.data(), n, '-', '\n');
    std::vector<char> dst(Base64Decode(src.data(), n, nullptr, 0, 0));
    Base64Decode(src.data(), n, dst.data(), dst.size(), 0);
    if (Tamb::ErrorText e = pBlock->SetSize(dst.size()))
        return e;
    return dst.empty() ? nullptr : pBlock->Write(0, dst.data(), dst.size());
}

} // namespace

const char* EncodeBlockBase64(Tamb::BlockPtr pBlock)
{
    if (!pBlock)
        return Tamb::ReturnError(Tamb::errBlockError, "no block");
    const uint64_t n = pBlock->GetSize();
    if (n > (SIZE_MAX - 4) / 3)
        return Tamb::ReturnError(Tamb::errAllocationError, "block of %llu bytes", static_cast<unsigned long long>(n));
    if (n == 0)
        return pBlock->SetSize(0);
    if (!pBlock->GetData())
        return EncodeByCopy(pBlock.Get(), n);
    // The text (at most 2n + 4 bytes with its NUL) is written behind the data, then moved down.
    if (Tamb::ErrorText e = pBlock->SetSize(3 * n + 4))
        return e;
    char* p = static_cast<char*>(pBlock->GetData());
    if (!p)
        return Tamb::ReturnError(Tamb::errBlockError, "no memory behind the block");
    const size_t m = Base64Encode(p, n, p + n);
    std::memmove(p, p + n, m);
    if (Tamb::ErrorText e = pBlock->SetSize(m))
        return e;
    if (m)
        ReplaceBytes(static_cast<char*>(pBlock->GetData()), m, '\n', '-');
    return nullptr;
}

const char* DecodeBlockBase64(Tamb::BlockPtr pBlock)
{
    if (!pBlock)
        return Tamb::ReturnError(Tamb::errBlockError, "no block");
    const uint64_t n = pBlock->GetSize();
    if (n == 0)
        return nullptr;
    char* p = static_cast<char*>(pBlock->GetData());
    if (!p)
        return DecodeByCopy(pBlock.Get(), n);
    ReplaceBytes(p, n, '-', '\n');
    // An unpadded last group counts three bytes even from a single digit, so the result can
    // outgrow the text: grow first, so that every byte of the result is a decoded one. In
    // place is safe: a group's bytes are written after its characters were read, and never
    // ahead of the reading position.
    const size_t m = Base64Decode(p, n, nullptr, 0, 0);
    if (m > n)
    {
        if (Tamb::ErrorText e = pBlock->SetSize(m))
            return e;
        p = static_cast<char*>(pBlock->GetData());
    }
    Base64Decode(p, n, p, std::max<size_t>(n, m), 0);
    return pBlock->SetSize(m);
}

// ---- point order ----

bool PointLess(const Tamb::Point& a, const Tamb::Point& b)
{
    const uint32_t dx = uint32_t(a.x) ^ uint32_t(b.x);
    const uint32_t dy = uint32_t(a.y) ^ uint32_t(b.y);
    if ((dx | dy) == 0)
        return a.z < b.z;
    // The highest differing bit decides; at the same bit x comes first, so y decides only when
    // its highest differing bit is above x's.
    const bool bYHigher = dx < dy && dx < (dx ^ dy);
    return bYHigher ? uint32_t(a.y) < uint32_t(b.y) : uint32_t(a.x) < uint32_t(b.x);
}

} // namespace Kesh
