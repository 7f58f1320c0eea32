// Effect sources for OpenGL: the C preprocessor (mcpp, linked in) runs over a source with a
// key's defines, reading through the engine's file systems and writing into memory, and the
// texts become a version-1 compiled-shader record that the GL program compiles.
//
// The preprocessor's file calls (fopen, fgets, fclose, ferror, ftell, fseek, stat) are renamed
// in a build-time copy of its library and land in the hook table below; its output goes to the
// table's first three entries. Its working folder is ".", so every path it makes is "./" + an
// engine path: the hooks and the line markers see engine paths ("Shaders/T.fx").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Vell/shaders/reShaderKey.h"

namespace Vell {

// File names of the sources behind a code text, numbered from 0 in order of first appearance;
// driver messages name files by these numbers.
class ShaderFileMap
{
public:
    // The name's number; a new name gets the next one.
    int32_t GetNumber(const std::string& sName);
    // The name of a number; null when no file has it.
    const char* GetName(int32_t nNumber) const;
    int32_t GetCount() const { return int32_t(m_aNames.size()); }

private:
    std::vector<std::string> m_aNames;
};

// The preprocessor's streams: 0 output, 1 diagnostics, 2 debug.
enum EPreprocessorStream : int32_t
{
    ppsOutput = 0,
    ppsDiagnostics = 1,
    ppsDebug = 2,
};

// The ten entries the preprocessor calls in place of the C library's stream functions. File
// handles are small positive numbers for the engine entries (0: none) and FILE pointers for the
// C library's.
struct PreprocessorIOHooks
{
    int (*pfnPutChar)(int c, int nStream);
    int (*pfnPutString)(const char* sz, int nStream);
    // Formatted output: the count written, -1 without a stream, negative when formatting fails.
    int (*pfnPrintf)(int nStream, const char* szFormat, va_list args);
    int (*pfnClose)(intptr_t hFile);
    intptr_t (*pfnOpen)(const char* szPath, const char* szMode);
    int (*pfnError)(intptr_t hFile);
    char* (*pfnGets)(char* pBuffer, int nSize, intptr_t hFile);
    long (*pfnTell)(intptr_t hFile);
    int (*pfnSeek)(intptr_t hFile, long nOffset, int nOrigin);
    // 0 and the directory flag, or -1 when the path's kind cannot be told.
    int (*pfnIsDirectory)(const char* szPath, int* pbDirectory);

    // Points every entry at the engine's: output into the run's memory streams, files through
    // the root file system.
    void UseEngineEntries();
};

// The table; it starts with the preprocessor's own output and the C library's file calls.
extern PreprocessorIOHooks g_PreprocessorIOHooks;

// The engine's file entries. Every file is read into memory whole when it opens.
namespace PreprocessorIO {

// Opens for reading ('r'), writing with create and truncate ('w') or writing with create; the
// handle, or 0 when the file cannot be opened or read.
int32_t Open(const char* szPath, const char* szMode);
// 1 when closed; 0 for handle 0, -1 for a handle that names no open file. Other handles stay
// valid.
int32_t Close(int32_t hFile);
// The next line (up to and with its newline) in at most nSize - 1 bytes, terminated; null at the
// end of the file or for a bad handle.
char* Gets(char* pBuffer, int32_t nSize, int32_t hFile);
// Origin 0 start, 1 position, 2 end (another keeps the position). 0 when the target lies in the
// file; -2 when it lies at or past the end or before the start (the position stays); -3 for a
// bad handle.
int32_t Seek(int32_t hFile, int64_t nOffset, int32_t nOrigin);
// The position; -1 for a bad handle.
int64_t Tell(int32_t hFile);
// 0 for an open file, -1 otherwise.
int32_t Error(int32_t hFile);
// Whether the root file system's path is a folder: 0 and the flag, or -1 when it cannot tell.
int32_t Stat(const char* szPath, int32_t* pbDirectory);

} // namespace PreprocessorIO

// Runs the preprocessor on an effect: its key's defines, then the prefix's, with the two folders
// as include folders. The output (NUL-terminated, from the global allocator) or null when the
// preprocessor fails; a copy goes to "ShaderPreprocessorTemp/". One run at a time in the process.
char* RunShaderPreprocessor(const TEffectDescr& descr, const char* szPrefix, const char* szMainFolder,
                            const char* szSecondFolder, bool bLineMarkers);

// Preprocesses the effect twice (render states, then code) and builds its record (from the
// global allocator, the caller frees it). With a file map the code keeps its line markers as
// "#line" directives naming files by number. False, with nothing handed out, on any failure.
bool PreprocessGLEffect(const TEffectDescr& descr, ShaderFileMap* pFileMap, void*& pRecord, size_t& uSize,
                        const char* szMainFolder, const char* szSecondFolder);

} // namespace Vell
