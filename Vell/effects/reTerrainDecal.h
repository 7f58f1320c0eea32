// Ground decals baked into terrain chunks: the decal objects of the object map over a chunk's
// area, the material and transform each is drawn with, and its draw into the bake targets.
// Render thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Vell/effects/reTerrainBake.h"

namespace Kesh {
class IMap;
}

namespace Vell {

class Material;

// World units around a chunk's area in which decal objects are looked for: their position is
// filed, their picture may reach this far.
inline constexpr int32_t nTerrainDecalReach = 11000;

// The material a decal is drawn with: among the materials of the first level of detail of the
// object's state, the one its material override names, else the first. Null without entity or
// material.
Material* FindTerrainDecalMaterial(Kesh::GameObject& obj);

// Asks for the decal's texture at the needed size for the chunk (its material as above); an
// object without entity or material never blocks a bake (true). False: the chunk's list is full.
bool RequestTerrainDecalTexture(Kesh::GameObject& obj, const TerrainNode& node, TerrainChunk& chunk,
                                int32_t nNeededSize);

// What the selection needs of one decal object, at the object's current time.
TTerrainDecalCandidate TerrainDecalCandidateOf(Kesh::GameObject& obj);

// Alive objects of the map filed inside the area (cells) widened by the reach, that carry the
// large-decal flag when bLargeOnly, else the decal flag.
void QueryTerrainDecals(Kesh::IMap& map, const TTerrainRect& area, bool bLargeOnly,
                        std::vector<TTerrainDecalCandidate>& out);

// The same over the engine's current scene map (the bake's query unless one is set).
void QueryEngineTerrainDecals(const TTerrainRect& area, bool bLargeOnly, std::vector<TTerrainDecalCandidate>& out);

// Whether detailed decals (classes with cfDetailedDecal) lie about the node: decal objects filed
// within the reach of its box whose box meets it other than at a single corner.
bool TerrainNodeHasDetailedDecals(Kesh::IMap& map, const TerrainNode& node);
// Nodes larger than the leaf size are refined; those of the leaf size only for detailed decals
// (the engine's current scene map).
uint8_t TerrainNodeRefinable(const TerrainNode& node, int32_t nLeafSize);

// Variant of the decal effect: 4 x self-illumination + 2 x mirrored + outside.
int32_t TerrainDecalVariant(Kesh::GameObject& obj, const Material& material);

// Local decal mesh to cells: scale, rotation about the axis, translation to the position (x and
// y in cells, z 0); row vectors on the left.
struct TTerrainDecalTransform
{
    Matrix4x4 mFull;       // S x R x T
    Matrix4x4 mNonRotated; // S x T
    Matrix4x4 mRotate;     // R
};
TTerrainDecalTransform TerrainDecalTransform(Kesh::GameObject& obj, int32_t nTime);

// Draws one decal object into the bound bake targets; afChunkData is the splat pass's.
void DrawBakedDecal(TerrainScene& scene, Kesh::GameObject& obj, const float afChunkData[4]);

// Forgets the decal effects (with the bake resources).
void ReleaseTerrainDecalEffects();

} // namespace Vell
