// The WAVE reader on arbitrary bytes: the input as a file on a memory block, then reads and
// conversions at offsets taken from the input; an accepted file is then played offline, as the
// byte in front of the file says (fuzzSoundPlay.h).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tamb/sound/sndSoundFile.h"
#include "fuzz/fuzzSoundPlay.h"

using namespace Tamb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // The control byte in front of the file chooses how an accepted file is played.
    if (nSize == 0)
        return 0;
    const uint8_t uControl = pData[0];
    ++pData, --nSize;
    BlockPtr b;
    if (CreateMemBlock(b, 256) || b->SetSize(nSize) || (nSize && b->Write(0, pData, nSize)))
        return 0;
    WaveFile f;
    if (f.Open(b))
        return 0;
    const uint64_t uTotal = f.GetTotalBytes();
    std::vector<uint8_t> buf(4096);
    for (size_t i = 0; i + 4 <= nSize && i < 64; i += 4)
    {
        const uint32_t v = uint32_t(pData[i]) | uint32_t(pData[i + 1]) << 8 | uint32_t(pData[i + 2]) << 16 |
                           uint32_t(pData[i + 3]) << 24;
        const uint64_t uOffset = uTotal ? v % (uTotal + 8) : v;
        const uint64_t uCount = 1 + v % buf.size();
        const uint64_t n = f.Read(buf.data(), uOffset, uCount);
        if (n > uCount || (n && uOffset + n > uTotal))
            std::abort();
        const uint64_t uMs = f.BytesToMs(uOffset);
        if (f.MsToBytes(int64_t(uMs)) > uTotal)
            std::abort();
    }
    // Accepted: played through the back end, from a file of its own.
    auto* pPlay = new WaveFile();
    if (pPlay->Open(b))
        delete pPlay;
    else
        kesh_fuzz::PlaySoundOffline(pPlay, uControl);
    return 0;
}
