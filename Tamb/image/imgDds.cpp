/*
 * Translates between DDS pixel-format descriptions, DXGI format numbers and integer pixel-format
 * ids, and moves DDS headers between raw bytes and structures. One small table serves both DXGI
 * directions, while DDS descriptions are told apart by their flags, bit counts and channel masks.
 * The cube writer builds on these: it checks its arguments, sizes the block for the whole file,
 * has the headers written, then streams the levels behind them. Failures come back as false, -1 or
 * an error text, depending on the function.
 */
#include "Tamb/image/imgDds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace Tamb {

namespace {

// Puts the first character in the lowest byte, as a little-endian read of the file gives it: D, X,
// T, 1 make 0x31545844. The uint8_t casts keep a negative char from spreading its sign into the
// upper bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

struct TDxgiPair
{
    uint32_t uDxgi;
    int32_t nFormat;
};

// No number repeats in either column, so a lookup one way is undone by a lookup the other way.
constexpr TDxgiPair s_aDxgi[] = {{10, 21}, {26, 15}, {95, 38}, {96, 39}, {98, 40}};

} // namespace

int32_t DdsPixelFormatToId(const TDdsPixelFormat& pf)
{
    // The four-character code is tested first and settles the answer alone; masks and bit count
    // are then ignored, and an unknown code gives -1.
    if (pf.m_uFlags & uDdpfFourCC)
    {
        switch (pf.m_uFourCC)
        {
        case 113: return 21;
        case uDdsDx10: return 47;
        case FourCC('A', 'T', 'I', '1'):
        case FourCC('B', 'C', '4', 'U'): return 41;
        case FourCC('D', 'X', 'T', '1'): return 0;
        case FourCC('A', 'T', 'I', '2'):
        case FourCC('B', 'C', '5', 'U'): return 42;
        case FourCC('D', 'X', 'T', '3'): return 1;
        case FourCC('D', 'X', 'T', '5'): return 2;
        default: return -1;
        }
    }
    if (pf.m_uFlags & uDdpfRgb)
    {
        const bool bAlpha = pf.m_uFlags & uDdpfAlphaPixels;
        switch (pf.m_uBitCount)
        {
        case 32:
            // Without alpha, the channel in the low byte tells the two byte orders apart.
            if (!bAlpha)
                return pf.m_uRMask == 0xFF ? 13 : pf.m_uBMask == 0xFF ? 9 : -1;
            // A blue mask of 0x3FF marks a ten-bit channel, not another byte order.
            return pf.m_uRMask == 0xFF ? 14 : pf.m_uBMask == 0xFF ? 3 : pf.m_uBMask == 0x3FF ? 8 : -1;
        case 16:
            // The alpha mask separates one alpha bit (0x8000) from four (0xF000).
            if (bAlpha)
                return pf.m_uAMask == 0x8000 ? 5 : pf.m_uAMask == 0xF000 ? 7 : -1;
            // Five green bits (0x3E0) or six (0x7E0) tell the two layouts apart.
            return pf.m_uGMask == 0x3E0 ? 6 : pf.m_uGMask == 0x7E0 ? 4 : -1;
        case 24: return 10;
        default: return -1;
        }
    }
    return pf.m_uBitCount == 8 ? 11 : -1;
}

int32_t DxgiToPixelFormat(uint32_t uDxgi)
{
    for (const TDxgiPair& p : s_aDxgi)
        if (p.uDxgi == uDxgi)
            return p.nFormat;
    return -1;
}

// Leaves uDxgi untouched when it fails.
ErrorText PixelFormatToDxgi(int32_t nFormat, uint32_t& uDxgi)
{
    for (const TDxgiPair& p : s_aDxgi)
        if (p.nFormat == nFormat)
        {
            uDxgi = p.uDxgi;
            return nullptr;
        }
    return ReturnError(errUnsupportedFormat, "pixel format %d has no DXGI format", nFormat);
}

// The length test covers the magic and the header, 4 + 124 bytes. When only the size word is
// wrong, out has already been overwritten although the answer is false.
bool ReadDdsHeader(const void* pBytes, uint64_t uLength, TDdsHeader& out)
{
    if (!pBytes || uLength < uDdsDataStart)
        return false;
    std::memcpy(&out, static_cast<const uint8_t*>(pBytes) + 4, sizeof(out));
    return out.m_uSize == uDdsHeaderSize;
}

// Does not look at whether the header names "DX10", so the caller has to: in a file without the
// extension these 20 bytes are already pixels.
bool ReadDx10Header(const void* pBytes, uint64_t uLength, TDx10Header& out)
{
    if (!pBytes || uLength < uDdsDx10DataStart)
        return false;
    std::memcpy(&out, static_cast<const uint8_t*>(pBytes) + uDdsDataStart, sizeof(out));
    return true;
}

bool WriteDdsHeader(const TDdsHeader& header, const TDx10Header& extension, IBlock& target)
{
    if (header.m_uSize != uDdsHeaderSize || header.m_PixelFormat.m_uSize != 32 ||
        header.m_PixelFormat.m_uFourCC != uDdsDx10)
        return false;
    // Only grows the block, so one already sized for a whole file keeps its size.
    if (target.GetSize() < uDdsDx10DataStart && target.SetSize(uDdsDx10DataStart))
        return false;
    return !target.Write(0, &uDdsMagic, 4) && !target.Write(4, &header, sizeof(header)) &&
           !target.Write(uDdsDataStart, &extension, sizeof(extension));
}

// Levels are checked for null only when their turn comes, so an error there leaves the block with
// its headers and the earlier levels written.
ErrorText WriteFloatCubeDds(BlockPtr target, int32_t nSize, int32_t nMips, int32_t nFaces, int32_t nFormat,
                            const void* const* ppLevels, const int32_t* pPitches)
{
    if (!target)
        return ReturnError(errInvalidParameter, "no target");
    // 0 stands for a format that cannot be written.
    const uint32_t uPixelBytes = nFormat == 15 ? 4 : nFormat == 21 ? 8 : 0;
    if (!uPixelBytes)
        return ReturnError(errUnsupportedFormatLower, "format %d", nFormat);
    if (nSize <= 0 || nFaces <= 0 || nFaces > 6 || nMips < 0 || !ppLevels || !pPitches)
        return ReturnError(errInvalidParameter, "size %d, faces %d, mips %d", nSize, nFaces, nMips);
    // Size 256 gives 9 levels, 256 down to 1.
    const int32_t nChain = std::bit_width(uint32_t(nSize)); // floor(log2(s)) + 1
    if (nMips == 0)
        nMips = nChain;
    // Readers take at most 16 levels, and no more than the chain has.
    if (nMips > nChain || nMips > 16)
        return ReturnError(errInvalidParameter, "%d mips of size %d", nMips, nSize);

    const uint64_t uSide = uint64_t(nSize);
    uint64_t uFaceBytes = 0;
    // Each level takes a quarter of the bytes before it: size 4 in format 15 with 3 mips needs 64
    // + 16 + 4 = 84 bytes a face, so six faces make a block of 148 + 504 = 652.
    for (int32_t j = 0; j < nMips; ++j)
        uFaceBytes += std::max<uint64_t>(uPixelBytes, uSide * uSide * uPixelBytes >> (2 * j));
    if (ErrorText e = target->SetSize(uDdsDx10DataStart + uint64_t(nFaces) * uFaceBytes))
        return e;

    TDdsHeader header{};
    header.m_uSize = uDdsHeaderSize;
    // Contains uDdsdMipMapCount (0x20000), which makes the mip count below count.
    header.m_uFlags = 0x2100F;
    header.m_uHeight = header.m_uWidth = uint32_t(nSize);
    header.m_uPitchOrLinearSize = uint32_t(nSize) * uPixelBytes;
    header.m_uDepth = 1;
    header.m_uMipCount = uint32_t(nMips);
    header.m_PixelFormat.m_uSize = 32;
    header.m_PixelFormat.m_uFlags = uDdpfFourCC;
    header.m_PixelFormat.m_uFourCC = uDdsDx10;
    header.m_uCaps = 0x401008;
    header.m_uCaps2 = nFaces >= 2 ? 0xFE00 : 0;
    TDx10Header extension{};
    // The result can be dropped because only ids 15 and 21 get this far, and the table holds both.
    PixelFormatToDxgi(nFormat, extension.m_uDxgiFormat);
    extension.m_uResourceDimension = uDx10Texture2D;
    extension.m_uMiscFlags = uDx10MiscCube;
    extension.m_uArraySize = 1;
    if (!WriteDdsHeader(header, extension, *target))
        return ReturnError(errBlockError, "DDS header");

    // Levels follow each other at their own sizes, faces outer and mips inner, as the readers
    // walk them.
    uint64_t uOffset = uDdsDx10DataStart;
    for (int32_t k = 0; k < nFaces; ++k)
        for (int32_t j = 0; j < nMips; ++j)
        {
            // With 3 mips, face 1 mip 2 is entry 5.
            const int32_t nLevel = k * nMips + j;
            const uint64_t w = std::max<uint64_t>(1, uSide >> j);
            const uint64_t u = w * uPixelBytes;
            const uint8_t* pSrc = static_cast<const uint8_t*>(ppLevels[nLevel]);
            if (!pSrc)
                return ReturnError(errInvalidParameter, "no data for face %d mip %d", k, j);
            // Widening through int64_t turns a negative pitch into a huge value that cannot equal
            // u, so such levels take the row loop, which then steps backwards through the source.
            if (uint64_t(int64_t(pPitches[nLevel])) == u)
            {
                if (ErrorText e = target->Write(uOffset, pSrc, w * u))
                    return e;
            }
            else
                for (uint64_t y = 0; y < w; ++y)
                    if (ErrorText e = target->Write(uOffset + y * u, pSrc + ptrdiff_t(y) * pPitches[nLevel], u))
                        return e;
            uOffset += w * u;
        }
    return nullptr;
}

} // namespace Tamb
