/*
 * Keeps loaded meshes and clips in two maps keyed by base name, so that concurrent requests for
 * one name share a single object. A request puts a loading placeholder in the map under the cache
 * lock, loads with the lock released, then marks the entry ready or erases it. The bulk load lists
 * its files once per queueing, wraps each in a task and sends it through the same LoadMesh and
 * LoadAnim calls, so its results simply land in the caches. InitMeshSystem has to run first, since
 * loads return null without a cache. Buffer allocation has two locks of its own, one for vertices
 * and one for indices.
 */
#include "Vell/assets/vaMeshCache.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"

namespace Vell {

namespace {

// Multiplies by five and adds each character, wrapping at 32 bits: "ab" gives 97 * 5 + 98 = 583.
// The cast to signed char makes bytes above 127 count as negative on platforms where plain char is
// unsigned too, so the hash does not depend on the compiler's choice.
struct KeyHash
{
    size_t operator()(const std::string& s) const
    {
        uint32_t h = 0;
        for (char c : s)
            h = h * 5 + uint32_t(int32_t(static_cast<signed char>(c)));
        return h;
    }
};

// While bLoading is set the object is still being filled by the request that created it, so
// pObject may be compared but must not be handed out.
struct CacheEntry
{
    void* pObject = nullptr;
    bool bLoading = true;
};

// One cache: its lock guards only the map; a request for an entry still loading waits on the
// condition until the loader has decided.
class AssetCache
{
public:
    using Deleter = void (*)(void*);
    explicit AssetCache(Deleter pfnDelete) : m_pfnDelete(pfnDelete) { m_Map.reserve(8); }
    ~AssetCache() { Clear(); }

    // Returns the ready object for the path's key or loads it on the calling thread. The loader
    // runs without the lock, so slow file reads do not hold up requests for other keys. The cache
    // keeps ownership of the result.
    template <class T, class Loader>
    T* FindOrLoad(const char* szPath, Loader load)
    {
        const std::string sKey = GetAssetKey(szPath);
        T* pObject = nullptr;
        {
            std::unique_lock lock(m_Lock);
            for (;;)
            {
                auto it = m_Map.find(sKey);
                if (it == m_Map.end())
                    break;
                if (!it->second.bLoading)
                    return static_cast<T*>(it->second.pObject);
                // Another request loads the key, maybe from another path (a base name that
                // is no file, say). Wait until it has decided; when it failed, its failure is
                // not ours: look again and load from our own path.
                void* pWanted = it->second.pObject;
                ++m_nWaiters;
                // Comparing the object pointer as well as the flag catches an entry that was
                // erased and then replaced by another request's placeholder before this thread
                // woke up. The outer loop then starts over with the new entry.
                m_Cond.wait(lock, [&] {
                    auto f = m_Map.find(sKey);
                    return f == m_Map.end() || f->second.pObject != pWanted || !f->second.bLoading;
                });
                --m_nWaiters;
            }
            pObject = new T;
            // The placeholder goes in before the lock is released, so a second request for the
            // same key finds it and waits instead of loading the file twice.
            m_Map.emplace(sKey, CacheEntry{pObject, true});
        }
        const bool bOk = load(pObject, szPath);
        {
            std::lock_guard lock(m_Lock);
            // The entry is looked up again because other keys may have been inserted during the
            // load, and a rehash invalidates iterators.
            auto it = m_Map.find(sKey);
            if (bOk)
                it->second.bLoading = false;
            else
                m_Map.erase(it);
        }
        // One condition serves the waiters of every key, so all are woken and each checks its own
        // entry.
        m_Cond.notify_all();
        if (!bOk)
        {
            // By now the entry is out of the map, so no other request can pick up the pointer
            // being deleted.
            delete pObject;
            return nullptr;
        }
        return pObject;
    }

    // Also true for an entry that is still loading. The key is compared as given, without being
    // cut down from a path.
    bool Contains(const std::string& sKey)
    {
        std::lock_guard lock(m_Lock);
        return m_Map.count(sKey) != 0;
    }

    // Removes the entry holding the object; false when none does.
    bool Remove(void* pObject)
    {
        std::lock_guard lock(m_Lock);
        // The map is keyed by name, so finding an object means a walk over all entries. The
        // deleter runs under the cache lock, which is not recursive: a destructor must not call
        // back into the same cache.
        for (auto it = m_Map.begin(); it != m_Map.end(); ++it)
            if (it->second.pObject == pObject && !it->second.bLoading)
            {
                m_Map.erase(it);
                m_pfnDelete(pObject);
                return true;
            }
        return false;
    }

    void Clear()
    {
        std::lock_guard lock(m_Lock);
        for (auto& [key, entry] : m_Map)
            m_pfnDelete(entry.pObject);
        m_Map.clear();
    }

    std::mutex& GetLock() { return m_Lock; }

    int32_t CountWaiters()
    {
        std::lock_guard lock(m_Lock);
        return m_nWaiters;
    }

private:
    Deleter m_pfnDelete;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    // Guarded by m_Lock; the wait has retaken the lock by the time the count goes down again.
    int32_t m_nWaiters = 0;
    std::unordered_map<std::string, CacheEntry, KeyHash> m_Map;
};

// Allocators wrapped in the allocation locks, so that the deferred uploads take them too.
class LockedVertexManager final : public IVBManager
{
public:
    void Free(VertexBuffer* p) override;
    bool Allocate(VertexBuffer* p, int32_t nCount, int32_t nStride) override
    {
        return AllocateMeshVertices(p, nCount, nStride);
    }
};

class LockedIndexManager final : public IIBManager
{
public:
    void Free(IndexBuffer* p) override;
    bool Allocate(IndexBuffer* p, int32_t nCount) override { return AllocateMeshIndices(p, nCount); }
};

// Where both allocation locks are held, the vertex lock is taken first; keep that order to avoid a
// deadlock.
std::mutex g_VertexAllocLock;
std::mutex g_IndexAllocLock;
IVBManager* g_pVertexManager = nullptr;
IIBManager* g_pIndexManager = nullptr;
LockedVertexManager g_LockedVertices;
LockedIndexManager g_LockedIndices;
std::unique_ptr<AssetCache> g_pMeshCache;
std::unique_ptr<AssetCache> g_pAnimCache;

void LockedVertexManager::Free(VertexBuffer* p)
{
    std::lock_guard lock(g_VertexAllocLock);
    if (g_pVertexManager)
        g_pVertexManager->Free(p);
}

void LockedIndexManager::Free(IndexBuffer* p)
{
    std::lock_guard lock(g_IndexAllocLock);
    if (g_pIndexManager)
        g_pIndexManager->Free(p);
}

// Open and LoadBlockToMemory both report failure as a nonzero result, hence the inverted tests. A
// block that already exposes its data is not loaded a second time.
bool ReadFile(const char* szPath, Tamb::BlockPtr& block)
{
    if (FS::Open(block, szPath, FS::OpenFlagsRead) || !block)
        return false;
    return block->GetData() || !Tamb::LoadBlockToMemory(block);
}

// Only the list-type manager can be reset; for a null pointer or another implementation the cast
// yields null and nothing happens.
void ResetManager(IVBManager* p)
{
    if (auto* pList = dynamic_cast<VertexBufferList*>(p))
        pList->Reset();
}

void ResetManager(IIBManager* p)
{
    if (auto* pList = dynamic_cast<IndexBufferList*>(p))
        pList->Reset();
}

} // namespace

// "Data/Meshes/tank.lod1.qxm" becomes "tank.lod1". Files of the same name in different folders
// share a key, so whichever loads first answers for both. A null path gives an empty key.
std::string GetAssetKey(const char* szPath)
{
    std::string s = szPath ? szPath : "";
    const size_t uSep = s.find_last_of("/\\");
    if (uSep != std::string::npos)
        s.erase(0, uSep + 1);
    // The folders are already gone, so a dot in a folder name cannot cut the key: "v1.2/tank"
    // still gives "tank".
    const size_t uDot = s.find_last_of('.');
    if (uDot != std::string::npos)
        s.erase(uDot);
    return s;
}

// The managers are only borrowed and have to outlive the system, up to ShutdownMeshSystem.
void InitMeshSystem(IVBManager* pVertices, IIBManager* pIndices)
{
    g_pVertexManager = pVertices;
    g_pIndexManager = pIndices;
    // The cache stores void pointers, so each deleter casts back to the real type for the
    // destructor to run.
    g_pMeshCache = std::make_unique<AssetCache>([](void* p) { delete static_cast<VellMesh*>(p); });
    g_pAnimCache = std::make_unique<AssetCache>([](void* p) { delete static_cast<VellAnim*>(p); });
    SetUpdateBufferLists(pVertices ? &g_LockedVertices : nullptr, pIndices ? &g_LockedIndices : nullptr);
    CreateVertexFormats();
}

// The caches go first, while the manager pointers are still set: a buffer freed through the locked
// wrappers during destruction still reaches its manager. With the pointers null, Free would return
// without releasing anything.
void ShutdownMeshSystem()
{
    g_pMeshCache.reset();
    g_pAnimCache.reset();
    SetUpdateBufferLists(nullptr, nullptr);
    g_pVertexManager = nullptr;
    g_pIndexManager = nullptr;
    ReleaseVertexFormats();
}

bool IsMeshSystemStarted() { return g_pMeshCache != nullptr; }

VellMesh* LoadMesh(const char* szPath)
{
    if (!g_pMeshCache || !szPath)
        return nullptr;
    return g_pMeshCache->FindOrLoad<VellMesh>(szPath, [](VellMesh* p, const char* szFile) {
        Tamb::BlockPtr block;
        return ReadFile(szFile, block) && LoadMeshFromBlock(p, block, szFile);
    });
}

VellAnim* LoadAnim(const char* szPath)
{
    if (!g_pAnimCache || !szPath)
        return nullptr;
    return g_pAnimCache->FindOrLoad<VellAnim>(szPath, [](VellAnim* p, const char* szFile) {
        Tamb::BlockPtr block;
        return ReadFile(szFile, block) && p->Load(block, szFile);
    });
}

bool IsMeshCached(const char* szKey) { return g_pMeshCache && szKey && g_pMeshCache->Contains(szKey); }
bool IsAnimCached(const char* szKey) { return g_pAnimCache && szKey && g_pAnimCache->Contains(szKey); }
int32_t CountMeshLoadWaiters() { return g_pMeshCache ? g_pMeshCache->CountWaiters() : 0; }

// Each pointer is cleared only if its cache really removed the object, so a caller can tell from a
// non-null pointer that the object was not deleted here.
void ReleaseMeshAndAnim(VellMesh*& rpMesh, VellAnim*& rpAnim)
{
    if (rpMesh && g_pMeshCache && g_pMeshCache->Remove(rpMesh))
        rpMesh = nullptr;
    if (rpAnim && g_pAnimCache && g_pAnimCache->Remove(rpAnim))
        rpAnim = nullptr;
}

void UnloadAllMeshesAndAnims()
{
    std::lock_guard vertexLock(g_VertexAllocLock);
    std::lock_guard indexLock(g_IndexAllocLock);
    if (g_pMeshCache)
        g_pMeshCache->Clear();
    if (g_pAnimCache)
        g_pAnimCache->Clear();
    ResetManager(g_pVertexManager);
    ResetManager(g_pIndexManager);
}

// False without a manager, so an allocation before InitMeshSystem or after ShutdownMeshSystem
// fails instead of crashing.
bool AllocateMeshVertices(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride)
{
    std::lock_guard lock(g_VertexAllocLock);
    return g_pVertexManager && g_pVertexManager->Allocate(pBuffer, nCount, nStride);
}

bool AllocateMeshIndices(IndexBuffer* pBuffer, int32_t nCount)
{
    std::lock_guard lock(g_IndexAllocLock);
    return g_pIndexManager && g_pIndexManager->Allocate(pBuffer, nCount);
}

// The returned pointer is dropped on purpose: the cache owns the object, and filling the cache is
// the task's whole effect.
void LoadAssetTask::Run()
{
    if (m_bMesh)
        LoadMesh(m_sPath.c_str());
    else
        LoadAnim(m_sPath.c_str());
}

std::vector<std::string> ListBulkLoadFiles(std::vector<std::string> aFolders, bool bSystemAssets, int32_t& nMeshes)
{
    // Sorting brings equal folders together so that unique can drop them; a folder given twice
    // would otherwise have its files listed twice.
    std::sort(aFolders.begin(), aFolders.end());
    aFolders.erase(std::unique(aFolders.begin(), aFolders.end()), aFolders.end());
    std::vector<std::string> aFiles;
    auto list = [&](const std::string& sFolder, const char* szMask) {
        std::vector<std::string> aNames;
        std::vector<uint32_t> aAttrs;
        FS::Enumerate(aNames, sFolder.c_str(), szMask, true, &aAttrs, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < aNames.size(); ++i)
            if (!(aAttrs[i] & FS::faDirectory))
                aFiles.push_back(aNames[i]);
    };
    // The subfolder is appended directly, so each folder has to end in a separator: "Data/" gives
    // "Data/Meshes/".
    for (const std::string& s : aFolders)
        list(s + "Meshes/", "*.qxm");
    if (bSystemAssets)
        list("CommonAssets/System", "*.qxm");
    // Taken between the two passes: the files before this index are meshes, those from it onwards
    // are clips.
    nMeshes = int32_t(aFiles.size());
    for (const std::string& s : aFolders)
        list(s + "Animations/", "*.qxa");
    if (bSystemAssets)
        list("CommonAssets/System", "*.qxa");
    return aFiles;
}

namespace {

// What the static bulk load reads, listed once per queueing by the first who needs it: the task
// itself, or a request that misses a key while the load runs and finds the file here instead of
// waiting for the load (a request may run inside a task the load's own wait is running). The
// walk over the file system runs outside this lock, which is never held while the file-system
// lock is taken; whoever needs the list meanwhile waits for that walk alone.
struct BulkListing
{
    std::mutex lock;
    std::condition_variable listed;
    // True from the start, so a lookup before the first queueing returns at once with an empty
    // list.
    bool bListed = true;
    bool bListing = false;
    uint64_t uGeneration = 0;
    std::vector<std::string> aFolders;
    bool bSystemAssets = false;
    std::vector<std::string> aFiles;
    int32_t nMeshes = 0;
};

BulkListing& Listing()
{
    static BulkListing s_Listing;
    return s_Listing;
}

// Leaves bListing alone, since a walk may be under way; that walk sees the changed generation and
// clears the flag itself.
void RenewListing(const std::vector<std::string>& aFolders, bool bSystemAssets)
{
    BulkListing& l = Listing();
    std::lock_guard lock(l.lock);
    ++l.uGeneration;
    l.aFolders = aFolders;
    l.bSystemAssets = bSystemAssets;
    l.aFiles.clear();
    l.nMeshes = 0;
    l.bListed = false;
}

// Returns with the lock held and the files of the current queueing listed.
void EnsureListed(BulkListing& l, std::unique_lock<std::mutex>& lock)
{
    while (!l.bListed)
    {
        if (l.bListing)
        {
            l.listed.wait(lock);
            continue;
        }
        l.bListing = true;
        // The inputs are copied under the lock because RenewListing may replace them during the
        // walk. If generation 3 was copied and the counter reads 4 afterwards, bListed stays false
        // and the loop lists again.
        const uint64_t uGeneration = l.uGeneration;
        const std::vector<std::string> aFolders = l.aFolders;
        const bool bSystemAssets = l.bSystemAssets;
        lock.unlock();
        int32_t nMeshes = 0;
        std::vector<std::string> aFiles = ListBulkLoadFiles(aFolders, bSystemAssets, nMeshes);
        lock.lock();
        l.bListing = false;
        // A queueing meanwhile asks for its own list: this one is dropped.
        if (uGeneration == l.uGeneration)
        {
            l.aFiles = std::move(aFiles);
            l.nMeshes = nMeshes;
            l.bListed = true;
        }
        l.listed.notify_all();
    }
}

} // namespace

namespace {
LoadPackedMeshesAndAnimsTask g_BulkLoad;
}

void LoadPackedMeshesAndAnimsTask::Run()
{
    int32_t nMeshes = 0;
    std::vector<std::string> aFiles;
    // Only the static task shares its listing with FindBulkLoadFile; any other instance lists its
    // own folders.
    if (this == &g_BulkLoad)
    {
        BulkListing& l = Listing();
        std::unique_lock lock(l.lock);
        EnsureListed(l, lock);
        aFiles = l.aFiles;
        nMeshes = l.nMeshes;
    }
    else
        aFiles = ListBulkLoadFiles(m_aFolders, includeSystemAssets, nMeshes);
    m_nMeshFiles = nMeshes;
    m_nAnimFiles = int32_t(aFiles.size()) - nMeshes;
    if (aFiles.empty())
        return;
    std::vector<std::unique_ptr<LoadAssetTask>> aTasks;
    std::vector<Tamb::Task*> aDeps;
    aTasks.reserve(aFiles.size());
    // With 3 meshes and 2 clips, indices 0 to 2 become mesh tasks and 3 to 4 clip tasks.
    for (size_t i = 0; i < aFiles.size(); ++i)
    {
        aTasks.push_back(std::make_unique<LoadAssetTask>(aFiles[i], int32_t(i) < nMeshes));
        aDeps.push_back(aTasks.back().get());
    }
    Tamb::Task parent;
    Tamb::g_CPUTaskQueue.Push(&parent, aDeps.data(), int(aDeps.size()), true);
    // The asset tasks and the parent live in this function's locals, so it must not return before
    // all of them have finished.
    Tamb::WaitForTask(&parent);
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogVellMesh, "Bulk load: %d mesh files, %d animation files\n", m_nMeshFiles, m_nAnimFiles);
}

bool QueueBulkMeshLoad(const std::vector<std::string>& aFolders, bool bIncludeSystemAssets)
{
    if (!IsBulkMeshLoadDone())
        return false;
    g_BulkLoad.m_aFolders = aFolders;
    g_BulkLoad.includeSystemAssets = bIncludeSystemAssets;
    // Has to come before the push, or the task could start at once and read the previous
    // queueing's list.
    RenewListing(aFolders, bIncludeSystemAssets);
    Tamb::g_CPUTaskQueue.Push(&g_BulkLoad);
    return true;
}

std::string FindBulkLoadFile(const char* szPath, bool bMesh)
{
    const std::string sKey = GetAssetKey(szPath);
    BulkListing& l = Listing();
    std::unique_lock lock(l.lock);
    EnsureListed(l, lock);
    // With 3 meshes among 5 files a mesh is sought in [0, 3) and a clip in [3, 5), so a mesh and a
    // clip of the same name are not confused.
    const size_t uFirst = bMesh ? 0 : size_t(l.nMeshes), uEnd = bMesh ? size_t(l.nMeshes) : l.aFiles.size();
    for (size_t i = uFirst; i < uEnd; ++i)
        if (GetAssetKey(l.aFiles[i].c_str()) == sKey)
            return l.aFiles[i];
    return std::string();
}

bool IsBulkMeshLoadDone() { return g_BulkLoad.IsIdle() || g_BulkLoad.IsFinished(); }

void WaitForBulkMeshLoad() { Tamb::WaitForTask(&g_BulkLoad); }

} // namespace Vell
