// Screenshots: the back buffer, or a rectangle of it scaled to a size, to a JPEG, PNG or TGA
// file; the averaged screenshot summed over many frames; and their script functions.
#pragma once

#include <cstdint>
#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"

struct lua_State;

namespace Tamb {
struct Box;
}

namespace Vell {

// The part of a W x H back buffer a rectangle captures: the whole buffer without a rectangle
// or for one without positive width and height, else the rectangle clamped to the buffer.
struct ShotRegion
{
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t Width() const { return x1 > x0 ? x1 - x0 : 0; }
    int32_t Height() const { return y1 > y0 ? y1 - y0 : 0; }
};
ShotRegion GetShotRegion(int32_t nWidth, int32_t nHeight, const Tamb::Box* pRect);

// Bilinear scaling of rw x rh 4-byte pixels (rows nPitch apart) to ow x oh packed rows; the
// corners map onto the corners.
void ResampleShot(const uint8_t* pSrc, int64_t nPitch, int32_t rw, int32_t rh, uint8_t* pDst, int32_t ow,
                  int32_t oh);

// Encodes ow x oh 4-byte pixels (B G R A when nFormat is the back buffer's usual 3) in memory as
// the file type of szExt (".jpg", ".png" or ".tga", lower case). The pixels may be changed.
Tamb::ErrorText EncodeShot(const char* szExt, uint8_t* pPixels, int32_t ow, int32_t oh, int32_t nFormat,
                           int32_t nQuality, bool bAlpha, Tamb::BlockPtr& out);

// Writes the back buffer to a file chosen by the path's last four characters (any case); width
// and height 0 take the captured region's. Encoded in memory first: a failure leaves an older
// file as it was and is logged. Render thread.
void DoWriteScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pRect,
                       int32_t nQuality, bool bAlpha);

// The averaged screenshot (game thread): Begin sizes the buffer after the back buffer (with the
// interface) or the scene target; Write stores the root mean square of the samples as ".png" or
// ".tga" (the extension as it stands) and, like Discard, frees the buffer. Write's result is
// the error text, null when nothing failed.
void BeginShotAccumulation();
void DiscardShotAccumulation();
Tamb::ErrorText WriteAveragedShot(const char* szPath, double fCount);

// Hands the frame's due requests to these writers (the renderer's start).
void InstallScreenshotWriters();

int l_BeginUpsampledScreenshot(lua_State* L);
int l_AddUpsampledScreenshotSample(lua_State* L);
int l_EndUpsampledScreenshot(lua_State* L);
int l_EndAAMotionBlurScreenshot(lua_State* L);
int l_BeginAAMotionBlurMovie(lua_State* L);
int l_EndAAMotionBlurMovie(lua_State* L);

} // namespace Vell
