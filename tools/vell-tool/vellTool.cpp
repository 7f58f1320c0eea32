// vell-tool: the renderer's texts and asset files from the command line.
//
//   vell-tool key TEXT                   the shader key a text form gives: its flag words, vertex
//                                        format, free defines, the text composed back and the
//                                        compiler macros
//   vell-tool rsparse FILE [--map NAME=REGISTER]...
//                                        the render-state pairs and sampler-state records of an
//                                        effect text; with --map, sampler blocks take registers
//                                        from the map and blocks it lacks are skipped
//   vell-tool image FILE [--header]      what the image readers make of a file: size, format,
//                                        mips, dimension, block, bits and the levels that have
//                                        data; with --header, the texture header of its first
//                                        2048 bytes
//   vell-tool ssv FILE KEY               the value of a key in an SSV index
//   vell-tool hdrdb FOLDER OUT           a texture-header database of the textures below FOLDER,
//                                        named by their paths below it: OUT (the name table)
//                                        and OUT.headers
//
// Exit codes: 0 done, 1 a text that gives no key or does not parse, a key not found or a file
// without a header, 2 usage or file errors.
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsSsv.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureHeaders.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/shaders/reRenderStates.h"
#include "Vell/shaders/reShaderKey.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: vell-tool key TEXT\n"
                 "       vell-tool rsparse FILE [--map NAME=REGISTER]...\n"
                 "       vell-tool image FILE [--header]\n"
                 "       vell-tool ssv FILE KEY\n"
                 "       vell-tool hdrdb FOLDER OUT\n");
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

bool ReadFile(const char* szPath, std::vector<uint8_t>& bytes)
{
    std::ifstream in(szPath, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", szPath);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& sPath, Tamb::IBlock& block)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(block.GetData()), std::streamsize(block.GetSize()));
    if (!out)
        std::fprintf(stderr, "vell-tool: cannot write %s\n", sPath.c_str());
    return bool(out);
}

void PrintHeader(const Vell::TextureHeader& h)
{
    std::printf("header: %d x %d, %d mips, format %d (%s), data at %d, flags 0x%X\n", h.m_nWidth, h.m_nHeight,
                h.m_nMips, h.m_nFormat, Vell::GetPixelFormatName(h.m_nFormat), h.m_nDataOffset, uint32_t(h.m_nFlags));
}

int Image(int argc, char** argv)
{
    const bool bHeader = argc == 4 && std::strcmp(argv[3], "--header") == 0;
    if (argc != 3 && !bHeader)
        return Usage();
    std::vector<uint8_t> bytes;
    if (!ReadFile(argv[2], bytes))
        return 2;
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, bytes.data(), bytes.size(), true);
    static const char* const s_aDimensions[] = {"none", "2D", "cube", "volume"};
    std::printf("size: %d x %d\n", info.m_nWidth, info.m_nHeight);
    std::printf("format: %d (%s)\n", info.m_nFormat, Vell::GetPixelFormatName(info.m_nFormat));
    std::printf("mips: %d\n", info.m_nMips);
    std::printf("dimension: %s\n", s_aDimensions[std::clamp(info.m_nDimension, 0, 3)]);
    std::printf("block: %d\n", info.m_nBlock);
    std::printf("bits: %d\n", info.m_nBits);
    const int32_t nLevels = info.m_nDimension == Vell::imgDimCube ? 6 * info.m_nMips
                            : info.m_nDimension == Vell::imgDim2D ? info.m_nMips
                                                                  : 0;
    int32_t nWithData = 0;
    for (int32_t i = 0; i < nLevels; ++i)
        nWithData += info.GetLevel(i).m_pData != nullptr;
    std::printf("levels with data: %d of %d\n", nWithData, nLevels);
    if (!bHeader)
        return 0;
    Vell::TextureHeader h;
    if (!Vell::CTextureHeaderManager::ParseHeader(bytes.data(), std::min<size_t>(bytes.size(), Vell::uTextureHeaderProbeBytes), h))
    {
        std::printf("header: none\n");
        return 1;
    }
    PrintHeader(h);
    return 0;
}

int Ssv(const char* szFile, const char* szKey)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(szFile, bytes))
        return 2;
    if (!Tamb::SsvParseHeader(bytes.data(), bytes.size()))
    {
        std::fprintf(stderr, "vell-tool: %s is no SSV index\n", szFile);
        return 2;
    }
    uint32_t uValue = 0;
    if (!Tamb::SsvFind(bytes.data(), szKey, uValue))
    {
        std::printf("%s: not found\n", szKey);
        return 1;
    }
    std::printf("%s = %u\n", szKey, uValue);
    return 0;
}

// Every texture file below the folder, parsed as the engine parses files it has no record of.
int HeaderDatabase(const char* szFolder, const char* szOut)
{
    std::string sRoot = szFolder;
    FS::EnsureTrailingSlash(sRoot);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, sRoot.c_str()))
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", szFolder);
        return 2;
    }
    FS::SetRoot(fs);
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    FS::Enumerate(names, "", "*", true, &attrs, nullptr, nullptr, nullptr);
    static const char* const s_aTextures[] = {".dds", ".tga", ".ptc", ".jpg", ".qxt", ".hdr", ".bmp", ".png"};
    Vell::CTextureHeaderManager parser;
    std::map<std::string, Vell::TextureHeader> headers;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& s = names[i];
        const bool bTexture = std::any_of(std::begin(s_aTextures), std::end(s_aTextures), [&](const char* szExt) {
            const size_t n = std::strlen(szExt);
            return s.size() > n && strcasecmp(s.c_str() + s.size() - n, szExt) == 0;
        });
        Vell::TextureHeader h;
        if (bTexture && !(attrs[i] & FS::faDirectory) && parser.GetHeader(StrID(s.c_str()), h))
            headers[s] = h;
        else if (bTexture && !(attrs[i] & FS::faDirectory))
            std::fprintf(stderr, "vell-tool: %s has no texture header\n", s.c_str());
    }
    FS::SetRoot(nullptr);
    Tamb::BlockPtr table, records;
    Tamb::CreateMemBlock(table, 4096);
    Tamb::CreateMemBlock(records, 4096);
    if (Tamb::ErrorText e = Vell::WriteTextureHeaderDatabase(headers, table, records))
    {
        std::fprintf(stderr, "vell-tool: %s\n", e);
        return 2;
    }
    if (!WriteFile(szOut, *table) || !WriteFile(std::string(szOut) + ".headers", *records))
        return 2;
    std::printf("texture headers: %zu\n", headers.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "key") == 0)
        return Key(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "rsparse") == 0)
        return RsParse(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "image") == 0)
        return Image(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "ssv") == 0)
        return Ssv(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "hdrdb") == 0)
        return HeaderDatabase(argv[2], argv[3]);
    return Usage();
}
