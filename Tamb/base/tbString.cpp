/*
 * Stateless text helpers, apart from the static buffer behind HexDump. Case conversion and
 * comparison pass bytes as unsigned char, because the C library's functions are undefined for
 * negative values other than EOF.
 */
#include "base/tbString.h"

#include "base/tbText.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace Tamb {

std::string StrToUpper(const std::string& sText)
{
    std::string s = sText;
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string StrToLower(const std::string& sText)
{
    std::string s = sText;
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void Split(const std::string& sText, const char* szDelimiters, std::vector<std::string>& out)
{
    out.clear();
    size_t nPos = 0;
    for (;;)
    {
        // Skipping all delimiters first means no empty parts: "a,,b," split at "," gives "a" and
        // "b".
        size_t nBegin = sText.find_first_not_of(szDelimiters, nPos);
        if (nBegin == std::string::npos)
            return;
        size_t nEnd = sText.find_first_of(szDelimiters, nBegin);
        out.push_back(sText.substr(nBegin, nEnd == std::string::npos ? std::string::npos : nEnd - nBegin));
        if (nEnd == std::string::npos)
            return;
        nPos = nEnd;
    }
}

std::string FormatString(const char* szFormat, ...)
{
    char buf[16384];
    va_list args;
    va_start(args, szFormat);
    int n = std::vsnprintf(buf, sizeof(buf), szFormat, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}

const char* HexDump(const void* pBytes, size_t nLength)
{
    // Each byte takes three characters as hex and one as text: 255 * 4, plus the NUL.
    static char s_Buffer[255 * 4 + 1];
    const unsigned char* p = static_cast<const unsigned char*>(pBytes);
    size_t n = nLength < 255 ? nLength : 255;
    if (!p)
        n = 0;
    static const char kHex[] = "0123456789ABCDEF";
    char* o = s_Buffer;
    for (size_t i = 0; i < n; ++i)
    {
        *o++ = kHex[p[i] >> 4];
        *o++ = kHex[p[i] & 15];
        *o++ = ' ';
    }
    for (size_t i = 0; i < n; ++i)
        *o++ = p[i] < 32 ? '.' : char(p[i]);
    *o = 0;
    return s_Buffer;
}

std::u16string Utf8ToWide(const char* szText)
{
    if (!szText)
        return {};
    char16_t buf[2048];
    // A nonzero result counts as failure.
    if (Utf8ToUtf16(szText, buf, buf + 2048, -1))
        return {};
    return std::u16string(buf);
}

bool FileExistsUtf8(const char* szPath)
{
    struct stat st;
    // Null, empty and unconvertible paths fail before stat, which gets the original bytes. Folders
    // count as existing too.
    return szPath && Utf8ToWide(szPath).size() > 0 && ::stat(szPath, &st) == 0;
}

} // namespace Tamb

int StrNICmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both texts end here; going on would read past their NULs.
        if (ca == 0)
            return 0;
    }
    return 0;
}

