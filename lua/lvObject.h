// Values and object records of the script VM.
//
// Every record here is byte-packed: a value is 8 bytes of payload followed by a 1-byte tag, so
// every array of values (stack, table array part, constants, native-closure upvalues) has a
// stride of 9 bytes. Payloads are read and written through memcpy so that no access depends on
// alignment; on x86-64 these compile to plain (unaligned) loads and stores.
#pragma once

#include "lvLua.h"

#include <cstdarg>
#include <cstring>

// ---- tags ---------------------------------------------------------------------------------------
// bits 0-3 basic type, bits 4-5 variant, bit 6 collectable.
inline constexpr uint8_t LV_COLLECTABLE = 0x40;
inline constexpr uint8_t LV_NIL = 0x00;
inline constexpr uint8_t LV_BOOLEAN = 0x01;
inline constexpr uint8_t LV_LIGHTUD = 0x02;
inline constexpr uint8_t LV_NUMFLT = 0x03;
inline constexpr uint8_t LV_NUMINT = 0x13;
inline constexpr uint8_t LV_SHRSTR = 0x04;   // object tag; value tag is | LV_COLLECTABLE
inline constexpr uint8_t LV_LNGSTR = 0x14;
inline constexpr uint8_t LV_TABLE = 0x05;
inline constexpr uint8_t LV_LCL = 0x06;      // script closure
inline constexpr uint8_t LV_LCF = 0x16;      // light native function (not collectable)
inline constexpr uint8_t LV_CCL = 0x26;      // native closure
inline constexpr uint8_t LV_USERDATA = 0x07;
inline constexpr uint8_t LV_THREAD = 0x08;
inline constexpr uint8_t LV_PROTO = 0x09;    // internal basic type 9
inline constexpr uint8_t LV_DEADKEY = 10;    // internal basic type 10: dead key in a table node

inline constexpr int LUA_TPROTO = 9;
inline constexpr int LUA_TDEADKEY = 10;

typedef uint32_t lua_Instruction;
struct lua_XInstr;

struct lua_Table;
struct lua_String;
struct lua_Udata;
struct lua_LClosure;
struct lua_CClosure;
struct lua_Proto;
struct lua_UpVal;

#pragma pack(push, 1)

struct lua_GCHeader {
    lua_GCHeader* next;
    uint8_t tt;       // object tag without the collectable bit
    uint8_t marked;   // bit0 white A, bit1 white B, bit2 black, bit3 finalizer lists
};

// One tagged value, 9 bytes. Use the lv_* accessors below, never the raw bytes.
struct lua_Value {
    unsigned char payload_[8];
    uint8_t tt_;
};

struct lua_String : lua_GCHeader {
    uint8_t extra;    // short: reserved-word number; long: 1 once hashed
    uint8_t shrlen;   // length of a short string
    uint32_t hash;    // long string: the seed until hashed
    union {
        size_t lnglen;          // long string length
        lua_String* hnext;      // short string: next in its string-table bucket
    } u;
    // the bytes follow, then one zero byte
};

struct lua_Udata : lua_GCHeader {
    uint8_t ttuv_;              // tag of the user value
    lua_Table* metatable;
    size_t len;
    unsigned char user_[8];     // payload of the user value
    // Objects start 8-aligned; this keeps the block behind the header 8-aligned too, so native
    // records (points, pstrs, the records of stock modules) can be used in place.
    unsigned char pad_[5];
    // the block follows
};

struct lua_Node {
    lua_Value i_val;
    lua_Value i_key;
    int32_t next;               // offset in nodes to the next node of the chain, 0 at the end
};

struct lua_Table : lua_GCHeader {
    uint8_t flags;              // bit e: metamethod e (0..5) known absent
    uint8_t lsizenode;
    uint32_t sizearray;
    lua_Value* array;
    lua_Node* node;
    lua_Node* lastfree;
    lua_Table* metatable;
    lua_GCHeader* gclist;
};

struct lua_LClosure : lua_GCHeader {
    uint8_t nupvalues;
    lua_GCHeader* gclist;
    lua_Proto* p;
    // nupvalues lua_UpVal* follow (lv_lclupval / lv_setlclupval)
};

struct lua_CClosure : lua_GCHeader {
    uint8_t nupvalues;
    lua_GCHeader* gclist;
    lua_CFunction f;
    // nupvalues lua_Value follow (lv_cclupval)
};

struct lua_LocVar {
    lua_String* varname;
    int32_t startpc;
    int32_t endpc;
};

struct lua_Upvaldesc {
    lua_String* name;
    uint8_t instack;
    uint8_t idx;
};

// A frame of a fixed-parameter function may start up to this many slots above its arguments
// (moved where its registers least straddle cache lines, see lua_func_buildxcode).
inline constexpr int LV_FRAMESHIFT_MAX = 15;

struct lua_Proto : lua_GCHeader {
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
    int32_t sizeupvalues;
    int32_t sizek;
    int32_t sizecode;
    int32_t sizelineinfo;
    int32_t sizep;
    int32_t sizelocvars;
    int32_t linedefined;
    int32_t lastlinedefined;
    lua_Value* k;
    lua_Instruction* code;
    lua_Proto** p;
    int32_t* lineinfo;
    lua_LocVar* locvars;
    lua_Upvaldesc* upvalues;
    lua_LClosure* cache;
    lua_String* source;
    lua_GCHeader* gclist;
    // The interpreter's copy of code (lua_func_buildxcode), made when a frame of the function
    // first starts (lua_func_ensurexcode); null until then.
    lua_XInstr* xcode;
    // Made with xcode for the interpreter's call instruction: the B operand of a call that
    // passes just the fixed parameters (numparams + 1; 0xFFFF for vararg functions, which no
    // call matches), the frame's size and what such a call's frame reaches past the function's
    // slot, both in bytes.
    uint16_t callargs;
    uint32_t framebytes;
    uint32_t callreach;
};

#pragma pack(pop)

static_assert(sizeof(lua_Value) == 9);
static_assert(sizeof(lua_GCHeader) == 10);
static_assert(sizeof(lua_String) == 24);
static_assert(sizeof(lua_Udata) == 40);
static_assert(sizeof(lua_Node) == 22);
static_assert(sizeof(lua_Table) == 56);
static_assert(sizeof(lua_LClosure) == 27);
static_assert(sizeof(lua_CClosure) == 27);
static_assert(sizeof(lua_LocVar) == 16);
static_assert(sizeof(lua_Upvaldesc) == 10);
static_assert(alignof(lua_Value) == 1);

// Upvalue cell of script closures; not collectable, natural layout.
struct lua_UpVal {
    lua_Value* v;               // stack slot while open, &u.value once closed
    uint64_t refcount;
    union {
        struct {
            lua_UpVal* next;    // next open upvalue of the thread (decreasing level)
            int touched;
        } open;
        lua_Value value;
    } u;
};

inline bool lv_upisopen(const lua_UpVal* uv) { return uv->v != &uv->u.value; }

// ---- shared read-only objects -------------------------------------------------------------------
extern const lua_Value lua_nilobject_;        // returned by lookups that find nothing
#define lua_nilobject (&lua_nilobject_)
extern const char* const lua_typenames_[12];  // index type + 1 ("no value" .. "proto")

// ---- value accessors --------------------------------------------------------------------------
inline uint8_t lv_rawtt(const lua_Value* o) { return o->tt_; }
inline int lv_ttnov(const lua_Value* o) { return o->tt_ & 0x0F; }            // basic type
inline int lv_ttvariant(const lua_Value* o) { return o->tt_ & 0x3F; }        // type + variant
inline bool lv_checktag(const lua_Value* o, uint8_t t) { return o->tt_ == t; }
inline bool lv_iscollectable(const lua_Value* o) { return (o->tt_ & LV_COLLECTABLE) != 0; }

inline bool lv_isnil(const lua_Value* o) { return o->tt_ == LV_NIL; }
inline bool lv_isboolean(const lua_Value* o) { return o->tt_ == LV_BOOLEAN; }
inline bool lv_isinteger(const lua_Value* o) { return o->tt_ == LV_NUMINT; }
inline bool lv_isfloat(const lua_Value* o) { return o->tt_ == LV_NUMFLT; }
inline bool lv_isnumber(const lua_Value* o) { return lv_ttnov(o) == LUA_TNUMBER; }
inline bool lv_isstring(const lua_Value* o) { return lv_ttnov(o) == LUA_TSTRING; }
inline bool lv_isshrstr(const lua_Value* o) { return o->tt_ == (LV_SHRSTR | LV_COLLECTABLE); }
inline bool lv_islngstr(const lua_Value* o) { return o->tt_ == (LV_LNGSTR | LV_COLLECTABLE); }
inline bool lv_istable(const lua_Value* o) { return o->tt_ == (LV_TABLE | LV_COLLECTABLE); }
inline bool lv_isfunction(const lua_Value* o) { return lv_ttnov(o) == LUA_TFUNCTION; }
inline bool lv_isLclosure(const lua_Value* o) { return o->tt_ == (LV_LCL | LV_COLLECTABLE); }
inline bool lv_isCclosure(const lua_Value* o) { return o->tt_ == (LV_CCL | LV_COLLECTABLE); }
inline bool lv_islcf(const lua_Value* o) { return o->tt_ == LV_LCF; }
inline bool lv_isfulluserdata(const lua_Value* o) { return o->tt_ == (LV_USERDATA | LV_COLLECTABLE); }
inline bool lv_islightuserdata(const lua_Value* o) { return o->tt_ == LV_LIGHTUD; }
inline bool lv_isthread(const lua_Value* o) { return o->tt_ == (LV_THREAD | LV_COLLECTABLE); }
inline bool lv_isdeadkey(const lua_Value* o) { return o->tt_ == LV_DEADKEY; }

template <class T> inline T lv_load_(const unsigned char* p) { T v; std::memcpy(&v, p, sizeof v); return v; }
template <class T> inline void lv_store_(unsigned char* p, T v) { std::memcpy(p, &v, sizeof v); }

inline lua_Integer lv_ival(const lua_Value* o) { return lv_load_<lua_Integer>(o->payload_); }
inline lua_Number lv_fltval(const lua_Value* o) { return lv_load_<lua_Number>(o->payload_); }
inline lua_Number lv_nvalue(const lua_Value* o) {
    return lv_isinteger(o) ? static_cast<lua_Number>(lv_ival(o)) : lv_fltval(o);
}
inline lua_GCHeader* lv_gcvalue(const lua_Value* o) { return lv_load_<lua_GCHeader*>(o->payload_); }
inline void* lv_pvalue(const lua_Value* o) { return lv_load_<void*>(o->payload_); }
inline lua_CFunction lv_fvalue(const lua_Value* o) { return lv_load_<lua_CFunction>(o->payload_); }
inline int lv_bvalue(const lua_Value* o) { return lv_load_<int32_t>(o->payload_); }
inline lua_String* lv_tsvalue(const lua_Value* o) { return static_cast<lua_String*>(lv_gcvalue(o)); }
inline lua_Udata* lv_uvalue(const lua_Value* o) { return static_cast<lua_Udata*>(lv_gcvalue(o)); }
inline lua_Table* lv_hvalue(const lua_Value* o) { return static_cast<lua_Table*>(lv_gcvalue(o)); }
inline lua_LClosure* lv_clLvalue(const lua_Value* o) { return static_cast<lua_LClosure*>(lv_gcvalue(o)); }
inline lua_CClosure* lv_clCvalue(const lua_Value* o) { return static_cast<lua_CClosure*>(lv_gcvalue(o)); }
// lv_thvalue / lv_setthvalue are in lvState.h (lua_State must be complete).

// nil and false are false; everything else is true.
inline bool lv_isfalse(const lua_Value* o) { return o->tt_ == LV_NIL || (o->tt_ == LV_BOOLEAN && lv_bvalue(o) == 0); }

inline void lv_settt(lua_Value* o, uint8_t t) { o->tt_ = t; }
inline void lv_setnil(lua_Value* o) { o->tt_ = LV_NIL; }
inline void lv_setival(lua_Value* o, lua_Integer i) { lv_store_(o->payload_, i); o->tt_ = LV_NUMINT; }
inline void lv_setfltval(lua_Value* o, lua_Number n) { lv_store_(o->payload_, n); o->tt_ = LV_NUMFLT; }
inline void lv_chgival(lua_Value* o, lua_Integer i) { lv_store_(o->payload_, i); }
inline void lv_chgfltval(lua_Value* o, lua_Number n) { lv_store_(o->payload_, n); }
// The whole payload in one store: the int 0 or 1, then four zero bytes.
inline void lv_setbval(lua_Value* o, int b) {
    lv_store_(o->payload_, static_cast<uint64_t>(b != 0));
    o->tt_ = LV_BOOLEAN;
}
inline void lv_setpvalue(lua_Value* o, void* p) { lv_store_(o->payload_, p); o->tt_ = LV_LIGHTUD; }
inline void lv_setfvalue(lua_Value* o, lua_CFunction f) { lv_store_(o->payload_, f); o->tt_ = LV_LCF; }
// Any collectable object: the value tag is the object's tag plus the collectable bit.
inline void lv_setgcovalue(lua_Value* o, lua_GCHeader* gc) {
    lv_store_(o->payload_, gc);
    o->tt_ = static_cast<uint8_t>(gc->tt | LV_COLLECTABLE);
}
inline void lv_setsvalue(lua_Value* o, lua_String* s) { lv_setgcovalue(o, s); }
inline void lv_sethvalue(lua_Value* o, lua_Table* t) { lv_setgcovalue(o, t); }
inline void lv_setuvalue(lua_Value* o, lua_Udata* u) { lv_setgcovalue(o, u); }
inline void lv_setclLvalue(lua_Value* o, lua_LClosure* c) { lv_setgcovalue(o, c); }
inline void lv_setclCvalue(lua_Value* o, lua_CClosure* c) { lv_setgcovalue(o, c); }
inline void lv_setobj(lua_Value* dst, const lua_Value* src) { std::memcpy(dst, src, sizeof(lua_Value)); }

inline const char* lv_typename(int t) { return lua_typenames_[t + 1]; }
inline const char* lv_objtypename(const lua_Value* o) { return lv_typename(lv_ttnov(o)); }

// ---- object helpers ---------------------------------------------------------------------------
inline char* lv_getstr(lua_String* s) { return reinterpret_cast<char*>(s) + sizeof(lua_String); }
inline const char* lv_getstr(const lua_String* s) { return reinterpret_cast<const char*>(s) + sizeof(lua_String); }
inline const char* lv_svalue(const lua_Value* o) { return lv_getstr(lv_tsvalue(o)); }
inline size_t lv_tsslen(const lua_String* s) { return s->tt == LV_SHRSTR ? s->shrlen : s->u.lnglen; }
inline size_t lv_vslen(const lua_Value* o) { return lv_tsslen(lv_tsvalue(o)); }

inline unsigned char* lv_getudatamem(lua_Udata* u) { return reinterpret_cast<unsigned char*>(u) + sizeof(lua_Udata); }
inline void lv_setuservalue(lua_Udata* u, const lua_Value* o) { std::memcpy(u->user_, o->payload_, 8); u->ttuv_ = o->tt_; }
inline void lv_getuservalue(const lua_Udata* u, lua_Value* o) { std::memcpy(o->payload_, u->user_, 8); o->tt_ = u->ttuv_; }

inline lua_UpVal* lv_lclupval(const lua_LClosure* c, int i) {
    return lv_load_<lua_UpVal*>(reinterpret_cast<const unsigned char*>(c) + sizeof(lua_LClosure) + sizeof(lua_UpVal*) * i);
}
inline void lv_setlclupval(lua_LClosure* c, int i, lua_UpVal* uv) {
    lv_store_(reinterpret_cast<unsigned char*>(c) + sizeof(lua_LClosure) + sizeof(lua_UpVal*) * i, uv);
}
inline lua_Value* lv_cclupval(lua_CClosure* c, int i) {
    return reinterpret_cast<lua_Value*>(reinterpret_cast<unsigned char*>(c) + sizeof(lua_CClosure)) + i;
}
inline size_t lv_sizeLclosure(int n) { return sizeof(lua_LClosure) + sizeof(lua_UpVal*) * n; }
inline size_t lv_sizeCclosure(int n) { return sizeof(lua_CClosure) + sizeof(lua_Value) * n; }

// ---- small services ---------------------------------------------------------------------------
int lua_obj_ceillog2(unsigned int x);
int lua_obj_int2fb(unsigned int x);
int lua_obj_fb2int(int x);
// The same inline, for the interpreter's table constructor.
inline int lv_fb2int(int x) { return (x < 8) ? x : ((x & 7) + 8) << ((x >> 3) - 1); }
int lua_obj_utf8esc(char* buff, unsigned long x);   // buffer of 8 bytes, written from its end

const char* lua_obj_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_obj_pushfstring(lua_State* L, const char* fmt, ...);
void lua_obj_pushstr(lua_State* L, const char* str, size_t l);
void lua_obj_chunkid(char* out, const char* source, size_t bufflen);   // bufflen is LUA_IDSIZE

// Numeral reading/printing and constant arithmetic (lua_obj_str2num, lua_obj_tostring,
// lua_obj_arith ...) live in lvNumber.h.
