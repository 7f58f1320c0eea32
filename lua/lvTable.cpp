// Tables: array part for dense integer keys, hash part with chained scatter (Brent's variation).
#include "lvTable.h"

#include "lvDebug.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvState.h"
#include "lvString.h"

#include <climits>
#include <cmath>

// Stores and finds table entries, choosing between the array and hash parts by key. Lookups return
// a pointer to the value's slot, or lua_nilobject when the key has none; lua_table_set builds on
// that and calls lua_table_newkey for a missing key. When no free node is left, rehash counts the
// keys in use, picks new sizes and has lua_table_resize reinsert the entries, so slot pointers do
// not survive an insertion. Float keys with an exact integer value are turned into integers on
// each path, which keeps 3.0 and 3 one key. This node stands in for an empty hash part, so lookups
// need no null check.
lua_Node lua_dummynode_ = {{{0, 0, 0, 0, 0, 0, 0, 0}, LV_NIL}, {{0, 0, 0, 0, 0, 0, 0, 0}, LV_NIL}, 0};

namespace {

constexpr unsigned int kMaxASize = 1u << LV_MAXABITS;

inline unsigned int sizemask(const lua_Table* t) { return (1u << t->lsizenode) - 1u; }

inline lua_Node* hashpow2(const lua_Table* t, uint32_t h) { return lv_gnode(t, static_cast<int>(h & sizemask(t))); }
// The divisor is made odd because addresses tend to be multiples of a power of two, which a mask
// would crowd into few nodes. With 8 nodes it is 7, so node 7 is nobody's main position and fills
// only through collisions; with 1 node it is 1, not 0.
inline lua_Node* hashmod(const lua_Table* t, uint32_t h) { return lv_gnode(t, static_cast<int>(h % (sizemask(t) | 1u))); }
inline lua_Node* hashint(const lua_Table* t, lua_Integer i) {
    return lv_gnode(t, static_cast<int>(static_cast<lua_Unsigned>(i) & sizemask(t)));
}
inline lua_Node* hashpointer(const lua_Table* t, const void* p) {
    return hashmod(t, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) & 0xffffffffu));
}

uint32_t hashfloat(lua_Number n) {
    int e;
    // frexp gives a fraction below 1 in magnitude, scaled here by 2^31: 0.5 becomes 2^30 with
    // exponent 0, so its hash is 1073741824.
    n = std::frexp(n, &e) * -static_cast<lua_Number>(INT_MIN);
    // Infinities and NaN fail this range test and hash to 0; converting them to an integer would
    // be undefined. The test is written so that NaN comes out false.
    if (!(n >= static_cast<lua_Number>(INT64_MIN) && n < -static_cast<lua_Number>(INT64_MIN))) return 0;
    uint32_t u = static_cast<uint32_t>(e) + static_cast<uint32_t>(static_cast<int64_t>(n));
    return u <= static_cast<uint32_t>(INT_MAX) ? u : ~u;
}

// Raw equality of a node key with a (normalised) key.
inline bool equalkey(const lua_Value* k, const lua_Value* nk) {
    // The raw tags must match first, so an integer never equals a float here; callers convert
    // floats with an exact integer value beforehand.
    if (lv_rawtt(k) != lv_rawtt(nk)) return false;
    switch (lv_rawtt(k)) {
    case LV_NIL: return true;
    case LV_BOOLEAN: return lv_bvalue(k) == lv_bvalue(nk);
    case LV_NUMINT: return lv_ival(k) == lv_ival(nk);
    case LV_NUMFLT: return lv_fltval(k) == lv_fltval(nk);
    // Long strings are not interned, so two objects may hold the same bytes and need comparing by
    // content.
    case LV_LNGSTR | LV_COLLECTABLE: return lua_str_eqlong(lv_tsvalue(k), lv_tsvalue(nk)) != 0;
    default: return std::memcmp(k->payload_, nk->payload_, 8) == 0;
    }
}

// Exact float-to-integer conversion used for keys.
inline bool keyfloat2int(lua_Number n, lua_Integer* out) {
    return lua_num_flttointeger(n, out, LV_F2I_EXACT);
}

unsigned int arrayindex(const lua_Value* key) {
    if (lv_isinteger(key)) {
        lua_Integer k = lv_ival(key);
        // Returns 0 for a key that cannot live in an array part, which is unambiguous because
        // array keys start at 1.
        if (0 < k && static_cast<lua_Unsigned>(k) <= kMaxASize) return static_cast<unsigned int>(k);
    }
    return 0;
}

}  // namespace

lua_Node* lua_table_mainposition(const lua_Table* t, const lua_Value* key) {
    switch (lv_rawtt(key)) {
    case LV_NUMINT: return hashint(t, lv_ival(key));
    case LV_NUMFLT: return hashmod(t, hashfloat(lv_fltval(key)));
    case LV_SHRSTR | LV_COLLECTABLE: return hashpow2(t, lv_tsvalue(key)->hash);
    // A long string's hash is obtained through lua_str_hashlong rather than read straight from the
    // field as for short strings.
    case LV_LNGSTR | LV_COLLECTABLE: return hashpow2(t, lua_str_hashlong(lv_tsvalue(key)));
    case LV_BOOLEAN: return hashpow2(t, static_cast<uint32_t>(lv_bvalue(key)));
    case LV_LIGHTUD: return hashpointer(t, lv_pvalue(key));
    case LV_LCF: return hashpointer(t, reinterpret_cast<const void*>(lv_fvalue(key)));
    default: return hashpointer(t, lv_gcvalue(key));
    }
}

const lua_Value* lua_table_getint(lua_Table* t, lua_Integer key) {
    return lv_table_getintinplace(t, key);
}

const lua_Value* lua_table_getshortstr(lua_Table* t, lua_String* key) {
    return lv_table_getshortstr(t, key);
}

static const lua_Value* getgeneric(lua_Table* t, const lua_Value* key) {
    lua_Node* n = lua_table_mainposition(t, key);
    for (;;) {
        // Links are offsets relative to the current node, and 0 ends the chain.
        if (equalkey(key, lv_gkey(n))) return lv_gval(n);
        int nx = n->next;
        if (nx == 0) return lua_nilobject;
        n += nx;
    }
}

const lua_Value* lua_table_getstr(lua_Table* t, lua_String* key) {
    if (key->tt == LV_SHRSTR) return lua_table_getshortstr(t, key);
    lua_Value ko;
    lv_setsvalue(&ko, key);
    return getgeneric(t, &ko);
}

const lua_Value* lua_table_get(lua_Table* t, const lua_Value* key) {
    switch (lv_rawtt(key)) {
    case LV_SHRSTR | LV_COLLECTABLE: return lua_table_getshortstr(t, lv_tsvalue(key));
    case LV_NUMINT: return lua_table_getint(t, lv_ival(key));
    case LV_NIL: return lua_nilobject;
    case LV_NUMFLT: {
        lua_Integer k;
        if (keyfloat2int(lv_fltval(key), &k)) return lua_table_getint(t, k);
        // NaN can never be stored as a key, so reading it gives nil, while lua_table_newkey raises
        // an error for it.
        if (std::isnan(lv_fltval(key))) return lua_nilobject;
        return getgeneric(t, key);
    }
    // Booleans and light userdata (the socket records' keys) hash and compare in place.
    case LV_BOOLEAN: return lv_table_getbool(t, lv_bvalue(key));
    case LV_LIGHTUD: return lv_table_getbyaddress(t, key);
    default: return getgeneric(t, key);
    }
}

// ---- sizing ----------------------------------------------------------------------------------

// Grows the array part to size slots: in the slots of its own while they have the room,
// else in a vector of its own (the table's slots stay unused from then on).
static void setarrayvector(lua_State* L, lua_Table* t, unsigned int size) {
    lua_Value* a;
    if (!lv_arrayinownslots(t)) {
        // Only an array part that was allocated on its own may go to the reallocator; slots inside
        // the table's block are not a separate allocation.
        a = lua_mem_reallocvector<lua_Value>(L, t->array, t->sizearray, size);
    } else if (size <= lv_ownslotcount(t)) {
        a = t->array;
    } else {
        a = lua_mem_newvector<lua_Value>(L, size);
        std::memcpy(a, t->array, static_cast<size_t>(t->sizearray) * sizeof(lua_Value));
    }
    // The added slots hold garbage until cleared, so this comes before the new size is published.
    for (unsigned int i = t->sizearray; i < size; i++) lv_setnil(&a[i]);
    t->array = a;
    t->sizearray = size;
}

static void setnodevector(lua_State* L, lua_Table* t, unsigned int size) {
    if (size == 0) {
        // A null lastfree is what marks the shared node, so it is never written or freed, and
        // lsizenode 0 lets lookups mask to node 0.
        t->node = lua_dummynode;
        t->lsizenode = 0;
        t->lastfree = nullptr;
        return;
    }
    int lsize = lua_obj_ceillog2(size);
    if (lsize > LV_MAXHBITS) lua_debug_runerror(L, "table overflow");
    // The node count is rounded up to a power of two, as the masks require: a request for 5 gives
    // 8.
    size = 1u << lsize;
    lua_Node* nodes = lua_mem_newvector<lua_Node>(L, size);
    for (unsigned int i = 0; i < size; i++) {
        nodes[i].next = 0;
        lv_setnil(&nodes[i].i_key);
        lv_setnil(&nodes[i].i_val);
    }
    t->node = nodes;
    t->lsizenode = static_cast<uint8_t>(lsize);
    // Starts one past the end, since getfreepos decrements before it looks.
    t->lastfree = nodes + size;
}

void lua_table_resize(lua_State* L, lua_Table* t, unsigned int nasize, unsigned int nhsize) {
    unsigned int oldasize = t->sizearray;
    int oldhsize = lv_isdummy(t) ? 0 : lv_sizenode(t);
    lua_Node* nold = t->node;
    // Growth comes before the reinsertion so that integer keys from the old nodes can move into
    // the array; shrinking has to wait until the new nodes exist to take the values cut off.
    if (nasize > oldasize) setarrayvector(L, t, nasize);
    setnodevector(L, t, nhsize);
    if (nasize < oldasize) {
        // The size is lowered first so that lua_table_setint no longer finds these keys in the
        // array and puts them in the hash part. The values beyond the new size stay readable until
        // the block is shrunk below.
        t->sizearray = nasize;
        for (unsigned int i = nasize; i < oldasize; i++)
            if (!lv_isnil(&t->array[i])) lua_table_setint(L, t, static_cast<lua_Integer>(i) + 1, &t->array[i]);
        if (!lv_arrayinownslots(t)) t->array = lua_mem_reallocvector<lua_Value>(L, t->array, oldasize, nasize);
    }
    for (int j = oldhsize - 1; j >= 0; j--) {
        lua_Node* old = nold + j;
        // Nodes with a nil value are dropped here, which is how removed keys finally give up their
        // space.
        if (!lv_isnil(lv_gval(old))) lv_setobj(lua_table_set(L, t, lv_gkey(old)), lv_gval(old));
    }
    if (oldhsize > 0) {
        lua_mem_freearray(L, nold, static_cast<size_t>(oldhsize));
        G(L)->keyepoch++;   // entries moved: see lua_MethodHint
    }
}

void lua_table_resizearray(lua_State* L, lua_Table* t, unsigned int nasize) {
    if (lv_table_growinown(t, nasize)) return;
    // The shared node counts as size 1, so an empty hash part has to be passed as 0 or a real node
    // would be allocated.
    unsigned int nsize = lv_isdummy(t) ? 0 : static_cast<unsigned int>(lv_sizenode(t));
    lua_table_resize(L, t, nasize, nsize);
}

// Picks the largest power of two n such that more than n/2 of the slots 1..n would be used.
// nums[i] counts the keys in (2^(i-1), 2^i], and *pna goes in as the number of candidates and
// comes out as the number that go to the array. Keys 1, 2, 3 and 5 give size 4 with 3 keys in the
// array, and 5 goes to the hash part.
static unsigned int computesizes(unsigned int nums[], unsigned int* pna) {
    unsigned int a = 0, na = 0, optimal = 0;
    unsigned int twotoi = 1;
    // Stops once even all the candidates could not fill more than half of twotoi, or when twotoi
    // wraps to 0 after 2^31.
    for (int i = 0; twotoi > 0 && *pna > twotoi / 2; i++, twotoi *= 2) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a > twotoi / 2) {
                optimal = twotoi;
                na = a;
            }
        }
    }
    *pna = na;
    return optimal;
}

static int countint(const lua_Value* key, unsigned int* nums) {
    unsigned int k = arrayindex(key);
    if (k != 0) {
        // The rounded-up logarithm selects the slice: key 4 counts in nums[2], key 5 in nums[3].
        nums[lua_obj_ceillog2(k)]++;
        return 1;
    }
    return 0;
}

static unsigned int numusearray(const lua_Table* t, unsigned int* nums) {
    unsigned int ause = 0, i = 1;
    unsigned int ttlg = 1;
    for (int lg = 0; lg <= LV_MAXABITS; lg++, ttlg *= 2) {
        unsigned int lc = 0, lim = ttlg;
        // The last slice is cut to the array's real size, which need not be a power of two.
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        for (; i <= lim; i++)
            if (!lv_isnil(&t->array[i - 1])) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

static int numusehash(const lua_Table* t, unsigned int* nums, unsigned int* pna) {
    int totaluse = 0, ause = 0;
    int i = lv_sizenode(t);
    while (i--) {
        lua_Node* n = &t->node[i];
        if (!lv_isnil(lv_gval(n))) {
            ause += countint(lv_gkey(n), nums);
            totaluse++;
        }
    }
    *pna += static_cast<unsigned int>(ause);
    return totaluse;
}

static void rehash(lua_State* L, lua_Table* t, const lua_Value* ek) {
    unsigned int nums[LV_MAXABITS + 1] = {};
    unsigned int na = numusearray(t, nums);
    unsigned int totaluse = na;
    totaluse += static_cast<unsigned int>(numusehash(t, nums, &na));
    // The key being inserted is not in the table yet but is counted, so that the new sizes have a
    // place for it.
    na += static_cast<unsigned int>(countint(ek, nums));
    totaluse++;
    unsigned int asize = computesizes(nums, &na);
    // Keys that did not make it into the array decide the hash size, with no spare room beyond the
    // rounding to a power of two.
    lua_table_resize(L, t, asize, totaluse - na);
}

// ---- insertion -------------------------------------------------------------------------------

lua_Table* lua_table_new(lua_State* L) {
    lua_Table* t = static_cast<lua_Table*>(lv_gc_newobj(L, LV_TABLE, sizeof(lua_Table)));
    t->metatable = nullptr;
    // A new table has no keys, so every absence bit can start set; bit 7 also marks a block
    // without slots of its own.
    t->flags = 0xFF;
    t->array = nullptr;
    t->sizearray = 0;
    t->gclist = nullptr;
    setnodevector(L, t, 0);
    return t;
}

lua_Table* lua_table_newsized(lua_State* L, unsigned int nasize, unsigned int room) {
    if (room == 0 || room > LV_OWNSLOTS_MAX) return lua_table_new(L);
    lua_Table* t = static_cast<lua_Table*>(
        lv_gc_newobj(L, LV_TABLE, LV_TABLE_SLOTSAT + static_cast<size_t>(room) * sizeof(lua_Value)));
    t->metatable = nullptr;
    // Bit 7 is clear, so the free routine computes the block's size from the slot count stored
    // behind the record.
    t->flags = static_cast<uint8_t>(0xFF & ~LV_TFLAG_BARE);
    const uint32_t count[2] = {room, 0};
    std::memcpy(reinterpret_cast<char*>(t) + sizeof(lua_Table), count, sizeof count);
    t->array = lv_ownslots(t);
    // Only the first nasize slots are cleared; the rest are set to nil when the array grows into
    // them. nasize must not exceed room.
    for (unsigned int i = 0; i < nasize; i++) lv_setnil(&t->array[i]);
    t->sizearray = nasize;
    t->gclist = nullptr;
    setnodevector(L, t, 0);
    return t;
}

void lua_table_free(lua_State* L, lua_Table* t) {
    lv_table_free(L, t);
}

static lua_Node* getfreepos(lua_Table* t) {
    if (!lv_isdummy(t)) {
        while (t->lastfree > t->node) {
            t->lastfree--;
            // Tests the key, not the value: a removed entry keeps its key and may still link a
            // chain. lastfree only moves down, so nodes it has passed are not offered again until
            // a rehash.
            if (lv_isnil(lv_gkey(t->lastfree))) return t->lastfree;
        }
    }
    return nullptr;
}

// Adds a key that must not be in the table yet and returns its slot for the caller to fill. Only
// the key gets a collector barrier here; storing the value, with whatever barrier it needs, is up
// to the caller.
lua_Value* lua_table_newkey(lua_State* L, lua_Table* t, const lua_Value* key) {
    lua_Value aux;
    if (lv_isnil(key)) lua_debug_runerror(L, "table index is nil");
    if (lv_isfloat(key)) {
        lua_Integer k;
        if (keyfloat2int(lv_fltval(key), &k)) {
            lv_setival(&aux, k);
            key = &aux;
        } else if (std::isnan(lv_fltval(key))) {
            lua_debug_runerror(L, "table index is NaN");
        }
    }
    lua_Node* mp = lua_table_mainposition(t, key);
    // A main position whose value is nil is reused in place with its next link untouched, so a
    // chain running through it stays whole.
    if (!lv_isnil(lv_gval(mp)) || lv_isdummy(t)) {
        lua_Node* f = getfreepos(t);
        if (f == nullptr) {
            rehash(L, t, key);
            // After the rehash the key may belong in the array part, so the whole set is repeated
            // rather than carrying on with the old nodes.
            return lua_table_set(L, t, key);
        }
        lua_Node* othern = lua_table_mainposition(t, lv_gkey(mp));
        if (othern != mp) {
            // The colliding node is out of its main position: move it to the free node.
            while (othern + othern->next != mp) othern += othern->next;
            othern->next = static_cast<int32_t>(f - othern);
            std::memcpy(static_cast<void*>(f), mp, sizeof(lua_Node));
            if (mp->next != 0) {
                // The copied link was relative to mp and has to be rebased: with mp at 5, next +2
                // and f at 3 it becomes 4, still reaching node 7.
                f->next += static_cast<int32_t>(mp - f);
                mp->next = 0;
            }
            lv_setnil(lv_gval(mp));
        } else {
            // The colliding node is in its own main position: the new key takes the free node.
            if (mp->next != 0)
                f->next = static_cast<int32_t>((mp + mp->next) - f);
            // The new node goes in right after the head, so the rest of the chain needs no change.
            mp->next = static_cast<int32_t>(f - mp);
            mp = f;
        }
    }
    lv_setobj(lv_gkey(mp), key);
    lua_gc_barrierback(L, t, key);
    G(L)->keyepoch++;   // a key appeared, another may have moved: see lua_MethodHint
    return lv_gval(mp);
}

lua_Value* lua_table_set(lua_State* L, lua_Table* t, const lua_Value* key) {
    const lua_Value* p = lua_table_get(t, key);
    // A found slot may hold nil; the comparison is with the address of lua_nilobject, so such a
    // slot is reused without an insertion.
    if (p != lua_nilobject) return const_cast<lua_Value*>(p);
    return lua_table_newkey(L, t, key);
}

void lua_table_setint(lua_State* L, lua_Table* t, lua_Integer key, const lua_Value* value) {
    const lua_Value* p = lua_table_getint(t, key);
    lua_Value* cell;
    if (p != lua_nilobject) {
        cell = const_cast<lua_Value*>(p);
    } else {
        lua_Value k;
        lv_setival(&k, key);
        cell = lua_table_newkey(L, t, &k);
    }
    lv_setobj(cell, value);
}

// ---- border and traversal --------------------------------------------------------------------

static lua_Unsigned unboundsearch(lua_Table* t, unsigned int j) {
    unsigned int i = j;
    j++;
    while (!lv_isnil(lua_table_getint(t, j))) {
        i = j;
        if (j > (1u << 30) - 1u) {
            // Pathological table: linear search.
            unsigned int k = 1;
            while (!lv_isnil(lua_table_getint(t, k))) k++;
            return k - 1;
        }
        j *= 2;
    }
    while (j - i > 1) {
        unsigned int m = (i + j) / 2;
        if (lv_isnil(lua_table_getint(t, m)))
            j = m;
        else
            i = m;
    }
    return i;
}

lua_Unsigned lua_table_getn(lua_Table* t) {
    unsigned int j = t->sizearray;
    // A nil last slot means that a border lies inside the array. With holes there may be several:
    // for x, nil, x, nil the search tests 2, then 1, and returns 1, although 3 is a border too.
    if (j > 0 && lv_isnil(&t->array[j - 1])) {
        unsigned int i = 0;
        while (j - i > 1) {
            unsigned int m = (i + j) / 2;
            if (lv_isnil(&t->array[m - 1]))
                j = m;
            else
                i = m;
        }
        return i;
    }
    if (lv_isdummy(t)) return j;
    return unboundsearch(t, j);
}

static unsigned int findindex(lua_State* L, lua_Table* t, const lua_Value* key) {
    // Nil starts a traversal; other keys give their position plus one, with the hash nodes
    // numbered after the array slots.
    if (lv_isnil(key)) return 0;
    lua_Value aux;
    if (lv_isfloat(key)) {
        lua_Integer k;
        if (keyfloat2int(lv_fltval(key), &k)) {
            lv_setival(&aux, k);
            key = &aux;
        }
    }
    unsigned int i = arrayindex(key);
    if (i != 0 && i <= t->sizearray) return i;
    lua_Node* n = lua_table_mainposition(t, key);
    for (;;) {
        const lua_Value* nk = lv_gkey(n);
        // A dead key is still matched by its payload, so a traversal can go on after the current
        // entry was cleared and its key collected.
        if (equalkey(key, nk) ||
            (lv_isdeadkey(nk) && lv_iscollectable(key) && std::memcmp(nk->payload_, key->payload_, 8) == 0)) {
            i = static_cast<unsigned int>(n - lv_gnode(t, 0));
            return (i + 1) + t->sizearray;
        }
        int nx = n->next;
        if (nx == 0) lua_debug_runerror(L, "invalid key to 'next'");
        n += nx;
    }
}

// Replaces key with the next key and writes the value to key + 1, so two stack slots are needed.
// An insertion during the traversal may rehash the table and change the order.
int lua_table_next(lua_State* L, lua_Table* t, lua_Value* key) {
    unsigned int i = findindex(L, t, key);
    for (; i < t->sizearray; i++) {
        if (!lv_isnil(&t->array[i])) {
            lv_setival(key, static_cast<lua_Integer>(i) + 1);
            lv_setobj(key + 1, &t->array[i]);
            return 1;
        }
    }
    // Turns the position into a node index: with 4 array slots, a key in node 2 gave 7, so the
    // scan resumes at node 3.
    for (i -= t->sizearray; static_cast<int>(i) < lv_sizenode(t); i++) {
        lua_Node* n = lv_gnode(t, static_cast<int>(i));
        if (!lv_isnil(lv_gval(n))) {
            lv_setobj(key, lv_gkey(n));
            lv_setobj(key + 1, lv_gval(n));
            return 1;
        }
    }
    return 0;
}
