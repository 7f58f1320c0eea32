// The script heap persister through the engine's persist streams: round trips keep values,
// sharing and running coroutines; the bytes are the documented ones; damaged, truncated and
// crafted streams are refused with an error and leave a heap the collector can walk.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/data/luaPersist.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvChunk.h"
#include "lua/lvPersist.h"
#include "tests/Kesh/luaStateFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Permanents as a game builds them: the globals table and every native function reachable
// from it one level down, both ways.
const char s_szPrelude[] = R"(
__error_table__ = {}
__empty_function__ = function() return "empty" end
function MakePerms()
    local save, load = {}, {}
    local function add(v, k)
        if save[v] == nil and load[k] == nil then save[v] = k; load[k] = v end
    end
    add(_G, "_G")
    local names = {}
    for name in pairs(_G) do if type(name) == "string" then names[#names + 1] = name end end
    table.sort(names)
    for _, name in ipairs(names) do
        local v = rawget(_G, name)
        if type(v) == "function" then add(v, name)
        elseif type(v) == "table" and v ~= _G then
            local keys = {}
            for k in pairs(v) do if type(k) == "string" then keys[#keys + 1] = k end end
            table.sort(keys)
            for _, k in ipairs(keys) do
                if type(v[k]) == "function" then add(v[k], name .. "." .. k) end
            end
        end
    end
    return save, load
end
SAVEP, LOADP = MakePerms()
)";

// Copies the bytes out, so the result stays valid after the caller drops the block and can be cut,
// patched and compared freely.
Bytes PersistBlockBytes(Tamb::IBlock* b)
{
    const auto* p = static_cast<const uint8_t*>(b->GetData());
    return Bytes(p, p + b->GetSize());
}

// Each test sets the global ROOT, saves it with Save, and reads the result back through Load as
// the global LOADED. Both helpers clear the Lua stack before and after their work, so a test must
// keep what it needs in globals, not in stack slots, across a call.
class LuaPersistTest : public LuaStateTest
{
public:
    // Save and Load are protected, and a test body is a member of a derived class, which may not
    // call them through a plain LuaPersistTest pointer. These two public forwarders let the thread
    // body of the long list test do so.
    std::string SaveForThread(Bytes& out) { return Save(out); }
    std::string LoadForThread(const Bytes& in) { return Load(in); }

protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // The prelude builds the permanents last, so __empty_function__ is itself among them and
        // can be written by name. Functions and tables that a test makes later have no entry, so a
        // test that needs one adds it to SAVEP and LOADP by hand. When one function has two names,
        // the first in sorted order wins.
        ASSERT_EQ(Run(s_szPrelude), "");
    }

    // Saves global ROOT with the permanents in global SAVEP; "" or the error.
    std::string Save(Bytes& out, const char* szRoot = "ROOT", const char* szPerm = "SAVEP")
    {
        Tamb::BlockPtr block;
        Tamb::CreateMemBlock(block, 4096);
        std::string err;
        {
            // The inner scope releases the stream before the block is read below, so the copied
            // bytes are those of a finished stream.
            Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(block));
            lua_settop(L, 0);
            // The persister expects exactly this stack: the permanents at index 1 and the root at
            // index 2.
            lua_getglobal(L, szPerm);
            lua_getglobal(L, szRoot);
            const char* e = Kesh::PersistLuaState(L, s.Get());
            // A null result means success. The message is copied before the stack is cleared, so
            // it does not matter whether a value on that stack owns the text.
            err = e ? e : "";
            // The save must leave the stack as it found it, on the error paths as well as on
            // success.
            EXPECT_EQ(lua_gettop(L), 2);
            lua_settop(L, 0);
        }
        out = PersistBlockBytes(block.Get());
        return err;
    }
    // Loads bytes with the permanents in global LOADP into global LOADED; "" or the error.
    std::string Load(const Bytes& in, const char* szPerm = "LOADP")
    {
        Tamb::BlockPtr block;
        Tamb::CreateMemBlock(block, 4096);
        // The block gets its exact size before the stream is made, so a truncated input ends where
        // its bytes end and not at the 4096 given to CreateMemBlock.
        block->SetSize(in.size());
        // An empty vector may return a null data pointer, so the write is skipped and the stream
        // is built over a block of size 0.
        if (!in.empty())
            block->Write(0, in.data(), in.size());
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
        lua_settop(L, 0);
        lua_getglobal(L, szPerm);
        const char* e = Kesh::UnpersistLuaState(L, s.Get());
        std::string err = e ? e : "";
        // One value is pushed above the permanents whether the load worked or not: the loaded
        // root, or nil beside an error.
        EXPECT_EQ(lua_gettop(L), 2);
        if (!err.empty())
        {
            EXPECT_TRUE(lua_isnil(L, 2));
        }
        // After a failed load this stores nil, so LOADED cannot still hold the result of an
        // earlier load.
        lua_setglobal(L, "LOADED");
        lua_settop(L, 0);
        return err;
    }
    // The prefix tells which half failed, so a test can expect an error from one side alone, as in
    // "load: no way".
    std::string RoundTrip()
    {
        Bytes b;
        std::string e = Save(b);
        if (!e.empty())
            return "save: " + e;
        e = Load(b);
        return e.empty() ? "" : "load: " + e;
    }
    // A load that must fail: the collector still walks and frees everything it left.
    void ExpectRefused(const Bytes& in, const char* szWhy)
    {
        // The full collection after the failed load visits the objects it left half built. The
        // script run afterwards shows that the interpreter still works and that the load switched
        // the collector back on.
        std::string e = Load(in);
        EXPECT_NE(e, "") << szWhy;
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_EQ(Run("return collectgarbage('isrunning')"), "true") << szWhy;
    }
};

// The high nibble 1 marks a number and the low nibble selects its form. 1, 2 and 3 stand for 0, 1
// and -1, and 4 to 7 stand for 2 to 5. Larger values follow in 1, 2, 4 or 8 little-endian bytes:
// 300 is 0x012C, so it is written as 1A 2C 01. Form 9 holds a negative value plus 256, so FE is -2
// and 00 is -256. Fractions are floored before a form is chosen, so 2.7 becomes 2.
TEST_F(LuaPersistTest, NumbersUseTheShortestIntegerCode)
{
    struct Case
    {
        const char* root;
        Bytes bytes;
    } cases[] = {
        {"0", {0x11}},
        {"1", {0x12}},
        {"-1", {0x13}},
        {"5", {0x17}},
        {"6", {0x18, 0x06}},
        {"255", {0x18, 0xFF}},
        {"-2", {0x19, 0xFE}},
        {"-256", {0x19, 0x00}},
        {"300", {0x1A, 0x2C, 0x01}},
        {"-300", {0x1A, 0xD4, 0xFE}},
        {"70000", {0x1C, 0x70, 0x11, 0x01, 0x00}},
        {"2^31", {0x1E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"2.7", {0x14}},
        {"-2.5", {0x19, 0xFD}}, // floored to -3
        {"true", {0x02}},
        {"false", {0x03}},
        {"nil", {0x01}},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Run((std::string("ROOT = ") + c.root).c_str()), "");
        Bytes b;
        ASSERT_EQ(Save(b), "") << c.root;
        EXPECT_EQ(b, c.bytes) << c.root;
        // Here the load only has to succeed; the values themselves are compared in other tests,
        // and below for 2^31, the first integer that no longer fits a signed 32-bit field.
        ASSERT_EQ(Load(b), "") << c.root;
    }
    ASSERT_EQ(Run("ROOT = 2^31"), "");
    ASSERT_EQ(RoundTrip(), "");
    EXPECT_EQ(Run("return tostring(LOADED), LOADED == 2^31"), "2147483648,true");
}

// Identity has to survive as well as content: the loaded tables must point at each other, not at
// equal copies, and a table that contains itself must not send the walk round for ever.
TEST_F(LuaPersistTest, TablesKeepSharingAndCycles)
{
    ASSERT_EQ(Run("local a, b = {}, {} a.self = a a.other = b b.back = a ROOT = {a, b, a}"), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // the inner references are back-references
    int nRefs = 0;
    // Six fields lead to the two tables a and b. The first meeting of each writes the table, so
    // four back-references remain. The scan looks at every byte and not just at record starts,
    // which is why the check is a lower bound.
    for (uint8_t x : b)
        nRefs += (x & 0xF0) == 0x30;
    EXPECT_GE(nRefs, 3);
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("local a, b = LOADED[1], LOADED[2] return a.self == a, a.other == b, b.back == a, LOADED[3] == a, a ~= b"),
              "true,true,true,true,true");
}

TEST_F(LuaPersistTest, StringMetTwiceIsWrittenOnce)
{
    ASSERT_EQ(Run("ROOT = {'a long enough string', 'a long enough string'}"), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // [table n=2][nil metatable][string #1 ...][back-reference to number 2][end]
    const std::string s(b.begin(), b.end());
    // The first and the last match are at the same offset only if the text occurs once in the
    // stream.
    EXPECT_EQ(s.find("a long enough string"), s.rfind("a long enough string"));
    ASSERT_GE(b.size(), 4u);
    // The last byte is the end marker of the table, so the byte before it is the second element.
    // Its low nibble 4 is the short form of 2, as in the number codes.
    EXPECT_EQ(b[b.size() - 2], 0x34); // the table is number 1, the string number 2
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("return LOADED[1], LOADED[2]"), "a long enough string,a long enough string");
}

// The integer key 2 and the string key '2' must stay apart, so LOADED[2] is 20 while LOADED['2']
// is 5. The float 2.7 comes back as 2, because fractions do not survive a save.
TEST_F(LuaPersistTest, HolesFloatsAndStringKeys)
{
    ASSERT_EQ(Run("ROOT = {10, 20, 30, ['2'] = 5, x = 2.7} ROOT2 = {1, nil, 3}"), "");
    ASSERT_EQ(RoundTrip(), "");
    EXPECT_EQ(Run("return #LOADED, LOADED[2], LOADED['2'], tostring(LOADED.x)"), "3,20,5,2");
    ASSERT_EQ(Run("ROOT = ROOT2"), "");
    Bytes b;
    // The low nibble 5 of the table byte is the short form of 3, the length of the array part. A
    // hole inside that part is written as a plain nil, which does not end the table, since the
    // count says how many elements come first.
    ASSERT_EQ(Save(b), "");
    // n = 3: nil metatable, 1, nil, 3, end
    EXPECT_EQ(b, (Bytes{0x55, 0x01, 0x12, 0x01, 0x15, 0x01}));
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("return LOADED[1], LOADED[2], LOADED[3]"), "1,nil,3");
}

TEST_F(LuaPersistTest, ClosuresShareOnePrototypeAndUpvalue)
{
    ASSERT_EQ(Run(R"(
        local n = 0
        local fs = {}
        for i = 1, 2 do fs[i] = function(d) n = n + d return n, i end end
        ROOT = fs)"),
              "");
    // the second closure costs five bytes: its record, back-references to the prototype and
    // the shared upvalue, and its own upvalue i (0x60, 2)
    Bytes one, b;
    ASSERT_EQ(Run("ONE = {ROOT[1]}"), "");
    ASSERT_EQ(Save(one, "ONE"), "");
    ASSERT_EQ(Save(b), "");
    // Both tables have a one-byte head, whether they hold one closure or two, so the difference in
    // size is the cost of the second closure alone.
    EXPECT_EQ(b.size(), one.size() + 5);
    ASSERT_EQ(Load(b), "");
    // The calls run from left to right and share n: adding 5 gives 5, adding 0 through the other
    // closure still gives 5, adding 2 gives 7, and the first closure sees that 7. Only the last
    // call keeps both results, so the final 1 is its own i.
    EXPECT_EQ(Run("return LOADED[1](5), LOADED[2](0), LOADED[2](2), LOADED[1](0)"), "5,5,7,7,1");
}

// A __persist of true asks for the raw bytes to be saved along with the metatable. A userdata
// without a metatable gives no such instruction, so a table marked 'fake value' takes its place
// and the problem is recorded in __error_table__ instead of failing the save.
TEST_F(LuaPersistTest, UserdataByBytesOrAsPlaceholder)
{
    void* p = lua_newuserdata(L, 6);
    // The block has a zero in the middle and one at the end, so a copy that stopped at the first
    // zero would fail the comparison below.
    std::memcpy(p, "ab\0cd", 6);
    lua_createtable(L, 0, 2);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "__persist");
    lua_pushstring(L, "blob");
    lua_setfield(L, -2, "tag");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "UD");
    lua_newuserdata(L, 4);
    lua_setglobal(L, "BARE");
    ASSERT_EQ(Run("ROOT = {UD, BARE}"), "");
    ASSERT_EQ(RoundTrip(), "");
    lua_getglobal(L, "LOADED");
    lua_rawgeti(L, -1, 1);
    ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    EXPECT_EQ(lua_rawlen(L, -1), 6u);
    EXPECT_EQ(std::memcmp(lua_touserdata(L, -1), "ab\0cd", 6), 0);
    // The original is still held by the global UD, so the address of a real copy must differ.
    EXPECT_NE(lua_touserdata(L, -1), p);
    lua_settop(L, 0);
    EXPECT_EQ(Run("return getmetatable(LOADED[1]).tag, getmetatable(LOADED[1]).__persist, LOADED[2]['fake value']"),
              "blob,true,true");
    EXPECT_EQ(Run("return #__error_table__, __error_table__[1].error"),
              "1,userdata without a metatable cannot be persisted");
}

TEST_F(LuaPersistTest, NativeFunctionsTravelAsPermanents)
{
    ASSERT_EQ(Run("ROOT = print"), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // C7 is a permanent's name of length 5, and the name alone is enough, since LOADP turns it
    // back into the very same function.
    EXPECT_EQ(b, (Bytes{0xC7, 'p', 'r', 'i', 'n', 't'}));
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("return LOADED == print"), "true");

    // no permanent: recorded, and written as __empty_function__
    ASSERT_EQ(Run("SAVEP[string.rep] = nil ROOT = {string.rep}"), "");
    ASSERT_EQ(RoundTrip(), "");
    // A missing permanent does not fail the whole save: the slot loads as a function that can be
    // called, here returning "empty", and the reason is kept in __error_table__.
    EXPECT_EQ(Run("return LOADED[1](), #__error_table__, __error_table__[1].error"),
              "empty,1,Attempt to persist a C function");
}

// These errors end the save, unlike the recorded ones that leave a placeholder. Save itself checks
// the stack height; the loop checks that the collector runs again after the early exit.
TEST_F(LuaPersistTest, RaisedErrorsRestoreCollectorAndStack)
{
    struct Case
    {
        const char* setup;
        const char* error;
    } cases[] = {
        {"ROOT = coroutine.running()", "Can't persist currently running thread"},
        {"ROOT = {print} SAVEP[print] = {}", "A permanent key is not a string or number"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Run(c.setup), "");
        Bytes b;
        EXPECT_EQ(Save(b), c.error);
        EXPECT_EQ(Run("return collectgarbage('isrunning')"), "true");
    }
    // a stopped collector stays stopped
    ASSERT_EQ(Run("collectgarbage('stop') ROOT = {1}"), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("local r = collectgarbage('isrunning') collectgarbage('restart') return r"), "false");
}

// A low nibble of 0, B, D or F is not a size form, which gives "bad stream". The other inputs are
// readable but mean nothing as a root: an upvalue or prototype record is not a value, and 0x32
// refers to object 1 before any object has been read.
TEST_F(LuaPersistTest, BadFirstBytes)
{
    struct Case
    {
        Bytes bytes;
        const char* error;
    } cases[] = {
        {{0x60, 0x01}, "Failed"},   {{0xA0}, "Failed"},       {{0x10}, "bad stream"},
        {{0x1F}, "bad stream"},     {{0x1B, 0, 0, 0}, "bad stream"}, {{0x3D}, "bad stream"},
        {{0x32}, "Failed"},         {{0xC4, 'n', 'o', 'n', 'e'}, "Failed"}, {{}, ""},
    };
    for (const Case& c : cases)
    {
        std::string e = Load(c.bytes);
        if (*c.error)
            EXPECT_EQ(e, c.error);
        else
            EXPECT_NE(e, ""); // an empty stream fails with the stream's error
    }
}

TEST_F(LuaPersistTest, SuspendedCoroutineResumesWhereItStopped)
{
    // Two coroutines from the same function are brought to the same yield. One is saved and the
    // other is driven on to give the expected text, so the loaded copy is compared with real
    // execution.
    const char* setup = R"(
        function MakeCo()
            return coroutine.create(function(a)
                local x = a * 2
                local t = {x}
                local y = coroutine.yield(x)
                local z = x + y + #t
                coroutine.yield(z)
                for i = 1, 3 do z = z + coroutine.yield(i) end
                return z * 10
            end)
        end
        function Drive(co, ...)
            local out = {}
            for _, v in ipairs({...}) do
                local r = {coroutine.resume(co, v)}
                out[#out + 1] = tostring(r[1]) .. ":" .. tostring(r[2])
            end
            out[#out + 1] = coroutine.status(co)
            return table.concat(out, " ")
        end
        local co = MakeCo()
        coroutine.resume(co, 5)
        ROOT = co
        local ref = MakeCo()
        coroutine.resume(ref, 5)
        EXPECTED = Drive(ref, 7, 0, 1, 2, 3)
    )";
    ASSERT_EQ(Run(setup), "");
    ASSERT_EQ(RoundTrip(), "");
    EXPECT_EQ(Run("return coroutine.status(LOADED), LOADED ~= ROOT"), "suspended,true");
    // With a = 5, x is 10 and t has one element, so resuming with 7 yields 10 + 7 + 1 = 18. The 0
    // starts the loop, which yields 1, 2 and 3 while adding the 1, 2 and 3 passed in: 18 + 6 = 24,
    // and the return gives 240.
    EXPECT_EQ(Run("return Drive(LOADED, 7, 0, 1, 2, 3) == EXPECTED, EXPECTED"),
              "true,true:18 true:1 true:2 true:3 true:240 dead");
}

TEST_F(LuaPersistTest, SuspendedCoroutineKeepsItsPosition)
{
    // Each yield passes the line it stands on; a loaded copy must stand on the same one, and its
    // next step must be the one the original takes.
    struct KeepLines
    {
        int was = lua_keep_debug_info;
        KeepLines() { lua_keep_debug_info = 1; }
        ~KeepLines() { lua_keep_debug_info = was; }
    } keep;
    // Level 2 inside here() is the function that called it, and level 1 of a suspended coroutine
    // is the Lua function below the native yield. Both therefore name the line of the same yield.
    const char* setup = R"(
        function MakeCo()
            return coroutine.create(function()
                local function here() return debug.getinfo(2, "l").currentline end
                local n = 0
                n = n + coroutine.yield(here())
                for i = 1, 2 do
                    n = n + i
                    n = n * coroutine.yield(here())
                end
                if n > 0 then n = n - coroutine.yield(here()) end
                return n
            end)
        end
        function Line(co) return debug.getinfo(co, 1, "l").currentline end
    )";
    ASSERT_EQ(Run(setup), "");
    // The four steps stop at the four yields in turn: before the loop, in its first and second
    // rounds, and inside the final condition. In the last case n is 44, so resuming with 5 returns
    // 39.
    for (int steps = 1; steps <= 4; steps++)
    {
        std::string drive = "local co = MakeCo() local ok, line for s = 1, " + std::to_string(steps) +
                            " do ok, line = coroutine.resume(co, s) end ROOT = co YIELDLINE = line";
        ASSERT_EQ(Run(drive.c_str()), "") << steps;
        ASSERT_EQ(RoundTrip(), "") << steps;
        EXPECT_EQ(Run("return Line(LOADED) == YIELDLINE, Line(ROOT) == YIELDLINE"), "true,true") << steps;
        // Both coroutines advance by one step here, which is why every round starts from a new
        // one.
        EXPECT_EQ(Run("return select(2, coroutine.resume(LOADED, 5)) == select(2, coroutine.resume(ROOT, 5))"), "true")
            << steps;
    }
}

TEST_F(LuaPersistTest, SuspendedLoopFramesAtEveryPlacementResume)
{
    // A frame of a function with a loop may start a few slots above its arguments; suspended in
    // such a frame, placed 0..20 slots up, a coroutine saves, loads and goes on as it would have.
    for (int k = 0; k <= 20; k++)
    {
        std::string setup = "function MakeCo() return coroutine.create(function(a) ";
        for (int j = 0; j < k; j++)
            setup += "local p" + std::to_string(j) + " = " + std::to_string(j) + " ";
        // The added 1 keeps the call to walk from being a tail call, so the outer frame with its k
        // locals stays on the stack below walk's frame.
        setup += "local function walk(n, m) local s = 0 for i = 1, n do s = s + coroutine.yield(i) * m end return s end"
                 " return walk(a, 2) + 1 end) end"
                 " local co = MakeCo() coroutine.resume(co, 3) coroutine.resume(co, 10) ROOT = co";
        ASSERT_EQ(Run(setup.c_str()), "") << k;
        ASSERT_EQ(RoundTrip(), "") << k;
        // With n = 3 and m = 2, the second resume has already added 10 * 2 = 20. Resuming with 20
        // makes 60 and yields 3; resuming with 30 makes 120, and the outer function returns 121.
        EXPECT_EQ(Run("local a = {coroutine.resume(LOADED, 20)} local b = {coroutine.resume(LOADED, 30)}"
                      " return tostring(a[2]) .. ' ' .. tostring(b[2]) .. ' ' .. coroutine.status(LOADED)"),
                  "3 121 dead")
            << k;
    }
}

// The yields happen inside protected calls, so the saved coroutine must also carry what pcall and
// xpcall need to finish: the error raised after the load has to be caught by the pcall that was
// entered before the save.
TEST_F(LuaPersistTest, CoroutineInsidePcallRoundTrips)
{
    const char* setup = R"(
        function MakeCo()
            return coroutine.create(function()
                local ok, v = pcall(function()
                    local q = coroutine.yield("in pcall")
                    local r = coroutine.yield(q .. "!")
                    raise("boom " .. r)
                end)
                local ok2, w = xpcall(function() return coroutine.yield("in xpcall") + 1 end, debug.traceback)
                return tostring(ok) .. "/" .. tostring(v) .. "/" .. tostring(ok2) .. "/" .. tostring(w)
            end)
        end
        function Drive(co, ...)
            local out = {}
            for _, v in ipairs({...}) do
                local r = {coroutine.resume(co, v)}
                out[#out + 1] = tostring(r[1]) .. ":" .. tostring(r[2])
            end
            return table.concat(out, " ")
        end
        local co = MakeCo()
        coroutine.resume(co)
        ROOT = co
        local ref = MakeCo()
        coroutine.resume(ref)
        EXPECTED = Drive(ref, "a", "b", 41)
    )";
    ASSERT_EQ(Run(setup), "");
    ASSERT_EQ(RoundTrip(), "");
    // Resuming with 'a' yields "a!", 'b' raises "boom b" inside the pcall and runs on to the yield
    // in xpcall, and 41 makes that function return 42.
    EXPECT_EQ(Run("return Drive(LOADED, 'a', 'b', 41) == EXPECTED, EXPECTED"),
              "true,true:a! true:in xpcall true:false/boom b/true/42");
}

// A __persist function runs during the save and returns a closure. That closure travels in place
// of the table and is called during the load, and its result becomes the loaded value: 21 turns
// into 42. A __persist of any other unusable type gives a placeholder and a recorded error.
TEST_F(LuaPersistTest, RebuiltAndCustomObjects)
{
    ASSERT_EQ(Run(R"(
        local mt = {}
        mt.__persist = function(t) local v = t.v return function() return setmetatable({v = v * 2}, mt) end end
        ROOT = {setmetatable({v = 21}, mt), setmetatable({}, {__persist = 5})}
        )"),
              "");
    ASSERT_EQ(RoundTrip(), "");
    EXPECT_EQ(Run("return LOADED[1].v, LOADED[2]['fake value'], __error_table__[1].error"),
              "42,true,__persist meta-method of a table is not a function");
    // a rebuild closure that fails fails the load with its message
    ASSERT_EQ(Run("ROOT = setmetatable({}, {__persist = function() return function() raise('no way') end end})"), "");
    EXPECT_EQ(RoundTrip(), "load: no way");
}

// "custom" userdata write their own bytes into the stream and read them back.
TEST_F(LuaPersistTest, CustomUserdataUseTheStream)
{
    lua_register(L, "StreamWrite", [](lua_State* LL) -> int {
        auto* s = static_cast<Tamb::IPersistStream*>(lua_touserdata(LL, 1));
        size_t n = 0;
        const char* p = luaL_checklstring(LL, 2, &n);
        uint32_t len = uint32_t(n);
        // The stream call takes a non-const pointer because the same function serves reading and
        // writing; the cast is only for writing, where the text is the source. A nonzero result
        // means failure.
        if (s->PersistUInt32(&len) || s->PersistRaw(const_cast<char*>(p), len))
            return luaL_error(LL, "write failed");
        return 0;
    });
    lua_register(L, "StreamRead", [](lua_State* LL) -> int {
        auto* s = static_cast<Tamb::IPersistStream*>(lua_touserdata(LL, 1));
        uint32_t len = 0;
        // The length comes from the stream, so it is checked against the bytes that remain before
        // a buffer of that size is allocated.
        if (s->PersistUInt32(&len) || s->CheckReadable(len))
            return luaL_error(LL, "read failed");
        std::string buf(len, '\0');
        if (s->PersistRaw(buf.data(), len))
            return luaL_error(LL, "read failed");
        lua_pushlstring(LL, buf.data(), len);
        return 1;
    });
    // These objects were made after the prelude, so they need entries in both directions: SAVEP
    // maps the object to its name and LOADP maps the name to the object. Payload has weak keys, so
    // it holds data for a userdata without keeping it alive.
    ASSERT_EQ(Run(R"(
        Payload = setmetatable({}, {__mode = "k"})
        SAVEP[StreamWrite] = "StreamWrite" SAVEP[StreamRead] = "StreamRead" SAVEP[Payload] = "Payload"
        LOADP.StreamWrite = StreamWrite LOADP.StreamRead = StreamRead LOADP.Payload = Payload
    )"),
              "");
    lua_newuserdata(L, 8);
    lua_getglobal(L, "Payload");
    lua_pushvalue(L, -2);
    lua_pushstring(L, "abc");
    lua_settable(L, -3);
    lua_pop(L, 1);
    lua_setglobal(L, "U");
    ASSERT_EQ(Run("ROOT = {'before', U, 'after', U}"), "");
    // the metatable: set through the debug library, as scripts cannot set one on userdata
    ASSERT_EQ(Run("debug.setmetatable(U, (function() local mt = {__persist = 'custom'} "
                  "mt.__write = function(u, s) StreamWrite(s, 'payload:' .. Payload[u]) end "
                  "mt.__read = function(s) return {restored = StreamRead(s)} end return mt end)())"),
              "");
    ASSERT_EQ(RoundTrip(), "");
    // The element after the userdata shows that __read consumed exactly the bytes __write
    // produced. The fourth element shows that a custom object met twice is restored once, and its
    // result may be a table although a userdata was saved.
    EXPECT_EQ(Run("return LOADED[1], LOADED[2].restored, LOADED[3], LOADED[4] == LOADED[2]"),
              "before,payload:abc,after,true");
    // a failing __read fails the load with its message
    ASSERT_EQ(Run("getmetatable(U).__read = function() raise('unreadable') end"), "");
    EXPECT_EQ(RoundTrip(), "load: unreadable");
}

// An address has no meaning in another run, so only the type is kept. The pointer to the test
// object is merely a value known not to be null.
TEST_F(LuaPersistTest, LightUserdataLoadsAsNull)
{
    lua_pushlightuserdata(L, this);
    lua_setglobal(L, "LUD");
    ASSERT_EQ(Run("ROOT = {LUD}"), "");
    ASSERT_EQ(RoundTrip(), "");
    lua_getglobal(L, "LOADED");
    lua_rawgeti(L, -1, 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), nullptr);
    lua_settop(L, 0);
}

// A state with every kind of record, for the damage tests.
const char s_szRichState[] = R"(
    local shared = {1, 2, 'three'}
    local up = 10
    local function f(a) up = up + a return up, shared end
    local co = coroutine.create(function(x)
        local l = {x, shared}
        local ok, v = pcall(function() return coroutine.yield(x + up) end)
        local y = coroutine.yield(#l)
        return (v or 0) + y + f(0)
    end)
    coroutine.resume(co, 3)
    ROOT = {shared, f, co, 'text', {nested = {deeper = {f}}}, -70000, true}
    function Exercise(v)
        if type(v) ~= 'table' then return end
        for _, x in pairs(v) do
            if type(x) == 'function' then pcall(x, 1)
            elseif type(x) == 'thread' then
                for i = 1, 4 do pcall(coroutine.resume, x, i) end
                pcall(debug.traceback, x)
            end
        end
    end
)";

TEST_F(LuaPersistTest, TruncatedStreamsAreRefused)
{
    ASSERT_EQ(Run(s_szRichState), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // The complete stream must load, otherwise the refusals below would prove nothing about the
    // missing bytes. Every shorter prefix is then tried, including the empty one.
    ASSERT_EQ(Load(b), "");
    for (size_t n = 0; n < b.size(); n++)
        ExpectRefused(Bytes(b.begin(), b.begin() + n), "truncated");
}

TEST_F(LuaPersistTest, DamagedStreamsLoadOrFailButNeverCorrupt)
{
    ASSERT_EQ(Run(s_szRichState), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // a loaded coroutine cannot loop for ever: the hook stops every script run after a while
    lua_sethook(
        L, [](lua_State* LL, lua_Debug*) { luaL_error(LL, "budget"); }, LUA_MASKCOUNT, 20000);
    int nLoaded = 0, nRefused = 0;
    // Added modulo 256, these move a byte up or down by one, flip its top bit, or change the high
    // nibble to the next record kind while keeping the size form: 0x52 becomes 0x62.
    const uint8_t deltas[] = {1, 0xFF, 0x80, 0x10};
    for (size_t i = 0; i < b.size(); i++)
    {
        for (uint8_t d : deltas)
        {
            Bytes m = b;
            m[i] = uint8_t(m[i] + d);
            if (Load(m).empty())
            {
                nLoaded++;
                // The result is ignored because a damaged function or coroutine may well raise an
                // error. What matters is that running it and collecting afterwards do not bring
                // the process down.
                Run("Exercise(LOADED)");
            }
            else
            {
                nRefused++;
            }
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
    }
    lua_sethook(L, nullptr, 0, 0);
    TakeLuaErrors();
    // Both outcomes must occur: if every change were refused, the loaded objects would never have
    // been exercised, and if none were, the error paths would not have run.
    EXPECT_GT(nRefused, 0);
    EXPECT_GT(nLoaded, 0);
    EXPECT_EQ(Run("return collectgarbage('isrunning')"), "true");
}

TEST_F(LuaPersistTest, CraftedRecordsAreRefused)
{
    // a closure with its upvalue count changed
    ASSERT_EQ(Run("local u = 1 ROOT = function() return u end"), "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    // The low nibble 2 is the short form of 1, the closure's single upvalue. Changing just this
    // byte leaves the prototype and the upvalue in the stream as they were, so the count disagrees
    // with them.
    ASSERT_EQ(b[0], 0x82);
    Bytes m = b;
    m[0] = 0x83;
    ExpectRefused(m, "upvalue count");
    // its code no longer ends with a return: [0x82][0xA0][3 bytes][2 shorts][count][code...]
    m = b;
    ASSERT_EQ(m[1], 0xA0);
    const size_t countAt = 1 + 1 + 3 + 4;
    ASSERT_EQ(m[countAt] & 0xF0, 0x10);
    // The count uses the number codes: below 8 the nibble less 2 is the value, so 0x15 gives 3;
    // otherwise the value is in the next byte. This shortcut covers counts from 2 to 5 and counts
    // that fit one byte, which is enough for this small function.
    int64_t sizecode = (m[countAt] & 0x0F) >= 8 ? m[countAt + 1] : (m[countAt] & 0x0F) - 2;
    const size_t codeAt = countAt + ((m[countAt] & 0x0F) >= 8 ? 2 : 1);
    ASSERT_GT(sizecode, 0);
    // An instruction takes 4 bytes, so with three of them the last starts at codeAt + 8. Clearing
    // its first byte replaces the opcode, and execution could then run past the end of the code.
    m[codeAt + 4 * (sizecode - 1)] = 0; // OP_MOVE
    ExpectRefused(m, "code without return");
    EXPECT_NE(Load(m).find("corrupted"), std::string::npos);

    // Sizes are claims made by the stream and need not match what follows. The bytes 2C 00 00 00
    // 40 announce a string of 1073741824 characters with one character behind them, and 8E
    // followed by 00 01 announces 256 upvalues.
    struct Case
    {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"counts past the stream", {0x5E, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0x01}},
        {"a string longer than the stream", {0x2C, 0x00, 0x00, 0x00, 0x40, 'a'}},
        {"a userdata longer than the stream", {0x7C, 0x00, 0x00, 0x10, 0x00}},
        {"a back-reference to nothing", {0x52, 0x01, 0x81, 0x31, 0x01}},
        {"a back-reference to a prototype as a value",
         {0x52, 0x01, 0x81, 0xA0, 0, 0, 2, 0, 0, 0, 0, 0x12, 0x26, 0, 0x80, 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x33,
          0x11, 0x01}},
        {"a prototype that contains itself",
         {0x81, 0xA0, 0, 0, 2, 0, 0, 0, 0, 0x12, 0x26, 0, 0x80, 0, 0x11, 0x12, 0x32, 0x11, 0x11, 0x11, 0x11}},
        {"a table constant", {0x81, 0xA0, 0, 0, 2, 0, 0, 0, 0, 0x12, 0x26, 0, 0x80, 0, 0x12, 0x51, 0x01, 0x01}},
        {"a thread stack beyond the limit", {0x9C, 0x00, 0x00, 0x00, 0x10}},
        {"a thread with more slots than stack", {0x98, 30, 0x18, 30}},
        {"a thread whose base frame is not at slot 0",
         {0x98, 30, 0x12, 0x01, 0x00, 0x11, 0x12, 0x12, 0x17, 0x00, 0x00, 0x00, 0x13}},
        {"an upvalue back-reference to a closure",
         {0x82, 0xA0, 0, 0, 2, 0, 0, 0, 0, 0x12, 0x26, 0, 0x80, 0, 0x11, 0x11, 0x12, 1, 0, 0x11, 0x11, 0x11, 0x11, 0x31}},
        {"more upvalues than the VM allows", {0x8E, 0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectRefused(c.bytes, c.why);
}

TEST_F(LuaPersistTest, ThreadRecordsMustFitTheVm)
{
    // a valid suspended coroutine, then its frame fields pushed out of range one by one
    ASSERT_EQ(Run("ROOT = coroutine.create(function(a) local b = coroutine.yield(a) return b end) coroutine.resume(ROOT, 1)"),
              "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    ASSERT_EQ(Load(b), "");
    EXPECT_EQ(Run("return coroutine.resume(LOADED, 9)"), "true,9");
    // Every count of the record raised to 200 one at a time: a slot index past the stack, a
    // frame out of order, a pc outside the code. None may load as a resumable thread that
    // crashes.
    lua_sethook(
        L, [](lua_State* LL, lua_Debug*) { luaL_error(LL, "budget"); }, LUA_MASKCOUNT, 20000);
    for (size_t i = 1; i < b.size(); i++)
    {
        // Picks the bytes that look like one-byte number codes. The scan does not follow record
        // borders, so it may also hit bytes inside the code or a string, which simply adds more
        // kinds of damage.
        if ((b[i] & 0xF0) != 0x10 || (b[i] & 0x0F) >= 8)
            continue;
        // The short code is replaced by the one-byte form holding 200, so 0x15 becomes 18 C8. The
        // stream grows by one byte, and everything after the changed count keeps its own form.
        Bytes m(b.begin(), b.begin() + i);
        m.push_back(0x18);
        m.push_back(200);
        m.insert(m.end(), b.begin() + i + 1, b.end());
        if (Load(m).empty())
            Run("for i = 1, 3 do pcall(coroutine.resume, LOADED, i) end pcall(debug.traceback, LOADED)");
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    lua_sethook(L, nullptr, 0, 0);
    TakeLuaErrors();
}

// The list nests 100000 tables through their next fields. With a stack of 1048576 bytes, a walk
// that recursed natively for each node would have about 10 bytes per level, so both the save and
// the load must manage without that.
TEST_F(LuaPersistTest, LongListOnTheGameThreadStack)
{
    ASSERT_EQ(Run("local head for i = 1, 100000 do head = {next = head, i = i} end ROOT = head"), "");
    Bytes b;
    // on a 1 MiB native stack, as the game thread's
    struct Ctx
    {
        LuaPersistTest* t;
        Bytes* b;
        std::string save, load;
    } ctx{this, &b, "", ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t th;
    auto body = [](void* p) -> void* {
        auto* c = static_cast<Ctx*>(p);
        c->save = c->t->SaveForThread(*c->b);
        // The load is tried only after a good save; after a failed one its empty message means
        // nothing, which is why the save result is asserted first.
        c->load = c->save.empty() ? c->t->LoadForThread(*c->b) : "";
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&th, &attr, body, &ctx), 0);
    // The Lua state and ctx belong to the new thread until it is joined. Nothing here may touch
    // either before this point.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(ctx.save, "");
    ASSERT_EQ(ctx.load, "");
    // The list is built from the tail, so its head has i = 100000 and the last node reached has i
    // = 1.
    EXPECT_EQ(Run("local n, last = 0 local t = LOADED while t do n = n + 1 last = t.i t = t.next end return n, last"),
              "100000,1");
}

// The bound is checked on each side separately. A save refuses such a value, so the input for the
// load is built by hand.
TEST_F(LuaPersistTest, NestingPastTheBoundFails)
{
    const int depth = LUA_PERSIST_MAXDEPTH + 10;
    ASSERT_EQ(Run((std::string("local head for i = 1, ") + std::to_string(depth) +
                   " do head = {head} end ROOT = head")
                      .c_str()),
              "");
    Bytes b;
    EXPECT_EQ(Save(b), "persisted value nested too deeply");
    // the same nesting crafted: {{{...}}}
    Bytes m;
    // Each level is a table with one element and a nil metatable. One nil then serves as the
    // innermost element, and every level is closed by its end marker, so a depth of 2 would be 52
    // 01 52 01 01 01 01.
    for (int i = 0; i < depth; i++)
        m.insert(m.end(), {0x52, 0x01});
    m.push_back(0x01);
    for (int i = 0; i < depth; i++)
        m.push_back(0x01);
    EXPECT_EQ(Load(m), "persisted value nested too deeply");
    EXPECT_EQ(Run("return collectgarbage('isrunning')"), "true");
}

// The closure runs in the middle of the load. Level 1 is the closure itself, so it starts at level
// 2 and sets the temporaries of its callers to false, then forces a collection to free whatever
// only they held. The second element of ROOT is still to come, so the load must carry on with its
// own values afterwards.
TEST_F(LuaPersistTest, ScriptsCannotReachTheWalksOwnValues)
{
    // A rebuild closure that overwrites every temporary of the native frames below it.
    ASSERT_EQ(Run(R"(
        local function clobber()
            for level = 2, 12 do
                for n = 1, 6 do
                    local name = debug.getlocal(level, n)
                    if name and name:find("temporary") then debug.setlocal(level, n, false) end
                end
            end
            collectgarbage()
            return {}
        end
        ROOT = {setmetatable({}, {__persist = function() return clobber end}), {1, 2, 3}}
    )"),
              "");
    Bytes b;
    ASSERT_EQ(Save(b), "");
    std::string e = Load(b);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Either outcome is accepted, a finished load or a plain refusal, as long as the heap can
    // still be collected.
    EXPECT_TRUE(e.empty() || e == "Failed") << e;
}

} // namespace
