// The random-position collectors of the integer packings and the integer noise cells.
#include <cstdint>

#include "Tamb/math/mathRandom.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridStats.h"
#include "raster/rgKernels.h"
#include "raster/rgQueries.h"

namespace Kesh {

// Collects the indices of cells whose value lies in (m_nMin, m_nMax], and overwrites cells with
// scaled random numbers. The two collectors append to the shared g_RandomPosCandidates and do not
// empty it, so candidates from successive runs add up. They carry m_nIndex from call to call, so
// the runs of one grid must arrive in cell order for the indices to be right.
template <int P>
void GridRandomPos(GridRandomPosParams* pRecord, const void* pCells, int32_t nCount)
{
    const int32_t lo = pRecord->m_nMin, hi = pRecord->m_nMax;
    int32_t nIndex = pRecord->m_nIndex;
    for (int32_t i = 0; i < nCount; ++i, ++nIndex)
    {
        const int32_t v = GridReadCell<P>(pCells, i);
        if (lo < v && v <= hi)
            g_RandomPosCandidates.push_back(int64_t(nIndex));
    }
    pRecord->m_nIndex = nIndex;
}

// The index grows for cells the mask rejects too, so it stays a position in the grid and not a
// rank among the selected cells.
template <int P, int M>
void GridRandomPosMasked(GridRandomPosParams* pRecord, const void* pCells, const void* pMask, int32_t nCount)
{
    const int32_t lo = pRecord->m_nMin, hi = pRecord->m_nMax;
    int32_t nIndex = pRecord->m_nIndex;
    for (int32_t i = 0; i < nCount; ++i, ++nIndex)
    {
        const int32_t v = GridReadCell<P>(pCells, i);
        if (lo < v && v <= hi && GridReadCell<M>(pMask, i) != 0)
            g_RandomPosCandidates.push_back(int64_t(nIndex));
    }
    pRecord->m_nIndex = nIndex;
}

template <int P>
void GridNoise(const GridNoiseParams* pRecord, void* pCells, int32_t nCount)
{
    Tamb::IRandomGenerator* pRandom = pRecord->m_pGenerator;
    const int64_t a = pRecord->m_nAmplitude;
    for (int32_t i = 0; i < nCount; ++i)
    {
        const int64_t b = int64_t(pRandom->Next()) * a;
        // Division truncates toward zero, so half the divisor is added first, with the sign of b,
        // to round to the nearest. With a = 3 and a draw of 1073741824, b is 3221225472, about 1.5
        // divisors, and q becomes 2; with a = -3 it becomes -2.
        const int64_t q = (b >= 0 ? b + 1073741823 : b - 1073741823) / 2147483647;
        GridStoreCell<P>(pCells, i, int32_t(uint32_t(uint64_t(q))));
    }
}

#define KESH_GRID_RANDOM_MASKED(P)                                                                               \
    template void GridRandomPosMasked<P, Tamb::UInt1>(GridRandomPosParams*, const void*, const void*, int32_t);  \
    template void GridRandomPosMasked<P, Tamb::Int8>(GridRandomPosParams*, const void*, const void*, int32_t);   \
    template void GridRandomPosMasked<P, Tamb::Int16>(GridRandomPosParams*, const void*, const void*, int32_t);
#define KESH_GRID_RANDOM_MEMBERS(P)                                                                              \
    template void GridRandomPos<P>(GridRandomPosParams*, const void*, int32_t);                                  \
    template void GridNoise<P>(const GridNoiseParams*, void*, int32_t);                                          \
    KESH_GRID_RANDOM_MASKED(P)

// Five instances for each packing, one plain collector, one noise kernel and three mask forms:
// fifteen in all.
KESH_GRID_RANDOM_MEMBERS(Tamb::UInt1)
KESH_GRID_RANDOM_MEMBERS(Tamb::Int8)
KESH_GRID_RANDOM_MEMBERS(Tamb::Int16)

#undef KESH_GRID_RANDOM_MEMBERS
#undef KESH_GRID_RANDOM_MASKED

} // namespace Kesh
