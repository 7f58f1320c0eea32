/*
 * Generates six small meshes as plain float and index arrays, uploads them to the render device,
 * and binds and draws them by slot number. The builders append points and triangles through
 * MeshData, BuildUnitMesh picks the builder for a slot, and CreateUnitMeshes records the resulting
 * buffers and counts in g_aUnitMeshes. DrawUnitMesh reads that array, so creation comes before
 * drawing, and ReleaseUnitMeshes returns the built slots to their defaults.
 */
#include "Vell/device/reUnitMeshes.h"

#include <cmath>
#include <numbers>

#include "Vell/device/reRenderDevice.h"

namespace Vell {

TUnitMesh g_aUnitMeshes[nUnitMeshSlots];
int32_t g_hUnitMeshFormat = -1;

namespace {

// Appends to vectors owned by the caller. Builders name points by the order in which they were
// added, so inserting a point shifts the indices of those after it.
struct MeshData
{
    std::vector<float>& v;
    std::vector<uint16_t>& i;
    void Point(float x, float y, float z) { v.insert(v.end(), {x, y, z}); }
    // Normalised, then scaled so that the faceted shape encloses the unit sphere.
    void OnSphere(float x, float y, float z, float fScale)
    {
        const float f = fScale / std::sqrt(x * x + y * y + z * z);
        Point(x * f, y * f, z * f);
    }
    void Tri(int a, int b, int c) { i.insert(i.end(), {uint16_t(a), uint16_t(b), uint16_t(c)}); }
};

// The apex is index 0 and a 7 x 7 grid pushed onto the sphere takes 1 to 49. For Tri(a, b, c) the
// product (b - a) x (c - a) points into the solid; a triangle added with the other order would be
// culled unlike its neighbours.
void BuildPyramid(MeshData& m)
{
    constexpr float fScale = 1.008629f;
    m.Point(0.0f, 0.0f, 0.0f);
    for (int v = 0; v < 7; ++v)
        for (int i = 0; i < 7; ++i)
            m.OnSphere(float(i) / 3.0f - 1.0f, float(v) / 3.0f - 1.0f, 1.0f, fScale);
    for (int v = 1; v < 7; ++v)
        for (int i = 1; i < 7; ++i)
        {
            // Index of the point at row v, column i; a - 7 is the same column one row back and a -
            // 1 the previous column. For v = 1, i = 1, a is 9 and the cell becomes triangles 1, 8,
            // 9 and 1, 9, 2.
            const int a = 1 + 7 * v + i;
            m.Tri(a - 8, a - 1, a);
            m.Tri(a - 8, a, a - 7);
        }
    // Four walls join the apex to the grid's border: row 0 (1 to 7), row 6 (43 to 49), column 0 (1
    // to 43) and column 6 (7 to 49). Opposite walls list their points in opposite order to keep
    // the winding.
    for (int b = 2; b <= 7; ++b)
        m.Tri(0, b - 1, b);
    for (int b = 1; b <= 6; ++b)
        m.Tri(0, 43 + b, 42 + b);
    for (int d = 1; d <= 36; d += 7)
        m.Tri(0, d + 7, d);
    for (int e = 14; e <= 49; e += 7)
        m.Tri(0, e - 7, e);
}

void BuildSphere(MeshData& m)
{
    constexpr float fScale = 1.0251918f;
    constexpr float fPi = std::numbers::pi_v<float>;
    m.Point(0.0f, 0.0f, fScale);
    m.Point(0.0f, 0.0f, -fScale);
    for (int k = 1; k <= 9; ++k)
    {
        const float fTheta = float(k) * fPi / 10.0f;
        for (int n = 0; n < 20; ++n)
        {
            const float fPhi = float(n) * fPi / 10.0f;
            m.OnSphere(std::cos(fPhi) * std::sin(fTheta), std::sin(fPhi) * std::sin(fTheta), std::cos(fTheta), fScale);
        }
    }
    // Index of point n on ring k, after the two poles. Adding 20 before the remainder lets n - 1
    // wrap at the seam: at(1, -1) is 21, the last point of ring 1, where a plain remainder would
    // give 1, a pole.
    auto at = [](int k, int n) { return 2 + 20 * (k - 1) + (n + 20) % 20; };
    for (int n = 0; n < 20; ++n)
        m.Tri(at(1, n), at(1, n - 1), 0);
    for (int k = 2; k <= 9; ++k)
        for (int n = 0; n < 20; ++n)
        {
            m.Tri(at(k, n), at(k, n - 1), at(k - 1, n - 1));
            m.Tri(at(k, n), at(k - 1, n - 1), at(k - 1, n));
        }
    for (int n = 0; n < 20; ++n)
        m.Tri(1, at(9, n - 1), at(9, n));
}

void BuildFan(MeshData& m)
{
    constexpr float fScale = 1.0021456f;
    const float fStep = float(std::numbers::pi / 12.0);
    for (int k = 0; k < 12; ++k)
        m.Point(std::cos(float(k) * fStep) * fScale, std::sin(float(k) * fStep) * fScale, 0.0f);
    for (int k = 1; k <= 11; ++k)
        m.Tri(0, k, k - 1);
    m.Tri(0, 1, 11);
}

void BuildBox(MeshData& m)
{
    static constexpr float aPoints[8][3] = {{-1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {1, -1, 0},
                                            {-1, 1, 1}, {-1, -1, 1}, {1, 1, 1}, {1, -1, 1}};
    static constexpr uint8_t aTris[12][3] = {{0, 1, 2}, {2, 1, 3}, {5, 4, 7}, {7, 4, 6}, {1, 5, 3}, {3, 5, 7},
                                             {4, 0, 6}, {6, 0, 2}, {2, 3, 6}, {6, 3, 7}, {4, 5, 0}, {0, 5, 1}};
    for (const auto& p : aPoints)
        m.Point(p[0], p[1], p[2]);
    for (const auto& t : aTris)
        m.Tri(t[0], t[1], t[2]);
}

// The apex is index 0, the cap's centre at z = 1 is index 1, the inner ring is 2 to 7 and the
// outer ring 8 to 19. Outer points sit at radius 1, without the enlarging factor the sphere uses.
void BuildCone(MeshData& m)
{
    m.Point(0.0f, 0.0f, 0.0f);
    m.Point(0.0f, 0.0f, 1.0f);
    static constexpr float aInner[6][2] = {{0.666f, 0.0f},       {0.333f, 0.576756f},   {-0.333f, 0.576756f},
                                           {-0.666f, 0.0f},      {-0.333f, -0.576756f}, {0.333f, -0.576756f}};
    static constexpr float aOuter[12][2] = {{1.0f, 0.0f},    {0.866f, 0.5f},   {0.5f, 0.866f},    {0.0f, 1.0f},
                                            {-0.5f, 0.866f}, {-0.866f, 0.5f},  {-1.0f, 0.0f},     {-0.866f, -0.5f},
                                            {-0.5f, -0.866f}, {0.0f, -1.0f},   {0.5f, -0.866f},   {0.866f, -0.5f}};
    for (const auto& p : aInner)
        m.Point(p[0], p[1], 1.0f);
    for (const auto& p : aOuter)
        m.Point(p[0], p[1], 1.0f);
    static constexpr uint8_t aTris[36][3] = {
        {2, 1, 3},    {3, 1, 4},    {4, 1, 5},    {5, 1, 6},    {6, 1, 7},    {7, 1, 2},    {8, 2, 9},
        {9, 2, 3},    {9, 3, 10},   {10, 3, 11},  {11, 3, 4},   {11, 4, 12},  {12, 4, 13},  {13, 4, 5},
        {13, 5, 14},  {14, 5, 15},  {15, 5, 6},   {15, 6, 16},  {16, 6, 17},  {17, 6, 7},   {17, 7, 18},
        {18, 7, 19},  {19, 7, 2},   {19, 2, 8},   {9, 0, 8},    {10, 0, 9},   {11, 0, 10},  {12, 0, 11},
        {13, 0, 12},  {14, 0, 13},  {15, 0, 14},  {16, 0, 15},  {17, 0, 16},  {18, 0, 17},  {19, 0, 18},
        {8, 0, 19}};
    for (const auto& t : aTris)
        m.Tri(t[0], t[1], t[2]);
}

} // namespace

void BuildUnitMesh(int32_t nSlot, std::vector<float>& aVertices, std::vector<uint16_t>& aIndices)
{
    // Clearing first lets CreateUnitMeshes reuse one pair of vectors for slot after slot, and
    // leaves both empty for a slot without a builder.
    aVertices.clear();
    aIndices.clear();
    MeshData m{aVertices, aIndices};
    switch (nSlot)
    {
    case umQuad:
        m.Point(-1, -1, 1), m.Point(-1, 1, 1), m.Point(1, -1, 1), m.Point(1, 1, 1);
        m.Tri(0, 2, 1), m.Tri(3, 1, 2);
        break;
    case umPyramid:
        BuildPyramid(m);
        break;
    case umSphere:
        BuildSphere(m);
        break;
    case umFan:
        BuildFan(m);
        break;
    case umBox:
        BuildBox(m);
        break;
    case umCone:
        BuildCone(m);
        break;
    default:
        break;
    }
}

void CreateUnitMeshes()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    std::vector<float> aVertices;
    std::vector<uint16_t> aIndices;
    for (int32_t n = 0; n < nBuiltUnitMeshes; ++n)
    {
        TUnitMesh& mesh = g_aUnitMeshes[n];
        BuildUnitMesh(n, aVertices, aIndices);
        if (aVertices.empty())
            continue;
        // The quad has 12 floats, so 48 bytes and 4 vertices, and 6 indices in 12 bytes. Counts
        // are stored even if creating a buffer then fails, which is why ReleaseUnitMeshes tests
        // the handles as well.
        const uint32_t uVertexBytes = uint32_t(aVertices.size() * sizeof(float));
        const uint32_t uIndexBytes = uint32_t(aIndices.size() * sizeof(uint16_t));
        mesh.nVertexCount = int32_t(aVertices.size() / 3);
        mesh.nIndexCount = int32_t(aIndices.size());
        mesh.hVertexBuffer = d->CreateVertexBuffer(uVertexBytes, 0);
        if (mesh.hVertexBuffer >= 0)
            d->WriteBuffer(mesh.hVertexBuffer, 0, uVertexBytes, mfWrite, aVertices.data());
        mesh.hIndexBuffer = d->CreateIndexBuffer(uIndexBytes, 0);
        if (mesh.hIndexBuffer >= 0)
            d->WriteBuffer(mesh.hIndexBuffer, 0, uIndexBytes, mfWrite, aIndices.data());
    }
    const VertexElement position{vsPosition, 0, vetFloat3, 0, 0};
    g_hUnitMeshFormat = d->CreateVertexFormat(1, &position);
}

void ReleaseUnitMeshes()
{
    RenderDevice* d = g_pRenderDevice;
    if (d && g_hUnitMeshFormat >= 0)
        d->DestroyResource(g_hUnitMeshFormat);
    g_hUnitMeshFormat = -1;
    for (int32_t n = 0; n < nBuiltUnitMeshes; ++n)
    {
        TUnitMesh& mesh = g_aUnitMeshes[n];
        if (d && mesh.nVertexCount && mesh.hVertexBuffer >= 0)
            d->DestroyResource(mesh.hVertexBuffer);
        if (d && mesh.nIndexCount && mesh.hIndexBuffer >= 0)
            d->DestroyResource(mesh.hIndexBuffer);
        // Back to handle -1 and count 0, so a second release finds nothing to destroy.
        mesh = TUnitMesh();
    }
}

void DrawUnitMesh(int32_t nSlot, int32_t nInstances, int32_t hFormat)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || nSlot < 0 || nSlot >= nUnitMeshSlots)
        return;
    const TUnitMesh& mesh = g_aUnitMeshes[nSlot];
    // 12 bytes is one position of three floats; this stride is used even when the caller passes
    // its own format.
    d->SetVertexBuffers(0, mesh.hVertexBuffer, 0, 12);
    d->SetIndexBuffer(mesh.hIndexBuffer, 1);
    d->SetVertexFormat(hFormat == -1 ? g_hUnitMeshFormat : hFormat);
    d->DrawIndexed(primTriangleList, mesh.nIndexCount, 0, 0, nInstances, true);
}

} // namespace Vell
