// Value operations with metamethods: equality, order, concatenation, length, indexing.
#include "lvVM.h"

#include "lvDebug.h"
#include "lvDo.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvTM.h"

#include <cmath>

namespace {

constexpr int kMaxTagLoop = 2000;

// Integers in [-2^53, 2^53] convert to doubles exactly.
inline bool intfitsf(lua_Integer i) {
    return static_cast<lua_Unsigned>(i) + (lua_Unsigned(1) << 53) <= (lua_Unsigned(1) << 54);
}

int LTintfloat(lua_Integer i, lua_Number f) {
    if (!intfitsf(i)) {
        if (f >= -static_cast<lua_Number>(INT64_MIN)) return 1;                       // f >= 2^63 > i
        if (f > static_cast<lua_Number>(INT64_MIN)) return i < static_cast<lua_Integer>(f);   // as integers
        return 0;                                                                      // f <= -2^63, or NaN
    }
    return static_cast<lua_Number>(i) < f;
}

int LEintfloat(lua_Integer i, lua_Number f) {
    if (!intfitsf(i)) {
        if (f >= -static_cast<lua_Number>(INT64_MIN)) return 1;
        if (f >= static_cast<lua_Number>(INT64_MIN)) return i <= static_cast<lua_Integer>(f);
        return 0;
    }
    return static_cast<lua_Number>(i) <= f;
}

int LTnum(const lua_Value* l, const lua_Value* r) {
    if (lv_isinteger(l)) {
        lua_Integer li = lv_ival(l);
        if (lv_isinteger(r)) return li < lv_ival(r);
        return LTintfloat(li, lv_fltval(r));
    }
    lua_Number lf = lv_fltval(l);
    if (lv_isfloat(r)) return lf < lv_fltval(r);
    if (std::isnan(lf)) return 0;
    return !LEintfloat(lv_ival(r), lf);
}

int LEnum(const lua_Value* l, const lua_Value* r) {
    if (lv_isinteger(l)) {
        lua_Integer li = lv_ival(l);
        if (lv_isinteger(r)) return li <= lv_ival(r);
        return LEintfloat(li, lv_fltval(r));
    }
    lua_Number lf = lv_fltval(l);
    if (lv_isfloat(r)) return lf <= lv_fltval(r);
    if (std::isnan(lf)) return 0;
    return !LTintfloat(lv_ival(r), lf);
}

inline bool tostringinplace(lua_State* L, lua_Value* o) {
    if (lv_isstring(o)) return true;
    if (!lv_isnumber(o)) return false;
    lua_obj_tostring(L, o);
    return true;
}

// Metamethod of a table's metatable, with the absence bit tested before any call.
inline const lua_Value* fasttm(lua_State* L, lua_Table* mt, lua_TMS event) {
    if (mt == nullptr || (mt->flags & (1u << event)) != 0) return nullptr;
    const lua_Value* tm = lv_table_getshortstr(mt, G(L)->tmname[event]);
    if (lv_isnil(tm)) {
        mt->flags |= static_cast<uint8_t>(1u << event);   // cache the absence
        return nullptr;
    }
    return tm;
}

inline bool isemptystr(const lua_Value* o) { return lv_isshrstr(o) && lv_tsvalue(o)->shrlen == 0; }

void copy2buff(lua_Value* top, int n, char* buff) {
    size_t tl = 0;
    do {
        size_t l = lv_vslen(top - n);
        std::memcpy(buff + tl, lv_svalue(top - n), l);
        tl += l;
    } while (--n > 0);
}

}  // namespace

int lua_vm_strcmp(const lua_String* ls, const lua_String* rs) {
    const char* l = lv_getstr(ls);
    size_t ll = lv_tsslen(ls);
    const char* r = lv_getstr(rs);
    size_t lr = lv_tsslen(rs);
    for (;;) {   // byte order, segment by segment across embedded zeros
        int temp = std::strcmp(l, r);
        if (temp != 0) return temp;
        size_t len = std::strlen(l);
        if (len == lr) return (len == ll) ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

int lua_vm_lessthan(lua_State* L, const lua_Value* l, const lua_Value* r) {
    if (lv_isnumber(l) && lv_isnumber(r)) return LTnum(l, r);
    if (lv_isstring(l) && lv_isstring(r)) return lua_vm_strcmp(lv_tsvalue(l), lv_tsvalue(r)) < 0;
    int res = lua_tm_callorder(L, l, r, TM_LT);
    if (res < 0) lua_debug_ordererror(L, l, r);
    return res;
}

int lua_vm_lessequal(lua_State* L, const lua_Value* l, const lua_Value* r) {
    if (lv_isnumber(l) && lv_isnumber(r)) return LEnum(l, r);
    if (lv_isstring(l) && lv_isstring(r)) return lua_vm_strcmp(lv_tsvalue(l), lv_tsvalue(r)) <= 0;
    int res = lua_tm_callorder(L, l, r, TM_LE);
    if (res >= 0) return res;
    // no "__le": try not (r < l), marking the frame so that a resumed yield negates too
    L->ci->callstatus |= CIST_LEQ;
    res = lua_tm_callorder(L, r, l, TM_LT);
    L->ci->callstatus ^= CIST_LEQ;
    if (res < 0) lua_debug_ordererror(L, l, r);
    return !res;
}

int lua_vm_equalobj(lua_State* L, const lua_Value* t1, const lua_Value* t2) {
    if (lv_rawtt(t1) != lv_rawtt(t2)) {
        if (lv_ttnov(t1) != LUA_TNUMBER || lv_ttnov(t2) != LUA_TNUMBER) return 0;
        lua_Integer i1, i2;   // integer against float: exact value
        return lua_vm_tointeger(t1, &i1, LV_F2I_EXACT) && lua_vm_tointeger(t2, &i2, LV_F2I_EXACT) && i1 == i2;
    }
    const lua_Value* tm = nullptr;
    switch (lv_rawtt(t1)) {
    case LV_NIL: return 1;
    case LV_NUMINT: return lv_ival(t1) == lv_ival(t2);
    case LV_NUMFLT: return lv_fltval(t1) == lv_fltval(t2);
    case LV_BOOLEAN: return lv_bvalue(t1) == lv_bvalue(t2);
    case LV_LIGHTUD: return lv_pvalue(t1) == lv_pvalue(t2);
    case LV_LCF: return lv_fvalue(t1) == lv_fvalue(t2);
    case LV_SHRSTR | LV_COLLECTABLE: return lv_tsvalue(t1) == lv_tsvalue(t2);
    case LV_LNGSTR | LV_COLLECTABLE: return lua_str_eqlong(lv_tsvalue(t1), lv_tsvalue(t2));
    case LV_USERDATA | LV_COLLECTABLE:
        if (lv_uvalue(t1) == lv_uvalue(t2)) return 1;
        if (L == nullptr) return 0;
        tm = lua_tm_fast(L, lv_uvalue(t1)->metatable, TM_EQ);
        if (tm == nullptr) tm = lua_tm_fast(L, lv_uvalue(t2)->metatable, TM_EQ);
        break;
    case LV_TABLE | LV_COLLECTABLE:
        if (lv_hvalue(t1) == lv_hvalue(t2)) return 1;
        if (L == nullptr) return 0;
        tm = lua_tm_fast(L, lv_hvalue(t1)->metatable, TM_EQ);
        if (tm == nullptr) tm = lua_tm_fast(L, lv_hvalue(t2)->metatable, TM_EQ);
        break;
    default: return lv_gcvalue(t1) == lv_gcvalue(t2);
    }
    if (tm == nullptr) return 0;
    lua_tm_call(L, tm, t1, t2, L->top, 1);
    return !lv_isfalse(L->top);
}

void lua_vm_concat(lua_State* L, int total) {
    do {
        lua_Value* top = L->top;
        int n = 2;   // values consumed this round
        if (!(lv_isstring(top - 2) || lv_isnumber(top - 2)) || !tostringinplace(L, top - 1)) {
            lua_tm_trybin(L, top - 2, top - 1, top - 2, TM_CONCAT);
        } else if (isemptystr(top - 1)) {
            tostringinplace(L, top - 2);
        } else if (isemptystr(top - 2)) {
            lv_setobj(top - 2, top - 1);
        } else {
            size_t tl = lv_vslen(top - 1);
            for (n = 1; n < total && tostringinplace(L, top - n - 1); n++) {
                size_t l = lv_vslen(top - n - 1);
                if (l >= static_cast<size_t>(INT64_MAX) - tl) lua_debug_runerror(L, "string length overflow");
                tl += l;
            }
            lua_String* ts;
            if (tl <= static_cast<size_t>(LUAI_MAXSHORTLEN)) {
                char buff[LUAI_MAXSHORTLEN];
                copy2buff(top, n, buff);
                ts = lua_str_newlstr(L, buff, tl);
            } else {
                ts = lua_str_newlong(L, tl);
                copy2buff(top, n, lv_getstr(ts));
            }
            lv_setsvalue(top - n, ts);
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

void lua_vm_objlen(lua_State* L, lua_Value* ra, const lua_Value* rb) {
    const lua_Value* tm;
    switch (lv_rawtt(rb)) {
    case LV_TABLE | LV_COLLECTABLE: {
        lua_Table* h = lv_hvalue(rb);
        tm = lua_tm_fast(L, h->metatable, TM_LEN);
        if (tm != nullptr) break;
        lv_setival(ra, static_cast<lua_Integer>(lua_table_getn(h)));
        return;
    }
    case LV_SHRSTR | LV_COLLECTABLE:
        lv_setival(ra, lv_tsvalue(rb)->shrlen);
        return;
    case LV_LNGSTR | LV_COLLECTABLE:
        lv_setival(ra, static_cast<lua_Integer>(lv_tsvalue(rb)->u.lnglen));
        return;
    default:
        tm = lua_tm_getbyobj(L, rb, TM_LEN);
        if (lv_isnil(tm)) lua_debug_typeerror(L, rb, "get length of");
        break;
    }
    lua_tm_call(L, tm, rb, rb, ra, 1);
}

void lua_vm_finishget(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val, const lua_Value* slot) {
    for (int loop = 0; loop < kMaxTagLoop; loop++) {
        const lua_Value* tm;
        if (slot == nullptr) {   // t is not a table
            tm = lua_tm_getbyobj(L, t, TM_INDEX);
            if (lv_isnil(tm)) lua_debug_typeerror(L, t, "index");
        } else {                 // t is a table whose slot for key is nil
            tm = fasttm(L, lv_hvalue(t)->metatable, TM_INDEX);
            if (tm == nullptr) {
                lv_setnil(val);
                return;
            }
        }
        if (lv_isfunction(tm)) {
            lua_tm_call(L, tm, t, key, val, 1);
            return;
        }
        t = tm;
        if (lv_istable(t)) {
            slot = lv_table_get(lv_hvalue(t), key);
            if (!lv_isnil(slot)) {
                lv_setobj(val, slot);
                return;
            }
        } else {
            slot = nullptr;
        }
    }
    lua_debug_runerror(L, "gettable chain too long; possible loop");
}

void lua_vm_finishset(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val, const lua_Value* slot) {
    for (int loop = 0; loop < kMaxTagLoop; loop++) {
        const lua_Value* tm;
        if (slot != nullptr) {   // t is a table whose slot for key is nil (or absent)
            lua_Table* h = lv_hvalue(t);
            tm = fasttm(L, h->metatable, TM_NEWINDEX);
            if (tm == nullptr) {
                lua_Value* cell = (slot == lua_nilobject) ? lua_table_newkey(L, h, key) : const_cast<lua_Value*>(slot);
                lv_setobj(cell, val);
                lv_invalidateTMcache(L, h);
                lua_gc_barrierback(L, h, val);
                return;
            }
        } else {
            tm = lua_tm_getbyobj(L, t, TM_NEWINDEX);
            if (lv_isnil(tm)) lua_debug_typeerror(L, t, "index");
        }
        if (lv_isfunction(tm)) {
            lua_tm_call(L, tm, t, key, val, 0);
            return;
        }
        t = tm;
        if (lv_istable(t)) {
            lua_Table* h = lv_hvalue(t);
            slot = lv_table_get(h, key);
            if (!lv_isnil(slot)) {
                lv_setobj(const_cast<lua_Value*>(slot), val);
                lua_gc_barrierback(L, h, val);
                return;
            }
        } else {
            slot = nullptr;
        }
    }
    lua_debug_runerror(L, "settable chain too long; possible loop");
}

void lua_vm_gettable(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val) {
    if (lv_istable(t)) {
        // Boolean and light userdata keys (a record's [true], a socket record) read in place too.
        lua_Table* h = lv_hvalue(t);
        const lua_Value* slot = lv_rawtt(key) == LV_BOOLEAN ? lv_table_getbool(h, lv_bvalue(key))
                                : lv_rawtt(key) == LV_LIGHTUD ? lv_table_getbyaddress(h, key)
                                                              : lv_table_get(h, key);
        if (!lv_isnil(slot)) {
            lv_setobj(val, slot);
            return;
        }
        if (!lv_getthroughindex(L, t, key, val)) lua_vm_finishget(L, t, key, val, slot);
    } else {
        lua_vm_finishget(L, t, key, val, nullptr);
    }
}

void lua_vm_settable(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val) {
    if (lv_istable(t)) {
        lua_Table* h = lv_hvalue(t);
        const lua_Value* slot = lv_table_get(h, key);
        if (!lv_isnil(slot)) {
            lv_setobj(const_cast<lua_Value*>(slot), val);
            lua_gc_barrierback(L, h, val);
            return;
        }
        lua_vm_finishset(L, t, key, val, slot);
    } else {
        lua_vm_finishset(L, t, key, val, nullptr);
    }
}
