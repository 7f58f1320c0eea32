// Text and colour helpers: file-name masks, UTF-8 / UTF-16 conversion and stepping, \u escapes,
// packed colours. Wide texts are NUL-terminated arrays of 16-bit units; characters above U+FFFF
// are not combined from or split into surrogate pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tamb {

// '*' any run (also none), '?' one byte, everything else one byte equal without regard to the
// case of ASCII letters. Anchored at both ends.
bool WildcardMatch(const char* szPattern, const char* szName);
bool CharEqualNoCase(char a, char b);
bool CharEqual(char a, char b);
// 0-15 for a hex digit, -1 otherwise.
int HexDigitValue(char c);
// Replaces every byte cFrom by cTo in the first nLength bytes; returns the count.
size_t ReplaceChar(char* pBuffer, size_t nLength, char cFrom, char cTo);
// Index of the highest set bit; 0 for 0 and 1.
int HighestBit(uint64_t v);

// Colours are packed 0xAARRGGBB.
uint32_t LerpColor(uint32_t a, uint32_t b, int t, int n);
// Packed HSV (V bits 0-9, S bits 10-19, H bits 20 and up; 1020 = 100 % / a full circle)
// to 0x00RRGGBB.
uint32_t HSVToRGB(uint32_t uPackedHSV);
uint32_t ColorDistance(uint32_t a, uint32_t b);

std::u16string ToWideString(const std::string& sText);
// Turns \uXXXX escapes into characters; other bytes stay one character each, taken as signed
// bytes (0x80..0xFF become the units 0xFF80..0xFFFF). Returns an error
// text or null. pScratch, when given, is used as the work buffer.
const char* DecodeUnicodeEscapes(std::string& sOut, const char* szText, int nLength = -1,
                                 std::u16string* pScratch = nullptr);

} // namespace Tamb

// Converts the n + 1 units pSrc[0..n] (so n = length also writes the terminating 0) into
// [pDst, pDstEnd). Returns "UTF8 buffer overflow" when a sequence would pass pDstEnd; what was
// written so far stays.
const char* Utf16ToUtf8(size_t n, const char16_t* pSrc, char* pDst, char* pDstEnd);
std::string Utf16StringToUtf8(const char16_t* szSrc, const char** ppError = nullptr);
// n units; pSrc[n] must exist (normally the terminator).
std::string Utf16StringToUtf8(size_t n, const char16_t* pSrc);
// Into a caller's buffer, terminator included.
const char* Utf16StringToUtf8(const char16_t* szSrc, char* pDst, char* pDstEnd);
// Converts nCount characters (-1: all of them plus the terminator) into [pDst, pDstEnd).
const char* Utf8ToUtf16(const char* szSrc, char16_t* pDst, char16_t* pDstEnd, int nCount);

size_t Utf8CharCount(const char* szText);
bool IsUtf8CharStart(unsigned char c);
const char* Utf8Advance(const char* szText, int n);
const char* Utf8Retreat(const char* szStart, const char* pPos, int n);
const char* Utf8FindLast(const char* szText, const char* szNeedle);
// True when the character at szText is not a letter (nLength -1: its own length).
bool IsNonLetterChar(const char* szText, int nLength = -1);
