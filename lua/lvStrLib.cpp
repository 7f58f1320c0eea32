// The string library: the `string` table, which is also the __index of every string value.
// Written on the public C API and the auxiliary library; the pattern functions (find, match,
// gmatch, gsub) live in lvStrPattern.cpp.
#include "lauxlib.h"
#include "lvNumber.h"
#include "lua.h"
#include "lualib.h"
#include "lvStrPattern.h"
#include "lvFunc.h"

#include <cctype>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Largest result of one string.format item: 120 bytes of sign, width, precision and exponent
// plus the 308 digits of the largest double written with "%99.99f".
constexpr size_t kMaxItem = 120 + 308;
// Longest "%..." directive: '%', 5 flags, 2 width digits, '.', 2 precision digits, the
// letter, the "ll" inserted for integers and the terminator.
constexpr size_t kMaxFormat = 32;
// The length of this list also sets how many flags lua_strlib_scanformat accepts: five in a row,
// repeats included, while a sixth is an error. A longer list therefore lengthens the longest
// directive that a kMaxFormat buffer has to hold.
constexpr const char* kFormatFlags = "-+ #0";
// Results larger than this are refused (string.rep, string.packsize).
constexpr size_t kMaxSize = 2147483647;

// Position p relative to a string of length len: negative counts from the end (-1 is the last byte).
lua_Integer lua_strlib_posrelat(lua_Integer pos, size_t len) {
    // Zero and positive positions pass through unchanged, even beyond the end, so the callers do
    // their own clamping or rejecting. With len 5, -1 gives 5, -5 gives 1 and -6 gives 0, a place
    // before the first byte.
    if (pos >= 0) return pos;
    // The negation is done in size_t because -pos would overflow for the smallest lua_Integer.
    if (0u - static_cast<size_t>(pos) > len) return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

// Counts bytes, so embedded zeros are included. A number argument is accepted here and measured as
// text, whereas lua_str_fastlen declines it.
int lua_str_len(lua_State* L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, static_cast<lua_Integer>(l));
    return 1;
}

// len and byte of a string without conversion (see lua_FastCall); byte only for a position
// that gives one result.
bool lua_str_fastlen(lua_Value* res, int nargs) {
    // The arguments start one slot above res, and the result replaces what res holds. The checks
    // come before the write, so a false return leaves res untouched.
    const lua_Value* args = res + 1;
    if (nargs < 1 || !lv_isstring(args)) return false;
    lv_setival(res, static_cast<lua_Integer>(lv_vslen(args)));
    return true;
}

bool lua_str_fastbyte(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1 || nargs > 2 || !lv_isstring(args)) return false;
    size_t l = lv_vslen(args);
    lua_Integer pos = 1;
    // An explicit nil keeps the default position 1, as luaL_optinteger does in lua_str_byte.
    if (nargs == 2 && !lv_isnil(args + 1)) {
        if (!lv_isinteger(args + 1)) return false;
        pos = lua_strlib_posrelat(lv_ival(args + 1), l);
    }
    // lua_str_byte returns no values for such a position, which a single result slot cannot
    // express, so the call is declined.
    if (pos < 1 || pos > static_cast<lua_Integer>(l)) return false;   // no result
    lv_setival(res, static_cast<unsigned char>(lv_svalue(args)[pos - 1]));
    return true;
}

// Both ends are 1-based and inclusive. For "hello" with start -3 and no end, start becomes 3 and
// end becomes 5, which yields "llo".
int lua_str_sub(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer start = lua_strlib_posrelat(luaL_checkinteger(L, 2), l);
    lua_Integer end = lua_strlib_posrelat(luaL_optinteger(L, 3, -1), l);
    // After these two clamps start is at least 1 and end at most l, so the copy below stays inside
    // s. A start beyond the end fails the start <= end test and gives the empty string.
    if (start < 1) start = 1;
    if (end > static_cast<lua_Integer>(l)) end = static_cast<lua_Integer>(l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start) + 1);
    else
        lua_pushstring(L, "");
    return 1;
}

int lua_str_byte(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer posi = lua_strlib_posrelat(luaL_optinteger(L, 2, 1), l);
    // The default end is the start as already resolved but not yet clamped. A start of 0 thus
    // gives an end of 0, the start is then raised to 1, and the call returns nothing instead of
    // the first byte.
    lua_Integer pose = lua_strlib_posrelat(luaL_optinteger(L, 3, posi), l);
    if (posi < 1) posi = 1;
    if (pose > static_cast<lua_Integer>(l)) pose = static_cast<lua_Integer>(l);
    if (posi > pose) return 0;
    // This has to come before the narrowing to int, since the count pose - posi + 1 must fit in n.
    if (pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
    int n = static_cast<int>(pose - posi) + 1;
    // Each byte becomes its own stack value, so room for all n is claimed before the first push.
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++)
        lua_pushinteger(L, static_cast<unsigned char>(s[posi + i - 1]));
    return n;
}

int lua_str_char(lua_State* L) {
    int n = lua_gettop(L);
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    // One byte per argument is reserved up front, which lets the loop write by index and commit
    // the whole length at the end.
    char* p = luaL_prepbuffsize(&B, static_cast<size_t>(n));
    for (int i = 1; i <= n; i++) {
        lua_Unsigned c = static_cast<lua_Unsigned>(luaL_checkinteger(L, i));
        // The cast to unsigned turns a negative argument into a huge value, so one comparison
        // rejects both ends of the range. The argument's own index goes into the error.
        luaL_argcheck(L, c <= UCHAR_MAX, i, "value out of range");
        p[i - 1] = static_cast<char>(static_cast<unsigned char>(c));
    }
    luaL_pushresultsize(&B, static_cast<size_t>(n));
    return 1;
}

int lua_str_rep(lua_State* L) {
    size_t l, lsep;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0) {
        lua_pushstring(L, "");
        return 1;
    }
    // The first test catches wraparound in the sum; the second divides rather than multiplies so
    // that it cannot overflow itself. With n = 1000000000 the quotient is 2, so piece and
    // separator together may take 2 bytes. An n above kMaxSize gives 0, and only empty pieces
    // pass.
    if (l + lsep < l || l + lsep > kMaxSize / static_cast<lua_Unsigned>(n))
        return luaL_error(L, "resulting string too large");
    // n * (l + lsep) fits, so the exact total does too.
    size_t count = static_cast<size_t>(n);
    // count is at least 1 here, so count - 1 cannot wrap. Three copies of "ab" with "," need 3 * 2
    // + 2 * 1 = 8 bytes.
    size_t total = count * l + (count - 1) * lsep;
    if (total == 0) {   // empty pieces: nothing to copy however many there are
        lua_pushstring(L, "");
        return 1;
    }
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    char* p = luaL_prepbuffsize(&B, total);
    for (size_t i = 0; i < count; i++) {
        memcpy(p, s, l);
        p += l;
        // The separator goes between copies only, which matches the count - 1 in total; writing
        // one after the last copy would run past the reserved room.
        if (lsep > 0 && i + 1 < count) {
            memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    luaL_pushresultsize(&B, total);
    return 1;
}

// Shared body of reverse, upper and lower: one output byte per input byte.
template <typename Map>
int lua_strlib_bytewise(lua_State* L, Map map) {
    // map receives the whole string, its length and the output index, not just one byte, because
    // reverse has to read from the opposite end. The result has exactly l bytes, zeros included.
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    char* p = luaL_prepbuffsize(&B, l);
    for (size_t i = 0; i < l; i++) p[i] = map(s, l, i);
    luaL_pushresultsize(&B, l);
    return 1;
}

int lua_str_reverse(lua_State* L) {
    // For "abc", output index 0 takes s[2] and index 2 takes s[0]. The order of bytes is reversed,
    // so a multi-byte character does not survive as such.
    return lua_strlib_bytewise(L, [](const char* s, size_t l, size_t i) { return s[l - 1 - i]; });
}

int lua_str_upper(lua_State* L) {
    return lua_strlib_bytewise(L, [](const char* s, size_t, size_t i) {
        // toupper is defined only for unsigned char values and EOF; without the cast a byte above
        // 127 could arrive as a negative number. The mapping follows the current C locale.
        return static_cast<char>(toupper(static_cast<unsigned char>(s[i])));
    });
}

int lua_str_lower(lua_State* L) {
    return lua_strlib_bytewise(L, [](const char* s, size_t, size_t i) {
        return static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
    });
}

// Callback for lua_dump: appends each chunk to the buffer behind ud. Returning 0 tells lua_dump to
// go on. ud must have been a luaL_Buffer* when it became void*, which is why lua_str_dump casts &B
// first.
int lua_strlib_writer(lua_State*, const void* p, size_t sz, void* ud) {
    luaL_addlstring(static_cast<luaL_Buffer*>(ud), static_cast<const char*>(p), sz);
    return 0;
}

int lua_str_dump(lua_State* L) {
    // Read before lua_settop(L, 1) discards the second argument. That call leaves the function on
    // top of the stack, where lua_dump expects it.
    int strip = lua_toboolean(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    if (lua_dump(L, lua_strlib_writer, static_cast<luaL_Buffer*>(&B), strip) != 0)
        return luaL_error(L, "unable to dump given function");
    luaL_pushresult(&B);
    return 1;
}

// ---- string.format ------------------------------------------------------------------------

void lua_strlib_addquoted(lua_State* L, luaL_Buffer* B, int arg) {
    // Writes the argument as a literal that Lua can read back. Quote, backslash and newline get a
    // backslash in front, so a newline stays a real line break after it; other control bytes
    // become decimal escapes.
    size_t l;
    const char* s = luaL_checklstring(L, arg, &l);
    luaL_addchar(B, '"');
    for (size_t i = 0; i < l; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c == '\n') {
            luaL_addchar(B, '\\');
            luaL_addchar(B, static_cast<char>(c));
        } else if (iscntrl(c)) {
            // The longest escape is a backslash and three digits, 5 bytes with the terminator.
            // Byte 1 followed by the character '2' is written \0012; the short form \12 would read
            // back as a newline.
            char buff[8];
            // three digits when a digit follows, so that the escape does not swallow it
            bool digitNext = i + 1 < l && isdigit(static_cast<unsigned char>(s[i + 1]));
            snprintf(buff, sizeof buff, digitNext ? "\\%03d" : "\\%d", static_cast<int>(c));
            luaL_addstring(B, buff);
        } else {
            luaL_addchar(B, static_cast<char>(c));
        }
    }
    luaL_addchar(B, '"');
}

// Hexadecimal form of x for "%a" (upper-cased by the caller for "%A"). Returns the length.
int lua_strlib_num2straux(char* buff, size_t sz, lua_Number x) {
    // Infinities and NaN have no usable digits or exponent for the steps below, so snprintf names
    // them.
    if (std::isnan(x) || std::isinf(x)) return snprintf(buff, sz, "%.14g", x);
    // Zero is handled apart because its leading digit is not 1, and because the m < 0 test below
    // would miss the sign of a negative zero.
    if (x == 0) return snprintf(buff, sz, "%.14gx0p+0", x);   // "0x0p+0", "-0x0p+0"
    int e;
    // Traced for 10: frexp gives m = 0.625 and e = 4. Doubling m gives 1.25, so the leading digit
    // is 1, 0.25 remains and e drops to 3. Then 0.25 * 16 = 4 ends the digits, and the text is
    // "0x1.4p+3".
    lua_Number m = std::frexp(x, &e);   // x = m * 2^e, 0.5 <= |m| < 1
    size_t n = 0;
    if (m < 0) {
        buff[n++] = '-';
        m = -m;
    }
    buff[n++] = '0';
    buff[n++] = 'x';
    // Writes the whole part of v as one hexadecimal digit and returns the fraction. v must be at
    // least 0 and below 16, which holds because the callers multiply a value below 1 by 2 or by
    // 16.
    auto digit = [&](lua_Number v) {
        lua_Number d = std::floor(v);
        int dd = static_cast<int>(d);
        buff[n++] = static_cast<char>(dd < 10 ? '0' + dd : 'a' + (dd - 10));
        return v - d;
    };
    m = digit(m * 2);   // the leading 1
    e--;
    if (m > 0) {
        // The point is written only when a fraction remains, so 1 becomes "0x1p+0". It is taken
        // from the locale, as printf does for the other float formats.
        buff[n++] = localeconv()->decimal_point[0];
        do m = digit(m * 16); while (m > 0);   // at most 13 digits for a double
    }
    n += static_cast<size_t>(snprintf(buff + n, sz - n, "p%+d", e));
    return static_cast<int>(n);
}

// Reads the directive after a '%' at strfrmt into form ("%" + flags/width/precision +
// letter); returns the position of the conversion letter.
const char* lua_strlib_scanformat(lua_State* L, const char* strfrmt, char* form) {
    // Checks only the shape of the directive; whether the letter is a known one is left to the
    // switch in lua_str_format. The test for '\0' is needed because strchr also finds the
    // terminator of kFormatFlags.
    const char* p = strfrmt;
    while (*p != '\0' && strchr(kFormatFlags, *p) != nullptr) p++;
    if (static_cast<size_t>(p - strfrmt) >= strlen(kFormatFlags) + 1)
        luaL_error(L, "invalid format (repeated flags)");
    // Width and precision take at most two digits each. In "%123d" the third digit is still unread
    // at the last check and raises the error, which keeps both the directive and its output within
    // their fixed sizes.
    if (isdigit(static_cast<unsigned char>(*p))) p++;
    if (isdigit(static_cast<unsigned char>(*p))) p++;
    if (*p == '.') {
        p++;
        if (isdigit(static_cast<unsigned char>(*p))) p++;
        if (isdigit(static_cast<unsigned char>(*p))) p++;
    }
    if (isdigit(static_cast<unsigned char>(*p))) luaL_error(L, "invalid format (width or precision too long)");
    *form++ = '%';
    // When the format ends inside a directive, as in "%5", the letter copied here is the
    // terminator itself, and lua_str_format then reports it as an invalid option.
    size_t len = static_cast<size_t>(p - strfrmt) + 1;   // up to and including the letter
    memcpy(form, strfrmt, len);
    form[len] = '\0';
    return p;
}

// Inserts the length modifier "ll" before the conversion letter at the end of form.
void lua_strlib_addlenmod(char* form) {
    // Turns "%5d" into "%5lld". form grows by two bytes, so its array must have that room to
    // spare.
    size_t l = strlen(form);
    char spec = form[l - 1];
    form[l - 1] = 'l';
    form[l] = 'l';
    form[l + 1] = spec;
    form[l + 2] = '\0';
}

// Number of bytes snprintf reports, kept within the item's reserved room.
size_t lua_strlib_written(int nb) {
    // A negative result means snprintf failed, so the item adds nothing. On truncation snprintf
    // reports the length it wanted, not the length it wrote, and the last byte is the terminator;
    // hence the cap at kMaxItem - 1.
    if (nb < 0) return 0;
    return static_cast<size_t>(nb) < kMaxItem ? static_cast<size_t>(nb) : kMaxItem - 1;
}

// The format directives are checked at run time against the argument types chosen below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

int lua_str_format(lua_State* L) {
    // Taken once, before anything is pushed: the buffer and luaL_tolstring may put values of their
    // own on the stack, and those must not count as arguments.
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    // The end is fixed by length, so zero bytes in the format are copied like other text instead
    // of ending it.
    const char* strfrmtEnd = strfrmt + sfl;
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    while (strfrmt < strfrmtEnd) {
        if (*strfrmt != '%') {
            luaL_addchar(&B, *strfrmt++);
            continue;
        }
        if (*++strfrmt == '%') {   // a trailing '%' reads the string's terminator here
            luaL_addchar(&B, *strfrmt++);
            continue;
        }
        char form[kMaxFormat];
        // Room for a whole item is reserved inside B, and the cases print straight into it. nb
        // says how much of it the luaL_addsize after the switch commits; cases that append to B on
        // their own leave it at 0.
        char* buff = luaL_prepbuffsize(&B, kMaxItem);
        size_t nb = 0;
        // Every directive except "%%" uses up one argument. This comes before the directive is
        // parsed, so a missing argument is reported ahead of a malformed directive.
        if (++arg > top) return luaL_argerror(L, arg, "no value");
        strfrmt = lua_strlib_scanformat(L, strfrmt, form);
        switch (*strfrmt++) {
            case 'c':
                // The count comes from snprintf and not from strlen, so "%c" with 0 adds one zero
                // byte.
                nb = lua_strlib_written(
                    snprintf(buff, kMaxItem, form, static_cast<int>(luaL_checkinteger(L, arg))));
                break;
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
                lua_Integer n = luaL_checkinteger(L, arg);
                // form[1] is the letter itself only when no flag, width or precision was given,
                // and form[2] is then the terminator.
                if ((form[1] == 'd' || form[1] == 'i') && form[2] == '\0') {
                    nb = lua_num_int2str(buff, n);   // a plain decimal, as "%lld" writes it
                    break;
                }
                // The value is passed as LUAI_UACINT, wider than the int a bare "%d" expects, so
                // the directive needs the "ll". For 42, "%5d" is run as "%5lld" and gives three
                // spaces and the digits.
                lua_strlib_addlenmod(form);
                nb = lua_strlib_written(snprintf(buff, kMaxItem, form, static_cast<LUAI_UACINT>(n)));
                break;
            }
            case 'a': case 'A': {
                if (form[2] != '\0')
                    return luaL_error(L, "modifiers for format '%%a'/'%%A' not implemented");
                nb = lua_strlib_written(lua_strlib_num2straux(buff, kMaxItem, luaL_checknumber(L, arg)));
                // The conversion covers prefix and exponent as well as digits: 10 comes out as
                // "0X1.4P+3".
                if (form[1] == 'A')
                    for (size_t i = 0; i < nb; i++)
                        buff[i] = static_cast<char>(toupper(static_cast<unsigned char>(buff[i])));
                break;
            }
            case 'e': case 'E': case 'f': case 'g': case 'G': {
                lua_Number n = luaL_checknumber(L, arg);
                nb = lua_strlib_written(snprintf(buff, kMaxItem, form, static_cast<LUAI_UACNUMBER>(n)));
                break;
            }
            // The text can exceed the reserved room, so lua_strlib_addquoted appends to B itself.
            // B may move as it grows, so buff must not be used after this call.
            case 'q':
                lua_strlib_addquoted(L, &B, arg);
                break;
            // luaL_tolstring leaves the text on top of the stack, and each path has to remove it:
            // luaL_addvalue consumes it, the others call lua_pop. A leftover value would disturb
            // the buffer's use of the stack.
            case 's': {
                size_t l;
                const char* s = luaL_tolstring(L, arg, &l);
                if (s == nullptr) {
                    // __tostring gave no text: it counts as the empty text
                    lua_pop(L, 1);
                    if (form[2] != '\0') nb = lua_strlib_written(snprintf(buff, kMaxItem, form, ""));
                } else if (form[2] == '\0') {
                    luaL_addvalue(&B);   // plain "%s": the whole text, whatever its bytes
                } else {
                    // snprintf stops at the first zero byte and would drop the rest without
                    // notice, so a modified "%s" refuses such text.
                    luaL_argcheck(L, l == strlen(s), arg, "string contains zeros");
                    // A width has at most two digits, so 100 bytes or more never need padding, and
                    // adding them directly avoids the kMaxItem limit. With a precision, at most 99
                    // bytes are printed, so the reserved room is enough.
                    if (strchr(form, '.') == nullptr && l >= 100) {
                        luaL_addvalue(&B);   // no precision: a long text is kept whole
                    } else {
                        nb = lua_strlib_written(snprintf(buff, kMaxItem, form, s));
                        lua_pop(L, 1);
                    }
                }
                break;
            }
            default:
                // strfrmt already stands past the letter, so the letter is one place back.
                return luaL_error(L, "invalid option '%%%c' to 'format'", *(strfrmt - 1));
        }
        luaL_addsize(&B, nb);
    }
    luaL_pushresult(&B);
    return 1;
}

#pragma GCC diagnostic pop

// ---- string.pack, string.packsize, string.unpack --------------------------------------------

constexpr int kPackMaxIntSize = 16;
constexpr int kPackIntSize = 8;   // bytes of a lua_Integer
constexpr int kPackDefaultMaxAlign = 8;
constexpr unsigned char kPackPadByte = 0;

// lua_strlib_getoption pairs each kind with a size. For Kstring that is the size of the length
// prefix, not of the text; Kzstr reports 0, and its callers account for the text and terminator
// themselves.
enum class lua_strlib_PackOption {
    Kint,        // signed integer
    Kuint,       // unsigned integer
    Kfloat,      // float or double
    Kchar,       // fixed-size string
    Kstring,     // string preceded by its length
    Kzstr,       // zero-terminated string
    Kpadding,    // one padding byte
    Kpaddalign,  // padding up to an alignment
    Knop         // nothing
};
using KOption = lua_strlib_PackOption;

// Settings that carry over from one option to the next while a format is read. '<', '>' and '='
// change islittle and '!' changes maxalign, and the change holds until the format ends or another
// such option replaces it.
struct lua_strlib_PackHeader {
    lua_State* L;
    bool islittle;
    int maxalign;
};

// A plain comparison works for negative char values too, so no cast is needed as with isdigit.
bool lua_strlib_isdigit(char c) { return c >= '0' && c <= '9'; }

// Returns df and consumes nothing when no digit follows. The loop stops once a exceeds 214748363,
// so the largest result is 2147483639 and the int cannot overflow; digits left over are then read
// as an option and rejected.
int lua_strlib_getnum(const char** fmt, int df) {
    if (!lua_strlib_isdigit(**fmt)) return df;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (lua_strlib_isdigit(**fmt) && a <= (static_cast<int>(kMaxSize) - 9) / 10);
    return a;
}

// A size after "i", "I", "s" or "!": 1..16.
int lua_strlib_getnumlimit(lua_strlib_PackHeader* h, const char** fmt, int df) {
    int sz = lua_strlib_getnum(fmt, df);
    if (sz > kPackMaxIntSize || sz <= 0)
        return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, kPackMaxIntSize);
    return sz;
}

// Consumes one option letter with its digits. Options that only change h, and the space, come back
// as Knop with size 0, so callers need no special case for them.
KOption lua_strlib_getoption(lua_strlib_PackHeader* h, const char** fmt, int* size) {
    char opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
        case 'b': *size = 1; return KOption::Kint;
        case 'B': *size = 1; return KOption::Kuint;
        case 'h': *size = 2; return KOption::Kint;
        case 'H': *size = 2; return KOption::Kuint;
        case 'l': *size = 4; return KOption::Kint;
        case 'L': *size = 4; return KOption::Kuint;
        case 'j': *size = 8; return KOption::Kint;
        case 'J': *size = 8; return KOption::Kuint;
        case 'T': *size = 8; return KOption::Kuint;
        case 'f': *size = 4; return KOption::Kfloat;
        case 'd': *size = 8; return KOption::Kfloat;
        case 'n': *size = 8; return KOption::Kfloat;
        case 'i': *size = lua_strlib_getnumlimit(h, fmt, 4); return KOption::Kint;
        case 'I': *size = lua_strlib_getnumlimit(h, fmt, 4); return KOption::Kuint;
        case 's': *size = lua_strlib_getnumlimit(h, fmt, 8); return KOption::Kstring;
        case 'c':
            *size = lua_strlib_getnum(fmt, -1);
            // The default -1 cannot come from digits, so it tells a bare "c" apart from the valid
            // "c0".
            if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
            return KOption::Kchar;
        case 'z': return KOption::Kzstr;
        case 'x': *size = 1; return KOption::Kpadding;
        case 'X': return KOption::Kpaddalign;
        case ' ': break;
        case '<': h->islittle = true; break;
        case '>': h->islittle = false; break;
        case '=': h->islittle = true; break;   // the machine's own order
        case '!': h->maxalign = lua_strlib_getnumlimit(h, fmt, kPackDefaultMaxAlign); break;
        default: luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return KOption::Knop;
}

// Reads the next option and the padding that must precede it at offset totalsize.
KOption lua_strlib_getdetails(lua_strlib_PackHeader* h, size_t totalsize, const char** fmt, int* psize,
                              int* ntoalign) {
    // An item's natural alignment is its own size. For 'X' it is the size of the option after it,
    // which is read here and thereby consumed: "Xi4" yields padding only, never an integer.
    KOption opt = lua_strlib_getoption(h, fmt, psize);
    int align = *psize;
    if (opt == KOption::Kpaddalign) {
        // The next option must exist and have a size to align to, which rules out 'z' and even a
        // space. 'c' is refused because its size is no alignment.
        if (**fmt == '\0' || lua_strlib_getoption(h, fmt, &align) == KOption::Kchar || align == 0)
            luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    }
    if (align <= 1 || opt == KOption::Kchar) {
        *ntoalign = 0;
    } else {
        // The cap comes before the power-of-2 test, so "i3" is accepted under the initial maxalign
        // of 1 but fails after "!4". With align 4 and totalsize 5 the padding is (4 - 1) & 3 = 3;
        // with totalsize 8 it is 4 & 3 = 0.
        if (align > h->maxalign) align = h->maxalign;
        if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
        *ntoalign = (align - static_cast<int>(totalsize & static_cast<size_t>(align - 1))) & (align - 1);
    }
    return opt;
}

// Writes v as an integer of size bytes; bytes beyond 8 extend the sign when neg.
void lua_strlib_packint(luaL_Buffer* B, lua_Unsigned v, bool islittle, int size, bool neg) {
    // Byte i counts from the least significant end, and islittle decides only where it lands.
    // 0x0102 in 2 bytes is 02 01 when little-endian and 01 02 when big-endian.
    char* buff = luaL_prepbuffsize(B, static_cast<size_t>(size));
    for (int i = 0; i < size; i++) {
        // Past 8 bytes v has nothing left, and shifting a 64-bit value by 64 or more is undefined,
        // so the fill byte is chosen instead.
        unsigned char byte = i < kPackIntSize ? static_cast<unsigned char>(v >> (8 * i)) : (neg ? 0xFF : 0);
        buff[islittle ? i : size - 1 - i] = static_cast<char>(byte);
    }
    luaL_addsize(B, static_cast<size_t>(size));
}

// Copies size bytes, reversing them when the chosen order differs from the machine's.
void lua_strlib_copywithendian(char* dest, const char* src, int size, bool islittle) {
    // The machine is taken to be little-endian, in line with '=' in lua_strlib_getoption, so only
    // big-endian data is reversed.
    if (islittle) {
        memcpy(dest, src, static_cast<size_t>(size));
    } else {
        for (int i = 0; i < size; i++) dest[i] = src[size - 1 - i];
    }
}

int lua_str_pack(lua_State* L) {
    // Each call starts little-endian with a maximum alignment of 1, which means no padding until
    // the format contains '!'.
    lua_strlib_PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    // A nil between the arguments and the buffer: a missing argument must read as nil, never
    // as the box a growing buffer pushes.
    lua_pushnil(L);
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    int arg = 1;
    size_t totalsize = 0;
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = lua_strlib_getdetails(&h, totalsize, &fmt, &size, &ntoalign);
        // totalsize mirrors the number of bytes written, because the alignment of later items
        // depends on it. The string cases add their text lengths themselves, as size covers only
        // the fixed part.
        totalsize += static_cast<size_t>(ntoalign) + static_cast<size_t>(size);
        if (ntoalign > 0) {
            memset(luaL_prepbuffsize(&B, static_cast<size_t>(ntoalign)), kPackPadByte, static_cast<size_t>(ntoalign));
            luaL_addsize(&B, static_cast<size_t>(ntoalign));
        }
        switch (opt) {
            case KOption::Kint: {
                lua_Integer n = luaL_checkinteger(L, ++arg);
                if (size < kPackIntSize) {
                    // For size 1, lim is 128 and the accepted range is -128 to 127. From 8 bytes
                    // up every lua_Integer fits, and the shift would no longer be valid, so the
                    // check is skipped.
                    lua_Integer lim = static_cast<lua_Integer>(1) << (size * 8 - 1);
                    luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
                }
                lua_strlib_packint(&B, static_cast<lua_Unsigned>(n), h.islittle, size, n < 0);
                break;
            }
            case KOption::Kuint: {
                lua_Integer n = luaL_checkinteger(L, ++arg);
                // The cast makes a negative value huge, so sizes below 8 reject it. From 8 bytes
                // up it is stored as its 64-bit pattern, with zeros in any bytes beyond.
                if (size < kPackIntSize)
                    luaL_argcheck(L, static_cast<lua_Unsigned>(n) < (static_cast<lua_Unsigned>(1) << (size * 8)), arg,
                                  "unsigned overflow");
                lua_strlib_packint(&B, static_cast<lua_Unsigned>(n), h.islittle, size, false);
                break;
            }
            case KOption::Kfloat: {
                lua_Number n = luaL_checknumber(L, ++arg);
                char* buff = luaL_prepbuffsize(&B, static_cast<size_t>(size));
                if (size == 4) {
                    float f = static_cast<float>(n);
                    lua_strlib_copywithendian(buff, reinterpret_cast<const char*>(&f), size, h.islittle);
                } else {
                    double d = static_cast<double>(n);
                    lua_strlib_copywithendian(buff, reinterpret_cast<const char*>(&d), size, h.islittle);
                }
                luaL_addsize(&B, static_cast<size_t>(size));
                break;
            }
            case KOption::Kchar: {
                size_t len;
                const char* s = luaL_checklstring(L, ++arg, &len);
                size_t want = static_cast<size_t>(size);
                if (len > want) len = want;   // a longer string is cut to the size
                char* buff = luaL_prepbuffsize(&B, want);
                memcpy(buff, s, len);
                // A shorter string is filled up: "ab" under "c5" becomes the two letters and three
                // zero bytes.
                memset(buff + len, kPackPadByte, want - len);
                luaL_addsize(&B, want);
                break;
            }
            case KOption::Kstring: {
                size_t len;
                const char* s = luaL_checklstring(L, ++arg, &len);
                // The size test comes first so that the shift runs only for sizes below 8. A
                // one-byte prefix can describe at most 255 bytes.
                luaL_argcheck(L, size >= kPackIntSize || len < (static_cast<size_t>(1) << (size * 8)), arg,
                              "string length does not fit in given size");
                lua_strlib_packint(&B, static_cast<lua_Unsigned>(len), h.islittle, size, false);
                luaL_addlstring(&B, s, len);
                totalsize += len;
                break;
            }
            case KOption::Kzstr: {
                size_t len;
                const char* s = luaL_checklstring(L, ++arg, &len);
                // A zero inside the text would end it early when lua_str_unpack searches for the
                // terminator.
                luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
                luaL_addlstring(&B, s, len);
                luaL_addchar(&B, '\0');
                totalsize += len + 1;
                break;
            }
            case KOption::Kpadding: luaL_addchar(&B, static_cast<char>(kPackPadByte)); break;
            // Nothing is left to do: alignment bytes were written ahead of the switch.
            case KOption::Kpaddalign:
            case KOption::Knop: break;
        }
    }
    luaL_pushresult(&B);
    return 1;
}

int lua_str_packsize(lua_State* L) {
    lua_strlib_PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t totalsize = 0;
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = lua_strlib_getdetails(&h, totalsize, &fmt, &size, &ntoalign);
        // The lengths of 's' and 'z' items depend on the values, so no size can be given from the
        // format alone.
        luaL_argcheck(L, opt != KOption::Kstring && opt != KOption::Kzstr, 1, "variable-length format");
        size_t item = static_cast<size_t>(size) + static_cast<size_t>(ntoalign);
        // Subtracting avoids overflow in the sum, and kMaxSize - item cannot wrap: a 'c' item is
        // at most 2147483639 bytes and has no padding, and the other items stay within 16 bytes
        // plus 15 of padding.
        luaL_argcheck(L, totalsize <= kMaxSize - item, 1, "format result too large");
        totalsize += item;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(totalsize));
    return 1;
}

// Reads an integer of size bytes; sizes above 8 must only extend the sign.
lua_Integer lua_strlib_unpackint(lua_State* L, const char* str, bool islittle, int size, bool issigned) {
    lua_Unsigned res = 0;
    int limit = size <= kPackIntSize ? size : kPackIntSize;
    // Runs from the most significant byte down, so each step shifts the earlier ones up. Only the
    // low 8 bytes are gathered when the field is wider.
    for (int i = limit - 1; i >= 0; i--) {
        res <<= 8;
        res |= static_cast<unsigned char>(str[islittle ? i : size - 1 - i]);
    }
    if (size < kPackIntSize) {
        if (issigned) {
            // For the single byte 0xFE, mask is 0x80: the XOR gives 0x7E, and subtracting 0x80
            // gives -2. For 0x7E the two steps cancel out and 126 remains.
            lua_Unsigned mask = static_cast<lua_Unsigned>(1) << (size * 8 - 1);
            res = (res ^ mask) - mask;   // sign-extend
        }
    } else if (size > kPackIntSize) {
        // The extra bytes must be 0xFF for a negative signed value and 0 otherwise; anything else
        // means the number needs more than 64 bits.
        unsigned char ext = (!issigned || static_cast<lua_Integer>(res) >= 0) ? 0 : 0xFF;
        for (int i = limit; i < size; i++) {
            if (static_cast<unsigned char>(str[islittle ? i : size - 1 - i]) != ext)
                luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return static_cast<lua_Integer>(res);
}

int lua_str_unpack(lua_State* L) {
    lua_strlib_PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char* data = luaL_checklstring(L, 2, &ld);
    // pos is zero-based from here on. A position of 0, or a negative one before the start, becomes
    // the largest size_t here and fails the next check. pos equal to ld is allowed and leaves no
    // data to read.
    size_t pos = static_cast<size_t>(lua_strlib_posrelat(luaL_optinteger(L, 3, 1), ld)) - 1;
    luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
    int n = 0;
    while (*fmt != '\0') {
        int size, ntoalign;
        // Alignment is measured from the start of the data string, not from the initial position
        // given by the caller.
        KOption opt = lua_strlib_getdetails(&h, pos, &fmt, &size, &ntoalign);
        size_t need = static_cast<size_t>(ntoalign) + static_cast<size_t>(size);
        // pos never exceeds ld, so ld - pos cannot wrap. The check covers padding and fixed size
        // together, before any byte is read.
        luaL_argcheck(L, need <= ld - pos, 2, "data string too short");
        pos += static_cast<size_t>(ntoalign);
        // One slot is for this item and one for the final position pushed after the loop.
        luaL_checkstack(L, 2, "too many results");
        n++;
        switch (opt) {
            case KOption::Kint:
            case KOption::Kuint:
                lua_pushinteger(L, lua_strlib_unpackint(L, data + pos, h.islittle, size, opt == KOption::Kint));
                break;
            case KOption::Kfloat: {
                if (size == 4) {
                    float f;
                    // The bytes are copied into a local variable because data + pos need not be
                    // aligned for a float.
                    lua_strlib_copywithendian(reinterpret_cast<char*>(&f), data + pos, size, h.islittle);
                    lua_pushnumber(L, static_cast<lua_Number>(f));
                } else {
                    double d;
                    lua_strlib_copywithendian(reinterpret_cast<char*>(&d), data + pos, size, h.islittle);
                    lua_pushnumber(L, static_cast<lua_Number>(d));
                }
                break;
            }
            case KOption::Kchar:
                lua_pushlstring(L, data + pos, static_cast<size_t>(size));
                break;
            case KOption::Kstring: {
                size_t len = static_cast<size_t>(lua_strlib_unpackint(L, data + pos, h.islittle, size, false));
                // The check above ensured that the prefix fits, so the subtraction cannot wrap,
                // and comparing against the remainder keeps a huge len from overflowing a sum.
                luaL_argcheck(L, len <= ld - pos - static_cast<size_t>(size), 2, "data string too short");
                lua_pushlstring(L, data + pos + size, len);
                // Only the text is skipped here; the length prefix is added by the common step
                // below the switch.
                pos += len;
                break;
            }
            case KOption::Kzstr: {
                const void* zero = memchr(data + pos, '\0', ld - pos);
                // without a terminator inside the data the string runs past its end
                luaL_argcheck(L, zero != nullptr, 2, "data string too short");
                size_t len = static_cast<size_t>(static_cast<const char*>(zero) - (data + pos));
                lua_pushlstring(L, data + pos, len);
                // The extra 1 steps over the terminator, since size is 0 for this option.
                pos += len + 1;
                break;
            }
            case KOption::Kpaddalign:
            case KOption::Kpadding:
            case KOption::Knop:
                // These options push nothing, so the count raised ahead of the switch is taken
                // back; otherwise the return value would claim too many results.
                n--;
                break;
        }
        pos += static_cast<size_t>(size);
    }
    // The last result is the 1-based position after the data read, ready to be the third argument
    // of the next call. Unpacking "b" from a one-byte string returns the value and 2.
    lua_pushinteger(L, static_cast<lua_Integer>(pos) + 1);
    return n + 1;
}

// luaL_setfuncs stops at the null pair, so new entries must go before it.
const luaL_Reg kStringLib[] = {
    {"byte", lua_str_byte},
    {"char", lua_str_char},
    {"dump", lua_str_dump},
    {"find", lua_str_find},
    {"format", lua_str_format},
    {"gmatch", lua_str_gmatch},
    {"gsub", lua_str_gsub},
    {"len", lua_str_len},
    {"lower", lua_str_lower},
    {"match", lua_str_match},
    {"rep", lua_str_rep},
    {"reverse", lua_str_reverse},
    {"sub", lua_str_sub},
    {"upper", lua_str_upper},
    {"pack", lua_str_pack},
    {"packsize", lua_str_packsize},
    {"unpack", lua_str_unpack},
    {nullptr, nullptr},
};

// Every string shares one metatable whose __index is the library table.
void lua_strlib_createmetatable(lua_State* L) {
    // Expects the library table on top of the stack and leaves it there. The string pushed next is
    // only a carrier: strings have no metatable of their own, so lua_setmetatable sets the one
    // shared by the whole type.
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    // With the carrier string popped, the metatable is on top and the library table just below it,
    // so -2 is the library.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

}  // namespace

// Pairs a library function with its fast form, and a null pair ends the list. Both members of a
// pair must agree on every call the fast form accepts, so a change to one needs checking against
// the other.
const lua_FastFunc lua_strlib_fastfuncs[] = {
    {lua_str_len, lua_str_fastlen},
    {lua_str_byte, lua_str_fastbyte},
    {nullptr, nullptr},
};

LUAMOD_API int luaopen_string(lua_State* L) {
    luaL_checkversion(L);
    // 17 is the number of functions in kStringLib. It only presizes the table, so a wrong count
    // costs a resize and no entries.
    lua_createtable(L, 0, 17);
    luaL_setfuncs(L, kStringLib, 0);
    // Must run while the library table is on top, and leaves it there as the single result.
    lua_strlib_createmetatable(L);
    return 1;
}
