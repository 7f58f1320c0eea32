#include "app/appEditor.h"

#include "input/inTerminal.h"

EDIT::IEditor::~IEditor() = default;

namespace Kesh {

namespace {

EditorLinks s_Links;
EDIT::IEditor* s_pEditor = nullptr;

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
    s_pEditor = nullptr;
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

} // namespace Kesh
