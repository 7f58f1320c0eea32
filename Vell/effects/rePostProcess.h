// Post-processing as the scripts describe it: registers (named images: render targets the
// renderer makes, textures read from files, and the fixed engine images such as the scene colour
// and depth) and stages (full-screen passes reading up to seven registers and writing one or
// two). The game thread stores the description unchanged; the render thread compiles it into
// render targets and effects and replays the stages after the main view of every frame, with
// "#screen" and "#scene" taking turns as the image of the chain. Named predicates switch groups
// of stages on and off, each optionally at a limited rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "platform/thread/plSync.h"

struct lua_State;

namespace Kesh {
class SceneParams;
}

namespace Vell {

class ShaderEffect;

// Stage flag: the pass covers the whole output target, not only the part the main view covers.
inline constexpr int32_t sfFullResolution = 1;

inline constexpr int32_t nPostProcInputs = 7;
inline constexpr int32_t nMaxPostProcPredicates = 32;
// Pairs of (offset, weight) a blur kernel holds at most.
inline constexpr int32_t nMaxBlurPairs = 64;

// Fixed register numbers; script registers follow from 7 in the order of the script's list.
enum EPostProcRegister : int32_t
{
    pprScreen = 0,
    pprScene = 1,
    pprDepth = 2,
    pprGBufferNormal = 3,
    pprGBufferDiffuse = 4,
    pprGBufferRM = 5,
    pprEnvMap = 6,
    nFixedPostProcRegisters = 7,
};

// Register references: a register number, or one of these.
inline constexpr int32_t nPostProcNone = -2;    // "#none" in any case
inline constexpr int32_t nPostProcUnknown = -1; // no register of that name

enum EPostProcRegisterKind : int32_t
{
    pkNone = -1,
    pkRenderTarget = 0,
    pkTexture = 1,
    pkSceneDepth = 2,
    pkGBufferNormal = 3,
    pkGBufferDiffuse = 4,
    pkGBufferRM = 5,
    pkMipTarget = 6,
    pkEnvMap = 7,
};

// One entry of the script's register list, as read.
struct TPostProcRegisterDef
{
    std::string sName;
    std::string sId;
    std::string sSizeMul;
    std::string sFormat;
    std::string sTexture;
    int32_t nSize = 0;
    int32_t nSizeDiv = 0;
    int32_t nMips = 0;
    std::string sClear;
    std::string sClearColor;
};

// One entry of the script's stage list, as read (the shader already filled in from an earlier
// stage when it was empty).
struct TPostProcStageDef
{
    std::string sShader;
    std::string sPredicates;
    std::string sOutput;
    std::string sOutput2;
    std::string sName;
    std::string sResolve;
    std::string sPass;
    std::string sCustom;
    int32_t nFlags = 0;
    std::vector<std::string> aInputs;
};

// A "format" name and its pixel format.
struct TPostProcFormat
{
    const char* szName;
    int32_t nFormat;
};

// The entry of a format name, compared without regard to case; the default entry (format 15)
// for any other name and for an empty one.
const TPostProcFormat* FindPostProcFormat(const std::string& sName);
const TPostProcFormat* GetDefaultPostProcFormat();

struct PostProcRegister
{
    int32_t nKind = pkNone;
    int32_t hHandle = -1;    // render targets (kinds 0 and 6)
    int32_t nTextureId = -1; // texture registers (kind 1)
    StrID id;
    StrID targetName; // "pp_" and the register name (render targets)
    float fSizeMul = 0.0f;
    int32_t nSizeDiv = 0;
    int32_t nFixedSize = 0;
    bool bMipsCurrent = false;
    bool bClearEveryFrame = false;
    float aClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const TPostProcFormat* pFormat = nullptr;
};

struct PostProcStage
{
    int32_t anInputs[nPostProcInputs] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t nOutput = -1;
    int32_t nOutput2 = -1;
    int32_t nResolve = -1;
    ShaderEffect* pEffect = nullptr; // the shader cache's; null: none
    uint32_t uPredicates = 0;        // 0: always
    std::string sName;               // the custom text for a custom stage
    StrID custom;                    // empty for a shader stage
    int32_t nFlags = 0;
};

struct TPredicateRate
{
    int32_t nMaxFps = 0;   // 0: no limit
    int32_t nLastTime = 0; // ms of the renderer's real-time clock
};

// The predicates: indices 0 to 31 in the order names are first used; they never change.
struct PostProcPredicates
{
    std::map<std::string, int32_t> names;
    std::vector<TPredicateRate> aRates;
};

// Every part of post-processing's state, one instance. The definitions and the predicates are
// guarded by the lock; the compiled lists belong to the render thread.
struct TPostProcessing
{
    Plat::CriticalSection lock{1000};
    std::vector<TPostProcRegisterDef> aRegisterDefs;
    std::vector<TPostProcStageDef> aStageDefs;
    PostProcPredicates predicates;
    std::atomic<uint32_t> uEnabled{0}; // bit n: predicate n on

    std::vector<std::string> aRegisterNames;
    std::vector<PostProcRegister> aRegisters;
    std::vector<PostProcStage> aStages;
    // The render targets compilation made (only these are ever destroyed).
    std::vector<int32_t> aOwnedTargets;

    // Single words the two threads write and read without the lock.
    std::atomic<uint8_t> bRebuildRequested{0};
    std::atomic<int32_t> nClearMode{0}; // 0 nothing, 1 the flagged registers, 2 every register
    int32_t nCheckedWidth = 0, nCheckedHeight = 0;
    int32_t hCheckedTarget = -1;
    bool bChecked = false;

    // Execution.
    bool bFrameSeen = false;
    uint32_t uLastFrame = 0;
    uint32_t uActiveMask = 0;
};

TPostProcessing& GetPostProcessing();

// Drops definitions, compiled lists (without releasing targets) and predicates: a fresh start
// (the renderer's tests).
void ForgetPostProcessing();

// ---- description (game thread) -------------------------------------------------------------

// The index of a predicate, created when new; -1 once 32 exist. Takes the lock.
int32_t GetPredicateIndex(const std::string& sName);
// A clear colour text: "(r,g,b,a)" floats, or an integer whose low 32 bits are 0xAARRGGBB.
void ParsePostProcClearColor(const std::string& sText, float aColor[4]);

// The script functions (global) and const.sfFullResolution.
void RegisterPostProcLua(lua_State* L);
// Game thread, once per rendered frame: a change of one of the seven EnablePostProc switches
// calls the script's "PP_Rebuild".
void CheckPostProcRebuild(lua_State* L);

// ---- compilation (render thread) -----------------------------------------------------------

// The register number of a name, nPostProcNone or nPostProcUnknown.
int32_t FindPostProcRegister(const std::string& sName);
// Recompiles when asked, on the first check and when the scene colour target changes size;
// nothing while post-processing or wireframe says no.
void UpdatePostProcessing(int32_t hSceneColor);
void BuildPostProcessing(int32_t hSceneColor);
// At the renderer's (re)start of shaders and materials: forgets the compiled lists and queues
// "PP_Rebuild" for the game thread.
void ResetPostProcessing();
void ShutdownPostProcessing();
void ReleasePostProcTargets();

// ---- execution (render thread) -------------------------------------------------------------

// What a frame's execution reads of the renderer.
struct TPostProcFrame
{
    int32_t hSceneColor = -1;
    int32_t hSceneDepth = -1;
    int32_t ahGBuffer[3] = {-1, -1, -1};
    Tamb::Box mainView;     // the main view's rectangle in the scene colour target
    int32_t nGameTime = 0;  // ms, for scene parameters
    int32_t nRealTime = 0;  // ms, for the rate limits
    uint32_t uFrameCounter = 0;
    Kesh::SceneParams* pParams = nullptr; // the view's; read under its lock
    Tamb::Point mouse;
    uint32_t uMouseButtons = 0;
};

// Before the main view of the first sub-frame: fills the registers the clear mode names.
void ClearPostProcRegisters();
// After the main view: every compiled stage in order.
void RenderPostProcessingStages(const TPostProcFrame& frame);

// The blur kernel of n pairs (n even, at most nMaxBlurPairs): offsets in texels, weights
// summing to 1.
void ComputeBlurKernel(int32_t n, float* pPairs);
// The kernel's pair count for a radius over a target side: min(R, side) compared unsigned,
// rounded up to even, at most nMaxBlurPairs.
int32_t GetBlurPairCount(int32_t nRadius, int32_t nSide);

} // namespace Vell
