/*
 * Runs async ops from Lua scripts and checks what they report, next to direct C++ checks of data
 * buffers, argument readers and pack unpacking. In the fixture's state no worker runs at first: a
 * script queues ops, Workers(n) lets them be carried out, and AsyncOpsProcess, called directly or
 * through Await, hands results to AsyncOpDone. Scripts check details with assert and return a
 * summary, which Run gives back as text with commas between values.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/script/luaAsyncPack.h"
#include "Kesh/script/luaAsyncParams.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "luaAsyncFixture.h"

namespace {

namespace stdfs = std::filesystem;

// Reads through the standard library, past the engine's file systems. A missing file gives an
// empty string, so compare with text that is not empty.
std::string ReadNative(const stdfs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Adds a parameter to the fixture: the script's name without folder or extension. Each script thus
// gets its own state and folder.
class AsyncScripts : public AsyncTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(AsyncScripts, RunsClean)
{
    RunScriptFile(GetParam());
}

// The script name becomes the end of the test name, where googletest accepts letters, digits and
// underscores; a script called "my-ops" could not be listed.
INSTANTIATE_TEST_SUITE_P(Async, AsyncScripts, ::testing::Values("framework", "files", "compress", "pack", "exec"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

using AsyncOps = AsyncTest;

// Every op is either stopped (AsyncOpStop true, never reported) or reported (false), never both
// and never lost, while workers finish ops as they are stopped.
TEST_F(AsyncOps, StopRacesWithFinishingWorkers)
{
    // Every third op, 500 in all, is kept without a stop. The other 1000 are stopped after 0 to 6
    // empty loop rounds, so the stop lands at varying points of the worker's progress. AsyncOpStop
    // answers false for the probe once it has run, which ends the wait. The returned #stopped > 0
    // shows that the stopping path was really taken.
    ASSERT_EQ(Run(R"(
        Workers(2)
        local stopped, kept = {}, {}
        for i = 1, 1500 do
          local _, id = async.AsyncCompress(true, "some bytes " .. i)
          if i % 3 ~= 0 then
            for _ = 1, i % 7 do end
            if AsyncOpStop(id) then stopped[#stopped + 1] = id else kept[#kept + 1] = id end
          else
            kept[#kept + 1] = id
          end
          if i % 50 == 0 then AsyncOpsProcess() end
        end
        for _, id in ipairs(kept) do
          local err, s = Await(id)
          assert(err == nil and #s > 4)
        end
        -- a probe behind everything: once it has run, nothing stopped can still report
        Workers(1)
        local _, p = async.AsyncLoadGrass(true, "probe")
        while AsyncOpStop(p) do os.sleep(1) end
        AsyncOpsProcess()
        for _, id in ipairs(stopped) do assert(Reported[id] == nil) end
        return #stopped > 0, #kept > 0
    )"),
              "true,true");
}

// Thousands of reads in flight, some stopped while queued, the rest finishing in whatever order
// the workers take them: each kept op reported exactly once with its own file's bytes, and the
// lists empty afterwards (a later op is reported alone).
TEST_F(AsyncOps, ManyOpsInFlightEachReportedOnce)
{
    // File k holds "k:" and k * 97 x's, so file 3 has 293 bytes and a mix-up shows in both prefix
    // and length. A stop that comes too late leaves its op in want. Await clears Reported[id], so
    // an entry left after the last pass is a second or unwanted report. The sum reaches 3000 only
    // if the ids are distinct, as a repeated one would overwrite its entry in want.
    ASSERT_EQ(Run(R"(
        for i = 0, 49 do async.AsyncStringToFile(nil, "Data/n" .. i, ("%d:"):format(i) .. string.rep("x", i * 97)) end
        Workers(2)
        local want, stopped = {}, 0
        for i = 0, 2999 do
          local _, id = async.AsyncFileToString(true, "Data/n" .. (i % 50))
          if i % 10 == 9 and AsyncOpStop(id) then stopped = stopped + 1 else want[id] = i % 50 end
          if i % 500 == 0 then AsyncOpsProcess() end
        end
        local seen = 0
        for id, k in pairs(want) do
          local err, s = Await(id)
          assert(err == nil and s == ("%d:"):format(k) .. string.rep("x", k * 97), tostring(err))
          seen = seen + 1
        end
        AsyncOpsProcess()
        for id in pairs(Reported) do error("reported twice or stopped yet reported: " .. id) end
        local _, last = async.AsyncFileToString(true, "Data/n1")
        local err, s = Await(last)
        assert(err == nil and s == "1:" .. string.rep("x", 97))
        return seen + stopped
    )"),
              "3000");
}

// Data buffers: every size gets a usable, 16-byte aligned buffer; a freed buffer of a pooled
// size serves the next request of that size; sizes past the pool come and go from the C heap.
TEST(AsyncData, BuffersOfEverySize)
{
    // Covers 0, both neighbours of 48, and sizes just below, at and above 1 MiB.
    const size_t sizes[] = {0, 1, 47, 48, 49, 80, 4096, 4100, 65536, (1u << 20) - 17, (1u << 20) - 16, 1u << 20, 5u << 20};
    for (size_t n : sizes)
    {
        uint8_t* p = Kesh::AsyncAllocData(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        // Writes all n bytes, since a buffer shorter than asked for may still have a good address.
        std::memset(p, 0xA5, n);
        Kesh::AsyncFreeData(p);
        uint8_t* q = Kesh::AsyncAllocData(n);
        ASSERT_NE(q, nullptr) << n;
        // Nothing is allocated between the free and this request, so a pooled size must give the
        // same address. Above 4100 bytes either outcome is accepted.
        if (n <= 4100)
        {
            EXPECT_EQ(q, p) << n; // the same class, taken back from the pool
        }
        std::memset(q, 0x5A, n);
        uint8_t* r = Kesh::AsyncAllocData(n);
        ASSERT_NE(r, nullptr) << n;
        EXPECT_NE(r, q) << n;
        std::memset(r, 0x3C, n);
        // q and r are live together; filling r must leave q's bytes alone. Every 509th byte is
        // sampled, 9 of them for 4100 bytes and none for 0.
        for (size_t i = 0; i < n; i += 509)
            ASSERT_EQ(q[i], 0x5A) << n;
        Kesh::AsyncFreeData(q);
        Kesh::AsyncFreeData(r);
    }
    Kesh::AsyncFreeData(nullptr);
}

TEST_F(AsyncOps, DoneErrorIsLoggedAndNextOpReported)
{
    // Replaces the prelude's AsyncOpDone, so Reported stays empty and Await cannot be used; the
    // script pumps AsyncOpsProcess itself, with a limit on the rounds. The first report raises a
    // text, the second a table, and the third must still arrive.
    ASSERT_EQ(Run(R"(
        Workers(1)
        local seen = {}
        AsyncOpDone = function(id)
          seen[#seen + 1] = id
          if #seen == 1 then raise("handler broke") end
          if #seen == 2 then raise({}) end
        end
        local _, a = async.AsyncLoadGrass(true, "a")
        local _, b = async.AsyncLoadGrass(true, "b")
        local _, c = async.AsyncLoadGrass(true, "c")
        for _ = 1, 100000 do
          AsyncOpsProcess()
          if #seen == 3 then break end
          os.sleep(1)
        end
        Workers(0)
        return #seen
    )"),
              "3");
    int nText = 0, nUnknown = 0;
    for (const std::string& s : TakeLog())
    {
        // Checks the prefix and the message separately, so text between them, such as a position,
        // is allowed. The raised table has no text and is logged as unknown.
        nText += s.find("AsyncOpDone error: ") == 0 && s.find("handler broke") != std::string::npos;
        nUnknown += s == "AsyncOpDone error: unknown";
    }
    EXPECT_EQ(nText, 1);
    EXPECT_EQ(nUnknown, 1);
}

// The op keeps the file object and its block: a write queued on a dropped, collected file
// still lands.
TEST_F(AsyncOps, WriteOnCollectedFileLands)
{
    // No worker runs yet, so the write is still queued when f is dropped. The id goes into a
    // global because a local would end with this chunk.
    ASSERT_EQ(Run(R"(
        local f = io.open("Data/w.txt", "w")
        local _, id = async.AsyncFileWrite(true, f, "written late", 0, true)
        WriteID = id
        f = nil
    )"),
              "");
    // Lua frees an object with a finalizer in the collection after the one that finalizes it,
    // hence two passes.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // A write that succeeds reports no values at all, so the count is 0.
    ASSERT_EQ(Run("Workers(1) return select('#', Await(WriteID))"), "0");
    ASSERT_EQ(Run("Workers(0)"), "");
    // The finished op has let go of the file, so these passes can close it before its bytes are
    // read natively.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(ReadNative(stdfs::path(m_sRoot) / "Data/w.txt"), "written late");
}

// A stopped op's file reference is dropped by the next report pass, so the object can go.
TEST_F(AsyncOps, StoppedOpLetsItsFileGo)
{
    // The weak table does not keep the file alive, so Weak[1] shows whether something else does.
    // It is still there after the stop, the worker's pass and a collection, and goes once
    // AsyncOpsProcess has run. One collection is enough here, as Lua clears weak values before it
    // calls finalizers.
    ASSERT_EQ(Run(R"(
        Weak = setmetatable({}, {__mode = "v"})
        Weak[1] = io.open("Data/a.txt")
        local _, id = async.AsyncFileRead(true, Weak[1])
        assert(AsyncOpStop(id))
        Workers(1)
        local _, p = async.AsyncLoadGrass(true, "probe")
        while AsyncOpStop(p) do os.sleep(1) end
        Workers(0)
        collectgarbage()
        local before = Weak[1] ~= nil
        AsyncOpsProcess()
        collectgarbage()
        return before, Weak[1] == nil
    )"),
              "true,true");
}

// The length field holds 30 bits: longer inputs are refused before anything is copied.
TEST_F(AsyncOps, CompressRefusesInputsOfAGigabyte)
{
    // The global keeps the string alive while its length is changed from C++.
    ASSERT_EQ(Run("P = pstr('abcd')"), "");
    lua_getglobal(L, "P");
    Kesh::LuaPStr* p = lua_topstr(L, -1);
    ASSERT_NE(p, nullptr);
    const int32_t nOld = p->m_nLength;
    // 1 << 30 is the first length that does not fit in 30 bits, INT32_MAX the largest the field
    // can hold. Two lengths in two modes make the 4 errors counted below.
    for (int32_t n : {int32_t(1) << 30, INT32_MAX})
    {
        p->m_nLength = n; // never read: the check comes first
        EXPECT_EQ(Run("return async.AsyncCompress(nil, P)"), "String too long");
        EXPECT_EQ(Run("return async.AsyncCompress(true, P)"), "String too long");
    }
    // The true length must be back before P is compressed for real or collected.
    p->m_nLength = nOld;
    lua_pop(L, 1);
    EXPECT_EQ(TakeLuaErrors().size(), 4u);
    EXPECT_EQ(Run("local _, s = async.AsyncCompress(nil, P) return #s > 4"), "true");
}

// Packs made by the engine's writer, with one name patched afterwards.
std::string MakePack(const std::vector<std::pair<std::string, std::string>>& files)
{
    // Three layers are stacked: memory block, pool, pack. They are flushed and released from the
    // top down, since the bytes in mem are complete only after the pool's flush.
    Tamb::BlockPtr mem;
    Tamb::CreateMemBlock(mem, 4096);
    Tamb::PoolPtr pool;
    EXPECT_EQ(Tamb::CreateBlockPool(pool, mem), nullptr);
    Tamb::FileSystemPtr pack;
    EXPECT_EQ(Tamb::CreatePackFS(pack, pool), nullptr);
    for (const auto& [name, data] : files)
    {
        // The parent folder has to exist before the file: for "QQ/in.txt" this makes "QQ" first.
        const size_t nSlash = name.rfind('/');
        if (nSlash != std::string::npos)
        {
            EXPECT_EQ(pack->CreateDirectory(name.substr(0, nSlash).c_str()), nullptr);
        }
        // The file's block is released at the end of each round, before the pack is flushed.
        Tamb::BlockPtr b;
        EXPECT_EQ(pack->Open(b, name.c_str(), FS::OpenFlagsWriteWhole), nullptr);
        EXPECT_EQ(b->SetSize(data.size()), nullptr);
        EXPECT_EQ(b->Write(0, data.data(), data.size()), nullptr);
    }
    EXPECT_EQ(pack->Flush(), nullptr);
    pack = nullptr;
    EXPECT_EQ(pool->Flush(), nullptr);
    pool = nullptr;
    // Copies by pointer and size, so zero bytes inside the pack are kept.
    return std::string(static_cast<const char*>(mem->GetData()), mem->GetSize());
}

void Patch(std::string& s, const std::string& from, const std::string& to)
{
    // An equal length keeps everything behind the name at its offset, so the pack stays well
    // formed but for the name.
    ASSERT_EQ(from.size(), to.size());
    const size_t n = s.find(from);
    ASSERT_NE(n, std::string::npos) << from;
    s.replace(n, from.size(), to);
    // The name must occur once in the whole pack, or it would be unclear what was patched. Pick
    // names that appear in no other entry or data.
    EXPECT_EQ(s.find(from, n + 1), std::string::npos);
}

TEST_F(AsyncOps, UnpackRefusesNamesThatLeaveTheDestination)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> files;
        std::string from, to;
    };
    // Each pack begins with a good ok.txt; since Out must not exist afterwards, the names have to
    // be checked before the first file is written. The case at index 3 is used again after the
    // loop, so keep its place.
    const Case cases[] = {
        {{{"ok.txt", "1"}, {"QQ", "evil"}}, "QQ", ".."},
        {{{"ok.txt", "1"}, {"QQQQ", "evil"}}, "QQQQ", "../x"},
        {{{"ok.txt", "1"}, {"QQ", "evil"}}, "QQ", ":x"},
        {{{"ok.txt", "1"}, {"QQ/in.txt", "evil"}}, "QQ", ".."},
        {{{"ok.txt", "1"}, {"QQQ", "evil"}}, "QQQ", "a\\b"},
        {{{"ok.txt", "1"}, {"QQQ", "evil"}}, "QQQ", "a\nb"},
        {{{"ok.txt", "1"}, {"Q", "evil"}}, "Q", "."},
    };
    const stdfs::path root(m_sRoot);
    for (const Case& c : cases)
    {
        std::string bytes = MakePack(c.files);
        Patch(bytes, c.from, c.to);
        std::ofstream(root / "Data/evil.opk", std::ios::binary) << bytes;
        std::vector<std::string> written;
        EXPECT_STREQ(Kesh::UnpackPack("Data/evil.opk", "Out/dest", written), "Invalid Format") << c.to;
        EXPECT_TRUE(written.empty());
        EXPECT_FALSE(stdfs::exists(root / "Out")) << c.to;
        EXPECT_FALSE(stdfs::exists(root / "x"));
        EXPECT_FALSE(stdfs::exists(root / "evil"));
        // The same refusal has to come through the Lua call, here in its synchronous form.
        EXPECT_EQ(Run("return async.AsyncUnpack(nil, 'Data/evil.opk', 'Out/dest')"), "Invalid Format");
        EXPECT_FALSE(stdfs::exists(root / "Out")) << c.to;
    }
    // The same pack unpatched is fine.
    std::ofstream(root / "Data/good.opk", std::ios::binary) << MakePack(cases[3].files);
    std::vector<std::string> written;
    EXPECT_EQ(Kesh::UnpackPack("Data/good.opk", "Out/dest", written), nullptr);
    EXPECT_EQ(ReadNative(root / "Out/dest/QQ/in.txt"), "evil");
}

// In these readers a null m_szError means success and a non-null one failure, whatever its text.
// An integer placed before the targets is the least number of arguments.
TEST_F(AsyncOps, ParamReaders)
{
    Tamb::Point a{}, b{};
    int32_t n[4] = {7, 7, 7, 7};
    bool bFlag = true;
    // Clears the stack first, so the chunk's results sit at index 1 and up, just as arguments do
    // in a C function.
    auto args = [&](const char* szCode) {
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, szCode), LUA_OK);
        lua_call(L, 0, LUA_MULTRET);
    };
    // the cone reader: six good arguments and a number in the seventh fail; six alone succeed
    args("return point(1, 2, 3), point(4, 5, 6), 10, 20, 30, 40, 5");
    EXPECT_NE(Kesh::LuaParamReader(L, a, b, n[0], n[1], n[2], n[3], bFlag).m_szError, nullptr);
    args("return point(1, 2, 3), point(4, 5, 6), 10.9, 20, 30, 40");
    EXPECT_EQ(Kesh::LuaParamReader(L, a, b, n[0], n[1], n[2], n[3], bFlag).m_szError, nullptr);
    // Fractions are cut, not rounded: 10.9 gives 10. The absent seventh argument leaves bFlag at
    // its preset true.
    EXPECT_EQ(n[0], 10);
    EXPECT_TRUE(bFlag);
    EXPECT_EQ(b.y, 5);
    args("return point(1, 2), point(4, 5), 1, 2, 3, 4, false");
    EXPECT_TRUE(Kesh::LuaParamReader(L, a, b, n[0], n[1], n[2], n[3], bFlag).Ok());
    EXPECT_FALSE(bFlag);
    args("return point(1, 2), point(4, 5)");
    EXPECT_STREQ(Kesh::LuaParamReader(L, a, b, n[0], n[1], n[2], n[3], bFlag).m_szError, "");
    args("return point(1, 2), 3, 3");
    // Three arguments satisfy the minimum, but the second is a number where a point is wanted.
    EXPECT_STREQ(Kesh::LuaParamReader(L, 3, a, b, n[0], n[1], n[2], n[3]).m_szError, "");

    // text, text: one argument with minimum 2 fails; a wrong type fails and leaves the second
    std::string s1 = "d1", s2 = "d2";
    args("return 'x'");
    EXPECT_STREQ(Kesh::LuaParamReader(L, 2, s1, s2).m_szError, "");
    args("return 5");
    EXPECT_STREQ(Kesh::LuaParamReader(L, 1, s1, s2).m_szError, "");
    EXPECT_EQ(s2, "d2");
    args("return 'from', pstr('to')");
    EXPECT_TRUE(Kesh::LuaParamReader(L, 2, s1, s2).Ok());
    EXPECT_EQ(s1 + s2, "fromto");

    // text, list of texts
    std::vector<std::string> v;
    args("return 'p', {'a', 'b'}");
    EXPECT_TRUE(Kesh::LuaParamReader(L, s1, v).Ok());
    EXPECT_EQ(v.size(), 2u);
    args("return 'p', {'a', 3}");
    // One element that is no text fails the whole list.
    EXPECT_FALSE(Kesh::LuaParamReader(L, s1, v).Ok());

    // text x3, int: two are enough, the rest keep their defaults
    std::string s3 = "d3";
    int32_t nInt = 99;
    args("return 'a', 'b'");
    EXPECT_TRUE(Kesh::LuaParamReader(L, s1, s2, s3, nInt).Ok());
    EXPECT_EQ(s3, "d3");
    EXPECT_EQ(nInt, 99);
    args("return 'a', 'b', 'c', '4'");
    // The text '4' is not taken as a number, although Lua's own conversion would accept it.
    EXPECT_FALSE(Kesh::LuaParamReader(L, s1, s2, s3, nInt).Ok());

    // LuaToStringOrPStr of a number is null
    size_t nLen = 0;
    args("return 12");
    // lua_tolstring would turn 12 into "12" and change the value on the stack; this reader refuses
    // it instead.
    EXPECT_EQ(Kesh::LuaToStringOrPStr(L, 1, nLen), nullptr);

    // table getters
    args("return {n = 2.9, s = 'str', p = {a = 'b'}, files = {}}");
    Kesh::LuaTableRef t(L, 1);
    uint32_t u = 0;
    EXPECT_TRUE(t.GetInt("n", u));
    EXPECT_EQ(u, 2u);
    std::string sv;
    EXPECT_TRUE(t.GetString("s", sv));
    EXPECT_EQ(sv, "str");
    EXPECT_FALSE(t.GetString("n", sv));
    std::vector<std::pair<std::string, std::string>> pairs;
    EXPECT_TRUE(t.GetPairs("p", pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, "b");
    EXPECT_FALSE(t.GetPairs("missing", pairs));
    std::vector<Kesh::LuaFileEntry> entries;
    EXPECT_TRUE(t.GetFiles(entries));
    // A relative index does not give a usable reference; name the table by its absolute index. A
    // default-built reference likewise fails its reads.
    EXPECT_FALSE(Kesh::LuaTableRef(L, -1).GetInt("n", u));
    EXPECT_FALSE(Kesh::LuaTableRef().GetInt("n", u));

    // the integer-list pusher keeps values above 2^31 positive
    lua_settop(L, 0);
    Kesh::LuaPushUIntArray(L, {4294967295u, 1u});
    lua_rawgeti(L, 1, 1);
    // 4294967295 is 2^32 - 1; passing through a signed 32-bit integer would turn it into -1.
    EXPECT_EQ(lua_tointeger(L, -1), 4294967295LL);
    lua_settop(L, 0);
    // An empty list still pushes a table, of length 0.
    Kesh::LuaPushUIntArray(L, {});
    EXPECT_EQ(lua_rawlen(L, 1), 0u);
    lua_settop(L, 0);
}

// Output and errors of 8 MiB each, interleaved by one child, come back whole in both modes.
TEST_F(AsyncOps, ExecCapturesLargeInterleavedOutput)
{
    // The format pads to 4096 digits, and 2048 rounds give 8388608 bytes per stream. A pipe holds
    // far less, so a reader that drained one stream to its end before the other would block along
    // with the child. The results are error, exit code, output and error output.
    EXPECT_EQ(Run(R"(
        local cmd = "sh -c \"i=0; while [ $i -lt 2048 ]; do printf %04096d 0; printf %04096d 1 >&2; i=$((i+1)); done\""
        local out = string.rep(string.rep("0", 4096), 2048)
        local err = string.rep(string.rep("0", 4095) .. "1", 2048)
        local s, a = Both(async.AsyncExec, cmd, nil, nil, true)
        for _, r in ipairs({s, a}) do
          assert(r[1] == nil and r[2] == 0)
          assert(#r[3] == #out and r[3] == out)
          assert(#r[4] == #err and r[4] == err)
        end
        return #s[3]
    )"),
              "8388608");
}

} // namespace
