// Texture headers parsed from any bytes: DDS (with the extension), XTXQ height maps, Radiance,
// JPEG, BMP, PNG and TGA starts. Whole inputs and their first 2048 bytes (what the database
// reads of a file) are both parsed; a header's mip count stays within the level table.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t n : {size, std::min<size_t>(size, Vell::uTextureHeaderProbeBytes)})
    {
        std::vector<uint8_t> bytes(data, data + n); // an exact copy: reads past it are caught
        Vell::TextureHeader h;
        if (Vell::CTextureHeaderManager::ParseHeader(bytes.data(), bytes.size(), h) &&
            (h.m_nMips < 1 || h.m_nMips > Vell::nMaxImageLevels))
            __builtin_trap();
    }
    return 0;
}
