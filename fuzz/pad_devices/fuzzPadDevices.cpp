// The pad library's discovery and readers on a device whose reports come from the input: its
// ids, its report descriptor (the standard one of a cabled controller or an adapter, or the
// input's own), its feature reports (device information, calibration, address, the adapter's
// information and relayed ids) and its input reports. Discovery opens it (or leaves it alone),
// the reader checks its features, attaches it and reads until the input is used up; then the
// device fails and goes away. Meanwhile the public calls read the state and the controller
// information. The reader must end and free its slot, every record must come off, and what the
// library reports must stay within its ranges.
//
// Layout: byte 0: bit 0 adapter, bit 1 the input's own descriptor, bits 2-3 the product id,
// bit 4 another vendor; bytes 1-2: the version; then per feature report (0xA3, 0x02, 0x12, 0xE1,
// 0xE3) a byte (bit 0: present) and the report's bytes; then, with bit 1, a length byte and the
// descriptor; the rest: input reports of 64 bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Tamb/input/padLibInternal.h"
#include "fakeHid.h"

using namespace PadTest;

namespace {

struct Feature
{
    uint8_t uId;
    size_t nSize;
};
const Feature s_Features[] = {{0xA3, 49}, {0x02, 37}, {0x12, 16}, {0xE1, 49}, {0xE3, 5}};

int32_t s_nHandle = 0;
int s_nDevice = 0;

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    Bytes Take(size_t k)
    {
        Bytes b(k, 0);
        for (size_t i = 0; i < k && n; ++i)
            b[i] = Byte();
        return b;
    }
};

template <class F>
auto UnderApiLock(F f)
{
    std::lock_guard<Plat::CriticalSection> lock(PadLib_Globals().m_ApiLock);
    return f();
}

bool AnyRecordConnected()
{
    return UnderApiLock([] {
        for (const PadLibRecord& r : PadLib_Globals().m_Records)
            if (r.m_bConnected)
                return true;
        return false;
    });
}

bool SlotExists(const std::string& sPath)
{
    std::lock_guard<Plat::CriticalSection> lock(PadLib_Globals().m_SlotLock);
    return PadLib_FindSlotByPath(sPath.c_str()) != nullptr;
}

// The public reads, with what they promise.
void ReadPublic()
{
    PadLibState s{};
    if (PadLib_ReadState(s_nHandle, &s) == 0 && s.m_uTouchCount > 2)
        std::abort();
    PadLibControllerInfo info{};
    if (PadLib_GetControllerInfo(s_nHandle, &info) == 0 && info.m_bConnected)
    {
        // The device information decides the touch pad: the newer or the older one.
        const bool bNew = info.m_uTouchPadHeight == 942 && std::fabs(info.m_fTouchPadDensity - 44.86f) < 0.01f;
        const bool bOld = info.m_uTouchPadHeight == 754 && std::fabs(info.m_fTouchPadDensity - 42.20f) < 0.01f;
        if ((!bNew && !bOld) || info.m_uTouchPadWidth != 1920 || info.m_uLeftStickDeadZone != 13 ||
            info.m_uRightStickDeadZone != 13)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fake();
    PadLib_SetDiscoveryIntervalForTests(2);
    if (PadLib_Init() != 0)
        std::abort();
    s_nHandle = PadLib_Open(1, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3)
        return 0;
    Input in{pData, nSize};
    const uint8_t uKind = in.Byte();
    const bool bAdapter = uKind & 1;
    const uint16_t products[] = {PADLIB_PRODUCT_PAD_V1, PADLIB_PRODUCT_PAD_V2, PADLIB_PRODUCT_ADAPTER, 0x1234};
    const uint16_t uProduct = bAdapter ? PADLIB_PRODUCT_ADAPTER : products[(uKind >> 2) & 3];
    const uint16_t uVendor = (uKind & 0x10) ? 0x046D : PADLIB_VENDOR_SONY;
    const uint16_t uVersion = uint16_t(in.Byte() | in.Byte() << 8);

    auto dev = std::make_shared<FakeDevice>();
    for (const Feature& f : s_Features)
        if (in.Byte() & 1)
        {
            Bytes b = in.Take(f.nSize);
            b[0] = f.uId;
            dev->SetFeature(f.uId, b);
        }
    Bytes descriptor = (uKind & 2) ? in.Take(in.Byte()) : MakeDescriptor(32, bAdapter ? AdapterFeatures() : PadFeatures());
    while (in.n)
        dev->PushInput(in.Take(nPadLibReportLength));

    const std::string sPath = "/fuzz/device" + std::to_string(++s_nDevice);
    const int nStart = Fake().Enumerations();
    Fake().Add(sPath, uProduct, uVersion, descriptor, uVendor, dev);
    // Pads are opened from the second pass on; then the reader uses up the input or ends.
    WaitFor([&] {
        ReadPublic();
        std::lock_guard<std::mutex> lock(dev->m_Lock);
        return Fake().Enumerations() >= nStart + 4 && (dev->m_Input.empty() || dev->m_nOpenHandles == 0);
    });
    dev->SetFailReads(true);
    Fake().Remove(sPath);
    WaitFor([&] {
        ReadPublic();
        std::lock_guard<std::mutex> lock(dev->m_Lock);
        return dev->m_nOpenHandles == 0;
    });
    WaitFor([&] { return !SlotExists(sPath) && !AnyRecordConnected(); });
    return 0;
}
