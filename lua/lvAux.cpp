// The auxiliary library: helpers every library and binding builds on, written on the C API.
#include "lauxlib.h"

#include "lvState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>

namespace {

// Supplies argument checks, string buffers, references, chunk loading, tracebacks and library
// registration, built from pushes and pops on the Lua stack. Failed argument checks go through
// luaL_argerror to luaL_error, which prefixes a position from luaL_where and raises. A buffer
// starts in its own inline array and moves to a garbage-collected box on the Lua stack when it
// outgrows it; from then on the box must be on top whenever the buffer grows or is finished.
// Loaders give lua_load a reader, getF or getS, that delivers the source in pieces. Metatables and
// loaded modules are found through the registry by name.
constexpr int LEVELS1 = 10;   // levels shown at the top of a long traceback
constexpr int LEVELS2 = 11;   // and at its bottom

// ---- global function names -------------------------------------------------------------

// Finds the value at -1 in the table at -2, up to `level` tables deep; leaves the name found.
int findfield(lua_State* L, int objidx, int level) {
    // The table to search is on top and the wanted value is at objidx, which must be absolute
    // because each recursion pushes more slots. Failure leaves the stack as it was; success leaves
    // the name above the table.
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            if (lua_rawequal(L, objidx, -1)) {
                lua_pop(L, 1);
                return 1;
            }
            if (findfield(L, objidx, level - 1)) {
                lua_remove(L, -2);   // the inner table
                lua_pushliteral(L, ".");
                lua_insert(L, -2);
                lua_concat(L, 3);    // key "." innerkey
                return 1;
            }
        }
        // lua_next needs the key back on top to find the following entry.
        lua_pop(L, 1);
    }
    return 0;
}

// Searches the loaded modules by identity, two tables deep, so string.format is found as key
// "format" in module "string". Pushes the name and returns 1, or restores the stack and returns 0.
int pushglobalfuncname(lua_State* L, lua_Debug* ar) {
    int top = lua_gettop(L);
    lua_getinfo(L, "f", ar);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (findfield(L, top + 1, 2)) {
        const char* name = lua_tostring(L, -1);
        // Globals are reached through the loaded module _G: print is found as "_G.print", and
        // skipping three characters leaves "print".
        if (std::strncmp(name, "_G.", 3) == 0) {
            lua_pushstring(L, name + 3);
            lua_remove(L, -2);
        }
        // The name overwrites the function's slot, so popping the module table and the spare copy
        // leaves just the name.
        lua_copy(L, -1, top + 1);
        lua_pop(L, 2);
        return 1;
    }
    lua_settop(L, top);
    return 0;
}

// Tries a name reachable from a loaded module, then the name used at the call, then the main
// chunk, then source and line for a Lua function; an unnamed C function becomes "?". The caller
// must have filled ar's name and source fields. One string is pushed in each case.
void pushfuncname(lua_State* L, lua_Debug* ar) {
    if (pushglobalfuncname(L, ar)) {
        lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
        lua_remove(L, -2);
    } else if (*ar->namewhat != '\0') {
        lua_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, "main chunk");
    } else if (*ar->what != 'C') {
        lua_pushfstring(L, "function <%s:%d>", ar->short_src, ar->linedefined);
    } else {
        lua_pushliteral(L, "?");
    }
}

// ---- errors ----------------------------------------------------------------------------

int typeerror(lua_State* L, int arg, const char* tname) {
    const char* typearg;
    // A __name string in the metatable wins over the basic type, so userdata is reported under its
    // registered name. That string stays on the stack, keeping typearg valid while the message is
    // built.
    if (luaL_getmetafield(L, arg, "__name") == LUA_TSTRING)
        typearg = lua_tostring(L, -1);
    else if (lua_type(L, arg) == LUA_TLIGHTUSERDATA)
        typearg = "light userdata";
    else
        typearg = luaL_typename(L, arg);
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, typearg);
    return luaL_argerror(L, arg, msg);
}

void tag_error(lua_State* L, int arg, int tag) { typeerror(L, arg, lua_typename(L, tag)); }

// Separates two failures: 3.5 is a number without an exact integer, while a table is no number at
// all and gets the ordinary type error.
void interror(lua_State* L, int arg) {
    if (lua_isnumber(L, arg))
        luaL_argerror(L, arg, "number has no integer representation");
    else
        tag_error(L, arg, LUA_TNUMBER);
}

// ---- buffer boxes ----------------------------------------------------------------------

// A box is a 16-byte userdata {block, size}. Userdata blocks are only byte-aligned, so the
// record is copied in and out rather than accessed in place.
struct Box {
    // Block from the state's allocator, or null while the box is empty.
    void* box;
    size_t bsize;
};
static_assert(sizeof(Box) == 16);

Box readbox(lua_State* L, int idx) {
    Box b;
    std::memcpy(&b, lua_touserdata(L, idx), sizeof b);
    return b;
}

void writebox(lua_State* L, int idx, const Box& b) { std::memcpy(lua_touserdata(L, idx), &b, sizeof b); }

// Grows, shrinks or, for newsize 0, frees the block through the state's allocator, then records
// the result. After a free the box holds null and 0, so a later boxgc has nothing left to release.
void* resizebox(lua_State* L, int idx, size_t newsize) {
    void* ud;
    lua_Alloc allocf = lua_getallocf(L, &ud);
    Box box = readbox(L, idx);
    void* temp = allocf(ud, box.box, box.bsize, newsize);
    // Null is the normal result for newsize 0. For a larger size it means failure, and the record
    // still describes the old block, which the recursive call frees.
    if (temp == nullptr && newsize > 0) {
        resizebox(L, idx, 0);   // free what there is before raising
        luaL_error(L, "not enough memory for buffer allocation");
    }
    writebox(L, idx, Box{temp, newsize});
    return temp;
}

// Releases the block of a buffer that an error abandoned before luaL_pushresult could free it.
int boxgc(lua_State* L) {
    resizebox(L, 1, 0);
    return 0;
}

void* newbox(lua_State* L, size_t newsize) {
    lua_newuserdata(L, sizeof(Box));
    // Fresh userdata has no defined contents, so the record is emptied before resizebox or boxgc
    // can read it.
    writebox(L, -1, Box{nullptr, 0});
    if (luaL_newmetatable(L, "LUABOX")) {
        lua_pushcfunction(L, boxgc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // Memory is requested last, when the box already has its finalizer, so the block has an owner
    // from the start.
    return resizebox(L, -1, newsize);
}

// True once the contents have moved from the inline array to a box on the Lua stack.
bool buffonstack(const luaL_Buffer* B) { return B->b != B->initb; }

// ---- loading ---------------------------------------------------------------------------

struct LoadF {
    int n;            // bytes kept in front
    FILE* f;
    // Holds the bytes read ahead while skipping a mark or comment, then each block read from the
    // file.
    char buff[512];
};

// Delivers the read-ahead bytes first, then the file in blocks of up to 512 bytes. Null tells
// lua_load that the source has ended.
const char* getF(lua_State*, void* ud, size_t* size) {
    LoadF* lf = static_cast<LoadF*>(ud);
    if (lf->n > 0) {
        *size = static_cast<size_t>(lf->n);
        lf->n = 0;
    } else {
        if (std::feof(lf->f)) return nullptr;
        *size = std::fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

int errfile(lua_State* L, const char* what, int fnameindex) {
    // The error text is fetched first, before the Lua calls below can change errno.
    const char* serr = std::strerror(errno);
    // The chunk name begins with a marker, '@' or '=', which the message leaves out.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Drops a UTF-8 byte-order mark; what matched of it stays in front. Returns the next byte.
int skipBOM(LoadF* lf) {
    const char* p = "\xEF\xBB\xBF";
    int c;
    lf->n = 0;
    do {
        c = std::getc(lf->f);
        // getc returns bytes as 0 to 255, so the comparison must be unsigned. For a file starting
        // EF BB 41, the third byte fails to match: n stays 2 and 0x41 is returned, so no byte is
        // lost.
        if (c == EOF || c != *reinterpret_cast<const unsigned char*>(p++)) return c;
        lf->buff[lf->n++] = static_cast<char>(c);
    } while (*p != '\0');
    lf->n = 0;
    return std::getc(lf->f);
}

// Skips a first line that starts with '#'; true when it did.
bool skipcomment(LoadF* lf, int* cp) {
    // The caller gets the first byte after the mark or, if that was '#', the first byte of the
    // second line.
    int c = *cp = skipBOM(lf);
    if (c == '#') {
        do {
            c = std::getc(lf->f);
        } while (c != EOF && c != '\n');
        *cp = std::getc(lf->f);
        return true;
    }
    return false;
}

struct LoadS {
    const char* s;
    size_t size;
};

const char* getS(lua_State*, void* ud, size_t* size) {
    LoadS* ls = static_cast<LoadS*>(ud);
    // The whole string goes out in one piece; the next call finds size 0 and ends the chunk.
    if (ls->size == 0) return nullptr;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

}  // namespace

// ---- internal helpers ----------------------------------------------------------------------

int lua_aux_typeerror(lua_State* L, int arg, const char* tname) { return typeerror(L, arg, tname); }

// Finds the highest valid stack level without visiting each frame. With levels 0 to 4, le goes 1,
// 2, 4, 8; the search between 4 and 8 then tries 6, 5 and 4, and returns 4.
int lua_aux_lastlevel(lua_State* L) {
    lua_Debug ar;
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    // Levels below li exist and level le does not, so where they meet, le - 1 is the last valid
    // level.
    while (li < le) {
        int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le - 1;
}

// Called for an error outside any protected call. An error object that is neither string nor
// number has no text, hence the substitute; after the return Lua aborts the process.
int lua_aux_panic(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg ? msg : "(null)");
    std::fflush(stderr);
    return 0;
}

// Size 0 must free and return null. Other sizes go to realloc, which allocates afresh when ptr is
// null and leaves the old block intact on failure.
void* lua_aux_alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

void lua_aux_buffinitbig(lua_State* L, lua_aux_BigBuffer* B) {
    B->L = L;
    B->b = B->initb;
    B->n = 0;
    B->size = LUA_ENGINE_BUFFERSIZE;
}

// Follows a dotted name, creating missing tables, so "a.b.c" ends with table c pushed and null
// returned. With idx 0 the starting table is already on top and is consumed. If a component holds
// a non-table, the tables are popped and the name from that component on is returned.
const char* lua_aux_findtable(lua_State* L, int idx, const char* fname, int szhint) {
    if (idx) lua_pushvalue(L, idx);
    do {
        const char* e = std::strchr(fname, '.');
        if (e == nullptr) e = fname + std::strlen(fname);
        lua_pushlstring(L, fname, static_cast<size_t>(e - fname));
        if (lua_rawget(L, -2) == LUA_TNIL) {
            lua_pop(L, 1);
            // An intermediate table will receive one field, the next component; the last one uses
            // the caller's size hint.
            lua_createtable(L, 0, (*e == '.' ? 1 : szhint));
            lua_pushlstring(L, fname, static_cast<size_t>(e - fname));
            lua_pushvalue(L, -2);
            lua_settable(L, -4);
        } else if (!lua_istable(L, -1)) {
            lua_pop(L, 2);
            return fname;
        }
        // Drops the parent, so the walk holds one table however long the name is.
        lua_remove(L, -2);
        fname = e + 1;
        if (*e == '\0') break;
    } while (true);
    return nullptr;
}

// An entry in the loaded table wins; otherwise the name is resolved among the globals and the
// table found or created there is registered as loaded. The module table is left on the stack.
void lua_aux_pushmodule(lua_State* L, const char* modname, int sizehint) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, modname) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_pushglobaltable(L);
        if (lua_aux_findtable(L, 0, modname, sizehint) != nullptr)
            luaL_error(L, "name conflict for module '%s'", modname);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);
    }
    lua_remove(L, -2);
}

void lua_aux_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup) {
    luaL_checkversion(L);
    if (libname) {
        int size = 0;
        for (const luaL_Reg* r = l; r->name != nullptr; r++) size++;
        lua_aux_pushmodule(L, libname, size);
        // Puts the library table below the nup upvalues, where luaL_setfuncs expects it.
        lua_insert(L, -(nup + 1));
    }
    if (l)
        luaL_setfuncs(L, l, nup);
    else
        lua_pop(L, nup);
}

extern "C" {

// ---- tracebacks and positions ----------------------------------------------------------------

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
    lua_Debug ar;
    int top = lua_gettop(L);
    int last = lua_aux_lastlevel(L1);
    // -1 is already past the 0 that triggers the cut, so short stacks are shown whole. With level
    // 1 and last 50, 49 exceeds 21: levels 1 to 10 are shown, then level jumps to 50 - 11 + 1 =
    // 40, and 40 to 50 follow.
    int n1 = (last - level > LEVELS1 + LEVELS2) ? LEVELS1 : -1;
    if (msg) lua_pushfstring(L, "%s\n", msg);
    luaL_checkstack(L, 10, nullptr);
    lua_pushliteral(L, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        if (n1-- == 0) {
            lua_pushliteral(L, "\n\t...");
            level = last - LEVELS2 + 1;
        } else {
            lua_getinfo(L1, "Slnt", &ar);
            lua_pushfstring(L, "\n\t%s:", ar.short_src);
            if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
            lua_pushliteral(L, " in ");
            pushfuncname(L, &ar);
            if (ar.istailcall) lua_pushliteral(L, "\n\t(...tail calls...)");
            // Joining after each shown level keeps the number of pieces on the stack from growing
            // with the depth.
            lua_concat(L, lua_gettop(L) - top);
        }
    }
    lua_concat(L, lua_gettop(L) - top);
}

// Level 0 is the running function and 1 its caller. A C function has no current line and, like a
// missing level, gives an empty string, so luaL_error can count on one pushed value.
void luaL_where(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "");
}

// The position is that of the running C function's caller. lua_error does not return; the int
// result lets callers write it as a return statement.
int luaL_error(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

int luaL_argerror(lua_State* L, int arg, const char* extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", arg, extramsg);
    lua_getinfo(L, "n", &ar);
    // The object of a method call is argument 1 but is not written among the arguments, so numbers
    // shift down: in obj:f(x) a bad x is #1, and a bad obj is reported as self.
    if (std::strcmp(ar.namewhat, "method") == 0) {
        arg--;
        if (arg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == nullptr) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, ar.name, extramsg);
}

// A nonzero stat means success and gives true; otherwise the results are nil, a message and the
// error number. errno is saved first because the Lua calls may change it.
int luaL_fileresult(lua_State* L, int stat, const char* fname) {
    int en = errno;
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, std::strerror(en));
    else
        lua_pushstring(L, std::strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

// `stat` is a wait status (system, pclose): the results are true or nil, then "exit" and the
// exit code, or "signal" and the signal's number.
int luaL_execresult(lua_State* L, int stat) {
    // With -1 there is no wait status to decode, and errno holds the reason.
    if (stat == -1) return luaL_fileresult(L, 0, nullptr);
    const char* what = "exit";
    if (WIFEXITED(stat)) {
        stat = WEXITSTATUS(stat);
    } else if (WIFSIGNALED(stat)) {
        stat = WTERMSIG(stat);
        what = "signal";
    }
    if (*what == 'e' && stat == 0)
        lua_pushboolean(L, 1);
    else
        lua_pushnil(L);
    lua_pushstring(L, what);
    lua_pushinteger(L, stat);
    return 3;
}

// ---- metatables ------------------------------------------------------------------------------

int luaL_newmetatable(lua_State* L, const char* tname) {
    // An existing entry is left on the stack and 0 returned, so callers can fill in methods just
    // when the table is new. tname must be unique among the registry's string keys.
    if (luaL_getmetatable(L, tname) != LUA_TNIL) return 0;
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, tname);
    lua_setfield(L, -2, "__name");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

void luaL_setmetatable(lua_State* L, const char* tname) {
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

void* luaL_testudata(lua_State* L, int ud, const char* tname) {
    void* p = lua_touserdata(L, ud);
    if (p == nullptr) return nullptr;
    if (!lua_getmetatable(L, ud)) return nullptr;
    luaL_getmetatable(L, tname);
    // Compares identity without metamethods. An unregistered tname pushes nil here, which matches
    // no metatable.
    if (!lua_rawequal(L, -1, -2)) p = nullptr;
    lua_pop(L, 2);
    return p;
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
    void* p = luaL_testudata(L, ud, tname);
    if (p == nullptr) typeerror(L, ud, tname);
    return p;
}

// ---- argument checks -------------------------------------------------------------------------

int luaL_checkoption(lua_State* L, int arg, const char* def, const char* const lst[]) {
    // A null def makes the argument required. The result is an index into lst, which must end with
    // a null pointer; l_collectgarbage uses it to index a parallel table of codes.
    const char* name = def ? luaL_optstring(L, arg, def) : luaL_checkstring(L, arg);
    for (int i = 0; lst[i]; i++)
        if (std::strcmp(lst[i], name) == 0) return i;
    return luaL_argerror(L, arg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State* L, int space, const char* msg) {
    // Asks for LUA_MINSTACK slots beyond the request, leaving headroom for later pushes.
    if (!lua_checkstack(L, space + LUA_MINSTACK)) {
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

void luaL_checktype(lua_State* L, int arg, int t) {
    if (lua_type(L, arg) != t) tag_error(L, arg, t);
}

// An explicit nil passes; just a missing argument fails.
void luaL_checkany(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TNONE) luaL_argerror(L, arg, "value expected");
}

const char* luaL_optlstring(lua_State* L, int arg, const char* def, size_t* len) {
    if (lua_isnoneornil(L, arg)) {
        if (len) *len = def ? std::strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, arg, len);
}

// The number and string checks run on nearly every library call: an argument already of the
// wanted kind is read in place, without the general index decoding and conversions. Those serve
// the rest from functions of their own, so the common case needs no stack frame.

namespace {

// The slot of argument arg (a positive index), or null when the call has no such argument.
inline const lua_Value* argslot(lua_State* L, int arg) {
    // Arguments follow the function's slot, so argument 1 is func + 1, and a slot at or above top
    // was not passed.
    const lua_Value* o = L->ci->func + arg;
    return o < L->top ? o : nullptr;
}

[[gnu::noinline]] lua_Number checknumber_general(lua_State* L, int arg) {
    int isnum;
    lua_Number d = lua_tonumberx(L, arg, &isnum);
    if (!isnum) tag_error(L, arg, LUA_TNUMBER);
    return d;
}

// Accepts floats and strings with an exact integer value, such as 3.0 or "10"; 3.5 ends in
// interror.
[[gnu::noinline]] lua_Integer checkinteger_general(lua_State* L, int arg) {
    int isnum;
    lua_Integer d = lua_tointegerx(L, arg, &isnum);
    if (!isnum) interror(L, arg);
    return d;
}

[[gnu::noinline]] lua_Number optnumber_general(lua_State* L, int arg, lua_Number def) {
    return lua_isnoneornil(L, arg) ? def : checknumber_general(L, arg);
}

[[gnu::noinline]] lua_Integer optinteger_general(lua_State* L, int arg, lua_Integer def) {
    return lua_isnoneornil(L, arg) ? def : checkinteger_general(L, arg);
}

// lua_tolstring converts a number in its stack slot, so the argument is a string afterwards.
[[gnu::noinline]] const char* checklstring_general(lua_State* L, int arg, size_t* len) {
    const char* s = lua_tolstring(L, arg, len);
    if (s == nullptr) tag_error(L, arg, LUA_TSTRING);
    return s;
}

}  // namespace

lua_Number luaL_checknumber(lua_State* L, int arg) {
    // Negative and pseudo-indices cannot be added to the frame's base, so they take the general
    // path.
    if (arg > 0) {
        if (const lua_Value* o = argslot(L, arg)) {
            if (lv_isfloat(o)) return lv_fltval(o);
            if (lv_isinteger(o)) return static_cast<lua_Number>(lv_ival(o));
        }
    }
    return checknumber_general(L, arg);
}

const char* luaL_checklstring(lua_State* L, int arg, size_t* len) {
    if (arg > 0) {
        const lua_Value* o = argslot(L, arg);
        if (o != nullptr && lv_isstring(o)) {
            if (len) *len = lv_vslen(o);
            return lv_svalue(o);
        }
    }
    return checklstring_general(L, arg, len);
}

// A missing argument returns def at once; an explicit nil matches neither type test and gets def
// from the general path.
lua_Number luaL_optnumber(lua_State* L, int arg, lua_Number def) {
    if (arg > 0) {
        const lua_Value* o = argslot(L, arg);
        if (o == nullptr) return def;
        if (lv_isfloat(o)) return lv_fltval(o);
        if (lv_isinteger(o)) return static_cast<lua_Number>(lv_ival(o));
    }
    return optnumber_general(L, arg, def);
}

lua_Integer luaL_checkinteger(lua_State* L, int arg) {
    if (arg > 0) {
        const lua_Value* o = argslot(L, arg);
        if (o != nullptr && lv_isinteger(o)) return lv_ival(o);
    }
    return checkinteger_general(L, arg);
}

lua_Integer luaL_optinteger(lua_State* L, int arg, lua_Integer def) {
    if (arg > 0) {
        const lua_Value* o = argslot(L, arg);
        if (o == nullptr) return def;
        if (lv_isinteger(o)) return lv_ival(o);
    }
    return optinteger_general(L, arg, def);
}

// ---- buffers ---------------------------------------------------------------------------------

char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz) {
    lua_State* L = B->L;
    // Returns where sz more bytes may be written; n does not change until luaL_addsize counts
    // them. Growth may move the contents, so earlier pointers become stale.
    if (B->size - B->n >= sz) return B->b + B->n;
    // With size 1024 and n 1000, a request for 100 doubles to 2048. A request for 5000 does not
    // fit there, so newsize becomes 6000.
    size_t newsize = B->size * 2;
    if (newsize - B->n < sz) newsize = B->n + sz;
    // Catches n + sz wrapping around, which would produce too small a size.
    if (newsize < B->n || newsize - B->n < sz) luaL_error(L, "buffer too large");
    char* newbuff;
    // An existing box is taken from index -1 and its resize keeps the contents. The first growth
    // pushes a new box, so the inline bytes must be copied over.
    if (buffonstack(B)) {
        newbuff = static_cast<char*>(resizebox(L, -1, newsize));
    } else {
        newbuff = static_cast<char*>(newbox(L, newsize));
        std::memcpy(newbuff, B->b, B->n);
    }
    B->b = newbuff;
    B->size = newsize;
    return newbuff + B->n;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
    if (l > 0) {
        char* b = luaL_prepbuffsize(B, l);
        std::memcpy(b, s, l);
        luaL_addsize(B, l);
    }
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_pushresult(luaL_Buffer* B) {
    lua_State* L = B->L;
    lua_pushlstring(L, B->b, B->n);
    // The result now lies above the box, hence -2. Freeing the block here avoids waiting for the
    // collector.
    if (buffonstack(B)) {
        resizebox(L, -2, 0);
        lua_remove(L, -2);
    }
}

void luaL_pushresultsize(luaL_Buffer* B, size_t sz) {
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

void luaL_addvalue(luaL_Buffer* B) {
    lua_State* L = B->L;
    size_t l;
    const char* s = lua_tolstring(L, -1, &l);
    if (buffonstack(B)) lua_insert(L, -2);   // value below the box
    luaL_addlstring(B, s, l);
    // Tested again because the append may have just pushed a box above the value, moving it from
    // -1 to -2.
    lua_remove(L, buffonstack(B) ? -2 : -1);
}

// Pushes nothing; a box appears at the first growth. b points into B itself, so the struct must
// not be moved while in use.
void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
    B->L = L;
    B->b = B->initb;
    B->n = 0;
    B->size = LUAL_BUFFERSIZE;
}

char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz) {
    luaL_buffinit(L, B);
    return luaL_prepbuffsize(B, sz);
}

// ---- references ------------------------------------------------------------------------------

int luaL_ref(lua_State* L, int t) {
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, 0);   // free-list head
    int ref = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    // Free slots form a list inside the table: t[0] names the first, and each free slot holds the
    // next. After freeing 3 and then 5, t[0] is 5 and t[5] is 3, so 5 is reused first and t[0]
    // becomes 3. An empty list takes the slot after the current length.
    if (ref != 0) {
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, 0);
    } else {
        ref = static_cast<int>(lua_rawlen(L, t)) + 1;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

void luaL_unref(lua_State* L, int t, int ref) {
    // LUA_REFNIL and LUA_NOREF are negative and own no slot. A reference must be released once: a
    // second release in a row would link the slot to itself.
    if (ref >= 0) {
        t = lua_absindex(L, t);
        lua_rawgeti(L, t, 0);
        lua_rawseti(L, t, ref);
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, 0);
    }
}

// ---- loading ---------------------------------------------------------------------------------

int luaL_loadfilex(lua_State* L, const char* filename, const char* mode) {
    LoadF lf;
    int fnameindex = lua_gettop(L) + 1;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = std::fopen(filename, "r");
        if (lf.f == nullptr) return errfile(L, "open", fnameindex);
    }
    int c;
    if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';   // keeps line numbers right
    // The signature's first byte means a precompiled chunk, which must be read without text
    // translation. The second skipcomment resets n, dropping the newline kept for text. Standard
    // input has no name to reopen.
    if (c == LUA_SIGNATURE[0] && filename) {
        lf.f = std::freopen(filename, "rb", lf.f);
        if (lf.f == nullptr) return errfile(L, "reopen", fnameindex);
        skipcomment(&lf, &c);
    }
    // Puts back the byte read ahead, so getF delivers it first.
    if (c != EOF) lf.buff[lf.n++] = static_cast<char>(c);
    int status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
    int readstatus = std::ferror(lf.f);
    if (filename) std::fclose(lf.f);
    // A read error overrides the load status, since lua_load may have accepted a truncated file as
    // complete; its result is discarded.
    if (readstatus) {
        lua_settop(L, fnameindex);
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

int luaL_loadbufferx(lua_State* L, const char* buff, size_t size, const char* name, const char* mode) {
    LoadS ls{buff, size};
    return lua_load(L, getS, &ls, name ? name : "?", mode);
}

int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, std::strlen(s), s); }

// ---- metafields and conversions ----------------------------------------------------------------

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
    // No metatable and no such field look alike to the caller: LUA_TNIL with nothing pushed.
    if (!lua_getmetatable(L, obj)) return LUA_TNIL;
    lua_pushstring(L, event);
    int tt = lua_rawget(L, -2);
    if (tt == LUA_TNIL)
        lua_pop(L, 2);
    else
        lua_remove(L, -2);
    return tt;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
    // The handler pushed next would shift a relative index.
    obj = lua_absindex(L, obj);
    if (luaL_getmetafield(L, obj, event) == LUA_TNIL) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

lua_Integer luaL_len(lua_State* L, int idx) {
    int isnum;
    lua_len(L, idx);
    lua_Integer l = lua_tointegerx(L, -1, &isnum);
    if (!isnum) luaL_error(L, "object length is not an integer");
    lua_pop(L, 1);
    return l;
}

const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
    // Without a metamethod luaL_callmeta pushes nothing, so a relative idx still names the value.
    // The original stays unconverted, since the text is built in a new slot.
    if (!luaL_callmeta(L, idx, "__tostring")) {
        switch (lua_type(L, idx)) {
            case LUA_TNUMBER:
                if (lua_isinteger(L, idx))
                    lua_pushfstring(L, "%I", lua_tointeger(L, idx));
                else
                    lua_pushfstring(L, "%f", lua_tonumber(L, idx));
                break;
            case LUA_TSTRING: lua_pushvalue(L, idx); break;
            case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false"); break;
            case LUA_TNIL: lua_pushliteral(L, "nil"); break;
            default:
                lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx));
                break;
        }
    }
    return lua_tolstring(L, -1, len);
}

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r) {
    const char* wild;
    size_t l = std::strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while ((wild = std::strstr(s, p)) != nullptr) {
        luaL_addlstring(&b, s, static_cast<size_t>(wild - s));
        luaL_addstring(&b, r);
        // The search resumes behind the match, so text inserted from r is not searched again:
        // "a.b.c" with "." and "/" gives "a/b/c".
        s = wild + l;
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// ---- libraries -------------------------------------------------------------------------------

void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup) {
    luaL_checkstack(L, nup, "too many upvalues");
    for (; l->name != nullptr; l++) {
        // Each push moves the next original to position -nup, so one fixed index copies them in
        // order.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
        lua_pushcclosure(L, l->func, nup);
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

int luaL_getsubtable(lua_State* L, int idx, const char* fname) {
    // A field holding something other than a table is replaced by a new one. Returns 1 for an
    // existing table and 0 for a created one.
    if (lua_getfield(L, idx, fname) == LUA_TTABLE) return 1;
    lua_pop(L, 1);
    idx = lua_absindex(L, idx);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, modname);
    // A true entry means the module is already open, so a repeated call reuses it without running
    // openf again.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, openf);
        lua_pushstring(L, modname);
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);
    }
    lua_remove(L, -2);
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

void luaL_checkversion_(lua_State* L, lua_Number ver, size_t sz) {
    // The version number sits at a fixed address inside the core, so differing addresses reveal
    // two copies of the core in one program.
    const lua_Number* v = lua_version(L);
    if (sz != LUAL_NUMSIZES) luaL_error(L, "core and library have incompatible numeric types");
    if (v != lua_version(nullptr))
        luaL_error(L, "multiple Lua VMs detected");
    else if (*v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", ver, *v);
}

void luaL_pushmodule(lua_State* L, const char* modname, int sizehint) { lua_aux_pushmodule(L, modname, sizehint); }

void luaL_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup) {
    lua_aux_openlib(L, libname, l, nup);
}

}  // extern "C"
