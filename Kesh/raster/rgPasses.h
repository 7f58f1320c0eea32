// Inside the raster folder: the element-wise passes behind the grid operations' dispatchers, one
// per operation, form and pair of packings, on cell buffers. Pairs of integer packings run the
// kernels of rgKernels.h; pairs with a Float32 side run four cells a step in single precision
// (rgFloat4.h's conversions). Buffers are grid buffers: room for whole groups of four cells,
// Float32 cells 16-byte aligned. A pass with a Float32 side may write the cells of its last group
// past the count in an Int8, Int16 or Float32 destination (a grid's spare room); no pass writes a
// UInt1 bit at or past the count, nor anything past its last group.
#pragma once

#include <cstdint>

namespace Kesh {

enum class EGridOp : int32_t
{
    Add,
    Sub,
    Mul,
    Div,
    Min,
    Max,
    AddNeg,     // number minus cell; number forms only
    AddMul,     // a + b x factor (GridAddMulParams); two-grid in place only
    Clamp,      // GridTwoParams; number forms only, as are the five below
    MulDiv,     // GridMulDivParams
    Replace,    // GridTwoParams
    Band,       // GridTwoParams
    Mask,       // GridMaskParams
    MaskValue,  // GridMaskValueParams
    // The one-grid operations (rgUnaryOps.cpp), number forms without a number:
    Negate,     // -x, no record; as Abs, PowZero and Square
    Abs,
    PowZero,
    Square,
    PowInt,     // the int32_t exponent
    PowFloat,   // the exponent as four floats
    MulAdd,     // GridMulAddParams, as MulAddDiv
    MulAddDiv,
    // The maps under a mask, in the two-grid forms (BinaryToNew, BinaryInPlace) with the mask as
    // the second grid; GridMulAddParams.
    MulAddMasked,
    MulAddDivMasked,
    Count,
};

enum class EGridForm : int32_t
{
    ScalarToNew,    // (record, source, -, destination): one packing
    ScalarInPlace,  // (record, -, -, cells)
    BinaryToNew,    // (-, a, b, destination): destination in a's packing
    BinaryInPlace,  // (record, -, b, a): the record only for AddMul and the masked maps
    ScaledToNew,    // (record, a, b, destination)
    ScaledInPlace,  // (record, -, b, a)
    Count,
};

// (record, first source, second source, destination, count); the unused ones are ignored.
using GridPassFn = void (*)(const void* pRecord, const void* pSrc1, const void* pSrc2, void* pDst, int32_t nCount);

// The pass of the operation and form for a destination (or the one grid) of packing nDst and a
// second grid of packing nSrc (not read by the number forms); null when the operation has no
// such form or a packing is outside 0..3.
GridPassFn GetGridPass(EGridOp op, EGridForm form, int32_t nDst, int32_t nSrc);
// The same for the one-grid operations (Negate on), which GetGridPass answers through it.
GridPassFn GetOneGridPass(EGridOp op, EGridForm form, int32_t nDst, int32_t nSrc);

} // namespace Kesh
