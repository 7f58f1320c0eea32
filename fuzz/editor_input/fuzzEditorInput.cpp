// The map editor driven by bytes on a 65 x 65 map: editor state values (sizes up to 2^31 - 1,
// NaN multipliers, every brush type), terminal mouse records of every kind with the modifier
// keys and wheel amounts, cursor points on and off the map, and script operations opened,
// closed, undone and redone in any order. Every change is recorded (the developer switch keeps
// the whole queue), so undoing everything must give back the heights and the height xor cells
// byte for byte. KESH_FUZZ_TRACE=1 prints each step and the end state to standard error.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbThread.h"
#include "edEditor.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

namespace V = Kesh::Vars;

struct Reader
{
    const uint8_t* p;
    size_t n;
    bool Done() const { return n == 0; }
    uint8_t Byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    int32_t Int()
    {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u = (u << 8) | Byte();
        return int32_t(u);
    }
    // Mostly map-sized numbers, sometimes any 32-bit value.
    int32_t Coord() { return Byte() % 8 == 0 ? Int() : (int32_t(Byte()) - 16) * 30; }
};

Tamb::Point s_cursor(0, 0, 0);
bool s_bCursor = true;

bool Cursor(Tamb::Point& out)
{
    out = s_cursor;
    return s_bCursor;
}

const int32_t s_aKeys[] = {EDIT::vkControl, EDIT::vkSpace, EDIT::vkLShift, EDIT::vkRShift};

void SetState(Reader& r)
{
    V::EditorState_Active.m_nValue = r.Byte() % 8 != 0;
    V::EditorState_Mode.m_nValue = r.Byte() % 8 == 0 ? 1 : 0;
    V::EditorState_BrushType.m_nValue = r.Byte() % 23;
    const uint8_t k = r.Byte();
    V::EditorState_BrushSize.m_nValue = k % 8 == 0 ? 0x7FFFFFFF : k % 8 == 1 ? r.Int() : int32_t(k) * 20;
    V::EditorState_BrushHeightChange.m_nValue = r.Byte() % 4 == 0 ? r.Int() : (int32_t(r.Byte()) - 128) * 40;
    V::EditorState_BrushStrength.m_nValue = r.Byte() % 4 == 0 ? r.Int() : r.Byte();
    const uint8_t m = r.Byte();
    V::EditorState_BrushStrengthMultiplier.m_fValue = m % 8 == 0 ? std::nanf("") : m % 8 == 1 ? 1e30f : float(m) / 256.0f;
    V::EditorState_PassabilityThreshold.m_fValue = float(r.Byte()) / 200.0f;
    V::EditorState_HeightOperationClearsForcedPassability.m_nValue = r.Byte() % 2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    Reader r{pData, nSize};
    fuzzfs::BuildTree(); // the map's files are looked for, and not found
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 65;
    params.nPassBorder = (r.Byte() % 2) * 100;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    Kesh::Terrain* t = pRealm->GetTerrain()->AsTerrain();
    for (int32_t i = 0; i < 65 * 65; ++i)
        t->GetHeightMap()[i] = uint16_t(1000 + (i % 11) * 37);
    auto* pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = pSession;
    pSession->SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
    // A camera west of the map looking east: the smoothing covers the whole map.
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    Kesh::GetObjectWorld().pViews = &views;
    {
        Vell::FrameController place;
        place.m_pFrame = &views.GetCamera(0)->m_frame;
        place.PlaceFrame(Tamb::Point(-1000, 3200, 5000), Tamb::Point(9000, 3200, 0), false);
    }
    const std::vector<uint16_t> heights(t->GetHeightMap(), t->GetHeightMap() + 65 * 65);
    // The xor grid by its cells: its block pool keeps blocks that went back to 0 (the ramp's
    // live writes allocate them), so its hash may differ while every cell is as before.
    auto xorCells = [t] {
        std::vector<uint16_t> v(65 * 65);
        for (int32_t i = 0; i < 65 * 65; ++i)
            v[size_t(i)] = uint16_t(t->GetHeightXor()->Get(i % 65, i / 65));
        return v;
    };
    const std::vector<uint16_t> xors = xorCells();

    Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
    Tamb::Terminal::ClearKeyStates();
    const uint8_t bOldDeveloper = V::Platform_developer.m_bValue;
    V::Platform_developer.m_bValue = 1;
    Kesh::LuaInt* apTypes[] = {&V::const_ebtTerrainType, &V::const_ebtRoadType, &V::const_ebtTerrainSetHeight,
                               &V::const_ebtTerrainChangeHeight, &V::const_ebtTerrainSmoothHeight,
                               &V::const_ebtTerrainErodeHeight, &V::const_ebtZBrush, &V::const_ebtObjects,
                               &V::const_ebtDeleteObjects, &V::const_ebtPlaceObjects, &V::const_ebtPlaceSingleObject,
                               &V::const_ebtGizmoMove, &V::const_ebtGizmoScale, &V::const_ebtGizmoRotate,
                               &V::const_ebtEnrichTerrain, &V::const_ebtVertexPushHeight,
                               &V::const_ebtTerrainMakePath, &V::const_ebtTerrainRamp, &V::const_ebtPassability,
                               &V::const_ebtNull, &V::const_ebtCombine};
    for (int32_t i = 0; i < 21; ++i)
        apTypes[i]->m_nValue = i + 1;
    EDIT::SetCursorPointSource(&Cursor);
    auto* e = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
    e->Init();
    e->SetRealm(pRealm);
    SetState(r);
    e->Reload(r.Byte() % 4 == 0);

    const bool bTrace = std::getenv("KESH_FUZZ_TRACE") != nullptr;
    for (int nSteps = 0; !r.Done() && nSteps < 400; ++nSteps)
    {
        const uint8_t op = r.Byte();
        if (bTrace)
        {
            std::vector<EDIT::OpRef> u, rd;
            EDIT::GetUndoQueue()->GetQueues(u, rd);
            std::fprintf(stderr, "h0 %d op %d: drawing %d pending %zu undo %zu redo %zu active %d type %d size %d mode %d cur %p\n",
                         t->GetHeightMap()[0], op % 8, e->m_bDrawing, e->m_pending.size(), u.size(), rd.size(), e->m_State.Active,
                         e->m_State.BrushType, e->m_State.BrushSize, e->m_State.Mode, (void*)e->m_pCurrentBrush.Get());
        }
        switch (op % 8)
        {
        case 0:
        case 1:
        case 2:
        {
            Tamb::Terminal::MouseEvent m{};
            m.type = r.Byte() % 17;
            m.wheel = r.Byte() % 2 ? 120 : -120 * int32_t(r.Byte());
            s_cursor = Tamb::Point(r.Coord(), r.Coord(), 0);
            s_bCursor = r.Byte() % 8 != 0;
            // While the vertex push holds the mouse, the record's point also moves the pointer.
            if (Tamb::GetRelativeMouseMode() == 1)
                Tamb::Internal::OnRelativeMouseMove(512 + s_cursor.x % 150, 384 + s_cursor.y % 150);
            e->OnMouse(&m);
            break;
        }
        case 3:
            Tamb::Terminal::FindOrAddKeyState(s_aKeys[r.Byte() % 4]) = r.Byte() % 2;
            break;
        case 4:
            SetState(r);
            e->Reload(r.Byte() % 8 == 0);
            break;
        // Script operations between strokes: one closed during a stroke is recorded before the
        // stroke's own operation though it holds part of the stroke, so undoing all would not
        // retrace the edits.
        case 5:
            if (!e->m_bDrawing)
                EDIT::BegOperation(r.Byte() % 16);
            break;
        case 6:
            if (!e->m_bDrawing)
                EDIT::EndOperation(r.Byte() % 4 == 0 ? r.Int() : int32_t(r.Byte() % 6) - 1);
            break;
        default:
            // No undo during a stroke (the script functions refuse it), nor inside an open script
            // operation: its record would take the undone change along, and the undone operation
            // leaves the history with the next push, so that nothing could give that change back.
            if ((op & 8) && !e->m_bDrawing && e->m_pending.empty())
                EDIT::GetUndoQueue()->Undo();
            else if ((op & 16) && !e->m_bDrawing && e->m_pending.empty())
                EDIT::GetUndoQueue()->Redo();
            else if (op & 32)
                e->Leave();
            else
                EDIT::BrushTick();
            break;
        }
    }
    // End any stroke, close what is open, then undo everything.
    V::EditorState_Mode.m_nValue = 0;
    e->m_State.Mode = 0;
    e->m_State.Active = true;
    e->Leave();
    EDIT::EndOperation(0);
    while (EDIT::GetUndoQueue()->Undo())
        if (bTrace)
            std::fprintf(stderr, "undone\n");
    if (bTrace)
    {
        int nDiff = 0, nFirst = -1;
        for (size_t i = 0; i < heights.size(); ++i)
            if (heights[i] != t->GetHeightMap()[i])
                nFirst = nFirst < 0 ? int(i) : nFirst, ++nDiff;
        std::fprintf(stderr, "end: %d heights differ (first %d: %d now %d), xor %s\n", nDiff, nFirst,
                     nFirst >= 0 ? heights[size_t(nFirst)] : 0, nFirst >= 0 ? t->GetHeightMap()[nFirst] : 0,
                     xorCells() == xors ? "same" : "differs");
    }
    if (std::memcmp(heights.data(), t->GetHeightMap(), heights.size() * 2) != 0 || xorCells() != xors)
        std::abort();

    e->Done();
    e->Release();
    Kesh::GetObjectWorld().pViews = nullptr;
    if (Tamb::GetRelativeMouseMode() != 0)
        Tamb::SetRelativeMouseMode(false);
    EDIT::SetCursorPointSource(nullptr);
    V::Platform_developer.m_bValue = bOldDeveloper;
    Tamb::Terminal::SetMouseCaptureTarget(nullptr);
    Tamb::Terminal::ClearKeyStates();
    pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete pSession;
    Kesh::SetRealmWorld(nullptr);
    fuzzfs::ReleaseTree();
    return 0;
}
