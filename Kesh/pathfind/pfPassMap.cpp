// Readers of the path-finder tools' pass maps.
#include "pathfind/pfPassMap.h"

#include <cctype>
#include <cstring>

#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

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

Tamb::ErrorText ReadPgm(const char* pData, size_t uSize, PassMapImage& out, int32_t nMaxSide)
{
    const bool bBinary = pData[1] == '5';
    Cursor c{pData + 2, pData + uSize};
    int64_t w, h, mx;
    if (!c.Number(w, nMaxSide) || !c.Number(h, nMaxSide) || !c.Number(mx, 65535) || w < 1 || h < 1 || mx < 1)
        return Tamb::ReturnError(Tamb::errInvalidFormat, "PGM header");
    out.nWidth = int32_t(w);
    out.nHeight = int32_t(h);
    out.cells.assign(size_t(w * h), 0);
    const int nBytes = mx > 255 ? 2 : 1;
    if (bBinary)
    {
        if (c.p >= c.end || !std::isspace(uint8_t(*c.p)))
            return Tamb::ReturnError(Tamb::errInvalidFormat, "PGM header");
        ++c.p;
        if (size_t(c.end - c.p) < size_t(w * h * nBytes))
            return Tamb::ReturnError(Tamb::errInvalidFormat, "PGM pixels: %lld bytes missing",
                                     (long long)(w * h * nBytes - (c.end - c.p)));
        for (size_t i = 0; i < out.cells.size(); ++i)
        {
            const uint8_t* q = reinterpret_cast<const uint8_t*>(c.p) + i * size_t(nBytes);
            out.cells[i] = (nBytes == 2 ? (q[0] | q[1]) : q[0]) ? 1 : 0;
        }
        return nullptr;
    }
    for (size_t i = 0; i < out.cells.size(); ++i)
    {
        int64_t v;
        if (!c.Number(v, mx))
            return Tamb::ReturnError(Tamb::errInvalidFormat, "PGM pixel %zu", i);
        out.cells[i] = v ? 1 : 0;
    }
    return nullptr;
}

} // namespace

Tamb::ErrorText ReadPassMap(const char* pData, size_t uSize, PassMapImage& out, int32_t nMaxSide)
{
    out = PassMapImage();
    if (uSize >= 2 && pData[0] == 'P' && (pData[1] == '2' || pData[1] == '5'))
        return ReadPgm(pData, uSize, out, nMaxSide);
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
        bool bRow = le > p;
        for (const char* q = p; q < le && bRow; ++q)
            bRow = *q == '.' || *q == '#' || *q == 'r';
        if (bRow)
        {
            const int64_t w = le - p;
            if (out.nWidth == 0)
            {
                if (w > nMaxSide)
                    return Tamb::ReturnError(Tamb::errInvalidFormat, "map row of %lld cells", (long long)w);
                out.nWidth = int32_t(w);
            }
            else if (w != out.nWidth)
                return Tamb::ReturnError(Tamb::errInvalidFormat, "map row %d has %lld cells, not %d", out.nHeight + 1,
                                         (long long)w, out.nWidth);
            if (out.nHeight >= nMaxSide)
                return Tamb::ReturnError(Tamb::errInvalidFormat, "more than %d map rows", nMaxSide);
            for (const char* q = p; q < le; ++q)
                out.cells.push_back(*q == '#' ? 0 : *q == 'r' ? 2 : 1);
            ++out.nHeight;
        }
        p = e + 1;
    }
    if (out.nHeight == 0)
        return Tamb::ReturnError(Tamb::errInvalidFormat, "no map rows");
    return nullptr;
}

Tamb::ErrorText BuildPassTerrain(const PassMapImage& image, Terrain& t)
{
    // Pass width = 2 * samples - 2 with border 0.
    const int32_t sw = (image.nWidth + 1) / 2 + 1, sh = (image.nHeight + 1) / 2 + 1;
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
    t.UpdateSuperCells(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight())));
    return nullptr;
}

} // namespace Kesh
