// Clustered lights: the split into cluster and distant lights, the cells a light touches, the
// packed index list, what reaches the device, and the distant-light pass of a frame whose
// successor is already being built.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <new>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Tamb/base/memAlloc.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

using namespace Vell;
using namespace Vell::Clustered;

namespace {

// The variables the build reads, put back after each test.
struct SavedVars
{
    // The constructor and the destructor walk this array by index and pair it with anValues, so a
    // new variable means raising the 8 in both arrays and both loops.
    Kesh::LuaInt* apInts[8] = {&Kesh::Vars::vell_RenderLights,
                               &Kesh::Vars::vell_LightsCull,
                               &Kesh::Vars::vell_LightsDistantTileThreshold,
                               &Kesh::Vars::vell_LightsClusterNearZ,
                               &Kesh::Vars::vell_LightsClusterFarZMin,
                               &Kesh::Vars::vell_LightsClusterFarZMax,
                               &Kesh::Vars::vell_LightsClusterWireframe,
                               &Kesh::Vars::vell_DisableDrawCalls};
    int32_t anValues[8] = {};
    // The one string variable among them. It is copied by this initialiser, before the
    // constructor's body runs.
    std::string sDebug = Kesh::Vars::vell_LightsClusterDebug.m_sValue;
    SavedVars()
    {
        for (int i = 0; i < 8; ++i)
            anValues[i] = apInts[i]->m_nValue;
    }
    // Runs when the fixture is destroyed, after TearDown, and so also when an ASSERT ends a test
    // early.
    ~SavedVars()
    {
        for (int i = 0; i < 8; ++i)
            apInts[i]->Set(anValues[i]);
        Kesh::Vars::vell_LightsClusterDebug.Set(sDebug);
    }
};

// The counts given to the draw hook, one entry for each call. The hook is a plain function pointer
// that can't carry state, so the log is global and SetUp clears it.
std::vector<int32_t> g_aDrawn;
void RecordDraw(int32_t n)
{
    g_aDrawn.push_back(n);
}

class ClusteredLights : public ::testing::Test
{
protected:
    // The device pointer is set before CreateResources, which makes its buffers and textures
    // through it.
    void SetUp() override
    {
        g_pRenderDevice = &m_Device;
        CreateResources();
        // 90 degrees across: a tile at depth z is z / 8 wide; rows are as high as columns are wide.
        m_Camera.m_fFovX = 2.0f * std::atan(1.0f);
        // At depth z the view is 2z wide for 16 columns and 1.25z high for 10 rows, which makes
        // both sides of a tile z / 8.
        m_Camera.m_fFovY = 2.0f * std::atan(0.625f);
        m_Camera.m_fNearZ = 1.0f;
        // With an identity view, world space and view space are the same, so the positions given
        // to Add serve as both.
        MatrixIdentity(&m_Camera.m_mView);
        g_aDrawn.clear();
        g_pfnDrawQuads = &RecordDraw;
    }
    // The resources are released while the device pointer is still set.
    void TearDown() override
    {
        ReleaseResources();
        g_pfnDrawQuads = nullptr;
        g_pRenderDevice = nullptr;
    }

    // A light with its render object (source radius fSource) at view-space (x, y, z).
    LightEntry& Add(float x, float y, float z, float r, float fSource = 0.0f, uint32_t uType = eLightTypePoint)
    {
        // The light entry keeps a raw pointer to this object. Holding it by unique_ptr keeps its
        // address fixed while m_aObjects grows.
        m_aObjects.push_back(std::make_unique<LightRenderObj>(nullptr));
        LightRenderObj& o = *m_aObjects.back();
        o.m_fStart = fSource;
        o.m_fInvRange = 1.0f / r;
        o.m_vPosition[0] = x;
        // Tags the object with its running number, from 1, so a test can tell from a GPU record
        // which light it came from. The count goes on when a test clears just m_aLights.
        o.m_vColor[0] = float(m_aObjects.size());
        o.m_uLightFlags = uType;
        LightEntry e;
        e.pRenderObj = &o;
        e.uFlags = uType;
        e.vViewPos[0] = x;
        e.vViewPos[1] = y;
        e.vViewPos[2] = z;
        e.fRange = r;
        m_aLights.push_back(e);
        // The entries are stored by value, so this reference holds only until the next Add, which
        // may move them.
        return m_aLights.back();
    }
    // The build may hand its work to tasks, so the lists must not be read before the wait has
    // returned.
    void Build()
    {
        BuildLightLists(m_aLights.data(), int32_t(m_aLights.size()), m_Camera);
        WaitForLightData();
    }
    // Counts the trace lines for one operation on one handle without emptying the trace. The comma
    // after the handle keeps 3 from matching 31.
    size_t Calls(const char* szCall, int32_t h)
    {
        const std::string prefix = std::string(szCall) + "(" + std::to_string(h) + ",";
        size_t n = 0;
        for (const std::string& s : m_Device.GetTrace())
            n += s.rfind(prefix, 0) == 0;
        return n;
    }
    // Cells are stored slice by slice, then row by row, with 16 columns to a row: slice 1, row 4,
    // column 8 is 160 + 64 + 8 = 232.
    static const Cell& At(int32_t s, int32_t r, int32_t c) { return g_LightData.m_aCells[s * nSliceCells + r * 16 + c]; }
    // A cell packs two counts into one word: lights with a source radius in the low 16 bits, the
    // others in the high 16. 0x0046001E is 30 and 70, so 100 lights.
    static int32_t CellLights(const Cell& c) { return int32_t((c.uCounts & 0xFFFF) + (c.uCounts >> 16)); }

    // Declared first and so destroyed last: the variables go back once the device and the lights
    // are gone.
    SavedVars m_Vars;
    RecordingRenderDevice m_Device;
    Camera m_Camera;
    std::vector<std::unique_ptr<LightRenderObj>> m_aObjects;
    std::vector<LightEntry> m_aLights;
};

} // namespace

// Fractions are cut towards zero, so -3.7 gives -3. The last case, 2147483520, is the largest
// float below 2^31 and would fit an int, yet the conversion is expected to give INT32_MAX for it
// too.
TEST(ClusteredLightsConversion, SaturatesAndTakesNaNAsZero)
{
    const struct
    {
        float f;
        int32_t n;
    } cases[] = {
        {NAN, 0},
        {INFINITY, INT32_MAX},
        {-INFINITY, INT32_MIN},
        {1e20f, INT32_MAX},
        {-1e20f, INT32_MIN},
        {3.7f, 3},
        {-3.7f, -3},
        {2147483520.0f, INT32_MAX},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ToInt(k.f), k.n) << k.f;
}

TEST_F(ClusteredLights, OneTileWideIsAClusterLightSmallerIsDistant)
{
    // At depth 100 a tile is 12.5 wide: radius 6.25 spans exactly one tile.
    const struct
    {
        float r;
        // In percent of a tile's width, compared with the light's diameter. Radius 6.2 gives 12.4
        // / 12.5 = 99.2, just under 100; radius 3.2 gives 51.2, which passes 50.
        int32_t nThreshold;
        bool bCluster;
    } cases[] = {
        {6.25f, 100, true},
        {6.2f, 100, false},
        {6.25f, 101, false},
        {3.2f, 50, true},
    };
    for (const auto& k : cases)
    {
        m_aLights.clear();
        Kesh::Vars::vell_LightsDistantTileThreshold.Set(k.nThreshold);
        Add(0.0f, 0.0f, 100.0f, k.r);
        Build();
        EXPECT_EQ(g_LightData.m_nCluster, k.bCluster ? 1 : 0) << k.r << " " << k.nThreshold;
        EXPECT_EQ(g_LightData.m_nDistant, k.bCluster ? 0 : 1) << k.r << " " << k.nThreshold;
    }
}

TEST_F(ClusteredLights, DistantListFullThenClusterThenDropped)
{
    // At depth 400 a tile is 50 wide and these lights are 2 across, so all count as small. The
    // distant list fills first, the overflow goes to the cluster list, and the last 7 find no
    // place.
    for (int32_t i = 0; i < nMaxDistantLights + nMaxClusterLights + 7; ++i)
        Add(float(i % 50), 0.0f, 400.0f, 1.0f);
    Build();
    EXPECT_EQ(g_LightData.m_nDistant, nMaxDistantLights);
    EXPECT_EQ(g_LightData.m_nDistantChunks, nDistantChunks);
    EXPECT_EQ(g_LightData.m_nCluster, nMaxClusterLights);
    // The records follow their lights: the first distant light is the first light.
    EXPECT_FLOAT_EQ(g_LightData.m_aDistantGpu[0].v[8], 1.0f);
    // v[8] carries the number Add gave the light, so the last distant record must be that of light
    // nMaxDistantLights.
    EXPECT_FLOAT_EQ(g_LightData.m_aDistantGpu[nMaxDistantLights - 1].v[8], float(nMaxDistantLights));
}

TEST_F(ClusteredLights, LightBehindTheCameraTouchesNoCell)
{
    Add(0.0f, 0.0f, -50.0f, 10.0f);
    Build();
    // The light still counts as a cluster light; what keeps it out of the grid is its empty box.
    ASSERT_EQ(g_LightData.m_nCluster, 1);
    EXPECT_EQ(g_LightData.m_aCluster[0].box, EmptyBox());
    int32_t nCounted = 0;
    for (const Cell& c : g_LightData.m_aCells)
        nCounted += CellLights(c);
    EXPECT_EQ(nCounted, 0);
    EXPECT_EQ(g_LightData.m_nIndices, 0);
}

TEST_F(ClusteredLights, LightBeyondTheFarDepthMovesToTheDistantList)
{
    // The second pass leaves the distant list one entry short of its maximum. That already stops
    // the move, and the far light stays in the cluster list.
    for (const bool bDistantFull : {false, true})
    {
        m_aLights.clear();
        if (bDistantFull)
            for (int32_t i = 0; i < nMaxDistantLights - 1; ++i)
                Add(0.0f, 0.0f, 400.0f, 0.5f);
        Add(0.0f, 0.0f, 100.0f, 10.0f);
        // Far depth is at most near + 500; this one reaches 1400.
        Add(0.0f, 0.0f, 1000.0f, 400.0f).vViewPos[0] = 1.0f;
        Build();
        // The small lights at depth 400 are 1 across where a tile is 50, so they all start out
        // distant. The far light is 800 across where a tile is 125, so by size alone it would be a
        // cluster light.
        const int32_t nOthers = bDistantFull ? nMaxDistantLights - 1 : 0;
        EXPECT_FLOAT_EQ(g_LightData.m_fFar, g_LightData.m_fNear + 500.0f);
        EXPECT_EQ(g_LightData.m_nCluster, bDistantFull ? 2 : 1);
        EXPECT_EQ(g_LightData.m_nDistant, nOthers + (bDistantFull ? 0 : 1));
        if (!bDistantFull)
        {
            // The depth of 1000 identifies the moved light; the other one sits at 100.
            EXPECT_FLOAT_EQ(g_LightData.m_aDistant[0].vViewPos[2], 1000.0f);
            EXPECT_GE(g_LightData.m_aDistant[0].box.max.z, nSlices) << "it keeps its box";
        }
    }
}

TEST_F(ClusteredLights, SpotWithItsDiscOffScreenSpansApexAndBase)
{
    // Apex on the view axis, the base disc entirely right of the screen.
    LightEntry& e = Add(0.0f, 0.0f, 60.0f, 220.0f, 0.0f, eLightTypeSpot);
    // At depth 60 the screen reaches from x -60 to 60, and the disc from 180 to 220.
    e.vSpotBase[0] = 200.0f;
    e.vSpotBase[2] = 60.0f;
    e.fSpotRadius = 20.0f;
    Build();
    ASSERT_EQ(g_LightData.m_nCluster, 1);
    const Tamb::Box& b = g_LightData.m_aCluster[0].box;
    ASSERT_NE(b, EmptyBox());
    // The apex is at x 0: (0 + 60) * 16 / 120 = 8. By the same sum the base's centre falls near
    // column 34, so the box isn't clamped to the 16 columns.
    EXPECT_EQ(b.min.x, 8) << "the apex's column";
    EXPECT_GE(b.max.x, 16) << "out to the base, off screen";
    EXPECT_LE(b.min.y, 4);
    EXPECT_GE(b.max.y, 5);
    // Apex depth 60 and the near depth 50: slice 1 holds it.
    const int32_t s = int32_t(std::log2(60.0f) * g_LightData.m_fSliceScale + g_LightData.m_fSliceBias);
    EXPECT_EQ(CellLights(At(s, 4, 8)), 1);
    EXPECT_EQ(CellLights(At(s, 4, 7)), 0) << "left of the apex";
}

TEST_F(ClusteredLights, SpotApexWidensAVisibleBox)
{
    // The disc is on screen right of the centre; the apex sits left of it.
    LightEntry& e = Add(-30.0f, 0.0f, 100.0f, 60.0f, 0.0f, eLightTypeSpot);
    e.vSpotBase[0] = 30.0f;
    e.vSpotBase[2] = 120.0f;
    e.fSpotRadius = 10.0f;
    Build();
    ASSERT_EQ(g_LightData.m_nCluster, 1);
    const Tamb::Box& b = g_LightData.m_aCluster[0].box;
    // The apex at x -30 and depth 100, where the view is 200 wide, falls at 70 * 16 / 200 = 5.6,
    // so column 5.
    const int32_t nApexColumn = int32_t((100.0f - 30.0f) * 16.0f / 200.0f);
    EXPECT_EQ(b.min.x, nApexColumn);
    // The disc's right edge, 30 + 10 = 40, is taken at its nearest depth, 120 - 10 = 110, where
    // the view is 220 wide: 150 * 16 / 220 = 10.9, so column 10.
    EXPECT_EQ(b.max.x, int32_t(16.0f * (30.0f + 10.0f + 110.0f) / 220.0f));
}

TEST_F(ClusteredLights, CellsNeverCrossAnIndexRowAndOverflowingSlicesAreCleared)
{
    // Every light in every cell: 100 entries a cell, 10240 a slice, more than the list holds.
    Kesh::Vars::vell_LightsCull.Set(0);
    const int32_t nLights = 100, nSized = 30;
    // The first 30 lights get a source radius. They already stand at the front, so putting sized
    // lights first leaves the indices in the order 0 to 99.
    for (int32_t i = 0; i < nLights; ++i)
        Add(float(i % 10), 0.0f, 100.0f, 20.0f, i < nSized ? 0.01f : 0.0f);
    Build();
    ASSERT_EQ(g_LightData.m_nCluster, nLights);
    const uint32_t* pIndices = g_LightData.m_aIndices;
    int32_t nKept = 0, nCleared = 0;
    // At 40 cells of 100 to a row of 4096, the 160 cells of a slice take four rows. The list has
    // 32 rows, room for at most eight such slices, so some of the 24 must come out cleared.
    for (int32_t s = 0; s < nSlices; ++s)
    {
        int32_t nSliceLights = 0;
        for (int32_t c = 0; c < nSliceCells; ++c)
        {
            const Cell& cell = g_LightData.m_aCells[s * nSliceCells + c];
            const int32_t n = CellLights(cell);
            nSliceLights += n;
            // An empty cell has no entries to check, and the sum for its last entry below would
            // point before its offset.
            if (n == 0)
                continue;
            EXPECT_EQ(cell.uCounts & 0xFFFF, uint32_t(nSized)) << "sized lights first";
            ASSERT_LE(int32_t(cell.uOffset) + n, g_LightData.m_nIndices);
            // The list is uploaded as a texture nIndexRow wide, so a cell's first and last entry
            // must fall in the same row. 100 entries from offset 4000 would end at 4099, in the
            // next one.
            EXPECT_EQ(cell.uOffset / nIndexRow, (cell.uOffset + n - 1) / nIndexRow) << s << " " << c;
            for (int32_t j = 0; j < n; ++j)
                ASSERT_EQ(pIndices[cell.uOffset + j], uint32_t(j)) << "slice " << s << " cell " << c;
        }
        (nSliceLights ? nKept : nCleared) += 1;
    }
    EXPECT_GT(nKept, 0);
    EXPECT_GT(nCleared, 0) << "the list holds 131072 entries, less than 24 full slices";
    EXPECT_LE(g_LightData.m_nIndices, nMaxIndices);
    // 40 cells of 100 fill a row up to 4000; the 41st starts the next row, the gap stays 0.
    EXPECT_EQ(At(0, 2, 8).uOffset, uint32_t(nIndexRow));
    // Entries 4000 to 4095 belong to no cell.
    for (int32_t e = 40 * nLights; e < nIndexRow; ++e)
        ASSERT_EQ(pIndices[e], 0u) << e;
}

TEST_F(ClusteredLights, FrustumCullKeepsPointLightsToTheirCells)
{
    // A small light at the screen centre: the box and the cell planes agree on the four
    // centre cells around it.
    Kesh::Vars::vell_LightsCull.Set(2);
    // The light is 16 across where a tile is 12.5, so it passes as a cluster light and reaches a
    // little into the tiles on each side of the centre lines at column 8 and row 5.
    Add(0.0f, 0.0f, 100.0f, 8.0f, 0.01f);
    Build();
    int32_t nCells = 0;
    for (const Cell& c : g_LightData.m_aCells)
        nCells += CellLights(c) != 0;
    // A slice number is log2 of the depth, scaled and shifted, then cut to an integer. The scale
    // and bias come from the last build, so this has to follow it.
    const int32_t s = int32_t(std::log2(100.0f) * g_LightData.m_fSliceScale + g_LightData.m_fSliceBias);
    EXPECT_EQ(CellLights(At(s, 4, 7)), 1);
    EXPECT_EQ(CellLights(At(s, 5, 8)), 1);
    EXPECT_EQ(CellLights(At(s, 2, 2)), 0);
    int32_t nCellsBox = 0;
    // Builds the same light again with the box test alone. Its cell count is the upper bound for
    // the count with planes.
    Kesh::Vars::vell_LightsCull.Set(1);
    Build();
    for (const Cell& c : g_LightData.m_aCells)
        nCellsBox += CellLights(c) != 0;
    EXPECT_LE(nCells, nCellsBox) << "the planes only take cells away";
    EXPECT_GT(nCells, 0);
}

TEST_F(ClusteredLights, RenderLightsChoosesTheLists)
{
    const struct
    {
        int32_t nMode;
        bool bDistant, bCluster;
        size_t uGridUploads; // mode 0 follows an empty grid already uploaded
    } cases[] = {{1, true, true, 1}, {2, false, true, 1}, {3, true, false, 1}, {0, false, false, 0}};
    // Radius 20 at depth 100 spans 3.2 tiles and makes a cluster light; radius 1 spans 0.16 and
    // makes a distant one. Each mode therefore has one light to keep or drop in each list.
    Add(0.0f, 0.0f, 100.0f, 20.0f);
    Add(0.0f, 0.0f, 100.0f, 1.0f);
    // The order of the cases matters. Mode 3 uploads an empty grid over the one from mode 2, so
    // mode 0 finds the device's grid already empty and uploads nothing.
    for (const auto& k : cases)
    {
        Kesh::Vars::vell_RenderLights.Set(k.nMode);
        // Empties the trace, so the upload counts below are those of this mode alone.
        m_Device.TakeTrace();
        Build();
        UploadLightData();
        EXPECT_EQ(g_LightData.m_Render.nDistant, k.bDistant ? 1 : 0) << k.nMode;
        EXPECT_EQ(g_LightData.m_Render.nCluster, k.bCluster ? 1 : 0) << k.nMode;
        EXPECT_EQ(Calls("UploadConstantBuffer", g_LightData.m_ahDistantBuffers[0]), k.bDistant ? 1u : 0u) << k.nMode;
        EXPECT_EQ(Calls("UpdateSubresource", g_LightData.m_hIndex), k.bCluster ? 1u : 0u) << k.nMode;
        EXPECT_EQ(Calls("UpdateSubresource", g_LightData.m_hGrid), k.uGridUploads) << k.nMode;
        if (!k.bCluster && k.uGridUploads)
        {
            for (const Cell& c : g_LightData.m_aCells)
                ASSERT_EQ(c.uCounts, 0u) << "an empty grid goes up";
        }
        g_aDrawn.clear();
        RenderDistantLights();
        // One call for one light when distant lights are on, and no call at all, not even one with
        // a count of 0, when they are off.
        EXPECT_EQ(g_aDrawn, k.bDistant ? std::vector<int32_t>{1} : std::vector<int32_t>{}) << k.nMode;
    }
}

TEST_F(ClusteredLights, ClearedGridGoesUpOnceWhileThereAreNoClusterLights)
{
    const int32_t hGrid = g_LightData.m_hGrid;
    ASSERT_GE(hGrid, 0);
    // The device starts without a known grid, so the first empty frame has to upload one. The next
    // two find it in place and skip the upload.
    for (int i = 0; i < 3; ++i)
    {
        Build();
        UploadLightData();
    }
    EXPECT_EQ(Calls("UpdateSubresource", hGrid), 1u);
    Add(0.0f, 0.0f, 100.0f, 20.0f);
    Build();
    UploadLightData();
    EXPECT_EQ(Calls("UpdateSubresource", hGrid), 2u);
    // Once the light is gone the device still holds its cells, so one more upload must clear them
    // before the uploads stop again.
    m_aLights.clear();
    for (int i = 0; i < 2; ++i)
    {
        Build();
        UploadLightData();
    }
    EXPECT_EQ(Calls("UpdateSubresource", hGrid), 3u) << "cleared once more, then left alone";
}

TEST_F(ClusteredLights, FaultyDepthsSaturate)
{
    // A near depth of 0 or below, lights at depth 0 and at infinity: the cell indices come out
    // of saturating conversions, and the grid stays consistent with the index list.
    for (const int32_t nNear : {50, 0, -5})
    {
        m_aLights.clear();
        Kesh::Vars::vell_LightsClusterNearZ.Set(nNear);
        Add(0.0f, 0.0f, 0.0f, 10.0f);
        Add(5.0f, 0.0f, INFINITY, 10.0f);
        Add(0.0f, 3.0f, 20.0f, 30.0f);
        // A spot with its apex on the camera plane and its base at depth 30, so the apex's
        // projection divides by 0.
        LightEntry& s = Add(0.0f, 0.0f, 0.0f, 40.0f, 0.0f, eLightTypeSpot);
        s.vSpotBase[2] = 30.0f;
        s.fSpotRadius = 10.0f;
        Build();
        int32_t nSum = 0;
        for (const Cell& c : g_LightData.m_aCells)
        {
            const int32_t n = CellLights(c);
            nSum += n;
            if (n)
            {
                ASSERT_LE(int32_t(c.uOffset) + n, g_LightData.m_nIndices) << nNear;
            }
        }
        // Each cell has its own range in the list and rows may end in gaps, so the counts can add
        // up to less than the list's length but never to more.
        EXPECT_LE(nSum, g_LightData.m_nIndices) << nNear;
    }
}

TEST_F(ClusteredLights, WireframeDrawsOneFrame)
{
    // The hook is a plain function pointer, so the lambda can't capture; a static can be used
    // without capturing. It is set to 0 by hand because it keeps its value if the test runs twice.
    static int32_t s_nLines;
    s_nLines = 0;
    g_pfnDebugLine = [](const int32_t*, const int32_t*, uint32_t) { ++s_nLines; };
    Add(0.0f, 0.0f, 100.0f, 20.0f);
    Build();
    Kesh::Vars::vell_LightsClusterWireframe.Set(1);
    DrawClusterWireframe(m_Camera);
    // Slices -1 to 24 with 17 + 11 lines each, and the 17 x 11 depth lines of the first.
    EXPECT_EQ(s_nLines, 26 * (17 + 11) + 17 * 11);
    // Drawing sets the variable back to 0, and that is why the second call adds no lines.
    EXPECT_EQ(Kesh::Vars::vell_LightsClusterWireframe.m_nValue, 0);
    DrawClusterWireframe(m_Camera);
    EXPECT_EQ(s_nLines, 26 * (17 + 11) + 17 * 11) << "one frame only";
    // The hook is global and would otherwise stay set for the tests that follow.
    g_pfnDebugLine = nullptr;
}

// Connected as the running renderer connects them: every line becomes a debug vector, and with
// the value 3 each cell that holds a light gets a blue marker of six arrows of length 10.
TEST_F(ClusteredLights, WireframeGoesToTheDebugVectors)
{
    // The debug vectors are kept in a shared instance, so those of earlier tests go first; the
    // size check needs an exact count.
    DbgClearVectors();
    ConnectClusterWireframe(true);
    Add(0.0f, 0.0f, 100.0f, 20.0f);
    Build();
    Kesh::Vars::vell_LightsClusterWireframe.Set(1);
    DrawClusterWireframe(m_Camera);
    std::vector<DbgVector> v = DbgVectorsRenderable::Instance().Snapshot();
    EXPECT_EQ(v.size(), size_t(26 * (17 + 11) + 17 * 11));
    // The camera sits at the origin looking along +z: slice -1 lies on its near plane, 1 unit
    // (100 world units) away, and its first line is the left edge of the grid, a vertical one.
    // The debug offset's 10 rides on the stored origin.
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].origin.z, 110);
    EXPECT_EQ(v[0].vector.x, 0);
    EXPECT_GT(v[0].vector.y, 0);
    EXPECT_EQ(v[0].uColor, 0xFF00FF00u);

    // Drops the lines of the first drawing, so the snapshot holds just what the value 3 draws.
    DbgClearVectors();
    Kesh::Vars::vell_LightsClusterWireframe.Set(3);
    DrawClusterWireframe(m_Camera);
    v = DbgVectorsRenderable::Instance().Snapshot();
    int32_t nLit = 0;
    // The number of cells with a light gives the number of markers to expect, six arrows for each.
    for (int32_t s = 0; s < 24; ++s)
        for (int32_t c = 0; c < 160; ++c)
            nLit += CellLights(g_LightData.m_aCells[s * 160 + c]) > 0;
    ASSERT_GT(nLit, 0);
    ASSERT_GE(v.size(), size_t(6 * nLit));
    // The markers come last, six arrows each around their cell's centre.
    const Tamb::Point aArrows[6] = {Tamb::Point(0, 0, -10), Tamb::Point(0, 0, 10), Tamb::Point(0, -10, 0),
                                    Tamb::Point(0, 10, 0),  Tamb::Point(-10, 0, 0), Tamb::Point(10, 0, 0)};
    // Starts where the markers begin and counts k from 0: k % 6 picks the arrow, and i - k % 6 is
    // the first arrow of the same marker, whose origin all six must share. For k = 8 that is arrow
    // 2, compared with the entry two before it.
    for (size_t i = v.size() - size_t(6 * nLit), k = 0; i < v.size(); ++i, ++k)
    {
        EXPECT_EQ(v[i].vector, aArrows[k % 6]) << i;
        EXPECT_EQ(v[i].origin, v[i - k % 6].origin) << i;
        EXPECT_EQ(v[i].uColor, 0xFF0000FFu) << i;
    }
    // Disconnecting must put both hooks back to null.
    ConnectClusterWireframe(false);
    EXPECT_EQ(g_pfnDebugLine, nullptr);
    EXPECT_EQ(g_pfnDebugPoint, nullptr);
    DbgClearVectors();
}

TEST_F(ClusteredLights, DebugValueStartingWithUIsResetAfterTheWait)
{
    // The value is cleared during the build and its wait, so it acts for one build. The second
    // value starts with another letter and stays.
    Kesh::Vars::vell_LightsClusterDebug.Set(std::string("update"));
    Build();
    EXPECT_EQ(Kesh::Vars::vell_LightsClusterDebug.m_sValue, "");
    Kesh::Vars::vell_LightsClusterDebug.Set(std::string("keep"));
    Build();
    EXPECT_EQ(Kesh::Vars::vell_LightsClusterDebug.m_sValue, "keep");
}

TEST_F(ClusteredLights, GpuRecordFlipsDirectionAndRoll)
{
    LightEntry& e = Add(0.0f, 0.0f, 100.0f, 20.0f, 0.25f);
    // The entry's pointer is to a const object, but the object itself was not created const, so
    // writing through the cast is allowed. The changes come before Build, which copies them into
    // the record.
    auto* o = const_cast<LightRenderObj*>(static_cast<const LightRenderObj*>(e.pRenderObj));
    o->m_vDirection[0] = 0.6f;
    o->m_vDirection[2] = -0.8f;
    o->m_fProjectorAngle = -1.5f;
    o->m_aSpot[2] = 4.0f;
    o->m_aSpot[3] = -3.0f;
    Build();
    ASSERT_EQ(g_LightData.m_nCluster, 1);
    const float* v = g_LightData.m_aClusterGpu[0].v;
    // The record holds the inverse range, 1 / 20, not the range. Direction and roll change sign;
    // the source radius and the two spot values go through as they are.
    EXPECT_FLOAT_EQ(v[3], 1.0f / 20.0f);
    EXPECT_FLOAT_EQ(v[4], -0.6f);
    EXPECT_FLOAT_EQ(v[6], 0.8f);
    EXPECT_FLOAT_EQ(v[7], 1.5f);
    EXPECT_FLOAT_EQ(v[11], 0.25f);
    EXPECT_FLOAT_EQ(v[12], 4.0f);
    EXPECT_FLOAT_EQ(v[13], -3.0f);
}

// The distant pass runs after the next frame's build may have begun; it draws the counts of
// its own frame.
TEST_F(ClusteredLights, DistantPassKeepsItsFrameWhileTheNextBuilds)
{
    // These lights are 2 across where a tile is 37.5 wide, so all 1500 go to the distant list.
    for (int32_t i = 0; i < 1500; ++i)
        Add(float(i % 40), 0.0f, 300.0f, 1.0f);
    Build();
    UploadLightData();
    ASSERT_EQ(g_LightData.m_Render.nDistant, 1500);

    // The next frame is a separate copy of the first three lights, so the thread doesn't share
    // m_aLights with the test.
    std::vector<LightEntry> aNext(m_aLights.begin(), m_aLights.begin() + 3);
    // Builds the next frame on another thread while the test draws the current one. The thread
    // also waits for the build's task, so after the join the new lists are complete.
    std::thread next([&] {
        BuildLightLists(aNext.data(), int32_t(aNext.size()), m_Camera);
        Tamb::WaitForTask(&g_LightData);
    });
    RenderDistantLights();
    next.join();
    // A draw takes at most 1024 lights, so 1500 are drawn as 1024 and 476, whether or not the
    // other build has already replaced the lists.
    EXPECT_EQ(g_aDrawn, (std::vector<int32_t>{1024, 476}));
    EXPECT_EQ(g_LightData.m_nDistant, 3) << "the next frame's lists are in place";
    g_aDrawn.clear();
    RenderDistantLights();
    EXPECT_EQ(g_aDrawn, (std::vector<int32_t>{1024, 476})) << "until its data is uploaded";
    WaitForLightData();
    // The upload is the step that hands the built counts over to the drawing side, so only from
    // here on does the pass draw 3.
    UploadLightData();
    g_aDrawn.clear();
    RenderDistantLights();
    EXPECT_EQ(g_aDrawn, std::vector<int32_t>{3});
}

// Slices on real workers: every frame's lists match the same frame built with no workers.
TEST_F(ClusteredLights, ThreadsHandOffMatchesTheInlineBuild)
{
    Kesh::Vars::vell_LightsCull.Set(2);
    // Positions, ranges and source radii follow from i alone, so each frame gets the same input: x
    // from -80 to 74, y from -30 to 30, depth from 60 to 204, range from 3 to 19.
    for (int32_t i = 0; i < 300; ++i)
        Add(float(i % 23) * 7.0f - 80.0f, float(i % 11) * 6.0f - 30.0f, 60.0f + float(i % 37) * 4.0f,
            3.0f + float(i % 5) * 4.0f, i % 3 ? 0.0f : 0.01f);
    Build();
    // Copies, because the builds below write over the same arrays in g_LightData.
    const std::vector<Cell> aExpected(std::begin(g_LightData.m_aCells), std::end(g_LightData.m_aCells));
    const std::vector<uint32_t> aIndices(g_LightData.m_aIndices, g_LightData.m_aIndices + g_LightData.m_nIndices);
    ASSERT_FALSE(aIndices.empty());

    Tamb::g_CPUTaskQueue.StartThreads(4, 1 << 20);
    // Repeats the build because the order in which workers finish can change from frame to frame,
    // while the result must not.
    for (int frame = 0; frame < 20; ++frame)
    {
        Build();
        UploadLightData();
        ASSERT_EQ(g_LightData.m_nIndices, int32_t(aIndices.size())) << frame;
        ASSERT_TRUE(std::equal(aIndices.begin(), aIndices.end(), g_LightData.m_aIndices)) << frame;
        // Compares whole cells, offsets included, so the slices must be packed in the same order
        // no matter which worker was done first.
        ASSERT_EQ(0, std::memcmp(aExpected.data(), g_LightData.m_aCells, sizeof g_LightData.m_aCells)) << frame;
    }
    // Retires the workers and waits for them to end, so that none is left running when the fixture
    // releases its resources.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

TEST_F(ClusteredLights, ResourcesUploadsAndBindingsKeepTheirLayouts)
{
    TResourceDesc grid, index;
    // The grid has one texel for each cell, and the index list is folded into rows of nIndexRow
    // entries.
    m_Device.GetResourceDesc(g_LightData.m_hGrid, grid);
    m_Device.GetResourceDesc(g_LightData.m_hIndex, index);
    EXPECT_EQ((std::vector<int32_t>{grid.width, grid.height, grid.depth, grid.mips, grid.format}),
              (std::vector<int32_t>{nTileColumns, nTileRows, nSlices, 1, 44}));
    EXPECT_EQ((std::vector<int32_t>{index.width, index.height, index.mips, index.format}),
              (std::vector<int32_t>{nIndexRow, nMaxIndices / nIndexRow, 1, 48}));
    for (int32_t h : g_LightData.m_ahDistantBuffers)
        ASSERT_EQ(m_Device.GetBufferBytes(h)->size(), size_t(nDistantChunk) * sizeof(GpuLight));
    ASSERT_EQ(m_Device.GetBufferBytes(g_LightData.m_hClusterBuffer)->size(), size_t(nMaxClusterLights) * 64);

    Add(0.0f, 0.0f, 100.0f, 20.0f);
    Add(3.0f, 0.0f, 110.0f, 20.0f);
    Build();
    m_Device.TakeTrace();
    UploadLightData();
    // After the box of 16 x 10 x 24 cells come the row pitch, 16 cells, and the slice pitch, 160
    // cells, both in bytes.
    const std::string sGrid = "UpdateSubresource(" + std::to_string(g_LightData.m_hGrid) + ", 0, 0, 0, 0, 16, 10, 24, " +
                              std::to_string(16 * sizeof(Cell)) + ", " + std::to_string(160 * sizeof(Cell)) + ",";
    const std::string sIndex = "UpdateSubresource(" + std::to_string(g_LightData.m_hIndex) +
                               ", 0, 0, 0, 0, 4096, 32, 1, " + std::to_string(4096 * 4) + ",";
    // The record buffer is made for the maximum number of lights, but only the two records in use
    // are sent.
    const std::string sRecords = "UploadConstantBuffer(" + std::to_string(g_LightData.m_hClusterBuffer) + ", " +
                                 std::to_string(2 * sizeof(GpuLight)) + ",";
    size_t nFound = 0;
    for (const std::string& s : m_Device.GetTrace())
        nFound += s.rfind(sGrid, 0) == 0 || s.rfind(sIndex, 0) == 0 || s.rfind(sRecords, 0) == 0;
    EXPECT_EQ(nFound, 3u);
    // The records as the shader reads them.
    const std::vector<uint8_t>& bytes = *m_Device.GetBufferBytes(g_LightData.m_hClusterBuffer);
    EXPECT_EQ(0, std::memcmp(bytes.data(), g_LightData.m_aClusterGpu, 2 * sizeof(GpuLight)));

    // Called with a null effect, it still binds the record buffer to slot 5.
    BindClusterParameters(nullptr, 0, 0, 0);
    EXPECT_EQ(m_Device.GetBoundConstantBuffer(5), g_LightData.m_hClusterBuffer);
}

namespace {

// Hands out one effect whose program knows the given names and logs the rows sent to them.
class RowLogCache final : public IShaderCache
{
public:
    // Keeps a reference to the cache and writes its log there, so a test can read the rows without
    // reaching into the effect.
    class Program final : public ShaderProgram
    {
    public:
        explicit Program(RowLogCache& c) : m_Cache(c) {}
        bool Create(const void*, size_t, const ShaderFileMap*) override { return true; }
        uint32_t GetParameterHandle(StrID name, int32_t*) override
        {
            // A handle is the name's place in aNames plus 1, leaving 0 for an unknown name. The
            // list must be complete before the first lookup and keep its order afterwards.
            for (size_t i = 0; i < m_Cache.aNames.size(); ++i)
                if (m_Cache.aNames[i] == name.c_str())
                    return uint32_t(i + 1);
            return 0;
        }
        void SetTexture(uint32_t, int32_t) override {}
        void SetUAV(uint32_t, int32_t, int32_t) override {}
        void SetParameterData(uint32_t, const void*, int32_t) override {}
        void SetParameterInt(uint32_t, int32_t) override {}
        void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override
        {
            const float* f = static_cast<const float*>(p);
            // Turns the handle back into a name, so h has to be one that GetParameterHandle gave
            // out; 0 has no entry. The rows are copied, and each call adds an entry, so a test can
            // count how often a parameter was sent.
            m_Cache.aRows.emplace_back(m_Cache.aNames[h - 1], std::vector<float>(f, f + 4 * nRows));
        }
        void SetParameterBool(uint32_t, int32_t) override {}
        void Bind() override {}

    private:
        RowLogCache& m_Cache;
    };

    ShaderEffect* GetEffect(StrID name, const ShaderKey& key, bool) override
    {
        // The first request fixes the effect's name and key. Later requests get the same effect,
        // whatever they ask for.
        if (!pEffect)
        {
            pEffect = std::make_unique<ShaderEffect>(this, name, key, 0);
            pEffect->m_bPending = false;
            pEffect->SetProgram(new (Tamb::MemAlloc(sizeof(Program))) Program(*this));
        }
        return pEffect.get();
    }
    void LoadEffect(ShaderEffect* p) override { p->m_bPending = false; }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return pEffect ? 1 : 0; }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<TEffectDescr>&, int32_t, int32_t) override { return 0; }

    std::vector<std::string> aNames;
    std::vector<std::pair<std::string, std::vector<float>>> aRows;
    // Declared after the two lists, so it is destroyed before them.
    std::unique_ptr<ShaderEffect> pEffect;
};

} // namespace

TEST_F(ClusteredLights, DistantPassSendsTheFullScreenRaysWhenItsEffectTakesThem)
{
    const int32_t nModeWas = Kesh::Vars::vell_RenderLights.m_nValue;
    Kesh::Vars::vell_RenderLights.Set(1);
    Add(0.0f, 0.0f, 100.0f, 1.0f); // small on screen: a distant light
    Build();
    UploadLightData();
    ASSERT_EQ(g_LightData.m_Render.nDistant, 1);
    // The engine only for the pass: it reads the render camera.
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    // The engine is built by placement new in a local buffer, and the global pointer is put back
    // at the end.
    Engine* pSaved = g_pEngine;
    g_pEngine = new (mem) Engine;
    Camera cam;
    cam.m_frame.m_aRot[0][0] = 1.0f, cam.m_frame.m_aRot[0][1] = 0.0f, cam.m_frame.m_aRot[0][2] = 0.0f;
    cam.m_frame.m_aRot[1][0] = 0.0f, cam.m_frame.m_aRot[1][1] = 0.0f, cam.m_frame.m_aRot[1][2] = 1.0f;
    cam.m_frame.m_aRot[2][0] = 0.0f, cam.m_frame.m_aRot[2][1] = 1.0f, cam.m_frame.m_aRot[2][2] = 0.0f;
    // The two angles differ, so rays with the axes mixed up would not match the expected ones.
    cam.m_fFovX = 1.2f;
    cam.m_fFovY = 0.8f;
    cam.m_fNearZ = 0.5f;
    g_pEngine->m_pRenderCamera = &cam;
    // The four screen corners as x, y pairs. Each gives one row of four floats, hence the 16
    // values expected below.
    const float aFull[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
    float aWant[16];
    // The expected rays come from the same function the engine offers, so the test checks that
    // they reach the effect for this camera, not the arithmetic itself.
    ComputeScreenToWorld(cam, aFull, aWant);
    // The pass can run twice after a single upload because drawing doesn't use up the uploaded
    // lights. The second time the effect lacks the parameter, and nothing may be sent for it.
    for (const bool bTakesRays : {true, false})
    {
        // A new cache for each pass gives a new effect with its own set of names and an empty log.
        RowLogCache cache;
        cache.aNames = {"CameraXAxis", "CameraYAxis", "LargeLightRadius"};
        if (bTakesRays)
            cache.aNames.push_back("ScreenToWorld");
        m_Device.SetShaderCache(&cache);
        RenderDistantLights();
        // The cache goes out of scope at the end of this pass, so the device must let go of it
        // first.
        m_Device.SetShaderCache(nullptr);
        std::vector<std::vector<float>> aSent;
        for (const auto& [sName, aValues] : cache.aRows)
            if (sName == "ScreenToWorld")
                aSent.push_back(aValues);
        ASSERT_EQ(aSent.size(), bTakesRays ? 1u : 0u);
        if (bTakesRays)
        {
            ASSERT_EQ(aSent[0].size(), 16u);
            for (int i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(aSent[0][size_t(i)], aWant[i]) << i;
        }
    }
    Kesh::Vars::vell_RenderLights.Set(nModeWas);
    // The bare engine's shutdown must leave the fixture's device alone.
    g_pRenderDevice = nullptr;
    // Placement new has no matching delete, so the destructor is called by hand while the buffer
    // still exists.
    g_pEngine->~Engine();
    g_pEngine = pSaved;
    // TearDown releases the light resources through this pointer, so it has to be back before the
    // test ends.
    g_pRenderDevice = &m_Device;
}
