/*
 * Packs exporter vertex records (floats) into compact device records, and holds the table that
 * describes the vertex formats. The table and the layout list share one index: each table entry
 * carries a converter instance that picks the layout of the same index and hands it to one common
 * routine. ConvertVertices and PersistVertexRecords walk arrays of records using the strides and
 * counts of the table. The table is shared mutable state only through its device handles, which
 * CreateVertexFormats fills and ReleaseVertexFormats resets to -1. Positions need the scale and
 * offset that ComputePositionQuantization derives from the mesh bounds.
 */
#include "Vell/device/reVertexFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Tamb/fs/fsPersist.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

// Where each part of a vertex lives in the source and packed records; -1 when absent.
struct FormatLayout
{
    // Byte offsets from the start of a source record (s) or a packed record (p). The position is
    // not listed because ConvertWith reads it at 0 and writes it at 0 in every format.
    int8_t sNormal, sVecA, sVecB, sVecC, sUV, sUV2, sUV3, sWeights, sBones;
    int8_t pUV, pUV2, pUV3, pSway, pDirA, pDirB, pBones, pWeights;
    bool bWideDirections; // "TSUV2": scale 110, bias 128, handedness byte 255
};

// Row N belongs to ConvertFormat<N> and to entry N of g_aVertexFormats, so rows may only be added
// or moved in both tables together.
constexpr FormatLayout kLayouts[nVertexFormats] = {
    // sNormal sVecA sVecB sVecC sUV sUV2 sUV3 sWgt sBone | pUV pUV2 pUV3 pSway pDirA pDirB pBone pWgt
    {12, -1, -1, -1, 24, -1, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, false}, // NUV
    {12, -1, -1, -1, 24, -1, -1, -1, -1, 8, -1, -1, 12, 16, -1, -1, -1, false}, // NUVS
    {12, -1, -1, -1, 24, 32, -1, -1, -1, 8, 12, -1, 16, 20, -1, -1, -1, false}, // NUV2S
    {-1, 24, 36, 12, 48, -1, -1, -1, -1, 8, -1, -1, 12, 16, 20, -1, -1, false}, // TSUVS
    {-1, 24, 36, 12, 48, 56, -1, -1, -1, 8, 12, -1, -1, 16, 20, -1, -1, true},  // TSUV2
    {-1, 24, 36, 12, 48, 56, -1, -1, -1, 8, 12, -1, 16, 20, 24, -1, -1, false}, // TSUV2S
    {-1, 24, 36, 12, 48, 56, 64, -1, -1, 8, 12, 16, 20, 24, 28, -1, -1, false}, // TSUV3S
    {20, -1, -1, -1, 32, -1, -1, 12, 16, 8, -1, -1, 12, 16, -1, 20, 24, false}, // SKINNUVS
    {20, -1, -1, -1, 32, 40, -1, 12, 16, 8, 12, -1, -1, 16, -1, 20, 24, false}, // SKINNUV2
    {-1, 32, 44, 20, 56, -1, -1, 12, 16, 8, -1, -1, 12, 16, 20, 24, 28, false}, // SKINTSUVS
    {-1, 32, 44, 20, 56, 64, -1, 12, 16, 8, 12, -1, -1, 16, 20, 24, 28, false}, // SKINTSUV2
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false}, // D
};

constexpr VertexElement E(int32_t usage, int32_t type, int32_t offset) { return {usage, 0, type, offset, 0}; }

// Offsets here must agree with the packed offsets in kLayouts. Formats that differ only in what
// fills a lane share a table: TSUV2 uses kTSUVS because its second UV sits at offset 12, where
// TSUVS has its sway pair.
constexpr VertexElement kNUV[] = {E(0, 10, 0), E(6, 9, 8), E(4, 6, 12)};
constexpr VertexElement kNUVS[] = {E(0, 10, 0), E(6, 10, 8), E(4, 6, 16)};
constexpr VertexElement kNUV2S[] = {E(0, 10, 0), E(6, 10, 8), E(7, 9, 16), E(4, 6, 20)};
constexpr VertexElement kTSUVS[] = {E(0, 10, 0), E(6, 10, 8), E(4, 6, 16), E(5, 6, 20)};
constexpr VertexElement kTSUV2S[] = {E(0, 10, 0), E(6, 10, 8), E(7, 9, 16), E(4, 6, 20), E(5, 6, 24)};
constexpr VertexElement kTSUV3S[] = {E(0, 10, 0), E(6, 10, 8), E(7, 10, 16), E(4, 6, 24), E(5, 6, 28)};
constexpr VertexElement kSKINNUV[] = {E(0, 10, 0), E(6, 10, 8), E(4, 6, 16), E(2, 6, 20), E(1, 6, 24)};
constexpr VertexElement kSKINTS[] = {E(0, 10, 0), E(6, 10, 8), E(4, 6, 16), E(5, 6, 20), E(2, 6, 24), E(1, 6, 28)};
constexpr VertexElement kD[] = {E(0, 10, 0)};

float ReadF(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// Keeps the low 16 bits, so a value outside the s16 range wraps instead of clamping: 40000 is
// stored as -25536.
void WriteS16(uint8_t* p, int64_t v)
{
    const auto s = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
    std::memcpy(p, &s, 2);
}

// Maps [-1, 1] to a byte. With scale 127 and bias 127, -1, 0 and 1 give 0, 127 and 254; with 110
// and 128 they give 18, 128 and 238. Larger components wrap, so directions should come in
// normalized.
uint8_t DirectionByte(float v, float fScale, float fBias)
{
    return static_cast<uint8_t>(static_cast<uint64_t>(RoundToInt64(fScale * v + fBias)) & 0xFF);
}

void WriteDirection(uint8_t* p, const uint8_t* pSrc, float fScale, float fBias, uint8_t uFourth)
{
    p[0] = DirectionByte(ReadF(pSrc + 8), fScale, fBias);
    p[1] = DirectionByte(ReadF(pSrc + 4), fScale, fBias);
    p[2] = DirectionByte(ReadF(pSrc), fScale, fBias);
    p[3] = uFourth;
}

// +1 when cross(a, b) points along c (within a small tolerance), else -1.
bool IsRightHanded(const uint8_t* pA, const uint8_t* pB, const uint8_t* pC)
{
    // A zero cross product (parallel or zero vectors) skips the division and leaves a dot product
    // of 0, which passes the tolerance and returns true. A NaN anywhere returns false.
    const float a[3] = {ReadF(pA), ReadF(pA + 4), ReadF(pA + 8)};
    const float b[3] = {ReadF(pB), ReadF(pB + 4), ReadF(pB + 8)};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const float fLen = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (fLen > 0)
        for (float& f : n)
            f /= fLen;
    return n[0] * ReadF(pC) + n[1] * ReadF(pC + 4) + n[2] * ReadF(pC + 8) > -0.00001f;
}

void WriteUV(uint8_t* p, const uint8_t* pSrc)
{
    // One UV unit is 4000 steps, so the s16 lane covers about -8.19 to 8.19; coordinates beyond
    // that wrap.
    WriteS16(p, RoundToInt64(ReadF(pSrc) * 4000.0f));
    WriteS16(p + 2, RoundToInt64(ReadF(pSrc + 4) * 4000.0f));
}

// Third, second, first, fourth: the order of the direction bytes.
void WriteSwizzled(uint8_t* p, const uint8_t* pSrc, bool bBoneRows)
{
    // With bBoneRows each bone index is stored times 3, so index 5 becomes 15. Index 85 gives 255
    // and is the last that fits; 86 would wrap to 2.
    const int aOrder[4] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        p[i] = bBoneRows ? static_cast<uint8_t>((pSrc[aOrder[i]] * 3) & 0xFF) : pSrc[aOrder[i]];
}

// Writes only the parts the layout has, and leaves the other bytes of the packed record untouched.
// ConvertVertices therefore clears the records first.
void ConvertWith(const FormatLayout& l, const uint8_t* s, uint8_t* p, int16_t nFourth, const float* pScale,
                 const float* pOffset)
{
    for (int i = 0; i < 3; ++i)
        WriteS16(p + 2 * i, RoundToInt64(ReadF(s + 4 * i) * pScale[i] + pOffset[i]));
    WriteS16(p + 6, nFourth);
    if (l.pUV >= 0)
        WriteUV(p + l.pUV, s + l.sUV);
    if (l.pUV2 >= 0)
        WriteUV(p + l.pUV2, s + l.sUV2);
    if (l.pUV3 >= 0)
        WriteUV(p + l.pUV3, s + l.sUV3);
    // Sway comes from the unquantized source position and is truncated, not rounded. At x = 0 and
    // z = 2 the first lane is 1024; heights of 64 and more can leave the s16 range.
    if (l.pSway >= 0)
    {
        const float x = ReadF(s), y = ReadF(s + 4), z = ReadF(s + 8);
        WriteS16(p + l.pSway, TruncateToInt64(std::cos(0.4f * x) * 512.0f * z));
        WriteS16(p + l.pSway + 2, TruncateToInt64(std::cos(0.4f * y) * 512.0f * z));
    }
    const float fScale = l.bWideDirections ? 110.0f : 127.0f;
    const float fBias = l.bWideDirections ? 128.0f : 127.0f;
    // A layout has either a normal or the three vectors, never both, since both cases write the
    // direction at pDirA.
    if (l.sNormal >= 0)
        WriteDirection(p + l.pDirA, s + l.sNormal, fScale, fBias, 0);
    if (l.sVecA >= 0)
    {
        // The fourth byte of the first direction carries the handedness: 0 for left-handed,
        // otherwise the top value of the format.
        const uint8_t uRight = l.bWideDirections ? 255 : 254;
        const uint8_t uHand = IsRightHanded(s + l.sVecA, s + l.sVecB, s + l.sVecC) ? uRight : 0;
        WriteDirection(p + l.pDirA, s + l.sVecA, fScale, fBias, uHand);
        WriteDirection(p + l.pDirB, s + l.sVecB, fScale, fBias, 0);
    }
    if (l.sBones >= 0)
    {
        WriteSwizzled(p + l.pBones, s + l.sBones, true);
        WriteSwizzled(p + l.pWeights, s + l.sWeights, false);
    }
}

// Binds a layout at compile time, because the table stores plain function pointers that cannot
// carry one.
template <int N>
void ConvertFormat(const uint8_t* s, uint8_t* p, int16_t nFourth, const float* pScale, const float* pOffset)
{
    ConvertWith(kLayouts[N], s, p, nFourth, pScale, pOffset);
}

bool ValidIndex(int32_t n) { return n >= 0 && n < nVertexFormats; }

} // namespace

#define KESH_ELEMENTS(a) a, int32_t(sizeof(a) / sizeof(a[0]))

// The stored counts must add up to the strides. For SKINNUVS, 8 words and 12 bytes make 28 packed
// bytes, and 3 floats, 8 bytes and 5 floats make 40 source bytes.
VertexFormat g_aVertexFormats[nVertexFormats] = {
    {"NUV", -1, 32, 16, KESH_ELEMENTS(kNUV), ConvertFormat<0>, {6, 4, 8, 0, 0}, false, false},
    {"NUVS", -1, 32, 24, KESH_ELEMENTS(kNUVS), ConvertFormat<1>, {8, 8, 8, 0, 0}, false, false},
    {"NUV2S", -1, 40, 24, KESH_ELEMENTS(kNUV2S), ConvertFormat<2>, {10, 4, 10, 0, 0}, false, false},
    {"TSUVS", -1, 56, 24, KESH_ELEMENTS(kTSUVS), ConvertFormat<3>, {8, 8, 14, 0, 0}, true, false},
    {"TSUV2", -1, 64, 24, KESH_ELEMENTS(kTSUVS), ConvertFormat<4>, {8, 8, 16, 0, 0}, true, false},
    {"TSUV2S", -1, 64, 32, KESH_ELEMENTS(kTSUV2S), ConvertFormat<5>, {10, 12, 16, 0, 0}, true, false},
    {"TSUV3S", -1, 72, 32, KESH_ELEMENTS(kTSUV3S), ConvertFormat<6>, {12, 8, 18, 0, 0}, true, false},
    {"SKINNUVS", -1, 40, 28, KESH_ELEMENTS(kSKINNUV), ConvertFormat<7>, {8, 12, 3, 8, 5}, false, true},
    {"SKINNUV2", -1, 48, 28, KESH_ELEMENTS(kSKINNUV), ConvertFormat<8>, {8, 12, 3, 8, 7}, false, true},
    {"SKINTSUVS", -1, 64, 32, KESH_ELEMENTS(kSKINTS), ConvertFormat<9>, {8, 16, 3, 8, 11}, true, true},
    {"SKINTSUV2", -1, 72, 32, KESH_ELEMENTS(kSKINTS), ConvertFormat<10>, {8, 16, 3, 8, 13}, true, true},
    {"D", -1, 12, 8, KESH_ELEMENTS(kD), ConvertFormat<11>, {4, 0, 3, 0, 0}, false, false},
};

#undef KESH_ELEMENTS

int64_t TruncateToInt64(float v)
{
    // 2^62 keeps every accepted value well inside int64.
    if (!std::isfinite(v) || std::fabs(v) >= 4.611686e18f)
        return 0;
    return static_cast<int64_t>(v);
}

// Halves go up for either sign: 2.5 gives 3 and -2.5 gives -2.
int64_t RoundToInt64(float v)
{
    return TruncateToInt64(std::floor(v + 0.5f));
}

const char* GetVertexFormatName(int32_t nNumber)
{
    return nNumber >= 1 && nNumber <= nVertexFormats ? g_aVertexFormats[nNumber - 1].szName : nullptr;
}

int32_t FindVertexFormat(const char* szName)
{
    if (!szName)
        return -1;
    for (int32_t i = 0; i < nVertexFormats; ++i)
        if (strcasecmp(szName, g_aVertexFormats[i].szName) == 0)
            return i;
    return -1;
}

int32_t GetSourceStride(int32_t n) { return ValidIndex(n) ? g_aVertexFormats[n].nSourceStride : 0; }
int32_t GetPackedStride(int32_t n) { return ValidIndex(n) ? g_aVertexFormats[n].nPackedStride : 0; }
bool HasTangentFrame(int32_t n) { return ValidIndex(n) && g_aVertexFormats[n].bTangentFrame; }
bool IsSkinnedFormat(int32_t n) { return ValidIndex(n) && g_aVertexFormats[n].bSkinned; }
int32_t GetVertexFormatHandle(int32_t n) { return ValidIndex(n) ? g_aVertexFormats[n].hDevice : -1; }

int32_t GetVertexFormatElements(int32_t n, VertexElement* pOut)
{
    // A null pOut asks for the count only; otherwise pOut must have room for that many elements.
    if (!ValidIndex(n))
        return 0;
    const VertexFormat& f = g_aVertexFormats[n];
    if (pOut)
        std::memcpy(pOut, f.pElements, sizeof(VertexElement) * size_t(f.nElements));
    return f.nElements;
}

void CreateVertexFormats()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    // Old handles are overwritten, not destroyed, so ReleaseVertexFormats has to run before a
    // second call.
    for (VertexFormat& f : g_aVertexFormats)
    {
        // Needs one slot more than the longest table: kSKINTS has 6 elements, which makes 7 with
        // the instance stream.
        VertexElement a[nMaxVertexElements];
        std::memcpy(a, f.pElements, sizeof(VertexElement) * size_t(f.nElements));
        a[f.nElements] = {9, 1, 9, 0, 1}; // "TCD": the per-instance stream
        f.hDevice = d->CreateVertexFormat(f.nElements + 1, a);
    }
}

void ReleaseVertexFormats()
{
    // Without a device the handles are only forgotten, and a repeated call finds -1 and does
    // nothing.
    for (VertexFormat& f : g_aVertexFormats)
    {
        if (f.hDevice != -1 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(f.hDevice);
        f.hDevice = -1;
    }
}

// All axes share one scale, taken from the largest half extent after rounding outwards to whole
// units. Bounds (0,0,0) to (10,4,2) give centre (5,2,1), h = 5 and scale 6553.4; x = 10 then packs
// to 65534 - 32767 = 32767, and 32767 * 5 / 32767 + 5 decodes to 10 again.
PositionQuantization ComputePositionQuantization(const float* pMin, const float* pMax)
{
    PositionQuantization q;
    float c[3], fLo = 0, fHi = 0;
    for (int i = 0; i < 3; ++i)
    {
        c[i] = (pMin[i] + pMax[i]) / 2;
        const float fMin = pMin[i] - c[i], fMax = pMax[i] - c[i];
        fLo = i == 0 ? fMin : std::min(fLo, fMin);
        fHi = i == 0 ? fMax : std::max(fHi, fMax);
    }
    const float h = (std::ceil(fHi) - std::floor(fLo)) / 2;
    // Bounds of a single point give h = 0. Scale 0 then packs every position to 0, which decodes
    // to the centre.
    const float s = h != 0 ? 32767.0f / h : 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        q.afScale[i] = s;
        q.afOffset[i] = -s * c[i];
        q.afDecode[i] = c[i];
    }
    q.afDecode[3] = h / 32767.0f;
    return q;
}

void ConvertVertices(const uint8_t* pSource, int32_t nCount, int32_t nFormat, const float* pScale,
                     const float* pOffset, uint8_t* pDest)
{
    if (!ValidIndex(nFormat) || nCount <= 0)
        return;
    const VertexFormat& f = g_aVertexFormats[nFormat];
    // Clears alignment gaps as well, such as the last 4 bytes of a TSUV2S record. The source must
    // not overlap pDest, as it would be wiped before it is read.
    std::memset(pDest, 0, size_t(nCount) * size_t(f.nPackedStride));
    for (int32_t i = 0; i < nCount; ++i)
        f.pfnConvert(pSource + size_t(i) * size_t(f.nSourceStride), pDest + size_t(i) * size_t(f.nPackedStride), 0,
                     pScale, pOffset);
}

// Returns null on success, and also for an unknown format or an empty count, where the stream is
// not touched. An error stops at once and leaves the earlier records already moved.
Tamb::ErrorText PersistVertexRecords(Tamb::IPersistStream* pStream, uint8_t* pRecords, int32_t nCount,
                                     int32_t nFormat, bool bPacked)
{
    if (!ValidIndex(nFormat) || nCount <= 0)
        return nullptr;
    const VertexFormat& f = g_aVertexFormats[nFormat];
    const int32_t nStride = bPacked ? f.nPackedStride : f.nSourceStride;
    const uint64_t uBytes = uint64_t(nCount) * uint64_t(nStride);
    // Streams in our byte order move the records as they are.
    if (!(pStream->flags & 0x2))
    {
        // PersistRaw takes a 32-bit size, so a larger block is refused rather than cut short.
        if (uBytes > 0xFFFFFFFFu)
            return Tamb::ReturnError(Tamb::errPersistError, "vertex block of %llu bytes", (unsigned long long)uBytes);
        return pStream->PersistRaw(pRecords, uint32_t(uBytes));
    }
    // Otherwise each word and float passes through the stream on its own so that it can swap the
    // bytes. Single bytes have no order and move raw.
    const StoredRecordCounts& c = f.counts;
    for (int32_t v = 0; v < nCount; ++v)
    {
        uint8_t* p = pRecords + size_t(v) * size_t(nStride);
        Tamb::ErrorText err = nullptr;
        if (bPacked)
        {
            for (int32_t i = 0; i < c.nPackedWords && !err; ++i, p += 2)
                err = pStream->PersistInt16(reinterpret_cast<int16_t*>(p));
            if (!err && c.nPackedBytes)
                err = pStream->PersistRaw(p, uint32_t(c.nPackedBytes));
        }
        else
        {
            for (int32_t i = 0; i < c.nSourceFloats && !err; ++i, p += 4)
                err = pStream->PersistFloat(reinterpret_cast<float*>(p));
            if (!err && c.nSourceBytes)
                err = pStream->PersistRaw(p, uint32_t(c.nSourceBytes));
            p += c.nSourceBytes;
            for (int32_t i = 0; i < c.nSourceFloats2 && !err; ++i, p += 4)
                err = pStream->PersistFloat(reinterpret_cast<float*>(p));
        }
        if (err)
            return err;
    }
    return nullptr;
}

} // namespace Vell
