// The one rule of the engine and utility tables' functions: the argument count, the readers of
// script/luaArgs.h, one report through LuaReportError under the function's qualified name, and
// one neutral result.
//
//     LuaApiCall c(L, "Kesh::l_SaveGame");
//     const char* szPath = nullptr;
//     if (!c.Exactly(1) || !c.Text(1, szPath))
//         return c.Fail();
//
// Every reader after the first failure does nothing and fails too, so a chain of them reports
// once. Readers never raise script errors.
#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace Tamb {
struct Point;
struct Box;
} // namespace Tamb

namespace Kesh {

class LuaApiCall
{
public:
    LuaApiCall(lua_State* L, const char* szQualifiedName);

    lua_State* State() const { return m_L; }
    // Values passed in the call.
    int Count() const { return m_nCount; }
    // The count reaches the index: an optional argument is read only then.
    bool Has(int nIndex) const { return m_nCount >= nIndex; }

    bool Exactly(int n);
    bool AtLeast(int n);
    bool Between(int nMin, int nMax);

    // Numbers must be of type number; floats are floored, then narrowed to the low 32 bits.
    bool Int(int nIndex, int32_t& nOut);
    bool UInt(int nIndex, uint32_t& uOut);
    bool Int64(int nIndex, int64_t& nOut);
    // The floored value as a float.
    bool FlooredFloat(int nIndex, float& fOut);
    // The number as it is (no flooring), for the few functions that keep fractions.
    bool Number(int nIndex, double& dOut);
    // A string or a pstr.
    bool Text(int nIndex, const char*& szOut);
    bool Text(int nIndex, std::string& sOut);
    bool Point(int nIndex, Tamb::Point& ptOut);
    bool Box(int nIndex, Tamb::Box& boxOut);
    bool Table(int nIndex);
    bool Bool(int nIndex, bool& bOut);
    // A condition the function checks; its source text is the report.
    bool Check(bool bCondition, const char* szCondition);

    bool Failed() const { return m_szFailure != nullptr; }

    // Reports the failure (the empty text when nothing failed yet) and pushes the neutral
    // result: nil, or the value of the named variant. Each returns the result count, 1.
    int Fail();
    int FailFalse();
    int FailZero();
    int FailText(const char* szNeutral);
    // Reports only, pushing nothing: for the functions whose neutral result is no value.
    int FailNothing();

private:
    bool Read(const char* szResult);
    void Report();

    lua_State* m_L;
    const char* m_szName;
    const char* m_szFailure = nullptr;
    int m_nCount;
};

// A float result as a script integer: truncated, as TruncToInt32 does (NaN and values outside
// the int32 range give INT32_MIN).
int LuaPushTruncated(lua_State* L, double d);

} // namespace Kesh
