// Every engine variable of the program, declared from the catalogue table (varCatalogue.inc):
// Kesh::Vars::config_IOTaskThreads is the LuaInt named "config.IOTaskThreads". Engine code
// reads the value field directly and changes a value through Set (the change rule).
#pragma once

#include <cstddef>

#include "vars/varEngineVar.h"

namespace Kesh::Vars {

#define KESH_VAR(type, ident, name, def, callback, group) extern Lua##type ident;
#include "vars/varCatalogue.inc"
#undef KESH_VAR

} // namespace Kesh::Vars

namespace Kesh {

// One row of the catalogue as data, for enumeration and checks.
struct EngineVarEntry
{
    const char* m_szName;
    const char* m_szType;   // "Int", "Float", "Bool" or "Str"
    const char* m_szGroup;
    LuaVar* m_pVar;
};
extern const EngineVarEntry g_aEngineVarCatalogue[];
extern const size_t g_nEngineVarCatalogueSize;

} // namespace Kesh
