/*
 * Packs a GL effect's code and states into one block of bytes and reads it back.
 * BuildGLEffectRecord parses the state text, collects constant buffers, rewrites the code for the
 * driver, then writes a head followed by text, state pairs, samplers and buffers.
 * ReadGLEffectRecord checks each part against the block size before copying. Both rely on the same
 * head offsets and struct layouts, so they must change together. The text can have any length, so
 * the parts after it may be unaligned.
 */
#include "Vell/shaders/reShaderRecord.h"

#include <climits>
#include <cstring>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/rePreprocessor.h"

namespace Vell {

namespace {

// Twelve 32-bit words and two 16-bit ones: 48 + 4 = 52 bytes. The text starts right after.
constexpr uint32_t uV1HeadSize = 0x34;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsRecordDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// An integer as the C library's "%i" reads one (sign, then hexadecimal after "0x", octal after
// "0", else decimal), clamped to the int range; null when no digit follows.
const char* ReadCInteger(const char* p, int32_t& nOut)
{
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int nBase = 10;
    // strchr also finds the terminating NUL, hence the extra test of p[2]. A "0x" without a
    // hexadecimal digit is read as the octal 0 and stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::strchr("0123456789abcdefABCDEF", p[2]) && p[2])
    {
        nBase = 16;
        p += 2;
    }
    else if (p[0] == '0')
        nBase = 8;
    int64_t n = 0;
    const char* pStart = p;
    for (;; ++p)
    {
        int nDigit;
        if (IsRecordDigit(*p))
            nDigit = *p - '0';
        else if (nBase == 16 && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f'))
            nDigit = (*p | 0x20) - 'a' + 10;
        else
            break;
        if (nDigit >= nBase)
            break;
        // Once past INT_MAX the value stops growing but digits are still consumed, so a long
        // number neither overflows 64 bits nor leaves a tail for the caller.
        if (n <= INT_MAX)
            n = n * nBase + nDigit;
    }
    if (p == pStart)
        return nullptr;
    if (n > INT_MAX)
        n = INT_MAX;
    nOut = int32_t(bNegative ? -n : n);
    return p;
}

// A preprocessor line marker after its '#': " 12 \"file\"" or "line 12 \"file\"" (the file
// name is read up to 255 characters).
bool ReadLineMarker(const char* p, int32_t& nLine, std::string& sFile)
{
    if (std::strncmp(p, "line", 4) == 0)
        p += 4;
    p = ReadCInteger(SkipBlanks(p), nLine);
    if (!p)
        return false;
    p = SkipBlanks(p);
    if (*p != '"')
        return false;
    ++p;
    size_t n = 0;
    while (n < 255 && p[n] && p[n] != '"')
        ++n;
    if (n == 0)
        return false;
    sFile.assign(p, n);
    return true;
}

// "__DEFCBUFFER " declarations: a name of at most 31 characters and a decimal binding each.
bool ReadConstantBuffers(const char* szStates, std::vector<TConstantBufferRecord>& aOut)
{
    static const char szTag[] = "__DEFCBUFFER ";
    for (const char* p = std::strstr(szStates, szTag); p; p = std::strstr(p, szTag))
    {
        p = SkipBlanks(p + sizeof(szTag) - 1);
        size_t nName = 0;
        // Stopping at 31 leaves the last of the 32 name bytes zero, which the reader insists on.
        // The tail of a longer name then stands where the binding is expected.
        while (nName < 31 && p[nName] && !IsBlank(p[nName]))
            ++nName;
        const char* q = SkipBlanks(p + nName);
        int32_t nBinding = 0;
        const bool bNegative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        const char* pDigits = q;
        int64_t n = 0;
        for (; IsRecordDigit(*q); ++q)
            if (n <= INT_MAX)
                n = n * 10 + (*q - '0');
        if (nName == 0 || q == pDigits)
        {
            KESH_LOG(g_LogDebug, "Invalid constant buffer format\n");
            return false;
        }
        nBinding = int32_t(n > INT_MAX ? INT_MAX : n) * (bNegative ? -1 : 1);
        // Declarations beyond the limit are still checked for format but not stored.
        if (int32_t(aOut.size()) < nMaxConstantBufferRecords)
        {
            TConstantBufferRecord r = {};
            std::memcpy(r.name, p, nName);
            r.binding = nBinding;
            aOut.push_back(r);
        }
        p = q;
    }
    return true;
}

// The code text as the driver gets it: line markers become "#line line file-number" (other
// '#' are dropped) when there is a file map, "@l n" becomes "#line n", "@n" a newline, "@p" a
// '#', and '@' before anything else stands for itself, dropping that character.
std::string RewriteCode(const char* p, ShaderFileMap* pFileMap)
{
    std::string s;
    s.reserve(4096);
    std::string sFile;
    while (*p)
    {
        const char c = *p;
        if (c == '#' && pFileMap)
        {
            int32_t nLine = 0;
            if (ReadLineMarker(p + 1, nLine, sFile))
            {
                s += "#line " + std::to_string(nLine) + " " + std::to_string(pFileMap->GetNumber(sFile)) + "\n";
                // The rest of the marker line goes too, its newline included, because the
                // replacement brought its own.
                const char* pEnd = std::strchr(p, '\n');
                p = pEnd ? pEnd + 1 : p + std::strlen(p);
            }
            else
                ++p;
            continue;
        }
        if (c != '@')
        {
            s += c;
            ++p;
            continue;
        }
        const char d = p[1];
        if (d == 'l')
        {
            p += 2;
            if (*p)
                ++p;
            int64_t n = 0;
            for (; IsRecordDigit(*p); ++p)
                if (n <= INT_MAX)
                    n = n * 10 + (*p - '0');
            s += "#line " + std::to_string(n > INT_MAX ? INT_MAX : n) + "\n";
        }
        else if (d == 'n')
        {
            s += '\n';
            p += 2;
        }
        else if (d == 'p')
        {
            // This '#' goes straight to the output and so is not dropped by the test above; that
            // is how other directives reach the driver when there is a file map.
            s += '#';
            p += 2;
        }
        else
        {
            s += '@';
            // An '@' at the very end advances by one only, so the loop still meets the NUL.
            p += d ? 2 : 1;
        }
    }
    return s;
}

// Copies nCount records of T from the offset in the field at uOffsetField; false when a record's
// 32-byte name is not terminated.
template <typename T>
bool CopyNamedRecords(const void* pRecord, size_t uOffsetField, uint32_t nCount, std::vector<T>& aOut)
{
    // The caller must have checked that all nCount records lie inside the block; no bounds are
    // tested here.
    aOut.resize(nCount);
    const uint8_t* p = static_cast<const uint8_t*>(pRecord) + RecordU32(pRecord, uOffsetField);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        std::memcpy(&aOut[i], p + size_t(i) * sizeof(T), sizeof(T));
        if (!std::memchr(aOut[i].name, 0, sizeof(aOut[i].name)))
            return false;
    }
    return true;
}

} // namespace

void RecordWriter::U32(uint32_t u)
{
    const uint8_t a[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    Bytes(a, 4);
}

void RecordWriter::U16(uint16_t u)
{
    const uint8_t a[2] = {uint8_t(u), uint8_t(u >> 8)};
    Bytes(a, 2);
}

void RecordWriter::Bytes(const void* p, size_t n)
{
    if (n)
        m_aBytes.insert(m_aBytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// Hands out a copy that the caller owns. An empty writer still asks for one byte, so null means
// failure only, and uSize is set only on success. Sizes above 32 bits are refused because offsets
// in a record are 32-bit.
void* RecordWriter::Detach(size_t& uSize)
{
    if (m_aBytes.size() > UINT32_MAX)
        return nullptr;
    void* p = Tamb::MemAlloc(m_aBytes.empty() ? 1 : m_aBytes.size());
    if (!p)
        return nullptr;
    if (!m_aBytes.empty())
        std::memcpy(p, m_aBytes.data(), m_aBytes.size());
    uSize = m_aBytes.size();
    return p;
}

uint32_t RecordU32(const void* pRecord, size_t uOffset)
{
    const uint8_t* p = static_cast<const uint8_t*>(pRecord) + uOffset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Sets one bit per digit found after the tag: FO_COL0 and FO_COL2 give 0x5. The search is over
// plain text, so a mention in a comment counts as well.
uint16_t GetColorOutputMask(const char* szCode)
{
    uint16_t uMask = 0;
    for (const char* p = std::strstr(szCode, "FO_COL"); p; p = std::strstr(p + 6, "FO_COL"))
        if (IsRecordDigit(p[6]))
            uMask = uint16_t(uMask | (1u << (p[6] - '0')));
    return uMask;
}

bool BuildGLEffectRecord(const char* szStates, const char* szCode, ShaderFileMap* pFileMap, void*& pRecord,
                         size_t& uSize)
{
    if (!szStates || !szCode)
        return false;
    TRenderStatePair* pPairs = nullptr;
    TSamplerStateRecord* pSamplers = nullptr;
    int32_t nPairs = 0, nSamplers = 0;
    if (!ParseRenderStates(szStates, nullptr, pPairs, nPairs, pSamplers, nSamplers))
        return false;
    std::vector<TConstantBufferRecord> aBuffers;
    const bool bBuffers = ReadConstantBuffers(szStates, aBuffers);
    const uint16_t uMask = GetColorOutputMask(szCode);
    const std::string sText = bBuffers ? RewriteCode(szCode, pFileMap) : std::string();

    void* p = nullptr;
    if (bBuffers && sText.size() < UINT32_MAX / 2)
    {
        // With 100 bytes of text and 3 pairs, the pairs start at 52 + 100 = 152 and the samplers
        // at 152 + 24 = 176.
        const uint32_t uText = uint32_t(sText.size());
        const uint32_t uPairs = uV1HeadSize + uText;
        const uint32_t uSamplers = uPairs + 8 * uint32_t(nPairs);
        const uint32_t uBuffers = uSamplers + uint32_t(sizeof(TSamplerStateRecord)) * uint32_t(nSamplers);
        RecordWriter w;
        // The order fixes the head offsets the reader uses: the leading 1 is what it checks for,
        // then the pair count is at 0x08, the text offset at 0x10 and the buffer count at 0x2C.
        // The pair offset goes to both 0x18 and 0x20; the reader takes the one at 0x20.
        for (uint32_t u : {1u, 0u, uint32_t(nPairs), uint32_t(nSamplers), uV1HeadSize, uText, uPairs, 0u, uPairs,
                           uSamplers, uBuffers, uint32_t(aBuffers.size())})
            w.U32(u);
        w.U16(uMask);
        w.U16(0);
        w.Bytes(sText.data(), sText.size());
        for (int32_t i = 0; i < nPairs; ++i)
        {
            w.U32(uint32_t(pPairs[i].kind));
            w.U32(uint32_t(pPairs[i].value));
        }
        // Fields go out in the order of TSamplerStateRecord, because the reader copies the bytes
        // straight into that struct and steps by its size.
        for (int32_t i = 0; i < nSamplers; ++i)
        {
            w.U32(uint32_t(pSamplers[i].unit));
            w.Bytes(pSamplers[i].name, sizeof(pSamplers[i].name));
            w.U32(uint32_t(pSamplers[i].kind));
            w.U32(uint32_t(pSamplers[i].value));
        }
        for (const TConstantBufferRecord& r : aBuffers)
        {
            w.Bytes(r.name, sizeof(r.name));
            w.U32(uint32_t(r.binding));
        }
        p = w.Detach(uSize);
    }
    // Both arrays are freed here whether or not a record was made, which is why a bad constant
    // buffer does not return at once.
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pSamplers);
    if (!p)
        return false;
    pRecord = p;
    return true;
}

// The result's text points into pRecord while the rest is copied, so the block must outlive it.
// The text has no terminator of its own; use uTextLength.
bool ReadGLEffectRecord(const void* pRecord, size_t uSize, TGLEffectRecord& out)
{
    out = TGLEffectRecord();
    if (!pRecord || uSize < uV1HeadSize || RecordU32(pRecord, 0x00) != 1)
        return false;
    const uint8_t* pBytes = static_cast<const uint8_t*>(pRecord);
    // A part of nCount items of nItem bytes at the offset field; 64-bit sums cannot wrap.
    auto Inside = [&](size_t uOffsetField, uint64_t uCount, uint64_t uItem) {
        return uint64_t(RecordU32(pRecord, uOffsetField)) + uCount * uItem <= uSize;
    };
    const uint32_t nPairs = RecordU32(pRecord, 0x08);
    const uint32_t nSamplers = RecordU32(pRecord, 0x0C);
    const uint32_t nBuffers = RecordU32(pRecord, 0x2C);
    const uint32_t uText = RecordU32(pRecord, 0x14);
    // These checks also bound the counts, so the resizes below cannot ask for more items than the
    // block could hold.
    if (!Inside(0x10, uText, 1) || !Inside(0x20, nPairs, 8) || !Inside(0x24, nSamplers, sizeof(TSamplerStateRecord)) ||
        !Inside(0x28, nBuffers, sizeof(TConstantBufferRecord)))
        return false;

    TGLEffectRecord r;
    r.pText = reinterpret_cast<const char*>(pBytes + RecordU32(pRecord, 0x10));
    r.uTextLength = uText;
    r.uColorMask = uint16_t(pBytes[0x30] | pBytes[0x31] << 8);
    r.aPairs.resize(nPairs);
    for (uint32_t i = 0; i < nPairs; ++i)
    {
        const size_t u = RecordU32(pRecord, 0x20) + size_t(i) * 8;
        r.aPairs[i] = {int32_t(RecordU32(pRecord, u)), int32_t(RecordU32(pRecord, u + 4))};
    }
    if (!CopyNamedRecords(pRecord, 0x24, nSamplers, r.aSamplers) ||
        !CopyNamedRecords(pRecord, 0x28, nBuffers, r.aConstantBuffers))
        return false;
    // Handed over only once everything has passed; after a failure out stays as cleared above.
    out = std::move(r);
    return true;
}

} // namespace Vell
