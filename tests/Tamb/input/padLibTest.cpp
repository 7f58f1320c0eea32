#include <gtest/gtest.h>

#include <cstdlib>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "Tamb/input/padLibInternal.h"
#include "fakeHid.h"

using namespace PadTest;

namespace {

// First of its file: only meaningful while nothing in the process started the library.
TEST(PadLibRecords, EveryOperationBeforeInitAnswersNotInitialised)
{
    if (PadLib_IsInitialized())
        GTEST_SKIP() << "library started by an earlier test of this process";
    PadLibState state;
    PadLibControllerInfo info;
    EXPECT_EQ(PadLib_Open(1, 0, 0), PADLIB_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PadLib_ReadState(0x101, &state), PADLIB_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PadLib_SetVibration(0x101, 1, 2), PADLIB_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PadLib_GetControllerInfo(0x101, &info), PADLIB_ERR_NOT_INITIALIZED);
}

class PadLibTest : public ::testing::Test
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

    static PadLibRecord& Record(int i) { return PadLib_Globals().m_Records[i]; }

    // Attaches a device-less slot id (outputs to it go nowhere) with a usable calibration.
    static void Attach(int32_t nSlotId, uint16_t uRevision = 0x3100, bool bValidCalibration = true)
    {
        const int16_t good[18] = {0, 0, 0, 100, -100, 100, -100, 100, -100, 540, 540,
                                  8192, -8192, 8192, -8192, 8192, -8192, 0};
        int16_t values[18];
        std::memcpy(values, good, sizeof values);
        if (!bValidCalibration)
            values[3] = values[4] = 0; // x plus = x minus = bias
        PadLibCalibration cal;
        PadLib_ParseCalibration(cal, CalibrationReport(values).data(), false);
        const Bytes info = DeviceInfoReport(0xA3, uRevision);
        ASSERT_EQ(PadLib_AttachDevice(nSlotId, info.data() + 1, cal), 0);
    }

    static PadLibInputReport Report(uint32_t uButtons = 0)
    {
        PadLibInputReport r{};
        r.m_uLeftStickX = r.m_uLeftStickY = r.m_uRightStickX = r.m_uRightStickY = 128;
        r.m_uButtons = uButtons;
        r.m_uFinger0 = r.m_uFinger1 = 0x80;
        r.m_nAccel[1] = 8192;
        return r;
    }
};

TEST_F(PadLibTest, OpenChecksArgumentsAndUsers)
{
    EXPECT_EQ(PadLib_Open(1, 0, 0), 0x101);
    EXPECT_EQ(PadLib_Open(1, 0, 0), PADLIB_ERR_ALREADY_OPEN);
    const struct { int32_t user, type, index; } bad[] = {{5, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {1, 1, 0}, {2, 0, 1}};
    for (const auto& b : bad)
        EXPECT_EQ(PadLib_Open(b.user, b.type, b.index), PADLIB_ERR_INVALID_ARG) << b.user << b.type << b.index;
    EXPECT_EQ(PadLib_Open(2, 0, 0), 0x202);

    PadLibState state;
    PadLibControllerInfo info;
    EXPECT_EQ(PadLib_ReadState(0x101, nullptr), PADLIB_ERR_INVALID_ARG);
    EXPECT_EQ(PadLib_GetControllerInfo(0x101, nullptr), PADLIB_ERR_INVALID_ARG);
    for (int32_t h : {0, -1, 0x102, 0x201, 0x301}) {
        EXPECT_EQ(PadLib_ReadState(h, &state), PADLIB_ERR_INVALID_HANDLE) << h;
        EXPECT_EQ(PadLib_GetControllerInfo(h, &info), PADLIB_ERR_INVALID_HANDLE) << h;
        EXPECT_EQ(PadLib_SetVibration(h, 1, 1), PADLIB_ERR_INVALID_HANDLE) << h;
    }
}

TEST_F(PadLibTest, GenerationWrapsToOneNeverZero)
{
    for (int i = 1; i <= 255; ++i) {
        ASSERT_EQ(PadLib_Open(1, 0, 0), i * 256 + 1);
        PadLib_ResetRecordsForTests(true);
    }
    EXPECT_EQ(PadLib_Open(1, 0, 0), 0x101);
}

TEST_F(PadLibTest, DevicelessRecordReadsRestValues)
{
    const int32_t h = PadLib_Open(3, 0, 0);
    PadLibState s;
    std::memset(&s, 0xCD, sizeof s);
    ASSERT_EQ(PadLib_ReadState(h, &s), 0);
    EXPECT_FALSE(s.m_bConnected);
    EXPECT_EQ(s.m_uButtons, 0u);
    EXPECT_EQ(s.m_uLeftStickX + s.m_uLeftStickY + s.m_uRightStickX + s.m_uRightStickY, 4 * 128);
    EXPECT_EQ(s.m_uLeftTrigger + s.m_uRightTrigger + s.m_uTouchCount, 0);
    const float orient[4] = {0, 0, 0, 1}, accel[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
    EXPECT_EQ(std::memcmp(s.m_fOrientation, orient, sizeof orient), 0);
    EXPECT_EQ(std::memcmp(s.m_fAcceleration, accel, sizeof accel), 0);
    EXPECT_EQ(std::memcmp(s.m_fAngularVelocity, zero, sizeof zero), 0);

    PadLibControllerInfo info;
    std::memset(&info, 0xCD, sizeof info);
    ASSERT_EQ(PadLib_GetControllerInfo(h, &info), 0);
    EXPECT_FALSE(info.m_bConnected);
    EXPECT_EQ(info.m_uLeftStickDeadZone + info.m_uRightStickDeadZone + info.m_uTouchPadWidth, 0);
    // Rumble for a record without a device is dropped quietly.
    EXPECT_EQ(PadLib_SetVibration(h, 10, 20), 0);
}

TEST_F(PadLibTest, ControllerLandsInFirstFreeRecordAndOpenPrefersFedRecord)
{
    ASSERT_EQ(PadLib_Open(1, 0, 0), 0x101);
    Attach(7, 0x2250);
    Attach(6, 0x2249);
    EXPECT_EQ(Record(0).m_nSlotId, 7);
    EXPECT_EQ(Record(1).m_nSlotId, 6);
    // User 3 gets the record a controller already feeds, not an empty one.
    const int32_t h = PadLib_Open(3, 0, 0);
    EXPECT_EQ(Record(1).m_nHandle, h);
    EXPECT_EQ(Record(1).m_uConnectionCount, 1);
    EXPECT_EQ(Record(0).m_uRed + Record(0).m_uGreen + Record(0).m_uBlue, 64);

    PadLib_StoreSample(7, Report());
    PadLib_StoreSample(6, Report());
    const struct { int32_t handle; float density; uint16_t height; } cases[] = {{0x101, 44.86f, 942}, {h, 42.20f, 754}};
    for (const auto& c : cases) {
        PadLibControllerInfo info;
        ASSERT_EQ(PadLib_GetControllerInfo(c.handle, &info), 0);
        EXPECT_TRUE(info.m_bConnected);
        EXPECT_FLOAT_EQ(info.m_fTouchPadDensity, c.density);
        EXPECT_EQ(info.m_uTouchPadHeight, c.height);
        EXPECT_EQ(info.m_uTouchPadWidth, 1920);
        EXPECT_EQ(info.m_uLeftStickDeadZone, 13);
        EXPECT_EQ(info.m_uRightStickDeadZone, 13);
    }

    // Detach keeps user and handle; the next attach lands in it again and counts.
    PadLib_DetachDevice(7);
    PadLibState s;
    ASSERT_EQ(PadLib_ReadState(0x101, &s), 0);
    EXPECT_FALSE(s.m_bConnected);
    Attach(5);
    EXPECT_EQ(Record(0).m_nSlotId, 5);
    EXPECT_EQ(Record(0).m_uConnectionCount, 2);
    EXPECT_EQ(Record(0).m_nHandle, 0x101);
}

TEST_F(PadLibTest, PublishedStateHidesHomeAndLowButtonAndCopiesTouches)
{
    const int32_t h = PadLib_Open(1, 0, 0);
    Attach(8);
    PadLibInputReport r = Report(0x00010001 | PADLIB_BUTTON_CROSS | PADLIB_BUTTON_TOUCH_PAD);
    r.m_uFinger1 = 0x05;
    r.m_uFinger1X = 1000;
    r.m_uFinger1Y = 700;
    r.m_uTime = 1234;
    PadLib_StoreSample(8, r);
    PadLibState s;
    ASSERT_EQ(PadLib_ReadState(h, &s), 0);
    EXPECT_TRUE(s.m_bConnected);
    EXPECT_EQ(s.m_uButtons, uint32_t(PADLIB_BUTTON_CROSS | PADLIB_BUTTON_TOUCH_PAD));
    EXPECT_EQ(s.m_uTime, 1234u);
    // Only finger 1 touches: it is entry 0.
    ASSERT_EQ(s.m_uTouchCount, 1);
    EXPECT_EQ(s.m_Touches[0].m_uId, 5);
    EXPECT_EQ(s.m_Touches[0].m_nX, 1000);
    EXPECT_EQ(s.m_Touches[0].m_nY, 700);
}

TEST_F(PadLibTest, RingKeepsLast64)
{
    Attach(8);
    for (int i = 0; i < 65; ++i) {
        PadLibInputReport r = Report();
        r.m_uTime = uint64_t(i);
        PadLib_StoreSample(8, r);
    }
    const PadLibRecord& rec = Record(0);
    EXPECT_EQ(rec.m_nRingCount, 64);
    EXPECT_EQ(rec.m_nRingNext, 1);
    EXPECT_EQ(rec.m_nRingOldest, rec.m_nRingNext);
    EXPECT_EQ(rec.m_Ring[0].m_uTime, 64u); // the 65th overwrote the first
    EXPECT_EQ(rec.m_pLatest, &rec.m_Ring[0]);
    // A slot that feeds no record stores nothing.
    PadLib_StoreSample(3, Report());
    EXPECT_EQ(rec.m_nRingNext, 1);
}

TEST_F(PadLibTest, MotionRestsForTenSamplesAndNeedsValidCalibration)
{
    for (bool bValid : {true, false}) {
        PadLib_ResetRecordsForTests();
        const int32_t h = PadLib_Open(1, 0, 0);
        Attach(8, 0x3100, bValid);
        PadLibInputReport r = Report();
        r.m_nGyro[0] = 100; // x plus: full speed
        r.m_nAccel[0] = 8192;
        r.m_nAccel[1] = 0;
        PadLibState s;
        for (int i = 0; i < 11; ++i) {
            PadLib_StoreSample(8, r);
            ASSERT_EQ(PadLib_ReadState(h, &s), 0);
            const bool bMoving = bValid && i == 10;
            EXPECT_EQ(s.m_fAcceleration[0], bMoving ? 1.0f : 0.0f) << bValid << i;
            EXPECT_EQ(s.m_fAcceleration[1], bMoving ? 0.0f : 1.0f) << bValid << i;
            EXPECT_NEAR(s.m_fAngularVelocity[0], bMoving ? 540 * 0.017453292f : 0.0f, 1e-4) << bValid << i;
        }
        EXPECT_EQ(Record(0).m_bCalibrationValid, bValid);
    }
}

TEST(PadLibMotion, CalibrationZeroRangeIsRefused)
{
    PadLibRecord rec{};
    PadLibCalibration cal{};
    cal.m_nGyroBiasX = 5;
    cal.m_nGyroXPlus = cal.m_nGyroXMinus = 5;
    cal.m_nGyroYPlus = 10;
    cal.m_nGyroZPlus = 10;
    EXPECT_EQ(PadLib_SetCalibration(rec, cal), PADLIB_RC_BAD_HANDLE);
    EXPECT_FALSE(rec.m_bCalibrationValid);
    EXPECT_EQ(rec.m_fGyroScale[1], 0.0f);

    cal.m_nGyroXPlus = 25;  // range 20 + 0
    cal.m_nGyroSpeedPlus = 300;
    cal.m_nGyroSpeedMinus = 100;
    cal.m_nAccYPlus = 8000;
    cal.m_nAccYMinus = -8400;
    ASSERT_EQ(PadLib_SetCalibration(rec, cal), 0);
    EXPECT_TRUE(rec.m_bCalibrationValid);
    EXPECT_FLOAT_EQ(rec.m_fGyroScale[0], 200 * 0.017453292f / 10);
    EXPECT_FLOAT_EQ(rec.m_fAccelBias[1], 8000 - 8200);
    EXPECT_FLOAT_EQ(rec.m_fAccelScale[1], 2.0f / 16400);
}

TEST(PadLibMotion, DriftCorrectorFollowsStillGyro)
{
    struct Case
    {
        const char* name;
        int16_t reading;   // steady x reading, or the centre of a swing
        int16_t swing;     // alternating +- around it
        int windows;
        float expectBias;  // x bias after the windows; 0 when no window was still
        bool expectResult; // the last window gave a bias
    };
    const Case cases[] = {
        {"steady 12", 12, 0, 1, 12.0f, true},
        {"steady 200 moves by the limit", 200, 0, 1, 96.0f, true},
        {"steady 200, two windows", 200, 0, 2, 192.0f, true},
        {"swinging", 0, 20, 3, 0.0f, false},
    };
    PadLibCalibration cal{};
    cal.m_nGyroXPlus = cal.m_nGyroYPlus = cal.m_nGyroZPlus = 16; // bias 0, 16 counts per deg/s
    cal.m_nGyroSpeedPlus = cal.m_nGyroSpeedMinus = 1;
    for (const Case& c : cases) {
        PadLibGyroDrift d;
        PadLib_DriftInit(d, cal);
        ASSERT_TRUE(d.m_bActive);
        EXPECT_FLOAT_EQ(d.m_fLimit[0], 96.0f);
        bool bResult = false;
        float fBias[3] = {};
        for (int w = 0; w < c.windows; ++w)
            for (int i = 0; i < 250; ++i) {
                const int16_t x = int16_t(c.reading + ((i & 1) ? c.swing : -c.swing));
                bResult = PadLib_DriftUpdate(d, x, 0, 0, fBias);
                if (i < 249) {
                    ASSERT_FALSE(bResult) << c.name;
                }
            }
        EXPECT_EQ(bResult, c.expectResult) << c.name;
        EXPECT_FLOAT_EQ(d.m_fBias[0], c.expectBias) << c.name;
        EXPECT_EQ(d.m_nWindowCount, 0) << c.name;
    }
    cal.m_nGyroSpeedMinus = 0;
    PadLibGyroDrift d;
    PadLib_DriftInit(d, cal);
    EXPECT_FALSE(d.m_bActive);
}

// The drift corrector only starts after the ten rest samples and moves the record's bias.
TEST_F(PadLibTest, DriftUpdatesRecordBiasAfterRestSamples)
{
    Attach(8);
    PadLibInputReport r = Report();
    r.m_nGyro[0] = 1; // within the limit of 6 units (100 / 540 counts each)
    for (int i = 0; i < 10 + 249; ++i)
        PadLib_StoreSample(8, r);
    EXPECT_EQ(Record(0).m_fGyroBias[0], 0.0f);
    PadLib_StoreSample(8, r);
    EXPECT_EQ(Record(0).m_fGyroBias[0], 1.0f);
}

TEST(PadLibReports, ParseInputReport)
{
    struct Case
    {
        uint8_t byte4, byte5, byte6;
        uint32_t buttons;
    };
    const Case cases[] = {
        {0x00, 0, 0, 0x10},  {0x01, 0, 0, 0x30},  {0x02, 0, 0, 0x20},    {0x03, 0, 0, 0x60},
        {0x04, 0, 0, 0x40},  {0x05, 0, 0, 0xC0},  {0x06, 0, 0, 0x80},    {0x07, 0, 0, 0x90},
        {0x08, 0, 0, 0},     {0x0F, 0, 0, 0},     {0x18, 0, 0, 0x8000},  {0x28, 0, 0, 0x4000},
        {0x48, 0, 0, 0x2000}, {0x88, 0, 0, 0x1000}, {0x08, 0x01, 0, 0x400}, {0x08, 0x02, 0, 0x800},
        {0x08, 0x04, 0, 0x100}, {0x08, 0x08, 0, 0x200}, {0x08, 0x10, 0, 0x1}, {0x08, 0x20, 0, 0x8},
        {0x08, 0x40, 0, 0x2}, {0x08, 0x80, 0, 0x4}, {0x08, 0, 0x01, 0x10000}, {0x08, 0, 0x02, 0x100000},
    };
    for (const Case& c : cases) {
        Bytes b = RestInput();
        b[5] = c.byte4;
        b[6] = c.byte5;
        b[7] = uint8_t(c.byte6 | (37 << 2));
        PadLibInputReport r;
        PadLib_ParseInputReport(b.data(), b.size(), false, r);
        EXPECT_EQ(r.m_uButtons, c.buttons) << int(c.byte4) << "/" << int(c.byte5) << "/" << int(c.byte6);
        EXPECT_EQ(r.m_uCounter, 37);
    }

    Bytes b = RestInput();
    b[1 + 7] = 11;
    b[1 + 8] = 250;
    b[1 + 9] = 0x34;
    b[1 + 10] = 0x12;
    b[1 + 12] = 0xFE; // gyro x -2
    b[1 + 13] = 0xFF;
    b[1 + 22] = 0x00; // accelerometer z 0x2000
    b[1 + 23] = 0x20;
    b[1 + 29] = 0x9B;
    PadLibInputReport r;
    PadLib_ParseInputReport(b.data(), b.size(), false, r);
    EXPECT_EQ(r.m_uLeftTrigger, 11);
    EXPECT_EQ(r.m_uRightTrigger, 250);
    EXPECT_EQ(r.m_uSensorTime, 0x1234);
    EXPECT_EQ(r.m_nGyro[0], -2);
    EXPECT_EQ(r.m_nAccel[2], 0x2000);
    EXPECT_EQ(r.m_uStatus, 0x1B);
}

TEST(PadLibReports, TouchUsesLastPacket)
{
    const struct { uint8_t packets; size_t offset; } cases[] = {{0, 33}, {1, 33}, {2, 42}, {3, 51}, {4, 33}};
    for (const auto& c : cases) {
        Bytes b = RestInput();
        uint8_t* p = b.data() + 1;
        p[32] = c.packets;
        p[c.offset + 1] = 0x07;           // finger 0 touching, id 7
        p[c.offset + 2] = 0x21;           // x = 0x321
        p[c.offset + 3] = 0x53;           // y low nibble 5
        p[c.offset + 4] = 0x2A;           // y = 0x2A5
        p[c.offset + 5] = 0x80 | 0x11;    // finger 1 not touching
        PadLibInputReport r;
        PadLib_ParseInputReport(b.data(), b.size(), false, r);
        EXPECT_EQ(r.m_uFinger0, 0x07) << int(c.packets);
        EXPECT_EQ(r.m_uFinger0X, 0x321) << int(c.packets);
        EXPECT_EQ(r.m_uFinger0Y, 0x2A5) << int(c.packets);
        EXPECT_EQ(r.m_uFinger1, 0x91) << int(c.packets);
    }
}

TEST(PadLibReports, CalibrationOrders)
{
    int16_t v[18];
    for (int i = 0; i < 18; ++i)
        v[i] = int16_t(i * 100 - 700);
    const Bytes report = CalibrationReport(v);
    PadLibCalibration cable, adapter;
    PadLib_ParseCalibration(cable, report.data(), false);
    PadLib_ParseCalibration(adapter, report.data(), true);
    EXPECT_EQ(cable.m_nGyroBiasZ, v[2]);
    EXPECT_EQ(cable.m_nGyroXMinus, v[4]);
    EXPECT_EQ(cable.m_nGyroYPlus, v[5]);
    EXPECT_EQ(adapter.m_nGyroYPlus, v[4]);
    EXPECT_EQ(adapter.m_nGyroXMinus, v[6]);
    EXPECT_EQ(adapter.m_nGyroZMinus, v[8]);
    EXPECT_EQ(cable.m_nGyroSpeedMinus, v[10]);
    EXPECT_EQ(adapter.m_nAccZMinus, v[16]);
}

TEST(PadLibReports, BatchTimes)
{
    uint64_t t[3];
    PadLib_BatchTimes(1000, true, 4000, 3, 4000, t);
    EXPECT_EQ(t[0], 2000u);
    EXPECT_EQ(t[1], 3000u);
    EXPECT_EQ(t[2], 4000u);
    PadLib_BatchTimes(0, false, 100000, 3, 8000, t);
    EXPECT_EQ(t[0], 84000u);
    EXPECT_EQ(t[1], 92000u);
    EXPECT_EQ(t[2], 100000u);
}

TEST(PadLibReports, VersionAndKinds)
{
    const struct { uint16_t bcd; int32_t value; } versions[] = {{0x0100, 100}, {0x00AF, 99}, {0x0023, 23}, {0xFFFF, 9999}};
    for (const auto& v : versions)
        EXPECT_EQ(PadLib_VersionNumber(v.bcd), v.value) << v.bcd;
    EXPECT_TRUE(PadLib_IsPad(0x054C, 0x05C4, 23));
    EXPECT_FALSE(PadLib_IsPad(0x054C, 0x05C4, 22));
    EXPECT_FALSE(PadLib_IsPad(0x054D, 0x09CC, 100));
    EXPECT_TRUE(PadLib_IsAdapter(0x054C, 0x0BA0));
    EXPECT_FALSE(PadLib_IsPad(0x054C, 0x0BA0, 100));
}

TEST(PadLibReports, Crc32MatchesZlibWithSeed)
{
    uint8_t report[7] = {'a', 'b', 'c'};
    const uint8_t seeded[4] = {0xA2, 'a', 'b', 'c'};
    EXPECT_EQ(PadLib_Crc32(0xA2, report, sizeof report), uint32_t(crc32(0, seeded, 4)));
    const uint32_t c = PadLib_Crc32(0xA2, report, sizeof report);
    EXPECT_TRUE(PadLib_CheckCrc32(0xA2, report, sizeof report));
    for (int i = 0; i < 4; ++i)
        report[3 + i] = uint8_t(c >> (8 * i));
    EXPECT_FALSE(PadLib_CheckCrc32(0xA2, report, sizeof report));
    EXPECT_TRUE(PadLib_CheckCrc32(0x53, report, sizeof report));
}

} // namespace
