// A renderer that draws one image over the whole target with its aspect kept (the splash).
#pragma once

#include <cstdint>
#include <string>

#include "Vell/ui/uiDrawStream.h"

namespace Vell::UIL {

class SimpleImgRenderer final : public IUILRenderer
{
public:
    SimpleImgRenderer(const char* szImage, int32_t nLoadMode);
    void Render() override;

    std::string m_sImage;
    int32_t m_nLoadMode;
};

} // namespace Vell::UIL
