/*
 * Builds stacks of dispatch, multi, translating and resource file systems and checks which layer
 * answers a path, under what inner name and with which error. The dispatch tests mount in-memory
 * probes that note the path that reached them, so routing is read from the probe and not just from
 * the result. The multi and translating tests mostly use temporary native folders, where file
 * sizes tell which member answered. A null ErrorText is success, and failures are compared by
 * their text. Order matters throughout: the first of two equal mounts wins, while in a multi file
 * system the last added member does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsMulti.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTranslate.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

// Records the paths it is asked for and answers from a fixed set.
class ProbeFS : public IFileSystem
{
public:
    explicit ProbeFS(std::vector<std::string> files) : m_Files(std::move(files)) {}
    // Holds only the latest path, as each path-taking call overwrites it. Rename joins both of its
    // paths with '>', so "a.txt" to "b.txt" reads "a.txt>b.txt".
    std::string last;
    // Returned by Flush as it stands; the call is counted in nFlushes even when this is an error.
    ErrorText flushResult = nullptr;
    int nFlushes = 0;

    ErrorText Open(BlockPtr& out, const char* p, uint32_t) override
    {
        // Noted before the lookup, so a path the probe lacks still shows that it arrived here.
        last = p;
        if (!Has(p))
            return errFileNotFound;
        return CreateMemBlock(out, 4);
    }
    bool Exists(const char* p) override { last = p; return Has(p); }
    uint64_t GetSize(const char* p) override { last = p; return Has(p) ? 7 : 0; }
    // Succeeds for any path and leaves m_Files alone, as do Rename, SetAttributes and
    // CreateDirectory. An error seen from one of these calls in a test therefore comes from the
    // layer above the probe.
    ErrorText Delete(const char* p) override { last = p; return nullptr; }
    ErrorText Rename(const char* a, const char* b) override { last = std::string(a) + ">" + b; return nullptr; }
    ErrorText GetAttributes(uint32_t& a, const char* p) override { last = p; a = 0; return Has(p) ? nullptr : errFileNotFound; }
    ErrorText SetAttributes(const char* p, uint32_t, uint32_t) override { last = p; return nullptr; }
    ErrorText CreateDirectory(const char* p) override { last = p; return nullptr; }
    ErrorText GetMemoryData(const char* p, const void*&, uint64_t&) override { last = p; return errFileSystemError; }
    ErrorText Flush() override { ++nFlushes; return flushResult; }
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override { out = nullptr; return out; }
    void Reserved() override {}
    // Lists direct children as full paths from the probe's root, in the order of m_Files. Folders
    // are never reported: with only "Core/a" stored, listing "" gives nothing, not "Core".
    ErrorText Enumerate(std::vector<std::string>& names, const char* folder, std::vector<uint32_t>* attrs,
                        std::vector<uint64_t>* sizes, std::vector<uint32_t>*, std::vector<uint32_t>*) override
    {
        last = folder;
        std::string prefix = folder;
        // The closing slash keeps "Core" from matching "Corex/a". An empty folder stays empty, so
        // that it matches the names at the root.
        if (!prefix.empty() && prefix.back() != '/')
            prefix += '/';
        for (const std::string& f : m_Files)
        {
            // rfind with position 0 is a starts-with test, and the second half drops deeper files.
            // With prefix "Core/", "Core/a" passes, "c" fails the first half and "Core/x/a" fails
            // the second.
            if (f.rfind(prefix, 0) == 0 && f.find('/', prefix.size()) == std::string::npos)
            {
                names.push_back(f);
                // The attribute and size lists may be null; those given grow in step with names,
                // one entry per file.
                if (attrs)
                    attrs->push_back(0);
                if (sizes)
                    sizes->push_back(m_uSize);
            }
        }
        return nullptr;
    }
    // Size reported by Enumerate only; GetSize answers 7 or 0 on its own.
    uint64_t m_uSize = 1;

private:
    // Compares exactly, case included, unlike the dispatch's matching of mount prefixes.
    bool Has(const char* p) const { return std::find(m_Files.begin(), m_Files.end(), p) != m_Files.end(); }
    std::vector<std::string> m_Files;
};

// The caller's reference keeps the probe alive after it is unmounted, so its record can still be
// read.
RefPtr<ProbeFS> Probe(std::vector<std::string> files = {})
{
    return RefPtr<ProbeFS>(new ProbeFS(std::move(files)));
}

} // namespace

TEST(DispatchFS, ResolvesLongestPrefixIgnoringCase)
{
    DispatchFSPtr d;
    CreateDispatchFS(d);
    // The first probe stores "Datax/a.txt" whole and the second stores "Maps/x", so a wrong route
    // could still find a file. That is why the path received is compared, not the size returned.
    auto all = Probe({"Datax/a.txt", "x"}), data = Probe({"a.txt", "Maps/x"}), maps = Probe({"x"});
    d->Mount(FileSystemPtr(all.Get()), "");
    d->Mount(FileSystemPtr(data.Get()), "Data/"); // stored without the separator
    d->Mount(FileSystemPtr(maps.Get()), "Data/Maps");
    struct Case { const char* path; ProbeFS* fs; const char* rest; };
    // A prefix matches only up to a '/' or the end of the path. "Datax/a.txt" and "Data\a.txt"
    // thus fall to the empty prefix and arrive unchanged, and "Data/Mapsx" misses "Data/Maps" but
    // still matches "Data", leaving "Mapsx".
    const Case cases[] = {
        {"Data/a.txt", data.Get(), "a.txt"},
        {"data/a.txt", data.Get(), "a.txt"},
        {"Datax/a.txt", all.Get(), "Datax/a.txt"},
        {"Data\\a.txt", all.Get(), "Data\\a.txt"},
        {"Data/Maps/x", maps.Get(), "x"},
        {"DATA/MAPS/x", maps.Get(), "x"},
        {"Data/Mapsx", data.Get(), "Mapsx"},
    };
    for (const Case& c : cases)
    {
        // Clears the records so that a path left by an earlier case can't satisfy this one.
        all->last = data->last = maps->last = "-";
        d->GetSize(c.path);
        EXPECT_EQ(c.fs->last, c.rest) << c.path;
    }
    // The mount point itself.
    BlockPtr b;
    // With nothing left after the prefix, the dispatch answers for the mount point itself. It
    // exists and has the folder attribute, yet it can't be opened, deleted or given new
    // attributes.
    EXPECT_STREQ(d->Open(b, "Data", 0x11), "File Not Found");
    EXPECT_TRUE(d->Exists("Data"));
    uint32_t a = 0;
    EXPECT_EQ(d->GetAttributes(a, "data"), nullptr);
    EXPECT_EQ(a, FS::faDirectory);
    EXPECT_EQ(d->SetAttributes("Data", 0, 0), nullptr);
    EXPECT_STREQ(d->SetAttributes("Data", FS::faReadOnly, 0), "Access Denied");
    EXPECT_STREQ(d->CreateDirectory("Data"), "Access Denied");
    EXPECT_STREQ(d->Delete("Data"), "File Not Found");

    // Renames stay inside one mounted file system.
    EXPECT_STREQ(d->Rename("Data/a.txt", "Data/Maps/a.txt"), "Rename Cross FSs");
    // Both names lose the mount prefix before the probe sees them.
    EXPECT_EQ(d->Rename("Data/a.txt", "Data/b.txt"), nullptr);
    EXPECT_EQ(data->last, "a.txt>b.txt");
    // A mount point can't be the source of a rename, even when the target lies beneath it.
    EXPECT_STREQ(d->Rename("Data", "Data/c"), "Path Not Found");
}

TEST(DispatchFS, MountTableAndNoMatch)
{
    DispatchFSPtr d;
    CreateDispatchFS(d);
    auto first = Probe({"f"}), second = Probe({"f"});
    d->Mount(FileSystemPtr(first.Get()), "Data");
    d->Mount(FileSystemPtr(second.Get()), "Data");
    BlockPtr b;
    // No file system is mounted at "", so a path outside "Data" has nowhere to go.
    EXPECT_STREQ(d->Open(b, "Other/f", 0x11), "Path Not Found");
    EXPECT_FALSE(d->Exists("Other/f"));
    std::vector<std::string> names;
    EXPECT_STREQ(d->Enumerate(names, "Other", nullptr, nullptr, nullptr, nullptr), "Path Not Found");
    // Same prefix twice: the first wins until it is unmounted.
    first->last = second->last = "-";
    d->Exists("Data/f");
    EXPECT_EQ(first->last, "f");
    EXPECT_EQ(second->last, "-");
    // Unmounting by prefix ignores case and a trailing separator, as mounting does. It takes away
    // just the first match, which uncovers the second mount.
    EXPECT_EQ(d->UnmountPrefix("DATA/"), nullptr);
    d->Exists("Data/f");
    EXPECT_EQ(second->last, "f");
    EXPECT_EQ(d->Unmount(FileSystemPtr(second.Get())), nullptr);
    EXPECT_STREQ(d->Unmount(FileSystemPtr(second.Get())), "Path Not Found");
    EXPECT_STREQ(d->UnmountPrefix("Data"), "Path Not Found");
    EXPECT_EQ(first->GetRefCount(), 1u); // unmounting released it
}

TEST(DispatchFS, EnumerateGivesFullPathsAndFlushStopsAtFirstError)
{
    DispatchFSPtr d;
    CreateDispatchFS(d);
    auto all = Probe({"top.txt"}), data = Probe({"Core/a", "Core/b", "c"});
    d->Mount(FileSystemPtr(all.Get()), "");
    d->Mount(FileSystemPtr(data.Get()), "Data");
    std::vector<std::string> names;
    // The probe answers "Core/a" relative to itself, and the dispatch puts "Data/" back in front,
    // so that the names can be opened through the dispatch as they are.
    ASSERT_EQ(d->Enumerate(names, "Data/Core", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"Data/Core/a", "Data/Core/b"}));
    names.clear();
    ASSERT_EQ(d->Enumerate(names, "Data", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"Data/c"}));
    names.clear();
    // The root listing comes from the file system mounted at "" alone; the mount point "Data" is
    // not added to it.
    ASSERT_EQ(d->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"top.txt"}));

    all->flushResult = errDiskFull;
    EXPECT_STREQ(d->Flush(), "Disk Full");
    // Flush goes in mount order, so the error from the first mount ends it before the second is
    // reached.
    EXPECT_EQ(data->nFlushes, 0);
    all->flushResult = nullptr;
    EXPECT_EQ(d->Flush(), nullptr);
    EXPECT_EQ(data->nFlushes, 1);

    // A tree that leads back into the same dispatch file system is flushed once.
    FileSystemPtr loop;
    // The translating file system holds the dispatch that is about to hold it, so a flush comes
    // back to where it started. The count below goes from 1 to 2, showing that the second pass is
    // cut off.
    ASSERT_EQ(CreateTransFS(loop, "Data/", FileSystemPtr(d.Get())), nullptr);
    d->Mount(loop, "Loop");
    EXPECT_EQ(d->Flush(), nullptr);
    EXPECT_EQ(data->nFlushes, 2);
    d->Unmount(loop); // break the cycle of references
}

TEST(MultiFS, LaterMembersWinAndChangesGoToTheWriteTarget)
{
    fstest::TempDir a, b;
    fstest::WriteFileText(a / "x", "from A!");
    fstest::WriteFileText(b / "x", "B");
    fstest::WriteFileText(a / "only_a", "a");
    FileSystemPtr fa, fb;
    CreateWinFS(fa, a.Root().c_str());
    CreateWinFS(fb, b.Root().c_str());
    MultiFSPtr m;
    CreateMultiFS(m);
    m->Add(fa, false);
    m->Add(fb, false);

    BlockPtr blk;
    // Both folders have "x": 7 bytes in a, 1 byte in b. Size 1 shows that b, added later,
    // answered.
    ASSERT_EQ(m->Open(blk, "x", 0x11), nullptr);
    EXPECT_EQ(blk->GetSize(), 1u);
    blk.Reset();
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    // Members are listed from the last to the first and a repeated name is kept once, with the
    // size from the member that wins. Hence "x" of 1 byte comes first, then "only_a" from a.
    ASSERT_EQ(m->Enumerate(names, "", nullptr, &sizes, nullptr, nullptr), nullptr);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(names[0], "x");
    EXPECT_EQ(sizes[0], 1u);
    EXPECT_EQ(names[1], "only_a");

    // No write target: creating, deleting and renaming are refused; reading works.
    EXPECT_STREQ(m->Open(blk, "new", 0x3E), "Access Denied");
    EXPECT_STREQ(m->Delete("only_a"), "Access Denied");
    EXPECT_STREQ(m->Rename("only_a", "z"), "Access Denied");
    EXPECT_STREQ(m->CreateDirectory("d"), "Access Denied");
    ASSERT_EQ(m->Open(blk, "only_a", 0x31), nullptr);
    blk.Reset();

    // "r+" opens the existing file where it is; "w" always goes to the write target.
    m->Add(fb, true);
    // Succeeds although the write target b has no "only_a" yet: the existing file in a is opened.
    ASSERT_EQ(m->Open(blk, "only_a", 0x33), nullptr);
    blk.Reset();
    // Makes a new empty "only_a" in b, which from then on hides the one in a. The file in a keeps
    // its 1 byte.
    ASSERT_EQ(m->Open(blk, "only_a", 0x3E), nullptr);
    blk.Reset();
    EXPECT_EQ(fstest::ReadFileBytes(b / "only_a").size(), 0u);
    EXPECT_EQ(fstest::ReadFileBytes(a / "only_a").size(), 1u);
    // Delete goes to the write target even when another member holds the file.
    fstest::WriteFileText(a / "gone", "g");
    // The error is b's own, since the call is not passed on to a, where the file stays.
    EXPECT_STREQ(m->Delete("gone"), "File Not Found");
    EXPECT_TRUE(fa->Exists("gone"));
    uint32_t uAttr = 0;
    EXPECT_STREQ(m->GetAttributes(uAttr, "nowhere"), "Path Not Found");

    // Starts at a value that can't be a real position here, so reading 0 proves that Contains
    // wrote it.
    size_t pos = 99;
    EXPECT_TRUE(static_cast<CMultiFS*>(m.Get())->Contains(fa.Get(), &pos));
    EXPECT_EQ(pos, 0u);
}

TEST(MultiFS, TheMemberThatHasThePathAnswersEvenWhenItCannotOpenIt)
{
    // Searched from the last member: c (a dispatch with a mount "Data"), then b, then a.
    fstest::TempDir a, b;
    fstest::WriteFileText(a / "f", "file of a");
    ASSERT_EQ(mkdir((b / "f").c_str(), 0777), 0); // b has f as a folder
    fstest::WriteFileText(a / "lower", "a");
    fstest::WriteFileText(b / "LOWER", "b!");
    fstest::WriteFileText(a / "Data", "a plain file");
    FileSystemPtr fa, fb;
    CreateWinFS(fa, a.Root().c_str());
    CreateWinFS(fb, b.Root().c_str());
    DispatchFSPtr c;
    CreateDispatchFS(c);
    c->Mount(Probe({"x"}), "Data");
    MultiFSPtr m;
    CreateMultiFS(m);
    m->Add(fa, false);
    m->Add(fb, false);
    m->Add(c, false);

    struct Case
    {
        const char* szPath;
        ErrorText szErr;
        uint64_t uSize;
    };
    // The first member from the end that has the path decides, even if its answer is an error. For
    // "f", c has no such mount and b has a folder, so the open fails and a's file is never tried.
    // A path that no member has gives "Path Not Found".
    const Case cases[] = {
        {"f", "Access Denied", 0},         // b's folder, although a has a file
        {"lower", nullptr, 2},             // b's LOWER, found in another case
        {"Data", "File Not Found", 0},     // c's mount point
        {"Data/x", nullptr, 0},            // through c's mount
        {"Data/y", "Path Not Found", 0},   // c's mount lacks it, and nobody else has it
        {"missing", "Path Not Found", 0},
        {"bad:name", "Path Not Found", 0}, // invalid for the native members: they do not have it
    };
    for (const Case& k : cases)
    {
        BlockPtr blk;
        ErrorText e = m->Open(blk, k.szPath, 0x11);
        if (k.szErr)
        {
            EXPECT_STREQ(e, k.szErr) << k.szPath;
            // A failed open must leave the block empty.
            EXPECT_FALSE(blk) << k.szPath;
        }
        else
        {
            ASSERT_EQ(e, nullptr) << k.szPath;
            // A size of 0 in the table means that the size is not compared, not that the file is
            // empty.
            if (k.uSize)
            {
                EXPECT_EQ(blk->GetSize(), k.uSize) << k.szPath;
            }
        }
        // Exists agrees with who answered.
        EXPECT_EQ(m->Exists(k.szPath), !k.szErr || std::strcmp(k.szErr, "Path Not Found") != 0) << k.szPath;
    }
}

TEST(MultiFS, RemoveAndRemoveContaining)
{
    auto p1 = Probe({"Maps"}), p2 = Probe({"Maps"}), p3 = Probe({"Other"});
    MultiFSPtr m;
    CreateMultiFS(m);
    m->Add(FileSystemPtr(p1.Get()), false);
    m->Add(FileSystemPtr(p2.Get()), true);
    m->Add(FileSystemPtr(p3.Get()), false);
    // Takes out every member in which "Maps" exists, here p1 and p2 in a single call, and leaves
    // p3.
    EXPECT_EQ(m->RemoveContaining("Maps"), nullptr);
    auto* cm = static_cast<CMultiFS*>(m.Get());
    EXPECT_FALSE(cm->Contains(p1.Get(), nullptr));
    EXPECT_FALSE(cm->Contains(p2.Get(), nullptr));
    EXPECT_TRUE(cm->Contains(p3.Get(), nullptr));
    // The write target stays set though it left the members.
    EXPECT_EQ(m->CreateDirectory("d"), nullptr);
    EXPECT_EQ(p2->last, "d");
    EXPECT_STREQ(m->RemoveContaining("Maps"), "Path Not Found");
    // Removing the write target that is no member clears it and reports.
    EXPECT_STREQ(m->Remove(FileSystemPtr(p2.Get())), "Path Not Found");
    EXPECT_STREQ(m->CreateDirectory("d"), "Access Denied");
    EXPECT_EQ(m->Remove(FileSystemPtr(p3.Get())), nullptr);
    std::vector<std::string> names;
    // With no members left, listing succeeds with no names, while opening a path is an error.
    EXPECT_EQ(m->Enumerate(names, "none", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(names.empty());
    BlockPtr b;
    EXPECT_STREQ(m->Open(b, "x", 0x11), "Path Not Found");
}

TEST(TransFS, PrependsItsPrefix)
{
    fstest::TempDir dir;
    fstest::WriteFileText(dir / "Shaders/a.txt", "");
    ASSERT_EQ(system(("mkdir -p " + (dir / "Shaders/sub") + " && touch " + (dir / "Shaders/a.txt") + " " +
                      (dir / "Shaders/sub/b.txt") + " " + (dir / "abcdef")).c_str()), 0);
    FileSystemPtr native, t, glue;
    CreateWinFS(native, dir.Root().c_str());
    ASSERT_EQ(CreateTransFS(t, "Shaders/", native), nullptr);
    BlockPtr b;
    // The native file system is asked for "Shaders/a.txt".
    EXPECT_EQ(t->Open(b, "a.txt", 0x11), nullptr);
    std::vector<std::string> names;
    ASSERT_EQ(t->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), nullptr);
    // Native folder order is not fixed, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
    names.clear();
    ASSERT_EQ(t->Enumerate(names, "sub", nullptr, nullptr, nullptr, nullptr), nullptr);
    // Only the translating prefix is cut from the result: "Shaders/sub/b.txt" comes back as
    // "sub/b.txt", which opens through the same object.
    EXPECT_EQ(names, (std::vector<std::string>{"sub/b.txt"}));
    // No separator is added: abc + def.
    ASSERT_EQ(CreateTransFS(glue, "abc", native), nullptr);
    EXPECT_TRUE(glue->Exists("def"));
    FileSystemPtr inner;
    EXPECT_EQ(t->GetInnerFS(inner).Get(), native.Get());
}

namespace {
const unsigned char kHello[] = "hello resource";
// sizeof counts the closing null of the literal, 15 bytes in all; taking 1 off leaves the 14 bytes
// of text that the test expects.
const TResourceEntry kEntries[] = {{"Fonts/Main.ttf", kHello, sizeof kHello - 1}};
TResourceModule s_TestModule = {"tamb_tests_res", kEntries, 1, nullptr};
// The constructor runs during static initialisation, so the module is registered before any test
// looks it up. It must stay below s_TestModule, whose address it passes.
struct Registrar { Registrar() { RegisterResourceModule(&s_TestModule); } } s_Registrar;
} // namespace

TEST(ResourceFS, ServesEmbeddedBlobsReadOnly)
{
    // Module names are found regardless of case, and so are the file names inside, as the open
    // below shows.
    const TResourceModule* mod = FindResourceModule("TAMB_TESTS_RES");
    ASSERT_NE(mod, nullptr);
    FileSystemPtr r;
    ASSERT_EQ(CreateResourceFS(r, mod), nullptr);
    BlockPtr b;
    ASSERT_EQ(r->Open(b, "fonts/main.ttf", 0x11), nullptr);
    EXPECT_EQ(b->GetSize(), 14u);
    // The block points straight at the embedded array and makes no copy, so a module's data has to
    // outlive the blocks opened from it. Static storage gives that here.
    EXPECT_EQ(b->GetData(), static_cast<const void*>(kHello));
    EXPECT_STREQ(b->Write(0, "x", 1), "Write Protect");
    // The file exists, so these two opens fail because of their mode: the same name opened with
    // 0x11 above. Opening for change reports "Access Denied", while Write, Delete and
    // CreateDirectory report "Write Protect".
    EXPECT_STREQ(r->Open(b, "Fonts/Main.ttf", 0x13), "Access Denied");
    EXPECT_STREQ(r->Open(b, "Fonts/Main.ttf", 0x10), "Access Denied");
    EXPECT_STREQ(r->Open(b, "none", 0x11), "File Not Found");
    EXPECT_TRUE(r->Exists("Fonts/Main.ttf"));
    EXPECT_EQ(r->GetSize("Fonts/Main.ttf"), 14u);
    EXPECT_STREQ(r->Delete("Fonts/Main.ttf"), "Write Protect");
    EXPECT_STREQ(r->CreateDirectory("x"), "Write Protect");

    // A dispatch flush stops at the resource file system's error.
    DispatchFSPtr d;
    CreateDispatchFS(d);
    d->Mount(r, "res");
    EXPECT_STREQ(d->Flush(), "File System Error");
}
