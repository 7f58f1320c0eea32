// Shader keys: the text form both ways, the three composers, per-pass adjustment and the
// pass-shader table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Vell/assets/vaMaterial.h"
#include "Vell/shaders/reShaderKey.h"

namespace {

using Vell::ShaderKey;

// A failed parse is recorded together with its text but does not stop the test, so the caller
// still gets a key back.
ShaderKey Parse(const char* szText)
{
    ShaderKey key;
    EXPECT_TRUE(Vell::ParseShaderDefines(szText, key)) << szText;
    return key;
}

// The key must fit into 2048 bytes with its terminator. A failure is only recorded, and whatever
// was written up to then is returned.
std::string Text(const ShaderKey& key)
{
    char sz[2048];
    EXPECT_TRUE(key.ComposeText(sz, sizeof(sz)));
    return sz;
}

// "NAME=DEF" per macro, in order.
std::vector<std::string> Macros(const ShaderKey& key, bool* pOk = nullptr)
{
    // The zeroed table holds 32 entries, and the composer advances m_pNext past each one it fills.
    // The loop below stops there, so after a failed compose the result holds the macros added
    // before the failure.
    Vell::TShaderMacro aTable[32] = {};
    Vell::TComposeMacro composer(aTable, 32);
    const bool bOk = key.ComposeDefines(composer);
    // Callers that pass no pointer don't learn of a failure, so a test that expects one has to
    // pass pOk.
    if (pOk)
        *pOk = bOk;
    std::vector<std::string> a;
    for (const Vell::TShaderMacro* p = aTable; p < composer.m_pNext; ++p)
        a.push_back(std::string(p->Name) + "=" + p->Definition);
    return a;
}

TEST(ShaderKey, TextFormsParseAndComposeBack)
{
    struct Case
    {
        const char* szText;
        uint64_t uMaterial;
        uint32_t uPass, uGeometry, uFeature;
        const char* szDefines; // the free-define list
        const char* szComposed;
    };
    // Known names become bits, and the rest stays as text in m_Defines. COLORS gives 0x20 and
    // COLORS 2 gives 0x20020, so the value adds a bit. Names match whole: VNUVX is not VNUV and
    // stays a free define. The composed order is material, pass, geometry, feature and then free
    // defines, whatever the order in the text. Text before the first bar, such as Mesh.fx, is not
    // kept.
    const Case cases[] = {
        {"|COLORS 2|BONES3|VNUV", 0x20020, 0, 0x61, 0, "", "|COLORS 2|BONES3|VNUV"},
        {"|VSKIN", 0, 0, 8, 0, "", "|VSKINNUVS"},
        {"|FOO 3|BAR", 0, 0, 0, 0, "|FOO 3|BAR", "|FOO 3|BAR"},
        {"|SI_MAP 2", 0x40, 0, 0, 0, "", "|SI_MAP 2"},
        {"|SI_MAP", 0x40, 0, 0, 0, "", "|SI_MAP 2"},
        {"|COLORS", 0x20, 0, 0, 0, "", "|COLORS 1"},
        {"|AO_MAP|AO_MAP 2", 0x18, 0, 0, 0, "", "|AO_MAP|AO_MAP 2"},
        {"|BADD|BBLEND", 0x18000000, 0, 0, 0, "", "|BADDLIGHT"},
        {"|PASS_DEFER|INSTANCING|WIND|MSAA|DITHERED", 0, 2, 0x300, 0x2001, "",
         "|PASS_DEFER|WIND|INSTANCING|DITHERED|MSAA"},
        {"Mesh.fx|TEXANIM|V|VD", 0x800000, 0, 13, 0, "", nullptr}, // formats OR: 1 | 12 names none
        {"|VNUVX|VIEW_DEPENDENT_OPACITY|", 0x8000, 0, 0, 0, "|VNUVX|", "|VIEW_DEPENDENT_OPACITY|VNUVX|"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szText);
        const ShaderKey key = Parse(c.szText);
        EXPECT_EQ(key.m_uMaterialFlags, c.uMaterial);
        EXPECT_EQ(key.m_uPassFlags, c.uPass);
        EXPECT_EQ(key.m_uGeometryFlags, c.uGeometry);
        EXPECT_EQ(key.m_uFeatureFlags, c.uFeature);
        EXPECT_STREQ(key.m_Defines.c_str(), c.szDefines);
        // A null szComposed marks a key whose flags parse but have no text form, so ComposeText
        // must report failure.
        if (!c.szComposed)
        {
            char sz[256];
            EXPECT_FALSE(key.ComposeText(sz, sizeof(sz)));
            continue;
        }
        EXPECT_EQ(Text(key), c.szComposed);
        // The composed text may differ from the input, as SI_MAP comes back as SI_MAP 2, but
        // parsing it must give the same key.
        EXPECT_EQ(Parse(Text(key).c_str()), key);
    }
    ShaderKey key;
    // The flag is set beforehand so that the failed parse can be seen to reset the key and not
    // just leave it alone.
    key.m_uMaterialFlags = 1;
    EXPECT_FALSE(Vell::ParseShaderDefines("Mesh.fx", key));
    EXPECT_EQ(key, ShaderKey());
    EXPECT_FALSE(Vell::ParseShaderDefines(nullptr, key));
}

TEST(ShaderKey, Composers)
{
    // A define without a value gets the definition 1, while a space with nothing after it, as in
    // "|EMPTY ", gives an empty definition.
    EXPECT_EQ(Macros(Parse("|SI_MAP 2")), std::vector<std::string>{"SI_MAP=2"});
    EXPECT_EQ(Macros(Parse("|FOO 3|BAR")), (std::vector<std::string>{"FOO=3", "BAR=1"}));
    EXPECT_EQ(Macros(Parse("|COLORS 2|BONES3|VNUV")), (std::vector<std::string>{"COLORS=2", "BONES3=1", "VNUV=1"}));
    EXPECT_EQ(Macros(Parse("|EMPTY ")), std::vector<std::string>{"EMPTY="});

    // One pass over the key extends both strings. The file name gets a dot before each name and a
    // dash before a written value. FOO has no value, so it is defined as 1 but adds just ".FOO".
    std::string sDefines, sFile = "Shaders/Mesh.fx";
    Vell::TShaderDefsToFile toFile(sDefines, sFile);
    EXPECT_TRUE(Parse("|SI_MAP 2|FOO").ComposeDefines(toFile));
    EXPECT_EQ(sDefines, "#define SI_MAP 2\n#define FOO 1\n");
    EXPECT_EQ(sFile, "Shaders/Mesh.fx.SI_MAP-2.FOO");
}

TEST(ShaderKey, MacroComposerKeepsOneEntryForTheTerminator)
{
    Vell::TShaderMacro aTable[3] = {};
    Vell::TComposeMacro composer(aTable, 3);
    // With three entries, A and B are stored and C is refused. The third entry stays zeroed, so
    // its null Name ends the list even after a failure.
    EXPECT_FALSE(Parse("|A|B|C").ComposeDefines(composer));
    EXPECT_EQ(composer.m_pNext, aTable + 2);
    EXPECT_EQ(composer.m_nFree, 1);
    EXPECT_EQ(aTable[2].Name, nullptr);

    Vell::TShaderMacro aOne[1] = {};
    Vell::TComposeMacro one(aOne, 1);
    EXPECT_FALSE(Parse("|A").ComposeDefines(one));
    EXPECT_TRUE(ShaderKey().ComposeDefines(one)); // nothing to add
}

TEST(ShaderKey, StringComposerStopsAtItsRoom)
{
    const ShaderKey key = Parse("|FOO 3|BAR");
    struct Case
    {
        size_t nRoom;
        bool bFits;
        const char* szText;
    };
    // "|FOO 3|BAR" takes 11 bytes with its terminator.
    for (const Case& c : {Case{11, true, "|FOO 3|BAR"}, Case{10, false, "|FOO 3"}, Case{6, false, "|FOO"},
                          Case{5, false, "|FOO"}, Case{4, false, ""}, Case{1, false, ""}})
    {
        // Name and value are written as separate pieces, each whole or not at all. "|FOO 3" needs
        // 7 bytes, so a room of 6 keeps only "|FOO", which needs 5, and a room of 4 leaves an
        // empty string.
        char sz[16];
        std::memset(sz, 'x', sizeof(sz));
        EXPECT_EQ(key.ComposeText(sz, c.nRoom), c.bFits) << c.nRoom;
        EXPECT_STREQ(sz, c.szText) << c.nRoom;
        EXPECT_EQ(sz[c.nRoom], 'x') << c.nRoom; // nothing past the room
    }
    // With no room at all not even a terminator may be written, yet an empty key still succeeds
    // because it has nothing to add.
    char c = 'x';
    EXPECT_FALSE(key.ComposeText(&c, 0));
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(ShaderKey().ComposeText(&c, 0));
}

TEST(ShaderKey, OverlongDefinesMakeTheKeyUnusable)
{
    const std::string sLong(300, 'N');
    // The long piece is tried as a name, as a value and as a name after a good define. Parsing
    // accepts all three, and it is each composer that has to fail without writing the long piece.
    for (const std::string& sText : {"|" + sLong, "|NAME " + sLong, "|A|" + sLong + " 1"})
    {
        SCOPED_TRACE(sText.substr(0, 8));
        const ShaderKey key = Parse(sText.c_str());
        EXPECT_STREQ(key.m_Defines.c_str(), sText.c_str()); // kept whole in the define list
        bool bOk = true;
        Macros(key, &bOk);
        EXPECT_FALSE(bOk);
        char sz[2048];
        EXPECT_FALSE(key.ComposeText(sz, sizeof(sz)));
        EXPECT_EQ(std::string(sz).find(sLong), std::string::npos);
        std::string sDefines, sFile;
        Vell::TShaderDefsToFile toFile(sDefines, sFile);
        EXPECT_FALSE(key.ComposeDefines(toFile));
        EXPECT_EQ(sDefines.find(sLong), std::string::npos);
    }
    // 255 characters is still a define.
    EXPECT_EQ(Text(Parse(("|" + std::string(255, 'N')).c_str())), "|" + std::string(255, 'N'));
}

TEST(ShaderKey, AdjustForPass)
{
    struct Case
    {
        const char* szText;
        int32_t nPass;
        const char* szAdjusted;
    };
    // Pass 2 swaps PASS_DEFER for PASS_SHADOW, and its ALPHATEST case keeps BASECOLOR_MAP but
    // loses NORMAL_MAP. Pass 1 drops MSAA in the case without ALPHATEST and keeps it in the one
    // with it. Pass 4 keeps UNDER_CONSTRUCTION where pass 5 removes it, and pass 6 leaves its key
    // as it was.
    const Case cases[] = {
        {"|COLORS 1|NORMAL_MAP", 0, "|NORMAL_MAP"},
        {"|COLORS 1|COLORIZATION_MAP", 0, "|COLORS 1|COLORIZATION_MAP"},
        {"|BASECOLOR_MAP|COLORIZATION_MAP|DUST", 0, "|BASECOLOR_MAP"},
        {"|DUST_MAP|DUST", 0, "|DUST_MAP 2|DUST"},
        {"|ALPHATEST|NORMAL_MAP|BASECOLOR_MAP|PASS_DEFER|SHADOW|DITHERED|HEAT", 2,
         "|BASECOLOR_MAP|ALPHATEST|PASS_SHADOW|DITHERED"},
        {"|NORMAL_MAP|FOO", 3, "|NORMAL_MAP|BACK_SIDE"},
        {"|NORMAL_MAP|SHADOW|MSAA|DITHERED", 1, "|NORMAL_MAP|PASS_DEFER|DITHERED"},
        {"|ALPHATEST|SHADOW|MSAA", 1, "|ALPHATEST|PASS_DEFER|MSAA"},
        {"|BASECOLOR_MAP|UNDER_CONSTRUCTION|TERRAIN_DISTORTED_MESH|ZCLIP", 4,
         "|TERRAIN_DISTORTED_MESH|UNDER_CONSTRUCTION"},
        {"|BASECOLOR_MAP|UNDER_CONSTRUCTION|TERRAIN_DISTORTED_MESH", 5, "|TERRAIN_DISTORTED_MESH"},
        {"|BASECOLOR_MAP|COLORS 2", 6, "|BASECOLOR_MAP|COLORS 2"},
    };
    for (const Case& c : cases)
    {
        ShaderKey key = Parse(c.szText);
        key.AdjustForPass(c.nPass);
        EXPECT_EQ(Text(key), c.szAdjusted) << c.szText << " pass " << c.nPass;
    }
    // Pass 1: the upper material word goes, and the MSAA hint bit keeps MSAA.
    ShaderKey key;
    key.m_uMaterialFlags = 0x100000001ull;
    // Of 0x6002 only 0x2000 is left: the hint 0x4000 is used up and 0x2 is cleared.
    key.m_uFeatureFlags = 0x4000 | 0x2000 | 0x2;
    key.AdjustForPass(1);
    EXPECT_EQ(key.m_uMaterialFlags, 1u);
    EXPECT_EQ(key.m_uFeatureFlags, 0x2000u);
    EXPECT_EQ(key.m_uPassFlags, 2u);
}

TEST(ShaderKey, EqualityAndHashGoOverTheFields)
{
    // Each text must count as a new key, whichever field it differs in. "|A|VNUV" shares one part
    // with "|A" and another with "|VNUV", so a comparison that skips a field would refuse an
    // insert.
    std::unordered_set<ShaderKey> set;
    for (const char* sz : {"|A", "|B", "|NORMAL_MAP", "|PASS_SHADOW", "|WIND", "|SHADOW", "|VNUV", "|A|VNUV"})
        EXPECT_TRUE(set.insert(Parse(sz)).second) << sz;
    EXPECT_FALSE(set.insert(Parse("|VNUV")).second);
    ShaderKey a, b;
    a.m_uFeatureFlags = 1;
    EXPECT_NE(a, b);
    b.m_uFeatureFlags = 1;
    EXPECT_EQ(a, b);
    // Equal keys must hash alike, or the set could miss a duplicate. Different keys may share a
    // hash, so that is not checked.
    EXPECT_EQ(a.Hash(), b.Hash());
}

TEST(PassShaders, RegisteredFilesByKindAndPass)
{
    // The table is filled here so that the test also works when run alone.
    Vell::LoadMeshShaders();
    struct Case
    {
        const char* szKind;
        int32_t nPass;
        const char* szFile;
    };
    for (const Case& c : {Case{"mesh", 1, "DL_Mesh.fx"}, Case{"mesh", 0, "MeshShader.fx"}, Case{"road", 0, "Road.fx"},
                          Case{"road", 1, "DL_Mesh.fx"}, Case{"projected-decal", 1, "DL_Decal.fx"},
                          Case{"road", 2, ""}, Case{"unknown", 0, ""}})
    {
        ShaderKey key = Parse("|COLORS 1|FOO");
        // The key goes in by reference and comes back adjusted. COLORS 1 sets 0x20, which must be
        // gone afterwards even for a kind with no registered file, where the name returned is
        // empty.
        EXPECT_STREQ(Vell::GetPassShader(StrID(c.szKind), c.nPass, key).c_str(), c.szFile) << c.szKind << c.nPass;
        EXPECT_EQ(key.m_uMaterialFlags, 0u) << "the key is adjusted for the pass either way";
    }
    // Registering the same kind and pass again replaces the file. The old entry is put back at the
    // end because the table outlives this test.
    Vell::RegisterPassShader(StrID("road"), 0, StrID("Road2.fx"));
    ShaderKey key;
    EXPECT_STREQ(Vell::GetPassShader(StrID("road"), 0, key).c_str(), "Road2.fx");
    Vell::RegisterPassShader(StrID("road"), 0, StrID("Road.fx"));
}

// Materials pick their effect per pass from the same table the renderer fills at start: before,
// a separate table nobody filled left every mesh without a G-buffer effect.
TEST(PassShaders, MaterialsSeeTheRegisteredFiles)
{
    Vell::LoadMeshShaders();
    // A kind of its own shows that a file registered by one call is found through ShaderList,
    // without changing the entries of real kinds.
    Vell::RegisterPassShader(StrID("pass-shader-test"), 3, StrID("PassShaderTest.fx"));
    struct Case
    {
        const char* szKind;
        int32_t nPass;
        const char* szFile;
    };
    for (const Case& c : {Case{"mesh", 1, "DL_Mesh.fx"}, Case{"mesh", 2, "DL_MeshShadow.fx"}, Case{"road", 1, "DL_Mesh.fx"},
                          Case{"pass-shader-test", 3, "PassShaderTest.fx"}, Case{"road", 2, ""}, Case{"unknown", 1, ""}})
    {
        Vell::ShaderList::Key key;
        key.uEffectFlags = 0x30001;
        EXPECT_STREQ(Vell::ShaderList::GetPassEffect(StrID(c.szKind), c.nPass, key).c_str(), c.szFile)
            << c.szKind << " " << c.nPass;
        // Pass 2 reduces the key whether or not the family has an effect.
        if (c.nPass == 2)
        {
            // Only bit 0x20000 goes: 0x30001 becomes 0x10001, for mesh, which has a pass 2 file,
            // and for road, which has none.
            EXPECT_EQ(key.uEffectFlags, 0x10001u);
        }
    }
}

} // namespace
