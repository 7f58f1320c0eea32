// Debug interface: frames, locals, hooks, naming of values in messages, runtime errors.
#include "lvDebug.h"

#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvOpcodes.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvTM.h"

namespace {

// Answers queries about call frames, runs count and line hooks, and raises runtime errors with a
// description of the offending value. Most answers start from a call record: its saved pc gives
// the current instruction, and from that come the line, the active local names and, by a search
// back through the bytecode, a likely name for a register. lua_getstack stores a record in the
// lua_Debug, and the frame queries then read it, so it has to run first. The error raisers leave
// their message on top of the stack and end in lua_debug_errormsg, which throws.
// lua_debug_traceexec shares hookcount and oldpc with lua_sethook.
inline lua_LClosure* ci_func(lua_CallInfo* ci) { return lv_clLvalue(ci->func); }
// Needs a Lua frame, because both savedpc and the prototype exist only there; callers test
// lv_isLua first.
inline int currentpc(lua_CallInfo* ci) { return lv_pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

// While a thread is suspended in a yield, its current record's function slot and saved slot are
// swapped so that the debug functions see the yielding function.
void swapextra(lua_State* L) {
    // The swap is its own inverse, so callers use it in pairs, and a path that left between the
    // two calls would leave the record pointing at the wrong slot. The extra field holds a stack
    // offset, not a pointer, hence the conversions both ways.
    if (L->status == LUA_YIELD) {
        lua_CallInfo* ci = L->ci;
        lua_Value* temp = ci->func;
        ci->func = lv_restorestack(L, ci->extra);
        ci->extra = lv_savestack(L, temp);
    }
}

const char* upvalname(const lua_Proto* p, int uv) {
    lua_String* s = p->upvalues[uv].name;
    return s == nullptr ? "?" : lv_getstr(s);
}

const char* findvararg(lua_CallInfo* ci, int n, lua_Value** pos) {
    const lua_Proto* p = ci_func(ci)->p;
    // Here n counts from 1. With 2 fixed parameters and a base 6 slots above the function, n may
    // be 1 to 3, and n = 1 gives func + 3, the first extra argument.
    int nparams = p->numparams;
    // only vararg frames keep values between the function and the frame
    if (!p->is_vararg || n >= static_cast<int>(ci->u.l.base - ci->func) - nparams) return nullptr;
    *pos = ci->func + nparams + n;
    return "(*vararg)";
}

const char* findlocal(lua_State* L, lua_CallInfo* ci, int n, lua_Value** pos) {
    const char* name = nullptr;
    lua_Value* base;
    // A Lua frame takes negative n as an index into its extra arguments and otherwise asks for the
    // local active at the current pc. Another frame has no names, and its values start right above
    // the function.
    if (lv_isLua(ci)) {
        if (n < 0) return findvararg(ci, -n, pos);
        base = ci->u.l.base;
        name = lua_func_getlocalname(ci_func(ci)->p, n, currentpc(ci));
    } else {
        base = ci->func + 1;
    }
    // A slot without a name still counts if it lies in the used part of the frame, which ends at
    // L->top for the running frame and at the next record's function for the others. With base at
    // slot 10 and a limit of 13, n = 1 to 3 is accepted. On a null return *pos is left unset.
    if (name == nullptr) {
        lua_Value* limit = (ci == L->ci) ? L->top : ci->next->func;
        if (limit - base >= n && n > 0)
            name = "(*temporary)";
        else
            return nullptr;
    }
    *pos = base + (n - 1);
    return name;
}

void funcinfo(lua_Debug* ar, const lua_Value* cl) {
    // A null cl, meaning that the inspected value is not a function, is reported in the same way
    // as a C function.
    if (cl == nullptr || !lv_isLclosure(cl)) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        const lua_Proto* p = lv_clLvalue(cl)->p;
        ar->source = p->source ? lv_getstr(p->source) : "=?";
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        // A main chunk is recognised by its definition line of 0.
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    lua_obj_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

void collectvalidlines(lua_State* L, const lua_Value* f) {
    // One value is pushed on either path, nil or a table, because lua_getinfo's caller counts on
    // finding exactly one for 'L'.
    if (f == nullptr || !lv_isLclosure(f)) {
        lv_setnil(L->top);
        lua_stack_inctop(L);
        return;
    }
    const lua_Proto* p = lv_clLvalue(f)->p;
    lua_Table* t = lua_table_new(L);
    // The table goes on the stack before it is filled, so that it stays reachable while insertions
    // allocate memory.
    lv_sethvalue(L->top, t);
    lua_stack_inctop(L);
    lua_Value v;
    lv_setbval(&v, 1);
    for (int i = 0; i < p->sizelineinfo; i++) lua_table_setint(L, t, p->lineinfo[i], &v);
}

// Declared early because kname and getobjname call each other.
const char* getobjname(const lua_Proto* p, int lastpc, int reg, const char** name);

// Names the key of an indexing instruction. A string constant names itself; a register counts only
// if getobjname traces it to a constant. So t.x yields "x", while t[i] with a local i yields "?",
// since the variable's name is not the key.
void kname(const lua_Proto* p, int pc, int c, const char** name) {
    if (lua_ISK(c)) {
        const lua_Value* kv = &p->k[lua_INDEXK(c)];
        if (lv_isstring(kv)) {
            *name = lv_svalue(kv);
            return;
        }
    } else {
        const char* what = getobjname(p, pc, c, name);
        if (what != nullptr && *what == 'c') return;   // a constant: its name is the key
    }
    *name = "?";
}

int filterpc(int pc, int jmptarget) {
    return pc < jmptarget ? -1 : pc;   // inside a conditional jump: no known setter
}

// Scans forward from the start for the last instruction before lastpc that wrote reg. A write that
// a forward jump may have skipped is recorded as -1, as its value is uncertain: after a jump at pc
// 2 to pc 6, a write at 4 gives -1 but one at 6 gives 6. A later certain write replaces an earlier
// -1.
int findsetreg(const lua_Proto* p, int lastpc, int reg) {
    int setreg = -1;
    int jmptarget = 0;
    for (int pc = 0; pc < lastpc; pc++) {
        lua_Instruction i = p->code[pc];
        lua_OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        switch (op) {
        case OP_LOADNIL: {
            int b = GETARG_B(i);
            // One instruction clears the whole run of registers from a to a + b.
            if (a <= reg && reg <= a + b) setreg = filterpc(pc, jmptarget);
            break;
        }
        case OP_TFORCALL:
            if (reg >= a + 2) setreg = filterpc(pc, jmptarget);
            break;
        case OP_CALL:
        case OP_TAILCALL:
            // A call may overwrite every register from its function slot upwards, so whatever was
            // known about them is lost.
            if (reg >= a) setreg = filterpc(pc, jmptarget);
            break;
        case OP_JMP: {
            int dest = pc + 1 + GETARG_sBx(i);
            // Only forward jumps landing at or before lastpc matter: a longer one, if taken, would
            // have bypassed lastpc. The furthest target is kept, so that nested conditions stay
            // covered until the outermost ends.
            if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
            break;
        }
        default:
            // The range test comes first, so that an unknown opcode does not index past the end of
            // lua_opinfo.
            if (op < LUA_NUM_OPCODES && lua_opinfo[op].setsA && reg == a) setreg = filterpc(pc, jmptarget);
            break;
        }
    }
    return setreg;
}

// Returns the kind of thing held in reg, or null when nothing certain is known. Registers count
// from 0 and locals from 1, hence reg + 1.
const char* getobjname(const lua_Proto* p, int lastpc, int reg, const char** name) {
    *name = lua_func_getlocalname(p, reg + 1, lastpc);
    if (*name != nullptr) return "local";
    int pc = findsetreg(p, lastpc, reg);
    if (pc == -1) return nullptr;
    lua_Instruction i = p->code[pc];
    lua_OpCode op = GET_OPCODE(i);
    switch (op) {
    case OP_MOVE: {
        int b = GETARG_B(i);
        // Follows a copy from a lower register back to its source. The search restarts at pc,
        // which is below lastpc, so the recursion must end.
        if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
        break;
    }
    case OP_GETTABUP:
    case OP_GETTABLE: {
        int k = GETARG_C(i);
        int t = GETARG_B(i);
        // The indexed table is a register for OP_GETTABLE and an upvalue for OP_GETTABUP. If it is
        // named _ENV the access is to a global, so print is reported as global 'print' and t.x as
        // field 'x'.
        const char* vn = (op == OP_GETTABLE) ? lua_func_getlocalname(p, t + 1, pc) : upvalname(p, t);
        kname(p, pc, k, name);
        return (vn != nullptr && std::strcmp(vn, "_ENV") == 0) ? "global" : "field";
    }
    case OP_GETUPVAL:
        *name = upvalname(p, GETARG_B(i));
        return "upvalue";
    case OP_LOADK:
    case OP_LOADKX: {
        // OP_LOADKX has its constant index in the instruction that follows it.
        int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
        if (lv_isstring(&p->k[b])) {
            *name = lv_svalue(&p->k[b]);
            return "constant";
        }
        break;
    }
    case OP_SELF:
        kname(p, pc, GETARG_C(i), name);
        return "method";
    default:
        break;
    }
    return nullptr;
}

// Here ci is the caller, which must be a Lua frame unless it is running a hook: the instruction it
// stopped at tells how the callee was reached. Instructions other than calls and iterator calls
// reach a function through a metamethod, so they are named by their event.
const char* funcnamefromcode(lua_State* L, lua_CallInfo* ci, const char** name) {
    if (ci->callstatus & CIST_HOOKED) {
        *name = "?";
        return "hook";
    }
    const lua_Proto* p = ci_func(ci)->p;
    int pc = currentpc(ci);
    lua_Instruction i = p->code[pc];
    lua_TMS tm;
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE: tm = TM_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE: tm = TM_NEWINDEX; break;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV: case OP_IDIV:
    case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
        // Relies on the arithmetic and bitwise opcodes and their events being declared in the same
        // order: the opcode two past OP_ADD maps to the event two past TM_ADD.
        tm = static_cast<lua_TMS>(GET_OPCODE(i) - OP_ADD + TM_ADD);
        break;
    case OP_UNM: tm = TM_UNM; break;
    case OP_BNOT: tm = TM_BNOT; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    case OP_EQ: tm = TM_EQ; break;
    case OP_LT: tm = TM_LT; break;
    case OP_LE: tm = TM_LE; break;
    default: return nullptr;
    }
    *name = lv_getstr(G(L)->tmname[tm]);
    return "metamethod";
}

int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, const lua_Value* cl, lua_CallInfo* ci) {
    int status = 1;
    // An unknown letter makes the result 0 but does not stop the loop, so the remaining options
    // are still filled in.
    for (; *what; what++) {
        switch (*what) {
        case 'S': funcinfo(ar, cl); break;
        case 'l': ar->currentline = (ci != nullptr && lv_isLua(ci)) ? lv_currentline(ci) : -1; break;
        case 'u':
            if (cl == nullptr || lv_islcf(cl))
                ar->nups = 0;
            else if (lv_isLclosure(cl))
                ar->nups = lv_clLvalue(cl)->nupvalues;
            else
                ar->nups = lv_clCvalue(cl)->nupvalues;
            if (cl == nullptr || !lv_isLclosure(cl)) {
                ar->isvararg = 1;
                ar->nparams = 0;
            } else {
                ar->isvararg = lv_clLvalue(cl)->p->is_vararg != 0;
                ar->nparams = lv_clLvalue(cl)->p->numparams;
            }
            break;
        case 't': ar->istailcall = (ci != nullptr) ? ((ci->callstatus & CIST_TAIL) != 0) : 0; break;
        case 'n':
            // A name can be derived only from a caller that is a Lua frame. After a tail call the
            // previous record is not the one that made the call, so its instruction would give a
            // wrong name.
            if (ci != nullptr && !(ci->callstatus & CIST_TAIL) && ci->previous != nullptr && lv_isLua(ci->previous))
                ar->namewhat = funcnamefromcode(L, ci->previous, &ar->name);
            else
                ar->namewhat = nullptr;
            if (ar->namewhat == nullptr) {
                ar->namewhat = "";
                ar->name = nullptr;
            }
            break;
        // These two push values, which lua_getinfo does itself; they are listed here so that they
        // count as valid.
        case 'L':
        case 'f': break;
        default: status = 0;
        }
    }
    return status;
}

const char* getupvalname(lua_CallInfo* ci, const lua_Value* o, const char** name) {
    lua_LClosure* c = ci_func(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        lua_UpVal* uv = lv_lclupval(c, i);
        // Compares addresses, not contents, so o must point at the variable's own storage; a copy
        // of the value would not be found.
        if (uv != nullptr && uv->v == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return nullptr;
}

bool isinstack(lua_CallInfo* ci, const lua_Value* o) {
    // Tests each slot for equality because o may point outside the stack, and C++ gives no
    // dependable order between pointers into unrelated objects.
    for (lua_Value* p = ci->u.l.base; p < ci->top; p++)
        if (o == p) return true;
    return false;
}

// Yields a suffix such as " (local 'x')" with its own leading space, or "" when no name is found,
// so callers put it straight after a word.
const char* varinfo(lua_State* L, const lua_Value* o) {
    const char* name = nullptr;
    lua_CallInfo* ci = L->ci;
    const char* kind = nullptr;
    if (lv_isLua(ci)) {
        kind = getupvalname(ci, o, &name);
        if (kind == nullptr && isinstack(ci, o))
            kind = getobjname(ci_func(ci)->p, currentpc(ci), static_cast<int>(o - ci->u.l.base), &name);
    }
    return kind ? lua_obj_pushfstring(L, " (%s '%s')", kind, name) : "";
}

}  // namespace

int lv_pcRel(const lua_XInstr* pc, const lua_Proto* p) {
    // The saved pc already points past the current instruction, hence the minus one: xcode + 5
    // gives 4.
    return static_cast<int>(pc - p->xcode) - 1;
}

int lv_getfuncline(const lua_Proto* f, int pc) {
    // Gives -1 when there is no line information or pc is out of range; callers take that as an
    // unknown line.
    return (f->lineinfo != nullptr && pc >= 0 && pc < f->sizelineinfo) ? f->lineinfo[pc] : -1;
}

int lv_currentline(lua_CallInfo* ci) {
    return lv_getfuncline(ci_func(ci)->p, currentpc(ci));
}

// ---- API -----------------------------------------------------------------------------------

void lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
    // Either a null function or an empty mask turns hooks off, and both are then stored cleared.
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    // Makes the current instruction the reference point, so that the next line check does not
    // compare against an outdated position.
    if (lv_isLua(L->ci)) L->oldpc = L->ci->u.l.savedpc;
    L->hook = func;
    L->basehookcount = count;
    L->hookcount = L->basehookcount;
    L->hookmask = static_cast<uint8_t>(mask);
    lv_setcalllimit(L);
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }
int lua_gethookmask(lua_State* L) { return L->hookmask; }
// Returns the configured interval, not the number of instructions left until the next event.
int lua_gethookcount(lua_State* L) { return L->basehookcount; }

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
    if (level < 0) return 0;
    lua_CallInfo* ci;
    // Level 0 is the running function. The base record belongs to no called function and is not
    // counted: with A calling B, level 0 is B, level 1 is A, and level 2 returns 0.
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
    if (level == 0 && ci != &L->base_ci) {
        ar->i_ci = ci;
        return 1;
    }
    return 0;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
    const char* name;
    swapextra(L);
    if (ar == nullptr) {
        // Without a frame, the function on top of the stack is only inspected, not popped. At pc 0
        // the active locals are its parameters, and no value is pushed.
        if (!lv_isLclosure(L->top - 1))
            name = nullptr;
        else
            name = lua_func_getlocalname(lv_clLvalue(L->top - 1)->p, n, 0);
    } else {
        lua_Value* pos = nullptr;
        name = findlocal(L, ar->i_ci, n, &pos);
        if (name != nullptr) {
            lv_setobj(L->top, pos);
            lua_stack_inctop(L);
        }
    }
    swapextra(L);
    return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
    lua_Value* pos = nullptr;
    swapextra(L);
    const char* name = findlocal(L, ar->i_ci, n, &pos);
    // The value is popped only when the variable exists; on a null return it stays on the stack
    // and the caller has to remove it.
    if (name != nullptr) {
        lv_setobj(pos, L->top - 1);
        L->top--;
    }
    swapextra(L);
    return name;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
    lua_CallInfo* ci;
    lua_Value* func;
    bool fromtop = (*what == '>');
    swapextra(L);
    if (fromtop) {
        ci = nullptr;
        func = L->top - 1;   // stays on the stack (anchored) until the end
        what++;
    } else {
        ci = ar->i_ci;
        func = ci->func;
    }
    // Kept as an offset because the pushes below may reallocate the stack and leave func dangling.
    ptrdiff_t funcpos = lv_savestack(L, func);
    const lua_Value* cl = lv_isfunction(func) ? func : nullptr;
    int status = auxgetinfo(L, what, ar, cl, ci);
    // The function is pushed before the line table, and callers asking for both rely on that
    // order.
    if (std::strchr(what, 'f')) {
        lv_setobj(L->top, lv_restorestack(L, funcpos));
        lua_stack_inctop(L);
    }
    swapextra(L);
    if (std::strchr(what, 'L')) {
        func = lv_restorestack(L, funcpos);
        lua_Value fv;
        lv_setobj(&fv, func);
        collectvalidlines(L, lv_isfunction(&fv) ? &fv : nullptr);
    }
    if (fromtop) {   // remove the function, keeping what was pushed above it
        lua_Value* f = lv_restorestack(L, funcpos);
        // Slides the results down over the inspected function: [f, f, lines] becomes [f, lines].
        for (lua_Value* p = f; p + 1 < L->top; p++) lv_setobj(p, p + 1);
        L->top--;
    }
    return status;
}

// ---- runtime errors ------------------------------------------------------------------------

const char* lua_debug_addinfo(lua_State* L, const char* msg, lua_String* src, int line) {
    char buff[LUA_IDSIZE];
    if (src != nullptr) {
        lua_obj_chunkid(buff, lv_getstr(src), LUA_IDSIZE);
    } else {
        buff[0] = '?';
        buff[1] = '\0';
    }
    return lua_obj_pushfstring(L, "%s:%d: %s", buff, line, msg);
}

[[noreturn]] void lua_debug_errormsg(lua_State* L) {
    // An offset of 0 means that no handler is set. Otherwise the handler is slipped beneath the
    // message, so [msg] becomes [handler, msg], and the call leaves its single result on top as
    // the error value to throw.
    if (L->errfunc != 0) {
        lua_Value* errfunc = lv_restorestack(L, L->errfunc);
        lv_setobj(L->top, L->top - 1);
        lv_setobj(L->top - 1, errfunc);
        L->top++;
        lua_call_noyield(L, L->top - 2, 1);
    }
    lua_throw(L, LUA_ERRRUN);
}

[[noreturn]] void lua_debug_runerror(lua_State* L, const char* fmt, ...) {
    lua_CallInfo* ci = L->ci;
    lv_gccheck(L);
    va_list argp;
    va_start(argp, fmt);
    const char* msg = lua_obj_pushvfstring(L, fmt, argp);
    va_end(argp);
    // Only Lua frames have a position to add. The prefixed text is pushed above msg, so the
    // returned pointer can be ignored: the throw uses the stack top.
    if (lv_isLua(ci)) lua_debug_addinfo(L, msg, ci_func(ci)->p->source, lv_currentline(ci));
    lua_debug_errormsg(L);
}

[[noreturn]] void lua_debug_typeerror(lua_State* L, const lua_Value* o, const char* op) {
    // Produces, for example, "attempt to index a nil value (global 'x')". Callers should pass o as
    // the original operand's address, or the name in brackets is lost.
    const char* t = lv_objtypename(o);
    lua_debug_runerror(L, "attempt to %s a %s value%s", op, t, varinfo(L, o));
}

[[noreturn]] void lua_debug_concaterror(lua_State* L, const lua_Value* p1, const lua_Value* p2) {
    // Strings and numbers can be concatenated, so if the first operand is one of them the second
    // is to blame.
    if (lv_isstring(p1) || lv_isnumber(p1)) p1 = p2;
    lua_debug_typeerror(L, p1, "concatenate");
}

[[noreturn]] void lua_debug_opinterror(lua_State* L, const lua_Value* p1, const lua_Value* p2, const char* msg) {
    lua_Number temp;
    if (!lua_vm_tonumber(p1, &temp)) p2 = p1;   // first operand is wrong?
    lua_debug_typeerror(L, p2, msg);
}

[[noreturn]] void lua_debug_tointerror(lua_State* L, const lua_Value* p1, const lua_Value* p2) {
    lua_Integer temp;
    if (!lua_vm_tointeger(p1, &temp, LV_F2I_FLOOR)) p2 = p1;
    lua_debug_runerror(L, "number%s has no integer representation", varinfo(L, p2));
}

[[noreturn]] void lua_debug_ordererror(lua_State* L, const lua_Value* p1, const lua_Value* p2) {
    const char* t1 = lv_objtypename(p1);
    const char* t2 = lv_objtypename(p2);
    // Gives "attempt to compare two table values" for equal type names and "attempt to compare
    // number with nil" for different ones.
    if (std::strcmp(t1, t2) == 0)
        lua_debug_runerror(L, "attempt to compare two %s values", t1);
    else
        lua_debug_runerror(L, "attempt to compare %s with %s", t1, t2);
}

void lua_debug_traceexec(lua_State* L) {
    lua_CallInfo* ci = L->ci;
    uint8_t mask = L->hookmask;
    // The counter drops on each call, whichever events are enabled; with an interval of 3, the
    // count event comes on every third one.
    bool counthook = (--L->hookcount == 0 && (mask & LUA_MASKCOUNT));
    if (counthook)
        L->hookcount = L->basehookcount;
    else if (!(mask & LUA_MASKLINE))
        return;
    // This instruction's hooks already ran before the yield, so the flag is cleared and they are
    // not run again.
    if (ci->callstatus & CIST_HOOKYIELD) {   // resuming the instruction a hook yielded on
        ci->callstatus &= static_cast<uint8_t>(~CIST_HOOKYIELD);
        return;
    }
    if (counthook) lua_hook_run(L, LUA_HOOKCOUNT, -1);
    if (mask & LUA_MASKLINE) {
        const lua_Proto* p = ci_func(ci)->p;
        int npc = lv_pcRel(ci->u.l.savedpc, p);
        int newline = lv_getfuncline(p, npc);
        // oldpc may belong to another function; only compare lines within this one
        bool oldinside = L->oldpc != nullptr &&
                         reinterpret_cast<uintptr_t>(L->oldpc) >= reinterpret_cast<uintptr_t>(p->xcode) &&
                         reinterpret_cast<uintptr_t>(L->oldpc) <= reinterpret_cast<uintptr_t>(p->xcode + p->sizecode);
        // A line event is due at the function's first instruction, when oldpc lies outside this
        // function, on a jump backwards (so a loop on one line reports each pass), or when the
        // line has changed.
        if (npc == 0 || !oldinside || ci->u.l.savedpc <= L->oldpc ||
            newline != lv_getfuncline(p, lv_pcRel(L->oldpc, p)))
            lua_hook_run(L, LUA_HOOKLINE, newline);
    }
    L->oldpc = ci->u.l.savedpc;
    if (L->status == LUA_YIELD) {   // the hook yielded
        // With 1, the repeated trace on resumption reaches zero again, gets past the early return
        // and clears the yield flag, and the interval restarts in full.
        if (counthook) L->hookcount = 1;
        // Steps back so that the interrupted instruction is fetched again on resumption, as it has
        // not been executed yet.
        ci->u.l.savedpc--;
        ci->callstatus |= CIST_HOOKYIELD;
        ci->func = L->top - 1;
        lua_throw(L, LUA_YIELD);
    }
}
