// What the script API asks of the application shell: the map change and the views and renderer
// it hands realms to, the render mode, the cursors, screenshots, the quit flag, the bin-asset
// reload, the user folders, and leaving the game lock around a wait. The application registers
// its own with its start-up code (appGameApp.cpp); the defaults answer as a shell that holds
// nothing: no map change, no render mode, no cursor, no screenshot, no quit.
#pragma once

#include <cstdint>

namespace Tamb {
struct Box;
}

namespace Kesh {

class Realm;
struct TMapParams;

class IAppServices
{
public:
    virtual ~IAppServices() = default;

    // On the game thread with the game lock held.
    virtual void ChangeMap(const char* /*szMapName*/, const TMapParams* /*pParams*/) {}
    virtual void SetRendererRealm(Realm* /*pRealm*/) {}
    // The views' cameras let go of what they follow.
    virtual void ReleaseViewCameras() {}
    // The views and the renderer show the current realm.
    virtual void BindRealmToViews() {}

    virtual bool SetRenderMode(const char* /*szName*/) { return false; }
    virtual const char* GetRenderModeName() { return ""; }
    virtual bool IsRenderModeChangePending() { return false; }

    virtual bool CanTakeScreenshot() { return false; }
    virtual bool RequestScreenshot(const char* /*szPath*/, int32_t /*nWidth*/, int32_t /*nHeight*/,
                                   const Tamb::Box* /*pArea*/, int32_t /*nValue*/, bool /*bFlag*/)
    {
        return false;
    }

    virtual void SetUIMouseCursor(const char* /*szPath*/) {}
    virtual void SetWaitMouseCursor(const char* /*szPath*/) {}
    virtual void SetAppMouseCursor(const char* /*szPath*/) {}
    virtual void SetWaitCursorActive(bool /*bActive*/) {}
    // The cursor the application shows now; "" without an application.
    virtual const char* GetEffectiveCursor() { return ""; }

    // The main thread received the quit.
    virtual bool IsQuitRequested() { return false; }
    virtual uint32_t GetMainThreadId() { return 0; }
    // Leaves the re-entrant game lock completely, giving back how deep it was held, and re-enters.
    virtual int LeaveGameLock() { return 0; }
    virtual void ReenterGameLock(int /*n*/) {}

    virtual void RequestBinAssetsLoad(const char* /*szRoot*/) {}
    virtual void ForceBinAssetsReload() {}
    virtual bool IsBinAssetsLoadRequested() { return false; }

    // Creates and mounts the user folders.
    virtual void SetupUserFolders() {}
};

// Null restores the defaults.
void SetAppServices(IAppServices* pServices);
IAppServices& GetAppServices();

} // namespace Kesh
