// Materials: the 164-byte material record (shader family, seven texture maps, blend, depth and
// shadow behaviour, texture-coordinate transform, sheet animation, wind, special kind and
// sub-materials) with its effect choice per pass; material descriptions (".mtl" XML files); the
// material manager, which finds a material in the binary libraries of "BinAssets/" first and
// otherwise reads its description once; and the binary library's reader and writer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbStrID.h"

namespace Vell {

class IShaderCache;
class ShaderEffect;

// A material description as its file gives it.
class MaterialPersist
{
public:
    enum Map : int32_t
    {
        mpNormal,
        mpColorization,
        mpAmbientOcclusion,
        mpSI,
        mpDust,
        mpDissolve,
        mpBaseColor,
        mpRM,
        mpCount,
    };

    MaterialPersist();
    // The texture folder defaults to "Textures/"; names with a '/' stay as they are.
    void ResolveTexturePaths(const char* szFolder);

    std::string m_asMaps[mpCount];
    std::vector<MaterialPersist> m_aSubs;
    int32_t m_anChannels[mpCount] = {};
    std::string m_sShader;
    int32_t m_nOpacity = 100;
    int32_t m_nViewDependentOpacity = 0;
    int32_t m_nWind = 0;
    int32_t m_nNumInstances = 1;
    int32_t m_nCastShadow = 0;
    int32_t m_nSpecial = 0;
    int32_t m_nAlphaTest = 0;
    int32_t m_nDepthWrite = 1;
    float m_fUOffset = 0, m_fVOffset = 0, m_fUSize = 1.0f, m_fVSize = 1.0f;
    int32_t m_nAlphaBlend = 0;
    int32_t m_nCompression = 0;
    int32_t m_nDistortion = 0;
    int32_t m_nDepthSmooth = 0;
    int32_t m_nFramesX = 1, m_nFramesY = 1;
    int32_t m_nAnimationTime = 1;
    float m_fStretch1 = 1.0f, m_fStretch2 = 1.0f;
    int32_t m_nColors = 0;
};

// False for a missing file, one that cannot be opened and malformed XML.
bool ReadMaterialDescription(MaterialPersist& desc, const char* szPath);
// The same over bytes in memory (the fuzz target's way in).
bool ParseMaterialDescription(MaterialPersist& desc, const void* pBytes, uint64_t uSize);

enum MaterialEffectFlags : uint64_t
{
    mefBaseColor = 0x1,
    mefNormal = 0x2,
    mefRM = 0x4,
    mefAO0 = 0x8,
    mefAO1 = 0x10,
    mefColorization = 0x20,
    mefSI = 0x40,
    mefDust = 0x100,
    mefViewDependentOpacity = 0x8000,
    mefAlphaTest = 0x10000,
    mefDistortion = 0x4000000,
};

enum MaterialStateFlags : uint32_t
{
    msfAlphaTest = 0x2,
    msfDepthWrite = 0x8,
    msfCastShadow = 0x200,
    msfSelection = 0x400,
};

// The effect name of a shader family for a pass, from the key the family's list reduces for it;
// empty when the family has none. The names are the pass shaders the renderer registers at start
// (Vell::LoadMeshShaders, Vell::RegisterPassShader).
class ShaderList
{
public:
    struct Key
    {
        StrID defines;
        uint64_t uEffectFlags = 0;
        uint32_t uKeyWord = 0;
        uint32_t uKindFlags = 0;
        uint32_t uObjectBits = 0;
    };
    static StrID GetPassEffect(StrID family, int32_t nPass, Key& key);
};

inline constexpr uint32_t uStoredMaterialSize = 164;

class Material
{
public:
    Material();

    void Load(const MaterialPersist& desc, const char* szName);
    void ApplyDescription(const MaterialPersist& desc);
    void UpdateSpecialDefines();
    bool SelectEffect(int32_t nPass, uint32_t uObjectFlags, ShaderEffect*& pEffect, ShaderEffect*& pInstanced);
    // The effect key of a pass before the shader list reduces it.
    ShaderList::Key MakeEffectKey(int32_t nPass, uint32_t uObjectFlags) const;
    // Part i: 0 the material itself, else sub-material i (or the record i places behind).
    Material* GetSubMaterial(int32_t i);
    int32_t GetNumParts() const { return m_nSubMaterials + 1; }
    bool IsMultiMaterial() const { return m_nSubMaterials != 0; }
    void GetUVTransform(float& fU, float& fV, float& fUSize, float& fVSize) const;
    int32_t SetTexture(int32_t nSlot, int32_t id);
    int32_t GetSlotChannel(int32_t nSlot) const;
    static const char* GetSlotName(int32_t nSlot);
    void Release();

    // The stored form: pool offsets in place of the names, zeros in the pointer-sized fields.
    void WriteStored(uint8_t* pOut, uint32_t uName, uint32_t uShader, const uint32_t auTextures[7]) const;
    // Reads everything but the names, textures, defines and the sub-material pointer.
    void ReadStored(const uint8_t* pIn);

    StrID m_Name;
    StrID m_Shader;
    int32_t m_aTextures[7];
    StrID m_Defines;
    uint64_t m_uEffectFlags = 0;
    uint32_t m_uKeyWord = 0;
    uint32_t m_uKindFlags = 0;
    uint32_t m_uReserved = 0;
    uint32_t m_uStateFlags = msfAlphaTest | msfDepthWrite;
    int32_t m_nOpacity = 100;
    int32_t m_nInstances = 1;
    int32_t m_nBlend = 0;
    int32_t m_nWind = 0;
    int32_t m_nSpecial = 0;
    float m_fUOffset = 0, m_fVOffset = 0, m_fUSize = 1.0f, m_fVSize = 1.0f;
    int32_t m_nSubMaterials = 0;
    Material* m_pSubMaterials = nullptr;
    float m_fTextureDensity = 1.0f;
    uint32_t m_uSerial = 0;
    float m_fDepthSmooth = 0;
    float m_fStretch1 = 1.0f, m_fStretch2 = 1.0f;
    int32_t m_nFramesX = 1, m_nFramesY = 1;
    int32_t m_nAnimationTime = 0;
};

// Reads a description and builds its record, named by the path, with its texture paths resolved
// against the folder (null: as written); null when the file does not read. Touches no manager, so
// any thread may build records this way.
Material* ReadMaterialFromFile(const char* szPath, const char* szTextureFolder);
// Frees a record made that way, with its sub-materials, and lets its textures go.
void FreeMaterialRecord(Material* p);

// The effective instance cap (the largest instance count per draw call).
extern int32_t g_nInstanceCap;

struct MaterialLibrary
{
    std::vector<uint8_t> index; // the SSV image
    std::vector<Material> records;
};

// Reads "<base>", "<base>.materials" and "<base>.strings"; null or the error text.
Tamb::ErrorText ReadMaterialLibrary(MaterialLibrary& lib, const char* szBasePath);
// The same over three images in memory.
Tamb::ErrorText ParseMaterialLibrary(MaterialLibrary& lib, std::vector<uint8_t> index,
                                     const std::vector<uint8_t>& materials, const std::vector<uint8_t>& strings);

class IMaterialManager
{
public:
    virtual ~IMaterialManager() = default;
    virtual int32_t LoadBinaryLibraries(IShaderCache* pCache) = 0;
    virtual Material* GetMaterial(const char* szName) = 0;
    virtual Tamb::ErrorText SaveBinaryLibrary() = 0;
    virtual void ForgetMaterial(const char* szKey) = 0;
    virtual void LoadMaterial(const char* szName, const char* szFolder) = 0;
    virtual void AddMaterial(const char* szKey, Material* pMaterial) = 0;
};

class MaterialManager final : public IMaterialManager
{
public:
    MaterialManager();
    ~MaterialManager() override;

    int32_t LoadBinaryLibraries(IShaderCache* pCache) override;
    Material* GetMaterial(const char* szName) override;
    // Writes the three files through save files, the index last; a failure keeps the old ones.
    Tamb::ErrorText SaveBinaryLibrary() override;
    void ForgetMaterial(const char* szKey) override;
    void LoadMaterial(const char* szName, const char* szFolder) override;
    void AddMaterial(const char* szKey, Material* pMaterial) override;

    Material* GetErrorMaterial() { return &m_Error; }
    size_t GetLibraryCount() const { return m_aLibraries.size(); }

private:
    Material* ReadMaterialFile(const char* szPath, const char* szTextureFolder);
    void Store(const std::string& sKey, Material* pMaterial);
    void Free(Material* pMaterial);

    Material m_Error;
    std::vector<MaterialLibrary*> m_aLibraries;
    std::mutex m_Lock;
    std::unordered_map<std::string, Material*> m_Cache;
    std::vector<Material*> m_aForgotten; // render operations may still point at them
};

} // namespace Vell
