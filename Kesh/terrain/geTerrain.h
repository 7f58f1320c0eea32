// The ground of one loaded map: heights every 100 units, a terrain type per 100-unit cell, the
// xor grids that remember edits against the loaded map, holes, and the passability of 50-unit
// cells inside the map's border (two pass grids, override, road and super-cell grids), with the
// change records through which the renderer and path finding learn what changed.
// Heights and types live in two process-wide buffers sized once for the largest map; the grids
// belong to the terrain. Game thread under the game lock, except where noted.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathGrid.h"
#include "session/sesRealmServices.h"
#include "terrain/geMapParams.h"

namespace Kesh {

using HeightXorGrid = Tamb::HierarchicalGrid<128, 16>;
using TypeXorGrid = Tamb::HierarchicalGrid<128, 8>;
using FlagGrid = Tamb::HierarchicalGrid<128, 1>;
using PassGrid = Tamb::BitGrid<1>;

struct THeightStats
{
    int32_t nMin = 0;
    int32_t nMax = 0;
    int32_t nMean = 0;
};

// One row of a triangle's span table: leftmost and rightmost cell with the edge height at each.
struct TSpanRow
{
    int32_t nMin;
    int32_t nMax;
    int32_t nZMin;
    int32_t nZMax;
};
inline constexpr int32_t nSpanTableRows = 12291;
void ResetSpanRows(TSpanRow* pTable, int32_t nFirst, int32_t nLast);
// Widens the rows the edge P-Q crosses, in cells of nCell units counted from nOrigin (50 and the
// border for pass cells, 100 and 0 for height cells). Rows outside the table are left out.
void ScanTriangleEdge(TSpanRow* pTable, const Tamb::Point& P, const Tamb::Point& Q, int32_t nCell, int32_t nOrigin);
// The calling thread's span table of nSpanTableRows rows.
TSpanRow* GetSpanTable();

// A plane a*x + b*y + c*z + d = 0 through three points given in hundredths of world units.
struct THeightPlane
{
    float a, b, c, d;
};
THeightPlane HeightPlaneFromTriangle(const Tamb::Point* pTriangle);
// The plane's height in world units at world (x, y): 0 for a vertical plane or below 0,
// at most 65535.
uint16_t PlaneHeight(int32_t x, int32_t y, const THeightPlane& plane);

class Terrain final : public IRealmTerrain
{
public:
    static constexpr int32_t MAX_HEIGHT_SCALED = 65535;
    // The map buffers' side: no height map may be wider or higher.
    static constexpr int32_t nMaxMapSide = 6145;
    static constexpr int nSuperCellGrids = 6;

    Terrain();
    ~Terrain() override;
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    Terrain* AsTerrain() override { return this; }
    bool HoldsRecord(const Tamb::IPersistent* p) const override;

    // ---- object and lifetime
    // Sizes the terrain for a height map and border; the map buffers are attached and every
    // grid made anew. Sizes no map buffer or pass grid can hold are refused with an error text
    // and leave the terrain empty.
    Tamb::ErrorText Init(int32_t nHMapWidth, int32_t nHMapHeight, int32_t nBorder);
    static Tamb::ErrorText CheckSizes(int32_t nHMapWidth, int32_t nHMapHeight, int32_t nBorder);
    void FreeGrids();
    void CreatePassGrids();
    void AttachMapBuffers();
    // A save's heights and types are read into buffers of the terrain's own, so that a load that
    // fails leaves the running map's (shared) buffers alone; this copies them over on success.
    void CommitLoadedMaps() override;
    void ResetPassGrids();
    void ClearPassBorder();
    void PublishMapBox();

    int32_t GetHMapWidth() const override { return m_nHMapWidth; }
    int32_t GetHMapHeight() const override { return m_nHMapHeight; }
    int32_t GetTMapWidth() const { return m_nTMapWidth; }
    int32_t GetTMapHeight() const { return m_nTMapHeight; }
    int32_t GetPassWidth() const { return m_nPassWidth; }
    int32_t GetPassHeight() const { return m_nPassHeight; }
    int32_t GetMapWidth() const override { return m_nMapWidth; }
    int32_t GetMapHeight() const override { return m_nMapHeight; }
    int32_t GetBorder() const { return int32_t(m_nBorder); }
    uint32_t GetDefaultType() const { return m_nDefaultType; }
    int32_t GetPassRebuilds() const { return m_nPassRebuilds; }
    uint16_t* GetHeightMap() const { return m_pHeightMap; }
    uint8_t* GetTypeMap() const { return m_pTypeMap; }
    HeightXorGrid* GetHeightXor() const { return m_pHeightXor; }
    TypeXorGrid* GetTypeXor() const { return m_pTypeXor; }
    FlagGrid* GetHoles() const { return m_pHoles; }
    FlagGrid* GetRoadGrid() const { return m_pRoad; }
    PassGrid* GetSuperCellGrid(int n) const { return n >= 0 && n < nSuperCellGrids ? m_pSuperCells[n] : nullptr; }

    PassGrid* GetPassGrid(uint32_t uFlags) const;
    FlagGrid* GetForceImpassableGrid() const { return m_pForceImpassable; }
    FlagGrid* GetForcePassableGrid() const { return m_pForcePassable; }
    Tamb::Box GetPassCellBox() const;
    Tamb::Box GetTypeCellBox() const;
    Tamb::Box GetHeightCellBox() const;
    Tamb::Box WorldBoxToHeightCells(const Tamb::Box& box) const;
    Tamb::Box WorldBoxToTypeCells(const Tamb::Box& box) const;

    // ---- change records (terrain lock)
    void AddHeightDirtyBox(const Tamb::Box& box) override;
    void AddPassDirtyBox(const Tamb::Box& box) override;
    void AddTypeDirtyBox(const Tamb::Box& box) override;
    void InvalidateAllHeight() override;
    void InvalidateAllType();
    void InvalidateAllPass() override;
    Tamb::Box TakeHeightDirtyBox();
    void TakeTypeDirtyBoxes(std::vector<Tamb::Box>& out);
    Tamb::Box GetPassDirtyBox();

    // ---- maintenance
    void CompactGrids() override;
    void DumpMemoryUsed();
    uint32_t HashGrids();
    uint32_t HashPassGrids();

    // ---- heights
    // The height at the point's x and y from the triangles between the samples.
    int32_t GetHeight(const Tamb::Point& pt) const;
    uint16_t GetNearestHeight(float x, float y) const;
    Vec3 GetNormal(const Tamb::Point& pt) const;
    THeightStats GetHeightStats(int32_t nCount) const;
    THeightStats GetCircleHeightStats(const Tamb::Point& centre, int32_t nRadius) const;
    // First crossing of the ray or segment with the ground (flags of ETerrainIntersect).
    bool Intersect(const Vec3& origin, const Vec3& dir, Vec3& hit, int32_t nFlags) const;

    // ---- grid files of a map folder (errors are reported as error lines and replaced by
    // defaults; only sizes the terrain cannot hold are refused)
    Tamb::ErrorText LoadGrids(const char* szFolder, const TMapParams& params);
    void SaveGrids(const char* szFolder);

    // ---- height imports: each replaces the whole height map (xor grid cleared, whole map
    // marked) from W x H values or (W - 1) x (H - 1) values (last row and column repeated);
    // heights are clamped into 0 .. 65535; a zero mask value keeps the current height.
    // Raw files: (W - 1) x (H - 1) bytes or little-endian words, chosen by the size.
    Tamb::ErrorText ImportHeightMapFile(const char* szPath, int32_t nMin, int32_t nMax);
    Tamb::ErrorText ImportHeightMapRaw(const uint8_t* pBytes, uint64_t uSize, int32_t nMin, int32_t nMax);
    Tamb::ErrorText ImportHeightMapInt16(const int16_t* pValues, int64_t nCount, int32_t nMin, int32_t nMax,
                                         const int16_t* pMask, int32_t nScale);
    Tamb::ErrorText ImportHeightMapFloat(const float* pValues, int64_t nCount, int32_t nMin, int32_t nMax,
                                         const float* pMask);

    // ---- save games
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    Tamb::ErrorText PersistHeightMap(Tamb::IPersistStream* pStream);
    Tamb::ErrorText PersistTypeMap(Tamb::IPersistStream* pStream);

    // ---- passability queries
    bool IsPassableCell(int32_t x, int32_t y, uint32_t uFlags) const;
    bool IsPassableCellForClass(int32_t x, int32_t y, int32_t nClass) const;
    bool IsPassable(const Tamb::Point& pt, uint32_t uFlags) const;
    bool IsPassableForClass(const Tamb::Point& pt, int32_t nClass) const;
    // Inclusive cell range of a world box, inside the guard ring.
    Tamb::Box WorldBoxToPassCells(const Tamb::Box& box) const override;
    bool PassCellDistance(int32_t i, int32_t j, const Tamb::Point& p, Tamb::Point& best, int64_t& nBest2,
                          int64_t nBound2) const;

    // ---- passability rebuild and overrides
    static void GetSlopeLimits(int32_t& n25, int32_t& n100);
    void RebuildPassability(const Tamb::Box& box, bool bSurfaces) override;
    void ApplyPassOverrides(const Tamb::Box& box) override;
    // pMask, when given, is indexed y * nStride + x by pass cell; cells whose value is <= 0 are left.
    void SetPassOverrideBox(FlagGrid* pGrid, const Tamb::Box& box, const float* pMask, int32_t nStride,
                            uint8_t uValue);
    void FillPassCircle(FlagGrid* pGrid, const Tamb::Point& centre, int32_t nRadius, uint8_t uValue);
    void ApplyPassShape(const Tamb::Box& clip, const Tamb::Point* pTriangle);
    void ApplySurfacePassShapes(const Tamb::Box& clip, const Tamb::Point* pTriangles, int32_t nCount);
    void MarkRoadSpan(int32_t nRow, int32_t nFirst, int32_t nLast, int32_t z0, int32_t z1);
    void SetForcePassableCircle(const Tamb::Point& centre, int32_t nRadius, uint8_t uValue);
    void SetForceImpassableCircle(const Tamb::Point& centre, int32_t nRadius, uint8_t uValue);
    void ClearForcePassableBox(const Tamb::Box& box, const float* pMask);
    void SetForceImpassableBox(const Tamb::Box& box, const float* pMask, uint8_t uValue);

    // ---- tracked cell writes: each xor entry stays current value XOR base value
    static void SetHeightCellTracked(uint16_t& cell, HeightXorGrid* pXor, int32_t x, int32_t y, uint16_t uValue);
    static void SetTypeCellTracked(uint8_t& cell, TypeXorGrid* pXor, int32_t x, int32_t y, uint8_t uValue);
    static void RestoreTypeCell(uint8_t& cell, TypeXorGrid* pXor, int32_t x, int32_t y);
    void UndoHeightSpan(int32_t y, int32_t x0, int32_t x1);
    void UndoTypeSpan(int32_t y, int32_t x0, int32_t x1);

    // ---- height, type and hole edits. Clip boxes are inclusive 100-unit cell ranges; modes of
    // the triangle flatten: 1 permanent, 2 temporary (undone by UndoHeightChanges), 3 undo,
    // other values write the heights and leave their edit record.
    enum EEditMode
    {
        emPermanent = 1,
        emTemporary = 2,
        emUndo = 3,
    };
    void FlattenToTriangle(const Tamb::Box& clip, const Tamb::Point* pTriangle, int32_t nMode);
    void ApplySurfaceHeightTriangles(const Tamb::Box& clip, const Tamb::Point* pTriangles, int32_t nCount);
    void SetHeightSpan(int32_t nRow, int32_t nFirst, int32_t nLast, const THeightPlane& plane, int32_t nMode);
    // Mode 1 only lowers, mode 2 only raises, other modes set; permanent.
    void SetHeightCircle(const Tamb::Point& centre, int32_t nInner, int32_t nOuter, int32_t nHeight, int32_t nMode);
    void ScaleHeight(int32_t nNumerator, int32_t nDenominator);
    void UndoHeightChanges(const Tamb::Box& box) override;
    void RestoreHeight();
    void ClearHeightRestore();

    void SetTypeTriangle(const Tamb::Box& clip, const Tamb::Point* pTriangle, uint8_t uType, bool bUndo);
    void ApplySurfaceTypeTriangles(const Tamb::Box& clip, const Tamb::Point* pTriangles, int32_t nCount,
                                   const uint8_t* pTypes, bool bUndo);
    void SetTypeSpanSlopeLimited(int32_t nRow, int32_t nFirst, int32_t nLast, uint8_t uType);
    void SetTypeCircle(const Tamb::Point& centre, int32_t nRadius, uint8_t uType);
    void SetTypeCircleBySlope(const Tamb::Point& centre, int32_t nRadius, uint8_t uGentle, uint8_t uSteep);
    void RemapType(const std::vector<std::pair<uint8_t, uint8_t>>& table);
    void UndoTypeChanges(const Tamb::Box& box) override;
    void RestoreType();
    void ClearTypeRestore();

    void AddHoleTriangle(const Tamb::Box& clip, const Tamb::Point* pTriangle);
    void ApplyHoleTriangles(const Tamb::Box& clip, const Tamb::Point* pTriangles, int32_t nCount);
    void AddHoleSpan(int32_t nRow, int32_t nFirst, int32_t nLast);
    void ClearHoles(const Tamb::Box& box) override;

    // ---- the passability clean-up passes (worker tasks)
    void RemoveSmallPassAreas(const Tamb::Box& box) override;
    void UpdateSuperCells(const Tamb::Box& box) override;

    // Object surfaces applied from several patch tasks at once take turns on the grids.
    Tamb::CriticalSection& GetApplyLock() { return m_ApplyLock; }

private:
    template <class F>
    void ImportHeights(bool bSmall, F&& compute);
    void DeletePassGrids();
    void ClampedUnion(Tamb::Box& target, const Tamb::Box& box);
    void RebuildRow(int32_t y, int32_t x0, int32_t x1, bool bSurfaces, int32_t n25, int32_t n100);
    bool SurfaceCellPassable(int32_t x, int32_t y, int32_t nLimit25, int32_t nWalk);
    // Rows of the triangle (corners moved by nShift in x and y) scanned into the span table;
    // the first and last row.
    void ScanTriangleRows(const Tamb::Point* pTriangle, int32_t nShift, int32_t& nFirst, int32_t& nLast);
    void AddEditHeightBox(const Tamb::Box& clip, const Tamb::Point* pTriangle);

    int32_t m_nHMapWidth = 0, m_nHMapHeight = 0;
    int32_t m_nTMapWidth = 0, m_nTMapHeight = 0;
    int32_t m_nPassWidth = 0, m_nPassHeight = 0;
    int32_t m_nMapWidth = 0, m_nMapHeight = 0;
    uint32_t m_nBorder = 0;
    uint16_t* m_pHeightMap = nullptr;
    uint8_t* m_pTypeMap = nullptr;
    std::unique_ptr<uint16_t[]> m_pLoadedHeights;
    std::unique_ptr<uint8_t[]> m_pLoadedTypes;
    HeightXorGrid* m_pHeightXor = nullptr;
    TypeXorGrid* m_pTypeXor = nullptr;
    FlagGrid* m_pHoles = nullptr;
    PassGrid* m_pPassGrid1 = nullptr;
    PassGrid* m_pPassGrid2 = nullptr;
    FlagGrid* m_pForceImpassable = nullptr;
    FlagGrid* m_pForcePassable = nullptr;
    FlagGrid* m_pRoad = nullptr;
    PassGrid* m_pSuperCells[nSuperCellGrids] = {};
    Tamb::Box m_boxHeightChanged;
    Tamb::Box m_boxPassChanged;
    std::vector<Tamb::Box> m_typeChangedBoxes;
    Tamb::CriticalSection m_lock{0};
    uint32_t m_nDefaultType = 0;
    int32_t m_nPassRebuilds = 0;
    Tamb::CriticalSection m_ApplyLock{0};
};

// Guards the holes grid of the terrain between the game thread and the renderer's holes task.
Tamb::CriticalSection& GetHolesLock();

// The current realm's terrain; null without a session, a realm or an engine terrain.
Terrain* GetCurrentTerrain();

// Height at the point's x and y (z ignored) in a row-major height array of at least 2 x 2.
int32_t InterpolateHeightMap(const Tamb::Point& pt, const uint16_t* pHeights, int32_t nWidth, int32_t nHeight);

// Box of 100-unit cells: minimum clamped at 0, maximum rounded up and clamped to the limits.
Tamb::Box WorldBoxToCells(const Tamb::Box& box, int32_t nMaxX, int32_t nMaxY);

// Nearest point in a passable cell of pass grid 1 within the radius (the whole map for 0 or
// less); (-1, -1) without height when there is none.
Tamb::Point FindNearestPassablePoint(const Tamb::Point& source, int32_t nRadius);
Tamb::Point FindNearestPassablePoint(const Terrain& t, const Tamb::Point& source, int32_t nRadius);

// The pass-grid flags of a path-finding class: 2 for large movers, 1 otherwise.
uint32_t GetPathClassPassFlags(int32_t nClass);

} // namespace Kesh
