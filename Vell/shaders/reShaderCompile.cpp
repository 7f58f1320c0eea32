/*
 * Turns one effect source and a key into a single record. The source is preprocessed once with
 * RENDER_STATE defined, only to get the text for the render-state parser; the stages then compile
 * the original source, either in turn or with five of them on the CPU task queue. Each stage
 * object keeps its own status, bytecode and reflection, while all share one constant CompileArgs
 * and one lock around error reports. When the stages are done, their reflections are merged into
 * one parameter table, whose texture registers go to the state parser, and the record is written
 * last.
 */
#include "Vell/shaders/reShaderCompile.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/shaders/reRenderStates.h"
#include "Vell/shaders/reShaderRecord.h"

namespace Vell {

// Must point to a string even when there is no material to name: the error report appends it to a
// std::string without a null test.
const char* g_szCompileMaterialName = "";

namespace {

// Stages are run one by one and reflected in this order. Pixel has to stay last, because the
// parallel path uses stPixel both as the index of the stage it runs itself and as the number of
// stages before it (5). Vertex comes before pixel so that its parameter kinds win in ReflectStage.
enum EStage
{
    stVertex,
    stHull,
    stDomain,
    stGeometry,
    stCompute,
    stPixel,
    nStages,
};

// Indexed by EStage, so the rows must follow the enumerators and not the section order of the
// record.
constexpr struct
{
    const char* szEntry;
    const char* szProfile;
} s_aStages[nStages] = {
    {"VertexShaderMain", "vs_5_0"}, {"HullShaderMain", "hs_5_0"},    {"DomainShaderMain", "ds_5_0"},
    {"GeometryShaderMain", "gs_5_0"}, {"ComputeShaderMain", "cs_5_0"}, {"PixelShaderMain", "ps_5_0"},
};

// The order of the bytecode sections in a record.
constexpr EStage s_aSectionOrder[nStages] = {stVertex, stHull, stDomain, stGeometry, stPixel, stCompute};

// Absent and failed are kept apart because a source need not define every stage: an absent stage
// is tolerated within the limits checked after compilation, a failed one ends the whole compile.
enum EStageStatus : int32_t
{
    ssCompiled = 0,
    ssFailed = 1,
    ssAbsent = 2,
};

// Read by every stage task of one compile call.
struct CompileArgs
{
    // These pointers are borrowed from the compile call's locals and arguments, so that call must
    // not return before every stage has finished.
    Plat::ID3DCompiler* pCompiler;
    const char* pSource;
    size_t uLength;
    const char* szSourceName;
    const Plat::D3DMacro* pMacros;
    const ShaderKey* pKey;
    Plat::ID3DIncludeHandler* pInclude;
    uint32_t uFlags;
};

std::string BlobText(Plat::ID3DBlob* p)
{
    // Going through c_str() cuts the text at its first NUL, so a terminator counted in the blob's
    // size is not kept: the 6 bytes of "error" with its NUL give a string of 5 characters. A null
    // blob gives an empty string.
    return p ? std::string(static_cast<const char*>(p->GetBufferPointer()), p->GetBufferSize()).c_str()
             : std::string();
}

// The key's text form, at most 2048 characters.
std::string KeyText(const ShaderKey& key)
{
    char sz[2048];
    key.ComposeText(sz, sizeof(sz));
    return sz;
}

// Stages running in parallel can fail at the same time; a report holds this from start to end so
// that two of them do not interleave.
std::mutex s_ReportLock;

} // namespace

// One stage of one compile call, run on the caller or as a "CPU Task".
class QxD3D11CompiledShader final : public Tamb::Task
{
public:
    // The stage owns its blobs and its reflection, so it must outlive ReflectStage and
    // WriteRecord, which read them through plain pointers.
    ~QxD3D11CompiledShader() override
    {
        for (Plat::ID3DBlob* p : {m_pCode, m_pStripped})
            if (p)
                p->Release();
        if (m_pReflection)
            m_pReflection->Release();
    }

    void Run() override
    {
        Plat::ID3DBlob* pErrors = nullptr;
        const CompileArgs& a = *m_pArgs;
        if (a.pCompiler->Compile(a.pSource, a.uLength, a.szSourceName, a.pMacros, a.pInclude, m_szEntry, m_szProfile,
                                 a.uFlags, &m_pCode, &pErrors) != Plat::nD3DOk ||
            !m_pCode)
        {
            // A missing entry point is told from a real error only by the compiler's message. A
            // failure without an error blob gives an empty text here, so it counts as ssFailed and
            // is reported with null errors.
            const std::string sErrors = BlobText(pErrors);
            if (sErrors.find("entrypoint not found") != std::string::npos)
                m_nStatus = ssAbsent;
            else
            {
                ReportEffectCompileErrors(a.szSourceName, *a.pKey, pErrors ? sErrors.c_str() : nullptr);
                m_nStatus = ssFailed;
            }
        }
        else
        {
            // A failed reflection leaves the status at ssCompiled; ReflectStage then rejects the
            // effect. A failed strip costs only size, since WriteRecord falls back to the
            // unstripped code.
            if (a.pCompiler->Reflect(m_pCode->GetBufferPointer(), m_pCode->GetBufferSize(), &m_pReflection) !=
                Plat::nD3DOk)
                m_pReflection = nullptr;
            // Debug information and test blobs go; the reflection above was taken before.
            if (a.pCompiler->Strip(m_pCode->GetBufferPointer(), m_pCode->GetBufferSize(), 6, &m_pStripped) !=
                Plat::nD3DOk)
                m_pStripped = nullptr;
            m_nStatus = ssCompiled;
        }
        if (pErrors)
            pErrors->Release();
    }

    // Starts as failed, so that a stage that has not run cannot pass for a compiled or an absent
    // one.
    int32_t m_nStatus = ssFailed;
    const CompileArgs* m_pArgs = nullptr;
    const char* m_szEntry = nullptr;
    const char* m_szProfile = nullptr;
    Plat::ID3DBlob* m_pCode = nullptr;
    Plat::ID3DBlob* m_pStripped = nullptr;
    Plat::ID3DShaderReflection* m_pReflection = nullptr;
};

namespace {

// The parameter record of a version-2 record, with the name it belongs to.
struct ParameterRecord
{
    // -1 means "not used in this way", because 0 is a valid offset and a valid register. A name
    // bound only as a texture keeps -1 in nOffset and nUAV.
    int32_t nOffset = -1;
    int32_t nTexture = -1;
    int32_t nUAV = -1;
    int32_t nCount = 0;
    int32_t nSize = 0;
    int32_t nKind = 0;
    bool bKindSet = false;

    // The first caller decides the kind. A texture used by the vertex and the pixel stage gets 4
    // from the vertex stage, which is reflected first, and the later 3 is ignored.
    void SetKind(int32_t n)
    {
        if (!bKindSet)
            nKind = n;
        bKindSet = true;
    }
};

class ParameterTable
{
public:
    // Finds or appends the record of a name, which is how several stages come to share one
    // parameter. The reference holds only until the next Get, as a new name may move the vector's
    // storage.
    ParameterRecord& Get(StrID name)
    {
        const auto [it, bNew] = m_Index.try_emplace(name, m_aRecords.size());
        if (bNew)
        {
            m_aRecords.emplace_back();
            m_aNames.push_back(name);
        }
        return m_aRecords[it->second];
    }

    // The two vectors run in parallel: name i belongs to record i, and WriteRecord relies on that
    // when it writes them as separate blocks.
    std::vector<ParameterRecord> m_aRecords;
    std::vector<StrID> m_aNames;

private:
    std::unordered_map<StrID, size_t> m_Index;
};

// Step 9 for one stage; false when the stage has no reflection.
bool ReflectStage(QxD3D11CompiledShader& stage, bool bVertex, const char* szSourceName, ParameterTable& table)
{
    Plat::ID3DShaderReflection* r = stage.m_pReflection;
    if (!r)
    {
        KESH_LOG(g_LogDebug, "error: shader reflection unavailable\n");
        return false;
    }
    for (uint32_t i = 0, n = r->GetBoundResourceCount(); i < n; ++i)
    {
        Plat::D3DInputBindDesc d = {};
        if (!r->GetBoundResource(i, d) || !d.Name)
            continue;
        if (d.Type == Plat::d3dInputTexture || d.Type == Plat::d3dInputUavRwTyped)
        {
            // The parameter's name is what precedes "Texture__": "BaseTexture__x" is filed under
            // "Base". Without that marker the length passed is -1. A texture and a UAV with the
            // same shortened name share one record.
            const char* szCut = std::strstr(d.Name, "Texture__");
            ParameterRecord& p = table.Get(StrID(d.Name, szCut ? int32_t(szCut - d.Name) : -1));
            (d.Type == Plat::d3dInputTexture ? p.nTexture : p.nUAV) = int32_t(d.BindPoint);
            p.nCount = p.nSize = int32_t(d.BindCount);
            p.SetKind(bVertex ? 4 : 3);
        }
        else if (d.Type == Plat::d3dInputCBuffer && std::strcmp(d.Name, "QX_GLOBALS_CB__") == 0)
            for (uint32_t v = 0, nVars = r->GetVariableCount(d.Name); v < nVars; ++v)
            {
                Plat::D3DVariableDesc var = {};
                if (!r->GetVariable(d.Name, v, var) || !var.Name)
                    continue;
                ParameterRecord& p = table.Get(StrID(var.Name));
                p.nOffset = int32_t(var.StartOffset);
                p.nSize = int32_t(var.Size);
                // Counts rows over all elements. Elements is 0 for a variable that is no array,
                // hence the 1: a single matrix of 4 rows gives 4, an array of 3 such matrices
                // gives 12.
                p.nCount = int32_t((var.Elements ? var.Elements : 1) * var.Rows);
                // Kind 1 stands for float and is also what an unsupported type ends up with; that
                // case is logged but does not fail the compile.
                int32_t nKind = 1;
                if (var.Type == Plat::d3dVarInt)
                    nKind = 0;
                else if (var.Type == Plat::d3dVarBool)
                    nKind = 2;
                else if (var.Type != Plat::d3dVarFloat)
                    KESH_LOG(g_LogDebug, "Shader %s contains a variable of unsupported type!\n", szSourceName);
                p.SetKind(nKind);
            }
    }
    return true;
}

// Step 11: the version-2 record.
void* WriteRecord(const ParameterTable& table, QxD3D11CompiledShader (&aStages)[nStages],
                  const std::vector<TRenderStatePair>& aPairs, const std::vector<TSamplerStateRecord>& aSamplers,
                  size_t& uSize)
{
    const uint32_t nParams = uint32_t(table.m_aRecords.size());
    uint32_t uNames = 0;
    for (StrID name : table.m_aNames)
        uNames += uint32_t(std::strlen(name.c_str()) + 1);
    uint32_t aOffset[nStages], aSize[nStages];
    // 0x4C is the header of 19 words; each parameter takes 28 bytes, six words of data and one
    // name offset. With two parameters named "a" and "bc" the names start at 76 + 56 = 132 and
    // take 5 bytes, so the first section is at 137; nothing is padded.
    uint32_t uAt = 0x4C + 28 * nParams + uNames;
    for (EStage e : s_aSectionOrder)
    {
        Plat::ID3DBlob* p = aStages[e].m_nStatus == ssCompiled
                                ? (aStages[e].m_pStripped ? aStages[e].m_pStripped : aStages[e].m_pCode)
                                : nullptr;
        // A stage without code still gets an offset, that of whatever follows it, so its size of 0
        // is what marks it as missing.
        aOffset[e] = uAt;
        aSize[e] = p ? uint32_t(p->GetBufferSize()) : 0;
        uAt += aSize[e];
    }
    const uint32_t uStates = uAt, uSamplers = uAt + 8 * uint32_t(aPairs.size());

    RecordWriter w;
    // The header's order differs from the order of the sections: pixel follows vertex, and the
    // other stages come after the state and sampler offsets.
    for (uint32_t u : {2u, nParams, uint32_t(aPairs.size()), uint32_t(aSamplers.size()), aOffset[stVertex],
                       aSize[stVertex], aOffset[stPixel], aSize[stPixel], uStates, uSamplers, aOffset[stHull],
                       aSize[stHull], aOffset[stDomain], aSize[stDomain], aOffset[stGeometry], aSize[stGeometry],
                       aOffset[stCompute], aSize[stCompute], 0u})
        w.U32(u);
    for (const ParameterRecord& p : table.m_aRecords)
        for (int32_t n : {p.nOffset, p.nTexture, p.nUAV, p.nCount, p.nSize, p.nKind})
            w.U32(uint32_t(n));
    uint32_t uName = 0x4C + 28 * nParams;
    for (StrID name : table.m_aNames)
    {
        w.U32(uName);
        uName += uint32_t(std::strlen(name.c_str()) + 1);
    }
    for (StrID name : table.m_aNames)
        w.Bytes(name.c_str(), std::strlen(name.c_str()) + 1);
    // Must walk the sections in the same order as the offset loop above and pick the same blob, or
    // the offsets already written would point at the wrong bytes.
    for (EStage e : s_aSectionOrder)
        if (aSize[e])
        {
            Plat::ID3DBlob* p = aStages[e].m_pStripped ? aStages[e].m_pStripped : aStages[e].m_pCode;
            w.Bytes(p->GetBufferPointer(), aSize[e]);
        }
    for (const TRenderStatePair& p : aPairs)
    {
        w.U32(uint32_t(p.kind));
        w.U32(uint32_t(p.value));
    }
    for (const TSamplerStateRecord& r : aSamplers)
    {
        w.U32(uint32_t(r.unit));
        w.Bytes(r.name, sizeof(r.name));
        w.U32(uint32_t(r.kind));
        w.U32(uint32_t(r.value));
    }
    return w.Detach(uSize);
}

// Waits on the parent of the stage tasks; its Run has nothing to do.
class StageParent final : public Tamb::Task
{
};

} // namespace

int32_t ComposeMacroTable(const ShaderKey& key, TShaderMacro (&aTable)[nMacroTableSize])
{
    TComposeMacro composer(aTable, nMacroTableSize - 2);
    if (!key.ComposeDefines(composer))
        return 0;
    *composer.m_pNext = {nullptr, nullptr};
    // The count includes the terminator, so 3 defines give 4, and 0 is left free to mean failure.
    return int32_t(composer.m_pNext - aTable) + 1;
}

uint32_t GetD3DCompileFlags(int32_t nLevel)
{
    // Bit 0x8, the row-major packing, is in every entry. The level is masked to two bits, so 5 is
    // read as 1.
    static const uint32_t s_aFlags[4] = {0x400C, 0x8, 0xC008, 0x8008};
    return s_aFlags[nLevel & 3];
}

int32_t ShaderInclude::Open(int32_t, const char* szName, const void*, const void** ppData, uint32_t* pSize)
{
    *ppData = nullptr;
    *pSize = 0;
    for (const std::string& sFolder : m_aFolders)
    {
        const std::string sPath = sFolder + "/" + (szName ? szName : "");
        // A path that is too long or does not exist moves the search on to the next folder. Once a
        // file exists, failing to open or read it ends the search with an error, so a later
        // folder's file of the same name is not used instead.
        if (sPath.size() > 511 || !FS::Exists(sPath.c_str()))
            continue;
        Tamb::BlockPtr block;
        if (FS::Open(block, sPath.c_str(), FS::OpenFlagsRead) || !block || block->GetSize() > UINT32_MAX)
            return Plat::nD3DFail;
        const uint32_t uSize = uint32_t(block->GetSize());
        // An empty file still gets one byte, so that a null pointer can only mean a failed
        // allocation.
        void* p = Tamb::MemAlloc(uSize ? uSize : 1);
        if (!p || (uSize && block->Read(0, p, uSize)))
        {
            Tamb::MemFree(p);
            return Plat::nD3DFail;
        }
        *ppData = p;
        *pSize = uSize;
        return Plat::nD3DOk;
    }
    return Plat::nD3DFail;
}

int32_t ShaderInclude::Close(const void* pData)
{
    // Counterpart of Open: the buffer came from MemAlloc and has to go back to the same allocator.
    Tamb::MemFree(const_cast<void*>(pData));
    return 0;
}

bool CompileD3D11Effect(const char* szSource, size_t uLength, const ShaderKey& key, ShaderInclude* pInclude,
                        int32_t nOptions, void** ppRecord, size_t* pRecordSize, const char* szSourceName)
{
    // This table only tests whether the key fits, before a compiler is looked up;
    // CompileD3D11EffectWith composes its own.
    TShaderMacro aMacros[nMacroTableSize];
    if (!ComposeMacroTable(key, aMacros))
        return false;
    Plat::ID3DCompiler* pCompiler = Plat::FindD3DCompiler();
    if (!pCompiler)
    {
        KESH_LOG(g_LogDebug, "Direct3D 11 shader compilation is not available here (%s)\n",
                 szSourceName ? szSourceName : "");
        return false;
    }
    return CompileD3D11EffectWith(*pCompiler, szSource, uLength, key, pInclude, nOptions, ppRecord, pRecordSize,
                                  szSourceName);
}

bool CompileD3D11EffectWith(Plat::ID3DCompiler& compiler, const char* szSource, size_t uLength, const ShaderKey& key,
                            ShaderInclude* pInclude, int32_t nOptions, void** ppRecord, size_t* pRecordSize,
                            const char* szSourceName)
{
    if (!szSourceName)
        szSourceName = "";
    TShaderMacro aTable[nMacroTableSize];
    const int32_t nEntries = ComposeMacroTable(key, aTable);
    if (!nEntries)
        return false;
    Plat::D3DMacro aMacros[nMacroTableSize];
    for (int32_t i = 0; i < nEntries - 1; ++i)
        aMacros[i] = {aTable[i].Name, aTable[i].Definition};
    // Overwrites the slot of the key's terminator. With 3 defines nEntries is 4, so "D3D11" lands
    // at 3, "RENDER_STATE" at 4 and the new terminator at 5. The largest key, 29 defines, puts
    // them at 29, 30 and 31, the last slot of the table.
    aMacros[nEntries - 1] = {"D3D11", ""};
    aMacros[nEntries] = {"RENDER_STATE", ""};
    aMacros[nEntries + 1] = {nullptr, nullptr};

    Plat::ID3DBlob* pText = nullptr;
    Plat::ID3DBlob* pErrors = nullptr;
    const int32_t nPreprocessed =
        compiler.Preprocess(szSource, uLength, szSourceName, aMacros, pInclude, &pText, &pErrors);
    // The texts are copied before the blobs are released; sText is needed again only after all
    // stages have been compiled and reflected.
    const std::string sText = BlobText(pText), sErrors = BlobText(pErrors);
    for (Plat::ID3DBlob* p : {pText, pErrors})
        if (p)
            p->Release();
    if (nPreprocessed != Plat::nD3DOk || !pText)
    {
        KESH_LOG(g_LogDebug, "Shader preprocess failed for %s(%s)\n", szSourceName, KeyText(key).c_str());
        KESH_LOG(g_LogDebug, "Errors: %s\n", sErrors.c_str());
        return false;
    }
    // The stages see the key's macros and "D3D11"; only the state pass above saw RENDER_STATE.
    aMacros[nEntries] = {nullptr, nullptr};

    const CompileArgs args = {&compiler, szSource, uLength, szSourceName, aMacros, &key, pInclude,
                              GetD3DCompileFlags(nOptions & 3)};
    QxD3D11CompiledShader aStages[nStages];
    for (int32_t i = 0; i < nStages; ++i)
    {
        aStages[i].m_pArgs = &args;
        aStages[i].m_szEntry = s_aStages[i].szEntry;
        aStages[i].m_szProfile = s_aStages[i].szProfile;
    }
    if (nOptions & 4)
    {
        StageParent parent;
        Tamb::Task* aDeps[stPixel] = {&aStages[0], &aStages[1], &aStages[2], &aStages[3], &aStages[4]};
        // The first five stages are queued as dependencies of the parent while this thread
        // compiles the pixel stage. The waits below must all complete before the block ends,
        // because the parent, the stages and their arguments live on this stack.
        Tamb::g_CPUTaskQueue.Push(&parent, aDeps, stPixel, true);
        aStages[stPixel].Run();
        Tamb::WaitForTask(&parent);
        for (Tamb::Task* p : aDeps)
            Tamb::WaitForTask(p);
    }
    else
        for (QxD3D11CompiledShader& s : aStages)
            s.Run();

    // A stage that failed to compile is there (its error was reported); only a missing entry
    // point makes it absent.
    auto Present = [&](EStage e) { return aStages[e].m_nStatus != ssAbsent; };
    // An effect needs a vertex or a compute stage, and hull and domain only come as a pair: a
    // pixel stage alone is refused, and so is vertex with hull but no domain.
    if ((!Present(stVertex) && !Present(stCompute)) || Present(stHull) != Present(stDomain))
    {
        KESH_LOG(g_LogDebug, "error: no valid entry point found\n");
        return false;
    }
    // One failed stage rejects the effect even if the others compiled. From here on each stage is
    // either compiled or absent.
    for (const QxD3D11CompiledShader& s : aStages)
        if (s.m_nStatus == ssFailed)
            return false;

    ParameterTable table;
    for (int32_t i = 0; i < nStages; ++i)
        if (Present(EStage(i)) && !ReflectStage(aStages[i], i == stVertex, szSourceName, table))
            return false;

    // Maps the shortened texture names to their registers for the state parser. Register 0 counts
    // as bound; names seen only as a UAV or a variable are left out.
    TextureRegisterMap registers;
    for (size_t i = 0; i < table.m_aRecords.size(); ++i)
        if (table.m_aRecords[i].nTexture >= 0)
            registers[table.m_aNames[i].c_str()] = table.m_aRecords[i].nTexture;
    TRenderStatePair* pPairs = nullptr;
    TSamplerStateRecord* pSamplers = nullptr;
    int32_t nPairs = 0, nSamplers = 0;
    if (!ParseRenderStates(sText.c_str(), &registers, pPairs, nPairs, pSamplers, nSamplers))
        return false;
    const std::vector<TRenderStatePair> aPairs(pPairs, pPairs + nPairs);
    const std::vector<TSamplerStateRecord> aSamplers(pSamplers, pSamplers + nSamplers);
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pSamplers);

    size_t uSize = 0;
    void* pRecord = WriteRecord(table, aStages, aPairs, aSamplers, uSize);
    if (!pRecord)
        return false;
    // A caller that passes no ppRecord still gets the full check and the size; the record is then
    // freed here.
    if (ppRecord)
        *ppRecord = pRecord;
    else
        Tamb::MemFree(pRecord);
    if (pRecordSize)
        *pRecordSize = uSize;
    return true;
}

void ReportEffectCompileErrors(const char* szSourceName, const ShaderKey& key, const char* szErrors)
{
    std::lock_guard<std::mutex> lock(s_ReportLock);
    if (!g_LogDebug.m_bEnabled)
        return;
    auto FullPath = [](const std::string& sName) {
        std::string sPath;
        FS::GetFullPath(("Shaders/" + sName).c_str(), sPath);
        return sPath;
    };
    std::string s = std::string("Cannot compile effect for material \"") + g_szCompileMaterialName + "\": " +
                    szSourceName + KeyText(key);
    if (szErrors)
    {
        s += ":\n";
        const std::string sErrors = szErrors;
        size_t uPos = 0;
        bool bRewritten = false;
        for (;;)
        {
            const size_t uOpen = sErrors.find('(', uPos);
            const size_t uNewline = uOpen == std::string::npos ? uOpen : sErrors.find('\n', uOpen);
            if (uNewline == std::string::npos)
            {
                // Reached when no further "(" with a line end after it is found. A text with no
                // "(" at all gets the source's path put in front once; otherwise the rest is
                // appended unchanged after the loop.
                if (uOpen == std::string::npos && !bRewritten)
                    s += FullPath(szSourceName) + ": ";
                break;
            }
            const std::string sFile = sErrors.substr(uPos, uOpen - uPos);
            std::string sName;
            // The compiler's name for source held in memory ends in "memory", so it is replaced by
            // the source's own name. Other names lose their folders: "C:\tmp\a.fx(12,5): error"
            // becomes the full path of "Shaders/a.fx" followed by "(12,5): error".
            if (sFile.size() > 5 && sFile.ends_with("memory"))
                sName = szSourceName;
            else
            {
                const size_t uSlash = sFile.rfind('\\');
                sName = uSlash == std::string::npos ? sFile : sFile.substr(uSlash + 1);
            }
            s += FullPath(sName) + sErrors.substr(uOpen, uNewline + 1 - uOpen);
            uPos = uNewline + 1;
            bRewritten = true;
        }
        s += sErrors.substr(uPos);
    }
    if (!s.ends_with('\n'))
        s += '\n';
    Debug::LogText(g_LogDebug, s.c_str(), false);
}

} // namespace Vell
