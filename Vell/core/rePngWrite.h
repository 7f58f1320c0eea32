// PNG encoding of screenshots in memory.
#pragma once

#include <cstdint>

#include "Tamb/fs/fsBlock.h"

namespace Vell {

// w x h pixels of nChannels bytes (rows nPitch apart) as a PNG file in a new memory block;
// false when the encoder fails.
bool EncodePngToBlock(const uint8_t* pPixels, int32_t nPitch, int32_t w, int32_t h, int32_t nChannels,
                      Tamb::BlockPtr& out);

} // namespace Vell
