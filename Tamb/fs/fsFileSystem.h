// The file-system interface and the process-wide root. Callers use the FS:: functions, which
// take the file-system lock, forward to the root and open page-compressed files transparently.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/fs/fsBlock.h"

namespace FS {

// Open flags.
enum : uint32_t
{
    OpenRead = 0x01,
    OpenWrite = 0x02,       // also suppresses codec decoding in FS::Open
    OpenCreate = 0x04,      // with OpenTruncate: always create anew
    OpenTruncate = 0x08,    // without OpenCreate: the file must exist
    OpenShareRead = 0x10,
    OpenShareWrite = 0x20,
    OpenRaw = 0x40,         // the stored bytes, never decoded
};

// Flag sets used inside the file-system layer.
enum : uint32_t
{
    OpenFlagsRead = 0x11,
    OpenFlagsReadRaw = 0x51,
    OpenFlagsWriteWhole = 0x0E,
    OpenFlagsWriteWholeReadBack = 0x0F,
};

// Attributes.
enum : uint32_t
{
    faDirectory = 0x1,
    faReadOnly = 0x2,
    faHidden = 0x4,
};

} // namespace FS

namespace Tamb {

class IFileSystem;
using FileSystemPtr = RefPtr<IFileSystem>;

// Paths are UTF-8, '/'-separated, relative to the file system they are handed to; the empty path
// names its root folder. Times are u32 seconds since 1970-01-01 UTC.
class IFileSystem : public RefCounted
{
public:
    ~IFileSystem() override = default;

    // On failure the out reference is null.
    virtual ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) = 0;
    virtual bool Exists(const char* szPath) = 0;
    // 0 when missing.
    virtual uint64_t GetSize(const char* szPath) = 0;
    // A file or an empty folder.
    virtual ErrorText Delete(const char* szPath) = 0;
    virtual ErrorText Rename(const char* szFrom, const char* szTo) = 0;
    virtual ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) = 0;
    virtual ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) = 0;
    virtual ErrorText CreateDirectory(const char* szPath) = 0;
    // Only for a file held contiguously in memory; the bytes stay owned by the file system.
    virtual ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) = 0;
    // Defaults fail with "File System Error" (the timestamp getters set the output to 0).
    virtual ErrorText GetFullPath(const char* szPath, std::string& sOut);
    virtual ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime);
    virtual ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime);
    virtual ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime);
    virtual ErrorText Flush() = 0;
    // A decorator gives the file system it wraps; every other file system gives null.
    virtual FileSystemPtr& GetInnerFS(FileSystemPtr& out) = 0;
    virtual void Reserved() = 0;
    // Appends one entry per child of the folder: the folder path as passed, '/' unless it is
    // empty or already ends in a separator, then the child's name. The value lists are optional;
    // each one given receives exactly one value per appended name.
    virtual ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,
                                std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                                std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) = 0;

    // Exists, and Open when it is true, in one step: bExists receives what Exists says, and
    // when it is true the result and the out reference are those of Open. A multi file system
    // asks its members this way; a file system that can answer both with one lookup (or one
    // system call) overrides it. Not for creating opens.
    virtual ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists);
};

// Declares every slot of IFileSystem as an override, for file systems that implement them all.
#define KESH_FILESYSTEM_OVERRIDES                                                                  \
    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override;                   \
    bool Exists(const char* szPath) override;                                                      \
    uint64_t GetSize(const char* szPath) override;                                                 \
    ErrorText Delete(const char* szPath) override;                                                 \
    ErrorText Rename(const char* szFrom, const char* szTo) override;                               \
    ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) override;                         \
    ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) override;          \
    ErrorText CreateDirectory(const char* szPath) override;                                        \
    ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) override;     \
    ErrorText GetFullPath(const char* szPath, std::string& sOut) override;                         \
    ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime) override;                  \
    ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime) override;              \
    ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime) override;               \
    ErrorText Flush() override;                                                                    \
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override;                                        \
    void Reserved() override {}                                                                    \
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,                     \
                        std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,              \
                        std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) override;

// Marks a file system as forwarding a call on this thread while alive. A dispatch file system
// passes over mounts that are forwarding, so a mount that leads back into itself (a folder
// "Data" mounted as the dispatch's own "data/") resolves past itself instead of recursing.
class ForwardScope
{
public:
    explicit ForwardScope(const IFileSystem* pFS);
    ~ForwardScope();
    ForwardScope(const ForwardScope&) = delete;
    ForwardScope& operator=(const ForwardScope&) = delete;
};
bool IsForwarding(const IFileSystem* pFS);

} // namespace Tamb

namespace FS {

using Tamb::BlockPtr;
using Tamb::ErrorText;
using Tamb::FileSystemPtr;

// The file-system lock: recursive. The native file system drops it around the system open call,
// whatever depth the calling thread holds it at, and takes it back to the same depth.
class CLock
{
public:
    void Lock();
    void Unlock();
    // Releases every level the calling thread holds; returns the depth to pass to Restore.
    // 0 (nothing released) when the calling thread does not hold it.
    unsigned ReleaseAll();
    void Restore(unsigned uDepth);
    bool IsHeldByMe() const;

private:
    std::mutex m_Mutex;
    std::atomic<std::thread::id> m_Owner{};
    unsigned m_uDepth = 0;
};

extern FileSystemPtr g_pRoot;
extern CLock* g_pLock;

// Holds g_pLock (when it exists) for a scope.
class ScopedLock
{
public:
    ScopedLock();
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CLock* m_pLock;
};

// Takes the out reference and the source block; on success the out reference holds a block of
// the decoded contents.
using CodecOpener = ErrorText (*)(BlockPtr& out, BlockPtr src);

// A file that begins with a registered magic but cannot be opened by its codec fails to open
// with the codec's error (unless OpenRaw or OpenWrite asked for the stored bytes).
ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags);
bool Exists(const char* szPath);
// The decompressed size unless bRaw (0 on any failure).
uint64_t GetFileSize(const char* szPath, bool bRaw);
// Fails with "File is compressed in mem" for in-memory bytes that begin with a registered magic.
ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize);
// The same, and the holder takes the open file whose bytes those are: they stay valid while it is
// held, even after the pack is unmounted or the mount targets are released.
ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize, BlockPtr& holder);
ErrorText EnumerateRaw(std::vector<std::string>& names, const char* szFolder,
                       std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                       std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified);
ErrorText Delete(const char* szPath);
ErrorText Rename(const char* szFrom, const char* szTo);
ErrorText GetAttributes(uint32_t& uAttr, const char* szPath);
ErrorText CreateDirectory(const char* szPath);
ErrorText GetFullPath(const char* szPath, std::string& sOut);
// The native full path of a file for messages; the path itself when it begins with ':' or does
// not exist.
std::string ToFullPath(const char* szPath);
ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime);
ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime);
ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime);
ErrorText Flush();

FileSystemPtr& GetRoot(FileSystemPtr& out);
void SetRoot(FileSystemPtr fs);
// Deletes the lock and releases the root; no file-system function may be called afterwards.
void Shutdown();

// At most 5 codecs; registering a magic again replaces its opener, a sixth is dropped.
void RegisterCodec(uint32_t uMagic, CodecOpener pOpener);
int FindCodec(uint32_t uMagic);
// The out reference takes the block itself, or the decoded block when it begins with a
// registered magic; the codec's error is returned.
ErrorText WrapCodecBlock(BlockPtr block, BlockPtr& out);

// Removes every registered codec (tests and shutdown).
void ClearCodecs();

} // namespace FS
