// Tables: array part for keys 1..n, hash part with chained scatter and Brent's variation.
#pragma once

#include "lvGC.h"
#include "lvObject.h"
#include "lvState.h"

inline constexpr int LV_MAXABITS = 31;   // array candidates are 1 .. 2^31
inline constexpr int LV_MAXHBITS = 30;   // at most 2^30 hash nodes

extern lua_Node lua_dummynode_;          // shared empty hash part, never written
#define lua_dummynode (&lua_dummynode_)

inline int lv_sizenode(const lua_Table* t) { return 1 << t->lsizenode; }
inline lua_Node* lv_gnode(const lua_Table* t, int i) { return t->node + i; }
inline lua_Value* lv_gval(lua_Node* n) { return &n->i_val; }
inline lua_Value* lv_gkey(lua_Node* n) { return &n->i_key; }
inline bool lv_isdummy(const lua_Table* t) { return t->lastfree == nullptr; }

// Slots of its own: a table made for a known array size (lua_table_newsized) is one block, its
// record, a count of the slots behind it (8 bytes, so that they start 16 bytes into a line from
// the record's start) and the slots, which serve as its array part for as long as it fits
// there; a larger array part lives apart (the slots of its own stay unused). flags' bit 7, which
// no metamethod uses, is clear for such a block and set for the record alone (lua_table_new).
inline constexpr uint8_t LV_TFLAG_BARE = 0x80;
inline constexpr size_t LV_TABLE_SLOTSAT = sizeof(lua_Table) + 8;
inline bool lv_hasownslots(const lua_Table* t) { return (t->flags & LV_TFLAG_BARE) == 0; }
inline lua_Value* lv_ownslots(lua_Table* t) {
    return reinterpret_cast<lua_Value*>(reinterpret_cast<char*>(t) + LV_TABLE_SLOTSAT);
}
inline uint32_t lv_ownslotcount(const lua_Table* t) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(t) + sizeof(lua_Table), sizeof n);
    return n;
}
// The array part is in the slots of its own.
inline bool lv_arrayinownslots(lua_Table* t) { return lv_hasownslots(t) && t->array == lv_ownslots(t); }
// Grows the array part to nasize keys inside the slots of its own, when it has no hash part
// whose keys that would take in and the room is there; false, with nothing changed, otherwise.
inline bool lv_table_growinown(lua_Table* t, unsigned int nasize) {
    if (!(lv_isdummy(t) && nasize >= t->sizearray && lv_arrayinownslots(t) && nasize <= lv_ownslotcount(t))) return false;
    for (unsigned int i = t->sizearray; i < nasize; i++) lv_setnil(&t->array[i]);
    t->sizearray = nasize;
    return true;
}

// Any store that may give a key a value (a new key, or a dead one revived) must clear the
// absence caches: the table's own metamethod bits and the method sites' recorded chains.
inline void lv_invalidateTMcache(lua_State* L, lua_Table* t) {
    t->flags &= LV_TFLAG_BARE;
    G(L)->keyepoch++;
}

lua_Table* lua_table_new(lua_State* L);
// lua_table_free inline, for the collector's sweep.
inline void lv_table_free(lua_State* L, lua_Table* t) {
    if (!lv_isdummy(t)) {
        lua_mem_freearray(L, t->node, static_cast<size_t>(lv_sizenode(t)));
        G(L)->keyepoch++;   // entries gone: see lua_MethodHint
    }
    size_t size = sizeof(lua_Table);
    if (lv_hasownslots(t)) size = LV_TABLE_SLOTSAT + static_cast<size_t>(lv_ownslotcount(t)) * sizeof(lua_Value);
    if (t->array != nullptr && !lv_arrayinownslots(t)) lua_mem_freearray(L, t->array, t->sizearray);
    lua_mem_free(L, t, size);
}
// A table with an array part of nasize nil slots in slots of its own, of which it has room
// (at least nasize), and no hash part; a plain table (lua_table_new) for a room of 0 or above
// LV_OWNSLOTS_MAX, whose array part the caller sizes once the table is anchored.
inline constexpr unsigned int LV_OWNSLOTS_MAX = 1024;
lua_Table* lua_table_newsized(lua_State* L, unsigned int nasize, unsigned int room);
void lua_table_free(lua_State* L, lua_Table* t);
const lua_Value* lua_table_get(lua_Table* t, const lua_Value* key);
const lua_Value* lua_table_getint(lua_Table* t, lua_Integer key);
const lua_Value* lua_table_getshortstr(lua_Table* t, lua_String* key);
const lua_Value* lua_table_getstr(lua_Table* t, lua_String* key);
lua_Value* lua_table_set(lua_State* L, lua_Table* t, const lua_Value* key);
void lua_table_setint(lua_State* L, lua_Table* t, lua_Integer key, const lua_Value* value);
lua_Value* lua_table_newkey(lua_State* L, lua_Table* t, const lua_Value* key);
void lua_table_resize(lua_State* L, lua_Table* t, unsigned int nasize, unsigned int nhsize);
void lua_table_resizearray(lua_State* L, lua_Table* t, unsigned int nasize);
lua_Unsigned lua_table_getn(lua_Table* t);
int lua_table_next(lua_State* L, lua_Table* t, lua_Value* key);
lua_Node* lua_table_mainposition(const lua_Table* t, const lua_Value* key);

// Inline forms of the lookups for the interpreter's hot paths (same results as the calls above).
inline const lua_Value* lv_table_getshortstr(const lua_Table* t, const lua_String* key) {
    const lua_Node* n = t->node + (key->hash & ((1u << t->lsizenode) - 1u));
    for (;;) {
        const lua_Value* k = &n->i_key;
        if (lv_isshrstr(k) && lv_tsvalue(k) == key) return &n->i_val;
        int nx = n->next;
        if (nx == 0) return lua_nilobject;
        n += nx;
    }
}
// t[ks] for a short string ks: first the node named by the hint (tables of one shape keep a key
// in the same node), then the chain walk, which updates the hint. The hint is the node's byte
// offset, so the check needs no multiplication; offsets are whole nodes (0 to start).
[[gnu::always_inline]] inline const lua_Value* lv_table_getshortstrhinted(const lua_Table* t, const lua_String* ks,
                                                                          uint32_t* hint) {
    size_t off = *hint;
    if (__builtin_expect(off < (sizeof(lua_Node) << t->lsizenode), 1)) {
        const lua_Node* n = reinterpret_cast<const lua_Node*>(reinterpret_cast<const char*>(t->node) + off);
        if (__builtin_expect(lv_isshrstr(&n->i_key) && lv_tsvalue(&n->i_key) == ks, 1)) return &n->i_val;
    }
    const lua_Value* v = lv_table_getshortstr(t, ks);
    if (v != lua_nilobject) {
        size_t found = static_cast<size_t>(reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(t->node));
        if (found <= UINT32_MAX) *hint = static_cast<uint32_t>(found);
    }
    return v;
}
// t[b] for a boolean key, whose main position is node b.
inline const lua_Value* lv_table_getbool(const lua_Table* t, int b) {
    const lua_Node* n = t->node + (static_cast<uint32_t>(b) & ((1u << t->lsizenode) - 1u));
    for (;;) {
        const lua_Value* k = &n->i_key;
        if (lv_rawtt(k) == LV_BOOLEAN && lv_bvalue(k) == b) return &n->i_val;
        int nx = n->next;
        if (nx == 0) return lua_nilobject;
        n += nx;
    }
}
// t[key] for a key whose main position comes from the address it holds: a light userdata, or a
// collectable value other than a string (a table, a full userdata, a closure, a thread).
inline const lua_Value* lv_table_getbyaddress(const lua_Table* t, const lua_Value* key) {
    const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lv_pvalue(key)) & 0xffffffffu);
    const lua_Node* n = t->node + h % (((1u << t->lsizenode) - 1u) | 1u);
    for (;;) {
        const lua_Value* k = &n->i_key;
        if (lv_rawtt(k) == lv_rawtt(key) && lv_pvalue(k) == lv_pvalue(key)) return &n->i_val;
        int nx = n->next;
        if (nx == 0) return lua_nilobject;
        n += nx;
    }
}
inline const lua_Value* lv_table_getint(lua_Table* t, lua_Integer key) {
    if (static_cast<lua_Unsigned>(key) - 1u < t->sizearray) return &t->array[key - 1];
    return lua_table_getint(t, key);
}
// lv_table_getint with the hash part looked at in place too (for the API's integer reads; the
// interpreter keeps the shorter form).
inline const lua_Value* lv_table_getintinplace(const lua_Table* t, lua_Integer key) {
    if (static_cast<lua_Unsigned>(key) - 1u < t->sizearray) return &t->array[key - 1];
    const lua_Node* n = t->node + static_cast<int>(static_cast<lua_Unsigned>(key) & ((1u << t->lsizenode) - 1u));
    for (;;) {
        const lua_Value* k = &n->i_key;
        if (lv_isinteger(k) && lv_ival(k) == key) return &n->i_val;
        int nx = n->next;
        if (nx == 0) return lua_nilobject;
        n += nx;
    }
}
inline const lua_Value* lv_table_get(lua_Table* t, const lua_Value* key) {
    if (lv_isshrstr(key)) return lv_table_getshortstr(t, lv_tsvalue(key));
    if (lv_isinteger(key)) return lv_table_getint(t, lv_ival(key));
    return lua_table_get(t, key);
}

// Writable slot of an existing key (the result of a lookup), or nullptr when absent.
inline lua_Value* lv_tableslot(const lua_Value* v) {
    return v == lua_nilobject ? nullptr : const_cast<lua_Value*>(v);
}
