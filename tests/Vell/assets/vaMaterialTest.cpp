// Material descriptions, material records and their effect keys, the material manager's search
// order and the binary library: crafted libraries, the instance cap, round trips and failed saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "scene/renderFakes.h"
#include "shaders/shaderTestUtil.h"

namespace {

using namespace Vell;

// A parse failure is recorded with the XML text but doesn't stop the test, so the caller still
// gets whatever the description held at that point.
MaterialPersist Parse(const std::string& sXml)
{
    MaterialPersist d;
    EXPECT_TRUE(ParseMaterialDescription(d, sXml.data(), sXml.size())) << sXml;
    return d;
}

TEST(MaterialDescription, ElementsPropertiesAndSubDescriptions)
{
    // The order of elements is the point here: a Property belongs to the Material most recently
    // opened at its level. Opacity 5 stands before the Material and is ignored, 40 sits inside the
    // first sub-material, and 60 follows the empty second one and lands there. The parent
    // therefore keeps its default of 100.
    const MaterialPersist d = Parse(R"(<Root><Property Opacity="5"/>
        <Material>
          <BaseColorMap Name="wall.dds" mc="5"/><AmbientOcclusionMap Name="Other/ao.dds" mc="-3"/>
          <NormalMap mc="1"/>
          <Property/>
          <Property UOffset="0,5" Special="decal" AlphaBlend="Additive" Compression="bc5" DepthSmooth="4"/>
          <Shader Name="first"/><ShaderNoShadow Name="second"/>
          <Material><Property Opacity="40"/></Material>
          <Material/>
          <Property Opacity="60" Special="Road"/>
        </Material></Root>)");
    EXPECT_EQ(d.m_nOpacity, 100) << "nothing before the first Material applies";
    EXPECT_EQ(d.m_asMaps[MaterialPersist::mpBaseColor], "wall.dds");
    // Channel numbers outside the range are brought into it: mc="5" comes out as 1 and mc="-3" as
    // 0.
    EXPECT_EQ(d.m_anChannels[MaterialPersist::mpBaseColor], 1);
    EXPECT_EQ(d.m_anChannels[MaterialPersist::mpAmbientOcclusion], 0);
    EXPECT_EQ(d.m_asMaps[MaterialPersist::mpNormal], "") << "a map without Name stays empty";
    // A decimal comma is read like a point, so "0,5" gives 0.5.
    EXPECT_FLOAT_EQ(d.m_fUOffset, 0.5f);
    EXPECT_EQ(d.m_nSpecial, 0) << "names compare exactly";
    EXPECT_EQ(d.m_nAlphaBlend, 2);
    EXPECT_EQ(d.m_nCompression, 4);
    // Shader and ShaderNoShadow fill the same field, and the later element wins.
    EXPECT_EQ(d.m_sShader, "second");
    ASSERT_EQ(d.m_aSubs.size(), 2u);
    EXPECT_EQ(d.m_aSubs[0].m_nOpacity, 40);
    EXPECT_EQ(d.m_aSubs[1].m_nOpacity, 60) << "a Property after the second Material sets that one only";
    EXPECT_EQ(d.m_aSubs[1].m_nSpecial, 4);

    // Paths are resolved on a copy. A bare file name gets the "Textures/" prefix, while a name
    // that already has a folder stays as written.
    MaterialPersist r = d;
    r.ResolveTexturePaths(nullptr);
    EXPECT_EQ(r.m_asMaps[MaterialPersist::mpBaseColor], "Textures/wall.dds");
    EXPECT_EQ(r.m_asMaps[MaterialPersist::mpAmbientOcclusion], "Other/ao.dds");

    MaterialPersist bad;
    // The text ends in the middle of an attribute, so the parser has to report failure instead of
    // returning a half-read description.
    const std::string sBroken = "<Material><Property Opacity=";
    EXPECT_FALSE(ParseMaterialDescription(bad, sBroken.data(), sBroken.size()));
}

// Materials reach the file system, the render device and the texture manager through globals, so
// each test gets its own set of them over a fresh temporary folder. Tests that change the command
// line or the instance cap rely on TearDown to put these back.
class MaterialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        g_pRenderDevice = &m_Device;
        g_pTextureManager = new TextureManager(false);
    }
    void TearDown() override
    {
        // Some tests pass a switch that turns the binary library off. The text has to be split
        // again after it is cleared, or the switch would stay in force for the next test.
        Tamb::SetAppCommandLineText("");
        Tamb::SplitCommandLine();
        // The texture manager is destroyed while the device pointer is still set; only then is the
        // pointer cleared.
        DestroyTextureManager();
        g_pRenderDevice = nullptr;
        FS::SetRoot(nullptr);
        // Restores the cap that the crafted library test lowers to 1.
        g_nInstanceCap = 1000;
    }
    void Write(const std::string& sPath, const std::string& sText)
    {
        const std::string sFull = m_Dir / sPath;
        // Creates each parent folder in turn. The search starts behind the temporary folder's own
        // path, so "Materials/a.mtl" makes only "Materials". The result of mkdir is ignored
        // because the folder often exists from an earlier Write.
        for (size_t n = sFull.find('/', m_Dir.Path().size() + 1); n != std::string::npos; n = sFull.find('/', n + 1))
            mkdir(sFull.substr(0, n).c_str(), 0755);
        fstest::WriteFileText(sFull, sText);
    }
    // Runs the same steps as a description read from disk: parse, resolve the texture paths, then
    // fill the record. The name is the same for each record, and no manager owns the result, so
    // releasing it is up to the test.
    Material Load(const std::string& sXml)
    {
        MaterialPersist d = Parse(sXml);
        d.ResolveTexturePaths(nullptr);
        Material m;
        m.Load(d, "Materials/test.mtl");
        return m;
    }

    fstest::TempDir m_Dir;
    RecordingRenderDevice m_Device;
};

TEST_F(MaterialTest, DescriptionsBecomeRecords)
{
    // Water, Decal and Road drop depth write and shadows even when the description asks for them.
    // Cable and ordinary materials keep them. The Cable row doesn't mention DepthWrite and still
    // gets its flag, so depth write is on by default; the last row shows that an explicit 0 turns
    // it off and that shadows are off unless asked for.
    struct Case
    {
        const char* szProperty;
        uint32_t uState;
    } aCases[] = {
        {R"(Special="Water" DepthWrite="1" CastShadow="1")", 0},
        {R"(Special="Decal" DepthWrite="1" CastShadow="1")", 0},
        {R"(Special="Road" CastShadow="1")", 0},
        {R"(Special="Cable" CastShadow="1")", msfDepthWrite | msfCastShadow},
        {R"(CastShadow="1" AlphaTest="1")", msfDepthWrite | msfCastShadow | msfAlphaTest},
        {R"(DepthWrite="0")", 0},
    };
    for (const Case& c : aCases)
    {
        const Material m = Load(std::string("<Material><Property ") + c.szProperty + "/></Material>");
        EXPECT_EQ(m.m_uStateFlags, c.uState) << c.szProperty;
    }
    Material m = Load(R"(<Material><AmbientOcclusionMap Name="ao.dds" mc="1"/><BaseColorMap Name="bc.dds"/>
        <ColorizationMap Name="c.dds"/><Property DepthSmooth="4" Colors="3" AlphaBlend="Glass" Special="Decal"/>
        <Material/><Material/></Material>)");
    // The low nine bits say which maps are present. Masking them keeps the colour count and blend
    // kind, tested below, out of the comparison.
    EXPECT_EQ(m.m_uEffectFlags & 0x1FF, mefAO1 | mefBaseColor | mefColorization);
    EXPECT_EQ(m.GetSlotChannel(3), 1);
    // A slot without a map reports -1, which keeps it apart from channel 0.
    EXPECT_EQ(m.GetSlotChannel(2), -1);
    // The stored value is not the one in the description: a DepthSmooth of 4 becomes 25.
    EXPECT_FLOAT_EQ(m.m_fDepthSmooth, 25.0f);
    // The blend kind sits at the top of the flags. The shift has no mask, so this also checks that
    // no bit above the field is set.
    EXPECT_EQ(m.m_uEffectFlags >> 27, 5u) << "blend kind";
    // Ten bits from bit 17 hold the number of colours less one, so Colors="3" is stored as 2.
    EXPECT_EQ((m.m_uEffectFlags >> 17) & 0x3FF, 2u) << "colours minus one";
    EXPECT_STREQ(g_pTextureManager->GetTextureName(m.m_aTextures[0]), "Textures/bc.dds");
    EXPECT_STREQ(m.m_Defines.c_str(), "|DECAL");
    // Parts count the material itself as well as its sub-materials. Index 0 is the material and
    // index n is m_pSubMaterials[n - 1], so two sub-materials give three parts.
    ASSERT_EQ(m.GetNumParts(), 3);
    EXPECT_EQ(m.GetSubMaterial(0), &m);
    EXPECT_EQ(m.GetSubMaterial(2), &m.m_pSubMaterials[1]);
    EXPECT_NE(m.GetSubMaterial(1)->m_uSerial, m.m_uSerial);
    // No manager owns this record, so the test takes it apart by hand: first each sub-material's
    // own resources, then the array that holds them, then the parent.
    for (int i = 0; i < m.m_nSubMaterials; ++i)
        m.m_pSubMaterials[i].Release();
    delete[] m.m_pSubMaterials;
    m.Release();
}

// MakeEffectKey takes the pass and the object's bits and combines them with the material's own
// flags. The defines can also depend on a console variable, which the test sets to 1 and returns
// to 0 before the remaining checks.
TEST_F(MaterialTest, EffectKeys)
{
    Material decal = Load(R"(<Material><Property Special="Decal"/></Material>)");
    EXPECT_STREQ(decal.MakeEffectKey(1, 0).defines.c_str(), "|DECAL");
    Kesh::Vars::vell_RenderPlanetView.m_nValue = 1;
    // The planet view replaces the decal define in pass 1 only; pass 0 keeps it. With object bits
    // 0x20010 the result is the mirrored define instead.
    EXPECT_STREQ(decal.MakeEffectKey(1, 0).defines.c_str(), "|NORMAL_OCT24");
    EXPECT_STREQ(decal.MakeEffectKey(0, 0).defines.c_str(), "|DECAL");
    EXPECT_STREQ(decal.MakeEffectKey(1, 0x20010).defines.c_str(), "|MIRRORED");
    Kesh::Vars::vell_RenderPlanetView.m_nValue = 0;
    // No object bit was passed in, so 0x4000 comes from the decal itself.
    EXPECT_EQ(decal.MakeEffectKey(0, 0).uObjectBits, 0x4000u);

    Material plain;
    // Object bits are renumbered for the key, not copied: 0x800 becomes 0x400 and 0x400 becomes
    // 0x40000. The last two rows have no counterpart and leave the key empty. Changing a pair here
    // means a different shader variant is asked for.
    struct Case
    {
        uint32_t uObject, uBits;
    } aCases[] = {{0x800, 0x400},       {0x400, 0x40000}, {0x8000000, 0x800}, {0x40, 0x8},        {0x200, 0x1},
                  {0x100000, 0x40},     {0x1000, 0x80},   {0x2000, 0x200},    {0x80000000u, 0x1000},
                  {0x4000, 0x20},       {0x200000, 0x10}, {0x2000000, 0x100}, {0x400000, 0x20000},
                  {0x10, 0},            {0x1, 0}};
    for (const Case& c : aCases)
        EXPECT_EQ(plain.MakeEffectKey(0, c.uObject).uObjectBits, c.uBits) << std::hex << c.uObject;
    // Selection needs both sides: the material's state flag and object bit 0x20 together give key
    // bit 0x2.
    plain.m_uStateFlags |= msfSelection;
    EXPECT_EQ(plain.MakeEffectKey(0, 0x20).uObjectBits, 0x2u);
    EXPECT_EQ(plain.MakeEffectKey(0, 0x1).uObjectBits, 0u) << "the state bit needs an enabling object bit";
}

// Each pass narrows the key before its effect is looked up; the kind flags always pass through.
TEST_F(MaterialTest, PassesNarrowTheEffectKey)
{
    // A family name of its own keeps these registrations apart from the real shader families.
    const StrID family("pass-narrowing-test");
    // Pass 3 is left without a shader on purpose, so the table can show that the key is narrowed
    // even when the lookup finds nothing.
    for (int32_t nPass = 0; nPass < 6; ++nPass)
        if (nPass != 3)
            RegisterPassShader(family, nPass, StrID(("Narrow" + std::to_string(nPass) + ".fx").c_str()));
    // Each row gives the key before and after the pass. In the deferred rows the MSAA bit 0x2000
    // survives with effect bit 0x10000 (alpha test) or with the hint bit 0x4000. Object bits
    // 0x6000 thus become 0x2000, as the hint is used up, while 0xA003 without either loses the
    // MSAA bit and ends as 0x1.
    struct Case
    {
        int32_t nPass;
        uint64_t uEffect;
        uint32_t uObject;
        const char* szDefines;
        uint64_t uWantEffect;
        uint32_t uWantObject, uWantWord;
        const char* szWantDefines;
    } aCases[] = {
        // colour rule: colours need the colorization bit, dust needs a dust map
        {0, 0x20121, 0x88, "|DECAL", 0x20121, 0x88, 0, "|DECAL"},
        {0, 0x20021, 0x80, "|DECAL", 0x1, 0, 0, "|DECAL"},
        {0, 0x40000, 0x8, "", 0x40000, 0, 0, ""},
        // deferred: low material word only, feature mask, MSAA only with the hint bit or alpha test
        {1, 0x100000001ull, 0xA003, "|DECAL", 0x1, 0x1, 2, "|DECAL"},
        {1, 0x10000, 0x2000, "", 0x10000, 0x2000, 2, ""},
        {1, 0, 0x6000, "", 0, 0x2000, 2, ""},
        {1, 0x20020, 0x40088, "", 0x20020, 0x40008, 2, ""},
        // shadow
        {2, 0x100010005ull, 0x121B, "", 0x10001, 0x1211, 1, ""},
        // back faces: colour rule and the back-side define in place of the special one
        {3, 0x120, 0x88, "|DECAL", 0x120, 0x88, 0, "|BACK_SIDE"},
        {3, 0x20, 0x80, "", 0, 0, 0, "|BACK_SIDE"},
        // construction and marked volumes
        {4, 0x1F, 0x1201, "", 0, 0x1200, 0, ""},
        {5, 0x1F, 0x1201, "", 0, 0x200, 0, ""},
    };
    for (const Case& c : aCases)
    {
        // GetPassEffect changes the key it is given, so a new one is built for each row and the
        // checks below read it after the call. The kind flags 0x305 have to come out unchanged.
        ShaderList::Key key{StrID(c.szDefines), c.uEffect, 0, 0x305, c.uObject};
        const StrID file = ShaderList::GetPassEffect(family, c.nPass, key);
        const std::string sCase = "pass " + std::to_string(c.nPass) + " effect " + std::to_string(c.uEffect);
        EXPECT_EQ(file, FindPassShader(family, c.nPass)) << sCase;
        // An empty name is the answer for a pass without a shader, here pass 3 alone.
        EXPECT_EQ(file.IsEmpty(), c.nPass == 3) << sCase;
        EXPECT_EQ(key.uEffectFlags, c.uWantEffect) << sCase;
        EXPECT_EQ(key.uObjectBits, c.uWantObject) << sCase;
        EXPECT_EQ(key.uKeyWord, c.uWantWord) << sCase;
        EXPECT_STREQ(key.defines.c_str(), c.szWantDefines) << sCase;
        EXPECT_EQ(key.uKindFlags, 0x305u) << sCase;
    }
}

// Adds a saved library to the fixture. The test programs read its files back as bytes or damage
// them, so the sample's contents and record order (a.mtl, its two sub-materials, then b.mtl) are
// relied on by offset.
class MaterialLibraryTest : public MaterialTest
{
protected:
    // A library with one material ("a.mtl" with two sub-materials) and one plain one, saved by
    // the manager.
    void SaveSample()
    {
        Write("Materials/a.mtl", R"(<Material><BaseColorMap Name="a.dds"/><Shader Name="mesh"/>
            <Property Special="Decal" CastShadow="1"/><Material/><Material><Property Opacity="7"/></Material>
            </Material>)");
        Write("Materials/b.mtl", R"(<Material><NormalMap Name="Other/n.dds"/><Property Opacity="50"/></Material>)");
        // The manager lives only inside this function. What the tests need later is copied into
        // m_A and m_B before it goes.
        MaterialManager m;
        m.LoadBinaryLibraries(nullptr);
        m_A = *m.GetMaterial("a.mtl");
        m_B = *m.GetMaterial("Materials/b.mtl");
        // A failed request must not end up in the library; the round trip test counts four records
        // and so would notice a fifth.
        m.GetMaterial("missing.mtl");
        const char* e = m.SaveBinaryLibrary();
        ASSERT_EQ(e, nullptr) << e;
        // The copies still point at sub-materials that belong to the manager, so the pointer is
        // cleared before it can dangle.
        m_A.m_pSubMaterials = nullptr;
        m_A.m_aTextures[0] = m_B.m_aTextures[2] = -1; // released with the manager
    }
    std::vector<uint8_t> File(const char* sz) { return fstest::ReadFileBytes(m_Dir / sz); }
    Material m_A, m_B;
};

TEST_F(MaterialLibraryTest, RoundTripAndSearchOrder)
{
    SaveSample();
    // An 8-byte header and four records of 164 bytes: a.mtl, its two sub-materials and b.mtl, 664
    // bytes in all.
    EXPECT_EQ(File("BinAssets/entities.kmtlbin.materials").size(), 8u + 4 * 164);
    // The text file now disagrees with the library, so the opacity tells which of the two
    // answered: 1 can only come from the text.
    Write("Materials/a.mtl", "<Material><Property Opacity=\"1\"/></Material>");
    MaterialManager m;
    m.LoadBinaryLibraries(nullptr);
    ASSERT_EQ(m.GetLibraryCount(), 1u);
    Material* a = m.GetMaterial("a.mtl");
    EXPECT_STREQ(a->m_Name.c_str(), "a.mtl");
    EXPECT_STREQ(a->m_Shader.c_str(), "mesh");
    EXPECT_EQ(a->m_uEffectFlags, m_A.m_uEffectFlags);
    EXPECT_EQ(a->m_uStateFlags, m_A.m_uStateFlags);
    // Serials are stored in the library and come back unchanged, so a later manager has to number
    // new materials above them.
    EXPECT_EQ(a->m_uSerial, m_A.m_uSerial);
    EXPECT_STREQ(a->m_Defines.c_str(), "|DECAL");
    EXPECT_STREQ(g_pTextureManager->GetTextureName(a->m_aTextures[0]), "Textures/a.dds");
    ASSERT_EQ(a->m_nSubMaterials, 2);
    EXPECT_EQ(a->GetSubMaterial(2)->m_nOpacity, 7) << "sub-materials follow their material";
    EXPECT_EQ(m.GetMaterial("b.mtl")->m_nOpacity, 50);
    EXPECT_EQ(m.GetMaterial("Materials/a.mtl")->m_nOpacity, 1) << "the library names lack the prefix";
    EXPECT_EQ(m.GetMaterial("missing.mtl"), m.GetErrorMaterial());
    // Serials continue after the library's highest.
    Write("Materials/c.mtl", "<Material/>");
    EXPECT_GT(m.GetMaterial("c.mtl")->m_uSerial, std::max(m_A.m_uSerial, m_B.m_uSerial));

    // The switch only takes effect once the command line is split, and it has to be there before
    // LoadBinaryLibraries runs. With no library loaded, "a.mtl" is read from its text and has
    // opacity 1.
    Tamb::SetAppCommandLineText("ostra -NoBinaryAssets");
    Tamb::SplitCommandLine();
    MaterialManager text;
    text.LoadBinaryLibraries(nullptr);
    EXPECT_EQ(text.GetLibraryCount(), 0u);
    EXPECT_EQ(text.GetMaterial("a.mtl")->m_nOpacity, 1);
}

// A description that is missing or cannot be read is named in the log once, and read once.
TEST_F(MaterialLibraryTest, MissingDescriptionIsReadOnce)
{
    MaterialManager m;
    m.LoadBinaryLibraries(nullptr);
    Write("Materials/broken.mtl", "<Material><BaseColorMap");
    // The log is captured from here on, before the first request, so that both messages and any
    // repeats are caught.
    shader_test::LogTap log;
    EXPECT_EQ(m.GetMaterial("late.mtl"), m.GetErrorMaterial());
    EXPECT_EQ(m.GetMaterial("broken.mtl"), m.GetErrorMaterial());
    // The file now exists, yet the next request still gets the error material: a failure is
    // remembered and the disk isn't asked again.
    Write("Materials/late.mtl", "<Material/>");
    EXPECT_EQ(m.GetMaterial("late.mtl"), m.GetErrorMaterial());
    EXPECT_EQ(m.GetMaterial("broken.mtl"), m.GetErrorMaterial());
    const std::string sLog = log.Take();
    for (const char* szLine : {"Material Materials/late.mtl not found: the error material stands in\n",
                               "Material Materials/broken.mtl could not be read: the error material stands in\n"})
    {
        // The second search starts one character after the first hit, so it finds only a repeat.
        const size_t n = sLog.find(szLine);
        EXPECT_NE(n, std::string::npos) << sLog;
        EXPECT_EQ(sLog.find(szLine, n + 1), std::string::npos) << "named once: " << sLog;
    }
    // Forgetting takes the full path, although the material was asked for by its short name. The
    // next request then reads the file that has appeared since.
    m.ForgetMaterial("Materials/late.mtl");
    EXPECT_NE(m.GetMaterial("late.mtl"), m.GetErrorMaterial());
    EXPECT_STREQ(m.GetMaterial("late.mtl")->m_Name.c_str(), "Materials/late.mtl");
    // One error material stands in for all failed names, so it must keep its own name and not take
    // that of a request.
    EXPECT_STREQ(m.GetErrorMaterial()->m_Name.c_str(), "error material");
    MaterialManager empty;
    empty.LoadBinaryLibraries(nullptr);
    // Having nothing to save counts as success, which is why the missing file is checked
    // separately.
    EXPECT_EQ(empty.SaveBinaryLibrary(), nullptr);
    EXPECT_FALSE(FS::Exists("BinAssets/entities.kmtlbin")) << "an empty cache writes nothing";
}

// Damaged libraries are refused whole; short tails and the instance cap are taken as they come.
TEST_F(MaterialLibraryTest, CraftedLibraries)
{
    SaveSample();
    const std::vector<uint8_t> index = File("BinAssets/entities.kmtlbin");
    const std::vector<uint8_t> materials = File("BinAssets/entities.kmtlbin.materials");
    const std::vector<uint8_t> strings = File("BinAssets/entities.kmtlbin.strings");
    // The vector is taken by value, so each call returns a changed copy and the valid originals
    // can be used again for the next case.
    auto Set32 = [](std::vector<uint8_t> v, size_t at, uint32_t u) {
        std::memcpy(v.data() + at, &u, 4);
        return v;
    };
    // The strings file has an 8-byte header. The size of the rest is the first offset that lies
    // outside the pool.
    const uint32_t uPool = uint32_t(strings.size() - 8);
    std::vector<uint8_t> noNul = strings;
    // The last byte ends the last text. Without it, reading that text would run past the pool.
    noNul.back() = 'x';
    // Each case changes one thing in a valid set of files. Offset 4 is the version, 8 the first
    // record's name and 8 + 120 its sub-material count. A count of 9 reaches beyond the four
    // records, and 0xFFFFFFFF reads as -1. Cutting 164 bytes leaves three records while the index
    // still refers to the fourth.
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> index, materials, strings;
        bool bOk;
    } aCases[] = {
        {"strings version 1", index, materials, Set32(strings, 4, 1), false},
        {"materials version 5", index, Set32(materials, 4, 5), strings, false},
        {"sub-materials past the array", index, Set32(materials, 8 + 120, 9), strings, false},
        {"negative sub-material count", index, Set32(materials, 8 + 120, 0xFFFFFFFF), strings, false},
        {"name outside the pool", index, Set32(materials, 8, uPool), strings, false},
        {"the last text without its NUL", index, materials, noNul, false},
        {"index past the records", index, std::vector<uint8_t>(materials.begin(), materials.end() - 164), strings,
         false},
        {"a tail shorter than a record", index, [&] {
             // 100 extra bytes are less than one record of 164, so they are ignored and four
             // records remain.
             std::vector<uint8_t> v = materials;
             v.resize(v.size() + 100, 0);
             return v;
         }(), strings, true},
        {"the index's magic", Set32(index, 0, 0), materials, strings, false},
    };
    for (const Case& c : aCases)
    {
        MaterialLibrary lib;
        const char* e = ParseMaterialLibrary(lib, c.index, c.materials, c.strings);
        EXPECT_EQ(e == nullptr, c.bOk) << c.szWhat;
        if (e)
            EXPECT_STREQ(e, "Invalid Format") << c.szWhat;
        else
            EXPECT_EQ(lib.records.size(), 4u) << c.szWhat;
        for (Material& m : lib.records)
            m.Release();
    }

    // Decals lose depth write and shadows even when stored; the instance cap applies.
    std::vector<uint8_t> stored = Set32(materials, 8 + 72, msfDepthWrite | msfCastShadow);
    // Byte 8 + 164 * 3 + 80 is the instance count of the fourth record, b.mtl; it is raised to 8
    // so that the cap has something to cut.
    stored = Set32(stored, 8 + 164 * 3 + 80, 8);
    // The cap is applied while the library is parsed, so it has to be set before the call.
    g_nInstanceCap = 1;
    MaterialLibrary lib;
    ASSERT_EQ(ParseMaterialLibrary(lib, index, stored, strings), nullptr);
    EXPECT_EQ(lib.records[0].m_uStateFlags & (msfDepthWrite | msfCastShadow), 0u);
    EXPECT_EQ(lib.records[3].m_nInstances, 1);
    // With the count cut to 1 there is nothing to instance, and kind flag 0x200 stays off.
    EXPECT_EQ(lib.records[3].m_uKindFlags & 0x200, 0u);
    for (Material& m : lib.records)
        m.Release();
}

// A save that fails part way leaves the library as it was.
TEST_F(MaterialLibraryTest, FailedSaveKeepsTheOldLibrary)
{
    SaveSample();
    // The old bytes are kept in memory so that the files can be compared exactly after the failed
    // save.
    const std::vector<uint8_t> before = File("BinAssets/entities.kmtlbin.materials");
    const std::vector<uint8_t> beforeIndex = File("BinAssets/entities.kmtlbin");
    // Permissions do not stop the superuser the tests may run as; a folder in the way does.
    Write("BinAssets/entities.kmtlbin.strings.new/in-the-way", "x");
    Write("Materials/b.mtl", "<Material><Property Opacity=\"9\"/></Material>");
    MaterialManager m;
    // The library is switched off so that b.mtl comes from the changed text. The manager then
    // holds something new to save, and a save that went through would alter the files.
    Tamb::SetAppCommandLineText("ostra -nobinaryassets");
    Tamb::SplitCommandLine();
    m.LoadBinaryLibraries(nullptr);
    m.GetMaterial("b.mtl");
    EXPECT_NE(m.SaveBinaryLibrary(), nullptr);
    // The records and the index are both compared, since replacing just one of them would leave a
    // set that doesn't fit together.
    EXPECT_EQ(File("BinAssets/entities.kmtlbin.materials"), before);
    EXPECT_EQ(File("BinAssets/entities.kmtlbin"), beforeIndex);
}

} // namespace

// Materials on the engine's pass shaders with the OpenGL shader cache: effects are made only on
// the render thread, so a selection that finds nothing elsewhere is handed over and redone there.
class MaterialSelectionThreads : public MaterialTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first: the shader cache is set on its device, and the shaders
        // load with its globals in place.
        MaterialTest::SetUp();
        // The test thread plays the render thread, so any std::thread in these tests counts as
        // another thread.
        MarkRenderThread();
        // Updates left in the queue by earlier tests would otherwise run in this one's
        // ProcessDeferredUpdates.
        ClearDeferredUpdates();
        LoadMeshShaders();
        m_pCache = GLShaderCache::New();
        m_Device.SetShaderCache(m_pCache);
        // The variable is global, so its value is kept and restored in TearDown. Deferred
        // rendering is on so that a material asks for a G-buffer effect.
        m_nDeferred = Kesh::Vars::vell_RenderDeferred.m_nValue;
        Kesh::Vars::vell_RenderDeferred.m_nValue = 1;
    }
    void TearDown() override
    {
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferred;
        // Queued updates may refer to objects of the finished test, so they are dropped before the
        // cache goes.
        ClearDeferredUpdates();
        // The device lets go of the cache before it is deleted.
        m_Device.SetShaderCache(nullptr);
        GLShaderCache::Delete(m_pCache);
        std::thread(MarkRenderThread).join(); // the test thread is no render thread for later suites
        MaterialTest::TearDown();
    }

    GLShaderCache* m_pCache = nullptr;
    int32_t m_nDeferred = 0;
};

TEST_F(MaterialSelectionThreads, AFailedSelectionElsewhereIsRedoneOnTheRenderThread)
{
    // CastShadow makes the material ask for a shadow effect next to the deferred one, so two
    // selections can fail and be counted.
    Material m = Load(R"(<Material><Shader Name="mesh"/><BaseColorMap Name="bc.dds"/>
        <Property CastShadow="1" AlphaTest="1"/></Material>)");
    MaterialView view(&m, 1.0f);
    (void)TakeOpSelectionCount();

    render_fakes::FakeOp op;
    // Joining at once means the thread has finished with op before the checks read it. The request
    // it queued still refers to op, which therefore has to live until the updates are processed.
    std::thread([&] { op.SetMaterial(&view, 0); }).join();
    EXPECT_EQ(op.m_apEffects[eiDeferred], nullptr);
    EXPECT_EQ(op.m_apEffects[eiShadow], nullptr);
    EXPECT_EQ(TakeOpSelectionCount(), 2) << "the G-buffer and the shadow selection";

    // Runs on the test thread, which is marked as the render thread, so the two selections are
    // repeated where effects may be made.
    ProcessDeferredUpdates();
    ShaderEffect* pDeferred = op.m_apEffects[eiDeferred];
    ShaderEffect* pShadow = op.m_apEffects[eiShadow];
    ASSERT_NE(pDeferred, nullptr);
    ASSERT_NE(pShadow, nullptr);
    EXPECT_EQ(pDeferred->m_Name, FindPassShader(m.m_Shader, 1));
    EXPECT_EQ(pShadow->m_Name, FindPassShader(m.m_Shader, 2));
    EXPECT_EQ(pDeferred->m_Key.m_uMaterialFlags, m.m_uEffectFlags);
    // The shadow pass keeps only the effect bits in 0x10001, the same narrowing as in the pass
    // table above.
    EXPECT_EQ(pShadow->m_Key.m_uMaterialFlags, m.m_uEffectFlags & 0x10001);
    EXPECT_NE(pDeferred->m_Key.m_uPassFlags, pShadow->m_Key.m_uPassFlags);
    EXPECT_EQ(TakeOpSelectionCount(), 0) << "the render thread makes what it needs";

    // Once the lookup copy has the effects, another thread finds them itself.
    m_pCache->RebuildMaps();
    render_fakes::FakeOp other;
    std::thread([&] { other.SetMaterial(&view, 0); }).join();
    // The same pointers show that the effects were found and not made again; the count of 0 shows
    // that nothing was handed over.
    EXPECT_EQ(other.m_apEffects[eiDeferred], pDeferred);
    EXPECT_EQ(other.m_apEffects[eiShadow], pShadow);
    EXPECT_EQ(TakeOpSelectionCount(), 0);
    m.Release();
}

TEST_F(MaterialSelectionThreads, InstancedMaterialsGetTheInstancingVariant)
{
    Material m = Load(R"(<Material><Shader Name="mesh"/></Material>)");
    // The kind flag is set by hand, so the test needs no instance count in its description.
    m.m_uKindFlags |= 0x200;
    ShaderEffect* pEffect = nullptr;
    ShaderEffect* pInstanced = nullptr;
    // One call fills both pointers: the plain effect and, for a material with kind flag 0x200, its
    // instanced variant.
    ASSERT_TRUE(m.SelectEffect(1, 0, pEffect, pInstanced));
    ASSERT_NE(pInstanced, nullptr);
    ASSERT_NE(pEffect, nullptr);
    EXPECT_NE(pEffect, pInstanced);
    EXPECT_TRUE(pInstanced->m_Key.m_uGeometryFlags & 0x200);
    EXPECT_FALSE(pEffect->m_Key.m_uGeometryFlags & 0x200);
    // Objects that cannot draw instanced ask for the plain one only.
    ASSERT_TRUE(m.SelectEffect(1, 0x20, pEffect, pInstanced));
    // The pointer still held the variant from the call before, so this also shows that it is
    // cleared when none is wanted.
    EXPECT_EQ(pInstanced, nullptr);
    EXPECT_NE(pEffect, nullptr);

    // A family without an effect for the pass selects nothing.
    Material none = Load(R"(<Material><Shader Name="no-such-family"/></Material>)");
    EXPECT_FALSE(none.SelectEffect(1, 0, pEffect, pInstanced));
    // A failed selection clears the result as well, so a caller can't go on with the effect of an
    // earlier call.
    EXPECT_EQ(pEffect, nullptr);
    m.Release();
    none.Release();
}
