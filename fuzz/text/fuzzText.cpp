// Text utilities on arbitrary bytes: masks and names, UTF-8 and UTF-16 conversion, stepping,
// searching and \u escapes must never read or write out of bounds.
#include "Tamb/base/tbText.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Split the input at the first 0 byte into two texts.
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    std::string a = all.substr(0, cut);
    std::string b = cut == std::string::npos ? std::string() : all.substr(cut + 1);
    b = b.substr(0, b.find('\0'));

    Tamb::WildcardMatch(a.c_str(), b.c_str());
    Utf8FindLast(a.c_str(), b.c_str());

    // UTF-8 to UTF-16 into a buffer exactly as large as a character count suggests, and smaller.
    size_t nChars = Utf8CharCount(a.c_str());
    std::vector<char16_t> wide(nChars + 1);
    Utf8ToUtf16(a.c_str(), wide.data(), wide.data() + wide.size(), -1);
    std::vector<char16_t> small(nChars / 2 + 1);
    Utf8ToUtf16(a.c_str(), small.data(), small.data() + small.size(), -1);
    Utf8ToUtf16(a.c_str(), wide.data(), wide.data() + wide.size(), static_cast<int>(nChars + 5));

    std::u16string w = Tamb::ToWideString(a);
    std::string back = Utf16StringToUtf8(w.c_str());
    std::vector<char> tiny(w.size() + 1);
    Utf16StringToUtf8(w.c_str(), tiny.data(), tiny.data() + tiny.size());

    std::string decoded;
    Tamb::DecodeUnicodeEscapes(decoded, a.c_str(), -1);
    Tamb::DecodeUnicodeEscapes(decoded, a.c_str(), static_cast<int>(a.size() / 2));

    for (int n = -1; n < 4; ++n)
    {
        const char* p = Utf8Advance(a.c_str(), n);
        Utf8Retreat(a.c_str(), p, n);
    }
    const char* end = a.c_str() + a.size();
    Utf8Retreat(a.c_str(), end, static_cast<int>(nChars + 2));
    IsNonLetterChar(a.c_str(), -1);
    return 0;
}
