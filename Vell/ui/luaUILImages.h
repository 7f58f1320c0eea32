// The modifier, frame, image-cache and minimap functions of the script table `UIL`, and the
// image requests and minimap writers they call.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

struct GameObject;

int l_uilPushModifier(lua_State* L);
int l_uilDrawFrame(lua_State* L);
int l_uilDrawFrameLegacy(lua_State* L);
int l_uilMeasureImage(lua_State* L);
int l_uilRequestImage(lua_State* L);
int l_uilReloadImage(lua_State* L);
int l_uilUnloadImage(lua_State* L);
int l_uilGetImageCacheUsage(lua_State* L);
int l_uilDrawMinimapGameObjects(lua_State* L);
int l_uilDrawMinimapArrows(lua_State* L);

} // namespace Kesh

namespace Vell::UIL {

// Under the stream lock; paths that cannot be registered are ignored.
void RequestImage(const char* szPath);
void ReloadImage(const char* szPath);
void UnloadImage(const char* szPath);

// One minimap record; nothing when the icon has no size. pObject null: the map image.
void WriteMinimapObject(Kesh::GameObject* pReference, Kesh::GameObject* pObject, const Tamb::Box& rect, int32_t nRange,
                        int32_t nArrowDistance, const char* szIcon, uint32_t uColor, int32_t nFlags,
                        const Tamb::Point& mapSize);

} // namespace Vell::UIL

namespace Vell {

// [-0, +0, m] Adds IsImageReady to the global table `UIL` (made when missing).
void RegisterImageLua(lua_State* L);

} // namespace Vell
