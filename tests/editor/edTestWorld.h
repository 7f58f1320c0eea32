// The editor on the terrain tests' 65 x 65 map (flat at 1000), with the brush types numbered 1
// to 21, a cursor point the test moves, counters for "EditOpsChanged" and the camera hooks, and
// every editor variable and key put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kesh/input/inTerminal.h"
#include "Tamb/base/tbThread.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/vars/varCatalogue.h"
#include "edEditor.h"
#include "terrain/terrainScriptWorld.h"

namespace ed_test {

// Shared by all sources that include this header, and kept from one test to the next, which is why
// SetUp resets both.
inline Tamb::Point s_cursor(0, 0, 0);
inline bool s_bCursorValid = true;

inline bool TestCursor(Tamb::Point& out)
{
    out = s_cursor;
    return s_bCursorValid;
}

// Saved values of the editor's variables and the developer switch.
class VarSnapshot
{
public:
    // Values are kept as text so that one list holds all the variable types; the destructor finds
    // each type again to parse it.
    VarSnapshot()
    {
        for (size_t i = 0; i < Kesh::g_nEngineVarCatalogueSize; ++i)
        {
            const Kesh::EngineVarEntry& e = Kesh::g_aEngineVarCatalogue[i];
            if (std::string(e.m_szGroup) == "Editor" || e.m_pVar == &Kesh::Vars::Platform_developer)
                m_saved.push_back({e.m_pVar, Value(e.m_pVar)});
        }
    }
    ~VarSnapshot()
    {
        for (auto& [p, v] : m_saved)
        {
            if (auto* i = dynamic_cast<Kesh::LuaInt*>(p))
                i->m_nValue = int32_t(std::stoll(v));
            else if (auto* f = dynamic_cast<Kesh::LuaFloat*>(p))
                f->m_fValue = std::stof(v);
            else if (auto* b = dynamic_cast<Kesh::LuaBool*>(p))
                b->m_bValue = uint8_t(std::stoi(v));
            else if (auto* s = dynamic_cast<Kesh::LuaStr*>(p))
                s->m_sValue = v;
        }
    }

private:
    static std::string Value(Kesh::LuaVar* p)
    {
        if (auto* i = dynamic_cast<Kesh::LuaInt*>(p))
            return std::to_string(i->m_nValue);
        if (auto* f = dynamic_cast<Kesh::LuaFloat*>(p))
            return std::to_string(f->m_fValue);
        // The uint8_t is promoted to int here, so the text is "1" and not a character, as
        // std::stoi needs it.
        if (auto* b = dynamic_cast<Kesh::LuaBool*>(p))
            return std::to_string(b->m_bValue);
        // Reached by whatever is not an int, float or bool, so a further variable type in the
        // saved group needs its own branch before this line.
        return static_cast<Kesh::LuaStr*>(p)->m_sValue;
    }
    std::vector<std::pair<Kesh::LuaVar*, std::string>> m_saved;
};

// The position gives the number, so "Objects" at index 7 is 8. The loops in Ebt and SetUp count to
// 21 by hand and have to change with this list.
inline const char* const s_aBrushTypes[] = {
    "TerrainType", "RoadType", "TerrainSetHeight", "TerrainChangeHeight", "TerrainSmoothHeight",
    "TerrainErodeHeight", "ZBrush", "Objects", "DeleteObjects", "PlaceObjects", "PlaceSingleObject",
    "GizmoMove", "GizmoScale", "GizmoRotate", "EnrichTerrain", "VertexPushHeight", "TerrainMakePath",
    "TerrainRamp", "Passability", "Null", "Combine"};

// The number of the brush type (1 .. 21 in the order above).
inline int32_t Ebt(const char* szName)
{
    for (int32_t i = 0; i < 21; ++i)
        if (std::string(s_aBrushTypes[i]) == szName)
            return i + 1;
    return -1;
}

class EditorWorld : public terrain_test::TerrainScriptWorld
{
protected:
    void SetUp() override
    {
        TerrainScriptWorld::SetUp();
        // Taken before anything below writes a variable, so that the values from before the test
        // are the ones put back.
        m_pVars = new VarSnapshot();
        // The result of the lookup is used unchecked: a variable of the name, "const.ebtZBrush"
        // for example, has to exist and be an int.
        for (int32_t i = 0; i < 21; ++i)
            static_cast<Kesh::LuaInt*>(Kesh::FindEngineVar(("const.ebt" + std::string(s_aBrushTypes[i])).c_str()))
                ->m_nValue = i + 1;
        // The key state is the game thread's: this one.
        Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
        Tamb::Terminal::ClearKeyStates();
        s_cursor = Tamb::Point(0, 0, 0);
        s_bCursorValid = true;
        EDIT::SetCursorPointSource(&TestCursor);
        EDIT::RegisterEditorLua(L);
        // The script adds functions to the editor table, which must exist by now. It runs before
        // the editor is created, so calls made during Init are counted too.
        ASSERT_EQ(Run(R"(
            ops_changed, locks, unlocks, stops, updates = 0, 0, 0, 0, 0
            function Msg(name) if name == "EditOpsChanged" then ops_changed = ops_changed + 1 end end
            function LockCamera(who) if who == "editorbrush" then locks = locks + 1 end end
            function UnlockCamera(who) if who == "editorbrush" then unlocks = unlocks + 1 end end
            function editor.OnStopDrawing() stops = stops + 1 end
            function editor.UpdateInterface() updates = updates + 1 end)"),
                  "");
        m_pEditor = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
        m_pEditor->Init();
        m_pEditor->SetRealm(Kesh::GameSession::GetRealm());
    }
    void TearDown() override
    {
        // The editor is closed while its variables, the cursor source and the Lua state are still
        // there. The snapshot goes after it, so what the editor changes on closing is also put
        // back.
        m_pEditor->Done();
        m_pEditor->Release();
        m_pEditor = nullptr;
        EDIT::SetCursorPointSource(nullptr);
        Tamb::Terminal::ClearKeyStates();
        Tamb::Terminal::SetMouseCaptureTarget(nullptr);
        delete m_pVars;
        TerrainScriptWorld::TearDown();
    }

    // The editor made active with a brush of the type, as the scripts do it.
    void Activate(const char* szType, int32_t nSize = 400, int32_t nChange = 500, int32_t nStrength = 100,
                  float fMultiplier = 0.01f)
    {
        namespace V = Kesh::Vars;
        V::EditorState_Active.m_nValue = 1;
        V::EditorState_BrushType.m_nValue = Ebt(szType);
        V::EditorState_BrushSize.m_nValue = nSize;
        V::EditorState_BrushHeightChange.m_nValue = nChange;
        V::EditorState_BrushStrength.m_nValue = nStrength;
        V::EditorState_BrushStrengthMultiplier.m_fValue = fMultiplier;
        // Comes last, so that the reload runs with all six variables set.
        m_pEditor->Reload(false);
    }
    int32_t Mouse(int32_t nType, int32_t x = 0, int32_t y = 0, int32_t nWheel = 0)
    {
        // The event carries no position; the editor gets it through TestCursor, so the point must
        // be in place before OnMouse.
        s_cursor = Tamb::Point(x, y, 0);
        Tamb::Terminal::MouseEvent e{};
        e.type = nType;
        e.wheel = nWheel;
        return m_pEditor->OnMouse(&e);
    }
    // A stroke through the points: press at the first, moves, release at the last.
    void Stroke(std::initializer_list<Tamb::Point> points)
    {
        // The list needs at least one point. Points A, B, C give a press at A, moves to B and C
        // and a release at C; a single point gives no moves. The first is skipped by address, so a
        // later point equal to it still sends a move.
        const Tamb::Point* p = points.begin();
        Mouse(Tamb::Terminal::kMouseLButtonDown, p->x, p->y);
        for (const Tamb::Point& q : points)
            if (&q != p)
                Mouse(Tamb::Terminal::kMouseMove, q.x, q.y);
        Mouse(Tamb::Terminal::kMouseLButtonUp, points.end()[-1].x, points.end()[-1].y);
    }
    // Sets the state that is polled and sends no key event. TearDown clears it.
    static void Key(int32_t nKey, bool bDown) { Tamb::Terminal::FindOrAddKeyState(nKey) = bDown; }
    // Takes sample indices, not map units: the sample at (300, 500) is Height(3, 5).
    uint16_t Height(int32_t x, int32_t y) const { return m_pTerrain->GetHeightMap()[y * 65 + x]; }
    // The result is text, so a count of one compares equal to "1".
    std::string Counter(const char* szName) { return Run((std::string("return ") + szName).c_str()); }

    EDIT::Editor* m_pEditor = nullptr;
    // A pointer, so that the snapshot is taken after the base class's SetUp and put back before
    // its TearDown, which a plain member could not do.
    VarSnapshot* m_pVars = nullptr;
};

} // namespace ed_test
