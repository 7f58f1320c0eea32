/*
 * Checks the bridge that presents the pad library's controllers as XInput states. Most tests put
 * samples straight into the library with Store and read them back through Get, so no device or
 * reader thread takes part. The rumble test goes the other way and follows a speed down to the
 * bytes a fake device receives. The library's records are shared by the whole process, so the
 * fixture resets them before and after each test. ConnectPad0 has to run before Store, since it
 * attaches the slot that Store writes to.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Tamb/input/padBridge.h"
#include "Tamb/input/padLibInternal.h"
#include "fakeHid.h"

using namespace PadTest;

namespace {

class PadBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must precede PadLib_Init, so that the library starts on the fake system. PadLib_Init has
        // to answer 0 for a library that is already running too, as this fixture does not stop it
        // between tests.
        Fake();
        ASSERT_EQ(PadLib_Init(), 0);
        PadLib_ResetRecordsForTests();
    }
    void TearDown() override { PadLib_ResetRecordsForTests(); }

    // Pad 0 fed by a device-less slot, opened before or after the controller arrived.
    static void ConnectPad0(bool bOpenAfterAttach)
    {
        if (!bOpenAfterAttach)
            Tamb::InitPadLibrary();
        AttachSlot(8);
        Store(0, 128, 128, 128, 128);
        if (bOpenAfterAttach) {
            ASSERT_TRUE(Tamb::OpenPadLibraryPad(0));
        }
    }
    static void Store(uint32_t uButtons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t lt = 0)
    {
        PadLibInputReport r{};
        r.m_uButtons = uButtons;
        r.m_uLeftStickX = lx;
        r.m_uLeftStickY = ly;
        r.m_uRightStickX = rx;
        r.m_uRightStickY = ry;
        r.m_uLeftTrigger = lt;
        // Marks both fingers as not touching, with the same value as RestInput.
        r.m_uFinger0 = r.m_uFinger1 = 0x80;
        // The slot id has to be the one ConnectPad0 attached.
        PadLib_StoreSample(8, r);
    }
    static Tamb::XInputState Get(int32_t nExpect = 0)
    {
        // Zeroed first, so a call that fills nothing in yields a neutral state.
        Tamb::XInputState s{};
        EXPECT_EQ(Tamb::PadLibraryGetState(0, &s), nExpect);
        return s;
    }
};

TEST_F(PadBridgeTest, NoControllerReadsAsLostAndSetStateAnswersOne)
{
    Tamb::XInputState s{};
    Tamb::XInputVibration v{65535, 65535};
    for (uint32_t n = 0; n < 4; ++n) // unopened, or opened with a handle the reset forgot
        EXPECT_EQ(Tamb::PadLibraryGetState(n, &s), 1) << n;
    Tamb::InitPadLibrary();
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(Tamb::PadLibraryGetState(n, &s), 1) << n;
        EXPECT_EQ(Tamb::PadLibrarySetState(n, &v), 1) << n;
    }
    // Pads are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(Tamb::PadLibraryGetState(4, &s), 1);
    EXPECT_EQ(Tamb::PadLibrarySetState(4, &v), 1);
}

TEST_F(PadBridgeTest, ButtonMapping)
{
    ConnectPad0(false);
    // The last four entries map to 0: pressing them must set no XInput bit.
    const struct { uint32_t padLib; uint16_t xinput; } map[] = {
        {0x1000, 0x8000}, {0x2000, 0x2000}, {0x4000, 0x1000}, {0x8000, 0x4000}, {0x0010, 0x0001},
        {0x0040, 0x0002}, {0x0080, 0x0004}, {0x0020, 0x0008}, {0x0008, 0x0010}, {0x0002, 0x0040},
        {0x0004, 0x0080}, {0x0400, 0x0100}, {0x0800, 0x0200}, {0x100000, 0x0400},
        {0x0100, 0}, {0x0200, 0}, {0x0001, 0}, {0x10000, 0}};
    uint32_t uAll = 0;
    uint16_t uAllX = 0;
    for (const auto& m : map) {
        Store(m.padLib, 128, 128, 128, 128);
        EXPECT_EQ(Get().wButtons, m.xinput) << std::hex << m.padLib;
        uAll |= m.padLib;
        uAllX = uint16_t(uAllX | m.xinput);
    }
    // All buttons at once must give the union of the single results, 0xF7DF, so no button hides
    // another.
    Store(uAll, 128, 128, 128, 128);
    EXPECT_EQ(Get().wButtons, uAllX);
    EXPECT_EQ(uAllX & 0x0020, 0); // nothing sets back
}

TEST_F(PadBridgeTest, SticksWithoutDeadZone)
{
    ConnectPad0(false); // opened before the controller: dead-zone bytes 0
    // X is (in - 128) * 256 and Y, which is flipped, is (127 - in) * 256. The centre value 128
    // therefore gives X 0 but Y -256, and 255 gives 32512 and -32768.
    const struct { uint8_t in; int16_t x, y; } cases[] = {
        {128, 0, -256}, {0, -32768, 32512}, {255, 32512, -32768}, {127, -256, 0}, {129, 256, -512}};
    for (const auto& c : cases) {
        Store(0, c.in, c.in, c.in, c.in, 77);
        const Tamb::XInputState s = Get();
        EXPECT_EQ(s.sThumbLX, c.x) << int(c.in);
        EXPECT_EQ(s.sThumbRX, c.x) << int(c.in);
        EXPECT_EQ(s.sThumbLY, c.y) << int(c.in);
        EXPECT_EQ(s.sThumbRY, c.y) << int(c.in);
        EXPECT_EQ(s.bLeftTrigger, 77);
    }
}

TEST_F(PadBridgeTest, SticksWithControllerDeadZone)
{
    ConnectPad0(true); // opened after the controller: dead zones 13 and 13 (3328)
    // Values below 3328 in size become 0, the others pass unscaled, and each axis is judged alone.
    // An input of 140 gives X 12 * 256 = 3072, which is dropped, but Y -13 * 256 = -3328, which is
    // kept.
    const struct { uint8_t in; int16_t x, y; } cases[] = {
        {128, 0, 0}, {141, 3328, -3584}, {140, 0, -3328}, {115, -3328, 0}, {114, -3584, 3328}};
    for (const auto& c : cases) {
        Store(0, c.in, c.in, c.in, c.in);
        const Tamb::XInputState s = Get();
        EXPECT_EQ(s.sThumbLX, c.x) << int(c.in);
        EXPECT_EQ(s.sThumbLY, c.y) << int(c.in);
        EXPECT_EQ(s.sThumbRX, c.x) << int(c.in);
        EXPECT_EQ(s.sThumbRY, c.y) << int(c.in);
    }
}

TEST_F(PadBridgeTest, PacketCountsChangesOnly)
{
    ConnectPad0(false);
    // The start number is not fixed, so the checks below compare with it.
    const uint32_t p0 = Get().dwPacketNumber;
    EXPECT_EQ(Get().dwPacketNumber, p0);
    Store(0, 128, 128, 128, 128); // same values, new sample
    EXPECT_EQ(Get().dwPacketNumber, p0);
    Store(0, 128, 128, 200, 128); // right stick only
    EXPECT_EQ(Get().dwPacketNumber, p0 + 1);
    Store(0x1000, 128, 128, 200, 128);
    EXPECT_EQ(Get().dwPacketNumber, p0 + 2);
    EXPECT_EQ(Get().dwPacketNumber, p0 + 2);
    // A trigger change of a single step counts as well.
    Store(0x1000, 128, 128, 200, 128, 1);
    EXPECT_EQ(Get().dwPacketNumber, p0 + 3);
}

TEST_F(PadBridgeTest, SetStateScalesSpeedsToBytes)
{
    // Rumble needs a device that records writes, which slot 8 of the other tests does not have.
    DeviceSlot d("/fake/bridge-rumble", 32);
    Tamb::InitPadLibrary();
    AttachSlot(d.Id());
    // The speed is divided by 257 and rounded down: 65535 gives 255, 32768 gives 127 and 256 gives
    // 0. Taking the high byte instead would give 128 and 1 for the last two.
    const struct { uint16_t left, right; uint8_t leftByte, rightByte; } cases[] = {
        {65535, 256, 255, 0}, {32768, 255, 127, 0}, {0, 65535, 0, 255}, {257, 65279, 1, 254}};
    for (const auto& c : cases) {
        Tamb::XInputVibration v{c.left, c.right};
        // The answer is 1 even though the rumble is sent, so only the written bytes show success.
        EXPECT_EQ(Tamb::PadLibrarySetState(0, &v), 1);
        // The write happens on another thread. Without this wait LastWrite could still return the
        // report of the previous case.
        WaitFor([] {
            std::lock_guard<Plat::CriticalSection> lock(PadLib_Globals().m_ApiLock);
            return PadLib_Globals().m_Records[0].m_pOutputInFlight == nullptr;
        });
        const Bytes w = d.m_pFake->LastWrite();
        EXPECT_EQ(w[5], c.leftByte) << c.left;
        EXPECT_EQ(w[4], c.rightByte) << c.right;
    }
}

} // namespace
