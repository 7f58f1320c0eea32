// The duration file reader on arbitrary bytes, as a file of an in-memory root (the sanitizers
// watch its reads near the end of the file); the first whole record's name then reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tamb/base/tbOS.h"
#include "Tamb/sound/sndLiveSound.h"
#include "fuzzMemoryFS.h"

using namespace Tamb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    FS::SetRoot(fuzzfs::NewPack());
    BlockPtr b;
    if (FS::Open(b, "d.bin", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) || b->SetSize(nSize) ||
        (nSize && b->Write(0, pData, nSize)))
        std::abort();
    b = nullptr;
    SetLanguage("English");
    ClearSoundDurations();
    if (LoadSoundDurations("d.bin"))
        std::abort();
    const void* pNul = nSize ? std::memchr(pData, 0, nSize) : nullptr;
    if (pNul)
    {
        const size_t n = size_t(static_cast<const uint8_t*>(pNul) - pData);
        const std::string sName(reinterpret_cast<const char*>(pData), n);
        const bool bWhole = nSize - n - 1 >= 4;
        const bool bRenamed = sName.size() >= 7 && strncasecmp(sName.c_str(), "English", 7) == 0;
        const int32_t nMs = bWhole ? int32_t(uint32_t(pData[n + 1]) | uint32_t(pData[n + 2]) << 8 |
                                             uint32_t(pData[n + 3]) << 16 | uint32_t(pData[n + 4]) << 24)
                                   : -1;
        // Stored (under its own name unless it begins with the language); -1 only when cut short
        // or when that is its value.
        if (bWhole && !bRenamed && nMs != -1 && GetCachedSoundDuration(sName.c_str()) == -1)
            std::abort();
    }
    ClearSoundDurations();
    FS::SetRoot(nullptr);
    return 0;
}
