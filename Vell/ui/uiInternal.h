// What the UI renderer's files share: the resource table and the atlas, the executor's passes
// and the process-wide state of the cycle. Stays inside Vell/ui.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Vell/assets/vaRectPacker.h"
#include "Vell/ui/uiDrawStream.h"

namespace Vell::UIL {

struct ImageSlot
{
    int32_t nWidth = 0, nHeight = 0;
    int64_t nNode = -1;
    int32_t nTexture = -1;
    uint8_t bMayAtlas = 1;
};

struct GlyphSlot
{
    std::u16string sText;
    int32_t nFontId = -1;
    int32_t nWidth = 0, nHeight = 0;
    std::vector<int64_t> aNodes;
    int32_t nEffect = 0;
    int32_t nEffectSize = 0;
    int32_t anShadowDir[3] = {};
};

struct GlyphRunKey
{
    std::u16string sText;
    int32_t nFontId, nEffect, nP1, nP2;
    bool operator==(const GlyphRunKey&) const = default;
};
struct GlyphRunKeyHash
{
    size_t operator()(const GlyphRunKey& k) const;
};

class ResourceTable
{
public:
    ResourceTable();
    // Unloads the texture of every image slot.
    void Destroy();
    int32_t FindOrAddImageSlot(int32_t nTexture, const char* szName);
    // nMaxUnits: the text room the record has (its text may lack the NUL).
    int32_t FindOrAddGlyphSlot(const GlyphRunRecord& r, size_t nMaxUnits, int32_t p1, int32_t p2);
    bool PackNewSlots();
    bool PackGlyphSlot(size_t nSlot);
    bool PlaceImage(ImageSlot& s);

    std::vector<ImageSlot> aImages;
    std::vector<GlyphSlot> aGlyphs;
    std::unordered_map<int32_t, int32_t> textureMap;
    std::unordered_map<GlyphRunKey, int32_t, GlyphRunKeyHash> glyphMap;
    size_t nPackedImages = 0, nPackedGlyphs = 0;
    RectPacker packer;
    bool bRebuild = false;
};

// The cycle's state: one per process, created by InitRenderer.
struct UIRendererState
{
    // Game thread.
    DrawStream write;
    DrawState writer;
    // Under the stream lock.
    DrawStream pending;
    DrawStream render;
    std::vector<int32_t> aUnloadQueue;
    std::vector<int32_t> aReloadList;
    // Textures made for this render stream's texts too wide for the atlas; they go with it.
    std::vector<int32_t> aOwnTextures;

    std::atomic<uint32_t> uBuildMark{0};
    std::atomic<uint32_t> uRenderMark{0};
    std::atomic<uint32_t> uVideoDestroyCounter{0};
    std::atomic<uint32_t> uBuiltDestroyMark{0};
    std::atomic<uint32_t> uRenderedDestroyMark{0};
    std::atomic<bool> bRebuild{false};
    // The pending stream holds a build: the render thread's look before it takes the lock.
    std::atomic<bool> bHasPending{false};
    bool bResourcesReady = false;       // render thread
    std::atomic<bool> bForceRepack{false}; // set by the scripts, taken by the pre-pass

    // Render thread.
    bool bStarted = false;
    ResourceTable* pResources = nullptr;
    int32_t nAtlasTexture = -1; // texture id of "$UICacheDataTextureId"
    int32_t hAtlas = -1;
    int32_t nAtlasWidth = 0, nAtlasHeight = 0;
    int32_t hVertexFormat = -1;
    int32_t hVertexBuffer = -1;
    uint32_t uVertexCapacity = 0;
    int32_t nExplorationTexture = -1;
    // Written by the pre-pass, read by the build's eviction.
    std::atomic<uint32_t> uRepackMark{0};
    std::atomic<bool> bEverRepacked{false};
    uint32_t uLastEvictionMark = 0; // game thread

    // Image-use table: texture id -> build mark of its last write (game thread).
    std::unordered_map<int32_t, uint32_t> imageUse;
};

UIRendererState& State();

// 24-byte vertex of the UI vertex format.
struct UIVertex
{
    float x, y, u, v, fDesaturation;
    uint32_t uColor;
};
static_assert(sizeof(UIVertex) == 24);

// Resource pre-pass (render thread, after a swap).
void PrepareResources();
void ResolveResources();
void ClearAtlas();
// Forgets the packed counts so that the next pre-pass repacks the atlas.
void ForceAtlasRebuild();
int32_t GetImageCacheUsage();
// Releases the textures made for the texts of the render stream.
void ReleaseOwnTextures();

// The executor.
void ExecuteVertexPass();
void ExecuteDrawPass();
const std::vector<UIVertex>& GetVertices();
// Draw calls of the last draw pass.
int32_t GetLastDrawCount();

// The current render target's size.
void GetTargetSize(int32_t& w, int32_t& h);
// Under the texture lock; 0, 0 for an unknown id.
void GetTextureSizeLocked(int32_t nTexture, int32_t& w, int32_t& h);

// Geometry helpers of the executor.
int32_t SegmentOutcode(float x, float y, const Tamb::Box& clip);
bool ClipSegment(float& x0, float& y0, float& x1, float& y1, const Tamb::Box& clip);
void RotateCorners(float cx, float cy, float fAngle, float* pX, float* pY);

} // namespace Vell::UIL
