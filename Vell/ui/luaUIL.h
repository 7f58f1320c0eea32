// The script table `UIL`: scripts register renderer functions and write the draw stream through
// it while a build runs; and the `const` keys of the modifiers.
#pragma once

#include <cstdint>
#include <string>

#include "Vell/ui/uiDrawStream.h"

struct lua_State;

namespace Kesh {

// A renderer that calls a global script function with no arguments, protected.
class CUilLuaRenderer final : public Vell::IUILRenderer
{
public:
    CUilLuaRenderer(lua_State* L, const char* szFunction) : m_L(L), m_sFunction(szFunction ? szFunction : "") {}
    void Render() override;
    bool CallRenderFunction();
    // A build through the script function "DrawSplashScreen" (main script state).
    static void RenderSplashScreen();

    lua_State* m_L;
    std::string m_sFunction;
};

// [-0, +0, m] Fills the global table "UIL" (made when missing) and the keys of "const".
void RegisterUILLua(lua_State* L);

// The functions other parts of the table come with (text, images, minimap, modifiers, frames,
// the video player), looked up by name when the table is filled; null ones are left out.
using LuaCFunction = int (*)(lua_State* L);
void SetUILFunction(const char* szName, LuaCFunction pfn);
// Called at the end of RegisterUILLua (the video player's functions); null: none.
extern void (*g_pfnRegisterVideoLua)(lua_State* L);

} // namespace Kesh
