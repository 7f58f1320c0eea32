// Unit meshes: small built-in meshes of one vertex format (three floats a vertex, 16-bit
// indices, triangle lists) that full-screen passes and light volumes draw. Slot 0 is the
// full-screen quad; slots 0 to 5 are built here, 6 and 7 belong to the terrain.
#pragma once

#include <cstdint>
#include <vector>

namespace Vell {

inline constexpr int32_t nUnitMeshSlots = 8;
inline constexpr int32_t nBuiltUnitMeshes = 6;

enum EUnitMesh : int32_t
{
    umQuad = 0,
    umPyramid = 1, // one face of a cube over the unit sphere, with its apex at the origin
    umSphere = 2,
    umFan = 3,
    umBox = 4,
    umCone = 5,
};

struct TUnitMesh
{
    int32_t hVertexBuffer = -1;
    int32_t nVertexCount = 0;
    int32_t hIndexBuffer = -1;
    int32_t nIndexCount = 0;
};

extern TUnitMesh g_aUnitMeshes[nUnitMeshSlots];
// The shared vertex format (one float3 position); -1 while there is none.
extern int32_t g_hUnitMeshFormat;

// The vertices (x, y, z triples) and indices of built-in mesh 0 to 5; empty for other slots.
void BuildUnitMesh(int32_t nSlot, std::vector<float>& aVertices, std::vector<uint16_t>& aIndices);

// Render thread: creates the buffers of meshes 0 to 5 and the shared format.
void CreateUnitMeshes();
// Destroys the shared format and the buffers of slots 0 to 5 that have a count.
void ReleaseUnitMeshes();
// Binds the slot's buffers and the format (-1: the shared one) and draws its indices
// nInstances times.
void DrawUnitMesh(int32_t nSlot, int32_t nInstances, int32_t hFormat = -1);

} // namespace Vell
