// Only full userdata of the request type are requests: every method refuses points, grids,
// light userdata and blocks given the request metatable by hand, and writes nothing through
// them (AddressSanitizer watches the light userdata's 12-byte block).
#include "luaStateFixture.h"

#include <memory>

#include "Kesh/raster/luaXMGrid.h"
#include "gameRegister.h"
#include "lua/lua.h"

namespace {

// Each method with an argument list of its own count, and its neutral result.
const char s_szAllMethods[] = R"(
local calls = {
  {"__newindex", "nil", "k", 1}, {"GetBuilding", "false"}, {"GetResource", "nil"},
  {"ChangeResource", "nil", "Metals"}, {"GetTargetAmount", "0"}, {"SetTargetAmount", "nil", 5},
  {"GetActualAmount", "0"}, {"SetActualAmount", "nil", 5}, {"ResetAmount", "nil", 5}, {"SetFlags", "nil", 5},
  {"AddFlags", "nil", 5}, {"GetFlags", "false"}, {"IsAnyFlagSet", "nil", 5}, {"ClearFlags", "nil", 5},
  {"GetFreeUnitSlots", "0"}, {"GetWorkingUnits", "0"}, {"AddAmount", "nil", 5}, {"SetAmount", "nil", 5},
  {"CanAssignUnit", "false"}, {"AssignUnit", "nil", 5}, {"UnassignUnit", "nil", 5, false}, {"Fulfill", "nil", 5},
  {"GetLastServiced", "0"}, {"Unpack", "0"},
}
local meta, bad, n = Request_GetMeta(), {}, 0
for _, c in ipairs(calls) do
  n = n + 1
  local results = table.pack(meta[c[1]](v, table.unpack(c, 3)))
  if results.n ~= 1 or tostring(results[1]) ~= c[2] then bad[#bad + 1] = c[1] .. " gave " .. tostring(results[1]) end
end
local count = 0
for k in pairs(meta) do if type(meta[k]) == "function" then count = count + 1 end end
return n, count, table.concat(bad, "; ")
)";

class TaskRequestTypeTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterXMGridLua(L);
        RegisterGameFunctions(L);
    }
    // Every method on the value refused with the empty condition (the reporter then names the
    // arguments), one report each.
    void ExpectRefused(const char* szValue)
    {
        EXPECT_EQ(Run((std::string("local v = ") + szValue + s_szAllMethods).c_str()), "24,24,") << szValue;
        const std::vector<std::string> errors = TakeLuaErrors();
        EXPECT_EQ(errors.size(), 24u) << szValue;
        for (const std::string& s : errors)
            EXPECT_TRUE(s.find(": refused its arguments (") != std::string::npos) << s;
    }
};

TEST_F(TaskRequestTypeTest, OtherValuesAreNoRequests)
{
    auto pBlock = std::make_unique<int32_t[]>(3);
    pBlock[0] = 11, pBlock[1] = 22, pBlock[2] = 33;
    lua_pushlightuserdata(L, pBlock.get());
    lua_setglobal(L, "lud");
    ASSERT_EQ(Run("pt = point(1, 2, 3) pointMeta = getmetatable(pt) g = grid(4) return type(g)"), "userdata");
    for (const char* sz : {"pt", "lud", "g", "{}", "5"})
        ExpectRefused(sz);
    // Given the request metatable: a light userdata is still an address, a point still 12 bytes.
    ASSERT_EQ(Run("debug.setmetatable(lud, Request_GetMeta()) debug.setmetatable(pt, Request_GetMeta())"), "");
    EXPECT_EQ(Run("return Request_IsTask(lud), Request_IsTask(pt), getmetatable(pt) == Request_GetMeta()"),
              "false,false,true");
    ExpectRefused("lud");
    ExpectRefused("pt");
    // The searches pass over them as well.
    ASSERT_EQ(Run("TaskRequesters = {}"), "");
    EXPECT_EQ(Run("return select('#', Request_FindDemand({[1] = {Metals = {lud, pt, g}}}, {}, {}, 'Metals', 1))"), "0");
    EXPECT_EQ(Run("return select('#', Request_FindDroneTask({priority_queue = {[3] = {lud, pt}, [2] = {}, [1] = {}, "
                  "[0] = {}, [-1] = {}}}))"),
              "0");
    ASSERT_EQ(Run("debug.setmetatable(lud, nil) debug.setmetatable(pt, pointMeta)"), "");
    EXPECT_EQ(pBlock[0], 11);
    EXPECT_EQ(pBlock[1], 22);
    EXPECT_EQ(pBlock[2], 33);
    EXPECT_EQ(Run("return pt:x(), pt:y(), pt:z()"), "1,2,3");
}

} // namespace
