// The editor world with script classes and objects: Crate, Rock and Loud (whose class asks for
// "EditorCallback" messages, which the scripts log in Calls as "kind:count"), the editor made
// active with the selection brush, and helpers to place and count objects.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "edTestWorld.h"
#include "lua/lua.h"
#include "objects/objScriptWorld.h"

namespace ed_test {

// Builds a small scripted world on top of EditorWorld and gives the tests short ways to act on it.
// SetUp runs the class script before it activates the brush, and TearDown shuts the classes down
// before the world under them. Tests create objects with Put, act through the editor, and read the
// results back with Find, Count and Calls. The selection and the undo queue live in the editor, so
// the helpers hold no state of their own.
class EditorObjectWorld : public EditorWorld
{
protected:
    void SetUp() override
    {
        EditorWorld::SetUp();
        // The flag tables are filled before ReloadStaticClasses; EditorCanPlace is set after it,
        // where Crate, Rock and Loud are read as globals. Msg adds to ops_changed without creating
        // it, so that number must exist before the first EditOpsChanged.
        const std::string s = kesh_test::ReadSourceFile("data/Lua/CommonLua/Core/classes.lua") + R"(
            __enumflags.Crate = const.efVisible
            __enumflags.Rock = const.efVisible
            __enumflags.Loud = const.efVisible
            __classflags.Loud = const.cfEditorCallback | const.cfComponentAttach
            DefineClass("Crate", {"CObject"})
            DefineClass("Rock", {"CObject"})
            DefineClass("Loud", {"CObject"})
            ReloadStaticClasses()
            -- What the game's scripts answer when a class list is read.
            for _, c in ipairs{Crate, Rock, Loud} do c.EditorCanPlace = function() return true end end
            function ClassDescendantsList() return {} end
            Calls = {}
            function Msg(name, kind, list)
              if name == "EditOpsChanged" then ops_changed = ops_changed + 1 end
              if name == "EditorCallback" then Calls[#Calls + 1] = kind .. ":" .. #list end
            end)";
        ASSERT_EQ(Run(s.c_str()), "");
        Activate("Objects");
    }
    void TearDown() override
    {
        Kesh::ShutdownClasses();
        EditorWorld::TearDown();
    }

    Kesh::GameObject* Put(const char* szClass, int32_t x, int32_t y, int32_t nAngle = 0)
    {
        Kesh::GameObject* p = Kesh::CreateObjectFromClassTemplate(StrID(szClass), Tamb::Point(x, y, 1000));
        EXPECT_NE(p, nullptr);
        // Angles count 60 to a degree, so 600 turns the object by 10 degrees.
        if (p && nAngle)
            p->SetAngle(nAngle, p->GetTime(), 0);
        return p;
    }
    // The live objects of a class (all classes for null) inside the box, in map order.
    std::vector<Kesh::GameObject*> Find(const char* szClass, Tamb::Box box = Tamb::Box({0, 0}, {6400, 6400}))
    {
        std::vector<Kesh::GameObject*> all, out;
        Kesh::GetCurrentMap()->CollectInBox(box, all, 1, 0);
        for (Kesh::GameObject* p : all)
            if (p->IsAlive() && (!szClass || p->GetClassName() == StrID(szClass)))
                out.push_back(p);
        return out;
    }
    size_t Count(const char* szClass, Tamb::Box box = Tamb::Box({0, 0}, {6400, 6400})) { return Find(szClass, box).size(); }
    Kesh::ObjList& Sel() { return m_pEditor->m_Selection; }
    void Select(std::initializer_list<Kesh::GameObject*> objects)
    {
        for (Kesh::GameObject* p : objects)
            EDIT::SelectObject(p, false);
    }
    // Takes over the caller's reference: p is released after the push, so the caller must not
    // release it again.
    void Push(EDIT::IEditOp* p)
    {
        m_pEditor->m_pUndo->Push(p);
        p->Release();
    }
    bool Undo() { return m_pEditor->m_pUndo->Undo(); }
    bool Redo() { return m_pEditor->m_pUndo->Redo(); }
    // Empties the log after reading, so a call returns just the messages since the previous one.
    std::string Calls() { return Run("local s = table.concat(Calls, ',') Calls = {} return s"); }
    // The selection holds exactly the live flagged objects, each once.
    void ExpectSelectionConsistent()
    {
        std::vector<Kesh::Handle> listed;
        for (Kesh::ObjList::LiveIterator it(Sel(), 0); !it.AtEnd(); it.Next())
            listed.push_back(it.Get()->m_hHandle);
        std::vector<Kesh::Handle> sorted = listed;
        std::sort(sorted.begin(), sorted.end());
        // Sorting the copy puts equal handles side by side, where adjacent_find sees them.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a handle twice";
        // Fails both for a flagged object missing from the list and for a listed one without the
        // flag. Objects outside Find's default box, 0 to 6400, are not looked at.
        for (Kesh::GameObject* p : Find(nullptr))
            EXPECT_EQ((p->m_uGameFlags & Kesh::gofEditorSelection) != 0,
                      std::find(listed.begin(), listed.end(), p->m_hHandle) != listed.end());
    }
};

} // namespace ed_test
