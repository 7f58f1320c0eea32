/*
 * Turns a shader record into a linked OpenGL program and feeds its parameters to the draws. Create
 * compiles the text once per stage, links it and lists the uniforms; Prepare only keeps a checked
 * copy for a later Build. The setters write to one memory block shared by all programs and mark it
 * dirty, Bind merely notes the program, and PrepareDraw uploads the block through a ring buffer
 * and puts the program in use. The ring must exist before parameters can reach a draw. The shared
 * state has no lock, so these calls belong on the thread that owns the GL context.
 */
#include "Vell/shaders/reGLShaderProgram.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"

namespace Vell {

namespace {

// The uniform block whose contents come from the shared parameter block. Members of other blocks
// don't become parameters.
constexpr const char* szGlobalsBlock = "QX_GLOBALS_CB__";
// 16 MB, split into four quarters of 4 MB. A single upload is at most the 32 KB parameter block
// plus padding, so it fits a quarter many times over.
constexpr uint64_t uRingSize = 0x1000000;
constexpr uint64_t uRingQuarter = uRingSize / 4;
// Five seconds in nanoseconds, the unit that glClientWaitSync takes.
constexpr uint64_t uFenceTimeoutNs = 5000000000ull;

// Device-wide state of the programs: one GL context, one device at a time.
GLShaderProgram* s_pCurrent = nullptr;
// Mirrors the program last given to glUseProgram. It holds only as long as every change goes
// through UseProgram, which skips the GL call when the numbers match.
uint32_t s_uGLCurrent = 0;
// One block serves all programs, so a value stays at its offset when the program changes, and the
// next program reads whatever lies at its own offsets until it is set anew.
alignas(16) uint8_t s_aBlock[nParameterBlockSize];
bool s_bDirty = false;

// aFences[i] guards quarter i: it signals once the GPU has finished the commands issued before the
// writer left that quarter. uPos is the next free byte, kept a multiple of uAlignment and below
// the ring's size.
struct UniformRing
{
    GLuint uBuffer = 0;
    // Stays null when the buffer could not be mapped for good; PrepareDraw then maps the range
    // anew for each upload.
    uint8_t* pMapped = nullptr;
    uint64_t uPos = 0;
    GLsync aFences[4] = {};
    uint64_t uAlignment = 256;
    // The bytes bound at binding 0 by the last upload.
    uint64_t uBound = 0;
};
UniformRing s_Ring;

// Bytes of one array element, or -1 for samplers and images. The sign also tells how to read a
// parameter's nOffset: a byte offset in the block when positive, a texture or image unit when
// negative.
int32_t ElementSize(GLenum eType)
{
    switch (eType)
    {
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2: return 8;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3: return 12;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_FLOAT_MAT2: return 16;
    case GL_FLOAT_MAT4: return 64;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_UNSIGNED_INT_IMAGE_1D:
    case GL_UNSIGNED_INT_IMAGE_2D:
    case GL_UNSIGNED_INT_IMAGE_1D_ARRAY:
    case GL_UNSIGNED_INT_IMAGE_2D_ARRAY: return -1;
    // The range takes in the float image types, whose enum values follow one another. Whatever is
    // left counts as a scalar of 4 bytes.
    default: return eType >= GL_IMAGE_1D && eType <= GL_IMAGE_2D_MULTISAMPLE_ARRAY ? -1 : 4;
    }
}

bool ContainsText(const char* p, size_t n, const char* szWord)
{
    const size_t nWord = std::strlen(szWord);
    // The sum i + nWord is compared instead of n - nWord, which would wrap round for a text
    // shorter than the word: with 5 characters and the 13 of "ComputeShader" the loop ends at
    // once.
    for (size_t i = 0; i + nWord <= n; ++i)
        if (std::memcmp(p + i, szWord, nWord) == 0)
            return true;
    return false;
}

// Compiles one stage; 0 (the log reported) when it does not compile.
GLuint CompileStage(GLenum eStage, const char* szStage, const char* szTag, const char* pText, size_t uLength,
                    const ShaderFileMap* pIncludes)
{
    const std::string sSource = GLShaderProgram::AssembleStageSource(szStage, pText, uLength);
    const GLchar* p = sSource.data();
    // The length goes along explicitly, so the source needs no closing zero. GL copies the text in
    // glShaderSource, and the local string may die afterwards.
    const GLint n = GLint(sSource.size());
    const GLuint uShader = g_GL.glCreateShader(eStage);
    if (!uShader)
        return 0;
    g_GL.glShaderSource(uShader, 1, &p, &n);
    g_GL.glCompileShader(uShader);
    GLint nOk = 0;
    g_GL.glGetShaderiv(uShader, GL_COMPILE_STATUS, &nOk);
    if (nOk)
        return uShader;
    GLint nLog = 0;
    g_GL.glGetShaderiv(uShader, GL_INFO_LOG_LENGTH, &nLog);
    // At least one byte is reserved, so the call below has a buffer to write to even when the
    // driver reports no log.
    std::string sLog(size_t(nLog > 0 ? nLog : 1), '\0');
    GLsizei nWritten = 0;
    g_GL.glGetShaderInfoLog(uShader, GLsizei(sLog.size()), &nWritten, sLog.data());
    GLShaderProgram::ReportCompileLog(szTag, sLog.data(), size_t(nWritten), pIncludes);
    g_GL.glDeleteShader(uShader);
    return 0;
}

void LogVerboseFailure(const char* szFormat, const char* szName, int64_t n)
{
    KESH_LOG(g_LogDebug, szFormat, szName, static_cast<long long>(n));
}

// A record read, or its damage reported.
bool ReadRecordOrReport(const void* pRecord, size_t uSize, TGLEffectRecord& r)
{
    if (ReadGLEffectRecord(pRecord, uSize, r))
        return true;
    KESH_LOG(g_LogDebug, "Shader record of %zu bytes is damaged or not of version 1\n", uSize);
    return false;
}

} // namespace

GLShaderProgram* GLShaderProgram::New()
{
    // The constructor runs in memory from the engine's allocator, and a failed allocation comes
    // back as null for the caller to test.
    void* p = Tamb::MemAlloc(sizeof(GLShaderProgram));
    return p ? new (p) GLShaderProgram : nullptr;
}

GLShaderProgram::~GLShaderProgram()
{
    DropProgram();
}

void GLShaderProgram::DropProgram()
{
    // A program that dies while it is current leaves no current program behind.
    if (s_pCurrent == this)
        s_pCurrent = nullptr;
    if (m_uProgram)
    {
        // The program is taken out of use before it is deleted. GL may give the freed number to a
        // later program, and with a stale s_uGLCurrent UseProgram would take that one for already
        // active and skip the switch.
        if (s_uGLCurrent == m_uProgram)
            UseProgram(0);
        g_GL.glDeleteProgram(m_uProgram);
        m_uProgram = 0;
    }
    // The object ends up as if newly made. Prepare and Create both start from here, so nothing of
    // an earlier shader survives into the next one or into a failed build.
    m_aPrepared.clear();
    m_pPreparedFiles.reset();
    m_aNames.clear();
    m_aParameters.clear();
    m_aRenderStates.clear();
    m_aSamplerStates.clear();
    m_nGlobalsSize = 0;
    m_uColorMask = 0;
}

std::string GLShaderProgram::AssembleStageSource(const char* szStage, const char* pText, size_t uLength)
{
    // Without a device the newest supported model is assumed. A model of 430, for example, gets
    // the 410 header, and 450 or more gets the 450 one.
    const int32_t nModel = g_pRenderDevice ? g_pRenderDevice->GetShaderModel() : 450;
    std::string s = nModel < 450 ? "#version 410\n" : "#version 450\n";
    if (g_nGLVendor == glvNVIDIA)
        s += "#pragma optionNV(inline all)\n#pragma optionNV(unroll all)\n";
    // The same text is compiled for each stage; this define is what selects the stage's part of
    // it. It has to follow the #version line, which GLSL wants ahead of everything else.
    s += "#define ";
    s += szStage;
    s += "\n";
    s.append(pText, uLength);
    return s;
}

bool GLShaderProgram::Prepare(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes)
{
    DropProgram();
    TGLEffectRecord r;
    if (!ReadRecordOrReport(pRecord, uSize, r))
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(pRecord);
    // The record and the file map are both copied, so the caller may free its own before Build
    // runs. A damaged record has already returned false, leaving the object empty.
    m_aPrepared.assign(p, p + uSize);
    if (pIncludes)
        m_pPreparedFiles = std::make_unique<ShaderFileMap>(*pIncludes);
    return true;
}

bool GLShaderProgram::Build()
{
    // With nothing prepared the call only tells whether a program exists, so it can be repeated
    // before every use.
    if (m_aPrepared.empty())
        return m_uProgram != 0;
    // Both are moved to locals because Create starts with DropProgram, which clears the members
    // and would free the bytes being read. It also makes this a single attempt: after a failure
    // the next Build returns false without compiling again.
    const std::vector<uint8_t> aRecord = std::move(m_aPrepared);
    const std::unique_ptr<ShaderFileMap> pFiles = std::move(m_pPreparedFiles);
    m_aPrepared.clear();
    return Create(aRecord.data(), aRecord.size(), pFiles.get());
}

bool GLShaderProgram::Create(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes)
{
    DropProgram();
    TGLEffectRecord r;
    if (!ReadRecordOrReport(pRecord, uSize, r))
        return false;
    m_uColorMask = r.uColorMask;
    m_aRenderStates = std::move(r.aPairs);
    m_aSamplerStates = std::move(r.aSamplers);

    // Every failure from here on leaves through this: the half-built program is dropped, and one
    // pending GL error is taken off so that a later glGetError does not report it.
    auto Fail = [this]() {
        DropProgram();
        g_GL.glGetError();
        return false;
    };

    // Slot 0 holds the compute or vertex shader, slot 1 the fragment shader. An empty slot 1 marks
    // a compute program further down.
    GLuint aShaders[2] = {};
    // The word anywhere in the text, a comment included, makes this a compute program, and no
    // vertex or fragment stage is compiled.
    if (ContainsText(r.pText, r.uTextLength, "ComputeShader"))
    {
        aShaders[0] = CompileStage(GL_COMPUTE_SHADER, "ComputeShader", "cs", r.pText, r.uTextLength, pIncludes);
        if (!aShaders[0])
            return Fail();
    }
    else
    {
        aShaders[0] = CompileStage(GL_VERTEX_SHADER, "VertexShader", "vs", r.pText, r.uTextLength, pIncludes);
        aShaders[1] =
            aShaders[0] ? CompileStage(GL_FRAGMENT_SHADER, "FragmentShader", "fs", r.pText, r.uTextLength, pIncludes)
                        : 0;
        // Reached when either stage failed, as the fragment stage isn't tried after a bad vertex
        // stage. The vertex shader is not attached to a program yet, so DropProgram would not free
        // it.
        if (!aShaders[1])
        {
            if (aShaders[0])
                g_GL.glDeleteShader(aShaders[0]);
            return Fail();
        }
    }
    m_uProgram = g_GL.glCreateProgram();
    for (GLuint u : aShaders)
        if (u)
            g_GL.glAttachShader(m_uProgram, u);
    // These bindings only take effect at the next link, so they must come before glLinkProgram.
    // The digit is patched in place: FO_COL0 to FO_COL2 get colour outputs 0 to 2, ATTR0 to ATTR9
    // get attributes 0 to 9.
    if (aShaders[1])
    {
        char szName[8] = "FO_COL0";
        for (GLuint i = 0; i < 3; ++i)
        {
            szName[6] = char('0' + i);
            g_GL.glBindFragDataLocation(m_uProgram, i, szName);
        }
        char szAttr[6] = "ATTR0";
        for (GLuint i = 0; i < 10; ++i)
        {
            szAttr[4] = char('0' + i);
            g_GL.glBindAttribLocation(m_uProgram, i, szAttr);
        }
    }
    g_GL.glLinkProgram(m_uProgram);
    for (GLuint u : aShaders)
        if (u)
        {
            // The linked program no longer needs its shader objects. They go before the status is
            // read, so a failed link leaves only the program for Fail to delete.
            g_GL.glDetachShader(m_uProgram, u);
            g_GL.glDeleteShader(u);
        }
    GLint nLinked = 0;
    g_GL.glGetProgramiv(m_uProgram, GL_LINK_STATUS, &nLinked);
    if (!nLinked)
    {
        GLint nLog = 0;
        g_GL.glGetProgramiv(m_uProgram, GL_INFO_LOG_LENGTH, &nLog);
        std::string sLog(size_t(nLog > 0 ? nLog : 1), '\0');
        GLsizei nWritten = 0;
        g_GL.glGetProgramInfoLog(m_uProgram, GLsizei(sLog.size()), &nWritten, sLog.data());
        ReportCompileLog("prog", sLog.data(), size_t(nWritten), pIncludes);
        return Fail();
    }

    GLuint uGlobals = GL_INVALID_INDEX;
    for (const TConstantBufferRecord& b : r.aConstantBuffers)
    {
        const GLuint uIndex = g_GL.glGetUniformBlockIndex(m_uProgram, b.name);
        // A block that the linker removed as unused has no index and is passed over.
        if (uIndex != GL_INVALID_INDEX)
            g_GL.glUniformBlockBinding(m_uProgram, uIndex, GLuint(b.binding));
    }
    uGlobals = g_GL.glGetUniformBlockIndex(m_uProgram, szGlobalsBlock);
    // glUniform1i below writes to the program in use, so the switch has to come before the uniform
    // loop.
    UseProgram(m_uProgram);
    if (uGlobals != GL_INVALID_INDEX)
    {
        GLint nSize = 0;
        g_GL.glGetActiveUniformBlockiv(m_uProgram, uGlobals, GL_UNIFORM_BLOCK_DATA_SIZE, &nSize);
        m_nGlobalsSize = nSize;
    }
    // The shared block is what gets uploaded: a larger globals block would be read past it.
    if (m_nGlobalsSize < 0 || m_nGlobalsSize > nParameterBlockSize)
    {
        LogVerboseFailure("Shader parameter block %s of %lld bytes does not fit the 32 KB parameter block\n",
                          szGlobalsBlock, m_nGlobalsSize);
        return Fail();
    }

    GLint nUniforms = 0;
    g_GL.glGetProgramiv(m_uProgram, GL_ACTIVE_UNIFORMS, &nUniforms);
    int32_t nNextUnit = 0;
    for (GLuint i = 0; i < GLuint(nUniforms > 0 ? nUniforms : 0); ++i)
    {
        char szName[32] = {};
        GLsizei nLength = 0;
        GLint nArray = 0;
        GLenum eType = 0;
        g_GL.glGetActiveUniform(m_uProgram, i, sizeof(szName), &nLength, &nArray, &eType, szName);
        const GLint nLocation = g_GL.glGetUniformLocation(m_uProgram, szName);
        // Cut after the location has been asked for with the full name: an array listed as
        // "Foo[0]" is stored as "Foo", the name that GetParameterHandle is given.
        szName[strcspn(szName, ".[")] = 0;
        const int32_t nElement = ElementSize(eType);
        GLint nBlock = -1;
        g_GL.glGetActiveUniformsiv(m_uProgram, 1, &i, GL_UNIFORM_BLOCK_INDEX, &nBlock);
        // -1 means a uniform outside any block, which is where the samplers are. Members of the
        // blocks bound above are skipped, as their data doesn't come from the parameter block.
        if (nBlock != -1 && GLuint(nBlock) != uGlobals)
            continue;
        TParameter p = {-1, eType, nArray, nElement};
        if (nElement > 0)
        {
            GLint nOffset = -1;
            if (nBlock != -1)
                g_GL.glGetActiveUniformsiv(m_uProgram, 1, &i, GL_UNIFORM_OFFSET, &nOffset);
            // A plain number outside the globals block keeps offset -1, and Writable then turns
            // its handle down.
            p.nOffset = nOffset;
            // Setters write at most the parameter's own bytes, which must lie in the block.
            if (nOffset >= 0 && int64_t(nOffset) + int64_t(nArray) * nElement > m_nGlobalsSize)
            {
                LogVerboseFailure("Shader parameter %s does not fit the parameter block (%lld bytes)\n", szName,
                                  int64_t(nOffset) + int64_t(nArray) * nElement);
                return Fail();
            }
        }
        else
        {
            // Samplers and images draw from one counter in the order GL lists them, so the first
            // gets unit 0, the next unit 1. SetTexture and SetUAV later pass this number to the
            // device as the slot.
            p.nOffset = nNextUnit++;
            g_GL.glUniform1i(nLocation, p.nOffset);
            for (TSamplerStateRecord& s : m_aSamplerStates)
                if (s.unit < 0 && std::strncmp(s.name, szName, 31) == 0)
                    s.unit = p.nOffset;
        }
        m_aNames.push_back(StrID(szName));
        m_aParameters.push_back(p);
    }
    // States whose sampler was not found still have a negative unit and go, along with those above
    // unit 15.
    std::erase_if(m_aSamplerStates, [](const TSamplerStateRecord& s) { return s.unit < 0 || s.unit > 15; });
    return true;
}

uint32_t GLShaderProgram::GetParameterHandle(StrID name, int32_t* pCount)
{
    for (size_t i = 0; i < m_aNames.size(); ++i)
        if (m_aNames[i] == name)
        {
            if (pCount)
                *pCount = m_aParameters[i].nArraySize;
            // Handles are the index plus one, which leaves 0 for a name not found; pCount is
            // untouched then. A rebuild fills the lists anew, so handles have to be asked for
            // again after it.
            return uint32_t(i + 1);
        }
    return 0;
}

GLShaderProgram::TParameter* GLShaderProgram::Writable(uint32_t hParameter)
{
    if (hParameter == 0 || hParameter > m_aParameters.size())
        return nullptr;
    TParameter& p = m_aParameters[hParameter - 1];
    // Lets through only numbers that live in the block. For samplers and images nOffset is a unit,
    // and writing there would overwrite some other parameter's bytes.
    return p.nElementSize > 0 && p.nOffset >= 0 ? &p : nullptr;
}

void GLShaderProgram::SetTexture(uint32_t hParameter, int32_t hTexture)
{
    if (hParameter == 0 || hParameter > m_aParameters.size() || !g_pRenderDevice)
        return;
    const TParameter& p = m_aParameters[hParameter - 1];
    // A handle to a number is ignored. The texture goes to the device at once and does not wait
    // for PrepareDraw, unlike the values in the block.
    if (p.nElementSize < 0)
        g_pRenderDevice->SetShaderResources(p.nOffset, hTexture, ssPixel);
}

void GLShaderProgram::SetUAV(uint32_t hParameter, int32_t hTexture, int32_t nAccess)
{
    if (hParameter == 0 || hParameter > m_aParameters.size() || !g_pRenderDevice)
        return;
    const TParameter& p = m_aParameters[hParameter - 1];
    if (p.nElementSize < 0)
        g_pRenderDevice->SetUAVs(p.nOffset, hTexture, nAccess);
}

void GLShaderProgram::SetParameterData(uint32_t hParameter, const void* pData, int32_t nRows)
{
    const TParameter* p = Writable(hParameter);
    if (!p || !pData || nRows <= 0)
        return;
    const int32_t nWords = p->nElementSize / 4;
    const int32_t nRowWords = nWords < 4 ? nWords : 4;
    // A row is at most four words. A 4x4 matrix has 16 words, so 4 rows per element; an array of 3
    // takes up to 12 rows, and a request for 20 is cut to 12 * 16 = 192 bytes. This is the limit
    // that Create checked against the block's size.
    const int64_t nMaxRows = int64_t(p->nArraySize) * (nWords / nRowWords);
    const int64_t nTaken = nRows < nMaxRows ? nRows : nMaxRows;
    std::memcpy(s_aBlock + p->nOffset, pData, size_t(nTaken) * size_t(nRowWords) * 4);
    s_bDirty = true;
}

void GLShaderProgram::SetParameterInt(uint32_t hParameter, int32_t nValue)
{
    if (const TParameter* p = Writable(hParameter))
    {
        // The four bytes are copied unconverted: a float parameter gets the integer's bits, not
        // its value. Of a vector or matrix only the first component changes.
        std::memcpy(s_aBlock + p->nOffset, &nValue, 4);
        s_bDirty = true;
    }
}

void GLShaderProgram::SetParameterRows(uint32_t hParameter, const void* pData, int32_t nRows)
{
    SetParameterData(hParameter, pData, nRows);
}

void GLShaderProgram::SetParameterBool(uint32_t hParameter, int32_t nValue)
{
    // Only the low byte counts: 0x101 becomes 1 and 0x100 becomes 0.
    SetParameterInt(hParameter, int32_t(uint8_t(nValue)));
}

void GLShaderProgram::Bind()
{
    // No GL call is made until PrepareDraw. The pointer is not owned; DropProgram clears it if the
    // program goes first.
    s_pCurrent = this;
}

void GLShaderProgram::CreateUniformRing()
{
    // The old state is overwritten, not freed, so a second call needs ReleaseUniformRing before
    // it.
    s_Ring = UniformRing();
    g_GL.glGenBuffers(1, &s_Ring.uBuffer);
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, s_Ring.uBuffer);
    // The function pointer is null where the driver has no buffer storage. With it the ring stays
    // mapped while the GPU reads from it, and the fences keep the two apart.
    if (g_GL.glBufferStorage)
    {
        g_GL.glBufferStorage(GL_UNIFORM_BUFFER, GLsizeiptr(uRingSize), nullptr,
                             GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_DYNAMIC_STORAGE_BIT);
        s_Ring.pMapped = static_cast<uint8_t*>(
            g_GL.glMapBufferRange(GL_UNIFORM_BUFFER, 0, GLsizeiptr(uRingSize),
                                  GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT |
                                      GL_MAP_FLUSH_EXPLICIT_BIT));
        // Takes off the error of a failed mapping, so that it isn't blamed on a later call.
        g_GL.glGetError();
    }
    if (!s_Ring.pMapped)
    {
        // Storage made immutable above cannot be respecified: start again on a new buffer.
        if (g_GL.glBufferStorage)
        {
            g_GL.glDeleteBuffers(1, &s_Ring.uBuffer);
            g_GL.glGenBuffers(1, &s_Ring.uBuffer);
            g_GL.glBindBuffer(GL_UNIFORM_BUFFER, s_Ring.uBuffer);
        }
        g_GL.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(uRingSize), nullptr, GL_DYNAMIC_DRAW);
    }
    GLint nAlignment = 256;
    g_GL.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &nAlignment);
    // Falls back to 256 when the driver reports nothing usable; PrepareDraw divides by this, so it
    // must not be 0.
    s_Ring.uAlignment = nAlignment > 0 ? uint64_t(nAlignment) : 256;
}

void GLShaderProgram::ReleaseUniformRing()
{
    // The fences are separate GL objects and don't go with the buffer. The blank state at the end
    // makes PrepareDraw skip uploads until a new ring is made.
    for (GLsync& f : s_Ring.aFences)
        if (f)
        {
            g_GL.glDeleteSync(f);
            f = nullptr;
        }
    if (s_Ring.uBuffer)
        g_GL.glDeleteBuffers(1, &s_Ring.uBuffer);
    s_Ring = UniformRing();
}

uint32_t GLShaderProgram::PrepareDraw()
{
    GLShaderProgram* p = s_pCurrent;
    // Without a bound program no upload takes place, and the colour mask comes back as 0.
    if (!p)
    {
        UseProgram(0);
        return 0;
    }
    const uint64_t uSize = uint64_t(p->m_nGlobalsSize);
    // A program whose block is larger than the range bound last reads this block's current
    // contents too, changed or not.
    if (uSize && s_Ring.uBuffer && (s_bDirty || s_Ring.uBound < uSize))
    {
        // Rounded up to the alignment: 300 bytes at an alignment of 256 take (300 + 255) / 256 *
        // 256 = 512.
        const uint64_t uStep = (uSize + s_Ring.uAlignment - 1) / s_Ring.uAlignment * s_Ring.uAlignment;
        // An upload that would touch or cross the end of its quarter moves to the next one. At
        // 0x3FFF00 a step of 0x100 ends exactly at 0x400000, which already counts as quarter 1, so
        // uPos never reaches the end of the ring.
        if (s_Ring.uPos / uRingQuarter != (s_Ring.uPos + uStep) / uRingQuarter)
        {
            const uint64_t uQuarter = s_Ring.uPos / uRingQuarter;
            if (s_Ring.aFences[uQuarter])
                g_GL.glDeleteSync(s_Ring.aFences[uQuarter]);
            // Placed when the quarter is left, after the draws that read from it were issued, so
            // its signal means that the GPU is done with all of them.
            s_Ring.aFences[uQuarter] = g_GL.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            const uint64_t uNext = (uQuarter + 1) % 4;
            s_Ring.uPos = uNext * uRingQuarter;
            // On the first lap the next quarter has no fence and nothing is waited for. Later the
            // wait keeps new data from overwriting what earlier draws still read; the flush bit
            // sends the fence itself to the GPU, without which it might never signal.
            if (GLsync f = s_Ring.aFences[uNext])
            {
                g_GL.glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, uFenceTimeoutNs);
                g_GL.glDeleteSync(f);
                s_Ring.aFences[uNext] = nullptr;
            }
        }
        g_GL.glBindBuffer(GL_UNIFORM_BUFFER, s_Ring.uBuffer);
        if (s_Ring.pMapped)
        {
            std::memcpy(s_Ring.pMapped + s_Ring.uPos, s_aBlock, size_t(uSize));
            g_GL.glFlushMappedBufferRange(GL_UNIFORM_BUFFER, GLintptr(s_Ring.uPos), GLsizeiptr(uSize));
        }
        else if (void* pDst = g_GL.glMapBufferRange(GL_UNIFORM_BUFFER, GLintptr(s_Ring.uPos), GLsizeiptr(uSize),
                                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT))
        {
            std::memcpy(pDst, s_aBlock, size_t(uSize));
            g_GL.glUnmapBuffer(GL_UNIFORM_BUFFER);
        }
        g_GL.glBindBufferRange(GL_UNIFORM_BUFFER, 0, s_Ring.uBuffer, GLintptr(s_Ring.uPos), GLsizeiptr(uSize));
        s_Ring.uBound = uSize;
        // The full step is added, not uSize, because glBindBufferRange demands an aligned offset
        // next time too.
        s_Ring.uPos += uStep;
        s_bDirty = false;
    }
    UseProgram(p->m_uProgram);
    // The mask is only handed back; applying it is left to the caller.
    return p->m_uColorMask;
}

void GLShaderProgram::UseProgram(uint32_t uProgram)
{
    if (uProgram == s_uGLCurrent)
        return;
    g_GL.glUseProgram(uProgram);
    s_uGLCurrent = uProgram;
}

void GLShaderProgram::Unbind()
{
    s_pCurrent = nullptr;
    UseProgram(0);
}

GLShaderProgram* GLShaderProgram::GetCurrent()
{
    return s_pCurrent;
}

uint8_t* GLShaderProgram::GetParameterBlock()
{
    return s_aBlock;
}

bool GLShaderProgram::IsParameterBlockDirty()
{
    return s_bDirty;
}

void GLShaderProgram::ReportCompileLog(const char* szTag, const char* pLog, size_t uLength,
                                       const ShaderFileMap* pIncludes)
{
    if (!pLog || !g_LogDebug.m_bEnabled)
        return;
    const char* p = pLog;
    const char* pEnd = pLog + uLength;
    while (p < pEnd && *p)
    {
        // The search is bounded by the log's length, so the last line needs neither a line break
        // nor a closing zero.
        const char* pLineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(pEnd - p)));
        if (!pLineEnd)
            pLineEnd = pEnd;
        const std::string sLine(p, pLineEnd);
        char szWord[256] = {}, szMessage[256] = {};
        int nFile = 0, nLine = 0;
        const bool bParsed =
            g_nGLVendor == glvNVIDIA
                ? std::sscanf(sLine.c_str(), "%d(%d) : %255[^\n]", &nFile, &nLine, szMessage) == 3
                : std::sscanf(sLine.c_str(), "%255s %d:%d: %255[^\n]", szWord, &nFile, &nLine, szMessage) == 4;
        // A line of another shape is logged as it came. The setting's value 2 silences only the
        // lines that were understood.
        if (!bParsed)
            KESH_LOG(g_LogDebug, "%.*s\n", int(sLine.size()), sLine.c_str());
        else if (Kesh::Vars::vell_ShowShaderCompilation.m_nValue != 2)
        {
            const char* szFile = pIncludes ? pIncludes->GetName(nFile) : nullptr;
            // Except for the ATI vendor the line number is lowered by one, so a reported 12 is
            // printed as 11. A file number without a name gets the placeholder.
            KESH_LOG(g_LogDebug, "%s(%d): [%s] %s\n", szFile ? szFile : "<unknown_src_file>",
                     g_nGLVendor == glvATI ? nLine : nLine - 1, szTag, szMessage);
        }
        p = pLineEnd;
        // Skips a whole run of line breaks, so blank lines are not logged.
        while (p < pEnd && *p == '\n')
            ++p;
    }
}

} // namespace Vell
