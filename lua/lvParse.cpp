/*
 * Compiles a Lua chunk to bytecode in one pass: recursive-descent functions call the code
 * generator as they recognise each construct, with no syntax tree. lua_parse_chunk sets up the
 * closure and lexer, then MainFunc runs StatList and Statement until the input ends. Expressions
 * travel as lua_Expr descriptors, so the choice of a result register or count can wait for the
 * construct around them. Nested functions chain through lua_CompFunc::prev and blocks through
 * lua_CompBlock::previous, and they must be closed in reverse order of opening. All of them share
 * the lists in lua_ParseLists, used as stacks.
 */
#include "lvParse.h"

#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTable.h"

#include <climits>
#include <cstring>

namespace {

// Hidden control variables count too, so a numeric for with one variable uses four of these. The
// value has to stay within uint8_t, the width AdjustLocalVars narrows nactvar to.
constexpr int kMaxVars = 200;       // active locals per function
// Limit for the operand of a unary operator. Only ^ (left 14) exceeds it, so -x^2 is -(x^2), while
// -x*2 is (-x)*2 because 11 is not above 12.
constexpr int kUnaryPriority = 12;

// SubExpr accepts an operator when left exceeds its limit, then parses the right operand with
// right as the new limit. In a-b-c the second minus fails 10 > 10, so it groups to the left; in
// a..b..c the test 9 > 8 holds, so it groups to the right.
struct Priority {
    uint8_t left;
    uint8_t right;
};
// Indexed by lua_BinOpr.
constexpr Priority kPriority[] = {
    {10, 10}, {10, 10},                      // + -
    {11, 11}, {11, 11},                      // * %
    {14, 13},                                // ^ (right associative)
    {11, 11}, {11, 11},                      // / //
    {6, 6}, {4, 4}, {5, 5},                  // & | ~
    {7, 7}, {7, 7},                          // << >>
    {9, 8},                                  // .. (right associative)
    {3, 3}, {3, 3}, {3, 3},                  // == < <=
    {3, 3}, {3, 3}, {3, 3},                  // ~= > >=
    {2, 2}, {1, 1}                           // and or
};

// State of one table constructor. The latest list item waits in v until the parser knows whether
// another field follows, because only a final call or '...' expands to all its values.
struct ConsControl {
    lua_Expr v;    // last list item read
    lua_Expr* t;   // the table
    int nh;        // hash items
    // Raised as soon as an item is read, so it already includes the pending ones and serves as the
    // running total for lua_code_setlist.
    int na;        // list items stored
    int tostore;   // list items pending
};

// One target of a multiple assignment, linked to the target on its left. Nodes live in the C
// frames of ExprStat and Assignment, so the chain is valid only while those calls are active.
struct LhsAssign {
    LhsAssign* prev;
    lua_Expr v;
};

inline bool HasMultRet(lua_ExpKind k) { return k == VCALL || k == VVARARG; }
// Depends on the order of lua_ExpKind: a kind placed between VLOCAL and VINDEXED would be accepted
// as an assignment target.
inline bool IsVar(lua_ExpKind k) { return k >= VLOCAL && k <= VINDEXED; }

void Statement(lua_Lexer* ls);
void Expr(lua_Lexer* ls, lua_Expr* v);

// ---- errors and token checks ---------------------------------------------------------------

[[noreturn]] void SemError(lua_Lexer* ls, const char* msg) {
    ls->t.token = 0;  // no "near <token>"
    lua_lex_syntaxerror(ls, msg);
}

[[noreturn]] void ErrorExpected(lua_Lexer* ls, int token) {
    lua_lex_syntaxerror(ls, lua_obj_pushfstring(ls->L, "%s expected", lua_lex_token2str(ls, token)));
}

[[noreturn]] void ErrorLimit(lua_CompFunc* fs, int limit, const char* what) {
    lua_State* L = fs->ls->L;
    int line = fs->f->linedefined;
    // Body stores a source line in linedefined while MainFunc leaves the field alone, which is how
    // 0 identifies the main chunk.
    const char* where = line == 0 ? "main function" : lua_obj_pushfstring(L, "function at line %d", line);
    const char* msg = lua_obj_pushfstring(L, "too many %s (limit is %d) in %s", what, limit, where);
    lua_lex_syntaxerror(fs->ls, msg);
}

// v is the count that would result, so v == l still passes: the 200th local is accepted and the
// 201st raises the error.
void CheckLimit(lua_CompFunc* fs, int v, int l, const char* what) {
    if (v > l) ErrorLimit(fs, l, what);
}

bool TestNext(lua_Lexer* ls, int c) {
    if (ls->t.token == c) {
        lua_lex_next(ls);
        return true;
    }
    return false;
}

void Check(lua_Lexer* ls, int c) {
    if (ls->t.token != c) ErrorExpected(ls, c);
}

void CheckNext(lua_Lexer* ls, int c) {
    Check(ls, c);
    lua_lex_next(ls);
}

void CheckCondition(lua_Lexer* ls, bool c, const char* msg) {
    if (!c) lua_lex_syntaxerror(ls, msg);
}

// where is the line of the opening token who. When the closer is missing on that same line the
// short message is enough; otherwise the text also names the opener and its line.
void CheckMatch(lua_Lexer* ls, int what, int who, int where) {
    if (!TestNext(ls, what)) {
        if (where == ls->linenumber) ErrorExpected(ls, what);
        lua_lex_syntaxerror(ls, lua_obj_pushfstring(ls->L, "%s expected (to close %s at line %d)",
                                                    lua_lex_token2str(ls, what), lua_lex_token2str(ls, who), where));
    }
}

lua_String* StrCheckName(lua_Lexer* ls) {
    Check(ls, TK_NAME);
    // Must be read before advancing, since lua_lex_next replaces the current token and its value.
    lua_String* ts = ls->t.seminfo.ts;
    lua_lex_next(ls);
    return ts;
}

// The true and false jump lists start empty; a stale value in either would later be patched as if
// it were a real jump. What i means depends on k: a register, a constant index or an instruction
// position.
void InitExp(lua_Expr* e, lua_ExpKind k, int i) {
    e->f = e->t = LUA_NO_JUMP;
    e->k = k;
    e->u.info = i;
}

void CodeString(lua_Lexer* ls, lua_Expr* e, lua_String* s) { InitExp(e, VK, lua_code_stringk(ls->fs, s)); }

void CheckName(lua_Lexer* ls, lua_Expr* e) { CodeString(ls, e, StrCheckName(ls)); }

// Bounds the parser's recursion, so deeply nested source ends in an error instead of exhausting
// the C stack. SubExpr and Statement pair it with LeaveLevel.
void EnterLevel(lua_Lexer* ls) {
    lua_State* L = ls->L;
    ++L->nCcalls;
    CheckLimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

inline void LeaveLevel(lua_Lexer* ls) { ls->L->nCcalls--; }

// ---- variables -----------------------------------------------------------------------------

int RegisterLocalVar(lua_Lexer* ls, lua_String* varname) {
    // Debug records are appended once per declaration and not reused, unlike actvar slots: two
    // sibling blocks that each declare x give two records. The returned index is what actvar
    // stores.
    lua_CompFunc* fs = ls->fs;
    lua_Proto* f = fs->f;
    // Kept so that the slots added by growth can be nulled; the collector may walk this prototype
    // while it is still being built and must not meet uninitialised names.
    int oldsize = f->sizelocvars;
    LV_GROWPROTO(ls->L, f, locvars, fs->nlocvars, sizelocvars, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->nlocvars].varname = varname;
    f->locvars[fs->nlocvars].startpc = 0;
    f->locvars[fs->nlocvars].endpc = 0;
    // The incremental collector may already have finished with f, and without the barrier it could
    // miss the newly stored name.
    lua_gc_objbarrier(ls->L, f, varname);
    return fs->nlocvars++;
}

// Declares a local without making it visible: nactvar changes only in AdjustLocalVars. That gap is
// why the initialiser in "local x = x" refers to an outer x.
void NewLocalVar(lua_Lexer* ls, lua_String* name) {
    lua_CompFunc* fs = ls->fs;
    lua_ParseLists* dyd = ls->dyd;
    int reg = RegisterLocalVar(ls, name);
    // actvar is shared by all open functions, so entries below firstlocal are left out. Locals
    // declared but not yet active are counted.
    CheckLimit(fs, dyd->actvar.n + 1 - fs->firstlocal, kMaxVars, "local variables");
    dyd->actvar.arr = lv_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, INT_MAX, "local variables");
    // The narrowing holds because RegisterLocalVar caps record indices at SHRT_MAX.
    dyd->actvar.arr[dyd->actvar.n++] = int16_t(reg);
}

void NewLocalVarLiteral(lua_Lexer* ls, const char* name) {
    NewLocalVar(ls, lua_lex_newstring(ls, name, std::strlen(name)));
}

// i is the local's position in the function and also its register; actvar maps it to a debug
// record. With firstlocal 5, local 2 is found through actvar.arr[7]. The pointer is good only
// until locvars grows again.
lua_LocVar* GetLocVar(lua_CompFunc* fs, int i) {
    int idx = fs->ls->dyd->actvar.arr[fs->firstlocal + i];
    return &fs->f->locvars[idx];
}

// Activates the nvars most recently needed declarations, in order. nactvar is raised first and the
// loop counts back from it: from 3 with nvars 2 it becomes 5, and locals 3 and 4 get the current
// pc as their start.
void AdjustLocalVars(lua_Lexer* ls, int nvars) {
    lua_CompFunc* fs = ls->fs;
    fs->nactvar = uint8_t(fs->nactvar + nvars);
    for (; nvars; nvars--) GetLocVar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

void RemoveVars(lua_CompFunc* fs, int tolevel) {
    // Lowering n first is harmless to the loop below, because the entries stay in the array and
    // GetLocVar does not look at n.
    fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
    while (fs->nactvar > tolevel) GetLocVar(fs, --fs->nactvar)->endpc = fs->pc;
}

// Names are compared by pointer here and in SearchVar, which requires the lexer to return one
// lua_String object per distinct name.
int SearchUpvalue(lua_CompFunc* fs, lua_String* name) {
    lua_Upvaldesc* up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++)
        if (up[i].name == name) return i;
    return -1;
}

// Records where a new closure finds the variable in the directly enclosing function: instack set
// means its register idx, clear means its own upvalue idx.
int NewUpvalue(lua_CompFunc* fs, lua_String* name, const lua_Expr* v) {
    lua_Proto* f = fs->f;
    int oldsize = f->sizeupvalues;
    CheckLimit(fs, fs->nups + 1, LV_MAXUPVAL, "upvalues");
    LV_GROWPROTO(fs->ls->L, f, upvalues, fs->nups, sizeupvalues, LV_MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
    f->upvalues[fs->nups].instack = v->k == VLOCAL;
    f->upvalues[fs->nups].idx = uint8_t(v->u.info);
    f->upvalues[fs->nups].name = name;
    lua_gc_objbarrier(fs->ls->L, f, name);
    return fs->nups++;
}

// Searches from the newest local down so that a later declaration shadows an earlier one of the
// same name. Locals declared but not yet active are not found.
int SearchVar(lua_CompFunc* fs, lua_String* n) {
    for (int i = fs->nactvar - 1; i >= 0; i--)
        if (n == GetLocVar(fs, i)->varname) return i;
    return -1;
}

// Marks the block that declares the local at this level as having a captured local.
void MarkUpval(lua_CompFunc* fs, int level) {
    // bl->nactvar is the count on entry, so the declaring block is the innermost one whose count
    // is not above level. With entry counts 0, 2 and 4, level 3 belongs to the block entered at 2.
    // The walk must end, as a function's outermost block starts at 0.
    lua_CompBlock* bl = fs->bl;
    while (bl->nactvar > level) bl = bl->previous;
    bl->upval = 1;
}

// Looks a name up through the enclosing functions, adding an upvalue to each one passed on the way
// back. If A holds x in register 2 and C, inside B inside A, uses it, B gets an instack upvalue
// with idx 2 and C one that refers to B's upvalue. A second use stops early at SearchUpvalue.
void SingleVarAux(lua_CompFunc* fs, lua_String* n, lua_Expr* var, bool base) {
    if (fs == nullptr) {
        InitExp(var, VVOID, 0);  // a global
        return;
    }
    int v = SearchVar(fs, n);
    if (v >= 0) {
        InitExp(var, VLOCAL, v);
        // base is true only for the function that uses the name. A local reached through the
        // recursion is captured by an inner function, so its block has to close it on exit.
        if (!base) MarkUpval(fs, v);
        return;
    }
    int idx = SearchUpvalue(fs, n);
    if (idx < 0) {
        SingleVarAux(fs->prev, n, var, false);
        // No enclosing function has the name, so no upvalue is created at any level and SingleVar
        // treats it as a global.
        if (var->k == VVOID) return;
        idx = NewUpvalue(fs, n, var);
    }
    InitExp(var, VUPVAL, idx);
}

void SingleVar(lua_Lexer* ls, lua_Expr* var) {
    lua_String* varname = StrCheckName(ls);
    lua_CompFunc* fs = ls->fs;
    SingleVarAux(fs, varname, var, true);
    if (var->k == VVOID) {  // global: _ENV[varname]
        lua_Expr key;
        // Looks up the environment name by the ordinary rules, so a local of that name redirects
        // global access. It cannot end as VVOID, because MainFunc registers the name as an upvalue
        // of the outermost function.
        SingleVarAux(fs, ls->envn, var, true);
        lua_code_exp2anyregup(fs, var);
        CodeString(ls, &key, varname);
        lua_code_indexed(fs, var, &key);
    }
}

// Fits nexps expressions to nvars variables. The caller has put all but the last value in
// consecutive registers, and e is the last one, still open. For a, b, c = f(), extra goes from 2
// to 3: the call returns three values and two registers are reserved beyond its first.
void AdjustAssign(lua_Lexer* ls, int nvars, int nexps, lua_Expr* e) {
    lua_CompFunc* fs = ls->fs;
    int extra = nvars - nexps;
    if (HasMultRet(e->k)) {
        extra++;  // the call itself
        // Surplus expressions, as in a = x, y, f(), give 1 - 3 + 1 = -1; the call still runs but
        // is asked for no results.
        if (extra < 0) extra = 0;
        lua_code_setreturns(fs, e, extra);
        if (extra > 1) lua_code_reserveregs(fs, extra - 1);
    } else {
        if (e->k != VVOID) lua_code_exp2nextreg(fs, e);
        // With "local a, b = 1" extra is 1, so the register after the 1 is set to nil.
        if (extra > 0) {
            int reg = fs->freereg;
            lua_code_reserveregs(fs, extra);
            lua_code_nil(fs, reg, extra);
        }
    }
    if (nexps > nvars) fs->freereg = uint8_t(fs->freereg - (nexps - nvars));  // drop extra values
}

// ---- gotos, labels and blocks --------------------------------------------------------------

// A goto may not jump into the scope of a local declared after it.
void CheckGotoScope(lua_Lexer* ls, const lua_LabelDesc* gt, const lua_LabelDesc* label) {
    if (gt->nactvar < label->nactvar) {
        // The first local the jump would skip is the one just above the goto's own level, which
        // makes gt->nactvar its index.
        lua_String* vname = GetLocVar(ls->fs, gt->nactvar)->varname;
        const char* msg = lua_obj_pushfstring(ls->L, "<goto %s> at line %d jumps into the scope of local '%s'",
                                              lv_getstr(gt->name), gt->line, lv_getstr(vname));
        SemError(ls, msg);
    }
}

void CloseGoto(lua_Lexer* ls, int g, lua_LabelDesc* label) {
    lua_CompFunc* fs = ls->fs;
    lua_LabelList* gl = &ls->dyd->gt;
    lua_LabelDesc* gt = &gl->arr[g];
    CheckGotoScope(ls, gt, label);
    lua_code_patchlist(fs, gt->pc, label->pc);
    // Shifting keeps the remaining gotos in order and puts the next one at index g, which
    // MoveGotosOut counts on. Pointers to later entries no longer match after this.
    for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

// Resolves pending goto g against the visible labels of the current block.
bool FindLabel(lua_Lexer* ls, int g) {
    lua_CompFunc* fs = ls->fs;
    lua_CompBlock* bl = fs->bl;
    lua_ParseLists* dyd = ls->dyd;
    lua_LabelDesc* gt = &dyd->gt.arr[g];
    // Only labels of the current block are tried. A goto that finds none stays pending, and
    // MoveGotosOut tries again at each enclosing level.
    for (int i = bl->firstlabel; i < dyd->label.n; i++) {
        lua_LabelDesc* lb = &dyd->label.arr[i];
        if (lb->name == gt->name) {
            // Jumping back to a label with fewer active locals leaves the scope of the extra ones,
            // so the jump itself must close upvalues from the label's level up.
            if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
                lua_code_patchclose(fs, gt->pc, lb->nactvar);
            CloseGoto(ls, g, lb);
            return true;
        }
    }
    return false;
}

// Shared by labels and gotos: pc is the target position for a label and the pending jump for a
// goto. Growth may move the array, so callers keep the returned index instead of a pointer.
int NewLabelEntry(lua_Lexer* ls, lua_LabelList* l, lua_String* name, int line, int pc) {
    int n = l->n;
    l->arr = lv_growvector(ls->L, l->arr, n, l->size, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].pc = pc;
    l->n = n + 1;
    return n;
}

// Resolves the pending gotos of the current block that go to the new label. One pass: the
// resolved ones are dropped while the rest close up, and their jumps are gathered (each new
// list in front, so only it is walked) and patched once; a label after thousands of gotos
// stays linear.
void FindGotos(lua_Lexer* ls, int labelIndex) {
    lua_CompFunc* fs = ls->fs;
    lua_LabelList* gl = &ls->dyd->gt;
    const lua_LabelDesc* lb = &ls->dyd->label.arr[labelIndex];
    int jumps = LUA_NO_JUMP;
    // Entries before firstgoto belong to enclosing blocks and must stay untouched.
    int kept = fs->bl->firstgoto;
    for (int i = kept; i < gl->n; i++) {
        const lua_LabelDesc* gt = &gl->arr[i];
        if (gt->name == lb->name) {
            CheckGotoScope(ls, gt, lb);
            int list = gt->pc;
            lua_code_concat(fs, &list, jumps);
            jumps = list;
        } else {
            // kept never passes i, so an entry is only copied to a slot that has already been
            // read.
            gl->arr[kept++] = *gt;
        }
    }
    gl->n = kept;
    if (jumps != LUA_NO_JUMP) lua_code_patchlist(fs, jumps, lb->pc);
}

// Moves the pending gotos of a closing block out to the enclosing one.
void MoveGotosOut(lua_CompFunc* fs, lua_CompBlock* bl) {
    int i = bl->firstgoto;
    lua_LabelList* gl = &fs->ls->dyd->gt;
    while (i < gl->n) {
        lua_LabelDesc* gt = &gl->arr[i];
        // Leaving the block ends its locals, so a goto made at level 5 in a block entered at level
        // 3 continues as level 3. Otherwise later scope checks would compare against locals that
        // are gone.
        if (gt->nactvar > bl->nactvar) {
            if (bl->upval) lua_code_patchclose(fs, gt->pc, bl->nactvar);
            gt->nactvar = bl->nactvar;
        }
        // A resolved goto is removed and its successor slides into index i, so i advances only on
        // failure. LeaveBlock has already made the enclosing block current, and that is where the
        // search looks.
        if (!FindLabel(fs->ls, i)) i++;
    }
}

// bl belongs to the caller's C frame and must outlive the matching LeaveBlock. The saved list
// heights let that call find what was added inside the block.
void EnterBlock(lua_CompFunc* fs, lua_CompBlock* bl, uint8_t isloop) {
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = fs->ls->dyd->label.n;
    bl->firstgoto = fs->ls->dyd->gt.n;
    bl->upval = 0;
    bl->previous = fs->bl;
    fs->bl = bl;
}

// A break is a goto to a label named "break", a reserved word that no label in the source can use.
// The label is created as the loop's block ends, so a break binds to the innermost loop.
void BreakLabel(lua_Lexer* ls) {
    lua_String* n = lua_str_new(ls->L, "break");
    int l = NewLabelEntry(ls, &ls->dyd->label, n, 0, ls->fs->pc);
    FindGotos(ls, l);
}

[[noreturn]] void UndefGoto(lua_Lexer* ls, lua_LabelDesc* gt) {
    const char* msg;
    // The pointer comparison works because Lua interns short strings: both calls give the same
    // object.
    if (gt->name == lua_str_new(ls->L, "break"))
        msg = lua_obj_pushfstring(ls->L, "<%s> at line %d not inside a loop", lv_getstr(gt->name), gt->line);
    else
        msg = lua_obj_pushfstring(ls->L, "no visible label '%s' for <goto> at line %d", lv_getstr(gt->name), gt->line);
    SemError(ls, msg);
}

void LeaveBlock(lua_CompFunc* fs) {
    lua_CompBlock* bl = fs->bl;
    lua_Lexer* ls = fs->ls;
    // The jump goes to the very next instruction and exists only to carry the close. The
    // function's outermost block needs none, since CloseFunc emits a return first and a return
    // closes open upvalues.
    if (bl->previous && bl->upval) {
        // Close the captured locals when the block ends.
        int j = lua_code_jump(fs);
        lua_code_patchclose(fs, j, bl->nactvar);
        lua_code_patchtohere(fs, j);
    }
    // Has to run while bl is still the current block, because FindGotos starts from
    // fs->bl->firstgoto.
    if (bl->isloop) BreakLabel(ls);
    fs->bl = bl->previous;
    RemoveVars(fs, bl->nactvar);
    fs->freereg = fs->nactvar;
    ls->dyd->label.n = bl->firstlabel;
    // Gotos still pending get another chance in the enclosing block. Without one they have reached
    // the function's edge, which a goto cannot cross, so the first of them is reported.
    if (bl->previous)
        MoveGotosOut(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        UndefGoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// ---- functions -----------------------------------------------------------------------------

lua_Proto* AddPrototype(lua_Lexer* ls) {
    lua_State* L = ls->L;
    lua_CompFunc* fs = ls->fs;
    lua_Proto* f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        LV_GROWPROTO(L, f, p, fs->np, sizep, LUA_MAXARG_BX, "functions");
        while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
    }
    lua_Proto* clp = lua_func_newproto(L);
    // Linked into the parent while still empty, which keeps the child reachable during the
    // compilation of its body.
    f->p[fs->np++] = clp;
    lua_gc_objbarrier(L, f, clp);
    return clp;
}

// Called while the inner function is still current, hence prev. The child is at np - 1 there,
// because AddPrototype appended it last and functions nested deeper were added to the child's own
// list.
void CodeClosure(lua_Lexer* ls, lua_Expr* v) {
    lua_CompFunc* fs = ls->fs->prev;
    InitExp(v, VRELOCABLE, lua_code_emitABx(fs, OP_CLOSURE, 0, unsigned(fs->np - 1)));
    // Puts the closure in the next free register at once; LocalFunc relies on this to land it in
    // the local's own slot.
    lua_code_exp2nextreg(fs, v);
}

// Makes fs the current function. fs->f must already be set, and AddPrototype must have run before,
// while the parent was still ls->fs.
void OpenFunc(lua_Lexer* ls, lua_CompFunc* fs, lua_CompBlock* bl) {
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->lasttarget = 0;
    fs->jpc = LUA_NO_JUMP;
    fs->freereg = 0;
    fs->nk = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    // This function's entries begin where the parent's end, including locals the parent has
    // declared but not yet activated.
    fs->firstlocal = ls->dyd->actvar.n;
    // A null previous pointer is how LeaveBlock recognises the function's outermost block, so this
    // must be cleared before EnterBlock links bl.
    fs->bl = nullptr;
    lua_Proto* f = fs->f;
    f->source = ls->source;
    lua_gc_objbarrier(ls->L, f, ls->source);
    f->maxstacksize = 2;
    EnterBlock(fs, bl, 0);
}

// Shrinks a prototype array to its used size (packed record: no references to its fields).
#define LV_SHRINKPROTO(L, f, arr, sizefield, n)                                            \
    do {                                                                                   \
        (f)->arr = lua_mem_reallocvector((L), (f)->arr, size_t((f)->sizefield), size_t(n)); \
        (f)->sizefield = (n);                                                              \
    } while (0)

void CloseFunc(lua_Lexer* ls) {
    lua_State* L = ls->L;
    lua_CompFunc* fs = ls->fs;
    lua_Proto* f = fs->f;
    // Emitted even after an explicit return, so that control cannot run past the end of the code.
    lua_code_ret(fs, 0, 0);  // final return
    LeaveBlock(fs);
    // Trimming waits until LeaveBlock is done, as that can still patch jumps and set the end
    // positions of locals.
    LV_SHRINKPROTO(L, f, code, sizecode, fs->pc);
    LV_SHRINKPROTO(L, f, lineinfo, sizelineinfo, fs->pc);
    LV_SHRINKPROTO(L, f, k, sizek, fs->nk);
    LV_SHRINKPROTO(L, f, p, sizep, fs->np);
    LV_SHRINKPROTO(L, f, locvars, sizelocvars, fs->nlocvars);
    LV_SHRINKPROTO(L, f, upvalues, sizeupvalues, fs->nups);
    ls->fs = fs->prev;
    // The collection step comes last, when the arrays agree with their size fields and the parent
    // is current again.
    lv_gccheck(L);
}

// ---- grammar -------------------------------------------------------------------------------

bool BlockFollow(lua_Lexer* ls, bool withuntil) {
    switch (ls->t.token) {
        case TK_ELSE:
        case TK_ELSEIF:
        case TK_END:
        case TK_EOS: return true;
        // An until ends the statements but not the scope, since its condition still sees the
        // body's locals. LabelStat and TestThenBlock pass false for that reason.
        case TK_UNTIL: return withuntil;
        default: return false;
    }
}

void StatList(lua_Lexer* ls) {
    while (!BlockFollow(ls, true)) {
        // Stopping here leaves any further statement to the caller's check for the closing token,
        // which then reports the error.
        if (ls->t.token == TK_RETURN) {
            Statement(ls);
            return;  // 'return' must be last
        }
        Statement(ls);
    }
}

void FieldSel(lua_Lexer* ls, lua_Expr* v) {
    lua_CompFunc* fs = ls->fs;
    lua_Expr key;
    // The table must be settled in a register or upvalue before the key is combined with it by
    // lua_code_indexed.
    lua_code_exp2anyregup(fs, v);
    lua_lex_next(ls);  // skip '.' or ':'
    CheckName(ls, &key);
    lua_code_indexed(fs, v, &key);
}

void YIndex(lua_Lexer* ls, lua_Expr* v) {
    lua_lex_next(ls);  // skip '['
    Expr(ls, v);
    lua_code_exp2val(ls->fs, v);
    CheckNext(ls, ']');
}

void RecField(lua_Lexer* ls, ConsControl* cc) {
    lua_CompFunc* fs = ls->fs;
    int reg = fs->freereg;
    lua_Expr key, val;
    if (ls->t.token == TK_NAME)
        CheckName(ls, &key);
    else
        YIndex(ls, &key);
    cc->nh++;
    CheckNext(ls, '=');
    int rkkey = lua_code_exp2RK(fs, &key);
    Expr(ls, &val);
    lua_code_emitABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, lua_code_exp2RK(fs, &val));
    // The entry is stored at once, so the temporaries for key and value can go. List items waiting
    // in lower registers stay in place, as in {1, x = 2, 3}.
    fs->freereg = uint8_t(reg);
}

// Runs before the next field is read, when the pending item is known not to be the last, so a call
// here is cut to one value: {f(), 1} stores two items.
void CloseListField(lua_CompFunc* fs, ConsControl* cc) {
    if (cc->v.k == VVOID) return;
    lua_code_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    // Flushing in batches bounds the registers a long list needs to LUA_FIELDS_PER_FLUSH pending
    // items.
    if (cc->tostore == LUA_FIELDS_PER_FLUSH) {
        lua_code_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->tostore = 0;
    }
}

void LastListField(lua_CompFunc* fs, ConsControl* cc) {
    if (cc->tostore == 0) return;
    // A final call or '...' stores however many values it yields at run time. In {1, 2, f()} na
    // falls from 3 to 2, so the size hint covers only the known items.
    if (HasMultRet(cc->v.k)) {
        lua_code_setmultret(fs, &cc->v);
        lua_code_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        cc->na--;  // the call's values are not counted
    } else {
        if (cc->v.k != VVOID) lua_code_exp2nextreg(fs, &cc->v);
        lua_code_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
}

void ListField(lua_Lexer* ls, ConsControl* cc) {
    Expr(ls, &cc->v);
    CheckLimit(ls->fs, cc->na, INT_MAX - 1, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

void Field(lua_Lexer* ls, ConsControl* cc) {
    switch (ls->t.token) {
        case TK_NAME:
            // A name can start both {x = 1} and {x}, and only the token after it tells them apart.
            if (lua_lex_lookahead(ls) != '=')
                ListField(ls, cc);
            else
                RecField(ls, cc);
            break;
        case '[': RecField(ls, cc); break;
        default: ListField(ls, cc); break;
    }
}

void Constructor(lua_Lexer* ls, lua_Expr* t) {
    lua_CompFunc* fs = ls->fs;
    int line = ls->linenumber;
    // Emitted before the item counts are known and patched at the end. Its position is kept rather
    // than its address, because the code array can move as it grows.
    int pc = lua_code_emitABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    InitExp(t, VRELOCABLE, pc);
    InitExp(&cc.v, VVOID, 0);
    lua_code_exp2nextreg(fs, t);
    CheckNext(ls, '{');
    do {
        // Tested after each separator, which is what permits a trailing one, as in {1, 2,}.
        if (ls->t.token == '}') break;
        CloseListField(fs, &cc);
        Field(ls, &cc);
    } while (TestNext(ls, ',') || TestNext(ls, ';'));
    CheckMatch(ls, '}', '{', line);
    LastListField(fs, &cc);
    // The counts go in as a compact, rounded encoding; they only presize the table.
    SETARG_B(fs->f->code[pc], lua_obj_int2fb(unsigned(cc.na)));
    SETARG_C(fs->f->code[pc], lua_obj_int2fb(unsigned(cc.nh)));
}

void ParList(lua_Lexer* ls) {
    lua_CompFunc* fs = ls->fs;
    lua_Proto* f = fs->f;
    int nparams = 0;
    f->is_vararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
                case TK_NAME:
                    NewLocalVar(ls, StrCheckName(ls));
                    nparams++;
                    break;
                case TK_DOTS:
                    lua_lex_next(ls);
                    // 2 means '...' was declared, and SimpleExp changes it to 1 once the body uses
                    // it. Being non-zero it also ends the loop, so '...' must be the last
                    // parameter.
                    f->is_vararg = 2;
                    break;
                default: lua_lex_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!f->is_vararg && TestNext(ls, ','));
    }
    AdjustLocalVars(ls, nparams);
    // Taken from nactvar rather than nparams so that the implicit self is counted: function t:m(a)
    // has two parameters.
    f->numparams = fs->nactvar;
    lua_code_reserveregs(fs, fs->nactvar);
}

void Body(lua_Lexer* ls, lua_Expr* e, bool ismethod, int line) {
    lua_CompFunc newfs;
    lua_CompBlock bl;
    newfs.f = AddPrototype(ls);
    newfs.f->linedefined = line;
    OpenFunc(ls, &newfs, &bl);
    CheckNext(ls, '(');
    if (ismethod) {
        // Has to be declared before the listed parameters to get register 0, because a method call
        // passes the object as its first argument.
        NewLocalVarLiteral(ls, "self");
        AdjustLocalVars(ls, 1);
    }
    ParList(ls);
    CheckNext(ls, ')');
    StatList(ls);
    newfs.f->lastlinedefined = ls->linenumber;
    CheckMatch(ls, TK_END, TK_FUNCTION, line);
    // Needs the child still current, so it must come before CloseFunc.
    CodeClosure(ls, e);
    CloseFunc(ls);
}

// Places every value but the last in consecutive registers. The last stays open in v, and the
// caller decides how many values it should supply.
int ExpList(lua_Lexer* ls, lua_Expr* v) {
    int n = 1;
    Expr(ls, v);
    while (TestNext(ls, ',')) {
        lua_code_exp2nextreg(ls->fs, v);
        Expr(ls, v);
        n++;
    }
    return n;
}

// f must already sit in the topmost register in use, since the arguments are placed directly above
// it. For a method call lua_code_self has also filled base + 1 with the object.
void FuncArgs(lua_Lexer* ls, lua_Expr* f, int line) {
    lua_CompFunc* fs = ls->fs;
    lua_Expr args;
    switch (ls->t.token) {
        case '(': {
            lua_lex_next(ls);
            if (ls->t.token == ')') {
                args.k = VVOID;
            } else {
                ExpList(ls, &args);
                lua_code_setmultret(fs, &args);
            }
            CheckMatch(ls, ')', '(', line);
            break;
        }
        case '{': Constructor(ls, &args); break;
        case TK_STRING:
            CodeString(ls, &args, ls->t.seminfo.ts);
            lua_lex_next(ls);
            break;
        default: lua_lex_syntaxerror(ls, "function arguments expected");
    }
    int base = f->u.info;
    int nparams;
    if (HasMultRet(args.k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args.k != VVOID) lua_code_exp2nextreg(fs, &args);
        // With base 4 and arguments in 5 and 6, freereg is 7 and nparams is 7 - 5 = 2. The
        // instruction holds nparams + 1, so LUA_MULTRET (-1) becomes 0, meaning up to the stack
        // top.
        nparams = fs->freereg - (base + 1);
    }
    InitExp(f, VCALL, lua_code_emitABC(fs, OP_CALL, base, nparams + 1, 2));
    // Arguments may span several lines; this ties the call to the line where the whole suffixed
    // expression began.
    lua_code_fixline(fs, line);
    fs->freereg = uint8_t(base + 1);  // the call leaves one result
}

void PrimaryExp(lua_Lexer* ls, lua_Expr* v) {
    switch (ls->t.token) {
        case '(': {
            int line = ls->linenumber;
            lua_lex_next(ls);
            Expr(ls, v);
            CheckMatch(ls, ')', '(', line);
            // Turns the result into a plain value: (f()) is cut to one result, and (a) = 1 is
            // rejected because it is no longer a variable.
            lua_code_dischargevars(ls->fs, v);
            return;
        }
        case TK_NAME: SingleVar(ls, v); return;
        default: lua_lex_syntaxerror(ls, "unexpected symbol");
    }
}

void SuffixedExp(lua_Lexer* ls, lua_Expr* v) {
    lua_CompFunc* fs = ls->fs;
    int line = ls->linenumber;
    PrimaryExp(ls, v);
    for (;;) {
        switch (ls->t.token) {
            case '.': FieldSel(ls, v); break;
            case '[': {
                lua_Expr key;
                lua_code_exp2anyregup(fs, v);
                YIndex(ls, &key);
                lua_code_indexed(fs, v, &key);
                break;
            }
            case ':': {
                lua_Expr key;
                lua_lex_next(ls);
                CheckName(ls, &key);
                lua_code_self(fs, v, &key);
                FuncArgs(ls, v, line);
                break;
            }
            case '(':
            case TK_STRING:
            case '{':
                // The callee goes to a fresh top register, as FuncArgs requires, even when it is a
                // local that already has one.
                lua_code_exp2nextreg(fs, v);
                FuncArgs(ls, v, line);
                break;
            default: return;
        }
    }
}

void SimpleExp(lua_Lexer* ls, lua_Expr* v) {
    switch (ls->t.token) {
        case TK_FLT:
            InitExp(v, VKFLT, 0);
            v->u.nval = ls->t.seminfo.r;
            break;
        case TK_INT:
            InitExp(v, VKINT, 0);
            v->u.ival = ls->t.seminfo.i;
            break;
        case TK_STRING: CodeString(ls, v, ls->t.seminfo.ts); break;
        case TK_NIL: InitExp(v, VNIL, 0); break;
        case TK_TRUE: InitExp(v, VTRUE, 0); break;
        case TK_FALSE: InitExp(v, VFALSE, 0); break;
        case TK_DOTS: {
            lua_CompFunc* fs = ls->fs;
            CheckCondition(ls, fs->f->is_vararg != 0, "cannot use '...' outside a vararg function");
            fs->f->is_vararg = 1;
            // The target register and result count are placeholders, filled in when the caller
            // decides how many values it wants.
            InitExp(v, VVARARG, lua_code_emitABC(fs, OP_VARARG, 0, 1, 0));
            break;
        }
        case '{': Constructor(ls, v); return;
        case TK_FUNCTION:
            lua_lex_next(ls);
            Body(ls, v, false, ls->linenumber);
            return;
        default: SuffixedExp(ls, v); return;
    }
    // Shared by the single-token cases; those that return early have already consumed all their
    // tokens.
    lua_lex_next(ls);
}

// '-' and '~' are also binary operators. Position decides: SubExpr asks here before an operand and
// asks GetBinOpr after one.
lua_UnOpr GetUnOpr(int op) {
    switch (op) {
        case TK_NOT: return OPR_NOT;
        case '-': return OPR_MINUS;
        case '~': return OPR_BNOT;
        case '#': return OPR_LEN;
        default: return OPR_NOUNOPR;
    }
}

lua_BinOpr GetBinOpr(int op) {
    switch (op) {
        case '+': return OPR_ADD;
        case '-': return OPR_SUB;
        case '*': return OPR_MUL;
        case '%': return OPR_MOD;
        case '^': return OPR_POW;
        case '/': return OPR_DIV;
        case TK_IDIV: return OPR_IDIV;
        case '&': return OPR_BAND;
        case '|': return OPR_BOR;
        case '~': return OPR_BXOR;
        case TK_SHL: return OPR_SHL;
        case TK_SHR: return OPR_SHR;
        case TK_CONCAT: return OPR_CONCAT;
        case TK_NE: return OPR_NE;
        case TK_EQ: return OPR_EQ;
        case '<': return OPR_LT;
        case TK_LE: return OPR_LE;
        case '>': return OPR_GT;
        case TK_GE: return OPR_GE;
        case TK_AND: return OPR_AND;
        case TK_OR: return OPR_OR;
        default: return OPR_NOBINOPR;
    }
}

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where binop binds tighter than limit.
lua_BinOpr SubExpr(lua_Lexer* ls, lua_Expr* v, int limit) {
    EnterLevel(ls);
    lua_UnOpr uop = GetUnOpr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        int line = ls->linenumber;
        lua_lex_next(ls);
        SubExpr(ls, v, kUnaryPriority);
        lua_code_prefix(ls->fs, uop, v, line);
    } else {
        SimpleExp(ls, v);
    }
    lua_BinOpr op = GetBinOpr(ls->t.token);
    // In 1+2*3 the + passes with 10 > 0 and the right side is parsed with limit 10; there * passes
    // with 11 > 10, so it is coded before the +. The inner call returns the first operator it did
    // not take, and this loop goes on with it.
    while (op != OPR_NOBINOPR && kPriority[op].left > limit) {
        lua_Expr v2;
        int line = ls->linenumber;
        lua_lex_next(ls);
        // Must come before the right operand is parsed: "and" and "or" need their jump emitted
        // here, and other operators may need the left value fixed in place first.
        lua_code_infix(ls->fs, op, v);
        lua_BinOpr nextop = SubExpr(ls, &v2, kPriority[op].right);
        lua_code_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    LeaveLevel(ls);
    return op;
}

// Zero is below every left priority in the table, so all binary operators are accepted.
void Expr(lua_Lexer* ls, lua_Expr* v) { SubExpr(ls, v, 0); }

// ---- statements ----------------------------------------------------------------------------

void Block(lua_Lexer* ls) {
    lua_CompFunc* fs = ls->fs;
    lua_CompBlock bl;
    EnterBlock(fs, &bl, 0);
    StatList(ls);
    LeaveBlock(fs);
}

// An indexed target earlier in a multiple assignment uses this local or upvalue as its table
// or key: copy the variable first so the earlier target sees the old value.
void CheckConflict(lua_Lexer* ls, LhsAssign* lh, const lua_Expr* v) {
    lua_CompFunc* fs = ls->fs;
    // The next free register receives the copy. In t[i], i = 1, 2 the first target's key is
    // redirected from i's register to this one.
    int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (lh->v.k == VINDEXED) {
            if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
                conflict = true;
                lh->v.u.ind.vt = VLOCAL;
                lh->v.u.ind.t = uint8_t(extra);
            }
            // Checked only for locals, since a key is held as a register or constant while an
            // upvalue has its own numbering.
            if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
                conflict = true;
                lh->v.u.ind.idx = short(extra);
            }
        }
    }
    // One copy serves all redirected targets, and it is emitted before any right-hand value is
    // evaluated or stored.
    if (conflict) {
        lua_OpCode op = v->k == VLOCAL ? OP_MOVE : OP_GETUPVAL;
        lua_code_emitABC(fs, op, extra, v->u.info, 0);
        lua_code_reserveregs(fs, 1);
    }
}

// Recurses once per target to the right, so the stores happen as the calls unwind, from the last
// target to the first. The innermost call parses the expressions after '='.
void Assignment(lua_Lexer* ls, LhsAssign* lh, int nvars) {
    lua_Expr e;
    CheckCondition(ls, IsVar(lh->v.k), "syntax error");
    if (TestNext(ls, ',')) {
        LhsAssign nv;
        nv.prev = lh;
        SuffixedExp(ls, &nv.v);
        if (nv.v.k != VINDEXED) CheckConflict(ls, lh, &nv.v);
        // This recursion does not pass through EnterLevel, so the number of targets is added to
        // the current depth and held to the same limit.
        CheckLimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
        Assignment(ls, &nv, nvars + 1);
    } else {
        CheckNext(ls, '=');
        int nexps = ExpList(ls, &e);
        if (nexps != nvars) {
            AdjustAssign(ls, nvars, nexps, &e);
        } else {
            // With equal counts the last value can go straight to the last target, sparing it a
            // temporary register.
            lua_code_setoneret(ls->fs, &e);
            lua_code_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    // The topmost value belongs to this target. Storing it releases its register, so the next call
    // out finds its own value on top.
    InitExp(&e, VNONRELOC, ls->fs->freereg - 1);  // default assignment
    lua_code_storevar(ls->fs, &lh->v, &e);
}

// Codes a condition that falls through when true and returns the list of jumps taken when false,
// which the caller must patch.
int Cond(lua_Lexer* ls) {
    lua_Expr v;
    Expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;  // falses are all equal here
    lua_code_goiftrue(ls->fs, &v);
    return v.f;
}

// pc is a jump that the caller has already emitted: a plain one from Statement, or the true exits
// of a condition from TestThenBlock.
void GotoStat(lua_Lexer* ls, int pc) {
    int line = ls->linenumber;
    lua_String* label;
    if (TestNext(ls, TK_GOTO)) {
        label = StrCheckName(ls);
    } else {
        lua_lex_next(ls);  // skip 'break'
        label = lua_str_new(ls->L, "break");
    }
    int g = NewLabelEntry(ls, &ls->dyd->gt, label, line, pc);
    // Succeeds only for a label already seen in this block; otherwise the goto stays in the
    // pending list.
    FindLabel(ls, g);
}

void CheckRepeated(lua_CompFunc* fs, lua_LabelList* ll, lua_String* label) {
    // Starting at firstlabel limits the check to the current block, so a nested block may reuse a
    // name from an enclosing one.
    for (int i = fs->bl->firstlabel; i < ll->n; i++) {
        if (label == ll->arr[i].name) {
            const char* msg = lua_obj_pushfstring(fs->ls->L, "label '%s' already defined on line %d",
                                                  lv_getstr(label), ll->arr[i].line);
            SemError(fs->ls, msg);
        }
    }
}

void SkipNoOpStat(lua_Lexer* ls) {
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) Statement(ls);
}

void LabelStat(lua_Lexer* ls, lua_String* label, int line) {
    lua_CompFunc* fs = ls->fs;
    lua_LabelList* ll = &ls->dyd->label;
    CheckRepeated(fs, ll, label);
    CheckNext(ls, TK_DBCOLON);
    // The index is kept because SkipNoOpStat can parse more labels and move the array.
    int l = NewLabelEntry(ls, ll, label, line, lua_code_getlabel(fs));
    // Skipping empty statements and other labels first lets ::a:: ::b:: ; still count as the end
    // of the block.
    SkipNoOpStat(ls);
    // Allows "do goto done; local x; ::done:: end": with the lowered level the jump does not count
    // as entering the scope of x.
    if (BlockFollow(ls, false)) {
        // A label at the end of a block counts as outside its locals.
        ll->arr[l].nactvar = fs->bl->nactvar;
    }
    FindGotos(ls, l);
}

void WhileStat(lua_Lexer* ls, int line) {
    lua_CompFunc* fs = ls->fs;
    lua_CompBlock bl;
    lua_lex_next(ls);
    int whileinit = lua_code_getlabel(fs);
    int condexit = Cond(ls);
    EnterBlock(fs, &bl, 1);
    CheckNext(ls, TK_DO);
    Block(ls);
    // The jump back is emitted before LeaveBlock, so the break label lands after it, outside the
    // loop.
    lua_code_patchlist(fs, lua_code_jump(fs), whileinit);
    CheckMatch(ls, TK_END, TK_WHILE, line);
    LeaveBlock(fs);
    lua_code_patchtohere(fs, condexit);
}

void RepeatStat(lua_Lexer* ls, int line) {
    lua_CompFunc* fs = ls->fs;
    int repeatInit = lua_code_getlabel(fs);
    lua_CompBlock bl1, bl2;
    // The outer block receives the breaks, while the inner one holds the body's locals and stays
    // open until the condition has been parsed.
    EnterBlock(fs, &bl1, 1);  // loop block
    EnterBlock(fs, &bl2, 0);  // scope block
    lua_lex_next(ls);
    StatList(ls);
    CheckMatch(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = Cond(ls);  // sees the body's locals
    // The false exit jumps back to the start and bypasses the close that LeaveBlock emits, so this
    // jump has to close the body's captured locals itself.
    if (bl2.upval) lua_code_patchclose(fs, condexit, bl2.nactvar);
    LeaveBlock(fs);
    lua_code_patchlist(fs, condexit, repeatInit);
    LeaveBlock(fs);
}

void Exp1(lua_Lexer* ls) {
    lua_Expr e;
    Expr(ls, &e);
    lua_code_exp2nextreg(ls->fs, &e);
}

// Expects the three control values in base to base + 2. In a numeric loop with the preparation at
// 10 and the body in 11 to 19, FORLOOP sits at 20: the preparation jumps to 20 and FORLOOP back to
// 11.
void ForBody(lua_Lexer* ls, int base, int line, int nvars, bool isnum) {
    lua_CompBlock bl;
    lua_CompFunc* fs = ls->fs;
    AdjustLocalVars(ls, 3);  // control variables
    CheckNext(ls, TK_DO);
    int prep = isnum ? lua_code_emitAsBx(fs, OP_FORPREP, base, LUA_NO_JUMP) : lua_code_jump(fs);
    // The declared variables get a block of their own inside the loop, so captured ones are closed
    // on every iteration and each closure keeps its own copy.
    EnterBlock(fs, &bl, 0);
    AdjustLocalVars(ls, nvars);
    lua_code_reserveregs(fs, nvars);
    Block(ls);
    LeaveBlock(fs);
    lua_code_patchtohere(fs, prep);
    int endfor;
    if (isnum) {
        endfor = lua_code_emitAsBx(fs, OP_FORLOOP, base, LUA_NO_JUMP);
    } else {
        lua_code_emitABC(fs, OP_TFORCALL, base, 0, nvars);
        lua_code_fixline(fs, line);
        endfor = lua_code_emitAsBx(fs, OP_TFORLOOP, base + 2, LUA_NO_JUMP);
    }
    lua_code_patchlist(fs, endfor, prep + 1);
    lua_code_fixline(fs, line);
}

// The names are declared before the bounds are parsed but activated only in ForBody, so in "for i
// = i, 10" the second i is an outer variable.
void ForNum(lua_Lexer* ls, lua_String* varname, int line) {
    lua_CompFunc* fs = ls->fs;
    int base = fs->freereg;
    NewLocalVarLiteral(ls, "(for index)");
    NewLocalVarLiteral(ls, "(for limit)");
    NewLocalVarLiteral(ls, "(for step)");
    NewLocalVar(ls, varname);
    CheckNext(ls, '=');
    Exp1(ls);
    CheckNext(ls, ',');
    Exp1(ls);
    if (TestNext(ls, ',')) {
        Exp1(ls);
    } else {
        lua_code_loadk(fs, fs->freereg, lua_code_intk(fs, 1));
        lua_code_reserveregs(fs, 1);
    }
    ForBody(ls, base, line, 1, true);
}

void ForList(lua_Lexer* ls, lua_String* indexname) {
    lua_CompFunc* fs = ls->fs;
    lua_Expr e;
    // Counts the three control variables and the first name. "for k, v in" reaches 5, and ForBody
    // receives 2.
    int nvars = 4;
    int base = fs->freereg;
    NewLocalVarLiteral(ls, "(for generator)");
    NewLocalVarLiteral(ls, "(for state)");
    NewLocalVarLiteral(ls, "(for control)");
    NewLocalVar(ls, indexname);
    while (TestNext(ls, ',')) {
        NewLocalVar(ls, StrCheckName(ls));
        nvars++;
    }
    CheckNext(ls, TK_IN);
    int line = ls->linenumber;
    AdjustAssign(ls, 3, ExpList(ls, &e), &e);
    lua_code_checkstack(fs, 3);  // room for the call
    ForBody(ls, base, line, nvars - 3, false);
}

void ForStat(lua_Lexer* ls, int line) {
    lua_CompFunc* fs = ls->fs;
    lua_CompBlock bl;
    // This block holds the control variables and is the one that ends a break, so both loop forms
    // share the exit label.
    EnterBlock(fs, &bl, 1);
    lua_lex_next(ls);
    lua_String* varname = StrCheckName(ls);
    switch (ls->t.token) {
        case '=': ForNum(ls, varname, line); break;
        case ',':
        case TK_IN: ForList(ls, varname); break;
        default: lua_lex_syntaxerror(ls, "'=' or 'in' expected");
    }
    CheckMatch(ls, TK_END, TK_FOR, line);
    LeaveBlock(fs);
}

void TestThenBlock(lua_Lexer* ls, int* escapelist) {
    lua_CompBlock bl;
    lua_CompFunc* fs = ls->fs;
    lua_Expr v;
    int jf;
    lua_lex_next(ls);  // skip 'if' / 'elseif'
    Expr(ls, &v);
    CheckNext(ls, TK_THEN);
    if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
        // A leading goto or break reuses the condition's own jump: its true exits in v.t become
        // the pending goto, and no separate jump is needed.
        lua_code_goiffalse(fs, &v);  // jump to the label when true
        // Entered before the goto is recorded so that a label later in this same block can resolve
        // it.
        EnterBlock(fs, &bl, 0);
        GotoStat(ls, v.t);
        while (TestNext(ls, ';')) {
        }
        if (BlockFollow(ls, false)) {
            LeaveBlock(fs);
            return;
        }
        // More statements follow the goto, perhaps behind a label, and a false condition has to
        // skip them.
        jf = lua_code_jump(fs);
    } else {
        lua_code_goiftrue(fs, &v);
        EnterBlock(fs, &bl, 0);
        jf = v.f;
    }
    StatList(ls);
    LeaveBlock(fs);
    // Needed only when another branch follows; otherwise the block already ends where the whole
    // statement does.
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) lua_code_concat(fs, escapelist, lua_code_jump(fs));
    lua_code_patchtohere(fs, jf);
}

void IfStat(lua_Lexer* ls, int line) {
    int escapelist = LUA_NO_JUMP;
    TestThenBlock(ls, &escapelist);
    while (ls->t.token == TK_ELSEIF) TestThenBlock(ls, &escapelist);
    if (TestNext(ls, TK_ELSE)) Block(ls);
    CheckMatch(ls, TK_END, TK_IF, line);
    lua_code_patchtohere(ls->fs, escapelist);
}

void LocalFunc(lua_Lexer* ls) {
    lua_Expr b;
    lua_CompFunc* fs = ls->fs;
    int fvar = fs->nactvar;
    NewLocalVar(ls, StrCheckName(ls));
    AdjustLocalVars(ls, 1);  // visible inside its own body
    // b is not used afterwards: a statement starts with freereg equal to nactvar, so the closure
    // lands in register fvar, the new local's slot.
    Body(ls, &b, false, ls->linenumber);
    GetLocVar(fs, fvar)->startpc = fs->pc;  // debug range starts after the closure
}

void LocalStat(lua_Lexer* ls) {
    int nvars = 0;
    int nexps;
    lua_Expr e;
    do {
        NewLocalVar(ls, StrCheckName(ls));
        nvars++;
    } while (TestNext(ls, ','));
    if (TestNext(ls, '=')) {
        nexps = ExpList(ls, &e);
    } else {
        // VVOID tells AdjustAssign there is no expression to place, so all the declared locals are
        // set to nil.
        e.k = VVOID;
        nexps = 0;
    }
    AdjustAssign(ls, nvars, nexps, &e);
    AdjustLocalVars(ls, nvars);
}

bool FuncName(lua_Lexer* ls, lua_Expr* v) {
    bool ismethod = false;
    SingleVar(ls, v);
    while (ls->t.token == '.') FieldSel(ls, v);
    if (ls->t.token == ':') {
        ismethod = true;
        // Not part of the loop, so a method name can only be the last part, as in a.b:c.
        FieldSel(ls, v);
    }
    return ismethod;
}

void FuncStat(lua_Lexer* ls, int line) {
    lua_Expr v, b;
    lua_lex_next(ls);  // skip 'function'
    bool ismethod = FuncName(ls, &v);
    Body(ls, &b, ismethod, line);
    lua_code_storevar(ls->fs, &v, &b);
    // The lexer is now past the function's end; this ties the store to the line where the
    // definition starts.
    lua_code_fixline(ls->fs, line);
}

void ExprStat(lua_Lexer* ls) {
    lua_CompFunc* fs = ls->fs;
    LhsAssign v;
    SuffixedExp(ls, &v.v);
    if (ls->t.token == '=' || ls->t.token == ',') {
        v.prev = nullptr;
        Assignment(ls, &v, 1);
    } else {
        // Only a call may stand alone as a statement. (f()) fails here, because PrimaryExp has
        // turned it into a plain value.
        CheckCondition(ls, v.v.k == VCALL, "syntax error");
        SETARG_C(lua_code_getinstr(fs, &v.v), 1);  // the call keeps no result
    }
}

void RetStat(lua_Lexer* ls) {
    lua_CompFunc* fs = ls->fs;
    lua_Expr e;
    int first, nret;
    if (BlockFollow(ls, true) || ls->t.token == ';') {
        first = nret = 0;
    } else {
        nret = ExpList(ls, &e);
        if (HasMultRet(e.k)) {
            lua_code_setmultret(fs, &e);
            // Only a sole call qualifies: "return f(), 1" and "return (f())" still have work to do
            // after the call.
            if (e.k == VCALL && nret == 1) SET_OPCODE(lua_code_getinstr(fs, &e), OP_TAILCALL);
            // No temporaries are live at this point, so the first returned value sits just above
            // the active locals.
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            // A single value can be returned from the register it already has, so "return x" needs
            // no copy of a local x.
            first = lua_code_exp2anyreg(fs, &e);
        } else {
            lua_code_exp2nextreg(fs, &e);
            first = fs->nactvar;
        }
    }
    lua_code_ret(fs, first, nret);
    TestNext(ls, ';');
}

void Statement(lua_Lexer* ls) {
    int line = ls->linenumber;
    EnterLevel(ls);
    switch (ls->t.token) {
        case ';': lua_lex_next(ls); break;
        case TK_IF: IfStat(ls, line); break;
        case TK_WHILE: WhileStat(ls, line); break;
        case TK_DO:
            lua_lex_next(ls);
            Block(ls);
            CheckMatch(ls, TK_END, TK_DO, line);
            break;
        case TK_FOR: ForStat(ls, line); break;
        case TK_REPEAT: RepeatStat(ls, line); break;
        case TK_FUNCTION: FuncStat(ls, line); break;
        case TK_LOCAL:
            lua_lex_next(ls);
            if (TestNext(ls, TK_FUNCTION))
                LocalFunc(ls);
            else
                LocalStat(ls);
            break;
        case TK_DBCOLON:
            lua_lex_next(ls);
            LabelStat(ls, StrCheckName(ls), line);
            break;
        case TK_RETURN:
            lua_lex_next(ls);
            RetStat(ls);
            break;
        case TK_BREAK:
        case TK_GOTO: GotoStat(ls, lua_code_jump(ls->fs)); break;
        default: ExprStat(ls); break;
    }
    // Drops every temporary, so each statement starts with the free register right above the
    // active locals. LocalFunc and the for loops rely on that.
    ls->fs->freereg = ls->fs->nactvar;
    LeaveLevel(ls);
}

void MainFunc(lua_Lexer* ls, lua_CompFunc* fs) {
    lua_CompBlock bl;
    lua_Expr v;
    OpenFunc(ls, fs, &bl);
    fs->f->is_vararg = 2;  // the main function is always vararg
    InitExp(&v, VLOCAL, 0);
    // Must precede the first statement, as SingleVar expects this name to resolve for every global
    // access.
    NewUpvalue(fs, ls->envn, &v);  // _ENV, a local of an imaginary enclosing function
    lua_lex_next(ls);
    StatList(ls);
    // StatList also stops at a stray closing keyword such as end, which is reported here.
    Check(ls, TK_EOS);
    CloseFunc(ls);
}

}  // namespace

lua_LClosure* lua_parse_chunk(lua_State* L, lua_InStream* z, lua_TokenBuffer* buff, lua_ParseLists* dyd,
                              const char* name, int firstchar) {
    lua_Lexer lexstate;
    lua_CompFunc funcstate;
    lv_checkstack(L, 2);
    lua_LClosure* cl = lua_func_newlclosure(L, 1);
    // The closure goes on the stack before anything else is allocated, so that a collection cannot
    // free it; its prototype is reachable through it from then on.
    lv_setclLvalue(L->top, cl);
    L->top++;
    lexstate.h = lua_table_new(L);
    lv_sethvalue(L->top, lexstate.h);  // anchors the compilation's strings and constants
    L->top++;
    funcstate.f = cl->p = lua_func_newproto(L);
    lua_gc_objbarrier(L, cl, cl->p);
    lua_String* source = lua_str_new(L, name);
    funcstate.f->source = source;
    lua_gc_objbarrier(L, funcstate.f, source);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    // Only the counts are reset, so the arrays can be reused by the next chunk. They remain the
    // caller's to release through lua_parse_freelists.
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    lua_lex_setinput(L, &lexstate, z, source, firstchar);
    MainFunc(&lexstate, &funcstate);
    // Only the table is popped; the finished closure stays on top of the stack and so remains
    // reachable for the caller.
    L->top--;  // the anchor table
    return cl;
}

// Frees each array by its allocated size, not its used count, then resets the record so that no
// stale pointer remains in it.
void lua_parse_freelists(lua_State* L, lua_ParseLists* dyd) {
    lua_mem_freearray(L, dyd->actvar.arr, size_t(dyd->actvar.size));
    lua_mem_freearray(L, dyd->gt.arr, size_t(dyd->gt.size));
    lua_mem_freearray(L, dyd->label.arr, size_t(dyd->label.size));
    *dyd = lua_ParseLists{};
}
