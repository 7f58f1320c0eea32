#include "platform/d3dcompiler/plD3DCompiler.h"

namespace Plat {

// Linux has no Direct3D shader compiler.
ID3DCompiler* FindD3DCompiler()
{
    return nullptr;
}

} // namespace Plat
