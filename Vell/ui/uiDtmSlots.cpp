/*
 * Writes one cell for each slot of a given size into the UI draw stream. DrawDtmSlots hands the
 * manager's slots and texture table to DrawSlots, which finds the slot indices by size, asks DTM
 * for a cell edge and walks the cells left to right, wrapping into rows. Within a cell the writes
 * go from back to front: frame, backdrop, texture, then the texts.
 */
#include "Vell/ui/uiDtmSlots.h"

#include <algorithm>
#include <cstdio>

#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiDrawStream.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/ui/uiText.h"

namespace Vell {

namespace {

uint32_t FrameColourOf(int32_t nFormat)
{
    switch (nFormat)
    {
    case 0:
    case 41:
        return 0xBF7F00FFu;
    case 1:
    case 2:
    case 38:
    case 39:
    case 40:
    case 42:
        return 0xBF0000FFu;
    case 3:
        return 0xBFFF00FFu;
    default:
        return 0xBFFFFF00u;
    }
}

Tamb::Box Rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // Saturates instead of wrapping, so corners keep their order; INT32_MIN itself is left out of
    // the range.
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
    return Tamb::Box(Tamb::Point(c(x0), c(y0)), Tamb::Point(c(x1), c(y1)));
}

void DrawSlots(const DTM& dtm, CTextureLowLevel& table, const Tamb::Box& box, int32_t nSlotSize)
{
    using namespace UIL;
    WriteSolidRect(box, 0xBF000000u, 0, nullptr);
    const auto it = dtm.GetSlotsBySize().find(nSlotSize);
    if (it == dtm.GetSlotsBySize().end() || it->second.empty())
        return;
    const int64_t nEdge = DTM::SlotCellEdge(int64_t(it->second.size()), int64_t(box.max.x) - box.min.x,
                                            int64_t(box.max.y) - box.min.y);
    // No room for a cell: the backdrop alone.
    if (nEdge <= 0)
        return;
    const uint32_t uFont = GetFontId("droid, 12");
    const int64_t nLeft = int64_t(box.min.x) + 4;
    int64_t x = nLeft, y = int64_t(box.min.y) + 4;
    char sz[32];
    for (int32_t i : it->second)
    {
        const DTMSlot& s = dtm.GetSlots()[size_t(i)];
        // The first cell of a row stays even if too wide. With a box from 0 to 200 and an edge of
        // 64, cells start at 4 and 76; one at 148 would end at 212, so it wraps.
        if (x != nLeft && x + nEdge > box.max.x)
        {
            x = nLeft;
            y += nEdge + 22;
        }
        // The steps of nEdge + 8 and nEdge + 22 make neighbouring frames meet without overlapping.
        WriteSolidRect(Rect(x - 4, y - 4, x + nEdge + 4, y + nEdge + 18), FrameColourOf(s.nFormat), 0, nullptr);
        const Tamb::Box cell = Rect(x, y, x + nEdge, y + nEdge);
        WriteSolidRect(cell, s.nState == dssLoading ? 0xFFFF0000u : 0xFF000000u, 0, nullptr);
        if (s.nState == dssLoaded)
            WriteTextureImage(s.nTexture, cell, 0xFFFFFFFFu, 0);
        std::snprintf(sz, sizeof(sz), "%d", s.nTexture);
        WriteTextFont(sz, cell.min, uFont, 0xFFFFFFFFu, 0, 0.0f);
        uint32_t uColour = 0xFFFFFFFFu;
        if (s.nState != dssEmpty && s.nTexture >= 0)
        {
            const int32_t nWidth = table.GetTextureInfo(s.nTexture).uWidth;
            const int64_t nWant = DTM::GetDesiredSize(s.fPriority, nWidth, mmBaseColor);
            // Wanting 256 in a slot of 512 gives the first colour, 512 the second, 1024 the third.
            uColour = nWant < s.nSize ? 0xFF00FF00u : nWant == s.nSize ? 0xFFFFFF3Fu : 0xFFFF3F3Fu;
        }
        std::snprintf(sz, sizeof(sz), "%.01f", double(s.fPriority));
        WriteTextFont(sz, Rect(x, y + nEdge + 2, x, y + nEdge + 2).min, uFont, uColour, 0, 0.0f);
        x += nEdge + 8;
    }
}

} // namespace

void DrawDtmSlots(TextureManager& manager, const Tamb::Box& box, int32_t nSlotSize)
{
    if (manager.IsDtmEnabled())
        DrawSlots(manager.GetDtm(), manager.GetTable(), box, nSlotSize);
}

} // namespace Vell
