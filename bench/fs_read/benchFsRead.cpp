// Reads a 64 MiB page-compressed file through FS::Open (transparent decoding, 1 MiB reads) and,
// in the same process, the zstd and lz4 libraries streaming the same contents from a frame file
// of their own (read in their input-sized pieces, decoded into a 1 MiB buffer): what `zstd -d`
// and `lz4 -d` do, without their process start. Frames carry no content checksum, as the pages
// do not. Both sides are timed on the CPU clock of the running thread, best of several runs;
// an untimed run of each checks that it produced the same bytes (length and XXH3).
//
// Usage: bench_fs_read [reps] (default 7).
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "bench/common/benchCommon.h"

#include <fcntl.h>
#include <unistd.h>

#include <lz4frame.h>
#include <lz4hc.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares reading page-compressed files through the engine's file system with streaming the same
// data through libzstd and liblz4. Setup writes one generated buffer four times into a temporary
// folder: two page files and two frame files. Each reader passes its output to a Sink, which
// counts the bytes and, when asked, hashes them. Measure first runs both readers with hashing on,
// then times them with hashing off, and main prints a row per codec and removes the files. Setup
// has to succeed before any reader runs, since they rely on g_sDir and the file system root it
// sets.
constexpr size_t kDataSize = 64u << 20;
constexpr size_t kReadSize = 1u << 20;
// Holds the folder without a trailing slash, so each use adds its own.
std::string g_sDir;

// The fixed seed makes the contents repeat from run to run. Both inner loops test the size before
// each byte, so the last word or noise run may be cut short and the result is exactly kDataSize
// long.
std::vector<uint8_t> MakeData()
{
    // Game-like mix: text with numbers, some binary noise.
    static const char* const kWords[] = {"entity ", "terrain ", "position ", "script ", "render ", "\n", "0.25 ", "pack "};
    std::mt19937 rng(42);
    std::vector<uint8_t> v;
    v.reserve(kDataSize);
    while (v.size() < kDataSize)
    {
        // One round in 16 adds 32 random bytes and the others add a word of about 6 bytes on
        // average, so roughly a quarter of the data is noise: 32 bytes against some 92 of text.
        if (rng() % 16 == 0)
        {
            for (int i = 0; i < 32 && v.size() < kDataSize; ++i)
                v.push_back(uint8_t(rng()));
            continue;
        }
        for (const char* w = kWords[rng() % 8]; *w && v.size() < kDataSize; ++w)
            v.push_back(uint8_t(*w));
    }
    return v;
}

bool WriteFile(const std::string& sPath, const void* p, size_t n)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(p, 1, n, f) == n;
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Stacks a compressing block on a plain file block and writes the data through it. The calls
// return nonzero on failure, and the benchmark aborts then, as it would have nothing valid to
// time.
void WritePageFile(const std::vector<uint8_t>& data, const std::string& sName, bool bZstd)
{
    Tamb::BlockPtr file, page;
    if (FS::Open(file, sName.c_str(), FS::OpenFlagsWriteWholeReadBack))
        std::abort();
    if (bZstd ? Tamb::CreateZstdBlock(page, file, 3) : Tamb::CreateLZ4HCBlock(page, file))
        std::abort();
    if (page->SetSize(data.size()) || page->Write(0, data.data(), data.size()) || page->Flush())
        std::abort();
}

bool Setup()
{
    char tmpl[] = "/tmp/kesh-bench-fs-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_sDir = tmpl;
    Tamb::FileSystemPtr fs;
    // The root is the temporary folder, so the bare name "data.zpg" used here and by
    // ReadThroughRoot is the same file that main later unlinks by its full path.
    Tamb::CreateWinFS(fs, (g_sDir + "/").c_str());
    FS::SetRoot(fs);
    Tamb::RegisterPageCodecs();
    const std::vector<uint8_t> data = MakeData();
    WritePageFile(data, "data.zpg", true);
    WritePageFile(data, "data.lpg", false);
    // The stock tools' settings: zstd level 3; lz4 -9 (HC) with 4 MiB blocks.
    std::vector<uint8_t> z(ZSTD_compressBound(data.size()));
    const size_t nz = ZSTD_compress(z.data(), z.size(), data.data(), data.size(), 3);
    // Zeroed preferences leave the content checksum off; only the level and block size are then
    // changed.
    LZ4F_preferences_t prefs{};
    prefs.compressionLevel = LZ4HC_CLEVEL_DEFAULT;
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    std::vector<uint8_t> l(LZ4F_compressFrameBound(data.size(), &prefs));
    const size_t nl = LZ4F_compressFrame(l.data(), l.size(), data.data(), data.size(), &prefs);
    // nz and nl may hold error codes instead of lengths, so both are tested before they are used
    // as file sizes.
    return !ZSTD_isError(nz) && !LZ4F_isError(nl) && WriteFile(g_sDir + "/data.zst", z.data(), nz) &&
           WriteFile(g_sDir + "/data.lz4", l.data(), nl);
}

// What one side produced: every output piece goes through this.
struct Sink
{
    // Stays false in timed runs, so hashing costs neither side any measured time.
    bool bHash = false;
    uint64_t uBytes = 0;
    // The Sink owns this state and frees it in its destructor. Sinks are passed by reference, as a
    // copy would free the same state twice.
    XXH3_state_t* pState = XXH3_createState();
    Sink() { XXH3_64bits_reset(pState); }
    ~Sink() { XXH3_freeState(pState); }
    void Take(const void* p, size_t n)
    {
        uBytes += n;
        if (bHash)
            XXH3_64bits_update(pState, p, n);
    }
    std::string Work() const
    {
        // The longest text is 20 digits, 13 fixed characters, 16 hex digits and the terminator, 50
        // bytes in all.
        char sz[64];
        std::snprintf(sz, sizeof sz, "%llu bytes, xxh3 %016llx", static_cast<unsigned long long>(uBytes),
                      static_cast<unsigned long long>(XXH3_64bits_digest(pState)));
        return sz;
    }
};

bool ReadThroughRoot(const char* szName, Sink& sink)
{
    // Static, so the allocation falls in the untimed check run and the timed runs reuse the
    // buffer.
    static std::vector<uint8_t> buf(kReadSize);
    Tamb::BlockPtr b;
    if (FS::Open(b, szName, FS::OpenFlagsRead))
        return false;
    const uint64_t uSize = b->GetSize();
    for (uint64_t off = 0; off < uSize; off += buf.size())
    {
        // The last piece is cut to what remains; 64 MiB divides evenly, giving 64 full reads.
        const uint64_t n = std::min<uint64_t>(buf.size(), uSize - off);
        if (b->Read(off, buf.data(), n))
            return false;
        sink.Take(buf.data(), n);
    }
    return true;
}

bool ZstdStream(Sink& sink)
{
    static std::vector<uint8_t> in(ZSTD_DStreamInSize()), out(kReadSize);
    const int fd = open((g_sDir + "/data.zst").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    bool ok = true;
    ssize_t n;
    while (ok && (n = read(fd, in.data(), in.size())) > 0)
    {
        ZSTD_inBuffer ib{in.data(), size_t(n), 0};
        // One input piece can expand to more than the output buffer holds, so the decoder is
        // called until the piece is used up. Each call gets an empty output buffer, and ob.pos
        // says how much it filled.
        while (ib.pos < ib.size)
        {
            ZSTD_outBuffer ob{out.data(), out.size(), 0};
            if (ZSTD_isError(ZSTD_decompressStream(dctx, &ob, &ib)))
            {
                // Leaves the inner loop and, through the outer condition, the reading too, so the
                // context and descriptor are still released below.
                ok = false;
                break;
            }
            sink.Take(out.data(), ob.pos);
        }
    }
    ZSTD_freeDCtx(dctx);
    close(fd);
    return ok;
}

bool LZ4Stream(Sink& sink)
{
    static std::vector<uint8_t> in(64u << 10), out(kReadSize);
    const int fd = open((g_sDir + "/data.lz4").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    LZ4F_dctx* dctx = nullptr;
    LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
    bool ok = true;
    ssize_t n;
    while (ok && (n = read(fd, in.data(), in.size())) > 0)
    {
        size_t pos = 0;
        while (pos < size_t(n))
        {
            // LZ4F_decompress takes both sizes as capacities and overwrites them with the bytes
            // consumed and produced, so they are set afresh for each call and pos advances by what
            // was really taken.
            size_t nIn = size_t(n) - pos, nOut = out.size();
            if (LZ4F_isError(LZ4F_decompress(dctx, out.data(), &nOut, in.data() + pos, &nIn, nullptr)))
            {
                ok = false;
                break;
            }
            pos += nIn;
            sink.Take(out.data(), nOut);
        }
    }
    LZ4F_freeDecompressionContext(dctx);
    close(fd);
    return ok;
}

// Checks what each side produced once, then times them in turn.
void Measure(int nReps, const std::function<bool(Sink&)>& ours, const std::function<bool(Sink&)>& peer,
             Bench::Timing& tOurs, Bench::Timing& tPeer)
{
    // The pairs hold pointers so that the error and work text land in the caller's Timing objects.
    for (auto [f, t] : {std::pair{&ours, &tOurs}, std::pair{&peer, &tPeer}})
    {
        Sink check;
        check.bHash = true;
        if (!(*f)(check))
            t->error = "read failed";
        t->work = check.Work();
    }
    // With either side failed there is nothing to compare, so neither is timed and the error is
    // left for the report.
    if (!tOurs.error.empty() || !tPeer.error.empty())
        return;
    Bench::BestInTurn(nReps, Bench::ThreadCpu, [&] {
        Sink s;
        ours(s);
    }, [&] {
        Sink s;
        peer(s);
    }, tOurs.seconds, tPeer.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and the lower bound turns that, zero and
    // negatives into one repetition.
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!Setup())
    {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    Bench::Header("64 MiB read whole in 1 MiB pieces, root API page file / library on a frame file",
                  "CPU time of the running thread");
    Bench::Timing zpg, zst, lpg, lz4;
    Measure(nReps, [](Sink& s) { return ReadThroughRoot("data.zpg", s); }, ZstdStream, zpg, zst);
    Bench::Row("zstd pages / ZSTD_decompressStream", zpg, "libzstd", zst);
    Measure(nReps, [](Sink& s) { return ReadThroughRoot("data.lpg", s); }, LZ4Stream, lpg, lz4);
    Bench::Row("lz4 pages / LZ4F_decompress", lpg, "liblz4", lz4);
    // The files go first because rmdir removes only an empty folder.
    for (const char* f : {"data.zpg", "data.lpg", "data.zst", "data.lz4"})
        unlink((g_sDir + "/" + f).c_str());
    rmdir(g_sDir.c_str());
    FS::SetRoot(nullptr);
    return Bench::Status();
}
