// The six grid files of a 33 x 33 map folder, cut from the input, loaded as a realm loads them
// and followed by a passability rebuild: every input gives the loader's defaults or the files'
// grids, with error lines, never a crash or an allocation beyond what the map's grids need.
// Input: a flag byte (bit 0: terrain types off), a slope byte, then for each file in the order
// height, type, height xor, type xor, passable, impassable a little-endian u16 length (0xFFFF:
// no such file) and its bytes.
// KESH_TERRAIN_SEEDS=<folder> writes seed inputs made with the engine's own writers and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTranslate.h"

namespace {

constexpr int32_t kSide = 33;
constexpr int32_t kBorder = 100;
const char* const kFiles[6] = {"M/height.grid",   "M/type.grid",     "M/height_xor.grid",
                               "M/type_xor.grid", "M/passable.grid", "M/impassable.grid"};

using Bytes = std::vector<uint8_t>;

Kesh::TMapParams Params()
{
    Kesh::TMapParams p;
    p.nWidth = p.nHeight = kSide;
    p.nPassBorder = kBorder;
    return p;
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    Kesh::Vars::config_NoTerrainTypes.m_nValue = data[0] & 1;
    Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue = data[1] % 91;
    size_t at = 2;
    Tamb::TResourceEntry entries[7] = {};
    size_t n = 0;
    for (const char* szName : kFiles)
    {
        if (size - at < 2)
            break;
        const size_t len = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (len == 0xFFFF)
            continue;
        const size_t take = std::min(len, size - at);
        entries[n++] = {szName, data + at, take};
        at += take;
    }
    Tamb::TResourceModule module{"terrain", entries, n, nullptr};
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateResourceFS(fs, &module))
        return;
    FS::SetRoot(fs);
    Kesh::Terrain t;
    if (!t.LoadGrids("M", Params()))
    {
        const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight()));
        t.RebuildPassability(all, false);
        t.ApplyPassOverrides(all);
        t.HashGrids();
    }
    FS::SetRoot(nullptr);
}

// Seeds: the map's files as SaveGrids writes them, with the heights also raw and one byte
// short, and with files missing.
void WriteSeeds(const char* szFolder)
{
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "kesh-terrain-seeds";
    std::filesystem::create_directories(tmp / "M");
    Tamb::FileSystemPtr native;
    if (Tamb::CreateWinFS(native, (tmp.string() + "/").c_str()))
        std::exit(1);
    FS::SetRoot(native);
    Kesh::Terrain t;
    if (t.Init(kSide, kSide, kBorder))
        std::exit(1);
    for (int32_t j = 0; j < kSide; ++j)
        for (int32_t i = 0; i < kSide; ++i)
            t.GetHeightMap()[j * kSide + i] = uint16_t(1000 + (i > 16 ? 60 * (i - 16) : 0) + (j == 5 ? 300 : 0));
    for (int32_t k = 0; k < (kSide - 1) * (kSide - 1); ++k)
        t.GetTypeMap()[k] = uint8_t(k % 3);
    t.GetHeightXor()->Set(3, 4, 55);
    t.GetTypeXor()->Set(6, 7, 2);
    t.SetForceImpassableBox(Tamb::Box(Tamb::Point(600, 600), Tamb::Point(900, 900)), nullptr, 1);
    t.SetForcePassableCircle(Tamb::Point(2000, 2000), 300, 1);
    t.SaveGrids("M");
    auto read = [&](const char* sz) {
        std::ifstream f(tmp / sz, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    Bytes files[6];
    for (int k = 0; k < 6; ++k)
        files[k] = read(kFiles[k]);
    Bytes raw(reinterpret_cast<uint8_t*>(t.GetHeightMap()), reinterpret_cast<uint8_t*>(t.GetHeightMap()) + kSide * kSide * 2);
    auto put = [&](const char* szName, uint8_t flags, uint8_t slope, const std::vector<const Bytes*>& f) {
        Bytes b{flags, slope};
        for (const Bytes* p : f)
        {
            const size_t len = p ? p->size() : 0xFFFF;
            b.push_back(uint8_t(len));
            b.push_back(uint8_t(len >> 8));
            if (p)
                b.insert(b.end(), p->begin(), p->end());
        }
        std::ofstream(std::string(szFolder) + "/" + szName, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    put("saved", 0, 30, {&files[0], &files[1], &files[2], &files[3], &files[4], &files[5]});
    put("saved_types_off", 1, 45, {&files[0], &files[1], &files[2], &files[3], &files[4], &files[5]});
    put("raw_heights", 0, 0, {&raw, nullptr, nullptr, nullptr, &files[4], nullptr});
    Bytes shortRaw(raw.begin(), raw.end() - 1);
    put("short_heights", 0, 30, {&shortRaw, &files[1]});
    put("grids_only", 0, 80, {nullptr, nullptr, &files[2], &files[3], &files[4], &files[5]});
    FS::SetRoot(nullptr);
    std::filesystem::remove_all(tmp);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    Tamb::RegisterPageCodecs();
    if (const char* sz = std::getenv("KESH_TERRAIN_SEEDS"))
    {
        WriteSeeds(sz);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size);
    return 0;
}
