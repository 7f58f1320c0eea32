/*
 * Paints terrain types and passability overrides in strokes, each of which ends as one undo
 * operation. A stroke copies the live map when it begins, changes that map point by point while
 * growing a box around what it may have touched, and at the end hands copy, map and box to the
 * operation. The type brush gathers a weight per cell and chooses types in Apply, while the
 * passability brush writes its flags straight into the grids. Activate must run first, since it
 * makes the buffers that a stroke refills.
 */
#include "edTypeBrushes.h"

#include <algorithm>
#include <cmath>

#include "Kesh/input/inTerminal.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "edBrushImages.h"
#include "edBrushUtil.h"
#include "edEditor.h"
#include "edRaster.h"
#include "edTerrainOps.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

namespace V = Kesh::Vars;

constexpr uint32_t uTypeFlag = Kesh::riType;
constexpr uint32_t uPassFlag = 8;

} // namespace

// ---- the terrain type brush ----

TerrainTypeBrush::TerrainTypeBrush() : m_fVerticalThreshold(V::const_VerticalTextureZThreshold.m_fValue) {}

// Sizes the copies and the weights for this terrain. A stroke refills them but does not resize
// them, so the brush has to be activated again when the type map changes size. With no terrain or
// no type map they stay empty, and the stroke methods then do nothing.
void TerrainTypeBrush::Activate(Kesh::Terrain* pTerrain)
{
    Deactivate();
    m_pTerrain = pTerrain;
    m_nHorizontalType = m_nVerticalType = m_nStartType = m_nRadius = 0;
    if (GetGlobalEditor())
        m_nLastTypeIndex = Kesh::GetTerrainTypeCount() - 1;
    if (pTerrain && pTerrain->GetTypeMap())
    {
        const size_t n = size_t(pTerrain->GetTMapWidth()) * size_t(pTerrain->GetTMapHeight());
        m_typeSnapshot.assign(pTerrain->GetTypeMap(), pTerrain->GetTypeMap() + n);
        if (pTerrain->GetTypeXor())
            m_pTypeXorSnapshot.reset(pTerrain->GetTypeXor()->Clone());
        m_weights.assign(n, 0.0f);
    }
}

void TerrainTypeBrush::Deactivate()
{
    m_typeSnapshot = {};
    m_pTypeXorSnapshot.reset();
    m_weights = {};
    m_pTerrain = nullptr;
}

void TerrainTypeBrush::OnBeginDraw(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || m_typeSnapshot.empty())
        return;
    // Refreshes asked for during the stroke are held back until OnEndDraw lifts the deferral.
    if (Kesh::Realm* r = CurrentRealm())
        r->BeginDeferInvalidate();
    std::copy_n(t->GetTypeMap(), m_typeSnapshot.size(), m_typeSnapshot.data());
    if (m_pTypeXorSnapshot && t->GetTypeXor())
        m_pTypeXorSnapshot->CopyFrom(*t->GetTypeXor());
    std::fill(m_weights.begin(), m_weights.end(), 0.0f);
    m_ptPrev = m_ptSecond = m_ptStart = p;
    m_nRadius = e->m_State.BrushOuterRadius;
    m_nHorizontalType = e->m_State.BrushHorizontalTerrainType;
    m_nVerticalType = e->m_State.BrushVerticalTerrainType;
    m_nStartType = 0;
    // Apply uses the length of this list, not its values, to derive its brightness threshold. When
    // the global is not a table, the list from the previous stroke stays in use.
    if (lua_State* L = Kesh::g_pLuaState)
    {
        // Raw reads: a script's metamethods cannot raise in the middle of a stroke.
        if (lua_getglobal(L, "edTerrainTypeIndices") == LUA_TTABLE)
        {
            const lua_Unsigned n = lua_rawlen(L, -1);
            m_vTypeIndices.clear();
            for (lua_Unsigned i = 1; i <= n; ++i)
            {
                lua_rawgeti(L, -1, lua_Integer(i));
                const double d = lua_type(L, -1) == LUA_TNUMBER ? std::floor(lua_tonumber(L, -1)) : 0.0;
                m_vTypeIndices.push_back(d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    // World units become cells by dividing by 100: a press at (250, 130) reads column 2 of row 1.
    // Off the map the start type stays 0.
    const int32_t cx = p.x / 100, cy = p.y / 100;
    if (cx >= 0 && cy >= 0 && cx < t->GetTMapWidth() && cy < t->GetTMapHeight())
        m_nStartType = t->GetTypeMap()[int64_t(cy) * t->GetTMapWidth() + cx];
    m_changed = bu::SquareAround(p, m_nRadius);
    OnDraw(p);
    V::EditorState_BrushOperationExecuted.Set(1);
}

void TerrainTypeBrush::OnDraw(const Tamb::Point& p)
{
    Kesh::Terrain* t = m_pTerrain;
    // A point equal to the previous one is dropped, so weight builds up with movement and not with
    // time.
    if (!t || m_weights.empty() || !bu::HasX(p) || !bu::HasX(m_ptPrev) || p == m_ptPrev)
        return;
    // Adds a flat 1, so a cell crossed again in the same stroke keeps gaining weight and can pass
    // the pattern test in Apply later.
    auto add = [](float, float& v) { v += 1.0f; };
    StampSegment(m_weights.data(), t->GetTMapWidth(), t->GetTMapHeight(), 100, m_ptPrev, p, m_nRadius, m_nRadius, add,
                 false);
    // The box must grow before Apply, which looks no further than m_changed.
    bu::Unite(m_changed, bu::SquareAround(p, m_nRadius));
    Apply();
    // The refresh covers just the segment from the previous point to this one, widened by the
    // radius and one cell. The sums are done in 64 bits and then clamped, so they cannot wrap.
    const int64_t g = int64_t(m_nRadius) + 100;
    Tamb::Box dirty;
    for (const Tamb::Point& q : {m_ptPrev, p})
    {
        dirty.AddPoint(Tamb::Point(bu::Sat(q.x + g), bu::Sat(q.y + g)));
        dirty.AddPoint(Tamb::Point(bu::Sat(q.x - g), bu::Sat(q.y - g)));
    }
    const Tamb::Box onMap = bu::OnMap(dirty, *t);
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(onMap, uTypeFlag);
    t->AddTypeDirtyBox(onMap);
    // Moved on last, since the stamp and the refresh box both need the old point.
    m_ptPrev = p;
}

void TerrainTypeBrush::OnEndDraw(const Tamb::Point& p, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || m_typeSnapshot.empty())
        return;
    // Ends the deferral and runs the refreshes the stroke collected (config.NoPassability
    // keeps the realm deferred).
    if (Kesh::Realm* r = CurrentRealm())
        r->SetDeferInvalidate(0);
    OnDraw(p);
    // The reference to an earlier operation is given up before pOp is overwritten; the early
    // return above leaves pOp as it was.
    if (pOp)
        pOp->Release();
    // Painting takes the cells up to max / 100 inclusive; the operation's box (max exclusive)
    // must reach them too, or their undo would be lost.
    Tamb::Box box = m_changed;
    // With a max.x of 300 Apply paints column 3, which begins at 300; 301 brings that column
    // inside the exclusive box.
    box.max.x = bu::Sat(int64_t(box.max.x) + 1);
    box.max.y = bu::Sat(int64_t(box.max.y) + 1);
    pOp = MakeTypeEditOp(m_typeSnapshot.data(), m_pTypeXorSnapshot.get(), t->GetTypeMap(), t->GetTypeXor(), box,
                         t->GetMapWidth(), t->GetMapHeight());
}

// Goes over the whole stroke box on each call, not just the newest segment, and writes a cell once
// its weight and the pattern's brightness together reach a threshold.
void TerrainTypeBrush::Apply()
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || m_weights.empty())
        return;
    const int32_t w = t->GetTMapWidth(), h = t->GetTMapHeight();
    // Both ends are inclusive. With w = 5, a box from 250 to 730 gives columns 2 to 4, and one
    // from 900 to 1200 gives 9 to 4, so the loop does not run.
    const int32_t x0 = std::max(m_changed.min.x / 100, 0), x1 = std::min(m_changed.max.x / 100, w - 1);
    const int32_t y0 = std::max(m_changed.min.y / 100, 0), y1 = std::min(m_changed.max.y / 100, h - 1);
    const bool bSameType = Tamb::Terminal::IsKeyDown(vkControl);
    const BrushImage* pPattern = GetBrushPattern();
    const bool bFull = pPattern && GetGlobalEditor()->m_State.BrushPattern == 1;
    const size_t n = m_vTypeIndices.size();
    // Three entries give 256 / 4 = 64: a cell of weight 1 needs a brightness of 64, and a cell at
    // brightness 0 needs a weight of 65.
    const float e = std::clamp(256.0f / float(n + 1), 0.0f, 255.0f);
    uint8_t* pMap = t->GetTypeMap();
    Kesh::TypeXorGrid* pXor = t->GetTypeXor();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const int64_t k = int64_t(y) * w + x;
            const float fWeight = m_weights[size_t(k)];
            if (!(fWeight >= 1.0f))
                continue;
            // The live map is compared, so a cell repainted earlier in the stroke no longer
            // matches, unless it was given the start type itself.
            if (bSameType && pMap[k] != uint8_t(m_nStartType))
                continue;
            int32_t nType = m_nHorizontalType;
            if (m_nVerticalType != m_nHorizontalType)
            {
                const int32_t px = 100 * x, py = 100 * y;
                // Cell (3, 2) is tested at (300, 200) and at four points 50 units off it on each
                // axis. One point above the threshold makes the cell flat, so the vertical type
                // needs all five to be steep.
                const Tamb::Point aAt[] = {{px, py}, {px - 50, py - 50}, {px - 50, py + 50}, {px + 50, py - 50},
                                           {px + 50, py + 50}};
                bool bFlat = false;
                for (const Tamb::Point& q : aAt)
                    if (std::fabs(t->GetNormal(q).z) > m_fVerticalThreshold)
                    {
                        bFlat = true;
                        break;
                    }
                if (!bFlat)
                    nType = m_nVerticalType;
            }
            // Without a pattern, cells fill by weight alone. The press point shifts the pattern
            // and stays fixed through the stroke, so each Apply asks for the same pattern position
            // for a given cell.
            const float fPattern =
                !pPattern ? 0.0f : bFull ? 255.0f : pPattern->Sample(bu::Sat(int64_t(x) + m_ptStart.x), bu::Sat(int64_t(y) + m_ptStart.y));
            // The list's length sets how bright the pattern must be; an empty list paints nothing.
            const float q = (fPattern + fWeight - 1.0f) / e;
            // The cap at n comes before the cast, so a large q cannot overflow it. Beyond the test
            // against 0 the level has no effect.
            const size_t nLevel = !(q >= 1.0f) ? 0 : q >= float(n) ? n : size_t(q);
            if (nLevel == 0)
                continue;
            // Painting alters the xor grid as well as the map, which is why a stroke copies both.
            if (pXor)
                pXor->Set(x, y, 0);
            pMap[k] = uint8_t(nType);
        }
}

// ---- the passability brush ----

void PassabilityBrush::Activate(Kesh::Terrain* pTerrain)
{
    Deactivate();
    m_pTerrain = pTerrain;
    // Both snapshots are made or neither, so the other methods test just the impassable one.
    if (pTerrain && pTerrain->GetForceImpassableGrid() && pTerrain->GetForcePassableGrid())
    {
        m_pImpassableSnapshot = std::make_unique<Kesh::FlagGrid>(*pTerrain->GetForceImpassableGrid());
        m_pPassableSnapshot = std::make_unique<Kesh::FlagGrid>(*pTerrain->GetForcePassableGrid());
    }
}

void PassabilityBrush::Deactivate()
{
    m_pImpassableSnapshot.reset();
    m_pPassableSnapshot.reset();
    m_pTerrain = nullptr;
}

void PassabilityBrush::OnBeginDraw(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || !m_pImpassableSnapshot)
        return;
    m_pImpassableSnapshot->CopyFrom(*t->GetForceImpassableGrid());
    m_pPassableSnapshot->CopyFrom(*t->GetForcePassableGrid());
    m_changed = bu::SquareAround(p, e->m_State.BrushInnerRadius);
    Step(p);
    V::EditorState_BrushOperationExecuted.Set(1);
}

void PassabilityBrush::OnDraw(const Tamb::Point& p) { Step(p); }

void PassabilityBrush::OnEndDraw(const Tamb::Point& p, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pImpassableSnapshot)
        return;
    Step(p);
    // The whole box is invalidated once here, after the last step has widened it; Step makes no
    // such call itself.
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(bu::OnMap(m_changed, *t), uPassFlag);
    if (pOp)
        pOp->Release();
    pOp = MakePassabilityEditOp(m_pImpassableSnapshot.get(), m_pPassableSnapshot.get(), t->GetForceImpassableGrid(),
                                t->GetForcePassableGrid(), m_changed, t->GetMapWidth(), t->GetMapHeight());
}

// Each point gets its own circle; unlike the type brush, nothing is stamped between two points.
// The radius is read anew each time and also widens the box, so a size change in mid-stroke stays
// covered by the undo.
void PassabilityBrush::Step(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || !m_pImpassableSnapshot || !bu::HasX(p))
        return;
    const int32_t r = e->m_State.BrushInnerRadius;
    Tamb::Box step;
    step.AddPoint(Tamb::Point(bu::Sat(int64_t(p.x) + r), bu::Sat(int64_t(p.y) + r)));
    step.AddPoint(Tamb::Point(bu::Sat(int64_t(p.x) - r), bu::Sat(int64_t(p.y) - r)));
    // Modes 1 and 2 set flags in one grid and leave the other as it is; mode 3 clears both.
    switch (m_nWorkMode)
    {
    case 1: t->FillPassCircle(t->GetForcePassableGrid(), p, r, 1); break;
    case 2: t->FillPassCircle(t->GetForceImpassableGrid(), p, r, 1); break;
    case 3:
        t->FillPassCircle(t->GetForcePassableGrid(), p, r, 0);
        t->FillPassCircle(t->GetForceImpassableGrid(), p, r, 0);
        break;
    default: break;
    }
    bu::Unite(m_changed, step);
}

// ---- script functions ----

namespace {

TerrainTypeBrush* CurrentTypeBrush()
{
    Editor* e = GetGlobalEditor();
    return e ? dynamic_cast<TerrainTypeBrush*>(e->m_pCurrentBrush.Get()) : nullptr;
}

// Taken from its slot and not from the current brush, so a script can set the mode while another
// brush is selected.
PassabilityBrush* EditorPassBrush()
{
    Editor* e = GetGlobalEditor();
    return e ? dynamic_cast<PassabilityBrush*>(e->m_apBrushes[bsPassability].Get()) : nullptr;
}

// On failure a nil is already on the stack, so the callers return 1 at once.
bool CheckOneBoolean(lua_State* L, const char* szName)
{
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TBOOLEAN)
        return true;
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return false;
}

// The editor is not checked here: the callers first find a brush, which takes an existing editor.
int32_t StateType(bool bVertical)
{
    const EditorState& s = GetGlobalEditor()->m_State;
    return bVertical ? s.BrushVerticalTerrainType : s.BrushHorizontalTerrainType;
}

// Wraps at the end: with a last index of 9, 9 gives 0. The sum is done in 64 bits so that the
// largest int32 cannot overflow. Without a current type brush the answer is 0.
int l_GetNextTerrainType(lua_State* L)
{
    if (!CheckOneBoolean(L, "EDIT::l_GetNextTerrainType"))
        return 1;
    const TerrainTypeBrush* b = CurrentTypeBrush();
    int64_t n = 0;
    if (b)
    {
        n = int64_t(StateType(lua_toboolean(L, 1) != 0)) + 1;
        if (n < 0 || n > b->m_nLastTypeIndex)
            n = 0;
    }
    lua_pushinteger(L, lua_Integer(n));
    return 1;
}

int l_GetPrevTerrainType(lua_State* L)
{
    if (!CheckOneBoolean(L, "EDIT::l_GetPrevTerrainType"))
        return 1;
    const TerrainTypeBrush* b = CurrentTypeBrush();
    int64_t n = 0;
    if (b)
    {
        n = int64_t(StateType(lua_toboolean(L, 1) != 0)) - 1;
        if (n < 0)
            n = b->m_nLastTypeIndex;
    }
    lua_pushinteger(L, lua_Integer(n));
    return 1;
}

int l_PassBrushSetWorkMode(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "EDIT::l_PassBrushSetWorkMode", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (PassabilityBrush* b = EditorPassBrush())
    {
        const double d = std::floor(lua_tonumber(L, 1));
        // Out of range (NaN included) is no mode: it paints nothing.
        b->m_nWorkMode = d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0;
    }
    return 0;
}

int l_PassBrushGetWorkMode(lua_State* L)
{
    const PassabilityBrush* b = EditorPassBrush();
    // With no brush a script gets 2, the same as the default of m_nWorkMode.
    lua_pushinteger(L, b ? b->m_nWorkMode : 2);
    return 1;
}

} // namespace

void RegisterTypeBrushLua(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {{"GetNextTerrainType", l_GetNextTerrainType},
                                            {"GetPrevTerrainType", l_GetPrevTerrainType},
                                            {"PassBrushSetWorkMode", l_PassBrushSetWorkMode},
                                            {"PassBrushGetWorkMode", l_PassBrushGetWorkMode},
                                            {nullptr, nullptr}};
    luaL_setfuncs(L, s_aFunctions, 0);
}

} // namespace EDIT
