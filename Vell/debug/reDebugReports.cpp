/*
 * Turns render events into log lines and script calls, and keeps position logs of objects that can
 * be drawn as trails. A report is formatted once with a prefix for the log, and the script call
 * gets the same text from behind the prefix. Unit logs sit in a fixed array, with a map from
 * object to array index telling who holds which. LogUnit takes a free slot on an object's first
 * entry, LogUnitDraw turns the entries into debug vectors, and the release functions hand slots
 * back. The public unit log functions take g_UnitLogLock, and the helpers FindLog and TakeLog rely
 * on it being held.
 */
#include "Vell/debug/reDebugReports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPointText.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderKey.h"

namespace Vell {

namespace {

constexpr char szDoubleUpdatePrefix[] = "  DoubleUpdate!  ";
constexpr char szCompilePrefix[] = "  COMPILE!  ";
static_assert(sizeof(szDoubleUpdatePrefix) - 1 == 17 && sizeof(szCompilePrefix) - 1 == 12);

// Names of any length: the text is cut to the buffer, never past it.
template <class... Args>
void FormatReport(char (&szBuffer)[nReportBufferSize], const char* szFormat, Args... args)
{
    if (std::snprintf(szBuffer, sizeof(szBuffer), szFormat, args...) < 0)
        szBuffer[0] = 0;
}

const char* ClassNameOf(Kesh::GameObject* o)
{
    const StrID name = o->GetClassName();
    return name.IsEmpty() ? "" : name.c_str();
}


} // namespace

void ReportAnimDoubleUpdate(Kesh::GameObject* pObject, const char* szAnim, int32_t nResult, int32_t nCurrent,
                            int32_t nPrevious)
{
    const char* szParent = "";
    // Only an attached component without the root flag reports its parent's class. Otherwise the
    // field stays empty but keeps its place in the comma-separated text.
    if ((pObject->m_uClassFlags & Kesh::cfComponentAttach) && !(pObject->m_uEnumFlags & Kesh::efRoot))
        if (Kesh::GameObject* pParent = pObject->GetParent())
            szParent = ClassNameOf(pParent);
    const std::string sPos = Tamb::FormatPoint(pObject->GetPos());
    char szText[nReportBufferSize];
    FormatReport(szText, "%s%s, %s, %s, %s, %d, %d, %d", szDoubleUpdatePrefix, ClassNameOf(pObject), szParent,
                 szAnim ? szAnim : "", sPos.c_str(), nResult, nCurrent, nPrevious);
    KESH_LOG(g_LogDebug, "%s\n", szText);
    // sizeof counts the terminating zero, hence the - 1: the script text starts at byte 17, right
    // after the prefix.
    Kesh::PostLuaCallWithString("ReportAnimDoubleUpdate", szText + sizeof(szDoubleUpdatePrefix) - 1);
}

void ReportShaderCompile(StrID name, const ShaderKey& key)
{
    const int32_t nShow = Kesh::Vars::vell_ShowShaderCompilation.m_nValue;
    // Either variable being nonzero is enough to report.
    if (nShow == 0 && Kesh::Vars::vell_ShowShaderLoading.m_nValue == 0)
        return;
    char szDefines[2048];
    // When ComposeText reports failure, the last byte is set to zero so that the %s below stops
    // inside the buffer.
    if (!key.ComposeText(szDefines, sizeof(szDefines)))
        szDefines[sizeof(szDefines) - 1] = 0;
    char szText[nReportBufferSize];
    FormatReport(szText, "%s%s%s (%s)", szCompilePrefix, name.IsEmpty() ? "" : name.c_str(), szDefines, "");
    // The value 2 leaves out the log line; the script call is still made.
    if (nShow != 2)
        KESH_LOG(g_LogDebug, "%s\n", szText);
    Kesh::PostLuaCallWithString("ReportShaderCompilation", szText + sizeof(szCompilePrefix) - 1);
}

// ---- the unit log ----

namespace {

UnitLog g_aUnitLogs[nMaxUnitLogs];
std::unordered_map<Kesh::GameObject*, int32_t> g_UnitLogMap;
// Scripts log on the game thread; the renderer lets go of every log from its own thread when its
// scene goes.
std::mutex g_UnitLogLock;

UnitLog* FindLog(Kesh::GameObject* o)
{
    auto it = g_UnitLogMap.find(o);
    return it == g_UnitLogMap.end() ? nullptr : &g_aUnitLogs[it->second];
}

// Lock held. Scans for the first unused slot, at most 2500 steps and only when an object has no
// log yet. Null when every slot is in use.
UnitLog* TakeLog(Kesh::GameObject* o)
{
    for (int32_t i = 0; i < nMaxUnitLogs; ++i)
    {
        UnitLog& log = g_aUnitLogs[i];
        if (log.m_bUsed)
            continue;
        log.m_bUsed = 1;
        // Entries of an earlier holder may still be in the vector; zeroing both counters keeps
        // them from being read.
        log.m_nNext = 0;
        log.m_nMax = 0;
        log.m_aEntries.resize(UnitLog::nEntries);
        g_UnitLogMap[o] = i;
        return &log;
    }
    return nullptr;
}

int32_t ObjectClock(Kesh::GameObject* o)
{
    return (o->m_uGameFlags & Kesh::gofRealTimeAnim) ? Kesh::GameSession::GetRealTime()
                                                      : Kesh::GameSession::GetGameTime();
}

} // namespace

bool LogUnit(Kesh::GameObject* pObject, const Tamb::Point& pos, int32_t nValue)
{
    if (!pObject)
        return false;
    std::lock_guard<std::mutex> lock(g_UnitLogLock);
    UnitLog* log = FindLog(pObject);
    if (!log && !(log = TakeLog(pObject)))
        return false;
    const int32_t nNow = ObjectClock(pObject);
    if (log->m_nNext > 0)
    {
        const UnitLogEntry& prev = log->m_aEntries[size_t(log->m_nNext - 1)];
        // Each square below 10^6 first, so that far-apart positions cannot overflow the sum.
        const uint64_t dx = uint64_t(std::abs(int64_t(pos.x) - prev.pos.x));
        const uint64_t dy = uint64_t(std::abs(int64_t(pos.y) - prev.pos.y));
        // Checking each axis first bounds the sum below 2000000. Offsets of 600 and 800 give
        // exactly 1000000, which no longer counts as near, so that position is stored.
        const bool bNear = dx < 1000 && dy < 1000 && dx * dx + dy * dy < 1000000;
        // An object that stays near its last entry adds nothing for 5000 ms, yet the call
        // succeeds. This keeps the 200 slots from filling with almost equal positions.
        if (bNear && int64_t(nNow) - prev.nTime < 5000)
            return true;
    }
    log->m_aEntries[size_t(log->m_nNext)] = {pos, nValue, nNow};
    log->m_nNext = (log->m_nNext + 1) % UnitLog::nEntries;
    // m_nNext stays below 200, so m_nMax peaks at 199. After a wrap it stays there, and
    // LogUnitDraw recognises a wrapped ring by m_nNext being smaller.
    log->m_nMax = std::max(log->m_nMax, log->m_nNext);
    return true;
}

int32_t LogUnitDraw(Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(g_UnitLogLock);
    const UnitLog* log = pObject ? FindLog(pObject) : nullptr;
    if (!log)
        return 0;
    // Before a wrap the trail starts at slot 0. After 201 stored entries m_nNext is 1 and m_nMax
    // 199, so it starts at slot 2 and runs round to slot 0.
    const int32_t nStart = log->m_nNext < log->m_nMax ? log->m_nNext + 1 : 0;
    // Equal only for a log without entries. The loop would otherwise go round the whole ring and
    // draw unset slots.
    if (nStart == log->m_nNext)
        return 0;
    const int32_t h = Kesh::Vars::vell_LogDrawHeight.m_nValue;
    DbgVectorsRenderable& vectors = DbgVectorsRenderable::Instance();
    int32_t nAdded = 0;
    for (int32_t iPrev = nStart, i = (nStart + 1) % UnitLog::nEntries; i != log->m_nNext;
         iPrev = i, i = (i + 1) % UnitLog::nEntries)
    {
        const UnitLogEntry& a = log->m_aEntries[size_t(iPrev)];
        const UnitLogEntry& b = log->m_aEntries[size_t(i)];
        // The height variable shifts x and y as well as z. A position without z keeps the invalid
        // marker instead of a shifted one.
        const Tamb::Point origin(WrapToInt32(int64_t(a.pos.x) + h), WrapToInt32(int64_t(a.pos.y) + h),
                                 a.pos.Is3D() ? WrapToInt32(int64_t(a.pos.z) + h) : Tamb::nInvalidZ);
        // Taken between the unshifted positions, as the shift is the same at both ends. It has a z
        // only if both ends have one.
        const Tamb::Point vector(WrapToInt32(int64_t(b.pos.x) - a.pos.x), WrapToInt32(int64_t(b.pos.y) - a.pos.y),
                                 a.pos.Is3D() && b.pos.Is3D() ? WrapToInt32(int64_t(b.pos.z) - a.pos.z) : Tamb::nInvalidZ);
        vectors.AddVector(origin, vector, uint32_t(b.nValue));
        ++nAdded;
    }
    return nAdded;
}

const UnitLog* FindUnitLog(Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(g_UnitLogLock);
    return FindLog(pObject);
}

void ReleaseUnitLog(Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(g_UnitLogLock);
    auto it = g_UnitLogMap.find(pObject);
    if (it == g_UnitLogMap.end())
        return;
    // Only the flag is cleared. The entry vector keeps its memory for the next holder, and TakeLog
    // resets the counters.
    g_aUnitLogs[it->second].m_bUsed = 0;
    g_UnitLogMap.erase(it);
}

void ReleaseAllUnitLogs()
{
    std::lock_guard<std::mutex> lock(g_UnitLogLock);
    // Flags are cleared while the map still lists the used indices; emptying it first would leave
    // those slots taken for good.
    for (const auto& [pObject, nIndex] : g_UnitLogMap)
        g_aUnitLogs[nIndex].m_bUsed = 0;
    g_UnitLogMap.clear();
}

} // namespace Vell
