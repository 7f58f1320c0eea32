// Declarations every effect of the project shares: the frame and view constant blocks (bound at
// 1 and 2), row-major matrices (row vectors multiplied on the left, as the engine stores them)
// and the engine's depth convention: reverse depth, the near plane at 1, the far plane at 0.
//
// Effects carry no #version (the program adds it with the stage define). Directives the driver
// must see are written @pifdef VertexShader / @pendif; vertex inputs are ATTR0 to ATTR9 (the
// vertex element's semantic), colour outputs FO_COL0 to FO_COL2. An effect's own parameters
// live in the block QX_GLOBALS_CB__, which has no instance name.
#ifndef PROJECT_COMMON_FXH
#define PROJECT_COMMON_FXH

#define MAX_INSTANCES 192
// The skinned vertex formats read a bone palette of at most MAX_BONES bones (MeshVertex.fxh).
#define MAX_BONES 100
#if defined(VSKINNUVS) || defined(VSKINNUV2) || defined(VSKINTSUVS) || defined(VSKINTSUV2)
#define SKINNED_MESH
#endif

#ifdef RENDER_STATE
__DEFCBUFFER FrameConstants 1
__DEFCBUFFER ViewConstants 2
#else
layout(std140, row_major) uniform;

// 42 vectors, written once per frame build.
uniform FrameConstants
{
    vec4 FrameLift;
    vec4 FrameGain;
    vec4 FrameGamma;
    vec4 FrameDesaturation;
    vec4 LightDirection; // towards the sun (the moon at night), z up
    vec4 SkySunDirection;
    vec4 ShadowDirection;
    vec4 MieCoefs;
    vec4 RayCoefs;
    vec4 SkyParams;
    vec4 SunSpecularColor;
    vec4 SunDiffuseColor;
    vec4 Exposure;
    vec4 EnvExposure;
    vec4 EnvSH[14];
    vec4 FogColor;
    vec4 FogParams;
    vec4 CameraParams;
    vec4 FrameMisc[11];
};

// The current view: 8 matrices and two vectors.
uniform ViewConstants
{
    mat4 ViewMatrix;
    mat4 ViewInverse;
    mat4 ShadowView;
    mat4 ViewProjection;
    mat4 Projection;
    mat4 ViewProjectionInverse;
    mat4 ShadowProjection;
    mat4 ShadowViewProjection;
    vec4 ViewVectors[2];
};

// A clip position made with the camera's matrices (y up, depth 0 at the near plane and 1 at the
// far one) as this device draws it: image rows run downwards, so y turns over, and the depth
// buffer is reversed over GL's clip depth of -w to w, so z becomes w - 2z. The clip volume stays
// the camera's.
vec4 DeviceClip(vec4 clip)
{
    return vec4(clip.x, -clip.y, clip.w - 2.0 * clip.z, clip.w);
}

// Colour from linear light to the display: exposure, then the frame's gamma.
vec3 ToDisplay(vec3 c)
{
    return pow(max(c * Exposure.y, vec3(0.0)), FrameGamma.xyz);
}
#endif

#endif
