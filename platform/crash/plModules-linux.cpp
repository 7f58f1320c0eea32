/*
 * Walks the loaded ELF objects with dl_iterate_phdr and reports them to a callback as ModuleInfo.
 * OnModule builds that struct on its own stack with pointers to memory it does not own, so a
 * callback must copy what it wants to keep. FindModuleOf runs on the same walk.
 */
#include "platform/crash/plModules.h"

#include <cstring>
#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace Plat {
namespace {


struct EnumState {
    void (*fn)(const ModuleInfo&, void*);
    void* pContext;
    int nCount;
};

// Name and descriptor are each padded to 4 bytes: sizes 4 and 20 put the next note 12 + 4 + 20 =
// 36 bytes on. The result points into the mapped image.
const uint8_t* FindBuildId(const dl_phdr_info* info, uint32_t& uSize)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) nh;
            memcpy(&nh, p, sizeof nh);
            const uint8_t* pName = p + sizeof nh;
            const uint8_t* pDesc = pName + ((nh.n_namesz + 3) & ~3u);
            const uint8_t* pNext = pDesc + ((nh.n_descsz + 3) & ~3u);
            // A note that runs past its segment ends the search there; later note segments are
            // still tried.
            if (pNext > end)
                break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && memcmp(pName, "GNU", 4) == 0) {
                uSize = nh.n_descsz;
                return pDesc;
            }
            p = pNext;
        }
    }
    uSize = 0;
    return nullptr;
}

int OnModule(dl_phdr_info* info, size_t, void* pData)
{
    EnumState& st = *static_cast<EnumState*>(pData);
    // The extent includes gaps: segments at 0 (0x1000 bytes) and 0x3000 (0x500 bytes) give a size
    // of 0x3500.
    uint64_t lo = ~0ull, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_vaddr < lo)
            lo = ph.p_vaddr;
        if (ph.p_vaddr + ph.p_memsz > hi)
            hi = ph.p_vaddr + ph.p_memsz;
    }
    // Without loadable segments the object is neither reported nor counted; 0 lets the walk go on.
    if (hi == 0)
        return 0;
    ModuleInfo m;
    m.uBase = info->dlpi_addr + lo;
    m.uSize = hi - lo;
    m.pszPath = info->dlpi_name;
    // The loader lists the main program with an empty name.
    if (st.nCount == 0 && (!m.pszPath || !*m.pszPath))
        m.pszPath = GetExecutablePath();
    if (!m.pszPath)
        m.pszPath = "";
    m.bHasElfHeader = memcmp(reinterpret_cast<const void*>(m.uBase), ELFMAG, SELFMAG) == 0;
    m.pBuildId = FindBuildId(info, m.uBuildIdSize);
    ++st.nCount;
    st.fn(m, st.pContext);
    return 0;
}

} // namespace

int EnumModules(void (*fn)(const ModuleInfo&, void*), void* pContext)
{
    // Fills the static path before the walk, so that OnModule only picks up finished text.
    GetExecutablePath();
    EnumState st{fn, pContext, 0};
    dl_iterate_phdr(OnModule, &st);
    return st.nCount > 0 ? st.nCount : -1;
}

uint64_t GetExecutableLoadBias()
{
    uint64_t uBias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* p) {
            *static_cast<uint64_t*>(p) = info->dlpi_addr; // the executable comes first
            // A nonzero result stops the walk after the first object.
            return 1;
        },
        &uBias);
    return uBias;
}

// On a miss pszPath is left untouched and *pBase becomes 0.
bool FindModuleOf(uint64_t uAddress, char* pszPath, size_t uPathSize, uint64_t* pBase)
{
    struct Find {
        uint64_t uAddress;
        char* pszPath;
        size_t uPathSize;
        uint64_t uBase;
        bool bFound;
    } f{uAddress, pszPath, uPathSize, 0, false};
    EnumModules(
        [](const ModuleInfo& m, void* p) {
            Find& f = *static_cast<Find*>(p);
            // The callback cannot stop the walk, so bFound keeps the first match. For base 0x1000
            // and size 0x3500, 0x44FF is inside and 0x4500 is not; subtracting avoids an overflow
            // of base plus size.
            if (f.bFound || f.uAddress < m.uBase || f.uAddress - m.uBase >= m.uSize)
                return;
            f.bFound = true;
            f.uBase = m.uBase;
            if (f.uPathSize) {
                strncpy(f.pszPath, m.pszPath, f.uPathSize - 1);
                f.pszPath[f.uPathSize - 1] = 0;
            }
        },
        &f);
    if (pBase)
        *pBase = f.uBase;
    return f.bFound;
}

const char* GetExecutablePath()
{
    struct ExePath {
        char sz[4096];
        ExePath()
        {
            const ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
            // readlink adds no terminating zero and gives -1 on failure, which ends up as an empty
            // text.
            sz[n > 0 ? n : 0] = 0;
        }
    };
    static const ExePath path;
    return path.sz;
}

} // namespace Plat
