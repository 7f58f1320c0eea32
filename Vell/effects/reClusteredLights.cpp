/*
 * Splits the frame's lights into distant ones, drawn as instanced quads, and cluster lights,
 * listed per cell of a view-space grid of columns, rows and logarithmic depth slices.
 * BuildLightLists fills the shared g_LightData and queues one task per slice; these collect each
 * cell's lights, and the data task that depends on them packs the results into one index array.
 * The render side must call WaitForLightData, then UploadLightData, before it binds or draws.
 * Upload also copies the counts and slice parameters into m_Render, which the binding and drawing
 * functions read instead of the build's own fields.
 */
#include "Vell/effects/reClusteredLights.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {
namespace Clustered {

LightsDataTask g_LightData;
// Hooks that may stay null; the code that uses them then skips the draw.
void (*g_pfnDrawQuads)(int32_t nInstances) = nullptr;
void (*g_pfnDebugLine)(const int32_t* pOrigin, const int32_t* pVector, uint32_t uColor) = nullptr;
void (*g_pfnDebugPoint)(const int32_t* pPos, uint32_t uColor) = nullptr;

namespace {

constexpr uint32_t uGridFormat = 44;  // two 32-bit unsigned integers
constexpr uint32_t uIndexFormat = 48; // one 32-bit unsigned integer

// ReleaseResources destroys any handle that is 0 or higher, so the array has to start at -1. This
// object is defined after g_LightData and is therefore constructed after it.
struct InitHandles
{
    InitHandles()
    {
        for (int32_t& h : g_LightData.m_ahDistantBuffers)
            h = -1;
    }
} s_InitHandles;

// The handles keep the order of aNames, and RenderDistantLights uses them by that index. A handle
// of 0 is treated as a parameter the effect does not have.
class DistantLightsShaderData final : public IShaderData
{
public:
    void ResolveParameters(ShaderEffect& effect) override
    {
        static const char* const aNames[4] = {"CameraXAxis", "CameraYAxis", "ScreenToWorld", "LargeLightRadius"};
        ResolveTable(effect, aNames, 4, m_aHandles);
    }
    bool IsOwnedByEffect() override { return true; }
    uint32_t m_aHandles[4] = {};
};

float SourceRadius(const LightEntry& e)
{
    const auto* p = static_cast<const LightRenderObj*>(e.pRenderObj);
    return p ? p->m_fStart : 0.0f;
}

bool IsEmptyBox(const Tamb::Box& b)
{
    return b == EmptyBox();
}

// Depth to slice number. With near 2 and far 2048, scale is 2.3 and bias -1.3, so depth 2 gives 1,
// 64 gives 12 and 2048 gives 24. Depth 0 clamps to 0, and a negative depth becomes NaN, which
// ToInt turns into 0.
int32_t Slice(float d, float fScale, float fBias)
{
    const float s = std::log2(d) * fScale + fBias;
    return ToInt(std::clamp(s, 0.0f, 24.0f));
}

// Screen fractions of a view-space x (left to right) and y (top to bottom) at depth d.
float FracX(float x, float d, float t)
{
    // The visible half width at depth d is d * t, so x = -d * t gives 0, the axis gives 0.5 and x
    // = d * t gives 1.
    return (x + d * t) / (2.0f * d * t);
}
float FracY(float y, float d, float t)
{
    return (d * t - y) / (2.0f * d * t);
}

// The cells of a view-space sphere, its far depth zf.
Tamb::Box SphereBox(const LightsDataTask& g, const float* c, float r, float zf)
{
    // The near side is pulled up to the camera's near depth, which keeps the divisions below
    // positive. Callers have checked that zf is not in front of it.
    const float zn = std::max(c[2] - r, g.m_fCameraNear);
    const float tx = g.m_fTanX, ty = g.m_fTanY;
    // Each edge is tried at both depths because perspective moves it towards the centre with
    // distance: a right edge right of the axis reaches furthest at zn, one left of the axis at zf.
    const float right = std::max(FracX(c[0] + r, zf, tx), FracX(c[0] + r, zn, tx));
    const float left = std::min(FracX(c[0] - r, zf, tx), FracX(c[0] - r, zn, tx));
    const float bottom = std::max(FracY(c[1] - r, zf, ty), FracY(c[1] - r, zn, ty));
    const float top = std::min(FracY(c[1] + r, zf, ty), FracY(c[1] + r, zn, ty));
    if (right < 0.0f || left > 1.0f || bottom < 0.0f || top > 1.0f)
        return EmptyBox();
    // Fractions below 0 give tile 0 and those above 1 give n, one past the last tile, which does
    // no harm as cells only compare against the range. 0.53 of 16 columns gives column 8. The
    // literals 16 and 10 have to match nTileColumns and nTileRows.
    auto tile = [](float f, float n) { return std::max(0, ToInt(std::min(n, n * f))); };
    return Tamb::Box(Tamb::Point(tile(left, 16.0f), tile(top, 10.0f), Slice(zn, g.m_fSliceScale, g.m_fSliceBias)),
                     Tamb::Point(tile(right, 16.0f), tile(bottom, 10.0f), Slice(zf, g.m_fSliceScale, g.m_fSliceBias)));
}

// Extends a spot light's box by its apex.
void AddApex(const LightsDataTask& g, const LightEntry& e, Tamb::Box& box)
{
    const float* a = e.vViewPos;
    const float* b = e.vSpotBase;
    const float rb = e.fSpotRadius;
    const float zc = g.m_fCameraNear, tx = g.m_fTanX, ty = g.m_fTanY;
    // An empty box means the sphere around the base missed the screen or lies before the near
    // depth. The cone may still cross the view between base and apex, so the box is built anew
    // from the bounds of both.
    if (IsEmptyBox(box))
    {
        if (a[2] < zc && b[2] + rb < zc)
            return;
        const float xMin = std::min(b[0] - rb, a[0]), xMax = std::max(b[0] + rb, a[0]);
        const float yMin = std::min(b[1] - rb, a[1]), yMax = std::max(b[1] + rb, a[1]);
        const float zn = std::max(std::min(b[2] - rb, a[2]), zc);
        const float zf = std::max({b[2] + rb, a[2], zc});
        // The same mapping as FracX times 16, with the factor 2 cancelled to 8, and likewise 5 for
        // the 10 rows. The results are not clamped to the screen.
        auto col = [tx](float x, float d) { return (x + d * tx) / (d * tx) * 8.0f; };
        auto row = [ty](float y, float d) { return (d * ty - y) / (d * ty) * 5.0f; };
        box = Tamb::Box(Tamb::Point(ToInt(std::min(col(xMin, zn), col(xMin, zf))),
                                    ToInt(std::min(row(yMax, zn), row(yMax, zf))),
                                    Slice(zn, g.m_fSliceScale, g.m_fSliceBias)),
                        Tamb::Point(ToInt(std::max(col(xMax, zn), col(xMax, zf))),
                                    ToInt(std::max(row(yMin, zn), row(yMin, zf))),
                                    Slice(zf, g.m_fSliceScale, g.m_fSliceBias)));
        return;
    }
    // The base sphere already has a box, so only the apex's own cell is added. Slice -1 stands for
    // an apex before slice 0 and matches no slice.
    const int32_t c = ToInt((a[2] * tx + a[0]) * 16.0f / (2.0f * a[2] * tx));
    const int32_t r = ToInt((a[2] * ty - a[1]) * 10.0f / (2.0f * a[2] * ty));
    const int32_t s = std::max(-1, ToInt(std::log2(a[2]) * g.m_fSliceScale + g.m_fSliceBias));
    box.min = Tamb::Point(std::min(box.min.x, c), std::min(box.min.y, r), std::min(box.min.z, s));
    box.max = Tamb::Point(std::max(box.max.x, c), std::max(box.max.y, r), std::max(box.max.z, s));
}

Tamb::Box LightBox(const LightsDataTask& g, const LightEntry& e)
{
    const float zc = g.m_fCameraNear;
    // A spot is bounded by the sphere around its base circle plus its apex, which is tighter than
    // a sphere of its full range. AddApex runs even on an empty box, because the apex can be past
    // the near depth when the base is not. Other types use position and range.
    if ((e.uFlags & 7) == eLightTypeSpot)
    {
        const float zf = e.vSpotBase[2] + e.fSpotRadius;
        Tamb::Box box = zc <= zf ? SphereBox(g, e.vSpotBase, e.fSpotRadius, zf) : EmptyBox();
        AddApex(g, e, box);
        return box;
    }
    const float zf = e.vViewPos[2] + e.fRange;
    return zc <= zf ? SphereBox(g, e.vViewPos, e.fRange, zf) : EmptyBox();
}

// Runs on the slice tasks and reads the render object directly, so that object has to live until
// the build is done. A light without one leaves an all-zero record, which keeps the indices of the
// other lights valid.
void WriteGpuLight(const LightEntry& e, GpuLight& out)
{
    std::memset(&out, 0, sizeof out);
    const auto* p = static_cast<const LightRenderObj*>(e.pRenderObj);
    if (!p)
        return;
    float* v = out.v;
    v[0] = p->m_vPosition[0];
    v[1] = p->m_vPosition[1];
    v[2] = p->m_vPosition[2];
    v[3] = p->m_fInvRange;
    v[4] = -p->m_vDirection[0];
    v[5] = -p->m_vDirection[1];
    v[6] = -p->m_vDirection[2];
    v[7] = -p->m_fProjectorAngle;
    v[8] = p->m_vColor[0];
    v[9] = p->m_vColor[1];
    v[10] = p->m_vColor[2];
    v[11] = p->m_fStart;
    v[12] = p->m_aSpot[2];
    v[13] = p->m_aSpot[3];
}

// Larger on screen first; a NaN ratio sorts last so that the order stays strict.
float SortKey(const LightEntry& e)
{
    const float k = e.fRange / e.vViewPos[2];
    return std::isnan(k) ? -INFINITY : k;
}

// The inverse of Slice for slices above 0. Slice 0 starts at the camera's near depth instead,
// since it takes everything in front of the fitted near distance. With scale 2.3 and bias -1.3,
// slice 1 starts at exp2(1) = 2.
float SliceStart(const LightsDataTask& g, int32_t s)
{
    return s > 0 ? std::exp2((float(s) - g.m_fSliceBias) / g.m_fSliceScale) : g.m_fCameraNear;
}

struct Plane
{
    float n[3];
    float d;
    float Distance(const float* p) const { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + d; }
};

// A plane through the eye, hence d = 0. The normal is made unit length so that Distance can be
// compared with a light's range.
Plane SidePlane(float nx, float ny, float nz)
{
    const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
    return Plane{{nx / l, ny / l, nz / l}, 0.0f};
}

} // namespace

// Converting NaN or an out-of-range float to int is undefined in C++, so NaN becomes 0 and large
// values saturate. 2147483520 is the largest float below 2^31.
int32_t ToInt(float f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 2147483520.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(f);
}

void CreateResources()
{
    LightsDataTask& g = g_LightData;
    // Without a device only the slice tasks are made. Handles are overwritten here, so
    // ReleaseResources must come before a second call with a device.
    if (RenderDevice* d = g_pRenderDevice)
    {
        g.m_hGrid = d->CreateTexture3D(nTileColumns, nTileRows, nSlices, 1, uGridFormat, 0x20, "LightsCluster");
        g.m_hIndex = d->CreateTexture2D(nIndexRow, nMaxIndices / nIndexRow, 1, 1, uIndexFormat, 0, "LightsIndex");
        g.m_hClusterBuffer = d->CreateConstantBuffer(nMaxClusterLights * sizeof(GpuLight), 1);
        for (int32_t& h : g.m_ahDistantBuffers)
            h = d->CreateConstantBuffer(nDistantChunk * sizeof(GpuLight), 1);
    }
    for (int32_t s = 0; s < nSlices; ++s)
    {
        if (g.m_apSlices[s])
            continue;
        // Slice tasks survive repeated calls. When an allocation fails the entry stays null, and
        // the users of m_apSlices check for that.
        void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(DepthSliceTask));
        if (!p)
            continue;
        auto* t = new (p) DepthSliceTask;
        t->m_nSlice = s;
        t->m_pData = &g;
        g.m_apSlices[s] = t;
    }
    // Makes the first upload without cluster lights write the zeroed grid, as the new texture has
    // not been cleared yet.
    g.m_bGridCleared = 0;
    g.m_Render = RenderRecord{};
}

void ReleaseResources()
{
    LightsDataTask& g = g_LightData;
    // Tasks of a build in flight finish before their storage goes.
    Tamb::WaitForTask(&g);
    for (DepthSliceTask* t : g.m_apSlices)
        if (t)
            Tamb::WaitForTask(t);
    RenderDevice* d = g_pRenderDevice;
    // Sets the handle to -1 even without a device, so a second release finds nothing to destroy.
    auto release = [d](int32_t& h) {
        if (d && h >= 0)
            d->DestroyResource(h);
        h = -1;
    };
    release(g.m_hGrid);
    release(g.m_hIndex);
    release(g.m_hClusterBuffer);
    for (int32_t& h : g.m_ahDistantBuffers)
        release(h);
    for (DepthSliceTask*& t : g.m_apSlices)
    {
        if (!t)
            continue;
        // The task was built with placement new in allocator memory, so it is destroyed by hand
        // and freed through the same allocator.
        t->~DepthSliceTask();
        Tamb::EnsureDefaultAllocator()->Free(t);
        t = nullptr;
    }
    g.m_nCluster = g.m_nDistant = g.m_nDistantChunks = g.m_nIndices = 0;
    g.m_Render = RenderRecord{};
}

void BuildLightLists(TFrameDescr& frame)
{
    if (!frame.m_pScene)
        return;
    // The parity picks the camera copy that belongs to the frame being built.
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    // The acquire load makes entries visible that were written before the count was published with
    // release order. The clamp bounds the count by nMaxLights.
    const int32_t n = std::clamp(frame.m_nLights.load(std::memory_order_acquire), 0, nMaxLights);
    BuildLightLists(frame.m_pLights, frame.m_pLights ? n : 0, frame.m_pScene->m_aCameras[p]);
}

void BuildLightLists(const LightEntry* pLights, int32_t nLights, const Camera& camera)
{
    LightsDataTask& g = g_LightData;
    // The previous frame's tasks read the lists; a renderer that never waited for them (no
    // lighting pass) must not have them overwritten under it.
    if (!g.IsIdle())
        Tamb::WaitForTask(&g);

    // The slice tasks add to the counts in the cells, so they must start at 0. Clearing before the
    // early return also leaves an empty grid when there are no lights; no task is queued then.
    std::memset(g.m_aCells, 0, sizeof g.m_aCells);
    g.m_nCluster = g.m_nDistant = g.m_nDistantChunks = 0;
    if (nLights <= 0 || !pLights)
        return;

    g.m_fTanX = std::tan(camera.m_fFovX * 0.5f);
    g.m_fTanY = std::tan(camera.m_fFovY * 0.5f);
    g.m_fCameraNear = camera.m_fNearZ;

    // The variable is in hundredths of a tile: 50 means half a tile.
    const float t = float(Kesh::Vars::vell_LightsDistantTileThreshold.m_nValue) * 0.01f;
    float fMin = FLT_MAX, fMax = FLT_MIN;
    for (int32_t i = 0; i < nLights; ++i)
    {
        const LightEntry& e = pLights[i];
        const float z = e.vViewPos[2], r = e.fRange;
        // The light's diameter in tile columns: 2r over the view width 2 * z * tan, times 16.
        // Range 1 at depth 100 with tangent 1 gives 0.16 and is distant at a threshold of 50.
        // Depth 0 gives infinity, which keeps the light in the cluster list.
        const float fSize = std::fabs(r / (z * g.m_fTanX)) * 16.0f;
        // A small light that finds the distant list full moves on to the cluster list. A light
        // that finds the cluster list full is dropped. Only cluster lights widen the depth range.
        if (fSize < t && g.m_nDistant < nMaxDistantLights)
            g.m_aDistant[g.m_nDistant++] = e;
        else if (g.m_nCluster < nMaxClusterLights)
        {
            g.m_aCluster[g.m_nCluster++] = e;
            fMin = std::min(fMin, z - r);
            fMax = std::max(fMax, z + r);
        }
    }

    const float fNearZ = float(Kesh::Vars::vell_LightsClusterNearZ.m_nValue);
    const float fFarMin = float(Kesh::Vars::vell_LightsClusterFarZMin.m_nValue);
    const float fFarMax = float(Kesh::Vars::vell_LightsClusterFarZMax.m_nValue);
    const float fNear = std::max(fMin, fNearZ);
    float fFar = fFarMin;
    // Equal limits mean a fixed far distance. Otherwise it follows the furthest light with a
    // margin of 2% of the spread: limits 100 and 600, near 5 and a light reaching 200 give 210,
    // inside the allowed 105 to 605.
    if (fFarMin != fFarMax)
    {
        // Not std::clamp: the bounds may cross when the variables do.
        fFar = fMax + (fFarMax - fFarMin) * 0.02f;
        fFar = std::min(std::max(fFar, fNear + fFarMin), fNear + fFarMax);
    }
    // Chosen so that fNear falls on slice position 1 and fFar on 24, with equal depth ratios
    // between slices. Near 2 and far 2048 span 10 octaves, so the scale is 23 / 10 = 2.3.
    const float fScale = 23.0f / (std::log2(fFar) - std::log2(fNear));
    g.m_fSliceScale = fScale;
    g.m_fSliceBias = 1.0f - std::log2(fNear) * fScale;
    g.m_fNear = fNear;
    g.m_fFar = fFar;

    // A second pass, because the boxes need the scale and bias that come from the extent of all
    // cluster lights.
    for (int32_t i = 0; i < g.m_nCluster;)
    {
        LightEntry& e = g.m_aCluster[i];
        e.box = LightBox(g, e);
        // A light that reaches past the last slice becomes a distant light. The last entry takes
        // its place and i stays, so the moved entry gets its own box next. With the distant list
        // nearly full the light stays, and is listed only in the slices that exist.
        if (e.box.max.z >= nSlices && g.m_nDistant < nMaxDistantLights - 1)
        {
            g.m_aDistant[g.m_nDistant++] = e;
            e = g.m_aCluster[--g.m_nCluster];
            continue;
        }
        ++i;
    }

    // Lights with a source radius come first, then larger range over depth. Slices keep this order
    // in every cell, so when a cell's count reaches its limit the later lights are the ones left
    // out.
    std::sort(g.m_aCluster, g.m_aCluster + g.m_nCluster, [](const LightEntry& a, const LightEntry& b) {
        const bool bSizedA = SourceRadius(a) > 0.0f, bSizedB = SourceRadius(b) > 0.0f;
        if (bSizedA != bSizedB)
            return bSizedA;
        return SortKey(a) > SortKey(b);
    });
    // Rounds up, so a partly filled last chunk gets its own buffer and draw.
    g.m_nDistantChunks = (g.m_nDistant + nDistantChunk - 1) / nDistantChunk;

    // Hand-off: the slices in parallel, the data task once all of them are done.
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    for (DepthSliceTask* s : g.m_apSlices)
        if (s)
            s->m_pData = &g;
    {
        // The lock is held from pushing the slices until the data task is queued. A slice
        // therefore cannot be taken from the queue and finish before its dependent is set and
        // counted, which would leave the data task waiting for a wrong number of slices.
        std::lock_guard<Tamb::TaskQueue::Lock> lock(q.GetLock());
        if (g.IsQueued())
            return;
        Tamb::Task* apTasks[nSlices];
        std::copy(g.m_apSlices, g.m_apSlices + nSlices, apTasks);
        q.PushMany(apTasks, nSlices);
        int32_t nPending = 0;
        for (DepthSliceTask* s : g.m_apSlices)
            if (s && s->IsQueued())
            {
                s->m_pDependent = &g;
                ++nPending;
            }
        q.QueueLocked(&g, nPending);
    }
    q.WakeOne();
}

// The GPU records of the slice's share of a list: reading the render objects is most of the
// data task's time, and the lists are final once the slices run.
static void WriteShare(const LightEntry* pLights, GpuLight* pOut, int32_t nCount, int32_t nSlice)
{
    // The shares are contiguous and do not overlap, so the slices write the shared array without
    // locking. For 100 lights and, say, 24 slices, slice 0 writes records 0 to 3, slice 1 writes 4
    // to 7 and slice 23 writes 95 to 99. The 64-bit product cannot overflow.
    const int32_t nBegin = int32_t(int64_t(nCount) * nSlice / nSlices);
    const int32_t nEnd = int32_t(int64_t(nCount) * (nSlice + 1) / nSlices);
    for (int32_t i = nBegin; i < nEnd; ++i)
        WriteGpuLight(pLights[i], pOut[i]);
}

// Fills the cells of one depth slice and appends their light indices to m_aEntries, cell after
// cell and row by row. It writes only its own cells, entries and record shares, and otherwise
// reads the shared lists, so the slices can run in parallel.
void DepthSliceTask::Run()
{
    // Reset before any return, as the data task sums this count for every slice and would
    // otherwise see the last build's entries.
    m_nEntries = 0;
    LightsDataTask& g = *m_pData;
    WriteShare(g.m_aDistant, g.m_aDistantGpu, std::min(g.m_nDistant, nMaxDistantLights), m_nSlice);
    WriteShare(g.m_aCluster, g.m_aClusterGpu, std::min(g.m_nCluster, nMaxClusterLights), m_nSlice);
    const int32_t nLights = g.m_nCluster;
    if (nLights == 0)
        return;
    const int32_t s = m_nSlice;
    // 0 puts each point and spot light in every cell, 1 tests the tile boxes, and 2 or more also
    // tests point lights against the planes of the cell.
    const int32_t nCull = Kesh::Vars::vell_LightsCull.m_nValue;
    const float ds = SliceStart(g, s), de = SliceStart(g, s + 1);
    const float tx = g.m_fTanX, ty = g.m_fTanY;
    Cell* pCells = g.m_aCells + s * nSliceCells;
    // The lights of this slice, then of each row, in list order: a cell's entries keep the
    // order of the list while each cell looks only at the lights that can reach it.
    int16_t aSlice[nMaxClusterLights], aRow[nMaxClusterLights];
    uint8_t aSized[nMaxClusterLights];
    int32_t nSlice = 0;
    for (int32_t k = 0; k < nLights; ++k)
    {
        const LightEntry& e = g.m_aCluster[k];
        const uint32_t uType = e.uFlags & 7;
        // Box lights have no cell lists.
        if (uType != eLightTypePoint && uType != eLightTypeSpot)
            continue;
        if (nCull != 0 && (s < e.box.min.z || s > e.box.max.z))
            continue;
        aSized[k] = SourceRadius(e) >= fSizedRadius;
        aSlice[nSlice++] = int16_t(k);
    }
    for (int32_t r = 0; r < nTileRows; ++r)
    {
        int32_t nRow = 0;
        for (int32_t i = 0; i < nSlice; ++i)
        {
            const Tamb::Box& b = g.m_aCluster[aSlice[i]].box;
            if (nCull == 0 || (r >= b.min.y && r <= b.max.y))
                aRow[nRow++] = aSlice[i];
        }
        for (int32_t c = 0; c < nTileColumns; ++c)
        {
            Plane aPlanes[6];
            if (nCull >= 2)
            {
                // Side slopes of the cell in x/z and y/z. Column 0 runs from -tx to -7/8 tx and
                // column 15 from 7/8 tx to tx; row 0 is the top one, from ty down to 4/5 ty. All
                // six normals point into the cell.
                const float kl = float(c - 8) / 8.0f * tx, kr = float(c - 7) / 8.0f * tx;
                const float kt = float(5 - r) / 5.0f * ty, kb = float(4 - r) / 5.0f * ty;
                aPlanes[0] = SidePlane(1.0f, 0.0f, -kl);
                aPlanes[1] = SidePlane(-1.0f, 0.0f, kr);
                aPlanes[2] = SidePlane(0.0f, -1.0f, kt);
                aPlanes[3] = SidePlane(0.0f, 1.0f, -kb);
                aPlanes[4] = Plane{{0.0f, 0.0f, 1.0f}, -ds};
                aPlanes[5] = Plane{{0.0f, 0.0f, -1.0f}, de};
            }
            Cell& cell = pCells[r * nTileColumns + c];
            // Once the slice's entry store is full the remaining cells get nothing, and their
            // counts stay 0 to match.
            for (int32_t i = 0; i < nRow && m_nEntries < nMaxSliceEntries; ++i)
            {
                const int32_t k = aRow[i];
                const LightEntry& e = g.m_aCluster[k];
                if (nCull != 0)
                {
                    if (c < e.box.min.x || c > e.box.max.x)
                        continue;
                    if (nCull >= 2 && (e.uFlags & 7) == eLightTypePoint)
                    {
                        bool bOutside = false;
                        // Outside means further than the range behind any one plane. A sphere near
                        // a corner can pass without touching the cell, which costs an entry but
                        // never loses a light. Spots are left out because their position and range
                        // do not describe the sphere they were boxed with.
                        for (const Plane& p : aPlanes)
                            bOutside = bOutside || p.Distance(e.vViewPos) < -e.fRange;
                        if (bOutside)
                            continue;
                    }
                }
                // Low half: lights with a source radius of at least fSizedRadius. High half: the
                // rest.
                uint32_t uSized = cell.uCounts & 0xFFFF, uPunctual = cell.uCounts >> 16;
                if (aSized[k])
                    ++uSized;
                else
                    ++uPunctual;
                // The new counts are checked before they are stored, so each stays below
                // uCountLimit. The loop goes on because a later light of the other kind may still
                // fit.
                if (uSized >= uCountLimit || uPunctual >= uCountLimit)
                    continue;
                // Count and entry change together: the data task finds where a cell's entries
                // start only by adding up the counts of the cells before it.
                cell.uCounts = (uPunctual << 16) | uSized;
                m_aEntries[m_nEntries++] = k;
            }
        }
    }
}

// Joins the slices' entries into m_aIndices and gives each cell its offset. It runs after every
// queued slice has finished, so it needs no locking.
void LightsDataTask::Run()
{
    const int32_t nShow = Kesh::Vars::vell_RenderLights.m_nValue;
    // The slice tasks wrote the GPU records (the shares of slices that could not be made here).
    m_nDistant = std::min(m_nDistant, nMaxDistantLights);
    for (int32_t s = 0; s < nSlices; ++s)
        if (!m_apSlices[s])
        {
            WriteShare(m_aDistant, m_aDistantGpu, m_nDistant, s);
            WriteShare(m_aCluster, m_aClusterGpu, std::min(m_nCluster, nMaxClusterLights), s);
        }
    // The variable selects what is shown: 1 both kinds, 2 only cluster lights, 3 only distant
    // lights, and anything else none.
    if (nShow != 1 && nShow != 3)
        m_nDistant = m_nDistantChunks = 0;

    int32_t nSum = 0;
    for (const DepthSliceTask* s : m_apSlices)
        nSum += s ? s->m_nEntries : 0;
    m_nIndices = 0;
    // The cells are still all zero here, so the grid is valid without any index.
    if (nSum == 0)
        return;

    // b is the next free index and nRowEnd the end of its row. The index texture is nIndexRow wide
    // and a cell's list must not continue in the next row, so a list that does not fit starts a
    // new one. This relies on a single cell's list fitting in a row.
    int32_t b = 0, nRowEnd = nIndexRow;
    for (int32_t s = 0; s < nSlices; ++s)
    {
        const DepthSliceTask* t = m_apSlices[s];
        Cell* pCells = m_aCells + s * nSliceCells;
        const int32_t n = t ? t->m_nEntries : 0;
        // Where the slice would end, rows skipped included: a slice that does not fit is left
        // out, and its counts go with it so that no cell points at another cell's lights.
        int32_t bEnd = b, nEnd = nRowEnd;
        for (int32_t c = 0; c < nSliceCells && n > 0; ++c)
        {
            const int32_t m = int32_t((pCells[c].uCounts & 0xFFFF) + (pCells[c].uCounts >> 16));
            if (m == 0)
                continue;
            if (bEnd + m > nEnd)
            {
                bEnd = nEnd;
                nEnd += nIndexRow;
            }
            bEnd += m;
        }
        // Skipping leaves b and nRowEnd as they were, so a later, smaller slice can still be
        // packed.
        if (n == 0 || b + n >= nMaxIndices || bEnd > nMaxIndices)
        {
            for (int32_t c = 0; c < nSliceCells; ++c)
                pCells[c] = Cell{0, 0};
            continue;
        }
        // Entries are copied in runs: nTaken counts those given to cells, nPending those already
        // copied, and nDest is where the open run starts. Take rows of 256, b = 250 and cells of 4
        // and 10 lights. The first gets offset 250; for the second, 254 + 10 passes 256, so 4
        // entries are copied to 250, 254 and 255 are zeroed, and it gets offset 256.
        int32_t nTaken = 0, nPending = 0, nDest = b;
        for (int32_t c = 0; c < nSliceCells; ++c)
        {
            const int32_t m = int32_t((pCells[c].uCounts & 0xFFFF) + (pCells[c].uCounts >> 16));
            if (m == 0)
                continue;
            if (b + m > nRowEnd)
            {
                std::memcpy(m_aIndices + nDest, t->m_aEntries + nPending, size_t(nTaken - nPending) * 4);
                nPending = nTaken;
                // The rest of the row stays 0.
                std::memset(m_aIndices + b, 0, size_t(nRowEnd - b) * 4);
                b = nRowEnd;
                nDest = b;
                nRowEnd += nIndexRow;
            }
            pCells[c].uOffset = uint32_t(b);
            b += m;
            nTaken += m;
        }
        // Copies the run still open after the last cell.
        std::memcpy(m_aIndices + nDest, t->m_aEntries + nPending, size_t(nTaken - nPending) * 4);
    }
    // Includes the gaps at row ends, so it can be larger than the number of entries.
    m_nIndices = b;
    m_nCluster = std::min(m_nCluster, nMaxClusterLights);
    // With cluster lights hidden the cells still hold counts; a count of 0 makes UploadLightData
    // send a cleared grid instead.
    if (nShow != 1 && nShow != 2)
        m_nCluster = 0;
}

namespace {

std::atomic<Tamb::Task*> s_pFrameLightsTask{nullptr};

} // namespace

// The task has to stay alive until another pointer or null replaces it, since WaitForLightData
// waits on whatever is stored. Relaxed order is enough for the pointer itself; the results are
// synchronized by waiting for the task.
void SetFrameLightsTask(Tamb::Task* pTask)
{
    s_pFrameLightsTask.store(pTask, std::memory_order_relaxed);
}

void WaitForLightData()
{
    // The render waits only for its frame's main view; the frame's lights task may not have
    // run yet, and it both rewrites the lists and queues the data task waited for here.
    // Build tasks stay off the render thread unless no worker could run them.
    if (Tamb::Task* pLights = s_pFrameLightsTask.load(std::memory_order_relaxed))
        Tamb::WaitForTask(pLights, Tamb::g_CPUTaskQueue.GetThreadCount() != 0);
    // Only after this are the lists final. The order matters: the lights task queues the data
    // task, so waiting for the data task first could return before it was queued.
    Tamb::WaitForTask(&g_LightData);
    Kesh::LuaStr& dbg = Kesh::Vars::vell_LightsClusterDebug;
    if (!dbg.m_sValue.empty() && dbg.m_sValue[0] == 'u')
        dbg.Set(std::string());
}

void UploadLightData()
{
    LightsDataTask& g = g_LightData;
    // Taken before the device check, so the render side has current values even when nothing is
    // uploaded. A later build can then reset its counts without changing what is being drawn.
    g.m_Render = RenderRecord{g.m_nDistant, g.m_nDistantChunks, g.m_nCluster, g.m_fFar, g.m_fSliceScale, g.m_fSliceBias};
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    for (int32_t i = 0; i < g.m_nDistantChunks && i < nDistantChunks; ++i)
    {
        // Full chunks except for the last, which uploads only the records in use.
        const int32_t n = std::min(g.m_nDistant - nDistantChunk * i, nDistantChunk);
        d->UploadConstantBuffer(g.m_ahDistantBuffers[i], uint32_t(n) * sizeof(GpuLight),
                                g.m_aDistantGpu + nDistantChunk * i);
    }
    const int32_t nRowPitch = nTileColumns * int32_t(sizeof(Cell));
    // Without cluster lights the grid is cleared once and then left alone until lights return. The
    // index texture and light buffer keep old data, which no cell refers to while the counts are
    // 0.
    if (g.m_nCluster == 0)
    {
        if (g.m_bGridCleared)
            return;
        // Needed because the data task can set m_nCluster to 0 while the cells still hold counts.
        std::memset(g.m_aCells, 0, sizeof g.m_aCells);
        d->UpdateSubresource(g.m_hGrid, 0, 0, 0, 0, nTileColumns, nTileRows, nSlices, nRowPitch,
                             nRowPitch * nTileRows, g.m_aCells);
        g.m_bGridCleared = 1;
        return;
    }
    d->UpdateSubresource(g.m_hGrid, 0, 0, 0, 0, nTileColumns, nTileRows, nSlices, nRowPitch, nRowPitch * nTileRows,
                         g.m_aCells);
    d->UpdateSubresource(g.m_hIndex, 0, 0, 0, 0, nIndexRow, nMaxIndices / nIndexRow, 1, nIndexRow * 4, 0,
                         g.m_aIndices);
    d->UploadConstantBuffer(g.m_hClusterBuffer, uint32_t(g.m_nCluster) * sizeof(GpuLight), g.m_aClusterGpu);
    g.m_bGridCleared = 0;
}

// Call after UploadLightData, which supplies the scale and bias. RenderDistantLights leaves slot 5
// unbound when it has drawn, so a binding made before it must be made again.
void BindClusterParameters(ShaderEffect* pEffect, uint32_t hParams, uint32_t hGrid, uint32_t hIndex)
{
    const LightsDataTask& g = g_LightData;
    if (pEffect && pEffect->m_pProgram)
    {
        ShaderProgram* p = pEffect->m_pProgram;
        const float v[4] = {g.m_Render.fSliceScale, g.m_Render.fSliceBias, 0.0f, 0.0f};
        if (hParams)
            p->SetVector(hParams, v);
        if (hGrid)
            p->SetTexture(hGrid, g.m_hGrid);
        if (hIndex)
            p->SetTexture(hIndex, g.m_hIndex);
    }
    if (RenderDevice* d = g_pRenderDevice)
        d->SetConstantBuffers(5, g.m_hClusterBuffer, ssPixel);
}

void RenderDistantLights()
{
    const LightsDataTask& g = g_LightData;
    const RenderRecord& rec = g.m_Render;
    RenderDevice* d = g_pRenderDevice;
    if (rec.nDistant <= 0 || !d)
        return;
    const EngineState* e = GetEngineState();
    IShaderCache* pCache = e && e->m_pShaderCache ? e->m_pShaderCache : d->GetShaderCache();
    ShaderEffect* pEffect = pCache ? pCache->GetEffectByName(StrID("DistantLights.fx")) : nullptr;
    if (pEffect)
    {
        if (pEffect->m_bPending)
            pEffect->EnsureLoaded();
        pEffect->SetFrameParameters();
        // Attached on first use and owned by the effect from then on; a failed allocation only
        // means that the parameters below are not set.
        if (!pEffect->GetShaderData())
            if (void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(DistantLightsShaderData)))
                pEffect->SetShaderData(new (p) DistantLightsShaderData);
    }
    // The effect may carry shader data of another type, in which case the cast gives null and the
    // parameters are skipped.
    auto* pData = pEffect ? dynamic_cast<DistantLightsShaderData*>(pEffect->GetShaderData()) : nullptr;
    if (pData && pEffect->m_pProgram)
    {
        ShaderProgram* p = pEffect->m_pProgram;
        const Camera* c = e ? e->m_pRenderCamera : nullptr;
        if (c)
        {
            const float(*rows)[3] = c->m_frame.m_aRot;
            const float x[4] = {rows[0][0], rows[0][1], rows[0][2], 0.0f};
            const float y[4] = {rows[1][0], rows[1][1], rows[1][2], 0.0f};
            if (pData->m_aHandles[0])
                p->SetVector(pData->m_aHandles[0], x);
            if (pData->m_aHandles[1])
                p->SetVector(pData->m_aHandles[1], y);
            if (pData->m_aHandles[2])
                ShaderEffect::SetFullViewParameters(pEffect);
        }
        // Just under half the clustered far distance, or 0 when there are no cluster lights.
        const float r[4] = {rec.nCluster ? rec.fFar * 0.48f : 0.0f, 0.0f, 0.0f, 0.0f};
        if (pData->m_aHandles[3])
            p->SetVector(pData->m_aHandles[3], r);
    }
    // One instanced draw per buffer, with the instance count of the last one cut to the lights
    // that remain.
    for (int32_t i = 0; i < rec.nChunks && i < nDistantChunks; ++i)
    {
        d->SetConstantBuffers(5, g.m_ahDistantBuffers[i], ssVertex | ssPixel);
        ShaderEffect::ApplyRenderState(pEffect);
        if (g_pfnDrawQuads)
            g_pfnDrawQuads(std::min(rec.nDistant - nDistantChunk * i, nDistantChunk));
    }
    // Unbinds the slot from both stages so that later draws do not see a distant chunk there.
    d->SetConstantBuffers(5, -1, ssVertex | ssPixel);
}

// Draws the cluster grid as debug lines, once for each time the variable is set. It reads the live
// lists, not m_Render, so the build must be finished.
void DrawClusterWireframe(const Camera& camera)
{
    Kesh::LuaInt& var = Kesh::Vars::vell_LightsClusterWireframe;
    const int32_t nMode = var.m_nValue;
    if (nMode == 0)
        return;
    const LightsDataTask& g = g_LightData;
    Matrix4x4 inv;
    if (!MatrixInverse(&inv, nullptr, camera.m_mView))
        MatrixIdentity(&inv);
    // The grid is computed in view space, and the inverse view matrix takes it to world space. If
    // the matrix has no inverse, the identity leaves the points in view space.
    auto toWorld = [&inv](float x, float y, float z) {
        Vec3 w;
        Vec3TransformCoord(&w, Vec3{x, y, z}, inv);
        return w;
    };
    // Debug lines take integers of 1/100 unit. The added 0.1 keeps a positive product such as
    // 28.99999 from being truncated to 28.
    auto toUnits = [](const Vec3& v, int32_t* pOut) {
        pOut[0] = ToInt(v.x * 100.0f + 0.1f);
        pOut[1] = ToInt(v.y * 100.0f + 0.1f);
        pOut[2] = ToInt(v.z * 100.0f + 0.1f);
    };
    // The end of slice s is the start of slice s + 1; slice -1 ends at the camera's near depth.
    auto endDepth = [&](int32_t s) {
        return s < 0 ? g.m_fCameraNear : std::exp2((float(s) + 1.0f - g.m_fSliceBias) / g.m_fSliceScale);
    };
    // Mode 1 starts at the near plane, higher modes at the end of slice 0. Mode 3 shows only the
    // slices of the first cluster light, from one slice earlier so that its near face is drawn.
    // The subtraction is done in 64 bits because min.z can be as low as INT32_MIN.
    int32_t nFirst = nMode >= 2 ? 0 : -1, nLast = nSlices;
    if (nMode == 3 && g.m_nCluster > 0)
    {
        nFirst = int32_t(std::max<int64_t>(nFirst, int64_t(g.m_aCluster[0].box.min.z) - 1));
        nLast = std::min(nLast, g.m_aCluster[0].box.max.z);
    }
    const float fLastEnd = endDepth(nLast);
    auto line = [&](float x0, float y0, float z0, float x1, float y1, float z1, uint32_t uColor) {
        if (!g_pfnDebugLine)
            return;
        // Origin and vector each from their own float value: a difference of two saturated
        // ends could overflow.
        const Vec3 a = toWorld(x0, y0, z0), b = toWorld(x1, y1, z1);
        int32_t o[3], v[3];
        toUnits(a, o);
        toUnits(Vec3{b.x - a.x, b.y - a.y, b.z - a.z}, v);
        g_pfnDebugLine(o, v, uColor);
    };
    for (int32_t s = nFirst; s <= nLast; ++s)
    {
        const float v = endDepth(s);
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "[Debug] Cluster slice %d end depth: %.3f\n", s, double(v));
        const float hx = v * g.m_fTanX, hy = v * g.m_fTanY;
        const uint32_t uColor = s == 12 ? 0xFFFF00FFu : 0xFF00FF00u;
        // 17 vertical and 11 horizontal lines bound the 16 columns and 10 rows; the ones through
        // the centre have their own colour.
        for (int32_t k = -8; k <= 8; ++k)
            line(float(k) * hx / 8.0f, -hy, v, float(k) * hx / 8.0f, hy, v, k == 0 ? 0xFF0000FFu : uColor);
        for (int32_t j = -5; j <= 5; ++j)
            line(-hx, float(j) * hy / 5.0f, v, hx, float(j) * hy / 5.0f, v, j == 0 ? 0xFF0000FFu : uColor);
        // The edges along depth are straight lines through the eye, so they are drawn once, from
        // the first slice to the last.
        if (s == nFirst)
            for (int32_t k = -8; k <= 8; ++k)
                for (int32_t j = -5; j <= 5; ++j)
                {
                    const float fx = float(k) / 8.0f * g.m_fTanX, fy = float(j) / 5.0f * g.m_fTanY;
                    line(fx * v, fy * v, v, fx * fLastEnd, fy * fLastEnd, fLastEnd,
                         k == 0 || j == 0 ? 0xFF0000FFu : uColor);
                }
    }
    // Marks each cell that has lights, at its centre across the screen and one unit before the
    // slice's end.
    if (nMode == 3 && g_pfnDebugPoint)
        for (int32_t s = 0; s < nSlices; ++s)
        {
            const float v = endDepth(s) - 1.0f;
            for (int32_t r = 0; r < nTileRows; ++r)
                for (int32_t c = 0; c < nTileColumns; ++c)
                {
                    if (g.m_aCells[s * nSliceCells + r * nTileColumns + c].uCounts == 0)
                        continue;
                    int32_t p[3];
                    toUnits(toWorld((float(c) - 7.5f) / 8.0f * v * g.m_fTanX, (4.5f - float(r)) / 5.0f * v * g.m_fTanY, v),
                            p);
                    g_pfnDebugPoint(p, 0xFF0000FFu);
                }
        }
    // Back to 0, so the lines are added for one call only.
    var.Set(0);
}

} // namespace Clustered

// The lambdas capture nothing and so convert to plain function pointers. While disconnected,
// DrawClusterWireframe adds no lines or points but still resets its variable.
void ConnectClusterWireframe(bool bConnect)
{
    if (!bConnect)
    {
        Clustered::g_pfnDebugLine = nullptr;
        Clustered::g_pfnDebugPoint = nullptr;
        return;
    }
    Clustered::g_pfnDebugLine = [](const int32_t* pOrigin, const int32_t* pVector, uint32_t uColor) {
        DbgAddVector(Tamb::Point(pOrigin[0], pOrigin[1], pOrigin[2]), Tamb::Point(pVector[0], pVector[1], pVector[2]),
                     uColor);
    };
    Clustered::g_pfnDebugPoint = [](const int32_t* pPos, uint32_t uColor) {
        DbgAddPointMarker(Tamb::Point(pPos[0], pPos[1], pPos[2]), uColor);
    };
}

} // namespace Vell
