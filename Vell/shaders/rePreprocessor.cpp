#include "Vell/shaders/rePreprocessor.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <mcpp_lib.h>
}

#if defined(__SANITIZE_ADDRESS__)
#define KESH_MCPP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_MCPP_LSAN 1
#endif
#endif
#ifdef KESH_MCPP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/shaders/reShaderRecord.h"

namespace Vell {

namespace {

// The C library's stream functions: the preprocessor's behaviour without the engine.
FILE* StdStream(int nStream)
{
    return nStream == ppsOutput ? stdout : stderr;
}
int StdPutChar(int c, int nStream)
{
    return std::fputc(c, StdStream(nStream));
}
int StdPutString(const char* sz, int nStream)
{
    return std::fputs(sz, StdStream(nStream));
}
int StdPrintf(int nStream, const char* szFormat, va_list args)
{
    return std::vfprintf(StdStream(nStream), szFormat, args);
}
int StdClose(intptr_t h)
{
    return std::fclose(reinterpret_cast<FILE*>(h));
}
intptr_t StdOpen(const char* szPath, const char* szMode)
{
    return reinterpret_cast<intptr_t>(std::fopen(szPath, szMode));
}
int StdError(intptr_t h)
{
    return std::ferror(reinterpret_cast<FILE*>(h));
}
char* StdGets(char* p, int n, intptr_t h)
{
    return std::fgets(p, n, reinterpret_cast<FILE*>(h));
}
long StdTell(intptr_t h)
{
    return std::ftell(reinterpret_cast<FILE*>(h));
}
int StdSeek(intptr_t h, long nOffset, int nOrigin)
{
    return std::fseek(reinterpret_cast<FILE*>(h), nOffset, nOrigin);
}
int StdIsDirectory(const char* szPath, int* pbDirectory)
{
    struct stat st;
    if (::stat(szPath, &st) != 0)
        return -1;
    *pbDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return 0;
}

// The output streams of the current run; empty outside a run.
Tamb::BlockPtr s_aBlocks[3];
Tamb::WriteStreamPtr s_aStreams[3];
std::string s_sFormatBuffer;

// An open file: its bytes in memory and the read position. Closed entries stay in place so
// that the handles of later files keep naming them.
struct OpenFile
{
    Tamb::BlockPtr block;
    uint64_t uPos = 0;
};
std::vector<OpenFile> s_aOpenFiles;

OpenFile* FindFile(int32_t hFile)
{
    if (hFile <= 0 || size_t(hFile) > s_aOpenFiles.size() || !s_aOpenFiles[size_t(hFile - 1)].block)
        return nullptr;
    return &s_aOpenFiles[size_t(hFile - 1)];
}

int WriteStream(int nStream, const void* p, size_t n)
{
    if (nStream < 0 || nStream > 2 || !s_aStreams[nStream])
        return -1;
    return s_aStreams[nStream]->Write(p, n) ? -1 : int(n);
}

int EnginePutChar(int c, int nStream)
{
    const char ch = char(c);
    return WriteStream(nStream, &ch, 1) < 0 ? EOF : c & 0xFF;
}
int EnginePutString(const char* sz, int nStream)
{
    return WriteStream(nStream, sz, std::strlen(sz)) < 0 ? EOF : 0;
}
int EnginePrintf(int nStream, const char* szFormat, va_list args)
{
    if (nStream < 0 || nStream > 2 || !s_aStreams[nStream])
        return -1;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, szFormat, copy);
    va_end(copy);
    if (n < 0)
        return n;
    s_sFormatBuffer.resize(size_t(n) + 1);
    std::vsnprintf(s_sFormatBuffer.data(), s_sFormatBuffer.size(), szFormat, args);
    s_sFormatBuffer.resize(size_t(n));
    // The file names of line markers come in quotes, made from the working folder "."; the
    // code text names them as the engine does.
    if (nStream == ppsOutput)
        for (size_t u = s_sFormatBuffer.find("\"./"); u != std::string::npos; u = s_sFormatBuffer.find("\"./", u + 1))
            s_sFormatBuffer.erase(u + 1, 2);
    return WriteStream(nStream, s_sFormatBuffer.data(), s_sFormatBuffer.size()) < 0 ? -1 : int(s_sFormatBuffer.size());
}
int EngineClose(intptr_t h)
{
    return PreprocessorIO::Close(int32_t(h));
}
intptr_t EngineOpen(const char* szPath, const char* szMode)
{
    return PreprocessorIO::Open(szPath, szMode);
}
int EngineError(intptr_t h)
{
    return PreprocessorIO::Error(int32_t(h));
}
char* EngineGets(char* p, int n, intptr_t h)
{
    return PreprocessorIO::Gets(p, n, int32_t(h));
}
long EngineTell(intptr_t h)
{
    return long(PreprocessorIO::Tell(int32_t(h)));
}
int EngineSeek(intptr_t h, long nOffset, int nOrigin)
{
    return PreprocessorIO::Seek(int32_t(h), nOffset, nOrigin);
}
int EngineIsDirectory(const char* szPath, int* pbDirectory)
{
    int32_t b = 0;
    const int32_t n = PreprocessorIO::Stat(szPath, &b);
    *pbDirectory = b;
    return n;
}

// A path the preprocessor made ("./" + an engine path) as the engine names it; null for the
// system folders it looks in on its own (absolute paths).
const char* EnginePath(const char* szPath)
{
    if (!szPath || szPath[0] == '/')
        return nullptr;
    while (szPath[0] == '.' && szPath[1] == '/')
        szPath += 2;
    return szPath;
}

// The preprocessor's output calls.
int McppPutChar(int c, OUTDEST od)
{
    return g_PreprocessorIOHooks.pfnPutChar(c, od);
}
int McppPutString(const char* sz, OUTDEST od)
{
    return g_PreprocessorIOHooks.pfnPutString(sz, od);
}
int McppPrintf(OUTDEST od, const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    const int n = g_PreprocessorIOHooks.pfnPrintf(od, szFormat, args);
    va_end(args);
    return n;
}

std::mutex s_RunLock;

} // namespace

PreprocessorIOHooks g_PreprocessorIOHooks = {StdPutChar, StdPutString, StdPrintf, StdClose, StdOpen,
                                             StdError,   StdGets,      StdTell,   StdSeek,  StdIsDirectory};

void PreprocessorIOHooks::UseEngineEntries()
{
    *this = {EnginePutChar, EnginePutString, EnginePrintf, EngineClose, EngineOpen,
             EngineError,   EngineGets,      EngineTell,   EngineSeek,  EngineIsDirectory};
}

int32_t ShaderFileMap::GetNumber(const std::string& sName)
{
    for (size_t i = 0; i < m_aNames.size(); ++i)
        if (m_aNames[i] == sName)
            return int32_t(i);
    m_aNames.push_back(sName);
    return int32_t(m_aNames.size() - 1);
}

const char* ShaderFileMap::GetName(int32_t nNumber) const
{
    return nNumber >= 0 && size_t(nNumber) < m_aNames.size() ? m_aNames[size_t(nNumber)].c_str() : nullptr;
}

namespace PreprocessorIO {

int32_t Open(const char* szPath, const char* szMode)
{
    if (!szPath || !szMode)
        return 0;
    const uint32_t uFlags = szMode[0] == 'r'   ? uint32_t(FS::OpenFlagsRead)
                            : szMode[0] == 'w' ? uint32_t(FS::OpenFlagsWriteWhole)
                                               : uint32_t(FS::OpenWrite | FS::OpenCreate);
    Tamb::BlockPtr block;
    if (FS::Open(block, szPath, uFlags) || !block || Tamb::LoadBlockToMemory(block))
        return 0;
    s_aOpenFiles.push_back({block, 0});
    return int32_t(s_aOpenFiles.size());
}

int32_t Close(int32_t hFile)
{
    if (hFile == 0)
        return 0;
    OpenFile* pFile = FindFile(hFile);
    if (!pFile)
        return -1;
    pFile->block.Reset();
    while (!s_aOpenFiles.empty() && !s_aOpenFiles.back().block)
        s_aOpenFiles.pop_back();
    return 1;
}

char* Gets(char* pBuffer, int32_t nSize, int32_t hFile)
{
    OpenFile* pFile = FindFile(hFile);
    if (!pFile || !pBuffer || nSize < 1)
        return nullptr;
    const uint64_t uFileSize = pFile->block->GetSize();
    if (pFile->uPos >= uFileSize)
        return nullptr;
    const uint64_t uRead = std::min<uint64_t>(uint64_t(nSize), uFileSize - pFile->uPos + 1) - 1;
    if (pFile->block->Read(pFile->uPos, pBuffer, uRead))
        return nullptr;
    const void* pNewline = std::memchr(pBuffer, '\n', size_t(uRead));
    const uint64_t uTaken = pNewline ? uint64_t(static_cast<const char*>(pNewline) - pBuffer + 1) : uRead;
    pBuffer[uTaken] = 0;
    pFile->uPos += uTaken;
    return pBuffer;
}

int32_t Seek(int32_t hFile, int64_t nOffset, int32_t nOrigin)
{
    OpenFile* pFile = FindFile(hFile);
    if (!pFile)
        return -3;
    const int64_t nSize = int64_t(pFile->block->GetSize());
    const int64_t nBase = nOrigin == 0 ? 0 : nOrigin == 1 ? int64_t(pFile->uPos) : nOrigin == 2 ? nSize : -1;
    if (nBase < 0)
        return 0;
    if (nOffset < -nBase || nOffset >= nSize - nBase)
        return -2;
    pFile->uPos = uint64_t(nBase + nOffset);
    return 0;
}

int64_t Tell(int32_t hFile)
{
    const OpenFile* pFile = FindFile(hFile);
    return pFile ? int64_t(pFile->uPos) : -1;
}

int32_t Error(int32_t hFile)
{
    return FindFile(hFile) ? 0 : -1;
}

int32_t Stat(const char* szPath, int32_t* pbDirectory)
{
    uint32_t uAttributes = 0;
    if (!szPath || !pbDirectory || FS::GetAttributes(uAttributes, szPath))
        return -1;
    *pbDirectory = (uAttributes & FS::faDirectory) ? 1 : 0;
    return 0;
}

} // namespace PreprocessorIO

char* RunShaderPreprocessor(const TEffectDescr& descr, const char* szPrefix, const char* szMainFolder,
                            const char* szSecondFolder, bool bLineMarkers)
{
    const char* szName = descr.m_Name.c_str();
    std::string sDefines, sOutName = szName;
    TShaderDefsToFile composer(sDefines, sOutName);
    if (!descr.m_Key.ComposeDefines(composer))
        return nullptr;
    sDefines += szPrefix ? szPrefix : "";

    // "#define NAME DEFINITION" lines as "NAME=DEFINITION" arguments ("NAME" without one).
    std::vector<std::string> aDefines;
    for (size_t u = 0; u < sDefines.size();)
    {
        size_t uEnd = sDefines.find('\n', u);
        if (uEnd == std::string::npos)
            uEnd = sDefines.size();
        std::string sLine = sDefines.substr(u, uEnd - u);
        u = uEnd + 1;
        sLine = sLine.size() > 8 ? sLine.substr(8, 1023) : std::string();
        const size_t uBlank = sLine.find(' ');
        if (uBlank != std::string::npos && sLine.find_first_not_of(' ', uBlank) != std::string::npos)
            sLine[uBlank] = '=';
        aDefines.push_back(sLine);
    }

    const std::string sMain = szMainFolder ? szMainFolder : "", sSecond = szSecondFolder ? szSecondFolder : "";
    const bool bHasFolder = std::strpbrk(szName, "/\\") != nullptr;
    const std::string sInput = bHasFolder ? szName : sMain + szName;
    const size_t uCut = sOutName.find_last_of("/\\");
    const std::string sOutput =
        "ShaderPreprocessorTemp/" + (uCut == std::string::npos ? sOutName : sOutName.substr(uCut + 1));

    // The preprocessor library fails badly (it frees a stale file list) when its input cannot
    // be opened after an earlier run: a missing input ends here.
    uint32_t uAttributes = 0;
    if (FS::GetAttributes(uAttributes, sInput.c_str()) || (uAttributes & FS::faDirectory))
        return nullptr;

    std::lock_guard<std::mutex> lock(s_RunLock);
    for (int i = 0; i < 3; ++i)
    {
        Tamb::CreateMemBlock(s_aBlocks[i], 256);
        Tamb::CreateWriteBlockStream(s_aStreams[i], s_aBlocks[i]);
    }
    g_PreprocessorIOHooks.UseEngineEntries();
    mcpp_set_out_func(McppPutChar, McppPutString, McppPrintf);

    std::vector<const char*> aArgs = {"mcpp", "-@std", sInput.c_str(), "-I", sMain.c_str(), "-I", sSecond.c_str()};
    if (!bLineMarkers)
        aArgs.push_back("-P");
    for (const std::string& s : aDefines)
    {
        aArgs.push_back("-D");
        aArgs.push_back(s.c_str());
    }
    aArgs.push_back(nullptr);
    const int nResult = mcpp_lib_main(int(aArgs.size() - 1), const_cast<char**>(aArgs.data()));

    char* szText = nullptr;
    Tamb::IBlock* pOut = s_aBlocks[0].Get();
    if (nResult == 0 && pOut)
    {
        const size_t uSize = size_t(pOut->GetSize());
        // The folder of the copies is made when a copy finds it missing (the root may have
        // changed since the last run), not looked up before every run.
        Tamb::BlockPtr copy;
        if (FS::Open(copy, sOutput.c_str(), FS::OpenFlagsWriteWholeReadBack) || !copy)
        {
            copy.Reset();
            if (!FS::Exists("ShaderPreprocessorTemp"))
                FS::CreateDirectory("ShaderPreprocessorTemp");
            if (FS::Open(copy, sOutput.c_str(), FS::OpenFlagsWriteWholeReadBack))
                copy.Reset();
        }
        if (copy && !copy->SetSize(uSize))
        {
            if (uSize)
                copy->Write(0, pOut->GetData(), uSize);
            copy->Flush();
        }
        szText = static_cast<char*>(Tamb::MemAlloc(uSize + 1));
        if (szText)
        {
            if (uSize)
                std::memcpy(szText, pOut->GetData(), uSize);
            szText[uSize] = 0;
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        s_aStreams[i].Reset();
        s_aBlocks[i].Reset();
    }
    // Files the preprocessor left open on an error path.
    s_aOpenFiles.clear();
    return szText;
}

bool PreprocessGLEffect(const TEffectDescr& descr, ShaderFileMap* pFileMap, void*& pRecord, size_t& uSize,
                        const char* szMainFolder, const char* szSecondFolder)
{
    char* szStates =
        RunShaderPreprocessor(descr, "#define RENDER_STATE\n#define GLSL\n", szMainFolder, szSecondFolder, false);
    if (!szStates)
        return false;
    char* szCode = RunShaderPreprocessor(descr, "#define GLSL\n", szMainFolder, szSecondFolder, pFileMap != nullptr);
    const bool bBuilt = szCode && BuildGLEffectRecord(szStates, szCode, pFileMap, pRecord, uSize);
    Tamb::MemFree(szStates);
    Tamb::MemFree(szCode);
    return bBuilt;
}

} // namespace Vell

// The preprocessor library's file calls, renamed at build time (see Vell/CMakeLists.txt).
extern "C" {

FILE* kesh_mcpp_fopen(const char* szPath, const char* szMode)
{
    const char* szEngine = Vell::EnginePath(szPath);
    return szEngine ? reinterpret_cast<FILE*>(Vell::g_PreprocessorIOHooks.pfnOpen(szEngine, szMode)) : nullptr;
}

int kesh_mcpp_fclose(FILE* pFile)
{
    return Vell::g_PreprocessorIOHooks.pfnClose(reinterpret_cast<intptr_t>(pFile));
}

int kesh_mcpp_ferror(FILE* pFile)
{
    return Vell::g_PreprocessorIOHooks.pfnError(reinterpret_cast<intptr_t>(pFile));
}

char* kesh_mcpp_fgets(char* pBuffer, int nSize, FILE* pFile)
{
    return Vell::g_PreprocessorIOHooks.pfnGets(pBuffer, nSize, reinterpret_cast<intptr_t>(pFile));
}

long kesh_mcpp_ftell(FILE* pFile)
{
    return Vell::g_PreprocessorIOHooks.pfnTell(reinterpret_cast<intptr_t>(pFile));
}

int kesh_mcpp_fseek(FILE* pFile, long nOffset, int nOrigin)
{
    return Vell::g_PreprocessorIOHooks.pfnSeek(reinterpret_cast<intptr_t>(pFile), nOffset, nOrigin);
}

int kesh_mcpp___xstat(int, const char* szPath, struct stat* pStat)
{
    const char* szEngine = Vell::EnginePath(szPath);
    int bDirectory = 0;
    if (!szEngine || Vell::g_PreprocessorIOHooks.pfnIsDirectory(szEngine, &bDirectory) != 0)
    {
        errno = ENOENT;
        return -1;
    }
    std::memset(pStat, 0, sizeof(*pStat));
    pStat->st_mode = bDirectory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    return 0;
}

// The working folder is "." so that the paths the preprocessor builds stay engine paths.
char* kesh_mcpp_getcwd(char* pBuffer, size_t uSize)
{
    if (!pBuffer || uSize < 2)
    {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(pBuffer, ".", 2);
    return pBuffer;
}

// The engine's file systems have no symbolic links.
ssize_t kesh_mcpp_readlink(const char*, char*, size_t)
{
    errno = EINVAL;
    return -1;
}

// The preprocessor keeps the names of the includes it opened for the life of the process. Its
// blocks are left out of the leak check here, so that a program ending with them finds nothing
// to report; matching them against a suppression by function name had every such program read
// its whole debug information at exit.
// (The ignore call only records the address; the compiler takes its pointer argument for a
// read of the fresh block.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void* kesh_mcpp_malloc(size_t uSize)
{
    void* p = std::malloc(uSize);
#ifdef KESH_MCPP_LSAN
    if (p)
        __lsan_ignore_object(p);
#endif
    return p;
}

void* kesh_mcpp_realloc(void* pOld, size_t uSize)
{
    void* p = std::realloc(pOld, uSize);
#ifdef KESH_MCPP_LSAN
    if (p)
        __lsan_ignore_object(p);
#endif
    return p;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The macro table compares a name with each entry of its hash bucket over the name's length
// and its terminator, reading past shorter entries. Bytes are compared up to the first
// difference only, which a shorter entry's terminator always is.
int kesh_mcpp_memcmp(const void* pA, const void* pB, size_t uSize)
{
    const auto* a = static_cast<const unsigned char*>(pA);
    const auto* b = static_cast<const unsigned char*>(pB);
    for (size_t i = 0; i < uSize; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

} // extern "C"

