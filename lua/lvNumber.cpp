#include "lvNumber.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int lua_obj_hexavalue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

static bool IsHexDigit(int c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

bool lua_obj_isneg(const char** s) {
    if (**s == '-') {
        ++*s;
        return true;
    }
    if (**s == '+') ++*s;
    return false;
}

const char* lua_obj_str2int(const char* s, lua_Integer* out) {
    lua_Unsigned a = 0;
    bool any = false;
    while (lua_num_isspace(uint8_t(*s))) ++s;
    bool neg = lua_obj_isneg(&s);
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        for (; IsHexDigit(uint8_t(*s)); ++s) {
            a = a * 16 + lua_Unsigned(lua_obj_hexavalue(uint8_t(*s)));
            any = true;
        }
    } else {
        // Decimal numerals wrap too: they never fall back to a float.
        for (; *s >= '0' && *s <= '9'; ++s) {
            a = a * 10 + lua_Unsigned(*s - '0');
            any = true;
        }
    }
    while (lua_num_isspace(uint8_t(*s))) ++s;
    if (!any || *s != '\0') return nullptr;
    *out = lua_Integer(neg ? 0u - a : a);
    return s;
}

static char LocaleDecimalPoint() {
    const lconv* lc = localeconv();
    return (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
}

lua_Number lua_obj_hexstr2d(const char* s, char** end) {
    const char* start = s;
    const char dot = LocaleDecimalPoint();
    constexpr int kMaxSig = 30;
    lua_Number r = 0.0;
    int sigdig = 0, nosigdig = 0, e = 0;
    bool hasdot = false, anydigit = false;
    *end = const_cast<char*>(start);
    while (lua_num_isspace(uint8_t(*s))) ++s;
    bool neg = lua_obj_isneg(&s);
    if (!(s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) return 0.0;
    for (s += 2;; ++s) {
        if (*s == dot) {
            if (hasdot) break;
            hasdot = true;
        } else if (IsHexDigit(uint8_t(*s))) {
            anydigit = true;
            if (sigdig == 0 && *s == '0') {
                ++nosigdig;  // leading zeros do not count
            } else if (++sigdig <= kMaxSig) {
                r = r * 16.0 + lua_obj_hexavalue(uint8_t(*s));
            } else {
                ++e;  // too many digits: only the exponent grows
            }
            if (hasdot) --e;
        } else {
            break;
        }
    }
    if (!anydigit) return 0.0;
    e *= 4;
    if (*s == 'p' || *s == 'P') {
        ++s;
        bool eneg = lua_obj_isneg(&s);
        if (!(*s >= '0' && *s <= '9')) return 0.0;  // 'p' needs a digit
        int exp1 = 0;
        while (*s >= '0' && *s <= '9') {
            if (exp1 < 100000) exp1 = exp1 * 10 + (*s - '0');
            ++s;
        }
        e += eneg ? -exp1 : exp1;
    }
    *end = const_cast<char*>(s);
    if (neg) r = -r;
    return std::ldexp(r, e);
}

const char* lua_obj_str2d(const char* s, lua_Number* out) {
    if (std::strpbrk(s, "nN")) return nullptr;  // rejects 'inf' and 'nan'
    char* endp = nullptr;
    lua_Number v;
    if (std::strpbrk(s, "xX"))
        v = lua_obj_hexstr2d(s, &endp);
    else
        v = std::strtod(s, &endp);
    if (endp == s) return nullptr;
    while (lua_num_isspace(uint8_t(*endp))) ++endp;
    if (*endp != '\0') return nullptr;
    *out = v;
    return endp;
}

size_t lua_num_str2num(const char* s, lvNumeral* out) {
    lua_Integer i;
    lua_Number n;
    const char* e;
    if ((e = lua_obj_str2int(s, &i)) != nullptr) {
        *out = lvNumeral::Int(i);
    } else if ((e = lua_obj_str2d(s, &n)) != nullptr) {
        *out = lvNumeral::Flt(n);
    } else {
        return 0;
    }
    return size_t(e - s) + 1;
}

size_t lua_num_int2str(char* buf, lua_Integer v) {
    // What "%lld" writes, without the formatted-output machinery: numbers turn into text at
    // every concatenation.
    char tmp[24];
    char* p = tmp + sizeof tmp;
    lua_Unsigned u = v < 0 ? 0u - static_cast<lua_Unsigned>(v) : static_cast<lua_Unsigned>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    const size_t n = static_cast<size_t>(tmp + sizeof tmp - p);
    std::memcpy(buf, p, n);
    buf[n] = '\0';
    return n;
}

size_t lua_num_flt2str(char* buf, lua_Number v) {
    int n = std::snprintf(buf, LV_MAXNUMBER2STR, "%.14g", v);
    if (buf[std::strspn(buf, "-0123456789")] == '\0') {
        // Looks like an integer: keep it recognisable as a float.
        buf[n++] = LocaleDecimalPoint();
        buf[n++] = '0';
        buf[n] = '\0';
    }
    return size_t(n);
}

size_t lua_num_tostr(char* buf, const lvNumeral& v) {
    return v.isInt ? lua_num_int2str(buf, v.i) : lua_num_flt2str(buf, v.n);
}

bool lua_num_flttointeger(lua_Number f, lua_Integer* out, int mode) {
    lua_Number g = std::floor(f);
    if (f != g) {
        if (mode == LV_F2I_EXACT) return false;
        if (mode == LV_F2I_CEIL) g += 1;
    }
    // NaN fails both comparisons.
    if (!(g >= -0x1p63 && g < 0x1p63)) return false;
    *out = lua_Integer(g);
    return true;
}

bool lua_num_tointeger(const lvNumeral& v, lua_Integer* out, int mode) {
    if (v.isInt) {
        *out = v.i;
        return true;
    }
    return lua_num_flttointeger(v.n, out, mode);
}

lua_Integer lua_num_ipow(lua_Integer a, lua_Integer b) {
    if (b <= 0) return 1;
    if (a == 2) return b < 64 ? lua_Integer(lua_Unsigned(1) << b) : 0;
    lua_Unsigned r = 1, base = lua_Unsigned(a);
    lua_Unsigned e = lua_Unsigned(b);
    while (e > 0) {
        if (e & 1) r *= base;
        e >>= 1;
        base *= base;
    }
    return lua_Integer(r);
}

lua_Integer lua_num_shiftl(lua_Integer a, lua_Integer n) {
    if (n <= -64 || n >= 64) return 0;
    if (n >= 0) return lua_Integer(lua_Unsigned(a) << n);
    return lua_Integer(lua_Unsigned(a) >> -n);
}

lua_Number lua_num_fmod(lua_Number a, lua_Number b) {
    lua_Number m = std::fmod(a, b);
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

lua_Integer lua_obj_intarith(int op, lua_Integer a, lua_Integer b) {
    const lua_Unsigned ua = lua_Unsigned(a), ub = lua_Unsigned(b);
    switch (op) {
        case LV_OPADD: return lua_Integer(ua + ub);
        case LV_OPSUB: return lua_Integer(ua - ub);
        case LV_OPMUL: return lua_Integer(ua * ub);
        case LV_OPMOD: return lua_num_imod(a, b);
        case LV_OPPOW: return lua_num_ipow(a, b);
        case LV_OPDIV:
        case LV_OPIDIV: return lua_num_idiv(a, b);
        case LV_OPBAND: return lua_Integer(ua & ub);
        case LV_OPBOR: return lua_Integer(ua | ub);
        case LV_OPBXOR: return lua_Integer(ua ^ ub);
        case LV_OPSHL: return lua_num_shiftl(a, b);
        case LV_OPSHR: return lua_num_shiftl(a, lua_Integer(0u - ub));
        case LV_OPUNM: return lua_Integer(0u - ua);
        case LV_OPBNOT: return lua_Integer(~ua);
        default: return 0;
    }
}

lua_Number lua_obj_numarith(int op, lua_Number a, lua_Number b) {
    switch (op) {
        case LV_OPADD: return a + b;
        case LV_OPSUB: return a - b;
        case LV_OPMUL: return a * b;
        case LV_OPDIV: return a / b;
        case LV_OPPOW: return std::pow(a, b);
        case LV_OPIDIV: return std::floor(a / b);
        case LV_OPUNM: return -a;
        case LV_OPMOD: return lua_num_fmod(a, b);
        default: return 0;
    }
}

bool lua_num_arith(int op, const lvNumeral& a, const lvNumeral& b, lvNumeral* res) {
    if (lua_num_isbitwise(op)) {
        lua_Integer ia, ib;
        if (!lua_num_tointeger(a, &ia, LV_F2I_FLOOR) || !lua_num_tointeger(b, &ib, LV_F2I_FLOOR))
            return false;
        *res = lvNumeral::Int(lua_obj_intarith(op, ia, ib));
        return true;
    }
    if (a.isInt && b.isInt) {
        if ((op == LV_OPMOD || op == LV_OPDIV || op == LV_OPIDIV) && b.i == 0) return false;
        *res = lvNumeral::Int(lua_obj_intarith(op, a.i, b.i));
        return true;
    }
    *res = lvNumeral::Flt(lua_obj_numarith(op, a.AsFloat(), b.AsFloat()));
    return true;
}

bool lua_num_constfold(int op, const lvNumeral& a, const lvNumeral& b, lvNumeral* res) {
    if (op == LV_OPMOD || op == LV_OPDIV || op == LV_OPIDIV) {
        if (b.isInt ? b.i == 0 : b.n == 0.0) return false;  // leave the error / inf to run time
    }
    lvNumeral r;
    if (!lua_num_arith(op, a, b, &r)) return false;
    if (!r.isInt && (std::isnan(r.n) || r.n == 0.0)) return false;
    *res = r;
    return true;
}

// ---- on VM values ---------------------------------------------------------------------------

#include "lvDebug.h"
#include "lvGC.h"
#include "lvObject.h"
#include "lvString.h"
#include "lvTM.h"

size_t lua_obj_str2num(const char* s, lua_Value* o) {
    lvNumeral v;
    size_t n = lua_num_str2num(s, &v);
    if (n == 0) return 0;
    if (v.isInt)
        lv_setival(o, v.i);
    else
        lv_setfltval(o, v.n);
    return n;
}

void lua_obj_tostring(lua_State* L, lua_Value* obj) {
    char buff[LV_MAXNUMBER2STR];
    size_t len = lv_isinteger(obj) ? lua_num_int2str(buff, lv_ival(obj)) : lua_num_flt2str(buff, lv_fltval(obj));
    lv_setsvalue(obj, lua_str_newlstr(L, buff, len));
}

// A string converts when its whole text (no embedded zero) is one numeral.
static bool StringToNumber(const lua_Value* obj, lua_Value* out) {
    return lv_isstring(obj) && lua_obj_str2num(lv_svalue(obj), out) == lv_vslen(obj) + 1;
}

int lua_vm_tointeger(const lua_Value* obj, lua_Integer* p, int mode) {
    lua_Value v;
    if (StringToNumber(obj, &v)) obj = &v;
    if (lv_isinteger(obj)) {
        *p = lv_ival(obj);
        return 1;
    }
    if (lv_isfloat(obj)) return lua_num_flttointeger(lv_fltval(obj), p, mode) ? 1 : 0;
    return 0;
}

int lua_vm_tonumber(const lua_Value* obj, lua_Number* n) {
    lua_Value v;
    if (lv_isinteger(obj)) {
        *n = lua_Number(lv_ival(obj));
        return 1;
    }
    if (lv_isfloat(obj)) {
        *n = lv_fltval(obj);
        return 1;
    }
    if (StringToNumber(obj, &v)) {
        *n = lv_nvalue(&v);  // a numeric string is used as a float
        return 1;
    }
    return 0;
}

lua_Integer lua_vm_div(lua_State* L, lua_Integer m, lua_Integer n) {
    if (n == 0) lua_debug_runerror(L, "attempt to divide by zero");
    return lua_num_idiv(m, n);
}

lua_Integer lua_vm_mod(lua_State* L, lua_Integer m, lua_Integer n) {
    if (n == 0) lua_debug_runerror(L, "attempt to perform 'n%%0'");
    return lua_num_imod(m, n);
}

lua_Integer lua_obj_intarith(lua_State* L, int op, lua_Integer a, lua_Integer b) {
    switch (op) {
        case LV_OPMOD: return lua_vm_mod(L, a, b);
        case LV_OPDIV:
        case LV_OPIDIV: return lua_vm_div(L, a, b);
        default: return lua_obj_intarith(op, a, b);
    }
}

void lua_obj_arith(lua_State* L, int op, const lua_Value* p1, const lua_Value* p2, lua_Value* res) {
    if (lua_num_isbitwise(op)) {
        lua_Integer i1, i2;
        if (lua_vm_tointeger(p1, &i1, LV_F2I_FLOOR) && lua_vm_tointeger(p2, &i2, LV_F2I_FLOOR)) {
            lv_setival(res, lua_obj_intarith(op, i1, i2));
            return;
        }
    } else {
        lua_Number n1, n2;
        if (lv_isinteger(p1) && lv_isinteger(p2)) {
            lv_setival(res, lua_obj_intarith(L, op, lv_ival(p1), lv_ival(p2)));
            return;
        }
        if (lua_vm_tonumber(p1, &n1) && lua_vm_tonumber(p2, &n2)) {
            lv_setfltval(res, lua_obj_numarith(op, n1, n2));
            return;
        }
    }
    lua_tm_trybin(L, p1, p2, res, lua_TMS(op - LV_OPADD + TM_ADD));
}
