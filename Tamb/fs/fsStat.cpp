/*
 * Wraps a file system so that the opens, existence tests, listings and block reads passing through
 * it are measured, while the wrapped one does the work. Open hands out a wrapper block whose
 * successful reads report back to the owning CStatFS, which adds to atomic totals and appends a
 * log entry. One lock and one sequence counter serve all instances, which lets PrintLog merge the
 * logs of a whole stack into a single order. PrintReport draws on totals and log, PackReport on
 * the log alone, and Reset empties both.
 */
#include "fs/fsStat.h"

#include "base/crDebug.h"
#include "platform/time/plClock.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>
#include <strings.h>
#include <utility>

namespace Tamb {

namespace {

// Guards the logs of all instances and the sequence counter. It has to be recursive: PrintLog
// holds it while calling CopyLog, which takes it again.
std::recursive_mutex g_StatLock;
// Shared by all instances, so entries from different logs can be ordered against each other.
// Changed only under g_StatLock, together with the append, which keeps each log ascending.
uint32_t g_uSequence = 0;
// Zero point of the times that PrintLog prints.
const uint32_t g_uEpoch = uint32_t(Plat::GetTickCount64());

// Keeps the low 32 bits, which wrap after about 49.7 days. Differences taken in uint32_t stay
// right across one wrap.
uint32_t NowMs()
{
    return uint32_t(Plat::GetTickCount64());
}

// Forwards each call to the inner block and measures only Read. It keeps its own copy of the path,
// since the caller's string may be gone by the time of a read.
class CStatBlock : public IBlock
{
public:
    CStatBlock(BlockPtr inner, const char* szPath, CStatFS* pOwner)
        : m_Inner(std::move(inner)), m_sPath(szPath), m_pOwner(pOwner)
    {
    }

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override
    {
        uint64_t uStart = Plat::QueryCounter();
        // Taken before the read, so the logged time is the start. The sequence number is given
        // afterwards in OnRead, so entries are ordered by completion.
        uint32_t uTime = NowMs();
        if (ErrorText err = m_Inner->Read(uOffset, pDst, uLen))
            return err;
        m_pOwner->OnRead(m_sPath, uOffset, uLen, m_Inner->GetSize(), uTime, Plat::QueryCounter() - uStart);
        return nullptr;
    }
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override
    {
        return m_Inner->Write(uOffset, pSrc, uLen);
    }
    uint64_t GetSize() override { return m_Inner->GetSize(); }
    ErrorText SetSize(uint64_t uSize) override { return m_Inner->SetSize(uSize); }
    ErrorText Flush() override { return m_Inner->Flush(); }
    ErrorText Move(uint64_t uDst, uint64_t uSrc, uint64_t uLen) override
    {
        return m_Inner->Move(uDst, uSrc, uLen);
    }

private:
    BlockPtr m_Inner;
    std::string m_sPath;
    CStatFS* m_pOwner; // outlives its blocks
};

} // namespace

std::string FormatStatSize(int64_t nKilobytes)
{
    char sz[64];
    if (nKilobytes >= 1024)
        std::snprintf(sz, sizeof(sz), "%.02f MB", double(nKilobytes) / 1024.0);
    else
        std::snprintf(sz, sizeof(sz), "%" PRId64 " KB", nKilobytes);
    return sz;
}

CStatFS::CStatFS(FileSystemPtr inner) : m_Inner(std::move(inner)) {}

ErrorText CStatFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_StatLock);
        // Logged before the inner open, so failed attempts appear too and an outer layer's entry
        // precedes that of the layer below. Reads come out the other way round, the inner layer
        // first. The lock ends with this scope and is not held during the inner open.
        m_Log.push_back({TStatLogEntry::Open, szPath ? szPath : "", 0, 0, 0, NowMs(), 0, 0, g_uSequence++});
    }
    ++m_nOpens;
    BlockPtr inner;
    if (ErrorText err = m_Inner->Open(inner, szPath, uFlags))
    {
        out = nullptr;
        return err;
    }
    out = BlockPtr(new CStatBlock(std::move(inner), szPath ? szPath : "", this));
    return nullptr;
}

bool CStatFS::Exists(const char* szPath)
{
    ++m_nExists;
    return m_Inner->Exists(szPath);
}

uint64_t CStatFS::GetSize(const char* szPath) { return m_Inner->GetSize(szPath); }
ErrorText CStatFS::Delete(const char* szPath) { return m_Inner->Delete(szPath); }
ErrorText CStatFS::Rename(const char* szFrom, const char* szTo) { return m_Inner->Rename(szFrom, szTo); }
ErrorText CStatFS::GetAttributes(uint32_t& uAttr, const char* szPath) { return m_Inner->GetAttributes(uAttr, szPath); }
ErrorText CStatFS::SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear)
{
    return m_Inner->SetAttributes(szPath, uSet, uClear);
}
ErrorText CStatFS::CreateDirectory(const char* szPath) { return m_Inner->CreateDirectory(szPath); }
ErrorText CStatFS::GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize)
{
    return m_Inner->GetMemoryData(szPath, pData, uSize);
}
ErrorText CStatFS::GetFullPath(const char* szPath, std::string& sOut) { return m_Inner->GetFullPath(szPath, sOut); }
ErrorText CStatFS::Flush() { return m_Inner->Flush(); }

FileSystemPtr& CStatFS::GetInnerFS(FileSystemPtr& out)
{
    // PrintLog steps down the stack through this.
    out = m_Inner;
    return out;
}

ErrorText CStatFS::Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                             std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                             std::vector<uint32_t>* pModified)
{
    ++m_nListings;
    return m_Inner->Enumerate(names, szFolder, pAttrs, pSizes, pCreated, pModified);
}

void CStatFS::OnRead(const std::string& sPath, uint64_t uOffset, uint64_t uLength, uint64_t uFileSize,
                     uint32_t uTime, uint64_t uTicks)
{
    // Each read is rounded down to whole kilobytes before it is added: 2500 bytes count as 2, 500
    // bytes as 0.
    m_uKilobytes += uint32_t(uLength) / 1024;
    ++m_uReads;
    m_uReadTicks += uTicks;
    std::lock_guard<std::recursive_mutex> lock(g_StatLock);
    m_Log.push_back({TStatLogEntry::Read, sPath, uOffset, uLength, uFileSize, uTime, uTicks, 0, g_uSequence++});
}

std::vector<TStatLogEntry> CStatFS::CopyLog()
{
    std::lock_guard<std::recursive_mutex> lock(g_StatLock);
    return m_Log;
}

std::string CStatFS::PrintReport()
{
    std::lock_guard<std::recursive_mutex> lock(g_StatLock);
    // Ticks are summed per read, so reads running in parallel add up and the total can exceed the
    // elapsed time.
    uint64_t uMs = m_uReadTicks.load() * 1000 / Plat::uCounterFrequency;
    int nWhole = 0;
    for (const TStatLogEntry& e : m_Log)
        if (e.nKind == TStatLogEntry::Read && e.uLength == e.uFileSize)
            ++nWhole;
    int64_t nKb = m_uKilobytes.load();
    uint32_t uReads = m_uReads.load();
    char sz[512];
    std::string s;
    std::snprintf(sz, sizeof(sz), "Calls (Open/Exists/FindFirst: %d / %d / %d\n", m_nOpens.load(), m_nExists.load(),
                  m_nListings.load());
    s += sz;
    std::snprintf(sz, sizeof(sz), "Total reads: %d\n", int(uReads));
    s += sz;
    std::snprintf(sz, sizeof(sz), "Whole file reads: %d\n", nWhole);
    s += sz;
    std::snprintf(sz, sizeof(sz), "Total size/time of reads: %s, %.02f sec\n", FormatStatSize(nKb).c_str(),
                  double(uMs) * 0.001);
    s += sz;
    // KB times 1000 over milliseconds: 2048 KB in 500 ms give 4096 KB, printed as "4.00 MB/s".
    // Under one millisecond in total there is no divisor, hence the fixed text.
    std::snprintf(sz, sizeof(sz), "Average read rate: %s/s\n",
                  uMs ? FormatStatSize(int64_t(nKb * 1000 / int64_t(uMs))).c_str() : "0 bytes");
    s += sz;
    std::snprintf(sz, sizeof(sz), "Average read size: %s\n",
                  uReads ? FormatStatSize(nKb / int64_t(uReads)).c_str() : "0 bytes");
    s += sz;
    return s;
}

void CStatFS::PrintLog(const char* szPath)
{
    BlockPtr file;
    if (FS::Open(file, szPath, FS::OpenFlagsWriteWhole) || !file)
        return;
    std::vector<std::vector<TStatLogEntry>> logs;
    {
        // Held over the whole walk, so that no entry is added to one log between the copies. It is
        // released before the slower formatting and writing.
        std::lock_guard<std::recursive_mutex> lock(g_StatLock);
        FileSystemPtr fs(this);
        for (uint32_t uDepth = 0; fs; ++uDepth)
        {
            // Layers of other kinds have no log but still count towards the depth. With statistics
            // layers at depths 0 and 2, the lower one's lines are indented by four spaces.
            if (CStatFS* pStat = dynamic_cast<CStatFS*>(fs.Get()))
            {
                logs.push_back(pStat->CopyLog());
                for (TStatLogEntry& e : logs.back())
                    e.uDepth = uDepth;
            }
            FileSystemPtr inner;
            fs->GetInnerFS(inner);
            fs = inner;
        }
    }
    std::vector<size_t> pos(logs.size(), 0);
    uint32_t uEnd = 0;
    // Merges the copies by repeatedly taking the lowest sequence number among their next entries.
    // This relies on each log being ascending: 0, 3 and 1, 2 come out as 0, 1, 2, 3.
    for (;;)
    {
        const TStatLogEntry* pNext = nullptr;
        size_t nFrom = 0;
        for (size_t i = 0; i < logs.size(); ++i)
            if (pos[i] < logs[i].size() && (!pNext || logs[i][pos[i]].uSequence < pNext->uSequence))
            {
                pNext = &logs[i][pos[i]];
                nFrom = i;
            }
        if (!pNext)
            break;
        ++pos[nFrom];
        // For example, 3723004 ms after the zero point prints as 01:02:03.004.
        uint32_t uRel = pNext->uTime - g_uEpoch;
        char sz[64];
        std::snprintf(sz, sizeof(sz), "%02u:%02u:%02u.%03u, ", uRel / 3600000, uRel / 60000 % 60, uRel / 1000 % 60,
                      uRel % 1000);
        std::string sLine = sz + std::string(2 * pNext->uDepth, ' ');
        if (pNext->nKind == TStatLogEntry::Read)
        {
            char szNums[96];
            std::snprintf(szNums, sizeof(szNums), ", %" PRId64 ", %" PRId64 ", %" PRId64, int64_t(pNext->uOffset),
                          int64_t(pNext->uLength), int64_t(pNext->uFileSize));
            sLine += "read, " + pNext->sPath + szNums;
        }
        else
            sLine += "open, " + pNext->sPath;
        sLine += "\n";
        // The file grows by one line at a time before that line is written. If either step fails
        // the log ends there, and the line does not reach the debug log either.
        if (file->SetSize(uint64_t(uEnd) + sLine.size()) || file->Write(uEnd, sLine.data(), sLine.size()))
            break;
        uEnd += uint32_t(sLine.size());
        if (::g_LogDebug.m_bEnabled)
            Debug::LogText(::g_LogDebug, sLine.c_str(), false);
    }
    file->Flush();
}

std::string CStatFS::PackReport()
{
    std::lock_guard<std::recursive_mutex> lock(g_StatLock);
    std::set<std::string> seen;
    std::string s;
    for (const TStatLogEntry& e : m_Log)
    {
        if (e.nKind != TStatLogEntry::Read)
            continue;
        // The extension is compared without regard to case, so "data.OPK" is left out as well.
        size_t nDot = e.sPath.rfind('.');
        if (nDot != std::string::npos && strcasecmp(e.sPath.c_str() + nDot + 1, "opk") == 0)
            continue;
        // insert reports whether the path is new, which keeps the order of first reads. Paths are
        // compared byte by byte, so spellings that differ in case are listed separately.
        if (seen.insert(e.sPath).second)
            s += e.sPath + "\n";
    }
    return s;
}

void CStatFS::Reset()
{
    // The sequence counter is left running: other instances may still hold entries with earlier
    // numbers, and restarting it would spoil the merged order. File systems below this one keep
    // their own logs and totals.
    std::lock_guard<std::recursive_mutex> lock(g_StatLock);
    m_Log.clear();
    m_nOpens = 0;
    m_nExists = 0;
    m_nListings = 0;
    m_uReads = 0;
    m_uKilobytes = 0;
    m_uReadTicks = 0;
}

} // namespace Tamb
