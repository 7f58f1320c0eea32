// What the font table and the two faces share. Stays inside Vell/ui.
#pragma once

#include <string>
#include <vector>

#include "Vell/ui/uiFonts.h"

#include <stb/stb_truetype.h>

namespace Vell {

struct StbFontNames
{
    std::string sFamily; // first word of the lower-case full name
    std::string sFull;   // lower-case full name
    int32_t nStyle = 0;  // 1 bold, 2 italic, 4 underline
};

struct StbFontRecord
{
    stbtt_fontinfo info{};
    StbFontNames* pNames = nullptr;
};

// The TrueType list of the "stb" rasterizer (element 0 is the fallback face).
std::vector<StbFontRecord>& StbFonts();

IFontFace* CreateStbFontFace();
IFontFace* CreateWinFontFace();

// Signed 16-bit big-endian field of a font table; 0 when the table is missing or short.
int32_t ReadTableS16(const stbtt_fontinfo& info, const char* szTag, uint32_t uOffset);

} // namespace Vell
