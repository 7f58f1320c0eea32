// Text listing of compiled prototypes: one instruction a line, constants shown inline.
// Used by the compiler's tests and for looking at what a script compiles to.
#pragma once

#include "lvObject.h"

#include <string>

// Lines of the form "LOADK 0 k3", "GETTABUP 0 0 k\"print\"", "JMP 0 2". RK and constant
// operands are written as k<value>; jump offsets as signed numbers.
std::string lua_listing(const lua_Proto* p);
// The listing of p followed by the listings of its nested prototypes, each headed by
// "function <n>" (depth-first numbering, p itself is not headed).
std::string lua_listing_all(const lua_Proto* p);
// One constant as text: nil, true, false, 3, 3.5, "text".
std::string lua_listing_constant(const lua_Value* v);
