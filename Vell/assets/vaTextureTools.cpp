/*
 * Turns image bytes into tightly packed 32-bit pixels and measures them: colour uniformity, an
 * alpha bounding box and a four-corner outline of one sheet frame. ReadToolPixels loads the bytes
 * and DecodeToolPixels checks and converts them into a ToolPixels, which the measuring functions
 * only read. A failure travels on as a null pPixels, which those functions answer with their own
 * no-image results. The outline takes raw pixels instead and narrows a frame in stages: row ends,
 * convex hull, then the smallest quad whose sides lie on four hull edges.
 */
#include "Vell/assets/vaTextureTools.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tamb/fs/fsFileSystem.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaPixelConvert.h"

namespace Vell {

namespace {

// Files larger than this are not images the tools are meant for.
constexpr uint64_t uMaxToolFileBytes = uint64_t(1) << 30;

// The ptrdiff_t casts keep the offset from overflowing 32 bits on large images and let a negative
// pitch step backwards.
inline uint8_t AlphaAt(const uint8_t* pPixels, int32_t nPitch, int32_t x, int32_t y)
{
    return pPixels[ptrdiff_t(y) * nPitch + ptrdiff_t(x) * 4 + 3];
}

struct Vec2
{
    double x, y;
};

inline Vec2 operator-(Vec2 a, Vec2 b)
{
    return {a.x - b.x, a.y - b.y};
}

// The sign tells which way b turns from a, and half the magnitude is the area of the triangle they
// span. The hull, the line intersections and the quad areas all rest on this.
inline double Cross(Vec2 a, Vec2 b)
{
    return a.x * b.y - a.y * b.x;
}

// Scales by the whole image, not the frame, and the cast drops the fraction: x = 128 in an image
// 512 wide gives 1024, and x = 512 gives 4096.
inline Tamb::Point ToOutline(double x, double y, int32_t nWidth, int32_t nHeight)
{
    return Tamb::Point(int32_t(x * 4096.0 / nWidth), int32_t(y * 4096.0 / nHeight));
}

// The polygon (left side downward, then right side upward) reduced to its convex hull in one
// pass. The left side runs down with y growing, so a convex corner turns with a negative cross
// product here.
std::vector<Vec2> ConvexHull(const std::vector<Vec2>& poly)
{
    std::vector<Vec2> hull;
    hull.reserve(poly.size());
    for (const Vec2& c : poly)
    {
        // Pops the last point while it does not make a strict corner. For (0,0), (0,1), (0,2) the
        // product is 0, so the middle point goes; with (3,2) next, (0,0), (0,2), (3,2) gives -6
        // and (0,2) stays. Repeated points also give 0, so a row one pixel wide adds no
        // zero-length edge.
        while (hull.size() >= 2)
        {
            const Vec2 a = hull[hull.size() - 2], b = hull.back();
            if (Cross(b - a, c - a) < 0)
                break;
            hull.pop_back();
        }
        hull.push_back(c);
    }
    // A top row of one pixel both starts and ends the polygon. The copy is dropped because the
    // caller joins the last point to the first itself.
    if (hull.size() >= 2 && hull.back().x == hull.front().x && hull.back().y == hull.front().y)
        hull.pop_back();
    return hull;
}

} // namespace

bool DecodeToolPixels(const void* pBytes, uint64_t uSize, ToolPixels& px)
{
    // Cleared first and filled only after the last check, so a false return leaves pPixels null.
    // GetTextureBoundingBox depends on that.
    px = ToolPixels();
    if (!pBytes || uSize == 0)
        return false;
    ImageInfo info;
    ReadImageInfo(info, pBytes, uSize, false);
    const int32_t w = info.m_nWidth, h = info.m_nHeight, f = info.m_nFormat;
    // Tested before the second ReadImageInfo call and before a buffer is sized from these numbers.
    // 8192 x 8192 x 4 equals the limit and passes; one more column is refused.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * 4 > uMaxToolPixelBytes)
        return false;
    const bool bBlock = f >= 0 && f <= 2;
    const bool bPlain = (f >= 3 && f <= 5) || (f >= 9 && f <= 11);
    if (!bBlock && !bPlain)
        return false;
    // The buffer size and the copy loops below use w, h and f from the first call, so the second
    // result must agree with them.
    ReadImageInfo(info, pBytes, uSize, true);
    const ImageLevel& level = info.GetLevel(0);
    // Cube faces are square levels of another size: the tools read plain 2D images only.
    if (!level.m_pData || info.m_nDimension != imgDim2D || info.m_nWidth != w || info.m_nHeight != h ||
        info.m_nFormat != f)
        return false;
    // The level must hold what its format and size claim before anything reads it.
    const int64_t nPitch = level.m_nPitch;
    // Block rows are counted in whole 4-pixel blocks: w = 10 needs 3 blocks, so the pitch must
    // reach 3 * ElementBytes(f). Plain rows may have a negative pitch, hence the absolute value
    // there.
    if (bBlock)
    {
        if (info.m_nBlock != 4 || nPitch <= 0 || 4 * nPitch < int64_t((w + 3) / 4) * 4 * ElementBytes(f))
            return false;
    }
    else if (info.m_nBits != ElementBytes(f) * 8 || std::llabs(nPitch) < int64_t(w) * ElementBytes(f))
        return false;

    px.nWidth = w;
    px.nHeight = h;
    px.nPitch = w * 4;
    px.buf.resize(size_t(w) * size_t(h) * 4);
    if (bBlock)
        ConvertImage(w, h, f, level.m_nPitch, level.m_pData, 3, px.nPitch, px.buf.data());
    else if (f == 3 || f == 9)
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(px.buf.data() + size_t(y) * size_t(px.nPitch), level.m_pData + ptrdiff_t(y) * nPitch,
                        size_t(px.nPitch));
    else
        ExpandRowsToBGRA8(w, h, f, level.m_nPitch, level.m_pData, 3, px.nPitch, px.buf.data());
    // The pixels belong to px.buf, so this pointer holds only as long as that buffer is not
    // resized or released.
    px.pPixels = px.buf.data();
    return true;
}

bool ReadToolPixels(const char* szPath, ToolPixels& px)
{
    px = ToolPixels();
    if (!szPath)
        return false;
    Tamb::BlockPtr pFile;
    // A nonzero result from Open or Read counts as failure.
    if (FS::Open(pFile, szPath, FS::OpenFlagsRead) || !pFile)
        return false;
    const uint64_t uSize = pFile->GetSize();
    if (uSize == 0 || uSize > uMaxToolFileBytes)
        return false;
    // This buffer ends with the function. That is fine for px, since the decoder leaves its pixels
    // in px.buf.
    std::vector<uint8_t> bytes(static_cast<size_t>(uSize));
    if (pFile->Read(0, bytes.data(), uSize))
        return false;
    return DecodeToolPixels(bytes.data(), bytes.size(), px);
}

int32_t GetPixelsType(const ToolPixels& px)
{
    if (!px.pPixels || px.nWidth <= 0 || px.nHeight <= 0)
        return 0;
    // Each pixel is compared exactly with the first one, so a single channel off by one already
    // gives 1.
    const uint8_t* p0 = px.pPixels;
    for (int32_t y = 0; y < px.nHeight; ++y)
    {
        const uint8_t* s = px.pPixels + ptrdiff_t(y) * px.nPitch;
        for (int32_t x = 0; x < px.nWidth; ++x, s += 4)
            if (s[0] != p0[0] || s[1] != p0[1] || s[2] != p0[2])
                return 1;
    }
    // Reached only when all pixels share the first one's colour, so testing that one for white is
    // enough.
    return p0[0] == 255 && p0[1] == 255 && p0[2] == 255 ? 3 : 2;
}

int32_t GetTextureType(const char* szPath)
{
    ToolPixels px;
    return ReadToolPixels(szPath, px) ? GetPixelsType(px) : 0;
}

Tamb::Box GetPixelsBoundingBox(const ToolPixels& px, uint8_t uThreshold)
{
    if (!px.pPixels || px.nWidth <= 0 || px.nHeight <= 0)
        return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(-1, -1));
    const int32_t w = px.nWidth, h = px.nHeight;
    // Strictly greater: with a threshold of 255 no pixel is visible.
    auto Visible = [&](int32_t x, int32_t y) { return AlphaAt(px.pPixels, px.nPitch, x, y) > uThreshold; };
    auto RowHas = [&](int32_t y) {
        for (int32_t x = 0; x < w; ++x)
            if (Visible(x, y))
                return true;
        return false;
    };
    int32_t nTop = 0;
    while (nTop < h && !RowHas(nTop))
        ++nTop;
    if (nTop == h)
        return Tamb::Box(Tamb::Point(w, h), Tamb::Point(w + 1, h));
    int32_t nBottom = h - 1;
    // Needs no check for an empty image, because row nTop is known to hold a visible pixel.
    while (nBottom > nTop && !RowHas(nBottom))
        --nBottom;
    int32_t nLeft = w, nRight = -1;
    // Each row is searched only outside the columns found so far, so the bounds can only widen.
    // Visible pixels in columns 2 to 5 and rows 1 to 3 give the box (2, 1)-(6, 4).
    for (int32_t y = nTop; y <= nBottom; ++y)
    {
        for (int32_t x = 0; x < nLeft; ++x)
            if (Visible(x, y))
            {
                nLeft = x;
                break;
            }
        for (int32_t x = w - 1; x > nRight; --x)
            if (Visible(x, y))
            {
                nRight = x;
                break;
            }
    }
    return Tamb::Box(Tamb::Point(nLeft, nTop), Tamb::Point(nRight + 1, nBottom + 1));
}

Tamb::Box GetTextureBoundingBox(const char* szPath, uint8_t uThreshold)
{
    ToolPixels px;
    // The result can be ignored: after a failure px has no pixels, and the next call returns its
    // no-image box.
    ReadToolPixels(szPath, px);
    return GetPixelsBoundingBox(px, uThreshold);
}

float TrimParticleTexture(std::vector<Tamb::Point>& out, const uint8_t* pPixels, int32_t nWidth, int32_t nHeight,
                          int32_t nPitch, int32_t nColumn, int32_t nColumns, int32_t nRow, int32_t nRows,
                          uint8_t uThreshold)
{
    out.clear();
    out.reserve(4);
    // Bad arguments leave the outline empty, unlike a frame without visible pixels, which still
    // gets four points.
    if (!pPixels || nWidth <= 0 || nHeight <= 0 || nColumns <= 0 || nRows <= 0 || nColumn < 0 ||
        nColumn >= nColumns || nRow < 0 || nRow >= nRows)
        return 0.0f;
    // Multiplying before dividing, in 64 bits, makes neighbouring frames share their borders
    // without gaps: width 10 in 3 columns splits into 0-3, 3-6 and 6-10.
    const int32_t x0 = int32_t(int64_t(nWidth) * nColumn / nColumns);
    const int32_t x1 = int32_t(int64_t(nWidth) * (nColumn + 1) / nColumns);
    const int32_t y0 = int32_t(int64_t(nHeight) * nRow / nRows);
    const int32_t y1 = int32_t(int64_t(nHeight) * (nRow + 1) / nRows);
    const int32_t xa = x0, xb = x1, ya = y0, yb = y1;
    const double dImageArea = double(nWidth) * double(nHeight);

    // The first and last outline pixel of every row that has one.
    std::vector<Vec2> aLeft, aRight;
    int32_t nFirstRow = -1, nLastRow = -1, nMinLeft = INT32_MAX, nMaxRight = INT32_MIN;
    for (int32_t y = ya; y < yb; ++y)
    {
        int32_t l = xa;
        while (l < xb && AlphaAt(pPixels, nPitch, l, y) <= uThreshold)
            ++l;
        if (l == xb)
            continue;
        int32_t r = xb - 1;
        while (r > l && AlphaAt(pPixels, nPitch, r, y) <= uThreshold)
            --r;
        if (nFirstRow < 0)
            nFirstRow = y;
        nLastRow = y;
        nMinLeft = std::min(nMinLeft, l);
        nMaxRight = std::max(nMaxRight, r);
        aLeft.push_back({double(l), double(y)});
        aRight.push_back({double(r), double(y)});
    }
    if (nFirstRow < 0)
    {
        out.assign(4, ToOutline(x0, y0, nWidth, nHeight));
        return 0.0f;
    }
    // Empty rows between the first and last outline rows count too, as this is the height of the
    // enclosing rectangle.
    const int32_t nRowCount = nLastRow - nFirstRow + 1;
    const int32_t nExtent = nMaxRight - nMinLeft + 1;
    const double dRectArea = double(nExtent) * double(nRowCount);

    double dBest = FLT_MAX;
    Vec2 aBest[4] = {};
    // Thinner shapes skip the search; dBest then stays at FLT_MAX and selects the rectangle below.
    if (nRowCount >= 3 && nExtent >= 3)
    {
        std::vector<Vec2> poly(aLeft);
        // The right side is added in reverse, so the points run down the left and back up the
        // right, as ConvexHull expects.
        poly.insert(poly.end(), aRight.rbegin(), aRight.rend());
        const std::vector<Vec2> hull = ConvexHull(poly);
        const int32_t n = int32_t(hull.size());
        auto Outside = [&](const Vec2& c) {
            // Allows corners less than one pixel outside the frame: with x0 = 64, 63.5 passes and
            // 63 does not.
            return std::ceil(c.x) < x0 || std::floor(c.x) > x1 || std::ceil(c.y) < y0 || std::floor(c.y) > y1;
        };
        // Tries each set of four hull edges in hull order. The work grows with the fourth power of
        // n: 12 edges make 495 sets. Fewer than four edges make none.
        for (int32_t i0 = 0; i0 < n; ++i0)
            for (int32_t i1 = i0 + 1; i1 < n; ++i1)
                for (int32_t i2 = i1 + 1; i2 < n; ++i2)
                    for (int32_t i3 = i2 + 1; i3 < n; ++i3)
                    {
                        const int32_t e[4] = {i0, i1, i2, i3};
                        Vec2 c[4];
                        bool bOk = true;
                        for (int32_t j = 0; j < 4 && bOk; ++j)
                        {
                            // Edge e[j] runs from its hull point to the next, and both indices
                            // wrap, so the last corner joins the fourth edge to the first.
                            const Vec2 p = hull[e[j]], d = hull[(e[j] + 1) % n] - p;
                            const Vec2 q = hull[e[(j + 1) & 3]], dq = hull[(e[(j + 1) & 3] + 1) % n] - q;
                            // A product near zero means almost parallel lines, which have no
                            // usable corner.
                            const double den = Cross(d, dq);
                            if (std::fabs(den) < 0.001)
                            {
                                bOk = false;
                                break;
                            }
                            // Where this edge's line meets the next one's, along this edge.
                            const double t = Cross(q - p, dq) / den;
                            c[j] = {p.x + t * d.x, p.y + t * d.y};
                            bOk = t >= 0.001 && !Outside(c[j]);
                        }
                        if (!bOk)
                            continue;
                        // The quad's area, as two triangles split along the diagonal from corner 0
                        // to corner 2.
                        const double dArea = std::fabs(Cross(c[1] - c[0], c[2] - c[0])) * 0.5 +
                                             std::fabs(Cross(c[2] - c[0], c[3] - c[0])) * 0.5;
                        if (dArea < dBest)
                        {
                            dBest = dArea;
                            std::copy(c, c + 4, aBest);
                        }
                    }
    }

    if (dBest == FLT_MAX || dBest > dRectArea)
    {
        // One pixel of margin on each side, kept inside the image. The right and bottom add 2
        // because pixel indices name a pixel's near edge: columns 10 to 20 become 9 to 22.
        const double l = std::max(0, nMinLeft - 1), t = std::max(0, nFirstRow - 1);
        const double r = std::min(nWidth, nMaxRight + 2), b = std::min(nHeight, nLastRow + 2);
        out.push_back(ToOutline(l, t, nWidth, nHeight));
        out.push_back(ToOutline(l, b, nWidth, nHeight));
        out.push_back(ToOutline(r, b, nWidth, nHeight));
        out.push_back(ToOutline(r, t, nWidth, nHeight));
        return float(dRectArea / dImageArea);
    }
    const double cx = (aBest[0].x + aBest[1].x + aBest[2].x + aBest[3].x) * 0.25;
    const double cy = (aBest[0].y + aBest[1].y + aBest[2].y + aBest[3].y) * 0.25;
    for (const Vec2& c : aBest)
    {
        // Moves each corner one pixel away from the centre on both axes, then back inside the
        // frame: (10, 12) around a centre of (20, 20) becomes (9, 11). The returned area is the
        // one before this margin.
        double x = c.x + (c.x >= cx ? 1.0 : -1.0), y = c.y + (c.y >= cy ? 1.0 : -1.0);
        x = std::clamp(std::clamp(x, 0.0, double(nWidth)), double(x0), double(x1));
        y = std::clamp(std::clamp(y, 0.0, double(nHeight)), double(y0), double(y1));
        out.push_back(ToOutline(x, y, nWidth, nHeight));
    }
    return float(dBest / dImageArea);
}

} // namespace Vell
