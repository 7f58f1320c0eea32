// The symbol lookup on an arbitrary image file: the first eight bytes are the offset asked
// for, the rest is the file. Damaged tables must never make it read outside the file or
// misaligned (the sanitizers watch); a symbol it finds has a name.
#include "Tamb/base/tbOS.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_sPath = [] {
        char tmpl[] = "/tmp/kesh_fuzz_elf_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    if (size < 8)
        return 0;
    uint64_t uOffset;
    memcpy(&uOffset, data, 8);
    FILE* f = fopen(s_sPath.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 8, 1, size - 8, f);
    fclose(f);
    std::string sName;
    uint64_t uDisplacement = 0;
    if (Tamb::ResolveSymbol(s_sPath.c_str(), nullptr, uOffset, sName, uDisplacement) && sName.empty())
        abort();
    return 0;
}
