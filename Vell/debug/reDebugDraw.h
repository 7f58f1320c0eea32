// Debug aids drawn into the world: vectors, splines, polygons, boxes, terrain rectangles and
// circles kept until cleared, and value graphs kept by name. Until the debug renderers exist these
// only record what they were given; the records are what a renderer (and a test) reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Vell {

// Script coordinates sum in 64 bits; a result past int32 wraps as the 32-bit sum would.
inline int32_t WrapToInt32(int64_t n) { return int32_t(uint32_t(uint64_t(n))); }

// Added to every debug shape when it is drawn; starts at (0, 0, 10).
extern Tamb::Point g_vDebugOffset;

struct DbgVector
{
    Tamb::Point origin;
    Tamb::Point vector;
    uint32_t uColor;
};

struct DbgSpline
{
    std::vector<Tamb::Point> points;
    uint32_t uColor;
    int32_t nSegments; // resolved: never below 2
};

struct DbgPoly
{
    std::vector<Tamb::Point> points;
    uint32_t uColor;
};

struct DbgBox
{
    Tamb::Box box;
    uint32_t uColor;
    int32_t nStep; // terrain rectangles: the draping step; boxes: 0
};

struct DbgCircle
{
    Tamb::Point centre;
    int32_t nRadius;
    uint32_t uColor;
    int32_t nSegments;
};

// One kind of debug shape; created on first use and kept for the process. The game thread adds,
// the render side copies under the same lock.
template <class T>
class DbgShapeList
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

private:
    mutable std::mutex m_Lock;
    std::vector<T> m_aShapes;
};

class DbgVectorsRenderable : public DbgShapeList<DbgVector>
{
public:
    static DbgVectorsRenderable& Get();
    void AddVector(const Tamb::Point& origin, const Tamb::Point& vector, uint32_t uColor)
    {
        Add({origin, vector, uColor});
    }
};

class DbgSplinesRenderable : public DbgShapeList<DbgSpline>
{
public:
    static DbgSplinesRenderable& Get();
    // A negative segment count: the spline's estimated length / 100, at least 2.
    void AddSpline(const std::vector<Tamb::Point>& points, uint32_t uColor, int32_t nUnused, int32_t nSegments);
};

class DbgPolygonesRenderable : public DbgShapeList<DbgPoly>
{
public:
    static DbgPolygonesRenderable& Get();
    void AddPoly(const Tamb::Point* pPoints, size_t nCount, uint32_t uColor)
    {
        Add({std::vector<Tamb::Point>(pPoints, pPoints + nCount), uColor});
    }
};

class DbgBoxRenderable : public DbgShapeList<DbgBox>
{
public:
    static DbgBoxRenderable& Get();
    void AddBox(const Tamb::Box& box, uint32_t uColor) { Add({box, uColor, 0}); }
};

class DbgTerrainRectRenderable : public DbgShapeList<DbgBox>
{
public:
    static DbgTerrainRectRenderable& Get();
    void AddRect(const Tamb::Box& box, uint32_t uColor, int32_t nStep) { Add({box, uColor, nStep}); }
};

class DbgTerrainCircleRenderable : public DbgShapeList<DbgCircle>
{
public:
    static DbgTerrainCircleRenderable& Get();
    void AddCircle(const Tamb::Point& centre, int32_t nRadius, uint32_t uColor, int32_t nSegments)
    {
        Add({centre, nRadius, uColor, nSegments});
    }
};

// A marker at a point: six arrows of length 10 from it, along -z, +z, -y, +y, -x, +x.
void DbgAddPointMarker(const Tamb::Point& point, uint32_t uColor);

// Where the clustered lights' wireframe goes while the renderer runs: its lines become debug
// vectors, its cell markers point markers. False disconnects them.
void ConnectClusterWireframe(bool bConnect);

// Removes every debug vector and every debug shape.
void DbgClearVectors();

} // namespace Vell
