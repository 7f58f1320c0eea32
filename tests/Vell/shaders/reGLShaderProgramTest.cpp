// The OpenGL programs on Mesa's llvmpipe: records compiled and linked by the driver, parameter
// places, the uniform ring and the current program. GL calls are watched by wrapping entries of
// the entry-point table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;
using ProgramPtr = Tamb::RefPtr<GLShaderProgram>;

namespace {

// Under std140 World takes bytes 0 to 63, Arr 64 to 95 (16 for each element), Color 96 to 111,
// Fade 112 and Mode 116. The size is rounded up to a full row, so the block is 128 bytes; the
// size, spill and ring tests below depend on these numbers.
constexpr const char* szGlobals = "layout(std140) uniform QX_GLOBALS_CB__\n"
                                  "{\n"
                                  "    mat4 World;\n"
                                  "    vec4 Arr[2];\n"
                                  "    vec4 Color;\n"
                                  "    float Fade;\n"
                                  "    int Mode;\n"
                                  "};\n";

// A vertex and fragment program over the globals block above and a sampler "tex".
std::string BasicCode()
{
    // Both stages sit in one text, and the driver sees the directives, so each compile picks its
    // main() by the stage name. The two stages between them read every member of the block as well
    // as the sampler.
    return std::string(szGlobals) + "uniform sampler2D tex;\n"
                                    "#ifdef VertexShader\n"
                                    "in vec4 ATTR0;\n"
                                    "void main() { gl_Position = ATTR0 * World + Arr[0]; }\n"
                                    "#endif\n"
                                    "#ifdef FragmentShader\n"
                                    "out vec4 FO_COL0;\n"
                                    "void main() { FO_COL0 = texture(tex, vec2(Fade)) * Color + Arr[1] * float(Mode); }\n"
                                    "#endif\n";
}

// A program without a globals block.
constexpr const char* szPlainCode = "#ifdef VertexShader\n"
                                    "void main() { gl_Position = vec4(0.0); }\n"
                                    "#endif\n"
                                    "#ifdef FragmentShader\n"
                                    "out vec4 FO_COL0;\n"
                                    "void main() { FO_COL0 = vec4(1.0); }\n"
                                    "#endif\n";

// The GL calls a test watches, in order.
std::vector<std::string> g_aCalls;
// The entry-point table as it was before Watch. An empty glUseProgram here means that nothing is
// being watched.
GLFunctions g_Saved;

// The wrappers forward through g_Saved. Calling through g_GL would come straight back into the
// wrapper and recurse without end.
void APIENTRY WatchUseProgram(GLuint u)
{
    g_aCalls.push_back("UseProgram " + std::to_string(u));
    g_Saved.glUseProgram(u);
}
// The log keeps offset and size but leaves out the buffer name and index, so expected strings can
// be written without knowing the driver's object names.
void APIENTRY WatchBindBufferRange(GLenum e, GLuint uIndex, GLuint uBuffer, GLintptr nOffset, GLsizeiptr nSize)
{
    g_aCalls.push_back("BindBufferRange " + std::to_string(nOffset) + " " + std::to_string(nSize));
    g_Saved.glBindBufferRange(e, uIndex, uBuffer, nOffset, nSize);
}
GLsync APIENTRY WatchFenceSync(GLenum e, GLbitfield u)
{
    g_aCalls.push_back("FenceSync");
    return g_Saved.glFenceSync(e, u);
}

// Gives each test a GL context, a recording device and a fresh uniform ring, so a test can count
// on its first upload landing at offset 0. Programs held in a test's local pointers are released
// before TearDown runs.
class GLProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If this assertion fails, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(shader_test::EnsureGLContext());
        g_pRenderDevice = &m_Device;
        GLShaderProgram::CreateUniformRing();
    }
    void TearDown() override
    {
        // The real entry points go back first, so the calls made while unbinding and releasing the
        // ring no longer pass through the wrappers, even when a test ended early with the watch
        // still on.
        Unwatch();
        GLShaderProgram::Unbind();
        GLShaderProgram::ReleaseUniformRing();
        g_pRenderDevice = nullptr;
    }
    // Starts a new call log and puts the wrappers into the table. It needs an Unwatch before it is
    // used again: a second Watch in a row would save the wrappers as the originals, and each would
    // then call itself.
    static void Watch()
    {
        g_Saved = g_GL;
        g_aCalls.clear();
        g_GL.glUseProgram = WatchUseProgram;
        g_GL.glBindBufferRange = WatchBindBufferRange;
        g_GL.glFenceSync = WatchFenceSync;
    }
    static void Unwatch()
    {
        // TearDown calls this whether or not a test watched anything. Without the check, a table
        // of null pointers would be copied over the working one.
        if (g_Saved.glUseProgram)
            g_GL = g_Saved;
        g_Saved = GLFunctions();
    }
    // A program from a state text and a code text through the record builder (no file map, so
    // the code's directives reach the driver as they are).
    static ProgramPtr Build(const std::string& sStates, const std::string& sCode, bool* pCreated = nullptr)
    {
        void* pRecord = nullptr;
        size_t uSize = 0;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(BuildGLEffectRecord(sStates.c_str(), sCode.c_str(), nullptr, pRecord, uSize));
        ProgramPtr p(GLShaderProgram::New());
        // With pCreated the caller judges the outcome, which is how the failure tests get a
        // refused program back; without it, a refusal counts as a test failure.
        const bool bCreated = p->Create(pRecord, uSize, nullptr);
        if (pCreated)
            *pCreated = bCreated;
        else
            EXPECT_TRUE(bCreated);
        // The record goes as soon as Create is done, while the program is used long after, so its
        // parameters and sampler states have to work without this memory.
        Tamb::MemFree(pRecord);
        return p;
    }
    // Copies the bytes out, so a snapshot taken before a setter stays as it was while the shared
    // block changes.
    static std::vector<uint8_t> Block(int32_t nOffset, int32_t nBytes)
    {
        const uint8_t* p = GLShaderProgram::GetParameterBlock() + nOffset;
        return std::vector<uint8_t>(p, p + nBytes);
    }

    RecordingRenderDevice m_Device;
};

// Follows a program from its record to its use: handles are looked up by name, values are written
// through them into the shared parameter block, and a texture goes to the device through the unit
// its sampler was given.
TEST_F(GLProgramTest, ParametersSamplersAndTheirPlaces)
{
    ProgramPtr p = Build("__DEFSAM(tex, FILTER = Trilinear;)\n__DEFSAM(unused, WRAP_S = Repeat;)\nCULL = CW;",
                         BasicCode());
    ASSERT_NE(p->GetGLProgram(), 0u);
    EXPECT_EQ(p->GetColorMask(), 1);
    // Matrix, two array rows, colour, and a last row that holds Fade and Mode and is padded to 16
    // bytes: 128 in all.
    EXPECT_EQ(p->GetGlobalsSize(), 64 + 32 + 16 + 16);
    int32_t nCount = 0;
    // The count is the number of array elements, not of rows: the matrix gives 1 although it fills
    // four rows, and Arr[2] gives 2.
    const uint32_t hWorld = p->GetParameterHandle(StrID("World"), &nCount);
    EXPECT_EQ(nCount, 1);
    const uint32_t hArr = p->GetParameterHandle(StrID("Arr"), &nCount);
    EXPECT_EQ(nCount, 2);
    const uint32_t hTex = p->GetParameterHandle(StrID("tex"), nullptr);
    ASSERT_TRUE(hWorld && hArr && hTex);
    EXPECT_EQ(p->GetParameterHandle(StrID("Missing"), &nCount), 0u);
    // A handle is the parameter's index plus one, which leaves 0 free to mean "not found".
    const GLShaderProgram::TParameter& tex = p->GetParameter(int32_t(hTex - 1));
    // An element size of -1 marks a sampler, and nOffset then holds a texture unit instead of a
    // byte offset.
    EXPECT_EQ(tex.nElementSize, -1);
    EXPECT_EQ(tex.nOffset, 0); // the first texture unit

    // The sampler states of "tex" took its unit; those of a sampler the program lacks are gone.
    const std::vector<TSamplerStateRecord>& aSamplers = p->GetSamplerStates();
    ASSERT_EQ(aSamplers.size(), 2u);
    for (const TSamplerStateRecord& r : aSamplers)
    {
        EXPECT_STREQ(r.name, "tex");
        EXPECT_EQ(r.unit, 0);
    }

    float aMatrix[16];
    for (int i = 0; i < 16; ++i)
        aMatrix[i] = float(i + 1);
    // The 64 bytes must arrive in the order given, with no transposing; the values 1 to 16 all
    // differ, so a swapped row or column would show.
    p->SetMatrix(hWorld, aMatrix);
    EXPECT_TRUE(GLShaderProgram::IsParameterBlockDirty());
    EXPECT_EQ(std::memcmp(GLShaderProgram::GetParameterBlock(), aMatrix, 64), 0);
    const uint32_t hFade = p->GetParameterHandle(StrID("Fade"), nullptr);
    const int32_t nFade = p->GetParameter(int32_t(hFade - 1)).nOffset;
    // These eight bytes are Mode and the four bytes of padding after it. A setter that wrote a
    // whole 16-byte row for a float would change them.
    const std::vector<uint8_t> aAfterFade = Block(nFade + 4, 8);
    p->SetFloat(hFade, 0.5f);
    float f = 0;
    std::memcpy(&f, GLShaderProgram::GetParameterBlock() + nFade, 4);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(Block(nFade + 4, 8), aAfterFade); // one row of a float is four bytes
    const uint32_t hMode = p->GetParameterHandle(StrID("Mode"), nullptr);
    // The value is cut to its low byte and not turned into 0 or 1: 0x1FF is stored as 0xFF.
    p->SetParameterBool(hMode, 0x1FF);
    int32_t nMode = 0;
    std::memcpy(&nMode, GLShaderProgram::GetParameterBlock() + p->GetParameter(int32_t(hMode - 1)).nOffset, 4);
    EXPECT_EQ(nMode, 0xFF);

    // Handle 0, and value setters on a sampler, write nothing.
    const std::vector<uint8_t> aBefore = Block(0, nParameterBlockSize);
    p->SetMatrix(0, aMatrix);
    p->SetParameterInt(hTex, 12345);
    p->SetParameterData(hTex, aMatrix, 4);
    EXPECT_EQ(Block(0, nParameterBlockSize), aBefore);

    // SetTexture reaches the device with the unit found at link time, for the pixel stage.
    m_Device.TakeTrace();
    // Of the three calls the first alone may show in the trace: handle 0 names no parameter, and
    // World is a value, not a sampler.
    p->SetTexture(hTex, 7);
    p->SetTexture(0, 7);
    p->SetTexture(hWorld, 7);
    EXPECT_EQ(m_Device.TakeTrace(), std::vector<std::string>{"SetShaderResources(0, 7, 0x10)"});
}

// Ten rows are 160 bytes, but Arr has room for two, so 32 bytes may be written and the other eight
// rows must be dropped.
TEST_F(GLProgramTest, RowsBeyondAParameterDoNotSpillIntoTheNext)
{
    ProgramPtr p = Build("", BasicCode());
    const uint32_t hArr = p->GetParameterHandle(StrID("Arr"), nullptr);
    const int32_t nArr = p->GetParameter(int32_t(hArr - 1)).nOffset;
    const int32_t nColor = p->GetParameter(int32_t(p->GetParameterHandle(StrID("Color"), nullptr) - 1)).nOffset;
    // Color has to follow Arr directly, or a third row could land in a gap and the comparison
    // below would prove nothing.
    ASSERT_EQ(nColor, nArr + 32);
    const std::vector<uint8_t> aColor = Block(nColor, 48);
    float aRows[40];
    for (int i = 0; i < 40; ++i)
        aRows[i] = float(100 + i);
    p->SetParameterData(hArr, aRows, 10);
    EXPECT_EQ(std::memcmp(GLShaderProgram::GetParameterBlock() + nArr, aRows, 32), 0);
    EXPECT_EQ(Block(nColor, 48), aColor);
}

// 2560 vectors of 16 bytes make 40960 bytes, above the 32768 of the parameter block. The expected
// log text shows that the size made Create refuse the program and not a compile error.
TEST_F(GLProgramTest, AGlobalsBlockAbove32KiBIsRefused)
{
    shader_test::LogTap log;
    // Starts as true, so the test also fails if Build does not write the result.
    bool bCreated = true;
    const std::string sCode = "layout(std140) uniform QX_GLOBALS_CB__ { vec4 Big[2560]; };\n"
                              "#ifdef VertexShader\n"
                              "void main() { gl_Position = Big[gl_VertexID]; }\n"
                              "#endif\n"
                              "#ifdef FragmentShader\n"
                              "out vec4 FO_COL0;\n"
                              "void main() { FO_COL0 = Big[2559]; }\n"
                              "#endif\n";
    ProgramPtr p = Build("", sCode, &bCreated);
    EXPECT_FALSE(bCreated);
    EXPECT_EQ(p->GetGLProgram(), 0u);
    EXPECT_NE(log.Take().find("does not fit the 32 KB parameter block"), std::string::npos);
    p->Bind();
    EXPECT_EQ(GLShaderProgram::PrepareDraw(), 0u); // a program without GL program draws nothing of it
}

// Dropping the reference in p has to clear the current program too, otherwise GetCurrent would
// hand out a pointer to a destroyed object.
TEST_F(GLProgramTest, AReleasedCurrentProgramIsNoLongerUsed)
{
    ProgramPtr p = Build("", BasicCode());
    p->Bind();
    EXPECT_EQ(GLShaderProgram::PrepareDraw(), 1u);
    // Watching starts after the first draw is prepared, so the log holds just what the release and
    // the later PrepareDraw do.
    Watch();
    p.Reset();
    EXPECT_EQ(GLShaderProgram::GetCurrent(), nullptr);
    EXPECT_EQ(GLShaderProgram::PrepareDraw(), 0u);
    // The GL program went with it: the only program made current since is 0.
    EXPECT_EQ(g_aCalls, std::vector<std::string>{"UseProgram 0"});
}

TEST_F(GLProgramTest, DamagedRecordsAreRefusedBeforeGL)
{
    void* pRecord = nullptr;
    size_t uSize = 0;
    // One state, one sampler block and one constant buffer, so each table in the record has an
    // entry that a case can damage.
    ASSERT_TRUE(BuildGLEffectRecord("DEPTH = True;\n__DEFSAM(tex, FILTER = Nearest;)\n__DEFCBUFFER Frame 1",
                                    BasicCode().c_str(), nullptr, pRecord, uSize));
    const std::vector<uint8_t> aGood(static_cast<uint8_t*>(pRecord), static_cast<uint8_t*>(pRecord) + uSize);
    Tamb::MemFree(pRecord);
    struct Case
    {
        const char* szName;
        void (*pfnDamage)(std::vector<uint8_t>&);
    };
    // Each case changes one thing in an otherwise good record, so a refusal can be traced to that
    // check. The lambdas capture nothing, which lets them convert to plain function pointers.
    static const Case aCases[] = {
        {"truncated", [](std::vector<uint8_t>& a) { a.resize(a.size() - 1); }},
        {"header only", [](std::vector<uint8_t>& a) { a.resize(0x30); }},
        {"version 2", [](std::vector<uint8_t>& a) { a[0] = 2; }},
        {"pair count overflow", [](std::vector<uint8_t>& a) { a[0x08] = a[0x09] = a[0x0A] = a[0x0B] = 0xFF; }},
        {"sampler count overflow", [](std::vector<uint8_t>& a) { a[0x0E] = 0x40; }},
        {"text past the end", [](std::vector<uint8_t>& a) { a[0x15] += 0x10; }},
        {"text offset past the end", [](std::vector<uint8_t>& a) { a[0x13] = 0x7F; }},
        {"buffer records past the end", [](std::vector<uint8_t>& a) { a[0x2C] = 2; }},
        {"sampler name unterminated",
         [](std::vector<uint8_t>& a) {
             // The header holds the offset of the sampler records at 0x24. Four bytes into a
             // record, past the unit, comes the 32-byte name; filling all of it leaves no ending
             // zero. The offset is copied out with memcpy because a byte vector promises no
             // alignment for a cast.
             uint32_t u;
             std::memcpy(&u, a.data() + 0x24, 4);
             std::memset(a.data() + u + 4, 'x', 32);
         }},
    };
    for (const Case& c : aCases)
    {
        // A new copy for each case keeps the damage from piling up.
        std::vector<uint8_t> a = aGood;
        c.pfnDamage(a);
        TGLEffectRecord r;
        EXPECT_FALSE(ReadGLEffectRecord(a.data(), a.size(), r)) << c.szName;
        // The watch covers the creation of the object as well as Create. Its Unwatch at the end of
        // the round is needed before the next round may call Watch again.
        Watch();
        ProgramPtr p(GLShaderProgram::New());
        EXPECT_FALSE(p->Create(a.data(), a.size(), nullptr)) << c.szName;
        EXPECT_TRUE(g_aCalls.empty()) << c.szName;
        Unwatch();
    }
    // The undamaged record must still be readable, or the refusals above could come from a bad
    // starting point. Its two sampler records are the filter and the SRGB state added to the
    // block.
    TGLEffectRecord r;
    ASSERT_TRUE(ReadGLEffectRecord(aGood.data(), aGood.size(), r));
    EXPECT_EQ(r.aPairs.size(), 1u);
    EXPECT_EQ(r.aSamplers.size(), 2u);
    ASSERT_EQ(r.aConstantBuffers.size(), 1u);
    EXPECT_STREQ(r.aConstantBuffers[0].name, "Frame");
}

TEST_F(GLProgramTest, AComputeShaderNamedAnywhereMakesAComputeProgram)
{
    // The word in a comment decides; the source then has to be a compute shader.
    ProgramPtr p = Build("", "// runs as a ComputeShader\n"
                             "#ifdef ComputeShader\n"
                             "layout(local_size_x = 1) in;\n"
                             "void main() {}\n"
                             "#endif\n");
    // The query for the work group size writes three integers, one for each axis, so a single
    // variable would be overrun.
    GLint aGroup[3] = {};
    g_GL.glGetProgramiv(p->GetGLProgram(), GL_COMPUTE_WORK_GROUP_SIZE, aGroup);
    EXPECT_EQ(aGroup[0], 1);
    EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR)); // only compute programs have a group size
    shader_test::LogTap log;
    bool bCreated = true;
    // The code is a good vertex and fragment pair, but the added comment line turns it into a
    // compute program, which then fails to build.
    ProgramPtr q = Build("", std::string("// ComputeShader\n") + szPlainCode, &bCreated);
    EXPECT_FALSE(bCreated);
    EXPECT_NE(log.Take().find("error"), std::string::npos);
}

TEST_F(GLProgramTest, CompileFailuresAreLoggedAndLeaveNoProgram)
{
    // The tap has to exist before Build, since the driver's messages are logged during Create.
    shader_test::LogTap log;
    bool bCreated = true;
    ProgramPtr p = Build("", "#ifdef VertexShader\nvoid main() { gl_Position = undefinedThing; }\n#endif\n"
                             "#ifdef FragmentShader\nout vec4 FO_COL0;\nvoid main() { FO_COL0 = vec4(1.0); }\n#endif\n",
                         &bCreated);
    EXPECT_FALSE(bCreated);
    EXPECT_EQ(p->GetGLProgram(), 0u);
    // Mesa's lines ("0:2(30): error: ...") fit neither driver pattern: logged whole.
    const std::string s = log.Take();
    // rfind with position 0 tests for a prefix: nothing, not even a stage tag, may come before the
    // driver's own text.
    EXPECT_EQ(s.rfind("0:", 0), 0u) << s;
    EXPECT_NE(s.find("error"), std::string::npos) << s;
    EXPECT_NE(s.find("undefinedThing"), std::string::npos) << s;
    // A failed build must not leave a GL error behind, where a later and unrelated check would
    // pick it up.
    EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR));
}

// Feeds fixed log texts to the parser under a pretended vendor, so formats of drivers that are not
// installed can be tested without a GL context.
TEST(GLCompileLog, DriverFormatsAndTheirLines)
{
    ShaderFileMap files;
    // The order of these calls sets the numbers used in the logs below: T.fx becomes 0 and
    // Common.fxh becomes 1.
    files.GetNumber("Shaders/T.fx");
    files.GetNumber("ProjectShaders/Common.fxh");
    struct Case
    {
        int32_t nVendor;
        int32_t nShow;
        const char* szLog;
        const char* szLogged;
    } const aCases[] = {
        {glvNVIDIA, 1, "0(12) : error C1008: undefined variable \"x\"\n",
         "Shaders/T.fx(11): [vs] error C1008: undefined variable \"x\"\n"},
        {glvATI, 1, "ERROR: 1:12: 'x' : undeclared identifier\n\n\n",
         "ProjectShaders/Common.fxh(12): [vs] 'x' : undeclared identifier\n"},
        {glvIntel, 1, "ERROR: 1:12: 'x' : undeclared identifier\nWARNING: 7:3: unused\n",
         "ProjectShaders/Common.fxh(11): [vs] 'x' : undeclared identifier\n<unknown_src_file>(2): [vs] unused\n"},
        {glvOther, 1, "0:2(21): error: `x' undeclared\n", "0:2(21): error: `x' undeclared\n"},
        {glvIntel, 2, "ERROR: 1:12: hidden\n0:2(21): error: shown\n", "0:2(21): error: shown\n"},
    };
    // Both are globals shared with the other tests of the process, so they are put back after the
    // loop.
    const int32_t nVendor = g_nGLVendor, nShow = Kesh::Vars::vell_ShowShaderCompilation.m_nValue;
    for (const Case& c : aCases)
    {
        shader_test::LogTap log;
        g_nGLVendor = c.nVendor;
        Kesh::Vars::vell_ShowShaderCompilation.m_nValue = c.nShow;
        GLShaderProgram::ReportCompileLog("vs", c.szLog, std::strlen(c.szLog), &files);
        EXPECT_EQ(log.Take(), c.szLogged) << c.szLog;
    }
    g_nGLVendor = nVendor;
    Kesh::Vars::vell_ShowShaderCompilation.m_nValue = nShow;
}

// Each upload takes the next place in the ring. When one would reach the end of the current
// quarter, a fence is set and writing goes on at the start of the next.
TEST_F(GLProgramTest, TheRingUploadsOnChangeAndMovesOnBeforeAQuarterEnds)
{
    ProgramPtr p = Build("", BasicCode());
    const uint32_t hFade = p->GetParameterHandle(StrID("Fade"), nullptr);
    p->Bind();
    Watch();
    p->SetFloat(hFade, 1.0f);
    GLShaderProgram::PrepareDraw();
    GLShaderProgram::PrepareDraw(); // nothing changed: no upload
    const std::string sRange = " " + std::to_string(p->GetGlobalsSize());
    // Create left the GL program current already.
    EXPECT_EQ(g_aCalls, std::vector<std::string>{"BindBufferRange 0" + sRange});

    // llvmpipe aligns uniform ranges to 16 bytes, so each upload takes the block's 128 bytes;
    // the 32768th upload would end exactly at 4 MiB.
    GLint nAlignment = 0;
    g_GL.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &nAlignment);
    // With an alignment that does not divide 128, uploads would take more room and the count in
    // the loop would be wrong.
    ASSERT_EQ(128 % nAlignment, 0);
    // One upload is done already and this makes 32766 more, so the next would start at 32767 * 128
    // = 4194176 and end at 4194304. The first round writes 1.0 a second time and must still
    // upload: a write counts as a change even when the value is the same.
    for (int i = 1; i < 32767; ++i)
    {
        p->SetFloat(hFade, float(i));
        GLShaderProgram::PrepareDraw();
    }
    g_aCalls.clear();
    p->SetFloat(hFade, 2.0f);
    GLShaderProgram::PrepareDraw();
    EXPECT_EQ(g_aCalls, (std::vector<std::string>{"FenceSync", "BindBufferRange 4194304" + sRange}));
}

// The change is made while a is current, but b is drawn first. Since b has no block to upload, its
// draw must leave the change pending for a.
TEST_F(GLProgramTest, AProgramWithoutABlockDoesNotSwallowAChange)
{
    ProgramPtr a = Build("", BasicCode());
    ProgramPtr b = Build("", szPlainCode);
    EXPECT_EQ(b->GetGlobalsSize(), 0);
    a->Bind();
    GLShaderProgram::PrepareDraw();
    Watch();
    a->SetFloat(a->GetParameterHandle(StrID("Fade"), nullptr), 3.0f);
    b->Bind();
    GLShaderProgram::PrepareDraw();
    a->Bind();
    GLShaderProgram::PrepareDraw();
    // The calls are the switch to b, the upload and one more, which is covered by the count alone.
    ASSERT_EQ(g_aCalls.size(), 3u) << testing::PrintToString(g_aCalls);
    EXPECT_EQ(g_aCalls[0], "UseProgram " + std::to_string(b->GetGLProgram()));
    EXPECT_EQ(g_aCalls[1].rfind("BindBufferRange ", 0), 0u);
}

TEST(ShaderProgramStates, RenderAndSamplerStatesReachTheDevice)
{
    // One state kind and value with the device call it must cause. Arguments that a kind does not
    // set are passed as -1 or "keep". Depth bias values arrive as float bits, so 0xBF000000
    // becomes -0.5, whereas kind 72 passes its bits on as an integer: 0x3F800000 is 1065353216. A
    // null call means that the kind is skipped without a trace.
    struct Case
    {
        int32_t nKind;
        int32_t nValue;
        const char* szCall;
    } const aCases[] = {
        {0, 1, "SetDepthState(1, -1, -1)"},
        {1, 6, "SetDepthState(-1, 6, -1)"},
        {2, 0, "SetDepthState(-1, -1, 0)"},
        {3, 1, "SetStencilState(1, -1, -1, -1, -1, -1, -1, -1, 0)"},
        {5, 128, "SetStencilState(-1, -1, 128, -1, -1, -1, -1, -1, 0)"},
        {10, 2, "SetStencilState(-1, -1, -1, -1, -1, -1, -1, 2, 0)"},
        {11, 4, "SetStencilState(-1, 4, -1, -1, -1, -1, -1, -1, 1)"},
        {24, 3, "SetStencilState(-1, -1, -1, -1, -1, -1, -1, 3, 2)"},
        {25, 1, "SetBlendState(-1, 1, -1, -1, -1, 0)"},
        {27, 7, "SetBlendState(-1, -1, -1, 7, -1, 0)"},
        {31, 2, "SetBlendState(-1, -1, -1, -1, 2, 1)"},
        {32, 6, "SetBlendState(-1, -1, 6, -1, -1, 2)"},
        {36, 1, "SetBlendState(1, 1, -1, -1, -1, 0)"},
        {40, 6, "SetBlendState(2, -1, 6, -1, -1, 0)"},
        {44, 1, "SetBlendState(0, -1, -1, -1, 1, 0)"},
        {50, 7, "SetBlendState(0, -1, -1, 7, -1, 1)"},
        {64, 4, "SetBlendState(2, -1, -1, -1, 4, 2)"},
        {65, int32_t(0xBF000000), "SetDepthBias(-0.5, keep)"},
        {66, int32_t(0x40000000), "SetDepthBias(keep, 2)"},
        {67, 1, "SetScissor(1, null)"},
        {68, 2, "SetCullMode(2)"},
        {70, 7, "SetColorWriteMask(1, 7)"},
        {72, int32_t(0x3F800000), "SetRenderParam(2, 1065353216)"},
        {73, 1, "SetRenderParam(0, 1)"},
        {74, 1, "SetAlphaToCoverage(1)"},
        {75, 1, nullptr}, // no such kind
    };

    // A program with no GL behind it: the states are put straight into the base class's lists and
    // the overrides do nothing, apart from Bind, which counts. This leaves ApplyRenderStates as
    // the only source of device calls.
    class StatesOnly final : public ShaderProgram
    {
    public:
        bool Create(const void*, size_t, const ShaderFileMap*) override { return true; }
        uint32_t GetParameterHandle(StrID, int32_t*) override { return 0; }
        void SetTexture(uint32_t, int32_t) override {}
        void SetUAV(uint32_t, int32_t, int32_t) override {}
        void SetParameterData(uint32_t, const void*, int32_t) override {}
        void SetParameterInt(uint32_t, int32_t) override {}
        void SetParameterRows(uint32_t, const void*, int32_t) override {}
        void SetParameterBool(uint32_t, int32_t) override {}
        void Bind() override { ++m_nBinds; }
        void Add(int32_t nKind, int32_t nValue) { m_aRenderStates.push_back({nKind, nValue}); }
        void AddSampler(int32_t nUnit, int32_t nKind, int32_t nValue)
        {
            TSamplerStateRecord r = {nUnit, "s", nKind, nValue};
            m_aSamplerStates.push_back(r);
        }
        int32_t m_nBinds = 0;
    };

    RecordingRenderDevice device;
    g_pRenderDevice = &device;
    StatesOnly program;
    std::vector<std::string> aWanted;
    for (const Case& c : aCases)
    {
        // States are added in table order and the trace is compared as a whole, so the order of
        // the calls is tested along with their content.
        program.Add(c.nKind, c.nValue);
        if (c.szCall)
            aWanted.push_back(c.szCall);
    }
    // Sampler states go in after the render states, and their calls are expected after them.
    // 0x3FC00000 holds the float 1.5; the last entry, kind 7, has no call in the list below.
    program.AddSampler(3, 0, 1);
    program.AddSampler(3, 2, 2);
    program.AddSampler(4, 3, 5);
    program.AddSampler(4, 4, int32_t(0x3FC00000));
    program.AddSampler(4, 5, 1);
    program.AddSampler(4, 6, 1);
    program.AddSampler(4, 7, 1); // no such kind
    for (const char* sz : {"SetSamplerAddressMode(3, 1, -1, -1)", "SetSamplerAddressMode(3, -1, -1, 2)",
                           "SetSamplerFilter(4, 5)", "SetSamplerParam(4, 1, 1.5)", "SetSamplerParam(4, 2, 1)",
                           "SetSamplerParam(4, 3, 1)"})
        aWanted.push_back(sz);
    // Empties the trace, so it holds just what ApplyRenderStates does.
    device.TakeTrace();
    ShaderProgram::ApplyRenderStates(&program);
    EXPECT_EQ(program.m_nBinds, 1);
    EXPECT_EQ(device.TakeTrace(), aWanted);
    // The device is a local variable, so the global pointer must be cleared before it goes out of
    // scope.
    g_pRenderDevice = nullptr;
}

} // namespace
