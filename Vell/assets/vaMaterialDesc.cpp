// Material descriptions: one XML file per material, read tag by tag; a later "Material" element
// starts a sub-description, which every following element fills (end tags are not tracked).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/io/tbXml.h"
#include "Vell/assets/vaMaterial.h"

namespace Vell {

namespace {

using Tamb::BlockPtr;
using Tamb::ErrorText;

struct Names
{
    StrID material{"Material"}, property{"Property"}, shader{"Shader"}, shaderNoShadow{"ShaderNoShadow"};
    StrID name{"Name"}, mc{"mc"};
    // The position is also the slot in m_asMaps and m_anChannels, so this order must follow the mp
    // constants of MaterialPersist; a swapped pair would file one map's texture under the other.
    StrID maps[MaterialPersist::mpCount] = {StrID("NormalMap"), StrID("ColorizationMap"),
                                            StrID("AmbientOcclusionMap"), StrID("SIMap"),
                                            StrID("DustMap"), StrID("DissolveMap"),
                                            StrID("BaseColorMap"), StrID("RMMap")};
    StrID opacity{"Opacity"}, viewDependentOpacity{"ViewDependentOpacity"}, wind{"Wind"},
        numInstances{"NumInstances"}, castShadow{"CastShadow"}, special{"Special"}, alphaTest{"AlphaTest"},
        depthWrite{"DepthWrite"}, uOffset{"UOffset"}, vOffset{"VOffset"}, uSize{"USize"}, vSize{"VSize"},
        alphaBlend{"AlphaBlend"}, compression{"Compression"}, distortion{"Distortion"}, depthSmooth{"DepthSmooth"},
        framesX{"AnimationFramesX"}, framesY{"AnimationFramesY"}, animationTime{"AnimationTime"},
        stretch1{"StretchFactor1"}, stretch2{"StretchFactor2"}, colors{"Colors"};
};

const Names& GetNames()
{
    static const Names s_Names;
    return s_Names;
}

// Gives the position of szValue in the table, compared with case: among "None", "Water" and
// "Decal", the value "Decal" gives 2, while "decal" or an unknown name gives 0, the same as the
// first entry.
int32_t NameNumber(const char* szValue, const char* const* aszNames, int32_t nNames)
{
    for (int32_t i = 0; i < nNames; ++i)
        if (std::strcmp(szValue, aszNames[i]) == 0)
            return i;
    return 0;
}

// m_nTarget is the reader's only state between elements: it tells which description the current
// one fills. The description passed in is written directly, so it must outlive the reader and
// keeps what was read before an error.
class DescriptionReader final : public Tamb::IXmlReader
{
public:
    explicit DescriptionReader(MaterialPersist& desc) : m_Desc(desc) {}

    ErrorText OnStartElement(Tamb::IXmlElement* el) override
    {
        const Names& n = GetNames();
        const StrID tag = el->GetNameID();
        if (tag == n.material)
        {
            // The first "Material" selects the description itself, each later one a new
            // sub-description: three in a row set m_nTarget to -1, 0 and 1.
            if (m_nTarget == -2)
                m_nTarget = -1;
            else
            {
                m_Desc.m_aSubs.emplace_back();
                // An index is kept, not a pointer, because the next emplace_back may move the
                // array's elements.
                m_nTarget = int32_t(m_Desc.m_aSubs.size()) - 1;
            }
            return nullptr;
        }
        if (m_nTarget == -2)
            return nullptr; // nothing before the first "Material" applies
        MaterialPersist& t = m_nTarget < 0 ? m_Desc : m_Desc.m_aSubs[size_t(m_nTarget)];
        for (int32_t i = 0; i < MaterialPersist::mpCount; ++i)
            if (tag == n.maps[i])
            {
                const char* szName = el->GetAttribute(n.name);
                // A map element without "Name" empties the slot, whereas a missing "mc" leaves the
                // channel as it was. A present "mc" is forced into 0 to 1, so 3 becomes 1.
                t.m_asMaps[i] = szName ? szName : "";
                if (el->GetAttribute(n.mc))
                    t.m_anChannels[i] = std::clamp(el->GetAttributeInt(n.mc), 0, 1);
                return nullptr;
            }
        // Both shader tags write the same field, so the last one read for a target wins; one
        // without "Name" changes nothing.
        if (tag == n.property)
            ReadProperties(el, t);
        else if ((tag == n.shader || tag == n.shaderNoShadow) && el->GetAttribute(n.name))
            t.m_sShader = el->GetAttribute(n.name);
        return nullptr;
    }
    ErrorText OnEndElement(Tamb::IXmlElement*) override { return nullptr; }

private:
    // Absent attributes leave their field alone, so defaults survive and several "Property"
    // elements for one target add up.
    static void ReadProperties(Tamb::IXmlElement* el, MaterialPersist& t)
    {
        const Names& n = GetNames();
        auto Int = [el](StrID a, int32_t& v) {
            if (el->GetAttribute(a))
                v = el->GetAttributeInt(a);
        };
        auto Float = [el](StrID a, float& v) {
            if (el->GetAttribute(a))
                v = el->GetAttributeFloat(a);
        };
        // A present but unknown name stores 0; only an absent attribute keeps the old value.
        auto Named = [el](StrID a, int32_t& v, const char* const* aszNames, int32_t nNames) {
            if (const char* sz = el->GetAttribute(a))
                v = NameNumber(sz, aszNames, nNames);
        };
        // The position of a name is the number stored, "Road" being 4, so inserting a name in the
        // middle would renumber those after it. The counts passed to Named below must match the
        // tables.
        static const char* const s_aSpecial[] = {"None", "Water", "Decal", "Cable", "Road"};
        static const char* const s_aBlend[] = {"", "Blend", "Additive", "AdditiveLight", "Premultiplied", "Glass"};
        static const char* const s_aCompression[] = {"default", "argb", "dxt3", "bc4", "bc5"};
        Int(n.opacity, t.m_nOpacity);
        Int(n.viewDependentOpacity, t.m_nViewDependentOpacity);
        Int(n.wind, t.m_nWind);
        Int(n.numInstances, t.m_nNumInstances);
        Int(n.castShadow, t.m_nCastShadow);
        Named(n.special, t.m_nSpecial, s_aSpecial, 5);
        Int(n.alphaTest, t.m_nAlphaTest);
        Int(n.depthWrite, t.m_nDepthWrite);
        Float(n.uOffset, t.m_fUOffset);
        Float(n.vOffset, t.m_fVOffset);
        Float(n.uSize, t.m_fUSize);
        Float(n.vSize, t.m_fVSize);
        Named(n.alphaBlend, t.m_nAlphaBlend, s_aBlend, 6);
        Named(n.compression, t.m_nCompression, s_aCompression, 5);
        Int(n.distortion, t.m_nDistortion);
        Int(n.depthSmooth, t.m_nDepthSmooth);
        Int(n.framesX, t.m_nFramesX);
        Int(n.framesY, t.m_nFramesY);
        Int(n.animationTime, t.m_nAnimationTime);
        Float(n.stretch1, t.m_fStretch1);
        Float(n.stretch2, t.m_fStretch2);
        Int(n.colors, t.m_nColors);
    }

    MaterialPersist& m_Desc;
    int32_t m_nTarget = -2; // -2 none yet, -1 the description, else a sub-description
};

// Parse returns null on success, hence the comparison. After a failure desc can hold the elements
// read so far, since nothing is rolled back.
bool ParseBlock(MaterialPersist& desc, BlockPtr block)
{
    Tamb::XmlParserPtr parser = Tamb::CreateXmlParser();
    if (!parser)
        return false;
    DescriptionReader reader(desc);
    return parser->Parse(std::move(block), &reader) == nullptr;
}

} // namespace

MaterialPersist::MaterialPersist() = default;

// Puts the folder before bare file names only: with the default, "wall" becomes "Textures/wall",
// while "Props/wall" stays. The folder is joined as given, so it must end with its own slash.
void MaterialPersist::ResolveTexturePaths(const char* szFolder)
{
    const std::string sFolder = szFolder ? szFolder : "Textures/";
    for (int32_t i : {mpBaseColor, mpRM, mpNormal, mpAmbientOcclusion, mpSI, mpColorization, mpDust})
        if (!m_asMaps[i].empty() && m_asMaps[i].find('/') == std::string::npos)
            m_asMaps[i] = sFolder + m_asMaps[i];
}

bool ReadMaterialDescription(MaterialPersist& desc, const char* szPath)
{
    using Tamb::BlockPtr;
    if (!szPath || !FS::Exists(szPath))
        return false;
    BlockPtr block;
    if (FS::Open(block, szPath, FS::OpenFlagsRead))
        return false;
    return ParseBlock(desc, std::move(block));
}

bool ParseMaterialDescription(MaterialPersist& desc, const void* pBytes, uint64_t uSize)
{
    using Tamb::BlockPtr;
    BlockPtr block;
    if (Tamb::CreateStaticMemBlock(block, const_cast<void*>(pBytes), uSize))
        return false;
    return ParseBlock(desc, std::move(block));
}

} // namespace Vell
