// The frame-rate overlay on a recording device with effects whose programs log what they are
// sent: the glyphs drawn and their cells, the colour grades, the placement, the bar, the
// resources and the frame-time windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/input/inCursor.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reFpsOverlay.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

using namespace Vell;

namespace {

using ParamLog = std::vector<std::pair<std::string, std::vector<float>>>;

// Answers every name with a handle and logs each value in order.
class LoggingProgram final : public ShaderProgram
{
public:
    explicit LoggingProgram(ParamLog& log) : m_Log(log) {}
    bool Create(const void*, size_t, const ShaderFileMap*) override { return true; }
    // A handle is the name's position in m_aNames plus one, so the first name asked for gets 1 and
    // the same name gets the same handle again. SetParameterData turns it back into the name with
    // h - 1, so names must never be removed or reordered.
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        for (size_t i = 0; i < m_aNames.size(); ++i)
            if (m_aNames[i] == name.c_str())
                return uint32_t(i + 1);
        m_aNames.push_back(name.c_str());
        return uint32_t(m_aNames.size());
    }
    void SetTexture(uint32_t, int32_t) override {}
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    // Copies four floats per row, so a 4x4 matrix sent as four rows is logged with 16 values;
    // GlyphDraws tells matrices by that size. The handle must come from GetParameterHandle of this
    // same program, as 0 would index before the first name.
    void SetParameterData(uint32_t h, const void* p, int32_t nRows) override
    {
        const float* f = static_cast<const float*>(p);
        m_Log.emplace_back(m_aNames[h - 1], std::vector<float>(f, f + 4 * nRows));
    }
    void SetParameterInt(uint32_t, int32_t) override {}
    // Both ways of sending rows land in the same log, so the tests don't depend on which one the
    // overlay uses.
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override { SetParameterData(h, p, nRows); }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

private:
    ParamLog& m_Log;
    std::vector<std::string> m_aNames;
};

// Creates effects on demand, owns them until its destructor, and notes the name of each one it
// creates. The effects' programs all write to the one log passed in, which must outlive the cache.
class FakeCache final : public IShaderCache
{
public:
    explicit FakeCache(ParamLog& log) : m_Log(log) {}
    ~FakeCache() override
    {
        for (ShaderEffect* p : m_aEffects)
            delete p;
    }
    // The name alone decides a match: a second request with another key returns the effect made
    // for the first. Without bCreate an unknown name gives null and leaves aCreated as it was.
    ShaderEffect* GetEffect(StrID name, const ShaderKey& key, bool bCreate) override
    {
        for (ShaderEffect* p : m_aEffects)
            if (p->m_Name == name)
                return p;
        if (!bCreate)
            return nullptr;
        // The index passed is the count before the push, so it equals the effect's position in
        // m_aEffects.
        auto* e = new ShaderEffect(this, name, key, int32_t(m_aEffects.size()));
        m_aEffects.push_back(e);
        aCreated.push_back(name.c_str());
        return e;
    }
    ShaderEffect* GetEffectByName(StrID name) override { return GetEffect(name, ShaderKey(), true); }
    void LoadEffect(ShaderEffect* p) override
    {
        p->m_bPending = false;
        // The program is constructed in a block from Tamb::MemAlloc, so it must be destroyed by a
        // destructor call and the block given back to that allocator, not by a plain delete.
        p->SetProgram(new (Tamb::MemAlloc(sizeof(LoggingProgram))) LoggingProgram(m_Log));
    }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return int32_t(m_aEffects.size()); }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<TEffectDescr>&, int32_t, int32_t) override { return 0; }

    std::vector<std::string> aCreated;

private:
    ParamLog& m_Log;
    std::vector<ShaderEffect*> m_aEffects;
};

// One recorded glyph draw. nGlyph stays -1 when the index range belongs to none of the twelve
// glyphs, and nCell stays -1 when there is no logged matrix left to pair with it.
struct Draw
{
    int32_t nGlyph, nCell;
    bool bBackdrop;
};

class FpsOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pSaved = g_pEngine;
        // The engine is built in the fixture's own storage, which is why TearDown calls its
        // destructor by hand instead of deleting it.
        g_pEngine = new (m_Mem) Engine;
        g_pEngine->m_pShaderCache = &m_Cache;
        ASSERT_TRUE(m_Device.Init());
        g_pRenderDevice = &m_Device;
        // The overlay's resources live outside the fixture, so one left by earlier code is dropped
        // before a test starts. Taking the trace afterwards removes the calls made by Init and by
        // this release, and the tests count from an empty trace.
        ReleaseFrameRateOverlay();
        m_Device.TakeTrace();
    }
    void TearDown() override
    {
        // Must come while g_pRenderDevice is still set, because the release destroys its buffers
        // through the device. The settings below are process-wide and would otherwise carry over
        // into the next test.
        ReleaseFrameRateOverlay();
        Kesh::Vars::vell_FpsCounter.Set(0);
        Kesh::Vars::vell_FpsCounterPos.Set(1);
        Kesh::Vars::vell_UtilizationBar.Set(1);
        Kesh::Vars::vell_RenderStatsFrameTimeCPU.Set(0);
        Kesh::Vars::vell_RenderStatsFrameTimeGPU.Set(0);
        g_pRenderDevice = nullptr;
        // The cache is a member of the fixture and only lent to the engine, so the pointer is
        // taken back before the engine is destroyed.
        g_pEngine->m_pShaderCache = nullptr;
        g_pEngine->~Engine();
        g_pEngine = m_pSaved;
    }
    // The glyph draws of the trace: the glyph from its index range, the cell from the matrix
    // logged before it.
    std::vector<Draw> GlyphDraws()
    {
        // A glyph matrix scales by one pixel, 2/1024 in clip space on the 1024 wide target. The
        // bar's scale is 187 times that, so the test on v[0] leaves it out. 2/1024 is a power of
        // two and exact in a float, which makes the equality test valid.
        std::vector<std::vector<float>> aMatrices;
        for (const auto& [sName, v] : m_Log)
            if (sName == "WorldViewProjection" && v.size() == 16 && v[0] == 2.0f / 1024)
                aMatrices.push_back(v);
        float fX = 0, fY = 0;
        GetFrameRateOverlayOrigin(fX, fY);
        std::vector<Draw> out;
        for (const std::string& s : m_Device.TakeTrace())
        {
            int32_t nPrim = 0, nCount = 0, nFirst = 0, nBase = 0;
            if (std::sscanf(s.c_str(), "DrawIndexed(%d, %d, %d, %d", &nPrim, &nCount, &nFirst, &nBase) != 4)
                continue;
            // Vertices 0 to 31 are block A and block B starts at 32, so a base vertex of 32 marks
            // a draw of the backdrop.
            Draw d{-1, -1, nBase == 32};
            for (int32_t g = 0; g < 12; ++g)
            {
                int32_t f = 0, n = 0;
                GetFrameRateGlyphRange(g, f, n);
                if (f == nFirst && n == nCount)
                    d.nGlyph = g;
            }
            // The n-th glyph draw belongs to the n-th glyph matrix, and out.size() is that n. This
            // holds as long as the overlay sends one matrix before each glyph.
            if (out.size() < aMatrices.size())
            {
                // Undoes the projection from clip space to pixels, then the cell layout: cells are
                // 17 pixels apart and cell 0 starts 50.5 left of the origin. With an origin of 0,
                // a glyph at x = 17.5 gives (17.5 + 50.5) / 17 = cell 4. Rounding absorbs the
                // float error of the way back.
                const float x = (aMatrices[out.size()][12] + 1.0f) * 1024 / 2;
                d.nCell = int32_t(std::lround((x - (fX - 50.5f)) / 17.0f));
            }
            out.push_back(d);
        }
        return out;
    }
    std::vector<std::vector<float>> Logged(const char* szName)
    {
        std::vector<std::vector<float>> out;
        for (const auto& [sName, v] : m_Log)
            if (sName == szName)
                out.push_back(v);
        return out;
    }

    // Members are built in this order and destroyed in reverse: the cache and its programs keep a
    // reference to the log, so the log must be declared first.
    ParamLog m_Log;
    FakeCache m_Cache{m_Log};
    RecordingRenderDevice m_Device{rdtOpenGL, 1024, 720};
    alignas(Engine) unsigned char m_Mem[sizeof(Engine)];
    Engine* m_pSaved = nullptr;
};

} // namespace

// Mode 1 shows 100000 / mean, cut to a whole number: 1667 gives 59.98, so 59. Modes 2 and 3 show
// the mean divided by ten as four digits with leading zeros: 1234567 gives 123456, of which 3456
// remains. Digits are drawn from the last one in cell 4 leftwards, so the expected lists read
// backwards.
TEST_F(FpsOverlayTest, GlyphsAndCellsOfTheCounter)
{
    const struct
    {
        int32_t nMode, nMean;
        std::vector<std::pair<int32_t, int32_t>> glyphsAndCells; // one pass
    } cases[] = {
        {1, 0, {{9, 4}, {9, 3}, {9, 2}}},                        // no window closed yet: 999
        {1, 1667, {{9, 4}, {5, 3}}},                             // 59 frames per second
        {1, 14285, {{7, 4}}},                                    // 7: only cell 4
        {2, 1670, {{11, 0}, {7, 4}, {6, 3}, {1, 2}, {0, 1}}},    // "0167" behind the bar glyph
        {2, 0, {{11, 0}, {0, 4}, {0, 3}, {0, 2}, {0, 1}}},
        {3, 1234567, {{11, 0}, {6, 4}, {5, 3}, {4, 2}, {3, 1}}}, // the lowest four digits
    };
    Kesh::Vars::vell_UtilizationBar.Set(0);
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_FpsCounter.Set(c.nMode);
        m_Log.clear();
        DrawFrameRateOverlayFor(c.nMean);
        const std::vector<Draw> draws = GlyphDraws();
        // The glyphs are drawn twice, once as backdrop and once in colour, hence the factor 2 here
        // and the modulo below.
        ASSERT_EQ(draws.size(), c.glyphsAndCells.size() * 2) << c.nMean;
        for (size_t i = 0; i < draws.size(); ++i)
        {
            const auto& want = c.glyphsAndCells[i % c.glyphsAndCells.size()];
            EXPECT_EQ(draws[i].nGlyph, want.first) << c.nMean << " draw " << i;
            EXPECT_EQ(draws[i].nCell, want.second) << c.nMean << " draw " << i;
            EXPECT_EQ(draws[i].bBackdrop, i < c.glyphsAndCells.size()) << "the backdrop pass comes first";
        }
        const auto colours = Logged("color_param");
        // The colour is sent once per pass, not per glyph: zeros for the backdrop, then the grade.
        ASSERT_EQ(colours.size(), 2u);
        EXPECT_EQ(colours[0], std::vector<float>(4, 0.0f));
        // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. 0xFF4040FF is sent as
        // 64/255, 64/255, 1. The top byte is not passed on: the fourth component is 0.
        const uint32_t u = GetFrameRateColor(c.nMean);
        EXPECT_EQ(colours[1], (std::vector<float>{float((u >> 16) & 255) / 255, float((u >> 8) & 255) / 255,
                                                  float(u & 255) / 255, 0.0f}));
    }
}

// The rows sit on both sides of each limit, and a limit belongs to the faster grade: 1667, 3333
// and 6667 are about 60, 30 and 15 frames per second, and one more unit moves to the next colour.
TEST_F(FpsOverlayTest, ColourGrades)
{
    const struct
    {
        int32_t nMean;
        uint32_t uColor;
    } cases[] = {{0, 0xFF4040FF},    {1667, 0xFF4040FF}, {1668, 0xFF00F000}, {3333, 0xFF00F000},
                 {3334, 0xFFF0F000}, {6667, 0xFFF0F000}, {6668, 0xFFFF0000}};
    for (const auto& c : cases)
        EXPECT_EQ(GetFrameRateColor(c.nMean), c.uColor) << c.nMean;
}

TEST_F(FpsOverlayTest, CornerPlacementMovesDigitsAndBar)
{
    Kesh::Vars::vell_FpsCounter.Set(1);
    const Tamb::Box client = Tamb::GetClientBox();
    const float w = float(client.max.x - client.min.x), h = float(client.max.y - client.min.y);
    // The position works as two bits: 1 moves the overlay to the right edge, 2 to the bottom edge,
    // 3 does both. The offsets are relative to the client box, whose corner is added in the
    // checks.
    const struct
    {
        int32_t nPos;
        float fX, fY;
    } cases[] = {{0, 0.0f, 0.0f}, {1, w - 70, 0.0f}, {2, 0.0f, h - 30}, {3, w - 70, h - 30}};
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_FpsCounterPos.Set(c.nPos);
        m_Log.clear();
        DrawFrameRateOverlayFor(1667);
        const auto matrices = Logged("WorldViewProjection");
        ASSERT_EQ(matrices.size(), 5u) << "four glyphs and the bar";
        // The last glyph (cell 3) and the bar: corners back in pixels.
        const std::vector<float>& g = matrices[3];
        EXPECT_NEAR((g[12] + 1) * 1024 / 2, float(client.min.x) + c.fX - 50.5f + 17 * 3, 1e-3) << c.nPos;
        // Clip space y points up and pixel y points down, hence 1 - y here against x + 1 above.
        EXPECT_NEAR((1 - g[13]) * 720 / 2, float(client.min.y) + c.fY + 2.5f, 1e-3) << c.nPos;
        const std::vector<float>& b = matrices[4];
        EXPECT_NEAR((b[12] + 1) * 1024 / 2, float(client.min.x) + c.fX - 118.5f, 1e-3) << c.nPos;
        // The bar is a unit square scaled to its size in pixels, so the diagonal of its matrix
        // gives 187 by 3.
        EXPECT_NEAR(b[0] * 1024 / 2, 187.0f, 1e-3);
        EXPECT_NEAR(b[5] * 720 / 2, 3.0f, 1e-3);
    }
}

TEST_F(FpsOverlayTest, BarComparesCpuAndGpuTime)
{
    // The first value is the smaller time divided by the larger, the second is 1 when the CPU took
    // longer: 800 against 200 gives 0.25 and 1, while 400 against 800 gives 0.5 and 0. Equal times
    // give 1 and 0.
    const struct
    {
        int32_t nCpu, nGpu;
        float a[2];
    } cases[] = {{500, 500, {1, 0}}, {800, 0, {0, 1}}, {400, 800, {0.5f, 0}}, {800, 200, {0.25f, 1}}};
    Kesh::Vars::vell_FpsCounter.Set(2);
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_RenderStatsFrameTimeCPU.Set(c.nCpu);
        Kesh::Vars::vell_RenderStatsFrameTimeGPU.Set(c.nGpu);
        m_Log.clear();
        m_Device.TakeTrace();
        DrawFrameRateOverlayFor(1000);
        const auto bars = Logged("Bar");
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0], (std::vector<float>{c.a[0], c.a[1], 0, 0})) << c.nCpu << " / " << c.nGpu;
        const std::vector<std::string> trace = m_Device.TakeTrace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "Draw(1, 4, 0)"), 1);
        // Block A's last four vertices: the unit square from byte 112.
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const std::string& s) {
                                    // Bindings with a handle of -1 are skipped. Byte 112 is vertex
                                    // 28 at four bytes per vertex, so the bar takes vertices 28 to
                                    // 31.
                                    return s.rfind("SetVertexBuffers(0, ", 0) == 0 && s.find("-1") == std::string::npos &&
                                           s.find(", 112, 4)") != std::string::npos;
                                }),
                  1);
    }
    Kesh::Vars::vell_UtilizationBar.Set(0);
    m_Log.clear();
    DrawFrameRateOverlayFor(1000);
    EXPECT_TRUE(Logged("Bar").empty());
}

// Follows the resources through their life: nothing while the counter is off, one creation shared
// by two frames, release, and creation again on the next draw.
TEST_F(FpsOverlayTest, CounterOffDrawsAndCreatesNothing)
{
    Kesh::Vars::vell_FpsCounter.Set(0);
    DrawFrameRateOverlay();
    DrawFrameRateOverlayFor(2000);
    EXPECT_TRUE(m_Device.TakeTrace().empty());
    EXPECT_TRUE(m_Cache.aCreated.empty());

    // The first frame with the counter on creates the effects and the buffers once.
    Kesh::Vars::vell_FpsCounter.Set(1);
    DrawFrameRateOverlayFor(2000);
    DrawFrameRateOverlayFor(2000);
    EXPECT_EQ(m_Cache.aCreated, (std::vector<std::string>{"MiniFPSCounter.fx", "UtilizationBar.fx"}));
    const std::vector<std::string> trace = m_Device.TakeTrace();
    auto count = [&](const char* sz) {
        return std::count_if(trace.begin(), trace.end(), [&](const std::string& s) { return s.rfind(sz, 0) == 0; });
    };
    EXPECT_EQ(count("CreateVertexBuffer"), 1);
    EXPECT_EQ(count("CreateIndexBuffer"), 1);
    EXPECT_EQ(count("CreateVertexFormat"), 1);
    ReleaseFrameRateOverlay();
    const std::vector<std::string> released = m_Device.TakeTrace();
    // The three are the vertex buffer, the index buffer and the vertex format counted above.
    EXPECT_EQ(std::count_if(released.begin(), released.end(),
                            [](const std::string& s) { return s.rfind("DestroyResource", 0) == 0; }),
              3);
    DrawFrameRateOverlayFor(2000);
    EXPECT_EQ(m_Cache.aCreated.size(), 2u) << "the cache keeps its effects";
    const std::vector<std::string> again = m_Device.TakeTrace();
    EXPECT_EQ(std::count_if(again.begin(), again.end(),
                            [](const std::string& s) { return s.rfind("CreateVertexBuffer", 0) == 0; }),
              1)
        << "a draw after the release creates the buffers again";
}

TEST_F(FpsOverlayTest, GlyphGeometry)
{
    Kesh::Vars::vell_FpsCounter.Set(1);
    DrawFrameRateOverlayFor(1000);
    int32_t hVertices = -1, hIndices = -1;
    // Reads the trace without taking it and keeps the last valid handle of each kind; unbinding
    // calls, which pass -1, are ignored.
    for (const std::string& s : m_Device.GetTrace())
    {
        int32_t h = -1;
        if (std::sscanf(s.c_str(), "SetVertexBuffers(0, %d,", &h) == 1 && h >= 0)
            hVertices = h;
        if (std::sscanf(s.c_str(), "SetIndexBuffer(%d, 1)", &h) == 1 && h >= 0)
            hIndices = h;
    }
    const std::vector<uint8_t>* pV = m_Device.GetBufferBytes(hVertices);
    const std::vector<uint8_t>* pI = m_Device.GetBufferBytes(hIndices);
    ASSERT_TRUE(pV && pI);
    // 240 bytes are 60 vertices of two 16-bit coordinates: 32 in block A and 28 in block B, which
    // has no unit square.
    ASSERT_EQ(pV->size(), 240u);
    ASSERT_EQ(pI->size(), 648u);
    auto vertex = [&](int32_t i) {
        int16_t xy[2];
        std::memcpy(xy, pV->data() + i * 4, 4);
        return std::make_pair(int32_t(xy[0]), int32_t(xy[1]));
    };
    // Grid vertex 4r + c of block A at (X[c], Y[r]); block B one larger around each.
    EXPECT_EQ(vertex(0), std::make_pair(1, 1));
    // Row 5, column 3 is vertex 23, the grid's far corner. In block B the same corner is at (14,
    // 23), one further out, as vertex 32 is one further out than vertex 0.
    EXPECT_EQ(vertex(4 * 5 + 3), std::make_pair(13, 22));
    EXPECT_EQ(vertex(25), std::make_pair(8, 3));
    EXPECT_EQ(vertex(31), std::make_pair(1, 1));
    EXPECT_EQ(vertex(32), std::make_pair(0, 0));
    EXPECT_EQ(vertex(32 + 4 * 5 + 3), std::make_pair(14, 23));
    EXPECT_EQ(vertex(32 + 26), std::make_pair(5, 21));
    auto indices = [&](int32_t nFirst, int32_t n) {
        std::vector<uint16_t> v(static_cast<size_t>(n), 0);
        std::memcpy(v.data(), pI->data() + nFirst * 2, size_t(n) * 2);
        return v;
    };
    int32_t nFirst = 0, nCount = 0;
    GetFrameRateGlyphRange(11, nFirst, nCount);
    // The last glyph's range ends at 324, which is the whole index buffer: 648 bytes of 16-bit
    // indices.
    EXPECT_EQ(nFirst + nCount, 324);
    // One quad as two triangles, between columns 1 and 2 and rows 4 and 5 of the grid: 17 is 4 * 4
    // + 1 and 22 is 4 * 5 + 2.
    EXPECT_EQ(indices(nFirst, nCount), (std::vector<uint16_t>{17, 21, 22, 17, 22, 18}));
    GetFrameRateGlyphRange(10, nFirst, nCount);
    EXPECT_EQ(nCount, 18);
    EXPECT_EQ(indices(nFirst + 12, 6), (std::vector<uint16_t>{24, 26, 25, 25, 26, 27})) << "the centre stroke";
    GetFrameRateGlyphRange(1, nFirst, nCount);
    // The digit 1 is two quads between columns 2 and 3: the first spans rows 0 to 3, the second
    // rows 2 to 5, so they overlap in the middle.
    EXPECT_EQ(indices(nFirst, nCount), (std::vector<uint16_t>{2, 14, 15, 2, 15, 3, 10, 22, 23, 10, 23, 11}));
}

TEST_F(FpsOverlayTest, MeanFrameTimeOfClosedWindows)
{
    // Whatever window the process had open (earlier tests read the real clock, and a start up to
    // 2^31 ahead counts as not yet elapsed), one of four readings a quarter turn apart closes it,
    // and each later one closes the next; the last of them is 30001 before t.
    const int32_t t = 0x7FFF0000;
    // The subtraction is done unsigned, where wrapping is defined, and only the result is turned
    // into a signed reading.
    for (uint32_t k = 4; k >= 1; --k)
        UpdateFrameTimeStatsAt(int32_t(uint32_t(t) - 30001u - (k - 1) * 0x40000000u));
    UpdateFrameTimeStatsAt(t);
    const int32_t nBefore = UpdateFrameTimeStatsAt(int32_t(uint32_t(t) + 30001u)); // past the wrap
    const uint32_t uStart = uint32_t(t) + 30001u;
    // A window closes when more than 30000 has passed since its start. The thirtieth reading is
    // exactly 30000 after it and must still return the old mean; the one at 31000 closes the
    // window with 31 frames, a mean of 1000.
    for (uint32_t i = 1; i <= 30; ++i)
        ASSERT_EQ(UpdateFrameTimeStatsAt(int32_t(uStart + 1000 * i)), nBefore) << "window open at " << i;
    EXPECT_EQ(UpdateFrameTimeStatsAt(int32_t(uStart + 31000)), 31000 / 31);
    EXPECT_EQ(UpdateFrameTimeStatsAt(int32_t(uStart + 32000)), 31000 / 31);
    // The new window started at 31000, and the ninth of these readings is 28000 after that, still
    // inside it. From the second one on, the clock is past the largest signed value, so elapsed
    // time must be taken across the wrap.
    for (uint32_t i = 1; i <= 9; ++i)
        UpdateFrameTimeStatsAt(int32_t(uStart + 32000 + 3000 * i)); // the window stays open
    // The window lasted 60000 and counts 11 readings: the one at 32000, the nine of the loop and
    // this one. The mean is 5454 after integer division.
    EXPECT_EQ(UpdateFrameTimeStatsAt(int32_t(uStart + 31000 + 60000)), 60000 / 11);
}
