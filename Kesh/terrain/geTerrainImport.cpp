// Height map imports from raw height files and from raster grid values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "raster/rgGrid.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

// Takes the computed height in 64 bits so that a value below zero or above the maximum lands on
// the limit; narrowing it first would wrap it to an unrelated height.
uint16_t ClampImported(int64_t v)
{
    return uint16_t(std::clamp<int64_t>(v, 0, Terrain::MAX_HEIGHT_SCALED));
}

} // namespace

// compute(source index, current height, out) -> false keeps the current height.
template <class F>
void Terrain::ImportHeights(bool bSmall, F&& compute)
{
    const int32_t w = m_nHMapWidth, h = m_nHMapHeight;
    // Each entry is current height XOR base height, so clearing them all makes the imported map
    // the new base, including cells the callback leaves at their old height.
    m_pHeightXor->Fill(0);
    for (int32_t y = 0; y < h; ++y)
    {
        uint16_t* pRow = m_pHeightMap + int64_t(y) * w;
        if (!bSmall)
        {
            for (int32_t x = 0; x < w; ++x)
                compute(int64_t(y) * w + x, pRow[x]);
            continue;
        }
        // A small source has one row and one column fewer than the map, so the last map row reads
        // source row h - 2 again. On a 5 by 5 map with 16 values, rows 3 and 4 both read indexes
        // 12 to 15.
        const int64_t nSrcRow = int64_t(std::min(y, h - 2)) * (w - 1);
        for (int32_t x = 0; x < w - 1; ++x)
            compute(nSrcRow + x, pRow[x]);
        // The last column copies its left neighbour, whatever a mask said there. This needs w of
        // at least 2, which the callers check before they pass bSmall as true.
        pRow[w - 1] = pRow[w - 2];
    }
    InvalidateAllHeight();
}

Tamb::ErrorText Terrain::ImportHeightMapRaw(const uint8_t* pBytes, uint64_t uSize, int32_t nMin, int32_t nMax)
{
    if (!m_pHeightMap || m_nHMapWidth < 2 || m_nHMapHeight < 2)
        return "Invalid Format";
    const uint64_t nCells = uint64_t(m_nHMapWidth - 1) * uint64_t(m_nHMapHeight - 1);
    const int32_t lo = int32_t(uint16_t(nMin)), hi = int32_t(uint16_t(nMax));
    if (uSize == nCells)
    {
        // Byte 0 gives lo and 255 gives about hi, with the fraction cut off. With lo 1000 and hi
        // 2000, byte 128 scales to 501.96 and the cell becomes 1501. A hi below lo makes f
        // negative and inverts the relief.
        const float f = float(hi - lo) * 0.003921569f;
        ImportHeights(true, [&](int64_t i, uint16_t& cell) {
            cell = ClampImported(lo + int64_t(float(pBytes[i]) * f));
        });
        return nullptr;
    }
    if (uSize == nCells * 2)
    {
        const float f = float(hi - lo) * 0.000015259022f;
        ImportHeights(true, [&](int64_t i, uint16_t& cell) {
            // The low byte comes first, whatever the byte order of the machine.
            const uint16_t v = uint16_t(pBytes[2 * i] | pBytes[2 * i + 1] << 8);
            cell = ClampImported(lo + int64_t(float(v) * f));
        });
        return nullptr;
    }
    return "Invalid Format";
}

Tamb::ErrorText Terrain::ImportHeightMapFile(const char* szPath, int32_t nMin, int32_t nMax)
{
    if (!szPath || !*szPath)
        return "file";
    Tamb::BlockPtr block;
    if (Tamb::ErrorText err = FS::Open(block, szPath, FS::OpenFlagsRead))
        return err;
    const uint64_t uSize = block->GetSize();
    // Clamped before the unsigned cast, since a size of 0 would otherwise turn into a huge cell
    // count.
    const uint64_t nCells = uint64_t(std::max(m_nHMapWidth - 1, 0)) * uint64_t(std::max(m_nHMapHeight - 1, 0));
    // The size decides before anything is read or cleared.
    if (nCells == 0 || (uSize != nCells && uSize != nCells * 2))
        return "Invalid Format";
    std::vector<uint8_t> bytes(uSize);
    if (Tamb::ErrorText err = block->Read(0, bytes.data(), uSize))
        return err;
    return ImportHeightMapRaw(bytes.data(), uSize, nMin, nMax);
}

namespace {

bool SourceSize(const Terrain& t, int64_t nCount, bool& bSmall)
{
    const int64_t w = t.GetHMapWidth(), h = t.GetHMapHeight();
    if (nCount == w * h)
        bSmall = false;
    else if (w >= 2 && h >= 2 && nCount == (w - 1) * (h - 1))
        bSmall = true;
    else
        return false;
    return true;
}

} // namespace

Tamb::ErrorText Terrain::ImportHeightMapInt16(const int16_t* pValues, int64_t nCount, int32_t nMin, int32_t nMax,
                                              const int16_t* pMask, int32_t nScale)
{
    if (nScale < 1 || nMax < nMin)
        return "Invalid Parameter";
    bool bSmall = false;
    if (!m_pHeightMap || !SourceSize(*this, nCount, bSmall))
        return "Invalid Format";
    const int64_t lo = uint16_t(nMin), range = int64_t(uint16_t(nMax)) - lo;
    ImportHeights(bSmall, [&](int64_t i, uint16_t& cell) {
        if (pMask && !pMask[i])
            return;
        // Multiplying before dividing keeps the precision. With lo 1000, range 2000 and nScale
        // 100, a value of 25 gives 1500, while -100 gives -1000 and is clamped to 0.
        cell = ClampImported(lo + int64_t(pValues[i]) * range / nScale);
    });
    return nullptr;
}

Tamb::ErrorText Terrain::ImportHeightMapFloat(const float* pValues, int64_t nCount, int32_t nMin, int32_t nMax,
                                              const float* pMask)
{
    if (nMax < nMin)
        return "Invalid Parameter";
    bool bSmall = false;
    if (!m_pHeightMap || !SourceSize(*this, nCount, bSmall))
        return "Invalid Format";
    const float lo = float(uint16_t(nMin)), range = float(uint16_t(nMax)) - lo;
    ImportHeights(bSmall, [&](int64_t i, uint16_t& cell) {
        if (pMask && pMask[i] == 0.0f)
            return;
        const float f = range * pValues[i] + lo;
        // The half is added away from zero to round to the nearest height, where the raw import
        // cuts the fraction off.
        cell = ClampImported(SaturateToInt(f < 0.0f ? f - 0.5f : f + 0.5f));
    });
    return nullptr;
}

} // namespace Kesh
