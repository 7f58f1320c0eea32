/*
 * Height brushes paint a per-sample weight from 0 to 1 over the terrain and compute new heights
 * from a copy taken at the start of the stroke, not from the live map. A begin call takes that
 * copy and reads the brush settings, draw calls stamp weights along the cursor's path and rewrite
 * heights, and the end call turns copy and live map into an edit op. The weights and copies live
 * in the global editor, so brushes in one stroke share them. A combining brush forwards the three
 * calls to two parts, which a Lua function chooses.
 */
#include "edHeightBrushes.h"

#include "edPlaceBrush.h"

#include <algorithm>
#include <cmath>

#include "Kesh/collision/colWalkable.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGeom2D.h"
#include "edEditor.h"
#include "edPlaceBrush.h"
#include "edRaster.h"
#include "edTerrainOps.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

// Cap for written heights: below 65535, so the conversion to uint16_t in WriteHeights cannot wrap.
constexpr float fMaxHeight = 64999.0f;

bool IsValidX(const Tamb::Point& p) { return p.x != Tamb::nInvalidZ; }

// Works in 64 bits because p plus or minus r can leave the int32 range. Point (1000, 2000) with r
// 300 gives (700, 1700) to (1300, 2300).
Tamb::Box SquareAround(const Tamb::Point& p, int32_t r)
{
    const int64_t x0 = int64_t(p.x) - r, y0 = int64_t(p.y) - r, x1 = int64_t(p.x) + r, y1 = int64_t(p.y) + r;
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
    return Tamb::Box(Tamb::Point(c(x0), c(y0)), Tamb::Point(c(x1), c(y1)));
}

// The part of a box on the map: the realm's refreshes take map boxes.
Tamb::Box OnMap(const Tamb::Box& b, const Kesh::Terrain& t)
{
    return Tamb::Box(Tamb::Point(std::clamp(b.min.x, 0, t.GetMapWidth()), std::clamp(b.min.y, 0, t.GetMapHeight())),
                     Tamb::Point(std::clamp(b.max.x, 0, t.GetMapWidth()), std::clamp(b.max.y, 0, t.GetMapHeight())));
}

} // namespace

// Borrows raw pointers into the editor's buffers, so those must not be reallocated while the brush
// is active. The drawing methods test m_pSnapshot and do nothing while it is null.
void HeightBrushBase::Activate(Kesh::Terrain* pTerrain)
{
    m_pTerrain = pTerrain;
    Editor* e = GetGlobalEditor();
    if (!e || !pTerrain || e->m_heightSnapshot.empty())
        return;
    m_pSnapshot = e->m_heightSnapshot.data();
    m_pXorSnapshot = e->m_pHeightXorSnapshot.get();
    m_pWeights = e->m_weights.data();
    m_pPassMask = e->m_passMask.empty() ? nullptr : e->m_passMask.data();
    m_nInner = m_nOuter = 0;
}

void HeightBrushBase::Deactivate()
{
    m_pTerrain = nullptr;
    m_pSnapshot = nullptr;
    m_pXorSnapshot = nullptr;
    m_pWeights = nullptr;
    m_pPassMask = nullptr;
}

// Runs its body once per stroke number. In a combined stroke the first part may already have
// stamped weights and changed heights when the second begins; copying again would record the
// changed ground and wipe those weights. Stroke number 0 never counts as already copied.
void TakeStrokeSnapshot(Editor& e, const Kesh::Terrain& t, uint16_t* pSnapshot, Kesh::HeightXorGrid* pXorSnapshot,
                        float* pWeights, float* pPassMask)
{
    if (e.m_uSnapshotStroke == e.m_uStroke && e.m_uStroke != 0)
        return;
    e.m_uSnapshotStroke = e.m_uStroke;
    const size_t nSamples = size_t(t.GetHMapWidth()) * size_t(t.GetHMapHeight());
    std::copy_n(t.GetHeightMap(), nSamples, pSnapshot);
    if (pXorSnapshot && t.GetHeightXor())
        pXorSnapshot->CopyFrom(*t.GetHeightXor());
    std::fill_n(pWeights, nSamples, 0.0f);
    if (pPassMask)
        std::fill_n(pPassMask, size_t(t.GetPassWidth()) * size_t(t.GetPassHeight()), 0.0f);
}

// Radii and strength are read here and kept for the stroke, so a settings change while drawing
// takes effect at the next one.
void HeightBrushBase::OnBeginDraw(const Tamb::Point& pos)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || !m_pSnapshot)
        return;
    TakeStrokeSnapshot(*e, *t, m_pSnapshot, m_pXorSnapshot, m_pWeights, m_pPassMask);
    m_nInner = e->m_State.BrushInnerRadius;
    m_nOuter = e->m_State.BrushOuterRadius;
    m_nStrength = e->m_State.BrushStrength;
    m_ptPrev = m_ptLast = pos;
    m_changed = SquareAround(pos, m_nOuter);
}

void HeightBrushBase::OnDraw(const Tamb::Point& p)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot || !IsValidX(p) || !IsValidX(m_ptPrev))
        return;
    const float fStep = float(m_nStrength) * Kesh::Vars::EditorState_BrushStrengthMultiplier.m_fValue;
    // Weights build up over repeated stamps but stop at 1, which bounds the total change. With a
    // step of 0.25 and w of 0.5, a stamp adds 0.125, so the eighth reaches 1.
    auto add = [fStep](float w, float& v) { v = std::min(v + fStep * w, 1.0f); };
    StampSegment(m_pWeights, t->GetHMapWidth(), t->GetHMapHeight(), 100, m_ptPrev, p, m_nInner, m_nOuter, add, true);
    const bool bClearPass = Kesh::Vars::EditorState_HeightOperationClearsForcedPassability.m_nValue != 0;
    if (bClearPass && m_pPassMask)
    {
        // Clips copies, because the unclipped end points are still needed for the changed box
        // below.
        Tamb::Point a = m_ptPrev, b = p;
        if (ClipSegmentToMapBox(a, b))
        {
            // The passability grid starts one border in from the map origin and has cells of 50
            // units, against 100 for height samples, hence the shift and the other scale.
            const Tamb::Point d(t->GetBorder(), t->GetBorder());
            const float fThreshold = Kesh::Vars::EditorState_PassabilityThreshold.m_fValue;
            // Leaves 1 or 0 and no fraction. With a threshold of 0.5 and a step of 0.8, a cell at
            // 0 stays 0 for w 0.5 (0.4) and becomes 1 for w 0.75 (0.6).
            auto pass = [fStep, fThreshold](float w, float& v) { v = v + fStep * w > fThreshold ? 1.0f : 0.0f; };
            StampSegment(m_pPassMask, t->GetPassWidth(), t->GetPassHeight(), 50, a - d, b - d, m_nInner, m_nOuter,
                         pass, true);
        }
    }
    Tamb::Box seg;
    const Tamb::Box a = SquareAround(m_ptPrev, m_nOuter), b = SquareAround(p, m_nOuter);
    seg.AddPoint(a.max);
    seg.AddPoint(a.min);
    seg.AddPoint(b.max);
    seg.AddPoint(b.min);
    if (!IsSetHeight())
    {
        Apply();
        t->AddHeightDirtyBox(OnMap(seg, *t));
        t->AddPassDirtyBox(OnMap(seg, *t));
        m_changed.AddBox(seg);
    }
    else
    {
        Apply();
        m_changed.AddBox(seg);
        // SetHeightBrush::Apply only writes heights, so the overrides are cleared here;
        // ChangeHeightBrush clears them in its own Apply.
        if (bClearPass)
            ClearForcedPassability(m_changed);
        t->AddHeightDirtyBox(OnMap(seg, *t));
        t->AddPassDirtyBox(OnMap(seg, *t));
    }
    // The start point trails by one call, so successive segments overlap: after beginning at A,
    // draws to B, C and D stamp A-B, A-C and B-D.
    m_ptPrev = m_ptLast;
    m_ptLast = p;
    if (Kesh::Realm* r = CurrentRealm())
        r->ResetObjectsZInBox(OnMap(seg, *t));
}

// Builds the edit op from the stroke's copy as the old state and the live map as the new one,
// within m_changed. An op already in pOp is released before being replaced.
void HeightBrushBase::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return;
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(OnMap(m_changed, *t), 0xFFFFFFFFu);
    if (pOp)
        pOp->Release();
    pOp = MakeHeightEditOp(m_pSnapshot, m_pXorSnapshot, t->GetHeightMap(), t->GetHeightXor(), m_changed,
                           t->GetMapWidth(), t->GetMapHeight());
}

// Recomputes each sample in m_changed from the copy and its weight, so repeated calls in a stroke
// do not compound.
void HeightBrushBase::WriteHeights()
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return;
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    // World units to sample indices, both ends inclusive: x from 250 to 730 covers samples 2 to 7.
    const int32_t x0 = std::max(m_changed.min.x / 100, 0), x1 = std::min(m_changed.max.x / 100, w - 1);
    const int32_t y0 = std::max(m_changed.min.y / 100, 0), y1 = std::min(m_changed.max.y / 100, h - 1);
    const bool bWalk = Kesh::Vars::EditorState_HeightOperationLimitsToWalkables.m_nValue != 0 &&
                       Kesh::IsWalkableGridReady() && Kesh::HasWalkableBlocksInBox(m_changed);
    uint16_t* pMap = t->GetHeightMap();
    Kesh::HeightXorGrid* pXor = t->GetHeightXor();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const int64_t k = int64_t(y) * w + x;
            float f = 0.0f;
            if (!NewHeight(float(m_pSnapshot[k]), m_pWeights[k], f))
                continue;
            // Truncation toward zero, then the cap; NaN counts as 0.
            uint16_t u = !(f > 0.0f) ? 0 : f >= fMaxHeight ? uint16_t(fMaxHeight) : uint16_t(int32_t(f));
            // Where a walkable surface has an owner, the ground stays at least one unit under it:
            // z 1200 caps the sample at 1199. Without an owner there is no cap.
            if (bWalk)
            {
                Tamb::Point pt(100 * x, 100 * y);
                Kesh::GameObject* pOwner = nullptr;
                const int32_t z = Kesh::GetWalkableZ(pt, &pOwner);
                if (pOwner)
                    u = std::min(u, uint16_t(z - 1));
            }
            // Writing a height also zeroes its entry here, so the stroke copies this grid too and
            // hands both states to the edit op.
            if (pXor)
                pXor->Set(x, y, 0);
            pMap[k] = u;
        }
}

void HeightBrushBase::ClearForcedPassability(const Tamb::Box& box)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pPassMask)
        return;
    const Tamb::Box b = OnMap(box, *t);
    t->SetPassOverrideBox(t->GetForcePassableGrid(), b, m_pPassMask, t->GetPassWidth(), 0);
    t->SetPassOverrideBox(t->GetForceImpassableGrid(), b, m_pPassMask, t->GetPassWidth(), 0);
}

void ChangeHeightBrush::Activate(Kesh::Terrain* pTerrain)
{
    HeightBrushBase::Activate(pTerrain);
    m_nHeightChange = 0;
}

// The height change must be set before OnDraw, whose Apply uses it. Drawing at once lets a single
// click change the ground.
void ChangeHeightBrush::OnBeginDraw(const Tamb::Point& pos)
{
    HeightBrushBase::OnBeginDraw(pos);
    Editor* e = GetGlobalEditor();
    if (!e || !m_pTerrain || !m_pSnapshot)
        return;
    m_nHeightChange = e->m_State.BrushHeightChange;
    OnDraw(pos);
    Kesh::Vars::EditorState_BrushOperationExecuted.Set(1);
}

// Change 100 at weight 0.25 on a snapshot of 5000 gives 5025. It accepts weight 0 too, so
// untouched samples in the box are rewritten from their snapshot height.
bool ChangeHeightBrush::NewHeight(float fSnapshot, float fWeight, float& fOut)
{
    fOut = float(m_nHeightChange) * fWeight + fSnapshot;
    return true;
}

void ChangeHeightBrush::Apply()
{
    WriteHeights();
    if (Kesh::Vars::EditorState_HeightOperationClearsForcedPassability.m_nValue != 0)
        ClearForcedPassability(m_changed);
}

void SetHeightBrush::Activate(Kesh::Terrain* pTerrain)
{
    HeightBrushBase::Activate(pTerrain);
    m_uTarget = 0xFFFF;
}

void SetHeightBrush::OnBeginDraw(const Tamb::Point& pos)
{
    HeightBrushBase::OnBeginDraw(pos);
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || !m_pSnapshot)
        return;
    // With Control held the stored height is the target; otherwise the ground height at pos
    // becomes the target and is stored for later strokes.
    if (Tamb::Terminal::IsKeyDown(vkControl))
        m_uTarget = uint16_t(e->m_State.BrushHeightChange);
    else
    {
        m_uTarget = uint16_t(Kesh::InterpolateHeightMap(pos, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight()));
        e->m_State.BrushHeightChange = m_uTarget;
        e->m_State.Store();
    }
    Kesh::Vars::EditorState_BrushOperationExecuted.Set(1);
}

// Blends toward the target: snapshot 2000, target 3000 and weight 0.25 give 2250, and weight 1
// reaches 3000. Weight 0 is refused, so such samples keep both their height and their XOR entry.
bool SetHeightBrush::NewHeight(float fSnapshot, float fWeight, float& fOut)
{
    if (fWeight == 0.0f)
        return false;
    fOut = (float(m_uTarget) - fSnapshot) * fWeight + fSnapshot;
    return true;
}

void SetHeightBrush::Apply() { WriteHeights(); }

void CombineBrush::OnBeginDraw(const Tamb::Point& pos)
{
    for (IEditBrush* p : {m_first.Get(), m_second.Get()})
        if (p)
            p->OnBeginDraw(pos);
}

void CombineBrush::OnDraw(const Tamb::Point& pos)
{
    for (IEditBrush* p : {m_first.Get(), m_second.Get()})
        if (p)
            p->OnDraw(pos);
}

// Each part fills its own op, and the two are joined so the stroke yields one. The local
// references are released afterwards, so the tuple must hold its own. If neither part made an op,
// pOp becomes null.
void CombineBrush::OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp)
{
    IEditOp* a = nullptr;
    IEditOp* b = nullptr;
    if (m_first)
        m_first->OnEndDraw(pos, a);
    if (m_second)
        m_second->OnEndDraw(pos, b);
    if (pOp)
        pOp->Release();
    pOp = a || b ? MakeTupleEditOp(a, b) : nullptr;
    if (a)
        a->Release();
    if (b)
        b->Release();
}

namespace {

// Takes a part number (1 or 2) and a brush type. Wrong arguments report an error and return nil;
// if the current brush is not a CombineBrush, nothing happens.
int l_SetCombineBrush(lua_State* L)
{
    if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "EDIT::l_SetCombineBrush", "", 1);
        lua_pushnil(L);
        return 1;
    }
    Editor* e = GetGlobalEditor();
    auto* pCombine = e ? dynamic_cast<CombineBrush*>(e->m_pCurrentBrush.Get()) : nullptr;
    if (!pCombine)
        return 0;
    const double dPart = std::floor(lua_tonumber(L, 1)), dType = std::floor(lua_tonumber(L, 2));
    // Converting an out-of-range double to int32_t is undefined, so such values, and NaN, become
    // type 0.
    const int32_t nType = dType >= -2147483648.0 && dType <= 2147483647.0 ? int32_t(dType) : 0;
    bool bFound = false;
    // bFound decides, not p: an unknown type is pointed at pCombine so that it takes the early
    // return below.
    IEditBrush* p = e->BrushForType(nType, bFound);
    if (!bFound)
        p = pCombine;
    // A combine brush inside itself would recurse at the next stroke and hold itself alive:
    // such a call leaves the part as it was.
    if (p == pCombine)
        return 0;
    // Assigned for either outcome, so a true left by an earlier call does not linger.
    if (auto* pPlace = dynamic_cast<PlaceObjectsBrush*>(p))
        pPlace->m_bEnrichTerrain = nType == Kesh::Vars::const_ebtEnrichTerrain.m_nValue;
    if (dPart == 1.0)
        pCombine->m_first = p;
    else if (dPart == 2.0)
        pCombine->m_second = p;
    return 0;
}

} // namespace

// Expects the receiving table on top of the stack and leaves it there, since lua_setfield pops the
// function.
void RegisterCombineLua(lua_State* L)
{
    lua_pushcfunction(L, l_SetCombineBrush);
    lua_setfield(L, -2, "SetCombineBrush");
}

} // namespace EDIT
