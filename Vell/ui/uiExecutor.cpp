// The executor of the render stream: the vertex pass clips and writes every record's vertices
// into one array and one dynamic buffer; the draw pass walks the stream again and draws
// consecutive records that share a texture and a program as one call. No scissor: clipping is
// done on the vertices, so clipped quads keep their texel mapping and stay batchable.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbTime.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiModifiers.h"
#include "Vell/ui/uiRectMap.h"
#include "Vell/ui/uiVideo.h"

namespace Vell::UIL {

namespace {

// The frame's vertices, written in place: growing keeps what was written and leaves the new
// room unset, since every vertex is written before it is read.
struct VertexArray
{
    // Owns the vertices. The first n are this frame's, and n is also the index the next vertex
    // gets, which is what the ranges stored in the records are counted in.
    std::unique_ptr<UIVertex[]> p;
    size_t n = 0, nCapacity = 0;

    UIVertex* Append(size_t k)
    {
        Reserve(k);
        return Take(k);
    }
    // Room for k more: taken before a quad's corners are built, so that the growth's call does
    // not fall among them and make the compiler keep them on the stack around it.
    void Reserve(size_t k)
    {
        if (n + k > nCapacity)
            Grow(n + k);
    }
    // k of the reserved room.
    UIVertex* Take(size_t k)
    {
        assert(n + k <= nCapacity);
        UIVertex* r = p.get() + n;
        n += k;
        return r;
    }
    void Grow(size_t nNeed)
    {
        // At least doubles, so that appending stays cheap on average: with 1020 of 1024 used, room
        // for 6 more asks for 1026 and gets 2048. A pointer from an earlier Take points into the
        // old array and must not be used after this.
        const size_t c = std::max({nNeed, nCapacity * 2, size_t(1024)});
        std::unique_ptr<UIVertex[]> q(new UIVertex[c]);
        if (n)
            std::memcpy(q.get(), p.get(), n * sizeof(UIVertex));
        p = std::move(q);
        nCapacity = c;
    }
};
VertexArray s_aVertices;
std::vector<UIVertex> s_aVertexCopy; // what GetVertices hands out
// Draw cuts its ranges to this count, and zero makes the draw pass leave before it touches the
// device.
uint32_t s_uUploaded = 0; // vertices in the buffer this frame
int32_t s_nDrawCount = 0;

struct PassFrame
{
    // A position times the scale, less 1, is the clip coordinate. At a width of 1920 the scale is
    // 2 / 491520: pixel 960 is 245760 in fixed point, which gives 1 - 1 = 0, the middle.
    float fW = 0, fH = 0;   // fixed point to clip units
    float fXA = 0, fYA = 0; // atlas texel scales
    double fAtlasU = 0, fAtlasV = 0; // the same in double, for records placed in the atlas
};

bool IsQuadOp(DrawOp op)
{
    // These ops write triangle lists with six vertices a quad, so different ones can share a draw
    // call. The video quad is a strip of four vertices and is kept out for that reason.
    return op == DrawOp::Image || op == DrawOp::MinimapObject || op == DrawOp::SolidRect || op == DrawOp::GlyphRun;
}

bool IsLineOp(DrawOp op)
{
    return op == DrawOp::Line || op == DrawOp::LineAntialised;
}

bool IsDrawingOp(DrawOp op)
{
    return IsQuadOp(op) || IsLineOp(op) || op == DrawOp::VideoQuad;
}

// The record's fixed size is there (variable records at least their fixed part).
inline bool HasPayload(const DrawStream& s, size_t o)
{
    const RecordHeader h = *s.HeaderAt(o);
    const DrawOp op = DrawOp(h.uOp);
    if (op == DrawOp::GlyphRun)
        return h.uSize >= 192;
    const uint32_t n = GetPayloadSize(op);
    // A size of zero rejects the record. Both passes ask this same question, so a record that the
    // vertex pass skipped, and that holds no vertex range, is not read for one by the draw pass.
    return n != 0 && h.uSize >= n;
}

Tamb::Box FixedBox(const Tamb::Box& b)
{
    // Pixels become fixed point with 8 fraction bits: 10 gives 2560 and -3 gives -768. The shift
    // is done unsigned so that negative values are well defined. A missing z keeps its marker,
    // since shifted it would read as an ordinary height.
    auto f = [](int32_t v) { return int32_t(uint32_t(v) << 8); };
    auto fz = [](int32_t z) { return z == nNoZ ? nNoZ : int32_t(uint32_t(z) << 8); };
    return Tamb::Box(Tamb::Point(f(b.min.x), f(b.min.y), fz(b.min.z)), Tamb::Point(f(b.max.x), f(b.max.y), fz(b.max.z)));
}

// One field at a time: the modifiers store a box's fields one by one, and a wider read of
// narrower stores still on their way stalls until they land.
inline void CopyBox(Tamb::Box& to, const Tamb::Box& from)
{
    const int32_t* p = &from.min.x;
    int32_t* q = &to.min.x;
    // Indexing from min.x across both points relies on the box being six packed integers.
    static_assert(sizeof(Tamb::Box) == 6 * sizeof(int32_t));
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i)
        q[i] = _mm_cvtsi128_si32(_mm_cvtsi32_si128(p[i]));
}

Tamb::Box PassClip(int32_t w, int32_t h)
{
    // The outermost clip is the target widened by 4096 pixels on each side: at a width of 1920, x
    // runs from -1048576 to 1540096. Quads a little off the target pass ClipQuad untouched, and
    // those far away are cut or dropped.
    return Tamb::Box(Tamb::Point(-4096 * 256, -4096 * 256), Tamb::Point((w + 4096) * 256, (h + 4096) * 256));
}

// Takes fixed-point positions. It grows the array by itself, so no Reserve has to come first, but
// the array may move.
void PushVertex(const PassFrame& f, double x, double y, float u, float v, float fDesat, uint32_t uColor)
{
    *s_aVertices.Append(1) = {float(x * f.fW - 1.0), float(y * f.fH - 1.0), u, v, fDesat, uColor};
}

struct Quad
{
    double x1, y1, x2, y2;
    float u1, v1, u2, v2;
};

// Clips against the box unless rotated; false when nothing is left.
bool ClipQuad(Quad& q, const Tamb::Box& clip)
{
    auto Axis = [](double& a1, double& a2, float& t1, float& t2, double c1, double c2) {
        // Each axis cuts position and texture coordinate by the same share. With a1 = 0, a2 = 100,
        // t from 0 to 1 and the clip starting at 25, dt is 0.01, so a1 becomes 25 and t1 becomes
        // 0.25. A quad that ends exactly on the clip's edge is kept with zero width.
        if (!(a1 < c1 || a2 > c2))
            return true;
        if (a2 < c1 || a1 > c2)
            return false;
        // Both new coordinates are worked out from the old ends before a1 and a2 move. A zero span
        // takes a slope of 0 instead of dividing by it, and a flipped texture simply has a
        // negative slope.
        const double span = a2 - a1;
        const double dt = span > 0 ? (double(t2) - double(t1)) / span : 0.0;
        const double n1 = t1 + (a1 < c1 ? (c1 - a1) * dt : 0.0);
        const double n2 = t2 - (a2 > c2 ? (a2 - c2) * dt : 0.0);
        a1 = std::max(a1, c1);
        a2 = std::min(a2, c2);
        t1 = float(n1);
        t2 = float(n2);
        return true;
    };
    // The y axis is cut after x has passed, so on false the quad may be half changed and must be
    // dropped.
    return Axis(q.x1, q.x2, q.u1, q.u2, clip.min.x, clip.max.x) && Axis(q.y1, q.y2, q.v1, q.v2, clip.min.y, clip.max.y);
}

// Every desaturation as the vertex's float (u / 255): a load in place of a division for each
// record's vertices.
const struct DesatTable
{
    float a[256];
    DesatTable()
    {
        for (int i = 0; i < 256; ++i)
            a[i] = float(uint8_t(i)) / 255.0f;
    }
    // The index type spans exactly the table, so no range check is needed.
    float operator[](uint8_t u) const { return a[u]; }
} s_afDesat;

// Records under one rotation share its angle: its cosine and sine are kept.
thread_local float s_fCornerAngle = 0.0f, s_fCornerCos = 1.0f, s_fCornerSin = 0.0f;

// The four corners in the lanes of one register: the same float operations as one by one.
[[gnu::always_inline]] inline void RotateCorners4(float cx, float cy, float fAngle, __m128& rX, __m128& rY)
{
    // Compares the bits and not the values: a NaN angle matches itself and is not computed again
    // for each record, while -0 and 0 count as different. The starting cosine 1 and sine 0 are
    // right for the starting angle 0, so the cache is valid from the first call.
    if (std::memcmp(&fAngle, &s_fCornerAngle, sizeof(float)) != 0)
    {
        s_fCornerAngle = fAngle;
        s_fCornerCos = std::cos(fAngle);
        s_fCornerSin = std::sin(fAngle);
    }
    const __m128 c = _mm_set1_ps(s_fCornerCos), s = _mm_set1_ps(s_fCornerSin);
    const __m128 x0 = _mm_set1_ps(cx), y0 = _mm_set1_ps(cy);
    const __m128 x = _mm_sub_ps(rX, x0), y = _mm_sub_ps(rY, y0);
    // The turn works on offsets from the centre, which is added back at the end. A quarter turn
    // takes the offset (1, 0) to (0, 1).
    rX = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c, x), _mm_mul_ps(s, y)), x0);
    rY = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c, y), _mm_mul_ps(s, x)), y0);
}

// The six vertices of two triangles over four corners, (x1, y2), (x2, y1), (x2, y2), (x1, y2),
// (x2, y1), (x1, y1): each corner converted once and the six appended in one step, into room
// the caller reserved.
// The corners come in registers (x, y, u, v of the four): built there, they are not stored and
// read back.
[[gnu::always_inline]] inline void PushCorners4(const PassFrame& f, __m128 x, __m128 y, __m128 u, __m128 v, uint32_t uColor, uint8_t uDesat)
{
    const float d = s_afDesat[uDesat];
    // x * W - 1 in double for each corner, two lanes at a time: the same operations as one by one.
    const __m128d w = _mm_set1_pd(double(f.fW)), h = _mm_set1_pd(double(f.fH)), one = _mm_set1_pd(1.0);
    // The low two lanes hold the corners 0 and 1, and movehl brings down 2 and 3 for the second
    // half, because a register holds just two doubles.
    const __m128 xlo = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(x), w), one));
    const __m128 xhi = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), w), one));
    const __m128 ylo = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(y), h), one));
    const __m128 yhi = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(y, y)), h), one));
    // Corner i's (x, y, u, v) as one register (a transpose), then the shared desaturation and
    // colour: each vertex is two stores, none read back.
    __m128 c0 = _mm_movelh_ps(xlo, xhi), c1 = _mm_movelh_ps(ylo, yhi), c2 = u, c3 = v;
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    static_assert(offsetof(UIVertex, uColor) == offsetof(UIVertex, fDesaturation) + 4 && offsetof(UIVertex, u) == 8);
    uint32_t uD = 0;
    std::memcpy(&uD, &d, sizeof(uD));
    // Desaturation goes in the low half and colour in the high half. Stored little-endian, the low
    // half lands first, which matches the field order that the assertion above checks. A change to
    // UIVertex has to be carried over here.
    const uint64_t uTail = uint64_t(uD) | uint64_t(uColor) << 32;
    char* p = reinterpret_cast<char*>(s_aVertices.Take(6));
    auto Put = [&](int i, __m128 c) {
        char* v = p + i * sizeof(UIVertex);
        _mm_storeu_ps(reinterpret_cast<float*>(v), c);
        std::memcpy(v + offsetof(UIVertex, fDesaturation), &uTail, sizeof(uTail));
    };
    // With c0 to c3 as (x1, y1), (x2, y1), (x1, y2), (x2, y2), the triangles are c2 c1 c3 and c2
    // c1 c0, which share the diagonal from c2 to c1.
    Put(0, c2), Put(1, c1), Put(2, c3), Put(3, c2), Put(4, c1), Put(5, c0);
}

void PushCorners(const PassFrame& f, const float* ax, const float* ay, const float* au, const float* av, uint32_t uColor,
                 uint8_t uDesat)
{
    // Reserves for itself, unlike PushCorners4, so a caller with plain arrays needs no
    // preparation.
    s_aVertices.Reserve(6);
    PushCorners4(f, _mm_loadu_ps(ax), _mm_loadu_ps(ay), _mm_loadu_ps(au), _mm_loadu_ps(av), uColor, uDesat);
}

// The caller reserved room for six vertices.
[[gnu::always_inline]] inline void EmitQuad(const PassFrame& f, Quad q, float fAngle, double cx, double cy, const Tamb::Box& clip, uint32_t uColor,
              uint8_t uDesat)
{
    // ClipQuad moves edges along the axes, which is right for an unturned quad alone, so a turned
    // one goes out whole. The quad is a copy, and cutting it leaves the caller's as it was.
    if (fAngle == 0.0f && !ClipQuad(q, clip))
        return;
    // The corners (x1, y1), (x2, y1), (x1, y2), (x2, y2), each end converted to float once.
    const __m128 xs = _mm_cvtpd_ps(_mm_setr_pd(q.x1, q.x2)), ys = _mm_cvtpd_ps(_mm_setr_pd(q.y1, q.y2));
    // The lanes become x1, x2, x1, x2 and y1, y1, y2, y2, the corner order that RotateCorners4 and
    // PushCorners4 share.
    __m128 ax = _mm_movelh_ps(xs, xs), ay = _mm_shuffle_ps(ys, ys, _MM_SHUFFLE(1, 1, 0, 0));
    if (fAngle != 0.0f)
        RotateCorners4(float(cx), float(cy), fAngle, ax, ay);
    PushCorners4(f, ax, ay, _mm_setr_ps(q.u1, q.u2, q.u1, q.u2), _mm_setr_ps(q.v1, q.v1, q.v2, q.v2), uColor, uDesat);
}

// The enclosing modifiers on one record; false hides it.
bool Prepare(DrawState& ds, DrawStream& s, uint32_t& uColor, uint8_t& uDesat, Tamb::Box& dest, Tamb::Box& clip,
             Tamb::Point* pCentre, float* pAngle, Tamb::Box* pSrc)
{
    // With no modifier open and no dynamic position, or no hook installed, the record keeps its
    // own values. A null pointer passed by the caller marks something the record kind does not
    // have, such as a centre or an angle.
    if ((ds.nModifierTop == -1 && ds.nDynPosMode == 0) || !g_ModifierHooks.pfnApply)
        return true;
    return g_ModifierHooks.pfnApply(ds, s, uColor, uDesat, dest, clip, pCentre, pAngle, pSrc);
}

// What the modifiers do to the image records of the current run (given by the modifiers' run
// hook after an image record went through the Apply hook): an image record whose colour,
// desaturation and clip are the run's inputs takes its results without the hook. Dropped at
// every other record, since a modifier, a clip or another record's lookups may change it.
struct ImageRunState
{
    // Set after the hook has handled an image, and cleared at the start of the vertex pass and at
    // each record that is not an image.
    bool bValid = false;
    ModifierRun run;
};
ImageRunState s_ImageRun;

[[gnu::always_inline]] inline bool PrepareImage(DrawState& ds, DrawStream& s, uint32_t& uColor, uint8_t& uDesat,
                                                Tamb::Box& dest, Tamb::Box& clip, Tamb::Point& centre, float& fAngle,
                                                Tamb::Box& src)
{
    if ((ds.nModifierTop == -1 && ds.nDynPosMode == 0) || !g_ModifierHooks.pfnApply)
        return true;
    const ModifierRun& m = s_ImageRun.run;
    // The stored outputs hold just for the same colour, desaturation and clip, so all three inputs
    // are compared. The destination is not compared, since it differs from image to image and is
    // mapped afresh below. A single differing input sends the record through the hook, which then
    // starts a new run.
    if (s_ImageRun.bValid && m.bColor && m.bDesat && m.bClip && m.uColorIn == uColor && m.uDesatIn == uDesat &&
        m.clipIn == clip)
    {
        uColor = m.uColorOut, uDesat = m.uDesatOut;
        // The mappings are chained, each taking the result of the one before, so their order
        // matters.
        for (size_t i = 0; i < m.nRects; ++i)
            MapBoxThrough(m.pRects[i], dest);
        clip = m.clipOut;
        // An enclosing rotation replaces the record's own centre and angle. Without one, the
        // record keeps its angle, and its centre goes through the same mappings as its box, so
        // that it still turns about the same spot of the picture.
        if (m.bRotation)
            centre = m.centre, fAngle = m.fAngle;
        else
            for (size_t i = 0; i < m.nRects; ++i)
                MapPointThrough(m.pRects[i], centre);
        return true;
    }
    // The hook works on copies: the record's values then never have their address taken, and
    // stay in registers on the path above.
    uint32_t uColorH = uColor;
    uint8_t uDesatH = uDesat;
    Tamb::Box destH = dest, clipH = clip, srcH = src;
    Tamb::Point centreH = centre;
    float fAngleH = fAngle;
    const bool bShown = g_ModifierHooks.pfnApply(ds, s, uColorH, uDesatH, destH, clipH, &centreH, &fAngleH, &srcH);
    uColor = uColorH, uDesat = uDesatH, dest = destH, clip = clipH, src = srcH, centre = centreH, fAngle = fAngleH;
    // Asked after the Apply hook, for the run that this record starts. Without a run hook the flag
    // stays false and each image takes the slow path.
    s_ImageRun.bValid = g_ModifierHooks.pfnRun && g_ModifierHooks.pfnRun(ds, s, s_ImageRun.run);
    return bShown;
}

// The live object of a record's handle field; the field is cleared once it reads as gone.
Kesh::GameObject* LiveObject(int32_t& hField, uint32_t uFlags)
{
    Kesh::Handle h = hField;
    Kesh::GameObject* o = Kesh::IsNoneHandle(h) ? nullptr : Kesh::ResolveHandle(h);
    // All the wanted flags have to be set, not just one of them. The handle is cleared in the
    // stream itself, so a later walk over the same stream sees none.
    if (!o || (o->m_uEnumFlags & uFlags) != uFlags)
    {
        hField = 0;
        return nullptr;
    }
    return o;
}

Tamb::Point SeenAt(Kesh::GameObject* o)
{
    Tamb::Point p = o->GetVisualPos();
    // A visual position without a height borrows the cached one, so that distances can take height
    // into account.
    if (p.z == nNoZ)
        p.z = o->GetCachedZ();
    return p;
}

// An icon or the map image of a minimap, placed from the reference object's position.
void BuildMinimapObject(const PassFrame& f, DrawState& ds, DrawStream& s, MinimapObjectRecord* r, int32_t nAtlasW,
                        int32_t nAtlasH)
{
    // Emptied first, so that each early return leaves no rectangle from an earlier run of the same
    // stream behind.
    r->transformed = EmptyBox();
    // Read before LiveObject can clear the field: a zero object handle is what marks the map
    // image.
    const bool bMapImage = r->hObject == 0;
    Kesh::GameObject* ref = LiveObject(r->hReference, Kesh::efAlive);
    if (!ref)
        return;
    Kesh::GameObject* obj = nullptr;
    if (!bMapImage && !(obj = LiveObject(r->hObject, Kesh::efAlive | Kesh::efVisibleOnMinimap)))
    {
        // LiveObject has just zeroed the object handle, which would make this record pass for the
        // map image on another walk. Clearing the reference as well makes that walk leave at the
        // first check.
        r->hReference = 0;
        return;
    }
    const Tamb::Box M(Tamb::Point(int32_t(uint32_t(r->rect.min.x) << 8), int32_t(uint32_t(r->rect.min.y) << 8)),
                      Tamb::Point(int32_t(uint32_t(r->rect.max.x) << 8), int32_t(uint32_t(r->rect.max.y) << 8)));
    const int64_t cx = (int64_t(M.min.x) + M.max.x) / 2, cy = (int64_t(M.min.y) + M.max.y) / 2;
    const int32_t hx = int32_t((int64_t(M.max.x) - M.min.x) / 2), hy = int32_t((int64_t(M.max.y) - M.min.y) / 2);
    // The z fields of the two boxes carry numbers that are not heights: R is the world distance
    // shown from the centre to the edge, D the distance at which icons out of range are placed,
    // and rect's pair is half the map's world size.
    const int32_t R = r->src.min.z, D = r->src.max.z, F = r->nFlags;
    const int32_t nHalfW = r->rect.min.z, nHalfH = r->rect.max.z;
    // R divides the offsets below, so zero must not get through.
    if (R <= 0)
        return;
    // The map image stands at the middle of the world, and with the world starting at 0 its half
    // size is that position.
    const Tamb::Point p = obj ? SeenAt(obj) : Tamb::Point(nHalfW, nHalfH);
    const Tamb::Point q = SeenAt(ref);
    Tamb::Point d(p.x - q.x, p.y - q.y, p.z != nNoZ && q.z != nNoZ ? p.z - q.z : nNoZ);
    if (obj)
    {
        const int64_t nDist = int64_t(Tamb::IntSqrt64(uint64_t(int64_t(d.x) * d.x + int64_t(d.y) * d.y +
                                                                (d.z != nNoZ ? int64_t(d.z) * d.z : 0))));
        // Bit 2 splits the icons into two kinds: without it an icon shows while its object is
        // within range, with it while the object is out of range. The latter keeps its direction
        // and is put at distance D.
        if (!(F & 2) && nDist > R)
            return;
        if (F & 2)
        {
            if (nDist <= R)
                return;
            d.SetLen2D(D);
        }
    }
    // World offsets are scaled so that R reaches the rectangle's edge. With R = 1000 and a half
    // width of 25600, an offset of 500 gives 12800, which is 50 pixels from the centre.
    const double ox = double(Tamb::MulDivRound(d.x, hx, R)), oy = double(Tamb::MulDivRound(d.y, hy, R));
    const int32_t iw = r->src.max.x - r->src.min.x, ih = r->src.max.y - r->src.min.y;
    double bx1, by1, bx2, by2; // the icon box about its position, fixed point
    if (obj)
    {
        // The half is taken once and the rest goes to the other side, so odd sizes keep their full
        // width: 15 pixels run from -7 to 8.
        bx1 = -(iw / 2) * 256.0, by1 = -(ih / 2) * 256.0;
        bx2 = (iw - iw / 2) * 256.0, by2 = (ih - ih / 2) * 256.0;
    }
    else
    {
        // The map image at the minimap's scale: its world size over the range's share of it.
        const int64_t kx = nHalfW != 0 ? int64_t(iw) * R / nHalfW : 0, ky = nHalfH != 0 ? int64_t(ih) * R / nHalfH : 0;
        // kx and ky are the texels that span the minimap. An image 1024 wide over a half size of
        // 8192 with R = 2048 gives 256, so on a minimap of 200 pixels the whole image is 800 wide.
        // They divide below as 32-bit values, hence the checks for zero and for size.
        if (kx <= 0 || ky <= 0 || kx > INT32_MAX || ky > INT32_MAX)
            return;
        const int32_t mw = r->rect.max.x - r->rect.min.x, mh = r->rect.max.y - r->rect.min.y;
        bx1 = double(Tamb::MulDivRound(-(iw / 2), mw, int32_t(kx))) * 256.0;
        bx2 = double(Tamb::MulDivRound(iw - iw / 2, mw, int32_t(kx))) * 256.0;
        by1 = double(Tamb::MulDivRound(-(ih / 2), mh, int32_t(ky))) * 256.0;
        by2 = double(Tamb::MulDivRound(ih - ih / 2, mh, int32_t(ky))) * 256.0;
    }
    const double px = double(cx) + ox, py = double(cy) + oy;
    Tamb::Point modCentre;
    float fModAngle = 0.0f;
    const bool bModRotation = FindRotationModifier(ds, s, modCentre, fModAngle);
    float fOwn = 0.0f;
    // Without bit 1 the icon stays upright: it is turned back by the enclosing angle, so that the
    // later turn moves its position and leaves its orientation alone.
    if (!(F & 1))
        fOwn = bModRotation ? -fModAngle : 0.0f;
    else if ((F & 3) == 1)
        fOwn = obj ? float(double(obj->GetVisualAngleAt(obj->GetTime())) * 2.0 * 3.14159265358979323846 / 21600.0) : 0.0f;
    else
        fOwn = float(std::atan2(double(d.y), double(d.x)) + 3.14159265358979323846 / 2.0);
    uint32_t uColor = r->uColor;
    uint8_t uDesat = r->uDesaturation;
    // The modifiers are applied one kind at a time here and not through Prepare, because the
    // turned corners have to be carried along separately from the box.
    ApplyDesaturationModifiers(ds, s, uDesat);
    ApplyColorModifiers(ds, s, uColor);
    Tamb::Box clip = ds.clip;
    ApplyRectModifiers(ds.nModifierTop, s, clip);
    // The icon's corners: turned about its position, then by an enclosing rotation about its
    // centre, through the rect modifiers (as points) and the dynamic position.
    float ax[4] = {float(px + bx1), float(px + bx2), float(px + bx1), float(px + bx2)};
    float ay[4] = {float(py + by1), float(py + by1), float(py + by2), float(py + by2)};
    if (fOwn != 0.0f)
        RotateCorners(float(px), float(py), fOwn, ax, ay);
    // The own turn has to come first, since it is about the icon's unmoved position. The enclosing
    // turn then swings the icon about the modifier's centre.
    if (bModRotation && fModAngle != 0.0f)
        RotateCorners(float(modCentre.x), float(modCentre.y), fModAngle, ax, ay);
    // The box without any turn is the yardstick: the modifiers change it into moved, and the
    // difference between the two is then applied to the turned corners.
    Tamb::Box dest(Tamb::Point(int32_t(px + bx1), int32_t(py + by1)), Tamb::Point(int32_t(px + bx2), int32_t(py + by2)));
    Tamb::Box moved = dest;
    ApplyRectModifiers(ds.nModifierTop, s, moved);
    Tamb::Box mapRect = M;
    ApplyRectModifiers(ds.nModifierTop, s, mapRect);
    if (ds.nDynPosMode != 0)
    {
        // A failing dynamic position hides the record, which leaves its transformed box empty.
        if (!ApplyDynamicPos(ds, moved, nullptr))
            return;
        ApplyDynamicPos(ds, mapRect, nullptr);
    }
    // Rect modifiers scale about their own frame: the corners follow the box's mapping.
    const double sxk = dest.max.x != dest.min.x ? (double(moved.max.x) - moved.min.x) / (double(dest.max.x) - dest.min.x) : 1.0;
    const double syk = dest.max.y != dest.min.y ? (double(moved.max.y) - moved.min.y) / (double(dest.max.y) - dest.min.y) : 1.0;
    for (int i = 0; i < 4; ++i)
    {
        // If dest ran from 0 to 100 and moved runs from 50 to 250, the scale is 2 and a corner at
        // 30 lands on 110. A box without width takes the scale 1 and is just shifted.
        ax[i] = float(moved.min.x + (ax[i] - dest.min.x) * sxk);
        ay[i] = float(moved.min.y + (ay[i] - dest.min.y) * syk);
    }
    r->transformed = moved;
    Tamb::Box src = r->src;
    // The z fields held R and D, so they are reset before the box is used as a plain source
    // rectangle.
    src.min.z = src.max.z = nNoZ;
    ApplySpriteFrame(ds, s, src);
    double su = f.fXA, sv = f.fYA;
    if (r->bInAtlas)
    {
        // In the atlas the source is relative to the image's place and is divided by the atlas
        // size. Outside it, the atlas field gives the size of the image's own texture.
        src.Translate(Tamb::Point(r->atlas.min.x, r->atlas.min.y));
        su = 1.0 / double(std::max(nAtlasW, 1)), sv = 1.0 / double(std::max(nAtlasH, 1));
    }
    else
    {
        const int32_t w = r->atlas.max.x - r->atlas.min.x, h = r->atlas.max.y - r->atlas.min.y;
        su = w > 0 ? 1.0 / w : 0.0, sv = h > 0 ? 1.0 / h : 0.0;
    }
    const float u1 = float(src.min.x * su), u2 = float(src.max.x * su), v1 = float(src.min.y * sv), v2 = float(src.max.y * sv);
    if (obj)
    {
        // Without any turn the corners 0 and 3 describe the whole icon and it can be clipped. A
        // turned icon is pushed with its full corners.
        if (fOwn == 0.0f && !(bModRotation && fModAngle != 0.0f))
        {
            Quad qd{ax[0], ay[0], ax[3], ay[3], u1, v1, u2, v2};
            if (!ClipQuad(qd, clip))
                return;
            const float qx[4] = {float(qd.x1), float(qd.x2), float(qd.x1), float(qd.x2)};
            const float qy[4] = {float(qd.y1), float(qd.y1), float(qd.y2), float(qd.y2)};
            const float qu[4] = {qd.u1, qd.u2, qd.u1, qd.u2}, qv[4] = {qd.v1, qd.v1, qd.v2, qd.v2};
            PushCorners(f, qx, qy, qu, qv, uColor, uDesat);
            return;
        }
        const float au[4] = {u1, u2, u1, u2}, av[4] = {v1, v1, v2, v2};
        PushCorners(f, ax, ay, au, av, uColor, uDesat);
        return;
    }
    // The map image: the minimap rectangle (clipped) with each corner's place in the turned
    // image quad as its texture coordinates.
    Tamb::Box shown;
    mapRect.Intersection(clip, shown);
    if (shown.max.x <= shown.min.x || shown.max.y <= shown.min.y)
        return;
    // The edges of the image quad, from corner 0 to 1 and from 0 to 2, serve as the axes for the
    // texture. The image may be turned while the rectangle drawn stays upright.
    const double e1x = double(ax[1]) - ax[0], e1y = double(ay[1]) - ay[0];
    const double e2x = double(ax[2]) - ax[0], e2y = double(ay[2]) - ay[0];
    const double l1 = e1x * e1x + e1y * e1y, l2 = e2x * e2x + e2y * e2y;
    // The squared lengths divide below, so an image shrunk to nothing leaves here.
    if (l1 <= 0 || l2 <= 0)
        return;
    const float qx[4] = {float(shown.min.x), float(shown.max.x), float(shown.min.x), float(shown.max.x)};
    const float qy[4] = {float(shown.min.y), float(shown.min.y), float(shown.max.y), float(shown.max.y)};
    float qu[4], qv[4];
    for (int i = 0; i < 4; ++i)
    {
        const double dx = double(qx[i]) - ax[0], dy = double(qy[i]) - ay[0];
        // Projects the corner onto each edge as a share of its length. With an upright edge 800
        // long, a corner 200 along it gives 0.25, a quarter of the way from u1 to u2.
        const double u = (dx * e1x + dy * e1y) / l1, v = (dx * e2x + dy * e2y) / l2;
        qu[i] = float(u1 + (u2 - u1) * u);
        qv[i] = float(v1 + (v2 - v1) * v);
    }
    PushCorners(f, qx, qy, qu, qv, uColor, uDesat);
}

void BuildRecord(const PassFrame& f, DrawState& ds, DrawStream& s, size_t o, DrawOp op, int32_t nAtlasW, int32_t nAtlasH)
{
    // Hidden or fully clipped records return without adding vertices. The caller works out the
    // range from the array's length before and after, so such a record ends up with a count of
    // zero.
    switch (op)
    {
    case DrawOp::MinimapObject:
        BuildMinimapObject(f, ds, s, s.At<MinimapObjectRecord>(o), nAtlasW, nAtlasH);
        return;
    case DrawOp::SolidRect:
    {
        SolidRectRecord* r = s.At<SolidRectRecord>(o);
        Tamb::Box dest = FixedBox(r->dest), clip = ds.clip;
        uint32_t uColor = r->uColor;
        uint8_t uDesat = r->uDesaturation;
        if (!Prepare(ds, s, uColor, uDesat, dest, clip, nullptr, nullptr, nullptr))
            return;
        // Stored before clipping: the draw pass hands this box to the shader, which needs the
        // whole rectangle and not the part left of it.
        CopyBox(r->transformed, dest);
        s_aVertices.Reserve(6);
        EmitQuad(f, {double(dest.min.x), double(dest.min.y), double(dest.max.x), double(dest.max.y), r->afUV[0],
                     r->afUV[1], r->afUV[2], r->afUV[3]},
                 0.0f, 0, 0, clip, uColor, uDesat);
        return;
    }
    case DrawOp::Image:
    {
        // Reserved before anything is in registers; a hidden record leaves the room unused.
        s_aVertices.Reserve(6);
        ImageRecord* r = s.At<ImageRecord>(o);
        Tamb::Box dest = FixedBox(r->dest), clip = ds.clip, src = r->src;
        Tamb::Point centre(int32_t(uint32_t(r->anCentre[0]) << 8), int32_t(uint32_t(r->anCentre[1]) << 8));
        float fAngle = r->fAngle;
        uint32_t uColor = r->uColor;
        uint8_t uDesat = r->uDesaturation;
        if (!PrepareImage(ds, s, uColor, uDesat, dest, clip, centre, fAngle, src))
            return;
        CopyBox(r->transformed, dest);
        double sx = f.fXA, sy = f.fYA;
        if (r->bInAtlas)
        {
            // The source is moved by the image's place in the atlas after the modifiers have
            // worked on it, so they see coordinates relative to the image.
            src.Translate(Tamb::Point(r->atlas.min.x, r->atlas.min.y));
            sx = f.fAtlasU;
            sy = f.fAtlasV;
        }
        else
        {
            const int32_t w = r->atlas.max.x - r->atlas.min.x, h = r->atlas.max.y - r->atlas.min.y;
            sx = w > 0 ? 1.0 / w : 0.0;
            sy = h > 0 ? 1.0 / h : 0.0;
        }
        if (fAngle != 0.0f)
        {
            // Turned, so not clipped: EmitQuad's steps in the lanes of registers. An integer
            // rounds to float as it does through double, and each texture coordinate is the
            // same double product rounded to float.
            // The box's ends read one field at a time: its fields were just stored one by one, and
            // the compiler would otherwise read min.y to max.y in one wider load that stalls on them.
            const __m128i ex = _mm_unpacklo_epi32(_mm_cvtsi32_si128(dest.min.x), _mm_cvtsi32_si128(dest.max.x));
            const __m128i ey = _mm_unpacklo_epi32(_mm_cvtsi32_si128(dest.min.y), _mm_cvtsi32_si128(dest.max.y));
            const __m128 ax = _mm_cvtepi32_ps(_mm_unpacklo_epi64(ex, ex));
            const __m128 ay = _mm_cvtepi32_ps(_mm_unpacklo_epi32(ey, ey));
            __m128 us = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(src.min.x, src.max.x, 0, 0)), _mm_set1_pd(sx)));
            __m128 vs = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(src.min.y, src.max.y, 0, 0)), _mm_set1_pd(sy)));
            // Swapping the first two lanes exchanges the texture's ends and leaves the geometry
            // alone, the same as the swaps in the unturned path.
            if (r->bFlipX)
                us = _mm_shuffle_ps(us, us, _MM_SHUFFLE(3, 2, 0, 1));
            if (r->bFlipY)
                vs = _mm_shuffle_ps(vs, vs, _MM_SHUFFLE(3, 2, 0, 1));
            __m128 x = ax, y = ay;
            RotateCorners4(float(centre.x), float(centre.y), fAngle, x, y);
            PushCorners4(f, x, y, _mm_movelh_ps(us, us), _mm_unpacklo_ps(vs, vs), uColor, uDesat);
            return;
        }
        Quad q{double(dest.min.x), double(dest.min.y), double(dest.max.x), double(dest.max.y), float(src.min.x * sx),
               float(src.min.y * sy), float(src.max.x * sx), float(src.max.y * sy)};
        // Swapped before EmitQuad clips, so that a cut on the left side removes the texels that
        // are shown on the left.
        if (r->bFlipX)
            std::swap(q.u1, q.u2);
        if (r->bFlipY)
            std::swap(q.v1, q.v2);
        EmitQuad(f, q, fAngle, centre.x, centre.y, clip, uColor, uDesat);
        return;
    }
    case DrawOp::GlyphRun:
    {
        GlyphRunRecord* r = s.At<GlyphRunRecord>(o);
        Tamb::Box dest = FixedBox(r->layout), clip = ds.clip;
        Tamb::Point centre(int32_t(uint32_t(r->anCentre[0]) << 8), int32_t(uint32_t(r->anCentre[1]) << 8));
        float fAngle = r->fAngle;
        uint32_t uColor = r->uColor;
        uint8_t uDesat = r->uDesaturation;
        if (!Prepare(ds, s, uColor, uDesat, dest, clip, &centre, &fAngle, nullptr))
            return;
        CopyBox(r->transformed, dest);
        // A null begin pointer counts as no quads. The run is then one texture stretched over the
        // layout, unless it names the atlas or no texture, where there is nothing to draw.
        const size_t nQuads = r->pQuadBegin ? size_t(r->pQuadEnd - r->pQuadBegin) : 0;
        if (nQuads == 0)
        {
            if (r->nTexture == State().hAtlas || r->nTexture == -1)
                return;
            s_aVertices.Reserve(6);
            EmitQuad(f, {double(dest.min.x), double(dest.min.y), double(dest.max.x), double(dest.max.y), 0, 0, 1, 1},
                     fAngle, centre.x, centre.y, clip, uColor, uDesat);
            return;
        }
        // Reserved for all glyphs at once, since EmitQuad does not grow the array. Glyphs that are
        // clipped away leave their share unused.
        s_aVertices.Reserve(6 * nQuads);
        const double fDestW = double(dest.max.x) - dest.min.x;
        double x = dest.min.x;
        for (size_t i = 0; i < nQuads; ++i)
        {
            const Tamb::Box& g = r->pQuadBegin[i];
            // An inverted glyph box counts as zero width, so the pen does not move backwards.
            double w = std::max(double(g.max.x) - g.min.x, 0.0);
            // Widths follow the box after the modifiers. In a layout 100 wide whose box is 25600,
            // a glyph of 10 takes 2560; if a modifier halves the box, it takes 1280.
            if (fDestW > 0 && r->nWidth > 0)
                w = fDestW * w / r->nWidth;
            EmitQuad(f, {x, double(dest.min.y), x + w, double(dest.max.y), float(g.min.x * f.fXA), float(g.min.y * f.fYA),
                         float(g.max.x * f.fXA), float(g.max.y * f.fYA)},
                     fAngle, centre.x, centre.y, clip, uColor, uDesat);
            // The pen moves on even if the glyph was clipped away, so the glyphs after it keep
            // their places.
            x += w;
        }
        return;
    }
    case DrawOp::VideoQuad:
    {
        VideoQuadRecord* r = s.At<VideoQuadRecord>(o);
        Video* v = r->pVideo;
        if (!v)
            return;
        Tamb::Box dest = FixedBox(r->dest), clip = ds.clip;
        uint32_t uColor = r->uColor;
        uint8_t uDesat = r->uDesaturation;
        if (!Prepare(ds, s, uColor, uDesat, dest, clip, nullptr, nullptr, nullptr))
            return;
        int32_t w = 0, h = 0;
        v->GetFrameSize(w, h);
        const Tamb::Box inset = v->GetCropInsets();
        Tamb::Box src = r->src;
        // A source whose corners coincide stands for the whole frame.
        if (src.min == src.max)
            src = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
        // A frame size that is not known yet divides by 1 instead of 0.
        const float fw = w > 0 ? float(w) : 1.0f, fh = h > 0 ? float(h) : 1.0f;
        Quad q{double(dest.min.x), double(dest.min.y), double(dest.max.x), double(dest.max.y),
               float(src.min.x + inset.min.x) / fw, float(src.min.y + inset.min.y) / fh,
               float(src.max.x - inset.max.x) / fw, float(src.max.y - inset.max.y) / fh};
        if (!ClipQuad(q, clip))
            return;
        const float d = s_afDesat[uDesat];
        // The order is down the left side, then down the right, as the triangle strip in DrawVideo
        // needs it.
        PushVertex(f, q.x1, q.y1, q.u1, q.v1, d, uColor);
        PushVertex(f, q.x1, q.y2, q.u1, q.v2, d, uColor);
        PushVertex(f, q.x2, q.y1, q.u2, q.v1, d, uColor);
        PushVertex(f, q.x2, q.y2, q.u2, q.v2, d, uColor);
        return;
    }
    case DrawOp::Line:
    case DrawOp::LineAntialised:
    {
        LineRecord* r = s.At<LineRecord>(o);
        Tamb::Box ends = FixedBox(r->ends), clip = ds.clip;
        uint32_t uColor = r->uColor;
        uint8_t uDesat = r->uDesaturation;
        if (!Prepare(ds, s, uColor, uDesat, ends, clip, nullptr, nullptr, nullptr))
            return;
        // ClipSegment cuts these copies and may exchange the two ends.
        float x0 = float(ends.min.x), y0 = float(ends.min.y), x1 = float(ends.max.x), y1 = float(ends.max.y);
        if (!ClipSegment(x0, y0, x1, y1, clip))
            return;
        const float d = s_afDesat[uDesat];
        if (op == DrawOp::Line)
        {
            // A plain line samples a fixed spot one texel in from the atlas's origin, and
            // DrawBatch binds the atlas for lines to match.
            PushVertex(f, x0, y0, f.fXA, f.fYA, d, uColor);
            PushVertex(f, x1, y1, f.fXA, f.fYA, d, uColor);
            return;
        }
        // The width travels in the z of the first end. FixedBox shifted it along with the
        // coordinates, so it is divided back here.
        const int32_t w = ends.min.z == nNoZ ? 0 : ends.min.z / 256;
        // The quad is rr wide and sticks out rr / 2 past each end. A line of width 4 from (0, 0)
        // to (10, 0) has rr = 4 and covers x from -2 to 12 and y from -2 to 2; its vertices carry
        // 4 and 14, the quad's width and length.
        const double rr = w * 0.5 + 2.0;
        const double px0 = x0 / 256.0, py0 = y0 / 256.0, px1 = x1 / 256.0, py1 = y1 / 256.0;
        const double L = std::hypot(px1 - px0, py1 - py0);
        double ax = 0, ay = 0, bx = 0, by = 0;
        // A line without length has no direction to divide by, so its offsets stay zero and its
        // six vertices coincide.
        if (L > 0)
        {
            const double ux = (px1 - px0) / L, uy = (py1 - py0) / L;
            ax = ux * rr / 2, ay = uy * rr / 2;
            bx = -uy * rr / 2, by = ux * rr / 2;
        }
        // The order of these six is fixed, because the antialiasing program tells the corners
        // apart by vertex index.
        const double P[6][2] = {{px0 - ax + bx, py0 - ay + by}, {px0 - ax - bx, py0 - ay - by}, {px1 + ax + bx, py1 + ay + by},
                                {px0 - ax - bx, py0 - ay - by}, {px1 + ax + bx, py1 + ay + by}, {px1 + ax - bx, py1 + ay - by}};
        for (const auto& p : P)
            PushVertex(f, p[0] * 256.0, p[1] * 256.0, float(rr), float(L + rr), d, uColor);
        return;
    }
    default:
        return;
    }
}

// Walk state shared by both passes: own stacks of the clips and modifiers entered, so that a
// link field of a record never decides what is left.
struct Walker
{
    DrawState ds;
    // Stream offsets of the records still open, innermost last. The tops in ds mirror the last
    // entries and are -1 when nothing is open.
    std::vector<int32_t> aClips, aModifiers;

    void Step(DrawStream& s, size_t o, DrawOp op, bool bVertexPass)
    {
        switch (op)
        {
        case DrawOp::PushClipRect:
            // The clips are followed in the vertex pass alone. By the draw pass the vertices are
            // already cut, and ExtendBatch runs over clip records without a step here, so a stack
            // kept there would lose its balance.
            if (bVertexPass)
            {
                PushClipRectRecord* r = s.At<PushClipRectRecord>(o);
                // The clip in force is kept in the record itself and comes back at the matching
                // pop. Without bIntersect the new clip replaces the old one and may reach beyond
                // it.
                r->saved = ds.clip;
                Tamb::Box c = r->clip;
                if (r->bIntersect)
                    ds.clip.Intersection(r->clip, c);
                ds.clip = c;
                aClips.push_back(int32_t(o));
                ds.nClipTop = int32_t(o);
            }
            break;
        case DrawOp::PopClipRect:
            // A pop without a matching push is ignored, so the outermost clip stays.
            if (bVertexPass && !aClips.empty())
            {
                ds.clip = s.At<PushClipRectRecord>(size_t(aClips.back()))->saved;
                aClips.pop_back();
                ds.nClipTop = aClips.empty() ? -1 : aClips.back();
            }
            break;
        case DrawOp::PopModifier:
            // An unmatched pop changes nothing here either. The entry is removed after
            // LeaveModifierAt has used its offset.
            if (!aModifiers.empty())
            {
                LeaveModifierAt(s, aModifiers.back(), ds);
                aModifiers.pop_back();
                ds.nModifierTop = aModifiers.empty() ? -1 : aModifiers.back();
            }
            break;
        case DrawOp::Interpolation:
        case DrawOp::ShaderModifier:
        case DrawOp::DynamicPos:
            EnterModifierAt(s, int32_t(o), ds);
            aModifiers.push_back(int32_t(o));
            ds.nModifierTop = int32_t(o);
            break;
        case DrawOp::BlendMode:
            // Copied bytewise, since the payload need not be aligned for the field's type.
            std::memcpy(&ds.nBlendMode, s.PayloadAt(o), 4);
            break;
        case DrawOp::VideoGamma:
            std::memcpy(&ds.nVideoGamma, s.PayloadAt(o), 2);
            break;
        default:
            break;
        }
    }
};

void SetClocks(DrawState& ds)
{
    ds.nClockA = int32_t(Tamb::GetPreciseTicks(1000));
    // The parity bit picks which of the engine's two times belongs to the frame being rendered.
    // Without an engine state the clock stands at 0.
    ds.nClockB = GetEngineState() ? int32_t(GetEngineState()->m_aTimes[g_nRenderParity.load(std::memory_order_relaxed) & 1]) : 0;
}

void UploadVertices()
{
    UIRendererState& st = State();
    RenderDevice* d = g_pRenderDevice;
    s_uUploaded = 0;
    const uint32_t n = uint32_t(s_aVertices.n);
    if (n == 0 || !d)
        return;
    // The buffer is replaced if there is none yet or growing is allowed. Otherwise it keeps its
    // size and the vertices beyond it are left out.
    if (n > st.uVertexCapacity)
    {
        if (st.hVertexBuffer == -1 || Kesh::Vars::vell_UIL_DoGrow.m_nValue != 0)
        {
            if (st.hVertexBuffer != -1)
                d->DestroyResource(st.hVertexBuffer);
            // The 1024 spare vertices keep a slowly growing UI from replacing the buffer each
            // frame. For 5000 vertices and a configured 4000 it takes 6024; a negative setting
            // counts as 0.
            const uint32_t uCap = std::max<uint32_t>(n + 1024, uint32_t(std::max(Kesh::Vars::vell_UIL_NumVertices.m_nValue, 0)));
            st.hVertexBuffer = d->CreateVertexBuffer(uCap * uint32_t(sizeof(UIVertex)), bufDynamic);
            // A failed creation leaves a capacity of 0. Nothing is then uploaded, and the next
            // frame with vertices tries again.
            st.uVertexCapacity = st.hVertexBuffer == -1 ? 0 : uCap;
        }
    }
    s_uUploaded = std::min(n, st.uVertexCapacity);
    if (s_uUploaded)
        d->WriteBuffer(st.hVertexBuffer, 0, s_uUploaded * uint32_t(sizeof(UIVertex)), mfWrite | mfDiscard, s_aVertices.p.get());
}

// ---- draw pass ------------------------------------------------------------------------------

struct Range
{
    // Sits at the start of each drawing record's payload, where the vertex pass writes it and the
    // draw pass reads it. The record layouts have to keep that space free.
    uint64_t uFirst, uCount;
};

Range RangeOf(DrawStream& s, size_t o)
{
    Range r;
    std::memcpy(&r, s.PayloadAt(o), sizeof(r));
    return r;
}

// hAtlas: the atlas texture (State().hAtlas), read once per batch.
[[gnu::always_inline]] inline int32_t RecordTexture(DrawStream& s, size_t o, DrawOp op, int32_t hAtlas)
{
    // Batches compare what this returns, so images in the atlas, solid rectangles and glyph runs
    // on the atlas can all go out in one call. Without a texture manager the other images get -1.
    switch (op)
    {
    case DrawOp::Image:
    {
        const ImageRecord* r = s.At<ImageRecord>(o);
        if (r->bInAtlas)
            return hAtlas;
        return g_pTextureManager ? g_pTextureManager->GetTextureHandleOrError(r->nTexture) : -1;
    }
    case DrawOp::MinimapObject:
    {
        const MinimapObjectRecord* r = s.At<MinimapObjectRecord>(o);
        if (r->bInAtlas)
            return hAtlas;
        return g_pTextureManager ? g_pTextureManager->GetTextureHandleOrError(r->nTexture) : -1;
    }
    case DrawOp::GlyphRun: return s.At<GlyphRunRecord>(o)->nTexture;
    default: return hAtlas;
    }
}

const Tamb::Box* TransformedOf(DrawStream& s, size_t o, DrawOp op)
{
    switch (op)
    {
    case DrawOp::SolidRect: return &s.At<SolidRectRecord>(o)->transformed;
    case DrawOp::Image: return &s.At<ImageRecord>(o)->transformed;
    case DrawOp::MinimapObject: return &s.At<MinimapObjectRecord>(o)->transformed;
    case DrawOp::GlyphRun: return &s.At<GlyphRunRecord>(o)->transformed;
    default: return nullptr;
    }
}

void RectVector(const Tamb::Box& b, float* p)
{
    // Gives the corner in pixels and one over the size in pixels. A box starting at 2560 and 5120
    // wide gives 10 and 0.05; a side without length gives 0 instead of dividing.
    const double w = std::max(double(b.max.x) - b.min.x, 0.0), h = std::max(double(b.max.y) - b.min.y, 0.0);
    p[0] = float(b.min.x / 256.0);
    p[1] = float(b.min.y / 256.0);
    p[2] = w > 0 ? float(256.0 / w) : 0.0f;
    p[3] = h > 0 ? float(256.0 / h) : 0.0f;
}

uint32_t Handle(const DrawState& ds, int32_t nProgram, int32_t nParameter)
{
    const UILShaderData* p = ds.apShaderData[nProgram];
    return p ? p->m_aHandles[nParameter] : 0;
}

void SetVector(const DrawState& ds, int32_t nProgram, int32_t nParameter, const float* p)
{
    ShaderEffect* e = ds.apPrograms[nProgram];
    // A handle of 0 stands for no parameter and is skipped, as is an effect without a program.
    if (const uint32_t h = Handle(ds, nProgram, nParameter); h && e && e->m_pProgram)
        e->m_pProgram->SetParameterData(h, p, 1);
}

void SetTexture(const DrawState& ds, int32_t nProgram, int32_t nParameter, int32_t hTexture)
{
    ShaderEffect* e = ds.apPrograms[nProgram];
    if (const uint32_t h = Handle(ds, nProgram, nParameter); h && e && e->m_pProgram)
        e->m_pProgram->SetTexture(h, hTexture);
}

void ApplyShaderParams(const DrawState& ds, int32_t nProgram)
{
    ShaderEffect* e = ds.apPrograms[nProgram];
    if (!e)
        return;
    TextureManager* tm = g_pTextureManager;
    // Unused stages are set to -1 explicitly, so a texture from an earlier batch does not stay
    // bound.
    for (int32_t i = 0; i < 3; ++i)
        SetTexture(ds, nProgram, UILShaderData::tex2 + i,
                   tm && ds.anShaderTextures[i] != -1 ? tm->GetTextureHandleOrError(ds.anShaderTextures[i]) : -1);
    SetVector(ds, nProgram, UILShaderData::UserParams, ds.afShaderParams);
    float aDest[4] = {};
    // A box without area is passed as zeros.
    const Tamb::Box& r = ds.shaderDest;
    if (r.max.x != r.min.x && r.max.y != r.min.y)
        RectVector(r, aDest);
    SetVector(ds, nProgram, UILShaderData::DestRect, aDest);
}

void ApplyBlendMode(const DrawState& ds)
{
    RenderDevice* d = g_pRenderDevice;
    // Other modes leave the blend state as it stands.
    if (ds.nBlendMode == 1)
        d->SetBlendState(-1, -1, -1, bfInvSrcAlpha, -1, bchColorAndAlpha);
    else if (ds.nBlendMode == 2)
        d->SetBlendState(-1, -1, -1, bfOne, -1, bchColorAndAlpha);
}

void BuildShaderPrograms(DrawState& ds)
{
    char szKey[1100] = "|UI";
    // The prefix takes 3 characters and the terminator 1, hence the 4. The key is then cut to 1024
    // characters.
    std::strncat(szKey, ds.szDefines, sizeof(szKey) - 4);
    szKey[1024] = 0;
    // This program depends on the defines of the enclosing shader modifiers, so the draw pass
    // calls this again whenever one is entered or left. The second program serves antialiased
    // lines, the third video.
    ds.apPrograms[0] = GetUIEffect(StrID(szKey));
    ds.apPrograms[1] = GetUIEffect(StrID("|UI|ANTIALIASING"));
    ds.apPrograms[2] = GetUIEffect(StrID("|YUV"));
    for (int32_t i = 0; i < 3; ++i)
    {
        ShaderEffect* e = ds.apPrograms[i];
        ds.apShaderData[i] = nullptr;
        if (!e)
            continue;
        // Attached to the effect on first use and found there again on later calls.
        if (!e->GetShaderData())
            e->SetShaderData(new UILShaderData());
        ds.apShaderData[i] = static_cast<UILShaderData*>(e->GetShaderData());
    }
}

// The batch's vertex count; the offset moves to its last record.
uint64_t ExtendBatch(DrawStream& s, size_t& o, uint64_t uCount)
{
    // Ranges can be joined by adding counts because the vertex pass wrote the vertices in stream
    // order: the next visible record starts where the last one ended. Two images of 6 vertices
    // with the same texture give 12 vertices from the first one's start.
    const DrawOp c = DrawOp(s.HeaderAt(o)->uOp);
    const int32_t hAtlas = State().hAtlas;
    const int32_t t = RecordTexture(s, o, c, hAtlas);
    size_t nLast = o;
    for (size_t p = s.Next(o); p + 4 <= s.Size() && p + 4 + s.HeaderAt(p)->uSize <= s.Size(); p = s.Next(p))
    {
        const DrawOp op = DrawOp(s.HeaderAt(p)->uOp);
        // These records change what the shader or the blending sees, or need a draw of their own,
        // so the batch stops before them and the main loop handles them.
        if (op == DrawOp::PopModifier || op == DrawOp::Interpolation || op == DrawOp::ShaderModifier ||
            op == DrawOp::VideoGamma || op == DrawOp::DynamicPos || op == DrawOp::VideoQuad || op == DrawOp::BlendMode)
            break;
        if (op == DrawOp::PushClipRect || op == DrawOp::PopClipRect)
        {
            // Clips are already in the vertices, so they do not split a batch. The record counts
            // as passed over.
            nLast = p;
            continue;
        }
        // The two line kinds differ in primitive and program, so a line joins its own kind and
        // nothing else.
        if ((IsLineOp(op) || IsLineOp(c)) && op != c)
            break;
        if ((op == c || (IsQuadOp(op) && IsQuadOp(c))) && HasPayload(s, p))
        {
            const Range r = RangeOf(s, p);
            // A hidden record has no vertices, so its texture does not matter and does not end the
            // batch.
            if (r.uCount > 0)
            {
                if (RecordTexture(s, p, op, hAtlas) != t)
                    break;
                uCount += r.uCount;
            }
        }
        nLast = p;
    }
    // The caller's loop goes on from the record after this one, so nothing in the batch is drawn
    // twice.
    o = nLast;
    return uCount;
}

void Draw(int32_t nPrimitive, uint64_t uFirst, uint64_t uCount)
{
    // Never past what was uploaded this frame.
    if (uFirst >= s_uUploaded)
        return;
    uCount = std::min<uint64_t>(uCount, s_uUploaded - uFirst);
    if (uCount == 0)
        return;
    g_pRenderDevice->Draw(nPrimitive, int32_t(uCount), int32_t(uFirst));
    ++s_nDrawCount;
}

void DrawBatch(DrawState& ds, DrawStream& s, size_t& o, DrawOp op, const float* pTime, float g)
{
    ApplyBlendMode(ds);
    // Kept because ExtendBatch moves the offset to the batch's last record, while the source
    // rectangle below is that of the first.
    const size_t nFirstRecord = o;
    const int32_t t = RecordTexture(s, o, op, State().hAtlas);
    const Range first = RangeOf(s, o);
    const uint64_t uCount = ExtendBatch(s, o, first.uCount);
    const bool bLine = IsLineOp(op);
    const int32_t nProgram = op == DrawOp::LineAntialised ? 1 : 0;
    ShaderEffect* e = ds.apPrograms[nProgram];
    // Comes before the parameters, since SetVector and SetTexture skip an effect that has no
    // program yet.
    if (e)
        e->EnsureLoaded();
    ApplyShaderParams(ds, nProgram);
    const float aGamma[4] = {g, 0, 0, 0};
    SetVector(ds, nProgram, UILShaderData::UILGamma, aGamma);
    SetTexture(ds, nProgram, UILShaderData::tex1, bLine ? State().hAtlas : t);
    if (!bLine)
    {
        SetVector(ds, nProgram, UILShaderData::Time, pTime);
        float aSrc[4] = {};
        if (const Tamb::Box* b = TransformedOf(s, nFirstRecord, op))
            RectVector(*b, aSrc);
        SetVector(ds, nProgram, UILShaderData::SrcRect, aSrc);
    }
    else if (op == DrawOp::LineAntialised)
    {
        // The antialiasing program finds each vertex's corner from its index in the batch.
        const float aFirst[4] = {float(first.uFirst), 0, 0, 0};
        SetVector(ds, nProgram, UILShaderData::SrcRect, aFirst);
    }
    ShaderEffect::ApplyRenderState(e);
    Draw(op == DrawOp::Line ? primLineList : primTriangleList, first.uFirst, uCount);
}

void DrawVideo(DrawState& ds, DrawStream& s, size_t o, const float* pTime, float g)
{
    VideoQuadRecord* r = s.At<VideoQuadRecord>(o);
    const Range range = RangeOf(s, o);
    if (!r->pVideo || range.uCount == 0)
        return;
    ApplyBlendMode(ds);
    const int32_t nFormat = r->pVideo->GetFormat();
    // The formats 0 and 1 go through the program with the YUV key, the others through the general
    // one.
    const int32_t nProgram = nFormat == 0 || nFormat == 1 ? 2 : 0;
    ShaderEffect* e = ds.apPrograms[nProgram];
    // The frame is brought up to date before its textures are bound for the draw, and the binding
    // is undone right after it.
    r->pVideo->UpdateFrame();
    ApplyShaderParams(ds, nProgram);
    r->pVideo->Bind(e, true);
    // Both gammas count 1000 as neutral: the display's was divided in the draw pass, the video's
    // is here, so 1000 with g = 1 gives 1.
    const float aGamma[4] = {float(ds.nVideoGamma) * g * 0.001f, 0, 0, 0};
    SetVector(ds, nProgram, UILShaderData::UILGamma, aGamma);
    SetVector(ds, nProgram, UILShaderData::Time, pTime);
    ShaderEffect::ApplyRenderState(e);
    Draw(primTriangleStrip, range.uFirst, range.uCount);
    r->pVideo->Bind(e, false);
}

} // namespace

const std::vector<UIVertex>& GetVertices()
{
    // Each call copies the whole array over the last copy, so what an earlier call returned
    // changes with it.
    s_aVertexCopy.assign(s_aVertices.p.get(), s_aVertices.p.get() + s_aVertices.n);
    return s_aVertexCopy;
}

int32_t GetLastDrawCount()
{
    return s_nDrawCount;
}

int32_t SegmentOutcode(float x, float y, const Tamb::Box& clip)
{
    // One bit for each edge passed: a point beyond both the smaller x and the smaller y edge gets
    // 1 + 4 = 5. A point exactly on an edge counts as inside.
    int32_t c = 0;
    if (x < float(clip.min.x))
        c |= 1;
    else if (x > float(clip.max.x))
        c |= 2;
    if (y < float(clip.min.y))
        c |= 4;
    else if (y > float(clip.max.y))
        c |= 8;
    return c;
}

bool ClipSegment(float& x0, float& y0, float& x1, float& y1, const Tamb::Box& clip)
{
    int32_t c0 = SegmentOutcode(x0, y0, clip), c1 = SegmentOutcode(x1, y1, clip);
    // Each round moves one end onto one edge. The limit ends the loop even if rounding to float
    // keeps an end just outside; the segment then counts as gone.
    for (int32_t nGuard = 0; nGuard < 8; ++nGuard)
    {
        if ((c0 | c1) == 0)
            return true;
        // Both ends lie beyond the same edge, so no part can be inside.
        if (c0 & c1)
            return false;
        // The outside end moves onto the violated edge.
        if (c0 == 0)
        {
            std::swap(x0, x1), std::swap(y0, y1), std::swap(c0, c1);
        }
        const double dx = double(x1) - x0, dy = double(y1) - y0;
        double x = x0, y = y0;
        // The divisor is not zero here: the ends do not share this edge's bit, so they differ
        // along this axis. With a clip from 0 to 100, the segment from (-50, 0) to (50, 100) gets
        // y = 100 * 50 / 100 = 50 and now starts at (0, 50).
        if (c0 & 1)
            y = y0 + dy * (clip.min.x - double(x0)) / dx, x = clip.min.x;
        else if (c0 & 2)
            y = y0 + dy * (clip.max.x - double(x0)) / dx, x = clip.max.x;
        else if (c0 & 4)
            x = x0 + dx * (clip.min.y - double(y0)) / dy, y = clip.min.y;
        else
            x = x0 + dx * (clip.max.y - double(y0)) / dy, y = clip.max.y;
        x0 = float(x), y0 = float(y);
        c0 = SegmentOutcode(x0, y0, clip);
    }
    return (c0 | c1) == 0;
}

void RotateCorners(float cx, float cy, float fAngle, float* pX, float* pY)
{
    // Reads and writes exactly four corners in each array; the arrays need no special alignment.
    __m128 x = _mm_loadu_ps(pX), y = _mm_loadu_ps(pY);
    RotateCorners4(cx, cy, fAngle, x, y);
    _mm_storeu_ps(pX, x);
    _mm_storeu_ps(pY, y);
}

void ExecuteVertexPass()
{
    UIRendererState& st = State();
    // Resets the count and keeps the memory, so a steady UI stops allocating after its first
    // frames.
    s_aVertices.n = 0;
    int32_t w = 0, h = 0;
    GetTargetSize(w, h);
    if (w <= 0 || h <= 0)
    {
        // Without a target the draw pass must not draw last frame's vertices, and a count of zero
        // stops it.
        s_uUploaded = 0;
        return;
    }
    Walker walk;
    walk.ds.Reset();
    walk.ds.clip = PassClip(w, h);
    SetClocks(walk.ds);
    s_ImageRun.bValid = false;
    PassFrame f;
    f.fW = 2.0f / (float(w) * 256.0f);
    f.fH = 2.0f / (float(h) * 256.0f);
    f.fXA = 1.0f / float(std::max(st.nAtlasWidth, 1));
    f.fAtlasU = 1.0 / double(std::max(st.nAtlasWidth, 1));
    f.fAtlasV = 1.0 / double(std::max(st.nAtlasHeight, 1));
    f.fYA = 1.0f / float(std::max(st.nAtlasHeight, 1));
    DrawStream& s = st.render;
    // Each record is a header of 4 bytes and uSize bytes of payload. One that runs past the end
    // stops the walk, because the place of the next cannot be relied on.
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
    {
        if (o + 4 + s.HeaderAt(o)->uSize > s.Size())
            break;
        const DrawOp op = DrawOp(s.HeaderAt(o)->uOp);
        if (op != DrawOp::Image)
            s_ImageRun.bValid = false;
        if (IsDrawingOp(op))
        {
            if (!HasPayload(s, o))
                continue;
            const uint64_t uFirst = s_aVertices.n;
            BuildRecord(f, walk.ds, s, o, op, st.nAtlasWidth, st.nAtlasHeight);
            // After one visible quad, the next one stores first 6 and count 6. A hidden record
            // still stores its start with a count of 0, which overwrites a range left by an
            // earlier run.
            const Range r{uFirst, s_aVertices.n - uFirst};
            std::memcpy(s.PayloadAt(o), &r, sizeof(r));
        }
        else if (GetPayloadSize(op) != 0 && s.HeaderAt(o)->uSize >= GetPayloadSize(op))
            walk.Step(s, o, op, true);
    }
    // One upload after the walk, when the final count is known.
    UploadVertices();
}

void ExecuteDrawPass()
{
    UIRendererState& st = State();
    RenderDevice* d = g_pRenderDevice;
    s_nDrawCount = 0;
    // Relies on ExecuteVertexPass having run over the same stream: it stores the ranges, the
    // transformed boxes and the uploaded count used from here on.
    if (!d || st.hVertexBuffer == -1 || s_uUploaded == 0)
        return;
    d->SetRenderParam(0, 0);
    d->SelectAlternateTargetViews(false);
    d->SetVertexBuffers(0, st.hVertexBuffer, 0, uint32_t(sizeof(UIVertex)));
    d->SetVertexFormat(st.hVertexFormat);
    d->SetColorWriteMask(0, 15);
    int32_t w = 0, h = 0;
    GetTargetSize(w, h);
    Walker walk;
    walk.ds.Reset();
    walk.ds.clip = PassClip(w, h);
    SetClocks(walk.ds);
    BuildShaderPrograms(walk.ds);
    const int32_t t = int32_t(Tamb::GetPreciseTicks(1000));
    // Three sawtooth phases with periods of 1024, 8192 and 32768 ms: t = 1536 gives 0.5, 0.1875
    // and 0.046875. The remainder is taken in integers, so the phases stay fine-grained however
    // large t grows.
    const float aTime[4] = {float(t % 1024) / 1024.0f, float(t % 8192) / 8192.0f, float(t % 32768) / 32768.0f, 0.0f};
    const float g = float(Kesh::Vars::vell_DisplayGamma.m_nValue) / 1000.0f;
    DrawStream& s = st.render;
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
    {
        if (o + 4 + s.HeaderAt(o)->uSize > s.Size())
            break;
        const DrawOp op = DrawOp(s.HeaderAt(o)->uOp);
        if (IsQuadOp(op) || IsLineOp(op))
        {
            // DrawBatch moves the offset on to the last record it took in, and the loop continues
            // behind that.
            if (HasPayload(s, o))
                DrawBatch(walk.ds, s, o, op, aTime, g);
        }
        else if (op == DrawOp::VideoQuad)
        {
            if (HasPayload(s, o))
                DrawVideo(walk.ds, s, o, aTime, g);
        }
        else if (GetPayloadSize(op) != 0 && s.HeaderAt(o)->uSize >= GetPayloadSize(op))
        {
            // Decided before the step, because the step removes the modifier whose kind is asked
            // about here. The programs are rebuilt after it, once the state holds the new defines.
            const bool bShader = op == DrawOp::ShaderModifier ||
                                 (op == DrawOp::PopModifier && !walk.aModifiers.empty() &&
                                  DrawOp(s.HeaderAt(size_t(walk.aModifiers.back()))->uOp) == DrawOp::ShaderModifier);
            walk.Step(s, o, op, false);
            if (bShader)
                BuildShaderPrograms(walk.ds);
        }
    }
    // Unbound at the end, so that the UI's vertex buffer does not stay attached for whatever draws
    // next.
    d->SetVertexBuffers(0, -1, 0, 0);
    d->SetIndexBuffer(-1, 1);
}

} // namespace Vell::UIL
