// Clip files of any bytes: loaded, then every bone and the root sampled at fixed times and at
// the time the input's last four bytes spell.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "Tamb/fs/fsBlock.h"
#include "Vell/assets/vaAnim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tamb::BlockPtr block;
    Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(data), size);
    Vell::VellAnim anim;
    if (!anim.Load(block, "Animations/fuzz.qxa"))
        return 0;
    float fInput = 0;
    if (size >= 4)
        std::memcpy(&fInput, data + size - 4, 4);
    const float aTimes[] = {-1.0f, 0.0f, 0.37f, 1.0f, 1e9f, fInput};
    const int32_t nBones = int32_t(std::min<uint32_t>(anim.m_uTrackCount / 3 + 1, 4096));
    for (float t : aTimes)
    {
        for (int32_t b = 0; b < nBones; ++b)
        {
            Vell::BoneTransform bt = anim.SampleBone(b, t);
            (void)bt.GetMatrix();
        }
        int32_t aRoot[3];
        const float fMs = t * 1000.0f;
        anim.Sample(fMs > -2e9f && fMs < 2e9f ? int32_t(fMs) : 0, aRoot);
    }
    return 0;
}
