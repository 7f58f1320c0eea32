/*
 * Trims marked-up text to a pixel width, and gives Lua scripts the functions that measure, trim
 * and draw text and look up or set fonts. The Lua functions read their arguments through the Tx
 * helpers, which return a success flag or null and leave defaults untouched when an optional
 * argument is nil. Values then go to the text measurer or to the text writers. The writer state is
 * shared by these functions: it supplies the font, colour and desaturation a call leaves out, so
 * l_uilSetFont affects later calls. TrimToWidth walks the text in runs and tags, adding up scaled
 * widths until a piece no longer fits together with the ellipsis.
 */
#include "Vell/ui/luaUILText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbString.h"
#include "Tamb/base/tbText.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiText.h"
#include "lua/lua.h"

namespace Vell::UIL {

namespace TrimDetail {

// Steps over one lead byte and the continuation bytes (10xxxxxx) after it. At the terminator it
// stays put, so callers cannot run past the end of the text.
const char* NextUtf8Char(const char* p)
{
    if (!*p)
        return p;
    ++p;
    while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80)
        ++p;
    return p;
}

// Pops bytes from the back until one that is not a continuation byte has gone, so no partial
// character is left. With 61 C3 A9 it removes A9, then C3, and leaves 61.
void DropLastUtf8Char(std::string& s)
{
    while (!s.empty())
    {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80)
            break;
    }
}

// Accepts leading white space, a sign and digits, and ignores whatever follows the digits: "+12px"
// gives 12. On failure n is left unchanged.
bool TagValueToInt(const std::string& s, int32_t& n)
{
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* q = p;
    if (*q == '-' || *q == '+')
        ++q;
    // strtoll returns 0 both for "0" and for text without digits, so a digit is required up front.
    if (*q < '0' || *q > '9')
        return false;
    // strtoll sets errno on overflow but does not clear it on success; a stale ERANGE would reject
    // a good value.
    errno = 0;
    char* pEnd = nullptr;
    const long long v = std::strtoll(p, &pEnd, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    n = int32_t(v);
    return true;
}

// One parsed tag. For "<image a 20>" the words are image, a and 20, and pEnd is just past the '>'.
struct Tag
{
    // The tag name comes first. Each blank ends a word, so two blanks in a row give an empty one.
    std::vector<std::string> aWords;
    // Points into the caller's text. For an unclosed tag it is at the '<' or the terminator that
    // stopped the scan.
    const char* pEnd = nullptr;
    bool bClosed = false;
};

// From the '<': up to five words ended by blanks or the '>'.
Tag ParseTag(const char* p)
{
    Tag t;
    ++p;
    std::string w;
    for (;; ++p)
    {
        if (!*p || *p == '<')
            break;
        if (*p == ' ' || *p == '>')
        {
            // Words beyond the fifth are dropped, but the scan goes on to the '>' so that pEnd
            // still covers the whole tag.
            if (t.aWords.size() < 5)
                t.aWords.push_back(w);
            w.clear();
            if (*p == '>')
            {
                t.bClosed = true;
                ++p;
                break;
            }
            continue;
        }
        w += *p;
    }
    t.pEnd = p;
    return t;
}

// Registers the texture to learn its width; 0 stands for no texture manager, an empty path or a
// size that is not filled in.
int32_t ImageWidth(const std::string& sPath)
{
    if (!g_pTextureManager || sPath.empty())
        return 0;
    const int32_t nTexture = g_pTextureManager->RegisterTexture(sPath.c_str(), 1);
    int32_t w = 0, h = 0;
    GetTextureSizeLocked(nTexture, w, h);
    return w;
}

// Widened to 64 bits so that the products with the scale percentages in TrimToWidth do not
// overflow.
int64_t Width(const std::string& s, uint32_t uFontId)
{
    return MeasureTextWords(s.c_str(), uFontId).x;
}

} // namespace TrimDetail
using namespace TrimDetail;

// W is the width allowed and x the width used so far; s and i are the text and image scales in
// percent, and m is the shadow mode. Kept pieces collect in sResult, and sOut is written just
// before returning. When something is cut, the ellipsis is added even if it is wider than nWidth
// by itself.
void TrimToWidth(std::string& sOut, const char* szText, uint32_t uFontId, int32_t nWidth, int32_t nAllowance,
                 const char* szEllipsis)
{
    const char* szE = szEllipsis ? szEllipsis : "...";
    const char* p = szText ? szText : "";
    // For a font without a face the result is three dots, whatever szEllipsis holds.
    if (!GetFontFace(uFontId))
    {
        sOut = "...";
        return;
    }
    const std::string sE(szE);
    const int64_t e = Width(sE, uFontId);
    const int64_t W = nWidth;
    // Text that fits as a whole is returned unchanged, before any room is set aside for the
    // ellipsis.
    if (MeasureTextWords(p, uFontId).x <= W)
    {
        sOut = p;
        return;
    }
    std::string sResult;
    int64_t x = 0, s = 100, i = 100;
    int32_t m = 0;
    while (*p)
    {
        // Worked out once per pass, so a shadowmode tag changes the allowance from the next run
        // on, not for an image tag directly behind it.
        const int64_t nExtra = m != 0 ? nAllowance : 0;
        // Shortens a run until it fits with the ellipsis; true when anything was dropped.
        auto Shorten = [&](std::string& run, int64_t nRunExtra) {
            int64_t w = Width(run, uFontId);
            bool bDropped = false;
            // Room for the ellipsis is reserved at the current scale. With W 100, x 60, s 100, e
            // 12 and no extra, a run 40 wide needs 112, so characters go until it is at most 28
            // wide. The width is measured again after each drop.
            while (!run.empty() && W < s * (w + e) / 100 + nRunExtra + x)
            {
                DropLastUtf8Char(run);
                w = Width(run, uFontId);
                bDropped = true;
            }
            return std::make_pair(bDropped, w);
        };
        const char* q = p;
        // Non-letters and letters are taken as separate runs. Between them and the tag loop every
        // character is consumed, so each pass of the outer loop moves p forward.
        while (*q && *q != '<' && ::IsNonLetterChar(q))
            q = NextUtf8Char(q);
        if (q > p)
        {
            std::string run(p, q);
            // A run that ends in a space is not charged the shadow allowance.
            const auto [bDropped, w] = Shorten(run, run.back() == ' ' ? 0 : nExtra);
            if (bDropped)
            {
                sOut = sResult + run + sE;
                return;
            }
            sResult += run;
            x += s * w / 100;
            p = q;
        }
        q = p;
        while (*q && *q != '<' && !::IsNonLetterChar(q))
            q = NextUtf8Char(q);
        if (q > p)
        {
            std::string run(p, q);
            const int64_t w0 = Width(run, uFontId);
            // Nothing follows the last letter run, so it may use the room otherwise held back for
            // the ellipsis and the allowance.
            if (!*q && W >= x + w0 * s / 100)
            {
                sOut = sResult + run;
                return;
            }
            const auto [bDropped, w] = Shorten(run, nExtra);
            if (bDropped)
            {
                sOut = sResult + run + sE;
                return;
            }
            sResult += run;
            x += s * w / 100;
            p = q;
        }
        while (*p == '<')
        {
            const Tag t = ParseTag(p);
            const std::string sTag(p, t.pEnd);
            p = t.pEnd;
            // An unclosed tag is left out of the result; p has already moved past it, so the loop
            // still advances.
            if (!t.bClosed || t.aWords.empty())
                continue;
            const std::string& sName = t.aWords[0];
            int32_t v = 0;
            const bool bValue = t.aWords.size() > 1 && TagValueToInt(t.aWords[1], v);
            if (sName == "image" || sName == "imagetransp")
            {
                const int64_t wi = t.aWords.size() > 1 ? ImageWidth(t.aWords[1]) : 0;
                // An image with no known width is dropped along with its tag.
                if (wi == 0)
                    continue;
                // Text and image scale both apply, and the combined percentage is rounded down
                // first. With s 100, i 50 and a width of 64 this is 50 * 10 * 64 / 1000 = 32.
                const int64_t Lw = (s * i / 100) * 10 * wi / 1000;
                // An image cannot be shortened, so if it does not fit with the ellipsis the text
                // ends before it.
                if (W < s * e / 100 + Lw + nExtra + x)
                {
                    sOut = sResult + sE;
                    return;
                }
                sResult += sTag;
                x += Lw;
                continue;
            }
            // A missing or unreadable value puts the scale back to 100, and 0 is raised to 1.
            if (sName == "imagescale")
                i = bValue ? (v == 0 || v == 1 ? 1 : v) : 100;
            else if (sName == "scale")
                s = bValue ? (v == 0 || v == 1 ? 1 : v) : 100;
            else if (sName == "shadowmode")
                m = bValue && (v == 1 || v == 2) ? v : 0;
            else if (sName == "font")
            {
                if (Debug::g_bVerbose)
                    KESH_LOG(g_LogDebug, "TrimToWidth: Unsupported tag <%s> in text '%s'\n", sName.c_str(), szText);
                // Skips the append below, so font tags do not reach the result and all runs are
                // measured in uFontId.
                continue;
            }
            // Tags with other names are copied through and take up no width.
            sResult += sTag;
        }
    }
    // Reached when every piece was kept, for example when the text ends in a tag; no ellipsis is
    // added.
    sOut = sResult;
}

void TrimToWidthDesc(std::string& sOut, const char* szText, const char* szFont, int32_t nWidth, int32_t nAllowance,
                     const char* szEllipsis)
{
    TrimToWidth(sOut, szText, ResolveFont(szFont), nWidth, nAllowance, szEllipsis);
}

} // namespace Vell::UIL

namespace Kesh {

namespace TextArgs {

using namespace Vell::UIL;

// Failure that hands the script a single nil, whereas TxMessage returns no values.
int TxReport(lua_State* L, const char* szName)
{
    LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

int TxMessage(lua_State* L, const char* szMessage)
{
    LuaReportMessage(L, szMessage, 1);
    return 0;
}

// Null for types other than string, number and userdata. The length is discarded, so callers work
// with the text up to its first zero byte.
const char* TxStr(lua_State* L, int i)
{
    if (lua_type(L, i) != LUA_TSTRING && lua_type(L, i) != LUA_TNUMBER && lua_type(L, i) != LUA_TUSERDATA)
        return nullptr;
    size_t n = 0;
    return LuaToStringOrPStr(L, i, n);
}

// Numeric strings count as numbers too. Fractions round down (-1.5 gives -2), and the value wraps
// to 32 bits, so the colour 4294967295 becomes -1 and turns back into 0xFFFFFFFF in TxOptColour.
bool TxInt(lua_State* L, int i, int32_t& n)
{
    if (!lua_isnumber(L, i))
        return false;
    const lua_Number f = std::floor(lua_tonumber(L, i));
    // Converting a double outside the 64-bit range is undefined in C++, so NaN, infinite and huge
    // values become 0 and still count as success.
    n = std::isfinite(f) && f > -9.2e18 && f < 9.2e18 ? int32_t(uint32_t(uint64_t(int64_t(f)))) : 0;
    return true;
}

// Nil or a missing argument leaves u alone, so the caller must set the default beforehand.
bool TxOptColour(lua_State* L, int i, uint32_t& u)
{
    int32_t n = 0;
    if (lua_isnoneornil(L, i))
        return true;
    if (!TxInt(L, i, n))
        return false;
    u = uint32_t(n);
    return true;
}

bool TxOptInt(lua_State* L, int i, int32_t& n)
{
    return lua_isnoneornil(L, i) || TxInt(L, i, n);
}

// A font argument: a number (the id as given), a description, or nil / "" for the writer's font.
// bDesc tells the description form.
bool TxFont(lua_State* L, int i, uint32_t& uId, const char*& szDesc)
{
    szDesc = nullptr;
    if (lua_isnoneornil(L, i))
    {
        uId = GetWriterState().uFontId;
        return true;
    }
    // Tests the actual type, so a numeric string such as "12" is resolved as a description, not
    // taken as an id.
    if (lua_type(L, i) == LUA_TNUMBER)
    {
        int32_t n = 0;
        TxInt(L, i, n);
        uId = uint32_t(n);
        return true;
    }
    const char* sz = TxStr(L, i);
    if (!sz)
        return false;
    szDesc = sz;
    uId = ResolveFont(sz);
    return true;
}

// 10800 units make a half turn, so 5400 gives about 1.5708.
float TxRadians(int32_t nArcMinutes)
{
    return float(double(nArcMinutes) * 3.14159265358979323846 / 10800.0);
}

bool TxGetBox(lua_State* L, int i, Tamb::Box& b)
{
    return LuaGetBox(L, i, b) == nullptr;
}

bool TxGetPoint(lua_State* L, int i, Tamb::Point& p)
{
    return LuaGetPoint(L, i, p) == nullptr;
}

// Defaults to the writer's value and keeps the low byte, so 256 becomes 0. The value is returned
// directly, so success comes back through bOk.
uint8_t TxDesat(lua_State* L, int i, bool& bOk)
{
    int32_t n = GetWriterState().uDesaturation;
    bOk = TxOptInt(L, i, n);
    return uint8_t(n & 0xFF);
}

int TxPushSize(lua_State* L, const Tamb::Point& p)
{
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}

// DrawText and StretchText: text, point or box, font, colour, angle, desaturation.
int TxDrawOrStretch(lua_State* L, bool bBox)
{
    // Too few arguments end the call quietly, without a message.
    if (lua_gettop(L) < 2)
        return 0;
    const char* szText = TxStr(L, 1);
    Tamb::Box box;
    Tamb::Point at;
    uint32_t uFont = 0, uColor = GetWriterState().uColor;
    const char* szDesc = nullptr;
    int32_t nAngle = 0;
    bool bDesat = false;
    const uint8_t uDesat = TxDesat(L, 6, bDesat);
    // Just one of box and at is filled, chosen by bBox, and the same flag selects the writer
    // below.
    if (!szText || !(bBox ? TxGetBox(L, 2, box) : TxGetPoint(L, 2, at)) || !TxFont(L, 3, uFont, szDesc) || !TxOptColour(L, 4, uColor) ||
        !TxOptInt(L, 5, nAngle) || !bDesat)
        return TxMessage(L, "");
    if (uFont == Vell::nInvalidFontId)
        return TxMessage(L, "Invalid font");
    if (!bBox)
        WriteTextFont(szText, at, uFont, uColor, uDesat, TxRadians(nAngle));
    else
        WriteTextRuns(Tamb::Utf8ToWide(szText), box, uFont, uColor, uDesat, TxRadians(nAngle), nullptr, 0);
    return 0;
}

} // namespace TextArgs
using namespace TextArgs;

int l_uilGetFontID(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return TxReport(L, "Kesh::l_uilGetFontID");
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        // A number is the id as given; one without an integer (NaN, infinite, too large) is 0.
        const lua_Number f = std::floor(lua_tonumber(L, 1));
        // The floored number does not go through the 32-bit wrap of TxInt, so 4294967295 stays as
        // it is.
        lua_pushinteger(L, std::isfinite(f) && f >= -9.2e18 && f <= 9.2e18 ? lua_Integer(f) : 0);
        return 1;
    }
    const char* sz = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    if (!sz)
        return TxReport(L, "Kesh::l_uilGetFontID");
    lua_pushinteger(L, lua_Integer(Vell::GetFontId(sz)));
    return 1;
}

int l_uilGetFontDescription(lua_State* L)
{
    int32_t n = 0;
    if (lua_gettop(L) != 1 || !TxInt(L, 1, n))
        return TxReport(L, "Kesh::l_uilGetFontDescription");
    lua_pushstring(L, Vell::GetFontDescription(uint32_t(n)).c_str());
    return 1;
}

int l_uilSetFont(lua_State* L)
{
    uint32_t u = 0;
    const char* szDesc = nullptr;
    // Nil is refused here because TxFont would read it as the current font and the call would
    // change nothing.
    if (lua_gettop(L) != 1 || lua_isnil(L, 1) || !TxFont(L, 1, u, szDesc))
        return TxReport(L, "Kesh::l_uilSetFont");
    GetWriterState().uFontId = u;
    return 0;
}

int l_uilGetFont(lua_State* L)
{
    lua_pushstring(L, Vell::GetFontDescription(GetWriterState().uFontId).c_str());
    return 1;
}

int l_uilSetFontRasterizer(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING)
        return TxReport(L, "Kesh::l_uilSetFontRasterizer");
    Vell::SetFontRasterizer(lua_tostring(L, 1));
    return 0;
}

int l_uilUTF8ToUpper(lua_State* L)
{
    if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING)
        return TxReport(L, "Kesh::l_uilUTF8ToUpper");
    std::string s;
    Vell::Utf8ToUpper(lua_tostring(L, 1), lua_tostring(L, 2), s);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_uilAreGlyphsValid(lua_State* L)
{
    int32_t n = 0;
    if (lua_gettop(L) != 2 || !TxInt(L, 1, n) || lua_type(L, 2) != LUA_TSTRING)
        return TxReport(L, "Kesh::l_uilAreGlyphsValid");
    lua_pushboolean(L, Vell::FontHasGlyphs(lua_tostring(L, 2), uint32_t(n)));
    return 1;
}

int l_uilMeasureText(lua_State* L)
{
    const int n = lua_gettop(L);
    const char* szText = TxStr(L, 1);
    uint32_t uFont = GetWriterState().uFontId;
    const char* szDesc = nullptr;
    if (!szText || (n == 2 && !TxFont(L, 2, uFont, szDesc)))
        return TxMessage(L, "");
    if (uFont == Vell::nInvalidFontId)
        return TxMessage(L, "Invalid font");
    return TxPushSize(L, MeasureTextWords(szText, uFont));
}

int l_uilMeasureToCharStart(lua_State* L)
{
    const int n = lua_gettop(L);
    const char* szText = TxStr(L, 1);
    uint32_t uFont = GetWriterState().uFontId;
    const char* szDesc = nullptr;
    int32_t nIndex = 0;
    // The index is the last argument: second when there are two, third when a font stands between.
    if (n < 2 || !szText || (n == 3 && !TxFont(L, 2, uFont, szDesc)) || !TxInt(L, n, nIndex))
        return TxMessage(L, "");
    if (nIndex < 1)
        return TxMessage(L, "Positive char index expected");
    if (uFont == Vell::nInvalidFontId)
        return TxMessage(L, "Invalid font");
    // Script indices start at 1, so index 1 passes 0.
    return TxPushSize(L, MeasureTextWords(szText, uFont, nIndex - 1));
}

int l_uilDrawText(lua_State* L)
{
    return TxDrawOrStretch(L, false);
}

int l_uilStretchText(lua_State* L)
{
    return TxDrawOrStretch(L, true);
}

// The argument count selects the layout. Four is text, box, outline colour, size; five adds a font
// before the outline colour; six to eight also take a text colour, then an optional angle and
// desaturation. What the shorter layouts lack comes from the writer state, with angle 0.
int l_uilStretchTextOutline(lua_State* L)
{
    const int n = lua_gettop(L);
    const char* szText = TxStr(L, 1);
    Tamb::Box box;
    uint32_t uFont = GetWriterState().uFontId, uColor = GetWriterState().uColor, uOutline = 0;
    const char* szDesc = nullptr;
    int32_t nSize = 0, nAngle = 0;
    bool bOk = n >= 4 && n <= 8 && szText && TxGetBox(L, 2, box);
    uint8_t uDesat = GetWriterState().uDesaturation;
    if (bOk && n == 4)
        bOk = TxOptColour(L, 3, uOutline) && TxInt(L, 4, nSize);
    else if (bOk && n == 5)
        bOk = TxFont(L, 3, uFont, szDesc) && TxOptColour(L, 4, uOutline) && TxInt(L, 5, nSize);
    else if (bOk)
    {
        bool bDesat = false;
        uDesat = TxDesat(L, 8, bDesat);
        bOk = n >= 6 && TxFont(L, 3, uFont, szDesc) && TxOptColour(L, 4, uColor) && TxOptColour(L, 5, uOutline) &&
              TxInt(L, 6, nSize) && TxOptInt(L, 7, nAngle) && bDesat;
    }
    if (!bOk)
        return TxReport(L, "Kesh::l_uilStretchTextOutline");
    if (uFont == Vell::nInvalidFontId)
        return TxMessage(L, "Invalid font");
    WriteEffectTextRuns(Tamb::Utf8ToWide(szText), box, uFont, uColor, nEffectOutline, uOutline, nSize, Tamb::Point(0, 0, nNoZ),
                        uDesat, TxRadians(nAngle));
    return 0;
}

// Same scheme as the outline version, with a direction after the size: five arguments, six with a
// font, seven to ten with a text colour and optional angle, mode and desaturation.
int l_uilStretchTextShadow(lua_State* L)
{
    const int n = lua_gettop(L);
    const char* szText = TxStr(L, 1);
    Tamb::Box box;
    Tamb::Point dir;
    uint32_t uFont = GetWriterState().uFontId, uColor = GetWriterState().uColor, uShadow = 0;
    const char* szDesc = nullptr;
    int32_t nSize = 0, nAngle = 0;
    bool bMode = false;
    uint8_t uDesat = GetWriterState().uDesaturation;
    bool bOk = n >= 5 && n <= 10 && szText && TxGetBox(L, 2, box);
    if (bOk && n == 5)
        bOk = TxOptColour(L, 3, uShadow) && TxInt(L, 4, nSize) && TxGetPoint(L, 5, dir);
    else if (bOk && n == 6)
        bOk = TxFont(L, 3, uFont, szDesc) && TxOptColour(L, 4, uShadow) && TxInt(L, 5, nSize) && TxGetPoint(L, 6, dir);
    else if (bOk)
    {
        bool bDesat = false;
        uDesat = TxDesat(L, 10, bDesat);
        bOk = TxFont(L, 3, uFont, szDesc) && TxOptColour(L, 4, uColor) && TxOptColour(L, 5, uShadow) && TxInt(L, 6, nSize) &&
              TxGetPoint(L, 7, dir) && TxOptInt(L, 8, nAngle) && bDesat;
        // A missing ninth argument reads as false, so the short layouts and a seven-argument call
        // all use nEffectShadowCopy.
        bMode = lua_toboolean(L, 9) != 0;
    }
    if (!bOk)
        return TxReport(L, "Kesh::l_uilStretchTextShadow");
    if (uFont == Vell::nInvalidFontId)
        return TxMessage(L, "Invalid font");
    WriteEffectTextRuns(Tamb::Utf8ToWide(szText), box, uFont, uColor, bMode ? nEffectShadow : nEffectShadowCopy, uShadow,
                        nSize, dir, uDesat, TxRadians(nAngle));
    return 0;
}

int l_uilTrimText(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 4)
    {
        LuaReportError(L, "Kesh::l_uilTrimText", "nargs >= 4", 1);
        // This message is the function's return value, so the script receives it where it expects
        // the trimmed text.
        lua_pushstring(L, "Missing params");
        return 1;
    }
    const char* szText = TxStr(L, 1);
    uint32_t uFont = 0;
    const char* szDesc = nullptr;
    int32_t nWidth = 0, nAllowance = 0;
    // A missing or nil fifth argument means three dots; one of an unusable type gives null and
    // fails the check below.
    const char* szEllipsis = n >= 5 && !lua_isnil(L, 5) ? TxStr(L, 5) : "...";
    if (!szText || !TxFont(L, 2, uFont, szDesc) || !TxInt(L, 3, nWidth) || !TxInt(L, 4, nAllowance) || !szEllipsis)
        return TxMessage(L, "");
    std::string s;
    TrimToWidth(s, szText, uFont, nWidth, nAllowance, szEllipsis);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

} // namespace Kesh
