// Debug aids drawn into the world. Shape lists (arrows, splines, polygons, terrain rectangles and
// circles, boxes, triangles) keep what scripts and engine code add until cleared; the delayed
// renderer keeps commands for one frame, per frame parity. Records are built when added: the
// vector offset and the terrain heights are applied then, floats are renderer units (world / 100).
// Every list has its own lock; Render runs on the render thread (Gr) and takes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Vell {

struct DbgConvexVolume;

// Script coordinates sum in 64 bits; a result past int32 wraps as the 32-bit sum would.
inline int32_t WrapToInt32(int64_t n) { return int32_t(uint32_t(uint64_t(n))); }

// Added to shapes when they are added; starts at (0, 0, 10).
extern Tamb::Point g_vDebugOffset;
Tamb::Point DbgGetVectorOffset();
Tamb::Point DbgSetVectorOffset(const Tamb::Point& p); // the previous offset
Tamb::Point DbgSetVectorOffsetZ(int32_t z);

// Where the lists read the world: whether a game session runs, and the terrain height at x, y
// (false without a loaded terrain). Tests install their own.
struct DbgWorld
{
    bool (*pfnHasSession)() = nullptr;
    bool (*pfnTerrainHeight)(int32_t x, int32_t y, int32_t& z) = nullptr;
};
void SetDbgWorld(const DbgWorld& world); // null members: the running game's
DbgWorld GetDbgWorld();

struct DbgFloat3
{
    float x, y, z;
    bool operator==(const DbgFloat3& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct DbgVector
{
    Tamb::Point origin; // offset applied
    Tamb::Point vector;
    uint32_t uColor;
};

struct DbgPointsRecord
{
    std::vector<DbgFloat3> points;
    uint32_t uColor;
};

struct DbgTerrainRecord
{
    std::vector<Tamb::Point> points;
    uint32_t uColor;
};

struct DbgBoxRecord
{
    DbgFloat3 corners[8];
    uint32_t uColor;
};

struct DbgTriangleRecord
{
    DbgFloat3 corners[3];
    uint32_t uColor;
};

class IDebugRenderable
{
public:
    virtual ~IDebugRenderable() = default;
    virtual void Render() = 0;
};

// One kind of debug shape; created on first use and kept for the process.
template <class T>
class DbgShapeList : public IDebugRenderable
{
public:
    void Add(T shape)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_aShapes.push_back(std::move(shape));
    }
    std::vector<T> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_aShapes;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_aShapes.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_aShapes.clear();
    }

protected:
    mutable std::mutex m_Lock;
    std::vector<T> m_aShapes;
};

class DbgVectorsRenderable : public DbgShapeList<DbgVector>
{
public:
    static DbgVectorsRenderable& Instance();
    void AddVector(const Tamb::Point& origin, const Tamb::Point& vector, uint32_t uColor);
    void Render() override;
};

class DbgSplinesRenderable : public DbgShapeList<DbgPointsRecord>
{
public:
    static DbgSplinesRenderable& Instance();
    // A negative count: the length / 100, at least 2. A count of 1 counts as 2.
    void AddSpline(const Tamb::Point (&control)[4], uint32_t uColor, int32_t nPoints);
    void Render() override;
};

class DbgPolygonesRenderable : public DbgShapeList<DbgPointsRecord>
{
public:
    static DbgPolygonesRenderable& Instance();
    void AddPolygon(const Tamb::Point* pPoints, size_t nCount, uint32_t uColor);
    void Render() override;
};

class DbgTerrainRectRenderable : public DbgShapeList<DbgTerrainRecord>
{
public:
    static DbgTerrainRectRenderable& Instance();
    void AddRect(const Tamb::Box& box, uint32_t uColor, int32_t nStep);
    void Render() override;
};

class DbgTerrainCircleRenderable : public DbgShapeList<DbgTerrainRecord>
{
public:
    static DbgTerrainCircleRenderable& Instance();
    // A negative count: radius * 44 / 700; at least 3.
    void AddCircle(const Tamb::Point& centre, int32_t nRadius, uint32_t uColor, int32_t nSegments);
    void Render() override;
};

class DbgBoxRenderable : public DbgShapeList<DbgBoxRecord>
{
public:
    static DbgBoxRenderable& Instance();
    void AddBox(const Tamb::Box& box, uint32_t uColor);
    void Render() override;
};

class DbgTriangleRenderable : public DbgShapeList<DbgTriangleRecord>
{
public:
    static DbgTriangleRenderable& Instance();
    void AddTriangle(const DbgFloat3 (&corners)[3], uint32_t uColor);
    void Render() override;
};

// Shapes past this many points are refused (logged once): scripts choose the counts.
inline constexpr int64_t nDbgMaxShapePoints = 1000000;

// One frame's commands.
struct DelayedCommand
{
    int32_t nKind = 0; // 0 box, 1 sphere, 2 oriented box, 3 spot cone, 4 cross, 5 axes, 6 arrow, 7 plane, 8 volume
    float a[3] = {};
    float b[3] = {};
    float plane[4] = {};
    Matrix4x4 matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    DbgConvexVolume* pVolume = nullptr; // owned
    uint32_t uColor = 0xFFFFFFFFu;
    uint8_t bDepthWrite = 0;
    uint8_t bDepthTest = 0;
};

class DelayedRenderer : public IDebugRenderable
{
public:
    static DelayedRenderer& Instance();
    ~DelayedRenderer() override;
    // Appended to the list of the frame being built (the command's volume is taken over).
    void Add(const DelayedCommand& command);
    void AddAxes(const Matrix4x4& m, float fLength, bool bDepthTest);
    // Draws the render parity's list in batches of one kind and depth bytes (under 2048 vertices);
    // the number of batches.
    void Render() override;
    int32_t RenderList(int32_t nParity);
    // Empties the render parity's list (freeing the volumes); after every rendered frame.
    void ClearRenderList();
    void ClearList(int32_t nParity);
    size_t Count(int32_t nParity) const;

private:
    mutable std::mutex m_Lock;
    std::vector<DelayedCommand> m_aLists[2];
};

// Conveniences.
void DbgAddVector(const Tamb::Point& origin, const Tamb::Point& vector, uint32_t uColor);
// Float space; each coordinate becomes the integer part of value * 100 + 0.1.
void DbgAddVectorF(const float* pOrigin, const float* pVector, uint32_t uColor);
// A marker at a point: six arrows of length 10 from it, along -z, +z, -y, +y, -x, +x.
void DbgAddPointMarker(const Tamb::Point& point, uint32_t uColor);
void DbgAddTerrainRect(const Tamb::Box& box, uint32_t uColor);
void DbgAddTerrainCircle(const Tamb::Point& centre, int32_t nRadius, uint32_t uColor, int32_t nSegments);

// Removes every shape of every list.
void DbgClearVectors();

// Every shape list, then the delayed renderer's render-parity list (render thread, scene depth
// bound).
void RenderDebugRenderables();
// The frame's debug drawing with the scene depth target bound (the caller's comes back); the
// delayed renderer's list of the frame is emptied after.
void DrawDebugPasses(int32_t hSceneDepth);

} // namespace Vell
