// The work of the asynchronous unpack on arbitrary packs, with a memory file system as the root:
// every folder it creates and every file it writes must lie under the destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/script/luaAsyncPack.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"

namespace {

using Tamb::BlockPtr;
using Tamb::ErrorText;
using Tamb::FileSystemPtr;

// Open matches this name exactly, so the unpack finds the input under one path and a read of
// anything else reports a missing file.
const char s_szPack[] = "in.opk";
const char s_szDest[] = "out/dest";

// The prefix must end at a component boundary: "out/dest/a" passes, while "out/destx" fails
// because an 'x' follows the prefix. "out/dest/../a" gets past the prefix test and is caught by
// the loop at its second-last component.
bool UnderDest(const char* szPath)
{
    const size_t n = std::strlen(s_szDest);
    if (std::strncmp(szPath, s_szDest, n) != 0 || (szPath[n] != 0 && szPath[n] != '/'))
        return false;
    // No component may climb out.
    for (const char* p = szPath; *p;)
    {
        const char* pEnd = std::strchr(p, '/');
        const size_t nPart = pEnd ? size_t(pEnd - p) : std::strlen(p);
        // Names such as "..." or ".a" are allowed, but a colon or backslash is refused anywhere in
        // a component, since Windows gives both a meaning in paths.
        if ((nPart == 1 && p[0] == '.') || (nPart == 2 && p[0] == '.' && p[1] == '.') ||
            std::memchr(p, ':', nPart) || std::memchr(p, '\\', nPart))
            return false;
        // The slash is skipped only when there is one, so the last component leaves p on the
        // terminator and not past it.
        p += nPart + (pEnd ? 1 : 0);
    }
    return true;
}

class CFuzzFS : public Tamb::IFileSystem
{
public:
    KESH_FILESYSTEM_OVERRIDES

    const uint8_t* m_pPack = nullptr;
    size_t m_nPack = 0;
    size_t m_nWrites = 0;
    size_t m_nFolders = 0;
};

Tamb::ErrorText CFuzzFS::Open(Tamb::BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out = nullptr;
    // Opening the pack for writing does not match here; it falls through to the destination check
    // and aborts.
    if (std::strcmp(szPath, s_szPack) == 0 && !(uFlags & FS::OpenWrite))
    {
        Tamb::BlockPtr mem;
        if (Tamb::ErrorText e = Tamb::CreateMemBlock(mem, 4096))
            return e;
        // The unpack gets a copy, so nothing it does to the block can change the fuzzer's
        // read-only input.
        if (Tamb::ErrorText e = mem->SetSize(m_nPack))
            return e;
        if (m_nPack)
            std::memcpy(mem->GetData(), m_pPack, m_nPack);
        out = mem;
        return nullptr;
    }
    if (!(uFlags & FS::OpenWrite))
        return Tamb::errFileNotFound;
    if (!UnderDest(szPath))
        std::abort();
    // Counted before the block exists, so a failed creation counts too and the total is an upper
    // bound on files written.
    ++m_nWrites;
    return Tamb::CreateMemBlock(out, 4096);
}

// Files and folders made during the unpack are not remembered, so the destination always looks
// empty.
bool CFuzzFS::Exists(const char* szPath) { return std::strcmp(szPath, s_szPack) == 0; }
uint64_t CFuzzFS::GetSize(const char*) { return 0; }
Tamb::ErrorText CFuzzFS::Delete(const char*) { return Tamb::errAccessDenied; }
Tamb::ErrorText CFuzzFS::Rename(const char*, const char*) { return Tamb::errAccessDenied; }
Tamb::ErrorText CFuzzFS::GetAttributes(uint32_t& uAttr, const char*)
{
    uAttr = 0;
    return Tamb::errFileNotFound;
}
Tamb::ErrorText CFuzzFS::SetAttributes(const char*, uint32_t, uint32_t) { return Tamb::errAccessDenied; }
Tamb::ErrorText CFuzzFS::CreateDirectory(const char* szPath)
{
    if (!UnderDest(szPath))
        std::abort();
    ++m_nFolders;
    return nullptr;
}
Tamb::ErrorText CFuzzFS::GetMemoryData(const char*, const void*& pData, uint64_t& uSize)
{
    pData = nullptr;
    uSize = 0;
    return Tamb::errFileNotFound;
}
Tamb::ErrorText CFuzzFS::GetFullPath(const char*, std::string&) { return Tamb::errFileSystemError; }
Tamb::ErrorText CFuzzFS::GetCreationTimestamp(const char*, uint32_t& u)
{
    u = 0;
    return Tamb::errFileSystemError;
}
Tamb::ErrorText CFuzzFS::GetModificationTimestamp(const char*, uint32_t& u)
{
    u = 0;
    return Tamb::errFileSystemError;
}
Tamb::ErrorText CFuzzFS::SetModificationTimestamp(const char*, uint32_t) { return Tamb::errFileSystemError; }
Tamb::ErrorText CFuzzFS::Flush() { return nullptr; }
Tamb::FileSystemPtr& CFuzzFS::GetInnerFS(Tamb::FileSystemPtr& out)
{
    out = nullptr;
    return out;
}
Tamb::ErrorText CFuzzFS::Enumerate(std::vector<std::string>&, const char*, std::vector<uint32_t>*,
                                   std::vector<uint64_t>*, std::vector<uint32_t>*, std::vector<uint32_t>*)
{
    return nullptr;
}

} // namespace

// libFuzzer calls this once, before the first input, so the codecs are registered before any pack
// is opened.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    Tamb::RegisterPageCodecs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Inputs above 1 MiB (1,048,576 bytes) are skipped; one of exactly that size still runs.
    if (nSize > (1u << 20))
        return 0;
    // This reference keeps the object alive after the unpack, when its write counter is read.
    Tamb::RefPtr<CFuzzFS> fs(new CFuzzFS);
    fs->m_pPack = pData;
    fs->m_nPack = nSize;
    FS::SetRoot(Tamb::FileSystemPtr(fs.Get()));
    std::vector<std::string> written;
    // The result is ignored because arbitrary bytes may well fail; the checks below must hold
    // either way.
    Kesh::UnpackPack(s_szPack, s_szDest, written);
    if (written.size() > fs->m_nWrites)
        std::abort();
    for (const std::string& s : written)
        if (!UnderDest(s.c_str()))
            std::abort();
    // The file system points into pData, which is valid only during this call, so it must not stay
    // installed as the root.
    FS::SetRoot(nullptr);
    return 0;
}
