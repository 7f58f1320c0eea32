/*
 * Answers texture size, format and data offset from a map of header records under m_Lock.
 * LoadHeaders fills the map from prebuilt pairs of name table and record file, Add stores single
 * records, and GetHeader falls back to ParseHeader on the start of the file for names the map
 * lacks. File reads and parsing happen outside the lock, which is held for map access alone.
 * WriteTextureHeaderDatabase produces the same pair of files that LoadHeaders reads, so the 8-byte
 * head and the record layout must change in both together.
 */
#include "Vell/assets/vaTextureHeaders.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsSsv.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/image/imgDds.h"
#include "Vell/assets/vaImage.h"

namespace Vell {

namespace {

constexpr uint32_t uXtxqMagic = 0x51585458; // "XTXQ"
constexpr std::string_view svRadiance = "#?RADIANCE";
constexpr std::string_view svRgbeFormat = "FORMAT=32-bit_rle_rgbe\n\n";

// memcpy allows any alignment; the bytes are taken in host order, so the result is right on a
// little-endian host.
uint32_t LE32(const uint8_t* p)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

// "%cY %u %cX %u" from the start of the text: a sign character, the axis letter, then the count,
// blanks allowed between the parts.
bool ParseResolution(std::string_view s, size_t& i, char& cY, uint32_t& uY, char& cX, uint32_t& uX)
{
    auto Blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
    };
    // Stops once the value passes INT32_MAX, so v stays far below the 64-bit limit and a long run
    // of digits is refused instead of wrapping. No digits at all also fails.
    auto Count = [&](uint32_t& u) {
        Blanks();
        const size_t nStart = i;
        uint64_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v <= INT32_MAX)
            v = v * 10 + uint64_t(s[i++] - '0');
        u = uint32_t(v);
        return i > nStart && v <= INT32_MAX;
    };
    auto Axis = [&](char& c, char cLetter) {
        if (i + 2 > s.size() || s[i + 1] != cLetter)
            return false;
        c = s[i];
        i += 2;
        return true;
    };
    // Count skips its own leading blanks but Axis does not, hence the Blanks call before X. "-Y
    // 512 +X 1024" gives '-', 512, '+' and 1024, with i left behind the last digit.
    return Axis(cY, 'Y') && Count(uY) && (Blanks(), Axis(cX, 'X')) && Count(uX);
}

bool ParseRadiance(std::string_view s, TextureHeader& out)
{
    const size_t nFormat = s.find(svRgbeFormat);
    if (nFormat == std::string_view::npos)
        return false;
    size_t i = nFormat + svRgbeFormat.size();
    char cY = 0, cX = 0;
    uint32_t uY = 0, uX = 0;
    if (!ParseResolution(s, i, cY, uY, cX, uX))
        return false;
    // The pixels start after the end of the resolution line, so its newline must lie within the
    // bytes at hand.
    const size_t nEnd = s.find('\n', i);
    if (nEnd == std::string_view::npos)
        return false;
    out = {int32_t(uY), int32_t(uX), 1, 45, int32_t(nEnd + 1), (cY == '-' ? thfTopDown : 0) | (cX == '-' ? thfRightToLeft : 0)};
    return true;
}

// A database pair: the name table (parsed in place) and the record file, loaded whole.
struct TLoadedFile
{
    std::vector<uint8_t> bytes;
    bool Load(const char* szPath)
    {
        const void* pData = nullptr;
        uint64_t uSize = 0;
        uint8_t* pOwned = nullptr;
        if (FS::LoadFile(szPath, pData, uSize, pOwned))
            return false;
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        bytes.assign(p, p + uSize);
        delete[] pOwned;
        return true;
    }
};

void LogVerbose(const char* szFormat, int32_t a, int32_t b, int32_t c)
{
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, szFormat, a, b, c);
}

} // namespace

void CTextureHeaderManager::SetReserveHook(ReserveHook pfnReserve, void* pContext)
{
    m_pfnReserve = pfnReserve;
    m_pReserveContext = pContext;
}

int32_t CTextureHeaderManager::LoadHeaders()
{
    const uint32_t uStart = Tamb::GetPreciseTicks(1000);
    std::vector<std::string> files;
    FS::Enumerate(files, "BinAssets/", "*.hdrbin", false, nullptr, nullptr, nullptr, nullptr);
    // The folder lists in no fixed order; which file wins a name must not depend on it.
    std::sort(files.begin(), files.end());
    int32_t nAdded = 0;
    for (const std::string& sFile : files)
    {
        TLoadedFile names, records;
        if (!names.Load(sFile.c_str()) || !Tamb::SsvParseHeader(names.bytes.data(), names.bytes.size()))
            continue;
        // The record file opens with the magic and a zero word; a pair that fails a check is
        // skipped and the other files still load.
        if (!records.Load((sFile + ".headers").c_str()) || records.bytes.size() < 8 ||
            LE32(records.bytes.data()) != uTextureHeadersMagic || LE32(records.bytes.data() + 4) != 0)
            continue;
        // Whole records alone count: a file of 85 bytes holds (85 - 8) / 24 = 3, and the 5 bytes
        // left are ignored.
        const uint64_t m = (records.bytes.size() - 8) / sizeof(TextureHeader);
        const uint64_t n = std::min<uint64_t>(m, Tamb::SsvGetCount(names.bytes.data()));
        std::vector<std::pair<StrID, TextureHeader>> batch;
        batch.reserve(size_t(n));
        for (uint32_t j = 0; j < n; ++j)
        {
            // The table gives name j a record number that need not be j, so it is checked against
            // m and not n.
            const uint32_t uRecord = Tamb::SsvGetValue(names.bytes.data(), j);
            if (uRecord >= m)
                continue;
            TextureHeader h;
            std::memcpy(&h, records.bytes.data() + 8 + uint64_t(uRecord) * sizeof(h), sizeof(h));
            batch.emplace_back(StrID(Tamb::SsvGetKey(names.bytes.data(), j)), h);
        }
        // The batch is built first, so the lock is held for the inserts alone; it is released
        // before the next file is read and before the reserve hook runs.
        std::unique_lock lock(m_Lock);
        for (const auto& [name, h] : batch)
            m_Headers[name] = h;
        // Counts a name again when a later file replaces it, so the sum can exceed GetCount.
        nAdded += int32_t(batch.size());
    }
    LogVerbose("*** Texture headers: %d loaded, %d newer, %d ms\n\n", nAdded, 0,
               int32_t(Tamb::GetPreciseTicks(1000) - uStart));
    if (m_pfnReserve)
        m_pfnReserve(m_pReserveContext, Kesh::Vars::vell_MaxTextures.m_nValue);
    return nAdded;
}

bool CTextureHeaderManager::Find(StrID name, TextureHeader& out) const
{
    std::shared_lock lock(m_Lock);
    const auto it = m_Headers.find(name);
    if (it == m_Headers.end())
        return false;
    out = it->second;
    return true;
}

void CTextureHeaderManager::Add(const char* szName, const TextureHeader* pHeader)
{
    if (!pHeader)
        return;
    const StrID name(szName);
    std::unique_lock lock(m_Lock);
    m_Headers[name] = *pHeader;
}

size_t CTextureHeaderManager::GetCount() const
{
    std::shared_lock lock(m_Lock);
    return m_Headers.size();
}

bool CTextureHeaderManager::GetHeader(StrID name, TextureHeader& out)
{
    if (Find(name, out))
        return true;
    // The file is read without the lock: two threads may parse it at once and store equal
    // records.
    Tamb::BlockPtr file;
    // A failure stores nothing, so the next call for the name tries the file again.
    if (FS::Open(file, name.c_str(), FS::OpenFlagsRead) || !file)
        return false;
    uint8_t aBytes[uTextureHeaderProbeBytes];
    const uint64_t uRead = std::min<uint64_t>(file->GetSize(), sizeof(aBytes));
    if (file->Read(0, aBytes, uRead) || !ParseHeader(aBytes, uRead, out))
        return false;
    std::unique_lock lock(m_Lock);
    m_Headers[name] = out;
    return true;
}

// Tests the formats with a signature first and leaves TGA, which has none at its start, for last;
// whatever remains with 18 bytes or more is described as TGA. On failure out may already be
// cleared.
bool CTextureHeaderManager::ParseHeader(const void* pBytes, uint64_t uLength, TextureHeader& out)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    if (!p)
        return false;
    out = {};
    const uint32_t uMagic = uLength >= 4 ? LE32(p) : 0;
    if (uMagic == Tamb::uDdsMagic)
    {
        Tamb::TDdsHeader h;
        if (!Tamb::ReadDdsHeader(p, uLength, h))
            return false;
        Tamb::TDx10Header x{};
        const bool bDx10 = (h.m_PixelFormat.m_uFlags & Tamb::uDdpfFourCC) && h.m_PixelFormat.m_uFourCC == Tamb::uDdsDx10;
        if (bDx10 && !Tamb::ReadDx10Header(p, uLength, x))
            return false;
        ImageInfo info;
        GetDdsInfo(info, p, uLength, false);
        if (!info.m_nDepth) // sizes past 2^31
            return false;
        // x stays zeroed without the DX10 extension, so then the caps word alone decides.
        const bool bCube = (h.m_uCaps2 & Tamb::uDdsCaps2Cube) || (x.m_uMiscFlags & Tamb::uDx10MiscCube);
        out = {info.m_nHeight, info.m_nWidth, info.m_nMips, info.m_nFormat,
               int32_t(bDx10 ? Tamb::uDdsDx10DataStart : Tamb::uDdsDataStart), bCube ? thfCube : 0};
        return true;
    }
    if (IsGenericImageStart(p, uLength))
    {
        ImageInfo info;
        GetImageInfo(info, p, uLength, false);
        out = {info.m_nHeight, info.m_nWidth, 1, info.m_nFormat, 0, 0};
        return true;
    }
    if (uMagic == uXtxqMagic)
    {
        // The fields read below end at byte 40: height, width, mips and format from 16, data
        // offset and flags from 32.
        if (uLength < 40)
            return false;
        std::memcpy(&out, p + 16, 16);
        std::memcpy(&out.m_nDataOffset, p + 32, 8);
        out.m_nMips = ClampMipCount(out.m_nMips, out.m_nWidth, out.m_nHeight);
        return true;
    }
    const std::string_view sText(reinterpret_cast<const char*>(p), size_t(uLength));
    // A Radiance start settles the format: damaged text fails here and is not tried as TGA.
    if (sText.starts_with(svRadiance))
        return uLength >= 45 && ParseRadiance(sText, out);
    if (uLength < 18)
        return false;
    ImageInfo info;
    GetTgaInfo(info, p, uLength, false);
    // The first byte is the length of the ID field behind the 18-byte header, so an ID of 26 bytes
    // gives 44.
    out = {info.m_nHeight, info.m_nWidth, 1, info.m_nFormat, 18 + p[0], 0};
    return true;
}

Tamb::ErrorText WriteTextureHeaderDatabase(const std::map<std::string, TextureHeader>& headers, Tamb::BlockPtr names,
                                           Tamb::BlockPtr records)
{
    if (!names || !records)
        return Tamb::ReturnError(Tamb::errInvalidParameter, "no target");
    std::map<std::string, uint32_t> index;
    std::vector<uint8_t> file(8);
    const uint32_t aHead[2] = {uTextureHeadersMagic, 0};
    std::memcpy(file.data(), aHead, sizeof(aHead));
    for (const auto& [sName, h] : headers)
    {
        // The number is taken before the insert, so names count from 0. Both maps share the sort
        // order, which keeps record j and name j together.
        index.emplace(sName, uint32_t(index.size()));
        const uint8_t* pRecord = reinterpret_cast<const uint8_t*>(&h);
        file.insert(file.end(), pRecord, pRecord + sizeof(h));
    }
    if (Tamb::ErrorText e = names->SetSize(0))
        return e;
    Tamb::WriteStreamPtr stream;
    Tamb::CreateWriteBlockStream(stream, names);
    if (Tamb::ErrorText e = Tamb::SsvWrite(index, *stream.Get()))
        return e;
    if (Tamb::ErrorText e = records->SetSize(file.size()))
        return e;
    return records->Write(0, file.data(), file.size());
}

} // namespace Vell
