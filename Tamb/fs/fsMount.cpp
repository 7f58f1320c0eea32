/*
 * Keeps the set of file systems that mounts go into, and carries out mounting, unmounting and
 * write back. BuildFileSystemTree fills the shared MountTargets at start-up; before that
 * MountPackEx has nowhere to mount and returns an error, and ReleaseMountTargets empties the set
 * again. A pack is stacked from the bottom up, as file or memory block, optional page block, pool
 * and pack file system, and is then hooked into the tree. A named pack held in memory also leaves
 * a MountRecord, from which Unmount can copy the bytes back to the file. The shared state is
 * touched only under the file-system lock.
 */
#include "Tamb/fs/fsMount.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "Tamb/fs/fsTranslate.h"

namespace FS {

using namespace Tamb;

namespace {

// A sizeable memory block that owns its buffer, so the pack's memory lives exactly as long as
// anything (the pool, an open file) still uses it.
class COwnedMemBlock : public CStaticMemBlockSizeable
{
public:
    // pData must come from new uint8_t[], since the destructor frees it with delete[]. Ownership
    // passes here, so the caller must not free it.
    COwnedMemBlock(uint8_t* pData, uint64_t uLength) : CStaticMemBlockSizeable(pData, uLength), m_pOwned(pData) {}
    ~COwnedMemBlock() override { delete[] m_pOwned; }

private:
    uint8_t* m_pOwned;
};

// The references here keep the file systems alive, so taking a pack out of the tree is not enough
// to free it. Read and change the fields only under the file-system lock.
struct MountTargets
{
    DispatchFSPtr pMain;
    MultiFSPtr pMulti;
    DispatchFSPtr pSecond;
    FileSystemPtr pNative;
    // Packs added to the multi file system by MountPack, oldest first.
    std::vector<FileSystemPtr> multiPacks;
    // Keyed by mount name; holds only packs that are in memory and have a non-empty name.
    std::map<std::string, MountRecord> records;
};

MountTargets& Targets()
{
    // Made on first use and never deleted, so no destructor releases file systems during program
    // exit; ReleaseMountTargets does that explicitly.
    static MountTargets* s_pTargets = new MountTargets();
    return *s_pTargets;
}

bool HasOption(const char* szOptions, const char* szOption)
{
    // A plain substring search: separators and order do not matter, so "create,in_mem" holds both
    // options. Null options hold none.
    return szOptions && strstr(szOptions, szOption) != nullptr;
}

// The caller holds the file-system lock. Drops the reference in multiPacks, which would otherwise
// keep a pack alive after it left the multi file system; a pack that is not listed changes
// nothing.
void ForgetMultiPack(IFileSystem* pFS)
{
    auto& packs = Targets().multiPacks;
    packs.erase(std::remove_if(packs.begin(), packs.end(), [pFS](const FileSystemPtr& p) { return p.Get() == pFS; }),
                packs.end());
}

} // namespace

void SetMountTargets(DispatchFSPtr mainDispatch, MultiFSPtr multi, DispatchFSPtr secondDispatch,
                     FileSystemPtr native)
{
    ScopedLock lock;
    MountTargets& t = Targets();
    t.pMain = mainDispatch;
    t.pMulti = multi;
    t.pSecond = secondDispatch;
    t.pNative = native;
}

ErrorText BuildFileSystemTree(const char* szNativeRoot)
{
    FileSystemPtr native;
    if (ErrorText e = CreateWinFS(native, szNativeRoot))
        return e;
    DispatchFSPtr mainDispatch, secondDispatch;
    if (ErrorText e = CreateDispatchFS(mainDispatch))
        return e;
    if (ErrorText e = CreateDispatchFS(secondDispatch))
        return e;
    MultiFSPtr multi;
    if (ErrorText e = CreateMultiFS(multi))
        return e;
    // Nothing is published before this point, so an earlier error return leaves the previous
    // targets and the root untouched.
    SetMountTargets(mainDispatch, multi, secondDispatch, native);
    mainDispatch->Mount(FileSystemPtr(multi), "");
    {
        ScopedLock lock;
        // The multi file system searches from the last added member: native is asked before the
        // second dispatch, and a pack added later is asked before both. Add takes the same lock
        // again, so the lock has to be re-entrant.
        multi->Add(FileSystemPtr(secondDispatch), false);
        multi->Add(native, true);
    }
    RegisterPageCodecs();
    SetRoot(FileSystemPtr(mainDispatch));
    return nullptr;
}

void ReleaseMountTargets()
{
    std::map<std::string, MountRecord> records;
    {
        ScopedLock lock;
        MountTargets& t = Targets();
        // A folder mounted over a dispatch file system holds that file system: without its
        // mounts the two can go.
        for (const DispatchFSPtr& d : {t.pMain, t.pSecond})
            if (auto* p = dynamic_cast<CDispatchFS*>(d.Get()))
                p->UnmountAll();
        // Swapped into a local so that the records' references are dropped below, after the lock
        // is released.
        records.swap(t.records);
        t.multiPacks.clear();
        t.pMain = nullptr;
        t.pMulti = nullptr;
        t.pSecond = nullptr;
        t.pNative = nullptr;
    }
    for (auto& [name, rec] : records)
    {
        // From the top layer down: the pack file system goes before the store it works on, and the
        // store before the memory.
        rec.pFS = nullptr;
        rec.pStore = nullptr;
        rec.pMemBlock = nullptr;
    }
}

ErrorText MountPack(const char* szName, const char* szPackPath, const char* szOptions, int32_t nInMemSize)
{
    // An explicit size wins over the option: 4096 stays 4096 with or without "in_mem", and only 0
    // together with "in_mem" becomes -1.
    if (nInMemSize == 0 && HasOption(szOptions, "in_mem"))
        nInMemSize = -1;
    return MountPackEx(szName, szPackPath, !HasOption(szOptions, "in_multifs"), HasOption(szOptions, "create"),
                       HasOption(szOptions, "compress"), nInMemSize, HasOption(szOptions, "scratch"));
}

// Each error return comes before Mount or Add is called and before a record is made, so a failed
// call leaves the tree and the records unchanged. The blocks built so far go with the locals.
ErrorText MountPackEx(const char* szName, const char* szPackPath, bool bIntoDispatch, bool bCreate,
                      bool bCompress, int32_t nInMemSize, bool bScratch)
{
    const std::string sName = szName ? szName : "";
    const char* szPath = szPackPath ? szPackPath : "";
    const bool bInMem = nInMemSize != 0;
    bool bWriteBack = false;

    // 1. The backing store.
    BlockPtr store;
    // A pack created in memory opens no file here. Its path is first used when Unmount writes it
    // back, and a scratch pack is never written.
    if (bCreate && bInMem)
        bWriteBack = !bScratch;
    else
    {
        uint32_t uFlags = bCreate ? 0x1F : (OpenRead | OpenShareRead);
        if (bCompress)
            uFlags |= OpenRaw;
        if (ErrorText e = Open(store, szPath, uFlags))
            return e;
    }

    // 2. Into memory.
    BlockPtr memBlock;
    void* pMemory = nullptr;
    if (bInMem)
    {
        int64_t nSize = nInMemSize;
        if (nSize == -1)
        {
            // A pack created in memory has no store yet, so it needs an explicit size: MountPack
            // with "create,in_mem" and size 0 gets here with -1 and fails.
            if (!store)
                return ReturnError(errFileSystemError, "no file to take the in-memory size from %s", szPath);
            const uint64_t uFileSize = store->GetSize();
            if (uFileSize > 0x7FFFFFFFull)
                return ReturnError(errBlockError, "pack too large for memory %s", szPath);
            nSize = int64_t(uFileSize);
        }
        // -1 was replaced by the file size above, so this catches -2 and below.
        if (nSize < 0)
            return ReturnError(errBlockError, "invalid in-memory size %d", int(nSize));
        uint8_t* pBuf = new uint8_t[size_t(nSize) + 1];
        // From here the block owns pBuf, and the error returns below free it by dropping memBlock.
        memBlock = new COwnedMemBlock(pBuf, uint64_t(nSize));
        pMemory = pBuf;
        if (store)
        {
            if (ErrorText e = CopyBlock(store, memBlock))
                return e;
            // The file is not needed once its bytes are copied; the layers above work on memory
            // alone.
            store = nullptr;
        }
        store = memBlock;
    }

    // 3. Compression.
    if (bCompress)
    {
        if (bCreate)
        {
            BlockPtr page;
            if (ErrorText e = CreateLZ4Block(page, store))
                return e;
            // memBlock stays the lowest layer, the one Unmount copies to the file, while store now
            // names the page block that has to be flushed into it first.
            store = page;
        }
        else
        {
            BlockPtr decoded;
            // A failed wrap is not an error here: store stays as it is and the pool is opened
            // directly over it.
            if (!WrapCodecBlock(store, decoded) && decoded)
                store = decoded;
        }
    }

    // 4. The pool; 5. the pack.
    PoolPtr pool;
    if (ErrorText e = bCreate ? CreateBlockPool(pool, store) : OpenBlockPool(pool, store))
        return e;
    FileSystemPtr pack;
    if (ErrorText e = CreatePackFS(pack, pool))
        return e;

    // Taken only now, so that opening, copying and building the pack do not hold it. The name
    // check and the new record share this one lock, so two mounts cannot both claim a name.
    ScopedLock lock;
    MountTargets& t = Targets();
    // 6. One in-memory record per name: replacing one would lose the pack it describes. A
    //    nameless pack keeps no record (its memory lives with its block), so any number mount.
    const bool bRecord = bInMem && !sName.empty();
    if (bRecord && t.records.count(sName))
        return ReturnError(errFileSystemError, "already mounted in memory %s", sName.c_str());
    // 7. Mounting.
    if (bIntoDispatch)
    {
        // Created packs go into the main dispatch at the root, opened ones into the second
        // dispatch below the multi file system.
        const DispatchFSPtr& target = bCreate ? t.pMain : t.pSecond;
        if (!target)
            return ReturnError(errFileSystemError, "no mount target");
        target->Mount(pack, sName.c_str());
    }
    else
    {
        if (!t.pMulti)
            return ReturnError(errFileSystemError, "no mount target");
        t.pMulti->Add(pack, false);
        // Remembered apart from the multi file system's own members, so that Unmount considers
        // these packs only.
        t.multiPacks.push_back(pack);
    }
    // 8. The record.
    if (bRecord)
    {
        MountRecord& rec = t.records[sName];
        rec.bWriteBack = bWriteBack;
        rec.sFilePath = szPath;
        rec.pMemory = pMemory;
        rec.pMemBlock = memBlock;
        rec.pStore = store;
        rec.pFS = pack;
    }
    return nullptr;
}

ErrorText MountFolder(const char* szName, const char* szFolderPath, int nKind)
{
    ScopedLock lock;
    MountTargets& t = Targets();
    uint32_t uAttr = 0;
    if (ErrorText e = GetAttributes(uAttr, szFolderPath))
        return e;
    if (!(uAttr & faDirectory))
        return nullptr;
    FileSystemPtr target;
    switch (nKind)
    {
    case MountIntoMainDispatch: target = t.pMain; break;
    case MountIntoMulti: target = t.pMulti; break;
    case MountIntoNative: target = t.pNative; break;
    default: return ReturnError(errFileSystemError, "invalid mount kind %d", nKind);
    }
    // The main dispatch is needed for every kind, because the translated folder is always mounted
    // there.
    if (!target || !t.pMain)
        return ReturnError(errFileSystemError, "no mount target");
    // The prefix must end in a separator before names are joined to it: "data" becomes "data/",
    // while "data/" and the empty prefix stay as they are.
    std::string sPrefix = szFolderPath ? szFolderPath : "";
    if (!sPrefix.empty() && sPrefix.back() != '/' && sPrefix.back() != '\\')
        sPrefix += '/';
    FileSystemPtr trans;
    if (ErrorText e = CreateTransFS(trans, sPrefix.c_str(), target))
        return e;
    t.pMain->Mount(trans, szName ? szName : "");
    return nullptr;
}

ErrorText Unmount(const char* szName)
{
    const std::string sName = szName ? szName : "";
    ErrorText result = nullptr;
    MountRecord rec;
    bool bHadRecord = false;
    {
        ScopedLock lock;
        MountTargets& t = Targets();
        // 1. The main dispatch, the second dispatch, then the packs added to the multi file
        //    system that hold an entry of that name.
        result = t.pMain ? t.pMain->UnmountPrefix(sName.c_str()) : errPathNotFound;
        if (result && t.pSecond)
            result = t.pSecond->UnmountPrefix(sName.c_str());
        if (result)
        {
            // Collected first because ForgetMultiPack erases from multiPacks, which would upset a
            // loop over it. The copies also keep each pack alive until both lists have dropped it.
            std::vector<FileSystemPtr> holders;
            for (const FileSystemPtr& p : t.multiPacks)
                if (p->Exists(sName.c_str()))
                    holders.push_back(p);
            for (const FileSystemPtr& p : holders)
            {
                if (t.pMulti)
                    t.pMulti->Remove(p);
                ForgetMultiPack(p.Get());
            }
            result = holders.empty() ? ReturnError(errPathNotFound, "can't unregister FS") : nullptr;
        }
        // 2. The in-memory record.
        auto it = t.records.find(sName);
        if (it != t.records.end())
        {
            // Moved out so that the write back can run after the lock is released. With the record
            // erased, the name is free for another in-memory mount.
            rec = std::move(it->second);
            t.records.erase(it);
            bHadRecord = true;
            // A pack in the multi file system need not hold an entry called like its mount name.
            // When the search by name found nothing, the record still identifies the pack itself.
            if (result && t.pMulti)
            {
                result = t.pMulti->Remove(rec.pFS);
                ForgetMultiPack(rec.pFS.Get());
            }
        }
    }
    // 3. Write back: bring the pack's folders, pool and pages into memory first, then copy.
    if (bHadRecord && rec.bWriteBack)
    {
        ErrorText e = nullptr;
        {
            ScopedLock lock;
            e = rec.pFS->Flush();
        }
        if (!e)
            e = rec.pStore->Flush();
        // The file is truncated on opening, so it is opened only after both flushes succeeded; a
        // failed flush leaves the old file as it was.
        if (!e)
        {
            BlockPtr file;
            e = Open(file, rec.sFilePath.c_str(), OpenWrite | OpenCreate | OpenTruncate);
            if (!e)
                e = CopyBlock(rec.pMemBlock, file);
        }
        result = e;
    }
    // 4. Release: file system, store, memory.
    rec.pFS = nullptr;
    rec.pStore = nullptr;
    rec.pMemBlock = nullptr;
    return result;
}

DispatchFSPtr GetMainDispatch()
{
    // The returned pointer is a counted reference taken under the lock, so it stays valid even if
    // the targets are released afterwards.
    ScopedLock lock;
    return Targets().pMain;
}

// Null is looked up as the empty name, which never has a record, so the answer is then false.
bool IsMountedInMemory(const char* szName)
{
    ScopedLock lock;
    return Targets().records.count(szName ? szName : "") > 0;
}

ErrorText UnmountNativeFS()
{
    ScopedLock lock;
    MountTargets& t = Targets();
    if (!t.pMulti)
        return ReturnError(errPathNotFound, "can't unregister FS");
    // Remove also clears the write target. pNative itself is kept, so MountFolder can still reach
    // the native file system.
    return t.pMulti->Remove(t.pNative);
}

} // namespace FS
