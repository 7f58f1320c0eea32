// libjpeg reports errors through error_exit, which must not return: it jumps back into the
// function that started the work. Nothing with a destructor lives in those frames.
#include "Vell/assets/vaJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "Vell/assets/vaImage.h"

namespace Vell::Jpeg {

namespace {

struct Errors
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr) {}

// Data that ends before the image does is an error, not a warning: the decoder would make the
// rest of the image up (a few bytes could claim the largest image).
void Warning(j_common_ptr cinfo, int nLevel)
{
    if (nLevel < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        ErrorExit(cinfo);
}

void InitErrors(jpeg_common_struct& cinfo, Errors& errors)
{
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = &ErrorExit;
    errors.mgr.emit_message = &Warning;
    errors.mgr.output_message = &Quiet;
}

// Reads the header and sets the output colour space: grey stays grey, everything else becomes
// B G R A. False when the header is damaged or the image is too large.
bool StartHeader(jpeg_decompress_struct& cinfo, const uint8_t* pData, uint64_t uSize)
{
    jpeg_mem_src(&cinfo, pData, static_cast<unsigned long>(uSize));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(&cinfo);
    return IsDecodableImageSize(cinfo.output_width, cinfo.output_height);
}

} // namespace

namespace {

// With a destination, decodes an image of the expected size and channels into it; without one,
// only reads the header into the size and channels.
bool Decompress(const uint8_t* pData, uint64_t uSize, int32_t& nWidth, int32_t& nHeight, int32_t& nChannels,
                uint8_t* pDst, int32_t nPitch)
{
    jpeg_decompress_struct cinfo;
    Errors errors;
    InitErrors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), errors);
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    bool bOk = StartHeader(cinfo, pData, uSize);
    const int32_t nFound = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    if (bOk && !pDst)
    {
        nWidth = int32_t(cinfo.output_width);
        nHeight = int32_t(cinfo.output_height);
        nChannels = nFound;
    }
    else if (bOk)
    {
        bOk = int32_t(cinfo.output_width) == nWidth && int32_t(cinfo.output_height) == nHeight && nFound == nChannels;
        if (bOk)
        {
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height)
            {
                JSAMPROW row = pDst + ptrdiff_t(cinfo.output_scanline) * nPitch;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return bOk;
}

} // namespace

bool ReadInfo(const uint8_t* pData, uint64_t uSize, int32_t& nWidth, int32_t& nHeight, int32_t& nChannels)
{
    return Decompress(pData, uSize, nWidth, nHeight, nChannels, nullptr, 0);
}

bool Decode(const uint8_t* pData, uint64_t uSize, int32_t nWidth, int32_t nHeight, int32_t nChannels, uint8_t* pDst,
            int32_t nPitch)
{
    return pDst && Decompress(pData, uSize, nWidth, nHeight, nChannels, pDst, nPitch);
}

bool Encode(const uint8_t* pBgra, int64_t nPitch, int32_t nWidth, int32_t nHeight, int32_t nQuality,
            uint8_t*& pOut, uint64_t& uOutSize)
{
    jpeg_compress_struct cinfo;
    Errors errors;
    // libjpeg stores its growing output buffer here; the address escapes to it, so the value
    // lives in memory and is still current after an error's jump.
    unsigned char* pBuffer = nullptr;
    unsigned long uBuffer = 0;
    InitErrors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), errors);
    if (setjmp(errors.jump))
    {
        jpeg_destroy_compress(&cinfo);
        std::free(pBuffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &pBuffer, &uBuffer);
    cinfo.image_width = JDIMENSION(nWidth);
    cinfo.image_height = JDIMENSION(nHeight);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    // 4:2:0: luma at full resolution, both chroma planes at half in each direction.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    // Huffman tables fitted to the image: the second pass over the data.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = const_cast<uint8_t*>(pBgra + ptrdiff_t(cinfo.next_scanline) * nPitch);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    pOut = pBuffer;
    uOutSize = uBuffer;
    return true;
}

} // namespace Vell::Jpeg
