// Save games: one ZSTD page-compressed file holding the session section (time, generator,
// handle pool, views, current realm with its objects) and then the script state.
//
// SaveGame writes through a temporary file that replaces the old save only when complete, so a
// failed save keeps the previous file. LoadGame reads every section aside first (session fields,
// a second handle pool, views, a new realm whose objects live in its own map, the script root)
// and changes the running game only when all of it read; a damaged file leaves the game as it
// was, and the error names the section. Game thread, game lock.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Kesh {

inline constexpr uint32_t uSaveGameMagic = 0x7376676D; // 'mgvs'

Tamb::ErrorText SaveGame(const char* szPath);

// pfnReleaseRunningRealm runs once the save has read completely and brings a realm, right
// before the running realm is deleted: whoever shows the realm lets go of it there.
using ReleaseRealmFn = void (*)();
Tamb::ErrorText LoadGame(const char* szPath, ReleaseRealmFn pfnReleaseRunningRealm = nullptr);

} // namespace Kesh
