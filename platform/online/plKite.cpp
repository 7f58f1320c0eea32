#include "platform/online/plKite.h"

namespace Plat {

namespace {
// No publisher library exists for Linux.
const KiteApi* s_pKiteApi = nullptr;
} // namespace

const KiteApi* GetKiteApi()
{
    return s_pKiteApi;
}

void SetKiteApi(const KiteApi* pApi)
{
    s_pKiteApi = pApi;
}

} // namespace Plat
