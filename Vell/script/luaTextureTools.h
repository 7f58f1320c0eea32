// Script functions over image files and texture records: GetTextureBoundingBox,
// TrimParticleTexture, GetTextureType, GetTextureFormat, GetTextureSize, GetTextureId, TexLLDump
// GetSupportedMSAAModes and RecreateRenderObjects. They follow the rule of Kesh/api/apiRule.h.
#pragma once

struct lua_State;
struct luaL_Reg;

namespace Vell {

int l_GetTextureBoundingBox(lua_State* L);
int l_TrimParticleTexture(lua_State* L);
int l_GetTextureType(lua_State* L);
int l_GetSupportedMSAAModes(lua_State* L);
int l_TexLLDump(lua_State* L);
int l_RecreateRenderObjects(lua_State* L);
int l_GetTextureFormat(lua_State* L);
int l_GetTextureSize(lua_State* L);
int l_GetTextureId(lua_State* L);

// The outline warnings go to this sink; none is set by default, so they are dropped. Returns
// the sink before.
using WarningSink = void (*)(const char* szText);
WarningSink SetTextureToolWarningSink(WarningSink pfnSink);

// The rows above, null-terminated (for the fuzz targets and tests).
const luaL_Reg* GetTextureToolFunctions();
// [-0, +0, m] Registers them as globals (with the renderer's functions).
void RegisterTextureToolLua(lua_State* L);

} // namespace Vell
