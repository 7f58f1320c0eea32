/*
 * Refreshes height bounds, normal cones and hole flags of a terrain patch for the nodes a
 * rectangle reaches, and builds index lists with the holes cut out. Both runs walk the node
 * quadtree depth first from node 0: leaves sample the height map or the hole grid, parents combine
 * their children, and nodes outside the rectangle answer with the bounds or flag they already
 * hold. The job classes just forward their members to the run functions. Bounds and cones are
 * published through relaxed atomics for the render thread, while the hole grid is read under the
 * holes lock.
 */
#include "Vell/effects/reTerrainAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "Kesh/terrain/geTerrain.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

// The render thread reads bounds and cones while a run writes them.
float Load(const float& f)
{
    // Relaxed access keeps each float whole but orders nothing between floats, so a reader must
    // not expect the bounds and cone it sees to come from the same run. The const_cast is there
    // because atomic_ref is built on a non-const object even for a load.
    return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}
void Store(float& f, float v)
{
    std::atomic_ref<float>(f).store(v, std::memory_order_relaxed);
}

float Length(float x, float y, float z)
{
    return std::sqrt(x * x + y * y + z * z);
}

// Half open: x1 and y1 are one past the last sample.
struct Area
{
    int32_t x0, y0, x1, y1;
};

// The sampled area of a node: its square widened by the margin, clamped into the height map.
Area SampleArea(const TerrainNode& node, const TTerrainSource& source)
{
    // The margin is cut to a whole number before the square grows. A node at x 64 with size 64 and
    // margin 1 samples x from 63 up to, but not including, 129.
    const float m = float(int32_t(node.Margin()));
    const int32_t nRows = std::min(source.nWidth, source.nRows);
    Area a;
    a.x0 = std::max(int32_t(std::floor(node.x - m)), 0);
    a.y0 = std::max(int32_t(std::floor(node.y - m)), 0);
    a.x1 = std::min(int32_t(std::ceil(node.x + node.fSize + m)), source.nWidth);
    a.y1 = std::min(int32_t(std::ceil(node.y + node.fSize + m)), nRows);
    return a;
}

// Holes lock held.
Kesh::FlagGrid* HolesGrid(const TTerrainSource& source)
{
    return source.pTerrain ? source.pTerrain->GetHoles() : source.pHoles;
}

// The node's square is widened by margin and skirt, since its samples and skirt reach beyond it.
// The comparison is strict: a rectangle that merely touches the widened square, or has no area,
// does not count.
bool TakesPart(const TerrainNode& node, const TTerrainRect& rect, int32_t nSkirt)
{
    const float g = node.Margin() + float(nSkirt);
    const float x0 = node.x - g, y0 = node.y - g;
    const float x1 = node.x + node.fSize + g, y1 = node.y + node.fSize + g;
    return std::max(x0, rect.x0) < std::min(x1, rect.x1) && std::max(y0, rect.y0) < std::min(y1, rect.y1);
}

bool HasChildren(const TerrainPatch& patch, size_t k, int32_t nLeaf)
{
    // The children of node k sit at 4k + 1 to 4k + 4. In an array of 21 nodes, node 4 still has
    // children (17 to 20) while node 5 would need index 24 and is treated as a leaf.
    return patch.m_aNodes[k].fSize > float(nLeaf) * 0.5f && 4 * k + 4 < patch.m_aNodes.size();
}

// One walk's state. The normals vector is shared by the leaves to save allocations; that works
// because a leaf fills and uses it without recursing.
struct MinMaxRun
{
    TerrainPatch& patch;
    const TTerrainRect& rect;
    const TTerrainSource& src;
    int32_t nLeaf;
    int32_t nSkirt;
    std::vector<Vec3> normals;

    int32_t Height(int32_t x, int32_t y) const { return src.pHeights[size_t(y) * size_t(src.nWidth) + size_t(x)]; }

    // Post-order: the children are finished before the node stores its own values. lo and hi are
    // merged into, so the caller must pass start values; on return they hold the node's stored
    // bounds, already widened, which keeps a parent's range around those of its children.
    void Visit(size_t k, float& lo, float& hi, TTerrainCone& cone)
    {
        TerrainNode& node = patch.m_aNodes[k];
        if (!TakesPart(node, rect, nSkirt))
        {
            lo = Load(node.fMinZ);
            hi = Load(node.fMaxZ);
            return;
        }
        if (HasChildren(patch, k, nLeaf))
        {
            for (size_t p = 1; p <= 4; ++p)
            {
                float cLo = FLT_MAX, cHi = 0.0f;
                TTerrainCone cCone;
                Visit(4 * k + p, cLo, cHi, cCone);
                lo = std::min(lo, cLo);
                hi = std::max(hi, cHi);
                MergeTerrainCone(cone, cCone);
            }
        }
        else if (src.pHeights)
        {
            const Area a = SampleArea(node, src);
            const int32_t nStep = TerrainSampleStep(node);
            const int32_t nRows = std::min(src.nWidth, src.nRows);
            normals.clear();
            for (int32_t y = a.y0; y < a.y1; y += nStep)
                for (int32_t x = a.x0; x < a.x1; x += nStep)
                {
                    const int32_t h = Height(x, y);
                    lo = std::min(lo, float(h));
                    hi = std::max(hi, float(h));
                    // Central difference over the two direct neighbours, whatever the sampling
                    // step is. At the map's edge the sample itself stands in for the missing
                    // neighbour, which keeps the index inside the map.
                    const int32_t dx = (x + 1 < src.nWidth ? Height(x + 1, y) : h) - (x > 0 ? Height(x - 1, y) : h);
                    const int32_t dy = (y + 1 < nRows ? Height(x, y + 1) : h) - (y > 0 ? Height(x, y - 1) : h);
                    // The cross product of the tangents (200, 0, dx) and (0, 200, dy): heights are
                    // in hundredths, so two samples span 200. With dx 200 and dy 0 the normal is
                    // (-40000, 0, 40000), a slope of 45 degrees. nz is constant, so the length is
                    // never 0.
                    const float nx = -200.0f * float(dx), ny = -200.0f * float(dy), nz = 40000.0f;
                    const float l = Length(nx, ny, nz);
                    normals.push_back({nx / l, ny / l, nz / l});
                }
            if (!normals.empty())
                cone = BoundingTerrainCone(normals.data(), int32_t(normals.size()));
            // From hundredths to the units of the node's coordinates.
            lo *= 0.01f;
            hi *= 0.01f;
        }
        Store(node.afCone[0], cone.x);
        Store(node.afCone[1], cone.y);
        Store(node.afCone[2], cone.z);
        Store(node.afCone[3], cone.fAngle);
        // Bounds only widen: a lowered or raised area never shrinks them.
        const float fMin = std::min(Load(node.fMinZ), lo);
        const float fMax = std::max(Load(node.fMaxZ), hi);
        Store(node.fMinZ, fMin);
        Store(node.fMaxZ, fMax);
        lo = fMin;
        hi = fMax;
    }
};

// Unlike the height bounds, the hole flag is recomputed for each visited node and can be cleared
// again. The words only gain bits here: bit 0 stands for the node itself and bits 1 to 4 for its
// children.
struct HolesRun
{
    TerrainPatch& patch;
    const TTerrainRect& rect;
    const TTerrainSource& src;
    std::vector<int32_t>& words;
    int32_t nLeaf;
    int32_t nSkirt;

    // Null for a node without a chunk or with a slot outside the word table; its flag is still
    // updated.
    int32_t* Word(const TerrainNode& node) const
    {
        if (!node.pChunk || node.pChunk->nSlot < 0 || size_t(node.pChunk->nSlot) >= words.size())
            return nullptr;
        return &words[size_t(node.pChunk->nSlot)];
    }

    bool SampleHoles(const TerrainNode& node) const
    {
        const Area a = SampleArea(node, src);
        const int32_t nStep = TerrainSampleStep(node);
        // The grid pointer is fetched and read under the same lock, which is held for the whole
        // scan.
        Tamb::CritSecLock lock(Kesh::GetHolesLock());
        Kesh::FlagGrid* pHoles = HolesGrid(src);
        if (!pHoles)
            return false;
        for (int32_t y = a.y0; y < a.y1; y += nStep)
            for (int32_t x = a.x0; x < a.x1; x += nStep)
                if (pHoles->Get(x, y) != 0)
                    return true;
        return false;
    }

    void Visit(size_t k, bool& bWas, bool& bHas)
    {
        TerrainNode& node = patch.m_aNodes[k];
        // The old flag must be read before the update below overwrites it, because the parent
        // compares old and new state.
        bWas = (node.uFlags & 1) != 0;
        if (!TakesPart(node, rect, nSkirt))
        {
            bHas = bWas;
            return;
        }
        if (HasChildren(patch, k, nLeaf))
        {
            bHas = false;
            for (int32_t p = 1; p <= 4; ++p)
            {
                bool bChildWas = false, bChildHas = false;
                Visit(4 * k + size_t(p), bChildWas, bChildHas);
                bHas = bHas || bChildHas;
                if (int32_t* pWord = Word(node))
                {
                    if (bChildHas)
                        *pWord |= 1 << p;
                    else if (bChildWas)
                        *pWord |= int32_t(~uint32_t(0) << p);
                }
            }
        }
        else
            bHas = SampleHoles(node);
        node.uFlags = uint8_t((node.uFlags & ~1u) | (bHas ? 1u : 0u));
        if (int32_t* pWord = Word(node))
        {
            if (bHas)
                *pWord |= 1;
            else if (bWas)
                *pWord = -1;
        }
    }
};

} // namespace

// Fits a sphere around the tips of the unit normals, then turns centre and radius into axis and
// angle. No normals give a default cone.
TTerrainCone BoundingTerrainCone(const Vec3* pNormals, int32_t nCount)
{
    TTerrainCone cone;
    if (nCount <= 0)
        return cone;
    Vec3 c = pNormals[0];
    // Not 0, because the first passes divide by r.
    float r = 0.0001f;
    for (int32_t nPass = 0; nPass < 2; ++nPass)
        for (int32_t i = 0; i < nCount; ++i)
        {
            const Vec3& p = pNormals[i];
            const float d = Length(p.x - c.x, p.y - c.y, p.z - c.z);
            if (d <= r)
                continue;
            // Moves the centre towards p until p lies on the new sphere. With r 1 and d 2, k is 2,
            // r becomes 1.25 and the centre moves by 0.75, leaving p at 1.25. The old sphere is
            // not fully covered by this, so a last pass has to follow.
            const float k = d / r;
            r = r * (0.5f / k + 0.5f * k);
            const float t = 1.0f / (k * k);
            c.x = ((1.0f + t) * c.x + (1.0f - t) * p.x) * 0.5f;
            c.y = ((1.0f + t) * c.y + (1.0f - t) * p.y) * 0.5f;
            c.z = ((1.0f + t) * c.z + (1.0f - t) * p.z) * 0.5f;
        }
    for (int32_t i = 0; i < nCount; ++i)
    {
        const Vec3& p = pNormals[i];
        const float d = Length(p.x - c.x, p.y - c.y, p.z - c.z);
        if (d <= r)
            continue;
        // This step grows the sphere to hold both the old one and p, so points already covered
        // stay covered. With r 1 and d 3 the radius becomes 2 and the centre moves by 1.
        r = (r + d) * 0.5f;
        const float f = (d - r) / d;
        c.x += (p.x - c.x) * f;
        c.y += (p.y - c.y) * f;
        c.z += (p.z - c.z) * f;
    }
    const float l = Length(c.x, c.y, c.z);
    if (l > 0.0f)
        cone.x = c.x / l, cone.y = c.y / l, cone.z = c.z / l;
    // Generous on purpose of containment: radius 0.5 gives 60 degrees, though unit vectors inside
    // such a sphere are at most 30 degrees from its centre's direction. The clamp keeps acos in
    // its domain for a radius above 2.
    cone.fAngle = std::acos(std::clamp(1.0f - r, -1.0f, 1.0f));
    return cone;
}

void MergeTerrainCone(TTerrainCone& a, const TTerrainCone& b)
{
    const float fDot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f);
    const float fTheta = std::acos(fDot);
    // a already contains b: a half angle of 40 degrees holds one of 10 whose axis is 25 degrees
    // away, as 40 >= 35. When the axes coincide, this test or the next one returns, so the
    // division by fTheta below does not see 0.
    if (a.fAngle >= b.fAngle + fTheta)
        return;
    if (b.fAngle >= a.fAngle + fTheta)
    {
        a = b;
        return;
    }
    const float h = ((a.fAngle - b.fAngle) / fTheta + 1.0f) * 0.5f;
    // Spherical interpolation weights without the usual division by sin(fTheta); normalising the
    // sum makes it unnecessary.
    const float sa = std::sin((1.0f - h) * fTheta), sb = std::sin(h * fTheta);
    float x = sa * a.x + sb * b.x, y = sa * a.y + sb * b.y, z = sa * a.z + sb * b.z;
    const float l = Length(x, y, z);
    if (l > 0.0f)
        x /= l, y /= l, z /= l;
    else
        x = y = z = 0.0f;
    // The angle is measured from the final axis to the far side of each cone, and the larger one
    // wins, so the result covers both wherever the axis ended up.
    const float fA = std::acos(std::clamp(x * a.x + y * a.y + z * a.z, -1.0f, 1.0f)) + a.fAngle;
    const float fB = std::acos(std::clamp(x * b.x + y * b.y + z * b.z, -1.0f, 1.0f)) + b.fAngle;
    a.x = x, a.y = y, a.z = z;
    a.fAngle = std::max(fA, fB);
}

int32_t TerrainSampleCount(float fSize)
{
    // Samples per side: 66 from size 64 upwards, fewer below. Size 32 gives 32.5 + 2, cut to 34.
    return fSize / 64.0f >= 1.0f ? 66 : int32_t(65.0f * fSize / 64.0f + 2.0f);
}

int32_t TerrainSampleStep(const TerrainNode& node)
{
    // Node sizes that are no power of two would round the step down to 0.
    return std::max(int32_t(node.fExtendedSize / float(TerrainSampleCount(node.fSize))), 1);
}

// fMin and fMax go in as start values that the root's result is merged with. An empty patch leaves
// the three outputs untouched.
void RunTerrainMinMax(TerrainPatch& patch, const TTerrainRect& rect, float& fMin, float& fMax, TTerrainCone& cone)
{
    if (patch.m_aNodes.empty())
        return;
    const TerrainScene& scene = patch.m_Scene;
    MinMaxRun run{patch, rect, scene.source, scene.nLeafSize, scene.nSkirtExtension, {}};
    // Room for the largest sample count per side, squared; the vector can still grow.
    run.normals.reserve(66 * 66);
    run.Visit(0, fMin, fMax, cone);
}

void RunTerrainHoles(TerrainPatch& patch, const TTerrainRect& rect)
{
    if (patch.m_aNodes.empty())
        return;
    TerrainScene& scene = patch.m_Scene;
    HolesRun run{patch, rect, scene.source, scene.aHoleWords, scene.nLeafSize, scene.nSkirtExtension};
    bool bWas = false, bHas = false;
    run.Visit(0, bWas, bHas);
}

void CalculateTerrainMinMax::Run()
{
    RunTerrainMinMax(m_Patch, m_Rect, m_fMin, m_fMax, m_Cone);
}

void CalculateTerrainHoles::Run()
{
    RunTerrainHoles(m_Patch, m_Rect);
}

// Makes two triangles per grid square, drops the one at a holed corner, and drops the square when
// two or more corners are holes. Without a hole grid the mesh is complete. Indices are 16 bit, so
// n * n must not exceed 65536.
void BuildTerrainHoleIndices(const TerrainNode& node, const TTerrainSource& source, std::vector<uint16_t>& out)
{
    out.clear();
    const int32_t n = TerrainLODVertices(TerrainNodeLOD(node.fSize));
    const int32_t o = std::max(int32_t(node.fExtendedSize / float(n - 1)), 1);
    const int32_t ox = int32_t(std::floor(node.x - node.Margin()));
    const int32_t oy = int32_t(std::floor(node.y - node.Margin()));
    const int32_t w = std::min(source.nWidth, source.nRows);
    out.reserve(size_t(n - 1) * size_t(n - 1) * 6);
    auto tri = [&out](int32_t a, int32_t b, int32_t c) {
        out.insert(out.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
    };
    Tamb::CritSecLock lock(Kesh::GetHolesLock());
    Kesh::FlagGrid* pHoles = HolesGrid(source);
    auto hole = [pHoles](int32_t x, int32_t y) { return pHoles && pHoles->Get(x, y) != 0; };
    for (int32_t j = 0; j < n - 1; ++j)
        for (int32_t i = 0; i < n - 1; ++i)
        {
            const int32_t x0 = ox + i * o, y0 = oy + j * o;
            // Also keeps x0 + o and y0 + o inside the map, so the four hole lookups below stay
            // within it.
            if (x0 < 0 || y0 < 0 || x0 >= w - o || y0 >= w - o)
                continue;
            const int32_t A = j * n + i;
            const bool h00 = hole(x0, y0), h10 = hole(x0 + o, y0);
            const bool h01 = hole(x0, y0 + o), h11 = hole(x0 + o, y0 + o);
            const int32_t nHoles = int32_t(h00) + int32_t(h10) + int32_t(h01) + int32_t(h11);
            if (nHoles == 0)
            {
                // With n = 5, square i = 1, j = 2 has A = 11 and gives (11, 12, 16) and (16, 12,
                // 17).
                tri(A, A + 1, A + n);
                tri(A + n, A + 1, A + n + 1);
            }
            else if (nHoles == 1)
            {
                // The triangle joins the three corners that are left, listed so that the winding
                // matches that of the full square.
                if (h00)
                    tri(A + n, A + 1, A + n + 1);
                else if (h10)
                    tri(A + n + 1, A + n, A);
                else if (h01)
                    tri(A + n + 1, A, A + 1);
                else
                    tri(A, A + 1, A + n);
            }
        }
}

// Returns -1 with nCount 0 when there is no device or the buffer cannot be created. A node cut
// away entirely still gets a valid buffer, with nCount 0.
int32_t CreateTerrainHoleIndexBuffer(const TerrainNode& node, const TTerrainSource& source, int32_t& nCount)
{
    nCount = 0;
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return -1;
    std::vector<uint16_t> indices;
    BuildTerrainHoleIndices(node, source, indices);
    const int32_t nLOD = TerrainNodeLOD(node.fSize);
    // Sized by the detail level's index count, not by the list just built, so a draw has to take
    // its length from nCount.
    const uint32_t uRoom = uint32_t(TerrainLODIndexCount(nLOD)) * sizeof(uint16_t);
    const int32_t h = d->CreateIndexBuffer(uRoom, 0);
    if (h < 0)
        return -1;
    if (!indices.empty())
        d->WriteBuffer(h, 0, uint32_t(indices.size() * sizeof(uint16_t)), mfWrite, indices.data());
    nCount = int32_t(indices.size());
    return h;
}

} // namespace Vell
