// The registry file's reader on arbitrary text: whatever it keeps must survive being written
// and read back unchanged (names, values and key paths with any bytes).
#include "Tamb/base/tbRegistry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tamb::RegistryData first;
    Tamb::ParseRegistryText(reinterpret_cast<const char*>(data), size, first);
    const std::string text = Tamb::FormatRegistryText(first);
    Tamb::RegistryData second;
    if (!Tamb::ParseRegistryText(text.data(), text.size(), second) || second.size() != first.size())
        abort();
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i].sPath != second[i].sPath || first[i].values != second[i].values)
            abort();
    return 0;
}
