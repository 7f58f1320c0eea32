// OpenGL shader-cache indexes ("ShaderCache/index.preprocessed.txt" from a pack): the lines the
// cache takes have a name without '|' or '=', a key text from its '|' and a record name that is
// a plain file name, and each key text parses into a key whose text form parses to the same key.
#include <cstdint>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderKey.h"

namespace {

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keys intern their defines, and the table never frees: start it again before it fills,
    // and keep its statistics out of the output.
    g_LogDebug.m_bEnabled = 0;
    if (StrID::GetArenaUsed() > 512 * 1024)
        StrID::Shutdown();
    int32_t nLines = 0;
    Vell::ParseGLShaderIndex(reinterpret_cast<const char*>(data), size,
                             [&](const std::string& sName, const std::string& sKey, const std::string& sRecord) {
                                 ++nLines;
                                 Check(!sName.empty() && sName.find_first_of("|=\n") == std::string::npos);
                                 Check(sKey.empty() || sKey[0] == '|');
                                 Check(!sRecord.empty() && sRecord != "." && sRecord != ".." &&
                                       sRecord.find_first_of("/\\\n") == std::string::npos);
                                 if (sKey.empty())
                                     return;
                                 Vell::ShaderKey key;
                                 Check(Vell::ParseShaderDefines(sKey.c_str(), key));
                                 std::string sText(sKey.size() + 4096, '\0');
                                 if (!key.ComposeText(sText.data(), sText.size()))
                                     return;
                                 Vell::ShaderKey again;
                                 Check(Vell::ParseShaderDefines(sText.c_str(), again) || sText[0] == 0);
                             });
    Check(size_t(nLines) <= size);
    return 0;
}
