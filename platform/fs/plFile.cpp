#include "platform/fs/plFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
//
// Every open handle is in the table, chained by file identity into a fixed array: opening and
// closing allocate nothing. A handle that reads and shares reading only can conflict only with
// handles that write or do not share reading ("restrictive" ones); while none of those is open,
// such a reader joins the table without asking the system who its file is. The first
// restrictive open, and every question about a path, identifies those readers first.

constexpr size_t kShareBuckets = 256;
std::mutex s_ShareMutex;
File* s_aShared[kShareBuckets];
File* s_pUnidentified = nullptr;
int s_nRestrictive = 0;

File*& ShareBucket(uint64_t dev, uint64_t ino)
{
    uint64_t h = ino * 0x9E3779B97F4A7C15ull ^ dev;
    return s_aShared[(h >> 32) % kShareBuckets];
}

bool IsRestrictive(uint32_t uAccess, uint32_t uShare)
{
    return (uAccess & kAccessWrite) || !(uShare & kShareRead);
}

void LinkShared(File*& pHead, File& f)
{
    f.pNextShared = pHead;
    f.ppPrevShared = &pHead;
    if (pHead)
        pHead->ppPrevShared = &f.pNextShared;
    pHead = &f;
}

void UnlinkShared(File& f)
{
    if (!f.ppPrevShared)
        return;
    *f.ppPrevShared = f.pNextShared;
    if (f.pNextShared)
        f.pNextShared->ppPrevShared = f.ppPrevShared;
    f.pNextShared = nullptr;
    f.ppPrevShared = nullptr;
}

// Share mutex held.
void IdentifyAllLocked()
{
    File* p = s_pUnidentified;
    while (p)
    {
        File* pNext = p->pNextShared;
        struct stat st;
        if (fstat(p->fd, &st) == 0)
        {
            UnlinkShared(*p);
            p->dev = st.st_dev;
            p->ino = st.st_ino;
            p->bIdentified = true;
            LinkShared(ShareBucket(p->dev, p->ino), *p);
        }
        p = pNext;
    }
}

bool IsOpenInProcess(const std::string& sPath)
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(s_ShareMutex);
    IdentifyAllLocked();
    for (File* p = ShareBucket(st.st_dev, st.st_ino); p; p = p->pNextShared)
        if (p->dev == st.st_dev && p->ino == st.st_ino)
            return true;
    return false;
}

// --- folder listings for lookups in another letter case ---
//
// Looking a name up in another case means listing its folder. Listings are kept and reused
// while the folder's identity and change times stay the same, which one stat tells. A folder
// changed within the last moments is listed afresh every time: its time stamps have the
// granularity of the kernel's clock tick, so a second change in the same tick would not show.

constexpr int64_t kSettleNs = 200 * 1000000LL;
constexpr size_t kMaxListings = 128;

struct DirStamp
{
    uint64_t dev, ino, size, nlink;
    int64_t mtimeSec, ctimeSec;
    uint32_t mtimeNsec, ctimeNsec;
    bool operator==(const DirStamp&) const = default;
};

bool ReadDirStamp(const char* szDir, DirStamp& st)
{
    struct statx sx;
    if (statx(AT_FDCWD, szDir, 0, STATX_BASIC_STATS, &sx) != 0 || !S_ISDIR(sx.stx_mode))
        return false;
    st = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_size, sx.stx_nlink,
          sx.stx_mtime.tv_sec, sx.stx_ctime.tv_sec, sx.stx_mtime.tv_nsec, sx.stx_ctime.tv_nsec};
    return true;
}

// Whether a folder with this stamp has not changed for long enough that any later change will
// show in its stamp.
bool IsSettled(const DirStamp& st)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nNow = int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
    const int64_t nM = st.mtimeSec * 1000000000LL + st.mtimeNsec;
    const int64_t nC = st.ctimeSec * 1000000000LL + st.ctimeNsec;
    return nNow - std::max(nM, nC) > kSettleNs;
}

struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::string FoldCase(std::string_view s)
{
    std::string f(s);
    for (char& c : f)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return f;
}

struct Listing
{
    DirStamp stamp;
    std::unordered_set<std::string, StringHash, std::equal_to<>> exact;
    // Folded name -> the first entry, in listing order, that folds to it.
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> folded;

    enum Match { kExact, kOtherCase, kAbsent };
    Match Find(std::string_view sName, std::string& sActual) const
    {
        if (exact.find(sName) != exact.end())
            return kExact;
        char aFolded[256];
        if (sName.size() > sizeof aFolded)
            return FindFolded(FoldCase(sName), sActual);
        for (size_t i = 0; i < sName.size(); ++i)
        {
            const char c = sName[i];
            aFolded[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        return FindFolded(std::string_view(aFolded, sName.size()), sActual);
    }
    Match FindFolded(std::string_view sFolded, std::string& sActual) const
    {
        auto it = folded.find(sFolded);
        if (it == folded.end())
            return kAbsent;
        sActual = it->second;
        return kOtherCase;
    }
};
using ListingPtr = std::shared_ptr<const Listing>;

class ListingCache
{
public:
    // The folder's listing as it is now (read afresh unless the kept one is still good); null
    // when the folder cannot be listed.
    ListingPtr Get(const std::string& sDir)
    {
        DirStamp st;
        if (!ReadDirStamp(sDir.c_str(), st))
            return nullptr;
        return Get(sDir, st);
    }
    // The same for a folder whose stamp was just read.
    ListingPtr Get(const std::string& sDir, const DirStamp& st)
    {
        if (ListingPtr p = Peek(sDir); p && p->stamp == st)
            return p;
        auto p = std::make_shared<Listing>();
        p->stamp = st;
        DIR* d = opendir(sDir.c_str());
        if (!d)
            return nullptr;
        while (dirent* e = readdir(d))
        {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            p->exact.emplace(e->d_name);
            p->folded.emplace(FoldCase(e->d_name), e->d_name);
        }
        closedir(d);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (IsSettled(st))
        {
            if (m_Listings.size() >= kMaxListings && m_Listings.find(sDir) == m_Listings.end())
                m_Listings.clear();
            m_Listings[sDir] = p;
        }
        else
            m_Listings.erase(sDir);
        return p;
    }

    // The listing kept for the folder, possibly out of date; no system call.
    ListingPtr Peek(std::string_view sDir)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Listings.find(sDir);
        return it == m_Listings.end() ? nullptr : it->second;
    }

    // The kept listing of the deepest folder on the way to the path's last name (possibly out
    // of date; no system call), with the name that follows that folder in the path (uDir: where
    // it starts, uEnd: where it ends) and the folder's key; null when no folder on the way has
    // one.
    ListingPtr PeekDeepest(std::string_view sAll, size_t& uDir, size_t& uEnd, std::string_view& sDirKey);

private:
    std::mutex m_Mutex;
    std::unordered_map<std::string, ListingPtr, StringHash, std::equal_to<>> m_Listings;
};

// The folder part of a path prefix as the listing cache keys it: "." for the empty prefix, no
// trailing '/' except for the root.
std::string_view DirKey(std::string_view sPrefix)
{
    if (sPrefix.empty())
        return ".";
    if (sPrefix.size() > 1 && sPrefix.back() == '/')
        sPrefix.remove_suffix(1);
    return sPrefix;
}

ListingPtr ListingCache::PeekDeepest(std::string_view sAll, size_t& uDir, size_t& uEnd, std::string_view& sDirKey)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    uEnd = sAll.size();
    while (uEnd > 0)
    {
        const size_t uSlash = sAll.rfind('/', uEnd - 1);
        uDir = uSlash == std::string_view::npos ? 0 : uSlash + 1; // start of the name
        const std::string_view sComp = sAll.substr(uDir, uEnd - uDir);
        if (!sComp.empty() && sComp != "." && sComp != "..")
        {
            sDirKey = DirKey(sAll.substr(0, uDir));
            auto it = m_Listings.find(sDirKey);
            if (it != m_Listings.end())
                return it->second;
        }
        if (uSlash == std::string_view::npos)
            break;
        uEnd = uSlash;
    }
    return nullptr;
}

ListingCache& Listings()
{
    static auto* p = new ListingCache;
    return *p;
}

} // namespace

uint32_t GetLastFileError()
{
    return t_uLastError;
}

void SetLastFileError(uint32_t uErr)
{
    t_uLastError = uErr;
}

namespace {

// The walk of ResolveCase from uStart on (the path before it is taken as it stands); bMissing
// tells that some component has no entry in any case.
std::string ResolveCaseWalk(const std::string& sPath, bool& bMissing, size_t uStart = 0)
{
    std::string sOut;
    size_t i = 0;
    if (uStart > 0)
    {
        sOut = sPath.substr(0, uStart);
        i = uStart;
    }
    else if (sPath[0] == '/')
    {
        sOut = "/";
        i = 1;
    }
    bMissing = false;
    std::string sActual;
    while (i <= sPath.size())
    {
        size_t j = sPath.find('/', i);
        if (j == std::string::npos)
            j = sPath.size();
        std::string_view sComp(sPath.data() + i, j - i);
        if (!bMissing && !sComp.empty() && sComp != "." && sComp != "..")
        {
            if (ListingPtr p = Listings().Get(std::string(DirKey(sOut))))
            {
                switch (p->Find(sComp, sActual))
                {
                case Listing::kExact: break;
                case Listing::kOtherCase: sComp = sActual; break;
                case Listing::kAbsent: bMissing = true; break;
                }
            }
            else
            {
                // A folder that cannot be listed may still be passed through.
                struct stat st;
                bMissing = lstat((sOut + std::string(sComp)).c_str(), &st) != 0;
            }
        }
        sOut += sComp;
        if (j < sPath.size())
            sOut += '/';
        i = j + 1;
    }
    return sOut;
}

} // namespace

std::string ResolveCase(const std::string& sPath)
{
    struct stat st;
    if (sPath.empty() || lstat(sPath.c_str(), &st) == 0)
        return sPath;
    // The longest leading folder path that exists as given resolves to itself: only the names
    // after it are looked up in listings. Listing every folder on the way re-read busy folders
    // (a temporary folder that never settles) for each lookup below them.
    size_t uStart = 0;
    for (size_t uSlash = sPath.rfind('/'); uSlash != std::string::npos && uSlash > 0;
         uSlash = sPath.rfind('/', uSlash - 1))
    {
        if (lstat(sPath.substr(0, uSlash).c_str(), &st) == 0)
        {
            uStart = uSlash + 1;
            break;
        }
    }
    bool bMissing;
    return ResolveCaseWalk(sPath, bMissing, uStart);
}

namespace {

// Whether a folder with a kept listing surely lacks the name: the listing has no entry of it in
// any case and the folder is unchanged since it was listed (one system call), or a fresh
// listing has none either.
bool SurelyAbsent(const ListingPtr& p, std::string_view sDirKey, std::string_view sName)
{
    std::string sActual;
    if (p->Find(sName, sActual) != Listing::kAbsent)
        return false;
    thread_local std::string t_sDir; // keeps its capacity: no allocation per look
    t_sDir.assign(sDirKey);
    DirStamp st;
    if (!ReadDirStamp(t_sDir.c_str(), st))
        return false;
    if (st == p->stamp)
        return true;
    ListingPtr pNow = Listings().Get(t_sDir, st);
    return pNow && pNow->Find(sName, sActual) == Listing::kAbsent;
}

} // namespace

bool IsSurelyMissing(const std::string& sPath)
{
    // The deepest folder of the path that has a kept listing decides: when the listing lacks
    // the next name and the folder is unchanged (it exists under exactly this name, so the
    // other-case lookup would have gone through it), nothing of that name lies there.
    const std::string_view sAll(sPath);
    size_t uDir = 0, uEnd = 0;
    std::string_view sDir;
    const ListingPtr p = Listings().PeekDeepest(sAll, uDir, uEnd, sDir);
    return p && SurelyAbsent(p, sDir, sAll.substr(uDir, uEnd - uDir));
}

bool IsSurelyMissing(std::string_view sDir, std::string_view sName)
{
    if (sName.empty() || sName == "." || sName == ".." || sName.find('/') != std::string_view::npos)
        return false;
    const std::string_view sKey = DirKey(sDir);
    const ListingPtr p = Listings().Peek(sKey);
    return p && SurelyAbsent(p, sKey, sName);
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

namespace {

int OpenFlags(uint32_t uAccess)
{
    int flags = O_CLOEXEC;
    if ((uAccess & kAccessRead) && (uAccess & kAccessWrite))
        flags |= O_RDWR;
    else if (uAccess & kAccessWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    return flags;
}

// Opens s as it is. Returns false with nErrno set when the system open failed (the last error
// is not set then), or with the last error set when the handle was refused afterwards.
bool OpenAs(File& f, const std::string& s, int flags, uint32_t uAccess, uint32_t uShare, bool bTruncate,
            OpenHead* pHead, int& nErrno)
{
    nErrno = 0;
    int fd;
    do
        fd = open(s.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        nErrno = errno;
        return false;
    }
    // A reader that shares reading reads the first bytes now, which it wants anyway: a folder
    // refuses the read, and a file that ends inside the buffer tells its size. Only a longer
    // file, or a read that fails otherwise, still needs the system's stat.
    const bool bPlainReader = pHead && uAccess == kAccessRead && (uShare & kShareRead) && !bTruncate;
    bool bStat = true;
    uint64_t uSize = 0;
    if (pHead)
        pHead->uLength = 0;
    if (bPlainReader)
    {
        ssize_t n;
        do
            n = pread(fd, pHead->pBuffer, pHead->uCapacity, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EISDIR)
        {
            close(fd);
            t_uLastError = kErrAccessDenied;
            return false;
        }
        if (n >= 0)
            pHead->uLength = uint32_t(n);
        if (n >= 0 && uint64_t(n) < pHead->uCapacity)
        {
            uSize = uint64_t(n);
            bStat = false;
        }
    }
    struct stat st;
    if (bStat)
    {
        const bool bStatted = fstat(fd, &st) == 0;
        if (!bStatted || S_ISDIR(st.st_mode))
        {
            const int e = errno;
            close(fd);
            t_uLastError = bStatted ? kErrAccessDenied : FromErrno(e);
            if (pHead)
                pHead->uLength = 0;
            return false;
        }
        uSize = uint64_t(st.st_size);
    }
    std::lock_guard<std::mutex> lock(s_ShareMutex);
    if (!bStat && s_nRestrictive == 0)
    {
        // Nothing open can conflict with this reader: only writers and handles that do not
        // share reading could, and none is open.
        f.bIdentified = false;
        LinkShared(s_pUnidentified, f);
    }
    else
    {
        if (!bStat && fstat(fd, &st) != 0)
        {
            const int e = errno;
            close(fd);
            t_uLastError = FromErrno(e);
            pHead->uLength = 0;
            return false;
        }
        const bool bRestrictive = IsRestrictive(uAccess, uShare);
        if (bRestrictive)
            IdentifyAllLocked();
        File*& pBucket = ShareBucket(st.st_dev, st.st_ino);
        for (File* p = pBucket; p; p = p->pNextShared)
        {
            if (p->dev != uint64_t(st.st_dev) || p->ino != uint64_t(st.st_ino))
                continue;
            const bool bConflict = ((uAccess & kAccessRead) && !(p->uShare & kShareRead)) ||
                                   ((uAccess & kAccessWrite) && !(p->uShare & kShareWrite)) ||
                                   ((p->uAccess & kAccessRead) && !(uShare & kShareRead)) ||
                                   ((p->uAccess & kAccessWrite) && !(uShare & kShareWrite));
            if (bConflict)
            {
                close(fd);
                t_uLastError = kErrSharingViolation;
                if (pHead)
                    pHead->uLength = 0;
                return false;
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
                if (pHead)
                    pHead->uLength = 0;
                return false;
            }
        }
        // Truncate only once the sharing check has let us in.
        if (bTruncate && st.st_size != 0 && ftruncate(fd, 0) != 0)
        {
            const int e = errno;
            close(fd);
            t_uLastError = FromErrno(e);
            return false;
        }
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.bIdentified = true;
        if (bRestrictive)
            ++s_nRestrictive;
        LinkShared(pBucket, f);
    }
    f.fd = fd;
    f.uOpenSize = bTruncate ? 0 : uSize;
    f.uAccess = uAccess;
    f.uShare = uShare;
    return true;
}

} // namespace

bool OpenFile(File& f, const std::string& sPath, uint32_t uAccess, uint32_t uShare, Disposition disp,
              OpenHead* pHead)
{
    int flags = OpenFlags(uAccess);
    const bool bTruncate = disp == Disposition::CreateAlways || disp == Disposition::TruncateExisting;
    if (disp == Disposition::CreateAlways || disp == Disposition::OpenAlways)
        flags |= O_CREAT;
    if (bTruncate && !(uAccess & kAccessWrite))
    {
        // Truncating needs write access on Windows too.
        t_uLastError = kErrAccessDenied;
        return false;
    }
    int nErrno = 0;
    if (flags & O_CREAT)
    {
        // A new file must not be made beside one that differs only in case.
        const std::string s = ResolveCase(sPath);
        if (OpenAs(f, s, flags, uAccess, uShare, bTruncate, pHead, nErrno))
            return true;
        if (nErrno)
            SetErrnoFor(s, nErrno);
        return false;
    }
    // The exact name first: only when it is missing can another case be the one meant.
    if (OpenAs(f, sPath, flags, uAccess, uShare, bTruncate, pHead, nErrno))
        return true;
    if (nErrno != ENOENT && nErrno != ENOTDIR)
    {
        if (nErrno)
            SetErrnoFor(sPath, nErrno);
        return false;
    }
    const std::string s = ResolveCase(sPath);
    if (s != sPath && OpenAs(f, s, flags, uAccess, uShare, bTruncate, pHead, nErrno))
        return true;
    if (nErrno)
        SetErrnoFor(s, nErrno);
    return false;
}

bool OpenFileExact(File& f, const std::string& sPath, uint32_t uAccess, uint32_t uShare, bool bTruncate,
                   OpenHead* pHead)
{
    if (bTruncate && !(uAccess & kAccessWrite))
    {
        t_uLastError = kErrAccessDenied;
        return false;
    }
    int nErrno = 0;
    if (OpenAs(f, sPath, OpenFlags(uAccess), uAccess, uShare, bTruncate, pHead, nErrno))
        return true;
    if (nErrno)
        t_uLastError = FromErrno(nErrno);
    return false;
}

void CloseFile(File& f)
{
    if (f.fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(s_ShareMutex);
        UnlinkShared(f);
        if (f.bIdentified && IsRestrictive(f.uAccess, f.uShare))
            --s_nRestrictive;
    }
    close(f.fd);
    f.fd = -1;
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

const void* MapFileView(File* pFile, uint64_t uLen)
{
    if (!pFile || pFile->fd < 0 || uLen == 0 || uLen > uint64_t(SIZE_MAX))
        return nullptr;
    void* p = mmap(nullptr, size_t(uLen), PROT_READ, MAP_SHARED, pFile->fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void UnmapFileView(const void* pView, uint64_t uLen)
{
    if (pView)
        munmap(const_cast<void*>(pView), size_t(uLen));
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
