// Grey brush images: the patterns that mask the terrain type brush and the height images the
// stamp brush presses into the ground, read from image files (8-bit grey of the colour channels)
// or raw files (little-endian 16-bit samples of a square), and sampled turned and scaled.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

struct lua_State;

namespace EDIT {

inline constexpr char errInvalidRawFile[] = "Invalid raw file format";
inline constexpr char errInvalidBrushFile[] = "Invalid brush file format";

// No brush image side is larger: a header may claim any size, and nothing is allocated for it.
inline constexpr uint32_t uMaxBrushImageSide = 16384;

struct BrushImage
{
    enum : int32_t
    {
        kImage = 1,
        kRaw = 2,
    };

    BrushImage() = default;
    explicit BrushImage(int32_t nKind) : m_nKind(nKind) {}
    ~BrushImage() { Free(); }
    BrushImage(const BrushImage&) = delete;
    BrushImage& operator=(const BrushImage&) = delete;

    // Replaces the samples with the file's; on failure the image has none.
    Tamb::ErrorText Load(const char* szPath, int32_t nKind);
    // The same from bytes in memory (the file's contents).
    Tamb::ErrorText LoadBytes(const void* pData, uint64_t uSize, int32_t nKind);
    // Bilinear at (x, y) turned by the angle and divided by the scale, repeating the image; 0
    // without samples.
    float Sample(int32_t x, int32_t y) const;
    void SetAngleScale(float fAngle, float fScale)
    {
        m_fAngle = fAngle;
        m_fScale = fScale;
    }
    void Free();

    uint16_t* m_pSamples = nullptr;
    uint32_t m_uWidth = 0;
    uint32_t m_uHeight = 0;
    float m_fAngle = 0.0f;
    float m_fScale = 1.0f;
    int32_t m_nKind = kImage;
};

// The pattern that EditorState.BrushPattern selects, or null.
BrushImage* GetBrushPattern();
// 0 without a selected pattern, 255 for the first, else the pattern's sample.
float GetBrushPatternValue(int32_t x, int32_t y);
// 0-based position of the stamp texture with exactly this path, or -1.
int32_t GetZBrushTextureIndex(const char* szPath);
// The path of a stamp texture, or null.
const char* GetZBrushTextureName(int32_t nIndex);
// Keeps the angle and scale (percent) and gives them to the selected pattern.
void ApplyPatternAngleScale(int32_t nAngle, int32_t nScalePercent);

// editor.SetPatternsAngleScale, on the table at the stack top.
void RegisterBrushImageLua(lua_State* L);

} // namespace EDIT
