// Device slots, the devices they share, and the discovery thread that fills them.
#include <time.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Tamb/input/padLibInternal.h"

namespace {

using SlotGuard = std::lock_guard<Plat::CriticalSection>;

// Limit per slot kind: four pads and four adapters together fill the eight device slots.
constexpr int nKindLimit = 4;
constexpr int nAlternatives = 4;
constexpr int nStartupEntries = 4;

// The cable path of a pad whose address already has a slot. It is kept aside without an open
// device, so that PadLib_HandOverToCable can move the slot onto the cable later.
struct CableAlternative
{
    // Whether the current or latest pass listed the path while no slot was using it; a pass that
    // finds it still false drops the entry.
    bool m_bPresent;
    uint8_t m_Address[6];
    char* m_szPath; // null: free
};

// An adapter found on the first pass. While it is pending, the second pass waits, so pads on a
// cable are not opened before it is known which ones are relayed.
struct StartupEntry
{
    bool m_bPending;
    int32_t m_nSlotId;
};

struct DeviceTables
{
    // Leaf lock: guards which device each slot holds, for the writer that may hold the API lock
    // and so cannot take the slot lock.
    std::mutex m_DeviceLock;
    // Guarded by the slot lock.
    CableAlternative m_Alternatives[nAlternatives];
    StartupEntry m_Startup[nStartupEntries];
    bool m_bStartupFlag = true;
    std::atomic<uint32_t> m_uIntervalMs{500};
    // The discovery thread waits between passes on m_Wake, so that a stop ends the wait.
    std::thread m_Thread;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
};

// Placement new into static storage means no destructor runs at exit. Destroying a std::thread
// that is still joinable would terminate the process.
DeviceTables& Tables()
{
    alignas(DeviceTables) static unsigned char s_Storage[sizeof(DeviceTables)];
    static DeviceTables* s_p = new (s_Storage) DeviceTables();
    return *s_p;
}

char* CopyPath(const char* sz)
{
    const size_t n = std::strlen(sz) + 1;
    char* p = static_cast<char*>(PadLib_Alloc(n));
    if (p)
        std::memcpy(p, sz, n);
    return p;
}

// An all-zero address counts as unknown. Callers test for it before comparing, since otherwise two
// pads without an address would pass for the same one.
bool AddressIsZero(const uint8_t* p)
{
    for (int i = 0; i < 6; ++i)
        if (p[i])
            return false;
    return true;
}

// First 129 bytes of the UTF-16 form of a device string.
void CopyDeviceString(uint8_t (&out)[129], const std::wstring& s)
{
    std::memset(out, 0, sizeof out);
    size_t o = 0;
    for (wchar_t c : s) {
        // Each character becomes one 16-bit unit, low byte first, so 'A' is stored as 41 00.
        // Characters beyond 0xFFFF turn into the replacement character instead of a surrogate
        // pair. The 129 bytes hold 64 whole units and the low byte of a 65th, so a long string
        // ends without a terminator.
        const uint16_t u = c > 0xFFFF ? 0xFFFD : uint16_t(c);
        for (int b = 0; b < 2 && o < sizeof out; ++b)
            out[o++] = uint8_t(u >> (8 * b));
        if (o == sizeof out)
            break;
    }
}

bool IsPadSlot(const PadLibDeviceSlot& s) { return s.m_szPath && PadLib_IsPad(s.m_uVendorId, s.m_uProductId, s.m_nVersion); }

// The id survives because it is the slot's place in the array plus one. The device and path
// pointers are simply overwritten, so the caller must take them out first.
void ClearSlot(PadLibDeviceSlot& s)
{
    const int32_t nId = s.m_nSlotId;
    std::memset(&s, 0, sizeof s);
    s.m_nSlotId = nId;
}

// Takes the slot's device and path away (leaf lock) and releases them; slot lock held.
void FreeSlotContents(PadLibDeviceSlot& s)
{
    PadLibDevice* pDevice;
    char* szPath;
    {
        // The pointers leave the slot under the leaf lock, and the release follows outside it.
        // PadLib_AcquireSlotDevice therefore sees either a slot with a live reference or an empty
        // one, and closing a device does not hold up the writer.
        std::lock_guard<std::mutex> lock(Tables().m_DeviceLock);
        pDevice = s.m_pDevice;
        szPath = s.m_szPath;
        ClearSlot(s);
    }
    if (pDevice)
        PadLib_DeviceRelease(pDevice);
    if (szPath)
        PadLib_Free(szPath);
}

void DiscoveryPass(bool bFirstPass, std::set<std::string>& ignore);

// Runs the first pass as soon as the library is initialised, then holds further passes until no
// startup entry is pending. The ignore set lives as long as the thread, so a restarted thread
// examines every path afresh.
void DiscoveryThread()
{
    std::set<std::string> ignore;
    bool bFirstPass = true;
    while (PadLib_Globals().m_bDiscoveryRun.load(std::memory_order_relaxed)) {
        if (PadLib_Globals().m_bInitialized) {
            bool bSkip = false;
            if (!bFirstPass) {
                SlotGuard lock(PadLib_Globals().m_SlotLock);
                DeviceTables& t = Tables();
                for (const StartupEntry& e : t.m_Startup)
                    bSkip |= e.m_bPending;
                if (!bSkip)
                    t.m_bStartupFlag = false;
            }
            if (!bSkip) {
                DiscoveryPass(bFirstPass, ignore);
                bFirstPass = false;
            }
        }
        DeviceTables& t = Tables();
        std::unique_lock<std::mutex> lock(t.m_WakeLock);
        // The predicate is checked before waiting and after each wake-up, so a stop requested
        // before the wait begins ends it at once.
        t.m_Wake.wait_for(lock, std::chrono::milliseconds(t.m_uIntervalMs.load(std::memory_order_relaxed)),
                          [] { return !PadLib_Globals().m_bDiscoveryRun.load(std::memory_order_relaxed); });
    }
}

void DiscoveryPass(bool bFirstPass, std::set<std::string>& ignore)
{
    PadLibGlobals& g = PadLib_Globals();
    DeviceTables& t = Tables();
    std::vector<Plat::HidDeviceInfo> devices;
    // A failed enumeration leaves before the ageing below, so it does not make a cable path look
    // unplugged.
    if (!Plat::GetHidSystem().Enumerate(devices))
        return;

    if (!bFirstPass) {
        SlotGuard lock(g.m_SlotLock);
        // Ageing takes two passes: a path missing from pass N keeps the false set at its start,
        // and pass N+1 frees it and clears the flag on the matching pad slots.
        for (CableAlternative& a : t.m_Alternatives) {
            if (a.m_szPath && !a.m_bPresent) {
                if (!AddressIsZero(a.m_Address))
                    for (PadLibDeviceSlot& s : g.m_Slots)
                        if (IsPadSlot(s) && std::memcmp(s.m_Address, a.m_Address, 6) == 0)
                            s.m_bAlsoOnCable = false;
                PadLib_Free(a.m_szPath);
                a = CableAlternative{};
            }
        }
        for (CableAlternative& a : t.m_Alternatives)
            a.m_bPresent = false;
    }

    for (const Plat::HidDeviceInfo& info : devices) {
        const char* szPath = info.m_sPath.c_str();
        {
            SlotGuard lock(g.m_SlotLock);
            bool bAlternative = false;
            for (CableAlternative& a : t.m_Alternatives)
                if (a.m_szPath && std::strcmp(a.m_szPath, szPath) == 0) {
                    // After a hand-over the path belongs to a slot. The entry is then left
                    // unmarked and the next pass drops it, while bAlternative still keeps the path
                    // from being opened again here. The lookup takes the slot lock a second time,
                    // so that lock must be re-entrant.
                    if (!PadLib_FindSlotByPath(szPath))
                        a.m_bPresent = true;
                    bAlternative = true;
                }
            if (bAlternative || PadLib_FindSlotByPath(szPath))
                continue;
        }
        if (ignore.count(info.m_sPath))
            continue;
        const int32_t nVersion = PadLib_VersionNumber(info.m_uVersion);
        const bool bPad = PadLib_IsPad(info.m_uVendorId, info.m_uProductId, nVersion);
        const bool bAdapter = PadLib_IsAdapter(info.m_uVendorId, info.m_uProductId);
        // Other devices are known by their enumeration alone: never opened.
        if (!bPad && !bAdapter) {
            ignore.insert(info.m_sPath);
            continue;
        }
        if (bPad && bFirstPass)
            continue; // from the second pass, once the adapters told what they relay
        // A path that fails to open is not added to the ignore set, so the next pass tries it
        // again.
        Plat::IHidDevice* pHid = Plat::GetHidSystem().Open(info.m_sPath);
        if (!pHid)
            continue;
        PadLibDevice* pDevice = PadLib_NewDevice(pHid);
        PadLibDeviceSlot tmpl{};
        tmpl.m_pDevice = pDevice;
        tmpl.m_uVendorId = info.m_uVendorId;
        tmpl.m_uProductId = info.m_uProductId;
        tmpl.m_nVersion = nVersion;
        CopyDeviceString(tmpl.m_Manufacturer, info.m_sManufacturer);
        CopyDeviceString(tmpl.m_Product, info.m_sProduct);
        CopyDeviceString(tmpl.m_SerialNumber, info.m_sSerialNumber);

        PadLibDeviceSlot* pSlot = nullptr;
        if (bPad) {
            if (PadLib_ReadPadAddress(pDevice, tmpl.m_Address) != 0) {
                PadLib_DeviceRelease(pDevice);
                continue;
            }
            bool bRelayed = false;
            {
                SlotGuard lock(g.m_SlotLock);
                if (!AddressIsZero(tmpl.m_Address)) {
                    // A pad slot with the same address means this controller is already served, so
                    // the cable is noted as an alternative and gets no second slot.
                    for (PadLibDeviceSlot& s : g.m_Slots)
                        if (IsPadSlot(s) && std::memcmp(s.m_Address, tmpl.m_Address, 6) == 0) {
                            s.m_bAlsoOnCable = true;
                            bRelayed = true;
                        }
                }
                if (bRelayed) {
                    for (CableAlternative& a : t.m_Alternatives)
                        if (!a.m_szPath) {
                            a.m_szPath = CopyPath(szPath);
                            a.m_bPresent = a.m_szPath != nullptr;
                            std::memcpy(a.m_Address, tmpl.m_Address, 6);
                            break;
                        }
                }
            }
            if (bRelayed) {
                // This drops the only reference and closes the cable device; a hand-over opens it
                // again by its path.
                PadLib_DeviceRelease(pDevice);
                continue;
            }
            pSlot = PadLib_AllocSlot(tmpl, szPath, PadLibSlotKind::Pad);
        } else {
            pSlot = PadLib_AllocSlot(tmpl, szPath, PadLibSlotKind::Adapter);
            if (pSlot && bFirstPass) {
                SlotGuard lock(g.m_SlotLock);
                // The entry must exist before the reader starts. If it were cleared first and set
                // afterwards, it would stay pending and DiscoveryThread would skip every later
                // pass.
                for (StartupEntry& e : t.m_Startup)
                    if (!e.m_bPending) {
                        e = StartupEntry{true, pSlot->m_nSlotId};
                        break;
                    }
            }
        }
        // The slot holds its own reference now; drop the template's.
        PadLib_DeviceRelease(pDevice);
        if (!pSlot) {
            ignore.insert(info.m_sPath);
            continue;
        }
        // Without a reader the slot is useless, so it is given back. An adapter's startup entry
        // goes too, or it would hold discovery back. The path is not ignored, so a later pass can
        // try again.
        if (!g.m_bReadersRun || !PadLib_StartReader(pSlot, bAdapter)) {
            if (bAdapter) {
                SlotGuard lock(g.m_SlotLock);
                for (StartupEntry& e : t.m_Startup)
                    if (e.m_bPending && e.m_nSlotId == pSlot->m_nSlotId)
                        e = StartupEntry{};
            }
            PadLib_FreeSlotLocked(pSlot);
        }
    }
}

} // namespace

// Takes ownership of pHid in either case: when memory runs out the device is deleted here, and the
// caller must not touch it again.
PadLibDevice* PadLib_NewDevice(Plat::IHidDevice* pHid)
{
    void* p = PadLib_Alloc(sizeof(PadLibDevice));
    if (!p) {
        delete pHid;
        return nullptr;
    }
    PadLibDevice* pDevice = new (p) PadLibDevice;
    pDevice->m_pHid = pHid;
    pDevice->m_nRefs.store(1, std::memory_order_relaxed);
    return pDevice;
}

// Relaxed order is enough because the caller already has a reference, or holds a lock that keeps
// the slot's reference in place.
void PadLib_DeviceAddRef(PadLibDevice* pDevice) { pDevice->m_nRefs.fetch_add(1, std::memory_order_relaxed); }

void PadLib_DeviceRelease(PadLibDevice* pDevice)
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference. The
    // acquire-release order makes other threads' use of the device complete before it is
    // destroyed.
    if (pDevice->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete pDevice->m_pHid; // closes it
    pDevice->~PadLibDevice();
    PadLib_Free(pDevice);
}

// Ids run from 1 to 8. The reference is added under the leaf lock, which FreeSlotContents needs
// before it can take the pointer away, so the count cannot reach zero in between.
PadLibDevice* PadLib_AcquireSlotDevice(int32_t nSlotId)
{
    if (nSlotId < 1 || nSlotId > nPadLibSlots)
        return nullptr;
    std::lock_guard<std::mutex> lock(Tables().m_DeviceLock);
    PadLibDeviceSlot& s = PadLib_Globals().m_Slots[nSlotId - 1];
    if (!s.m_szPath || !s.m_pDevice)
        return nullptr;
    PadLib_DeviceAddRef(s.m_pDevice);
    return s.m_pDevice;
}

// Reads four binary-coded decimal digits from the top: 0x0100 gives 0, 1, 10, 100. A digit above 9
// counts as 9, so 0x01A0 gives 190.
int32_t PadLib_VersionNumber(uint16_t uBcd)
{
    int32_t n = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int32_t d = (uBcd >> shift) & 0xF;
        n = n * 10 + (d > 9 ? 9 : d);
    }
    return n;
}

// nVersion is the decimal number from PadLib_VersionNumber: 0x0022 becomes 22 and is refused,
// 0x0023 becomes 23 and is accepted.
bool PadLib_IsPad(uint16_t uVendor, uint16_t uProduct, int32_t nVersion)
{
    return uVendor == PADLIB_VENDOR_SONY && (uProduct == PADLIB_PRODUCT_PAD_V1 || uProduct == PADLIB_PRODUCT_PAD_V2) &&
           nVersion >= 23;
}

bool PadLib_IsAdapter(uint16_t uVendor, uint16_t uProduct)
{
    return uVendor == PADLIB_VENDOR_SONY && uProduct == PADLIB_PRODUCT_ADAPTER;
}

// Copies the template into the first free slot with its own path copy and device reference. It
// returns null, with the reference count unchanged, when the kind is at its limit, no slot is
// free, the template has no device or memory runs out.
PadLibDeviceSlot* PadLib_AllocSlot(const PadLibDeviceSlot& tmpl, const char* szPath, PadLibSlotKind kind)
{
    PadLibGlobals& g = PadLib_Globals();
    SlotGuard lock(g.m_SlotLock);
    int nOfKind = 0;
    PadLibDeviceSlot* pFree = nullptr;
    for (PadLibDeviceSlot& s : g.m_Slots) {
        if (!s.m_szPath) {
            if (!pFree)
                pFree = &s;
        } else if ((kind == PadLibSlotKind::Adapter) == PadLib_IsAdapter(s.m_uVendorId, s.m_uProductId)) {
            ++nOfKind;
        }
    }
    if (nOfKind >= nKindLimit || !pFree || !tmpl.m_pDevice)
        return nullptr;
    char* szCopy = CopyPath(szPath);
    if (!szCopy)
        return nullptr;
    const int32_t nId = int32_t(pFree - g.m_Slots) + 1;
    // Taken only after the last failing exit, so no error path has to give it back.
    PadLib_DeviceAddRef(tmpl.m_pDevice);
    std::lock_guard<std::mutex> leaf(Tables().m_DeviceLock);
    PadLibDeviceSlot& s = *pFree;
    std::memset(&s, 0, sizeof s);
    s.m_nSlotId = nId;
    s.m_pDevice = tmpl.m_pDevice;
    s.m_uVendorId = tmpl.m_uVendorId;
    s.m_uProductId = tmpl.m_uProductId;
    s.m_nVersion = tmpl.m_nVersion;
    s.m_bSharesAdapterHandle = tmpl.m_bSharesAdapterHandle;
    s.m_bAlsoOnCable = tmpl.m_bAlsoOnCable;
    std::memcpy(s.m_Address, tmpl.m_Address, 6);
    std::memcpy(s.m_Manufacturer, tmpl.m_Manufacturer, sizeof s.m_Manufacturer);
    std::memcpy(s.m_Product, tmpl.m_Product, sizeof s.m_Product);
    std::memcpy(s.m_SerialNumber, tmpl.m_SerialNumber, sizeof s.m_SerialNumber);
    std::memcpy(s.m_DeviceInfo, tmpl.m_DeviceInfo, sizeof s.m_DeviceInfo);
    s.m_szPath = szCopy; // last: marks the slot in use
    return &s;
}

// For callers that already hold the slot lock; PadLib_FreeSlotLocked takes it itself.
void PadLib_FreeSlot(PadLibDeviceSlot* pSlot) { FreeSlotContents(*pSlot); }

void PadLib_FreeSlotLocked(PadLibDeviceSlot* pSlot)
{
    SlotGuard lock(PadLib_Globals().m_SlotLock);
    FreeSlotContents(*pSlot);
}

// Slots that share an adapter's handle are passed over even if their path matches. The pointer
// leads into the fixed slot array, but the slot's contents may change once the lock is released.
PadLibDeviceSlot* PadLib_FindSlotByPath(const char* szPath)
{
    PadLibGlobals& g = PadLib_Globals();
    SlotGuard lock(g.m_SlotLock);
    for (PadLibDeviceSlot& s : g.m_Slots)
        if (s.m_szPath && !s.m_bSharesAdapterHandle && std::strcmp(s.m_szPath, szPath) == 0)
            return &s;
    return nullptr;
}

PadLibDeviceSlot* PadLib_FindPadSlotByAddress(const uint8_t* pAddress)
{
    PadLibGlobals& g = PadLib_Globals();
    SlotGuard lock(g.m_SlotLock);
    if (AddressIsZero(pAddress))
        return nullptr;
    for (PadLibDeviceSlot& s : g.m_Slots)
        if (IsPadSlot(s) && std::memcmp(s.m_Address, pAddress, 6) == 0)
            return &s;
    return nullptr;
}

// Moves a slot from its present device to the cable recorded for the same address. On success the
// slot keeps its id, so records that refer to it by id stay attached. If there is no cable, or any
// step fails, the record is detached and the slot freed.
void PadLib_HandOverToCable(PadLibDeviceSlot* pSlot)
{
    PadLibGlobals& g = PadLib_Globals();
    std::string sCable;
    {
        SlotGuard lock(g.m_SlotLock);
        if (!AddressIsZero(pSlot->m_Address))
            for (const CableAlternative& a : Tables().m_Alternatives)
                if (a.m_szPath && std::memcmp(a.m_Address, pSlot->m_Address, 6) == 0) {
                    // Copied because discovery may free the entry once the slot lock is released;
                    // the device is opened outside the lock.
                    sCable = a.m_szPath;
                    break;
                }
    }
    Plat::IHidDevice* pHid = sCable.empty() ? nullptr : Plat::GetHidSystem().Open(sCable);
    PadLibDevice* pDevice = pHid ? PadLib_NewDevice(pHid) : nullptr;
    if (pDevice) {
        bool bRebound = false;
        {
            SlotGuard lock(g.m_SlotLock);
            char* szCopy = CopyPath(sCable.c_str());
            if (szCopy) {
                // Same id, ids, address, strings and device information; the cable's path and device.
                PadLibDeviceSlot keep = *pSlot;
                // FreeSlotContents releases the old path and device, so the saved copy must not
                // carry those pointers back into the slot.
                keep.m_szPath = nullptr;
                keep.m_pDevice = nullptr;
                FreeSlotContents(*pSlot);
                // Taken only after FreeSlotContents has returned, because that function locks the
                // same non-recursive mutex.
                std::lock_guard<std::mutex> leaf(Tables().m_DeviceLock);
                *pSlot = keep;
                // The slot takes over the single reference from PadLib_NewDevice, so the
                // successful path releases nothing.
                pSlot->m_pDevice = pDevice;
                pSlot->m_bSharesAdapterHandle = false;
                pSlot->m_bAlsoOnCable = false;
                pSlot->m_bHasReader = false;
                pSlot->m_szPath = szCopy;
                bRebound = true;
            }
        }
        if (bRebound) {
            if (g.m_bReadersRun && PadLib_StartReader(pSlot, false))
                return;
            // Detach comes before the free: once the slot is free, discovery can give the same id
            // to another device.
            PadLib_DetachDevice(pSlot->m_nSlotId);
            PadLib_FreeSlotLocked(pSlot);
            return;
        }
        // Reached when the path could not be copied; the slot still has its old device and is
        // given up below.
        PadLib_DeviceRelease(pDevice);
    }
    SlotGuard lock(g.m_SlotLock);
    // The slot lock is held across both steps, and PadLib_DetachDevice takes the API lock inside
    // it. Code holding the API lock must therefore not wait for the slot lock.
    PadLib_DetachDevice(pSlot->m_nSlotId);
    FreeSlotContents(*pSlot);
}

bool PadLib_SlotAlsoOnCable(const PadLibDeviceSlot* pSlot)
{
    SlotGuard lock(PadLib_Globals().m_SlotLock);
    return pSlot->m_bAlsoOnCable;
}

void PadLib_ClearStartupEntry(int32_t nSlotId)
{
    SlotGuard lock(PadLib_Globals().m_SlotLock);
    for (StartupEntry& e : Tables().m_Startup)
        if (e.m_bPending && e.m_nSlotId == nSlotId)
            e = StartupEntry{};
}

bool PadLib_StartupFlag()
{
    SlotGuard lock(PadLib_Globals().m_SlotLock);
    return Tables().m_bStartupFlag;
}

// The caller must set m_bDiscoveryRun first, or the thread leaves its loop at once. Slot ids are
// assigned before the thread starts because it relies on them.
bool PadLib_StartDiscovery()
{
    for (int i = 0; i < nPadLibSlots; ++i)
        PadLib_Globals().m_Slots[i].m_nSlotId = i + 1;
    DeviceTables& t = Tables();
    try {
        t.m_Thread = std::thread(DiscoveryThread);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PadLib_StopDiscovery()
{
    DeviceTables& t = Tables();
    {
        std::lock_guard<std::mutex> lock(t.m_WakeLock);
        // Changed under the wake lock so that the change cannot fall between the thread's test of
        // the flag and its wait, where the notification would be lost.
        PadLib_Globals().m_bDiscoveryRun = false;
    }
    t.m_Wake.notify_all();
    // Not joinable when the thread did not start, so stopping after a failed start does no harm.
    if (t.m_Thread.joinable())
        t.m_Thread.join();
}

// Takes effect from the next wait; one already running keeps its old length.
void PadLib_SetDiscoveryIntervalForTests(uint32_t uMs) { Tables().m_uIntervalMs.store(uMs); }

// Counts in microseconds but advances in whole milliseconds: 1 s and 234,567,890 ns give
// 1,234,000.
uint64_t PadLib_Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000) * 1000;
}

void PadLib_SleepMs(uint32_t uMs)
{
    // Split into seconds and nanoseconds, so 1500 ms becomes 1 s and 500,000,000 ns. A signal
    // leaves the remaining time in ts and the loop sleeps on for just that. clock_nanosleep
    // returns the error number itself, so errno is not consulted.
    timespec ts{time_t(uMs / 1000), long(uMs % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

void PadLib_RaiseThreadPriority()
{
    // Only where permitted; an ordinary user gets EPERM and keeps the normal class.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}
