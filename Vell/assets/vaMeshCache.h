// The mesh and animation caches: every loaded mesh and clip is owned by one of two process-wide
// caches keyed by the file's base name (case counts), found or loaded on any thread and loaded
// in bulk on "CPU Task" workers. Also the locked allocators that place submesh data in the
// shared device buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbTask.h"

namespace Vell {

class IVBManager;
class IIBManager;
class VertexBuffer;
class IndexBuffer;
class VellMesh;
class VellAnim;

void InitMeshSystem(IVBManager* pVertices, IIBManager* pIndices);
void ShutdownMeshSystem();
bool IsMeshSystemStarted();

// Null when the file cannot be opened or read (nothing is kept, a later call tries again).
VellMesh* LoadMesh(const char* szPath);
VellAnim* LoadAnim(const char* szPath);
bool IsMeshCached(const char* szKey);
bool IsAnimCached(const char* szKey);
// Requests waiting for another request's load of the same mesh key (tests wait on it).
int32_t CountMeshLoadWaiters();
// Drops and deletes the entries holding the given objects; pointers no entry holds stay.
void ReleaseMeshAndAnim(VellMesh*& rpMesh, VellAnim*& rpAnim);
void UnloadAllMeshesAndAnims();
bool AllocateMeshVertices(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride);
bool AllocateMeshIndices(IndexBuffer* pBuffer, int32_t nCount);

// The cache key of a path: the text between the last separator and the last '.' after it.
std::string GetAssetKey(const char* szPath);

class LoadAssetTask : public Tamb::Task
{
public:
    LoadAssetTask(std::string sPath, bool bMesh) : m_sPath(std::move(sPath)), m_bMesh(bMesh) {}
    void Run() override;

    std::string m_sPath;
    bool m_bMesh;
};

class LoadPackedMeshesAndAnimsTask : public Tamb::Task
{
public:
    void Run() override;

    std::vector<std::string> m_aFolders;
    bool includeSystemAssets = false;
    // Counts of the last run (for the verbose log and tests).
    int32_t m_nMeshFiles = 0;
    int32_t m_nAnimFiles = 0;
};

// Copies the folders into the one static bulk-load task and queues it on "CPU Task" when it is
// idle or finished; false when it is still busy with an earlier list.
bool QueueBulkMeshLoad(const std::vector<std::string>& aFolders, bool bIncludeSystemAssets);
// Whether the static bulk-load task is idle or finished.
bool IsBulkMeshLoadDone();
// Waits for the static bulk-load task (the caller helps running "CPU Task" tasks). Never from a
// "CPU Task" task: the task may be running inside the bulk load's own wait.
void WaitForBulkMeshLoad();
// The file of the last queued bulk load whose key is the path's (a mesh or a clip), empty when
// it reads none: a request that misses the cache while the load runs loads that file itself
// rather than wait for the load. Lists the files when the load has not yet.
std::string FindBulkLoadFile(const char* szPath, bool bMesh);

// Lists the files a bulk load over the folders would load: meshes first, then clips; nMeshes
// receives the number of meshes.
std::vector<std::string> ListBulkLoadFiles(std::vector<std::string> aFolders, bool bSystemAssets,
                                           int32_t& nMeshes);

} // namespace Vell
