// The texture manager of the material fuzz targets: names stay interned for the process, so the
// manager and the name table start afresh before the arena runs out (nothing outlives a run).
#pragma once

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaTextureManager.h"

inline void FreshTextureManagerWhenFull()
{
    Debug::g_bVerbose = false;
    if (Vell::g_pTextureManager && StrID::GetArenaUsed() <= 512 * 1024 &&
        Vell::g_pTextureManager->GetTable().GetCount() <= 100000)
        return;
    Vell::DestroyTextureManager();
    StrID::Shutdown();
    Vell::g_pTextureManager = new Vell::TextureManager(false);
}
