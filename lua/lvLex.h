// Lexer of the script compiler, with the call filter that can drop whole calls of `assert`
// and `dbg` before the parser sees them, and the buffered input stream used by every load.
#pragma once

#include "lvLua.h"
#include "lvObject.h"

#include <cstddef>
#include <cstdint>

// ---- compiler flags (process-wide; set by the script function set_loadfile_params) ----------
extern int lua_keep_assert;      // 0 drops calls of assert
extern int lua_keep_dbg;         // 0 drops calls of dbg
extern int lua_dump_big_endian;  // precompiled chunks written big-endian

// Script function set_loadfile_params(keepAssert, keepDbg, bigEndian): sets the three flags
// to 1 or 0 by the truth of each argument (a missing one counts as false). Returns nothing.
int l_set_loadfile_params(lua_State* L);

// ---- input stream -------------------------------------------------------------------------
struct lua_InStream {
    size_t n;          // unread bytes of the current block
    const char* p;     // read position
    lua_Reader reader;
    void* data;        // passed back to the reader
    lua_State* L;
};

constexpr int LUA_EOZ = -1;

void lua_zio_init(lua_State* L, lua_InStream* z, lua_Reader reader, void* data);
int lua_zio_fill(lua_InStream* z);
// Copies n bytes; returns how many were still missing when the input ended early.
size_t lua_zio_read(lua_InStream* z, void* b, size_t n);
inline int lua_zio_getc(lua_InStream* z) {
    if (z->n > 0) {
        z->n--;
        return static_cast<unsigned char>(*z->p++);
    }
    return lua_zio_fill(z);
}

// ---- token buffer -------------------------------------------------------------------------
struct lua_TokenBuffer {
    char* buffer = nullptr;
    size_t n = 0;
    size_t size = 0;
};
void lua_buf_resize(lua_State* L, lua_TokenBuffer* b, size_t size);
void lua_buf_free(lua_State* L, lua_TokenBuffer* b);

// ---- tokens -------------------------------------------------------------------------------
constexpr int LUA_FIRST_RESERVED = 257;
enum lua_TokenCode : int {
    TK_AND = LUA_FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR,
    TK_FUNCTION, TK_GOTO, TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN,
    TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
    // other multi-character tokens
    TK_IDIV, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_SHL, TK_SHR, TK_DBCOLON,
    TK_EOS, TK_FLT, TK_INT, TK_NAME, TK_STRING
};
constexpr int LUA_NUM_RESERVED = TK_WHILE - LUA_FIRST_RESERVED + 1;  // 22

union lua_SemInfo {
    lua_Number r;
    lua_Integer i;
    lua_String* ts;
};

struct lua_Token {
    int token;
    lua_SemInfo seminfo;
};

struct lua_CompFunc;
struct lua_ParseLists;

struct lua_Lexer {
    int current;            // current character
    int linenumber;
    int lastline;           // line of the last token consumed
    lua_Token t;            // current token
    lua_Token lookahead;    // TK_EOS = none held
    lua_Token held;         // token the call filter read past a kept name (TK_EOS = none)
    lua_CompFunc* fs;       // function under construction
    lua_State* L;
    lua_InStream* z;
    lua_TokenBuffer* buff;
    lua_Table* h;           // anchor table
    lua_ParseLists* dyd;
    lua_String* source;
    lua_String* envn;       // "_ENV"
    char decpoint;
};

// Creates "_ENV" and the reserved words as permanent strings (once per state).
void lua_lex_init(lua_State* L);
void lua_lex_setinput(lua_State* L, lua_Lexer* ls, lua_InStream* z, lua_String* source, int firstchar);
lua_String* lua_lex_newstring(lua_Lexer* ls, const char* str, size_t l);
void lua_lex_next(lua_Lexer* ls);
int lua_lex_lookahead(lua_Lexer* ls);
[[noreturn]] void lua_lex_syntaxerror(lua_Lexer* ls, const char* msg);
[[noreturn]] void lua_lex_error(lua_Lexer* ls, const char* msg, int token);
const char* lua_lex_token2str(lua_Lexer* ls, int token);
