// Engine-table rows that need no world: value encodings, grid walks, polygon helpers, angle and
// distance helpers, sphere points and camera lengths.
#include "Kesh/luaStateFixture.h"

#include <string>
#include <vector>

#include "Kesh/api/apiEncodings.h"
#include "Kesh/api/apiTransforms.h"

namespace {

using EngineValues = LuaStateTest;

// The reports taken, cut to their first line (the message without the call stack).
std::vector<std::string> FirstLines(const std::vector<std::string>& v)
{
    std::vector<std::string> out;
    // A report without a line break is kept whole, because find then gives npos and substr runs to
    // the end.
    for (const std::string& s : v)
        out.push_back(s.substr(0, s.find('\n')));
    return out;
}

} // namespace

// A number list is an 8-byte count followed by 8 bytes per value, so three values take 8 + 3 * 8 =
// 32 bytes. A point list uses 4-byte fields: a count, then x, y and z, so two points take 4 + 2 *
// 12 = 28.
TEST_F(EngineValues, NumberAndPointListsAreLittleEndianRecords)
{
    // Byte reader of the results: count, then the values.
    Run("function Int(s, at, n) return (string.unpack(n == 4 and '<i4' or '<i8', s, at)) end");
    // An empty list still carries its count field, which is why the lengths are 8 and 4 instead of
    // 0.
    EXPECT_EQ(Run("return #EncodeNumbersToString({}), #EncodePointsToString({})"), "8,4");
    // Halves round away from zero: 2.5 is stored as 3 and -2.5 as -3. Bytes 17 and 24 are the
    // lowest and highest byte of -3, 253 and 255, which pins both the byte order and the sign
    // extension.
    EXPECT_EQ(Run("local s = EncodeNumbersToString({2.5, -2.5, 7}) "
                  "return #s, Int(s, 1, 8), Int(s, 9, 8), Int(s, 17, 8), s:byte(17), s:byte(24), Int(s, 25, 8)"),
              "32,3,2,-3,253,255,7");
    // The second point starts at byte 17, so byte 25 is its z. A point made without z is stored
    // with the largest 32-bit value, which keeps it distinct from z = 0.
    EXPECT_EQ(Run("local s = EncodePointsToString({point(1, -2, 3), point(4, 5)}) "
                  "return #s, Int(s, 1, 4), Int(s, 5, 4), Int(s, 9, 4), Int(s, 13, 4), Int(s, 25, 4)"),
              "28,2,1,-2,3,2147483647");
    // One entry of the wrong type spoils the whole list: the result is nil, not a shorter record,
    // and each call leaves one report.
    EXPECT_EQ(Run("return EncodeNumbersToString({1, 'x'}), EncodePointsToString({point(1, 1), 5})"), "nil,nil");
    EXPECT_EQ(FirstLines(TakeLuaErrors()).size(), 2u);
}

TEST_F(EngineValues, StringToNumberAndNumberToString)
{
    // StringToNumber multiplies by the optional second argument and drops the fraction, so 7.9
    // gives 7. NumberToString cuts its value to an integer first and then divides: '12.7' becomes
    // 12, and 5 with scale 2 prints 2.5. A refused call still returns 0, so only the report tells
    // it from a real zero.
    struct Case
    {
        const char* szCall;
        const char* szResult;
        const char* szReport; // null: none
    } cases[] = {
        {"StringToNumber('1.5', 100)", "150", nullptr},
        {"StringToNumber(7, 3)", "21", nullptr},
        {"StringToNumber(7.9)", "7", nullptr},
        {"StringToNumber(true)", "0", "Kesh::l_StringToNumber: "},
        {"StringToNumber('2', '3')", "0", "Kesh::l_StringToNumber: "},
        {"NumberToString(5, 2)", "2.500000", nullptr},
        {"NumberToString('12.7')", "12.000000", nullptr},
        {"NumberToString(1, 3, '%.1f')", "0.3", nullptr},
        {"NumberToString(1, 4, '%%%e')", "%2.500000e-01", nullptr},
        {"NumberToString(1, 2, 'x=%+08.2f!')", "x=+0000.50!", nullptr},
        {"NumberToString(5, 0)", "0", "Kesh::l_NumberToString: scale > 0"},
        {"NumberToString(5, -1)", "0", "Kesh::l_NumberToString: scale > 0"},
        // Only one floating conversion reaches the formatter.
        {"NumberToString(5, 1, '%s')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%n')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%d')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%f%f')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%*f')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%9999f')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString(5, 1, '%')", "0", "Kesh::l_NumberToString: format"},
        {"NumberToString({})", "0", "Kesh::l_NumberToString: "},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run((std::string("return ") + c.szCall).c_str()), c.szResult) << c.szCall;
        // Taking the reports empties the list, so this has to happen in every round, or a report
        // would be counted against the next case.
        const std::vector<std::string> reports = FirstLines(TakeLuaErrors());
        if (c.szReport)
        {
            // The assert leaves the test when the count is wrong, which keeps reports[0] from
            // being read out of an empty vector.
            ASSERT_EQ(reports.size(), 1u) << c.szCall;
            EXPECT_NE(reports[0].find(c.szReport), std::string::npos) << reports[0];
        }
        else
            EXPECT_TRUE(reports.empty()) << c.szCall;
    }
    // The check sets an upper limit of one conversion; a format with none passes too.
    EXPECT_TRUE(Kesh::IsSingleFloatFormat("no conversion at all"));
    // The explicit length of 5 keeps the bytes behind the embedded zero in the string. Built from
    // the bare literal, it would end after "%f" and be a valid format.
    EXPECT_FALSE(Kesh::IsSingleFloatFormat(std::string("%f\0%s", 5)));
}

TEST_F(EngineValues, PackedObjectsAndTheSeparator)
{
    EXPECT_EQ(Run("local p = PackCObjects({}, point(0, 0)) return IsPStr(p), #p"), "true,0");
    EXPECT_EQ(Run("return PackCObjects({}, 5)"), "nil");
    // A plain string that is no packed data is accepted without a report, while the number in the
    // next call is refused. The two reports counted below come from PackCObjects({}, 5) and
    // UnpackCObjects(1, {}).
    EXPECT_EQ(Run("return UnpackCObjects('abc', {})"), "");
    EXPECT_EQ(Run("return UnpackCObjects(1, {})"), "nil");
    EXPECT_EQ(FirstLines(TakeLuaErrors()).size(), 2u);
    // Entries that are no objects are skipped one by one, each with its own report, and the call
    // still returns a packed string, here an empty one.
    EXPECT_EQ(Run("local s = PackCObjects({1, {}}, point(0, 0)) return #s"), "0");
    EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>(2, "[LUA ERROR] Invalid object entry!"));
    // Only the type is checked, so the test holds whatever the separator is.
    EXPECT_EQ(Run("return type(ThousandsSeparator())"), "string");
}

TEST_F(EngineValues, RasterizeLineStepsToTheEnd)
{
    Run("function Line(a, b, stopAfter) local t, n = {}, 0 "
        "RasterizeLine(a, b, function(p) n = n + 1 t[#t + 1] = p:x() .. ':' .. p:y() .. ':' .. p:z() "
        "if stopAfter and n >= stopAfter then return false end end) return table.concat(t, ' ') end");
    // The start cell is not visited but the end cell is. The end has no z here, and the visited
    // cells keep the start's 7.
    EXPECT_EQ(Run("return Line(point(0, 0, 7), point(3, 0))"), "1:0:7 2:0:7 3:0:7");
    // With equal extents the walk steps along y: y runs 1, 2 while x lags one behind, so it
    // finishes at 1:2 and not at 2:2.
    EXPECT_EQ(Run("return Line(point(0, 0, 7), point(2, 2))"), "0:1:7 1:2:7");
    // The last cell has the end's x; its y may differ from the end's by one.
    EXPECT_EQ(Run("return Line(point(5, 5, 7), point(2, 4))"), "4:5:7 3:5:7 2:5:7");
    // Returning false stops the walk at once, so one of the ten cells is seen. A callback that
    // returns nothing lets it go on.
    EXPECT_EQ(Run("return Line(point(0, 0, 7), point(10, 3), 1)"), "1:0:7");
    // Equal ends: nothing to visit (the stepping would never reach the end).
    EXPECT_EQ(Run("return Line(point(4, 4, 7), point(4, 4, 9))"), "");
    EXPECT_EQ(Run("return RasterizeLine(point(0, 0), point(1, 1), 5)"), "false");
    EXPECT_EQ(Run("return RasterizeLine(point(0, 0))"), "false");
    const std::vector<std::string> reports = FirstLines(TakeLuaErrors());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "[LUA ERROR] Kesh::l_RasterizeLine: lua_type(L, 3) == LUA_TFUNCTION");
    EXPECT_EQ(reports[1], "[LUA ERROR] Kesh::l_RasterizeLine: refused its arguments (Kesh.Point)");
    // An error raised inside the callback is passed on to the caller of RasterizeLine instead of
    // being logged as a report.
    EXPECT_EQ(Run("RasterizeLine(point(0, 0), point(1, 1), function() raise('in f') end)"), "ERR: in f");
}

TEST_F(EngineValues, BreadthFirstSearchOrderDepthsAndParents)
{
    // Each visit is written as x,y@depth<parent. The start cell is its own parent at depth 0.
    Run("function Search(x, y, w, h, f) local t = {} "
        "BreadthFirstSearch(point(x, y), w, h, function(cx, cy, d, px, py) "
        "t[#t + 1] = string.format('%d,%d@%d<%d,%d', cx, cy, d, px, py) return f(cx, cy, d) end) "
        "return table.concat(t, ' ') end");
    EXPECT_EQ(Run("return Search(0, 0, 1, 1, function() return true end)"), "0,0@0<0,0");
    // Neighbours are offered in the order +x, -y, -x, +y, and a cell is visited once, by the first
    // parent to reach it. Cell 1,1 touches both 1,0 and 0,1, but 1,0 was queued first and becomes
    // its parent.
    EXPECT_EQ(Run("return Search(0, 0, 2, 2, function() return true end)"),
              "0,0@0<0,0 1,0@1<0,0 0,1@1<0,0 1,1@2<1,0");
    // nil expands like true; false keeps a cell from being expanded.
    EXPECT_EQ(Run("return Search(0, 0, 2, 2, function() end)"), "0,0@0<0,0 1,0@1<0,0 0,1@1<0,0 1,1@2<1,0");
    // Cell 1,0 is still visited, but its false keeps it from being expanded, so 2,0 is not
    // reached.
    EXPECT_EQ(Run("return Search(0, 0, 3, 1, function(x) return x == 0 end)"), "0,0@0<0,0 1,0@1<0,0");
    // "break": the cell's other neighbours are still offered, then the search ends.
    EXPECT_EQ(Run("return Search(1, 1, 3, 3, function(x, y, d) if d == 1 then return 'break' end end)"),
              "1,1@0<1,1 2,1@1<1,1 1,0@1<1,1 0,1@1<1,1 1,2@1<1,1");
    // A grid with a zero or negative side has no cells: the callback is not called and no report
    // is made.
    EXPECT_EQ(Run("return Search(0, 0, 0, 5, function() end), Search(0, 0, 5, -3, function() end)"), ",");
    // Sides of 10^9: the visited cells come in blocks as the search reaches them.
    EXPECT_EQ(Run("local n = 0 BreadthFirstSearch(point(500, 500), 1000000000, 1000000000, "
                  "function(x, y, d) n = n + 1 return d < 3 end) return n"),
              "25");
    // The break comes at visit 5000, and the cell being expanded can have at most three neighbours
    // left to offer, hence the upper bound of 5003.
    EXPECT_EQ(Run("local n = 0 BreadthFirstSearch(point(0, 0), 1000000000, 1000000000, "
                  "function() n = n + 1 if n == 5000 then return 'break' end end) return n >= 5000 and n <= 5003"),
              "true");
    EXPECT_EQ(Run("return BreadthFirstSearch(point(0, 0), '3', 3, print)"), "nil");
    EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] Kesh::l_BreadthFirstSearch: refused its arguments (Kesh.Point, string, number, function)"});
    // Leaving the callback out raises a Lua error, unlike the wrong width type above, which is
    // only reported. Searching backwards from position 0 makes rfind a test for the prefix.
    EXPECT_EQ(Run("BreadthFirstSearch(point(0, 0), 3, 3)").rfind("ERR: ", 0), 0u);
}

TEST_F(EngineValues, PolygonMeasuresAndTransforms)
{
    Run("function Pts(t) local s = {} for i, p in ipairs(t) do s[i] = p:x() .. ':' .. p:y() end "
        "return table.concat(s, ' ') end "
        "square = {point(0, 0), point(100, 0), point(100, 100), point(0, 100)}");
    // The eight numbers are four numerator and denominator pairs of a 2 by 2 matrix, here 1/1,
    // 0/1, 0/1, 1/1, the identity. An optional offset follows: with 10, -5 the corner 0:100 lands
    // on 10:95.
    EXPECT_EQ(Run("return Pts(Poly2DTransform(square, 1, 1, 0, 1, 0, 1, 1, 1))"), "0:0 100:0 100:100 0:100");
    EXPECT_EQ(Run("return Pts(Poly2DTransform(square, 1, 2, 0, 1, 0, 1, 1, 2))"), "0:0 50:0 50:50 0:50");
    EXPECT_EQ(Run("return Pts(Poly2DTransform(square, '1', 1, 0, 1, 0, 1, 1, 1, 10, -5))"),
              "10:-5 110:-5 110:95 10:95");
    // With the numbers left out each point collapses to the origin, and no report is made.
    EXPECT_EQ(Run("return Pts(Poly2DTransform(square))"), "0:0 0:0 0:0 0:0");
    // The upper edges of a box are exclusive, so a single point gives a box one unit wide and
    // high.
    EXPECT_EQ(Run("local b = Poly2DBoundingBox({point(5, 7)}) return b:minx(), b:miny(), b:maxx(), b:maxy()"),
              "5,7,6,8");
    EXPECT_EQ(Run("return Poly2DGetCenter({point(-10, 0), point(10, 0)}):xy()"), "0,0");
    EXPECT_EQ(Run("return Poly2DGetCenter({point(-30, 0), point(10, 0)}):xy()"), "-10,0");
    // Poly2DCenter returns the polygon moved so that its centre is the origin, and then the old
    // centre, which has no z.
    EXPECT_EQ(Run("local p, c = Poly2DCenter(square) return Pts(p), c:x(), c:y(), c:z()"),
              "-50:-50 50:-50 50:50 -50:50,50,50,nil");
    // The radius comes back in z. The corners lie about 70.7 from the centre, and the fraction is
    // dropped.
    EXPECT_EQ(Run("return Poly2DBoundingCircle(square):xyz()"), "50,50,70");
    // Two points enclose no area, so even a point on the segment between them counts as outside.
    EXPECT_EQ(Run("return IsPointInsidePoly2D(point(50, 50), square), IsPointInsidePoly2D(point(150, 50), square), "
                  "IsPointInsidePoly2D(point(5, 0), {point(0, 0), point(10, 0)})"),
              "true,false,false");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // An empty list is no polygon: logged, no value.
    for (const char* sz : {"Poly2DTransform({})", "Poly2DCenter({})", "Poly2DGetCenter({})", "Poly2DBoundingBox({})",
                           "Poly2DBoundingCircle({})", "OffsetConvexPoly2D({}, 5)"})
    {
        // select('#') counts the returned values, which tells no value at all from a returned nil.
        EXPECT_EQ(Run((std::string("return select('#', ") + sz + ")").c_str()), "0") << sz;
        EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] not a polygon"}) << sz;
    }
    EXPECT_EQ(Run("return select('#', OffsetConvexPoly2D({point(1, 1)}, 5))"), "0");
    EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] not a convex polygon"});
    EXPECT_EQ(Run("return IsPointInsidePoly2D(nil, square)"), "false");
    EXPECT_EQ(FirstLines(TakeLuaErrors()).size(), 1u);
}

TEST_F(EngineValues, ConvexHullsAndTheirOffsets)
{
    Run("function Box(t) local b = Poly2DBoundingBox(t) return b:minx() .. ' ' .. b:miny() .. ' ' .. b:maxx() .. "
        "' ' .. b:maxy() .. ' #' .. #t end "
        "cloud = {point(0, 0), point(100, 0), point(50, 50), point(100, 100), point(0, 100), point(20, 70)}");
    // The hull drops 50:50 and 20:70, which lie inside, and keeps four corners. The 101 is the
    // exclusive upper edge for a largest coordinate of 100.
    EXPECT_EQ(Run("return Box(ConvexHull2D(cloud))"), "0 0 101 101 #4");
    EXPECT_EQ(Run("return Box(ConvexHull2D(cloud, 0)), Box(ConvexHull2D(cloud, -20))"),
              "0 0 101 101 #4,0 0 101 101 #4");
    // The bounds leave room for rounding, as an offset of 10 should reach about -10 and 110. The
    // point -5:50 is outside the cloud, so finding it inside shows that the hull grew.
    EXPECT_EQ(Run("local h = ConvexHull2D(cloud, 10) local b = Poly2DBoundingBox(h) "
                  "return b:minx() <= -9, b:maxx() >= 109, IsPointInsidePoly2D(point(-5, 50), h)"),
              "true,true,true");
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(Run("return #ConvexHull2D({}), #ConvexHull2D(7)"), "0,0");
    EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>(2, "[LUA ERROR] no points for convex hull"));
    // A step of 0 or less would scan for ever: reported, an empty array.
    EXPECT_EQ(Run("local b = box(0, 0, 1000, 1000) return #PassabilityConvexHull(b, {}, 0, 0), "
                  "#PassabilityConvexHull(b, {point(1, 1)}, -50, 0), type(PassabilityConvexHull(b, {}, 50))"),
              "0,0,table");
    const std::vector<std::string> reports = FirstLines(TakeLuaErrors());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "[LUA ERROR] Kesh::l_PassabilityConvexHull: step > 0");
    EXPECT_EQ(reports[2], "[LUA ERROR] Kesh::l_PassabilityConvexHull: refused its arguments (Kesh.Box, table, number)");
    // Without a map no sample is passable: the hull of the points given.
    EXPECT_EQ(Run("return Box(PassabilityConvexHull(box(0, 0, 1000, 1000), cloud, 50, 0))"), "0 0 101 101 #4");
}

TEST_F(EngineValues, AnglesDistancesAndOrder)
{
    // A full turn is 21600, and the first angle minus the second is brought to the short way
    // round: 100 - 21500 = -21400, plus 21600 gives 200. A half turn keeps the sign of the
    // subtraction, so both -10800 and 10800 can come back. In the last CompDistances case,
    // 2000000000 squared is 4 * 10^18, and scaling that by the ratio leaves the 64-bit range, so a
    // wrapped product could give the wrong answer.
    struct Case
    {
        const char* szCall;
        const char* szResult;
    } cases[] = {
        {"AngleDiff(100, 21500)", "200"},
        {"AngleDiff(0, 10800)", "-10800"},
        {"AngleDiff(10800, 0)", "10800"},
        {"AngleDiff(-10800, 10800)", "0"},
        {"AngleDiff(30000, 0)", "8400"},
        {"AngleDiff(-30000, 100)", "-8500"},
        {"AngleDiff(5400.7, 0)", "5400"},
        {"CompDistances(point(0, 0), point(3, 4), point(3, 8), 2)", "true"},
        {"CompDistances(point(0, 0), point(3, 4), point(3, 8), 1)", "false"},
        {"CompDistances(point(0, 0), point(2000000000, 0), point(-2000000000, 0), 2000000000)", "true"},
        {"CompTables(nil, nil)", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run((std::string("return ") + c.szCall).c_str()), c.szResult) << c.szCall;
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Bad arguments: reported, nothing, 0 or false.
    EXPECT_EQ(Run("return select('#', SetOrientaionTo(nil, point(1, 1)))"), "0");
    // The 0 returned for refused arguments is the same as for equal tables; only the report tells
    // them apart.
    EXPECT_EQ(Run("return CompTables(nil, 5), CompTables({})"), "0,0");
    EXPECT_EQ(Run("return CompDistances(nil, point(0, 0), point(1, 1), 1), "
                  "CompDistances(point(0, 0), point(0, 0), point(1, 1), -1)"),
              "false,false");
    EXPECT_EQ(Run("return AngleDiff(1), CenterOfMasses(5)"), "nil,false");
    const std::vector<std::string> reports = FirstLines(TakeLuaErrors());
    // The calls above leave 1 + 2 + 2 + 2 reports in call order, so index 4 is the second
    // CompDistances call, the one with the negative ratio.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[0], "[LUA ERROR] Kesh::l_SetOrientaionTo: refused its arguments (nil, Kesh.Point)");
    EXPECT_EQ(reports[4], "[LUA ERROR] Kesh::l_CompDistances: ratio >= 0");
    // An empty list is valid input here and gives the origin, whereas the number 5 above gave
    // false.
    EXPECT_EQ(Run("return CenterOfMasses({}):xyz()"), "0,0,0");
}

TEST_F(EngineValues, SpherePointsAndCameraLengths)
{
    // The upper half of the seed sets t, which falls from 10800 at 0 to 0 at 0x7FFF; the lower
    // half sets p, which rises from 0 to 21600. The top value stays 21600 and is not wrapped to 0.
    int32_t t = 0, p = 0;
    Kesh::SeedToSpherePoint(0, t, p);
    EXPECT_EQ(t, 10800);
    EXPECT_EQ(p, 0);
    Kesh::SeedToSpherePoint(0x7FFF7FFF, t, p);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(p, 21600);
    EXPECT_EQ(Run("return SeedToSpherePoint(0x3FFF0000)"), "5400,0");
    // The results are the length times the cosine and the sine of the angle: 5400 is a quarter
    // turn and gives 0 and 1000, while 10800 gives -1000 and 0.
    EXPECT_EQ(Run("return GetCameraLH(5400, 1000)"), "0,1000");
    EXPECT_EQ(Run("return GetCameraLH(0, 77)"), "77,0");
    EXPECT_EQ(Run("return GetCameraLH(10800, 1000)"), "-1000,0");
    // A numeric string is refused here, although Poly2DTransform and StringToNumber accept one.
    EXPECT_EQ(Run("return SeedToSpherePoint('1')"), "false");
    EXPECT_EQ(FirstLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] Kesh::l_SeedToSpherePoint: refused its arguments (string)"});
}
