// The UI draw stream: a flat byte buffer of fixed-layout records that the registered UI
// renderers append on the game thread and the render thread executes. Every record is a 4-byte
// header (opcode, payload size) and a payload whose size is a multiple of 4; records refer to
// each other by stream offset (-1: none). Records hold pixels, the executor works in 1/256 px.
// The layouts below are the stream format: their sizes and offsets are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Vell {

class ShaderEffect;
class Video;

// A writer of records, run by every build in the order of registration.
class IUILRenderer
{
public:
    virtual void Render() = 0;
    virtual ~IUILRenderer() = default;
};

namespace UIL {

class UILShaderData;

enum class DrawOp : uint16_t
{
    PushClipRect = 3,
    PopClipRect = 4,
    VideoQuad = 5,
    Line = 6,
    LineAntialised = 7,
    MinimapObject = 9,
    SolidRect = 10,
    GlyphRun = 11,
    Image = 12,
    Raw = 100, // copied, never written or executed
    PopModifier = 101,
    Interpolation = 102,
    BlendMode = 103,
    ShaderModifier = 104,
    VideoGamma = 105,
    DynamicPos = 106,
};

constexpr int32_t nNoZ = Tamb::nInvalidZ;
// {0, 0, none, 0, 0, none}.
constexpr Tamb::Box EmptyBox() { return Tamb::Box(); }

#pragma pack(push, 4)
struct RecordHeader
{
    uint16_t uOp;
    uint16_t uSize;
};

struct PushClipRectRecord
{
    Tamb::Box clip;  // 1/256 px
    Tamb::Box saved; // executor
    int32_t nModifierTop;
    int32_t nPrevClip;
    uint8_t bIntersect;
    uint8_t aPad[3];
};

struct VideoQuadRecord
{
    uint64_t uFirstVertex, uVertexCount;
    Video* pVideo;
    Tamb::Box dest; // px
    Tamb::Box src;  // frame texels; min == max: the whole frame
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t aPad[3];
};

struct LineRecord
{
    uint64_t uFirstVertex, uVertexCount;
    Tamb::Box ends; // min = A, max = B, z = width (-1 plain)
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t aPad[3];
};

struct MinimapObjectRecord
{
    uint64_t uFirstVertex, uVertexCount;
    uint64_t uSlot;
    const char* szIcon; // interned name, empty = none
    int32_t nTexture;
    Tamb::Box rect;        // px; z: map half width, half height (world)
    Tamb::Box src;         // texels; z: range, arrow distance
    Tamb::Box transformed; // 1/256 px
    Tamb::Box atlas;
    uint8_t aZero[8];
    int32_t nFlags;
    int32_t nZero;
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t bInAtlas;
    uint8_t aPad[2];
    // Object handles, resolved every frame: a destroyed object reads as gone.
    int32_t hObject; // 0 for the map image
    int32_t nObjectZero;
    int32_t hReference;
    int32_t nReferenceZero;
};

struct SolidRectRecord
{
    uint64_t uFirstVertex, uVertexCount;
    Tamb::Box transformed; // 1/256 px
    float afUV[4];         // atlas units; 0: the white texels
    Tamb::Box dest;        // px
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t aPad[3];
};

struct GlyphRunRecord
{
    uint64_t uFirstVertex, uVertexCount;
    uint64_t uSlot;
    int32_t nTexture; // the atlas, an own texture or -1 (resource pass)
    uint8_t* const* ppPixels; // the rasterizer's pixel pointer; drawable once non-null
    int32_t nWidth, nHeight;
    Tamb::Box* pQuadBegin; // glyph quads (atlas texels) owned by the record
    Tamb::Box* pQuadEnd;
    Tamb::Box* pQuadCapacity;
    Tamb::Box layout; // px
    Tamb::Box unused;
    Tamb::Box transformed; // 1/256 px
    int32_t anCentre[3];
    float fAngle;
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t aPad[3];
    int32_t nFontId;
    int32_t nEffect; // 0x80000000 none, 1 outline, 3 shadow
    int32_t nEffectSize;
    int32_t anShadowDir[3];
    char16_t szText[2]; // NUL-terminated, padded to the record's size
};

struct ImageRecord
{
    uint64_t uFirstVertex, uVertexCount;
    uint64_t uSlot;
    const char* szName; // interned, empty when written from a texture id
    int32_t nTexture;
    Tamb::Box dest; // px
    Tamb::Box src;  // texels
    Tamb::Box transformed;
    Tamb::Box atlas; // in the atlas: its rectangle; else {0, 0, w, h} of the texture
    int32_t anCentre[3];
    float fAngle;
    uint32_t uColor;
    uint8_t uDesaturation;
    uint8_t aPad[3];
    uint8_t bMayAtlas;
    uint8_t bInAtlas;
    uint8_t bFlipX;
    uint8_t bFlipY;
};

// The first fields of every modifier record: 8 bytes that hold no address on this platform
// (records dispatch on their opcode), then the enclosing modifier's offset.
struct ModifierRecordBase
{
    uint8_t aReserved[8];
    int32_t nParent;
};
#pragma pack(pop)

static_assert(sizeof(PushClipRectRecord) == 60);
static_assert(sizeof(VideoQuadRecord) == 80);
static_assert(sizeof(LineRecord) == 48);
static_assert(sizeof(MinimapObjectRecord) == 172);
static_assert(sizeof(SolidRectRecord) == 88);
static_assert(offsetof(GlyphRunRecord, szText) == 188);
static_assert(sizeof(ImageRecord) == 160);
static_assert(offsetof(ImageRecord, atlas) == 108 && offsetof(MinimapObjectRecord, hObject) == 156 && offsetof(MinimapObjectRecord, hReference) == 164);
static_assert(offsetof(ImageRecord, uSlot) == 16 && offsetof(MinimapObjectRecord, uSlot) == 16 && offsetof(GlyphRunRecord, uSlot) == 16);
static_assert(offsetof(GlyphRunRecord, transformed) == 116 && offsetof(GlyphRunRecord, nFontId) == 164);
// The text of a glyph run runs past the declared two units into the rest of the record: it is
// reached through the record's bytes, not by indexing the array.
inline char16_t* GlyphRunText(GlyphRunRecord* r)
{
    return reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(r) + offsetof(GlyphRunRecord, szText));
}
inline const char16_t* GlyphRunText(const GlyphRunRecord* r)
{
    return reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(r) + offsetof(GlyphRunRecord, szText));
}

constexpr uint32_t nInterpolationSize = 84, nShaderModifierSize = 264, nDynamicPosSize = 56;
// Payload sizes of the fixed-size records; 0 for variable ones. Inline: the passes ask it of
// every record.
inline uint32_t GetPayloadSize(DrawOp op)
{
    switch (op)
    {
    case DrawOp::PushClipRect: return 60;
    case DrawOp::PopClipRect:
    case DrawOp::PopModifier:
    case DrawOp::BlendMode:
    case DrawOp::VideoGamma: return 4;
    case DrawOp::VideoQuad: return 80;
    case DrawOp::Line:
    case DrawOp::LineAntialised: return 48;
    case DrawOp::MinimapObject: return 172;
    case DrawOp::SolidRect: return 88;
    case DrawOp::Image: return 160;
    case DrawOp::Interpolation: return nInterpolationSize;
    case DrawOp::ShaderModifier: return nShaderModifierSize;
    case DrawOp::DynamicPos: return nDynamicPosSize;
    default: return 0;
    }
}
// 192 + 4 * floor(n / 2) for a text of n UTF-16 units.
inline uint32_t GlyphRunPayloadSize(size_t nUnits)
{
    return uint32_t(192 + 4 * (nUnits / 2));
}

// A growable byte buffer of records.
class DrawStream
{
public:
    size_t Size() const { return m_Bytes.size(); }
    bool Empty() const { return m_Bytes.empty(); }
    uint8_t* Data() { return m_Bytes.data(); }
    const uint8_t* Data() const { return m_Bytes.data(); }
    size_t Capacity() const { return m_Bytes.capacity(); }
    void Reserve(size_t n) { m_Bytes.reserve(n); }
    // Frees the glyph-quad arrays of its glyph runs, then empties it (capacity kept).
    void Clear();
    // A new record of zero bytes with its header; the payload's offset.
    size_t AppendRaw(DrawOp op, uint32_t uPayloadSize);
    const RecordHeader* HeaderAt(size_t nOffset) const
    {
        return reinterpret_cast<const RecordHeader*>(m_Bytes.data() + nOffset);
    }
    void* PayloadAt(size_t nOffset) { return m_Bytes.data() + nOffset + 4; }
    template <class T>
    T* At(size_t nOffset)
    {
        return static_cast<T*>(PayloadAt(nOffset));
    }
    // Whether walking from 0 reaches this offset (or it is the end).
    bool IsRecordBoundary(size_t nOffset) const;
    // The offset of the record after the one at nOffset.
    size_t Next(size_t nOffset) const { return nOffset + 4 + HeaderAt(nOffset)->uSize; }
    void Swap(DrawStream& other) { m_Bytes.swap(other.m_Bytes); }

private:
    std::vector<uint8_t> m_Bytes;
};

// The state the writer keeps while a build runs and each executor pass keeps while it walks.
struct DrawState
{
    int32_t nModifierTop = -1;
    int32_t nClipTop = -1;
    Tamb::Box clip = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1000000, 1000000));
    int32_t nBlendMode = 1;
    uint32_t uColor = 0xFFFFFFFFu;
    int16_t nVideoGamma = 1000;
    uint8_t uDesaturation = 0;
    uint32_t uFontId = 0xFFFFFFFFu;
    int32_t nClockA = 0, nClockB = 0;
    ShaderEffect* apPrograms[3] = {}; // plain, antialiasing, video (draw pass only)
    UILShaderData* apShaderData[3] = {};
    char szDefines[100] = {};
    Tamb::Box shaderSrc;
    Tamb::Box shaderDest;
    float afShaderParams[4] = {};
    int32_t nDynPosMode = 0;
    int32_t anDynPos[3] = {};
    int32_t anShaderTextures[3] = {-1, -1, -1};

    void Reset();
};

// The font id new writer states start with (set by the font system).
extern uint32_t g_uDefaultFontId;

// ---- the writer (game thread, inside a build) ---------------------------------------------
DrawStream& GetWriteStream();
DrawState& GetWriterState();

// Appenders: a zeroed record with the defaults of its kind; the payload's offset.
size_t AppendPushClipRect();
size_t AppendVideoQuad();
size_t AppendLine(bool bAntialiased);
size_t AppendMinimapObject(uint32_t uSize);
size_t AppendSolidRect();
size_t AppendGlyphRun(uint32_t uSize);
size_t AppendImage(uint32_t uSize);

void WritePushClipRect(const Tamb::Box& box, bool bIntersect);
void WritePopClipRect();
void WriteBlendMode(int32_t nMode);
void WriteSolidRect(const Tamb::Box& box, uint32_t uColor, uint8_t uDesaturation, const float* pUV);
void WriteLine(const Tamb::Point& a, const Tamb::Point& b, uint32_t uColor, uint8_t uDesaturation, int32_t nWidth);
void WriteImage(const char* szName, const Tamb::Box& dest, const Tamb::Box& src, uint32_t uColor,
                uint8_t uDesaturation, float fAngle, int32_t nLoadMode, bool bFlipX, bool bFlipY);
void WriteTextureImage(int32_t nTexture, const Tamb::Box& dest, uint32_t uColor, uint8_t uDesaturation);
void WriteVideoQuad(Video* pVideo, const Tamb::Box& dest, uint8_t uDesaturation, int16_t nGamma);
// Closes the open modifiers above the offset.
void ModifiersSetTop(int32_t nOffset);
// Appends the records [nFrom, nFrom + nLength) of a source: fixed records as they are, images,
// icons and glyph runs through their copies, modifiers rebuilt from their fields; links that
// leave the copied range become -1, links inside it follow the copy.
void CopyStreamRange(const DrawStream& source, size_t nFrom, size_t nLength);

// Colour helpers on 0..255 scales.
void RgbToHsv(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& v);
void HsvToRgb(int32_t h, int32_t s, int32_t v, int32_t& r, int32_t& g, int32_t& b);

// ---- renderers and the cycle ----------------------------------------------------------------
// Under the game lock: a registered renderer gets the new order, else it is appended.
void RegisterRenderer(IUILRenderer* pRenderer, int32_t nOrder);
void UnregisterRenderer(IUILRenderer* pRenderer);
size_t GetRendererCount();
void UnregisterAllRenderers();

uint32_t GetBuildMark();
uint32_t GetRenderMark();
// Stream lock: the pending and render streams, their exchange, the unload and reload queues.
std::mutex& GetStreamLock();
// Under the stream lock.
DrawStream& GetPendingStream();
DrawStream& GetRenderStream();

// Whether every image and text the stream names can be drawn.
bool IsStreamReady(DrawStream& stream);

// The video service's destroy counter and the destroy mark of the stream being drawn. Counting
// one more destroyed video asks for a new build and gives the counter's new value.
uint32_t CountVideoDestroyed();
uint32_t GetRenderedDestroyMark();

// Modifier behaviour, filled in by the modifier code; null entries make a modifier a plain
// scope (Enter: nothing; Leave: the top becomes its parent).
struct ModifierRun;
struct ModifierHooks
{
    void (*pfnEnter)(DrawOp op, uint8_t* pRecord, DrawState& state, DrawStream& stream) = nullptr;
    void (*pfnLeave)(DrawOp op, uint8_t* pRecord, DrawState& state) = nullptr;
    // Per drawing record in the vertex pass: colour, desaturation, destination, clip and
    // rotation through the enclosing modifiers; false hides the record.
    bool (*pfnApply)(DrawState& state, DrawStream& stream, uint32_t& uColor, uint8_t& uDesaturation, Tamb::Box& dest,
                     Tamb::Box& clip, Tamb::Point* pCentre, float* pAngle, Tamb::Box* pSrc) = nullptr;
    // What pfnApply does to the image records of the run under the current modifiers, where it
    // can be said for the whole run (ModifierRun); false where each record takes pfnApply.
    bool (*pfnRun)(const DrawState& state, DrawStream& stream, ModifierRun& run) = nullptr;
};
extern ModifierHooks g_ModifierHooks;

// Enter or Leave of the modifier record at an offset; Leave makes its parent the top and
// returns the record's opcode.
void EnterModifierAt(DrawStream& stream, int32_t nOffset, DrawState& state);
DrawOp LeaveModifierAt(DrawStream& stream, int32_t nOffset, DrawState& state);

} // namespace UIL
} // namespace Vell
