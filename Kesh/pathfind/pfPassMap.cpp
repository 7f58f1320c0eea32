// Readers of the path-finder tools' pass maps.
#include "pathfind/pfPassMap.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

// The invalid-format error, its detail written where the caller asked for it.
__attribute__((format(printf, 2, 3))) Tamb::ErrorText Bad(std::string* pDetail, const char* szFormat, ...)
{
    // Without pDetail the text is not even formatted and the caller still gets the same error;
    // with it, text beyond 159 characters is cut off by the buffer.
    if (pDetail)
    {
        char sz[160];
        va_list args;
        va_start(args, szFormat);
        std::vsnprintf(sz, sizeof sz, szFormat, args);
        va_end(args);
        *pDetail = sz;
    }
    return Tamb::errInvalidFormat;
}

// Reads from a byte range that need not end in a zero, so p is compared with end before it is
// read.
struct Cursor
{
    const char* p;
    const char* end;

    void SkipSpace()
    {
        while (p < end)
        {
            if (*p == '#')
                while (p < end && *p != '\n')
                    ++p;
            else if (std::isspace(uint8_t(*p)))
                ++p;
            else
                break;
        }
    }
    // Returns false for a missing digit, so a sign fails too, and for a value above nMax. The
    // limit is tested after every digit, so a long run of digits stops early and v cannot
    // overflow: with nMax 255, "2560" fails at the 6.
    bool Number(int64_t& v, int64_t nMax)
    {
        SkipSpace();
        if (p >= end || !std::isdigit(uint8_t(*p)))
            return false;
        v = 0;
        while (p < end && std::isdigit(uint8_t(*p)))
        {
            v = v * 10 + (*p++ - '0');
            if (v > nMax)
                return false;
        }
        return true;
    }
};

Tamb::ErrorText ReadPgm(const char* pData, size_t uSize, PassMapImage& out, int32_t nMaxSide, std::string* pDetail)
{
    const bool bBinary = pData[1] == '5';
    Cursor c{pData + 2, pData + uSize};
    int64_t w, h, mx;
    if (!c.Number(w, nMaxSide) || !c.Number(h, nMaxSide) || !c.Number(mx, 65535) || w < 1 || h < 1 || mx < 1)
        return Bad(pDetail, "PGM header: width, height and maximum value (sides up to %d)", nMaxSide);
    out.nWidth = int32_t(w);
    out.nHeight = int32_t(h);
    out.cells.assign(size_t(w * h), 0);
    const int nBytes = mx > 255 ? 2 : 1;
    if (bBinary)
    {
        // Just one white space byte is skipped before binary pixels. SkipSpace would lose data
        // here, since a pixel byte can have the value of a blank or of '#'.
        if (c.p >= c.end || !std::isspace(uint8_t(*c.p)))
            return Bad(pDetail, "PGM header: no white space before the pixels");
        ++c.p;
        if (size_t(c.end - c.p) < size_t(w * h * nBytes))
            return Bad(pDetail, "PGM pixels: %lld bytes missing", (long long)(w * h * nBytes - (c.end - c.p)));
        for (size_t i = 0; i < out.cells.size(); ++i)
        {
            const uint8_t* q = reinterpret_cast<const uint8_t*>(c.p) + i * size_t(nBytes);
            // Passable means non-zero, so the two bytes of a 16-bit pixel are simply or-ed and
            // their order does not matter.
            out.cells[i] = (nBytes == 2 ? (q[0] | q[1]) : q[0]) ? 1 : 0;
        }
        return nullptr;
    }
    for (size_t i = 0; i < out.cells.size(); ++i)
    {
        int64_t v;
        if (!c.Number(v, mx))
            return Bad(pDetail, "PGM pixel %zu of %zu missing or above %lld", i + 1, out.cells.size(), (long long)mx);
        out.cells[i] = v ? 1 : 0;
    }
    return nullptr;
}

} // namespace

Tamb::ErrorText ReadPassMap(const char* pData, size_t uSize, PassMapImage& out, int32_t nMaxSide,
                            std::string* pDetail)
{
    out = PassMapImage();
    if (uSize >= 2 && pData[0] == 'P' && (pData[1] == '2' || pData[1] == '5'))
        return ReadPgm(pData, uSize, out, nMaxSide, pDetail);
    const char* p = pData;
    const char* end = pData + uSize;
    while (p < end)
    {
        const char* e = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!e)
            e = end;
        const char* le = e;
        if (le > p && le[-1] == '\r')
            --le;
        // An empty line is no row, and one foreign character makes the whole line skipped: "#
        // note" is passed over because of its blank and letters, while "###" is a row of three
        // blocked cells.
        bool bRow = le > p;
        for (const char* q = p; q < le && bRow; ++q)
            bRow = *q == '.' || *q == '#' || *q == 'r';
        if (bRow)
        {
            const int64_t w = le - p;
            if (out.nWidth == 0)
            {
                if (w > nMaxSide)
                    return Bad(pDetail, "map row 1 has %lld cells, more than %d", (long long)w, nMaxSide);
                out.nWidth = int32_t(w);
            }
            else if (w != out.nWidth)
                return Bad(pDetail, "map row %d has %lld cells, not %d", out.nHeight + 1, (long long)w, out.nWidth);
            if (out.nHeight >= nMaxSide)
                return Bad(pDetail, "more than %d map rows", nMaxSide);
            for (const char* q = p; q < le; ++q)
                out.cells.push_back(*q == '#' ? 0 : *q == 'r' ? 2 : 1);
            ++out.nHeight;
        }
        p = e + 1;
    }
    if (out.nHeight == 0)
        return Bad(pDetail, "no map rows (lines of '.', '#' and 'r' only)");
    return nullptr;
}

PassMapImage MakeMazePassMap(int32_t nWidth, int32_t nHeight, uint32_t uSeed, bool bLoops)
{
    PassMapImage m;
    m.nWidth = std::max(nWidth, 3);
    m.nHeight = std::max(nHeight, 3);
    m.cells.assign(size_t(m.nWidth) * size_t(m.nHeight), 0);
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return m.cells[size_t(y) * size_t(m.nWidth) + size_t(x)]; };
    std::mt19937 rng(uSeed);
    // Rooms sit on the odd cells: width 11 gives cw = 5 with rooms at x = 1, 3, 5, 7 and 9. Width
    // 10 gives cw = 4, and the carving leaves columns 8 and 9 blocked. The minimum side of 3
    // leaves one room, so seen[0] exists.
    const int32_t cw = (m.nWidth - 1) / 2, ch = (m.nHeight - 1) / 2;
    std::vector<uint8_t> seen(size_t(cw) * size_t(ch), 0);
    std::vector<std::pair<int32_t, int32_t>> stack{{0, 0}};
    seen[0] = 1;
    at(1, 1) = 1;
    while (!stack.empty())
    {
        const auto [cx, cy] = stack.back();
        int dirs[4] = {0, 1, 2, 3};
        // The std::mt19937 sequence is fixed by the standard but the way std::shuffle uses it is
        // not, so another standard library may give another maze for the same seed.
        std::shuffle(dirs, dirs + 4, rng);
        bool bMoved = false;
        // A room stays on the stack after a step, so the walk comes back to it and tries its sides
        // again until no unseen neighbour is left.
        for (int d : dirs)
        {
            const int32_t nx = cx + (d == 0) - (d == 1), ny = cy + (d == 2) - (d == 3);
            if (nx < 0 || ny < 0 || nx >= cw || ny >= ch || seen[size_t(ny) * size_t(cw) + size_t(nx)])
                continue;
            seen[size_t(ny) * size_t(cw) + size_t(nx)] = 1;
            // Opens the wall between the rooms: from room (1, 0) to (2, 0), cell (4, 1) joins (3,
            // 1) and (5, 1).
            at(2 * cx + 1 + (nx - cx), 2 * cy + 1 + (ny - cy)) = 1;
            at(2 * nx + 1, 2 * ny + 1) = 1;
            stack.emplace_back(nx, ny);
            bMoved = true;
            break;
        }
        if (!bMoved)
            stack.pop_back();
    }
    if (bLoops)
        for (int64_t k = 0; k < int64_t(m.nWidth) * m.nHeight / 40; ++k)
        {
            const int32_t x = 1 + int32_t(rng() % uint32_t(m.nWidth - 2));
            const int32_t y = 1 + int32_t(rng() % uint32_t(m.nHeight - 2));
            // An odd sum means one odd and one even coordinate, which is the place of a wall
            // between two rooms; rooms and the pillars at even corners are left alone.
            if ((x + y) % 2 == 1)
                at(x, y) = 1;
        }
    return m;
}

Tamb::ErrorText BuildPassTerrain(const PassMapImage& image, Terrain& t)
{
    // Pass width = 2 * samples - 2 with border 0.
    const int32_t sw = (image.nWidth + 1) / 2 + 1, sh = (image.nHeight + 1) / 2 + 1;
    // An image 5 wide asks for 4 samples and gets 6 pass cells; one 4 wide asks for 3 and gets 4.
    // The floor of 2 covers an empty image.
    if (Tamb::ErrorText err = t.Init(std::max(sw, 2), std::max(sh, 2), 0))
        return err;
    PassGrid* g1 = t.GetPassGrid(1);
    PassGrid* g2 = t.GetPassGrid(2);
    g1->Fill(0);
    g2->Fill(0);
    t.GetRoadGrid()->Fill(0);
    for (int32_t y = 0; y < image.nHeight; ++y)
        for (int32_t x = 0; x < image.nWidth; ++x)
        {
            const uint8_t v = image.cells[size_t(y) * size_t(image.nWidth) + size_t(x)];
            if (!v)
                continue;
            g1->Set(x, y, 1);
            g2->Set(x, y, 1);
            if (v == 2)
                t.GetRoadGrid()->Set(x, y, 1);
        }
    // Has to follow the last Set, as the super cells depend on the finished pass grids.
    t.UpdateSuperCells(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight())));
    return nullptr;
}

} // namespace Kesh
