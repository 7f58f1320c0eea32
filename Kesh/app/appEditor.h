// The map editor as the engine and the renderer see it. The editor library builds on both, so
// they reach it only through this interface and the links the program installs before the
// application runs (InstallEditor); without links there is no editor and every call here does
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "Kesh/input/inTerminal.h"
#include "Tamb/base/tbRefCounted.h"

struct lua_State;

namespace Kesh {
class Realm;
struct GameObject;
}

namespace EDIT {

class IEditor : public Tamb::Terminal::Target, public Tamb::RefCounted
{
public:
    ~IEditor() override;
    // Makes this editor the global one.
    virtual void Init() = 0;
    // Releases its brushes and clears the global editor.
    virtual void Done() = 0;
    // Main thread, once per rendered frame: the brush cursor; takes the game lock itself.
    virtual void Update() = 0;
    virtual bool IsActive() = 0;
    // The locked collection's index (0: none), zero-extended.
    virtual int32_t GetStateValue() = 0;
    // The map the editor works on from now; null does nothing.
    virtual void SetRealm(Kesh::Realm* pRealm) = 0;
    // The live objects of the editor's selection, in selection order.
    virtual void GetSelectedObjects(std::vector<Kesh::GameObject*>& out) { out.clear(); }
};

} // namespace EDIT

namespace Kesh {

struct EditorLinks
{
    // A new editor with one reference, or null.
    EDIT::IEditor* (*pfnCreate)() = nullptr;
    // [-0, +0, m] The table `editor` and its functions.
    void (*pfnRegisterLua)(lua_State* L) = nullptr;
    // Game thread, once per pass after the input events.
    void (*pfnBrushTick)() = nullptr;
};

void InstallEditor(const EditorLinks& links);

// The application's editor (created with the world services), or null.
EDIT::IEditor* GetAppEditor();
// Start-up, under the game lock: creates the editor, calls Init and adds it to the input
// targets. Nothing without links or when one exists.
void CreateAppEditor();
// Shutdown, under the game lock: Done, then the application's reference goes.
void DestroyAppEditor();
void RegisterEditorLua(lua_State* L);
void EditorBrushTick();
// The renderer's frame: the editor's cursor.
void UpdateEditor();

// The editor's collection filter as the frame build's picking needs it. The sub-collections walk
// the script state, so the game thread gathers the filter once per rendered frame and the build
// workers read only this copy.
struct EditorPickFilter
{
    bool bActive = false;
    int16_t nCollection = 0;      // the locked collection, 0 for none
    std::vector<int16_t> subs;    // its sub-collections
};
// Game thread, under the game lock.
void GatherEditorPickFilter();
// Any thread: the filter last gathered.
void GetEditorPickFilter(EditorPickFilter& out);

} // namespace Kesh
