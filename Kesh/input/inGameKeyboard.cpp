#include "input/inGameKeyboard.h"

#include "input/inWindow.h"

namespace Kesh {

namespace {
constexpr int32_t nVkAlt = 18;
constexpr int32_t nVkF4 = 115;
} // namespace

int32_t GameKeyboard::OnKey(const Tamb::Terminal::KeyboardEvent* pEvent)
{
    if (pEvent->type == Tamb::Terminal::kKeyDown && pEvent->key == nVkF4 && Tamb::Terminal::IsKeyDown(nVkAlt))
    {
        Tamb::RequestQuit();
        return 0;
    }
    return 1;
}

} // namespace Kesh
