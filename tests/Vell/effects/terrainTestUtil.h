// What the terrain renderer tests share: a small square map of heights and holes that a test
// edits, seen through the renderer's source view, and a recording device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reTerrainAnalysis.h"
#include "Vell/effects/reTerrainRender.h"

namespace terrain_test {

struct Ground
{
    // nCells cells a side (nCells + 1 height samples); the type map is nTypeWidth wide.
    Ground(int32_t nCells, int32_t nTypeWidth, uint16_t uHeight = 1000)
        : aHeights(size_t(nCells + 1) * size_t(nCells + 1), uHeight),
          aTypes(size_t(nTypeWidth) * size_t(nTypeWidth), 0),
          holes(std::make_unique<Kesh::FlagGrid>(nCells + 1, nCells + 1, 0))
    {
        source.nWidth = source.nRows = nCells + 1;
        source.nMapCells = nCells;
        source.nTypeWidth = nTypeWidth;
        source.pHeights = aHeights.data();
        source.pTypes = aTypes.data();
        source.pHoles = holes.get();
    }

    void SetHole(int32_t x, int32_t y, bool bHole)
    {
        Tamb::CritSecLock lock(Kesh::GetHolesLock());
        holes->Set(x, y, bHole ? 1 : 0);
    }

    std::vector<uint16_t> aHeights;
    std::vector<uint8_t> aTypes;
    std::unique_ptr<Kesh::FlagGrid> holes;
    Vell::TTerrainSource source;
};

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Device.Init());
        m_pSaved = Vell::g_pRenderDevice;
        Vell::g_pRenderDevice = &m_Device;
    }
    void TearDown() override
    {
        Vell::ReleaseTerrainScene();
        Vell::ShutdownTerrainRendering();
        Vell::g_pRenderDevice = m_pSaved;
    }

    int32_t LiveIndexBuffers() const
    {
        int32_t n = 0;
        for (int32_t h = 0; h < m_Device.GetTable().GetSize(); ++h)
            n += m_Device.GetTable().GetKind(h) == Vell::rkIndexBuffer ? 1 : 0;
        return n;
    }

    Vell::RecordingRenderDevice m_Device;
    Vell::RenderDevice* m_pSaved = nullptr;
};

} // namespace terrain_test
