/*
 * Turns compiled prototypes into text by walking the code array and decoding instructions by the
 * operand layout that lua_opinfo gives for their opcode. Both entry points share one recursive
 * walker that appends to a single string; a null counter keeps it to the given prototype, while a
 * counter makes it descend into nested ones.
 */
#include "lvListing.h"

#include "lvNumber.h"
#include "lvOpcodes.h"

#include <cstdio>

std::string lua_listing_constant(const lua_Value* v) {
    char buf[LV_MAXNUMBER2STR];
    if (lv_isnil(v)) return "nil";
    if (lv_isboolean(v)) return lv_bvalue(v) ? "true" : "false";
    if (lv_isinteger(v)) return std::string(buf, lua_num_int2str(buf, lv_ival(v)));
    if (lv_isfloat(v)) return std::string(buf, lua_num_flt2str(buf, lv_fltval(v)));
    // Built from pointer and length, so zero bytes inside the string are kept; nothing is escaped.
    if (lv_isstring(v)) return "\"" + std::string(lv_svalue(v), lv_vslen(v)) + "\"";
    return std::string("?") + lv_objtypename(v);
}

namespace {

// An index outside the constant table is printed, not read: with sizek 3, index 7 gives "k?7".
std::string Constant(const lua_Proto* p, int k) {
    if (k >= 0 && k < p->sizek) return "k" + lua_listing_constant(&p->k[k]);
    return "k?" + std::to_string(k);
}

// A LUA_OPARG_K operand may still be a register; lua_ISK tells which, and lua_INDEXK must strip
// the marker before the table lookup.
std::string Operand(const lua_Proto* p, int x, lua_OpArgMode mode) {
    if (mode == LUA_OPARG_K && lua_ISK(x)) return Constant(p, lua_INDEXK(x));
    return std::to_string(x);
}

void ListOne(const lua_Proto* p, std::string& out, int* counter) {
    for (int pc = 0; pc < p->sizecode; pc++) {
        lua_Instruction i = p->code[pc];
        lua_OpCode op = GET_OPCODE(i);
        // Must precede the lua_opinfo lookup, which such an opcode would index past its end.
        if (op >= LUA_NUM_OPCODES) {
            out += "?" + std::to_string(int(op)) + "\n";
            continue;
        }
        const lua_OpInfo& info = lua_opinfo[op];
        std::string line = info.name;
        switch (info.mode) {
            case LUA_OPMODE_ABC:
                line += " " + std::to_string(GETARG_A(i));
                if (info.b != LUA_OPARG_N) line += " " + Operand(p, GETARG_B(i), info.b);
                if (info.c != LUA_OPARG_N) line += " " + Operand(p, GETARG_C(i), info.c);
                break;
            case LUA_OPMODE_ABX:
                line += " " + std::to_string(GETARG_A(i)) + " ";
                if (op == OP_LOADK)
                    line += Constant(p, GETARG_Bx(i));
                else
                    line += std::to_string(GETARG_Bx(i));
                break;
            case LUA_OPMODE_ASBX:
                line += " " + std::to_string(GETARG_A(i)) + " " + std::to_string(GETARG_sBx(i));
                break;
            case LUA_OPMODE_AX: line += " " + std::to_string(GETARG_Ax(i)); break;
        }
        out += line + "\n";
    }
    if (!counter) return;  // this function only
    for (int n = 0; n < p->sizep; n++) {
        // The counter is shared through the recursion: a first child is 1, its own child 2, the
        // next sibling 3.
        out += "function " + std::to_string(++*counter) + "\n";
        ListOne(p->p[n], out, counter);
    }
}

}  // namespace

std::string lua_listing(const lua_Proto* p) {
    std::string out;
    ListOne(p, out, nullptr);
    return out;
}

std::string lua_listing_all(const lua_Proto* p) {
    std::string out;
    int counter = 0;
    ListOne(p, out, &counter);
    return out;
}
