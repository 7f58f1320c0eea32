// The OpenGL 4.5 core device: resources in the shared handle table, an offscreen back buffer
// shown flipped on Present, shadows of the fixed-function state so that GL hears only of
// changes, a cache of framebuffers keyed by the render-target bindings, and draws, clears, fills,
// blits and resolves. Everything reaches GL through g_GL.
#include "Vell/opengl/reRenderDevice-gl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Kesh/input/inWindow.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reResourceTable.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "platform/gl/plGLContext.h"

// Extension values the core header leaves out.
#define KESH_GL_COMPRESSED_RGBA_S3TC_DXT1 0x83F1
#define KESH_GL_COMPRESSED_RGBA_S3TC_DXT3 0x83F2
#define KESH_GL_COMPRESSED_RGBA_S3TC_DXT5 0x83F3
#define KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1 0x8C4D
#define KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3 0x8C4E
#define KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5 0x8C4F
#define KESH_GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#define KESH_GL_TEXTURE_SRGB_DECODE 0x8A48
#define KESH_GL_DECODE 0x8A49
#define KESH_GL_SKIP_DECODE 0x8A4A

namespace Vell {

namespace {

// Properties of a format that the code branches on. gffCompare makes a sampled depth texture
// return the result of a comparison, gffStencil picks the combined depth-stencil attachment point,
// and gffCompressed turns sizes and pitches into whole 4 x 4 blocks.
enum EGLFormatFlags : uint8_t
{
    gffCompare = 0x1,
    gffDepth = 0x4,
    gffStencil = 0x8,
    gffCompressed = 0x10,
};

// One row of the format table: the engine's format number, and what GL needs to store and to
// transfer it. Transfers use ePixelFormat with eType, storage uses Internal() or eSRGB. uBits
// counts bits per texel, so a 4-bit compressed format has blocks of 8 bytes and an 8-bit one
// blocks of 16.
struct GLFormat
{
    int32_t nId;
    GLenum ePixelFormat; // compressed formats: the internal format
    GLenum eType;        // 0 for compressed formats
    GLenum eInternal;    // 0 for compressed formats
    GLenum eSRGB;        // 0: none
    uint8_t uBits;
    uint8_t uBlockW, uBlockH;
    uint8_t uFlags;

    // The linear storage format. Compressed rows leave eInternal at 0 and keep their format in
    // ePixelFormat, so storage calls must come through here rather than read either field
    // directly.
    GLenum Internal() const { return eInternal ? eInternal : ePixelFormat; }
    bool IsCompressed() const { return uFlags & gffCompressed; }
    bool IsDepth() const { return uFlags & gffDepth; }
    bool HasStencil() const { return uFlags & gffStencil; }
    // Meaningful for uncompressed formats only: a 4-bit compressed format gives 4 / 8 = 0 here,
    // which must not be used as a divisor. PackedPitch covers both sorts.
    uint32_t BytesPerPixel() const { return uBits / 8u; }
};

// Textures keep pointers into this table for as long as they live. The order of the rows has no
// effect, as FindFormat compares ids and each id occurs once. Formats 29 and 31 are stored just
// like 25 and 27 and differ in the comparison flag alone.
const GLFormat s_aFormats[] = {
    {15, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_R11F_G11F_B10F, 0, 32, 1, 1, 0},
    {3, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, GL_SRGB8_ALPHA8, 32, 1, 1, 0},
    {4, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB5, 0, 16, 1, 1, 0},
    {5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RGB5_A1, 0, 16, 1, 1, 0},
    {8, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, 32, 1, 1, 0},
    {9, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGB8, GL_SRGB8, 32, 1, 1, 0},
    {12, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, 16, 1, 1, 0},
    {44, GL_RG_INTEGER, GL_UNSIGNED_INT, GL_RG32UI, 0, 64, 1, 1, 0},
    {18, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 0, 64, 1, 1, 0},
    {11, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, 8, 1, 1, 0},
    {34, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_R8UI, 0, 8, 1, 1, 0},
    {48, GL_RED_INTEGER, GL_UNSIGNED_INT, GL_R32UI, 0, 32, 1, 1, 0},
    {46, GL_RGBA_INTEGER, GL_UNSIGNED_INT, GL_RGBA32UI, 0, 128, 1, 1, 0},
    {25, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, 16, 1, 1, gffDepth},
    {27, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, 32, 1, 1, gffDepth | gffStencil},
    {29, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, 16, 1, 1, gffCompare | gffDepth},
    {31, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, 32, 1, 1, gffCompare | gffDepth | gffStencil},
    {16, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI, 0, 16, 1, 1, 0},
    {19, GL_RED, GL_HALF_FLOAT, GL_R16F, 0, 16, 1, 1, 0},
    {20, GL_RG, GL_HALF_FLOAT, GL_RG16F, 0, 32, 1, 1, 0},
    {21, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F, 0, 64, 1, 1, 0},
    {22, GL_RED, GL_FLOAT, GL_R32F, 0, 32, 1, 1, 0},
    {23, GL_RG, GL_FLOAT, GL_RG32F, 0, 64, 1, 1, 0},
    {24, GL_RGBA, GL_FLOAT, GL_RGBA32F, 0, 128, 1, 1, 0},
    {41, GL_COMPRESSED_RED_RGTC1, 0, 0, 0, 4, 4, 4, gffCompressed},
    {42, GL_COMPRESSED_RG_RGTC2, 0, 0, 0, 8, 4, 4, gffCompressed},
    {0, KESH_GL_COMPRESSED_RGBA_S3TC_DXT1, 0, 0, KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1, 4, 4, 4, gffCompressed},
    {1, KESH_GL_COMPRESSED_RGBA_S3TC_DXT3, 0, 0, KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3, 8, 4, 4, gffCompressed},
    {2, KESH_GL_COMPRESSED_RGBA_S3TC_DXT5, 0, 0, KESH_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, 8, 4, 4, gffCompressed},
    {39, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 0, 0, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 8, 4, 4, gffCompressed},
    {38, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, 0, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 8, 4, 4, gffCompressed},
    {40, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, 8, 4, 4, gffCompressed},
};

// A mip chain in one immutable allocation. Placed level by level, Mesa's llvmpipe holds about
// 1.75 times the chain for every texture with levels; one level alone costs the same either way,
// so single images keep the level path (and its error names). False: the caller places levels.
bool AllocateMipChain(GLenum eTarget, int32_t nMips, GLenum eInternal, int32_t w, int32_t h, int32_t nDepth)
{
    // With one level the caller's own level loop does the work, so false here is no failure.
    if (nMips <= 1)
        return false;
    if (eTarget == GL_TEXTURE_2D || eTarget == GL_TEXTURE_CUBE_MAP)
    {
        if (!g_GL.glTexStorage2D)
            return false;
        g_GL.glTexStorage2D(eTarget, nMips, eInternal, w, h);
    }
    else
        g_GL.glTexStorage3D(eTarget, nMips, eInternal, w, h, nDepth);
    // The storage is now immutable: its levels can be filled but no longer be specified again. A
    // caller that gets true must therefore skip its glTexImage loop, whose calls GL would refuse.
    return true;
}

// Looks a format up by the engine's number, or gives null for an unknown one. The creation
// functions turn that null into the handle -1 before they make any GL object.
const GLFormat* FindFormat(int32_t nId)
{
    for (const GLFormat& f : s_aFormats)
        if (f.nId == nId)
            return &f;
    return nullptr;
}

// Bytes of one level of a compressed format.
uint32_t CompressedLevelSize(const GLFormat& f, int32_t w, int32_t h)
{
    // Both sides are rounded up to whole blocks. A level of 10 x 6 counts as 12 x 8 = 96 texels,
    // which is 96 bytes at 8 bits per texel and 48 at 4. A 1 x 1 level at the end of a mip chain
    // still takes one whole block, 16 or 8 bytes.
    const uint32_t u = uint32_t((w + 3) & ~3) * uint32_t((h + 3) & ~3);
    return f.uBits == 4 ? u / 2 : u;
}

// Row pitch of a width: whole blocks for compressed formats.
uint32_t PackedPitch(const GLFormat& f, int32_t w)
{
    // This is the pitch of a row of blocks, not of a row of texels. For a width of 10 at 4 bits it
    // is 3 blocks: 3 * 4 * 4 / 8 = 6, times 4 rows of texels, gives 24 bytes, or 3 blocks of 8.
    if (f.IsCompressed())
        return uint32_t((w + 3) / 4) * 4u * f.uBits / 8u * 4u;
    return uint32_t(w) * f.BytesPerPixel();
}

// Turns a multisample mode into samples per pixel. Several modes share a count (3, 4 and 5 all
// give 4), so the mode cannot be won back from the count, and textures store the mode. Mode 0 and
// unknown modes mean one sample, that is, no multisampling.
int32_t SampleCount(int32_t nMode)
{
    switch (nMode)
    {
    case 1:
    case 2: return 2;
    case 3:
    case 4:
    case 5: return 4;
    case 6:
    case 7: return 8;
    default: return 1;
    }
}

// The position in the array is the engine's number for the comparison. An unknown number, the -1
// of an unset shadow included, falls back to GL_NEVER.
GLenum GLCompare(int32_t n)
{
    static const GLenum a[] = {GL_ALWAYS, GL_NEVER, GL_EQUAL, GL_NOTEQUAL, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL};
    return n >= 0 && n < 8 ? a[n] : GL_NEVER;
}

// Same scheme as GLCompare, falling back to GL_KEEP, which leaves the stencil buffer as it is. In
// this order 4 and 5 are the wrapping steps and 6 and 7 the saturating ones.
GLenum GLStencilOp(int32_t n)
{
    static const GLenum a[] = {GL_ZERO, GL_KEEP, GL_REPLACE, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP, GL_INCR, GL_DECR};
    return n >= 0 && n < 8 ? a[n] : GL_KEEP;
}

// Maps the five-bit factor fields of a blend word. The field can hold 0 to 31 but only 0 to 14
// have a factor; the rest become GL_ZERO.
GLenum GLBlendFactor(uint32_t n)
{
    static const GLenum a[] = {GL_ZERO,
                               GL_ONE,
                               GL_SRC_COLOR,
                               GL_ONE_MINUS_SRC_COLOR,
                               GL_DST_COLOR,
                               GL_ONE_MINUS_DST_COLOR,
                               GL_SRC_ALPHA,
                               GL_ONE_MINUS_SRC_ALPHA,
                               GL_DST_ALPHA,
                               GL_ONE_MINUS_DST_ALPHA,
                               GL_CONSTANT_COLOR,
                               GL_ONE_MINUS_CONSTANT_COLOR,
                               GL_CONSTANT_ALPHA,
                               GL_ONE_MINUS_CONSTANT_ALPHA,
                               GL_SRC_ALPHA_SATURATE};
    return n < 15 ? a[n] : GL_ZERO;
}

// Maps the four-bit operation fields of a blend word. A field value of 5 or more blends by plain
// addition.
GLenum GLBlendOp(uint32_t n)
{
    static const GLenum a[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return n < 5 ? a[n] : GL_FUNC_ADD;
}

GLenum GLPrimitive(int32_t n)
{
    static const GLenum a[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_LINE_STRIP, GL_POINTS};
    return n >= 0 && n < 5 ? a[n] : GL_TRIANGLES;
}

// Wrap and mirror have their own GL modes; whatever else is asked for clamps to the edge texels.
GLenum GLAddress(int32_t n)
{
    return n == amWrap ? GL_REPEAT : n == amMirror ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE;
}

// Integer textures need special care in two places: they can be sampled with nearest filtering
// only, and they are cleared through the unsigned-integer call rather than the float one.
bool IsIntegerFormat(const GLFormat& f)
{
    return f.ePixelFormat == GL_RED_INTEGER || f.ePixelFormat == GL_RG_INTEGER || f.ePixelFormat == GL_RGBA_INTEGER;
}

// Splits one engine filter into GL's minifying and magnifying halves. Mipmapping exists on the
// minifying side alone, so filters 2 to 5 differ from 0 and 1 only there. Filters 4 and 5 give the
// same pair; anisotropy is a separate parameter that ApplyTexturesAndBlend sets.
void GLFilter(int32_t n, GLenum& eMin, GLenum& eMag)
{
    switch (n)
    {
    case 1: eMin = GL_LINEAR, eMag = GL_LINEAR; break;
    case 2: eMin = GL_NEAREST_MIPMAP_NEAREST, eMag = GL_NEAREST; break;
    case 3: eMin = GL_LINEAR_MIPMAP_NEAREST, eMag = GL_LINEAR; break;
    case 4:
    case 5: eMin = GL_LINEAR_MIPMAP_LINEAR, eMag = GL_LINEAR; break;
    default: eMin = GL_NEAREST, eMag = GL_NEAREST; break;
    }
}

// Bytes of one index: size code 0 is 8 bits, 2 is 32 bits, and any other code, the unset -1
// included, is 16 bits. IndexType has to make the same choice, or DrawIndexed would compute its
// offset for one width and read with another.
uint32_t IndexBytes(int32_t nSize)
{
    return nSize == 0 ? 1u : nSize == 2 ? 4u : 2u;
}

GLenum IndexType(int32_t nSize)
{
    return nSize == 0 ? GL_UNSIGNED_BYTE : nSize == 2 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

// Blend word fields.
constexpr uint32_t bwAlphaSrcShift = 0, bwColorSrcShift = 5, bwAlphaDstShift = 10, bwColorDstShift = 15;
// Layout of a blend word, from the low bit: alpha source 0 to 4, colour source 5 to 9, alpha
// destination 10 to 14, colour destination 15 to 19, alpha operation 20 to 23, colour operation 24
// to 27, enable 28. The top three bits are no state of their own; they note which group has
// changed since it was last sent.
constexpr uint32_t bwAlphaOpShift = 20, bwColorOpShift = 24;
constexpr uint32_t bwFactors = 0x000FFFFFu, bwOps = 0x0FF00000u, bwEnable = 1u << 28;
constexpr uint32_t bwEnableChanged = 1u << 29, bwOpChanged = 1u << 30, bwFactorsChanged = 1u << 31;
// These bits must be left out when two targets' words are compared: two targets may hold the same
// state and differ only in whether it has been sent.
constexpr uint32_t bwChanges = bwEnableChanged | bwOpChanged | bwFactorsChanged;

uint32_t Field(uint32_t uWord, uint32_t uShift, uint32_t uMask)
{
    return (uWord >> uShift) & uMask;
}

// One mip level (and cube face) of a texture: its mapping and its two framebuffers.
struct GLLevel
{
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t uMapFlags = 0;
    uint8_t* pBlock = nullptr;
    int32_t nPitch = 0;
    GLuint uReadFbo = 0;
    GLuint uDrawFbo = 0;
};

// Record behind texture and render-target handles. The GL names that are set tell the storage: a
// texture, a renderbuffer alone for targets that are not sampled and for the back buffer, or a
// pack buffer alone for staging textures. The sampling fields are a cache of what the GL object
// holds, because this device sets filter and addressing on textures rather than on sampler
// objects.
struct GLTexture
{
    int32_t nWidth = 0, nHeight = 0, nDepth = 1, nLayers = 1, nMips = 1;
    const GLFormat* pFormat = nullptr;
    uint32_t uFlags = 0; // bit 0: the back buffer
    GLuint uTexture = 0;
    GLuint uRenderbuffer = 0;
    GLuint uResolved = 0; // single-sample copy
    GLuint uPackBuffer = 0;
    StrID name;
    GLenum eTarget = GL_TEXTURE_2D;
    GLenum eInternal = 0;
    // Sampling state last given to the GL texture (-1: unknown).
    int32_t nFilter = -1;
    float fAnisotropy = -1.0f;
    float fLodBias = -1e30f;
    int32_t nWrapS = -1, nWrapT = -1;
    int32_t nDecode = -1;
    bool bBufferBacked = false;
    int32_t nMsaa = 0;
    int32_t nTargetFlags = 0; // render targets: the descriptor's flags
    // Framebuffers for whole-image copies, made on first use by BindCopyFramebuffer and deleted by
    // ReleaseTexture. They are kept apart from the per-level ones in aLevels.
    GLuint aCopyFbo[5] = {};
    std::vector<GLLevel> aLevels; // mip x faces

    int32_t Faces() const { return eTarget == GL_TEXTURE_CUBE_MAP ? 6 : 1; }
    GLLevel* Level(int32_t nMip, int32_t nFace)
    {
        // Cube maps have six entries per mip, so mip 2 of face 3 is entry 2 * 6 + 3 = 15. For
        // other textures the layer is ignored: all layers of an array share one entry per mip, and
        // so one mapping and one pair of framebuffers. A level past the end gives null.
        const size_t i = size_t(nMip) * size_t(Faces()) + size_t(Faces() == 6 ? nFace : 0);
        return nMip >= 0 && i < aLevels.size() ? &aLevels[i] : nullptr;
    }
    int32_t Samples() const { return SampleCount(nMsaa); }
};

struct GLBuffer
{
    GLuint uBuffer = 0;
    uint32_t uSize = 0;
    uint32_t uFlags = 0;
};

// A uniform buffer holding several copies of one block, used as a ring so that an upload need not
// overwrite data that queued draws still read. uElement is the size of one aligned copy and
// uOffset the copy in use. The copies written since uStretchStart form a stretch, and each
// finished stretch gets a fence that tells when the GPU has passed it.
struct GLConstantBuffer
{
    uint32_t uElement = 0;
    uint32_t uOffset = 0;
    uint32_t uTotal = 0;
    // The slot the buffer was last bound to, or -1. An upload moves the data to another offset, so
    // it has to bind the new range there again.
    int32_t nSlot = -1;
    GLuint uBuffer = 0;
    uint8_t* pPersistent = nullptr;
    uint32_t uStretchStart = 0;
    int32_t nFenceFrame = 0;
    int32_t nUploads = 0;
    // Fence of a finished stretch and the offset at which that stretch began. There are three
    // places, filled in turn at nWrite; nWait is the oldest one not yet waited for.
    struct
    {
        GLsync fence = nullptr;
        uint32_t uOffset = 0;
    } aFences[3];
    int32_t nWrite = 0;
    int32_t nWait = 0;
    int32_t nFencesPlaced = 0;
};

struct GLVertexFormat
{
    int32_t nCount = 0;
    VertexElement aElements[nMaxVertexElements] = {};
};

// The framebuffer cache key: colour handles, layers and mips, depth handle and layer.
struct FramebufferKey
{
    // Layout: 0 to 2 colour handles, 3 to 5 their layers, 6 to 8 their mips, 9 the depth handle,
    // 10 the depth layer. DeleteFramebuffersUsing reads these positions directly, so a change of
    // layout has to be made there too.
    int32_t aValues[11];
    // Compares the first ten values and so skips the depth layer, just as the hash does. The two
    // must agree on this, or equal keys could land in different buckets.
    bool operator==(const FramebufferKey& o) const { return std::memcmp(aValues, o.aValues, 10 * 4) == 0; }
};
struct FramebufferKeyHash
{
    size_t operator()(const FramebufferKey& k) const
    {
        // The depth layer is left out so that keys differing only there share one framebuffer.
        size_t h = 1469598103934665603ull;
        for (int i = 0; i < 10; ++i)
            h = (h ^ uint32_t(k.aValues[i])) * 1099511628211ull;
        return h;
    }
};

// Work put off until the next draw or clear that needs it. dirtyTextures stands for more than its
// name: together with dirtyColorMasks it also makes ApplyTexturesAndBlend send the whole blend
// state again.
constexpr uint32_t dirtyVertexInput = 0x1, dirtyFramebuffer = 0x2, dirtyColorMasks = 0x4, dirtyTextures = 0x8;
// Five seconds in nanoseconds, the longest a single fence wait may take before the code goes on
// regardless.
constexpr uint64_t uFenceTimeoutNs = 5000000000ull;
// The name the back buffer is entered under, by which FindRenderTarget can find it.
const char* const s_szBackbufferName = "display";

// What the caller wants of one texture unit, next to what is bound there. The wishes reach GL only
// when ApplyTexturesAndBlend copies them to the bound texture, so they survive a change of texture
// and apply to the next one as well.
struct TextureUnit
{
    int32_t hBound = -1;
    int32_t nFilter = sfiTrilinear;
    float fAnisotropy = 1.0f;
    float fLodBias = 0.0f;
    int32_t nAddressS = amWrap, nAddressT = amWrap, nAddressR = amWrap;
    // The GL target that holds a texture on this unit, or 0 for none. A unit has a separate
    // binding for each target, so BindUnit needs this to empty the old one when the kind of
    // texture changes.
    GLenum eTarget = 0;
    uint32_t uFlags = 0; // bit 0: read through the sRGB view
};

// Shadow of one face's stencil state. -1 means that the GL value is unknown, and since -1 also
// means "keep" in the setters, an unknown value stays unknown until a real one is given.
struct StencilFace
{
    int32_t nFunc = -1, nRef = -1, nReadMask = -1, nFail = -1, nDepthFail = -1, nPass = -1, nWriteMask = -1;
};

// The surface whose entry points the table is being filled from.
Plat::GLSurface* s_pLookupSurface = nullptr;

const char* GLErrorName(GLenum e)
{
    switch (e)
    {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "GL error";
    }
}

// The device behind the RenderDevice interface. Setters mostly compare with a shadow and either
// call GL at once or set a dirty bit; PrepareDrawCall then applies framebuffer, textures and
// blending, and the draw itself the vertex input. Code in here that changes GL directly must
// restore it from the shadow or set the matching dirty bit, since an equal value set later would
// otherwise be skipped.
class GLDevice final : public GLRenderDevice
{
public:
    ~GLDevice() override;

    // The additions of this device.
    void SetSurface(Plat::GLSurface* pSurface) override
    {
        // The first surface given stays. It has to arrive before Init, which makes a surface of
        // its own from the main window when there is none. The device deletes only the surface it
        // made itself.
        if (!m_pSurface)
            m_pSurface = pSurface;
    }
    // The render thread is the one that called Init; before a successful Init no thread counts as
    // it.
    bool IsRenderThread() const override { return m_bStarted && std::this_thread::get_id() == m_RenderThread; }
    int32_t GetFrameCount() const override { return m_nFrame; }
    bool GetResourceInfo(int32_t hResource, TGLResourceInfo& info) const override;

    int32_t GetDeviceType() override { return rdtOpenGL; }
    bool Init() override;
    int32_t GetShaderModel() override { return 450; }
    bool IsMultisampleModeSupported(int32_t nMode) override;
    void SetShaderCache(IShaderCache* pCache) override { m_pShaderCache = pCache; }
    IShaderCache* GetShaderCache() override { return m_pShaderCache; }
    void Present(bool bFlush) override;
    void ServeWhileFrameFinishes();
    void SetVSync(bool) override {}
    bool GetVSync() override { return false; }
    bool UpdateBackbufferSize() override;
    void ResolveRenderTarget(int32_t hDest, int32_t hSource) override;
    int32_t CreateConstantBuffer(uint32_t uSize, int32_t nCopies) override;
    int32_t CreateTexture2D(int32_t nWidth, int32_t nHeight, int32_t nLayers, int32_t nMips, int32_t nFormat,
                            uint32_t uFlags, const char* szDebugName) override;
    int32_t CreateTextureCube(int32_t nEdge, int32_t nMips, int32_t nFormat, uint32_t uFlags,
                              const char* szDebugName) override;
    int32_t CreateTexture3D(int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nMips, int32_t nFormat,
                            uint32_t uFlags, const char* szDebugName) override;
    int32_t CreateVertexBuffer(uint32_t uSize, uint32_t uFlags) override { return CreateBuffer(rkVertexBuffer, uSize, uFlags); }
    int32_t CreateIndexBuffer(uint32_t uSize, uint32_t uFlags) override { return CreateBuffer(rkIndexBuffer, uSize, uFlags); }
    int32_t CreateVertexFormat(int32_t nCount, const VertexElement* pElements) override;
    void DestroyOcclusionQuery(TOcclusionQuery* pQuery) override;
    void DestroyGpuTimer(TGpuTimer* pTimer) override;
    void DestroyResource(int32_t hResource) override;
    int32_t GetResourceKind(int32_t hResource) override { return m_Table.GetKind(hResource); }
    int32_t GetBackbuffer() override { return m_hBackbuffer; }
    bool IsFormatSupported(int32_t nFormat, uint32_t uUsage) override;
    void GetResourceDesc(int32_t hResource, TResourceDesc& desc) override;
    void UploadConstantBuffer(int32_t hBuffer, uint32_t uSize, const void* pData) override;
    void GenerateMips(int32_t hResource) override;
    void WriteBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, const void* pData) override;
    void MapBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, void*& pData) override;
    void UnmapBuffer(int32_t hBuffer) override;
    void UpdateImage(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                     int32_t nHeight, int32_t nPitch, const void* pData) override;
    void UpdateSubresource(int32_t hTexture, int32_t nSubresource, int32_t x, int32_t y, int32_t z, int32_t nWidth,
                           int32_t nHeight, int32_t nDepth, int32_t nRowPitch, int32_t nSlicePitch,
                           const void* pData) override;
    void ReadImage(int32_t hResource, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                   int32_t nHeight, int32_t nPitch, void* pDest) override;
    void MapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                    int32_t nHeight, uint32_t uMapFlags, int32_t& nPitch, void*& pData) override;
    void UnmapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer) override;
    void Blit(int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t nDestX, int32_t nDestY, int32_t nDestWidth,
              int32_t nDestHeight, int32_t hSource, int32_t nSourceMip, int32_t nSourceLayer, int32_t nSourceX,
              int32_t nSourceY, int32_t nSourceWidth, int32_t nSourceHeight, int32_t nFilter) override;
    void Fill(int32_t hResource, int32_t nMip, int32_t nLayer, float fR, float fG, float fB, float fA) override;
    void ClearColor(int32_t nTarget, uint32_t uColor) override;
    void ClearDepth(float fDepth, int32_t nStencil) override;
    void Draw(int32_t nPrimitive, int32_t nVertexCount, int32_t nFirstVertex) override;
    void DrawIndexed(int32_t nPrimitive, int32_t nIndexCount, int32_t nFirstIndex, int32_t nBaseVertex,
                     int32_t nInstances, bool bApplyInput) override;
    void Dispatch(const uint32_t& uGroupsX, const uint32_t& uGroupsY, const uint32_t& uGroupsZ) override;
    void SetConstantBuffers(int32_t nSlot, int32_t hBuffer, uint32_t uStages) override;
    void SetVertexFormat(int32_t hFormat) override;
    void SetIndexBuffer(int32_t hBuffer, int32_t nIndexSize) override;
    void SetVertexBuffers(int32_t nStream, int32_t hBuffer, uint32_t uOffset, uint32_t uStride) override;
    void SetSamplerFilter(int32_t nSlot, int32_t nFilter) override;
    void SetSamplerAddressMode(int32_t nSlot, int32_t nU, int32_t nV, int32_t nW) override;
    void SetSamplerParam(int32_t nSlot, int32_t nParam, const void* pValue) override;
    void SetShaderResources(int32_t nSlot, int32_t hResource, uint32_t uStages) override;
    void SetUAVs(int32_t nSlot, int32_t hResource, int32_t nMip) override;
    void SetViewport(const Tamb::Box& box) override;
    void SetDepthRange(float fMin, float fMax) override;
    void SetScissor(int32_t nEnable, const Tamb::Box* pBox) override;
    void SetDepthState(int32_t nEnable, int32_t nCompare, int32_t nWrite) override;
    void SetStencilState(int32_t nEnable, int32_t nCompare, int32_t nRef, int32_t nReadMask, int32_t nWriteMask,
                         int32_t nFail, int32_t nDepthFail, int32_t nPass, int32_t nFaces) override;
    void SetBlendState(int32_t nTarget, int32_t nEnable, int32_t nSource, int32_t nDest, int32_t nOp,
                       int32_t nChannels) override;
    void SetBlendFactor(const float* pColor) override;
    void SetBlendFactorPacked(uint32_t uColor) override;
    void SetAlphaToCoverage(int32_t) override {}
    void SetColorWriteMask(int32_t nTarget, int32_t nMask) override;
    void SetDepthBias(float fConstant, float fSlope) override;
    void SetCullMode(int32_t nMode) override;
    void SetRenderParam(int32_t nParam, int32_t nValue) override;
    void SetRasterParamVector(const float*) override {}
    void InvalidateStateCache() override;
    int32_t GetRenderTarget(int32_t nIndex) override;
    void GetViewport(Tamb::Box& box) override;
    void GetDepthRange(float& fMin, float& fMax) override
    {
        fMin = m_fDepthNear;
        fMax = m_fDepthFar;
    }
    void SetWireframeEnabled(bool bOn) override { m_bWireframeEnabled = bOn; }
    bool IsWireframeEnabled() override { return m_bWireframeEnabled; }
    // Wireframe shows only if it has been enabled as well. Turning the enable flag off does not
    // change the polygon mode by itself; that happens at the next call here.
    void SetWireframe(bool bOn) override { SetPolygonMode(bOn && m_bWireframeEnabled ? 1 : 0); }
    void SetAnisotropy(int32_t nPreset) override;
    float SetMipLodBias(float fBias) override;
    void SelectAlternateTargetViews(bool) override {}
    const char* GetGpuName() override { return m_sGpu.c_str(); }
    const char* GetDriverVersion() override { return m_sDriver.c_str(); }
    const char* GetDriverPackageVersion() override { return "N/A"; }
    int32_t CreateRenderTarget(const TRenderTargetDesc& desc) override;
    void SetRenderTarget(int32_t nIndex, int32_t hTarget, int32_t nLayer, int32_t nMip) override;
    void CopyResource(int32_t hTarget, const Tamb::Box* pBox) override;
    void GetRenderTargetSize(int32_t hTarget, int32_t& nWidth, int32_t& nHeight) override;
    int32_t GetRenderTargetFormat(int32_t hTarget) override;
    void GetRenderTargetDesc(int32_t hTarget, TRenderTargetDesc& desc) override;
    int32_t FindRenderTarget(const char* szName) override;
    void SetRenderTargetName(int32_t hTarget, StrID name) override;
    void GetBackbufferSize(int32_t& nWidth, int32_t& nHeight) override;
    void SetStreamOutTarget(int32_t, int32_t, uint32_t) override {}
    int32_t GetStreamOutTarget(int32_t) override { return -1; }
    bool GetResourceFailureFlag() override { return false; }
    void ClearResourceFailureFlag() override {}
    void SetResourceFailureFlag() override {}
    void SetSamplerPreset(int32_t, int32_t) override {}
    void* GetNativeDevice() override { return nullptr; }
    void SetFullscreen(bool, int32_t, int32_t, int32_t) override {}
    void BeginDebugGroup(const char* szName) override;
    void EndDebugGroup() override;
    TGpuTimer* CreateGpuTimer() override;
    void BeginGpuTimer(TGpuTimer* pTimer) override;
    void EndGpuTimer(TGpuTimer* pTimer) override;
    int32_t GetVideoMemorySize() override { return 0; }
    bool GetQueryData(TOcclusionQuery* pQuery) override;
    void FinishQueuedPasses() override;
    bool GetGpuTimerData(TGpuTimer* pTimer) override;
    TOcclusionQuery* CreateOcclusionQuery() override;
    void BeginQuery(TOcclusionQuery* pQuery) override;
    void EndQuery(TOcclusionQuery* pQuery) override;

private:
    GLTexture* Texture(int32_t h) const
    {
        // The table stores untyped pointers, so the kind is checked before the cast. This accepts
        // render targets as well as textures, while Target below takes render targets alone and
        // gives null for plain textures and for array targets.
        const int32_t k = m_Table.GetKind(h);
        return (IsTextureKind(k) || k == rkRenderTarget) ? static_cast<GLTexture*>(m_Table.Find(h)) : nullptr;
    }
    GLTexture* Target(int32_t h) const { return static_cast<GLTexture*>(m_Table.Find(h, rkRenderTarget)); }
    GLBuffer* Buffer(int32_t h) const
    {
        const int32_t k = m_Table.GetKind(h);
        return k == rkVertexBuffer || k == rkIndexBuffer ? static_cast<GLBuffer*>(m_Table.Find(h)) : nullptr;
    }
    bool Started() const { return m_bStarted; }
    // Drops errors of earlier calls, so that a creation reads its own.
    void ClearErrors()
    {
        // GL may hold several error flags, and each glGetError returns one. The limit of 16 ends
        // the loop even on a context that goes on reporting errors, as a lost one can.
        for (int i = 0; i < 16 && g_GL.glGetError() != GL_NO_ERROR; ++i)
        {
        }
    }
    // True, with a "Debug" line naming the call, when the calls since ClearErrors failed.
    bool CreationFailed(const char* szCall, int32_t nFormat)
    {
        const GLenum e = g_GL.glGetError();
        if (e == GL_NO_ERROR)
            return false;
        // The first error is the one reported; further ones are dropped here so that they are not
        // blamed on the next creation.
        ClearErrors();
        KESH_LOG(g_LogDebug, "GLRenderDevice: %s failed with %s (0x%04X), format %d\n", szCall, GLErrorName(e),
                 unsigned(e), nFormat);
        return true;
    }
    int32_t CreateBuffer(int32_t nKind, uint32_t uSize, uint32_t uFlags);
    int32_t AddTexture(int32_t nKind, GLTexture* p);
    // The common end of creating a texture: settings applied, unit 0 unbound, and the texture
    // entered in the table or freed when GL refused it.
    int32_t FinishTexture(GLTexture* t, int32_t nKind, const char* szCall, int32_t nFormat);
    void AllocateLevels(GLTexture& t, int32_t nLevelSlots);
    void ApplyTextureSettings(GLTexture& t);
    void ReleaseTexture(GLTexture& t);
    // Frees a live entry and everything of its record.
    void ReleaseRecord(int32_t h);
    void DeleteFramebuffersUsing(int32_t h);
    void UnbindFromUnits(int32_t h);
    void BindUnit(int32_t nSlot, int32_t hResource, bool bMultisampled);
    void LendUnit0(GLenum eTarget, GLuint uName);
    void RestoreUnit0(GLenum eLentTarget);
    void BuildBackbufferStorage();
    void BackbufferClientSize(int32_t& w, int32_t& h);
    GLuint LevelFramebuffer(GLTexture& t, int32_t nMip, int32_t nLayer, bool bDraw);
    void AttachLevel(GLenum eFbo, GLTexture& t, int32_t nMip, int32_t nLayer);
    void ApplyFramebuffer();
    void SetDrawBuffers(uint32_t uMask);
    void ApplyTexturesAndBlend();
    void ApplyBlend(bool bForce);
    void ApplyVertexInput();
    bool PrepareDrawCall(uint32_t& uMask);
    void ClearRestricted(GLbitfield uBits, int32_t nWidth, int32_t nHeight);
    // Whether the viewport covers a target of that size.
    bool ViewportCovers(int32_t nWidth, int32_t nHeight) const
    {
        // A viewport that was never set counts as covering everything. For a target of 640 x 480
        // the stored values must otherwise be exactly 0, 0, 640, 480; a larger viewport does not
        // count as covering.
        const int32_t* v = m_aViewport;
        return !m_bViewportKnown || (v[0] == 0 && v[1] == 0 && v[2] == nWidth && v[3] == nHeight);
    }
    // The back buffer's clear that was put off reaches it.
    void ApplyBackbufferClear();
    // Clears draw buffer i of the bound draw framebuffer whole, whatever the scissor and the
    // colour mask, as the device's clears do; -1 for a framebuffer of one draw buffer (glClear:
    // a pbuffer's default framebuffer ignores glClearBuffer).
    void ClearDrawBuffer(int32_t i, uint32_t uColor);
    // Before a read of the resource, and before a write into it that may leave parts of it.
    void Reading(int32_t h)
    {
        // A clear that is still pending has not reached the buffer, so whoever reads it now would
        // see the old picture.
        if (h == m_hBackbuffer && m_bBackbufferClearPending)
            ApplyBackbufferClear();
    }
    void Writing(int32_t h)
    {
        // The pending clear goes first, because the write may leave part of the buffer showing the
        // cleared colour. After that the buffer is no longer one plain colour, and Present has to
        // copy it.
        Reading(h);
        if (h == m_hBackbuffer)
            m_bBackbufferCleared = false;
    }
    void SetPolygonMode(int32_t nMode);
    void SetEnable(GLenum eCap, int32_t& nShadow, int32_t nValue);
    void SetBlendColor(const float a[4]);
    void IssuePolygonOffset();
    void ShaderBlit(GLTexture& dst, int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t dx, int32_t dy,
                    int32_t dw, int32_t dh, int32_t hSource, GLTexture& src, int32_t nSourceMip, int32_t nSourceLayer,
                    int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t nFilter);
    void ResolveDepth(GLTexture& dst, int32_t hSource, GLTexture& src, GLuint uDestTexture);
    ShaderEffect* Effect(ShaderEffect*& pEffect, const char* szName);
    void SetPackRowLength(int32_t n);
    void SetUnpack(int32_t nRowLength, int32_t nAlignment);
    void ReadLevel(GLTexture& t, int32_t nMip, int32_t nFace, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t nPitch, void* pDest);

    Plat::GLSurface* m_pSurface = nullptr;
    Plat::GLSurface* m_pOwnSurface = nullptr;
    bool m_bStarted = false;
    std::thread::id m_RenderThread;
    std::string m_sGpu;
    bool m_bCpuRasterizer = false;
    std::string m_sDriver;
    IShaderCache* m_pShaderCache = nullptr;
    ShaderEffect* m_pBlitEffect = nullptr;
    ShaderEffect* m_pResolveEffect = nullptr;
    ResourceTable m_Table;
    // Two framebuffers of fixed use. The first is the empty one that the read binding returns to
    // between operations; the second holds the back buffer's renderbuffer, for Present to read and
    // ApplyBackbufferClear to draw into.
    GLuint m_aFbo[2] = {};
    GLuint m_uVertexArray = 0;
    int32_t m_hBackbuffer = -1;
    // The back buffer holds nothing but one colour cleared over all of it (m_uBackbufferColor):
    // Present then clears the window to that colour instead of copying the buffer out, a copy
    // that costs a software rasterizer more than the rest of an empty frame. The clear itself
    // waits until the buffer is read or drawn into (pending), so that such a frame draws into
    // one framebuffer only (each other one is a pass of the rasterizer's threads of its own).
    bool m_bBackbufferCleared = false;
    bool m_bBackbufferClearPending = false;
    uint32_t m_uBackbufferColor = 0;
    int32_t m_nFrame = 0;
    // The smallest of the driver's sample limits for renderbuffers, colour textures and depth
    // textures, so that one number holds for all three.
    int32_t m_nMaxSamples = 0;
    std::unordered_map<FramebufferKey, GLuint, FramebufferKeyHash> m_Framebuffers;

    // Shadow state.
    uint32_t m_uDirty = 0;
    // Here -2 means that GL's state is unknown, while -1 means that nothing is bound. Keeping the
    // two apart lets a request for -1 right after InvalidateStateCache still differ from the
    // shadow and reach GL.
    int32_t m_hVertexFormat = -2, m_hIndexBuffer = -2, m_nIndexSize = -1;
    struct
    {
        int32_t hBuffer = -2;
        int32_t nOffset = -1;
        int32_t nStride = -1;
    } m_aStreams[nVertexStreams];
    TextureUnit m_aUnits[nTextureSlots];
    // Colour write masks, bit 0 red to bit 3 alpha. -1 is unknown, and the code that opens a mask
    // for a clear restores it only when it is known.
    int32_t m_aColorMasks[nColorTargets] = {-1, -1, -1};
    float m_fGlobalLodBias = 0.0f;
    int32_t m_aColor[nColorTargets] = {-1, -1, -1};
    int32_t m_aColorLayer[nColorTargets] = {};
    int32_t m_aColorMip[nColorTargets] = {};
    int32_t m_hDepth = -1;
    int32_t m_nDepthLayer = 0;
    bool m_bViewportKnown = false;
    int32_t m_aViewport[4] = {};
    float m_fDepthNear = 0.0f, m_fDepthFar = 1.0f;
    int32_t m_nPolygonMode = -1;
    bool m_bWireframeEnabled = false;
    int32_t m_nScissorEnable = -1;
    bool m_bScissorKnown = false;
    int32_t m_aScissor[4] = {};
    int32_t m_nDepthEnable = -1, m_nDepthFunc = -1, m_nDepthWrite = -1;
    int32_t m_nStencilEnable = -1;
    StencilFace m_aStencil[2];
    uint32_t m_aBlend[nColorTargets] = {};
    float m_aBlendColor[4] = {fKeep, fKeep, fKeep, fKeep};
    // Depth bias as it goes to GL, already negated by SetDepthBias. The scale turns a bias in
    // depth units of 0 to 1 into steps of the depth buffer and follows the format of the bound
    // depth target.
    float m_fBiasConstant = fKeep, m_fBiasSlope = fKeep, m_fBiasScale = 16777216.0f;
    int32_t m_nCullMode = -1;
    float m_fPointSize = -1.0f;
    int32_t m_nDither = -1;
    // The colour outputs the current framebuffer has switched on, one bit per target. Draw buffers
    // belong to the framebuffer object, so the value holds only for the one that is bound.
    int32_t m_nDrawBufferMask = -1;
    int32_t m_nPolygonOffsetFill = -1;
    int32_t m_nCubeSeamless = -1;
    int32_t m_aAttribEnabled[nMaxVertexElements] = {};
    int32_t m_aAttribDivisor[nMaxVertexElements] = {};
    int32_t m_nPackRowLength = -1;
    int32_t m_nUnpackRowLength = -1, m_nUnpackAlignment = -1;
};

GLDevice::~GLDevice()
{
    if (m_bStarted)
    {
        // Cached framebuffers go before the textures attached to them. The records are then
        // released straight from the table, without the unbinding DestroyResource does, as no draw
        // follows.
        for (auto& [key, fbo] : m_Framebuffers)
            g_GL.glDeleteFramebuffers(1, &fbo);
        m_Framebuffers.clear();
        // Whatever the caller left in the table goes with the device.
        m_hBackbuffer = -1;
        for (int32_t h = 0; h < m_Table.GetSize(); ++h)
            if (m_Table.IsLive(h))
                ReleaseRecord(h);
        g_GL.glDeleteFramebuffers(2, m_aFbo);
        g_GL.glDeleteVertexArrays(1, &m_uVertexArray);
        GLShaderProgram::Unbind();
        GLShaderProgram::ReleaseUniformRing();
        RemoveRenderDeviceHooks();
    }
    // Last of all, because every GL deletion above needs the surface's context. Null when the
    // caller supplied the surface, which is then left alone.
    delete m_pOwnSurface;
}

// Starts the device on the calling thread: finds a surface, loads the entry points, demands OpenGL
// 4.5, then makes the fixed objects and the back buffer. Any failure returns false with m_bStarted
// still unset, and a surface made on the way is kept and used by a later attempt. A second call
// after success also returns false.
bool GLDevice::Init()
{
    if (m_bStarted)
        return false;
    m_RenderThread = std::this_thread::get_id();
    std::string sError;
    if (!m_pSurface)
    {
        void* pWindow = Tamb::GetMainWindow();
        if (!pWindow || !Plat::IsSdlWindowSystem())
            return false;
        m_pOwnSurface = Plat::CreateWindowGLSurface(pWindow, sError);
        if (!m_pOwnSurface)
        {
            KESH_LOG(g_LogDebug, "GLRenderDevice: %s\n", sError.c_str());
            return false;
        }
        m_pSurface = m_pOwnSurface;
    }
    // The lambda below captures nothing and so has no device to ask; it finds the surface through
    // this variable.
    s_pLookupSurface = m_pSurface;
    std::string sMissing;
    if (!LoadGLFunctions(g_GL, [](const char* sz) { return s_pLookupSurface->GetProcAddress(sz); }, &sMissing))
    {
        KESH_LOG(g_LogDebug, "GLRenderDevice: no entry point %s\n", sMissing.c_str());
        return false;
    }
    GLint nMajor = 0, nMinor = 0;
    g_GL.glGetIntegerv(GL_MAJOR_VERSION, &nMajor);
    g_GL.glGetIntegerv(GL_MINOR_VERSION, &nMinor);
    // Version 4.4 gives 44 and is refused, 4.6 gives 46 and passes.
    if (nMajor * 10 + nMinor < 45)
    {
        KESH_LOG(g_LogDebug, "GLRenderDevice: OpenGL %d.%d, 4.5 needed\n", nMajor, nMinor);
        return false;
    }
    auto Text = [](GLenum e) {
        const GLubyte* p = g_GL.glGetString(e);
        return std::string(p ? reinterpret_cast<const char*>(p) : "");
    };
    g_nGLVendor = DetectGLVendor(Text(GL_VENDOR).c_str());
    // Both framebuffers start without a colour draw buffer; ApplyBackbufferClear switches one on
    // for the second when it needs it. The first then becomes the resting read binding.
    g_GL.glGenFramebuffers(2, m_aFbo);
    for (GLuint f : m_aFbo)
    {
        g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f);
        g_GL.glDrawBuffer(GL_NONE);
    }
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Core profile draws need a vertex array object. This one stays bound for the device's whole
    // life, so attribute switches and the index buffer binding are global state here.
    g_GL.glGenVertexArrays(1, &m_uVertexArray);
    g_GL.glBindVertexArray(m_uVertexArray);
    GLint aLimits[3] = {};
    g_GL.glGetIntegerv(GL_MAX_SAMPLES, &aLimits[0]);
    g_GL.glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &aLimits[1]);
    g_GL.glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &aLimits[2]);
    m_nMaxSamples = std::min({aLimits[0], aLimits[1], aLimits[2]});
    // Set before the calls that follow, as they test it: InvalidateStateCache would leave GL's
    // depth range alone and UpdateBackbufferSize would make no back buffer.
    m_bStarted = true;
    InvalidateStateCache();
    m_sGpu = Text(GL_RENDERER);
    m_bCpuRasterizer = IsCpuRasterizer(m_sGpu.c_str());
    m_sDriver = Text(GL_VERSION);
    UpdateBackbufferSize();
    GLShaderProgram::CreateUniformRing();
    InstallRenderDeviceHooks();
    return true;
}


// ---- Back buffer and presentation

void GLDevice::BackbufferClientSize(int32_t& w, int32_t& h)
{
    // A drawable without a width, such as a window that is not shown yet, gets 1024 x 768, because
    // storage of size zero could not be drawn into.
    w = h = 0;
    m_pSurface->GetDrawableSize(w, h);
    if (w <= 0)
        w = 1024, h = 768;
}

// Makes the back buffer's storage in the window's present size. The old renderbuffer is deleted,
// so everything that had it attached must go or be attached anew: the fixed read framebuffer, the
// per-level framebuffers and the cached ones. The new storage holds no known colour, so both clear
// flags drop as well.
void GLDevice::BuildBackbufferStorage()
{
    GLTexture& t = *Texture(m_hBackbuffer);
    BackbufferClientSize(t.nWidth, t.nHeight);
    if (t.uRenderbuffer)
        g_GL.glDeleteRenderbuffers(1, &t.uRenderbuffer);
    g_GL.glGenRenderbuffers(1, &t.uRenderbuffer);
    g_GL.glBindRenderbuffer(GL_RENDERBUFFER, t.uRenderbuffer);
    g_GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, t.nWidth, t.nHeight);
    g_GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Attached through the read binding, which then goes back to the empty framebuffer; the draw
    // binding is not disturbed.
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[1]);
    g_GL.glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.uRenderbuffer);
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
    // The back buffer reports format 3 and is stored linear, although the table also has an sRGB
    // variant for that number.
    t.pFormat = FindFormat(3);
    t.eInternal = GL_RGBA8;
    for (GLLevel& l : t.aLevels)
    {
        for (GLuint* p : {&l.uReadFbo, &l.uDrawFbo})
            if (*p)
            {
                g_GL.glDeleteFramebuffers(1, p);
                *p = 0;
            }
    }
    DeleteFramebuffersUsing(m_hBackbuffer);
    m_bBackbufferCleared = m_bBackbufferClearPending = false;
    m_uDirty |= dirtyFramebuffer;
}

// Returns true when the storage was made or remade, in which case its contents are lost. On a size
// change the handle stays the same, so callers may keep it, and the colour slots that pointed at
// it are filled in again after the rebuild.
bool GLDevice::UpdateBackbufferSize()
{
    if (!m_bStarted)
        return false;
    if (m_hBackbuffer < 0)
    {
        auto* p = new GLTexture;
        p->name = StrID(s_szBackbufferName);
        p->uFlags = 1;
        p->nTargetFlags = rtfReadable;
        p->eTarget = GL_TEXTURE_2D;
        p->aLevels.resize(1);
        m_hBackbuffer = m_Table.Add(rkRenderTarget, p);
        BuildBackbufferStorage();
        return true;
    }
    const GLTexture& t = *Texture(m_hBackbuffer);
    int32_t w = 0, h = 0;
    BackbufferClientSize(w, h);
    if (w == t.nWidth && h == t.nHeight)
        return false;
    bool aSlots[nColorTargets] = {};
    for (int32_t i = 0; i < nColorTargets; ++i)
        if (m_aColor[i] == m_hBackbuffer)
        {
            aSlots[i] = true;
            m_aColor[i] = -1;
        }
    m_uDirty |= dirtyFramebuffer | dirtyColorMasks;
    BuildBackbufferStorage();
    for (int32_t i = 0; i < nColorTargets; ++i)
        if (aSlots[i])
            m_aColor[i] = m_hBackbuffer;
    return true;
}

// The frame's commands are sent off and the window is served until they have run: on a software
// rasterizer that wait is most of a frame, and the swap that follows is then only the copy out.
void GLDevice::ServeWhileFrameFinishes()
{
    // All three fence functions are needed for the wait. Without them the window is served once
    // and the swap does the waiting.
    GLsync fence = nullptr;
    if (g_GL.glFenceSync && g_GL.glClientWaitSync && g_GL.glDeleteSync)
        fence = g_GL.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to be sent to the GPU first: the waits below ask for no flush, and an unsent
    // fence would never be signalled.
    if (fence)
        g_GL.glFlush();
    // Called without a test for null, so this method may be entered only while the hook is set,
    // which Present checks.
    g_pfnBeforeSwap();
    if (!fence)
        return;
    // A quarter of a millisecond per wait, which is how often the window is served meanwhile. The
    // loop ends on any answer but a timeout, a failed wait included.
    constexpr uint64_t uServeEveryNs = 250'000;
    while (g_GL.glClientWaitSync(fence, 0, uServeEveryNs) == GL_TIMEOUT_EXPIRED)
        g_pfnBeforeSwap();
    g_GL.glDeleteSync(fence);
}

// On a software rasterizer, waits until the passes queued so far have run, for five seconds at
// most. On other devices it returns at once. The flush bit sends the fence off, without which the
// wait could not end early.
void GLDevice::FinishQueuedPasses()
{
    if (!m_bStarted || !m_bCpuRasterizer || !g_GL.glFenceSync || !g_GL.glClientWaitSync || !g_GL.glDeleteSync)
        return;
    if (GLsync fence = g_GL.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
    {
        g_GL.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, uFenceTimeoutNs);
        g_GL.glDeleteSync(fence);
    }
}

void GLDevice::Present(bool)
{
    // When the size has just changed the new storage is empty, so this frame is dropped rather
    // than shown.
    if (!m_bStarted || UpdateBackbufferSize())
        return;
    const GLTexture& t = *Texture(m_hBackbuffer);
    // Without storage there is nothing to show, and the frame count does not move either.
    if (!t.uRenderbuffer)
        return;
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test limits blits too.
    if (m_nScissorEnable != 0)
        g_GL.glDisable(GL_SCISSOR_TEST);
    if (m_bBackbufferCleared)
        ClearDrawBuffer(-1, m_uBackbufferColor); // the same picture as the copy
    else
    {
        g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[1]);
        // The destination runs from the height down to 0, which turns the picture upside down on
        // its way to the window: the engine's row 0 is the top one, GL's window origin is at the
        // bottom.
        g_GL.glBlitFramebuffer(0, 0, t.nWidth, t.nHeight, 0, t.nHeight, t.nWidth, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    if (m_nScissorEnable == 1)
        g_GL.glEnable(GL_SCISSOR_TEST);
    if (g_pfnBeforeSwap)
        ServeWhileFrameFinishes();
    m_pSurface->SwapBuffers();
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
    m_uDirty |= dirtyFramebuffer;
    // Besides counting, this tells UploadConstantBuffer that a new frame has begun and the current
    // stretch of its ring needs a fence.
    ++m_nFrame;
}

void GLDevice::ClearDrawBuffer(int32_t i, uint32_t uColor)
{
    // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF336699 becomes
    // red 0.2, green 0.4, blue 0.6, alpha 1.
    const GLfloat a[4] = {float((uColor >> 16) & 0xFF) / 255.0f, float((uColor >> 8) & 0xFF) / 255.0f,
                          float(uColor & 0xFF) / 255.0f, float(uColor >> 24) / 255.0f};
    if (m_nScissorEnable != 0)
        g_GL.glDisable(GL_SCISSOR_TEST);
    // For -1 the mask of target 0 applies. A mask that is not known to be fully open is opened
    // first, since both kinds of clear obey it; afterwards a known one is put back, while an
    // unknown one stays open and unknown.
    const int32_t k = std::max(i, 0), m = m_aColorMasks[k];
    if (m != 15)
        g_GL.glColorMaski(GLuint(k), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (i < 0)
    {
        g_GL.glClearColor(a[0], a[1], a[2], a[3]);
        g_GL.glClear(GL_COLOR_BUFFER_BIT);
    }
    else
        g_GL.glClearBufferfv(GL_COLOR, i, a);
    if (m != 15 && m >= 0)
        g_GL.glColorMaski(GLuint(k), m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    if (m_nScissorEnable == 1)
        g_GL.glEnable(GL_SCISSOR_TEST);
}

void GLDevice::ApplyBackbufferClear()
{
    m_bBackbufferClearPending = false;
    // The framebuffer Present reads from holds the back buffer alone.
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_aFbo[1]);
    g_GL.glDrawBuffer(GL_COLOR_ATTACHMENT0);
    ClearDrawBuffer(-1, m_uBackbufferColor);
    // The draw binding now points at the back buffer's own framebuffer, not at the caller's
    // targets, so the next draw or clear must bind again.
    m_uDirty |= dirtyFramebuffer;
}

bool GLDevice::IsMultisampleModeSupported(int32_t nMode)
{
    // Only what the driver can make: its sample limits, not a fixed list.
    return m_bStarted && g_GL.glTexImage2DMultisample && (nMode == 1 || nMode == 3 || nMode == 6) &&
           SampleCount(nMode) <= m_nMaxSamples;
}

// ---- Resources

int32_t GLDevice::FinishTexture(GLTexture* t, int32_t nKind, const char* szCall, int32_t nFormat)
{
    // The settings go to whatever texture is bound on unit 0, so this must come before the unit is
    // handed back. Errors are read last and so cover storage, settings and rebinding together.
    ApplyTextureSettings(*t);
    RestoreUnit0(t->eTarget);
    if (CreationFailed(szCall, nFormat))
    {
        ReleaseTexture(*t);
        delete t;
        return -1;
    }
    return AddTexture(nKind, t);
}

int32_t GLDevice::AddTexture(int32_t nKind, GLTexture* p)
{
    const int32_t h = m_Table.Add(nKind, p);
    // The table refused the entry. The record is still owned here, and it is freed with its GL
    // objects so that the caller has only the -1 to handle.
    if (h < 0)
    {
        ReleaseTexture(*p);
        delete p;
    }
    return h;
}

void GLDevice::AllocateLevels(GLTexture& t, int32_t nLevelSlots)
{
    t.aLevels.resize(size_t(nLevelSlots));
}

void GLDevice::ApplyTextureSettings(GLTexture& t)
{
    // GL expects levels up to number 1000 unless told otherwise, and a texture with fewer would be
    // incomplete and sample as black under a mipmapping filter.
    g_GL.glTexParameteri(t.eTarget, GL_TEXTURE_MAX_LEVEL, t.nMips - 1);
    if (t.pFormat->eSRGB && t.eTarget != GL_TEXTURE_2D_MULTISAMPLE)
    {
        // The texture is stored as sRGB but read without conversion until a unit asks for it
        // through spSRGBRead. Recording 0 in nDecode spares the first draw a needless call.
        g_GL.glTexParameteri(t.eTarget, KESH_GL_TEXTURE_SRGB_DECODE, KESH_GL_SKIP_DECODE);
        t.nDecode = 0;
    }
    if ((t.pFormat->uFlags & gffCompare) && t.eTarget != GL_TEXTURE_2D_MULTISAMPLE)
    {
        // Samples now compare the shader's reference with the stored depth and pass where the
        // reference is greater.
        g_GL.glTexParameteri(t.eTarget, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        g_GL.glTexParameteri(t.eTarget, GL_TEXTURE_COMPARE_FUNC, GL_GREATER);
    }
}

// Makes a plain or array texture, or with tfStaging a buffer that image data is copied into and
// read back from. It returns -1 for an unknown format, a size of zero or less, or a refusal by GL.
// The contents start undefined; data comes in through UpdateImage or a mapping.
int32_t GLDevice::CreateTexture2D(int32_t nWidth, int32_t nHeight, int32_t nLayers, int32_t nMips, int32_t nFormat,
                                  uint32_t uFlags, const char*)
{
    const GLFormat* f = FindFormat(nFormat);
    if (!m_bStarted || !f || nWidth <= 0 || nHeight <= 0)
        return -1;
    nLayers = std::max(nLayers, 1);
    auto* t = new GLTexture;
    t->nWidth = nWidth;
    t->nHeight = nHeight;
    t->pFormat = f;
    ClearErrors();
    if (uFlags & tfStaging)
    {
        // A staging texture has no GL texture at all, only a pixel-pack buffer of width * height *
        // bits / 8 bytes; 64 x 64 at 32 bits takes 16384. Blit fills it and ReadImage reads it,
        // while binding it as a target is refused.
        t->bBufferBacked = true;
        t->nMips = 1;
        AllocateLevels(*t, 1);
        g_GL.glGenBuffers(1, &t->uPackBuffer);
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, t->uPackBuffer);
        g_GL.glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(uint64_t(nWidth) * uint64_t(nHeight) * f->uBits / 8u),
                          nullptr, GL_DYNAMIC_READ);
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (CreationFailed("glBufferData (staging texture)", nFormat))
        {
            ReleaseTexture(*t);
            delete t;
            return -1;
        }
        return AddTexture(rkTexture2D, t);
    }
    // An array with a single layer stays an array when tfArray asks for it, because shaders sample
    // arrays through a different sampler type.
    const bool bArray = nLayers > 1 || (uFlags & tfArray);
    t->nLayers = nLayers;
    t->nMips = ResolveMipCount(nMips, nWidth, nHeight);
    t->eTarget = bArray ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    // Textures take the sRGB storage whenever the format has one. Render targets do so only on
    // request, so a texture and a target of the same format number may differ in eInternal, and
    // Blit then cannot copy between them directly.
    t->eInternal = f->eSRGB ? f->eSRGB : f->Internal();
    AllocateLevels(*t, t->nMips);
    g_GL.glGenTextures(1, &t->uTexture);
    LendUnit0(t->eTarget, t->uTexture);
    const bool bChain = AllocateMipChain(t->eTarget, t->nMips, t->eInternal, nWidth, nHeight, nLayers);
    // Used when the chain could not be allocated in one piece. Each side halves per level and
    // stops at 1: 8 x 2 goes 4 x 1, 2 x 1, 1 x 1. The number of layers does not shrink.
    for (int32_t m = 0; m < t->nMips && !bChain; ++m)
    {
        const int32_t w = std::max(nWidth >> m, 1), h = std::max(nHeight >> m, 1);
        if (f->IsCompressed())
        {
            const GLsizei n = GLsizei(CompressedLevelSize(*f, w, h));
            if (bArray)
                g_GL.glCompressedTexImage3D(t->eTarget, m, t->eInternal, w, h, nLayers, 0, n * nLayers, nullptr);
            else
                g_GL.glCompressedTexImage2D(t->eTarget, m, t->eInternal, w, h, 0, n, nullptr);
        }
        else if (bArray)
            g_GL.glTexImage3D(t->eTarget, m, GLint(t->eInternal), w, h, nLayers, 0, f->ePixelFormat, f->eType, nullptr);
        else
            g_GL.glTexImage2D(t->eTarget, m, GLint(t->eInternal), w, h, 0, f->ePixelFormat, f->eType, nullptr);
    }
    return FinishTexture(t, bArray ? rkTexture2DArray : rkTexture2D, bArray ? "glTexImage3D" : "glTexImage2D",
                         nFormat);
}

int32_t GLDevice::CreateTextureCube(int32_t nEdge, int32_t nMips, int32_t nFormat, uint32_t, const char*)
{
    const GLFormat* f = FindFormat(nFormat);
    if (!m_bStarted || !f || nEdge <= 0)
        return -1;
    auto* t = new GLTexture;
    t->nWidth = t->nHeight = nEdge;
    // The six faces count as layers, so the range checks of ReadImage, MapImage2D and Fill admit
    // faces 0 to 5.
    t->nLayers = 6;
    t->pFormat = f;
    t->nMips = ResolveMipCount(nMips, nEdge, nEdge);
    t->eTarget = GL_TEXTURE_CUBE_MAP;
    t->eInternal = f->eSRGB ? f->eSRGB : f->Internal();
    // One record for each face of each mip, which is the layout GLTexture::Level expects.
    AllocateLevels(*t, t->nMips * 6);
    ClearErrors();
    g_GL.glGenTextures(1, &t->uTexture);
    LendUnit0(GL_TEXTURE_CUBE_MAP, t->uTexture);
    const bool bChain = AllocateMipChain(GL_TEXTURE_CUBE_MAP, t->nMips, t->eInternal, nEdge, nEdge, 6);
    for (int32_t m = 0; m < t->nMips && !bChain; ++m)
    {
        const int32_t e = std::max(nEdge >> m, 1);
        for (int32_t face = 0; face < 6; ++face)
        {
            const GLenum eFace = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
            if (f->IsCompressed())
                g_GL.glCompressedTexImage2D(eFace, m, t->eInternal, e, e, 0, GLsizei(CompressedLevelSize(*f, e, e)),
                                            nullptr);
            else
                g_GL.glTexImage2D(eFace, m, GLint(t->eInternal), e, e, 0, f->ePixelFormat, f->eType, nullptr);
        }
    }
    return FinishTexture(t, rkTextureCube, "glTexImage2D (cube)", nFormat);
}

int32_t GLDevice::CreateTexture3D(int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nMips, int32_t nFormat,
                                  uint32_t, const char*)
{
    const GLFormat* f = FindFormat(nFormat);
    // Volumes of compressed blocks are not made here.
    if (!m_bStarted || !f || f->IsCompressed() || nWidth <= 0 || nHeight <= 0 || nDepth <= 0)
        return -1;
    auto* t = new GLTexture;
    t->nWidth = nWidth;
    t->nHeight = nHeight;
    // Depth is kept apart from nLayers, which stays 1. Functions that check the layer against
    // nLayers therefore reach slice 0 of a volume only; UpdateImage and UpdateSubresource use the
    // depth instead.
    t->nDepth = nDepth;
    t->pFormat = f;
    t->nMips = ResolveMipCount(nMips, nWidth, nHeight, nDepth);
    t->eTarget = GL_TEXTURE_3D;
    t->eInternal = f->eSRGB ? f->eSRGB : f->Internal();
    AllocateLevels(*t, t->nMips);
    ClearErrors();
    g_GL.glGenTextures(1, &t->uTexture);
    LendUnit0(GL_TEXTURE_3D, t->uTexture);
    const bool bChain = AllocateMipChain(GL_TEXTURE_3D, t->nMips, t->eInternal, nWidth, nHeight, nDepth);
    // Unlike the layers of an array, the depth halves with each level.
    for (int32_t m = 0; m < t->nMips && !bChain; ++m)
        g_GL.glTexImage3D(GL_TEXTURE_3D, m, GLint(t->eInternal), std::max(nWidth >> m, 1), std::max(nHeight >> m, 1),
                          std::max(nDepth >> m, 1), 0, f->ePixelFormat, f->eType, nullptr);
    return FinishTexture(t, rkTexture3D, "glTexImage3D", nFormat);
}

// Makes a target with up to three images: a texture when it is to be sampled, a renderbuffer when
// it is not, and a single-sample copy when a multisampled target asks for one. The result is tried
// in a temporary framebuffer before it gets a handle, so a handle means that the driver can draw
// into it.
int32_t GLDevice::CreateRenderTarget(const TRenderTargetDesc& desc)
{
    const GLFormat* f = FindFormat(desc.format);
    if (!m_bStarted || !f || f->IsCompressed() || desc.width <= 0 || desc.height <= 0)
        return -1;
    auto* t = new GLTexture;
    t->nWidth = desc.width;
    t->nHeight = desc.height;
    t->pFormat = f;
    t->name = desc.name;
    // An unknown multisample mode becomes 0, a single sample.
    t->nMsaa = desc.msaa >= 0 && desc.msaa < nMultisampleModes ? desc.msaa : 0;
    t->nTargetFlags = desc.flags;
    // Linear storage unless rtfSRGBView is given and the format has an sRGB form.
    t->eInternal = (desc.flags & rtfSRGBView) && f->eSRGB ? f->eSRGB : f->Internal();
    const int32_t nSamples = t->Samples();
    const bool bArray = desc.arraySize != 1 || (desc.flags & rtfArray);
    t->nLayers = bArray ? std::max(desc.arraySize, 1) : 1;
    t->nMips = 1;
    ClearErrors();
    g_GL.glActiveTexture(GL_TEXTURE0);
    if (desc.flags & rtfReadable)
    {
        t->eTarget = bArray ? GL_TEXTURE_2D_ARRAY : nSamples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        // Multisampled textures have no mip levels in GL; the mips asked for go to the
        // single-sample copy further down.
        t->nMips = nSamples > 1 ? 1 : ResolveMipCount(desc.mips, desc.width, desc.height);
        g_GL.glGenTextures(1, &t->uTexture);
        g_GL.glBindTexture(t->eTarget, t->uTexture);
        if (t->eTarget == GL_TEXTURE_2D_MULTISAMPLE)
            g_GL.glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, nSamples, t->eInternal, desc.width, desc.height,
                                         GL_FALSE);
        else if (!AllocateMipChain(t->eTarget, t->nMips, t->eInternal, desc.width, desc.height, t->nLayers))
            for (int32_t m = 0; m < t->nMips; ++m)
            {
                const int32_t w = std::max(desc.width >> m, 1), h = std::max(desc.height >> m, 1);
                if (bArray)
                    g_GL.glTexImage3D(t->eTarget, m, GLint(t->eInternal), w, h, t->nLayers, 0, f->ePixelFormat,
                                      f->eType, nullptr);
                else
                    g_GL.glTexImage2D(t->eTarget, m, GLint(t->eInternal), w, h, 0, f->ePixelFormat, f->eType, nullptr);
            }
        if (t->eTarget != GL_TEXTURE_2D_MULTISAMPLE)
        {
            g_GL.glTexParameteri(t->eTarget, GL_TEXTURE_MAX_LEVEL, t->nMips - 1);
            if (f->uFlags & gffCompare)
            {
                g_GL.glTexParameteri(t->eTarget, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
                g_GL.glTexParameteri(t->eTarget, GL_TEXTURE_COMPARE_FUNC, GL_GREATER);
            }
        }
        RestoreUnit0(t->eTarget);
    }
    if (!(desc.flags & rtfReadable) || (g_nGLVendor == glvATI && (desc.flags & rtfReadThroughCopy)))
    {
        g_GL.glGenRenderbuffers(1, &t->uRenderbuffer);
        g_GL.glBindRenderbuffer(GL_RENDERBUFFER, t->uRenderbuffer);
        if (nSamples > 1)
            g_GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, nSamples, t->eInternal, desc.width, desc.height);
        else
            g_GL.glRenderbufferStorage(GL_RENDERBUFFER, t->eInternal, desc.width, desc.height);
        g_GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Only a multisampled target gets the copy. CopyResource fills it, and BindUnit hands it to
    // shaders in place of the multisampled image unless that one is asked for.
    if ((desc.flags & rtfKeepResolvedCopy) && nSamples > 1)
    {
        g_GL.glGenTextures(1, &t->uResolved);
        g_GL.glBindTexture(GL_TEXTURE_2D, t->uResolved);
        const int32_t nCopyMips = ResolveMipCount(desc.mips, desc.width, desc.height);
        const bool bChain = AllocateMipChain(GL_TEXTURE_2D, nCopyMips, t->eInternal, desc.width, desc.height, 1);
        for (int32_t m = 0; m < nCopyMips && !bChain; ++m)
            g_GL.glTexImage2D(GL_TEXTURE_2D, m, GLint(t->eInternal), std::max(desc.width >> m, 1),
                              std::max(desc.height >> m, 1), 0, f->ePixelFormat, f->eType, nullptr);
        g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, nCopyMips - 1);
        RestoreUnit0(GL_TEXTURE_2D);
    }
    AllocateLevels(*t, t->nMips);
    if (CreationFailed(t->uTexture ? "glTexImage2D (render target)" : "glRenderbufferStorage", desc.format))
    {
        ReleaseTexture(*t);
        delete t;
        return -1;
    }
    // A target the driver cannot draw into is no target.
    GLuint uFbo = 0;
    // Attaches level 0, layer 0 to a throwaway framebuffer and asks the driver. The draw binding
    // is lost by this, hence the dirty bit even when the creation succeeds.
    g_GL.glGenFramebuffers(1, &uFbo);
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, uFbo);
    AttachLevel(GL_DRAW_FRAMEBUFFER, *t, 0, 0);
    const GLenum eStatus = g_GL.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_GL.glDeleteFramebuffers(1, &uFbo);
    m_uDirty |= dirtyFramebuffer;
    if (eStatus != GL_FRAMEBUFFER_COMPLETE || CreationFailed("glFramebufferTexture (render target)", desc.format))
    {
        if (eStatus != GL_FRAMEBUFFER_COMPLETE)
            KESH_LOG(g_LogDebug, "GLRenderDevice: glCheckFramebufferStatus gave 0x%04X for render target \"%s\"\n",
                     unsigned(eStatus), t->name.c_str());
        ReleaseTexture(*t);
        delete t;
        return -1;
    }
    // Array targets are entered as 2D arrays, not as render targets. Target() does not find them,
    // so the GetRenderTarget queries and FindRenderTarget pass them over, while SetRenderTarget
    // accepts them.
    return AddTexture(bArray ? rkTexture2DArray : rkRenderTarget, t);
}

// Common part of vertex and index buffers. It works through the copy-write binding, which draws do
// not use, so neither the vertex input nor the index buffer shadow is disturbed. The contents
// start undefined.
int32_t GLDevice::CreateBuffer(int32_t nKind, uint32_t uSize, uint32_t uFlags)
{
    if (!m_bStarted || uSize == 0)
        return -1;
    auto* b = new GLBuffer{0, uSize, uFlags};
    ClearErrors();
    g_GL.glGenBuffers(1, &b->uBuffer);
    g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, b->uBuffer);
    g_GL.glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(uSize), nullptr,
                      (uFlags & bufDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    int32_t h = -1;
    if (!CreationFailed("glBufferData", -1))
        h = m_Table.Add(nKind, b);
    if (h < 0)
    {
        g_GL.glDeleteBuffers(1, &b->uBuffer);
        delete b;
    }
    return h;
}

int32_t GLDevice::CreateConstantBuffer(uint32_t uSize, int32_t nCopies)
{
    if (!m_bStarted || uSize == 0)
        return -1;
    GLint nAlign = 16;
    g_GL.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &nAlign);
    const uint32_t uAlign = nAlign > 0 ? uint32_t(nAlign) : 16u;
    auto* c = new GLConstantBuffer;
    // GL binds uniform ranges only at multiples of its alignment, so each copy is rounded up. With
    // 100 bytes and an alignment of 256 a copy takes 256, and three copies take 768. A copy count
    // below 1 counts as 1.
    c->uElement = (uSize + uAlign - 1) / uAlign * uAlign;
    c->uTotal = c->uElement * uint32_t(std::max(nCopies, 1));
    c->nFenceFrame = m_nFrame;
    ClearErrors();
    g_GL.glGenBuffers(1, &c->uBuffer);
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, c->uBuffer);
    if (g_GL.glBufferStorage)
    {
        // Storage that stays mapped for the buffer's life, so that an upload is a plain memory
        // copy. It is not coherent, which is why UploadConstantBuffer flushes each range it
        // writes.
        g_GL.glBufferStorage(GL_UNIFORM_BUFFER, c->uTotal, nullptr,
                             GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_DYNAMIC_STORAGE_BIT);
        c->pPersistent = static_cast<uint8_t*>(g_GL.glMapBufferRange(
            GL_UNIFORM_BUFFER, 0, c->uTotal, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT));
        // Takes a refusal of the storage or the mapping off GL's error flag; the fallback below
        // handles it, and CreationFailed should judge only the fallback.
        g_GL.glGetError();
    }
    if (!c->pPersistent)
    {
        if (g_GL.glBufferStorage)
        {
            // A buffer with immutable storage cannot be given new storage, so the fallback starts
            // from a fresh name.
            g_GL.glDeleteBuffers(1, &c->uBuffer);
            g_GL.glGenBuffers(1, &c->uBuffer);
            g_GL.glBindBuffer(GL_UNIFORM_BUFFER, c->uBuffer);
        }
        g_GL.glBufferData(GL_UNIFORM_BUFFER, c->uTotal, nullptr, GL_DYNAMIC_DRAW);
    }
    int32_t h = -1;
    if (!CreationFailed("glBufferData (constant buffer)", -1))
        h = m_Table.Add(rkConstantBuffer, c);
    if (h < 0)
    {
        g_GL.glDeleteBuffers(1, &c->uBuffer);
        delete c;
    }
    return h;
}

int32_t GLDevice::CreateVertexFormat(int32_t nCount, const VertexElement* pElements)
{
    // A count of 0 is allowed and needs no array. The elements are copied, so the caller's array
    // may go afterwards.
    if (nCount < 0 || nCount > nMaxVertexElements || (nCount > 0 && !pElements))
        return -1;
    auto* v = new GLVertexFormat;
    v->nCount = nCount;
    std::copy(pElements, pElements + nCount, v->aElements);
    const int32_t h = m_Table.Add(rkVertexFormat, v);
    if (h < 0)
        delete v;
    return h;
}

// Frees every GL object of the record and any block still mapped, whose contents are dropped
// without being written back. The fields are cleared, so a second call would do no harm. The
// record itself still belongs to the caller.
void GLDevice::ReleaseTexture(GLTexture& t)
{
    if (t.uTexture)
        g_GL.glDeleteTextures(1, &t.uTexture);
    if (t.uRenderbuffer)
        g_GL.glDeleteRenderbuffers(1, &t.uRenderbuffer);
    if (t.uResolved)
        g_GL.glDeleteTextures(1, &t.uResolved);
    if (t.uPackBuffer)
        g_GL.glDeleteBuffers(1, &t.uPackBuffer);
    for (GLLevel& l : t.aLevels)
    {
        if (l.uReadFbo)
            g_GL.glDeleteFramebuffers(1, &l.uReadFbo);
        if (l.uDrawFbo)
            g_GL.glDeleteFramebuffers(1, &l.uDrawFbo);
        delete[] l.pBlock;
        l = GLLevel();
    }
    for (GLuint& f : t.aCopyFbo)
        if (f)
        {
            g_GL.glDeleteFramebuffers(1, &f);
            f = 0;
        }
    t.uTexture = t.uRenderbuffer = t.uResolved = t.uPackBuffer = 0;
}

// Drops the cached framebuffers that have the handle as a colour or depth attachment. They must go
// with the resource: a later one could be given the same handle, and the cache would then answer
// with attachments that no longer exist.
void GLDevice::DeleteFramebuffersUsing(int32_t h)
{
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        const int32_t* v = it->first.aValues;
        if (v[0] == h || v[1] == h || v[2] == h || v[9] == h)
        {
            g_GL.glDeleteFramebuffers(1, &it->second);
            it = m_Framebuffers.erase(it);
            m_uDirty |= dirtyFramebuffer;
        }
        else
            ++it;
    }
}

void GLDevice::UnbindFromUnits(int32_t h)
{
    for (int32_t i = 0; i < nTextureSlots; ++i)
        if (m_aUnits[i].hBound == h)
            SetShaderResources(i, -1, 0);
}

// Removes a resource in two steps: first every binding this device remembers is undone, then the
// record is freed. The order matters, as UnbindFromUnits and the other shadows still work with a
// live handle. Free handles and the back buffer are ignored.
void GLDevice::DestroyResource(int32_t h)
{
    const int32_t nKind = m_Table.GetKind(h);
    if (nKind == rkFree || h == m_hBackbuffer)
        return;
    if (IsTextureKind(nKind) || nKind == rkRenderTarget)
    {
        UnbindFromUnits(h);
        for (int32_t i = 0; i < nColorTargets; ++i)
            if (m_aColor[i] == h)
            {
                m_aColor[i] = -1;
                m_uDirty |= dirtyFramebuffer | dirtyColorMasks;
            }
        if (m_hDepth == h)
        {
            m_hDepth = -1;
            m_uDirty |= dirtyFramebuffer;
        }
        DeleteFramebuffersUsing(h);
    }
    else if (nKind == rkVertexBuffer || nKind == rkIndexBuffer)
    {
        for (auto& s : m_aStreams)
            if (s.hBuffer == h)
            {
                s.hBuffer = -1;
                m_uDirty |= dirtyVertexInput;
            }
        if (m_hIndexBuffer == h)
        {
            m_hIndexBuffer = -1;
            // The index binding is part of the bound vertex array and is taken off here at once,
            // since no dirty bit exists for it.
            g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
    else if (nKind == rkVertexFormat && m_hVertexFormat == h)
    {
        m_hVertexFormat = -1;
        m_uDirty |= dirtyVertexInput;
    }
    ReleaseRecord(h);
}

// The kind is read before the entry is removed, as it decides which type the untyped pointer is
// deleted as. The handle must be live and its bindings already undone, or no longer of interest as
// in the destructor.
void GLDevice::ReleaseRecord(int32_t h)
{
    const int32_t nKind = m_Table.GetKind(h);
    void* p = m_Table.Remove(h);
    if (IsTextureKind(nKind) || nKind == rkRenderTarget)
    {
        auto* t = static_cast<GLTexture*>(p);
        ReleaseTexture(*t);
        delete t;
    }
    else if (nKind == rkVertexBuffer || nKind == rkIndexBuffer)
    {
        auto* b = static_cast<GLBuffer*>(p);
        g_GL.glDeleteBuffers(1, &b->uBuffer);
        delete b;
    }
    else if (nKind == rkConstantBuffer)
    {
        auto* c = static_cast<GLConstantBuffer*>(p);
        if (c->pPersistent)
        {
            // A persistently mapped buffer is unmapped before its deletion. The fences still held
            // in the ring are deleted without waiting.
            g_GL.glBindBuffer(GL_UNIFORM_BUFFER, c->uBuffer);
            g_GL.glUnmapBuffer(GL_UNIFORM_BUFFER);
        }
        g_GL.glDeleteBuffers(1, &c->uBuffer);
        for (auto& f : c->aFences)
            if (f.fence)
                g_GL.glDeleteSync(f.fence);
        delete c;
    }
    else if (nKind == rkVertexFormat)
        delete static_cast<GLVertexFormat*>(p);
}

bool GLDevice::GetResourceInfo(int32_t h, TGLResourceInfo& info) const
{
    // Starts from an empty answer, so fields that do not apply to the kind hold their defaults.
    // Live handles of other kinds, such as vertex formats, return true with nothing filled in; a
    // free handle returns false.
    info = TGLResourceInfo();
    const int32_t nKind = m_Table.GetKind(h);
    if (IsTextureKind(nKind) || nKind == rkRenderTarget)
    {
        const GLTexture& t = *Texture(h);
        info.uTexture = t.uTexture;
        info.uRenderbuffer = t.uRenderbuffer;
        info.uBuffer = t.uPackBuffer;
        if (t.uPackBuffer)
            info.nBufferSize = int64_t(t.nWidth) * t.nHeight * t.pFormat->uBits / 8;
        return true;
    }
    if (const GLBuffer* b = Buffer(h))
    {
        info.uBuffer = b->uBuffer;
        info.nBufferSize = b->uSize;
        return true;
    }
    if (const auto* c = static_cast<const GLConstantBuffer*>(m_Table.Find(h, rkConstantBuffer)))
    {
        info.uBuffer = c->uBuffer;
        info.nBufferSize = c->uTotal;
        info.nOffset = int32_t(c->uOffset);
        info.nFencesPlaced = c->nFencesPlaced;
        return true;
    }
    return nKind != rkFree;
}

bool GLDevice::IsFormatSupported(int32_t nFormat, uint32_t uUsage)
{
    const GLFormat* f = FindFormat(nFormat);
    // Says whether the format table knows the format and, for depth use, whether it is a depth
    // format. The driver is not asked; other uses are not examined.
    return f && (!(uUsage & fuDepthStencil) || f->IsDepth());
}

void GLDevice::GetResourceDesc(int32_t h, TResourceDesc& desc)
{
    desc.reserved = 0;
    const int32_t nKind = m_Table.GetKind(h);
    // For a free handle only the reserved field has been touched; the others keep what the caller
    // had in them.
    if (nKind == rkFree)
        return;
    const GLTexture* t = Texture(h);
    if (!t)
    {
        desc = {nKind, 0, 0, 0, 0, 0, 0};
        return;
    }
    // One field serves for both the slices of a volume and the layers of an array. A cube map
    // reports 1.
    const int32_t nDepth = nKind == rkTexture3D ? t->nDepth : nKind == rkTexture2DArray ? t->nLayers : 1;
    desc = {nKind, t->nWidth, t->nHeight, nDepth, t->nMips, t->pFormat->nId, 0};
}

// Writes the next copy in the buffer's ring and points the bound slot at it. With copies of 256
// bytes and a total of 768 the uploads go to offsets 0, 256, 512 and then 0 again. Draws already
// queued keep reading the range that was bound when they were issued.
void GLDevice::UploadConstantBuffer(int32_t h, uint32_t uSize, const void* pData)
{
    auto* c = static_cast<GLConstantBuffer*>(m_Table.Find(h, rkConstantBuffer));
    if (!c || !pData)
        return;
    // A size of 0 or one too large means a whole copy. The copy size is the rounded one, so pData
    // must then hold that many bytes: 256 for a buffer made with 100 under an alignment of 256.
    if (uSize == 0 || uSize > c->uElement)
        uSize = c->uElement;
    auto Wait = [](GLsync f) {
        g_GL.glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, uFenceTimeoutNs);
        g_GL.glDeleteSync(f);
    };
    // Zero only before the first upload, which therefore uses offset 0. Later ones move on first,
    // so uOffset always names the copy last written, which is what SetConstantBuffers binds.
    if (c->nUploads > 0)
    {
        c->uOffset = (c->uOffset + c->uElement) % c->uTotal;
        // A stretch ends when a new frame has begun or when the ring has come round to where the
        // stretch started. The fence placed below then covers the draws that used it.
        if (c->nFenceFrame != m_nFrame || c->uOffset == c->uStretchStart)
        {
            auto& slot = c->aFences[c->nWrite];
            // All three places are taken, so the oldest fence has to be waited for before its
            // place is used again. If nWait stood on that place it moves on as well, to keep
            // pointing at a fence that still exists.
            if (slot.fence)
            {
                Wait(slot.fence);
                slot.fence = nullptr;
                if (c->nWrite == c->nWait)
                    c->nWait = (c->nWait + 1) % 3;
            }
            slot.fence = g_GL.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            slot.uOffset = c->uStretchStart;
            ++c->nFencesPlaced;
            c->nUploads = 0;
            c->uStretchStart = c->uOffset;
            c->nFenceFrame = m_nFrame;
            c->nWrite = (c->nWrite + 1) % 3;
        }
        else if (auto& wait = c->aFences[c->nWait]; wait.fence && c->uOffset == wait.uOffset)
        {
            // Within a stretch the write position has reached the start of the oldest fenced
            // stretch, whose copies the GPU may still be reading; the wait comes before they are
            // overwritten.
            Wait(wait.fence);
            wait.fence = nullptr;
            c->nWait = (c->nWait + 1) % 3;
        }
    }
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, c->uBuffer);
    if (c->pPersistent)
    {
        std::memcpy(c->pPersistent + c->uOffset, pData, uSize);
        // The flush makes the write visible to the GPU, which a non-coherent mapping does not do
        // by itself. The offset counts from the start of the mapping, which is also the start of
        // the buffer.
        g_GL.glFlushMappedBufferRange(GL_UNIFORM_BUFFER, c->uOffset, c->uElement);
    }
    else if (void* p = g_GL.glMapBufferRange(GL_UNIFORM_BUFFER, c->uOffset, c->uElement,
                                             GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT))
    {
        std::memcpy(p, pData, uSize);
        g_GL.glUnmapBuffer(GL_UNIFORM_BUFFER);
    }
    ++c->nUploads;
    // The slot still points at the previous copy; without binding the new range, draws would go on
    // using the old values.
    if (c->nSlot >= 0)
        g_GL.glBindBufferRange(GL_UNIFORM_BUFFER, GLuint(c->nSlot), c->uBuffer, c->uOffset, c->uElement);
}

// Static buffers are written through GL's own copy, dynamic ones through a mapping so that the
// caller's discard and no-overwrite flags count. Writes that start past the end are dropped and
// longer ones are cut off at the end.
void GLDevice::WriteBuffer(int32_t h, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, const void* pData)
{
    GLBuffer* b = Buffer(h);
    if (!b || !pData || uOffset >= b->uSize)
        return;
    // Compared by subtraction, which cannot overflow since the offset is below the size. In a
    // buffer of 100 bytes, 50 bytes asked for at offset 80 become 20, and 0 also means the 20 that
    // remain.
    if (uSize == 0 || uSize > b->uSize - uOffset)
        uSize = b->uSize - uOffset;
    if (b->uFlags & bufDynamic)
    {
        void* p = nullptr;
        MapBuffer(h, uOffset, uSize, uMapFlags | mfWrite, p);
        if (p)
        {
            std::memcpy(p, pData, uSize);
            UnmapBuffer(h);
        }
        return;
    }
    g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, b->uBuffer);
    g_GL.glBufferSubData(GL_COPY_WRITE_BUFFER, uOffset, uSize, pData);
    g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Maps part of a buffer and leaves null in pData when the handle, the offset or GL refuses. Each
// successful call needs UnmapBuffer before a draw uses the buffer. Mapping an index buffer also
// binds it, which the shadow records, so the caller must set its own index buffer again.
void GLDevice::MapBuffer(int32_t h, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, void*& pData)
{
    pData = nullptr;
    GLBuffer* b = Buffer(h);
    if (!b || uOffset >= b->uSize)
        return;
    if (uSize == 0 || uSize > b->uSize - uOffset)
        uSize = b->uSize - uOffset;
    const bool bIndex = m_Table.GetKind(h) == rkIndexBuffer;
    g_GL.glBindBuffer(bIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, b->uBuffer);
    if (bIndex)
        m_hIndexBuffer = h;
    GLbitfield uAccess = 0;
    if (uMapFlags & mfRead)
        uAccess |= GL_MAP_READ_BIT;
    if (uMapFlags & mfWrite)
        uAccess |= GL_MAP_WRITE_BIT;
    // Invalidation and unsynchronised access are for writing only.
    if ((uMapFlags & mfDiscard) && !(uMapFlags & mfRead))
        uAccess |= GL_MAP_INVALIDATE_BUFFER_BIT;
    if ((uMapFlags & mfNoOverwrite) && !(uMapFlags & mfRead))
        uAccess |= GL_MAP_UNSYNCHRONIZED_BIT;
    // GL refuses a mapping that neither reads nor writes, so without either flag both are asked
    // for.
    if (!(uAccess & (GL_MAP_READ_BIT | GL_MAP_WRITE_BIT)))
        uAccess |= GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    pData = g_GL.glMapBufferRange(bIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, uOffset, uSize, uAccess);
    if (!bIndex)
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLDevice::UnmapBuffer(int32_t h)
{
    GLBuffer* b = Buffer(h);
    if (!b)
        return;
    // Unmapping works on the buffer bound to a target, so the buffer is bound again just as
    // MapBuffer did it, with the same effect on the index buffer shadow.
    const bool bIndex = m_Table.GetKind(h) == rkIndexBuffer;
    g_GL.glBindBuffer(bIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, b->uBuffer);
    if (bIndex)
        m_hIndexBuffer = h;
    g_GL.glUnmapBuffer(bIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER);
    if (!bIndex)
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Row length is in pixels, 0 meaning rows as wide as the region. Both values are global GL state
// that all uploads share, so they should be changed only through here; a direct glPixelStorei
// would make the shadows lie.
void GLDevice::SetUnpack(int32_t nRowLength, int32_t nAlignment)
{
    if (nRowLength != m_nUnpackRowLength)
        g_GL.glPixelStorei(GL_UNPACK_ROW_LENGTH, m_nUnpackRowLength = nRowLength);
    if (nAlignment != m_nUnpackAlignment)
        g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, m_nUnpackAlignment = nAlignment);
}

void GLDevice::SetPackRowLength(int32_t n)
{
    if (n != m_nPackRowLength)
        g_GL.glPixelStorei(GL_PACK_ROW_LENGTH, m_nPackRowLength = n);
}

// Writes a rectangle of one level, face, slice or array layer. A width or height of 0 means the
// rest of the level from x or y. Whatever does not fit inside the level is dropped as a whole
// rather than clipped. The work is done on borrowed unit 0, so the caller's binding there is
// unchanged.
void GLDevice::UpdateImage(int32_t h, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                           int32_t nHeight, int32_t nPitch, const void* pData)
{
    const int32_t nKind = m_Table.GetKind(h);
    GLTexture* t = Texture(h);
    if (!t || !pData || !t->uTexture || nMip < 0 || nMip >= t->nMips ||
        (nKind != rkTexture2D && nKind != rkRenderTarget && nKind != rkTextureCube && nKind != rkTexture3D &&
         nKind != rkTexture2DArray) ||
        t->eTarget == GL_TEXTURE_2D_MULTISAMPLE)
        return;
    // Arrays take one layer per call, as slice nLayer of a box one deep.
    const bool bArray = t->eTarget == GL_TEXTURE_2D_ARRAY;
    const int32_t lw = std::max(t->nWidth >> nMip, 1), lh = std::max(t->nHeight >> nMip, 1);
    const int32_t ld = std::max(t->nDepth >> nMip, 1);
    if (nWidth == 0)
        nWidth = lw - x;
    if (nHeight == 0)
        nHeight = lh - y;
    // Regions outside the level, and cube faces or slices that do not exist, reach nothing.
    if (x < 0 || y < 0 || nWidth <= 0 || nHeight <= 0 || x > lw - nWidth || y > lh - nHeight ||
        (nKind == rkTextureCube && (nLayer < 0 || nLayer >= 6)) || (nKind == rkTexture3D && (nLayer < 0 || nLayer >= ld)) ||
        (bArray && (nLayer < 0 || nLayer >= t->nLayers)))
        return;
    const GLFormat& f = *t->pFormat;
    const GLenum eTarget = nKind == rkTextureCube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + nLayer) : t->eTarget;
    if (f.IsCompressed() && nKind == rkTexture3D)
        return;
    LendUnit0(t->eTarget, t->uTexture);
    const auto* pSource = static_cast<const uint8_t*>(pData);
    std::vector<uint8_t> copy;
    if (f.IsCompressed())
    {
        // Compressed data must reach GL as contiguous rows of blocks. A pitch equal to the packed
        // block-row pitch is taken as already contiguous; any other is taken as bytes per row of
        // texels, four of which step to the next row of blocks, and the rows are gathered into a
        // copy.
        const uint32_t uPacked = PackedPitch(f, nWidth);
        const int32_t nBlockRows = (nHeight + 3) / 4;
        const uint32_t uSize = uPacked * uint32_t(nBlockRows);
        const int32_t nStep = nPitch * 4;
        if (nPitch != int32_t(uPacked))
        {
            copy.resize(uSize);
            for (int32_t r = 0; r < nBlockRows; ++r)
                std::memcpy(copy.data() + size_t(r) * uPacked, pSource + ptrdiff_t(r) * nStep, uPacked);
            pSource = copy.data();
        }
        SetUnpack(0, 4);
        if (bArray)
            g_GL.glCompressedTexSubImage3D(eTarget, nMip, x, y, nLayer, nWidth, nHeight, 1, t->eInternal, GLsizei(uSize),
                                           pSource);
        else
            g_GL.glCompressedTexSubImage2D(eTarget, nMip, x, y, nWidth, nHeight, t->eInternal, GLsizei(uSize), pSource);
        RestoreUnit0(t->eTarget);
        return;
    }
    const int32_t nBytes = int32_t(f.BytesPerPixel());
    // The pitch becomes a row length in whole pixels, so it should be a multiple of the pixel
    // size: 1024 bytes at 4 bytes per pixel is a row of 256. A pitch of 0 becomes row length 0,
    // which GL reads as tightly packed.
    int32_t nRowPitch = nPitch;
    if (nPitch < 0)
    {
        // Bottom-up rows: the first row given is the last one of the rectangle.
        const size_t uRow = size_t(nWidth) * size_t(nBytes);
        // The pointer names the first row given and each further row lies below it in memory. GL
        // cannot take a negative row length, so the rows are gathered in order into a contiguous
        // copy.
        copy.resize(uRow * size_t(nHeight));
        for (int32_t r = 0; r < nHeight; ++r)
            std::memcpy(copy.data() + size_t(r) * uRow, pSource + ptrdiff_t(r) * nPitch, uRow);
        pSource = copy.data();
        nRowPitch = int32_t(uRow);
    }
    // Alignments above 8 are not valid GL values (128-bit pixels).
    SetUnpack(nRowPitch / nBytes, std::min(nBytes, 8));
    if (nKind == rkTexture3D || bArray)
        g_GL.glTexSubImage3D(eTarget, nMip, x, y, nLayer, nWidth, nHeight, 1, f.ePixelFormat, f.eType, pSource);
    else
        g_GL.glTexSubImage2D(eTarget, nMip, x, y, nWidth, nHeight, f.ePixelFormat, f.eType, pSource);
    RestoreUnit0(t->eTarget);
}

void GLDevice::UpdateSubresource(int32_t h, int32_t nMip, int32_t x, int32_t y, int32_t z, int32_t nWidth,
                                 int32_t nHeight, int32_t nDepth, int32_t nRowPitch, int32_t, const void* pData)
{
    // A plain 2D texture takes a box one deep: its rectangle (the clustered lights' index list).
    if (m_Table.GetKind(h) == rkTexture2D)
    {
        // For a plain 2D texture the box must have z 0 and a depth of at most 1, and the row pitch
        // must hold a full row. Zero sizes are refused here, unlike in UpdateImage, which would
        // take them as the rest of the level.
        const GLTexture* t2 = Texture(h);
        if (t2 && t2->eTarget == GL_TEXTURE_2D && z == 0 && nDepth <= 1 && nWidth > 0 && nHeight > 0 &&
            nRowPitch >= nWidth * int32_t(t2->pFormat->BytesPerPixel()))
            UpdateImage(h, nMip, 0, x, y, nWidth, nHeight, nRowPitch, pData);
        return;
    }
    GLTexture* t = static_cast<GLTexture*>(m_Table.Find(h, rkTexture3D));
    if (!t || !pData || t->pFormat->IsCompressed() || nMip < 0 || nMip >= t->nMips)
        return;
    const int32_t lw = std::max(t->nWidth >> nMip, 1), lh = std::max(t->nHeight >> nMip, 1);
    const int32_t ld = std::max(t->nDepth >> nMip, 1);
    // Depth 0 means all slices of the level, and the check below then admits it only with z at 0.
    // Width and height have no such short form here.
    if (nDepth == 0)
        nDepth = ld;
    const int32_t nBytes = int32_t(t->pFormat->BytesPerPixel());
    if (x < 0 || y < 0 || z < 0 || nWidth <= 0 || nHeight <= 0 || nDepth <= 0 || x > lw - nWidth ||
        y > lh - nHeight || z > ld - nDepth || nRowPitch < nWidth * nBytes)
        return;
    LendUnit0(GL_TEXTURE_3D, t->uTexture);
    // Only the row pitch is passed on. GL takes each slice to follow the one before directly, with
    // nHeight rows of that pitch.
    SetUnpack(nRowPitch / nBytes, std::min(nBytes, 8));
    g_GL.glTexSubImage3D(GL_TEXTURE_3D, nMip, x, y, z, nWidth, nHeight, nDepth, t->pFormat->ePixelFormat,
                         t->pFormat->eType, pData);
    RestoreUnit0(GL_TEXTURE_3D);
}

// Gives the level's framebuffer for drawing or reading, making the name on first use. It comes
// without a promise about its attachment: all layers of an array share it, so callers bind it and
// then call AttachLevel each time. A level that does not exist gives 0.
GLuint GLDevice::LevelFramebuffer(GLTexture& t, int32_t nMip, int32_t nLayer, bool bDraw)
{
    GLLevel* l = t.Level(nMip, nLayer);
    if (!l)
        return 0;
    GLuint& f = bDraw ? l->uDrawFbo : l->uReadFbo;
    if (!f)
        g_GL.glGenFramebuffers(1, &f);
    return f;
}

// Attaches one image to the framebuffer bound at eFbo and selects the matching colour buffer, or
// none for depth. The attachment point follows the format: colour, depth, or depth and stencil
// together. A record that has both a texture and a renderbuffer is attached by its texture.
void GLDevice::AttachLevel(GLenum eFbo, GLTexture& t, int32_t nMip, int32_t nLayer)
{
    const GLFormat& fmt = *t.pFormat;
    const GLenum eAttach = !fmt.IsDepth()     ? GL_COLOR_ATTACHMENT0
                           : fmt.HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT
                                              : GL_DEPTH_ATTACHMENT;
    if (!t.uTexture && t.uRenderbuffer)
        g_GL.glFramebufferRenderbuffer(eFbo, eAttach, GL_RENDERBUFFER, t.uRenderbuffer);
    else if (t.eTarget == GL_TEXTURE_CUBE_MAP)
        g_GL.glFramebufferTexture2D(eFbo, eAttach, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + nLayer), t.uTexture, nMip);
    else if (t.eTarget == GL_TEXTURE_2D_ARRAY || t.eTarget == GL_TEXTURE_3D)
        g_GL.glFramebufferTextureLayer(eFbo, eAttach, t.uTexture, nMip, nLayer);
    else
        g_GL.glFramebufferTexture2D(eFbo, eAttach, t.eTarget, t.uTexture, nMip);
    const GLenum eBuffer = fmt.IsDepth() ? GL_NONE : GL_COLOR_ATTACHMENT0;
    if (eFbo == GL_DRAW_FRAMEBUFFER)
        g_GL.glDrawBuffer(eBuffer);
    else
        g_GL.glReadBuffer(eBuffer);
}

// Reads a rectangle from GL into memory by one of three routes: whole compressed levels copied out
// block by block, glGetTexImage for a whole uncompressed colour level, and a framebuffer with
// glReadPixels for the rest. The caller has already checked the rectangle; for compressed formats
// x and y must be multiples of 4.
void GLDevice::ReadLevel(GLTexture& t, int32_t nMip, int32_t nFace, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t nPitch, void* pDest)
{
    const GLFormat& f = *t.pFormat;
    const int32_t lw = std::max(t.nWidth >> nMip, 1), lh = std::max(t.nHeight >> nMip, 1);
    // Rows are laid out by the pack row length alone, so GL must not round them up by an alignment
    // of its own.
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (f.IsCompressed())
    {
        // The driver writes the whole level, every layer of an array: read it aside and copy the
        // rectangle's blocks out of the layer asked for.
        const bool bArray = t.eTarget == GL_TEXTURE_2D_ARRAY;
        if (bArray && (nFace < 0 || nFace >= t.nLayers))
            return;
        const size_t uLayerBytes = CompressedLevelSize(f, lw, lh);
        std::vector<uint8_t> level(uLayerBytes * size_t(bArray ? t.nLayers : 1));
        LendUnit0(t.eTarget, t.uTexture);
        SetPackRowLength(0);
        const GLenum eTarget = t.eTarget == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + nFace) : t.eTarget;
        g_GL.glGetCompressedTexImage(eTarget, nMip, level.data());
        RestoreUnit0(t.eTarget);
        const uint8_t* pLayer = level.data() + (bArray ? size_t(nFace) * uLayerBytes : 0);
        const uint32_t uLevelPitch = PackedPitch(f, lw);
        // 4 bits per texel give 8 bytes for 16 texels, 8 bits give 16. A rectangle at x 8, y 4
        // thus starts one row of blocks down and two blocks in.
        const uint32_t uBlockBytes = f.uBits * 2u; // one 4 x 4 block
        const uint32_t uRow = uint32_t((w + 3) / 4) * uBlockBytes;
        for (int32_t r = 0; r < (h + 3) / 4; ++r)
            std::memcpy(static_cast<uint8_t*>(pDest) + ptrdiff_t(r) * nPitch,
                        pLayer + size_t(y / 4 + r) * uLevelPitch + size_t(x / 4) * uBlockBytes, uRow);
        return;
    }
    // The pitch in pixels: 256 bytes at 32 bits per pixel is a row of 64.
    SetPackRowLength(int32_t(int64_t(nPitch) * 8 / f.uBits));
    // Layers, slices and multisampled images are left to the framebuffer route, because
    // glGetTexImage returns all layers of an array or volume at once and cannot read multisampled
    // textures.
    const bool bWhole = x == 0 && y == 0 && w == lw && h == lh && t.uTexture && t.eTarget != GL_TEXTURE_2D_MULTISAMPLE &&
                        t.eTarget != GL_TEXTURE_2D_ARRAY && t.eTarget != GL_TEXTURE_3D;
    if (bWhole && !f.IsDepth())
    {
        LendUnit0(t.eTarget, t.uTexture);
        const GLenum eTarget = t.eTarget == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + nFace) : t.eTarget;
        g_GL.glGetTexImage(eTarget, nMip, f.ePixelFormat, f.eType, pDest);
        RestoreUnit0(t.eTarget);
        return;
    }
    const GLuint uFbo = LevelFramebuffer(t, nMip, t.eTarget == GL_TEXTURE_CUBE_MAP ? nFace : 0, false);
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, uFbo);
    AttachLevel(GL_READ_FRAMEBUFFER, t, nMip, nFace);
    g_GL.glReadPixels(x, y, w, h, f.ePixelFormat, f.eType, pDest);
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
}

void GLDevice::ReadImage(int32_t h, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                         int32_t nHeight, int32_t nPitch, void* pDest)
{
    // Before anything else, since a clear of the back buffer may still be waiting and the read has
    // to see it.
    Reading(h);
    GLTexture* t = Texture(h);
    if (!t || !pDest || nMip < 0 || nMip >= t->nMips || nLayer < 0 || nLayer >= t->nLayers)
        return;
    // Sizes are those of the mip: mip 2 of a 100 x 60 image is 25 x 15. A size of 0 then means the
    // rest of the level from x or y.
    const int32_t lw = std::max(t->nWidth >> nMip, 1), lh = std::max(t->nHeight >> nMip, 1);
    if (nWidth == 0)
        nWidth = lw - x;
    if (nHeight == 0)
        nHeight = lh - y;
    const GLFormat& f = *t->pFormat;
    // The rectangle must lie inside the level and the caller's rows must be wide enough for it.
    // Compressed rectangles must also start on a block, as part of a block cannot be copied.
    if (x < 0 || y < 0 || nWidth <= 0 || nHeight <= 0 || x > lw - nWidth || y > lh - nHeight ||
        int64_t(nPitch) < int64_t(PackedPitch(f, nWidth)) || (f.IsCompressed() && ((x | y) & 3)))
        return;
    if (t->bBufferBacked)
    {
        const size_t uRow = size_t(PackedPitch(f, t->nWidth));
        // Mapping for reading waits until the GPU has finished the copies into this buffer, so
        // reading directly after a Blit is correct but may stall. The buffer's rows have the
        // staging texture's full width, whatever rectangle is read.
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, t->uPackBuffer);
        if (const auto* p = static_cast<const uint8_t*>(
                g_GL.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(uRow * size_t(t->nHeight)), GL_MAP_READ_BIT)))
        {
            const size_t uCopy = size_t(PackedPitch(f, nWidth));
            for (int32_t r = 0; r < nHeight; ++r)
                std::memcpy(static_cast<uint8_t*>(pDest) + ptrdiff_t(r) * nPitch,
                            p + size_t(y + r) * uRow + size_t(x) * f.BytesPerPixel(), uCopy);
            g_GL.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return;
    }
    ReadLevel(*t, nMip, nLayer, x, y, nWidth, nHeight, nPitch, pDest);
}

// Gives the caller a block of ordinary memory that stands for a rectangle of the image. With
// mfRead it is filled from the image first; with mfWrite UnmapImage2D uploads it. pData stays null
// and nPitch 0 on any refusal.
void GLDevice::MapImage2D(int32_t h, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                          int32_t nHeight, uint32_t uMapFlags, int32_t& nPitch, void*& pData)
{
    nPitch = 0;
    pData = nullptr;
    GLTexture* t = Texture(h);
    if (!t || nMip < 0 || nMip >= t->nMips || nLayer < 0 || nLayer >= t->nLayers)
        return;
    GLLevel* l = t->Level(nMip, nLayer);
    const int32_t lw = std::max(t->nWidth >> nMip, 1), lh = std::max(t->nHeight >> nMip, 1);
    if (nWidth == 0)
        nWidth = lw - x;
    if (nHeight == 0)
        nHeight = lh - y;
    // A level can be mapped once at a time. As all layers of an array share one level record, a
    // mapped layer also blocks the others of that mip.
    if (!l || l->pBlock || x < 0 || y < 0 || nWidth <= 0 || nHeight <= 0 || x > lw - nWidth || y > lh - nHeight)
        return;
    const GLFormat& f = *t->pFormat;
    // Uncompressed rows are rounded up to 4 bytes, so 3 pixels of 8 bits take 4. Callers must step
    // by the pitch returned and not by the width.
    const int32_t nRow = f.IsCompressed() ? int32_t(PackedPitch(f, nWidth)) : (nWidth * int32_t(f.BytesPerPixel()) + 3) & ~3;
    const int32_t nRows = f.IsCompressed() ? (nHeight + 3) / 4 : nHeight;
    // The block starts out zeroed. With a write-only mapping the texels the caller leaves alone
    // are therefore uploaded as zero, not kept.
    l->pBlock = new (std::nothrow) uint8_t[size_t(nRow) * size_t(nRows)]();
    if (!l->pBlock)
        return;
    *l = GLLevel{x, y, nWidth, nHeight, uMapFlags, l->pBlock, nRow, l->uReadFbo, l->uDrawFbo};
    if (uMapFlags & mfRead)
        ReadImage(h, nMip, nLayer, x, y, nWidth, nHeight, nRow, l->pBlock);
    nPitch = nRow;
    pData = l->pBlock;
}

// Ends a mapping and frees its block, so the pointer given out is dead afterwards. The upload uses
// the rectangle remembered when the level was mapped. A level that is not mapped is ignored.
void GLDevice::UnmapImage2D(int32_t h, int32_t nMip, int32_t nLayer)
{
    GLTexture* t = Texture(h);
    GLLevel* l = t ? t->Level(nMip, nLayer) : nullptr;
    if (!l || !l->pBlock)
        return;
    if (l->uMapFlags & mfWrite)
        UpdateImage(h, nMip, nLayer, l->x, l->y, l->w, l->h, l->nPitch, l->pBlock);
    // Only the mapping is dropped; the rest of the level record, its framebuffers above all, stays
    // for later use.
    delete[] l->pBlock;
    l->pBlock = nullptr;
}

// Computes levels 1 and up from level 0, for all layers or faces. Textures with a single level,
// renderbuffers and staging textures have nothing to fill.
void GLDevice::GenerateMips(int32_t h)
{
    GLTexture* t = Texture(h);
    if (!t || !t->uTexture || t->nMips < 2)
        return;
    LendUnit0(t->eTarget, t->uTexture);
    g_GL.glGenerateMipmap(t->eTarget);
    RestoreUnit0(t->eTarget);
}

void GLDevice::GetRenderTargetSize(int32_t h, int32_t& nWidth, int32_t& nHeight)
{
    if (const GLTexture* t = Target(h))
    {
        nWidth = t->nWidth;
        nHeight = t->nHeight;
    }
}

int32_t GLDevice::GetRenderTargetFormat(int32_t h)
{
    const GLTexture* t = Target(h);
    return t ? t->pFormat->nId : -1;
}

void GLDevice::GetRenderTargetDesc(int32_t h, TRenderTargetDesc& desc)
{
    const GLTexture* t = Target(h);
    if (!t)
        return;
    desc.name = t->name;
    desc.width = t->nWidth;
    desc.height = t->nHeight;
    desc.format = t->pFormat->nId;
    desc.msaa = t->nMsaa;
    desc.mips = t->nMips;
    // The flags are rebuilt from the storage, not copied from the descriptor the target was made
    // with, so sRGB view and resolved-copy requests do not show up. The array size in the caller's
    // descriptor is left as it was, and a handle that is no target leaves all of it untouched.
    desc.flags = t->pFormat->IsDepth() ? int32_t(rtfDepthStencil) : 0;
    if (t->uTexture)
        desc.flags |= int32_t(rtfReadable) | (t->nMips > 1 ? int32_t(rtfAutoMips) : 0);
}

int32_t GLDevice::FindRenderTarget(const char* szName)
{
    if (!szName)
        return -1;
    // A walk over the whole table, ignoring case; of several targets with one name the lowest
    // handle wins. Worth calling once and keeping the handle rather than every frame.
    for (int32_t h = 0; h < m_Table.GetSize(); ++h)
        if (const GLTexture* t = Target(h); t && strcasecmp(t->name.c_str(), szName) == 0)
            return h;
    return -1;
}

void GLDevice::SetRenderTargetName(int32_t h, StrID name)
{
    if (GLTexture* t = Target(h))
        t->name = name;
}

void GLDevice::GetBackbufferSize(int32_t& nWidth, int32_t& nHeight)
{
    const GLTexture* t = Target(m_hBackbuffer);
    // -1 for both sides until the back buffer has been made.
    nWidth = t ? t->nWidth : -1;
    nHeight = t ? t->nHeight : -1;
}

// ---- State

void GLDevice::InvalidateStateCache()
{
    m_uDirty = dirtyVertexInput | dirtyFramebuffer | dirtyColorMasks | dirtyTextures;
    m_hVertexFormat = -2;
    m_hIndexBuffer = -2;
    m_nIndexSize = -1;
    for (auto& s : m_aStreams)
        s = {-2, -1, -1};
    for (TextureUnit& u : m_aUnits)
        u = TextureUnit();
    for (int32_t& m : m_aColorMasks)
        m = -1;
    m_fGlobalLodBias = 0.0f;
    for (int32_t i = 0; i < nColorTargets; ++i)
        m_aColor[i] = -1;
    m_hDepth = -1;
    m_nDepthLayer = 0;
    m_bViewportKnown = false;
    m_fDepthNear = 0.0f;
    m_fDepthFar = 1.0f;
    if (m_bStarted)
    {
        // The depth range has no "unknown" value, so the shadow's 0 to 1 is made true by setting
        // GL to it.
        if (g_GL.glDepthRangef)
            g_GL.glDepthRangef(0.0f, 1.0f);
        else
            g_GL.glDepthRange(0.0, 1.0);
    }
    m_nPolygonMode = -1;
    m_bWireframeEnabled = false;
    m_nScissorEnable = -1;
    m_bScissorKnown = false;
    m_nDepthEnable = m_nDepthFunc = m_nDepthWrite = -1;
    m_nStencilEnable = -1;
    m_aStencil[0] = m_aStencil[1] = StencilFace();
    for (float& f : m_aBlendColor)
        f = fKeep;
    m_fBiasConstant = m_fBiasSlope = fKeep;
    m_fBiasScale = 16777216.0f;
    m_nCullMode = -1;
    m_fPointSize = -1.0f;
    m_nDither = -1;
    m_nDrawBufferMask = -1;
    m_nPolygonOffsetFill = -1;
    m_nCubeSeamless = -1;
    for (int32_t i = 0; i < nMaxVertexElements; ++i)
        m_aAttribEnabled[i] = m_aAttribDivisor[i] = -1;
    m_nPackRowLength = m_nUnpackRowLength = m_nUnpackAlignment = -1;
}

// Switches a GL capability through its shadow. -1 asks for no change, any other value but 0 counts
// as on. An unknown shadow of -1 differs from both 0 and 1, so the first real request always
// reaches GL.
void GLDevice::SetEnable(GLenum eCap, int32_t& nShadow, int32_t nValue)
{
    if (nValue == -1)
        return;
    nValue = nValue ? 1 : 0;
    if (nValue == nShadow)
        return;
    nShadow = nValue;
    if (nValue)
        g_GL.glEnable(eCap);
    else
        g_GL.glDisable(eCap);
}

void GLDevice::SetViewport(const Tamb::Box& box)
{
    // GL takes origin and size, the box holds corners: (10, 20) to (110, 70) becomes 10, 20, 100,
    // 50. The shadow is kept even before Init has succeeded.
    const int32_t a[4] = {box.min.x, box.min.y, box.max.x - box.min.x, box.max.y - box.min.y};
    if (m_bViewportKnown && std::equal(a, a + 4, m_aViewport))
        return;
    std::copy(a, a + 4, m_aViewport);
    m_bViewportKnown = true;
    if (m_bStarted)
        g_GL.glViewport(a[0], a[1], a[2], a[3]);
}

void GLDevice::GetViewport(Tamb::Box& box)
{
    box = Tamb::Box(Tamb::Point(m_aViewport[0], m_aViewport[1]),
                    Tamb::Point(m_aViewport[0] + m_aViewport[2], m_aViewport[1] + m_aViewport[3]));
}

void GLDevice::SetDepthRange(float fMin, float fMax)
{
    // The "keep" value means the default end of the range here, 0 or 1, and not the value set
    // before.
    fMin = IsKeep(fMin) ? 0.0f : fMin;
    fMax = IsKeep(fMax) ? 1.0f : fMax;
    if (fMin == m_fDepthNear && fMax == m_fDepthFar)
        return;
    m_fDepthNear = fMin;
    m_fDepthFar = fMax;
    if (!m_bStarted)
        return;
    if (g_GL.glDepthRangef)
        g_GL.glDepthRangef(fMin, fMax);
    else
        g_GL.glDepthRange(fMin, fMax);
}

void GLDevice::SetScissor(int32_t nEnable, const Tamb::Box* pBox)
{
    if (!m_bStarted)
        return;
    SetEnable(GL_SCISSOR_TEST, m_nScissorEnable, nEnable);
    // Without a box only the test is switched, and the rectangle set earlier goes on to apply.
    if (!pBox)
        return;
    const int32_t a[4] = {pBox->min.x, pBox->min.y, pBox->max.x - pBox->min.x, pBox->max.y - pBox->min.y};
    if (m_bScissorKnown && std::equal(a, a + 4, m_aScissor))
        return;
    std::copy(a, a + 4, m_aScissor);
    m_bScissorKnown = true;
    // GL refuses negative sizes, so an inverted box becomes an empty one, which lets nothing
    // through. The shadow keeps the sizes as given.
    g_GL.glScissor(a[0], a[1], std::max(a[2], 0), std::max(a[3], 0));
}

void GLDevice::SetDepthState(int32_t nEnable, int32_t nCompare, int32_t nWrite)
{
    if (!m_bStarted)
        return;
    SetEnable(GL_DEPTH_TEST, m_nDepthEnable, nEnable);
    // The shadow keeps the engine's number and GL gets the translated one; the comparison is done
    // on the engine's numbers.
    if (nCompare != -1 && nCompare != m_nDepthFunc)
        g_GL.glDepthFunc(GLCompare(m_nDepthFunc = nCompare));
    if (nWrite != -1 && (nWrite ? 1 : 0) != m_nDepthWrite)
        g_GL.glDepthMask((m_nDepthWrite = nWrite ? 1 : 0) ? GL_TRUE : GL_FALSE);
}

void GLDevice::SetStencilState(int32_t nEnable, int32_t nCompare, int32_t nRef, int32_t nReadMask, int32_t nWriteMask,
                               int32_t nFail, int32_t nDepthFail, int32_t nPass, int32_t nFaces)
{
    if (!m_bStarted)
        return;
    SetEnable(GL_STENCIL_TEST, m_nStencilEnable, nEnable);
    // Element 0 is the front face and 1 the back. A face is left out only when the other one alone
    // was named.
    const bool aUse[2] = {nFaces != sfBack, nFaces != sfFront};
    auto Faces = [](bool bFront, bool bBack) {
        return bFront && bBack ? GL_FRONT_AND_BACK : bFront ? GL_FRONT : GL_BACK;
    };
    bool aFunc[2] = {}, aOp[2] = {}, aMask[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        if (!aUse[i])
            continue;
        StencilFace& s = m_aStencil[i];
        // -1 keeps the face's present value. Function, reference and read mask go to GL in one
        // call, so a change of one sends all three; the operations below are grouped the same way.
        const int32_t f = KeepOr(nCompare, s.nFunc), r = KeepOr(nRef, s.nRef), m = KeepOr(nReadMask, s.nReadMask);
        if (f != s.nFunc || r != s.nRef || m != s.nReadMask)
        {
            s.nFunc = f, s.nRef = r, s.nReadMask = m;
            aFunc[i] = true;
        }
        const int32_t a = KeepOr(nFail, s.nFail), b = KeepOr(nDepthFail, s.nDepthFail), c = KeepOr(nPass, s.nPass);
        if (a != s.nFail || b != s.nDepthFail || c != s.nPass)
        {
            s.nFail = a, s.nDepthFail = b, s.nPass = c;
            aOp[i] = true;
        }
        if (nWriteMask != -1 && nWriteMask != s.nWriteMask)
        {
            s.nWriteMask = nWriteMask;
            aMask[i] = true;
        }
    }
    if (aFunc[0] || aFunc[1])
    {
        // When both faces changed, one call serves both with the front face's record; otherwise
        // the face that changed is sent by itself.
        const StencilFace& r = m_aStencil[aFunc[0] ? 0 : 1];
        g_GL.glStencilFuncSeparate(Faces(aFunc[0], aFunc[1]), GLCompare(r.nFunc), r.nRef, GLuint(r.nReadMask));
    }
    if (aOp[0] || aOp[1])
    {
        const StencilFace& r = m_aStencil[aOp[0] ? 0 : 1];
        g_GL.glStencilOpSeparate(Faces(aOp[0], aOp[1]), GLStencilOp(r.nFail), GLStencilOp(r.nDepthFail),
                                 GLStencilOp(r.nPass));
    }
    if (aMask[0] || aMask[1])
        g_GL.glStencilMaskSeparate(Faces(aMask[0], aMask[1]), GLuint(m_aStencil[aMask[0] ? 0 : 1].nWriteMask));
}

// Records blend state in the words of one target, or of all with -1; nothing goes to GL before
// ApplyBlend at the next draw. -1 for a value keeps it, and nChannels restricts the factors and
// the operation to colour or to alpha. The enable bit is common to both.
void GLDevice::SetBlendState(int32_t nTarget, int32_t nEnable, int32_t nSource, int32_t nDest, int32_t nOp,
                             int32_t nChannels)
{
    if (nTarget < -1 || nTarget >= nColorTargets)
        return;
    const bool bColor = nChannels != bchAlpha, bAlpha = nChannels != bchColor;
    for (int32_t i = 0; i < nColorTargets; ++i)
    {
        if (nTarget != -1 && nTarget != i)
            continue;
        uint32_t& w = m_aBlend[i];
        auto Put = [&w](int32_t nValue, uint32_t uShift, uint32_t uMask, uint32_t uChange) {
            // An equal value leaves the change bit alone, so setting the same state again costs
            // nothing at the next draw.
            if (nValue == -1 || Field(w, uShift, uMask) == (uint32_t(nValue) & uMask))
                return;
            // The old field is cut out, the new one put in, and the group marked as changed.
            // Colour source 6 becomes 6 << 5 = 0xC0 in the word.
            w = (w & ~(uMask << uShift)) | ((uint32_t(nValue) & uMask) << uShift) | uChange;
        };
        if (nEnable != -1)
            Put(nEnable ? 1 : 0, 28, 1, bwEnableChanged);
        if (bColor)
        {
            Put(nSource, bwColorSrcShift, 31, bwFactorsChanged);
            Put(nDest, bwColorDstShift, 31, bwFactorsChanged);
            Put(nOp, bwColorOpShift, 15, bwOpChanged);
        }
        if (bAlpha)
        {
            Put(nSource, bwAlphaSrcShift, 31, bwFactorsChanged);
            Put(nDest, bwAlphaDstShift, 31, bwFactorsChanged);
            Put(nOp, bwAlphaOpShift, 15, bwOpChanged);
        }
    }
}

// Sends the blend words to GL, in full when forced and otherwise only the groups marked as
// changed. Where all targets agree on a group, one call sets it for all of them; where they
// differ, each changed target gets its indexed call. The comparison is written out for three
// targets and has to grow if nColorTargets does.
void GLDevice::ApplyBlend(bool bForce)
{
    const uint32_t* w = m_aBlend;
    const bool bSameEnable = !((w[0] ^ w[1]) & bwEnable) && !((w[0] ^ w[2]) & bwEnable);
    const bool bSameOps = !((w[0] ^ w[1]) & bwOps) && !((w[0] ^ w[2]) & bwOps);
    const bool bSameFactors = !((w[0] ^ w[1]) & bwFactors) && !((w[0] ^ w[2]) & bwFactors);
    // Target 0's changes count too: a change of target 0 alone that makes all three equal
    // must still reach GL.
    const uint32_t uChanges = (w[0] | w[1] | w[2]) & bwChanges;
    if (bSameEnable && (bForce || (uChanges & bwEnableChanged)))
    {
        if (w[0] & bwEnable)
            g_GL.glEnable(GL_BLEND);
        else
            g_GL.glDisable(GL_BLEND);
    }
    if (bSameOps && (bForce || (uChanges & bwOpChanged)))
        g_GL.glBlendEquationSeparate(GLBlendOp(Field(w[0], bwColorOpShift, 15)), GLBlendOp(Field(w[0], bwAlphaOpShift, 15)));
    if (bSameFactors && (bForce || (uChanges & bwFactorsChanged)))
        g_GL.glBlendFuncSeparate(GLBlendFactor(Field(w[0], bwColorSrcShift, 31)), GLBlendFactor(Field(w[0], bwColorDstShift, 31)),
                                 GLBlendFactor(Field(w[0], bwAlphaSrcShift, 31)), GLBlendFactor(Field(w[0], bwAlphaDstShift, 31)));
    for (GLuint i = 0; i < GLuint(nColorTargets); ++i)
    {
        uint32_t& u = m_aBlend[i];
        if (!bSameEnable && (bForce || (u & bwEnableChanged)))
        {
            if (u & bwEnable)
                g_GL.glEnablei(GL_BLEND, i);
            else
                g_GL.glDisablei(GL_BLEND, i);
        }
        if (!bSameOps && (bForce || (u & bwOpChanged)))
            g_GL.glBlendEquationSeparatei(i, GLBlendOp(Field(u, bwColorOpShift, 15)), GLBlendOp(Field(u, bwAlphaOpShift, 15)));
        if (!bSameFactors && (bForce || (u & bwFactorsChanged)))
            g_GL.glBlendFuncSeparatei(i, GLBlendFactor(Field(u, bwColorSrcShift, 31)), GLBlendFactor(Field(u, bwColorDstShift, 31)),
                                      GLBlendFactor(Field(u, bwAlphaSrcShift, 31)), GLBlendFactor(Field(u, bwAlphaDstShift, 31)));
        // The marks are cleared for each target whichever route was taken, as the word and GL now
        // agree.
        u &= ~bwChanges;
    }
}

void GLDevice::SetBlendColor(const float a[4])
{
    // Compared by bit pattern, under which any value equals itself, a NaN included; the plain
    // float comparison would not give that.
    if (std::equal(a, a + 4, m_aBlendColor, [](float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); }))
        return;
    std::copy(a, a + 4, m_aBlendColor);
    if (m_bStarted)
        g_GL.glBlendColor(a[0], a[1], a[2], a[3]);
}

void GLDevice::SetBlendFactor(const float* pColor)
{
    if (pColor)
        SetBlendColor(pColor);
}

void GLDevice::SetBlendFactorPacked(uint32_t uColor)
{
    // Same byte order as the clear colours: alpha in the top byte, then red, green and blue.
    const float a[4] = {float((uColor >> 16) & 0xFF) / 255.0f, float((uColor >> 8) & 0xFF) / 255.0f,
                        float(uColor & 0xFF) / 255.0f, float(uColor >> 24) / 255.0f};
    SetBlendColor(a);
}

void GLDevice::SetColorWriteMask(int32_t nTarget, int32_t nMask)
{
    if (nTarget < 0 || nTarget >= nColorTargets || nMask == -1 || nMask == m_aColorMasks[nTarget] || !m_bStarted)
        return;
    // Bit 0 is red, 1 green, 2 blue and 3 alpha, so a mask of 7 writes colour and leaves alpha
    // alone. Only the low four bits are kept.
    m_aColorMasks[nTarget] = nMask & 15;
    g_GL.glColorMaski(GLuint(nTarget), nMask & 1, (nMask >> 1) & 1, (nMask >> 2) & 1, (nMask >> 3) & 1);
}

// Sends the stored bias to GL and switches the offset on only if one of its parts is not zero. GL
// wants the constant part in steps of the depth buffer, hence the scale: 0.0001 times 16777216 is
// about 1678 steps on a 24-bit buffer.
void GLDevice::IssuePolygonOffset()
{
    const float c = IsKeep(m_fBiasConstant) ? 0.0f : m_fBiasConstant;
    const float s = IsKeep(m_fBiasSlope) ? 0.0f : m_fBiasSlope;
    const int32_t nOn = c != 0.0f || s != 0.0f;
    if (nOn != m_nPolygonOffsetFill)
    {
        m_nPolygonOffsetFill = nOn;
        if (nOn)
            g_GL.glEnable(GL_POLYGON_OFFSET_FILL);
        else
            g_GL.glDisable(GL_POLYGON_OFFSET_FILL);
    }
    g_GL.glPolygonOffset(s, c * m_fBiasScale);
}

void GLDevice::SetDepthBias(float fConstant, float fSlope)
{
    // The sign is turned on the way in, so the stored values are negative for a positive bias. A
    // part that is to be kept is already turned and must not be turned again.
    const float c = IsKeep(fConstant) ? m_fBiasConstant : -fConstant;
    const float s = IsKeep(fSlope) ? m_fBiasSlope : -fSlope;
    if (std::bit_cast<uint32_t>(c) == std::bit_cast<uint32_t>(m_fBiasConstant) &&
        std::bit_cast<uint32_t>(s) == std::bit_cast<uint32_t>(m_fBiasSlope))
        return;
    m_fBiasConstant = c;
    m_fBiasSlope = s;
    if (m_bStarted)
        IssuePolygonOffset();
}

void GLDevice::SetCullMode(int32_t nMode)
{
    if (nMode == -1 || nMode == m_nCullMode || !m_bStarted)
        return;
    m_nCullMode = nMode;
    // Only front and back cull; any other mode switches culling off. -1 changes nothing, as with
    // the other setters.
    if (nMode == cullFront || nMode == cullBack)
    {
        g_GL.glCullFace(nMode == cullFront ? GL_FRONT : GL_BACK);
        g_GL.glEnable(GL_CULL_FACE);
    }
    else
        g_GL.glDisable(GL_CULL_FACE);
}

void GLDevice::SetPolygonMode(int32_t nMode)
{
    if (nMode == m_nPolygonMode || !m_bStarted)
        return;
    m_nPolygonMode = nMode;
    g_GL.glPolygonMode(GL_FRONT_AND_BACK, nMode == 1 ? GL_LINE : nMode == 2 ? GL_POINT : GL_FILL);
}

void GLDevice::SetRenderParam(int32_t nParam, int32_t nValue)
{
    // Parameters this device does not know are ignored. For the fill mode a value other than 1
    // (lines) or 2 (points) means filled.
    if (!m_bStarted)
        return;
    if (nParam == rpFillMode)
        SetPolygonMode(nValue == 1 || nValue == 2 ? nValue : 0);
    else if (nParam == 1)
        SetEnable(GL_DITHER, m_nDither, nValue ? 1 : 0);
    else if (nParam == rpPointSize && float(nValue) != m_fPointSize)
        g_GL.glPointSize(m_fPointSize = float(nValue));
}

void GLDevice::SetAnisotropy(int32_t nPreset)
{
    // Ratio per preset; presets 0 and 1 both mean none. The value is given to all units, but only
    // those with the anisotropic filter make use of it.
    static const float s_a[] = {1.0f, 1.0f, 2.0f, 4.0f, 8.0f};
    if (nPreset < 0 || nPreset > 4)
        return;
    for (TextureUnit& u : m_aUnits)
        u.fAnisotropy = s_a[nPreset];
    m_uDirty |= dirtyTextures;
}

float GLDevice::SetMipLodBias(float fBias)
{
    // Returns the bias in force before, so that a caller can put it back. It overwrites the bias
    // of every unit, including any set for a single slot through SetSamplerParam.
    const float f = m_fGlobalLodBias;
    m_fGlobalLodBias = fBias;
    for (TextureUnit& u : m_aUnits)
        u.fLodBias = fBias;
    m_uDirty |= dirtyTextures;
    return f;
}

void GLDevice::SetSamplerFilter(int32_t nSlot, int32_t nFilter)
{
    if (!IsTextureSlot(nSlot) || nFilter == -1 || m_aUnits[nSlot].nFilter == nFilter)
        return;
    m_aUnits[nSlot].nFilter = nFilter;
    m_uDirty |= dirtyTextures;
}

void GLDevice::SetSamplerAddressMode(int32_t nSlot, int32_t nU, int32_t nV, int32_t nW)
{
    if (!IsTextureSlot(nSlot))
        return;
    TextureUnit& u = m_aUnits[nSlot];
    // -1 keeps the mode of that axis. The modes belong to the unit, and the texture bound there
    // takes them over at the next draw.
    u.nAddressS = KeepOr(nU, u.nAddressS);
    u.nAddressT = KeepOr(nV, u.nAddressT);
    u.nAddressR = KeepOr(nW, u.nAddressR);
    m_uDirty |= dirtyTextures;
}

void GLDevice::SetSamplerParam(int32_t nSlot, int32_t nParam, const void* pValue)
{
    if (!IsTextureSlot(nSlot) || !pValue)
        return;
    TextureUnit& u = m_aUnits[nSlot];
    switch (nParam)
    {
    case spMaxAnisotropy: u.fAnisotropy = *static_cast<const float*>(pValue); break;
    case spMipLodBias: u.fLodBias = *static_cast<const float*>(pValue); break;
    case spSRGBRead:
        u.uFlags = *static_cast<const int32_t*>(pValue) > 0 ? (u.uFlags | 1u) : (u.uFlags & ~1u);
        break;
    case spReadMultisampled:
        // This one acts at once by binding the unit's texture again, as its multisampled image or
        // as the single-sample copy. It therefore has to come after SetShaderResources, which
        // always binds with the copy preferred.
        if (u.hBound >= 0)
            BindUnit(nSlot, u.hBound, *static_cast<const int32_t*>(pValue) > 0);
        return;
    default: return;
    }
    m_uDirty |= dirtyTextures;
}

// Puts a texture on a unit and records it. It binds even when the handle is the same, which
// RestoreUnit0 relies on. A multisampled target with a resolved copy is bound by that copy unless
// the multisampled image is asked for.
void GLDevice::BindUnit(int32_t nSlot, int32_t h, bool bMultisampled)
{
    TextureUnit& u = m_aUnits[nSlot];
    g_GL.glActiveTexture(GLenum(GL_TEXTURE0 + nSlot));
    GLTexture* t = Texture(h);
    if (!t)
    {
        // Only the target in use is emptied, since the others on the unit are already empty by the
        // same rule.
        if (u.eTarget)
            g_GL.glBindTexture(u.eTarget, 0);
        u.eTarget = 0;
        u.hBound = -1;
        return;
    }
    GLenum eTarget = t->eTarget;
    GLuint uName = t->uTexture;
    if (m_Table.GetKind(h) == rkRenderTarget && t->uResolved && !bMultisampled)
    {
        eTarget = GL_TEXTURE_2D;
        uName = t->uResolved;
    }
    if (u.eTarget && u.eTarget != eTarget)
        g_GL.glBindTexture(u.eTarget, 0);
    g_GL.glBindTexture(eTarget, uName);
    u.eTarget = eTarget;
    u.hBound = h;
    // The texture carries the sampling state of its last use, which may not be what this unit
    // wants, so the next draw must compare the two.
    m_uDirty |= dirtyTextures;
}

// Creation and transfers borrow unit 0: they give the lent target back holding what the caller
// bound there (the unit's record stays as the caller set it), or nothing.
void GLDevice::LendUnit0(GLenum eTarget, GLuint uName)
{
    g_GL.glActiveTexture(GL_TEXTURE0);
    g_GL.glBindTexture(eTarget, uName);
}

void GLDevice::RestoreUnit0(GLenum eLentTarget)
{
    const TextureUnit& u = m_aUnits[0];
    // Only the lent target was disturbed. If the caller's texture sits on that same target it is
    // bound again, in the same multisampled or resolved form as before; if it sits on another one
    // it is still in place, and the lent target is simply emptied. Unit 0 remains the active one
    // either way.
    if (u.hBound >= 0 && u.eTarget == eLentTarget)
        BindUnit(0, u.hBound, eLentTarget == GL_TEXTURE_2D_MULTISAMPLE);
    else
        g_GL.glBindTexture(eLentTarget, 0);
}

void GLDevice::SetShaderResources(int32_t nSlot, int32_t h, uint32_t)
{
    if (!IsTextureSlot(nSlot) || !m_bStarted)
        return;
    // A handle that is no texture or target empties the slot instead of leaving the former texture
    // there.
    BindUnit(nSlot, Texture(h) ? h : -1, false);
}

// Binds one mip for shader loads and stores, layer 0 only. The linear format is given even for
// textures stored as sRGB, because GL has no sRGB image formats. An unusable handle or mip empties
// the slot.
void GLDevice::SetUAVs(int32_t nSlot, int32_t h, int32_t nMip)
{
    if (nSlot < 0 || nSlot >= nUAVSlots || !m_bStarted)
        return;
    GLTexture* t = Texture(h);
    if (!t || !t->uTexture || nMip < 0 || nMip >= t->nMips)
    {
        g_GL.glBindImageTexture(GLuint(nSlot), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        return;
    }
    g_GL.glBindImageTexture(GLuint(nSlot), t->uTexture, nMip, GL_FALSE, 0, GL_READ_WRITE, t->pFormat->Internal());
}

void GLDevice::SetConstantBuffers(int32_t nSlot, int32_t h, uint32_t)
{
    if (nSlot < 0 || nSlot >= nConstantBufferSlots || !m_bStarted)
        return;
    auto* c = static_cast<GLConstantBuffer*>(m_Table.Find(h, rkConstantBuffer));
    if (!c)
    {
        g_GL.glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(nSlot), 0);
        return;
    }
    // Binds the copy last written. The slot is remembered so that a later upload can move the
    // binding on to the new copy without the caller's help.
    g_GL.glBindBufferRange(GL_UNIFORM_BUFFER, GLuint(nSlot), c->uBuffer, c->uOffset, c->uElement);
    c->nSlot = nSlot;
}

void GLDevice::SetVertexFormat(int32_t h)
{
    if (!m_Table.Find(h, rkVertexFormat))
        h = -1;
    if (h != m_hVertexFormat)
    {
        m_hVertexFormat = h;
        m_uDirty |= dirtyVertexInput;
    }
}

void GLDevice::SetIndexBuffer(int32_t h, int32_t nIndexSize)
{
    const GLBuffer* b = static_cast<GLBuffer*>(m_Table.Find(h, rkIndexBuffer));
    if (!b)
        h = -1;
    // Recorded even when the buffer is unchanged: the index width is not GL state but an argument
    // of each draw call.
    m_nIndexSize = nIndexSize;
    if (h != m_hIndexBuffer && m_bStarted)
    {
        m_hIndexBuffer = h;
        g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b ? b->uBuffer : 0);
    }
}

// Records a stream; the attribute pointers are built from it by ApplyVertexInput. The offset is
// stored signed and turned back to unsigned there, so only its bits count.
void GLDevice::SetVertexBuffers(int32_t nStream, int32_t h, uint32_t uOffset, uint32_t uStride)
{
    if (nStream < 0 || nStream >= nVertexStreams)
        return;
    if (!m_Table.Find(h, rkVertexBuffer))
        h = -1;
    auto& s = m_aStreams[nStream];
    if (s.hBuffer == h && s.nOffset == int32_t(uOffset) && s.nStride == int32_t(uStride))
        return;
    s = {h, int32_t(uOffset), int32_t(uStride)};
    m_uDirty |= dirtyVertexInput;
}

// Records a colour target, or the depth target for a negative index; the framebuffer is bound at
// the next draw or clear. A handle that cannot be drawn into counts as none, an invalid mip as 0
// and a layer past the end as layer 0.
void GLDevice::SetRenderTarget(int32_t nIndex, int32_t h, int32_t nLayer, int32_t nMip)
{
    if (nIndex >= nColorTargets)
        return;
    GLTexture* t = Texture(h);
    const int32_t nKind = m_Table.GetKind(h);
    // Only targets and 2D textures (and their arrays) can be drawn into.
    if (!t || !(nKind == rkRenderTarget || nKind == rkTexture2D || nKind == rkTexture2DArray) || t->bBufferBacked)
        h = -1, t = nullptr;
    if (t)
    {
        // A texture must not be sampled while it is drawn into, as GL leaves the result undefined.
        // It is taken off all units here and is not put back when the target is changed again.
        UnbindFromUnits(h);
        if (nMip < 0 || nMip >= t->nMips)
            nMip = 0;
        if (nLayer >= t->nLayers)
            nLayer = -1;
    }
    if (nIndex < 0)
    {
        // Another layer of the same array is another attachment.
        const int32_t nDepthLayer = nLayer < 0 ? 0 : nLayer;
        if (h != m_hDepth || nDepthLayer != m_nDepthLayer)
        {
            m_hDepth = h;
            m_uDirty |= dirtyFramebuffer;
            m_nDepthLayer = nDepthLayer;
            // Formats 25 and 29 have 16 bits of depth, 65536 steps; the others are treated as 24
            // bits. A constant bias already in force has to be sent again, because the same bias
            // is a different number of steps.
            const float fScale = t && (t->pFormat->nId == 25 || t->pFormat->nId == 29) ? 65536.0f : 16777216.0f;
            if (fScale != m_fBiasScale)
            {
                m_fBiasScale = fScale;
                if (!IsKeep(m_fBiasConstant) && m_fBiasConstant != 0.0f && m_bStarted)
                    IssuePolygonOffset();
            }
        }
        return;
    }
    // The same target at another level is a new attachment.
    if (h == m_aColor[nIndex] && nLayer == -1 && (!t || nMip == m_aColorMip[nIndex]))
        return;
    m_aColor[nIndex] = h;
    m_aColorLayer[nIndex] = nLayer < 0 ? 0 : nLayer;
    m_aColorMip[nIndex] = t ? nMip : 0;
    // A new target 0 sets the viewport to its whole level, so a caller's own viewport has to be
    // set after the target. For a 1024 x 512 texture at mip 2 it is 256 x 128.
    if (nIndex == 0 && t)
        SetViewport(Tamb::Box(Tamb::Point(0, 0),
                              Tamb::Point(std::max(t->nWidth >> m_aColorMip[0], 1), std::max(t->nHeight >> m_aColorMip[0], 1))));
    m_uDirty |= dirtyFramebuffer | dirtyColorMasks;
}

int32_t GLDevice::GetRenderTarget(int32_t nIndex)
{
    if (nIndex < 0)
        return m_hDepth;
    return nIndex < nColorTargets ? m_aColor[nIndex] : -1;
}

// ---- Framebuffers, draws and clears

void GLDevice::SetDrawBuffers(uint32_t uMask)
{
    // An output is on only if a target is bound there and the mask asks for it. Outputs the
    // program does not write are switched off, because their contents would be undefined.
    GLenum a[nColorTargets];
    for (int32_t i = 0; i < nColorTargets; ++i)
        a[i] = m_aColor[i] >= 0 && (uMask & (1u << i)) ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
    g_GL.glDrawBuffers(nColorTargets, a);
    m_nDrawBufferMask = int32_t(uMask);
}

// Binds the framebuffer for the current targets, from the cache or newly made. An entry lives
// until one of its attachments is destroyed, so switching between the same targets creates
// nothing.
void GLDevice::ApplyFramebuffer()
{
    FramebufferKey key;
    for (int32_t i = 0; i < nColorTargets; ++i)
    {
        key.aValues[i] = m_aColor[i];
        // Empty slots get zeros, so that a layer or mip left over from an earlier target does not
        // lead to a second framebuffer for the same set.
        key.aValues[3 + i] = m_aColor[i] >= 0 ? m_aColorLayer[i] : 0;
        key.aValues[6 + i] = m_aColor[i] >= 0 ? m_aColorMip[i] : 0;
    }
    key.aValues[9] = m_hDepth;
    key.aValues[10] = m_nDepthLayer;
    GLTexture* pDepth = Texture(m_hDepth);
    auto AttachDepth = [&] {
        const GLenum eAttach = pDepth->pFormat->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        if (!pDepth->uTexture)
            g_GL.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, eAttach, GL_RENDERBUFFER, pDepth->uRenderbuffer);
        else if (pDepth->eTarget == GL_TEXTURE_2D_ARRAY)
            g_GL.glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, eAttach, pDepth->uTexture, 0, m_nDepthLayer);
        else
            g_GL.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, eAttach, pDepth->eTarget, pDepth->uTexture, 0);
    };
    const auto it = m_Framebuffers.find(key);
    if (it != m_Framebuffers.end())
    {
        g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, it->second);
        // The key ignores the depth layer, so the framebuffer found may have another layer
        // attached. Attaching the wanted one each time lets all layers of a shadow array, for
        // example, share one object.
        if (pDepth && pDepth->eTarget == GL_TEXTURE_2D_ARRAY)
            AttachDepth();
    }
    else
    {
        GLuint uFbo = 0;
        g_GL.glGenFramebuffers(1, &uFbo);
        g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, uFbo);
        if (pDepth)
            AttachDepth();
        for (int32_t i = 0; i < nColorTargets; ++i)
        {
            GLTexture* t = Texture(m_aColor[i]);
            if (!t)
                continue;
            const GLenum eAttach = GLenum(GL_COLOR_ATTACHMENT0 + i);
            if (!t->uTexture)
                g_GL.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, eAttach, GL_RENDERBUFFER, t->uRenderbuffer);
            else if (t->eTarget == GL_TEXTURE_2D_ARRAY)
                g_GL.glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, eAttach, t->uTexture, m_aColorMip[i], m_aColorLayer[i]);
            else
                g_GL.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, eAttach, t->eTarget, t->uTexture, m_aColorMip[i]);
        }
        m_Framebuffers.emplace(key, uFbo);
    }
    // The framebuffer just bound has its own draw buffers, perhaps from a program with other
    // outputs, so they are always set again. With no mask known yet all three are switched on.
    SetDrawBuffers(m_nDrawBufferMask < 0 ? 7u : uint32_t(m_nDrawBufferMask));
    m_uDirty &= ~dirtyFramebuffer;
}

// Brings the sampling state of the bound textures, the colour masks and the blend state up to date
// before a draw. With neither dirty bit set only changed blend groups are sent. Sampling state
// lives in the texture object, so a texture bound to two units ends up with the settings of the
// higher one.
void GLDevice::ApplyTexturesAndBlend()
{
    if (!(m_uDirty & (dirtyColorMasks | dirtyTextures)))
    {
        ApplyBlend(false);
        return;
    }
    if (m_uDirty & dirtyColorMasks)
        for (int32_t i = 0; i < nColorTargets; ++i)
            if (const int32_t m = m_aColorMasks[i]; m >= 0)
                g_GL.glColorMaski(GLuint(i), m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    for (int32_t i = 0; i < nTextureSlots; ++i)
    {
        TextureUnit& u = m_aUnits[i];
        GLTexture* t = Texture(u.hBound);
        // Multisampled textures have no sampling state in GL, and setting some would be an error.
        if (!t || u.eTarget == GL_TEXTURE_2D_MULTISAMPLE || u.eTarget == 0)
            continue;
        // The single-sample copy shares the record's sampling cache with the texture it copies.
        bool bActive = false;
        auto Activate = [&] {
            if (!bActive)
                g_GL.glActiveTexture(GLenum(GL_TEXTURE0 + i));
            bActive = true;
        };
        // Integer textures are incomplete, and read as zero, under any filter but the nearest.
        const int32_t nFilter = IsIntegerFormat(*t->pFormat) ? 0 : u.nFilter;
        if (t->nFilter != nFilter)
        {
            GLenum eMin, eMag;
            GLFilter(nFilter, eMin, eMag);
            Activate();
            g_GL.glTexParameteri(u.eTarget, GL_TEXTURE_MIN_FILTER, GLint(eMin));
            g_GL.glTexParameteri(u.eTarget, GL_TEXTURE_MAG_FILTER, GLint(eMag));
            t->nFilter = nFilter;
        }
        if (t->nWrapS != u.nAddressS)
        {
            Activate();
            g_GL.glTexParameteri(u.eTarget, GL_TEXTURE_WRAP_S, GLint(GLAddress(t->nWrapS = u.nAddressS)));
        }
        if (t->nWrapT != u.nAddressT)
        {
            Activate();
            g_GL.glTexParameteri(u.eTarget, GL_TEXTURE_WRAP_T, GLint(GLAddress(t->nWrapT = u.nAddressT)));
        }
        if (t->fLodBias != u.fLodBias)
        {
            Activate();
            g_GL.glTexParameterf(u.eTarget, GL_TEXTURE_LOD_BIAS, t->fLodBias = u.fLodBias);
        }
        if (u.eTarget == GL_TEXTURE_CUBE_MAP)
        {
            // Filtering across cube edges is one switch for the whole context, so the last unit
            // with a cube map decides for all.
            const int32_t nSeamless = u.nFilter != sfiPoint && u.nFilter != sfiPointMip;
            if (nSeamless != m_nCubeSeamless)
            {
                m_nCubeSeamless = nSeamless;
                if (nSeamless)
                    g_GL.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
                else
                    g_GL.glDisable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
            }
        }
        // The ratio counts only with the anisotropic filter; for others it is set back to 1, as
        // the texture may still carry a higher one from an earlier use.
        const float fAniso = u.nFilter == sfiAnisotropic ? u.fAnisotropy : 1.0f;
        if (t->fAnisotropy != fAniso)
        {
            Activate();
            g_GL.glTexParameterf(u.eTarget, KESH_GL_TEXTURE_MAX_ANISOTROPY, t->fAnisotropy = fAniso);
        }
        // Whether the unit reads converted to linear. Only textures with an sRGB form have the
        // switch, and it is sent only when it differs from what the texture last got.
        const int32_t nDecode = int32_t(u.uFlags & 1u);
        if (t->pFormat->eSRGB && t->nDecode != nDecode)
        {
            Activate();
            g_GL.glTexParameteri(u.eTarget, KESH_GL_TEXTURE_SRGB_DECODE, nDecode ? KESH_GL_DECODE : KESH_GL_SKIP_DECODE);
            t->nDecode = nDecode;
        }
    }
    ApplyBlend(true);
    const float* c = m_aBlendColor;
    // Components still at the "keep" value go out as 0; the shadow is not changed by this.
    g_GL.glBlendColor(IsKeep(c[0]) ? 0.0f : c[0], IsKeep(c[1]) ? 0.0f : c[1], IsKeep(c[2]) ? 0.0f : c[2],
                      IsKeep(c[3]) ? 0.0f : c[3]);
    m_uDirty &= ~(dirtyColorMasks | dirtyTextures);
}

// Turns the vertex format and the streams into GL attribute pointers. The element's semantic is
// the attribute location. An element whose stream has no buffer is skipped, and its attribute is
// then switched off by the loop at the end, so the shader reads the constant default instead of
// memory.
void GLDevice::ApplyVertexInput()
{
    const auto* v = static_cast<const GLVertexFormat*>(m_Table.Find(m_hVertexFormat, rkVertexFormat));
    bool aUsed[nMaxVertexElements] = {};
    GLuint uBound = 0;
    bool bAnyBound = false;
    for (int32_t e = 0; v && e < v->nCount; ++e)
    {
        const VertexElement& el = v->aElements[e];
        if (el.stream < 0 || el.stream >= nVertexStreams || el.semantic < 0 || el.semantic >= nMaxVertexElements)
            continue;
        const auto& s = m_aStreams[el.stream];
        const GLBuffer* b = static_cast<GLBuffer*>(m_Table.Find(s.hBuffer, rkVertexBuffer));
        if (!b)
            continue;
        // GL stores the buffer bound at the moment with each attribute pointer, so the right one
        // must be bound before the pointer call. Elements of one stream usually follow each other
        // and share the binding.
        if (!bAnyBound || uBound != b->uBuffer)
        {
            g_GL.glBindBuffer(GL_ARRAY_BUFFER, b->uBuffer);
            uBound = b->uBuffer;
            bAnyBound = true;
        }
        // The starting values suit the packed types: integers are normalised, to 0 to 1 or -1 to
        // 1. Float types switch that off, and an unknown type is read as a single float.
        GLint nCount = 1;
        GLenum eType = GL_FLOAT;
        GLboolean bNorm = GL_TRUE;
        switch (el.type)
        {
        case vetFloat2: nCount = 2, bNorm = GL_FALSE; break;
        case vetFloat3: nCount = 3, bNorm = GL_FALSE; break;
        case vetFloat4: nCount = 4, bNorm = GL_FALSE; break;
        case vetHalf1: nCount = 1, eType = GL_HALF_FLOAT, bNorm = GL_FALSE; break;
        case vetHalf2: nCount = 2, eType = GL_HALF_FLOAT, bNorm = GL_FALSE; break;
        // GL_BGRA in place of a count makes GL swap red and blue while fetching. GL permits it
        // only with normalised data, which the default of bNorm provides.
        case vetBGRA8: nCount = GL_BGRA, eType = GL_UNSIGNED_BYTE; break;
        case vetRGBA8: nCount = 4, eType = GL_UNSIGNED_BYTE; break;
        case vetShort1N: nCount = 1, eType = GL_SHORT; break;
        case vetShort2N: nCount = 2, eType = GL_SHORT; break;
        case vetShort4N: nCount = 4, eType = GL_SHORT; break;
        case vetUShort2N: nCount = 2, eType = GL_UNSIGNED_SHORT; break;
        case vetUShort4N: nCount = 4, eType = GL_UNSIGNED_SHORT; break;
        default: nCount = 1, bNorm = GL_FALSE; break;
        }
        const GLuint uLoc = GLuint(el.semantic);
        // The pointer argument is really an offset into the bound buffer: a stream offset of 64
        // and an element offset of 12 give 76.
        g_GL.glVertexAttribPointer(uLoc, nCount, eType, bNorm, s.nStride,
                                   reinterpret_cast<const void*>(uintptr_t(uint32_t(s.nOffset) + uint32_t(el.offset))));
        // A step rate of 0 advances per vertex, 1 or more per that many instances.
        if (m_aAttribDivisor[uLoc] != el.stepRate)
            g_GL.glVertexAttribDivisor(uLoc, GLuint(m_aAttribDivisor[uLoc] = el.stepRate));
        aUsed[uLoc] = true;
    }
    if (bAnyBound)
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (int32_t i = 0; i < nMaxVertexElements; ++i)
        if (m_aAttribEnabled[i] != int32_t(aUsed[i]))
        {
            m_aAttribEnabled[i] = aUsed[i];
            if (aUsed[i])
                g_GL.glEnableVertexAttribArray(GLuint(i));
            else
                g_GL.glDisableVertexAttribArray(GLuint(i));
        }
    m_uDirty &= ~dirtyVertexInput;
}

// Everything a draw needs apart from the vertex input. False means that the draw must be left out,
// because the device has not started or draws are switched off. The program comes first: the mask
// it returns says which colour outputs the framebuffer has to switch on.
bool GLDevice::PrepareDrawCall(uint32_t& uMask)
{
    if (!m_bStarted || Kesh::Vars::vell_DisableDrawCalls.m_nValue != 0)
        return false;
    uMask = GLShaderProgram::PrepareDraw();
    if (m_uDirty & dirtyFramebuffer)
    {
        m_nDrawBufferMask = int32_t(uMask);
        ApplyFramebuffer();
    }
    else if (int32_t(uMask) != m_nDrawBufferMask)
        SetDrawBuffers(uMask);
    ApplyTexturesAndBlend();
    // A clear of the back buffer put off until its first draw lands in this framebuffer rather
    // than in one of its own.
    for (int32_t i = 0; i < nColorTargets; ++i)
        if (m_aColor[i] == m_hBackbuffer && m_hBackbuffer >= 0 && (uMask & (1u << i)))
        {
            if (m_bBackbufferClearPending)
            {
                m_bBackbufferClearPending = false;
                ClearDrawBuffer(i, m_uBackbufferColor);
            }
            m_bBackbufferCleared = false;
        }
    return true;
}

void GLDevice::Draw(int32_t nPrimitive, int32_t nVertexCount, int32_t nFirstVertex)
{
    uint32_t uMask = 0;
    if (!PrepareDrawCall(uMask))
        return;
    // The second test catches the state after InvalidateStateCache, where which attributes are
    // enabled is unknown.
    if ((m_uDirty & dirtyVertexInput) || m_aAttribEnabled[0] == -1)
        ApplyVertexInput();
    g_GL.glDrawArrays(GLPrimitive(nPrimitive), nFirstVertex, nVertexCount);
    // A request for sRGB reading is dropped from the unit records after each draw, so callers have
    // to set it again before the next one that wants it.
    for (TextureUnit& u : m_aUnits)
        u.uFlags = 0;
}

void GLDevice::DrawIndexed(int32_t nPrimitive, int32_t nIndexCount, int32_t nFirstIndex, int32_t nBaseVertex,
                           int32_t nInstances, bool bApplyInput)
{
    uint32_t uMask = 0;
    if (!PrepareDrawCall(uMask))
        return;
    // When the caller forbids it the dirty bit stays set, and a later draw that may apply the
    // input still does so.
    if ((m_uDirty & dirtyVertexInput) && bApplyInput)
        ApplyVertexInput();
    // GL wants the first index as a byte offset into the index buffer: index 6 of 16-bit indices
    // is byte 12.
    const void* pOffset = reinterpret_cast<const void*>(uintptr_t(uint32_t(nFirstIndex) * IndexBytes(m_nIndexSize)));
    // Instance counts of 0 and 1 both draw one plain instance.
    if (nInstances < 2)
        g_GL.glDrawElementsBaseVertex(GLPrimitive(nPrimitive), nIndexCount, IndexType(m_nIndexSize), pOffset, nBaseVertex);
    else
        g_GL.glDrawElementsInstancedBaseVertex(GLPrimitive(nPrimitive), nIndexCount, IndexType(m_nIndexSize), pOffset,
                                               nInstances, nBaseVertex);
    for (TextureUnit& u : m_aUnits)
        u.uFlags = 0;
}

// Runs a compute program. Framebuffer, textures' sampling state and blending are not brought up to
// date here; only the program's own preparation is done.
void GLDevice::Dispatch(const uint32_t& x, const uint32_t& y, const uint32_t& z)
{
    if (!m_bStarted || Kesh::Vars::vell_DisableDrawCalls.m_nValue != 0)
        return;
    GLShaderProgram::PrepareDraw();
    g_GL.glDispatchCompute(x, y, z);
    // Image stores are seen by later texture reads, copies and pixel-pack reads only after this.
    if (g_GL.glMemoryBarrier)
        g_GL.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                             GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

// glClear ignores the viewport but obeys the scissor, while this device's clears are to stay
// within the viewport. So with a viewport smaller than the target, the scissor is set to it for
// the length of the clear and then put back.
void GLDevice::ClearRestricted(GLbitfield uBits, int32_t nWidth, int32_t nHeight)
{
    if (ViewportCovers(nWidth, nHeight))
    {
        if (m_nScissorEnable != 0)
            g_GL.glDisable(GL_SCISSOR_TEST);
        g_GL.glClear(uBits);
        // After a clear the test is either on again, as the shadow says, or known to be off; an
        // unknown shadow becomes a definite 0.
        if (m_nScissorEnable == 1)
            g_GL.glEnable(GL_SCISSOR_TEST);
        else
            m_nScissorEnable = 0;
        return;
    }
    const int32_t* v = m_aViewport;
    g_GL.glEnable(GL_SCISSOR_TEST);
    g_GL.glScissor(v[0], v[1], v[2], v[3]);
    g_GL.glClear(uBits);
    if (m_nScissorEnable != 1)
    {
        g_GL.glDisable(GL_SCISSOR_TEST);
        m_nScissorEnable = 0;
    }
    if (m_bScissorKnown)
        g_GL.glScissor(m_aScissor[0], m_aScissor[1], m_aScissor[2], m_aScissor[3]);
}

void GLDevice::ClearColor(int32_t nTarget, uint32_t uColor)
{
    // Without colour target 0 there is nothing to size the clear by: nothing is cleared.
    const GLTexture* t0 = Texture(m_aColor[0]);
    if (!m_bStarted || !t0 || nTarget < -1 || nTarget >= nColorTargets)
        return;
    // The size of the mip being drawn into, against which the viewport is compared.
    const int32_t w0 = std::max(t0->nWidth >> m_aColorMip[0], 1), h0 = std::max(t0->nHeight >> m_aColorMip[0], 1);
    // Sorts the chosen targets into the back buffer and others, because a clear of the back buffer
    // alone can be put off.
    bool bBackbuffer = false, bOthers = false;
    for (int32_t i = 0; i < nColorTargets; ++i)
        if ((nTarget == -1 || nTarget == i) && m_aColor[i] >= 0)
            (m_aColor[i] == m_hBackbuffer ? bBackbuffer : bOthers) = true;
    if (bBackbuffer)
    {
        // The clear is sized by target 0: it covers the back buffer for certain only there.
        if (m_aColor[0] != m_hBackbuffer || !ViewportCovers(w0, h0))
            Writing(m_hBackbuffer);
        else
        {
            m_bBackbufferCleared = true;
            m_uBackbufferColor = uColor;
            // Alone, it waits for the buffer's next use.
            m_bBackbufferClearPending = !bOthers;
            if (!bOthers)
                return;
        }
    }
    // All bound targets are switched on here, not just those the last program wrote, as that
    // program's mask has nothing to do with the clear.
    uint32_t uMask = 0;
    for (int32_t i = 0; i < nColorTargets; ++i)
        if (m_aColor[i] >= 0)
            uMask |= 1u << i;
    if (m_uDirty & dirtyFramebuffer)
    {
        m_nDrawBufferMask = int32_t(uMask);
        ApplyFramebuffer();
    }
    else if (int32_t(uMask) != m_nDrawBufferMask)
        SetDrawBuffers(uMask);
    g_GL.glClearColor(float((uColor >> 16) & 0xFF) / 255.0f, float((uColor >> 8) & 0xFF) / 255.0f,
                      float(uColor & 0xFF) / 255.0f, float(uColor >> 24) / 255.0f);
    // The clear obeys the colour masks, so the chosen targets are opened first. A mask of -1 is
    // opened too but not restored below, as there is no known value to go back to.
    for (int32_t i = 0; i < nColorTargets; ++i)
        if ((nTarget == -1 || nTarget == i) && m_aColorMasks[i] != 15)
            g_GL.glColorMaski(GLuint(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    ClearRestricted(GL_COLOR_BUFFER_BIT, w0, h0);
    for (int32_t i = 0; i < nColorTargets; ++i)
        if ((nTarget == -1 || nTarget == i) && m_aColorMasks[i] != 15)
        {
            const int32_t m = m_aColorMasks[i];
            if (m >= 0)
                g_GL.glColorMaski(GLuint(i), m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
        }
}

// Clears depth, stencil or both within the viewport; the "keep" value and -1 leave a part out.
// Stencil is skipped silently for a format without it.
void GLDevice::ClearDepth(float fDepth, int32_t nStencil)
{
    const GLTexture* d = Texture(m_hDepth);
    if (!m_bStarted || !d)
        return;
    if (m_uDirty & dirtyFramebuffer)
        ApplyFramebuffer();
    GLbitfield uBits = 0;
    if (!IsKeep(fDepth))
    {
        if (g_GL.glClearDepthf)
            g_GL.glClearDepthf(fDepth);
        else
            g_GL.glClearDepth(fDepth);
        // glClear obeys the depth write mask, so with depth writes off the clear would do nothing.
        // Afterwards it is closed again only if it was known to be closed.
        if (m_nDepthWrite != 1)
            g_GL.glDepthMask(GL_TRUE);
        uBits |= GL_DEPTH_BUFFER_BIT;
    }
    if (nStencil != -1 && d->pFormat->HasStencil())
    {
        g_GL.glClearStencil(nStencil);
        // For clears GL uses the front face's stencil write mask only, so the back one need not be
        // touched.
        if (m_aStencil[0].nWriteMask != 255)
            g_GL.glStencilMaskSeparate(GL_FRONT, 255);
        uBits |= GL_STENCIL_BUFFER_BIT;
    }
    if (!uBits)
        return;
    ClearRestricted(uBits, d->nWidth, d->nHeight);
    if ((uBits & GL_DEPTH_BUFFER_BIT) && m_nDepthWrite == 0)
        g_GL.glDepthMask(GL_FALSE);
    if ((uBits & GL_STENCIL_BUFFER_BIT) && m_aStencil[0].nWriteMask != 255 && m_aStencil[0].nWriteMask != -1)
        g_GL.glStencilMaskSeparate(GL_FRONT, GLuint(m_aStencil[0].nWriteMask));
}

// Fills one whole level and layer, whatever the viewport, scissor or write masks say. For depth
// formats red is the depth and alpha the stencil value. Compressed and staging textures are
// refused. The caller's masks are put back afterwards and the framebuffer is marked for binding
// again.
void GLDevice::Fill(int32_t h, int32_t nMip, int32_t nLayer, float fR, float fG, float fB, float fA)
{
    Writing(h);
    GLTexture* t = Texture(h);
    if (!m_bStarted || !t || t->bBufferBacked || nMip < 0 || nMip >= t->nMips || nLayer < 0 || nLayer >= t->nLayers ||
        t->pFormat->IsCompressed())
        return;
    const GLuint uFbo = LevelFramebuffer(*t, nMip, nLayer, true);
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, uFbo);
    AttachLevel(GL_DRAW_FRAMEBUFFER, *t, nMip, nLayer);
    if (m_nScissorEnable != 0)
        g_GL.glDisable(GL_SCISSOR_TEST);
    const GLFormat& f = *t->pFormat;
    if (f.IsDepth())
    {
        if (m_nDepthWrite != 1)
            g_GL.glDepthMask(GL_TRUE);
        if (f.HasStencil())
        {
            if (m_aStencil[0].nWriteMask != 255)
                g_GL.glStencilMaskSeparate(GL_FRONT, 255);
            g_GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, fR, GLint(fA));
            if (m_aStencil[0].nWriteMask != 255)
                g_GL.glStencilMaskSeparate(GL_FRONT, GLuint(m_aStencil[0].nWriteMask < 0 ? 255 : m_aStencil[0].nWriteMask));
        }
        else
            g_GL.glClearBufferfv(GL_DEPTH, 0, &fR);
        if (m_nDepthWrite == 0)
            g_GL.glDepthMask(GL_FALSE);
    }
    else
    {
        if (m_aColorMasks[0] != 15)
            g_GL.glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const float a[4] = {fR, fG, fB, fA};
        if (f.ePixelFormat == GL_RED_INTEGER || f.ePixelFormat == GL_RG_INTEGER || f.ePixelFormat == GL_RGBA_INTEGER)
        {
            // Integer formats need the unsigned clear call; with the float one the result would be
            // undefined. The values are cut to whole numbers, so 3.7 fills with 3, and they must
            // not be negative.
            const GLuint u[4] = {GLuint(fR), GLuint(fG), GLuint(fB), GLuint(fA)};
            g_GL.glClearBufferuiv(GL_COLOR, 0, u);
        }
        else
            g_GL.glClearBufferfv(GL_COLOR, 0, a);
        if (const int32_t m = m_aColorMasks[0]; m >= 0 && m != 15)
            g_GL.glColorMaski(0, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    }
    if (m_nScissorEnable == 1)
        g_GL.glEnable(GL_SCISSOR_TEST);
    m_uDirty |= dirtyFramebuffer;
}

// ---- Copies, blits and resolves

ShaderEffect* GLDevice::Effect(ShaderEffect*& pEffect, const char* szName)
{
    // Looked up by name once and then remembered in the caller's pointer. Without a shader cache,
    // or if the cache does not know the name, the result is null, and callers have to check for it
    // and for a missing program.
    if (!pEffect && m_pShaderCache)
        pEffect = m_pShaderCache->GetEffectByName(StrID(szName));
    if (pEffect)
        pEffect->EnsureLoaded();
    return pEffect;
}

// Attribute arrays left enabled would read buffers the shader draws do not set.
static void DisableAttributes(int32_t* aEnabled)
{
    // The shadow is updated along with GL, so that ApplyVertexInput switches the arrays on again;
    // the callers set dirtyVertexInput for that.
    for (int32_t i = 0; i < nMaxVertexElements; ++i)
        if (aEnabled[i] != 0)
        {
            g_GL.glDisableVertexAttribArray(GLuint(i));
            aEnabled[i] = 0;
        }
}

// Binds one of a texture's copy framebuffers with one attachment.
static GLuint BindCopyFramebuffer(GLTexture& t, int32_t nIndex, GLenum eFbo, GLuint uTexture, bool bRenderbuffer)
{
    // The index only selects which framebuffer object is used. The image is attached anew at each
    // call, because ResolveRenderTarget and CopyResource both use index 0 and may want different
    // images there.
    GLuint& f = t.aCopyFbo[nIndex];
    if (!f)
        g_GL.glGenFramebuffers(1, &f);
    g_GL.glBindFramebuffer(eFbo, f);
    const GLenum eAttach = !t.pFormat->IsDepth()    ? GL_COLOR_ATTACHMENT0
                           : t.pFormat->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT
                                                     : GL_DEPTH_ATTACHMENT;
    // The texture's own target is used for its main image, perhaps multisampled; any other texture
    // passed in is the single-sample copy, which is plain 2D.
    if (bRenderbuffer)
        g_GL.glFramebufferRenderbuffer(eFbo, eAttach, GL_RENDERBUFFER, t.uRenderbuffer);
    else
        g_GL.glFramebufferTexture2D(eFbo, eAttach,
                                    uTexture == t.uTexture ? t.eTarget : GLenum(GL_TEXTURE_2D), uTexture, 0);
    const GLenum eBuffer = t.pFormat->IsDepth() ? GL_NONE : GL_COLOR_ATTACHMENT0;
    if (eFbo == GL_DRAW_FRAMEBUFFER)
        g_GL.glDrawBuffer(eBuffer);
    else
        g_GL.glReadBuffer(eBuffer);
    return f;
}

// Makes Blit skip the direct copy from integer texels to compressed blocks and take the way
// through memory. Set by SetGLBlockCopyByReadback; other copies do not look at it.
bool s_bBlockCopyByReadback = false;

// Copies a rectangle between images by the first route that fits: into a staging buffer, a direct
// copy between equal formats or from integer texels to blocks, an upload through memory for array
// destinations, and last a draw with the blit effect, the only route that scales or converts.
// Sizes of 0 mean the rest of the level. Combinations no route takes are dropped.
void GLDevice::Blit(int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                    int32_t hSource, int32_t nSourceMip, int32_t nSourceLayer, int32_t sx, int32_t sy, int32_t sw,
                    int32_t sh, int32_t nFilter)
{
    // The destination counts as written and the source as read before any check, so a waiting
    // clear of the back buffer lands first on either side.
    Writing(hDest);
    Reading(hSource);
    GLTexture* dst = Texture(hDest);
    GLTexture* src = Texture(hSource);
    if (!m_bStarted || !dst || !src || src->bBufferBacked || nDestMip < 0 || nDestMip >= dst->nMips ||
        nSourceMip < 0 || nSourceMip >= src->nMips || nDestLayer < 0 || nDestLayer >= std::max(dst->nLayers, dst->nDepth) ||
        nSourceLayer < 0 || nSourceLayer >= src->nLayers)
        return;
    // Level sizes of both sides, for filling in sizes of 0 and for the range check. A rectangle
    // that sticks out on either side drops the whole blit.
    const int32_t dlw = std::max(dst->nWidth >> nDestMip, 1), dlh = std::max(dst->nHeight >> nDestMip, 1);
    const int32_t slw = std::max(src->nWidth >> nSourceMip, 1), slh = std::max(src->nHeight >> nSourceMip, 1);
    if (dw == 0)
        dw = dlw - dx;
    if (dh == 0)
        dh = dlh - dy;
    if (sw == 0)
        sw = slw - sx;
    if (sh == 0)
        sh = slh - sy;
    if (dx < 0 || dy < 0 || dw <= 0 || dh <= 0 || dx > dlw - dw || dy > dlh - dh || sx < 0 || sy < 0 || sw <= 0 ||
        sh <= 0 || sx > slw - sw || sy > slh - sh)
        return;
    const GLFormat& sf = *src->pFormat;
    const GLFormat& df = *dst->pFormat;
    if (dst->bBufferBacked)
    {
        // Into a staging texture's pack buffer, rows of the destination's width.
        if (sf.IsCompressed() || sw > dlw - dx || sh > dlh - dy)
            return;
        // With a pack buffer bound, GL writes into it instead of memory and returns without
        // waiting for the GPU. ReadImage does the waiting when it maps the buffer.
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, dst->uPackBuffer);
        g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        SetPackRowLength(dst->nWidth);
        // Byte offset of the first pixel: at (2, 1) in a staging texture 64 wide with 32 bits per
        // pixel it is (2 + 64) * 4 = 264.
        const uintptr_t uOffset = (uintptr_t(dx) + uintptr_t(dy) * uintptr_t(dst->nWidth)) * df.uBits / 8u;
        if (sx == 0 && sy == 0 && sw == slw && sh == slh && uOffset == 0 && sw == dst->nWidth && src->uTexture &&
            src->eTarget == GL_TEXTURE_2D && !sf.IsDepth())
        {
            LendUnit0(GL_TEXTURE_2D, src->uTexture);
            // The null pointer is offset 0 in the bound pack buffer. The destination's pixel
            // format is used, so GL converts if the source differs.
            g_GL.glGetTexImage(GL_TEXTURE_2D, nSourceMip, df.ePixelFormat, df.eType, nullptr);
            RestoreUnit0(GL_TEXTURE_2D);
        }
        else
        {
            g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, LevelFramebuffer(*src, nSourceMip, nSourceLayer, false));
            AttachLevel(GL_READ_FRAMEBUFFER, *src, nSourceMip, nSourceLayer);
            g_GL.glReadPixels(sx, sy, sw, sh, df.ePixelFormat, df.eType, reinterpret_cast<void*>(uOffset));
            g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
        }
        g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return;
    }
    // One integer texel is as large as one block: 64 bits of format 44 for the 8-byte blocks of 0
    // and 41, 128 bits of format 46 for the 16-byte blocks of 42.
    const bool bBlocksFromIntegers = (sf.nId == 44 && (df.nId == 0 || df.nId == 41)) || (sf.nId == 46 && df.nId == 42);
    if ((sw == dw && sh == dh && src->eInternal == dst->eInternal) || bBlocksFromIntegers)
    {
        // Integer texels holding compressed blocks fill a compressed texture block for texel.
        const int32_t nScale = bBlocksFromIntegers ? 4 : 1;
        // Each texel becomes a block of 4 x 4, so the destination must be four times as large: 16
        // x 16 texels fill 64 x 64.
        if (bBlocksFromIntegers && (dw != sw * 4 || dh != sh * 4))
            return;
        auto Name = [](const GLTexture& t) { return t.uTexture ? t.uTexture : t.uRenderbuffer; };
        auto Target = [](const GLTexture& t) { return t.uTexture ? t.eTarget : GLenum(GL_RENDERBUFFER); };
        // The copy names a slice through its z offset, which for plain 2D images and renderbuffers
        // has to be 0.
        const bool bSrcLayered = src->eTarget != GL_TEXTURE_2D && src->eTarget != GL_TEXTURE_2D_MULTISAMPLE;
        const bool bDstLayered = dst->eTarget != GL_TEXTURE_2D && dst->eTarget != GL_TEXTURE_2D_MULTISAMPLE;
        const bool bReadback = bBlocksFromIntegers && (s_bBlockCopyByReadback || !g_GL.glCopyImageSubData);
        if (!bReadback)
        {
            ClearErrors();
            g_GL.glCopyImageSubData(Name(*src), Target(*src), nSourceMip, sx, sy, bSrcLayered ? nSourceLayer : 0,
                                    Name(*dst), Target(*dst), nDestMip, dx, dy, bDstLayered ? nDestLayer : 0,
                                    sw * (nScale == 4 ? 1 : 1), sh, 1);
            // Only the copy into compressed blocks has a fallback and so needs the error looked
            // at. A copy between equal formats ends here in any case.
            if (!bBlocksFromIntegers || g_GL.glGetError() == GL_NO_ERROR)
                return;
            ClearErrors();
        }
        // The copy refused: the blocks come back to memory and go up as compressed data.
        if (!src->uTexture || bDstLayered)
            return;
        // For 64 pixels of format 0 the row of blocks is 16 * 8 = 128 bytes, the same as 16 texels
        // of 8 bytes, so the rows read back can go up unchanged.
        const uint32_t uPitch = PackedPitch(df, dw);
        if (uPitch != uint32_t(sw) * sf.BytesPerPixel())
            return;
        std::vector<uint8_t> blocks(size_t(uPitch) * size_t(sh));
        ReadLevel(*src, nSourceMip, nSourceLayer, sx, sy, sw, sh, int32_t(uPitch), blocks.data());
        UpdateImage(hDest, nDestMip, 0, dx, dy, dw, dh, int32_t(uPitch), blocks.data());
        return;
    }
    if (m_Table.GetKind(hDest) == rkTexture2DArray)
    {
        // For array layers the source goes through memory. Nothing is scaled or converted on this
        // route: it uses the source's size, and formats with different numbers copy nothing. A
        // source level that is already mapped makes the blit give up.
        int32_t nPitch = 0;
        void* p = nullptr;
        MapImage2D(hSource, nSourceMip, nSourceLayer, sx, sy, sw, sh, mfRead, nPitch, p);
        if (!p)
            return;
        LendUnit0(GL_TEXTURE_2D_ARRAY, dst->uTexture);
        if (df.IsCompressed() && sf.nId == df.nId)
            g_GL.glCompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, nDestMip, dx, dy, nDestLayer, sw, sh, 1, dst->eInternal,
                                           GLsizei(nPitch * ((sh + 3) / 4)), p);
        else if (!df.IsCompressed() && sf.nId == df.nId)
        {
            SetUnpack(nPitch / int32_t(df.BytesPerPixel()), std::min(int32_t(df.BytesPerPixel()), 8));
            g_GL.glTexSubImage3D(GL_TEXTURE_2D_ARRAY, nDestMip, dx, dy, nDestLayer, sw, sh, 1, df.ePixelFormat, df.eType, p);
        }
        RestoreUnit0(GL_TEXTURE_2D_ARRAY);
        UnmapImage2D(hSource, nSourceMip, nSourceLayer);
        return;
    }
    // What is left must be drawn, and a draw can neither write compressed blocks nor sample a
    // source without a texture; depth is not handled by this route.
    if (df.IsCompressed() || df.IsDepth() || sf.IsDepth() || !src->uTexture)
        return;
    ShaderBlit(*dst, hDest, nDestMip, nDestLayer, dx, dy, dw, dh, hSource, *src, nSourceMip, nSourceLayer, sx, sy, sw, sh,
               nFilter);
}

void GLDevice::ShaderBlit(GLTexture& dst, int32_t, int32_t nDestMip, int32_t nDestLayer, int32_t dx, int32_t dy,
                          int32_t dw, int32_t dh, int32_t hSource, GLTexture& src, int32_t nSourceMip,
                          int32_t nSourceLayer, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t nFilter)
{
    ShaderEffect* pEffect = Effect(m_pBlitEffect, "Blit.fx");
    if (!pEffect || !pEffect->m_pProgram)
        return;
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, LevelFramebuffer(dst, nDestMip, nDestLayer, true));
    AttachLevel(GL_DRAW_FRAMEBUFFER, dst, nDestMip, nDestLayer);
    const float fw = float(std::max(src.nWidth >> nSourceMip, 1)), fh = float(std::max(src.nHeight >> nSourceMip, 1));
    // Scale and offset from the unit square to the source rectangle: for x 16 and width 32 in a
    // level 64 wide they are 0.5 and 0.25.
    const float aRemap[4] = {float(sw) / fw, float(sh) / fh, float(sx) / fw, float(sy) / fh};
    // Level and layer in one number: mip 1 of layer 2 with 4 mips is 1 + 2 * 4 = 9.
    const float aLod[4] = {float(nSourceMip + nSourceLayer * src.nMips), 0.0f, 0.0f, 0.0f};
    ShaderProgram* p = pEffect->m_pProgram;
    if (const uint32_t h = pEffect->GetHandle("tc_remap"))
        p->SetParameterRows(h, aRemap, 1);
    if (const uint32_t h = pEffect->GetHandle("lod"))
        p->SetParameterRows(h, aLod, 1);
    ShaderEffect::ApplyRenderState(pEffect);
    // Unit 0 samples the source with the filter asked for.
    const int32_t hUnit0 = m_aUnits[0].hBound;
    // The unit's whole record is saved, filter and addressing included, because the blit puts its
    // own sampling settings in it.
    const TextureUnit saved = m_aUnits[0];
    BindUnit(0, hSource, false);
    // The explicit level reaches the sampler only through a mipmapped minifying filter: a plain
    // one samples the base level whatever level is asked for.
    if (nSourceMip > 0 && (nFilter == sfiPoint || nFilter == sfiLinear))
        nFilter = nFilter == sfiPoint ? sfiPointMip : sfiLinearMip;
    m_aUnits[0].nFilter = nFilter;
    m_aUnits[0].nAddressS = m_aUnits[0].nAddressT = amClamp;
    m_aUnits[0].fLodBias = 0.0f;
    m_uDirty |= dirtyTextures;
    // Has to come before the direct GL calls below, since it sends the blend state and colour
    // masks, which would undo them.
    ApplyTexturesAndBlend();
    GLShaderProgram::PrepareDraw();
    DisableAttributes(m_aAttribEnabled);
    g_GL.glViewport(dx, dy, dw, dh);
    if (m_nScissorEnable != 0)
        g_GL.glDisable(GL_SCISSOR_TEST);
    // From here GL is changed behind the shadows. Viewport, scissor and culling are put back by
    // hand after the draw; blending, colour masks, attributes and the framebuffer by the dirty
    // bits set at the end.
    g_GL.glDisablei(GL_BLEND, 0);
    if (m_nCullMode == cullFront || m_nCullMode == cullBack)
        g_GL.glDisable(GL_CULL_FACE);
    g_GL.glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Four vertices without any attribute array; the effect has to produce its corners by itself.
    g_GL.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Put back what was switched.
    if (m_bViewportKnown)
        g_GL.glViewport(m_aViewport[0], m_aViewport[1], m_aViewport[2], m_aViewport[3]);
    if (m_nScissorEnable == 1)
        g_GL.glEnable(GL_SCISSOR_TEST);
    if (m_nCullMode == cullFront || m_nCullMode == cullBack)
        g_GL.glEnable(GL_CULL_FACE);
    // The source leaves the unit before its record is put back: the record alone would no longer
    // say what GL holds there.
    BindUnit(0, -1, false);
    m_aUnits[0] = saved;
    BindUnit(0, hUnit0, false);
    m_uDirty |= dirtyFramebuffer | dirtyColorMasks | dirtyTextures | dirtyVertexInput;
}

// Draws the source's multisampled depth into the framebuffer uFbo, which the caller has set up
// with the destination attached. The effect's render state goes through the device's own setters,
// so the old values are noted first and set again through the same setters. With draws switched
// off the state is still restored but nothing is drawn.
void GLDevice::ResolveDepth(GLTexture&, int32_t hSource, GLTexture& src, GLuint uFbo)
{
    ShaderEffect* pEffect = Effect(m_pResolveEffect, "Resolve.fx");
    g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, uFbo);
    const int32_t aViewport[4] = {m_aViewport[0], m_aViewport[1], m_aViewport[2], m_aViewport[3]};
    const bool bViewportKnown = m_bViewportKnown;
    const float fNear = m_fDepthNear, fFar = m_fDepthFar;
    const int32_t nDepthEnable = m_nDepthEnable, nDepthFunc = m_nDepthFunc, nDepthWrite = m_nDepthWrite;
    const int32_t nStencil = m_nStencilEnable, nCull = m_nCullMode;
    const uint32_t uBlend0 = m_aBlend[0];
    // The resolve effect writes no colour: target 0's mask would stay off for whatever draws next.
    const int32_t nColorMask0 = m_aColorMasks[0] >= 0 ? m_aColorMasks[0] : 15;
    const TextureUnit saved = m_aUnits[0];
    // Set directly in GL, so the shadow keeps the caller's viewport, which is put back from the
    // copy taken above.
    g_GL.glViewport(0, 0, src.nWidth, src.nHeight);
    SetDepthRange(0.0f, 1.0f);
    // True asks for the multisampled image even when the target has a single-sample copy, since
    // that copy may be the very thing being written.
    BindUnit(0, hSource, true);
    if (pEffect && pEffect->m_pProgram)
        if (const uint32_t h = pEffect->GetHandle("SampleCount"))
            pEffect->m_pProgram->SetParameterInt(h, src.Samples());
    ShaderEffect::ApplyRenderState(pEffect);
    if (Kesh::Vars::vell_DisableDrawCalls.m_nValue == 0)
    {
        ApplyBlend(false);
        GLShaderProgram::PrepareDraw();
        DisableAttributes(m_aAttribEnabled);
        if (m_nScissorEnable != 0)
            g_GL.glDisable(GL_SCISSOR_TEST);
        g_GL.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (m_nScissorEnable == 1)
            g_GL.glEnable(GL_SCISSOR_TEST);
    }
    // Put back what the draw changed.
    BindUnit(0, -1, false);
    m_aUnits[0] = saved;
    BindUnit(0, saved.hBound, false);
    if (bViewportKnown)
        g_GL.glViewport(aViewport[0], aViewport[1], aViewport[2], aViewport[3]);
    SetDepthRange(fNear, fFar);
    // Values that were unknown are -1, which these setters take as "keep"; in that case the
    // effect's state stays in force.
    SetDepthState(nDepthEnable, nDepthFunc, nDepthWrite);
    SetStencilState(nStencil, -1, -1, -1, -1, -1, -1, -1, sfBoth);
    SetCullMode(nCull);
    // Only target 0's enable bit is restored, taken from bit 28 of the saved word; factors and
    // operations are passed as "keep".
    SetBlendState(0, int32_t((uBlend0 >> 28) & 1), -1, -1, -1, bchColorAndAlpha);
    SetColorWriteMask(0, nColorMask0);
    m_uDirty |= dirtyFramebuffer | dirtyColorMasks | dirtyTextures | dirtyVertexInput;
}

// Copies a whole target into another, reducing its samples to one. Colour goes through a
// framebuffer blit, in which GL does the averaging; for a multisampled source both images must
// have the same size. Depth goes through the resolve effect and needs a depth destination. Staging
// textures and a target resolved into itself are refused.
void GLDevice::ResolveRenderTarget(int32_t hDest, int32_t hSource)
{
    Writing(hDest);
    Reading(hSource);
    GLTexture* dst = Texture(hDest);
    GLTexture* src = Texture(hSource);
    if (!m_bStarted || !dst || !src || dst == src || dst->bBufferBacked || src->bBufferBacked)
        return;
    if (src->pFormat->IsDepth())
    {
        if (!dst->pFormat->IsDepth())
            return;
        const GLuint uFbo = LevelFramebuffer(*dst, 0, 0, true);
        g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, uFbo);
        AttachLevel(GL_DRAW_FRAMEBUFFER, *dst, 0, 0);
        ResolveDepth(*dst, hSource, *src, uFbo);
    }
    else
    {
        // The read side takes the texture if there is one, else the renderbuffer.
        BindCopyFramebuffer(*src, 0, GL_READ_FRAMEBUFFER, src->uTexture, !src->uTexture);
        g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, LevelFramebuffer(*dst, 0, 0, true));
        AttachLevel(GL_DRAW_FRAMEBUFFER, *dst, 0, 0);
        if (m_nScissorEnable != 0)
            g_GL.glDisable(GL_SCISSOR_TEST);
        g_GL.glBlitFramebuffer(0, 0, src->nWidth, src->nHeight, 0, 0, dst->nWidth, dst->nHeight, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        if (m_nScissorEnable == 1)
            g_GL.glEnable(GL_SCISSOR_TEST);
        g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
    }
    m_uDirty |= dirtyFramebuffer;
}

// Brings the copies a target keeps of itself up to date: first the renderbuffer into the texture,
// then the image into the single-sample copy. Shaders that sample the target see new contents of
// those copies only after this. The box is ignored and the whole image copied; the back buffer is
// left out.
void GLDevice::CopyResource(int32_t h, const Tamb::Box*)
{
    GLTexture* t = Target(h);
    if (!m_bStarted || !t || (t->uFlags & 1))
        return;
    const GLbitfield uBits = t->pFormat->IsDepth()
                                 ? GL_DEPTH_BUFFER_BIT | (t->pFormat->HasStencil() ? GL_STENCIL_BUFFER_BIT : 0u)
                                 : GL_COLOR_BUFFER_BIT;
    if (m_nScissorEnable != 0)
        g_GL.glDisable(GL_SCISSOR_TEST);
    // Both images belong to one target and have the same size and sample count, so this is a plain
    // copy. It must precede the resolve below, which reads the texture.
    if (t->uRenderbuffer && t->uTexture)
    {
        BindCopyFramebuffer(*t, 0, GL_READ_FRAMEBUFFER, 0, true);
        BindCopyFramebuffer(*t, 2, GL_DRAW_FRAMEBUFFER, t->uTexture, false);
        g_GL.glBlitFramebuffer(0, 0, t->nWidth, t->nHeight, 0, 0, t->nWidth, t->nHeight, uBits, GL_NEAREST);
    }
    if (t->uResolved)
    {
        const GLuint uDraw = BindCopyFramebuffer(*t, 3, GL_DRAW_FRAMEBUFFER, t->uResolved, false);
        // uDraw has the single-sample copy attached, and the target's own handle is the source.
        if (t->pFormat->IsDepth())
            ResolveDepth(*t, h, *t, uDraw);
        else
        {
            BindCopyFramebuffer(*t, 1, GL_READ_FRAMEBUFFER, t->uTexture ? t->uTexture : 0, !t->uTexture);
            g_GL.glBlitFramebuffer(0, 0, t->nWidth, t->nHeight, 0, 0, t->nWidth, t->nHeight, GL_COLOR_BUFFER_BIT,
                                   GL_NEAREST);
        }
    }
    if (m_nScissorEnable == 1)
        g_GL.glEnable(GL_SCISSOR_TEST);
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_aFbo[0]);
    m_uDirty |= dirtyFramebuffer;
}

// ---- Queries and debug groups

struct GLOcclusionQuery : TOcclusionQuery
{
    // Whether the query has been ended since it was last begun. It guards GetQueryData, which
    // would otherwise wait for a result that cannot come.
    bool bEnded = false;
};

TOcclusionQuery* GLDevice::CreateOcclusionQuery()
{
    if (!m_bStarted)
        return nullptr;
    auto* q = new GLOcclusionQuery;
    GLuint u = 0;
    g_GL.glGenQueries(1, &u);
    q->uQuery = u;
    return q;
}

// Starts counting the samples that pass the depth and stencil tests. GL allows one such query at a
// time, so a second must not begin before EndQuery.
void GLDevice::BeginQuery(TOcclusionQuery* pQuery)
{
    if (!pQuery || !m_bStarted)
        return;
    static_cast<GLOcclusionQuery*>(pQuery)->bEnded = false;
    g_GL.glBeginQuery(GL_SAMPLES_PASSED, GLuint(pQuery->uQuery));
}

void GLDevice::EndQuery(TOcclusionQuery* pQuery)
{
    if (!pQuery || !m_bStarted)
        return;
    g_GL.glEndQuery(GL_SAMPLES_PASSED);
    static_cast<GLOcclusionQuery*>(pQuery)->bEnded = true;
}

bool GLDevice::GetQueryData(TOcclusionQuery* pQuery)
{
    // A query that was never ended has no result to wait for.
    if (!pQuery || !m_bStarted || !static_cast<GLOcclusionQuery*>(pQuery)->bEnded)
        return false;
    const GLuint u = GLuint(pQuery->uQuery);
    GLuint uAvailable = 0;
    // Sent off first, as the query could otherwise sit in the command queue while the loop below
    // waits for it.
    g_GL.glFlush();
    // Blocks until the GPU has got that far, giving up the time slice between tries. Called
    // straight after EndQuery this can cost most of a frame; GetGpuTimerData in contrast returns
    // at once.
    while (g_GL.glGetQueryObjectuiv(u, GL_QUERY_RESULT_AVAILABLE, &uAvailable), !uAvailable)
        std::this_thread::yield();
    GLuint64 uSamples = 0;
    g_GL.glGetQueryObjectui64v(u, GL_QUERY_RESULT, &uSamples);
    pQuery->uSamples = uSamples;
    return true;
}

void GLDevice::DestroyOcclusionQuery(TOcclusionQuery* pQuery)
{
    if (!pQuery)
        return;
    GLuint u = GLuint(pQuery->uQuery);
    if (m_bStarted)
        g_GL.glDeleteQueries(1, &u);
    // The device created it as a GLOcclusionQuery, so it must be deleted as one.
    delete static_cast<GLOcclusionQuery*>(pQuery);
}

// A timer is a pair of timestamp queries, one for the start and one for the end. Unlike occlusion
// queries, timestamps may nest and overlap freely.
TGpuTimer* GLDevice::CreateGpuTimer()
{
    if (!m_bStarted)
        return nullptr;
    auto* t = new TGpuTimer;
    GLuint a[2] = {};
    g_GL.glGenQueries(2, a);
    t->aQueries[0] = a[0];
    t->aQueries[1] = a[1];
    return t;
}

void GLDevice::BeginGpuTimer(TGpuTimer* pTimer)
{
    if (!pTimer || !m_bStarted)
        return;
    g_GL.glQueryCounter(GLuint(pTimer->aQueries[0]), GL_TIMESTAMP);
    pTimer->bPending = true;
}

void GLDevice::EndGpuTimer(TGpuTimer* pTimer)
{
    if (pTimer && m_bStarted)
        g_GL.glQueryCounter(GLuint(pTimer->aQueries[1]), GL_TIMESTAMP);
}

// Fetches the two timestamps once the GPU has reached both, without waiting: false means to ask
// again later. A measurement is handed out once, after which the timer needs a new BeginGpuTimer.
bool GLDevice::GetGpuTimerData(TGpuTimer* pTimer)
{
    if (!pTimer || !m_bStarted || !pTimer->bPending)
        return false;
    GLuint a = 0, b = 0;
    g_GL.glGetQueryObjectuiv(GLuint(pTimer->aQueries[0]), GL_QUERY_RESULT_AVAILABLE, &a);
    g_GL.glGetQueryObjectuiv(GLuint(pTimer->aQueries[1]), GL_QUERY_RESULT_AVAILABLE, &b);
    if (!a || !b)
        return false;
    GLuint64 uStart = 0, uEnd = 0;
    g_GL.glGetQueryObjectui64v(GLuint(pTimer->aQueries[0]), GL_QUERY_RESULT, &uStart);
    g_GL.glGetQueryObjectui64v(GLuint(pTimer->aQueries[1]), GL_QUERY_RESULT, &uEnd);
    // GL counts in nanoseconds and the result is in microseconds: 1500000 becomes 1500.
    pTimer->uStart = uStart / 1000;
    pTimer->uEnd = uEnd / 1000;
    pTimer->bPending = false;
    return true;
}

void GLDevice::DestroyGpuTimer(TGpuTimer* pTimer)
{
    if (!pTimer)
        return;
    if (m_bStarted)
    {
        const GLuint a[2] = {GLuint(pTimer->aQueries[0]), GLuint(pTimer->aQueries[1])};
        g_GL.glDeleteQueries(2, a);
    }
    delete pTimer;
}

void GLDevice::BeginDebugGroup(const char* szName)
{
    // Optional entry points; without them groups have no effect. A null name opens no group, so
    // the matching EndDebugGroup must then be left out too.
    if (m_bStarted && g_GL.glPushDebugGroup && szName)
        g_GL.glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, szName);
}

void GLDevice::EndDebugGroup()
{
    if (m_bStarted && g_GL.glPopDebugGroup)
        g_GL.glPopDebugGroup();
}

} // namespace

void SetGLBlockCopyByReadback(bool bOn)
{
    s_bBlockCopyByReadback = bOn;
}

// Only allocates, and gives null when memory runs out. The device does nothing useful until
// SetSurface, which is optional, and Init have been called, in that order.
GLRenderDevice* GLRenderDevice::New()
{
    return new (std::nothrow) GLDevice;
}

RenderDevice* NewOpenGLDevice()
{
    return GLRenderDevice::New();
}

} // namespace Vell
