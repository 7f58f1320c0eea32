// The terrain-type list: one record per ground texture set, read from the script table
// "TerrainTextures" at start-up; the type remap through which every type index is looked up; and
// the named remaps that translate the types object surfaces paint. Game thread under the game
// lock; the renderer reads the list and the remap.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace Kesh {

struct TerrainType
{
    std::string m_sName;
    std::string m_sNormal;
    std::string m_sMaterialName;
    std::string m_sBaseColor;
    std::string m_sRM;
    std::string m_sEditorPreview;
    float m_fTiles = 4.0f;
    bool m_bVertical = false;
    bool m_bPreDrawn = false;
    bool m_bNoAO = false;
    bool m_bInsideDome = false;
    int32_t m_nNormalMapImportance = 0;
    int32_t m_nBlurRadius = 0;
    int32_t m_nZOrder = 0;    // rank after loading
    int32_t m_nZOrder2nd = 0; // rank after loading
    int32_t m_nIndex = -1;
};

using TerrainTypeRemapTable = std::vector<std::pair<uint8_t, uint8_t>>;

// Rebuilds the list from the global "TerrainTextures" of the state (the engine's state when
// null), under the game lock. No table: an empty list.
void LoadTerrainTypes(lua_State* L = nullptr);
const std::vector<TerrainType>& GetTerrainTypeList();
int32_t GetTerrainTypeCount();
// The record the index stands for; null outside 0 .. count - 1.
const TerrainType* GetTerrainType(int32_t nIndex);
// The first index whose record has the name (without case); 0 when none has it.
int32_t GetTerrainTypeIndexInList(const char* szName);
void ResetTerrainTypeRemap();
void SetTerrainTypeRemap(int32_t nIndex, int32_t nTarget);
bool CheckSameTerrainType(int32_t a, int32_t b, int32_t& nResult);

void AddSurfacesTerrainRemap(const char* szName, const TerrainTypeRemapTable& table);
void SetSurfacesTerrainRemap(const char* szName);
uint8_t GetSurfaceTerrainRemap(uint8_t uType);
// Back to the start: 64 placeholder records, no type remap, no surface remaps.
void ResetTerrainTypes();

} // namespace Kesh
