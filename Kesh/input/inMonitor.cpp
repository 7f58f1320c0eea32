#include "input/inMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbText.h"
#include "input/inWindow.h"

namespace Tamb {

namespace {

struct MonitorEntry
{
    Plat::MonitorHandle hMonitor;
    char szDevice[32];
};

struct MonitorTable
{
    MonitorEntry aEntries[nMaxMonitors] = {};
    int32_t nCount = 0;
    // Display-mode bookkeeping.
    bool bDesktopKnown = false;
    int32_t nDesktopWidth = 0;
    int32_t nDesktopHeight = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nRefresh = 0;
};

std::recursive_mutex s_Lock;
MonitorTable s_Table;

void FillTable()
{
    if (s_Table.nCount == 0)
        Plat::GetWindowSystem().EnumDisplayMonitors(&EnumMonitorsProc, nullptr);
}

const MonitorEntry* Entry(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < s_Table.nCount ? &s_Table.aEntries[nIndex] : nullptr;
}

int32_t CurrentIndex()
{
    return GetCurrentMonitorIndex();
}

} // namespace

bool EnumMonitorsProc(Plat::MonitorHandle hMonitor, void*)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (s_Table.nCount >= nMaxMonitors)
        return false;
    Plat::MonitorInfo info;
    if (!Plat::GetWindowSystem().GetMonitorInfo(hMonitor, info))
        return true;
    MonitorEntry e{};
    e.hMonitor = hMonitor;
    std::snprintf(e.szDevice, sizeof(e.szDevice), "%s", info.szDevice);
    if (info.rcMonitor.left == 0 && info.rcMonitor.top == 0)
    {
        for (int32_t i = s_Table.nCount; i > 0; --i)
            s_Table.aEntries[i] = s_Table.aEntries[i - 1];
        s_Table.aEntries[0] = e;
    }
    else
        s_Table.aEntries[s_Table.nCount] = e;
    ++s_Table.nCount;
    return s_Table.nCount < nMaxMonitors;
}

int32_t GetMonitorCount()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    return s_Table.nCount;
}

Plat::MonitorHandle GetCurrentMonitor()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    const MonitorEntry* e = Entry(CurrentIndex());
    return e ? e->hMonitor : 0;
}

void GetVideoModes(int32_t nIndex, std::vector<VideoMode>& list)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    const MonitorEntry* e = Entry(nIndex);
    if (!e)
        return;
    Plat::DevMode mode;
    for (int32_t n = 0; Plat::GetWindowSystem().EnumDisplaySettings(e->szDevice, n, mode); ++n)
        if (mode.uBitsPerPel == 32)
            list.push_back(VideoMode{int32_t(mode.uWidth), int32_t(mode.uHeight), uint16_t(mode.uFrequency)});
}

VideoMode GetCurrentDisplayMode(int32_t nIndex)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    const MonitorEntry* e = Entry(nIndex);
    Plat::DevMode mode;
    if (!e || !Plat::GetWindowSystem().EnumDisplaySettings(e->szDevice, Plat::nEnumCurrentSettings, mode))
        return VideoMode();
    return VideoMode{int32_t(mode.uWidth), int32_t(mode.uHeight), uint16_t(mode.uFrequency)};
}

void GetMonitorAdapterInfo(int32_t nIndex, AdapterInfo& info)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (nIndex < 0)
        nIndex = CurrentIndex();
    else
        FillTable();
    const MonitorEntry* e = Entry(nIndex);
    if (!e)
        return;
    Plat::DisplayDevice dev;
    for (uint32_t i = 0; Plat::GetWindowSystem().EnumDisplayDevices(i, dev); ++i)
    {
        if (std::strncmp(dev.szDeviceName, e->szDevice, sizeof(dev.szDeviceName)) != 0)
            continue;
        // "PCI\VEN_vvvv&DEV_dddd...": the digits at 8-11 and 17-20, read only within the text.
        const size_t nLen = strnlen(dev.szDeviceID, sizeof(dev.szDeviceID));
        auto Hex4 = [&](size_t nAt) {
            uint32_t v = 0;
            for (size_t k = nAt; k < nAt + 4; ++k)
                // A character that is no hexadecimal digit counts as 0.
                v = v * 16 + uint32_t(std::max(0, HexDigitValue(k < nLen ? dev.szDeviceID[k] : '0')));
            return v;
        };
        info.vendorId = Hex4(8);
        info.deviceId = Hex4(17);
        std::snprintf(info.description, sizeof(info.description), "%.*s", int(sizeof(dev.szDeviceString)),
                      dev.szDeviceString);
        return;
    }
}

int32_t GetVideoMemory(int32_t nIndex)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    const MonitorEntry* e = Entry(nIndex);
    if (!e)
        return 0;
    const RenderDeviceHooks* pHooks = GetRenderDeviceHooks();
    if (pHooks && pHooks->pfnGetAdapterVideoMemory)
        if (const uint32_t u = pHooks->pfnGetAdapterVideoMemory())
            return int32_t(u);
    return int32_t(Plat::GetWindowSystem().GetAdapterVideoMemory(e->szDevice));
}

void ChangeDisplayMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    const MonitorEntry* e = Entry(CurrentIndex());
    MonitorTable& t = s_Table;
    if (!t.bDesktopKnown)
    {
        Plat::Rect rc, work;
        GetMonitorRects(CurrentIndex(), rc, work);
        t.nDesktopWidth = rc.Width();
        t.nDesktopHeight = rc.Height();
        t.nWidth = t.nDesktopWidth;
        t.nHeight = t.nDesktopHeight;
        t.nRefresh = 0;
        t.bDesktopKnown = true;
    }
    if (nWidth == 0)
    {
        nWidth = t.nDesktopWidth;
        nHeight = t.nDesktopHeight;
        nRefreshRate = 0;
    }
    if (nWidth == t.nWidth && nHeight == t.nHeight && nRefreshRate == t.nRefresh)
        return;
    const char* szDevice = e ? e->szDevice : "";
    int32_t nResult;
    if (nWidth == t.nDesktopWidth && nHeight == t.nDesktopHeight && nRefreshRate == 0)
        nResult = Plat::GetWindowSystem().ChangeDisplaySettings(szDevice, nullptr);
    else
    {
        Plat::DevMode mode;
        mode.uWidth = uint32_t(nWidth);
        mode.uHeight = uint32_t(nHeight);
        mode.uFrequency = uint32_t(nRefreshRate);
        nResult = Plat::GetWindowSystem().ChangeDisplaySettings(szDevice, &mode);
    }
    if (nResult != Plat::nDispChangeSuccessful)
    {
        KESH_LOG(g_LogDebug, "Display mode %dx%d@%d refused (%d); keeping %dx%d@%d", nWidth, nHeight, nRefreshRate,
                 nResult, t.nWidth, t.nHeight, t.nRefresh);
        return;
    }
    t.nWidth = nWidth;
    t.nHeight = nHeight;
    t.nRefresh = nRefreshRate;
}

bool GetMonitorRects(int32_t nIndex, Plat::Rect& rcMonitor, Plat::Rect& rcWork)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    FillTable();
    const MonitorEntry* e = Entry(nIndex);
    Plat::MonitorInfo info;
    if (!e || !Plat::GetWindowSystem().GetMonitorInfo(e->hMonitor, info))
    {
        rcMonitor = rcWork = Plat::Rect();
        return false;
    }
    rcMonitor = info.rcMonitor;
    rcWork = info.rcWork;
    return true;
}

VideoMode GetRecordedDisplayMode()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return VideoMode{s_Table.nWidth, s_Table.nHeight, uint16_t(s_Table.nRefresh)};
}

void ResetMonitorTable()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    s_Table = MonitorTable();
}

} // namespace Tamb
