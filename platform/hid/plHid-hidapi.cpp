/*
 * Reaches HID devices through hidapi, and asks the hidraw node directly for the report descriptor.
 * Enumeration yields paths, and Open turns a path into a device object that owns the hidapi handle
 * and keeps the capabilities parsed at that moment. Callers get the system from GetHidSystem,
 * which prefers an installed one over the built-in default.
 */
#include "platform/hid/plHid.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace Plat {
namespace {

// Constructing a wstring from null is undefined, and hidapi leaves strings null that it could not
// read.
std::wstring WideOrEmpty(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// hidapi 0.13 has no descriptor call: ask the hidraw node itself.
bool ReadDescriptor(const std::string& sPath, HidCaps& caps)
{
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool bOk = false;
    int nSize = 0;
    hidraw_report_descriptor desc{};
    // The size is asked for first because the kernel takes desc.size as the number of bytes to
    // copy; the bound keeps that within desc.value.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &nSize) == 0 && nSize > 0 && nSize <= HID_MAX_DESCRIPTOR_SIZE) {
        desc.size = uint32_t(nSize);
        if (::ioctl(fd, HIDIOCGRDESC, &desc) == 0)
            bOk = ParseHidReportDescriptor(desc.value, desc.size, caps);
    }
    ::close(fd);
    return bOk;
}

class CHidapiDevice final : public IHidDevice
{
public:
    CHidapiDevice(hid_device* pDev, HidCaps caps, bool bHaveCaps)
        : m_pDev(pDev), m_Caps(std::move(caps)), m_bHaveCaps(bHaveCaps) {}
    ~CHidapiDevice() override { hid_close(m_pDev); }

    int Read(uint8_t* pBuffer, size_t uSize, int nTimeoutMs) override
    {
        // Only this first read waits. With a 256-byte buffer and 78-byte reports, the loop below
        // can bring the total to 156 and 234, then stops because 22 bytes are left.
        int nGot = hid_read_timeout(m_pDev, pBuffer, uSize, nTimeoutMs);
        if (nGot <= 0)
            return nGot < 0 ? -1 : 0;
        // hidraw hands out one report per read: gather what is queued behind it, whole
        // reports only, so a late reader gets the batch.
        const size_t uReport = size_t(nGot);
        size_t uTotal = uReport;
        // uTotal never exceeds uSize, so the subtraction cannot wrap.
        while (uSize - uTotal >= uReport) {
            // A failure here only ends the batch; the reports already gathered are still returned.
            const int n = hid_read_timeout(m_pDev, pBuffer + uTotal, uReport, 0);
            if (n <= 0 || size_t(n) != uReport)
                break;
            uTotal += uReport;
        }
        return int(uTotal);
    }
    int Write(const uint8_t* pData, size_t uSize) override { return hid_write(m_pDev, pData, uSize); }
    int GetFeature(uint8_t* pBuffer, size_t uSize) override
    {
        return hid_get_feature_report(m_pDev, pBuffer, uSize);
    }
    int SendFeature(const uint8_t* pData, size_t uSize) override
    {
        return hid_send_feature_report(m_pDev, pData, uSize);
    }
    bool GetCaps(HidCaps& caps) override
    {
        // The caller's caps stay untouched when the descriptor could not be read or parsed.
        if (!m_bHaveCaps)
            return false;
        caps = m_Caps;
        return true;
    }

private:
    hid_device* m_pDev;
    HidCaps m_Caps;
    bool m_bHaveCaps;
};

class CHidapiSystem final : public IHidSystem
{
public:
    bool Enumerate(std::vector<HidDeviceInfo>& devices) override
    {
        if (!Start())
            return false;
        devices.clear();
        // Zero for both ids matches every vendor and product.
        hid_device_info* pList = hid_enumerate(0, 0);
        for (hid_device_info* p = pList; p; p = p->next) {
            HidDeviceInfo info;
            info.m_sPath = p->path ? p->path : "";
            info.m_uVendorId = p->vendor_id;
            info.m_uProductId = p->product_id;
            info.m_uVersion = p->release_number;
            info.m_sManufacturer = WideOrEmpty(p->manufacturer_string);
            info.m_sProduct = WideOrEmpty(p->product_string);
            info.m_sSerialNumber = WideOrEmpty(p->serial_number);
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(pList);
        return true;
    }
    IHidDevice* Open(const std::string& sPath) override
    {
        if (!Start())
            return nullptr;
        hid_device* pDev = hid_open_path(sPath.c_str());
        if (!pDev)
            return nullptr;
        HidCaps caps;
        // An unreadable descriptor does not fail the open: the device still reads and writes, and
        // only its GetCaps answers false.
        const bool bHaveCaps = ReadDescriptor(sPath, caps);
        return new CHidapiDevice(pDev, std::move(caps), bHaveCaps);
    }

private:
    bool Start()
    {
        // Runs once even when several threads arrive together, and the result is kept, so a failed
        // hid_init is not tried again.
        std::call_once(m_Once, [this] { m_bStarted = hid_init() == 0; });
        return m_bStarted;
    }
    std::once_flag m_Once;
    bool m_bStarted = false;
};

std::atomic<IHidSystem*> s_pInstalled{nullptr};

} // namespace

IHidSystem& GetHidSystem()
{
    // The acquire pairs with the release in SetHidSystem: a thread that sees the pointer also sees
    // the object as it was built before installation.
    if (IHidSystem* p = s_pInstalled.load(std::memory_order_acquire))
        return *p;
    // Never destroyed: readers may still sit in a read at exit.
    static CHidapiSystem* s_pDefault = new CHidapiSystem;
    return *s_pDefault;
}

// Takes no ownership; null brings back the default system.
void SetHidSystem(IHidSystem* pSystem) { s_pInstalled.store(pSystem, std::memory_order_release); }

} // namespace Plat
