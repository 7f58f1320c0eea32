// A stored random state read back from arbitrary bytes must never steer a draw outside the
// block, whatever index, count and words it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Tamb/math/mathRandom.h"

namespace {

// Replays bytes as the little-endian values a persist stream would read; runs dry with an error.
struct ByteReader
{
    const uint8_t* p;
    size_t n;

    template <class T>
    Tamb::ErrorText Read(T* v)
    {
        if (n < sizeof(T))
            return Tamb::errPersistError;
        std::memcpy(v, p, sizeof(T));
        p += sizeof(T);
        n -= sizeof(T);
        return nullptr;
    }
    Tamb::ErrorText PersistInt32(int32_t* v) { return Read(v); }
    Tamb::ErrorText PersistUInt32(uint32_t* v) { return Read(v); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tamb::RandomGenMercenneTwister g(0);
    ByteReader r{data, size};
    g.PersistState(&r); // success or not, the state must stay drawable
    MersenneLast(&g.GetState());
    for (int i = 0; i < 700; ++i) {
        if (g.Next() < 0)
            std::abort();
        const int32_t v = g.Range(-7, 7);
        if (v < -7 || v > 7)
            std::abort();
        const int32_t m = g.Mod(13);
        if (m < 0 || m >= 13)
            std::abort();
    }
    return 0;
}
