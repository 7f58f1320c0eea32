// Engine variables: named, typed global settings. Each is a static object, registered by name
// when it is constructed (before main). Engine code reads the value field directly; scripts
// reach the variables by name (SetVar, GetVar, Touch, EnumVars). A change stores the value,
// raises the changed flag and calls the change callback; setting the current value does
// nothing, so the callback runs only on a real change.
#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace Kesh {

class LuaVar;
using LuaVarCallback = void (*)(LuaVar* pVar);

class LuaVar
{
public:
    LuaVar(const LuaVar&) = delete;
    LuaVar& operator=(const LuaVar&) = delete;

    // Leaves the registry entry of its name when that entry is this variable.
    virtual ~LuaVar();
    // [-0, +0, -] Reads the script value at the index with the type's reader. Refused: false,
    // nothing changes. Equal to the current value: true, nothing changes. Otherwise the value
    // is stored, the changed flag raised and the callback called; true.
    virtual bool SetFromLua(lua_State* L, int nIndex) = 0;
    // [-0, +1, m] Pushes the value (a float as its "%.5f" text).
    virtual void PushToLua(lua_State* L) const = 0;
    virtual const char* TypeName() const = 0;

    // Raises the changed flag and calls the callback, value unchanged.
    void Touch();

    const char* m_szName;          // constant text, also the registry key
    LuaVarCallback m_pfnCallback;  // may be null
    uint8_t m_bChanged = 0;        // raised by every change; cleared by whoever polls it
    uint8_t m_bReadOnly = 0;       // SetVar refuses to change the variable

protected:
    LuaVar(const char* szName, LuaVarCallback pfnCallback);
    void Register();
    // After a store: flag and callback.
    void Changed();
};

class LuaInt final : public LuaVar
{
public:
    // The default is taken as its low 32 bits, so colours may be written as 0xAARRGGBB.
    LuaInt(const char* szName, LuaVarCallback pfnCallback, int64_t nDefault);
    bool SetFromLua(lua_State* L, int nIndex) override;
    void PushToLua(lua_State* L) const override;
    const char* TypeName() const override { return "int"; }
    // The engine-code change rule; true when the value changed.
    bool Set(int32_t nValue);

    int32_t m_nValue = 0;
};

class LuaFloat final : public LuaVar
{
public:
    LuaFloat(const char* szName, LuaVarCallback pfnCallback, float fDefault);
    bool SetFromLua(lua_State* L, int nIndex) override;
    void PushToLua(lua_State* L) const override;
    const char* TypeName() const override { return "float"; }
    // Two NaNs count as equal: setting NaN again is no change.
    bool Set(float fValue);

    float m_fValue = 0.0f;
};

class LuaBool final : public LuaVar
{
public:
    LuaBool(const char* szName, LuaVarCallback pfnCallback, bool bDefault);
    bool SetFromLua(lua_State* L, int nIndex) override;
    void PushToLua(lua_State* L) const override;
    const char* TypeName() const override { return "bool"; }
    bool Set(bool bValue);

    uint8_t m_bValue = 0;
};

class LuaStr final : public LuaVar
{
public:
    LuaStr(const char* szName, LuaVarCallback pfnCallback, const char* szDefault);
    bool SetFromLua(lua_State* L, int nIndex) override;
    void PushToLua(lua_State* L) const override;
    const char* TypeName() const override { return "str"; }
    bool Set(const char* pData, size_t nLength);
    bool Set(const std::string& s) { return Set(s.data(), s.size()); }

    std::string m_sValue;
};

// The value readers, shared with other subsystems that read numbers from script tables. Each
// returns whether the value was accepted and writes the destination only then.
//   int:   integer -> low 32 bits; float -> floored (0 without a 64-bit value), low 32 bits;
//          string -> "0x..." scanned as hexadecimal, else as decimal (leading blanks, trailing
//          text allowed, no digits refused); boolean -> 1 or 0; anything else refused.
//   float: a number floored to an integer first (2.7 gives 2.0); a string scanned as a float;
//          anything else refused.
//   bool:  nil false, false false, a number true when its floored value is nonzero, anything
//          else (strings, tables, no value) true; never refuses.
bool ParseIntVarValue(int32_t& nOut, lua_State* L, int nIndex);
bool ParseFloatVarValue(float& fOut, lua_State* L, int nIndex);
bool ParseBoolVarValue(bool& bOut, lua_State* L, int nIndex);

// The registry: created on first use, a lock (none when it could not be allocated) and a map
// from name to variable ordered by strcmp.
void EnsureEngineVarRegistry();
// Exact, case-sensitive; null when no variable has the name.
LuaVar* FindEngineVar(const char* szName);
// Calls fn(variable, context) for every registered variable in name order, without the lock:
// the map does not change once start-up has registered everything.
void EnumEngineVars(void (*pfn)(LuaVar* pVar, void* pContext), void* pContext);
// Frees the lock and the map. Variables destroyed later leave the registry alone; a later
// registration or lookup starts a new, empty registry.
void DestroyEngineVarRegistry();

} // namespace Kesh
