// The terrain's record of a save game, read at every stream version from 2 to 14: any input
// loads or fails with an error text, never a crash, a leak or an allocation the stream cannot
// back. A record that loads is rebuilt, written in the current form and read again, and must
// come back the same.
// Input: a byte choosing the version (2 + byte % 13), then the stream after its header.
// KESH_TERRAIN_SEEDS=<folder> writes seed inputs made with the engine's own writers and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsPersist.h"

namespace {

// An input becomes a stream with a valid header, and Read loads it into a terrain. A refused
// stream ends the run; a loaded one goes through a passability rebuild, Write at version 14 and a
// second Read, and the hashes of the two terrains must agree. WriteSeeds goes the other way: it
// fills terrains, writes them with Write or, for versions 2, 3 and 5, with Old, and Put strips the
// header that Run adds back.
constexpr uint32_t kMagic = 0x7376676D;
using Bytes = std::vector<uint8_t>;

Tamb::ErrorText Read(Kesh::Terrain& t, const uint8_t* p, size_t n)
{
    Tamb::BlockPtr block;
    if (Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(p), n))
        return "block";
    Tamb::PersistStreamPtr r;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, kMagic, false))
        return err;
    const Tamb::ErrorText err = t.Persist(r.Get());
    // When the load fails, the objects the stream has already made are deleted here; after a
    // success they are left alone, since the terrain is using them. The cast holds because the
    // stream was opened for reading.
    if (err)
        for (Tamb::IPersistent* o : static_cast<Tamb::CStreamPSRead*>(r.Get())->GetReadObjects())
            delete o;
    return err;
}

Bytes Write(uint32_t uVersion, Kesh::Terrain& t)
{
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    {
        // The inner scope ends the writer before the block's size is taken.
        Tamb::PersistStreamPtr w;
        Tamb::OpenPersistWrite(w, block, kMagic, uVersion);
        if (t.Persist(w.Get()))
            std::abort();
    }
    Bytes b(block->GetSize());
    block->Read(0, b.data(), b.size());
    return b;
}

uint32_t MapsHash(Kesh::Terrain& t)
{
    // Heights take two bytes a sample and types one a cell, so a 33 x 33 map hashes 2178 and 1024
    // bytes, then the pair of results.
    uint32_t v[2] = {
        Tamb::XXHash32(t.GetHeightMap(), size_t(t.GetHMapWidth()) * t.GetHMapHeight() * 2),
        Tamb::XXHash32(t.GetTypeMap(), size_t(t.GetTMapWidth()) * t.GetTMapHeight()),
    };
    return Tamb::XXHash32(v, sizeof v);
}

void Check(bool b)
{
    if (!b)
        std::abort();
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // Byte 12 gives version 14 and byte 13 wraps round to 2. Magic and version are thus always
    // acceptable, and the rest of the input goes to the record itself.
    const uint32_t uVersion = 2 + data[0] % 13;
    Bytes stream(12);
    const uint32_t header[3] = {kMagic, uVersion, 0};
    std::memcpy(stream.data(), header, 12);
    stream.insert(stream.end(), data + 1, data + size);
    Kesh::Terrain t;
    if (Read(t, stream.data(), stream.size()))
        return;
    const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight()));
    t.RebuildPassability(all, false);
    t.ApplyPassOverrides(all);
    // Taken after the rebuild, so that the hash and the record written next describe the same
    // state.
    const uint32_t uMaps = MapsHash(t);
    const Bytes again = Write(14, t);
    Kesh::Terrain u;
    // The second terrain is not rebuilt: what is compared must come straight from the record. The
    // pass and road grids are not compared.
    Check(Read(u, again.data(), again.size()) == nullptr);
    Check(MapsHash(u) == uMaps);
    Check(u.GetHeightXor()->Hash() == t.GetHeightXor()->Hash());
    Check(u.GetTypeXor()->Hash() == t.GetTypeXor()->Hash());
    Check(u.GetHoles()->Hash() == t.GetHoles()->Hash());
    Check(u.GetForceImpassableGrid()->Hash() == t.GetForceImpassableGrid()->Hash());
    Check(u.GetForcePassableGrid()->Hash() == t.GetForcePassableGrid()->Hash());
}

void Put(const char* szFolder, const char* szName, const Bytes& stream)
{
    // The reverse of Run: the version's low byte sits at offset 4, and 14 gives (14 - 2) % 13 =
    // 12, which Run turns back into 14. The 12 header bytes are dropped because Run writes its
    // own.
    Bytes b{uint8_t((stream[4] - 2) % 13)};
    b.insert(b.end(), stream.begin() + 12, stream.end());
    std::ofstream(std::string(szFolder) + "/" + szName, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Old forms by hand: the sizes, the coded heights and raw types of a terrain, raw xor arrays,
// then the grid objects of the version.
Bytes Old(uint32_t uVersion, Kesh::Terrain& t)
{
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    {
        Tamb::PersistStreamPtr w;
        Tamb::OpenPersistWrite(w, block, kMagic, uVersion);
        int32_t v[9] = {t.GetHMapWidth(),  t.GetHMapHeight(), t.GetTMapWidth(), t.GetTMapHeight(), t.GetPassWidth(),
                        t.GetPassHeight(), t.GetMapWidth(),   t.GetMapHeight(), t.GetBorder()};
        for (int32_t& n : v)
            w->PersistInt32(&n);
        t.PersistHeightMap(w.Get());
        t.PersistTypeMap(w.Get());
        Bytes hx(size_t(t.GetHMapWidth()) * t.GetHMapHeight() * 2, 0), tx(size_t(t.GetTMapWidth()) * t.GetTMapHeight(), 0);
        // Byte 2 is the low byte of the second 16-bit sample, so height xor sample 1 is 0x34 and
        // type xor cell 1 is 7. The terrain's own xor grids are not written here.
        hx[2] = 0x34;
        tx[1] = 7;
        w->PersistRaw(hx.data(), uint32_t(hx.size()));
        w->PersistRaw(tx.data(), uint32_t(tx.size()));
        Tamb::IPersistent* grids[6] = {t.GetHoles(), nullptr, nullptr, t.GetForceImpassableGrid(),
                                       t.GetForcePassableGrid(), t.GetRoadGrid()};
        Kesh::FlagGrid tiled1(t.GetPassWidth(), t.GetPassHeight(), 0), tiled2(t.GetPassWidth(), t.GetPassHeight(), 0);
        tiled1.Set(3, 3, 1);
        // Version 3 stores the terrain's own pass grids; version 2 gets two flag grids of the same
        // size, the first with one cell set.
        grids[1] = uVersion == 3 ? static_cast<Tamb::IPersistent*>(t.GetPassGrid(1)) : &tiled1;
        grids[2] = uVersion == 3 ? static_cast<Tamb::IPersistent*>(t.GetPassGrid(2)) : &tiled2;
        // From version 4 on only slots 3 and 4, the two force grids, are written; older versions
        // write all six in slot order.
        const int nFirst = uVersion >= 4 ? 3 : 0, nLast = uVersion >= 4 ? 4 : 5;
        for (int k = nFirst; k <= nLast; ++k)
            w->PersistObject(grids[k]);
    }
    Bytes b(block->GetSize());
    block->Read(0, b.data(), b.size());
    return b;
}

void WriteSeeds(const char* szFolder)
{
    struct Map
    {
        const char* szName;
        int32_t w, h, border;
    } maps[] = {{"small", 9, 7, 0}, {"corner", 2, 2, 0}, {"wide", 33, 17, 100}};
    for (const Map& m : maps)
    {
        Kesh::Terrain t;
        if (t.Init(m.w, m.h, m.border))
            std::abort();
        for (int32_t k = 0; k < m.w * m.h; ++k)
            t.GetHeightMap()[k] = uint16_t(k * 977 % 4000);
        for (int32_t k = 0; k < (m.w - 1) * (m.h - 1); ++k)
            t.GetTypeMap()[k] = uint8_t(k % 4);
        t.ResetPassGrids();
        t.GetForceImpassableGrid()->Set(2, 2, 1);
        // Only the 33-wide map gets xor and hole entries, and only it is written in the old forms
        // below.
        if (m.w >= 30)
        {
            t.GetHeightXor()->Set(1, 1, 9);
            t.GetHoles()->Set(0, 1, 1);
        }
        Put(szFolder, (std::string(m.szName) + "_v14").c_str(), Write(14, t));
        if (m.w < 30)
            continue;
        Put(szFolder, "wide_v5", Old(5, t));
        Put(szFolder, "wide_v3", Old(3, t));
        Put(szFolder, "wide_v2", Old(2, t));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    if (const char* sz = std::getenv("KESH_TERRAIN_SEEDS"))
    {
        WriteSeeds(sz);
        // Leaves before the fuzzing loop can start, so a seed run does nothing else.
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size);
    return 0;
}
