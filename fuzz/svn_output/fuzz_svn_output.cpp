// The svn client's readers of svn's output: status in both widths, status revisions with and
// without a map, info lines and the not-a-working-copy test. The first byte gives the length of
// the path the revisions are taken below.
#include "Tamb/fs/fsSvn.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nPath = std::min<size_t>(data[0] % 32, size - 1);
    const std::string path(reinterpret_cast<const char*>(data) + 1, nPath);
    const std::string text(reinterpret_cast<const char*>(data) + 1 + nPath, size - 1 - nPath);

    for (bool bVerbose : {false, true})
    {
        std::map<std::string, std::string> status;
        Tamb::ParseSvnStatus(text, bVerbose, status);
        for (const auto& kv : status)
            if (kv.second.size() != (bVerbose ? 41u : 8u) || kv.first.empty())
                abort();
    }
    std::map<std::string, int32_t> revs;
    if (Tamb::ParseSvnStatusRevisions(text, path.c_str(), &revs) != 0)
        abort();
    Tamb::ParseSvnStatusRevisions(text, path.c_str(), nullptr);
    std::map<std::string, std::string> info;
    Tamb::ParseSvnInfo(text, info);
    for (const auto& kv : info)
        if (kv.first.empty() || kv.first.find('\n') != std::string::npos)
            abort();
    Tamb::IsNotWorkingCopyMessage(text);
    return 0;
}
