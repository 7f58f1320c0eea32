// The allocation entry and the incremental tri-colour collector (two whites, weak tables with
// ephemerons, finalizers, write barriers).
#include "lvGC.h"

#include "lvDebug.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvTM.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. The feature test
// sits in an inner #if because a preprocessor without __has_feature could not parse the call.
#define LV_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_CACHE_ASAN 1
#endif
#endif
#ifdef LV_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr int64_t kMaxMem = INT64_MAX;
// Divisor that turns bytes of debt into work units together with gcstepmul: at 200 a byte of debt
// asks for about one unit of work, at 400 for two.
constexpr int kStepMulAdj = 200;
constexpr int64_t kStepSize = 2400;
// gcpause is a percentage of the estimate: 200 lets the heap reach twice the estimate before the
// next cycle.
constexpr int kPauseAdj = 100;
constexpr int kSweepMax = 85;
constexpr int kSweepCost = 7;
constexpr int kFinalizeCost = 7;

// Clears the black bit and both whites but leaves the other mark bits, so repainting an object
// does not lose its FINMASK.
inline uint8_t maskcolors() { return static_cast<uint8_t>(~(BLACKMASK | WHITEBITS)); }

// Allocation and freeing move only GCdebt, so the bytes in use are the sum of the two counters and
// neither one alone.
inline int64_t gettotalbytes(const lua_GlobalState* g) { return g->totalbytes + g->GCdebt; }

// The "next" link sits at offset 0 of every object, and every object starts an allocator
// block (threads 16 bytes into theirs), so the field is pointer-aligned in practice even though
// the packed header type says otherwise.
inline lua_GCHeader** nextp(lua_GCHeader* o) { return reinterpret_cast<lua_GCHeader**>(o); }

inline void white2gray(lua_GCHeader* o) { o->marked &= static_cast<uint8_t>(~WHITEBITS); }
inline void gray2black(lua_GCHeader* o) { o->marked |= BLACKMASK; }
inline void black2gray(lua_GCHeader* o) { o->marked &= static_cast<uint8_t>(~BLACKMASK); }
inline bool valiswhite(const lua_Value* v) { return lv_iscollectable(v) && lv_iswhite(lv_gcvalue(v)); }
inline void makewhite(lua_GlobalState* g, lua_GCHeader* o) {
    o->marked = static_cast<uint8_t>((o->marked & maskcolors()) | lv_luaCwhite(g));
}
// A range test, so the sweep states must stay contiguous and in order in the enumeration.
inline bool issweepphase(const lua_GlobalState* g) { return g->gcstate >= GCSswpallgc && g->gcstate <= GCSswpend; }
inline bool tofinalize(const lua_GCHeader* o) { return (o->marked & FINMASK) != 0; }

// Only these five kinds have a gclist. Strings and userdata are finished inside reallymarkobject
// and never wait on a gray list, so the default case has nothing to return.
lua_GCHeader* getgclist(lua_GCHeader* o) {
    switch (o->tt) {
    case LV_TABLE: return static_cast<lua_Table*>(o)->gclist;
    case LV_LCL: return static_cast<lua_LClosure*>(o)->gclist;
    case LV_CCL: return static_cast<lua_CClosure*>(o)->gclist;
    case LV_THREAD: return static_cast<lua_State*>(o)->gclist;
    case LV_PROTO: return static_cast<lua_Proto*>(o)->gclist;
    default: return nullptr;
    }
}
void setgclist(lua_GCHeader* o, lua_GCHeader* v) {
    switch (o->tt) {
    case LV_TABLE: static_cast<lua_Table*>(o)->gclist = v; break;
    case LV_LCL: static_cast<lua_LClosure*>(o)->gclist = v; break;
    case LV_CCL: static_cast<lua_CClosure*>(o)->gclist = v; break;
    case LV_THREAD: static_cast<lua_State*>(o)->gclist = v; break;
    case LV_PROTO: static_cast<lua_Proto*>(o)->gclist = v; break;
    default: break;
    }
}
inline void linkgclist(lua_GCHeader* o, lua_GCHeader*& list) {
    setgclist(o, list);
    list = o;
}

// A set bit e in mt->flags means the metamethod is already known to be absent, which saves the
// lookup. The result is null for a missing metatable too.
const lua_Value* gfasttm(lua_GlobalState* g, lua_Table* mt, lua_TMS e) {
    if (mt == nullptr || (mt->flags & (1u << e)) != 0) return nullptr;
    return lua_tm_get(mt, e, g->tmname[e]);
}

size_t sizestring(const lua_String* s) { return sizeof(lua_String) + lv_tsslen(s) + 1; }

void reallymarkobject(lua_GlobalState* g, lua_GCHeader* o);

// Short strings are most of what a traversal meets (every global's and field's name): they
// turn black here, without the call.
inline void markwhite(lua_GlobalState* g, lua_GCHeader* o) {
    // Must add up to the same size as sizestring, since both feed GCmemtrav.
    if (o->tt == LV_SHRSTR) {
        o->marked = static_cast<uint8_t>((o->marked & ~WHITEBITS) | BLACKMASK);
        g->GCmemtrav += sizeof(lua_String) + static_cast<lua_String*>(o)->shrlen + 1;
    } else {
        reallymarkobject(g, o);
    }
}
inline void markvalue(lua_GlobalState* g, const lua_Value* o) {
    if (valiswhite(o)) markwhite(g, lv_gcvalue(o));
}
inline void markobject(lua_GlobalState* g, lua_GCHeader* o) {
    if (o != nullptr && lv_iswhite(o)) markwhite(g, o);
}

// Expects a white object. Strings turn black at once; tables, closures, threads and prototypes
// only join the gray list for propagatemark to traverse later, so marking does not recurse through
// the object graph. A userdata's metatable is marked by a call, but its user value by a jump back,
// so a long chain of userdata uses no extra stack.
void reallymarkobject(lua_GlobalState* g, lua_GCHeader* o) {
restart:
    // Done before anything is followed: a userdata that is its own user value is no longer white
    // when its value is tested, and the loop ends.
    white2gray(o);
    switch (o->tt) {
    case LV_SHRSTR:
    case LV_LNGSTR:
        gray2black(o);
        g->GCmemtrav += sizestring(static_cast<lua_String*>(o));
        break;
    case LV_USERDATA: {
        lua_Udata* u = static_cast<lua_Udata*>(o);
        markobject(g, u->metatable);
        gray2black(o);
        g->GCmemtrav += sizeof(lua_Udata) + u->len;
        lua_Value uv;
        lv_getuservalue(u, &uv);
        if (valiswhite(&uv)) {
            o = lv_gcvalue(&uv);
            goto restart;
        }
        break;
    }
    case LV_LCL:
    case LV_CCL:
    case LV_TABLE:
    case LV_THREAD:
    case LV_PROTO:
        linkgclist(o, g->gray);
        break;
    default:
        break;
    }
}

void markmt(lua_GlobalState* g) {
    for (int i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

// Objects waiting for their finalizer are unreachable, yet the finalizer will receive them: they
// and what they reach must survive the sweep.
void markbeingfnz(lua_GlobalState* g) {
    for (lua_GCHeader* o = g->tobefnz; o != nullptr; o = o->next) markobject(g, o);
}

// Goes through the threads that have open upvalues. A marked thread stays listed, as its stack is
// traversed in the atomic phase anyway. An unmarked one will not have its stack traversed, so the
// values that a live closure reached through it (touched, set in traverseLclosure) are marked
// here.
void remarkupvals(lua_GlobalState* g) {
    lua_State** p = &g->twups;
    lua_State* thread;
    while ((thread = *p) != nullptr) {
        if (!lv_iswhite(thread) && thread->openupval != nullptr) {
            p = &thread->twups;
        } else {
            *p = thread->twups;
            // A link to itself means "not in the list"; traversethread tests for it before it
            // lists the thread again.
            thread->twups = thread;
            for (lua_UpVal* uv = thread->openupval; uv != nullptr; uv = uv->u.open.next) {
                if (uv->u.open.touched) {
                    markvalue(g, uv->v);
                    uv->u.open.touched = 0;
                }
            }
        }
    }
}

// The lists are dropped without visiting their members: a stale gclist does no harm, because
// linkgclist overwrites it when the object is linked again.
void restartcollection(lua_GlobalState* g) {
    g->gray = g->grayagain = nullptr;
    g->weak = g->allweak = g->ephemeron = nullptr;
    markobject(g, g->mainthread);
    markvalue(g, &g->l_registry);
    markmt(g);
    markbeingfnz(g);
}

// Strings are values, never weak: a string found in a weak slot is marked, not cleared.
bool iscleared(lua_GlobalState* g, const lua_Value* o) {
    if (!lv_iscollectable(o)) return false;
    if (lv_isstring(o)) {
        markobject(g, lv_gcvalue(o));
        return false;
    }
    return lv_iswhite(lv_gcvalue(o));
}

// The entry's value must already be nil. The key's object may be freed by the coming sweep, so the
// slot must stop looking like a live reference.
void clearkey(lua_Node* n) {
    lua_Value* k = lv_gkey(n);
    if (valiswhite(k)) lv_settt(k, LV_DEADKEY);   // keep the payload for 'next'
}

// Keys are strong and marked; values are left alone, apart from strings. While propagating, the
// table goes to grayagain, since values may still be marked or replaced; later it is listed in
// weak only if something may need clearing.
void traverseweakvalue(lua_GlobalState* g, lua_Table* h) {
    // Array values are not looked at here, so a table with an array part is assumed to hold some
    // to clear.
    bool hasclears = h->sizearray > 0;
    lua_Node* limit = lv_gnode(h, lv_sizenode(h));
    for (lua_Node* n = lv_gnode(h, 0); n < limit; n++) {
        if (lv_isnil(lv_gval(n))) {
            clearkey(n);
        } else {
            markvalue(g, lv_gkey(n));
            if (!hasclears && iscleared(g, lv_gval(n))) hasclears = true;
        }
    }
    if (g->gcstate == GCSpropagate)
        linkgclist(h, g->grayagain);
    else if (hasclears)
        linkgclist(h, g->weak);
}

// A value is marked only once its key is. Array values have integer keys and count as strong. Once
// propagation is over, a white key with a white value puts the table on ephemeron for another
// look, since the key may yet be marked; a white key whose value is already marked only needs
// clearing, hence allweak. The result says whether anything was marked, which may have brought
// other keys to life.
bool traverseephemeron(lua_GlobalState* g, lua_Table* h) {
    bool marked = false, hasclears = false, haswww = false;
    for (unsigned int i = 0; i < h->sizearray; i++) {
        if (valiswhite(&h->array[i])) {
            marked = true;
            reallymarkobject(g, lv_gcvalue(&h->array[i]));
        }
    }
    lua_Node* limit = lv_gnode(h, lv_sizenode(h));
    for (lua_Node* n = lv_gnode(h, 0); n < limit; n++) {
        if (lv_isnil(lv_gval(n))) {
            clearkey(n);
        } else if (iscleared(g, lv_gkey(n))) {
            hasclears = true;
            if (valiswhite(lv_gval(n))) haswww = true;
        } else if (valiswhite(lv_gval(n))) {
            marked = true;
            reallymarkobject(g, lv_gcvalue(lv_gval(n)));
        }
    }
    if (g->gcstate == GCSpropagate)
        linkgclist(h, g->grayagain);
    else if (haswww)
        linkgclist(h, g->ephemeron);
    else if (hasclears)
        linkgclist(h, g->allweak);
    return marked;
}

void traversestrong(lua_GlobalState* g, lua_Table* h) {
    // Marking reads each referenced object's header, a cache miss apiece: for a short array,
    // ask for all of them first so that the misses overlap.
    if (h->sizearray <= 8)
        for (unsigned int i = 0; i < h->sizearray; i++)
            if (lv_iscollectable(&h->array[i])) __builtin_prefetch(lv_gcvalue(&h->array[i]));
    for (unsigned int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
    lua_Node* limit = lv_gnode(h, lv_sizenode(h));
    for (lua_Node* n = lv_gnode(h, 0); n < limit; n++) {
        // An entry with a nil value is empty, so its key is not kept alive for it.
        if (lv_isnil(lv_gval(n))) {
            clearkey(n);
        } else {
            markvalue(g, lv_gkey(n));
            markvalue(g, lv_gval(n));
        }
    }
}

size_t traversetable(lua_GlobalState* g, lua_Table* h) {
    const lua_Value* mode = gfasttm(g, h->metatable, TM_MODE);
    markobject(g, h->metatable);
    bool weakkey = false, weakvalue = false;
    if (mode != nullptr && lv_isstring(mode)) {
        weakkey = std::strchr(lv_svalue(mode), 'k') != nullptr;
        weakvalue = std::strchr(lv_svalue(mode), 'v') != nullptr;
    }
    if (weakkey || weakvalue) {
        // A black object may not refer to white ones, and a weak table can, so it goes back to
        // gray.
        black2gray(h);
        if (!weakkey)
            traverseweakvalue(g, h);
        else if (!weakvalue)
            traverseephemeron(g, h);
        else
            linkgclist(h, g->allweak);
    } else {
        traversestrong(g, h);
    }
    // The result is the traversal's work in bytes, not an allocation size. A table on the dummy
    // node has no hash part of its own to count.
    return sizeof(lua_Table) + sizeof(lua_Value) * h->sizearray +
           sizeof(lua_Node) * static_cast<size_t>(lv_isdummy(h) ? 0 : lv_sizenode(h));
}

size_t traverseproto(lua_GlobalState* g, lua_Proto* f) {
    // The cached closure is not marked from here. If it is still white it is forgotten, or the
    // sweep could free it and leave f with a dangling pointer. Forgetting one that is marked later
    // costs only the reuse.
    if (f->cache != nullptr && lv_iswhite(f->cache)) f->cache = nullptr;
    markobject(g, f->source);
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) markobject(g, f->upvalues[i].name);
    for (int i = 0; i < f->sizep; i++) markobject(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) markobject(g, f->locvars[i].varname);
    return sizeof(lua_Proto) + (f->xcode != nullptr ? 4 + sizeof(lua_XInstr) : 4) * static_cast<size_t>(f->sizecode) + 8 * static_cast<size_t>(f->sizep) +
           9 * static_cast<size_t>(f->sizek) + 4 * static_cast<size_t>(f->sizelineinfo) +
           16 * static_cast<size_t>(f->sizelocvars) + 10 * static_cast<size_t>(f->sizeupvalues);
}

size_t traverseCclosure(lua_GlobalState* g, lua_CClosure* cl) {
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, lv_cclupval(cl, i));
    return lv_sizeCclosure(cl->nupvalues);
}

size_t traverseLclosure(lua_GlobalState* g, lua_LClosure* cl) {
    markobject(g, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) {
        lua_UpVal* uv = lv_lclupval(cl, i);
        // A closure can be traversed before its upvalue slots are filled.
        if (uv == nullptr) continue;
        // An open upvalue's value lives in a thread's stack and can change without a barrier, so
        // marking it now would be early. The touched flag leaves the value to remarkupvals in case
        // the thread itself is never marked.
        if (lv_upisopen(uv) && g->gcstate != GCSinsideatomic)
            uv->u.open.touched = 1;   // revisited by the atomic phase
        else
            markvalue(g, uv->v);
    }
    return lv_sizeLclosure(cl->nupvalues);
}

size_t traversethread(lua_GlobalState* g, lua_State* th) {
    lua_Value* o = th->stack;
    if (o == nullptr) return 1;   // stack not built yet
    for (; o < th->top; o++) markvalue(g, o);
    if (g->gcstate == GCSinsideatomic) {
        lua_Value* lim = th->stack + th->stacksize;
        // Slots above top are not marked, so they may hold pointers to objects about to be freed;
        // they are emptied for as long as the whole stack is known to be quiet.
        for (; o < lim; o++) lv_setnil(o);
        if (th->twups == th && th->openupval != nullptr) {
            th->twups = g->twups;
            g->twups = th;
        }
    } else if (g->gckind != KGC_EMERGENCY) {
        // Left out in an emergency, which starts inside an allocation whose caller may not expect
        // its stack to move.
        lua_stack_shrink(th);
    }
    return sizeof(lua_State) + sizeof(lua_Value) * static_cast<size_t>(th->stacksize) +
           sizeof(lua_CallInfo) * th->nci;
}

// Takes the first gray object, which must exist, and marks what it refers to. It turns black
// before the traversal, so that a weak table or a thread can be put back to gray by its own case.
void propagatemark(lua_GlobalState* g) {
    lua_GCHeader* o = g->gray;
    gray2black(o);
    size_t size = 0;
    // Read before the traversal: a weak table or a thread is linked into another list there, which
    // overwrites its gclist.
    g->gray = getgclist(o);
    __builtin_prefetch(g->gray); // traversed next
    switch (o->tt) {
    case LV_TABLE: size = traversetable(g, static_cast<lua_Table*>(o)); break;
    case LV_LCL: size = traverseLclosure(g, static_cast<lua_LClosure*>(o)); break;
    case LV_CCL: size = traverseCclosure(g, static_cast<lua_CClosure*>(o)); break;
    case LV_THREAD:
        linkgclist(o, g->grayagain);   // threads are always traversed again atomically
        black2gray(o);
        size = traversethread(g, static_cast<lua_State*>(o));
        break;
    case LV_PROTO: size = traverseproto(g, static_cast<lua_Proto*>(o)); break;
    default: break;
    }
    g->GCmemtrav += size;
}

void propagateall(lua_GlobalState* g) {
    while (g->gray != nullptr) propagatemark(g);
}

// Repeats until a full round marks nothing. Take a table with the entries B->C and A->B, visited
// in that order, with only A marked. The first visit finds B white and skips C, then marks B and
// lists the table in ephemeron. The next visit marks C, and a last round finds the list empty and
// ends the loop.
void convergeephemerons(lua_GlobalState* g) {
    bool changed;
    do {
        lua_GCHeader* next = g->ephemeron;
        g->ephemeron = nullptr;
        changed = false;
        lua_GCHeader* w;
        while ((w = next) != nullptr) {
            // Fetched first, because the traversal may link w into a list again.
            next = static_cast<lua_Table*>(w)->gclist;
            if (traverseephemeron(g, static_cast<lua_Table*>(w))) {
                propagateall(g);
                changed = true;
            }
        }
    } while (changed);
}

// Clears the entries with unmarked keys in the tables from l up to, but not including, f; a null f
// means the whole list.
void clearkeys(lua_GlobalState* g, lua_GCHeader* l, lua_GCHeader* f) {
    for (; l != f; l = static_cast<lua_Table*>(l)->gclist) {
        lua_Table* h = static_cast<lua_Table*>(l);
        lua_Node* limit = lv_gnode(h, lv_sizenode(h));
        for (lua_Node* n = lv_gnode(h, 0); n < limit; n++) {
            if (!lv_isnil(lv_gval(n)) && iscleared(g, lv_gkey(n))) lv_setnil(lv_gval(n));
            if (lv_isnil(lv_gval(n))) clearkey(n);
        }
    }
}

// Stops at f, which lets a second call handle only the tables added since the first. Lists grow at
// the head: with f = T2 and the list T3, T2, T1, only T3 is cleared.
void clearvalues(lua_GlobalState* g, lua_GCHeader* l, lua_GCHeader* f) {
    for (; l != f; l = static_cast<lua_Table*>(l)->gclist) {
        lua_Table* h = static_cast<lua_Table*>(l);
        for (unsigned int i = 0; i < h->sizearray; i++)
            if (iscleared(g, &h->array[i])) lv_setnil(&h->array[i]);
        lua_Node* limit = lv_gnode(h, lv_sizenode(h));
        for (lua_Node* n = lv_gnode(h, 0); n < limit; n++) {
            if (!lv_isnil(lv_gval(n)) && iscleared(g, lv_gval(n))) {
                lv_setnil(lv_gval(n));
                clearkey(n);
            }
        }
    }
}

// Upvalues are counted, not swept: each closure gives up its share, and the last one to go frees a
// closed upvalue.
void freeLclosure(lua_State* L, lua_LClosure* cl) {
    for (int i = 0; i < cl->nupvalues; i++) {
        lua_UpVal* uv = lv_lclupval(cl, i);
        if (uv != nullptr) lua_gc_upvdeccount(L, uv);
    }
    lua_mem_free(L, cl, lv_sizeLclosure(cl->nupvalues));
}

void freeobj(lua_State* L, lua_GCHeader* o) {
    switch (o->tt) {
    case LV_PROTO: lua_func_freeproto(L, static_cast<lua_Proto*>(o)); break;
    case LV_LCL: freeLclosure(L, static_cast<lua_LClosure*>(o)); break;
    case LV_CCL: {
        lua_CClosure* c = static_cast<lua_CClosure*>(o);
        lua_mem_free(L, c, lv_sizeCclosure(c->nupvalues));
        break;
    }
    case LV_TABLE: lv_table_free(L, static_cast<lua_Table*>(o)); break;
    case LV_THREAD: lua_state_freethread(L, static_cast<lua_State*>(o)); break;
    case LV_USERDATA: {
        lua_Udata* u = static_cast<lua_Udata*>(o);
        lua_mem_free(L, u, sizeof(lua_Udata) + u->len);
        break;
    }
    case LV_SHRSTR: {
        lua_String* s = static_cast<lua_String*>(o);
        // Short strings are interned, so the string table must forget this one before its memory
        // goes; long strings are not in it.
        lua_str_remove(L, s);
        lua_mem_free(L, s, sizestring(s));
        break;
    }
    case LV_LNGSTR: {
        lua_String* s = static_cast<lua_String*>(o);
        lua_mem_free(L, s, sizestring(s));
        break;
    }
    default: break;
    }
}

// Looks at up to count objects, frees those left with the old white and repaints the others with
// the current white for the next cycle. Working on the link rather than the object makes removal a
// single store. Returns the link to continue from, or null at the end of the list.
lua_GCHeader** sweeplist(lua_State* L, lua_GCHeader** p, size_t count) {
    lua_GlobalState* g = G(L);
    uint8_t ow = lv_otherwhite(g);
    uint8_t white = lv_luaCwhite(g);
    while (*p != nullptr && count-- > 0) {
        lua_GCHeader* curr = *p;
        // The walk is bound by the wait for each object's first cache line: ask for the next
        // one while this one is freed or repainted.
        __builtin_prefetch(curr->next);
        uint8_t marked = curr->marked;
        if (lv_isdeadm(ow, marked)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            curr->marked = static_cast<uint8_t>((marked & maskcolors()) | white);
            p = nextp(curr);
        }
    }
    return (*p == nullptr) ? nullptr : p;
}

void sweepwholelist(lua_State* L, lua_GCHeader** p) {
    while (p != nullptr) p = sweeplist(L, p, SIZE_MAX);
}

// Sweeps one object at a time until the link moves, that is, past a survivor or to the end of the
// list. With two dead objects before a live one it runs three times, adds 3 to n and returns the
// link inside the live one.
lua_GCHeader** sweeptolive(lua_State* L, lua_GCHeader** p, int* n) {
    lua_GCHeader** old = p;
    int i = 0;
    do {
        i++;
        p = sweeplist(L, p, 1);
    } while (p == old);
    if (n) *n += i;
    return p;
}

void checkSizes(lua_State* L, lua_GlobalState* g) {
    if (g->gckind != KGC_EMERGENCY) {
        int64_t olddebt = g->GCdebt;
        // Halves the string table when it is less than a quarter full: 200 strings in 1024 slots
        // give 512. The gap between a quarter and a half keeps it from growing again soon.
        if (g->strt.nuse < g->strt.size / 4) lua_str_resize(L, g->strt.size / 2);
        // The change is negative when memory was freed; converted to unsigned, it wraps and the
        // addition subtracts.
        g->GCestimate += static_cast<uint64_t>(g->GCdebt - olddebt);
    }
}

// Returns the object to allgc as an ordinary one. With FINMASK gone it can be registered again,
// and otherwise a later cycle frees it without another call.
lua_GCHeader* udata2finalize(lua_GlobalState* g) {
    lua_GCHeader* o = g->tobefnz;
    g->tobefnz = o->next;
    o->next = g->allgc;
    g->allgc = o;
    o->marked &= static_cast<uint8_t>(~FINMASK);
    // The sweep starts past the head of allgc, where the object now sits, and would not repaint
    // it.
    if (issweepphase(g)) makewhite(g, o);
    return o;
}

void dothecall(lua_State* L, void*) {
    lua_call_noyield(L, L->top - 2, 0);
}

// Runs one finalizer in protected mode. Hooks are off and the collector is stopped meanwhile, so
// the finalizer's own allocations start no nested step; both settings return to their old values
// even after an error. The object has left tobefnz before the call, so a failing finalizer is not
// tried again.
void GCTM(lua_State* L, bool propagateerrors) {
    lua_GlobalState* g = G(L);
    lua_Value v;
    lv_setgcovalue(&v, udata2finalize(g));
    const lua_Value* tm = lua_tm_getbyobj(L, &v, TM_GC);
    if (tm != nullptr && lv_isfunction(tm)) {
        uint8_t oldah = L->allowhook;
        uint8_t running = g->gcrunning;
        L->allowhook = 0;
        g->gcrunning = 0;
        lv_setobj(L->top, tm);
        lv_setobj(L->top + 1, &v);
        L->top += 2;
        int status = lua_call_protected(L, dothecall, nullptr, lv_savestack(L, L->top - 2), 0);
        L->allowhook = oldah;
        g->gcrunning = running;
        if (status != LUA_OK && propagateerrors) {
            // Only a runtime error is reworded; a status such as out of memory is thrown as it is.
            if (status == LUA_ERRRUN) {
                const char* msg = lv_isstring(L->top - 1) ? lv_svalue(L->top - 1) : "no message";
                lua_obj_pushfstring(L, "error in __gc metamethod (%s)", msg);
                status = LUA_ERRGCMM;
            }
            lua_throw(L, status);
        }
    }
}

int runafewfinalizers(lua_State* L) {
    lua_GlobalState* g = G(L);
    unsigned int i;
    for (i = 0; g->tobefnz != nullptr && i < g->gcfinnum; i++) GCTM(L, true);
    // The batch doubles with each call while work remains. From 1, ten pending objects are handled
    // as 1, 2, 4 and then the last 3, after which the count is 0.
    g->gcfinnum = (g->tobefnz == nullptr) ? 0 : g->gcfinnum * 2;
    return static_cast<int>(i);
}

// Errors are dropped here, so that one failing finalizer does not keep the rest from running.
void callallpendingfinalizers(lua_State* L) {
    lua_GlobalState* g = G(L);
    while (g->tobefnz != nullptr) GCTM(L, false);
}

lua_GCHeader** findlast(lua_GCHeader** p) {
    while (*p != nullptr) p = nextp(*p);
    return p;
}

// Moves the unmarked objects of finobj, or all of them, to tobefnz. New objects enter finobj at
// the head and are appended here in list order, so within a batch the last one registered is
// finalized first.
void separatetobefnz(lua_GlobalState* g, bool all) {
    lua_GCHeader** p = &g->finobj;
    lua_GCHeader** lastnext = findlast(&g->tobefnz);
    lua_GCHeader* curr;
    while ((curr = *p) != nullptr) {
        if (!(lv_iswhite(curr) || all)) {
            p = nextp(curr);
        } else {
            *p = curr->next;
            curr->next = *lastnext;
            *lastnext = curr;
            lastnext = nextp(curr);
        }
    }
}

// Sets the debt so that the next cycle waits for the heap to grow. With an estimate of 1000000 and
// gcpause 200 the threshold is 2000000; at 1050000 bytes in use the debt becomes -950000. Dividing
// first and testing against kMaxMem keeps the product from overflowing.
void setpause(lua_GlobalState* g) {
    int64_t estimate = static_cast<int64_t>(g->GCestimate / kPauseAdj);
    if (estimate <= 0) estimate = 1;
    int64_t threshold = (g->gcpause < kMaxMem / estimate) ? estimate * g->gcpause : kMaxMem;
    int64_t debt = gettotalbytes(g) - threshold;
    lua_state_setdebt(g, debt);
}

int entersweep(lua_State* L) {
    lua_GlobalState* g = G(L);
    // What the last sweep freed and the scripts have not taken since goes back: the cache
    // holds no more than one cycle's garbage.
    lua_mem_releasecache(g);
    int n = 0;
    g->gcstate = GCSswpallgc;
    // Starting from a link inside a survivor, not from the list's head, keeps objects created
    // during the sweep out of its way: they are linked in front and already have the current
    // white.
    g->sweepgc = sweeptolive(L, &g->allgc, &n);
    return n;
}

// Finishes marking without the program running in between. The order matters: weak values are
// cleared before objects to be finalized are brought back, weak keys after it, so a finalizer can
// still look up data kept under its object, while weak values no longer lead to that object.
size_t atomic(lua_State* L) {
    lua_GlobalState* g = G(L);
    lua_GCHeader* grayagain = g->grayagain;
    g->gcstate = GCSinsideatomic;
    g->GCmemtrav = 0;
    // The running thread need not be the main one, nor reachable from it.
    markobject(g, L);
    markvalue(g, &g->l_registry);
    markmt(g);
    remarkupvals(g);
    propagateall(g);
    size_t work = g->GCmemtrav;
    g->gray = grayagain;
    propagateall(g);
    // What was traversed from grayagain is not added to work, as those objects were already
    // counted during propagation.
    g->GCmemtrav = 0;
    convergeephemerons(g);
    clearvalues(g, g->weak, nullptr);
    clearvalues(g, g->allweak, nullptr);
    // Remembers the list heads: bringing objects back may add more weak tables in front of them,
    // and only those still need their values cleared.
    lua_GCHeader* origweak = g->weak;
    lua_GCHeader* origall = g->allweak;
    work += g->GCmemtrav;
    separatetobefnz(g, false);
    g->gcfinnum = 1;
    markbeingfnz(g);
    propagateall(g);
    g->GCmemtrav = 0;
    // Objects brought back may be keys of ephemeron entries, so these must converge a second time.
    convergeephemerons(g);
    clearkeys(g, g->ephemeron, nullptr);
    clearkeys(g, g->allweak, nullptr);
    clearvalues(g, g->weak, origweak);
    clearvalues(g, g->allweak, origall);
    lua_str_clearcache(g);
    // From here on, whatever stayed unmarked has the other white and is dead to the sweep, while
    // new objects get the current white and survive it.
    g->currentwhite = lv_otherwhite(g);
    work += g->GCmemtrav;
    return work;
}

// Sweeps one batch of the current list. When the list ends, the same call moves to the next state
// and reports no work.
size_t sweepstep(lua_State* L, lua_GlobalState* g, uint8_t nextstate, lua_GCHeader** nextlist) {
    if (g->sweepgc != nullptr) {
        int64_t olddebt = g->GCdebt;
        g->sweepgc = sweeplist(L, g->sweepgc, kSweepMax);
        g->GCestimate += static_cast<uint64_t>(g->GCdebt - olddebt);
        if (g->sweepgc != nullptr) return kSweepMax * kSweepCost;
    }
    g->gcstate = nextstate;
    g->sweepgc = nextlist;
    return 0;
}

}  // namespace

// ---- allocation -------------------------------------------------------------------------------

[[noreturn]] void lua_mem_toobig(lua_State* L) {
    lua_debug_runerror(L, "memory allocation error: block too big");
}

namespace {

// Under AddressSanitizer a cached block stays poisoned, so that a use after its free is still
// reported; only its link is read, and only while unpoisoned.
#ifdef LV_CACHE_ASAN
inline void poisonblock(void* p, size_t n) { __asan_poison_memory_region(p, n); }
inline void unpoisonblock(void* p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void poisonblock(void*, size_t) {}
inline void unpoisonblock(void*, size_t) {}
#endif

// Blocks of 8 bytes (room for the link) up to LV_BLOCKCACHE_MAX have a queue of their size.
inline size_t cacheclass(size_t n) { return n - 1; }
// One unsigned comparison tests both ends: sizes 0 to 7 wrap to huge values and fail, 8 gives 0
// and passes.
inline bool cacheable(size_t n) { return n - sizeof(void*) <= LV_BLOCKCACHE_MAX - sizeof(void*); }

inline void* getlink(void* p) {
    void* next;
    unpoisonblock(p, sizeof next);
    std::memcpy(&next, p, sizeof next);
    poisonblock(p, sizeof next);
    return next;
}
inline void setlink(void* p, void* next) {
    unpoisonblock(p, sizeof next);
    std::memcpy(p, &next, sizeof next);
    poisonblock(p, sizeof next);
}

// Takes the block that was freed longest ago. When the queue runs empty its tail must go too, or
// the next push would write its link into a block already handed out.
inline void* cachepop(lua_GlobalState* g, size_t c) {
    void* p = g->blockcache[c];
    if (p != nullptr) {
        void* next = getlink(p);
        g->blockcache[c] = next;
        if (next == nullptr) g->blockcachetail[c] = nullptr;
        unpoisonblock(p, c + 1);
    }
    return p;
}

inline void cachepush(lua_GlobalState* g, void* block, size_t c) {
    poisonblock(block, c + 1);
    // The new block ends the queue, so its link must be null before anything leads to it.
    setlink(block, nullptr);
    void* tail = g->blockcachetail[c];
    if (tail == nullptr)
        g->blockcache[c] = block;
    else
        setlink(tail, block);
    g->blockcachetail[c] = block;
}

// The allocation entry's rare paths, apart so that the usual one keeps few registers: the
// stress test's collection before a growing allocation, and the emergency collection and
// second try after a failed one (the collection gives the cached blocks back first).
[[gnu::noinline]] void* reallocslow(lua_State* L, void* block, size_t osize, size_t nsize, bool failed) {
    lua_GlobalState* g = G(L);
    // Without a block, osize is not a size to be subtracted, so it counts as 0.
    const size_t realosize = block != nullptr ? osize : 0;
    void* nb = nullptr;
    if (!failed) {
        if (nsize > realosize && g->version != nullptr && g->gcrunning) lua_gc_full(L, 1);
        nb = (*g->frealloc)(g->ud, block, osize, nsize);
    }
    if (nb == nullptr && nsize > 0) {
        // A null version marks a state still being built, where no collection can run, so the
        // error comes at once.
        if (g->version == nullptr) lua_throw(L, LUA_ERRMEM);
        lua_gc_full(L, 1);   // free what we can and try once more
        nb = (*g->frealloc)(g->ud, block, osize, nsize);
        if (nb == nullptr) lua_throw(L, LUA_ERRMEM);
    }
    // Counted only after success: when an error is thrown above, the balance stays as it was.
    g->GCdebt += static_cast<int64_t>(nsize) - static_cast<int64_t>(realosize);
    return nb;
}

}  // namespace

// GCdebt is left alone, as the blocks were already subtracted when they were freed into the cache.
void lua_mem_releasecache(lua_GlobalState* g) {
    for (size_t c = 0; c < LV_BLOCKCACHE_MAX; c++) {
        void* p;
        while ((p = cachepop(g, c)) != nullptr) (*g->frealloc)(g->ud, p, c + 1, 0);
    }
}

// Only a fresh allocation or a complete free goes through the cache; a resize is left to the
// allocator. A null result for nsize 0 is a normal free, not a failure.
void* lua_mem_realloc(lua_State* L, void* block, size_t osize, size_t nsize) {
    lua_GlobalState* g = G(L);
    if (__builtin_expect(g->gcstress >= 2, 0)) return reallocslow(L, block, osize, nsize, false);
    if (block == nullptr && cacheable(nsize)) {
        if (void* p = cachepop(g, cacheclass(nsize))) {
            g->GCdebt += static_cast<int64_t>(nsize);
            return p;
        }
    } else if (nsize == 0 && block != nullptr && cacheable(osize)) {
        g->GCdebt -= static_cast<int64_t>(osize);
        cachepush(g, block, cacheclass(osize));
        return nullptr;
    }
    const int64_t change = static_cast<int64_t>(nsize) - static_cast<int64_t>(block != nullptr ? osize : 0);
    void* nb = (*g->frealloc)(g->ud, block, osize, nsize);
    if (__builtin_expect(nb == nullptr && nsize > 0, 0)) return reallocslow(L, block, osize, nsize, true);
    g->GCdebt += change;
    return nb;
}

// Charges the bytes first and returns null on failure without raising. The caller must then call
// lua_mem_allocslow with the same sizes: for 48 bytes it takes the 48 back before the slow path
// charges them anew. Under the stress test nothing is charged.
void* lua_mem_tryalloc(lua_State* L, size_t osize, size_t nsize) {
    lua_GlobalState* g = G(L);
    if (__builtin_expect(g->gcstress >= 2, 0)) return nullptr;
    g->GCdebt += static_cast<int64_t>(nsize);   // taken back by lua_mem_allocslow on failure
    if (cacheable(nsize)) {
        const size_t c = cacheclass(nsize);
        if (void* p = cachepop(g, c)) return p;
    }
    return (*g->frealloc)(g->ud, nullptr, osize, nsize);
}

void* lua_mem_allocslow(lua_State* L, size_t osize, size_t nsize) {
    lua_GlobalState* g = G(L);
    // Tells the two reasons for a null apart by the same test as lua_mem_tryalloc, so gcstress
    // must not change between the calls.
    const bool failed = g->gcstress < 2;
    if (failed) g->GCdebt -= static_cast<int64_t>(nsize);
    return reallocslow(L, nullptr, osize, nsize, failed);
}

void lua_mem_free(lua_State* L, void* block, size_t osize) {
    lua_GlobalState* g = G(L);
    if (block == nullptr) return;
    g->GCdebt -= static_cast<int64_t>(osize);
    if (cacheable(osize)) {
        cachepush(g, block, cacheclass(osize));
        return;
    }
    // the allocator's call ends this one (a jump): nothing to keep across it
    (*g->frealloc)(g->ud, block, osize, 0);
}

// Doubles the capacity, starting at 4 and ending exactly at limit: with a limit of 255 it goes 4,
// 8, 16, 32, 64, 128, 255, and a further call raises an error. *size changes only after the
// reallocation succeeds, so an error leaves the vector as it was.
void* lua_mem_growvector(lua_State* L, void* block, int* size, size_t elemsize, int limit, const char* what) {
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit) lua_debug_runerror(L, "too many %s (limit is %d)", what, limit);
        newsize = limit;
    } else {
        newsize = *size * 2;
        if (newsize < 4) newsize = 4;
    }
    if (static_cast<size_t>(newsize) + 1 > static_cast<size_t>(INT64_MAX) / elemsize) lua_mem_toobig(L);
    void* nb = lua_mem_realloc(L, block, static_cast<size_t>(*size) * elemsize, static_cast<size_t>(newsize) * elemsize);
    *size = newsize;
    return nb;
}

// ---- collector interface ----------------------------------------------------------------------

lua_GCHeader* lua_gc_newobj(lua_State* L, uint8_t tt, size_t sz) {
    return lv_gc_newobj(L, tt, sz);
}

void lua_gc_fix(lua_State* L, lua_GCHeader* o) {
    lua_GlobalState* g = G(L);
    lua_GCHeader** p = &g->allgc;   // normally the object just created, so first
    while (*p != nullptr && *p != o) p = nextp(*p);
    if (*p == nullptr) return;      // already fixed or on another list
    // lua_gc_singlestep does not sweep fixedgc, so the object keeps this gray and marking passes
    // over it, along with any references it holds.
    white2gray(o);
    *p = o->next;
    o->next = g->fixedgc;
    g->fixedgc = o;
}

// Called when the black object o gets a reference to the white object v. During marking v is
// marked at once. During the sweep o turns white instead, which spares further barriers on it and
// does no harm, since it already has the current white's standing as a survivor.
void lua_gc_barrier_(lua_State* L, lua_GCHeader* o, lua_GCHeader* v) {
    lua_GlobalState* g = G(L);
    if (lv_keepinvariant(g))
        reallymarkobject(g, v);
    else
        makewhite(g, o);
}

// Turns the table gray again instead of marking the new value, so further stores into it need no
// barrier; the atomic phase traverses it once more. The table must be black, hence on no gray
// list, because its gclist is overwritten.
void lua_gc_barrierback_(lua_State* L, lua_Table* t) {
    lua_GlobalState* g = G(L);
    black2gray(t);
    linkgclist(t, g->grayagain);
}

void lua_gc_upvalbarrier_(lua_State* L, lua_UpVal* uv) {
    lua_GlobalState* g = G(L);
    lua_GCHeader* o = lv_gcvalue(uv->v);
    if (lv_keepinvariant(g)) markobject(g, o);
}

void lua_gc_upvdeccount(lua_State* L, lua_UpVal* uv) {
    uv->refcount--;
    // An open upvalue is still linked in its thread's list, so it is not freed here even at a
    // count of zero.
    if (uv->refcount == 0 && !lv_upisopen(uv)) lua_mem_free(L, uv, sizeof(lua_UpVal));
}

// Moves o from allgc to finobj if mt has a __gc field now; one that is already registered is left
// alone. The object must be on allgc, since the search has no other end.
void lua_gc_checkfinalizer(lua_State* L, lua_GCHeader* o, lua_Table* mt) {
    lua_GlobalState* g = G(L);
    if (tofinalize(o) || gfasttm(g, mt, TM_GC) == nullptr) return;
    if (issweepphase(g)) {
        makewhite(g, o);
        // The sweep's position is the link inside o, which is about to lead into finobj; it is
        // moved on to another object first.
        if (g->sweepgc == nextp(o)) g->sweepgc = sweeptolive(L, g->sweepgc, nullptr);
    }
    lua_GCHeader** p;
    for (p = &g->allgc; *p != o; p = nextp(*p)) {
    }
    *p = o->next;
    o->next = g->finobj;
    g->finobj = o;
    o->marked |= FINMASK;
}

// Finalizers run first, while the objects they may use still exist, and only then are the lists
// freed.
void lua_gc_freeall(lua_State* L) {
    lua_GlobalState* g = G(L);
    separatetobefnz(g, true);
    callallpendingfinalizers(L);
    g->currentwhite = WHITEBITS;   // every object looks dead
    g->gckind = KGC_NORMAL;
    sweepwholelist(L, &g->finobj);
    sweepwholelist(L, &g->allgc);
    sweepwholelist(L, &g->fixedgc);
}

// Does one unit of work for the current state and returns its cost, which lua_gc_step subtracts
// from what it owes. The cycle runs from pause through propagation, the atomic phase, three sweeps
// and the finalizers back to pause.
size_t lua_gc_singlestep(lua_State* L) {
    lua_GlobalState* g = G(L);
    switch (g->gcstate) {
    case GCSpause:
        g->GCmemtrav = static_cast<uint64_t>(g->strt.size) * sizeof(lua_GCHeader*);
        restartcollection(g);
        g->gcstate = GCSpropagate;
        return g->GCmemtrav;
    case GCSpropagate:
        g->GCmemtrav = 0;
        if (g->gray != nullptr) propagatemark(g);
        if (g->gray == nullptr) g->gcstate = GCSatomic;
        return g->GCmemtrav;
    case GCSatomic: {
        // Barriers may have added gray objects since the last propagation step.
        propagateall(g);
        size_t work = atomic(L);
        int sw = entersweep(L);
        // Still includes the garbage not yet swept; the sweep steps lower it as they free.
        g->GCestimate = static_cast<uint64_t>(gettotalbytes(g));
        return work + static_cast<size_t>(sw) * kSweepCost;
    }
    case GCSswpallgc: return sweepstep(L, g, GCSswpfinobj, &g->finobj);
    case GCSswpfinobj: return sweepstep(L, g, GCSswptobefnz, &g->tobefnz);
    case GCSswptobefnz: return sweepstep(L, g, GCSswpend, nullptr);
    case GCSswpend:
        // The list sweeps do not reach the main thread; left gray, it would be skipped when the
        // next cycle marks its roots.
        makewhite(g, g->mainthread);
        checkSizes(L, g);
        g->gcstate = GCScallfin;
        return 0;
    case GCScallfin:
        // An emergency collection runs no finalizers, as it happens in the middle of an
        // allocation; the objects stay in tobefnz for later. Otherwise the state holds until that
        // list is empty.
        if (g->tobefnz != nullptr && g->gckind != KGC_EMERGENCY) {
            int n = runafewfinalizers(L);
            return static_cast<size_t>(n) * kFinalizeCost;
        }
        g->gcstate = GCSpause;
        return 0;
    default:
        return 0;
    }
}

void lua_gc_runtilstate(lua_State* L, int statesmask) {
    lua_GlobalState* g = G(L);
    while ((statesmask & (1 << g->gcstate)) == 0) lua_gc_singlestep(L);
}

// Turns the debt into work, does it, and turns the rest back into bytes. With a debt of 20000 and
// gcstepmul 400, 20000 / 200 + 1 = 101 gives 40400 units. The loop goes on to -2400, and (-2400 /
// 400) * 200 leaves a debt of -1200 bytes.
void lua_gc_step(lua_State* L) {
    lua_GlobalState* g = G(L);
    int64_t debt = g->GCdebt;
    if (debt <= 0) {
        debt = 0;
    } else {
        debt = debt / kStepMulAdj + 1;
        debt = (debt < kMaxMem / g->gcstepmul) ? debt * g->gcstepmul : kMaxMem;
    }
    if (!g->gcrunning) {
        // While the collector is stopped, a credit of 24000 bytes keeps allocations from coming
        // back here each time.
        lua_state_setdebt(g, -kStepSize * 10);
        return;
    }
    do {
        size_t work = lua_gc_singlestep(L);
        debt -= static_cast<int64_t>(work);
    } while (debt > -kStepSize && g->gcstate != GCSpause);
    if (g->gcstate == GCSpause) {
        setpause(g);
    } else {
        debt = (debt / g->gcstepmul) * kStepMulAdj;
        lua_state_setdebt(g, debt);
        runafewfinalizers(L);
    }
}

void lua_gc_full(lua_State* L, int isemergency) {
    lua_GlobalState* g = G(L);
    if (isemergency) g->gckind = KGC_EMERGENCY;
    // A cycle caught while marking is abandoned: sweeping without the change of white frees
    // nothing unmarked and only repaints the objects, so that a new cycle can start from clean
    // colours.
    if (lv_keepinvariant(g)) entersweep(L);
    lua_gc_runtilstate(L, 1 << GCSpause);
    // Leaves pause, so that the calls below run a whole new cycle instead of stopping at once.
    lua_gc_runtilstate(L, ~(1 << GCSpause));
    lua_gc_runtilstate(L, 1 << GCScallfin);
    lua_gc_runtilstate(L, 1 << GCSpause);
    g->gckind = KGC_NORMAL;
    setpause(g);
    // Blocks freed by the sweep may still sit in the cache; a retry after an emergency needs them
    // back in the allocator, where they can serve other sizes.
    lua_mem_releasecache(g);
}
