// The editor's state mirror, the brush protocol's calls and the undo queue.
#include <gtest/gtest.h>

#include "Kesh/script/luaGameLock.h"
#include "edHeightBrushes.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using Tamb::Terminal::kMouseLButtonDown;
using Tamb::Terminal::kMouseLButtonUp;
using Tamb::Terminal::kMouseMove;
namespace V = Kesh::Vars;

// An operation that logs its runs and counts the live ones.
struct LogOp final : EDIT::IEditOp
{
    // The live count goes up here and down in the destructor, so it tells whether a queue or tuple
    // still holds its operations or has let them go.
    LogOp(std::string* pLog, const char* szName, int* pLive) : m_pLog(pLog), m_szName(szName), m_pLive(pLive)
    {
        ++*m_pLive;
    }
    ~LogOp() override { --*m_pLive; }
    const char* GetName() override { return m_szName; }
    // Redo writes "+" and the name, Undo "-" and the name, so a log such as "-c-d-b+b" gives the
    // exact order of runs. The realm is ignored, so null will do for it.
    void Redo(Kesh::Realm*) override { *m_pLog += std::string("+") + m_szName; }
    void Undo(Kesh::Realm*) override { *m_pLog += std::string("-") + m_szName; }
    std::string* m_pLog;
    const char* m_szName;
    int* m_pLive;
};

class EditorCoreTest : public EditorWorld
{
protected:
    // Pushes a new operation, the queue's reference the only one left.
    void PushOp(const char* szName)
    {
        auto* p = new LogOp(&m_log, szName, &m_nLive);
        // This reference keeps the operation alive through Push. Once it is released, m_nLive
        // drops as soon as the queue lets go of the operation.
        p->AddRef();
        m_pEditor->m_pUndo->Push(p);
        p->Release();
    }
    std::string m_log;
    int m_nLive = 0;
};

// Half of -7 must come out as -3; rounding down would give -4. The outer radius is the size
// itself, sign included.
TEST_F(EditorCoreTest, StateRadiiFollowTheSizeTruncatedTowardZero)
{
    for (auto [nSize, nInner] : {std::pair{7, 3}, {-7, -3}, {2000, 1000}})
    {
        V::EditorState_BrushSize.m_nValue = nSize;
        EDIT::EditorState s;
        s.Load();
        EXPECT_EQ(s.BrushInnerRadius, nInner);
        EXPECT_EQ(s.BrushOuterRadius, nSize);
    }
}

TEST_F(EditorCoreTest, IsEditorActiveGivesNothingWhileInactive)
{
    // select('#', ...) counts the returned values, so "0" means no value at all, which a returned
    // nil or false would not give.
    EXPECT_EQ(Run("return select('#', IsEditorActive())"), "0");
    V::EditorState_Active.m_nValue = 1;
    EXPECT_EQ(Run("return IsEditorActive()"), "true");
}

TEST_F(EditorCoreTest, ReloadDuringAStrokeKeepsTheRecordAndAppliesAfterIt)
{
    Activate("TerrainChangeHeight", 400);
    Mouse(kMouseLButtonDown, 3000, 3000);
    // Only the variable changes here. The editor works from its own record in m_State, which an
    // unforced reload leaves at 400 until the button is up.
    V::EditorState_BrushSize.m_nValue = 900;
    EXPECT_EQ(Run("editor.Reload()"), "");
    EXPECT_EQ(m_pEditor->m_State.BrushSize, 400);
    Mouse(kMouseLButtonUp, 3000, 3000);
    // The reload is called again after the stroke, and this one takes the new size: 900, with an
    // inner radius of 900 / 2 = 450.
    EXPECT_EQ(Run("editor.Reload()"), "");
    EXPECT_EQ(m_pEditor->m_State.BrushSize, 900);
    EXPECT_EQ(m_pEditor->m_State.BrushInnerRadius, 450);
}

TEST_F(EditorCoreTest, AForcedReloadDuringAStrokeEndsItFirst)
{
    Activate("TerrainChangeHeight", 400);
    Mouse(kMouseLButtonDown, 3000, 3000);
    Mouse(kMouseMove, 3300, 3000);
    // No button-up is sent in this test, so the forced reload itself must finish the stroke: one
    // operation recorded and one unlock.
    EXPECT_EQ(Run("editor.Reload(true)"), "");
    EXPECT_FALSE(m_pEditor->m_bDrawing);
    EXPECT_EQ(Counter("ops_changed .. ',' .. unlocks"), "1,1");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    // Height takes grid positions 100 world units apart, so the stroke from x = 3000 to 3300
    // covers columns 30 to 33. Both ends must be back at the starting height, which shows that the
    // whole stroke went into one operation.
    EXPECT_EQ(Height(30, 30), 1000);
    EXPECT_EQ(Height(33, 30), 1000);
}

TEST_F(EditorCoreTest, BrushesExistOnlyOnceActiveAndFollowTheType)
{
    Activate("TerrainSetHeight");
    ASSERT_TRUE(m_pEditor->m_bBrushesCreated);
    EXPECT_NE(dynamic_cast<EDIT::SetHeightBrush*>(m_pEditor->m_pCurrentBrush.Get()), nullptr);
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Height");
    EXPECT_EQ(V::EditorState_StatusText3.m_sValue, "Brush Size 400; Strength 100");
    EXPECT_EQ(V::EditorState_StatusIcon2.m_sValue, "CommonAssets/UI/editor/status/set_height.tga");
    V::EditorState_BrushType.m_nValue = ed_test::Ebt("TerrainChangeHeight");
    // A negative change must show in the status text with its sign and pick the "down" icon. No
    // stroke is running, so the unforced reload is enough to swap the brush.
    V::EditorState_BrushHeightChange.m_nValue = -20;
    m_pEditor->Reload(false);
    EXPECT_NE(dynamic_cast<EDIT::ChangeHeightBrush*>(m_pEditor->m_pCurrentBrush.Get()), nullptr);
    EXPECT_EQ(V::EditorState_StatusText3.m_sValue, "Brush Size 400; Height change -20; Strength 100");
    EXPECT_EQ(V::EditorState_StatusIcon2.m_sValue, "CommonAssets/UI/editor/status/change_height_down.tga");
    EXPECT_NE(Counter("updates"), "0");
}

// A ticking brush on the session's real clock.
struct TickBrush final : EDIT::IEditBrushWithTick
{
    void Activate(Kesh::Terrain*) override {}
    void Deactivate() override {}
    void OnBeginDraw(const Tamb::Point&) override {}
    void OnDraw(const Tamb::Point&) override {}
    void OnEndDraw(const Tamb::Point&, EDIT::IEditOp*&) override {}
    void OnTick(const Tamb::Point&, int32_t nNow) override { m_aTicks.push_back(nNow); }
    std::vector<int32_t> m_aTicks;
};

TEST_F(EditorCoreTest, TicksEveryTenMillisecondsStepAtMostEveryFourthCall)
{
    TickBrush b;
    // The clock is a global shared with the rest of the session, so its time is kept here and put
    // back before the check.
    const int32_t nOld = Kesh::g_RealTimeWheel.m_nTime;
    // The loop makes 21 calls. The one at 1000 steps at once, those at 1010, 1020 and 1030 do not,
    // and 1040 steps again.
    for (int32_t t = 1000; t <= 1200; t += 10)
    {
        Kesh::g_RealTimeWheel.m_nTime = t;
        b.Tick(Tamb::Point(0, 0));
    }
    Kesh::g_RealTimeWheel.m_nTime = nOld;
    EXPECT_EQ(b.m_aTicks, (std::vector<int32_t>{1000, 1040, 1080, 1120, 1160, 1200}));
}

// The callback is a plain function that can carry no state of its own, so the count lives here and
// is set to 0 before the strokes.
int s_nExecutedCalls = 0;
void CountExecuted(Kesh::LuaVar*) { ++s_nExecutedCalls; }

TEST_F(EditorCoreTest, BeginningAStrokeMarksTheOperationExecutedOnce)
{
    Activate("TerrainChangeHeight");
    Kesh::LuaInt& v = V::EditorState_BrushOperationExecuted;
    const Kesh::LuaVarCallback pOld = v.m_pfnCallback;
    // Hooked in after Activate, so that nothing the activation does to the variable is counted.
    v.m_pfnCallback = &CountExecuted;
    s_nExecutedCalls = 0;
    Stroke({{3000, 3000}});
    EXPECT_EQ(v.m_nValue, 1);
    EXPECT_EQ(s_nExecutedCalls, 1);
    // The variable is already 1 from the first stroke and nobody has reset it, so the second
    // stroke must not call back again.
    Stroke({{3000, 3000}});
    EXPECT_EQ(s_nExecutedCalls, 1);
    v.m_pfnCallback = pOld;
}

TEST_F(EditorCoreTest, AStrokeWithoutOperationLeavesTheQueueSilent)
{
    Activate("Null");
    Stroke({{3000, 3000}, {3300, 3000}});
    EXPECT_EQ(Counter("ops_changed"), "0");
    EXPECT_EQ(m_pEditor->m_pUndo->GetDirtyFlags(), 0);
    // Even a stroke that yields no operation must pair its lock with an unlock and stop once.
    EXPECT_EQ(Counter("locks .. ',' .. unlocks .. ',' .. stops"), "1,1,1");
}

TEST_F(EditorCoreTest, TheQueueKeepsFiftyUnlessDeveloper)
{
    Activate("Null");
    for (int i = 0; i < 51; ++i)
        PushOp("op");
    // The 51st push drops the oldest operation, yet it is still announced, so the change counter
    // reads 51 while 50 are live.
    EXPECT_EQ(m_nLive, 50);
    EXPECT_EQ(Counter("ops_changed"), "51");
    V::Platform_developer.m_bValue = 1;
    for (int i = 0; i < 51; ++i)
        PushOp("op");
    // With the developer variable set nothing is dropped: the 50 already there and 51 more make
    // 101.
    EXPECT_EQ(m_nLive, 101);
    m_pEditor->SetRealm(Kesh::GameSession::GetRealm());
    EXPECT_EQ(m_nLive, 0); // a new map starts a new queue
}

TEST_F(EditorCoreTest, UndoRedoAndPushOrder)
{
    Activate("Null");
    EXPECT_EQ(Run("return editor.Undo(), editor.Redo()"), "false,false");
    EXPECT_EQ(Counter("ops_changed"), "0");
    PushOp("a");
    PushOp("b");
    PushOp("c");
    EXPECT_EQ(Run("editor.Undo()"), "");
    // Both lists run from oldest to newest, so the last entry of the undo list is the next to be
    // undone.
    EXPECT_EQ(Run("local u, r = editor.GetQueues() return #u, u[1], u[2], #r, r[1]"), "2,a,b,1,c");
    PushOp("d"); // the redo stack goes
    // The operations a, b and d are live; c was held only by the redo stack and is deleted with
    // it.
    EXPECT_EQ(m_nLive, 3);
    EXPECT_EQ(Run("return editor.Redo()"), "false");
    EXPECT_EQ(Run("return editor.Undo(), editor.Undo(), editor.Redo()"), "true,true,true");
    EXPECT_EQ(m_log, "-c-d-b+b");
    EXPECT_EQ(Run("return editor.GetDirtyFlag(4)"), "true");
    // The flags are separate bits: clearing 4 must leave 8 set.
    EXPECT_EQ(Run("editor.ClearDirtyFlag(4) return editor.GetDirtyFlag(4), editor.GetDirtyFlag(8)"), "false,true");
}

TEST_F(EditorCoreTest, ATupleUndoesInReverseAndJoinsTheNames)
{
    std::string log;
    int nLive = 0;
    auto* a = new LogOp(&log, "Height Edit", &nLive);
    auto* b = new LogOp(&log, "Terrain Type Edit", &nLive);
    // The tuple takes its own references to both parts, which is why the test never releases a and
    // b itself.
    EDIT::IEditOp* t = EDIT::MakeTupleEditOp(a, b);
    t->Undo(nullptr);
    t->Redo(nullptr);
    EXPECT_EQ(log, "-Terrain Type Edit-Height Edit+Height Edit+Terrain Type Edit");
    EXPECT_STREQ(t->GetName(), "Height Edit, Terrain Type Edit");
    // A null part is allowed; it adds neither a name nor a separator.
    EDIT::IEditOp* outer = EDIT::MakeTupleEditOp(nullptr, t);
    EXPECT_STREQ(outer->GetName(), "Height Edit, Terrain Type Edit");
    // The outer tuple still holds t, so the parts die only with the release of outer.
    t->Release();
    outer->Release();
    EXPECT_EQ(nLive, 0);
}

TEST_F(EditorCoreTest, ScriptOperationsCaptureWhatTheyName)
{
    Activate("Null");
    // "height" must be the boolean true: 1 names objects from the (empty) array part.
    EXPECT_EQ(Run("local i = editor.BegOperation({height = 1}) terrain.SetHeightCircle(point(3000, 3000), 500, 500, 3000) "
                  "editor.EndOperation(i) return i"),
              "0");
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u"), "0");
    // The first operation has ended, so numbering starts at 0 again.
    EXPECT_EQ(Run("return editor.BegOperation(), editor.BegOperation()"), "0,1");
    Run("terrain.SetHeightCircle(point(1000, 1000), 200, 200, 1500)");
    // Only what changed is recorded: the types and passability stayed.
    EXPECT_EQ(Run("editor.EndOperation(0) local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit");
    // Ending operation 0 also does away with operation 1, begun after it and never ended, so the
    // edit is recorded just once.
    EXPECT_TRUE(m_pEditor->m_pending.empty());
    // The whole 65 x 65 grid is copied before the undo, so the redo is compared sample by sample
    // and not only at the centre of the circle.
    const std::vector<uint16_t> edited(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Height(10, 10), 1000);
    EXPECT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65), edited);
    // An operation that changed nothing records nothing.
    EXPECT_EQ(Run("editor.EndOperation(editor.BegOperation()) local u = editor.GetQueues() return #u"), "1");
    EXPECT_EQ(Run("editor.EndOperation('x')"), "");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

} // namespace

namespace {

// The installed function takes no arguments, so it finds the test's editor through this pointer,
// which must be set before CreateAppEditor.
EDIT::IEditor* s_pAppEditor = nullptr;

EDIT::IEditor* AppEditorOfTheTest()
{
    // The receiver gets a reference of its own, so giving it up does not cost the fixture its
    // editor.
    s_pAppEditor->AddRef();
    return s_pAppEditor;
}

} // namespace

// The picking's collection filter as the game thread gathers it from the application's editor:
// its active state and the locked collection; after the editor goes, nothing.
TEST_F(EditorCoreTest, PickFilterFollowsTheActiveStateAndTheLockedCollection)
{
    s_pAppEditor = m_pEditor;
    Kesh::InstallEditor({&AppEditorOfTheTest, nullptr, nullptr});
    // Held to the end of the test, since gathering stands for work done on the game thread.
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    Kesh::CreateAppEditor();
    ASSERT_EQ(Kesh::GetAppEditor(), m_pEditor);
    Kesh::EditorPickFilter f;
    Kesh::GatherEditorPickFilter();
    Kesh::GetEditorPickFilter(f);
    EXPECT_FALSE(f.bActive);
    Activate("Objects");
    EDIT::SetLockedCollection(12);
    // Gathering stores the filter and GetEditorPickFilter copies it out, so the test gathers again
    // after changing the editor's state.
    Kesh::GatherEditorPickFilter();
    Kesh::GetEditorPickFilter(f);
    EXPECT_TRUE(f.bActive);
    EXPECT_EQ(f.nCollection, 12);
    EXPECT_TRUE(f.subs.empty()) << "no Collections table";
    Kesh::DestroyAppEditor();
    // Takes the test's function out again, so that no later test is handed this world's editor.
    Kesh::InstallEditor({});
    Kesh::GetEditorPickFilter(f);
    EXPECT_FALSE(f.bActive);
    // The collection is still locked to 12 here and nothing was gathered since, so the 0 shows
    // that destroying the editor cleared the stored filter.
    EXPECT_EQ(f.nCollection, 0);
    EDIT::SetLockedCollection(0);
}
