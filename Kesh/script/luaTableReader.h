// Named parameters of a script table: each Get looks the key up (raw, no metamethods) and reads
// it with the reader of its kind; an absent key or a value of another kind leaves the target and
// reports false. Nothing here raises a script error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace Tamb {
struct Point;
struct Box;
} // namespace Tamb

namespace Kesh {

class BaseGrid;

class LuaTableReader
{
public:
    // The table at the index (absolute or relative); IsTable tells whether it is one.
    LuaTableReader(lua_State* L, int nIndex);
    bool IsTable() const { return m_bTable; }

    bool Get(const char* szKey, int32_t& n) const;      // numbers only, floored
    bool Get(const char* szKey, bool& b) const;         // booleans only
    bool Get(const char* szKey, std::string& s) const;  // strings and pstr values
    bool Get(const char* szKey, Tamb::Point& pt) const;
    bool Get(const char* szKey, Tamb::Box& box) const;
    bool Get(const char* szKey, BaseGrid*& pGrid) const;  // a live "Kesh.XMGrid"
    bool Get(const char* szKey, std::vector<int32_t>& v) const; // array of numbers
    // Which kind the key holds: lua type, LUA_TNIL when absent.
    int TypeOf(const char* szKey) const;

private:
    template <class F>
    bool With(const char* szKey, F&& read) const;

    lua_State* L;
    int m_nIndex;
    bool m_bTable;
};

} // namespace Kesh
