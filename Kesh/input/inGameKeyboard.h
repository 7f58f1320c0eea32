// The engine's own key shortcuts, the first input target: Alt+F4 asks the application to quit.
#pragma once

#include "input/inTerminal.h"

namespace Kesh {

class GameKeyboard : public Tamb::Terminal::Target
{
public:
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
};

} // namespace Kesh
