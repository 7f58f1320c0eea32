/*
 * Scans effect text from left to right and turns the assignments it finds into numbered kinds with
 * 32-bit values, passing over everything else as ordinary shader code. ParseRenderStates runs a
 * Parser, whose Run is a small state machine over keyword, '=', value and ';'. Each value goes
 * through ReadValue, which files it as a render-state pair or, inside a sampler block, as a record
 * under that block's name and register. The finished lists are copied out for the caller only when
 * the whole parse has succeeded.
 */
#include "Vell/shaders/reRenderStates.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "Tamb/base/memAlloc.h"

namespace Vell {

namespace {

// A name's index here is its kind in the pairs, so reordering names changes what stored kinds mean
// and which ones IsFloatRenderState picks. Names need at least four characters, because Run drops
// shorter words before the lookup.
constexpr const char* s_aRenderStateNames[] = {
    "DEPTH", "DEPTH_FUNC", "DEPTH_WRITE", "STENCIL", "STENCIL_FUNC", "STENCIL_REF", "STENCIL_MASK",
    "STENCIL_WRITE_MASK", "STENCIL_FAIL", "STENCIL_DFAIL", "STENCIL_PASS", "STENCIL_FRONT_FUNC", "STENCIL_FRONT_REF",
    "STENCIL_FRONT_MASK", "STENCIL_FRONT_WRITE_MASK", "STENCIL_FRONT_FAIL", "STENCIL_FRONT_DFAIL",
    "STENCIL_FRONT_PASS", "STENCIL_BACK_FUNC", "STENCIL_BACK_REF", "STENCIL_BACK_MASK", "STENCIL_BACK_WRITE_MASK",
    "STENCIL_BACK_FAIL", "STENCIL_BACK_DFAIL", "STENCIL_BACK_PASS", "BLEND", "BLEND_SRC", "BLEND_DST", "BLEND_FUNC",
    "BLEND_COLOR_SRC", "BLEND_COLOR_DST", "BLEND_COLOR_FUNC", "BLEND_ALPHA_SRC", "BLEND_ALPHA_DST",
    "BLEND_ALPHA_FUNC", "BLEND_RT0", "BLEND_RT1", "BLEND_RT2", "BLEND_SRC_RT0", "BLEND_SRC_RT1", "BLEND_SRC_RT2",
    "BLEND_DST_RT0", "BLEND_DST_RT1", "BLEND_DST_RT2", "BLEND_FUNC_RT0", "BLEND_FUNC_RT1", "BLEND_FUNC_RT2",
    "BLEND_COLOR_SRC_RT0", "BLEND_COLOR_SRC_RT1", "BLEND_COLOR_SRC_RT2", "BLEND_COLOR_DST_RT0",
    "BLEND_COLOR_DST_RT1", "BLEND_COLOR_DST_RT2", "BLEND_COLOR_FUNC_RT0", "BLEND_COLOR_FUNC_RT1",
    "BLEND_COLOR_FUNC_RT2", "BLEND_ALPHA_SRC_RT0", "BLEND_ALPHA_SRC_RT1", "BLEND_ALPHA_SRC_RT2",
    "BLEND_ALPHA_DST_RT0", "BLEND_ALPHA_DST_RT1", "BLEND_ALPHA_DST_RT2", "BLEND_ALPHA_FUNC_RT0",
    "BLEND_ALPHA_FUNC_RT1", "BLEND_ALPHA_FUNC_RT2", "DEPTH_OFFSET", "DEPTH_SLOPE_FACTOR", "SCISSOR", "CULL",
    "COLOR_MASK0", "COLOR_MASK1", "COLOR_MASK2", "POINT_SIZE", "POLYGON_MODE", "ALPHA_TO_COVERAGE",
};
constexpr int32_t nRenderStates = int32_t(std::size(s_aRenderStateNames));
static_assert(nRenderStates == 75);

// Order counts here too: nSamplerSRGB is the index of "SRGB", and IsFloatSamplerState picks
// LOD_BIAS by its index 4.
constexpr const char* s_aSamplerStateNames[] = {"WRAP_S", "WRAP_T", "WRAP_R", "FILTER", "LOD_BIAS", "SRGB", "TEX_MS"};
constexpr int32_t nSamplerStates = int32_t(std::size(s_aSamplerStateNames));
constexpr int32_t nSamplerSRGB = 5;

// One list serves every keyword, and a value name is not checked against the keyword it is given
// to: "CULL = Less;" is accepted and stores 4.
constexpr struct
{
    const char* szName;
    int32_t nValue;
} s_aValueNames[] = {
    {"True", 1},         {"False", 0},        {"Always", 0},        {"Equal", 2},          {"NotEqual", 3},
    {"Less", 4},         {"LessOrEqual", 5},  {"Greater", 6},       {"GreaterOrEqual", 7}, {"Zero", 0},
    {"One", 1},          {"SrcColor", 2},     {"InvSrcColor", 3},   {"DstColor", 4},       {"InvDstColor", 5},
    {"SrcAlpha", 6},     {"InvSrcAlpha", 7},  {"DstAlpha", 8},      {"InvDstAlpha", 9},    {"Keep", 1},
    {"Replace", 2},      {"Invert", 3},       {"Incr", 4},          {"Decr", 5},           {"IncrSat", 6},
    {"DecrSat", 7},      {"None", 0},         {"CW", 1},            {"CCW", 2},            {"Fill", 0},
    {"Lines", 1},        {"Points", 2},       {"Add", 0},           {"Subtract", 1},       {"RevSubtract", 2},
    {"Min", 3},          {"Max", 4},          {"Clamp", 0},         {"Repeat", 1},         {"Mirror", 2},
    {"Nearest", 0},      {"Bilinear", 1},     {"NearestMip", 2},    {"BilinearMip", 3},    {"Trilinear", 4},
    {"Anisotropic", 5},
};

struct Keyword
{
    int32_t nKind;
    bool bFloat;
    bool bSampler;
};

// Built on the first parse (a function-local static: safe when that happens on several threads
// at once) and only read afterwards.
struct Maps
{
    std::unordered_map<std::string_view, Keyword> keywords;
    std::unordered_map<std::string_view, int32_t> values;
    // Floats are read in the "C" locale, so the '.' in "0.5" is the decimal point whatever locale
    // the process has set.
    locale_t cLocale;

    Maps() : cLocale(newlocale(LC_ALL_MASK, "C", locale_t(nullptr)))
    {
        for (int32_t i = 0; i < nRenderStates; ++i)
            keywords.emplace(s_aRenderStateNames[i], Keyword{i, IsFloatRenderState(i), false});
        for (int32_t i = 0; i < nSamplerStates; ++i)
            keywords.emplace(s_aSamplerStateNames[i], Keyword{i, IsFloatSamplerState(i), true});
        for (const auto& v : s_aValueNames)
            values.emplace(v.szName, v.nValue);
    }
    ~Maps() { freelocale(cLocale); }
};

const Maps& GetMaps()
{
    static const Maps s_Maps;
    return s_Maps;
}

bool IsLetter(char c)
{
    // The range also takes in the six characters between 'Z' and 'a', among them '_', which lets
    // DEPTH_FUNC and __DEFSAM scan as one word.
    return c >= 'A' && c <= 'z';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsWordChar(char c)
{
    // '-' counts so that an integer such as "-12" is one token.
    return IsLetter(c) || IsDigit(c) || c == '-';
}
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* SkipWord(const char* p)
{
    while (IsWordChar(*p))
        ++p;
    return p;
}

// Integers wrap at 32 bits: an over-long number is still a number.
int32_t ReadInteger(std::string_view s)
{
    // Unsigned arithmetic keeps the wrap well defined: "4294967295" comes back as -1, and "0x1F"
    // as 1 * 16 + 15 = 31.
    uint32_t u = 0;
    if (s.starts_with("0x"))
    {
        for (size_t i = 2; i < s.size() && IsHexDigit(s[i]); ++i)
            u = u * 16 + uint32_t(IsDigit(s[i]) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
        return int32_t(u);
    }
    const bool bNegative = !s.empty() && s[0] == '-';
    for (size_t i = bNegative ? 1 : 0; i < s.size() && IsDigit(s[i]); ++i)
        u = u * 10 + uint32_t(s[i] - '0');
    return int32_t(bNegative ? 0u - u : u);
}

// Holds the state of a single parse. Nothing resets the lists or the block, so each text needs a
// new Parser; after a false Run the lists hold whatever was read before the failure.
class Parser
{
public:
    explicit Parser(const TextureRegisterMap* pRegisters) : m_Maps(GetMaps()), m_pRegisters(pRegisters) {}

    bool Run(const char* p);

    std::vector<TRenderStatePair> m_aPairs;
    std::vector<TSamplerStateRecord> m_aRecords;

private:
    enum EBlock
    {
        blockNone,
        blockOpen,
        blockIgnored, // a name the register map lacks: its keywords are skipped up to ')'
    };

    // Parses a value token at p; null for an unknown value name.
    const char* ReadValue(const char* p);
    // Opens the block of "__DEFSAM" that ended at p; null when '(' or ',' is missing.
    const char* OpenBlock(const char* p);
    void CloseBlock();
    void AddRecord(int32_t nKind, int32_t nValue);
    void SetPair(int32_t nKind, int32_t nValue);

    const Maps& m_Maps;
    const TextureRegisterMap* m_pRegisters;
    // Set by Run when it finds a keyword and read by ReadValue. It points into the shared map,
    // whose entries stay put once it is built.
    const Keyword* m_pKeyword = nullptr;
    EBlock m_eBlock = blockNone;
    int32_t m_nRegister = 0;
    char m_szName[32] = {};
    bool m_bHasSRGB = false;
};

// Text that does not fit puts the state back to 0 without moving p, so the same character is
// looked at again as the start of a keyword or as a closing ')'. A missing ';' therefore does no
// harm: "CULL = CW DEPTH = True;" gives both assignments, whereas "DEPTH == 1" is dropped at the
// second '='.
bool Parser::Run(const char* p)
{
    int32_t nState = 0; // 0 keyword, 1 '=', 2 value, 3 ';'
    while (*p)
    {
        const char c = *p;
        if (c == '/')
        {
            // A comment that does not end ends the text.
            if (p[1] == '/')
            {
                const char* pEnd = std::strchr(p + 2, '\n');
                if (!pEnd)
                    break;
                p = pEnd + 1;
            }
            else if (p[1] == '*')
            {
                const char* pEnd = std::strstr(p + 2, "*/");
                if (!pEnd)
                    break;
                p = pEnd + 2;
            }
            else
                ++p;
            continue;
        }
        switch (nState)
        {
        case 0: {
            if (!IsLetter(c))
            {
                // The first ')' met in this state ends the block; nested parentheses are not
                // counted.
                if (c == ')' && m_eBlock != blockNone)
                    CloseBlock();
                ++p;
                break;
            }
            const char* pEnd = SkipWord(p);
            const std::string_view sWord(p, size_t(pEnd - p));
            p = pEnd;
            if (sWord.size() <= 3)
                break;
            const auto it = m_Maps.keywords.find(sWord);
            // Sampler keywords count only in an open block, so a FILTER elsewhere in the shader
            // code is passed over. Render-state keywords count everywhere, inside blocks too.
            if (it != m_Maps.keywords.end() && (!it->second.bSampler || m_eBlock == blockOpen))
            {
                m_pKeyword = &it->second;
                nState = 1;
            }
            else if (m_eBlock == blockNone && sWord == "__DEFSAM")
            {
                p = OpenBlock(p);
                if (!p)
                    return false;
            }
            break;
        }
        case 2:
            if (IsWordChar(c))
            {
                p = ReadValue(p);
                if (!p)
                    return false;
                nState = 3;
            }
            else if (IsSpace(c))
                ++p;
            else
                nState = 0;
            break;
        default:
            // After a keyword its '=', after a value its ';'; anything else starts over.
            if (c == (nState == 1 ? '=' : ';'))
            {
                nState = nState == 1 ? 2 : 0;
                ++p;
            }
            else if (IsSpace(c))
                ++p;
            else
                nState = 0;
            break;
        }
    }
    return true;
}

const char* Parser::ReadValue(const char* p)
{
    int32_t nValue = 0;
    const char* pEnd;
    if (m_pKeyword->bFloat)
    {
        // A float runs to the next white space, a ';' behind the number included.
        const char* pNumber = p;
        // The sign is taken off by hand because strtof_l accepts no blanks between it and the
        // digits. "- 0.5;" leaves "0.5;", which reads as 0.5, is negated and is stored as the bits
        // 0xBF000000.
        if (*pNumber == '-')
            for (++pNumber; *pNumber == ' ' || *pNumber == '\t'; ++pNumber)
            {
            }
        pEnd = pNumber;
        while (*pEnd && !IsSpace(*pEnd))
            ++pEnd;
        if (*p == '-' || IsDigit(*p))
        {
            const std::string sNumber(pNumber, pEnd);
            float f = strtof_l(sNumber.c_str(), nullptr, m_Maps.cLocale);
            if (*p == '-')
                f = -f;
            nValue = std::bit_cast<int32_t>(f);
        }
    }
    else
        pEnd = SkipWord(p);

    const std::string_view sToken(p, size_t(pEnd - p));
    if (!m_pKeyword->bFloat && (*p == '-' || IsDigit(*p)))
        nValue = ReadInteger(sToken);
    else if (*p != '-' && !IsDigit(*p))
    {
        const auto it = m_Maps.values.find(sToken);
        // An unknown value name fails the whole parse, while an unknown keyword is merely skipped.
        if (it == m_Maps.values.end())
            return nullptr;
        nValue = it->second;
    }

    // The value is filed here, before Run has looked for the ';'.
    if (m_pKeyword->bSampler)
        AddRecord(m_pKeyword->nKind, nValue);
    else
        SetPair(m_pKeyword->nKind, nValue);
    return pEnd;
}

const char* Parser::OpenBlock(const char* p)
{
    const char* pOpen = std::strchr(p, '(');
    const char* pComma = pOpen ? std::strchr(pOpen + 1, ',') : nullptr;
    if (!pComma)
        return nullptr;
    std::string sName;
    for (const char* q = pOpen + 1; q < pComma; ++q)
        if (!IsSpace(*q))
            sName.push_back(*q);
    m_eBlock = blockOpen;
    m_nRegister = -2;
    if (m_pRegisters)
    {
        // The lookup uses the full name; only the copy kept for the records is cut to 31
        // characters.
        const auto it = m_pRegisters->find(sName);
        if (it != m_pRegisters->end())
            m_nRegister = it->second;
        else
            m_eBlock = blockIgnored;
    }
    // Clearing all 32 bytes keeps the name terminated and its padding zero, since AddRecord copies
    // the whole array.
    std::memset(m_szName, 0, sizeof(m_szName));
    std::memcpy(m_szName, sName.data(), std::min(sName.size(), sizeof(m_szName) - 1));
    m_bHasSRGB = false;
    return pComma + 1;
}

// "__DEFSAM(tex, WRAP_S = Repeat;)" ends with two records: kind 0 with value 1 from the text, then
// kind 5 with value 0 from here.
void Parser::CloseBlock()
{
    // Every sampler gets an SRGB state: reading without decoding unless the block says so.
    if (m_eBlock == blockOpen && !m_bHasSRGB)
        AddRecord(nSamplerSRGB, 0);
    m_eBlock = blockNone;
}

// Unlike SetPair, this keeps repeats: a keyword given twice in a block yields two records in text
// order.
void Parser::AddRecord(int32_t nKind, int32_t nValue)
{
    TSamplerStateRecord r;
    r.unit = m_nRegister;
    std::memcpy(r.name, m_szName, sizeof(r.name));
    r.kind = nKind;
    r.value = nValue;
    m_aRecords.push_back(r);
    if (nKind == nSamplerSRGB)
        m_bHasSRGB = true;
}

// The last assignment wins but keeps the first one's place: "DEPTH = True; CULL = CW; DEPTH =
// False;" gives the pairs (0, 0) and (68, 1).
void Parser::SetPair(int32_t nKind, int32_t nValue)
{
    for (TRenderStatePair& pair : m_aPairs)
        if (pair.kind == nKind)
        {
            pair.value = nValue;
            return;
        }
    m_aPairs.push_back({nKind, nValue});
}

// A copy from the global allocator; null for an empty list (or when the allocation fails).
template <typename T>
T* CopyOut(const std::vector<T>& a)
{
    if (a.empty())
        return nullptr;
    T* p = static_cast<T*>(Tamb::MemAlloc(sizeof(T) * a.size()));
    if (p)
        std::memcpy(p, a.data(), sizeof(T) * a.size());
    return p;
}

} // namespace

bool ParseRenderStates(const char* szText, const TextureRegisterMap* pRegisters, TRenderStatePair*& pPairs,
                       int32_t& nPairs, TSamplerStateRecord*& pSamplers, int32_t& nSamplers)
{
    pPairs = nullptr;
    pSamplers = nullptr;
    nPairs = nSamplers = 0;
    if (!szText)
        return false;
    Parser parser(pRegisters);
    if (!parser.Run(szText))
        return false;
    pPairs = CopyOut(parser.m_aPairs);
    pSamplers = CopyOut(parser.m_aRecords);
    // A null copy is a failure only when its list has entries. The other copy is then freed as
    // well, so the caller gets both lists or neither, and the counts are set only past this point.
    if ((!parser.m_aPairs.empty() && !pPairs) || (!parser.m_aRecords.empty() && !pSamplers))
    {
        Tamb::MemFree(pPairs);
        Tamb::MemFree(pSamplers);
        pPairs = nullptr;
        pSamplers = nullptr;
        return false;
    }
    nPairs = int32_t(parser.m_aPairs.size());
    nSamplers = int32_t(parser.m_aRecords.size());
    return true;
}

const char* GetRenderStateName(int32_t nKind)
{
    return nKind >= 0 && nKind < nRenderStates ? s_aRenderStateNames[nKind] : nullptr;
}

const char* GetSamplerStateName(int32_t nKind)
{
    return nKind >= 0 && nKind < nSamplerStates ? s_aSamplerStateNames[nKind] : nullptr;
}

bool IsFloatRenderState(int32_t nKind)
{
    // DEPTH_OFFSET, DEPTH_SLOPE_FACTOR and POINT_SIZE, by their index in s_aRenderStateNames. The
    // answer decides how ReadValue reads the token and what the stored 32 bits mean.
    return nKind == 65 || nKind == 66 || nKind == 72;
}

bool IsFloatSamplerState(int32_t nKind)
{
    return nKind == 4;
}

} // namespace Vell
