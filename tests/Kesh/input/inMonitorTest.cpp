// The monitor table, video modes, adapters and display-mode changes, over a fake monitor list.
#include "Kesh/input/inputFixture.h"

#include "Kesh/luaStateFixture.h"

namespace {

using kesh_test::InputTest;

// Checks the monitor table, mode lists, adapter ids and display-mode changes against tables held
// by the fake window system. The monitor table is built on first use and then kept, so a test adds
// its monitors before the first query and resets the table to start over. Modes and adapters are
// tied to a monitor by device name. Whether a mode change reached the system is judged by the
// length of ws.changes.
class Monitors : public InputTest
{
};

// The index counts in the order monitors were added, which can differ from the engine's table
// order.
std::string DeviceOf(const kesh_test::FakeWindowSystem& ws, size_t i)
{
    return ws.monitors[i].info.szDevice;
}

TEST_F(Monitors, TableHoldsFourWithTheOneAtTheOriginFirst)
{
    struct Case
    {
        const char* szName;
        std::vector<std::pair<int, int>> origins; // enumeration order
        bool bFailSecond;
        std::vector<size_t> expected;              // enumeration indexes in table order
    };
    // The monitor at the origin moves to the front and the others keep their order. Met fourth it
    // still finds room, giving {3, 0, 1, 2}; met fifth the table is already full, so it is left
    // out and nothing moves.
    const Case cases[] = {
        {"primary first", {{0, 0}, {1920, 0}, {-1920, 0}}, false, {0, 1, 2}},
        {"primary met later", {{1920, 0}, {3840, 0}, {0, 0}}, false, {2, 0, 1}},
        {"five, primary fourth", {{1920, 0}, {3840, 0}, {5760, 0}, {0, 0}, {7680, 0}}, false, {3, 0, 1, 2}},
        {"five, primary fifth", {{1920, 0}, {3840, 0}, {5760, 0}, {7680, 0}, {0, 0}}, false, {0, 1, 2, 3}},
        {"unreadable one skipped", {{1920, 0}, {3840, 0}, {0, 0}}, true, {2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ws.monitors.clear();
        // Needed along with the clear above: the engine would otherwise go on answering from the
        // previous case's table.
        Tamb::ResetMonitorTable();
        for (size_t i = 0; i < c.origins.size(); ++i)
            ws.AddMonitor(c.origins[i].first, c.origins[i].second, 1920, 1080, 0, c.bFailSecond && i == 1);
        // Asserted, because the loop below uses the expected size to index the table.
        ASSERT_EQ(Tamb::GetMonitorCount(), int32_t(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); ++k)
        {
            Plat::Rect rc, work;
            ASSERT_TRUE(Tamb::GetMonitorRects(int32_t(k), rc, work));
            // The left edge is enough to identify a monitor, as no case uses the same one twice.
            EXPECT_EQ(rc.left, c.origins[c.expected[k]].first) << "entry " << k;
        }
    }
}

TEST_F(Monitors, TableIsFilledOnceAndKept)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    EXPECT_EQ(Tamb::GetMonitorCount(), 1);
    ws.AddMonitor(1920, 0, 1920, 1080);
    // The second monitor came after the table was built, so it is not seen until a reset.
    EXPECT_EQ(Tamb::GetMonitorCount(), 1);
}

TEST_F(Monitors, VideoModesAreThe32BitOnesInOrder)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    // The fields are bits per pixel, width, height and frequency. The 16-bit mode is dropped and
    // the repeated one is kept, so four entries give three.
    ws.modes[DeviceOf(ws, 0)] = {{32, 1920, 1080, 60}, {16, 1280, 720, 60}, {32, 1280, 720, 60}, {32, 1280, 720, 60}};
    std::vector<Tamb::VideoMode> list;
    Tamb::GetVideoModes(0, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[1].width, 1280);
    EXPECT_EQ(list[2].refreshRate, 60);
    // Outside the table: nothing appended.
    Tamb::GetVideoModes(1, list);
    // The list is appended to, not cleared, so the three modes from before are still there.
    EXPECT_EQ(list.size(), 3u);
    // Read from current, not from the mode list, though the fake needs the device's entry in modes
    // to answer at all.
    ws.current = Plat::DevMode{32, 1920, 1080, 144};
    EXPECT_EQ(Tamb::GetCurrentDisplayMode(0).refreshRate, 144);
}

TEST_F(Monitors, AdapterIdsParseInEitherCase)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    ws.AddMonitor(1920, 0, 1920, 1080);
    struct Case
    {
        const char* szId;
        uint32_t uVendor, uDevice;
    };
    // Each id is four hex digits after its marker. "zz86" reads as 0, 0, 8, 6 and gives 0x86;
    // "-1G2" reads as 0, 1, 0, 2 and gives 0x102.
    const Case cases[] = {
        {"PCI\\VEN_10de&DEV_1c82&SUBSYS_00000000&REV_A1", 0x10DE, 0x1C82},
        {"PCI\\VEN_10DE&DEV_1C82&SUBSYS_00000000&REV_A1", 0x10DE, 0x1C82},
        {"PCI\\VEN_1002&DEV_73bf", 0x1002, 0x73BF},
        {"PCI\\VEN_8086&DE", 0x8086, 0},      // cut short: the missing digits read as 0
        {"PCI\\VEN_zz86&DEV_-1G2", 0x86, 0x102}, // a character that is no digit counts 0
        {"", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szId);
        ws.adapters.clear();
        // An adapter for the second monitor, listed first. Taking the first entry instead of
        // matching the name would yield 0x1234.
        Plat::DisplayDevice other;
        std::snprintf(other.szDeviceName, sizeof(other.szDeviceName), "%s", DeviceOf(ws, 1).c_str());
        std::snprintf(other.szDeviceID, sizeof(other.szDeviceID), "PCI\\VEN_1234&DEV_5678");
        Plat::DisplayDevice dev;
        std::snprintf(dev.szDeviceName, sizeof(dev.szDeviceName), "%s", DeviceOf(ws, 0).c_str());
        std::snprintf(dev.szDeviceID, sizeof(dev.szDeviceID), "%s", c.szId);
        std::snprintf(dev.szDeviceString, sizeof(dev.szDeviceString), "Test GPU");
        ws.adapters = {other, dev};
        Tamb::AdapterInfo info;
        Tamb::GetMonitorAdapterInfo(0, info);
        EXPECT_EQ(info.vendorId, c.uVendor);
        EXPECT_EQ(info.deviceId, c.uDevice);
        EXPECT_STREQ(info.description, "Test GPU");
    }
    // Index outside the table, or no adapter with the monitor's name: the record stays.
    Tamb::AdapterInfo keep;
    // A marker value that shows whether the record was written to.
    keep.vendorId = 77;
    Tamb::GetMonitorAdapterInfo(5, keep);
    EXPECT_EQ(keep.vendorId, 77u);
    ws.adapters.clear();
    Tamb::GetMonitorAdapterInfo(0, keep);
    EXPECT_EQ(keep.vendorId, 77u);
    // A negative index is the current monitor (index 0 here).
    Plat::DisplayDevice dev;
    std::snprintf(dev.szDeviceName, sizeof(dev.szDeviceName), "%s", DeviceOf(ws, 0).c_str());
    std::snprintf(dev.szDeviceID, sizeof(dev.szDeviceID), "PCI\\VEN_10de&DEV_1c82");
    ws.adapters = {dev};
    Tamb::GetMonitorAdapterInfo(-1, keep);
    EXPECT_EQ(keep.vendorId, 0x10DEu);
}

TEST_F(Monitors, VideoMemoryPrefersTheRenderDevice)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    ws.uVideoMemory = 8192;
    EXPECT_EQ(Tamb::GetVideoMemory(0), 8192);
    EXPECT_EQ(Tamb::GetVideoMemory(1), 0);
    // Here a negative index gives 0, unlike GetMonitorAdapterInfo, where it means the current
    // monitor.
    EXPECT_EQ(Tamb::GetVideoMemory(-1), 0);
    // Static, so that the lambda can read it without a capture and still be a plain function
    // pointer.
    static uint32_t s_uDevice = 0;
    static const Tamb::RenderDeviceHooks s_Hooks{nullptr, nullptr, [] { return s_uDevice; }, nullptr};
    Tamb::SetRenderDeviceHooks(&s_Hooks);
    EXPECT_EQ(Tamb::GetVideoMemory(0), 8192); // the device answers 0
    s_uDevice = 4096;
    // The device is asked on each call, so its new answer replaces the system's 8192.
    EXPECT_EQ(Tamb::GetVideoMemory(0), 4096);
}

TEST_F(Monitors, DisplayModeChangesAndRestores)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    Tamb::ChangeDisplayMode(1280, 720, 60);
    ASSERT_EQ(ws.changes.size(), 1u);
    EXPECT_EQ(ws.changes[0].uWidth, 1280u);
    EXPECT_EQ(ws.changes[0].uFrequency, 60u);
    EXPECT_EQ(ws.changeDevices[0], DeviceOf(ws, 0));
    // The current mode asked again: no change.
    Tamb::ChangeDisplayMode(1280, 720, 60);
    EXPECT_EQ(ws.changes.size(), 1u);
    // Width 0 restores the desktop mode (a null mode), once.
    Tamb::ChangeDisplayMode(0, 0, 0);
    ASSERT_EQ(ws.changes.size(), 2u);
    // The fake logs a null mode as a default DevMode, whose width is 0.
    EXPECT_EQ(ws.changes[1].uWidth, 0u);
    Tamb::ChangeDisplayMode(0, 0, 0);
    EXPECT_EQ(ws.changes.size(), 2u);
    // The desktop size with refresh 0 is the same restore.
    Tamb::ChangeDisplayMode(1920, 1080, 0);
    // The desktop mode is already in place, so there is nothing to send.
    EXPECT_EQ(ws.changes.size(), 2u);
    Tamb::ChangeDisplayMode(1920, 1080, 60);
    // An explicit 60 differs from the recorded refresh of 0, so this request does go to the
    // system.
    EXPECT_EQ(ws.changes.size(), 3u);
}

class MonitorsWithLog : public Monitors
{
protected:
    kesh_test::LogCapture m_Log;
};

TEST_F(MonitorsWithLog, RefusedChangeIsNotRecorded)
{
    ws.AddMonitor(0, 0, 1920, 1080);
    ws.uRefuseWidth = 1280;
    ws.uRefuseHeight = 720;
    Tamb::ChangeDisplayMode(1280, 720, 0);
    // The fake logs the attempt before refusing it, hence one entry.
    EXPECT_EQ(ws.changes.size(), 1u);
    // Still the desktop size: a refused mode must not be taken for the current one.
    const Tamb::VideoMode kept = Tamb::GetRecordedDisplayMode();
    EXPECT_EQ(kept.width, 1920);
    EXPECT_EQ(kept.height, 1080);
    bool bLogged = false;
    for (const std::string& s : m_Log.Take())
        bLogged = bLogged || s.find("1280x720@0 refused") != std::string::npos;
    EXPECT_TRUE(bLogged);
    // Asked again, it is tried again; restoring has nothing to undo.
    Tamb::ChangeDisplayMode(1280, 720, 0);
    // Had the refused mode been recorded, this call would have been skipped as no change and the
    // count would be 1.
    EXPECT_EQ(ws.changes.size(), 2u);
    Tamb::ChangeDisplayMode(0, 0, 0);
    EXPECT_EQ(ws.changes.size(), 2u);
    // Once the system takes it, it is recorded.
    ws.uRefuseWidth = 0;
    Tamb::ChangeDisplayMode(1280, 720, 0);
    // Clearing the refused width is enough, since the fake refuses only when both sizes match.
    EXPECT_EQ(ws.changes.size(), 3u);
    EXPECT_EQ(Tamb::GetRecordedDisplayMode().width, 1280);
}

} // namespace
