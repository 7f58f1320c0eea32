// Shared objects and the small value services: message formatting, chunk names, size codes.
#include "lvObject.h"

#include "lvDebug.h"
#include "lvNumber.h"
#include "lvState.h"
#include "lvString.h"
#include "lvVM.h"

#include <cstdio>

const lua_Value lua_nilobject_ = {{0, 0, 0, 0, 0, 0, 0, 0}, LV_NIL};

const char* const lua_typenames_[12] = {"no value", "nil",      "boolean", "userdata", "number", "string",
                                        "table",    "function", "userdata", "thread",  "proto",  "upvalue"};

int lua_obj_ceillog2(unsigned int x) {
    static const uint8_t log2tab[256] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    // log2tab[i] is ceil(log2(i + 1)) for the byte-wise walk below.
    int l = 0;
    x--;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    return l + log2tab[x];
}

int lua_obj_int2fb(unsigned int x) {
    int e = 0;
    if (x < 8) return static_cast<int>(x);
    while (x >= (8 << 4)) {
        x = (x + 0xf) >> 4;
        e += 4;
    }
    while (x >= (8 << 1)) {
        x = (x + 1) >> 1;
        e++;
    }
    return ((e + 1) << 3) | (static_cast<int>(x) - 8);
}

int lua_obj_fb2int(int x) {
    return lv_fb2int(x);
}

int lua_obj_utf8esc(char* buff, unsigned long x) {
    int n = 1;   // bytes written, from the end of the 8-byte buffer
    if (x < 0x80) {
        buff[7] = static_cast<char>(x);
    } else {
        unsigned int mfb = 0x3f;   // largest value the first byte can still hold
        do {
            buff[8 - (n++)] = static_cast<char>(0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buff[8 - n] = static_cast<char>((~mfb << 1) | x);
    }
    return n;
}

void lua_obj_pushstr(lua_State* L, const char* str, size_t l) {
    lv_checkstack(L, 1);
    lv_setsvalue(L->top, lua_str_newlstr(L, str, l));
    L->top++;
}

static void pushnumber(lua_State* L, const lvNumeral& v) {
    char buf[LV_MAXNUMBER2STR];
    size_t n = lua_num_tostr(buf, v);
    lua_obj_pushstr(L, buf, n);
}

const char* lua_obj_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    int n = 0;   // pieces pushed
    for (;;) {
        const char* e = std::strchr(fmt, '%');
        if (e == nullptr) break;
        lua_obj_pushstr(L, fmt, static_cast<size_t>(e - fmt));
        switch (e[1]) {
        case 's': {
            const char* s = va_arg(argp, char*);
            if (s == nullptr) s = "(null)";
            lua_obj_pushstr(L, s, std::strlen(s));
            break;
        }
        case 'c': {
            int c = va_arg(argp, int);
            char ch = static_cast<char>(c);
            if (c >= 0x20 && c < 0x7f) {
                lua_obj_pushstr(L, &ch, 1);
            } else {
                char buf[16];
                int k = std::snprintf(buf, sizeof buf, "<\\%d>", static_cast<unsigned char>(c));
                lua_obj_pushstr(L, buf, static_cast<size_t>(k));
            }
            break;
        }
        case 'd':
            pushnumber(L, lvNumeral::Int(va_arg(argp, int)));
            break;
        case 'I':
            pushnumber(L, lvNumeral::Int(static_cast<lua_Integer>(va_arg(argp, long long))));
            break;
        case 'f':
            pushnumber(L, lvNumeral::Flt(static_cast<lua_Number>(va_arg(argp, double))));
            break;
        case 'p': {
            char buf[4 * sizeof(void*) + 8];
            void* p = va_arg(argp, void*);
            int k = std::snprintf(buf, sizeof buf, "%p", p);
            lua_obj_pushstr(L, buf, static_cast<size_t>(k));
            break;
        }
        case 'U': {
            char buf[8];
            int k = lua_obj_utf8esc(buf, static_cast<unsigned long>(va_arg(argp, long)));
            lua_obj_pushstr(L, buf + 8 - k, static_cast<size_t>(k));
            break;
        }
        case '%':
            lua_obj_pushstr(L, "%", 1);
            break;
        default:
            lua_debug_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", static_cast<unsigned char>(e[1]));
        }
        n += 2;
        fmt = e + 2;
    }
    lv_checkstack(L, 1);
    lua_obj_pushstr(L, fmt, std::strlen(fmt));
    if (n > 0) lua_vm_concat(L, n + 1);
    return lv_svalue(L->top - 1);
}

const char* lua_obj_pushfstring(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = lua_obj_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

void lua_obj_chunkid(char* out, const char* source, size_t bufflen) {
    size_t l = std::strlen(source);
    if (*source == '=') {
        if (l <= bufflen) {
            std::memcpy(out, source + 1, l);   // includes the terminating zero
        } else {
            std::memcpy(out, source + 1, bufflen - 1);
            out[bufflen - 1] = '\0';
        }
    } else if (*source == '@') {
        if (l <= bufflen) {
            std::memcpy(out, source + 1, l);
        } else {
            std::memcpy(out, "...", 3);
            size_t keep = bufflen - 4;   // 56 of 60
            std::memcpy(out + 3, source + 1 + (l - 1) - keep, keep);
            out[3 + keep] = '\0';
        }
    } else {
        const char* nl = std::strchr(source, '\n');
        const size_t room = bufflen - (sizeof("[string \"...\"]") - 1) - 1;   // 45
        char* p = out;
        std::memcpy(p, "[string \"", 9);
        p += 9;
        if (l < room && nl == nullptr) {
            std::memcpy(p, source, l);
            p += l;
        } else {
            if (nl != nullptr) l = static_cast<size_t>(nl - source);
            if (l > room) l = room;
            std::memcpy(p, source, l);
            p += l;
            std::memcpy(p, "...", 3);
            p += 3;
        }
        std::memcpy(p, "\"]", 3);
    }
}
