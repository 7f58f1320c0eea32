// The star catalogue read from any bytes: only a file of exactly 9110 records reaches the star
// buffer, anything else leaves it zeroed. An input of another size is then repeated into a file
// of the right size, so that the records of every input are decoded. The records of an accepted
// file decode to directions on the sphere and brightnesses within the normalised range, and
// encoding a decoded record gives its bytes back where the fields are not NaN.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Vell/effects/reSky.h"

namespace {

void ReadAndCheck(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size); // an exact copy: reads past it are caught
    Tamb::BlockPtr block;
    if (Tamb::CreateStaticMemBlock(block, bytes.data(), bytes.size()))
        return;
    std::vector<uint8_t> stars(Vell::uStarCatalogueSize, 0xA5);
    const bool bRead = Vell::ReadStarCatalogue(block.Get(), stars.data());
    if (bRead != (size == Vell::uStarCatalogueSize))
        __builtin_trap();
    if (!bRead)
    {
        for (uint8_t u : stars)
            if (u != 0)
                __builtin_trap();
        return;
    }
    if (std::memcmp(stars.data(), data, size) != 0)
        __builtin_trap();
    for (int32_t i = 0; i < Vell::nStarCount; ++i)
    {
        const uint8_t* p = stars.data() + size_t(i) * Vell::uStarRecordSize;
        const Vell::TStar s = Vell::DecodeStarRecord(p);
        if (!(s.fRightAscension >= 0.0f && s.fRightAscension <= 6.2832f) || !(std::fabs(s.fDeclination) <= 1.5708f) ||
            !(std::fabs(s.fBrightness) <= 1.0f))
            __builtin_trap();
        uint8_t again[Vell::uStarRecordSize];
        Vell::EncodeStarRecord(s, again);
        // -32768 reads as -1 and is written back as -32767; halves compare where they are numbers.
        for (int k = 0; k < 3; ++k)
        {
            const int16_t a = int16_t(uint16_t(p[2 * k] | p[2 * k + 1] << 8));
            const int16_t b = int16_t(uint16_t(again[2 * k] | again[2 * k + 1] << 8));
            if (a != b && !(a == -32768 && b == -32767))
                __builtin_trap();
        }
        for (int k = 3; k < 6; ++k)
        {
            const uint16_t a = uint16_t(p[2 * k] | p[2 * k + 1] << 8);
            const uint16_t b = uint16_t(again[2 * k] | again[2 * k + 1] << 8);
            const bool bNaN = (a & 0x7C00u) == 0x7C00u && (a & 0x3FFu) != 0;
            if (!bNaN && a != b)
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAndCheck(data, size);
    if (size != Vell::uStarCatalogueSize)
    {
        std::vector<uint8_t> whole(Vell::uStarCatalogueSize, 0);
        for (size_t i = 0; size && i < whole.size(); ++i)
            whole[i] = data[i % size];
        ReadAndCheck(whole.data(), whole.size());
    }
    return 0;
}
