/*
 * Loads font files for one of two rasterizers and hands out small ids for font descriptions.
 * InitFonts reads the files, reserves the tables and opens the default face; after that GetFontId
 * parses a description, opens a face for it and remembers its id, and GetFontFace turns the id
 * back into the face. All of this shares one static FontTables. The faces point into the loaded
 * records and those into the file buffers, so ReleaseFonts tears them down in that order. Changing
 * the rasterizer releases everything, loads again and asks for the old descriptions in their old
 * order.
 */
#include "Vell/ui/uiFonts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbText.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/ui/uiDrawStream.h"
#include "Vell/ui/uiFontCheck.h"
#include "Vell/ui/uiFontInternal.h"
#include "Vell/ui/uiRenderer.h"
#include "Vell/ui/uiText.h"
#include "platform/font/plFont.h"

namespace Vell {

namespace FontsDetail {

// A font id is an index into aFaces and aDescs, which grow together; map leads from the
// description to that index.
struct FontTables
{
    int32_t nRasterizer = 0;
    std::vector<IFontFace*> aFaces;
    std::vector<std::string> aDescs;
    std::unordered_map<std::string, uint32_t> map{8};
    uint32_t uDefault = nInvalidFontId;
    // The cap taken at InitFonts: the tables are reserved to it and never grow past it.
    size_t uCap = 0;
    // Each record owns its pNames, and its info points into one of aBuffers, so the buffers must
    // outlive the records.
    std::vector<StbFontRecord> aStb;
    std::vector<uint8_t*> aBuffers;
    std::vector<Plat::FontFile*> aWinFonts;
};

FontTables& T()
{
    static FontTables t;
    return t;
}

std::string FnLower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> EnumerateFontFiles()
{
    std::vector<std::string> a;
    // The order of folders and masks decides the order of the records, and with it the fallback
    // face and which name match wins in CStbFontFace::Open.
    for (const char* szFolder : {"Fonts/", "CommonAssets/Fonts/", "CurrentLanguage/Fonts/"})
        for (const char* szMask : {"*.ttf", "*.otf"})
            FS::Enumerate(a, szFolder, szMask, false, nullptr, nullptr, nullptr, nullptr);
    return a;
}

void RegisterStbFont(const stbtt_fontinfo& info, const char* pName, int nNameBytes)
{
    // The Macintosh Roman name is one byte per character.
    auto* pNames = new StbFontNames;
    pNames->sFull = FnLower(std::string(pName, size_t(std::max(nNameBytes, 0))));
    // "Droid Sans Bold" gives the full name "droid sans bold" and the family "droid"; leading
    // dashes and blanks are passed over.
    const size_t b = pNames->sFull.find_first_not_of("- ");
    const size_t e = b == std::string::npos ? b : pNames->sFull.find_first_of("- ", b);
    pNames->sFamily = b == std::string::npos ? std::string() : pNames->sFull.substr(b, e == std::string::npos ? e : e - b);
    // The low byte of the "head" table's style word.
    pNames->nStyle = info.head ? info.data[info.head + 45] & 7 : 0;
    StbFontRecord r{info, pNames};
    std::vector<StbFontRecord>& a = T().aStb;
    // A Droid Sans that is not bold becomes the fallback at element 0 and the former first record
    // moves to the end: A, B turns into Droid, B, A. In an empty list the plain push_back already
    // puts it first.
    if (pNames->sFull == "droid sans" && !(pNames->nStyle & 1) && !a.empty())
    {
        a.push_back(a[0]);
        a[0] = r;
    }
    else
        a.push_back(r);
}

uint32_t FnBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The offset of font j of a file or collection, -1 past the last; checked against the size.
int FontOffsetForIndex(const uint8_t* p, size_t n, int j)
{
    if (n < 12)
        return -1;
    if (std::memcmp(p, "ttcf", 4) != 0)
        return j == 0 ? 0 : -1;
    const uint32_t uCount = FnBe32(p + 8);
    // Entry j must itself lie in the file: for j = 2 the offsets have to reach byte 24.
    if (uint32_t(j) >= uCount || 12 + 4 * (size_t(j) + 1) > n)
        return -1;
    const uint32_t u = FnBe32(p + 12 + 4 * size_t(j));
    return u < n && u <= 0x7FFFFFFF ? int(u) : -1;
}

// The table directory and every table lie inside the file, and the fixed-size tables the
// rasterizer reads are long enough.
bool FontTablesInBounds(const uint8_t* p, size_t n, int nOffset)
{
    // Only tables that are present are checked here; one that is absent does not fail the test.
    const size_t o = size_t(nOffset);
    if (o + 12 > n)
        return false;
    const size_t nTables = size_t(p[o + 4]) << 8 | p[o + 5];
    if (o + 12 + 16 * nTables > n)
        return false;
    for (size_t i = 0; i < nTables; ++i)
    {
        const uint8_t* r = p + o + 12 + 16 * i;
        // Added in 64 bits, because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
        const uint64_t uAt = FnBe32(r + 8), uLen = FnBe32(r + 12);
        if (uAt + uLen > n)
            return false;
        const struct { const char* tag; uint32_t min; } kMin[] = {{"head", 54}, {"hhea", 36}, {"maxp", 6}, {"cmap", 4}};
        for (const auto& m : kMin)
            if (std::memcmp(r, m.tag, 4) == 0 && uLen < m.min)
                return false;
    }
    return true;
}

void LoadStbFonts()
{
    for (const std::string& sPath : EnumerateFontFiles())
    {
        uint8_t* p = nullptr;
        const size_t n = ReadWholeFile(sPath.c_str(), p);
        if (!p)
            continue;
        // Offsets are handed to the rasterizer as int, so larger files are left out.
        if (n < 12 || n > 0x7FFFFFFF)
        {
            delete[] p;
            continue;
        }
        // A collection yields up to 1024 fonts; a plain font file ends at j = 1.
        for (int j = 0; j < 1024; ++j)
        {
            const int nOffset = FontOffsetForIndex(p, n, j);
            if (nOffset < 0)
                break;
            stbtt_fontinfo info{};
            FontCheckResult check;
            // stbtt_InitFont is not told the file size, so both checks must come before it.
            if (!FontTablesInBounds(p, n, nOffset) || !CheckStbFont(p, n, nOffset, check) ||
                !stbtt_InitFont(&info, p, nOffset))
                continue;
            // A zero offset means "no such table", so Kern leaves it unread.
            if (!check.bKern)
                info.kern = 0;
            if (!check.bGpos)
                info.gpos = 0;
            int nLen = 0;
            // Name 4 is the full name. It is not null-terminated, hence nLen, and a font without
            // this Macintosh Roman entry is not registered.
            const char* pName = stbtt_GetFontNameString(&info, &nLen, STBTT_PLATFORM_ID_MAC, STBTT_MAC_EID_ROMAN,
                                                        STBTT_MAC_LANG_ENGLISH, 4);
            if (!pName)
                continue;
            RegisterStbFont(info, pName, nLen);
        }
        // Kept until ReleaseFonts, because the records read from these bytes.
        T().aBuffers.push_back(p);
    }
}

void LoadWinFonts()
{
    for (const std::string& sPath : EnumerateFontFiles())
    {
        uint8_t* p = nullptr;
        const size_t n = ReadWholeFile(sPath.c_str(), p);
        if (!p || n == 0)
        {
            delete[] p;
            continue;
        }
        uint32_t uCount = 0;
        Plat::FontFile* h = Plat::AddFontMemResource(p, n, &uCount);
        // A failed registration is tried once more before the file is given up.
        if (!h)
            h = Plat::AddFontMemResource(p, n, &uCount);
        delete[] p;
        if (h)
            T().aWinFonts.push_back(h);
    }
}

} // namespace FontsDetail
using namespace FontsDetail;

std::vector<StbFontRecord>& StbFonts()
{
    return T().aStb;
}

size_t ReadWholeFile(const char* szPath, uint8_t*& pOut)
{
    pOut = nullptr;
    Tamb::BlockPtr block;
    // A non-zero result from FS::Open, as from Read below, counts as failure.
    if (!szPath || FS::Open(block, szPath, FS::OpenFlagsRead) || !block)
        return 0;
    const uint64_t u = block->GetSize();
    if (u == 0 || u > (uint64_t(1) << 31))
        return 0;
    auto* p = new uint8_t[size_t(u)];
    if (block->Read(0, p, u))
    {
        delete[] p;
        return 0;
    }
    pOut = p;
    return size_t(u);
}

uint32_t InitFonts()
{
    FontTables& t = T();
    if (!t.aFaces.empty() || !t.aStb.empty() || !t.aWinFonts.empty())
        ReleaseFonts();
    if (t.nRasterizer == 1)
        LoadWinFonts();
    else
        LoadStbFonts();
    // At least one slot, so that the default font can be registered.
    t.uCap = size_t(std::max(Kesh::Vars::config_FontMaxIds.m_nValue, 1));
    t.aFaces.reserve(t.uCap);
    t.aDescs.reserve(t.uCap);
    // GetFontId answers with uDefault when the table is full, so an id from before must not
    // survive. The files and uCap have to be in place before the next call.
    t.uDefault = nInvalidFontId;
    t.uDefault = GetFontId("droid, 12");
    UIL::g_uDefaultFontId = t.uDefault;
    // Rooms below the UI (the scene's text labels) find the faces through this table.
    SetFontFaceLookup(&GetFontFace);
    return t.uDefault;
}

void ReleaseFonts()
{
    // No text task may use a face while it goes.
    UIL::WaitTextTasks();
    FontTables& t = T();
    for (IFontFace* f : t.aFaces)
        delete f;
    // Faces go before the records they point to, and the records before the buffers.
    t.aFaces.clear();
    t.aDescs.clear();
    t.map = std::unordered_map<std::string, uint32_t>(8);
    for (Plat::FontFile* h : t.aWinFonts)
        Plat::RemoveFontMemResource(h);
    t.aWinFonts.clear();
    for (StbFontRecord& r : t.aStb)
        delete r.pNames;
    t.aStb.clear();
    for (uint8_t* p : t.aBuffers)
        delete[] p;
    t.aBuffers.clear();
    // With no capacity GetFontId opens nothing until InitFonts has run again.
    t.uCap = 0;
}

// Splits "droid, 12, bold" at the first two commas into family, size and style words. Without a
// comma it fails; a size without digits gives 0, and "12px" gives 12.
bool ParseFontDesc(const char* szDesc, FontDesc& out)
{
    out = FontDesc();
    if (!szDesc)
        return false;
    const std::string s(szDesc);
    const size_t c1 = s.find(',');
    if (c1 == std::string::npos)
        return false;
    out.sFamily = s.substr(0, c1);
    const size_t c2 = s.find(',', c1 + 1);
    const std::string sSize = s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    size_t i = 0;
    while (i < sSize.size() && std::isspace(static_cast<unsigned char>(sSize[i])))
        ++i;
    bool bNeg = false;
    if (i < sSize.size() && (sSize[i] == '-' || sSize[i] == '+'))
        bNeg = sSize[i++] == '-';
    // The loop stops once the value reaches 0x7FFFFFFF, so the 64-bit product cannot overflow; the
    // clamp then makes it fit.
    int64_t n = 0;
    for (; i < sSize.size() && std::isdigit(static_cast<unsigned char>(sSize[i])) && n < 0x7FFFFFFF; ++i)
        n = n * 10 + (sSize[i] - '0');
    n = std::min<int64_t>(n, 0x7FFFFFFF);
    out.nSize = int32_t(bNeg ? -n : n);
    if (c2 != std::string::npos)
    {
        const std::string st = FnLower(s.substr(c2 + 1));
        auto Has = [&](const char* w) { return st.find(w) != std::string::npos ? 1 : 0; };
        out.bold = Has("bold");
        out.italic = Has("italic");
        out.underline = Has("underline");
        out.strikeout = Has("strikeout");
        out.noaa = Has("noaa");
        // "noaa" contains "aa", so the plain search counts only when noaa is absent.
        out.aa = out.noaa ? 0 : Has("aa");
    }
    return true;
}

// The key is the exact text: "droid,12" and "droid, 12" get separate ids and faces.
uint32_t GetFontId(const char* szDesc)
{
    FontTables& t = T();
    const std::string s(szDesc ? szDesc : "");
    if (const auto it = t.map.find(s); it != t.map.end())
        return it->second;
    if (t.map.size() >= t.uCap)
        return t.uDefault;
    IFontFace* f = t.nRasterizer == 1 ? CreateWinFontFace() : CreateStbFontFace();
    FontDesc d;
    // A description that fails is not remembered, so the next request tries it again.
    if (!ParseFontDesc(s.c_str(), d) || !f->Open(d))
    {
        delete f;
        return nInvalidFontId;
    }
    const uint32_t id = uint32_t(t.aFaces.size());
    t.aFaces.push_back(f);
    t.aDescs.push_back(s);
    t.map.emplace(s, id);
    return id;
}

IFontFace* GetFontFace(uint32_t uId)
{
    const FontTables& t = T();
    return uId < t.aFaces.size() ? t.aFaces[uId] : nullptr;
}

IFontFace* GetFontFaceByDesc(const char* szDesc)
{
    return GetFontFace(GetFontId(szDesc));
}

std::string GetFontDescription(uint32_t uId)
{
    const FontTables& t = T();
    return uId < t.aDescs.size() ? t.aDescs[uId] : std::string();
}

bool FontHasGlyphs(const char* szText, uint32_t uId)
{
    IFontFace* f = GetFontFace(uId);
    return f && f->HasGlyphs(szText);
}

void SetFontRasterizer(const char* szName)
{
    const std::string s = FnLower(szName ? szName : "");
    int32_t n = -1;
    if (s == "stb")
        n = 0;
    else if (s == "windows")
        n = 1;
    if (n < 0)
        return;
    // Copied because ReleaseFonts clears the table. Asking again in the old order gives the same
    // ids as long as each description opens with the new rasterizer.
    const std::vector<std::string> aOld = T().aDescs;
    ReleaseFonts();
    // InitFonts picks the loader by this value, so it has to be set first.
    T().nRasterizer = n;
    InitFonts();
    for (const std::string& d : aOld)
        GetFontId(d.c_str());
    UIL::Invalidate();
}

int32_t GetFontRasterizer()
{
    return T().nRasterizer;
}

void Utf8ToUpper(const char* szText, const char* szFamily, std::string& sOut)
{
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogDebug, "No utf8 to upper table supplied for font family \"%s\"\n", szFamily ? szFamily : "");
    sOut = szText ? szText : "";
}

size_t GetLoadedFontCount()
{
    return T().nRasterizer == 1 ? T().aWinFonts.size() : T().aStb.size();
}

size_t GetFontTableCapacity()
{
    return T().uCap;
}

const void* GetFontTableData()
{
    return T().aFaces.data();
}

} // namespace Vell
