// Screenshots as scripts ask for them: any output size, rectangle, quality, alpha switch and file
// ending over a small back buffer held in memory, written into a file system in memory; then an
// averaged shot of a few samples written with any count. Every file that comes out is read back
// by the image reader.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Tamb/fs/fsMount.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaImage.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/device/reRecordingDevice.h"
#include "fuzzMemoryFS.h"

namespace {

struct Reader
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    int16_t Short()
    {
        const uint8_t a = Byte(), b = Byte();
        return int16_t(uint16_t(a | b << 8));
    }
};

void ReadBack(const char* szPath)
{
    Tamb::BlockPtr file;
    if (FS::Open(file, szPath, FS::OpenRead) != nullptr)
        return;
    std::string bytes(size_t(file->GetSize()), '\0');
    if (file->Read(0, bytes.data(), bytes.size()) != nullptr)
        return;
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, bytes.data(), bytes.size(), true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Reader in{pData, uSize};
    const int32_t W = 1 + in.Byte() % 48, H = 1 + in.Byte() % 48;
    // Output sizes up to a few hundred pixels: larger ones run the same code longer.
    const int32_t w = in.Short() % 400, h = in.Short() % 400;
    const uint8_t uFlags = in.Byte();
    const Tamb::Box rect(Tamb::Point(in.Short(), in.Short()), Tamb::Point(in.Short(), in.Short()));
    const int32_t nQuality = int8_t(in.Byte());
    static const char* const s_aPaths[] = {"s.png", "s.JPG", "s.tga", "s.Tga", "s.bmp", ".png", "", "d/s.png"};
    const char* szPath = s_aPaths[(uFlags >> 2) & 7];

    fuzzfs::BuildTree();
    alignas(Vell::Engine) static unsigned char s_Mem[sizeof(Vell::Engine)];
    Vell::Engine* e = new (s_Mem) Vell::Engine;
    Vell::Engine* pSaved = Vell::g_pEngine;
    Vell::g_pEngine = e;
    {
        Vell::RecordingRenderDevice device(Vell::rdtOpenGL, W, H);
        device.KeepImagePixels(uFlags & 0x20 ? 12 : 0);
        device.Init();
        Vell::g_pRenderDevice = &device;
        int32_t nPitch = 0;
        void* p = nullptr;
        device.MapImage2D(device.GetBackbuffer(), 0, 0, 0, 0, 0, 0, Vell::mfWrite, nPitch, p);
        if (p)
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W * 4; ++x)
                    static_cast<uint8_t*>(p)[int64_t(y) * nPitch + x] = in.n ? in.p[size_t(x + y) % in.n] : uint8_t(x ^ y);
        device.UnmapImage2D(device.GetBackbuffer(), 0, 0);

        Vell::DoWriteScreenshot(szPath, w, h, uFlags & 1 ? &rect : nullptr, nQuality, (uFlags & 2) != 0);
        ReadBack(szPath);

        // The averaged shot: a few samples, any count, either ending.
        Vell::BeginShotAccumulation();
        for (int32_t i = uFlags >> 6; i > 0; --i)
            e->AddShotSample();
        const double fCount = double(int8_t(in.Byte()));
        const char* szAveraged = uFlags & 0x10 ? "a.png" : "a.tga";
        Vell::WriteAveragedShot(szAveraged, fCount);
        ReadBack(szAveraged);
        Vell::g_pRenderDevice = nullptr;
    }
    e->~Engine();
    Vell::g_pEngine = pSaved;
    fuzzfs::ReleaseTree();
    return 0;
}
