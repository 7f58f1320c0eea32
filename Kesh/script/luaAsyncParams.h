// Readers of script functions' positional parameters (the asynchronous ops' and others'), and
// the integer-list pusher.
// They run on the game thread inside an entry function and never raise script errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

// Reads a fixed list of typed arguments from stack index 1 on, in one step. m_szError is null
// when every argument given was read; the empty text when fewer than the minimum were given;
// otherwise the failing reader's text. Arguments past the last one given are not read (their
// targets keep their defaults); reading stops at the first failure.
struct LuaParamReader
{
    const char* m_szError = nullptr;
    lua_State* L = nullptr;

    // point, point, int x4, bool (min 3). The boolean takes a boolean only.
    LuaParamReader(lua_State* pL, Tamb::Point& pt1, Tamb::Point& pt2, int32_t& n1, int32_t& n2, int32_t& n3,
                   int32_t& n4, bool& b);
    // point, point, int x4 (min given).
    LuaParamReader(lua_State* pL, int nMin, Tamb::Point& pt1, Tamb::Point& pt2, int32_t& n1, int32_t& n2,
                   int32_t& n3, int32_t& n4);
    // text, list of texts (min 2).
    LuaParamReader(lua_State* pL, std::string& s, std::vector<std::string>& v);
    // text, text (min given).
    LuaParamReader(lua_State* pL, int nMin, std::string& s1, std::string& s2);
    // text, text, text, int (min 2).
    LuaParamReader(lua_State* pL, std::string& s1, std::string& s2, std::string& s3, int32_t& n);
    // Exactly 3 arguments: a table of points (into a process-wide vector reused by every call,
    // returned through pPoints), a point and a number; m_szError is the empty text on a wrong
    // count or the first failing argument.
    LuaParamReader(lua_State* L, std::vector<Tamb::Point>*& pPoints, Tamb::Point& pt, int32_t& n);
    // Exactly 4 points, reported as above.
    LuaParamReader(lua_State* L, Tamb::Point& a, Tamb::Point& b, Tamb::Point& c, Tamb::Point& d);

    bool Ok() const { return m_szError == nullptr; }

    enum class Kind : uint8_t
    {
        Point,
        Int,
        Bool,
        Text,
        TextList,
    };
    struct Param
    {
        Kind kind;
        void* pTarget;
    };

private:
    void Read(int nMin, const Param* pParams, int nCount);
};

// [-0, +1, m] A new table holding the values at 1..n as non-negative integers.
int LuaPushUIntArray(lua_State* L, const std::vector<uint32_t>& v);

} // namespace Kesh
