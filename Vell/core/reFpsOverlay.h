// The frame-rate counter drawn over the finished frame: frames per second or the mean frame time
// in seven-segment glyphs, coloured by the frame time, with a bar comparing CPU and GPU time.
// Render thread only; resources and statistics are process-wide.
#pragma once

#include <cstdint>

namespace Vell {

// The per-frame entry ("vell.FpsCounter" 0 draws nothing but still counts the frame).
void DrawFrameRateOverlay();
// Counts one frame and returns the mean frame time (10 us units) of the last closed window of
// at least 300.01 ms; 0 until the first closes. The At form takes the clock reading.
int32_t UpdateFrameTimeStats();
int32_t UpdateFrameTimeStatsAt(int32_t nNow);
// The draw of one frame for a given mean frame time.
void DrawFrameRateOverlayFor(int32_t nMeanTime);
// The number in glyphs: nDigits 0 takes as many as the value has.
void DrawFrameRateDigits(int32_t nValue, int32_t nDigits, uint32_t uColor);
void DrawFrameRateGlyph(int32_t nGlyph, int32_t nCell, bool bBackdrop);
void DrawUtilizationBar();
void ReleaseFrameRateOverlay();

// Packed 0xAARRGGBB colour of a mean frame time.
uint32_t GetFrameRateColor(int32_t nMeanTime);
// "Bar" of a CPU and a GPU time.
void GetUtilizationBarValue(int32_t nCpu, int32_t nGpu, float* pOut4);
// The first index and index count of a glyph (0-9 digits, 10 a "1."-like mark, 11 a bar).
void GetFrameRateGlyphRange(int32_t nGlyph, int32_t& nFirst, int32_t& nCount);
// Where glyph cells and the bar are placed: the client box corner plus the corner offset.
void GetFrameRateOverlayOrigin(float& fX, float& fY);

} // namespace Vell
