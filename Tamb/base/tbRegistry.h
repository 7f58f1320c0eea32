// The per-user registry: keys and string values kept in $XDG_CONFIG_HOME/<maker>/registry.ini,
// one section per key path below the current user's root. Key paths compare ignoring case, as
// the system registry's do; value names compare byte for byte. Every change rewrites the file
// through a new file and a rename, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/base/crError.h"

namespace Tamb {

// The maker's key, shared by all its applications; also the folder of the registry file.
inline constexpr char szMakerKeyName[] = "Corvane Games";

// Access flags of RegOpenOrCreateKey.
enum : uint32_t
{
    RegRead = 1,
    RegWrite = 2,
    Reg64 = 4,   // no meaning here
};

// Holds one open key (its path) or none.
class RegKey
{
public:
    // The current user's root, always open.
    static const RegKey& CurrentUser();
    // The machine's root: no values are kept for it, every key below it fails to open.
    static const RegKey& LocalMachine();

    void Close();
    void Reset(const RegKey& other);
    bool IsOpen() const { return m_bOpen; }
    const std::string& GetPath() const { return m_sPath; }

private:
    friend ErrorText RegOpenOrCreateKey(RegKey&, const RegKey&, const char*, uint32_t);
    friend std::string RegGetValueString(const RegKey&, const char*);
    friend void RegSetValueString(const RegKey&, const char*, const char*);
    std::string m_sPath;  // "" for a root
    bool m_bOpen = false;
    bool m_bMachine = false;
    uint32_t m_uAccess = 0;
};

// Closes the holder's key, then opens the key below the parent, creating it when missing.
// "Registry Key Error" when it can be neither opened nor created.
ErrorText RegOpenOrCreateKey(RegKey& key, const RegKey& parent, const char* szSubKey, uint32_t uFlags);
// The first value of that name (byte for byte); empty when none or when the key is not open.
std::string RegGetValueString(const RegKey& key, const char* szName);
// Nothing happens unless the key is open for writing.
void RegSetValueString(const RegKey& key, const char* szName, const char* szValue);

// The file and its text form, for tests and the fuzz target.
std::string GetRegistryFilePath();
struct RegistrySection
{
    std::string sPath;
    std::vector<std::pair<std::string, std::string>> values;
};
using RegistryData = std::vector<RegistrySection>;
// Lines: "[path]" opens a section, "name=value" adds a value to the open one, blank lines and
// lines beginning with ';' are skipped; names, values and paths escape control bytes, '%' and
// the bytes that would end them as %XX. Malformed lines are skipped. False when a value stands
// before any section (it is dropped).
bool ParseRegistryText(const char* pText, size_t nLength, RegistryData& data);
std::string FormatRegistryText(const RegistryData& data);

} // namespace Tamb
