// Breadth-first floods over the pass cells of a box: the script walks of reachability and the
// direct-reach flood that sample placement builds on. Game thread only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

class Terrain;

struct ReachCell
{
    int32_t x, y;   // cell
    int32_t ox, oy; // origin cell
};

// The pass grids a pf class tests, read in place: a cell is passable when it lies on every
// selected grid and is set there (a grid without storage answers its default everywhere).
class PassTest
{
public:
    void Init(const Terrain* pTerrain, uint32_t uPassFlags);
    // (x, y) inside the pass grids' common area, which the caller has checked.
    bool operator()(int64_t x, int64_t y) const
    {
        for (int i = 0; i < m_nGrids; ++i)
        {
            const Grid& g = m_aGrids[i];
            if (uint64_t(x) >= uint64_t(g.nWidth) || uint64_t(y) >= uint64_t(g.nHeight) ? !g.bDefault
                                                                                        : !((g.pWords[x + g.nWidth * (y >> 5)] >> (y & 31)) & 1))
                return false;
        }
        return !m_bNever;
    }

private:
    struct Grid
    {
        const uint32_t* pWords;
        int64_t nWidth, nHeight;
        bool bDefault; // the value off the grid
    };
    Grid m_aGrids[2] = {};
    int m_nGrids = 0;
    bool m_bNever = false;
};

// Cells [x0, x0 + w) x [y0, y0 + h) with one mark bit each. The marks cover only the part of
// the box on the pass grid: no cell beyond it is passable.
class ReachBox
{
public:
    // False when the marks cannot be allocated.
    bool Init(int64_t x0, int64_t y0, int64_t w, int64_t h, const Terrain* pTerrain, uint32_t uPassFlags);
    bool Inside(int64_t x, int64_t y) const { return x >= m_x0 && y >= m_y0 && x < m_x1 && y < m_y1; }
    // Inside the box and the pass grid, and passable there.
    bool Passable(int64_t x, int64_t y) const { return Markable(x, y) && m_Pass(x, y); }
    bool Marked(int64_t x, int64_t y) const
    {
        if (!Markable(x, y))
            return false;
        const uint64_t i = BitIndex(x, y);
        return (m_Bits[size_t(i >> 6)] >> (i & 63)) & 1;
    }
    void Mark(int64_t x, int64_t y)
    {
        if (!Markable(x, y))
            return;
        const uint64_t i = BitIndex(x, y);
        m_Bits[size_t(i >> 6)] |= uint64_t(1) << (i & 63);
    }
    // The direct-reach test: inside, unmarked, passable and no farther from the origin in steps
    // than the depth allows; marks the cell.
    bool TryDirect(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t nLevel)
    {
        // Cells off the marked part are never passable: outside the box or the pass grid.
        if (!Markable(x, y))
            return false;
        const uint64_t i = BitIndex(x, y);
        uint64_t& word = m_Bits[size_t(i >> 6)];
        const uint64_t bit = uint64_t(1) << (i & 63);
        if ((word & bit) || !m_Pass(x, y))
            return false;
        if (int64_t(nLevel) > std::abs(int64_t(x) - ox) + std::abs(int64_t(y) - oy) + 1)
            return false;
        word |= bit;
        return true;
    }

    int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    // The cells that can be marked: the box on the pass grid.
    void GetMarkable(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const
    {
        x0 = m_mx0, y0 = m_my0, x1 = m_mx1, y1 = m_my1;
    }

private:
    // On the marked part (which lies inside the box).
    bool Markable(int64_t x, int64_t y) const
    {
        return uint64_t(x - m_mx0) < uint64_t(m_mx1 - m_mx0) && uint64_t(y - m_my0) < uint64_t(m_my1 - m_my0);
    }
    uint64_t BitIndex(int64_t x, int64_t y) const { return uint64_t((y - m_my0) * (m_mx1 - m_mx0) + (x - m_mx0)); }
    int64_t m_mx0 = 0, m_my0 = 0, m_mx1 = 0, m_my1 = 0; // the marked part
    std::vector<uint64_t> m_Bits;
    PassTest m_Pass;
};

class ReachFlood
{
public:
    // Start cell, its own origin.
    void Queue(int32_t x, int32_t y) { Push({x, y, x, y}); }
    bool Empty() const { return m_nHead == m_nTail; }
    // Runs until the queue is empty or m_bStop is set; try(x, y, ox, oy, level) accepts a
    // neighbour, which is then queued with the origin of the cell it was reached from.
    template <class F>
    void Run(F&& tryCell)
    {
        if (m_nLevel == 0)
            m_nRemaining = int64_t(Size());
        ++m_nLevel;
        m_bStop = false;
        static constexpr int32_t kDX[4] = {1, 0, -1, 0}, kDY[4] = {0, -1, 0, 1};
        while (!Empty())
        {
            const ReachCell c = m_Ring[m_nHead & m_nMask];
            ++m_nHead;
            if (m_bStop)
                break;
            for (int i = 0; i < 4; ++i)
            {
                const int32_t nx = c.x + kDX[i], ny = c.y + kDY[i];
                if (tryCell(nx, ny, c.ox, c.oy, m_nLevel))
                    Push({nx, ny, c.ox, c.oy});
            }
            if (--m_nRemaining <= 0)
            {
                ++m_nLevel;
                m_nRemaining = int64_t(Size());
            }
        }
    }

    bool m_bStop = false;

private:
    // A ring of cells that doubles when full: only the front of the flood is kept.
    uint64_t Size() const { return m_nTail - m_nHead; }
    void Push(const ReachCell& c)
    {
        if (Size() == m_Ring.size())
            Grow();
        m_Ring[m_nTail & m_nMask] = c;
        ++m_nTail;
    }
    void Grow();

    std::vector<ReachCell> m_Ring;
    uint64_t m_nHead = 0, m_nTail = 0, m_nMask = 0;
    int32_t m_nLevel = 0;
    int64_t m_nRemaining = 0;
};

} // namespace Kesh
