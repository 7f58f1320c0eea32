// The pad library with devices: output reports, the writer, discovery and the readers, on the
// fake HID system.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <mutex>
#include <thread>

#include "Tamb/input/padLibInternal.h"
#include "fakeHid.h"

using namespace PadTest;

namespace {

PadLibRecord& Record(int i) { return PadLib_Globals().m_Records[i]; }

template <class F>
auto UnderApiLock(F f)
{
    std::lock_guard<Plat::CriticalSection> lock(PadLib_Globals().m_ApiLock);
    return f();
}

class PadLibDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Fake();
        ASSERT_EQ(PadLib_Init(), 0);
        // The library's threads are joined before the process ends (registered after its
        // globals exist, so it runs before they go).
        static const bool s_bJoinAtExit = (std::atexit([] { PadLib_Shutdown(); }), true);
        (void)s_bJoinAtExit;
        PadLib_ResetRecordsForTests();
    }
    void TearDown() override { PadLib_ResetRecordsForTests(); }

    static void Attach(int32_t nSlotId)
    {
        const int16_t v[18] = {0, 0, 0, 100, -100, 100, -100, 100, -100, 540, 540, 8192, -8192, 8192, -8192, 8192, -8192, 0};
        PadLibCalibration cal;
        PadLib_ParseCalibration(cal, CalibrationReport(v).data(), false);
        ASSERT_EQ(PadLib_AttachDevice(nSlotId, DeviceInfoReport(0xA3, 0x3100).data() + 1, cal), 0);
    }
};

TEST_F(PadLibDeviceTest, OutputReportLayouts)
{
    uint8_t report[32] = {0x77, 0x03, 0, 0, 10, 200, 1, 2, 3};
    {
        DeviceSlot d("/fake/out32", 32);
        ASSERT_TRUE(d.m_pSlot);
        EXPECT_EQ(PadLib_WriteOutputReport(d.Id(), report, 32), 32);
        const Bytes w = d.m_pFake->LastWrite();
        ASSERT_EQ(w.size(), 32u);
        EXPECT_EQ(w[0], 0x05);
        EXPECT_EQ(std::memcmp(w.data() + 1, report + 1, 31), 0);
    }
    {
        DeviceSlot d("/fake/out78", 78);
        EXPECT_EQ(PadLib_WriteOutputReport(d.Id(), report, 32), 32);
        const Bytes w = d.m_pFake->LastWrite();
        ASSERT_EQ(w.size(), 78u);
        EXPECT_EQ(w[0], 0x11);
        EXPECT_EQ(w[1], 0xC0);
        EXPECT_EQ(w[2], 0);
        EXPECT_EQ(std::memcmp(w.data() + 3, report + 1, 31), 0);
        EXPECT_FALSE(PadLib_CheckCrc32(0xA2, w.data(), w.size()));
    }
    const struct { uint16_t out; int32_t result; } refused[] = {
        {40, PADLIB_RC_IO_FAILED}, {77, PADLIB_RC_IO_FAILED}, {16, PADLIB_RC_SHORT_REPORT}};
    for (const auto& r : refused) {
        DeviceSlot d("/fake/out" + std::to_string(r.out), r.out);
        EXPECT_EQ(PadLib_WriteOutputReport(d.Id(), report, 32), r.result) << r.out;
        EXPECT_EQ(d.m_pFake->WriteCount(), 0u) << r.out;
    }
    EXPECT_EQ(PadLib_WriteOutputReport(8, report, 32), PADLIB_RC_NOT_FOUND);
}

TEST_F(PadLibDeviceTest, AttachSendsRumbleOffThenUserColour)
{
    DeviceSlot d("/fake/colour", 32);
    ASSERT_EQ(PadLib_Open(2, 0, 0), 0x102);
    EXPECT_EQ(d.m_pFake->WriteCount(), 0u); // nothing while no device feeds the record
    Attach(d.Id());
    std::lock_guard<std::mutex> lock(d.m_pFake->m_Lock);
    ASSERT_EQ(d.m_pFake->m_Writes.size(), 2u);
    const Bytes off = {0x05, 0x01, 0, 0, 0, 0, 0, 0, 0};
    const Bytes light = {0x05, 0x02, 0, 0, 0, 0, 64, 0, 0};
    EXPECT_TRUE(std::equal(off.begin(), off.end(), d.m_pFake->m_Writes[0].begin()));
    EXPECT_TRUE(std::equal(light.begin(), light.end(), d.m_pFake->m_Writes[1].begin()));
}

TEST_F(PadLibDeviceTest, VibrationCollapsesWhileAWriteFlies)
{
    DeviceSlot d("/fake/rumble", 32);
    const int32_t h = PadLib_Open(1, 0, 0);
    Attach(d.Id());
    const size_t uBefore = d.m_pFake->WriteCount();
    d.m_pFake->SetHoldWrites(true);
    ASSERT_EQ(PadLib_SetVibration(h, 200, 10), 0);
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(d.m_pFake->m_Lock);
        return d.m_pFake->m_nWritesWaiting == 1;
    });
    for (uint8_t i = 1; i <= 9; ++i)
        ASSERT_EQ(PadLib_SetVibration(h, uint8_t(i * 2), i), 0);
    d.m_pFake->SetHoldWrites(false);
    WaitFor([&] { return UnderApiLock([] { return Record(0).m_pOutputInFlight == nullptr; }); });

    std::lock_guard<std::mutex> lock(d.m_pFake->m_Lock);
    ASSERT_EQ(d.m_pFake->m_Writes.size(), uBefore + 2);
    const Bytes& first = d.m_pFake->m_Writes[uBefore];
    const Bytes& last = d.m_pFake->m_Writes[uBefore + 1];
    EXPECT_EQ(first[1], 0x01);
    EXPECT_EQ(first[4], 10);  // right
    EXPECT_EQ(first[5], 200); // left
    EXPECT_EQ(last[4], 9);
    EXPECT_EQ(last[5], 18);
}

TEST_F(PadLibDeviceTest, FullQueueRefusesAndNextRumbleStartsAgain)
{
    DeviceSlot d("/fake/full", 32);
    const int32_t h = PadLib_Open(1, 0, 0);
    Attach(d.Id());
    d.m_pFake->SetHoldWrites(true);
    // The writer holds one request in the blocked write; fill the other 31.
    uint8_t report[32] = {0x05};
    ASSERT_EQ(PadLib_QueueWrite(d.Id(), report, 32, nullptr), 0);
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(d.m_pFake->m_Lock);
        return d.m_pFake->m_nWritesWaiting == 1;
    });
    for (int i = 0; i < nPadLibWriteRequests - 1; ++i)
        ASSERT_EQ(PadLib_QueueWrite(d.Id(), report, 32, nullptr), 0) << i;
    EXPECT_EQ(PadLib_QueueWrite(d.Id(), report, 32, nullptr), PADLIB_RC_NO_MEMORY);
    EXPECT_EQ(PadLib_SetVibration(h, 1, 2), PADLIB_ERR_FATAL);
    EXPECT_EQ(UnderApiLock([] { return Record(0).m_pOutputInFlight; }), nullptr);
    d.m_pFake->SetHoldWrites(false);
    WaitFor([&] { return d.m_pFake->WriteCount() >= 2 + size_t(nPadLibWriteRequests); });
    EXPECT_EQ(PadLib_SetVibration(h, 3, 4), 0);
    WaitFor([&] { return UnderApiLock([] { return Record(0).m_pOutputInFlight == nullptr; }); });
    EXPECT_EQ(d.m_pFake->LastWrite()[5], 3);
}

// Pads found on the very first pass are left for the second, when the adapters have said
// which controllers they relay. Only meaningful as the process's first start of the library.
TEST(PadLibDiscovery, CabledPadsWaitForSecondPass)
{
    if (PadLib_IsInitialized())
        GTEST_SKIP() << "library started by an earlier test of this process";
    auto pad = AddCabledPad("/fake/first-pass", 1);
    ASSERT_EQ(PadLib_Init(), 0);
    WaitFor([&] { return UnderApiLock([] { return Record(0).m_bConnected; }); });
    {
        std::lock_guard<std::mutex> lock(pad->m_Lock);
        EXPECT_GE(pad->m_nOpenedOnPass, 2);
    }
    pad->SetFailReads(true);
    Fake().Remove("/fake/first-pass");
    WaitFor([] { return UnderApiLock([] { return !Record(0).m_bConnected; }); });
    PadLib_Shutdown(); // joins the reader it started
}

TEST_F(PadLibDeviceTest, CabledPadIsReadLostAndFoundAgain)
{
    auto mouse = Fake().Add("/fake/mouse", 0x1234, 0x0100, MakeDescriptor(32, {}), 0x046D);
    auto pad = AddCabledPad("/fake/cable", 2);
    const int32_t h = PadLib_Open(1, 0, 0);
    WaitFor([] { return UnderApiLock([] { return Record(0).m_bConnected; }); });
    {
        std::lock_guard<std::mutex> lock(pad->m_Lock);
        ASSERT_EQ(pad->m_FeaturesSent.size(), 1u);
        EXPECT_EQ(pad->m_FeaturesSent[0].size(), 17u);
        EXPECT_EQ(pad->m_FeaturesSent[0][0], 0x14);
        EXPECT_EQ(pad->m_FeaturesSent[0][1], 2);
    }
    Bytes in = RestInput();
    in[1 + 4] = 0x05 | 0x20; // down-left, cross
    in[1 + 1] = 7;
    for (int i = 0; i < 3; ++i)
        pad->PushInput(in);
    PadLibState s{};
    WaitFor([&] { return PadLib_ReadState(h, &s) == 0 && s.m_uButtons != 0; });
    EXPECT_TRUE(s.m_bConnected);
    EXPECT_EQ(s.m_uButtons, 0xC0u | PADLIB_BUTTON_CROSS);
    EXPECT_EQ(s.m_uLeftStickY, 7);
    EXPECT_EQ(s.m_uConnectionCount, 1);

    // A failed read detaches and closes; discovery opens it again and it lands in the same record.
    pad->SetFailReads(true);
    WaitFor([] { return UnderApiLock([] { return !Record(0).m_bConnected; }); });
    pad->SetFailReads(false);
    WaitFor([] { return UnderApiLock([] { return Record(0).m_bConnected; }); });
    // A discovery pass may run while reads still fail and open (and lose) the pad once more,
    // so the count is not fixed: every open is one connection of the same record.
    const int32_t nConnections = UnderApiLock([] { return int32_t(Record(0).m_uConnectionCount); });
    EXPECT_GE(nConnections, 2);
    EXPECT_EQ(UnderApiLock([] { return Record(0).m_nHandle; }), h);
    {
        std::lock_guard<std::mutex> lock(pad->m_Lock);
        EXPECT_EQ(pad->m_nOpens, nConnections);
        EXPECT_EQ(pad->m_nOpenHandles, 1);
    }
    // The mouse was never opened: its enumeration said enough.
    {
        std::lock_guard<std::mutex> lock(mouse->m_Lock);
        EXPECT_EQ(mouse->m_nOpens, 0);
    }

    pad->SetFailReads(true);
    Fake().Remove("/fake/cable");
    Fake().Remove("/fake/mouse");
    WaitFor([] { return UnderApiLock([] { return !Record(0).m_bConnected; }); });
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(pad->m_Lock);
        return pad->m_nOpenHandles == 0;
    });
}

TEST_F(PadLibDeviceTest, OldRevisionAndLongLayoutAreNotAttached)
{
    auto old = AddCabledPad("/fake/old", 3, 0x30FF);
    auto features = PadFeatures();
    features.push_back({0xFF04, 0x27, 0x06, 52});
    auto longPad = Fake().Add("/fake/long", PADLIB_PRODUCT_PAD_V1, 0x0100, MakeDescriptor(32, features));
    // Both are opened and dropped pass after pass.
    WaitFor([&] {
        std::lock_guard<std::mutex> l1(old->m_Lock);
        std::lock_guard<std::mutex> l2(longPad->m_Lock);
        return old->m_nOpens >= 3 && longPad->m_nOpens >= 3;
    });
    for (int i = 0; i < nPadLibRecords; ++i)
        EXPECT_FALSE(UnderApiLock([i] { return Record(i).m_bConnected; })) << i;
    Fake().Remove("/fake/old");
    Fake().Remove("/fake/long");
}

// Readers that lose their device free its slot while the writer sends rumble to it and
// discovery attaches it again: the writer must never use a closed device.
TEST_F(PadLibDeviceTest, StressRumbleWhileDevicesFailAndReattach)
{
    auto a = AddCabledPad("/fake/stress-a", 4);
    auto b = AddCabledPad("/fake/stress-b", 5);
    const int32_t h1 = PadLib_Open(1, 0, 0);
    const int32_t h2 = PadLib_Open(2, 0, 0);
    std::atomic<bool> bStop{false};
    std::thread breaker([&] {
        int n = 0;
        while (!bStop) {
            auto& pad = (n++ & 1) ? a : b;
            pad->PushInput(RestInput());
            pad->SetFailReads(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            pad->SetFailReads(false);
        }
    });
    uint8_t uSpeed = 0;
    auto attaches = [] {
        return UnderApiLock([] { return int(Record(0).m_uConnectionCount) + int(Record(1).m_uConnectionCount); });
    };
    while (attaches() < 20) {
        PadLib_SetVibration(h1, uSpeed, uint8_t(255 - uSpeed));
        PadLib_SetVibration(h2, uint8_t(255 - uSpeed), uSpeed);
        ++uSpeed;
        std::this_thread::yield();
    }
    bStop = true;
    breaker.join();
    a->SetFailReads(true);
    b->SetFailReads(true);
    Fake().Remove("/fake/stress-a");
    Fake().Remove("/fake/stress-b");
    WaitFor([&] {
        std::lock_guard<std::mutex> la(a->m_Lock);
        std::lock_guard<std::mutex> lb(b->m_Lock);
        return a->m_nOpenHandles == 0 && b->m_nOpenHandles == 0;
    });
    EXPECT_EQ(a->m_nWritesOnClosed + b->m_nWritesOnClosed, 0);
    EXPECT_GT(a->WriteCount() + b->WriteCount(), 0u);
}

} // namespace

namespace {

bool SlotPathIs(int32_t nSlotId, const std::string& sPath)
{
    std::lock_guard<Plat::CriticalSection> lock(PadLib_Globals().m_SlotLock);
    const PadLibDeviceSlot& s = PadLib_Globals().m_Slots[nSlotId - 1];
    return s.m_szPath && sPath == s.m_szPath && !s.m_bSharesAdapterHandle;
}

// A controller relayed by the adapter and then plugged in by cable is not opened twice; when
// the adapter loses it, its slot moves to the cable and its user keeps it without a re-attach.
TEST_F(PadLibDeviceTest, RelayedPadHandsOverToCable)
{
    const uint8_t address[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0x42};
    auto adapter = std::make_shared<FakeDevice>();
    const int16_t cal[18] = {0, 0, 0, 100, 100, 100, -100, -100, -100, 540, 540, 8192, -8192, 8192, -8192, 8192, -8192, 0};
    adapter->SetFeature(0xE1, DeviceInfoReport(0xE1, 0x0100));
    adapter->SetFeature(0xA3, DeviceInfoReport(0xA3, 0x3100));
    adapter->SetFeature(0x02, CalibrationReport(cal));
    adapter->SetFeature(0x12, AddressReport(address));
    adapter->SetFeature(0xE3, {0xE3, 0x4C, 0x05, 0xCC, 0x09});
    Fake().Add("/fake/adapter", PADLIB_PRODUCT_ADAPTER, 0x0100, MakeDescriptor(32, AdapterFeatures()),
               PADLIB_VENDOR_SONY, adapter);
    const int32_t h = PadLib_Open(1, 0, 0);
    adapter->PushInput(RestInput());
    WaitFor([] { return UnderApiLock([] { return Record(0).m_bConnected; }); });
    const int32_t nSlot = UnderApiLock([] { return Record(0).m_nSlotId; });
    EXPECT_TRUE(UnderApiLock([] { return Record(0).m_bCalibrationValid; })); // adapter order read

    const PadLibDeviceSlot* pSlot = &PadLib_Globals().m_Slots[nSlot - 1];
    // Plugged in and pulled out again: the waiting cable path is dropped with the flag.
    AddCabledPad("/fake/adapter-cable", 0x42);
    WaitFor([&] { return PadLib_SlotAlsoOnCable(pSlot); });
    Fake().Remove("/fake/adapter-cable");
    WaitFor([&] { return !PadLib_SlotAlsoOnCable(pSlot); });

    auto cable = AddCabledPad("/fake/adapter-cable", 0x42);
    // Discovery flags the slot before it closes the handle it read the address with: wait for
    // both, so a path kept open would hang here and fail on the test's time limit.
    WaitFor([&] {
        if (!PadLib_SlotAlsoOnCable(pSlot))
            return false;
        std::lock_guard<std::mutex> lock(cable->m_Lock);
        return cable->m_nOpenHandles == 0; // its path waits aside
    });

    Bytes lost = RestInput();
    lost[1 + 30] = 0x04;
    adapter->PushInput(lost);
    WaitFor([&] { return SlotPathIs(nSlot, "/fake/adapter-cable"); });
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(cable->m_Lock);
        return !cable->m_FeaturesSent.empty(); // the wired reader took over
    });
    Bytes in = RestInput();
    in[1 + 7] = 99; // left trigger
    cable->PushInput(in);
    PadLibState s{};
    WaitFor([&] { return PadLib_ReadState(h, &s) == 0 && s.m_uLeftTrigger == 99; });
    EXPECT_TRUE(s.m_bConnected);
    EXPECT_EQ(s.m_uConnectionCount, 1);
    EXPECT_EQ(UnderApiLock([] { return Record(0).m_nSlotId; }), nSlot);

    adapter->SetFailReads(true);
    cable->SetFailReads(true);
    Fake().Remove("/fake/adapter");
    Fake().Remove("/fake/adapter-cable");
    WaitFor([&] {
        std::lock_guard<std::mutex> la(adapter->m_Lock);
        std::lock_guard<std::mutex> lc(cable->m_Lock);
        return adapter->m_nOpenHandles == 0 && cable->m_nOpenHandles == 0;
    });
}

} // namespace

// The application stops the library before it exits: every thread is joined when the stop
// returns (the readers have closed their devices, discovery opens nothing more), handles are
// forgotten, and a new start finds the controller again.
TEST_F(PadLibDeviceTest, ShutdownJoinsThreadsAndStartsAgain)
{
    auto pad = AddCabledPad("/fake/restart", 7);
    for (int nRound = 1; nRound <= 5; ++nRound) {
        ASSERT_EQ(PadLib_Init(), 0);
        const int32_t h = PadLib_Open(1, 0, 0);
        ASSERT_GT(h, 0);
        WaitFor([] { return UnderApiLock([] { return Record(0).m_bConnected; }); });
        EXPECT_EQ(PadLib_SetVibration(h, 9, 9), 0);
        PadLib_Shutdown();
        EXPECT_FALSE(PadLib_IsInitialized());
        PadLibState s{};
        EXPECT_EQ(PadLib_ReadState(h, &s), PADLIB_ERR_NOT_INITIALIZED);
        EXPECT_EQ(UnderApiLock([] { return Record(0).m_nHandle; }), 0);
        std::lock_guard<std::mutex> lock(pad->m_Lock);
        EXPECT_EQ(pad->m_nOpenHandles, 0) << nRound;
        EXPECT_EQ(pad->m_nOpens, nRound);
    }
    Fake().Remove("/fake/restart");
    // Stopping a stopped library changes nothing; the fixture's tear-down finds it stopped.
    PadLib_Shutdown();
    EXPECT_FALSE(PadLib_IsInitialized());
}
