// Everyday file operations on root paths: open modes, whole-file loading, copying with page
// compression, masked and recursive listings, tree deletion, path splitting, reading a file
// region on the "IO Task" queue, and a small sequential reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"

namespace FS {

// Script open modes ("r", "r+", "w", "w+", "a", "a+", "~" for raw) to open flags.
uint32_t ParseOpenMode(const char* szMode);

// The whole file. When the file system holds it in memory, pData points there and pOwned stays
// null; otherwise pOwned is a new buffer (delete[] by the caller) that pData points into.
// Compressed files are decoded.
ErrorText LoadFile(const char* szPath, const void*& pData, uint64_t& uSize, uint8_t*& pOwned);

// Compression of CopyFile.
enum : int32_t
{
    CopyPlain = 0,
    CopyZlib = 1,
    CopyLZ4HC = 2,
    CopyLZ4 = 3,
    CopyZstd = 4,
};
// Copies a file, decoding a compressed source unless bRaw, and writing the destination plain or
// through a new page-compressed block.
ErrorText CopyFile(const char* szFrom, const char* szTo, bool bRaw, int32_t nCompression, int32_t nZstdLevel);

// Lists a folder of the root; names whose base name matches szMask (Tamb::WildcardMatch) are
// appended. With bRecursive every sub-folder's contents come before the folder itself, whether
// or not the folder's name matches. Never fails; a missing folder lists nothing.
ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder, const char* szMask, bool bRecursive,
                    std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                    std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified);

// Deletes everything below the folder, then the folder; reports only the last deletion.
ErrorText DeleteFolderTree(const char* szFolder);

// MD5 of the file as 32 hex digits (decoded unless bRaw); the empty text on any failure.
std::string FileMD5(const char* szPath, bool bRaw);

// Splits at the last '/' or '\\' (folder keeps a trailing '/') and at the last '.' of the rest
// (the extension keeps its dot).
void SplitPath(const char* szPath, std::string& sFolder, std::string& sName, std::string& sExt);
// Appends '/' unless the text already ends in a slash or backslash.
void EnsureTrailingSlash(std::string& sText);

} // namespace FS

// Splits at the last '/' only; the folder has no trailing '/'.
void SplitDirName(const char* szPath, std::string& sFolder, std::string& sName);

namespace Tamb {

// Reads a region of a file on a task queue ("IO Task"). Compressed files are decoded.
class FSReadTask : public Task
{
public:
    enum State : int32_t
    {
        StateCreated = 1,
        StateQueued = 2,
        StateRunning = 3,
        StateDone = 4,
        StateFailed = 5,
    };

    // uSize 0: from the offset to the end of the file. Without a buffer the task allocates one
    // of the size and owns it.
    FSReadTask(const char* szPath, uint64_t uOffset, uint64_t uSize, void* pBuffer = nullptr);
    ~FSReadTask() override;

    void Run() override;
    void OnQueued() override;
    bool OnFinished() override;

    int32_t GetState() const { return m_nState.load(std::memory_order_acquire); }
    // Valid once the state is StateDone.
    const void* GetBuffer() const { return m_pBuffer; }
    uint64_t GetSize() const { return m_uSize; }
    ErrorText GetError() const { return m_szError; }

private:
    std::string m_sPath;
    uint64_t m_uOffset;
    uint64_t m_uSize;
    void* m_pBuffer;
    bool m_bOwnsBuffer = false;
    ErrorText m_szError = nullptr;
    std::atomic<int32_t> m_nState{StateCreated};
};

// Sequential reader over a block.
class BlockReader
{
public:
    // Releases the current block (position 0) and keeps the new one.
    void Attach(BlockPtr block);
    ErrorText Open(const char* szPath);
    void Close();
    // Bytes read; 0 without a block, at the end, or on a read error (the position stays).
    uint64_t Read(void* pBuffer, uint64_t uCount);
    // nOrigin 0 start, 1 current position, 2 end. False (position unchanged) outside 0..size.
    bool Seek(int64_t nOffset, int nOrigin);
    uint64_t GetPosition() const { return m_uPos; }
    IBlock* GetBlock() const { return m_pBlock.Get(); }

private:
    friend ErrorText OpenBlockReader(const char* szPath, void* pIgnored, BlockReader& reader);
    BlockPtr m_pBlock;
    uint64_t m_uPos = 0;
};

// Opens the path (decoded) into the reader; its position is left as it was.
ErrorText OpenBlockReader(const char* szPath, void* pIgnored, BlockReader& reader);

// Writes the report of the allocation statistics (GetAllocStats, Tamb/base/memDbgAlloc.h) to a
// file through the root file system (created or truncated); null or the storage layer's error
// text. Nothing happens, and null is returned, without them.
const char* SaveAllocSizeStats(const char* szPath);

} // namespace Tamb
