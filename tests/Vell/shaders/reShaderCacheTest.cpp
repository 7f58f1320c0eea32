// The OpenGL shader cache on llvmpipe: effects made on request and loaded on first use, from
// records the index names or by preprocessing, unloads, the load list and forced reloads.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbHash.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

TEST(GLShaderIndex, UsableLinesAndTheirParts)
{
    // Ten lines, four of them usable. The others lack an equals sign, a name or a record, or have
    // a record name that is "." or contains a slash; a record is a plain file name directly under
    // the cache directory. The carriage return is stripped, and the last line counts without a
    // newline.
    const std::string sIndex = "Blit.fx=0123abcd\n"
                               "MeshShader.fx|VNUV=ffff\r\n"
                               "Odd.fx|A=B|C=rec=ord\n"
                               "no equals sign\n"
                               "=nameless\n"
                               "Up.fx=../escape\n"
                               "Deep.fx=sub/record\n"
                               "Dot.fx=.\n"
                               "Empty.fx=\n"
                               "Last.fx|X=eeee";
    std::vector<std::tuple<std::string, std::string, std::string>> aLines;
    ParseGLShaderIndex(sIndex.data(), sIndex.size(),
                       [&](const std::string& n, const std::string& k, const std::string& r) { aLines.emplace_back(n, k, r); });
    // The name ends at the first bar, and the key keeps that bar, the form ParseShaderDefines
    // takes. Comparing vectors also checks that the lines are reported in file order.
    const std::vector<std::tuple<std::string, std::string, std::string>> aWanted = {
        {"Blit.fx", "", "0123abcd"},
        {"MeshShader.fx", "|VNUV", "ffff"},
        {"Odd.fx", "|A=B|C=rec", "ord"}, // the last '=' starts the record name
        {"Last.fx", "|X", "eeee"},
    };
    EXPECT_EQ(aLines, aWanted);
}

// One source serves most tests. SCALE comes from Common.fxh in the other source directory, so
// compiling it also exercises the include search. Tint is the parameter whose handle the tests
// look up.
constexpr const char* szEffect = "#include \"Common.fxh\"\n"
                                 "#ifdef RENDER_STATE\n"
                                 "CULL = None;\n"
                                 "#else\n"
                                 "uniform QX_GLOBALS_CB__ { vec4 Tint; };\n"
                                 "@pifdef VertexShader\n"
                                 "void main() { gl_Position = vec4(0.0); }\n"
                                 "@pendif\n"
                                 "@pifdef FragmentShader\n"
                                 "out vec4 FO_COL0;\n"
                                 "void main() { FO_COL0 = Tint * SCALE; }\n"
                                 "@pendif\n"
                                 "#endif\n";

// Fixture with a scratch file system, a GL context and a cache that starts without an index, so
// effects are compiled from source unless a test stores a record and an index line.
class CacheTest : public shader_test::ShaderFs
{
protected:
    void SetUp() override
    {
        // The base goes first because the Write calls below need its file system.
        ShaderFs::SetUp();
        ASSERT_TRUE(shader_test::EnsureGLContext());
        g_pRenderDevice = &m_Device;
        Write("ProjectShaders/Common.fxh", "#define SCALE 2.0\n");
        Write("Shaders/T.fx", szEffect);
        Write("Shaders/U.fx", szEffect);
        FS::CreateDirectory("ShaderCache");
        m_pCache = GLShaderCache::New();
        m_nShow = Kesh::Vars::vell_ShowShaderCompilation.m_nValue;
    }
    void TearDown() override
    {
        // The cache is deleted while the device pointer is still set and the file system still
        // exists; the base teardown comes last for the same reason.
        GLShaderCache::Delete(m_pCache);
        GLShaderProgram::Unbind();
        g_pRenderDevice = nullptr;
        Kesh::Vars::vell_ShowShaderCompilation.m_nValue = m_nShow;
        // Set back to a fixed 1, so a test may switch compilation off without restoring it.
        Kesh::Vars::vell_EnableShaderCompilation.m_nValue = 1;
        ShaderFs::TearDown();
    }
    // A record as the cache would make it, stored under "ShaderCache/"; its file name.
    std::string StoreRecord(const char* szName, const char* szKey = nullptr)
    {
        TEffectDescr d{StrID(szName), ShaderKey()};
        if (szKey)
            ParseShaderDefines(szKey, d.m_Key);
        ShaderFileMap files;
        void* p = nullptr;
        size_t u = 0;
        // Preprocesses the source as it is at this moment. A test that wants to spoil the source
        // must call StoreRecord first.
        EXPECT_TRUE(PreprocessGLEffect(d, &files, p, u, "Shaders/", "ProjectShaders/"));
        Tamb::MD5Hash md5;
        md5.Update(p, uint32_t(u));
        md5.Final();
        // The record is named after the MD5 of its own bytes, 32 hexadecimal digits, the same form
        // as the name an effect gets when it is compiled from source.
        const std::string sName = md5.GetDigestString();
        // The explicit length keeps zero bytes in the record, at which a plain C string would end.
        Write("ShaderCache/" + sName, std::string(static_cast<const char*>(p), u));
        Tamb::MemFree(p);
        return sName;
    }
    ShaderEffect* Effect(const char* szName, const char* szKey = nullptr, bool bCreate = true)
    {
        // Without a key text the effect without defines is meant. With bCreate false the cache is
        // only searched, and the result may be null.
        ShaderKey key;
        if (szKey)
            ParseShaderDefines(szKey, key);
        return m_pCache->GetEffect(StrID(szName), key, bCreate);
    }

    RecordingRenderDevice m_Device;
    GLShaderCache* m_pCache = nullptr;
    // Take returns the messages and clears them, so tests call it once beforehand to drop what
    // earlier steps logged.
    shader_test::LogTap m_Log;
    // TearDown also runs after a failed SetUp and writes this value back, so it needs one even if
    // SetUp never saved it.
    int32_t m_nShow = 1;
};

TEST_F(CacheTest, EffectsAreMadeAtOnceAndLoadedOnFirstUse)
{
    ShaderEffect* p = Effect("T.fx", "|FOO");
    ASSERT_NE(p, nullptr);
    // The same name and defines give the same object; there is one effect per pair.
    EXPECT_EQ(Effect("T.fx", "|FOO"), p);
    EXPECT_TRUE(p->m_bPending);
    EXPECT_EQ(p->m_pProgram, nullptr);
    // Lookup by name means the effect without defines, not the T.fx|FOO made above.
    EXPECT_EQ(m_pCache->GetEffectByName(StrID("T.fx")), Effect("T.fx"));
    EXPECT_EQ(m_pCache->GetEffectWithDefines(StrID("T.fx"), StrID("|FOO")), p);
    EXPECT_NE(Effect("U.fx")->m_nNumber, p->m_nNumber);

    // Finds that must not create look in the copy, which follows at the next rebuild.
    EXPECT_EQ(Effect("T.fx", "|FOO", false), nullptr);
    // The count reads the copy as well, so it stays 0 until the rebuild. Afterwards it is 3:
    // T.fx|FOO, T.fx and U.fx.
    EXPECT_EQ(m_pCache->GetEffectCount(), 0);
    m_pCache->RebuildMaps();
    EXPECT_EQ(Effect("T.fx", "|FOO", false), p);
    EXPECT_EQ(m_pCache->GetEffectCount(), 3);

    m_Log.Take();
    EXPECT_TRUE(p->EnsureLoaded());
    EXPECT_FALSE(p->m_bPending);
    EXPECT_EQ(p->m_sRecordFile.size(), 32u); // the MD5 of the record made now
    EXPECT_EQ(m_Log.Take(), "  COMPILE!  T.fx|FOO ()\n");
    EXPECT_NE(p->GetHandle("Tint"), 0u);
    // 0 stands for an unknown parameter.
    EXPECT_EQ(p->GetHandle("Nothing"), 0u);
    // Nothing is written back.
    EXPECT_EQ(Read("ShaderCache/" + p->m_sRecordFile), "");
}

TEST_F(CacheTest, RecordsNamedByTheIndexAreUsedInsteadOfTheSource)
{
    // Made while the source is still valid. The source is then overwritten with text that cannot
    // compile, so a successful load below proves that the record was used.
    const std::string sRecord = StoreRecord("T.fx", "|FOO");
    Write("ShaderCache/index.preprocessed.txt", "T.fx|FOO=" + sRecord + "\nU.fx=missingrecord\n");
    Write("Shaders/T.fx", "this is not an effect");
    m_pCache->ReloadIndex();
    ShaderEffect* p = Effect("T.fx", "|FOO");
    // The record name is already set when the effect is made, before anything is loaded.
    EXPECT_EQ(p->m_sRecordFile, sRecord);
    m_Log.Take();
    EXPECT_TRUE(p->EnsureLoaded());
    // An empty log means no COMPILE line, so nothing was preprocessed.
    EXPECT_EQ(m_Log.Take(), "");

    // A record that cannot be opened: logged, then the source is preprocessed.
    ShaderEffect* q = Effect("U.fx");
    EXPECT_TRUE(q->EnsureLoaded());
    EXPECT_EQ(m_Log.Take(), "Failed to open missingrecord from shader cache: Path Not Found\n"
                            "  COMPILE!  U.fx ()\n");
    // Without shader compilation an effect without record stays without program.
    Kesh::Vars::vell_EnableShaderCompilation.m_nValue = 0;
    // This variant has no index line, so the source would be its one way to a program.
    EXPECT_FALSE(Effect("U.fx", "|OTHER")->EnsureLoaded());
}

TEST_F(CacheTest, AnUnusableRecordLeavesTheEffectWithoutProgram)
{
    // Four bytes and the five letters make 9. The length must be given, or the string would end at
    // the first zero byte.
    Write("ShaderCache/damaged", std::string("\1\0\0\0short", 9));
    Write("ShaderCache/index.preprocessed.txt", "T.fx=damaged\n");
    m_pCache->ReloadIndex();
    ShaderEffect* p = Effect("T.fx");
    // Unlike a record that cannot be opened, a damaged one does not fall back to the source,
    // although T.fx is valid here. The effect also leaves the pending state.
    EXPECT_FALSE(p->EnsureLoaded());
    EXPECT_FALSE(p->m_bPending);
    EXPECT_EQ(p->GetHandle("Tint"), 0u);
}

TEST_F(CacheTest, UnloadingByNameKeepsTheProgramUntilTheNextLoad)
{
    ShaderEffect* a = Effect("T.fx");
    ShaderEffect* b = Effect("T.fx", "|B");
    ShaderEffect* c = Effect("U.fx");
    for (ShaderEffect* p : {a, b, c})
        ASSERT_TRUE(p->EnsureLoaded());
    ShaderProgram* pOld = a->m_pProgram;
    // Bound on purpose, to show below that unloading clears the current program.
    a->m_pProgram->Bind();
    // The name is compared without regard to case and defines are ignored, so T.fx and T.fx|B
    // match and U.fx does not.
    EXPECT_EQ(m_pCache->UnloadEffects("t.FX"), 2);
    EXPECT_EQ(GLShaderProgram::GetCurrent(), nullptr);
    EXPECT_TRUE(a->m_bPending && b->m_bPending && !c->m_bPending);
    // The record name is forgotten, so the next load determines it again.
    EXPECT_TRUE(a->m_sRecordFile.empty());
    EXPECT_EQ(a->m_pProgram, pOld);
    EXPECT_TRUE(a->EnsureLoaded());
    // pOld is compared as an address only; after the reload it must not be dereferenced.
    EXPECT_NE(a->m_pProgram, pOld);
    // Null matches all three effects, including T.fx|B, which is still pending from the first
    // unload.
    EXPECT_EQ(m_pCache->UnloadEffects(nullptr), 3);
}

TEST_F(CacheTest, TheLoadListIsWorkedOffInSteps)
{
    // The third entry has no source file, so it shows that an effect that fails to load does not
    // stop the list.
    const std::vector<TEffectDescr> aList = {{StrID("T.fx"), ShaderKey()}, {StrID("U.fx"), ShaderKey()},
                                             {StrID("Unknown.fx"), ShaderKey()}};
    for (const TEffectDescr& d : aList)
        m_pCache->GetEffect(d.m_Name, d.m_Key, true);
    // No limit: the whole list in one step.
    EXPECT_EQ(m_pCache->LoadList(aList, 0, -1), 3);
    EXPECT_FALSE(Effect("T.fx")->m_bPending);
    EXPECT_FALSE(Effect("U.fx")->m_bPending);
    // The result counts entries walked from the start index, not programs loaded: from index 1 two
    // remain, though U.fx is loaded already.
    EXPECT_EQ(m_pCache->LoadList(aList, 1, -1), 2);

    // Limit 0: every step walks at least one entry; the steps together walk the list.
    m_pCache->UnloadEffects(nullptr);
    Kesh::Vars::vell_LoadShadersTimeLimit.m_nValue = 0;
    ShaderCache::QueueShaders(m_pCache, aList);
    int32_t nSteps = 0;
    // The bound of 10 turns a list that never empties into a failed check below instead of an
    // endless loop.
    while (!m_pCache->m_aLoadList.empty() && nSteps < 10)
    {
        // Once the list is finished it is cleared, so progress means either an empty list or a
        // higher count of entries done.
        const int32_t nBefore = m_pCache->m_nLoadListDone;
        ShaderCache::Step(m_pCache);
        EXPECT_TRUE(m_pCache->m_aLoadList.empty() || m_pCache->m_nLoadListDone > nBefore);
        ++nSteps;
    }
    EXPECT_TRUE(m_pCache->m_aLoadList.empty());
    EXPECT_GE(nSteps, 1);
    EXPECT_FALSE(Effect("T.fx")->m_bPending);
    // Set back here because TearDown does not touch this variable.
    Kesh::Vars::vell_LoadShadersTimeLimit.m_nValue = -1;

    // Load-all takes every pending effect and drops the list; later queues wait for it.
    m_pCache->UnloadEffects(nullptr);
    ShaderCache::RequestLoadAll(m_pCache);
    ShaderCache::QueueShaders(m_pCache, aList);
    EXPECT_TRUE(m_pCache->m_aLoadList.empty());
    ShaderCache::Step(m_pCache);
    EXPECT_FALSE(Effect("U.fx")->m_bPending);
    EXPECT_EQ(m_pCache->m_nRequests, 0);
}

TEST_F(CacheTest, ReloadRequestsAreRecorded)
{
    // A leading "shaders/" is removed whatever its case, and other paths are kept whole. The bare
    // directory leaves an empty string, which is recorded too.
    ShaderCache::ReloadShader(m_pCache, "SHADERS/MeshShader.fx");
    ShaderCache::ReloadShader(m_pCache, "Other/Path.fx");
    ShaderCache::ReloadShader(m_pCache, "shaders/");
    EXPECT_EQ(m_pCache->m_ReloadRequests, (std::set<std::string>{"MeshShader.fx", "Other/Path.fx", ""}));
    ShaderCache::RequestReloadAll(m_pCache);
    // With a full reload requested, a single file adds nothing and is not recorded.
    ShaderCache::ReloadShader(m_pCache, "Late.fx");
    EXPECT_EQ(m_pCache->m_ReloadRequests.count("Late.fx"), 0u);
    EXPECT_EQ(m_pCache->m_nRequests, IShaderCache::reqReloadAll);
}

// Shader data that notes each resolve and the handle of "Tint" it found.
class TintData final : public IShaderData
{
public:
    void ResolveParameters(ShaderEffect& effect) override
    {
        ++m_nResolves;
        m_hTint = effect.GetHandle("Tint");
    }
    // The effect takes over the object, which is why the tests create it with new and never delete
    // it.
    bool IsOwnedByEffect() override { return true; }
    int32_t m_nResolves = 0;
    uint32_t m_hTint = 0;
};

GLShaderProgram* GLProgramOf(const ShaderEffect* p)
{
    // An unchecked cast that holds because the fixture's cache is the GL one.
    return static_cast<GLShaderProgram*>(p->m_pProgram);
}

TEST_F(CacheTest, ALinkWhenDrawnEffectLoadsOnSetAndLinksOnFirstUse)
{
    Kesh::Vars::vell_ShowShaderCompilation.m_nValue = 1;
    // Preprocesses without error, but the vertex stage calls an undeclared function, so the
    // failure appears when the driver compiles it.
    Write("Shaders/Bad.fx", "#ifdef RENDER_STATE\n#else\n@pifdef VertexShader\nvoid main() { no_such_call(); }\n"
                            "@pendif\n@pifdef FragmentShader\nvoid main() {}\n@pendif\n#endif\n");
    struct Case
    {
        const char* szName;
        bool bLater;
    };
    for (const Case c : {Case{"T.fx", false}, Case{"U.fx", true}})
    {
        SCOPED_TRACE(c.szName);
        ShaderEffect* p = Effect(c.szName, "|FOO");
        // Must be set before SetShaderData, which loads the effect and would otherwise link it at
        // once.
        p->m_bLinkWhenDrawn = c.bLater;
        auto* pData = new TintData;
        m_Log.Take();
        // Setting the data loads the effect either way: the same report, the same record.
        p->SetShaderData(pData);
        EXPECT_EQ(m_Log.Take(), std::string("  COMPILE!  ") + c.szName + "|FOO ()\n");
        EXPECT_FALSE(p->m_bPending);
        EXPECT_EQ(p->m_sRecordFile.size(), 32u);
        ASSERT_NE(p->m_pProgram, nullptr);
        // Only the plain effect is linked now, with its handles.
        EXPECT_EQ(p->m_pProgram->IsBuilt(), !c.bLater);
        EXPECT_EQ(GLProgramOf(p)->GetGLProgram() != 0, !c.bLater);
        EXPECT_EQ(pData->m_nResolves, c.bLater ? 0 : 1);
        EXPECT_EQ(pData->m_hTint != 0, !c.bLater);
        // Loading what is pending leaves an unlinked one as it is.
        m_pCache->LoadPending();
        EXPECT_EQ(p->m_pProgram->IsBuilt(), !c.bLater);
        // The first use (drawing calls this) links it and resolves the data and the handles.
        EXPECT_TRUE(p->EnsureLoaded());
        EXPECT_TRUE(p->m_pProgram->IsBuilt());
        EXPECT_NE(GLProgramOf(p)->GetGLProgram(), 0u);
        // Resolved once in both cases: for the plain effect when the data was set, for the other
        // one just now.
        EXPECT_EQ(pData->m_nResolves, 1);
        EXPECT_NE(pData->m_hTint, 0u);
        EXPECT_EQ(pData->m_hTint, p->GetHandle("Tint"));
        EXPECT_EQ(m_Log.Take(), "");
    }

    // Unloaded, it loads again unlinked and links (resolving again) at its next use.
    ShaderEffect* u = Effect("U.fx", "|FOO");
    auto* pData = static_cast<TintData*>(u->GetShaderData());
    EXPECT_EQ(m_pCache->UnloadEffects("U.fx"), 1);
    // Load makes the program object but stops short of linking, since the flag is still set from
    // the loop; EnsureLoaded goes on to link.
    u->Load();
    EXPECT_FALSE(u->m_pProgram->IsBuilt());
    EXPECT_EQ(GLProgramOf(u)->GetParameterCount(), 0);
    EXPECT_EQ(pData->m_nResolves, 1);
    EXPECT_TRUE(u->EnsureLoaded());
    EXPECT_EQ(pData->m_nResolves, 2);
    EXPECT_NE(pData->m_hTint, 0u);

    // A source the driver refuses loads, then leaves the effect without a program at its use.
    ShaderEffect* b = Effect("Bad.fx");
    b->m_bLinkWhenDrawn = true;
    b->SetShaderData(new TintData);
    // The program object exists although its source is bad, because nothing has been compiled yet.
    ASSERT_NE(b->m_pProgram, nullptr);
    m_Log.Take();
    EXPECT_FALSE(b->EnsureLoaded());
    EXPECT_EQ(b->m_pProgram, nullptr);
    EXPECT_NE(m_Log.Take().find("no_such_call"), std::string::npos);
    // Asking again after the failure fails again, and the handle lookup copes with the missing
    // program.
    EXPECT_FALSE(b->EnsureLoaded());
    EXPECT_EQ(b->GetHandle("Tint"), 0u);
}

TEST_F(CacheTest, AForcedReloadReadsTheIndexAgain)
{
    ShaderEffect* p = Effect("T.fx");
    ASSERT_TRUE(p->EnsureLoaded());
    const std::string sRecord = StoreRecord("T.fx");
    Write("ShaderCache/index.preprocessed.txt", "T.fx=" + sRecord + "\n");
    m_pCache->ApplyForcedReload(); // not asked for: nothing happens
    EXPECT_FALSE(p->m_bPending);
    int32_t nNotified = 0;
    // The callback is a lambda without captures, so it reaches the local counter through a static
    // pointer.
    static int32_t* s_pCount;
    s_pCount = &nNotified;
    Kesh::Vars::vell_ForceShaderCacheReload.m_pfnCallback = [](Kesh::LuaVar*) { ++*s_pCount; };
    Kesh::Vars::vell_ForceShaderCacheReload.Set(true);
    m_pCache->ApplyForcedReload();
    // Removed before the test ends, because the variable is global and the counter is a local.
    Kesh::Vars::vell_ForceShaderCacheReload.m_pfnCallback = nullptr;
    EXPECT_FALSE(Kesh::Vars::vell_ForceShaderCacheReload.m_bValue);
    // One call comes from Set(true), the other from ApplyForcedReload setting the variable back to
    // false.
    EXPECT_EQ(nNotified, 2);
    EXPECT_TRUE(p->m_bPending);
    // The effect was compiled from source at first; after the reload it carries the name from the
    // new index, though it has not loaded it yet.
    EXPECT_EQ(p->m_sRecordFile, sRecord);
}

} // namespace
