// Any bytes as an IVF video file, opened as the script function videoNew opens one, on a
// memory file system: every frame decoded and uploaded into a recording device that reads
// each upload. The playback clock stands still, so no frame counts as late.
#include <cstdint>
#include <cstdlib>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/ui/uiVideo.h"
#include "fuzz/fuzzMemoryFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > (1u << 20))
        return 0;
    Debug::g_bVerbose = false;
    g_LogRender.m_bEnabled = 0;
    FS::SetRoot(fuzzfs::NewPack());
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, "In.ivf", FS::OpenFlagsWriteWhole) || b->SetSize(nSize) || (nSize && b->Write(0, pData, nSize)))
            std::abort();
    }
    Vell::RecordingRenderDevice device;
    device.KeepImagePixels(0);
    Vell::g_pRenderDevice = &device;
    Kesh::Vars::vell_VideoLimitsFPS.m_nValue = 1;
    Vell::SetVideoClock([] { return 1000; });
    const char* szError = nullptr;
    if (Vell::Video* v = Vell::CreateVideo("In.ivf", szError))
    {
        v->UpdateFrame();
        for (int i = 0; i < 4096 && Vell::GetVideoState(v) != 3; ++i)
        {
            Vell::DecodeVideoFrameNow(v);
            v->UpdateFrame();
        }
    }
    Vell::DestroyVideos();
    Vell::g_pRenderDevice = nullptr;
    FS::SetRoot(nullptr);
    return 0;
}
