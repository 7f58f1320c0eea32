// The script side of input: the table "terminal" (key and button state, the pointer, the
// composition text, key names, the window title), the "vk" key constants in "const", and the
// input target that hands every event to the script handlers terminal.KeyboardEvent,
// terminal.MouseEvent and terminal.SysEvent (a handler answers "break" to consume it).
// Everything here runs under the game lock on the thread that runs the scripts.
#pragma once

#include <cstdint>

#include "input/inTerminal.h"

struct lua_State;

namespace Kesh {

class CLuaTerminalTarget : public Tamb::Terminal::Target
{
public:
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* pEvent) override;
    int32_t OnSystem(const Tamb::Terminal::SystemEvent* pEvent) override;
};

// [-0, +0, m] The table "terminal" and the "vk" constants.
void RegisterTerminalLua(lua_State* L);
// GetFromClipboard([max units]) -> text or nothing; CopyToClipboard(text).
int l_GetFromClipboard(lua_State* L);
int l_CopyToClipboard(lua_State* L);

} // namespace Kesh
