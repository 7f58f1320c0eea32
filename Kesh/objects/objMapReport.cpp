// The map usage report and the per-class object statistics.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "script/luaClasses.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objStats.h"
#include "objects/objWorld.h"

namespace Kesh {

namespace {

// One call adds at most 511 characters; whatever a longer text has beyond that is cut off.
void Appendf(std::string& s, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& s, const char* szFormat, ...)
{
    char buf[512];
    va_list args;
    va_start(args, szFormat);
    int n = vsnprintf(buf, sizeof buf, szFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the count is capped at what
    // buf really holds. A negative result is an error and appends nothing.
    if (n > 0)
        s.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

const char* ClassNameOf(const GameObject* p)
{
    return p->m_pClass ? p->m_pClass->m_Name.c_str() : StrID().c_str();
}

// Class counts in first-seen order.
struct ClassTable
{
    // Rows are matched by the address of the name, not by its text, and keep the bare pointer, so
    // the strings must outlive the table.
    std::vector<std::pair<const char*, uint32_t>> rows;
    int32_t nTotal = 0;
    void Add(const char* szName)
    {
        ++nTotal;
        for (auto& r : rows)
            if (r.first == szName) {
                ++r.second;
                return;
            }
        rows.emplace_back(szName, 1);
    }
    // The first five rows are kept as they come; each later one replaces the lowest kept row if
    // its count is strictly larger. Counts 3, 9, 4, 7, 5 followed by 6 become 6, 9, 4, 7, 5, so
    // the printed rows are the largest but not sorted.
    void Print(std::string& s) const
    {
        Appendf(s, "Total %s : %d\nTop %d:\n", "GameObject", nTotal, 5);
        std::pair<const char*, uint32_t> top[5] = {{"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}};
        size_t nKept = 0;
        for (const auto& r : rows) {
            if (nKept < 5) {
                top[nKept++] = r;
                continue;
            }
            size_t nLow = 0;
            for (size_t i = 1; i < 5; ++i)
                if (top[i].second < top[nLow].second)
                    nLow = i;
            if (r.second > top[nLow].second)
                top[nLow] = r;
        }
        // The number of lines follows the objects, not the classes: with fewer classes than lines,
        // initial entries with count 0 are printed too.
        for (int i = 0; i < std::min(nTotal, 5); ++i)
            Appendf(s, "%s: %u\n", top[i].first, top[i].second);
    }
};

// Rules, bin numbers and counts all use six characters per column, which lines up for counts of up
// to five digits.
void PrintHistogram(std::string& s, const int32_t* pBins, int nBins)
{
    auto rule = [&]() {
        for (int i = 0; i < nBins; ++i)
            s += "+-----";
        s += "+\n";
    };
    rule();
    for (int i = 0; i < nBins; ++i)
        Appendf(s, "| %3d ", i);
    s += "|\n";
    rule();
    for (int i = 0; i < nBins; ++i)
        Appendf(s, "|%5d", pBins[i]);
    s += "|\n";
    rule();
}

} // namespace

void CMap::UsageReport(std::string& out)
{
    ClassTable objects, waiting;
    int32_t chunkBins[8] = {}, slotBins[16] = {};
    int64_t nCapacity = 0, nWasted = 0, nPercentSum = 0;
    // The extremes start reversed so that the first occupied cell replaces both. If there is none,
    // they are printed as they stand here.
    int32_t nCells = 0, nMin = 100, nMax = 0;
    MapChunkPool* pPool = MapChunkPool::Get();
    // Objects and both histograms are gathered for every slot walked; bCount adds the slot to the
    // capacity figures and bCell to the per-cell percentages. bCell needs bCount, since the
    // percentage divides by nCap.
    auto walk = [&](CMapSlot& s, bool bCount, bool bCell) {
        int32_t nChunks = 0;
        int64_t nCap = 0, nWaste = 0;
        for (MapChunk* c = pPool ? pPool->At(s.m_nFirstChunk) : nullptr; c; c = pPool->At(c->m_nNext)) {
            int nUsed = 0;
            for (int i = 0; i < 7; ++i)
                if (c->m_nRefs[i]) {
                    ++nUsed;
                    objects.Add(ClassNameOf(ObjectPool::FromOffset<GameObject>(uint32_t(c->m_nRefs[i]))));
                }
            ++chunkBins[nUsed];
            ++nChunks;
            if (bCount) {
                nCap += 7;
                nWaste += 7 - nUsed;
            }
        }
        // The last bin collects all slots with 15 or more chunks; slots without a chunk fall into
        // bin 0.
        ++slotBins[std::min(nChunks, 15)];
        nCapacity += nCap;
        nWasted += nWaste;
        if (bCell && nChunks > 0) {
            // Two chunks with 9 objects give nCap 14 and nWaste 5, so 9 * 100 / 14 = 64 percent.
            int32_t nPct = static_cast<int32_t>((nCap - nWaste) * 100 / nCap);
            nPercentSum += nPct;
            ++nCells;
            nMin = std::min(nMin, nPct);
            nMax = std::max(nMax, nPct);
        }
    };
    walk(m_Outsiders, false, false);
    walk(m_NoPos, true, false);
    for (int32_t i = 0; i < m_nCellsX * m_nCellsY; ++i)
        walk(m_pCells[i], true, true);
    for (const std::vector<GameObject*>* pList : {&m_DeferredDelete, &m_Pending[0], &m_Pending[1], &m_Pending[2]})
        for (GameObject* p : *pList)
            if (p)
                waiting.Add(ClassNameOf(p));

    std::string s = "\n*************** Map Usage ***************\n";
    objects.Print(s);
    s += "\n";
    s += "Waiting for GC:\n";
    waiting.Print(s);
    s += "\n";
    // The chunk figure is derived from the capacity, so the chunks of m_Outsiders are not in it.
    // With no capacity the divisor is 1 and the usage comes out as 0.
    Appendf(s, "Chunks created: %d(x%d Objects supported: %d), Wasted Objects: %d, Used: %d%%\n", int(nCapacity / 7), 7,
            int(nCapacity), int(nWasted), int((nCapacity - nWasted) * 100 / (nCapacity < 2 ? 1 : nCapacity)));
    // Each occupied cell weighs the same in the average, however many chunks it has.
    Appendf(s, "Chunk usage --> Avg : %d%%, Min: %d%%, Max: %d%%\n", int(nPercentSum / std::max(nCells, 1)), nMin, nMax);
    s += "Histogram of chunks, by object count in each chunk:\n";
    PrintHistogram(s, chunkBins, 8);
    s += "Histogram of slots, by chunk count in each slot:\n";
    PrintHistogram(s, slotBins, 16);
    s += "****************************************************\n";
    out = s;
    if (g_bVerboseLogging)
        Debug::LogText(g_LogDebug, s.c_str(), false);
}

void CMap::UsageReportOfRealm(std::string& out)
{
    // Cleared first, so that the caller gets no stale text when there is no current map.
    out.clear();
    if (CMap* p = GetCurrentMap())
        p->UsageReport(out);
}

EEnumerationStatus GameObjectStatsGather::Object(GameObject* pObject)
{
    ++m_Counts[ClassNameOf(pObject)];
    ++m_nTotal;
    return esContinue;
}

void GameObjectStatsText(std::string& out)
{
    GameObjectStatsGather gather;
    if (CMap* p = GetCurrentMap()) {
        p->EnumAll(&gather);
        p->EnumNoPos(&gather);
    }
    std::vector<std::pair<const char*, int32_t>> rows(gather.m_Counts.begin(), gather.m_Counts.end());
    // Classes with equal counts stay in the order in which m_Counts yields them.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out.clear();
    Appendf(out, "\n\nGameObject: %d\nTop 5:\n", gather.m_nTotal);
    for (size_t i = 0; i < rows.size() && i < 5; ++i)
        Appendf(out, "%s: %d\n", rows[i].first, rows[i].second);
}

} // namespace Kesh
