// Feeds arbitrary bytes to the page-compressed block reader as a stored file: open through each
// codec, read everything page by page, then change and write it back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tamb/fs/fsCompressedBlock.h"

using namespace Tamb;

namespace {

using Opener = ErrorText (*)(BlockPtr&, BlockPtr);

void Exercise(Opener open, const uint8_t* data, size_t size, bool bWrite)
{
    BlockPtr inner;
    CreateMemBlock(inner, 256);
    if (inner->SetSize(size) || (size && inner->Write(0, data, size)))
        return;
    BlockPtr page;
    if (open(page, inner))
        return;
    const uint64_t uSize = page->GetSize();
    std::vector<uint8_t> buf(65536);
    for (uint64_t off = 0; off < uSize; off += buf.size())
    {
        const uint64_t n = uSize - off < buf.size() ? uSize - off : buf.size();
        if (page->Read(off, buf.data(), n))
            break;
    }
    if (!bWrite)
        return;
    // Write back what was read over a damaged layout: must fail cleanly or succeed.
    if (uSize > 0 && !page->Read(0, buf.data(), 1))
        page->Write(0, buf.data(), 1);
    page->SetSize(uSize / 2 + 1);
    page->Flush();
    page->SetSize(uSize + 100);
    page->Flush();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool bWrite = size > 0 && (data[size - 1] & 1);
    Exercise(&OpenZlibBlockCodec, data, size, bWrite);
    Exercise(&OpenLZ4BlockCodec, data, size, bWrite);
    Exercise(&OpenZstdBlockCodec, data, size, bWrite);
    return 0;
}
