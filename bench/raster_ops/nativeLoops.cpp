/*
 * Element-wise arithmetic over flat arrays of 8-bit, 16-bit and float cells, written as plain
 * loops the compiler can vectorise. Apart from the in-place add, each operation takes a fresh
 * 64-byte-aligned block, fills it in one pass and hands it to the caller, who releases it with
 * FreeCells. Integer results wrap to the cell's width rather than saturate. No state is kept
 * between calls.
 */
#include "nativeLoops.h"

#include <cstdlib>

namespace native {

// The size is rounded up to whole 64-byte blocks, as aligned_alloc may require a multiple of the
// alignment: 100 bytes become 128.
void* NewCells(size_t nBytes) { return std::aligned_alloc(64, (nBytes + 63) / 64 * 64); }
void FreeCells(void* p) { std::free(p); }

namespace {

// The cells come back uninitialised, so a caller must write all n of them.
template <class T>
T* New(size_t n)
{
    return static_cast<T*>(NewCells(n * sizeof(T)));
}

// The low bits of the 32-bit result, as the grids store it.
inline int16_t Low16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Wraps modulo 256: 100 + 100 = 200 is stored as -56.
inline int8_t Low8(int32_t v) { return int8_t(uint8_t(uint32_t(v))); }

} // namespace

int16_t* AddI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low16(a[i] + b[i]);
    return d;
}
int8_t* AddI8(const int8_t* a, const int8_t* b, size_t n)
{
    int8_t* d = New<int8_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low8(a[i] + b[i]);
    return d;
}
int16_t* SubI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low16(a[i] - b[i]);
    return d;
}
int8_t* SubI8(const int8_t* a, const int8_t* b, size_t n)
{
    int8_t* d = New<int8_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low8(a[i] - b[i]);
    return d;
}
// v may be any 32-bit value, so the sum is taken unsigned, where overflow wraps instead of being
// undefined; the low bits are the same either way.
int16_t* AddValueI16(const int16_t* a, int32_t v, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low16(int32_t(uint32_t(a[i]) + uint32_t(v)));
    return d;
}
int8_t* AddValueI8(const int8_t* a, int32_t v, size_t n)
{
    int8_t* d = New<int8_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low8(int32_t(uint32_t(a[i]) + uint32_t(v)));
    return d;
}
// Allocates nothing; a keeps its owner, and b may be the same array.
void AddI16_i(int16_t* a, const int16_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        a[i] = Low16(a[i] + b[i]);
}
int16_t* MinI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] < b[i] ? a[i] : b[i];
    return d;
}
int16_t* MaxI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] > b[i] ? a[i] : b[i];
    return d;
}
int8_t* MinI8(const int8_t* a, const int8_t* b, size_t n)
{
    int8_t* d = New<int8_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] < b[i] ? a[i] : b[i];
    return d;
}
int8_t* MaxI8(const int8_t* a, const int8_t* b, size_t n)
{
    int8_t* d = New<int8_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] > b[i] ? a[i] : b[i];
    return d;
}
// The widest product, -32768 * -32768 = 2^30, fits in 32 bits before the cut; 300 * 300 = 90000 is
// stored as 24464.
int16_t* MulI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low16(int32_t(a[i]) * b[i]);
    return d;
}
// A zero divisor gives 0; -32768 / -1 keeps the low 16 bits of 32768.
int16_t* DivI16(const int16_t* a, const int16_t* b, size_t n)
{
    int16_t* d = New<int16_t>(n);
    // The quotient truncates toward zero: -7 / 2 gives -3.
    for (size_t i = 0; i < n; ++i)
        d[i] = b[i] == 0 ? 0 : Low16(int32_t(a[i]) / b[i]);
    return d;
}
// Comparison is in 32 bits and lo is tested first. A chosen bound beyond the 16-bit range is
// wrapped on storing.
int16_t* ClampI16(const int16_t* a, int32_t lo, int32_t hi, size_t n)
{
    int16_t* d = New<int16_t>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = Low16(a[i] < lo ? lo : a[i] > hi ? hi : a[i]);
    return d;
}
float* AddF32(const float* a, const float* b, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] + b[i];
    return d;
}
float* MulF32(const float* a, const float* b, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * b[i];
    return d;
}
// Multiplying by the rounded reciprocal rounds twice, so the last bit can differ from a direct
// division.
float* DivF32(const float* a, const float* b, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * (1.0f / b[i]);
    return d;
}
float* AddValueF32(const float* a, float v, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] + v;
    return d;
}
float* MulValueF32(const float* a, float v, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * v;
    return d;
}
float* DivValueF32(const float* a, float v, size_t n)
{
    float* d = New<float>(n);
    // Taken once for the whole array, with the same two roundings as DivF32.
    const float r = 1.0f / v;
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * r;
    return d;
}
// The processor's order: the larger of lo and x (x where either is NaN), then the smaller with hi.
float* ClampF32(const float* a, float lo, float hi, size_t n)
{
    float* d = New<float>(n);
    for (size_t i = 0; i < n; ++i)
    {
        const float t = lo > a[i] ? lo : a[i];
        // A NaN cell ends as hi, since both comparisons fail; lo above hi also gives hi.
        d[i] = t < hi ? t : hi;
    }
    return d;
}
// The length here is in bytes, not cells.
uint8_t* OrBits(const uint8_t* a, const uint8_t* b, size_t nBytes)
{
    uint8_t* d = New<uint8_t>(nBytes);
    for (size_t i = 0; i < nBytes; ++i)
        d[i] = uint8_t(a[i] | b[i]);
    return d;
}

} // namespace native
