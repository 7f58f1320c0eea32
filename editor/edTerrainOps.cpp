/*
 * Turns a terrain edit into an undoable operation by copying the touched rectangle out of full
 * before and after maps. Each Make function clips the world box to the map, converts it to a
 * half-open cell range and fills both snapshots; Redo writes back the after one, Undo the before
 * one, and the area is then marked dirty. The box stays in world units for the dirty calls, while
 * the range indexes the maps. An operation whose box missed the map holds no snapshots and its
 * Write returns early.
 */
#include "edTerrainOps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"

namespace EDIT {

namespace {

constexpr uint32_t uInvalidatePass = 8;

// The box met with the map; false when nothing of it is left.
bool ClipToMap(const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight, Tamb::Box& out)
{
    out = Tamb::Box(Tamb::Point(std::max(box.min.x, 0), std::max(box.min.y, 0)),
                    Tamb::Point(std::min(box.max.x, nMapWidth), std::min(box.max.y, nMapHeight)));
    // Equal min and max pass, so a single point still counts as an area. A box from -300 to -100
    // becomes 0 to -100 and is rejected.
    return out.max.x >= out.min.x && out.max.y >= out.min.y;
}

class HeightEditOp final : public IEditOp
{
public:
    const char* GetName() override { return "Height Edit"; }
    void Redo(Kesh::Realm* pRealm) override { Write(pRealm, m_after, m_xorAfter); }
    void Undo(Kesh::Realm* pRealm) override { Write(pRealm, m_before, m_xorBefore); }

    void Write(Kesh::Realm* pRealm, const std::vector<uint16_t>& heights, const std::vector<int16_t>& xors)
    {
        Kesh::Terrain* t = TerrainOf(pRealm);
        if (!t || heights.empty())
            return;
        const int32_t nStride = t->GetHMapWidth(), nRows = t->GetHMapHeight();
        const int32_t nCols = m_cov.x1 - m_cov.x0;
        // The rows below are addressed with the current map's stride, so a range past its last
        // column would spill into the next row.
        if (m_cov.x1 > nStride || m_cov.y1 > nRows)
            return; // another map: nothing of ours fits
        uint16_t* pMap = t->GetHeightMap();
        Kesh::HeightXorGrid* pXor = t->GetHeightXor();
        for (int32_t y = m_cov.y0; y < m_cov.y1; ++y)
        {
            // Snapshots are packed row after row without the map's stride: with 5 columns, the
            // third row starts at 10. Heights and XOR values share this index.
            const size_t k = size_t(y - m_cov.y0) * nCols;
            std::memcpy(pMap + int64_t(y) * nStride + m_cov.x0, heights.data() + k, size_t(nCols) * 2);
            // XOR values are kept signed but the cast back to 16 unsigned bits restores the same
            // pattern. If none were captured, the grid is left as it is.
            if (!xors.empty() && pXor)
                for (int32_t x = 0; x < nCols; ++x)
                    pXor->Set(m_cov.x0 + x, y, uint16_t(xors[k + x]));
        }
        // These calls follow the loop, so they run with the new heights already in the map.
        t->AddHeightDirtyBox(m_box);
        t->AddPassDirtyBox(m_box);
        pRealm->InvalidateArea(m_box, uInvalidatePass);
        pRealm->ResetObjectsZInBox(m_box);
    }

    Tamb::Box m_box;
    OpCoverage m_cov;
    std::vector<uint16_t> m_before, m_after;
    std::vector<int16_t> m_xorBefore, m_xorAfter;
};

class TypeEditOp final : public IEditOp
{
public:
    const char* GetName() override { return "Terrain Type Edit"; }
    void Redo(Kesh::Realm* pRealm) override { Write(pRealm, m_after, m_xorAfter); }
    void Undo(Kesh::Realm* pRealm) override { Write(pRealm, m_before, m_xorBefore); }

    void Write(Kesh::Realm* pRealm, const std::vector<uint8_t>& types, const std::vector<uint8_t>& xors)
    {
        Kesh::Terrain* t = TerrainOf(pRealm);
        if (!t || types.empty())
            return;
        const int32_t nStride = t->GetTMapWidth();
        const int32_t nCols = m_cov.x1 - m_cov.x0;
        // Tiles have no extra closing column, unlike height samples, so the type map has its own
        // dimensions to check against.
        if (m_cov.x1 > nStride || m_cov.y1 > t->GetTMapHeight())
            return;
        uint8_t* pMap = t->GetTypeMap();
        Kesh::TypeXorGrid* pXor = t->GetTypeXor();
        for (int32_t y = m_cov.y0; y < m_cov.y1; ++y)
        {
            const size_t k = size_t(y - m_cov.y0) * nCols;
            if (!xors.empty() && pXor)
                for (int32_t x = 0; x < nCols; ++x)
                    pXor->Set(m_cov.x0 + x, y, xors[k + x]);
            std::memcpy(pMap + int64_t(y) * nStride + m_cov.x0, types.data() + k, size_t(nCols));
        }
        t->AddTypeDirtyBox(m_box);
    }

    Tamb::Box m_box;
    OpCoverage m_cov;
    std::vector<uint8_t> m_before, m_after;
    std::vector<uint8_t> m_xorBefore, m_xorAfter;
};

class PassabilityEditOp final : public IEditOp
{
public:
    const char* GetName() override { return "Passability Edit"; }
    void Redo(Kesh::Realm* pRealm) override { Write(pRealm, m_pAfterA.get(), m_pAfterB.get()); }
    void Undo(Kesh::Realm* pRealm) override { Write(pRealm, m_pBeforeA.get(), m_pBeforeB.get()); }

    void Write(Kesh::Realm* pRealm, Kesh::FlagGrid* pA, Kesh::FlagGrid* pB)
    {
        Kesh::Terrain* t = TerrainOf(pRealm);
        if (!t || !pA || !pB)
            return;
        Paste(*pA, t->GetForceImpassableGrid());
        Paste(*pB, t->GetForcePassableGrid());
        const int32_t b = t->GetBorder();
        // Cells are 50 units wide and start after the border; the box reaches one cell past the
        // end. With border 1000 and cells 128 to 256, it spans 7400 to 13850.
        const Tamb::Box dirty(Tamb::Point(b + 50 * m_cov.x0, b + 50 * m_cov.y0),
                              Tamb::Point(b + 50 * (m_cov.x1 + 1), b + 50 * (m_cov.y1 + 1)));
        t->AddPassDirtyBox(dirty);
        pRealm->InvalidateArea(dirty, uInvalidatePass);
    }

    void Paste(Kesh::FlagGrid& from, Kesh::FlagGrid* pTo)
    {
        if (!pTo)
            return;
        // Zeros are written too, otherwise a flag set by the edit would survive its undo.
        for (int32_t y = 0; y < from.GetHeight(); ++y)
            for (int32_t x = 0; x < from.GetWidth(); ++x)
                pTo->Set(m_cov.x0 + x, m_cov.y0 + y, from.Get(x, y));
    }

    Tamb::Box m_box;
    OpCoverage m_cov;
    std::unique_ptr<Kesh::FlagGrid> m_pBeforeA, m_pBeforeB, m_pAfterA, m_pAfterB;
};

template <class T>
void CopyRect(std::vector<T>& out, const T* pMap, int32_t nStride, const OpCoverage& c)
{
    const int32_t nCols = c.x1 - c.x0;
    out.resize(size_t(nCols) * size_t(c.y1 - c.y0));
    for (int32_t y = c.y0; y < c.y1; ++y)
        std::memcpy(out.data() + size_t(y - c.y0) * nCols, pMap + int64_t(y) * nStride + c.x0, size_t(nCols) * sizeof(T));
}

// Reads cell by cell through the grid's accessor, in the same row order as CopyRect, so one index
// serves both buffers in Write.
template <class T, class G>
void CopyXor(std::vector<T>& out, G* pGrid, const OpCoverage& c)
{
    out.reserve(size_t(c.x1 - c.x0) * size_t(c.y1 - c.y0));
    for (int32_t y = c.y0; y < c.y1; ++y)
        for (int32_t x = c.x0; x < c.x1; ++x)
            out.push_back(T(pGrid->Get(x, y)));
}

// A null source gives an all-zero copy of the same size. Skipping zero values relies on the new
// grid starting at zero.
std::unique_ptr<Kesh::FlagGrid> CopyRegion(Kesh::FlagGrid* pFrom, const OpCoverage& c)
{
    auto p = std::make_unique<Kesh::FlagGrid>(c.x1 - c.x0, c.y1 - c.y0, 0u);
    if (pFrom)
        for (int32_t y = c.y0; y < c.y1; ++y)
            for (int32_t x = c.x0; x < c.x1; ++x)
                if (uint32_t v = pFrom->Get(x, y))
                    p->Set(x - c.x0, y - c.y0, v);
    return p;
}

// Cells from a / 128-tile start to the end rounded up to whole tiles.
void PassRange(int32_t a, int32_t b, int32_t& n0, int32_t& n1)
{
    // 6400 units are 128 cells of 50. Division truncates towards zero, so a start slightly below
    // zero, inside the border, gives 0.
    n0 = (a / 6400) * 128;
    const int32_t na = a / 50;
    int32_t nb = b / 50;
    // Keeps a box within one cell from vanishing: for 6400 to 6400 both ends are cell 128, the end
    // becomes 129 and rounds up to 256. Without the step it would stay 128, an empty range.
    if (na == nb)
        ++nb;
    n1 = nb <= 0 ? 0 : int32_t((int64_t(nb) + 127) / 128 * 128);
}

} // namespace

IEditOp* MakeHeightEditOp(const uint16_t* pBefore, Kesh::HeightXorGrid* pXorBefore, const uint16_t* pAfter,
                          Kesh::HeightXorGrid* pXorAfter, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight)
{
    auto* op = new HeightEditOp();
    // Taken before the early return, so even an empty operation is handed over with this
    // reference.
    op->AddRef();
    Tamb::Box b;
    if (!pBefore || !pAfter || !ClipToMap(box, nMapWidth, nMapHeight, b))
        return op;
    op->m_box = b;
    // Heights sit on tile corners, one more per row than there are tiles: a 12800 wide map has
    // 129. Both input maps must use this stride.
    const int32_t nStride = nMapWidth / 100 + 1;
    // The end is one past the sample at or below the box's max: 250 to 460 covers samples 2, 3 and
    // 4. A max on the map edge gives exactly the stride.
    op->m_cov = {b.min.x / 100, b.min.y / 100, b.max.x / 100 + 1, b.max.y / 100 + 1};
    CopyRect(op->m_before, pBefore, nStride, op->m_cov);
    CopyRect(op->m_after, pAfter, nStride, op->m_cov);
    // Both grids or neither, so undo and redo treat the XOR data alike.
    if (pXorBefore && pXorAfter)
    {
        CopyXor(op->m_xorBefore, pXorBefore, op->m_cov);
        CopyXor(op->m_xorAfter, pXorAfter, op->m_cov);
    }
    return op;
}

IEditOp* MakeTypeEditOp(const uint8_t* pBefore, Kesh::TypeXorGrid* pXorBefore, const uint8_t* pAfter,
                        Kesh::TypeXorGrid* pXorAfter, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight)
{
    auto* op = new TypeEditOp();
    op->AddRef();
    Tamb::Box b;
    if (!pBefore || !pAfter || !ClipToMap(box, nMapWidth, nMapHeight, b))
        return op;
    op->m_box = b;
    const int32_t nStride = nMapWidth / 100, nRows = nMapHeight / 100;
    // A max on a tile boundary excludes the next tile, unless the box has no extent: 200 to 400
    // ends at 4, 200 to 450 at 5, 200 to 200 at 3.
    auto end = [](int32_t a, int32_t z) { return z / 100 + ((z % 100) != 0 || z == a ? 1 : 0); };
    op->m_cov = {b.min.x / 100, b.min.y / 100, std::min(end(b.min.x, b.max.x), nStride),
                 std::min(end(b.min.y, b.max.y), nRows)};
    // A point on the far map edge starts at the tile count and is capped there, leaving no tile;
    // the snapshots stay empty and Write does nothing.
    if (op->m_cov.x1 <= op->m_cov.x0 || op->m_cov.y1 <= op->m_cov.y0)
        return op;
    CopyRect(op->m_before, pBefore, nStride, op->m_cov);
    CopyRect(op->m_after, pAfter, nStride, op->m_cov);
    if (pXorBefore && pXorAfter)
    {
        CopyXor(op->m_xorBefore, pXorBefore, op->m_cov);
        CopyXor(op->m_xorAfter, pXorAfter, op->m_cov);
    }
    return op;
}

IEditOp* MakePassabilityEditOp(Kesh::FlagGrid* pBeforeA, Kesh::FlagGrid* pBeforeB, Kesh::FlagGrid* pAfterA,
                               Kesh::FlagGrid* pAfterB, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight)
{
    auto* op = new PassabilityEditOp();
    op->AddRef();
    Tamb::Box b;
    if (!ClipToMap(box, nMapWidth, nMapHeight, b))
        return op;
    op->m_box = b;
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const int32_t nBorder = t ? t->GetBorder() : 0;
    OpCoverage& c = op->m_cov;
    // Passability cells count from the inside of the border, so it is subtracted here and added
    // back in Write.
    PassRange(b.min.x - nBorder, b.max.x - nBorder, c.x0, c.x1);
    PassRange(b.min.y - nBorder, b.max.y - nBorder, c.y0, c.y1);
    // A box wholly inside the near border has no cells: with border 1000, 0 to 800 becomes -1000
    // to -200 and the range 0 to 0. Both axes then collapse, and the four grids are still made
    // with zero size.
    if (c.x1 <= c.x0 || c.y1 <= c.y0)
    {
        c.x1 = c.x0;
        c.y1 = c.y0;
    }
    op->m_pBeforeA = CopyRegion(pBeforeA, c);
    op->m_pBeforeB = CopyRegion(pBeforeB, c);
    op->m_pAfterA = CopyRegion(pAfterA, c);
    op->m_pAfterB = CopyRegion(pAfterB, c);
    return op;
}

// The range is reported once snapshots exist, since an operation that was clipped away has no
// meaningful one; otherwise out is left untouched. Units depend on the kind: height samples or
// tiles 100 apart, passability cells 50 apart. A null operation fails all three casts and gives
// false.
bool GetOpCoverage(IEditOp* pOp, OpCoverage& out)
{
    if (auto* h = dynamic_cast<HeightEditOp*>(pOp); h && !h->m_before.empty())
        out = h->m_cov;
    else if (auto* t = dynamic_cast<TypeEditOp*>(pOp); t && !t->m_before.empty())
        out = t->m_cov;
    else if (auto* p = dynamic_cast<PassabilityEditOp*>(pOp); p && p->m_pBeforeA)
        out = p->m_cov;
    else
        return false;
    return true;
}

} // namespace EDIT
