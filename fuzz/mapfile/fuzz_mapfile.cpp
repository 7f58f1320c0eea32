// The symbol-map reader on arbitrary map files (held in a memory file), then lookups over the table.
#include "Tamb/base/crMapFile.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

// Each input replaces the contents of one in-memory file, which the parser reads through its /proc
// path, and the symbols are freed again before the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    static const int fd = memfd_create("fuzz.map", 0);
    if (fd < 0)
        return 0;
    // Truncating first drops the tail of a longer earlier input, which pwrite at offset 0 would
    // leave behind.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pData, uSize, 0) != (ssize_t)uSize)
        return 0;
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);
    Debug::SetMapFileLocation(szPath);
    if (Debug::ParseMapFile(0x1000)) {
        char szOut[128];
        for (uint64_t a : {0ull, 0x1000ull, 0x1001ull, 0x140001004ull, ~0ull}) {
            const Debug::TAddress* p = Debug::FindSymbol(a);
            Debug::FormatSymbol(a, p, szOut);
            if (p)
                Debug::SymbolName(p);
        }
    }
    Debug::FreeSymbols();
    return 0;
}
