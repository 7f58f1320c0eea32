// The screen-facing quads of progress bars and labels: "Billboard.fx" places offsets in
// normalised device units around an already projected position.
#pragma once

#include <cstdint>

namespace Vell {

class ShaderEffect;

// Offsets of the quad's edges; fU is the texture's right edge.
struct BillboardRect
{
    float fLeft, fRight, fTop, fBottom, fU;
};

// The billboard effect with its code-drawn parameters attached, loaded; null without a program.
ShaderEffect* BillboardEffect();
// Two triangles through Gr with the effect's state; the colour's alpha is scaled by fAlpha.
void DrawBillboardQuad(ShaderEffect& e, const float aPosition[4], uint32_t uColor, float fAlpha, int32_t hImage,
                       bool bDepth, const BillboardRect& r);

} // namespace Vell
