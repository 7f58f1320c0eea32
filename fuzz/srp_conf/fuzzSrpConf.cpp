// The SRP parameter file "srp-tpasswd.conf": lines "index:N:g" with numbers in the file's
// base-64 digits. A found entry has a byte in each number, and a number read back from its own
// digits is the same number.
#include "platform/srp/plSrp.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    Plat::SrpBytes N, g;
    if (Plat::SrpParseConf(p, size, N, g))
    {
        if (N.empty() || g.empty() || N[0] == '\0' || g[0] == '\0')
            std::abort();
        const std::string digits = Plat::SrpEncodeBase64Number(N);
        if (Plat::SrpDecodeBase64Number(digits.data(), digits.size()) != N)
            std::abort();
    }
    const Plat::SrpBytes v = Plat::SrpDecodeBase64Number(p, size);
    if (!v.empty())
    {
        const std::string digits = Plat::SrpEncodeBase64Number(v);
        if (Plat::SrpDecodeBase64Number(digits.data(), digits.size()) != v)
            std::abort();
    }
    return 0;
}
