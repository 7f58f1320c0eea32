// The save and load drivers on the main script state, the permanents meta-methods, the
// in-memory save game and the save-file writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/data/luaPersist.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lua.h"
#include "tests/Kesh/luaStateFixture.h"
#include "tests/Tamb/fs/fsTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SAVEP maps an object to its name and LOADP a name to its object. Entries stored in the tables
// answer first, since Lua consults __index just for absent keys. The three driver functions append
// to CALLS, and Calls() returns the joined log and empties it, so each query shows what ran since
// the last one.
const char s_szScripts[] = R"(
__error_table__ = {}
__empty_function__ = function() end
CALLS = {}
SAVEP = setmetatable({}, {__index = __indexSavePermanents})
LOADP = setmetatable({}, {__index = __indexLoadPermanents})
SAVEP[_G] = "_G" LOADP._G = _G
function GetLuaSaveGameData() CALLS[#CALLS + 1] = "save" return SAVEP, ROOT end
function GetLuaLoadGamePermanents() CALLS[#CALLS + 1] = "perms" return LOADP end
function LuaLoadGameData(root) CALLS[#CALLS + 1] = "data" LOADED = root end
function Calls() local c = table.concat(CALLS, ",") CALLS = {} return c end
)";

// Sizes the result from the block first, then copies through Read, so it needs no direct pointer
// to the block's memory. An empty block gives an empty vector without a call to Read.
Bytes SaveBlockBytes(Tamb::IBlock* b)
{
    Bytes out(size_t(b->GetSize()));
    if (!out.empty())
        b->Read(0, out.data(), out.size());
    return out;
}

// Builds a separate block holding a copy of the bytes, so a load starts from its own stream and
// block and not from the ones the save used. The size is set before the write so the bytes have
// room.
Tamb::BlockPtr MemBlockOf(const Bytes& in)
{
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    block->SetSize(in.size());
    if (!in.empty())
        block->Write(0, in.data(), in.size());
    return block;
}

class SaveGameTest : public LuaStateTest
{
protected:
    // The persist functions have to be registered before the script runs: its metatables read
    // __indexSavePermanents and __indexLoadPermanents as globals at once, and while these were nil
    // the tables would get no __index at all.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterPersistFunctions(L);
        ASSERT_EQ(Run(s_szScripts), "");
    }
    // Wraps the block in a new write stream and adds the engine objects before the driver runs, so
    // the script side can look them up while saving. A null error becomes an empty string, which
    // lets tests compare both outcomes as text.
    std::string Save(Tamb::BlockPtr block, std::vector<const void*> objects = {})
    {
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(block));
        for (const void* p : objects)
            s->AddObject(p);
        const char* e = Kesh::SaveGameLuaState(s.Get());
        return e ? e : "";
    }
    // The objects must come in the same order as in the matching Save, because a saved object is
    // found again by its position in the stream's list and not by its address.
    std::string Load(Tamb::BlockPtr block, std::vector<const void*> objects = {})
    {
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
        for (const void* p : objects)
            s->AddObject(p);
        const char* e = Kesh::LoadGameLuaState(s.Get());
        return e ? e : "";
    }
};

TEST_F(SaveGameTest, RoundTripThroughTheDrivers)
{
    // The fourth element points back at the table itself, so the writer has to record a reference
    // instead of descending for ever. LOADED[4] == LOADED below shows that the cycle closes on the
    // new table, and LOADED ~= ROOT that a new table was built.
    ASSERT_EQ(Run("ROOT = {1, 'two', {three = 3}} ROOT[4] = ROOT"), "");
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    ASSERT_EQ(Save(block), "");
    const Bytes b = SaveBlockBytes(block.Get());
    ASSERT_GT(b.size(), 4u);
    // The tag ends in a zero byte, so it is compared as four raw bytes; a string comparison would
    // stop before the last one.
    EXPECT_EQ(std::memcmp(b.data(), "LUA\0", 4), 0);
    ASSERT_EQ(Load(MemBlockOf(b)), "");
    EXPECT_EQ(Run("return Calls(), LOADED[2], LOADED[3].three, LOADED[4] == LOADED, LOADED ~= ROOT"),
              "save,perms,data,two,3,true,true");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(SaveGameTest, FailedDataFunctionWritesOnlyTheTagAndClearsTheStream)
{
    int object = 0;
    // A light userdata equals another when the addresses match, so OBJ in the script stands for
    // the same object that is added to the streams below.
    lua_pushlightuserdata(L, &object);
    lua_setglobal(L, "OBJ");
    ASSERT_EQ(Run("function GetLuaSaveGameData() raise('no data') end"), "");
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(block));
    s->AddObject(&object);
    const char* e = Kesh::SaveGameLuaState(s.Get());
    EXPECT_STREQ(e, "Failed");
    // The tag goes out before the script is asked for its data, so a script failure leaves exactly
    // these four bytes in the block.
    EXPECT_EQ(SaveBlockBytes(block.Get()), (Bytes{'L', 'U', 'A', 0}));
    // the stream is no longer current: the meta-method does not answer from it
    EXPECT_EQ(Run("return __indexSavePermanents({}, OBJ)"), "");
    TakeLuaErrors();

    // a tag that cannot be written: the stream's error, and the stream is cleared too
    uint8_t tiny[2];
    // Two bytes cannot hold the four-byte tag, so this write fails in the stream itself. The array
    // is declared before the block and the stream and therefore outlives both.
    Tamb::BlockPtr full;
    Tamb::CreateStaticMemBlock(full, tiny, sizeof tiny);
    Tamb::PersistStreamPtr s2(new Tamb::CStreamPSWrite(full));
    s2->AddObject(&object);
    e = Kesh::SaveGameLuaState(s2.Get());
    EXPECT_NE(e, nullptr);
    EXPECT_STRNE(e, "Failed");
    // The meta-method returns no value here, which gave an empty result when it stood alone above.
    // Followed by another expression, Lua adjusts it to one value, hence the nil before the comma;
    // the empty call log follows it.
    EXPECT_EQ(Run("return __indexSavePermanents({}, OBJ), Calls()"), "nil,");
}

// The tag is checked in full before any script function runs. The three inputs differ from it in
// the third letter, in letter case and in the closing zero byte, so a check of fewer bytes or one
// that ignores case would let one of them pass.
TEST_F(SaveGameTest, WrongTagCallsNoScript)
{
    for (const Bytes& b : {Bytes{'L', 'U', 'B', 0, 0x11}, Bytes{'l', 'u', 'a', 0, 0x11}, Bytes{'L', 'U', 'A', 1}})
    {
        EXPECT_EQ(Load(MemBlockOf(b)), "Invalid Format");
        EXPECT_EQ(Run("return Calls()"), "");
    }
    // too short to hold the tag: the stream's error
    std::string e = Load(MemBlockOf(Bytes{'L', 'U'}));
    EXPECT_NE(e, "");
    EXPECT_NE(e, "Invalid Format");
}

// The function is stored under the name 'print', and LOADP has no entry for that name at first.
// The load therefore stops after asking for the permanents and before LuaLoadGameData, and LOADED
// stays nil. With the entry added, the same bytes load.
TEST_F(SaveGameTest, MissingPermanentFailsBeforeTheData)
{
    ASSERT_EQ(Run("SAVEP[print] = 'print' ROOT = {print}"), "");
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    ASSERT_EQ(Save(block), "");
    EXPECT_EQ(Load(MemBlockOf(SaveBlockBytes(block.Get()))), "Failed");
    EXPECT_EQ(Run("return Calls(), LOADED"), "save,perms,nil");
    ASSERT_EQ(Run("LOADP.print = print"), "");
    EXPECT_EQ(Load(MemBlockOf(SaveBlockBytes(block.Get()))), "");
    EXPECT_EQ(Run("return Calls(), LOADED[1] == print"), "perms,data,true");
}

// The name 'class:Gone' is missing from LOADP, so the load falls back to the entry
// 'class:UnpersistedMissingClass'. Both references in ROOT must end up as that one table.
TEST_F(SaveGameTest, MissingClassLoadsAsTheFallbackClass)
{
    ASSERT_EQ(Run(R"(
        Gone = {name = 'Gone'}
        SAVEP[Gone] = 'class:Gone'
        LOADP['class:UnpersistedMissingClass'] = {name = 'Missing'}
        ROOT = {Gone, Gone}
    )"),
              "");
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    ASSERT_EQ(Save(block), "");
    ASSERT_EQ(Load(MemBlockOf(SaveBlockBytes(block.Get()))), "");
    EXPECT_EQ(Run("return LOADED[1].name, LOADED[1] == LOADED[2]"), "Missing,true");
}

TEST_F(SaveGameTest, EngineObjectsTravelAsStreamIndexes)
{
    int a = 0, b = 0, unknown = 0, newA = 0, newB = 0;
    for (auto [name, p] : {std::pair{"A", &a}, std::pair{"B", &b}, std::pair{"U", &unknown}})
    {
        lua_pushlightuserdata(L, p);
        lua_setglobal(L, name);
    }
    ASSERT_EQ(Run("ROOT = {B, A, U, B}"), "");
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    ASSERT_EQ(Save(block, {&a, &b}), "");
    // The new objects take the places of the old ones: a and newA are first in their lists, b and
    // newB second. So {B, A, U, B} comes back as newB, newA, null, newB.
    ASSERT_EQ(Load(MemBlockOf(SaveBlockBytes(block.Get())), {&newA, &newB}), "");
    lua_getglobal(L, "LOADED");
    const void* want[] = {&newB, &newA, nullptr, &newB};
    for (int i = 0; i < 4; i++)
    {
        lua_rawgeti(L, -1, i + 1);
        // An object that was not added to the saving stream comes back as a light userdata holding
        // a null pointer, not as nil, so the type is checked apart from the address.
        EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA) << i;
        EXPECT_EQ(lua_touserdata(L, -1), want[i]) << i;
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
}

// The in-memory save game on a dispatch file system of its own.
class MemorySavegameTest : public SaveGameTest
{
protected:
    // The size is set before the reset because the reset allocates the buffer from it. The
    // previous value is kept, as the variable is global and outlives this test.
    void SetUp() override
    {
        SaveGameTest::SetUp();
        ASSERT_EQ(Tamb::CreateDispatchFS(m_Host), nullptr);
        Kesh::SetMemorySavegameHost(m_Host);
        m_nOldSize = Kesh::Vars::config_MemorySavegameSize.m_nValue;
        SetSize(1 << 20);
        ASSERT_EQ(Kesh::ResetMemorySavegame(), nullptr);
    }
    // The save game is shut down while the host is still held, then the global size goes back to
    // its old value, and the Lua state goes last.
    void TearDown() override
    {
        Kesh::ShutdownMemorySavegame();
        Kesh::Vars::config_MemorySavegameSize.m_nValue = m_nOldSize;
        m_Host = nullptr;
        SaveGameTest::TearDown();
    }
    static void SetSize(int32_t n) { Kesh::Vars::config_MemorySavegameSize.m_nValue = n; }
    // Returns a null block when the open fails and puts the error text into pErr if one is given;
    // after a success pErr holds an empty string.
    Tamb::BlockPtr Open(const char* szPath, uint32_t uFlags, std::string* pErr = nullptr)
    {
        Tamb::BlockPtr out;
        const char* e = m_Host->Open(out, szPath, uFlags);
        if (pErr)
            *pErr = e ? e : "";
        return out;
    }
    // Finds the largest size the block accepts by bisection: lo is a size that fits, hi one that
    // does not, until they are neighbours. With a buffer of 1 << 20 the first probe, 1 << 31,
    // fails and lowers hi; the search ends with lo at 1048576 and hi at 1048577. The probes resize
    // the block, so its former size is put back at the end.
    static uint64_t Capacity()
    {
        Tamb::BlockPtr b;
        Kesh::GetMemorySavegameBlock(b);
        uint64_t lo = 0, hi = uint64_t(1) << 32;
        const uint64_t keep = b->GetSize();
        while (lo + 1 < hi)
        {
            const uint64_t mid = (lo + hi) / 2;
            (b->SetSize(mid) == nullptr ? lo : hi) = mid;
        }
        b->SetSize(keep);
        return lo;
    }

    Tamb::DispatchFSPtr m_Host;
    int32_t m_nOldSize = 0;
};

TEST_F(MemorySavegameTest, SaveMountedAgainFromItsBlockLoadsTheSameState)
{
    ASSERT_EQ(Run("ROOT = {'kept', {n = 42}}"), "");
    {
        Tamb::BlockPtr file = Open("memorysavegame/slot1.sav", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate);
        ASSERT_TRUE(file);
        ASSERT_EQ(Save(file), "");
    }
    Tamb::BlockPtr image;
    Kesh::GetMemorySavegameBlock(image);
    // The image is copied out because the unmount and reset that follow give up the mounted save
    // game. The reference to the original is dropped before that.
    const Tamb::BlockPtr copy = MemBlockOf(SaveBlockBytes(image.Get()));
    image = nullptr;
    Kesh::UnmountMemorySavegame();
    ASSERT_EQ(Kesh::ResetMemorySavegame(), nullptr);
    std::string err;
    // The slot must be gone after the reset; otherwise the load below could succeed without having
    // used the mounted copy.
    EXPECT_FALSE(Open("memorysavegame/slot1.sav", FS::OpenRead, &err));
    ASSERT_EQ(Run("ROOT = nil"), "");

    ASSERT_EQ(Kesh::MountMemorySavegameFile(copy), nullptr);
    Tamb::BlockPtr file = Open("memorysavegame/slot1.sav", FS::OpenRead, &err);
    ASSERT_TRUE(file) << err;
    ASSERT_EQ(Load(file), "");
    EXPECT_EQ(Run("return LOADED[1], LOADED[2].n"), "kept,42");
}

TEST_F(MemorySavegameTest, BlockWithoutPoolLeavesAnEmptySavegame)
{
    {
        Tamb::BlockPtr file = Open("memorysavegame/old.sav", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate);
        ASSERT_TRUE(file);
    }
    // A fixed pattern, beginning 11, 48, 85, gives the same junk in each run. The failed mount
    // must also drop the files from before it, yet leave a save game that accepts new ones.
    Bytes junk(8192);
    for (size_t i = 0; i < junk.size(); i++)
        junk[i] = uint8_t(i * 37 + 11);
    const char* e = Kesh::MountMemorySavegameFile(MemBlockOf(junk));
    ASSERT_NE(e, nullptr);
    std::string err;
    EXPECT_FALSE(Open("memorysavegame/old.sav", FS::OpenRead, &err));
    EXPECT_EQ(err, "File Not Found");
    EXPECT_TRUE(Open("memorysavegame/new.sav", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate, &err)) << err;
}

TEST_F(MemorySavegameTest, BufferGrowsAndNeverShrinks)
{
    EXPECT_EQ(Capacity(), 1u << 20);
    // Each step reads the result of the one before: 2 MB grows the buffer, 512 KB leaves it at 2
    // MB, 2 MB again changes nothing and 3 MB grows it once more.
    struct Step
    {
        int32_t size;
        uint64_t capacity;
    } steps[] = {{2 << 20, 2u << 20}, {512 << 10, 2u << 20}, {2 << 20, 2u << 20}, {3 << 20, 3u << 20}};
    for (const Step& s : steps)
    {
        SetSize(s.size);
        Kesh::UnmountMemorySavegame();
        ASSERT_EQ(Kesh::ResetMemorySavegame(), nullptr);
        EXPECT_EQ(Capacity(), s.capacity) << s.size;
    }
}

TEST_F(MemorySavegameTest, OldBufferLivesWhileAFileStillReadsIt)
{
    Tamb::BlockPtr file = Open("memorysavegame/open.sav", FS::OpenRead | FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate);
    ASSERT_TRUE(file);
    const char text[] = "still here after the reset";
    ASSERT_EQ(file->SetSize(sizeof text), nullptr);
    ASSERT_EQ(file->Write(0, text, sizeof text), nullptr);
    Kesh::UnmountMemorySavegame();
    // Asking for more than the current 1 MB forces a new buffer, so the still open file has to
    // keep the old one alive by itself.
    SetSize(4 << 20);
    ASSERT_EQ(Kesh::ResetMemorySavegame(), nullptr);
    char back[sizeof text] = {};
    EXPECT_EQ(file->Read(0, back, sizeof back), nullptr);
    EXPECT_STREQ(back, text);
}

// Save files through the engine's root file system on a scratch folder.
class SaveFileTest : public SaveGameTest
{
protected:
    // Swaps the engine's root file system for one on the scratch folder and keeps the old root,
    // since the root is shared by the whole process. TearDown puts it back before the folder
    // member is destroyed.
    void SetUp() override
    {
        SaveGameTest::SetUp();
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        FS::SetRoot(m_OldRoot);
        SaveGameTest::TearDown();
    }
    fstest::TempDir m_Dir;
    Tamb::FileSystemPtr m_OldRoot;
};

TEST_F(SaveFileTest, FailedSaveKeepsTheOldFile)
{
    ASSERT_EQ(Run("ROOT = {'first'}"), "");
    // The lambda captures nothing, so it converts to the plain function pointer WriteSaveFile
    // takes; the fixture travels as the user pointer instead. The error it returns decides whether
    // the new file replaces the old one.
    auto saveInto = [](Tamb::BlockPtr file, void* pUser) -> const char* {
        auto* self = static_cast<SaveFileTest*>(pUser);
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(file));
        const char* e = Kesh::SaveGameLuaState(s.Get());
        (void)self;
        return e;
    };
    ASSERT_EQ(Kesh::WriteSaveFile("slot.sav", saveInto, this), nullptr);
    const Bytes good = fstest::ReadFileBytes(m_Dir / "slot.sav");
    ASSERT_GT(good.size(), 4u);

    ASSERT_EQ(Run("function GetLuaSaveGameData() raise('broken') end"), "");
    // By the time the script fails the tag has already been written, so the old file survives
    // because the unfinished data went elsewhere. The temporary must be gone afterwards too.
    EXPECT_STREQ(Kesh::WriteSaveFile("slot.sav", saveInto, this), "Failed");
    EXPECT_EQ(fstest::ReadFileBytes(m_Dir / "slot.sav"), good);
    EXPECT_FALSE(FS::Exists("slot.sav.tmp"));
    TakeLuaErrors();

    ASSERT_EQ(Run("function GetLuaSaveGameData() return SAVEP, {'second', 'longer'} end"), "");
    ASSERT_EQ(Kesh::WriteSaveFile("slot.sav", saveInto, this), nullptr);
    const Bytes now = fstest::ReadFileBytes(m_Dir / "slot.sav");
    // Confirms that a later good save does replace the file, so the earlier match was not due to
    // saves having no effect.
    EXPECT_NE(now, good);
    Tamb::BlockPtr file;
    ASSERT_EQ(FS::Open(file, "slot.sav", FS::OpenRead), nullptr);
    ASSERT_EQ(Load(file), "");
    EXPECT_EQ(Run("return LOADED[1], LOADED[2]"), "second,longer");
}

} // namespace

namespace {

TEST_F(SaveFileTest, MemorySavegameWrittenToDiskAndMountedBack)
{
    // Two file systems are in play: the save game's own files are opened through this host, while
    // disk.sav goes through the engine's root on the scratch folder.
    Tamb::DispatchFSPtr host;
    ASSERT_EQ(Tamb::CreateDispatchFS(host), nullptr);
    Kesh::SetMemorySavegameHost(host);
    const int32_t nOld = Kesh::Vars::config_MemorySavegameSize.m_nValue;
    Kesh::Vars::config_MemorySavegameSize.m_nValue = 1 << 20;
    ASSERT_EQ(Kesh::ResetMemorySavegame(), nullptr);
    ASSERT_EQ(Run("ROOT = {'from memory'}"), "");
    {
        Tamb::BlockPtr file;
        ASSERT_EQ(host->Open(file, "memorysavegame/a.sav", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate), nullptr);
        ASSERT_EQ(Save(file), "");
    }
    ASSERT_EQ(Kesh::SaveMemorySavegameToFile("disk.sav"), nullptr);
    Tamb::BlockPtr image;
    Kesh::GetMemorySavegameBlock(image);
    // The file on disk is the whole image byte for byte, with nothing added around it, which is
    // why the block opened from it can be mounted directly.
    EXPECT_EQ(fstest::ReadFileBytes(m_Dir / "disk.sav"), SaveBlockBytes(image.Get()));
    image = nullptr;

    Tamb::BlockPtr disk;
    ASSERT_EQ(FS::Open(disk, "disk.sav", FS::OpenRead | FS::OpenRaw), nullptr);
    ASSERT_EQ(Kesh::MountMemorySavegameFile(disk), nullptr);
    Tamb::BlockPtr file;
    ASSERT_EQ(host->Open(file, "memorysavegame/a.sav", FS::OpenRead), nullptr);
    ASSERT_EQ(Load(file), "");
    EXPECT_EQ(Run("return LOADED[1]"), "from memory");
    // The open file and the block under the mount are released before the shutdown. The configured
    // size is restored by hand, as this fixture does not manage it.
    file = nullptr;
    disk = nullptr;
    Kesh::ShutdownMemorySavegame();
    Kesh::Vars::config_MemorySavegameSize.m_nValue = nOld;
}

} // namespace
