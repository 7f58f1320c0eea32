#include "Vell/device/reVertexFormats.h"

namespace Vell {

VertexFormat g_aVertexFormats[nVertexFormats] = {
    {"NUV", -1},      {"NUVS", -1},     {"NUV2S", -1},    {"TSUVS", -1},     {"TSUV2", -1},     {"TSUV2S", -1},
    {"TSUV3S", -1},   {"SKINNUVS", -1}, {"SKINNUV2", -1}, {"SKINTSUVS", -1}, {"SKINTSUV2", -1}, {"D", -1},
};

const char* GetVertexFormatName(int32_t nNumber)
{
    return nNumber >= 1 && nNumber <= nVertexFormats ? g_aVertexFormats[nNumber - 1].szName : nullptr;
}

} // namespace Vell
