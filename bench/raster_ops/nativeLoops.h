// The element-wise rules as plain loops, the peer the compiler vectorises for the processor it
// runs on (-O2 -march=native). Each writes into new memory, as the engine's new-grid forms do;
// the _i forms write into a.
#pragma once

#include <cstddef>
#include <cstdint>

namespace native {

void* NewCells(size_t nBytes);
void FreeCells(void* p);

int16_t* AddI16(const int16_t* a, const int16_t* b, size_t n);
int8_t* AddI8(const int8_t* a, const int8_t* b, size_t n);
int16_t* SubI16(const int16_t* a, const int16_t* b, size_t n);
int8_t* SubI8(const int8_t* a, const int8_t* b, size_t n);
int16_t* AddValueI16(const int16_t* a, int32_t v, size_t n);
int8_t* AddValueI8(const int8_t* a, int32_t v, size_t n);
void AddI16_i(int16_t* a, const int16_t* b, size_t n);
int16_t* MinI16(const int16_t* a, const int16_t* b, size_t n);
int16_t* MaxI16(const int16_t* a, const int16_t* b, size_t n);
int8_t* MinI8(const int8_t* a, const int8_t* b, size_t n);
int8_t* MaxI8(const int8_t* a, const int8_t* b, size_t n);
int16_t* MulI16(const int16_t* a, const int16_t* b, size_t n);
int16_t* DivI16(const int16_t* a, const int16_t* b, size_t n);
int16_t* ClampI16(const int16_t* a, int32_t lo, int32_t hi, size_t n);
float* AddF32(const float* a, const float* b, size_t n);
float* MulF32(const float* a, const float* b, size_t n);
float* DivF32(const float* a, const float* b, size_t n);
float* AddValueF32(const float* a, float v, size_t n);
float* MulValueF32(const float* a, float v, size_t n);
float* DivValueF32(const float* a, float v, size_t n);
float* ClampF32(const float* a, float lo, float hi, size_t n);
uint8_t* OrBits(const uint8_t* a, const uint8_t* b, size_t nBytes);

} // namespace native
