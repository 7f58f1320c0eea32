// Checks a TrueType or OpenType font before the "stb" rasterizer reads it. stb_truetype trusts
// the offsets and counts it finds in the file; a pack's font is outside input, so every structure
// it walks (the table directory, the name records, the character map it picks, the metrics, the
// outlines - TrueType glyphs with their components, or CFF charstrings with their subroutines
// and font dicts - and the kerning tables) is walked here first with bounds. Damaged kerning
// tables are dropped; anything else damaged keeps the font out.
#include "Vell/ui/uiFontCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace Vell {

namespace {

// Big-endian read with no bounds check of its own, so the caller proves that the bytes exist
// first. The bytes 01 02 give 258.
uint32_t U16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// The step through uint16_t and int16_t turns the upper half of the range into negative values:
// the bytes FF FE give -2.
int32_t S16(const uint8_t* p)
{
    return int16_t(uint16_t(U16(p)));
}

uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A table's position from the start of the file and its length. Offsets handed to Has count from
// the table's own start.
struct Table
{
    uint64_t uAt = 0, uLen = 0;
    // Subtracting instead of adding keeps a huge offset from wrapping round to a small sum. With
    // uLen 10, Has(8, 2) and Has(10, 0) hold, while Has(8, 3) and Has(11, 0) do not.
    bool Has(uint64_t uOffset, uint64_t uBytes) const { return uOffset <= uLen && uBytes <= uLen - uOffset; }
};

// One object serves one check of one face. Run drives it: Directory sets m_nTables, Find then
// fills the table members, and the walks after that read through At. At checks nothing, so a walk
// calls Has for a range before it reads there, unless an earlier step has already covered it. The
// order of the steps in Run therefore matters.
class FontWalk
{
public:
    // Keeps the pointer and copies nothing, so the bytes must outlive the object. nOffset must not
    // be negative, since the cast would make a huge start of it; CheckStbFont tests that first.
    FontWalk(const uint8_t* p, size_t n, int nOffset) : m_p(p), m_n(n), m_uStart(uint64_t(nOffset)) {}

    // Writes r only once the required tables have passed; a false return leaves it as the caller
    // set it.
    bool Run(FontCheckResult& r)
    {
        if (!Directory())
            return false;
        if (!Find("cmap", m_Cmap) || !Find("head", m_Head) || !Find("hhea", m_Hhea) || !Find("hmtx", m_Hmtx))
            return false;
        // The rasterizer reads TrueType outlines when there is a glyph table, else CFF ones.
        const bool bTrueType = Find("glyf", m_Glyf);
        // Only one of m_Loca and m_Cff is filled, in step with the choice of Outlines or
        // CffOutlines further down. The blank in the CFF tag counts, because Find compares four
        // bytes.
        if (bTrueType ? !Find("loca", m_Loca) : !Find("CFF ", m_Cff))
            return false;
        // These two lengths cover the fixed fields read later without another test: the units per
        // em at 18 and the glyph offset format at 50 of one table, the ascender at 4 and the
        // metric count at 34 of the other.
        if (!m_Head.Has(0, 54) || !m_Hhea.Has(0, 36))
            return false;
        // A face is scaled by its size over the ascender: an ascender of a few units makes every
        // glyph thousands of pixels high.
        if (S16(At(m_Hhea, 4)) * kMinAscenderPart < int32_t(U16(At(m_Head, 18))))
            return false;
        Table maxp;
        // Without a count from the font the largest one is assumed, as the rasterizer does, and
        // the metrics and outlines then have to hold up for 65535 glyphs.
        m_nGlyphs = 0xFFFF;
        if (Find("maxp", maxp))
        {
            if (!maxp.Has(0, 6))
                return false;
            m_nGlyphs = U16(At(maxp, 4));
        }
        // The glyph count must be set by now: Metrics sizes its table by it and the outline walks
        // loop over it.
        if (!Names() || !CharacterMap() || !Metrics() || !(bTrueType ? Outlines() : CffOutlines()))
            return false;
        Table t;
        // A false here does not fail the font. It covers a font without the table as well as one
        // whose table is damaged, and the caller sees no difference between the two.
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
        // The header takes 12 bytes and each table record 16, so ten tables at start 0 need 172
        // bytes. Find relies on this test when it reads the records again.
        if (m_uStart + 12 + 16 * m_nTables > m_n)
            return false;
        for (uint32_t i = 0; i < m_nTables; ++i)
        {
            const uint8_t* r = m_p + m_uStart + 12 + 16 * i;
            // Table offsets count from the start of the file, not from m_uStart, so the faces of a
            // collection can share tables. The cast makes the sum 64 bits wide; in 32 bits,
            // 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass. Records of tables that are not
            // read here are tested too.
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
                // Directory has already shown that this range lies inside the file, so Has against
                // uLen is enough from here on. If the tag is missing, t keeps what it held.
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
        // A font without names passes, as drawing does not need them.
        if (!Find("name", t))
            return true;
        if (!t.Has(0, 6))
            return false;
        // The header holds the record count at 2 and the start of the string storage at 4. In each
        // 12-byte record the string's length is at 8 and its offset, counted from that storage, at
        // 10.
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
        // There is no break on a match because a later record replaces an earlier one. With a
        // record for platform 0 followed by one for platform 3, encoding 1, the second is the map
        // that gets checked.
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
            // The header is 6 bytes and a lookup reads one byte per character after it, only for
            // characters below nBytes - 6. A length of 6 or less therefore leads to no read at
            // all.
            return nBytes <= 6 || t.Has(uMap, nBytes);
        }
        case 6:
            return t.Has(uMap, 10) && t.Has(uMap + 10, 2 * uint64_t(U16(s + 8)));
        case 12:
        case 13:
            // The group count is a full 32-bit value. Widening it before multiplying by the 12
            // bytes of a group keeps the product from wrapping to a small number.
            return t.Has(uMap, 16) && t.Has(uMap + 16, 12 * uint64_t(U32(s + 12)));
        case 4:
            return Format4(uMap);
        default:
            return false; // formats the rasterizer does not read (it asserts on them)
        }
    }

    // Format 4 keeps parallel arrays with an entry per segment: end codes, two bytes of padding,
    // start codes, deltas and range offsets. That makes 8 bytes per segment plus 2 after the
    // 14-byte header. The search fields in the header come from the file as well, so they are
    // checked separately from the arrays.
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
        // Adds up the furthest entry the search can reach when each comparison moves it forward.
        // For 39 segments the usual fields are 64, 5 and 14: the halved shift 7 plus 16 + 8 + 4 +
        // 2 + 1 gives 38, the last index. Stopping once nRange is 0 cuts short a large step count
        // that would add nothing.
        for (uint32_t k = U16(s + 10); k > 0 && nRange > 0; --k)
        {
            nRange >>= 1;
            nReach += nRange;
        }
        if (nReach > nSeg - 1)
            return false;
        // With 3 segments the end codes start at 14, the start codes at 22 and the range offsets
        // at 34, all counted from the subtable.
        const uint64_t uEnds = uMap + 14, uStarts = uEnds + 2 * nSeg + 2, uRanges = uStarts + 4 * nSeg;
        for (uint64_t i = 0; i < nSeg; ++i)
        {
            const uint64_t uStart = U16(At(t, uStarts + 2 * i)), uLast = U16(At(t, uEnds + 2 * i));
            const uint64_t uRange = U16(At(t, uRanges + 2 * i));
            // An offset of 0 means the glyph comes from the delta alone, with no further read.
            // Otherwise the offset counts from the range entry itself and leads to a 2-byte glyph
            // id per character: codes 65 to 90 need 52 bytes. A segment that ends before it starts
            // matches no character.
            if (uRange != 0 && uLast >= uStart && !t.Has(uRanges + 2 * i + uRange, 2 * (uLast - uStart) + 2))
                return false;
        }
        return true;
    }

    bool Metrics() const
    {
        const uint64_t nLong = U16(At(m_Hhea, 34));
        // Glyphs past the long metrics reuse the last long record. With none, that read would land
        // in front of the table.
        if (nLong == 0)
            return false;
        // Long records take 4 bytes, and the remaining glyphs have a 2-byte side bearing each.
        // With 100 glyphs and 3 long records that is 12 + 194 = 206 bytes. The comparison keeps
        // the unsigned subtraction from wrapping when there are more records than glyphs.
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
        // One entry more than there are glyphs, because Span takes a glyph's end from the entry
        // after its own.
        if (!m_Loca.Has(0, (m_nGlyphs + 1) * (m_bLong ? 4 : 2)))
            return false;
        // -1 marks a glyph that has not been walked yet. Bound replaces it, either for the glyph
        // the loop has reached or earlier, for a component that a composite names.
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
            // The short form stores half of the byte offset, so a stored 50 means byte 100.
            uBegin = 2 * uint64_t(U16(At(m_Loca, 2 * uint64_t(g))));
            uEnd = 2 * uint64_t(U16(At(m_Loca, 2 * uint64_t(g) + 2)));
        }
        return uBegin <= uEnd && uEnd <= m_Glyf.uLen;
    }

    // For an em of 1000 units an ascender of 63 passes, as 63 * 16 = 1008, and one of 62 fails
    // with 992. A zero or negative ascender fails as well when the em is not 0.
    static constexpr int32_t kMinAscenderPart = 16; // the ascender is at least 1/16 of an em
    static constexpr int kMaxDepth = 8;
    // Must be negative and differ from the -1 of an unvisited glyph. It is assigned and never
    // computed, so the exact comparison in Bound is sound.
    static constexpr double kInProgress = -2.0;

    // The largest coordinate magnitude of the glyph's points after its components' transforms;
    // negative when the glyph is damaged.
    double Bound(uint32_t g, int nDepth)
    {
        // A finished result is reused, so a component that many composites share does not have its
        // outline parsed again for each of them.
        if (m_aBound[g] >= 0.0)
            return m_aBound[g];
        if (m_aBound[g] == kInProgress || nDepth > kMaxDepth)
            return -1.0;
        uint64_t uBegin = 0, uEnd = 0;
        if (!Span(g, uBegin, uEnd))
            return -1.0;
        // Two equal offsets are the normal form of a glyph without an outline, such as a space.
        if (uBegin == uEnd)
            return m_aBound[g] = 0.0;
        // Simple and composite glyphs both open with 10 bytes, the contour count and the box.
        // SimpleBound and CompositeBound start behind them and rely on this test.
        if (uEnd - uBegin < 10)
            return -1.0;
        // Set before the components are followed. A glyph that reaches itself again through them
        // finds this mark and is refused, which is what ends the recursion on a cycle.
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
        // Moves past the header and the contour end points to the instruction length. With 2
        // contours it stands at 14, and the last end point, which gives the number of points, lies
        // just before it at 12.
        uint64_t o = 10 + 2 * uint64_t(nContours);
        if (o + 2 > uLen)
            return -1.0;
        const uint64_t nPoints = 1 + uint64_t(U16(p + o - 2));
        // The instruction length may carry o past the end of the glyph. The first test in the flag
        // loop catches that before anything is read there.
        o += 2 + U16(p + o);
        // Flags with their repeats, then the x and the y coordinates they size.
        std::vector<uint8_t> aFlags(nPoints);
        // i moves on only inside the body, since one flag byte can stand for several points.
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
            // The flag counts once for itself and once for each repeat: a repeat count of 3 fills
            // four points. Repeats beyond the last point are cut off so that the write stays
            // inside aFlags.
            for (uint64_t k = 0; k <= nRepeat && i < nPoints; ++k)
                aFlags[i++] = f;
        }
        // A contour opening on an off-curve point is read together with the point after it.
        uint64_t nNextMove = 0, j = 0;
        // Follows the contour starts in the order the rasterizer meets them. nNextMove is the
        // point that opens the next contour, one past the current end point: an end point of 3
        // makes point 4 the next start.
        for (uint64_t i = 0; i < nPoints; ++i)
        {
            if (nNextMove != i)
                continue;
            if (!(aFlags[i] & 1))
            {
                // The contour opens on the very last point, so the point after it, which would be
                // read as well, does not exist.
                if (i + 1 >= nPoints)
                    return -1.0;
                if (aFlags[i + 1] & 1)
                    ++i;
            }
            // Only nContours end points are stored. Going on would take instruction bytes for end
            // points.
            if (j >= nContours)
                break;
            nNextMove = 1 + uint64_t(U16(p + 10 + 2 * j));
            ++j;
        }
        double dBound = 0.0;
        for (int axis = 0; axis < 2; ++axis)
        {
            // The same loop runs over both axes with different flag bits: 2 and 16 for x, 4 and 32
            // for y. All x values are stored before the first y value, so o simply carries on into
            // the second pass.
            const uint8_t uShort = axis == 0 ? 2 : 4, uSame = axis == 0 ? 16 : 32;
            // Running sum of the deltas. At most 65536 points of 16 bits each cannot take it out
            // of 32 bits. A point is then measured as it is stored in 16 bits: a sum of 40000
            // becomes -25536 and counts as 25536.
            int32_t v = 0;
            for (uint64_t i = 0; i < nPoints; ++i)
            {
                if (aFlags[i] & uShort)
                {
                    if (o + 1 > uLen)
                        return -1.0;
                    const int32_t dv = p[o++];
                    // For a one-byte delta the second bit is its sign. Without the one-byte form,
                    // the same bit means that the coordinate repeats and nothing is stored for it.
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
            // The glyph number is tested here because Bound uses it to index m_aBound without a
            // check.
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
            // Only the first of these bits that is set counts, in this order: one scale, a scale
            // per axis, or a full 2x2 matrix. The values are fixed point with 16384 as 1.0, so a
            // stored 8192 means 0.5.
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
            // The rasterizer multiplies by the length of each matrix row on top of the matrix
            // itself, so a scale counts twice. With a and d at 0.5, a child bound of 1000 and dx
            // of 100, x is 0.5 * (0.5 * 1000 + 100) = 300. Using absolute values and the one child
            // bound for both axes gives an upper limit, not the exact extent.
            const double m = std::sqrt(a * a + b * b), n = std::sqrt(c * c + d * d);
            const double x = m * ((std::fabs(a) + std::fabs(c)) * dChild + std::fabs(dx));
            const double y = n * ((std::fabs(b) + std::fabs(d)) * dChild + std::fabs(dy));
            dBound = std::max({dBound, x, y});
            // The transformed points go back into 16 bits.
            if (dBound > 32766.0)
                return -1.0;
            // Each turn consumes at least 6 bytes, so the length tests end the loop even if this
            // bit stays set throughout.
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
        // Pairs of 6 bytes follow an 18-byte header, so 100 pairs need 618 bytes.
        return t.Has(18, 6 * uint64_t(U16(At(t, 10))));
    }

    // With bPairs the coverage index goes on to select one of nPairSets entries, so the largest
    // index it can yield is tested as well. The class-based format only asks whether a glyph is
    // covered and passes false.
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
                // The index grows along the range: glyphs 10 to 12 with a start index of 3 reach
                // index 5, which needs at least 6 pair sets. A range that ends before it starts
                // covers no glyph.
                if (uLast >= uFirst && uIndex + (uLast - uFirst) >= nPairSets)
                    return false;
            }
            return true;
        default:
            return true; // not read further
        }
    }

    // Format 1 lists a 2-byte class per glyph after 6 bytes; format 2 lists 6-byte ranges after 4
    // bytes.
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
            // Each offset counts from the structure that holds it: lookups from the lookup list,
            // subtables from their lookup, and coverage, classes and pair sets from their
            // subtable.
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
                // Value formats 4 and 0 mean that a pair carries just the first glyph's horizontal
                // advance. The record sizes below depend on that: 4 bytes for a glyph with its
                // value, 2 bytes for a class pair. Other combinations have only their coverage
                // checked, which is read before the formats matter.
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
                    // A value for each combination of the two classes. The product is formed in 64
                    // bits, as two 16-bit counts and the factor 2 can pass 32 bits.
                    if (!t.Has(s + 16, 2 * n1 * n2))
                        return false;
                }
                else if (!Coverage(t, s + U16(At(t, s + 2)), 0, false))
                    return false;
            }
        }
        return true;
    }

    // ---- CFF outlines
    // The rasterizer reads the "CFF " table through cursors that it bounds by 512 MiB, not by the
    // table, and asserts on some damage: every structure it reaches is walked here as it reads
    // it (the header, the INDEXes, the Top DICT, the CharStrings, the Private DICTs and their
    // Subrs, and a CID font's FDArray and FDSelect), and each glyph's charstring is run as it
    // runs it, with bounded work, its points kept in 16 bits.

    struct CffSpan
    {
        uint64_t uAt = 0, uLen = 0; // in the CFF table; empty as the rasterizer's empty cursor
    };

    static constexpr int64_t kCursorLimit = int64_t(512) << 20; // the rasterizer's bound
    // A step is one operator or one operand. Subroutines calling each other several times multiply
    // the work of a few bytes, so the size of the font does not limit it. 65536 steps are allowed
    // per glyph and 67108864 for all glyphs together.
    static constexpr uint64_t kMaxGlyphSteps = uint64_t(1) << 16, kMaxFontSteps = uint64_t(1) << 26;
    static constexpr uint64_t kMaxVertices = uint64_t(1) << 16;

    // Reads 0 past the end of the span, as the rasterizer's cursor does. The loops over DICTs use
    // that: 0 is not an operand, so skipping stops there.
    uint8_t CffByte(const CffSpan& b, uint64_t o) const { return o < b.uLen ? At(m_Cff, b.uAt + o)[0] : 0; }
    uint32_t CffBytes(const CffSpan& b, uint64_t& o, int n) const
    {
        uint32_t v = 0;
        // The cursor stays at the end of the span once it gets there, so o never passes uLen and a
        // short value is filled up with zero bytes.
        for (int i = 0; i < n; ++i, o = std::min(o + 1, b.uLen))
            v = v << 8 | CffByte(b, o);
        return v;
    }

    // The INDEX at an offset: inside the table, its offsets of 1 to 4 bytes each between 1 and
    // the last one.
    bool Index(uint64_t uAt, CffSpan& out) const
    {
        if (!m_Cff.Has(uAt, 2))
            return false;
        const uint64_t nCount = U16(At(m_Cff, uAt));
        // An INDEX without elements is only its 2-byte count, with no offset size and no offsets.
        // What follows it starts right there.
        if (nCount == 0)
        {
            out = {uAt, 2};
            return true;
        }
        if (!m_Cff.Has(uAt + 2, 1))
            return false;
        const uint64_t nOff = At(m_Cff, uAt + 2)[0];
        if (nOff < 1 || nOff > 4 || !m_Cff.Has(uAt + 3, (nCount + 1) * nOff))
            return false;
        CffSpan offsets{uAt + 3, (nCount + 1) * nOff};
        uint64_t o = nCount * nOff;
        // The last offset also gives the size of the data, so it is read ahead of the loop, which
        // then starts again from the front.
        const uint64_t uLast = CffBytes(offsets, o, int(nOff));
        o = 0;
        for (uint64_t i = 0; i <= nCount; ++i)
        {
            const uint64_t v = CffBytes(offsets, o, int(nOff));
            if (v < 1 || v > uLast)
                return false;
        }
        // Offsets count from the byte before the data, hence the minus 1. Two elements with 1-byte
        // offsets 1, 4 and 9 take 3 bytes of header, 3 of offsets and 8 of data, 14 in all.
        out = {uAt, 3 + (nCount + 1) * nOff + uLast - 1};
        return m_Cff.Has(uAt, out.uLen);
    }

    bool IndexAtOffset(uint32_t uOffset, CffSpan& out) const
    {
        // The offset is a signed number in the font, so one with the top bit set is refused as
        // negative.
        return int64_t(int32_t(uOffset)) >= 0 && uOffset <= m_Cff.uLen && Index(uOffset, out);
    }

    uint32_t IndexCount(const CffSpan& idx) const { return idx.uLen >= 2 ? U16(At(m_Cff, idx.uAt)) : 0; }

    // Element i (below the count) of a walked INDEX, as the rasterizer cuts it.
    CffSpan IndexGet(const CffSpan& idx, uint32_t i) const
    {
        const uint64_t nCount = IndexCount(idx), nOff = CffByte(idx, 2);
        uint64_t o = 3 + uint64_t(i) * nOff;
        // The two reads must stay in this order, as each moves o to the next offset. For offsets
        // 1, 4 and 9, element 1 has nStart 4 and nEnd 9, so it begins at byte 9 of the INDEX and
        // is 5 bytes long.
        const int64_t nStart = CffBytes(idx, o, int(nOff)), nEnd = CffBytes(idx, o, int(nOff));
        const int64_t nAt = 2 + int64_t(nCount + 1) * int64_t(nOff) + nStart, nLen = nEnd - nStart;
        // Index does not demand rising offsets, so a pair can run backwards. Such an element comes
        // out empty.
        if (nLen < 0 || nAt > int64_t(idx.uLen) || nLen > int64_t(idx.uLen) - nAt)
            return {};
        return {idx.uAt + uint64_t(nAt), uint64_t(nLen)};
    }

    // The operands of a DICT from o on skipped as the rasterizer skips them; false where it
    // would assert (the bytes 31 and 255).
    bool SkipOperands(const CffSpan& d, uint64_t& o) const
    {
        for (uint8_t b0; (b0 = CffByte(d, o)) >= 28;)
        {
            if (b0 == 31 || b0 == 255)
                return false;
            if (b0 != 30)
            {
                // The first byte gives the operand's size: 3 bytes for 28, 5 for 29, 2 from 247 up
                // and 1 for the rest.
                o = std::min(d.uLen, o + (b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 247 ? 2 : 1));
                continue;
            }
            // A real number is packed as half bytes and ends at the first half byte of 15, in
            // either position.
            for (++o; o < d.uLen;)
            {
                const uint8_t v = CffByte(d, o++);
                if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                    break;
            }
        }
        return true;
    }

    // The operator at o (0x100 + b for the escape 12 b), o moved past it; 0 at the end.
    uint32_t Operator(const CffSpan& d, uint64_t& o) const
    {
        if (o >= d.uLen)
            return 0;
        const uint32_t uOp = CffByte(d, o++);
        if (uOp != 12)
            return uOp;
        const uint32_t uEscaped = CffByte(d, o);
        o = std::min(d.uLen, o + 1);
        return 0x100 | uEscaped;
    }

    bool DictOk(const CffSpan& d) const
    {
        // SkipOperands stops in front of an operator or at the end, and Operator then takes at
        // least one byte, so the loop always moves forward.
        for (uint64_t o = 0; o < d.uLen; Operator(d, o))
            if (!SkipOperands(d, o))
                return false;
        return true;
    }

    // Up to n integer operands of a key's first entry, as the rasterizer reads them; false where
    // it would assert (a real number). Keys that are not there leave the outputs. The DICT has
    // passed DictOk.
    bool DictInts(const CffSpan& d, uint32_t uKey, int n, uint32_t* pOut) const
    {
        for (uint64_t o = 0; o < d.uLen;)
        {
            const uint64_t uStart = o;
            SkipOperands(d, o);
            const uint64_t uEnd = o;
            if (Operator(d, o) != uKey)
                continue;
            // The operands stand in front of their operator, so the key is known only after they
            // have been passed. They are then read again through a span of their own, which keeps
            // a cut-off operand from reading into the operator.
            const CffSpan ops{d.uAt + uStart, uEnd - uStart};
            uint64_t k = 0;
            for (int i = 0; i < n && k < ops.uLen; ++i)
            {
                // One byte covers small numbers: 239 gives 100. The two-byte forms start at 108
                // and -108, so 247 followed by 0 gives 108. The form behind 28 is not
                // sign-extended, so FF FE gives 65534 here.
                const int32_t b0 = CffByte(ops, k++);
                if (b0 >= 32 && b0 <= 246)
                    pOut[i] = uint32_t(b0 - 139);
                else if (b0 >= 247 && b0 <= 250)
                    pOut[i] = uint32_t((b0 - 247) * 256 + CffBytes(ops, k, 1) + 108);
                else if (b0 >= 251 && b0 <= 254)
                    pOut[i] = uint32_t(-(b0 - 251) * 256 - int32_t(CffBytes(ops, k, 1)) - 108);
                else if (b0 == 28)
                    pOut[i] = CffBytes(ops, k, 2);
                else if (b0 == 29)
                    pOut[i] = CffBytes(ops, k, 4);
                else
                    return false;
            }
            return true;
        }
        return true;
    }

    // The local subroutines of a Top DICT or a font dict, through its Private DICT.
    bool Subrs(const CffSpan& dict, CffSpan& out) const
    {
        // An empty span means no local subroutines, and it stays that way on the paths that return
        // true early.
        out = {};
        uint32_t aPrivate[2] = {0, 0}, uSubrs = 0;
        if (!DictInts(dict, 18, 2, aPrivate))
            return false;
        if (!aPrivate[0] || !aPrivate[1])
            return true;
        const int64_t nAt = int32_t(aPrivate[1]), nLen = int32_t(aPrivate[0]);
        if (nAt < 0 || nLen < 0 || nAt > kCursorLimit || nLen > kCursorLimit - nAt)
            return true; // read as no Private DICT
        if (!m_Cff.Has(uint64_t(nAt), uint64_t(nLen)))
            return false;
        const CffSpan priv{uint64_t(nAt), uint64_t(nLen)};
        if (!DictOk(priv) || !DictInts(priv, 19, 1, &uSubrs))
            return false;
        // The offset counts from the start of the Private DICT, not from the table: a DICT at 1000
        // with an offset of 40 puts the INDEX at 1040.
        return !uSubrs || IndexAtOffset(aPrivate[1] + uSubrs, out);
    }

    // The font dict of every glyph a CID font can draw: FDSelect format 0 or 3, each glyph in it.
    bool FdSelect(uint32_t uOffset)
    {
        if (uOffset >= m_Cff.uLen)
            return false;
        const CffSpan sel{uOffset, m_Cff.uLen - uOffset};
        m_aFd.assign(m_nGlyphs, -1);
        const uint32_t uFormat = CffByte(sel, 0);
        if (uFormat == 0)
        {
            if (!sel.uLen || sel.uLen - 1 < m_nGlyphs)
                return false;
            for (uint64_t g = 0; g < m_nGlyphs; ++g)
                m_aFd[g] = CffByte(sel, 1 + g);
        }
        else if (uFormat == 3)
        {
            uint64_t o = 1;
            const uint64_t nRanges = CffBytes(sel, o, 2);
            // One byte of format, two of count, three per range and two for the closing glyph
            // number.
            if (sel.uLen < 5 + 3 * nRanges)
                return false;
            uint64_t uFirst = CffBytes(sel, o, 2);
            // A range ends where the next one begins, so the end that was read becomes the next
            // start. With starts 0 and 10, glyphs 0 to 9 belong to the first range. If ranges
            // overlap, the first one to name a glyph keeps it.
            for (uint64_t i = 0; i < nRanges; ++i)
            {
                const int32_t nFd = CffByte(sel, o++);
                const uint64_t uEnd = CffBytes(sel, o, 2);
                for (uint64_t g = uFirst; g < uEnd && g < m_nGlyphs; ++g)
                    if (m_aFd[g] < 0)
                        m_aFd[g] = nFd;
                uFirst = uEnd;
            }
        }
        else
            return false;
        // m_FdArray must be loaded before this point; CffOutlines sees to that order.
        const uint32_t nDicts = IndexCount(m_FdArray);
        m_aFdSubrs.assign(nDicts, CffSpan{});
        std::vector<bool> aWalked(nDicts, false);
        for (int32_t nFd : m_aFd)
        {
            // A glyph outside every range reads no font dict at all.
            if (nFd < 0 || uint32_t(nFd) >= nDicts)
                return false;
            // Many glyphs share a font dict, so it is walked at the first glyph that names it.
            // Dicts that no glyph names are not looked at.
            if (aWalked[size_t(nFd)])
                continue;
            aWalked[size_t(nFd)] = true;
            const CffSpan fd = IndexGet(m_FdArray, uint32_t(nFd));
            if (!DictOk(fd) || !Subrs(fd, m_aFdSubrs[size_t(nFd)]))
                return false;
        }
        return true;
    }

    bool CffOutlines()
    {
        const Table& t = m_Cff;
        if (t.uLen < 4 || t.uLen > uint64_t(kCursorLimit))
            return false;
        CffSpan names, tops, strings, top;
        const uint64_t uHeader = At(t, 2)[0];
        // These four INDEXes lie one after another with no offsets to them. Each begins where the
        // one before it ends, so each has to be measured before the next can be found.
        if (!Index(uHeader, names) || !Index(names.uAt + names.uLen, tops) ||
            !Index(tops.uAt + tops.uLen, strings) || !Index(strings.uAt + strings.uLen, m_Gsubrs) ||
            IndexCount(tops) == 0)
            return false;
        top = IndexGet(tops, 0);
        // The initial values stand when the DICT lacks the key. A missing charstring type
        // therefore counts as 2, and a missing offset as 0, which means not there.
        uint32_t uCharStrings = 0, uType = 2, uFdArray = 0, uFdSelect = 0;
        if (!DictOk(top) || !DictInts(top, 17, 1, &uCharStrings) || !DictInts(top, 0x106, 1, &uType) ||
            !DictInts(top, 0x124, 1, &uFdArray) || !DictInts(top, 0x125, 1, &uFdSelect) || !Subrs(top, m_TopSubrs))
            return false;
        // Type 2 charstrings only, and a CID font with its FDSelect.
        if (uType != 2 || uCharStrings == 0 || (uFdArray && !uFdSelect))
            return false;
        // Having at least one charstring per glyph is what lets Charstring fetch element g without
        // testing the index.
        if (!IndexAtOffset(uCharStrings, m_CharStrings) || IndexCount(m_CharStrings) < m_nGlyphs)
            return false;
        m_bCid = uFdArray != 0;
        if (m_bCid && (!IndexAtOffset(uFdArray, m_FdArray) || !FdSelect(uFdSelect)))
            return false;
        // Shared by all glyphs, so the limit on the whole font holds across the calls.
        uint64_t nSteps = 0;
        for (uint32_t g = 0; g < m_nGlyphs; ++g)
            if (!Charstring(g, nSteps))
                return false;
        return true;
    }

    CffSpan Subr(const CffSpan& idx, int32_t n) const
    {
        const int32_t nCount = int32_t(IndexCount(idx));
        // Subroutine numbers are stored shifted by an amount that depends on how many there are.
        // With 100 of them, an operand of -107 selects the first; with 2000, it takes -1131.
        n += nCount >= 33900 ? 32768 : nCount >= 1240 ? 1131 : 107;
        return n < 0 || n >= nCount ? CffSpan{} : IndexGet(idx, uint32_t(n));
    }

    // The pen of a charstring as the rasterizer moves it.
    struct Pen
    {
        float x = 0, y = 0, fx = 0, fy = 0;
        uint64_t nVertices = 0;
        bool bOk = true;
        // Tests all coordinates of the vertex, control points included, and counts it as one. Once
        // bOk is false it stays false, and Charstring acts on it at its next step or on return.
        void Vertex(std::initializer_list<float> a)
        {
            for (float v : a)
                bOk = bOk && std::fabs(v) <= 32767.0f;
            bOk = bOk && ++nVertices <= kMaxVertices;
        }
        // Adds the closing line only if the pen is away from the contour's start. Before the first
        // move everything is 0, so nothing is added.
        void Close()
        {
            if (fx != x || fy != y)
                Vertex({fx, fy});
        }
        // Close has to come first, since the new position replaces the contour start it compares
        // with.
        void Move(float dx, float dy)
        {
            Close();
            fx = x = x + dx;
            fy = y = y + dy;
            Vertex({x, y});
        }
        void Line(float dx, float dy)
        {
            x += dx;
            y += dy;
            Vertex({x, y});
        }
        void Curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
        {
            // Each delta counts from the point before it, not from the start of the curve. From
            // (0, 0), the deltas (10, 0), (10, 10) and (0, 10) give control points (10, 0) and
            // (20, 10) and the end (20, 20).
            const float cx1 = x + dx1, cy1 = y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
            x = cx2 + dx3;
            y = cy2 + dy3;
            Vertex({x, y, cx1, cy1, cx2, cy2});
        }
    };

    // Glyph g's charstring run as the rasterizer runs it: false where it would assert (a hint
    // mask past the end), where its points leave 16 bits, or where it takes too long. A charstring
    // the rasterizer gives up on simply has no outline.
    bool Charstring(uint32_t g, uint64_t& nFontSteps) const
    {
        int32_t nMaskBits = 0, sp = 0, nDepth = 0;
        bool bHeader = true, bSubrs = false;
        float s[48] = {};
        CffSpan aStack[10];
        uint64_t aAt[10] = {};
        CffSpan subrs = m_TopSubrs, b = IndexGet(m_CharStrings, g);
        uint64_t o = 0, nSteps = 0;
        Pen pen;
        // b and o are swapped on calls and returns. Running off the end of a subroutine that has
        // no return ends the whole glyph, not just that call.
        while (o < b.uLen)
        {
            if (++nSteps > kMaxGlyphSteps || ++nFontSteps > kMaxFontSteps || !pen.bOk)
                return false;
            bool bClear = true;
            const int32_t b0 = CffByte(b, o++);
            switch (b0)
            {
            case 0x13: // hintmask
            case 0x14: // cntrmask
            {
                // Operands still on the stack at the first mask are stem hints written without
                // their own operator, two numbers to a hint. They have to be counted, as the size
                // of the mask depends on them.
                if (bHeader)
                    nMaskBits += sp / 2;
                bHeader = false;
                // One bit per hint, rounded up to whole bytes: 9 hints take 2 bytes.
                const uint64_t nSkip = uint64_t(nMaskBits + 7) / 8;
                if (nSkip > b.uLen - o)
                    return false; // the rasterizer asserts
                o += nSkip;
                break;
            }
            case 0x01: case 0x03: case 0x12: case 0x17: // stems
                nMaskBits += sp / 2;
                break;
            case 0x15: // rmoveto
                bHeader = false;
                if (sp < 2)
                    return pen.bOk;
                // Taken from the top of the stack, because the first move of a glyph may have the
                // glyph's width lying below its operands.
                pen.Move(s[sp - 2], s[sp - 1]);
                break;
            case 0x04: // vmoveto
            case 0x16: // hmoveto
                bHeader = false;
                if (sp < 1)
                    return pen.bOk;
                pen.Move(b0 == 0x16 ? s[sp - 1] : 0.0f, b0 == 0x04 ? s[sp - 1] : 0.0f);
                break;
            case 0x05: // rlineto
                if (sp < 2)
                    return pen.bOk;
                for (int i = 0; i + 1 < sp; i += 2)
                    pen.Line(s[i], s[i + 1]);
                break;
            case 0x06: // hlineto
            case 0x07: // vlineto
            {
                if (sp < 1)
                    return pen.bOk;
                bool bHorizontal = b0 == 0x06;
                for (int i = 0; i < sp; ++i, bHorizontal = !bHorizontal)
                    pen.Line(bHorizontal ? s[i] : 0.0f, bHorizontal ? 0.0f : s[i]);
                break;
            }
            case 0x1E: // vhcurveto
            case 0x1F: // hvcurveto
            {
                if (sp < 4)
                    return pen.bOk;
                bool bHorizontal = b0 == 0x1F;
                for (int i = 0; i + 3 < sp; i += 4, bHorizontal = !bHorizontal)
                {
                    // A fifth number left over for the last curve supplies the end delta that is
                    // otherwise 0. With 9 operands the curve at 0 sees 9 left and the one at 4
                    // sees 5, so s[8] goes to the second.
                    const float fLast = sp - i == 5 ? s[i + 4] : 0.0f;
                    if (bHorizontal)
                        pen.Curve(s[i], 0, s[i + 1], s[i + 2], fLast, s[i + 3]);
                    else
                        pen.Curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], fLast);
                }
                break;
            }
            case 0x08: // rrcurveto
                if (sp < 6)
                    return pen.bOk;
                for (int i = 0; i + 5 < sp; i += 6)
                    pen.Curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x18: // rcurveline
            {
                if (sp < 8)
                    return pen.bOk;
                int i = 0;
                // Leaves the last two operands for the line: with 14 of them the curves start at 0
                // and 6 and the line uses s[12] and s[13].
                for (; i + 5 < sp - 2; i += 6)
                    pen.Curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                if (i + 1 >= sp)
                    return pen.bOk;
                pen.Line(s[i], s[i + 1]);
                break;
            }
            case 0x19: // rlinecurve
            {
                if (sp < 8)
                    return pen.bOk;
                int i = 0;
                // Leaves the last six operands for the curve: with 10 of them the lines start at 0
                // and 2 and the curve at 4.
                for (; i + 1 < sp - 6; i += 2)
                    pen.Line(s[i], s[i + 1]);
                if (i + 5 >= sp)
                    return pen.bOk;
                pen.Curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            }
            case 0x1A: // vvcurveto
            case 0x1B: // hhcurveto
            {
                if (sp < 4)
                    return pen.bOk;
                int i = 0;
                float f = 0.0f;
                // An odd operand count means that the first number is a sideways delta for the
                // first curve only, so the loop step sets f back to 0.
                if (sp & 1)
                    f = s[i++];
                for (; i + 3 < sp; i += 4, f = 0.0f)
                {
                    if (b0 == 0x1B)
                        pen.Curve(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                    else
                        pen.Curve(f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                }
                break;
            }
            case 0x0A: // callsubr
                // The local subroutines of a CID font depend on the glyph's font dict. FdSelect
                // has made sure that m_aFd[g] names an existing one, so neither index is tested
                // here.
                if (!bSubrs)
                {
                    if (m_bCid)
                        subrs = m_aFdSubrs[size_t(m_aFd[g])];
                    bSubrs = true;
                }
                [[fallthrough]];
            case 0x1D: // callgsubr
            {
                if (sp < 1)
                    return pen.bOk;
                // Stack entries come from 16-bit or 16.16 numbers, so the value fits the integer,
                // and the shift that Subr adds cannot overflow it.
                const int32_t v = int32_t(s[--sp]);
                if (nDepth >= 10)
                    return pen.bOk;
                aStack[nDepth] = b;
                aAt[nDepth++] = o;
                b = Subr(b0 == 0x0A ? subrs : m_Gsubrs, v);
                if (b.uLen == 0)
                    return pen.bOk;
                // The operands below the subroutine number stay on the stack, since the subroutine
                // may use them; bClear keeps them from being dropped.
                o = 0;
                bClear = false;
                break;
            }
            case 0x0B: // return
                if (nDepth <= 0)
                    return pen.bOk;
                --nDepth;
                b = aStack[nDepth];
                o = aAt[nDepth];
                bClear = false;
                break;
            case 0x0E: // endchar
                pen.Close();
                return pen.bOk;
            case 0x0C:
            {
                const int32_t b1 = CffByte(b, o);
                o = std::min(o + 1, b.uLen);
                // The flexes, drawn as two curves each.
                if (b1 == 0x22 && sp >= 7)
                {
                    // The second curve takes back s[2], so the pair ends at the height where it
                    // began.
                    pen.Curve(s[0], 0, s[1], s[2], s[3], 0);
                    pen.Curve(s[4], 0, s[5], -s[2], s[6], 0);
                }
                else if (b1 == 0x23 && sp >= 13)
                {
                    pen.Curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                    pen.Curve(s[6], s[7], s[8], s[9], s[10], s[11]);
                }
                else if (b1 == 0x24 && sp >= 9)
                {
                    pen.Curve(s[0], s[1], s[2], s[3], s[4], 0);
                    pen.Curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
                }
                else if (b1 == 0x25 && sp >= 11)
                {
                    // The last operand belongs to the axis with the longer way, and the other axis
                    // returns to where the flex began. With dx 100 and dy 5, the final x delta is
                    // s[10] and the final y delta -5.
                    const float dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
                    const bool bX = std::fabs(dx) > std::fabs(dy);
                    pen.Curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                    pen.Curve(s[6], s[7], s[8], s[9], bX ? s[10] : -dx, bX ? -dy : s[10]);
                }
                else
                    return pen.bOk;
                break;
            }
            default:
            {
                if (b0 != 255 && b0 != 28 && b0 < 32)
                    return pen.bOk;
                float f;
                // A 16.16 fixed-point number: the bytes 00 01 80 00 give 1.5.
                if (b0 == 255)
                    f = float(int32_t(CffBytes(b, o, 4))) / 0x10000;
                else
                {
                    int32_t v;
                    if (b0 <= 246 && b0 != 28)
                        v = b0 - 139;
                    else if (b0 == 28)
                        v = int32_t(CffBytes(b, o, 2));
                    else if (b0 <= 250)
                        v = (b0 - 247) * 256 + int32_t(CffBytes(b, o, 1)) + 108;
                    else
                        v = -(b0 - 251) * 256 - int32_t(CffBytes(b, o, 1)) - 108;
                    // Cutting to 16 bits restores the sign of the two-byte form: FF FE is read as
                    // 65534 and becomes -2. The shorter forms already fit and are not changed.
                    f = float(int16_t(uint16_t(uint32_t(v))));
                }
                if (sp >= 48)
                    return pen.bOk;
                s[sp++] = f;
                bClear = false;
                break;
            }
            }
            // Drawing and hint operators use up the stack. Numbers, calls and returns have cleared
            // the flag and leave it as it is.
            if (bClear)
                sp = 0;
        }
        return pen.bOk;
    }

    // The caller's bytes, neither owned nor copied.
    const uint8_t* m_p;
    size_t m_n;
    uint64_t m_uStart;
    uint32_t m_nTables = 0;
    uint64_t m_nGlyphs = 0;
    bool m_bLong = false;
    Table m_Cmap, m_Head, m_Hhea, m_Hmtx, m_Glyf, m_Loca, m_Cff;
    CffSpan m_Gsubrs, m_TopSubrs, m_CharStrings, m_FdArray;
    bool m_bCid = false;
    std::vector<int32_t> m_aFd;   // a CID font's font dict of each glyph
    std::vector<CffSpan> m_aFdSubrs; // and the local subroutines of each font dict
    // Per glyph: -1 before its walk, kInProgress during it, then the largest coordinate. It is
    // filled only for TrueType outlines.
    std::vector<double> m_aBound;
};

} // namespace

bool CheckStbFont(const uint8_t* p, size_t n, int nOffset, FontCheckResult& r)
{
    // Reset before the first test, so a refused font does not leave results from an earlier call
    // in r.
    r = FontCheckResult{};
    if (!p || nOffset < 0)
        return false;
    FontWalk w(p, n, nOffset);
    return w.Run(r);
}

} // namespace Vell
