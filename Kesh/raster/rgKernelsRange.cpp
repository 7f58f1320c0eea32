// The kernels of minimum, maximum, number minus cell, scaled accumulation, the operations with
// one or two numbers (clamp, multiply-divide, replace, band, mask, mask value) and paint.
#include "raster/rgKernelLoops.h"

namespace Kesh {

// Binds the range, accumulation, replacement, masking and paint kernels to their rules and
// instantiates them. Minimum, maximum and number minus cell reuse the Plain and Value rules with
// another operation, while the others build a rule of their own from record fields. GridTwoParams
// serves clamp, replace and band, so what m_nFirst and m_nSecond mean depends on the rule that
// receives them. Rules with two fields are parenthesised because braces do not shield a comma from
// the preprocessor; rules with one field need no parentheses. The two paint forms share a record
// but not a rule: the pair form uses Paint, the value form Fill.
KESH_GRID_DEFINE_PAIR(GridMinKernel, GridOpParams, GridRules::Plain<OpMin>())
KESH_GRID_DEFINE_VALUE(GridMinValueKernel, GridOpParams, (GridRules::Value<OpMin, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_PAIR(GridMaxKernel, GridOpParams, GridRules::Plain<OpMax>())
KESH_GRID_DEFINE_VALUE(GridMaxValueKernel, GridOpParams, (GridRules::Value<OpMax, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_VALUE(GridAddNegValueKernel, GridOpParams, (GridRules::Value<OpAddNeg, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_PAIR(GridAddMulKernel, GridAddMulParams, GridRules::AddMul{pRecord->m_nFactor})

KESH_GRID_DEFINE_VALUE(GridClampValueKernel, GridTwoParams,
                       (GridRules::Clamp<Dst>(pRecord->m_nFirst, pRecord->m_nSecond)))
KESH_GRID_DEFINE_VALUE(GridMulDivValueKernel, GridMulDivParams, (GridRules::MulDiv{pRecord->m_nMul, pRecord->m_nDiv}))
KESH_GRID_DEFINE_VALUE(GridReplaceValueKernel, GridTwoParams,
                       (GridRules::Replace{pRecord->m_nFirst, pRecord->m_nSecond}))
KESH_GRID_DEFINE_VALUE(GridBandValueKernel, GridTwoParams, (GridRules::Band{pRecord->m_nFirst, pRecord->m_nSecond}))
KESH_GRID_DEFINE_VALUE(GridMaskValueKernel, GridMaskParams, (GridRules::Mask{pRecord->m_nFirst, pRecord->m_nSecond}))
KESH_GRID_DEFINE_VALUE(GridMaskValueValueKernel, GridMaskValueParams, GridRules::MaskValue{pRecord->m_nValue})

KESH_GRID_DEFINE_PAIR(GridPaintKernel, GridPaintParams, GridRules::Paint{pRecord->m_nValue})
KESH_GRID_DEFINE_VALUE(GridPaintValueKernel, GridPaintParams, GridRules::Fill{pRecord->m_nValue})

KESH_GRID_INSTANTIATE_PAIR(GridMinKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridMinValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridMaxKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridMaxValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridAddNegValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridAddMulKernel, GridAddMulParams)
KESH_GRID_INSTANTIATE_VALUE(GridClampValueKernel, GridTwoParams)
KESH_GRID_INSTANTIATE_VALUE(GridMulDivValueKernel, GridMulDivParams)
KESH_GRID_INSTANTIATE_VALUE(GridReplaceValueKernel, GridTwoParams)
KESH_GRID_INSTANTIATE_VALUE(GridBandValueKernel, GridTwoParams)
KESH_GRID_INSTANTIATE_VALUE(GridMaskValueKernel, GridMaskParams)
KESH_GRID_INSTANTIATE_VALUE(GridMaskValueValueKernel, GridMaskValueParams)
KESH_GRID_INSTANTIATE_PAIR(GridPaintKernel, GridPaintParams)
KESH_GRID_INSTANTIATE_VALUE(GridPaintValueKernel, GridPaintParams)

} // namespace Kesh
