// The image decoders of stb_image that cursor files use, compiled once. JPEG files go to
// libjpeg-turbo instead (vaCursorImage.cpp): the JPEG decoder of this stb_image release is not
// safe on damaged files.
#include <cstddef>
#include <cstdlib>

namespace {

// A damaged file may declare sizes far beyond its own length (a PNG data chunk "of 1 GiB"),
// which the decoder would allocate before reading: no buffer of a cursor image needs more.
constexpr size_t nMaxStbAllocation = size_t(128) << 20;

void* StbMalloc(size_t n)
{
    return n <= nMaxStbAllocation ? std::malloc(n) : nullptr;
}

void* StbRealloc(void* p, size_t n)
{
    return n <= nMaxStbAllocation ? std::realloc(p, n) : nullptr;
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
#define STBI_MAX_DIMENSIONS 1024 // Vell::nMaxCursorImageSide
#include <stb/stb_image.h>
