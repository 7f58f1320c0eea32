/*
 * Loads a linker map file into a table of symbols sorted by address and uses it to turn a code
 * address into a function name, offset and library. One of the two setters names the file,
 * ParseMapFile loads it, and FindSymbol then gives the record that FormatSymbol and SymbolName
 * work on. The state sits in globals of this namespace, including the single line buffer that each
 * read overwrites. Records returned by FindSymbol belong to the table and are gone after the next
 * ParseMapFile or FreeSymbols call.
 */
#include "base/crMapFile.h"

#include "base/crCrash.h"
#include "base/crDebug.h"
#include "base/memAlloc.h"
#include "platform/crash/plModules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace Debug {

const char* g_pMapFileLocation = nullptr;

namespace {

constexpr size_t kLineBufferSize = 10240;

char g_szMapFile[1024];
// The list owns the records for as long as they live; g_ppSymbols only points into it, so freeing
// the list makes the table unusable too.
TAddress* g_pSymbolList = nullptr;   // while reading
TAddress** g_ppSymbols = nullptr;    // sorted by address
size_t g_uSymbolCount = 0;
uint64_t g_uMapImageBase = 0;
bool g_bMapImageBaseKnown = false;
// Explicitly signed: plain char is unsigned on some targets, where the -1 mark would pass as a
// digit.
signed char g_aHexDigit[256];
bool g_bEndOfFile = false;
char g_szLine[kLineBufferSize];

void BuildDigitTables()
{
    // The terminating zero gets -1 as well, so ReadHex stops at the end of a line without a length
    // check.
    memset(g_aHexDigit, -1, sizeof g_aHexDigit);
    for (int i = 0; i < 10; ++i)
        g_aHexDigit['0' + i] = (signed char)i;
    for (int i = 0; i < 6; ++i) {
        g_aHexDigit['a' + i] = (signed char)(10 + i);
        g_aHexDigit['A' + i] = (signed char)(10 + i);
    }
}

struct LineReader {
    int fd;
    off_t offset;
};

// One line from the current offset into g_szLine; false (and the end-of-file flag) when nothing is left.
bool ReadLine(LineReader& r, size_t& uLength)
{
    // Fills the buffer from the line's offset, then moves the offset past this line only, so the
    // bytes after it are read again next time. A line that fills all 10239 bytes comes out in
    // pieces, each treated as a line of its own.
    const ssize_t n = pread(r.fd, g_szLine, kLineBufferSize - 1, r.offset);
    if (n <= 0) {
        g_bEndOfFile = true;
        return false;
    }
    size_t i = 0;
    while (i < (size_t)n && g_szLine[i] != '\r' && g_szLine[i] != '\n')
        ++i;
    size_t next = i;
    // For "ab" followed by CR and LF, i is 2 and next is 4; with a single end character next is 3.
    if (i < (size_t)n)
        next = (g_szLine[i] == '\r' && i + 1 < (size_t)n && g_szLine[i + 1] == '\n') ? i + 2 : i + 1;
    g_szLine[i] = 0;
    uLength = i;
    r.offset += (off_t)next;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// Takes digits up to the first other character and leaves p there; false when there is no digit.
// "1A:" gives 26 with p on the colon. Beyond 16 digits the top ones are shifted out.
bool ReadHex(const char*& p, uint64_t& uValue)
{
    uValue = 0;
    const char* pStart = p;
    while (g_aHexDigit[(unsigned char)*p] >= 0)
        uValue = (uValue << 4) | (uint64_t)g_aHexDigit[(unsigned char)*p++];
    return p != pStart;
}

// Copies up to the next blank (at most uMax characters count); returns the length of the word.
size_t ReadWord(const char*& p, char* pOut, size_t uMax)
{
    size_t n = 0;
    while (*p && !IsBlank(*p)) {
        // A word that is too long is cut, but p still passes all of it, so the next field is
        // found.
        if (n < uMax)
            pOut[n] = *p;
        ++n;
        ++p;
    }
    pOut[n < uMax ? n : uMax] = 0;
    return n;
}

// "SSSS:OOOOOOOO  name  address flag  lib:object"
bool ParseSymbolLine(const char* p, TAddress& s)
{
    uint64_t uSection = 0, uOffset = 0, uAddress = 0;
    p = SkipBlanks(p);
    if (!ReadHex(p, uSection) || *p++ != ':' || !ReadHex(p, uOffset))
        return false;
    if (!IsBlank(*p))
        return false;
    p = SkipBlanks(p);
    if (ReadWord(p, s.m_szName, sizeof s.m_szName - 1) == 0)
        return false;
    p = SkipBlanks(p);
    if (!ReadHex(p, uAddress))
        return false;
    // Steps over five characters after the address, such as " f i ", and stops early at the end of
    // the line. The library is then an empty string, which is accepted.
    for (int i = 0; i < 5 && *p; ++i) // the flag column
        ++p;
    ReadWord(p, s.m_szLib, sizeof s.m_szLib - 1);
    s.m_uSection = (uint32_t)uSection;
    s.m_uOffset = (uint32_t)uOffset;
    s.m_uAddress = uAddress;
    return true;
}

bool IsImageBaseName(const char* pszName)
{
    // Compares the start of the name only and ignores case, so a longer name with this prefix
    // matches too.
    return strncasecmp(pszName, "___ImageBase", 12) == 0 || strncasecmp(pszName, "__ImageBase", 11) == 0;
}

void FreeList()
{
    while (g_pSymbolList) {
        TAddress* pNext = g_pSymbolList->m_pNext;
        Tamb::MemFree(g_pSymbolList);
        g_pSymbolList = pNext;
    }
}

int OpenMapFile()
{
    // A name with a slash is used as it stands. A bare name, as SetMapFileFromExecutable leaves
    // it, is tried in the current directory first.
    if (strchr(g_pMapFileLocation, '/'))
        return open(g_pMapFileLocation, O_RDONLY | O_CLOEXEC);
    int fd = open(g_pMapFileLocation, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // Linux runs programs from anywhere: the map also counts when it lies beside the executable.
    char szPath[2048];
    const char* pszExe = Plat::GetExecutablePath();
    const char* pszSlash = strrchr(pszExe, '/');
    if (!pszSlash)
        return -1;
    // The directory is copied without its slash: "/opt/x/tamb" and "tamb.map" give
    // "/opt/x/tamb.map".
    snprintf(szPath, sizeof szPath, "%.*s/%s", (int)(pszSlash - pszExe), pszExe, g_pMapFileLocation);
    return open(szPath, O_RDONLY | O_CLOEXEC);
}

} // namespace

void SetMapFileLocation(const char* pszPath)
{
    if (!pszPath) {
        g_pMapFileLocation = nullptr;
        return;
    }
    // The text is copied, so the caller's string need not stay alive; a path over 1023 characters
    // is cut.
    snprintf(g_szMapFile, sizeof g_szMapFile, "%s", pszPath);
    g_pMapFileLocation = g_szMapFile;
}

void SetMapFileFromExecutable(const char* pszExePath)
{
    const char* pszSlash = strrchr(pszExePath, '/');
    const char* pszName = pszSlash ? pszSlash + 1 : pszExePath;
    const size_t n = strlen(pszName);
    // A three-letter extension is replaced: "tamb.exe" has n = 8, so the five characters "tamb."
    // are kept and "map" follows. Other names get ".map" appended.
    if (n > 4 && pszName[n - 4] == '.')
        snprintf(g_szMapFile, sizeof g_szMapFile, "%.*smap", (int)(n - 3), pszName);
    else
        snprintf(g_szMapFile, sizeof g_szMapFile, "%s.map", pszName);
    g_pMapFileLocation = g_szMapFile;
}

bool ParseMapFile(uint64_t uModuleBase)
{
    // Done before anything can fail, so a false return leaves no symbols of an earlier map behind.
    FreeSymbols();
    if (!g_pMapFileLocation || !*g_pMapFileLocation)
        return false;
    LineReader r{OpenMapFile(), 0};
    if (r.fd < 0)
        return false;
    BuildDigitTables();
    g_bEndOfFile = false;
    g_bMapImageBaseKnown = false;
    g_uMapImageBase = 0;

    bool bFailed = false;
    size_t uLength = 0;
    // A blank line ends a block and the search for a heading goes on, so the symbols of all blocks
    // land in one list.
    while (!bFailed && ReadLine(r, uLength)) {
        if (strncasecmp(g_szLine, "  Address ", 10) != 0 && strncasecmp(g_szLine, " Static symbols", 15) != 0)
            continue;
        if (!ReadLine(r, uLength)) // the empty line under the heading
            break;
        while (ReadLine(r, uLength)) {
            if (*SkipBlanks(g_szLine) == 0)
                break; // end of the block
            TAddress* pSymbol = static_cast<TAddress*>(Tamb::MemAlloc(sizeof(TAddress)));
            if (!pSymbol) {
                KESH_LOG(g_LogDebug, "new TAddress returned NULL, using partially parsed map file");
                // Makes the test after the loop keep the symbols read so far. A line that fails to
                // parse leaves the flag clear, and the whole map is dropped.
                g_bEndOfFile = true;
                bFailed = true;
                break;
            }
            memset(pSymbol, 0, sizeof *pSymbol);
            if (!ParseSymbolLine(g_szLine, *pSymbol)) {
                Tamb::MemFree(pSymbol);
                bFailed = true;
                break;
            }
            if (!g_bMapImageBaseKnown && IsImageBaseName(pSymbol->m_szName)) {
                g_uMapImageBase = pSymbol->m_uAddress;
                g_bMapImageBaseKnown = true;
            }
            // Moves a link-time address to where the module is loaded. With an image base of
            // 0x140000000 and a module at 0x555000000000, 0x140001234 becomes 0x555000001234.
            // Unsigned wrap-around lets this work for a module loaded below its image base.
            pSymbol->m_uAddress = pSymbol->m_uAddress + uModuleBase - g_uMapImageBase;
            pSymbol->m_pNext = g_pSymbolList;
            g_pSymbolList = pSymbol;
        }
    }
    close(r.fd);
    if (!g_bEndOfFile) {
        FreeList();
        return false;
    }

    size_t uCount = 0;
    for (TAddress* p = g_pSymbolList; p; p = p->m_pNext)
        ++uCount;
    // A map without symbols still counts as success; FindSymbol then returns null.
    if (uCount) {
        g_ppSymbols = static_cast<TAddress**>(Tamb::MemAlloc(uCount * sizeof(TAddress*)));
        if (!g_ppSymbols) {
            FreeList();
            return false;
        }
        size_t i = 0;
        for (TAddress* p = g_pSymbolList; p; p = p->m_pNext)
            g_ppSymbols[i++] = p;
        // The list runs in reverse file order, and the stable sort keeps that among equal
        // addresses. FindSymbol picks the last of the equals, which is the one that came first in
        // the file.
        std::stable_sort(g_ppSymbols, g_ppSymbols + uCount,
                         [](const TAddress* a, const TAddress* b) { return a->m_uAddress < b->m_uAddress; });
    }
    g_uSymbolCount = uCount;
    return true;
}

const TAddress* FindSymbol(uint64_t uAddress)
{
    if (!g_uSymbolCount)
        return nullptr;
    // The last symbol whose address is not greater than the given one.
    size_t lo = 0, hi = g_uSymbolCount;
    // With symbols at 0x10, 0x20 and 0x30, address 0x25 ends the search at lo = 2, so the symbol
    // at 0x20 is returned.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (g_ppSymbols[mid]->m_uAddress <= uAddress)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return nullptr; // before the first symbol
    const TAddress* pSymbol = g_ppSymbols[lo - 1];
    // No following symbol bounds the last one, so it matches only its exact address.
    if (pSymbol->m_uAddress != uAddress && lo == g_uSymbolCount)
        return nullptr; // beyond the last one
    return pSymbol;
}

void ReadableName(const char* pszDecorated, char* pOut, size_t uOutSize)
{
    if (!uOutSize)
        return;
    const size_t uMax = std::min<size_t>(uOutSize - 1, 127);
    const char* s = pszDecorated[0] == '?' ? pszDecorated + 1 : pszDecorated;
    const char* pAt = strchr(s, '@');
    const size_t uNameLen = pAt ? (size_t)(pAt - s) : strlen(s);
    // "?Run@Game@@QAEXXZ" gives "Game::Run". A second '@' right after the name means there is no
    // scope, so "?main@@YAHXZ" gives "main".
    if (pAt && pAt[1] && pAt[1] != '@') {
        const char* pScope = pAt + 1;
        const char* pScopeEnd = strchr(pScope, '@');
        const size_t uScopeLen = pScopeEnd ? (size_t)(pScopeEnd - pScope) : strlen(pScope);
        if (uScopeLen <= 117) {
            snprintf(pOut, uMax + 1, "%.*s::%.*s", (int)uScopeLen, pScope, (int)uNameLen, s);
            return;
        }
    }
    snprintf(pOut, uMax + 1, "%.*s", (int)uNameLen, s);
}

bool FormatSymbol(uint64_t uAddress, const TAddress* pSymbol, char* pOut)
{
    // An address equal to the symbol's start is refused along with other sections. For a symbol at
    // 0x401200, address 0x401234 prints the offset as +0x0034. pOut must hold 128 characters.
    if (!pSymbol || pSymbol->m_uSection != 1 || pSymbol->m_uAddress == uAddress)
        return false;
    char szName[128];
    ReadableName(pSymbol->m_szName, szName, sizeof szName);
    // Cut to the 127 characters of the output.
    return snprintf(pOut, 128, "%016llx %s+0x%04x (%s)", (unsigned long long)uAddress, szName,
                    (unsigned)(uAddress - pSymbol->m_uAddress), pSymbol->m_szLib) >= 0;
}

void SymbolName(const TAddress* pSymbol)
{
    if (!pSymbol)
        return;
    const char* s = pSymbol->m_szName[0] == '?' ? pSymbol->m_szName + 1 : pSymbol->m_szName;
    const char* pAt = strchr(s, '@');
    // The name is not terminated at the '@', so its length goes along; the scope is left out here.
    SetCrashFunctionName(s, pAt ? (size_t)(pAt - s) : strlen(s));
}

void FreeSymbols()
{
    FreeList();
    if (g_ppSymbols)
        Tamb::MemFree(g_ppSymbols);
    g_ppSymbols = nullptr;
    g_uSymbolCount = 0;
}

size_t GetSymbolCount()
{
    return g_uSymbolCount;
}

} // namespace Debug
