/*
 * Keeps string values under key paths by loading the whole text file for each operation; no parsed
 * copy stays in memory between calls. A RegKey holds just a path and flags, so it stays usable
 * when the file changes underneath, and setting a value adds the key's section again if it has
 * gone. Opening and setting both load, find the section, change the data and save under one mutex.
 * Parsing and formatting work on plain text and data, apart from files and locks.
 */
#include "base/tbRegistry.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Tamb {

namespace {

// Held across load, change and save together; otherwise two threads could both start from the old
// file and the later save would drop the other's change.
std::recursive_mutex s_RegistryMutex;

bool NeedsEscape(uint8_t c, const char* szSpecial)
{
    // strchr also finds the terminating NUL of its text, hence the test of c before it.
    return c < 0x20 || c == '%' || (c && strchr(szSpecial, c));
}

void Escape(std::string& out, const std::string& s, const char* szSpecial, bool bName)
{
    static const char s_Hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i)
    {
        const uint8_t c = uint8_t(s[i]);
        // A name starts its line, so a leading '[' or ';' would make the line read back as a
        // section or a comment. The name ";a" is written as "%3Ba".
        if (NeedsEscape(c, szSpecial) || (bName && i == 0 && (c == '[' || c == ';')))
        {
            out += '%';
            out += s_Hex[c >> 4];
            out += s_Hex[c & 15];
        }
        else
            out += char(c);
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Escape writes upper case; lower case is taken too, for files edited by hand.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Unescape(const char* p, size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        int hi, lo;
        // Needs two hex digits inside the n bytes; anything else keeps the '%' as it stands. "%41"
        // gives 4 * 16 + 1 = 65, 'A', while "50%" stays "50%".
        if (p[i] == '%' && i + 2 < n && (hi = HexDigit(p[i + 1])) >= 0 && (lo = HexDigit(p[i + 2])) >= 0)
        {
            s += char(hi * 16 + lo);
            i += 2;
        }
        else
            s += p[i];
    }
    return s;
}

// Key paths: single backslashes between non-empty parts.
std::string JoinKey(const std::string& sParent, const char* szSub)
{
    std::string s = sParent;
    std::string part;
    // The terminating NUL is handled like a separator, so the last part is added before the loop
    // ends. "\A//B\" below "P" gives "P\A\B"; an empty text gives the parent's own path.
    for (const char* p = szSub;; ++p)
    {
        if (*p == '\\' || *p == '/' || !*p)
        {
            if (!part.empty())
            {
                if (!s.empty())
                    s += '\\';
                s += part;
                part.clear();
            }
            if (!*p)
                break;
        }
        else
            part += *p;
    }
    return s;
}

bool Load(RegistryData& data)
{
    data.clear();
    FILE* f = fopen(GetRegistryFilePath().c_str(), "rb");
    // A missing file is an empty registry. Other errors fail, so that a caller about to save does
    // not replace a file it could not read.
    if (!f)
        return errno == ENOENT;
    std::string text;
    char buf[16384];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    // The error flag has to be read before fclose ends the stream.
    const bool bOk = !ferror(f);
    fclose(f);
    ParseRegistryText(text.data(), text.size(), data);
    return bOk;
}

bool MakeFolders(const std::string& sPath)
{
    // Makes each parent in turn: "/a/b" creates "/a", then "/a/b". Starting at 1 skips the empty
    // name before the leading slash. Folders that exist already are fine.
    for (size_t i = 1; i <= sPath.size(); ++i)
        if (i == sPath.size() || sPath[i] == '/')
            if (mkdir(sPath.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST)
                return false;
    return true;
}

bool Save(const RegistryData& data)
{
    const std::string sPath = GetRegistryFilePath();
    const std::string sDir = sPath.substr(0, sPath.rfind('/'));
    if (!MakeFolders(sDir))
        return false;
    // The new file lies in the target's own folder because rename works only within one file
    // system. mkstemp replaces the six X's with a unique ending.
    std::string sTmp = sPath + ".XXXXXX";
    const int fd = mkstemp(sTmp.data());
    if (fd < 0)
        return false;
    const std::string text = FormatRegistryText(data);
    size_t nDone = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so it goes on from
    // nDone.
    while (nDone < text.size())
    {
        const ssize_t n = write(fd, text.data() + nDone, text.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += size_t(n);
    }
    // The data is forced to disk before the rename, so the final name does not come to stand for
    // contents that are still unwritten.
    const bool bOk = nDone == text.size() && fsync(fd) == 0;
    close(fd);
    if (!bOk || rename(sTmp.c_str(), sPath.c_str()) != 0)
    {
        // On failure the old registry file is untouched and just the new one is removed.
        unlink(sTmp.c_str());
        return false;
    }
    return true;
}

// The result points into the vector, so it is invalid once a section is added.
RegistrySection* FindSection(RegistryData& data, const std::string& sPath)
{
    // strcasecmp stops at a NUL, which a path can hold through "%00"; the size test tells such
    // paths apart.
    for (RegistrySection& s : data)
        if (strcasecmp(s.sPath.c_str(), sPath.c_str()) == 0 && s.sPath.size() == sPath.size())
            return &s;
    return nullptr;
}

} // namespace

const RegKey& RegKey::CurrentUser()
{
    static const RegKey s_Key = [] {
        RegKey k;
        k.m_bOpen = true;
        k.m_uAccess = RegRead | RegWrite;
        return k;
    }();
    return s_Key;
}

const RegKey& RegKey::LocalMachine()
{
    // The machine flag is what makes opening below this key, reading and writing turn back early.
    static const RegKey s_Key = [] {
        RegKey k;
        k.m_bOpen = true;
        k.m_bMachine = true;
        k.m_uAccess = RegRead;
        return k;
    }();
    return s_Key;
}

void RegKey::Close()
{
    m_sPath.clear();
    m_bOpen = false;
    m_bMachine = false;
    m_uAccess = 0;
}

void RegKey::Reset(const RegKey& other)
{
    Close();
    *this = other;
}

std::string GetRegistryFilePath()
{
    const char* szConfig = getenv("XDG_CONFIG_HOME");
    std::string s;
    // A relative XDG_CONFIG_HOME is ignored. The fallback is ".config" in HOME, or in /tmp when
    // HOME is unset or empty.
    if (szConfig && *szConfig == '/')
        s = szConfig;
    else
    {
        const char* szHome = getenv("HOME");
        s = std::string(szHome && *szHome ? szHome : "/tmp") + "/.config";
    }
    return s + "/" + szMakerKeyName + "/registry.ini";
}

ErrorText RegOpenOrCreateKey(RegKey& key, const RegKey& parent, const char* szSubKey, uint32_t uFlags)
{
    // Closed before any check, so the key stays closed on every failure. The parent must be a
    // different object, since its state is read after this.
    key.Close();
    if (!parent.m_bOpen || parent.m_bMachine || !szSubKey)
        return ReturnError(errRegistryKeyError, "Erorr creating key %s", szSubKey ? szSubKey : "");
    const std::string sPath = JoinKey(parent.m_sPath, szSubKey);
    std::lock_guard<std::recursive_mutex> lock(s_RegistryMutex);
    RegistryData data;
    if (!Load(data))
        return ReturnError(errRegistryKeyError, "Erorr creating key %s", szSubKey);
    // The root has an empty path and needs no section. A missing key is written to the file at
    // once, even when opened for reading only.
    if (!sPath.empty() && !FindSection(data, sPath))
    {
        data.push_back(RegistrySection{sPath, {}});
        if (!Save(data))
            return ReturnError(errRegistryKeyError, "Erorr creating key %s", szSubKey);
    }
    key.m_sPath = sPath;
    key.m_bOpen = true;
    key.m_uAccess = uFlags & (RegRead | RegWrite);
    return nullptr;
}

std::string RegGetValueString(const RegKey& key, const char* szName)
{
    if (!key.IsOpen() || !szName || !*szName || key.m_bMachine)
        return std::string();
    std::lock_guard<std::recursive_mutex> lock(s_RegistryMutex);
    RegistryData data;
    // A failed load is not reported: the search simply runs over what could be read.
    Load(data);
    if (RegistrySection* s = FindSection(data, key.GetPath()))
        for (const auto& v : s->values)
            if (v.first == szName)
                return v.second.substr(0, v.second.find('\0'));
    return std::string();
}

void RegSetValueString(const RegKey& key, const char* szName, const char* szValue)
{
    if (!key.IsOpen() || !(key.m_uAccess & RegWrite) || key.m_bMachine || !szName)
        return;
    std::lock_guard<std::recursive_mutex> lock(s_RegistryMutex);
    RegistryData data;
    if (!Load(data))
        return;
    RegistrySection* s = FindSection(data, key.GetPath());
    if (!s)
    {
        data.push_back(RegistrySection{key.GetPath(), {}});
        // Taken after push_back, which may have moved all sections.
        s = &data.back();
    }
    const std::string sValue = szValue ? szValue : "";
    bool bSet = false;
    // Changes the first value of that name, the same one RegGetValueString finds.
    for (auto& v : s->values)
        if (v.first == szName)
        {
            v.second = sValue;
            bSet = true;
            break;
        }
    if (!bSet)
        s->values.emplace_back(szName, sValue);
    Save(data);
}

bool ParseRegistryText(const char* pText, size_t nLength, RegistryData& data)
{
    data.clear();
    bool bOk = true;
    size_t i = 0;
    while (i < nLength)
    {
        const char* pEnd = static_cast<const char*>(memchr(pText + i, '\n', nLength - i));
        size_t n = pEnd ? size_t(pEnd - (pText + i)) : nLength - i;
        const char* p = pText + i;
        i += n + (pEnd ? 1 : 0);
        // Files with CR LF line ends read the same. A real CR at the end of a value is stored as
        // "%0D" and survives.
        if (n && p[n - 1] == '\r')
            --n;
        if (n == 0 || p[0] == ';')
            continue;
        if (p[0] == '[')
        {
            const char* pClose = static_cast<const char*>(memchr(p, ']', n));
            // The first ']' must be the line's last byte; a ']' within a path is stored as "%5D".
            if (!pClose || size_t(pClose - p) != n - 1)
                continue;
            data.push_back(RegistrySection{Unescape(p + 1, size_t(pClose - p - 1)), {}});
            continue;
        }
        // The first '=' divides the line: "a=b=c" is name "a" with value "b=c". This is why '=' is
        // escaped in names but not in values.
        const char* pEq = static_cast<const char*>(memchr(p, '=', n));
        if (!pEq)
            continue;
        if (data.empty())
        {
            bOk = false;
            continue;
        }
        data.back().values.emplace_back(Unescape(p, size_t(pEq - p)), Unescape(pEq + 1, n - size_t(pEq - p) - 1));
    }
    return bOk;
}

std::string FormatRegistryText(const RegistryData& data)
{
    std::string out;
    for (const RegistrySection& s : data)
    {
        out += '[';
        Escape(out, s.sPath, "]", false);
        out += "]\n";
        for (const auto& v : s.values)
        {
            Escape(out, v.first, "=", true);
            out += '=';
            Escape(out, v.second, "", false);
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

} // namespace Tamb
