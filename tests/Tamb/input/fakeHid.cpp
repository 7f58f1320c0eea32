/*
 * Simulates HID devices in memory, so that the pad library's own threads can run against them.
 * FakeHidSystem lists FakeDevice objects, and opening one wraps it in a FakeHandle that shares the
 * device with the test. Input reports go from PushInput through the device's queue to Read, and
 * outputs go from Write into a record the test inspects. The device's m_Lock guards that traffic,
 * and its one condition variable wakes both waiting reads and held writes. The builders further
 * down make descriptors and reports, which AddCabledPad and DeviceSlot combine into ready devices.
 * Fake() has to be called before the library starts, because it installs the system.
 */
#include "fakeHid.h"

#include <cstring>

#include "Tamb/input/padLibInternal.h"

namespace PadTest {
namespace {

// One opening of a device. Several handles can share a FakeDevice, and the shared pointer keeps it
// alive after Remove has taken it off the list.
class FakeHandle final : public Plat::IHidDevice
{
public:
    explicit FakeHandle(std::shared_ptr<FakeDevice> pDevice) : m_pDevice(std::move(pDevice))
    {
        // The argument has been moved from by now, so the member is used. The descriptor is parsed
        // once and read without the lock, so it must be complete before the device is listed.
        m_bHaveCaps = Plat::ParseHidReportDescriptor(m_pDevice->m_Descriptor.data(),
                                                     m_pDevice->m_Descriptor.size(), m_Caps);
    }
    ~FakeHandle() override
    {
        std::lock_guard<std::mutex> lock(m_pDevice->m_Lock);
        --m_pDevice->m_nOpenHandles;
        m_bClosed = true;
    }
    int Read(uint8_t* pBuffer, size_t uSize, int nTimeoutMs) override
    {
        FakeDevice& d = *m_pDevice;
        std::unique_lock<std::mutex> lock(d.m_Lock);
        // Ends early on input or on a failure. A time-out leaves the queue empty and the result is
        // 0, while a failure wins over queued reports and leaves them in place.
        d.m_Cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                          [&] { return d.m_bFailReads || !d.m_Input.empty(); });
        if (d.m_bFailReads)
            return -1;
        size_t uGot = 0;
        // Hands out whole reports only. With 64-byte reports a buffer of 200 takes three (192
        // bytes) and leaves the fourth queued; a buffer smaller than the first report gets 0
        // bytes.
        while (!d.m_Input.empty() && uSize - uGot >= d.m_Input.front().size()) {
            std::memcpy(pBuffer + uGot, d.m_Input.front().data(), d.m_Input.front().size());
            uGot += d.m_Input.front().size();
            d.m_Input.pop_front();
        }
        return int(uGot);
    }
    int Write(const uint8_t* pData, size_t uSize) override
    {
        FakeDevice& d = *m_pDevice;
        std::unique_lock<std::mutex> lock(d.m_Lock);
        if (m_bClosed)
            ++d.m_nWritesOnClosed;
        // Counted before the wait, which gives up the lock: a test can then see that a write is
        // blocked, and SetHoldWrites can get in to release it.
        ++d.m_nWritesWaiting;
        d.m_Cond.notify_all();
        d.m_Cond.wait(lock, [&] { return !d.m_bHoldWrites; });
        --d.m_nWritesWaiting;
        // Recorded only once the hold is over, so WriteCount leaves out a blocked write.
        d.m_Writes.emplace_back(pData, pData + uSize);
        return int(uSize);
    }
    int GetFeature(uint8_t* pBuffer, size_t uSize) override
    {
        std::lock_guard<std::mutex> lock(m_pDevice->m_Lock);
        // The caller puts the report id in byte 0. An unknown id or a stored report shorter than
        // the request fails; a longer one is cut to the request.
        auto it = m_pDevice->m_Features.find(pBuffer[0]);
        if (it == m_pDevice->m_Features.end() || it->second.size() < uSize)
            return -1;
        std::memcpy(pBuffer, it->second.data(), uSize);
        return int(uSize);
    }
    int SendFeature(const uint8_t* pData, size_t uSize) override
    {
        std::lock_guard<std::mutex> lock(m_pDevice->m_Lock);
        m_pDevice->m_FeaturesSent.emplace_back(pData, pData + uSize);
        return int(uSize);
    }
    bool GetCaps(Plat::HidCaps& caps) override
    {
        // Copied even when the descriptor could not be parsed, so the return value decides whether
        // caps can be used.
        caps = m_Caps;
        return m_bHaveCaps;
    }

private:
    std::shared_ptr<FakeDevice> m_pDevice;
    Plat::HidCaps m_Caps;
    bool m_bHaveCaps = false;
    bool m_bClosed = false;
};

// Low byte first, in two's complement: -100 is 0xFF9C and is stored as 9C FF.
void Put16(Bytes& b, size_t at, int v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(unsigned(v) >> 8);
}

} // namespace

Bytes MakeDescriptor(uint16_t uOutputLength, const std::vector<FeatureItem>& features)
{
    // Counts leave out the id byte, so 63 input values make a 64-byte report. The report size of 8
    // bits stays in force for all later items, which therefore give only their counts.
    Bytes d = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, // generic desktop, game pad, application
               0x75, 0x08,                         // report size 8
               0x85, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x20, 0x95, 63, 0x81, 0x02};
    // The count has two bytes, low first: an output length of 78 gives 77, stored as 4D 00. The
    // length must be at least 1, for the id.
    d.insert(d.end(), {0x85, 0x05, 0x09, 0x21, 0x96, uint8_t(uOutputLength - 1),
                       uint8_t((uOutputLength - 1) >> 8), 0x91, 0x02});
    // Each feature sets its own page. Only the low byte of the usage is written, so usages must
    // stay below 256.
    for (const FeatureItem& f : features)
        d.insert(d.end(), {0x06, uint8_t(f.m_uPage), uint8_t(f.m_uPage >> 8), 0x85, f.m_uId, 0x09,
                           uint8_t(f.m_uUsage), 0x95, f.m_uCount, 0xB1, 0x02});
    d.push_back(0xC0);
    return d;
}

std::vector<FeatureItem> PadFeatures()
{
    // Page, usage, id, count. The counts match the report builders below once the id is added: 48
    // gives 49 bytes, 36 gives 37, 15 gives 16.
    return {{0xFF80, 0x43, 0xA3, 48}, {0xFF00, 0x24, 0x02, 36}, {0xFF02, 0x21, 0x12, 15},
            {0xFF05, 0x22, 0x04, 52}, {0xFF00, 0x25, 0x14, 16}};
}

std::vector<FeatureItem> AdapterFeatures()
{
    // Three entries share page 0xFF80 and usage 0x57, and only their ids tell them apart.
    return {{0xFF80, 0x43, 0xA3, 48}, {0xFF00, 0x24, 0x02, 36}, {0xFF80, 0x57, 0xE1, 48},
            {0xFF02, 0x21, 0x12, 15}, {0xFF80, 0x57, 0xE3, 4},  {0xFF80, 0x57, 0xE4, 16},
            {0xFF00, 0x25, 0xE2, 16}};
}

void FakeDevice::SetFeature(uint8_t uId, Bytes report)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Features[uId] = std::move(report);
}

void FakeDevice::PushInput(const Bytes& report)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Input.push_back(report);
    m_Cond.notify_all();
}

void FakeDevice::SetFailReads(bool bFail)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bFailReads = bFail;
    // Wakes a blocked Read at once instead of at the end of its time-out.
    m_Cond.notify_all();
}

void FakeDevice::SetHoldWrites(bool bHold)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bHoldWrites = bHold;
    m_Cond.notify_all();
}

size_t FakeDevice::WriteCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Writes.size();
}

// Returns a copy, which stays valid while further writes arrive. It is empty when nothing was
// written, so check before indexing.
Bytes FakeDevice::LastWrite()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Writes.empty() ? Bytes{} : m_Writes.back();
}

bool FakeHidSystem::Enumerate(std::vector<Plat::HidDeviceInfo>& devices)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    devices.clear();
    for (const auto& p : m_Devices)
        devices.push_back(p->m_Info);
    ++m_nEnumerations;
    return true;
}

Plat::IHidDevice* FakeHidSystem::Open(const std::string& sPath)
{
    std::shared_ptr<FakeDevice> pDevice;
    {
        // The list lock is released before the device's lock is taken, so the two are never held
        // together here. If paths repeat, the last one listed wins.
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& p : m_Devices)
            if (p->m_Info.m_sPath == sPath)
                pDevice = p;
    }
    if (!pDevice)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(pDevice->m_Lock);
        ++pDevice->m_nOpenHandles;
        // Only the first open notes the pass, so later openings do not change it.
        if (pDevice->m_nOpens++ == 0)
            pDevice->m_nOpenedOnPass = m_nEnumerations.load();
    }
    return new FakeHandle(pDevice);
}

std::shared_ptr<FakeDevice> FakeHidSystem::Add(const std::string& sPath, uint16_t uProduct, uint16_t uVersion,
                                               Bytes descriptor, uint16_t uVendor,
                                               std::shared_ptr<FakeDevice> p)
{
    if (!p)
        p = std::make_shared<FakeDevice>();
    p->m_Info.m_sPath = sPath;
    p->m_Info.m_uVendorId = uVendor;
    p->m_Info.m_uProductId = uProduct;
    p->m_Info.m_uVersion = uVersion;
    p->m_Info.m_sProduct = L"Wireless Controller";
    p->m_Descriptor = std::move(descriptor);
    // Listing comes last: from here on a discovery thread can find the device, so its fields must
    // already be filled in.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Devices.push_back(p);
    return p;
}

void FakeHidSystem::Remove(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Handles already open go on working. To make a reader lose the device, a test also calls
    // SetFailReads.
    std::erase_if(m_Devices, [&](const auto& p) { return p->m_Info.m_sPath == sPath; });
}

FakeHidSystem& Fake()
{
    static FakeHidSystem* s_p = [] {
        auto* p = new FakeHidSystem;
        Plat::SetHidSystem(p);
        PadLib_SetDiscoveryIntervalForTests(10);
        return p;
    }();
    return *s_p;
}

Bytes DeviceInfoReport(uint8_t uId, uint16_t uRevision)
{
    Bytes b(49, 0);
    b[0] = uId;
    // Revision 0x3100 puts 0x00 in byte 35 and 0x31 in byte 36.
    Put16(b, 35, uRevision);
    return b;
}

Bytes CalibrationReport(const int16_t (&values)[18])
{
    Bytes b(37, 0);
    b[0] = 0x02;
    // Value i starts at byte 1 + 2i, so the last one, 17, fills bytes 35 and 36 and ends the
    // report.
    for (int i = 0; i < 18; ++i)
        Put16(b, 1 + 2 * size_t(i), values[i]);
    return b;
}

Bytes AddressReport(const uint8_t (&address)[6])
{
    Bytes b(16, 0);
    b[0] = 0x12;
    // The address is stored backwards: address[0] goes to byte 6 and address[5] to byte 1.
    for (int i = 0; i < 6; ++i)
        b[6 - size_t(i)] = address[i];
    return b;
}

Bytes RestInput()
{
    Bytes b(64, 0);
    b[0] = 0x01;
    b[1] = b[2] = b[3] = b[4] = 128;
    b[5] = 0x08; // no direction
    b[1 + 33 + 1] = 0x80; // finger 0 not touching
    b[1 + 33 + 5] = 0x80; // finger 1 not touching
    return b;
}

std::shared_ptr<FakeDevice> AddCabledPad(const std::string& sPath, uint8_t uAddressLow, uint16_t uRevision)
{
    // Features first: discovery may open the device as soon as it is listed.
    auto p = std::make_shared<FakeDevice>();
    const int16_t cal[18] = {0, 0, 0, 100, -100, 100, -100, 100, -100, 540, 540,
                             8192, -8192, 8192, -8192, 8192, -8192, 0};
    const uint8_t address[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, uAddressLow};
    p->SetFeature(0xA3, DeviceInfoReport(0xA3, uRevision));
    p->SetFeature(0x02, CalibrationReport(cal));
    p->SetFeature(0x12, AddressReport(address));
    return Fake().Add(sPath, PADLIB_PRODUCT_PAD_V2, 0x0100, MakeDescriptor(32, PadFeatures()), PADLIB_VENDOR_SONY, p);
}

DeviceSlot::DeviceSlot(const std::string& sPath, uint16_t uOutputLength) : m_sPath(sPath)
{
    // Listed first, because Open finds devices by their listed path and returns null otherwise.
    m_pFake = Fake().Add(sPath, 0x1234, 0x0100, MakeDescriptor(uOutputLength, PadFeatures()));
    PadLibDeviceSlot tmpl{};
    tmpl.m_pDevice = PadLib_NewDevice(Fake().Open(sPath));
    m_pSlot = PadLib_AllocSlot(tmpl, sPath.c_str(), PadLibSlotKind::Pad);
    // The template's reference is given up once the slot has been allocated.
    PadLib_DeviceRelease(tmpl.m_pDevice);
}

DeviceSlot::~DeviceSlot()
{
    // Detaching comes first, as it needs the id stored in the slot that the next call frees.
    PadLib_DetachDevice(m_pSlot->m_nSlotId);
    PadLib_FreeSlotLocked(m_pSlot);
    Fake().Remove(m_sPath);
}

int32_t DeviceSlot::Id() const { return m_pSlot->m_nSlotId; }

void AttachSlot(int32_t nSlotId, uint16_t uRevision)
{
    const int16_t v[18] = {0, 0, 0, 100, -100, 100, -100, 100, -100, 540, 540, 8192, -8192, 8192, -8192, 8192, -8192, 0};
    PadLibCalibration cal;
    PadLib_ParseCalibration(cal, CalibrationReport(v).data(), false);
    // The device info is passed without its id byte, the calibration above with it. The temporary
    // report lives only until this call returns.
    PadLib_AttachDevice(nSlotId, DeviceInfoReport(0xA3, uRevision).data() + 1, cal);
}

} // namespace PadTest
