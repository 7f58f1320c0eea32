// Script-state persistence: the writer and the reader of the persisted-value stream.
//
// Both directions walk with a stack of their own (vectors of frames) instead of native
// recursion, so a value nested 100,000 levels deep saves and loads on a small native stack.
//
// Both directions call scripts in the middle of the walk (permanents with an "__index",
// "__persist", "__write", rebuild closures, "__read"). Such code may reach the caller's frame
// through the debug library, so everything the walk must be able to trust lives in tables on a
// private thread that has no call frames (no script can name a value on it): the anchor table
// (index = reference number: every numbered object, prototypes included, so that nothing
// numbered is freed and its address reused while the walk runs) and, when reading, the work
// table (the values under construction, innermost last). The private thread itself sits at
// stack index 2 of the walk's frame; after every call into scripts the walk checks that it is
// still there and gives up without touching it otherwise.
//
// Writing keeps the chain of values being written on the script stack of the calling state
// (index 1 the save permanents, 2 the private thread, then the root and the values inside it,
// outermost first), which is also what an "__error_table__" entry records. Objects met are
// numbered in a native map (identity, long strings by contents).
//
// Reading keeps objects private until they are complete enough to be touched: a closure gets
// fresh upvalues at creation and its prototype once that is verified, before any script can
// run; a thread is created empty, its record is read and checked in full and then installed in
// one go.
#include "lvPersist.h"

#include "lauxlib.h"
#include "lua.h"
#include "lvChunk.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvOpcodes.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The base library's continuations (lvBaseLib.cpp).
extern const lua_KFunction lua_base_pcall_k;
extern const lua_KFunction lua_base_dofile_k;

namespace {

// ---- format --------------------------------------------------------------------------------

constexpr uint8_t kClsConst = 0x00, kClsNumber = 0x10, kClsString = 0x20, kClsRef = 0x30,
                  kClsLightUD = 0x40, kClsTable = 0x50, kClsUpval = 0x60, kClsUdata = 0x70,
                  kClsClosure = 0x80, kClsThread = 0x90, kClsProto = 0xA0, kClsPermInt = 0xB0,
                  kClsPermStr = 0xC0, kClsTableRebuild = 0xD0, kClsUdataRebuild = 0xE0,
                  kClsUdataCustom = 0xF0;
constexpr uint8_t kNil = 0x01, kTrue = 0x02, kFalse = 0x03, kPlaceholder = 0x04;
constexpr uint8_t kEnd = 0x13;   // the count -1

const char kFailed[] = "Failed";
const char kBadStream[] = "bad stream";
const char kTooDeep[] = "persisted value nested too deeply";
const char kNoMemory[] = "not enough memory";

// The VM's own continuations travel under these permanent keys, which both sides know: no
// permanents table needs to name them, and no script can substitute another function.
const char kPcallKey[] = "__vm_continuation:pcall";
const char kDofileKey[] = "__vm_continuation:dofile";

// Loaded threads may claim stack slots beyond the values they carry (frame headroom); all the
// threads of one load together get at most this many such slots.
constexpr int64_t kStackHeadroomBudget = int64_t(4) << 20;

// Prototypes nest as deeply as the compiler and the chunk loader allow.
constexpr int kMaxProtoDepth = LUAI_MAXCCALLS;

thread_local std::string t_lastError;

const char* KeepError(const char* msg) {
    if (msg == nullptr) return nullptr;
    if (msg == kFailed || msg == kBadStream || msg == kTooDeep || msg == kNoMemory || msg == t_lastError.c_str()) return msg;
    t_lastError.assign(msg);
    return t_lastError.c_str();
}

inline lua_Value* Slot(lua_State* L, int idx) { return L->ci->func + idx; }
inline int TopIndex(lua_State* L) { return static_cast<int>(L->top - (L->ci->func + 1)); }

// A float as the integer the format stores: floored, 0 when that has no 64-bit value.
lua_Integer FlooredInteger(const lua_Value* o) {
    if (lv_isinteger(o)) return lv_ival(o);
    lua_Number d = std::floor(lv_fltval(o));
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<lua_Integer>(d);
    return 0;
}

inline bool IsScalar(const lua_Value* o) {
    return lv_isnil(o) || lv_isboolean(o) || lv_isnumber(o);
}

// ---- the private thread ------------------------------------------------------------------------

// Stack of the private thread: [base slot, anchor table, work table].
struct Private {
    lua_State* th = nullptr;
    lua_Table* anchor = nullptr;
    lua_Table* work = nullptr;

    // Creates the thread and its tables and inserts the thread at stack index 2 of the current
    // frame, which must hold exactly one value.
    void Create(lua_State* L) {
        th = lua_newthread(L);
        lua_createtable(L, 1024, 0);
        lua_createtable(L, 64, 0);
        lv_setobj(th->top, L->top - 2);
        lv_setobj(th->top + 1, L->top - 1);
        th->top += 2;
        anchor = lv_hvalue(L->top - 2);
        work = lv_hvalue(L->top - 1);
        lua_pop(L, 2);
    }
    // Still at index 2 of the frame, with its stack as the walk left it.
    bool Intact(lua_State* L) const {
        const lua_Value* s = L->ci->func + 2;
        if (s >= L->top || !lv_isthread(s) || lv_thvalue(s) != th) return false;
        return th->status == LUA_OK && th->ci == &th->base_ci && th->top == th->stack + 3 &&
               lv_istable(th->stack + 1) && lv_hvalue(th->stack + 1) == anchor && lv_istable(th->stack + 2) &&
               lv_hvalue(th->stack + 2) == work;
    }
    // Lets go of everything the walk anchored.
    void Release(lua_State* L) {
        if (th == nullptr || !Intact(L)) return;
        lv_setnil(th->stack + 1);
        lv_setnil(th->stack + 2);
        th->top = th->stack + 1;
    }
};

// Stores v at array index i (0-based) of a private table, growing its array part.
void ArraySet(lua_State* L, lua_Table* t, size_t i, const lua_Value* v) {
    if (i >= t->sizearray) {
        if (i >= 0x7FFFFFF0u) lua_mem_toobig(L);
        size_t n = t->sizearray < 1024 ? 1024 : size_t(t->sizearray) * 2;
        if (n <= i) n = i + 1;
        if (n > 0x7FFFFFF0u) n = 0x7FFFFFF0u;
        lua_table_resizearray(L, t, static_cast<unsigned int>(n));
    }
    lv_setobj(&t->array[i], v);
    lua_gc_barrierback(L, t, v);
}

// ---- identity map of the writer -----------------------------------------------------------------

// Open addressing from an object's identity to its reference number. Long strings compare by
// contents, as they would as keys of a script table.
class RefMap
{
public:
    RefMap() { Rehash(1 << 12); }

    uint32_t Find(const void* key, bool longstr) const {
        size_t i = Hash(key, longstr) & m_mask;
        for (;;) {
            const Entry& e = m_slots[i];
            if (e.key == nullptr) return 0;
            if (Same(e.key, key, longstr)) return e.num;
            i = (i + 1) & m_mask;
        }
    }
    void Insert(const void* key, bool longstr, uint32_t num) {
        if ((m_count + 1) * 4 > m_slots.size() * 3) Rehash(m_slots.size() * 2);
        size_t i = Hash(key, longstr) & m_mask;
        while (m_slots[i].key != nullptr) i = (i + 1) & m_mask;
        m_slots[i] = Entry{key, num, longstr};
        m_count++;
    }

private:
    struct Entry {
        const void* key;
        uint32_t num;
        bool longstr;
    };
    static size_t Hash(const void* key, bool longstr) {
        if (longstr) return lua_str_hashlong(static_cast<lua_String*>(const_cast<void*>(key))) * size_t(0x9E3779B97F4A7C15ull);
        uint64_t k = reinterpret_cast<uintptr_t>(key);
        k ^= k >> 29;
        k *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(k ^ (k >> 32));
    }
    static bool Same(const void* a, const void* b, bool longstr) {
        if (a == b) return true;
        if (!longstr) return false;
        const lua_String* sa = static_cast<const lua_String*>(a);
        const lua_String* sb = static_cast<const lua_String*>(b);
        return sa->tt == LV_LNGSTR &&
               lua_str_eqlong(const_cast<lua_String*>(sa), const_cast<lua_String*>(sb)) != 0;
    }
    void Rehash(size_t n) {
        std::vector<Entry> old;
        old.swap(m_slots);
        m_slots.assign(n, Entry{nullptr, 0, false});
        m_mask = n - 1;
        m_count = 0;
        for (const Entry& e : old)
            if (e.key != nullptr) Insert(e.key, e.longstr, e.num);
    }

    std::vector<Entry> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

// Counted references on upvalue cells that the walk holds, dropped on every way out.
struct HeldUpvals {
    lua_State* L = nullptr;
    std::vector<lua_UpVal*> list;
    ~HeldUpvals() {
        for (lua_UpVal* uv : list) lua_gc_upvdeccount(L, uv);
    }
    // The slot is reserved first, so that a cell is never allocated without a place here.
    void Reserve() { list.reserve(list.size() + 1); }
    void Hold(lua_UpVal* uv) {
        uv->refcount++;
        list.push_back(uv);
    }
};

// Call frames of a thread as the format stores them: slot indexes and instruction indexes.
struct FrameRec {
    int64_t func = 0, top = 0, extra = 0, base = 0, pc = 0, olderr = 0;
    lua_KContext ctx = 0;
    lua_KFunction k = nullptr;
    int16_t nresults = 0;
    uint8_t callstatus = 0;
};

inline int64_t SlotOf(lua_State* th, const lua_Value* p) { return p - th->stack; }
inline int64_t SlotOfOffset(ptrdiff_t bytes) { return bytes / static_cast<ptrdiff_t>(sizeof(lua_Value)); }

// ================================================================================================
// Writer
// ================================================================================================

class Writer
{
public:
    Writer(lua_State* L, const lua_PersistIO* io) : L(L), m_io(io) { m_held.L = L; }
    ~Writer() = default;

    // Runs inside the protected call: stack [permanents, reference table, root].
    void Run();
    const char* Error() const { return m_error; }
    HeldUpvals& Held() { return m_held; }

private:
    enum Kind : uint8_t { kTable, kClosure, kProto, kUdataMeta, kUdataCustom, kThread };
    struct Frame {
        Kind kind;
        uint8_t phase = 0;
        uint8_t cls = 0;
        int32_t slot = 0;     // stack index of the object, 0 for prototypes
        int64_t i = 0, n = 0;
        void* p = nullptr;
    };
    struct ThreadSnap {
        lua_State* th = nullptr;
        int64_t stacksize = 0, nslots = 0, errfunc = 0, curextra = 0;
        uint8_t status = 0;
        std::vector<FrameRec> frames;
        std::vector<std::pair<int64_t, lua_UpVal*>> upvals;
    };

    // -- output
    void Flush();
    void Put(const void* p, size_t n);
    void Byte(uint8_t b) {
        if (m_error != nullptr) return;
        if (m_used == kBufSize) Flush();
        m_buf[m_used++] = b;
    }
    void Int(uint8_t cls, int64_t v);
    void Count(int64_t v) { Int(kClsNumber, v); }
    void Short(int64_t v) {
        uint16_t u = static_cast<uint16_t>(v);
        uint8_t b[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
        Put(b, 2);
    }
    void Bytes(const lua_String* s) {
        if (s == nullptr) {
            Count(0);
            return;
        }
        size_t n = lv_tsslen(s);
        Count(static_cast<int64_t>(n));
        Put(lv_getstr(s), n);
    }
    void Fail(const char* e) {
        if (m_error == nullptr) m_error = e;
    }

    // -- steps
    void Value();
    bool Scalar(const lua_Value* o);
    bool Reference(const lua_Value* o);
    bool ReferencePtr(const void* p);
    bool ReferenceProto(lua_Proto* p);
    void Anchor(const lua_Value* o);
    bool Permanent();
    void StringRecord(const lua_String* s) {
        Int(kClsString, static_cast<int64_t>(lv_tsslen(s)));
        Put(lv_getstr(s), lv_tsslen(s));
    }
    void Table();
    void Function(uint8_t cls);
    void Userdata();
    void Thread();
    void Continuation(lua_KFunction k);
    void RecordProblem(const char* msg);
    bool CallPersist(int nArgsSlot);
    void Push(const lua_Value* o);
    bool Room(int n);
    void PushFrame(const Frame& f);
    void PopFrame();
    void Step();
    void StepTable(size_t fi);
    void StepClosure(size_t fi);
    void StepProto(size_t fi);
    void StepThread(size_t fi);
    // After a call into scripts: false (and the walk given up) when the private thread moved.
    bool Intact() {
        if (m_priv.Intact(L)) return true;
        m_abandoned = true;
        Fail(kFailed);
        return false;
    }

public:
    Private m_priv;
    bool m_abandoned = false;

private:
    lua_State* L;
    const lua_PersistIO* m_io;
    const char* m_error = nullptr;
    uint32_t m_counter = 0;
    RefMap m_refs;
    HeldUpvals m_held;
    std::vector<Frame> m_frames;
    std::vector<std::unique_ptr<ThreadSnap>> m_threads;
    size_t m_used = 0;
    static constexpr size_t kBufSize = size_t(1) << 15;
    std::unique_ptr<uint8_t[]> m_buf{new uint8_t[kBufSize]};
};

void Writer::Flush() {
    if (m_used == 0 || m_error != nullptr) {
        m_used = 0;
        return;
    }
    const char* e = m_io->transfer(m_io->ud, m_buf.get(), m_used);
    m_used = 0;
    if (e != nullptr) Fail(e);
}

void Writer::Put(const void* p, size_t n) {
    if (m_error != nullptr || n == 0) return;
    if (m_used + n > kBufSize) {
        Flush();
        if (m_error != nullptr) return;
        if (n > kBufSize) {
            const char* e = m_io->transfer(m_io->ud, const_cast<void*>(p), n);
            if (e != nullptr) Fail(e);
            return;
        }
    }
    std::memcpy(m_buf.get() + m_used, p, n);
    m_used += n;
}

void Writer::Int(uint8_t cls, int64_t v) {
    uint8_t b[9];
    size_t n;
    if (v < INT32_MIN || v > INT32_MAX) {
        b[0] = cls | 14;
        uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; i++) b[1 + i] = static_cast<uint8_t>(u >> (8 * i));
        n = 9;
    } else if (v == 0) {
        b[0] = cls | 1, n = 1;
    } else if (v == 1) {
        b[0] = cls | 2, n = 1;
    } else if (v == -1) {
        b[0] = cls | 3, n = 1;
    } else if (v >= 2 && v <= 5) {
        b[0] = static_cast<uint8_t>(cls | (v + 2)), n = 1;
    } else if (v >= 6 && v <= 255) {
        b[0] = cls | 8, b[1] = static_cast<uint8_t>(v), n = 2;
    } else if (v >= -256 && v <= -2) {
        b[0] = cls | 9, b[1] = static_cast<uint8_t>(v + 256), n = 2;
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        uint16_t u = static_cast<uint16_t>(v);
        b[0] = cls | 10, b[1] = static_cast<uint8_t>(u), b[2] = static_cast<uint8_t>(u >> 8), n = 3;
    } else {
        uint32_t u = static_cast<uint32_t>(v);
        b[0] = cls | 12;
        for (int i = 0; i < 4; i++) b[1 + i] = static_cast<uint8_t>(u >> (8 * i));
        n = 5;
    }
    Put(b, n);
}


bool Writer::Room(int n) {
    if (m_frames.size() >= static_cast<size_t>(LUA_PERSIST_MAXDEPTH) || !lua_checkstack(L, n)) {
        Fail(kTooDeep);
        return false;
    }
    return true;
}

void Writer::Push(const lua_Value* o) {
    lv_setobj(L->top, o);
    L->top++;
}

void Writer::PushFrame(const Frame& f) {
    m_frames.push_back(f);
}

void Writer::PopFrame() {
    int slot = m_frames.back().slot;
    m_frames.pop_back();
    if (slot > 0) lua_settop(L, slot - 1);
}

// Anchors a numbered object (index = its number) in the private anchor table.
void Writer::Anchor(const lua_Value* o) {
    if (m_error != nullptr) return;
    if (lv_iscollectable(o)) {
        ArraySet(L, m_priv.anchor, m_counter - 1, o);
    }
}

// Reference step: a back-reference when met before (true), else the next number (false).
bool Writer::Reference(const lua_Value* o) {
    const void* key = lv_islcf(o) ? reinterpret_cast<const void*>(lv_fvalue(o)) : lv_gcvalue(o);
    bool longstr = lv_islngstr(o);
    if (uint32_t num = m_refs.Find(key, longstr)) {
        Int(kClsRef, num);
        return true;
    }
    m_refs.Insert(key, longstr, ++m_counter);
    Anchor(o);
    return false;
}

bool Writer::ReferencePtr(const void* p) {
    if (uint32_t num = m_refs.Find(p, false)) {
        Int(kClsRef, num);
        return true;
    }
    m_refs.Insert(p, false, ++m_counter);
    return false;
}

// A prototype is numbered like any object and anchored, so that a script that drops the
// closure it came from cannot free it while it is written.
bool Writer::ReferenceProto(lua_Proto* p) {
    if (ReferencePtr(p)) return true;
    lua_Value v;
    lv_setgcovalue(&v, p);
    Anchor(&v);
    return false;
}

// Permanent step for the value on top: writes the permanent record and returns true when the
// permanents table names it. The value stays on the stack either way.
bool Writer::Permanent() {
    lua_Value* perm = Slot(L, 1);
    lua_Value key;
    if (lv_istable(perm) && lv_hvalue(perm)->metatable == nullptr) {
        const lua_Value* r = lua_table_get(lv_hvalue(perm), L->top - 1);
        if (lv_isnil(r)) return false;
        lv_setobj(&key, r);
    } else {
        lua_pushvalue(L, -1);
        lua_gettable(L, 1);
        lv_setobj(&key, L->top - 1);
        L->top--;
        if (!Intact()) return true;
        if (lv_isnil(&key)) return false;
    }
    if (lv_isnumber(&key)) {
        Int(kClsPermInt, FlooredInteger(&key));
    } else if (lv_isstring(&key)) {
        const lua_String* ks = lv_tsvalue(&key);
        Int(kClsPermStr, static_cast<int64_t>(lv_tsslen(ks)));
        Put(lv_getstr(ks), lv_tsslen(ks));
    } else {
        luaL_error(L, "A permanent key is not a string or number");
    }
    return true;
}

void Writer::RecordProblem(const char* msg) {
    int top = TopIndex(L);
    if (!lua_checkstack(L, 4)) return;
    int t = lua_getglobal(L, "__error_table__");
    if (!Intact()) return;
    if (t != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, top, 1);
    for (int i = 1; i <= top; i++) {
        // the private thread stays private: an empty table stands in its place
        if (i == 2)
            lua_newtable(L);
        else
            lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    lua_pushstring(L, msg);
    lua_setfield(L, -2, "error");
    lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
    lua_pop(L, 1);
}

bool Writer::Scalar(const lua_Value* o) {
    switch (lv_rawtt(o)) {
    case LV_NIL: Byte(kNil); return true;
    case LV_BOOLEAN: Byte(lv_bvalue(o) ? kTrue : kFalse); return true;
    case LV_NUMINT:
    case LV_NUMFLT: Int(kClsNumber, FlooredInteger(o)); return true;
    default: return false;
    }
}

// Writes the value on top of the stack; pops it, or leaves it to the frame that writes its
// contents (that frame pops it when done).
void Writer::Value() {
    if (m_error != nullptr) {
        lua_pop(L, 1);
        return;
    }
    lua_Value* o = L->top - 1;
    if (Scalar(o)) {
        lua_pop(L, 1);
        return;
    }
    switch (lv_ttnov(o)) {
    case LUA_TLIGHTUSERDATA:
        if (!Permanent()) Int(kClsLightUD, static_cast<int64_t>(reinterpret_cast<intptr_t>(lv_pvalue(L->top - 1))));
        lua_pop(L, 1);
        return;
    case LUA_TSTRING:
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TUSERDATA:
    case LUA_TTHREAD:
        break;
    default:
        Fail(kFailed);
        lua_pop(L, 1);
        return;
    }
    if (Reference(o) || Permanent()) {
        lua_pop(L, 1);
        return;
    }
    o = L->top - 1;
    switch (lv_ttnov(o)) {
    case LUA_TSTRING:
        StringRecord(lv_tsvalue(o));
        lua_pop(L, 1);
        return;
    case LUA_TTABLE: Table(); return;
    case LUA_TFUNCTION: Function(kClsClosure); return;
    case LUA_TUSERDATA: Userdata(); return;
    default: Thread(); return;
    }
}

// Calls the "__persist" function at stack index fn with the object below it as its argument;
// on success the closure it returned takes the object's place on the stack (true).
bool Writer::CallPersist(int objIdx) {
    // stack: ..., obj, fn
    lua_pushvalue(L, objIdx);
    int status = lua_pcall(L, 1, 1, 0);
    if (!Intact()) return false;
    if (status != LUA_OK || !lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_replace(L, objIdx);
    return true;
}

void Writer::Table() {
    int idx = TopIndex(L);
    if (!Room(8)) return;
    lua_Table* h = lv_hvalue(L->top - 1);
    if (h->metatable != nullptr) {
        const lua_Value* pf = lua_table_getstr(h->metatable, lua_str_new(L, "__persist"));
        if (!lv_isnil(pf)) {
            if (!lv_isfunction(pf)) {
                RecordProblem("__persist meta-method of a table is not a function");
                Byte(kPlaceholder);
                lua_settop(L, idx - 1);
                return;
            }
            Push(pf);
            if (!CallPersist(idx)) {
                RecordProblem("__persist meta-method did not return a function");
                Byte(kPlaceholder);
                lua_settop(L, idx - 1);
                return;
            }
            Function(kClsTableRebuild);
            return;
        }
    }
    lua_Unsigned n = lua_table_getn(h);
    Int(kClsTable, static_cast<int64_t>(n));
    Frame f{kTable};
    f.slot = idx;
    f.n = static_cast<int64_t>(n);
    PushFrame(f);
}

void Writer::Function(uint8_t cls) {
    int idx = TopIndex(L);
    if (!Room(8)) return;
    if (!lv_isLclosure(L->top - 1)) {
        RecordProblem("Attempt to persist a C function");
        lua_getglobal(L, "__empty_function__");
        if (!Intact()) return;
        if (!lv_isLclosure(L->top - 1)) {
            // Something that takes one number on the other side, as the function did here.
            Byte(kPlaceholder);
            lua_settop(L, idx - 1);
            return;
        }
        lua_replace(L, idx);
    }
    lua_LClosure* cl = lv_clLvalue(L->top - 1);
    Int(cls, cl->nupvalues);
    Frame f{kClosure};
    f.slot = idx;
    f.n = cl->nupvalues;
    PushFrame(f);
}

void Writer::Userdata() {
    int idx = TopIndex(L);
    if (!Room(8)) return;
    lua_Udata* u = lv_uvalue(L->top - 1);
    lua_Table* mt = u->metatable;
    if (mt == nullptr) {
        RecordProblem("userdata without a metatable cannot be persisted");
        Byte(kPlaceholder);
        lua_settop(L, idx - 1);
        return;
    }
    lua_Value pf;
    lv_setobj(&pf, lua_table_getstr(mt, lua_str_new(L, "__persist")));
    if (lv_isfunction(&pf)) {
        Push(&pf);
        if (!CallPersist(idx)) {
            RecordProblem("__persist meta-method did not return a function");
            Byte(kPlaceholder);
            lua_settop(L, idx - 1);
            return;
        }
        Function(kClsUdataRebuild);
        return;
    }
    if (lv_isstring(&pf) && std::strcmp(lv_svalue(&pf), "custom") == 0) {
        Byte(kClsUdataCustom);
        Frame f{kUdataCustom};
        f.slot = idx;
        PushFrame(f);
        lua_Value m;
        lv_sethvalue(&m, mt);
        Push(&m);
        Value();
        return;
    }
    if (lv_isboolean(&pf) && lv_bvalue(&pf)) {
        Int(kClsUdata, static_cast<int64_t>(u->len));
        Put(lv_getudatamem(u), u->len);
        Frame f{kUdataMeta};
        f.slot = idx;
        PushFrame(f);
        lua_Value m;
        lv_sethvalue(&m, mt);
        Push(&m);
        Value();
        return;
    }
    RecordProblem("userdata __persist meta-method can be a function or true");
    Byte(kPlaceholder);
    lua_settop(L, idx - 1);
}

void Writer::Thread() {
    int idx = TopIndex(L);
    lua_State* th = lv_thvalue(L->top - 1);
    if (th == L) luaL_error(L, "Can't persist currently running thread");
    if (!Room(8)) return;
    auto snap = std::make_unique<ThreadSnap>();
    snap->th = th;
    snap->stacksize = th->stacksize;
    snap->nslots = th->top - th->stack;
    snap->status = th->status;
    snap->errfunc = SlotOfOffset(th->errfunc);
    std::vector<lua_CallInfo*> cis;
    for (lua_CallInfo* ci = th->ci; ci != nullptr; ci = ci->previous) cis.push_back(ci);
    for (size_t j = cis.size(); j-- > 0;) {
        lua_CallInfo* ci = cis[j];
        FrameRec r;
        r.func = SlotOf(th, ci->func);
        r.top = SlotOf(th, ci->top);
        r.nresults = ci->nresults;
        r.callstatus = ci->callstatus;
        r.extra = SlotOfOffset(ci->extra);
        if (lv_isLua(ci)) {
            r.base = SlotOf(th, ci->u.l.base);
            // The frame's function: in the frame a yield suspended, the saved slot holds it.
            const lua_Value* fn = (ci == th->ci && th->status == LUA_YIELD) ? lv_restorestack(th, ci->extra) : ci->func;
            r.pc = lv_isLclosure(fn) ? ci->u.l.savedpc - lv_clLvalue(fn)->p->xcode : 0;
        } else {
            r.k = ci->u.c.k;
            r.ctx = ci->u.c.ctx;
            r.olderr = SlotOfOffset(ci->u.c.old_errfunc);
            // The reader takes the continuation part only from frames with status bits; a
            // native frame that continues (dofile's) has none of its own, and the bit that
            // only a protected call reads keeps its continuation in the record.
            if (r.callstatus == 0 && r.k != nullptr) r.callstatus = CIST_OAH;
        }
        snap->frames.push_back(r);
    }
    snap->curextra = SlotOfOffset(th->ci->extra);
    for (lua_UpVal* uv = th->openupval; uv != nullptr; uv = uv->u.open.next) {
        m_held.Reserve();
        m_held.Hold(uv);
        snap->upvals.emplace_back(SlotOf(th, uv->v), uv);
    }
    // The values as they are now: scripts that run while they are written may resume the
    // thread and change its stack.
    lua_createtable(L, static_cast<int>(snap->nslots), 0);
    lua_Table* copy = lv_hvalue(L->top - 1);
    for (int64_t i = 0; i < snap->nslots; i++) {
        lv_setobj(&copy->array[i], th->stack + i);
    }
    lua_gc_barrierback_(L, copy);
    Int(kClsThread, snap->stacksize);
    Count(snap->nslots);
    Frame f{kThread};
    f.slot = idx;
    f.p = snap.get();
    m_threads.push_back(std::move(snap));
    PushFrame(f);
}

// A continuation: the VM's own under their fixed keys, anything else as a permanent.
void Writer::Continuation(lua_KFunction k) {
    if (k == nullptr) {
        Byte(kNil);
        return;
    }
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(reinterpret_cast<void*>(k)));
    const char* fixed = k == lua_base_pcall_k ? kPcallKey : k == lua_base_dofile_k ? kDofileKey : nullptr;
    if (fixed != nullptr) {
        if (!Reference(L->top - 1)) {
            size_t n = std::strlen(fixed);
            Int(kClsPermStr, static_cast<int64_t>(n));
            Put(fixed, n);
        }
        lua_pop(L, 1);
        return;
    }
    Value();
}

void Writer::Step() {
    size_t fi = m_frames.size() - 1;
    switch (m_frames[fi].kind) {
    case kTable: StepTable(fi); break;
    case kClosure: StepClosure(fi); break;
    case kProto: StepProto(fi); break;
    case kThread: StepThread(fi); break;
    case kUdataMeta: PopFrame(); break;   // the metatable is written
    case kUdataCustom: {
        // The metatable is written; "__write" adds the userdata's own bytes.
        Flush();
        int idx = m_frames[fi].slot;
        m_frames.pop_back();
        if (m_error != nullptr) return;
        lua_settop(L, idx);   // the userdata on top again
        if (!lua_isuserdata(L, idx) || !lua_getmetatable(L, idx)) {   // replaced under the walk
            Fail(kFailed);
            return;
        }
        lua_pushliteral(L, "__write");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        lua_pushvalue(L, idx);
        lua_pushlightuserdata(L, m_io->stream);
        int status = lua_pcall(L, 2, 0, 0);
        if (!Intact()) return;
        if (status != LUA_OK) Fail(KeepError(lua_isstring(L, -1) ? lua_tostring(L, -1) : kFailed));
        lua_settop(L, idx - 1);
        break;
    }
    }
}

void Writer::StepTable(size_t fi) {
    Frame& f = m_frames[fi];
    int idx = f.slot;
    if (!lv_istable(Slot(L, idx))) {
        Fail(kFailed);
        return;
    }
    lua_Table* h = lv_hvalue(Slot(L, idx));
    if (f.phase == 0) {   // metatable
        f.phase = 1;
        f.i = 1;
        lua_Value m;
        if (h->metatable != nullptr)
            lv_sethvalue(&m, h->metatable);
        else
            lv_setnil(&m);
        Push(&m);
        Value();
        return;
    }
    if (f.phase == 1) {   // t[1] .. t[n]
        while (f.i <= f.n && m_error == nullptr) {
            lua_Integer key = f.i++;
            const lua_Value* v = lv_table_getint(h, key);
            if (Scalar(v)) continue;
            Push(v);
            Value();
            return;
        }
        f.phase = 2;
        f.i = 0;
    }
    if (f.phase == 3) {   // the value of a pair whose key was written
        f.phase = 2;
        Value();
        return;
    }
    // every other entry, in traversal order
    const int64_t n = f.n;
    for (;;) {
        if (m_error != nullptr) return;
        int64_t i = f.i;
        const int64_t asize = h->sizearray;
        const int64_t hsize = lv_isdummy(h) ? 0 : lv_sizenode(h);
        if (i >= asize + hsize) break;
        f.i = i + 1;
        lua_Value key;
        const lua_Value* val;
        if (i < asize) {
            val = &h->array[i];
            if (lv_isnil(val) || i + 1 <= n) continue;
            lv_setival(&key, i + 1);
        } else {
            lua_Node* nd = lv_gnode(h, static_cast<int>(i - asize));
            val = lv_gval(nd);
            if (lv_isnil(val)) continue;
            const lua_Value* k = lv_gkey(nd);
            if (lv_isdeadkey(k)) continue;
            if (lv_isnumber(k)) {
                lua_Integer ik = FlooredInteger(k);
                if (ik >= 1 && ik <= n) continue;
            }
            lv_setobj(&key, k);
        }
        if (IsScalar(&key) && IsScalar(val)) {
            Scalar(&key);
            Scalar(val);
            continue;
        }
        Push(val);
        Push(&key);
        f.phase = 3;
        Value();   // the key; the value follows
        return;
    }
    Byte(kNil);
    PopFrame();
}

void Writer::StepClosure(size_t fi) {
    Frame& f = m_frames[fi];
    int idx = f.slot;
    if (!lv_isLclosure(Slot(L, idx))) {
        Fail(kFailed);
        return;
    }
    lua_LClosure* cl = lv_clLvalue(Slot(L, idx));
    if (cl->nupvalues != f.n || cl->p == nullptr) {   // replaced under the walk
        Fail(kFailed);
        return;
    }
    if (f.phase == 0) {
        f.phase = 1;
        lua_Proto* p = cl->p;
        if (!ReferenceProto(p)) {
            Byte(kClsProto);
            Frame pf{kProto};
            pf.p = p;
            if (m_frames.size() >= static_cast<size_t>(LUA_PERSIST_MAXDEPTH)) {
                Fail(kTooDeep);
                return;
            }
            PushFrame(pf);
        }
        return;
    }
    while (f.i < f.n && m_error == nullptr) {
        lua_UpVal* uv = lv_lclupval(cl, static_cast<int>(f.i++));
        if (uv == nullptr) {
            Byte(kClsUpval);
            Byte(kNil);
            continue;
        }
        if (ReferencePtr(uv)) continue;
        m_held.Reserve();
        m_held.Hold(uv);
        Byte(kClsUpval);
        if (Scalar(uv->v)) continue;
        if (!Room(4)) return;
        Push(uv->v);
        Value();
        return;
    }
    PopFrame();
}

void Writer::StepProto(size_t fi) {
    Frame& f = m_frames[fi];
    lua_Proto* p = static_cast<lua_Proto*>(f.p);
    if (f.phase == 0) {
        Byte(p->numparams);
        Byte(p->is_vararg);
        Byte(p->maxstacksize);
        Short(p->linedefined);
        Short(p->lastlinedefined);
        Count(p->sizecode);
        Put(p->code, sizeof(lua_Instruction) * static_cast<size_t>(p->sizecode));
        Count(p->sizek);
        f.phase = 1;
        f.i = 0;
    }
    if (f.phase == 1) {   // constants
        // Constants are plain values: strings are numbered but never looked up as
        // permanents, so reading a prototype never runs a script.
        while (f.i < p->sizek && m_error == nullptr) {
            const lua_Value* k = &p->k[f.i++];
            if (Scalar(k)) continue;
            if (!lv_isstring(k)) {
                Fail(kFailed);
                return;
            }
            if (!Reference(k)) StringRecord(lv_tsvalue(k));
        }
        Count(p->sizep);
        f.phase = 2;
        f.i = 0;
    }
    if (f.phase == 2) {   // nested prototypes
        while (f.i < p->sizep && m_error == nullptr) {
            lua_Proto* np = p->p[f.i++];
            if (ReferenceProto(np)) continue;
            Byte(kClsProto);
            if (m_frames.size() >= static_cast<size_t>(LUA_PERSIST_MAXDEPTH)) {
                Fail(kTooDeep);
                return;
            }
            Frame pf{kProto};
            pf.p = np;
            PushFrame(pf);
            return;
        }
    }
    Count(p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; i++) {
        Byte(p->upvalues[i].instack);
        Byte(p->upvalues[i].idx);
        Bytes(p->upvalues[i].name);
    }
    Bytes(p->source);
    Count(p->sizelineinfo);
    for (int i = 0; i < p->sizelineinfo; i++) Short(p->lineinfo[i]);
    Count(p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; i++) {
        Bytes(p->locvars[i].varname);
        Short(p->locvars[i].startpc);
        Short(p->locvars[i].endpc);
    }
    PopFrame();
}

void Writer::StepThread(size_t fi) {
    Frame& f = m_frames[fi];
    ThreadSnap* s = static_cast<ThreadSnap*>(f.p);
    int idx = f.slot;
    lua_Value* copyv = Slot(L, idx + 1);
    if (!lv_istable(copyv)) {
        Fail(kFailed);
        return;
    }
    lua_Table* copy = lv_hvalue(copyv);
    if (f.phase == 0) {   // stack values
        while (f.i < s->nslots && m_error == nullptr) {
            const lua_Value* v = static_cast<uint64_t>(f.i) < copy->sizearray ? &copy->array[f.i] : lua_nilobject;
            f.i++;
            if (Scalar(v)) continue;
            Push(v);
            Value();
            return;
        }
        Byte(s->status);
        Count(s->errfunc);
        Count(static_cast<int64_t>(s->frames.size()));
        f.phase = 1;
        f.i = 0;
    }
    if (f.phase == 1) {   // call frames
        while (f.i < static_cast<int64_t>(s->frames.size()) && m_error == nullptr) {
            const FrameRec& r = s->frames[static_cast<size_t>(f.i++)];
            Count(r.func);
            Count(r.top);
            Short(r.nresults);
            Byte(r.callstatus);
            if (r.callstatus & CIST_YPCALL) Count(r.extra);
            if (r.callstatus & CIST_LUA) {
                Count(r.base);
                Count(r.pc);
            } else if (r.callstatus != 0) {
                Count(r.ctx);
                Count(r.olderr);
                Continuation(r.k);
                return;
            }
        }
        if (s->status == LUA_YIELD) Count(s->curextra);
        f.phase = 2;
        f.i = 0;
    }
    // open upvalues, highest slot first
    while (f.i < static_cast<int64_t>(s->upvals.size()) && m_error == nullptr) {
        auto [slot, uv] = s->upvals[static_cast<size_t>(f.i++)];
        Count(slot);
        if (ReferencePtr(uv)) continue;
        Byte(kClsUpval);
        const lua_Value* v = slot >= 0 && static_cast<uint64_t>(slot) < copy->sizearray ? &copy->array[slot] : lua_nilobject;
        if (Scalar(v)) continue;
        Push(v);
        Value();
        return;
    }
    Byte(kEnd);
    PopFrame();
}

void Writer::Run() {
    // [permanents, root] -> [permanents, private thread, root]
    lua_settop(L, 2);
    m_priv.Create(L);
    lua_insert(L, 2);
    Value();
    while (!m_frames.empty() && m_error == nullptr) Step();
    Flush();
}

// ================================================================================================
// Reader
// ================================================================================================

// What a reference number stands for; back-references are accepted only where their kind fits.
enum RefKind : uint8_t {
    kRefPending,   // reserved for a rebuilt object that does not exist yet
    kRefValue,     // a script value (v)
    kRefProto,     // a prototype (v holds it; done once it is complete and verified)
    kRefUpval,     // an upvalue cell (v holds the one-upvalue closure that keeps it)
    kRefCont,      // one of the VM's continuations (k)
};

struct RefEntry {
    lua_Value v;
    RefKind kind;
    bool done;
    lua_KFunction k;
};

struct ThreadRec {
    int64_t stacksize = 0, nslots = 0, errfunc = 0, curextra = 0;
    uint8_t status = 0;
    std::vector<FrameRec> frames;
    std::vector<std::pair<int64_t, uint32_t>> upvals;   // slot, reference number of the cell
};

class Reader
{
public:
    Reader(lua_State* L, const lua_PersistIO* io) : L(L), m_io(io) {}

    // Runs inside the protected call: stack [permanents]; leaves [permanents, thread, value].
    void Run();
    const char* Error() const { return m_error; }
    // Moves the stream on past the bytes taken from memory (lua_PersistIO::inmemory).
    bool Commit();
    void Release() {
        if (!m_abandoned) m_priv.Release(L);
    }

private:
    enum Kind : uint8_t { kTable, kClosure, kUdataMeta, kCustom, kRebuild, kThread };
    struct Frame {
        explicit Frame(Kind k) : kind(k) {}
        Kind kind;
        uint8_t phase = 0;
        bool want = false;     // a child value is being read; it ends on top of the work stack
        uint32_t obj = 0;      // work index of the object
        uint32_t num = 0;      // reserved reference number (rebuilt objects)
        int64_t i = 0, n = 0;
        lua_UpVal* uv = nullptr;
        std::unique_ptr<ThreadRec> tr;
    };

    // -- input
    bool Bytes(void* p, size_t n);
    bool Byte(uint8_t& b) { return Bytes(&b, 1); }
    bool IntAfter(uint8_t b, int64_t& v);
    bool Count(int64_t& v, int64_t limit);
    bool Short(int64_t& v);
    bool Readable(uint64_t n);
    bool Fail(const char* e) {
        if (m_error == nullptr) m_error = e;
        return false;
    }
    bool Intact() {
        if (m_priv.Intact(L)) return true;
        m_abandoned = true;
        return Fail(kFailed);
    }

    // -- work stack (private)
    void WPush(const lua_Value* v) { ArraySet(L, m_priv.work, m_wtop++, v); }
    void WPushTop() {   // moves the value on top of the script stack
        WPush(L->top - 1);
        L->top--;
    }
    lua_Value* W(uint32_t i) { return &m_priv.work->array[i]; }
    lua_Value* WTop() { return W(m_wtop - 1); }
    void WSetTop(uint32_t n) {
        while (m_wtop > n) lv_setnil(W(--m_wtop));
    }

    // -- references
    uint32_t Number(const lua_Value* v, RefKind kind, bool done = true);
    uint32_t Reserve();
    void Fill(uint32_t num, const lua_Value* v);
    RefEntry* Ref(int64_t num);

    // -- items
    bool Value();
    bool String(int64_t len, lua_Value* out);
    bool Permanent(uint8_t b);
    bool Proto(int depth, lua_Proto*& out);
    bool ProtoItem(int depth, lua_Proto*& out);
    bool ProtoString(lua_String*& out, bool keepEmpty);
    bool SkipProtoString();
    bool Skip(uint64_t n);
    bool Continuation(lua_KFunction& k);
    void PushFrame(Frame&& f) { m_frames.push_back(std::move(f)); }
    bool Child(size_t fi) {
        m_frames[fi].want = true;
        return Value();
    }
    bool CallScript(int nargs);
    void SetUpval(lua_LClosure* cl, int i, lua_UpVal* uv);
    lua_UpVal* NewUpval(uint32_t& num);

    void Step();
    void StepTable(size_t fi);
    void StepClosure(size_t fi);
    void StepUdata(size_t fi);
    void StepCustom(size_t fi);
    void StepRebuild(size_t fi);
    void StepThread(size_t fi);
    bool CheckThread(const ThreadRec& r, uint32_t obj, lua_State* th);
    void InstallThread(const ThreadRec& r, uint32_t obj, lua_State* th);

    lua_State* L;
    const lua_PersistIO* m_io;
    const char* m_error = nullptr;
    bool m_abandoned = false;
    Private m_priv;
    uint32_t m_wtop = 0;
    std::vector<RefEntry> m_refs;
    std::vector<Frame> m_frames;
    int64_t m_headroom = kStackHeadroomBudget;
    int64_t m_prealloc = int64_t(4) << 20;
    char m_short[256];
    std::vector<uint8_t> m_scratch;
    // Stream bytes in memory (see lua_PersistIO::inmemory): m_winused of them read, not yet
    // skipped in the stream.
    const uint8_t* m_win = nullptr;
    size_t m_winlen = 0;
    size_t m_winused = 0;
};

bool Reader::Bytes(void* p, size_t n) {
    if (m_error != nullptr) return false;
    if (n <= m_winlen - m_winused) {
        if (n != 0) std::memcpy(p, m_win + m_winused, n);
        m_winused += n;
        return true;
    }
    if (!Commit()) return false;
    if (m_io->inmemory != nullptr && m_io->skip != nullptr) {
        size_t avail = 0;
        const uint8_t* w = m_io->inmemory(m_io->ud, &avail);
        if (w != nullptr && n <= avail) {
            m_win = w;
            m_winlen = avail;
            std::memcpy(p, w, n);
            m_winused = n;
            return true;
        }
    }
    if (const char* e = m_io->transfer(m_io->ud, p, n)) return Fail(KeepError(e));
    return true;
}

bool Reader::Commit() {
    const size_t used = m_winused;
    m_win = nullptr;
    m_winlen = m_winused = 0;
    if (used == 0) return true;
    if (const char* e = m_io->skip(m_io->ud, used)) return Fail(KeepError(e));
    return true;
}

bool Reader::Readable(uint64_t n) {
    if (m_error != nullptr) return false;
    if (n <= m_winlen - m_winused) return true;   // in memory already
    if (!Commit()) return false;
    if (m_io->readable != nullptr) {
        if (const char* e = m_io->readable(m_io->ud, n)) return Fail(KeepError(e));
    }
    return true;
}

// The integer that the low nibble of b starts.
bool Reader::IntAfter(uint8_t b, int64_t& v) {
    uint8_t x[8];
    switch (b & 0x0F) {
    case 1: v = 0; return true;
    case 2: v = 1; return true;
    case 3: v = -1; return true;
    case 4: case 5: case 6: case 7: v = (b & 0x0F) - 2; return true;
    case 8:
        if (!Bytes(x, 1)) return false;
        v = x[0];
        return true;
    case 9:
        if (!Bytes(x, 1)) return false;
        v = int64_t(x[0]) - 256;
        return true;
    case 10:
        if (!Bytes(x, 2)) return false;
        v = static_cast<int16_t>(uint16_t(x[0] | x[1] << 8));
        return true;
    case 12:
        if (!Bytes(x, 4)) return false;
        v = static_cast<int32_t>(uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24);
        return true;
    case 14: {
        if (!Bytes(x, 8)) return false;
        uint64_t u = 0;
        for (int i = 7; i >= 0; i--) u = (u << 8) | x[i];
        v = static_cast<int64_t>(u);
        return true;
    }
    default:   // 0 and 15 are invalid; 11 and 13 are never written
        return Fail(kBadStream);
    }
}

// A count or slot index: an integer under the number class, 0 .. limit.
bool Reader::Count(int64_t& v, int64_t limit) {
    uint8_t b;
    if (!Byte(b)) return false;
    if ((b & 0xF0) != kClsNumber) return Fail(kBadStream);
    if (!IntAfter(b, v)) return false;
    if (v < 0 || v > limit) return Fail(kBadStream);
    return true;
}

bool Reader::Short(int64_t& v) {
    uint8_t x[2];
    if (!Bytes(x, 2)) return false;
    v = static_cast<int16_t>(uint16_t(x[0] | x[1] << 8));
    return true;
}

uint32_t Reader::Number(const lua_Value* v, RefKind kind, bool done) {
    if (m_refs.size() >= 0x7FFFFFF0u) lua_mem_toobig(L);
    m_refs.push_back(RefEntry{*v, kind, done, nullptr});
    uint32_t num = static_cast<uint32_t>(m_refs.size());
    if (lv_iscollectable(v)) ArraySet(L, m_priv.anchor, num - 1, v);
    return num;
}

uint32_t Reader::Reserve() {
    lua_Value nil;
    lv_setnil(&nil);
    return Number(&nil, kRefPending, false);
}

void Reader::Fill(uint32_t num, const lua_Value* v) {
    RefEntry& e = m_refs[num - 1];
    e.v = *v;
    e.kind = kRefValue;
    e.done = true;
    if (lv_iscollectable(v)) ArraySet(L, m_priv.anchor, num - 1, v);
}

RefEntry* Reader::Ref(int64_t num) {
    if (num < 1 || static_cast<uint64_t>(num) > m_refs.size()) {
        Fail(kFailed);
        return nullptr;
    }
    return &m_refs[static_cast<size_t>(num - 1)];
}

// Reads the bytes of a string and leaves it in out, anchored on the script stack.
bool Reader::String(int64_t len, lua_Value* out) {
    if (!Readable(static_cast<uint64_t>(len))) return false;
    size_t n = static_cast<size_t>(len);
    if (n <= sizeof m_short) {
        if (!Bytes(m_short, n)) return false;
        lua_pushlstring(L, m_short, n);
    } else {
        lua_String* s = lua_str_newlong(L, n);
        lv_setsvalue(L->top, s);
        lua_stack_inctop(L);
        if (!Bytes(lv_getstr(s), n)) {
            L->top--;
            return false;
        }
    }
    *out = *(L->top - 1);
    return true;
}

// Calls the function below nargs arguments on the script stack with one result; the result
// (or nothing, after an error) replaces them. Scripts may restart the collector: it is
// stopped again for the rest of the walk.
bool Reader::CallScript(int nargs) {
    if (!Commit()) return false;   // the script may read the stream itself
    int status = lua_pcall(L, nargs, 1, 0);
    if (!Intact()) return false;
    lua_gc(L, LUA_GCSTOP, 0);
    if (status != LUA_OK) {
        const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : kFailed;
        Fail(KeepError(msg));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// 0xB0 / 0xC0: the key, looked up in the load permanents (an ordinary index: "__index" runs).
bool Reader::Permanent(uint8_t b) {
    int64_t v;
    if (!IntAfter(b, v)) return false;
    if ((b & 0xF0) == kClsPermInt) {
        lua_pushinteger(L, v);
    } else {
        if (v < 0) return Fail(kBadStream);
        lua_Value s;
        if (!String(v, &s)) return false;
    }
    // keep the table a script might replace out of the way: index 1 is read afresh
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    lua_pushcfunction(L, [](lua_State* LL) -> int {
        lua_gettable(LL, 1);
        return 1;
    });
    lua_insert(L, -3);
    if (!CallScript(2)) return false;
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return Fail(kFailed);
    }
    if (!lua_islightuserdata(L, -1)) Number(L->top - 1, kRefValue);
    WPushTop();
    return true;
}

// Reads one value. True when it is complete on top of the work stack; false when a frame was
// pushed to finish it (or on failure, with the error set).
bool Reader::Value() {
    if (m_error != nullptr) return false;
    if (m_frames.size() >= static_cast<size_t>(LUA_PERSIST_MAXDEPTH) || !lua_checkstack(L, 8)) return Fail(kTooDeep);
    uint8_t b;
    if (!Byte(b)) return false;
    int64_t v = 0;
    lua_Value o;
    switch (b & 0xF0) {
    case kClsConst:
        switch (b) {
        case kNil: lv_setnil(&o); break;
        case kTrue: lv_setbval(&o, 1); break;
        case kPlaceholder:
            lua_createtable(L, 0, 1);
            lua_pushboolean(L, 1);
            lua_setfield(L, -2, "fake value");
            Number(L->top - 1, kRefValue);
            WPushTop();
            return true;
        default: lv_setbval(&o, 0); break;
        }
        WPush(&o);
        return true;
    case kClsNumber:
        if (!IntAfter(b, v)) return false;
        lv_setival(&o, v);
        WPush(&o);
        return true;
    case kClsLightUD:
        // A pointer from another run points nowhere; engine objects travel as permanents.
        if (!IntAfter(b, v)) return false;
        lv_setpvalue(&o, nullptr);
        WPush(&o);
        return true;
    case kClsString:
        if (!IntAfter(b, v)) return false;
        if (v < 0) return Fail(kBadStream);
        if (!String(v, &o)) return false;
        Number(&o, kRefValue);
        WPushTop();
        return true;
    case kClsRef: {
        if (!IntAfter(b, v)) return false;
        RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
        if (e == nullptr) return false;
        if (e->kind != kRefValue) return Fail(kFailed);
        WPush(&e->v);
        return true;
    }
    case kClsPermInt:
    case kClsPermStr:
        return Permanent(b);
    case kClsTable: {
        if (!IntAfter(b, v)) return false;
        if (v < 0 || v > INT32_MAX - 1) return Fail(kBadStream);
        if (!Readable(static_cast<uint64_t>(v) + 2)) return false;   // the values, the metatable, the end
        // Array slots are allocated ahead only from a budget: nested tables could otherwise
        // each claim the rest of the stream before any of it is read.
        const int64_t pre = v < m_prealloc ? v : m_prealloc;
        m_prealloc -= pre;
        lua_createtable(L, static_cast<int>(pre), 0);
        Number(L->top - 1, kRefValue);
        Frame f(kTable);
        f.obj = m_wtop;
        f.n = v;
        WPushTop();
        PushFrame(std::move(f));
        return false;
    }
    case kClsUdata: {
        if (!IntAfter(b, v)) return false;
        if (v < 0) return Fail(kBadStream);
        if (!Readable(static_cast<uint64_t>(v) + 1)) return false;
        void* mem = lua_newuserdata(L, static_cast<size_t>(v));
        if (!Bytes(mem, static_cast<size_t>(v))) return false;
        Number(L->top - 1, kRefValue);
        Frame f(kUdataMeta);
        f.obj = m_wtop;
        WPushTop();
        PushFrame(std::move(f));
        return false;
    }
    case kClsClosure:
    case kClsTableRebuild:
    case kClsUdataRebuild: {
        if (!IntAfter(b, v)) return false;
        if (v < 0 || v > LV_MAXUPVAL) return Fail(kBadStream);
        if (!Readable(static_cast<uint64_t>(v) + 1)) return false;
        uint32_t reserved = 0;
        if ((b & 0xF0) != kClsClosure) {
            reserved = Reserve();
            Frame r(kRebuild);
            r.obj = m_wtop;
            r.num = reserved;
            PushFrame(std::move(r));
        }
        lua_LClosure* cl = lua_func_newlclosure(L, static_cast<int>(v));
        lv_setclLvalue(L->top, cl);
        lua_stack_inctop(L);
        // Every slot starts on one closed nil cell, so the closure can run whatever a script
        // does with it; the slots get their own cells as they are read.
        if (v > 0) {
            lua_UpVal* uv = static_cast<lua_UpVal*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_UpVal)));
            uv->refcount = static_cast<uint64_t>(v);
            uv->v = &uv->u.value;
            lv_setnil(uv->v);
            for (int i = 0; i < v; i++) lv_setlclupval(cl, i, uv);
        }
        if (reserved == 0) Number(L->top - 1, kRefValue);
        Frame f(kClosure);
        f.obj = m_wtop;
        f.n = v;
        WPushTop();
        PushFrame(std::move(f));
        return false;
    }
    case kClsThread: {
        if (!IntAfter(b, v)) return false;
        if (v < LV_BASIC_STACK_SIZE || v > LUAI_MAXSTACK) return Fail(kBadStream);
        lua_State* th = lua_newthread(L);
        (void)th;
        Number(L->top - 1, kRefValue);
        Frame f(kThread);
        f.obj = m_wtop;
        f.tr = std::make_unique<ThreadRec>();
        f.tr->stacksize = v;
        WPushTop();
        PushFrame(std::move(f));
        return false;
    }
    case kClsUdataCustom: {
        if (b != kClsUdataCustom) return Fail(kBadStream);
        Frame f(kCustom);
        f.num = Reserve();
        f.obj = m_wtop;
        PushFrame(std::move(f));
        return false;
    }
    default:   // 0x60 and 0xA0 only where an upvalue or a prototype is expected
        return Fail(kFailed);
    }
}

// A string field of a prototype: a count of bytes and the bytes, interned; empty gives null
// unless keepEmpty.
bool Reader::ProtoString(lua_String*& out, bool keepEmpty) {
    int64_t n;
    if (!Count(n, INT32_MAX)) return false;
    out = nullptr;
    if (n == 0 && !keepEmpty) return true;
    lua_Value s;
    if (!String(n, &s)) return false;
    out = lv_tsvalue(&s);
    return true;   // stays on the script stack until the prototype holds it
}

// A prototype string read past, unmade (debug information the load drops).
bool Reader::SkipProtoString() {
    int64_t n;
    return Count(n, INT32_MAX) && Skip(static_cast<uint64_t>(n));
}

bool Reader::Skip(uint64_t n) {
    if (!Readable(n)) return false;
    while (n > 0) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(n, sizeof m_short));
        if (!Bytes(m_short, part)) return false;
        n -= part;
    }
    return true;
}

// A prototype item: a back-reference to a finished prototype or a new prototype record.
bool Reader::ProtoItem(int depth, lua_Proto*& out) {
    uint8_t b;
    if (!Byte(b)) return false;
    if ((b & 0xF0) == kClsRef) {
        int64_t v;
        if (!IntAfter(b, v)) return false;
        RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
        if (e == nullptr) return false;
        if (e->kind != kRefProto || !e->done) return Fail(kFailed);   // no cycles
        out = static_cast<lua_Proto*>(lv_gcvalue(&e->v));
        return true;
    }
    if (b != kClsProto) return Fail(kFailed);
    if (depth >= kMaxProtoDepth) return Fail(kTooDeep);
    return Proto(depth, out);
}

// The fields of a prototype record after its class byte. Every array is allocated before
// its size is set and filled with neutral values at once, so the collector can traverse and
// free the prototype at any point of a failed read.
bool Reader::Proto(int depth, lua_Proto*& out) {
    // without it the load strips what it read: it is read past instead
    const bool keepdebug = lua_keep_debug_info != 0;
    lua_Proto* f = lua_func_newproto(L);
    lua_Value pv;
    lv_setgcovalue(&pv, f);
    uint32_t num = Number(&pv, kRefProto, false);
    const int top = lua_gettop(L);
    uint8_t hdr[7];
    if (!Bytes(hdr, 3)) return false;
    f->numparams = hdr[0];
    f->is_vararg = hdr[1] != 0;
    f->maxstacksize = hdr[2];
    int64_t v;
    if (!Short(v)) return false;
    f->linedefined = static_cast<int32_t>(v);
    if (!Short(v)) return false;
    f->lastlinedefined = static_cast<int32_t>(v);

    int64_t n;
    if (!Count(n, INT32_MAX / 4) || !Readable(static_cast<uint64_t>(n) * 4)) return false;
    f->code = lua_mem_newvector<lua_Instruction>(L, static_cast<size_t>(n));
    if (n > 0) std::memset(f->code, 0, static_cast<size_t>(n) * 4);
    f->sizecode = static_cast<int32_t>(n);
    if (!Bytes(f->code, static_cast<size_t>(n) * 4)) return false;

    if (!Count(n, INT32_MAX / 16) || !Readable(static_cast<uint64_t>(n))) return false;
    f->k = lua_mem_newvector<lua_Value>(L, static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) lv_setnil(&f->k[i]);
    f->sizek = static_cast<int32_t>(n);
    for (int64_t i = 0; i < n; i++) {
        // constants are plain values: nil, booleans, numbers and strings
        uint8_t b;
        if (!Byte(b)) return false;
        lua_Value* k = &f->k[i];
        switch (b & 0xF0) {
        case kClsConst:
            if (b == kNil) lv_setnil(k);
            else lv_setbval(k, b == kTrue);
            if (b == kPlaceholder) return Fail(kFailed);
            break;
        case kClsNumber:
            if (!IntAfter(b, v)) return false;
            lv_setival(k, v);
            break;
        case kClsString: {
            if (!IntAfter(b, v)) return false;
            if (v < 0) return Fail(kBadStream);
            lua_Value s;
            if (!String(v, &s)) return false;
            Number(&s, kRefValue);
            lv_setobj(k, &s);
            lua_gc_barrier(L, f, k);
            lua_pop(L, 1);
            break;
        }
        case kClsRef: {
            if (!IntAfter(b, v)) return false;
            RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
            if (e == nullptr) return false;
            if (e->kind != kRefValue || !lv_isstring(&e->v)) return Fail(kFailed);
            lv_setobj(k, &e->v);
            lua_gc_barrier(L, f, k);
            break;
        }
        default: return Fail(kFailed);
        }
    }

    if (!Count(n, INT32_MAX / 8) || !Readable(static_cast<uint64_t>(n))) return false;
    // grown as the nested prototypes arrive: a chain of them could otherwise each claim the
    // rest of the stream
    for (int64_t i = 0; i < n; i++) {
        if (i == f->sizep) {
            int64_t cap = i < 8 ? 8 : i * 2;
            if (cap > n) cap = n;
            lua_Proto** np = lua_mem_reallocvector(L, f->p, static_cast<size_t>(i), static_cast<size_t>(cap));
            for (int64_t j = i; j < cap; j++) np[j] = nullptr;
            f->p = np;
            f->sizep = static_cast<int32_t>(cap);
        }
        lua_Proto* np = nullptr;
        if (!ProtoItem(depth + 1, np)) return false;
        f->p[i] = np;
        lua_gc_objbarrier(L, f, np);
    }

    if (!Count(n, LV_MAXUPVAL) || !Readable(static_cast<uint64_t>(n) * 3)) return false;
    f->upvalues = lua_mem_newvector<lua_Upvaldesc>(L, static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) f->upvalues[i] = lua_Upvaldesc{nullptr, 0, 0};
    f->sizeupvalues = static_cast<int32_t>(n);
    for (int64_t i = 0; i < n; i++) {
        if (!Bytes(hdr, 2)) return false;
        f->upvalues[i].instack = hdr[0] != 0;
        f->upvalues[i].idx = hdr[1];
        if (!keepdebug) {
            if (!SkipProtoString()) return false;
            continue;
        }
        lua_String* name;
        if (!ProtoString(name, false)) return false;
        f->upvalues[i].name = name;
        if (name != nullptr) lua_gc_objbarrier(L, f, name);
        lua_settop(L, top);
    }

    if (!keepdebug) {
        if (!SkipProtoString()) return false;
    } else {
        lua_String* src;
        if (!ProtoString(src, true)) return false;
        f->source = src;
        lua_gc_objbarrier(L, f, src);
        lua_settop(L, top);
    }

    if (!Count(n, INT32_MAX / 4) || !Readable(static_cast<uint64_t>(n) * 2)) return false;
    // line lookups index this array by instruction: all or nothing
    if (n != 0 && n != f->sizecode) return Fail(kFailed);
    // read whole, then spread
    m_scratch.resize(static_cast<size_t>(n) * 2);
    if (!Bytes(m_scratch.data(), m_scratch.size())) return false;
    if (keepdebug) {
        f->lineinfo = lua_mem_newvector<int32_t>(L, static_cast<size_t>(n));
        const uint8_t* x = m_scratch.data();
        for (int64_t i = 0; i < n; i++, x += 2) f->lineinfo[i] = static_cast<int16_t>(uint16_t(x[0] | x[1] << 8));
        f->sizelineinfo = static_cast<int32_t>(n);
    }

    if (!Count(n, INT32_MAX / 16) || !Readable(static_cast<uint64_t>(n) * 5)) return false;
    if (!keepdebug) {
        uint8_t pcs[4];
        for (int64_t i = 0; i < n; i++)
            if (!SkipProtoString() || !Bytes(pcs, 4)) return false;
    } else {
        f->locvars = lua_mem_newvector<lua_LocVar>(L, static_cast<size_t>(n));
        for (int64_t i = 0; i < n; i++) f->locvars[i] = lua_LocVar{nullptr, 0, 0};
        f->sizelocvars = static_cast<int32_t>(n);
        for (int64_t i = 0; i < n; i++) {
            lua_String* name;
            if (!ProtoString(name, true)) return false;
            f->locvars[i].varname = name;
            lua_gc_objbarrier(L, f, name);
            lua_settop(L, top);
            if (!Short(v)) return false;
            f->locvars[i].startpc = static_cast<int32_t>(v);
            if (!Short(v)) return false;
            f->locvars[i].endpc = static_cast<int32_t>(v);
        }
    }

    // raises a syntax error (the load's error text) for code the interpreter cannot run
    lua_verify_proto(L, f, "saved state");
    Kesh::LuaStripDebugInfo(L, f);
    m_refs[num - 1].done = true;
    out = f;
    return true;
}

void Reader::SetUpval(lua_LClosure* cl, int i, lua_UpVal* uv) {
    lua_UpVal* old = lv_lclupval(cl, i);
    uv->refcount++;
    lv_setlclupval(cl, i, uv);
    if (old != nullptr) lua_gc_upvdeccount(L, old);
    lua_gc_upvalbarrier(L, uv);
}

// A new closed upvalue cell, held by a one-upvalue closure that is numbered in its place.
lua_UpVal* Reader::NewUpval(uint32_t& num) {
    lua_LClosure* holder = lua_func_newlclosure(L, 1);
    lua_Value hv;
    lv_setclLvalue(&hv, holder);
    lv_setobj(L->top, &hv);
    lua_stack_inctop(L);
    lua_func_initupvals(L, holder);
    num = Number(&hv, kRefUpval);
    L->top--;
    return lv_lclupval(holder, 0);
}

// A continuation: nil, one of the VM's own under its fixed key, or a permanent that is a
// light native function.
bool Reader::Continuation(lua_KFunction& k) {
    uint8_t b;
    if (!Byte(b)) return false;
    k = nullptr;
    if (b == kNil) return true;
    int64_t v;
    if ((b & 0xF0) == kClsRef) {
        if (!IntAfter(b, v)) return false;
        RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
        if (e == nullptr) return false;
        if (e->kind == kRefCont) {
            k = e->k;
            return true;
        }
        if (e->kind != kRefValue || !lv_islcf(&e->v)) return Fail(kFailed);
        k = reinterpret_cast<lua_KFunction>(reinterpret_cast<void*>(lv_fvalue(&e->v)));
        return true;
    }
    if ((b & 0xF0) == kClsPermStr) {
        if (!IntAfter(b, v)) return false;
        if (v == int64_t(sizeof kPcallKey - 1) || v == int64_t(sizeof kDofileKey - 1)) {
            char key[32] = {};
            static_assert(sizeof kPcallKey < sizeof key && sizeof kDofileKey < sizeof key);
            if (!Bytes(key, static_cast<size_t>(v))) return false;
            lua_KFunction fixed = std::strcmp(key, kPcallKey) == 0    ? lua_base_pcall_k
                                  : std::strcmp(key, kDofileKey) == 0 ? lua_base_dofile_k
                                                                      : nullptr;
            if (fixed == nullptr) return Fail(kFailed);
            lua_Value nil;
            lv_setnil(&nil);
            Number(&nil, kRefCont);
            m_refs.back().k = fixed;
            k = fixed;
            return true;
        }
        if (v < 0) return Fail(kBadStream);
        lua_Value s;
        if (!String(v, &s)) return false;
    } else if ((b & 0xF0) == kClsPermInt) {
        if (!IntAfter(b, v)) return false;
        lua_pushinteger(L, v);
    } else {
        return Fail(kFailed);
    }
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    lua_pushcfunction(L, [](lua_State* LL) -> int {
        lua_gettable(LL, 1);
        return 1;
    });
    lua_insert(L, -3);
    if (!CallScript(2)) return false;
    if (!lv_islcf(L->top - 1)) {
        lua_pop(L, 1);
        return Fail(kFailed);
    }
    Number(L->top - 1, kRefValue);
    k = reinterpret_cast<lua_KFunction>(reinterpret_cast<void*>(lv_fvalue(L->top - 1)));
    lua_pop(L, 1);
    return true;
}

void Reader::Step() {
    size_t fi = m_frames.size() - 1;
    switch (m_frames[fi].kind) {
    case kTable: StepTable(fi); break;
    case kClosure: StepClosure(fi); break;
    case kUdataMeta: StepUdata(fi); break;
    case kCustom: StepCustom(fi); break;
    case kRebuild: StepRebuild(fi); break;
    case kThread: StepThread(fi); break;
    }
}

void Reader::StepTable(size_t fi) {
    for (;;) {
        if (m_error != nullptr) return;
        Frame& f = m_frames[fi];
        lua_Table* t = lv_hvalue(W(f.obj));
        if (f.want) {
            f.want = false;
            lua_Value* v = WTop();
            switch (f.phase) {
            case 0:   // metatable: set when it is a table
                if (lv_istable(v)) {
                    t->metatable = lv_hvalue(v);
                    lua_gc_objbarrier(L, t, lv_hvalue(v));
                    lua_gc_checkfinalizer(L, t, lv_hvalue(v));
                }
                WSetTop(f.obj + 1);
                f.phase = 1;
                f.i = 1;
                break;
            case 1:
                lua_table_setint(L, t, f.i, v);
                lua_gc_barrierback(L, t, v);
                WSetTop(f.obj + 1);
                f.i++;
                break;
            case 2:   // a key; nil ends the table
                if (lv_isnil(v)) {
                    WSetTop(f.obj + 1);
                    m_frames.pop_back();
                    return;
                }
                if (lv_isfloat(v) && std::isnan(lv_fltval(v))) {
                    Fail(kFailed);
                    return;
                }
                f.phase = 3;
                break;
            default: {   // the value of the key below it
                lua_Value* key = W(f.obj + 1);
                lua_Value* slot = lua_table_set(L, t, key);
                lv_setobj(slot, WTop());
                lv_invalidateTMcache(L, t);
                lua_gc_barrierback(L, t, WTop());
                WSetTop(f.obj + 1);
                f.phase = 2;
                break;
            }
            }
            continue;
        }
        if (f.phase == 1 && f.i > f.n) f.phase = 2;
        if (!Child(fi)) return;
    }
}

void Reader::StepClosure(size_t fi) {
    Frame* f = &m_frames[fi];
    lua_LClosure* cl = lv_clLvalue(W(f->obj));
    if (f->phase == 0) {
        lua_Proto* p = nullptr;
        if (!ProtoItem(0, p)) return;
        if (p->sizeupvalues != cl->nupvalues) {
            Fail(kFailed);
            return;
        }
        cl->p = p;
        lua_gc_objbarrier(L, cl, p);
        f->phase = 1;
    }
    for (;;) {
        if (m_error != nullptr) return;
        f = &m_frames[fi];
        if (f->want) {   // the value of a new upvalue cell
            f->want = false;
            lv_setobj(f->uv->v, WTop());
            lua_gc_upvalbarrier(L, f->uv);
            WSetTop(f->obj + 1);
        }
        if (f->i >= f->n) {
            m_frames.pop_back();
            return;
        }
        int idx = static_cast<int>(f->i++);
        uint8_t b;
        if (!Byte(b)) return;
        if ((b & 0xF0) == kClsRef) {
            int64_t v;
            if (!IntAfter(b, v)) return;
            RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
            if (e == nullptr) return;
            if (e->kind != kRefUpval) {
                Fail(kFailed);
                return;
            }
            SetUpval(cl, idx, lv_lclupval(lv_clLvalue(&e->v), 0));
            continue;
        }
        if (b != kClsUpval) {
            Fail(kFailed);
            return;
        }
        uint32_t num;
        lua_UpVal* uv = NewUpval(num);
        SetUpval(cl, idx, uv);
        f = &m_frames[fi];
        f->uv = uv;
        if (!Child(fi)) return;
    }
}

void Reader::StepUdata(size_t fi) {
    Frame& f = m_frames[fi];
    if (!f.want) {
        Child(fi);
        return;
    }
    lua_Value* mt = WTop();
    lua_Udata* u = lv_uvalue(W(f.obj));
    if (lv_istable(mt)) {
        u->metatable = lv_hvalue(mt);
        lua_gc_objbarrier(L, u, lv_hvalue(mt));
        lua_gc_checkfinalizer(L, u, lv_hvalue(mt));
    }
    WSetTop(f.obj + 1);
    m_frames.pop_back();
}

void Reader::StepCustom(size_t fi) {
    Frame& f = m_frames[fi];
    if (!f.want) {
        Child(fi);
        return;
    }
    // the metatable is read: its "__read" makes the object from the stream
    uint32_t num = f.num, obj = f.obj;
    lua_Value mt = *WTop();
    if (!lv_istable(&mt)) {
        Fail(kFailed);
        return;
    }
    lua_Value mtv = mt;
    lv_setobj(L->top, &mtv);
    lua_stack_inctop(L);
    lua_pushliteral(L, "__read");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    lua_pushlightuserdata(L, m_io->stream);
    if (!CallScript(1)) return;
    Fill(num, L->top - 1);
    WSetTop(obj);
    WPushTop();
    m_frames.pop_back();
}

void Reader::StepRebuild(size_t fi) {
    // the closure is read (on top of the work stack): its result stands for the object
    uint32_t num = m_frames[fi].num, obj = m_frames[fi].obj;
    lv_setobj(L->top, WTop());
    lua_stack_inctop(L);
    if (!CallScript(0)) return;
    Fill(num, L->top - 1);
    WSetTop(obj);
    WPushTop();
    m_frames.pop_back();
}

void Reader::StepThread(size_t fi) {
    for (;;) {
        if (m_error != nullptr) return;
        Frame& f = m_frames[fi];
        ThreadRec& r = *f.tr;
        switch (f.phase) {
        case 0:   // the slot count
            if (!Count(r.nslots, r.stacksize - LV_EXTRA_STACK) || !Readable(static_cast<uint64_t>(r.nslots))) return;
            if (r.nslots < 1) {
                Fail(kFailed);
                return;
            }
            f.phase = 1;
            f.i = 0;
            [[fallthrough]];
        case 1:   // the values, kept above the thread on the work stack
            if (f.want) {
                f.want = false;
                f.i++;
            }
            if (f.i < r.nslots) {
                if (!Child(fi)) return;
                continue;
            }
            f.phase = 2;
            [[fallthrough]];
        case 2: {
            uint8_t st;
            if (!Byte(st)) return;
            if (st > LUA_ERRERR) {
                Fail(kFailed);
                return;
            }
            r.status = st;
            int64_t nf;
            if (!Count(r.errfunc, r.nslots - 1) || !Count(nf, r.nslots) || !Readable(static_cast<uint64_t>(nf) * 5))
                return;
            if (nf < 1) {
                Fail(kFailed);
                return;
            }
            f.n = nf;
            f.i = 0;
            f.phase = 3;
            [[fallthrough]];
        }
        case 3:   // call frames
            while (f.i < f.n) {
                FrameRec fr;
                int64_t v;
                const int64_t lim = r.stacksize;
                if (!Count(fr.func, lim) || !Count(fr.top, lim) || !Short(v)) return;
                fr.nresults = static_cast<int16_t>(v);
                if (!Byte(fr.callstatus)) return;
                if ((fr.callstatus & CIST_YPCALL) && !Count(fr.extra, lim)) return;
                if (fr.callstatus & CIST_LUA) {
                    if (!Count(fr.base, lim) || !Count(fr.pc, INT32_MAX)) return;
                } else if (fr.callstatus != 0) {
                    uint8_t b;
                    if (!Byte(b)) return;
                    if ((b & 0xF0) != kClsNumber || !IntAfter(b, v)) {
                        Fail(kBadStream);
                        return;
                    }
                    fr.ctx = static_cast<int32_t>(v);
                    if (!Count(fr.olderr, lim)) return;
                    if (!Continuation(fr.k)) return;
                }
                Frame& ff = m_frames[fi];
                ff.tr->frames.push_back(fr);
                ff.i++;
            }
            if (r.status == LUA_YIELD && !Count(r.curextra, r.stacksize)) return;
            f.phase = 4;
            f.want = false;
            [[fallthrough]];
        case 4:   // open upvalues, until -1
            for (;;) {
                Frame& g = m_frames[fi];
                if (g.want) {   // the value of a new cell (the stack slot holds the live one)
                    g.want = false;
                    lv_setobj(g.uv->v, WTop());
                    lua_gc_upvalbarrier(L, g.uv);
                    WSetTop(m_wtop - 1);
                }
                uint8_t b;
                if (!Byte(b)) return;
                int64_t slot;
                if ((b & 0xF0) != kClsNumber || !IntAfter(b, slot)) {
                    Fail(kBadStream);
                    return;
                }
                if (slot == -1) break;
                if (slot < 0 || slot >= g.tr->nslots) {
                    Fail(kFailed);
                    return;
                }
                if (!Byte(b)) return;
                if ((b & 0xF0) == kClsRef) {
                    int64_t v;
                    if (!IntAfter(b, v)) return;
                    RefEntry* e = Ref(static_cast<int64_t>(static_cast<uint32_t>(v)));
                    if (e == nullptr) return;
                    if (e->kind != kRefUpval) {
                        Fail(kFailed);
                        return;
                    }
                    uint32_t num = static_cast<uint32_t>(v);
                    g.tr->upvals.emplace_back(slot, num);
                    continue;
                }
                if (b != kClsUpval) {
                    Fail(kFailed);
                    return;
                }
                uint32_t num;
                lua_UpVal* uv = NewUpval(num);
                Frame& h = m_frames[fi];
                h.tr->upvals.emplace_back(slot, num);
                h.uv = uv;
                if (!Child(fi)) return;
            }
            {
                Frame& g = m_frames[fi];
                lua_State* th = lv_thvalue(W(g.obj));
                if (!CheckThread(*g.tr, g.obj, th)) return;
                InstallThread(*g.tr, g.obj, th);
                WSetTop(g.obj + 1);
                m_frames.pop_back();
            }
            return;
        }
    }
}

// Everything the VM takes for granted about a thread that it may resume, unwind, traverse or
// inspect, checked on the record before anything is installed. The values are on the work
// stack at obj + 1 onwards.
bool Reader::CheckThread(const ThreadRec& r, uint32_t obj, lua_State* th) {
    auto bad = [this]() { return Fail(kFailed); };
    const int64_t S = r.stacksize, n = r.nslots, last = S - LV_EXTRA_STACK;
    auto val = [&](int64_t slot) { return W(obj + 1 + static_cast<uint32_t>(slot)); };
    // the thread is still as it was created: no script resumed it meanwhile
    if (th->status != LUA_OK || th->ci != &th->base_ci || th->top != th->stack + 1 || th->openupval != nullptr)
        return bad();
    if (n < 1 || n > last) return bad();
    m_headroom -= S - n;
    if (m_headroom < 0) return bad();
    const size_t nf = r.frames.size();
    const FrameRec& f0 = r.frames[0];
    if (f0.func != 0 || f0.callstatus != 0 || f0.top < 1 || f0.top > last) return bad();
    const bool yielded = r.status == LUA_YIELD;
    if (yielded && nf < 2) return bad();
    // where each frame's function sits (a yield moved the current frame's)
    std::vector<int64_t> orig(nf);
    for (size_t i = 0; i < nf; i++) orig[i] = (i + 1 == nf && yielded) ? r.curextra : r.frames[i].func;
    for (size_t i = 1; i < nf; i++) {
        const FrameRec& fr = r.frames[i];
        const bool current = i + 1 == nf;
        const FrameRec& pr = r.frames[i - 1];
        const int64_t of = orig[i];
        // frames in stack order, each inside the room its caller had
        if (of <= orig[i - 1] || of > pr.top || of >= n) return bad();
        if (fr.top <= of || fr.top > last) return bad();
        if (fr.func < of || fr.func >= fr.top) return bad();
        if (fr.nresults < LUA_MULTRET || of + (fr.nresults > 0 ? fr.nresults : 0) > last) return bad();
        if (fr.callstatus & (CIST_HOOKED | CIST_HOOKYIELD)) return bad();   // hooks do not travel
        const int64_t after = current ? n : orig[i + 1];
        if (fr.callstatus & CIST_LUA) {
            if (current && yielded) return bad();   // a yield from a hook
            if (fr.callstatus & CIST_YPCALL) return bad();
            const lua_Value* fn = val(of);
            if (!lv_isLclosure(fn) || lv_clLvalue(fn)->p == nullptr) return bad();
            const lua_Proto* p = lv_clLvalue(fn)->p;
            if (fr.base <= of || fr.base + p->maxstacksize != fr.top) return bad();
            // a fixed-parameter frame may start a few slots above its function (see lua_func_buildxcode)
            if (p->is_vararg ? fr.base < of + 1 + p->numparams : fr.base > of + 1 + LV_FRAMESHIFT_MAX) return bad();
            if (fr.pc < 1 || fr.pc >= p->sizecode) return bad();
            // the frame resumes in the interpreter's code, made here before anything is installed
            lua_func_ensurexcode(L, lv_clLvalue(fn)->p);
            // entered from native code: the interpreter returns to it when the frame ends
            if (!(pr.callstatus & CIST_LUA) && !(fr.callstatus & CIST_FRESH)) return bad();
            if (!current && yielded) {
                // the interrupted instruction is one the VM finishes after a resume
                switch (GET_OPCODE(p->code[fr.pc - 1])) {
                case OP_CALL: case OP_TAILCALL: case OP_TFORCALL:
                case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_IDIV: case OP_MOD: case OP_POW:
                case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
                case OP_UNM: case OP_BNOT: case OP_LEN: case OP_CONCAT:
                case OP_GETTABUP: case OP_GETTABLE: case OP_SELF: case OP_SETTABUP: case OP_SETTABLE:
                case OP_EQ: case OP_LT: case OP_LE:
                    break;
                default: return bad();
                }
                if (after < fr.base) return bad();
            }
        } else {
            if (!lv_isfunction(val(of)) || lv_isLclosure(val(of))) return bad();
            if (fr.callstatus & CIST_YPCALL) {
                if (fr.extra <= of || fr.extra >= fr.top || fr.extra >= n) return bad();
            }
            if (fr.callstatus != 0 && (fr.olderr < 0 || fr.olderr >= n)) return bad();
            // the VM's continuations count the values above a fixed base
            if (fr.k == lua_base_pcall_k) {
                if (fr.ctx != 0 && fr.ctx != 2) return bad();
                if (after < of + 1 + fr.ctx) return bad();
            } else if (fr.k == lua_base_dofile_k) {
                if (fr.ctx != 0 || after < of + 2) return bad();
            }
        }
    }
    const FrameRec& cur = r.frames[nf - 1];
    if (n > cur.top) return bad();
    // open upvalues: highest slot first, each in the registers of a script frame that closes
    // them when it ends, none open anywhere else
    int64_t prev = INT64_MAX;
    for (const auto& [slot, num] : r.upvals) {
        if (slot >= prev) return bad();
        prev = slot;
        bool inFrame = false;
        for (size_t i = 1; i < nf && !inFrame; i++) {
            const FrameRec& fr = r.frames[i];
            if (!(fr.callstatus & CIST_LUA)) continue;
            const lua_Proto* p = lv_clLvalue(val(orig[i]))->p;
            inFrame = p->sizep > 0 && slot >= fr.base && slot < fr.top;
        }
        if (!inFrame) return bad();
        const RefEntry& e = m_refs[num - 1];
        if (e.kind != kRefUpval) return bad();
        if (lv_upisopen(lv_lclupval(lv_clLvalue(&e.v), 0))) return bad();
    }
    for (size_t a = 0; a < r.upvals.size(); a++)
        for (size_t b = a + 1; b < r.upvals.size(); b++)
            if (r.upvals[a].second == r.upvals[b].second) return bad();
    return true;
}

void Reader::InstallThread(const ThreadRec& r, uint32_t obj, lua_State* th) {
    const size_t nf = r.frames.size();
    // every allocation first, with the thread still valid as it is
    if (r.stacksize != th->stacksize) lua_stack_realloc(th, static_cast<int>(r.stacksize));
    th->ci = &th->base_ci;
    lua_state_freeci(th);
    for (size_t i = 1; i < nf; i++) {
        lua_CallInfo* ci = lua_state_extendci(th);
        ci->func = ci->top = th->stack;
        th->ci = ci;
    }
    th->ci = &th->base_ci;
    // values
    lua_Value* st = th->stack;
    for (int64_t i = 0; i < r.nslots; i++) lv_setobj(st + i, W(obj + 1 + static_cast<uint32_t>(i)));
    th->top = st + r.nslots;
    // frames
    lua_CallInfo* ci = &th->base_ci;
    for (size_t i = 0; i < nf; i++) {
        const FrameRec& fr = r.frames[i];
        ci->func = st + fr.func;
        ci->top = st + fr.top;
        ci->nresults = fr.nresults;
        ci->callstatus = fr.callstatus;
        ci->extra = (fr.callstatus & CIST_YPCALL) ? fr.extra * static_cast<ptrdiff_t>(sizeof(lua_Value)) : 0;
        if (fr.callstatus & CIST_LUA) {
            ci->u.l.base = st + fr.base;
            lua_LClosure* cl = lv_clLvalue(st + fr.func);
            lv_startluaframe(ci, cl, cl->p);
            ci->u.l.savedpc += fr.pc;
        } else {
            ci->u.c.k = fr.callstatus != 0 ? fr.k : nullptr;
            ci->u.c.ctx = fr.callstatus != 0 ? fr.ctx : 0;
            ci->u.c.old_errfunc = fr.callstatus != 0 ? fr.olderr * static_cast<ptrdiff_t>(sizeof(lua_Value)) : 0;
        }
        if (i + 1 < nf) ci = ci->next;
    }
    if (r.status == LUA_YIELD) ci->extra = r.curextra * static_cast<ptrdiff_t>(sizeof(lua_Value));
    th->ci = ci;
    th->oldpc = nullptr;
    th->errfunc = r.errfunc * static_cast<ptrdiff_t>(sizeof(lua_Value));
    th->status = r.status;
    th->nCcalls = (r.status != LUA_OK || th->top > ci->func + 1) ? 1 : 0;
    // open upvalues, in the written order
    lua_UpVal** link = &th->openupval;
    for (const auto& [slot, num] : r.upvals) {
        lua_UpVal* uv = lv_lclupval(lv_clLvalue(&m_refs[num - 1].v), 0);
        uv->v = st + slot;
        uv->u.open.next = nullptr;
        uv->u.open.touched = 1;
        *link = uv;
        link = &uv->u.open.next;
    }
    if (th->openupval != nullptr && th->twups == th) {
        th->twups = G(L)->twups;
        G(L)->twups = th;
    }
}

void Reader::Run() {
    // [permanents] -> [permanents, private thread]
    lua_settop(L, 1);
    m_priv.Create(L);
    m_refs.reserve(1024);
    bool done = Value();
    while (m_error == nullptr && !m_frames.empty()) {
        Step();
        done = m_frames.empty();
    }
    if (m_error != nullptr || !done || m_wtop != 1) {
        Fail(kFailed);
        lua_pushnil(L);
        return;
    }
    lv_setobj(L->top, W(0));
    lua_stack_inctop(L);
}

// ---- protected entry points -----------------------------------------------------------------

int RunWriter(lua_State* L) {
    Writer* w = static_cast<Writer*>(lua_touserdata(L, 3));
    lua_settop(L, 2);
    w->Run();
    if (!w->m_abandoned) w->m_priv.Release(L);
    return 0;
}

int RunReader(lua_State* L) {
    Reader* r = static_cast<Reader*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    r->Run();
    r->Release();
    return 1;
}

}  // namespace

const char* lua_persist(lua_State* L, const lua_PersistIO* io) {
    const int top = lua_gettop(L);
    if (top < 2 || !lua_checkstack(L, 8)) return kFailed;
    const int running = lua_gc(L, LUA_GCISRUNNING, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    const char* err;
    {
        Writer w(L, io);
        lua_pushcfunction(L, RunWriter);
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushlightuserdata(L, &w);
        int status = lua_pcall(L, 3, 0, 0);
        if (w.Error() != nullptr) {
            err = w.Error();
        } else if (status != LUA_OK) {
            err = KeepError(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : kFailed);
        } else {
            err = nullptr;
        }
        lua_settop(L, top);
    }
    if (running) lua_gc(L, LUA_GCRESTART, 0);
    return KeepError(err);
}

const char* lua_unpersist(lua_State* L, const lua_PersistIO* io) {
    if (lua_gettop(L) < 1 || !lua_checkstack(L, 8)) return kFailed;
    lua_settop(L, 1);
    const int running = lua_gc(L, LUA_GCISRUNNING, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    const char* err;
    {
        Reader r(L, io);
        lua_pushcfunction(L, RunReader);
        lua_pushvalue(L, 1);
        lua_pushlightuserdata(L, &r);
        int status = lua_pcall(L, 2, 1, 0);
        r.Commit();   // the stream's position after what was read
        if (r.Error() != nullptr) {
            err = r.Error();
        } else if (status != LUA_OK) {
            err = KeepError(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : kFailed);
        } else {
            err = nullptr;
        }
        if (err != nullptr) {
            lua_settop(L, 1);
            lua_pushnil(L);
        }
    }
    if (running) lua_gc(L, LUA_GCRESTART, 0);
    return KeepError(err);
}
