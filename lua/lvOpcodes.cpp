#include "lvOpcodes.h"

#include "lvObject.h"

const lua_OpInfo lua_opinfo[LUA_NUM_OPCODES] = {
    {"MOVE", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"LOADK", LUA_OPMODE_ABX, LUA_OPARG_K, LUA_OPARG_N, true, false},
    {"LOADKX", LUA_OPMODE_ABC, LUA_OPARG_N, LUA_OPARG_N, true, false},
    {"LOADBOOL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_U, true, false},
    {"LOADNIL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_N, true, false},
    {"GETUPVAL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_N, true, false},
    {"GETTABUP", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_K, true, false},
    {"GETTABLE", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_K, true, false},
    {"SETTABUP", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, false, false},
    {"SETUPVAL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_N, false, false},
    {"SETTABLE", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, false, false},
    {"NEWTABLE", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_U, true, false},
    {"SELF", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_K, true, false},
    {"ADD", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"SUB", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"MUL", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"MOD", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"POW", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"DIV", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"IDIV", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"BAND", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"BOR", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"BXOR", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"SHL", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"SHR", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, true, false},
    {"UNM", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"BNOT", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"NOT", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"LEN", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"CONCAT", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_R, true, false},
    {"JMP", LUA_OPMODE_ASBX, LUA_OPARG_R, LUA_OPARG_N, false, false},
    {"EQ", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, false, true},
    {"LT", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, false, true},
    {"LE", LUA_OPMODE_ABC, LUA_OPARG_K, LUA_OPARG_K, false, true},
    {"TEST", LUA_OPMODE_ABC, LUA_OPARG_N, LUA_OPARG_U, false, true},
    {"TESTSET", LUA_OPMODE_ABC, LUA_OPARG_R, LUA_OPARG_U, true, true},
    {"CALL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_U, true, false},
    {"TAILCALL", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_U, true, false},
    {"RETURN", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_N, false, false},
    {"FORLOOP", LUA_OPMODE_ASBX, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"FORPREP", LUA_OPMODE_ASBX, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"TFORCALL", LUA_OPMODE_ABC, LUA_OPARG_N, LUA_OPARG_U, false, false},
    {"TFORLOOP", LUA_OPMODE_ASBX, LUA_OPARG_R, LUA_OPARG_N, true, false},
    {"SETLIST", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_U, false, false},
    {"CLOSURE", LUA_OPMODE_ABX, LUA_OPARG_U, LUA_OPARG_N, true, false},
    {"VARARG", LUA_OPMODE_ABC, LUA_OPARG_U, LUA_OPARG_N, true, false},
    {"EXTRAARG", LUA_OPMODE_AX, LUA_OPARG_U, LUA_OPARG_U, false, false},
};

namespace {
constexpr int kSlot = static_cast<int>(sizeof(lua_Value));
uint16_t reg(int r) { return static_cast<uint16_t>(r * kSlot); }
uint16_t raw(int v) { return static_cast<uint16_t>(v); }
// An RK operand: the byte offset into the registers or the constants, and which of the two.
uint16_t rk(int x, uint8_t flag, uint8_t* kflags) {
    if (!lua_ISK(x)) return reg(x);
    *kflags |= flag;
    return reg(lua_INDEXK(x));
}
void setbx(lua_XInstr* x, int32_t v) { __builtin_memcpy(&x->b, &v, sizeof v); }
}  // namespace

lua_XInstr lv_xinstr(lua_Instruction i, const lua_Value* k) {
    lua_XInstr x{};
    lua_OpCode op = GET_OPCODE(i);
    x.op = static_cast<uint8_t>(op);
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
    switch (op) {
    case OP_MOVE: case OP_UNM: case OP_BNOT: case OP_NOT: case OP_LEN:
        x.a = reg(a);
        x.b = reg(b);
        break;
    case OP_LOADK:
        x.a = reg(a);
        setbx(&x, GETARG_Bx(i) * kSlot);
        break;
    case OP_LOADKX:
        x.a = reg(a);
        break;
    case OP_LOADBOOL: case OP_NEWTABLE: case OP_CONCAT: case OP_CALL: case OP_TAILCALL: case OP_SETLIST:
    case OP_LOADNIL: case OP_GETUPVAL: case OP_SETUPVAL: case OP_RETURN: case OP_VARARG: case OP_TFORCALL:
    case OP_TEST:
        x.a = reg(a);
        x.b = raw(b);
        x.c = raw(c);
        break;
    case OP_GETTABUP:
        x.a = reg(a);
        x.b = raw(b);
        x.c = rk(c, LV_XK_C, &x.kflags);
        break;
    case OP_GETTABLE: case OP_SELF:
        x.a = reg(a);
        x.b = reg(b);
        x.c = rk(c, LV_XK_C, &x.kflags);
        break;
    case OP_TESTSET:
        x.a = reg(a);
        x.b = reg(b);
        x.c = raw(c);
        break;
    case OP_SETTABUP: case OP_EQ: case OP_LT: case OP_LE:   // A: an upvalue, the expected result
        x.a = raw(a);
        x.b = rk(b, LV_XK_B, &x.kflags);
        x.c = rk(c, LV_XK_C, &x.kflags);
        break;
    case OP_SETTABLE: case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV:
    case OP_IDIV: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
        x.a = reg(a);
        x.b = rk(b, LV_XK_B, &x.kflags);
        x.c = rk(c, LV_XK_C, &x.kflags);
        break;
    case OP_JMP:   // A: the upvalue level to close, plus one
        x.a = raw(a);
        setbx(&x, GETARG_sBx(i));
        break;
    case OP_FORLOOP: case OP_FORPREP: case OP_TFORLOOP:
        x.a = reg(a);
        setbx(&x, GETARG_sBx(i));
        break;
    case OP_CLOSURE:
        x.a = reg(a);
        setbx(&x, GETARG_Bx(i));
        break;
    case OP_EXTRAARG:
        setbx(&x, GETARG_Ax(i));
        break;
    default:
        break;
    }
    // Operand forms of their own for the operators the fast paths serve.
    int form = -1;
    switch (op) {
    case OP_ADD: form = 0; break;
    case OP_SUB: form = 1; break;
    case OP_MUL: form = 2; break;
    case OP_MOD: form = 3; break;
    case OP_POW: form = 4; break;
    case OP_DIV: form = 5; break;
    case OP_IDIV: form = 6; break;
    case OP_EQ: form = 7; break;
    case OP_LT: form = 8; break;
    case OP_LE: form = 9; break;
    default: break;
    }
    if (form >= 0 && x.kflags == LV_XK_C) x.op = static_cast<uint8_t>(LV_XOP_ADDK + form);
    else if (form >= 0 && x.kflags != 0) x.op = static_cast<uint8_t>(LV_XOP_ADDX + form);
    // A register compared with, added to or less an integer constant small enough to ride in
    // the instruction.
    const lua_Value* kb = (x.kflags & LV_XK_B) ? &k[lua_INDEXK(b)] : nullptr;
    const lua_Value* kc = (x.kflags & LV_XK_C) ? &k[lua_INDEXK(c)] : nullptr;
    // A float constant in a sum, difference, product or quotient: the result is a float
    // whatever the register holds, so the fast path tests the register alone.
    const int floatform = op == OP_ADD ? 0 : op == OP_SUB ? 1 : op == OP_MUL ? 2 : op == OP_DIV ? 3 : -1;
    if (floatform >= 0 && x.kflags == LV_XK_C && lv_isfloat(kc))
        x.op = static_cast<uint8_t>(LV_XOP_ADDKF + floatform);
    else if (floatform >= 0 && x.kflags == LV_XK_B && lv_isfloat(kb))
        x.op = static_cast<uint8_t>(LV_XOP_ADDXF + floatform);
    auto imm = [&x](const lua_Value* kv, lua_Integer lo) {
        if (kv == nullptr || !lv_isinteger(kv) || lv_ival(kv) < lo || lv_ival(kv) > INT32_MAX) return false;
        x.hint.inl.imm = static_cast<int32_t>(lv_ival(kv));
        return true;
    };
    if (x.kflags == LV_XK_C && (op == OP_EQ || op == OP_LT || op == OP_LE) && imm(kc, INT32_MIN))
        x.op = op == OP_EQ ? LV_XOP_EQKI : op == OP_LT ? LV_XOP_LTKI : LV_XOP_LEKI;
    else if (x.kflags == LV_XK_B && (op == OP_LT || op == OP_LE) && imm(kb, INT32_MIN))
        x.op = op == OP_LT ? LV_XOP_LTXI : LV_XOP_LEXI;
    else if (x.kflags == LV_XK_C && (op == OP_ADD || op == OP_SUB) && imm(kc, INT32_MIN))
        x.op = op == OP_ADD ? LV_XOP_ADDKI : LV_XOP_SUBKI;
    // the comparisons' forms for a test wanting true
    if (x.a != 0 && (op == OP_EQ || op == OP_LT || op == OP_LE)) {
        switch (x.op) {
        case LV_XOP_EQKI: x.op = LV_XOP_EQKI1; break;
        case LV_XOP_LTKI: x.op = LV_XOP_LTKI1; break;
        case LV_XOP_LEKI: x.op = LV_XOP_LEKI1; break;
        case LV_XOP_LTXI: x.op = LV_XOP_LTXI1; break;
        case LV_XOP_LEXI: x.op = LV_XOP_LEXI1; break;
        default: break;
        }
    }
    // Table reads and writes by a constant key: the field opcodes take theirs for a short string
    // unchecked, so any other constant has opcodes of its own, those of an integer key from 1
    // up that fits 32 bits carrying it (for the array part). A write by a register key has one
    // for a constant value.
    // The field forms keep their key in the hint and their node hint in C and kflags, which
    // start at node 0 of a one-node part.
    auto field = [&x](uint8_t fop, const lua_Value* key) {
        x.op = fop;
        x.hint.key = lv_tsvalue(key);
        x.c = 0;
        x.kflags = 0;
    };
    if (op == OP_GETTABUP && (x.kflags & LV_XK_C) && lv_isshrstr(kc)) field(LV_XOP_GETUPFIELD, kc);   // a global's name
    if (op == OP_GETTABLE && (x.kflags & LV_XK_C)) {
        x.op = imm(kc, 1) ? LV_XOP_GETINDEXI : LV_XOP_GETINDEXK;
        if (lv_isshrstr(kc)) field(LV_XOP_GETFIELD, kc);
    }
    if (op == OP_SETTABLE && (x.kflags & LV_XK_B)) {
        x.op = imm(kb, 1) ? LV_XOP_SETINDEXI : LV_XOP_SETINDEXK;
        if (lv_isshrstr(kb)) {   // the value moves to B
            const uint8_t fop = (x.kflags & LV_XK_C) ? LV_XOP_SETFIELDK : LV_XOP_SETFIELD;
            x.b = x.c;
            field(fop, kb);
        }
    } else if (op == OP_SETTABLE && (x.kflags & LV_XK_C)) {
        x.op = LV_XOP_SETKVAL;
    }
    if (op == OP_RETURN && b == 2) x.op = LV_XOP_RETURN1;
    if (op == OP_CALL) x.c = static_cast<uint16_t>(c - 1);   // the results wanted, -1 for all
    return x;
}
