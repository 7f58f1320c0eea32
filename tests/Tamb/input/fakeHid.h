// A fake HID system for the pad library's tests: devices with a descriptor, feature reports,
// queued input reports and a record of every output written. Installed once per process and
// never destroyed (the library's threads outlive every test).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tamb/input/padLib.h"
#include "platform/hid/plHid.h"

struct PadLibDeviceSlot;

namespace PadTest {

using Bytes = std::vector<uint8_t>;

// Report descriptor of a controller: input of 64 bytes with id 1, output of uOutputLength with
// id 5, and the listed feature values (8-bit items).
struct FeatureItem
{
    uint16_t m_uPage;
    uint16_t m_uUsage;
    uint8_t m_uId;
    uint8_t m_uCount;
};
Bytes MakeDescriptor(uint16_t uOutputLength, const std::vector<FeatureItem>& features);
// The features a wired controller and an adapter announce.
std::vector<FeatureItem> PadFeatures();
std::vector<FeatureItem> AdapterFeatures();

struct FakeDevice
{
    Plat::HidDeviceInfo m_Info;
    Bytes m_Descriptor;
    std::map<uint8_t, Bytes> m_Features; // whole reports, id first

    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<Bytes> m_Input;
    bool m_bFailReads = false;
    std::vector<Bytes> m_Writes;
    std::vector<Bytes> m_FeaturesSent;
    int m_nOpenHandles = 0;
    int m_nOpens = 0;
    int m_nOpenedOnPass = 0; // enumeration count at the first open
    int m_nWritesOnClosed = 0;
    // While set, writes wait until it is cleared.
    bool m_bHoldWrites = false;
    int m_nWritesWaiting = 0;

    void SetFeature(uint8_t uId, Bytes report);
    void PushInput(const Bytes& report);
    void SetFailReads(bool bFail);
    void SetHoldWrites(bool bHold);
    size_t WriteCount();
    Bytes LastWrite();
};

class FakeHidSystem final : public Plat::IHidSystem
{
public:
    bool Enumerate(std::vector<Plat::HidDeviceInfo>& devices) override;
    Plat::IHidDevice* Open(const std::string& sPath) override;

    std::shared_ptr<FakeDevice> Add(const std::string& sPath, uint16_t uProduct, uint16_t uVersion,
                                    Bytes descriptor, uint16_t uVendor = PADLIB_VENDOR_SONY,
                                    std::shared_ptr<FakeDevice> pPrepared = nullptr);
    void Remove(const std::string& sPath);
    int Enumerations() const { return m_nEnumerations.load(); }

private:
    std::mutex m_Lock;
    std::vector<std::shared_ptr<FakeDevice>> m_Devices;
    std::atomic<int> m_nEnumerations{0};
};

// The installed fake, with the library initialised on it (discovery every 10 ms).
FakeHidSystem& Fake();

// A controller's reports.
Bytes DeviceInfoReport(uint8_t uId, uint16_t uRevision);
Bytes CalibrationReport(const int16_t (&values)[18]);
Bytes AddressReport(const uint8_t (&address)[6]);
// A 64-byte input report at rest (sticks centred, no direction, no touch).
Bytes RestInput();

// A cabled controller that passes every check of the wired reader.
std::shared_ptr<FakeDevice> AddCabledPad(const std::string& sPath, uint8_t uAddressLow,
                                         uint16_t uRevision = 0x3100);

// A slot holding a fake device that discovery leaves alone (not a controller's ids).
struct DeviceSlot
{
    DeviceSlot(const std::string& sPath, uint16_t uOutputLength);
    ~DeviceSlot();
    int32_t Id() const;

    std::shared_ptr<FakeDevice> m_pFake;
    PadLibDeviceSlot* m_pSlot = nullptr;
    std::string m_sPath;
};

// Attaches a slot id to the first free record with a usable calibration.
void AttachSlot(int32_t nSlotId, uint16_t uRevision = 0x3100);

// Waits (without a time limit of its own: ctest's time-out ends a hang) until pred holds.
template <class Pred>
void WaitFor(Pred pred);

} // namespace PadTest

#include <thread>
template <class Pred>
void PadTest::WaitFor(Pred pred)
{
    while (!pred())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
