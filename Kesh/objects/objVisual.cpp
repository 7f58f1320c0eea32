// What only changes how an object looks: colour modifier and opacity with their transitions,
// dissolve, SI modulation, material variant, tweak values, z-clip, mirroring, render-object
// detaching, the visual-state hash and the four colorization slots. The render core reads
// these while it builds frames; every change raises gofDirtyVisuals so it refreshes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbXXHash.h"
#include "entities/entEntity.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "os/osDebugPrint.h"

namespace Kesh {

namespace {

// Indices into m_nStartTimes and m_nDurations, where colour and opacity each have their own entry
// and so run independently.
constexpr int kColor = 3, kOpacity = 4;
constexpr uint64_t gofVisualTransition = 0x10000000;
constexpr int32_t nTweakCount = 16;
constexpr uint32_t uZClipWordFlag = 1u << 8;
constexpr int32_t nZClipWord = 7;

uint32_t StartColor(const ExData* x)
{
    return uint32_t(x->m_ColorStart[0]) << 16 | uint32_t(x->m_ColorStart[1]) << 8 | x->m_ColorStart[2];
}

void SetStartColor(ExData* x, uint32_t c)
{
    x->m_ColorStart[0] = uint8_t(c >> 16), x->m_ColorStart[1] = uint8_t(c >> 8), x->m_ColorStart[2] = uint8_t(c);
}

// start + e x (target - start) / d, truncating toward zero.
int32_t Lerp(int32_t nStart, int32_t nTarget, int64_t e, int64_t d)
{
    // Takes e in 64 bits so the product does not overflow. From 200 to 100 with e = 250 and d =
    // 1000 it gives 200 - 25 = 175. The callers rule out d = 0 beforehand.
    return int32_t(nStart + e * (nTarget - nStart) / d);
}

} // namespace

void InitTweakVisualParams(int32_t* pBlock)
{
    for (int32_t i = 0; i < nTweakCount; ++i)
        pBlock[i] = (i & 1) ? 0 : 1000;
}

// The stored modifier is the target; during a transition the result is mixed from the start colour
// in the extra data. Without that data the target shows at once.
uint32_t GameObject::GetVisualColorModifier(int32_t t)
{
    const uint32_t c = GetColorModifier();
    const ExData* x = GetExData();
    if (!x || x->m_nDurations[kColor] == 0)
        return c;
    // Widened to 64 bits because the start time plus the duration may not fit in 32.
    const int64_t s = x->m_nStartTimes[kColor], d = x->m_nDurations[kColor];
    if (int64_t(t) >= s + d)
        return c;
    const int64_t e = std::clamp<int64_t>(int64_t(t) - s, 0, d);
    const uint32_t a = StartColor(x);
    uint32_t out = 0;
    // Each channel is mixed alone so that a falling one cannot borrow from its neighbour. Halfway
    // from 0xFF0000 to 0x0000FF red is 255 - 127 = 128 and blue is 127, giving 0x80007F.
    for (int sh = 16; sh >= 0; sh -= 8)
        out |= uint32_t(Lerp(int32_t((a >> sh) & 0xFF), int32_t((c >> sh) & 0xFF), e, d) & 0xFF) << sh;
    return out;
}

// Before and at the start the start opacity shows, as the colour does; a fade never flashes
// its target first.
int32_t GameObject::GetLocalOpacityAt(int32_t t)
{
    const ExData* x = GetExData();
    if (!x || x->m_nDurations[kOpacity] == 0)
        return m_nOpacity;
    const int64_t s = x->m_nStartTimes[kOpacity], d = x->m_nDurations[kOpacity];
    if (int64_t(t) >= s + d)
        return m_nOpacity;
    if (int64_t(t) <= s)
        return x->m_nOpacityStart;
    return Lerp(x->m_nOpacityStart, m_nOpacity, int64_t(t) - s, d);
}

// Multiplies the opacities up the attach chain as percentages: 80 on a parent at 50 shows as 40.
// The walk ends at an object flagged efRoot, at one without a parent, or after nMaxAttachDepth
// steps, which also bounds it if the links form a loop.
int32_t GameObject::GetVisualOpacity(int32_t t)
{
    int64_t o = GetLocalOpacityAt(t);
    GameObject* p = this;
    for (int32_t nDepth = 0; nDepth < nMaxAttachDepth && !(p->m_uEnumFlags & efRoot); ++nDepth)
    {
        const AttachData* a = p->GetAttachData();
        if (!a || !a->m_pParent)
            break;
        p = a->m_pParent;
        o = o * p->GetLocalOpacityAt(t) / 100;
    }
    return int32_t(std::min<int64_t>(o, 100));
}

// The flag follows the durations, not the clock: a transition that has run out keeps it raised
// until its duration is set to 0.
void GameObject::UpdateVisualTransitionFlag()
{
    const ExData* x = GetExData();
    if (x && (x->m_nDurations[kColor] != 0 || x->m_nDurations[kOpacity] != 0))
        m_uGameFlags |= gofVisualTransition;
    else
        m_uGameFlags &= ~gofVisualTransition;
}

void GameObject::SetColorModifier(uint32_t uColor, int32_t t, int32_t d)
{
    if (ExData* x = GetExData())
    {
        // The start word's opacity byte is left alone: a fade that runs meanwhile keeps its
        // start (while none runs the byte is never read).
        if (d != 0)
        {
            // The colour on show has to be read before the start time, duration and target change,
            // as it is computed from all three. A new transition begun midway thus continues from
            // what is visible, without a jump.
            SetStartColor(x, GetVisualColorModifier(t));
            x->m_nStartTimes[kColor] = t;
            x->m_nDurations[kColor] = d;
        }
        else
            x->m_nDurations[kColor] = 0;
    }
    // The field takes the target at once, even while a transition runs. Without extra data this is
    // the whole change and d has no effect.
    SetColorModifierField(uColor & 0xFFFFFF);
    UpdateVisualTransitionFlag();
    SetGameFlags(gofDirtyVisuals);
}

void GameObject::SetOpacity(int32_t nOpacity, int32_t t, int32_t d, bool bRecursive)
{
    if (ExData* x = GetExData())
    {
        // The start is the object's local opacity, read before the new target is stored. The
        // parents' share must stay out of it, because GetVisualOpacity multiplies it in on every
        // read.
        if (d != 0)
        {
            // The colour bytes are left alone, as above for the opacity byte.
            x->m_nOpacityStart = uint8_t(GetLocalOpacityAt(t));
            x->m_nStartTimes[kOpacity] = t;
            x->m_nDurations[kOpacity] = d;
        }
        else
            x->m_nDurations[kOpacity] = 0;
    }
    m_nOpacity = uint8_t(nOpacity);
    UpdateVisualTransitionFlag();
    SetGameFlags(gofDirtyVisuals);
    if ((m_uEnumFlags & efHasBillboard) && GetObjectWorld().bRealm)
        if (CMap* pMap = GetCurrentMap())
            pMap->AddBillboardDirtyPoint(GetPos());
    if (!bRecursive)
        return;
    // The children are copied out first, and each is checked again before its turn, since handling
    // one child may have changed the state or the parent of another.
    std::vector<GameObject*> children;
    GetChildren(children);
    // The child list is newest first; the walk goes in list order.
    for (GameObject* c : children)
        if (c->IsAlive() && c->GetParent() == this)
            c->SetOpacity(nOpacity, t, d, true);
}

// Only view 0 dissolves; other views, and objects without extra data, report 100.
int32_t GameObject::GetVisualDissolve(int32_t nView, int32_t t)
{
    const ExData* x = GetExData();
    if (!x || nView != 0)
        return 100;
    const int64_t e = int64_t(t) - x->m_nDissolveStart, d = x->m_nDissolveDuration;
    // Testing the end first lets a dissolve of zero length show its target at its start time, and
    // keeps d = 0 away from the division.
    if (e >= d)
        return x->m_nDissolveTo;
    if (e <= 0)
        return x->m_nDissolveFrom;
    return Lerp(x->m_nDissolveFrom, x->m_nDissolveTo, e, d);
}

int32_t GameObject::GetDissolveTarget(int32_t nView)
{
    const ExData* x = GetExData();
    return x && nView == 0 ? x->m_nDissolveTo : 100;
}

void GameObject::SetDissolve(int32_t nView, int32_t t, int32_t nDurationPer100, int32_t nTarget)
{
    ExData* x = GetExData();
    if (!x || nView != 0)
        return;
    // Read before the fields are overwritten, so a dissolve that is turned around midway starts
    // from the value on show.
    const int32_t c = GetVisualDissolve(nView, t);
    const uint8_t to = uint8_t(nTarget);
    x->m_nDissolveStart = t;
    // The duration is given for a full change of 100 and shrinks with the distance left: from 75
    // to 25 at 2000 per 100 it takes 1000. The speed therefore stays the same wherever the
    // dissolve starts.
    x->m_nDissolveDuration = int32_t(int64_t(nDurationPer100) * std::abs(c - int32_t(to)) / 100);
    x->m_nDissolveFrom = uint8_t(c);
    x->m_nDissolveTo = to;
    SetGameFlags(gofDissolve);
}

void GameObject::SetSIModulation(int32_t n)
{
    if (ExData* x = GetExData())
    {
        x->m_nSIModulation = uint8_t(n);
        SetGameFlags(gofDirtyVisuals);
    }
}

uint8_t GameObject::GetSIModulation()
{
    const ExData* x = GetExData();
    return x ? x->m_nSIModulation : 100;
}

// Raises gofDirtyRenderObject and not gofDirtyVisuals, unlike the setters for colour and opacity.
void GameObject::SetMaterialID(StrID id)
{
    if (ExData* x = GetExData())
    {
        x->m_MaterialId = id;
        SetGameFlags(gofDirtyRenderObject);
    }
}

StrID GameObject::GetMaterialID()
{
    const ExData* x = GetExData();
    return x ? x->m_MaterialId : StrID();
}

void GameObject::SetTweakVisualParam(int32_t nIndex, int32_t nValue)
{
    ExData* x = GetExData();
    if (!x || nIndex < 0 || nIndex >= nTweakCount)
        return;
    // The block is allocated on the first write only. It is filled with the defaults so that the
    // other entries hold defined values.
    if (!x->m_pTweak)
    {
        x->m_pTweak = static_cast<int32_t*>(Tamb::MemAlloc(sizeof(int32_t) * nTweakCount));
        InitTweakVisualParams(x->m_pTweak);
    }
    SetGameFlags(gofDirtyVisuals);
    x->m_pTweak[nIndex] = nValue;
}

int32_t GameObject::GetTweakVisualParam(int32_t nIndex)
{
    const ExData* x = GetExData();
    if (!x || !x->m_pTweak || nIndex < 0 || nIndex >= nTweakCount)
        return 0;
    return x->m_pTweak[nIndex];
}

void GameObject::SetZClip(int32_t nHeight)
{
    if (CustomData* d = GetCustomData())
    {
        // The height shares the custom data words with their other users, so anything else that
        // writes word 7 replaces it. The cast to unsigned and back in GetZClip preserves negative
        // heights.
        d->m_uFlags |= uZClipWordFlag;
        d->m_Words[nZClipWord] = uint32_t(nHeight);
    }
    else
        DebugPrint("%s should inherit ComponentCustomData to use SetCustomData", GetClassName().c_str());
    SetGameFlags(gofDirtyVisuals);
}

int32_t GameObject::GetZClip()
{
    const CustomData* d = GetCustomData();
    return d ? int32_t(d->m_Words[nZClipWord]) : 0;
}

void GameObject::SetMirrored(bool bMirrored)
{
    if (bMirrored == ((m_uGameFlags & gofMirrored) != 0))
        return;
    const bool bSession = GetSessionAnimTime() != nullptr;
    bool bPrevious = false;
    // The earlier deferral state is kept and put back at the end, so a caller that was already
    // deferring stays that way.
    if (bSession)
        bPrevious = GetObjectServices().BeginDeferInvalidate();
    // Invalidated once before the flip and once after it, so that the surfaces under the old shape
    // and under the mirrored one are both covered.
    GetObjectServices().InvalidateSurfaces(this, -1, nullptr, 1);
    if (bMirrored)
        SetGameFlags(gofMirrored);
    else
        ClearGameFlags(gofMirrored);
    SetHierarchyGameFlags(gofDirtyPlacement);
    GetObjectServices().InvalidateSurfaces(this, -1, nullptr, 1);
    // Attached children hang on spots whose local y has just changed sign, so they have to be
    // placed again.
    MoveAttachedChildren(GetTime(), GetPos(), GetWorldAngle(), GetWorldAxis());
    if (bSession)
        GetObjectServices().SetDeferInvalidate(bPrevious);
}

void GameObject::DestroyRenderObj(bool bRecursive)
{
    DetachRenderObject();
    if (!bRecursive || !GetAttachData())
        return;
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children)
        if (c->IsAlive() && c->GetParent() == this)
            c->DestroyRenderObj(true);
}

int32_t GameObject::GetCurrentLOD()
{
    // The atomic pointer is loaded once, so the null test and the call see the same value even if
    // another thread changes it in between. No render object gives -1.
    void* p = m_pRenderObject.load();
    return p ? GetObjectServices().GetRenderObjectLOD(p) : -1;
}

uint32_t GameObject::GetFrameMark()
{
    void* p = m_pRenderObject.load();
    return p ? GetObjectServices().GetRenderObjectFrameMark(p) : 0;
}

// Each value is hashed, combined with the running result by exclusive or, and the result is
// rotated by one bit. The rotation makes the order count, so adding, removing or moving a fold
// changes the hash of an otherwise equal object.
uint32_t GameObject::GetVisualStateHash(const int32_t* pExtra)
{
    uint32_t h = 0;
    auto fold = [&h](const void* p, size_t n) {
        const uint32_t v = n ? Tamb::XXHash32(p, n, 0x12345678) : 0;
        h ^= v;
        h = h >> 1 | h << 31;
    };
    auto foldInts = [&fold](std::initializer_list<int32_t> v) {
        // Holds three integers at most, so a longer list would write past the end. The bytes go in
        // lowest first, which keeps the hash independent of the machine's byte order.
        uint8_t bytes[12];
        size_t n = 0;
        for (int32_t i : v)
            for (int b = 0; b < 4; ++b)
                bytes[n++] = uint8_t(uint32_t(i) >> (8 * b));
        fold(bytes, n);
    };
    const StrID idClass = GetClassName();
    const char* szClass = idClass.c_str();
    fold(szClass, szClass ? std::strlen(szClass) : 0);
    foldInts({int32_t(m_nState)});
    foldInts({int32_t(m_nScale)});
    foldInts({GetWorldAngle()});
    foldInts({m_nPos[0], m_nPos[1], m_nPos[2]});
    const AttachData* a = GetAttachData();
    if (a && a->m_pParent)
        foldInts({a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]});
    else
        foldInts({m_nAxis[0], m_nAxis[1], m_nAxis[2]});
    // A null pExtra folds nothing in, which is not the same as passing a pointer to 0.
    if (pExtra)
        foldInts({*pExtra});
    return h;
}

// ---------------------------------------------------------------- colorization slots

uint32_t PackColorizationMaterial(uint32_t c, int32_t nRoughness, int32_t nMetallic)
{
    // Seven bits per colour channel, six for roughness and five for metallic fill the 32 bits. The
    // lowest bit of each channel is lost, so 255 comes back as 254, and red takes the lowest
    // position here.
    const uint32_t r = ((c >> 16) & 0xFF) >> 1, g = ((c >> 8) & 0xFF) >> 1, b = (c & 0xFF) >> 1;
    // The offset of 128 maps -128..127 to 0..255. A roughness of 50 becomes 178, is stored as 44
    // and reads back as 48; an input of 128 wraps to the lowest value.
    const uint32_t rough = (uint32_t(nRoughness + 128) & 0xFF) >> 2, metal = (uint32_t(nMetallic + 128) & 0xFF) >> 3;
    return r | g << 7 | b << 14 | rough << 21 | metal << 27;
}

void UnpackColorizationMaterial(uint32_t w, uint32_t& uColor, int32_t& nRoughness, int32_t& nMetallic)
{
    // Gives the lower end of each step, so packing the result again yields the same word.
    uColor = ((w & 0x7F) * 2) << 16 | (((w >> 7) & 0x7F) * 2) << 8 | ((w >> 14) & 0x7F) * 2;
    nRoughness = int32_t((w >> 21) & 0x3F) * 4 - 128;
    nMetallic = int32_t(w >> 27) * 8 - 128;
}

namespace {

constexpr uint32_t uColorBits = 0x1FFFFF, uRoughBits = 0x3Fu << 21, uMetalBits = 0x1Fu << 27;

// Replaces only the bits in uBits, so one property can change while the others stay. A word that
// comes out equal raises no flag and so causes no refresh.
void StoreSlot(GameObject* o, int32_t nSlot, uint32_t uBits, uint32_t uNew)
{
    ExData* x = o->GetExData();
    if (!x || nSlot < 0 || nSlot > 3)
        return;
    const uint32_t w = (x->m_uColorSlots[nSlot] & ~uBits) | (uNew & uBits);
    if (w == x->m_uColorSlots[nSlot])
        return;
    x->m_uColorSlots[nSlot] = w;
    o->SetGameFlags(gofDirtyVisuals);
}

} // namespace

void GameObject::SetColorizationColor(int32_t nSlot, uint32_t uColor)
{
    // The zeros for roughness and metallic do not pack to zero bits, because of the offset of 128;
    // the mask keeps them out of the slot.
    StoreSlot(this, nSlot, uColorBits, PackColorizationMaterial(uColor, 0, 0));
}

void GameObject::SetColorizationRoughness(int32_t nSlot, int32_t nValue)
{
    StoreSlot(this, nSlot, uRoughBits, PackColorizationMaterial(0, nValue, 0));
}

void GameObject::SetColorizationMetallic(int32_t nSlot, int32_t nValue)
{
    StoreSlot(this, nSlot, uMetalBits, PackColorizationMaterial(0, 0, nValue));
}

void GameObject::SetColorizationMaterial(int32_t nSlot, uint32_t uColor, int32_t nRoughness, int32_t nMetallic)
{
    StoreSlot(this, nSlot, 0xFFFFFFFFu, PackColorizationMaterial(uColor, nRoughness, nMetallic));
}

void GameObject::SetColorizationSlots(const uint32_t uWords[4])
{
    if (ExData* x = GetExData())
    {
        // The caller must supply four words. They are copied without a comparison, so the visuals
        // are marked dirty even when nothing differs.
        std::memcpy(x->m_uColorSlots, uWords, sizeof x->m_uColorSlots);
        SetGameFlags(gofDirtyVisuals);
    }
}

uint32_t GameObject::GetColorizationSlot(int32_t nSlot)
{
    const ExData* x = GetExData();
    return x && nSlot >= 0 && nSlot <= 3 ? x->m_uColorSlots[nSlot] : uDefaultColorSlot;
}

// Returns the highest slot in use over the valid states plus one, at most 4: highest slots of 0
// and 2 give 3. Render data that uses no slot gives 0, while -1 means that no state had render
// data to judge by.
int32_t GameObject::GetMaxColorizationMaterialsOrUnknown()
{
    if (!m_pEntity)
        return 0;
    std::vector<int32_t> states;
    m_pEntity->EnumValidStates(states);
    bool bAnyRenderData = false;
    int32_t m = -1;
    for (int32_t nState : states)
        if (Entity::StateRenderData* p = m_pEntity->GetStateRenderData(nState, true))
        {
            bAnyRenderData = true;
            m = std::max(m, std::clamp(p->GetMaxColorizationSlot(), -1, 3));
        }
    return bAnyRenderData ? m + 1 : -1;
}

int32_t GameObject::GetMaxColorizationMaterials()
{
    return std::max(0, GetMaxColorizationMaterialsOrUnknown());
}

} // namespace Kesh
