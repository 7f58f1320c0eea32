// Texture payloads of every kind through the table's upload, on a recording device that keeps
// the mapped pixels at a padded pitch. Input: kind, format, width, height, mips, flags, the data
// offset of a Radiance header, then the payload.
#include <cstdint>
#include <cstring>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/device/reRecordingDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Debug::g_bVerbose = false;
    g_LogRender.m_bEnabled = 0;
    static const uint8_t s_aKinds[] = {Vell::tfkTga, Vell::tfkDds, Vell::tfkPtc, Vell::tfkJpg, Vell::tfkQxt,
                                       Vell::tfkHdr};
    static const int32_t s_aFormats[] = {0, 1, 2, 3, 9, 11, 14, 19, 22, 41, 42, 45, 40, 15};
    if (size < 8)
        return 0;
    // The device supports every format (the Direct3D 11 kind), so Radiance targets exist.
    Vell::RecordingRenderDevice device(Vell::rdtD3D11);
    device.KeepImagePixels(data[5] & 0x0F);
    Vell::g_pRenderDevice = &device;
    {
        if (StrID::GetArenaUsed() > 512 * 1024)
            StrID::Shutdown();
        Vell::CTextureLowLevel table;
        const int32_t nFormat = s_aFormats[data[1] % (sizeof(s_aFormats) / sizeof(s_aFormats[0]))];
        const int32_t w = 1 + data[2] % 64, h = 1 + data[3] % 64, nMips = 1 + data[4] % 7;
        const bool bCube = data[5] & 0x10;
        Vell::TextureHeader header{h, w, nMips, nFormat, data[6], data[5] & (Vell::thfRightToLeft | Vell::thfTopDown)};
        table.GetHeaders().Add("fuzz.hdr", &header);
        const int32_t id = table.AddTexture("fuzz.hdr", Vell::tlmAsync);
        const int32_t hTarget = bCube ? device.CreateTextureCube(w, nMips, nFormat, 0, "fuzz")
                                      : device.CreateTexture2D(w, h, 1, nMips, nFormat, 0, "fuzz");
        if (hTarget != -1)
        {
            Vell::TextureRead read;
            read.nIndex = id;
            read.hTarget = hTarget;
            read.uKind = s_aKinds[data[0] % sizeof(s_aKinds)];
            read.nUploadFlags = (data[5] & 0x20) ? Vell::tufWrite | Vell::tufRaw : Vell::tufWrite;
            read.bCube = bCube ? 1 : 0;
            read.pPayload = data + 8;
            read.nSize = int64_t(size - 8);
            table.Upload(read);
            device.DestroyResource(hTarget);
        }
    }
    Vell::g_pRenderDevice = nullptr;
    return 0;
}
