/*
 * Keeps a tree of folders and files inside a block pool, where each folder is a block of packed
 * name records and each file a block of its own. A path operation resolves its folder through a
 * cache ordered by last use, finds or edits the record there, and then works on the handle the
 * record names. Edited folders are written back later, on a flush or when the last holder lets
 * them go. Open files hang on a linked list guarded by the reference-count lock, and opens,
 * deletes and size queries consult it to see who already holds a handle.
 */
#include "Tamb/fs/fsPack.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>

#include "Tamb/base/crError.h"

namespace Tamb {

namespace {

// Four bytes of handle, four of attributes and two of name length, followed by the name without a
// terminator. A record for "ab" thus takes 12 bytes.
constexpr size_t kRecordHeader = 10; // handle, attributes, name length
// The largest length the two length bytes of a record can hold.
constexpr size_t kMaxName = 65535;
constexpr uint32_t kPrefetchBytes = 4096; // of a file opened: mostly all of a script or a record

// Builds the value byte by byte, lowest first, so records may start at any offset and read the
// same on any machine.
inline uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The counterpart of LoadU32: 0x12345678 is stored as 78 56 34 12.
inline void StoreU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Folds ASCII letters only; the bytes of other UTF-8 characters must match exactly. NoCaseHash has
// to fold the same set, or equal names would land in different buckets.
inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Both texts must have at least n bytes; callers compare the lengths first.
bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// True when sPath is sPrefix itself or lies below it.
bool IsSameOrBelow(const std::string& sPath, const std::string& sPrefix)
{
    // The empty prefix is the root, and everything lies below it.
    if (sPrefix.empty())
        return true;
    if (sPath.size() < sPrefix.size() || !EqualNoCase(sPath.data(), sPrefix.data(), sPrefix.size()))
        return false;
    // The separator check keeps "a/bc" from counting as below "a/b": the character after the
    // prefix is 'c', not '/'.
    return sPath.size() == sPrefix.size() || sPath[sPrefix.size()] == '/';
}

// Splits a pack path into its folder path and entry name; one trailing '/' is ignored.
void SplitPackPath(const char* szPath, size_t& nFolderLen, const char*& pName, size_t& nNameLen)
{
    // For "a/b.txt" the scan stops at nSlash 2, giving the folder length 1 and the name "b.txt" of
    // length 5. For "x/y/" the name is "y" of length 1, but the text at pName still goes on with
    // the slash, so the name must be used with its length. Null, "" and "/" give an empty name,
    // which callers treat as the root.
    size_t n = szPath ? strlen(szPath) : 0;
    if (n > 0 && szPath[n - 1] == '/')
        --n;
    size_t nSlash = n;
    while (nSlash > 0 && szPath[nSlash - 1] != '/')
        --nSlash;
    pName = szPath ? szPath + nSlash : "";
    nNameLen = n - nSlash;
    nFolderLen = nSlash > 0 ? nSlash - 1 : 0;
}

// Below the root no separator is put in front, so results have the same form as the paths of
// cached folders and can be compared with them.
std::string JoinPath(const std::string& sFolder, const char* pName, size_t nLen)
{
    std::string s = sFolder;
    if (!s.empty())
        s += '/';
    s.append(pName, nLen);
    return s;
}

// A macro, so that __LINE__ is the line of the place that reports the error.
#define PACK_TRACE(err) TraceError("fsPack", __LINE__, (err))

} // namespace

// ---------------------------------------------------------------------------------------------

class CPackFS::CDir
{
public:
    // A view of one record. pName points into m_Entries and has no terminator, so it goes stale
    // with the next Add or Remove; copy the name first if it is needed afterwards.
    struct Entry
    {
        size_t nOffset; // of the record
        uint32_t uHandle;
        uint32_t uAttr;
        const char* pName;
        size_t nNameLen;
    };

    CDir(PoolPtr pool, uint32_t uHandle, std::string sPath)
        : m_pPool(std::move(pool)), m_uHandle(uHandle), m_sPath(std::move(sPath))
    {
    }
    virtual ~CDir()
    {
        // A destructor can return no error, so a failed save is only traced here. Callers that
        // need to know the outcome must save through Flush beforehand.
        if (m_bDirty)
            if (ErrorText e = Save())
                PACK_TRACE(e);
    }

    // Reads the folder block and checks every record before anything uses it.
    ErrorText Load()
    {
        uint32_t uSize = 0;
        BlockPtr block;
        if (ErrorText e = m_pPool->OpenBlock(block, m_uHandle))
            return e;
        uSize = uint32_t(block->GetSize());
        m_Entries.resize(uSize);
        if (uSize)
            if (ErrorText e = block->Read(0, m_Entries.data(), uSize))
                return e;
        size_t nOff = 0;
        while (nOff < m_Entries.size())
        {
            // nOff is below the size here, so the subtraction can't wrap. Next reads headers and
            // names without checks of its own and relies on this loop having passed every record.
            if (m_Entries.size() - nOff < kRecordHeader)
                return ReturnError(errInvalidFormat, "truncated folder record");
            const uint8_t* p = &m_Entries[nOff];
            const uint32_t uHandle = LoadU32(p);
            const size_t nLen = size_t(p[8]) | size_t(p[9]) << 8;
            // A zero handle is refused because Add takes it as a request for a new one, and an
            // empty name because an empty path component must never match. The remaining size is
            // compared by subtraction, which the header check above keeps from wrapping.
            if (uHandle == 0 || nLen == 0 || m_Entries.size() - nOff - kRecordHeader < nLen)
                return ReturnError(errInvalidFormat, "damaged folder record");
            const char* pName = reinterpret_cast<const char*>(p + kRecordHeader);
            // A name with a separator could never be reached by a path, which is split at each
            // '/'.
            if (memchr(pName, '/', nLen) || memchr(pName, 0, nLen))
                return ReturnError(errInvalidFormat, "damaged folder record");
            nOff += kRecordHeader + nLen;
        }
        return nullptr;
    }

    // Resizes the block to exactly the records, so an empty folder has a block of size 0; Delete
    // relies on that for folders that aren't cached. The dirty mark is cleared only after the
    // write succeeds, so a failed save can be tried again.
    ErrorText Save()
    {
        BlockPtr block;
        if (ErrorText e = m_pPool->OpenBlock(block, m_uHandle))
            return e;
        if (ErrorText e = block->SetSize(m_Entries.size()))
            return e;
        if (!m_Entries.empty())
            if (ErrorText e = block->Write(0, m_Entries.data(), m_Entries.size()))
                return e;
        m_bDirty = false;
        return nullptr;
    }

    // Steps through the records: start with nOff 0 and call until it returns false. nOff moves to
    // the next record, while e.nOffset keeps the start of the one returned.
    bool Next(size_t& nOff, Entry& e) const
    {
        if (nOff >= m_Entries.size())
            return false;
        const uint8_t* p = &m_Entries[nOff];
        e.nOffset = nOff;
        e.uHandle = LoadU32(p);
        e.uAttr = LoadU32(p + 4);
        e.nNameLen = size_t(p[8]) | size_t(p[9]) << 8;
        e.pName = reinterpret_cast<const char*>(p + kRecordHeader);
        nOff += kRecordHeader + e.nNameLen;
        return true;
    }

    // The limit is in bytes: 16 * (10 + 8) = 288. Sixteen names of 8 characters fill exactly 288
    // and are still scanned one by one; a seventeenth brings the index into use. Either way the
    // first record of a name wins, since emplace keeps the entry already there.
    bool Find(const char* pName, size_t nLen, Entry& out) const
    {
        // Folders of many entries are searched through an index of their folded names, built on
        // first need and kept up with additions; a removal shifts the records, so it drops it.
        if (m_Entries.size() > kIndexFrom * (kRecordHeader + 8))
        {
            if (m_Index.empty())
            {
                size_t nOff = 0;
                Entry e;
                while (Next(nOff, e))
                    m_Index.emplace(std::string(e.pName, e.nNameLen), e.nOffset);
            }
            auto it = m_Index.find(std::string_view(pName, nLen));
            if (it == m_Index.end())
                return false;
            size_t nOff = it->second;
            return Next(nOff, out);
        }
        size_t nOff = 0;
        Entry e;
        while (Next(nOff, e))
            if (e.nNameLen == nLen && EqualNoCase(e.pName, pName, nLen))
            {
                out = e;
                return true;
            }
        return false;
    }

    // With uHandle 0 a new handle is taken from the pool and returned in it.
    ErrorText Add(const char* pName, size_t nLen, uint32_t uAttr, uint32_t& uHandle)
    {
        // The name is checked before a handle is taken, so a refused name uses none up. Duplicates
        // are not checked here; callers search with Find first.
        if (nLen == 0 || nLen > kMaxName)
            return ReturnError(errFileSystemError, "invalid name %.*s or name length %d", int(nLen), pName,
                               int(nLen));
        if (uHandle == 0)
            if (ErrorText e = m_pPool->NewHandle(uHandle))
                return e;
        // The record goes at the end, so the offsets held by the index stay right. The resize may
        // move the buffer, so pName must not point into m_Entries.
        const size_t nOff = m_Entries.size();
        m_Entries.resize(nOff + kRecordHeader + nLen);
        uint8_t* p = &m_Entries[nOff];
        StoreU32(p, uHandle);
        StoreU32(p + 4, uAttr);
        p[8] = uint8_t(nLen);
        p[9] = uint8_t(nLen >> 8);
        memcpy(p + kRecordHeader, pName, nLen);
        m_bDirty = true;
        // An empty index means it isn't built; Find will then build it from all records, this one
        // included.
        if (!m_Index.empty())
            m_Index.emplace(std::string(pName, nLen), nOff);
        return nullptr;
    }

    // The entry must come from a Find or Next on this folder with no change in between, as its
    // offset is used as it stands.
    void Remove(const Entry& e)
    {
        const size_t nSize = kRecordHeader + e.nNameLen;
        m_Entries.erase(m_Entries.begin() + ptrdiff_t(e.nOffset),
                        m_Entries.begin() + ptrdiff_t(e.nOffset + nSize));
        // An erase keeps the vector's memory; the swap gives it back.
        if (m_Entries.empty())
            std::vector<uint8_t>().swap(m_Entries);
        m_bDirty = true;
        m_Index.clear();
    }

    bool IsEmpty() const { return m_Entries.empty(); }

    // Its own reference, so a folder that outlives its place in the cache can still save itself.
    PoolPtr m_pPool;
    uint32_t m_uHandle;
    // Path from the root without a leading or trailing '/', empty for the root. It has the letter
    // case of the path that first loaded the folder, so it is compared without case.
    std::string m_sPath;
    // The folder block's bytes as stored, edited in place and written back whole.
    std::vector<uint8_t> m_Entries;
    bool m_bDirty = false;
    // Handles from the root down to this folder: a folder record that names one of them would
    // make the tree a cycle.
    std::vector<uint32_t> m_Chain;
    // Its place in the pack's folder cache, while it is there.
    std::list<DirPtr>::iterator m_itCache;
    // m_itCache may be used only while this is true.
    bool m_bCached = false;

private:
    static constexpr size_t kIndexFrom = 16; // entries (of typical length) before an index pays
    // Name (in any case) -> offset of the first record of that name.
    mutable std::unordered_map<std::string, size_t, NoCaseHash, NoCaseEqual> m_Index;
};

// ---------------------------------------------------------------------------------------------

class CPackFS::CBlock : public IBlock
{
public:
    CBlock(CPackFS* pPack, uint32_t uHandle, uint32_t uFlags)
        : m_pPack(pPack), m_uHandle(uHandle), m_uFlags(uFlags)
    {
    }

    // Unlinks the object before it goes, so whoever walks the list under the same lock meets only
    // live objects. An object that was never linked, such as one whose open failed, has a null
    // m_ppPrev and is skipped.
    void OnZeroRefs() override
    {
        // Under the reference-count lock.
        if (m_ppPrev)
        {
            *m_ppPrev = m_pNext;
            if (m_pNext)
                m_pNext->m_ppPrev = m_ppPrev;
            m_ppPrev = nullptr;
            m_pNext = nullptr;
        }
    }

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override
    {
        return m_pBlock->Read(uOffset, pDst, uLen);
    }
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override
    {
        return m_pBlock->Write(uOffset, pSrc, uLen);
    }
    uint64_t GetSize() override { return m_pBlock->GetSize(); }
    ErrorText SetSize(uint64_t uSize) override { return m_pBlock->SetSize(uSize); }
    ErrorText Flush() override { return m_pBlock->Flush(); }
    ErrorText Move(uint64_t uDst, uint64_t uSrc, uint64_t uLen) override
    {
        return m_pBlock->Move(uDst, uSrc, uLen);
    }
    void* GetData() override { return m_pBlock->GetData(); }

    // Caller holds the reference-count lock.
    void Link(CBlock*& pHead)
    {
        m_pNext = pHead;
        if (m_pNext)
            m_pNext->m_ppPrev = &m_pNext;
        m_ppPrev = &pHead;
        pHead = this;
    }

    // Keeps the pack alive while a file is open, since m_ppPrev may point at the list head inside
    // it.
    RefPtr<CPackFS> m_pPack;
    uint32_t m_uHandle;
    // Objects opened on one handle with different flags share this pool block and so see the same
    // contents.
    BlockPtr m_pBlock;
    // The flags of the open, compared with later opens of the same handle to share the object or
    // test the sharing rights.
    uint32_t m_uFlags;
    CBlock** m_ppPrev = nullptr;
    CBlock* m_pNext = nullptr;
};

// ---------------------------------------------------------------------------------------------

CPackFS::CPackFS(PoolPtr pool) : m_pPool(std::move(pool)) {}

CPackFS::~CPackFS()
{
    // The cache is emptied here rather than left to the members' destruction, which would run
    // after the lock is released. Dirty folders thus save themselves under the lock.
    FS::ScopedLock lock;
    SetCacheCapacity(0);
    m_pPool = nullptr;
}

// Trims from the back, where the folders unused for longest are. A negative capacity counts as 0,
// which empties the cache and keeps later folders out of it.
void CPackFS::SetCacheCapacity(int32_t n)
{
    m_nCacheCapacity = std::max(n, 0);
    while (m_Cache.size() > size_t(m_nCacheCapacity))
    {
        // A dirty folder saves itself when its last holder goes.
        CDir* pDir = m_Cache.back().get();
        // The index entry is erased only if it points at this very folder, as one path has one
        // entry there and another object may own it.
        auto it = m_CacheIndex.find(pDir->m_sPath);
        if (it != m_CacheIndex.end() && it->second == pDir)
            m_CacheIndex.erase(it);
        pDir->m_bCached = false;
        m_Cache.pop_back();
    }
}

size_t CPackFS::NoCaseHash::operator()(std::string_view s) const
{
    // Eight bytes at a time: the word's ASCII capitals made small (a byte from 'A' to 'Z' with
    // its top bit clear gains 0x20), then mixed in.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // The length goes in first, so names that differ only in trailing zero bytes of the last word
    // start from different values.
    uint64_t h = uint64_t(s.size()) * 0x9E3779B97F4A7C15ull;
    const char* p = s.data();
    for (size_t n = s.size(); n > 0;)
    {
        const size_t k = n < 8 ? n : 8;
        // A tail shorter than 8 bytes leaves the rest of the word zero; an 11-byte name is mixed
        // as 8 bytes and then 3.
        uint64_t w = 0;
        memcpy(&w, p, k);
        // With the top bits cleared, the sums below reach at most 0x7F + 0x3F = 0xBE per byte, so
        // nothing carries into the next byte.
        const uint64_t low = w & ~kHigh;
        const uint64_t atLeastA = low + kOnes * (0x80 - 'A');
        const uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
        // For 'A', 0x41 + 0x3F = 0x80 sets the top bit, and for 'Z', 0x5A + 0x25 = 0x7F leaves the
        // second one clear, so both are folded. '[' gives 0x5B + 0x25 = 0x80 and is left alone.
        // The marked bit 0x80 shifted right by 2 is the 0x20 that makes the letter small.
        w |= (atLeastA & ~pastZ & ~w & kHigh) >> 2;
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += k;
        n -= k;
    }
    return size_t(h);
}

bool CPackFS::NoCaseEqual::operator()(std::string_view a, std::string_view b) const
{
    return a.size() == b.size() && EqualNoCase(a.data(), b.data(), a.size());
}

// Marks a folder as just used: one already cached moves to the front, which leaves its iterator
// valid, and a new one goes in there.
void CPackFS::PutInCache(const DirPtr& dir)
{
    if (dir->m_bCached)
    {
        m_Cache.splice(m_Cache.begin(), m_Cache, dir->m_itCache);
        return;
    }
    if (m_nCacheCapacity <= 0)
        return;
    if (m_Cache.size() >= size_t(m_nCacheCapacity))
    {
        // Lowering the capacity for a moment makes room for one: with 8 of 8 cached the trim
        // leaves 7, and the push below makes 8 again.
        const int32_t n = m_nCacheCapacity;
        SetCacheCapacity(n - 1);
        m_nCacheCapacity = n;
    }
    m_Cache.push_front(dir);
    dir->m_itCache = m_Cache.begin();
    dir->m_bCached = true;
    m_CacheIndex.emplace(dir->m_sPath, dir.get());
}

// The list entry may be the last holder, so the caller keeps its own reference if it needs the
// folder afterwards. The folder is then saved on its way out if it is still dirty.
void CPackFS::DropFromCache(const CDir* pDir)
{
    if (!pDir->m_bCached)
        return;
    auto it = m_CacheIndex.find(pDir->m_sPath);
    if (it != m_CacheIndex.end() && it->second == pDir)
        m_CacheIndex.erase(it);
    const_cast<CDir*>(pDir)->m_bCached = false;
    m_Cache.erase(pDir->m_itCache);
}

void CPackFS::RebuildCacheIndex()
{
    m_CacheIndex.clear();
    for (const DirPtr& d : m_Cache)
        m_CacheIndex.emplace(d->m_sPath, d.get());
}

// Refuses a handle that is already on the way down from the root: below a folder with the chain
// {1, 5, 9}, a record naming 5 is a cycle. pParent is null for the root alone. On failure out
// stays null.
ErrorText CPackFS::LoadDir(DirPtr& out, uint32_t uHandle, std::string sPath, const CDir* pParent)
{
    out = nullptr;
    if (pParent && std::find(pParent->m_Chain.begin(), pParent->m_Chain.end(), uHandle) != pParent->m_Chain.end())
        return ReturnError(errInvalidFormat, "folder cycle at %s", sPath.c_str());
    auto dir = std::make_shared<CDir>(m_pPool, uHandle, std::move(sPath));
    if (ErrorText e = dir->Load())
        return e;
    if (pParent)
        dir->m_Chain = pParent->m_Chain;
    dir->m_Chain.push_back(uHandle);
    out = std::move(dir);
    return nullptr;
}

// Without bCreate a missing folder is no error: the call succeeds with out null, and callers must
// test for that. With bCreate the missing folders on the way are added. Only the first nLen
// characters of szPath count.
ErrorText CPackFS::ResolveDir(DirPtr& out, const char* szPath, size_t nLen, bool bCreate)
{
    out = nullptr;
    // 1. The deepest cached ancestor: the folder itself when it is cached (found at once through
    // the index), else a scan of the cache.
    if (auto it = m_CacheIndex.find(std::string_view(szPath, nLen)); it != m_CacheIndex.end())
    {
        // The index holds plain pointers; the owning reference is fetched through the folder's
        // place in the list.
        out = *it->second->m_itCache;
        PutInCache(out);
        return nullptr;
    }
    DirPtr cur;
    size_t nBest = 0;
    bool bFound = false;
    for (const DirPtr& d : m_Cache)
    {
        const size_t k = d->m_sPath.size();
        // bFound is needed beside nBest because the cached root has length 0 and would look like
        // no match.
        if (bFound && k <= nBest)
            continue;
        if (k > nLen)
            continue;
        // The match must end at a separator, so a cached "ab" doesn't serve as an ancestor of
        // "abc".
        if (k > 0 && (!EqualNoCase(d->m_sPath.data(), szPath, k) || (k < nLen && szPath[k] != '/')))
            continue;
        cur = d;
        nBest = k;
        bFound = true;
        if (k == nLen)
            break;
    }
    if (cur && nBest == nLen)
    {
        PutInCache(cur);
        out = cur;
        return nullptr;
    }
    // 2. Otherwise the root, made on first use.
    if (!cur)
    {
        uint32_t uRoot = m_pPool->GetRoot();
        if (uRoot == 0)
        {
            if (ErrorText e = m_pPool->NewHandle(uRoot))
                return e;
            m_pPool->SetRoot(uRoot);
        }
        if (ErrorText e = LoadDir(cur, uRoot, std::string(), nullptr))
            return e;
        PutInCache(cur);
        nBest = 0;
        if (nLen == 0)
        {
            out = cur;
            return nullptr;
        }
    }
    // 3. Walk the remaining components.
    size_t nPos = nBest;
    // Steps over the separator after the cached part: for "a/b/c" with "a" cached, nBest is 1 and
    // the walk starts at 2, with "b".
    if (nPos > 0 && nPos < nLen && szPath[nPos] == '/')
        ++nPos;
    // Set once a component had to be added. Those after it are added without a search, since their
    // parent was only just made.
    bool bCreating = false;
    while (nPos < nLen)
    {
        size_t nEnd = nPos;
        while (nEnd < nLen && szPath[nEnd] != '/')
            ++nEnd;
        const char* pName = szPath + nPos;
        const size_t nNameLen = nEnd - nPos;
        uint32_t uHandle = 0;
        CDir::Entry entry;
        if (!bCreating && cur->Find(pName, nNameLen, entry))
        {
            // A file in the middle of a path is an error even without bCreate, unlike a missing
            // folder.
            if (!(entry.uAttr & FS::faDirectory))
                return ReturnError(errAccessDenied, "the resolved entry must be directory");
            uHandle = entry.uHandle;
        }
        else
        {
            // An empty component, as in "a//b", also ends up here, since no record has an empty
            // name. With bCreate, Add refuses it.
            if (!bCreate)
                return nullptr;
            bCreating = true;
            if (ErrorText e = cur->Add(pName, nNameLen, FS::faDirectory, uHandle))
                return e;
        }
        DirPtr next;
        if (ErrorText e = LoadDir(next, uHandle, std::string(szPath, nEnd), cur.get()))
            return e;
        // Caching the new folder may push its parent out, but cur still holds the parent. If the
        // parent was changed and is out of the cache, it saves itself when cur moves on below.
        PutInCache(next);
        cur = std::move(next);
        nPos = nEnd < nLen ? nEnd + 1 : nEnd;
    }
    out = cur;
    return nullptr;
}

bool CPackFS::IsFileOpen(uint32_t uHandle)
{
    Plat::CritSecLock guard(GetRefCountLock());
    for (CBlock* p = m_pOpenFiles; p; p = p->m_pNext)
        if (p->m_uHandle == uHandle)
            return true;
    return false;
}

// The existing folder that holds the last name of szPath, and that name.
ErrorText CPackFS::ResolveParentDir(DirPtr& dir, const char* szPath, const char*& pName, size_t& nNameLen)
{
    // Turns the null folder of ResolveDir into an error, so callers may use dir whenever this
    // succeeds. The name may still be empty, which they must check.
    size_t nFolderLen;
    SplitPackPath(szPath, nFolderLen, pName, nNameLen);
    if (ErrorText e = ResolveDir(dir, szPath, nFolderLen, false))
        return e;
    if (!dir)
        return ReturnError(errPathNotFound, "%s", szPath);
    return nullptr;
}

ErrorText CPackFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out = nullptr;
    if ((uFlags & FS::OpenTruncate) && !(uFlags & FS::OpenWrite))
        return ReturnError(errAccessDenied, "cannot truncate a file without write permission %s", szPath);
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    if (ErrorText e = ResolveParentDir(dir, szPath, pName, nNameLen))
        return e;
    CDir::Entry entry;
    if (nNameLen == 0 || !dir->Find(pName, nNameLen, entry))
        return OpenInDir(out, dir, nullptr, pName, nNameLen, szPath, uFlags);
    const FoundEntry found{entry.uHandle, entry.uAttr};
    return OpenInDir(out, dir, &found, pName, nNameLen, szPath, uFlags);
}

ErrorText CPackFS::OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists)
{
    // A creating open makes the file exist, so the question goes to the base class. Otherwise a
    // path that fails to resolve counts as missing, not as an error. Once the record is found
    // bExists stays true, even if the open itself then fails.
    out = nullptr;
    if (uFlags & FS::OpenCreate)
        return IFileSystem::OpenIfExists(out, szPath, uFlags, bExists);
    // One resolution serves the question and the open.
    bExists = false;
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    CDir::Entry entry;
    if (ResolveParentDir(dir, szPath, pName, nNameLen) || nNameLen == 0 || !dir->Find(pName, nNameLen, entry))
        return nullptr;
    bExists = true;
    if ((uFlags & FS::OpenTruncate) && !(uFlags & FS::OpenWrite))
        return ReturnError(errAccessDenied, "cannot truncate a file without write permission %s", szPath);
    const FoundEntry found{entry.uHandle, entry.uAttr};
    return OpenInDir(out, dir, &found, pName, nNameLen, szPath, uFlags);
}

ErrorText CPackFS::OpenInDir(BlockPtr& out, const DirPtr& dir, const FoundEntry* pFound, const char* pName,
                             size_t nNameLen, const char* szPath, uint32_t uFlags)
{
    // A file opened is mostly read from its start at once: its first bytes are on their way
    // while the open goes on.
    if (pFound && !(pFound->uAttr & FS::faDirectory))
        m_pPool->Prefetch(pFound->uHandle, kPrefetchBytes);
    // Starts with handle 0 and isn't linked, so it can be dropped at any return below without
    // touching the list.
    RefPtr<CBlock> block(new CBlock(this, 0, uFlags));
    if (pFound)
    {
        const FoundEntry& entry = *pFound;
        if (entry.uAttr & FS::faDirectory)
            return ReturnError(errAccessDenied, "the file exists %s", szPath);
        block->m_uHandle = entry.uHandle;
        {
            Plat::CritSecLock guard(GetRefCountLock());
            // uUnion gathers what any holder of the file asked for, uInter what all of them allow.
            uint32_t uUnion = 0, uInter = 0x30;
            for (CBlock* p = m_pOpenFiles; p; p = p->m_pNext)
            {
                if (p->m_uHandle != entry.uHandle)
                    continue;
                if (p->m_uFlags == uFlags)
                {
                    // The reference is taken under the lock, so the object can't go away between
                    // being found and being held.
                    out = p;
                    break;
                }
                block->m_pBlock = p->m_pBlock;
                uUnion |= p->m_uFlags;
                uInter &= p->m_uFlags;
            }
            if (!out && block->m_pBlock)
            {
                // Sharing is tested both ways: each holder must allow what this open wants, and
                // this open must allow what any holder already does. If one holder has the file
                // open for reading without OpenShareWrite, an open for writing fails with a
                // sharing violation.
                const bool bOk = (!(uFlags & FS::OpenWrite) || (uInter & FS::OpenShareWrite)) &&
                                 (!(uFlags & FS::OpenRead) || (uInter & FS::OpenShareRead)) &&
                                 (!(uUnion & FS::OpenWrite) || (uFlags & FS::OpenShareWrite)) &&
                                 (!(uUnion & FS::OpenRead) || (uFlags & FS::OpenShareRead));
                if (!bOk)
                    return ReturnError(errSharingViolation, "%s", szPath);
            }
        }
        if (out)
        {
            // An open with the flags of one already open shares its object, and a truncating
            // open still empties the file.
            if (uFlags & FS::OpenTruncate)
                if (ErrorText e = out->SetSize(0))
                {
                    out = nullptr;
                    return e;
                }
            return nullptr;
        }
    }
    else if (uFlags & FS::OpenCreate)
    {
        uint32_t uHandle = 0;
        // An empty name, from the root path or "", is refused by Add here.
        if (ErrorText e = dir->Add(pName, nNameLen, 0, uHandle))
            return e;
        block->m_uHandle = uHandle;
    }
    else
        return ReturnError(errFileNotFound, "%s", szPath);

    // Already set when another open holds the same handle, so the pool is asked only for the
    // first.
    if (!block->m_pBlock)
        if (ErrorText e = m_pPool->OpenBlock(block->m_pBlock, block->m_uHandle))
            return e;
    if (uFlags & FS::OpenTruncate)
        if (ErrorText e = block->m_pBlock->SetSize(0))
            return e;
    {
        // Linked last, after every step that can fail: GetSize and Flush use m_pBlock of each
        // object on the list without a check.
        Plat::CritSecLock guard(GetRefCountLock());
        block->Link(m_pOpenFiles);
    }
    out = std::move(block);
    return nullptr;
}

bool CPackFS::Exists(const char* szPath)
{
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    if (ResolveParentDir(dir, szPath, pName, nNameLen))
        return false;
    CDir::Entry entry;
    return nNameLen > 0 && dir->Find(pName, nNameLen, entry);
}

uint64_t CPackFS::GetSize(const char* szPath)
{
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    CDir::Entry entry;
    // A missing path, a folder and an empty file all give 0; use Exists or GetAttributes to tell
    // them apart.
    if (ResolveParentDir(dir, szPath, pName, nNameLen) || nNameLen == 0 ||
        !dir->Find(pName, nNameLen, entry) || (entry.uAttr & FS::faDirectory))
        return 0;
    {
        Plat::CritSecLock guard(GetRefCountLock());
        for (CBlock* p = m_pOpenFiles; p; p = p->m_pNext)
            if (p->m_uHandle == entry.uHandle)
                return p->m_pBlock->GetSize();
    }
    return m_pPool->GetBlockSize(entry.uHandle);
}

ErrorText CPackFS::Delete(const char* szPath)
{
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    if (ErrorText e = ResolveParentDir(dir, szPath, pName, nNameLen))
        return e;
    CDir::Entry entry;
    if (nNameLen == 0 || !dir->Find(pName, nNameLen, entry))
        return ReturnError(errFileNotFound, "%s", szPath);
    // Open objects work on the handle, so it must not be freed under them.
    if (IsFileOpen(entry.uHandle))
        return ReturnError(errAccessDenied, "the file is opened %s", szPath);
    if (entry.uAttr & FS::faDirectory)
    {
        const std::string sFull = JoinPath(dir->m_sPath, pName, nNameLen);
        DirPtr cached;
        for (const DirPtr& d : m_Cache)
            if (d->m_uHandle == entry.uHandle && d->m_sPath.size() == sFull.size() &&
                EqualNoCase(d->m_sPath.data(), sFull.data(), sFull.size()))
                cached = d;
        // A cached folder may have changes not yet written, so its records decide whether it is
        // empty rather than its block. A folder that isn't cached is judged by its block, which
        // Save leaves at size 0 when no entries remain.
        if (cached)
        {
            if (!cached->IsEmpty())
                return ReturnError(errAccessDenied, "directory is not empty %s", szPath);
            cached->m_bDirty = false; // its block is about to go
            DropFromCache(cached.get());
        }
        else if (m_pPool->GetBlockSize(entry.uHandle) != 0)
            return ReturnError(errAccessDenied, "directory is not empty %s", szPath);
    }
    // Freed before the record is removed, so a failure here leaves the entry in place.
    if (ErrorText e = m_pPool->FreeHandle(entry.uHandle))
        return e;
    dir->Remove(entry);
    return nullptr;
}

// Moves only the record; the handle stays, so neither file contents nor a folder's own block are
// copied.
ErrorText CPackFS::Rename(const char* szFrom, const char* szTo)
{
    size_t nFromFolder, nFromName, nToFolder, nToName;
    const char *pFromName, *pToName;
    SplitPackPath(szFrom, nFromFolder, pFromName, nFromName);
    SplitPackPath(szTo, nToFolder, pToName, nToName);
    DirPtr src;
    if (ErrorText e = ResolveDir(src, szFrom, nFromFolder, false))
        return e;
    if (!src)
        return ReturnError(errPathNotFound, "%s", szFrom);
    CDir::Entry entry;
    if (nFromName == 0 || !src->Find(pFromName, nFromName, entry))
        return ReturnError(errFileNotFound, "there is not such entry in the the directory %s", szFrom);
    DirPtr dst;
    // Within one folder both edits must go to the same object. With a cache capacity of 0,
    // resolving it twice would load two copies, and the one saved last would undo the other's
    // change.
    if (nFromFolder == nToFolder && EqualNoCase(szFrom, szTo, nFromFolder))
        dst = src;
    else
    {
        if (ErrorText e = ResolveDir(dst, szTo, nToFolder, false))
            return e;
        if (!dst)
            return ReturnError(errPathNotFound, "%s", szTo);
    }
    CDir::Entry existing;
    // The search ignores case, so a new name that differs from the old one only in case finds the
    // entry itself and is refused.
    if (dst->Find(pToName, nToName, existing))
        return ReturnError(errAccessDenied, "entry with that name already exists %s", szTo);
    if (nToName == 0 || nToName > kMaxName)
        return ReturnError(errFileSystemError, "invalid name %s or name length %d", szTo, int(nToName));
    const std::string sOld = JoinPath(src->m_sPath, pFromName, nFromName);
    const std::string sNew = JoinPath(dst->m_sPath, pToName, nToName);
    const bool bFolder = (entry.uAttr & FS::faDirectory) != 0;
    // A folder moved below itself would be cut off from the tree with everything in it.
    if (bFolder && IsSameOrBelow(dst->m_sPath, sOld))
        return ReturnError(errAccessDenied, "can not move a directory into itself %s", szTo);

    // Copied out before the record goes. The handle isn't 0, as Load ensures, so Add keeps it
    // instead of taking a new one.
    const uint32_t uAttr = entry.uAttr;
    uint32_t uHandle = entry.uHandle;
    src->Remove(entry);
    if (ErrorText e = dst->Add(pToName, nToName, uAttr, uHandle))
        return e;
    if (bFolder)
    {
        for (const DirPtr& d : m_Cache)
            if (IsSameOrBelow(d->m_sPath, sOld))
            {
                // With "a/b" renamed to "x/c", a cached "a/b/d" becomes "x/c/d".
                d->m_sPath = sNew + d->m_sPath.substr(sOld.size());
                // The moved folders now hang below the target's chain.
                const auto it = std::find(d->m_Chain.begin(), d->m_Chain.end(), uHandle);
                // The part from the moved folder down is kept and put below the target's chain:
                // with folder 3 moved from {1, 2, 3, 4} to below {1, 7}, the result is {1, 7, 3,
                // 4}. A stale chain would make LoadDir miss cycles or report false ones.
                std::vector<uint32_t> chain = dst->m_Chain;
                if (it != d->m_Chain.end())
                    chain.insert(chain.end(), it, d->m_Chain.end());
                d->m_Chain = std::move(chain);
            }
        // The index is keyed by path, so its entries for the moved folders no longer fit.
        RebuildCacheIndex();
    }
    return nullptr;
}

ErrorText CPackFS::GetAttributes(uint32_t& uAttr, const char* szPath)
{
    uAttr = 0;
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    if (ErrorText e = ResolveParentDir(dir, szPath, pName, nNameLen))
        return e;
    CDir::Entry entry;
    if (nNameLen == 0 || !dir->Find(pName, nNameLen, entry))
        return ReturnError(errFileNotFound, "%s", szPath);
    uAttr = entry.uAttr;
    return nullptr;
}

ErrorText CPackFS::SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear)
{
    size_t nNameLen;
    const char* pName;
    DirPtr dir;
    if (ErrorText e = ResolveParentDir(dir, szPath, pName, nNameLen))
        return e;
    CDir::Entry entry;
    if (nNameLen == 0 || !dir->Find(pName, nNameLen, entry))
        return ReturnError(errFileNotFound, "%s", szPath);
    // A bit in both masks ends up cleared: attributes 1 with uSet 2 and uClear 3 give 0.
    const uint32_t uNew = (entry.uAttr | uSet) & ~uClear;
    if (uNew == entry.uAttr)
        return nullptr;
    // The directory bit decides whether a handle's block is read as folder records, so it is fixed
    // when the entry is made.
    if ((uNew ^ entry.uAttr) & FS::faDirectory)
        return ReturnError(errAccessDenied, "client can not change FS::faDirectory attribute %s", szPath);
    // The name is copied because entry.pName points into the records that Remove shifts. The entry
    // is added again at the end, so its place in Enumerate changes.
    const std::string sName(entry.pName, entry.nNameLen);
    uint32_t uHandle = entry.uHandle;
    dir->Remove(entry);
    return dir->Add(sName.data(), sName.size(), uNew, uHandle);
}

// Makes the missing parents too. A folder that already exists is a success; a file of that name is
// an error.
ErrorText CPackFS::CreateDirectory(const char* szPath)
{
    size_t nFolderLen, nNameLen;
    const char* pName;
    SplitPackPath(szPath, nFolderLen, pName, nNameLen);
    DirPtr dir;
    if (ErrorText e = ResolveDir(dir, szPath, nFolderLen, true))
        return e;
    if (nNameLen == 0)
        return nullptr; // the root
    CDir::Entry entry;
    if (dir->Find(pName, nNameLen, entry))
    {
        if (entry.uAttr & FS::faDirectory)
            return nullptr;
        return ReturnError(errAccessDenied, "%s", szPath);
    }
    uint32_t uHandle = 0;
    return dir->Add(pName, nNameLen, FS::faDirectory, uHandle);
}

ErrorText CPackFS::GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize)
{
    pData = nullptr;
    uSize = 0;
    if (!m_pPool->IsInMemory())
        return errFailed;
    BlockPtr block;
    if (ErrorText e = Open(block, szPath, FS::OpenRead | FS::OpenShareRead))
        return e;
    const uint64_t uBlockSize = block->GetSize();
    void* p = block->GetData();
    // Null data is accepted for an empty file, which then gives a null pointer and size 0.
    if (!p && uBlockSize > 0)
        return errFailed;
    pData = p;
    uSize = uBlockSize;
    return nullptr;
}

ErrorText CPackFS::Flush()
{
    // Folders go first, so that their records are in the pool's blocks before the pool itself is
    // flushed.
    for (const DirPtr& d : m_Cache)
        if (d->m_bDirty)
            if (ErrorText e = d->Save())
                return e;
    // References are collected under the lock and flushed after it is released, so the lock isn't
    // held during the writes. They keep the blocks alive even if a file is closed meanwhile.
    std::vector<BlockPtr> open;
    {
        Plat::CritSecLock guard(GetRefCountLock());
        for (CBlock* p = m_pOpenFiles; p; p = p->m_pNext)
            open.push_back(p->m_pBlock);
    }
    for (BlockPtr& b : open)
        b->Flush();
    return m_pPool->Flush();
}

// A pack sits on a pool rather than on another file system, so this is always null.
FileSystemPtr& CPackFS::GetInnerFS(FileSystemPtr& out)
{
    out = nullptr;
    return out;
}

// Appends to the vectors without clearing them, in record order, so the entries of one call line
// up by position if the vectors start out equally long. Each name carries the folder as the caller
// wrote it: "a/" and "a" both give "a/x", and the root gives "x".
ErrorText CPackFS::Enumerate(std::vector<std::string>& names, const char* szFolder,
                             std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                             std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified)
{
    const char* szPath = szFolder ? szFolder : "";
    size_t nLen = strlen(szPath);
    if (nLen > 0 && szPath[nLen - 1] == '/')
        --nLen;
    DirPtr dir;
    if (ErrorText e = ResolveDir(dir, szPath, nLen, false))
        return e;
    if (!dir)
        return ReturnError(errPathNotFound, "%s", szPath);
    std::string sPrefix(szPath, nLen);
    if (nLen > 0)
        sPrefix += '/';
    size_t nOff = 0;
    CDir::Entry e;
    while (dir->Next(nOff, e))
    {
        names.push_back(sPrefix + std::string(e.pName, e.nNameLen));
        if (pAttrs)
            pAttrs->push_back(e.uAttr);
        // Also asked for folders, which give the size of their record block as the pool has it.
        if (pSizes)
            pSizes->push_back(m_pPool->GetBlockSize(e.uHandle));
        // Records hold no times, so both times are given as 0 to keep the vectors in step.
        if (pCreated)
            pCreated->push_back(0);
        if (pModified)
            pModified->push_back(0);
    }
    return nullptr;
}

ErrorText CreatePackFS(FileSystemPtr& out, PoolPtr pool)
{
    out = nullptr;
    if (!pool)
        return ReturnError(errFileSystemError, "no pool");
    out = new CPackFS(std::move(pool));
    return nullptr;
}

} // namespace Tamb
