#include "Tamb/fs/fsNative.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <strings.h>

#include "platform/fs/plFile.h"

namespace Tamb {

namespace {

// The design's path limit (it was the size of the wide conversion buffer).
constexpr size_t kMaxPath = 1024;

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters a name may not hold: below 32, and " * / : < > ? | and backslash.
struct BadChars
{
    bool a[256] = {};
    constexpr BadChars()
    {
        for (int c = 0; c < 32; ++c)
            a[c] = true;
        for (unsigned char c : {'"', '*', '/', ':', '<', '>', '?', '|', '\\'})
            a[c] = true;
    }
};
constexpr BadChars kBadChars;

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 and CLOCK$, in any case, as the name before the
// first '.'.
bool IsReservedName(std::string_view sComp)
{
    const std::string_view sBase = sComp.substr(0, sComp.find('.'));
    char u[6];
    const size_t n = sBase.size();
    if (n < 3 || n > 6)
        return false;
    for (size_t i = 0; i < n; ++i)
        u[i] = Upper(sBase[i]);
    const std::string_view s(u, n);
    if (n == 3)
        return s == "CON" || s == "PRN" || s == "AUX" || s == "NUL";
    if (n == 4)
        return (s.substr(0, 3) == "COM" || s.substr(0, 3) == "LPT") && u[3] >= '1' && u[3] <= '9';
    return s == "CLOCK$";
}

ErrorText CheckComponent(std::string_view sComp, bool bLast)
{
    const int nLen = int(sComp.size());
    for (char c : sComp)
        if (kBadChars.a[static_cast<unsigned char>(c)])
            return ReturnError(errInvalidChar, "file %.*s, char %c", nLen, sComp.data(), c);
    if (bLast && !sComp.empty() && sComp.back() == '.' && sComp != "." && sComp != "..")
        return ReturnError(errEndsWithDot, "file %.*s", nLen, sComp.data());
    if (!sComp.empty() && (sComp.front() == ' ' || sComp.back() == ' '))
        return ReturnError(errBeginsWithSpace, "file %.*s", nLen, sComp.data());
    if (IsReservedName(sComp))
        return ReturnError(errReservedWinName, "file %.*s", nLen, sComp.data());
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
    // Small reads of an unchanging file go through a window of this many bytes, growing to
    // kMaxWindow while the reads move forward through the file.
    static constexpr uint32_t kWindow = 4096;
    static constexpr uint32_t kMaxWindow = 65536;
    // Files from this size on may be read through a view (see View).
    static constexpr uint64_t kViewFrom = uint64_t(1) << 20;
    static constexpr uint32_t kViewAfterMisses = 8;

    Block(uint32_t uFlags, const char* szPath) : m_uFlags(uFlags)
    {
        const size_t n = std::min(std::strlen(szPath), sizeof m_szPath - 1);
        std::memcpy(m_szPath, szPath, n);
        m_szPath[n] = 0;
    }
    ~Block() override
    {
        Plat::UnmapFileView(m_pView.load(std::memory_order_relaxed), m_uViewLen);
        Plat::CloseFile(m_File);
    }

    // Only what a view already holds: no system call for a hint.
    void Prefetch(uint64_t uOffset, uint64_t uLen) override
    {
        const uint8_t* p = m_pView.load(std::memory_order_acquire);
        if (p && uOffset < m_uViewLen)
            PrefetchBytes(p + uOffset, std::min(uLen, m_uViewLen - uOffset));
    }

    Plat::File& File() { return m_File; }
    // A block without write access that does not let others write holds a file nobody may
    // change while it is open, so its size and bytes can be kept. The open of a reader may read
    // the first bytes of the file straight away: the window of a frozen block, the open head of
    // any (one byte over the window, so that a file of exactly a window's size shows its end).
    bool IsFrozen() const { return !(m_uFlags & (FS::OpenWrite | FS::OpenShareWrite)); }
    Plat::OpenHead* Head()
    {
        m_Head = {m_aWindow, kWindow + 1, 0};
        return &m_Head;
    }
    // Once the file is open.
    void Opened()
    {
        m_bFrozen = IsFrozen();
        if (m_bFrozen && m_Head.uLength)
        {
            m_uWindowOffset = 0;
            m_uWindowLen = m_Head.uLength;
        }
        // A frozen block's window moves on with its reads (which need no system call for the
        // head anyway); any other block leaves the head where the open put it.
        m_bOpenHead = !m_bFrozen && m_Head.uLength;
    }

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override
    {
        uint64_t uSize;
        if (!CurrentSize(uSize))
            return ReturnError(errFileSystemError, "GetFileSize failed on %s", m_szPath);
        if (uOffset > uSize || uLen > uSize - uOffset)
            return ReturnError(errFileSystemError, "Bounding check error on %s", m_szPath);
        if (uLen == 0)
            return nullptr;
        // A large unchanging file read here and there (a pack) is read through a view of the
        // whole file once reads have missed the window: no system call per read in any order.
        if (const uint8_t* pView = View())
        {
            std::memcpy(pDst, pView + uOffset, size_t(uLen));
            return nullptr;
        }
        // A small read of an unchanging file takes the bytes after it along, so that the next
        // small read nearby (the codec's look at the magic, then the whole file; the next file
        // of a pack) needs no system call. Reads that keep moving forward get a wider window,
        // up to kMaxWindow. The window is skipped, not waited for, when another thread has it.
        if (m_bFrozen && uLen < kWindow)
        {
            std::unique_lock<std::mutex> window(m_WindowLock, std::try_to_lock);
            if (window.owns_lock() && ReadThroughWindow(uOffset, pDst, uLen, uSize))
                return nullptr;
        }
        // Positional reads need no lock; other blocks keep their reads in line with writes.
        std::unique_lock<std::mutex> lock(m_Lock, std::defer_lock);
        if (!IsOverlapped())
            lock.lock();
        uint64_t uDone = 0;
        if (!Plat::ReadAt(&m_File, uOffset, pDst, uLen, uDone))
            return ReturnError(CWinFS::LastErrorText(), "ReadFile failed on %s", m_szPath);
        if (uDone != uLen)
            return ReturnError(errFileSystemError, "trying to read %llu bytes from %s, read %llu bytes",
                               static_cast<unsigned long long>(uLen), m_szPath, static_cast<unsigned long long>(uDone));
        return nullptr;
    }

    // A block whose size may change reads straight into the caller's scratch: the end of the
    // file ends the read, and no size check goes before it.
    ErrorText ReadUpTo(uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t& uGot) override
    {
        uGot = 0;
        if (m_bFrozen || m_pView.load(std::memory_order_relaxed))
            return IBlock::ReadUpTo(uOffset, pDst, uLen, uGot);
        if (uLen == 0 || uOffset > uint64_t(INT64_MAX))
            return nullptr;
        std::unique_lock<std::mutex> lock(m_Lock, std::defer_lock);
        if (!IsOverlapped())
            lock.lock();
        if (!Plat::ReadAt(&m_File, uOffset, pDst, uLen, uGot))
            return ReturnError(CWinFS::LastErrorText(), "ReadFile failed on %s", m_szPath);
        return nullptr;
    }

    bool GetOpenHead(const void*& pBytes, uint64_t& uLen, uint64_t& uSize) override
    {
        if (!m_bOpenHead)
            return false;
        pBytes = m_aWindow;
        uLen = std::min<uint64_t>(m_Head.uLength, m_File.uOpenSize);
        uSize = m_File.uOpenSize;
        return true;
    }

    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override
    {
        m_bOpenHead = false;
        uint64_t uSize;
        if (!CurrentSize(uSize))
            return ReturnError(errFileSystemError, "GetFileSize failed on %s", m_szPath);
        if (uOffset > uSize || uLen > uSize - uOffset)
            return ReturnError(errFileSystemError, "Bounding check error on %s", m_szPath);
        if (IsWriteProtected())
            return ReturnError(errWriteProtect, "%s is write protected", m_szPath);
        std::lock_guard<std::mutex> lock(m_Lock);
        uint64_t uDone = 0;
        if (!Plat::WriteAt(&m_File, uOffset, pSrc, uLen, uDone))
            return ReturnError(CWinFS::LastErrorText(), "WriteFile failed on %s", m_szPath);
        if (uDone != uLen)
            return ReturnError(errFileSystemError, "trying to write %llu bytes in %s, written %llu bytes",
                               static_cast<unsigned long long>(uLen), m_szPath, static_cast<unsigned long long>(uDone));
        return nullptr;
    }

    uint64_t GetSize() override
    {
        uint64_t uSize = 0;
        if (!CurrentSize(uSize))
            return 0;
        return uSize;
    }

    ErrorText SetSize(uint64_t uSize) override
    {
        m_bOpenHead = false;
        if (IsWriteProtected())
            return ReturnError(errWriteProtect, "%s is write protected", m_szPath);
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!Plat::SetFileSize(&m_File, uSize))
            return ReturnError(CWinFS::LastErrorText(), "SetEndOfFile failed on %s", m_szPath);
        return nullptr;
    }

    ErrorText Flush() override
    {
        if (IsWriteProtected())
            return nullptr;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!Plat::FlushFile(&m_File))
            return ReturnError(CWinFS::LastErrorText(), "Flush failed on %s", m_szPath);
        return nullptr;
    }

private:
    // The view of a frozen file of kViewFrom bytes or more, made after kViewAfterMisses reads
    // that the window could not serve; null until then, and for every other file.
    const uint8_t* View()
    {
        if (const uint8_t* p = m_pView.load(std::memory_order_acquire))
            return p;
        if (!m_bFrozen || m_File.uOpenSize < kViewFrom || m_nWindowMisses.load(std::memory_order_relaxed) < kViewAfterMisses ||
            m_bViewFailed.load(std::memory_order_relaxed))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (const uint8_t* p = m_pView.load(std::memory_order_relaxed))
            return p;
        const auto* p = static_cast<const uint8_t*>(Plat::MapFileView(&m_File, m_File.uOpenSize));
        if (!p)
        {
            m_bViewFailed.store(true, std::memory_order_relaxed);
            return nullptr;
        }
        m_uViewLen = m_File.uOpenSize;
        m_pView.store(p, std::memory_order_release);
        return p;
    }

    // Window lock held. False when the window cannot serve the read (it failed to fill).
    bool ReadThroughWindow(uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t uSize)
    {
        uint8_t* pWindow = m_pBigWindow ? m_pBigWindow.get() : m_aWindow;
        if (uOffset < m_uWindowOffset || uOffset + uLen > m_uWindowOffset + m_uWindowLen)
        {
            // Forward and near the last window: the reader walks through the file.
            const uint64_t uEnd = m_uWindowOffset + m_uWindowLen;
            const bool bForward = m_uWindowLen && uOffset > m_uWindowOffset && uOffset < uEnd + m_uWindowSize;
            uint32_t uNewSize = bForward ? std::min(m_uWindowSize * 2, kMaxWindow) : kWindow;
            if (uNewSize > kWindow && !m_pBigWindow)
            {
                m_pBigWindow.reset(new (std::nothrow) uint8_t[kMaxWindow]);
                if (!m_pBigWindow)
                    uNewSize = kWindow;
            }
            pWindow = uNewSize > kWindow ? m_pBigWindow.get() : m_aWindow;
            m_uWindowSize = uNewSize;
            const uint64_t uWant = std::min<uint64_t>(uNewSize, uSize - uOffset);
            if (!bForward)
                m_nWindowMisses.fetch_add(1, std::memory_order_relaxed);
            uint64_t uGot = 0;
            m_uWindowLen = 0;
            if (!Plat::ReadAt(&m_File, uOffset, pWindow, uWant, uGot) || uGot < uLen)
                return false;
            m_uWindowOffset = uOffset;
            m_uWindowLen = uint32_t(uGot);
            m_bBigWindow = pWindow != m_aWindow;
        }
        else if (m_bBigWindow)
            pWindow = m_pBigWindow.get();
        else
            pWindow = m_aWindow;
        std::memcpy(pDst, pWindow + (uOffset - m_uWindowOffset), size_t(uLen));
        return true;
    }

    bool IsWriteProtected() const { return !(m_uFlags & (FS::OpenWrite | FS::OpenShareWrite)); }
    bool IsOverlapped() const { return (m_uFlags & ~uint32_t(FS::OpenRead | FS::OpenShareRead)) == 0; }
    bool CurrentSize(uint64_t& uSize)
    {
        if (m_bFrozen)
        {
            uSize = m_File.uOpenSize;
            return true;
        }
        return Plat::GetFileSize(&m_File, uSize);
    }

    Plat::File m_File;
    Plat::OpenHead m_Head;
    uint32_t m_uFlags;
    bool m_bFrozen = false;
    // A block that is not frozen: its open read m_Head.uLength bytes into m_aWindow, and it has
    // not written since.
    bool m_bOpenHead = false;
    char m_szPath[260];
    std::mutex m_Lock;
    // The window (under m_WindowLock): the bytes at m_uWindowOffset, in m_aWindow or, once the
    // reads have walked forward, in m_pBigWindow.
    std::mutex m_WindowLock;
    uint64_t m_uWindowOffset = 0;
    uint32_t m_uWindowLen = 0;
    uint32_t m_uWindowSize = kWindow;
    bool m_bBigWindow = false;
    std::unique_ptr<uint8_t[]> m_pBigWindow;
    uint8_t m_aWindow[kWindow + 1];
    // Reads the window had to fetch from elsewhere than just ahead of it.
    std::atomic<uint32_t> m_nWindowMisses{0};
    std::atomic<const uint8_t*> m_pView{nullptr};
    std::atomic<bool> m_bViewFailed{false};
    uint64_t m_uViewLen = 0;
};

// --- the file system ---

CWinFS::CWinFS(const char* szRoot) : m_sRoot(szRoot ? szRoot : "")
{
    m_sRootDir = m_sRoot;
    std::replace(m_sRootDir.begin(), m_sRootDir.end(), '\\', '/');
    m_bRootIsFolder = m_sRootDir.empty() || m_sRootDir.back() == '/';
}

CWinFS::~CWinFS() = default;

std::string& CWinFS::CheckPath(std::string& sOut, const char* szPath, ErrorText& szErr)
{
    szErr = nullptr;
    sOut.clear();
    if (!szPath || !*szPath)
        return sOut;
    std::string& s = sOut;
    s = szPath;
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
        size_t k = j;
        while (k < s.size() && s[k] == '\\')
            ++k;
        if (ErrorText e = CheckComponent(std::string_view(s).substr(i, j - i), k >= s.size()))
        {
            szErr = e;
            s.clear();
            return sOut;
        }
        i = j;
        bFirst = false;
    }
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
    thread_local std::string t_sWin; // keeps its capacity from call to call
    std::string& sWin = t_sWin;
    CheckPath(sWin, szPath, e);
    if (e)
        return e;
    if (sWin.size() >= 2 && sWin[1] == ':')
    {
        // No drive letters here.
        Plat::SetLastFileError(Plat::kErrInvalidDrive);
        return ReturnError(errVolumeNotFound, "no drive %c: on this system", sWin[0]);
    }
    const size_t uSkip = sWin.rfind("\\\\?\\", 0) == 0 ? 4 : 0;
    sOut.clear();
    sOut.reserve(m_sRoot.size() + sWin.size() - uSkip + 1);
    sOut = m_sRoot;
    sOut.append(sWin, uSkip, std::string::npos);
    for (char& c : sOut)
        if (c == '\\')
            c = '/';
    if (sOut.size() >= kMaxPath)
        return ReturnError(errFileSystemError, "path too long: %s", szPath);
    if (sOut.empty())
        sOut.push_back('.');
    return nullptr;
}

bool CWinFS::SurelyMissing(std::string& sPath, const char* szPath) const
{
    if (m_bRootIsFolder && szPath)
    {
        // Most names asked for that do not exist lie in no folder of the root at all (a pack's
        // files, asked for loose first): the root's listing tells without the whole path. Any
        // first name but a drive joins the root as it stands, so when the root lacks it the
        // path names nothing whatever follows (and had it been invalid, it would not exist
        // either); leading separators, "." and ".." the listing check turns down itself.
        const char* p = szPath;
        while (*p && *p != '/' && *p != '\\')
            ++p;
        const std::string_view sFirst(szPath, size_t(p - szPath));
        if (!(sFirst.size() >= 2 && sFirst[1] == ':') && Plat::IsSurelyMissing(m_sRootDir, sFirst))
            return true;
    }
    // An invalid path does not exist, as Exists says.
    return ToSystemPath(sPath, szPath) || Plat::IsSurelyMissing(sPath);
}

namespace {

struct SystemOpen
{
    uint32_t uAccess = 0, uShare = 0;
    Plat::Disposition disp = Plat::Disposition::OpenExisting;
};

SystemOpen ToSystemOpen(uint32_t uFlags)
{
    SystemOpen o;
    if (uFlags & FS::OpenRead)
        o.uAccess |= Plat::kAccessRead;
    if (uFlags & FS::OpenWrite)
        o.uAccess |= Plat::kAccessWrite;
    if (uFlags & FS::OpenShareRead)
        o.uShare |= Plat::kShareRead;
    if (uFlags & FS::OpenShareWrite)
        o.uShare |= Plat::kShareWrite;
    if (uFlags & FS::OpenCreate)
        o.disp = (uFlags & FS::OpenTruncate) ? Plat::Disposition::CreateAlways : Plat::Disposition::OpenAlways;
    else
        o.disp = (uFlags & FS::OpenTruncate) ? Plat::Disposition::TruncateExisting : Plat::Disposition::OpenExisting;
    return o;
}

// Runs a system open with the file-system lock released: a slow open must not hold up every
// other file-system user. Returns the open's result; the last error is kept across the relock.
template <class OpenFn>
bool OpenUnlocked(OpenFn fnOpen)
{
    const unsigned uDepth = FS::g_pLock ? FS::g_pLock->ReleaseAll() : 0;
    const bool bOk = fnOpen();
    const uint32_t uErr = Plat::GetLastFileError();
    if (FS::g_pLock)
        FS::g_pLock->Restore(uDepth);
    Plat::SetLastFileError(uErr);
    return bOk;
}

} // namespace

// The native file system keeps no state that changes after creation: its opens run with the
// file-system lock released from the path's conversion to the block's first bytes, so that
// other threads' lookups and opens go on meanwhile.
ErrorText CWinFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out.Reset(nullptr);
    RefPtr<Block> block;
    ErrorText err = nullptr;
    OpenUnlocked([&] {
        std::string sPath;
        if ((err = ToSystemPath(sPath, szPath)))
            return false;
        const SystemOpen o = ToSystemOpen(uFlags);
        block = new Block(uFlags, szPath);
        if (Plat::OpenFile(block->File(), sPath, o.uAccess, o.uShare, o.disp, block->Head()))
            return true;
        err = ReturnError(LastErrorText(), "CreateFile failed with file %s", szPath);
        return false;
    });
    if (err)
        return err;
    block->Opened();
    out = std::move(block);
    return nullptr;
}

ErrorText CWinFS::OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists)
{
    out.Reset(nullptr);
    if (uFlags & FS::OpenCreate)
        return IFileSystem::OpenIfExists(out, szPath, uFlags, bExists);
    RefPtr<Block> block;
    bool bMissing = false;
    const bool bOpened = OpenUnlocked([&] {
        thread_local std::string t_sPath; // keeps its capacity from open to open
        std::string& sPath = t_sPath;
        if (SurelyMissing(sPath, szPath))
        {
            bMissing = true;
            return false;
        }
        // Most names asked for exist as written: one system open answers both questions then.
        const SystemOpen o = ToSystemOpen(uFlags);
        block = new Block(uFlags, szPath);
        return Plat::OpenFileExact(block->File(), sPath, o.uAccess, o.uShare, (uFlags & FS::OpenTruncate) != 0,
                                   block->Head());
    });
    if (bOpened)
    {
        bExists = true;
        block->Opened();
        out = std::move(block);
        return nullptr;
    }
    block = nullptr;
    if (bMissing)
    {
        bExists = false;
        return nullptr;
    }
    bExists = Exists(szPath);
    return bExists ? Open(out, szPath, uFlags) : nullptr;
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
    if (SurelyMissing(sPath, szPath))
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
