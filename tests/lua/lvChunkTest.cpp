// Precompiled chunks: round trips, the exact header, refusal of foreign, cut and forged chunks.
#include "lvTestLib.h"

#include "lua/lvChunk.h"
#include "lua/lvGC.h"
#include "lua/lvLex.h"
#include "lua/lvOpcodes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The writer is handed the dump piece by piece and appends each to the string behind `ud`.
// Returning 0 tells the dumper to go on.
int AppendWriter(lua_State*, const void* p, size_t sz, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

// Restores the process-wide flags a test changes.
struct Flags {
    // The current values are taken when the object is built and written back by the destructor. As
    // a member of the fixture it restores them even when a failed assertion leaves the test early.
    int be = lua_dump_big_endian, dbg = lua_keep_debug_info;
    ~Flags() {
        lua_dump_big_endian = be;
        lua_keep_debug_info = dbg;
    }
};

// Dump compiles text and returns its bytes, Load turns bytes into a function on top of the stack,
// and Call runs that function and removes it. A test that loads without calling has to pop the
// function itself.
class ChunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { lua_close(L); }

    // Compiles `code` and dumps its main function.
    std::string Dump(const char* code, int strip) {
        EXPECT_EQ(lv_loadbuffer(L, code, std::strlen(code), "=test"), LUA_OK);
        std::string out;
        // The function stays on the stack during the dump, which keeps its prototype from being
        // collected, and is popped only afterwards.
        EXPECT_EQ(lua_dump_chunk(L, lv_clLvalue(L->top - 1)->p, AppendWriter, &out, strip), 0);
        L->top--;
        return out;
    }
    // Loads a chunk; returns "" and leaves the function on top, or the error message.
    std::string Load(const std::string& bytes, const char* name = "=bin") {
        int status = lv_loadbuffer(L, bytes.data(), bytes.size(), name, "b");
        if (status == LUA_OK) return "";
        EXPECT_EQ(status, LUA_ERRSYNTAX);
        std::string msg = lv_isstring(L->top - 1) ? lv_svalue(L->top - 1) : "?";
        L->top--;
        // An empty message is replaced, because an empty return value already stands for success.
        return msg.empty() ? "<empty>" : msg;
    }
    // Calls the function on top; results joined like lvTestRun.
    std::string Call() {
        // The position is kept as an offset, since the call may reallocate the stack. Results
        // start in the slot of the called function, so the same offset later gives the first
        // result, and setting `top` to it drops everything the call left.
        ptrdiff_t base = lv_savestack(L, L->top - 1);
        int status = lv_pcall(L, 0, LUA_MULTRET);
        lua_Value* first = lv_restorestack(L, base);
        std::string out;
        if (status != LUA_OK) {
            out = "ERR: " + lvTestToString(L, L->top - 1);
        } else {
            for (lua_Value* p = first; p < L->top; p++) out += (p != first ? "," : "") + lvTestToString(L, p);
        }
        L->top = first;
        return out;
    }
    lua_Proto* TopProto() { return lv_clLvalue(L->top - 1)->p; }

    lvTestAlloc alloc;
    lua_State* L = nullptr;
    Flags flags;
};

// These lengths lie on either side of the point where the encoding of a string's size changes, as
// StringSizeEncoding shows.
const std::string k253(253, 'a'), k254(254, 'b');

TEST_F(ChunkTest, RoundTripRunsLikeTheSource) {
    const std::string longStrings = "local a = '" + k253 + "' local b = '" + k254 + "' return #a, #b, a == b, a .. 'c' == '" + k253 + "c'";
    const char* scripts[] = {
        "return 1, 2.5, -7, 1e300, 'x', true, false, nil",
        "local t = {} for i = 1, 120 do t[i] = i * i end local s = 0 for i = 1, #t do s = s + t[i] end return s",
        "local function counter() local n = 0 return function() n = n + 1 return n end end "
        "local c = counter() c() c() return c(), counter()()",
        "local function f(...) local a, b = ... return select('#', ...), a, b end return f(4, 5, 6)",
        "local t = {1, 2, 3, x = 'y', [10] = 'z'} return #t, t.x, t[10]",
        "local s = 'a' .. 'b' .. 1 .. 2.0 return s, 7 // 2, 7 / 2, 2 ^ 10, 5 % 3",
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(15)",
        "local x = 0 while true do x = x + 1 if x > 9 then break end end repeat x = x - 2 until x < 0 return x",
        longStrings.c_str(),
    };
    for (const char* src : scripts) {
        const std::string expect = lvTestRun(L, src);
        // Without this check, a script that fails with the same message both ways would pass as a
        // successful round trip.
        ASSERT_EQ(expect.rfind("ERR", 0), std::string::npos) << src << " -> " << expect;
        for (int strip = 0; strip <= 1; strip++) {
            for (int keep = 0; keep <= 1; keep++) {
                // Set before Dump, because the flag is in force both while the source is compiled
                // and while the chunk is loaded back.
                lua_keep_debug_info = keep;
                ASSERT_EQ(Load(Dump(src, strip)), "") << src;
                EXPECT_EQ(Call(), expect) << src << " strip " << strip << " keep " << keep;
            }
        }
    }
}

TEST_F(ChunkTest, HeaderBytesAreExact) {
    const unsigned char little[31] = {0x1B, 'L', 'u', 'a', 0x53, 0x00, 0x19, 0x93, 0x0D, 0x0A, 0x1A,
                                      0x0A, 4, 4, 8, 0x78, 0x56, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0x28, 0x77, 0x40};
    std::string d = Dump("return 1", 0);
    // The bytes up to index 31 are read below, so the dump must be longer than that before they
    // are touched.
    ASSERT_GT(d.size(), 32u);
    EXPECT_EQ(0, std::memcmp(d.data(), little, 31));
    EXPECT_EQ(d[31], 1) << "main function of a text chunk has one upvalue (_ENV)";

    lua_dump_big_endian = 1;
    std::string be = Dump("return 1", 0);
    const unsigned char tail[16] = {0, 0, 0, 0, 0, 0, 0x56, 0x78, 0x40, 0x77, 0x28, 0, 0, 0, 0, 0};
    ASSERT_GT(be.size(), 32u);
    // The first 15 bytes do not depend on the byte order. The 16 after them are two 8-byte fields,
    // and each appears in `tail` with its bytes reversed.
    EXPECT_EQ(0, std::memcmp(be.data(), little, 15));
    EXPECT_EQ(0, std::memcmp(be.data() + 15, tail, 16));
    // A chunk in the other byte order is refused, not converted, so such a dump is only of use on
    // a machine of that order.
    EXPECT_EQ(Load(be), "bin: endianness mismatch in precompiled chunk");
}

// The stored size is the length plus one. For 253 characters that is 254, which fits in one byte.
// For 254 it is 255, the value that announces a longer form, so 0xFF is followed by the size in
// four bytes: 255, 0, 0, 0.
TEST_F(ChunkTest, StringSizeEncoding) {
    std::string d = Dump(("return '" + k253 + "', '" + k254 + "'").c_str(), 1);
    EXPECT_NE(d.find(std::string(1, char(254)) + k253), std::string::npos);
    const char big[5] = {char(0xFF), char(255), 0, 0, 0};
    EXPECT_NE(d.find(std::string(big, 5) + k254), std::string::npos);
}

TEST_F(ChunkTest, StripAndDebugInfo) {
    const char* src = "local up = 1\nlocal function f(a)\n  local b = a + up\n  return b\nend\nreturn f(2)";
    struct Case { int strip, keep; bool hasDebug; const char* source; };
    // Debug data survives only when it was neither stripped nor switched off. The source differs
    // between the two: a stripped chunk loaded with the flag on has none at all, while with the
    // flag off it is an empty string, stripped or not.
    const Case cases[] = {{0, 1, true, "=test"}, {1, 1, false, nullptr}, {0, 0, false, ""}, {1, 0, false, ""}};
    for (const Case& c : cases) {
        lua_keep_debug_info = c.keep;
        ASSERT_EQ(Load(Dump(src, c.strip)), "");
        // Both the main function and the nested one are checked, as debug data is stored per
        // function. The pointers are good only while the closure is on the stack, so Call comes
        // after all the checks.
        const lua_Proto* protos[2] = {TopProto(), TopProto()->p[0]};
        for (const lua_Proto* p : protos) {
            const lua_String* src = p->source;   // packed record: copy, never bind
            if (c.source == nullptr) {
                EXPECT_EQ(src, nullptr);
            } else {
                ASSERT_NE(src, nullptr);
                EXPECT_STREQ(lv_getstr(src), c.source);
            }
            EXPECT_EQ(p->sizelineinfo > 0, c.hasDebug);
            EXPECT_EQ(p->sizelocvars > 0, c.hasDebug);
            EXPECT_EQ(p->upvalues[0].name != nullptr, c.hasDebug);
        }
        EXPECT_EQ(Call(), "3");
    }
    // a stripped dump writes no source and zero debug counts
    std::string d = Dump("return 1", 1);
    // The byte after the main upvalue count is the size of the source name, and 0 means there is
    // none. The last 12 bytes are three 4-byte counts: lines, local variables and upvalue names.
    EXPECT_EQ(d[32], 0);
    EXPECT_EQ(d.substr(d.size() - 12), std::string(12, '\0'));
}

TEST_F(ChunkTest, HeaderRefusals) {
    const std::string good = Dump("return 1", 0);
    struct Case { size_t at; char value; const char* msg; };
    const Case cases[] = {
        {3, 'b', "not a"},         {4, 0x52, "version mismatch in"}, {5, 1, "format mismatch in"},
        {9, 0x0B, "corrupted"},    {12, 8, "int size mismatch in"}, {13, 8, "Instruction size mismatch in"},
        {14, 4, "double size mismatch in"}, {15, 0x79, "endianness mismatch in"}, {30, 0x41, "float format mismatch in"},
    };
    // Each case changes a single byte of a good chunk, so the message depends on that byte alone.
    // The value at 12, for example, is the size of an int: 8 in place of 4 gives the int size
    // mismatch.
    for (const Case& c : cases) {
        std::string bad = good;
        bad[c.at] = c.value;
        EXPECT_EQ(Load(bad), std::string("bin: ") + c.msg + " precompiled chunk") << c.at;
    }
    // names as messages give them
    EXPECT_EQ(Load(good.substr(0, 10), "@file.luac"), "file.luac: truncated precompiled chunk");
    // A name without a leading '@' or '=' is shown as it is, and one that begins like a binary
    // chunk is replaced by a general description, so raw bytes do not end up in the message.
    EXPECT_EQ(Load(good.substr(0, 10), "plain"), "plain: truncated precompiled chunk");
    EXPECT_EQ(Load(good.substr(0, 10), "\x1bLua"), "binary string: truncated precompiled chunk");
    // text mode refuses a binary chunk
    EXPECT_NE(lv_loadbuffer(L, good.data(), good.size(), "=m", "t"), LUA_OK);
    L->top--;
}

TEST_F(ChunkTest, EveryCutIsTruncated) {
    const std::string good = Dump("local t = {'abc', 1.5, 2} local function g(x) return x, t end return g(3)", 0);
    // Starts at 1, where only the byte that marks a binary chunk is left, and ends one byte short
    // of the whole. Every cut must give the same message, with no other check reporting first on
    // incomplete data. ASSERT stops at the first length that fails.
    for (size_t n = 1; n < good.size(); n++)
        ASSERT_EQ(Load(good.substr(0, n)), "bin: truncated precompiled chunk") << n;
    EXPECT_EQ(Load(good), "");
    L->top--;
}

// ---- hand-built chunks --------------------------------------------------------------------

struct Fn {
    // The defaults describe a function that loads, so a test changes only the field it wants to
    // forge.
    uint8_t params = 0, vararg = 2, maxstack = 2;
    std::vector<lua_Instruction> code{CREATE_ABC(OP_RETURN, 0, 1, 0)};
    std::string kbytes;   // raw constant records
    // Kept apart from `kbytes`, so that the count can claim more constants than there are records.
    int nk = 0;
    std::vector<std::pair<uint8_t, uint8_t>> upv;
    std::vector<Fn> protos;
    int nlines = -1;      // -1: one per instruction
    int nupnames = 0;
    // INT32_MIN serves as the marker because smaller negative numbers such as -2 are themselves
    // counts to be tested.
    int32_t codeCount = INT32_MIN;   // forged count unless INT32_MIN
};

// Writes the machine's own byte order, which agrees with the header since that comes from a dump
// made with the same order.
void PutInt(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Writes the fields in the order the loader reads them; a field out of place would shift
// everything after it and test something else. Nested functions are written in full between the
// upvalue descriptors and the line information.
void PutFn(std::string& s, const Fn& f) {
    s += char(0);   // no source
    PutInt(s, 0);
    PutInt(s, 0);
    s += char(f.params);
    s += char(f.vararg);
    s += char(f.maxstack);
    PutInt(s, f.codeCount != INT32_MIN ? f.codeCount : int32_t(f.code.size()));
    for (lua_Instruction i : f.code) s.append(reinterpret_cast<const char*>(&i), 4);
    PutInt(s, f.nk);
    s += f.kbytes;
    PutInt(s, int32_t(f.upv.size()));
    for (auto [in, idx] : f.upv) s += {char(in), char(idx)};
    PutInt(s, int32_t(f.protos.size()));
    for (const Fn& p : f.protos) PutFn(s, p);
    int nl = f.nlines < 0 ? int(f.code.size()) : f.nlines;
    PutInt(s, nl);
    for (int i = 0; i < nl; i++) PutInt(s, 1);
    PutInt(s, 0);
    PutInt(s, f.nupnames);
    for (int i = 0; i < f.nupnames; i++) s += char(0);
}

// The first 31 bytes are taken from a genuine dump, so the header checks pass and a refusal must
// come from the body. Byte 31 repeats the number of upvalue descriptors of the main function.
std::string Chunk(const std::string& header, const Fn& main) {
    std::string s = header.substr(0, 31);
    s += char(main.upv.size());
    PutFn(s, main);
    return s;
}

// With the default of 2 only registers 0 and 1 exist, so an operand of 2 is the first one out of
// range.
Fn Body(std::vector<lua_Instruction> code, uint8_t maxstack = 2) {
    Fn f;
    f.code = std::move(code);
    f.maxstack = maxstack;
    return f;
}

TEST_F(ChunkTest, ForgedChunksAreRefused) {
    const std::string header = Dump("return 1", 0);
    const lua_Instruction ret = CREATE_ABC(OP_RETURN, 0, 1, 0);
    auto withK = [](Fn f, std::string k, int n) { f.kbytes = std::move(k); f.nk = n; return f; };
    auto withUp = [](Fn f, std::vector<std::pair<uint8_t, uint8_t>> u) { f.upv = std::move(u); return f; };
    auto nest = [](Fn f, Fn child) { f.protos.push_back(std::move(child)); return f; };

    Fn deep;
    // Each round wraps the previous function in a new one that creates it as its closure 0, until
    // the nesting is deeper than LUAI_MAXCCALLS.
    for (int i = 0; i < LUAI_MAXCCALLS + 5; i++) deep = nest(Body({CREATE_ABx(OP_CLOSURE, 0, 0), ret}), deep);

    struct Case { const char* what; Fn f; const char* detail; };
    // A jump counts from the next instruction: from 0, an offset of 5 leads to 6 and -2 leads to
    // -1, both outside two instructions. The numeric loop needs registers 0 to 3 but has three.
    // The generic loop gets 8 registers, so that its missing loop instruction is what is reported.
    // In "open below" the open results start at register 0, under the called function in register
    // 1.
    const Case cases[] = {
        {"register", Body({CREATE_ABC(OP_MOVE, 2, 0, 0), ret}), "register out of range"},
        {"loadnil range", Body({CREATE_ABC(OP_LOADNIL, 1, 1, 0), ret}), "register out of range"},
        {"constant", Body({CREATE_ABx(OP_LOADK, 0, 0), ret}), "constant out of range"},
        {"rk constant", withK(Body({CREATE_ABC(OP_ADD, 0, lua_RKASK(1), 0), ret}), std::string(1, 0), 1), "constant out of range"},
        {"upvalue", Body({CREATE_ABC(OP_GETUPVAL, 0, 0, 0), ret}), "upvalue out of range"},
        {"settabup", Body({CREATE_ABC(OP_SETTABUP, 3, 0, 0), ret}), "upvalue out of range"},
        {"closure", Body({CREATE_ABx(OP_CLOSURE, 0, 0), ret}), "function out of range"},
        {"jump", Body({CREATE_AsBx(OP_JMP, 0, 5), ret}), "jump out of range"},
        {"jump back", Body({CREATE_AsBx(OP_JMP, 0, -2), ret}), "jump out of range"},
        {"forloop", Body({CREATE_AsBx(OP_FORPREP, 0, 0), ret}, 3), "register out of range"},
        {"test", Body({CREATE_ABC(OP_TEST, 0, 0, 0), ret}), "test without jump"},
        {"tforcall", Body({CREATE_ABC(OP_TFORCALL, 0, 0, 1), ret}, 8), "generic for without loop"},
        {"loadkx", withK(Body({CREATE_ABC(OP_LOADKX, 0, 0, 0), ret}), std::string(1, 0), 1), "missing extra argument"},
        {"no return", Body({CREATE_ABC(OP_MOVE, 0, 1, 0)}), "code does not end with a return"},
        {"empty code", Body({}), "code does not end with a return"},
        {"opcode", Body({CREATE_ABC(lua_OpCode(60), 0, 0, 0), ret}), "unknown opcode"},
        {"open return", Body({CREATE_ABC(OP_RETURN, 0, 0, 0)}), "open results without a producer"},
        {"open call", Body({CREATE_ABC(OP_CALL, 1, 0, 1), ret}), "open results without a producer"},
        {"open unused", Body({CREATE_ABC(OP_VARARG, 0, 0, 0), ret}), "open results not used"},
        {"open below", Body({CREATE_ABC(OP_VARARG, 0, 0, 0), CREATE_ABC(OP_CALL, 1, 0, 1), ret}, 4), "open results out of range"},
        {"concat", Body({CREATE_ABC(OP_CONCAT, 0, 1, 1), ret}), "bad concatenation range"},
        {"newtable", Body({CREATE_ABC(OP_NEWTABLE, 0, 511, 0), ret}), "table size out of range"},
        {"params", [] { Fn f; f.params = 3; return f; }(), "more parameters than registers"},
        {"const tag", withK(Body({ret}), std::string(1, 9), 1), "unknown constant type"},
        {"null string", withK(Body({ret}), std::string{char(4), char(0)}, 1), "missing string constant"},
        {"upvalue names", [] { Fn f; f.nupnames = 1; return f; }(), "more upvalue names than upvalues"},
        {"line info", [] { Fn f; f.nlines = 3; return f; }(), "line info size"},
        {"nested upvalue", nest(Body({ret}), withUp(Body({ret}), {{1, 2}})), "upvalue descriptor out of range"},
        {"nested enclosing", nest(Body({ret}), withUp(Body({ret}), {{0, 0}})), "upvalue descriptor out of range"},
        {"negative count", [] { Fn f; f.codeCount = -2; return f; }(), "code size"},
        {"deep nesting", deep, "functions nested too deeply"},
    };
    for (const Case& c : cases) {
        std::string msg = Load(Chunk(header, c.f));
        // The fixed start of the message and the detail are looked for separately, so a chunk
        // refused for a different reason does not count as a pass.
        EXPECT_NE(msg.find("bin: corrupted precompiled chunk ("), std::string::npos) << c.what << ": " << msg;
        EXPECT_NE(msg.find(c.detail), std::string::npos) << c.what << ": " << msg;
    }
    // the main upvalue count must match the main function's descriptors
    std::string s = Chunk(header, withUp(Body({ret}), {{1, 0}}));
    // Byte 31 now claims three upvalues while the function still carries one descriptor.
    s[31] = 3;
    EXPECT_NE(Load(s).find("main upvalue count"), std::string::npos);
    // a well-formed hand-built chunk loads and runs
    ASSERT_EQ(Load(Chunk(header, withK(Body({CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABC(OP_RETURN, 0, 2, 0)}),
                                       std::string{char(19), 42, 0, 0, 0, 0, 0, 0, 0}, 1))), "");
    // The constant is tag 19 followed by 42 in eight bytes, lowest first. LOADK puts it into
    // register 0, and a RETURN with B = 2 returns B - 1 = 1 value.
    EXPECT_EQ(Call(), "42");
}

TEST_F(ChunkTest, ForgedCountsDoNotAllocateAhead) {
    const std::string header = Dump("return 1", 0);
    Fn f;
    f.codeCount = 0x7FFFFFFF;   // claims 8 GiB of code, holds a few bytes
    // Taken before the load, so that memory sized by the claimed count and still held by the state
    // would show. The allowed growth is 1 MiB, far below the claim.
    size_t before = alloc.live;
    EXPECT_EQ(Load(Chunk(header, f)), "bin: truncated precompiled chunk");
    EXPECT_LT(alloc.live, before + (size_t(1) << 20));
    // a constant count of 2^31-1 followed by nothing
    Fn g;
    g.nk = 0x7FFFFFFF;
    EXPECT_EQ(Load(Chunk(header, g)), "bin: truncated precompiled chunk");
    // a long string that claims 2 GiB
    Fn h;
    h.nk = 1;
    // After the string tag, 0xFF announces a four-byte size, here 0x7FFFFFFF, but only three
    // characters are supplied before the rest of the function.
    h.kbytes = std::string{char(4), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0x7F} + "abc";
    EXPECT_EQ(Load(Chunk(header, h)), "bin: truncated precompiled chunk");
}

TEST_F(ChunkTest, ListStoreIntoNonTableIsAnError) {
    const std::string header = Dump("return 1", 0);
    // LOADNIL clears registers 0 and 1, then SETLIST stores register 1 into the "table" in
    // register 0, which is nil. All operands are in range, so the chunk loads; what a register
    // holds is known only when it runs, and there the store must raise an error.
    Fn f = Body({CREATE_ABC(OP_LOADNIL, 0, 1, 0), CREATE_ABC(OP_SETLIST, 0, 1, 1), CREATE_ABC(OP_RETURN, 0, 1, 0)});
    ASSERT_EQ(Load(Chunk(header, f)), "");
    EXPECT_NE(Call().find("list store into a non-table"), std::string::npos);
}

}  // namespace
