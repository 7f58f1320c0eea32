// The script math types from native code: grid persistence through persist streams, and a table
// of bad calls with their exact outcomes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaSpline.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGrid.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

using namespace Tamb;

namespace {

class LuaMathTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        // Comes first because it creates L, which the registration needs.
        LuaStateTest::SetUp();
        Kesh::RegisterSplineLua(L);
        // Drops whatever registration left behind, so that a test starts from an empty stack.
        lua_settop(L, 0);
    }
    // A stream as scripts receive it: a light userdata in the global "stream".
    void SetStream(IPersistStream* s)
    {
        // Lua gets the bare pointer and holds no reference, so the RefPtr in the test has to
        // outlive the scripts that use the stream.
        lua_pushlightuserdata(L, s);
        lua_setglobal(L, "stream");
    }
};

// Each pass builds a grid by script, writes it with __write to a memory block, reads a second one
// back with __read and compares the two at chosen cells. Metatable, size, default and largest
// value have to match as well, so a reader that lost a header field shows.
TEST_F(LuaMathTest, EveryCreatableGridClassRoundTripsThroughAPersistStream)
{
    const struct
    {
        // Passed to NewHierarchicalGrid as its third and fourth argument. For 16 and 128 the pairs
        // are those the typed creators are tested with below; {16, 1} is in neither list.
        int tile, bits;
    } classes[] = {{1, 1}, {1, 8}, {1, 16}, {1, 32}, {16, 8}, {16, 16}, {16, 32}, {128, 1}, {128, 8}, {128, 16}, {128, 32}};
    for (const auto& c : classes)
    {
        SCOPED_TRACE(std::to_string(c.tile) + "/" + std::to_string(c.bits));
        BlockPtr mem;
        ASSERT_EQ(CreateMemBlock(mem, 4096), nullptr);
        RefPtr<CStreamPSWrite> w(new CStreamPSWrite(mem));
        SetStream(w.Get());
        // 300 by 170 is no multiple of 16 or 128: 300 = 2 * 128 + 44 = 18 * 16 + 12 and 170 = 128
        // + 42 = 10 * 16 + 10, so the last tiles are only partly covered and (299, 169) is the
        // very last cell. (130, 5) lies past the first 128 columns. The cells start at 1, so a 0
        // written there differs from the fill, and 0xFFFFFFFF asks for the largest value a cell
        // can hold.
        const std::string sMake = "g = NewHierarchicalGrid(300, 170, " + std::to_string(c.tile) + ", " +
                                  std::to_string(c.bits) + ", 1)\n"
                                  "g:set(0, 0, 0) g:set(299, 169, 0) g:set(17, 33, 0xFFFFFFFF) g:set(130, 5, 0)\n"
                                  "g:set_default(7)\n"
                                  "return g:__write(stream)";
        ASSERT_EQ(Run(sMake.c_str()), "");
        // Lets go of the writer before a reader opens the same block. The global stream still
        // names it until the next SetStream, so no script may use it in between.
        w = nullptr;

        RefPtr<CStreamPSRead> r(new CStreamPSRead(mem));
        SetStream(r.Get());
        // The engine's assert only reports, so a mismatch does not stop this chunk; TearDown finds
        // the report and fails the test. (-1, 0) lies outside the grid, where both must answer
        // alike. (1, 1) was not written and still holds 1, as set_default(7) leaves existing cells
        // alone.
        const char* szCheck =
            "local h = Kesh_read(stream)\n"
            "local w1, h1 = g:size() local w2, h2 = h:size()\n"
            "assert(getmetatable(h) == getmetatable(g) and w1 == w2 and h1 == h2)\n"
            "assert(h:get_default() == g:get_default() and h:max_value() == g:max_value())\n"
            "for _, xy in ipairs({ {0, 0}, {299, 169}, {17, 33}, {130, 5}, {1, 1}, {150, 100}, {-1, 0} }) do\n"
            "  assert(h:get(xy[1], xy[2]) == g:get(xy[1], xy[2]), xy[1] .. ',' .. xy[2])\n"
            "end\n"
            "return h:get(17, 33), h:get(0, 0), h:get(1, 1)";
        lua_getglobal(L, "g");
        // __read takes the stream and no grid, so it is looked up through g and kept as a global
        // function. Setting the global pops the function and the pop after it takes g, which
        // leaves the stack balanced.
        lua_getfield(L, -1, "__read");
        lua_setglobal(L, "Kesh_read");
        lua_pop(L, 1);
        // Shifting a 32-bit 1 by 32 is undefined, so 32 bits have their own case. For 8 bits uMax
        // is 256 - 1 = 255 and the script has to return 255,0,1; for 1 bit the text is 1,0,1.
        const uint32_t uMax = c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
        EXPECT_EQ(Run(szCheck), std::to_string(uMax) + ",0," + std::to_string(1u & uMax));
    }
}

// The typed creators push a "Kesh.Grid" of exactly their class, which scripts then use.
TEST_F(LuaMathTest, TypedGridCreatorsPushTheirClass)
{
    // Takes the grid a creator left on top of the stack. CheckGridArg has to find the same object
    // there that the creator returned, so the pointer and the script value are one grid. A failed
    // ASSERT leaves only this lambda, and the later classes are still tried.
    auto check = [&](Grid* pTyped, uint32_t uClassID, uint32_t uDefault) {
        ASSERT_NE(pTyped, nullptr);
        Grid* pArg = nullptr;
        ASSERT_EQ(Kesh::CheckGridArg(L, -1, pArg), nullptr);
        EXPECT_EQ(pArg, pTyped);
        EXPECT_EQ(pArg->GetClassID(), uClassID);
        // Pops the grid and keeps it reachable as a global while the script uses it; the next
        // class replaces it.
        lua_setglobal(L, "g");
        // The fill of 1 is the default too, so the text is 40,30,1,1,1; a one-bit cell can hold 1
        // as well.
        EXPECT_EQ(Run("local w, h = g:size() g:set(3, 4, 1) return w, h, g:get(0, 0), g:get(3, 4), g:get_default()"),
                  "40,30," + std::to_string(uDefault) + ",1," + std::to_string(uDefault));
        lua_settop(L, 0);
    };
    // pSample is made just to ask for the expected class id; its temporary unique_ptr lives until
    // the whole call is over. Hierarchical grids go through here too, despite the name.
    auto dense = [&](auto* pSample, auto make) {
        SCOPED_TRACE(pSample->GetClassID());
        check(make(L, 40, 30, 1), pSample->GetClassID(), 1);
    };
    dense(std::make_unique<BitGrid<1>>().get(), Kesh::NewLuaBitGrid<1>);
    dense(std::make_unique<BitGrid<8>>().get(), Kesh::NewLuaBitGrid<8>);
    dense(std::make_unique<BitGrid<16>>().get(), Kesh::NewLuaBitGrid<16>);
    dense(std::make_unique<BitGrid<32>>().get(), Kesh::NewLuaBitGrid<32>);
    dense(std::make_unique<HierarchicalGrid<16, 8>>().get(), Kesh::NewLuaHierarchicalGrid<16, 8>);
    dense(std::make_unique<HierarchicalGrid<16, 16>>().get(), Kesh::NewLuaHierarchicalGrid<16, 16>);
    dense(std::make_unique<HierarchicalGrid<16, 32>>().get(), Kesh::NewLuaHierarchicalGrid<16, 32>);
    dense(std::make_unique<HierarchicalGrid<128, 1>>().get(), Kesh::NewLuaHierarchicalGrid<128, 1>);
    dense(std::make_unique<HierarchicalGrid<128, 8>>().get(), Kesh::NewLuaHierarchicalGrid<128, 8>);
    dense(std::make_unique<HierarchicalGrid<128, 16>>().get(), Kesh::NewLuaHierarchicalGrid<128, 16>);
    dense(std::make_unique<HierarchicalGrid<128, 32>>().get(), Kesh::NewLuaHierarchicalGrid<128, 32>);
}

TEST_F(LuaMathTest, ReadingAGridFromABadStream)
{
    // The first word is no class id.
    BlockPtr mem;
    // The length is given because the text begins with zero bytes and cannot be measured as a C
    // string.
    ASSERT_EQ(CreateStaticMemBlock(mem, const_cast<char*>("\0\0\0\0\1\2\3\4"), 8), nullptr);
    RefPtr<CStreamPSRead> r(new CStreamPSRead(mem));
    SetStream(r.Get());
    // An unknown class id gives no value at all, where the broken body below gives nil. The grid g
    // stays a global because the later calls reach __read and __write through it.
    ASSERT_EQ(Run("g = NewGrid(1, 1, 8) return select('#', g.__read(stream))"), "0");
    std::vector<std::string> e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("Grid.__read: Unknown grid type"), std::string::npos) << e[0];

    // A known class whose body ends early: reported, nil, nothing half read.
    BlockPtr full;
    ASSERT_EQ(CreateMemBlock(full, 4096), nullptr);
    RefPtr<CStreamPSWrite> w(new CStreamPSWrite(full));
    SetStream(w.Get());
    ASSERT_EQ(Run("return NewGrid(64, 64, 32, 5):__write(stream)"), "");
    w = nullptr;
    // Cut from the end, so the class id at the front is still good and the read fails later, in
    // the body. The writer is released before this, so it adds nothing after the cut.
    ASSERT_EQ(full->SetSize(full->GetSize() - 100), nullptr);
    // The global stream still names the released writer here, so SetStream has to follow before
    // the next script.
    r = new CStreamPSRead(full);
    SetStream(r.Get());
    EXPECT_EQ(Run("return g.__read(stream)"), "nil");
    e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("Grid.__read: "), std::string::npos) << e[0];

    // No stream at all, and values that are not streams.
    EXPECT_EQ(Run("return g.__read(nil), g.__write(g, nil), g.__write(g, point(1, 2)), g.__read(box())"),
              "false,false,false,false");
    e = TakeLuaErrors();
    // One report for each of the four calls, in the order Lua evaluates them: e[0] is __read(nil),
    // e[1] is __write(g, nil). A point or a box is no stream either and is refused like nil.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_NE(e[0].find("Kesh::l_GridRead: pStream"), std::string::npos) << e[0];
    EXPECT_NE(e[1].find("Kesh::l_GridWrite: pGrid && pStream"), std::string::npos) << e[1];
}

// One call and what must come of it. Result and report are separate: a script error shows as "ERR:
// " and logs nothing, while a reported failure still returns a value.
struct BadCall
{
    // Rows make NaN as 1e300 * 1e300 - 1e300 * 1e300, infinity minus infinity. In the ScaleXY row
    // the factors saturate first and then count in thousandths: 1e300 becomes 2147483647 and 1000
    // * 2147483647 / 1000 = 2147483647, while -1e300 becomes -2147483648 and 2000 * -2147483648 /
    // 1000 = -4294967296.
    const char* szCode;
    // Run prints a point or box only as its type name, so rows that check coordinates wrap the
    // call in tostring.
    const char* szResult;  // Run's output; "ERR: " rows match the error text as a substring
    const char* szReport;  // a "[LUA ERROR]" report containing this, or null for none
};

TEST_F(LuaMathTest, BadCallsHaveExactOutcomes)
{
    // Products wrap at 64 bits: 0x7FFFFFFFFFFFFFFF * 2 = 2^64 - 2, which reads as -2. DivRound
    // adds half the divisor first, so 0x7FFFFFFFFFFFFFFF + 1 wraps to -2^63 and halves to
    // -4611686018427387904. IsSmaller compares squares: 0x100000000 squared is 2^64 and wraps to
    // 0, and 2 < 0 is false, while 3037000499 is the largest integer whose square still fits. The
    // divisor for a point is cut to 32 bits, which turns 0x100000000 into 0 and gives the division
    // report.
    const BadCall calls[] = {
        // Argument errors stop the call with a script error.
        {"return point(1, 1):InBox(box(0, 0, 0, 5, 5, 5))", "ERR: 2D 'box' expected instead of 3D 'box'", nullptr},
        {"return point(1, 1, 1):InBox(box(0, 0, 5, 5))", "ERR: 3D 'box' expected instead of 2D 'box'", nullptr},
        {"return point(1, 1):InBox(5)", "ERR: 'box' expected", nullptr},
        {"return point(1, 1).x(5)", "ERR: 'point' expected", nullptr},
        {"return point('a', 1)", "ERR: number expected", nullptr},
        {"return point(1e300 * 1e300 - 1e300 * 1e300, 1)", "ERR: number has no integer representation", nullptr},
        {"return point(1, 1) * {}", "ERR: number expected", nullptr},
        {"return point(1, 1) / 'x'", "ERR: number expected", nullptr},
        {"return point(1, 1) < 5", "ERR: 'point' expected", nullptr},
        {"return box(0, 0, 1, 1):minx(point(1, 1))", "0", nullptr},
        {"return box.minx", "ERR: ", nullptr},
        {"return getmetatable(box()).minx(point(1, 1))", "ERR: 'box' expected", nullptr},
        {"return Rotate(5, 5)", "ERR: 'point' or 'box' expected", nullptr},
        {"return MulDivRound('x', 1, 2)", "ERR: MulDiv: number, point or box expected", nullptr},
        {"return CalcAngleBetween(point(1, 1), 5)", "ERR: 'point' expected", nullptr},
        {"return quaternion() * 5", "ERR: 'quaternion' or 'point' expected", nullptr},
        {"return getmetatable(quaternion()).Norm(5)", "ERR: 'quaternion' expected", nullptr},
        {"return ReachRandCount(5, 1)", "ERR: 'RandGenerator' expected", nullptr},
        // Reported failures log and return the neutral result.
        {"return box(1, 2, 3)", "nil", "Kesh::lua_BoxNew: "},
        {"return NewGrid(4, 4, 2)", "nil", "Kesh::l_GridNew: pGrid"},
        {"return NewGrid(4, 4)", "nil", "Kesh::l_GridNew: "},
        {"return NewGrid('4', 4, 8)", "nil", "Kesh::l_GridNew: "},
        {"return BS3_GetSplineDir({point(0,0), point(1,0), point(2,0), point(3,0)}, 4097)", "false",
         "Vell::l_BS3_GetSplineDir: nCoef >= 0 && nCoef <= BS3RANGE"},
        {"return BS3_GetSplinePosDir({point(0,0), point(1,0), point(2,0)}, 0)", "false", "s_Lua_spline.size() == 4"},
        {"return BS3_GetSplinePosDir({point(0,0), point(1,0), point(2,0), point(3,0)}, 'x')", "0",
         "Vell::l_BS3_GetSplinePosDir: "},
        {"return BS3_GetSplineLengthEst(1, 2)", "0", "Vell::l_BS3_GetSplineLengthEst: "},
        {"return MulDivRound(1, 1, 0)", "0", "MulDiv: division by zero"},
        {"return MulDivTrunc(point(1, 1), 1, 0x100000000)", "0", "MulDiv: division by zero"},
        {"return RandState(0):Set({})", "false", "Kesh::lua_RandStateSet: "},
        {"return point(1, 2):SetX('a')", "nil", "Kesh::lua_PointSetX: "},
        {"return point(1, 2):AddY(1, 2)", "nil", "Kesh::lua_PointAddY: "},
        {"return point(1, 2) + 5", "false", "Kesh::lua_PointAdd: "},
        {"return point(1, 2):__sub(point(1, 1), 3)", "false", "Kesh::lua_PointSub: "},
        {"return point(1, 2):Dist('x')", "0", "Kesh::lua_PointDist: "},
        {"return point(1, 2):Dist2D2(1, 2, 'z')", "0", "Kesh::lua_PointDist2D2: "},
        {"return point(1, 2):__eq(1)", "false", "Kesh::lua_PointEq: "},
        {"return point(1, 2):Lerp(point(3, 4), 1)", "nil", "Kesh::lua_Lerp: "},
        {"return tostring(point(1, 2):Lerp(point(3, 4), 1, 0))", "(1, 2)", "Kesh::lua_Lerp: d != 0"},
        {"return point(1, 2):SetTerrainZ('x')", "nil", "Kesh::lua_PointSetTerrainZ: "},
        {"return tostring(SetLen(InvalidPos(), 7))", "(7, 0)", "Kesh::lua_PointSetLen: *pt != ptInvalidPos"},
        {"return tostring(LimitLen(InvalidPos(), 7))", "(7, 0)", "Kesh::lua_PointLimitLen: *pt != ptInvalidPos"},
        {"return tostring(ScalePoint(point(1, 1), 'x'))", "(-1, -1, -1)", "Kesh::lua_PointScale: "},
        {"return tostring(RotateAxis(point(1, 1), point(0, 0, 1)))", "(0, 0, 0)", "Kesh::lua_PointRotateAxis: "},
        {"return tostring(RotateXYZ(point(1, 1), 1, 1))", "(0, 0, 0)", "Kesh::lua_PointRotateXYZ: "},
        {"return RotateRadius('x', 1)", "nil", "Kesh::lua_PointRotateRadius: "},
        {"return CalcOrientation(5)", "0", "Kesh::lua_CalcOrientation: "},
        {"return GetAxisAngle(point(1, 1))", "nil", "Kesh::lua_GetAxisAngle: "},
        {"return tostring(Cross(point(1, 1), InvalidPos()))", "(0, 0, 0)",
         "Kesh::lua_Cross: pt1.IsValid() && pt2.IsValid()"},
        {"return Cross2D(point(1, 1))", "0", "Kesh::lua_Cross2D: "},
        {"return IsSmaller(point(1, 1), 'x')", "false", "Kesh::lua_IsSmaller: "},
        {"return IsCloser2D(point(1, 1), 5, 5)", "false", "Kesh::lua_IsCloser2D: "},
        {"return IsCloser(point(1, 1))", "false", "Kesh::lua_IsCloser: "},
        {"return Dot(point(1, 2), point(3, 4), 0)", "0", "Kesh::lua_Dot: denum"},
        {"return Dot(point(1, 2), InvalidPos())", "0", "Kesh::lua_Dot: pt1->IsValid() && pt2->IsValid()"},
        {"return tostring(AveragePoint({point(1, 1)}, 1))", "(-2147483648, -2147483648, -2147483648)",
         "Kesh::lua_PointAverage: "},
        {"return tostring(BoundingCircle({point(1, 1)}, 1))", "(-2147483648, -2147483648, -2147483648)",
         "Kesh::lua_BoundingRadius: "},
        {"return box(0, 0, 1, 1):size(1)", "nil", "Kesh::lua_BoxGetSize: "},
        {"return box(0, 0, 1, 1):Dist(5)", "0", "Kesh::lua_BoxDist: "},
        {"return box(0, 0, 1, 1):Intersect()", "false", "Kesh::lua_BoxIntersect: param_count > 1"},
        {"return tostring(Offset(box(0, 0, 1, 1), 5))", "(0, 0)-(-1, -1)", "Kesh::lua_BoxOffset: "},
        {"return tostring(GrowBox(box(0, 0, 1, 1), 'x'))", "(0, 0)-(0, 0)", "Kesh::lua_BoxGrow: "},
        {"return tostring(ScaleBox(box(0, 0, 1, 1), 'x'))", "(0, 0)-(1, 1)", "Kesh::lua_BoxScale: "},
        {"return tostring(Resize(box(0, 0, 1, 1)))", "(0, 0)-(-1, -1)", "Kesh::lua_BoxResize: "},
        {"return sizebox(point(1, 1), 'x', 2)", "nil", "Kesh::lua_SizeBox: "},
        {"return boxdiag(1)", "nil", "Kesh::lua_BoxDiag: "},
        {"return NewGrid(2, 2, 8):resize(1)", "nil", "Kesh::l_GridResize: "},
        {"return NewGrid(2, 2, 8):set_default('x')", "nil", "Kesh::l_GridSetDefault: "},
        {"return getmetatable(NewGrid(2, 2, 8)).size(5)", "nil", "Kesh::l_GridSize: "},
        // Extreme integers wrap as two's complement and never trap.
        {"return MulDivAdd(0x8000000000000000, 1, -1, 0)", "-9223372036854775808", nullptr},
        {"return MulDivRound(0x8000000000000000, 1, -1)", "-9223372036854775808", nullptr},
        {"return MulDivRound(0x7FFFFFFFFFFFFFFF, 2, 1)", "-2", nullptr},
        {"return MulDivRound(5, 1, 0x8000000000000000)", "0", nullptr},
        {"return MulDivTrunc(0x8000000000000000, -1, 1)", "-9223372036854775808", nullptr},
        {"return MulDivTrunc(0x8000000000000000, 1, -1)", "-9223372036854775808", nullptr},
        {"return DivRound(0x8000000000000000, -1)", "-9223372036854775808", nullptr},
        {"return DivRound(0x7FFFFFFFFFFFFFFF, 2)", "-4611686018427387904", nullptr},
        {"return tostring(MulDivRound(point(-2147483648, 1, 5), -1, 1))", "(-2147483648, -1, -5)", nullptr},
        {"return tostring(ScalePoint(point(2147483647, -2147483648, 5), 0x7FFFFFFFFFFFFFFF))",
         "(-1513975972, 2147483, -1511828489)", nullptr},
        {"return tostring(point(-2147483648, 0, 0):Lerp(point(2147483647, 0, 0), 0x7FFFFFFFFFFFFFFF, -1))",
         "(2147483647, 0, 0)", nullptr},
        {"return IsSmaller(point(1, 1), 3037000499), IsSmaller(point(1, 1), 0x100000000)", "true,false", nullptr},
        {"return IsCloser(point(0, 0), point(1, 1), 0x100000000)", "false", nullptr},
        {"return IsCloser2D(0x8000000000000000, 0, 0x7FFFFFFFFFFFFFFF, 0, 1)", "false", nullptr},
        {"return Cross2D(point(-2147483647, -2147483647), point(-2147483647, 2147483647))",
         "-9223372028264841218", nullptr},
        // Floats turned into integers saturate; NaN gives 0.
        {"return ScaleXY(point(1000, 2000), 1e300, -1e300, 1e300 * 1e300 - 1e300 * 1e300)", "2147483647,-4294967296,0", nullptr},
        {"return tostring(RotateRadius(2147483647, 0))", "(2147483647, 0, 0)", nullptr},
        {"return RotatePrecise(point(2147483647, 0), point(0, 0), 0)", "2147483647,0", nullptr},
        {"return RotatePrecise(point(2147483647, 0), point(-2147483648, 0), 0)", "-1,0", nullptr},
        {"return quaternion(0, 0, 0, 0):Dot(quaternion())", "0", nullptr},
        // A zero quaternion normalises to NaN: its axis and angle come out as INT32_MIN, and
        // turning the axis round wraps instead of overflowing.
        {"return tostring(quaternion(0, 0, 0, 0))", "(-2147483648, -2147483648, -2147483648) -2147483648", nullptr},
        {"return IsPoint((CameraLerp(point(0, 0, 0), point(100, 0, 0), point(0, 100, 0), point(100, 100, 0), 1, 0, 1, 0)))",
         "true", nullptr},
        {"local p, t = CameraLerp(point(0, 0, 0), point(100, 0, 0), point(0, 100, 0), point(100, 100, 0), 1, 2, 0, 0)"
         " return tostring(p), tostring(t)",
         "(0, 50, 0),(100, 50, 0)", nullptr},
    };
    // Rows share one script state and run in order, so a row must not change a global that others
    // use; the CameraLerp row that needs names keeps them local.
    for (const BadCall& c : calls)
    {
        SCOPED_TRACE(c.szCode);
        const std::string s = Run(c.szCode);
        const std::string sWant = c.szResult;
        // The error text may carry more than the row names, such as a position in front, so
        // containing it is enough. A bare "ERR: " accepts any error.
        if (sWant.rfind("ERR: ", 0) == 0)
            EXPECT_TRUE(s.rfind("ERR: ", 0) == 0 && s.find(sWant.substr(5)) != std::string::npos) << s;
        else
            EXPECT_EQ(s, sWant);
        // Taken for rows without a report as well, so a stray one is blamed on its own row and not
        // on the next one.
        const std::vector<std::string> e = TakeLuaErrors();
        // In the branch without a report, e[0] is read only when the check has failed, as gtest
        // evaluates the streamed message just then.
        if (c.szReport)
        {
            // Exactly one, so a failure reported twice is an error too. It is an ASSERT because an
            // empty list has no e[0] to look at.
            ASSERT_EQ(e.size(), 1u);
            EXPECT_NE(e[0].find(c.szReport), std::string::npos) << e[0];
            // Name, condition and the call stack.
            EXPECT_NE(e[0].find("end of stack"), std::string::npos) << e[0];
        }
        else
            EXPECT_TRUE(e.empty()) << e[0];
    }
}

// The spline functions' argument forms, one row each: the call, its results and the first line
// of each report it makes, byte for byte. S is a valid spline table, T one of three points.
TEST_F(LuaMathTest, SplineArgumentFormsAndReports)
{
    // Two failures are told apart. Arguments of a wrong kind or number are refused with their
    // types listed; a table of points is accepted and then fails the size check unless it holds
    // four, as T and {} do. {1, 2, 3, 4} has the right count but no points, so it is refused as
    // (table). The result can differ between the two: BS3_GetSplineParams gives 0 for (S, 1) and
    // false for T.
    struct Case
    {
        const char* szCode;
        // A good answer can look like a refused one: the curvature of the straight S is 0, and so
        // is the result of a refused call, so only the report separates them.
        // BS3_IsSplineShorter2D gives the length 3000 under the limit 3500, and the 3D form gives
        // false under 10. The box of S ends one past its last point, at 3000 + 1 and 0 + 1.
        const char* szResult;
        // First lines of the reports, joined by " | "; empty when there must be none.
        const char* szReports;
    } cases[] = {
        {"return BS3_GetSplineLength2D(S)", "3000", ""},
        {"return BS3_GetSplineLength3D(S, 4)", "3000", ""},
        {"return BS3_GetSplineLength2D(point(0,0), point(1000,0), point(2000,0), point(3000,0), 8)", "3000", ""},
        {"return BS3_GetSplineLength2D(T)", "0", "[LUA ERROR] Vell::l_BS3_GetSplineLength: s_Lua_spline.size() == 4"},
        {"return BS3_GetSplineLength3D(5)", "0", "[LUA ERROR] Vell::l_BS3_GetSplineLength: refused its arguments (number)"},
        {"return BS3_GetSplineLength2D(S, 'n')", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineLength: refused its arguments (table, string)"},
        {"return BS3_GetSplineLength2D(point(0,0), point(1,0), 5, point(3,0))", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineLength: refused its arguments (Kesh.Point, Kesh.Point, number, Kesh.Point)"},
        {"return BS3_IsSplineShorter2D(S, 3500)", "3000", ""},
        {"return BS3_IsSplineShorter3D(S, 10)", "false", ""},
        {"return BS3_IsSplineShorter2D(point(0,0), point(1000,0), point(2000,0), point(3000,0), 3500, 4)", "3000", ""},
        // Four points alone are read as the table of argument 1.
        {"return BS3_IsSplineShorter2D(point(0,0), point(1000,0), point(2000,0), point(3000,0))", "false",
         "[LUA ERROR] Vell::l_BS3_IsSplineShorter: refused its arguments (Kesh.Point, Kesh.Point, Kesh.Point, Kesh.Point)"},
        {"return BS3_IsSplineShorter3D(T, 5)", "false", "[LUA ERROR] Vell::l_BS3_IsSplineShorter: s_Lua_spline.size() == 4"},
        {"return BS3_IsSplineShorter3D({}, 5)", "false", "[LUA ERROR] Vell::l_BS3_IsSplineShorter: s_Lua_spline.size() == 4"},
        {"return BS3_IsSplineShorter2D(1, 2, 3, 4, 5)", "false",
         "[LUA ERROR] Vell::l_BS3_IsSplineShorter: refused its arguments (number, number, number, number, number)"},
        {"return BS3_IsSplineShorter2D(S, 5, {})", "false",
         "[LUA ERROR] Vell::l_BS3_IsSplineShorter: refused its arguments (table, number, table)"},
        {"return BS3_GetSplineLengthEst(S)", "3000,3000,3000", ""},
        {"return BS3_GetSplineLengthEst(point(0,0), point(1000,0), point(2000,0), point(3000,0))", "3000,3000,3000", ""},
        {"return BS3_GetSplineLengthEst(T)", "0", "[LUA ERROR] Vell::l_BS3_GetSplineLengthEst: s_Lua_spline.size() == 4"},
        {"return BS3_GetSplineLengthEst(S, 1, 2)", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineLengthEst: refused its arguments (table, number, number)"},
        {"return BS3_GetSplineLengthEst(point(0,0), point(1,0), point(2,0), 'x')", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineLengthEst: refused its arguments (Kesh.Point, Kesh.Point, Kesh.Point, string)"},
        // Exact argument counts, then the table.
        {"return #BS3_GetSplineParams(S)", "4", ""},
        {"return BS3_GetSplineParams(S, 1)", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineParams: refused its arguments (table, number)"},
        {"return BS3_GetSplineParams(T)", "false", "[LUA ERROR] Vell::l_BS3_GetSplineParams: s_Lua_spline.size() == 4"},
        {"return BS3_GetSplineCurvature2D(S, 100)", "0", ""},
        {"return BS3_GetSplineCurvature2D(S)", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineCurvature2D: refused its arguments (table)"},
        {"return BS3_GetSplineCurvature2D('s', 1)", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineCurvature2D: refused its arguments (string, number)"},
        {"return BS3_GetSplineCurvature2D(S, 'x')", "0",
         "[LUA ERROR] Vell::l_BS3_GetSplineCurvature2D: refused its arguments (table, string)"},
        {"return BS3_IsTooSharp2D(S, 100, 4)", "false", ""},
        {"return BS3_IsTooSharp2D(T, 100, 4)", "false", "[LUA ERROR] Vell::l_BS3_IsTooSharp2D: s_Lua_spline.size() == 4"},
        {"return BS3_IsTooSharp2D(S, 100)", "0", "[LUA ERROR] Vell::l_BS3_IsTooSharp2D: refused its arguments (table, number)"},
        {"return BS3_GetTurnCenterPrecise2D(S, 2048)", "", ""},
        {"return BS3_GetTurnCenterPrecise2D(S)", "0",
         "[LUA ERROR] Vell::l_BS3_GetTurnCenterPrecise2D: refused its arguments (table)"},
        {"return BS3_IsSplineValid(S)", "true", ""},
        {"return BS3_IsSplineValid({point(0,0), point(0,0), point(1,0), point(2,0)})", "false", ""},
        {"return BS3_IsSplineValid(S, S)", "0", "[LUA ERROR] Vell::l_BS3_IsSplineValid: refused its arguments (table, table)"},
        {"return BS3_IsSplineValid({1, 2, 3, 4})", "0", "[LUA ERROR] Vell::l_BS3_IsSplineValid: refused its arguments (table)"},
        {"return tostring(BS3_BBox(S))", "(0, 0)-(3001, 1)", ""},
        {"return BS3_BBox()", "0", "[LUA ERROR] Vell::l_BS3_BBox: refused its arguments (none)"},
        {"return BS3_BBox(T)", "false", "[LUA ERROR] Vell::l_BS3_BBox: s_Lua_spline.size() == 4"},
        {"return tostring(BS3_BCircle(S))", "(1500, 0, 1500)", ""},
        {"return BS3_BCircle(S, 2)", "0", "[LUA ERROR] Vell::l_BS3_BCircle: refused its arguments (table, number)"},
        {"return BS3_BCircle(T)", "false", "[LUA ERROR] Vell::l_BS3_BCircle: s_Lua_spline.size() == 4"},
    };
    // The points of S are evenly spaced on a line, so the curve is x = 3000t, y = 0: length 3000,
    // no curvature, and a bounding circle round 1500 with radius 1500. T is one point short. The
    // rows share both globals, so a call must leave them as they are.
    ASSERT_EQ(Run("S = {point(0,0), point(1000,0), point(2000,0), point(3000,0)} T = {point(0,0), point(1,0), point(2,0)}"),
              "");
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.szCode), c.szResult) << c.szCode;
        std::string sReports;
        // Only the first line is kept, as the call stack that follows is not part of the
        // comparison. Without a newline find gives npos and substr keeps the whole text.
        for (const std::string& e : TakeLuaErrors())
            sReports += (sReports.empty() ? "" : " | ") + e.substr(0, e.find('\n'));
        // The joined text checks number and order too: an extra report would add " | " and its own
        // first line, and a missing one would leave the text shorter than the row's.
        EXPECT_EQ(sReports, c.szReports) << c.szCode;
    }
}

} // namespace
