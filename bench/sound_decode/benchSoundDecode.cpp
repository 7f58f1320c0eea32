// Decoding a 60 s stereo Opus file: the engine's OpusFile::Read on the file in a mounted pack
// (the sound opener's path), beside opusdec (opus-tools) decoding the same file to float, its
// output discarded. Each side runs several rounds (--rounds=N, default 5); the ratio uses each
// side's least CPU time (the engine's thread time; opusdec's user + system time less that of its
// least run on a 20 ms file, which is its process start, the opening of the file and a frame).
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "Tamb/sound/sndSoundFile.h"
#include "sndgenEncode.h"

namespace stdfs = std::filesystem;

namespace {

// This is CPU time of the calling thread alone: sleeping, other threads and child processes add
// nothing to it, so PeerRound has to get its figure from wait4 instead.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The pack "bench.opk" holding "long.opus".
bool WritePack(const stdfs::path& dir, const std::string& opus)
{
    Tamb::BlockPtr mem;
    if (Tamb::CreateMemBlock(mem, 4096))
        return false;
    {
        // The inner scope releases the file, the file system and the pool before the block is read
        // back below, so anything they still write on release is in the copied image.
        Tamb::PoolPtr pool;
        Tamb::FileSystemPtr fs;
        if (Tamb::CreateBlockPool(pool, mem) || Tamb::CreatePackFS(fs, pool))
            return false;
        Tamb::BlockPtr f;
        if (fs->Open(f, "long.opus", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) || f->SetSize(opus.size()) ||
            f->Write(0, opus.data(), opus.size()))
            return false;
    }
    std::string bytes(size_t(mem->GetSize()), '\0');
    if (mem->Read(0, bytes.data(), bytes.size()))
        return false;
    std::ofstream(dir / "bench.opk", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

// The clock starts before the open, so opening the sound counts towards the engine's figure.
// Returns -1 when the name does not open.
double EngineRound(uint64_t& uBytes)
{
    const double t0 = ThreadCpuSeconds();
    std::unique_ptr<Tamb::SoundFile> f(Tamb::OpenSoundFileByName("Bench/long"));
    if (!f)
        return -1.0;
    // 11520 floats are 5760 stereo samples, or 120 ms at 48 kHz, the longest an Opus packet can
    // last.
    std::vector<float> buf(11520);
    uBytes = 0;
    for (;;)
    {
        // uBytes is both the total so far and the byte offset of the next read. The buffer is
        // overwritten on each pass, and a read of 0 ends the loop.
        const uint64_t n = f->Read(buf.data(), uBytes, buf.size() * 4);
        if (n == 0)
            break;
        uBytes += n;
    }
    return ThreadCpuSeconds() - t0;
}

double PeerRound(const std::string& sFile)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        execlp("opusdec", "opusdec", "--quiet", "--float", "--rate", "48000", sFile.c_str(), "/dev/null",
               static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the non-zero status makes the parent return -1.
        _exit(127);
    }
    int nStatus = 0;
    rusage ru{};
    // A failed fork is tested first, because wait4 with -1 would wait for any child. The usage
    // filled in is that of this one child, so rounds do not add up.
    if (pid < 0 || wait4(pid, &nStatus, 0, &ru) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return -1.0;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    // Other arguments are ignored, the last --rounds wins, and 0 or text that is not a number
    // gives one round.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));
    const stdfs::path dir = stdfs::path(stdfs::exists("/dev/shm") ? "/dev/shm" : stdfs::temp_directory_path()) /
                            ("kesh_sound_decode_" + std::to_string(getpid()));
    stdfs::create_directories(dir);
    std::vector<float> a = sndgen::Tone(48000, 2, 440.0, 0.25, 60000);
    const std::vector<float> b = sndgen::Tone(48000, 2, 660.0, 0.2, 60000);
    // Samples are interleaved, so the odd indices are the second channel: 440 Hz stays on the left
    // and 660 Hz goes to the right.
    for (size_t i = 1; i < a.size(); i += 2)
        a[i] = b[i];
    const std::string opus = sndgen::OpusFile(a, 2);
    std::ofstream((dir / "long.opus"), std::ios::binary).write(opus.data(), std::streamsize(opus.size()));
    const std::string tiny = sndgen::OpusFile(sndgen::Tone(48000, 2, 440.0, 0.25, 20), 2);
    std::ofstream((dir / "tiny.opus"), std::ios::binary).write(tiny.data(), std::streamsize(tiny.size()));
    // The order matters: the pack must be on disk before its directory becomes the root and it is
    // mounted. The mount name "Bench" is the prefix EngineRound opens. WritePack returns true on
    // success, the FS calls non-zero on failure.
    if (opus.empty() || !WritePack(dir, opus) || FS::BuildFileSystemTree((dir.string() + "/").c_str()) ||
        FS::MountPack("Bench", "bench.opk", "", 0))
    {
        std::fprintf(stderr, "bench_sound_decode: could not set up %s\n", dir.string().c_str());
        return 1;
    }
    double fEngine = 1e30, fPeer = 1e30, fStart = 1e30;
    uint64_t uBytes = 0;
    for (int r = 0; r < nRounds; ++r)
    {
        const double e = EngineRound(uBytes);
        const double p = PeerRound((dir / "long.opus").string());
        const double q = PeerRound((dir / "tiny.opus").string());
        // One failed round ends the run, since its -1 would otherwise win every std::min below.
        if (e < 0 || p < 0 || q < 0 || tiny.empty())
        {
            std::fprintf(stderr, "bench_sound_decode: a round failed (engine %.3f, opusdec %.3f, on 20 ms %.3f)\n", e, p,
                         q);
            return 1;
        }
        fEngine = std::min(fEngine, e);
        fPeer = std::min(fPeer, p);
        fStart = std::min(fStart, q);
    }
    // Guards the division below against a zero or negative divisor.
    if (fPeer <= fStart)
    {
        std::printf("opusdec took no longer on 60 s than on 20 ms: no ratio\n");
        return 1;
    }
    std::printf("60 s stereo Opus (%zu bytes) decoded to float, %d rounds, least CPU time\n", opus.size(), nRounds);
    std::printf("  OpusFile::Read from a pack  %8.1f ms  (%llu PCM bytes)\n", fEngine * 1e3,
                static_cast<unsigned long long>(uBytes));
    std::printf("  opusdec --float             %8.1f ms, of which %.1f ms its start on a 20 ms file (taken out)\n",
                fPeer * 1e3, fStart * 1e3);
    // For example, 90 ms against 110 ms with a 10 ms start gives 90 / 100 = 0.90; below 1 the
    // engine took less time.
    std::printf("  ratio engine / opusdec      %8.2f\n", fEngine / (fPeer - fStart));
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(dir);
    return 0;
}
