// A file-system decorator that measures file access: counts opens, existence tests and
// listings, times every read through the blocks it hands out, keeps a log of opens and reads,
// and prints a summary, a time-ordered log (merged over stacked statistics file systems) and the
// list of files read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

class IStatFS : public IFileSystem
{
public:
    virtual std::string PrintReport() = 0;
    // Writes the merged log of this and every statistics file system below it to the path
    // (through the root file system, created anew).
    virtual void PrintLog(const char* szPath) = 0;
    // The paths read, each once, without pack files.
    virtual std::string PackReport() = 0;
    virtual void Reset() = 0;
};

struct TStatLogEntry
{
    enum : int32_t
    {
        Read = 1,
        Open = 2,
    };
    int32_t nKind;
    std::string sPath;
    uint64_t uOffset;
    uint64_t uLength;
    uint64_t uFileSize;
    uint32_t uTime; // milliseconds of the tick clock
    uint64_t uTicks;
    uint32_t uDepth;
    uint32_t uSequence;
};

class CStatFS : public IStatFS
{
public:
    explicit CStatFS(FileSystemPtr inner);

    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override;
    bool Exists(const char* szPath) override;
    uint64_t GetSize(const char* szPath) override;
    ErrorText Delete(const char* szPath) override;
    ErrorText Rename(const char* szFrom, const char* szTo) override;
    ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) override;
    ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) override;
    ErrorText CreateDirectory(const char* szPath) override;
    ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) override;
    ErrorText GetFullPath(const char* szPath, std::string& sOut) override;
    ErrorText Flush() override;
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override;
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,
                        std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                        std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) override;

    std::string PrintReport() override;
    void PrintLog(const char* szPath) override;
    std::string PackReport() override;
    void Reset() override;

    // Called by the blocks after a successful read.
    void OnRead(const std::string& sPath, uint64_t uOffset, uint64_t uLength, uint64_t uFileSize,
                uint32_t uTime, uint64_t uTicks);
    std::vector<TStatLogEntry> CopyLog();

private:
    FileSystemPtr m_Inner;
    std::vector<TStatLogEntry> m_Log;
    std::atomic<int32_t> m_nOpens{0};
    std::atomic<int32_t> m_nExists{0};
    std::atomic<int32_t> m_nListings{0};
    std::atomic<uint32_t> m_uReads{0};
    std::atomic<uint32_t> m_uKilobytes{0};
    std::atomic<uint64_t> m_uReadTicks{0};
};

// "%.02f MB" from 1024 KB on, else "%d KB".
std::string FormatStatSize(int64_t nKilobytes);

} // namespace Tamb
