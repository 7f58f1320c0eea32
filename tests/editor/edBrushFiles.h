// Brush files for the editor tests: TGA and raw bytes made by hand (the engine only reads them),
// written below the scratch root where the editor looks for its patterns and stamp textures.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edTestWorld.h"

namespace ed_test {

// An uncompressed TGA of the given pixel bytes (rows from the top unless bBottomUp).
inline std::string Tga(int w, int h, int nBits, const std::vector<uint8_t>& pixels, bool bBottomUp = false)
{
    std::string s(18, '\0');
    s[2] = nBits == 8 ? 3 : 2;
    s[12] = char(w & 0xFF), s[13] = char(w >> 8);
    s[14] = char(h & 0xFF), s[15] = char(h >> 8);
    s[16] = char(nBits);
    s[17] = char((bBottomUp ? 0 : 0x20) | (nBits == 32 ? 8 : nBits == 16 ? 1 : 0));
    s.append(pixels.begin(), pixels.end());
    return s;
}

// A 32-bit TGA whose every pixel is the grey g.
inline std::string GreyTga(int w, int h, uint8_t g)
{
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i)
        px.insert(px.end(), {g, g, g, 255});
    return Tga(w, h, 32, px);
}

// Little-endian 16-bit samples.
inline std::string Raw(const std::vector<uint16_t>& samples)
{
    std::string s;
    for (uint16_t v : samples)
        s += char(v & 0xFF), s += char(v >> 8);
    return s;
}

inline constexpr char szPatterns[] = "CommonAssets/UI/Editor/TerrainBrushes";
inline constexpr char szStamps[] = "Editor/Stamps";

class BrushFileWorld : public EditorWorld
{
protected:
    void SetUp() override
    {
        EditorWorld::SetUp();
        Kesh::Vars::config_ZBrushProjectTextures.m_sValue = szStamps;
    }
    // Writes the file below the scratch root (folders made on the way).
    void PutFile(const std::string& sPath, const std::string& sBytes)
    {
        const std::filesystem::path p(m_Root / sPath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << sBytes;
    }
    void PutFile(const char* szFolder, const std::string& sName, const std::string& sBytes)
    {
        PutFile(std::string(szFolder) + "/" + sName, sBytes);
    }
};

} // namespace ed_test
