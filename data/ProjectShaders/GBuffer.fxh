// The G-buffer every deferred effect shares: "gb0" the world normal (xyz as 0.5 n + 0.5; alpha
// bit 7 set where something was drawn, 0 where the clear stays, bits 0-4 the object's pick id), "gb1" the base colour (read through its
// sRGB view), "gb2" roughness, metalness and occlusion. Stencil bit 0 marks pixels.
#ifndef PROJECT_GBUFFER_FXH
#define PROJECT_GBUFFER_FXH

#ifndef RENDER_STATE
struct GBufferSample
{
    vec3 normal;
    vec3 baseColor;
    float roughness;
    float metalness;
    float occlusion;
    bool covered;
};

// fPickId 0 to 31: the precise selection reads it back from under the cursor.
vec4 EncodeGBufferNormalPick(vec3 n, float fPickId)
{
    return vec4(normalize(n) * 0.5 + 0.5, (128.0 + clamp(floor(fPickId + 0.5), 0.0, 31.0)) / 255.0);
}

vec4 EncodeGBufferNormal(vec3 n)
{
    return EncodeGBufferNormalPick(n, 0.0);
}

GBufferSample DecodeGBuffer(vec4 g0, vec4 g1, vec4 g2)
{
    GBufferSample s;
    s.normal = normalize(g0.xyz * 2.0 - 1.0);
    s.covered = g0.w > 0.5;
    s.baseColor = g1.rgb;
    s.roughness = g2.r;
    s.metalness = g2.g;
    s.occlusion = g2.b;
    return s;
}
#endif

#endif
