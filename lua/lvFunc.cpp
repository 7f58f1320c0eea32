// Prototypes, closures and upvalues.
#include "lvFunc.h"

#include "lvGC.h"
#include "lvOpcodes.h"
#include "lvState.h"

lua_Proto* lua_func_newproto(lua_State* L) {
    lua_Proto* f = static_cast<lua_Proto*>(lua_gc_newobj(L, LV_PROTO, sizeof(lua_Proto)));
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->cache = nullptr;
    f->sizecode = 0;
    f->lineinfo = nullptr;
    f->sizelineinfo = 0;
    f->upvalues = nullptr;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = nullptr;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    f->xcode = nullptr;
    return f;
}

void lua_func_freeproto(lua_State* L, lua_Proto* f) {
    if (f->xcode != nullptr) lua_mem_freearray(L, f->xcode, static_cast<size_t>(f->sizecode));
    lua_mem_freearray(L, f->code, static_cast<size_t>(f->sizecode));
    lua_mem_freearray(L, f->p, static_cast<size_t>(f->sizep));
    lua_mem_freearray(L, f->k, static_cast<size_t>(f->sizek));
    lua_mem_freearray(L, f->lineinfo, static_cast<size_t>(f->sizelineinfo));
    lua_mem_freearray(L, f->locvars, static_cast<size_t>(f->sizelocvars));
    lua_mem_freearray(L, f->upvalues, static_cast<size_t>(f->sizeupvalues));
    lua_mem_free(L, f, sizeof(lua_Proto));
}

void lua_func_buildxcode(lua_State* L, lua_Proto* f) {
    lua_XInstr* x = lua_mem_newvector<lua_XInstr>(L, static_cast<size_t>(f->sizecode));
    for (int pc = 0; pc < f->sizecode; pc++) x[pc] = lv_xinstr(f->code[pc]);
    if (f->xcode != nullptr) lua_mem_freearray(L, f->xcode, static_cast<size_t>(f->sizecode));
    f->xcode = x;
}

lua_CClosure* lua_func_newcclosure(lua_State* L, int n) {
    lua_CClosure* c = static_cast<lua_CClosure*>(lua_gc_newobj(L, LV_CCL, lv_sizeCclosure(n)));
    c->nupvalues = static_cast<uint8_t>(n);
    c->gclist = nullptr;
    c->f = nullptr;
    for (int i = 0; i < n; i++) lv_setnil(lv_cclupval(c, i));
    return c;
}

lua_LClosure* lua_func_newlclosure(lua_State* L, int n) {
    lua_LClosure* c = static_cast<lua_LClosure*>(lua_gc_newobj(L, LV_LCL, lv_sizeLclosure(n)));
    c->p = nullptr;
    c->gclist = nullptr;
    c->nupvalues = static_cast<uint8_t>(n);
    for (int i = 0; i < n; i++) lv_setlclupval(c, i, nullptr);
    return c;
}

void lua_func_initupvals(lua_State* L, lua_LClosure* cl) {
    for (int i = 0; i < cl->nupvalues; i++) {
        lua_UpVal* uv = static_cast<lua_UpVal*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_UpVal)));
        uv->refcount = 1;
        uv->v = &uv->u.value;
        lv_setnil(uv->v);
        lv_setlclupval(cl, i, uv);
    }
}

lua_UpVal* lua_func_findupval(lua_State* L, lua_Value* level) {
    lua_UpVal** pp = &L->openupval;
    lua_UpVal* p;
    while ((p = *pp) != nullptr && p->v >= level) {
        if (p->v == level) return p;
        pp = &p->u.open.next;
    }
    lua_UpVal* uv = static_cast<lua_UpVal*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_UpVal)));
    uv->refcount = 0;
    uv->u.open.next = *pp;
    uv->u.open.touched = 1;
    *pp = uv;
    uv->v = level;
    if (L->twups == L) {   // not yet on the list of threads with upvalues
        L->twups = G(L)->twups;
        G(L)->twups = L;
    }
    return uv;
}

void lua_func_close(lua_State* L, lua_Value* level) {
    lua_UpVal* uv;
    while (L->openupval != nullptr && (uv = L->openupval)->v >= level) {
        L->openupval = uv->u.open.next;
        if (uv->refcount == 0) {
            lua_mem_free(L, uv, sizeof(lua_UpVal));
        } else {
            lv_setobj(&uv->u.value, uv->v);
            uv->v = &uv->u.value;
            lua_gc_upvalbarrier(L, uv);
        }
    }
}

const char* lua_func_getlocalname(const lua_Proto* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return lv_getstr(f->locvars[i].varname);
        }
    }
    return nullptr;
}
