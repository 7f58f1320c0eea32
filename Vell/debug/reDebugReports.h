// Render-side events reported to the log and to the scripts ("DoubleUpdate", "COMPILE!"), and the
// unit log: the recent positions of chosen game objects, drawn as a trail of debug vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

// Report texts are cut to this many bytes, the terminating zero included.
inline constexpr size_t nReportBufferSize = 1024;

// An animation found no free blend channel; any thread.
void ReportAnimDoubleUpdate(Kesh::GameObject* pObject, const char* szAnim, int32_t nResult, int32_t nCurrent,
                            int32_t nPrevious);

struct UnitLogEntry
{
    Tamb::Point pos{0, 0, Tamb::nInvalidZ};
    int32_t nValue = 0; // colour of the trail segment ending here
    int32_t nTime = 0;  // ms
};

struct UnitLog
{
    static constexpr int32_t nEntries = 200;
    std::vector<UnitLogEntry> m_aEntries;
    int32_t m_nNext = 0;
    int32_t m_nMax = 0;
    uint8_t m_bUsed = 0;
};

inline constexpr int32_t nMaxUnitLogs = 2500;

// Game thread, under the game lock. False when all logs are taken by other objects. The logs
// take a lock of their own against the renderer's release.
bool LogUnit(Kesh::GameObject* pObject, const Tamb::Point& pos, int32_t nValue);
// Adds the trail's vectors; the number added.
int32_t LogUnitDraw(Kesh::GameObject* pObject);
// The object's log, or null.
const UnitLog* FindUnitLog(Kesh::GameObject* pObject);
// The object no longer has a log (destroyed objects, the renderer's clean-up).
void ReleaseUnitLog(Kesh::GameObject* pObject);
// No object has a log: the renderer's scene (its map's objects) goes, or the renderer stops.
void ReleaseAllUnitLogs();

} // namespace Vell
