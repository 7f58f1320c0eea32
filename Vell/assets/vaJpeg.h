// JPEG through libjpeg-turbo, for the image readers and the JPEG writer only.
#pragma once

#include <cstdint>

namespace Vell::Jpeg {

// The size and channels (1 grey, 3 colour) the decoder would give; false for no decodable JPEG
// or one beyond the decoder's size limits.
bool ReadInfo(const uint8_t* pData, uint64_t uSize, int32_t& nWidth, int32_t& nHeight, int32_t& nChannels);
// Decodes an image ReadInfo described into rows nPitch bytes apart: grey bytes for one channel,
// B G R A with alpha 255 for three. False when the data turns out damaged.
bool Decode(const uint8_t* pData, uint64_t uSize, int32_t nWidth, int32_t nHeight, int32_t nChannels, uint8_t* pDst,
            int32_t nPitch);
// Encodes rows of B G R A pixels, nPitch bytes apart; the output is malloc'd (free it). False
// when the encoder fails.
bool Encode(const uint8_t* pBgra, int64_t nPitch, int32_t nWidth, int32_t nHeight, int32_t nQuality,
            uint8_t*& pOut, uint64_t& uOutSize);

} // namespace Vell::Jpeg
