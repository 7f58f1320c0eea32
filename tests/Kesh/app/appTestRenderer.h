// A renderer that draws nothing and counts the scenes it is given, with the thread each came on.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Kesh/session/sesRenderer.h"

namespace kesh_test {

// Answers as a renderer that is started, initialised and has its textures loaded, so waits on
// those states end at once. Of the overrides, SetScene alone keeps anything.
class SceneCountingRenderer : public Kesh::IRenderer
{
public:
    // Installs itself; the renderer installed before comes back when it goes.
    SceneCountingRenderer() : m_pBefore(Kesh::GetRenderer()) { Kesh::SetRenderer(this); }
    // Puts back the pointer saved at construction, whatever is installed by now. Nested instances
    // must therefore end in reverse order: if A is made, then B, and A goes first, B's end
    // reinstalls the dead A.
    virtual ~SceneCountingRenderer() { Kesh::SetRenderer(m_pBefore); }
    // A copy's destructor would run the restore a second time, while the first object still
    // counts.
    SceneCountingRenderer(const SceneCountingRenderer&) = delete;
    SceneCountingRenderer& operator=(const SceneCountingRenderer&) = delete;

    bool Start(const char*) override { return true; }
    bool IsStarted() override { return true; }
    const char* GetStartFailure() override { return ""; }
    bool WasStartAsked() override { return true; }
    void Release() override {}
    void SetViews(Kesh::ViewsLayout*) override {}
    void InitSceneObjects() override {}
    void InitShadersAndMaterials() override {}
    bool IsInitDone() override { return true; }
    void InitTextures(const char*) override {}
    bool AreTexturesLoaded() override { return true; }
    void ApplyRenderSettings() override {}
    void SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain*) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scenes.push_back({pMap, std::this_thread::get_id()});
    }
    bool IsRenderingFrame() override { return false; }
    void FlushPending(bool) override {}
    void SetPaused(bool) override {}
    void ApplyVideoModeChange() override {}
    void Frame() override {}
    void BeginUIFrame() override {}
    void RenderUIFrame() override {}
    void Present() override {}
    int32_t GetFrameCount() override { return 0; }
    Tamb::CursorCache* GetCursorCache() override { return nullptr; }
    bool CanTakeScreenshot() override { return false; }
    void RequestScreenshot(const char*, int32_t, int32_t, const Tamb::Box*, int32_t, bool) override {}

    struct Scene
    {
        // Stored as given and not owned; the map may be gone when a test looks, so compare the
        // pointer rather than follow it.
        Kesh::IRealmObjectMap* pMap;
        std::thread::id thread;
    };
    // Every SetScene so far, taken.
    std::vector<Scene> TakeScenes()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<Scene> v;
        // Swapping under the lock leaves m_Scenes empty, so a scene is handed out once: after two
        // SetScene calls the first take gives 2, the next 0.
        v.swap(m_Scenes);
        return v;
    }

private:
    Kesh::IRenderer* m_pBefore;
    std::mutex m_Lock;
    std::vector<Scene> m_Scenes;
};

} // namespace kesh_test
