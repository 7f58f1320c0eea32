// Smoothing and erosion: at the press each brush computes a whole target height field (a blurred
// copy of the terrain near the view, or an eroded copy of the map), and the stroke blends the
// terrain from its snapshot toward it, deeper the longer a sample is covered. Held still, the
// tick keeps deepening the blend.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "edBrush.h"

namespace Kesh {
class BaseGrid;
}

namespace EDIT {

// One box blur of a line of n samples with radius q: a window of 2q + 1 samples, the samples
// beyond either end repeating the end one, rounded to nearest in integers.
void BlurLine(const uint16_t* pIn, uint16_t* pOut, int32_t n, int32_t q);

// A block of lines, each blurred three times over [first sample, end sample) and written
// transposed: sample s of line l goes to destination (s, l) of rows m_nDstRow long.
class BlurAndTransposeLinesTask final : public Tamb::Task
{
public:
    void Run() override;

    const uint16_t* m_pSrc = nullptr;
    uint16_t* m_pDst = nullptr;
    int32_t m_nSrcRow = 0, m_nDstRow = 0;
    int32_t m_nFirstLine = 0, m_nEndLine = 0;
    int32_t m_nFirstSample = 0, m_nEndSample = 0;
    int32_t m_nRadius = 0;
    // Room for sixteen of the longest lines of either pass, twice.
    std::vector<uint16_t> m_line1, m_line2;

private:
    // Sixteen lines at a time in vector lanes.
    void RunLanes();
};

// Tasks enough for either pass of a map, each with its line buffers.
struct BlurTasks
{
    void Create(int32_t nWidth, int32_t nHeight);
    std::unique_ptr<BlurAndTransposeLinesTask[]> m_pTasks;
    int32_t m_nCount = 0;
    // The transposed result of the first pass, kept from call to call.
    std::vector<uint16_t> m_temp;
};

// The triple box blur of the heights over columns [x0, x1) and rows [y0, y1) into pOut (row
// length nWidth); samples outside that range are not written. Rows and columns keep their own
// lengths, so any map shape works. The blocks run on the "CPU Task" queue; the caller waits
// and helps.
void ComputeSmoothedHeights(const uint16_t* pHeights, int32_t nWidth, int32_t nHeight, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, int32_t nRadius, uint16_t* pOut, BlurTasks& tasks);

// The camera pose the smoothing reads: position and horizontal look direction, metres.
struct ViewPose
{
    float px = 0, py = 0, pz = 0;
    float dx = 1, dy = 0;
};
// The box of height samples around the view that the smoothing covers; empty without a pose.
Tamb::Box SmoothViewArea(const ViewPose* pPose);
// The current view's pose; false without a camera.
bool GetCurrentViewPose(ViewPose& out);

struct ErodeParams
{
    int32_t nIterations = 10, nAmount = 80, nPersist = 5, nThreshold = 50, nCoefDiag = 500, nCoefRect = 1000;
    // From the const.Erode* variables.
    static ErodeParams FromVars();
    // Whether an erosion of a grid of side n with these values does anything.
    bool Valid(int32_t nSide) const;
};

// Thermal erosion in place of a row-major float field of n x n cells (a count that is a multiple
// of 4: the deltas are added four at a time); pDelta is scratch of the same size. False when the
// values or the side let it do nothing.
bool ErodeField(float* pHeights, float* pDelta, int32_t nSide, const ErodeParams& params);

// The eroded heights of the whole map (row length nWidth) into pOut. The two grids are Float32
// of a side covering the larger map side (made even); only real samples are read and written.
void ComputeErodedHeights(const uint16_t* pHeights, int32_t nWidth, int32_t nHeight, Kesh::BaseGrid* pGrid,
                          Kesh::BaseGrid* pDelta, const ErodeParams& params, int32_t* pOut);
// The side of those grids for a map.
int32_t ErodeGridSide(int32_t nWidth, int32_t nHeight);

// The stroke machinery both brushes share: snapshot, weights, passability mask, blend step.
class BlendBrushBase : public IEditBrushWithTick
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnDraw(const Tamb::Point& pos) override { Step(pos); }
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;
    void OnTick(const Tamb::Point& pos, int32_t) override { Step(pos); }

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSnapshot = nullptr;
    Kesh::HeightXorGrid* m_pXorSnapshot = nullptr;
    float* m_pWeights = nullptr;
    float* m_pPassMask = nullptr;
    Tamb::Point m_ptPrev;
    Tamb::Box m_changed;
    int32_t m_nInner = 0, m_nOuter = 0, m_nStrength = 0;

protected:
    // Snapshot, weights and mask for a new stroke; false without a terrain.
    bool BeginStroke();
    void Step(const Tamb::Point& p);
    // The height of sample k blended from its snapshot s with weight w (before the cap).
    virtual float Target(int64_t k, float s, float w) const = 0;
};

class SmoothHeightBrush final : public BlendBrushBase
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;

    std::vector<uint16_t> m_smoothed; // 0xFFFF: no value
    BlurTasks m_tasks;
    int32_t m_nBlurRadius = 0;
    // The sample box that the last press smoothed (for tests).
    Tamb::Box m_lastArea;

protected:
    float Target(int64_t k, float s, float w) const override;
};

class ErodeHeightBrush final : public BlendBrushBase
{
public:
    ~ErodeHeightBrush() override;
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;

    std::vector<int32_t> m_eroded; // -1 until computed
    Kesh::BaseGrid* m_pGrid = nullptr;
    Kesh::BaseGrid* m_pDelta = nullptr;

protected:
    float Target(int64_t k, float s, float w) const override;
};

} // namespace EDIT
