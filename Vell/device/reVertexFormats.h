// The renderer's vertex formats: twelve fixed formats, numbered from 1 in shader keys and
// material flags (entry n - 1 of the table), each with the device handle of its input layout.
#pragma once

#include <cstdint>

namespace Vell {

struct VertexFormat
{
    const char* szName;
    int32_t hDevice; // the device's vertex format; -1 until the renderer creates it
};

constexpr int32_t nVertexFormats = 12;
extern VertexFormat g_aVertexFormats[nVertexFormats];

// The name of format number 1 to 12; null for any other number.
const char* GetVertexFormatName(int32_t nNumber);

} // namespace Vell
