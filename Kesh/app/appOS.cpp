/*
 * Records in the user's registry where the program runs from, and decodes UTF-8 strictly into
 * UTF-16. The two functions share nothing; the decoder gives an empty string at the first bad
 * sequence, not the text up to it.
 */
#include "app/appOS.h"

#include <cstdint>
#include <string>

#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbRegistry.h"

namespace Kesh {

void WriteRegistrySettings(const char* szAppName)
{
    using namespace Tamb;
    const std::string sExe = std::string(GetExecDir()) + GetExecName();
    const size_t slash = sExe.find_last_of("/\\");
    const std::string sFolder = slash == std::string::npos ? std::string() : sExe.substr(0, slash + 1);
    RegKey key;
    const std::string sAppKey = std::string("SOFTWARE\\") + szMakerKeyName + "\\" + (szAppName ? szAppName : "");
    // Zero means the key is open, so the values are written only then.
    if (!RegOpenOrCreateKey(key, RegKey::CurrentUser(), sAppKey.c_str(), RegRead | RegWrite))
    {
        RegSetValueString(key, "Version", "0.01");
        RegSetValueString(key, "Path", sFolder.c_str());
    }
    const std::string sMakerKey = std::string("SOFTWARE\\") + szMakerKeyName;
    if (!RegOpenOrCreateKey(key, RegKey::CurrentUser(), sMakerKey.c_str(), RegRead | RegWrite))
    {
        RegSetValueString(key, "LastRun", sExe.c_str());
        RegSetValueString(key, "LastRunPath", sFolder.c_str());
    }
}

std::u16string Utf8ToWide(const char* szText)
{
    std::u16string out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(szText ? szText : "");
    while (*p)
    {
        uint32_t c = *p++;
        int nMore = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (nMore < 0)
            return std::u16string();
        // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        c &= nMore == 0 ? 0x7F : (0x3F >> nMore);
        for (int i = 0; i < nMore; ++i, ++p)
        {
            // The final zero byte fails this test too, so a sequence cut short is not read past
            // the end.
            if ((*p & 0xC0) != 0x80)
                return std::u16string();
            c = (c << 6) | (*p & 0x3F);
        }
        static const uint32_t s_Min[] = {0, 0x80, 0x800, 0x10000};
        if (c < s_Min[nMore] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::u16string();
        // U+1F600 leaves 0xF600 here and becomes the pair D83D DE00.
        if (c >= 0x10000)
        {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            out += char16_t(c);
        if (out.size() > 2048)
            return std::u16string();
    }
    return out;
}

} // namespace Kesh
