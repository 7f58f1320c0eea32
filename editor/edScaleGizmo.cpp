/*
 * Scales the selected objects while a face of a pyramid at their centre is dragged, or by a
 * script's percentage. Each cursor draw refreshes the centre, the gizmo's scale and the pyramid's
 * geometry, and the press tests the mouse ray against that geometry, so picking relies on an
 * earlier draw. A press that hits records handles, scales and positions in parallel arrays. Each
 * later step computes from those arrays and not from the step before, and the release builds the
 * undo operation from them. Invalidation is deferred from the hit to the release, so the two must
 * stay paired.
 */
#include "edScaleGizmo.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/debug/reGr.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edUndo.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// A face's corners, and the corners each edge runs between.
constexpr int s_aFaces[4][3] = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}};
constexpr int s_aEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {3, 1}, {3, 2}};

Vec3 SgMul(const Vec3& v, float f) { return Vec3{v.x * f, v.y * f, v.z * f}; }

// Scripts reach the factor through engine variables: huge and not-a-number values saturate
// instead of overflowing the conversions.
int64_t SgSaturate(double d, int64_t nMin, int64_t nMax)
{
    // The comparison is negated on purpose: not-a-number compares false with everything, so it
    // enters this branch and becomes 0 instead of reaching the integer cast.
    if (!(d > double(nMin)))
        return std::isnan(d) ? 0 : nMin;
    // Strictly below, because INT64_MAX becomes 2^63 as a double; a value equal to that no longer
    // fits the cast and has to take nMax.
    return d < double(nMax) ? int64_t(d) : nMax;
}

int32_t SgCoord(int64_t n) { return int32_t(SgSaturate(double(n), INT32_MIN, INT32_MAX)); }

// About the centre by p percent, truncating toward zero; the height stays invalid when either is.
Tamb::Point SgScaledAbout(const Tamb::Point& start, const Tamb::Point& c, int64_t p)
{
    // Start 250 about centre 100 at 150 percent gives 150 * 150 / 100 + 100 = 325. The caller
    // keeps p within 32 bits, so its product with the difference of two 32-bit coordinates still
    // fits in 64.
    auto one = [p](int32_t s, int32_t m) { return SgCoord((int64_t(s) - m) * p / 100 + m); };
    const bool bZ = start.z != Tamb::nInvalidZ && c.z != Tamb::nInvalidZ;
    return Tamb::Point(one(start.x, c.x), one(start.y, c.y), bZ ? one(start.z, c.z) : Tamb::nInvalidZ);
}

bool SgAltDown()
{
    for (int32_t k : {0x12, 0xA4, 0xA5})
        if (Tamb::Terminal::IsKeyDown(k))
            return true;
    return false;
}

// The cursor's height in the client, -1 at the top edge, 0 at the middle.
float SgCursorHeight()
{
    const Tamb::Point m = Tamb::GetMousePos();
    float x = 0.0f, y = 0.0f;
    Tamb::ClientToNormalized(m.x, m.y, x, y);
    return y;
}

// The cast holds only because the current brush is first found to be the very object in the
// bsGizmoScale slot. With another brush active the result is null and the script call does
// nothing.
GizmoScaleBrush* CurrentSgBrush()
{
    Editor* e = GetGlobalEditor();
    if (!e || !e->m_pCurrentBrush || e->m_pCurrentBrush.Get() != e->m_apBrushes[bsGizmoScale].Get())
        return nullptr;
    return static_cast<GizmoScaleBrush*>(e->m_pCurrentBrush.Get());
}

} // namespace

// For S = 1 the base corners are (0, 1.73, 0), (-1.5, -0.87, 0) and (1.5, -0.87, 0), so the base
// edges are 3 long, and the apex stands at z = 2.65.
void BuildPyramidPoints(float S, Vec3 (&c)[4])
{
    const float a = S * 1.7320508f;
    const float fSin = std::sin(2.0943952f), fCos = std::cos(2.0943952f);
    c[0] = Vec3{0.0f, a, 0.0f};
    c[1] = Vec3{-a * fSin, a * fCos, 0.0f};
    c[2] = Vec3{a * fSin, a * fCos, 0.0f};
    c[3] = Vec3{0.0f, 0.0f, a + 0.9155542f * S};
}

void GizmoScaleBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_pTerrain = pTerrain;
    m_fFactor = 1.0f;
    m_bDragging = false;
}

void GizmoScaleBrush::Deactivate() {}

// m_fScale has to be current before this runs. The drag factor is left out here and multiplied in
// by the draw functions, so a drag leaves the mesh itself unchanged.
void GizmoScaleBrush::RebuildPyramid()
{
    const float s = m_fScale;
    BuildPyramidPoints(V::const_PyramidSize.m_fValue * s, m_corners);
    const float r = V::const_PyramidSideRadius.m_fValue * s;
    for (int i = 0; i < 6; ++i)
        BuildCylinderMesh(m_edges[i], r, r, m_corners[s_aEdges[i][0]], m_corners[s_aEdges[i][1]],
                          V::const_PyramidSideSlices.m_nValue);
}

// A ray through the pyramid crosses a front and a back face, so all four are tested and the hit
// nearest to the eye wins. The corners are offset by the centre for the test, but m_face keeps
// them relative, because DrawPickedFace is handed the centre separately. A miss leaves m_hit and
// m_face untouched.
bool GizmoScaleBrush::PickFace(const Vec3& eye, const Vec3& dir)
{
    const Vec3 c = GizmoFromWorld(m_centre);
    bool bTaken = false;
    float fBest = 0.0f;
    for (const auto& f : s_aFaces)
    {
        const Vec3 a = Vec3Add(c, m_corners[f[0]]), b = Vec3Add(c, m_corners[f[1]]), d = Vec3Add(c, m_corners[f[2]]);
        Vec3 hit;
        if (!PickTriangle(eye, dir, a, b, d, 1.0f, &hit))
            continue;
        const Vec3 v = Vec3Sub(hit, eye);
        const float fDist = std::sqrt(Vec3Dot(v, v));
        if (bTaken && !(fDist < fBest))
            continue;
        bTaken = true;
        fBest = fDist;
        m_hit = hit;
        for (int i = 0; i < 3; ++i)
            m_face[i] = m_corners[f[i]];
    }
    return bTaken;
}

void GizmoScaleBrush::RecordStartState()
{
    // Emptied before the null test, so that without a selection a later step finds no objects
    // instead of those of the previous drag.
    m_aStartScales.clear();
    m_aStartPositions.clear();
    m_aStartObjects.clear();
    if (!m_pSelection)
        return;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
    {
        m_aStartScales.push_back(int32_t(it.Get()->m_nScale));
        m_aStartPositions.push_back(it.Get()->GetPos());
        m_aStartObjects.push_back(it.Get()->m_hHandle);
    }
}

void GizmoScaleBrush::OnBeginDraw(const Tamb::Point& pos)
{
    m_centre = Kesh::ObjList::GetCenter(FilterSelection());
    // Read once at the press: pressing or releasing ALT later does not change the running drag.
    m_bPositionsToo = SgAltDown();
    m_bDragging = false;
    Vec3 eye, dir;
    if (GetGizmoRay(eye, dir))
        m_bDragging = PickFace(eye, dir);
    if (!m_bDragging)
    {
        CallGizmoMissed(pos);
        return;
    }
    m_fStartHeight = SgCursorHeight();
    // The longer way from the press to the top (-1) or bottom (1) edge, so at least 1 for a press
    // inside the window. A press at 0.5 gives max(0.5, 1.5) = 1.5.
    m_fRange = std::max(1.0f - m_fStartHeight, 1.0f + m_fStartHeight);
    CallOnGizmoOperationInit(m_centre);
    RecordStartState();
    // The frames of a drag move the centre with the objects; positions scale about the press's.
    m_dragCentre = m_centre;
    BeginDeferInvalidate();
}

float GizmoScaleBrush::FactorAt(float fY) const
{
    // Upwards the factor runs from 1 to fMax, downwards it falls by only t / fMax. With fMax = 4
    // and a press at mid-height (range 1), the cursor at -0.5 gives 1 + 3 * 0.5 = 2.5, and at 0.5
    // it gives 1 - 0.5 / 4 = 0.875.
    const float t = (m_fStartHeight - fY) / m_fRange;
    const float fMax = V::const_MaxSingleScale.m_fValue;
    return t >= 0.0f ? 1.0f + (fMax - 1.0f) * t : 1.0f + t / fMax;
}

void GizmoScaleBrush::ApplyDragFactor(float fFactor)
{
    int32_t nMin = 0, nMax = 0;
    if (!GizmoScaleLimits(nMin, nMax))
        return;
    const int64_t p = SgSaturate(std::trunc(double(fFactor) * 100.0), INT32_MIN, INT32_MAX);
    std::vector<Kesh::GameObject*> cb;
    std::vector<int64_t> olds, news;
    for (size_t i = 0; i < m_aStartObjects.size(); ++i)
    {
        Kesh::GameObject* o = Kesh::ResolveHandle(m_aStartObjects[i]);
        if (!o || !o->IsAlive())
            continue;
        // The product in single precision, as the factor is.
        const int32_t n = ClampGizmoScale(std::trunc(float(m_aStartScales[i]) * fFactor), nMin, nMax);
        // The old scale must be read before SetScale below. It is the scale before this step, not
        // the one at the press.
        if (o->m_uClassFlags & Kesh::cfEditorCallback)
        {
            cb.push_back(o);
            olds.push_back(o->m_nScale);
            news.push_back(n);
        }
        o->SetScale(n);
        if (m_bPositionsToo)
            o->SetPos(SgScaledAbout(m_aStartPositions[i], m_dragCentre, p), o->GetTime(), 0);
    }
    lua_State* L = Kesh::g_pLuaState;
    if (cb.empty() || !L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, "EditorCallbackScale");
    Kesh::LuaPushObjList(L, cb);
    Kesh::LuaPushIntArray(L, olds);
    Kesh::LuaPushIntArray(L, news);
    Kesh::LuaPCall(L, "Msg", 5, 0);
    lua_settop(L, nTop);
}

float GizmoScaleBrush::GetReportedScale()
{
    if (m_pSelection && m_pSelection->size() == 1)
        if (Kesh::GameObject* o = Kesh::ResolveHandle((*m_pSelection)[0]); o && o->IsAlive())
            return float(o->m_nScale);
    return m_fFactor + 1.0f;
}

void GizmoScaleBrush::OnDraw(const Tamb::Point&)
{
    if (!m_bDragging)
        return;
    m_fFactor = FactorAt(SgCursorHeight());
    ApplyDragFactor(m_fFactor);
    // Sent after ApplyDragFactor, because with a single object the report reads the scale just
    // set.
    if (Kesh::g_pLuaState)
        Kesh::LuaCallWithInt("editor", "OnGizmoScaleFactor",
                             SgSaturate(std::trunc(double(GetReportedScale())), INT64_MIN, INT64_MAX));
}

void GizmoScaleBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    if (!m_bDragging)
        return;
    EndDeferInvalidate();
    m_bDragging = false;
    m_fFactor = 1.0f;
    CallOnGizmoOperationDone();
    // The objects whose start values were recorded: the selection may also hold empty and stale
    // handles, which the undo data leaves out.
    Kesh::ObjList started;
    started.assign(m_aStartObjects.begin(), m_aStartObjects.end());
    if (!m_bPositionsToo)
    {
        pOp = MakeScaleObjectsEditOp(started, m_aStartScales);
        return;
    }
    std::vector<int32_t> heights;
    for (const Tamb::Point& p : m_aStartPositions)
        heights.push_back(p.z);
    IEditOp* pMove = MakeGizmoMoveObjectsEditOp(started, m_aStartPositions);
    IEditOp* pScale = MakeScaleObjectsEditOp(started, m_aStartScales);
    IEditOp* pHeights = MakeVertGizmoMoveObjectsEditOp(started, heights);
    pOp = MakeTupleEditOp(pMove, pScale, pHeights);
    // Released only after the tuple has been built from the parts; pOp itself goes to the caller.
    pMove->Release();
    pScale->Release();
    pHeights->Release();
}

void GizmoScaleBrush::ApplyScriptScale(double f)
{
    if (std::isnan(f))
        return;
    for (size_t i = 0; i < m_aStartObjects.size(); ++i)
    {
        Kesh::GameObject* o = Kesh::ResolveHandle(m_aStartObjects[i]);
        if (!o || !o->IsAlive())
            continue;
        const int32_t nStart = m_aStartScales[i];
        // Truncation can swallow a small change: 5 * 1.1 = 5.5 is cut back to 5, so it is pushed
        // on to 6. Otherwise repeated small steps would never move a small scale.
        double n = std::trunc(double(nStart) * f);
        if (n == double(nStart))
            n += f > 1.0 ? 1.0 : -1.0;
        o->SetScale(ClampGizmoScale(n, 0, 255));
    }
}

void GizmoScaleBrush::ScaleByPercent(double fPercent)
{
    // The start state is recorded anew on each call, so calls compound: 150 percent twice takes a
    // scale of 100 to 150 and then to 225.
    FilterSelection();
    RecordStartState();
    ApplyScriptScale((fPercent - 100.0) * 0.01 + 1.0);
}

void GizmoScaleBrush::DrawCursor(const Tamb::Point&, int32_t, int32_t, int32_t)
{
    m_centre = Kesh::ObjList::GetCenter(FilterSelection());
    Vell::GrReset();
    Vell::GrSetDepthWrite(true);
    UpdateScale(m_centre);
    RebuildPyramid();
    DrawGizmo(GizmoFromWorld(m_centre));
    Vell::GrReset();
}

void GizmoScaleBrush::DrawGizmo(const Vec3& centre)
{
    DrawEdges(centre);
    if (m_bDragging)
        DrawPickedFace(centre);
}

void GizmoScaleBrush::DrawEdges(const Vec3& centre)
{
    const uint32_t u = uint32_t(V::const_PyramidColor.m_nValue);
    for (const GizmoPoints& e : m_edges)
    {
        m_scratch.clear();
        for (const Vec3& p : e)
            m_scratch.push_back(SgMul(p, m_fFactor));
        DrawGizmoStrip(centre, m_scratch, u);
    }
}

void GizmoScaleBrush::DrawPickedFace(const Vec3& centre)
{
    m_scratch.clear();
    for (const Vec3& p : m_face)
        m_scratch.push_back(SgMul(p, m_fFactor));
    DrawGizmoFan(centre, m_scratch, uint32_t(V::const_SelectedSideColor.m_nValue));
}

// ---- script functions ----

namespace {

int l_GizmoScaleObjects(lua_State* L)
{
    // The type itself is tested, so a string holding a number is refused too. An error returns
    // nil, while the other paths return nothing.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "EDIT::l_GizmoScaleObjects", "", 1);
        lua_pushnil(L);
        return 1;
    }
    const double fPercent = lua_isinteger(L, 1) ? double(lua_tointeger(L, 1)) : std::floor(lua_tonumber(L, 1));
    GizmoScaleBrush* b = CurrentSgBrush();
    if (!b)
        return 0;
    b->ScaleByPercent(fPercent);
    Kesh::ObjList started;
    started.assign(b->m_aStartObjects.begin(), b->m_aStartObjects.end());
    IEditOp* pOp = MakeScaleObjectsEditOp(started, b->m_aStartScales);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    // Done whether or not there was a queue to push to, so the operation does not leak without
    // one.
    pOp->Release();
    return 0;
}

} // namespace

void RegisterScaleGizmoLuaFunctions(lua_State* L)
{
    lua_pushcfunction(L, l_GizmoScaleObjects);
    lua_setfield(L, -2, "GizmoScaleObjects");
}

} // namespace EDIT
