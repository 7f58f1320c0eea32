// A persist writer of the other byte order: every 2- and 4-byte value is written byte-reversed,
// for the tests of readers that swap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Tamb/fs/fsPersist.h"

namespace fstest {

class SwappedWriter : public Tamb::CStreamPSWrite
{
public:
    using CStreamPSWrite::CStreamPSWrite;
    Tamb::ErrorText PersistFloat(float* p) override { return Swapped(p); }
    Tamb::ErrorText PersistInt32(int32_t* p) override { return Swapped(p); }
    Tamb::ErrorText PersistInt16(int16_t* p) override { return Swapped(p); }
    Tamb::ErrorText PersistUInt32(uint32_t* p) override { return Swapped(p); }
    Tamb::ErrorText PersistUInt16(uint16_t* p) override { return Swapped(p); }

private:
    template <class T>
    Tamb::ErrorText Swapped(T* p)
    {
        uint8_t b[sizeof(T)];
        std::memcpy(b, p, sizeof(T));
        std::reverse(b, b + sizeof(T));
        return PersistRaw(b, sizeof(T));
    }
};

} // namespace fstest
