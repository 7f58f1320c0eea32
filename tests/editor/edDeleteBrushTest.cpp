// The delete brush: what a stroke collects, hides and deletes, and its undo.
#include <gtest/gtest.h>

#include "edDeleteBrush.h"
#include "edObjectWorld.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

class EditorDeleteBrushTest : public EditorObjectWorld
{
protected:
    void Use(const char* szClasses, const char* szIgnore = "")
    {
        // The lists are set before Activate, so that they are in place when the editor loads its
        // state for the brush.
        V::EditorState_ObjClassList.m_sValue = szClasses;
        V::EditorState_ObjIgnoreClassList.m_sValue = szIgnore;
        Activate("DeleteObjects", 400);
    }
};

TEST_F(EditorDeleteBrushTest, AStrokeDeletesTheListedClassesUnderItAndUndoBringsThemBack)
{
    Use("Crate, Rock", "Rock");
    Kesh::GameObject* hidden = Put("Crate", 1000, 1000, 5400);
    Put("Crate", 1200, 1000);
    Put("Rock", 1100, 1000);
    Put("Crate", 3000, 3000);
    hidden->ClearEnumFlags(Kesh::efVisible);
    Stroke({Point(1000, 1000), Point(1100, 1000)});
    // The ignore list wins over the class list; the crate away from the stroke stays.
    EXPECT_EQ(Count("Crate"), 1u);
    EXPECT_EQ(Count("Rock"), 1u);
    // GetQueues returns two tables, but a call that is not the last argument is cut to its first
    // value, so only the undo list is joined.
    EXPECT_EQ(Run("return table.concat(editor.GetQueues(), ',')"), "Delete Objects");
    EXPECT_EQ(V::EditorState_BrushOperationExecuted.m_nValue, 1);
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    // The objects are looked up afresh by place, as pointers from before the deletion may no
    // longer hold. The box leaves out the crate at (3000, 3000).
    const std::vector<Kesh::GameObject*> back = Find("Crate", Tamb::Box({900, 900}, {1300, 1100}));
    ASSERT_EQ(back.size(), 2u);
    for (Kesh::GameObject* p : back)
        // The crate hidden before the stroke stays hidden.
        EXPECT_EQ((p->m_uEnumFlags & Kesh::efVisible) != 0, p->GetPos().x == 1200) << p->GetPos().x;
    ASSERT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(Count("Crate"), 1u);
}

TEST_F(EditorDeleteBrushTest, AnAttachedGroupGoesByItsRootOnce)
{
    Use("Loud");
    Kesh::GameObject* parent = Put("Loud", 1000, 1000);
    // The child lies under the brush as well, so the stroke meets both objects of the group, yet
    // the delete callback must run once.
    Kesh::GameObject* child = Put("Loud", 1050, 1000);
    ASSERT_EQ(Kesh::GameObject::Attach(parent, child, -1), nullptr);
    // Throws away the calls logged while placing and attaching, so that the next check sees only
    // those of the stroke.
    Calls();
    Stroke({Point(1000, 1000)});
    EXPECT_EQ(Calls(), "EditorCallbackDelete:1");
    EXPECT_EQ(Count("Loud"), 0u);
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Count("Loud"), 1u);
}

TEST_F(EditorDeleteBrushTest, AnEmptyClassListDeletesNothing)
{
    Use("");
    Put("Crate", 1000, 1000);
    Stroke({Point(1000, 1000)});
    EXPECT_EQ(Count("Crate"), 1u);
    // An empty list matches no class rather than every class. The stroke still pushes its
    // operation, and undoing it takes it off the list without touching the crate.
    EXPECT_EQ(Run("return #editor.GetQueues()"), "1"); // an empty deletion
    EXPECT_EQ(Run("editor.Undo() return #editor.GetQueues()"), "0");
    EXPECT_EQ(Count("Crate"), 1u);
}

} // namespace
