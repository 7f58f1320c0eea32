// SSV index images of any bytes: an image the header check accepts is walked entry by entry
// and searched for each of its keys; its keys and values are then written into a new index,
// which must find every key with the value the map kept.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsSsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> img(data, data + size); // an exact copy: reads past it are caught
    if (!Tamb::SsvParseHeader(img.data(), img.size()))
        return 0;
    std::map<std::string, uint32_t> entries;
    const uint32_t n = Tamb::SsvGetCount(img.data());
    for (uint32_t i = 0; i < n; ++i)
    {
        const char* szKey = Tamb::SsvGetKey(img.data(), i);
        uint32_t v;
        Tamb::SsvFind(img.data(), szKey, v);
        entries.emplace(szKey, Tamb::SsvGetValue(img.data(), i));
    }
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    Tamb::WriteStreamPtr s;
    Tamb::CreateWriteBlockStream(s, b);
    if (Tamb::SsvWrite(entries, *s.Get()))
        __builtin_trap();
    s = nullptr;
    std::vector<uint8_t> again(static_cast<uint8_t*>(b->GetData()), static_cast<uint8_t*>(b->GetData()) + b->GetSize());
    if (!Tamb::SsvParseHeader(again.data(), again.size()))
        __builtin_trap();
    for (const auto& [sKey, uValue] : entries)
    {
        uint32_t v = 0;
        if (!Tamb::SsvFind(again.data(), sKey.c_str(), v) || v != uValue)
            __builtin_trap();
    }
    return 0;
}
