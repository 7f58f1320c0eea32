// The mesh and animation caches over a folder of real files: base-name keys, first file wins,
// failed loads leave nothing, concurrent requests for one key, bulk loads on "CPU Task" workers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/app/appAddons.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/meshTestFiles.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reUpdateQueues.h"

namespace Vell {
namespace {

using namespace mesh_test;

// Each test starts the mesh system over an empty temporary folder and shuts it down again, so no
// entry passes from one test to the next. The helpers write small valid files whose vertex count
// or duration shows later which file was loaded.
class MeshCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        InitMeshSystem(nullptr, nullptr);
    }
    void TearDown() override
    {
        ShutdownMeshSystem();
        ClearDeferredUpdates();
        FS::SetRoot(nullptr);
        // Some tests start workers. Setting the number to zero retires them, and the join waits
        // until they have ended, so none runs on into the next test.
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    }
    void Write(const std::string& sPath, const std::vector<uint8_t>& bytes) { fstest::WriteFileBelow(m_Dir, sPath, bytes); }
    // A mesh whose single submesh has the given vertex count.
    static std::vector<uint8_t> Mesh(int32_t nVertices)
    {
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        FillSubMesh(m.m_pSubMeshes[0], 0, false, nVertices, {});
        return BlockBytes(WriteMesh(m, 3));
    }
    // The duration is the only value set; the tests use it to recognise the clip.
    static std::vector<uint8_t> Clip(int32_t nDuration)
    {
        VellAnim a;
        a.m_nDuration = nDuration;
        return BlockBytes(WriteAnim(a, 3));
    }

    fstest::TempDir m_Dir;
};

TEST(AssetKey, BaseNames)
{
    // The key is the part after the last slash of either kind, less its last extension. So
    // "a.b.qxm" keeps "a.b", the dot in "dir.v/file" is left alone because it belongs to the
    // folder, and "Meshes/.qxm" leaves an empty key.
    const struct
    {
        const char* szPath;
        const char* szKey;
    } aCases[] = {{"A/Meshes/Tree.qxm", "Tree"}, {"a.b.qxm", "a.b"}, {"Meshes/noext", "noext"},
                  {"x\\y\\z.qxa", "z"},         {"dir.v/file", "file"}, {"", ""}, {"Meshes/.qxm", ""}};
    for (const auto& c : aCases)
        EXPECT_EQ(GetAssetKey(c.szPath), c.szKey) << c.szPath;
}

TEST_F(MeshCacheTest, FirstFileOfABaseNameWins)
{
    Write("A/Meshes/Tree.qxm", Mesh(5));
    Write("B/Meshes/Tree.qxm", {1, 2, 3}); // would fail if it were opened
    VellMesh* p = LoadMesh("A/Meshes/Tree.qxm");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetNumVertices(), 5);
    // Both paths have the key "Tree", so the second request gets the cached mesh and the broken
    // file is never read.
    EXPECT_EQ(LoadMesh("B/Meshes/Tree.qxm"), p);
    EXPECT_TRUE(IsMeshCached("Tree"));
    EXPECT_FALSE(IsMeshCached("tree"));
    // Meshes and animations are cached apart, so the same key can be taken in one and free in the
    // other.
    EXPECT_FALSE(IsAnimCached("Tree"));

    VellAnim* pAnim = nullptr;
    VellMesh* pOther = reinterpret_cast<VellMesh*>(&pAnim); // held by no entry
    // A pointer that no entry holds is left as it was. Only its value is compared, so any address
    // that isn't a cached mesh will do.
    ReleaseMeshAndAnim(pOther, pAnim);
    EXPECT_NE(pOther, nullptr);
    // For a cached mesh the caller's pointer is set to null and the entry goes. Two loads handed
    // this mesh out, yet one release is enough: requests aren't counted.
    ReleaseMeshAndAnim(p, pAnim);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(IsMeshCached("Tree"));
}

TEST_F(MeshCacheTest, FailedLoadsLeaveNothingAndAreRetried)
{
    // The same path fails twice, first with no file and then with a damaged one, and works once
    // the file is good. A failure must leave no entry, or the third request would never reach the
    // disk.
    EXPECT_EQ(LoadMesh("Meshes/Rock.qxm"), nullptr);
    EXPECT_FALSE(IsMeshCached("Rock"));
    Write("Meshes/Rock.qxm", {9, 9, 9, 9});
    EXPECT_EQ(LoadMesh("Meshes/Rock.qxm"), nullptr);
    EXPECT_FALSE(IsMeshCached("Rock"));
    Write("Meshes/Rock.qxm", Mesh(3));
    ASSERT_NE(LoadMesh("Meshes/Rock.qxm"), nullptr);
    Write("Animations/Run.qxa", Clip(800));
    VellAnim* pAnim = LoadAnim("Animations/Run.qxa");
    ASSERT_NE(pAnim, nullptr);
    EXPECT_EQ(pAnim->m_nDuration, 800);
    EXPECT_TRUE(IsAnimCached("Run"));
    // Empties both caches with one call while the system stays started.
    UnloadAllMeshesAndAnims();
    EXPECT_FALSE(IsMeshCached("Rock"));
    EXPECT_FALSE(IsAnimCached("Run"));
}

TEST_F(MeshCacheTest, ConcurrentRequestsForOneKeyShareOneOutcome)
{
    Write("Meshes/Hut.qxm", Mesh(40));
    Write("Meshes/Broken.qxm", {1, 2, 3, 4, 5});
    for (const char* szPath : {"Meshes/Hut.qxm", "Meshes/Broken.qxm"})
    {
        // The threads wait for each other here so that their requests overlap as closely as
        // possible; without this the first might finish before the last begins.
        std::atomic<int> nReady{0};
        std::vector<VellMesh*> aGot(8, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                nReady.fetch_add(1);
                while (nReady.load() < 8)
                    std::this_thread::yield();
                // Each thread writes only its own element and the vector keeps its size, so no
                // lock is needed.
                aGot[size_t(i)] = LoadMesh(szPath);
            });
        for (std::thread& t : threads)
            t.join();
        // All eight must agree: one shared mesh for the good file, null for the broken one.
        for (VellMesh* p : aGot)
            EXPECT_EQ(p, aGot[0]) << szPath;
        EXPECT_EQ(aGot[0] != nullptr, std::string(szPath) == "Meshes/Hut.qxm");
    }
}

// Forwards to the native folder, except that an open of the gated name waits until the test
// lets it go: a load of that name stays undecided for as long as the test needs.
class GatedFS final : public Tamb::IFileSystem
{
public:
    GatedFS(Tamb::FileSystemPtr inner, std::string sGate) : m_Inner(std::move(inner)), m_sGate(std::move(sGate)) {}

    Tamb::ErrorText Open(Tamb::BlockPtr& out, const char* szPath, uint32_t uFlags) override
    {
        // The path is compared exactly as the loader passes it, so the gate must be given the same
        // spelling as the request.
        if (m_sGate == szPath)
        {
            std::unique_lock lock(m_Lock);
            m_bEntered = true;
            m_Cond.notify_all();
            // Waiting gives up the lock, which lets WaitUntilEntered and Unblock take it
            // meanwhile. Once released the gate stays open, and later opens of the name pass
            // straight through.
            m_Cond.wait(lock, [this] { return m_bReleased; });
        }
        return m_Inner->Open(out, szPath, uFlags);
    }
    void WaitUntilEntered()
    {
        std::unique_lock lock(m_Lock);
        // The flag is tested as well as the signal, so this returns at once if the open came
        // first.
        m_Cond.wait(lock, [this] { return m_bEntered; });
    }
    void Unblock()
    {
        std::lock_guard lock(m_Lock);
        m_bReleased = true;
        m_Cond.notify_all();
    }

    bool Exists(const char* p) override { return m_Inner->Exists(p); }
    uint64_t GetSize(const char* p) override { return m_Inner->GetSize(p); }
    Tamb::ErrorText Delete(const char* p) override { return m_Inner->Delete(p); }
    Tamb::ErrorText Rename(const char* a, const char* b) override { return m_Inner->Rename(a, b); }
    Tamb::ErrorText GetAttributes(uint32_t& a, const char* p) override { return m_Inner->GetAttributes(a, p); }
    Tamb::ErrorText SetAttributes(const char* p, uint32_t s, uint32_t c) override
    {
        return m_Inner->SetAttributes(p, s, c);
    }
    Tamb::ErrorText CreateDirectory(const char* p) override { return m_Inner->CreateDirectory(p); }
    Tamb::ErrorText GetMemoryData(const char* p, const void*& d, uint64_t& n) override
    {
        return m_Inner->GetMemoryData(p, d, n);
    }
    Tamb::ErrorText Flush() override { return m_Inner->Flush(); }
    Tamb::FileSystemPtr& GetInnerFS(Tamb::FileSystemPtr& out) override
    {
        out = m_Inner;
        return out;
    }
    void Reserved() override {}
    Tamb::ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                              std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                              std::vector<uint32_t>* pModified) override
    {
        return m_Inner->Enumerate(names, szFolder, pAttrs, pSizes, pCreated, pModified);
    }

private:
    Tamb::FileSystemPtr m_Inner;
    std::string m_sGate;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    // Both flags are guarded by m_Lock and only ever change from false to true, so a gate serves
    // for one blocked load.
    bool m_bEntered = false;
    bool m_bReleased = false;
};

TEST_F(MeshCacheTest, FailedLoadFromAnotherPathDoesNotLoseTheRealFile)
{
    // Entities name meshes by a base name that is no file ("House.hgm"); the bulk load reads
    // the real file of the same key. When the bulk load asks while the doomed request is still
    // reading, it must load its own file after that request failed, not give up with it.
    Write("Meshes/House.qxm", Mesh(16));
    Tamb::FileSystemPtr native;
    Tamb::CreateWinFS(native, m_Dir.Root().c_str());
    // The test keeps a typed reference for the gate's own methods while the file system root
    // refers to the same object.
    Tamb::RefPtr<GatedFS> gated(new GatedFS(native, "House.hgm"));
    FS::SetRoot(Tamb::FileSystemPtr(gated.Get()));

    VellMesh* pByName = reinterpret_cast<VellMesh*>(&gated); // overwritten by the request
    std::thread byName([&] { pByName = LoadMesh("House.hgm"); });
    // The second request may start only when the first is inside Open and so holds the key.
    // Otherwise the real file could load first and the case would not arise.
    gated->WaitUntilEntered();
    ASSERT_TRUE(IsMeshCached("House")) << "the undecided request holds the key";

    VellMesh* pByFile = nullptr;
    std::thread byFile([&] { pByFile = LoadMesh("Meshes/House.qxm"); });
    // The gate has to stay shut until the second request is really waiting. Opened earlier, the
    // first could fail and be gone before the second asked, and the test would pass without
    // showing anything.
    while (CountMeshLoadWaiters() < 1)
        std::this_thread::yield();
    gated->Unblock();
    byName.join();
    byFile.join();

    EXPECT_EQ(pByName, nullptr);
    ASSERT_NE(pByFile, nullptr);
    EXPECT_EQ(pByFile->GetNumVertices(), 16);
    EXPECT_TRUE(IsMeshCached("House"));
    // "House.hgm" still names no file, but its key "House" is now cached, so the request no longer
    // fails.
    EXPECT_EQ(LoadMesh("House.hgm"), pByFile) << "the key now answers every path";
    EXPECT_EQ(CountMeshLoadWaiters(), 0);
}

TEST_F(MeshCacheTest, BulkLoadScansEachFolderOnce)
{
    Write("X/Meshes/Crate.qxm", Mesh(4));
    Write("X/Meshes/Sub/Barrel.qxm", Mesh(6));
    Write("Y/Meshes/Crate.qxm", Mesh(9));
    Write("X/Animations/Idle.qxa", Clip(100));
    Write("CommonAssets/System/ErrorMesh.qxm", Mesh(3));
    Write("X/Meshes/readme.txt", {1});
    int32_t nMeshes = 0;
    // X/ is given twice but counted once. Crate and Barrel from X/ and Crate from Y/ make three
    // meshes, and the clip brings the list to four. Subfolders are included and readme.txt is not.
    const std::vector<std::string> aFiles = ListBulkLoadFiles({"Y/", "X/", "X/"}, false, nMeshes);
    EXPECT_EQ(nMeshes, 3);
    EXPECT_EQ(aFiles.size(), 4u);
    // With system assets included, the two meshes of X/ and ErrorMesh make three.
    ListBulkLoadFiles({"X/"}, true, nMeshes);
    EXPECT_EQ(nMeshes, 3);

    Tamb::g_CPUTaskQueue.StartThreads(2, 0);
    // The task is a local object that the workers use, so the wait below must finish before it
    // goes out of scope.
    LoadPackedMeshesAndAnimsTask task;
    task.m_aFolders = {"X/", "X/", "Y/"};
    task.includeSystemAssets = true;
    Tamb::g_CPUTaskQueue.Push(&task);
    Tamb::WaitForTask(&task);
    // Files are counted, not entries: the two Crate files, Barrel and ErrorMesh give 4, although
    // only three keys result.
    EXPECT_EQ(task.m_nMeshFiles, 4);
    EXPECT_EQ(task.m_nAnimFiles, 1);
    for (const char* szKey : {"Crate", "Barrel", "ErrorMesh"})
        EXPECT_TRUE(IsMeshCached(szKey)) << szKey;
    EXPECT_TRUE(IsAnimCached("Idle"));
    // Both folders hold a Crate: whichever loaded first is the one entry.
    const int32_t nCrate = LoadMesh("Crate")->GetNumVertices();
    EXPECT_TRUE(nCrate == 4 || nCrate == 9) << nCrate;

    // The static task.
    UnloadAllMeshesAndAnims();
    // The caches were emptied first, since a Crate left over from the first load would hide the
    // file in Y/. Only Y/ is loaded now, so the vertex count is bound to be 9.
    ASSERT_TRUE(QueueBulkMeshLoad({"Y/"}, false));
    WaitForBulkMeshLoad();
    EXPECT_TRUE(IsBulkMeshLoadDone());
    EXPECT_EQ(LoadMesh("Crate")->GetNumVertices(), 9);
    EXPECT_FALSE(IsMeshCached("ErrorMesh"));
}

TEST_F(MeshCacheTest, AssetReloadAskedWhileOneIsPendingIsNotLost)
{
    Write("X/Meshes/Barrel.qxm", Mesh(6));
    Write("Y/Meshes/Crate.qxm", Mesh(9));
    Write("CommonAssets/System/ErrorMesh.qxm", Mesh(3));
    // No workers: the first reload stays queued until someone waits for it.
    EXPECT_TRUE(IsAssetReloadIdle());
    QueueAssetReload({"X/"}, false);
    EXPECT_FALSE(IsAssetReloadIdle());
    EXPECT_FALSE(IsMeshCached("Barrel"));
    // The second request waits for the first instead of being dropped.
    QueueAssetReload({"Y/"}, true);
    // Nothing else could have loaded Barrel, so the second request itself ran the first to its end
    // before queueing its own folders.
    EXPECT_TRUE(IsMeshCached("Barrel"));
    EXPECT_FALSE(IsAssetReloadIdle());
    // With no workers, the waiting thread carries out the queued load itself.
    WaitForBulkMeshLoad();
    EXPECT_TRUE(IsAssetReloadIdle());
    for (const char* szKey : {"Barrel", "Crate", "ErrorMesh"})
        EXPECT_TRUE(IsMeshCached(szKey)) << szKey;
}

TEST_F(MeshCacheTest, AddonLoadsReloadTheirFoldersThroughTheRenderer)
{
    Write("X/Meshes/Barrel.qxm", Mesh(6));
    // The default renderer is remembered so that the test can tell that another is installed and,
    // at the end, that the default is back.
    Kesh::IAddonRenderer& defaults = Kesh::GetAddonRenderer();
    InstallAddonRenderer(true);
    Kesh::IAddonRenderer& r = Kesh::GetAddonRenderer();
    ASSERT_NE(&r, &defaults);
    r.ReloadAssetFolders({"X/"});
    EXPECT_FALSE(r.IsAssetReloadDone()) << "queued, no worker runs it yet";
    WaitForBulkMeshLoad();
    EXPECT_TRUE(r.IsAssetReloadDone());
    EXPECT_TRUE(IsMeshCached("Barrel"));
    // No folders: nothing is queued.
    r.ReloadAssetFolders({});
    EXPECT_TRUE(r.IsAssetReloadDone());
    // The renderer is global and is taken out again here, because the fixture's TearDown doesn't
    // do it.
    InstallAddonRenderer(false);
    EXPECT_EQ(&Kesh::GetAddonRenderer(), &defaults);
}

// Uses no fixture, so the mesh system isn't started at first. Queries and loads must then answer
// false or null, and do so again after a start and a shutdown.
TEST(MeshSystem, NothingCachedOutsideItsLife)
{
    EXPECT_FALSE(IsMeshCached("Tree"));
    EXPECT_FALSE(IsAnimCached("Tree"));
    EXPECT_EQ(LoadMesh("Meshes/Tree.qxm"), nullptr);
    InitMeshSystem(nullptr, nullptr);
    EXPECT_TRUE(IsMeshSystemStarted());
    ShutdownMeshSystem();
    EXPECT_FALSE(IsMeshCached("Tree"));
    EXPECT_FALSE(IsMeshSystemStarted());
}

} // namespace
} // namespace Vell
