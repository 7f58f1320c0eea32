#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/io/tbIni.h"
#include "fs/fsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Tamb;

namespace {

std::string TextOf(BlockPtr b)
{
    std::string s(b->GetSize(), '\0');
    if (!s.empty())
        b->Read(0, s.data(), s.size());
    return s;
}

IniPtr LoadText(const std::string& s)
{
    IniPtr ini = CreateIni();
    EXPECT_TRUE(ini->Load(fstest::TextBlock(s)));
    return ini;
}

std::string SaveText(IniPtr ini)
{
    BlockPtr b;
    CreateMemBlock(b, 256);
    EXPECT_TRUE(ini->Save(b));
    return TextOf(b);
}

std::vector<std::string> Names(IIni::EnumPtr e)
{
    std::vector<std::string> v;
    while (e->Next())
        v.push_back(e->GetName());
    return v;
}

// A block whose reads fail after the first n bytes' worth of calls.
class CFailingBlock : public CMemBlock
{
public:
    CFailingBlock() : CMemBlock(256) {}
    ErrorText Read(uint64_t, void*, uint64_t) override { return errBlockError; }
};

} // namespace

TEST(Ini, LoadParsesSectionsKeysAndCommentsAndSavesThemBack)
{
    IniPtr ini = LoadText("[s]\r\nk = v ; note\r\n;remark\r\n\r\n[t]\r\n");
    EXPECT_STREQ(ini->GetString("s", "k"), "v");
    EXPECT_STREQ(ini->GetString("S", "K"), "v");
    EXPECT_TRUE(ini->HasSection("t"));
    EXPECT_EQ(Names(ini->EnumKeys("s")), std::vector<std::string>{"k"});
    EXPECT_TRUE(Names(ini->EnumKeys("t")).empty());
    EXPECT_EQ(Names(ini->EnumSections()), (std::vector<std::string>{"s", "t"}));
    EXPECT_EQ(SaveText(ini), "[s]\r\nk=v ; note\r\n;remark\r\n\r\n[t]\r\n\r\n");
}

// Lines before the first section header used to be dropped on load.
TEST(Ini, LinesBeforeFirstSectionSurviveLoadAndSaveByteForByte)
{
    const std::string sFile = ";Settings of the tool\r\n;edit with care\r\nversion=3\r\n"
                              "[video] ;display\r\nwidth=800\r\nheight=600 ;pixels\r\n;keep\r\n\r\n"
                              "[audio]\r\nvolume=0.5\r\n\r\n";
    IniPtr ini = LoadText(sFile);
    EXPECT_EQ(SaveText(ini), sFile);
    // Not part of any section: not found by lookups, not enumerated.
    EXPECT_FALSE(ini->HasKey("", "version"));
    EXPECT_EQ(Names(ini->EnumSections()), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(ini->GetInt("video", "height"), 600);
    // Changing a key keeps every other line.
    ini->SetInt("video", "width", 1024);
    std::string sExpected = sFile;
    sExpected.replace(sExpected.find("800"), 3, "1024");
    EXPECT_EQ(SaveText(ini), sExpected);
}

TEST(Ini, ValueAndCommentSplitting)
{
    IniPtr ini = LoadText("[s]\nk=a;b\nm = a b \nn\nq=1");
    EXPECT_STREQ(ini->GetString("s", "k"), "a");
    EXPECT_STREQ(ini->GetString("s", "m"), "a b");
    EXPECT_STREQ(ini->GetString("s", "n"), "");
    EXPECT_EQ(ini->GetString("s", "missing"), nullptr);
    EXPECT_EQ(ini->GetString("missing", "k"), nullptr);
    // The last line without a line break is read too.
    EXPECT_STREQ(ini->GetString("s", "q"), "1");
    EXPECT_EQ(SaveText(ini), "[s]\r\nk=a ;b\r\nm=a b\r\nn=\r\nq=1\r\n\r\n");
}

TEST(Ini, HeadersWithoutLineBreakOrWithValue)
{
    IniPtr ini = LoadText("[a]");
    EXPECT_EQ(Names(ini->EnumSections()), std::vector<std::string>{"a"});
    ini = LoadText("[ b ]=5 ;c\r\n");
    EXPECT_TRUE(ini->HasSection(" b "));
    EXPECT_EQ(SaveText(ini), "[ b ] ;c\r\n\r\n");
}

TEST(Ini, NulBytesAreDroppedNotCuttingTheLine)
{
    IniPtr ini = LoadText(std::string("[s]\r\nk\0ey=v\0al ;c\0m\r\n", 21));
    EXPECT_STREQ(ini->GetString("s", "key"), "val");
    EXPECT_EQ(SaveText(ini), "[s]\r\nkey=val ;cm\r\n\r\n");
}

TEST(Ini, GetIntTable)
{
    struct
    {
        const char* szValue;
        int32_t nExpected;
    } cases[] = {{"0x1F", 31}, {"0X1F", 0}, {"-12", -12}, {"+7", 7}, {"12abc", 0}, {"  42", 42},
                 {"0xff", 255}, {"", 0}, {"-", 0}, {"0x", 0}};
    IniPtr ini = CreateIni();
    for (auto& c : cases)
    {
        ini->SetString("s", "k", c.szValue);
        EXPECT_EQ(ini->GetInt("s", "k"), c.nExpected) << c.szValue;
    }
    EXPECT_EQ(ini->GetInt("s", "none"), 0);
}

TEST(Ini, SetStringKeepsPlaceAndCommentNewKeysAndSectionsGoLast)
{
    IniPtr ini = LoadText("[s]\r\na=1 ;first\r\nb=2\r\n\r\n");
    ini->SetString("S", "A", "9");
    ini->SetString("s", "c", "3");
    ini->SetString("new", "x", "y");
    EXPECT_EQ(SaveText(ini), "[s]\r\na=9 ;first\r\nb=2\r\nc=3\r\n\r\n[new]\r\nx=y\r\n\r\n");
    EXPECT_STREQ(ini->GetString("s", "a"), "9");
}

TEST(Ini, FloatsAndColors)
{
    IniPtr ini = CreateIni();
    float f[2] = {0.5f, 1.0f};
    ini->SetFloats("s", "f", f, 2);
    EXPECT_STREQ(ini->GetString("s", "f"), "0.5, 1");
    ini->SetString("s", "g", "1, 2");
    float out[3] = {0, 0, 0};
    EXPECT_FALSE(ini->GetFloats("s", "g", out, 3));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(ini->GetFloat("s", "g"), 1.0f);
    EXPECT_EQ(ini->GetFloat("s", "none"), 0.0f);
    ini->SetFloats("s", "pi", f, 0);
    float fTenth = 0.1f;
    ini->SetFloats("s", "t", &fTenth, 1);
    EXPECT_EQ(ini->GetFloat("s", "t"), 0.1f);

    struct
    {
        const char* sz;
        uint32_t u;
    } colors[] = {{"255,128,0", 0xFFFF8000u}, {"1,2,3,4", 0x04010203u}, {"300", 0xFF2C0000u}};
    for (auto& c : colors)
    {
        ini->SetString("c", "k", c.sz);
        EXPECT_EQ(ini->GetColor("c", "k"), c.u) << c.sz;
    }
    EXPECT_EQ(ini->GetColor("c", "none"), 0u);
}

TEST(Ini, DuplicateSectionsAndKeys)
{
    IniPtr ini = LoadText("[a]\r\nx=1\r\nk=first\r\nk=second\r\n[A]\r\ny=2\r\n");
    EXPECT_EQ(ini->GetString("a", "x"), nullptr); // the section read last is found
    EXPECT_STREQ(ini->GetString("a", "y"), "2");
    EXPECT_EQ(SaveText(ini), "[a]\r\nx=1\r\nk=first\r\nk=second\r\n\r\n[A]\r\ny=2\r\n\r\n");
    EXPECT_EQ(ini->DeleteSection("a"), nullptr);
    EXPECT_STREQ(ini->GetString("a", "k"), "second");
    EXPECT_EQ(ini->DeleteKey("a", "k"), nullptr);
    EXPECT_STREQ(ini->GetString("a", "k"), "first");
    EXPECT_EQ(ini->DeleteSection("a"), nullptr);
    EXPECT_STREQ(ini->DeleteSection("a"), "INI error");
    EXPECT_STREQ(ini->DeleteKey("a", "k"), "INI error");
    EXPECT_EQ(SaveText(ini), "");
}

TEST(Ini, DeleteSectionWithCommentLinesAndAddSection)
{
    IniPtr ini = LoadText("[a]\r\n;c\r\nk=1\r\n[b]\r\nm=2\r\n");
    EXPECT_EQ(ini->DeleteSection("A"), nullptr);
    EXPECT_FALSE(ini->HasKey("a", "k"));
    EXPECT_TRUE(ini->HasKey("b", "m"));
    EXPECT_NE(ini->AddSection("b"), nullptr);
    EXPECT_FALSE(ini->HasKey("b", "m")); // the new section of that name hides the old
    EXPECT_EQ(SaveText(ini), "[b]\r\nm=2\r\n\r\n[b]\r\n\r\n");
}

TEST(Ini, LongLineIsSplitAndOneByteLost)
{
    std::string sLine(20000, 'x');
    sLine[16383] = 'D';
    IniPtr ini = LoadText("[s]\r\n" + sLine + "\r\n");
    std::vector<std::string> keys = Names(ini->EnumKeys("s"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 16383u);
    EXPECT_EQ(keys[1], std::string(3616, 'x'));
}

TEST(Ini, LoadAcrossReadBufferBoundaries)
{
    std::string sFile = "[s]\r\n";
    for (int i = 0; i < 10000; ++i)
        sFile += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    sFile += "\r\n";
    IniPtr ini = LoadText(sFile);
    for (int i = 0; i < 10000; i += 97)
        EXPECT_EQ(ini->GetInt("s", ("key" + std::to_string(i)).c_str()), i * 7);
    EXPECT_EQ(SaveText(ini), sFile);
}

TEST(Ini, LoadEmptyAndFailingSources)
{
    IniPtr ini = LoadText("[s]\r\nk=1\r\n");
    EXPECT_TRUE(ini->Load(fstest::TextBlock("")));
    EXPECT_FALSE(ini->HasSection("s"));
    BlockPtr bad(new CFailingBlock);
    bad->SetSize(10);
    EXPECT_FALSE(ini->Load(bad));
}

TEST(Ini, SaveFileAndLoadFileThroughTheRootFileSystem)
{
    fstest::TempDir dir;
    FileSystemPtr fs;
    ASSERT_EQ(CreateWinFS(fs, dir.Root().c_str()), nullptr);
    FS::SetRoot(fs);
    const std::string sFile = ";top\r\n[s]\r\nk=v ;c\r\n\r\n";
    IniPtr ini = LoadText(sFile);
    EXPECT_TRUE(ini->SaveFile("cfg.ini"));
    IniPtr back = CreateIni();
    EXPECT_TRUE(back->LoadFile("cfg.ini"));
    EXPECT_EQ(SaveText(back), sFile);
    EXPECT_FALSE(back->LoadFile("missing.ini"));
    FS::SetRoot(nullptr);
}
