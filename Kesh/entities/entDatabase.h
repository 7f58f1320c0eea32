// The entity database "BinAssets/entities.dat": one persist stream (magic 'entm') that carries
// every global name table and spot pool ahead of the entities, so that one read rebuilds the
// whole entity world. Written by the script function PersistEntitiesToFile, read at start by
// LoadEntitiesTask. A bad file is a load error: counts are checked against the bytes left and
// every index against its table, and an entity that refers outside them is not registered.
#pragma once

#include <string>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"

struct lua_State;

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

inline constexpr uint32_t uEntityFileMagic = 0x656E746D; // 'entm'
// Version 3 (body 258) adds the states' scaffold-height surfaces; version 2 (body 257) files
// still load, without them.
inline constexpr uint32_t uEntityFileVersion = 3;
inline constexpr uint32_t uEntityBodyVersion = 258;
inline constexpr uint32_t uEntityBodyVersionNoScafHeights = 257;
inline constexpr const char* szEntityDatabasePath = "BinAssets/entities.dat";
inline constexpr const char* szEntityVersionMismatch = "Entity binary file version mismatch, loading cancelled!";

// Writes "<path>.tmp" and puts it in place of the path only when everything was written, so
// a failed save never leaves a cut database behind. The first error text, or null.
Tamb::ErrorText SaveEntitiesFile(const char* szPath);
// The body in either direction. Reading replaces the global tables and registry; entities the
// registry held are kept alive among the replaced ones.
Tamb::ErrorText PersistEntities(Tamb::IPersistStream* pStream);
// Reads a database from a block (header-less streams allowed).
Tamb::ErrorText LoadEntitiesFromBlock(Tamb::BlockPtr block);
// Reads a database file through the root file system; "File Not Found" and the like, or the
// load's error.
Tamb::ErrorText LoadEntitiesFile(const char* szPath);

// A text listing of every global entity table and every registered entity, in a fixed order,
// for comparing two entity worlds.
std::string DumpEntities();

// Start-up: reads the database under the game lock, then resolves inherited states under it.
class LoadEntitiesTask : public Tamb::Task
{
public:
    void Run() override;
    // The load's error text (null after success or a missing file).
    Tamb::ErrorText m_szError = nullptr;
    bool m_bFileFound = false;
};

// The global function PersistEntitiesToFile and the empty tables EntityStates and EntitySpots.
void RegisterEntityLua(lua_State* L);

} // namespace Kesh
