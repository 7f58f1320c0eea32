/*
 * Gives scripts the input state through the table "terminal" and carries input events the other
 * way, into script handlers. CLuaTerminalTarget checks an event's type, translates it into a name
 * and arguments, and passes a lambda that pushes them to SendToScripts, which calls the handler
 * and turns its answer into 0 or 1. RegisterTerminalLua fills the table and then derives the key
 * constants from the key name map. The two clipboard functions stand apart and are not in that
 * table.
 */
#include "input/luaTerminal.h"

#include <cctype>
#include <cstring>
#include <string>

#include "Tamb/base/tbText.h"
#include "input/inCursor.h"
#include "input/inWindow.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

using namespace Tamb::Terminal;

// Exactly one argument, of the number type: the key code, floored.
bool ReadKeyCode(lua_State* L, const char* szFunction, int32_t& nKey)
{
    // The type test comes first, so a numeric string is refused. LuaGetInt answers nonzero on
    // failure, hence the negation.
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER && !LuaGetInt(L, 1, nKey))
        return true;
    LuaReportError(L, szFunction, "", 1);
    return false;
}

int l_GetVKeyNames(lua_State* L)
{
    int32_t nKey = 0;
    if (!ReadKeyCode(L, "Kesh::l_GetVKeyNames", nKey))
        return LuaPush(L, false);
    const std::vector<std::string> names = GetKeyNames(nKey);
    // Lua arrays count from 1, hence i + 1 below. A key without names gives an empty table, not
    // nil; wrong arguments give false.
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i)
    {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_IsKeyPressed(lua_State* L)
{
    int32_t nKey = 0;
    if (!ReadKeyCode(L, "Kesh::l_IsKeyPressed", nKey))
        return LuaPush(L, false);
    return LuaPush(L, IsKeyDown(nKey));
}

int l_IsKeyToggled(lua_State* L)
{
    int32_t nKey = 0;
    if (!ReadKeyCode(L, "Kesh::l_IsKeyToggled", nKey))
        return LuaPush(L, false);
    return LuaPush(L, Tamb::Terminal::IsKeyToggled(nKey));
}

int l_ClearKeysPressed(lua_State*)
{
    ClearKeyStates();
    return 0;
}

int l_GetWindowsImeCompositionString(lua_State* L)
{
    Plat::WindowHandle hWnd = Tamb::GetMainWindow();
    if (!hWnd)
        return 0;
    char16_t aBuffer[Tamb::nImeBufferUnits];
    // The text is converted by this count and not up to a terminator; a count of 0 gives an empty
    // string, while a missing window gives no value.
    int32_t nCount = 0;
    Tamb::GetImeCompositionText(hWnd, aBuffer, nCount, Plat::GCS_COMPSTR);
    const std::string s = Utf16StringToUtf8(size_t(nCount), aBuffer);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

// The results come in the order left, right, middle, and scripts depend on the position. The
// five-button variant keeps these three first and adds X1 and X2.
int l_IsLRMMouseButtonPressed(lua_State* L)
{
    LuaPush(L, IsLButtonDown());
    LuaPush(L, IsRButtonDown());
    LuaPush(L, IsMButtonDown());
    return 3;
}

int l_IsLRMX1X2MouseButtonPressed(lua_State* L)
{
    LuaPush(L, IsLButtonDown());
    LuaPush(L, IsRButtonDown());
    LuaPush(L, IsMButtonDown());
    LuaPush(L, IsX1ButtonDown());
    LuaPush(L, IsX2ButtonDown());
    return 5;
}

int l_GetMousePos(lua_State* L)
{
    return LuaPushPoint(L, Tamb::GetMousePos());
}

int l_SetOSWindowTitle(lua_State* L)
{
    // The last argument is the one used: with ("a", "b") the title becomes "b". The count is
    // tested first because 0 is not a usable stack index.
    const int n = lua_gettop(L);
    // A number is turned into its text in place; anything else sets nothing.
    if (n == 0 || (lua_type(L, n) != LUA_TSTRING && lua_type(L, n) != LUA_TNUMBER))
        return LuaPush(L, false);
    const char* sz = lua_tolstring(L, n, nullptr);
    return LuaPush(L, Tamb::SetWindowTitle(sz));
}

// ---- events to scripts ----

// Calls terminal.<function> with the pushed arguments; 0 when it answered exactly "break".
template <class PushArgs>
int32_t SendToScripts(const char* szFunction, PushArgs pushArgs)
{
    // 1 lets the event go on, 0 consumes it. Without a Lua state, or when the handler fails, the
    // event goes on.
    lua_State* L = g_pLuaState;
    if (!L)
        return 1;
    const int nTop = lua_gettop(L);
    LuaPushFunction(L, "terminal", szFunction);
    // pushArgs must return exactly the number of values it pushed, since LuaPCall takes that many
    // off the stack as arguments.
    const int nArgs = pushArgs(L);
    int32_t nAnswer = 1;
    if (LuaPCall(L, szFunction, nArgs, 1) == 0)
    {
        size_t nLength = 0;
        const char* p = LuaToStringOrPStr(L, -1, nLength);
        // The length is checked before the bytes, so "breaks" does not consume the event and
        // memcmp never reads past a shorter answer.
        if (p && nLength == 5 && std::memcmp(p, "break", 5) == 0)
            nAnswer = 0;
    }
    // Drops the answer, or whatever a failed call left, so events cannot make the stack grow.
    lua_settop(L, nTop);
    return nAnswer;
}

// Indexed directly by the event type, so the order must follow the event constants from 0 on; the
// range check in OnKey keeps the index inside. The system names below work the same way with
// OnSystem.
const char* const s_aKeyEventNames[] = {"OnKbdChar", "OnKbdKeyUp", "OnKbdKeyDown", "OnKbdIMEStartComposition",
                                        "OnKbdIMEEndComposition"};
const char* const s_aSysEventNames[] = {"OnSystemSize", "OnSystemVirtualKeyboard", "OnSystemActivate",
                                        "OnSystemInactivate", "OnSystemMinimize"};
// Indexed by button group in OnMouse; the order must match the order of the button event
// constants.
const char* const s_aButtons[] = {"L", "R", "M", "X1", "X2"};

} // namespace

int32_t CLuaTerminalTarget::OnKey(const KeyboardEvent* pEvent)
{
    if (pEvent->type < kKeyChar || pEvent->type > kKeyIMEEndComposition)
        return 1;
    // Handler arguments: event name, character as UTF-8, key code, repeat flag, time, and language
    // or nil. The nil keeps the count at six for every event type.
    return SendToScripts("KeyboardEvent", [pEvent](lua_State* L) {
        lua_pushstring(L, s_aKeyEventNames[pEvent->type]);
        // One UTF-16 unit needs at most three bytes in UTF-8, so eight leave room for the
        // terminator. An event without a character sends an empty string.
        char szChar[8] = {};
        if (pEvent->character)
        {
            const char16_t aUnit[2] = {char16_t(pEvent->character), 0};
            Utf16ToUtf8(1, aUnit, szChar, szChar + sizeof(szChar));
        }
        lua_pushstring(L, szChar);
        lua_pushinteger(L, pEvent->key);
        lua_pushboolean(L, pEvent->repeat != 0);
        lua_pushinteger(L, pEvent->time);
        if (pEvent->language && (pEvent->type == kKeyIMEStartComposition || pEvent->type == kKeyIMEEndComposition))
            lua_pushstring(L, pEvent->language);
        else
            lua_pushnil(L);
        return 6;
    });
}

int32_t CLuaTerminalTarget::OnMouse(const MouseEvent* pEvent)
{
    const int32_t t = pEvent->type;
    if (t < kMouseMove || t > kMouseX2ButtonDoubleClick)
        return 1;
    const char* szName;
    const char* szButton = nullptr;
    if (t == kMouseMove)
        szName = "OnMousePos";
    else if (t == kMouseWheel)
        szName = pEvent->wheel > 0 ? "OnMouseWheelForward" : "OnMouseWheelBack";
    else
    {
        static const char* const s_aKinds[] = {"OnMouseButtonDown", "OnMouseButtonUp", "OnMouseButtonDoubleClick"};
        // Button events come in groups of three, down, up and double click, one group per button.
        // An offset of 4 gives 4 % 3 = 1, "OnMouseButtonUp", and 4 / 3 = 1, "R"; the last offset,
        // 14, gives a double click of "X2". Move and wheel must be sorted out before this
        // arithmetic.
        szName = s_aKinds[(t - kMouseLButtonDown) % 3];
        szButton = s_aButtons[(t - kMouseLButtonDown) / 3];
    }
    return SendToScripts("MouseEvent", [&](lua_State* L) {
        lua_pushstring(L, szName);
        LuaPushPoint(L, Tamb::Point(pEvent->x, pEvent->y));
        if (szButton)
            lua_pushstring(L, szButton);
        else
            lua_pushnil(L);
        lua_pushinteger(L, pEvent->time);
        return 4;
    });
}

int32_t CLuaTerminalTarget::OnSystem(const SystemEvent* pEvent)
{
    if (pEvent->type < kSysSize || pEvent->type > kSysMinimize)
        return 1;
    return SendToScripts("SysEvent", [pEvent](lua_State* L) {
        lua_pushstring(L, s_aSysEventNames[pEvent->type]);
        // Both values travel as one point for all system events, not only for a size change.
        LuaPushPoint(L, Tamb::Point(pEvent->value1, pEvent->value2));
        return 2;
    });
}

void RegisterTerminalLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_aFuncs[] = {
        {"GetVKeyNames", &l_GetVKeyNames},
        {"IsKeyPressed", &l_IsKeyPressed},
        {"IsKeyToggled", &l_IsKeyToggled},
        {"ClearKeysPressed", &l_ClearKeysPressed},
        {"GetWindowsImeCompositionString", &l_GetWindowsImeCompositionString},
        {"IsLRMMouseButtonPressed", &l_IsLRMMouseButtonPressed},
        {"IsLRMX1X2MouseButtonPressed", &l_IsLRMX1X2MouseButtonPressed},
        {"GetMousePos", &l_GetMousePos},
        {"SetOSWindowTitle", &l_SetOSWindowTitle},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "terminal", s_aFuncs);
    lua_settop(L, nTop);

    // The name map is filled here, so this has to precede GetKeyNameMap.
    InitKeyNames();
    const KeyNameMap names = GetKeyNameMap();
    LuaGetNamespace(L, "const");
    for (const auto& [sName, nKey] : names)
    {
        // Only names made of letters and digits become constants, so that scripts can write
        // const.vkName; an empty name or one with a sign in it is skipped.
        bool bAlnum = !sName.empty();
        for (char c : sName)
            bAlnum = bAlnum && std::isalnum(static_cast<unsigned char>(c));
        if (!bAlnum)
            continue;
        // The first character is kept and the rest lowered: "ESCAPE" becomes vkEscape. Names that
        // differ only in the case of later letters share one constant, and the last one wins.
        std::string sConst = "vk";
        sConst += sName[0];
        for (size_t i = 1; i < sName.size(); ++i)
            sConst += char(std::tolower(static_cast<unsigned char>(sName[i])));
        lua_pushinteger(L, nKey);
        lua_setfield(L, -2, sConst.c_str());
    }
    lua_settop(L, nTop);
}

int l_GetFromClipboard(lua_State* L)
{
    const int32_t nMax = LuaToIntegerOr(L, 1, 1024);
    char* sz = Tamb::GetClipboardText(nMax);
    if (!sz)
        return 0;
    // Lua makes its own copy of the string, so the buffer can be freed right after; it must go
    // back through FreeClipboardText.
    lua_pushstring(L, sz);
    Tamb::FreeClipboardText(sz);
    return 1;
}

int l_CopyToClipboard(lua_State* L)
{
    size_t nLength = 0;
    const char* p = LuaToStringOrPStr(L, 1, nLength);
    if (!p)
    {
        LuaReportError(L, "Kesh::l_CopyToClipboard", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // The copy guarantees a terminator, because the source is given by pointer and length while
    // SetClipboardText takes a plain C string.
    const std::string s(p, nLength);
    Tamb::SetClipboardText(s.c_str());
    return 0;
}

} // namespace Kesh
