// Preprocessed effect texts made into version-1 records: the input is a state text and a code
// text (split at the first zero byte; without one both are the input). A record that is built
// reads back whole; its text is the code as rewritten, its colour outputs are digits named after
// "FO_COL", and it keeps at most ten constant buffers with terminated names.
#include <cstdint>
#include <cstring>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"

namespace {

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

void BuildOnce(const std::string& sStates, const std::string& sCode, bool bFileMap)
{
    Vell::ShaderFileMap files;
    void* p = nullptr;
    size_t u = 0;
    if (!Vell::BuildGLEffectRecord(sStates.c_str(), sCode.c_str(), bFileMap ? &files : nullptr, p, u))
    {
        Check(p == nullptr);
        return;
    }
    Vell::TGLEffectRecord r;
    Check(Vell::ReadGLEffectRecord(p, u, r));
    Check(r.aConstantBuffers.size() <= 10);
    Check(r.uColorMask == Vell::GetColorOutputMask(sCode.c_str()));
    Check((r.uColorMask & ~0x3FFu) == 0);
    const std::string sText(r.pText, r.uTextLength);
    // Without a file map and without '@' the code goes through unchanged.
    if (!bFileMap && sCode.find('@') == std::string::npos)
        Check(sText == sCode.c_str());
    // With a file map every '#' left in the text starts a "#line" directive.
    if (bFileMap && sCode.find('@') == std::string::npos)
        for (size_t i = sText.find('#'); i != std::string::npos; i = sText.find('#', i + 1))
            Check(sText.compare(i, 6, "#line ") == 0);
    for (int32_t i = 0; i < files.GetCount(); ++i)
        Check(files.GetName(i) != nullptr);
    Vell::TGLEffectRecord again;
    Check(Vell::ReadGLEffectRecord(p, u, again) && again.uTextLength == r.uTextLength);
    Tamb::MemFree(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declarations without a binding are logged; the log is not what is tested.
    g_LogDebug.m_bEnabled = 0;
    const std::string sInput(reinterpret_cast<const char*>(data), size);
    const size_t uZero = sInput.find('\0');
    const std::string sStates = sInput.substr(0, uZero);
    const std::string sCode = uZero == std::string::npos ? sInput : sInput.substr(uZero + 1);
    BuildOnce(sStates, sCode, true);
    BuildOnce(sStates, sCode, false);
    return 0;
}
