// The kernels of addition, subtraction, multiplication and division, every form and pair.
#include "raster/rgKernelLoops.h"

namespace Kesh {

// Binds twelve kernel names to the rule that does their work, then instantiates them. A plain pair
// rule takes nothing from the record, a scaled rule is handed the record pointer, and a value rule
// reads m_nValue alone and also depends on Dst. Dst and pRecord are names that the defining macros
// have to supply. The value rules stand in parentheses because the comma in their template
// arguments would otherwise split the macro argument. The kernel name and record type in a
// KESH_GRID_INSTANTIATE line have to match those in its KESH_GRID_DEFINE line, and the PAIR or
// VALUE form has to match too.
KESH_GRID_DEFINE_PAIR(GridAddKernel, GridOpParams, GridRules::Plain<OpAdd>())
KESH_GRID_DEFINE_PAIR(GridAddScaledKernel, GridOpParams, GridRules::Scaled<OpAdd>(pRecord))
KESH_GRID_DEFINE_VALUE(GridAddValueKernel, GridOpParams, (GridRules::Value<OpAdd, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_PAIR(GridSubKernel, GridOpParams, GridRules::Plain<OpSub>())
KESH_GRID_DEFINE_PAIR(GridSubScaledKernel, GridOpParams, GridRules::Scaled<OpSub>(pRecord))
KESH_GRID_DEFINE_VALUE(GridSubValueKernel, GridOpParams, (GridRules::Value<OpSub, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_PAIR(GridMulKernel, GridOpParams, GridRules::Plain<OpMul>())
KESH_GRID_DEFINE_PAIR(GridMulScaledKernel, GridOpParams, GridRules::Scaled<OpMul>(pRecord))
KESH_GRID_DEFINE_VALUE(GridMulValueKernel, GridOpParams, (GridRules::Value<OpMul, Dst>(pRecord->m_nValue)))
KESH_GRID_DEFINE_PAIR(GridDivKernel, GridOpParams, GridRules::Plain<OpDiv>())
KESH_GRID_DEFINE_PAIR(GridDivScaledKernel, GridOpParams, GridRules::Scaled<OpDiv>(pRecord))
KESH_GRID_DEFINE_VALUE(GridDivValueKernel, GridOpParams, (GridRules::Value<OpDiv, Dst>(pRecord->m_nValue)))

KESH_GRID_INSTANTIATE_PAIR(GridAddKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridAddScaledKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridAddValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridSubKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridSubScaledKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridSubValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulScaledKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridMulValueKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridDivKernel, GridOpParams)
KESH_GRID_INSTANTIATE_PAIR(GridDivScaledKernel, GridOpParams)
KESH_GRID_INSTANTIATE_VALUE(GridDivValueKernel, GridOpParams)

} // namespace Kesh
