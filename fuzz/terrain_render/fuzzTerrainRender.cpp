// Small terrains of any size from the input (map width, leaf size, pool size,
// skirt extension, heights and holes) through scene creation, the analysis runs, hole words and
// hole index buffers on the recording device, chunk moves and view traversal; changed height
// and type boxes of any place and size reaching the map textures and the rebake queue.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reTerrainAnalysis.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/effects/reTerrainTextures.h"

using namespace Vell;

namespace {

// Each input is a byte stream that Reader turns into bounded numbers, first for a small map and
// the renderer's settings, then for up to 23 steps that edit heights, types and holes, move chunks
// or walk the view on one live scene. The scene works on the harness's own arrays, so an edit
// changes an array first and then tells the scene. UpdateTerrain runs after each step, and a bad
// index, node, rectangle or texel aborts. The engine's globals are set before the scene is made
// and put back after its release.
struct Reader
{
    const uint8_t* p;
    size_t n;
    // Takes up to three bytes, high byte first, and reduces them to 0..uRange-1; a range of 0
    // returns the raw value. Bytes 01 02 03 give 66051, which is 251 for a range of 280. Once the
    // input is used up it returns 0, so loop counts drawn after that are zero.
    uint32_t Next(uint32_t uRange)
    {
        uint32_t v = 0;
        for (int i = 0; i < 3 && n; ++i, ++p, --n)
            v = (v << 8) | *p;
        return uRange ? v % uRange : v;
    }
};

class BitCuller final : public ITerrainCuller
{
public:
    explicit BitCuller(Reader& r) : m_r(r) {}
    // Draws from the same stream as the steps, so each node tested moves the input on. An
    // exhausted input answers frOutside.
    uint32_t TestNode(const TerrainNode&) override
    {
        const uint32_t v = m_r.Next(4);
        return v == 0 ? frOutside : v == 1 ? 0u : 1u;
    }

private:
    Reader& m_r;
};

void CheckHoleBuffers(const RecordingRenderDevice& d, const TerrainChunk& c)
{
    for (const TTerrainPartDraw& part : c.aParts)
    {
        if (part.hHoleIndexBuffer < 0)
            continue;
        const std::vector<uint8_t>* pBytes = d.GetBufferBytes(part.hHoleIndexBuffer);
        // Indices are 16 bits wide, hence two bytes each against the buffer's size, and whole
        // triangles need a multiple of three. This must hold before the loop below reads the
        // indices.
        if (!pBytes || size_t(part.nHoleIndexCount) * 2 > pBytes->size() || part.nHoleIndexCount % 3)
            std::abort();
        const auto* pIdx = reinterpret_cast<const uint16_t*>(pBytes->data());
        for (int32_t i = 0; i < part.nHoleIndexCount; ++i)
            if (pIdx[i] >= 67 * 67)
                std::abort();
    }
}

Tamb::Box RandomBox(Reader& r, int32_t nCells)
{
    // World units, reaching past the map on every side.
    const int32_t nSpan = (nCells + 8) * 100;
    // With 8 cells the corner falls in -400..1199 on a map of 0..800. Sides are 0..6399 long, so a
    // box can be empty or miss the map, but min never exceeds max.
    const int32_t x = int32_t(r.Next(uint32_t(nSpan))) - 400, y = int32_t(r.Next(uint32_t(nSpan))) - 400;
    return Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + int32_t(r.Next(6400)), y + int32_t(r.Next(6400))));
}

// The bake callback. A chunk handed over must be linked both ways with its node and belong to this
// scene, with at least one rectangle and none of them empty. It bakes nothing and leaves the list
// empty.
void Rebake(TerrainScene& scene, TerrainChunk& chunk, std::vector<TTerrainRect>& aRects)
{
    const TerrainNode* pNode = chunk.GetNode();
    if (!pNode || pNode->pChunk != &chunk || &chunk.pPatch->m_Scene != &scene || aRects.empty())
        std::abort();
    for (const TTerrainRect& rect : aRects)
        if (!(rect.x0 < rect.x1 && rect.y0 < rect.y1))
            std::abort();
    aRects.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Reader r{pData, uSize};
    const int32_t nCells = 8 + int32_t(r.Next(280));
    // A terrain's type map has one texel per cell: the engine makes no other width. (The bytes
    // that once chose it are still read, so the corpus keeps its meaning.)
    (void)r.Next(uint32_t(nCells) + 40);
    const int32_t nTypeWidth = nCells;
    const int32_t nPool = int32_t(r.Next(12));
    const int32_t nLayerWidth = 16 << r.Next(8);
    const int32_t nChunkSize = 64 << r.Next(4);
    const int32_t nSkirt = int32_t(r.Next(6));

    std::vector<uint16_t> aHeights(size_t(nCells + 1) * size_t(nCells + 1), 1000);
    for (uint32_t i = 0, nEdits = r.Next(64); i < nEdits; ++i)
        aHeights[r.Next(uint32_t(aHeights.size()))] = uint16_t(r.Next(65536));
    std::vector<uint8_t> aTypes(size_t(nTypeWidth) * size_t(nTypeWidth), 0);
    auto holes = std::make_unique<Kesh::FlagGrid>(nCells + 1, nCells + 1, 0);
    for (uint32_t i = 0, nHoles = r.Next(40); i < nHoles; ++i)
    {
        const int32_t x = int32_t(r.Next(uint32_t(nCells + 1))), y = int32_t(r.Next(uint32_t(nCells + 1)));
        Tamb::CritSecLock lock(Kesh::GetHolesLock());
        holes->Set(x, y, 1);
    }
    // The source carries plain pointers to the local arrays. Later steps write elements in place
    // and never resize the vectors, so the pointers hold until the scene is released.
    TTerrainSource source;
    source.nWidth = source.nRows = nCells + 1;
    source.nMapCells = nCells;
    source.nTypeWidth = nTypeWidth;
    source.pHeights = aHeights.data();
    source.pTypes = aTypes.data();
    source.pHoles = holes.get();

    RecordingRenderDevice device;
    device.Init();
    device.KeepImagePixels(int32_t(r.Next(3)) - 1);
    SetTerrainBakeFn(&Rebake);
    RenderDevice* pSaved = g_pRenderDevice;
    // The device and the pool size are in place before InitTerrainRendering; leaf size and skirt
    // are set after it but before the scene is made.
    g_pRenderDevice = &device;
    Kesh::Vars::vell_TR_MaxChunks.Set(nPool);
    Kesh::Vars::vell_TR_ForceReload.Set(0);
    InitTerrainRendering();
    g_TerrainRenderer.nLeafSize = TerrainLeafSize(nLayerWidth, nChunkSize);
    g_TerrainRenderer.nSkirtExtension = nSkirt;
    CreateTerrainSceneFrom(source);
    TerrainScene& scene = *g_TerrainRenderer.pScene;
    UpdateTerrain();

    for (uint32_t nStep = 0, nSteps = r.Next(24); nStep < nSteps && !scene.aPatches.empty(); ++nStep)
    {
        TerrainPatch& patch = *scene.aPatches[r.Next(uint32_t(scene.aPatches.size()))];
        switch (r.Next(6))
        {
        case 3:
        {
            // Heights changed in a box: the region of the height texture follows the map.
            const Tamb::Box box = RandomBox(r, nCells);
            aHeights[r.Next(uint32_t(aHeights.size()))] = uint16_t(r.Next(65536));
            ApplyTerrainHeightBox(scene, box);
            const std::vector<uint8_t>* pPixels = device.GetImagePixels(scene.hHeightTexture, 0, 0);
            const int32_t w = nCells + 1;
            // World units become samples at 100 a cell, as a half-open range: x from 250 to 730
            // gives samples 2 to 7. Division truncates toward zero, so a box ending at -50 still
            // covers sample 0 and one ending at -150 covers none. The edited height may lie
            // outside the box, so only samples within it are compared.
            const int32_t x0 = std::clamp(box.min.x / 100, 0, w), x1 = std::clamp(box.max.x / 100 + 1, 0, w);
            const int32_t y0 = std::clamp(box.min.y / 100, 0, w), y1 = std::clamp(box.max.y / 100 + 1, 0, w);
            const bool bEmpty = box.min.x == box.max.x && box.min.y == box.max.y; // no change
            for (int32_t y = y0; pPixels && !bEmpty && y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x)
                {
                    uint16_t u;
                    std::memcpy(&u, pPixels->data() + (size_t(y) * size_t(w) + size_t(x)) * 2, 2);
                    if (u != aHeights[size_t(y) * size_t(w) + size_t(x)])
                        std::abort();
                }
            break;
        }
        case 4:
        {
            std::vector<Tamb::Box> boxes;
            for (uint32_t i = 0, n = r.Next(5); i < n; ++i)
                boxes.push_back(RandomBox(r, nCells));
            aTypes[r.Next(uint32_t(aTypes.size()))] = uint8_t(r.Next(4));
            ApplyTerrainTypeBoxes(scene, boxes);
            ProcessTerrainChunkWork();
            break;
        }
        case 0:
        {
            // An edit of heights and holes in a rectangle, analysed again.
            const float x0 = float(r.Next(uint32_t(nCells))), y0 = float(r.Next(uint32_t(nCells)));
            const float x1 = x0 + float(r.Next(64)), y1 = y0 + float(r.Next(64));
            aHeights[r.Next(uint32_t(aHeights.size()))] = uint16_t(r.Next(65536));
            {
                // Holes are written under the engine's lock, which the inner scope drops before
                // the analysis is queued.
                Tamb::CritSecLock lock(Kesh::GetHolesLock());
                holes->Set(int32_t(x0), int32_t(y0), r.Next(2));
            }
            patch.QueueAnalysis(x0, y0, x1, y1);
            break;
        }
        case 1:
            if (!g_TerrainRenderer.aPool.empty())
            {
                TerrainChunk& c = g_TerrainRenderer.aPool[r.Next(uint32_t(g_TerrainRenderer.aPool.size()))];
                // The node index runs from -1 to the node count: with 5 nodes, -1 and 5 are tried
                // too, one step outside the list at either end.
                AssignTerrainChunk(c, &patch, int32_t(r.Next(uint32_t(patch.m_aNodes.size()) + 2)) - 1);
                c.fPriority = float(r.Next(600000));
            }
            break;
        case 2:
        {
            patch.WaitHoles();
            // A range of 0 gives all 24 bits, so the word runs from -4194304 to 12582911 and takes
            // both signs.
            int32_t nWord = int32_t(r.Next(0)) - 0x400000;
            ApplyTerrainHoleWord(patch.m_RootChunk, nWord);
            CheckHoleBuffers(device, patch.m_RootChunk);
            break;
        }
        default:
        {
            BitCuller culler(r);
            std::vector<TTerrainDrawItem> out;
            const Vec3 vSun{0.0f, 0.0f, 1.0f};
            TraverseTerrainPatch(patch, culler, Vec3{0, 0, 0}, 262144.0f, 5, r.Next(2) != 0, &vSun, out);
            // A draw item must name a part from 0 to 4, a chunk, and a node inside this patch's
            // own array.
            for (const TTerrainDrawItem& d : out)
                if (d.nPart < 0 || d.nPart > 4 || !d.pChunk || d.pNode < patch.m_aNodes.data() ||
                    d.pNode >= patch.m_aNodes.data() + patch.m_aNodes.size())
                    std::abort();
            break;
        }
        }
        UpdateTerrain();
    }
    for (const TerrainChunk& c : g_TerrainRenderer.aPool)
        CheckHoleBuffers(device, c);
    ReleaseTerrainScene();
    ShutdownTerrainRendering();
    SetTerrainBakeFn(nullptr);
    // These settings are globals that outlive the call, and the next input needs the same start.
    // The device is a local, so the saved pointer must be back before it is destroyed.
    Kesh::Vars::vell_TR_MaxChunks.Set(100);
    Kesh::Vars::vell_TR_ForceReload.Set(0);
    g_pRenderDevice = pSaved;
    return 0;
}
