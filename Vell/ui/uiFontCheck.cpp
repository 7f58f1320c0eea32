// Checks a TrueType font before the "stb" rasterizer reads it. stb_truetype trusts the offsets
// and counts it finds in the file; a pack's font is outside input, so every structure it walks
// (the table directory, the name records, the character map it picks, the metrics, the outlines
// and their components, the kerning tables) is walked here first with bounds. Damaged kerning
// tables are dropped; anything else damaged keeps the font out.
#include "Vell/ui/uiFontCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Vell {

namespace {

uint32_t U16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

int32_t S16(const uint8_t* p)
{
    return int16_t(uint16_t(U16(p)));
}

uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Table
{
    uint64_t uAt = 0, uLen = 0;
    bool Has(uint64_t uOffset, uint64_t uBytes) const { return uOffset <= uLen && uBytes <= uLen - uOffset; }
};

class FontWalk
{
public:
    FontWalk(const uint8_t* p, size_t n, int nOffset) : m_p(p), m_n(n), m_uStart(uint64_t(nOffset)) {}

    bool Run(FontCheckResult& r)
    {
        if (!Directory())
            return false;
        if (!Find("cmap", m_Cmap) || !Find("head", m_Head) || !Find("hhea", m_Hhea) || !Find("hmtx", m_Hmtx) ||
            !Find("glyf", m_Glyf) || !Find("loca", m_Loca))
            return false; // CFF outlines and fonts without the required tables
        if (!m_Head.Has(0, 54) || !m_Hhea.Has(0, 36))
            return false;
        // A face is scaled by its size over the ascender: an ascender of a few units makes every
        // glyph thousands of pixels high.
        if (S16(At(m_Hhea, 4)) * kMinAscenderPart < int32_t(U16(At(m_Head, 18))))
            return false;
        Table maxp;
        m_nGlyphs = 0xFFFF;
        if (Find("maxp", maxp))
        {
            if (!maxp.Has(0, 6))
                return false;
            m_nGlyphs = U16(At(maxp, 4));
        }
        if (!Names() || !CharacterMap() || !Metrics() || !Outlines())
            return false;
        Table t;
        r.bKern = Find("kern", t) && Kern(t);
        r.bGpos = Find("GPOS", t) && Gpos(t);
        return true;
    }

private:
    const uint8_t* At(const Table& t, uint64_t uOffset) const { return m_p + t.uAt + uOffset; }

    bool Directory()
    {
        if (m_uStart + 12 > m_n)
            return false;
        m_nTables = U16(m_p + m_uStart + 4);
        if (m_uStart + 12 + 16 * m_nTables > m_n)
            return false;
        for (uint32_t i = 0; i < m_nTables; ++i)
        {
            const uint8_t* r = m_p + m_uStart + 12 + 16 * i;
            if (uint64_t(U32(r + 8)) + U32(r + 12) > m_n)
                return false;
        }
        return true;
    }

    // The first entry of the tag, as the rasterizer looks it up.
    bool Find(const char* szTag, Table& t) const
    {
        for (uint32_t i = 0; i < m_nTables; ++i)
        {
            const uint8_t* r = m_p + m_uStart + 12 + 16 * i;
            if (std::memcmp(r, szTag, 4) == 0)
            {
                t.uAt = U32(r + 8);
                t.uLen = U32(r + 12);
                // Offset 0 reads as "no table".
                return t.uAt != 0;
            }
        }
        return false;
    }

    bool Names() const
    {
        Table t;
        if (!Find("name", t))
            return true;
        if (!t.Has(0, 6))
            return false;
        const uint64_t nCount = U16(At(t, 2)), uStrings = U16(At(t, 4));
        if (!t.Has(6, 12 * nCount))
            return false;
        for (uint64_t i = 0; i < nCount; ++i)
        {
            const uint8_t* r = At(t, 6 + 12 * i);
            if (!t.Has(uStrings + U16(r + 10), U16(r + 8)))
                return false;
        }
        return true;
    }

    // The subtable the rasterizer picks (the last Unicode one) must be one it reads, and every
    // lookup it can make must stay inside the table.
    bool CharacterMap() const
    {
        const Table& t = m_Cmap;
        if (!t.Has(0, 4))
            return false;
        const uint64_t nSub = U16(At(t, 2));
        if (!t.Has(4, 8 * nSub))
            return false;
        uint64_t uMap = 0;
        bool bFound = false;
        for (uint64_t i = 0; i < nSub; ++i)
        {
            const uint8_t* r = At(t, 4 + 8 * i);
            const uint32_t uPlatform = U16(r), uEncoding = U16(r + 2);
            if ((uPlatform == 3 && (uEncoding == 1 || uEncoding == 10)) || uPlatform == 0)
            {
                uMap = U32(r + 4);
                bFound = true;
            }
        }
        if (!bFound || uMap == 0 || !t.Has(uMap, 4))
            return false;
        const uint8_t* s = At(t, uMap);
        switch (U16(s))
        {
        case 0:
        {
            const uint64_t nBytes = U16(s + 2);
            return nBytes <= 6 || t.Has(uMap, nBytes);
        }
        case 6:
            return t.Has(uMap, 10) && t.Has(uMap + 10, 2 * uint64_t(U16(s + 8)));
        case 12:
        case 13:
            return t.Has(uMap, 16) && t.Has(uMap + 16, 12 * uint64_t(U32(s + 12)));
        case 4:
            return Format4(uMap);
        default:
            return false; // formats the rasterizer does not read (it asserts on them)
        }
    }

    bool Format4(uint64_t uMap) const
    {
        const Table& t = m_Cmap;
        if (!t.Has(uMap, 14))
            return false;
        const uint8_t* s = At(t, uMap);
        const uint64_t nSeg = U16(s + 6) >> 1;
        if (nSeg == 0 || !t.Has(uMap + 14, 8 * nSeg + 2))
            return false;
        // The binary search reads entries rangeShift + the halved searchRanges past the start.
        uint64_t nRange = U16(s + 8) >> 1, nReach = U16(s + 12) >> 1;
        for (uint32_t k = U16(s + 10); k > 0 && nRange > 0; --k)
        {
            nRange >>= 1;
            nReach += nRange;
        }
        if (nReach > nSeg - 1)
            return false;
        const uint64_t uEnds = uMap + 14, uStarts = uEnds + 2 * nSeg + 2, uRanges = uStarts + 4 * nSeg;
        for (uint64_t i = 0; i < nSeg; ++i)
        {
            const uint64_t uStart = U16(At(t, uStarts + 2 * i)), uLast = U16(At(t, uEnds + 2 * i));
            const uint64_t uRange = U16(At(t, uRanges + 2 * i));
            if (uRange != 0 && uLast >= uStart && !t.Has(uRanges + 2 * i + uRange, 2 * (uLast - uStart) + 2))
                return false;
        }
        return true;
    }

    bool Metrics() const
    {
        const uint64_t nLong = U16(At(m_Hhea, 34));
        if (nLong == 0)
            return false;
        return m_Hmtx.Has(0, 4 * nLong + 2 * (m_nGlyphs > nLong ? m_nGlyphs - nLong : 0));
    }

    // Every glyph's data lies inside the glyph table and parses; components name existing glyphs,
    // have no cycles, nest at most kMaxDepth deep and keep their transformed points in 16 bits.
    bool Outlines()
    {
        const uint32_t uFormat = U16(At(m_Head, 50));
        if (uFormat >= 2)
            return true; // the rasterizer finds no glyph data at all
        m_bLong = uFormat == 1;
        if (!m_Loca.Has(0, (m_nGlyphs + 1) * (m_bLong ? 4 : 2)))
            return false;
        m_aBound.assign(m_nGlyphs, -1.0);
        for (uint32_t g = 0; g < m_nGlyphs; ++g)
            if (Bound(g, 0) < 0.0)
                return false;
        return true;
    }

    bool Span(uint32_t g, uint64_t& uBegin, uint64_t& uEnd) const
    {
        if (m_bLong)
        {
            uBegin = U32(At(m_Loca, 4 * uint64_t(g)));
            uEnd = U32(At(m_Loca, 4 * uint64_t(g) + 4));
        }
        else
        {
            uBegin = 2 * uint64_t(U16(At(m_Loca, 2 * uint64_t(g))));
            uEnd = 2 * uint64_t(U16(At(m_Loca, 2 * uint64_t(g) + 2)));
        }
        return uBegin <= uEnd && uEnd <= m_Glyf.uLen;
    }

    static constexpr int32_t kMinAscenderPart = 16; // the ascender is at least 1/16 of an em
    static constexpr int kMaxDepth = 8;
    static constexpr double kInProgress = -2.0;

    // The largest coordinate magnitude of the glyph's points after its components' transforms;
    // negative when the glyph is damaged.
    double Bound(uint32_t g, int nDepth)
    {
        if (m_aBound[g] >= 0.0)
            return m_aBound[g];
        if (m_aBound[g] == kInProgress || nDepth > kMaxDepth)
            return -1.0;
        uint64_t uBegin = 0, uEnd = 0;
        if (!Span(g, uBegin, uEnd))
            return -1.0;
        if (uBegin == uEnd)
            return m_aBound[g] = 0.0;
        if (uEnd - uBegin < 10)
            return -1.0;
        m_aBound[g] = kInProgress;
        const uint8_t* p = At(m_Glyf, uBegin);
        const uint64_t uLen = uEnd - uBegin;
        const int32_t nContours = S16(p);
        const double d = nContours >= 0 ? SimpleBound(p, uLen, uint32_t(nContours)) : CompositeBound(p, uLen, nDepth);
        m_aBound[g] = d;
        return d < 0.0 ? -1.0 : d;
    }

    static double SimpleBound(const uint8_t* p, uint64_t uLen, uint32_t nContours)
    {
        if (nContours == 0)
            return 0.0;
        uint64_t o = 10 + 2 * uint64_t(nContours);
        if (o + 2 > uLen)
            return -1.0;
        const uint64_t nPoints = 1 + uint64_t(U16(p + o - 2));
        o += 2 + U16(p + o);
        // Flags with their repeats, then the x and the y coordinates they size.
        std::vector<uint8_t> aFlags(nPoints);
        for (uint64_t i = 0; i < nPoints;)
        {
            if (o >= uLen)
                return -1.0;
            const uint8_t f = p[o++];
            uint64_t nRepeat = 0;
            if (f & 8)
            {
                if (o >= uLen)
                    return -1.0;
                nRepeat = p[o++];
            }
            for (uint64_t k = 0; k <= nRepeat && i < nPoints; ++k)
                aFlags[i++] = f;
        }
        // A contour opening on an off-curve point is read together with the point after it.
        uint64_t nNextMove = 0, j = 0;
        for (uint64_t i = 0; i < nPoints; ++i)
        {
            if (nNextMove != i)
                continue;
            if (!(aFlags[i] & 1))
            {
                if (i + 1 >= nPoints)
                    return -1.0;
                if (aFlags[i + 1] & 1)
                    ++i;
            }
            if (j >= nContours)
                break;
            nNextMove = 1 + uint64_t(U16(p + 10 + 2 * j));
            ++j;
        }
        double dBound = 0.0;
        for (int axis = 0; axis < 2; ++axis)
        {
            const uint8_t uShort = axis == 0 ? 2 : 4, uSame = axis == 0 ? 16 : 32;
            int32_t v = 0;
            for (uint64_t i = 0; i < nPoints; ++i)
            {
                if (aFlags[i] & uShort)
                {
                    if (o + 1 > uLen)
                        return -1.0;
                    const int32_t dv = p[o++];
                    v += (aFlags[i] & uSame) ? dv : -dv;
                }
                else if (!(aFlags[i] & uSame))
                {
                    if (o + 2 > uLen)
                        return -1.0;
                    v += S16(p + o);
                    o += 2;
                }
                // The rasterizer keeps points in 16 bits.
                dBound = std::max(dBound, std::fabs(double(int16_t(uint16_t(uint32_t(v))))));
            }
        }
        return dBound;
    }

    double CompositeBound(const uint8_t* p, uint64_t uLen, int nDepth)
    {
        uint64_t o = 10;
        double dBound = 0.0;
        for (bool bMore = true; bMore;)
        {
            if (o + 4 > uLen)
                return -1.0;
            const uint32_t uFlags = U16(p + o), uGlyph = U16(p + o + 2);
            o += 4;
            if (!(uFlags & 2) || uGlyph >= m_nGlyphs)
                return -1.0; // point-matched placement is not read by the rasterizer
            double dx = 0.0, dy = 0.0;
            const uint64_t nArgs = (uFlags & 1) ? 4 : 2;
            if (o + nArgs > uLen)
                return -1.0;
            if (uFlags & 1)
            {
                dx = S16(p + o);
                dy = S16(p + o + 2);
            }
            else
            {
                dx = int8_t(p[o]);
                dy = int8_t(p[o + 1]);
            }
            o += nArgs;
            double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
            const uint64_t nScale = (uFlags & 8) ? 2 : (uFlags & 64) ? 4 : (uFlags & 128) ? 8 : 0;
            if (o + nScale > uLen)
                return -1.0;
            if (uFlags & 8)
                a = d = S16(p + o) / 16384.0;
            else if (uFlags & 64)
            {
                a = S16(p + o) / 16384.0;
                d = S16(p + o + 2) / 16384.0;
            }
            else if (uFlags & 128)
            {
                a = S16(p + o) / 16384.0;
                b = S16(p + o + 2) / 16384.0;
                c = S16(p + o + 4) / 16384.0;
                d = S16(p + o + 6) / 16384.0;
            }
            o += nScale;
            const double dChild = Bound(uGlyph, nDepth + 1);
            if (dChild < 0.0)
                return -1.0;
            const double m = std::sqrt(a * a + b * b), n = std::sqrt(c * c + d * d);
            const double x = m * ((std::fabs(a) + std::fabs(c)) * dChild + std::fabs(dx));
            const double y = n * ((std::fabs(b) + std::fabs(d)) * dChild + std::fabs(dy));
            dBound = std::max({dBound, x, y});
            // The transformed points go back into 16 bits.
            if (dBound > 32766.0)
                return -1.0;
            bMore = (uFlags & 32) != 0;
        }
        return dBound;
    }

    bool Kern(const Table& t) const
    {
        if (!t.Has(0, 12))
            return false;
        if (U16(At(t, 2)) < 1 || U16(At(t, 8)) != 1)
            return true; // read no further
        return t.Has(18, 6 * uint64_t(U16(At(t, 10))));
    }

    bool Coverage(const Table& t, uint64_t o, uint64_t nPairSets, bool bPairs) const
    {
        if (!t.Has(o, 4))
            return false;
        const uint64_t nCount = U16(At(t, o + 2));
        switch (U16(At(t, o)))
        {
        case 1:
            return t.Has(o + 4, 2 * nCount) && (!bPairs || nCount <= nPairSets);
        case 2:
            if (!t.Has(o + 4, 6 * nCount))
                return false;
            for (uint64_t i = 0; bPairs && i < nCount; ++i)
            {
                const uint64_t r = o + 4 + 6 * i;
                const uint64_t uFirst = U16(At(t, r)), uLast = U16(At(t, r + 2)), uIndex = U16(At(t, r + 4));
                if (uLast >= uFirst && uIndex + (uLast - uFirst) >= nPairSets)
                    return false;
            }
            return true;
        default:
            return true; // not read further
        }
    }

    bool ClassDef(const Table& t, uint64_t o) const
    {
        if (!t.Has(o, 2))
            return false;
        switch (U16(At(t, o)))
        {
        case 1:
            return t.Has(o, 6) && t.Has(o + 6, 2 * uint64_t(U16(At(t, o + 4))));
        case 2:
            return t.Has(o, 4) && t.Has(o + 4, 6 * uint64_t(U16(At(t, o + 2))));
        default:
            return true;
        }
    }

    // Pair adjustments, walked as the rasterizer walks them for any pair of glyphs.
    bool Gpos(const Table& t) const
    {
        if (!t.Has(0, 10))
            return false;
        if (U16(At(t, 0)) != 1 || U16(At(t, 2)) != 0)
            return true;
        const uint64_t uList = U16(At(t, 8));
        if (!t.Has(uList, 2))
            return false;
        const uint64_t nLookups = U16(At(t, uList));
        if (!t.Has(uList + 2, 2 * nLookups))
            return false;
        for (uint64_t i = 0; i < nLookups; ++i)
        {
            const uint64_t uLookup = uList + U16(At(t, uList + 2 + 2 * i));
            if (!t.Has(uLookup, 6))
                return false;
            if (U16(At(t, uLookup)) != 2)
                continue;
            const uint64_t nSub = U16(At(t, uLookup + 4));
            if (!t.Has(uLookup + 6, 2 * nSub))
                return false;
            for (uint64_t k = 0; k < nSub; ++k)
            {
                const uint64_t s = uLookup + U16(At(t, uLookup + 6 + 2 * k));
                if (!t.Has(s, 8))
                    return false;
                const uint32_t uFormat = U16(At(t, s));
                const bool bKerning = U16(At(t, s + 4)) == 4 && U16(At(t, s + 6)) == 0;
                if (uFormat == 1 && bKerning)
                {
                    if (!t.Has(s, 10))
                        return false;
                    const uint64_t nSets = U16(At(t, s + 8));
                    if (!t.Has(s + 10, 2 * nSets) || !Coverage(t, s + U16(At(t, s + 2)), nSets, true))
                        return false;
                    for (uint64_t j = 0; j < nSets; ++j)
                    {
                        const uint64_t uSet = s + U16(At(t, s + 10 + 2 * j));
                        if (!t.Has(uSet, 2) || !t.Has(uSet + 2, 4 * uint64_t(U16(At(t, uSet)))))
                            return false;
                    }
                }
                else if (uFormat == 2 && bKerning)
                {
                    if (!t.Has(s, 16) || !Coverage(t, s + U16(At(t, s + 2)), 0, false) ||
                        !ClassDef(t, s + U16(At(t, s + 8))) || !ClassDef(t, s + U16(At(t, s + 10))))
                        return false;
                    const uint64_t n1 = U16(At(t, s + 12)), n2 = U16(At(t, s + 14));
                    if (!t.Has(s + 16, 2 * n1 * n2))
                        return false;
                }
                else if (!Coverage(t, s + U16(At(t, s + 2)), 0, false))
                    return false;
            }
        }
        return true;
    }

    const uint8_t* m_p;
    size_t m_n;
    uint64_t m_uStart;
    uint32_t m_nTables = 0;
    uint64_t m_nGlyphs = 0;
    bool m_bLong = false;
    Table m_Cmap, m_Head, m_Hhea, m_Hmtx, m_Glyf, m_Loca;
    std::vector<double> m_aBound;
};

} // namespace

bool CheckStbFont(const uint8_t* p, size_t n, int nOffset, FontCheckResult& r)
{
    r = FontCheckResult{};
    if (!p || nOffset < 0)
        return false;
    FontWalk w(p, n, nOffset);
    return w.Run(r);
}

} // namespace Vell
