// A 1280 x 720 VP8 clip of 120 frames (written by ivfgen into /dev/shm) decoded whole: the
// engine's video object, frame by frame on the calling thread as its decode task does (the
// IVF reader, libvpx, the copy into the frame buffer), beside `vpxdec --noblit` (vpx-tools) on
// the same file, the whole program, with its process start taken out (its best run on a one-frame
// 16 x 16 clip). The clock stands still so that no frame counts as late.
// Rounds alternate the sides (--rounds=N, default 7); the ratio (ours / peer) uses each side's
// best round.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/ui/uiVideoPlayer.h"

namespace {

double Best(int nRounds, const std::function<void()>& f)
{
    double best = 1e30;
    for (int i = 0; i < nRounds; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 7;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));
    constexpr int kFrames = 120;
    const std::string sDir = "/dev/shm/kesh_bench_video_" + std::to_string(getpid());
    const std::string sClip = sDir + "/clip.ivf", sTiny = sDir + "/tiny.ivf";
    if (std::system(("mkdir -p " + sDir + " && " KESH_IVFGEN " " + sClip + " 1280 720 " + std::to_string(kFrames) +
                     " && " KESH_IVFGEN " " + sTiny + " 16 16 1")
                        .c_str()) != 0)
    {
        std::fprintf(stderr, "ivfgen failed\n");
        return 1;
    }
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (sDir + "/").c_str()))
        return 1;
    FS::SetRoot(fs);
    Vell::SetVideoClock([] { return 1000; });
    Debug::g_bVerbose = false;
    int nDecoded = 0, nRc = 0;
    const std::string sCmd = "vpxdec --noblit " + sClip + " > /dev/null 2>&1";
    const std::string sTinyCmd = "vpxdec --noblit " + sTiny + " > /dev/null 2>&1";
    double fOurs = 1e30, fPeer = 1e30, fStart = 1e30;
    // Rounds alternate the sides, so that a busy spell of the machine falls on both.
    for (int r = 0; r < nRounds; ++r)
    {
        fOurs = std::min(fOurs, Best(1, [&] {
            const char* szError = nullptr;
            Vell::Video* v = Vell::CreateVideo("clip.ivf", szError);
            if (!v)
            {
                std::fprintf(stderr, "CreateVideo: %s\n", szError ? szError : "?");
                std::exit(1);
            }
            nDecoded = 1;
            while (Vell::GetVideoState(v) != 3 && Vell::DecodeVideoFrameNow(v))
                ++nDecoded;
            Vell::DestroyVideos();
        }));
        fPeer = std::min(fPeer, Best(1, [&] { nRc |= std::system(sCmd.c_str()); }));
        fStart = std::min(fStart, Best(1, [&] { nRc |= std::system(sTinyCmd.c_str()); }));
    }
    std::printf("1280 x 720, %d frames, best of %d rounds\n", kFrames, nRounds);
    std::printf("decode runs ours %d (the last finds the end)\n", nDecoded);
    const bool bOk = nRc == 0 && fPeer > fStart;
    if (!bOk)
        std::printf("vpxdec (vpx-tools) failed (%d) or its clip took no longer than its start: no ratio\n", nRc);
    else
        std::printf("whole clip: ours %.1f ms (%.2f ms a frame), vpxdec --noblit %.1f ms less its start %.1f ms, "
                    "ratio %.2f\n",
                    fOurs * 1e3, fOurs * 1e3 / kFrames, fPeer * 1e3, fStart * 1e3, fOurs / (fPeer - fStart));
    FS::SetRoot(nullptr);
    std::system(("rm -rf " + sDir).c_str());
    return bOk ? 0 : 1;
}
