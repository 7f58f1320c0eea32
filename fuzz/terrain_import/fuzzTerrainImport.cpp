// Raw height files of any size through the file import, on a map whose side (2..40 samples) and
// height range come from the first bytes. The import either takes the file (8 or 16 bits per
// cell of the smaller grid: every height then lies in the range and the last row and column
// repeat their neighbours, the edit history is cleared) or refuses it and changes nothing.
// Input: side byte, min and max as little-endian u16, then the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 5)
        return;
    const int32_t side = 2 + data[0] % 39;
    const int32_t lo = data[1] | data[2] << 8, hi = data[3] | data[4] << 8;
    Tamb::TResourceEntry entries[1] = {{"h.raw", data + 5, size - 5}};
    Tamb::TResourceModule module{"import", entries, 1, nullptr};
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateResourceFS(fs, &module))
        return;
    FS::SetRoot(fs);
    Kesh::Terrain t;
    if (t.Init(side, side, 0))
        return;
    const int64_t n = int64_t(side) * side;
    for (int64_t i = 0; i < n; ++i)
        t.GetHeightMap()[i] = uint16_t(i * 7);
    t.GetHeightXor()->Set(1, 1, 0x1234);
    const std::vector<uint16_t> before(t.GetHeightMap(), t.GetHeightMap() + n);
    const char* err = t.ImportHeightMapFile("h.raw", lo, hi);
    const uint16_t* h = t.GetHeightMap();
    if (err)
    {
        Check(std::memcmp(h, before.data(), size_t(n) * 2) == 0);
        Check(t.GetHeightXor()->Get(1, 1) == 0x1234);
    }
    else
    {
        Check(t.GetHeightXor()->Get(1, 1) == 0);
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
            {
                const int32_t v = h[y * side + x];
                if (lo <= hi)
                    Check(v >= lo && v <= hi);
                if (x == side - 1)
                    Check(v == h[y * side + x - 1]);
                if (y == side - 1)
                    Check(v == h[(y - 1) * side + x]);
            }
    }
    FS::SetRoot(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size);
    return 0;
}
