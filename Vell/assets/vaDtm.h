// The dynamic texture manager: a fixed pool of square compressed slots carved once from the
// video-memory budget, each slot's texture made the first time a texture goes into it; every frame the textures in the dynamic load mode are placed into
// slots at the largest mip their on-screen size asks for, displaced textures move down a size
// by GPU copy, and a texture without a slot shows its fallback.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace Kesh {
struct GameObject;
}

namespace Vell {

class CTextureLowLevel;
class Material;
class TextureManager;

enum DTMSlotState : int32_t
{
    dssEmpty = 0,
    dssLoading = 1,
    dssLoaded = 2,
};

enum DTMSlotAction : int32_t
{
    dsaNone = 0,
    dsaLoad = 1,
    dsaCopy = 2,
    dsaKeep = 3,
};

struct DTMSlot
{
    int32_t nState = dssEmpty;
    int64_t nSize = 0;
    int32_t nFormat = 0;
    int32_t nTexture = -1;
    float fPriority = 0.0f;
    int32_t hDevice = -1;
    int64_t nReadId = -1;
    uint32_t uTime = 0; // not given to another texture before this moment
    int32_t nLoadFrame = 0;
    int32_t nAction = dsaNone;
    int64_t nActionArg = -1;
    float fActionPriority = 0.0f;
};

// The four slot formats and their names in the slot report.
inline constexpr int32_t nDtmFormats = 4;
inline constexpr int32_t anDtmFormats[nDtmFormats] = {0, 2, 41, 42};
extern const char* const aszDtmFormatNames[nDtmFormats];
// Slot sizes from 4096 down to 128.
inline constexpr int32_t nDtmSizeClasses = 6;

class DTM
{
public:
    explicit DTM(TextureManager& owner);
    ~DTM();
    DTM(const DTM&) = delete;
    DTM& operator=(const DTM&) = delete;

    // Carves the budget into slots when the restart flag is set (render thread).
    void Start();
    // Clears the frame's demand (under the texture lock).
    void BeginFrame();
    // Raises the demand of the forced objects' materials: the forced-set lock, then the texture
    // lock inside it.
    void RequestForcedObjects();
    void RaiseDemand(int32_t nTexture, float fPriority, int32_t nMap);
    // Under the texture lock, render thread.
    void Update();
    int32_t GetShownHandle(int32_t nTexture) const;
    // The slot that shows the texture; -1 none.
    int32_t GetShownSlot(int32_t nTexture) const;
    void Uncache(int32_t nTexture);
    // Off the render thread these leave a request that the render thread serves before its next
    // update (completing a read uploads).
    void Flush();
    void CancelAllReads();
    // Serves the requests of other threads; render thread, under the texture lock.
    void ServeRequests();
    void ReleaseSlots();

    void AddForcedObject(Kesh::GameObject* pObject);
    void RemoveForcedObject(Kesh::GameObject* pObject);
    // Erasing the old object inserts the new one in its place; a null new object only erases.
    void ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew);
    size_t GetForcedCount();
    bool IsForced(Kesh::GameObject* pObject);
    // The material whose textures a forced object keeps loaded: the terrain renderer knows which
    // (its decal's) and the renderer installs it at start-up; until then forced objects ask for none.
    using ForcedMaterialLookup = Material* (*)(Kesh::GameObject& obj);
    static void SetForcedMaterialLookup(ForcedMaterialLookup pfn);

    int32_t CountLoadingSlots() const;
    // The edge of a cell when n cells are laid out in a w x h box; 0 when none fits.
    static int32_t SlotCellEdge(int64_t nSlots, int64_t w, int64_t h);
    static int32_t GetMinSlotSize();
    // The largest mip (by width) a texture of the width wants at the priority, for the map's cap.
    static int32_t GetDesiredSize(float fPriority, int32_t nWidth, int32_t nMap);

    const std::vector<DTMSlot>& GetSlots() const { return m_aSlots; }
    const std::map<int64_t, std::vector<int32_t>>& GetSlotsBySize() const { return m_SlotsBySize; }
    int32_t GetUpdateCounter() const { return m_nUpdateCounter; }

    // Process-wide: bytes of the slot textures made since the last start (slots take their
    // textures as they are first filled), the restart flag and
    // the priority boost (1.0 = as projected).
    static int64_t GetAllocatedBytes();
    static void SetPriorityBoost(float fBoost);
    static float GetPriorityBoost();
    // The boost × 100 as the script reports it, clamped to the integer range.
    static int32_t GetPriorityBoostPercent();

    // A script's dump request, kept for one frame (the next frame start clears it to -1).
    static void SetDebugDumpTexture(int32_t nTexture);
    static int32_t GetDebugDumpTexture();

    // Milliseconds since start; tests replace the clock.
    using Clock = uint32_t (*)();
    static void SetClock(Clock pfn);
    static uint32_t Now();

private:
    struct Demand
    {
        float fPriority = 0.0f;
        int32_t nMap = 0;
    };
    struct Request
    {
        int32_t nTexture;
        float fPriority;
        int32_t nMap;
    };

    // A slot of the budget, without its texture yet.
    void PlanSlot(int32_t nSize, int32_t nFormat);
    // Makes the slot's texture when it has none; false when the device refuses.
    bool RealizeSlot(int32_t nSlot);
    void FailStart();
    int32_t PollLoad(int32_t nSlot);
    void StartLoad(int32_t nSlot, int32_t nTexture);
    void ResetSlot(int32_t nSlot);
    void ProcessUncache();
    void Decay(uint32_t uNow);
    void BuildRequests();
    int32_t Assign(int32_t nTexture, float fPriority, int64_t nSize, int32_t nFormat, uint32_t uNow, int32_t nSource);
    void CopySlot(int32_t nSource, int32_t nTarget);
    void DoFlush();
    void DoCancelAllReads();
    void Grow(std::vector<int32_t>& a, int32_t nTexture);
    int32_t& Loading(int32_t nTexture);
    int32_t& Shown(int32_t nTexture);

    TextureManager& m_Owner;
    CTextureLowLevel& m_Table;
    std::map<int64_t, std::vector<int32_t>> m_SlotsBySize;
    std::vector<Demand> m_aDemand;
    std::vector<int32_t> m_aShown;
    std::vector<int32_t> m_aLoading;
    std::vector<bool> m_aVisited;
    std::vector<DTMSlot> m_aSlots;
    std::vector<Request> m_aRequests;
    std::vector<int32_t> m_aUncache;
    std::mutex m_ForcedLock;
    std::set<Kesh::GameObject*> m_Forced;
    // Bytes of every slot of the budget, made or not.
    int64_t m_nPlanned = 0;
    uint32_t m_uLastDecay = 0;
    int32_t m_nUpdateCounter = 0;
    std::atomic<bool> m_bFlushRequest{false};
    std::atomic<bool> m_bCancelRequest{false};
};

} // namespace Vell
