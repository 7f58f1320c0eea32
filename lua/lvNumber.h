// Numbers of the script VM: numeral reading, number printing and the arithmetic rules
// shared by constant folding and the interpreter.
//
// This dialect differs from stock Lua 5.3 in its numbers:
//  - `/` and `^` on two integers stay integers (floor division, integer power);
//  - decimal integer numerals too large for 64 bits wrap instead of becoming floats;
//  - where an integer is needed a float is rounded down (floor mode).
// Everything here is pure: no state, no errors. Callers raise their own errors
// (division by zero and the like) before calling the integer helpers.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int64_t lua_Integer;
typedef uint64_t lua_Unsigned;
typedef double lua_Number;

// Arithmetic operator numbers (those of lua_arith).
enum lvArithOp : int {
    LV_OPADD = 0,
    LV_OPSUB = 1,
    LV_OPMUL = 2,
    LV_OPMOD = 3,
    LV_OPPOW = 4,
    LV_OPDIV = 5,
    LV_OPIDIV = 6,
    LV_OPBAND = 7,
    LV_OPBOR = 8,
    LV_OPBXOR = 9,
    LV_OPSHL = 10,
    LV_OPSHR = 11,
    LV_OPUNM = 12,
    LV_OPBNOT = 13,
};

// Float to integer conversion modes.
enum lvF2IMode : int { LV_F2I_EXACT = 0, LV_F2I_FLOOR = 1, LV_F2I_CEIL = 2 };

// A number that is either an integer or a float.
struct lvNumeral {
    bool isInt = true;
    lua_Integer i = 0;
    lua_Number n = 0.0;

    static lvNumeral Int(lua_Integer v) { lvNumeral r; r.isInt = true; r.i = v; return r; }
    static lvNumeral Flt(lua_Number v) { lvNumeral r; r.isInt = false; r.n = v; return r; }
    lua_Number AsFloat() const { return isInt ? lua_Number(i) : n; }
};

// --- numeral text -------------------------------------------------------------------------

// Is c one of tab, newline, vertical tab, form feed, carriage return, blank?
inline bool lua_num_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Value of a hexadecimal digit (the character must be one).
int lua_obj_hexavalue(int c);
// Skips one optional sign at *s; true when it was '-'.
bool lua_obj_isneg(const char** s);
// Reads an integer numeral (decimal or hexadecimal; both wrap modulo 2^64). Leading and trailing
// white space allowed; returns the position of the terminating zero, or null.
const char* lua_obj_str2int(const char* s, lua_Integer* out);
// Reads a float numeral (decimal through the runtime library, hexadecimal by hand). Texts that
// hold 'n' or 'N' anywhere are rejected (no inf / nan). Returns the terminating zero, or null.
const char* lua_obj_str2d(const char* s, lua_Number* out);
// Reads a hexadecimal float "[ws][sign]0x<digits>[.<digits>][p[sign]<digits>]"; *end receives
// the position after it (s itself when nothing was read).
lua_Number lua_obj_hexstr2d(const char* s, char** end);
// Whole zero-terminated text as one numeral: returns strlen + 1 and fills *out, or 0.
size_t lua_num_str2num(const char* s, lvNumeral* out);

// --- printing ----------------------------------------------------------------------------
// Room for any printed number, with its terminating zero.
constexpr size_t LV_MAXNUMBER2STR = 50;
// Integers with "%lld"; floats with "%.14g" plus ".0" when the text looks like an integer.
// Returns the length written (without the zero).
size_t lua_num_tostr(char* buf, const lvNumeral& v);
size_t lua_num_int2str(char* buf, lua_Integer v);
size_t lua_num_flt2str(char* buf, lua_Number v);

// --- conversions -------------------------------------------------------------------------
// Float to integer in the given mode; false for NaN, infinities and values out of range.
bool lua_num_flttointeger(lua_Number f, lua_Integer* out, int mode);
// Numeral to integer: integers as they are, floats by mode.
bool lua_num_tointeger(const lvNumeral& v, lua_Integer* out, int mode);

// --- arithmetic --------------------------------------------------------------------------
// Integer floor division; b must not be 0. b == -1 negates with wrap.
inline lua_Integer lua_num_idiv(lua_Integer a, lua_Integer b) {
    if (b == -1) return lua_Integer(0u - lua_Unsigned(a));  // avoids the overflow trap
    lua_Integer q = a / b;
    if ((a % b != 0) && ((a ^ b) < 0)) q -= 1;
    return q;
}
// Integer modulo with the sign of the divisor; b must not be 0.
inline lua_Integer lua_num_imod(lua_Integer a, lua_Integer b) {
    if (b == -1) return 0;
    lua_Integer r = a % b;
    if (r != 0 && ((r ^ b) < 0)) r += b;
    return r;
}
// Integer power: 1 for b <= 0, else wrapping repeated squaring.
lua_Integer lua_num_ipow(lua_Integer a, lua_Integer b);
// Shift left by n (negative n shifts right, logically); |n| >= 64 gives 0.
lua_Integer lua_num_shiftl(lua_Integer a, lua_Integer n);
// Float modulo: fmod, moved to the divisor's sign.
lua_Number lua_num_fmod(lua_Number a, lua_Number b);

// Integer half of the arithmetic (every operator; div/mod/idiv need b != 0).
lua_Integer lua_obj_intarith(int op, lua_Integer a, lua_Integer b);
// Float half of the arithmetic (add, sub, mul, mod, pow, div, idiv, unm).
lua_Number lua_obj_numarith(int op, lua_Number a, lua_Number b);

// Does operator op take integers for two integer operands (everything but none: with the
// changed rules, `/` and `^` too)? Bitwise operators always compute on integers.
inline bool lua_num_isbitwise(int op) { return (op >= LV_OPBAND && op <= LV_OPSHR) || op == LV_OPBNOT; }

// Arithmetic on two numerals as the running program computes it, when that cannot raise:
// false for a zero divisor of integer `/`, `//`, `%` and for bitwise operands without an
// integer value. Used by constant folding and by the interpreter's number fast path.
bool lua_num_arith(int op, const lvNumeral& a, const lvNumeral& b, lvNumeral* res);

// Constant folding's rule: true and *res when the operation may be replaced by its result.
// No folding for a zero divisor of `%`, `/`, `//` (int or float), for bitwise operands that do not
// convert, or for a float result that is NaN or zero.
bool lua_num_constfold(int op, const lvNumeral& a, const lvNumeral& b, lvNumeral* res);

// --- on VM values ------------------------------------------------------------------------
struct lua_State;
struct lua_Value;

// Whole zero-terminated text as one numeral into a value: strlen + 1, or 0 (value untouched).
size_t lua_obj_str2num(const char* s, lua_Value* o);
// Replaces a number in a value slot by its string, in place.
void lua_obj_tostring(lua_State* L, lua_Value* obj);
// Value to integer (integers, floats by mode, numeric strings); 1 on success.
int lua_vm_tointeger(const lua_Value* obj, lua_Integer* p, int mode);
// Value to float: numbers, and strings that read as a numeral; 1 on success.
int lua_vm_tonumber(const lua_Value* obj, lua_Number* n);
// Integer floor division and modulo, raising on a zero divisor.
lua_Integer lua_vm_div(lua_State* L, lua_Integer m, lua_Integer n);
lua_Integer lua_vm_mod(lua_State* L, lua_Integer m, lua_Integer n);
inline lua_Integer lua_vm_shiftl(lua_Integer x, lua_Integer y) { return lua_num_shiftl(x, y); }
// Integer arithmetic that raises the division errors.
lua_Integer lua_obj_intarith(lua_State* L, int op, lua_Integer a, lua_Integer b);
// Arithmetic on two values with the dialect's rules, falling back to the metamethod.
void lua_obj_arith(lua_State* L, int op, const lua_Value* p1, const lua_Value* p2, lua_Value* res);
