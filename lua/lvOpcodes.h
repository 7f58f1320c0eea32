// Instruction format and opcodes of the script VM.
//
// An instruction is 32 bits:
//   opcode  bits 0-5    (6)
//   A       bits 6-13   (8)
//   C       bits 14-22  (9)
//   B       bits 23-31  (9)
//   Bx      bits 14-31  (18)  replaces B and C
//   sBx     bits 14-31  (18)  Bx - 131071
//   Ax      bits 6-31   (26)  replaces A, B and C
// RK operands (B or C of the instructions that take one): 0..255 name a register,
// 256 + i names constant i (i <= 255).
// Opcode numbers are fixed: precompiled chunks store them.
#pragma once

#include <cstdint>

typedef uint32_t lua_Instruction;

enum lua_OpCode : int {
    OP_MOVE = 0,   // A B      R(A) := R(B)
    OP_LOADK,      // A Bx     R(A) := K(Bx)
    OP_LOADKX,     // A        R(A) := K(extra arg)
    OP_LOADBOOL,   // A B C    R(A) := (bool)B; if C then pc++
    OP_LOADNIL,    // A B      R(A), ..., R(A+B) := nil
    OP_GETUPVAL,   // A B      R(A) := UpValue[B]
    OP_GETTABUP,   // A B C    R(A) := UpValue[B][RK(C)]
    OP_GETTABLE,   // A B C    R(A) := R(B)[RK(C)]
    OP_SETTABUP,   // A B C    UpValue[A][RK(B)] := RK(C)
    OP_SETUPVAL,   // A B      UpValue[B] := R(A)
    OP_SETTABLE,   // A B C    R(A)[RK(B)] := RK(C)
    OP_NEWTABLE,   // A B C    R(A) := {} (array size B, hash size C, both "floating byte")
    OP_SELF,       // A B C    R(A+1) := R(B); R(A) := R(B)[RK(C)]
    OP_ADD,        // A B C    R(A) := RK(B) + RK(C)
    OP_SUB,
    OP_MUL,
    OP_MOD,
    OP_POW,
    OP_DIV,
    OP_IDIV,
    OP_BAND,
    OP_BOR,
    OP_BXOR,
    OP_SHL,
    OP_SHR,
    OP_UNM,        // A B      R(A) := -R(B)
    OP_BNOT,       // A B      R(A) := ~R(B)
    OP_NOT,        // A B      R(A) := not R(B)
    OP_LEN,        // A B      R(A) := #R(B)
    OP_CONCAT,     // A B C    R(A) := R(B) .. ... .. R(C)
    OP_JMP,        // A sBx    pc += sBx; if A then close upvalues >= R(A - 1)
    OP_EQ,         // A B C    if ((RK(B) == RK(C)) ~= A) then pc++
    OP_LT,         // A B C    if ((RK(B) <  RK(C)) ~= A) then pc++
    OP_LE,         // A B C    if ((RK(B) <= RK(C)) ~= A) then pc++
    OP_TEST,       // A C      if not (R(A) <=> C) then pc++
    OP_TESTSET,    // A B C    if (R(B) <=> C) then R(A) := R(B) else pc++
    OP_CALL,       // A B C    R(A), ..., R(A+C-2) := R(A)(R(A+1), ..., R(A+B-1))
    OP_TAILCALL,   // A B C    return R(A)(R(A+1), ..., R(A+B-1))
    OP_RETURN,     // A B      return R(A), ..., R(A+B-2)
    OP_FORLOOP,    // A sBx    R(A) += R(A+2); if R(A) <?= R(A+1) then { pc += sBx; R(A+3) := R(A) }
    OP_FORPREP,    // A sBx    R(A) -= R(A+2); pc += sBx
    OP_TFORCALL,   // A C      R(A+3), ..., R(A+2+C) := R(A)(R(A+1), R(A+2))
    OP_TFORLOOP,   // A sBx    if R(A+1) ~= nil then { R(A) := R(A+1); pc += sBx }
    OP_SETLIST,    // A B C    R(A)[(C-1)*50 + i] := R(A+i), 1 <= i <= B
    OP_CLOSURE,    // A Bx     R(A) := closure(KPROTO[Bx])
    OP_VARARG,     // A B      R(A), ..., R(A+B-2) = vararg
    OP_EXTRAARG,   // Ax       extra (larger) argument for the previous opcode
    LUA_NUM_OPCODES
};

enum lua_OpMode : uint8_t { LUA_OPMODE_ABC, LUA_OPMODE_ABX, LUA_OPMODE_ASBX, LUA_OPMODE_AX };

// Field geometry.
constexpr int LUA_SIZE_OP = 6;
constexpr int LUA_SIZE_A = 8;
constexpr int LUA_SIZE_B = 9;
constexpr int LUA_SIZE_C = 9;
constexpr int LUA_SIZE_BX = LUA_SIZE_B + LUA_SIZE_C;
constexpr int LUA_SIZE_AX = LUA_SIZE_A + LUA_SIZE_B + LUA_SIZE_C;
constexpr int LUA_POS_OP = 0;
constexpr int LUA_POS_A = LUA_POS_OP + LUA_SIZE_OP;
constexpr int LUA_POS_C = LUA_POS_A + LUA_SIZE_A;
constexpr int LUA_POS_B = LUA_POS_C + LUA_SIZE_C;
constexpr int LUA_POS_BX = LUA_POS_C;
constexpr int LUA_POS_AX = LUA_POS_A;

constexpr int LUA_MAXARG_A = (1 << LUA_SIZE_A) - 1;        // 255
constexpr int LUA_MAXARG_B = (1 << LUA_SIZE_B) - 1;        // 511
constexpr int LUA_MAXARG_C = (1 << LUA_SIZE_C) - 1;        // 511
constexpr int LUA_MAXARG_BX = (1 << LUA_SIZE_BX) - 1;      // 262143
constexpr int LUA_MAXARG_SBX = LUA_MAXARG_BX >> 1;         // 131071
constexpr int LUA_MAXARG_AX = (1 << LUA_SIZE_AX) - 1;      // 67108863

// RK operands.
constexpr int LUA_BITRK = 1 << (LUA_SIZE_B - 1);          // 256
constexpr int LUA_MAXINDEXRK = LUA_BITRK - 1;              // 255
constexpr bool lua_ISK(int x) { return (x & LUA_BITRK) != 0; }
constexpr int lua_INDEXK(int x) { return x & ~LUA_BITRK; }
constexpr int lua_RKASK(int x) { return x | LUA_BITRK; }

// "No register" marker used while a TESTSET's target is still open.
constexpr int LUA_NO_REG = LUA_MAXARG_A;

// Items flushed per OP_SETLIST.
constexpr int LUA_FIELDS_PER_FLUSH = 50;

namespace lvop {
constexpr uint32_t mask1(int n, int p) { return (~((~uint32_t(0)) << n)) << p; }
constexpr uint32_t mask0(int n, int p) { return ~mask1(n, p); }
}  // namespace lvop

constexpr lua_OpCode GET_OPCODE(lua_Instruction i) { return lua_OpCode((i >> LUA_POS_OP) & lvop::mask1(LUA_SIZE_OP, 0)); }
constexpr int GETARG_A(lua_Instruction i) { return int((i >> LUA_POS_A) & lvop::mask1(LUA_SIZE_A, 0)); }
constexpr int GETARG_B(lua_Instruction i) { return int((i >> LUA_POS_B) & lvop::mask1(LUA_SIZE_B, 0)); }
constexpr int GETARG_C(lua_Instruction i) { return int((i >> LUA_POS_C) & lvop::mask1(LUA_SIZE_C, 0)); }
constexpr int GETARG_Bx(lua_Instruction i) { return int((i >> LUA_POS_BX) & lvop::mask1(LUA_SIZE_BX, 0)); }
constexpr int GETARG_Ax(lua_Instruction i) { return int((i >> LUA_POS_AX) & lvop::mask1(LUA_SIZE_AX, 0)); }
constexpr int GETARG_sBx(lua_Instruction i) { return GETARG_Bx(i) - LUA_MAXARG_SBX; }

inline void lvop_setfield(lua_Instruction& i, int v, int pos, int size) {
    i = (i & lvop::mask0(size, pos)) | ((lua_Instruction(v) << pos) & lvop::mask1(size, pos));
}
inline void SET_OPCODE(lua_Instruction& i, lua_OpCode o) { lvop_setfield(i, int(o), LUA_POS_OP, LUA_SIZE_OP); }
inline void SETARG_A(lua_Instruction& i, int v) { lvop_setfield(i, v, LUA_POS_A, LUA_SIZE_A); }
inline void SETARG_B(lua_Instruction& i, int v) { lvop_setfield(i, v, LUA_POS_B, LUA_SIZE_B); }
inline void SETARG_C(lua_Instruction& i, int v) { lvop_setfield(i, v, LUA_POS_C, LUA_SIZE_C); }
inline void SETARG_Bx(lua_Instruction& i, int v) { lvop_setfield(i, v, LUA_POS_BX, LUA_SIZE_BX); }
inline void SETARG_Ax(lua_Instruction& i, int v) { lvop_setfield(i, v, LUA_POS_AX, LUA_SIZE_AX); }
inline void SETARG_sBx(lua_Instruction& i, int v) { SETARG_Bx(i, v + LUA_MAXARG_SBX); }

constexpr lua_Instruction CREATE_ABC(lua_OpCode o, int a, int b, int c) {
    return (lua_Instruction(o) << LUA_POS_OP) | (lua_Instruction(a) << LUA_POS_A) |
           (lua_Instruction(b) << LUA_POS_B) | (lua_Instruction(c) << LUA_POS_C);
}
constexpr lua_Instruction CREATE_ABx(lua_OpCode o, int a, int bx) {
    return (lua_Instruction(o) << LUA_POS_OP) | (lua_Instruction(a) << LUA_POS_A) |
           (lua_Instruction(bx) << LUA_POS_BX);
}
constexpr lua_Instruction CREATE_AsBx(lua_OpCode o, int a, int sbx) { return CREATE_ABx(o, a, sbx + LUA_MAXARG_SBX); }
constexpr lua_Instruction CREATE_Ax(lua_OpCode o, int ax) {
    return (lua_Instruction(o) << LUA_POS_OP) | (lua_Instruction(ax) << LUA_POS_AX);
}

// The interpreter's form of an instruction, made once per function when its code is final
// (lua_func_buildxcode) and only ever read by the interpreter and the frame bookkeeping: the
// operands are ready to use, so that neither the dispatch nor an operand costs a shift, a mask
// or a multiplication by the value size. Registers, RK operands and LOADK's Bx are byte
// offsets (index * 9) into the frame or the constants; counts, flags, upvalue indices, jump
// offsets and the other Bx/Ax stay plain numbers. The opcode is the instruction's own or one
// of its operand forms (lua_XOpCode). Each carries a hint of its own, which the interpreter
// rewrites as it runs: only ever a guess, checked on use.
struct lua_Proto;
struct lua_String;
struct lua_Value;
struct lua_FieldHint {
    uint32_t node;       // byte offset of the node the key was in
    uint8_t lsizenode;   // the table's then: the offset lies inside any node part of that size
};
union lua_XHint {
    lua_FieldHint field;     // reads and writes by register keys or through upvalues
    const lua_String* key;   // field reads and writes by a constant key: the key (see lua_XInstr)
    lua_Proto* proto;        // calls: the proto entered last (compared, never followed)
    uintptr_t native;        // calls of native functions: see lua_vm_execute's call instruction
    struct {
        int32_t jump;        // tests: bytes from their jump to its target, 0: run the jump itself;
                             // numeric loops: their jump in bytes; a list store of values up
                             // to the top: how many instructions before it its table was made
        int32_t imm;         // a small integer constant compared, added or used as a key; table
                             // constructors: the array size their list store made last
    } inl;
};
// A field read or write by a constant key (GETFIELD, GETFIELD2, GETUPFIELD, SETFIELD, SETFIELDK,
// SETFIELD2) holds its key string in the hint, so that the check needs no constant, and its node
// hint in C (the node's byte offset: every node of tables of up to 2^11 nodes) and kflags (the
// node part's size then), both rewritten as it runs; a write's value operand is in B. A call's C
// is the number of results wanted (C - 1 of the original, 0xFFFF for all).
struct lua_XInstr {
    mutable uint8_t op;       // sums, differences and products of two registers change their form
                              // to the kinds of operands they see (see lua_vm_execute)
    mutable uint8_t kflags;   // LV_XK_B / LV_XK_C: that RK operand names a constant
    uint16_t b;
    mutable uint16_t c;
    uint16_t a;
    mutable lua_XHint hint;
};
static_assert(sizeof(lua_XInstr) == 16);
inline constexpr uint8_t LV_XK_B = 1;
inline constexpr uint8_t LV_XK_C = 2;
// Bx, sBx and Ax take the place of B and C (signed 32 bits).
inline int32_t lv_xbx(const lua_XInstr& x) {
    int32_t v;
    __builtin_memcpy(&v, &x.b, sizeof v);
    return v;
}
// The interpreter's own opcodes in lua_XInstr, so that handlers need not test where operands live:
// arithmetic and comparisons whose B is a register and C a constant (K) or whose B is a constant
// (X), the register-register form keeping the plain opcode; table reads and writes by a constant
// key, a short string (GETFIELD, SETFIELD) or any other (GETINDEXK, SETINDEXK); a loop's first
// instruction that may first move the frame (FORPREPMOVE); a product of two registers whose next
// instruction adds it to, subtracts it from or divides by it a register, or the other way round
// (MULADD, MULSUB, MULDIV; MULADDR, MULSUBR, MULDIVR when the product is that instruction's C), a
// field read by a constant key whose next instruction adds, subtracts or multiplies it with a
// register (GETFIELDADDB, GETFIELDSUBB, GETFIELDMULB when the field is that instruction's B; ...C
// when its C) and an element read whose next instruction stores it into a table by a register key
// (GETSET), which that next instruction then runs with; field reads or writes whose next
// instruction reads or writes a field of the same table (GETFIELD2, SETFIELD2) and a move followed
// by another (MOVE2), which run that next instruction with them too; a field write of a constant
// and a global read by name (SETFIELDK, GETUPFIELD), the latter as GETUPFIELDF when a field of
// the global is read next (math.floor, coroutine.yield), which then runs with it; sums,
// differences, products and quotients of a register and a float constant (ADDKF ... DIVKF, the
// constant on the right; ADDXF ... DIVXF, on the left); and the forms a sum, difference or
// product of two registers takes at run time for the operand kinds it last saw, when they are
// not the ones its plain form tries first (ADDF, SUBF: floats; MULI: integers; ADDFI ... MULFI: a
// float and an integer; ADDIF ... MULIF: an integer and a float); sums, differences, products and
// quotients of two registers or of a register and a float constant whose value the next
// instruction returns as the function's one result (ADDRET ... DIVRET, ADDKFRET ... DIVXFRET:
// `return a + b`, `return 1.0 / x`), which then runs with them; integer sums and differences of
// two registers or of a register and a small constant whose value the next instruction takes, a
// sum, difference or product of registers or a float-constant form, as an operand (ADDN, SUBN,
// ADDKIN, SUBKIN: `i + j - 1`), which hand it on in a register rather than through the stack;
// comparisons of a register with a constant
// integer that fits 32 bits, carried in the instruction (EQKI, LTKI, LEKI: the constant on the
// right; LTXI, LEXI: on the left; each for a test wanting false, and as EQKI1 ... LEXI1 for one
// wanting true), sums and differences of a register and such an integer (ADDKI, SUBKI) and element
// reads and writes by such a key from 1 up (GETINDEXI, SETINDEXI); element writes by a register
// key of a constant value (SETKVAL: the plain form's value is a register); a constant boolean
// loaded for a test that then always jumps (BOOLJUMP, the end of `repeat ... until false`), which
// runs the test and its jump too; an upvalue read whose value the next two instructions call
// with one argument moved in for one result (UPCALL1: `local sqrt = math.sqrt ... sqrt(d)`),
// which then run with it; a return of one value (RETURN1; RETURN1C in functions that make
// closures, whose upvalues may be open into the frame), whose B stays 2. lv_xinstr, which sees the
// constants, picks the constant forms, lua_func_buildxcode, which sees the neighbours, the rest.
// Calls keep theirs (frame code reads them).
enum lua_XOpCode : uint8_t {
    LV_XOP_ADDK = LUA_NUM_OPCODES, LV_XOP_SUBK, LV_XOP_MULK, LV_XOP_MODK, LV_XOP_POWK, LV_XOP_DIVK,
    LV_XOP_IDIVK, LV_XOP_EQK, LV_XOP_LTK, LV_XOP_LEK,
    LV_XOP_ADDX, LV_XOP_SUBX, LV_XOP_MULX, LV_XOP_MODX, LV_XOP_POWX, LV_XOP_DIVX,
    LV_XOP_IDIVX, LV_XOP_EQX, LV_XOP_LTX, LV_XOP_LEX,
    LV_XOP_GETFIELD, LV_XOP_SETFIELD, LV_XOP_FORPREPMOVE, LV_XOP_GETINDEXK, LV_XOP_SETINDEXK,
    LV_XOP_MULADD, LV_XOP_MULSUB, LV_XOP_GETSET, LV_XOP_BOOLJUMP,
    LV_XOP_EQKI, LV_XOP_LTKI, LV_XOP_LEKI, LV_XOP_LTXI, LV_XOP_LEXI, LV_XOP_ADDKI, LV_XOP_SUBKI,
    LV_XOP_SETKVAL, LV_XOP_GETINDEXI, LV_XOP_SETINDEXI,
    LV_XOP_SETFIELDK, LV_XOP_GETFIELD2, LV_XOP_SETFIELD2, LV_XOP_MOVE2, LV_XOP_GETUPFIELD,
    LV_XOP_RETURN1, LV_XOP_RETURN1C, LV_XOP_MULADDR, LV_XOP_MULSUBR,
    LV_XOP_EQKI1, LV_XOP_LTKI1, LV_XOP_LEKI1, LV_XOP_LTXI1, LV_XOP_LEXI1,
    LV_XOP_GETFIELDADDB, LV_XOP_GETFIELDADDC, LV_XOP_GETFIELDSUBB, LV_XOP_GETFIELDSUBC,
    LV_XOP_GETFIELDMULB, LV_XOP_GETFIELDMULC, LV_XOP_MULDIV, LV_XOP_MULDIVR, LV_XOP_GETUPFIELDF,
    LV_XOP_ADDKF, LV_XOP_SUBKF, LV_XOP_MULKF, LV_XOP_DIVKF, LV_XOP_ADDXF, LV_XOP_SUBXF, LV_XOP_MULXF,
    LV_XOP_DIVXF, LV_XOP_ADDF, LV_XOP_SUBF, LV_XOP_MULI, LV_XOP_ADDFI, LV_XOP_ADDIF, LV_XOP_SUBFI,
    LV_XOP_SUBIF, LV_XOP_MULFI, LV_XOP_MULIF,
    LV_XOP_ADDRET, LV_XOP_SUBRET, LV_XOP_MULRET, LV_XOP_DIVRET,
    LV_XOP_ADDKFRET, LV_XOP_SUBKFRET, LV_XOP_MULKFRET, LV_XOP_DIVKFRET,
    LV_XOP_ADDXFRET, LV_XOP_SUBXFRET, LV_XOP_MULXFRET, LV_XOP_DIVXFRET,
    LV_XOP_ADDN, LV_XOP_SUBN, LV_XOP_ADDKIN, LV_XOP_SUBKIN, LV_XOP_UPCALL1,
    LV_XOP_N
};
// The interpreter's form of instruction i of a function whose constants are k.
lua_XInstr lv_xinstr(lua_Instruction i, const lua_Value* k);

// How each operand is used, for the listing and for checks of loaded code.
enum lua_OpArgMode : uint8_t {
    LUA_OPARG_N,  // not used
    LUA_OPARG_U,  // used as a plain number
    LUA_OPARG_R,  // a register or a jump offset
    LUA_OPARG_K,  // a constant or a register (RK)
};

struct lua_OpInfo {
    const char* name;
    lua_OpMode mode;
    lua_OpArgMode b;
    lua_OpArgMode c;
    bool setsA;   // the instruction writes register A
    bool isTest;  // a test: always followed by OP_JMP
};

extern const lua_OpInfo lua_opinfo[LUA_NUM_OPCODES];

inline lua_OpMode lua_getOpMode(lua_OpCode o) { return lua_opinfo[o].mode; }
inline bool lua_testTMode(lua_OpCode o) { return lua_opinfo[o].isTest; }
