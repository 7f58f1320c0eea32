// The decoders of stb_image the generic image reader uses (PNG, BMP, TGA), compiled once. JPEG
// goes to libjpeg-turbo instead (vaJpeg.cpp): the JPEG decoder of this stb_image release is not
// safe on damaged files. Where a damaged file lacks what the decoder reads (short rows, palette
// entries a pixel names), it would take whatever its buffers and locals held: buffers come
// zeroed, and this file is compiled with zeroed locals (CheckImageData refuses short files first).
#include <cstddef>
#include <cstdlib>

#include "Vell/assets/vaImage.h"

namespace {

// A damaged file may declare sizes far beyond its own length (a PNG data chunk "of 1 GiB"),
// which the decoder would allocate before reading: no buffer of an accepted image needs more.
void* StbMalloc(size_t n)
{
    return n <= Vell::uMaxDecodedImageBytes ? std::calloc(1, n) : nullptr;
}

void* StbRealloc(void* p, size_t n)
{
    return n <= Vell::uMaxDecodedImageBytes ? std::realloc(p, n) : nullptr;
}

} // namespace

#define STBI_MALLOC(n) StbMalloc(n)
#define STBI_REALLOC(p, n) StbRealloc(p, n)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 16384 // Vell::nMaxDecodedImageSide
#include <stb/stb_image.h>
