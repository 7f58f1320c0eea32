// The work of the asynchronous decompression on arbitrary bytes: it fails cleanly or gives at
// most what the header claims. Inputs that come from the writer round-trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kesh/script/luaAsyncPack.h"
#include "Kesh/script/luaCompressedForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    uint8_t* pOut = nullptr;
    int64_t nOut = 0;
    if (!Kesh::DecompressForm(pData, nSize, pOut, nOut))
    {
        uint32_t uHeader = 0;
        std::memcpy(&uHeader, pData, 4);
        if (nOut < 0 || uint64_t(nOut) > (uHeader & 0x3FFFFFFFu))
            std::abort();
    }
    std::free(pOut);

    // The bytes themselves, packed and unpacked again.
    for (Kesh::CompressAlgo algo : {Kesh::CompressAlgo::LZ4, Kesh::CompressAlgo::Zstd})
    {
        const size_t nBound = Kesh::CompressedFormBound(nSize, algo);
        uint8_t* pPacked = static_cast<uint8_t*>(std::malloc(nBound));
        const size_t nPacked = Kesh::WriteCompressedForm(pData, nSize, algo, 1, pPacked, nBound);
        if (!nPacked)
            std::abort();
        if (nSize)
        {
            if (Kesh::DecompressForm(pPacked, nPacked, pOut, nOut) || nOut != int64_t(nSize) ||
                std::memcmp(pOut, pData, nSize) != 0)
                std::abort();
            std::free(pOut);
        }
        std::free(pPacked);
    }
    return 0;
}
