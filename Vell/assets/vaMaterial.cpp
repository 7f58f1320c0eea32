/*
 * Builds material records from description files, chooses the shader effects a record draws with
 * in each pass, and writes and reads the records as a binary library of three files. A lookup
 * tries the loaded libraries first, then the cache, and only then reads a description, which stays
 * cached. Records from descriptions keep their sub-materials in an array of their own, while
 * library records have them right behind in the same vector. The mutex guards the cache and the
 * list of replaced records, but not the library list, so loading the libraries has to be over
 * before other threads look materials up.
 */
#include "Vell/assets/vaMaterial.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsSsv.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"

namespace Vell {

// Applied while a library is parsed, so a later change does not reach records already read.
int32_t g_nInstanceCap = 1000;

namespace {

// Load takes one serial per record, sub-materials included. LoadBinaryLibraries sets the counter
// past the stored serials.
std::atomic<uint32_t> s_uNextSerial{0};
// The highest serial of the libraries read so far (reading runs once, on one thread).
uint32_t s_uHighestStoredSerial = 0;
// Tells "no record read" from "highest serial is 0": the first case starts counting at 0, the
// second at 1.
bool s_bStoredSerialSeen = false;

const char szMaterialsPrefix[] = "Materials/";
const char szLibraryPath[] = "BinAssets/entities.kmtlbin";
constexpr uint32_t uMaterialsMagic = 0x4D544C53;
constexpr uint32_t uStringsMagic = 0x53545253;
// The reader accepts this version alone, so a change to the record layout needs a new number here
// and a library written again.
constexpr uint32_t uMaterialsVersion = 6;
// Marks an absent texture or shader. Zero could not serve, because the first text of the pool lies
// at offset 0.
constexpr uint32_t uNoString = 0xFFFFFFFF;

// Slot order of a record against the description's maps.
constexpr MaterialPersist::Map aSlotMaps[7] = {MaterialPersist::mpBaseColor,   MaterialPersist::mpRM,
                                               MaterialPersist::mpNormal,      MaterialPersist::mpAmbientOcclusion,
                                               MaterialPersist::mpSI,          MaterialPersist::mpColorization,
                                               MaterialPersist::mpDust};
// The effect flag that says a slot's map is in use. Only ambient occlusion has a second channel to
// choose; the zeros in the second table match no flag.
constexpr uint64_t auSlotChannel0[7] = {mefBaseColor, mefRM, mefNormal, mefAO0, mefSI, mefColorization, mefDust};
constexpr uint64_t auSlotChannel1[7] = {0, 0, 0, mefAO1, 0, 0, 0};

// Without a texture manager the result is -1, the same value as an empty slot, so callers need no
// case of their own for it.
int32_t RegisterMapTexture(const char* szPath)
{
    return g_pTextureManager ? g_pTextureManager->RegisterTexture(szPath, tlmDynamic) : -1;
}

// Stored fields, little-endian and unaligned.
template <class T>
void Put(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}
template <class T = uint32_t>
T Get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Returns a pointer into the given text, not a copy: "Materials/a.mtl" gives its tail "a.mtl", and
// a text without the prefix comes back as it is.
const char* StripMaterialsPrefix(const char* sz)
{
    return std::strncmp(sz, szMaterialsPrefix, sizeof(szMaterialsPrefix) - 1) == 0 ? sz + sizeof(szMaterialsPrefix) - 1
                                                                                 : sz;
}

bool HasNoBinaryAssetsWord()
{
    return Tamb::FindCommandLineWord("-nobinaryassets") >= 0;
}

Tamb::ErrorText ReadWhole(const char* szPath, std::vector<uint8_t>& out)
{
    const void* pData = nullptr;
    uint64_t uSize = 0;
    uint8_t* pOwned = nullptr;
    if (Tamb::ErrorText e = FS::LoadFile(szPath, pData, uSize, pOwned))
        return e;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // Copied before the owned buffer goes, so the result does not depend on memory of the file
    // system. On a failed load the output is left untouched.
    out.assign(p, p + uSize);
    delete[] pOwned;
    return nullptr;
}

// A text of the pool at an offset: inside it and NUL-terminated there, else null.
const char* PoolText(const std::vector<uint8_t>& strings, uint32_t uOffset)
{
    // Offsets count from behind the 8-byte header. The caller must have checked that the image
    // holds at least those 8 bytes, or this unsigned subtraction wraps around.
    const uint64_t uPool = strings.size() - 8;
    if (uOffset >= uPool)
        return nullptr;
    const char* p = reinterpret_cast<const char*>(strings.data() + 8 + uOffset);
    // The search stops at the end of the pool, so a last text without its NUL is refused rather
    // than read past.
    return std::memchr(p, 0, size_t(uPool - uOffset)) ? p : nullptr;
}

} // namespace

// --- Shader lists ------------------------------------------------------------------------------

StrID ShaderList::GetPassEffect(StrID family, int32_t nPass, Key& key)
{
    // The material passes narrow the key the same way the shader key does, so a material and a
    // key built by hand land on one cached effect.
    ShaderKey shaderKey;
    shaderKey.m_Defines = key.defines;
    shaderKey.m_uMaterialFlags = key.uEffectFlags;
    shaderKey.m_uPassFlags = key.uKeyWord;
    shaderKey.m_uGeometryFlags = key.uKindFlags;
    shaderKey.m_uFeatureFlags = key.uObjectBits;
    const StrID file = GetPassShader(family, nPass, shaderKey);
    // The key is both input and output: the narrowed values go back to the caller, and
    // SelectEffect asks the shader cache with these, not with the ones it passed in.
    key.defines = shaderKey.m_Defines;
    key.uEffectFlags = shaderKey.m_uMaterialFlags;
    key.uKeyWord = shaderKey.m_uPassFlags;
    key.uKindFlags = shaderKey.m_uGeometryFlags;
    key.uObjectBits = shaderKey.m_uFeatureFlags;
    return file;
}

// --- Material ----------------------------------------------------------------------------------

Material::Material()
{
    // The array has no initializer in the class, and -1 is what the other methods take for "no
    // texture".
    for (int32_t& id : m_aTextures)
        id = -1;
}

// Clears the flags and defines before setting them, which also drops the bits of the texture maps
// and of instancing. Load therefore calls this first and adds those bits afterwards. Textures,
// instance count, serial and sub-materials are not touched.
void Material::ApplyDescription(const MaterialPersist& d)
{
    m_uEffectFlags = 0;
    m_uKeyWord = m_uKindFlags = m_uReserved = 0;
    m_Defines = StrID();
    m_uStateFlags = 0;
    m_fTextureDensity = 1.0f;
    m_nSpecial = d.m_nSpecial;
    // Kinds other than 0 and 3 neither write depth nor cast shadows, whatever the description
    // says. ParseMaterialLibrary applies the same rule to stored records, so a change belongs in
    // both places.
    if (m_nSpecial == 0 || m_nSpecial == 3)
    {
        if (d.m_nDepthWrite)
            m_uStateFlags = msfDepthWrite;
        if (d.m_nCastShadow)
            m_uStateFlags |= msfCastShadow;
    }
    if (d.m_nViewDependentOpacity)
        m_uEffectFlags |= mefViewDependentOpacity;
    if (d.m_nAlphaTest)
    {
        // Alpha test lives in two places, the render state and the effect key, and the two have to
        // agree.
        m_uStateFlags |= msfAlphaTest;
        m_uEffectFlags |= mefAlphaTest;
    }
    m_nWind = d.m_nWind;
    if (m_nWind)
        m_uKindFlags |= 0x100;
    m_fUOffset = d.m_fUOffset;
    m_fVOffset = d.m_fVOffset;
    m_fUSize = d.m_fUSize;
    m_fVSize = d.m_fVSize;
    // The description's value works as a divisor: 50 gives 2.0 and 100 gives 1.0. Zero is kept as
    // 0 to avoid the division.
    m_fDepthSmooth = d.m_nDepthSmooth ? 100.0f / float(d.m_nDepthSmooth) : 0.0f;
    // A sheet has at least one column and one row, so a zero count becomes 1.
    m_nFramesX = d.m_nFramesX ? d.m_nFramesX : 1;
    m_nFramesY = d.m_nFramesY ? d.m_nFramesY : 1;
    m_nAnimationTime = d.m_nAnimationTime;
    m_nBlend = d.m_nAlphaBlend;
    // The blend mode sits in the three bits from bit 27 up, just above the distortion flag: mode 3
    // adds 0x18000000. Adding works like an OR because the flags were cleared above. Other modes
    // leave the field 0, though m_nBlend still keeps them.
    if (m_nBlend >= 1 && m_nBlend <= 5)
        m_uEffectFlags += uint64_t(m_nBlend) * 0x8000000;
    if (d.m_nDistortion)
        m_uEffectFlags |= mefDistortion;
    m_nOpacity = d.m_nOpacity;
    m_fStretch1 = d.m_fStretch1;
    m_fStretch2 = d.m_fStretch2;
    if (!d.m_asMaps[MaterialPersist::mpColorization].empty())
        m_uEffectFlags |= uint64_t((int64_t(d.m_nColors) - 1) * (int64_t(1) << 17));
}

// Expects a fresh record: texture ids and the sub-material array are overwritten without being
// released. Textures come after ApplyDescription because that call zeroes the flags they set.
void Material::Load(const MaterialPersist& d, const char* szName)
{
    m_Name = StrID(szName ? szName : "");
    ApplyDescription(d);
    for (int32_t i = 0; i < 7; ++i)
    {
        const std::string& sMap = d.m_asMaps[aSlotMaps[i]];
        if (sMap.empty())
            continue;
        m_aTextures[i] = RegisterMapTexture(sMap.c_str());
        // A map that could not be registered gets no flag, so the effect key does not ask for a
        // texture that is not there.
        if (m_aTextures[i] == -1)
            continue;
        // Slot 3 is ambient occlusion, where the description's channel number decides between the
        // two flags: 0 gives mefAO0, 1 or more gives mefAO1.
        if (i == 3)
            m_uEffectFlags |= d.m_anChannels[MaterialPersist::mpAmbientOcclusion] > 0 ? mefAO1 : mefAO0;
        else
            m_uEffectFlags |= auSlotChannel0[i];
    }
    if (m_nInstances > 1)
        m_uKindFlags |= 0x200;
    m_nSubMaterials = int32_t(d.m_aSubs.size());
    if (m_nSubMaterials)
    {
        // Owned by this record and freed with delete[] in FreeMaterialRecord. Each part loads by
        // the same path and carries the parent's name.
        m_pSubMaterials = new Material[size_t(m_nSubMaterials)];
        for (int32_t i = 0; i < m_nSubMaterials; ++i)
            m_pSubMaterials[i].Load(d.m_aSubs[size_t(i)], szName);
    }
    // Taken after the sub-materials have theirs: with the counter at 10 and two plain parts, the
    // parts get 10 and 11 and this record 12.
    m_uSerial = s_uNextSerial.fetch_add(1);
    UpdateSpecialDefines();
    if (!d.m_sShader.empty())
        m_Shader = StrID(d.m_sShader.c_str());
}

// Replaces the defines as a whole. They are not part of the stored record, so both Load and
// ParseMaterialLibrary derive them here from the special kind.
void Material::UpdateSpecialDefines()
{
    switch (m_nSpecial)
    {
    case 2: m_Defines = StrID("|DECAL"); break;
    case 3: m_Defines = StrID("|CATENARY"); break;
    case 4: m_Defines = StrID("|ROAD"); break;
    default: m_Defines = StrID(); break;
    }
}

// Combines the record's own flags with those of the drawn object and with global render settings.
// The record stays unchanged, so one material can serve objects with different flags.
ShaderList::Key Material::MakeEffectKey(int32_t nPass, uint32_t uObjectFlags) const
{
    ShaderList::Key key{m_Defines, m_uEffectFlags, m_uKeyWord, m_uKindFlags, 0};
    // The mask holds each source bit of the table below, and a new row needs its bit added here
    // too. It also holds 0x20000000, 0x20 and 0x10, which have no row but still let the selection
    // test run.
    if (uObjectFlags & 0xAA707E70u)
    {
        // Object flag on the left, key bit on the right. Object flags 0x840 match the rows 0x800
        // and 0x40 and give 0x400 | 0x8 = 0x408.
        static const uint32_t s_aMap[][2] = {{0x800, 0x400},        {0x400, 0x40000},   {0x8000000, 0x800},
                                             {0x40, 0x8},           {0x200, 0x1},       {0x100000, 0x40},
                                             {0x1000, 0x80},        {0x2000, 0x200},    {0x80000000u, 0x1000},
                                             {0x4000, 0x20},        {0x200000, 0x10},   {0x2000000, 0x100},
                                             {0x400000, 0x20000}};
        for (const auto& m : s_aMap)
            if (uObjectFlags & m[0])
                key.uObjectBits |= m[1];
        if (m_uStateFlags & msfSelection)
            key.uObjectBits |= 0x2;
    }
    if (GetEngineState() && GetEngineState()->m_nMsaaMode != 0)
        key.uObjectBits |= 0x2000;
    // A bit test, not a comparison: decals (2) and catenaries (3) have this bit, roads (4) do not.
    if (m_nSpecial & 2)
        key.uObjectBits |= 0x4000;
    if (Kesh::Vars::vell_DebugPixelDensity.m_nValue != 0)
        key.uObjectBits |= 0x4;
    // This replaces the defines of the special kind rather than adding to them. The mirrored case
    // below comes later and so wins over both; it needs both of its object flags.
    if (nPass == 1 && Kesh::Vars::vell_RenderPlanetView.m_nValue != 0)
        key.defines = StrID("|NORMAL_OCT24");
    if ((uObjectFlags & 0x20000) && (uObjectFlags & 0x10))
        key.defines = StrID("|MIRRORED");
    return key;
}

// True only if the plain effect was found and, where an instanced one was looked up, that lookup
// found something too. On false pEffect may still be set, so callers have to go by the result and
// not by the pointer.
bool Material::SelectEffect(int32_t nPass, uint32_t uObjectFlags, ShaderEffect*& pEffect, ShaderEffect*& pInstanced)
{
    pEffect = pInstanced = nullptr;
    ShaderList::Key key = MakeEffectKey(nPass, uObjectFlags);
    const StrID effect = ShaderList::GetPassEffect(m_Shader, nPass, key);
    if (effect.IsEmpty())
        return false;
    IShaderCache* pCache = g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
    if (!pCache)
        return false;
    // Creation is requested on the render thread only; callers on other threads must be ready for
    // false.
    const bool bCreate = Vell::IsRenderThread();
    ShaderKey shaderKey;
    shaderKey.m_Defines = key.defines;
    shaderKey.m_uMaterialFlags = key.uEffectFlags;
    shaderKey.m_uPassFlags = key.uKeyWord;
    shaderKey.m_uFeatureFlags = key.uObjectBits;
    bool bInstancedFound = true;
    // Tests the narrowed key, so a pass that drops the instancing bit has no instanced lookup. The
    // listed object flags rule it out as well, and pInstanced then stays null without making the
    // call fail.
    if ((key.uKindFlags & 0x200) && !(uObjectFlags & 0x8A700020u))
    {
        shaderKey.m_uGeometryFlags = key.uKindFlags;
        ShaderEffect* p = pCache->GetEffect(effect, shaderKey, bCreate);
        bInstancedFound = p != nullptr;
        // The variant built with the instancing bit is the one that draws instances.
        pInstanced = p && (p->m_Key.m_uGeometryFlags & 0x200) ? p : nullptr;
    }
    // With the instancing bit removed, the second lookup asks for the plain variant; the rest of
    // the key is shared by both.
    shaderKey.m_uGeometryFlags = key.uKindFlags & ~0x200u;
    pEffect = pCache->GetEffect(effect, shaderKey, bCreate);
    return pEffect && bInstancedFound;
}

Material* Material::GetSubMaterial(int32_t i)
{
    if (i == 0)
        return this;
    // Library records have no array of their own: for record 5 with two parts, parts 1 and 2 are
    // records 6 and 7. The index is not checked, so it must stay within 0 to m_nSubMaterials.
    return m_pSubMaterials ? &m_pSubMaterials[i - 1] : this + i;
}

void Material::GetUVTransform(float& fU, float& fV, float& fUSize, float& fVSize) const
{
    fU = m_fUOffset;
    fV = m_fVOffset;
    fUSize = m_fUSize;
    fVSize = m_fVSize;
}

// Swaps the id only: the old texture is not unloaded and the effect flags stay, so GetSlotChannel
// answers as before. An invalid slot is ignored but still returned.
int32_t Material::SetTexture(int32_t nSlot, int32_t id)
{
    if (nSlot >= 0 && nSlot < 7)
        m_aTextures[nSlot] = id;
    return nSlot;
}

// Answers from the effect flags, not from the texture ids. The result is -1 for an invalid slot
// and for a map the effect does not use.
int32_t Material::GetSlotChannel(int32_t nSlot) const
{
    if (nSlot < 0 || nSlot >= 7)
        return -1;
    if (m_uEffectFlags & auSlotChannel0[nSlot])
        return 0;
    if (m_uEffectFlags & auSlotChannel1[nSlot])
        return 1;
    return -1;
}

// The names follow the slot order of aSlotMaps. An index out of range gives an empty text, not
// null.
const char* Material::GetSlotName(int32_t nSlot)
{
    static const char* const s_aNames[7] = {"BaseColor", "RM", "Normal", "AO", "SI", "Colorization", "Dust"};
    return nSlot >= 0 && nSlot < 7 ? s_aNames[nSlot] : "";
}

// The class has no destructor, so whoever drops a record must call this to let its textures go.
// Setting the ids to -1 makes a second call harmless. Sub-materials are left to the caller.
void Material::Release()
{
    for (int32_t& id : m_aTextures)
    {
        if (id != -1 && g_pTextureManager)
            g_pTextureManager->UnloadTexture(id);
        id = -1;
    }
    m_uEffectFlags = 0;
    m_uKeyWord = m_uKindFlags = m_uReserved = 0;
    m_Defines = StrID();
}

void Material::WriteStored(uint8_t* p, uint32_t uName, uint32_t uShader, const uint32_t auTextures[7]) const
{
    // The gaps at 4, 12, 44, 96 and 124 are never written below, so clearing first keeps stack
    // bytes out of the file. The offsets must match ReadStored, and ParseMaterialLibrary reads
    // those of the names, textures and sub-material count directly.
    std::memset(p, 0, uStoredMaterialSize);
    Put<uint32_t>(p + 0, uName);
    Put<uint32_t>(p + 8, uShader);
    for (int i = 0; i < 7; ++i)
        Put<uint32_t>(p + 16 + 4 * i, auTextures[i]);
    std::memcpy(p + 52, &m_uEffectFlags, 8);
    Put<uint32_t>(p + 60, m_uKeyWord);
    Put<uint32_t>(p + 64, m_uKindFlags);
    Put<uint32_t>(p + 68, m_uReserved);
    Put<uint32_t>(p + 72, m_uStateFlags);
    Put<uint32_t>(p + 76, uint32_t(m_nOpacity));
    Put<uint32_t>(p + 80, uint32_t(m_nInstances));
    Put<uint32_t>(p + 84, uint32_t(m_nBlend));
    Put<uint32_t>(p + 88, uint32_t(m_nWind));
    Put<uint32_t>(p + 92, uint32_t(m_nSpecial));
    Put<float>(p + 104, m_fUOffset);
    Put<float>(p + 108, m_fVOffset);
    Put<float>(p + 112, m_fUSize);
    Put<float>(p + 116, m_fVSize);
    Put<uint32_t>(p + 120, uint32_t(m_nSubMaterials));
    Put<float>(p + 132, m_fTextureDensity);
    Put<uint32_t>(p + 136, m_uSerial);
    Put<float>(p + 140, m_fDepthSmooth);
    Put<float>(p + 144, m_fStretch1);
    Put<float>(p + 148, m_fStretch2);
    Put<uint32_t>(p + 152, uint32_t(m_nFramesX));
    Put<uint32_t>(p + 156, uint32_t(m_nFramesY));
    Put<uint32_t>(p + 160, uint32_t(m_nAnimationTime));
}

void Material::ReadStored(const uint8_t* p)
{
    std::memcpy(&m_uEffectFlags, p + 52, 8);
    m_uKeyWord = Get(p + 60);
    m_uKindFlags = Get(p + 64);
    m_uReserved = Get(p + 68);
    m_uStateFlags = Get(p + 72);
    m_nOpacity = int32_t(Get(p + 76));
    m_nInstances = int32_t(Get(p + 80));
    m_nBlend = int32_t(Get(p + 84));
    m_nWind = int32_t(Get(p + 88));
    m_nSpecial = int32_t(Get(p + 92));
    m_fUOffset = Get<float>(p + 104);
    m_fVOffset = Get<float>(p + 108);
    m_fUSize = Get<float>(p + 112);
    m_fVSize = Get<float>(p + 116);
    m_nSubMaterials = int32_t(Get(p + 120));
    // Null makes GetSubMaterial step to the records that follow this one.
    m_pSubMaterials = nullptr;
    m_fTextureDensity = Get<float>(p + 132);
    m_uSerial = Get(p + 136);
    m_fDepthSmooth = Get<float>(p + 140);
    m_fStretch1 = Get<float>(p + 144);
    m_fStretch2 = Get<float>(p + 148);
    m_nFramesX = int32_t(Get(p + 152));
    m_nFramesY = int32_t(Get(p + 156));
    m_nAnimationTime = int32_t(Get(p + 160));
}

// --- Binary library ----------------------------------------------------------------------------

Tamb::ErrorText ParseMaterialLibrary(MaterialLibrary& lib, std::vector<uint8_t> index,
                                     const std::vector<uint8_t>& materials, const std::vector<uint8_t>& strings)
{
    // Works in two passes: the first checks the index and all records, the second fills them. On
    // failure the records are empty but the index may already be replaced, so the caller has to
    // discard the library.
    lib.records.clear();
    lib.index = std::move(index);
    if (lib.index.empty() || !Tamb::SsvParseHeader(lib.index.data(), lib.index.size()))
        return Tamb::errInvalidFormat;
    if (materials.size() < 8 || Get(materials.data()) != uMaterialsMagic ||
        Get(materials.data() + 4) != uMaterialsVersion)
        return Tamb::errInvalidFormat;
    if (strings.size() < 8 || Get(strings.data()) != uStringsMagic || Get(strings.data() + 4) != 0)
        return Tamb::errInvalidFormat;
    // Whole records only: 8 + 2 * 164 = 336 bytes give 2, and a shorter rest at the end is not
    // counted.
    const uint64_t n = (materials.size() - 8) / uStoredMaterialSize;
    // Every index entry names a record, every record's sub-materials lie inside the array, and
    // every text is a NUL-terminated text of the pool: anything else drops the library.
    for (uint32_t i = 0; i < Tamb::SsvGetCount(lib.index.data()); ++i)
        if (Tamb::SsvGetValue(lib.index.data(), i) >= n)
            return Tamb::errInvalidFormat;
    for (uint64_t r = 0; r < n; ++r)
    {
        const uint8_t* p = materials.data() + 8 + r * uStoredMaterialSize;
        const int32_t nSubs = int32_t(Get(p + 120));
        // The record and its parts must end within the array. With 10 records, record 7 may have 2
        // parts (8 and 9), while 3 would need a record 10 and is refused.
        if (nSubs < 0 || uint64_t(nSubs) >= n - r)
            return Tamb::errInvalidFormat;
        // The name is required; the shader and the textures below may be absent.
        if (!PoolText(strings, Get(p)))
            return Tamb::errInvalidFormat;
        for (uint32_t o : {Get(p + 8), Get(p + 16), Get(p + 20), Get(p + 24), Get(p + 28), Get(p + 32),
                           Get(p + 36), Get(p + 40)})
            if (o != uNoString && !PoolText(strings, o))
                return Tamb::errInvalidFormat;
    }
    // No texture has been registered and no serial noted up to here, so a refused library leaves
    // nothing to undo.
    lib.records.resize(size_t(n));
    for (uint64_t r = 0; r < n; ++r)
    {
        const uint8_t* p = materials.data() + 8 + r * uStoredMaterialSize;
        Material& m = lib.records[size_t(r)];
        m.ReadStored(p);
        // Resolving the stored record.
        for (int i = 0; i < 7; ++i)
        {
            const uint32_t o = Get(p + 16 + 4 * i);
            const char* sz = o == uNoString ? "" : PoolText(strings, o);
            m.m_aTextures[i] = RegisterMapTexture(sz);
        }
        if (!s_bStoredSerialSeen || m.m_uSerial > s_uHighestStoredSerial)
            s_uHighestStoredSerial = m.m_uSerial;
        s_bStoredSerialSeen = true;
        if (m.m_uStateFlags & msfAlphaTest)
            m.m_uEffectFlags |= mefAlphaTest;
        // Capped before the test below: a stored 5000 under a cap of 1000 becomes 1000, and a cap
        // of 1 sets no instancing bit.
        m.m_nInstances = std::min(m.m_nInstances, g_nInstanceCap);
        if (m.m_nInstances > 1)
            m.m_uKindFlags |= 0x200;
        m.UpdateSpecialDefines();
        m.m_Name = StrID(PoolText(strings, Get(p)));
        const uint32_t uShader = Get(p + 8);
        m.m_Shader = uShader == uNoString ? StrID() : StrID(PoolText(strings, uShader));
        if (m.m_nSpecial != 0 && m.m_nSpecial != 3)
            m.m_uStateFlags &= ~(msfDepthWrite | msfCastShadow);
    }
    return nullptr;
}

Tamb::ErrorText ReadMaterialLibrary(MaterialLibrary& lib, const char* szBasePath)
{
    const std::string sBase = szBasePath ? szBasePath : "";
    // Leaves room for the longest suffix with its NUL, 11 bytes, so a base path of up to 1013
    // characters passes.
    if (sBase.size() + sizeof(".materials") > 1024)
        return Tamb::errInvalidParameter;
    std::vector<uint8_t> index, materials, strings;
    if (Tamb::ErrorText e = ReadWhole(sBase.c_str(), index))
        return e;
    if (Tamb::ErrorText e = ReadWhole((sBase + ".materials").c_str(), materials))
        return e;
    if (Tamb::ErrorText e = ReadWhole((sBase + ".strings").c_str(), strings))
        return e;
    return ParseMaterialLibrary(lib, std::move(index), materials, strings);
}

// --- Manager -----------------------------------------------------------------------------------

MaterialManager::MaterialManager() = default;

// Replaced records are freed only here, so pointers handed out by GetMaterial stay valid as long
// as the manager does. Library records are released one by one, but their memory belongs to the
// vector.
MaterialManager::~MaterialManager()
{
    for (auto& [key, p] : m_Cache)
        Free(p);
    m_Cache.clear();
    for (Material* p : m_aForgotten)
        Free(p);
    for (MaterialLibrary* pLib : m_aLibraries)
    {
        for (Material& m : pLib->records)
            m.Release();
        delete pLib;
    }
    m_Error.Release();
}

void FreeMaterialRecord(Material* p)
{
    if (!p)
        return;
    // Parts are released before their array is deleted, since deleting a Material does not unload
    // its textures.
    for (int32_t i = 0; i < p->m_nSubMaterials && p->m_pSubMaterials; ++i)
        p->m_pSubMaterials[i].Release();
    delete[] p->m_pSubMaterials;
    p->Release();
    delete p;
}

void MaterialManager::Free(Material* p)
{
    // The error material is a member of the manager and can stand in the cache under many keys, so
    // it must never be deleted.
    if (p != &m_Error)
        FreeMaterialRecord(p);
}

int32_t MaterialManager::LoadBinaryLibraries(IShaderCache*)
{
    m_Error.m_Name = StrID("error material");
    m_Error.m_Shader = StrID("mesh");
    m_Error.m_uKindFlags = 1;
    m_Error.m_nSubMaterials = 0;
    std::vector<std::string> aFiles;
    FS::Enumerate(aFiles, "BinAssets/", "*.kmtlbin", false, nullptr, nullptr, nullptr, nullptr);
    // GetMaterial takes the first library that has the name, so sorting the paths makes the winner
    // independent of the order of enumeration.
    std::sort(aFiles.begin(), aFiles.end());
    s_uHighestStoredSerial = 0;
    s_bStoredSerialSeen = false;
    if (!HasNoBinaryAssetsWord())
        for (const std::string& sFile : aFiles)
        {
            auto* pLib = new MaterialLibrary;
            // One bad library is skipped and the others still load; its names are then looked for
            // in the other libraries and in the description files.
            if (ReadMaterialLibrary(*pLib, sFile.c_str()))
            {
                for (Material& m : pLib->records)
                    m.Release();
                delete pLib;
                continue;
            }
            m_aLibraries.push_back(pLib);
        }
    // With 41 as the highest stored serial the next loaded record gets 42. The counter is
    // overwritten, so this has to run before descriptions are loaded.
    s_uNextSerial = s_bStoredSerialSeen ? s_uHighestStoredSerial + 1 : 0;
    return 0;
}

// Never returns null; the error material stands in. The record stays the manager's, and callers
// must not free it.
Material* MaterialManager::GetMaterial(const char* szName)
{
    if (!szName)
        return &m_Error;
    for (MaterialLibrary* pLib : m_aLibraries)
    {
        uint32_t uIndex = 0;
        if (Tamb::SsvFind(pLib->index.data(), szName, uIndex))
            return &pLib->records[uIndex];
    }
    // The libraries are asked for the name as given, the cache for a path: "a.mtl" becomes
    // "Materials/a.mtl", while a name with a '/' is used unchanged.
    const std::string sKey = std::strchr(szName, '/') ? std::string(szName) : szMaterialsPrefix + std::string(szName);
    // Held while the file is read, so two threads asking for one name get the same record. The
    // mutex is not recursive, so nothing called from here may lock it again.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (auto it = m_Cache.find(sKey); it != m_Cache.end())
        return it->second ? it->second : &m_Error;
    Material* p = ReadMaterialFile(sKey.c_str(), nullptr);
    m_Cache[sKey] = p;
    return p;
}

Material* ReadMaterialFromFile(const char* szPath, const char* szTextureFolder)
{
    MaterialPersist desc;
    if (!szPath || !ReadMaterialDescription(desc, szPath))
        return nullptr;
    // Must come before Load, which registers the textures under the paths it finds.
    desc.ResolveTexturePaths(szTextureFolder);
    for (MaterialPersist& sub : desc.m_aSubs)
        sub.ResolveTexturePaths(szTextureFolder);
    auto* p = new Material;
    p->Load(desc, szPath);
    return p;
}

Material* MaterialManager::ReadMaterialFile(const char* szPath, const char* szTextureFolder)
{
    if (Material* p = ReadMaterialFromFile(szPath, szTextureFolder))
        return p;
    // Cached under its key afterwards: each description is named once.
    const char* sz = szPath ? szPath : "";
    KESH_LOG(g_LogRender, FS::Exists(sz) ? "Material %s could not be read: the error material stands in\n"
                                         : "Material %s not found: the error material stands in\n",
             sz);
    return &m_Error;
}

void MaterialManager::Store(const std::string& sKey, Material* pMaterial)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Material*& slot = m_Cache[sKey];
    // A replaced record is set aside instead of freed, because others may still hold its pointer.
    // Storing the same pointer again must not put it on the list, or it would be freed twice at
    // the end.
    if (slot && slot != &m_Error && slot != pMaterial)
        m_aForgotten.push_back(slot);
    slot = pMaterial;
}

// Takes the full cache key, "Materials/" included, as no prefix is added here. The next
// GetMaterial for it reads the file again; records of the libraries are not affected.
void MaterialManager::ForgetMaterial(const char* szKey)
{
    if (!szKey)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Cache.find(szKey);
    if (it == m_Cache.end())
        return;
    if (it->second && it->second != &m_Error)
        m_aForgotten.push_back(it->second);
    m_Cache.erase(it);
}

// Reads from the folder but stores under the key without it: "Mods/" and "a.mtl" read
// "Mods/Materials/a.mtl", use "Mods/Textures/" and replace "Materials/a.mtl". The folder must end
// with a '/'. A library that has the name still comes first in GetMaterial.
void MaterialManager::LoadMaterial(const char* szName, const char* szFolder)
{
    const std::string sFolder = szFolder ? szFolder : "";
    const std::string sName = szName ? szName : "";
    Material* p = ReadMaterialFile((sFolder + szMaterialsPrefix + sName).c_str(), (sFolder + "Textures/").c_str());
    Store(szMaterialsPrefix + sName, p);
}

// The manager takes ownership and deletes the record in the end, so it must come from new and may
// stand under one key only.
void MaterialManager::AddMaterial(const char* szKey, Material* pMaterial)
{
    Store(szKey ? szKey : "", pMaterial);
}

namespace {

struct StringPool
{
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> offsets;
    uint32_t Add(const char* sz)
    {
        // A text already in the pool keeps its first offset. A new one starts at the current end:
        // after a 5-character text at 0, which takes 6 bytes with its NUL, the next starts at 6.
        auto [it, bNew] = offsets.emplace(sz, uint32_t(bytes.size()));
        if (bNew)
            bytes.insert(bytes.end(), sz, sz + std::strlen(sz) + 1);
        return it->second;
    }
};

// The index names top-level materials only; their parts are reached by position.
struct LibraryImages
{
    std::vector<uint8_t> materials, strings;
    std::map<std::string, uint32_t> index;
};

// Callbacks for WriteSaveFile, which hands the user pointer through untyped: this one expects a
// byte vector, WriteIndex the name map.
Tamb::ErrorText WriteBytes(Tamb::BlockPtr block, void* pUser)
{
    const auto* p = static_cast<const std::vector<uint8_t>*>(pUser);
    Tamb::WriteStreamPtr stream;
    if (Tamb::ErrorText e = Tamb::CreateWriteBlockStream(stream, block))
        return e;
    return stream->Write(p->data(), p->size());
}

Tamb::ErrorText WriteIndex(Tamb::BlockPtr block, void* pUser)
{
    Tamb::WriteStreamPtr stream;
    if (Tamb::ErrorText e = Tamb::CreateWriteBlockStream(stream, block))
        return e;
    return Tamb::SsvWrite(*static_cast<const std::map<std::string, uint32_t>*>(pUser), *stream);
}

} // namespace

// Stores what the cache holds; materials found in a library are not in it and are not written.
Tamb::ErrorText MaterialManager::SaveBinaryLibrary()
{
    std::vector<std::pair<std::string, Material*>> aPairs;
    {
        // The lock covers only the copying of the pointers. They stay valid afterwards because
        // records are not freed while the manager lives.
        std::lock_guard<std::mutex> lock(m_Lock);
        aPairs.assign(m_Cache.begin(), m_Cache.end());
    }
    // The cache is unordered; sorting makes the record numbers depend on the keys alone.
    std::sort(aPairs.begin(), aPairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    LibraryImages img;
    StringPool pool;
    uint8_t aHeader[8];
    Put<uint32_t>(aHeader, uMaterialsMagic);
    Put<uint32_t>(aHeader + 4, uMaterialsVersion);
    img.materials.assign(aHeader, aHeader + 8);
    uint32_t uRecords = 0;
    auto Append = [&](const Material& m) {
        uint32_t auTextures[7];
        // Texture ids hold for this run only, so the record stores names, which the reader
        // registers again.
        for (int i = 0; i < 7; ++i)
            auTextures[i] = m.m_aTextures[i] == -1 || !g_pTextureManager
                                ? uNoString
                                : pool.Add(g_pTextureManager->GetTextureName(m.m_aTextures[i]));
        const uint32_t uName = pool.Add(StripMaterialsPrefix(m.m_Name.c_str()));
        const uint32_t uShader = m.m_Shader.IsEmpty() ? uNoString : pool.Add(m.m_Shader.c_str());
        uint8_t aRecord[uStoredMaterialSize];
        m.WriteStored(aRecord, uName, uShader, auTextures);
        img.materials.insert(img.materials.end(), aRecord, aRecord + uStoredMaterialSize);
        ++uRecords;
    };
    for (auto& [sKey, p] : aPairs)
    {
        // The error material stands for descriptions that could not be read: nothing to store.
        if (!p || p == &m_Error)
            continue;
        // Noted before Append raises the count, so the entry points at the material itself. Its
        // parts must follow directly: a material at record 4 with two parts fills 4 to 6, and the
        // next one starts at 7.
        img.index[StripMaterialsPrefix(sKey.c_str())] = uRecords;
        Append(*p);
        for (int32_t i = 1; i <= p->m_nSubMaterials; ++i)
            Append(*p->GetSubMaterial(i));
    }
    // With nothing to store the existing files stay as they are, and the call counts as a success.
    if (uRecords == 0)
        return nullptr;
    Put<uint32_t>(aHeader, uStringsMagic);
    Put<uint32_t>(aHeader + 4, 0);
    img.strings.assign(aHeader, aHeader + 8);
    img.strings.insert(img.strings.end(), pool.bytes.begin(), pool.bytes.end());
    FS::CreateDirectory("BinAssets");
    // Each file is written whole beside its target first; only when all three are written do
    // they replace the old ones, the index last (a library is found through its index).
    const std::string sBase = szLibraryPath;
    // The order of this array is the order of replacement below.
    const std::string asFinal[3] = {sBase + ".materials", sBase + ".strings", sBase};
    if (Tamb::ErrorText e = Kesh::WriteSaveFile((asFinal[0] + ".new").c_str(), &WriteBytes, &img.materials))
        return e;
    if (Tamb::ErrorText e = Kesh::WriteSaveFile((asFinal[1] + ".new").c_str(), &WriteBytes, &img.strings))
        return e;
    if (Tamb::ErrorText e = Kesh::WriteSaveFile((asFinal[2] + ".new").c_str(), &WriteIndex, &img.index))
        return e;
    for (const std::string& sFinal : asFinal)
    {
        FS::Delete(sFinal.c_str());
        if (Tamb::ErrorText e = FS::Rename((sFinal + ".new").c_str(), sFinal.c_str()))
            return e;
    }
    return nullptr;
}

} // namespace Vell
