// Script-state persistence: the writer and the reader of the persisted-value stream.
//
// Both directions walk with a stack of their own (vectors of frames) instead of native
// recursion, so a value nested 100,000 levels deep saves and loads on a small native stack.
//
// Writing keeps the chain of values being written on the script stack of the calling state
// (index 1 the save permanents, 2 the reference table, then the root and the values inside
// it, outermost first), which is also what an "__error_table__" entry records. Objects met are
// numbered in a native map (identity, long strings by contents) and anchored in the reference
// table, so that nothing numbered can be freed and its address reused while the walk runs.
//
// Reading calls code that came with the stream (rebuild closures, "__read" meta-methods). That
// code may reach the caller's frame through the debug library, so the reader keeps everything
// it is building on a private thread that no script can name: its stack holds the reference
// table and the values under construction. Objects stay private until they are complete
// enough to be touched (a closure gets its prototype only once that is verified, and a slot
// for each upvalue from the start; a thread is staged and installed in one go after its whole
// record has been checked). After every call into scripts the reader checks that its private
// thread is still where it left it, and gives up without touching anything otherwise.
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
    if (msg == kFailed || msg == kBadStream || msg == kTooDeep || msg == kNoMemory) return msg;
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
    lua_Table* RefTable();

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

lua_Table* Writer::RefTable() {
    lua_Value* o = Slot(L, 2);
    return lv_istable(o) ? lv_hvalue(o) : nullptr;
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

// Anchors a numbered object in the reference table (index = its number).
void Writer::Anchor(const lua_Value* o) {
    lua_Table* t = RefTable();
    if (t == nullptr) {
        Fail(kFailed);
        return;
    }
    if (m_counter > t->sizearray) {
        unsigned int n = t->sizearray < 1024 ? 1024 : t->sizearray * 2;
        if (n < m_counter) n = m_counter;
        lua_table_resizearray(L, t, n);
        t = RefTable();
    }
    lua_Value* dst = &t->array[m_counter - 1];
    if (lv_iscollectable(o)) {
        lv_setobj(dst, o);
        lua_gc_barrierback(L, t, o);
    } else {
        lv_setbval(dst, 0);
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
    lua_Value f;
    lv_setbval(&f, 0);
    Anchor(&f);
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
    if (lua_getglobal(L, "__error_table__") != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, top, 1);
    for (int i = 1; i <= top; i++) {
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
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || !lua_isfunction(L, -1)) {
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
            r.pc = lv_isLclosure(fn) ? ci->u.l.savedpc - lv_clLvalue(fn)->p->code : 0;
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
        PopFrame();
        if (m_error != nullptr) return;
        lua_settop(L, idx);   // the userdata on top again
        if (!lua_getmetatable(L, idx)) lua_pushnil(L);
        lua_getfield(L, -1, "__write");
        lua_remove(L, -2);
        lua_pushvalue(L, idx);
        lua_pushlightuserdata(L, m_io->stream);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) Fail(KeepError(lua_isstring(L, -1) ? lua_tostring(L, -1) : kFailed));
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
    if (f.phase == 0) {
        f.phase = 1;
        lua_Proto* p = cl->p;
        if (!ReferencePtr(p)) {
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
        while (f.i < p->sizek && m_error == nullptr) {
            const lua_Value* k = &p->k[f.i++];
            if (Scalar(k)) continue;
            if (!Room(4)) return;
            Push(k);
            Value();
            return;
        }
        Count(p->sizep);
        f.phase = 2;
        f.i = 0;
    }
    if (f.phase == 2) {   // nested prototypes
        while (f.i < p->sizep && m_error == nullptr) {
            lua_Proto* np = p->p[f.i++];
            if (ReferencePtr(np)) continue;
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
    // [permanents, reference table, root]
    lua_settop(L, 3);
    Value();
    while (!m_frames.empty() && m_error == nullptr) Step();
    Flush();
}

