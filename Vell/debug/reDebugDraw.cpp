/*
 * Stores debug shapes and replays them through Gr against the scene's depth. The Add methods do
 * the world-dependent work once: they fill unset heights from the terrain through s_World and, for
 * the shapes that use it, apply g_vDebugOffset; the Render methods walk the stored records under
 * m_Lock. Coordinates come in as integers and are divided by 100 for drawing. DelayedRenderer
 * works apart from this, with one command list per parity, filled on the build side and drawn on
 * the render side. DrawDebugPasses runs it all and then empties the drawn command list, while the
 * other shapes stay until DbgClearVectors.
 */
#include "Vell/debug/reDebugDraw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathSpline.h"
#include "Vell/device/reEngineState.h"
#include "Vell/debug/reDebugShapes.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

// The default lifts shapes by 10, or 0.1 when drawn, so lines laid on the terrain do not share its
// exact depth.
Tamb::Point g_vDebugOffset(0, 0, 10);

Tamb::Point DbgGetVectorOffset() { return g_vDebugOffset; }

// Hands back the previous offset, so a caller can change it for a few shapes and then restore it.
Tamb::Point DbgSetVectorOffset(const Tamb::Point& p)
{
    const Tamb::Point old = g_vDebugOffset;
    g_vDebugOffset = p;
    return old;
}

Tamb::Point DbgSetVectorOffsetZ(int32_t z) { return DbgSetVectorOffset(Tamb::Point(0, 0, z)); }

namespace {

bool GameHasSession() { return Kesh::g_pGameSession != nullptr; }

bool GameTerrainHeight(int32_t x, int32_t y, int32_t& z)
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    // z is left untouched on failure, and AddVector relies on that to keep an unset height unset.
    if (!t || !t->GetHeightMap())
        return false;
    z = t->GetHeight(Tamb::Point(x, y));
    return true;
}

DbgWorld s_World{&GameHasSession, &GameTerrainHeight};

bool TerrainLoaded()
{
    int32_t z = 0;
    // The height at the origin is thrown away; what matters is whether the terrain can answer at
    // all.
    return s_World.pfnTerrainHeight(0, 0, z);
}

int32_t TerrainZ(int32_t x, int32_t y)
{
    int32_t z = 0;
    return s_World.pfnTerrainHeight(x, y, z) ? z : 0;
}

int32_t AddZ(int32_t a, int32_t b)
{
    // The invalid marker is an ordinary integer, so adding to it would turn an unset height into a
    // huge real one.
    if (a == Tamb::nInvalidZ || b == Tamb::nInvalidZ)
        return Tamb::nInvalidZ;
    return WrapToInt32(int64_t(a) + b);
}

// The offset's x and y, and its z where both heights are set.
Tamb::Point Offset(int32_t x, int32_t y, int32_t z)
{
    const Tamb::Point o = g_vDebugOffset;
    return {WrapToInt32(int64_t(x) + o.x), WrapToInt32(int64_t(y) + o.y), AddZ(z, o.z)};
}

// 250 becomes 2.5. An unset value is drawn at 0.
float Units(int32_t n) { return n == Tamb::nInvalidZ ? 0.0f : float(n) / 100.0f; }
DbgFloat3 Units(const Tamb::Point& p) { return {Units(p.x), Units(p.y), Units(p.z)}; }

// Script numbers choose how many points a shape gets; beyond this it is refused.
bool CheckCount(int64_t n, const char* szShape)
{
    if (n <= nDbgMaxShapePoints)
        return true;
    // One flag serves all shapes, so a script that repeats an oversized request each frame logs a
    // single line. The atomic exchange lets one thread win when several are refused together.
    static std::atomic<bool> s_bLogged{false};
    if (!s_bLogged.exchange(true))
        KESH_LOG(g_LogDebug, "Debug %s of %lld points refused (at most %lld)", szShape, static_cast<long long>(n),
                 static_cast<long long>(nDbgMaxShapePoints));
    return false;
}

// Gr from its defaults, drawing against the scene's depth.
void BeginDepthTested()
{
    // The reset has to come first, or it would undo the depth states set after it.
    GrReset();
    GrSetDepthTest(true);
    GrSetDepthWrite(true);
}

void BeginList(int32_t nPrimitive)
{
    BeginDepthTested();
    GrBegin(nPrimitive, grColor, 0);
}

void Vertex(const DbgFloat3& p) { GrVertex(p.x, p.y, p.z); }

// One line strip per record, closed back to its first point when asked.
void DrawPointStrips(const std::vector<DbgPointsRecord>& a, bool bClosed)
{
    BeginDepthTested();
    // Each record has its own begin and end, because one shared strip would join the last point of
    // a shape to the first of the next. The callers hold m_Lock while the list is walked.
    for (const DbgPointsRecord& r : a)
    {
        GrBegin(primLineStrip, grColor, 0);
        GrColor(r.uColor);
        for (const DbgFloat3& p : r.points)
            Vertex(p);
        if (bClosed && !r.points.empty())
            Vertex(r.points.front());
        GrEnd();
    }
}

} // namespace

void SetDbgWorld(const DbgWorld& world)
{
    // A null pointer brings back the game's own function, so an empty DbgWorld restores both
    // defaults.
    s_World.pfnHasSession = world.pfnHasSession ? world.pfnHasSession : &GameHasSession;
    s_World.pfnTerrainHeight = world.pfnTerrainHeight ? world.pfnTerrainHeight : &GameTerrainHeight;
}

DbgWorld GetDbgWorld() { return s_World; }

// ---- arrows -----------------------------------------------------------------------------------

DbgVectorsRenderable& DbgVectorsRenderable::Instance()
{
    static DbgVectorsRenderable s_Instance;
    return s_Instance;
}

void DbgVectorsRenderable::AddVector(const Tamb::Point& origin, const Tamb::Point& vector, uint32_t uColor)
{
    int32_t z = origin.z;
    // With the default world and no terrain, z stays unset here, passes through AddZ unchanged and
    // is drawn at 0.
    if (z == Tamb::nInvalidZ)
        s_World.pfnTerrainHeight(origin.x, origin.y, z);
    Tamb::Point v = vector;
    // A direction without a height means a level arrow.
    if (v.z == Tamb::nInvalidZ)
        v.z = 0;
    Add({Offset(origin.x, origin.y, z), v, uColor});
}

void DbgVectorsRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_aShapes.empty())
        return;
    BeginDepthTested();
    GrSetColorSource(1);
    GrSetAlphaSource(1);
    // Batches of at most 4096 arrows: the lines of one batch go to the device in one immediate
    // draw, whose buffer holds 40,960 of their vertices with room to spare.
    constexpr size_t nChunk = 4096;
    const size_t n = m_aShapes.size();
    for (size_t i = 0; i < n; ++i)
    {
        const DbgVector& r = m_aShapes[i];
        // i - k is the start of the current batch. With 5000 arrows the second batch starts at
        // 4096 and holds 904.
        const size_t k = i % nChunk, nInChunk = std::min(nChunk, n - (i - k));
        // 0 draws an arrow on its own, 2 opens a batch, 3 continues it and 1 closes it. For three
        // arrows the codes are 2, 3, 1; with 4097, the last one is alone in its batch and gets 0.
        const int32_t nBatch = nInChunk == 1 ? 0 : k == 0 ? 2 : k + 1 == nInChunk ? 1 : 3;
        // The address of x is passed as an array of three floats, so DbgFloat3 must keep x, y and
        // z adjacent and in this order.
        const DbgFloat3 o = Units(r.origin), v = Units(r.vector);
        DbgDrawVector(&o.x, &v.x, r.uColor, nBatch);
    }
}

// ---- splines ----------------------------------------------------------------------------------

DbgSplinesRenderable& DbgSplinesRenderable::Instance()
{
    static DbgSplinesRenderable s_Instance;
    return s_Instance;
}

void DbgSplinesRenderable::AddSpline(const Tamb::Point (&control)[4], uint32_t uColor, int32_t nPoints)
{
    if (!s_World.pfnHasSession() || !TerrainLoaded())
        return;
    BS3Spline spline;
    std::copy(control, control + 4, spline.p);
    // A negative count asks for one point per 100 units of length: 1000 gives 10 points, and a
    // short curve still gets 2. An explicit 1 is raised to 2 because the parameter step below
    // divides by nPoints - 1.
    if (nPoints < 0)
    {
        const int32_t nLength = BS3GetSplineLength(spline, 20);
        if (nLength <= 0)
            return;
        nPoints = std::max(2, nLength / 100);
    }
    else if (nPoints == 1)
        nPoints = 2;
    // Checked before the reserve below, so a refused count allocates nothing.
    if (!CheckCount(nPoints, "spline"))
        return;
    const bool b3D = spline.Is3D();
    // Power form of the segment, 64-bit: the control points are script numbers.
    int64_t c[4][3];
    for (int32_t k = 0; k < 3; ++k)
    {
        const auto P = [&](int32_t i) { return int64_t(k == 0 ? control[i].x : k == 1 ? control[i].y : control[i].z); };
        // A spline without heights is evaluated in x and y alone; each point then takes its z from
        // the terrain under it.
        if (k == 2 && !b3D)
        {
            c[0][2] = c[1][2] = c[2][2] = c[3][2] = 0;
            continue;
        }
        c[0][k] = P(0);
        c[1][k] = 3 * (P(1) - P(0));
        c[2][k] = 3 * (P(0) - 2 * P(1) + P(2));
        c[3][k] = -P(0) + 3 * P(1) - 3 * P(2) + P(3);
    }
    DbgPointsRecord r{{}, uColor};
    r.points.reserve(size_t(nPoints));
    for (int32_t i = 0; i < nPoints; ++i)
    {
        // The parameter runs from 0 to 4096 with both ends included: 5 points give 0, 1024, 2048,
        // 3072 and 4096.
        const int64_t t = int64_t(4096) * i / (nPoints - 1);
        int32_t q[3];
        // Horner's scheme, dividing by 4096 after each multiplication. Control values 0, 100, 200,
        // 300 give c = 0, 300, 0, 0, so t = 2048 yields 150. At t = 4096 the coefficients simply
        // add up to the last control point, so the arcs of a chain meet exactly.
        for (int32_t k = 0; k < 3; ++k)
            q[k] = WrapToInt32(((t * c[3][k] / 4096 + c[2][k]) * t / 4096 + c[1][k]) * t / 4096 + c[0][k]);
        const int32_t z = b3D ? q[2] : TerrainZ(q[0], q[1]);
        r.points.push_back(Units(Offset(q[0], q[1], z)));
    }
    Add(std::move(r));
}

void DbgSplinesRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_aShapes.empty())
        DrawPointStrips(m_aShapes, false);
}

// ---- polygons ---------------------------------------------------------------------------------

DbgPolygonesRenderable& DbgPolygonesRenderable::Instance()
{
    static DbgPolygonesRenderable s_Instance;
    return s_Instance;
}

void DbgPolygonesRenderable::AddPolygon(const Tamb::Point* pPoints, size_t nCount, uint32_t uColor)
{
    if (!s_World.pfnHasSession() || !TerrainLoaded() || nCount == 0)
        return;
    DbgPointsRecord r{{}, uColor};
    r.points.reserve(nCount);
    for (size_t i = 0; i < nCount; ++i)
    {
        const Tamb::Point& p = pPoints[i];
        // Heights are resolved per point, so one polygon can mix given and terrain heights.
        const int32_t z = p.z == Tamb::nInvalidZ ? TerrainZ(p.x, p.y) : p.z;
        r.points.push_back(Units(Offset(p.x, p.y, z)));
    }
    Add(std::move(r));
}

void DbgPolygonesRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_aShapes.empty())
        DrawPointStrips(m_aShapes, true);
}

// ---- terrain rectangles -----------------------------------------------------------------------

DbgTerrainRectRenderable& DbgTerrainRectRenderable::Instance()
{
    static DbgTerrainRectRenderable s_Instance;
    return s_Instance;
}

void DbgTerrainRectRenderable::AddRect(const Tamb::Box& box, uint32_t uColor, int32_t nStep)
{
    if (!TerrainLoaded())
        return;
    // Refused before the division by nStep below. The largest count is passed so that CheckCount
    // logs the refusal.
    if (nStep < 1)
    {
        CheckCount(INT64_MAX, "rectangle");
        return;
    }
    const int64_t x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
    // The first corner is repeated at the end, so edge e runs from corner e to corner e + 1
    // without wrapping the index.
    const int64_t aCorner[5][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    int64_t anPoints[4], nTotal = 0;
    for (int32_t e = 0; e < 4; ++e)
    {
        const int64_t dx = aCorner[e + 1][0] - aCorner[e][0], dy = aCorner[e + 1][1] - aCorner[e][1];
        // Edges are axis-aligned: one of the two is 0 (and squares of 2^32 overflow).
        const int64_t nLength = dx == 0 ? std::abs(dy) : dy == 0 ? std::abs(dx)
                                                                 : int64_t(Tamb::IntSqrt64(uint64_t(dx * dx + dy * dy)));
        // The extra point counts both ends of the edge, and 2 is the least that makes a line. A
        // length of 250 with step 100 gives 3 points, at 0, 125 and 250: the spacing is stretched
        // to fit the edge.
        anPoints[e] = std::max<int64_t>(2, nLength / nStep + 1);
        nTotal += anPoints[e];
    }
    if (!CheckCount(nTotal, "rectangle"))
        return;
    DbgTerrainRecord r{{}, uColor};
    r.points.reserve(size_t(std::max<int64_t>(nTotal, (25600 + nStep / 2) / nStep)));
    const int32_t zOffset = g_vDebugOffset.z;
    for (int32_t e = 0; e < 4; ++e)
    {
        const int64_t n1 = anPoints[e] - 1;
        const int64_t d[2] = {aCorner[e + 1][0] - aCorner[e][0], aCorner[e + 1][1] - aCorner[e][1]};
        for (int64_t k = 0; k <= n1; ++k)
        {
            int32_t q[2];
            for (int32_t a = 0; a < 2; ++a)
            {
                // Rounded to nearest: the half step is taken away from zero.
                const int64_t m = d[a] * k;
                q[a] = WrapToInt32(aCorner[e][a] + (m + (m < 0 ? -n1 / 2 : n1 / 2)) / n1);
            }
            // The terrain is sampled under the unshifted outline and the x and y offset is added
            // afterwards, so a shifted rectangle keeps the relief of its original place.
            const int32_t h = TerrainZ(q[0], q[1]);
            // Offset() would make the whole height unset here; this keeps the terrain height when
            // the offset has none.
            const int32_t z = zOffset == Tamb::nInvalidZ ? h : WrapToInt32(int64_t(h) + zOffset);
            r.points.push_back(Tamb::Point(WrapToInt32(int64_t(q[0]) + g_vDebugOffset.x),
                                           WrapToInt32(int64_t(q[1]) + g_vDebugOffset.y), z));
        }
    }
    Add(std::move(r));
}

void DbgTerrainRectRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_aShapes.empty())
        return;
    // Separate line pairs let all rectangles share one begin and end without being joined to each
    // other.
    BeginList(primLineList);
    for (const DbgTerrainRecord& r : m_aShapes)
    {
        if (r.points.empty())
            continue;
        GrColor(r.uColor);
        // Starting from the last point closes the outline: the first pair drawn runs from the last
        // point to the first.
        DbgFloat3 prev = Units(r.points.back());
        for (const Tamb::Point& p : r.points)
        {
            const DbgFloat3 q = Units(p);
            Vertex(prev);
            Vertex(q);
            prev = q;
        }
    }
    GrEnd();
}

// ---- terrain circles --------------------------------------------------------------------------

DbgTerrainCircleRenderable& DbgTerrainCircleRenderable::Instance()
{
    static DbgTerrainCircleRenderable s_Instance;
    return s_Instance;
}

void DbgTerrainCircleRenderable::AddCircle(const Tamb::Point& centre, int32_t nRadius, uint32_t uColor,
                                           int32_t nSegments)
{
    if (!TerrainLoaded())
        return;
    // 44 / 700 is about 2 * pi / 100, so a negative count gives roughly one segment per 100 units
    // of circumference: radius 1000 gives 62. The product is 64-bit because the radius is a script
    // number.
    int64_t n = nSegments < 0 ? int64_t(nRadius) * 44 / 700 : nSegments;
    if (n < 3)
        n = 3;
    if (!CheckCount(n, "circle"))
        return;
    DbgTerrainRecord r{{}, uColor};
    r.points.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k)
    {
        const double a = 2 * M_PI * double(k) / double(n);
        const int32_t x = WrapToInt32(int64_t(centre.x) + int64_t(std::round(nRadius * std::cos(a))));
        const int32_t y = WrapToInt32(int64_t(centre.y) + int64_t(std::round(nRadius * std::sin(a))));
        int32_t z = TerrainZ(x, y);
        // The centre's height acts as a floor: where the terrain rises above it the circle follows
        // the ground instead of sinking into it.
        if (centre.z != Tamb::nInvalidZ)
            z = std::max(z, centre.z);
        r.points.push_back(Offset(x, y, z));
    }
    Add(std::move(r));
}

void DbgTerrainCircleRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_aShapes.empty())
        return;
    BeginDepthTested();
    for (const DbgTerrainRecord& r : m_aShapes)
    {
        GrBegin(primLineStrip, grColor, 0);
        GrColor(r.uColor);
        for (const Tamb::Point& p : r.points)
            Vertex(Units(p));
        // AddCircle stores each point once, so the strip has to return to the first point here.
        if (!r.points.empty())
            Vertex(Units(r.points.front()));
        GrEnd();
    }
}

// ---- boxes ------------------------------------------------------------------------------------

DbgBoxRenderable& DbgBoxRenderable::Instance()
{
    static DbgBoxRenderable s_Instance;
    return s_Instance;
}

void DbgBoxRenderable::AddBox(const Tamb::Box& box, uint32_t uColor)
{
    int32_t z0 = box.min.z, z1 = box.max.z;
    // One unset height is enough to flatten the box: both become the higher terrain height of its
    // min and max corners plus the offset. If the terrain gives no height, the values stay as they
    // are and Units turns the unset ones into 0. A box with both heights set ignores the offset,
    // and x and y are not shifted in either case.
    if (z0 == Tamb::nInvalidZ || z1 == Tamb::nInvalidZ)
    {
        int32_t h0 = 0, h1 = 0;
        if (s_World.pfnTerrainHeight(box.min.x, box.min.y, h0) && s_World.pfnTerrainHeight(box.max.x, box.max.y, h1))
        {
            const int32_t h = std::max(h0, h1);
            // An unset offset height leaves the plain terrain height.
            z0 = z1 = g_vDebugOffset.z == Tamb::nInvalidZ ? h : WrapToInt32(int64_t(h) + g_vDebugOffset.z);
        }
    }
    const float x0 = Units(box.min.x), y0 = Units(box.min.y), x1 = Units(box.max.x), y1 = Units(box.max.y);
    const float fz0 = Units(z0), fz1 = Units(z1);
    // Corners 0 to 3 go round the z0 face and 4 to 7 round the z1 face in the same order. The edge
    // table in Render depends on this numbering.
    Add({{{x0, y0, fz0}, {x0, y1, fz0}, {x1, y1, fz0}, {x1, y0, fz0}, {x0, y0, fz1}, {x0, y1, fz1}, {x1, y1, fz1},
          {x1, y0, fz1}},
         uColor});
}

void DbgBoxRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_aShapes.empty())
        return;
    BeginList(primLineList);
    // Four edges of the first face, four of the second, then the four that join corner i to corner
    // i + 4.
    static const uint8_t s_aEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const DbgBoxRecord& r : m_aShapes)
    {
        GrColor(r.uColor);
        for (const auto& e : s_aEdges)
        {
            Vertex(r.corners[e[0]]);
            Vertex(r.corners[e[1]]);
        }
    }
    GrEnd();
}

// ---- triangles --------------------------------------------------------------------------------

DbgTriangleRenderable& DbgTriangleRenderable::Instance()
{
    static DbgTriangleRenderable s_Instance;
    return s_Instance;
}

void DbgTriangleRenderable::AddTriangle(const DbgFloat3 (&corners)[3], uint32_t uColor)
{
    // The corners are already in drawing units, so neither the scale nor the debug offset is
    // applied.
    Add({{corners[0], corners[1], corners[2]}, uColor});
}

void DbgTriangleRenderable::Render()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_aShapes.empty())
        return;
    BeginList(primTriangleList);
    for (const DbgTriangleRecord& r : m_aShapes)
    {
        GrColor(r.uColor);
        for (const DbgFloat3& p : r.corners)
            Vertex(p);
    }
    GrEnd();
}

// ---- delayed renderer -------------------------------------------------------------------------

DelayedRenderer& DelayedRenderer::Instance()
{
    static DelayedRenderer s_Instance;
    return s_Instance;
}

// Both lists are cleared through ClearList because the commands own their volumes, which a plain
// vector would not delete.
DelayedRenderer::~DelayedRenderer()
{
    ClearList(0);
    ClearList(1);
}

// The command is copied into the list being built while the other parity can be drawn. The list
// takes over pVolume, and ClearList deletes it, so one volume must not be put into two commands.
void DelayedRenderer::Add(const DelayedCommand& command)
{
    const int32_t nParity = g_nBuildParity.load() & 1;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_aLists[nParity].push_back(command);
}

void DelayedRenderer::AddAxes(const Matrix4x4& m, float fLength, bool bDepthTest)
{
    DelayedCommand c;
    c.nKind = 5;
    // Kind 5 reads a[0] as the axis length and takes the rest from the matrix.
    c.a[0] = fLength;
    c.matrix = m;
    c.bDepthWrite = 0;
    c.bDepthTest = bDepthTest ? 1 : 0;
    Add(c);
}

namespace {

void DrawCommand(const DelayedCommand& c, int32_t nBatch)
{
    // The kind decides what a, b, matrix and plane mean, so whoever fills a command must match the
    // call made here. Kinds 7 and 8 get no batch code, which is why RenderList treats them apart.
    switch (c.nKind)
    {
    case 0: DbgDrawBox(c.a, c.b, c.uColor, nBatch); break;
    case 1: DbgDrawSphere(c.a, c.b[0], c.uColor, nBatch); break;
    case 2: DbgDrawOrientedBox(c.a, c.b, c.matrix, c.uColor, nBatch); break;
    case 3: DbgDrawSpotCone(c.a[0], c.b[0], c.matrix, c.uColor, nBatch); break;
    case 4: DbgDrawCross(c.a, c.b[0], c.uColor, nBatch); break;
    case 5: DbgDrawAxes(c.matrix, c.a[0], nBatch); break;
    case 6: DbgDrawVector(c.a, c.b, c.uColor, nBatch); break;
    case 7: DbgDrawPlane(c.plane, c.a, c.b[0], c.uColor); break;
    case 8:
        // Of the colour, a volume uses the top byte alone. A command without a volume draws
        // nothing.
        if (c.pVolume)
            DbgDrawConvexVolume(*c.pVolume, uint8_t(c.uColor >> 24));
        break;
    default: break;
    }
}

void ApplyDepth(const DelayedCommand& c)
{
    GrSetDepthWrite(c.bDepthWrite != 0);
    GrSetDepthTest(c.bDepthTest != 0);
}

} // namespace

// Draws one list in order, merging neighbouring commands into batches, and returns the number of
// batches. Two boxes followed by a sphere give codes 2, 3, 2 and a result of 2. The commands are
// kept, so ClearList must run before the list is filled for another frame.
int32_t DelayedRenderer::RenderList(int32_t nParity)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::vector<DelayedCommand>& list = m_aLists[nParity & 1];
    if (list.empty())
        return 0;
    GrReset();
    ApplyDepth(list.front());
    // The first command of the open batch, or null while no batch is open. It points into the
    // list, which the lock keeps from growing meanwhile.
    const DelayedCommand* pOpener = nullptr;
    int32_t nBatches = 0;
    for (const DelayedCommand& c : list)
    {
        // Skipped before the batch logic, so an unknown kind neither breaks nor opens a batch.
        if (c.nKind < 0 || c.nKind > 8)
            continue;
        // These kinds draw by themselves, so an open batch has to end first and the next command
        // starts a new one.
        if (c.nKind == 7 || c.nKind == 8)
        {
            if (pOpener)
                GrEnd();
            pOpener = nullptr;
            ApplyDepth(c);
            DrawCommand(c, 0);
            ++nBatches;
            continue;
        }
        // A batch has one kind and one pair of depth states. The vertex count is tested before
        // drawing, so the command that crosses 2048 still joins and the next one opens a new
        // batch.
        if (pOpener && c.nKind == pOpener->nKind && c.bDepthWrite == pOpener->bDepthWrite &&
            c.bDepthTest == pOpener->bDepthTest && GrGetVertexCount() < 2048)
        {
            DrawCommand(c, 3);
            continue;
        }
        if (pOpener)
            GrEnd();
        ApplyDepth(c);
        pOpener = &c;
        ++nBatches;
        DrawCommand(c, 2);
    }
    // Batches are opened with code 2 and never closed by a draw code, so the last one is still
    // open here.
    if (pOpener)
        GrEnd();
    return nBatches;
}

void DelayedRenderer::Render() { RenderList(g_nRenderParity.load()); }

void DelayedRenderer::ClearList(int32_t nParity)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Volumes are deleted before the commands go; deleting a null pointer does nothing.
    for (DelayedCommand& c : m_aLists[nParity & 1])
        delete c.pVolume;
    m_aLists[nParity & 1].clear();
}

void DelayedRenderer::ClearRenderList() { ClearList(g_nRenderParity.load()); }

size_t DelayedRenderer::Count(int32_t nParity) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_aLists[nParity & 1].size();
}

// ---- conveniences -----------------------------------------------------------------------------

void DbgAddVector(const Tamb::Point& origin, const Tamb::Point& vector, uint32_t uColor)
{
    DbgVectorsRenderable::Instance().AddVector(origin, vector, uColor);
}

void DbgAddVectorF(const float* pOrigin, const float* pVector, uint32_t uColor)
{
    const auto I = [](float f) {
        // The cast cuts off the fraction, so 0.1 is added first: 1.15f scales to about 114.999998
        // and still becomes 115. The clamp keeps the cast within int32_t.
        const double d = double(f) * 100.0 + 0.1;
        return int32_t(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
    };
    DbgAddVector(Tamb::Point(I(pOrigin[0]), I(pOrigin[1]), I(pOrigin[2])),
                 Tamb::Point(I(pVector[0]), I(pVector[1]), I(pVector[2])), uColor);
}

void DbgAddPointMarker(const Tamb::Point& point, uint32_t uColor)
{
    DbgVectorsRenderable& vectors = DbgVectorsRenderable::Instance();
    // Six arrows of length 10 along both directions of each axis form a cross. They go through
    // AddVector, so the offset and the terrain height apply to the point.
    for (const Tamb::Point& v : {Tamb::Point(0, 0, -10), Tamb::Point(0, 0, 10), Tamb::Point(0, -10, 0),
                                 Tamb::Point(0, 10, 0), Tamb::Point(-10, 0, 0), Tamb::Point(10, 0, 0)})
        vectors.AddVector(point, v, uColor);
}

void DbgAddTerrainRect(const Tamb::Box& box, uint32_t uColor)
{
    DbgTerrainRectRenderable::Instance().AddRect(box, uColor, 100);
}

void DbgAddTerrainCircle(const Tamb::Point& centre, int32_t nRadius, uint32_t uColor, int32_t nSegments)
{
    // Radii of 0 or less are dropped here, and AddCircle does not repeat this test.
    if (nRadius > 0)
        DbgTerrainCircleRenderable::Instance().AddCircle(centre, nRadius, uColor, nSegments);
}

void DbgClearVectors()
{
    // Delayed commands are not touched: they are cleared after each drawn pass in DrawDebugPasses.
    DbgVectorsRenderable::Instance().Clear();
    DbgSplinesRenderable::Instance().Clear();
    DbgTerrainRectRenderable::Instance().Clear();
    DbgTerrainCircleRenderable::Instance().Clear();
    DbgPolygonesRenderable::Instance().Clear();
    DbgBoxRenderable::Instance().Clear();
    DbgTriangleRenderable::Instance().Clear();
}

void RenderDebugRenderables()
{
    DbgTerrainRectRenderable::Instance().Render();
    DbgTerrainCircleRenderable::Instance().Render();
    DbgSplinesRenderable::Instance().Render();
    DbgPolygonesRenderable::Instance().Render();
    DbgBoxRenderable::Instance().Render();
    DbgTriangleRenderable::Instance().Render();
    DbgVectorsRenderable::Instance().Render();
    DelayedRenderer::Instance().Render();
    // Leaves Gr at its defaults, so depth and colour states from the shapes do not reach whatever
    // draws next.
    GrReset();
}

void DrawDebugPasses(int32_t hSceneDepth)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nParity = g_nRenderParity.load();
    // Nothing to draw binds nothing.
    if (!d || (DbgVectorsRenderable::Instance().Count() == 0 && DbgSplinesRenderable::Instance().Count() == 0 &&
               DbgTerrainRectRenderable::Instance().Count() == 0 && DbgTerrainCircleRenderable::Instance().Count() == 0 &&
               DbgPolygonesRenderable::Instance().Count() == 0 && DbgBoxRenderable::Instance().Count() == 0 &&
               DbgTriangleRenderable::Instance().Count() == 0 && DelayedRenderer::Instance().Count(nParity) == 0))
        return;
    // Index -1 addresses the depth target. It is remembered so that the same condition can put it
    // back after drawing; a negative hSceneDepth draws against the depth already bound.
    const int32_t hOldDepth = d->GetRenderTarget(-1);
    if (hSceneDepth >= 0 && hSceneDepth != hOldDepth)
        d->SetRenderTarget(-1, hSceneDepth, -1, 0);
    RenderDebugRenderables();
    if (hSceneDepth >= 0 && hSceneDepth != hOldDepth)
        d->SetRenderTarget(-1, hOldDepth, -1, 0);
    // Cleared after drawing, so a delayed command lasts for one pass and must be added again to
    // stay visible.
    DelayedRenderer::Instance().ClearRenderList();
}

} // namespace Vell
