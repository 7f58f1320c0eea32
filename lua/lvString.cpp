// Strings: hashing, interning of short strings, the API cache, and full userdata.
#include "lvString.h"

#include "lvDebug.h"
#include "lvGC.h"
#include "lvState.h"

// Turns byte ranges into string objects. Lengths up to LUAI_MAXSHORTLEN are looked up by hash in
// the global state's strt table, so equal short strings come back as one object; longer ones get a
// fresh object from lua_str_newlstr and are hashed on demand. A small cache indexed by the
// caller's pointer sits in front of both paths. lua_str_init has to run before strings are made,
// because lookups mask with the table size and cache slots are read without a null check.
static const char kMemErrMsg[] = "not enough memory";

uint32_t lua_str_hash(const char* str, size_t l, uint32_t seed) {
    uint32_t h = seed ^ static_cast<uint32_t>(l);
    // Long inputs are sampled from the end backwards: up to 31 bytes the step is 1 and each byte
    // counts, while 100 bytes give step 4 and 25 bytes read.
    size_t step = (l >> 5) + 1;
    for (; l >= step; l -= step)
        h ^= ((h << 5) + (h >> 2) + static_cast<uint8_t>(str[l - 1]));
    return h;
}

uint32_t lua_str_hashlong(lua_String* ts) {
    // While extra is 0, hash still holds the seed stored by lua_str_newlong. The bytes must be
    // final before the first call, since the result is kept.
    if (ts->extra == 0) {
        ts->hash = lua_str_hash(lv_getstr(ts), ts->u.lnglen, ts->hash);
        ts->extra = 1;
    }
    return ts->hash;
}

int lua_str_eqlong(lua_String* a, lua_String* b) {
    size_t len = a->u.lnglen;
    return (a == b) || ((len == b->u.lnglen) && std::memcmp(lv_getstr(a), lv_getstr(b), len) == 0);
}

// Sizes must be powers of two, because buckets are picked with size - 1 as a mask. Growing extends
// the array before rehashing; shrinking rehashes first, so the cut-off slots are already empty.
void lua_str_resize(lua_State* L, int newsize) {
    lua_StringTable* tb = &G(L)->strt;
    if (newsize > tb->size) {
        tb->hash = lua_mem_reallocvector<lua_String*>(L, tb->hash, static_cast<size_t>(tb->size),
                                                      static_cast<size_t>(newsize));
        for (int i = tb->size; i < newsize; i++) tb->hash[i] = nullptr;
    }
    for (int i = 0; i < tb->size; i++) {
        lua_String* p = tb->hash[i];
        // The chain is detached first, as its strings may go back into this same slot. With hash
        // 200, growing from 128 to 256 moves a string from slot 72 to slot 200.
        tb->hash[i] = nullptr;
        while (p != nullptr) {
            lua_String* hnext = p->u.hnext;
            unsigned int h = p->hash & static_cast<unsigned int>(newsize - 1);
            p->u.hnext = tb->hash[h];
            tb->hash[h] = p;
            p = hnext;
        }
    }
    if (newsize < tb->size)
        tb->hash = lua_mem_reallocvector<lua_String*>(L, tb->hash, static_cast<size_t>(tb->size),
                                                      static_cast<size_t>(newsize));
    tb->size = newsize;
}

void lua_str_clearcache(lua_GlobalState* g) {
    // White entries give way to the message string, which lua_str_init fixed, so a slot never
    // becomes null.
    for (int i = 0; i < LV_STRCACHE_N; i++)
        for (int j = 0; j < LV_STRCACHE_M; j++)
            if (lv_iswhite(g->strcache[i][j])) g->strcache[i][j] = g->memerrmsg;
}

void lua_str_init(lua_State* L) {
    lua_GlobalState* g = G(L);
    lua_str_resize(L, LV_MINSTRTABSIZE);
    g->memerrmsg = lua_str_newlstr(L, kMemErrMsg, sizeof(kMemErrMsg) - 1);
    lua_gc_fix(L, g->memerrmsg);
    for (int i = 0; i < LV_STRCACHE_N; i++)
        for (int j = 0; j < LV_STRCACHE_M; j++) g->strcache[i][j] = g->memerrmsg;
}

lua_String* lua_str_create(lua_State* L, size_t l, uint8_t tag, uint32_t h) {
    // The extra byte holds the terminating zero; the caller fills in the l bytes before it.
    size_t totalsize = sizeof(lua_String) + l + 1;
    lua_String* ts = static_cast<lua_String*>(lua_gc_newobj(L, tag, totalsize));
    ts->hash = h;
    ts->extra = 0;
    ts->shrlen = 0;
    ts->u.lnglen = 0;
    lv_getstr(ts)[l] = '\0';
    return ts;
}

lua_String* lua_str_newlong(lua_State* L, size_t l) {
    lua_String* ts = lua_str_create(L, l, LV_LNGSTR, G(L)->seed);
    ts->u.lnglen = l;
    return ts;
}

// The string must be in the table: the walk has no check for the end of the chain.
void lua_str_remove(lua_State* L, lua_String* ts) {
    lua_StringTable* tb = &G(L)->strt;
    lua_String** p = &tb->hash[ts->hash & static_cast<unsigned int>(tb->size - 1)];
    while (*p != ts) p = &(*p)->u.hnext;
    *p = (*p)->u.hnext;
    tb->nuse--;
}

lua_String* lua_str_intern(lua_State* L, const char* str, size_t l) {
    lua_GlobalState* g = G(L);
    uint32_t h = lua_str_hash(str, l, g->seed);
    lua_String** list = &g->strt.hash[h & static_cast<unsigned int>(g->strt.size - 1)];
    for (lua_String* ts = *list; ts != nullptr; ts = ts->u.hnext) {
        if (l == ts->shrlen && std::memcmp(str, lv_getstr(ts), l) == 0) {
            if (lv_isdead(g, ts)) lv_changewhite(ts);   // resurrect: still unswept
            return ts;
        }
    }
    // Doubling stops once size reaches 2^30, as the next size would overflow int.
    if (g->strt.nuse >= g->strt.size && g->strt.size <= (1 << 30) - 1) {
        lua_str_resize(L, g->strt.size * 2);
        // Resizing may move the array and changes the mask, so the bucket is looked up again.
        list = &g->strt.hash[h & static_cast<unsigned int>(g->strt.size - 1)];
    }
    lua_String* ts = lua_str_create(L, l, LV_SHRSTR, h);
    std::memcpy(lv_getstr(ts), str, l);
    ts->shrlen = static_cast<uint8_t>(l);
    ts->u.hnext = *list;
    *list = ts;
    g->strt.nuse++;
    return ts;
}

lua_String* lua_str_newlstr(lua_State* L, const char* str, size_t l) {
    if (l <= LUAI_MAXSHORTLEN) return lua_str_intern(L, str, l);
    // This bound keeps header, text and terminator within INT64_MAX.
    if (l >= static_cast<size_t>(INT64_MAX) - sizeof(lua_String)) lua_mem_toobig(L);
    lua_String* ts = lua_str_newlong(L, l);
    std::memcpy(lv_getstr(ts), str, l);
    return ts;
}

lua_String* lua_str_new(lua_State* L, const char* str) {
    // The address only picks the row; the text is still compared, so a reused buffer with new
    // contents misses.
    unsigned int i = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(str) & 0xffffffffu) % LV_STRCACHE_N;
    lua_String** p = G(L)->strcache[i];
    for (int j = 0; j < LV_STRCACHE_M; j++)
        if (std::strcmp(str, lv_getstr(p[j])) == 0) return p[j];
    // The oldest insertion falls off the end; hits do not reorder the row.
    for (int j = LV_STRCACHE_M - 1; j > 0; j--) p[j] = p[j - 1];
    p[0] = lua_str_newlstr(L, str, std::strlen(str));
    return p[0];
}

lua_String* lua_str_newlstrcached(lua_State* L, const char* str, size_t l) {
    if (l == 0 || l > LUAI_MAXSHORTLEN) return lua_str_newlstr(L, str, l);
    unsigned int i = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(str) & 0xffffffffu) % LV_STRCACHE_N;
    lua_String** p = G(L)->strcache[i];
    // Compared by length and bytes: the entries of C strings hold no zero byte, so a match is
    // the interned string itself. The collector drops every entry it is about to free.
    for (int j = 0; j < LV_STRCACHE_M; j++)
        if (p[j]->tt == LV_SHRSTR && p[j]->shrlen == l && std::memcmp(str, lv_getstr(p[j]), l) == 0) return p[j];
    lua_String* ts = lua_str_intern(L, str, l);
    // A zero byte inside would let lua_str_new, which compares as C strings, match a prefix.
    if (std::memchr(str, 0, l) == nullptr) {
        for (int j = LV_STRCACHE_M - 1; j > 0; j--) p[j] = p[j - 1];
        p[0] = ts;
    }
    return ts;
}

lua_Udata* lua_str_newudata(lua_State* L, size_t s) {
    // Equality is allowed here, unlike for strings, because no terminator is added.
    if (s > static_cast<size_t>(INT64_MAX) - sizeof(lua_Udata)) lua_mem_toobig(L);
    lua_Udata* u = static_cast<lua_Udata*>(lua_gc_newobj(L, LV_USERDATA, sizeof(lua_Udata) + s));
    u->len = s;
    u->metatable = nullptr;
    lua_Value nil;
    lv_setnil(&nil);
    // Clears the payload so that no leftover stack bytes reach the user value.
    std::memset(nil.payload_, 0, 8);
    lv_setuservalue(u, &nil);
    return u;
}
