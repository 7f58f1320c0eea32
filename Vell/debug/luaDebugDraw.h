// The renderer's debug script functions: debug vectors and shapes, the debug offset, the unit
// log, and the debug graph table `DSG`. The rows sit in the renderer's global table.
#pragma once

struct lua_State;

namespace Vell {

int l_DbgSetVectorOffset(lua_State* L);
int l_DbgGetVectorOffset(lua_State* L);
int l_DbgClearVectors(lua_State* L);
int l_DbgAddVector(lua_State* L);
int l_DbgAddSpline(lua_State* L);
int l_DbgAddPoly(lua_State* L);
int l_DbgAddTerrainRect(lua_State* L);
int l_DbgAddBox(lua_State* L);
int l_DbgAddCircle(lua_State* L);
int l_DbgDrawCutCone(lua_State* L);
int l_DbgSetTerrainOverlay(lua_State* L);
int l_DbgGetTerrainOverlay(lua_State* L);
int l_DebugRenderObj(lua_State* L);
int l_LogUnit(lua_State* L);
int l_LogUnitDraw(lua_State* L);

// [-0, +0, m] Fills the global table `DSG` (created when missing).
void RegisterDebugGraphLua(lua_State* L);

} // namespace Vell
