/*
 * Keeps one ShaderEffect for each effect name and key and gives it a GL program, built from a
 * compiled record under "ShaderCache/" or, when compilation is enabled, from the effect's source.
 * ReloadIndex writes the record names from the index file into the effects, and LoadEffect later
 * follows them. m_Effects owns the effects; m_Lookup is a copy, refreshed by RebuildMaps, for
 * lookups that must not create. The ShaderCache functions note requests under m_Lock, and Step
 * carries out the queued loads while holding it.
 */
#include "Vell/shaders/reShaderCache.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "Kesh/script/luaCallQueue.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbHash.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

constexpr const char* szGLIndex = "ShaderCache/index.preprocessed.txt";

// A whole file of the root file system; false when it cannot be opened or read.
bool ReadWhole(const std::string& sPath, std::vector<uint8_t>& aOut, Tamb::ErrorText* pError = nullptr)
{
    Tamb::BlockPtr block;
    Tamb::ErrorText e = FS::Open(block, sPath.c_str(), FS::OpenFlagsRead);
    if (!e && block)
    {
        aOut.resize(size_t(block->GetSize()));
        // An empty file counts as read and leaves aOut empty.
        e = aOut.empty() ? nullptr : block->Read(0, aOut.data(), aOut.size());
    }
    if (pError)
        *pError = e ? e : (block ? nullptr : "File System Error");
    return !e && block;
}

// Record names are appended to "ShaderCache/"; a separator or ".." would lead to something other
// than a file directly in that folder.
bool IsPlainFileName(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\") == std::string::npos;
}

} // namespace

IShaderCache::IShaderCache() : m_pHash(Tamb::CreateMD5Hash()) {}

IShaderCache::~IShaderCache()
{
    for (auto& [descr, pEffect] : m_Effects)
        delete pEffect;
    m_Effects.clear();
    m_Lookup.clear();
    delete m_pHash;
}

ShaderEffect* IShaderCache::GetEffectWithDefines(StrID name, StrID defines)
{
    ShaderKey key;
    key.m_Defines = defines;
    return GetEffect(name, key, true);
}

ShaderEffect* IShaderCache::GetEffectByName(StrID name)
{
    return GetEffect(name, ShaderKey(), true);
}

int32_t IShaderCache::SaveShaderList(const char*, int32_t)
{
    return 0;
}

void IShaderCache::GetUsedShaders(const char*, std::vector<std::string>&) {}

// The object sits in memory from the global allocator, so it must be destroyed through Delete, not
// a plain delete. Null when the allocation fails.
GLShaderCache* GLShaderCache::New()
{
    void* p = Tamb::MemAlloc(sizeof(GLShaderCache));
    return p ? new (p) GLShaderCache : nullptr;
}

void GLShaderCache::Delete(GLShaderCache* pCache)
{
    if (!pCache)
        return;
    pCache->~GLShaderCache();
    Tamb::MemFree(pCache);
}

GLShaderCache::~GLShaderCache() = default;

// bCreate also picks the map: without it only effects present at the last RebuildMaps are found,
// so one created since then gives null. Creating does not load the effect.
ShaderEffect* GLShaderCache::GetEffect(StrID name, const ShaderKey& key, bool bCreate)
{
    const TEffectDescr descr{name, key};
    EffectMap& map = bCreate ? m_Effects : m_Lookup;
    const auto it = map.find(descr);
    if (it != map.end())
        return it->second;
    if (!bCreate)
        return nullptr;
    ShaderEffect* p = new ShaderEffect(this, name, key, m_nNextNumber++);
    m_Effects.emplace(descr, p);
    return p;
}

// An effect that links when drawn only gets its program prepared here. On failure the effect loses
// the program it had before, too.
bool GLShaderCache::BuildProgram(ShaderEffect* pEffect, const void* pRecord, size_t uSize, const ShaderFileMap* pFiles)
{
    Tamb::RefPtr<GLShaderProgram> program(GLShaderProgram::New());
    const bool bLater = pEffect->m_bLinkWhenDrawn;
    if (!program || !(bLater ? program->Prepare(pRecord, uSize, pFiles) : program->Create(pRecord, uSize, pFiles)))
    {
        pEffect->ReleaseProgram();
        return false;
    }
    pEffect->SetProgram(program.Get());
    // A prepared program has no parameters yet: the standard handles clear, and they and the
    // shader data resolve when the effect builds it.
    pEffect->ResolveStandardHandles();
    if (!bLater)
        pEffect->ResolveShaderData();
    return true;
}

void GLShaderCache::Preprocess(ShaderEffect* pEffect)
{
    ShaderFileMap files;
    void* pRecord = nullptr;
    size_t uSize = 0;
    const bool bRecord = PreprocessGLEffect(TEffectDescr{pEffect->m_Name, pEffect->m_Key}, &files, pRecord, uSize,
                                            "Shaders/", "ProjectShaders/");
    ReportShaderCompile(pEffect->m_Name, pEffect->m_Key);
    // Cleared even when preprocessing failed, so a broken effect is not tried again until
    // something marks it pending.
    pEffect->m_bPending = false;
    if (!bRecord)
        return;
    m_pHash->Init();
    m_pHash->Update(pRecord, uint32_t(uSize));
    m_pHash->Final();
    // The record's MD5 digest becomes its file name; only the name is kept here, not the data.
    pEffect->m_sRecordFile = m_pHash->GetDigestString();
    BuildProgram(pEffect, pRecord, uSize, &files);
    // The record and the file map both end with this function, so even a program that links later
    // must not hold pointers to them.
    Tamb::MemFree(pRecord);
}

// Without a record name, or when the record cannot be read, the effect is built from source if
// compilation is enabled; otherwise it is left as it was, no longer pending. A record that reads
// but does not build gets no second try from source.
void GLShaderCache::LoadEffect(ShaderEffect* pEffect)
{
    if (!pEffect)
        return;
    const bool bCompile = Kesh::Vars::vell_EnableShaderCompilation.m_nValue != 0;
    if (pEffect->m_sRecordFile.empty())
    {
        pEffect->m_bPending = false;
        if (bCompile)
            Preprocess(pEffect);
        return;
    }
    const std::string sPath = "ShaderCache/" + pEffect->m_sRecordFile;
    std::vector<uint8_t> aRecord;
    Tamb::ErrorText e = nullptr;
    pEffect->m_bPending = false;
    if (ReadWhole(sPath, aRecord, &e))
    {
        if (Kesh::Vars::vell_ShowShaderLoading.m_nValue)
        {
            char szKey[2048];
            pEffect->m_Key.ComposeText(szKey, sizeof(szKey));
            KESH_LOG(g_LogDebug, "  load  %s%s ()\n", sPath.c_str(), szKey);
        }
        BuildProgram(pEffect, aRecord.data(), aRecord.size(), nullptr);
        return;
    }
    KESH_LOG(g_LogDebug, "Failed to open %s from shader cache: %s\n", pEffect->m_sRecordFile.c_str(), e);
    if (bCompile)
        Preprocess(pEffect);
}

// Effects named in the index are created if missing. When a name and key appear twice the later
// line wins, and without an index file nothing changes.
void GLShaderCache::ReloadIndex()
{
    std::vector<uint8_t> aText;
    if (!ReadWhole(szGLIndex, aText))
        return;
    ParseGLShaderIndex(reinterpret_cast<const char*>(aText.data()), aText.size(),
                       [this](const std::string& sName, const std::string& sKey, const std::string& sRecord) {
                           ShaderKey key;
                           if (!sKey.empty())
                               ParseShaderDefines(sKey.c_str(), key);
                           GetEffect(StrID(sName.c_str()), key, true)->m_sRecordFile = sRecord;
                       });
}

void GLShaderCache::ApplyForcedReload()
{
    if (!Kesh::Vars::vell_ForceShaderCacheReload.m_bValue)
        return;
    Kesh::Vars::vell_ForceShaderCacheReload.Set(false);
    GLShaderProgram::Unbind();
    // This must come before ReloadIndex, or it would wipe the record names just read. Effects the
    // new index lacks keep an empty name and are built from source.
    for (auto& [descr, pEffect] : m_Effects)
    {
        pEffect->m_sRecordFile.clear();
        pEffect->m_bPending = true;
    }
    ReloadIndex();
}

int32_t GLShaderCache::GetEffectCount()
{
    // Counts the effects known at the last RebuildMaps, not those created since.
    return int32_t(m_Lookup.size());
}

void GLShaderCache::RebuildMaps()
{
    // Comparing sizes is enough because m_Effects only gains entries while the cache lives, and
    // the pointer stored for a key does not change.
    if (m_Lookup.size() != m_Effects.size())
        m_Lookup = m_Effects;
}

// A null name takes every effect; otherwise case is ignored. With its record name cleared, an
// effect's next load goes to the source instead of the cached record.
int32_t GLShaderCache::UnloadEffects(const char* szName)
{
    GLShaderProgram::Unbind();
    int32_t n = 0;
    for (auto& [descr, pEffect] : m_Effects)
        if (!szName || strcasecmp(pEffect->m_Name.c_str(), szName) == 0)
        {
            pEffect->m_sRecordFile.clear();
            pEffect->m_bPending = true;
            ++n;
        }
    return n;
}

void GLShaderCache::LoadPending()
{
    // Loading may create effects (shader data that asks for others): walk a copy.
    std::vector<ShaderEffect*> aPending;
    for (auto& [descr, pEffect] : m_Effects)
        if (pEffect->m_bPending)
            aPending.push_back(pEffect);
    // The flag is checked again because an earlier load may already have loaded this one. Effects
    // created during the walk wait for a later call.
    for (ShaderEffect* p : aPending)
        if (p->m_bPending)
            LoadEffect(p);
}

// Returns how many entries were passed, not how many were loaded: unknown and already loaded ones
// count too, so the caller can add the result to its position. The time is checked after each
// entry, so a tight limit still gets one done; a negative limit means none.
int32_t GLShaderCache::LoadList(const std::vector<TEffectDescr>& aList, int32_t nStart, int32_t nLimitMs)
{
    const uint32_t uStart = Tamb::GetPreciseTicks(1000);
    int32_t n = 0;
    for (size_t i = size_t(nStart < 0 ? 0 : nStart); i < aList.size(); ++i)
    {
        const auto it = m_Effects.find(aList[i]);
        if (it != m_Effects.end() && it->second->m_bPending)
            LoadEffect(it->second);
        ++n;
        if (nLimitMs >= 0 && Tamb::GetPreciseTicks(1000) - uStart > uint32_t(nLimitMs))
            break;
    }
    return n;
}

// A line is a name, an optional key starting with '|', then '=' and the record. The last '='
// splits off the record because defines contain '=' themselves: "T.fx|A=1=0f3c" gives "T.fx",
// "|A=1" and "0f3c".
void ParseGLShaderIndex(const char* pText, size_t uSize,
                        const std::function<void(const std::string&, const std::string&, const std::string&)>& fnLine)
{
    size_t u = 0;
    while (u < uSize)
    {
        const char* pLine = pText + u;
        const void* pEnd = std::memchr(pLine, '\n', uSize - u);
        size_t uLength = pEnd ? size_t(static_cast<const char*>(pEnd) - pLine) : uSize - u;
        // Moving on before the checks below lets them skip a line with continue.
        u += uLength + 1;
        std::string sLine(pLine, uLength);
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        const size_t uLastEq = sLine.rfind('=');
        if (uLastEq == std::string::npos)
            continue;
        const size_t uNameEnd = sLine.find_first_of("|=");
        const std::string sName = sLine.substr(0, uNameEnd);
        const std::string sKey = sLine[uNameEnd] == '|' ? sLine.substr(uNameEnd, uLastEq - uNameEnd) : std::string();
        const std::string sRecord = sLine.substr(uLastEq + 1);
        // ReloadIndex passes the name and key on as C strings, which an embedded NUL would cut
        // short.
        if (sName.empty() || !IsPlainFileName(sRecord) || sName.find('\0') != std::string::npos ||
            sKey.find('\0') != std::string::npos)
            continue;
        fnLine(sName, sKey, sRecord);
    }
}

namespace ShaderCache {

void QueueShaders(IShaderCache* pCache, const std::vector<TEffectDescr>& aDescrs)
{
    std::lock_guard<Plat::CriticalSection> lock(pCache->m_Lock);
    // A waiting load-all request already covers these effects.
    if (!(pCache->m_nRequests & IShaderCache::reqLoadAll))
        pCache->m_aLoadList.insert(pCache->m_aLoadList.end(), aDescrs.begin(), aDescrs.end());
}

void RequestLoadAll(IShaderCache* pCache)
{
    std::lock_guard<Plat::CriticalSection> lock(pCache->m_Lock);
    pCache->m_nRequests |= IShaderCache::reqLoadAll;
}

void RequestReloadAll(IShaderCache* pCache)
{
    std::lock_guard<Plat::CriticalSection> lock(pCache->m_Lock);
    pCache->m_nRequests |= IShaderCache::reqReloadAll;
}

void ReloadShader(IShaderCache* pCache, const char* szPath)
{
    if (!szPath)
        return;
    std::lock_guard<Plat::CriticalSection> lock(pCache->m_Lock);
    if (pCache->m_nRequests & IShaderCache::reqReloadAll)
        return;
    // Requests are kept relative to the shader folder: "Shaders/T.fx" is stored as "T.fx".
    if (strncasecmp(szPath, "shaders/", 8) == 0)
        szPath += 8;
    pCache->m_ReloadRequests.insert(szPath);
}

// A load-all request goes first, ignores the time limit and empties the list. Otherwise each call
// takes the list a stretch further: starting at 10 and passing 3 entries, the next call starts at
// 13. Other threads that queue requests wait while effects load.
void Step(IShaderCache* pCache)
{
    std::lock_guard<Plat::CriticalSection> lock(pCache->m_Lock);
    if (pCache->m_nRequests & IShaderCache::reqLoadAll)
    {
        pCache->LoadPending();
        pCache->m_nRequests &= ~IShaderCache::reqLoadAll;
        pCache->m_aLoadList.clear();
        pCache->m_nLoadListDone = 0;
    }
    else if (size_t(pCache->m_nLoadListDone) < pCache->m_aLoadList.size())
    {
        pCache->m_nLoadListDone += pCache->LoadList(pCache->m_aLoadList, pCache->m_nLoadListDone,
                                                    Kesh::Vars::vell_LoadShadersTimeLimit.m_nValue);
        if (size_t(pCache->m_nLoadListDone) >= pCache->m_aLoadList.size())
        {
            pCache->m_aLoadList.clear();
            pCache->m_nLoadListDone = 0;
        }
    }
}

} // namespace ShaderCache

} // namespace Vell
