/*
 * Serves the script side of UI images, modifiers, frames and the minimap. Requests to load, reload
 * or unload an image resolve the path to a texture number and queue it in the shared UI state
 * under the stream lock. Modifier tables and frame arguments are read into plain structures first
 * and handed on whole, so a refused table or argument list pushes or writes nothing. The minimap
 * functions read icon fields from each object's script object and turn them into stream records,
 * which also stamp the texture with the current build mark.
 */
#include "Vell/ui/luaUILImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/base/crDebug.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiFrames.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiModifiers.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell::UIL {

namespace {

// Refuses null, empty text and a path ending in a slash, which names a folder and no image.
bool Registrable(const char* sz)
{
    const size_t n = sz ? std::strlen(sz) : 0;
    return n > 0 && sz[n - 1] != '/';
}

// Under the stream lock.
void NoteRequested(int32_t id)
{
    // Keeps each number once however often a script asks for the image. The search is linear over
    // the list.
    std::vector<int32_t>& v = State().aReloadList;
    if (std::find(v.begin(), v.end(), id) == v.end())
        v.push_back(id);
}

} // namespace

// The stream lock guards the lists in the shared state, so the caller must not hold it already. A
// result of -1 means there is no texture to note.
void RequestImage(const char* szPath)
{
    if (!Registrable(szPath) || !g_pTextureManager)
        return;
    std::lock_guard<std::mutex> lock(GetStreamLock());
    const int32_t id = g_pTextureManager->RegisterTexture(szPath, tlmAsync);
    if (id != -1)
        NoteRequested(id);
}

// Registers the path like RequestImage but puts the number in both the unload queue and the reload
// list. The queue has no test for duplicates, so two calls add it twice.
void ReloadImage(const char* szPath)
{
    if (!Registrable(szPath) || !g_pTextureManager)
        return;
    std::lock_guard<std::mutex> lock(GetStreamLock());
    const int32_t id = g_pTextureManager->RegisterTexture(szPath, tlmAsync);
    if (id == -1)
        return;
    State().aUnloadQueue.push_back(id);
    NoteRequested(id);
}

// Looks the path up and does not register it, since an image nobody has loaded should not gain an
// entry just to be unloaded. An unknown path is ignored.
void UnloadImage(const char* szPath)
{
    if (!szPath || !g_pTextureManager)
        return;
    std::lock_guard<std::mutex> lock(GetStreamLock());
    int32_t id = -1;
    {
        // The texture lock is taken inside the stream lock and released right after the lookup.
        // Code that needs both must keep this order, or two threads could each wait for the other.
        std::lock_guard<std::recursive_mutex> texture(g_pTextureManager->GetLock());
        id = g_pTextureManager->FindTexture(szPath);
    }
    if (id != -1)
        State().aUnloadQueue.push_back(id);
}

// Without an icon the record is still written, with texture -1 and a zero image size. With one,
// the record needs the image's size, so as long as either side is 0 nothing is written and a later
// build has to try again.
void WriteMinimapObject(Kesh::GameObject* pReference, Kesh::GameObject* pObject, const Tamb::Box& rect, int32_t nRange,
                        int32_t nArrowDistance, const char* szIcon, uint32_t uColor, int32_t nFlags,
                        const Tamb::Point& mapSize)
{
    int32_t nTexture = -1, w = 0, h = 0;
    if (szIcon && *szIcon)
    {
        if (!g_pTextureManager)
            return;
        nTexture = g_pTextureManager->RegisterTexture(szIcon, tlmAsync);
        GetTextureSizeLocked(nTexture, w, h);
        if (w == 0 || h == 0)
            return;
        g_pTextureManager->GetTextureHandle(nTexture);
    }
    DrawStream& s = GetWriteStream();
    const size_t o = AppendMinimapObject(172);
    // The pointer is taken from the offset only after the append, because a growing stream may
    // move its bytes. It must not be kept across another append.
    MinimapObjectRecord* r = s.At<MinimapObjectRecord>(o);
    // Objects go in as handles, with 0 for none, so the record holds no pointer to an object that
    // may be gone when it is read.
    r->hReference = pReference ? pReference->m_hHandle : 0;
    r->hObject = pObject ? pObject->m_hHandle : 0;
    // The z members carry extra values: half the map size here, and the range and arrow distance
    // in src below. A map of 4000 by 3000 stores 2000 and 1500.
    r->rect = Tamb::Box(Tamb::Point(rect.min.x, rect.min.y, mapSize.x / 2), Tamb::Point(rect.max.x, rect.max.y, mapSize.y / 2));
    // The record holds a bare pointer, while callers pass text from local strings that end with
    // them; the name therefore goes through StrID instead of being stored as given.
    r->szIcon = szIcon && *szIcon ? StrID(szIcon).c_str() : "";
    r->nTexture = nTexture;
    r->src = Tamb::Box(Tamb::Point(0, 0, nRange), Tamb::Point(w, h, nArrowDistance));
    r->uColor = uColor;
    r->nFlags = nFlags;
    // Stamps the texture with the mark of the build that uses it. Records without an icon have no
    // entry to stamp.
    if (nTexture != -1)
        State().imageUse[nTexture] = GetBuildMark();
}

} // namespace Vell::UIL

namespace Kesh {

namespace {

using namespace Vell::UIL;
using Vell::g_pTextureManager;
using Vell::TexturePoint;
using Vell::tlmAsync;

constexpr char kInvalidTable[] = "Invalid parameter table";

const char* ArgText(lua_State* L, int i)
{
    size_t n = 0;
    return LuaToStringOrPStr(L, i, n);
}

// Stricter than lua_isnumber: the string "12" is refused. Fractions are floored, and values that
// do not fit, NaN included, become 0 but still count as read.
bool ArgNumber(lua_State* L, int i, int64_t& n)
{
    if (lua_type(L, i) != LUA_TNUMBER)
        return false;
    const lua_Number f = std::floor(lua_tonumber(L, i));
    n = std::isfinite(f) && f > -9.2e18 && f < 9.2e18 ? int64_t(f) : 0;
    return true;
}

bool ArgInt(lua_State* L, int i, int32_t& n)
{
    int64_t v = 0;
    if (!ArgNumber(L, i, v))
        return false;
    n = int32_t(uint32_t(uint64_t(v)));
    return true;
}

// A field of the table at index t, read by fn while it is on the stack.
template <class Fn>
auto Field(lua_State* L, int t, const char* szKey, Fn fn)
{
    // The value is popped again before returning, so fn must leave the stack as it found it and
    // must not return a pointer into a Lua string. It gets an absolute index, which stays right if
    // it pushes something itself.
    lua_getfield(L, t, szKey);
    auto r = fn(L, lua_gettop(L));
    lua_pop(L, 1);
    return r;
}

// 0 absent (nil), 1 read, -1 wrong kind.
int IntField(lua_State* L, int t, const char* szKey, int32_t& n)
{
    // The three results let callers tell required from optional fields: "!= 1" demands the field,
    // "< 0" only refuses a wrong kind. An absent field leaves n alone, so its default stands.
    return Field(L, t, szKey, [&](lua_State* S, int i) { return lua_isnil(S, i) ? 0 : ArgInt(S, i, n) ? 1 : -1; });
}

int BoxField(lua_State* L, int t, const char* szKey, Tamb::Box& b)
{
    return Field(L, t, szKey, [&](lua_State* S, int i) { return lua_isnil(S, i) ? 0 : !LuaGetBox(S, i, b) ? 1 : -1; });
}

int PointField(lua_State* L, int t, const char* szKey, Tamb::Point& p)
{
    return Field(L, t, szKey, [&](lua_State* S, int i) { return lua_isnil(S, i) ? 0 : !LuaGetPoint(S, i, p) ? 1 : -1; });
}

// Multiplies by 256, leaving eight bits for fractions: 3 becomes 768 and -2 becomes -512. The
// shift is done unsigned because shifting a negative or overflowing signed value is not portable;
// high bits are simply lost.
int32_t Shift(int64_t v)
{
    return int32_t(uint32_t(uint64_t(v)) << 8);
}

// Splits the colour so that each channel can change on its own, with the top byte last. 0x80FF4000
// gives 65280, 16384, 0 and 32768.
void ColourValues(uint32_t c, int32_t* p)
{
    p[0] = Shift((c >> 16) & 0xFF), p[1] = Shift((c >> 8) & 0xFF), p[2] = Shift(c & 0xFF), p[3] = Shift(c >> 24);
}

// Expects m to hold the defaults from MakeInterpolation and overwrites what the table gives. On
// false m may be half filled, so the caller has to discard it.
bool ReadInterpolation(lua_State* L, int t, UILInterpolation& m)
{
    int32_t nType = 0, nStart = 0, nDuration = 0;
    if (IntField(L, t, "type", nType) != 1 || IntField(L, t, "start", nStart) != 1 ||
        IntField(L, t, "duration", nDuration) != 1)
        return false;
    if (IntField(L, t, "easing", m.nEasing) < 0 || IntField(L, t, "flags", m.nFlags) < 0)
        return false;
    // The type has to be one of the seven cases below. Easing runs from 0 to 20, and a duration of
    // 0 is allowed while a negative one is not.
    if (nType < 1 || nType > 7 || m.nEasing < 0 || m.nEasing > 20 || nDuration < 0)
        return false;
    m.nType = nType, m.nStartTime = nStart, m.nDuration = nDuration;
    int32_t nFreeze = 0;
    const int nHasFreeze = IntField(L, t, "freeze", nFreeze);
    if (nHasFreeze < 0)
        return false;
    // The presence of the field freezes the interpolation, not its value, so freeze = 0 freezes it
    // at time 0.
    if (nHasFreeze == 1)
        m.nFlags |= intfFrozen, m.nLastTime = nFreeze;
    switch (nType)
    {
    case intRect:
    {
        Tamb::Box a, b;
        if (BoxField(L, t, "startRect", a) != 1 || BoxField(L, t, "endRect", b) != 1)
            return false;
        // The differences are formed in 64 bits because two extreme int32 corners would overflow.
        // A start box may be flat in one direction but not in both.
        const int64_t w = int64_t(a.max.x) - a.min.x, h = int64_t(a.max.y) - a.min.y;
        if (w < 0 || h < 0 || (w == 0 && h == 0))
            return false;
        // Boxes are stored as position and size, not as two corners. A box from (10, 20) to (110,
        // 70) becomes 2560, 5120, 25600, 12800.
        const int32_t s[4] = {Shift(a.min.x), Shift(a.min.y), Shift(w), Shift(h)};
        const int32_t e[4] = {Shift(b.min.x), Shift(b.min.y), Shift(int64_t(b.max.x) - b.min.x),
                              Shift(int64_t(b.max.y) - b.min.y)};
        std::memcpy(m.anStart, s, sizeof(s));
        std::memcpy(m.anEnd, e, sizeof(e));
        break;
    }
    case intRotate:
    {
        Tamb::Point c;
        int32_t a = 0, b = 0;
        if (PointField(L, t, "center", c) != 1 || IntField(L, t, "startAngle", a) != 1 ||
            IntField(L, t, "endAngle", b) != 1)
            return false;
        // The centre is the same at start and end, so only the angle in slot 2 changes over time.
        m.anStart[0] = m.anEnd[0] = Shift(c.x);
        m.anStart[1] = m.anEnd[1] = Shift(c.y);
        m.anStart[2] = Shift(a), m.anEnd[2] = Shift(b);
        break;
    }
    case intAlpha:
    case intSetAlpha:
    case intColor:
    case intDesaturation:
    {
        int32_t a = 0, b = 0;
        if (IntField(L, t, "startValue", a) != 1 || IntField(L, t, "endValue", b) != 1)
            return false;
        // A colour needs four slots, one for each channel; the other kinds of value use slot 0
        // alone.
        if (nType == intColor)
            ColourValues(uint32_t(a), m.anStart), ColourValues(uint32_t(b), m.anEnd);
        else
            m.anStart[0] = Shift(a), m.anEnd[0] = Shift(b);
        break;
    }
    case intAnimate:
    {
        int32_t c = 1, r = 1, fps = 0;
        if (IntField(L, t, "columns", c) < 0 || IntField(L, t, "rows", r) < 0 || IntField(L, t, "fps", fps) < 0)
            return false;
        if (c == 0 || r == 0)
            return false;
        // Slot 0 runs from 0 to the number of frames, while columns and rows stay equal at both
        // ends. With 4 columns, 2 rows and fps = 10 there are 8 frames, and 8 * 1000 / 10 = 800
        // replaces the duration from the table. Without fps that duration stands.
        const int32_t n = int32_t(uint32_t(c) * uint32_t(r));
        m.anStart[0] = 0, m.anStart[1] = c, m.anStart[2] = r;
        m.anEnd[0] = n, m.anEnd[1] = c, m.anEnd[2] = r;
        if (fps != 0)
            m.nDuration = int32_t(uint32_t(n) * 1000u / uint32_t(fps));
        break;
    }
    default: return false;
    }
    return true;
}

// Gives -1 for whatever cannot name a texture: an absent or non-string field, an empty or folder
// path, or no texture manager. The string is used while it is still on the Lua stack.
int32_t TextureField(lua_State* L, int t, const char* szKey)
{
    return Field(L, t, szKey, [](lua_State* S, int i) -> int32_t {
        if (lua_type(S, i) != LUA_TSTRING)
            return -1;
        const char* sz = lua_tostring(S, i);
        const size_t n = std::strlen(sz);
        if (n == 0 || sz[n - 1] == '/' || !g_pTextureManager)
            return -1;
        // This name stands for a texture kept in the shared state and must be caught before the
        // path is registered as a file.
        if (std::strcmp(sz, "$Exploration") == 0)
            return State().nExplorationTexture;
        return g_pTextureManager->RegisterTexture(sz, tlmAsync);
    });
}

// Cannot fail: fields that are absent or of the wrong kind leave the defaults in place, except
// that each of the three textures is set to -1 when unusable.
UILShaderModifier ReadShaderModifier(lua_State* L, int t)
{
    UILShaderModifier m = MakeShaderModifier();
    Field(L, t, "shader_define", [&](lua_State* S, int i) {
        if (lua_type(S, i) != LUA_TSTRING)
            return 0;
        size_t n = 0;
        const char* sz = lua_tolstring(S, i, &n);
        // Only the characters are copied, not a terminator, so the text ends correctly only if
        // MakeShaderModifier has zeroed the buffer. The strict comparison keeps the last byte free
        // for that.
        if (n < sizeof(m.szDefine))
            std::memcpy(m.szDefine, sz, n);
        else
            KESH_LOG_ONCE(g_LogDebug, "UIL.PushModifier: shader define of %zu characters is longer than %zu; left out\n",
                          n, sizeof(m.szDefine) - 1);
        return 0;
    });
    BoxField(L, t, "src", m.src);
    BoxField(L, t, "dest", m.dest);
    static const char* const aTex[3] = {"texture2", "texture3", "texture4"};
    for (int i = 0; i < 3; ++i)
        m.anTextures[i] = TextureField(L, t, aTex[i]);
    static const char* const aParam[4] = {"param1", "param2", "param3", "param4"};
    for (int i = 0; i < 4; ++i)
    {
        int32_t n = 0;
        // Scripts give parameters as integers in thousandths, so 1500 becomes 1.5.
        if (IntField(L, t, aParam[i], n) == 1)
            m.afParams[i] = float(n) / 1000.0f;
    }
    return m;
}

DynamicPosModifier ReadDynamicPos(lua_State* L, int t)
{
    DynamicPosModifier m = MakeDynamicPos();
    // The kind of the value selects the mode: a table is tried as an object, a string as a device
    // name, and anything else as a world point. A dead or unknown object leaves the default mode,
    // while an unknown string sets dpmNone.
    Field(L, t, "target", [&](lua_State* S, int i) {
        Tamb::Point p;
        if (lua_istable(S, i))
        {
            GameObject* o = LuaToObjectPointer(S, i);
            if (o && o->IsAlive())
                m.nMode = dpmObject, m.hObject = o->m_hHandle;
        }
        else if (lua_type(S, i) == LUA_TSTRING)
        {
            const char* sz = lua_tostring(S, i);
            m.nMode = std::strcmp(sz, "mouse") == 0 ? dpmMouse : std::strcmp(sz, "gamepad") == 0 ? dpmGamepad : dpmNone;
        }
        else if (!LuaGetPoint(S, i, p))
        {
            m.nMode = dpmWorldPoint;
            m.anPoint[0] = p.x, m.anPoint[1] = p.y, m.anPoint[2] = p.z;
        }
        return 0;
    });
    IntField(L, t, "spot_idx", m.nSpot);
    return m;
}

// An explicit nil reads as false, but an argument that is missing altogether is neither nil nor
// boolean to Lua and fails. Callers therefore check the argument count first.
bool ArgBool(lua_State* L, int i, bool& b)
{
    if (lua_isnil(L, i))
        return b = false, true;
    if (!lua_isboolean(L, i))
        return false;
    b = lua_toboolean(L, i) != 0;
    return true;
}

} // namespace

// Reads the kind from the table and returns the number the push function gives back. Only an
// interpolation can be refused, and it is reported under its own name. A missing or unknown kind
// returns nothing, without a report.
int l_uilPushModifier(lua_State* L)
{
    if (!lua_istable(L, 1))
    {
        LuaReportError(L, "UIL.PushModifier", kInvalidTable, 1);
        return 0;
    }
    int32_t nKind = 0;
    IntField(L, 1, "modifier_type", nKind);
    int32_t nPrevious = 0;
    switch (nKind)
    {
    case 1:
    {
        UILInterpolation m = MakeInterpolation();
        if (!ReadInterpolation(L, 1, m))
        {
            LuaReportError(L, "UIL.PushInterpolation", kInvalidTable, 1);
            return 0;
        }
        nPrevious = PushInterpolation(m);
        break;
    }
    case 2: nPrevious = PushShaderModifier(ReadShaderModifier(L, 1)); break;
    case 3: nPrevious = PushDynamicPos(ReadDynamicPos(L, 1)); break;
    default: return 0;
    }
    lua_pushinteger(L, nPrevious);
    return 1;
}

// The arguments of DrawFrame; an error text when they do not fit.
const char* ReadDrawFrameArgs(lua_State* L, FrameArgs& a)
{
    // The first eleven arguments are required. The two flips after them are optional, since an
    // absent argument converts to false.
    if (lua_gettop(L) < 11)
        return "bad arguments";
    a.szImage = ArgText(L, 1);
    if (!a.szImage || LuaGetBox(L, 2, a.dest) || !ArgInt(L, 3, a.nRows) || !ArgInt(L, 4, a.nColumns) || !ArgInt(L, 5, a.nRow) ||
        !ArgInt(L, 6, a.nColumn) || LuaGetBox(L, 7, a.margins) || !ArgBool(L, 8, a.bStretch) || !ArgBool(L, 9, a.bHollow) ||
        !ArgInt(L, 10, a.anScale[0]) || !ArgInt(L, 11, a.anScale[1]))
        return "bad arguments";
    a.bFlipX = lua_toboolean(L, 12) != 0;
    a.bFlipY = lua_toboolean(L, 13) != 0;
    return nullptr;
}

int l_uilDrawFrame(lua_State* L)
{
    FrameArgs a;
    if (const char* szError = ReadDrawFrameArgs(L, a))
    {
        LuaReportError(L, "Kesh::l_uilDrawFrame", szError, 1);
        lua_pushnil(L);
        return 1;
    }
    WriteFrame(a);
    return 0;
}

// Takes the inner part of the image as a box in pixels, where DrawFrame takes margins, and
// converts it. The image size is needed for that, so an image whose size is still 0 by 0 draws
// nothing.
int l_uilDrawFrameLegacy(lua_State* L)
{
    FrameArgs a;
    Tamb::Box inner;
    a.szImage = lua_gettop(L) == 5 ? ArgText(L, 1) : nullptr;
    if (!a.szImage || LuaGetBox(L, 2, a.dest) || LuaGetBox(L, 3, inner) || !ArgBool(L, 4, a.bStretch) ||
        !ArgBool(L, 5, a.bHollow))
    {
        LuaReportError(L, "Kesh::l_uilDrawFrameLegacy", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (!*a.szImage || !g_pTextureManager)
        return 0;
    const TexturePoint size = g_pTextureManager->GetTextureSize(a.szImage);
    if (size.x == 0 && size.y == 0)
        return 0;
    // Min gives the left and top margins directly; right and bottom are what remains beyond max. A
    // 64 by 64 image with an inner box from (8, 8) to (56, 48) gets margins 8, 8, 8 and 16. An
    // unusable inner box means no margins.
    if (inner.max.x >= inner.min.x && inner.IsValid())
        a.margins = Tamb::Box(Tamb::Point(inner.min.x, inner.min.y), Tamb::Point(size.x - inner.max.x, size.y - inner.max.y));
    else
        a.margins = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    WriteFrame(a);
    return 0;
}

namespace {

// The one string argument of the image functions; null after reporting.
const char* PathArg(lua_State* L, const char* szName)
{
    // Demands exactly one real string, so a number is not converted. On null the nil result is
    // already pushed and the caller has to return 1.
    const char* sz = lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    if (!sz)
    {
        LuaReportError(L, szName, "", 1);
        lua_pushnil(L);
    }
    return sz;
}

} // namespace

int l_uilMeasureImage(lua_State* L)
{
    const char* sz = PathArg(L, "Kesh::l_uilMeasureImage");
    if (!sz)
        return 1;
    TexturePoint p;
    // An empty path or a missing manager leaves p as it was constructed, and the script still gets
    // two numbers.
    if (*sz && g_pTextureManager)
        p = g_pTextureManager->GetTextureSize(sz);
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}

int l_uilRequestImage(lua_State* L)
{
    const char* sz = PathArg(L, "Kesh::l_uilRequestImage");
    if (!sz)
        return 1;
    RequestImage(sz);
    return 0;
}

int l_uilReloadImage(lua_State* L)
{
    const char* sz = PathArg(L, "Kesh::l_uilReloadImage");
    if (!sz)
        return 1;
    ReloadImage(sz);
    return 0;
}

int l_uilUnloadImage(lua_State* L)
{
    const char* sz = PathArg(L, "Kesh::l_uilUnloadImage");
    if (!sz)
        return 1;
    UnloadImage(sz);
    return 0;
}

int l_uilGetImageCacheUsage(lua_State* L)
{
    lua_pushinteger(L, GetImageCacheUsage());
    return 1;
}

namespace {

struct MinimapFields
{
    // A copy, because the Lua value is popped before the icon name is used.
    std::string sIcon;
    uint32_t uColor = 0;
    int32_t nFlags = 0;
    int32_t nZOrder = 0;
};

// The object's minimap fields with the given key prefix; false without a script object.
bool ReadMinimapFields(lua_State* L, GameObject* o, const char* szPrefix, bool bZOrder, MinimapFields& f)
{
    const int nTop = lua_gettop(L);
    if (!PushExistingGameObject(L, o))
        return false;
    const int t = lua_gettop(L);
    // The prefix is itself the icon's key and the start of the others: "minimap_icon" leads to
    // "minimap_icon_color", "minimap_icon_flags" and "minimap_icon_zorder". lua_getfield follows
    // metatables, so inherited values count too. A missing number reads as 0.
    const std::string p = szPrefix;
    lua_getfield(L, t, p.c_str());
    if (lua_type(L, -1) == LUA_TSTRING)
        f.sIcon = lua_tostring(L, -1);
    lua_pop(L, 1);
    auto IntOf = [&](const std::string& k) {
        int32_t n = 0;
        lua_getfield(L, t, k.c_str());
        ArgInt(L, -1, n);
        lua_pop(L, 1);
        return n;
    };
    f.uColor = uint32_t(IntOf(p + "_color"));
    f.nFlags = IntOf(p + "_flags");
    if (bZOrder)
        f.nZOrder = IntOf(p + "_zorder");
    lua_settop(L, nTop);
    return true;
}

Tamb::Point MapSize()
{
    CMap* m = GetCurrentMap();
    return m ? m->GetSize() : Tamb::Point(0, 0);
}

// Argument 1: a live game object, nil (false, nothing drawn) or an error.
bool ReferenceArg(lua_State* L, GameObject*& o, bool& bNil)
{
    // Nil counts as a good argument and leaves o unset, so callers have to test bNil before they
    // use the object.
    bNil = lua_isnil(L, 1);
    if (bNil)
        return true;
    o = nullptr;
    return !LuaGetGameObject(L, 1, o) && o;
}

} // namespace

// Writes the map image, then an icon for each visible object within range of the reference object.
// Objects with z-order 0 go out at once in the order found; the rest are collected, sorted and
// written after them.
int l_uilDrawMinimapGameObjects(lua_State* L)
{
    GameObject* ref = nullptr;
    bool bNil = false;
    Tamb::Box rect;
    int32_t nRange = 0;
    if (lua_gettop(L) != 4 || !ReferenceArg(L, ref, bNil) || LuaGetBox(L, 2, rect) || !ArgInt(L, 3, nRange) ||
        lua_type(L, 4) != LUA_TSTRING)
    {
        LuaReportError(L, "Kesh::l_uilDrawMinimapGameObjects", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (bNil)
        return 0;
    const char* szMap = lua_tostring(L, 4);
    const Tamb::Point centre = ref->GetVisualPos();
    std::vector<GameObject*> found;
    if (CMap* m = GetCurrentMap())
        m->CollectInCircle(centre, nRange, found, efVisibleOnMinimap, 0);
    const Tamb::Point size = MapSize();
    // Comes ahead of the icons so that they follow it in the stream. An empty map name leaves out
    // the background and still shows the icons.
    if (*szMap)
        WriteMinimapObject(ref, nullptr, rect, nRange, nRange, szMap, 0xFFFFFFFFu, 1, size);
    struct Later
    {
        GameObject* o;
        MinimapFields f;
    };
    std::vector<Later> later;
    for (GameObject* o : found)
    {
        MinimapFields f;
        // Objects without a script object carry no minimap fields.
        if (!o || !o->IsAlive() || !ReadMinimapFields(L, o, "minimap_icon", true, f) || f.sIcon.empty())
            continue;
        // Scales the top byte down so that it never reaches 255: 255 becomes 254, 128 becomes 127
        // and 0 stays 0. The lower three bytes are kept.
        const uint32_t a = (f.uColor >> 24) * 254 / 255;
        f.uColor = (f.uColor & 0x00FFFFFFu) | a << 24;
        if (f.nZOrder == 0)
            WriteMinimapObject(ref, o, rect, nRange, nRange, f.sIcon.c_str(), f.uColor, f.nFlags, size);
        else
            later.push_back({o, std::move(f)});
    }
    // The sort is stable, so objects of equal z-order keep the order in which they were found. The
    // comparison is unsigned, which puts negative values last: 5, -1, 1 is written as 1, 5, -1.
    std::stable_sort(later.begin(), later.end(),
                     [](const Later& a, const Later& b) { return uint32_t(a.f.nZOrder) < uint32_t(b.f.nZOrder); });
    for (const Later& e : later)
        WriteMinimapObject(ref, e.o, rect, nRange, nRange, e.f.sIcon.c_str(), e.f.uColor, e.f.nFlags, size);
    return 0;
}

// Works on the script's own list of objects and keeps its order, as no z-order is read. Range and
// arrow distance are separate here, whereas the icon function passes the range for both.
int l_uilDrawMinimapArrows(lua_State* L)
{
    GameObject* ref = nullptr;
    bool bNil = false;
    Tamb::Box rect;
    int32_t nRange = 0, nArrow = 0;
    std::vector<GameObject*> objects;
    if (lua_gettop(L) != 5 || !ReferenceArg(L, ref, bNil) || LuaGetBox(L, 2, rect) || !ArgInt(L, 3, nRange) ||
        !ArgInt(L, 4, nArrow) || !LuaGetGameObjectVector(L, 5, objects))
    {
        LuaReportError(L, "Kesh::l_uilDrawMinimapArrows", "", 1);
        lua_pushnil(L);
        return 1;
    }
    if (bNil)
        return 0;
    const Tamb::Point size = MapSize();
    for (GameObject* o : objects)
    {
        MinimapFields f;
        if (!o->IsAlive() || !ReadMinimapFields(L, o, "minimap_arrow_icon", false, f) || f.sIcon.empty())
            continue;
        // Bit 2 is added to the object's own flags to mark the record as an arrow, so flags of 1
        // are written as 3.
        WriteMinimapObject(ref, o, rect, nRange, nArrow, f.sIcon.c_str(), f.uColor, f.nFlags | 2, size);
    }
    return 0;
}

} // namespace Kesh

namespace Vell {

namespace {

// UIL.IsImageReady(path)
int l_uilIsImageReady(lua_State* L)
{
    const char* szPath = nullptr;
    // LuaGetString gives a non-null result on failure, so a true condition here means bad
    // arguments.
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, szPath))
    {
        Kesh::LuaReportError(L, "Kesh::l_uilIsImageReady", "", 1);
        lua_pushnil(L);
        return 1;
    }
    lua_pushboolean(L, UIL::IsImageReady(szPath));
    return 1;
}

} // namespace

void RegisterImageLua(lua_State* L)
{
    // The rest of the table comes with the UI library.
    const int nTop = lua_gettop(L);
    // Finds the table by name, so UIL has to be a global before this is called; otherwise nothing
    // is added. RegisterUILLua calls this with its own reference still on the stack, which is why
    // the height is restored exactly.
    Kesh::LuaGetNamespace(L, "UIL");
    if (lua_istable(L, -1))
    {
        lua_pushcfunction(L, &l_uilIsImageReady);
        lua_setfield(L, -2, "IsImageReady");
    }
    lua_settop(L, nTop);
}

} // namespace Vell
