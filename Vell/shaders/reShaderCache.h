// The shader cache: owner of every effect of the renderer. An effect is found or created by its
// description at once and gets its program the first time it is used: from a record under
// "ShaderCache/" when the cache index names one, else (when allowed) by preprocessing its
// source. Records are only read. Effects are created and loaded on the render thread; build
// tasks find effects in a lookup copy that is refreshed at safe points.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vell/shaders/reShaderKey.h"
#include "platform/thread/plSync.h"

namespace Tamb {
class IHash;
}

namespace Vell {

class ShaderEffect;

class IShaderCache
{
public:
    enum ERequests : int32_t
    {
        reqReloadAll = 0x1,
        reqLoadAll = 0x2,
    };

    IShaderCache();
    virtual ~IShaderCache();
    IShaderCache(const IShaderCache&) = delete;
    IShaderCache& operator=(const IShaderCache&) = delete;

    // With bCreate the effect of (name, key), made when missing (render thread); without, the
    // lookup copy's or null.
    virtual ShaderEffect* GetEffect(StrID name, const ShaderKey& key, bool bCreate) = 0;
    virtual ShaderEffect* GetEffectWithDefines(StrID name, StrID defines);
    virtual ShaderEffect* GetEffectByName(StrID name);
    virtual void LoadEffect(ShaderEffect* pEffect) = 0;
    virtual void ReloadIndex() = 0;
    virtual void ApplyForcedReload() = 0;
    virtual int32_t ReservedA() { return 0; }
    virtual int32_t GetEffectCount() = 0;
    // Nothing is written by this build.
    virtual int32_t SaveShaderList(const char* szPath, int32_t nFlags);
    virtual void GetUsedShaders(const char* szPrefix, std::vector<std::string>& aNames);
    virtual void ClearUsedShaders() {}
    virtual void RebuildMaps() = 0;
    // Unloads the effects of a shader file (compared without regard to case), all for null;
    // the number of effects it matched.
    virtual int32_t UnloadEffects(const char* szName) = 0;
    virtual void LoadPending() = 0;
    // Loads the pending effects of the list from nStart on; stops after an entry once more than
    // nLimitMs passed (negative: no limit). The entries walked.
    virtual int32_t LoadList(const std::vector<TEffectDescr>& aList, int32_t nStart, int32_t nLimitMs) = 0;

    // Guards the fields below, which scripts set from the game thread.
    Plat::CriticalSection m_Lock{0};
    std::set<std::string> m_ReloadRequests;
    std::vector<TEffectDescr> m_aLoadList;
    int32_t m_nLoadListDone = 0;
    int32_t m_nRequests = 0;

protected:
    using EffectMap = std::unordered_map<TEffectDescr, ShaderEffect*>;

    EffectMap m_Effects; // owns the effects
    EffectMap m_Lookup;
    Tamb::IHash* m_pHash = nullptr;
};

class GLShaderCache final : public IShaderCache
{
public:
    // A cache from the global allocator.
    static GLShaderCache* New();
    // Back to the global allocator, with its effects.
    static void Delete(GLShaderCache* pCache);
    ~GLShaderCache() override;

    ShaderEffect* GetEffect(StrID name, const ShaderKey& key, bool bCreate) override;
    // Loads the effect's record, or preprocesses its source when it has none (with shader
    // compilation allowed).
    void LoadEffect(ShaderEffect* pEffect) override;
    // Reads "ShaderCache/index.preprocessed.txt".
    void ReloadIndex() override;
    void ApplyForcedReload() override;
    int32_t GetEffectCount() override;
    void RebuildMaps() override;
    int32_t UnloadEffects(const char* szName) override;
    void LoadPending() override;
    int32_t LoadList(const std::vector<TEffectDescr>& aList, int32_t nStart, int32_t nLimitMs) override;

private:
    GLShaderCache() = default;
    // Builds the effect's program from a record; false leaves it without one.
    bool BuildProgram(ShaderEffect* pEffect, const void* pRecord, size_t uSize, const class ShaderFileMap* pFiles);
    void Preprocess(ShaderEffect* pEffect);

    int32_t m_nNextNumber = 0;
};

// The lines of an OpenGL cache index: shader name, key text (from its '|', may be empty) and
// record file name, for each usable line. A line is usable when it has a name and an '=' and its
// record name is a plain file name (no folder, not "." or "..").
void ParseGLShaderIndex(const char* pText, size_t uSize,
                        const std::function<void(const std::string& sName, const std::string& sKey,
                                                 const std::string& sRecord)>& fnLine);

// Logs "  COMPILE!  name|defines ()" and posts it to the scripts' "ReportShaderCompilation"
// while shader compilation or loading is shown (Vell/debug/reDebugReports.cpp).
void ReportShaderCompile(StrID name, const ShaderKey& key);

namespace ShaderCache {

// Script requests, taken up by Step at each presented frame.
void QueueShaders(IShaderCache* pCache, const std::vector<TEffectDescr>& aDescrs);
void RequestLoadAll(IShaderCache* pCache);
void RequestReloadAll(IShaderCache* pCache);
void ReloadShader(IShaderCache* pCache, const char* szPath);
void Step(IShaderCache* pCache);

} // namespace ShaderCache

} // namespace Vell
