#include "platform/fs/plFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace Plat {

namespace {

thread_local uint32_t t_uLastError = 0;

uint32_t FromErrno(int e)
{
    switch (e)
    {
    case 0: return kErrNone;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EBADF:
    case EISDIR: return kErrAccessDenied;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EROFS: return kErrWriteProtect;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EEXIST: return kErrAlreadyExists;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EXDEV: return kErrNotSameDevice;
    case EILSEQ: return kErrNoUnicodeTranslation;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    default: return kErrGenFailure;
    }
}

std::string ParentOf(const std::string& s)
{
    const size_t i = s.find_last_of('/');
    if (i == std::string::npos)
        return ".";
    if (i == 0)
        return "/";
    return s.substr(0, i);
}

// ENOENT means a missing file when its folder exists, else a missing path (as Windows tells them).
void SetErrnoFor(const std::string& sPath, int e)
{
    if (e == ENOENT)
    {
        struct stat st;
        const std::string sParent = ParentOf(sPath);
        if (stat(sParent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            t_uLastError = kErrPathNotFound;
            return;
        }
    }
    t_uLastError = FromErrno(e);
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return false;
    }
    return *a == *b;
}

void FillInfo(const struct statx& sx, FileInfo& info)
{
    info.bDirectory = S_ISDIR(sx.stx_mode);
    info.bSymlink = S_ISLNK(sx.stx_mode);
    info.bReadOnly = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info.uSize = info.bDirectory ? 0 : sx.stx_size;
    info.uModified = uint32_t(sx.stx_mtime.tv_sec);
    info.uCreated = (sx.stx_mask & STATX_BTIME) ? uint32_t(sx.stx_btime.tv_sec) : uint32_t(sx.stx_ctime.tv_sec);
}

bool StatAt(int dirfd, const char* szName, int flags, FileInfo& info)
{
    struct statx sx;
    if (statx(dirfd, szName, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    FillInfo(sx, info);
    return true;
}

// --- share modes of this process's handles ---

struct OpenRecord
{
    uint32_t uAccess;
    uint32_t uShare;
};

std::mutex s_ShareMutex;
std::multimap<std::pair<dev_t, ino_t>, OpenRecord>& ShareTable()
{
    static auto* p = new std::multimap<std::pair<dev_t, ino_t>, OpenRecord>;
    return *p;
}

bool IsOpenInProcess(const std::string& sPath)
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(s_ShareMutex);
    return ShareTable().count({st.st_dev, st.st_ino}) != 0;
}

} // namespace

struct File
{
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

uint32_t GetLastFileError()
{
    return t_uLastError;
}

void SetLastFileError(uint32_t uErr)
{
    t_uLastError = uErr;
}

std::string ResolveCase(const std::string& sPath)
{
    struct stat st;
    if (sPath.empty() || lstat(sPath.c_str(), &st) == 0)
        return sPath;
    std::string sOut;
    size_t i = 0;
    if (sPath[0] == '/')
    {
        sOut = "/";
        i = 1;
    }
    bool bMissing = false;
    while (i <= sPath.size())
    {
        size_t j = sPath.find('/', i);
        if (j == std::string::npos)
            j = sPath.size();
        std::string sComp = sPath.substr(i, j - i);
        if (!bMissing && !sComp.empty() && sComp != "." && sComp != "..")
        {
            const std::string sDir = sOut.empty() ? "." : sOut;
            const std::string sTry = sOut + sComp;
            if (lstat(sTry.c_str(), &st) != 0)
            {
                bool bFound = false;
                if (DIR* d = opendir(sDir.c_str()))
                {
                    while (dirent* e = readdir(d))
                    {
                        if (EqualNoCase(e->d_name, sComp.c_str()))
                        {
                            sComp = e->d_name;
                            bFound = true;
                            break;
                        }
                    }
                    closedir(d);
                }
                bMissing = !bFound;
            }
        }
        sOut += sComp;
        if (j < sPath.size())
            sOut += '/';
        i = j + 1;
    }
    return sOut;
}

bool GetFileInfo(const std::string& sPath, FileInfo& info)
{
    const std::string s = ResolveCase(sPath);
    if (!StatAt(AT_FDCWD, s.c_str(), 0, info))
    {
        SetErrnoFor(s, errno);
        return false;
    }
    return true;
}

bool ListDirectory(const std::string& sPath, std::vector<DirEntry>& entries)
{
    const std::string s = ResolveCase(sPath.empty() ? std::string(".") : sPath);
    DIR* d = opendir(s.c_str());
    if (!d)
    {
        // A folder search names a missing folder as a missing path.
        t_uLastError = errno == ENOENT ? kErrPathNotFound : FromErrno(errno);
        return false;
    }
    const int dfd = dirfd(d);
    errno = 0;
    while (dirent* e = readdir(d))
    {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        DirEntry entry;
        entry.sName = e->d_name;
        // Not followed: a link that points out of the tree is listed, never entered.
        if (!StatAt(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, entry.info))
            continue; // vanished meanwhile
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const int e = errno;
    closedir(d);
    if (e != 0)
    {
        t_uLastError = FromErrno(e);
        return false;
    }
    return true;
}

File* OpenFile(const std::string& sPath, uint32_t uAccess, uint32_t uShare, Disposition disp)
{
    const std::string s = ResolveCase(sPath);
    int flags = O_CLOEXEC;
    if ((uAccess & kAccessRead) && (uAccess & kAccessWrite))
        flags |= O_RDWR;
    else if (uAccess & kAccessWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    const bool bTruncate = disp == Disposition::CreateAlways || disp == Disposition::TruncateExisting;
    if (disp == Disposition::CreateAlways || disp == Disposition::OpenAlways)
        flags |= O_CREAT;
    if (bTruncate && !(uAccess & kAccessWrite))
    {
        // Truncating needs write access on Windows too.
        t_uLastError = kErrAccessDenied;
        return nullptr;
    }
    int fd;
    do
        fd = open(s.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        SetErrnoFor(s, errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    {
        const int e = errno;
        close(fd);
        t_uLastError = S_ISDIR(st.st_mode) ? kErrAccessDenied : FromErrno(e);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s_ShareMutex);
        auto& table = ShareTable();
        auto range = table.equal_range({st.st_dev, st.st_ino});
        for (auto it = range.first; it != range.second; ++it)
        {
            const OpenRecord& r = it->second;
            const bool bConflict = ((uAccess & kAccessRead) && !(r.uShare & kShareRead)) ||
                                   ((uAccess & kAccessWrite) && !(r.uShare & kShareWrite)) ||
                                   ((r.uAccess & kAccessRead) && !(uShare & kShareRead)) ||
                                   ((r.uAccess & kAccessWrite) && !(uShare & kShareWrite));
            if (bConflict)
            {
                close(fd);
                t_uLastError = kErrSharingViolation;
                return nullptr;
            }
        }
        // A read that shares nothing must also fail while another process writes the file:
        // a read lease is refused exactly then. Where leases are unavailable (another
        // owner, a file system without them) the file counts as free.
        if (uAccess == kAccessRead && uShare == 0)
        {
            if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
                fcntl(fd, F_SETLEASE, F_UNLCK);
            else if (errno == EAGAIN)
            {
                close(fd);
                t_uLastError = kErrSharingViolation;
                return nullptr;
            }
        }
        // Truncate only once the sharing check has let us in.
        if (bTruncate && st.st_size != 0 && ftruncate(fd, 0) != 0)
        {
            const int e = errno;
            close(fd);
            t_uLastError = FromErrno(e);
            return nullptr;
        }
        table.insert({{st.st_dev, st.st_ino}, OpenRecord{uAccess, uShare}});
    }
    File* f = new File;
    f->fd = fd;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    return f;
}

void CloseFile(File* pFile)
{
    if (!pFile)
        return;
    {
        std::lock_guard<std::mutex> lock(s_ShareMutex);
        auto& table = ShareTable();
        auto it = table.find({pFile->dev, pFile->ino});
        if (it != table.end())
            table.erase(it);
    }
    close(pFile->fd);
    delete pFile;
}

bool ReadAt(File* pFile, uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t& uDone)
{
    uDone = 0;
    auto* p = static_cast<uint8_t*>(pDst);
    while (uDone < uLen)
    {
        const size_t n = size_t(std::min<uint64_t>(uLen - uDone, 0x40000000));
        const ssize_t r = pread(pFile->fd, p + uDone, n, off_t(uOffset + uDone));
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            t_uLastError = FromErrno(errno);
            return false;
        }
        if (r == 0)
            break;
        uDone += uint64_t(r);
    }
    return true;
}

bool WriteAt(File* pFile, uint64_t uOffset, const void* pSrc, uint64_t uLen, uint64_t& uDone)
{
    uDone = 0;
    const auto* p = static_cast<const uint8_t*>(pSrc);
    while (uDone < uLen)
    {
        const size_t n = size_t(std::min<uint64_t>(uLen - uDone, 0x40000000));
        const ssize_t r = pwrite(pFile->fd, p + uDone, n, off_t(uOffset + uDone));
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            t_uLastError = FromErrno(errno);
            return false;
        }
        if (r == 0)
            break;
        uDone += uint64_t(r);
    }
    return true;
}

bool GetFileSize(File* pFile, uint64_t& uSize)
{
    struct stat st;
    if (fstat(pFile->fd, &st) != 0)
    {
        t_uLastError = FromErrno(errno);
        return false;
    }
    uSize = uint64_t(st.st_size);
    return true;
}

bool SetFileSize(File* pFile, uint64_t uSize)
{
    if (uSize > uint64_t(INT64_MAX))
    {
        t_uLastError = kErrDiskFull;
        return false;
    }
    int r;
    do
        r = ftruncate(pFile->fd, off_t(uSize));
    while (r != 0 && errno == EINTR);
    if (r != 0)
    {
        t_uLastError = FromErrno(errno);
        return false;
    }
    return true;
}

bool FlushFile(File* pFile)
{
    if (fsync(pFile->fd) != 0)
    {
        t_uLastError = FromErrno(errno);
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& sPath)
{
    const std::string s = ResolveCase(sPath);
    if (IsOpenInProcess(s))
    {
        t_uLastError = kErrSharingViolation;
        return false;
    }
    if (unlink(s.c_str()) != 0)
    {
        SetErrnoFor(s, errno);
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& sPath)
{
    const std::string s = ResolveCase(sPath);
    if (rmdir(s.c_str()) != 0)
    {
        SetErrnoFor(s, errno);
        return false;
    }
    return true;
}

bool MoveNoReplace(const std::string& sFrom, const std::string& sTo)
{
    const std::string sSrc = ResolveCase(sFrom);
    const std::string sDst = ResolveCase(sTo);
    if (IsOpenInProcess(sSrc))
    {
        t_uLastError = kErrSharingViolation;
        return false;
    }
    if (renameat2(AT_FDCWD, sSrc.c_str(), AT_FDCWD, sDst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int e = errno;
    if (e == EINVAL || e == ENOSYS)
    {
        // A file system without no-replace renames: link then unlink never replaces either.
        struct stat st;
        if (lstat(sSrc.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        {
            if (link(sSrc.c_str(), sDst.c_str()) == 0)
            {
                unlink(sSrc.c_str());
                return true;
            }
            e = errno;
        }
        else if (lstat(sDst.c_str(), &st) == 0)
        {
            e = EEXIST;
        }
        else if (rename(sSrc.c_str(), sDst.c_str()) == 0)
        {
            return true;
        }
        else
        {
            e = errno;
        }
    }
    if (e == ENOENT)
    {
        struct stat st;
        if (lstat(sSrc.c_str(), &st) != 0)
            SetErrnoFor(sSrc, e);
        else
            t_uLastError = kErrPathNotFound;
    }
    else
    {
        t_uLastError = FromErrno(e);
    }
    return false;
}

bool MakeDirectory(const std::string& sPath)
{
    const std::string s = ResolveCase(sPath);
    if (mkdir(s.c_str(), 0777) != 0)
    {
        const int e = errno;
        t_uLastError = e == ENOENT ? kErrPathNotFound : FromErrno(e);
        return false;
    }
    return true;
}

bool SetReadOnly(const std::string& sPath, bool bReadOnly)
{
    const std::string s = ResolveCase(sPath);
    struct stat st;
    if (stat(s.c_str(), &st) != 0)
    {
        SetErrnoFor(s, errno);
        return false;
    }
    mode_t m = st.st_mode & 07777;
    if (bReadOnly)
        m &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        m |= S_IWUSR;
    if (m != (st.st_mode & 07777) && chmod(s.c_str(), m) != 0)
    {
        t_uLastError = FromErrno(errno);
        return false;
    }
    return true;
}

bool SetModificationTime(const std::string& sPath, uint32_t uTime)
{
    const std::string s = ResolveCase(sPath);
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = time_t(uTime);
    ts[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, s.c_str(), ts, 0) != 0)
    {
        SetErrnoFor(s, errno);
        return false;
    }
    return true;
}

bool GetFullPath(const std::string& sPath, std::string& sOut)
{
    std::string s;
    if (sPath.empty() || sPath[0] != '/')
    {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf))
        {
            t_uLastError = FromErrno(errno);
            return false;
        }
        s = buf;
        s += '/';
    }
    s += ResolveCase(sPath);
    // Lexical clean-up of ".", ".." and doubled separators.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= s.size())
    {
        size_t j = s.find('/', i);
        if (j == std::string::npos)
            j = s.size();
        std::string c = s.substr(i, j - i);
        if (c == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!c.empty() && c != ".")
        {
            parts.push_back(std::move(c));
        }
        i = j + 1;
    }
    sOut.clear();
    for (const std::string& p : parts)
    {
        sOut += '/';
        sOut += p;
    }
    if (sOut.empty())
        sOut = "/";
    return true;
}

} // namespace Plat
