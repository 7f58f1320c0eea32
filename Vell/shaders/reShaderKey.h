// Shader keys: which variant of an effect source is wanted, as named flags and free defines that
// become preprocessor defines. The text form is the define list, each token after a bar
// ("|COLORS 2|BONES3|VNUV"); it names variants in the cache index and in log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Tamb/base/tbStrID.h"

namespace Vell {

// Receives the defines of a key one by one. The name is NUL-terminated at nNameLength and stays
// valid for the life of the process; a null definition means the define has none.
class TSDefCompose
{
public:
    // False when the define does not fit; the composition then stops.
    virtual bool AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition) = 0;

protected:
    ~TSDefCompose() = default;
};

// One entry of a compiler macro table: the layout the shader compiler takes.
struct TShaderMacro
{
    const char* Name;
    const char* Definition;
};

// Fills a macro table; keeps one entry free for the terminator. Defines without a definition
// get "1".
class TComposeMacro final : public TSDefCompose
{
public:
    TComposeMacro(TShaderMacro* pTable, int32_t nEntries) : m_pNext(pTable), m_nFree(nEntries) {}
    bool AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition) override;

    TShaderMacro* m_pNext;
    int32_t m_nFree;
};

// Writes "|name" and " definition" into a bounded, always terminated buffer.
class TComposeString final : public TSDefCompose
{
public:
    TComposeString(char* pBuffer, size_t nRoom) : m_pNext(pBuffer), m_nRoom(nRoom) {}
    bool AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition) override;

    char* m_pNext;
    size_t m_nRoom; // bytes left, the terminator's included
};

// Appends "#define name definition-or-1\n" to the define text and ".name" or ".name-definition"
// to a file name. Never refuses.
class TShaderDefsToFile final : public TSDefCompose
{
public:
    TShaderDefsToFile(std::string& sDefines, std::string& sFileName) : m_sDefines(sDefines), m_sFileName(sFileName) {}
    bool AddDefine(const char* szName, int32_t nNameLength, const char* szDefinition) override;

    std::string& m_sDefines;
    std::string& m_sFileName;
};

// Material flags (64-bit), pass flags, geometry flags (bits 0-4: the vertex format number) and
// feature flags, and the free defines as their text form.
struct ShaderKey
{
    // Free defines and their definitions longer than this make a key unusable.
    static constexpr int32_t nMaxDefineLength = 255;

    StrID m_Defines;
    uint64_t m_uMaterialFlags = 0;
    uint32_t m_uPassFlags = 0;
    uint32_t m_uGeometryFlags = 0;
    uint32_t m_uFeatureFlags = 0;

    bool operator==(const ShaderKey& o) const
    {
        return m_Defines == o.m_Defines && m_uMaterialFlags == o.m_uMaterialFlags && m_uPassFlags == o.m_uPassFlags &&
               m_uGeometryFlags == o.m_uGeometryFlags && m_uFeatureFlags == o.m_uFeatureFlags;
    }
    bool operator!=(const ShaderKey& o) const { return !(*this == o); }
    size_t Hash() const;

    int32_t GetVertexFormat() const { return int32_t(m_uGeometryFlags & 0x1F); }

    // Feeds every define to the composer: the flags of the four tables, the vertex format, then
    // the free defines in text order. False at the first refusal, and for a key no composer can
    // take (a free define or definition above nMaxDefineLength, a vertex format without a name).
    bool ComposeDefines(TSDefCompose& composer) const;
    // The text form into a buffer of nRoom bytes (cleared first).
    bool ComposeText(char* pBuffer, size_t nRoom) const;
    // Narrows a material's key to what one of the six material passes uses.
    void AdjustForPass(int32_t nPass);
};

// An effect's description: the shader file name and the key. It names one effect in the cache.
struct TEffectDescr
{
    StrID m_Name;
    ShaderKey m_Key;

    bool operator==(const TEffectDescr& o) const { return m_Name == o.m_Name && m_Key == o.m_Key; }
};

// Builds a key from a text form, read from its first '|'; false, with an empty key, when the
// text has none. Tokens that name no flag become free defines.
bool ParseShaderDefines(const char* szText, ShaderKey& key);

// The effect file of a material kind in a pass. Registering a pair again replaces its file.
void RegisterPassShader(StrID kind, int32_t nPass, StrID file);
// Adjusts the key for the pass and returns the file registered for (kind, pass); the empty StrID
// when none is. The map is filled before lookups start and only read afterwards.
StrID GetPassShader(StrID kind, int32_t nPass, ShaderKey& key);
// The file registered for (kind, pass) as it stands, the key left alone.
StrID FindPassShader(StrID kind, int32_t nPass);
// Registers the engine's own pass shaders.
void LoadMeshShaders();

} // namespace Vell

template <>
struct std::hash<Vell::ShaderKey>
{
    size_t operator()(const Vell::ShaderKey& k) const noexcept { return k.Hash(); }
};

template <>
struct std::hash<Vell::TEffectDescr>
{
    size_t operator()(const Vell::TEffectDescr& d) const noexcept
    {
        return d.m_Key.Hash() * 31 + std::hash<const void*>()(d.m_Name.c_str());
    }
};
