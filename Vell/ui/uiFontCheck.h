// The bounds check a font file passes before the "stb" rasterizer reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

struct FontCheckResult
{
    // Whether the optional kerning tables may be read; a damaged one is left unread.
    bool bKern = false, bGpos = false;
};

// Whether the font at nOffset of the n bytes is one the rasterizer can read without leaving the
// bytes: TrueType or CFF outlines, an ascender of at least a 16th of the em.
bool CheckStbFont(const uint8_t* p, size_t n, int nOffset, FontCheckResult& r);

} // namespace Vell
