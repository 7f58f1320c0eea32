// The texture-header database: a texture's size, format, mips and data offset by file name,
// without reading the file. Prebuilt databases come from "BinAssets/*.hdrbin" (an SSV index of
// the names) with their ".headers" record files; other files are parsed from their first 2048
// bytes once and remembered. Readers and writers of the map may run on several threads.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlock.h"

namespace Vell {

// One record, 24 bytes little-endian, in memory and in the ".headers" file.
struct TextureHeader
{
    int32_t m_nHeight;
    int32_t m_nWidth;
    int32_t m_nMips;      // 1 when the file has none
    int32_t m_nFormat;    // pixel-format id; 255 or -1 for none
    int32_t m_nDataOffset;// level 0 of face 0, from the start of the file
    int32_t m_nFlags;     // ETextureHeaderFlags
};
static_assert(sizeof(TextureHeader) == 24);

enum ETextureHeaderFlags : int32_t
{
    thfCube = 2,          // six faces follow each other, each with its mip chain
    thfRightToLeft = 8,   // Radiance "-X"
    thfTopDown = 16,      // Radiance "-Y"
};

inline constexpr uint32_t uTextureHeadersMagic = 0x54484452; // "RDHT" as bytes
inline constexpr uint32_t uTextureHeaderProbeBytes = 2048;

class CTextureHeaderManager
{
public:
    CTextureHeaderManager() = default;
    virtual ~CTextureHeaderManager() = default;
    CTextureHeaderManager(const CTextureHeaderManager&) = delete;
    CTextureHeaderManager& operator=(const CTextureHeaderManager&) = delete;

    // Called at the end of each LoadHeaders with "vell.MaxTextures": the texture table reserves
    // its entries for that many textures.
    using ReserveHook = void (*)(void* pContext, int32_t nMaxTextures);
    void SetReserveHook(ReserveHook pfnReserve, void* pContext);

    // Loads every database in "BinAssets/" (in name order, later files replacing earlier
    // records); returns the number of records added. Records whose number is not below the
    // record count, or that have no name, are skipped.
    int32_t LoadHeaders();
    bool Find(StrID name, TextureHeader& out) const;
    // Stores a copy under the name, replacing an earlier one; nothing for a null header.
    void Add(const char* szName, const TextureHeader* pHeader);
    // Find, else parse the file's first bytes through the root file system and remember them.
    bool GetHeader(StrID name, TextureHeader& out);
    size_t GetCount() const;

    // By the first bytes: DDS (with the DX10 extension), JPEG, BMP and PNG (the generic
    // decoder's description), "XTXQ" height maps, Radiance files, else TGA.
    static bool ParseHeader(const void* pBytes, uint64_t uLength, TextureHeader& out);

private:
    mutable std::shared_mutex m_Lock;
    std::unordered_map<StrID, TextureHeader> m_Headers;
    ReserveHook m_pfnReserve = nullptr;
    void* m_pReserveContext = nullptr;
};

// Writes a database of the headers: the name table (record j is the j-th name in order) and
// the record file.
Tamb::ErrorText WriteTextureHeaderDatabase(const std::map<std::string, TextureHeader>& headers, Tamb::BlockPtr names,
                                           Tamb::BlockPtr records);

} // namespace Vell
