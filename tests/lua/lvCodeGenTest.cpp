// Code generator: what small programs compile to, and the constant folding of the dialect.
#include "lvCompileFixture.h"

#include <string>
#include <vector>

namespace {

using lvtest::CompileTest;
using lvtest::Compiled;

struct ListingCase {
    const char* text;
    const char* listing;
};

class CodeGenTest : public CompileTest {};

TEST_F(CodeGenTest, ListingsOfSmallPrograms) {
    const ListingCase cases[] = {
        // empty chunk: only the final return
        {"", "RETURN 0 1\n"},
        // folding with the integer / and ^
        {"local x = 7 / 2", "LOADK 0 k3\nRETURN 0 1\n"},
        {"local x = -7 / 2", "LOADK 0 k-4\nRETURN 0 1\n"},
        {"local x = 7.0 / 2", "LOADK 0 k3.5\nRETURN 0 1\n"},
        {"local x = 2 ^ 10", "LOADK 0 k1024\nRETURN 0 1\n"},
        {"local x = 2.0 ^ 10", "LOADK 0 k1024.0\nRETURN 0 1\n"},
        {"local x = 2 ^ 64", "LOADK 0 k0\nRETURN 0 1\n"},
        {"local x = 2 ^ 63", "LOADK 0 k-9223372036854775808\nRETURN 0 1\n"},
        {"local x = 3 ^ -1", "LOADK 0 k1\nRETURN 0 1\n"},
        {"local x = 3 - -2", "LOADK 0 k5\nRETURN 0 1\n"},
        {"local x = ~5", "LOADK 0 k-6\nRETURN 0 1\n"},
        // floor conversion in bitwise folding
        {"local x = 1.5 | 0", "LOADK 0 k1\nRETURN 0 1\n"},
        {"local x = 5 | 0.5", "LOADK 0 k5\nRETURN 0 1\n"},
        {"local x = -3.5 & -1", "LOADK 0 k-4\nRETURN 0 1\n"},
        // not folded: errors and zeros happen at run time, strings are no numerals
        {"local x = 7 // 0", "IDIV 0 k7 k0\nRETURN 0 1\n"},
        {"local x = 7 % 0", "MOD 0 k7 k0\nRETURN 0 1\n"},
        {"local x = 1 / 0", "DIV 0 k1 k0\nRETURN 0 1\n"},
        {"local x = 0.0 * -1", "MUL 0 k0.0 k-1\nRETURN 0 1\n"},
        {"local x = 1e100 | 0", "BOR 0 k1e+100 k0\nRETURN 0 1\n"},
        {"local x = '3' | 0", "BOR 0 k\"3\" k0\nRETURN 0 1\n"},
        {"local x = -'2'", "LOADK 0 k\"2\"\nUNM 0 0\nRETURN 0 1\n"},
        // integer 1 and float 1.0 are two constants
        {"local a, b = 1, 1.0", "LOADK 0 k1\nLOADK 1 k1.0\nRETURN 0 1\n"},
        // nil runs are merged
        {"local a, b, c", "LOADNIL 0 2\nRETURN 0 1\n"},
        {"local a local b", "LOADNIL 0 1\nRETURN 0 1\n"},
        // one CONCAT over consecutive registers
        {"local a, b, c; x = a .. b .. c",
         "LOADNIL 0 2\nMOVE 3 0\nMOVE 4 1\nMOVE 5 2\nCONCAT 3 3 5\nSETTABUP 0 k\"x\" 3\nRETURN 0 1\n"},
        // and/or through TESTSET, no LOADBOOL
        {"local a, b, c; x = a and b or c",
         "LOADNIL 0 2\nTEST 0 0\nJMP 0 2\nTESTSET 3 1 1\nJMP 0 1\nMOVE 3 2\nSETTABUP 0 k\"x\" 3\nRETURN 0 1\n"},
        // a comparison as a value needs the two LOADBOOLs
        {"local a, b; x = a < b",
         "LOADNIL 0 1\nLT 1 0 1\nJMP 0 1\nLOADBOOL 2 0 1\nLOADBOOL 2 1 0\nSETTABUP 0 k\"x\" 2\nRETURN 0 1\n"},
        {"local a, b; x = a >= b",
         "LOADNIL 0 1\nLE 1 1 0\nJMP 0 1\nLOADBOOL 2 0 1\nLOADBOOL 2 1 0\nSETTABUP 0 k\"x\" 2\nRETURN 0 1\n"},
        {"local a; a = not a", "LOADNIL 0 0\nNOT 0 0\nRETURN 0 1\n"},
        {"if a then b() end",
         "GETTABUP 0 0 k\"a\"\nTEST 0 0\nJMP 0 2\nGETTABUP 0 0 k\"b\"\nCALL 0 1 1\nRETURN 0 1\n"},
        {"for i = 1, 3 do end", "LOADK 0 k1\nLOADK 1 k3\nLOADK 2 k1\nFORPREP 0 0\nFORLOOP 0 -1\nRETURN 0 1\n"},
        {"for k, v in pairs(t) do end",
         "GETTABUP 0 0 k\"pairs\"\nGETTABUP 1 0 k\"t\"\nCALL 0 2 4\nJMP 0 0\nTFORCALL 0 2\nTFORLOOP 2 -2\nRETURN 0 1\n"},
        {"return f(1)", "GETTABUP 0 0 k\"f\"\nLOADK 1 k1\nTAILCALL 0 2 0\nRETURN 0 0\nRETURN 0 1\n"},
        {"return ...", "VARARG 0 0\nRETURN 0 0\nRETURN 0 1\n"},
        {"local t = {} t:m(1)", "NEWTABLE 0 0 0\nSELF 1 0 k\"m\"\nLOADK 3 k1\nCALL 1 3 1\nRETURN 0 1\n"},
        {"local t = {x = 1, 2}", "NEWTABLE 0 1 1\nSETTABLE 0 k\"x\" k1\nLOADK 1 k2\nSETLIST 0 1 1\nRETURN 0 1\n"},
        {"local t = {f()}", "NEWTABLE 0 0 0\nGETTABUP 1 0 k\"f\"\nCALL 1 1 0\nSETLIST 0 0 1\nRETURN 0 1\n"},
        {"local a, b = f()", "GETTABUP 0 0 k\"f\"\nCALL 0 1 3\nRETURN 0 1\n"},
        {"local a = 1, 2", "LOADK 0 k1\nLOADK 1 k2\nRETURN 0 1\n"},
        // the swap reads both values first
        {"local a, b = 1, 2; a, b = b, a",
         "LOADK 0 k1\nLOADK 1 k2\nMOVE 2 1\nMOVE 1 0\nMOVE 0 2\nRETURN 0 1\n"},
        // a key that the same assignment changes is copied first
        {"local t, i = {}, 1; t[i], i = 5, 2",
         "NEWTABLE 0 0 0\nLOADK 1 k1\nMOVE 2 1\nLOADK 3 k5\nLOADK 1 k2\nSETTABLE 0 2 3\nRETURN 0 1\n"},
        {"while x do end", "GETTABUP 0 0 k\"x\"\nTEST 0 0\nJMP 0 1\nJMP 0 -4\nRETURN 0 1\n"},
        {"repeat local a = 1 until a", "LOADK 0 k1\nTEST 0 0\nJMP 0 -3\nRETURN 0 1\n"},
        {"do local a; local function f() return a end end",
         "LOADNIL 0 0\nCLOSURE 1 0\nJMP 1 0\nRETURN 0 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Listing(c.text), c.listing);
    }
}

TEST_F(CodeGenTest, NestedFunctionsAndUpvalues) {
    Compiled c = Compile("local function f() return f end");
    ASSERT_EQ(c.status, LUA_OK) << c.error;
    EXPECT_EQ(c.all, "CLOSURE 0 0\nRETURN 0 1\nfunction 1\nGETUPVAL 0 0\nRETURN 0 2\nRETURN 0 1\n");

    c = Compile("local a function g() a = 1 end");
    ASSERT_EQ(c.status, LUA_OK) << c.error;
    EXPECT_EQ(c.all,
              "LOADNIL 0 0\nCLOSURE 1 0\nSETTABUP 0 k\"g\" 1\nRETURN 0 1\n"
              "function 1\nLOADK 0 k1\nSETUPVAL 0 0\nRETURN 0 1\n");
}

TEST_F(CodeGenTest, TableConstructorFlushesEveryFiftyItems) {
    std::string text = "local t = {";
    for (int i = 1; i <= 51; i++) text += std::to_string(i) + ",";
    text += "}";
    std::string l = Listing(text);
    EXPECT_NE(l.find("LOADK 50 k50\nSETLIST 0 50 1\nLOADK 1 k51\nSETLIST 0 1 2\n"), std::string::npos) << l;
    EXPECT_EQ(l.rfind("NEWTABLE 0 ", 0), 0u) << l;
}

TEST_F(CodeGenTest, ConstantOperandsStopAt256) {
    std::string text = "local t = {}\n";
    for (int i = 0; i < 300; i++) text += "t.k" + std::to_string(i) + " = true\n";
    std::string l = Listing(text);
    // k0 is constant 0 and true is constant 1; k254 is constant 255, the last RK operand,
    // and with 256 constants true no longer becomes one.
    EXPECT_NE(l.find("SETTABLE 0 k\"k0\" ktrue\n"), std::string::npos);
    EXPECT_NE(l.find("SETTABLE 0 k\"k253\" ktrue\nLOADBOOL 1 1 0\nSETTABLE 0 k\"k254\" 1\n"), std::string::npos);
    EXPECT_NE(l.find("LOADK 1 k\"k255\"\nLOADBOOL 2 1 0\nSETTABLE 0 1 2\n"), std::string::npos) << l.substr(0, 200);
    EXPECT_NE(l.find("LOADK 1 k\"k299\"\nLOADBOOL 2 1 0\nSETTABLE 0 1 2\n"), std::string::npos);
}

TEST_F(CodeGenTest, ManyConstantsUseLoadKx) {
    // 262145 distinct integer constants: the last ones need LOADKX + EXTRAARG.
    std::string text = "local t = {";
    text.reserve(2500000);
    for (int i = 0; i <= 262145; i++) text += std::to_string(i) + ",";
    text += "}";
    std::string l = Listing(text);
    // Item i goes to register 1 + i % 50.
    EXPECT_NE(l.find("LOADK 44 k262143\n"), std::string::npos);
    EXPECT_NE(l.find("LOADKX 45\nEXTRAARG 262144\n"), std::string::npos);
    EXPECT_NE(l.find("LOADKX 46\nEXTRAARG 262145\n"), std::string::npos);
}

TEST_F(CodeGenTest, LongJumpIsAnError) {
    std::string text = "if x then\n";
    for (int i = 0; i < 131100; i++) text += "a=1\n";
    text += "end";
    Compiled c = Compile(text, "=big");
    EXPECT_EQ(c.status, LUA_ERRSYNTAX);
    EXPECT_NE(c.error.find("control structure too long"), std::string::npos) << c.error;
}

TEST_F(CodeGenTest, LineInformationFollowsTheSource) {
    Compiled c = Compile("local a = 1\n\nlocal b = a +\n f()");
    ASSERT_EQ(c.status, LUA_OK) << c.error;
    EXPECT_EQ(c.listing, "LOADK 0 k1\nGETTABUP 1 0 k\"f\"\nCALL 1 1 2\nADD 1 0 1\nRETURN 0 1\n");
    // The operator carries the line of its operator, the call the line where it began.
    EXPECT_EQ(c.lines, (std::vector<int>{1, 4, 4, 3, 4}));
}



// Every allocation runs a collector step: whatever the compiler creates must stay anchored.
TEST_F(CodeGenTest, SameCodeUnderCollectorStress) {
    const std::string text =
        "local t = {'a', 'b', x = 1.5, [2^53] = 'big', 'long string ' .. ('x'):rep(50)}\n"
        "local function f(a, ...) local s = a .. 'suffix' return s, ..., t end\n"
        "for i = 1, 3 do for k, v in pairs(t) do t[k .. i] = v end end\n"
        "goto done ::done:: return f('x', 1, 2.5, 'y')";
    Compiled normal = Compile(text);
    ASSERT_EQ(normal.status, LUA_OK) << normal.error;
    G(L)->gcstress = 1;
    Compiled stressed = Compile(text);
    G(L)->gcstress = 0;
    ASSERT_EQ(stressed.status, LUA_OK) << stressed.error;
    EXPECT_EQ(stressed.all, normal.all);
}

}  // namespace
