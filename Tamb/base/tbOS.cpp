/*
 * Answers questions about the program's surroundings from Linux sources: environment variables,
 * /proc/self/exe, /etc/machine-id, the registry layer and the ELF file of an image. The command
 * line is stored first, SplitCommandLine then cuts it into words, and the word getters serve what
 * the last split made. The application name selects the registry key, and the folder name and
 * language derived from it sit in shared strings, where empty means not settled yet. GetUserFolder
 * appends that folder name to one of the user's folders. The executable's paths, the current
 * folder and the machine id are filled on first request under one mutex and kept once obtained.
 */
#include "base/tbOS.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/crDebug.h"
#include "base/tbRegistry.h"
#include "base/tbSysInfo.h"
#include "platform/crash/plModules.h"
#include "platform/dialog/plMessageBox.h"

namespace Tamb {

namespace {

std::mutex s_Mutex;
std::string s_sRawCmdLine;
// The program's arguments when the entry gave them: each stays one word, whatever it holds.
std::vector<std::string> s_Args;
// The arguments exactly as the program was given them (SetAppCommandLine), for a restart.
std::vector<std::string> s_RawArgs;
// Tells SplitCommandLine which source to use: s_Args when true, the raw text when false.
bool s_bFromArgs = false;
// The heap block that every pointer in s_Words points into. FreeCommandLine releases it, so words
// handed out earlier end with the next split.
char* s_pCmdCopy = nullptr;
std::vector<char*> s_Words;

std::string s_sAppName = "Kesh";
std::string s_sAppFolderName;
std::string s_sLanguage;
std::string s_sVoiceLanguage;

std::string HomeFolder()
{
    const char* szHome = getenv("HOME");
    return szHome && *szHome ? std::string(szHome) : std::string("/tmp");
}

std::string EnvOr(const char* szName, const std::string& sDefault)
{
    // A relative value counts as unset, so the result starts with "/" whenever the default does.
    const char* sz = getenv(szName);
    return sz && *sz == '/' ? std::string(sz) : sDefault;
}

// A folder of $XDG_CONFIG_HOME/user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string UserDir(const char* szKey, const char* szDefault)
{
    // An environment variable named like the key wins over the file.
    if (const char* sz = getenv(szKey); sz && *sz == '/')
        return sz;
    const std::string sFile = EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(sFile);
    std::string line;
    const size_t nKey = strlen(szKey);
    while (std::getline(in, line))
    {
        // The key must start the line and be followed by "=" and at least one more character. For
        // the 17 characters of XDG_DOCUMENTS_DIR the line needs 19 or more, and line[17] must be
        // "=". The size test comes first, so the index is in range; a line starting with "#"
        // already fails the comparison.
        if (line.compare(0, nKey, szKey) != 0 || line.size() < nKey + 2 || line[nKey] != '=')
            continue;
        std::string v = line.substr(nKey + 1);
        // With a single quote character, front and back would be the same one, hence the minimum
        // of two.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // The file's values are not expanded by a shell, so this prefix is replaced by hand: with
        // HOME=/home/u, "$HOME/Documents" becomes "/home/u/Documents".
        if (v.compare(0, 5, "$HOME") == 0)
            v = HomeFolder() + v.substr(5);
        // A zero byte would cut the folder short (to "/" itself, at worst) wherever it is used.
        if (!v.empty() && v[0] == '/' && v.find('\0') == std::string::npos)
            return v;
    }
    return HomeFolder() + "/" + szDefault;
}

// A path buffer filled once; the failure text until then.
struct PathBuffer
{
    char sz[1024];
    bool bFilled = false;
};

bool ExePath(std::string& s)
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    // readlink writes no terminator, so the length it returned decides where the path ends.
    s.assign(buf, size_t(n));
    return true;
}

// Fills the buffer for nWhich: 0 is the executable's folder, 1 its file name, 2 the current
// folder. The returned pointer stays valid because the buffers are static, and a filled one is not
// written again.
const char* FillPath(PathBuffer& b, const char* szFailure, int nWhich)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (b.bFilled)
        return b.sz;
    std::string s;
    bool bOk;
    if (nWhich == 2)
    {
        char buf[4096];
        bOk = getcwd(buf, sizeof buf) != nullptr;
        if (bOk)
            s = buf;
    }
    else
    {
        bOk = ExePath(s);
        if (bOk)
        {
            // For "/opt/game/run" the last slash is at 9: the folder is the first 10 characters,
            // "/opt/game/", and the name is "run".
            const size_t slash = s.rfind('/');
            s = nWhich == 0 ? s.substr(0, slash + 1) : s.substr(slash + 1);
        }
    }
    // A path of 1024 characters or more counts as a failure too, since it would not fit with its
    // terminator. bFilled stays false, so the next call tries again.
    if (!bOk || s.size() >= sizeof b.sz)
    {
        snprintf(b.sz, sizeof b.sz, "%s", szFailure);
        return b.sz;
    }
    memcpy(b.sz, s.c_str(), s.size() + 1);
    ToForwardSlashes(b.sz);
    b.bFilled = true;
    return b.sz;
}

PathBuffer s_ExecDir, s_ExecName, s_CurrentDir;
// 32 digits, 4 dashes and the terminator make 37.
char s_szMachineId[37];

// Reads one value of the application's key, trying the lower-case name when it is empty.
ErrorText ReadAppValue(const char* szName, const char* szLowerName, std::string& sOut)
{
    // The keys are opened one inside the other, so each must be open before the next. A null
    // ErrorText means success, and the first error ends the walk with sOut untouched.
    RegKey software, maker, app;
    if (ErrorText e = RegOpenOrCreateKey(software, RegKey::CurrentUser(), "Software", RegRead))
        return e;
    if (ErrorText e = RegOpenOrCreateKey(maker, software, szMakerKeyName, RegRead))
        return e;
    if (ErrorText e = RegOpenOrCreateKey(app, maker, GetAppName(), RegRead))
        return e;
    sOut = RegGetValueString(app, szName);
    if (sOut.empty())
        sOut = RegGetValueString(app, szLowerName);
    return nullptr;
}

} // namespace

// ---- command line ----------------------------------------------------------------------------

void SetAppCommandLine(int argc, const char* const* argv)
{
    std::string s;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            s += ' ';
        const char* a = argv[i] ? argv[i] : "";
        // An argument that is empty or holds a blank or tab is put in quotes so that it remains
        // visible in the joined text: the arguments "a b" and an empty one give "a b" "" with the
        // quotes included.
        args.emplace_back(!*a || strpbrk(a, " \t") ? std::string("\"") + a + "\"" : std::string(a));
        s += args.back();
    }
    // This call clears both argument lists and the flag, so they can be set only after it.
    SetAppCommandLineText(s.c_str());
    s_Args = std::move(args);
    s_RawArgs.clear();
    for (int i = 1; i < argc; ++i)
        s_RawArgs.emplace_back(argv[i] ? argv[i] : "");
    s_bFromArgs = true;
}

void SetAppCommandLineText(const char* szRaw)
{
    s_sRawCmdLine = szRaw ? szRaw : "";
    s_Args.clear();
    s_RawArgs.clear();
    s_bFromArgs = false;
}

const char* GetAppCommandLine()
{
    return s_sRawCmdLine.c_str();
}

const std::vector<std::string>& GetAppArguments()
{
    return s_RawArgs;
}

std::vector<char*> SplitCommandLineWords(char* szText)
{
    // Words are cut in place. The text -name "a b" x gives -name, "a b" and x. A quote in the
    // middle of a word also switches the mode, so a"b c"d stays whole, and an unclosed quote runs
    // to the end of the text.
    std::vector<char*> words;
    bool bQuoted = false;
    char* pWord = nullptr;
    for (char* p = szText; *p; ++p)
    {
        if (*p == ' ' && !bQuoted)
        {
            *p = 0;
            // Further blanks leave this null, so a run of blanks produces no empty words.
            pWord = nullptr;
            continue;
        }
        if (*p == '"')
            bQuoted = !bQuoted;
        if (!pWord)
            words.push_back(pWord = p);
    }
    return words;
}

void SplitCommandLine()
{
    FreeCommandLine();
    if (!s_bFromArgs)
    {
        s_pCmdCopy = strdup(s_sRawCmdLine.c_str());
        if (s_pCmdCopy)
            s_Words = SplitCommandLineWords(s_pCmdCopy);
        return;
    }
    // The system already split the arguments: the joined text would split a word holding a
    // double quote differently, so each argument is one word, as it stands in the text.
    size_t uSize = 1;
    // One byte per argument for its terminator; the extra one keeps the size above zero when there
    // are no arguments.
    for (const std::string& a : s_Args)
        uSize += a.size() + 1;
    s_pCmdCopy = static_cast<char*>(malloc(uSize));
    if (!s_pCmdCopy)
        return;
    char* p = s_pCmdCopy;
    for (const std::string& a : s_Args)
    {
        // The copy includes the terminator. The block is never resized, so the pointers stored on
        // the way stay valid.
        memcpy(p, a.c_str(), a.size() + 1);
        s_Words.push_back(p);
        p += a.size() + 1;
    }
}

void FreeCommandLine()
{
    // The words point into the block and must go before it does. Calling this twice is harmless,
    // because free accepts null.
    s_Words.clear();
    free(s_pCmdCopy);
    s_pCmdCopy = nullptr;
}

int32_t GetCommandLineWordCount()
{
    return int32_t(s_Words.size());
}

const char* GetCommandLineWord(int32_t nIndex)
{
    return nIndex >= 0 && size_t(nIndex) < s_Words.size() ? s_Words[size_t(nIndex)] : nullptr;
}

int32_t FindCommandLineWord(const char* szWord)
{
    for (size_t i = 0; szWord && i < s_Words.size(); ++i)
        if (strcasecmp(s_Words[i], szWord) == 0)
            return int32_t(i);
    return -1;
}

// ---- identity ---------------------------------------------------------------------------------

void SetAppName(const char* szName)
{
    s_sAppName = szName ? szName : "";
    // Both values were derived from the old name's registry key, so they are emptied to be looked
    // up again. The voice language is kept.
    s_sAppFolderName.clear();
    s_sLanguage.clear();
}

const char* GetAppName()
{
    return s_sAppName.c_str();
}

const char* GetAppFolderName(bool bReadRegistry)
{
    // A registry error is ignored here, and the application name then takes over. The registry is
    // consulted only while the folder name is empty: once a call with false has stored the
    // application name, a later call with true returns that name without reading.
    if (s_sAppFolderName.empty() && bReadRegistry)
        LoadRegistryAppName();
    if (s_sAppFolderName.empty())
        s_sAppFolderName = s_sAppName;
    return s_sAppFolderName.c_str();
}

ErrorText LoadRegistryAppName()
{
    std::string s;
    if (ErrorText e = ReadAppValue("AppName", "appname", s))
        return e;
    // Reached only on success, so an error keeps the previous folder name, while an empty value
    // empties it.
    s_sAppFolderName = s;
    return nullptr;
}

ErrorText LoadRegistrySettings()
{
    std::string s;
    if (ErrorText e = ReadAppValue("Language", "language", s))
        return e;
    s_sLanguage = s;
    return nullptr;
}

const char* GetLanguage()
{
    // A non-null result from LoadRegistrySettings is an error. "English" is returned but not
    // stored, so the registry is asked again on the next call.
    if (s_sLanguage.empty() && (LoadRegistrySettings() || s_sLanguage.empty()))
        return "English";
    return s_sLanguage.c_str();
}

void SetLanguage(const char* szLanguage)
{
    const char* sz = szLanguage ? szLanguage : "";
    if (s_sLanguage != sz)
        Debug::Log(g_LogDebug, "SetLanguage: %s", sz);
    s_sLanguage = sz;
}

const char* GetVoiceLanguage()
{
    return s_sVoiceLanguage.empty() ? GetLanguage() : s_sVoiceLanguage.c_str();
}

void SetVoiceLanguage(const char* szLanguage)
{
    const char* sz = szLanguage ? szLanguage : "";
    Debug::Log(g_LogDebug, "Voice Language: %s", sz);
    s_sVoiceLanguage = sz;
}

// ---- folders ----------------------------------------------------------------------------------

std::string GetUserFolder(int nFolderId)
{
    std::string s;
    switch (nFolderId)
    {
    case CSIDL_APPDATA: s = EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share"); break;
    case CSIDL_PERSONAL: s = UserDir("XDG_DOCUMENTS_DIR", "Documents"); break;
    case CSIDL_MYPICTURES: s = UserDir("XDG_PICTURES_DIR", "Pictures"); break;
    default: return std::string();
    }
    // The registry is not read here: callers that want its name must have it loaded before the
    // first folder is requested.
    if (s_sAppFolderName.empty())
        s_sAppFolderName = s_sAppName;
    // Prevents a double slash at the join; the size test keeps "/" from shrinking to nothing.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s + "/" + s_sAppFolderName;
}

std::string GetAppDataFolder()
{
    return GetUserFolder(CSIDL_APPDATA);
}

std::string GetDocumentsFolder()
{
    return GetUserFolder(CSIDL_PERSONAL);
}

std::string GetPicturesFolder()
{
    return GetUserFolder(CSIDL_MYPICTURES);
}

const char* GetExecDir()
{
    return FillPath(s_ExecDir, "Couldn't get Exec Directory", 0);
}

const char* GetExecName()
{
    return FillPath(s_ExecName, "Couldn't get Exec filename", 1);
}

const char* GetCurrentDir()
{
    return FillPath(s_CurrentDir, "Couldn't get Current Working Directory", 2);
}

std::string FindDataFolder(const char* szCurrent, const char* szExecDir, const char* szMarker,
                           const char* szInstalled)
{
    auto Holds = [szMarker](const std::string& sFolder) {
        // The marker must be a regular file, not a folder. An empty folder is refused first,
        // because it would turn the test into one at the file system's root.
        struct stat st;
        return !sFolder.empty() && stat((sFolder + "/" + szMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    auto Trimmed = [](std::string s) {
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    const std::string sCurrent = Trimmed(szCurrent ? szCurrent : "");
    if (Holds(sCurrent))
        return sCurrent;
    // Also turns away the failure text GetExecDir returns, which does not start with "/".
    if (!szExecDir || *szExecDir != '/')
        return std::string();
    const std::string sExec = Trimmed(szExecDir);
    for (const std::string& s : {sExec, sExec + "/..", sExec + "/" + (szInstalled ? szInstalled : "")})
    {
        if (!Holds(s))
            continue;
        char szReal[PATH_MAX];
        // Resolves links and "..", so a hit in the parent of /opt/game/bin comes back as
        // /opt/game. If that fails, the unresolved path is still usable.
        return realpath(s.c_str(), szReal) ? std::string(szReal) : s;
    }
    return std::string();
}

size_t ToForwardSlashes(char* szText)
{
    char* p = szText;
    for (; *p; ++p)
    {
        if (*p != '\\')
            continue;
        // Steps over the second of a pair so that it is not converted by itself. With three in a
        // row the pair stays and the third becomes "/". At the end of the text p[1] is the
        // terminator, so the read stays inside.
        if (p[1] == '\\')
            ++p;
        else
            *p = '/';
    }
    return size_t(p - szText);
}

bool CreateFolder(const char* szPath)
{
    // Creates only the last level: a missing parent gives false, and so does a folder that already
    // exists.
    return szPath && mkdir(szPath, 0777) == 0;
}

// ---- system -------------------------------------------------------------------------------------

void GetOSVersion(int32_t& nMajor, int32_t& nMinor, int32_t& nBuild)
{
    nMajor = nMinor = nBuild = 0;
    struct utsname u;
    if (uname(&u) != 0)
        return;
    int a, b, c;
    std::string rest;
    ParseKernelRelease(u.release, a, b, c, rest);
    nMajor = a;
    nMinor = b;
    nBuild = c;
}

std::string FormatMachineId(const char* szText)
{
    std::string hex;
    // Stops at the newline because fgets leaves it in the buffer. Null text yields no digits and
    // fails the length test below.
    for (const char* p = szText; p && *p && *p != '\n'; ++p)
    {
        // The cast matters: the character functions are undefined for negative values, which a
        // plain char can have.
        if (!isxdigit(uint8_t(*p)))
            return std::string();
        hex += char(tolower(uint8_t(*p)));
    }
    if (hex.size() != 32)
        return std::string();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

const char* GetMachineId()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (!s_szMachineId[0])
    {
        char buf[128] = "";
        if (FILE* f = fopen("/etc/machine-id", "r"))
        {
            if (!fgets(buf, sizeof buf, f))
                buf[0] = 0;
            fclose(f);
        }
        const std::string s = FormatMachineId(buf);
        snprintf(s_szMachineId, sizeof s_szMachineId, "%s", s.c_str());
    }
    return s_szMachineId;
}

void GetExeChecksum(uint32_t& uChecksum, uint32_t& uTimeStamp)
{
    uChecksum = 0;
    uTimeStamp = 0;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0)
        uTimeStamp = uint32_t(st.st_mtime);
    // The running value is passed back in for each block, so the result equals the CRC of the
    // whole file in one piece.
    uLong crc = crc32(0, nullptr, 0);
    std::vector<unsigned char> buf(65536);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
        crc = crc32(crc, buf.data(), uInt(n));
    close(fd);
    uChecksum = uint32_t(crc);
}

// ---- text, dialogs, symbols ----------------------------------------------------------------------

std::string AnsiToUtf8(const char* szText)
{
    return szText ? std::string(szText) : std::string();
}

void SystemMessageBox(const char* szCaption, const char* szFormat, ...)
{
    // Formatted whole, however long: a long message is shown in full.
    va_list ap;
    va_start(ap, szFormat);
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, szFormat, ap);
    va_end(ap);
    std::string sText(n > 0 ? size_t(n) : 0, '\0');
    // The size passed is one more than the text, because vsnprintf counts the terminator, which
    // lands on the string's own.
    if (n > 0)
        vsnprintf(sText.data(), sText.size() + 1, szFormat, ap2);
    va_end(ap2);
    const char* text = sText.c_str();
    static const Plat::MessageBoxButton s_Ok[] = {{1, "OK", true, true}};
    // The text also reaches whoever started the program, with or without a display.
    fprintf(stderr, "%s: %s\n", szCaption ? szCaption : "", text);
    Plat::ShowMessageBox(szCaption ? szCaption : "", text, s_Ok, 1);
}

bool ResolveSymbol(const char* szImagePath, const char*, uint64_t uOffset, std::string& sName,
                   uint64_t& uDisplacement)
{
    const int fd = szImagePath ? open(szImagePath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return false;
    struct stat st;
    void* pMap = MAP_FAILED;
    // An empty file cannot be mapped, so it is left at MAP_FAILED.
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        pMap = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (pMap == MAP_FAILED)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(pMap);
    const uint64_t n = uint64_t(st.st_size);
    bool bFound = false;
    // A table must lie inside the file and start on its entries' alignment (8 for every ELF64
    // table read here): a damaged image must not make the reads run wild or misaligned.
    auto inside = [n](uint64_t off, uint64_t size) { return off <= n && size <= n - off && off % 8 == 0; };
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(p);
    // The order matters: the header's size is checked before any field is read, and the entry
    // sizes before the tables are indexed as arrays.
    if (inside(0, sizeof(Elf64_Ehdr)) && memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
        eh->e_ident[EI_CLASS] == ELFCLASS64 && eh->e_shentsize == sizeof(Elf64_Shdr) &&
        eh->e_phentsize == sizeof(Elf64_Phdr) && inside(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr)) &&
        inside(eh->e_phoff, uint64_t(eh->e_phnum) * sizeof(Elf64_Phdr)))
    {
        // The offset counts from the first loaded segment's page.
        uint64_t uBase = UINT64_MAX;
        const auto* ph = reinterpret_cast<const Elf64_Phdr*>(p + eh->e_phoff);
        for (unsigned i = 0; i < eh->e_phnum; ++i)
            if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < uBase)
                uBase = ph[i].p_vaddr & ~uint64_t(0xFFF);
        if (uBase == UINT64_MAX)
            uBase = 0;
        // Symbol values are link-time addresses, so the offset is moved onto that scale. With a
        // first segment at 0x400000, offset 0x1234 becomes 0x401234; with one at 0 it stays as it
        // is.
        const uint64_t uTarget = uBase + uOffset;
        const auto* sh = reinterpret_cast<const Elf64_Shdr*>(p + eh->e_shoff);
        const Elf64_Sym* pBest = nullptr;
        const char* pBestStr = nullptr;
        uint64_t uBestStrSize = 0;
        // The full symbol table is preferred. The dynamic one, which survives stripping, is
        // searched only when the first pass found nothing.
        for (int pass = 0; pass < 2 && !pBest; ++pass)
        {
            const uint32_t uType = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
            for (unsigned i = 0; i < eh->e_shnum; ++i)
            {
                // sh_link is the index of the string table's section, so it is checked before it
                // is used below.
                if (sh[i].sh_type != uType || sh[i].sh_entsize != sizeof(Elf64_Sym) || sh[i].sh_link >= eh->e_shnum ||
                    !inside(sh[i].sh_offset, sh[i].sh_size))
                    continue;
                const Elf64_Shdr& strs = sh[sh[i].sh_link];
                // Strings are bytes and need no alignment, so only the range is checked, without
                // the helper's multiple-of-8 rule.
                if (strs.sh_offset > n || strs.sh_size > n - strs.sh_offset)
                    continue;
                const auto* syms = reinterpret_cast<const Elf64_Sym*>(p + sh[i].sh_offset);
                const char* pStr = reinterpret_cast<const char*>(p + strs.sh_offset);
                for (uint64_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k)
                {
                    const Elf64_Sym& s = syms[k];
                    const int t = ELF64_ST_TYPE(s.st_info);
                    // Nameless symbols name nothing: the next one below is the better answer.
                    if ((t != STT_FUNC && t != STT_OBJECT) || s.st_shndx == SHN_UNDEF || s.st_name >= strs.sh_size ||
                        !pStr[s.st_name] || s.st_value > uTarget)
                        continue;
                    // A symbol at 0x1000 with size 0x40 covers 0x1000 to 0x103F. One without a
                    // size counts as a single byte and matches only its exact address.
                    const bool bIn = uTarget < s.st_value + (s.st_size ? s.st_size : 1);
                    // Where ranges overlap, the symbol starting closest below the target wins; on
                    // equal starts the first one found stays.
                    if (bIn && (!pBest || s.st_value > pBest->st_value))
                    {
                        pBest = &s;
                        pBestStr = pStr;
                        uBestStrSize = strs.sh_size;
                    }
                }
            }
        }
        if (pBest)
        {
            const char* szRaw = pBestStr + pBest->st_name;
            // The length is capped at the end of the string table, since a damaged table may lack
            // the last terminator.
            const std::string raw(szRaw, strnlen(szRaw, size_t(uBestStrSize - pBest->st_name)));
            int status = 0;
            char* szDemangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
            // Names that are not mangled, such as those of C functions, fail to demangle and are
            // used raw.
            sName = status == 0 && szDemangled ? szDemangled : raw;
            // __cxa_demangle allocates its result with malloc, and the caller must free it.
            free(szDemangled);
            uDisplacement = uTarget - pBest->st_value;
            bFound = true;
        }
    }
    // pBest and the string pointers refer to the mapping, so it is released only after the name
    // has been copied out.
    munmap(pMap, size_t(st.st_size));
    return bFound;
}

} // namespace Tamb
