#include "opkNames.h"

namespace {

// A name that could only mean something else on disk: empty, "." or "..", or holding a separator.
bool IsSafeComponent(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}

} // namespace

bool IsSafeRelative(const std::string& sPath)
{
    size_t nStart = 0;
    while (true)
    {
        const size_t nSlash = sPath.find('/', nStart);
        if (!IsSafeComponent(sPath.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart)))
            return false;
        if (nSlash == std::string::npos)
            return true;
        nStart = nSlash + 1;
    }
}
