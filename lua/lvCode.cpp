/*
 * Turns recognised expressions and statements into the instructions, constants and line data of
 * one prototype in a single pass, using lua_CompFunc as shared state. A value stays a lua_Expr
 * descriptor as long as possible; the discharge and exp2 functions emit code once a register,
 * constant or jump is needed. Jumps with unknown targets are linked through their own offset
 * fields and patched later. For a binary operator, lua_code_infix must run after the left operand
 * and before the right one is read, then lua_code_posfix completes it. Temporary registers form a
 * stack above the active locals, so they have to be released highest first.
 */
#include "lvCode.h"

#include "lvGC.h"
#include "lvNumber.h"
#include "lvParse.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvVM.h"

#include <cstdlib>

namespace {

// Registers available to one function (a frame reaching this many fails).
constexpr int kMaxRegs = 255;

// Equal lists mean both are empty, since one jump cannot belong to both the true and the false
// list.
inline bool HasJumps(const lua_Expr* e) { return e->t != e->f; }

// While a jump is pending, its offset links to the next jump of its list. An offset of -1 ends the
// list; as a real offset it would make the jump target itself, so no valid link is lost.
int GetJump(lua_CompFunc* fs, int pc) {
    int offset = GETARG_sBx(fs->f->code[pc]);
    return offset == LUA_NO_JUMP ? LUA_NO_JUMP : pc + 1 + offset;
}

void FixJump(lua_CompFunc* fs, int pc, int dest) {
    lua_Instruction* jmp = &fs->f->code[pc];
    // Offsets count from the instruction after the jump: at pc 10, dest 15 stores 4 and dest 8
    // stores -3.
    int offset = dest - (pc + 1);
    if (std::abs(offset) > LUA_MAXARG_SBX) lua_lex_syntaxerror(fs->ls, "control structure too long");
    SETARG_sBx(*jmp, offset);
}

// The test that controls the jump at pc, or the jump itself when it is unconditional.
lua_Instruction* GetJumpControl(lua_CompFunc* fs, int pc) {
    lua_Instruction* pi = &fs->f->code[pc];
    // A test instruction is emitted directly before its jump (see CondJump), so looking one
    // instruction back is enough.
    if (pc >= 1 && lua_testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
    return pi;
}

// Gives a TESTSET in a jump list its target register, or turns it into a TEST when no
// register is wanted. False when the jump is not controlled by a TESTSET.
bool PatchTestReg(lua_CompFunc* fs, int node, int reg) {
    lua_Instruction* i = GetJumpControl(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET) return false;
    // When the wanted register already holds the tested value (B), no copy is needed and the plain
    // TEST is sufficient.
    if (reg != LUA_NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else
        *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
    return true;
}

// Makes every TESTSET of the list a TEST, for callers that want the jump but not the tested value.
void RemoveValues(lua_CompFunc* fs, int list) {
    for (; list != LUA_NO_JUMP; list = GetJump(fs, list)) PatchTestReg(fs, list, LUA_NO_REG);
}

// Resolves a whole list. Jumps that deliver their value through a TESTSET go to vtarget; the
// others, which leave no value behind, go to dtarget.
void PatchListAux(lua_CompFunc* fs, int list, int vtarget, int reg, int dtarget) {
    while (list != LUA_NO_JUMP) {
        // The link has to be read first, because FixJump overwrites the field that holds it.
        int next = GetJump(fs, list);
        if (PatchTestReg(fs, list, reg))
            FixJump(fs, list, vtarget);
        else
            FixJump(fs, list, dtarget);
        list = next;
    }
}

// Resolves the jumps waiting for "the next instruction" now that one is about to be written at
// fs->pc. No value is wanted there, so their TESTSETs become TESTs.
void DischargeJpc(lua_CompFunc* fs) {
    PatchListAux(fs, fs->jpc, fs->pc, LUA_NO_REG, fs->pc);
    fs->jpc = LUA_NO_JUMP;
}

// Emits a test and the jump it controls as an adjacent pair, and returns the position of the jump,
// which is what jump lists hold.
int CondJump(lua_CompFunc* fs, lua_OpCode op, int a, int b, int c) {
    lua_code_emitABC(fs, op, a, b, c);
    return lua_code_jump(fs);
}

void CodeExtraArg(lua_CompFunc* fs, int a) { lua_code_emit(fs, CREATE_Ax(OP_EXTRAARG, a)); }

void FreeReg(lua_CompFunc* fs, int reg) {
    // Constants and active locals own no temporary, so they are ignored. Otherwise only the
    // counter drops, which is right only when reg is the topmost temporary.
    if (!lua_ISK(reg) && reg >= fs->nactvar) fs->freereg--;
}

void FreeExp(lua_CompFunc* fs, lua_Expr* e) {
    if (e->k == VNONRELOC) FreeReg(fs, e->u.info);
}

// Frees two expressions, the higher register first.
void FreeExps(lua_CompFunc* fs, lua_Expr* e1, lua_Expr* e2) {
    int r1 = e1->k == VNONRELOC ? e1->u.info : -1;
    int r2 = e2->k == VNONRELOC ? e2->u.info : -1;
    // Example: with temporaries 5 and 6, 6 goes first and then 5, keeping the release order a
    // stack. The -1 marks an operand that holds no register.
    if (r1 > r2) {
        FreeReg(fs, r1);
        if (r2 >= 0) FreeReg(fs, r2);
    } else {
        if (r2 >= 0) FreeReg(fs, r2);
        if (r1 >= 0) FreeReg(fs, r1);
    }
}

// Adds a constant through the anchor table, reusing an equal one of the same type.
int AddK(lua_CompFunc* fs, const lua_Value* key, const lua_Value* v) {
    lua_State* L = fs->ls->L;
    lua_Proto* f = fs->f;
    lua_Value* idx = lua_table_set(L, fs->ls->h, key);
    // The table belongs to the lexer, not to this function, so a stored index is just a hint. It
    // counts only if it is in range here and the constant there has the same type and value, which
    // also keeps 1 and 1.0 apart.
    if (lv_isinteger(idx)) {
        lua_Integer k = lv_ival(idx);
        if (k >= 0 && k < fs->nk && lv_rawtt(&f->k[k]) == lv_rawtt(v) && lv_rawequalobj(&f->k[k], v))
            return int(k);
    }
    // The old size marks where growth began, so that the new slots can be set to nil rather than
    // left undefined.
    int oldsize = f->sizek;
    int k = fs->nk;
    lv_setival(idx, k);
    LV_GROWPROTO(L, f, k, k, sizek, LUA_MAXARG_AX, "constants");
    while (oldsize < f->sizek) lv_setnil(&f->k[oldsize++]);
    lv_setobj(&f->k[k], v);
    fs->nk++;
    // The prototype may already have been marked by the collector when it gains this reference, so
    // the barrier must follow the store.
    lua_gc_barrier(L, f, v);
    return k;
}

int NumberK(lua_CompFunc* fs, lua_Number r) {
    lua_Value o;
    lv_setfltval(&o, r);
    return AddK(fs, &o, &o);
}

int BoolK(lua_CompFunc* fs, bool b) {
    lua_Value o;
    lv_setbval(&o, b);
    return AddK(fs, &o, &o);
}

int NilK(lua_CompFunc* fs) {
    lua_Value k, v;
    lv_setnil(&v);
    lv_sethvalue(&k, fs->ls->h);  // nil cannot be a key: use the table itself
    return AddK(fs, &k, &v);
}

// Places the plain value of e in reg and leaves its jump lists alone; Exp2Reg deals with those.
void Discharge2Reg(lua_CompFunc* fs, lua_Expr* e, int reg) {
    lua_code_dischargevars(fs, e);
    switch (e->k) {
        case VNIL: lua_code_nil(fs, reg, 1); break;
        case VFALSE:
        case VTRUE: lua_code_emitABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0); break;
        case VK: lua_code_loadk(fs, reg, e->u.info); break;
        case VKFLT: lua_code_loadk(fs, reg, NumberK(fs, e->u.nval)); break;
        case VKINT: lua_code_loadk(fs, reg, lua_code_intk(fs, e->u.ival)); break;
        // The instruction already exists with its target open, so filling in A costs no extra
        // code.
        case VRELOCABLE: SETARG_A(lua_code_getinstr(fs, e), reg); break;
        case VNONRELOC:
            if (reg != e->u.info) lua_code_emitABC(fs, OP_MOVE, reg, e->u.info, 0);
            break;
        default: return;  // VJMP and VVOID: nothing to do yet
    }
    e->u.info = reg;
    e->k = VNONRELOC;
}

void Discharge2AnyReg(lua_CompFunc* fs, lua_Expr* e) {
    if (e->k != VNONRELOC) {
        lua_code_reserveregs(fs, 1);
        Discharge2Reg(fs, e, fs->freereg - 1);
    }
}

// Does some jump in the list need a real boolean value (not controlled by a TESTSET)?
bool NeedValue(lua_CompFunc* fs, int list) {
    for (; list != LUA_NO_JUMP; list = GetJump(fs, list)) {
        if (GET_OPCODE(*GetJumpControl(fs, list)) != OP_TESTSET) return true;
    }
    return false;
}

int CodeLoadBool(lua_CompFunc* fs, int a, int b, int jump) {
    lua_code_getlabel(fs);  // these are jump targets
    return lua_code_emitABC(fs, OP_LOADBOOL, a, b, jump);
}

// Puts the final value of e in reg, jumps included. For a < b compiled at pc 0: LT at 0, JMP at 1,
// LOADBOOL false at 2 (skipping one instruction), LOADBOOL true at 3. The JMP is patched to 3, and
// both paths meet at 4.
void Exp2Reg(lua_CompFunc* fs, lua_Expr* e, int reg) {
    Discharge2Reg(fs, e, reg);
    // The jump of a comparison is taken when it holds, so it joins the true list.
    if (e->k == VJMP) lua_code_concat(fs, &e->t, e->u.info);
    if (HasJumps(e)) {
        int pf = LUA_NO_JUMP, pt = LUA_NO_JUMP;
        if (NeedValue(fs, e->t) || NeedValue(fs, e->f)) {
            // A value already computed into reg must hop over the two LOADBOOLs. A comparison has
            // no such value and falls into the false load.
            int fj = e->k == VJMP ? LUA_NO_JUMP : lua_code_jump(fs);
            pf = CodeLoadBool(fs, reg, 0, 1);
            pt = CodeLoadBool(fs, reg, 1, 0);
            lua_code_patchtohere(fs, fj);
        }
        int final = lua_code_getlabel(fs);
        // TESTSET exits write reg themselves and go straight to the end; the others pass through
        // the matching LOADBOOL.
        PatchListAux(fs, e->f, final, reg, pf);
        PatchListAux(fs, e->t, final, reg, pt);
    }
    e->f = e->t = LUA_NO_JUMP;
    e->u.info = reg;
    e->k = VNONRELOC;
}

// Flips the expected result held in A of the comparison before the jump. That holds for the
// comparisons behind a VJMP, not for TEST or TESTSET, which keep their condition in C.
void NegateCondition(lua_CompFunc* fs, lua_Expr* e) {
    lua_Instruction* pc = GetJumpControl(fs, e->u.info);
    SETARG_A(*pc, !GETARG_A(*pc));
}

// Emits a jump taken when the truth of e equals cond, and returns its position.
int JumpOnCond(lua_CompFunc* fs, lua_Expr* e, int cond) {
    if (e->k == VRELOCABLE) {
        lua_Instruction ie = lua_code_getinstr(fs, e);
        if (GET_OPCODE(ie) == OP_NOT) {
            // Dropping it this way relies on the NOT being the last instruction emitted.
            fs->pc--;  // drop the NOT and test its operand the other way round
            return CondJump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
        }
    }
    Discharge2AnyReg(fs, e);
    FreeExp(fs, e);
    // The target register is still unknown; PatchTestReg fills it in or turns the instruction into
    // a TEST.
    return CondJump(fs, OP_TESTSET, LUA_NO_REG, e->u.info, cond);
}

void CodeNot(lua_CompFunc* fs, lua_Expr* e) {
    lua_code_dischargevars(fs, e);
    switch (e->k) {
        case VNIL:
        case VFALSE: e->k = VTRUE; break;
        case VK:
        case VKFLT:
        case VKINT:
        case VTRUE: e->k = VFALSE; break;
        case VJMP: NegateCondition(fs, e); break;
        case VRELOCABLE:
        case VNONRELOC: {
            Discharge2AnyReg(fs, e);
            FreeExp(fs, e);
            e->u.info = lua_code_emitABC(fs, OP_NOT, 0, e->u.info, 0);
            e->k = VRELOCABLE;
            break;
        }
        default: break;
    }
    // Exits taken when the operand was true are now taken when the result is false, and the
    // reverse.
    int temp = e->f;
    e->f = e->t;
    e->t = temp;
    // The result of a negation is a boolean, so the operand values carried by TESTSETs must not
    // reach it.
    RemoveValues(fs, e->f);
    RemoveValues(fs, e->t);
}

bool ToNumeral(const lua_Expr* e, lvNumeral* v) {
    // With pending jumps the numeral is only one of several possible results, so it cannot be
    // folded.
    if (HasJumps(e)) return false;
    if (e->k == VKINT) {
        *v = lvNumeral::Int(e->u.ival);
        return true;
    }
    if (e->k == VKFLT) {
        *v = lvNumeral::Flt(e->u.nval);
        return true;
    }
    return false;
}

// Folds e1 op e2 into e1 when both are numerals and the rules allow it.
bool ConstFolding(int op, lua_Expr* e1, const lua_Expr* e2) {
    lvNumeral v1, v2, res;
    if (!ToNumeral(e1, &v1) || !ToNumeral(e2, &v2)) return false;
    // A refusal leaves e1 untouched, and the caller then emits the operation for run time.
    if (!lua_num_constfold(op, v1, v2, &res)) return false;
    if (res.isInt) {
        e1->k = VKINT;
        e1->u.ival = res.i;
    } else {
        e1->k = VKFLT;
        e1->u.nval = res.n;
    }
    return true;
}

void CodeUnExpVal(lua_CompFunc* fs, lua_OpCode op, lua_Expr* e, int line) {
    int r = lua_code_exp2anyreg(fs, e);
    FreeExp(fs, e);
    // A is a placeholder until the result gets its register. The operand was freed first, so the
    // result may reuse it.
    e->u.info = lua_code_emitABC(fs, op, 0, r, 0);
    e->k = VRELOCABLE;
    lua_code_fixline(fs, line);
}

void CodeBinExpVal(lua_CompFunc* fs, lua_OpCode op, lua_Expr* e1, lua_Expr* e2, int line) {
    int rk2 = lua_code_exp2RK(fs, e2);
    int rk1 = lua_code_exp2RK(fs, e1);
    FreeExps(fs, e1, e2);
    e1->u.info = lua_code_emitABC(fs, op, 0, rk1, rk2);
    e1->k = VRELOCABLE;
    lua_code_fixline(fs, line);
}

// Emits a comparison and its jump, leaving e1 as a VJMP taken when the comparison holds. There is
// no greater-than instruction: a > b becomes b < a with the operands swapped, and ~= is EQ with
// expected result 0.
void CodeComp(lua_CompFunc* fs, lua_BinOpr opr, lua_Expr* e1, lua_Expr* e2) {
    int rk1 = e1->k == VK ? lua_RKASK(e1->u.info) : e1->u.info;  // already RK (infix)
    int rk2 = lua_code_exp2RK(fs, e2);
    FreeExps(fs, e1, e2);
    switch (opr) {
        case OPR_NE: e1->u.info = CondJump(fs, OP_EQ, 0, rk1, rk2); break;
        case OPR_GT: e1->u.info = CondJump(fs, OP_LT, 1, rk2, rk1); break;
        case OPR_GE: e1->u.info = CondJump(fs, OP_LE, 1, rk2, rk1); break;
        default: {
            lua_OpCode op = opr == OPR_EQ ? OP_EQ : opr == OPR_LT ? OP_LT : OP_LE;
            e1->u.info = CondJump(fs, op, 1, rk1, rk2);
        }
    }
    e1->k = VJMP;
}

}  // namespace

// ---- emission ------------------------------------------------------------------------------

int lua_code_emit(lua_CompFunc* fs, lua_Instruction i) {
    lua_Proto* f = fs->f;
    lua_State* L = fs->ls->L;
    // Must come before the write: pending jumps are aimed at fs->pc, the slot this instruction is
    // about to fill.
    DischargeJpc(fs);
    LV_GROWPROTO(L, f, code, fs->pc, sizecode, INT32_MAX, "opcodes");
    f->code[fs->pc] = i;
    LV_GROWPROTO(L, f, lineinfo, fs->pc, sizelineinfo, INT32_MAX, "opcodes");
    f->lineinfo[fs->pc] = fs->ls->lastline;
    return fs->pc++;
}

int lua_code_emitABC(lua_CompFunc* fs, lua_OpCode o, int a, int b, int c) {
    return lua_code_emit(fs, CREATE_ABC(o, a, b, c));
}

int lua_code_emitABx(lua_CompFunc* fs, lua_OpCode o, int a, unsigned int bx) {
    return lua_code_emit(fs, CREATE_ABx(o, a, int(bx)));
}

int lua_code_loadk(lua_CompFunc* fs, int reg, int k) {
    // An index too large for Bx travels in an EXTRAARG directly after LOADKX, so the two must stay
    // adjacent.
    if (k <= LUA_MAXARG_BX) return lua_code_emitABx(fs, OP_LOADK, reg, unsigned(k));
    int p = lua_code_emitABx(fs, OP_LOADKX, reg, 0);
    CodeExtraArg(fs, k);
    return p;
}

void lua_code_nil(lua_CompFunc* fs, int from, int n) {
    int l = from + n - 1;
    // If a jump can land here, it would skip the previous LOADNIL, so extending that instruction
    // would leave registers unset on that path.
    if (fs->pc > fs->lasttarget && fs->pc > 0) {
        lua_Instruction* previous = &fs->f->code[fs->pc - 1];
        if (GET_OPCODE(*previous) == OP_LOADNIL) {
            int pfrom = GETARG_A(*previous);
            int pl = pfrom + GETARG_B(*previous);
            // Merges ranges that overlap or touch. Example: LOADNIL covers register 2 (B = 0) and
            // from = 3, n = 1 arrives; the union is 2 to 3, so A stays 2 and B becomes 1.
            if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
                if (pfrom < from) from = pfrom;
                if (pl > l) l = pl;
                SETARG_A(*previous, from);
                SETARG_B(*previous, l - from);
                return;
            }
        }
    }
    lua_code_emitABC(fs, OP_LOADNIL, from, n - 1, 0);
}

// The count is stored plus one, so LUA_MULTRET (-1) becomes 0, meaning everything up to the top.
void lua_code_ret(lua_CompFunc* fs, int first, int nret) { lua_code_emitABC(fs, OP_RETURN, first, nret + 1, 0); }

int lua_code_jump(lua_CompFunc* fs) {
    int jpc = fs->jpc;  // jumps to this jump go where it goes
    // Cleared before emitting, or lua_code_emit would aim the waiting jumps at this jump instead
    // of letting them share its destination.
    fs->jpc = LUA_NO_JUMP;
    int j = lua_code_emitAsBx(fs, OP_JMP, 0, LUA_NO_JUMP);
    lua_code_concat(fs, &j, jpc);
    return j;
}

// Records the current position as a jump target, which keeps lua_code_nil from merging across it.
int lua_code_getlabel(lua_CompFunc* fs) {
    fs->lasttarget = fs->pc;
    return fs->pc;
}

void lua_code_patchlist(lua_CompFunc* fs, int list, int target) {
    // Nothing exists at fs->pc yet, so such jumps wait in jpc until the next instruction is
    // emitted.
    if (target == fs->pc) {
        lua_code_patchtohere(fs, list);
    } else {
        PatchListAux(fs, list, target, LUA_NO_REG, target);
    }
}

void lua_code_patchtohere(lua_CompFunc* fs, int list) {
    lua_code_getlabel(fs);
    lua_code_concat(fs, &fs->jpc, list);
}

void lua_code_patchclose(lua_CompFunc* fs, int list, int level) {
    // The shift keeps level 0 distinct from the A of 0 that ordinary jumps are emitted with.
    level++;  // A = level + 1: close upvalues from level on
    for (; list != LUA_NO_JUMP; list = GetJump(fs, list)) SETARG_A(fs->f->code[list], level);
}

// Appends list l2 to *l1 by walking to the last jump and linking it to the head of l2. The head in
// *l1 changes only if it was empty.
void lua_code_concat(lua_CompFunc* fs, int* l1, int l2) {
    if (l2 == LUA_NO_JUMP) return;
    if (*l1 == LUA_NO_JUMP) {
        *l1 = l2;
        return;
    }
    int list = *l1;
    int next;
    while ((next = GetJump(fs, list)) != LUA_NO_JUMP) list = next;
    FixJump(fs, list, l2);
}

// ---- registers and constants ---------------------------------------------------------------

void lua_code_checkstack(lua_CompFunc* fs, int n) {
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        // Example: freereg 250 plus 5 gives 255 and is refused, while 254 still fits and is also
        // within uint8_t.
        if (newstack >= kMaxRegs) lua_lex_syntaxerror(fs->ls, "function or expression needs too many registers");
        fs->f->maxstacksize = uint8_t(newstack);
    }
}

void lua_code_reserveregs(lua_CompFunc* fs, int n) {
    lua_code_checkstack(fs, n);
    fs->freereg = uint8_t(fs->freereg + n);
}

int lua_code_stringk(lua_CompFunc* fs, lua_String* s) {
    lua_Value o;
    lv_setsvalue(&o, s);
    return AddK(fs, &o, &o);
}

int lua_code_intk(lua_CompFunc* fs, lua_Integer n) {
    // Integer keys go in as light userdata so that 1 and 1.0 stay two constants.
    lua_Value k, o;
    // Where pointers are narrower than the integer, two values can share a key. AddK compares the
    // stored constant too, so the second one simply gets its own slot.
    lv_setpvalue(&k, reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
    lv_setival(&o, n);
    return AddK(fs, &k, &o);
}

// ---- expressions ---------------------------------------------------------------------------

void lua_code_setreturns(lua_CompFunc* fs, lua_Expr* e, int nresults) {
    if (e->k == VCALL) {
        // Counts are stored plus one: one result gives 2, and LUA_MULTRET gives 0.
        SETARG_C(lua_code_getinstr(fs, e), nresults + 1);
    } else if (e->k == VVARARG) {
        lua_Instruction& pc = lua_code_getinstr(fs, e);
        SETARG_B(pc, nresults + 1);
        SETARG_A(pc, fs->freereg);
        lua_code_reserveregs(fs, 1);
    }
}

void lua_code_setoneret(lua_CompFunc* fs, lua_Expr* e) {
    if (e->k == VCALL) {
        // A single call result lands in the register that held the function, so its place is
        // already fixed. A vararg can still choose its target.
        e->k = VNONRELOC;
        e->u.info = GETARG_A(lua_code_getinstr(fs, e));
    } else if (e->k == VVARARG) {
        SETARG_B(lua_code_getinstr(fs, e), 2);
        e->k = VRELOCABLE;
    }
}

void lua_code_dischargevars(lua_CompFunc* fs, lua_Expr* e) {
    switch (e->k) {
        case VLOCAL: e->k = VNONRELOC; break;
        case VUPVAL:
            e->u.info = lua_code_emitABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
            e->k = VRELOCABLE;
            break;
        case VINDEXED: {
            lua_OpCode op;
            int t = e->u.ind.t, idx = e->u.ind.idx;
            // The key is released before the table because it was placed later. Both go before the
            // emission so that the result can reuse their registers.
            FreeReg(fs, idx);
            if (e->u.ind.vt == VLOCAL) {
                FreeReg(fs, t);
                op = OP_GETTABLE;
            } else {
                // Here t is an upvalue index, not a register, so it must not be freed.
                op = OP_GETTABUP;
            }
            e->u.info = lua_code_emitABC(fs, op, 0, t, idx);
            e->k = VRELOCABLE;
            break;
        }
        case VVARARG:
        case VCALL: lua_code_setoneret(fs, e); break;
        default: break;
    }
}

void lua_code_exp2nextreg(lua_CompFunc* fs, lua_Expr* e) {
    lua_code_dischargevars(fs, e);
    // Freeing first lets a value in the top temporary receive the same register again, which
    // avoids a MOVE.
    FreeExp(fs, e);
    lua_code_reserveregs(fs, 1);
    Exp2Reg(fs, e, fs->freereg - 1);
}

int lua_code_exp2anyreg(lua_CompFunc* fs, lua_Expr* e) {
    lua_code_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!HasJumps(e)) return e->u.info;
        // An active local must not be overwritten by the values its jumps deliver, so that case
        // falls through to a fresh register.
        if (e->u.info >= fs->nactvar) {  // a temporary: put the final result there
            Exp2Reg(fs, e, e->u.info);
            return e->u.info;
        }
    }
    lua_code_exp2nextreg(fs, e);
    return e->u.info;
}

// Leaves a plain upvalue as it is, so that it can be indexed directly through GETTABUP.
void lua_code_exp2anyregup(lua_CompFunc* fs, lua_Expr* e) {
    if (e->k != VUPVAL || HasJumps(e)) lua_code_exp2anyreg(fs, e);
}

void lua_code_exp2val(lua_CompFunc* fs, lua_Expr* e) {
    if (HasJumps(e))
        lua_code_exp2anyreg(fs, e);
    else
        lua_code_dischargevars(fs, e);
}

// Returns an operand that is either a register or a flagged constant index. Constants beyond
// LUA_MAXINDEXRK do not fit the operand and are loaded into a register instead.
int lua_code_exp2RK(lua_CompFunc* fs, lua_Expr* e) {
    lua_code_exp2val(fs, e);
    switch (e->k) {
        case VTRUE:
        case VFALSE:
        case VNIL:
            // Checked before adding, as a new constant would take index nk.
            if (fs->nk <= LUA_MAXINDEXRK) {
                e->u.info = e->k == VNIL ? NilK(fs) : BoolK(fs, e->k == VTRUE);
                e->k = VK;
                return lua_RKASK(e->u.info);
            }
            break;
        case VKINT:
            e->u.info = lua_code_intk(fs, e->u.ival);
            e->k = VK;
            if (e->u.info <= LUA_MAXINDEXRK) return lua_RKASK(e->u.info);
            break;
        case VKFLT:
            e->u.info = NumberK(fs, e->u.nval);
            e->k = VK;
            if (e->u.info <= LUA_MAXINDEXRK) return lua_RKASK(e->u.info);
            break;
        case VK:
            if (e->u.info <= LUA_MAXINDEXRK) return lua_RKASK(e->u.info);
            break;
        default: break;
    }
    return lua_code_exp2anyreg(fs, e);
}

void lua_code_storevar(lua_CompFunc* fs, lua_Expr* var, lua_Expr* ex) {
    switch (var->k) {
        case VLOCAL:
            FreeExp(fs, ex);
            Exp2Reg(fs, ex, var->u.info);  // straight into the local
            // Returning here avoids releasing ex a second time below.
            return;
        case VUPVAL: {
            int e = lua_code_exp2anyreg(fs, ex);
            lua_code_emitABC(fs, OP_SETUPVAL, e, var->u.info, 0);
            break;
        }
        case VINDEXED: {
            lua_OpCode op = var->u.ind.vt == VLOCAL ? OP_SETTABLE : OP_SETTABUP;
            int e = lua_code_exp2RK(fs, ex);
            lua_code_emitABC(fs, op, var->u.ind.t, var->u.ind.idx, e);
            break;
        }
        default: break;
    }
    FreeExp(fs, ex);
}

void lua_code_self(lua_CompFunc* fs, lua_Expr* e, lua_Expr* key) {
    lua_code_exp2anyreg(fs, e);
    int ereg = e->u.info;
    // The object is released before two registers are reserved, so they may start at its own
    // register. SELF then fills the first with the method and the second with the object.
    FreeExp(fs, e);
    e->u.info = fs->freereg;
    e->k = VNONRELOC;
    lua_code_reserveregs(fs, 2);  // function and 'self'
    lua_code_emitABC(fs, OP_SELF, e->u.info, ereg, lua_code_exp2RK(fs, key));
    FreeExp(fs, key);
}

void lua_code_indexed(lua_CompFunc* fs, lua_Expr* t, lua_Expr* k) {
    // Read now because u.ind shares storage with u.info and is written below. The table must
    // already be in a register or be an upvalue.
    int table = t->u.info;
    uint8_t vt = t->k == VUPVAL ? uint8_t(VUPVAL) : uint8_t(VLOCAL);
    int idx = lua_code_exp2RK(fs, k);
    t->u.ind.t = uint8_t(table);
    t->u.ind.idx = short(idx);
    t->u.ind.vt = vt;
    t->k = VINDEXED;
}

// Makes execution continue when e is true and jump when it is false. The new jump joins the false
// list, and the jumps already taken on true land here.
void lua_code_goiftrue(lua_CompFunc* fs, lua_Expr* e) {
    int pc;
    lua_code_dischargevars(fs, e);
    switch (e->k) {
        case VJMP:
            // A comparison jumps when it holds; inverting it makes the jump leave on false.
            NegateCondition(fs, e);
            pc = e->u.info;
            break;
        case VK:
        case VKFLT:
        case VKINT:
        case VTRUE: pc = LUA_NO_JUMP; break;  // always true
        default: pc = JumpOnCond(fs, e, 0); break;
    }
    lua_code_concat(fs, &e->f, pc);
    lua_code_patchtohere(fs, e->t);
    e->t = LUA_NO_JUMP;
}

// Mirror of lua_code_goiftrue: execution continues when e is false, and true exits are collected
// in e->t.
void lua_code_goiffalse(lua_CompFunc* fs, lua_Expr* e) {
    int pc;
    lua_code_dischargevars(fs, e);
    switch (e->k) {
        case VJMP: pc = e->u.info; break;
        case VNIL:
        case VFALSE: pc = LUA_NO_JUMP; break;  // always false
        default: pc = JumpOnCond(fs, e, 1); break;
    }
    lua_code_concat(fs, &e->t, pc);
    lua_code_patchtohere(fs, e->f);
    e->f = LUA_NO_JUMP;
}

// ---- operators -----------------------------------------------------------------------------

void lua_code_prefix(lua_CompFunc* fs, lua_UnOpr op, lua_Expr* e, int line) {
    // A dummy second operand, since ConstFolding takes two even for unary operators.
    lua_Expr zero;
    zero.k = VKINT;
    zero.u.ival = 0;
    zero.t = zero.f = LUA_NO_JUMP;
    switch (op) {
        case OPR_MINUS:
        case OPR_BNOT:
            if (ConstFolding(int(op) + LV_OPUNM, e, &zero)) break;
            [[fallthrough]];
        // The cast depends on lua_UnOpr and the opcodes from OP_UNM on keeping the same order.
        case OPR_LEN: CodeUnExpVal(fs, lua_OpCode(int(op) + OP_UNM), e, line); break;
        case OPR_NOT: CodeNot(fs, e); break;
        default: break;
    }
}

void lua_code_infix(lua_CompFunc* fs, lua_BinOpr op, lua_Expr* v) {
    switch (op) {
        case OPR_AND: lua_code_goiftrue(fs, v); break;
        case OPR_OR: lua_code_goiffalse(fs, v); break;
        case OPR_CONCAT: lua_code_exp2nextreg(fs, v); break;  // operands must be consecutive
        case OPR_ADD: case OPR_SUB: case OPR_MUL: case OPR_DIV: case OPR_IDIV: case OPR_MOD:
        case OPR_POW: case OPR_BAND: case OPR_BOR: case OPR_BXOR: case OPR_SHL: case OPR_SHR: {
            lvNumeral n;
            if (!ToNumeral(v, &n)) lua_code_exp2RK(fs, v);  // numerals may still fold
            break;
        }
        // Comparisons settle the left operand now, before code for the right one is emitted;
        // CodeComp relies on this.
        default: lua_code_exp2RK(fs, v); break;
    }
}

void lua_code_posfix(lua_CompFunc* fs, lua_BinOpr op, lua_Expr* e1, lua_Expr* e2, int line) {
    switch (op) {
        case OPR_AND:
            lua_code_dischargevars(fs, e2);
            // The infix step already resolved the true exits of e1, so only its false exits
            // remain. They join those of e2, whose value becomes the result.
            lua_code_concat(fs, &e2->f, e1->f);
            *e1 = *e2;
            break;
        case OPR_OR:
            lua_code_dischargevars(fs, e2);
            lua_code_concat(fs, &e2->t, e1->t);
            *e1 = *e2;
            break;
        case OPR_CONCAT:
            lua_code_exp2val(fs, e2);
            // Concatenation groups to the right. For a .. b .. c in registers 3, 4 and 5, the
            // inner CONCAT spans 4 to 5; lowering its B to 3 joins all three in one instruction.
            if (e2->k == VRELOCABLE && GET_OPCODE(lua_code_getinstr(fs, e2)) == OP_CONCAT) {
                // Widen the following CONCAT down to this operand.
                FreeExp(fs, e1);
                SETARG_B(lua_code_getinstr(fs, e2), e1->u.info);
                e1->k = VRELOCABLE;
                e1->u.info = e2->u.info;
            } else {
                lua_code_exp2nextreg(fs, e2);
                CodeBinExpVal(fs, OP_CONCAT, e1, e2, line);
            }
            break;
        case OPR_ADD: case OPR_SUB: case OPR_MUL: case OPR_DIV: case OPR_IDIV: case OPR_MOD:
        case OPR_POW: case OPR_BAND: case OPR_BOR: case OPR_BXOR: case OPR_SHL: case OPR_SHR:
            // The opcode is found by offset, so arithmetic operators and opcodes must be in the
            // same order.
            if (!ConstFolding(op, e1, e2)) CodeBinExpVal(fs, lua_OpCode(int(op) + OP_ADD), e1, e2, line);
            break;
        case OPR_EQ: case OPR_LT: case OPR_LE: case OPR_NE: case OPR_GT: case OPR_GE:
            CodeComp(fs, op, e1, e2);
            break;
        default: break;
    }
}

// Replaces the line of the last emitted instruction, so an operator is reported at its own line
// and not at that of the last token read.
void lua_code_fixline(lua_CompFunc* fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

void lua_code_setlist(lua_CompFunc* fs, int base, int nelems, int tostore) {
    // Batch number, starting at 1: nelems equal to LUA_FIELDS_PER_FLUSH gives 1, and one more
    // gives 2.
    int c = (nelems - 1) / LUA_FIELDS_PER_FLUSH + 1;
    int b = tostore == LUA_MULTRET ? 0 : tostore;
    if (c <= LUA_MAXARG_C) {
        lua_code_emitABC(fs, OP_SETLIST, base, b, c);
    } else if (c <= LUA_MAXARG_AX) {
        // C = 0 signals that the batch number is in the EXTRAARG that follows.
        lua_code_emitABC(fs, OP_SETLIST, base, b, 0);
        CodeExtraArg(fs, c);
    } else {
        lua_lex_syntaxerror(fs->ls, "constructor too long");
    }
    // The stored elements are released together, leaving only the table in base.
    fs->freereg = uint8_t(base + 1);
}
