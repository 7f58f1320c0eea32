/*
 * Converts shader keys between flag words, a stream of defines and a text of barred tokens.
 * ComposeDefines walks static tables to feed a composer, and ParseShaderDefines looks tokens up in
 * the same tables to rebuild the words. AdjustForPass reduces a key to what one pass uses, and
 * GetPassShader does that before it looks up the effect file. Those files sit in one shared map
 * without a lock, so registration has to finish before lookups begin.
 */
#include "Vell/shaders/reShaderKey.h"

#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "Vell/device/reVertexFormats.h"

namespace Vell {

namespace {

// A flag define: applies to a flag word w when (w & uMask) == uValue.
struct FlagDefine
{
    std::string_view sName;
    uint64_t uValue;
    uint64_t uMask;
    const char* szDefinition;
};

// The spelled entries ("SI_MAP 2") follow their valued ones: composing meets the valued entry
// first, parsing a text form meets the spelling.
constexpr FlagDefine s_aMaterialDefines[] = {
    {"BASECOLOR_MAP", 0x1, 0x1, nullptr},
    {"RM_MAP", 0x4, 0x4, nullptr},
    {"NORMAL_MAP", 0x2, 0x2, nullptr},
    {"AO_MAP", 0x8, 0x8, nullptr},
    {"SI_MAP", 0x40, 0x40, "2"},
    {"SI_MAP 2", 0x40, 0x40, nullptr},
    {"AO_MAP", 0x10, 0x10, "2"},
    {"AO_MAP 2", 0x10, 0x10, nullptr},
    {"DUST_MAP", 0x100, 0x100, "2"},
    {"DUST_MAP 2", 0x100, 0x100, nullptr},
    {"COLORS", 0x20, 0x60020, "1"},
    {"COLORS", 0x20020, 0x60020, "2"},
    {"COLORS", 0x40020, 0x60020, "3"},
    {"COLORS", 0x60020, 0x60020, "4"},
    {"COLORS 1", 0x20, 0x60020, nullptr},
    {"COLORS 2", 0x20020, 0x60020, nullptr},
    {"COLORS 3", 0x40020, 0x60020, nullptr},
    {"COLORS 4", 0x60020, 0x60020, nullptr},
    {"ALPHATEST", 0x10000, 0x10000, nullptr},
    {"BBLEND", 0x8000000, 0x38000000, nullptr},
    {"BADD", 0x10000000, 0x38000000, nullptr},
    {"BADDLIGHT", 0x18000000, 0x38000000, nullptr},
    {"BEXP", 0x38000000, 0x38000000, nullptr},
    {"DISTORTION", 0x4000000, 0x4000000, nullptr},
    {"BPREMUL", 0x20000000, 0x38000000, nullptr},
    {"BGLASS", 0x28000000, 0x38000000, nullptr},
    {"TEXANIM", 0x800000, 0x800000, nullptr},
    {"VIEW_DEPENDENT_OPACITY", 0x8000, 0x8000, nullptr},
};

constexpr FlagDefine s_aPassDefines[] = {
    {"PASS_SHADOW", 0x1, 0x1, nullptr},
    {"PASS_DEFER", 0x2, 0x2, nullptr},
};

// Bits 5-7 hold one number for the bones, so the four entries share mask 0xE0: 0x60 is 3 and gives
// BONES3. Bits 0-4 have no entry because ComposeDefines names the vertex format itself.
constexpr FlagDefine s_aGeometryDefines[] = {
    {"WIND", 0x100, 0x100, nullptr},   {"INSTANCING", 0x200, 0x200, nullptr}, {"BONES1", 0x20, 0xE0, nullptr},
    {"BONES2", 0x40, 0xE0, nullptr},   {"BONES3", 0x60, 0xE0, nullptr},       {"BONES4", 0x80, 0xE0, nullptr},
};

// Rows are emitted in table order, not bit order, and that order shows in the text form, so moving
// a row changes the text of existing keys. Bit 0x4000 has no row and never becomes a define.
constexpr FlagDefine s_aFeatureDefines[] = {
    {"SHADOW", 0x2, 0x2, nullptr},
    {"PIXEL_DENSITY", 0x4, 0x4, nullptr},
    {"COLORIZATION_MAP", 0x8, 0x8, nullptr},
    {"DITHERED", 0x1, 0x1, nullptr},
    {"TWEAK_MAPS", 0x40, 0x40, nullptr},
    {"ZCLIP", 0x10, 0x10, nullptr},
    {"DUST", 0x80, 0x80, nullptr},
    {"HEAT", 0x20, 0x20, nullptr},
    {"TERRAIN_DISTORTED_MESH", 0x200, 0x200, nullptr},
    {"DEPOSITION", 0x400, 0x400, nullptr},
    {"DEPOSITION_NOISE", 0x40000, 0x40000, nullptr},
    {"DISSOLVE", 0x800, 0x800, nullptr},
    {"UNDER_CONSTRUCTION", 0x1000, 0x1000, nullptr},
    {"ANIMATED_TEXTURE", 0x100, 0x100, nullptr},
    {"TRANSPARENT_DECAL", 0x20000, 0x20000, nullptr},
    {"MSAA", 0x2000, 0x2000, nullptr},
    {"MSAA_IGNORE", 0x8000, 0x8000, nullptr},
};

// Walks the table once, clearing a define's whole mask after it is sent. Material word 0x40021
// sends BASECOLOR_MAP and leaves 0x40020, which matches COLORS with definition 3; clearing 0x60020
// then keeps the spelled "COLORS 3" row from sending it twice. Bits that match no row are skipped
// silently.
template <size_t N>
bool ComposeFlags(const FlagDefine (&aTable)[N], uint64_t uWord, TSDefCompose& composer)
{
    for (const FlagDefine& d : aTable)
    {
        if (uWord == 0)
            break;
        if ((uWord & d.uMask) != d.uValue)
            continue;
        if (!composer.AddDefine(d.sName.data(), int32_t(d.sName.size()), d.szDefinition))
            return false;
        uWord &= ~d.uMask;
    }
    return true;
}

// Compares the whole token, blank included, and ORs the row's value in: "COLORS 3" finds the
// spelled row and sets 0x40020, while a bare "COLORS" meets the first row and sets 0x20.
template <typename T, size_t N>
bool ParseFlag(const FlagDefine (&aTable)[N], std::string_view sToken, T& uWord)
{
    for (const FlagDefine& d : aTable)
        if (d.sName == sToken)
        {
            uWord |= T(d.uValue);
            return true;
        }
    return false;
}

// Material flags of the colour rule.
constexpr uint64_t uColors = 0x60020;
constexpr uint64_t uColorsBit = 0x20;
constexpr uint64_t uDustMap = 0x100;
constexpr uint64_t uAlphaTest = 0x10000;
// Feature flags.
constexpr uint32_t uColorizationMap = 0x8;
constexpr uint32_t uDust = 0x80;
constexpr uint32_t uMsaa = 0x2000;
constexpr uint32_t uMsaaHint = 0x4000;

} // namespace

bool TComposeMacro::AddDefine(const char* szName, int32_t, const char* szDefinition)
{
    // One entry is for this define and one for the terminator, which is not written here: a table
    // of 3 takes 2 defines. The entry keeps the pointers without copying, so both strings must
    // outlive the table.
    if (m_nFree < 2)
        return false;
    *m_pNext++ = {szName, szDefinition ? szDefinition : "1"};
    --m_nFree;
    return true;
}

bool TComposeString::AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition)
{
    const size_t nName = size_t(nNameLength);
    // Besides the name there must be room for its bar and a terminator: WIND needs 6 bytes but
    // uses up 5, as the terminator stays counted.
    if (m_nRoom < nName + 2)
        return false;
    *m_pNext++ = '|';
    std::memcpy(m_pNext, szName, nName);
    m_pNext += nName;
    *m_pNext = 0;
    m_nRoom -= nName + 1;
    if (!szDefinition)
        return true;
    const size_t nDefinition = std::strlen(szDefinition);
    // A definition that does not fit leaves its name in the buffer, already written and
    // terminated, although the result is false.
    if (m_nRoom < nDefinition + 2)
        return false;
    *m_pNext++ = ' ';
    std::memcpy(m_pNext, szDefinition, nDefinition);
    m_pNext += nDefinition;
    *m_pNext = 0;
    m_nRoom -= nDefinition + 1;
    return true;
}

bool TShaderDefsToFile::AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition)
{
    const std::string_view sName(szName, size_t(nNameLength));
    m_sDefines.append("#define ").append(sName).append(" ").append(szDefinition ? szDefinition : "1").append("\n");
    m_sFileName.append(".").append(sName);
    // Only the file name tells a missing definition from a definition of 1: ".WIND" against
    // ".COLORS-1". In the text both read 1.
    if (szDefinition)
        m_sFileName.append("-").append(szDefinition);
    return true;
}

// Mixes in the address of the free defines' string, not its characters, so the value holds within
// one run only and must not be stored.
size_t ShaderKey::Hash() const
{
    // Over the fields one by one: the padding between them takes no part.
    uint64_t h = reinterpret_cast<uintptr_t>(m_Defines.c_str());
    for (uint64_t u : {m_uMaterialFlags, uint64_t(m_uPassFlags), uint64_t(m_uGeometryFlags), uint64_t(m_uFeatureFlags)})
    {
        h ^= u + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    }
    return size_t(h ^ (h >> 33));
}

bool ShaderKey::ComposeDefines(TSDefCompose& composer) const
{
    if (!ComposeFlags(s_aMaterialDefines, m_uMaterialFlags, composer) ||
        !ComposeFlags(s_aPassDefines, m_uPassFlags, composer) ||
        !ComposeFlags(s_aGeometryDefines, m_uGeometryFlags, composer) ||
        !ComposeFlags(s_aFeatureDefines, m_uFeatureFlags, composer))
        return false;

    if (const int32_t nFormat = GetVertexFormat())
    {
        const char* szFormat = GetVertexFormatName(nFormat);
        if (!szFormat)
            return false;
        // A composer may keep the pointer, as TComposeMacro does, so the name goes into a StrID
        // and not a local string that dies with this block.
        const StrID define(("V" + std::string(szFormat)).c_str());
        if (!composer.AddDefine(define.c_str(), int32_t(std::strlen(define.c_str())), nullptr))
            return false;
    }

    // The free defines: "|name" or "|name definition" tokens after the first bar.
    const char* p = std::strchr(m_Defines.c_str(), '|');
    while (p)
    {
        const char* szToken = p + 1;
        p = std::strchr(szToken, '|');
        const std::string_view sToken(szToken, p ? size_t(p - szToken) : std::strlen(szToken));
        const size_t nBlank = sToken.find(' ');
        const std::string_view sName = sToken.substr(0, nBlank);
        if (sName.size() > size_t(nMaxDefineLength))
            return false;
        const StrID name(sName.data(), int(sName.size()));
        StrID definition;
        if (nBlank != std::string_view::npos)
        {
            const std::string_view sDefinition = sToken.substr(nBlank + 1);
            if (sDefinition.size() > size_t(nMaxDefineLength))
                return false;
            definition = StrID(sDefinition.data(), int(sDefinition.size()));
        }
        if (!composer.AddDefine(name.c_str(), int32_t(sName.size()),
                                nBlank != std::string_view::npos ? definition.c_str() : nullptr))
            return false;
    }
    return true;
}

bool ShaderKey::ComposeText(char* pBuffer, size_t nRoom) const
{
    if (nRoom > 0)
        pBuffer[0] = 0;
    TComposeString composer(pBuffer, nRoom);
    return ComposeDefines(composer);
}

bool ParseShaderDefines(const char* szText, ShaderKey& key)
{
    key = ShaderKey();
    const char* p = szText ? std::strchr(szText, '|') : nullptr;
    if (!p)
        return false;
    std::string sFree;
    while (p)
    {
        const char* szToken = p + 1;
        p = std::strchr(szToken, '|');
        const std::string_view sToken(szToken, p ? size_t(p - szToken) : std::strlen(szToken));
        // Flags are tried before vertex formats, so VIEW_DEPENDENT_OPACITY is settled here and its
        // V is not taken for a format.
        if (ParseFlag(s_aMaterialDefines, sToken, key.m_uMaterialFlags) ||
            ParseFlag(s_aPassDefines, sToken, key.m_uPassFlags) ||
            ParseFlag(s_aGeometryDefines, sToken, key.m_uGeometryFlags) ||
            ParseFlag(s_aFeatureDefines, sToken, key.m_uFeatureFlags))
            continue;
        bool bFormat = false;
        if (!sToken.empty() && sToken[0] == 'V')
        {
            // A prefix of a format name picks the first format it begins ("VSKIN": SKINNUVS).
            const std::string_view sRest = sToken.substr(1);
            for (int32_t n = 1; n <= nVertexFormats && !bFormat; ++n)
                if (std::string_view(GetVertexFormatName(n)).starts_with(sRest))
                {
                    key.m_uGeometryFlags |= uint32_t(n);
                    bFormat = true;
                }
        }
        // Whatever is left is kept whole and in text order. "COLORS 5" has no row and ends up
        // here; ComposeDefines later splits it at the blank.
        if (!bFormat)
            sFree.append("|").append(sToken);
    }
    if (!sFree.empty())
        key.m_Defines = StrID(sFree.c_str(), int(sFree.size()));
    return true;
}

// Edits the key in place. The geometry flags pass through untouched in every case, and an unknown
// pass changes nothing.
void ShaderKey::AdjustForPass(int32_t nPass)
{
    // Colours only with a colorization map, which itself needs the colours bit; dust only with
    // a dust map.
    auto ColourRule = [this] {
        // Without the map the whole colour field goes: 0x60021 becomes 0x1. With the map but no
        // 0x20, it is the map that goes.
        if (!(m_uFeatureFlags & uColorizationMap))
            m_uMaterialFlags &= ~uColors;
        else if (!(m_uMaterialFlags & uColorsBit))
            m_uFeatureFlags &= ~uColorizationMap;
        if (!(m_uMaterialFlags & uDustMap))
            m_uFeatureFlags &= ~uDust;
    };
    switch (nPass)
    {
    case 0:
        ColourRule();
        break;
    case 1: {
        // The hint lies outside the mask below, so it is gone after this pass. Features 0x6002
        // become 0x2000, and without alpha test a second call would turn that into 0; start each
        // adjustment from a fresh copy of the key.
        const bool bKeepMsaa = (m_uFeatureFlags & uMsaaHint) || (m_uMaterialFlags & uAlphaTest);
        m_uPassFlags = 0x2;
        m_uMaterialFlags &= 0xFFFFFFFFull;
        ColourRule();
        m_uFeatureFlags &= 0x61FFD | (bKeepMsaa ? uMsaa : 0);
        break;
    }
    case 2:
        // Leaves BASECOLOR_MAP and ALPHATEST; the features keep DITHERED, ZCLIP,
        // TERRAIN_DISTORTED_MESH and UNDER_CONSTRUCTION. Colours and dust are masked out, so the
        // colour rule is not needed.
        m_uMaterialFlags &= 0x10001;
        m_uFeatureFlags &= 0x1211;
        m_uPassFlags = 0x1;
        break;
    case 3:
        ColourRule();
        m_Defines = StrID("|BACK_SIDE");
        break;
    case 4:
        m_uFeatureFlags &= 0x1200;
        m_uMaterialFlags = 0;
        break;
    case 5:
        m_uFeatureFlags &= 0x200;
        m_uMaterialFlags = 0;
        break;
    default:
        break;
    }
}

namespace {

std::map<std::pair<StrID, int32_t>, StrID>& PassShaders()
{
    // Built on first use, so registering from a static initializer elsewhere does not depend on
    // initialization order.
    static std::map<std::pair<StrID, int32_t>, StrID> s_Map;
    return s_Map;
}

} // namespace

void RegisterPassShader(StrID kind, int32_t nPass, StrID file)
{
    PassShaders()[{kind, nPass}] = file;
}

StrID FindPassShader(StrID kind, int32_t nPass)
{
    const auto& map = PassShaders();
    // Unlike operator[], find adds no entry for a missing pair, so lookups leave the map
    // unchanged.
    const auto it = map.find({kind, nPass});
    return it != map.end() ? it->second : StrID();
}

StrID GetPassShader(StrID kind, int32_t nPass, ShaderKey& key)
{
    key.AdjustForPass(nPass);
    return FindPassShader(kind, nPass);
}

void LoadMeshShaders()
{
    static constexpr struct
    {
        const char* szKind;
        int32_t nPass;
        const char* szFile;
    } s_aShaders[] = {
        {"mesh", 0, "MeshShader.fx"},          {"mesh", 3, "MeshShader.fx"},     {"mesh", 4, "Construction.fx"},
        {"mesh", 5, "MarkStencil.fx"},         {"mesh", 1, "DL_Mesh.fx"},        {"mesh", 2, "DL_MeshShadow.fx"},
        {"projected-decal", 1, "DL_Decal.fx"}, {"water-object", 0, "WaterObj.fx"}, {"baked-grass", 0, "grass.fx"},
        {"road", 0, "Road.fx"},                {"road", 1, "DL_Mesh.fx"},
    };
    for (const auto& s : s_aShaders)
        RegisterPassShader(StrID(s.szKind), s.nPass, StrID(s.szFile));
}

} // namespace Vell
