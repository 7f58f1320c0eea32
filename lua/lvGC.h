// Allocation entry and the incremental collector.
#pragma once

#include "lvState.h"

// Collector states.
inline constexpr uint8_t GCSpropagate = 0;
inline constexpr uint8_t GCSatomic = 1;
inline constexpr uint8_t GCSswpallgc = 2;
inline constexpr uint8_t GCSswpfinobj = 3;
inline constexpr uint8_t GCSswptobefnz = 4;
inline constexpr uint8_t GCSswpend = 5;
inline constexpr uint8_t GCScallfin = 6;
inline constexpr uint8_t GCSpause = 7;
inline constexpr uint8_t GCSinsideatomic = 8;

inline constexpr uint8_t KGC_NORMAL = 0;
inline constexpr uint8_t KGC_EMERGENCY = 1;

inline constexpr uint8_t WHITE0BIT = 0, WHITE1BIT = 1, BLACKBIT = 2, FINALIZEDBIT = 3;
inline constexpr uint8_t WHITEBITS = (1 << WHITE0BIT) | (1 << WHITE1BIT);
inline constexpr uint8_t BLACKMASK = 1 << BLACKBIT;
inline constexpr uint8_t FINMASK = 1 << FINALIZEDBIT;

inline bool lv_iswhite(const lua_GCHeader* o) { return (o->marked & WHITEBITS) != 0; }
inline bool lv_isblack(const lua_GCHeader* o) { return (o->marked & BLACKMASK) != 0; }
inline bool lv_isgray(const lua_GCHeader* o) { return (o->marked & (WHITEBITS | BLACKMASK)) == 0; }
inline uint8_t lv_otherwhite(const lua_GlobalState* g) { return g->currentwhite ^ WHITEBITS; }
inline bool lv_isdeadm(uint8_t ow, uint8_t m) { return ((m ^ WHITEBITS) & ow) == 0; }
inline bool lv_isdead(const lua_GlobalState* g, const lua_GCHeader* o) { return lv_isdeadm(lv_otherwhite(g), o->marked); }
inline void lv_changewhite(lua_GCHeader* o) { o->marked ^= WHITEBITS; }
inline uint8_t lv_luaCwhite(const lua_GlobalState* g) { return g->currentwhite & WHITEBITS; }
inline bool lv_keepinvariant(const lua_GlobalState* g) { return g->gcstate <= GCSatomic; }

// ---- allocation -----------------------------------------------------------------------------
void* lua_mem_realloc(lua_State* L, void* block, size_t osize, size_t nsize);
[[noreturn]] void lua_mem_toobig(lua_State* L);
void* lua_mem_growvector(lua_State* L, void* block, int* size, size_t elemsize, int limit, const char* what);

// A new block of nsize bytes (osize: the allocator's hint, the object's type): the usual case,
// whose allocator call ends it, or null when the general routine must make it (the stress
// test, or the allocator failed), lua_mem_allocslow.
void* lua_mem_tryalloc(lua_State* L, size_t osize, size_t nsize);
void* lua_mem_allocslow(lua_State* L, size_t osize, size_t nsize);
// A free, which cannot fail: no frame of its own around the allocator's (see lvGC.cpp).
void lua_mem_free(lua_State* L, void* block, size_t osize);
// Gives every cached block back to the allocator (see lua_GlobalState::blockcache).
void lua_mem_releasecache(lua_GlobalState* g);
template <class T> inline T* lua_mem_newvector(lua_State* L, size_t n) {
    if (n + 1 > static_cast<size_t>(INT64_MAX) / sizeof(T)) lua_mem_toobig(L);
    return static_cast<T*>(lua_mem_realloc(L, nullptr, 0, n * sizeof(T)));
}
template <class T> inline T* lua_mem_reallocvector(lua_State* L, T* v, size_t oldn, size_t n) {
    if (n + 1 > static_cast<size_t>(INT64_MAX) / sizeof(T)) lua_mem_toobig(L);
    return static_cast<T*>(lua_mem_realloc(L, v, oldn * sizeof(T), n * sizeof(T)));
}
template <class T> inline void lua_mem_freearray(lua_State* L, T* v, size_t n) { lua_mem_free(L, v, n * sizeof(T)); }
// Grows a vector so that index nelems fits ("too many %s (limit is %d)" past limit).
template <class T> inline T* lv_growvector_(lua_State* L, T* v, int nelems, int& size, int limit, const char* what) {
    if (nelems + 1 > size) v = static_cast<T*>(lua_mem_growvector(L, v, &size, sizeof(T), limit, what));
    return v;
}
// The size usually is a field of a packed record, which must not be bound to a reference:
// go through a local copy.
#define lv_growvector(L, v, nelems, size, limit, what)                                         \
    ([&]() {                                                                                   \
        int lv_size_ = (size);                                                                 \
        auto lv_res_ = lv_growvector_((L), (v), (nelems), lv_size_, (limit), (what));          \
        (size) = lv_size_;                                                                     \
        return lv_res_;                                                                        \
    }())

// ---- collector ------------------------------------------------------------------------------
lua_GCHeader* lua_gc_newobj(lua_State* L, uint8_t tt, size_t sz);
// The same inline, for the object constructors that run most (tables).
inline lua_GCHeader* lv_gc_newobj(lua_State* L, uint8_t tt, size_t sz) {
    lua_GlobalState* g = G(L);
    lua_GCHeader* o = static_cast<lua_GCHeader*>(lua_mem_tryalloc(L, tt & 0x0F, sz));
    if (__builtin_expect(o == nullptr, 0)) o = static_cast<lua_GCHeader*>(lua_mem_allocslow(L, tt & 0x0F, sz));
    o->marked = lv_luaCwhite(g);
    o->tt = tt;
    o->next = g->allgc;
    g->allgc = o;
    return o;
}
void lua_gc_step(lua_State* L);
void lua_gc_full(lua_State* L, int isemergency);
void lua_gc_runtilstate(lua_State* L, int statesmask);
size_t lua_gc_singlestep(lua_State* L);
void lua_gc_fix(lua_State* L, lua_GCHeader* o);
void lua_gc_freeall(lua_State* L);
void lua_gc_checkfinalizer(lua_State* L, lua_GCHeader* o, lua_Table* mt);
void lua_gc_barrier_(lua_State* L, lua_GCHeader* o, lua_GCHeader* v);
void lua_gc_barrierback_(lua_State* L, lua_Table* t);
void lua_gc_upvalbarrier_(lua_State* L, lua_UpVal* uv);
void lua_gc_upvdeccount(lua_State* L, lua_UpVal* uv);

// Run a step when the debt is positive (every place that creates objects does this first).
inline void lv_gccheck(lua_State* L) { if (G(L)->GCdebt > 0 || G(L)->gcstress) lua_gc_step(L); }

// Barriers: call after storing value v into object p.
inline void lua_gc_barrier(lua_State* L, lua_GCHeader* p, const lua_Value* v) {
    if (lv_iscollectable(v) && lv_isblack(p) && lv_iswhite(lv_gcvalue(v))) lua_gc_barrier_(L, p, lv_gcvalue(v));
}
inline void lua_gc_barrierback(lua_State* L, lua_Table* t, const lua_Value* v) {
    if (lv_iscollectable(v) && lv_isblack(t) && lv_iswhite(lv_gcvalue(v))) lua_gc_barrierback_(L, t);
}
inline void lua_gc_objbarrier(lua_State* L, lua_GCHeader* p, lua_GCHeader* o) {
    if (lv_isblack(p) && lv_iswhite(o)) lua_gc_barrier_(L, p, o);
}
inline void lua_gc_upvalbarrier(lua_State* L, lua_UpVal* uv) {
    if (lv_iscollectable(uv->v) && !lv_upisopen(uv)) lua_gc_upvalbarrier_(L, uv);
}
