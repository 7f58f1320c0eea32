// opk: builds, lists and extracts pack files (.opk) through the pack file system.
//
//   opk create PACK FOLDER [-c none|lz4|lz4hc|zlib|zstd] [-l LEVEL]
//   opk list PACK             one file a line: "<path>\t<size in bytes>", breadth first
//   opk extract PACK FOLDER
//
// "-c" stores the whole pack through a page-compressed block; the engine and opk decode such
// packs by their signature. "-l" is the zstd level (default 3).
// A damaged pack is reported with its error text and exit code 1; usage errors exit with 2.
// Extraction refuses every entry whose name could lead outside FOLDER.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "opkNames.h"
#include "../toolArgs.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

// Turns a folder into one pack file and reads such a file back, with the complete pack held in
// memory both ways. main parses the command line and hands over to one command, whose result is
// the exit code. Create fills a pack file system over a memory block, may copy that block through
// a compressing one, and writes PACK last, so an earlier failure leaves an existing PACK
// untouched. List and Extract open the pack with OpenPack and collect its entries with Walk before
// they print or write any of them.
constexpr const char* kUsage = "usage: opk create PACK FOLDER [-c none|lz4|lz4hc|zlib|zstd] [-l LEVEL]\n"
                                "       opk list PACK\n"
                                "       opk extract PACK FOLDER\n";

int Usage()
{
    return ToolArgs::Refuse(kUsage);
}

// Prints the error and returns the exit code, so a command can end with return Fail(...). A null
// szError prints as "failed".
int Fail(const std::string& sWhat, const char* szError)
{
    fprintf(stderr, "opk: %s: %s\n", sWhat.c_str(), szError ? szError : "failed");
    return 1;
}

// Replaces the contents of data, which lets Create reuse one buffer for file after file. On
// failure sErr is set and data must not be used.
bool ReadWholeFile(const std::string& sPath, std::vector<uint8_t>& data, std::string& sErr)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
    {
        sErr = strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff n = in.tellg();
    // tellg gives -1 when the position is not available, and that is refused here too. The largest
    // accepted length is 4294967295 bytes; one more fails.
    if (n < 0 || uint64_t(n) > 0xFFFFFFFFull)
    {
        sErr = "file too large for a pack";
        return false;
    }
    in.seekg(0);
    data.resize(size_t(n));
    if (n > 0 && !in.read(reinterpret_cast<char*>(data.data()), n))
    {
        sErr = "read error";
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& sPath, const void* pData, size_t n, std::string& sErr)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    // The explicit flush brings out a failed write of buffered bytes, such as on a full disk,
    // while it can still be reported; the stream's destructor would drop it.
    if (!out || (n > 0 && !out.write(static_cast<const char*>(pData), std::streamsize(n))) || !out.flush())
    {
        sErr = strerror(errno);
        return false;
    }
    return true;
}

// Opens a pack file held in memory; a page-compressed pack is decoded on access.
ErrorText OpenPack(const std::string& sPath, FileSystemPtr& fs, std::string& sErr)
{
    std::vector<uint8_t> data;
    // sErr is filled by this step alone. Later steps return their own ErrorText and leave sErr
    // empty, which is how the callers choose the message.
    if (!ReadWholeFile(sPath, data, sErr))
        return errFileNotFound;
    BlockPtr mem;
    if (ErrorText e = CreateMemBlock(mem, 4096))
        return e;
    if (ErrorText e = mem->SetSize(data.size()))
        return e;
    if (!data.empty())
        memcpy(mem->GetData(), data.data(), data.size());
    BlockPtr store;
    if (ErrorText e = FS::WrapCodecBlock(mem, store))
        return e;
    PoolPtr pool;
    if (ErrorText e = OpenBlockPool(pool, store))
        return e;
    return CreatePackFS(fs, pool);
}

struct Entry
{
    std::string sPath;
    bool bFolder;
    uint64_t uSize;
};

// Every entry of the pack, folders before their contents, each folder's entries in stored order.
ErrorText Walk(IFileSystem* pFS, std::vector<Entry>& entries)
{
    // A first-in, first-out queue of folders still to read, starting with the root, whose path is
    // the empty string. For a folder a holding b, with c.txt beside a, the result is a, c.txt,
    // a/b.
    std::vector<std::string> pending{""};
    while (!pending.empty())
    {
        const std::string folder = pending.front();
        pending.erase(pending.begin());
        std::vector<std::string> names;
        std::vector<uint32_t> attrs;
        if (ErrorText e = pFS->Enumerate(names, folder.c_str(), &attrs, nullptr, nullptr, nullptr))
            return e;
        for (size_t i = 0; i < names.size(); ++i)
        {
            // The names are paths from the pack's root, so they can be queued or opened as they
            // are.
            Entry entry{names[i], (attrs[i] & FS::faDirectory) != 0, 0};
            if (entry.bFolder)
                pending.push_back(names[i]);
            else
            {
                BlockPtr b;
                if (ErrorText e = pFS->Open(b, names[i].c_str(), FS::OpenRead | FS::OpenShareRead))
                    return e;
                entry.uSize = b->GetSize();
            }
            entries.push_back(entry);
        }
    }
    return nullptr;
}

int Create(const std::string& sPack, const std::string& sFolder, const std::string& sCodec, int nLevel)
{
    std::error_code ec;
    if (!stdfs::is_directory(sFolder, ec))
        return Fail(sFolder, "not a folder");
    BlockPtr mem;
    PoolPtr pool;
    FileSystemPtr fs;
    if (ErrorText e = CreateMemBlock(mem, 1 << 16))
        return Fail(sPack, e);
    if (ErrorText e = CreateBlockPool(pool, mem))
        return Fail(sPack, e);
    if (ErrorText e = CreatePackFS(fs, pool))
        return Fail(sPack, e);

    // Sorted, so that equal folders give equal packs.
    std::vector<stdfs::path> items;
    for (auto it = stdfs::recursive_directory_iterator(sFolder, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec))
        items.push_back(it->path());
    if (ec)
        return Fail(sFolder, ec.message().c_str());
    // Paths compare component by component, so a folder comes before its contents and is created
    // before files are added below it. The entry a/b also precedes a.txt, although '.' sorts
    // before '/' as a character.
    std::sort(items.begin(), items.end());
    std::vector<uint8_t> data;
    std::string sErr;
    for (const stdfs::path& p : items)
    {
        const std::string sRel = stdfs::relative(p, sFolder, ec).generic_string();
        if (ec)
            return Fail(p.string(), ec.message().c_str());
        // symlink_status describes the link itself; status would describe its target and let a
        // linked file in.
        const stdfs::file_status st = stdfs::symlink_status(p, ec);
        if (!stdfs::is_directory(st) && !stdfs::is_regular_file(st))
            continue; // links and special files stay out of packs
        // Extract applies the same test, so a name it would refuse is stopped here. One example is
        // a file whose name holds a backslash.
        if (!IsSafeRelative(sRel))
            return Fail(sRel, "name can not be stored in a pack");
        // Pack names ignore case: two names that differ only in case would become one entry.
        if (fs->Exists(sRel.c_str()))
            return Fail(sRel, "another entry differs from it only in letter case");
        if (stdfs::is_directory(st))
        {
            if (ErrorText e = fs->CreateDirectory(sRel.c_str()))
                return Fail(sRel, e);
            continue;
        }
        if (!ReadWholeFile(p.string(), data, sErr))
            return Fail(p.string(), sErr.c_str());
        BlockPtr b;
        if (ErrorText e = fs->Open(b, sRel.c_str(), FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate))
            return Fail(sRel, e);
        // An empty file still gets its entry: it is created, sized to 0 and not written.
        if (ErrorText e = b->SetSize(data.size()))
            return Fail(sRel, e);
        if (!data.empty())
            if (ErrorText e = b->Write(0, data.data(), data.size()))
                return Fail(sRel, e);
    }
    if (ErrorText e = fs->Flush())
        return Fail(sPack, e);
    fs = nullptr;
    pool = nullptr; // flushed and closed: mem holds the whole pack

    BlockPtr out = mem;
    if (sCodec != "none")
    {
        BlockPtr dst, page;
        if (ErrorText e = CreateMemBlock(dst, 1 << 16))
            return Fail(sPack, e);
        ErrorText e = nullptr;
        if (sCodec == "lz4")
            e = CreateLZ4Block(page, dst);
        else if (sCodec == "lz4hc")
            e = CreateLZ4HCBlock(page, dst);
        else if (sCodec == "zlib")
            e = CreateZlibBlock(page, dst);
        else
            e = CreateZstdBlock(page, dst, nLevel);
        if (e)
            return Fail(sPack, e);
        if (ErrorText err = CopyBlock(mem, page))
            return Fail(sPack, err);
        // The codec block is released before dst is read, just as fs and pool were before mem.
        page = nullptr;
        out = dst;
    }
    if (!WriteWholeFile(sPack, out->GetData(), size_t(out->GetSize()), sErr))
        return Fail(sPack, sErr.c_str());
    return 0;
}

int List(const std::string& sPack)
{
    FileSystemPtr fs;
    std::string sErr;
    if (ErrorText e = OpenPack(sPack, fs, sErr))
        return Fail(sPack, sErr.empty() ? e : sErr.c_str());
    std::vector<Entry> entries;
    if (ErrorText e = Walk(fs.Get(), entries))
        return Fail(sPack, e);
    for (const Entry& entry : entries)
        if (!entry.bFolder)
            printf("%s\t%llu\n", entry.sPath.c_str(), static_cast<unsigned long long>(entry.uSize));
    return 0;
}

// Existing files with an entry's name are overwritten. After a failure midway, what was already
// written stays in place.
int Extract(const std::string& sPack, const std::string& sFolder)
{
    FileSystemPtr fs;
    std::string sErr;
    if (ErrorText e = OpenPack(sPack, fs, sErr))
        return Fail(sPack, sErr.empty() ? e : sErr.c_str());
    std::vector<Entry> entries;
    if (ErrorText e = Walk(fs.Get(), entries))
        return Fail(sPack, e);
    // Check every name before anything is written.
    for (const Entry& entry : entries)
        if (!IsSafeRelative(entry.sPath))
            return Fail(entry.sPath, "entry name leads outside the target folder");
    std::error_code ec;
    stdfs::create_directories(sFolder, ec);
    if (ec)
        return Fail(sFolder, ec.message().c_str());
    const stdfs::path root(sFolder);
    std::vector<uint8_t> data;
    for (const Entry& entry : entries)
    {
        const stdfs::path target = root / stdfs::path(entry.sPath);
        if (entry.bFolder)
        {
            // One level is enough, because Walk lists a folder before its contents: for a/b/c.txt,
            // a is made first, then a/b. An existing folder is accepted, but a link to one is
            // refused, since later entries would be written through it.
            stdfs::create_directory(target, ec);
            if (ec || stdfs::is_symlink(stdfs::symlink_status(target)) || !stdfs::is_directory(target))
                return Fail(target.string(), ec ? ec.message().c_str() : "not a folder");
            continue;
        }
        BlockPtr b;
        if (ErrorText e = fs->Open(b, entry.sPath.c_str(), FS::OpenRead | FS::OpenShareRead))
            return Fail(entry.sPath, e);
        data.resize(size_t(b->GetSize()));
        if (!data.empty())
            if (ErrorText e = b->Read(0, data.data(), data.size()))
                return Fail(entry.sPath, e);
        // Never follow a link that is already there.
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        // O_NOFOLLOW covers the last component of the path; a link in place of an entry's folder
        // is caught in the folder branch above.
        if (fd < 0)
            return Fail(target.string(), strerror(errno));
        size_t nDone = 0;
        // write may take fewer bytes than asked: of 10000, a first call that takes 4096 leaves
        // 5904 for the next. An empty file skips the loop and exists through O_CREAT.
        while (nDone < data.size())
        {
            const ssize_t n = write(fd, data.data() + nDone, data.size() - nDone);
            if (n <= 0)
            {
                close(fd);
                return Fail(target.string(), strerror(errno));
            }
            nDone += size_t(n);
        }
        // close can be the first call to report a failed write, so its result counts too.
        if (close(fd) != 0)
            return Fail(target.string(), strerror(errno));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A result of 0 or more is the exit code to end with; a negative one lets the command run.
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}, true); nExit >= 0)
        return nExit;
    // Damaged packs are reported once, as the command's error; keep the trace lines out.
    Debug::SetDebugOutput([](const char*) {});
    RegisterPageCodecs();
    if (argc < 3)
        return Usage();
    const std::string sCmd = argv[1];
    if (sCmd == "list" && argc == 3)
        return List(argv[2]);
    if (sCmd == "extract" && argc == 4)
        return Extract(argv[2], argv[3]);
    if (sCmd == "create" && argc >= 4)
    {
        std::string sCodec = "none";
        int nLevel = 3;
        // Options start after the command, PACK and FOLDER. A repeated option keeps its last
        // value, and one without its value ends in the usage error.
        for (int i = 4; i < argc; ++i)
        {
            const std::string sOpt = argv[i];
            if (sOpt == "-c" && i + 1 < argc)
                sCodec = argv[++i];
            else if (sOpt == "-l" && i + 1 < argc)
            {
                char* pEnd = nullptr;
                const long n = strtol(argv[++i], &pEnd, 10);
                // Text after the number, as in 3x, leaves pEnd on the x and is refused. The level
                // is accepted with every codec, but Create passes it to zstd alone.
                if (!pEnd || *pEnd || n < -7 || n > 22)
                    return Usage();
                nLevel = int(n);
            }
            else
                return Usage();
        }
        // Create treats a name it does not recognise as zstd, so a misspelt codec has to be
        // stopped here.
        if (sCodec != "none" && sCodec != "lz4" && sCodec != "lz4hc" && sCodec != "zlib" && sCodec != "zstd")
            return Usage();
        return Create(argv[2], argv[3], sCodec, nLevel);
    }
    return Usage();
}
