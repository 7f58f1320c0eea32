/*
 * Turns mouse events into brush strokes, each of which can end in an operation on the undo queue.
 * Script variables mirror m_State: Refresh loads them between strokes, then SelectBrush picks the
 * brush for the type and writes the status texts back. Brushes are built only while the editor is
 * active and work on buffers sized to the terrain, which must be allocated before Activate. Update
 * draws the cursor under the game lock, and the functions at the end connect the editor to the
 * engine and to Lua.
 */
#include "edEditor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/debug/reTerrainShapes.h"
#include "edDeleteBrush.h"
#include "edHeightBrushes.h"
#include "edMoveGizmo.h"
#include "edRotateGizmo.h"
#include "edScaleGizmo.h"
#include "edObjectOps.h"
#include "edPathBrush.h"
#include "edPlaceBrush.h"
#include "edPlaceSingleBrush.h"
#include "edRampBrush.h"
#include "edSelection.h"
#include "edSmoothBrush.h"
#include "edSnap.h"
#include "edStampBrush.h"
#include "edTypeBrushes.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// Set by Init; Done and the destructor clear it only if it still points at their own editor. It
// holds no reference.
Editor* g_pEditor = nullptr;

bool DefaultCursorPoint(Tamb::Point& out)
{
    Kesh::IRenderer* r = Kesh::GetRenderer();
    return r && r->GetStoredCursorPoint(false, out);
}

// Where OnMouse gets the ground point outside the 3D pick. SetCursorPointSource replaces it, and
// null brings the default back.
CursorPointSource g_pfnCursorPoint = &DefaultCursorPoint;

// Skips Set when the value is the same, so storing an unchanged record touches no variable. SetInt
// does the same for numbers.
void SetStr(Kesh::LuaStr& var, const std::string& s)
{
    if (var.m_sValue != s)
        var.Set(s);
}

void SetInt(Kesh::LuaInt& var, int32_t n)
{
    if (var.m_nValue != n)
        var.Set(n);
}

// "%d" texts are cut to 255 characters.
std::string Format(const char* szFormat, int32_t a, int32_t b = 0, int32_t c = 0)
{
    // Arguments beyond those the format names are ignored, so "Brush Size %d" with 500 and 30
    // gives "Brush Size 500".
    char sz[256];
    std::snprintf(sz, sizeof sz, szFormat, a, b, c);
    return sz;
}

// Does nothing while there is no Lua state, so strokes and stores work without scripts.
void CallEditorHook(const char* szName)
{
    if (Kesh::g_pLuaState)
        Kesh::CallLuaTableFunction(Kesh::g_pLuaState, "editor", szName);
}

void CallCameraHook(const char* szName)
{
    if (Kesh::g_pLuaState)
        Kesh::LuaCallWithString(Kesh::g_pLuaState, szName, "editorbrush");
}

bool IsShiftDown()
{
    return Tamb::Terminal::IsKeyDown(vkLShift) || Tamb::Terminal::IsKeyDown(vkRShift) ||
           Tamb::Terminal::IsKeyDown(0x10);
}

// One row of the brush-type table: the variable, the brush, the status.
struct BrushRow
{
    // A pointer, so that FindRow compares with the value the variable has at lookup, not the one
    // it had when the table was built.
    Kesh::LuaInt* pType;
    int32_t nSlot; // -1: none
    // File name added to szIconFolder. It is null where there is no icon or where SelectBrush
    // chooses one itself: the terrain types' previews, or up and down by the sign of the height
    // change.
    const char* szIcon;
    const char* szText2;
    const char* szText3;
};

// ebtPlaceObjects and ebtEnrichTerrain share one slot, so code that must tell them apart compares
// pType, not nSlot.
const BrushRow s_aRows[] = {
    {&V::const_ebtTerrainType, bsTerrainType, nullptr, nullptr, "Brush Size: %d"},
    {&V::const_ebtTerrainSetHeight, bsSetHeight, "set_height.tga", "Height", "Brush Size %d; Strength %d"},
    {&V::const_ebtTerrainChangeHeight, bsChangeHeight, nullptr, "Height change",
     "Brush Size %d; Height change %d; Strength %d"},
    {&V::const_ebtTerrainSmoothHeight, bsSmoothHeight, "smooth_terrain.tga", "Smooth", "Brush Size %d; Strength %d"},
    {&V::const_ebtTerrainErodeHeight, bsErodeHeight, "erode_terrain.tga", "Erode", "Brush Size %d; Strength %d"},
    {&V::const_ebtZBrush, bsZBrush, "zbrush.tga", "Z-Brush", nullptr},
    {&V::const_ebtObjects, bsSelectObjects, "select_objects.tga", "Select objects", nullptr},
    {&V::const_ebtDeleteObjects, bsDeleteObjects, "delete_objects.tga", nullptr, "Brush Size %d"},
    {&V::const_ebtPlaceObjects, bsPlaceObjects, "place_objects.tga", nullptr, "Brush Size %d; Density %d"},
    {&V::const_ebtEnrichTerrain, bsPlaceObjects, "place_objects.tga", "Enrich Terrain", "Brush Size %d; Density %d"},
    {&V::const_ebtPlaceSingleObject, bsPlaceSingleObject, "place_single_object.tga", "Place Single Object", nullptr},
    {&V::const_ebtGizmoMove, bsGizmoMove, "place_single_object.tga", "Move Gizmo", nullptr},
    {&V::const_ebtGizmoScale, bsGizmoScale, "place_single_object.tga", "Scale Gizmo", nullptr},
    {&V::const_ebtGizmoRotate, bsGizmoRotate, "place_single_object.tga", "Rotate Gizmo", nullptr},
    {&V::const_ebtVertexPushHeight, bsVertexPush, "set_height.tga", "Vertex Push", "Brush Size %d; Strength %d"},
    {&V::const_ebtTerrainMakePath, bsMakePath, "set_height.tga", "Make Path Tool", "Brush Size %d"},
    {&V::const_ebtTerrainRamp, bsTerrainRamp, "ramp.tga", "Ramp Tool", "Brush Size %d"},
    {&V::const_ebtPassability, bsPassability, "passability.tga", "Passability", nullptr},
    {&V::const_ebtNull, bsNull, nullptr, "Null Brush", nullptr},
    {&V::const_ebtCombine, bsCombine, nullptr, "Combine Brush", nullptr},
};

// Null for a type no row has; SelectBrush then falls back to the selection brush.
const BrushRow* FindRow(int32_t nType)
{
    for (const BrushRow& r : s_aRows)
        if (r.pType->m_nValue == nType)
            return &r;
    return nullptr;
}

const char szIconFolder[] = "CommonAssets/UI/editor/status/";

} // namespace

// ---- the state record ----

void EditorState::Load()
{
    // Overwrites the record with the variables, so changes made only in the record are lost unless
    // Store ran first. Refresh calls it only between strokes, which keeps a stroke's settings
    // fixed.
    Active = V::EditorState_Active.m_nValue != 0;
    Public = V::EditorState_Public.m_nValue != 0;
    Mode = V::EditorState_Mode.m_nValue;
    BrushSize = V::EditorState_BrushSize.m_nValue;
    BrushType = V::EditorState_BrushType.m_nValue;
    BrushPattern = V::EditorState_BrushPattern.m_nValue;
    BrushHorizontalTerrainType = V::EditorState_BrushHorizontalTerrainType.m_nValue;
    BrushVerticalTerrainType = V::EditorState_BrushVerticalTerrainType.m_nValue;
    BrushSecHorizontalTerrainType = V::EditorState_BrushSecHorizontalTerrainType.m_nValue;
    BrushSecVerticalTerrainType = V::EditorState_BrushSecVerticalTerrainType.m_nValue;
    BrushStrength = V::EditorState_BrushStrength.m_nValue;
    BrushHeightChange = V::EditorState_BrushHeightChange.m_nValue;
    BrushObjectsDensity = V::EditorState_BrushObjectsDensity.m_nValue;
    BrushDistortAmp = V::EditorState_BrushDistortAmp.m_nValue;
    BrushDistortFreq = V::EditorState_BrushDistortFreq.m_nValue;
    ObjClassList = V::EditorState_ObjClassList.m_sValue;
    ObjIgnoreClassList = V::EditorState_ObjIgnoreClassList.m_sValue;
    StatusText1 = V::EditorState_StatusText1.m_sValue;
    StatusText2 = V::EditorState_StatusText2.m_sValue;
    StatusText3 = V::EditorState_StatusText3.m_sValue;
    StatusIcon1 = V::EditorState_StatusIcon1.m_sValue;
    StatusIcon2 = V::EditorState_StatusIcon2.m_sValue;
    // The radii have no variables of their own. A size of 500 gives 500 outside and 250 inside;
    // the half is rounded down, so 501 also gives 250.
    BrushOuterRadius = BrushSize;
    BrushInnerRadius = BrushSize / 2;
}

void EditorState::Store()
{
    SetInt(V::EditorState_Active, Active ? 1 : 0);
    SetInt(V::EditorState_Mode, Mode);
    SetInt(V::EditorState_Public, Public ? 1 : 0);
    SetInt(V::EditorState_BrushType, BrushType);
    SetInt(V::EditorState_BrushSize, BrushSize);
    SetInt(V::EditorState_BrushPattern, BrushPattern);
    SetInt(V::EditorState_BrushHorizontalTerrainType, BrushHorizontalTerrainType);
    SetInt(V::EditorState_BrushVerticalTerrainType, BrushVerticalTerrainType);
    SetInt(V::EditorState_BrushStrength, BrushStrength);
    SetInt(V::EditorState_BrushHeightChange, BrushHeightChange);
    SetInt(V::EditorState_BrushObjectsDensity, BrushObjectsDensity);
    SetInt(V::EditorState_BrushDistortAmp, BrushDistortAmp);
    SetInt(V::EditorState_BrushDistortFreq, BrushDistortFreq);
    SetStr(V::EditorState_ObjClassList, ObjClassList);
    SetStr(V::EditorState_ObjIgnoreClassList, ObjIgnoreClassList);
    SetStr(V::EditorState_StatusText1, StatusText1);
    SetStr(V::EditorState_StatusText2, StatusText2);
    SetStr(V::EditorState_StatusText3, StatusText3);
    SetStr(V::EditorState_StatusIcon1, StatusIcon1);
    SetStr(V::EditorState_StatusIcon2, StatusIcon2);
    // Called last, so the script finds all the variables above already up to date. It runs on each
    // Store, even when no value differed.
    CallEditorHook("UpdateInterface");
}

// Compares the record with the variables, so it has to be asked before Load makes the two equal.
bool EditorState::ClassListsChanged() const
{
    return ObjClassList != V::EditorState_ObjClassList.m_sValue ||
           ObjIgnoreClassList != V::EditorState_ObjIgnoreClassList.m_sValue;
}

// ---- the editor ----

Editor::Editor() : m_pUndo(new UndoQueue())
{
    // No brushes yet: CreateBrushes waits until the state is active.
    m_ptBrush = Tamb::Point(0, 0);
    LoadBrushImages();
}

Editor::~Editor()
{
    // Update holds the same lock while it draws through the brushes, so they cannot go away in the
    // middle of a frame's cursor.
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    if (m_bBrushesCreated)
        ReleaseBrushes();
    // The queued operations are owned through raw pointers, so they are deleted by hand before the
    // list is emptied.
    for (PendingOperation* p : m_pending)
        delete p;
    m_pending.clear();
    m_pCurrentBrush = nullptr;
    for (auto& p : m_apBrushes)
        p = nullptr;
    m_pUndo.reset();
    // Another editor may have called Init since; its registration is left alone.
    if (g_pEditor == this)
    {
        g_pEditor = nullptr;
        Kesh::SetCollectionEditor(nullptr);
    }
}

void Editor::Init()
{
    g_pEditor = this;
    Kesh::SetCollectionEditor(this);
}

void Editor::Done()
{
    if (m_bBrushesCreated)
        ReleaseBrushes();
    if (g_pEditor == this)
    {
        g_pEditor = nullptr;
        Kesh::SetCollectionEditor(nullptr);
    }
}

void Editor::SetRealm(Kesh::Realm* pRealm)
{
    if (!pRealm)
        return;
    // A fresh queue drops the history, whose operations were recorded on the previous realm.
    m_pUndo.reset(new UndoQueue());
    ReleaseBrushes();
    if (m_State.Active)
        CreateBrushes();
    // CreateBrushes has attached the current realm; this attaches the one passed in, which need
    // not be the same. Without brushes it does nothing.
    AttachTerrain(pRealm);
}

void Editor::CreateBrushes()
{
    // Safe to call repeatedly: it builds a set only when the editor is active and the last set has
    // been released.
    if (m_bBrushesCreated || !m_State.Active)
        return;
    for (auto& p : m_apBrushes)
        p = nullptr;
    // The brushes that are not built yet stay empty: their brush types choose no brush.
    m_apBrushes[bsTerrainType] = new TerrainTypeBrush();
    m_apBrushes[bsSetHeight] = new SetHeightBrush();
    m_apBrushes[bsChangeHeight] = new ChangeHeightBrush();
    m_apBrushes[bsSmoothHeight] = new SmoothHeightBrush();
    m_apBrushes[bsErodeHeight] = new ErodeHeightBrush();
    m_apBrushes[bsVertexPush] = new VertexPushBrush();
    m_apBrushes[bsMakePath] = new MakePathBrush();
    m_apBrushes[bsTerrainRamp] = new TerrainRampBrush();
    m_apBrushes[bsZBrush] = new ZBrush();
    m_apBrushes[bsNull] = new NullBrush();
    m_apBrushes[bsSelectObjects] = new SelectObjectsBrush();
    m_apBrushes[bsDeleteObjects] = new DeleteObjectsBrush();
    m_apBrushes[bsPlaceObjects] = new PlaceObjectsBrush();
    m_apBrushes[bsPlaceSingleObject] = new PlaceSingleObjectBrush();
    m_apBrushes[bsCombine] = new CombineBrush();
    m_apBrushes[bsGizmoMove] = new GizmoMoveBrush();
    m_apBrushes[bsGizmoScale] = new GizmoScaleBrush();
    m_apBrushes[bsGizmoRotate] = new GizmoRotateBrush();
    m_apBrushes[bsPassability] = new PassabilityBrush();
    // Set before the two calls below, since both return at once while it is false.
    m_bBrushesCreated = true;
    AttachTerrain(nullptr);
    SelectBrush();
}

// Brushes may hold raw pointers into these buffers, as DeleteObjectsBrush does with m_cellMask.
// Call it only after Deactivate, or just before Activate hands out new pointers.
void Editor::FreeBuffers()
{
    m_heightSnapshot = {};
    m_pHeightXorSnapshot.reset();
    m_weights = {};
    m_passMask = {};
    m_cellMask = {};
    m_nCellsX = m_nCellsY = 0;
}

// Null stands for the current realm. It sizes the work buffers to the terrain first and then
// activates the brushes, which take their pointers there. A realm without terrain leaves the
// buffers empty and passes null to Activate.
void Editor::AttachTerrain(Kesh::Realm* pRealm)
{
    if (!pRealm)
        pRealm = CurrentRealm();
    if (!pRealm || !m_bBrushesCreated)
        return;
    Kesh::Terrain* t = TerrainOf(pRealm);
    FreeBuffers();
    if (t)
    {
        const size_t nSamples = size_t(t->GetHMapWidth()) * size_t(t->GetHMapHeight());
        m_heightSnapshot.assign(nSamples, 0);
        m_pHeightXorSnapshot = std::make_unique<Kesh::HeightXorGrid>(t->GetHMapWidth(), t->GetHMapHeight(), 0u);
        m_weights.assign(nSamples, 0.0f);
        m_passMask.assign(size_t(t->GetPassWidth()) * size_t(t->GetPassHeight()), 0.0f);
        // A cell is 100 map units wide and a partial one is dropped: 25650 units make 256 cells.
        // Brushes must check positions against these counts, not against the map size.
        m_nCellsX = t->GetMapWidth() / 100;
        m_nCellsY = t->GetMapHeight() / 100;
        m_cellMask.assign(size_t(m_nCellsX) * size_t(m_nCellsY), 0.0f);
    }
    for (auto& p : m_apBrushes)
        if (p)
            p->Activate(t);
}

void Editor::ReleaseBrushes()
{
    if (!m_bBrushesCreated)
        return;
    // Deactivate comes before FreeBuffers so that no brush keeps a pointer to a freed buffer. The
    // brush objects stay in their slots until CreateBrushes replaces them or the editor is
    // destroyed.
    for (auto& p : m_apBrushes)
        if (p)
            p->Deactivate();
    m_bBrushesCreated = false;
    FreeBuffers();
}

void Editor::Refresh()
{
    // Runs on the state as it was before Load; the second call below covers an editor that Load
    // has just made active.
    CreateBrushes();
    // Has to be worked out before Load copies the lists.
    const bool bClassesChanged = m_State.ClassListsChanged();
    auto* pSingle = static_cast<PlaceSingleObjectBrush*>(m_apBrushes[bsPlaceSingleObject].Get());
    if (!m_bDrawing)
    {
        m_State.Load();
        // The copy of Active that Update reads without taking the lock.
        m_bFrameActive.store(m_State.Active, std::memory_order_relaxed);
        CreateBrushes();
        // Fetched again because CreateBrushes may have filled the slots with new instances.
        pSingle = static_cast<PlaceSingleObjectBrush*>(m_apBrushes[bsPlaceSingleObject].Get());
        if (bClassesChanged && pSingle)
            pSingle->ReloadClasses();
        SelectBrush();
    }
    // SelectBrush makes a cursor object for the single-object type even when the editor is off, so
    // what is still being dragged is cleared here.
    if (!m_State.Active && !m_Dragging.empty() && pSingle)
        pSingle->ClearCursorObjects();
}

void Editor::Reload(bool bForce)
{
    if (bForce)
    {
        // New brush instances would end a stroke they never began: the stroke ends first, its
        // operation recorded, as a release would end it.
        if (m_bDrawing)
        {
            // Only the type is set, the rest is zero; OnMouse takes the brush position from the
            // cursor source or the pick, not from this event's coordinates.
            Tamb::Terminal::MouseEvent up{};
            up.type = Tamb::Terminal::kMouseLButtonUp;
            OnMouse(&up);
        }
        ReleaseBrushes();
        CreateBrushes();
        LoadBrushImages();
    }
    Refresh();
    // Comes after Refresh, so that the pattern number is the one just loaded, and after any reload
    // of the images.
    ApplyPatternToCurrent();
}

// Null has two meanings that bFound separates: false for an unknown type, true for a known type
// whose slot is empty.
IEditBrush* Editor::BrushForType(int32_t nType, bool& bFound)
{
    const BrushRow* r = FindRow(nType);
    bFound = r != nullptr;
    return r && r->nSlot >= 0 ? m_apBrushes[r->nSlot].Get() : nullptr;
}

// Rebuilds everything that follows from the brush type: current brush, status texts and icons, and
// the cursor object. An unknown type gets the selection brush and blank texts. A known type with
// an empty slot leaves no current brush, and OnMouse then passes events on.
void Editor::SelectBrush()
{
    if (!m_bBrushesCreated)
        return;
    EditorState& s = m_State;
    auto* pSingle = static_cast<PlaceSingleObjectBrush*>(m_apBrushes[bsPlaceSingleObject].Get());
    if (pSingle)
        pSingle->ClearCursorObjects();
    s.StatusText1.clear();
    s.StatusText2.clear();
    s.StatusText3.clear();
    s.StatusIcon1.clear();
    s.StatusIcon2.clear();
    const BrushRow* r = FindRow(s.BrushType);
    // Any other value stands for the selection brush.
    m_pCurrentBrush = r ? m_apBrushes[r->nSlot].Get() : m_apBrushes[bsSelectObjects].Get();
    // Both types use the same brush object, so the flag is written on each selection or it would
    // keep the previous type's value.
    if (r && r->nSlot == bsPlaceObjects && m_pCurrentBrush)
        static_cast<PlaceObjectsBrush*>(m_pCurrentBrush.Get())->m_bEnrichTerrain =
            r->pType == &V::const_ebtEnrichTerrain;
    if (r)
    {
        if (r->pType == &V::const_ebtTerrainType)
        {
            if (const Kesh::TerrainType* h = Kesh::GetTerrainType(s.BrushHorizontalTerrainType))
            {
                s.StatusIcon1 = h->m_sEditorPreview;
                s.StatusText1 = ("Terrain H: " + h->m_sName + ";").substr(0, 255);
            }
            if (const Kesh::TerrainType* v = Kesh::GetTerrainType(s.BrushVerticalTerrainType))
            {
                s.StatusIcon2 = v->m_sEditorPreview;
                s.StatusText2 = ("Terrain V: " + v->m_sName + ";").substr(0, 255);
            }
        }
        else if (r->pType == &V::const_ebtTerrainChangeHeight)
            s.StatusIcon2 = std::string(szIconFolder) +
                            (s.BrushHeightChange < 0 ? "change_height_down.tga" : "change_height_up.tga");
        else if (r->szIcon)
            s.StatusIcon2 = std::string(szIconFolder) + r->szIcon;
        if (r->nSlot == bsPlaceSingleObject && pSingle)
        {
            pSingle->DrawCursor(m_ptBrush, 1, 1, 0);
            pSingle->CreateCursorObject();
        }
        if (r->pType == &V::const_ebtDeleteObjects)
        {
            const std::string& l = s.ObjClassList;
            // Up to 35 characters are shown whole; a list of 36 or more becomes its first 35 and
            // "...".
            s.StatusText2 = ("Delete [" + (l.size() < 36 ? l : l.substr(0, 35) + "...") + "]").substr(0, 255);
        }
        else if (r->pType == &V::const_ebtPlaceObjects)
            s.StatusText2 = ("Place [" + s.ObjClassList + "]").substr(0, 255);
        else if (r->szText2 && s.StatusText2.empty())
            s.StatusText2 = r->szText2;
        if (r->szText3)
        {
            // The order of the arguments must follow the %d order in the row's text: size 500,
            // change -200 and strength 50 give "Brush Size 500; Height change -200; Strength 50".
            if (r->pType == &V::const_ebtTerrainChangeHeight)
                s.StatusText3 = Format(r->szText3, s.BrushSize, s.BrushHeightChange, s.BrushStrength);
            else if (r->pType == &V::const_ebtPlaceObjects || r->pType == &V::const_ebtEnrichTerrain)
                s.StatusText3 = Format(r->szText3, s.BrushSize, s.BrushObjectsDensity);
            else
                s.StatusText3 = Format(r->szText3, s.BrushSize, s.BrushStrength);
        }
    }
    s.Store();
}

// Holds the stroke to one axis through the press point. The first move decides it once a distance
// exceeds 100, and the choice then lasts until the button comes up. From (1000, 1000) to (1250,
// 1040) the distances are 250 and 40, so the lock is 1 and y goes back to 1000.
void Editor::ApplyAxisLock()
{
    if (m_ptPress.x == m_ptBrush.x && m_ptPress.y == m_ptBrush.y)
        return;
    if (m_nAxisLock == 0)
    {
        const int64_t dx = std::abs(int64_t(m_ptBrush.x) - m_ptPress.x);
        const int64_t dy = std::abs(int64_t(m_ptBrush.y) - m_ptPress.y);
        if (dx > 100 && dy < 100)
            m_nAxisLock = 1;
        else if (dy > 100 && dx < 100)
            m_nAxisLock = 2;
        else if (dx > 100 && dy > 100)
            m_nAxisLock = dy < dx ? 1 : 2;
        else if (Debug::g_bVerbose)
            KESH_LOG(::g_LogDebug, "%d %lld %lld", 100, static_cast<long long>(dx), static_cast<long long>(dy));
    }
    if (m_nAxisLock == 1)
        m_ptBrush.y = m_ptPress.y;
    else if (m_nAxisLock == 2)
        m_ptBrush.x = m_ptPress.x;
}

// Returns 0 when the editor has used the event and 1 to pass it on. The brush position is updated
// before the event is handled, so each brush call below gets the newest point.
int32_t Editor::OnMouse(const Tamb::Terminal::MouseEvent* pEvent)
{
    using namespace Tamb::Terminal;
    if (!m_State.Active || !m_pCurrentBrush || m_State.Mode != 0)
        return 1;
    const int32_t nType = pEvent->type;
    if (nType < kMouseMove || nType > kMouseLButtonUp)
        return 1;
    // The brush position first.
    const bool b3D = V::Editor3DBrushPosEnabled.m_bValue &&
                     (m_State.BrushType == V::const_ebtPlaceSingleObject.m_nValue ||
                      m_State.BrushType == V::const_ebtObjects.m_nValue);
    Kesh::IRenderer* pRenderer = Kesh::GetRenderer();
    if (b3D && pRenderer)
    {
        float af[3];
        // Read before this event's request is made, so the answer belongs to an earlier request.
        // Without one, the brush stays where it was.
        if (pRenderer->GetPixelWorldPos(af))
        {
            // Hundredths, truncated. The 0.1 makes up for float error: 0.29f times 100 is just
            // under 29 and would become 28. The clamp keeps the cast within int32_t.
            auto unit = [](float f) { return int32_t(std::clamp(double(f) * 100.0 + 0.1, -2e9, 2e9)); };
            m_ptBrush = Tamb::Point(unit(af[0]), unit(af[1]), unit(af[2]));
        }
        const Tamb::Point mouse(pEvent->x, pEvent->y);
        // A new pick is requested only when the mouse has moved to another pixel.
        if (!(mouse == m_ptLastPickMouse))
        {
            m_ptLastPickMouse = mouse;
            pRenderer->RequestPixelWorldPos(pEvent->x, pEvent->y);
        }
    }
    else
    {
        Tamb::Point p;
        // The point must have a height to count as a hit, but only x and y are kept.
        if (g_pfnCursorPoint && g_pfnCursorPoint(p) && p.Is3D())
            m_ptBrush = Tamb::Point(p.x, p.y);
    }
    IEditBrush* pBrush = m_pCurrentBrush.Get();
    switch (nType)
    {
    case kMouseMove:
        if (m_bDrawing)
        {
            // The selection brush is exempt, so SHIFT does not bend its drag to an axis.
            if (pBrush != m_apBrushes[bsSelectObjects].Get() && IsShiftDown())
                ApplyAxisLock();
            pBrush->OnDraw(m_ptBrush);
            return 0;
        }
        return pBrush->OnHover(m_ptBrush) ? 0 : 1;
    case kMouseWheel:
        if (!IsShiftDown())
            return 1;
        return pBrush->OnWheel(pEvent->wheel) ? 0 : 1;
    case kMouseLButtonDown:
    {
        if (IsKeyDown(vkSpace))
            return 1;
        // A second press without a release (a release lost to another window) would begin
        // the stroke again from the map it has already changed: the stroke goes on.
        if (m_bDrawing)
            return 0;
        // The origin that ApplyAxisLock measures from.
        m_ptPress = m_ptBrush;
        ++m_uStroke;
        SetMouseCaptureTarget(this);
        // Set before any script or brush code runs, so a plain Refresh from there leaves the state
        // and the current brush as they are.
        m_bDrawing = true;
        Kesh::LockViewCamera(-1);
        // The brush stays alive through the script's call, whatever the script reloads.
        Tamb::RefPtr<IEditBrush> keep(pBrush);
        CallCameraHook("LockCamera");
        pBrush->OnBeginDraw(m_ptBrush);
        return 0;
    }
    default: // left button up
    {
        if (!m_bDrawing)
            return 1;
        SetMouseCaptureTarget(nullptr);
        // Brushes may call scripts while ending a stroke, as the delete brush does, and a script
        // may reload the brushes.
        Tamb::RefPtr<IEditBrush> keep(pBrush);
        IEditOp* pOp = nullptr;
        pBrush->OnEndDraw(m_ptBrush, pOp);
        // No operation means there is nothing to undo. Otherwise OnEndDraw has handed over a
        // reference, which is released here whether or not there is a queue.
        if (pOp)
        {
            if (m_pUndo)
                m_pUndo->Push(pOp);
            pOp->Release();
        }
        m_ptPress = Tamb::Point(-1, -1);
        // Cleared before the hooks, so a script that reloads from OnStopDrawing gets the variables
        // loaded at once.
        m_bDrawing = false;
        m_nAxisLock = 0;
        CallEditorHook("OnStopDrawing");
        CallCameraHook("UnlockCamera");
        return 0;
    }
    }
}

int32_t Editor::OnKey(const Tamb::Terminal::KeyboardEvent* pEvent)
{
    // The rotate gizmo restarts its orbit when CTRL comes up; keys always pass on.
    if (m_State.Active && pEvent && pEvent->type == Tamb::Terminal::kKeyUp && pEvent->key == 17 &&
        m_pCurrentBrush && m_pCurrentBrush.Get() == m_apBrushes[bsGizmoRotate].Get())
        static_cast<GizmoRotateBrush*>(m_pCurrentBrush.Get())->RestartOrbit();
    return 1;
}

void Editor::Leave()
{
    if (!m_State.Active)
        return;
    // Ends a stroke in progress as a real release would, with its operation recorded. When nothing
    // is being drawn, OnMouse just returns.
    Tamb::Terminal::MouseEvent up{};
    up.type = Tamb::Terminal::kMouseLButtonUp;
    OnMouse(&up);
    // OnMouse can return before it reaches its own release of the capture, so it is repeated here.
    Tamb::Terminal::SetMouseCaptureTarget(nullptr);
    ClearEditorSelection();
}

void Editor::SetLockedCollection(uint16_t u)
{
    m_State.LockedCollection = u;
    ClearEditorSelection();
}

void Editor::GetSelectedObjects(std::vector<Kesh::GameObject*>& out) { out = LiveObjects(m_Selection); }

void Editor::Update()
{
    // A cheap test without the lock, for frames with the editor off. Active is tested again under
    // the lock, since it may have changed in between.
    if (!m_bFrameActive.load(std::memory_order_relaxed))
        return;
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    const EditorState& s = m_State;
    if (!s.Active)
        return;
    const int32_t t = s.BrushType;
    auto is = [t](const Kesh::LuaInt& v) { return v.m_nValue == t; };
    // Gizmos and vertex push draw their own cursor whatever the mouse.
    if (is(V::const_ebtGizmoMove) || is(V::const_ebtGizmoScale) || is(V::const_ebtGizmoRotate) ||
        is(V::const_ebtVertexPushHeight))
    {
        // These types return here even if the slot is empty, so they never reach the mouse and map
        // tests below.
        const int32_t nSlot = is(V::const_ebtGizmoMove)    ? bsGizmoMove
                              : is(V::const_ebtGizmoScale) ? bsGizmoScale
                              : is(V::const_ebtGizmoRotate) ? bsGizmoRotate
                                                            : bsVertexPush;
        if (IEditBrush* b = m_apBrushes[nSlot].Get())
            b->DrawCursor(m_ptBrush, s.BrushInnerRadius, s.BrushOuterRadius, 0);
        return;
    }
    // Every other cursor, the terrain circles included, only with the mouse cursor shown and
    // over the map.
    const Kesh::Terrain* pTerrain = Kesh::GetCurrentTerrain();
    const Tamb::Point& p = m_ptBrush;
    if (Tamb::IsCursorHidden() || !pTerrain || p.x < 0 || p.y < 0 || p.x >= pTerrain->GetMapWidth() ||
        p.y >= pTerrain->GetMapHeight())
        return;
    auto circle = [&](int32_t a, int32_t r, int32_t step, const Vell::DbgTerrainBrushStyle& style) {
        Vell::DbgDrawTerrainCircle(p, a, r, step, style);
    };
    if (is(V::const_ebtTerrainType))
        return circle(s.BrushOuterRadius, s.BrushOuterRadius, 100, {0xFF00FF00, 1, 1, 1.0f, 0.0f, 1.0f});
    if (is(V::const_ebtTerrainSetHeight) || is(V::const_ebtTerrainMakePath))
        return circle(s.BrushInnerRadius, s.BrushOuterRadius, 100, {0xFFFFFFFF, 1, 1, 1.0f, 1.0f, 5.0f});
    if (is(V::const_ebtTerrainChangeHeight))
        return circle(s.BrushInnerRadius, s.BrushOuterRadius, 100,
                      {0xFFFFFFFF, 1, 1, 3.0f, s.BrushHeightChange < 0 ? 1.0f : 0.0f, 3.0f});
    // For brushes that draw their own cursor; an empty slot draws nothing. Only the ramp passes an
    // extra value, the height change. A type that matches no test here gets no cursor, although
    // SelectBrush gives it the selection brush.
    auto draw = [&](int32_t nSlot, int32_t nExtra) {
        if (IEditBrush* b = m_apBrushes[nSlot].Get())
            b->DrawCursor(p, s.BrushInnerRadius, s.BrushOuterRadius, nExtra);
    };
    if (is(V::const_ebtTerrainRamp))
        draw(bsTerrainRamp, s.BrushHeightChange);
    else if (is(V::const_ebtTerrainSmoothHeight) || is(V::const_ebtTerrainErodeHeight))
        circle(s.BrushOuterRadius, s.BrushOuterRadius, 100, {0xFFFFFFFF, 0, 1, 1.0f, 0.3f, 10.0f});
    else if (is(V::const_ebtObjects))
        draw(bsSelectObjects, 0);
    else if (is(V::const_ebtDeleteObjects))
        circle(s.BrushOuterRadius, s.BrushOuterRadius, 100, {0xFFFF0000, 0, 1, 1.0f, 0.3f, 1.0f});
    else if (is(V::const_ebtPlaceObjects) || is(V::const_ebtEnrichTerrain))
        circle(s.BrushOuterRadius, s.BrushOuterRadius, s.BrushObjectsDensity, {0xFFFFFFFF, 0, 1, 1.0f, 0.1f, 1.0f});
    else if (is(V::const_ebtPlaceSingleObject))
        draw(bsPlaceSingleObject, 0);
    else if (is(V::const_ebtPassability))
        circle(s.BrushInnerRadius, s.BrushInnerRadius, 50, {0xFF00FF00, 1, 1, 1.0f, 0.0f, 1.0f});
    else if (is(V::const_ebtNull))
        return;
    else if (is(V::const_ebtCombine))
        circle(s.BrushOuterRadius, s.BrushOuterRadius, 100, {0xFF00FF00, 1, 1, 1.0f, 0.0f, 1.0f});
    else if (is(V::const_ebtZBrush))
        draw(bsZBrush, 0);
}

// ---- services ----

Editor* GetGlobalEditor() { return g_pEditor; }

// The caller receives one reference and has to release it. The editor does not become the global
// one until Init is called.
IEditor* CreateEditor()
{
    auto* p = new Editor();
    p->AddRef();
    return p;
}

IEditor* GetEditor() { return g_pEditor; }
bool IsActive() { return g_pEditor && g_pEditor->IsActive(); }

// Lets a brush go on working while the button is held and the mouse is still. It uses the last
// point OnMouse stored and does nothing between strokes.
void BrushTick()
{
    Editor* e = g_pEditor;
    if (e && e->m_bDrawing && e->m_State.Active && e->m_pCurrentBrush)
        e->m_pCurrentBrush->Tick(e->m_ptBrush);
}

IEditBrush* GetCurrentBrush() { return g_pEditor ? g_pEditor->m_pCurrentBrush.Get() : nullptr; }
IUndoQueue* GetUndoQueue() { return g_pEditor ? g_pEditor->m_pUndo.get() : nullptr; }

// Unlike the member function, this leaves the selection alone. The index is cut to 16 bits, so -1
// is stored as 65535.
void SetLockedCollection(int32_t nIndex)
{
    if (g_pEditor)
        g_pEditor->m_State.LockedCollection = uint16_t(nIndex);
}

// Whole cells of the current terrain, 0 without an editor or a terrain; 25650 units give 256.
int32_t GetMapWidthCells()
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    return g_pEditor && t ? t->GetMapWidth() / 100 : 0;
}

int32_t GetMapHeightCells()
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    return g_pEditor && t ? t->GetMapHeight() / 100 : 0;
}

void SetCursorPointSource(CursorPointSource pfn) { g_pfnCursorPoint = pfn ? pfn : &DefaultCursorPoint; }

void IEditBrushWithTick::Tick(const Tamb::Point& pos)
{
    const int32_t nNow = Kesh::GameSession::GetRealTime();
    // The difference is taken in 64 bits so it cannot overflow. A gap of exactly 30 is still too
    // short.
    if (int64_t(nNow) - m_nLastTick <= 30)
        return;
    // Stores the present time, not the time that was due, so missed ticks are not made up: a gap
    // of 100 gives one OnTick.
    m_nLastTick = nNow;
    OnTick(pos, nNow);
}

// ---- script functions ----

namespace {

int l_Enter(lua_State*) { return 0; }

int l_Leave(lua_State*)
{
    if (g_pEditor)
        g_pEditor->Leave();
    return 0;
}

int l_Reload(lua_State* L)
{
    // Lua truth applies: a missing argument, nil or false is a plain refresh, while any other
    // value, 0 included, forces new brushes.
    if (g_pEditor)
        g_pEditor->Reload(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_IsEditorActive(lua_State* L)
{
    // Reads the script variable, which can be ahead of m_State until the next Refresh. When
    // inactive it returns no value, which a script's test takes as false.
    if (V::EditorState_Active.m_nValue == 0)
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace

void RegisterEditorLua(lua_State* L)
{
    // An existing table is extended, so functions other code put in it remain. Any other value is
    // popped and replaced.
    if (lua_getglobal(L, "editor") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setglobal pops its value, so a second copy keeps the table on the stack.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "editor");
    }
    static const luaL_Reg s_aCore[] = {{"Enter", l_Enter}, {"Leave", l_Leave}, {"Reload", l_Reload}, {nullptr, nullptr}};
    luaL_setfuncs(L, s_aCore, 0);
    // This one becomes a global function, not a member of the table.
    lua_register(L, "IsEditorActive", l_IsEditorActive);
    // The table is still at the stack top for these calls. Each must leave the stack as it found
    // it, or the next one and the final pop would act on the wrong value.
    RegisterUndoLua(L);
    RegisterSelectionLuaFunctions(L);
    RegisterSnapLuaFunctions(L);
    RegisterPlaceBrushLuaFunctions(L);
    RegisterPlaceSingleLuaFunctions(L);
    RegisterCombineLua(L);
    RegisterVertexPushLua(L);
    RegisterMoveGizmoLuaFunctions(L);
    RegisterScaleGizmoLuaFunctions(L);
    RegisterRotateGizmoLuaFunctions(L);
    RegisterBrushImageLua(L);
    RegisterTypeBrushLua(L);
    RegisterZBrushLua(L);
    lua_pop(L, 1);
}

// Gives the engine the editor's entry points as function pointers, so it can create the editor,
// register its Lua functions and tick its brushes.
void InstallEditorLinks()
{
    Kesh::EditorLinks links;
    links.pfnCreate = &CreateEditor;
    links.pfnRegisterLua = &RegisterEditorLua;
    links.pfnBrushTick = &BrushTick;
    Kesh::InstallEditor(links);
}

} // namespace EDIT
