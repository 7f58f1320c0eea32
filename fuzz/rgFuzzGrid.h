// The raster grid targets' shared check: what every grid a script can hold must satisfy,
// whatever made it. A broken invariant aborts the run.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "lua/lua.h"

namespace gridfuzz {

inline void CheckGrid(const Kesh::BaseGrid* g)
{
    const int32_t p = g->m_packing, n = g->m_nSize;
    bool bOk = p >= Tamb::UInt1 && p <= Tamb::Float32 && g->GetPacking() == p && n >= 0 &&
               n <= Kesh::nMaxXMGridSide && g->GetSize() == n && int64_t(g->m_nDataSize) == Kesh::XMGridDataSize(n, p) &&
               g->m_nDataSize <= g->GetAllocSize() && g->GetRefs() >= 1;
    if (bOk && g->GetAllocSize() > 0)
    {
        const auto* pData = static_cast<const uint8_t*>(g->m_pData);
        // Whole groups of four cells fit behind the data pointer.
        const int64_t nGroups = (g->GetCount() + 3) / 4;
        const int64_t nGroupBytes = p == Tamb::UInt1 ? (nGroups + 1) / 2 : nGroups * 4 * (p == Tamb::Int8 ? 1 : p == Tamb::Int16 ? 2 : 4);
        bOk = g->m_pBuffer && pData >= g->m_pBuffer && pData < g->m_pBuffer + 16 &&
              pData + nGroupBytes <= g->m_pBuffer + g->GetAllocSize() &&
              (p != Tamb::Float32 || reinterpret_cast<uintptr_t>(pData) % 16 == 0);
        // No bit past the last cell is set.
        const int64_t nCells = g->GetCount();
        if (bOk && p == Tamb::UInt1 && (nCells & 7))
            bOk = (pData[nCells >> 3] >> (nCells & 7)) == 0;
    }
    if (!bOk)
        std::abort();
}

// [-0, +0, -] FuzzCheck(...): every argument that is a grid value holding a grid is checked.
inline int l_FuzzCheck(lua_State* L)
{
    for (int i = 1, n = lua_gettop(L); i <= n; ++i)
    {
        Kesh::BaseGrid* g = nullptr;
        if (!Kesh::CheckXMGrid(L, i, g))
            CheckGrid(g);
    }
    return 0;
}

} // namespace gridfuzz
