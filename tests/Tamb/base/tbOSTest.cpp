// Operating-system services: command-line words and process arguments, the registry file under
// a test XDG_CONFIG_HOME, user folders, processes with large input and output, symbols.
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbRegistry.h"
#include "Tamb/io/tbProcess.h"
#include "platform/crash/plModules.h"
#include "platform/process/plProcess.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// Sets the text, splits it and copies the words out, so the result stays valid after
// FreeCommandLine. The split words remain in shared state until the caller frees or replaces them.
std::vector<std::string> Words(const char* szLine)
{
    Tamb::SetAppCommandLineText(szLine);
    Tamb::SplitCommandLine();
    std::vector<std::string> v;
    for (int32_t i = 0; i < Tamb::GetCommandLineWordCount(); ++i)
        v.push_back(Tamb::GetCommandLineWord(i));
    return v;
}

TEST(OSCommandLine, WordsKeepTheirQuotes)
{
    using V = std::vector<std::string>;
    // Blanks separate words except between quotes, and the quotes stay in the word. Two blanks in
    // a row make no empty word, and a quote left open takes everything up to the end.
    const struct
    {
        const char* szLine;
        V words;
    } cases[] = {
        {"-a \"two words\" -b", V{"-a", "\"two words\"", "-b"}},
        {"     ", V{}},
        {"a\tb", V{"a\tb"}},  // a tab does not separate
        {"\"\"", V{"\"\""}},
        {"x\"y z\"w  v", V{"x\"y z\"w", "v"}},
        {"\"open quote runs on", V{"\"open quote runs on"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Words(c.szLine), c.words) << c.szLine;
    // The words are game, -SAFE and -safer. The search ignores case but compares whole words, so
    // -safe finds index 1 and -saf finds nothing; index 3 is just past the end.
    Words("game -SAFE -safer");
    EXPECT_EQ(Tamb::FindCommandLineWord("-safe"), 1);
    EXPECT_EQ(Tamb::FindCommandLineWord("-saf"), -1);
    EXPECT_EQ(Tamb::GetCommandLineWord(3), nullptr);
    EXPECT_EQ(Tamb::GetCommandLineWord(-1), nullptr);
    Tamb::FreeCommandLine();
    EXPECT_EQ(Tamb::GetCommandLineWordCount(), 0);

    // Freeing again with nothing split has to be harmless.
    Tamb::FreeCommandLine();
}

// The program's arguments are split already: each stays one word, whatever quotes it holds;
// the joined text serves only those who ask for the whole line.
TEST(OSCommandLine, ArgumentsStayOneWordEach)
{
    using V = std::vector<std::string>;
    // The program name is left out of both text and words, so indexes start at the first real
    // argument. Arguments that are empty or hold a blank gain quotes. In the second row, splitting
    // the joined text again would merge x"y and -SAFE into one word; finding -safe at index 2
    // shows that this does not happen.
    const struct
    {
        std::vector<const char*> argv;
        const char* szText;
        V words;
        int32_t nSafeAt;
    } cases[] = {
        {{"ostra", "-luamem", "64", "with blank", ""}, "-luamem 64 \"with blank\" \"\"",
         V{"-luamem", "64", "\"with blank\"", "\"\""}, -1},
        {{"ostra", "-frames=30", "x\"y", "-SAFE"}, "-frames=30 x\"y -SAFE", V{"-frames=30", "x\"y", "-SAFE"}, 2},
        {{"ostra", "\"", "a b\"", "-safe"}, "\" \"a b\"\" -safe", V{"\"", "\"a b\"\"", "-safe"}, 2},
        {{"ostra"}, "", V{}, -1},
    };
    for (const auto& c : cases)
    {
        Tamb::SetAppCommandLine(int(c.argv.size()), c.argv.data());
        EXPECT_STREQ(Tamb::GetAppCommandLine(), c.szText);
        Tamb::SplitCommandLine();
        V words;
        for (int32_t i = 0; i < Tamb::GetCommandLineWordCount(); ++i)
            words.push_back(Tamb::GetCommandLineWord(i));
        EXPECT_EQ(words, c.words) << c.szText;
        EXPECT_EQ(Tamb::FindCommandLineWord("-safe"), c.nSafeAt) << c.szText;
    }
    Tamb::FreeCommandLine();
    // Text set afterwards is split by the blanks again.
    EXPECT_EQ(Words("x\"y -SAFE"), V{"x\"y -SAFE"});
    Tamb::FreeCommandLine();
}

// The data folder as a shortcut's working folder gives it: the current folder when it holds the
// packs, else the executable's build folder or installed tree.
TEST(OSDataFolder, FoundFromTheCurrentOrTheExecutablesFolder)
{
    // The process id keeps test programs running at the same time out of each other's folders.
    const stdfs::path root = stdfs::temp_directory_path() / ("kesh_data_" + std::to_string(getpid()));
    stdfs::remove_all(root);
    // The last entry makes Lua.opk itself a directory, for the case where the marker exists but is
    // not a file.
    for (const char* sz : {"build/game", "inst/bin", "inst/share/ostra/Packs", "build/Packs", "cwd/Packs", "empty",
                           "beside/Packs", "folder/Packs/Lua.opk"})
        stdfs::create_directories(root / sz);
    for (const char* sz : {"build/Packs/Lua.opk", "inst/share/ostra/Packs/Lua.opk", "cwd/Packs/Lua.opk", "beside/Packs/Lua.opk"})
        std::ofstream(root / sz) << "pack";
    // The expected paths are compared as text, so links in the temporary folder's path are
    // resolved first.
    const std::string r = stdfs::canonical(root).string();
    const struct
    {
        std::string sCurrent, sExecDir, sExpected;
    } cases[] = {
        {r + "/cwd", r + "/build/game/", r + "/cwd"},           // the current folder holds the packs
        {r + "/cwd/", r + "/build/game/", r + "/cwd"},
        {r + "/empty", r + "/build/game/", r + "/build"},       // a build folder
        {r + "/empty", r + "/inst/bin/", r + "/inst/share/ostra"}, // an installed tree
        {r + "/empty", r + "/beside/", r + "/beside"},          // packs beside the executable
        {r + "/empty", r + "/empty/", ""},                      // nowhere
        {"", "", ""},
        {r + "/empty", "Couldn't get Exec Directory", ""},      // no executable folder
        {r + "/folder", r + "/folder/", ""},                    // the marker must be a file
    };
    // The last argument is relative to the executable's folder: from inst/bin/ it leads to
    // inst/share/ostra. Results carry no trailing slash, and an empty string means that no
    // candidate held the marker.
    for (const auto& c : cases)
        EXPECT_EQ(Tamb::FindDataFolder(c.sCurrent.c_str(), c.sExecDir.c_str(), "Packs/Lua.opk", "../share/ostra"),
                  c.sExpected)
            << c.sCurrent << " | " << c.sExecDir;
    stdfs::remove_all(root);
}

TEST(OSCommandLine, ProcessArgumentsDropTheirQuotes)
{
    using V = std::vector<std::string>;
    // Unlike the application's command line, a tab separates here and double quotes are dropped,
    // so a"b c"d becomes ab cd, while a bare pair of quotes still yields an empty argument. Single
    // quotes and shell characters are ordinary text.
    const struct
    {
        const char* szLine;
        V args;
    } cases[] = {
        {"sh -c \"echo hi\"", V{"sh", "-c", "echo hi"}},
        {"a\tb  c", V{"a", "b", "c"}},
        {"a\"b c\"d", V{"ab cd"}},
        {"x \"\" y", V{"x", "", "y"}},
        {"  ", V{}},
        {"\"a;b\" '$(x)'", V{"a;b", "'$(x)'"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Plat::SplitArgs(c.szLine), c.args) << c.szLine;
}

TEST(OSPaths, SlashesAndFolders)
{
    char text[] = "a\\b\\\\c\\";
    // The result is the text's length, 7, not the number of slashes changed. A doubled backslash
    // stays as it is; only the single ones are turned.
    EXPECT_EQ(Tamb::ToForwardSlashes(text), 7u);
    EXPECT_STREQ(text, "a/b\\\\c/");
    EXPECT_EQ(std::string(Tamb::GetExecDir()).back(), '/');
    // This is the file name of the running test program, so renaming that target means changing
    // the text here.
    EXPECT_STREQ(Tamb::GetExecName(), "tamb_tests");
    EXPECT_EQ(stdfs::path(Tamb::GetCurrentDir()), stdfs::current_path());
    // 32 hex digits become groups of 8-4-4-4-12 in lower case, and the final newline is ignored.
    // Too few digits, or a character such as g, give an empty string.
    EXPECT_EQ(Tamb::FormatMachineId("0123456789abcdef0123456789ABCDEF\n"), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(Tamb::FormatMachineId("0123"), "");
    EXPECT_EQ(Tamb::FormatMachineId("0123456789abcdef0123456789abcdeg"), "");
    // 36 is 32 digits plus 4 hyphens. An empty id passes as well, for a machine that has none.
    EXPECT_EQ(std::string(Tamb::GetMachineId()).size() == 36 || !*Tamb::GetMachineId(), true);
    uint32_t uSum = 0, uStamp = 0;
    Tamb::GetExeChecksum(uSum, uStamp);
    EXPECT_NE(uSum, 0u);
    struct stat st;
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    // The stamp is the executable's modification time, cut to 32 bits.
    EXPECT_EQ(uStamp, uint32_t(st.st_mtime));
}

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and HOME at a fresh folder for one test.
class OSUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture do not share files.
        m_Root = stdfs::path(KESH_BINARY_DIR) / "os_user_tests" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        stdfs::remove_all(m_Root);
        stdfs::create_directories(m_Root / "config");
        for (const char* szVar : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR"})
        {
            const char* sz = getenv(szVar);
            // The value is copied before setenv can replace it, and nullopt keeps an unset
            // variable apart from an empty one, so that TearDown can restore either state.
            m_Saved.emplace_back(szVar, sz ? std::optional<std::string>(sz) : std::nullopt);
        }
        setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_Root / "data").c_str(), 1);
        setenv("HOME", (m_Root / "home").c_str(), 1);
        // Were these set in the caller's environment, they could stand in for the values the tests
        // expect from user-dirs.dirs or the defaults.
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("XDG_PICTURES_DIR");
        Tamb::SetAppName("Ostra");
    }
    void TearDown() override
    {
        for (const auto& s : m_Saved)
        {
            if (s.second)
                setenv(s.first.c_str(), s.second->c_str(), 1);
            else
                unsetenv(s.first.c_str());
        }
        // The application name is shared by the whole process, so it must not carry over into
        // later tests.
        Tamb::SetAppName("Kesh");
    }
    std::string ReadFile(const stdfs::path& p)
    {
        // Binary mode passes the bytes on unchanged; a file that cannot be opened gives an empty
        // string.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    stdfs::path m_Root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

TEST_F(OSUserTest, FoldersFollowXdg)
{
    EXPECT_EQ(Tamb::GetAppDataFolder(), (m_Root / "data/Ostra").string());
    // No user-dirs.dirs exists yet, so the folder defaults to Documents under HOME.
    EXPECT_EQ(Tamb::GetDocumentsFolder(), (m_Root / "home/Documents/Ostra").string());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next call. That call must read the file anew, expand $HOME and skip the comment line.
    std::ofstream(m_Root / "config/user-dirs.dirs") << "# written by xdg-user-dirs\n"
                                                      << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                      << "XDG_PICTURES_DIR=\"/pics\"\n";
    EXPECT_EQ(Tamb::GetDocumentsFolder(), (m_Root / "home/Docs/Ostra").string());
    EXPECT_EQ(Tamb::GetPicturesFolder(), "/pics/Ostra");
    EXPECT_EQ(Tamb::GetUserFolder(Tamb::CSIDL_APPDATA), Tamb::GetAppDataFolder());
    EXPECT_EQ(Tamb::GetUserFolder(28), "");  // no "/" + name for an unknown folder
    // A value holding a zero byte would name "/" wherever the path is used: the line is
    // passed over like any other unusable one.
    const char szCut[] = "XDG_DOCUMENTS_DIR=\"/\0/Docs\"\n";
    // The explicit length carries the embedded zero byte into the file and leaves out the array's
    // terminator; streaming the array as a C string would stop at the zero.
    std::ofstream(m_Root / "config/user-dirs.dirs") << std::string(szCut, sizeof szCut - 1)
                                                      << "XDG_PICTURES_DIR=\"/pics\"\n";
    // Documents falls back to its default, while the valid pictures line after the bad one still
    // counts.
    EXPECT_EQ(Tamb::GetDocumentsFolder(), (m_Root / "home/Documents/Ostra").string());
    EXPECT_EQ(Tamb::GetPicturesFolder(), "/pics/Ostra");
}

TEST_F(OSUserTest, RegistryAppNameFallsBackToLowerCase)
{
    using namespace Tamb;
    RegKey key;
    ASSERT_EQ(RegOpenOrCreateKey(key, RegKey::CurrentUser(), "Software\\Corvane Games\\Ostra", RegRead | RegWrite), nullptr);
    // An empty AppName counts as no name, which makes LoadRegistryAppName go on to the lower-case
    // appname.
    RegSetValueString(key, "AppName", "");
    RegSetValueString(key, "appname", "OstraLower");
    // Value names stay apart byte for byte; key paths ignore case.
    RegKey same;
    // Other letter case, forward slashes and a trailing slash must all lead to the key opened
    // above, as the values read through it show.
    ASSERT_EQ(RegOpenOrCreateKey(same, RegKey::CurrentUser(), "SOFTWARE/corvane games/OSTRA/", RegRead), nullptr);
    EXPECT_EQ(RegGetValueString(same, "appname"), "OstraLower");
    EXPECT_EQ(RegGetValueString(same, "AppName"), "");
    EXPECT_EQ(RegGetValueString(same, "APPNAME"), "");
    RegSetValueString(same, "Language", "German"); // opened for reading: no change
    EXPECT_EQ(RegGetValueString(key, "Language"), "");

    EXPECT_EQ(LoadRegistryAppName(), nullptr);
    EXPECT_STREQ(GetAppFolderName(false), "OstraLower");
    EXPECT_EQ(GetAppDataFolder(), (m_Root / "data/OstraLower").string());

    // Loading replaced the folder name with OstraLower, so the name is set back before the
    // language checks.
    SetAppName("Ostra");
    EXPECT_STREQ(GetLanguage(), "English");
    RegSetValueString(key, "language", "French");
    // The default English given a moment ago must not stick: the new value is seen without setting
    // the name again.
    EXPECT_STREQ(GetLanguage(), "French");
    RegSetValueString(key, "Language", "German");
    SetAppName("Ostra");
    // Both spellings now hold a value, and Language wins over language.
    EXPECT_STREQ(GetLanguage(), "German");
    SetVoiceLanguage("Polish");
    EXPECT_STREQ(GetVoiceLanguage(), "Polish");
    // An empty voice language removes the separate choice, so the voice follows the text language,
    // German, again.
    SetVoiceLanguage("");
    EXPECT_STREQ(GetVoiceLanguage(), "German");

    // The machine's keys are not kept here.
    RegKey machine;
    EXPECT_STREQ(RegOpenOrCreateKey(machine, RegKey::LocalMachine(), "SOFTWARE\\TortoiseSVN", RegRead),
                 "Registry Key Error");
    EXPECT_FALSE(machine.IsOpen());
}

TEST_F(OSUserTest, RegistryFileIsRewrittenWhole)
{
    using namespace Tamb;
    RegKey key;
    ASSERT_EQ(RegOpenOrCreateKey(key, RegKey::CurrentUser(), "Software\\Corvane Games\\Ostra", RegWrite), nullptr);
    // These names and values hold characters that have a meaning in the file: the equals sign, a
    // line break, the percent sign, brackets and a leading semicolon. Parsing the written file has
    // to give them back unchanged and in the order they were set.
    RegSetValueString(key, "odd=name", "line 1\nline 2 % 100");
    RegSetValueString(key, "[section]", ";not a comment");
    const stdfs::path file = m_Root / "config/Corvane Games/registry.ini";
    EXPECT_EQ(GetRegistryFilePath(), file.string());
    const std::string text = ReadFile(file);
    RegistryData data;
    ASSERT_TRUE(ParseRegistryText(text.data(), text.size(), data));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].sPath, "Software\\Corvane Games\\Ostra");
    ASSERT_EQ(data[0].values.size(), 2u);
    EXPECT_EQ(data[0].values[0].first, "odd=name");
    EXPECT_EQ(data[0].values[0].second, "line 1\nline 2 % 100");
    EXPECT_EQ(data[0].values[1].first, "[section]");
    // No temporary files are left beside it.
    size_t nFiles = 0;
    for (const auto& e : stdfs::directory_iterator(file.parent_path()))
        nFiles += e.is_regular_file();
    EXPECT_EQ(nFiles, 1u);

    // A file the folder cannot hold: creating a key fails, reads give nothing.
    stdfs::remove_all(m_Root / "config");
    // With a plain file named config in the way, no folder or registry file can exist below it.
    std::ofstream(m_Root / "config") << "a file where the folder should be";
    RegKey bad;
    EXPECT_STREQ(RegOpenOrCreateKey(bad, RegKey::CurrentUser(), "Software\\New", RegWrite), "Registry Key Error");
    EXPECT_EQ(RegGetValueString(key, "odd=name"), "");
}

TEST(OSRegistryText, MalformedLinesAreSkipped)
{
    // Only x, the empty name and y survive, all in section A. Neither [unclosed nor [B]junk starts
    // a section, so y still lands in A, and the incomplete escape %4 is kept as text. The carriage
    // returns are not part of the names or values.
    const char text[] = "orphan=1\n[A]\r\nx=1\r\nnot a value\n[unclosed\n; comment\n=empty name\n[B]junk\ny=%4\n";
    Tamb::RegistryData data;
    // False reports the value ahead of the first section, yet the rest of the text is still parsed
    // into data.
    EXPECT_FALSE(Tamb::ParseRegistryText(text, sizeof text - 1, data)); // the orphan value
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(data[0].values.size(), 3u);
    EXPECT_EQ(data[0].values[0], std::make_pair(std::string("x"), std::string("1")));
    EXPECT_EQ(data[0].values[1], std::make_pair(std::string(""), std::string("empty name")));
    EXPECT_EQ(data[0].values[2], std::make_pair(std::string("y"), std::string("%4")));
}

TEST(OSProcess, InputAndOutputsFlowWhileTheChildRuns)
{
    // 1 MiB through cat, and 4 MiB on each output: far more than a pipe holds.
    std::string input(1 << 20, 0);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = char('a' + i % 26);
    Tamb::BlockPtr in, out, err;
    ASSERT_EQ(Tamb::CreateMemBlock(in, 4096), nullptr);
    ASSERT_EQ(Tamb::CreateMemBlock(out, 4096), nullptr);
    ASSERT_EQ(Tamb::CreateMemBlock(err, 4096), nullptr);
    ASSERT_EQ(in->Write(0, input.data(), 0), nullptr);
    // The block starts with 4096 bytes, so it is resized to 1 MiB before the whole text goes in.
    ASSERT_EQ(in->SetSize(input.size()), nullptr);
    ASSERT_EQ(in->Write(0, input.data(), input.size()), nullptr);
    // Starting from 99 shows that the call itself stores the exit code 0.
    uint32_t uExit = 99;
    ASSERT_EQ(Tamb::RunProcess(nullptr, "cat", 3, in, out, err, &uExit, true), nullptr);
    EXPECT_EQ(uExit, 0u);
    // Captured output gets a terminating zero that counts in the block's size, hence one more byte
    // than cat wrote.
    ASSERT_EQ(out->GetSize(), input.size() + 1);
    EXPECT_EQ(std::string(static_cast<char*>(out->GetData()), input.size()), input);
    EXPECT_EQ(static_cast<char*>(out->GetData())[input.size()], 0);
    EXPECT_EQ(err->GetSize(), 0u); // nothing written: untouched

    Tamb::BlockPtr out2, err2;
    ASSERT_EQ(Tamb::CreateMemBlock(out2, 4096), nullptr);
    ASSERT_EQ(Tamb::CreateMemBlock(err2, 4096), nullptr);
    // The child fills its two outputs one after the other, so a parent that drained only one of
    // them to its end could leave the child stuck on the other. Exit code 4 is a result, not a
    // failure to run, so the call still returns null.
    ASSERT_EQ(Tamb::RunProcess(nullptr, "sh -c \"head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2; exit 4\"",
                               1, nullptr, out2, err2, &uExit, false),
              nullptr);
    EXPECT_EQ(uExit, 4u);
    EXPECT_EQ(out2->GetSize(), (4u << 20) + 1);
    EXPECT_EQ(err2->GetSize(), (4u << 20) + 1);

    // The working folder, and a program that does not exist.
    Tamb::BlockPtr out3;
    ASSERT_EQ(Tamb::CreateMemBlock(out3, 256), nullptr);
    ASSERT_EQ(Tamb::RunProcess("/", "pwd", 0, nullptr, out3, nullptr, &uExit, false), nullptr);
    // Reading the block as a C string relies on the zero stored after the output.
    EXPECT_STREQ(static_cast<char*>(out3->GetData()), "/\n");
    EXPECT_STREQ(Tamb::RunProcess(nullptr, "kesh-no-such-program", 2, nullptr, nullptr, nullptr, &uExit, false),
                 "Error running proccess");
}

TEST(OSProcess, ChildThatStopsReadingEndsTheFeed)
{
    // The child reads nothing and exits: writing its input must not block or kill us.
    Plat::ProcessOptions opts;
    std::string big(8 << 20, 'x');
    // The options hold only a pointer to the text, so big has to outlive the run.
    opts.pInput = big.data();
    opts.nInput = big.size();
    opts.bFeedInput = true;
    opts.bCapture = true;
    Plat::ProcessResult res;
    // 8 MiB is far more than a pipe holds, so the child is gone while input is still left to
    // write. The broken pipe only ends the feeding: the run succeeds and its output is kept.
    ASSERT_TRUE(Plat::RunProcess({"sh", "-c", "head -c 10 >/dev/null; echo done"}, opts, res));
    EXPECT_EQ(res.nExitCode, 0);
    EXPECT_EQ(res.sOut, "done\n");
}

int SymbolProbe(int x)
{
    return x * 3 + 1;
}

TEST(OSSymbols, ResolvesAnOffsetInsideTheImage)
{
    char path[4096];
    uint64_t uBase = 0;
    const uint64_t uAddr = reinterpret_cast<uint64_t>(&SymbolProbe);
    ASSERT_TRUE(Plat::FindModuleOf(uAddr, path, sizeof path, &uBase));
    std::string sName;
    uint64_t uDisp = 99;
    // Symbols are looked up by offset in the image, so the load base is subtracted from the
    // address. The added 2 points inside the function and must come back as the displacement.
    ASSERT_TRUE(Tamb::ResolveSymbol(path, "", uAddr - uBase + 2, sName, uDisp));
    // The name arrives demangled with its parameter types; searching for a part of it allows for
    // the namespace in front.
    EXPECT_NE(sName.find("SymbolProbe(int)"), std::string::npos) << sName;
    EXPECT_EQ(uDisp, 2u);
    EXPECT_FALSE(Tamb::ResolveSymbol("/no/such/image", "", 0, sName, uDisp));
    // This file is no ELF image, so it has to be refused like the missing one.
    EXPECT_FALSE(Tamb::ResolveSymbol("/etc/hostname", "", 0, sName, uDisp));
    EXPECT_EQ(SymbolProbe(1), 4);
}

// A hand-made image: a symbol table with "probe" (a function at 0x1000, 16 bytes) and a
// nameless function at 0x1008, and its string table.
std::vector<uint8_t> SmallImage()
{
    // Offset 0 is the empty name and offset 1 is probe; sizeof also counts the final terminator, 7
    // bytes in all.
    const char strtab[] = "\0probe";
    // Entry 0 stays zero, as ELF reserves the first symbol.
    Elf64_Sym syms[3] = {};
    syms[1].st_name = 1;
    syms[1].st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    syms[1].st_shndx = 1;
    syms[1].st_value = 0x1000;
    syms[1].st_size = 16;
    // The copy keeps type and section, then becomes a nameless function covering 0x1008 to 0x100F,
    // inside the range of probe.
    syms[2] = syms[1];
    syms[2].st_name = 0;
    syms[2].st_value = 0x1008;
    syms[2].st_size = 8;
    Elf64_Ehdr eh = {};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    // The parts lie one after another: header at 0, symbols at 64, strings at 136. The strings end
    // at 143, which is rounded up to 144 so that the section headers are aligned to 8 bytes.
    const size_t nSyms = sizeof eh, nStr = nSyms + sizeof syms, nSh = (nStr + sizeof strtab + 7) & ~size_t(7);
    eh.e_shoff = nSh;
    eh.e_shnum = 3;
    Elf64_Shdr sh[3] = {};
    sh[1].sh_type = SHT_SYMTAB;
    sh[1].sh_offset = nSyms;
    sh[1].sh_size = sizeof syms;
    sh[1].sh_entsize = sizeof(Elf64_Sym);
    // Links the symbol table to section 2, where its names are.
    sh[1].sh_link = 2;
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = nStr;
    sh[2].sh_size = sizeof strtab;
    // The 8 spare bytes at the end make size() - 8 an aligned offset within the file, which the
    // damaged-image test uses. The total is 144 + 192 + 8 = 344 bytes.
    std::vector<uint8_t> img(nSh + sizeof sh + 8);
    memcpy(img.data(), &eh, sizeof eh);
    memcpy(img.data() + nSyms, syms, sizeof syms);
    memcpy(img.data() + nStr, strtab, sizeof strtab);
    memcpy(img.data() + nSh, sh, sizeof sh);
    return img;
}

TEST(OSSymbols, DamagedImagesAreReadSafely)
{
    const stdfs::path path = stdfs::temp_directory_path() / ("kesh_elf_" + std::to_string(getpid()));
    // Each call rewrites the file, and the temporary stream closes it before ResolveSymbol opens
    // it.
    auto resolve = [&](const std::vector<uint8_t>& img, uint64_t uOffset, std::string& sName, uint64_t& uDisp) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
        return Tamb::ResolveSymbol(path.c_str(), "", uOffset, sName, uDisp);
    };
    std::vector<uint8_t> img = SmallImage();
    std::string sName;
    uint64_t uDisp = 0;
    // The nameless symbol nearer to the address names nothing: "probe" is the answer.
    ASSERT_TRUE(resolve(img, 0x100A, sName, uDisp));
    EXPECT_EQ(sName, "probe");
    EXPECT_EQ(uDisp, 0xAu);
    // probe covers 0x1000 up to but not including 0x1010, so this is the first address past it.
    EXPECT_FALSE(resolve(img, 0x1010, sName, uDisp));

    // Tables that start off their alignment or run past the file are not read.
    Elf64_Ehdr eh;
    memcpy(&eh, img.data(), sizeof eh);
    // File position of the sh_offset field in section header 1, the symbol table; the loop
    // overwrites just these 8 bytes.
    const size_t nSymOffset = eh.e_shoff + sizeof(Elf64_Shdr) + offsetof(Elf64_Shdr, sh_offset);
    // Offset 65 is misaligned. Offset 336 is aligned and inside the file, but the 72-byte table
    // would run past the end. The last one is 2^64 - 5: adding 72 wraps round to 67, so a bounds
    // check on the plain sum would let it through.
    for (uint64_t uBad : {uint64_t(sizeof(Elf64_Ehdr) + 1), uint64_t(img.size() - 8), ~uint64_t(0) - 4})
    {
        std::vector<uint8_t> bad = img;
        memcpy(bad.data() + nSymOffset, &uBad, sizeof uBad);
        EXPECT_FALSE(resolve(bad, 0x1000, sName, uDisp)) << uBad;
    }
    std::vector<uint8_t> bad = img;
    // Moves the section header table from 144 to 140, which is no multiple of 8, while the rest of
    // the image stays intact.
    const uint64_t uOddShoff = eh.e_shoff - 4;
    memcpy(bad.data() + offsetof(Elf64_Ehdr, e_shoff), &uOddShoff, sizeof uOddShoff);
    EXPECT_FALSE(resolve(bad, 0x1000, sName, uDisp));
    stdfs::remove(path);
}

} // namespace
