/*
 * Forwards the engine's editor calls to one editor object made through the installed links, or
 * straight to a link where no object is needed. Creation does nothing when an editor exists or no
 * factory is installed. The pick filter is built outside its mutex and then moved in under it, so
 * readers on other threads copy a whole filter.
 */
#include "app/appEditor.h"

#include <mutex>
#include <utility>

#include "input/inTerminal.h"
#include "objects/objGameObject.h"

EDIT::IEditor::~IEditor() = default;

namespace Kesh {

namespace {

EditorLinks s_Links;
EDIT::IEditor* s_pEditor = nullptr;
std::mutex s_FilterLock;
EditorPickFilter s_Filter;

} // namespace

void InstallEditor(const EditorLinks& links) { s_Links = links; }

EDIT::IEditor* GetAppEditor() { return s_pEditor; }

void CreateAppEditor()
{
    if (s_pEditor || !s_Links.pfnCreate)
        return;
    s_pEditor = s_Links.pfnCreate();
    if (!s_pEditor)
        return;
    s_pEditor->Init();
    Tamb::Terminal::AddTarget(s_pEditor);
}

void DestroyAppEditor()
{
    EDIT::IEditor* p = s_pEditor;
    if (!p)
        return;
    // Cleared first, so GetAppEditor already answers null while Done runs.
    s_pEditor = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_FilterLock);
        s_Filter = EditorPickFilter();
    }
    p->Done();
    p->Release();
}

void RegisterEditorLua(lua_State* L)
{
    if (s_Links.pfnRegisterLua)
        s_Links.pfnRegisterLua(L);
}

void EditorBrushTick()
{
    if (s_Links.pfnBrushTick)
        s_Links.pfnBrushTick();
}

void UpdateEditor()
{
    if (s_pEditor)
        s_pEditor->Update();
}

void GatherEditorPickFilter()
{
    EditorPickFilter f;
    if (s_pEditor && s_pEditor->IsActive())
    {
        f.bActive = true;
        // The cast keeps the low 16 bits: 65535 is stored as -1, and the cast back below gives
        // 65535 again.
        f.nCollection = int16_t(s_pEditor->GetStateValue());
        if (f.nCollection != 0)
            CollectSubCollections(uint16_t(f.nCollection), f.subs);
    }
    std::lock_guard<std::mutex> lock(s_FilterLock);
    s_Filter = std::move(f);
}

void GetEditorPickFilter(EditorPickFilter& out)
{
    std::lock_guard<std::mutex> lock(s_FilterLock);
    out = s_Filter;
}

} // namespace Kesh
