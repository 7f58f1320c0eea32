// Turning description records (entDescription.h) into an entity: states merged with their mesh
// descriptions, mesh states for the parents, spots placed into the global pools, surfaces with
// their boxes and keys. Entity::ParseDescription (entEntity.h) reads a file and calls
// BuildFromDescription; linking happens afterwards in the registry.
#pragma once

#include <cstdint>
#include <vector>

#include "entities/entDescription.h"
#include "entities/entEntity.h"

namespace Kesh {

// Seed of the stored surface keys.
inline constexpr uint32_t uSurfaceKeySeed = 0x12345678;

// Terrain type index of a terrain surface's name; until the terrain supplies one, 0.
using TerrainTypeIndexFn = int32_t (*)(const char* szName);
void SetTerrainTypeIndexSource(TerrainTypeIndexFn pfn);

// Fills the entity from a parsed reader; the name comes from the path. bFailed when an
// inherited parent is not registered. False when the entity could not be built (it then keeps
// only a default state).
bool BuildFromDescription(Entity& e, EntityPersist& reader, const char* szPath, bool& bFailed);
SpotMatrix MakeSpotMatrix(const TSpotDescr& spot);
// Per surface type 0..9 the XXH32 of its sorted triangles, 0 for none.
void ComputeSurfaceHashes(const std::vector<TSurfDescr>& surfaces, uint32_t keys[nStateSurfaceTypes]);
void AssignMaterials(const std::vector<TMaterialDescr>& materials, Entity::State::LOD& lod);
// The state's surface lists, box, keys and type mask.
void BuildSurfaces(Entity& e, Entity::State& st, const std::vector<TSurfDescr>& surfaces);

} // namespace Kesh
