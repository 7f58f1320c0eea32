// The game's application object, its start and end, and the single-instance marker.
#pragma once

#include "Kesh/app/appGameApp.h"

class OstraApp : public Kesh::CGameApp
{
public:
    ~OstraApp() override;
    // The game's script functions, types and constants first, then the engine's libraries and
    // the start-up script.
    void InitLua() override;
};

// The one application object while it lives (null before OstraAppMain and after DestroyOstraApp,
// and when it could not be allocated).
extern OstraApp* g_pOstraApp;

// The marker "OstraMutex": a lock file in the user's runtime folder, held for the life of the
// process. A second copy finds it taken, closes its handle and starts all the same; true then.
bool CreateSingleInstanceMutex();

// Creates the application object through the global allocator and runs it. An object that
// cannot be allocated is logged ("Could not create the application") and makes the exit code 1.
void OstraAppMain();
// Deletes the application object when there is one.
void DestroyOstraApp();

// The product's name: the user folder, the registry key and the window title start from it.
inline constexpr const char* szOstraAppName = "Ostra";
