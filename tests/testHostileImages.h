// Damaged image files that both image decoders meet (the renderer's readers and the grids'
// images): files shorter than the pixels their header claims, and paletted files whose pixels
// name entries past their palette. All square, so that the grids take them too.
#pragma once

#include <cstdint>
#include <vector>

namespace hostile_images {

inline void PutLE(std::vector<uint8_t>& v, uint32_t u, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        v.push_back(uint8_t(u >> (8 * i)));
}

inline void PutBE32(std::vector<uint8_t>& v, uint32_t u)
{
    for (int i = 3; i >= 0; --i)
        v.push_back(uint8_t(u >> (8 * i)));
}

// A TGA header of a kind, size and pixel size, then the bytes.
inline std::vector<uint8_t> Tga(uint8_t uType, uint16_t uSide, uint8_t uBits, std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> v(18, 0);
    v[2] = uType;
    v[12] = uint8_t(uSide), v[13] = uint8_t(uSide >> 8);
    v[14] = uint8_t(uSide), v[15] = uint8_t(uSide >> 8);
    v[16] = uBits;
    v[17] = 0x20;
    v.insert(v.end(), bytes.begin(), bytes.end());
    return v;
}

// A BMP of nBits 1, 4 or 8 a pixel, its palette of the colours given (B, G, R each), and rows of
// the palette indices given (top row first), each padded to 4 bytes.
inline std::vector<uint8_t> PalettedBmp(int nSide, int nBits, const std::vector<uint8_t>& palette,
                                        const std::vector<uint8_t>& indices)
{
    const uint32_t nEntries = uint32_t(palette.size() / 3);
    const uint32_t uRow = (uint32_t(nSide) * uint32_t(nBits) + 31) / 32 * 4;
    const uint32_t uStart = 14 + 40 + 4 * nEntries;
    std::vector<uint8_t> v = {'B', 'M'};
    PutLE(v, uStart + uRow * uint32_t(nSide), 4);
    PutLE(v, 0, 4);
    PutLE(v, uStart, 4);
    PutLE(v, 40, 4);
    PutLE(v, uint32_t(nSide), 4);
    PutLE(v, uint32_t(nSide), 4); // bottom-up
    PutLE(v, 1, 2);
    PutLE(v, uint32_t(nBits), 2);
    PutLE(v, 0, 4);
    PutLE(v, 0, 4);
    PutLE(v, 2835, 4);
    PutLE(v, 2835, 4);
    PutLE(v, nEntries, 4);
    PutLE(v, 0, 4);
    for (uint32_t i = 0; i < nEntries; ++i)
        v.insert(v.end(), {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0});
    for (int y = nSide - 1; y >= 0; --y)
    {
        std::vector<uint8_t> row(uRow, 0);
        for (int x = 0; x < nSide; ++x)
        {
            const uint32_t uBit = uint32_t(x * nBits);
            row[uBit / 8] |= uint8_t(indices[size_t(y * nSide + x)] << (8 - nBits - uBit % 8));
        }
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

inline uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline void PngChunk(std::vector<uint8_t>& v, const char* szType, const std::vector<uint8_t>& data)
{
    PutBE32(v, uint32_t(data.size()));
    const size_t nAt = v.size();
    v.insert(v.end(), szType, szType + 4);
    v.insert(v.end(), data.begin(), data.end());
    PutBE32(v, Crc32(v.data() + nAt, v.size() - nAt));
}

// A PNG of 8-bit palette indices (colour type 3), stored without compression.
inline std::vector<uint8_t> PalettedPng(int nSide, const std::vector<uint8_t>& palette,
                                        const std::vector<uint8_t>& indices)
{
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, uint32_t(nSide));
    PutBE32(ihdr, uint32_t(nSide));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    PngChunk(v, "IHDR", ihdr);
    PngChunk(v, "PLTE", palette);
    std::vector<uint8_t> raw;
    for (int y = 0; y < nSide; ++y)
    {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), indices.begin() + y * nSide, indices.begin() + (y + 1) * nSide);
    }
    std::vector<uint8_t> z = {0x78, 0x01, 0x01};
    PutLE(z, uint32_t(raw.size()), 2);
    PutLE(z, uint32_t(~raw.size() & 0xFFFF), 2);
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw)
        a = (a + c) % 65521, b = (b + a) % 65521;
    PutBE32(z, b << 16 | a);
    PngChunk(v, "IDAT", z);
    PngChunk(v, "IEND", {});
    return v;
}

struct File
{
    const char* szWhat;
    std::vector<uint8_t> bytes;
};

// Files that hold fewer pixel bytes than their header claims: refused before anything is
// decoded, and before anything of the claimed size is allocated.
inline std::vector<File> ShortFiles()
{
    std::vector<File> a;
    a.push_back({"a 64 x 64 Targa with 10 pixel bytes", Tga(2, 64, 24, std::vector<uint8_t>(10, 0x55))});
    a.push_back({"22 bytes claiming 16384 x 16384 x 32 bits", Tga(2, 16384, 32, {1, 2, 3, 4})});
    std::vector<uint8_t> v = Tga(2, 64, 32, {});
    v.resize(17);
    a.push_back({"17 bytes of a 64 x 64 Targa header", v});
    a.push_back({"run-length packets that end 2 pixels early", Tga(10, 16, 8, {0xFF, 1, 0xFD, 2})});
    a.push_back({"a run without its pixel", Tga(10, 16, 24, {0xFF, 1, 2, 3, 0xFF})});
    a.push_back({"a grey Targa one byte short", Tga(3, 8, 8, std::vector<uint8_t>(63, 7))});
    v = PalettedBmp(8, 8, {10, 20, 30}, std::vector<uint8_t>(64, 0));
    v.resize(v.size() - 1);
    a.push_back({"a BMP one byte short", v});
    // A header of 16384 x 16384 grey pixels and one tiny data chunk.
    v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, 16384);
    PutBE32(ihdr, 16384);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PngChunk(v, "IHDR", ihdr);
    PngChunk(v, "IDAT", {0x78, 0x01, 0x01, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1});
    PngChunk(v, "IEND", {});
    a.push_back({"a PNG claiming 16384 x 16384 from 8 data bytes", v});
    return a;
}

struct Paletted
{
    const char* szWhat;
    std::vector<uint8_t> bytes;
    int nSide;
    std::vector<uint8_t> rgb; // expected, top row first; black where the index is past the palette
};

// Paletted files whose pixel indices run past the palette they carry.
inline std::vector<Paletted> PastThePalette()
{
    std::vector<Paletted> a;
    struct Spec
    {
        const char* szWhat;
        char cKind; // 'b' BMP, 'p' PNG
        int nBits;
        std::vector<uint8_t> palette; // R, G, B
    };
    const Spec aSpecs[] = {
        {"8-bit BMP of 2 entries", 'b', 8, {200, 100, 50, 1, 2, 3}},
        {"4-bit BMP of 3 entries", 'b', 4, {9, 8, 7, 60, 70, 80, 250, 251, 252}},
        {"1-bit BMP of 1 entry", 'b', 1, {40, 41, 42}},
        {"8-bit PNG of 1 entry", 'p', 8, {90, 91, 92}},
    };
    for (const Spec& s : aSpecs)
    {
        const int nSide = 4, nEntries = int(s.palette.size() / 3), nMax = (1 << s.nBits) - 1;
        std::vector<uint8_t> indices, rgb;
        for (int i = 0; i < nSide * nSide; ++i)
        {
            // Every entry, then the first index past the palette, the largest, and some between.
            const int n = i < nEntries ? i : i == nEntries ? nEntries : i == nEntries + 1 ? nMax : (i * 37) % (nMax + 1);
            indices.push_back(uint8_t(n));
            for (int c = 0; c < 3; ++c)
                rgb.push_back(n < nEntries ? s.palette[size_t(3 * n + c)] : 0);
        }
        std::vector<uint8_t> bgr;
        for (int i = 0; i < nEntries; ++i)
            bgr.insert(bgr.end(), {s.palette[size_t(3 * i + 2)], s.palette[size_t(3 * i + 1)], s.palette[size_t(3 * i)]});
        a.push_back({s.szWhat, s.cKind == 'b' ? PalettedBmp(nSide, s.nBits, bgr, indices)
                                              : PalettedPng(nSide, s.palette, indices),
                     nSide, rgb});
    }
    return a;
}

} // namespace hostile_images
