/*
 * Turns image and raw files into grids of 16-bit grey samples, keeps the editor's two sets of them
 * and answers the brushes' lookups by position, index and path. LoadBrushImages fills both sets
 * from folder listings, each file passing through Load into LoadBytes. The current pattern is
 * found through the editor state's BrushPattern, which counts from 1, and is read with the angle
 * and scale last applied to it. The vectors own the images while m_mapZBrushTextures holds bare
 * pointers into one of them, so that pair must be cleared and filled together. Without a global
 * editor the lookups return null, zero or -1.
 */
#include "edBrushImages.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kesh/script/luaError.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaPixelConvert.h"
#include "edEditor.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

constexpr char szPatternFolder[] = "CommonAssets/UI/Editor/TerrainBrushes";

// Pixel formats of the image readers that become grey samples.
enum : int32_t
{
    // Compared directly with ImageInfo::m_nFormat and passed to the converters, so the numbers
    // must stay equal to those of the image readers. LoadBytes refuses any format not listed.
    fmtDxt1 = 0, fmtDxt3 = 1, fmtDxt5 = 2, fmtBgra8 = 3, fmt565 = 4, fmt1555 = 5, fmtBgrx8 = 9, fmtBgr8 = 10,
    fmtR8 = 11, fmtRgbx8 = 13, fmtRgba8 = 14,
};

// The plain mean of the first three bytes, so BGR and RGB order give the same result and a fourth
// byte is ignored. Bytes 10, 20 and 31 give 61 / 3 = 20.
inline uint16_t Grey(const uint8_t* p) { return uint16_t((uint32_t(p[0]) + p[1] + p[2]) / 3); }

// A row of the level, top first (pitches of bottom-up files are negative).
inline const uint8_t* Row(const Vell::ImageLevel& level, int64_t y)
{
    return level.m_pData + y * int64_t(level.m_nPitch);
}

// Compares only what follows the last slash of either kind, ignoring case, so `a/b\Default.TGA`
// matches `default.tga`.
bool NameIs(const std::string& sPath, const char* szName)
{
    const size_t n = sPath.find_last_of("/\\");
    const char* szBase = sPath.c_str() + (n == std::string::npos ? 0 : n + 1);
    return strcasecmp(szBase, szName) == 0;
}

// szExt comes without its dot. A name with no dot never matches.
bool ExtensionIs(const std::string& sPath, const char* szExt)
{
    const size_t n = sPath.find_last_of('.');
    return n != std::string::npos && strcasecmp(sPath.c_str() + n + 1, szExt) == 0;
}

// The sort makes pattern and texture numbers independent of the order in which the file system
// lists the files. It compares bytes, so `B.tga` comes before `a.tga`.
std::vector<std::string> SortedFiles(const char* szFolder, const char* szMask)
{
    std::vector<std::string> names;
    FS::Enumerate(names, szFolder, szMask, true, nullptr, nullptr, nullptr, nullptr);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Leaves an empty image, which Sample reads as 0. The kind, angle and scale stay as they are.
void BrushImage::Free()
{
    delete[] m_pSamples;
    m_pSamples = nullptr;
    m_uWidth = m_uHeight = 0;
}

Tamb::ErrorText BrushImage::Load(const char* szPath, int32_t nKind)
{
    Free();
    const void* pData = nullptr;
    uint64_t uSize = 0;
    uint8_t* pOwned = nullptr;
    const Tamb::ErrorText err = FS::LoadFile(szPath ? szPath : "", pData, uSize, pOwned);
    // Frees the loaded buffer on every way out, so LoadBytes has to copy what it needs before this
    // function returns.
    const std::unique_ptr<uint8_t[]> own(pOwned);
    if (err)
        return err;
    return LoadBytes(pData, uSize, nKind);
}

// Null means success. The old samples go first and the new ones are stored only when complete, so
// after any failure the image is empty.
Tamb::ErrorText BrushImage::LoadBytes(const void* pData, uint64_t uSize, int32_t nKind)
{
    Free();
    // The kind says how the samples read: 0 to 255 from an image, 0 to 65535 from a raw file.
    if (nKind == kImage || nKind == kRaw)
        m_nKind = nKind;
    if (nKind == kRaw)
    {
        // A raw file has no header: it must be a square of 16-bit samples, its side taken from its
        // size. 8192 bytes are 4096 samples, a side of 64; 8200 bytes also give 64, but 2 × 64 ×
        // 64 is not 8200, so the file is refused.
        const uint64_t n = Tamb::IntSqrt64(uSize / 2);
        if (n == 0 || 2 * n * n != uSize || n > UINT32_MAX)
            return errInvalidRawFile;
        auto* p = new (std::nothrow) uint16_t[size_t(n * n)];
        if (!p)
            return Tamb::errAllocationError;
        // The file holds little-endian samples, as this machine does.
        std::memcpy(p, pData, size_t(uSize));
        m_pSamples = p;
        m_uWidth = m_uHeight = uint32_t(n);
        return nullptr;
    }
    if (nKind != kImage)
        return errInvalidBrushFile;

    // The size from the header first: nothing is allocated for a side beyond the limit or for
    // pixels the file does not hold.
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, pData, uSize, false);
    const int64_t w = info.m_nWidth, h = info.m_nHeight;
    if (w <= 0 || h <= 0 || w > int64_t(uMaxBrushImageSide) || h > int64_t(uMaxBrushImageSide))
        return errInvalidBrushFile;
    const int32_t f = info.m_nFormat;
    const bool bBlocks = f == fmtDxt1 || f == fmtDxt3 || f == fmtDxt5;
    const bool bPlain = f == fmtBgra8 || f == fmt565 || f == fmt1555 || f == fmtBgrx8 || f == fmtBgr8 || f == fmtR8 ||
                        f == fmtRgbx8 || f == fmtRgba8;
    if (!bBlocks && !bPlain)
        return errInvalidBrushFile;
    // Refills info, while w, h and f from the first read steer the allocation and the loops below.
    // The second read therefore has to agree with them.
    Vell::ReadImageInfo(info, pData, uSize, true);
    // One flat picture: a cube's faces and a volume's slices are no brush.
    if (info.m_nWidth != w || info.m_nHeight != h || info.m_nFormat != f || info.m_nDimension != Vell::imgDim2D)
        return errInvalidBrushFile;
    const Vell::ImageLevel& level = info.GetLevel(0);
    // Plain rows need the pixel size the format says; a header that says otherwise is refused.
    const int64_t nPixelBytes = f == fmtR8 ? 1 : f == fmt565 || f == fmt1555 ? 2 : f == fmtBgr8 ? 3 : 4;
    // The pitch is compared without its sign, as bottom-up rows have a negative one. A BGR8 row
    // 100 pixels wide needs at least 300 bytes; block formats are not measured by whole pixels and
    // skip this test.
    if (!level.m_pData || (!bBlocks && std::abs(int64_t(level.m_nPitch)) < w * nPixelBytes))
        return errInvalidBrushFile;

    auto* pSamples = new (std::nothrow) uint16_t[size_t(w * h)];
    if (!pSamples)
        return Tamb::errAllocationError;
    if (bBlocks)
    {
        // Four rows of blocks at a time through 32-bit pixels.
        std::vector<uint8_t> strip(size_t(w) * 16);
        for (int64_t y0 = 0; y0 < h; y0 += 4)
        {
            // The last strip may be short: a height of 10 is read as 4, 4 and 2 rows.
            const int32_t nRows = int32_t(std::min<int64_t>(4, h - y0));
            Vell::ConvertImage(int32_t(w), nRows, f, level.m_nPitch, Row(level, y0), fmtBgra8, int32_t(w) * 4,
                               strip.data());
            for (int32_t r = 0; r < nRows; ++r)
                for (int64_t x = 0; x < w; ++x)
                    pSamples[(y0 + r) * w + x] = Grey(strip.data() + (int64_t(r) * w + x) * 4);
        }
    }
    else
    {
        std::vector<uint8_t> row(size_t(w) * 4);
        for (int64_t y = 0; y < h; ++y)
        {
            const uint8_t* s = Row(level, y);
            uint16_t* d = pSamples + y * w;
            if (f == fmtR8)
                // One grey channel: its value, as the three equal channels it stands for give.
                for (int64_t x = 0; x < w; ++x)
                    d[x] = s[x];
            else if (f == fmtBgra8 || f == fmtBgrx8 || f == fmtRgbx8 || f == fmtRgba8)
                for (int64_t x = 0; x < w; ++x)
                    d[x] = Grey(s + 4 * x);
            else
            {
                // Only 565, 1555 and BGR8 get here. They are widened to four bytes a pixel first,
                // so that Grey can read them.
                Vell::ExpandRowsToBGRA8(int32_t(w), 1, f, level.m_nPitch, s, fmtBgra8, int32_t(w) * 4, row.data());
                for (int64_t x = 0; x < w; ++x)
                    d[x] = Grey(row.data() + 4 * x);
            }
        }
    }
    m_pSamples = pSamples;
    m_uWidth = uint32_t(w);
    m_uHeight = uint32_t(h);
    return nullptr;
}

// Turns the point back into image space (rotated by the angle in degrees, divided by the scale)
// and blends the four nearest samples. At angle 0 and scale 2, x = 5 gives u = 2.5, halfway
// between columns 2 and 3. The result keeps the range of the image's kind.
float BrushImage::Sample(int32_t x, int32_t y) const
{
    if (!m_pSamples || !m_uWidth || !m_uHeight)
        return 0.0f;
    const float a = float(double(m_fAngle) * 3.14159265358979323846 / 180.0);
    // A scale of 0 makes this infinite; u and v then come out infinite or not a number, and the
    // test below returns 0.
    const float k = 1.0f / m_fScale;
    const float c = std::cos(a), s = std::sin(a);
    const float u = (float(x) * c + float(y) * s) * k;
    const float v = (float(y) * c - float(x) * s) * k;
    // Coordinates beyond any repeat of the image (or not numbers) read nothing.
    if (!(std::fabs(u) < 4.0e18f) || !(std::fabs(v) < 4.0e18f))
        return 0.0f;
    // Rounding down, not towards zero, keeps the fractions from 0 up to 1 for negative coordinates
    // too: -0.25 is cell -1 with fraction 0.75.
    const float fu0 = std::floor(u), fv0 = std::floor(v);
    const int64_t iu = int64_t(fu0), iv = int64_t(fv0);
    const float fu = u - fu0, fv = v - fv0;
    // The mask keeps each index inside the samples. With a side of 64, column 64 becomes 0 and
    // column -1 becomes 63, so the picture repeats in all directions.
    const uint64_t mw = m_uWidth - 1, mh = m_uHeight - 1;
    const uint64_t c0 = uint64_t(iu) & mw, c1 = uint64_t(iu + 1) & mw;
    const uint64_t r0 = uint64_t(iv) & mh, r1 = uint64_t(iv + 1) & mh;
    auto at = [this](uint64_t cx, uint64_t ry) { return float(m_pSamples[ry * m_uWidth + cx]); };
    return (at(c0, r0) * (1.0f - fu) + at(c1, r0) * fu) * (1.0f - fv) + (at(c0, r1) * (1.0f - fu) + at(c1, r1) * fu) * fv;
}

// ---- the editor's two sets ----

void Editor::LoadBrushImages()
{
    // Destroys the old images, so a pointer from an earlier GetBrushPattern must not be kept
    // across this call.
    m_vPatterns.clear();
    std::vector<std::string> patterns = SortedFiles(szPatternFolder, "*.tga");
    auto itDefault = std::find_if(patterns.begin(), patterns.end(),
                                  [](const std::string& s) { return NameIs(s, "default.tga"); });
    // Moves the default to the front and leaves the others in order: a, b, default, c becomes
    // default, a, b, c. GetBrushPatternValue treats the first place specially.
    if (itDefault != patterns.end())
        std::rotate(patterns.begin(), itDefault, itDefault + 1);
    for (const std::string& s : patterns)
    {
        // A file that does not load keeps its place: pattern numbers follow the file list.
        auto p = std::make_unique<BrushImage>(BrushImage::kImage);
        p->Load(s.c_str(), BrushImage::kImage);
        m_vPatterns.push_back(std::move(p));
    }

    m_mapZBrushTextures.clear();
    m_vZBrushTextures.clear();
    for (const std::string& s : SortedFiles(Kesh::Vars::config_ZBrushProjectTextures.m_sValue.c_str(), "*"))
    {
        // Files of other types are skipped and take no index: a.raw, b.txt and c.tga become
        // textures 0 and 1.
        const int32_t nKind = ExtensionIs(s, "raw") ? BrushImage::kRaw : ExtensionIs(s, "tga") ? BrushImage::kImage : 0;
        if (!nKind)
            continue;
        auto p = std::make_unique<BrushImage>(nKind);
        p->Load(s.c_str(), nKind);
        // The key is the path exactly as listed, and GetZBrushTextureIndex finds a texture only by
        // that spelling.
        m_mapZBrushTextures[s] = p.get();
        m_vZBrushTextures.push_back(std::move(p));
    }
}

void Editor::ApplyPatternToCurrent()
{
    // The scale is kept in percent, so 150 becomes 1.5. Only the current pattern is changed; after
    // another is chosen, this has to run again for that one to take the values.
    if (BrushImage* p = GetBrushPattern())
        p->SetAngleScale(float(m_nPatternAngle), float(m_nPatternScale) * 0.01f);
}

BrushImage* GetBrushPattern()
{
    Editor* e = GetGlobalEditor();
    if (!e)
        return nullptr;
    // Number 1 is element 0; 0 and numbers past the end give null.
    const int64_t i = int64_t(e->m_State.BrushPattern) - 1;
    return i >= 0 && i < int64_t(e->m_vPatterns.size()) ? e->m_vPatterns[size_t(i)].get() : nullptr;
}

float GetBrushPatternValue(int32_t x, int32_t y)
{
    const BrushImage* p = GetBrushPattern();
    if (!p)
        return 0.0f;
    // The first pattern is the full brush: never sampled.
    return GetGlobalEditor()->m_State.BrushPattern == 1 ? 255.0f : p->Sample(x, y);
}

int32_t GetZBrushTextureIndex(const char* szPath)
{
    Editor* e = GetGlobalEditor();
    if (!e || !szPath)
        return -1;
    const auto it = e->m_mapZBrushTextures.find(szPath);
    if (it == e->m_mapZBrushTextures.end())
        return -1;
    // The map knows the image but not its place, so the place is found by comparing pointers.
    for (size_t i = 0; i < e->m_vZBrushTextures.size(); ++i)
        if (e->m_vZBrushTextures[i].get() == it->second)
            return int32_t(i);
    return -1;
}

const char* GetZBrushTextureName(int32_t nIndex)
{
    Editor* e = GetGlobalEditor();
    if (!e || nIndex < 0 || size_t(nIndex) >= e->m_vZBrushTextures.size() || !e->m_vZBrushTextures[size_t(nIndex)])
        return nullptr;
    const BrushImage* p = e->m_vZBrushTextures[size_t(nIndex)].get();
    // The returned text is the map's own key and lasts only until the textures are loaded again.
    for (const auto& [sPath, pImage] : e->m_mapZBrushTextures)
        if (pImage == p)
            return sPath.c_str();
    return nullptr;
}

void ApplyPatternAngleScale(int32_t nAngle, int32_t nScalePercent)
{
    Editor* e = GetGlobalEditor();
    if (!e)
        return;
    // Stored even when no pattern is current, so that a later ApplyPatternToCurrent can still use
    // them.
    e->m_nPatternAngle = nAngle;
    e->m_nPatternScale = nScalePercent;
    e->ApplyPatternToCurrent();
}

namespace {

// Rounds down, so -1.5 gives -2, and clamps what does not fit, since such a cast is undefined: 3e9
// gives INT32_MAX. A value that is not a number fails every comparison and gives INT32_MIN.
int32_t FlooredInt(lua_State* L, int i)
{
    const double d = std::floor(lua_tonumber(L, i));
    return d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : d > 0 ? INT32_MAX : INT32_MIN;
}

int l_SetPatternsAngleScale(lua_State* L)
{
    // Tests the type itself, so a string such as `90` is refused although Lua could convert it. A
    // refusal returns nil, success returns nothing.
    if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, "EDIT::l_SetPatternAngleScale", "", 1);
        lua_pushnil(L);
        return 1;
    }
    ApplyPatternAngleScale(FlooredInt(L, 1), FlooredInt(L, 2));
    return 0;
}

} // namespace

void RegisterBrushImageLua(lua_State* L)
{
    // Expects the target table on top of the stack. The pushed function moves it to -2, and
    // lua_setfield pops the function, leaving the table on top again.
    lua_pushcfunction(L, l_SetPatternsAngleScale);
    lua_setfield(L, -2, "SetPatternsAngleScale");
}

} // namespace EDIT
