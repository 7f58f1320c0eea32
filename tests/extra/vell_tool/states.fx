// A state block as the effect macros write it under RENDER_STATE.
DEPTH_FUNC = LessOrEqual;
DEPTH_OFFSET = -0.5;
STENCIL_REF = 0x80;
/* CULL = CW; */
__DEFSAM(DiffuseMap, WRAP_S = Repeat; FILTER = Trilinear;)
__DEFSAM(Lut, SRGB = True; LOD_BIAS = 1.5;)
DEPTH_FUNC = Always;
