// Direct3D 11 compilation driven through a compiler double: which stages a source has, what
// they use, the record that comes out, and how errors are reported.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbTask.h"
#include "Vell/shaders/reShaderCompile.h"
#include "Vell/shaders/reShaderRecord.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

// Owns a copy of its text and deletes itself on the one Release, since there is no reference
// count. Create it with new, and don't touch its buffer after the release.
class Blob final : public Plat::ID3DBlob
{
public:
    explicit Blob(std::string s) : m_s(std::move(s)) {}
    const void* GetBufferPointer() override { return m_s.data(); }
    size_t GetBufferSize() override { return m_s.size(); }
    void Release() override { delete this; }

private:
    std::string m_s;
};

// What one entry point of the source gives.
struct Stage
{
    std::string sError; // a compile failure with this text
    std::vector<std::string> aTextures;
    std::vector<Plat::D3DVariableDesc> aGlobals;
    std::vector<Plat::D3DVariableDesc> aOther; // in a buffer other than the globals
    // With false the stage still compiles, but Reflect fails on its bytecode.
    bool bReflects = true;
};

// Keeps a reference to the Stage and pointers into its texture name strings, so the stage must
// stay in place and unchanged until Release.
class Reflection final : public Plat::ID3DShaderReflection
{
public:
    explicit Reflection(const Stage& s) : m_Stage(s)
    {
        // Registers count from 1 in list order, so the first texture of a stage has register 1 and
        // the second has 2. The parameter rows in the tests rely on this.
        for (size_t i = 0; i < s.aTextures.size(); ++i)
            m_aResources.push_back({s.aTextures[i].c_str(), Plat::d3dInputTexture, uint32_t(i + 1), 1});
        // A sampler and two constant buffers are bound in each stage besides its textures. They
        // check that neither the sampler nor the variables of FrameCB end up in the parameter
        // table.
        m_aResources.push_back({"Sampler", Plat::d3dInputSampler, 0, 1});
        m_aResources.push_back({"QX_GLOBALS_CB__", Plat::d3dInputCBuffer, 0, 1});
        m_aResources.push_back({"FrameCB", Plat::d3dInputCBuffer, 1, 1});
    }
    uint32_t GetBoundResourceCount() override { return uint32_t(m_aResources.size()); }
    bool GetBoundResource(uint32_t u, Plat::D3DInputBindDesc& d) override
    {
        d = m_aResources[u];
        return true;
    }
    // A name other than QX_GLOBALS_CB__ gives the variables of aOther, so FrameCB needs no list of
    // its own.
    const std::vector<Plat::D3DVariableDesc>& Vars(const char* sz)
    {
        return std::strcmp(sz, "QX_GLOBALS_CB__") == 0 ? m_Stage.aGlobals : m_Stage.aOther;
    }
    uint32_t GetVariableCount(const char* sz) override { return uint32_t(Vars(sz).size()); }
    bool GetVariable(const char* sz, uint32_t u, Plat::D3DVariableDesc& d) override
    {
        d = Vars(sz)[u];
        return true;
    }
    void Release() override { delete this; }

private:
    const Stage& m_Stage;
    std::vector<Plat::D3DInputBindDesc> m_aResources;
};

class Compiler final : public Plat::ID3DCompiler
{
public:
    // The source text is ignored and the entry name alone picks the answer. A name missing from
    // m_Stages gives the X3501 text, which the code under test takes as a stage the source doesn't
    // have. The code blob spells out profile and entry, such as "vs_5_0:VertexShaderMain:with
    // debug information", so later calls can tell which stage they were given.
    int32_t Compile(const void*, size_t, const char*, const Plat::D3DMacro* pMacros, Plat::ID3DIncludeHandler*,
                    const char* szEntry, const char* szProfile, uint32_t uFlags, Plat::ID3DBlob** ppCode,
                    Plat::ID3DBlob** ppErrors) override
    {
        {
            // Stages may be compiled on worker threads, so the recorded values are written under
            // the lock. m_Stages is read outside it, so a test has to fill it before compiling.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_aFlags.insert(uFlags);
            m_sStageMacros = Macros(pMacros);
        }
        const auto it = m_Stages.find(szEntry);
        if (it == m_Stages.end())
        {
            *ppErrors = new Blob(std::string("memory(1,1): error X3501: '") + szEntry + "': entrypoint not found\n");
            return Plat::nD3DFail;
        }
        if (!it->second.sError.empty())
        {
            *ppErrors = new Blob(it->second.sError);
            return Plat::nD3DFail;
        }
        *ppCode = new Blob(std::string(szProfile) + ":" + szEntry + ":with debug information");
        return Plat::nD3DOk;
    }
    // Gives m_sStates back as the preprocessed text whatever the source is, so a test writes the
    // render states directly.
    int32_t Preprocess(const void*, size_t, const char*, const Plat::D3DMacro* pMacros, Plat::ID3DIncludeHandler*,
                       Plat::ID3DBlob** ppText, Plat::ID3DBlob** ppErrors) override
    {
        m_sPreprocessMacros = Macros(pMacros);
        if (!m_sPreprocessError.empty())
        {
            *ppErrors = new Blob(m_sPreprocessError);
            return Plat::nD3DFail;
        }
        *ppText = new Blob(m_sStates);
        return Plat::nD3DOk;
    }
    // Finds the stage again from the bytecode text, since the call carries no entry name.
    int32_t Reflect(const void* pCode, size_t uLength, Plat::ID3DShaderReflection** pp) override
    {
        const Stage& s = StageOf(pCode, uLength);
        if (!s.bReflects)
            return Plat::nD3DFail;
        *pp = new Reflection(s);
        return Plat::nD3DOk;
    }
    // Drops everything from ":with" on, leaving for example "vs_5_0:VertexShaderMain". A record
    // that holds the shorter text therefore proves that stripping took place.
    int32_t Strip(const void* pCode, size_t uLength, uint32_t uFlags, Plat::ID3DBlob** pp) override
    {
        EXPECT_EQ(uFlags, 6u);
        const std::string s(static_cast<const char*>(pCode), uLength);
        *pp = new Blob(s.substr(0, s.find(":with")));
        return Plat::nD3DOk;
    }

    // The entry points the source is said to have, by name. An empty Stage is enough for one that
    // compiles.
    std::map<std::string, Stage> m_Stages;
    std::string m_sStates;
    std::string m_sPreprocessError;
    // The distinct flag values seen; as a set it doesn't depend on how many stages were compiled
    // or in which order.
    std::set<uint32_t> m_aFlags;
    std::string m_sStageMacros, m_sPreprocessMacros;

private:
    // Flattens the table to text, so that FOO defined as 2 becomes "|FOO=2". The table must end
    // with an entry whose Name is null.
    static std::string Macros(const Plat::D3DMacro* p)
    {
        std::string s;
        for (; p->Name; ++p)
            s += std::string("|") + p->Name + "=" + p->Definition;
        return s;
    }
    // Takes the part between the two colons. In "vs_5_0:VertexShaderMain:with debug information"
    // the name starts at 7 and the next colon is at 23, giving 16 characters. If there is no
    // second colon, substr takes the rest. An unknown name throws from at().
    const Stage& StageOf(const void* pCode, size_t uLength)
    {
        const std::string s(static_cast<const char*>(pCode), uLength);
        const size_t u = s.find(':') + 1;
        return m_Stages.at(s.substr(u, s.find(':', u) - u));
    }
    std::mutex m_Mutex;
};

Plat::D3DVariableDesc Var(const char* szName, uint32_t uOffset, uint32_t uSize, uint32_t uElements, uint32_t uRows,
                          int32_t nType = Plat::d3dVarFloat)
{
    return {szName, uOffset, uSize, uElements, uRows, nType};
}

// A version-2 record taken apart for the checks.
struct Record
{
    std::vector<uint8_t> a;
    // u is a byte offset from the start of the record, not an index.
    uint32_t U(size_t u) const { return RecordU32(a.data(), u); }
    // A section is described by two neighbouring fields: its offset from the start of the record,
    // then its size in bytes.
    std::string Section(size_t uField) const
    {
        return std::string(reinterpret_cast<const char*>(a.data()) + U(uField), U(uField + 4));
    }
    // The parameter of that name: offset, texture, UAV, count, size, kind.
    std::vector<int32_t> Parameter(const char* szName) const
    {
        // The rows start at 0x4C with 24 bytes each, followed by one 4-byte name offset per
        // parameter. With 8 parameters the name offsets start at 0x4C + 192 = 0x10C. Names are
        // compared exactly, and one that isn't there gives an empty vector.
        for (uint32_t i = 0; i < U(4); ++i)
            if (std::strcmp(reinterpret_cast<const char*>(a.data()) + U(0x4C + 24 * U(4) + 4 * i), szName) == 0)
            {
                std::vector<int32_t> v;
                for (int k = 0; k < 6; ++k)
                    v.push_back(int32_t(U(0x4C + 24 * i + 4 * k)));
                return v;
            }
        return {};
    }
};

// googletest builds a new fixture for each test, so stages and recorded flags don't carry over
// from one test to the next.
class CompileTest : public shader_test::ShaderFs
{
protected:
    // Compiles with the double; the record when it succeeds.
    bool Compile(Record& r, int32_t nOptions = 3, const char* szKey = "|FOO 2")
    {
        ShaderKey key;
        ParseShaderDefines(szKey, key);
        void* p = nullptr;
        size_t u = 0;
        ShaderInclude include;
        // The text "source" and its length are placeholders, as the double doesn't look at them.
        // Bit 2 of nOptions asks for parallel stages and the low two bits hold the optimisation
        // level.
        const bool b = CompileD3D11EffectWith(m_Compiler, "source", 6, key, &include, nOptions, &p, &u, "T.fx");
        // After a failure r keeps what it held before, so check the result before reading it.
        if (b)
            r.a.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + u);
        Tamb::MemFree(p);
        return b;
    }

    Compiler m_Compiler;
    shader_test::LogTap m_Log;
};

TEST_F(CompileTest, AComputeOnlySourceHasOnlyAComputeSection)
{
    m_Compiler.m_Stages["ComputeShaderMain"] = {};
    Record r;
    ASSERT_TRUE(Compile(r));
    EXPECT_EQ(r.U(0), 2u);
    EXPECT_EQ(r.Section(0x40), "cs_5_0:ComputeShaderMain");
    // A stage that is absent still has an offset, equal to that of the vertex section, and size 0.
    const uint32_t uVertex = r.U(0x10);
    for (size_t uField : {0x10, 0x18, 0x28, 0x30, 0x38})
    {
        EXPECT_EQ(r.U(uField), uVertex) << uField;
        EXPECT_EQ(r.U(uField + 4), 0u) << uField;
    }
    // Empty sections take no room, so the compute code starts at the very same offset. Its text
    // has 24 characters, which puts the states 24 bytes further on.
    EXPECT_EQ(r.U(0x40), uVertex);
    EXPECT_EQ(r.U(0x20), uVertex + r.U(0x44)); // the states follow the compute section
    EXPECT_EQ(r.U(0x48), 0u);
}

TEST_F(CompileTest, StageCombinationsWithoutAValidEntryPointFail)
{
    // Hull and domain stages are accepted as a pair beside a vertex stage, but not one without the
    // other, and a pixel stage needs a vertex stage.
    struct
    {
        std::vector<const char*> aEntries;
        bool bValid;
    } const aCases[] = {
        {{"VertexShaderMain", "HullShaderMain"}, false},
        {{"VertexShaderMain", "DomainShaderMain", "PixelShaderMain"}, false},
        {{"PixelShaderMain"}, false},
        {{"VertexShaderMain", "HullShaderMain", "DomainShaderMain"}, true},
        {{"VertexShaderMain", "PixelShaderMain"}, true},
    };
    for (const auto& c : aCases)
    {
        // The double is shared by all cases, so the entries of the last one have to go first.
        m_Compiler.m_Stages.clear();
        for (const char* sz : c.aEntries)
            m_Compiler.m_Stages[sz] = {};
        Record r;
        EXPECT_EQ(Compile(r), c.bValid) << c.aEntries.size();
        const std::string sLog = m_Log.Take();
        // Checks both directions: the message is there for the failing sets and absent for the
        // valid ones.
        EXPECT_EQ(sLog.find("error: no valid entry point found") != std::string::npos, !c.bValid) << sLog;
    }
}

TEST_F(CompileTest, ParametersOfEveryStageInOneTable)
{
    // Adding the pixel stage below doesn't invalidate this reference, because std::map keeps its
    // elements in place.
    Stage& vs = m_Compiler.m_Stages["VertexShaderMain"];
    vs.aTextures = {"BaseColorMapTexture__", "HeightMap"};
    vs.aGlobals = {Var("Bones", 0, 192, 3, 4), Var("Fade", 192, 4, 0, 1), Var("Count", 196, 4, 0, 1, Plat::d3dVarInt)};
    vs.aOther = {Var("FrameOnly", 0, 16, 0, 1)};
    Stage& ps = m_Compiler.m_Stages["PixelShaderMain"];
    // The name is cut at "Texture__", so this and the vertex stage's first texture are the same
    // parameter, BaseColorMap.
    ps.aTextures = {"BaseColorMapTexture__Sampled", "Lut"};
    ps.aGlobals = {Var("Fade", 192, 4, 0, 1), Var("Flag", 200, 4, 0, 1, Plat::d3dVarBool),
                   Var("Odd", 204, 4, 0, 1, Plat::d3dVarVoid)};
    Record r;
    ASSERT_TRUE(Compile(r));
    // The texture seen first by the vertex stage keeps kind 4; only the pixel stage's gets 3.
    EXPECT_EQ(r.Parameter("BaseColorMap"), (std::vector<int32_t>{-1, 1, -1, 1, 1, 4}));
    // Lut is second in the list of its own stage, hence register 2. Offset and UAV are -1 for a
    // texture.
    EXPECT_EQ(r.Parameter("Lut"), (std::vector<int32_t>{-1, 2, -1, 1, 1, 3}));
    // The count is elements times rows, 3 * 4 = 12.
    EXPECT_EQ(r.Parameter("Bones"), (std::vector<int32_t>{0, -1, -1, 12, 192, 1}));
    // An element count of 0 means no array and counts as one, so a single row gives 1. Both stages
    // declare Fade, and it has one row in the table.
    EXPECT_EQ(r.Parameter("Fade"), (std::vector<int32_t>{192, -1, -1, 1, 4, 1}));
    EXPECT_EQ(r.Parameter("Count"), (std::vector<int32_t>{196, -1, -1, 1, 4, 0}));
    EXPECT_EQ(r.Parameter("Flag"), (std::vector<int32_t>{200, -1, -1, 1, 4, 2}));
    // An unsupported type doesn't fail the compile: the variable is stored with kind 1 and the log
    // gets a message.
    EXPECT_EQ(r.Parameter("Odd")[5], 1);
    EXPECT_TRUE(r.Parameter("FrameOnly").empty());
    EXPECT_NE(m_Log.Take().find("Shader T.fx contains a variable of unsupported type!"), std::string::npos);
    // The vertex stage brings BaseColorMap, HeightMap, Bones, Fade and Count; the pixel stage adds
    // Lut, Flag and Odd.
    EXPECT_EQ(r.U(4), 8u); // in order of first appearance, the shared ones once
    // Stripped bytecode in the record's order: vertex, then pixel.
    EXPECT_EQ(r.Section(0x10), "vs_5_0:VertexShaderMain");
    EXPECT_EQ(r.Section(0x18), "ps_5_0:PixelShaderMain");
    EXPECT_EQ(r.U(0x18), r.U(0x10) + r.U(0x14));
}

TEST_F(CompileTest, StatesAndSamplersOfTheUsedTexturesOnly)
{
    m_Compiler.m_Stages["VertexShaderMain"].aTextures = {"Diffuse"};
    m_Compiler.m_Stages["PixelShaderMain"] = {};
    m_Compiler.m_sStates = "DEPTH_FUNC = Greater; CULL = None;\n"
                           "__DEFSAM(Diffuse, FILTER = Trilinear;)\n"
                           "__DEFSAM(Unused, FILTER = Nearest;)\n";
    Record r;
    ASSERT_TRUE(Compile(r));
    ASSERT_EQ(r.U(8), 2u);
    // A state is a pair of 32-bit values. The two of them take 16 bytes, and the sampler records
    // follow directly.
    EXPECT_EQ(r.U(r.U(0x20)), 1u);
    EXPECT_EQ(r.U(r.U(0x20) + 4), 6u);
    // Diffuse (register 1) has its filter and SRGB states; the unused sampler has none.
    ASSERT_EQ(r.U(0xC), 2u);
    EXPECT_EQ(r.U(0x24), r.U(0x20) + 16);
    TSamplerStateRecord s;
    // Copied out because the bytes at that offset need not be aligned for the struct.
    std::memcpy(&s, r.a.data() + r.U(0x24), sizeof(s));
    EXPECT_EQ(s.unit, 1);
    EXPECT_STREQ(s.name, "Diffuse");
    // The record ends after the second sampler state, so nothing was stored for Unused.
    EXPECT_EQ(r.a.size(), r.U(0x24) + 2 * sizeof(TSamplerStateRecord));

    // A value the state parser doesn't know fails the whole compile, although both stages are
    // fine.
    m_Compiler.m_sStates = "CULL = Sideways;";
    EXPECT_FALSE(Compile(r));
}

TEST_F(CompileTest, FlagsAndMacrosOfThePasses)
{
    m_Compiler.m_Stages["VertexShaderMain"] = {};
    Record r;
    ASSERT_TRUE(Compile(r, 0));
    ASSERT_TRUE(Compile(r, 3));
    ASSERT_TRUE(Compile(r, 1));
    ASSERT_TRUE(Compile(r, 2));
    // Each of the four levels gives a value of its own, and the order of the calls above doesn't
    // matter to the set.
    EXPECT_EQ(m_Compiler.m_aFlags, (std::set<uint32_t>{0x8, 0x400C, 0x8008, 0xC008}));
    // The state pass sees RENDER_STATE; the stages only the key's macros and D3D11.
    EXPECT_EQ(m_Compiler.m_sPreprocessMacros, "|FOO=2|D3D11=|RENDER_STATE=");
    EXPECT_EQ(m_Compiler.m_sStageMacros, "|FOO=2|D3D11=");
    const uint32_t aFlags[] = {0x400C, 0x8, 0xC008, 0x8008};
    for (int32_t nLevel : {0, 1, 2, 3})
        EXPECT_EQ(GetD3DCompileFlags(nLevel), aFlags[nLevel]);
}

TEST_F(CompileTest, StagesInParallelGiveTheSameRecord)
{
    // Each stage has a global named after its entry point, so the order of the table would show
    // stages merged in the order they finish.
    for (const char* sz : {"VertexShaderMain", "HullShaderMain", "DomainShaderMain", "PixelShaderMain"})
        m_Compiler.m_Stages[sz].aGlobals = {Var(sz, 0, 16, 0, 1)};
    m_Compiler.m_Stages["HullShaderMain"].aTextures = {"Noise"};
    Record serial, parallel;
    ASSERT_TRUE(Compile(serial, 3));
    // Workers take the first five stages while this thread compiles the pixel stage.
    Tamb::g_CPUTaskQueue.StartThreads(2, 262144);
    // Repeated because a mistake in timing may show up in just some of the runs.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(Compile(parallel, 3 | 4));
        EXPECT_EQ(serial.a, parallel.a);
    }
    // The queue is global, so its workers are stopped and joined before later tests use it.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

TEST_F(CompileTest, FailuresAndTheirReports)
{
    m_Compiler.m_Stages["VertexShaderMain"] = {};
    // The pixel stage compiles but can't be reflected, and that fails the effect as a whole.
    m_Compiler.m_Stages["PixelShaderMain"].bReflects = false;
    Record r;
    EXPECT_FALSE(Compile(r));
    EXPECT_NE(m_Log.Take().find("error: shader reflection unavailable\n"), std::string::npos);

    m_Compiler.m_sPreprocessError = "T.fx(3,1): unexpected end of file";
    EXPECT_FALSE(Compile(r, 3, "|FOO 2|BAR"));
    // The pixel stage still can't be reflected, yet the log holds nothing but this message, so a
    // failed state pass ends the compile before that is reported.
    EXPECT_EQ(m_Log.Take(), "Shader preprocess failed for T.fx(|FOO 2|BAR)\nErrors: T.fx(3,1): unexpected end of file\n");
    m_Compiler.m_sPreprocessError.clear();

    // A key that needs more than 29 macros.
    std::string sKey;
    for (int i = 0; i < 30; ++i)
        sKey += "|D" + std::to_string(i);
    EXPECT_FALSE(Compile(r, 3, sKey.c_str()));
    TShaderMacro aTable[nMacroTableSize];
    ShaderKey key;
    ParseShaderDefines(sKey.c_str(), key);
    // 0 means that the macros don't fit the table.
    EXPECT_EQ(ComposeMacroTable(key, aTable), 0);
    // Cutting at the last bar drops D29 and leaves 29 names.
    ParseShaderDefines(sKey.substr(0, sKey.rfind('|')).c_str(), key);
    // Entries 0 to 28 hold the macros and entry 29 the null name that ends the table; the returned
    // 30 counts that one too.
    EXPECT_EQ(ComposeMacroTable(key, aTable), 30);
    EXPECT_EQ(aTable[29].Name, nullptr);
}

TEST_F(CompileTest, CompileErrorsNameTheFilesUnderShaders)
{
    const auto Full = [](const char* sz) {
        std::string s;
        FS::GetFullPath(sz, s);
        return s;
    };
    // The three forms of a place: a path from another machine is mapped to the local one from its
    // Shaders folder on; "memory" stands for the source itself and is replaced on each line; a
    // text without a place gets the source's path in front. A final newline is added just where it
    // is missing.
    struct Case
    {
        const char* szErrors;
        std::string sLogged;
    } const aCases[] = {
        {"C:\\Work\\Game\\Shaders\\Common.fxh(12,5): error X3004: undeclared identifier 'x'\nwarning rest",
         Full("Shaders/Common.fxh") + "(12,5): error X3004: undeclared identifier 'x'\nwarning rest\n"},
        {"memory(3,1-8): error X3000: syntax error\nmemory(4,2): error X3000: again\n",
         Full("Shaders/T.fx") + "(3,1-8): error X3000: syntax error\n" + Full("Shaders/T.fx") +
             "(4,2): error X3000: again\n"},
        {"internal error without a place", Full("Shaders/T.fx") + ": internal error without a place\n"},
    };
    g_szCompileMaterialName = "Rock";
    for (const Case& c : aCases)
    {
        m_Compiler.m_Stages["VertexShaderMain"].sError = c.szErrors;
        Record r;
        EXPECT_FALSE(Compile(r));
        EXPECT_EQ(m_Log.Take(), "Cannot compile effect for material \"Rock\": T.fx|FOO 2:\n" + c.sLogged);
    }
    // The name is a global, so it is cleared for the tests that follow.
    g_szCompileMaterialName = "";
}

TEST_F(CompileTest, ThereIsNoCompilerOnThisPlatform)
{
    ShaderKey key;
    // A marker value, to show that the call leaves the output pointer alone when there is no
    // compiler.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(Plat::FindD3DCompiler(), nullptr);
    EXPECT_FALSE(CompileD3D11Effect("x", 1, key, nullptr, 3, &p, nullptr, "T.fx"));
    EXPECT_EQ(p, reinterpret_cast<void*>(1));
    EXPECT_EQ(m_Log.Take(), "Direct3D 11 shader compilation is not available here (T.fx)\n");
}

TEST_F(CompileTest, IncludesComeFromTheFoldersInOrder)
{
    // A.fxh is in both folders with different text, so the text found tells which folder was
    // searched first.
    Write("Shaders/A.fxh", "from shaders");
    Write("ProjectShaders/A.fxh", "from project");
    Write("ProjectShaders/B.fxh", "only project");
    ShaderInclude include;
    include.AddFolder("Shaders");
    include.AddFolder("ProjectShaders");
    struct
    {
        std::string sName;
        int32_t nResult;
        const char* szText;
    } const aCases[] = {
        {"A.fxh", Plat::nD3DOk, "from shaders"},
        {"B.fxh", Plat::nD3DOk, "only project"},
        {"C.fxh", Plat::nD3DFail, nullptr},
        {std::string(520, 'x'), Plat::nD3DFail, nullptr},
    };
    for (const auto& c : aCases)
    {
        // Neither output starts out as null or 0, so a failed Open has to clear both to pass.
        const void* p = reinterpret_cast<void*>(1);
        uint32_t u = 7;
        EXPECT_EQ(include.Open(0, c.sName.c_str(), nullptr, &p, &u), c.nResult) << c.sName;
        if (c.szText)
            EXPECT_EQ(std::string(static_cast<const char*>(p), u), c.szText);
        else
            EXPECT_TRUE(p == nullptr && u == 0);
        // Close is also called with the null pointer of a failed Open and has to return 0 then
        // too.
        EXPECT_EQ(include.Close(p), 0);
    }
}

} // namespace
