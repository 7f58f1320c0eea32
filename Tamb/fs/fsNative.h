// The native file system: the machine's own folders, spoken to in UTF-8 paths. Names resolve
// case-insensitively when no exact match exists, as game content expects.
#pragma once

#include <string>

#include "Tamb/fs/fsFileSystem.h"

namespace Plat { struct FileInfo; }

namespace Tamb {

class CWinFS : public IFileSystem
{
public:
    class Block;

    explicit CWinFS(const char* szRoot);
    ~CWinFS() override;

    KESH_FILESYSTEM_OVERRIDES
    ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists) override;

    // Validates a native path and gives its Windows form (backslash separators). On failure the
    // out text is empty and szErr is "Invalid Char", "Ends With Dot", "Begins With Space" or
    // "Reserved Win Name". An empty path is valid.
    static std::string& CheckPath(std::string& sOut, const char* szPath, ErrorText& szErr);
    // The error text of the calling thread's last system error.
    static ErrorText LastErrorText();

private:
    // Validates, prepends the root and gives the system path ('/' separators).
    ErrorText ToSystemPath(std::string& sOut, const char* szPath) const;
    // ToSystemPath, then the file's information; a failure is reported as "<szOp> failed for".
    ErrorText Stat(const char* szPath, const char* szOp, std::string& sPath, Plat::FileInfo& info) const;

    // Whether the path surely names nothing: invalid, or missing as kept listings tell (the
    // root's for its first name, else the deepest folder's on its way). When false, sPath holds
    // its system path and the caller asks the system.
    bool SurelyMissing(std::string& sPath, const char* szPath) const;

    std::string m_sRoot;
    // The root as a folder path ('/' separators), when the root is a folder (empty or ending in
    // a separator) rather than a prefix of names.
    std::string m_sRootDir;
    bool m_bRootIsFolder = false;
};

// szRoot (null = empty) is prepended to every path that does not name a drive; nothing is
// inserted between, so a folder root ends in a separator.
ErrorText CreateWinFS(FileSystemPtr& out, const char* szRoot);

// Every backslash becomes '/', except two leading backslashes (a network path).
std::string NormalizeSlashes(const char* szText);

} // namespace Tamb

namespace FS {
// True when the path is a native folder; bypasses the root and the lock.
bool IsNativeFolder(const char* szPath);
} // namespace FS
