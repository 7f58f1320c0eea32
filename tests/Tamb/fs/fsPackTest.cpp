/*
 * Checks a file system kept inside one memory block through its public calls: folders, sharing,
 * renames, attributes, damaged folder records and a long random run. The fixture lays a block pool
 * over the memory and the file system over the pool. Reopening flushes, drops the upper layers and
 * builds them again on the same memory, so a test can compare the cached state with the stored
 * one. The damage test builds its pool by hand to plant a broken root record, and the random test
 * mirrors its operations in a plain map and compares the two.
 */
#include "Tamb/fs/fsPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Tamb;

namespace {

// Folds ASCII letters only and passes bytes of 0x80 and above through unchanged, so a UTF-8 name
// keeps its non-ASCII characters. The random test uses it to make its model keys, so it has to
// agree with how the file system ignores case.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

struct PackFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(CreateMemBlock(mem, 4096), nullptr);
        PoolPtr pool;
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
        ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
    }
    // Flush, drop everything, open the pool again.
    void Reopen()
    {
        ASSERT_EQ(fs->Flush(), nullptr);
        // The old file system goes before the same memory is opened as a pool again, so what is
        // read afterwards comes from the flushed bytes and not from the old object. Callers let go
        // of their own open blocks first.
        fs = nullptr;
        PoolPtr pool;
        ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
        ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
    }
    // Creates the file or replaces what it held. The size is set before the write and equals the
    // data's length, so nothing of a longer earlier content stays. A failed ASSERT leaves only
    // this helper, and the calling test runs on.
    void WriteFile(const char* szPath, const std::string& sData)
    {
        BlockPtr b;
        ASSERT_EQ(fs->Open(b, szPath, 0x0E), nullptr) << szPath;
        ASSERT_EQ(b->SetSize(sData.size()), nullptr);
        ASSERT_EQ(b->Write(0, sData.data(), sData.size()), nullptr);
    }
    // Turns a failed open into text such as "<File Not Found>", so one comparison covers both
    // content and error. It uses EXPECT because a fatal ASSERT needs a function that returns void.
    std::string ReadFile(const char* szPath)
    {
        BlockPtr b;
        if (ErrorText e = fs->Open(b, szPath, 0x11))
            return std::string("<") + e + ">";
        std::string s(size_t(b->GetSize()), '\0');
        EXPECT_EQ(b->Read(0, s.data(), s.size()), nullptr);
        return s;
    }
    // Names come back as whole paths from the root, as in "a/b" for folder "a", and the optional
    // vectors run parallel to them.
    std::vector<std::string> List(const char* szFolder, std::vector<uint32_t>* pAttrs = nullptr,
                                  std::vector<uint64_t>* pSizes = nullptr)
    {
        std::vector<std::string> names;
        EXPECT_EQ(fs->Enumerate(names, szFolder, pAttrs, pSizes, nullptr, nullptr), nullptr) << szFolder;
        return names;
    }
    // The cast holds because fs is made by CreatePackFS. Reopen replaces that object, so fetch the
    // pointer anew for each use and don't keep it across a Reopen.
    CPackFS* Pack() { return static_cast<CPackFS*>(fs.Get()); }

    // The stored bytes that outlast a Reopen. Members are destroyed in reverse order, so fs,
    // declared after it, is released first.
    BlockPtr mem;
    FileSystemPtr fs;
};

TEST_F(PackFixture, RootIsMadeOnFirstUse)
{
    // Root handle 0 means the pool has no root yet. Even a lookup that finds nothing makes one, as
    // the check after Exists shows.
    EXPECT_EQ(Pack()->GetPool()->GetRoot(), 0u);
    EXPECT_FALSE(fs->Exists("x"));
    EXPECT_NE(Pack()->GetPool()->GetRoot(), 0u);
    EXPECT_TRUE(List("").empty());
}

TEST_F(PackFixture, CreateDirectoryMakesEveryLevel)
{
    ASSERT_EQ(fs->CreateDirectory("a/b/c"), nullptr);
    std::vector<uint32_t> attrs;
    // A trailing slash on the folder is accepted and not doubled in the result: "a/" gives "a/b".
    // Attribute bit 0x1 marks a folder.
    EXPECT_EQ(List("a/", &attrs), std::vector<std::string>{"a/b"});
    EXPECT_EQ(attrs, std::vector<uint32_t>{0x1});
    EXPECT_EQ(List("a/b"), std::vector<std::string>{"a/b/c"});
    EXPECT_EQ(fs->CreateDirectory("a/b"), nullptr); // exists: fine
    WriteFile("a/f", "x");
    EXPECT_STREQ(fs->CreateDirectory("a/f"), "Access Denied");
    EXPECT_STREQ(fs->CreateDirectory("a/f/g"), "Access Denied"); // a file on the way
    std::vector<std::string> names;
    EXPECT_STREQ(fs->Enumerate(names, "nope", nullptr, nullptr, nullptr, nullptr), "Path Not Found");
}

TEST_F(PackFixture, OpenSharingAndDelete)
{
    ASSERT_EQ(fs->CreateDirectory("a"), nullptr);
    BlockPtr w;
    ASSERT_EQ(fs->Open(w, "a/f", 0x3E), nullptr);
    EXPECT_EQ(w->GetSize(), 0u);
    BlockPtr r;
    ASSERT_EQ(fs->Open(r, "a/f", 0x31), nullptr); // shares the pool block
    ASSERT_EQ(w->SetSize(3), nullptr);
    ASSERT_EQ(w->Write(0, "abc", 3), nullptr);
    char buf[3];
    ASSERT_EQ(r->Read(0, buf, 3), nullptr);
    EXPECT_EQ(std::string(buf, 3), "abc");
    BlockPtr same;
    ASSERT_EQ(fs->Open(same, "A/F", 0x31), nullptr); // same flags, case ignored: same object
    EXPECT_EQ(same.Get(), r.Get());
    // Opened for writing anew while the writer is still open (same flags: same object), the
    // file is emptied all the same.
    BlockPtr again;
    ASSERT_EQ(fs->Open(again, "a/f", 0x3E), nullptr);
    EXPECT_EQ(again.Get(), w.Get());
    EXPECT_EQ(again->GetSize(), 0u);
    EXPECT_EQ(r->GetSize(), 0u);
    ASSERT_EQ(again->SetSize(3), nullptr);
    ASSERT_EQ(again->Write(0, "abc", 3), nullptr);
    // This drops only one of two references to the writer's object, since w still holds it. The
    // writer therefore still counts as open for the refused open and the refused Delete that
    // follow.
    again = nullptr;
    BlockPtr refused;
    EXPECT_STREQ(fs->Open(refused, "a/f", 0x11), "Sharing Violation"); // the writer needs share-write
    EXPECT_FALSE(refused);
    EXPECT_STREQ(fs->Delete("a/f"), "Access Denied");
    // r and same are one object, so both must go, along with w, before the file has no open block
    // left and Delete succeeds.
    w = r = same = nullptr;
    EXPECT_EQ(fs->Delete("a/f"), nullptr);
    EXPECT_FALSE(fs->Exists("a/f"));

    struct Case
    {
        const char* szPath;
        uint32_t uFlags;
        const char* szErr;
    };
    // Folder "a" still exists here, as only the file in it was deleted. The table separates a
    // missing last name ("File Not Found") from a missing folder on the way ("Path Not Found").
    // The empty path, which lists the root in Enumerate, is "File Not Found" when opened.
    const Case cases[] = {
        {"a/missing", 0x11, "File Not Found"},
        {"nofolder/x", 0x3E, "Path Not Found"},
        {"a", 0x11, "Access Denied"},         // a folder
        {"a/new", 0x19, "Access Denied"},     // truncate without write
        {"", 0x11, "File Not Found"},
    };
    for (const Case& c : cases)
    {
        BlockPtr b;
        EXPECT_STREQ(fs->Open(b, c.szPath, c.uFlags), c.szErr) << c.szPath;
        EXPECT_FALSE(b);
    }
}

TEST_F(PackFixture, DeleteFolderOnlyWhenEmpty)
{
    ASSERT_EQ(fs->CreateDirectory("a/b"), nullptr);
    WriteFile("a/b/f", "1");
    EXPECT_STREQ(fs->Delete("a"), "Access Denied");
    EXPECT_STREQ(fs->Delete("a/b"), "Access Denied");
    ASSERT_EQ(fs->Delete("a/b/f"), nullptr);
    // Not cached any more: the stored block decides.
    Reopen();
    // After the reopen "a" still holds the empty "a/b", so the folders can only go from the inside
    // out.
    EXPECT_STREQ(fs->Delete("a"), "Access Denied");
    EXPECT_EQ(fs->Delete("a/b"), nullptr);
    EXPECT_EQ(fs->Delete("a"), nullptr);
    EXPECT_TRUE(List("").empty());
    EXPECT_STREQ(fs->Delete("a"), "File Not Found");
    EXPECT_STREQ(fs->Delete("x/y"), "Path Not Found");
}

TEST_F(PackFixture, RenameFolderKeepsSubtreeThroughCacheAndReopen)
{
    ASSERT_EQ(fs->CreateDirectory("a/b/c"), nullptr);
    WriteFile("a/b/c/f.txt", "hello");
    ASSERT_EQ(fs->Rename("a", "z"), nullptr);
    EXPECT_EQ(ReadFile("z/b/c/f.txt"), "hello");
    EXPECT_FALSE(fs->Exists("a"));
    EXPECT_FALSE(fs->Exists("a/b/c/f.txt"));
    ASSERT_EQ(fs->CreateDirectory("y"), nullptr);
    // Moves the folder to another parent and renames it in one call. The file two levels below
    // must follow, first through what is cached and then, after Reopen, from the stored records.
    ASSERT_EQ(fs->Rename("z/b", "y/bb"), nullptr);
    EXPECT_EQ(ReadFile("y/bb/c/f.txt"), "hello");
    Reopen();
    EXPECT_EQ(ReadFile("y/bb/c/f.txt"), "hello");
    EXPECT_TRUE(List("z").empty());

    EXPECT_STREQ(fs->Rename("nothing", "x"), "File Not Found");
    EXPECT_STREQ(fs->Rename("y", "q/y"), "Path Not Found");
    EXPECT_STREQ(fs->Rename("y", "Y"), "Access Denied"); // its own name
    EXPECT_STREQ(fs->Rename("y", "z"), "Access Denied"); // exists
}

TEST_F(PackFixture, RenameIntoOwnSubtreeIsRefused)
{
    ASSERT_EQ(fs->CreateDirectory("a/b/c"), nullptr);
    WriteFile("a/b/c/f", "data");
    EXPECT_STREQ(fs->Rename("a", "a/b/c/a2"), "Access Denied");
    EXPECT_STREQ(fs->Rename("a/b", "A/B/x"), "Access Denied");
    // The destination's folder "a/b/c/d" does not exist, and that error is the one reported,
    // although the target also lies inside the folder being moved.
    EXPECT_STREQ(fs->Rename("a/b", "a/b/c/d/e"), "Path Not Found");
    // Nothing moved.
    EXPECT_EQ(ReadFile("a/b/c/f"), "data");
    EXPECT_EQ(List("a"), std::vector<std::string>{"a/b"});
    Reopen();
    EXPECT_EQ(ReadFile("a/b/c/f"), "data");
    // A sibling whose name merely starts the same is fine.
    ASSERT_EQ(fs->CreateDirectory("ab"), nullptr);
    EXPECT_EQ(fs->Rename("a", "ab/a"), nullptr);
    EXPECT_EQ(ReadFile("ab/a/b/c/f"), "data");
}

TEST_F(PackFixture, AttributesAndSizes)
{
    WriteFile("f", "12345");
    WriteFile("g", "1");
    EXPECT_STREQ(fs->SetAttributes("f", 0x1, 0), "Access Denied");
    ASSERT_EQ(fs->SetAttributes("f", 0x2, 0), nullptr);
    std::vector<uint32_t> attrs;
    std::vector<uint64_t> sizes;
    // g is listed ahead of f although f was written first. The three vectors share that order:
    // index 0 is g with attributes 0 and size 1, index 1 is f with 2 and 5.
    EXPECT_EQ(List("", &attrs, &sizes), (std::vector<std::string>{"g", "f"}));
    EXPECT_EQ(attrs, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 5}));
    uint32_t a = 0;
    ASSERT_EQ(fs->GetAttributes(a, "F"), nullptr);
    EXPECT_EQ(a, 2u);
    EXPECT_STREQ(fs->GetAttributes(a, "nope"), "File Not Found");
    EXPECT_EQ(fs->GetSize("f"), 5u);
    // A missing file has size 0, just as an empty one does, so a caller that must tell them apart
    // needs Exists or GetAttributes.
    EXPECT_EQ(fs->GetSize("nope"), 0u);
    Reopen();
    ASSERT_EQ(fs->GetAttributes(a, "f"), nullptr);
    EXPECT_EQ(a, 2u);
}

TEST_F(PackFixture, MemoryDataOfSingleSpanFile)
{
    WriteFile("f", "in place");
    Reopen(); // flushed: one span without slack
    const void* p = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(fs->GetMemoryData("f", p, n), nullptr);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(memcmp(p, "in place", 8), 0);
    EXPECT_STREQ(fs->GetMemoryData("missing", p, n), "File Not Found");
}

// Damaged folder records are refused when the folder is read, never read past their end.
// A folder of many entries is searched through an index; its names, of every length across a
// machine word and with every letter, are found in any case, and only ASCII letters fold.
TEST_F(PackFixture, LargeFoldersFindNamesInAnyCase)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
    {
        std::string n;
        // Builds 1 to 20 letters, upper and lower case in turn. For i = 1 this gives 'A' + 1 and
        // then 'a' + 2, so the name starts with "Bc".
        for (int k = 0; k <= i % 20; ++k)
            n += char((k % 2 ? 'a' : 'A') + (i + k) % 26);
        // The characters @ [ ` { sit right beside the ASCII letter ranges, and @ differs from `
        // (and [ from {) only by bit 0x20, the bit that separates upper from lower case. A fold
        // that flips this bit without a range check would merge them. The number keeps the names
        // distinct, and the last two bytes are a UTF-8 capital letter that must not fold.
        names.push_back(n + "@[`{" + std::to_string(i) + "\xC3\x89");
    }
    ASSERT_EQ(fs->CreateDirectory("Big/Sub"), nullptr);
    // Each file holds its own name, so a lookup that lands on the wrong entry shows up as wrong
    // content.
    for (const std::string& n : names)
        WriteFile(("Big/Sub/" + n).c_str(), n);
    // The first pass reads through the file system that wrote the files, the second through one
    // opened afresh from the stored records.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const std::string& n : names)
        {
            std::string upper = n;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            EXPECT_EQ(ReadFile(("big/sub/" + Lower(n)).c_str()), n);
            EXPECT_EQ(ReadFile(("BIG/SUB/" + upper).c_str()), n);
        }
        // Three near misses that must stay unfound: the last byte changed to that of the small
        // accented letter, one extra character at the end, and ` in place of @.
        EXPECT_EQ(ReadFile(("Big/Sub/" + names[3].substr(0, names[3].size() - 1) + "\xA9").c_str()), "<File Not Found>");
        EXPECT_EQ(ReadFile("Big/Sub/A@[`{0\xC3\x89x"), "<File Not Found>");
        EXPECT_EQ(ReadFile("Big/Sub/a`[`{0\xC3\x89"), "<File Not Found>");
        Reopen();
    }
}

TEST(PackCorrupt, DamagedFolderRecordsAreRefused)
{
    struct Case
    {
        const char* szName;
        std::vector<uint8_t> record;
    };
    // Builds one folder entry: a 4-byte handle, 4 bytes of attributes and a 2-byte name length,
    // all little-endian, then the name. The length is passed separately from the name so that it
    // can disagree with it: 200 with "abc" claims 210 bytes in a record of 13.
    auto rec = [](uint32_t h, uint32_t attr, uint16_t len, const std::string& name) {
        std::vector<uint8_t> v = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24),
                                  uint8_t(attr), 0, 0, 0, uint8_t(len), uint8_t(len >> 8)};
        v.insert(v.end(), name.begin(), name.end());
        return v;
    };
    // Handles 1 and 2 stand for the two the test takes from the new pool, root first. The last
    // case thus names the root itself as its subfolder x, and the entries with handle 2 refer to a
    // handle that exists.
    const Case cases[] = {
        {"name runs past the end", rec(2, 0, 200, "abc")},
        {"truncated header", {1, 0, 0, 0, 0}},
        {"empty name", rec(2, 0, 0, "")},
        {"handle 0", rec(0, 0, 1, "x")},
        {"slash in name", rec(2, 0, 3, "a/b")},
        {"folder is its own parent", rec(1, 1, 1, "x")},
    };
    for (const Case& c : cases)
    {
        BlockPtr mem;
        ASSERT_EQ(CreateMemBlock(mem, 256), nullptr);
        {
            PoolPtr pool;
            ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
            uint32_t root, h2;
            ASSERT_EQ(pool->NewHandle(root), nullptr);
            ASSERT_EQ(pool->NewHandle(h2), nullptr);
            pool->SetRoot(root);
            BlockPtr b;
            ASSERT_EQ(pool->OpenBlock(b, root), nullptr);
            ASSERT_EQ(b->SetSize(c.record.size()), nullptr);
            ASSERT_EQ(b->Write(0, c.record.data(), c.record.size()), nullptr);
            // The block is released before the flush, and the pool at the end of this scope, so
            // the file system below starts from the stored record alone.
            b = nullptr;
            ASSERT_EQ(pool->Flush(), nullptr);
        }
        PoolPtr pool;
        ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
        FileSystemPtr fs;
        ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
        std::vector<std::string> names;
        // The case is picked out by its text, so a change to its name in the table has to be made
        // here too. Its root record is well formed and can be listed; the error comes only on the
        // step into x.
        if (strcmp(c.szName, "folder is its own parent") == 0)
        {
            // The root loads; entering x would walk in a circle.
            EXPECT_EQ(fs->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), nullptr);
            EXPECT_STREQ(fs->Enumerate(names, "x", nullptr, nullptr, nullptr, nullptr), "Invalid Format");
            BlockPtr b;
            EXPECT_STREQ(fs->Open(b, "x/x/x/f", 0x11), "Invalid Format");
            continue;
        }
        EXPECT_STREQ(fs->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), "Invalid Format") << c.szName;
        // A refused folder hands out no partial list. Exists has no way to report an error and
        // answers false, while an open that could create a file returns the format error.
        EXPECT_TRUE(names.empty());
        EXPECT_FALSE(fs->Exists("abc"));
        BlockPtr b;
        EXPECT_STREQ(fs->Open(b, "x", 0x3E), "Invalid Format") << c.szName;
    }
}

// Many files, then a long seeded random sequence of operations checked against a plain model.
TEST_F(PackFixture, RandomOperationsMatchModel)
{
    struct Node
    {
        bool bDir;
        std::string sData;
        std::string sName; // as created (case kept)
    };
    // The map holds no entry for the root. Its sorted keys also put each folder's children in
    // sorted order, which checkAll relies on when comparing lists.
    std::map<std::string, Node> model; // key: lower-case path
    // The fixed seed makes each run repeat the same operations. Adding or removing a call to rng
    // shifts everything drawn after it.
    std::mt19937 rng(4242);
    auto randName = [&]() {
        static const char* names[] = {"a", "B", "c", "dir", "File", "x.txt", "y.lua", "zz", "Long_Name_0123456789"};
        return std::string(names[rng() % 9]);
    };
    // The root comes first as "", so there is always a folder to draw as parent, and the parent
    // drawn in a step always exists.
    auto folders = [&]() {
        std::vector<std::string> v{""};
        for (auto& [k, n] : model)
            if (n.bDir)
                v.push_back(k);
        return v;
    };
    auto join = [](const std::string& f, const std::string& n) { return f.empty() ? n : f + "/" + n; };
    auto children = [&](const std::string& f) {
        std::vector<std::string> v;
        for (auto& [k, n] : model)
        {
            // Only direct children count: the parent of "a/b/c" is "a/b", and a key without a
            // slash belongs to the root.
            const size_t nSlash = k.rfind('/');
            const std::string parent = nSlash == std::string::npos ? "" : k.substr(0, nSlash);
            if (parent == f)
                v.push_back(k);
        }
        return v;
    };
    // An ASSERT in here leaves only the lambda; the test records the failure and goes on.
    auto checkAll = [&]() {
        for (auto& [k, n] : model)
        {
            uint32_t a = 0;
            ASSERT_EQ(fs->GetAttributes(a, k.c_str()), nullptr) << k;
            ASSERT_EQ((a & 1) != 0, n.bDir) << k;
            if (!n.bDir)
            {
                ASSERT_EQ(ReadFile(k.c_str()), n.sData) << k;
            }
        }
        // Every folder's children from one pass over the model (in its order, as children() gives them).
        std::map<std::string, std::vector<std::string>> childrenOf;
        for (auto& [k, n] : model)
        {
            const size_t nSlash = k.rfind('/');
            childrenOf[nSlash == std::string::npos ? "" : k.substr(0, nSlash)].push_back(k);
        }
        for (const std::string& f : folders())
        {
            auto names = List(f.c_str());
            // The file system keeps the case of names and promises no sorted listing here, so
            // names are folded and sorted before they are compared with the model's keys.
            for (auto& s : names)
                s = Lower(s);
            std::sort(names.begin(), names.end());
            // Indexing with a folder that has no children yields an empty vector, which is what
            // its listing must be.
            ASSERT_EQ(names, childrenOf[f]) << "folder '" << f << "'";
        }
    };

    // Fill with many files first.
    for (int i = 0; i < 300; ++i)
    {
        // Spreads 300 files over seven folders, 43 in each of the first six and 42 in the last.
        // Sizes run from 0 to 2999 bytes, so empty files may occur.
        const std::string dir = "bulk" + std::to_string(i % 7);
        if (!model.count(dir))
        {
            ASSERT_EQ(fs->CreateDirectory(dir.c_str()), nullptr);
            model[dir] = {true, "", dir};
        }
        const std::string path = dir + "/f" + std::to_string(i);
        std::string data(size_t(rng() % 3000), '\0');
        for (char& c : data)
            c = char(rng());
        WriteFile(path.c_str(), data);
        model[Lower(path)] = {false, data, path};
    }
    checkAll();
    Reopen();
    checkAll();

    for (int step = 0; step < 3000; ++step)
    {
        auto dirs = folders();
        const std::string parent = dirs[rng() % dirs.size()];
        const std::string name = randName();
        const std::string path = join(parent, name);
        const std::string key = Lower(path);
        // Out of 100 draws about 30 write, 10 create a folder, 15 delete, 20 rename, 5 change the
        // cache capacity, 5 reopen, and the remaining 15 look something up.
        const unsigned op = rng() % 100;
        if (op < 30)
        {
            // Write a file (create or overwrite).
            std::string data(size_t(rng() % 2500), '\0');
            for (char& c : data)
                c = char('a' + rng() % 26);
            BlockPtr b;
            ErrorText e = fs->Open(b, path.c_str(), 0x0E);
            if (model.count(key) && model[key].bDir)
            {
                ASSERT_STREQ(e, "Access Denied") << path;
                continue;
            }
            ASSERT_EQ(e, nullptr) << path;
            ASSERT_EQ(b->SetSize(data.size()), nullptr);
            ASSERT_EQ(b->Write(0, data.data(), data.size()), nullptr);
            if (!model.count(key))
                model[key] = {false, data, path};
            else
                model[key].sData = data;
        }
        else if (op < 40)
        {
            ErrorText e = fs->CreateDirectory(path.c_str());
            if (model.count(key) && !model[key].bDir)
            {
                ASSERT_STREQ(e, "Access Denied");
            }
            else
            {
                ASSERT_EQ(e, nullptr) << path;
                if (!model.count(key))
                    model[key] = {true, "", path};
            }
        }
        else if (op < 55)
        {
            ErrorText e = fs->Delete(path.c_str());
            if (!model.count(key))
            {
                // The parent always exists, so a missing name never gives "Path Not Found" in this
                // run.
                ASSERT_STREQ(e, "File Not Found") << path;
            }
            else if (model[key].bDir && !children(key).empty())
            {
                ASSERT_STREQ(e, "Access Denied") << path;
            }
            else
            {
                ASSERT_EQ(e, nullptr) << path;
                model.erase(key);
            }
        }
        else if (op < 75)
        {
            // Rename something that exists to a random place.
            if (model.empty())
                continue;
            auto it = model.begin();
            std::advance(it, ptrdiff_t(rng() % model.size()));
            // Copied, because the loop below erases the very entry this iterator points to.
            const std::string from = it->first;
            const bool bDir = it->second.bDir;
            ErrorText e = fs->Rename(from.c_str(), path.c_str());
            // The slash in the prefix matters: moving "a" to "a/b" is a move into itself, while
            // "ab" only starts with the same letter.
            const bool bIntoSelf = bDir && (key == from || key.rfind(from + "/", 0) == 0);
            if (model.count(key))
            {
                ASSERT_STREQ(e, "Access Denied") << from << " -> " << path;
            }
            else if (bIntoSelf)
            {
                ASSERT_STREQ(e, "Access Denied") << from << " -> " << path;
            }
            else
            {
                ASSERT_EQ(e, nullptr) << from << " -> " << path;
                // Moved entries are gathered apart so the loop doesn't meet them again. Moving "a"
                // to "z" turns "a/b/c" into "z" + "/b/c". The insert cannot collide, since the
                // target key was absent and so nothing lay below it.
                std::map<std::string, Node> moved;
                for (auto jt = model.begin(); jt != model.end();)
                {
                    if (jt->first == from || jt->first.rfind(from + "/", 0) == 0)
                    {
                        moved[key + jt->first.substr(from.size())] = jt->second;
                        jt = model.erase(jt);
                    }
                    else
                        ++jt;
                }
                model.insert(moved.begin(), moved.end());
            }
        }
        else if (op < 80)
        {
            // Capacities of 0 to 3 folders are fewer than the tree holds, so later steps must
            // reload folders and still find the same content.
            if (rng() % 2)
                Pack()->SetCacheCapacity(int32_t(rng() % 4)); // force folders out and back in
            else
                Pack()->SetCacheCapacity(512);
        }
        else if (op < 85)
        {
            Reopen();
        }
        else
        {
            if (model.count(key) && !model[key].bDir)
            {
                ASSERT_EQ(ReadFile(path.c_str()), model[key].sData) << path;
            }
            else
            {
                // Only a path the model lacks must be absent here; known folders are compared in
                // checkAll.
                ASSERT_FALSE(fs->Exists(path.c_str()) && !model.count(key)) << path;
            }
        }
        if (step % 250 == 0)
            checkAll();
    }
    // The full comparison runs on both sides of the last reopen, so a difference that shows only
    // after it points to what was stored.
    checkAll();
    Reopen();
    checkAll();
    // The pool underneath stays consistent.
    EXPECT_EQ(static_cast<CBlockPool*>(Pack()->GetPool())->CheckConsistency(), nullptr);
}

} // namespace
