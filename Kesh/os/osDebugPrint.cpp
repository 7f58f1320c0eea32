#include "os/osDebugPrint.h"

namespace Kesh {

void DebugPrint(const char*, ...)
{
}

} // namespace Kesh
