// Parser of the script compiler: one-pass recursive descent over the lexer's tokens that
// drives the code generator directly (no syntax tree).
#pragma once

#include "lvCode.h"
#include "lvLex.h"

struct lua_LabelDesc {
    lua_String* name;  // a break is a goto to "break"
    int pc;            // the goto's jump, or the label's position
    int line;
    uint8_t nactvar;   // active locals at that point
};

struct lua_LabelList {
    lua_LabelDesc* arr = nullptr;
    int n = 0;
    int size = 0;
};

// Lists shared by every function of one compilation (owned and freed by the loader).
struct lua_ParseLists {
    struct {
        int16_t* arr = nullptr;  // indices into the current function's local-variable records
        int n = 0;
        int size = 0;
    } actvar;
    lua_LabelList gt;     // pending gotos
    lua_LabelList label;  // active labels
};

struct lua_CompBlock {
    lua_CompBlock* previous;
    int firstlabel;
    int firstgoto;
    uint8_t nactvar;  // active locals outside the block
    uint8_t upval;    // some local of the block is captured
    uint8_t isloop;   // a loop body that 'break' leaves
};

// Compiles the text of one chunk; leaves the new script closure on the stack and returns it.
lua_LClosure* lua_parse_chunk(lua_State* L, lua_InStream* z, lua_TokenBuffer* buff, lua_ParseLists* dyd,
                              const char* name, int firstchar);
// Frees the arrays of the parser's lists.
void lua_parse_freelists(lua_State* L, lua_ParseLists* dyd);
