#include "base/crError.h"

#include "base/crDebug.h"

#include <cstdio>

namespace Tamb {

ErrorText ReturnError(ErrorText szCategory, const char* /*szDetailFormat*/, ...)
{
    return szCategory;
}

const char* GetLastErrorDetail()
{
    return "error handling is silent in this build";
}

void TraceError(const char* szFile, int nLine, ErrorText szCategory)
{
    // Composed on the stack: a shared buffer would mix lines of threads that fail together.
    char buf[5120];
    std::snprintf(buf, sizeof(buf), "%s%s(%d) :[ERROR] %s\n", "", szFile ? szFile : "", nLine,
                  szCategory ? szCategory : "");
    Debug::OutputDebugText(buf);
}

} // namespace Tamb
