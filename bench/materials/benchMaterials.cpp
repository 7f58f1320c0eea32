// Loading 2,000 materials two ways, each beside a peer doing the same work. From their .mtl
// descriptions: the engine reads and parses each description into its fields, pugixml reads
// and parses the same file and walks its elements into names and numbers. From one binary
// library: the engine opens the library the engine's tools leave (index, records, string pool),
// msgpack-c unpacks the same materials' names, maps, shader and numbers from one file and turns
// them into records. A third row also makes every material of the library, which resolves its
// effects and textures as well: more than the peer does, so that ratio is an upper bound, not
// like work. Files live in /dev/shm. Several rounds (--rounds=N, default 3); the ratios use each side's best
// round.
#include <benchmark/benchmark.h>
#include <msgpack.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchBest.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"

namespace stdfs = std::filesystem;

namespace {

constexpr int kMaterials = 2000;
stdfs::path g_Root;
std::vector<std::string> g_Names;

// Four maps, a shader and a property line; every tenth material has two sub-materials.
std::string Description(int i)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "m%04d", i);
    const std::string s(sz);
    std::string x = "<Material>\n  <BaseColorMap Name=\"" + s + "_bc.dds\"/>\n  <NormalMap Name=\"" + s +
                    "_nm.dds\"/>\n  <RMMap Name=\"" + s + "_rm.dds\"/>\n  <AOMap Name=\"Common/ao" +
                    std::to_string(i % 7) + ".dds\"/>\n  <Shader Name=\"mesh\"/>\n  <Property Opacity=\"" +
                    std::to_string(50 + i % 51) + "\" CastShadow=\"1\" DepthSmooth=\"" + std::to_string(i % 5) +
                    "\"/>\n";
    if (i % 10 == 0)
        x += "  <Material><Property Opacity=\"7\"/></Material>\n  <Material><BaseColorMap Name=\"" + s +
             "_sub.dds\"/></Material>\n";
    return x + "</Material>\n";
}

void WriteText(const stdfs::path& p, const std::string& s)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

void BM_LibraryOpen(benchmark::State& state)
{
    for (auto _ : state)
    {
        Vell::MaterialManager m;
        benchmark::DoNotOptimize(m.LoadBinaryLibraries(nullptr));
    }
}
BENCHMARK(BM_LibraryOpen)->Unit(benchmark::kMillisecond);

void BM_LibraryAllMaterials(benchmark::State& state)
{
    for (auto _ : state)
    {
        Vell::MaterialManager m;
        m.LoadBinaryLibraries(nullptr);
        for (const std::string& s : g_Names)
            benchmark::DoNotOptimize(m.GetMaterial(s.c_str()));
    }
}
BENCHMARK(BM_LibraryAllMaterials)->Unit(benchmark::kMillisecond);

// What a text reader keeps of one description: names and numbers.
struct Parsed
{
    std::vector<std::string> maps;
    std::string shader;
    int nOpacity = 100, nCastShadow = 0, nDepthSmooth = 0, nSubs = 0;
};

void Walk(const pugi::xml_node& n, Parsed& p)
{
    for (const pugi::xml_node& c : n.children())
    {
        const std::string_view e = c.name();
        if (e == "Material")
        {
            ++p.nSubs;
            Parsed sub;
            Walk(c, sub);
        }
        else if (e == "Shader")
            p.shader = c.attribute("Name").as_string();
        else if (e == "Property")
        {
            p.nOpacity = c.attribute("Opacity").as_int(p.nOpacity);
            p.nCastShadow = c.attribute("CastShadow").as_int(p.nCastShadow);
            p.nDepthSmooth = c.attribute("DepthSmooth").as_int(p.nDepthSmooth);
        }
        else
            p.maps.emplace_back(c.attribute("Name").as_string());
    }
}

void BM_PugixmlDescriptions(benchmark::State& state)
{
    for (auto _ : state)
    {
        int nSubs = 0;
        for (int i = 0; i < kMaterials; ++i)
        {
            pugi::xml_document doc;
            if (!doc.load_file((g_Root / "Materials" / g_Names[size_t(i)]).c_str()))
                state.SkipWithError("pugixml refused a description");
            Parsed p;
            Walk(doc.child("Material"), p);
            nSubs += p.nSubs;
        }
        benchmark::DoNotOptimize(nSubs);
    }
}
BENCHMARK(BM_PugixmlDescriptions)->Unit(benchmark::kMillisecond);

void BM_EngineDescriptions(benchmark::State& state)
{
    for (auto _ : state)
    {
        size_t nSubs = 0;
        for (int i = 0; i < kMaterials; ++i)
        {
            Vell::MaterialPersist desc;
            if (!Vell::ReadMaterialDescription(desc, ("Materials/" + g_Names[size_t(i)]).c_str()))
                state.SkipWithError("the engine refused a description");
            nSubs += desc.m_aSubs.size();
        }
        benchmark::DoNotOptimize(nSubs);
    }
}
BENCHMARK(BM_EngineDescriptions)->Unit(benchmark::kMillisecond);

// The materials as msgpack: an array of [name, [maps], shader, opacity, cast shadow, depth
// smooth, [sub-materials in the same form]].
void PackParsed(msgpack_packer* pk, const std::string& sName, const Parsed& p, const std::vector<Parsed>& subs)
{
    msgpack_pack_array(pk, 7);
    msgpack_pack_str_with_body(pk, sName.data(), sName.size());
    msgpack_pack_array(pk, p.maps.size());
    for (const std::string& m : p.maps)
        msgpack_pack_str_with_body(pk, m.data(), m.size());
    msgpack_pack_str_with_body(pk, p.shader.data(), p.shader.size());
    msgpack_pack_int(pk, p.nOpacity);
    msgpack_pack_int(pk, p.nCastShadow);
    msgpack_pack_int(pk, p.nDepthSmooth);
    msgpack_pack_array(pk, subs.size());
    for (const Parsed& sub : subs)
        PackParsed(pk, std::string(), sub, {});
}

std::string g_sPacked; // the msgpack file's path

struct Record
{
    std::string sName;
    Parsed parsed;
    std::vector<Record> subs;
};

std::string Text(const msgpack_object& o)
{
    return o.type == MSGPACK_OBJECT_STR ? std::string(o.via.str.ptr, o.via.str.size) : std::string();
}

void ToRecord(const msgpack_object& o, Record& r)
{
    if (o.type != MSGPACK_OBJECT_ARRAY || o.via.array.size != 7)
        return;
    const msgpack_object* f = o.via.array.ptr;
    r.sName = Text(f[0]);
    for (uint32_t i = 0; f[1].type == MSGPACK_OBJECT_ARRAY && i < f[1].via.array.size; ++i)
        r.parsed.maps.push_back(Text(f[1].via.array.ptr[i]));
    r.parsed.shader = Text(f[2]);
    r.parsed.nOpacity = int(f[3].via.i64), r.parsed.nCastShadow = int(f[4].via.i64), r.parsed.nDepthSmooth = int(f[5].via.i64);
    for (uint32_t i = 0; f[6].type == MSGPACK_OBJECT_ARRAY && i < f[6].via.array.size; ++i)
        ToRecord(f[6].via.array.ptr[i], r.subs.emplace_back());
    r.parsed.nSubs = int(r.subs.size());
}

void BM_MsgpackLibrary(benchmark::State& state)
{
    std::vector<char> bytes;
    for (auto _ : state)
    {
        // Read the file, unpack it, make the records.
        FILE* f = std::fopen(g_sPacked.c_str(), "rb");
        if (!f)
        {
            state.SkipWithError("no msgpack file");
            break;
        }
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        msgpack_unpacked u;
        msgpack_unpacked_init(&u);
        std::vector<Record> records;
        if (msgpack_unpack_next(&u, bytes.data(), n, nullptr) == MSGPACK_UNPACK_SUCCESS &&
            u.data.type == MSGPACK_OBJECT_ARRAY)
        {
            records.resize(u.data.via.array.size);
            for (uint32_t i = 0; i < u.data.via.array.size; ++i)
                ToRecord(u.data.via.array.ptr[i], records[i]);
        }
        msgpack_unpacked_destroy(&u);
        if (records.size() != size_t(kMaterials))
            state.SkipWithError("msgpack lost records");
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_MsgpackLibrary)->Unit(benchmark::kMillisecond);

// The descriptions as pugixml reads them, written as the peer's binary library.
void WritePackedLibrary()
{
    msgpack_sbuffer sb;
    msgpack_sbuffer_init(&sb);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sb, msgpack_sbuffer_write);
    msgpack_pack_array(&pk, kMaterials);
    for (int i = 0; i < kMaterials; ++i)
    {
        pugi::xml_document doc;
        doc.load_file((g_Root / "Materials" / g_Names[size_t(i)]).c_str());
        Parsed p;
        std::vector<Parsed> subs;
        for (const pugi::xml_node& c : doc.child("Material").children("Material"))
            Walk(c, subs.emplace_back());
        Walk(doc.child("Material"), p);
        PackParsed(&pk, g_Names[size_t(i)], p, subs);
    }
    g_sPacked = (g_Root / "library.msgpack").string();
    if (FILE* f = std::fopen(g_sPacked.c_str(), "wb"))
    {
        std::fwrite(sb.data, 1, sb.size, f);
        std::fclose(f);
    }
    msgpack_sbuffer_destroy(&sb);
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    g_Root = stdfs::path("/dev/shm") / ("kesh_bench_materials_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root / "Materials");
    stdfs::create_directories(g_Root / "BinAssets");
    for (int i = 0; i < kMaterials; ++i)
    {
        char sz[32];
        std::snprintf(sz, sizeof sz, "m%04d.mtl", i);
        g_Names.emplace_back(sz);
        WriteText(g_Root / "Materials" / sz, Description(i));
    }
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, (g_Root.string() + "/").c_str()); // the root names a folder
    FS::SetRoot(fs);
    Vell::RecordingRenderDevice device;
    Vell::g_pRenderDevice = &device;
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    {
        // The library the engine's tools leave: every description read once, then saved.
        Vell::MaterialManager m;
        m.LoadBinaryLibraries(nullptr);
        for (const std::string& s : g_Names)
            m.GetMaterial(s.c_str());
        if (const char* e = m.SaveBinaryLibrary())
        {
            std::fprintf(stderr, "library not saved: %s\n", e);
            return 1;
        }
    }
    {
        Vell::MaterialManager m;
        if (m.LoadBinaryLibraries(nullptr), m.GetLibraryCount() != 1)
        {
            std::fprintf(stderr, "the saved library is not found\n");
            return 1;
        }
    }

    WritePackedLibrary();

    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fXml = reporter.Get("BM_PugixmlDescriptions"), fPack = reporter.Get("BM_MsgpackLibrary");
    std::printf("\n2,000 materials, engine / peer (below 1: the engine is faster):\n");
    if (fXml > 0)
        std::printf("  descriptions read and parsed / pugixml                 %.3f\n",
                    reporter.Get("BM_EngineDescriptions") / fXml);
    if (fPack > 0)
        std::printf("  library opened / msgpack unpacked into records         %.3f\n"
                    "  library, every material made (not like work) / msgpack %.3f\n",
                    reporter.Get("BM_LibraryOpen") / fPack, reporter.Get("BM_LibraryAllMaterials") / fPack);

    Vell::DestroyTextureManager();
    Vell::g_pRenderDevice = nullptr;
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return reporter.Status();
}
