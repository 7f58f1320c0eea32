// Monitors and display modes: a table of up to four monitors (the one at (0, 0) first), filled
// on first need and kept; their video modes and adapters; and the display-mode change of the
// current monitor for the fullscreen window modes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/plWindow.h"

namespace Tamb {

inline constexpr int32_t nMaxMonitors = 4;

struct VideoMode
{
    int32_t width = 0;
    int32_t height = 0;
    uint16_t refreshRate = 0;
};

struct AdapterInfo
{
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    char description[128] = {};
};

// The monitor enumeration's callback: records the monitor; true while more are wanted.
bool EnumMonitorsProc(Plat::MonitorHandle hMonitor, void* pContext);
// Fills the table when it is empty.
int32_t GetMonitorCount();
Plat::MonitorHandle GetCurrentMonitor();
// Appends the monitor's 32-bit modes in the order the system lists them; the index must be
// below the count.
void GetVideoModes(int32_t nIndex, std::vector<VideoMode>& list);
VideoMode GetCurrentDisplayMode(int32_t nIndex);
// A negative index means the current monitor; an index outside the table leaves the record.
void GetMonitorAdapterInfo(int32_t nIndex, AdapterInfo& info);
// MiB; 0 for an index outside the table.
int32_t GetVideoMemory(int32_t nIndex);
// On the current monitor; a width of 0 restores the desktop mode. A change the system refuses
// is logged and leaves the recorded mode as it was, so asking again tries again.
void ChangeDisplayMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate);

// The monitor's rectangle and work area; false for an index outside the table.
bool GetMonitorRects(int32_t nIndex, Plat::Rect& rcMonitor, Plat::Rect& rcWork);
// The mode last set through ChangeDisplayMode (the desktop size until a change).
VideoMode GetRecordedDisplayMode();
// Forgets the table and the display-mode bookkeeping (a new window system in tests).
void ResetMonitorTable();

} // namespace Tamb
