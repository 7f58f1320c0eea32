/*
 * Decides which terrain nodes own a chunk of the fixed pool and keeps those chunks baked. In a
 * frame, CollectTerrainRequestsForView gathers nodes that lack a chunk,
 * SelectTerrainReplacementsForFrame pairs the best of them with the least important chunks, and
 * ProcessTerrainChunkWork carries out the bakes, in that order. The stages share the renderer's
 * request list and pool order, whose positions match one to one. Decals whose textures are still
 * too small put their chunk on a waiting list, and it is baked again once they have grown.
 */
#include "Vell/effects/reTerrainChunks.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reTerrainAnalysis.h"
#include "Vell/effects/reTerrainBake.h"

namespace Vell {

using namespace Kesh::Vars;

// ---- chunk textures

TTerrainChunkTexture TerrainChunkTextureKind(int32_t i, bool bCompressed)
{
    // Compressed: normal, colour, roughness/metal, height, self-illumination as BC5/BC1/BC5/BC4/BC4.
    // Uncompressed: colour, normal with roughness/metal, self-illumination with height as targets.
    static constexpr int32_t anCompressed[5] = {42, 0, 42, 41, 41};
    if (i < 0 || i >= 5)
        return {-1, false};
    if (bCompressed)
        return {anCompressed[i], false};
    // Slots 3 and 4 stay empty here, because three targets carry the five maps.
    return {i < 3 ? 3 : -1, true};
}

// Slot 0 stands for the whole set: if it holds a texture, nothing is created. A change of size or
// format therefore needs a release first.
void CreateTerrainChunkTextures(TerrainChunk& chunk, bool bCompressed, int32_t nChunkSize, int32_t nMips)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || chunk.ahTextures[0] >= 0)
        return;
    for (int32_t i = 0; i < 5; ++i)
    {
        const TTerrainChunkTexture kind = TerrainChunkTextureKind(i, bCompressed);
        if (kind.nFormat < 0)
            continue;
        if (kind.bRenderTarget)
        {
            TRenderTargetDesc desc;
            desc.width = desc.height = nChunkSize;
            desc.flags = 6;
            desc.mips = nMips;
            desc.format = kind.nFormat;
            chunk.ahTextures[i] = d->CreateRenderTarget(desc);
        }
        else
            chunk.ahTextures[i] = d->CreateTexture2D(nChunkSize, nChunkSize, 1, nMips, kind.nFormat, 32, nullptr);
    }
}

void ReleaseTerrainChunkTextures(TerrainChunk& chunk)
{
    for (int32_t& h : chunk.ahTextures)
        DestroyDeviceResource(h);
}

void RecreateTerrainPoolTextures()
{
    TerrainRenderer& r = g_TerrainRenderer;
    // Chunks that hold no node get theirs when they next do.
    for (TerrainChunk& c : r.aPool)
    {
        // The release has to come first, as the creation below returns early while slot 0 is
        // filled.
        ReleaseTerrainChunkTextures(c);
        if (c.GetNode())
            CreateTerrainChunkTextures(c, r.bCompressed, vell_TR_ChunkSize.m_nValue, r.nMipCount);
    }
}

// ---- the screen metric and the request pass

namespace {

// Reads a height that an analysis task may be writing at the same moment. The value can't be torn,
// but nothing orders it against other reads, so a minimum and a maximum may stem from different
// moments. The const_cast is only there for atomic_ref; nothing is written.
float Relaxed(const float& f)
{
    return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}

TTerrainRect ExtendedArea(const TerrainNode& node)
{
    const float e = node.Margin();
    return {node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e};
}

} // namespace

// Projects the node's square at its middle height and returns the squared length of its longest
// side, with depth as the third axis. A side of 300 pixels at even depth gives 90000, so
// thresholds compared with it are squared lengths too.
float TerrainScreenMetric(const TerrainNode& node, const TTerrainViewMetric& view)
{
    const float z = (Relaxed(node.fMinZ) + Relaxed(node.fMaxZ)) * 0.5f;
    const float s = node.fSize;
    const Vec3 aCorners[4] = {{node.x, node.y, z}, {node.x + s, node.y, z}, {node.x + s, node.y + s, z},
                              {node.x, node.y + s, z}};
    float afScreen[4][3];
    for (int32_t i = 0; i < 4; ++i)
    {
        Vec4 p;
        Vec3Transform(&p, aCorners[i], view.mViewProjection);
        // Avoids dividing by zero for a corner in the plane of the eye. The tiny divisor makes it
        // land very far away.
        const float w = p.w != 0.0f ? p.w : 1e-30f;
        const float x = p.x / w, y = p.y / w, d = p.z / w;
        // Maps -1 to 1 onto the view's edges: in a view from 0 to 1920, x = 0 lands at 960. The
        // vertical axis is flipped, as screen rows grow downward.
        afScreen[i][0] = (x + 1.0f) * (view.fRight - view.fLeft) * 0.5f + view.fLeft;
        afScreen[i][1] = (1.0f - y) * (view.fBottom - view.fTop) * 0.5f + view.fTop;
        afScreen[i][2] = view.fNear + d * (view.fFar - view.fNear);
    }
    float fBest = 0.0f;
    for (int32_t i = 0; i < 4; ++i)
    {
        const float* a = afScreen[i];
        // The mask wraps the last corner back to the first, which closes the square.
        const float* b = afScreen[(i + 1) & 3];
        const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
        fBest = std::max(fBest, dx * dx + dy * dy + dz * dz);
    }
    return fBest;
}

namespace {

struct RequestPass
{
    TerrainPatch& patch;
    ITerrainCuller& culler;
    const TTerrainViewMetric& view;
    float fThreshold;
    std::vector<TerrainChunkRequest>& out;

    // Walks the quadtree stored in one array, where the children of node k are 4k + 1 to 4k + 4. f
    // is the culling result for this node. A node outside the view ends its branch, and its chunk
    // keeps the priority it had.
    void Visit(size_t k, uint32_t f)
    {
        std::vector<TerrainNode>& nodes = patch.m_aNodes;
        TerrainNode& node = nodes[k];
        const float b = TerrainScreenMetric(node, view);
        if (f == frOutside)
            return;
        // A node that owns a chunk needs no request. Its priority is renewed, so
        // SelectTerrainReplacements can weigh it against the newcomers.
        if (node.pChunk)
            node.pChunk->fPriority = b;
        else
        {
            // A node without a chunk that is too small on screen ends the branch, so its children
            // are not looked at. One that passes is requested, and the walk still goes on to its
            // children.
            if (b < fThreshold)
                return;
            TerrainChunkRequest& req = out.emplace_back();
            req.fPriority = b;
            req.pScene = &patch.m_Scene;
            req.pPatch = &patch;
            req.nNode = int32_t(k);
            req.aRects.push_back(ExtendedArea(node));
        }
        // Stops at the deepest level: with 21 nodes, node 4 has children 17 to 20, while those of
        // node 5 would start at 21, past the end.
        const size_t nFirst = 4 * k + 1;
        if (!node.uRefinable || nFirst + 3 >= nodes.size())
            return;
        // A result of 0 is handed down without another test, since children lie inside their
        // parent. Other results are tested again for each child.
        for (size_t i = 0; i < 4; ++i)
            Visit(nFirst + i, f == 0 ? 0 : culler.TestNode(nodes[nFirst + i]));
    }
};

} // namespace

void CollectTerrainRequests(TerrainPatch& patch, ITerrainCuller& culler, const TTerrainViewMetric& view,
                            float fThreshold, std::vector<TerrainChunkRequest>& out)
{
    if (patch.m_aNodes.empty())
        return;
    RequestPass pass{patch, culler, view, fThreshold, out};
    pass.Visit(0, culler.TestNode(patch.m_aNodes[0]));
}

// Pairs the chunk of i-th lowest priority with the request of i-th highest. With chunks 1, 5, 9
// and requests 10, 6, 4, the first two pairs hold and 9 < 4 fails, so two requests remain.
// Afterwards requests[i] belongs to order[i], and the remaining requests are dropped, not kept for
// later.
void SelectTerrainReplacements(std::vector<TerrainChunk*>& order, std::vector<TerrainChunkRequest>& requests,
                               int32_t nMaxPerFrame)
{
    // A negative limit counts as 0, which drops the requests altogether.
    const size_t nMax = size_t(std::max(nMaxPerFrame, 0));
    const size_t n = std::min(nMax, order.size());
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(n), order.end(),
                      [](const TerrainChunk* a, const TerrainChunk* b) { return a->fPriority < b->fPriority; });
    const size_t nTop = std::min(requests.size(), n);
    std::partial_sort(requests.begin(), requests.begin() + std::ptrdiff_t(nTop), requests.end(),
                      [](const TerrainChunkRequest& a, const TerrainChunkRequest& b) {
                          return a.fPriority > b.fPriority;
                      });
    requests.resize(std::min(requests.size(), nMax));
    size_t i = 0;
    // Only the first n requests are in order and each needs a pool chunk of its own.
    while (i < requests.size() && i < n && order[i]->fPriority < requests[i].fPriority)
        ++i;
    requests.resize(i);
}

// ---- assignment and rebakes

namespace {

TerrainBakeFn s_pfnBake = nullptr;

// The old buffer is destroyed in any case, as it belongs to the chunk's former content. A new one
// is made only for a node with bit 0 of its flags set; otherwise the part is left with -1 and a
// count of 0.
void RebuildHoleBuffer(TTerrainPartDraw& part, const TerrainNode* pNode, const TTerrainSource& source)
{
    if (part.hHoleIndexBuffer >= 0 && g_pRenderDevice)
        g_pRenderDevice->DestroyResource(part.hHoleIndexBuffer);
    part.hHoleIndexBuffer = -1;
    part.nHoleIndexCount = 0;
    if (pNode && (pNode->uFlags & 1))
        part.hHoleIndexBuffer = CreateTerrainHoleIndexBuffer(*pNode, source, part.nHoleIndexCount);
}

// The default source of decal texture sizes, based on the material's slot 0. An unknown full size
// is reported as 0, and RequestTerrainDecalTexture then sees nothing to wait for. An unknown
// current width of 0 is never above the recorded one, so a waiting chunk keeps waiting.
class EngineDecalTextures final : public ITerrainDecalTextures
{
public:
    int32_t CurrentWidth(const Material& material) override
    {
        TextureManager* m = g_pTextureManager;
        RenderDevice* d = g_pRenderDevice;
        if (!m || !d)
            return 0;
        const int32_t h = m->GetTextureHandleOrError(material.m_aTextures[0]);
        if (h < 0)
            return 0;
        TResourceDesc desc;
        d->GetResourceDesc(h, desc);
        return desc.width;
    }
    int32_t FullSize(const Material& material) override
    {
        TextureManager* m = g_pTextureManager;
        const int32_t id = material.m_aTextures[0];
        if (!m || id == -1)
            return 0;
        // The entry is a reference into the manager's table, so the lock is held until both sizes
        // have been read.
        std::lock_guard<std::recursive_mutex> lock(m->GetLock());
        const TextureEntry& e = m->GetTable().GetTextureInfo(id);
        return std::max<int32_t>(e.uWidth, e.uHeight);
    }
    void Request(const Material& material, float fPriority) override
    {
        if (g_pTextureManager)
            g_pTextureManager->RequestMaterialTextures(&material, fPriority);
    }
};

EngineDecalTextures s_EngineDecalTextures;
ITerrainDecalTextures* s_pDecalTextures = nullptr;

// The pending list stores sizes in 16 bits. Clamping makes 70000 into 65535, where a plain cast
// would wrap it to 4464.
uint16_t Texels(int32_t n)
{
    return uint16_t(std::clamp(n, 0, 0xFFFF));
}

} // namespace

void SetTerrainBakeFn(TerrainBakeFn pfn)
{
    s_pfnBake = pfn;
}

TerrainBakeFn GetTerrainBakeFn()
{
    return s_pfnBake ? s_pfnBake : &BakeTerrainChunk;
}

void SetTerrainDecalTextures(ITerrainDecalTextures* p)
{
    s_pDecalTextures = p;
}

ITerrainDecalTextures& GetTerrainDecalTextures()
{
    return s_pDecalTextures ? *s_pDecalTextures : s_EngineDecalTextures;
}

// An invalid patch or node leaves the chunk as it was. The link to the node must be made before
// the bake, because BakeTerrainChunk gets its node from the chunk.
void AssignTerrainChunkToRequest(TerrainChunk& chunk, TerrainChunkRequest& request)
{
    if (!request.pPatch || request.nNode < 0 || size_t(request.nNode) >= request.pPatch->m_aNodes.size())
        return;
    // Waits for the holes runs of both patches: they follow the node-to-chunk links.
    AssignTerrainChunk(chunk, request.pPatch, request.nNode);
    chunk.fPriority = request.fPriority;
    TerrainPatch& patch = *request.pPatch;
    GetTerrainBakeFn()(patch.m_Scene, chunk, request.aRects);
    // A replacement bake function may leave the rectangles in place, so they are cleared here as
    // well.
    request.aRects.clear();
    const std::vector<TerrainNode>& nodes = patch.m_aNodes;
    const TTerrainSource& source = patch.m_Scene.source;
    RebuildHoleBuffer(chunk.aParts[0], &nodes[size_t(request.nNode)], source);
    const size_t nFirst = size_t(request.nNode) * 4 + 1;
    const bool bChildren = nFirst + 3 < nodes.size();
    // Part 0 is the node itself, and part p is its child p - 1. On the deepest level there are no
    // children, and those parts lose their buffers.
    for (size_t p = 1; p < size_t(nTerrainParts); ++p)
        RebuildHoleBuffer(chunk.aParts[p], bChildren ? &nodes[nFirst + p - 1] : nullptr, source);
}

// Relies on the pairing made by SelectTerrainReplacements, so neither list may be reordered in
// between.
void ApplyTerrainRequests(std::vector<TerrainChunk*>& order, std::vector<TerrainChunkRequest>& requests)
{
    for (size_t i = 0; i < requests.size() && i < order.size(); ++i)
        AssignTerrainChunkToRequest(*order[i], requests[i]);
    requests.clear();
}

// Goes through the chunks in pool order and bakes again those whose pending textures have all
// grown. Only finished chunks use up the budget; those still waiting cost nothing but their
// renewed requests.
int32_t RebakeWaitingTerrainChunks(std::vector<TerrainChunk*>& order, int32_t nBudget)
{
    ITerrainDecalTextures& textures = GetTerrainDecalTextures();
    int32_t nDone = 0;
    for (TerrainChunk* pChunk : order)
    {
        if (nBudget <= 0)
            break;
        TTerrainPending& pending = pChunk->pending;
        if (pending.nCount == 0)
            continue;
        bool bReady = true;
        for (int32_t i = 0; i < pending.nCount; ++i)
        {
            const Material& material = *pending.apMaterials[i];
            const int32_t nWidth = textures.CurrentWidth(material);
            // Sent for each pending material, before readiness is settled, so one slow texture
            // does not hold up the requests for the others.
            textures.Request(material, float(pending.auNeeded[i]));
            // Growth is enough, even short of the needed size. With 64 recorded, 512 needed and
            // 128 present, the chunk is baked now, and that bake puts the material back on the
            // list with 128 recorded.
            bReady = bReady && int32_t(pending.auAtRequest[i]) < nWidth;
        }
        const TerrainNode* pNode = pChunk->GetNode();
        if (!bReady || !pNode)
            continue;
        // Emptied before the bake, because the bake fills the same list with what is still
        // missing.
        pending.nCount = 0;
        TerrainChunkRequest req;
        req.fPriority = 0.0f;
        req.pScene = &pChunk->pPatch->m_Scene;
        req.pPatch = pChunk->pPatch;
        req.nNode = pChunk->nNode;
        req.aRects.push_back(ExtendedArea(*pNode));
        AssignTerrainChunkToRequest(*pChunk, req);
        --nBudget;
        ++nDone;
    }
    return nDone;
}

// True means the bake may go on, not that the texture is large enough; false is returned only when
// the list is full. A refinable node doubles the need: 100 becomes 200, a full size of 128 caps
// it, and a current width of 64 is then recorded as waiting.
bool RequestTerrainDecalTexture(const Material& material, const TerrainNode& node, TerrainChunk& chunk,
                                int32_t nNeededSize)
{
    ITerrainDecalTextures& textures = GetTerrainDecalTextures();
    const int32_t h = textures.CurrentWidth(material);
    int32_t s = nNeededSize;
    if (node.uRefinable)
        s *= 2;
    const int32_t l = std::min(textures.FullSize(material), s);
    if (h >= l)
        return true;
    TTerrainPending& pending = chunk.pending;
    for (int32_t i = 0; i < pending.nCount; ++i)
        if (pending.apMaterials[i] == &material)
        {
            // A material already listed keeps the width recorded at first and only raises its
            // need, so it takes a single place.
            pending.auNeeded[i] = std::max(pending.auNeeded[i], Texels(l));
            return true;
        }
    if (pending.nCount >= nTerrainMaxPending)
        return false;
    pending.apMaterials[pending.nCount] = &material;
    pending.auNeeded[pending.nCount] = Texels(l);
    pending.auAtRequest[pending.nCount] = Texels(h);
    ++pending.nCount;
    return true;
}

// ---- the renderer's frame

namespace {

// Tests the node's box, from its lowest to its highest point, against the frustum. It holds only a
// reference, so the frustum must outlive the pass.
class ViewCuller final : public ITerrainCuller
{
public:
    explicit ViewCuller(const Frustum& frustum) : m_Frustum(frustum) {}
    uint32_t TestNode(const TerrainNode& node) override
    {
        const AABox box{{node.x, node.y, Relaxed(node.fMinZ)},
                        {node.x + node.fSize, node.y + node.fSize, Relaxed(node.fMaxZ)}};
        return m_Frustum.TestBox(box, frAllPlanes);
    }

private:
    const Frustum& m_Frustum;
};

// Rebuilds the pointers only when the counts differ, which preserves the sorted order between
// selection and processing. A pool whose chunks move in memory without a change of count would go
// unnoticed.
void SyncPoolOrder(TerrainRenderer& r)
{
    if (r.aPoolOrder.size() == r.aPool.size())
        return;
    r.aPoolOrder.clear();
    for (TerrainChunk& c : r.aPool)
        r.aPoolOrder.push_back(&c);
}

} // namespace

void CollectTerrainRequestsForView(const Frustum& frustum, const TTerrainViewMetric& view)
{
    TerrainRenderer& r = g_TerrainRenderer;
    if (!r.pScene)
        return;
    ViewCuller culler(frustum);
    for (TerrainPatch* p : r.pScene->aPatches)
        CollectTerrainRequests(*p, culler, view, float(r.nChunkThreshold), r.aRequests);
}

void SelectTerrainReplacementsForFrame()
{
    TerrainRenderer& r = g_TerrainRenderer;
    SyncPoolOrder(r);
    SelectTerrainReplacements(r.aPoolOrder, r.aRequests, vell_TR_MaxChunksPerFrame.m_nValue);
}

bool ProcessTerrainChunkWork()
{
    TerrainRenderer& r = g_TerrainRenderer;
    if (!r.pScene)
        return false;
    SyncPoolOrder(r);
    RenderDevice* d = g_pRenderDevice;
    if (d)
    {
        d->SetConstantBuffers(6, r.hLayerBuffer, 16);
        d->SetConstantBuffers(7, GetTerrainBlockTablesBuffer(), 32);
    }
    // Read before the work starts, since ApplyTerrainRequests empties the request list. The same
    // holds for the budget: with a limit of 8, 3 requests and 2 queued rebakes, 3 places are left
    // for waiting chunks, and a negative rest allows none.
    const bool bWork = !r.aRequests.empty() || !r.aRebakeQueue.empty();
    const int32_t nBudget = vell_TR_MaxChunksPerFrame.m_nValue - int32_t(r.aRequests.size()) -
                            int32_t(r.aRebakeQueue.size());
    RebakeWaitingTerrainChunks(r.aPoolOrder, nBudget);
    ApplyTerrainRequests(r.aPoolOrder, r.aRequests);
    // The queue is taken over first, so entries added during the bakes wait for the next call and
    // do not disturb this loop.
    std::vector<TerrainChunkRequest> queue;
    queue.swap(r.aRebakeQueue);
    for (TerrainChunkRequest& req : queue)
    {
        if (!req.pPatch || req.nNode < 0 || size_t(req.nNode) >= req.pPatch->m_aNodes.size())
            continue;
        // Looked up now, because the node may have lost its chunk since the entry was queued. An
        // entry without a chunk is dropped.
        TerrainChunk* pChunk = req.pPatch->m_aNodes[size_t(req.nNode)].pChunk;
        if (!pChunk)
            continue;
        // AssignTerrainChunk does this wait on the other paths; here the bake is called directly,
        // so the wait has to be explicit.
        req.pPatch->WaitHoles();
        GetTerrainBakeFn()(req.pPatch->m_Scene, *pChunk, req.aRects);
    }
    if (!bWork)
        return false;
    if (d)
    {
        // Clears the bindings made above and the bake's targets, so that later drawing can read
        // those textures.
        d->SetConstantBuffers(6, -1, 16);
        d->SetConstantBuffers(7, -1, 32);
        for (int32_t i = 0; i < 3; ++i)
            d->SetRenderTarget(i, -1, -1, 0);
    }
    return true;
}

} // namespace Vell
