/*
 * Changes the terrain height map with two brushes that share one scheme: copy the heights at the
 * start, edit against that copy, and build an undo operation from the copy and the result. The
 * ramp brush lays a sloped strip from press point to pointer, taking the previous strip back
 * before each new one and making the last one permanent on release. The vertex push brush raises
 * or lowers the ground around one grid vertex by mouse movement or from Lua. The snapshot buffers
 * belong to the editor, and a null snapshot pointer means that the brush cannot edit.
 */
#include "edRampBrush.h"

#include <algorithm>
#include <cmath>

#include "Kesh/input/inCursor.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/debug/reTerrainShapes.h"
#include "edBrushUtil.h"
#include "edEditor.h"
#include "edTerrainOps.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

constexpr uint32_t uRampRed = 0xFF4040;
// Realm refresh: put the heights back from the height xor grid.
constexpr uint32_t uInvalidateHeights = 16;

// Copies the present heights, and the xor grid where both sides have one. The buffer must hold
// width times height samples. False means that there is no terrain or buffer, and callers then
// start no stroke.
bool TakeSnapshots(Kesh::Terrain* t, uint16_t* pSnapshot, Kesh::HeightXorGrid* pXorSnapshot)
{
    if (!t || !pSnapshot)
        return false;
    std::copy_n(t->GetHeightMap(), size_t(t->GetHMapWidth()) * size_t(t->GetHMapHeight()), pSnapshot);
    if (pXorSnapshot && t->GetHeightXor())
        pXorSnapshot->CopyFrom(*t->GetHeightXor());
    return true;
}

int32_t HeightAt(const Kesh::Terrain& t, const Tamb::Point& p)
{
    return Kesh::InterpolateHeightMap(p, t.GetHeightMap(), t.GetHMapWidth(), t.GetHMapHeight());
}

// Tells the rest of the engine about changed heights inside the box, after cutting it to the map.
// Passability is marked dirty on request and the realm invalidated only for nonzero flags, while
// objects in the box have their Z reset whenever there is a realm.
void RefreshHeights(Kesh::Terrain& t, const Tamb::Box& box, uint32_t uFlags, bool bPass)
{
    const Tamb::Box b = brush::OnMap(box, t);
    t.AddHeightDirtyBox(b);
    if (bPass)
        t.AddPassDirtyBox(b);
    if (Kesh::Realm* r = CurrentRealm())
    {
        if (uFlags)
            r->InvalidateArea(b, uFlags);
        r->ResetObjectsZInBox(b);
    }
}

} // namespace

// ---- ramp ----

void TerrainRampBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_pTerrain = pTerrain;
    m_nHalfWidth = 0;
    Editor* e = GetGlobalEditor();
    if (!e || !pTerrain || e->m_heightSnapshot.empty())
        return;
    // Both pointers are borrowed from the editor's buffers, so they are valid only while those
    // buffers are neither freed nor resized.
    m_pSnapshot = e->m_heightSnapshot.data();
    m_pXorSnapshot = e->m_pHeightXorSnapshot.get();
}

void TerrainRampBrush::Deactivate()
{
    // OnDraw and OnEndDraw test this pointer, so clearing it stops a stroke that is still open.
    m_pSnapshot = nullptr;
    m_pXorSnapshot = nullptr;
}

// Keeps a ramp end two half widths from the map's edge and gives it the ground height there. With
// half width 500 on a side of 10000 the range is 1000 to 9000; on a side of 1500 the limits would
// cross (1000 and 500), so 750 is used. Needs a terrain.
Tamb::Point TerrainRampBrush::Clamped(const Tamb::Point& p) const
{
    const Kesh::Terrain& t = *m_pTerrain;
    const int64_t m = 2 * int64_t(m_nHalfWidth);
    auto clamp = [m](int32_t v, int32_t nSide) {
        const int64_t lo = m, hi = int64_t(nSide) - m;
        // A ramp wider than the map stays at its middle.
        return int32_t(lo <= hi ? std::clamp<int64_t>(v, lo, hi) : nSide / 2);
    };
    Tamb::Point q(clamp(p.x, t.GetMapWidth()), clamp(p.y, t.GetMapHeight()));
    q.z = HeightAt(t, q);
    return q;
}

// Turns the start and end points into a rectangle, flattens the terrain to its two triangles and
// remembers them for TakeBack. The mode decides whether the change is temporary or permanent.
void TerrainRampBrush::Build(int32_t nMode)
{
    Kesh::Terrain& t = *m_pTerrain;
    const Tamb::Point& S = m_ptStart;
    const Tamb::Point& E = m_ptEnd;
    const int64_t ex = int64_t(E.x) - S.x, ey = int64_t(E.y) - S.y;
    const float len = std::sqrt(float(ex * ex + ey * ey));
    float ox = 0.0f, oy = 0.0f;
    if (len != 0.0f)
    {
        // A vector at right angles to the ramp, one half width long. For a run of (300, 400) the
        // length is 500, so half width 100 gives (80, -60). A zero length is skipped to avoid
        // dividing by it.
        ox = float(m_nHalfWidth) * float(ey) / len;
        oy = -float(m_nHalfWidth) * float(ex) / len;
    }
    auto corner = [](const Tamb::Point& p, float dx, float dy) {
        const float x = float(p.x) + dx, y = float(p.y) + dy;
        // Converting a float too large for the integer type is undefined, so the value is first
        // limited to a range a little wider than int32 and then cut to int32.
        return Tamb::Point(brush::Clamp32(int64_t(std::clamp(double(x), -4e9, 4e9))),
                           brush::Clamp32(int64_t(std::clamp(double(y), -4e9, 4e9))), p.z);
    };
    // A corner takes the height of its own end, so the strip is level across and slopes only along
    // its length. The triangles share the diagonal from A to C.
    const Tamb::Point A = corner(S, -ox, -oy), B = corner(E, -ox, -oy), C = corner(E, ox, oy),
                      D = corner(S, ox, oy);
    m_aTriangles[0][0] = A, m_aTriangles[0][1] = B, m_aTriangles[0][2] = C;
    m_aTriangles[1][0] = A, m_aTriangles[1][1] = C, m_aTriangles[1][2] = D;
    // The clip box counts height samples, not map units, and its upper corner is the last valid
    // index.
    const Tamb::Box clip(Tamb::Point(0, 0), Tamb::Point(t.GetHMapWidth() - 1, t.GetHMapHeight() - 1));
    t.FlattenToTriangle(clip, m_aTriangles[0], nMode);
    t.FlattenToTriangle(clip, m_aTriangles[1], nMode);
    // Rebuilt from the corners, since the strip differs with each pointer position. TakeBack and
    // the undo operation both use this box.
    m_changed = Tamb::Box();
    for (const auto& tri : m_aTriangles)
        for (const Tamb::Point& p : tri)
            m_changed.AddPoint(Tamb::Point(p.x, p.y));
    RefreshHeights(t, m_changed, 0, false);
}

// Removes the last built strip. It must run before Build is called again, because Build overwrites
// the triangles and the box this depends on.
void TerrainRampBrush::TakeBack()
{
    Kesh::Terrain& t = *m_pTerrain;
    const Tamb::Box clip(Tamb::Point(0, 0), Tamb::Point(t.GetHMapWidth() - 1, t.GetHMapHeight() - 1));
    t.FlattenToTriangle(clip, m_aTriangles[0], Kesh::Terrain::emUndo);
    t.FlattenToTriangle(clip, m_aTriangles[1], Kesh::Terrain::emUndo);
    RefreshHeights(t, m_changed, uInvalidateHeights, false);
}

void TerrainRampBrush::OnBeginDraw(const Tamb::Point& pos)
{
    Editor* e = GetGlobalEditor();
    if (!e || !TakeSnapshots(m_pTerrain, m_pSnapshot, m_pXorSnapshot))
        return;
    // Read before Clamped is called, which needs it for the margin, and then fixed for the stroke
    // even if the editor's radius changes.
    m_nHalfWidth = e->m_State.BrushOuterRadius;
    m_ptStart = Clamped(pos);
    // A click without a move ends where it began: nothing is built, nothing changes.
    m_ptEnd = m_ptStart;
    m_changed = Tamb::Box(Tamb::Point(m_ptStart.x, m_ptStart.y), Tamb::Point(m_ptStart.x, m_ptStart.y));
    m_bBuilt = false;
    m_bDrawing = true;
    Kesh::Vars::EditorState_BrushOperationExecuted.Set(1);
}

void TerrainRampBrush::OnDraw(const Tamb::Point& pos)
{
    if (!m_bDrawing || !m_pTerrain || !m_pSnapshot)
        return;
    // The old strip has to go before Clamped reads the ground, or the new end point would take its
    // height from the ramp itself.
    if (m_bBuilt)
        TakeBack();
    m_ptEnd = Clamped(pos);
    // A ramp of no length has no plane: back on the start point there is none.
    m_bBuilt = m_ptEnd.x != m_ptStart.x || m_ptEnd.y != m_ptStart.y;
    if (m_bBuilt)
        Build(Kesh::Terrain::emTemporary);
}

// The release position is not used: the ramp ends where the last OnDraw put it. The temporary
// strip is taken back first, so the permanent one is laid on the original ground.
void TerrainRampBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return;
    if (m_bDrawing)
    {
        if (m_bBuilt)
        {
            TakeBack();
            Build(Kesh::Terrain::emPermanent);
        }
        m_bDrawing = false;
        m_bBuilt = false;
    }
    // The caller's earlier operation is released before its pointer is overwritten, otherwise that
    // reference would leak.
    if (pOp)
        pOp->Release();
    pOp = MakeHeightEditOp(m_pSnapshot, m_pXorSnapshot, t->GetHeightMap(), t->GetHeightXor(), m_changed,
                           t->GetMapWidth(), t->GetMapHeight());
}

// Colours the cursor by the slope from the ramp's start to the pointer. The measure is the rise
// divided by the straight distance in space: a rise of 400 over a run of 300 gives 400 / 500 =
// 0.8. The threshold is in 4096ths, so 2048 means 0.5 and this slope would show red.
uint32_t TerrainRampBrush::CursorColor(const Tamb::Point& p) const
{
    int64_t dz = INT32_MAX;
    if (m_pTerrain && m_ptStart.z != INT32_MAX)
        dz = int64_t(HeightAt(*m_pTerrain, p)) - m_ptStart.z;
    const float fdx = float(int64_t(p.x) - m_ptStart.x), fdy = float(int64_t(p.y) - m_ptStart.y);
    const float fdz = float(dz < 0 ? -dz : dz);
    const float q = fdx * fdx + fdy * fdy + fdz * fdz;
    // When the pointer is exactly on the start point the distance is zero, and the test avoids 0 /
    // 0.
    const float fSteep = q == 0.0f ? 0.0f : fdz / std::sqrt(q);
    return fSteep > float(Kesh::Vars::vell_EditorRampThreshold.m_nValue) / 4096.0f ? uRampRed : 0xFFFFFFFFu;
}

void TerrainRampBrush::DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra)
{
    Vell::DbgDrawTerrainCircle(pos, nInner, nOuter, 100,
                               {CursorColor(pos), 1, 1, 3.0f, nExtra < 0 ? 1.0f : 0.0f, 3.0f});
}

// ---- vertex push ----

void VertexPushBrush::Activate(Kesh::Terrain* pTerrain)
{
    // Clears the old pointers first, so that an early return below leaves the brush unable to edit
    // rather than holding an earlier snapshot.
    Deactivate();
    m_pTerrain = pTerrain;
    Editor* e = GetGlobalEditor();
    if (!e || !pTerrain || e->m_heightSnapshot.empty())
        return;
    m_pSnapshot = e->m_heightSnapshot.data();
    m_pXorSnapshot = e->m_pHeightXorSnapshot.get();
    // One weight per height sample, indexed like the height map as y * width + x.
    m_weights.assign(size_t(pTerrain->GetHMapWidth()) * size_t(pTerrain->GetHMapHeight()), 0.0f);
    Prepare();
}

void VertexPushBrush::Deactivate()
{
    m_pSnapshot = nullptr;
    m_pXorSnapshot = nullptr;
    // Push returns at once while the weights are empty.
    m_weights = {};
}

// Chooses the nearest corner of the 100-unit grid cell around the point and remembers it with its
// height. For (260, 130) the squared distances are 4500, 2500, 6500 and 8500, so (300, 100) wins.
// On a tie the first corner is kept because the comparison is strict.
Tamb::Point VertexPushBrush::PickVertex(const Tamb::Point& p)
{
    const int64_t x0 = p.x / 100 * 100, y0 = p.y / 100 * 100;
    auto at = [](int64_t x, int64_t y) { return Tamb::Point(brush::Clamp32(x), brush::Clamp32(y)); };
    const Tamb::Point c[4] = {at(x0, y0), at(x0 + 100, y0), at(x0 + 100, y0 + 100), at(x0, y0 + 100)};
    int32_t nBest = 0;
    uint64_t uBest = UINT64_MAX;
    for (int32_t i = 0; i < 4; ++i)
    {
        const int64_t dx = int64_t(c[i].x) - p.x, dy = int64_t(c[i].y) - p.y;
        const uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
        if (d2 < uBest)
            uBest = d2, nBest = i;
    }
    m_ptVertex = c[nBest];
    m_nVertexHeight = m_pTerrain ? HeightAt(*m_pTerrain, m_ptVertex) : 0;
    return m_ptVertex;
}

// Starts a new push: the present heights become the base, the weights go back to zero and the
// radii and strength are taken from the editor. The vertex must already be picked, since the
// changed box is centred on it.
void VertexPushBrush::Prepare()
{
    Editor* e = GetGlobalEditor();
    if (!e || !TakeSnapshots(m_pTerrain, m_pSnapshot, m_pXorSnapshot))
        return;
    std::fill(m_weights.begin(), m_weights.end(), 0.0f);
    m_nInner = e->m_State.BrushInnerRadius;
    m_nOuter = e->m_State.BrushOuterRadius;
    m_nStrength = e->m_State.BrushStrength;
    // The box of the radius just taken: one from an older size would cut a larger push short.
    m_changed = brush::Square(m_ptVertex, m_nOuter);
}

// Sets the heights to the snapshot plus amount times weight. The amount is the total since
// Prepare, not a step, while the weights grow with each call. With strength 200 the inner weight
// rises by 0.2 a call, so an amount of 50 lifts the centre by 10 at first and by the full 50 from
// the fifth call.
void VertexPushBrush::Push(int32_t nAmount)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot || m_weights.empty())
        return;
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    const int64_t vx = m_ptVertex.x, vy = m_ptVertex.y, R = m_nOuter, r = m_nInner;
    const float fRate = float(m_nStrength) * 0.001f;
    const int64_t x0 = std::max<int64_t>((vx - R) / 100, 0), x1 = std::min<int64_t>((vx + R) / 100, w - 1);
    const int64_t y0 = std::max<int64_t>((vy - R) / 100, 0), y1 = std::min<int64_t>((vy + R) / 100, h - 1);
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
        {
            const int64_t dx = 100 * x - vx, dy = 100 * y - vy;
            const int64_t d = int64_t(Tamb::IntSqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
            // Samples outside both radii are left alone. If the inner radius is the larger, points
            // within it still count fully.
            if (d > r && d > R)
                continue;
            // Falls from 1 at the inner radius to 0 at the outer: with radii 100 and 300, a
            // distance of 200 gives 0.5. The division is reached only for r < d <= R, so R - r
            // cannot be zero.
            const float f = d <= r ? 1.0f : 1.0f - float(d - r) / float(R - r);
            float& wt = m_weights[size_t(y * w + x)];
            wt = std::clamp(wt + fRate * f, 0.0f, 1.0f);
        }
    const float fAmount = float(nAmount);
    const bool bVertexOnMap = vx >= 0 && vy >= 0 && vx / 100 < w && vy / 100 < h;
    // Index of the picked vertex, or -1 when it lies off the map, as a corner picked at the far
    // edge can.
    const int64_t kv = bVertexOnMap ? vy / 100 * w + vx / 100 : -1;
    uint16_t uVertex = 0;
    if (kv >= 0)
        uVertex = brush::ToSample(fAmount * m_weights[size_t(kv)] + float(m_pSnapshot[kv]));
    uint16_t* pMap = t->GetHeightMap();
    Kesh::HeightXorGrid* pXor = t->GetHeightXor();
    const int32_t cx0 = std::max(m_changed.min.x / 100, 0), cx1 = std::min(m_changed.max.x / 100, w - 1);
    const int32_t cy0 = std::max(m_changed.min.y / 100, 0), cy1 = std::min(m_changed.max.y / 100, h - 1);
    // Rewrites the whole changed box from the snapshot, so repeated calls do not add up and
    // samples of weight zero return to their base height.
    for (int32_t y = cy0; y <= cy1; ++y)
        for (int32_t x = cx0; x <= cx1; ++x)
        {
            const int64_t k = int64_t(y) * w + x;
            // The realm's height refresh puts heights back from the xor grid, so the entry is
            // zeroed together with the sample it belongs to.
            if (pXor)
                pXor->Set(x, y, 0);
            pMap[k] = brush::ToSample(fAmount * m_weights[size_t(k)] + float(m_pSnapshot[k]));
        }
    if (kv >= 0)
    {
        if (pXor)
            pXor->Set(int32_t(vx / 100), int32_t(vy / 100), 0);
        pMap[kv] = uVertex;
        // Keeps the stored height in step with the terrain, so the cursor circle is drawn at the
        // new level.
        m_nVertexHeight = uVertex;
    }
    // Unlike the ramp, a push also marks passability dirty and invalidates the area with every
    // flag set.
    RefreshHeights(*t, m_changed, 0xFFFFFFFFu, true);
}

// Returns an operation from the last snapshot to the present heights, or null without a terrain or
// snapshot. The caller owns the reference.
IEditOp* VertexPushBrush::MakeOp() const
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return nullptr;
    return MakeHeightEditOp(m_pSnapshot, m_pXorSnapshot, t->GetHeightMap(), t->GetHeightXor(), m_changed,
                            t->GetMapWidth(), t->GetMapHeight());
}

void VertexPushBrush::OnBeginDraw(const Tamb::Point& pos)
{
    if (!m_pTerrain || !m_pSnapshot)
        return;
    m_bDragging = true;
    // Picking comes before Prepare, which centres the changed box on the picked vertex.
    PickVertex(pos);
    Prepare();
    m_nAmount = 0;
    // Relative mode reports movement instead of position, and OnDraw reads that movement.
    // OnEndDraw has to switch it off again.
    Tamb::SetRelativeMouseMode(true);
    Kesh::Vars::EditorState_BrushOperationExecuted.Set(1);
}

void VertexPushBrush::OnDraw(const Tamb::Point&)
{
    if (!m_bDragging)
        return;
    // Up raises: the pointer's y grows downward.
    const Tamb::Point motion = Tamb::TakeRelativeMouseMotion();
    // A movement of -12 in y adds 12 to the amount. The sum is made in 64 bits and clamped, so a
    // long drag cannot overflow.
    m_nAmount = brush::Clamp32(int64_t(m_nAmount) - motion.y);
    Push(m_nAmount);
}

void VertexPushBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    // Done before anything else and whether or not a drag was started, so the mouse does not stay
    // captured.
    if (Tamb::GetRelativeMouseMode() != 0)
        Tamb::SetRelativeMouseMode(false);
    m_bDragging = false;
    if (IEditOp* p = MakeOp())
    {
        if (pOp)
            pOp->Release();
        pOp = p;
    }
}

void VertexPushBrush::DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t)
{
    // Picking while dragging would move the vertex away from the heights being pushed. While
    // hovering, the vertex picked below is also the one VertexPushHeight acts on.
    if (m_bDragging)
        return;
    const Tamb::Point v = PickVertex(pos);
    Vell::DbgDrawTerrainCircle(Tamb::Point(v.x, v.y, m_nVertexHeight), nInner, nOuter, 100,
                               {0xFFFFFFFFu, 1, 1, 3.0f, 0.0f, 3.0f});
}

namespace {

// Pushes the last picked vertex once by the given amount and records it for undo. Anything but
// exactly one number reports an error and returns nil. If another brush is current, nothing
// happens.
int l_VertexPushHeight(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "EDIT::l_VertexPushHeight", "", 1);
        lua_pushnil(L);
        return 1;
    }
    Editor* e = GetGlobalEditor();
    auto* b = e ? dynamic_cast<VertexPushBrush*>(e->m_pCurrentBrush.Get()) : nullptr;
    if (!b || !b->m_pTerrain)
        return 0;
    const double d = std::floor(lua_tonumber(L, 1));
    // NaN is the one value that differs from itself. It becomes 0, because clamp would let it
    // through and converting it to an integer is undefined.
    const int32_t nAmount = d != d ? 0 : int32_t(std::clamp(d, -2147483647.0, 2147483647.0));
    // A fresh snapshot and zero weights make this call one undo step of its own. The weight grows
    // just once, so with strength 100 an amount of 1000 lifts the centre by 100.
    b->Prepare();
    b->Push(nAmount);
    if (IEditOp* pOp = b->MakeOp())
    {
        if (e->m_pUndo)
            e->m_pUndo->Push(pOp);
        // Drops this function's own reference, whether or not there was an undo stack to push to.
        pOp->Release();
    }
    return 0;
}

} // namespace

void RegisterVertexPushLua(lua_State* L)
{
    lua_pushcfunction(L, l_VertexPushHeight);
    // Index -2 is the caller's table, which lies under the function just pushed. Setting the field
    // pops the function and leaves the table on top again.
    lua_setfield(L, -2, "VertexPushHeight");
}

} // namespace EDIT
