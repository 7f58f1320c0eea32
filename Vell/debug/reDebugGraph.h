// Debug graphs: named plots of running values that scripts push one at a time (the table DSG).
// Each graph keeps its newest values in a ring as long as its window is wide, one value slot per
// unit of width; new graphs stack below the lowest one. The registry is process-wide and keyed by
// interned name, so equal texts share one graph. Nothing here draws the graphs.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/tbStrID.h"

namespace Vell {

class DebugGraph
{
public:
    // The largest window width, and so value count, a graph takes (a script's box may be wider).
    static constexpr int32_t nMaxCount = 65536;
    // Where the first graph sits, and the gap between stacked graphs.
    static constexpr int32_t nFirstX = 50, nFirstY = 150, nFirstCount = 600, nFirstHeight = 150, nGap = 10;

    StrID m_Name;
    // The ring of the last m_nCount values; NaN marks a slot without a value.
    std::vector<float> m_aValues;
    float m_fMinimum = -100.0f;
    float m_fMaximum = 100.0f;
    // The slot the next value overwrites.
    int32_t m_nHead = 0;
    int32_t m_nX = 0, m_nY = 0, m_nCount = 0, m_nHeight = 0;
    uint32_t m_auColors[3] = {0x80282828u, 0xFFFF00FFu, 0x5A505050u};

    // False when a graph of that name exists (it stays as it is).
    static bool Create(const char* szName);
    // Removes the graph and moves the others up where it leaves room; no graph, nothing.
    static void Delete(const char* szName);
    // Nothing for an unknown name or a graph without value slots.
    static void PushValue(const char* szName, float fValue);
    static void SetValueRange(const char* szName, float fMinimum, float fMaximum);
    // The values stay when the count is the graph's; otherwise count empty slots replace them.
    static void SetWindow(const char* szName, int32_t nX, int32_t nY, int32_t nCount, int32_t nHeight);
    static void SetColor1(const char* szName, uint32_t uColor);
    static void SetColor2(const char* szName, uint32_t uColor);
    static void SetColor3(const char* szName, uint32_t uColor);
    // Every graph keeps its window and loses its values (the render core's scene change).
    static void ResetAll();
    // Frees every graph (renderer shutdown).
    static void DeleteAll();
    // Copies of a graph, false when there is none: the named one, and the lowest (the largest
    // y; on equal y the first one met).
    static bool Find(const char* szName, DebugGraph& out);
    static bool FindLowest(DebugGraph& out);
    static int32_t GetCount();
};

} // namespace Vell
