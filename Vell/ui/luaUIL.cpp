/*
 * Binds the script table UIL to the draw stream writers and lets a global script function act as a
 * UI renderer. A typical drawing binding checks its arguments, takes an absent colour or
 * desaturation from the shared writer state, and hands the result to a writer that adds to the
 * stream being built. Bad arguments mostly end in an error report and a nil result, and nothing is
 * drawn. Registration walks one fixed list of names, in which functions set beforehand through
 * SetUILFunction take the place of the built-in ones. Script renderers run under the game lock,
 * and what they draw goes through these same bindings.
 */
#include "Vell/ui/luaUIL.h"
#include "Vell/ui/luaUILImages.h"
#include "Vell/ui/luaUILText.h"

#include <cmath>
#include <map>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/ui/uiDtmSlots.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

void (*g_pfnRegisterVideoLua)(lua_State* L) = &Vell::RegisterVideoLua;

namespace {

using namespace Vell::UIL;

// The map is built on first use, so SetUILFunction may be called from another file's static
// initialiser without depending on the order in which globals are constructed.
std::map<std::string, LuaCFunction>& ExtraFunctions()
{
    static std::map<std::string, LuaCFunction> s;
    return s;
}

// Returns the count of Lua results, one nil, so a binding can end with "return Report(...)" and
// the script still gets a value.
int Report(lua_State* L, const char* szName)
{
    LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

// A script number or numeric string, floored; false for anything else.
bool Num(lua_State* L, int i, int64_t& n)
{
    if (!lua_isnumber(L, i))
        return false;
    const lua_Number f = std::floor(lua_tonumber(L, i));
    // The range test must come before the cast, because converting NaN, an infinity or a too large
    // double to an integer is undefined. Such values become 0 and still count as read. Flooring
    // goes downwards, so -1.5 gives -2.
    n = std::isfinite(f) && f > -9.2e18 && f < 9.2e18 ? int64_t(f) : 0;
    return true;
}

// Keeps the low 32 bits, so 4294967295 arrives as -1 and does not fail. On a non-number n keeps
// its old value, which callers use for defaults.
bool Int(lua_State* L, int i, int32_t& n)
{
    int64_t v = 0;
    if (!Num(L, i, v))
        return false;
    n = int32_t(uint32_t(uint64_t(v)));
    return true;
}

// Wraps to 32 bits without a sign, so a script may give a colour as 4294967295 or as -1 and gets
// 0xFFFFFFFF both times.
bool Colour(lua_State* L, int i, uint32_t& u)
{
    int64_t v = 0;
    if (!Num(L, i, v))
        return false;
    u = uint32_t(uint64_t(v));
    return true;
}

// An optional argument: absent or nil keeps the fallback.
bool OptColour(lua_State* L, int i, uint32_t& u)
{
    return lua_isnoneornil(L, i) || Colour(L, i, u);
}

// Only the low byte counts: 255 stays 255, but 256 becomes 0. Absent or nil leaves the caller's
// value, normally the writer state's.
bool OptDesat(lua_State* L, int i, uint8_t& u)
{
    int32_t n = 0;
    if (lua_isnoneornil(L, i))
        return true;
    if (!Int(L, i, n))
        return false;
    u = uint8_t(n & 0xFF);
    return true;
}

// LuaGetBox gives null on success, so the result is turned round here to let it chain with the
// other readers in one condition.
bool GetBox(lua_State* L, int i, Tamb::Box& b)
{
    return LuaGetBox(L, i, b) == nullptr;
}

bool GetPoint(lua_State* L, int i, Tamb::Point& p)
{
    return LuaGetPoint(L, i, p) == nullptr;
}

// Null means the argument is no text and is treated as an error by the callers. Empty text is a
// valid argument, which the image functions check for separately and draw nothing.
const char* Text(lua_State* L, int i)
{
    size_t n = 0;
    const char* sz = LuaToStringOrPStr(L, i, n);
    return sz;
}

// A half turn is 180 * 60 = 10800 arc minutes, so 5400 gives about 1.5708, a quarter turn. The
// product is formed in double and narrowed once at the end.
float Radians(int32_t nArcMinutes)
{
    return float(double(nArcMinutes) * 3.14159265358979323846 / 10800.0);
}

// The colour stays in the writer state and serves every later draw call here that leaves out its
// own colour argument and has a default taken from that state.
int l_uilSetColor(lua_State* L)
{
    uint32_t u = 0;
    if (lua_gettop(L) != 1 || !Colour(L, 1, u))
        return Report(L, "Kesh::l_uilSetColor");
    GetWriterState().uColor = u;
    return 0;
}

int l_uilGetColor(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(GetWriterState().uColor));
    return 1;
}

int l_uilSetDesaturation(lua_State* L)
{
    int32_t n = 0;
    if (lua_gettop(L) != 1 || !Int(L, 1, n))
        return Report(L, "Kesh::l_uilSetDesaturation");
    GetWriterState().uDesaturation = uint8_t(n & 0xFF);
    return 0;
}

int l_uilGetDesaturation(lua_State* L)
{
    lua_pushinteger(L, GetWriterState().uDesaturation);
    return 1;
}

// Takes a number as it is, or one of two names. Any other name or type leaves n at 0, which writes
// nothing and reports nothing. The test is on the exact Lua type, so the string "2" is compared as
// a name and ignored.
int l_uilSetBlendMode(lua_State* L)
{
    int32_t n = 0;
    if (lua_type(L, 1) == LUA_TNUMBER)
        Int(L, 1, n);
    else if (const char* sz = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr)
        n = std::strcmp(sz, "blendNormal") == 0 ? 1 : std::strcmp(sz, "blendAdditive") == 0 ? 2 : 0;
    if (n != 0)
        WriteBlendMode(n);
    return 0;
}

int l_uilGetBlendMode(lua_State* L)
{
    lua_pushinteger(L, GetWriterState().nBlendMode);
    return 1;
}

// The second argument may be left out, which means false, but when present it must be a real
// boolean: an explicit nil makes the count 2 and is reported.
int l_uilPushClipRect(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Box b;
    if (n < 1 || n > 2 || !GetBox(L, 1, b) || (n == 2 && !lua_isboolean(L, 2)))
        return Report(L, "Kesh::l_uilPushClipRect");
    WritePushClipRect(b, n == 2 && lua_toboolean(L, 2));
    return 0;
}

int l_uilPopClipRect(lua_State*)
{
    WritePopClipRect();
    return 0;
}

int l_uilDrawLine(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Point a, b;
    uint32_t uColor = GetWriterState().uColor;
    uint8_t uDesat = GetWriterState().uDesaturation;
    if (n < 2 || n > 4 || !GetPoint(L, 1, a) || !GetPoint(L, 2, b) || !OptColour(L, 3, uColor) || !OptDesat(L, 4, uDesat))
        return Report(L, "Kesh::l_uilDrawLine");
    // The last argument is the slot in which DrawLineAntialised passes the script's width; a plain
    // line passes -1 there.
    WriteLine(a, b, uColor, uDesat, -1);
    return 0;
}

// The width comes first and is required, so the points and the optional values sit one place later
// than in DrawLine.
int l_uilDrawLineAntialised(lua_State* L)
{
    const int n = lua_gettop(L);
    int32_t nWidth = 0;
    Tamb::Point a, b;
    uint32_t uColor = GetWriterState().uColor;
    uint8_t uDesat = GetWriterState().uDesaturation;
    if (n < 3 || n > 5 || !Int(L, 1, nWidth) || !GetPoint(L, 2, a) || !GetPoint(L, 3, b) || !OptColour(L, 4, uColor) ||
        !OptDesat(L, 5, uDesat))
        return Report(L, "Kesh::l_uilDrawLineAntialiased");
    WriteLine(a, b, uColor, uDesat, nWidth);
    return 0;
}

int l_uilDrawSolidRect(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Box box;
    uint32_t uColor = GetWriterState().uColor;
    uint8_t uDesat = GetWriterState().uDesaturation;
    Tamb::Point a, b;
    // Four arguments are refused because the two texture points only make sense as a pair. To give
    // them without a colour or desaturation, a script passes nil in places 2 and 3.
    if (n < 1 || n == 4 || n > 5 || !GetBox(L, 1, box) || !OptColour(L, 2, uColor) || !OptDesat(L, 3, uDesat) ||
        (n == 5 && (!GetPoint(L, 4, a) || !GetPoint(L, 5, b))))
        return Report(L, "Kesh::l_uilDrawSolidRect");
    // Script points are integers in thousandths, so (500, 250) becomes 0.5, 0.25. Without the
    // points all four coordinates stay 0.
    float aUV[4] = {};
    if (n == 5)
    {
        aUV[0] = float(a.x) * 0.001f, aUV[1] = float(a.y) * 0.001f;
        aUV[2] = float(b.x) * 0.001f, aUV[3] = float(b.y) * 0.001f;
    }
    WriteSolidRect(box, uColor, uDesat, aUV);
    return 0;
}

int l_uilDrawBorderRect(lua_State* L)
{
    Tamb::Box box;
    int32_t t = 0, t2 = 0;
    uint32_t uColor = GetWriterState().uColor, uFill = 0;
    if (lua_gettop(L) < 3 || !GetBox(L, 1, box) || !Int(L, 2, t) || !Int(L, 3, t2) || !OptColour(L, 4, uColor) ||
        !OptColour(L, 5, uFill))
        return Report(L, "Kesh::l_uilDrawBorderRect");
    const float aWhite[4] = {};
    // Anything up to 0x00FFFFFF has a zero top byte and is skipped. uFill starts at 0, so there is
    // no fill unless the script gives one. The fill is written ahead of the border so that the
    // strips follow it in the stream.
    if (uFill > 0x00FFFFFFu)
        WriteSolidRect(box, uFill, 0, aWhite);
    if (uColor < 0x01000000u || (t == 0 && t2 == 0))
        return 0;
    const Tamb::Point& p = box.min;
    const Tamb::Point& q = box.max;
    // The strips lie inside the box. For a box from (0, 0) to (100, 50) and t = 2 they are x 0 to
    // 2, x 98 to 100, y 0 to 2 and y 48 to 50.
    WriteSolidRect(Tamb::Box(p, Tamb::Point(p.x + t, q.y)), uColor, 0, aWhite);
    WriteSolidRect(Tamb::Box(Tamb::Point(q.x - t, p.y), q), uColor, 0, aWhite);
    WriteSolidRect(Tamb::Box(p, Tamb::Point(q.x, p.y + t)), uColor, 0, aWhite);
    WriteSolidRect(Tamb::Box(Tamb::Point(p.x, q.y - t), q), uColor, 0, aWhite);
    return 0;
}

// Fewer than two arguments return without a report; from two on, each argument is checked. A nil
// source box leaves src as its default constructor made it, and the angle is in arc minutes.
int l_uilDrawImage(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 2)
        return 0;
    const char* szImage = Text(L, 1);
    Tamb::Box dest, src;
    uint32_t uColor = GetWriterState().uColor;
    uint8_t uDesat = GetWriterState().uDesaturation;
    int32_t nAngle = 0;
    if (!szImage || !GetBox(L, 2, dest) || (!lua_isnoneornil(L, 3) && !GetBox(L, 3, src)) || !OptColour(L, 4, uColor) ||
        !OptDesat(L, 5, uDesat) || (!lua_isnoneornil(L, 6) && !Int(L, 6, nAngle)))
        return Report(L, "Kesh::l_uilDrawImage");
    if (*szImage)
        WriteImage(szImage, dest, src, uColor, uDesat, Radians(nAngle), 1, false, false);
    return 0;
}

int l_uilDrawImageFit(lua_State* L)
{
    const char* szImage = lua_gettop(L) >= 4 ? Text(L, 1) : nullptr;
    Tamb::Box box, src;
    int32_t w = 0, h = 0, nAngle = 0;
    uint32_t uColor = GetWriterState().uColor;
    uint8_t uDesat = GetWriterState().uDesaturation;
    if (!szImage || !GetBox(L, 2, box) || !Int(L, 3, w) || !Int(L, 4, h) || (!lua_isnoneornil(L, 5) && !GetBox(L, 5, src)) ||
        !OptColour(L, 6, uColor) || !OptDesat(L, 7, uDesat) || (!lua_isnoneornil(L, 8) && !Int(L, 8, nAngle)))
        return Report(L, "Kesh::l_uilDrawImageFit");
    // This return has to stay ahead of the push below, or an empty name would leave a clip
    // rectangle without its pop.
    if (!*szImage)
        return 0;
    WritePushClipRect(box, true);
    const int32_t bw = box.max.x - box.min.x, bh = box.max.y - box.min.y;
    // Centres the image in the box: for a box from 0 to 100, w = 60 starts at 20 and w = 140 at
    // -20, where the clip rectangle cuts the overhang. A box whose max lies below its min has no
    // usable width, so the image is centred on min itself.
    const int32_t x = bw < 0 ? box.min.x - w / 2 : box.min.x + (bw - w) / 2;
    const int32_t y = bh < 0 ? box.min.y - h / 2 : box.min.y + (bh - h) / 2;
    WriteImage(szImage, Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + w, y + h)), src, uColor, uDesat, Radians(nAngle), 1,
               lua_toboolean(L, 9), lua_toboolean(L, 10));
    WritePopClipRect();
    return 0;
}

// Takes a texture number instead of a path. There is no desaturation argument, so that value
// always comes from the writer state.
int l_uilDrawTexture(lua_State* L)
{
    const int n = lua_gettop(L);
    int32_t nTexture = 0;
    Tamb::Box dest;
    uint32_t uColor = GetWriterState().uColor;
    if (n < 2 || n > 3 || !Int(L, 1, nTexture) || !GetBox(L, 2, dest) || !OptColour(L, 3, uColor))
        return Report(L, "Kesh::l_uilDrawTexture");
    WriteTextureImage(nTexture, dest, uColor, GetWriterState().uDesaturation);
    return 0;
}

int l_uilModifiersGetTop(lua_State* L)
{
    lua_pushinteger(L, GetWriterState().nModifierTop);
    return 1;
}

int l_uilModifiersSetTop(lua_State* L)
{
    int32_t n = 0;
    if (Int(L, 1, n))
        ModifiersSetTop(n);
    return 0;
}

int l_uilInvalidate(lua_State*)
{
    Invalidate();
    return 0;
}

int l_uilRegister(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return 0;
    int32_t nOrder = -1;
    if (!lua_isnoneornil(L, 2))
        Int(L, 2, nOrder);
    // The constructor copies the name into a std::string, so the renderer does not depend on Lua
    // keeping the argument alive. The object is allocated because it has to outlive this call; the
    // pointer goes to RegisterRenderer and is not kept here.
    RegisterRenderer(new CUilLuaRenderer(L, lua_tostring(L, 1)), nOrder);
    return 0;
}

void ScreenSize(int32_t& w, int32_t& h)
{
    Vell::GetCurrentRenderTargetSize(w, h);
}

int l_uilGetScreenSize(lua_State* L)
{
    int32_t w = 0, h = 0;
    ScreenSize(w, h);
    return LuaPushPoint(L, Tamb::Point(w, h));
}

int l_uilGetSafeArea(lua_State* L)
{
    return LuaPushBox(L, Tamb::GetClientBox());
}

// Unlike most bindings, a failure here returns the single number 0 instead of nil, while success
// returns three values.
int l_uilRGB2HSV(lua_State* L)
{
    int32_t r = 0, g = 0, b = 0;
    if (lua_gettop(L) != 3 || !Int(L, 1, r) || !Int(L, 2, g) || !Int(L, 3, b))
    {
        LuaReportError(L, "Kesh::l_uilRGB2HSV", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    int32_t h = 0, s = 0, v = 0;
    RgbToHsv(r, g, b, h, s, v);
    lua_pushinteger(L, h);
    lua_pushinteger(L, s);
    lua_pushinteger(L, v);
    return 3;
}

int l_uilHSV2RGB(lua_State* L)
{
    int32_t h = 0, s = 0, v = 0;
    if (lua_gettop(L) != 3 || !Int(L, 1, h) || !Int(L, 2, s) || !Int(L, 3, v))
    {
        LuaReportError(L, "Kesh::l_uilHSV2RGB", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    int32_t r = 0, g = 0, b = 0;
    HsvToRgb(h, s, v, r, g, b);
    lua_pushinteger(L, r);
    lua_pushinteger(L, g);
    lua_pushinteger(L, b);
    return 3;
}

// A script can take this offset before and after drawing something and later pass the pair to
// CopyDrawStream, provided the range lies in the stream that function reads from.
int l_uilGetDrawStreamOffset(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(GetWriteStream().Size()));
    return 1;
}

// Reuses records of an earlier build by copying the range from nFrom up to, not including, nTo
// into the stream being written. Success returns true and the start and end offsets of the copy,
// which the script needs for the next reuse. Failure returns only false, without a report, so the
// script can draw afresh.
int l_uilCopyDrawStream(lua_State* L)
{
    int64_t nFrom = 0, nTo = 0;
    if (!Num(L, 1, nFrom) || lua_type(L, 2) != LUA_TNUMBER || !Num(L, 2, nTo))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Held until the copy is done, because pSource points into a stream shared with other users of
    // this lock. A std::mutex cannot be taken twice by one thread, so nothing called below may
    // lock it again.
    std::lock_guard<std::mutex> lock(GetStreamLock());
    DrawStream* pSource = nullptr;
    // A pending stream is the preferred source. Without one, the render stream serves only if its
    // mark equals the build mark; otherwise the offsets could belong to a different build.
    if (!GetPendingStream().Empty())
        pSource = &GetPendingStream();
    else if (GetBuildMark() == GetRenderMark())
        pSource = &GetRenderStream();
    // Only offsets that walking the source reaches: an offset inside a record would misread it.
    if (!pSource || pSource->Empty() || nFrom < 0 || nFrom >= nTo || nTo > int64_t(pSource->Size()) ||
        !pSource->IsRecordBoundary(size_t(nFrom)) || !pSource->IsRecordBoundary(size_t(nTo)))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Read before the copy, since the copy makes the write stream grow; it is the start offset
    // handed back to the script.
    const size_t nBefore = GetWriteStream().Size();
    CopyStreamRange(*pSource, size_t(nFrom), size_t(nTo - nFrom));
    lua_pushboolean(L, 1);
    lua_pushinteger(L, lua_Integer(nBefore));
    lua_pushinteger(L, lua_Integer(GetWriteStream().Size()));
    return 3;
}

int l_uilGetBuildMark(lua_State* L)
{
    lua_pushinteger(L, GetBuildMark());
    return 1;
}

int l_uilGetRenderMark(lua_State* L)
{
    lua_pushinteger(L, GetRenderMark());
    return 1;
}

int l_uilDbgForceRebuild(lua_State*)
{
    State().bForceRepack = true;
    return 0;
}

int l_dbgDrawSlots(lua_State* L)
{
    Tamb::Box b;
    int32_t n = 0;
    if (lua_gettop(L) != 2 || !GetBox(L, 1, b) || !Int(L, 2, n))
        return Report(L, "Kesh::l_dbgDrawSlots");
    if (Vell::TextureManager* tm = Vell::g_pTextureManager)
    {
        // Held for the whole drawing call, which works on the manager itself. The mutex is
        // recursive, so code inside may lock it again on this thread.
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        Vell::DrawDtmSlots(*tm, b, n);
    }
    return 0;
}

int l_dbgDraw(lua_State* L)
{
    int32_t n = 0;
    Tamb::Box b;
    if (!Int(L, 1, n) || !GetBox(L, 2, b))
        return Report(L, "Kesh::l_dbgDraw");
    return 0;
}

int l_dbgLoad(lua_State* L)
{
    int32_t n = 0;
    if (!Int(L, 1, n) || !Text(L, 2))
        return Report(L, "Kesh::l_dbgLoad");
    return 0;
}

int l_dbgSlotDesc(lua_State* L)
{
    int32_t n = 0;
    if (!Int(L, 1, n))
        return Report(L, "Kesh::l_dbgSlotDesc");
    return 0;
}

int l_dbgNothing(lua_State*)
{
    return 0;
}

struct UILFunction
{
    const char* szName;
    LuaCFunction pfn; // null: another part of the table brings it
};

// These names are what scripts see and also the only ones looked up among the functions from
// SetUILFunction. A function set under a name missing from this list never reaches the table.
const UILFunction s_aFunctions[] = {
    {"l_dbgDraw", &l_dbgDraw},
    {"l_dbgLoad", &l_dbgLoad},
    {"l_dbgSlotDesc", &l_dbgSlotDesc},
    {"l_dbgSlotCount", &l_dbgNothing},
    {"l_dbgListUsedSlots", &l_dbgNothing},
    {"l_dbgDrawSlots", &l_dbgDrawSlots},
    {"PushModifier", &l_uilPushModifier},
    {"ModifiersGetTop", &l_uilModifiersGetTop},
    {"ModifiersSetTop", &l_uilModifiersSetTop},
    {"DrawImage", &l_uilDrawImage},
    {"DrawImageFit", &l_uilDrawImageFit},
    {"DrawFrameLegacy", &l_uilDrawFrameLegacy},
    {"DrawFrame", &l_uilDrawFrame},
    {"DrawSolidRect", &l_uilDrawSolidRect},
    {"DrawBorderRect", &l_uilDrawBorderRect},
    {"DrawLine", &l_uilDrawLine},
    {"DrawLineAntialised", &l_uilDrawLineAntialised},
    {"Invalidate", &l_uilInvalidate},
    {"Register", &l_uilRegister},
    {"MeasureImage", &l_uilMeasureImage},
    {"SetColor", &l_uilSetColor},
    {"GetColor", &l_uilGetColor},
    {"SetDesaturation", &l_uilSetDesaturation},
    {"GetDesaturation", &l_uilGetDesaturation},
    {"GetScreenSize", &l_uilGetScreenSize},
    {"GetOSScreenSize", &l_uilGetScreenSize},
    {"GetSafeArea", &l_uilGetSafeArea},
    {"PushClipRect", &l_uilPushClipRect},
    {"PopClipRect", &l_uilPopClipRect},
    {"SetBlendMode", &l_uilSetBlendMode},
    {"GetBlendMode", &l_uilGetBlendMode},
    {"MeasureText", &l_uilMeasureText},
    {"MeasureToCharStart", &l_uilMeasureToCharStart},
    {"TrimText", &l_uilTrimText},
    {"DrawText", &l_uilDrawText},
    {"StretchText", &l_uilStretchText},
    {"StretchTextOutline", &l_uilStretchTextOutline},
    {"StretchTextShadow", &l_uilStretchTextShadow},
    {"GetFontID", &l_uilGetFontID},
    {"GetFontDescription", &l_uilGetFontDescription},
    {"SetFont", &l_uilSetFont},
    {"GetFont", &l_uilGetFont},
    {"SetFontRasterizer", &l_uilSetFontRasterizer},
    {"UTF8ToUpper", &l_uilUTF8ToUpper},
    {"AreGlyphsValid", &l_uilAreGlyphsValid},
    {"RGBtoHSV", &l_uilRGB2HSV},
    {"HSVtoRGB", &l_uilHSV2RGB},
    {"DrawTexture", &l_uilDrawTexture},
    {"DrawMinimapGameObjects", &l_uilDrawMinimapGameObjects},
    {"DrawMinimapArrows", &l_uilDrawMinimapArrows},
    {"RequestImage", &l_uilRequestImage},
    {"UnloadImage", &l_uilUnloadImage},
    {"ReloadImage", &l_uilReloadImage},
    {"IsImageReady", nullptr}, // the texture manager's (RegisterImageLua)
    {"GetDrawStreamOffset", &l_uilGetDrawStreamOffset},
    {"CopyDrawStream", &l_uilCopyDrawStream},
    {"GetImageCacheUsage", &l_uilGetImageCacheUsage},
    {"GetBuildMark", &l_uilGetBuildMark},
    {"GetRenderMark", &l_uilGetRenderMark},
    {"DbgForceRebuild", &l_uilDbgForceRebuild},
};
// The count has to be changed together with the list, so an entry added or lost by accident stops
// the build.
static_assert(sizeof(s_aFunctions) / sizeof(s_aFunctions[0]) == 60);

// The intf values are single bits meant to be combined, such as 2 + 4 = 6 for ping-pong and
// looping. The mod and int values are plain numbers that must match the cases in l_uilPushModifier
// and ReadInterpolation.
const struct
{
    const char* szKey;
    int nValue;
} s_aConstKeys[] = {
    {"intfInverse", 1},      {"intfPingPong", 2},     {"intfLooping", 4},
    {"intfGameTime", 8},     {"intfBackToStart", 16}, {"intfIgnoreParent", 256},
    {"intfCamera3p", 512},   {"modInterpolation", 1}, {"modShader", 2},
    {"modDynPos", 3},        {"intRect", 1},          {"intRotate", 2},
    {"intAlpha", 3},         {"intSetAlpha", 4},      {"intColor", 5},
    {"intDesaturation", 6},  {"intAnimate", 7},       {"mifRotates", 1},
    {"mifHiddenUnderExploration", 4},
};

} // namespace

// A later call for the same name replaces the earlier one, and a null function leaves the built-in
// one in force. The map is read only while RegisterUILLua runs, so a call after that has no effect
// until the next registration.
void SetUILFunction(const char* szName, LuaCFunction pfn)
{
    if (szName)
        ExtraFunctions()[szName] = pfn;
}

// An existing UIL or const table is extended and not replaced, so keys that others have put there
// survive. Both stages restore the stack height they started from.
void RegisterUILLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "UIL");
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setglobal pops its value, so a second reference is pushed first; the one left on the
        // stack receives the fields below. The global must be set before the loop because
        // RegisterImageLua finds the table by its name.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "UIL");
    }
    for (const UILFunction& f : s_aFunctions)
    {
        LuaCFunction pfn = f.pfn;
        if (const auto it = ExtraFunctions().find(f.szName); it != ExtraFunctions().end() && it->second)
            pfn = it->second;
        if (pfn)
        {
            lua_pushcfunction(L, pfn);
            lua_setfield(L, -2, f.szName);
        }
        else if (std::strcmp(f.szName, "IsImageReady") == 0)
            Vell::RegisterImageLua(L);
    }
    lua_settop(L, nTop);
    lua_getglobal(L, "const");
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "const");
    }
    for (const auto& k : s_aConstKeys)
    {
        lua_pushinteger(L, k.nValue);
        lua_setfield(L, -2, k.szKey);
    }
    lua_settop(L, nTop);
    // Runs last, when both tables are filled and the stack is back at its first height.
    if (g_pfnRegisterVideoLua)
        g_pfnRegisterVideoLua(L);
}

// ---- the script renderer --------------------------------------------------------------------

bool CUilLuaRenderer::CallRenderFunction()
{
    if (!m_L)
        return false;
    // Restoring the height drops whatever the call left behind, so a renderer that runs for every
    // build cannot make the Lua stack grow.
    const int nTop = lua_gettop(m_L);
    const bool bOk = CallLuaTableFunction(m_L, nullptr, m_sFunction.c_str());
    lua_settop(m_L, nTop);
    return bOk;
}

// CallRenderFunction takes no lock itself, so the game lock is taken here around the script call.
// A failed call is not passed on.
void CUilLuaRenderer::Render()
{
    Tamb::CritSecLock lock(g_GameLock);
    CallRenderFunction();
}

// The splash renderer lives on this function's stack while the registry holds its address, so it
// must be unregistered before returning. Registration, invalidation and build have to keep this
// order for the build to include it. Render takes the game lock as well, so when the build calls
// it on this thread the lock is entered a second time.
void CUilLuaRenderer::RenderSplashScreen()
{
    Tamb::CritSecLock lock(g_GameLock);
    CUilLuaRenderer splash(g_pLuaState, "DrawSplashScreen");
    RegisterRenderer(&splash, -999);
    Invalidate();
    BuildDrawStreams();
    UnregisterRenderer(&splash);
}

} // namespace Kesh
