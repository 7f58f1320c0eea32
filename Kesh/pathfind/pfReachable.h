// Breadth-first floods over the pass cells of a box: the script walks of reachability and the
// direct-reach flood that sample placement builds on. Game thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

class Terrain;

struct ReachCell
{
    int32_t x, y;   // cell
    int32_t ox, oy; // origin cell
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
    bool Passable(int64_t x, int64_t y) const;
    bool Marked(int64_t x, int64_t y) const;
    void Mark(int64_t x, int64_t y);
    // The direct-reach test: inside, unmarked, passable and no farther from the origin in steps
    // than the depth allows; marks the cell.
    bool TryDirect(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t nLevel);

    int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    // The cells that can be marked: the box on the pass grid.
    void GetMarkable(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const
    {
        x0 = m_mx0, y0 = m_my0, x1 = m_mx1, y1 = m_my1;
    }

private:
    int64_t BitIndex(int64_t x, int64_t y) const { return (y - m_my0) * (m_mx1 - m_mx0) + (x - m_mx0); }
    int64_t m_mx0 = 0, m_my0 = 0, m_mx1 = 0, m_my1 = 0; // the marked part
    std::vector<uint64_t> m_Bits;
    const Terrain* m_pTerrain = nullptr;
    uint32_t m_uPassFlags = 0;
};

class ReachFlood
{
public:
    // Start cell, its own origin.
    void Queue(int32_t x, int32_t y) { m_Queue.push_back({x, y, x, y}); }
    bool Empty() const { return m_Queue.empty(); }
    // Runs until the queue is empty or m_bStop is set; try(x, y, ox, oy, level) accepts a
    // neighbour, which is then queued with the origin of the cell it was reached from.
    template <class F>
    void Run(F&& tryCell)
    {
        if (m_nLevel == 0)
            m_nRemaining = int64_t(m_Queue.size());
        ++m_nLevel;
        m_bStop = false;
        static constexpr int32_t kDX[4] = {1, 0, -1, 0}, kDY[4] = {0, -1, 0, 1};
        while (!m_Queue.empty())
        {
            const ReachCell c = m_Queue.front();
            m_Queue.pop_front();
            if (m_bStop)
                break;
            for (int i = 0; i < 4; ++i)
            {
                const int32_t nx = c.x + kDX[i], ny = c.y + kDY[i];
                if (tryCell(nx, ny, c.ox, c.oy, m_nLevel))
                    m_Queue.push_back({nx, ny, c.ox, c.oy});
            }
            if (--m_nRemaining <= 0)
            {
                ++m_nLevel;
                m_nRemaining = int64_t(m_Queue.size());
            }
        }
    }

    bool m_bStop = false;

private:
    std::deque<ReachCell> m_Queue;
    int32_t m_nLevel = 0;
    int64_t m_nRemaining = 0;
};

} // namespace Kesh
