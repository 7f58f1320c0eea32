// The standard io library on C streams. The engine's script state never opens it (scripts use
// the engine's own io table); test hosts do.
#include "lauxlib.h"
#include "lualib.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kInputKey = "_IO_input";
constexpr const char* kOutputKey = "_IO_output";
constexpr int kMaxLinesArgs = 250;   // formats an io.lines iterator can keep
constexpr int kMaxNumeral = 200;     // longest numeral "n" reads

// A file handle, laid out as the auxiliary library's luaL_Stream so that outside modules can use
// it. Userdata blocks are only byte-aligned, hence the packed view.
struct [[gnu::packed]] Stream {
    FILE* f;
    lua_CFunction closef;   // null when the handle is closed
};
static_assert(sizeof(Stream) == sizeof(luaL_Stream));

// A handle whose closef is null is closed.
Stream* tolstream(lua_State* L) { return static_cast<Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE)); }

bool isclosed(const Stream* p) { return p->closef == nullptr; }

FILE* tofile(lua_State* L) {
    Stream* p = tolstream(L);
    if (isclosed(p)) luaL_error(L, "attempt to use a closed file");
    return p->f;
}

// A new handle, closed until its stream is set.
Stream* newprefile(lua_State* L) {
    auto* p = static_cast<Stream*>(lua_newuserdata(L, sizeof(Stream)));
    p->f = nullptr;
    p->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    return p;
}

int aux_close(lua_State* L) {
    Stream* p = tolstream(L);
    lua_CFunction cf = p->closef;
    p->closef = nullptr;   // closed even if the close function fails
    return cf(L);
}

int io_fclose(lua_State* L) {
    Stream* p = tolstream(L);
    return luaL_fileresult(L, std::fclose(p->f) == 0, nullptr);
}

int io_pclose(lua_State* L) {
    Stream* p = tolstream(L);
    return luaL_execresult(L, pclose(p->f));
}

int io_noclose(lua_State* L) {
    Stream* p = tolstream(L);
    p->closef = io_noclose;   // standard files stay open
    lua_pushnil(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

Stream* newfile(lua_State* L) {
    Stream* p = newprefile(L);
    p->closef = io_fclose;
    return p;
}

// "r", "w" or "a", then an optional "+", then only "b"s.
bool checkmode(const char* mode) {
    if (*mode == '\0' || std::strchr("rwa", *mode) == nullptr) return false;
    mode++;
    if (*mode == '+') mode++;
    return std::strspn(mode, "b") == std::strlen(mode);
}

void opencheckfile(lua_State* L, const char* fname, const char* mode) {
    Stream* p = newfile(L);
    p->f = std::fopen(fname, mode);
    if (p->f == nullptr) luaL_error(L, "cannot open file '%s' (%s)", fname, std::strerror(errno));
}

// Pushes the default input or output file; it must be open.
FILE* getiofile(lua_State* L, const char* key) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    auto* p = static_cast<Stream*>(lua_touserdata(L, -1));
    if (p == nullptr || isclosed(p)) luaL_error(L, "standard %s file is closed", key + 4);
    return p->f;
}

// ---- reading ---------------------------------------------------------------------------------

// Reads a numeral of at most kMaxNumeral characters, accepting what the lexer accepts.
struct NumReader {
    FILE* f;
    int c;        // current character (read ahead)
    int n = 0;
    char buff[kMaxNumeral + 1];

    bool next() {
        if (n >= kMaxNumeral) {
            buff[0] = '\0';   // too long: invalidate
            return false;
        }
        buff[n++] = static_cast<char>(c);
        c = getc_unlocked(f);
        return true;
    }
    bool test2(const char* set) {
        if (c == set[0] || c == set[1]) return next();
        return false;
    }
    int digits(bool hex) {
        int count = 0;
        while ((hex ? std::isxdigit(c) : std::isdigit(c)) && next()) count++;
        return count;
    }
};

int read_number(lua_State* L, FILE* f) {
    NumReader r;
    r.f = f;
    char decp[2] = {std::localeconv()->decimal_point[0], '.'};
    flockfile(f);
    do {
        r.c = getc_unlocked(f);
    } while (std::isspace(r.c));
    r.test2("-+");
    bool hex = false;
    int count = 0;
    if (r.test2("00")) {
        if (r.test2("xX"))
            hex = true;
        else
            count = 1;   // the "0" counts as a digit
    }
    count += r.digits(hex);
    if (r.test2(decp)) count += r.digits(hex);
    if (count > 0 && r.test2(hex ? "pP" : "eE")) {
        r.test2("-+");
        r.digits(false);
    }
    ungetc(r.c, f);
    funlockfile(f);
    r.buff[r.n] = '\0';
    if (lua_stringtonumber(L, r.buff) != 0) return 1;
    lua_pushnil(L);
    return 0;
}

int test_eof(lua_State* L, FILE* f) {
    int c = getc(f);
    ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

// The stream lock is held only around plain reads: no API call (which may raise) runs under it.
int read_line(lua_State* L, FILE* f, bool chop) {
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    char chunk[LUAL_BUFFERSIZE];
    int c = EOF;
    for (;;) {
        size_t i = 0;
        flockfile(f);
        while (i < sizeof chunk && (c = getc_unlocked(f)) != EOF && c != '\n') chunk[i++] = static_cast<char>(c);
        funlockfile(f);
        luaL_addlstring(&b, chunk, i);
        if (i < sizeof chunk) break;
    }
    if (!chop && c == '\n') luaL_addchar(&b, '\n');
    luaL_pushresult(&b);
    return c == '\n' || lua_rawlen(L, -1) > 0;
}

void read_all(lua_State* L, FILE* f) {
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    size_t nr;
    do {
        char* p = luaL_prepbuffer(&b);
        nr = std::fread(p, 1, LUAL_BUFFERSIZE, f);
        luaL_addsize(&b, nr);
    } while (nr == LUAL_BUFFERSIZE);
    luaL_pushresult(&b);
}

// Reads up to `n` bytes in pieces, so a huge count costs only what the file holds.
int read_chars(lua_State* L, FILE* f, size_t n) {
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    size_t total = 0;
    while (n > 0) {
        size_t want = n < LUAL_BUFFERSIZE ? n : LUAL_BUFFERSIZE;
        char* p = luaL_prepbuffsize(&b, want);
        size_t nr = std::fread(p, 1, want, f);
        luaL_addsize(&b, nr);
        total += nr;
        n -= nr;
        if (nr < want) break;
    }
    luaL_pushresult(&b);
    return total > 0;
}

// Reads by the formats from argument `first` on; returns the number of results.
int g_read(lua_State* L, FILE* f, int first) {
    int nargs = lua_gettop(L) - 1;
    int n;
    int success;
    clearerr(f);
    if (nargs == 0) {
        success = read_line(L, f, true);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + 20, "too many arguments");
        success = 1;
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                lua_Integer l = luaL_checkinteger(L, n);
                luaL_argcheck(L, l >= 0, n, "invalid format");
                success = (l == 0) ? test_eof(L, f) : read_chars(L, f, static_cast<size_t>(l));
            } else {
                const char* p = luaL_checkstring(L, n);
                if (*p == '*') p++;   // the 5.2 spelling
                switch (*p) {
                case 'n': success = read_number(L, f); break;
                case 'l': success = read_line(L, f, true); break;
                case 'L': success = read_line(L, f, false); break;
                case 'a':
                    read_all(L, f);
                    success = 1;
                    break;
                default: return luaL_argerror(L, n, "invalid format");
                }
            }
        }
    }
    if (std::ferror(f)) return luaL_fileresult(L, 0, nullptr);
    if (!success) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return n - first;
}

int io_read(lua_State* L) { return g_read(L, getiofile(L, kInputKey), 1); }

int f_read(lua_State* L) { return g_read(L, tofile(L), 2); }

// Iterator of io.lines and file:lines. Upvalues: the file, the number of formats, whether to
// close the file at its end, then the formats.
int io_readline(lua_State* L) {
    auto* p = static_cast<Stream*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (isclosed(p)) return luaL_error(L, "file is already closed");
    lua_settop(L, 1);
    luaL_checkstack(L, n, "too many arguments");
    for (int i = 1; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(3 + i));
    n = g_read(L, p->f, 2);
    if (lua_toboolean(L, -n)) return n;
    if (n > 1) return luaL_error(L, "%s", lua_tostring(L, -n + 1));   // the read error
    if (lua_toboolean(L, lua_upvalueindex(3))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        aux_close(L);
    }
    return 0;
}

// Pushes the iterator over the file at 1 with the formats from 2 on.
void aux_lines(lua_State* L, bool toclose) {
    int n = lua_gettop(L) - 1;
    luaL_argcheck(L, n <= kMaxLinesArgs, kMaxLinesArgs + 2, "too many arguments");
    lua_pushinteger(L, n);
    lua_pushboolean(L, toclose);
    lua_rotate(L, 2, 2);   // file, n, toclose, formats...
    lua_pushcclosure(L, io_readline, 3 + n);
}

int io_lines(lua_State* L) {
    if (lua_isnone(L, 1)) lua_pushnil(L);
    bool toclose;
    if (lua_isnil(L, 1)) {
        lua_getfield(L, LUA_REGISTRYINDEX, kInputKey);
        lua_replace(L, 1);
        tofile(L);   // must be open
        toclose = false;
    } else {
        const char* filename = luaL_checkstring(L, 1);
        opencheckfile(L, filename, "r");
        lua_replace(L, 1);
        toclose = true;
    }
    aux_lines(L, toclose);
    return 1;
}

int f_lines(lua_State* L) {
    tofile(L);
    aux_lines(L, false);
    return 1;
}

// ---- writing ---------------------------------------------------------------------------------

// Writes arguments from `arg` on; the file to return is on top of the stack.
int g_write(lua_State* L, FILE* f, int arg) {
    int nargs = lua_gettop(L) - arg;
    bool ok = true;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            int len = lua_isinteger(L, arg) ? std::fprintf(f, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, arg)))
                                            : std::fprintf(f, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, arg)));
            ok = ok && len > 0;
        } else {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            ok = ok && std::fwrite(s, 1, l, f) == l;
        }
    }
    if (ok) return 1;
    return luaL_fileresult(L, 0, nullptr);
}

int io_write(lua_State* L) { return g_write(L, getiofile(L, kOutputKey), 1); }

int f_write(lua_State* L) {
    FILE* f = tofile(L);
    lua_pushvalue(L, 1);
    return g_write(L, f, 2);
}

// ---- the other functions ---------------------------------------------------------------------

int io_type(lua_State* L) {
    luaL_checkany(L, 1);
    auto* p = static_cast<Stream*>(luaL_testudata(L, 1, LUA_FILEHANDLE));
    if (p == nullptr)
        lua_pushnil(L);
    else if (isclosed(p))
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

int f_tostring(lua_State* L) {
    Stream* p = tolstream(L);
    if (isclosed(p))
        lua_pushliteral(L, "file (closed)");
    else
        lua_pushfstring(L, "file (%p)", static_cast<void*>(p->f));
    return 1;
}

int f_close(lua_State* L) {
    tofile(L);
    return aux_close(L);
}

int io_close(lua_State* L) {
    if (lua_isnone(L, 1)) lua_getfield(L, LUA_REGISTRYINDEX, kOutputKey);
    return f_close(L);
}

int f_gc(lua_State* L) {
    Stream* p = tolstream(L);
    if (!isclosed(p) && p->f != nullptr) aux_close(L);
    return 0;
}

int io_open(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    Stream* p = newprefile(L);
    luaL_argcheck(L, checkmode(mode), 2, "invalid mode");
    p->f = std::fopen(filename, mode);
    if (p->f == nullptr) return luaL_fileresult(L, 0, filename);
    p->closef = io_fclose;
    return 1;
}

int io_popen(lua_State* L) {
    const char* prog = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    Stream* p = newprefile(L);
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    p->f = popen(prog, mode);
    if (p->f == nullptr) return luaL_fileresult(L, 0, prog);
    p->closef = io_pclose;
    return 1;
}

// An anonymous temporary file: made with mkstemp (no name another process could take first)
// and unlinked at once.
int io_tmpfile(lua_State* L) {
    Stream* p = newprefile(L);
    char name[] = "/tmp/lua_XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1) return luaL_fileresult(L, 0, nullptr);
    unlink(name);
    p->f = fdopen(fd, "w+b");
    if (p->f == nullptr) {
        int en = errno;
        close(fd);
        errno = en;
        return luaL_fileresult(L, 0, nullptr);
    }
    p->closef = io_fclose;
    return 1;
}

// io.input and io.output: set the default file (by name or handle), then return it.
int g_iofile(lua_State* L, const char* key, const char* mode) {
    if (!lua_isnoneornil(L, 1)) {
        if (const char* filename = lua_tostring(L, 1)) {
            opencheckfile(L, filename, mode);
        } else {
            tofile(L);   // must be an open file
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    return 1;
}

int io_input(lua_State* L) { return g_iofile(L, kInputKey, "r"); }

int io_output(lua_State* L) { return g_iofile(L, kOutputKey, "w"); }

int io_flush(lua_State* L) { return luaL_fileresult(L, std::fflush(getiofile(L, kOutputKey)) == 0, nullptr); }

int f_flush(lua_State* L) { return luaL_fileresult(L, std::fflush(tofile(L)) == 0, nullptr); }

int f_seek(lua_State* L) {
    static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char* const kNames[] = {"set", "cur", "end", nullptr};
    FILE* f = tofile(L);
    int op = luaL_checkoption(L, 2, "cur", kNames);
    lua_Integer offset = luaL_optinteger(L, 3, 0);
    if (fseeko(f, static_cast<off_t>(offset), kModes[op]) != 0) return luaL_fileresult(L, 0, nullptr);
    lua_pushinteger(L, static_cast<lua_Integer>(ftello(f)));
    return 1;
}

int f_setvbuf(lua_State* L) {
    static const int kModes[] = {_IONBF, _IOFBF, _IOLBF};
    static const char* const kNames[] = {"no", "full", "line", nullptr};
    FILE* f = tofile(L);
    int op = luaL_checkoption(L, 2, nullptr, kNames);
    lua_Integer size = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    luaL_argcheck(L, size >= 0, 3, "invalid size");
    int res = std::setvbuf(f, nullptr, kModes[op], static_cast<size_t>(size));
    return luaL_fileresult(L, res == 0, nullptr);
}

const luaL_Reg kIoFuncs[] = {
    {"close", io_close}, {"flush", io_flush}, {"input", io_input}, {"lines", io_lines},
    {"open", io_open},   {"output", io_output}, {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type}, {"write", io_write}, {nullptr, nullptr},
};

const luaL_Reg kFileMethods[] = {
    {"close", f_close}, {"flush", f_flush},     {"lines", f_lines}, {"read", f_read},
    {"seek", f_seek},   {"setvbuf", f_setvbuf}, {"write", f_write}, {"__gc", f_gc},
    {"__tostring", f_tostring}, {nullptr, nullptr},
};

void createstdfile(lua_State* L, FILE* f, const char* key, const char* fname) {
    Stream* p = newprefile(L);
    p->f = f;
    p->closef = io_noclose;
    if (key != nullptr) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_setfield(L, -2, fname);
}

}  // namespace

extern "C" int luaopen_io(lua_State* L) {
    luaL_newlib(L, kIoFuncs);
    luaL_newmetatable(L, LUA_FILEHANDLE);
    luaL_setfuncs(L, kFileMethods, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    createstdfile(L, stdin, kInputKey, "stdin");
    createstdfile(L, stdout, kOutputKey, "stdout");
    createstdfile(L, stderr, nullptr, "stderr");
    return 1;
}
