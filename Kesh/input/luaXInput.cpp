/*
 * Offers game controllers to scripts through the table "XInput", with each call fetching the
 * current input controller and coping with its absence. Four of the state's parts are tied
 * together by position: the StateKey values, the names in s_aKeyNames, the order in which
 * registration pushes them, and the upvalues of __GetState. That closure polls a pad and builds
 * its result tables with these stored key strings.
 */
#include "input/luaXInput.h"

#include "input/inXInput.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// The closure's upvalues, in this order.
enum StateKey
{
    keyDPadLeft = 1,
    keyDPadRight,
    keyDPadUp,
    keyDPadDown,
    keyButtonA,
    keyButtonB,
    keyButtonX,
    keyButtonY,
    keyLeftThumbClick,
    keyRightThumbClick,
    keyStart,
    keyBack,
    keyLeftShoulder,
    keyRightShoulder,
    keyLeftTrigger,
    keyRightTrigger,
    keyLeftThumb,
    keyRightThumb,
    keyControllerType,
    keyDisconnected,
    keyTouchPadClick,
    keyCount = keyTouchPadClick,
};

const char* const s_aKeyNames[keyCount] = {
    "DPadLeft",      "DPadRight",       "DPadUp",     "DPadDown",     "ButtonA",     "ButtonB",
    "ButtonX",       "ButtonY",         "LeftThumbClick", "RightThumbClick", "Start", "Back",
    "LeftShoulder",  "RightShoulder",   "LeftTrigger", "RightTrigger", "LeftThumb",  "RightThumb",
    "ControllerType", "disconnected",   "TouchPadClick",
};

struct ButtonKey
{
    uint16_t uBit;
    int nKey;
};

// Maps bits of wButtons to keys; several can match at once. wButtons 0x1001 sets DPadUp and
// ButtonA.
constexpr ButtonKey s_aButtons[] = {
    {0x0004, keyDPadLeft},       {0x0008, keyDPadRight},   {0x0001, keyDPadUp},
    {0x0002, keyDPadDown},       {0x1000, keyButtonA},     {0x2000, keyButtonB},
    {0x4000, keyButtonX},        {0x8000, keyButtonY},     {0x0040, keyLeftThumbClick},
    {0x0080, keyRightThumbClick}, {0x0010, keyStart},      {0x0020, keyBack},
    {0x0100, keyLeftShoulder},   {0x0200, keyRightShoulder}, {0x0400, keyTouchPadClick},
};

// Expects the table with the value on top of it. The key is pushed and moved below the value, as
// lua_rawset wants it, and both are popped. It works only while l_XInputGetState is running, since
// upvalue indices refer to the current C function.
void SetKey(lua_State* L, int nKey)
{
    lua_pushvalue(L, lua_upvalueindex(nKey));
    lua_insert(L, -2);
    lua_rawset(L, -3);
}

// [-0, +1, m]
void PushStateTable(lua_State* L, const Tamb::XInputState& st, uint32_t uPad)
{
    // The 8 is only a size hint: five keys are set in any case, which leaves space for three
    // pressed buttons before the table grows.
    lua_createtable(L, 0, 8);
    for (const ButtonKey& b : s_aButtons)
        if (st.wButtons & b.uBit)
        {
            lua_pushboolean(L, 1);
            SetKey(L, b.nKey);
        }
    lua_pushinteger(L, st.bLeftTrigger);
    SetKey(L, keyLeftTrigger);
    lua_pushinteger(L, st.bRightTrigger);
    SetKey(L, keyRightTrigger);
    LuaPushPoint(L, Tamb::Point(st.sThumbLX, st.sThumbLY));
    SetKey(L, keyLeftThumb);
    LuaPushPoint(L, Tamb::Point(st.sThumbRX, st.sThumbRY));
    SetKey(L, keyRightThumb);
    // The type follows from the pad number alone: pad 3 is "xbox", pad 4 is "ps4".
    lua_pushstring(L, uPad < 4 ? "xbox" : "ps4");
    SetKey(L, keyControllerType);
}

bool IsNumberArg(lua_State* L, int n)
{
    return lua_type(L, n) == LUA_TNUMBER;
}

int l_IsEnabled(lua_State* L)
{
    lua_pushboolean(L, Tamb::GetInputController() != nullptr);
    return 1;
}

int l_MaxControllers(lua_State* L)
{
    const Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
    // The reference is held in p for the whole call, and a missing controller object counts as 0
    // pads.
    lua_pushinteger(L, p ? p->GetMaxControllers() : 0);
    return 1;
}

int l_IsControllerConnected(lua_State* L)
{
    uint32_t uPad = 0;
    // LuaGetUInt answers nonzero on failure, and it is reached only when count and type are right.
    if (lua_gettop(L) != 1 || !IsNumberArg(L, 1) || LuaGetUInt(L, 1, uPad))
    {
        LuaReportError(L, "Kesh::l_IsControllerConnected", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    const Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
    lua_pushboolean(L, p && p->IsControllerConnected(uPad));
    return 1;
}

int l_ControllerEnable(lua_State* L)
{
    uint32_t uPad = 0;
    // The second argument must be a real boolean; 0, 1 or nil are refused and not judged by Lua's
    // truth rules.
    if (lua_gettop(L) != 2 || !IsNumberArg(L, 1) || lua_type(L, 2) != LUA_TBOOLEAN || LuaGetUInt(L, 1, uPad))
    {
        LuaReportError(L, "Kesh::l_ControllerEnable", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    if (const Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController())
        p->SetControllerEnabled(uPad, lua_toboolean(L, 2) != 0);
    return 0;
}

int l_SetRumble(lua_State* L)
{
    uint32_t uPad = 0, uLeft = 0, uRight = 0;
    if (lua_gettop(L) != 3 || !IsNumberArg(L, 1) || !IsNumberArg(L, 2) || !IsNumberArg(L, 3) ||
        LuaGetUInt(L, 1, uPad) || LuaGetUInt(L, 2, uLeft) || LuaGetUInt(L, 3, uRight))
    {
        LuaReportError(L, "Kesh::l_SetRumble", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // Only the low 16 bits of each strength are used: 65535 is the largest value, and 65536 turns
    // into 0.
    if (const Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController())
        p->SetRumble(uPad, static_cast<uint16_t>(uLeft), static_cast<uint16_t>(uRight));
    return 0;
}

int l_XInputGetState(lua_State* L)
{
    // Pads count from 0, and a call without an argument polls pad 0.
    const uint32_t uPad = static_cast<uint32_t>(LuaToIntegerOr(L, 1, 0));
    const Tamb::RefPtr<Tamb::CInputController> p = Tamb::GetInputController();
    if (!p)
        return 0;
    Tamb::XInputState acc{}, cur{};
    switch (p->GetState(uPad, &acc, &cur))
    {
    case Tamb::nPadStateNew:
        // Two tables in this order: acc first, then cur. A script must take them by position, as
        // both have the same keys.
        PushStateTable(L, acc, uPad);
        PushStateTable(L, cur, uPad);
        return 2;
    case Tamb::nPadStateLost:
        // The word "disconnected" is returned twice so that a lost pad also yields two values; any
        // other result yields none.
        lua_pushvalue(L, lua_upvalueindex(keyDisconnected));
        lua_pushvalue(L, lua_upvalueindex(keyDisconnected));
        return 2;
    default:
        return 0;
    }
}

} // namespace

void RegisterXInputFunctions(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_aFuncs[] = {
        {"IsEnabled", &l_IsEnabled},
        {"MaxControllers", &l_MaxControllers},
        {"IsControllerConnected", &l_IsControllerConnected},
        {"ControllerEnable", &l_ControllerEnable},
        {"SetRumble", &l_SetRumble},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "XInput", s_aFuncs);
    lua_settop(L, nTop);

    LuaGetNamespace(L, "XInput");
    // Pushing in array order makes the first name upvalue 1, matching keyDPadLeft. The strings are
    // created once here, so polling does not have to push them anew from C text.
    for (const char* szKey : s_aKeyNames)
        lua_pushstring(L, szKey);
    // Takes the names off the stack and leaves the closure above the XInput table, hence -2 in the
    // next call. It is set apart from s_aFuncs because it needs these upvalues.
    lua_pushcclosure(L, &l_XInputGetState, keyCount);
    lua_setfield(L, -2, "__GetState");
    lua_settop(L, nTop);
}

} // namespace Kesh
