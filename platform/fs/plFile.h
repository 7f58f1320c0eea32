// Files and folders for the native file system, over POSIX. Errors are reported as the Windows
// error codes the engine maps to its texts (per thread, like GetLastError). Names that do not
// exist exactly are looked up case-insensitively, component by component, as content written
// for a case-insensitive file system expects. Windows share modes are enforced between the
// handles of this process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Plat {

enum : uint32_t
{
    kErrNone = 0,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpenFiles = 4,
    kErrAccessDenied = 5,
    kErrInvalidDrive = 15,
    kErrNotSameDevice = 17,
    kErrNoMoreFiles = 18,
    kErrWriteProtect = 19,
    kErrNotReady = 21,
    kErrGenFailure = 31,
    kErrSharingViolation = 32,
    kErrFileExists = 80,
    kErrInsufficientBuffer = 122,
    kErrDirNotEmpty = 145,
    kErrAlreadyExists = 183,
    kErrFilenameTooLong = 206,
    kErrDiskFull = 112,
    kErrNoUnicodeTranslation = 1113,
};

uint32_t GetLastFileError();
void SetLastFileError(uint32_t uErr);

struct FileInfo
{
    bool bDirectory = false;
    bool bReadOnly = false;
    bool bSymlink = false;
    uint64_t uSize = 0;
    uint32_t uCreated = 0;  // birth time where the file system keeps one, else the change time
    uint32_t uModified = 0;
};

struct DirEntry
{
    std::string sName;
    FileInfo info;
};

// The path with every component that has no exact match replaced by a case-insensitive match
// where one exists; components after the first that has none are kept as given.
std::string ResolveCase(const std::string& sPath);

// True only when the path certainly names nothing, in any letter case: a folder on its way,
// listed before and unchanged since (one system call checks that), holds no entry of the next
// name. False when that cannot be told cheaply; the caller then looks the slow way.
bool IsSurelyMissing(const std::string& sPath);
// The same for one name in a folder ("" for the working folder): true only when the folder's
// kept listing lacks the name and the folder is unchanged since it was listed.
bool IsSurelyMissing(std::string_view sDir, std::string_view sName);

// Follows a final symbolic link. False with the last error set when missing.
bool GetFileInfo(const std::string& sPath, FileInfo& info);

// Lists a folder without "." and ".."; entries are not followed when they are symbolic links,
// so a walk of the tree never leaves it.
bool ListDirectory(const std::string& sPath, std::vector<DirEntry>& entries);

enum : uint32_t
{
    kAccessRead = 1,
    kAccessWrite = 2,
    kShareRead = 1,
    kShareWrite = 2,
};

enum class Disposition
{
    CreateAlways,     // create or truncate
    OpenAlways,       // create when missing
    TruncateExisting, // must exist; truncated
    OpenExisting,     // must exist
};

// An open file; filled by OpenFile, emptied by CloseFile. Owned by the caller (no allocation).
struct File
{
    int fd = -1;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t uOpenSize = 0; // the size when it was opened
    uint32_t uAccess = 0;
    uint32_t uShare = 0;
    // The table of this process's handles (share modes); dev and ino are known once identified.
    bool bIdentified = false;
    File* pNextShared = nullptr;
    File** ppPrevShared = nullptr;
};

// Room for the first bytes of a file, which an open for reading that shares reading (and
// truncates nothing) may fill instead of asking the system about the file: uLength bytes were
// read, the whole file when that is less than uCapacity (uOpenSize is then exact).
struct OpenHead
{
    void* pBuffer = nullptr;
    uint32_t uCapacity = 0;
    uint32_t uLength = 0;
};

// Fails with kErrSharingViolation when the access or sharing conflicts with another handle of
// this process to the same file.
bool OpenFile(File& f, const std::string& sPath, uint32_t uAccess, uint32_t uShare, Disposition disp,
              OpenHead* pHead = nullptr);
// OpenFile of an existing file under exactly this name (no other letter case is tried); the
// last error tells why it failed.
bool OpenFileExact(File& f, const std::string& sPath, uint32_t uAccess, uint32_t uShare, bool bTruncate,
                   OpenHead* pHead = nullptr);
void CloseFile(File& f);
bool ReadAt(File* pFile, uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t& uDone);
bool WriteAt(File* pFile, uint64_t uOffset, const void* pSrc, uint64_t uLen, uint64_t& uDone);
bool GetFileSize(File* pFile, uint64_t& uSize);
// A read-only view of the first uLen bytes of an open file, sharing the system's cached pages:
// reads from it cost no system call. Null when the file cannot be mapped. The caller keeps
// the file unchanged while the view exists (a file truncated under a view faults on access).
const void* MapFileView(File* pFile, uint64_t uLen);
void UnmapFileView(const void* pView, uint64_t uLen);
bool SetFileSize(File* pFile, uint64_t uSize);
bool FlushFile(File* pFile);

// A file open in this process refuses deletion and renaming (sharing violation), as on Windows.
bool DeleteFile(const std::string& sPath);
bool RemoveDirectory(const std::string& sPath);
// Never replaces an existing destination.
bool MoveNoReplace(const std::string& sFrom, const std::string& sTo);
// Fails with kErrAlreadyExists when it exists, kErrPathNotFound when the parent is missing.
bool MakeDirectory(const std::string& sPath);
bool SetReadOnly(const std::string& sPath, bool bReadOnly);
bool SetModificationTime(const std::string& sPath, uint32_t uTime);
// The absolute, lexically normalised form of the path (it need not exist).
bool GetFullPath(const std::string& sPath, std::string& sOut);

} // namespace Plat
