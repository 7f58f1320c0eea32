// What the X server shows of a window, for comparisons with golden images.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace kesh_test {

// The whole window, B G R A (alpha 255), top row first; empty when it cannot be read.
std::vector<uint8_t> ReadXWindow(Display* pDisplay, Window window, int32_t& nWidth, int32_t& nHeight);

} // namespace kesh_test
