// The scene collector of one map: for a view it gathers the objects of the visible cells, the
// always-renderable objects and those outside the map grid as pool references, drops repeats,
// and hands ranges of them to push-range tasks on the "CPU Task" workers, which update and
// submit each object's render object into the view's render queue.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Vell/scene/reVisibility.h"

namespace Kesh {
class CMap;
struct GameObject;
} // namespace Kesh

namespace Vell {

class TSceneDescr;
class SceneCollector;
class Frustum;
struct StagingOps;

inline constexpr int32_t nMaxObjectRefs = 0x100000;

// What every push-range task of one collection shares.
struct CollectTask : Tamb::Task
{
    void Run() override {}
    float vCamera[3] = {};
    TSceneDescr* pView = nullptr;
    uint32_t uEnumFlags = 0;
    uint32_t uSubmitFlags = 0;
};

struct ObjectSubmitContext
{
    StagingOps* pStaging;
    TSceneDescr* pView;
    const Frustum* pFrustum;
    uint32_t uSubmitFlags;
    uint32_t uRequiredFlags; // the enumeration flags without efRoot
    const float* pCamera;
};

// The per-object submission the push-range tasks run (the frame pipeline's).
using ObjectSubmitFn = void (*)(const ObjectSubmitContext& ctx, Kesh::GameObject* pObject);
void SetObjectSubmitFn(ObjectSubmitFn pfn);
ObjectSubmitFn GetObjectSubmitFn();

class PushRangeTask final : public Tamb::Task
{
public:
    void Run() override;
    CollectTask* m_pCollect = nullptr;
    const uint32_t* m_pFirst = nullptr;
    int32_t m_nCount = 0;
};

// A reference names the object at pool base + (reference without bit 0); null for none.
Kesh::GameObject* ObjectFromRef(uint32_t uRef);
// Keeps the first reference and each whose value without bit 0 differs from the one before.
int32_t UniqueObjectRefs(uint32_t* pRefs, int32_t nCount);
// Sorts (radix for 768 to 59136 references, else comparison) and drops repeats.
int32_t DedupeObjectRefs(uint32_t* pRefs, int32_t nCount);
// [first, count) ranges: fixed ranges of nGranularity for shadow views, else by weight (a
// reference with bit 0 that names an object weighs nHeavy, others 1; a range closes once the
// weight exceeds nGranularity).
void SplitObjectRefs(const uint32_t* pRefs, int32_t nCount, bool bShadowView, int32_t nGranularity, int32_t nHeavy,
                     std::vector<std::pair<int32_t, int32_t>>& out);
// Object's visibility range (16-bit field, (r / 16) x 2 metres) against the camera.
bool IsOutsideVisibilityRange(Kesh::GameObject* pObject, const float* pCamera, int32_t nCellDistance);

class SceneCollector
{
public:
    static SceneCollector* Create(const HeightGrid& grid, Kesh::CMap* pMap);
    void Release();

    void BuildVisibleCells(TSceneDescr* pView);
    void Collect(TSceneDescr* pView, int32_t nSelectionBit);

    VisibilityTree& GetTree() { return m_Tree; }
    Kesh::CMap* GetMap() const { return m_pMap; }
    // The references of the last collection (after deduplication).
    const uint32_t* GetRefs() const { return m_aRefs.data(); }
    int32_t GetLastRefCount() const { return m_nLastRefs; }
    int32_t GetLastTaskCount() const { return m_nLastTasks; }
    size_t GetTaskPoolSize() const { return m_aTasks.size(); }

    // Near and far squared distances (metres) of the object-distance settings.
    static float s_fNearThreshold2;
    static float s_fFarThreshold2;

private:
    TSceneDescr* m_pView = nullptr;
    HeightGrid m_Grid;
    Kesh::CMap* m_pMap = nullptr;
    VisibilityTree m_Tree;
    CollectTask m_Collect;
    std::vector<PushRangeTask*> m_aTasks;
    std::vector<uint32_t> m_aRefs;
    int32_t m_nLastRefs = 0;
    int32_t m_nLastTasks = 0;
};

} // namespace Vell
