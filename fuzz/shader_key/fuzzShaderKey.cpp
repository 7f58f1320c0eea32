// Shader-key texts (cache index lines, script specs): parsed, composed by all three composers,
// and parsed again. The composers agree on whether a key is usable; a usable key's text parses
// back to a key that composes the same text, keeps the free defines and the vertex format, and
// has no flag the first key lacked (flag combinations without a define of their own, such as
// BONES3 with BONES4, are the only thing composing drops).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Vell/shaders/reShaderKey.h"

namespace {

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

struct Composed
{
    bool bOk;
    std::string sText;
};

Composed ComposeAll(const Vell::ShaderKey& key, size_t nRoom)
{
    std::string sText(nRoom, '\0');
    const bool bText = key.ComposeText(sText.data(), sText.size());
    std::vector<Vell::TShaderMacro> aMacros(nRoom);
    Vell::TComposeMacro macros(aMacros.data(), int32_t(aMacros.size()));
    const bool bMacros = key.ComposeDefines(macros);
    std::string sDefines, sFile;
    Vell::TShaderDefsToFile toFile(sDefines, sFile);
    const bool bFile = key.ComposeDefines(toFile);
    Check(bText == bMacros && bMacros == bFile);
    for (const Vell::TShaderMacro* p = aMacros.data(); p < macros.m_pNext; ++p)
        Check(p->Name && p->Definition);
    return {bText, sText.c_str()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Interned texts stay for the process: start the table afresh before its arena runs out
    // (no key outlives a run here), and keep its statistics out of the output.
    g_LogDebug.m_bEnabled = 0;
    if (StrID::GetArenaUsed() > 512 * 1024)
        StrID::Shutdown();

    const std::string sInput(reinterpret_cast<const char*>(data), size);
    Vell::ShaderKey key;
    if (!Vell::ParseShaderDefines(sInput.c_str(), key))
    {
        Check(key == Vell::ShaderKey());
        return 0;
    }
    // Room enough that only an unusable key refuses: every flag define and every free token.
    const size_t nRoom = 2048 + 2 * size;
    const Composed first = ComposeAll(key, nRoom);
    if (!first.bOk)
        return 0;
    Vell::ShaderKey again;
    Check(Vell::ParseShaderDefines(first.sText.c_str(), again) || first.sText.empty());
    Check(again.m_Defines == key.m_Defines);
    Check(again.GetVertexFormat() == key.GetVertexFormat());
    Check((again.m_uMaterialFlags & ~key.m_uMaterialFlags) == 0);
    Check((again.m_uPassFlags & ~key.m_uPassFlags) == 0);
    Check((again.m_uGeometryFlags & ~key.m_uGeometryFlags) == 0);
    Check((again.m_uFeatureFlags & ~key.m_uFeatureFlags) == 0);
    const Composed second = ComposeAll(again, nRoom);
    Check(second.bOk && second.sText == first.sText);
    return 0;
}
