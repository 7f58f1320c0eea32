// Script-code text: the engine's readable form of script values, a comma-separated list in the
// syntax of table constructors with point(), box(), RGB(), RGBA() and InvalidPos(). This
// parser reads it back in one pass without compiling anything. An optional 6-byte checksum
// header (0x10 and five base64 characters of the XXHash32 of the text after it) may stand in
// front. Stack effects as in script/luaRegister.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

inline constexpr size_t nChecksumHeaderSize = 6;
inline constexpr uint8_t uChecksumHeaderMark = 0x10;

// True when the text has no header (empty, or not starting with 0x10). With a header: false
// when the text is shorter than 7 bytes; otherwise moves the text past the header (whatever the
// outcome) and returns whether the header matches the rest.
bool TestChecksumHeader(const char*& pText, size_t& nLength);
// The 6-byte header of the text into pDst; a null text hashes as 0.
void WriteChecksumHeader(char* pDst, const char* pText, size_t nLength);

struct LuaCodeParser
{
    // [-0, +(n + 1) or +1, m] Pushes nil and the text's values and returns n + 1, or pushes one
    // error text ("message, At char: offset", or the stack message) and returns 1. *pbOk,
    // when given, tells which. Nesting is limited to 255 tables; the room on the script stack
    // grows as the text needs it.
    static int Parse(lua_State* L, const char* pText, size_t nLength, bool* pbOk = nullptr);
};

// LuaCodeToTupleFast(text): nil and the values; one error text; "checksum".
int l_LuaCodeToTupleFast(lua_State* L);
// The pstr method parseTuples(self, function).
int lua_PStrParseTuples(lua_State* L);

} // namespace Kesh
