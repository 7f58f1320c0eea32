// Objects drawn by code (sphere, circle, orientation, mesh, progress bar, text label) over custom
// data from the input: plain words, words that only look like halves of a text, and texts stored
// as scripts store them; each object is updated over a few frames, drawn through Gr on a
// recording device and its label textures uploaded and released by frame parity. Names stay
// interned for the process (stored texts point at them), so texts are short.
// Input: one byte for the kind, then steps of 6 bytes (what, word, 4 value bytes) where "what"
// also picks texts: a text takes the next length byte and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "Vell/ui/uiFonts.h"
#include "fuzzMemoryFS.h"
#include "lua/lua.h"
#include "objFuzzWorld.h"

namespace {

// Every parameter name answers; values go nowhere.
class AnyProgram final : public Vell::ShaderProgram
{
public:
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        for (size_t i = 0; i < m_aNames.size(); ++i)
            if (m_aNames[i] == name)
                return uint32_t(i + 1);
        m_aNames.push_back(name);
        return uint32_t(m_aNames.size());
    }
    void SetTexture(uint32_t, int32_t) override {}
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t, const void*, int32_t) override {}
    void SetParameterInt(uint32_t, int32_t) override {}
    void SetParameterRows(uint32_t, const void*, int32_t) override {}
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

private:
    std::vector<StrID> m_aNames;
};

class AnyCache final : public Vell::IShaderCache
{
public:
    Vell::ShaderEffect* GetEffect(StrID name, const Vell::ShaderKey& key, bool bCreate) override
    {
        for (Vell::ShaderEffect* p : m_aEffects)
            if (p->m_Name == name && p->m_Key == key)
                return p;
        if (!bCreate)
            return nullptr;
        m_aEffects.push_back(new Vell::ShaderEffect(this, name, key, int32_t(m_aEffects.size())));
        return m_aEffects.back();
    }
    void LoadEffect(Vell::ShaderEffect* p) override
    {
        p->m_bPending = false;
        p->SetProgram(new (Tamb::MemAlloc(sizeof(AnyProgram))) AnyProgram);
    }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return int32_t(m_aEffects.size()); }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<Vell::TEffectDescr>&, int32_t, int32_t) override { return 0; }

private:
    std::vector<Vell::ShaderEffect*> m_aEffects;
};

void* Alloc(void*, void* p, size_t, size_t nNew)
{
    if (nNew == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, nNew);
}

struct World
{
    std::unique_ptr<Kesh::CMap> pMap;
    Kesh::GameObject* pObject = nullptr;
    lua_State* L = nullptr;
    Vell::RecordingRenderDevice* pDevice = nullptr;
    AnyCache cache;
    int32_t nFont = 0;
};
World* s_pWorld = nullptr;

constexpr const char* kClasses[] = {"Drawn"};

void SetWord(Kesh::CustomData& d, int32_t i, uint32_t v, bool bLooksLikeHalf)
{
    d.m_Words[i] = v;
    d.m_uFlags |= 1u << (1 + i);
    if (bLooksLikeHalf)
        d.m_uFlags |= 1u << (13 + i);
    else
        d.m_uFlags &= ~(1u << (13 + i));
}

// As scripts store a text: through the object functions.
void StoreText(lua_State* L, Kesh::GameObject* o, int32_t lo, int32_t hi, const uint8_t* p, size_t n)
{
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "g_CObjectFuncs");
    lua_getfield(L, -1, "SetCustomDataString");
    Kesh::PushGameObject(L, o);
    lua_pushinteger(L, lo);
    lua_pushinteger(L, hi);
    lua_pushlstring(L, reinterpret_cast<const char*>(p), n);
    lua_pcall(L, 4, 0, 0);
    lua_settop(L, nTop);
}

Vell::CodeRenderObj* Make(uint8_t uKind, Kesh::GameObject* o)
{
    switch (uKind % 6)
    {
    case 0: return new Vell::SphereCR(o);
    case 1: return new Vell::CircleCR(o);
    case 2: return new Vell::OrientationCR(o);
    case 3: return new Vell::MeshCR(o);
    case 4: return new Vell::ProgressBarCR(o);
    default: return new Vell::TextCR(o);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    Debug::g_bVerbose = false;
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Drawn", Kesh::cfComponentCustomData | Kesh::cfCodeRenderable, 0);
    s_pWorld = new World;
    s_pWorld->pMap = std::make_unique<Kesh::CMap>(Tamb::Point(3200, 3200, 0));
    Kesh::SetCurrentMapForTests(s_pWorld->pMap.get());
    s_pWorld->pObject = Kesh::CreateGameObject(StrID("Drawn"), Tamb::Point(1000, 1000, 100), 0);
    if (!s_pWorld->pObject || !s_pWorld->pObject->GetCustomData())
        std::abort();
    s_pWorld->L = lua_newstate(&Alloc, nullptr);
    Kesh::RegisterObjectLuaFunctions(s_pWorld->L);
    // The sample font on a file system in memory.
    {
        Tamb::BlockPtr mem;
        Tamb::PoolPtr pool;
        Tamb::FileSystemPtr fs;
        if (Tamb::CreateMemBlock(mem, 4096) || Tamb::CreateBlockPool(pool, mem) || Tamb::CreatePackFS(fs, pool))
            std::abort();
        FS::SetRoot(fs);
    }
    std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<char> font((std::istreambuf_iterator<char>(f)), {});
    Tamb::BlockPtr b;
    FS::CreateDirectory("Fonts");
    if (font.empty() || FS::Open(b, "Fonts/DejaVuSans.ttf", FS::OpenFlagsWriteWhole) || b->SetSize(font.size()) ||
        b->Write(0, font.data(), font.size()))
        std::abort();
    b = nullptr;
    Vell::InitFonts();
    s_pWorld->nFont = int32_t(Vell::GetFontId("DejaVu Sans, 12"));
    // Before the font tables' own destruction (registered after them).
    std::atexit([] { Vell::ReleaseFonts(); });
    // Progress bars register their images (never read here: no reading threads).
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    s_pWorld->pDevice = new Vell::RecordingRenderDevice(Vell::rdtOpenGL, 320, 240);
    s_pWorld->pDevice->Init();
    s_pWorld->pDevice->SetShaderCache(&s_pWorld->cache);
    Vell::g_pRenderDevice = s_pWorld->pDevice;
    Vell::CreateImmediateBuffers();
    Vell::GrInit();
    (void)kClasses;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !s_pWorld)
        return 0;
    Kesh::GameObject* o = s_pWorld->pObject;
    Kesh::CustomData& d = *o->GetCustomData();
    std::memset(d.m_Words, 0, sizeof d.m_Words);
    d.m_uFlags = 0;
    Vell::g_nBuildParity.store(0);
    Vell::g_nRenderParity.store(1);
    Vell::CodeRenderObj* p = Make(data[0], o);
    p->Update(0, 1);
    Matrix4x4 m;
    MatrixIdentity(&m);
    size_t at = 1;
    int32_t nTime = 0, nFrame = 0;
    while (at + 6 <= size && nFrame < 64)
    {
        const uint8_t uWhat = data[at], uWord = data[at + 1] % 12;
        uint32_t v = 0;
        std::memcpy(&v, data + at + 2, 4);
        at += 6;
        switch (uWhat % 8)
        {
        case 0: case 1: case 2: SetWord(d, uWord, v, false); break;
        case 3: SetWord(d, uWord, v, true); break; // a made-up half of a text
        case 4:
        {
            // A stored text at one of the pairs the members read, or at any two words.
            static const int32_t s_aPairs[4][2] = {{0, 10}, {1, 11}, {3, 10}, {0, 1}};
            const size_t n = std::min<size_t>(v & 0xFF, size - at);
            const int32_t* pair = s_aPairs[(v >> 8) % 4];
            StoreText(s_pWorld->L, o, pair[0], pair[1], data + at, n);
            at += n;
            break;
        }
        case 5: SetWord(d, 4, uWhat & 0x80 ? uint32_t(s_pWorld->nFont) : v, false); break;
        default:
        {
            // A frame: update, draw the render parity's picture, swap parities.
            nTime += int32_t(v & 0xFFF);
            p->Update(nTime, uWhat & 0x80 ? 1 : 0);
            p->m_aTransforms[Vell::g_nRenderParity.load() & 1].m_vPos = Vec3{float(int8_t(v >> 16)) * 0.01f, float(int8_t(v >> 24)) * 0.01f, 0.5f};
            Vell::ProcessTextTextures();
            p->Draw(m, 320, 240);
            Vell::g_nBuildParity.store(Vell::g_nBuildParity.load() ^ 1);
            Vell::g_nRenderParity.store(Vell::g_nRenderParity.load() ^ 1);
            ++nFrame;
            break;
        }
        }
    }
    p->Update(nTime + 16, 0);
    p->Draw(m, 320, 240);
    delete p;
    // Every release list served: nothing is left for the next input.
    for (int32_t i = 0; i < 2; ++i)
    {
        Vell::g_nRenderParity.store(i);
        Vell::ProcessTextTextures();
    }
    if (Vell::GetTextCacheStats().nKeys != 0 || Vell::GetTextCacheStats().nPendingUploads != 0)
        std::abort();
    s_pWorld->pDevice->TakeTrace();
    return 0;
}
