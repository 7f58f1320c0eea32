// UI text in the draw stream: a line of text cut into word and blank runs, each run a
// `DrawOp::GlyphRun` record whose bitmap (with an outline or a shadow) is rasterized once by a
// task on the "CPU Task" queue and cached under a 64-bit key until the build evicts it.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathPoint.h"

namespace Vell {

namespace UIL {

enum TextEffect : int32_t
{
    nEffectNone = int32_t(0x80000000u),
    nEffectOutline = 1,
    nEffectShadowCopy = 2,
    nEffectShadow = 3,
};

} // namespace UIL

class FontRasterizerTask final : public Tamb::Task
{
public:
    void Run() override;
    ~FontRasterizerTask() override { delete[] m_pPixels; }

    int32_t m_nFontId = -1;
    std::u16string m_sText;
    int32_t m_nWidth = 0, m_nHeight = 0;
    int32_t m_nEffect = UIL::nEffectNone;
    int32_t m_nEffectSize = 0;
    Tamb::Point m_ShadowDir;
    // Published last (release), once the pixels are complete.
    uint8_t* m_pPixels = nullptr;
    uint32_t m_uLastUse = 0;
};

namespace UIL {

uint64_t ComputeGlyphRunKey(const char16_t* pText, size_t nUnits, int32_t nFontId, int32_t nEffect, int32_t nSize,
                            const Tamb::Point& dir);

void AddGlyphRun(const char16_t* pRun, size_t nUnits, uint32_t uFontId, const Tamb::Box& box, int32_t nXOffset,
                 int32_t nWidth, int32_t nHeight, uint32_t uColor, uint8_t uDesaturation, float fAngle, int32_t nEffect,
                 int32_t nEffectSize, const Tamb::Point& dir);
void WriteTextRuns(const std::u16string& sText, const Tamb::Box& box, uint32_t uFontId, uint32_t uColor,
                   uint8_t uDesaturation, float fAngle, const Tamb::Box* pShadowOffset, uint32_t uShadowColor);
void WriteEffectTextRuns(const std::u16string& sText, const Tamb::Box& box, uint32_t uFontId, uint32_t uColor,
                         int32_t nEffect, uint32_t uEffectColor, int32_t nEffectSize, Tamb::Point dir,
                         uint8_t uDesaturation, float fAngle);

// The writer's text operations (UTF-8; an empty or null description: the writer's font).
void WriteText(const char* szText, const Tamb::Point& at, const char* szFont, uint32_t uColor, uint8_t uDesaturation, float fAngle);
void WriteTextFont(const char* szText, const Tamb::Point& at, uint32_t uFontId, uint32_t uColor, uint8_t uDesaturation, float fAngle);
void WriteTextInBox(const char* szText, const Tamb::Box& box, const char* szFont, uint32_t uColor, uint8_t uDesaturation, float fAngle);
void WriteTextEffect(const char* szText, const Tamb::Box& box, const char* szFont, uint32_t uColor, int32_t nEffect,
                     uint32_t uEffectColor, int32_t nEffectSize, const Tamb::Point& dir, uint8_t uDesaturation, float fAngle);
// (width, height) of the first n characters as the scripts measure; unknown font: (0x7fffffff, 0).
Tamb::Point MeasureTextWords(const char* szText, uint32_t uFontId, int32_t n = 0x7FFFFFFF);
Tamb::Point MeasureTextFont(const char* szText, const char* szFont, int32_t n = 0x7FFFFFFF);
uint32_t ResolveFont(const char* szFont);

// The build's eviction of unused bitmaps after a repack (tasks still queued or running stay).
void EvictGlyphTasks(uint32_t uRepackMark);
// A copied record: stamps its task with the build mark; a record whose task is gone loses it.
void StampGlyphRun(uint8_t* const*& ppPixels);
// Waits for every text task; the queued ones skip their work.
void WaitTextTasks();
// Waits, then deletes every task (renderer shutdown).
void ClearGlyphCache();
size_t GetGlyphTaskCount();

} // namespace UIL
} // namespace Vell
