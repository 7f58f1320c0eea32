// Shadow-bias classes: the depth biases and face culling that objects and the terrain use when
// they draw into the sun's shadow map. Three fixed classes, tuned by the script table
// "ShadowBias"; every game-object class names the class its entity draws with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kesh/script/luaClasses.h"

struct lua_State;

namespace Vell {

struct ShadowBiasClass
{
    std::string name;
    float sssb = 0.0f; // slope-scaled bias in the sun shadow map
    float ssdb = 0.0f; // constant bias in the sun shadow map (times the queue's scale)
    float ssrb = 0.0f; // the rest are read and kept only
    float tssb = 0.0f;
    float tsdb = 0.0f;
    float tsrb = 0.0f;
    int32_t faces = 0; // 0 all, 1 back faces (front culled), 2 front faces (back culled)
};

class IShadowBias
{
public:
    virtual ~IShadowBias() = default;
    // Defaults, the script table, then a class for every game-object class. Takes the game
    // lock; a raise of the table read is logged and leaves the records as far as they were read.
    virtual void Reload() = 0;
    // Reads the table over the current records on the main script state; returns the record
    // count. Raises on a bad "faces" text: game thread or under the game lock, inside a
    // protected call.
    virtual int32_t ReadScriptTable() = 0;
    // Below 0 or past the records: record 0. Read without a lock by workers and the render thread.
    virtual const ShadowBiasClass& GetClass(int32_t nIndex) const = 0;
};

class ShadowBias final : public IShadowBias
{
public:
    void Reload() override;
    int32_t ReadScriptTable() override;
    const ShadowBiasClass& GetClass(int32_t nIndex) const override;

    // Every read also refreshes the render queue's depth-bias table (same three entries).
    // The table read on a given state (the script function's own thread).
    int32_t ReadScriptTable(lua_State* L);
    // The same inside a protected call; a raise is logged. False when it raised.
    bool ReadScriptTableProtected(lua_State* L);
    // Sets the shadow-bias index of one class's entity from its "ShadowBias" name.
    void AssignClassBias(const StrID& idClass);
    int32_t GetCount() const { return int32_t(m_aClasses.size()); }

private:
    void ResetDefaults();

    // Never resized after the first reload: readers hold references into it.
    std::vector<ShadowBiasClass> m_aClasses;
};

// Hands every enumerated class to AssignClassBias.
class SB_ClassEnum final : public Kesh::IClassEnum
{
public:
    explicit SB_ClassEnum(ShadowBias* p) : m_pBias(p) {}
    void OnClass(const StrID& idClass) override;

private:
    ShadowBias* m_pBias;
};

// An empty object (no records until its first Reload).
IShadowBias* CreateShadowBias();

// The renderer's object (null outside its lifetime), for the state words and the script function.
IShadowBias* GetShadowBiasObject();
void SetShadowBiasObject(IShadowBias* p);

// The global ReloadShadowBias(): re-reads the table over the renderer's classes on the calling
// state; a bad "faces" raises into the caller. Nothing without a renderer object.
void RegisterShadowBiasLua(lua_State* L);

// The cull selector of a draw into the shadow map: 0 none, 1 front faces, 2 back faces.
int32_t ShadowCullSelector(int32_t nFaces, bool bMirrored);

} // namespace Vell
