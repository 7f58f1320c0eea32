#include "Tamb/fs/fsNative.h"

#include <cstring>
#include <mutex>

#include "platform/fs/plFile.h"

namespace Tamb {

namespace {

// The design's path limit (it was the size of the wide conversion buffer).
constexpr size_t kMaxPath = 1024;

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBadChar(unsigned char c)
{
    return c < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|' ||
           c == '\\';
}

bool IsReservedName(const std::string& sComp)
{
    static const char* const kNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};
    const std::string sBase = sComp.substr(0, sComp.find('.'));
    for (const char* szName : kNames)
        if (strcasecmp(sBase.c_str(), szName) == 0)
            return true;
    return false;
}

ErrorText CheckComponent(const std::string& sComp, bool bLast)
{
    for (char c : sComp)
        if (IsBadChar(static_cast<unsigned char>(c)))
            return ReturnError(errInvalidChar, "file %s, char %c", sComp.c_str(), c);
    if (bLast && !sComp.empty() && sComp.back() == '.' && sComp != "." && sComp != "..")
        return ReturnError(errEndsWithDot, "file %s", sComp.c_str());
    if (!sComp.empty() && (sComp.front() == ' ' || sComp.back() == ' '))
        return ReturnError(errBeginsWithSpace, "file %s", sComp.c_str());
    if (IsReservedName(sComp))
        return ReturnError(errReservedWinName, "file %s", sComp.c_str());
    return nullptr;
}

uint32_t ToAttributes(const Plat::FileInfo& info)
{
    uint32_t a = 0;
    if (info.bDirectory)
        a |= FS::faDirectory;
    if (info.bReadOnly)
        a |= FS::faReadOnly;
    return a;
}

} // namespace

// --- the block over a native file ---

class CWinFS::Block : public IBlock
{
public:
    Block(Plat::File* pFile, uint32_t uFlags, const char* szPath) : m_pFile(pFile), m_uFlags(uFlags)
    {
        std::strncpy(m_szPath, szPath, sizeof m_szPath - 1);
        m_szPath[sizeof m_szPath - 1] = 0;
    }
    ~Block() override { Plat::CloseFile(m_pFile); }

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override
    {
        uint64_t uSize;
        if (!Plat::GetFileSize(m_pFile, uSize))
            return ReturnError(errFileSystemError, "GetFileSize failed on %s", m_szPath);
        if (uOffset > uSize || uLen > uSize - uOffset)
            return ReturnError(errFileSystemError, "Bounding check error on %s", m_szPath);
        // Positional reads need no lock; other blocks keep their reads in line with writes.
        std::unique_lock<std::mutex> lock(m_Lock, std::defer_lock);
        if (!IsOverlapped())
            lock.lock();
        uint64_t uDone = 0;
        if (!Plat::ReadAt(m_pFile, uOffset, pDst, uLen, uDone))
            return ReturnError(CWinFS::LastErrorText(), "ReadFile failed on %s", m_szPath);
        if (uDone != uLen)
            return ReturnError(errFileSystemError, "trying to read %llu bytes from %s, read %llu bytes",
                               static_cast<unsigned long long>(uLen), m_szPath, static_cast<unsigned long long>(uDone));
        return nullptr;
    }

    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override
    {
        uint64_t uSize;
        if (!Plat::GetFileSize(m_pFile, uSize))
            return ReturnError(errFileSystemError, "GetFileSize failed on %s", m_szPath);
        if (uOffset > uSize || uLen > uSize - uOffset)
            return ReturnError(errFileSystemError, "Bounding check error on %s", m_szPath);
        if (IsWriteProtected())
            return ReturnError(errWriteProtect, "%s is write protected", m_szPath);
        std::lock_guard<std::mutex> lock(m_Lock);
        uint64_t uDone = 0;
        if (!Plat::WriteAt(m_pFile, uOffset, pSrc, uLen, uDone))
            return ReturnError(CWinFS::LastErrorText(), "WriteFile failed on %s", m_szPath);
        if (uDone != uLen)
            return ReturnError(errFileSystemError, "trying to write %llu bytes in %s, written %llu bytes",
                               static_cast<unsigned long long>(uLen), m_szPath, static_cast<unsigned long long>(uDone));
        return nullptr;
    }

    uint64_t GetSize() override
    {
        uint64_t uSize = 0;
        if (!Plat::GetFileSize(m_pFile, uSize))
            return 0;
        return uSize;
    }

    ErrorText SetSize(uint64_t uSize) override
    {
        if (IsWriteProtected())
            return ReturnError(errWriteProtect, "%s is write protected", m_szPath);
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!Plat::SetFileSize(m_pFile, uSize))
            return ReturnError(CWinFS::LastErrorText(), "SetEndOfFile failed on %s", m_szPath);
        return nullptr;
    }

    ErrorText Flush() override
    {
        if (IsWriteProtected())
            return nullptr;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!Plat::FlushFile(m_pFile))
            return ReturnError(CWinFS::LastErrorText(), "Flush failed on %s", m_szPath);
        return nullptr;
    }

private:
    bool IsWriteProtected() const { return !(m_uFlags & (FS::OpenWrite | FS::OpenShareWrite)); }
    bool IsOverlapped() const { return (m_uFlags & ~uint32_t(FS::OpenRead | FS::OpenShareRead)) == 0; }

    Plat::File* m_pFile;
    uint32_t m_uFlags;
    char m_szPath[260];
    std::mutex m_Lock;
};

// --- the file system ---

CWinFS::CWinFS(const char* szRoot) : m_sRoot(szRoot ? szRoot : "") {}

CWinFS::~CWinFS() = default;

std::string& CWinFS::CheckPath(std::string& sOut, const char* szPath, ErrorText& szErr)
{
    szErr = nullptr;
    sOut.clear();
    if (!szPath || !*szPath)
        return sOut;
    std::string s = szPath;
    size_t uLead = 0;
    if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && s[2] == '?')
        uLead = 4;
    else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\')
        uLead = 2;
    else if (s.size() >= 3 && IsAlpha(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\'))
    {
        uLead = 3;
        s[2] = '\\';
    }
    else if (s.size() >= 2 && IsAlpha(s[0]) && s[1] == ':')
        uLead = 2;
    else if (s[0] == '/')
    {
        uLead = 1;
        s[0] = '\\';
    }
    else if (s.size() >= 2 && s[0] == '.' && s[1] == '/')
    {
        uLead = 2;
        s[1] = '\\';
    }
    else if (s.size() >= 3 && s[0] == '.' && s[1] == '.' && s[2] == '/')
    {
        uLead = 3;
        s[2] = '\\';
    }
    for (size_t i = uLead; i < s.size(); ++i)
        if (s[i] == '/')
            s[i] = '\\';

    // Components of the rest; a separator at its very start belongs to the first one.
    std::vector<std::string> comps;
    size_t i = uLead;
    bool bFirst = true;
    while (i < s.size())
    {
        if (!bFirst)
        {
            while (i < s.size() && s[i] == '\\')
                ++i;
            if (i >= s.size())
                break;
        }
        size_t j = s.find('\\', bFirst ? i + 1 : i);
        if (j == std::string::npos)
            j = s.size();
        comps.push_back(s.substr(i, j - i));
        i = j;
        bFirst = false;
    }
    for (size_t c = 0; c < comps.size(); ++c)
    {
        if (ErrorText e = CheckComponent(comps[c], c + 1 == comps.size()))
        {
            szErr = e;
            return sOut;
        }
    }
    sOut = std::move(s);
    return sOut;
}

ErrorText CWinFS::LastErrorText()
{
    switch (Plat::GetLastFileError())
    {
    case Plat::kErrNone: return nullptr;
    case Plat::kErrFileNotFound: return errFileNotFound;
    case Plat::kErrPathNotFound: return errPathNotFound;
    case Plat::kErrTooManyOpenFiles: return errTooManyOpenFiles;
    case Plat::kErrAccessDenied: return errAccessDenied;
    case Plat::kErrInvalidDrive: return errVolumeNotFound;
    case Plat::kErrNoMoreFiles: return errNoMoreFiles;
    case Plat::kErrWriteProtect: return errWriteProtect;
    case Plat::kErrNotReady: return errNotReady;
    case Plat::kErrSharingViolation: return errSharingViolation;
    case Plat::kErrDiskFull: return errDiskFull;
    case Plat::kErrNoUnicodeTranslation: return errNoUnicodeTranslation;
    default: return errFileSystemError;
    }
}

ErrorText CWinFS::ToSystemPath(std::string& sOut, const char* szPath) const
{
    ErrorText e;
    std::string sWin;
    CheckPath(sWin, szPath, e);
    if (e)
        return e;
    if (sWin.size() >= 2 && sWin[1] == ':')
    {
        // No drive letters here.
        Plat::SetLastFileError(Plat::kErrInvalidDrive);
        return ReturnError(errVolumeNotFound, "no drive %c: on this system", sWin[0]);
    }
    if (sWin.rfind("\\\\?\\", 0) == 0)
        sWin.erase(0, 4);
    sOut = m_sRoot + sWin;
    for (char& c : sOut)
        if (c == '\\')
            c = '/';
    if (sOut.size() >= kMaxPath)
        return ReturnError(errFileSystemError, "path too long: %s", szPath);
    if (sOut.empty())
        sOut.push_back('.');
    return nullptr;
}

ErrorText CWinFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out.Reset(nullptr);
    std::string sPath;
    if (ErrorText e = ToSystemPath(sPath, szPath))
        return e;
    uint32_t uAccess = 0, uShare = 0;
    if (uFlags & FS::OpenRead)
        uAccess |= Plat::kAccessRead;
    if (uFlags & FS::OpenWrite)
        uAccess |= Plat::kAccessWrite;
    if (uFlags & FS::OpenShareRead)
        uShare |= Plat::kShareRead;
    if (uFlags & FS::OpenShareWrite)
        uShare |= Plat::kShareWrite;
    Plat::Disposition disp;
    if (uFlags & FS::OpenCreate)
        disp = (uFlags & FS::OpenTruncate) ? Plat::Disposition::CreateAlways : Plat::Disposition::OpenAlways;
    else
        disp = (uFlags & FS::OpenTruncate) ? Plat::Disposition::TruncateExisting : Plat::Disposition::OpenExisting;

    // A slow open must not hold up every other file-system user.
    const unsigned uDepth = FS::g_pLock ? FS::g_pLock->ReleaseAll() : 0;
    Plat::File* pFile = Plat::OpenFile(sPath, uAccess, uShare, disp);
    const uint32_t uErr = Plat::GetLastFileError();
    if (FS::g_pLock)
        FS::g_pLock->Restore(uDepth);
    if (!pFile)
    {
        Plat::SetLastFileError(uErr);
        return ReturnError(LastErrorText(), "CreateFile failed with file %s", szPath);
    }
    out.Reset(new Block(pFile, uFlags, szPath));
    return nullptr;
}

ErrorText CWinFS::Stat(const char* szPath, const char* szOp, std::string& sPath, Plat::FileInfo& info) const
{
    if (ErrorText e = ToSystemPath(sPath, szPath))
        return e;
    if (!Plat::GetFileInfo(sPath, info))
        return ReturnError(LastErrorText(), "%s failed for %s", szOp, szPath);
    return nullptr;
}

bool CWinFS::Exists(const char* szPath)
{
    std::string sPath;
    if (ToSystemPath(sPath, szPath))
        return false;
    Plat::FileInfo info;
    return Plat::GetFileInfo(sPath, info);
}

uint64_t CWinFS::GetSize(const char* szPath)
{
    std::string sPath;
    if (ToSystemPath(sPath, szPath))
        return 0;
    Plat::FileInfo info;
    if (!Plat::GetFileInfo(sPath, info))
        return 0;
    return info.uSize;
}

ErrorText CWinFS::Delete(const char* szPath)
{
    std::string sPath;
    Plat::FileInfo info;
    if (ErrorText e = Stat(szPath, "GetFileAttributes", sPath, info))
        return e;
    if (info.bDirectory)
    {
        if (!Plat::RemoveDirectory(sPath))
            return ReturnError(LastErrorText(), "RemoveDirectory failed for %s", szPath);
    }
    else if (!Plat::DeleteFile(sPath))
    {
        return ReturnError(LastErrorText(), "DeleteFile failed for %s", szPath);
    }
    return nullptr;
}

ErrorText CWinFS::Rename(const char* szFrom, const char* szTo)
{
    std::string sTo, sFrom;
    if (ErrorText e = ToSystemPath(sTo, szTo))
        return e;
    if (ErrorText e = ToSystemPath(sFrom, szFrom))
        return e;
    if (!Plat::MoveNoReplace(sFrom, sTo))
        return ReturnError(LastErrorText(), "MoveFile failed to move %s to %s", szFrom, szTo);
    return nullptr;
}

ErrorText CWinFS::GetAttributes(uint32_t& uAttr, const char* szPath)
{
    std::string sPath;
    Plat::FileInfo info;
    if (ErrorText e = Stat(szPath, "GetFileAttributes", sPath, info))
        return e;
    uAttr = ToAttributes(info);
    return nullptr;
}

ErrorText CWinFS::SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear)
{
    const uint32_t uAllowed = FS::faReadOnly | FS::faHidden;
    if ((uSet | uClear) & ~uAllowed)
        return ReturnError(errFileSystemError, "not supported attribs on %s", szPath);
    std::string sPath;
    Plat::FileInfo info;
    if (ErrorText e = Stat(szPath, "GetFileAttributes", sPath, info))
        return e;
    // Hidden is a matter of the name here (a leading dot), so only read-only is stored. A
    // folder's read-only bit means nothing to Windows either; it would lock the folder here.
    bool bReadOnly = info.bReadOnly;
    if (uSet & FS::faReadOnly)
        bReadOnly = true;
    if (uClear & FS::faReadOnly)
        bReadOnly = false;
    if (!info.bDirectory && bReadOnly != info.bReadOnly && !Plat::SetReadOnly(sPath, bReadOnly))
        return ReturnError(LastErrorText(), "SetFileAttributes failed for %s", szPath);
    return nullptr;
}

ErrorText CWinFS::CreateDirectory(const char* szPath)
{
    std::string sPath;
    if (ErrorText e = ToSystemPath(sPath, szPath))
        return e;
    if (Plat::MakeDirectory(sPath) || Plat::GetLastFileError() == Plat::kErrAlreadyExists)
        return nullptr;
    if (Plat::GetLastFileError() != Plat::kErrPathNotFound)
        return ReturnError(LastErrorText(), "CreateDirectory failed for %s", szPath);
    const char* szSlash = std::strrchr(szPath, '/');
    if (szSlash && szSlash != szPath)
    {
        const std::string sParent(szPath, size_t(szSlash - szPath));
        if (ErrorText e = CreateDirectory(sParent.c_str()))
            return e;
    }
    if (Plat::MakeDirectory(sPath) || Plat::GetLastFileError() == Plat::kErrAlreadyExists)
        return nullptr;
    return ReturnError(LastErrorText(), "CreateDirectory failed for %s", szPath);
}

ErrorText CWinFS::GetMemoryData(const char*, const void*& pData, uint64_t& uSize)
{
    pData = nullptr;
    uSize = 0;
    return ReturnError(errFileSystemError, "Not Implemented");
}

ErrorText CWinFS::GetFullPath(const char* szPath, std::string& sOut)
{
    std::string sPath;
    if (ErrorText e = ToSystemPath(sPath, szPath))
        return e;
    if (!Plat::GetFullPath(sPath, sOut))
        return ReturnError(LastErrorText(), "GetFullPathNameW failed for %s", szPath);
    return nullptr;
}

ErrorText CWinFS::GetCreationTimestamp(const char* szPath, uint32_t& uTime)
{
    uTime = 0;
    std::string sPath;
    Plat::FileInfo info;
    if (ErrorText e = Stat(szPath, "GetCreationTimestamp", sPath, info))
        return e;
    uTime = info.uCreated;
    return nullptr;
}

ErrorText CWinFS::GetModificationTimestamp(const char* szPath, uint32_t& uTime)
{
    uTime = 0;
    std::string sPath;
    Plat::FileInfo info;
    if (ErrorText e = Stat(szPath, "GetModificationTimestamp", sPath, info))
        return e;
    uTime = info.uModified;
    return nullptr;
}

ErrorText CWinFS::SetModificationTimestamp(const char* szPath, uint32_t uTime)
{
    std::string sPath;
    if (ErrorText e = ToSystemPath(sPath, szPath))
        return e;
    if (!Plat::SetModificationTime(sPath, uTime))
        return ReturnError(LastErrorText(), "SetModificationTimestamp failed for %s", szPath);
    return nullptr;
}

ErrorText CWinFS::Flush() { return nullptr; }   // writes go straight to the files

FileSystemPtr& CWinFS::GetInnerFS(FileSystemPtr& out)
{
    out.Reset(nullptr);
    return out;
}

ErrorText CWinFS::Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                            std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                            std::vector<uint32_t>* pModified)
{
    const char* szIn = szFolder ? szFolder : "";
    std::string sPrefix = szIn;
    if (!sPrefix.empty() && sPrefix.back() != '/' && sPrefix.back() != '\\')
        sPrefix += '/';
    std::string sPath;
    if (ErrorText e = ToSystemPath(sPath, szIn))
        return e;
    std::vector<Plat::DirEntry> entries;
    if (!Plat::ListDirectory(sPath, entries))
        return ReturnError(LastErrorText(), "FindFirstFileW failed for %s", szIn);
    for (const Plat::DirEntry& entry : entries)
    {
        names.push_back(sPrefix + entry.sName);
        if (pAttrs)
        {
            uint32_t a = ToAttributes(entry.info);
            if (entry.sName[0] == '.')
                a |= FS::faHidden;
            pAttrs->push_back(a);
        }
        if (pSizes)
            pSizes->push_back(entry.info.uSize);
        if (pCreated)
            pCreated->push_back(entry.info.uCreated);
        if (pModified)
            pModified->push_back(entry.info.uModified);
    }
    return nullptr;
}

ErrorText CreateWinFS(FileSystemPtr& out, const char* szRoot)
{
    out.Reset(new CWinFS(szRoot));
    return nullptr;
}

std::string NormalizeSlashes(const char* szText)
{
    std::string s = szText ? szText : "";
    const size_t uStart = (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') ? 2 : 0;
    for (size_t i = uStart; i < s.size(); ++i)
        if (s[i] == '\\')
            s[i] = '/';
    return s;
}

} // namespace Tamb

namespace FS {

bool IsNativeFolder(const char* szPath)
{
    Tamb::CWinFS fs(nullptr);
    fs.AddRef(); // on the stack: never let a release delete it
    uint32_t uAttr = 0;
    return !fs.GetAttributes(uAttr, szPath) && (uAttr & faDirectory);
}

} // namespace FS
