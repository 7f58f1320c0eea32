// Several file systems laid over each other: a path is served by the most recently added member
// that has it, listings merge all members, changes go to the write target.
#pragma once

#include <cstddef>

#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

class IMultiFS : public IFileSystem
{
public:
    // Appends a member; with bWriteTarget it also becomes the write target.
    virtual void Add(FileSystemPtr fs, bool bWriteTarget) = 0;
    // Clears the write target when it is this file system, then removes its first member entry.
    virtual ErrorText Remove(FileSystemPtr fs) = 0;
    // Removes every member that has the path.
    virtual ErrorText RemoveContaining(const char* szPath) = 0;
};
using MultiFSPtr = RefPtr<IMultiFS>;

class CMultiFS : public IMultiFS
{
public:
    ~CMultiFS() override;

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
    ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime) override;
    ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime) override;
    ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime) override;
    ErrorText Flush() override;
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override;
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,
                        std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                        std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) override;

    void Add(FileSystemPtr fs, bool bWriteTarget) override;
    ErrorText Remove(FileSystemPtr fs) override;
    ErrorText RemoveContaining(const char* szPath) override;

    // Whether fs is a member, and where. Under the file-system lock.
    bool Contains(IFileSystem* pFS, size_t* pPos);

private:
    // The member that has the path, searching from the last added.
    IFileSystem* Find(const char* szPath);

    std::vector<FileSystemPtr> m_Members;
    FileSystemPtr m_pWriteTarget;
};

ErrorText CreateMultiFS(MultiFSPtr& out);

} // namespace Tamb
