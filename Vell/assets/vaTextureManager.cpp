/*
 * Gives each texture id a device handle to draw with and decides by load mode how it is read:
 * direct entries load at once on the render thread, async ones are read in the background and
 * polled, dynamic ones are served by the DTM. Until a handle exists, a fallback or error texture
 * can stand in. m_Lock is recursive, since methods call each other while holding it. Other threads
 * hand unloads over through m_aIncoming, which ProcessPendingUnloads empties. BeginFrame refreshes
 * the map priorities that RequestMaterialTextures uses, and UpdateDtm runs the DTM's own update.
 */
#include "Vell/assets/vaTextureManager.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

TextureManager* g_pTextureManager = nullptr;
TextureId g_nErrorTexture = -1;
// Needs one -1 for each map kind: elements without an initializer would become 0, which does not
// mean "no texture" here.
int32_t g_ahErrorTextures[mmCount] = {-1, -1, -1, -1, -1, -1, -1};

namespace {

const char* const szGeneralErrorTexture = "CommonAssets/System/gold-master-error.dds";

int32_t FallbackOf(void* pContext, TextureId id)
{
    return static_cast<TextureManager*>(pContext)->GetFallbackHandle(id);
}

// A texture that yields no device texture is drawn with an error texture: the log says which
// one, once, so that a wrong look can be traced to its file.
void ReportFailure(TextureEntry& e, bool bMissing)
{
    if (!(e.uFlags & tefReported))
    {
        e.uFlags |= tefReported;
        KESH_LOG(g_LogRender, bMissing ? "Texture %s not found: the error texture stands in\n"
                                       : "Texture %s could not be read: the error texture stands in\n",
                 e.name.c_str());
    }
}

// Script inserts and erases of forced objects reach the streaming's forced set.
class ForcedSet final : public IDynamicTextureManager
{
public:
    // The set is a static that outlives the manager, so the manager is looked up anew at each
    // call.
    void InsertObject(Kesh::GameObject* pObject) override
    {
        if (g_pTextureManager)
            g_pTextureManager->ForceObjectTextures(pObject);
    }
    void EraseObject(Kesh::GameObject* pObject) override
    {
        if (g_pTextureManager)
            g_pTextureManager->UnforceObjectTextures(pObject);
    }
};

} // namespace

// The constructing thread is taken as the render thread, so the manager must be created there. Map
// priorities stay at 1 until BeginFrame first reads the settings.
TextureManager::TextureManager(bool bDtmEnabled)
    : m_bDtmEnabled(bDtmEnabled), m_uRenderThread(Tamb::GetCurrentThreadId())
{
    for (float& f : m_afMapPriority)
        f = 1.0f;
    m_Table.SetFallbackProvider(&FallbackOf, this);
    m_pDtm = std::make_unique<DTM>(*this);
    static ForcedSet s_Forced;
    SetDynamicTextureManager(&s_Forced);
}

TextureManager::~TextureManager()
{
    // Disconnected first, so that ForwardToDtm no longer reaches the DTM deleted on the next line.
    // The DTM was given a reference to this manager and so goes while the table still exists.
    SetDynamicTextureManager(nullptr);
    m_pDtm.reset();
    m_Fallbacks.clear();
}

bool TextureManager::IsRenderThread() const
{
    return Tamb::GetCurrentThreadId() == m_uRenderThread;
}

TextureId TextureManager::RegisterTexture(const char* szPath, int32_t nMode)
{
    if (!szPath || !*szPath || szPath[std::strlen(szPath) - 1] == '/')
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Without the DTM nothing would serve a dynamic entry, and GetTextureHandle would return -1
    // for it.
    if (nMode == tlmDynamic && !m_bDtmEnabled)
        nMode = tlmAsync;
    return m_Table.AddTexture(szPath, nMode);
}

TextureId TextureManager::FindTexture(const char* szPath)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Table.FindTexture(szPath);
}

int32_t TextureManager::GetTextureHandle(TextureId id)
{
    if (id == -1)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    TextureEntry& e = m_Table.GetTextureInfo(id);
    // No file under any tried name: nothing can ever be read for it.
    if ((e.uFlags & tefInvalid) || e.fileName.IsEmpty())
    {
        ReportFailure(e, e.fileName.IsEmpty() || !FS::Exists(e.fileName.c_str()));
        return -1;
    }
    // Files the slots cannot hold were turned into mode 1 when the entry was resolved.
    if (e.uMode == tlmDynamic && m_bDtmEnabled)
    {
        const int32_t h = m_pDtm->GetShownHandle(id);
        return h != -1 ? h : GetFallbackHandle(id);
    }
    if (e.uMode == tlmAsync)
    {
        if (e.hDevice == -1 && e.nReadId == -1 && e.uReadState != trsFailed)
            e.nReadId = m_Table.StartRead(id, -1, 0);
        // Off the render thread this gives the state stored last, so a finished read shows up
        // there after the render thread has polled it.
        const int32_t nState = PollTextureRead(id);
        if (nState == trsPending)
            return GetFallbackHandle(id);
        if (nState == trsFailed)
            ReportFailure(e, false);
        return e.hDevice;
    }
    if (e.uMode == tlmDirect)
    {
        // A file that failed once is not read again every frame: an unload clears the state.
        if (e.hDevice == -1 && e.uReadState != trsFailed)
        {
            // Only the render thread may upload: elsewhere the read happens here and the render
            // thread uploads it at its next poll; blocking could deadlock against the frame build.
            if (IsRenderThread())
            {
                if (e.nReadId != -1)
                {
                    // Read by another thread's request: upload it here.
                    m_Table.FinishRead(e.nReadId);
                    e.nReadId = -1;
                }
                if (e.hDevice == -1 && !m_Table.LoadNow(id))
                    ReportFailure(e, false);
            }
            else if (e.nReadId == -1)
            {
                e.nReadId = m_Table.StartRead(id, -1, 0);
                return -1;
            }
        }
        return e.hDevice;
    }
    return -1;
}

int32_t TextureManager::GetTextureHandleOrError(TextureId id)
{
    const int32_t h = GetTextureHandle(id);
    if (h != -1)
        return h;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Does not go through GetTextureHandle, which is why InitTextureManager requests the error
    // texture before the textures that may need it.
    return m_Table.GetHandle(g_nErrorTexture);
}

int32_t TextureManager::PollTextureRead(TextureId id)
{
    if (id == -1)
        return trsNone;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    TextureEntry& e = m_Table.GetTextureInfo(id);
    // A direct entry is polled just while it has a read under way, as after a request from another
    // thread; once that ends, it reports trsNone again.
    if (e.uMode != tlmAsync && !(e.uMode == tlmDirect && e.nReadId != -1))
        return trsNone;
    if (IsRenderThread() && e.nReadId != -1)
    {
        // The id is given up as soon as the read has ended, and for an async entry the stored
        // state answers from then on. Other threads skip this block.
        const int32_t nState = m_Table.GetReadStatus(e.nReadId);
        e.uReadState = uint8_t(nState);
        if (nState != trsPending)
            e.nReadId = -1;
    }
    return e.uReadState;
}

void TextureManager::UnloadTexture(TextureId id, bool)
{
    if (id == -1)
        return;
    if (!IsRenderThread())
    {
        // A lock of its own, so that the caller need not wait for m_Lock, which may be held during
        // a load.
        std::lock_guard<std::mutex> lock(m_UnloadLock);
        m_aIncoming.push_back(id);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    TextureEntry& e = m_Table.GetTextureInfo(id);
    if (e.uMode == tlmDynamic && m_bDtmEnabled)
        m_pDtm->Uncache(id);
    // Releasing under a running read would let the read finish into an entry already unloaded, so
    // such a texture is queued for a later ProcessPendingUnloads.
    if (e.uMode != tlmAsync || PollTextureRead(id) != trsPending)
    {
        m_Table.ReleaseDeviceTexture(id);
        return;
    }
    std::lock_guard<std::mutex> queueLock(m_UnloadLock);
    m_aIncoming.push_back(id);
}

void TextureManager::UnloadTextureByName(const char* szPath)
{
    if (szPath && *szPath)
        UnloadTexture(FindTexture(szPath));
}

// Must run on the render thread: elsewhere UnloadTexture would put each id straight back into the
// queue. Ids whose read still runs move to m_aDeferred and are tried again on the next call.
void TextureManager::ProcessPendingUnloads()
{
    for (size_t i = 0; i < m_aDeferred.size();)
    {
        const TextureId id = m_aDeferred[i];
        if (m_Table.GetTextureInfo(id).uMode != tlmAsync || PollTextureRead(id) == trsPending)
        {
            ++i;
            continue;
        }
        UnloadTexture(id);
        // i stays put after the erase, since the next id moves into this slot.
        m_aDeferred.erase(m_aDeferred.begin() + ptrdiff_t(i));
    }
    {
        std::lock_guard<std::mutex> lock(m_UnloadLock);
        // The swap keeps the lock short, and it must be free below: UnloadTexture may take
        // m_UnloadLock itself, which is not recursive. m_aProcessing is empty here because each
        // call clears it at the end.
        m_aIncoming.swap(m_aProcessing);
    }
    for (TextureId id : m_aProcessing)
    {
        if (m_Table.GetTextureInfo(id).uMode == tlmAsync && PollTextureRead(id) == trsPending)
            m_aDeferred.push_back(id);
        else
            UnloadTexture(id);
    }
    m_aProcessing.clear();
}

void TextureManager::CancelTextureRead(TextureId id)
{
    if (id < 0 || id >= m_Table.GetCount())
        return;
    TextureEntry& e = m_Table.GetTextureInfo(id);
    if (e.nReadId != -1)
    {
        m_Table.CancelRead(e.nReadId);
        // Clearing the id lets a later GetTextureHandle start the read afresh.
        e.nReadId = -1;
    }
}

const char* TextureManager::GetTextureName(TextureId id)
{
    if (id == -1)
        return "";
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Table.GetTextureInfo(id).name.c_str();
}

TexturePoint TextureManager::GetTextureSize(const char* szPath)
{
    TexturePoint p;
    if (!szPath || !*szPath)
        return p;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    TextureHeader h;
    const StrID name(szPath);
    // Find answers for known names; GetHeader may open the file, and does so with m_Lock held, so
    // a first request can hold up other threads.
    if (m_Table.GetHeaders().Find(name, h) || m_Table.GetHeaders().GetHeader(name, h))
    {
        p.x = h.m_nWidth;
        p.y = h.m_nHeight;
    }
    return p;
}

TexturePoint TextureManager::GetTextureSizeById(TextureId id)
{
    TexturePoint p;
    if (id == -1)
        return p;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const TextureEntry& e = m_Table.GetTextureInfo(id);
    p.x = e.uWidth;
    p.y = e.uHeight;
    return p;
}

int32_t TextureManager::GetTextureFormat(TextureId id)
{
    if (id == -1)
        return 255;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Table.GetTextureInfo(id).uFormat;
}

void TextureManager::SetTextureLoadMode(TextureId id, int32_t nMode)
{
    if (id >= 0 && id < m_Table.GetCount())
        m_Table.GetTextureInfo(id).uMode = uint8_t(nMode);
}

int32_t TextureManager::CreateUICacheTexture(TextureId& id, int32_t nWidth, int32_t nHeight)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    id = m_Table.AddTexture("$UICacheDataTextureId", tlmDirect);
    // id is set even when the size is refused. Sides are stored in 16 bits, hence the limit of
    // 65535.
    if (id == -1 || nWidth <= 0 || nHeight <= 0 || nWidth > 0xFFFF || nHeight > 0xFFFF || !g_pRenderDevice)
        return -1;
    TextureEntry& e = m_Table.GetTextureInfo(id);
    e.uWidth = uint16_t(nWidth);
    e.uHeight = uint16_t(nHeight);
    e.uMips = 1;
    e.uFormat = 3;
    e.hDevice = g_pRenderDevice->CreateTexture2D(nWidth, nHeight, 1, 1, 3, tfRenderTarget, "$UICacheDataTextureId");
    return e.hDevice;
}

void TextureManager::LoadFallbackTextures(const char* szFolder)
{
    std::vector<std::string> aNames;
    if (!szFolder || FS::Enumerate(aNames, szFolder, "*.dds", true, nullptr, nullptr, nullptr, nullptr))
    {
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "Fallbacks enumeration failed\n");
        return;
    }
    static const char szPart[] = "Fallbacks/";
    int nAdded = 0;
    for (const std::string& sPath : aNames)
    {
        const TextureId id = m_Table.AddTexture(sPath.c_str(), tlmAsync);
        if (id == -1)
            continue;
        ++nAdded;
        {
            std::lock_guard<std::recursive_mutex> readLock(CTextureLowLevel::GetReadLock());
            TextureEntry& e = m_Table.GetTextureInfo(id);
            e.uReadState = trsPending;
            e.nReadId = m_Table.StartRead(id, e.hDevice, 0);
            // A file that does not read would otherwise stay "pending" with nothing to poll.
            if (e.nReadId == -1 && e.hDevice == -1)
                e.uReadState = trsFailed;
        }
        std::string sKey = sPath;
        // The key is the path of the full texture: "CommonAssets/Fallbacks/wall.dds" is stored as
        // "CommonAssets/wall.dds", which GetFallbackHandle finds by the entry's file name. A path
        // without the part is stored unchanged.
        if (const size_t n = sKey.find(szPart); n != std::string::npos)
            sKey.erase(n, sizeof(szPart) - 1);
        // Other threads look fallbacks up while add-on folders are added.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // A folder loaded later replaces the fallback of an earlier one with the same key.
        m_Fallbacks[StrID(sKey.c_str())] = id;
    }
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "Fallbacks: %d textures below %s\n", nAdded, szFolder);
}

void TextureManager::ClearFallbacks()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (auto& [key, id] : m_Fallbacks)
        m_Table.ReleaseDeviceTexture(id);
    m_Fallbacks.clear();
}

int32_t TextureManager::GetFallbackHandle(TextureId id)
{
    if (id < 0 || id >= m_Table.GetCount())
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    auto it = m_Fallbacks.find(m_Table.GetTextureInfo(id).fileName);
    return it == m_Fallbacks.end() ? -1 : m_Table.GetHandle(it->second);
}

bool TextureManager::AllFallbacksRead()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The loop does not stop at a pending read, so one call brings the state of each fallback up
    // to date. A failed read counts as read: there is nothing left to wait for.
    bool bAll = true;
    for (auto& [key, id] : m_Fallbacks)
    {
        TextureEntry& e = m_Table.GetTextureInfo(id);
        if (e.nReadId == -1)
            continue;
        const int32_t nState = m_Table.GetReadStatus(e.nReadId);
        e.uReadState = uint8_t(nState);
        if (nState == trsPending)
            bAll = false;
        else
            e.nReadId = -1;
    }
    return bAll;
}

bool TextureManager::PollAllReads()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Table.PollReads();
}

void TextureManager::SetDtmEnabled(bool bOn)
{
    if (bOn == m_bDtmEnabled)
        return;
    // Off the render thread the flush is a request the render thread serves.
    if (!bOn)
        m_pDtm->Flush();
    m_bDtmEnabled = bOn;
}

void TextureManager::BeginFrame()
{
    {
        // This scope must close before RequestForcedObjects: taking the forced-set lock while
        // holding m_Lock would reverse the lock order and could deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Served even with the DTM off, since SetDtmEnabled may have left a flush request from
        // another thread just before clearing the flag.
        m_pDtm->ServeRequests();
        if (!m_bDtmEnabled)
            return;
        m_pDtm->BeginFrame();
        // Listed in the order of the mm constants, with one entry for each, since the loop reads
        // them by index.
        const int32_t* const apPriorities[mmCount] = {
            &Kesh::Vars::vell_DTM_BaseColorPriority.m_nValue, &Kesh::Vars::vell_DTM_RMPriority.m_nValue,
            &Kesh::Vars::vell_DTM_NormalPriority.m_nValue,    &Kesh::Vars::vell_DTM_AOPriority.m_nValue,
            &Kesh::Vars::vell_DTM_SIPriority.m_nValue,        &Kesh::Vars::vell_DTM_ColorizationPriority.m_nValue,
            &Kesh::Vars::vell_DTM_DustPriority.m_nValue};
        // Settings are percentages: 50 becomes 0.5, and 0 or less makes RequestMaterialTextures
        // skip that map.
        for (int i = 0; i < mmCount; ++i)
            m_afMapPriority[i] = float(*apPriorities[i]) * 0.01f;
    }
    // Forced-set lock, then the texture lock (taken by the material requests).
    m_pDtm->RequestForcedObjects();
}

void TextureManager::UpdateDtm()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_bDtmEnabled)
        m_pDtm->Update();
}

void TextureManager::RequestTexture(TextureId id, float fPriority, int32_t nMap)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_bDtmEnabled && id != -1)
        RequestTextureUnlocked(id, fPriority, nMap);
}

void TextureManager::RequestTextureUnlocked(TextureId id, float fPriority, int32_t nMap)
{
    m_pDtm->RaiseDemand(id, fPriority, nMap);
}

// m_Lock is left alone here and in the two methods below, because the forced set's own lock has to
// be taken first.
void TextureManager::ForceObjectTextures(Kesh::GameObject* pObject)
{
    m_pDtm->AddForcedObject(pObject);
}

void TextureManager::UnforceObjectTextures(Kesh::GameObject* pObject)
{
    m_pDtm->RemoveForcedObject(pObject);
}

void TextureManager::ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew)
{
    m_pDtm->ReplaceForcedObject(pOld, pNew);
}

void TextureManager::RequestMaterialTextures(const Material* pMaterial, float fPriority)
{
    if (!pMaterial)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Effect-flag bits by map index. A hit in the first table selects m_fStretch1, else a hit in
    // the second m_fStretch2, else m_fDepthSmooth applies; a 0 matches nothing, so index 3 alone
    // can reach m_fStretch2.
    static const uint64_t s_auChannel0[mmCount] = {0x1, 0x4, 0x2, 0x8, 0x40, 0x20, 0x100};
    static const uint64_t s_auChannel1[mmCount] = {0, 0, 0, 0x10, 0, 0, 0};
    float fFactor = fPriority * std::fabs(pMaterial->m_fTextureDensity);
    for (int i = 0; i < mmCount; ++i)
    {
        if (pMaterial->m_aTextures[i] == -1 || m_afMapPriority[i] <= 0.0f)
            continue;
        const uint64_t uFlags = pMaterial->m_uEffectFlags;
        fFactor *= (uFlags & s_auChannel0[i])   ? pMaterial->m_fStretch1
                   : (uFlags & s_auChannel1[i]) ? pMaterial->m_fStretch2
                                                : pMaterial->m_fDepthSmooth;
        RequestTextureUnlocked(pMaterial->m_aTextures[i], m_afMapPriority[i] * fFactor, i);
    }
}

void InitTextureManager(bool bDtmEnabled)
{
    if (g_pTextureManager)
        return;
    g_pTextureManager = new TextureManager(bDtmEnabled);
    TextureManager& m = *g_pTextureManager;
    m.GetTable().GetHeaders().LoadHeaders();
    g_nErrorTexture = m.RegisterTexture(szGeneralErrorTexture, tlmDirect);
    // Requested first, as GetTextureHandleOrError falls back on it for each map below whose own
    // file fails.
    m.GetTextureHandle(g_nErrorTexture);
    static const struct
    {
        int32_t nMap;
        const char* szFile;
    } s_aErrors[] = {{mmBaseColor, "CommonAssets/System/error_bc.dds"},
                     {mmNormal, "CommonAssets/System/error_nm.dds"},
                     {mmRM, "CommonAssets/System/error_rm.dds"},
                     {mmAO, "CommonAssets/System/error_ao.dds"},
                     {mmSI, "CommonAssets/System/error_si.dds"},
                     {mmColorization, "CommonAssets/System/error_colorization.dds"}};
    for (const auto& err : s_aErrors)
        g_ahErrorTextures[err.nMap] = m.GetTextureHandleOrError(m.RegisterTexture(err.szFile, tlmDirect));
    // Dust has no file of its own and shows the general error texture.
    g_ahErrorTextures[mmDust] = m.GetTextureHandleOrError(g_nErrorTexture);
}

void DestroyTextureManager()
{
    delete g_pTextureManager;
    // Null lets InitTextureManager build a new manager; ids and handles of the old one mean
    // nothing to it.
    g_pTextureManager = nullptr;
    g_nErrorTexture = -1;
    for (int32_t& h : g_ahErrorTextures)
        h = -1;
}

// Ready means not pending: a failed read, an id of -1, a null path or a missing manager all answer
// true, so a caller that waits is not held up for good. The lock spans both calls and is taken
// again inside them.
bool UIL::IsImageReady(const char* szPath)
{
    TextureManager* tm = g_pTextureManager;
    if (!tm || !szPath)
        return true;
    std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
    return tm->PollTextureRead(tm->FindTexture(szPath)) != trsPending;
}

// ---- dynamic texture manager ------------------------------------------------------------------

namespace {

IDynamicTextureManager* s_pDtm = nullptr;

} // namespace

void SetDynamicTextureManager(IDynamicTextureManager* p)
{
    s_pDtm = p;
}

// Returns whether the change was passed on; false means that the forced set was not touched.
bool ForwardToDtm(bool bInsert, Kesh::GameObject* pObject)
{
    // The forced set has its own lock, taken before the texture lock where both are held: never
    // inside the texture lock.
    if (!g_pTextureManager || !s_pDtm)
        return false;
    if (bInsert)
        s_pDtm->InsertObject(pObject);
    else
        s_pDtm->EraseObject(pObject);
    return true;
}

} // namespace Vell
