/*
 * Scatters objects under a dragged brush, at most one attempt per cell of a jittered grid, and
 * thins out or keeps the matching objects already there. Each Step stamps the latest piece of the
 * path into a mask borrowed from the editor; Apply then collects existing objects through the
 * Object callback and walks the grid, keeping a found object or creating a new one. The noise is
 * seeded once per stroke, so a grid cell gives the same position in every step. Removal,
 * permanence and the undo operation wait for OnEndDraw. The Lua functions at the end set and read
 * the angle and scale ranges.
 */
#include "edPlaceBrush.h"

#include <algorithm>
#include <cmath>

#include "Kesh/entities/entEntity.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/math/mathRandom.h"
#include "edDeleteBrush.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edRaster.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

// Holds zeros until SeedPlacementNoise fills it, and is refilled at the start of each stroke, so
// draws from different strokes do not match unless their seeds do.
uint32_t PlacementNoise[100];

namespace {

uint32_t g_uNoiseSeed = 0;

int32_t DefaultClock() { return int32_t(Tamb::GetTicksSinceStart()); }
// Gives each stroke its seed. A replacement that returns a fixed value makes the noise table
// repeat from stroke to stroke.
PlacementClock g_pfnClock = &DefaultClock;

// Cleared on objects the stroke creates or keeps, so they have none of these effects while it is
// being drawn; OnEndDraw sets them again.
constexpr uint32_t uNoEffects = Kesh::efWalkable | Kesh::efBlockPass | Kesh::efCollision;

bool ShiftDown()
{
    return Tamb::Terminal::IsKeyDown(vkLShift) || Tamb::Terminal::IsKeyDown(vkRShift) ||
           Tamb::Terminal::IsKeyDown(0x10);
}

// The terrain type of the type cell ((x + 50) / 100, (y + 50) / 100); a cell past the far edges
// reads the last column or row.
uint8_t TypeNear(const Kesh::Terrain* t, const Tamb::Point& p)
{
    if (!t || !t->GetTypeMap() || t->GetTMapWidth() <= 0 || t->GetTMapHeight() <= 0)
        return 0;
    // The added 50 picks the nearest cell corner instead of the cell that contains the point: x =
    // 149 reads column 1 and x = 150 column 2.
    const int64_t x = std::clamp<int64_t>((int64_t(p.x) + 50) / 100, 0, t->GetTMapWidth() - 1);
    const int64_t y = std::clamp<int64_t>((int64_t(p.y) + 50) / 100, 0, t->GetTMapHeight() - 1);
    return t->GetTypeMap()[y * t->GetTMapWidth() + x];
}

const char* TypeName(uint8_t n)
{
    const Kesh::TerrainType* p = Kesh::GetTerrainType(n);
    return p ? p->m_sName.c_str() : "";
}

// m_mapFound is keyed by these cells, but m_mapPlaced uses the same Key type for exact positions;
// do not look up one with the other's key. Callers pass points that are not negative, as the
// division rounds towards zero.
PlaceObjectsBrush::Key CellOf(const Tamb::Point& p) { return {p.x / 100, p.y / 100}; }

// The object's surfaces box in the world, unless its state box is huge.
void AddWorldBox(Tamb::Box& into, Kesh::GameObject* p)
{
    if (!p->m_pEntity)
        return;
    Tamb::Box local;
    p->m_pEntity->CollectSurfacePoints(p->m_nState, local, 0xFFFFFFFF);
    if (local.IsEmpty())
        return;
    const int64_t dx = int64_t(local.max.x) - local.min.x, dy = int64_t(local.max.y) - local.min.y;
    // The limit is on the squared 2D diagonal: a box of 60000 by 80000 reaches it exactly and is
    // left out.
    if (dx * dx + dy * dy >= int64_t(100000) * 100000)
        return;
    Tamb::Box w = p->TransformBoxToWorld(local);
    into.AddBox(Tamb::Box(Tamb::Point(w.min.x, w.min.y), Tamb::Point(w.max.x, w.max.y)));
}

} // namespace

void SeedPlacementNoise(int32_t nSeed)
{
    // The seed is kept besides the table because PlacementRandom also mixes it into the index.
    g_uNoiseSeed = uint32_t(nSeed);
    PlacementNoise[0] = uint32_t(nSeed);
    for (uint32_t i = 1; i < 100; ++i)
    {
        const uint32_t prev = PlacementNoise[i - 1];
        // The shift propagates the sign.
        const uint32_t shifted = uint32_t(int32_t(prev) >> 30);
        // Unsigned arithmetic wraps on purpose. With seed 0, entry 1 is 1 and entry 2 is 2 +
        // 1812433253 = 1812433255.
        PlacementNoise[i] = i + (prev ^ shifted) * 1812433253u;
    }
}

// A pure function of its arguments and the seed, with no running state, so the order and number of
// calls do not matter. With seed 0, (2, 3) gives h = (2 << 2) ^ 3 = 11, and 11 << 5 = 352 picks
// entry 52.
uint32_t PlacementRandom(uint32_t a, uint32_t b)
{
    const uint32_t s = g_uNoiseSeed << 10;
    const uint32_t h = (a & 1) ? ((b ^ s) << 2) ^ a : ((s ^ a) << 2) ^ b;
    return PlacementNoise[(h << 5) % 100];
}

int32_t PlacementDraw(int32_t nLow, int32_t nHigh, uint32_t r)
{
    // Equal bounds would make the modulo divide by zero. The high bound itself is not drawn: for
    // 80 and 120, r = 1234567 leaves 7 and gives 87, and the largest result is 119.
    if (nLow == nHigh)
        return nLow;
    return int32_t(uint32_t(nLow) + r % (uint32_t(nHigh) - uint32_t(nLow)));
}

void SetPlacementClock(PlacementClock pfn) { g_pfnClock = pfn ? pfn : &DefaultClock; }

void PlaceObjectsBrush::Activate(Kesh::Terrain* pTerrain)
{
    Deactivate();
    // Ranges set from Lua are lost here, so a script has to set them after the brush is activated.
    m_nRadius = m_nSpacing = 0;
    m_bEnrichTerrain = 0;
    m_nStartTerrainType = 0;
    m_nMinAngle = m_nMaxAngle = 0;
    m_nMinScale = m_nMaxScale = 100;
    Editor* e = GetGlobalEditor();
    if (pTerrain && e && !e->m_cellMask.empty())
    {
        m_pMask = e->m_cellMask.data();
        m_nCellsX = e->m_nCellsX;
        m_nCellsY = e->m_nCellsY;
    }
}

void PlaceObjectsBrush::OnBeginDraw(const Tamb::Point& pos)
{
    // Not attached to a map: the stroke does nothing.
    m_bDrawing = m_pMask != nullptr;
    if (!m_bDrawing)
        return;
    std::fill_n(m_pMask, size_t(m_nCellsX) * size_t(m_nCellsY), 0.0f);
    m_ptOlder = m_ptLast = pos;
    m_nRadius = V::EditorState_BrushSize.m_nValue;
    Kesh::ClassList named;
    std::string sRejected;
    Kesh::ParseClassNameList(V::EditorState_ObjClassList.m_sValue.c_str(), sRejected, named);
    Kesh::CollectClassDescendants(named, m_aClasses);
    // One seed drives both generators for the whole stroke. Seeding again between steps would move
    // every grid position and break the match with objects placed earlier in the stroke.
    m_nSeed = g_pfnClock();
    AsyncRandomSeedInt(m_nSeed);
    SeedPlacementNoise(m_nSeed);
    m_nSpacing = V::EditorState_BrushObjectsDensity.m_nValue;
    m_nStartTerrainType = 0;
    if (const Kesh::Terrain* t = Kesh::GetCurrentTerrain(); t && t->GetTypeMap() && pos.x >= 0 && pos.y >= 0 &&
                                                            pos.x / 100 < t->GetTMapWidth() &&
                                                            pos.y / 100 < t->GetTMapHeight())
        m_nStartTerrainType = t->GetTypeMap()[int64_t(pos.y / 100) * t->GetTMapWidth() + pos.x / 100];
    const int64_t r = m_nRadius;
    m_boxStroke = Tamb::Box(Tamb::Point(AddClamped(pos.x, -r), AddClamped(pos.y, -r)),
                            Tamb::Point(AddClamped(pos.x, r), AddClamped(pos.y, r)));
    m_mapPlaced.clear();
    m_mapFound.clear();
    // Stays in force over the steps of the stroke; OnEndDraw ends it with SetDeferInvalidate(0)
    // unless config_NoPassability is set.
    if (Kesh::Realm* realm = CurrentRealm())
        realm->BeginDeferInvalidate();
    // There is no minimum distance in this brush, so a click without any movement already runs
    // Apply.
    Step(pos);
    if (V::EditorState_BrushOperationExecuted.m_nValue != 1)
        V::EditorState_BrushOperationExecuted.Set(1);
}

void PlaceObjectsBrush::Step(const Tamb::Point& pos)
{
    if (!m_bDrawing || !m_pMask || pos.x == INT32_MAX || m_ptOlder.x == INT32_MAX || m_nSpacing == 0)
        return;
    // Only the latest piece may stay in the mask. Apply walks the box of the whole stroke, and the
    // mask is what limits it to the cells just covered.
    std::fill_n(m_pMask, size_t(m_nCellsX) * size_t(m_nCellsY), 0.0f);
    // Writes full weights only, so a mask cell is exactly 0 or 1 and the later comparisons with
    // 1.0f are exact.
    auto set = [](float w, float& v) {
        if (w >= 1.0f)
            v = 1.0f;
    };
    StampSegment(m_pMask, m_nCellsX, m_nCellsY, 100, m_ptOlder, pos, m_nRadius, m_nRadius, set, true);
    const int64_t r = m_nRadius;
    m_boxStroke.AddBox(Tamb::Box(Tamb::Point(AddClamped(pos.x, -r), AddClamped(pos.y, -r)),
                                 Tamb::Point(AddClamped(pos.x, r), AddClamped(pos.y, r))));
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const int32_t w = t ? t->GetMapWidth() : m_nCellsX * 100, h = t ? t->GetMapHeight() : m_nCellsY * 100;
    m_boxStroke.min.x = std::max(m_boxStroke.min.x, 0);
    m_boxStroke.min.y = std::max(m_boxStroke.min.y, 0);
    m_boxStroke.max.x = std::min(m_boxStroke.max.x, w);
    m_boxStroke.max.y = std::min(m_boxStroke.max.y, h);
    Apply();
    m_ptOlder = m_ptLast;
    m_ptLast = pos;
}

Kesh::EEnumerationStatus PlaceObjectsBrush::Object(Kesh::GameObject* o)
{
    if (!o)
        return Kesh::esContinue;
    // When enriching terrain the class list is not used; the script decides below, object by
    // object.
    if (!m_bEnrichTerrain && !Kesh::IsKindOfAny(o->GetClassName(), m_aClasses))
        return Kesh::esContinue;
    const Tamb::Point p = o->GetPos();
    if (p.x < 0 || p.y < 0 || p.x / 100 >= m_nCellsX || p.y / 100 >= m_nCellsY ||
        m_pMask[int64_t(p.y / 100) * m_nCellsX + p.x / 100] != 1.0f)
        return Kesh::esContinue;
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const uint8_t nType = TypeNear(t, p);
    if (Tamb::Terminal::IsKeyDown(vkControl) && nType != m_nStartTerrainType)
        return Kesh::esContinue;
    if (m_bEnrichTerrain)
    {
        lua_State* L = Kesh::g_pLuaState;
        if (!L)
            return Kesh::esContinue;
        const int nTop = lua_gettop(L);
        Kesh::LuaPushFunction(L, "editor", "EnrichTerrainShouldDeleteObject");
        bool bDelete = false;
        if (lua_type(L, -1) == LUA_TFUNCTION)
        {
            lua_pushstring(L, o->GetClassName().c_str());
            lua_pushstring(L, TypeName(nType));
            // Only a real boolean true selects the object; a failed call, nil or a number leaves
            // it alone.
            bDelete = Kesh::LuaPCall(L, "EnrichTerrainShouldDeleteObject", 2, 1) == 0 &&
                      lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
        }
        lua_settop(L, nTop);
        // The script has just run and may have removed the object itself.
        if (!bDelete || !o->IsAlive())
            return Kesh::esContinue;
    }
    const Key cell = CellOf(p);
    // The first object found stands for its whole cell; further ones in that cell are left as they
    // are.
    if (m_mapFound.count(cell))
        return Kesh::esContinue;
    m_FoundThisStep.push_back(o->m_hHandle);
    m_mapFound[cell] = o->m_hHandle;
    // m_Replaced feeds the undo of the deletion, so it takes an object once and leaves out one
    // standing at a position this stroke has filled.
    if (std::find(m_Replaced.begin(), m_Replaced.end(), o->m_hHandle) == m_Replaced.end() &&
        !m_mapPlaced.count({p.x, p.y}))
        m_Replaced.push_back(o->m_hHandle);
    return Kesh::esContinue;
}

Kesh::GameObject* PlaceObjectsBrush::Create(const Tamb::Point& p, int32_t i, int32_t j)
{
    const uint32_t r = PlacementRandom(uint32_t(i), uint32_t(j));
    if (!m_bEnrichTerrain)
    {
        // Apply skips creation when the class list is empty in this mode, so index 0 is not read
        // from an empty list.
        const size_t n = m_aClasses.size();
        return Kesh::CreateObjectFromClassTemplate(m_aClasses[n ? r % n : 0], p);
    }
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return nullptr;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, "editor", "EnrichTerrainPlaceObject");
    Kesh::GameObject* o = nullptr;
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        Kesh::LuaPushPoint(L, p);
        lua_pushinteger(L, PlacementRandom(uint32_t(p.x), uint32_t(p.y)) % 100);
        lua_pushstring(L, TypeName(TypeNear(Kesh::GetCurrentTerrain(), p)));
        // A nonzero result from LuaGetGameObject means the script returned no usable object, and
        // the grid cell stays empty.
        if (Kesh::LuaPCall(L, "EnrichTerrainPlaceObject", 3, 1) == 0 && Kesh::LuaGetGameObject(L, lua_gettop(L), o))
            o = nullptr;
    }
    lua_settop(L, nTop);
    return o && o->IsAlive() ? o : nullptr;
}

void PlaceObjectsBrush::Apply()
{
    if (!m_pMask || m_nSpacing == 0)
        return;
    if (Kesh::CMap* pMap = CurrentObjectMap())
        pMap->EnumBox(m_boxStroke, this);
    // Found objects are hidden first; the grid walk shows again those it keeps. The others stay
    // hidden in m_mapFound until a later step claims their cell or OnEndDraw removes them.
    for (Kesh::ObjList::LiveIterator it(m_FoundThisStep, 0); !it.AtEnd(); it.Next())
        it.Get()->ClearEnumFlags(Kesh::efVisible);
    m_FoundThisStep.clear();
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    const int32_t w = t ? t->GetMapWidth() : m_nCellsX * 100, h = t ? t->GetMapHeight() : m_nCellsY * 100;
    const int32_t s = m_nSpacing, half = s / 2;
    const bool bCtrl = Tamb::Terminal::IsKeyDown(vkControl);
    const int32_t nLocked = GetEditor() ? GetEditor()->GetStateValue() : 0;
    for (int64_t j = m_boxStroke.min.y / s; j <= m_boxStroke.max.y / s; ++j)
        for (int64_t i = m_boxStroke.min.x / s; i <= m_boxStroke.max.x / s; ++i)
        {
            const uint32_t ri = PlacementRandom(uint32_t(i), uint32_t(j));
            // The offset runs from -half to half - 1, so neighbouring cells do not share
            // positions. With spacing 500, cell 3 covers 1250 to 1749: a draw that leaves 120
            // gives 1500 - 130 = 1370. Spacing 1 has no jitter.
            const int64_t ox = half ? -half + int64_t(ri % uint32_t(2 * half)) : -half;
            const int64_t oy = half ? -half + int64_t(PlacementRandom(uint32_t(j), uint32_t(i)) % uint32_t(2 * half))
                                    : -half;
            const int64_t px = s * i + ox, py = s * j + oy;
            if (px < 0 || py < 0 || px >= w || py >= h || px / 100 >= m_nCellsX || py / 100 >= m_nCellsY ||
                m_pMask[(py / 100) * m_nCellsX + px / 100] != 1.0f)
                continue;
            const Tamb::Point P{int32_t(px), int32_t(py)};
            // A grid position in the cell of a found object keeps that object instead of creating
            // one. As the draws repeat, a step that covers the cell again comes to the same
            // position and keeps what is there.
            if (auto f = m_mapFound.find(CellOf(P)); f != m_mapFound.end())
            {
                Kesh::Handle hk = f->second;
                if (Kesh::GameObject* k = Kesh::ResolveHandle(hk); k && k->IsAlive())
                {
                    k->SetEnumFlags(Kesh::efVisible);
                    m_mapPlaced.emplace(Key{k->m_nPos[0], k->m_nPos[1]}, k->m_hHandle);
                    k->ClearHierarchyEnumFlags(uNoEffects);
                }
                // Must leave the map, or OnEndDraw would remove the object that was just kept.
                m_mapFound.erase(f);
                continue;
            }
            if ((bCtrl && TypeNear(t, P) != m_nStartTerrainType) || (!m_bEnrichTerrain && m_aClasses.empty()) ||
                m_mapPlaced.count({P.x, P.y}))
                continue;
            Kesh::GameObject* o = Create(P, int32_t(i), int32_t(j));
            if (!o)
                continue;
            o->m_nCollection = int16_t(nLocked);
            o->ClearHierarchyEnumFlags(uNoEffects);
            if (!m_bEnrichTerrain)
            {
                // The same draw has already chosen the class and the x offset, so class, offset,
                // angle, scale and brightness vary together.
                const uint32_t r = ri;
                const int32_t nTime = o->GetTime();
                // The product is formed in 64 bits so that a large range value cannot overflow
                // before it is reduced; 90 becomes 5400.
                o->SetAngle(int32_t(int64_t(PlacementDraw(m_nMinAngle, m_nMaxAngle, r)) * 60 % (int64_t(1) << 31)),
                            nTime, 0);
                o->SetScale(PlacementDraw(m_nMinScale, m_nMaxScale, r));
                int32_t d = o->m_pClass ? o->m_pClass->m_nColorDev : 0;
                if (d == -1)
                    d = 0;
                const int32_t hd = d / 2;
                // A deviation of 30 gives hd = 15 and a brightness from 85 to 114. A deviation of
                // -1, 0 or 1 gives 100, and so the modifier 0xFF646464.
                const int32_t b = 100 - hd + (hd != 0 ? int32_t(r % uint32_t(2 * hd)) : 0);
                const uint32_t c = uint32_t(b) & 0xFF;
                o->SetColorModifier(0xFF000000u | c << 16 | c << 8 | c, nTime, 0);
            }
            if ((o->m_uClassFlags & Kesh::cfTerrainNormalOnPlace) || ShiftDown())
                if (t)
                {
                    const auto n = t->GetNormal(o->GetPos());
                    // The added 0.1 makes up for float error before truncation: 0.9995 becomes
                    // 100, not 99.
                    auto unit = [](float f) { return int32_t(std::trunc(double(f) * 100.0 + 0.1)); };
                    o->SetNormalOrientation(Tamb::Point(unit(n.x), unit(n.y), unit(n.z)), o->GetWorldAngle(), 0);
                }
            // Keyed by the grid position and not by the object's own, so the test before Create
            // also recognises it when the script put it elsewhere.
            if (!m_mapPlaced.count({o->m_nPos[0], o->m_nPos[1]}))
                m_mapPlaced.emplace(Key{P.x, P.y}, o->m_hHandle);
        }
}

void PlaceObjectsBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    if (!m_bDrawing)
        return;
    // A second call for the same stroke returns above and leaves pOp untouched.
    m_bDrawing = false;
    Tamb::Box box;
    std::vector<Kesh::GameObject*> placed, cb;
    for (auto& [key, h] : m_mapPlaced)
    {
        Kesh::GameObject* o = Kesh::ResolveHandle(h);
        if (!o || !o->IsAlive())
            continue;
        // Gives back only those of the cleared flags that the object's class has, or all three
        // when there is no class.
        o->SetHierarchyEnumFlags(o->m_pClass ? uint32_t(o->m_pClass->m_nEnumFlags) & uNoEffects : uNoEffects);
        o->SetGameFlags(Kesh::gofPermanent);
        if (o->m_uClassFlags & Kesh::cfEditorCallback)
            cb.push_back(o);
        placed.push_back(o);
        AddWorldBox(box, o);
    }
    Editor* e = GetGlobalEditor();
    if (e)
    {
        e->m_LastPlaced.clear();
        for (Kesh::GameObject* o : placed)
            e->m_LastPlaced.push_back(o->m_hHandle);
    }
    // Has to come before the loop below: the records are taken from live objects, and that loop
    // removes some of them. An object kept by the stroke can be in both m_Replaced and m_mapPlaced
    // and is then recorded on both sides.
    IEditOp* pDelete = MakeDeleteObjectsEditOp(LiveObjects(m_Replaced));
    // What is left here had no grid position fall into its cell, so the new density has no room
    // for it.
    for (auto& [key, h] : m_mapFound)
        if (Kesh::GameObject* o = Kesh::ResolveHandle(h); o && o->IsAlive())
        {
            AddWorldBox(box, o);
            o->RemoveFromWorld(true, Kesh::g_pLuaState);
        }
    if (Kesh::Realm* r = CurrentRealm())
    {
        if (!box.IsEmpty())
            r->InvalidateArea(box, 0xFFFFFFFF);
        if (!V::config_NoPassability.m_nValue)
            r->SetDeferInvalidate(0);
    }
    // Going through the handles again drops a placed object that died while the others were being
    // removed.
    IEditOp* pPlace = MakePlaceObjectsEditOp(e ? LiveObjects(e->m_LastPlaced) : placed);
    pOp = MakeTupleEditOp(pDelete, pPlace);
    // Each creator handed over a reference, which is dropped once the tuple has been made from
    // both.
    pDelete->Release();
    pPlace->Release();
    m_mapFound.clear();
    m_Replaced.clear();
    SendPlaceCallback(cb);
}

PlaceObjectsBrush* GetPlaceObjectsBrush()
{
    Editor* e = GetGlobalEditor();
    // The cast is unchecked and relies on the bsPlaceObjects slot holding this brush type.
    return e ? static_cast<PlaceObjectsBrush*>(e->m_apBrushes[bsPlaceObjects].Get()) : nullptr;
}

namespace {

int32_t FlooredArg(lua_State* L, int i)
{
    const double d = std::floor(lua_tonumber(L, i));
    // NaN fails both comparisons and gives 0, as does a value outside 32 bits; -1.5 floors to -2.
    return d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0;
}

void SetRange(lua_State* L, int32_t& nMin, int32_t& nMax, int32_t nDefault)
{
    // Anything but two arguments with a number first resets both bounds. For the scale, (80, 120)
    // sets 80 and 120, (80) sets 100 and 100, and (80, nil) sets 80 and 100.
    const bool bTwo = lua_gettop(L) == 2;
    if (!bTwo || lua_type(L, 1) != LUA_TNUMBER)
    {
        nMin = nMax = nDefault;
        return;
    }
    nMin = FlooredArg(L, 1);
    nMax = lua_type(L, 2) == LUA_TNUMBER ? FlooredArg(L, 2) : nDefault;
}

int l_SetScaleRange(lua_State* L)
{
    if (!GetGlobalEditor())
        return 0;
    if (PlaceObjectsBrush* b = GetPlaceObjectsBrush())
        SetRange(L, b->m_nMinScale, b->m_nMaxScale, 100);
    return 0;
}

int l_SetRotationRange(lua_State* L)
{
    if (!GetGlobalEditor())
        return 0;
    if (PlaceObjectsBrush* b = GetPlaceObjectsBrush())
        SetRange(L, b->m_nMinAngle, b->m_nMaxAngle, 0);
    return 0;
}

int PushRange(lua_State* L, bool bScale)
{
    if (!GetGlobalEditor())
        return 0;
    PlaceObjectsBrush* b = GetPlaceObjectsBrush();
    if (!b)
    {
        // A script sees nil when the editor has no such brush, but no value at all when there is
        // no editor.
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, bScale ? b->m_nMinScale : b->m_nMinAngle);
    lua_pushinteger(L, bScale ? b->m_nMaxScale : b->m_nMaxAngle);
    return 2;
}

int l_GetScaleRange(lua_State* L) { return PushRange(L, true); }

int l_GetLastPlacedObjects(lua_State* L)
{
    Editor* e = GetGlobalEditor();
    if (!e)
        return 0;
    // Objects from the last finished stroke that have been removed since are left out of the list.
    Kesh::LuaPushObjList(L, LiveObjects(e->m_LastPlaced));
    return 1;
}
int l_GetRotationRange(lua_State* L) { return PushRange(L, false); }

} // namespace

void RegisterPlaceBrushLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_aFuncs[] = {
        {"SetScaleRange", l_SetScaleRange},
        {"SetRotationRange", l_SetRotationRange},
        {"GetScaleRange", l_GetScaleRange},
        {"GetRotationRange", l_GetRotationRange},
        {"GetLastPlacedObjects", l_GetLastPlacedObjects},
        {nullptr, nullptr},
    };
    // Adds the functions to the table on top of the Lua stack, so the caller must have pushed it.
    luaL_setfuncs(L, s_aFuncs, 0);
}

} // namespace EDIT
