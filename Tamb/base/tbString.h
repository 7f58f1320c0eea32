// Small text and path helpers: case conversion, splitting, printf into a string, bounded
// case-insensitive comparison, a hex dump for diagnostics and full native paths for messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tamb {

// Every byte through the C library's toupper / tolower (current locale).
std::string StrToUpper(const std::string& sText);
std::string StrToLower(const std::string& sText);
// Empties the output, then appends every maximal run of non-delimiter characters in order.
void Split(const std::string& sText, const char* szDelimiters, std::vector<std::string>& out);
// At most 16,383 characters; longer results are cut.
std::string FormatString(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// The first min(n, 255) bytes as "HH " pairs, then as characters ('.' below 32). The text lives
// in one static buffer that the next call overwrites.
const char* HexDump(const void* pBytes, size_t nLength);
bool FileExistsUtf8(const char* szPath);
// Through a buffer of 2,048 units; empty when the conversion fails.
std::u16string Utf8ToWide(const char* szText);

} // namespace Tamb

// -1, 0 or 1 over at most n characters compared in lower case.
int StrNICmp(const char* a, const char* b, size_t n);
