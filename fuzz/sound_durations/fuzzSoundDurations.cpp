// The duration file reader on arbitrary bytes, as a file of an in-memory root (the sanitizers
// watch its reads near the end of the file); every whole record then reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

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
    // A plain model of the records: every whole one is in the cache with the last value given
    // for its name, a name beginning with the language (in any case) under "CurrentLanguage" and
    // the rest of it.
    std::map<std::string, int32_t> model;
    for (size_t i = 0; i < nSize;)
    {
        const void* pNul = std::memchr(pData + i, 0, nSize - i);
        if (!pNul)
            break;
        const size_t nEnd = size_t(static_cast<const uint8_t*>(pNul) - pData);
        if (nSize - nEnd - 1 < 4)
            break;
        const uint8_t* q = pData + nEnd + 1;
        std::string sName(reinterpret_cast<const char*>(pData + i), nEnd - i);
        if (sName.size() >= 7 && strncasecmp(sName.c_str(), "English", 7) == 0)
            sName = "CurrentLanguage" + sName.substr(7);
        model[sName] = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
        i = nEnd + 5;
    }
    for (const auto& [sName, nMs] : model)
        if (GetCachedSoundDuration(sName.c_str()) != nMs)
            std::abort();
    ClearSoundDurations();
    FS::SetRoot(nullptr);
    return 0;
}
