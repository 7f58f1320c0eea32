// The definitions of every engine variable, from the catalogue table. They are constructed, and
// registered, in the table's order before main; the defaults of the three debug switches are
// read from the switches themselves, which hold their start values by then.
#include "vars/varCatalogue.h"

#include "Tamb/base/crAssert.h"
#include "Tamb/base/crDebug.h"
#include "vars/varCallbacks.h"

namespace Kesh::Vars {

#define KESH_VAR(type, ident, name, def, callback, group) Lua##type ident{name, callback, def};
#include "vars/varCatalogue.inc"
#undef KESH_VAR

} // namespace Kesh::Vars

namespace Kesh {

const EngineVarEntry g_aEngineVarCatalogue[] = {
#define KESH_VAR(type, ident, name, def, callback, group) {name, #type, #group, &Vars::ident},
#include "vars/varCatalogue.inc"
#undef KESH_VAR
};
const size_t g_nEngineVarCatalogueSize = sizeof(g_aEngineVarCatalogue) / sizeof(g_aEngineVarCatalogue[0]);

} // namespace Kesh
