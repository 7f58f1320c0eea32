// Small-area removal and super cells on the "CPU Task" queue. Pass-grid words hold 32 rows of one
// column; sub-tasks are cut so that no two of them ever write the same word, and while they run
// every access to the shared pass grid is a relaxed atomic one (others read what one erases).
#include "terrain/gePassTasks.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "Tamb/base/tbTask.h"
#include "terrain/geWalkSurfaces.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

namespace {

// Turns small enclosed pockets of passable cells impassable and rebuilds the super-cell bits, for
// one pass grid or for the terrain's two side by side. The pocket pass gives each sub-task a
// private copy of a window, measures regions on the copy and erases from the grid the small ones
// that start in the sub-task's inner box; those that leave that box wait until after the join. The
// super-cell pass cuts its box into column strips, writes the single-region bits first and then
// the links that read them, with the links across strip seams after the join.
uint32_t* Words(PassGrid& g)
{
    return const_cast<uint32_t*>(g.GetData());
}

// Row y is bit y & 31 of word row y / 32: in a grid 100 cells wide, cell (5, 70) is bit 6 of word
// 5 + 100 * 2 = 205.
uint32_t& WordOf(PassGrid& g, int32_t x, int32_t y)
{
    return Words(g)[int64_t(x) + int64_t(g.GetWidth()) * (y / 32)];
}

uint32_t LoadShared(uint32_t& w)
{
    return std::atomic_ref<uint32_t>(w).load(std::memory_order_relaxed);
}

bool SharedBit(PassGrid& g, int32_t x, int32_t y)
{
    return (LoadShared(WordOf(g, x, y)) >> (y & 31)) & 1;
}

void ClearSharedBit(PassGrid& g, int32_t x, int32_t y)
{
    // The bit is cleared in one indivisible step, so a sub-task copying this word at the same
    // moment reads it before or after the change.
    std::atomic_ref<uint32_t>(WordOf(g, x, y)).fetch_and(~(1u << (y & 31)), std::memory_order_relaxed);
}

// Erases the 4-connected region at (x, y) by row spans, through atomic accesses.
void EraseSharedRegion(PassGrid& g, int32_t x, int32_t y, std::vector<int32_t>& stack)
{
    const int32_t W = g.GetWidth(), H = g.GetHeight();
    stack.clear();
    // Clears each run of set cells that touches columns nFrom to nTo - 1 of the row and pushes it
    // as left, right (exclusive), row. Cells are cleared before their run is pushed, so no run is
    // entered twice and the loop below ends.
    auto clearRuns = [&](int32_t nFrom, int32_t nTo, int32_t row) {
        for (int32_t c = nFrom; c < nTo; ++c)
        {
            if (!SharedBit(g, c, row))
                continue;
            int32_t left = c;
            // Only a run already set at nFrom can begin further left; a later one starts just
            // after a clear cell. To the right a run may go on past nTo.
            if (c == nFrom)
                while (left > 0 && SharedBit(g, left - 1, row))
                    ClearSharedBit(g, --left, row);
            while (c < W && SharedBit(g, c, row))
                ClearSharedBit(g, c++, row);
            stack.insert(stack.end(), {left, c, row});
        }
    };
    if (x < 0 || y < 0 || x >= W || y >= H)
        return;
    clearRuns(x, x + 1, y);
    while (!stack.empty())
    {
        // Popped in reverse order of the push, and read before the resize drops the three values.
        const int32_t row = stack.back(), right = stack[stack.size() - 2], left = stack[stack.size() - 3];
        stack.resize(stack.size() - 3);
        if (row > 0)
            clearRuns(left, right, row - 1);
        if (row + 1 < H)
            clearRuns(left, right, row + 1);
    }
}

// The window copy's regions, measured and erased by vertical runs within column words: the
// region's cells, area and bounds (maximum exclusive) are those the grid's own MeasureRegion
// gives, at a fraction of the work per cell.
class WindowBits
{
public:
    WindowBits(uint32_t* pWords, int32_t w, int32_t h) : m_p(pWords), m_w(w), m_h(h) {}

    uint32_t& Word(int32_t x, int32_t k) const { return m_p[size_t(k) * m_w + x]; }
    // First and last row of the vertical run through the set cell (x, r).
    int32_t RunLast(int32_t x, int32_t r) const
    {
        for (int32_t k = r >> 5;; ++k)
        {
            const int32_t b = k == (r >> 5) ? (r & 31) : 0;
            // The shift brings row b to bit 0 and zeros in from above, so b + n reaches 32 only
            // when the run fills the rest of the word and may go on in the next. Rows 30 to 33,
            // asked from 30: word 0 gives 30 + 2 = 32, word 1 gives n = 2, and the result is 32 +
            // 0 + 2 - 1 = 33.
            const int32_t n = std::countr_one(Word(x, k) >> b);
            if (b + n < 32 || 32 * (k + 1) >= m_h)
                return std::min(32 * k + b + n - 1, m_h - 1);
        }
    }
    int32_t RunFirst(int32_t x, int32_t r) const
    {
        for (int32_t k = r >> 5;; --k)
        {
            const int32_t b = k == (r >> 5) ? (r & 31) : 31;
            // The mirror image: row b moves to bit 31 and ones are counted downwards. Rows 30 to
            // 33, asked from 33: in word 1 b = 1 and n = 2 exceeds it, so word 0 follows with b =
            // 31, n = 2 and gives 31 - 2 + 1 = 30.
            const int32_t n = std::countl_one(Word(x, k) << (31 - b));
            if (n <= b || k == 0)
                return 32 * k + b - n + 1;
        }
    }
    void ClearRun(int32_t x, int32_t r0, int32_t r1) const
    {
        for (int32_t k = r0 >> 5; k <= r1 >> 5; ++k)
            Word(x, k) &= ~RowMask(k, r0, r1);
    }
    // Bits of word k that fall in rows r0 to r1, both included; the word must overlap that range,
    // or the shifts go out of bounds. Rows 30 to 33 give bits 30 and 31 in word 0 and bits 0 and 1
    // in word 1.
    static uint32_t RowMask(int32_t k, int32_t r0, int32_t r1)
    {
        const int32_t lo = std::max(r0 - 32 * k, 0), hi = std::min(r1 - 32 * k, 31);
        return (hi == 31 ? ~0u : (2u << hi) - 1) & ~((1u << lo) - 1);
    }

private:
    uint32_t* m_p;
    int32_t m_w, m_h;
};

// Flood fill over vertical runs that erases the region from the window as it counts. Returns the
// area in cells, or 0 with the box left alone when (x, y) is clear.
int32_t MeasureWindowRegion(uint32_t* pWords, int32_t w, int32_t h, int32_t x, int32_t y, std::vector<int32_t>& stack,
                            Box& box)
{
    const WindowBits bits(pWords, w, h);
    if (!((bits.Word(x, y >> 5) >> (y & 31)) & 1))
        return 0;
    stack.clear();
    int32_t nArea = 0, mx = x, Mx = x, my = y, My = y;
    // Takes the whole vertical run through a set cell: clears it, adds it to the area and bounds,
    // and stacks it so that its side columns are looked at later.
    auto take = [&](int32_t cx, int32_t r) {
        const int32_t r0 = bits.RunFirst(cx, r), r1 = bits.RunLast(cx, r);
        bits.ClearRun(cx, r0, r1);
        nArea += r1 - r0 + 1;
        mx = std::min(mx, cx), Mx = std::max(Mx, cx), my = std::min(my, r0), My = std::max(My, r1);
        stack.insert(stack.end(), {cx, r0, r1});
    };
    take(x, y);
    while (!stack.empty())
    {
        const int32_t r1 = stack.back(), r0 = stack[stack.size() - 2], cx = stack[stack.size() - 3];
        stack.resize(stack.size() - 3);
        for (const int32_t nx : {cx - 1, cx + 1})
        {
            if (nx < 0 || nx >= w)
                continue;
            // Looks for set cells beside the run, in the same rows only, so diagonal contact does
            // not join regions. The word is read again after each take, which clears at least the
            // bit just found.
            for (int32_t k = r0 >> 5; k <= r1 >> 5; ++k)
                for (uint32_t m; (m = bits.Word(nx, k) & WindowBits::RowMask(k, r0, r1)) != 0;)
                    take(nx, 32 * k + std::countr_zero(m));
        }
    }
    box = Box(Point(mx, my), Point(Mx + 1, My + 1));
    return nArea;
}

} // namespace

// ---------------------------------------------------------------- small passable areas

class RemoveSmallPassAreasTask final : public Tamb::Task
{
public:
    // The inner box holds the cells whose pockets this sub-task owns; the outer box is the window
    // it reads, with a margin that lets it see whether those pockets are closed.
    void Init(PassGrid* pGrid, const Box& inner, const Box& outer, int32_t nBorder)
    {
        m_pGrid = pGrid;
        m_Inner = inner;
        m_Outer = outer;
        m_nBorder = nBorder;
        m_Deferred.clear();
    }
    void Run() override;

    // Grid cells, one per small region that leaves the inner box. Read by the calling thread once
    // the sub-task has finished.
    std::vector<Point> m_Deferred;

private:
    void Measure(int32_t wx, int32_t wy);

    PassGrid* m_pGrid = nullptr;
    Box m_Inner, m_Outer;
    int32_t m_nBorder = 0;
    std::vector<uint32_t> m_Words; // the window copy, laid out as a pass grid of its size
    int32_t m_nWindowW = 0, m_nWindowH = 0;
    std::vector<int32_t> m_Stack;
};

// Copies the window, then walks the copy for regions to measure. Working on a copy lets regions be
// erased while they are measured, even the ones that turn out to stay in the grid.
void RemoveSmallPassAreasTask::Run()
{
    const int32_t w = m_Outer.max.x - m_Outer.min.x, h = m_Outer.max.y - m_Outer.min.y;
    if (w <= 0 || h <= 0 || m_Inner.max.x <= m_Inner.min.x || m_Inner.max.y <= m_Inner.min.y)
        return;
    // The window starts on a 32-row boundary: its word rows are the grid's.
    const int32_t nWordRows = (h + 31) / 32, nGridW = m_pGrid->GetWidth(), r0 = m_Outer.min.y / 32;
    m_Words.resize(size_t(w) * nWordRows);
    m_nWindowW = w;
    m_nWindowH = h;
    uint32_t* src = Words(*m_pGrid);
    for (int32_t k = 0; k < nWordRows; ++k)
        for (int32_t x = 0; x < w; ++x)
            m_Words[size_t(k) * w + x] = LoadShared(src[int64_t(m_Outer.min.x + x) + int64_t(nGridW) * (r0 + k)]);

    // Rows past the window's end in its last word row stay clear.
    if (h % 32)
        for (int32_t x = 0; x < w; ++x)
            m_Words[size_t(nWordRows - 1) * w + x] &= (1u << (h % 32)) - 1;

    // Every region whose cells reach the inner rows from the inner columns on; the copy is erased
    // as regions are measured, so each is met once.
    const int32_t iy0 = m_Inner.min.y - m_Outer.min.y, iy1 = std::min(m_Inner.max.y - m_Outer.min.y, h);
    // The columns run on to the window's end, past the inner box: a pocket's leftmost cells may
    // lie below the inner rows, so that its first cell inside those rows is in a column further
    // right.
    const int32_t ix0 = std::max(0, m_Inner.min.x - m_Outer.min.x);
    for (int32_t x = ix0; x < w; ++x)
        for (int32_t k = iy0 / 32; k <= (iy1 - 1) / 32; ++k)
        {
            const int32_t lo = std::max(iy0 - 32 * k, 0), hi = std::min(iy1 - 32 * k, 32);
            // Bits lo to hi - 1 of the word. A full word is handled apart because shifting a
            // 32-bit value by 32 is undefined.
            const uint32_t mask = (hi >= 32 ? ~0u : (1u << hi) - 1) & ~((1u << lo) - 1);
            for (uint32_t word; (word = m_Words[size_t(k) * w + x] & mask) != 0;)
                Measure(x, 32 * k + std::countr_zero(word));
        }
}

// Measures the region at a window cell and decides its fate in the grid. By then the copy has lost
// the region, so a rejected one is not met again.
void RemoveSmallPassAreasTask::Measure(int32_t wx, int32_t wy)
{
    const int32_t w = m_nWindowW, h = m_nWindowH;
    Box r;
    const int32_t nArea = MeasureWindowRegion(m_Words.data(), w, h, wx, wy, m_Stack, r);
    // The limits themselves still count as small: 1023 cells pass, and so does a side of 63.
    if (nArea > nSmallAreaMaxCells || r.max.x - r.min.x > nSmallAreaMaxSide || r.max.y - r.min.y > nSmallAreaMaxSide)
        return;
    // A region on the window's edge may go on outside it, so its true size is unknown and it
    // stays. At the grid's own border this also keeps pockets that touch the border.
    if (r.min.x <= 0 || r.max.x >= w || r.min.y <= 0 || r.max.y >= h)
        return;
    const int32_t x0 = m_Outer.min.x + r.min.x, y0 = m_Outer.min.y + r.min.y;
    const int32_t x1 = m_Outer.min.x + r.max.x, y1 = m_Outer.min.y + r.max.y;
    // The owner is the sub-task whose inner box holds the minimum corner of the region's bounds,
    // so overlapping windows do not handle one pocket twice. Half-erased remains of a neighbour's
    // pocket fail here too, because direct erasing stays within the eraser's own inner box.
    if (x0 < m_Inner.min.x || x0 >= m_Inner.max.x || y0 < m_Inner.min.y || y0 >= m_Inner.max.y)
        return;
    // Walk surfaces nearby may join the pocket to the rest.
    const int64_t b = m_nBorder;
    if (GetWalkSurfaces().HasBlocksInBox(Box(Point(int32_t(b + 50 * int64_t(x0)), int32_t(b + 50 * int64_t(y0))),
                                             Point(int32_t(b + 50 * int64_t(x1)), int32_t(b + 50 * int64_t(y1))))))
        return;
    const Point start(m_Outer.min.x + wx, m_Outer.min.y + wy);
    // Inside the inner box no other sub-task writes these words, so the region can go at once. One
    // that crosses the far edge shares words with a neighbour and has to wait for the join.
    if (x1 <= m_Inner.max.x && y1 <= m_Inner.max.y)
        EraseSharedRegion(*m_pGrid, start.x, start.y, m_Stack);
    else
        m_Deferred.push_back(start);
}

// Carries the whole pocket pass for one grid to the queue, with its own copy of the cell box.
class RemoveGridSmallPassAreasTask final : public Tamb::Task
{
public:
    RemoveGridSmallPassAreasTask(PassGrid* pGrid, const Box& cells, int32_t nBorder)
        : m_pGrid(pGrid), m_Box(cells), m_nBorder(nBorder)
    {
    }
    void Run() override { RemoveGridSmallPassAreas(*m_pGrid, m_Box, m_nBorder); }

private:
    PassGrid* m_pGrid;
    Box m_Box;
    int32_t m_nBorder;
};

void RemoveGridSmallPassAreas(PassGrid& grid, const Box& box, int32_t nBorder)
{
    // A margin of 64 cells is wider than the largest small pocket, so one that starts in the box
    // fits with a clear cell to spare. The first row is rounded down to a multiple of 32 to match
    // the grid's words.
    const int32_t x0 = std::max(0, box.min.x - 64), y0 = std::max(0, ((box.min.y - 64) / 32) * 32);
    const int32_t x1 = std::min(grid.GetWidth(), box.max.x + 64), y1 = std::min(grid.GetHeight(), box.max.y + 64);
    const int64_t W = x1 - x0, H = y1 - y0;
    if (W <= 0 || H <= 0 || box.max.x <= box.min.x || box.max.y <= box.min.y)
        return;
    // About one sub-task per 2^20 window cells, rounded to nearest: 1024 x 1024 gives 1, 1536 x
    // 1024 gives 2.
    const int n = int(std::clamp<int64_t>((W * H + (int64_t(1) << 19)) >> 20, 1, nMaxPassSubTasks));
    RemoveSmallPassAreasTask tasks[2 * nMaxPassSubTasks];
    int nTasks = 0;
    const Box window(Point(x0, y0), Point(x1, y1));
    if (n == 1)
    {
        tasks[nTasks++].Init(&grid, box, window, nBorder);
        tasks[0].Run();
    }
    else
    {
        // Rows are the whole square root of n and columns share out the rest: n = 7 gives 2 rows
        // of 3, six sub-tasks, so the count stays within n.
        int rows = 1;
        while ((rows + 1) * (rows + 1) <= n)
            ++rows;
        const int columns = n / rows;
        int32_t yPrev = 0;
        for (int r = 0; r < rows; ++r)
        {
            const bool bLastRow = r == rows - 1;
            // Row cuts fall on multiples of 32, which keeps vertical neighbours out of each
            // other's words. With y0 = 0, H = 3000 and two rows, the cut at 1500 moves to 1504.
            const int32_t e = bLastRow ? y1 : int32_t(std::min<int64_t>(y0 + 32 * ((((r + 1) * H / rows) + 31) / 32), y1));
            const int32_t s = r == 0 ? box.min.y : yPrev;
            // Above, 32 rows keep the window on a word boundary and show whether an owned pocket
            // is closed there. Below, 64 rows hold a 63-row pocket that starts in the last inner
            // row.
            const int32_t o0 = r == 0 ? y0 : yPrev - 32, o1 = bLastRow ? y1 : std::min(e + 64, y1);
            int32_t xPrev = 0;
            for (int c = 0; c < columns; ++c)
            {
                const bool bLastColumn = c == columns - 1;
                const int32_t f = bLastColumn ? x1 : int32_t(x0 + ((c + 1) * W) / columns);
                const int32_t g = c == 0 ? box.min.x : xPrev;
                // One column is enough on the left: an owned pocket starts at g or later, which is
                // window column 1 or more.
                const int32_t h0 = c == 0 ? x0 : xPrev - 1, h1 = bLastColumn ? x1 : std::min(f + 64, x1);
                // Rounding can push a cut to the window's end and leave nothing for the next row;
                // such empty boxes get no sub-task.
                if (f > g && e > s)
                    tasks[nTasks++].Init(&grid, Box(Point(g, s), Point(f, e)), Box(Point(h0, o0), Point(h1, o1)),
                                         nBorder);
                xPrev = f;
            }
            yPrev = e;
        }
        Tamb::Task* list[2 * nMaxPassSubTasks];
        for (int i = 0; i < nTasks; ++i)
            list[i] = &tasks[i];
        Tamb::g_CPUTaskQueue.PushMany(list, nTasks);
        Tamb::Task join;
        // The join task depends on the whole list, so one wait covers it. The wait must come
        // before the deferred lists are read and before the local tasks go out of scope.
        Tamb::g_CPUTaskQueue.Push(&join, list, nTasks);
        Tamb::WaitForTask(&join);
    }
    // Regions reaching past their owner's inner box, one after another.
    std::vector<int32_t> stack;
    for (int i = 0; i < nTasks; ++i)
        for (const Point& p : tasks[i].m_Deferred)
            grid.MeasureRegion(p.x, p.y, stack);
}

// ---------------------------------------------------------------- super cells

namespace {

// side x side cells of the grid from (x0, y0) as bytes 0 / 1; outside cells read as the default.
void LoadWindow(PassGrid& g, int32_t x0, int32_t y0, int32_t side, uint8_t* out)
{
    const int32_t W = g.GetWidth(), H = g.GetHeight();
    // With the block wholly inside the grid the bits are read straight from the words; otherwise
    // Get supplies the value of cells outside.
    if (x0 >= 0 && y0 >= 0 && x0 + side <= W && y0 + side <= H && g.GetData())
    {
        const uint32_t* d = g.GetData();
        for (int32_t x = 0; x < side; ++x)
            for (int32_t y = 0; y < side; ++y)
            {
                const int32_t gy = y0 + y;
                out[y * side + x] = uint8_t((d[int64_t(x0 + x) + int64_t(W) * (gy / 32)] >> (gy & 31)) & 1);
            }
        return;
    }
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            out[y * side + x] = g.Get(x0 + x, y0 + y) != 0 ? 1 : 0;
}

// The ring of the block at (o, o) of 16 cells inside a side x side window, clockwise from its
// top-left corner; flood fills within the whole window.
int32_t CountRing(uint8_t* win, int32_t side, int32_t o, std::vector<int32_t>& work)
{
    int32_t nCount = 0;
    // Returns true when a second region is found. The first region met is filled with 2 across the
    // window, so a later ring cell that still holds 1 cannot be connected to it.
    auto visit = [&](int32_t x, int32_t y) {
        if (win[y * side + x] != 1)
            return false;
        if (nCount > 0)
            return true;
        FloodFillByteGrid(win, side, side, x, y, 2, work);
        nCount = 1;
        return false;
    };
    // Each side covers 15 cells and leaves its last corner to the next, so the 60 ring cells are
    // visited once.
    const int32_t e = o + 15;
    for (int32_t x = o; x < e; ++x)
        if (visit(x, o))
            return 2;
    for (int32_t y = o; y < e; ++y)
        if (visit(e, y))
            return 2;
    for (int32_t x = e; x > o; --x)
        if (visit(x, e))
            return 2;
    for (int32_t y = e; y > o; --y)
        if (visit(o, y))
            return 2;
    return nCount;
}

struct SuperGrids
{
    PassGrid* pPass;
    PassGrid* pSingle;
    PassGrid* pRight;
    PassGrid* pDown;
    bool bWhole;

    bool Passable(int32_t x, int32_t y) const { return pPass->Get(x, y) != 0; }
    // A whole rebuild starts from grids filled with 0, so clear results need no write. In a
    // partial one they must overwrite the old bit.
    void Write(PassGrid* g, int32_t X, int32_t Y, bool bSet) const
    {
        if (bSet || !bWhole)
            g->Set(X, Y, bSet ? 1 : 0);
    }
    // Linked when at least one of the two super cells is single and some column is passable on
    // both sides of their edge; for Y = 2 those are cell rows 47 and 48.
    void DownLink(int32_t X, int32_t Y) const
    {
        bool bSet = false;
        if (pSingle->Get(X, Y) || pSingle->Get(X, Y + 1))
            for (int32_t x = 16 * X; x < 16 * X + 16 && !bSet; ++x)
                bSet = Passable(x, 16 * Y + 15) && Passable(x, 16 * Y + 16);
        Write(pDown, X, Y, bSet);
    }
    void RightLink(int32_t X, int32_t Y) const
    {
        bool bSet = false;
        if (pSingle->Get(X, Y) || pSingle->Get(X + 1, Y))
            for (int32_t y = 16 * Y; y < 16 * Y + 16 && !bSet; ++y)
                bSet = Passable(16 * X + 15, y) && Passable(16 * X + 16, y);
        Write(pRight, X, Y, bSet);
    }
};

} // namespace

int32_t CountSuperCellBorderComponents(PassGrid& grid, int32_t x0, int32_t y0, std::vector<int32_t>& work)
{
    uint8_t win[16 * 16];
    LoadWindow(grid, x0, y0, 16, win);
    return CountRing(win, 16, 0, work);
}

int32_t CountSuperCellBorderComponentsInContext(PassGrid& grid, int32_t x0, int32_t y0, std::vector<int32_t>& work)
{
    // 12 + 16 + 12 = 40 cells a side, with the block at offset 12.
    uint8_t win[40 * 40];
    LoadWindow(grid, x0 - 12, y0 - 12, 40, win);
    return CountRing(win, 40, 12, work);
}

class UpdateSuperCellsPatchTask final : public Tamb::Task
{
public:
    void Init(const SuperGrids& grids, const Box& patch, const Box& parent)
    {
        m_Grids = grids;
        m_Patch = patch;
        m_Parent = parent;
    }
    void Run() override;

private:
    SuperGrids m_Grids{};
    Box m_Patch, m_Parent;
    std::vector<int32_t> m_Work;
};

// Single-region bits come first for the whole patch because the links read them. Patches are
// column strips, and a word belongs to one column, so patches do not write the same words.
void UpdateSuperCellsPatchTask::Run()
{
    const SuperGrids& g = m_Grids;
    const Box& p = m_Patch;
    for (int32_t Y = p.min.y; Y < p.max.y; ++Y)
        for (int32_t X = p.min.x; X < p.max.x; ++X)
        {
            int32_t n = CountSuperCellBorderComponents(*g.pPass, 16 * X, 16 * Y, m_Work);
            // The wider window can only join regions, never split them, so it is tried just for
            // blocks that counted more than one.
            if (n > 1)
                n = CountSuperCellBorderComponentsInContext(*g.pPass, 16 * X, 16 * Y, m_Work);
            g.Write(g.pSingle, X, Y, n == 1);
        }
    const int32_t sw = g.pSingle->GetWidth(), sh = g.pSingle->GetHeight();
    // Starts one row above the patch, since those down links depend on the patch's first row. The
    // grid's last row has nothing below it and is left out.
    for (int32_t Y = std::max(0, p.min.y - 1); Y < std::min(p.max.y, sh - 1); ++Y)
        for (int32_t X = p.min.x; X < p.max.x; ++X)
            g.DownLink(X, Y);
    // The link across the patch's right seam waits for the neighbour's single-region bits.
    const int32_t S = std::max(0, p.min.x == m_Parent.min.x ? p.min.x - 1 : p.min.x);
    // The leftmost patch also redoes the column left of the box, whose right links look into it.
    // An inner patch stops one column short of its seam, and the grid's last column has no right
    // link.
    const int32_t E = std::min(sw - 1, p.max.x != m_Parent.max.x ? p.max.x - 1 : p.max.x);
    for (int32_t Y = p.min.y; Y < p.max.y; ++Y)
        for (int32_t X = S; X < E; ++X)
            g.RightLink(X, Y);
}

class UpdateSuperCellsTask final : public Tamb::Task
{
public:
    UpdateSuperCellsTask(PassGrid* pGrid, PassGrid* const pSuper[3], const Box& superBox)
        : m_pGrid(pGrid), m_pSuper{pSuper[0], pSuper[1], pSuper[2]}, m_Box(superBox)
    {
    }
    void Run() override { UpdateGridSuperCells(*m_pGrid, m_pSuper, m_Box); }

private:
    PassGrid* m_pGrid;
    PassGrid* m_pSuper[3];
    Box m_Box;
};

// Rebuilds single, right and down bits for the box, which must lie inside the super grids. A small
// box is done on the calling thread as one patch.
void UpdateGridSuperCells(PassGrid& grid, PassGrid* const pSuper[3], const Box& box)
{
    const int32_t sw = pSuper[0]->GetWidth(), sh = pSuper[0]->GetHeight();
    const int64_t W = int64_t(box.max.x) - box.min.x, H = int64_t(box.max.y) - box.min.y;
    if (W <= 0 || H <= 0)
        return;
    const bool bWhole = box.min.x == 0 && box.min.y == 0 && W == sw && H == sh;
    if (bWhole)
        for (int i = 0; i < 3; ++i)
            pSuper[i]->Fill(0);
    const SuperGrids grids{&grid, pSuper[0], pSuper[1], pSuper[2], bWhole};
    // One strip per 4096 super cells, rounded, but no more than there are columns, so no strip is
    // empty: 128 x 128 gives 4.
    const int n = int(std::clamp<int64_t>(std::min<int64_t>((W * H + 2048) / 4096, W), 1, nMaxPassSubTasks));
    UpdateSuperCellsPatchTask patches[2 * nMaxPassSubTasks];
    if (n == 1)
    {
        patches[0].Init(grids, box, box);
        patches[0].Run();
        return;
    }
    Tamb::Task* list[2 * nMaxPassSubTasks];
    for (int k = 0; k < n; ++k)
    {
        const int32_t c0 = int32_t(box.min.x + k * W / n), c1 = int32_t(box.min.x + (k + 1) * W / n);
        patches[k].Init(grids, Box(Point(c0, box.min.y), Point(c1, box.max.y)), box);
        list[k] = &patches[k];
    }
    Tamb::g_CPUTaskQueue.PushMany(list, n);
    Tamb::Task join;
    Tamb::g_CPUTaskQueue.Push(&join, list, n);
    Tamb::WaitForTask(&join);
    for (int k = 1; k < n; ++k)
    {
        // Uses the same cut as the patches, so X is the last column of patch k - 1. By now both
        // sides have their single bits.
        const int32_t X = int32_t(box.min.x + k * W / n) - 1;
        for (int32_t Y = box.min.y; Y < box.max.y; ++Y)
            grids.RightLink(X, Y);
    }
}

// ---------------------------------------------------------------- the terrain's two passes

void Terrain::RemoveSmallPassAreas(const Box& box)
{
    if (!m_pPassGrid1 || !m_pPassGrid2)
        return;
    Box cells = WorldBoxToPassCells(box);
    // WorldBoxToPassCells returns an inclusive maximum, while the pocket pass takes an exclusive
    // one.
    cells.max.x += 1;
    cells.max.y += 1;
    if (cells.max.x <= cells.min.x || cells.max.y <= cells.min.y)
        return;
    // The two grids share no words, so they can be worked on together. The task is a local and has
    // to be waited for before returning.
    RemoveGridSmallPassAreasTask second(m_pPassGrid2, cells, int32_t(m_nBorder));
    Tamb::g_CPUTaskQueue.Push(&second);
    RemoveGridSmallPassAreas(*m_pPassGrid1, cells, int32_t(m_nBorder));
    Tamb::WaitForTask(&second);
}

void Terrain::UpdateSuperCells(const Box& box)
{
    if (!m_pPassGrid1 || !m_pPassGrid2 || !m_pSuperCells[0])
        return;
    const Box cells = WorldBoxToPassCells(box);
    if (cells.max.x < cells.min.x || cells.max.y < cells.min.y)
        return;
    const int32_t sw = m_pSuperCells[0]->GetWidth(), sh = m_pSuperCells[0]->GetHeight();
    // The inclusive cell maximum becomes an exclusive super-cell one: cells 20 to 47 give 20 / 16
    // = 1 and (47 + 16) / 16 = 3, super cells 1 and 2.
    const Box superBox(Point(cells.min.x / 16, cells.min.y / 16),
                       Point(std::min((cells.max.x + 16) / 16, sw), std::min((cells.max.y + 16) / 16, sh)));
    // Grids 0 to 2 belong to pass grid 1, and 3 to 5 to pass grid 2, each in the order single,
    // right, down.
    UpdateSuperCellsTask second(m_pPassGrid2, m_pSuperCells + 3, superBox);
    Tamb::g_CPUTaskQueue.Push(&second);
    UpdateGridSuperCells(*m_pPassGrid1, m_pSuperCells, superBox);
    Tamb::WaitForTask(&second);
}

} // namespace Kesh
