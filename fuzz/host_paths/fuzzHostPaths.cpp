// Paths read from files on the machine. The first input byte picks the reader, the rest is its
// text:
//   even: the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs) behind the documents and pictures
//         folders. The folder must be what the file's first usable line says (a quoted or bare
//         value, "$HOME" expanded, absolute, without a zero byte) or the home folder's default,
//         with the application folder appended after one separator.
//   odd:  opk's check of an entry name before extraction. A name it accepts must stay inside the
//         target folder: no empty, "." or ".." component, no backslash or zero byte, and joined
//         to a folder it stays below that folder after lexical normalization.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Tamb/base/tbOS.h"
#include "tools/opk/opkNames.h"

namespace {

const char s_szHome[] = "/home/fuzz";
std::string s_sConfig;

// The folder the user-dirs rules give for the key, before the application folder.
std::string ExpectedUserDir(const std::string& sText, const std::string& sKey, const char* szDefault)
{
    size_t nStart = 0;
    while (nStart < sText.size())
    {
        size_t nEnd = sText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        const std::string line = sText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (line.size() < sKey.size() + 2 || line.compare(0, sKey.size(), sKey) != 0 || line[sKey.size()] != '=')
            continue;
        std::string v = line.substr(sKey.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.compare(0, 5, "$HOME") == 0)
            v = s_szHome + v.substr(5);
        // a zero byte would cut the path short wherever it is used
        if (!v.empty() && v[0] == '/' && v.find('\0') == std::string::npos)
            return v;
    }
    return std::string(s_szHome) + "/" + szDefault;
}

void CheckUserDirs(const std::string& sText)
{
    const std::string sFile = s_sConfig + "/user-dirs.dirs";
    FILE* f = std::fopen(sFile.c_str(), "wb");
    if (!f || (!sText.empty() && std::fwrite(sText.data(), 1, sText.size(), f) != sText.size()))
        std::abort();
    std::fclose(f);
    const struct
    {
        int nId;
        const char* szKey;
        const char* szDefault;
    } folders[] = {{Tamb::CSIDL_PERSONAL, "XDG_DOCUMENTS_DIR", "Documents"},
                   {Tamb::CSIDL_MYPICTURES, "XDG_PICTURES_DIR", "Pictures"}};
    for (const auto& d : folders)
    {
        std::string sDir = ExpectedUserDir(sText, d.szKey, d.szDefault);
        while (sDir.size() > 1 && sDir.back() == '/')
            sDir.pop_back();
        const std::string sGot = Tamb::GetUserFolder(d.nId);
        if (sGot.empty() || sGot[0] != '/' || sGot != sDir + "/Kesh")
        {
            std::fprintf(stderr, "user-dirs: got '%s', expected '%s/Kesh'\n", sGot.c_str(), sDir.c_str());
            std::abort();
        }
    }
}

void CheckOpkName(const std::string& sName)
{
    if (!IsSafeRelative(sName))
        return;
    if (sName.find('\\') != std::string::npos || sName.find('\0') != std::string::npos || sName.empty() ||
        sName.front() == '/' || sName.back() == '/' || sName.find("//") != std::string::npos)
        std::abort();
    for (size_t nStart = 0;;)
    {
        const size_t nSlash = sName.find('/', nStart);
        const std::string part = sName.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart);
        if (part == "." || part == "..")
            std::abort();
        if (nSlash == std::string::npos)
            break;
        nStart = nSlash + 1;
    }
    const std::filesystem::path root("/target/folder");
    const std::string sJoined = (root / sName).lexically_normal().generic_string();
    if (sJoined.compare(0, 15, "/target/folder/") != 0 || sJoined.size() <= 15)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/kesh_fuzz_host_paths_XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    s_sConfig = tmpl;
    std::atexit([] {
        unlink((s_sConfig + "/user-dirs.dirs").c_str());
        rmdir(s_sConfig.c_str());
    });
    // The user-dirs file decides: no overriding variables, a fixed home.
    setenv("XDG_CONFIG_HOME", s_sConfig.c_str(), 1);
    setenv("HOME", s_szHome, 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_PICTURES_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const std::string sText(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    if (pData[0] % 2 == 0)
        CheckUserDirs(sText);
    else
        CheckOpkName(sText);
    return 0;
}
