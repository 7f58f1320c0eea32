// HID devices for the pad library: enumeration, open by path, input reads with a time-out,
// output writes, feature reports and the capabilities read from the report descriptor.
//
// The default implementation runs on hidapi's hidraw back end; tests install their own
// (SetHidSystem) before anything opens a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

struct HidDeviceInfo
{
    std::string m_sPath;
    uint16_t m_uVendorId = 0;
    uint16_t m_uProductId = 0;
    uint16_t m_uVersion = 0; // release number, four BCD digits
    std::wstring m_sManufacturer;
    std::wstring m_sProduct;
    std::wstring m_sSerialNumber;
};

// One feature value of the descriptor, as the pad library matches them.
struct HidValueCaps
{
    uint16_t m_uUsagePage = 0;
    uint16_t m_uUsage = 0;
    uint16_t m_uReportCount = 0;
    uint8_t m_uReportId = 0;

    bool operator==(const HidValueCaps&) const = default;
};

// Report lengths include the report id byte (present or not), as Windows counts them.
struct HidCaps
{
    uint16_t m_uInputReportLength = 0;
    uint16_t m_uOutputReportLength = 0;
    uint16_t m_uFeatureReportLength = 0;
    std::vector<HidValueCaps> m_FeatureValues;
};

// Parses a report descriptor; false for a malformed one (caps then undefined).
bool ParseHidReportDescriptor(const uint8_t* pData, size_t uSize, HidCaps& caps);

// An open device. Deleting it closes the device.
class IHidDevice
{
public:
    virtual ~IHidDevice() = default;
    // Bytes read (at most uSize), 0 on time-out, -1 on failure. One call may return several
    // queued reports back to back.
    virtual int Read(uint8_t* pBuffer, size_t uSize, int nTimeoutMs) = 0;
    // Bytes written or -1.
    virtual int Write(const uint8_t* pData, size_t uSize) = 0;
    // pBuffer[0] holds the report id on entry; bytes read or -1.
    virtual int GetFeature(uint8_t* pBuffer, size_t uSize) = 0;
    virtual int SendFeature(const uint8_t* pData, size_t uSize) = 0;
    virtual bool GetCaps(HidCaps& caps) = 0;
};

class IHidSystem
{
public:
    virtual ~IHidSystem() = default;
    // Every present HID device; false when the enumeration failed.
    virtual bool Enumerate(std::vector<HidDeviceInfo>& devices) = 0;
    // Null when the device does not open.
    virtual IHidDevice* Open(const std::string& sPath) = 0;
};

// The hidapi system unless a test installed another one (which must outlive every use).
IHidSystem& GetHidSystem();
void SetHidSystem(IHidSystem* pSystem);

} // namespace Plat
