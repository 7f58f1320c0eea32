/*
 * Draws a frame image by cutting one cell of a texture grid into nine parts: corners at scaled
 * size, edges and centre stretched or tiled. WriteFrame works out the source and target boxes and
 * sends each part either to Single, which writes one image, or to the tiling functions, which
 * repeat it and cut the last tile. Everything ends in WriteImage, with the colour and desaturation
 * that WriteFrame takes from the current writer state. Scales are in thousandths, and the
 * arithmetic is 64-bit until B clamps it into a box.
 */
#include "Vell/ui/uiFrames.h"

#include <algorithm>

#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiDrawStream.h"

namespace Vell::UIL {

namespace {

// Coordinates beyond the 32-bit range stick at its ends instead of wrapping.
Tamb::Box B(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
    return Tamb::Box(Tamb::Point(c(x1), c(y1)), Tamb::Point(c(x2), c(y2)));
}

// True as soon as one side has an extent, so a box with width but no height still passes.
bool Differs(const Tamb::Box& b)
{
    return b.min.x != b.max.x || b.min.y != b.max.y;
}

// A part's source that WriteImage would widen to the whole image draws nothing here.
bool Inverted(const Tamb::Box& b)
{
    return b.max.x < b.min.x || b.max.y < b.min.y;
}

// Rounded thousandths, halves away from zero.
int64_t Q(int64_t v)
{
    // 1499 gives 1, 1500 gives 2 and -1500 gives -2.
    return v >= 0 ? (v + 500) / 1000 : (v - 500) / 1000;
}

void Single(const char* szImage, const Tamb::Box& dest, const Tamb::Box& src, uint32_t uColor, uint8_t uDesat,
            bool bFlipX, bool bFlipY)
{
    if (Inverted(src))
        return;
    WriteImage(szImage, dest, src, uColor, uDesat, 0.0f, 1, bFlipX, bFlipY);
}

} // namespace

// Repeats the source over the destination from its top left corner. An axis that stretches has a
// single tile as long as the destination.
void WriteImageTiles(const char* szImage, bool bStretchX, bool bStretchY, const Tamb::Box& dest, const Tamb::Box& src,
                     const int32_t* pScale, uint32_t uColor, uint8_t uDesaturation, bool bFlipX, bool bFlipY)
{
    const int64_t sx = pScale[0], sy = pScale[1];
    const int64_t X1 = dest.min.x, Y1 = dest.min.y, X2 = dest.max.x, Y2 = dest.max.y;
    const int64_t sw = std::max<int64_t>(int64_t(src.max.x) - src.min.x, 0);
    const int64_t sh = std::max<int64_t>(int64_t(src.max.y) - src.min.y, 0);
    // A source 10 wide at scale 1500 makes tiles 15 wide.
    const int64_t tw = std::max<int64_t>(bStretchX ? X2 - X1 : sw * sx / 1000, 0);
    const int64_t th = std::max<int64_t>(bStretchY ? Y2 - Y1 : sh * sy / 1000, 0);
    // A tile without extent would keep the loops below from advancing.
    if (tw == 0 || th == 0 || Inverted(src))
        return;
    // Cut tiles keep the texels that the remaining pixels cover, from the start (or the end
    // when flipped) of the source.
    auto CutX = [&](int64_t x) {
        // Pixels left over are turned back into texels: 10 pixels at scale 1500 take 6.
        const int64_t k = sx > 0 ? std::min<int64_t>((X2 - x) * 1000 / sx, sw) : sw;
        return bFlipX ? std::pair<int64_t, int64_t>(src.max.x - k, src.max.x) : std::pair<int64_t, int64_t>(src.min.x, src.min.x + k);
    };
    // Draws one row of tiles between y and y2 from source rows v1 to v2: whole tiles first, then a
    // cut one. With tiles of 15, a width of 40 takes two whole ones and a cut one of 10.
    auto Row = [&](int64_t y, int64_t y2, int64_t v1, int64_t v2) {
        int64_t x = X1;
        for (; x + tw <= X2; x += tw)
            WriteImage(szImage, B(x, y, x + tw, y2), B(src.min.x, v1, src.max.x, v2), uColor, uDesaturation, 0.0f, 1,
                       bFlipX, bFlipY);
        if (x < X2)
        {
            const auto [u1, u2] = CutX(x);
            if (u1 != u2) // less than a texel left: WriteImage would take the whole image
                WriteImage(szImage, B(x, y, X2, y2), B(u1, v1, u2, v2), uColor, uDesaturation, 0.0f, 1, bFlipX, bFlipY);
        }
    };
    int64_t y = Y1;
    for (; y + th <= Y2; y += th)
        Row(y, y + th, src.min.y, src.max.y);
    // The last row is dropped when less than a texel is left, as 2 pixels at scale 3000 are, for
    // the same reason as in Row.
    if (y < Y2 && !(sy > 0 && (Y2 - y) * 1000 / sy == 0))
    {
        const int64_t k = sy > 0 ? std::min<int64_t>((Y2 - y) * 1000 / sy, sh) : sh;
        if (bFlipY)
            Row(y, Y2, src.max.y - k, src.max.y);
        else
            Row(y, Y2, src.min.y, src.min.y + k);
    }
}

void WriteTiledImage(const char* szImage, bool bStretchX, bool bStretchY, const Tamb::Box& dest, const Tamb::Box& src,
                     const int32_t* pScale, uint32_t uColor, uint8_t uDesaturation, bool bFlipX, bool bFlipY)
{
    if (src.min == src.max || dest.min == dest.max)
        return;
    // With both axes stretched there is nothing to repeat, so one image will do.
    if (bStretchX && bStretchY)
        Single(szImage, dest, src, uColor, uDesaturation, bFlipX, bFlipY);
    else
        WriteImageTiles(szImage, bStretchX, bStretchY, dest, src, pScale, uColor, uDesaturation, bFlipX, bFlipY);
}

void WriteFrame(const FrameArgs& a)
{
    if (!a.szImage || !*a.szImage || !g_pTextureManager)
        return;
    // No grid to cut: nothing is drawn.
    if (a.nRows <= 0 || a.nColumns <= 0)
        return;
    const TexturePoint size = g_pTextureManager->GetTextureSize(a.szImage);
    if (size.x == 0 && size.y == 0)
        return;
    const DrawState& w = GetWriterState();
    const uint32_t uColor = w.uColor;
    const uint8_t uDesat = w.uDesaturation;
    // Cells are whole texels: 100 texels in 3 columns give 33 each and leave the last one unused.
    // Rows and columns count from 1, so column 2 covers 33 to 66.
    const int64_t cw = size.x / a.nColumns, ch = size.y / a.nRows;
    const int64_t x0 = (int64_t(a.nColumn) - 1) * cw, x1 = int64_t(a.nColumn) * cw;
    const int64_t y0 = (int64_t(a.nRow) - 1) * ch, y1 = int64_t(a.nRow) * ch;
    const int64_t left = a.margins.min.x, top = a.margins.min.y, right = a.margins.max.x, bottom = a.margins.max.y;
    // The inner edges of the cell, which separate the margins from the centre.
    const int64_t il = x0 + left, ir = x1 - right, it = y0 + top, ib = y1 - bottom;
    const int64_t sx = a.anScale[0], sy = a.anScale[1];
    // The right part is the rounded total minus the left one, so both add up to the rounded total.
    // Margins 1 and 1 at scale 1500 give 2 and 1; rounded apart they would take 4 pixels instead
    // of 3.
    int64_t L = Q(sx * left), R = Q(sx * (left + right)) - L;
    int64_t T = Q(sy * top), Bm = Q(sy * (top + bottom)) - T;
    // Source columns of the left and right parts, rows of the top and bottom ones.
    int64_t lx1 = x0, lx2 = il, rx1 = ir, rx2 = x1;
    int64_t ty1 = y0, ty2 = it, by1 = ib, by2 = y1;
    // Flipped, the cell's right part belongs at the left of the target, so widths and source
    // columns change places; WriteImage mirrors the content of each part. The centre columns il to
    // ir stay as they are.
    if (a.bFlipX)
        std::swap(L, R), std::swap(lx1, rx1), std::swap(lx2, rx2);
    if (a.bFlipY)
        std::swap(T, Bm), std::swap(ty1, by1), std::swap(ty2, by2);
    const int64_t X1 = a.dest.min.x, Y1 = a.dest.min.y, X2 = a.dest.max.x, Y2 = a.dest.max.y;
    const int32_t* pScale = a.anScale;
    enum Kind
    {
        Corner,
        Centre,
        Vertical,   // left and right edges: stretched across, tiled downwards
        Horizontal, // top and bottom edges: stretched down, tiled across
    };
    // A part is skipped when its source or target has shrunk to a point, as with a margin of 0 at
    // a corner.
    auto Part = [&](Kind k, const Tamb::Box& d, const Tamb::Box& s) {
        if (!Differs(s) || !Differs(d))
            return;
        switch (k)
        {
        case Corner: Single(a.szImage, d, s, uColor, uDesat, a.bFlipX, a.bFlipY); break;
        case Centre:
            WriteTiledImage(a.szImage, a.bStretch, a.bStretch, d, s, pScale, uColor, uDesat, a.bFlipX, a.bFlipY);
            break;
        case Vertical:
        case Horizontal:
            // Unstretched edges tile along their length only; across it they fill the margin.
            if (a.bStretch)
                Single(a.szImage, d, s, uColor, uDesat, a.bFlipX, a.bFlipY);
            else
                WriteImageTiles(a.szImage, k == Vertical, k == Horizontal, d, s, pScale, uColor, uDesat, a.bFlipX,
                                a.bFlipY);
            break;
        }
    };
    Part(Corner, B(X1, Y1, X1 + L, Y1 + T), B(lx1, ty1, lx2, ty2));
    Part(Corner, B(X2 - R, Y1, X2, Y1 + T), B(rx1, ty1, rx2, ty2));
    Part(Corner, B(X1, Y2 - Bm, X1 + L, Y2), B(lx1, by1, lx2, by2));
    Part(Corner, B(X2 - R, Y2 - Bm, X2, Y2), B(rx1, by1, rx2, by2));
    // A hollow frame leaves out the centre but keeps all edges and corners.
    if (!a.bHollow)
        Part(Centre, B(X1 + L, Y1 + T, X2 - R, Y2 - Bm), B(il, it, ir, ib));
    // The edges fill what the corners leave free, so they use the same L, R, T and Bm; any other
    // rounding would open gaps or overlaps.
    Part(Vertical, B(X1, Y1 + T, X1 + L, Y2 - Bm), B(lx1, it, lx2, ib));
    Part(Vertical, B(X2 - R, Y1 + T, X2, Y2 - Bm), B(rx1, it, rx2, ib));
    Part(Horizontal, B(X1 + L, Y1, X2 - R, Y1 + T), B(il, ty1, ir, ty2));
    Part(Horizontal, B(X1 + L, Y2 - Bm, X2 - R, Y2), B(il, by1, ir, by2));
}

} // namespace Vell::UIL
