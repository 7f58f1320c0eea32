/*
 * Turns each shape into points in the renderer's space and feeds them to Gr: a line strip for the
 * circle, a triangle list for the convex volume and line lists for the rest. The drawers that take
 * batch flags go through Open and Close, so a run of them can share one primitive and one draw.
 * The circle, the plane and the volume begin a primitive of their own, and inside an open batch
 * that would discard the vertices gathered so far, since GrBegin restarts the count. Colour is set
 * after the primitive is begun because GrBegin puts it back to white.
 */
#include "Vell/debug/reDebugShapes.h"

#include <algorithm>
#include <cmath>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

struct V
{
    float x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V operator-(V a) { return {-a.x, -a.y, -a.z}; }
float Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V Load(const float* p) { return {p[0], p[1], p[2]}; }
// Vectors of squared length at most fEps give the zero vector.
V Normalise(V a, float fEps)
{
    const float l2 = Dot(a, a);
    if (l2 <= fEps)
        return {0, 0, 0};
    return a * (1.0f / std::sqrt(l2));
}
// Row vector times matrix, with the translation in row 3. There is no divide by w, so the matrix
// must be affine.
V TransformPoint(V p, const Matrix4x4& m)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

void Vertex(V p) { GrVertex(p.x, p.y, p.z); }
void Line(V a, V b)
{
    Vertex(a);
    Vertex(b);
}

// With flags 2, 3, 1 over three shapes, the first begins, the middle one does neither and the last
// ends, so all three go out in one draw.
void Open(int32_t nBatch, int32_t nPrimitive)
{
    if (!(nBatch & 1))
        GrBegin(nPrimitive, grColor, 0);
}
void Close(int32_t nBatch)
{
    if (!(nBatch & 2))
        GrEnd();
}

// Pairs of BoxCorners indices: the ring at the low y, the ring at the high y, then the four edges
// that join them. The two must keep the same corner order.
const uint8_t s_aBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

void BoxCorners(const float* a, const float* b, V (&c)[8])
{
    c[0] = {a[0], a[1], a[2]};
    c[1] = {b[0], a[1], a[2]};
    c[2] = {b[0], a[1], b[2]};
    c[3] = {a[0], a[1], b[2]};
    c[4] = {a[0], b[1], a[2]};
    c[5] = {b[0], b[1], a[2]};
    c[6] = {b[0], b[1], b[2]};
    c[7] = {a[0], b[1], b[2]};
}

// Point 0 is the apex, 1 the middle of the cap, 2 to 7 an inner ring and 8 to 19 the outer ring.
// The third column is not a z but the value from which DbgDrawSpotCone derives it.
const float s_aConePoints[20][3] = {
    {0, 0, 0},           {0, 0, 1},           {0.666f, 0, 1},      {0.333f, 0.5768f, 1}, {-0.333f, 0.5768f, 1},
    {-0.666f, 0, 1},     {-0.333f, -0.5768f, 1}, {0.333f, -0.5768f, 1}, {1, 0, 1},       {0.866f, 0.5f, 1},
    {0.5f, 0.866f, 1},   {0, 1, 1},           {-0.5f, 0.866f, 1},  {-0.866f, 0.5f, 1},  {-1, 0, 1},
    {-0.866f, -0.5f, 1}, {-0.5f, -0.866f, 1}, {0, -1, 1},          {0.5f, -0.866f, 1},  {0.866f, -0.5f, 1}};
// Six triangles around the cap's middle, eighteen between the two rings, then twelve sides that
// meet at the apex.
const uint8_t s_aConeTriangles[36][3] = {
    {2, 1, 3},   {3, 1, 4},   {4, 1, 5},   {5, 1, 6},   {6, 1, 7},   {7, 1, 2},   {8, 2, 9},   {9, 2, 3},
    {9, 3, 10},  {10, 3, 11}, {11, 3, 4},  {11, 4, 12}, {12, 4, 13}, {13, 4, 5},  {13, 5, 14}, {14, 5, 15},
    {15, 5, 6},  {15, 6, 16}, {16, 6, 17}, {17, 6, 7},  {17, 7, 18}, {18, 7, 19}, {19, 7, 2},  {19, 2, 8},
    {9, 0, 8},   {10, 0, 9},  {11, 0, 10}, {12, 0, 11}, {13, 0, 12}, {14, 0, 13}, {15, 0, 14}, {16, 0, 15},
    {17, 0, 16}, {18, 0, 17}, {19, 0, 18}, {8, 0, 19}};

// Keeps the part of the polygon where n . p + d > -0.01; the new vertex count.
int32_t ClipByPlane(const V* pIn, int32_t n, const float* pPlane, V* pOut)
{
    const V normal = Load(pPlane);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const V a = pIn[i], b = pIn[(i + 1) % n];
        // The slack of 0.01 is added to both distances, so points on the plane itself are kept and
        // cuts fall on the shifted plane.
        const float da = Dot(normal, a) + pPlane[3] + 0.01f, db = Dot(normal, b) + pPlane[3] + 0.01f;
        if (da > 0)
            pOut[m++] = a;
        // The edge crosses the plane, and the cut lies at da / (da - db) along it: 3 and -1 give
        // 0.75. The signs differ, so the divisor is never zero.
        if ((da > 0) != (db > 0) && m < 32)
            pOut[m++] = a + (b - a) * (da / (da - db));
        // The output holds 32 vertices. Leaving here means that the unguarded write at the top of
        // the next round always has room.
        if (m >= 32)
            break;
    }
    return m;
}

} // namespace

void DbgDrawVector(const float* pOrigin, const float* pVector, uint32_t uColor, int32_t nBatch)
{
    Open(nBatch, primLineList);
    GrColor(uColor);
    const V o = Load(pOrigin), v = Load(pVector), t = o + v;
    const float fLength = std::sqrt(Dot(v, v));
    // The head grows with the arrow at 5% of its length, within limits: length 2 gives 0.1, length
    // 10 stops at 0.3.
    const float k = std::clamp(0.05f * fLength, 0.05f, 0.3f);
    // Takes the x or y axis, whichever the vector leans on less, so the cross product below does
    // not vanish for a vector along one of them.
    const V h = std::fabs(v.x) > std::fabs(v.y) ? V{0, 1, 0} : V{1, 0, 0};
    const V s1 = Normalise(Cross(v, h), 1e-9f), s2 = Normalise(Cross(v, s1), 1e-9f);
    // Twice the unit direction, so each head stroke runs back 2k and sideways k. A zero vector
    // makes all the directions zero and the arrow shrinks to its origin.
    const V d = Normalise(v, 1e-9f) * 2.0f;
    Line(o, t);
    Line(t, t + (s1 - d) * k);
    Line(t, t + (-s1 - d) * k);
    Line(t, t + (s2 - d) * k);
    Line(t, t + (-s2 - d) * k);
    Close(nBatch);
}

void DbgDrawCross(const float* pCentre, float h, uint32_t uColor, int32_t nBatch)
{
    Open(nBatch, primLineList);
    GrColor(uColor);
    const V c = Load(pCentre);
    Line(c - V{h, 0, 0}, c + V{h, 0, 0});
    Line(c - V{0, h, 0}, c + V{0, h, 0});
    Line(c - V{0, 0, h}, c + V{0, 0, h});
    Close(nBatch);
}

void DbgDrawBox(const float* pMin, const float* pMax, uint32_t uColor, int32_t nBatch)
{
    Open(nBatch, primLineList);
    GrColor(uColor);
    V c[8];
    BoxCorners(pMin, pMax, c);
    for (const auto& e : s_aBoxEdges)
        Line(c[e[0]], c[e[1]]);
    Close(nBatch);
}

void DbgDrawOrientedBox(const float* pMin, const float* pMax, const Matrix4x4& m, uint32_t uColor, int32_t nBatch)
{
    Open(nBatch, primLineList);
    GrColor(uColor);
    V c[8];
    BoxCorners(pMin, pMax, c);
    // The corners are moved first and joined afterwards, so the limits are in the matrix's local
    // space and the box may come out turned, scaled or sheared.
    for (V& p : c)
        p = TransformPoint(p, m);
    for (const auto& e : s_aBoxEdges)
        Line(c[e[0]], c[e[1]]);
    Close(nBatch);
}

void DbgDrawSpotCone(float fRange, float fAngle, const Matrix4x4& m, uint32_t uColor, int32_t nBatch)
{
    Open(nBatch, primLineList);
    GrColor(uColor);
    // The angle is the full opening in radians, and its half gives the radius of the rim on a unit
    // sphere.
    const float d = std::sin(fAngle * 0.5f);
    V p[20];
    for (int32_t i = 0; i < 20; ++i)
    {
        const float u = d * s_aConePoints[i][0], v = d * s_aConePoints[i][1];
        // Cap points have 1 in the third column and land on the unit sphere; the apex has 0 and
        // stays at the origin. An angle of pi / 3 gives d = 0.5, so point 8 becomes (0.5, 0,
        // 0.866). The max keeps the root real.
        const float z = std::sqrt(std::max(0.0f, s_aConePoints[i][2] - u * u - v * v));
        // The range scales the point before the matrix places it.
        p[i] = TransformPoint(V{u, v, z} * fRange, m);
    }
    for (const auto& t : s_aConeTriangles)
    {
        Line(p[t[0]], p[t[1]]);
        Line(p[t[1]], p[t[2]]);
        Line(p[t[2]], p[t[0]]);
    }
    Close(nBatch);
}

void DbgDrawSphere(const float* pCentre, float r, uint32_t uColor, int32_t nBatch)
{
    const int32_t nV = Kesh::Vars::vell_BSphereVSeg.m_nValue, nN = Kesh::Vars::vell_BSphereHSeg.m_nValue;
    // Frequencies below 1 count as 1.
    const int32_t nFV = std::max(1, Kesh::Vars::vell_BSphereVSegFreq.m_nValue);
    // Both frequencies are divisors in the modulo tests below, so zero must not get through.
    const int32_t nFN = std::max(1, Kesh::Vars::vell_BSphereHSegFreq.m_nValue);
    Open(nBatch, primLineList);
    GrColor(uColor);
    const V c = Load(pCentre);
    const double fHalfPi = M_PI / 2;
    // A point at elevation a above the equator and angle w around the z axis; fSign picks the
    // upper or the lower half.
    const auto At = [&](double a, double w, float fSign) {
        return V{c.x + r * float(std::cos(w) * std::cos(a)), c.y + r * float(std::sin(w) * std::cos(a)),
                 c.z + fSign * r * float(std::sin(a))};
    };
    // Segment counts of zero or less draw nothing, yet Open and Close still run, so the batch
    // stays balanced.
    for (int32_t i = 0; nV > 0 && nN > 0 && i < nV; ++i)
    {
        const double a0 = i * fHalfPi / nV, a1 = (i + 1) * fHalfPi / nV;
        for (int32_t j = 1; j <= nN; ++j)
        {
            const double w = j * 2 * M_PI / nN, wPrev = (j - 1) * 2 * M_PI / nN;
            // Rings lie at the upper edge of each band. With 4 bands they fall at 22.5, 45, 67.5
            // and 90 degrees, and a frequency of 2 keeps the first and the third.
            if (i % nFV == 0)
                for (float s : {1.0f, -1.0f})
                    Line(At(a1, w, s), At(a1, wPrev, s));
            if (j % nFN == 0)
                for (float s : {1.0f, -1.0f})
                    Line(At(a1, w, s), At(a0, w, s));
        }
    }
    Close(nBatch);
}

void DbgDrawAxes(const Matrix4x4& m, float fLength, int32_t nBatch)
{
    Open(nBatch, primLineList);
    const V o{m.m[3][0], m.m[3][1], m.m[3][2]};
    const uint32_t auColor[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int32_t i = 0; i < 3; ++i)
    {
        // Rows 0 to 2 are the axes, in red, green and blue. They are not normalised, so a scale in
        // the matrix lengthens the lines.
        GrColor(auColor[i]);
        Line(o, o + V{m.m[i][0], m.m[i][1], m.m[i][2]} * fLength);
    }
    Close(nBatch);
}

void DbgDrawCircle(const float* pCentre, float r, uint32_t uColor)
{
    // Read before GrReset, which turns the depth test off, and put back after it.
    const bool bDepthTest = GrGetInfo().bDepthTest;
    GrReset();
    GrSetDepthTest(bDepthTest);
    GrBegin(primLineStrip, grColor, 0);
    GrColor(uColor);
    const V c = Load(pCentre);
    GrVertex(c.x + r, c.y, c.z);
    // Steps of 11.25 degrees in the plane of constant z. The start point is repeated after the
    // loop to close the strip.
    for (int32_t k = 1; k < 32; ++k)
    {
        const double a = k * M_PI / 16;
        GrVertex(c.x + r * float(std::cos(a)), c.y + r * float(std::sin(a)), c.z);
    }
    GrVertex(c.x + r, c.y, c.z);
    GrEnd();
}

void DbgDrawPlane(const float* pPlane, const float* pPoint, float s, uint32_t uColor)
{
    const V n = Load(pPlane);
    const float fLength = std::sqrt(Dot(n, n));
    const V nh = Normalise(n, 0.0f);
    const V p = Load(pPoint);
    // Projects the point onto the plane to get the grid's centre. Plane (0, 0, 2, -4) and point
    // (1, 1, 5) give a distance of 3 and the centre (1, 1, 2). The test avoids dividing by a zero
    // length.
    const V q = fLength > 0 ? p - nh * (Dot(p, nh) + pPlane[3] / fLength) : p;
    const V h = nh.x > 0.9999f ? V{0, 1, 0} : V{1, 0, 0};
    const V e1 = Normalise(Cross(h, nh), 0.0f), e2 = Normalise(Cross(nh, e1), 0.0f);
    // The size is limited before it becomes an integer: 50 gives 20 intervals, 7.5 gives 7 and 3
    // is raised to 5.
    int32_t nLines = s >= 20.0f ? 20 : s > 0 ? int32_t(s) : 0;
    if (nLines < 6)
        nLines = 5;
    // The grid is a square with its corners at distance s along e1 and e2, so its side is s times
    // the root of 2, split into nLines gaps.
    const float g = s * 1.4142135f / float(nLines);
    GrBegin(primLineList, grColor, 0);
    GrColor(uColor);
    // One pass for each direction of lines. Each starts on one side of the square and reaches the
    // opposite side after nLines steps, which is why the loop includes nLines.
    for (float z : {-1.0f, 1.0f})
    {
        const V step = Normalise(e1 * z + e2, 0.0f) * g;
        V a = q + e1 * (z * s), b = q + e2 * s;
        for (int32_t i = 0; i <= nLines; ++i)
        {
            Line(a, b);
            a = a - step;
            b = b - step;
        }
    }
    GrEnd();
}

void DbgFaceColor(int32_t nFace, uint8_t uAlpha)
{
    // A negative index would also give a negative remainder and read before the table.
    if (nFace < 0)
        return;
    static const uint32_t s_auColors[6] = {0xFF0000u, 0xFFFF00u, 0xFF00FFu, 0x00FF00u, 0x00FFFFu, 0x0000FFu};
    GrColor((uint32_t(uAlpha) << 24) | s_auColors[nFace % 6]);
}

void DbgDrawConvexVolume(const DbgConvexVolume& volume, uint8_t uAlpha)
{
    // The array has room for 28 planes, whatever the count says.
    const int32_t nPlanes = int32_t(std::min<uint64_t>(volume.uCount, 28));
    if (nPlanes == 0)
        return;
    GrBegin(primTriangleList, grColor, 0);
    for (int32_t i = 0; i < nPlanes; ++i)
    {
        const float* pl = volume.aPlanes[i];
        const V n = Normalise(Load(pl), 0.0f);
        const float fLength = std::sqrt(Dot(Load(pl), Load(pl)));
        // A plane without a normal has no face of its own, but it still takes part in clipping the
        // others.
        if (fLength == 0)
            continue;
        // A square of half size 9999 in the plane, wound so that it faces along the normal.
        const V o = n * (-pl[3] / fLength);
        const V h = std::fabs(n.x) > 0.9999f ? V{0, 1, 0} : V{1, 0, 0};
        const V e1 = Normalise(Cross(h, n), 0.0f) * 9999.0f, e2 = Normalise(Cross(n, Normalise(e1, 0.0f)), 0.0f) * 9999.0f;
        // Clipping a convex polygon by a plane adds at most one vertex, so 4 corners and 27 other
        // planes give at most 31.
        V aA[32], aB[32];
        aA[0] = o - e1 - e2;
        aA[1] = o + e1 - e2;
        aA[2] = o + e1 + e2;
        aA[3] = o - e1 + e2;
        int32_t nCount = 4;
        V* pIn = aA;
        V* pOut = aB;
        for (int32_t j = 0; j < nPlanes && nCount >= 3; ++j)
        {
            if (j == i)
                continue;
            nCount = ClipByPlane(pIn, nCount, volume.aPlanes[j], pOut);
            // After the swap pIn is the latest polygon, which the fan below relies on.
            std::swap(pIn, pOut);
        }
        // A fan from vertex 0: five vertices give three triangles. Fewer than three mean that the
        // other planes cut the face away.
        for (int32_t m = 1; nCount >= 3 && m + 1 < nCount; ++m)
        {
            DbgFaceColor(i, uAlpha);
            Vertex(pIn[0]);
            Vertex(pIn[m]);
            Vertex(pIn[m + 1]);
        }
    }
    GrEnd();
}

} // namespace Vell
