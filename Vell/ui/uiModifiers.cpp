/*
 * Evaluates the modifier records of a draw stream and applies them to the drawing records they
 * enclose. A push appends a record whose parent is the writer's previous top and enters it;
 * entering computes its present values and, for shaders and dynamic positions, swaps them into the
 * DrawState while the old ones are saved in the record itself. Scopes must therefore be left in
 * reverse order of entering. Drawing records are changed through Apply, which walks the parent
 * chain innermost first and keeps the gathered result in a per-thread cache until the next Enter
 * or Leave. Coordinates and factors carry 8 fraction bits.
 */
#include "Vell/ui/uiModifiers.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "Kesh/input/inCursor.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/cameras/camGamepadCursor.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRectMap.h"

namespace Vell::UIL {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Null selects CameraHeadingYaw.
std::atomic<CameraYawFn> s_pfnYaw{nullptr};

// Null unless the header and a whole T fit inside the stream and the record has the expected op
// and at least T's size, so a stale or foreign offset ends as a null pointer instead of a wrong
// cast.
template <class T>
T* RecordAt(DrawStream& s, int32_t nOffset, DrawOp op)
{
    if (nOffset < 0 || size_t(nOffset) + 4 + sizeof(T) > s.Size())
        return nullptr;
    const RecordHeader* h = s.HeaderAt(size_t(nOffset));
    if (h->uOp != uint16_t(op) || h->uSize < sizeof(T))
        return nullptr;
    return s.At<T>(size_t(nOffset));
}

// The parent of the modifier at an offset; -1 for anything that is not a modifier before it.
int32_t ParentOf(DrawStream& s, int32_t nOffset)
{
    // 16 bytes are the 4-byte header and the 12-byte ModifierRecordBase read below.
    if (nOffset < 0 || size_t(nOffset) + 16 > s.Size())
        return -1;
    const uint16_t op = s.HeaderAt(size_t(nOffset))->uOp;
    if (op != uint16_t(DrawOp::Interpolation) && op != uint16_t(DrawOp::ShaderModifier) &&
        op != uint16_t(DrawOp::DynamicPos))
        return -1;
    ModifierRecordBase base;
    std::memcpy(&base, s.PayloadAt(size_t(nOffset)), sizeof(base));
    // A parent must lie strictly before its child. Offsets thus fall with each step and a walk
    // ends even if a link is damaged.
    return base.nParent < nOffset ? base.nParent : -1;
}

// Calls fn on each interpolation from the top outwards while it returns true.
template <class Fn>
void WalkInterpolations(DrawStream& s, int32_t nTop, Fn fn)
{
    // Shader and dynamic position records fail the op check and are stepped over, but their parent
    // links are still followed, so interpolations outside them are reached.
    for (int32_t o = nTop; o >= 0; o = ParentOf(s, o))
        if (UILInterpolation* r = RecordAt<UILInterpolation>(s, o, DrawOp::Interpolation))
            if (!fn(*r))
                return;
}

// To 24.8 fixed point: 10 becomes 2560, -3 becomes -768. The shift is done unsigned because
// overflowing a signed value would be undefined; nNoZ is a marker and must not be scaled.
Tamb::Point Fixed(const Tamb::Point& p)
{
    return Tamb::Point(int32_t(uint32_t(p.x) << 8), int32_t(uint32_t(p.y) << 8),
                       p.z == nNoZ ? nNoZ : int32_t(uint32_t(p.z) << 8));
}

int32_t CameraHeadingYaw()
{
    Kesh::ViewsLayout* v = Kesh::GetObjectWorld().pViews;
    const Camera* c = v && v->GetViewCount() > 0 ? v->GetCamera(0) : nullptr;
    if (!c)
        return 0;
    const Vec3 d = c->FrameRow(2);
    // A view straight up or down has no heading, and a non-finite direction would make lround's
    // result meaningless; both give 0.
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0.0f && d.y == 0.0f))
        return 0;
    // Radians to arc-minutes, 10800 to the half turn: a direction along +y gives 5400.
    return int32_t(std::lround(std::atan2(double(d.y), double(d.x)) * 10800.0 / kPi));
}

// Where a tracked object is seen now: its visual position, or a spot's world position.
Tamb::Point ObjectPoint(Kesh::GameObject* o, int32_t nSpot)
{
    if (nSpot != -1)
        return o->GetSpotWorldPos(nSpot);
    // The visual position may come without a height; the cached one then stands in.
    Tamb::Point p = o->GetVisualPos();
    if (p.z == nNoZ)
        p.z = o->GetCachedZ();
    return p;
}

// Writes only to the record's anCurrent and nLastTime, nothing to the DrawState, which is why
// Leave has no case for interpolations.
void EnterInterpolation(UILInterpolation& r, DrawState& ds)
{
    r.Evaluate(ds.nClockA, ds.nClockB);
}

// Source, destination, textures and parameters replace those of the enclosing shader modifier,
// while defines add up. The old values go into the record, so entering the same record twice
// without leaving it would lose them.
void EnterShader(UILShaderModifier& r, DrawState& ds, DrawStream& s)
{
    r.savedSrc = ds.shaderSrc;
    r.savedDest = ds.shaderDest;
    std::memcpy(r.anSavedTextures, ds.anShaderTextures, sizeof(r.anSavedTextures));
    std::memcpy(r.afSavedParams, ds.afShaderParams, sizeof(r.afSavedParams));
    // The record may be entered more than once; a mark left from before would make LeaveShader cut
    // a define that this Enter did not add.
    r.base.aReserved[0] = 0;
    const size_t nDefine = strnlen(r.szDefine, sizeof(r.szDefine));
    if (nDefine > 0)
    {
        const size_t nHave = strnlen(ds.szDefines, sizeof(ds.szDefines));
        // "|" + the define and the NUL must fit; a define that does not is left out.
        if (nDefine < sizeof(r.szDefine) && nHave + 1 + nDefine < sizeof(ds.szDefines))
        {
            // With "FOO" in force and "BAR" to add, '|' goes to index 3, the define to 4..6 and
            // the NUL to 7. The first define also gets its '|', so a non-empty list starts with
            // one.
            ds.szDefines[nHave] = '|';
            std::memcpy(ds.szDefines + nHave + 1, r.szDefine, nDefine);
            ds.szDefines[nHave + 1 + nDefine] = 0;
            r.base.aReserved[0] = 1;
        }
        else
            KESH_LOG_ONCE(g_LogDebug, "UIL: shader define '%.99s' does not fit the %zu defines in force; left out\n",
                          r.szDefine, nHave);
    }
    ds.shaderSrc = r.src;
    // Rect interpolations work in fixed point, so the box is converted before it is mapped. This
    // happens once per Enter; drawing records inside the scope are mapped on their own.
    Tamb::Box dest(Fixed(r.dest.min), Fixed(r.dest.max));
    ApplyRectModifiers(ds.nModifierTop, s, dest);
    ds.shaderDest = dest;
    std::memcpy(ds.anShaderTextures, r.anTextures, sizeof(r.anTextures));
    std::memcpy(ds.afShaderParams, r.afParams, sizeof(r.afParams));
}

void LeaveShader(UILShaderModifier& r, DrawState& ds)
{
    // Cuts the define and its '|' off the end: "FOO|BAR" has 7 characters, the define 3, so the
    // NUL goes to index 3. This relies on inner shader modifiers having removed theirs first.
    if (r.base.aReserved[0])
    {
        const size_t nDefine = strnlen(r.szDefine, sizeof(r.szDefine));
        const size_t nHave = strnlen(ds.szDefines, sizeof(ds.szDefines));
        if (nHave >= nDefine + 1)
            ds.szDefines[nHave - nDefine - 1] = 0;
        // Cleared so that the define is taken off once per Enter.
        r.base.aReserved[0] = 0;
    }
    ds.shaderSrc = r.savedSrc;
    ds.shaderDest = r.savedDest;
    std::memcpy(ds.anShaderTextures, r.anSavedTextures, sizeof(r.anSavedTextures));
    std::memcpy(ds.afShaderParams, r.afSavedParams, sizeof(r.afSavedParams));
}

// Takes the tracked position once for the whole scope; projection to the screen waits until
// ApplyDynamicPos. An inner modifier replaces the outer position and does not add to it.
void EnterDynamicPos(DynamicPosModifier& r, DrawState& ds)
{
    r.anSaved[0] = ds.nDynPosMode;
    std::memcpy(r.anSaved + 1, ds.anDynPos, sizeof(ds.anDynPos));
    Kesh::GameObject* o = nullptr;
    // The hidden mode is written into the record, so later Enters no longer resolve the handle.
    // Past this block, dpmObject implies a live object.
    if (r.nMode == dpmObject)
    {
        Kesh::Handle h = r.hObject;
        o = Kesh::IsNoneHandle(h) ? nullptr : Kesh::ResolveHandle(h);
        // A destroyed object stays hidden; its handle may name another object later.
        if (!o || !o->IsAlive())
            r.nMode = dpmHidden, r.hObject = 0, o = nullptr;
    }
    ds.nDynPosMode = r.nMode;
    Tamb::Point p(0, 0, nNoZ);
    switch (r.nMode)
    {
    // The mouse is already in screen pixels and is not projected, so it carries no height.
    case dpmMouse: p = Tamb::GetMousePos(), p.z = nNoZ; break;
    case dpmGamepad: p = GetGamepadTerrainCursor(); break;
    case dpmWorldPoint: p = Tamb::Point(r.anPoint[0], r.anPoint[1], r.anPoint[2]); break;
    case dpmObject: p = ObjectPoint(o, r.nSpot); break;
    default: break;
    }
    ds.anDynPos[0] = p.x, ds.anDynPos[1] = p.y, ds.anDynPos[2] = p.z;
}

void LeaveDynamicPos(DynamicPosModifier& r, DrawState& ds)
{
    ds.nDynPosMode = r.anSaved[0];
    std::memcpy(ds.anDynPos, r.anSaved + 1, sizeof(ds.anDynPos));
}

// What the interpolations enclosing a run of drawing records do to them, gathered once for
// the run: walking the chain with its record checks for each of the five lookups was most of a
// record's cost. Every Enter and Leave starts a new generation, so a run never outlives the
// modifiers it was gathered under; the values themselves only change at an Enter.
// The last input of a lookup and its result; the lookup runs again only for another input.
template <class T>
struct LastLookup
{
    // Without this flag a first input equal to T{}, such as colour 0, would match and return T{}
    // without a lookup.
    bool bSet = false;
    T in{}, out{};
    template <class F>
    void Apply(T& v, F&& lookup)
    {
        if (!bSet || !(in == v))
        {
            in = v;
            // The input is stored before this call because the lookup changes v in place.
            lookup(v);
            out = v;
            bSet = true;
        }
        v = out;
    }
};

// The key is state, stream, data pointer, size, top and generation. Data pointer and size are part
// of it because appending can move or extend the stream.
struct ChainCache
{
    const DrawState* pState = nullptr;
    const DrawStream* pStream = nullptr;
    const uint8_t* pData = nullptr;
    size_t nSize = 0;
    int32_t nTop = -1;
    uint64_t uGeneration = 0;
    bool bValid = false;
    std::vector<RectMap> aRects; // innermost first
    bool bRotation = false;                       // a rotation interpolation encloses the run
    bool bCameraRotation = false;                 // one follows the camera: looked up per record
    bool bAnimate = false;                        // a sprite-frame interpolation encloses the run
    // Centre and angle are filled in only when bRotation is set and bCameraRotation is not.
    Tamb::Point rotationCentre;
    float fRotationAngle = 0.0f;
    // The last input and result of the colour, desaturation and clip lookups.
    LastLookup<uint32_t> color;
    LastLookup<uint8_t> desat;
    LastLookup<Tamb::Box> clip;
};

// One cache and generation per thread: modifiers entered on one thread neither disturb nor refresh
// what another has gathered.
thread_local ChainCache s_Chain;
thread_local uint64_t s_uChainGeneration = 1;

ChainCache& ChainOf(const DrawState& ds, DrawStream& s)
{
    ChainCache& c = s_Chain;
    if (c.bValid && c.uGeneration == s_uChainGeneration && c.pState == &ds && c.pStream == &s &&
        c.pData == s.Data() && c.nSize == s.Size() && c.nTop == ds.nModifierTop)
        return c;
    c.bValid = true;
    c.uGeneration = s_uChainGeneration;
    c.pState = &ds, c.pStream = &s, c.pData = s.Data(), c.nSize = s.Size(), c.nTop = ds.nModifierTop;
    c.aRects.clear();
    c.bRotation = c.bCameraRotation = c.bAnimate = false;
    // The remembered results belong to the old chain, so the lookups have to start afresh.
    c.color.bSet = c.desat.bSet = c.clip.bSet = false;
    WalkInterpolations(s, ds.nModifierTop, [&](UILInterpolation& r) {
        switch (r.nType)
        {
        case intRect:
        {
            // anStart and anCurrent hold x, y, width, height, so axis i has its size at i + 2. The
            // reciprocal saves a division per point; an axis without source size gets 0 instead of
            // dividing by zero.
            auto AxisOf = [&](int i) {
                const int32_t sw = r.anStart[i + 2];
                return RectAxis{r.anStart[i], sw, r.anCurrent[i], r.anCurrent[i + 2], sw > 0 ? 1.0 / sw : 0.0};
            };
            const RectAxis x = AxisOf(0), y = AxisOf(1);
            c.aRects.push_back({x, y, _mm_setr_pd(double(x.s), double(y.s)), _mm_setr_pd(double(x.sw), double(y.sw)),
                                _mm_setr_pd(double(x.k), double(y.k)), _mm_setr_pd(double(x.kw), double(y.kw)),
                                x.sw > 0 && y.sw > 0});
            break;
        }
        case intRotate:
            c.bRotation = true;
            c.bCameraRotation |= (r.nFlags & intfCamera3p) != 0;
            break;
        case intAnimate: c.bAnimate = true; break;
        default: break;
        }
        // The whole chain is gathered: intfIgnoreParent stops only the colour and desaturation
        // walks, not rects, rotations or sprite frames.
        return true;
    });
    // With a rotation the centre and angle do not depend on the record's own.
    if (c.bRotation && !c.bCameraRotation)
    {
        c.rotationCentre = Tamb::Point(0, 0);
        FindRotationModifier(ds, s, c.rotationCentre, c.fRotationAngle);
    }
    return c;
}

// Innermost first, each map working on the result of the one before; another order would give a
// different box.
void MapBox(const ChainCache& c, Tamb::Box& box)
{
    for (const RectMap& m : c.aRects)
        MapBoxThrough(m, box);
}

void Enter(DrawOp op, uint8_t* p, DrawState& ds, DrawStream& s)
{
    // Evaluate changes anCurrent in place, leaving the stream's address, size and possibly the top
    // as they were. Only the generation tells the cache that its values are old.
    ++s_uChainGeneration;
    switch (op)
    {
    case DrawOp::Interpolation: EnterInterpolation(*reinterpret_cast<UILInterpolation*>(p), ds); break;
    case DrawOp::ShaderModifier: EnterShader(*reinterpret_cast<UILShaderModifier*>(p), ds, s); break;
    case DrawOp::DynamicPos: EnterDynamicPos(*reinterpret_cast<DynamicPosModifier*>(p), ds); break;
    default: break;
    }
}

void Leave(DrawOp op, uint8_t* p, DrawState& ds)
{
    ++s_uChainGeneration;
    switch (op)
    {
    case DrawOp::ShaderModifier: LeaveShader(*reinterpret_cast<UILShaderModifier*>(p), ds); break;
    case DrawOp::DynamicPos: LeaveDynamicPos(*reinterpret_cast<DynamicPosModifier*>(p), ds); break;
    default: break;
    }
}

// Changes the record's values in place and returns false when it must not be drawn. Centre and
// angle are handled only if both pointers are given, the sprite frame only with pSrc.
bool Apply(DrawState& ds, DrawStream& s, uint32_t& uColor, uint8_t& uDesat, Tamb::Box& dest, Tamb::Box& clip,
           Tamb::Point* pCentre, float* pAngle, Tamb::Box* pSrc)
{
    ChainCache& c = ChainOf(ds, s);
    c.desat.Apply(uDesat, [&](uint8_t& v) { ApplyDesaturationModifiers(ds, s, v); });
    c.color.Apply(uColor, [&](uint32_t& v) { ApplyColorModifiers(ds, s, v); });
    MapBox(c, dest);
    c.clip.Apply(clip, [&](Tamb::Box& v) { MapBox(c, v); });
    if (pCentre && pAngle)
    {
        // The yaw is read anew for each record, so a camera-relative angle is not taken from the
        // cache.
        if (c.bCameraRotation)
            FindRotationModifier(ds, s, *pCentre, *pAngle);
        else if (c.bRotation)
            *pCentre = c.rotationCentre, *pAngle = c.fRotationAngle;
        else
        {
            // No rotation: the centre goes through the rect interpolations like a box corner.
            for (const RectMap& m : c.aRects)
                MapPointThrough(m, *pCentre);
        }
    }
    if (pSrc && c.bAnimate)
        ApplySpriteFrame(ds, s, *pSrc);
    // The offset comes last, after the rect maps, so an enclosing rect does not scale it. The clip
    // box is not moved with it.
    return ds.nDynPosMode == dpmNone || ApplyDynamicPos(ds, dest, pCentre);
}

// Describes the chain as constants a caller can apply to many records. False when a dynamic
// position, camera rotation or sprite frame is in force, as those need the full Apply.
bool DescribeRun(const DrawState& ds, DrawStream& s, ModifierRun& run)
{
    if (ds.nDynPosMode != dpmNone)
        return false;
    const ChainCache& c = ChainOf(ds, s);
    if (c.bCameraRotation || c.bAnimate)
        return false;
    // Points into this thread's cache, so the run is good only until the chain is gathered again,
    // at the latest after the next Enter or Leave.
    run.pRects = c.aRects.data(), run.nRects = c.aRects.size();
    run.bRotation = c.bRotation, run.centre = c.rotationCentre, run.fAngle = c.fRotationAngle;
    // The colour, desaturation and clip results hold only for the exact input stored beside them;
    // the flags are false if no Apply has looked one up for this chain yet.
    run.bColor = c.color.bSet, run.uColorIn = c.color.in, run.uColorOut = c.color.out;
    run.bDesat = c.desat.bSet, run.uDesatIn = c.desat.in, run.uDesatOut = c.desat.out;
    run.bClip = c.clip.bSet, run.clipIn = c.clip.in, run.clipOut = c.clip.out;
    return true;
}

int32_t AppendModifier(DrawOp op, const void* pPrepared, uint32_t uSize)
{
    DrawStream& s = GetWriteStream();
    DrawState& w = GetWriterState();
    // Read before EnterModifierAt makes the new record the top; it is both the parent link and the
    // return value.
    const int32_t nPrevious = w.nModifierTop;
    const size_t o = s.AppendRaw(op, uSize);
    uint8_t* p = static_cast<uint8_t*>(s.PayloadAt(o));
    std::memcpy(p, pPrepared, uSize);
    ModifierRecordBase base{};
    base.nParent = nPrevious;
    // Must follow the copy of the prepared record, whose own base would otherwise overwrite the
    // parent link. The reserved fields become zero as well.
    std::memcpy(p, &base, sizeof(base));
    EnterModifierAt(s, int32_t(o), w);
    return nPrevious;
}

} // namespace

// The four functions have internal linkage; other files reach them through this table.
ModifierHooks g_ModifierHooks{&Enter, &Leave, &Apply, &DescribeRun};

void UILInterpolation::Evaluate(int32_t nClockA, int32_t nClockB)
{
    // Frozen wins over both clocks and keeps returning the stored time, so the animation stands
    // still however often it is evaluated.
    const int32_t t = (nFlags & intfFrozen) ? nLastTime : (nFlags & intfGameTime) ? nClockB : nClockA;
    nLastTime = t;
    int64_t c = int64_t(t) - nStartTime;
    const int64_t d = nDuration;
    // The remainder keeps its sign: before the start time c stays negative and does not wrap into
    // the loop.
    if ((nFlags & intfLooping) && d > 0)
        c %= d;
    // Inverse runs from anEnd to anStart: with a duration of 1000, 250 ms in gives e = 750.
    int64_t e = (nFlags & intfInverse) ? d - c : c;
    if (d > 0 && e < d)
    {
        if (e <= 0)
        {
            std::memcpy(anCurrent, anStart, sizeof(anCurrent));
            return;
        }
        // Out and back within one duration: of 1000, e = 500 reaches the end, and e = 700 doubles
        // to 1400 and folds to 600.
        if (nFlags & intfPingPong)
        {
            e *= 2;
            if (e > d)
                e = 2 * d - e;
        }
        // The easing works on int32 times in 1/256 ms; long durations give up fraction bits.
        int64_t E = e << 8, D = d << 8;
        // Halving both keeps their ratio. It starts at a duration of 8388608 ms, where D first
        // exceeds INT32_MAX.
        while (D > INT32_MAX)
            E >>= 1, D >>= 1;
        const int64_t f = EasingValue(nEasing, int32_t(E), int32_t(D));
        // f is progress in units of D: from 0 to 65280 with f at a quarter of D gives 16320.
        for (int i = 0; i < 4; ++i)
            anCurrent[i] = Clamp32(f * (int64_t(anEnd[i]) - anStart[i]) / D + anStart[i]);
        return;
    }
    // Reached at or past the end, or without a positive duration. Exactly at the end anEnd always
    // applies; beyond it, intfBackToStart and intfPingPong return to anStart.
    const bool bEnd = d >= e || !(nFlags & (intfBackToStart | intfPingPong));
    std::memcpy(anCurrent, bEnd ? anEnd : anStart, sizeof(anCurrent));
}

// With the zero duration and flags left as they are, Evaluate gives anEnd at once.
UILInterpolation MakeInterpolation()
{
    UILInterpolation m{};
    m.base.nParent = -1;
    return m;
}

UILShaderModifier MakeShaderModifier()
{
    UILShaderModifier m{};
    m.base.nParent = -1;
    m.src = m.dest = m.savedSrc = m.savedDest = EmptyBox();
    for (int i = 0; i < 3; ++i)
        m.anTextures[i] = m.anSavedTextures[i] = -1;
    return m;
}

// The zero mode is dpmNone: pushed like this, it moves nothing and switches off an enclosing
// dynamic position for its scope.
DynamicPosModifier MakeDynamicPos()
{
    DynamicPosModifier m{};
    m.base.nParent = -1;
    m.anPoint[2] = nNoZ;
    m.nSpot = -1;
    return m;
}

int32_t PushInterpolation(const UILInterpolation& m)
{
    return AppendModifier(DrawOp::Interpolation, &m, sizeof(m));
}

int32_t PushShaderModifier(const UILShaderModifier& m)
{
    return AppendModifier(DrawOp::ShaderModifier, &m, sizeof(m));
}

int32_t PushDynamicPos(const DynamicPosModifier& m)
{
    return AppendModifier(DrawOp::DynamicPos, &m, sizeof(m));
}

void ApplyDesaturationModifiers(const DrawState& ds, DrawStream& s, uint8_t& uDesaturation)
{
    int64_t d = uDesaturation;
    WalkInterpolations(s, ds.nModifierTop, [&](UILInterpolation& r) {
        // 65280 (255 * 256) is full strength. What saturation is left is multiplied, so nested
        // effects approach 255 without passing it: half strength turns 0 into 128, and a second
        // half gives 192.
        if (r.nType == intDesaturation)
            d = 255 - (65280 - int64_t(r.anCurrent[0])) * (255 - d) / 65280;
        // The stop is tested after the record's own effect and on interpolations of every type,
        // not just desaturation.
        return !(r.nFlags & intfIgnoreParent);
    });
    uDesaturation = uint8_t(std::clamp<int64_t>(d, 0, 255));
}

void ApplyColorModifiers(const DrawState& ds, DrawStream& s, uint32_t& uColor)
{
    int64_t a = uColor >> 24, r = (uColor >> 16) & 0xFF, g = (uColor >> 8) & 0xFF, b = uColor & 0xFF;
    bool bAlphaSet = false;
    // 65280 is factor one: 200 with 32640 gives 100. Larger factors brighten up to 255.
    auto Mul = [](int64_t v, int32_t k) { return std::clamp<int64_t>(v * k / 65280, 0, 255); };
    WalkInterpolations(s, ds.nModifierTop, [&](UILInterpolation& m) {
        switch (m.nType)
        {
        // The innermost set-alpha wins and replaces what intAlpha did inside it; further intAlpha
        // records outside are ignored. The alpha factor of an outer intColor still multiplies.
        case intSetAlpha:
            if (!bAlphaSet)
                a = std::clamp<int64_t>(m.anCurrent[0] >> 8, 0, 255);
            bAlphaSet = true;
            break;
        case intAlpha:
            if (!bAlphaSet)
                a = Mul(a, m.anCurrent[0]);
            break;
        case intColor:
            r = Mul(r, m.anCurrent[0]), g = Mul(g, m.anCurrent[1]), b = Mul(b, m.anCurrent[2]);
            a = Mul(a, m.anCurrent[3]);
            break;
        default: break;
        }
        return !(m.nFlags & intfIgnoreParent);
    });
    uColor = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Linear map from the start rect to the current one: with start x 100 and width 200, current x 0
// and width 100, 150 becomes 25. An axis without source size collapses to the current origin; z
// passes through.
Tamb::Point MapPointThroughRect(const UILInterpolation& r, const Tamb::Point& p)
{
    auto Axis = [](int32_t v, int32_t s, int32_t sw, int32_t k, int32_t kw) {
        return sw <= 0 ? k : Clamp32(int64_t(kw) * (int64_t(v) - s) / sw + k);
    };
    return Tamb::Point(Axis(p.x, r.anStart[0], r.anStart[2], r.anCurrent[0], r.anCurrent[2]),
                       Axis(p.y, r.anStart[1], r.anStart[3], r.anCurrent[1], r.anCurrent[3]), p.z);
}

void ApplyRectModifiers(int32_t nTop, DrawStream& s, Tamb::Box& box)
{
    WalkInterpolations(s, nTop, [&](UILInterpolation& r) {
        if (r.nType == intRect)
        {
            box.min = MapPointThroughRect(r, box.min);
            box.max = MapPointThroughRect(r, box.max);
        }
        return true;
    });
}

bool FindRotationModifier(const DrawState& ds, DrawStream& s, Tamb::Point& centre, float& fAngle)
{
    bool bFound = false;
    WalkInterpolations(s, ds.nModifierTop, [&](UILInterpolation& r) {
        if (r.nType == intRotate)
        {
            // An outer rotation replaces the centre and angle of an inner one, so angles do not
            // add up. Rects further out still move the centre.
            centre = Tamb::Point(r.anCurrent[0], r.anCurrent[1]);
            // A full turn is 21600 arc-minutes with 8 fraction bits: 1382400 is a quarter turn.
            double a = double(r.anCurrent[2]) * 2.0 * kPi / (21600.0 * 256.0);
            if (r.nFlags & intfCamera3p)
                a -= double(GetCameraYaw()) * 2.0 * kPi / 21600.0;
            fAngle = float(a);
            bFound = true;
        }
        else if (r.nType == intRect)
            centre = MapPointThroughRect(r, centre);
        return true;
    });
    // Without a rotation the angle is untouched, but the centre has still gone through the rects.
    return bFound;
}

void ApplyRotationModifiers(const DrawState& ds, DrawStream& s, Tamb::Point& centre, float& fAngle)
{
    FindRotationModifier(ds, s, centre, fAngle);
}

void ApplySpriteFrame(const DrawState& ds, DrawStream& s, Tamb::Box& src)
{
    WalkInterpolations(s, ds.nModifierTop, [&](UILInterpolation& r) {
        if (r.nType != intAnimate)
            return true;
        // For this type anStart[1] and anStart[2] are columns and rows and anCurrent[0] is the
        // frame. Only the innermost one counts; an empty grid leaves src as it is.
        const int32_t c = r.anStart[1], rows = r.anStart[2];
        if (c <= 0 || rows <= 0)
            return false;
        // The finished animation stands at anEnd[0], one past the last frame, and is held back to
        // that frame.
        const int64_t n = std::max<int64_t>(std::min<int64_t>(r.anCurrent[0], int64_t(r.anEnd[0]) - 1), 0);
        const int64_t cw = std::max<int64_t>(int64_t(src.max.x) - src.min.x, 0) / c;
        const int64_t ch = std::max<int64_t>(int64_t(src.max.y) - src.min.y, 0) / rows;
        const int64_t col = n % c, row = n / c;
        // The maximum is the cell's last texel, hence the -1. With src from 0, 0 to 256, 128 and 4
        // by 2 cells, frame 5 is column 1, row 1: 64..127 on both axes.
        src = Tamb::Box(Tamb::Point(Clamp32(col * cw), Clamp32(row * ch)),
                        Tamb::Point(Clamp32(cw * (col + 1) - 1), Clamp32(ch * (row + 1) - 1)));
        return false;
    });
}

bool ApplyDynamicPos(const DrawState& ds, Tamb::Box& box, Tamb::Point* pCentre)
{
    Tamb::Point p(ds.anDynPos[0], ds.anDynPos[1], ds.anDynPos[2]);
    switch (ds.nDynPosMode)
    {
    case dpmMouse: break;
    case dpmGamepad:
    case dpmWorldPoint:
    case dpmObject:
        // Passing p as input and output works because ProjectToScreen copies it before writing.
        if (!ProjectToScreen(p, p))
            return false;
        break;
    // Also taken for dpmNone, so callers must test for that mode first, as Apply does.
    default: return false;
    }
    // The position is in whole pixels and the box in fixed point. The centre gets the same shift,
    // or a rotated record would swing around its old place.
    const Tamb::Point f = Fixed(p);
    box.Translate(f);
    if (pCentre)
        *pCentre = Tamb::Point(pCentre->x + f.x, pCentre->y + f.y, pCentre->z);
    return true;
}

// out is written only on success.
bool ProjectToScreen(const Tamb::Point& p, Tamb::Point& out)
{
    Kesh::ViewsLayout* v = Kesh::GetObjectWorld().pViews;
    const Camera* c = v && v->GetViewCount() > 0 ? v->GetCamera(-1) : nullptr;
    if (!c)
        return false;
    Tamb::Point q = p;
    if (q.z == nNoZ)
        q.z = 0; // a point without a height is taken on the zero plane
    int32_t a[2] = {0, 0};
    c->GameToScreen(q, a);
    out = Tamb::Point(a[0], a[1]);
    return true;
}

void SetCameraYawSource(CameraYawFn pfn)
{
    s_pfnYaw.store(pfn, std::memory_order_relaxed);
}

int32_t GetCameraYaw()
{
    // Loaded once, so the pointer tested is the one called even if another thread installs a new
    // source in between.
    const CameraYawFn pfn = s_pfnYaw.load(std::memory_order_relaxed);
    return pfn ? pfn() : CameraHeadingYaw();
}

} // namespace Vell::UIL
