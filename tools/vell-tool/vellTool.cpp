// vell-tool: the renderer's texts from the command line.
//
//   vell-tool key TEXT                   the shader key a text form gives: its flag words, vertex
//                                        format, free defines, the text composed back and the
//                                        compiler macros
//   vell-tool rsparse FILE [--map NAME=REGISTER]...
//                                        the render-state pairs and sampler-state records of an
//                                        effect text; with --map, sampler blocks take registers
//                                        from the map and blocks it lacks are skipped
//
// Exit codes: 0 done, 1 a text that gives no key or does not parse, 2 usage or file errors.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Tamb/base/memAlloc.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/shaders/reRenderStates.h"
#include "Vell/shaders/reShaderKey.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: vell-tool key TEXT\n"
                 "       vell-tool rsparse FILE [--map NAME=REGISTER]...\n");
    return 2;
}

int Key(const char* szText)
{
    Vell::ShaderKey key;
    if (!Vell::ParseShaderDefines(szText, key))
    {
        std::fprintf(stderr, "vell-tool: a key text starts at its first '|'\n");
        return 1;
    }
    std::printf("material flags: 0x%" PRIX64 "\n", key.m_uMaterialFlags);
    std::printf("pass flags: 0x%X\n", key.m_uPassFlags);
    std::printf("geometry flags: 0x%X\n", key.m_uGeometryFlags);
    std::printf("feature flags: 0x%X\n", key.m_uFeatureFlags);
    const int32_t nFormat = key.GetVertexFormat();
    const char* szFormat = Vell::GetVertexFormatName(nFormat);
    if (nFormat)
        std::printf("vertex format: %d (%s)\n", nFormat, szFormat ? szFormat : "no such format");
    else
        std::printf("vertex format: none\n");
    std::printf("free defines: %s\n", key.m_Defines.IsEmpty() ? "(none)" : key.m_Defines.c_str());

    std::string sText(4096 + std::strlen(key.m_Defines.c_str()), '\0');
    if (!key.ComposeText(sText.data(), sText.size()))
    {
        std::printf("text: (the key cannot be composed: a define above %d characters or a vertex format "
                    "without a name)\n",
                    Vell::ShaderKey::nMaxDefineLength);
        return 1;
    }
    std::printf("text: %s\n", sText.c_str());
    std::string sDefines, sUnused;
    Vell::TShaderDefsToFile composer(sDefines, sUnused);
    key.ComposeDefines(composer);
    std::printf("macros:\n");
    std::istringstream lines(sDefines);
    // "#define NAME DEFINITION" per line.
    for (std::string sLine; std::getline(lines, sLine);)
    {
        const size_t nBlank = sLine.find(' ', 8);
        std::printf("  %s = %s\n", sLine.substr(8, nBlank - 8).c_str(), sLine.substr(nBlank + 1).c_str());
    }
    return 0;
}

void PrintValue(int32_t nValue, bool bFloat)
{
    if (!bFloat)
    {
        std::printf("%d\n", nValue);
        return;
    }
    float f;
    std::memcpy(&f, &nValue, sizeof(f));
    std::printf("0x%08X (%g)\n", uint32_t(nValue), double(f));
}

int RsParse(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    Vell::TextureRegisterMap map;
    bool bMap = false;
    for (int i = 3; i < argc; ++i)
    {
        const char* szEquals = i + 1 < argc && std::strcmp(argv[i], "--map") == 0 ? std::strchr(argv[i + 1], '=') : nullptr;
        if (!szEquals)
            return Usage();
        char* szEnd = nullptr;
        const long nRegister = std::strtol(szEquals + 1, &szEnd, 10);
        if (szEnd == szEquals + 1 || *szEnd)
            return Usage();
        map[std::string(argv[i + 1], size_t(szEquals - argv[i + 1]))] = int32_t(nRegister);
        bMap = true;
        ++i;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", argv[2]);
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();

    Vell::TRenderStatePair* pPairs = nullptr;
    Vell::TSamplerStateRecord* pRecords = nullptr;
    int32_t nPairs = 0, nRecords = 0;
    if (!Vell::ParseRenderStates(text.str().c_str(), bMap ? &map : nullptr, pPairs, nPairs, pRecords, nRecords))
    {
        std::fprintf(stderr, "vell-tool: %s: the render states do not parse (an unknown value name, or "
                             "__DEFSAM without '(' or ',')\n",
                     argv[2]);
        return 1;
    }
    std::printf("render states: %d\n", nPairs);
    for (int32_t i = 0; i < nPairs; ++i)
    {
        std::printf("  %s (%d) = ", Vell::GetRenderStateName(pPairs[i].kind), pPairs[i].kind);
        PrintValue(pPairs[i].value, Vell::IsFloatRenderState(pPairs[i].kind));
    }
    std::printf("sampler states: %d\n", nRecords);
    for (int32_t i = 0; i < nRecords; ++i)
    {
        const Vell::TSamplerStateRecord& r = pRecords[i];
        std::printf("  unit %d \"%s\" %s (%d) = ", r.unit, r.name, Vell::GetSamplerStateName(r.kind), r.kind);
        PrintValue(r.value, Vell::IsFloatSamplerState(r.kind));
    }
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pRecords);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "key") == 0)
        return Key(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "rsparse") == 0)
        return RsParse(argc, argv);
    return Usage();
}
