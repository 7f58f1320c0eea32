#include "platform/lighting/plLightFX.h"

#include <atomic>

namespace Plat {
namespace {

std::atomic<const LightFXTable*> g_pTestTable{nullptr};

} // namespace

const LightFXTable* LoadLightFX()
{
    // The vendor ships the library for Windows only.
    return g_pTestTable.load(std::memory_order_acquire);
}

void FreeLightFX(const LightFXTable*) {}

void SetLightFXTestTable(const LightFXTable* pTable)
{
    g_pTestTable.store(pTable, std::memory_order_release);
}

} // namespace Plat
