// Every render object the frame pipeline created for a game object. Only the list releases
// them: a retirement pass takes out those no view has stamped since the last rendered cycle
// and releases them one pass later, when no build can reach them any more.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Vell {

class RenderObj;

class RenderObjList
{
public:
    RenderObjList() = default;
    ~RenderObjList() { Clear(); }
    RenderObjList(const RenderObjList&) = delete;
    RenderObjList& operator=(const RenderObjList&) = delete;

    // Any thread.
    void Add(RenderObj* pObject);
    // Render thread, once per frame with the stamp of the last rendered cycle.
    void Retire(int32_t nStamp);
    void Clear();

    size_t GetLiveCount();
    size_t GetRetiredCount();

private:
    std::mutex m_Lock;
    std::vector<RenderObj*> m_aLive;
    std::vector<RenderObj*> m_aRetired;
    int64_t m_nCursor = 0;
};

} // namespace Vell
