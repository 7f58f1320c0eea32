// The texture manager: the renderer's registry of textures. Users register a path once and keep
// the id; at each bind they ask for the device handle, which the manager loads at once (direct
// mode), reads in the background with a fallback meanwhile (async mode) or leaves to the dynamic
// texture manager (dynamic mode, served as async while it is off). It owns the error textures,
// the fallback map and the unload queues that other threads fill.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaTextureTable.h"

namespace Kesh {
struct GameObject;
}

namespace Tamb {
struct Box;
}

namespace Vell {

class Material;
class DTM;

enum MaterialMap : int32_t
{
    mmBaseColor = 0,
    mmRM = 1,
    mmNormal = 2,
    mmAO = 3,
    mmSI = 4,
    mmColorization = 5,
    mmDust = 6,
    mmCount = 7,
};

struct TexturePoint
{
    int32_t x = 0;
    int32_t y = 0;
};

class TextureManager
{
public:
    explicit TextureManager(bool bDtmEnabled);
    virtual ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    TextureId RegisterTexture(const char* szPath, int32_t nMode);
    TextureId FindTexture(const char* szPath);
    int32_t GetTextureHandle(TextureId id);
    int32_t GetTextureHandleOrError(TextureId id);
    int32_t PollTextureRead(TextureId id);
    void UnloadTexture(TextureId id, bool bFlag = false);
    void UnloadTextureByName(const char* szPath);
    void ProcessPendingUnloads();
    void CancelTextureRead(TextureId id);
    const char* GetTextureName(TextureId id);
    TexturePoint GetTextureSize(const char* szPath);
    TexturePoint GetTextureSizeById(TextureId id);
    int32_t GetTextureFormat(TextureId id);
    void SetTextureLoadMode(TextureId id, int32_t nMode);
    int32_t CreateUICacheTexture(TextureId& id, int32_t nWidth, int32_t nHeight);
    void LoadFallbackTextures(const char* szFolder);
    void ClearFallbacks();
    int32_t GetFallbackHandle(TextureId id);
    bool AllFallbacksRead();
    bool PollAllReads();
    void SetDtmEnabled(bool bOn);
    bool IsDtmEnabled() const { return m_bDtmEnabled; }
    void BeginFrame();
    void UpdateDtm();
    void RequestTexture(TextureId id, float fPriority, int32_t nMap);
    void RequestTextureUnlocked(TextureId id, float fPriority, int32_t nMap);
    void RequestMaterialTextures(const Material* pMaterial, float fPriority);
    // The forced set of the streaming (its own lock, never the texture lock).
    void ForceObjectTextures(Kesh::GameObject* pObject);
    void UnforceObjectTextures(Kesh::GameObject* pObject);
    void ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew);
    // The streaming object exists whether it is on or not.
    DTM& GetDtm() { return *m_pDtm; }
    bool IsRenderThread() const;
    // The render thread is the one that created the manager unless set otherwise.
    void SetRenderThread(uint32_t uThreadId) { m_uRenderThread = uThreadId; }

    CTextureLowLevel& GetTable() { return m_Table; }
    std::recursive_mutex& GetLock() { return m_Lock; }
    const float* GetMapPriorities() const { return m_afMapPriority; }

private:
    std::recursive_mutex m_Lock; // the texture lock
    bool m_bDtmEnabled;
    float m_afMapPriority[mmCount];
    std::map<StrID, TextureId> m_Fallbacks;
    CTextureLowLevel m_Table;
    std::unique_ptr<DTM> m_pDtm; // after the table: its reads finish before the table goes
    uint32_t m_uRenderThread;

    std::mutex m_UnloadLock;
    std::vector<TextureId> m_aIncoming;
    std::vector<TextureId> m_aProcessing;
    std::vector<TextureId> m_aDeferred;
};

extern TextureManager* g_pTextureManager;
// The general error texture's id and the per-map error handles (the general one for Dust).
extern TextureId g_nErrorTexture;
extern int32_t g_ahErrorTextures[mmCount];

// Creates the manager with the streaming on or off, loads the header database and the error
// textures.
void InitTextureManager(bool bDtmEnabled);
void DestroyTextureManager();

namespace UIL {
// Looks the path up without registering it: false only while its read is pending, so an unknown
// path, a failed read or a texture not read in the background answers true.
bool IsImageReady(const char* szPath);
} // namespace UIL

// ---- dynamic texture manager ------------------------------------------------------------------
// The objects whose textures are always asked for at full resolution.
class IDynamicTextureManager
{
public:
    virtual ~IDynamicTextureManager() = default;
    virtual void InsertObject(Kesh::GameObject* pObject) = 0;
    virtual void EraseObject(Kesh::GameObject* pObject) = 0;
};
// Null: none (the renderer has none yet).
void SetDynamicTextureManager(IDynamicTextureManager* p);
// Hands the insert or erase on when both the texture manager and the dynamic texture manager
// exist; whether it did.
bool ForwardToDtm(bool bInsert, Kesh::GameObject* pObject);

} // namespace Vell
