// The two analysis tasks of a terrain patch: height bounds with a bounding cone of the surface
// normals per node, and the hole flags that turn into hole words for the renderer; and the
// hole index buffers that leave hole quads out of the shared patch mesh.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Vell/effects/reTerrainRender.h"

namespace Vell {

struct TTerrainCone
{
    float x = 0.0f, y = 0.0f, z = 1.0f;
    float fAngle = 0.0f;
};

// The smallest cone found for a set of unit normals (not empty).
TTerrainCone BoundingTerrainCone(const Vec3* pNormals, int32_t nCount);
// Widens a so that it also holds b.
void MergeTerrainCone(TTerrainCone& a, const TTerrainCone& b);

// Samples per side and step of a node; the step is at least 1 for any node size.
int32_t TerrainSampleCount(float fSize);
int32_t TerrainSampleStep(const TerrainNode& node);

// The runs themselves, callable without a queue. MinMax widens the nodes' bounds over the
// rectangle and returns node 0's; Holes updates the node flags and the hole words.
void RunTerrainMinMax(TerrainPatch& patch, const TTerrainRect& rect, float& fMin, float& fMax, TTerrainCone& cone);
void RunTerrainHoles(TerrainPatch& patch, const TTerrainRect& rect);

class CalculateTerrainMinMax final : public Tamb::Task
{
public:
    explicit CalculateTerrainMinMax(TerrainPatch& patch) : m_Patch(patch) {}
    void Run() override;

    TerrainPatch& m_Patch;
    TTerrainRect m_Rect = {};
    float m_fMin = 3.402823466e+38f;
    float m_fMax = 0.0f;
    TTerrainCone m_Cone;
};

class CalculateTerrainHoles final : public Tamb::Task
{
public:
    explicit CalculateTerrainHoles(TerrainPatch& patch) : m_Patch(patch) {}
    void Run() override;

    TerrainPatch& m_Patch;
    TTerrainRect m_Rect = {};
};

// The indices of a node's mesh without the quads that touch holes (one-corner quads keep the
// triangle of the other three corners).
void BuildTerrainHoleIndices(const TerrainNode& node, const TTerrainSource& source, std::vector<uint16_t>& out);
// Creates the index buffer of those indices; -1 (and count 0) when the device refuses it.
int32_t CreateTerrainHoleIndexBuffer(const TerrainNode& node, const TTerrainSource& source, int32_t& nCount);

} // namespace Vell
