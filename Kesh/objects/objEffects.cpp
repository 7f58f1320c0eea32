// Effect parameters packed into the custom words: deposition, transparent decals, dust, heat,
// chains, construction and the texture-sheet cell of frame-animated textures. Every value is
// clamped to its field so that no parameter spills into a neighbour.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "os/osDebugPrint.h"

namespace Kesh {

using Tamb::Point;

namespace {

// Bound on the index taken by SetCustomWord and GetCustomWord; an index outside 0 to 11 is ignored
// on write and reads as 0.
constexpr int32_t nWords = 12;
// Bit 32, which objFlags.h leaves unnamed although its visual and render groups both contain it,
// so switching heat raises the dirty flags by itself.
constexpr uint64_t gofHeat = 0x100000000;

uint32_t WordFlag(int32_t i)
{
    // Bit 0 of m_uFlags belongs to the name (see SetDepositionType), so word i is marked by bit i
    // + 1: word 4 gives 0x20.
    return 1u << (1 + i);
}

// A deposition value as its stored byte (value + 1).
uint32_t DepByte(int32_t v)
{
    // The stored byte 0 is kept free to mean "not set", so 0 is stored as 1. Clamping to 254
    // before the addition keeps the result inside one byte: 300 is stored as 255 and read back as
    // 254.
    return uint32_t(std::clamp(v, 0, 254) + 1);
}

// Byte b of word w, stored - 1, or the default when not set.
int32_t DepRead(const CustomData* d, int32_t w, int b, int32_t nDefault)
{
    const uint32_t u = (d->m_Words[w] >> (8 * b)) & 0xFF;
    return u ? int32_t(u) - 1 : nDefault;
}

void ReplaceBits(CustomData* d, int32_t w, uint32_t uMask, uint32_t uBits)
{
    // Masks the new bits as well, so neighbouring fields in the word survive even when uBits is
    // wider than the field.
    d->m_Words[w] = (d->m_Words[w] & ~uMask) | (uBits & uMask);
}

// The float ceiling taken through a 32-bit integer; values beyond int32 stay as they are.
float CeilInt(float v)
{
    // Written as a negated test so that NaN is returned too; converting NaN or an out-of-range
    // float to an integer is undefined.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return v;
    const int32_t i = int32_t(v);
    // The conversion cuts towards zero, so only a positive fraction needs the extra one: 2.3 gives
    // 2 and then 3, while -2.3 stays at -2.
    return float(float(i) < v ? i + 1 : i);
}

} // namespace

void GameObject::SetCustomWord(int32_t nIndex, uint32_t uValue)
{
    CustomData* d = GetCustomData();
    if (!d)
    {
        DebugPrint("%s should inherit ComponentCustomData to use SetCustomData", GetClassName().c_str());
        return;
    }
    if (nIndex < 0 || nIndex >= nWords)
        return;
    // Only the word and its flag bit change here. Raising the dirty flags is up to the caller, as
    // SetDepositionNoise does.
    d->m_Words[nIndex] = uValue;
    d->m_uFlags |= WordFlag(nIndex);
}

uint32_t GameObject::GetCustomWord(int32_t nIndex)
{
    const CustomData* d = GetCustomData();
    return d && nIndex >= 0 && nIndex < nWords ? d->m_Words[nIndex] : 0;
}

// ---------------------------------------------------------------- deposition

void GameObject::SetDepositionNoise(int32_t nScale, int32_t nStart, int32_t nEnd, int32_t nCurve)
{
    SetCustomWord(6, DepByte(nScale) | DepByte(nStart) << 8 | DepByte(nEnd) << 16 | DepByte(nCurve) << 24);
    SetGameFlags(gofDirtyVisuals | gofDirtyRenderObject);
}

void GameObject::SetDepositionFade(int32_t nStart, int32_t nEnd, int32_t nCurve)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    // The fade is split: start and end fill the low half of word 5, whose high half holds the
    // alpha pair, and the curve sits in byte 2 of word 4 above the packed axis. Both words are
    // therefore marked.
    d->m_uFlags |= WordFlag(4) | WordFlag(5);
    ReplaceBits(d, 5, 0xFFFF, DepByte(nStart) | DepByte(nEnd) << 8);
    ReplaceBits(d, 4, 0xFF0000, DepByte(nCurve) << 16);
    SetGameFlags(gofDirtyVisuals);
}

void GameObject::SetDepositionAlpha(int32_t nStart, int32_t nEnd)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    d->m_uFlags |= WordFlag(5);
    ReplaceBits(d, 5, 0xFFFF0000, (DepByte(nStart) | DepByte(nEnd) << 8) << 16);
    SetGameFlags(gofDirtyVisuals);
}

// Scaled to length 127 with rounding, in doubles: any length is taken, and a zero vector
// points along y.
void GameObject::SetDepositionAxis(const Point& dir)
{
    if (!GetCustomData())
        return;
    // A direction pointing down is flattened to the horizontal. Only x and y are stored, and
    // GetDepositionAxis rebuilds z as a non-negative root, so the sign of z could not be kept.
    const double x = dir.x, y = dir.y, z = dir.Is3D() ? std::max(dir.z, 0) : 0;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len == 0)
    {
        SetDepositionAxisXY(0, 127);
        return;
    }
    // For (300, 400, 0) the length is 500, giving x = 76 and y = 102.
    SetDepositionAxisXY(int32_t(std::lround(x * 127 / len)), int32_t(std::lround(y * 127 / len)));
}

void GameObject::SetDepositionAxisXY(int32_t x, int32_t y)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    d->m_uFlags |= WordFlag(4);
    // The bias of 127 maps -127..127 to 0..254, one byte each; an axis of (0, 0) is stored as
    // 0x7F7F, which keeps it apart from a word never written.
    const uint32_t bx = uint32_t(std::clamp(x, -127, 127) + 127), by = uint32_t(std::clamp(y, -127, 127) + 127);
    ReplaceBits(d, 4, 0xFFFF, bx | by << 8);
    SetGameFlags(gofDirtyVisuals);
}

void GameObject::SetDepositionScale(int32_t nScale)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    d->m_uFlags |= WordFlag(3);
    ReplaceBits(d, 3, 0xFF000000, DepByte(nScale) << 24);
    SetGameFlags(gofDirtyVisuals);
}

void GameObject::GetDepositionNoise(int32_t& nScale, int32_t& nStart, int32_t& nEnd, int32_t& nCurve)
{
    const CustomData* d = GetCustomData();
    if (!d)
    {
        nScale = 10, nStart = 0, nEnd = 0, nCurve = 10;
        return;
    }
    nScale = DepRead(d, 6, 0, 10), nStart = DepRead(d, 6, 1, 0), nEnd = DepRead(d, 6, 2, 0),
    nCurve = DepRead(d, 6, 3, 10);
}

void GameObject::GetDepositionFade(int32_t& nStart, int32_t& nEnd, int32_t& nCurve)
{
    const CustomData* d = GetCustomData();
    if (!d)
    {
        nStart = nEnd = nCurve = 0;
        return;
    }
    // Unset bytes read as 40, 60 and 10, whereas an object without the component gets zeros above.
    nStart = DepRead(d, 5, 0, 40), nEnd = DepRead(d, 5, 1, 60), nCurve = DepRead(d, 4, 2, 10);
}

void GameObject::GetDepositionAlpha(int32_t& nStart, int32_t& nEnd)
{
    const CustomData* d = GetCustomData();
    nStart = d ? DepRead(d, 5, 2, 40) : 40;
    nEnd = d ? DepRead(d, 5, 3, 60) : 60;
}

void GameObject::GetDepositionAxisXY(int32_t& x, int32_t& y)
{
    const CustomData* d = GetCustomData();
    const uint32_t s = d ? d->m_Words[4] & 0xFFFF : 0;
    // A zero half-word means no axis was stored and reads as (0, 0), which GetDepositionAxis turns
    // into straight up.
    x = s ? int32_t(s & 0xFF) - 127 : 0;
    y = s ? int32_t(s >> 8) - 127 : 0;
}

Point GameObject::GetDepositionAxis()
{
    int32_t x = 0, y = 0;
    GetDepositionAxisXY(x, y);
    if (x == 0 && y == 0)
        return Point(0, 0, 127);
    // 16129 is 127 squared. Rounding can push x and y past that length: 76 and 102 give 16180, so
    // the difference is held at 0 before the unsigned root.
    const int32_t r = 16129 - x * x - y * y;
    return Point(x, y, int32_t(Tamb::IntSqrt(uint32_t(std::max(r, 0)))));
}

int32_t GameObject::GetDepositionScale()
{
    const CustomData* d = GetCustomData();
    return d ? DepRead(d, 3, 3, 10) : 0;
}

StrID GameObject::GetDepositionType()
{
    const CustomData* d = GetCustomData();
    // The name counts only while gofDeposition is on; otherwise the type is empty and
    // GetDepositionIndex answers -1.
    return d && (m_uGameFlags & gofDeposition) ? d->m_Name : StrID();
}

int32_t GameObject::GetDepositionIndex()
{
    const StrID id = GetDepositionType();
    if (id.IsEmpty() || !*id.c_str())
        return -1;
    return GetObjectServices().FindDepositionMaterial(id.c_str());
}

// ---------------------------------------------------------------- decals and the rest

// A zero direction is straight up (the script default); x and y stay inside their 11 bits and
// the value inside its 10.
uint32_t PackTransparentDecal(const Point& dir, int32_t nValue)
{
    // A zero word is how SetTransparentDecal recognises an empty slot, so no other value may pack
    // to 0.
    if (nValue == 0)
        return 0;
    int64_t x = dir.x, y = dir.y;
    const int64_t z = dir.Is3D() ? dir.z : 0;
    uint64_t s = uint64_t(x * x) + uint64_t(y * y) + uint64_t(z * z);
    if (s == 0)
        x = y = 0, s = 1048576;
    // 1048576 is 1024 squared; a direction already of length 1024 skips the scaling, and so does
    // the zero direction, which was given that length above.
    if (s != 1048576)
    {
        int n = 0;
        // IntSqrt takes 32 bits, so each step divides the square by 4 and the root is doubled
        // back. For (100000, 0, 0), 10^10 becomes 2.5 * 10^9 with n = 1, the root 50000 becomes
        // 100000, and x scales to 1024, then clamps to 1023.
        while (s > 0xFFFFFFFFu)
            s >>= 2, ++n;
        const int64_t f = int64_t(Tamb::IntSqrt(uint32_t(s))) << n;
        x = x * 1024 / f;
        y = y * 1024 / f;
    }
    x = std::clamp<int64_t>(x, -1023, 1023);
    y = std::clamp<int64_t>(y, -1023, 1023);
    // The lower bound of 1 keeps a negative value from packing as an empty value field.
    const uint32_t v = uint32_t(std::clamp(nValue, 1, 1023));
    // The value takes bits 0 to 9, y bits 10 to 20 and x bits 21 to 31, each axis offset by 1024;
    // straight up with value 5 gives 0x80100005. z is not stored.
    return v | uint32_t(y + 1024) << 10 | uint32_t(x + 1024) << 21;
}

void GameObject::SetTransparentDecal(int32_t nIndex, const Point& dir, int32_t nValue)
{
    CustomData* d = GetCustomData();
    if (!d || nIndex < 0 || nIndex > 3)
        return;
    // Slots 0 to 3 are words 3 to 6, the same words the deposition setters fill, so an object can
    // hold one kind of data or the other.
    d->m_Words[3 + nIndex] = PackTransparentDecal(dir, nValue);
    // Cleared first because SetGameFlags ignores bits already on; the off and on again raises
    // gofDirtyVisuals even when the decal flag ends up unchanged.
    ClearGameFlags(gofTransparentDecal);
    if (d->m_Words[3] | d->m_Words[4] | d->m_Words[5] | d->m_Words[6])
        SetGameFlags(gofTransparentDecal);
}

void GameObject::SetChainParams(int32_t a, int32_t b, int32_t c)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    d->m_Words[9] = (uint32_t(a) & 0xFFFF) | (uint32_t(b) & 0xFF) << 16 | (uint32_t(c) & 0xFF) << 24;
    SetGameFlags(gofPartOfChain | gofDirtyVisuals | gofDirtyPlacement);
}

uint16_t ConstructionLevel(const Tamb::Box& box, int32_t nPercent)
{
    const int64_t h = std::max<int64_t>(int64_t(box.max.z) - box.min.z, 0);
    const int64_t m = h * nPercent;
    // Rounds halves away from zero. With z from 1000 to 1333 and 50 percent, 16650 gives 167 and a
    // level of 1167.
    const int64_t q = m >= 0 ? (m + 50) / 100 : -((-m + 50) / 100);
    return uint16_t(std::max<int64_t>(int64_t(box.min.z) + q, 0));
}

void GameObject::SetConstruction(uint16_t nLevel, uint16_t nValue)
{
    // An object that cannot take the values is only skipped; the walk still goes on to its
    // children.
    if ((m_uClassFlags & cfConstructible) && GetCustomData())
    {
        GetCustomData()->m_Words[10] = uint32_t(nLevel) | uint32_t(nValue) << 16;
        SetGameFlags(gofDirtyVisuals | gofUnderConstruction);
    }
    if (!GetAttachData())
        return;
    // Child-list order, each child's descendants after it.
    for (GameObject* c = GetAttachData()->m_pFirstChild; c;
         c = c->GetAttachData() ? c->GetAttachData()->m_pNextSibling : nullptr)
        c->SetConstruction(nLevel, nValue);
}

void GameObject::GetConstruction(float& fLevel, float& fValue)
{
    const CustomData* d = GetCustomData();
    if (!d)
    {
        fLevel = FLT_MIN, fValue = 0;
        return;
    }
    // The level is stored in hundredths, so 1167 reads as 11.67.
    fLevel = float(d->m_Words[10] & 0xFFFF) * 0.01f;
    fValue = float(d->m_Words[10] >> 16);
}

void GameObject::SetHeat(int32_t nHeat)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    // The unsigned compare switches heat off for 0 to 3 only. Word 8 keeps its old value then, so
    // GetHeat alone does not tell whether heat is on.
    if (uint32_t(nHeat) <= 3)
    {
        ClearGameFlags(gofHeat);
        return;
    }
    d->m_Words[8] = uint32_t(nHeat);
    SetGameFlags(gofHeat | gofDirtyVisuals);
}

int32_t GameObject::GetHeat()
{
    return int32_t(GetCustomWord(8));
}

void GameObject::SetDust(int32_t nAmount, int32_t nMaterial)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    if (uint32_t(nAmount) <= 3)
    {
        ClearGameFlags(gofGameSpecificFlag0);
        return;
    }
    d->m_Words[7] = (uint32_t(nMaterial) & 0xFFFF) | uint32_t(nAmount) << 16;
    SetGameFlags(gofGameSpecificFlag0);
    SetGameFlags(gofDirtyVisuals);
}

void GameObject::GetDust(int32_t& nMaterial, int32_t& nAmount)
{
    const uint32_t w = GetCustomWord(7);
    nMaterial = GetObjectServices().GetDustMaterial(int32_t(w & 0xFFFF));
    nAmount = int32_t(w >> 16);
}

// A cell index that falls on a cycle boundary is the cycle's last cell, not -1.
float GameObject::GetFrameAnimationCell(int32_t nColumns, int32_t nRows, float fDuration, float t, float out[4])
{
    const CustomData* d = GetCustomData();
    // The cell is left as the caller filled it here, and also for a single-cell sheet whose speed
    // is 0.
    if (!d || nColumns <= 0 || nRows <= 0)
        return 0;
    // Read by frame-build workers while the game thread may set speed or order.
    const uint32_t w = std::atomic_ref<const uint32_t>(d->m_Words[nFrameAnimSlot]).load(std::memory_order_relaxed);
    // The speed keeps to its ten bits: the order starts at bit 26.
    const float s = float((w >> 16) & 0x3FF) * 0.001f;
    const uint32_t o = (w >> 26) & 15;
    const float phi = float(w & 0xFFFF) / 65535.0f;
    const int32_t N = nColumns * nRows;
    if (N == 1)
    {
        if (s > 0)
        {
            const float L = fDuration / s;
            out[0] = std::fmod(phi * L + t, L) / L, out[1] = 0, out[2] = 1, out[3] = 1;
        }
        return 0;
    }
    float f = 0;
    if (s > 0)
    {
        // L is the length of a full cycle and r the time per cell: duration 1000 at speed 0.5 with
        // 4 cells gives 2000 and 500. At phase 0, t = 700 then yields cell 1, and t = 0 yields -1,
        // which wraps to cell 3.
        const float L = fDuration / s, r = L / float(N);
        if (o == 0)
        {
            f = CeilInt(std::fmod(phi * L + t, L) / r) - 1;
            if (f < 0)
                f = float(N - 1);
        }
        else if (o == 1)
        {
            // Back and forth without repeating the end cells: 4 cells make 6 steps, 0 1 2 3 2 1,
            // and steps 4 and 5 fold to cells 2 and 1. Orders above 1 stay on cell 0.
            const int32_t P = 2 * N - 2;
            const float U = CeilInt(float(P) * r);
            f = CeilInt(std::fmod(U * phi + t, U) / r) - 1;
            if (f < 0)
                f = float(P - 1);
            if (f >= float(N))
                f = float(P) - f;
        }
    }
    else
        f = phi * float(N);
    // Column and row become fractions of the sheet: cell 5 of a 4 by 2 sheet starts at (0.25,
    // 0.5).
    out[0] = std::fmod(f, float(nColumns)) / float(nColumns);
    // trunc(f) div columns, in doubles so that no float is forced into an integer.
    out[1] = float(std::trunc(std::trunc(double(f)) / double(nColumns))) / float(nRows);
    out[2] = 1.0f / float(nColumns);
    out[3] = 1.0f / float(nRows);
    return f;
}

} // namespace Kesh
