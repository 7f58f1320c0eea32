// vell-tool: the renderer's texts and asset files from the command line.
//
//   vell-tool key TEXT                   the shader key a text form gives: its flag words, vertex
//                                        format, free defines, the text composed back and the
//                                        compiler macros
//   vell-tool rsparse FILE [--map NAME=REGISTER]...
//                                        the render-state pairs and sampler-state records of an
//                                        effect text; with --map, sampler blocks take registers
//                                        from the map and blocks it lacks are skipped
//   vell-tool fx [--data DIR] [--link] [--stages DIR] [--d3d11] FILE [KEY]
//                                        preprocesses an effect for OpenGL as the shader cache
//                                        does (FILE as the engine names it, "Shaders/T.fx"),
//                                        writes ShaderPreprocessorTemp/ and dumps the record;
//                                        --link builds the program on a headless OpenGL 4.5
//                                        context and lists its parameters, units and samplers;
//                                        --stages writes the stages as the program hands them to
//                                        the driver (NAME.vert and NAME.frag, or NAME.comp);
//                                        --d3d11 compiles for Direct3D 11 instead
//   vell-tool cache [--data DIR] LIST OUT
//                                        the OpenGL shader cache of the variants in LIST (one
//                                        "File.fx|KEY" a line): records named by their MD5 and
//                                        index.preprocessed.txt, written into the folder OUT
//
// The root file system is the working folder; with --data DIR, DIR/Shaders and
// DIR/ProjectShaders are mounted as "Shaders" and "ProjectShaders" (reading) while copies go to
// the working folder.
//
//   vell-tool image FILE [--header]      what the image readers make of a file: size, format,
//                                        mips, dimension, block, bits and the levels that have
//                                        data; with --header, the texture header of its first
//                                        2048 bytes. A file that is no image exits 1.
//   vell-tool ssv FILE KEY               the value of a key in an SSV index
//   vell-tool hdrdb FOLDER OUT           a texture-header database of the textures below FOLDER,
//                                        named by their paths below it: OUT (the name table)
//                                        and OUT.headers
//
//   vell-tool vis MAPDIR --eye X,Y,Z --at X,Y,Z [--fov DEGREES] [--size W,H]
//                                        the cells a view sees on the map's height grid
//                                        (MAPDIR/height.grid): eye and target in metres, the
//                                        vertical field of view (60), a 4:3 view; the grid is
//                                        square unless --size gives its samples
//
// Exit codes: 0 done, 1 a text that gives no key or does not parse, an effect that does not
// preprocess, compile or link, a key not found or a file without a header, 2 usage or file
// errors.
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbHash.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsSsv.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureHeaders.h"
#include "Kesh/session/sesCameras.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reRenderStates.h"
#include "Vell/shaders/reShaderCompile.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/scene/reVisibility.h"
#include "Vell/shaders/reShaderRecord.h"
#include "platform/gl/plGLContext.h"
#include "../toolArgs.h"

namespace {

// Turns one subcommand per run into printed text or written files, and its outcome into the exit
// status. main picks the command by name and argument count, and each command checks the rest of
// its arguments, does its work and returns its own status. The effect commands mount the file
// systems, describe a variant from a file name and a key text, preprocess it into a record and
// hand that record to the dump, stage, link or cache step. The root file system, the OpenGL
// function table and the vendor number are process-wide state, so a command sets them up before
// the calls that depend on them.
constexpr const char* kUsage = "usage: vell-tool key TEXT\n"
                                "       vell-tool rsparse FILE [--map NAME=REGISTER]...\n"
                                "       vell-tool fx [--data DIR] [--link] [--stages DIR] [--d3d11] FILE [KEY]\n"
                                "       vell-tool cache [--data DIR] LIST OUT\n"
                                "       vell-tool image FILE [--header]\n"
                                "       vell-tool ssv FILE KEY\n"
                                "       vell-tool hdrdb FOLDER OUT\n"
                                "       vell-tool glprobe\n"
                                "       vell-tool vis MAPDIR --eye X,Y,Z --at X,Y,Z [--fov DEGREES] [--size W,H]\n";

// Returns 2 as well as printing, so a command can refuse its arguments with a plain return of this
// call.
int Usage()
{
    return ToolArgs::Refuse(kUsage);
}

// Parses the text into a key, prints the key's parts and then composes it back two ways: as key
// text and as macros. Exits 1 when the text has no key or the key cannot be composed; in the
// second case the flags are already printed but the macros are not.
int Key(const char* szText)
{
    Vell::ShaderKey key;
    if (!Vell::ParseShaderDefines(szText, key))
    {
        std::fprintf(stderr, "vell-tool: a key text starts at its first '|'\n");
        return 1;
    }
    std::printf("material flags: 0x%" PRIX64 "\n", key.m_uMaterialFlags);
    std::printf("pass flags: 0x%X\n", key.m_uPassFlags);
    std::printf("geometry flags: 0x%X\n", key.m_uGeometryFlags);
    std::printf("feature flags: 0x%X\n", key.m_uFeatureFlags);
    // Zero stands for no vertex format. A nonzero number without a name is still printed here, but
    // it makes ComposeText fail further down.
    const int32_t nFormat = key.GetVertexFormat();
    const char* szFormat = Vell::GetVertexFormatName(nFormat);
    if (nFormat)
        std::printf("vertex format: %d (%s)\n", nFormat, szFormat ? szFormat : "no such format");
    else
        std::printf("vertex format: none\n");
    std::printf("free defines: %s\n", key.m_Defines.IsEmpty() ? "(none)" : key.m_Defines.c_str());

    // The free defines can be of any length, so their size is added to a fixed 4096 characters for
    // the rest of the text. The string is filled with zeros and printed through c_str(), which
    // ends it at the first one.
    std::string sText(4096 + std::strlen(key.m_Defines.c_str()), '\0');
    if (!key.ComposeText(sText.data(), sText.size()))
    {
        std::printf("text: (the key cannot be composed: a define above %d characters or a vertex format "
                    "without a name)\n",
                    Vell::ShaderKey::nMaxDefineLength);
        return 1;
    }
    std::printf("text: %s\n", sText.c_str());
    std::string sDefines, sUnused;
    // ComposeDefines writes through this object into sDefines as "#define" lines. The second
    // string is there because the constructor takes two; nothing here reads it.
    Vell::TShaderDefsToFile composer(sDefines, sUnused);
    key.ComposeDefines(composer);
    std::printf("macros:\n");
    std::istringstream lines(sDefines);
    // "#define NAME DEFINITION" per line.
    for (std::string sLine; std::getline(lines, sLine);)
    {
        // The search starts at 8, the length of "#define " with its blank, so it finds the blank
        // after the name. For "#define FOO 1" nBlank is 11: substr(8, 3) gives FOO and substr(12)
        // gives 1. Further blanks stay part of the definition.
        const size_t nBlank = sLine.find(' ', 8);
        std::printf("  %s = %s\n", sLine.substr(8, nBlank - 8).c_str(), sLine.substr(nBlank + 1).c_str());
    }
    return 0;
}

// Prints one state value and ends the line. State values travel as 32-bit integers, and for float
// states those bits are a float, so the caller says which it is.
void PrintValue(int32_t nValue, bool bFloat)
{
    if (!bFloat)
    {
        std::printf("%d\n", nValue);
        return;
    }
    float f;
    // Copies the bits instead of converting the number: 0x3F800000 prints as 1, where a cast would
    // give 1065353216. memcpy does this without reading an int through a float pointer, which the
    // language does not allow.
    std::memcpy(&f, &nValue, sizeof(f));
    std::printf("0x%08X (%g)\n", uint32_t(nValue), double(f));
}

// Common output for rsparse, the record dump and the linked program, so their lists can be
// compared line by line. The arrays are borrowed from the caller; with a count of zero the pointer
// is not read.
void PrintStates(const Vell::TRenderStatePair* pPairs, int32_t nPairs, const Vell::TSamplerStateRecord* pRecords,
                 int32_t nRecords)
{
    std::printf("render states: %d\n", nPairs);
    for (int32_t i = 0; i < nPairs; ++i)
    {
        const char* szName = Vell::GetRenderStateName(pPairs[i].kind);
        // The name lookup may give null for a number it does not know, and printf must not get
        // null for %s, so a question mark stands in and the number still identifies the state.
        std::printf("  %s (%d) = ", szName ? szName : "?", pPairs[i].kind);
        PrintValue(pPairs[i].value, Vell::IsFloatRenderState(pPairs[i].kind));
    }
    std::printf("sampler states: %d\n", nRecords);
    for (int32_t i = 0; i < nRecords; ++i)
    {
        const Vell::TSamplerStateRecord& r = pRecords[i];
        const char* szName = Vell::GetSamplerStateName(r.kind);
        std::printf("  unit %d \"%s\" %s (%d) = ", r.unit, r.name, szName ? szName : "?", r.kind);
        PrintValue(r.value, Vell::IsFloatSamplerState(r.kind));
    }
}

// Reads the map options first and the file after them, so a bad argument ends in the usage text
// before the file is opened. The file comes straight from the given path; no file system is
// mounted for this command.
int RsParse(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    Vell::TextureRegisterMap map;
    bool bMap = false;
    // Options come in pairs after the file, hence the step of two. A last option without its value
    // fails the i + 1 test below and is refused.
    for (int i = 3; i < argc; i += 2)
    {
        const char* szEquals = i + 1 < argc && std::strcmp(argv[i], "--map") == 0 ? std::strchr(argv[i + 1], '=') : nullptr;
        if (!szEquals)
            return Usage();
        char* szEnd = nullptr;
        const long nRegister = std::strtol(szEquals + 1, &szEnd, 10);
        // The first test catches a missing number ("NAME="), the second one trailing characters
        // ("NAME=3x"). Both are refused, since strtol alone would take them as 0 and 3.
        if (szEnd == szEquals + 1 || *szEnd)
            return Usage();
        // The name is what stands before the first '='. "--map Diffuse=3" gives the entry Diffuse
        // with register 3, and a name given twice keeps its last register.
        map[std::string(argv[i + 1], size_t(szEquals - argv[i + 1]))] = int32_t(nRegister);
        bMap = true;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", argv[2]);
        return 2;
    }
    std::ostringstream text;
    // An empty file inserts no characters, which sets the fail bit of text, but str() still gives
    // an empty string and the parse goes ahead with that.
    text << in.rdbuf();

    Vell::TRenderStatePair* pPairs = nullptr;
    Vell::TSamplerStateRecord* pRecords = nullptr;
    int32_t nPairs = 0, nRecords = 0;
    // The string from str() is a temporary that lives until the whole condition is evaluated, long
    // enough for the parser to read it. A null map means that no --map was given, which is a
    // different request from a map that lacks a sampler block.
    if (!Vell::ParseRenderStates(text.str().c_str(), bMap ? &map : nullptr, pPairs, nPairs, pRecords, nRecords))
    {
        std::fprintf(stderr, "vell-tool: %s: the render states do not parse (an unknown value name, or "
                             "__DEFSAM without '(' or ',')\n",
                     argv[2]);
        return 1;
    }
    PrintStates(pPairs, nPairs, pRecords, nRecords);
    // The parser allocated both arrays for the caller, so they are given back to the same
    // allocator, after the last use in PrintStates.
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pRecords);
    return 0;
}


// The root file system over the working folder; with a data folder its Shaders and
// ProjectShaders folders are mounted under those names.
bool MountFileSystems(const char* szData)
{
    // ErrorText is null on success and a message otherwise, so the if body is the failure path.
    // The same pattern holds for the other calls of this kind below.
    if (Tamb::ErrorText e = FS::BuildFileSystemTree(nullptr))
    {
        std::fprintf(stderr, "vell-tool: no file systems: %s\n", e);
        return false;
    }
    if (!szData)
        return true;
    // With "--data game", the folder game/Shaders/ is mounted as "Shaders" and
    // game/ProjectShaders/ as "ProjectShaders". Both have to open: the first one that cannot be
    // created ends the command.
    for (const char* szName : {"Shaders", "ProjectShaders"})
    {
        Tamb::FileSystemPtr fs;
        const std::string sRoot = std::string(szData) + "/" + szName + "/";
        if (Tamb::ErrorText e = Tamb::CreateWinFS(fs, sRoot.c_str()))
        {
            std::fprintf(stderr, "vell-tool: cannot read %s: %s\n", sRoot.c_str(), e);
            return false;
        }
        FS::GetMainDispatch()->Mount(fs, szName);
    }
    return true;
}

// Counterpart of MountFileSystems: the mounted file systems are released while the root is still
// set, and the root goes last. Commands call it once they have finished reading through the mount
// tree.
void UnmountFileSystems()
{
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
}

// Builds the variant description that the preprocessor takes. Without a key text the key stays as
// it was constructed. The parse result is not looked at, so a key text handed in must hold a '|';
// Fx tests for that and Cache cuts its text at the bar.
Vell::TEffectDescr Describe(const char* szFile, const char* szKey)
{
    Vell::TEffectDescr d;
    d.m_Name = StrID(szFile);
    if (szKey)
        Vell::ParseShaderDefines(szKey, d.m_Key);
    return d;
}

// Prints a preprocessed OpenGL record in readable form. It returns nothing, so a record it cannot
// read shows in the output but does not change the exit status by itself.
void DumpRecord(const void* pRecord, size_t uSize)
{
    Vell::TGLEffectRecord r;
    if (!Vell::ReadGLEffectRecord(pRecord, uSize, r))
    {
        std::printf("record: %zu bytes, unreadable\n", uSize);
        return;
    }
    std::printf("record: %zu bytes, version 1\n", uSize);
    std::printf("colour outputs: 0x%X\n", r.uColorMask);
    PrintStates(r.aPairs.data(), int32_t(r.aPairs.size()), r.aSamplers.data(), int32_t(r.aSamplers.size()));
    std::printf("constant buffers: %zu\n", r.aConstantBuffers.size());
    for (const Vell::TConstantBufferRecord& b : r.aConstantBuffers)
        std::printf("  %s at %d\n", b.name, b.binding);
    // The length bounds the output through the precision of %.*s, so the text needs no closing
    // zero.
    std::printf("text: %u bytes\n%.*s\n", r.uTextLength, int(r.uTextLength), r.pText);
}

// The program of a record on a headless context: its parameters, units and samplers.
int Link(const void* pRecord, size_t uSize, const Vell::ShaderFileMap& files)
{
    // Declared before the program, so it is destroyed after it on every return path; deleting the
    // program's OpenGL objects needs the context.
    Plat::HeadlessGLContext context;
    std::string sMissing;
    if (!context.Create())
    {
        std::fprintf(stderr, "vell-tool: no OpenGL context: %s\n", context.GetError().c_str());
        return 2;
    }
    // Entry points can be looked up once a context exists, and the glGetString call for the vendor
    // goes through the table filled here. The order of context, functions, vendor and program
    // therefore has to stay. A driver that lacks a function exits 2, like a missing context, while
    // a program that does not link exits 1.
    if (!Vell::LoadGLFunctions(Vell::g_GL, Plat::GetEglProcAddress, &sMissing))
    {
        std::fprintf(stderr, "vell-tool: the driver lacks %s\n", sMissing.c_str());
        return 2;
    }
    Vell::g_nGLVendor = Vell::DetectGLVendor(reinterpret_cast<const char*>(Vell::g_GL.glGetString(GL_VENDOR)));
    Tamb::RefPtr<Vell::GLShaderProgram> p(Vell::GLShaderProgram::New());
    if (!p->Create(pRecord, uSize, &files))
    {
        std::fprintf(stderr, "vell-tool: the program does not link (the log says why)\n");
        return 1;
    }
    std::printf("program: globals block %d bytes\n", p->GetGlobalsSize());
    std::printf("parameters: %d\n", p->GetParameterCount());
    for (int32_t i = 0; i < p->GetParameterCount(); ++i)
    {
        const Vell::GLShaderProgram::TParameter& r = p->GetParameter(i);
        // A negative element size marks a parameter that sits on a texture unit, and nOffset is
        // then the unit number. For the others nOffset is a place in the globals block, printed
        // with array size times element size.
        if (r.nElementSize < 0)
            std::printf("  %s: unit %d, type 0x%04X\n", p->GetParameterName(i).c_str(), r.nOffset, r.uType);
        else
            std::printf("  %s: offset %d, type 0x%04X, %d x %d bytes\n", p->GetParameterName(i).c_str(), r.nOffset,
                        r.uType, r.nArraySize, r.nElementSize);
    }
    const std::vector<Vell::TSamplerStateRecord>& a = p->GetSamplerStates();
    PrintStates(p->GetRenderStates().data(), int32_t(p->GetRenderStates().size()), a.data(), int32_t(a.size()));
    // Drops the program explicitly while the context is still alive, after the last use of the
    // states borrowed from it.
    p.Reset();
    return 0;
}

// The stages as the program hands them to the driver, for outside validators.
bool WriteStages(const char* szFolder, const char* szFile, const void* pRecord, size_t uSize)
{
    Vell::TGLEffectRecord r;
    if (!Vell::ReadGLEffectRecord(pRecord, uSize, r))
        return false;
    std::string sBase = szFile;
    // Keeps the part after the last slash of either kind: "Shaders/T.fx" gives T.fx, and so the
    // files T.fx.vert and T.fx.frag. Without a slash find_last_of gives npos, npos + 1 wraps to 0
    // and the whole name stays.
    sBase = sBase.substr(sBase.find_last_of("/\\") + 1);
    const std::string sText(r.pText, r.uTextLength);
    const bool bCompute = sText.find("ComputeShader") != std::string::npos;
    const char* const aStages[][2] = {{"VertexShader", ".vert"}, {"FragmentShader", ".frag"}, {"ComputeShader", ".comp"}};
    for (const auto& stage : aStages)
    {
        // Skips the stages of the other kind. When the record's text mentions ComputeShader the
        // .comp file alone is written, otherwise the .vert and .frag files.
        if ((std::strcmp(stage[0], "ComputeShader") == 0) != bCompute)
            continue;
        const std::string sPath = std::string(szFolder) + "/" + sBase + stage[1];
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << Vell::GLShaderProgram::AssembleStageSource(stage[0], r.pText, r.uTextLength);
        // One test covers both a file that did not open and a write that failed. The stream does
        // not create folders, so the target folder has to exist.
        if (!out)
        {
            std::fprintf(stderr, "vell-tool: cannot write %s\n", sPath.c_str());
            return false;
        }
    }
    return true;
}

// Handles one effect variant. Arguments are checked before anything is mounted, and from then on
// the result is collected in nResult so that each path reaches UnmountFileSystems. The Direct3D
// branch returns on its own; the stage and link options are looked at on the OpenGL path.
int Fx(int argc, char** argv)
{
    const char* szData = nullptr;
    const char* szStages = nullptr;
    const char* szFile = nullptr;
    const char* szKey = nullptr;
    bool bLink = false, bD3D11 = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string sArg = argv[i];
        // An option that is the last argument has no value, fails the i + 1 test and falls through
        // to the refusal of unknown "--" words, so it is not taken for a file name. The
        // conditional picks which of the two pointers gets the value.
        if ((sArg == "--data" || sArg == "--stages") && i + 1 < argc)
            (sArg == "--data" ? szData : szStages) = argv[++i];
        else if (sArg == "--link")
            bLink = true;
        else if (sArg == "--d3d11")
            bD3D11 = true;
        else if (sArg.starts_with("--"))
            return Usage();
        else if (!szFile)
            szFile = argv[i];
        else if (!szKey)
            szKey = argv[i];
        else
            return Usage();
    }
    // A key without a '|' would parse to nothing and quietly give the plain variant, since
    // Describe does not look at the parse result. It is refused here instead.
    if (!szFile || (szKey && !std::strchr(szKey, '|')))
        return Usage();
    if (!MountFileSystems(szData))
        return 2;
    const Vell::TEffectDescr descr = Describe(szFile, szKey);
    int nResult = 0;
    if (bD3D11)
    {
        const uint64_t uSize = FS::GetFileSize(szFile, false);
        const void* pSource = nullptr;
        uint8_t* pOwned = nullptr;
        uint64_t uLength = 0;
        // A size of 0 covers a file that is missing as well as one that is empty; neither can be
        // compiled. LoadFile returns null on success, so a nonnull result also lands in the error
        // branch.
        if (uSize == 0 || FS::LoadFile(szFile, pSource, uLength, pOwned))
        {
            std::fprintf(stderr, "vell-tool: cannot read %s\n", szFile);
            nResult = 2;
        }
        else
        {
            // Switched on before the compile because a failed compile gets no message from this
            // function, just exit status 1.
            Debug::SetOutputDebugString(true);
            Vell::ShaderInclude include;
            include.AddFolder("Shaders");
            include.AddFolder("ProjectShaders");
            void* pRecord = nullptr;
            size_t uRecord = 0;
            if (Vell::CompileD3D11Effect(static_cast<const char*>(pSource), size_t(uLength), descr.m_Key, &include, 3,
                                         &pRecord, &uRecord, szFile))
                std::printf("record: %zu bytes, version 2\n", uRecord);
            else
                nResult = 1;
            Tamb::MemFree(pRecord);
            // The source is read through pSource, while pOwned is the buffer the caller has to
            // free. It may be null, which delete[] accepts, and it has to outlast the compile
            // above.
            delete[] pOwned;
        }
        UnmountFileSystems();
        return nResult;
    }

    // Filled by the preprocessor and handed on to Link with the record, so it has to live until
    // the program is built.
    Vell::ShaderFileMap files;
    void* pRecord = nullptr;
    size_t uSize = 0;
    if (!Vell::PreprocessGLEffect(descr, &files, pRecord, uSize, "Shaders/", "ProjectShaders/"))
    {
        std::fprintf(stderr, "vell-tool: %s does not preprocess (a missing file, a syntax error, an unknown state "
                             "value or a bad __DEFCBUFFER)\n",
                     szFile);
        nResult = 1;
    }
    else
    {
        DumpRecord(pRecord, uSize);
        if (szStages && !WriteStages(szStages, szFile, pRecord, uSize))
            nResult = 2;
        // Linking is skipped when writing the stages failed, so the status 2 from there is not
        // overwritten by the result of Link.
        if (bLink && nResult == 0)
        {
            Debug::SetOutputDebugString(true);
            nResult = Link(pRecord, uSize, files);
        }
    }
    // Reached after success and failure alike. The pointer starts as null, and the record must
    // stay until the dump, the stages and the link have read it.
    Tamb::MemFree(pRecord);
    UnmountFileSystems();
    return nResult;
}

// Writes one record file for each usable line of the list and gathers the index in memory. A
// variant that does not preprocess sets status 1 and the loop goes on, so one run reports all such
// lines; a failed write sets 2 and stops. Either way no index is written.
int Cache(int argc, char** argv)
{
    const char* szData = nullptr;
    std::vector<const char*> aArgs;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            szData = argv[++i];
        else
            aArgs.push_back(argv[i]);
    if (aArgs.size() != 2)
        return Usage();
    // Opened as an ordinary file, not through the mount tree, so --data has no effect on where the
    // list is looked for. The same holds for the output folder.
    std::ifstream list(aArgs[0]);
    if (!list)
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", aArgs[0]);
        return 2;
    }
    if (!MountFileSystems(szData))
        return 2;
    const std::string sOut = aArgs[1];
    std::string sIndex;
    std::unique_ptr<Tamb::IHash> pHash(Tamb::CreateMD5Hash());
    int nResult = 0;
    for (std::string sLine; std::getline(list, sLine);)
    {
        // getline cuts at the line feed, so a list with CRLF line ends would leave a carriage
        // return on the key text.
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        if (sLine.empty() || sLine[0] == '#')
            continue;
        // The key text keeps its leading bar, where parsing starts: "Shaders/T.fx|A|B" has its
        // first bar at 12 and splits into "Shaders/T.fx" and "|A|B". Without a bar substr takes
        // the whole line and the variant has no key.
        const size_t uBar = sLine.find('|');
        const std::string sName = sLine.substr(0, uBar);
        const Vell::TEffectDescr descr =
            Describe(sName.c_str(), uBar == std::string::npos ? nullptr : sLine.c_str() + uBar);
        Vell::ShaderFileMap files;
        void* pRecord = nullptr;
        size_t uSize = 0;
        if (!Vell::PreprocessGLEffect(descr, &files, pRecord, uSize, "Shaders/", "ProjectShaders/"))
        {
            std::fprintf(stderr, "vell-tool: %s does not preprocess\n", sLine.c_str());
            nResult = 1;
            continue;
        }
        // One hash object serves all the records, so Init has to restart it each time; otherwise a
        // digest would depend on the records before it. Equal records get equal names, so they
        // share one file and differ in their index lines.
        pHash->Init();
        pHash->Update(pRecord, uint32_t(uSize));
        pHash->Final();
        const std::string sRecord = pHash->GetDigestString();
        std::ofstream out(sOut + "/" + sRecord, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(pRecord), std::streamsize(uSize));
        // The stream has taken the bytes by now, so the record can go before the status is tested.
        // That keeps the break below from leaving it allocated.
        Tamb::MemFree(pRecord);
        if (!out)
        {
            std::fprintf(stderr, "vell-tool: cannot write into %s\n", sOut.c_str());
            nResult = 2;
            break;
        }
        std::string sKey(4096, '\0');
        descr.m_Key.ComposeText(sKey.data(), sKey.size());
        // The index holds the key as composed from the parsed form, not as the list spelled it.
        // c_str() cuts the 4096-character buffer at its first zero; appending the string itself
        // would bring the padding along.
        sIndex += sName + sKey.c_str() + "=" + sRecord + "\n";
    }
    // Written last and when every listed variant has its record. After a failure an index already
    // in the folder stays as it was, though record files written so far remain.
    if (nResult == 0)
    {
        std::ofstream index(sOut + "/index.preprocessed.txt", std::ios::binary | std::ios::trunc);
        index << sIndex;
        if (!index)
        {
            std::fprintf(stderr, "vell-tool: cannot write into %s\n", sOut.c_str());
            nResult = 2;
        }
    }
    UnmountFileSystems();
    return nResult;
}

// Reads a whole file by its ordinary path, without the mount tree, and prints the error itself, so
// callers just return their status. An empty file succeeds with an empty vector.
bool ReadFile(const char* szPath, std::vector<uint8_t>& bytes)
{
    std::ifstream in(szPath, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", szPath);
        return false;
    }
    // The stream buffer iterators give raw bytes; formatted reading would skip white space and
    // damage binary data.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes the whole block and replaces a file already there. The message is printed here, so a
// caller has nothing to add to a false result.
bool WriteFile(const std::string& sPath, Tamb::IBlock& block)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(block.GetData()), std::streamsize(block.GetSize()));
    if (!out)
        std::fprintf(stderr, "vell-tool: cannot write %s\n", sPath.c_str());
    return bool(out);
}

void PrintHeader(const Vell::TextureHeader& h)
{
    std::printf("header: %d x %d, %d mips, format %d (%s), data at %d, flags 0x%X\n", h.m_nWidth, h.m_nHeight,
                h.m_nMips, h.m_nFormat, Vell::GetPixelFormatName(h.m_nFormat), h.m_nDataOffset, uint32_t(h.m_nFlags));
}

// Prints what the image reader found and, on request, what the header parser finds in the start of
// the same bytes. A file can pass the first and fail the second: the image lines are then printed
// and the status is 1.
int Image(int argc, char** argv)
{
    const bool bHeader = argc == 4 && std::strcmp(argv[3], "--header") == 0;
    if (argc != 3 && !bHeader)
        return Usage();
    std::vector<uint8_t> bytes;
    if (!ReadFile(argv[2], bytes))
        return 2;
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, bytes.data(), bytes.size(), true);
    // A cube has six faces with a full mip chain each, so 9 mips make 54 levels; a 2D image has
    // one level per mip. Other dimensions count none, so they report 0 of 0 levels.
    const int32_t nLevels = info.m_nDimension == Vell::imgDimCube ? 6 * info.m_nMips
                            : info.m_nDimension == Vell::imgDim2D ? info.m_nMips
                                                                  : 0;
    int32_t nWithData = 0;
    for (int32_t i = 0; i < nLevels; ++i)
        nWithData += info.GetLevel(i).m_pData != nullptr;
    // Files without a DDS, JPEG, PNG or BMP start go to the TGA reader, which has no magic to go
    // by: what it makes of other bytes is an image only when it found the pixels.
    const bool bMagic = (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) ||
                        Vell::IsGenericImageStart(bytes.data(), bytes.size());
    // A known start is enough to go on, even when no level has data. Without one, at least one
    // level must have pixels; a text file that yields none ends here with status 1.
    if (!bMagic && nWithData == 0)
    {
        std::fprintf(stderr, "vell-tool: %s is not an image\n", argv[2]);
        return 1;
    }
    static const char* const s_aDimensions[] = {"none", "2D", "cube", "volume"};
    std::printf("size: %d x %d\n", info.m_nWidth, info.m_nHeight);
    std::printf("format: %d (%s)\n", info.m_nFormat, Vell::GetPixelFormatName(info.m_nFormat));
    std::printf("mips: %d\n", info.m_nMips);
    // The dimension comes from the file's reader and is used as an index, so it is clamped to the
    // four names.
    std::printf("dimension: %s\n", s_aDimensions[std::clamp(info.m_nDimension, 0, 3)]);
    std::printf("block: %d\n", info.m_nBlock);
    std::printf("bits: %d\n", info.m_nBits);
    std::printf("levels with data: %d of %d\n", nWithData, nLevels);
    if (!bHeader)
        return 0;
    Vell::TextureHeader h;
    // The parser gets at most the probe size even when the whole file is in memory, so the answer
    // is the one the first bytes alone give. A shorter file is passed with its own size.
    if (!Vell::CTextureHeaderManager::ParseHeader(bytes.data(), std::min<size_t>(bytes.size(), Vell::uTextureHeaderProbeBytes), h))
    {
        std::printf("header: none\n");
        return 1;
    }
    PrintHeader(h);
    return 0;
}

int Ssv(const char* szFile, const char* szKey)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(szFile, bytes))
        return 2;
    // This check gets the size of the data, while SsvFind below gets just the pointer, so the
    // header has to be accepted first. A file that is no index exits 2, a key that is not in it
    // exits 1.
    if (!Tamb::SsvParseHeader(bytes.data(), bytes.size()))
    {
        std::fprintf(stderr, "vell-tool: %s is no SSV index\n", szFile);
        return 2;
    }
    uint32_t uValue = 0;
    if (!Tamb::SsvFind(bytes.data(), szKey, uValue))
    {
        std::printf("%s: not found\n", szKey);
        return 1;
    }
    std::printf("%s = %u\n", szKey, uValue);
    return 0;
}

// Every texture file below the folder, parsed as the engine parses files it has no record of.
int HeaderDatabase(const char* szFolder, const char* szOut)
{
    std::string sRoot = szFolder;
    FS::EnsureTrailingSlash(sRoot);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, sRoot.c_str()))
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", szFolder);
        return 2;
    }
    // With the folder itself as root, the enumerated names are relative to it, and those same
    // names become the keys of the database. It also lets the header parser open a file by that
    // name.
    FS::SetRoot(fs);
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    FS::Enumerate(names, "", "*", true, &attrs, nullptr, nullptr, nullptr);
    static const char* const s_aTextures[] = {".dds", ".tga", ".ptc", ".jpg", ".qxt", ".hdr", ".bmp", ".png"};
    Vell::CTextureHeaderManager parser;
    std::map<std::string, Vell::TextureHeader> headers;
    // names and attrs run in parallel: attrs[i] belongs to names[i], and it is needed to leave out
    // a folder whose name ends like a texture.
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& s = names[i];
        const bool bTexture = std::any_of(std::begin(s_aTextures), std::end(s_aTextures), [&](const char* szExt) {
            const size_t n = std::strlen(szExt);
            // Compares the tail of the name without regard to case, so WALL.DDS counts. The size
            // test comes first: it keeps the pointer inside the string for short names and leaves
            // out a name that is nothing but an extension.
            return s.size() > n && strcasecmp(s.c_str() + s.size() - n, szExt) == 0;
        });
        Vell::TextureHeader h;
        // Files that fail to parse are named on standard error and left out, without changing the
        // exit status. The map keeps the entries sorted by name, whatever order the enumeration
        // gave.
        if (bTexture && !(attrs[i] & FS::faDirectory) && parser.GetHeader(StrID(s.c_str()), h))
            headers[s] = h;
        else if (bTexture && !(attrs[i] & FS::faDirectory))
            std::fprintf(stderr, "vell-tool: %s has no texture header\n", s.c_str());
    }
    FS::SetRoot(nullptr);
    Tamb::BlockPtr table, records;
    Tamb::CreateMemBlock(table, 4096);
    Tamb::CreateMemBlock(records, 4096);
    if (Tamb::ErrorText e = Vell::WriteTextureHeaderDatabase(headers, table, records))
    {
        std::fprintf(stderr, "vell-tool: %s\n", e);
        return 2;
    }
    // The records go next to the name table under the same name plus ".headers". When the table
    // cannot be written, the second file is not attempted.
    if (!WriteFile(szOut, *table) || !WriteFile(std::string(szOut) + ".headers", *records))
        return 2;
    std::printf("texture headers: %zu\n", headers.size());
    return 0;
}

// The OpenGL device on a small pixel buffer: its identity, a Fill and ReadImage round trip for
// every format it makes, the formats it refuses and the multisample modes it supports.
int GlProbe()
{
    std::string sError;
    // The device gets this surface as a raw pointer, so the surface is declared first and outlives
    // it on every return path.
    std::unique_ptr<Plat::GLSurface> pSurface(Plat::CreatePbufferGLSurface(64, 64, sError));
    if (!pSurface)
    {
        std::fprintf(stderr, "vell-tool: no OpenGL context: %s\n", sError.c_str());
        return 2;
    }
    std::unique_ptr<Vell::GLRenderDevice> pDevice(Vell::GLRenderDevice::New());
    pDevice->SetSurface(pSurface.get());
    if (!pDevice->Init())
    {
        std::fprintf(stderr, "vell-tool: the OpenGL device does not start (no OpenGL 4.5 core)\n");
        return 1;
    }
    Vell::RenderDevice& d = *pDevice;
    std::printf("GPU: %s\ndriver: %s\nshader model: %d\n", d.GetGpuName(), d.GetDriverVersion(), d.GetShaderModel());
    int nFailures = 0;
    for (int32_t nFormat = 0; nFormat <= Vell::nMaxPixelFormat; ++nFormat)
    {
        const Vell::TPixelFormatInfo* pInfo = Vell::GetPixelFormatInfo(nFormat);
        // Format numbers have gaps; a number without an entry is passed over without a line.
        if (!pInfo)
            continue;
        const char* szName = Vell::GetPixelFormatName(nFormat);
        // A refused format is listed but does not count as a failure, since drivers differ in what
        // they support.
        if (!d.IsFormatSupported(nFormat, 0))
        {
            std::printf("format %2d %-8s refused\n", nFormat, szName);
            continue;
        }
        const int32_t nBlock = pInfo->nBlock;
        // Bytes of one block: bits per pixel times the pixels in the block, divided by 8. A 4-bit
        // format with 4 x 4 blocks gives 4 * 16 / 8 = 8 bytes, an uncompressed 32-bit one gives 4.
        const uint32_t uBytes = uint32_t(pInfo->nBits) * uint32_t(nBlock * nBlock) / 8u;
        std::vector<uint8_t> aIn(uBytes), aOut(uBytes, 0xCD);
        // Gives the bytes 11, 22, 33 and so on up to FF; the sixteenth is 0x110, which the cast
        // cuts to 10. The pattern matters for compressed formats; the other branch overwrites it
        // with its first read.
        for (uint32_t i = 0; i < uBytes; ++i)
            aIn[i] = uint8_t(0x11 * (i + 1));
        int32_t h = -1;
        if (nBlock > 1)
        {
            // Compressed: one block up and back (the driver may re-encode it, so compare with
            // a second read of the same level).
            h = d.CreateTexture2D(4, 4, 1, 1, nFormat, 0, nullptr);
            d.UpdateImage(h, 0, 0, 0, 0, 4, 4, int32_t(uBytes), aIn.data());
            d.ReadImage(h, 0, 0, 0, 0, 4, 4, int32_t(uBytes), aIn.data());
        }
        else
        {
            Vell::TRenderTargetDesc desc;
            desc.name = StrID("probe");
            desc.width = desc.height = 4;
            desc.format = nFormat;
            // Readable because the pixels are read back below; depth formats need the
            // depth-stencil flag in addition.
            desc.flags = int32_t(Vell::rtfReadable) | (Vell::IsDepthPixelFormat(nFormat) ? int32_t(Vell::rtfDepthStencil) : 0);
            h = d.CreateRenderTarget(desc);
            // Zero, then ones in every channel of that format's kind.
            d.Fill(h, 0, 0, 0, 0, 0, 0);
            // Keeps a pixel as it is after the fill with zeros, for comparison with the one read
            // after the fill with ones.
            d.ReadImage(h, 0, 0, 1, 1, 1, 1, int32_t(uBytes), aIn.data());
            d.Fill(h, 0, 0, 1, 1, 1, 1);
        }
        d.ReadImage(h, 0, 0, 0, 0, nBlock, nBlock, int32_t(uBytes), aOut.data());
        // The two kinds are judged in opposite ways. A compressed block passes when both reads
        // agree. An uncompressed format passes when the two fills read differently, as with 00 and
        // then FF in an 8-bit normalised channel. A resource that was not created fails in both
        // cases.
        const bool bOk = h >= 0 && (nBlock > 1 ? aIn == aOut : aIn != aOut);
        nFailures += !bOk;
        std::printf("format %2d %-8s %s:", nFormat, szName, bOk ? "round trip" : "FAILED");
        for (uint8_t u : aOut)
            std::printf(" %02X", u);
        std::printf("\n");
        d.DestroyResource(h);
    }
    for (int32_t nMode = 0; nMode < Vell::nMultisampleModes; ++nMode)
        std::printf("multisample mode %d: %s\n", nMode, d.IsMultisampleModeSupported(nMode) ? "supported" : "not supported");
    // The device goes while its surface still exists; the surface follows at the end of the
    // function.
    pDevice.reset();
    return nFailures ? 1 : 0;
}

// "x,y,z" (or "w,h" with two values) as numbers; false unless every value parses.
bool ParseNumbers(const char* sz, float* pOut, int nCount)
{
    for (int i = 0; i < nCount; ++i)
    {
        char* pEnd = nullptr;
        pOut[i] = std::strtof(sz, &pEnd);
        // Refuses a missing number, infinity and NaN, and a wrong separator: a comma has to follow
        // each value but the last, which has to end the text. With three values "1,2" fails at the
        // second and "1,2,3,4" at the third. Values before the failing one are already stored in
        // pOut.
        if (pEnd == sz || !std::isfinite(pOut[i]) || *pEnd != (i + 1 < nCount ? ',' : '\0'))
            return false;
        sz = pEnd + 1;
    }
    return true;
}

// Runs from the arguments over the height file to the grid, the camera, the frustum and the cell
// tree, then prints one line per cell. Each stage returns on failure, so a later one can rely on
// what came before: finite numbers, a grid that matches its samples and an eye apart from its
// target.
int Vis(int argc, char** argv)
{
    const char* szMap = argv[2];
    float eye[3], at[3], size[2] = {0.0f, 0.0f}, fFov = 60.0f;
    bool bEye = false, bAt = false;
    // Takes the options in pairs. An unknown name leaves bOk false and is refused like a bad
    // value. The loop does not see a last argument without a partner; the remainder test after it
    // catches that one.
    for (int i = 3; i + 1 < argc; i += 2)
    {
        const char* a = argv[i];
        bool bOk = false;
        if (!std::strcmp(a, "--eye"))
            bOk = bEye = ParseNumbers(argv[i + 1], eye, 3);
        else if (!std::strcmp(a, "--at"))
            bOk = bAt = ParseNumbers(argv[i + 1], at, 3);
        else if (!std::strcmp(a, "--fov"))
            bOk = ParseNumbers(argv[i + 1], &fFov, 1) && fFov > 0.0f && fFov < 180.0f;
        else if (!std::strcmp(a, "--size"))
            bOk = ParseNumbers(argv[i + 1], size, 2) && size[0] >= 1.0f && size[1] >= 1.0f && size[0] <= 65536.0f &&
                  size[1] <= 65536.0f;
        if (!bOk)
        {
            std::fprintf(stderr, "vell-tool: vis: bad %s %s\n", a, argv[i + 1]);
            return 2;
        }
    }
    if (!bEye || !bAt || (argc - 3) % 2 != 0)
        return Usage();

    std::string sRoot = szMap;
    FS::EnsureTrailingSlash(sRoot);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, sRoot.c_str()))
    {
        std::fprintf(stderr, "vell-tool: cannot read %s\n", szMap);
        return 2;
    }
    // Through the mount tree, which undoes the grid's page compression.
    if (!MountFileSystems(nullptr))
        return 2;
    // The map folder gets a name in the mount tree, so the open below goes through the tree and
    // not directly to the folder.
    FS::GetMainDispatch()->Mount(fs, "vismap");
    std::vector<uint16_t> aHeights;
    Tamb::BlockPtr block;
    Tamb::ErrorText err = FS::Open(block, "vismap/height.grid", FS::OpenFlagsRead);
    const uint64_t uBytes = err ? 0 : block->GetSize();
    // Samples are 16 bits wide, so an odd byte count cannot be a grid. The upper limit of 4 GiB is
    // tested before the resize, so a huge file does not turn into a huge allocation.
    if (!err && (uBytes % 2 != 0 || uBytes > (uint64_t(1) << 32)))
        err = "size";
    if (!err)
    {
        aHeights.resize(size_t(uBytes / 2));
        err = block->Read(0, aHeights.data(), uBytes);
    }
    // The open file is let go before the file systems it came from. The error is tested after the
    // unmount, so the success and failure paths share one teardown.
    block = nullptr;
    UnmountFileSystems();
    if (err)
    {
        std::fprintf(stderr, "vell-tool: %sheight.grid: %s\n", sRoot.c_str(), err);
        return 2;
    }
    Vell::HeightGrid grid;
    if (size[0] > 0.0f)
        grid.nWidth = int32_t(size[0]), grid.nHeight = int32_t(size[1]);
    else
    {
        // Rounds the root to the nearest side: 263169 samples give 513. When the count is no
        // square the product test below refuses it, as with 1000 samples, where 32 x 32 makes
        // 1024.
        grid.nWidth = grid.nHeight = int32_t(std::lround(std::sqrt(double(aHeights.size()))));
    }
    grid.nStride = grid.nWidth;
    // The grid borrows the samples, so aHeights must stay alive and unresized as long as the grid
    // is in use.
    grid.pHeights = aHeights.data();
    // Multiplied in 64 bits, because 65536 x 65536 does not fit into 32. The empty test is needed
    // on its own: 0 x 0 equals zero samples and would pass the comparison.
    if (uint64_t(grid.nWidth) * uint64_t(grid.nHeight) != aHeights.size() || aHeights.empty())
    {
        std::fprintf(stderr, "vell-tool: %sheight.grid: %zu samples are not a %d x %d grid\n", sRoot.c_str(),
                     aHeights.size(), grid.nWidth, grid.nHeight);
        return 2;
    }

    Vell::Camera cam;
    LookAtFrame f;
    const Vec3 vEye{eye[0], eye[1], eye[2]}, vAt{at[0], at[1], at[2]};
    // Equal points leave no viewing direction to build the frame from.
    if (vEye.x == vAt.x && vEye.y == vAt.y && vEye.z == vAt.z)
    {
        std::fprintf(stderr, "vell-tool: vis: the eye is the target\n");
        return 2;
    }
    // Straight up or down: the view's up is y.
    const bool bVertical = vEye.x == vAt.x && vEye.y == vAt.y;
    // z is up in the world. For a view along z that vector would be parallel to the direction and
    // give no sideways axis, which is why y takes over there.
    BuildLookAtFrame(&f, vEye, vAt, bVertical ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f});
    // The camera's rotation holds the axes as rows, in the order right, up, forward.
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        cam.m_frame.m_aRot[r][0] = aRows[r].x;
        cam.m_frame.m_aRot[r][1] = aRows[r].y;
        cam.m_frame.m_aRot[r][2] = aRows[r].z;
    }
    cam.m_frame.SetPosition(vEye.x, vEye.y, vEye.z);
    cam.m_fAspect = 4.0f / 3.0f;
    // Turns the vertical field of view into the horizontal one that the camera takes. Multiplying
    // by pi / 360 gives half the angle in radians; its tangent is scaled by the aspect. For 60
    // degrees: tan 30 is 0.577, times 4/3 is 0.770, whose arc tangent is 37.6 degrees, so the
    // horizontal angle is about 75.2.
    cam.m_fFovXTarget = 2.0f * std::atan(std::tan(fFov * 3.14159265f / 360.0f) * cam.m_fAspect);
    cam.UpdateFov();
    cam.UpdateMatrices();
    Vell::Frustum frustum;
    // Taken from the camera after its field of view and matrices are updated, so the planes match
    // the position, rotation and angle set above.
    frustum.SetFromCamera(cam);

    Vell::VisibilityTree tree;
    if (!tree.Create(grid))
    {
        std::fprintf(stderr, "vell-tool: vis: no cell tree for a %d x %d grid\n", grid.nWidth, grid.nHeight);
        return 1;
    }
    Vell::VisViewInput in;
    // The input holds a pointer to the frustum, which must therefore stay alive through
    // BuildVisibleCells.
    in.pFrustum = &frustum;
    in.vCamera = vEye;
    in.fDetailDistance2 = 30625.0f;
    std::vector<Vell::VisCell> cells;
    tree.BuildVisibleCells(in, cells);
    std::printf("grid %d x %d, %d cells a side, %d levels\n", grid.nWidth, grid.nHeight, tree.GetCellsPerSide(),
                tree.GetLevelCount());
    std::printf("eye %.2f,%.2f,%.2f at %.2f,%.2f,%.2f fov %.1f\n", eye[0], eye[1], eye[2], at[0], at[1], at[2],
                double(fFov));
    std::printf("%zu cells (x y size flags lowest highest; flags 1 visible, 2 detail, 4 box, 8 listed)\n",
                cells.size());
    // The flags are printed as their sum, so 11 means visible, detail and listed (1 + 2 + 8).
    for (const Vell::VisCell& c : cells)
        std::printf("%d %d %d %u %.2f %.2f\n", c.x, c.y, c.nSize, unsigned(c.uFlags), double(c.fLowest),
                    double(c.fHighest));
    tree.Destroy();
    return 0;
}

} // namespace

// Help is answered first, then the command name and the argument count choose the function.
// Commands with a fixed form need the exact count, so "ssv FILE" without a key falls through to
// the usage text; the others need at least one argument and check the rest themselves.
int main(int argc, char** argv)
{
    // No options are listed and the flag says that the commands check their own, so this call
    // answers help alone. It returns 0 after printing help and -1 to go on, hence the test for
    // zero or more. Help is found at any position, even where a command expects a value.
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}, true); nExit >= 0)
        return nExit;
    if (argc == 3 && std::strcmp(argv[1], "key") == 0)
        return Key(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "rsparse") == 0)
        return RsParse(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "fx") == 0)
        return Fx(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "cache") == 0)
        return Cache(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "image") == 0)
        return Image(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "ssv") == 0)
        return Ssv(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "hdrdb") == 0)
        return HeaderDatabase(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "glprobe") == 0)
        return GlProbe();
    if (argc >= 3 && std::strcmp(argv[1], "vis") == 0)
        return Vis(argc, argv);
    // Reached for no command, an unknown one or a wrong number of arguments; all of them exit 2.
    return Usage();
}
