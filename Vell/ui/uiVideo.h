// What the UI needs of a video: its planes bound to a program, its frame size and crop, the
// upload of the next due frame, and its pixel format (0 and 1: planar YUV).
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Vell {

class ShaderEffect;

class Video
{
public:
    virtual ~Video() = default;
    // Sets "tex_Y", "tex_Cb" and "tex_Cr" of the program (-1 when unbinding).
    virtual void Bind(ShaderEffect* pProgram, bool bBind) = 0;
    virtual void GetFrameSize(int32_t& nWidth, int32_t& nHeight) = 0;
    // Left, top, right and bottom insets in texels.
    virtual Tamb::Box GetCropInsets() = 0;
    // True when a frame is available.
    virtual bool UpdateFrame() = 0;
    virtual int32_t GetFormat() = 0;
};

} // namespace Vell
