// The environment cubemap tool: scripts drive it one step a frame through "vell.HDRCubemapProcess"
// (the step) and "vell.HDRCubemapSave" (its path). Steps capture the main view into the six
// faces of an HDR cube, build its mips, prefilter it for specular light, project it onto
// spherical harmonics, and write float cube DDS files and JPEG thumbnails.
#pragma once

#include <cstdint>

namespace Vell {

// Edge and mip count of the capture and filtered cubes.
inline constexpr int32_t nEnvCaptureEdge = 512, nEnvCaptureMips = 10;

// Render thread, once a frame after the main view and before post-processing: the pending step.
void FilterEnvironmentCubemap();
// Step 7: the stored environment of "vell.HDRCubemapSave" + "EnvGL41.dds" prefiltered into
// + "SpecularGL41.dds" (and the input rewritten at edge 256).
void FilterStoredEnvironment();
// A JPEG of the faces (up to six, ended by a negative entry; four are laid out 2 x 2) of mip
// nMip of the cube.
void ExportCubemapThumbnail(int32_t hCube, const char* szPath, const int32_t* pFaces, int32_t nMip);
// The nine irradiance harmonics of mip nMip (edge nEdge) of the cube: 27 floats, red, green,
// blue per coefficient. Formats other than 15 and 21 read as black.
void ComputeCubemapSH(int32_t nMip, int32_t nEdge, int32_t hCube, float aOut[27]);
// The cube from the mip of edge nEdge on (nMips of them, 0: all) and its first nFaces faces as
// a float cube DDS file.
void ExportHdrCubemap(int32_t hCube, const char* szPath, int32_t nEdge, int32_t nMips, int32_t nFaces);

// The direction (not normalised) through the centre of texel (u, v) of an n x n face.
void CubemapTexelDirection(int32_t nFace, int32_t u, int32_t v, int32_t n, double aOut[3]);
// The solid angle the texel covers; a cube's texels add up to 4 pi.
double CubemapTexelSolidAngle(int32_t u, int32_t v, int32_t n);

// The tool's cubes and target (-1 until the first step); ReleaseEnvironmentCubemaps frees them.
struct EnvCubemapTargets
{
    int32_t hCapture = -1, hFiltered = -1, hTarget = -1;
};
const EnvCubemapTargets& GetEnvCubemapTargets();
// The target the capture steps copy and every step binds again (-1: the renderer's scene target).
void SetEnvCaptureSource(int32_t hTarget);
void ReleaseEnvironmentCubemaps();

} // namespace Vell
