/*
 * Shares one renderer pointer between threads: the release store pairs with the acquire load, so
 * setup stays visible.
 */
#include "Kesh/session/sesRenderer.h"

#include <atomic>

namespace Kesh {

namespace {
std::atomic<IRenderer*> s_pRenderer{nullptr};
}

IRenderer* GetRenderer()
{
    return s_pRenderer.load(std::memory_order_acquire);
}

void SetRenderer(IRenderer* pRenderer)
{
    s_pRenderer.store(pRenderer, std::memory_order_release);
}

} // namespace Kesh
