// Thin internal entry for loading and running scripts.
#include "lvRun.h"

#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvString.h"
#include "lvTable.h"

namespace {

struct LoadS {
    const char* s;
    size_t size;
};

// Hands over the whole buffer in one piece, then zeroes the size so that the next call returns
// null, the reader's end of input. An empty buffer ends at once.
const char* getS(lua_State*, void* ud, size_t* size) {
    LoadS* ls = static_cast<LoadS*>(ud);
    if (ls->size == 0) return nullptr;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

struct CallS {
    lua_Value* func;
    int nresults;
};

void f_call(lua_State* L, void* ud) {
    CallS* c = static_cast<CallS*>(ud);
    lua_call_noyield(L, c->func, c->nresults);
}

}  // namespace

lua_Table* lv_globals(lua_State* L) {
    return lv_hvalue(lua_table_getint(lv_hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS));
}

int lv_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode) {
    lua_InStream z;
    lua_zio_init(L, &z, reader, data);
    int status = lua_parse_protected(L, &z, chunkname ? chunkname : "?", mode);
    if (status == LUA_OK) {
        lua_LClosure* f = lv_clLvalue(L->top - 1);
        // A function without upvalues has no slot for the globals and is left as it is.
        if (f->nupvalues >= 1) {
            lua_UpVal* uv = lv_lclupval(f, 0);
            lv_setobj(uv->v, lua_table_getint(lv_hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS));
            // The upvalue now refers to the globals table, so the collector must hear of the store
            // in case it has already marked the upvalue.
            lua_gc_upvalbarrier(L, uv);
        }
    }
    return status;
}

int lv_loadbuffer(lua_State* L, const char* buff, size_t size, const char* chunkname, const char* mode) {
    LoadS ls{buff, size};
    // Without a name the text itself becomes the chunk name, so buff must then be zero-terminated
    // whatever size says.
    return lv_load(L, getS, &ls, chunkname ? chunkname : buff, mode);
}

int lv_pcall(lua_State* L, int nargs, int nresults, ptrdiff_t msgh) {
    // The function sits below its arguments: with nargs 2 it is at top - 3.
    CallS c{L->top - (nargs + 1), nresults};
    int status = lua_call_protected(L, f_call, &c, lv_savestack(L, c.func), msgh);
    // Open results may reach past the frame's limit, which is raised to cover them.
    if (nresults == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top;
    return status;
}

int lv_dostring(lua_State* L, const char* text, const char* chunkname) {
    int status = lv_loadbuffer(L, text, std::strlen(text), chunkname);
    if (status != LUA_OK) return status;
    return lv_pcall(L, 0, LUA_MULTRET);
}

void lv_pushstring(lua_State* L, const char* s) {
    lv_checkstack(L, 1);
    lv_setsvalue(L->top, lua_str_new(L, s));
    L->top++;
}

void lv_pushinteger(lua_State* L, lua_Integer n) {
    lv_checkstack(L, 1);
    lv_setival(L->top, n);
    L->top++;
}

void lv_register(lua_State* L, const char* name, lua_CFunction f) {
    lv_checkstack(L, 2);
    // The name stays on the stack while the table may grow, so a collection cannot free it.
    lv_setsvalue(L->top, lua_str_new(L, name));
    L->top++;
    lua_Table* g = lv_globals(L);
    lua_Value fv;
    lv_setfvalue(&fv, f);
    lv_setobj(lua_table_set(L, g, L->top - 1), &fv);
    // The globals table may also serve as a metatable, so remembered absences of meta-methods must
    // go.
    lv_invalidateTMcache(L, g);
    L->top--;
}
