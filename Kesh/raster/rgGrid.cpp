#include "raster/rgGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Kesh {

BaseGrid::~BaseGrid() { std::free(m_pData); }

void BaseGrid::Release()
{
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) <= 1)
        delete this;
}

int32_t SaturateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

int32_t CXMGrid::GetInt(int64_t i) const
{
    if (i < 0 || i >= GetCount())
        return 0;
    switch (m_packing)
    {
    case Tamb::UInt1:
        return (static_cast<const uint8_t*>(m_pData)[i >> 3] >> (i & 7)) & 1;
    case Tamb::Int8:
        return static_cast<const int8_t*>(m_pData)[i];
    case Tamb::Int16:
        return static_cast<const int16_t*>(m_pData)[i];
    default:
        return SaturateToInt(static_cast<const float*>(m_pData)[i]);
    }
}

float CXMGrid::GetFloatAt(int64_t i) const
{
    if (m_packing == Tamb::Float32)
        return i < 0 || i >= GetCount() ? 0.0f : static_cast<const float*>(m_pData)[i];
    return float(GetInt(i));
}

void CXMGrid::SetInt(int64_t i, int32_t v)
{
    if (i < 0 || i >= GetCount())
        return;
    switch (m_packing)
    {
    case Tamb::UInt1:
    {
        uint8_t& b = static_cast<uint8_t*>(m_pData)[i >> 3];
        b = uint8_t(v ? b | (1u << (i & 7)) : b & ~(1u << (i & 7)));
        break;
    }
    case Tamb::Int8:
        static_cast<int8_t*>(m_pData)[i] = int8_t(v);
        break;
    case Tamb::Int16:
        static_cast<int16_t*>(m_pData)[i] = int16_t(v);
        break;
    default:
        static_cast<float*>(m_pData)[i] = float(v);
        break;
    }
}

void CXMGrid::SetFloatAt(int64_t i, float f)
{
    if (m_packing == Tamb::Float32)
    {
        if (i >= 0 && i < GetCount())
            static_cast<float*>(m_pData)[i] = f;
        return;
    }
    SetInt(i, SaturateToInt(f));
}

float CXMGrid::GetFloat(float x, float y) const
{
    if (m_nSize <= 0 || !(x == x) || !(y == y))
        return 0.0f;
    const float fLast = float(m_nSize - 1);
    x = std::clamp(x, 0.0f, fLast);
    y = std::clamp(y, 0.0f, fLast);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int32_t x1 = std::min(x0 + 1, m_nSize - 1), y1 = std::min(y0 + 1, m_nSize - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](int32_t cx, int32_t cy) { return GetFloatAt(int64_t(cy) * m_nSize + cx); };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

void CXMGrid::MinMax(float& fMin, float& fMax) const
{
    fMin = std::numeric_limits<float>::max();
    fMax = -std::numeric_limits<float>::max();
    for (int64_t i = 0, n = GetCount(); i < n; ++i)
    {
        const float f = GetFloatAt(i);
        if (f < fMin)
            fMin = f;
        if (f > fMax)
            fMax = f;
    }
}

CXMGrid* CreateXMGrid(int32_t nSide, int32_t nPacking)
{
    if (nPacking < Tamb::UInt1 || nPacking > Tamb::Float32 || nSide < 0 || nSide > nMaxXMGridSide)
        return nullptr;
    const int64_t nCells = int64_t(nSide) * nSide;
    static constexpr int32_t aBytes[] = {0, 1, 2, 4};
    const size_t nBytes = nPacking == Tamb::UInt1 ? size_t((nCells + 7) / 8) : size_t(nCells) * aBytes[nPacking];
    void* pData = nBytes ? std::calloc(nBytes, 1) : nullptr;
    if (nBytes && !pData)
        return nullptr;
    CXMGrid* g = new (std::nothrow) CXMGrid();
    if (!g)
    {
        std::free(pData);
        return nullptr;
    }
    g->m_packing = nPacking;
    g->m_nSize = nSide;
    g->m_pData = pData;
    return g;
}

int32_t PackingFromBits(int32_t nBits)
{
    switch (nBits)
    {
    case 1:
        return Tamb::UInt1;
    case 8:
        return Tamb::Int8;
    case 16:
        return Tamb::Int16;
    case 32:
        return Tamb::Float32;
    default:
        return -1;
    }
}

} // namespace Kesh
