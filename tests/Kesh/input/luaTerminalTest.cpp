// The script table "terminal", the "vk" constants, the script event target and the window's
// global functions, in a real script state over a fake window system.
#include "Kesh/input/inputFixture.h"
#include "Kesh/luaStateFixture.h"

#include <algorithm>

#include "input/luaTerminal.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"

namespace {

using namespace Tamb::Terminal;
using kesh_test::RecordingTarget;

// The point's coordinates, whatever methods the point type has.
int l_PointXY(lua_State* L)
{
    Tamb::Point pt;
    // A true answer means that no point was read. The script then gets no values, and the
    // comparison in the calling test fails visibly.
    if (Kesh::LuaGetPoint(L, 1, pt))
        return 0;
    lua_pushinteger(L, pt.x);
    lua_pushinteger(L, pt.y);
    // The third value lets a test check that positions reach the scripts as 2D points.
    lua_pushboolean(L, pt.Is3D());
    return 3;
}

// Puts the script target in front of a recording one. Events are offered to m_Lua first, so
// whatever m_After records is what the scripts let through.
class TerminalLua : public LuaStateTest
{
protected:
    // The fake window system is installed before the reset, because the reset already calls into
    // the window code. The calling thread then becomes the game thread, as the tests post and
    // dispatch from it.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Plat::SetWindowSystem(&ws);
        kesh_test::ResetInputState();
        SetGameThreadId(Tamb::GetCurrentThreadId());
        ASSERT_NE(Kesh::g_nPointMetaRef, LUA_NOREF); // the engine state has its point type
        Kesh::RegisterTerminalLua(L);
        lua_register(L, "PointXY", &l_PointXY);
        AddTarget(&m_Lua);
        AddTarget(&m_After);
    }
    // The input state is reset while the fake window system and the script state still exist. This
    // also drops the targets, which are members of the fixture and die with it.
    void TearDown() override
    {
        kesh_test::ResetInputState();
        Plat::SetWindowSystem(nullptr);
        LuaStateTest::TearDown();
    }
    void OpenWindow()
    {
        ws.AddMonitor(0, 0, 1920, 1080);
        ASSERT_TRUE(Tamb::CreateMainWindow(0));
        AddTarget(&m_Lua);
        AddTarget(&m_After);
    }
    // The reports taken since the last call, each checked for the function's name.
    void ExpectReports(size_t n, const char* szFunction)
    {
        // Taking the reports empties the list, so every call accounts for what came since the last
        // one. Reports a test does not care about must be taken beforehand.
        const std::vector<std::string> errors = TakeLuaErrors();
        EXPECT_EQ(errors.size(), n);
        for (const std::string& s : errors)
            EXPECT_NE(s.find(szFunction), std::string::npos) << s;
    }

    kesh_test::FakeWindowSystem ws;
    Kesh::CLuaTerminalTarget m_Lua;
    // Answers 1 by default, the same value m_Lua gives for events it passes on.
    RecordingTarget m_After;
};

TEST_F(TerminalLua, KeyConstants)
{
    EXPECT_EQ(Run("return const.vka, const.vkA, const.vkReturn, const.vkF10, const.vk7, const.vkNumpadenter,"
                  " const.vkXbutton1, const.vkNumpad0, const.vkLbutton, const.vkSpace, const.vkProcesskey"),
              "65,65,13,121,55,108,5,96,1,32,229");
    // Names containing a space or punctuation get no constant, and the spelling is case-sensitive:
    // vkReturn exists but vkRETURN does not.
    EXPECT_EQ(Run("return const['vkNUMPAD*'], const['vkNumpad*'], const['vk '], const['vk['], const['vk\"'], const.vkRETURN"),
              "nil,nil,nil,nil,nil,nil");
    // One constant per name made of letters and digits, and no other "vk" entry.
    size_t nAlnum = 0;
    // The cast to uint8_t matters because std::isalnum is undefined for negative values other than
    // EOF, which a plain char can hold. Each matching name adds 1.
    for (const auto& [sName, nKey] : GetKeyNameMap())
        nAlnum += std::all_of(sName.begin(), sName.end(), [](char c) { return std::isalnum(uint8_t(c)); });
    // Counting the entries in the script catches extra constants that the lookups above would
    // miss.
    EXPECT_EQ(Run("local n = 0 for k in pairs(const) do if k:sub(1, 2) == 'vk' then n = n + 1 end end return n"),
              std::to_string(nAlnum));
}

TEST_F(TerminalLua, KeyFunctionsCheckTheirArgument)
{
    struct Case
    {
        const char* szCall;
        const char* szFunction;
    };
    const Case cases[] = {
        {"return terminal.IsKeyPressed()", "Kesh::l_IsKeyPressed"},
        {"return terminal.IsKeyPressed(65, 66)", "Kesh::l_IsKeyPressed"},
        {"return terminal.IsKeyPressed('65')", "Kesh::l_IsKeyPressed"},
        {"return terminal.IsKeyPressed(nil)", "Kesh::l_IsKeyPressed"},
        {"return terminal.IsKeyToggled({})", "Kesh::l_IsKeyToggled"},
        {"return terminal.IsKeyToggled()", "Kesh::l_IsKeyToggled"},
        {"return terminal.GetVKeyNames('65')", "Kesh::l_GetVKeyNames"},
        {"return terminal.GetVKeyNames(1, 2)", "Kesh::l_GetVKeyNames"},
    };
    // Key 65 is held down, so a false answer to IsKeyPressed(65, 66) or IsKeyPressed('65') must
    // come from the argument check and not from the key's state.
    PostKeyboardEvent(kKeyDown, 65, 'A', 0, 0, nullptr);
    DispatchEvents();
    TakeLuaErrors(); // the event handlers are not defined
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), "false") << c.szCall;
        ExpectReports(1, c.szFunction);
    }
}

TEST_F(TerminalLua, KeyState)
{
    PostKeyboardEvent(kKeyDown, 65, 'A', 0, 0, nullptr);
    DispatchEvents();
    TakeLuaErrors();
    // Fractional key codes are cut to integers, so 65.9 asks about key 65.
    EXPECT_EQ(Run("return terminal.IsKeyPressed(65), terminal.IsKeyPressed(65.9), terminal.IsKeyPressed(66)"),
              "true,true,false");
    Run("terminal.ClearKeysPressed()");
    EXPECT_EQ(Run("return terminal.IsKeyPressed(65)"), "false");
    ws.keyStates[20] = 1;
    EXPECT_EQ(Run("return terminal.IsKeyToggled(20), terminal.IsKeyToggled(144)"), "true,false");
    // One key can have several names. The list is sorted because its order is not part of what is
    // tested.
    EXPECT_EQ(Run("local t = terminal.GetVKeyNames(65.9) table.sort(t) return #t, t[1], t[2]"), "2,A,a");
    // A code without names gives an empty table, not nil, so scripts can loop over the answer
    // without a check. False is kept for bad arguments.
    EXPECT_EQ(Run("local t = terminal.GetVKeyNames(3) return type(t), #t"), "table,0");
}

TEST_F(TerminalLua, MouseButtonsAndPosition)
{
    PostMouseEvent(kMouseLButtonDown, 0, 0, 0, 0);
    PostMouseEvent(kMouseX2ButtonDown, 0, 0, 0, 0);
    // Asked before DispatchEvents() on purpose: the button state changes when an event is posted,
    // not when it is dispatched.
    EXPECT_EQ(Run("return terminal.IsLRMMouseButtonPressed()"), "true,false,false");
    EXPECT_EQ(Run("return terminal.IsLRMX1X2MouseButtonPressed()"), "true,false,false,false,true");
    // Empties the ring. No handlers are defined, so the reports this causes are taken as well.
    DispatchEvents();
    TakeLuaErrors();
    ws.nCursorX = 321;
    // A negative coordinate checks that the sign survives on the way to the script.
    ws.nCursorY = -5;
    EXPECT_EQ(Run("return PointXY(terminal.GetMousePos())"), "321,-5,false");
}

TEST_F(TerminalLua, WindowTitleAndComposition)
{
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle('x')"), "false"); // no window
    EXPECT_EQ(Run("return select('#', terminal.GetWindowsImeCompositionString())"), "0");
    OpenWindow();
    // A number is accepted and turned into text. With two arguments the last one becomes the
    // title, while a table or no argument is refused and leaves the title as it was.
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle(42)"), "true");
    EXPECT_EQ(ws.sTitle, "42");
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle('a', 'b')"), "true");
    EXPECT_EQ(ws.sTitle, "b");
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle({})"), "false");
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle()"), "false");
    EXPECT_EQ(ws.sTitle, "b");
    // With a window but no composition the answer is an empty string; without a window, as above,
    // there is no value at all.
    EXPECT_EQ(Run("return terminal.GetWindowsImeCompositionString()"), "");
    // The window system holds UTF-16 and the script gets UTF-8, so each of the two ideographs
    // becomes three bytes.
    ws.sComposition = u"\u65E5\u672Cx";
    EXPECT_EQ(Run("return terminal.GetWindowsImeCompositionString()"), "\xE6\x97\xA5\xE6\x9C\xAC" "x");
}

// Records the arguments of every handler call. table.pack keeps the count in n, so a trailing nil
// argument is still counted. Since answer is a global read at call time, a test can change the
// reply without installing the handlers again.
const char s_szRecorder[] = R"(
    calls = {}
    answer = nil
    local function record(...) calls[#calls + 1] = table.pack(...) return answer end
    terminal.KeyboardEvent = record
    terminal.MouseEvent = record
    terminal.SysEvent = record
)";

TEST_F(TerminalLua, KeyboardEventsReachTheScripts)
{
    Run(s_szRecorder);
    // Key 112 comes with character 0, which reaches the script as empty text. Handlers get the
    // event name, the text, the key code, a flag, the time and the language text, which is nil
    // here: six arguments.
    PostKeyboardEvent(kKeyDown, 112, 0, 0, 777, nullptr);
    // Character 0xE9 must arrive as its UTF-8 form, the two bytes C3 A9.
    PostKeyboardEvent(kKeyChar, -1, 0xE9, 0, 778, nullptr);
    PostKeyboardEvent(kKeyDown, 65, 'A', 1, 779, nullptr);
    PostKeyboardEvent(kKeyIMEStartComposition, 0, 0, 0, 780, "ja");
    PostKeyboardEvent(kKeyIMEEndComposition, 0, 0, 0, 781, "unsupported");
    PostKeyboardEvent(kKeyUp, 112, 0, 0, 782, nullptr);
    DispatchEvents();
    EXPECT_EQ(Run("local c = calls[1] return c.n, c[1], c[2], c[3], c[4], c[5], c[6]"),
              "6,OnKbdKeyDown,,112,false,777,nil");
    EXPECT_EQ(Run("local c = calls[2] return c[1], c[2], c[3], c[4]"), "OnKbdChar,\xC3\xA9,-1,false");
    EXPECT_EQ(Run("local c = calls[3] return c[1], c[2], c[4]"), "OnKbdKeyDown,A,true");
    EXPECT_EQ(Run("local c = calls[4] return c[1], c[3], c[6]"), "OnKbdIMEStartComposition,0,ja");
    EXPECT_EQ(Run("local c = calls[5] return c[1], c[6]"), "OnKbdIMEEndComposition,unsupported");
    EXPECT_EQ(Run("local c = calls[6] return c[1], c[5]"), "OnKbdKeyUp,782");
    // The recorder answered nil each time, so all six events went on to the next target.
    EXPECT_EQ(m_After.keys.size(), 6u);
}

TEST_F(TerminalLua, MouseAndSystemEventsReachTheScripts)
{
    Run(s_szRecorder);
    const int32_t types[] = {kMouseMove, kMouseWheel, kMouseWheel, kMouseWheel, kMouseRButtonDown, kMouseX1ButtonDoubleClick, kMouseMButtonUp, kMouseX2ButtonUp};
    // Runs parallel to types. A wheel value of 0 is reported as a backward turn, so only a
    // positive value counts as forward.
    const int32_t wheels[] = {0, -120, 120, 0, 0, 0, 0, 0};
    // Position and time are built from the index, so each call can be traced to its event: i = 2
    // gives the point (2, -2) and time 102, recorded as calls[3].
    for (size_t i = 0; i < std::size(types); ++i)
        PostMouseEvent(types[i], int32_t(i), -int32_t(i), wheels[i], 100 + int32_t(i));
    PostSystemEvent(kSysSize, 800, 600);
    PostSystemEvent(kSysActivate, 0, 0);
    PostSystemEvent(kSysVirtualKeyboard, 0, 0);
    DispatchEvents();
    EXPECT_EQ(Run("local s = {} for i = 1, 8 do local c = calls[i] s[i] = c[1] .. ':' .. tostring(c[3]) .. ':' .. c[4] end"
                  " return table.concat(s, ' ')"),
              "OnMousePos:nil:100 OnMouseWheelBack:nil:101 OnMouseWheelForward:nil:102 OnMouseWheelBack:nil:103 "
              "OnMouseButtonDown:R:104 OnMouseButtonDoubleClick:X1:105 OnMouseButtonUp:M:106 OnMouseButtonUp:X2:107");
    EXPECT_EQ(Run("return PointXY(calls[3][2])"), "2,-2,false");
    // System events follow the eight mouse events, so they start at calls[9]. The size arrives as
    // one 2D point rather than two numbers.
    EXPECT_EQ(Run("return calls[9][1], calls[9].n, PointXY(calls[9][2])"), "OnSystemSize,2,800,600,false");
    EXPECT_EQ(Run("return calls[10][1], PointXY(calls[10][2])"), "OnSystemActivate,0,0,false");
    EXPECT_EQ(Run("return calls[11][1]"), "OnSystemVirtualKeyboard");
}

TEST_F(TerminalLua, OnlyTheExactTextBreakConsumes)
{
    Run(s_szRecorder);
    struct Case
    {
        const char* szAnswer;
        bool bConsumed;
    };
    const Case cases[] = {
        {"'break'", true},   {"pstr('break')", true}, {"'Break'", false}, {"' break'", false},
        {"'break '", false}, {"'brea'", false},       {"true", false},    {"nil", false},
        {"0", false},
    };
    for (const Case& c : cases)
    {
        // Only the global answer changes here; the handlers installed above stay in place.
        Run((std::string("answer = ") + c.szAnswer).c_str());
        m_After.mice.clear();
        m_After.keys.clear();
        m_After.systems.clear();
        PostMouseEvent(kMouseMove, 0, 0, 0, 0);
        PostKeyboardEvent(kKeyChar, -1, 'k', 0, 0, nullptr);
        PostSystemEvent(kSysMinimize, 0, 0);
        DispatchEvents();
        // m_After stays empty exactly when the script target consumed the event. All three event
        // kinds are checked because each has its own handler.
        EXPECT_EQ(m_After.mice.empty(), c.bConsumed) << c.szAnswer;
        EXPECT_EQ(m_After.keys.empty(), c.bConsumed) << c.szAnswer;
        EXPECT_EQ(m_After.systems.empty(), c.bConsumed) << c.szAnswer;
    }
}

TEST_F(TerminalLua, FailingOrMissingHandlersPassEventsOn)
{
    // A script error must not swallow input: the event still reaches m_After and the error is
    // reported.
    Run("terminal.KeyboardEvent = function() error('handler failed') end");
    PostKeyboardEvent(kKeyChar, -1, 'k', 0, 0, nullptr);
    PostMouseEvent(kMouseMove, 0, 0, 0, 0); // no MouseEvent defined
    DispatchEvents();
    EXPECT_EQ(m_After.keys.size(), 1u);
    EXPECT_EQ(m_After.mice.size(), 1u);
    const std::vector<std::string> errors = TakeLuaErrors();
    // One report for the failed handler and one for the missing one, in the order of dispatch.
    // ASSERT guards the access to errors[0].
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("handler failed"), std::string::npos);
    // Without the table at all.
    Run("terminal = nil");
    PostSystemEvent(kSysMinimize, 0, 0);
    DispatchEvents();
    EXPECT_EQ(m_After.systems.size(), 1u);
    // A missing table is handled like a missing handler: one report, and the event is passed on.
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // Unknown types reach no script.
    const KeyboardEvent key{99, 0, 0, 0, 0, nullptr};
    const MouseEvent mouse{17, 0, 0, 0, 0};
    const SystemEvent sys{5, 0, 0};
    // Called directly, with the table still gone. A handler lookup would add a report, so the
    // empty list below shows that unknown types are turned away before any lookup.
    EXPECT_EQ(m_Lua.OnKey(&key), 1);
    EXPECT_EQ(m_Lua.OnMouse(&mouse), 1);
    EXPECT_EQ(m_Lua.OnSystem(&sys), 1);
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Whatever path was taken, failed calls included, the script stack has to be balanced;
    // leftovers would pile up with every event.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(TerminalLua, QuitAndClipboardFunctions)
{
    OpenWindow();
    Run("quit()");
    // The quit request is used up by the pump that reports it: the first call answers false and
    // the next one true again.
    EXPECT_FALSE(Tamb::PumpMessages());
    EXPECT_TRUE(Tamb::PumpMessages());

    ws.bClipboard = true;
    ws.sClipboard = "abcdefgh";
    // The argument limits the length, so 5 of the 8 characters come back; without it the whole
    // text does.
    EXPECT_EQ(Run("return GetFromClipboard(5), GetFromClipboard()"), "abcde,abcdefgh");
    ws.bClipboard = false;
    EXPECT_EQ(Run("return select('#', GetFromClipboard())"), "0");
    Run("CopyToClipboard('copied')");
    EXPECT_EQ(ws.sClipboard, "copied");
    Run("CopyToClipboard(pstr('from pstr'))");
    EXPECT_EQ(ws.sClipboard, "from pstr");
    // Unlike the window title, a number is not accepted as text here. The call is reported and the
    // clipboard keeps its contents.
    Run("CopyToClipboard(5)");
    ExpectReports(1, "Kesh::l_CopyToClipboard");
    EXPECT_EQ(ws.sClipboard, "from pstr");
}

} // namespace
