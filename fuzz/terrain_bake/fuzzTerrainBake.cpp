// Chunk work of small terrains from the input (map sizes, layer counts, type values
// past the layer count, chunk and pool sizes, skirt): views of random projections file
// requests, frames apply them and bake on the recording device, queued rebakes of random
// rectangles, decal selections, and the bake rectangles' block alignment at every level.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"

using namespace Vell;

namespace {

// One cursor over the input, from which the entry function draws the terrain, the settings and
// then each step. The order of reads is therefore the input format: an added or removed read
// shifts the meaning of everything after it. Spent input reads as zero and loop counts are drawn
// before their loops, so a short input still runs to the end.
struct Reader
{
    const uint8_t* p;
    size_t n;
    // Takes up to three bytes, high byte first, and reduces them by uRange: bytes 1, 2, 3 make
    // 66051, so Next(240) gives 51. A range of 0 returns the raw 24-bit value instead of dividing
    // by zero.
    uint32_t Next(uint32_t uRange)
    {
        uint32_t v = 0;
        for (int i = 0; i < 3 && n; ++i, ++p, --n)
            v = (v << 8) | *p;
        return uRange ? v % uRange : v;
    }
    // -fSpan .. fSpan in 1/16 steps.
    float Float(float fSpan) { return float(int32_t(Next(uint32_t(fSpan * 32.0f) + 1)) - int32_t(fSpan * 16.0f)) / 16.0f; }
};

// Answers from the same input as the steps, so each width query moves their cursor too. The two
// sizes are independent draws, and the current width may exceed the full size.
class Widths final : public ITerrainDecalTextures
{
public:
    explicit Widths(Reader& r) : m_r(r) {}
    int32_t CurrentWidth(const Material&) override { return int32_t(m_r.Next(2048)); }
    int32_t FullSize(const Material&) override { return int32_t(m_r.Next(4096)); }
    void Request(const Material&, float) override {}

private:
    Reader& m_r;
};

void Check(bool b)
{
    if (!b)
        std::abort();
}

void CheckPool()
{
    const TerrainRenderer& r = g_TerrainRenderer;
    for (const TerrainChunk& c : r.aPool)
    {
        // A chunk that names a node must be the one that node points back to, so two chunks cannot
        // both claim a node.
        if (const TerrainNode* pNode = c.GetNode())
            Check(pNode->pChunk == &c);
        Check(c.pending.nCount >= 0 && c.pending.nCount <= nTerrainMaxPending);
    }
    // A negative limit counts as 0; cast to size_t directly it would become a huge bound that any
    // queue passes.
    Check(r.aRequests.size() <= size_t(std::max(Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue, 0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Reader r{pData, uSize};
    const int32_t nCells = 16 + int32_t(r.Next(240));
    // A terrain's type map has one texel per cell: the engine makes no other width. (The bytes
    // that once chose it are still read, so the corpus keeps its meaning.)
    (void)r.Next(uint32_t(nCells) + 20);
    const int32_t nTypeWidth = nCells;
    const int32_t nLayers = 1 + int32_t(r.Next(8));
    const int32_t nChunk = 16 << r.Next(4);
    const int32_t nPool = int32_t(r.Next(6));

    // Heights sit on cell corners and types on cells: 16 cells take 17 x 17 heights but 16 x 16
    // types.
    std::vector<uint16_t> aHeights(size_t(nCells + 1) * size_t(nCells + 1), 1000);
    std::vector<uint8_t> aTypes(size_t(nTypeWidth) * size_t(nTypeWidth), 0);
    // Type values reach 255 while there are at most 8 layers, so the map can name layers that do
    // not exist.
    for (uint32_t i = 0, nEdits = r.Next(256); i < nEdits; ++i)
        aTypes[r.Next(uint32_t(aTypes.size()))] = uint8_t(r.Next(256));
    auto holes = std::make_unique<Kesh::FlagGrid>(nCells + 1, nCells + 1, 0);
    TTerrainSource source;
    source.nWidth = source.nRows = nCells + 1;
    source.nMapCells = nCells;
    source.nTypeWidth = nTypeWidth;
    // The source keeps plain pointers into these local buffers, which outlive the scene released
    // at the end.
    source.pHeights = aHeights.data();
    source.pTypes = aTypes.data();
    source.pHoles = holes.get();

    RecordingRenderDevice device;
    device.Init();
    RenderDevice* pSaved = g_pRenderDevice;
    g_pRenderDevice = &device;
    Widths widths(r);
    SetTerrainDecalTextures(&widths);
    // The settings go in before InitTerrainRendering, and the mip count is read from the renderer
    // only after it. A pool size of 0 is among the choices.
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = nPool;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = nChunk;
    Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue = int32_t(r.Next(6));
    Kesh::Vars::vell_TR_PriorityModifier.m_nValue = int32_t(r.Next(12));
    InitTerrainRendering();
    TerrainRenderer& tr = g_TerrainRenderer;
    CreateTerrainBakeResources(nChunk, tr.nMipCount, nLayers);
    tr.nSkirtExtension = int32_t(r.Next(6));
    tr.bCompressed = r.Next(2) != 0;
    RecreateTerrainPoolTextures();
    CreateTerrainSceneFrom(source);
    TerrainScene& scene = *tr.pScene;
    UpdateTerrain();
    std::vector<Material> materials(4);

    Frustum frustum;
    // With a zero normal a plane gives the same answer for every point, so this frustum does not
    // cull by position.
    for (Plane& p : frustum.m_planes)
        p = Plane{0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t nStep = 0, nSteps = r.Next(20); nStep < nSteps && !scene.aPatches.empty(); ++nStep)
    {
        TerrainPatch& patch = *scene.aPatches[r.Next(uint32_t(scene.aPatches.size()))];
        const TerrainNode& node = patch.m_aNodes[r.Next(uint32_t(patch.m_aNodes.size()))];
        switch (r.Next(4))
        {
        case 0:
        {
            TTerrainViewMetric view{};
            for (auto& row : view.mViewProjection.m)
                for (float& f : row)
                    f = r.Float(4.0f);
            view.fRight = float(r.Next(4096));
            view.fBottom = float(r.Next(4096));
            view.fNear = 1.0f;
            view.fFar = float(1 + r.Next(10000));
            DrawTerrainView(frustum, Vec3{0, 0, 0}, (nStep + 1) << 10, &view);
            break;
        }
        case 1:
        {
            // A queued rebake of random rectangles around the node.
            TerrainChunkRequest q;
            q.pScene = &scene;
            q.pPatch = &patch;
            // The request names its node by index, recovered here from the reference's offset in
            // the patch's array.
            q.nNode = int32_t(&node - patch.m_aNodes.data());
            for (uint32_t i = 0, n = 1 + r.Next(3); i < n; ++i)
            {
                const float x0 = node.x + r.Float(node.fSize), y0 = node.y + r.Float(node.fSize);
                // The extents can be negative, so reversed rectangles reach the queue too: for a
                // node of size 16 they run from -32 to 32.
                q.aRects.push_back({x0, y0, x0 + r.Float(node.fSize * 2.0f), y0 + r.Float(node.fSize * 2.0f)});
            }
            tr.aRebakeQueue.push_back(std::move(q));
            break;
        }
        case 2:
        {
            std::vector<TTerrainDecalCandidate> decals(r.Next(6));
            for (TTerrainDecalCandidate& d : decals)
            {
                const size_t m = r.Next(uint32_t(materials.size()));
                d.pEntity = &materials[m];
                d.pMaterialName = &materials[r.Next(uint32_t(materials.size()))];
                // One draw in four leaves the candidate without a material, though its name
                // pointer is still set.
                d.pMaterial = r.Next(4) ? &materials[m] : nullptr;
                const float x = node.x + r.Float(node.fSize), y = node.y + r.Float(node.fSize);
                d.box = {x, y, x + r.Float(node.fSize), y + r.Float(node.fSize)};
                d.bLarge = r.Next(2) != 0;
                d.fHeight = float(r.Next(4));
                // Range 0 keeps the whole 24-bit value as the handle. Heights have just four
                // values, so ties that the handle must settle are common.
                d.uHandle = r.Next(0);
            }
            if (node.pChunk)
            {
                const auto kept = SelectTerrainBakeDecals(decals, {node.x, node.y, node.x + node.fSize, node.y + node.fSize},
                                                          node, *node.pChunk, nChunk, int32_t(r.Next(200)));
                // Kept decals must come in rising height, and in rising handle where heights are
                // equal; equal handles may stand in either order.
                for (size_t i = 1; i < kept.size(); ++i)
                    Check(kept[i - 1]->fHeight < kept[i]->fHeight ||
                          (kept[i - 1]->fHeight == kept[i]->fHeight && kept[i - 1]->uHandle <= kept[i]->uHandle));
            }
            break;
        }
        default:
        {
            // Any rectangle near the node bakes on whole blocks of every level.
            const float x0 = node.x + r.Float(node.fSize), y0 = node.y + r.Float(node.fSize);
            const std::vector<TTerrainRect> rects{{x0, y0, x0 + std::fabs(r.Float(node.fSize)), y0 + std::fabs(r.Float(node.fSize))}};
            const TTerrainRect bake = TerrainBakeRectangle(rects, node, tr.nSkirtExtension, nChunk, tr.nBakeAlignment);
            const TTerrainTexelRect t = TerrainCompressionRect(bake, node, nChunk);
            Check(t.x0 >= 0 && t.y0 >= 0 && t.x1 <= nChunk && t.y1 <= nChunk);
            // A block of 4 texels at level m covers 4 << m texels of level 0. At level 2 that is
            // 16, so x from 48 to 80 passes; at level 3 it is 32 and 48 fails. An empty rectangle
            // has nothing to align.
            for (int32_t m = 0; m < tr.nMipCount && t.x1 > t.x0; ++m)
                Check(t.x0 % (4 << m) == 0 && (t.x1 - t.x0) % (4 << m) == 0);
            const TTerrainLayerSet used = TerrainUsedLayers(aTypes.data(), nTypeWidth, node, tr.nSkirtExtension, nLayers);
            for (int32_t i = nLayers; i < 256; ++i)
                Check(!used.Has(i));
            break;
        }
        }
        // Runs after every kind of step, so requests and rebakes queued above are seen by an
        // update before the pool is checked.
        UpdateTerrain();
        CheckPool();
    }
    // The scene and renderer go first, while the recording device is still the global one and the
    // buffers and widths object still exist.
    ReleaseTerrainScene();
    ShutdownTerrainRendering();
    SetTerrainDecalTextures(nullptr);
    // Fixed values replace the ones drawn from the input, so no run's choices carry over into the
    // next.
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 100;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = 512;
    Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue = 10;
    Kesh::Vars::vell_TR_PriorityModifier.m_nValue = 10;
    g_pRenderDevice = pSaved;
    return 0;
}
