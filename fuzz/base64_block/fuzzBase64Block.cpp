// Base64 text in memory blocks: arbitrary bytes decoded in place must give what an
// out-of-place decode of the same text gives, and any bytes must survive encode then decode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Tamb/base/tbBase64.h"
#include "Tamb/fs/fsBlock.h"
#include "script/luaHelpers.h"

namespace {

Tamb::BlockPtr BlockOf(const uint8_t* p, size_t n, uint64_t uGranularity)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, uGranularity);
    if (b->SetSize(n) || (n && b->Write(0, p, n)))
        std::abort();
    return b;
}

const char kTextBytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-";

std::vector<uint8_t> Contents(const Tamb::BlockPtr& b)
{
    std::vector<uint8_t> v(b->GetSize());
    if (!v.empty() && b->Read(0, v.data(), v.size()))
        std::abort();
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Granularity 1 makes every growth a fresh allocation, so a byte the decoder never wrote
    // would be read from uninitialised memory.
    const uint64_t uGranularity = size && (data[0] & 1) ? 1 : 256;

    // Decoding: in place against the reference.
    {
        Tamb::BlockPtr b = BlockOf(data, size, uGranularity);
        if (Kesh::DecodeBlockBase64(b))
            std::abort();
        std::vector<char> text(data, data + size);
        std::replace(text.begin(), text.end(), '-', '\n');
        std::vector<uint8_t> expected(Base64Decode(text.data(), text.size(), nullptr, 0, 0));
        Base64Decode(text.data(), text.size(), expected.data(), expected.size(), 0);
        if (Contents(b) != expected)
            std::abort();
    }

    // Round trip, and the text is one line of the alphabet, '=' and '-'.
    {
        Tamb::BlockPtr b = BlockOf(data, size, uGranularity);
        if (Kesh::EncodeBlockBase64(b))
            std::abort();
        for (uint8_t c : Contents(b))
            if (!std::strchr(kTextBytes, c) || c == 0)
                std::abort();
        if (Kesh::DecodeBlockBase64(b))
            std::abort();
        const std::vector<uint8_t> back = Contents(b);
        if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
            std::abort();
    }
    return 0;
}
