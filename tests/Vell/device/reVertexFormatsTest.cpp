// Vertex formats: the name table, every packed byte the converters write from a known source
// vertex, position quantization, and the device input layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Vell/device/reRecordingDevice.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reVertexFormats.h"

namespace Vell {
namespace {


// Holds one raw source vertex, sized by the format's source stride and filled with zeros, so a
// test writes just the fields it cares about and the rest convert as 0. The setters return the
// vertex itself, which lets calls be chained.
struct SourceVertex
{
    std::vector<uint8_t> bytes;
    explicit SourceVertex(int32_t nFormat) : bytes(size_t(GetSourceStride(nFormat)), 0) {}
    // Offsets count bytes, not floats, and move on by 4 for each value: F(12, {0, 0, 1}) writes at
    // 12, 16 and 20. The values must end within the source stride.
    SourceVertex& F(int nOffset, std::initializer_list<float> values)
    {
        for (float f : values)
        {
            std::memcpy(bytes.data() + nOffset, &f, 4);
            nOffset += 4;
        }
        return *this;
    }
    SourceVertex& B(int nOffset, std::initializer_list<uint8_t> values)
    {
        for (uint8_t b : values)
            bytes[size_t(nOffset++)] = b;
        return *this;
    }
};

// Runs the converter on a single vertex. Without a scale and offset the position goes through with
// scale 1 and offset 0. The output starts as 0xCD, so a byte the converter leaves alone reads 205
// and not a 0 that looks right.
std::vector<uint8_t> Convert(int32_t nFormat, const SourceVertex& v, const float* pScale = nullptr,
                             const float* pOffset = nullptr)
{
    const float aOne[3] = {1, 1, 1}, aZero[3] = {0, 0, 0};
    std::vector<uint8_t> out(size_t(GetPackedStride(nFormat)), 0xCD);
    ConvertVertices(v.bytes.data(), 1, nFormat, pScale ? pScale : aOne, pOffset ? pOffset : aZero, out.data());
    return out;
}

int16_t S16(const std::vector<uint8_t>& b, int nOffset)
{
    int16_t s;
    std::memcpy(&s, b.data() + nOffset, 2);
    return s;
}

// The whole name has to match: "TSUV" is just the start of two known names, and a trailing space
// or an extra letter also gives -1.
TEST(VertexFormatTable, NamesIgnoreCase)
{
    const struct
    {
        const char* szName;
        int32_t nIndex;
    } aCases[] = {{"NUV", 0}, {"nuvs", 1}, {"tsuv2s", 5}, {"TsUvS", 3}, {"SKINTSUV2", 10}, {"d", 11},
                  {"TSUV", -1}, {"", -1}, {"NUV ", -1}, {"SKINNUVSX", -1}};
    for (const auto& c : aCases)
        EXPECT_EQ(FindVertexFormat(c.szName), c.nIndex) << c.szName;
    // Index n is shader-key number n + 1.
    for (int32_t i = 0; i < nVertexFormats; ++i)
        EXPECT_EQ(FindVertexFormat(GetVertexFormatName(i + 1)), i);
}

TEST(VertexFormatTable, ElementsFitThePackedStride)
{
    // Size in bytes of each element type, indexed by the type number. Type 10, which each format
    // must have first, takes 8 bytes: the four 16-bit position values.
    const int aTypeBytes[] = {4, 8, 12, 16, 2, 4, 4, 4, 2, 4, 8, 4, 8};
    for (int32_t i = 0; i < nVertexFormats; ++i)
    {
        VertexElement a[nMaxVertexElements];
        const int32_t n = GetVertexFormatElements(i, a);
        ASSERT_GT(n, 0);
        int32_t nEnd = 0;
        // Takes the furthest end of the elements instead of adding their sizes, so their order and
        // gaps between them don't matter. The end may lie below the stride, since a format can
        // have bytes that no element covers.
        for (int32_t k = 0; k < n; ++k)
            nEnd = std::max(nEnd, a[k].offset + aTypeBytes[a[k].type]);
        EXPECT_LE(nEnd, GetPackedStride(i)) << GetVertexFormatName(i + 1);
        EXPECT_EQ(a[0].semantic, 0);
        EXPECT_EQ(a[0].type, 10);
        // The stored record covers the packed record exactly.
        const StoredRecordCounts& c = g_aVertexFormats[i].counts;
        // Packed words count 2 bytes each and source floats 4, so both sums come out in bytes.
        EXPECT_EQ(c.nPackedWords * 2 + c.nPackedBytes, GetPackedStride(i));
        EXPECT_EQ((c.nSourceFloats + c.nSourceFloats2) * 4 + c.nSourceBytes, GetSourceStride(i));
    }
}

TEST(VertexConversion, DirectionBytesAndTextureCoordinates)
{
    SourceVertex v(0);
    // The direction (0, 0, 1) packs as 254, 127, 127: 1 gives 254, 0 gives 127, and z comes first.
    // Texture coordinates are multiplied by 4000, so -0.5 becomes -2000.
    v.F(12, {0, 0, 1}).F(24, {1.0f, -0.5f});
    const std::vector<uint8_t> p = Convert(0, v);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.end()), (std::vector<uint8_t>{254, 127, 127, 0}));
    EXPECT_EQ(S16(p, 8), 4000);
    EXPECT_EQ(S16(p, 10), -2000);
    // -1 gives 0, in z, y, x order.
    SourceVertex w(0);
    w.F(12, {-1, 0, 1});
    const std::vector<uint8_t> q = Convert(0, w);
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 12, q.end()), (std::vector<uint8_t>{254, 127, 0, 0}));
}

TEST(VertexConversion, HandednessByte)
{
    // vecC 12, vecA 24, vecB 36 in both formats.
    const struct
    {
        int32_t nFormat;
        float fC;
        uint8_t uHand;
        uint8_t uVecAx; // x of vecA (1, 0, 0)
    } aCases[] = {{4, 1, 255, 238}, {3, 1, 254, 254}, {4, -1, 0, 238}, {3, -1, 0, 254}, {5, 1, 254, 254}};
    for (const auto& c : aCases)
    {
        SourceVertex v(c.nFormat);
        // The cross product of vecA (1, 0, 0) and vecB (0, 1, 0) is (0, 0, 1). A vecC with z 1
        // points the same way and gives a high fourth byte; z -1 points against it and gives 0.
        v.F(12, {0, 0, c.fC}).F(24, {1, 0, 0}).F(36, {0, 1, 0});
        const std::vector<uint8_t> p = Convert(c.nFormat, v);
        // Format 5 has its packed vecA 4 bytes further on than formats 3 and 4. Within it x is the
        // third byte and the handedness the fourth.
        const int nA = c.nFormat == 5 ? 20 : 16;
        EXPECT_EQ(p[size_t(nA + 3)], c.uHand) << c.nFormat << " " << c.fC;
        EXPECT_EQ(p[size_t(nA + 2)], c.uVecAx) << c.nFormat;
    }
}

TEST(VertexConversion, BoneRowsWrapAndWeightsKeep)
{
    SourceVertex v(7);
    // Bone indices are multiplied by 3 and kept to one byte: 85 gives 255, the last that fits, and
    // 86 gives 258, which wraps to 2. The weights at offset 12 are just reordered.
    v.B(12, {10, 20, 30, 40}).B(16, {85, 86, 0, 1});
    const std::vector<uint8_t> p = Convert(7, v);
    // Third, second, first, fourth.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 20, p.begin() + 24), (std::vector<uint8_t>{0, 2, 255, 3}));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 24, p.end()), (std::vector<uint8_t>{30, 20, 10, 40}));
}

TEST(VertexConversion, SwayGrowsWithHeight)
{
    SourceVertex v(1);
    // The first two coordinates set the phases, 0 and 0.4 * 2.5 = 1, and the 4 in the expected
    // products equals the third coordinate. cos(1) * 2048 is about 1106.5, which must come out as
    // 1106.
    v.F(0, {0, 2.5f, 4});
    const std::vector<uint8_t> p = Convert(1, v);
    EXPECT_EQ(S16(p, 12), 2048);                                          // cos(0) * 512 * 4
    EXPECT_EQ(S16(p, 14), int16_t(std::cos(0.4f * 2.5f) * 512.0f * 4.0f)); // truncated
    // The uncovered bytes of NUVS are zero.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 20, p.end()), (std::vector<uint8_t>(4, 0)));
}

TEST(VertexConversion, PositionQuantization)
{
    const float aMin[3] = {-1, -2, -3}, aMax[3] = {1, 2, 3};
    const PositionQuantization q = ComputePositionQuantization(aMin, aMax);
    for (int i = 0; i < 3; ++i)
    {
        // The half extents are 1, 2 and 3. All three axes share the scale of the largest, and the
        // decode factor below is its inverse.
        EXPECT_FLOAT_EQ(q.afScale[i], 32767.0f / 3);
        EXPECT_FLOAT_EQ(q.afOffset[i], 0);
    }
    EXPECT_FLOAT_EQ(q.afDecode[3], 3.0f / 32767);
    SourceVertex v(11);
    v.F(0, {0, 0, 3});
    const std::vector<uint8_t> p = Convert(11, v, q.afScale, q.afOffset);
    EXPECT_EQ(S16(p, 0), 0);
    EXPECT_EQ(S16(p, 2), 0);
    EXPECT_EQ(S16(p, 4), 32767);
    EXPECT_EQ(S16(p, 6), 0);
    // An off-centre box: the centre moves into the offset.
    const float aMin2[3] = {10, 10, 10}, aMax2[3] = {12, 12, 12};
    // The centre is 11 and the half extent 1, so 12, 11 and 10 map to 32767, 0 and -32767.
    const PositionQuantization r = ComputePositionQuantization(aMin2, aMax2);
    SourceVertex w(11);
    w.F(0, {12, 11, 10});
    const std::vector<uint8_t> pw = Convert(11, w, r.afScale, r.afOffset);
    EXPECT_EQ(S16(pw, 0), 32767);
    EXPECT_EQ(S16(pw, 2), 0);
    EXPECT_EQ(S16(pw, 4), -32767);
    // A point box: nothing to scale.
    const PositionQuantization z = ComputePositionQuantization(aMin2, aMin2);
    // With a half extent of 0 both the scale and the decode factor are 0, instead of the result of
    // a division by zero.
    EXPECT_EQ(z.afScale[0], 0);
    EXPECT_EQ(z.afDecode[3], 0);
}

TEST(VertexConversion, NonFiniteInputGivesDefinedBytes)
{
    const float fInf = std::numeric_limits<float>::infinity();
    SourceVertex v(3);
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the converter
    // has to catch such values first. Infinity and NaN in the position and NaN in a texture
    // coordinate must all pack as 0.
    v.F(0, {fInf, std::numeric_limits<float>::quiet_NaN(), 1e30f}).F(12, {fInf, 0, 0}).F(48, {std::numeric_limits<float>::quiet_NaN(), 1e20f});
    const std::vector<uint8_t> p = Convert(3, v);
    EXPECT_EQ(S16(p, 0), 0);
    EXPECT_EQ(S16(p, 2), 0);
    EXPECT_EQ(S16(p, 8), 0);
}

TEST(VertexFormatDevice, EveryLayoutGetsThePerInstanceStream)
{
    RecordingRenderDevice device;
    g_pRenderDevice = &device;
    // Creation goes through the global device pointer, so that has to be set first.
    CreateVertexFormats();
    std::vector<std::string> aCreated;
    for (const std::string& s : device.TakeTrace())
        if (s.rfind("CreateVertexFormat", 0) == 0)
            aCreated.push_back(s);
    ASSERT_EQ(aCreated.size(), size_t(nVertexFormats));
    for (int32_t i = 0; i < nVertexFormats; ++i)
    {
        EXPECT_NE(GetVertexFormatHandle(i), -1);
        // With a null array GetVertexFormatElements just returns the count; the 1 added is the
        // per-instance element. The bracket and comma around the number keep 3 from matching 13.
        const std::string sCount = "(" + std::to_string(GetVertexFormatElements(i, nullptr) + 1) + ",";
        EXPECT_NE(aCreated[size_t(i)].find(sCount), std::string::npos) << aCreated[size_t(i)];
    }
    ReleaseVertexFormats();
    for (int32_t i = 0; i < nVertexFormats; ++i)
        EXPECT_EQ(GetVertexFormatHandle(i), -1);
    // The device is a local of this test, so the global must not keep pointing at it.
    g_pRenderDevice = nullptr;
}

} // namespace
} // namespace Vell
