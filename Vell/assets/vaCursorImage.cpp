/*
 * Turns an image file into a mouse cursor whose hot spot comes from a second image or from the
 * picture itself. LoadCursorFromImageFile reads the file into memory, and DecodeCursorImage picks
 * a decoder by the leading bytes, not the extension. The decoders deliver tightly packed 32-bit
 * pixels with alpha in the top byte, then red, green and blue, and refuse sides above
 * nMaxCursorImageSide. FindHotSpot then averages the positions of the coloured pixels.
 */
#include "assets/vaCursorImage.h"

#include <strings.h>

#include <climits>
#include <cstring>

#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"

namespace Vell {

namespace {

// Assembling single bytes works at unaligned offsets and on any byte order. The caller must have
// checked that four bytes are there.
uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One channel of a DDS pixel under its mask, scaled to 8 bits.
uint32_t Channel(uint32_t uPixel, uint32_t uMask, uint32_t uDefault)
{
    // A channel without a mask takes the default: 255 makes alpha opaque, 0 leaves a colour dark.
    // The test also keeps zero away from __builtin_ctz, whose result is undefined for it.
    if (!uMask)
        return uDefault;
    const int nShift = __builtin_ctz(uMask);
    const uint32_t uMax = uMask >> nShift;
    // Half the maximum is added so the division rounds to nearest. Mask 0xF800 has a maximum of
    // 31, and a field of 16 gives (16 * 255 + 15) / 31 = 132.
    return uint32_t((uint64_t((uPixel & uMask) >> nShift) * 255 + uMax / 2) / uMax);
}

// Uncompressed 32-bit DDS files only; compressed ones are left to the full texture readers.
bool DecodeDds(const uint8_t* p, size_t n, CursorImage& out)
{
    constexpr size_t nHeader = 4 + 124;
    if (n < nHeader || ReadLE32(p + 4) != 124)
        return false;
    const uint32_t uHeight = ReadLE32(p + 12);
    const uint32_t uWidth = ReadLE32(p + 16);
    const uint8_t* pf = p + 4 + 72; // the pixel format record
    const uint32_t uFlags = ReadLE32(pf + 4);
    const uint32_t uBits = ReadLE32(pf + 12);
    constexpr uint32_t uDdpfRgb = 0x40, uDdpfAlphaPixels = 0x1, uDdpfFourCC = 0x4;
    if ((uFlags & uDdpfFourCC) || !(uFlags & uDdpfRgb) || uBits != 32)
        return false;
    if (uWidth == 0 || uHeight == 0 || uWidth > uint32_t(nMaxCursorImageSide) || uHeight > uint32_t(nMaxCursorImageSide))
        return false;
    const size_t nPixels = size_t(uWidth) * uHeight;
    // Dividing the bytes left avoids a product that could overflow. Data beyond the first image,
    // such as smaller mip levels, is ignored.
    if ((n - nHeader) / 4 < nPixels)
        return false;
    const uint32_t uR = ReadLE32(pf + 16), uG = ReadLE32(pf + 20), uB = ReadLE32(pf + 24);
    // The alpha mask counts only when the flag says the pixels carry alpha; otherwise the image is
    // opaque.
    const uint32_t uA = (uFlags & uDdpfAlphaPixels) ? ReadLE32(pf + 28) : 0;
    out.nWidth = int32_t(uWidth);
    out.nHeight = int32_t(uHeight);
    out.aPixels.resize(nPixels);
    for (size_t i = 0; i < nPixels; ++i)
    {
        const uint32_t v = ReadLE32(p + nHeader + 4 * i);
        out.aPixels[i] = Channel(v, uA, 255) << 24 | Channel(v, uR, 0) << 16 | Channel(v, uG, 0) << 8 | Channel(v, uB, 0);
    }
    return true;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back here.
struct JpegErrors
{
    // Must stay the first member: JpegErrorExit gets a pointer to it and casts that to the whole
    // struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void JpegQuiet(j_common_ptr) {}

// Reads the header (bRead false) or the whole image into rgb, which must hold w x h x 3 bytes.
// Nothing with a destructor lives in this frame, since an error leaves it by a long jump.
bool RunJpegDecoder(const uint8_t* pData, size_t nSize, bool bRead, uint8_t* pRgb, int32_t& w, int32_t& h)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = &JpegErrorExit;
    errors.mgr.output_message = &JpegQuiet;
    // Set before the first decoder call that can fail, as the error handler jumps here. Destroying
    // the decoder on this path frees what libjpeg had allocated up to the error.
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, pData, static_cast<unsigned long>(nSize));
    bool bOk = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    if (bOk)
    {
        // Must come after the header is read, which sets a default colour space, and before the
        // dimensions are computed. It makes a greyscale file deliver three components as well.
        cinfo.out_color_space = JCS_RGB;
        jpeg_calc_output_dimensions(&cinfo);
        bOk = cinfo.output_components == 3 && cinfo.output_width > 0 && cinfo.output_height > 0 &&
              cinfo.output_width <= unsigned(nMaxCursorImageSide) && cinfo.output_height <= unsigned(nMaxCursorImageSide);
    }
    if (bOk && !bRead)
    {
        w = int32_t(cinfo.output_width);
        h = int32_t(cinfo.output_height);
    }
    if (bOk && bRead)
    {
        // The caller sized the buffer from the first pass, so the second must find the same
        // dimensions before it writes a row.
        bOk = int32_t(cinfo.output_width) == w && int32_t(cinfo.output_height) == h;
        if (bOk)
        {
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height)
            {
                // jpeg_read_scanlines advances output_scanline, so the row address is computed
                // anew on each turn.
                JSAMPROW row = pRgb + size_t(cinfo.output_scanline) * size_t(w) * 3;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return bOk;
}

// Decodes in two passes: the first only learns the size, the second fills the buffer allocated in
// between.
bool DecodeJpeg(const uint8_t* pData, size_t nSize, CursorImage& out)
{
    int32_t w = 0, h = 0;
    if (!RunJpegDecoder(pData, nSize, false, nullptr, w, h))
        return false;
    // Allocated here, outside the frame the decoder may jump out of.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (!RunJpegDecoder(pData, nSize, true, rgb.data(), w, h))
        return false;
    out.nWidth = w;
    out.nHeight = h;
    out.aPixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.aPixels.size(); ++i)
        out.aPixels[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | uint32_t(rgb[3 * i + 2]);
    return true;
}

bool ReadWholeFile(const char* szPath, std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr pFile;
    if (FS::Open(pFile, szPath, FS::OpenRead | FS::OpenShareRead) || !pFile)
        return false;
    // Checked before the resize, so an oversized file costs no memory; an empty file counts as a
    // failure.
    const uint64_t uSize = pFile->GetSize();
    if (uSize == 0 || uSize > nMaxCursorFileBytes)
        return false;
    bytes.resize(size_t(uSize));
    return !pFile->Read(0, bytes.data(), uSize);
}

bool EndsWithNoCase(const std::string& s, const char* szEnd)
{
    const size_t n = std::strlen(szEnd);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, szEnd) == 0;
}

} // namespace

bool DecodeCursorImage(const uint8_t* pData, size_t nSize, CursorImage& out)
{
    // Cleared first, so each failure leaves the caller an empty image and not the previous one.
    out = CursorImage();
    if (!pData || nSize < 4)
        return false;
    if (std::memcmp(pData, "DDS ", 4) == 0)
        return DecodeDds(pData, nSize, out);
    if (pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF)
        return DecodeJpeg(pData, nSize, out);
    // stb_image takes the length as an int, and a larger size would not survive the cast.
    if (nSize > size_t(INT_MAX))
        return false;
    int w = 0, h = 0, nComp = 0;
    // The 4 asks for RGBA whatever the file holds; nComp only receives the file's own channel
    // count.
    unsigned char* pRgba = stbi_load_from_memory(pData, int(nSize), &w, &h, &nComp, 4);
    if (!pRgba)
        return false;
    if (w <= 0 || h <= 0 || w > nMaxCursorImageSide || h > nMaxCursorImageSide)
    {
        stbi_image_free(pRgba);
        return false;
    }
    out.nWidth = w;
    out.nHeight = h;
    out.aPixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.aPixels.size(); ++i)
    {
        const unsigned char* c = pRgba + 4 * i;
        // Bytes 10, 20, 30, FF (hexadecimal) in R, G, B, A order become 0xFF102030.
        out.aPixels[i] = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
    }
    stbi_image_free(pRgba);
    return true;
}

// The hot spot is the average position of all pixels that are not black, whatever their alpha.
// Pixels at (3, 4) and (4, 4) give x = 7 / 2 = 3 and y = 4; an image without coloured pixels gives
// (0, 0).
void FindHotSpot(const CursorImage& companion, int32_t& nX, int32_t& nY)
{
    int64_t nSumX = 0, nSumY = 0, nCount = 0;
    for (int32_t y = 0; y < companion.nHeight; ++y)
        for (int32_t x = 0; x < companion.nWidth; ++x)
            if (companion.aPixels[size_t(y) * size_t(companion.nWidth) + size_t(x)] & 0x00FFFFFFu)
            {
                nSumX += x;
                nSumY += y;
                ++nCount;
            }
    nX = nCount ? int32_t(nSumX / nCount) : 0;
    nY = nCount ? int32_t(nSumY / nCount) : 0;
}

// Turns "arrow.tga" into "arrow.hotspot". Other extensions come back unchanged, which tells
// LoadCursorFromImageFile that there is no companion.
std::string HotSpotPath(const char* szPath)
{
    std::string s = szPath ? szPath : "";
    if (EndsWithNoCase(s, ".tga") || EndsWithNoCase(s, ".dds"))
        s.replace(s.size() - 4, 4, ".hotspot");
    return s;
}

Plat::CursorHandle LoadCursorFromImageFile(const char* szPath)
{
    std::vector<uint8_t> bytes;
    CursorImage image;
    if (!szPath || !ReadWholeFile(szPath, bytes) || !DecodeCursorImage(bytes.data(), bytes.size(), image))
        return nullptr;
    int32_t nHotX = 0, nHotY = 0;
    const std::string sCompanion = HotSpotPath(szPath);
    CursorImage companion;
    // A companion that cannot be read or decoded is not an error: the cursor is still made, with
    // its hot spot at the top left. Reusing bytes is fine because the main image is already
    // decoded.
    if (sCompanion == szPath)
        FindHotSpot(image, nHotX, nHotY);
    else if (ReadWholeFile(sCompanion.c_str(), bytes) && DecodeCursorImage(bytes.data(), bytes.size(), companion))
        FindHotSpot(companion, nHotX, nHotY);
    return Tamb::CreateCursorFromPixels(nHotX, nHotY, image.nWidth, image.nHeight, image.nWidth * 4, image.aPixels.data());
}

} // namespace Vell
