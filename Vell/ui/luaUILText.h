// The text and font functions of the script table `UIL`, and the trimming of rich texts.
#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace Kesh {

int l_uilMeasureText(lua_State* L);
int l_uilMeasureToCharStart(lua_State* L);
int l_uilTrimText(lua_State* L);
int l_uilDrawText(lua_State* L);
int l_uilStretchText(lua_State* L);
int l_uilStretchTextOutline(lua_State* L);
int l_uilStretchTextShadow(lua_State* L);
int l_uilGetFontID(lua_State* L);
int l_uilGetFontDescription(lua_State* L);
int l_uilSetFont(lua_State* L);
int l_uilGetFont(lua_State* L);
int l_uilSetFontRasterizer(lua_State* L);
int l_uilUTF8ToUpper(lua_State* L);
int l_uilAreGlyphsValid(lua_State* L);

} // namespace Kesh

namespace Vell::UIL {

// Shortens a text with tags to a width, ending it with the ellipsis.
void TrimToWidth(std::string& sOut, const char* szText, uint32_t uFontId, int32_t nWidth, int32_t nAllowance,
                 const char* szEllipsis);
void TrimToWidthDesc(std::string& sOut, const char* szText, const char* szFont, int32_t nWidth, int32_t nAllowance,
                     const char* szEllipsis);

} // namespace Vell::UIL
