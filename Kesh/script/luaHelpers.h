// Small shared pieces of the script bindings: positional argument lists, the grid
// breadth-first search, angle normalisation, base64 blocks and the point order.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Tamb/math/mathGrid.h"
#include "Tamb/fs/fsBlock.h"
#include "Kesh/script/luaAsyncParams.h"

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

// A breadth-first search over a width x height grid of 4-connected cells.
class BfsSearch
{
public:
    // Decides whether a reached cell is expanded; may set m_bStop.
    using Visitor = bool (*)(void* pUser, int16_t x, int16_t y, int16_t nFromX, int16_t nFromY, int32_t nDistance);

    BfsSearch(uint16_t uWidth, uint16_t uHeight, Visitor pfnVisit, void* pUser);

    // Reports the cell to the visitor unless it is outside the grid or already visited.
    void BfsVisit(int16_t x, int16_t y, int16_t nFromX, int16_t nFromY);
    // Expands queued cells ring by ring until the queue empties or m_bStop is set.
    void BfsRun();

    int32_t m_nDistance = 0;
    bool m_bStop = false;

private:
    struct Entry
    {
        int16_t x, y, fromX, fromY;
    };
    std::deque<Entry> m_Queue;
    Tamb::BitGrid<1> m_Visited;
    uint16_t m_uWidth;
    uint16_t m_uHeight;
    int32_t m_nRingLeft = 0;
    Visitor m_pfnVisit;
    void* m_pUser;
};

// An angle in arc-minutes into -10799..10800.
int32_t NormalizeAngle(int32_t nAngle);

// Replace the block's bytes by their base64 text (line breaks written as '-') and back. Both
// take the reference over; null or an error text.
const char* EncodeBlockBase64(Tamb::BlockPtr pBlock);
const char* DecodeBlockBase64(Tamb::BlockPtr pBlock);

// Morton order of x and y (bits as unsigned, x before y at each bit), then z.
bool PointLess(const Tamb::Point& a, const Tamb::Point& b);

} // namespace Kesh
