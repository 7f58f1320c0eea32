// String patterns: a backtracking matcher over raw bytes and the four library functions on
// top of it. Every call carries two budgets: a recursion budget that keeps the native stack
// shallow whatever the pattern, and a work budget (item tests) that grows with the subject,
// so a hostile pattern ends with "pattern too complex" instead of stalling the game thread.
#include "lvStrPattern.h"

#include "lauxlib.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
constexpr char kEsc = '%';
constexpr uint64_t kBudgetBase = 100000;

// Byte-packed like the VM's other records: the gmatch iterator keeps one inside its userdata,
// whose block has no alignment.
#pragma pack(push, 1)
struct lua_strlib_Capture {
    const char* init;
    ptrdiff_t len;
};

struct lua_strlib_MatchState {
    const char* src_init;   // subject start
    const char* src_end;    // subject end (a zero byte follows)
    const char* p_end;      // pattern end
    lua_State* L;
    uint64_t budget;        // successful item tests left
    int matchdepth;         // matcher entries left
    int level;              // captures in use
    lua_strlib_Capture capture[kMaxCaptures];
};

struct lua_strlib_GMatchState {
    const char* src;        // where the next search starts
    const char* p;          // pattern start
    lua_strlib_MatchState ms;
};
#pragma pack(pop)
static_assert(sizeof(lua_strlib_GMatchState) == 576);

using MatchState = lua_strlib_MatchState;

// Relative string position: negative counts from the end, too negative gives 0.
lua_Integer lua_strlib_posrelat(lua_Integer pos, size_t len) {
    if (pos >= 0) return pos;
    if (0u - static_cast<size_t>(pos) > len) return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

uint64_t workBudget(size_t len) {
    const uint64_t n = len;
    if (n > (UINT64_MAX - kBudgetBase) / 4) return UINT64_MAX;
    return n * 4 + kBudgetBase;
}

void prepstate(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
    ms->L = L;
    ms->matchdepth = kMaxMatchDepth;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->budget = workBudget(ls);
    ms->level = 0;
}

// Before each start position: no captures, a full recursion budget (an error raised from deep
// inside an earlier gmatch call must not leave the iterator's budget lowered).
void reprepstate(MatchState* ms) {
    ms->level = 0;
    ms->matchdepth = kMaxMatchDepth;
}

[[noreturn]] void tooComplex(MatchState* ms) {
    luaL_error(ms->L, "pattern too complex");
    __builtin_unreachable();
}

int checkCapture(MatchState* ms, int digit) {
    const int l = digit - 1;
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) {
        luaL_error(ms->L, "invalid capture index %%%d", digit);
    }
    return l;
}

int captureToClose(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; level--) {
        if (ms->capture[level].len == kCapUnfinished) return level;
    }
    luaL_error(ms->L, "invalid pattern capture");
    return 0;
}

// The small item tests run for every subject byte a pattern looks at: inline them.
#define KESH_HOT [[gnu::always_inline]] inline

// End of the single item starting at p.
KESH_HOT const char* classEnd(MatchState* ms, const char* p) {
    const char c = *p++;
    if (c == kEsc) {
        if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (p < ms->p_end && *p == '^') p++;
        // the first byte of a set is a member even when it is ']'
        for (bool first = true;; first = false) {
            if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (!first && *p == ']') return p + 1;
            if (*p++ == kEsc) {
                if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
                p++;
            }
        }
    }
    return p;
}

// The class letters are ASCII; folding them by hand gives what tolower gives for them in any
// locale (and no other byte is taken for one), without a library call per subject byte.
KESH_HOT bool matchClass(int c, int cl) {
    bool res;
    const bool upper = cl >= 'A' && cl <= 'Z';
    switch (upper ? cl + ('a' - 'A') : cl) {
    case 'a': res = std::isalpha(c) != 0; break;
    case 'c': res = std::iscntrl(c) != 0; break;
    case 'd': res = std::isdigit(c) != 0; break;
    case 'g': res = std::isgraph(c) != 0; break;
    case 'l': res = std::islower(c) != 0; break;
    case 'p': res = std::ispunct(c) != 0; break;
    case 's': res = std::isspace(c) != 0; break;
    case 'u': res = std::isupper(c) != 0; break;
    case 'w': res = std::isalnum(c) != 0; break;
    case 'x': res = std::isxdigit(c) != 0; break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    return upper ? !res : res;
}

inline int ubyte(const char* p) { return static_cast<unsigned char>(*p); }

// p is the set's '[', ec its closing ']'.
bool matchBracketClass(int c, const char* p, const char* ec) {
    bool sig = true;
    if (p[1] == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEsc) {
            p++;
            if (matchClass(c, ubyte(p))) return sig;
        } else if (p[1] == '-' && p + 2 < ec) {
            p += 2;
            if (ubyte(p - 2) <= c && c <= ubyte(p)) return sig;
        } else if (ubyte(p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Does the subject byte at s match the item p..ep? Nothing matches at the subject end.
KESH_HOT bool singleMatch(const MatchState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->src_end) return false;
    const int c = ubyte(s);
    switch (*p) {
    case '.': return true;
    case kEsc: return matchClass(c, ubyte(p + 1));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return ubyte(p) == c;
    }
}

// p points at the two bytes after "%b".
const char* matchBalance(MatchState* ms, const char* s, const char* p) {
    if (p + 1 >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != p[0]) return nullptr;
    const char b = p[0];
    const char e = p[1];
    int depth = 1;
    while (++s < ms->src_end) {
        if (*s == e) {
            if (--depth == 0) return s + 1;
        } else if (*s == b) {
            depth++;
        }
    }
    return nullptr;
}

const char* lua_strlib_match(MatchState* ms, const char* s, const char* p);

const char* lua_strlib_max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) i++;
    for (; i >= 0; i--) {
        if (const char* res = lua_strlib_match(ms, s + i, ep + 1)) return res;
    }
    return nullptr;
}

const char* lua_strlib_min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* res = lua_strlib_match(ms, s, ep + 1)) return res;
        if (!singleMatch(ms, s, p, ep)) return nullptr;
        s++;
    }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    if (ms->level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = lua_strlib_match(ms, s, p);
    if (res == nullptr) ms->level--;
    return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = lua_strlib_match(ms, s, p);
    if (res == nullptr) ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* matchCapture(MatchState* ms, const char* s, int digit) {
    const int l = checkCapture(ms, digit);
    const ptrdiff_t len = ms->capture[l].len;
    if (len < 0) return nullptr;   // a position capture has no text to repeat
    if (ms->src_end - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<size_t>(len)) == 0) {
        return s + len;
    }
    return nullptr;
}

// Returns the subject position after the match of p..p_end at s, or null.
const char* lua_strlib_match(MatchState* ms, const char* s, const char* p) {
    if (ms->matchdepth == 0) tooComplex(ms);
    ms->matchdepth--;
    while (p != ms->p_end) {
        switch (*p) {
        case '(':
            if (p + 1 < ms->p_end && p[1] == ')') s = startCapture(ms, s, p + 2, kCapPosition);
            else s = startCapture(ms, s, p + 1, kCapUnfinished);
            goto done;
        case ')':
            s = endCapture(ms, s, p + 1);
            goto done;
        case '$':
            if (p + 1 == ms->p_end) {
                if (s != ms->src_end) s = nullptr;
                goto done;
            }
            break;
        case kEsc:
            if (p + 1 >= ms->p_end) break;   // classEnd reports the lone '%'
            if (p[1] == 'b') {
                s = matchBalance(ms, s, p + 2);
                if (s == nullptr) goto done;
                p += 4;
                continue;
            }
            if (p[1] == 'f') {
                p += 2;
                if (p >= ms->p_end || *p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                const int prev = (s == ms->src_init) ? 0 : ubyte(s - 1);
                const int cur = (s < ms->src_end) ? ubyte(s) : 0;
                if (!matchBracketClass(prev, p, ep - 1) && matchBracketClass(cur, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            if (p[1] >= '0' && p[1] <= '9') {
                s = matchCapture(ms, s, p[1] - '0');
                if (s == nullptr) goto done;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // a single item, possibly followed by a repetition suffix
        const char* ep = classEnd(ms, p);
        const char suffix = ep < ms->p_end ? *ep : '\0';
        if (!singleMatch(ms, s, p, ep)) {
            if (suffix == '*' || suffix == '?' || suffix == '-') {
                p = ep + 1;
                continue;
            }
            s = nullptr;
            goto done;
        }
        if (ms->budget == 0) tooComplex(ms);
        ms->budget--;
        switch (suffix) {
        case '?':
            if (const char* res = lua_strlib_match(ms, s + 1, ep + 1)) {
                s = res;
                goto done;
            }
            p = ep + 1;
            continue;
        case '+': s = lua_strlib_max_expand(ms, s + 1, p, ep); goto done;
        case '*': s = lua_strlib_max_expand(ms, s, p, ep); goto done;
        case '-': s = lua_strlib_min_expand(ms, s, p, ep); goto done;
        default:
            s++;
            p = ep;
            continue;
        }
    }
done:
    ms->matchdepth++;
    return s;
}

// Searches s1[0..l1) for s2[0..l2) byte by byte.
const char* lmemfind(const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    const char* end = s1 + (l1 - l2) + 1;   // last start that leaves room for s2
    while (s1 < end) {
        const void* hit = std::memchr(s1, s2[0], static_cast<size_t>(end - s1));
        if (hit == nullptr) return nullptr;
        const char* cand = static_cast<const char*>(hit);
        if (std::memcmp(cand + 1, s2 + 1, l2 - 1) == 0) return cand;
        s1 = cand + 1;
    }
    return nullptr;
}

// True when no byte of the pattern (zero bytes included in the scan) is special.
bool lua_strlib_nospecials(const char* p, size_t l) {
    static const char kSpecials[] = "^$*+?.([%-";
    for (size_t i = 0; i < l; i++) {
        if (p[i] != '\0' && std::memchr(kSpecials, p[i], sizeof kSpecials - 1) != nullptr) return false;
    }
    return true;
}

void pushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));   // the whole match
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition) {
        lua_pushinteger(ms->L, static_cast<lua_Integer>(ms->capture[i].init - ms->src_init) + 1);
    } else {
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
    }
}

// Pushes the captures, or the whole match when there are none and s is given.
int lua_strlib_push_captures(MatchState* ms, const char* s, const char* e) {
    const int nlevels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) pushOneCapture(ms, i, s, e);
    return nlevels;
}

int lua_strlib_find_aux(lua_State* L, bool find) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_Integer init = lua_strlib_posrelat(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) init = 1;
    if (init > static_cast<lua_Integer>(ls) + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || lua_strlib_nospecials(p, lp))) {
        const char* hit = lmemfind(s + init - 1, ls - static_cast<size_t>(init) + 1, p, lp);
        if (hit != nullptr) {
            lua_pushinteger(L, static_cast<lua_Integer>(hit - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(hit - s + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init - 1;
        const bool anchor = lp > 0 && *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        prepstate(&ms, L, s, ls, p, lp);
        do {
            reprepstate(&ms);
            if (const char* e = lua_strlib_match(&ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, static_cast<lua_Integer>(s1 - s) + 1);
                    lua_pushinteger(L, static_cast<lua_Integer>(e - s));
                    return lua_strlib_push_captures(&ms, nullptr, nullptr) + 2;
                }
                return lua_strlib_push_captures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int lua_strlib_gmatch_aux(lua_State* L) {
    auto* gm = static_cast<lua_strlib_GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    // errors go to whichever thread calls the iterator now
    gm->ms.L = L;
    const char* src = gm->src;
    for (; src <= gm->ms.src_end; src++) {
        reprepstate(&gm->ms);
        if (const char* e = lua_strlib_match(&gm->ms, src, gm->p)) {
            gm->src = (e == src) ? e + 1 : e;
            return lua_strlib_push_captures(&gm->ms, src, e);
        }
    }
    gm->src = src;   // used up: later calls end at once
    return 0;
}

void addS(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kEsc) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;
        const char c = i < l ? news[i] : '\0';
        if (c == kEsc) {
            luaL_addchar(b, kEsc);
        } else if (c == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else if (c >= '1' && c <= '9') {
            pushOneCapture(ms, c - '1', s, e);
            luaL_tolstring(L, -1, nullptr);   // a position capture becomes its number's text
            lua_remove(L, -2);
            luaL_addvalue(b);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
    }
}

void lua_strlib_add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = lua_strlib_push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addS(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) {   // nil or false: keep the matched text
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

}  // namespace

int lua_str_find(lua_State* L) { return lua_strlib_find_aux(L, true); }

int lua_str_match(lua_State* L) { return lua_strlib_find_aux(L, false); }

int lua_str_gmatch(lua_State* L) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_settop(L, 2);
    auto* gm = static_cast<lua_strlib_GMatchState*>(lua_newuserdata(L, sizeof(lua_strlib_GMatchState)));
    prepstate(&gm->ms, L, s, ls, p, lp);
    gm->src = s;
    gm->p = p;
    lua_pushcclosure(L, lua_strlib_gmatch_aux, 3);
    return 1;
}

int lua_str_gsub(lua_State* L) {
    size_t srcl = 0;
    size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int tr = lua_type(L, 3);
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    const lua_Integer maxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms;
    prepstate(&ms, L, src, srcl, p, lp);
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    lua_Integer n = 0;
    while (n < maxN) {
        reprepstate(&ms);
        const char* e = lua_strlib_match(&ms, src, p);
        if (e != nullptr) {
            n++;
            lua_strlib_add_value(&ms, &b, src, e, tr);
        }
        if (e != nullptr && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}
