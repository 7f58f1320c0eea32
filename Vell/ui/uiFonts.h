// UI fonts: the font files of the mounted packs, loaded for the active rasterizer ("stb" or
// "windows"), font descriptions such as "droid, 12, bold" mapped to small font ids, and the
// faces that measure and render UTF-16 texts for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaFontFace.h"

namespace Vell {

constexpr uint32_t nInvalidFontId = 0xFFFFFFFFu;

uint32_t InitFonts();
void ReleaseFonts();
uint32_t GetFontId(const char* szDesc);
IFontFace* GetFontFace(uint32_t uId);
IFontFace* GetFontFaceByDesc(const char* szDesc);
std::string GetFontDescription(uint32_t uId);
bool FontHasGlyphs(const char* szText, uint32_t uId);
bool ParseFontDesc(const char* szDesc, FontDesc& out);
void SetFontRasterizer(const char* szName);
// 0 "stb", 1 "windows".
int32_t GetFontRasterizer();
void Utf8ToUpper(const char* szText, const char* szFamily, std::string& sOut);
// The whole file through the root file system; 0 and null on failure (delete[] the buffer).
size_t ReadWholeFile(const char* szPath, uint8_t*& pOut);
// How many fonts the active rasterizer has loaded.
size_t GetLoadedFontCount();
// The table capacity taken at InitFonts, and the tables' first elements (stable addresses).
size_t GetFontTableCapacity();
const void* GetFontTableData();

} // namespace Vell
