// Code generator of the script compiler: turns what the parser recognises into the
// instructions, constants and line information of one prototype, in the same pass.
#pragma once

#include "lvLex.h"
#include "lvOpcodes.h"

// Marks the end of a jump list.
constexpr int LUA_NO_JUMP = -1;

enum lua_ExpKind : int {
    VVOID,       // empty expression list
    VNIL,
    VTRUE,
    VFALSE,
    VK,          // info = constant index
    VKFLT,       // nval
    VKINT,       // ival
    VNONRELOC,   // info = register holding the value
    VLOCAL,      // info = register of the local
    VUPVAL,      // info = upvalue index
    VINDEXED,    // ind.t table (register or upvalue), ind.idx key (RK), ind.vt VLOCAL / VUPVAL
    VJMP,        // info = the jump after a comparison
    VRELOCABLE,  // info = instruction whose A is still open
    VCALL,       // info = the OP_CALL
    VVARARG      // info = the OP_VARARG
};

struct lua_Expr {
    lua_ExpKind k;
    union {
        lua_Integer ival;
        lua_Number nval;
        int info;
        struct {
            short idx;
            uint8_t t;
            uint8_t vt;
        } ind;
    } u;
    int t;  // jumps taken when the expression is true
    int f;  // jumps taken when it is false
};

enum lua_BinOpr : int {
    OPR_ADD, OPR_SUB, OPR_MUL, OPR_MOD, OPR_POW, OPR_DIV, OPR_IDIV,
    OPR_BAND, OPR_BOR, OPR_BXOR, OPR_SHL, OPR_SHR,
    OPR_CONCAT,
    OPR_EQ, OPR_LT, OPR_LE, OPR_NE, OPR_GT, OPR_GE,
    OPR_AND, OPR_OR,
    OPR_NOBINOPR
};

enum lua_UnOpr : int { OPR_MINUS, OPR_BNOT, OPR_NOT, OPR_LEN, OPR_NOUNOPR };

struct lua_CompBlock;

struct lua_CompFunc {
    lua_Proto* f;
    lua_CompFunc* prev;
    lua_Lexer* ls;
    lua_CompBlock* bl;
    int pc;
    int lasttarget;
    int jpc;
    int nk;
    int np;
    int firstlocal;
    short nlocvars;
    uint8_t nactvar;
    uint8_t nups;
    uint8_t freereg;
};

// Grows array `arr` of a prototype so that index n fits. The prototype record is byte-packed,
// so its size fields are copied rather than bound by reference.
#define LV_GROWPROTO(L, f, arr, n, sizefield, limit, what)                  \
    do {                                                                     \
        int lvSize_ = (f)->sizefield;                                        \
        (f)->arr = lv_growvector((L), (f)->arr, (n), lvSize_, (limit), (what)); \
        (f)->sizefield = lvSize_;                                            \
    } while (0)

inline lua_Instruction& lua_code_getinstr(lua_CompFunc* fs, const lua_Expr* e) { return fs->f->code[e->u.info]; }

int lua_code_emit(lua_CompFunc* fs, lua_Instruction i);
int lua_code_emitABC(lua_CompFunc* fs, lua_OpCode o, int a, int b, int c);
int lua_code_emitABx(lua_CompFunc* fs, lua_OpCode o, int a, unsigned int bx);
inline int lua_code_emitAsBx(lua_CompFunc* fs, lua_OpCode o, int a, int sbx) {
    return lua_code_emitABx(fs, o, a, static_cast<unsigned int>(sbx + LUA_MAXARG_SBX));
}
int lua_code_loadk(lua_CompFunc* fs, int reg, int k);
void lua_code_nil(lua_CompFunc* fs, int from, int n);
void lua_code_ret(lua_CompFunc* fs, int first, int nret);
int lua_code_jump(lua_CompFunc* fs);
int lua_code_getlabel(lua_CompFunc* fs);
void lua_code_patchlist(lua_CompFunc* fs, int list, int target);
void lua_code_patchtohere(lua_CompFunc* fs, int list);
void lua_code_patchclose(lua_CompFunc* fs, int list, int level);
void lua_code_concat(lua_CompFunc* fs, int* l1, int l2);

void lua_code_checkstack(lua_CompFunc* fs, int n);
void lua_code_reserveregs(lua_CompFunc* fs, int n);

int lua_code_stringk(lua_CompFunc* fs, lua_String* s);
int lua_code_intk(lua_CompFunc* fs, lua_Integer n);

void lua_code_dischargevars(lua_CompFunc* fs, lua_Expr* e);
void lua_code_exp2nextreg(lua_CompFunc* fs, lua_Expr* e);
int lua_code_exp2anyreg(lua_CompFunc* fs, lua_Expr* e);
void lua_code_exp2anyregup(lua_CompFunc* fs, lua_Expr* e);
void lua_code_exp2val(lua_CompFunc* fs, lua_Expr* e);
int lua_code_exp2RK(lua_CompFunc* fs, lua_Expr* e);
void lua_code_storevar(lua_CompFunc* fs, lua_Expr* var, lua_Expr* ex);
void lua_code_self(lua_CompFunc* fs, lua_Expr* e, lua_Expr* key);
void lua_code_indexed(lua_CompFunc* fs, lua_Expr* t, lua_Expr* k);
void lua_code_goiftrue(lua_CompFunc* fs, lua_Expr* e);
void lua_code_goiffalse(lua_CompFunc* fs, lua_Expr* e);
void lua_code_setreturns(lua_CompFunc* fs, lua_Expr* e, int nresults);
void lua_code_setoneret(lua_CompFunc* fs, lua_Expr* e);
inline void lua_code_setmultret(lua_CompFunc* fs, lua_Expr* e) { lua_code_setreturns(fs, e, LUA_MULTRET); }

void lua_code_prefix(lua_CompFunc* fs, lua_UnOpr op, lua_Expr* e, int line);
void lua_code_infix(lua_CompFunc* fs, lua_BinOpr op, lua_Expr* v);
void lua_code_posfix(lua_CompFunc* fs, lua_BinOpr op, lua_Expr* e1, lua_Expr* e2, int line);

void lua_code_fixline(lua_CompFunc* fs, int line);
void lua_code_setlist(lua_CompFunc* fs, int base, int nelems, int tostore);

