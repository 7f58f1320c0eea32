#include "ostraApp.h"

#include <new>

#include "Tamb/base/crCrash.h"
#include "Tamb/base/tbOS.h"
#include "Vell/core/reEngine.h"

OstraApp::~OstraApp() = default;

void OstraApp::InitLua()
{
    // The game's own script functions come with the game's rules; the engine's follow.
    Kesh::InitEngineLua();
}

void OstraAppMain()
{
    OstraApp* pApp = new (std::nothrow) OstraApp();
    if (!pApp)
        return;
    Tamb::SetAppName(szOstraAppName);
    // The engine starts the renderer through its interface; this program's is Vell's.
    Vell::InstallRenderer();
    pApp->SetupPaths();
    Kesh::g_pApp = pApp;
    Debug::RunGuardedCall([pApp] { pApp->RunMain(); });
}
