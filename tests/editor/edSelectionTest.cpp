// The editor selection: collections and locks, the lock of the selection brush, the script
// functions' answers and the deleting of the selection with undo.
#include <gtest/gtest.h>

#include "edObjectWorld.h"

namespace {

using ed_test::EditorObjectWorld;
namespace V = Kesh::Vars;

// Builds a small world of nested collections from a Lua script, then checks how selecting,
// locking, filtering and deleting behave in it. Most tests run a script through the editor's Lua
// functions and compare the returned values as one string; a few call the C++ side directly. The
// script's sorted name list makes the comparisons independent of selection order, and its hook
// counter shows how often a change was announced. Both live in Lua globals that SetUp fills, so
// each test body relies on that script having run without error.
class EditorSelectionTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        // Must come before the script, which needs the base fixture's Lua state. Sel() has no name
        // for Collections[1], so that object would show up as "?"; the expected strings therefore
        // also prove that it stays unselected.
        EditorObjectWorld::SetUp();
        // Collection 1 holds 2 (whose object c2 is a member of 1), 2 holds 3 (c3); members a1, b1
        // (and a particle system) in 1, a2 in 2, a3 in 3, and a loose crate.
        ASSERT_EQ(Run(R"(
            DefineClass("ParSystem", {"CObject"})
            ReloadStaticClasses()
            hooks = 0
            function editor.EditorSelChangedHook() hooks = hooks + 1 end
            Collections = {}
            local function In(o, i) g_CObjectFuncs._SetCollectionIndex(o, i) return o end
            for i, parent in ipairs{0, 1, 2} do Collections[i] = In(PlaceObj("Rock", 6300, 6300, 1000), parent) end
            a1, b1 = In(PlaceObj("Crate", 1000, 1000, 1000), 1), In(PlaceObj("Crate", 1100, 1000, 1000), 1)
            ps = In(PlaceObj("ParSystem", 1200, 1000, 1000), 1)
            a2, a3 = In(PlaceObj("Crate", 1300, 1000, 1000), 2), In(PlaceObj("Crate", 1400, 1000, 1000), 3)
            loose = PlaceObj("Crate", 3000, 3000, 1000)
            function Sel() local t = {} for i, o in ipairs(editor.GetSel()) do t[i] = o == a1 and "a1" or o == b1 and "b1"
              or o == a2 and "a2" or o == a3 and "a3" or o == loose and "loose" or o == ps and "ps"
              or o == Collections[2] and "c2" or o == Collections[3] and "c3" or "?" end
              table.sort(t) return table.concat(t, ",") end)"),
                  "");
    }
};

TEST_F(EditorSelectionTest, AMemberSelectsItsRootCollectionButParticleSystems)
{
    // a3 lies in 3, 3 in 2 and 2 in 1, so the walk up ends at 1 and its whole tree is taken,
    // without ps. Six objects cost one hook call.
    EXPECT_EQ(Run("editor.AddToSel({a3}) return Sel(), hooks"), "a1,a2,a3,b1,c2,c3,1");
    EXPECT_EQ(EDIT::SelectObject(Find("Crate")[0], false), 0); // already selected
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Select collection");
    // Three calls raise the count only from 1 to 3: adding loose a second time changes nothing and
    // announces nothing.
    EXPECT_EQ(Run("editor.ClearSel() editor.AddToSel({loose}) editor.AddToSel({loose}) return Sel(), hooks"),
              "loose,3");
    ExpectSelectionConsistent();
    // One by one while group selection is off.
    V::vell_DisableGroupSelection.m_nValue = 1;
    EXPECT_EQ(Run("editor.ClearSel() editor.AddToSel({a3}) return Sel()"), "a3");
}

TEST_F(EditorSelectionTest, ALockedCollectionBoundsWhatIsSelected)
{
    // Set directly in the state, because locking through the collection functions would also clear
    // the selection.
    m_pEditor->m_State.LockedCollection = 2;
    Kesh::GameObject* p[4] = {};
    for (const char* sz : {"a1", "a2", "a3"})
    {
        lua_getglobal(L, sz);
        // The digit in the name is the index: "a2" gives '2' - '0' = 2. p[0] stays null and is not
        // used.
        p[sz[1] - '0'] = Kesh::LuaToObjectPointer(L, -1);
        lua_pop(L, 1);
    }
    EXPECT_EQ(EDIT::SelectObject(p[1], false), 0); // outside
    EXPECT_EQ(EDIT::SelectObject(p[2], false), 1); // directly in: alone
    EXPECT_EQ(EDIT::SelectObject(p[3], false), 1); // in 3 below the lock: 3 is the top
    // c3 is absent although 3 was selected: the object belongs to 2, not to 3.
    EXPECT_EQ(Run("return Sel()"), "a2,a3");
    // Locking through the collection functions clears the selection.
    EXPECT_EQ(Run("g_CollectionFuncs._Lock({Index = 1}) return Sel(), g_CollectionFuncs.GetLockedCollectionIndex()"),
              ",1");
}

TEST_F(EditorSelectionTest, TheSelectionLockKeepsTheSelectionButNotTheHook)
{
    EXPECT_EQ(Run("editor.AddToSel({loose}) return editor.ToggleSelectionLock()"), "true");
    // Both clears leave loose selected, yet each still calls the hook, hence the difference of 2.
    EXPECT_EQ(Run("local h = hooks editor.ClearSel() editor.ClearSelWithUndoRedo() return Sel(), hooks - h"), "loose,2");
    // The blocked clear left no undo entry either.
    EXPECT_EQ(Run("return #editor.GetQueues(), editor.ToggleSelectionLock()"), "0,false");
    m_pEditor->Leave();
    EXPECT_EQ(Run("return Sel()"), "");
}

TEST_F(EditorSelectionTest, ScriptFunctionsAnswer)
{
    EXPECT_EQ(Run("local t = editor.GetSel() return type(t), #t"), "table,0");
    // select('#') counts returned values, so 0 means nothing came back, not even nil. With one
    // object selected, 2 is past the end, while 1.5 still finds the first.
    EXPECT_EQ(Run("editor.AddToSel({loose}) return select('#', editor.GetSel(0)), select('#', editor.GetSel(-1)), "
                  "select('#', editor.GetSel(2)), editor.GetSel(1.5) == loose, editor.IsSelected(loose), "
                  "editor.IsSelected(nil), editor.IsSelected(a1)"),
              "0,0,0,true,true,false,false");
    // The unknown class is dropped from the filter, and an empty filter reads back as CObject,
    // which accepts the crate.
    EXPECT_EQ(Run("editor.SetSelectionFilter('Rock, Nowhere') local f = editor.GetSelectionFilter() "
                  "local r = table.concat(f, ',') .. ' ' .. tostring(editor.AcceptedBySelectionFilter('Crate')) "
                  "editor.SetSelectionFilter('') return r, table.concat(editor.GetSelectionFilter(), ','), "
                  "editor.AcceptedBySelectionFilter('Crate')"),
              "Rock false,CObject,true");
    EXPECT_EQ(Run("editor.SetSelectionFilter('Nowhere') return table.concat(editor.GetSelectionFilter(), ',')"),
              "CObject");
    // Drains earlier errors so that the count below covers only the next script.
    TakeLuaErrors();
    // The numbers 1 and 5 are wrong argument types: each call logs an error and the invert flag
    // stays false. Only the boolean sets it.
    EXPECT_EQ(Run("return editor.SetInvertSelectionFilter(1), editor.IsSelectionFilterInverted(), "
                  "editor.AddToSel(5), editor.SetInvertSelectionFilter(true), editor.IsSelectionFilterInverted()"),
              "nil,false,nil,nil,true");
    const std::vector<std::string> e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[0].find("EDIT::l_SetInvertSelFilter"), std::string::npos);
    EXPECT_NE(e[1].find("EDIT::l_AddToEditSel"), std::string::npos);
}

TEST_F(EditorSelectionTest, ChangeSelectionUndoesAndTakesWholeCollections)
{
    EXPECT_EQ(Run("editor.ChangeSelWithUndoRedo({b1}) return Sel()"), "a1,a2,a3,b1,c2,c3");
    // Replaces the selection instead of adding to it, as a second undo entry.
    EXPECT_EQ(Run("editor.ChangeSelWithUndoRedo({loose}) return Sel(), #editor.GetQueues()"), "loose,2");
    EXPECT_EQ(Run("editor.Undo() return Sel()"), "a1,a2,a3,b1,c2,c3");
    EXPECT_EQ(Run("editor.Redo() return Sel()"), "loose");
    ExpectSelectionConsistent();
}

// An object spared by the deletion's own ignore list is not recorded: undo makes no second one.
TEST_F(EditorSelectionTest, DeletingTheSelectionRecordsWhatItRemoves)
{
    V::editor_dot_sBrushesIgnoreClasses.m_sValue = "Rock";
    // The queue is joined with a bare comma, so the space in "Change Selection, Delete Objects"
    // shows a single entry: one undo reverts both parts.
    EXPECT_EQ(Run(R"(
        rock = PlaceObj("Rock", 2000, 2000, 1000)
        editor.AddToSel({rock, loose})
        Calls = {}
        editor.DelSelWithUndoRedo()
        return Sel(), IsValid(rock), IsValid(loose), table.concat(Calls, ","), table.concat(editor.GetQueues(), ","))"),
              ",true,false,EditorCallbackDelete:1,Change Selection, Delete Objects");
    EXPECT_EQ(Count("Rock", Tamb::Box({1999, 1999}, {2001, 2001})), 1u);
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    // Still 1; a recorded rock would have been placed again beside the spared one, giving 2.
    EXPECT_EQ(Count("Rock", Tamb::Box({1999, 1999}, {2001, 2001})), 1u);
    EXPECT_EQ(Count("Crate", Tamb::Box({2999, 2999}, {3001, 3001})), 1u);
    // The selection before comes back, the spared rock in it.
    EXPECT_EQ(Run("return #editor.GetSel()"), "2");
    ExpectSelectionConsistent();
    ASSERT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(Count("Crate", Tamb::Box({2999, 2999}, {3001, 3001})), 0u);
    ExpectSelectionConsistent();
}

} // namespace
