/*
 * Reads the back buffer on the CPU and turns it into image files, in two ways. A single shot is
 * mapped, cropped, scaled if asked, encoded in memory and then saved. An averaged shot sums
 * squared colours into a float buffer owned by the engine: Begin allocates it, samples add to it,
 * and Write or Discard takes it away and frees it. The buffer's pointer and sizes change together
 * under the engine's shot buffer lock. Scripts start and end the averaging directly, while samples
 * go through the request slot and reach the writers installed here.
 */
#include "Vell/core/reScreenshot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/image/imgTga.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaImage.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/rePngWrite.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reRenderDevice.h"
#include "lua/lua.h"


namespace Vell {

namespace {

// Larger requests (a script's size or a huge scene target) are refused rather than allocated:
// 64 Mi pixels is an 8192 x 8192 shot.
constexpr int64_t nMaxShotPixels = int64_t(1) << 26;

constexpr char szPngFailed[] = "write png to mem failed";

bool EncodePng(const uint8_t* pPixels, int32_t nPitch, int32_t w, int32_t h, int32_t nChannels, Tamb::BlockPtr& out)
{
    return EncodePngToBlock(pPixels, nPitch, w, h, nChannels, out);
}

// Callback for WriteSaveFile, which supplies the opened file. pUser must point to the BlockPtr
// holding the encoded bytes, and that pointer has to live until the save call returns.
Tamb::ErrorText CopyInto(Tamb::BlockPtr file, void* pUser)
{
    return Tamb::CopyBlock(*static_cast<Tamb::BlockPtr*>(pUser), file);
}

void WriteShotRequest(const ShotRequest& r)
{
    // Rebuilds the box from the request's six integers, minimum corner first, the order in which
    // RequestScreenshot packs them. The address is passed on when the request had a rectangle;
    // otherwise the null means the whole buffer.
    const Tamb::Box box(Tamb::Point(r.anRect[0], r.anRect[1], r.anRect[2]),
                        Tamb::Point(r.anRect[3], r.anRect[4], r.anRect[5]));
    DoWriteScreenshot(r.sPath.c_str(), int32_t(r.uWidth), int32_t(r.uHeight), r.bHasRect ? &box : nullptr,
                      r.nQuality, r.bAlpha);
}

void AddShotSampleRequest(const ShotRequest&)
{
    if (g_pEngine)
        g_pEngine->AddShotSample();
}

// Takes the accumulation out of the engine; the caller frees it.
float* TakeShotBuffer(Engine& e, int32_t& w, int32_t& h)
{
    // Pointer and sizes are swapped out in one locked step, so a sample being added either
    // finishes before the buffer leaves or finds none. Afterwards the engine has no reference to
    // it, and a second call returns null with size 0 x 0.
    std::lock_guard<std::mutex> lock(e.m_ShotBufferLock);
    float* p = e.m_pShotBuffer;
    w = e.m_nShotWidth;
    h = e.m_nShotHeight;
    e.m_pShotBuffer = nullptr;
    e.m_nShotWidth = e.m_nShotHeight = 0;
    return p;
}

// The pixel and sum buffers come from malloc, so a unique_ptr needs this in place of its default
// delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

} // namespace

// The result is half-open: x1 and y1 lie one past the last pixel. In a 1920 x 1080 buffer, a
// rectangle from (-10, 100) to (500, 2000) becomes x 0 to 500 and y 100 to 1080, a shot of 500 x
// 980.
ShotRegion GetShotRegion(int32_t nWidth, int32_t nHeight, const Tamb::Box* pRect)
{
    ShotRegion r;
    // The differences are taken in 64 bits because extreme corners from a script could overflow
    // 32.
    if (pRect && int64_t(pRect->max.x) - pRect->min.x > 0 && int64_t(pRect->max.y) - pRect->min.y > 0)
    {
        r.x0 = std::clamp(pRect->min.x, 0, std::max(nWidth - 1, 0));
        r.y0 = std::clamp(pRect->min.y, 0, std::max(nHeight - 1, 0));
        r.x1 = std::clamp(pRect->max.x, 0, std::max(nWidth, 0));
        r.y1 = std::clamp(pRect->max.y, 0, std::max(nHeight, 0));
    }
    else
    {
        r.x1 = std::max(nWidth, 0);
        r.y1 = std::max(nHeight, 0);
    }
    return r;
}

void ResampleShot(const uint8_t* pSrc, int64_t nPitch, int32_t rw, int32_t rh, uint8_t* pDst, int32_t ow, int32_t oh)
{
    if (rw <= 0 || rh <= 0 || ow <= 0 || oh <= 0)
        return;
    // One less than the counts, so the first and last samples meet the source's edges: 4 columns
    // scaled to 7 step by 3/6 = 0.5, and column 3 reads at 1.5, halfway between source columns 1
    // and 2. A single output row or column takes the source's first.
    const float fStepY = oh > 1 ? float(rh - 1) / float(oh - 1) : 0.0f;
    const float fStepX = ow > 1 ? float(rw - 1) / float(ow - 1) : 0.0f;
    for (int32_t row = 0; row < oh; ++row)
    {
        // Positions from the index rather than a running sum, which drifts off the last row or
        // column; the last of several lands on the source's last exactly.
        const float fy = row == oh - 1 && oh > 1 ? float(rh - 1) : float(row) * fStepY;
        // The position is capped because float rounding could carry it past the last row. The last
        // output row uses the same row as top and bottom, so nothing beyond the source is read.
        const int32_t r0 = std::min(int32_t(fy), rh - 1);
        const float tr = fy - std::floor(fy);
        const int32_t r1 = row == oh - 1 ? r0 : std::min(r0 + 1, rh - 1);
        const uint8_t* pTop = pSrc + r0 * nPitch;
        const uint8_t* pBottom = pSrc + r1 * nPitch;
        uint8_t* pOut = pDst + int64_t(row) * ow * 4;
        for (int32_t col = 0; col < ow; ++col)
        {
            const float fx = col == ow - 1 && ow > 1 ? float(rw - 1) : float(col) * fStepX;
            const int32_t c0 = std::min(int32_t(fx), rw - 1);
            const int32_t c1 = std::min(c0 + 1, rw - 1);
            const float tc = fx - std::floor(fx);
            for (int32_t k = 0; k < 4; ++k)
            {
                const float t0 = pTop[c0 * 4 + k], b0 = pBottom[c0 * 4 + k];
                const float a = t0 + (b0 - t0) * tr;
                float v = a;
                if (col != ow - 1)
                {
                    const float t1 = pTop[c1 * 4 + k], b1 = pBottom[c1 * 4 + k];
                    const float b = t1 + (b1 - t1) * tr;
                    v = a + (b - a) * tc;
                }
                // The cast drops the fraction: 127.9 becomes 127.
                pOut[col * 4 + k] = uint8_t(std::clamp(int32_t(v), 0, 255));
            }
        }
    }
}

// Success is a null result with the block in out; any failure leaves out null. nQuality matters to
// JPEG alone and bAlpha to TGA alone. The PNG branches rearrange pPixels in place, so the pixels
// can't be encoded a second time afterwards.
Tamb::ErrorText EncodeShot(const char* szExt, uint8_t* pPixels, int32_t ow, int32_t oh, int32_t nFormat,
                           int32_t nQuality, bool bAlpha, Tamb::BlockPtr& out)
{
    const int32_t nPitch = ow * 4;
    out = nullptr;
    if (std::strcmp(szExt, ".jpg") == 0)
    {
        Tamb::BlockPtr source = new Tamb::CStaticMemBlock(pPixels, uint64_t(nPitch) * uint64_t(oh));
        Tamb::BlockPtr target = new Tamb::CMemBlock(0x4000);
        if (Tamb::ErrorText e = CompressJpeg(source, target, ow, oh, nQuality, nPitch))
            return e;
        out = target;
        return nullptr;
    }
    if (std::strcmp(szExt, ".png") == 0)
    {
        Tamb::BlockPtr png;
        if (nFormat == 3)
        {
            // PNG wants R G B A, so the first and third bytes trade places. Alpha is forced to
            // opaque, as whatever the back buffer holds there would otherwise make parts of the
            // picture transparent.
            for (int64_t i = 0, n = int64_t(ow) * oh; i < n; ++i)
            {
                uint8_t* p = pPixels + i * 4;
                std::swap(p[0], p[2]);
                p[3] = 255;
            }
            if (!EncodePng(pPixels, nPitch, ow, oh, 4, png))
                return szPngFailed;
        }
        else
        {
            // Three channels of the first three bytes of each pixel, packed in place.
            for (int64_t i = 0, n = int64_t(ow) * oh; i < n; ++i)
            {
                // All three bytes are read before any is written, because source and target
                // overlap: pixel 1 is read from bytes 4 to 6 and written to 3 to 5. Walking
                // forward is what makes this work, since the write position i * 3 never passes the
                // read position i * 4.
                const uint8_t b = pPixels[i * 4], g = pPixels[i * 4 + 1], r = pPixels[i * 4 + 2];
                pPixels[i * 3] = r;
                pPixels[i * 3 + 1] = g;
                pPixels[i * 3 + 2] = b;
            }
            if (!EncodePng(pPixels, ow * 3, ow, oh, 3, png))
                return szPngFailed;
        }
        out = png;
        return nullptr;
    }
    if (std::strcmp(szExt, ".tga") == 0)
    {
        Tamb::BlockPtr target = new Tamb::CMemBlock(0x4000);
        if (Tamb::ErrorText e = Tamb::EncodeTga(target, pPixels, ow, oh, nPitch, 32, bAlpha))
            return e;
        out = target;
        return nullptr;
    }
    return Tamb::errInvalidParameter;
}

void DoWriteScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pRect,
                       int32_t nQuality, bool bAlpha)
{
    // At least one character must stand before the four of the extension, so a bare ".png" is
    // ignored without a message.
    const size_t uLen = szPath ? std::strlen(szPath) : 0;
    if (uLen <= 4)
        return;
    char szExt[5] = {};
    // The cast matters for paths with non-ASCII bytes: tolower is undefined for negative values
    // other than EOF.
    for (int32_t i = 0; i < 4; ++i)
        szExt[i] = char(std::tolower(static_cast<unsigned char>(szPath[uLen - 4 + size_t(i)])));
    if (std::strcmp(szExt, ".jpg") != 0 && std::strcmp(szExt, ".png") != 0 && std::strcmp(szExt, ".tga") != 0)
    {
        KESH_LOG(g_LogDebug, "unsupported screenshots file type \"%s\"", szPath + uLen - 4);
        return;
    }
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const int32_t hBack = d->GetBackbuffer();
    const int32_t nFormat = d->GetRenderTargetFormat(hBack);
    int32_t W = 0, H = 0;
    d->GetRenderTargetSize(hBack, W, H);
    const ShotRegion region = GetShotRegion(W, H, pRect);
    const int32_t rw = region.Width(), rh = region.Height();
    if (rw == 0 || rh == 0)
        return;
    // Each side falls back on its own: a width of 640 with height 0 on a 1920 x 1080 region gives
    // 640 x 1080, so proportions are not kept. Negative sizes are refused below, and the product
    // is taken in 64 bits so that it can't overflow before the limit is compared.
    const int32_t ow = nWidth != 0 ? nWidth : rw, oh = nHeight != 0 ? nHeight : rh;
    if (ow <= 0 || oh <= 0 || int64_t(ow) * oh > nMaxShotPixels)
    {
        KESH_LOG(g_LogDebug, "[DoWriteScreenshot] No screenshot of %d x %d pixels: '%s'", ow, oh, szPath);
        return;
    }

    // The whole level is mapped (every device maps that) and the region read from it.
    int32_t nPitch = 0;
    void* pData = nullptr;
    // From here on, each way out has to unmap the image, including the early one below.
    d->MapImage2D(hBack, 0, 0, 0, 0, 0, 0, mfRead, nPitch, pData);
    if (!pData)
        return;
    std::unique_ptr<uint8_t, FreeDeleter> pixels(static_cast<uint8_t*>(std::malloc(size_t(ow) * size_t(oh) * 4)));
    // A row shorter than four bytes per pixel means the mapped data can't be read as the copy and
    // the scaling assume.
    if (!pixels || int64_t(nPitch) < int64_t(W) * 4)
    {
        d->UnmapImage2D(hBack, 0, 0);
        return;
    }
    const uint8_t* pRegion = static_cast<const uint8_t*>(pData) + int64_t(region.y0) * nPitch + int64_t(region.x0) * 4;
    // Copied row by row because the mapped rows may be padded: nPitch can be larger than the
    // packed ow * 4.
    if (ow == rw && oh == rh)
        for (int32_t y = 0; y < oh; ++y)
            std::memcpy(pixels.get() + int64_t(y) * ow * 4, pRegion + int64_t(y) * nPitch, size_t(ow) * 4);
    else
        ResampleShot(pRegion, nPitch, rw, rh, pixels.get(), ow, oh);
    // Unmapped as soon as the pixels are copied, so the back buffer isn't held during encoding and
    // disk work.
    d->UnmapImage2D(hBack, 0, 0);

    Tamb::BlockPtr encoded;
    if (Tamb::ErrorText e = EncodeShot(szExt, pixels.get(), ow, oh, nFormat, nQuality, bAlpha, encoded))
    {
        if (std::strcmp(szExt, ".jpg") == 0)
            KESH_LOG(g_LogDebug, "[Engine] Unable to compress JPEG image %s", szPath);
        else
            KESH_LOG(g_LogDebug, "[Engine] Unable to encode image %s: %s", szPath, e);
        return;
    }
    if (Tamb::ErrorText e = Kesh::WriteSaveFile(szPath, &CopyInto, &encoded))
        KESH_LOG(g_LogDebug, "[DoWriteScreenshot] Unable to open file '%s' for writing: %s", szPath, e);
}

bool Engine::AddShotSample()
{
    // Held over the whole sum: a buffer taken and freed by the game thread halfway through would
    // leave pSum dangling.
    std::lock_guard<std::mutex> lock(m_ShotBufferLock);
    RenderDevice* d = g_pRenderDevice;
    if (!m_pShotBuffer || !d)
        return false;
    const int32_t hBack = d->GetBackbuffer();
    int32_t W = 0, H = 0;
    d->GetRenderTargetSize(hBack, W, H);
    int32_t nPitch = 0;
    void* pData = nullptr;
    d->MapImage2D(hBack, 0, 0, 0, 0, 0, 0, mfRead, nPitch, pData);
    if (!pData)
        return false;
    if (int64_t(nPitch) >= int64_t(W) * 4)
    {
        // The back buffer may differ in size from the accumulation, for instance after a resize,
        // so just the area both share is added. pSum still steps by the buffer's own width.
        const int32_t nRows = std::min(H, m_nShotHeight), nCols = std::min(W, m_nShotWidth);
        const float fInv = 0.003921569f;
        for (int32_t i = 0; i < nRows; ++i)
        {
            const uint8_t* p = static_cast<const uint8_t*>(pData) + int64_t(i) * nPitch;
            float* pSum = m_pShotBuffer + int64_t(i) * m_nShotWidth * 3;
            for (int32_t j = 0; j < nCols; ++j, p += 4, pSum += 3)
                for (int32_t k = 0; k < 3; ++k)
                {
                    // Squares are summed so that the final root gives a root mean square. A byte
                    // of 128 adds about 0.252. The fourth byte is skipped and the channels keep
                    // the back buffer's order.
                    const float f = float(p[k]) * fInv;
                    pSum[k] += f * f;
                }
        }
    }
    d->UnmapImage2D(hBack, 0, 0);
    return true;
}

void BeginShotAccumulation()
{
    Engine* e = g_pEngine;
    RenderDevice* d = g_pRenderDevice;
    if (!e || !d)
        return;
    // Remembered for the whole accumulation: RequestShotSample copies it into each request, which
    // decides the call of WriteDueScreenshot that takes the sample.
    e->m_bSpecialShotUI = Kesh::Vars::vell_InterfaceInScreenshot.m_nValue > 0 ? 1 : 0;
    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(e->m_bSpecialShotUI ? d->GetBackbuffer() : e->m_hSceneTarget, w, h);
    float* p = nullptr;
    if (w > 0 && h > 0 && int64_t(w) * h <= nMaxShotPixels)
    {
        // Twelve bytes per pixel, so the pixel limit above caps this at 768 MiB.
        const size_t uBytes = size_t(w) * size_t(h) * 3 * sizeof(float);
        p = static_cast<float*>(std::malloc(uBytes));
        if (p)
            std::memset(p, 0x37, uBytes); // about 1e-5 in every float: a start near zero
    }
    // A refused size or failed allocation ends as no buffer at all: samples are then turned down
    // and WriteAveragedShot returns without writing.
    if (!p)
        w = h = 0;
    int32_t nOldW = 0, nOldH = 0;
    // An accumulation that was never ended is freed here. This has to come before the lock below,
    // because TakeShotBuffer takes the same non-recursive mutex.
    std::free(TakeShotBuffer(*e, nOldW, nOldH));
    std::lock_guard<std::mutex> lock(e->m_ShotBufferLock);
    e->m_pShotBuffer = p;
    e->m_nShotWidth = w;
    e->m_nShotHeight = h;
}

void DiscardShotAccumulation()
{
    if (!g_pEngine)
        return;
    int32_t w = 0, h = 0;
    std::free(TakeShotBuffer(*g_pEngine, w, h));
}

Tamb::ErrorText WriteAveragedShot(const char* szPath, double fCount)
{
    if (!g_pEngine)
        return nullptr;
    int32_t w = 0, h = 0;
    // The buffer is taken before the count and the path are checked, so every return below frees
    // it, and a failed write can't be tried again with the same samples.
    const std::unique_ptr<float, FreeDeleter> sums(TakeShotBuffer(*g_pEngine, w, h));
    if (!sums)
        return nullptr;
    // A count below one has no average (and 1/0 no byte).
    if (!(fCount >= 1.0))
        return Tamb::errInvalidParameter;
    std::string sFolder, sName, sExt;
    FS::SplitPath(szPath ? szPath : "", sFolder, sName, sExt);
    const bool bTga = sExt == ".tga", bPng = sExt == ".png";
    if (!bTga && !bPng)
        return nullptr;

    const size_t n = size_t(w) * size_t(h) * 3;
    std::unique_ptr<uint8_t, FreeDeleter> image(static_cast<uint8_t*>(std::malloc(n)));
    if (!image)
        return Tamb::errFailed;
    // Undoes the summing: two samples of 100 and 200 give sqrt((100 * 100 + 200 * 200) / 2) =
    // 158.1, stored as 158.
    const float fInv = 1.0f / float(fCount);
    for (size_t i = 0; i < n; ++i)
    {
        // More samples than the count make values above 255, which wrap.
        const double v = std::floor(double(255.0f * std::sqrt(sums.get()[i] * fInv)));
        // The cap keeps the conversion to an integer defined for huge sums.
        image.get()[i] = uint8_t(uint64_t(std::min(v, 1e15)) & 0xFF);
    }
    Tamb::BlockPtr encoded;
    if (bTga)
    {
        encoded = new Tamb::CMemBlock(0x4000);
        if (Tamb::ErrorText e = Tamb::EncodeTga(encoded, image.get(), w, h, w * 3, 24, false))
            return e;
    }
    else
    {
        // The sums kept the back buffer's channel order, which the TGA branch passes on as it is;
        // PNG needs the first and third bytes exchanged.
        for (size_t i = 0; i < n; i += 3)
            std::swap(image.get()[i], image.get()[i + 2]);
        if (!EncodePng(image.get(), w * 3, w, h, 3, encoded))
            return szPngFailed;
    }
    return Kesh::WriteSaveFile(szPath, &CopyInto, &encoded);
}

void InstallScreenshotWriters()
{
    // After this, WriteDueScreenshot hands ordinary requests to the first function and sample
    // requests to the second.
    SetShotWriters(&WriteShotRequest, &AddShotSampleRequest);
}

// ---- script functions -------------------------------------------------------------------------

int l_BeginUpsampledScreenshot(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "Vell::l_BeginUpsampledScreenshot", "", 1);
        lua_pushnil(L);
        return 1;
    }
    BeginShotAccumulation();
    return 0;
}

int l_AddUpsampledScreenshotSample(lua_State* L)
{
    int32_t x = 0, y = 0;
    // LuaGetInt returns non-zero when the argument can't be read, so any true term here rejects
    // the call.
    if (lua_gettop(L) != 2 || Kesh::LuaGetInt(L, 1, x) || Kesh::LuaGetInt(L, 2, y))
    {
        Kesh::LuaReportError(L, "Vell::l_AddUpsampledScreenshotSample", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // Nothing is sampled yet: this posts a request, and the sample is added when
    // WriteDueScreenshot handles it. A second call before then replaces the first, so a script
    // should wait a frame between samples.
    if (g_pEngine)
        g_pEngine->RequestShotSample(x, y);
    return 0;
}

int l_EndUpsampledScreenshot(lua_State* L)
{
    const int n = lua_gettop(L);
    bool bOk = n >= 1 && n <= 3 && lua_type(L, 1) == LUA_TSTRING;
    for (int i = 2; bOk && i <= n; ++i)
        bOk = lua_type(L, i) == LUA_TNUMBER;
    if (!bOk)
    {
        Kesh::LuaReportError(L, "Vell::l_EndUpsampledScreenshot", "", 1);
        lua_pushnil(L);
        return 1;
    }
    DiscardShotAccumulation();
    return 0;
}

int l_EndAAMotionBlurScreenshot(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 2 || n > 3 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TNUMBER ||
        (n == 3 && lua_type(L, 3) != LUA_TBOOLEAN))
    {
        Kesh::LuaReportError(L, "Vell::l_EndAAMotionBlurScreenshot", "", 1);
        lua_pushnil(L);
        return 1;
    }
    const char* szPath = lua_tostring(L, 1);
    // The count is rounded down, so 16.7 divides by 16 and 0.5 becomes 0, which is an error. The
    // script receives the error text, or no value at all on success.
    if (Tamb::ErrorText e = WriteAveragedShot(szPath, std::floor(double(lua_tonumber(L, 2)))))
    {
        lua_pushstring(L, e);
        return 1;
    }
    return 0;
}

int l_BeginAAMotionBlurMovie(lua_State*)
{
    return 0;
}

int l_EndAAMotionBlurMovie(lua_State*)
{
    return 0;
}

} // namespace Vell
