// A small writer of font files for the font tests and the font fuzzing's seeds: glyphs as
// TrueType outlines (simple, composite, or a box without an outline) or as CFF charstrings
// (with local and global subroutines, and as a CID font with two font dicts), a character map
// of format 0, 4, 6 or 12, a kerning table and pair adjustments in GPOS (by glyph pairs and by
// classes), and the names the rasterizers look for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace font_test {

using Bytes = std::vector<uint8_t>;

struct Point
{
    int16_t x, y;
    bool bOn = true; // else a quadratic control point between two on-curve points
};

struct Component
{
    uint16_t uGlyph;
    int16_t dx, dy;
    uint16_t uScale = 0; // F2Dot14; 0 for none
};

struct Glyph
{
    std::vector<std::vector<Point>> contours;
    std::vector<Component> components; // a composite glyph when not empty
    bool bBoxOnly = false;             // no outline, but a box (TrueType only)
    int16_t aBox[4] = {0, 0, 0, 0};    // of a box-only glyph: x min, y min, x max, y max
    uint16_t uAdvance = 600;
    int16_t nBearing = 50;
    Bytes charstring; // CFF only: used as it stands instead of the outline when not empty
};

enum class Outlines
{
    TrueType,
    Cff,    // one Private DICT, every outline drawn through a local and a global subroutine
    CffCid, // the same as a CID font: two font dicts, chosen by an FDSelect of ranges
};

struct Font
{
    uint16_t uEm = 1000;
    int16_t nAscender = 800, nDescender = -200;
    std::vector<Glyph> glyphs;
    std::map<uint32_t, uint16_t> chars; // character -> glyph
    int nCmapFormat = 4;                // 0, 4, 6 or 12
    struct Pair
    {
        uint16_t a, b;
        int16_t v;
    };
    std::vector<Pair> kern;    // a kerning table (format 0)
    std::vector<Pair> gpos;    // GPOS pair adjustments of glyph pairs (format 1)
    std::vector<Pair> classes; // GPOS pair adjustments of the pairs' classes (format 2): a, b are glyphs
    std::string sFamily = "Tiny", sFull = "Tiny Regular";
    uint16_t uStyle = 0; // the head table's style bits
    Outlines outlines = Outlines::TrueType;
    std::vector<Bytes> gsubrs; // CFF: global subroutines after the one every outline calls
};

inline void Be(Bytes& v, uint64_t u, int nBytes)
{
    for (int i = nBytes - 1; i >= 0; --i)
        v.push_back(uint8_t(u >> (8 * i)));
}

inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- TrueType outlines

inline void Bounds(const Glyph& g, const std::vector<Glyph>& all, int32_t aBox[4], int nDepth = 0)
{
    aBox[0] = aBox[1] = INT32_MAX;
    aBox[2] = aBox[3] = INT32_MIN;
    auto Add = [&](int32_t x, int32_t y) {
        aBox[0] = std::min(aBox[0], x), aBox[1] = std::min(aBox[1], y);
        aBox[2] = std::max(aBox[2], x), aBox[3] = std::max(aBox[3], y);
    };
    if (g.bBoxOnly)
    {
        Add(g.aBox[0], g.aBox[1]);
        Add(g.aBox[2], g.aBox[3]);
    }
    for (const auto& c : g.contours)
        for (const Point& p : c)
            Add(p.x, p.y);
    for (const Component& c : g.components)
    {
        int32_t b[4];
        if (nDepth > 8 || c.uGlyph >= all.size())
            continue;
        Bounds(all[c.uGlyph], all, b, nDepth + 1);
        if (b[0] > b[2])
            continue;
        Add(b[0] + c.dx, b[1] + c.dy);
        Add(b[2] + c.dx, b[3] + c.dy);
    }
    if (aBox[0] > aBox[2])
        aBox[0] = aBox[1] = aBox[2] = aBox[3] = 0;
}

inline Bytes GlyfEntry(const Glyph& g, const std::vector<Glyph>& all)
{
    Bytes out;
    if (g.contours.empty() && g.components.empty() && !g.bBoxOnly)
        return out;
    int32_t b[4];
    Bounds(g, all, b);
    const bool bComposite = !g.components.empty();
    Be(out, bComposite ? 0xFFFF : uint32_t(g.contours.size()), 2);
    for (int32_t v : b)
        Be(out, uint32_t(v), 2);
    if (bComposite)
    {
        for (size_t i = 0; i < g.components.size(); ++i)
        {
            const Component& c = g.components[i];
            const uint32_t uFlags = 0x0003 | (c.uScale ? 0x0008 : 0) | (i + 1 < g.components.size() ? 0x0020 : 0);
            Be(out, uFlags, 2);
            Be(out, c.uGlyph, 2);
            Be(out, uint16_t(c.dx), 2);
            Be(out, uint16_t(c.dy), 2);
            if (c.uScale)
                Be(out, c.uScale, 2);
        }
    }
    else
    {
        uint32_t uEnd = 0;
        for (const auto& c : g.contours)
            Be(out, (uEnd += uint32_t(c.size())) - 1, 2);
        Be(out, 0, 2); // no instructions
        for (const auto& c : g.contours)
            for (const Point& p : c)
                out.push_back(p.bOn ? 0x01 : 0x00); // long coordinates
        for (int axis = 0; axis < 2; ++axis)
        {
            int32_t nLast = 0;
            for (const auto& c : g.contours)
                for (const Point& p : c)
                {
                    const int32_t v = axis == 0 ? p.x : p.y;
                    Be(out, uint16_t(v - nLast), 2);
                    nLast = v;
                }
        }
    }
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

// ---- CFF outlines

inline void CffNumber(Bytes& v, int32_t n)
{
    if (n >= -107 && n <= 107)
        v.push_back(uint8_t(n + 139));
    else if (n >= 108 && n <= 1131)
        v.insert(v.end(), {uint8_t((n - 108) / 256 + 247), uint8_t((n - 108) % 256)});
    else if (n <= -108 && n >= -1131)
        v.insert(v.end(), {uint8_t((-n - 108) / 256 + 251), uint8_t((-n - 108) % 256)});
    else
    {
        v.push_back(28);
        Be(v, uint16_t(n), 2);
    }
}

// A DICT operand of five bytes, so that offsets can be written before they are known.
inline void DictInt5(Bytes& v, int32_t n)
{
    v.push_back(29);
    Be(v, uint32_t(n), 4);
}

inline Bytes CffIndex(const std::vector<Bytes>& items)
{
    Bytes v;
    Be(v, uint32_t(items.size()), 2);
    if (items.empty())
        return v;
    size_t nTotal = 1;
    for (const Bytes& b : items)
        nTotal += b.size();
    const int nOff = nTotal < 0x100 ? 1 : nTotal < 0x10000 ? 2 : nTotal < 0x1000000 ? 3 : 4;
    v.push_back(uint8_t(nOff));
    uint32_t uAt = 1;
    Be(v, uAt, nOff);
    for (const Bytes& b : items)
        Be(v, uAt += uint32_t(b.size()), nOff);
    for (const Bytes& b : items)
        v.insert(v.end(), b.begin(), b.end());
    return v;
}

// The outline as Type 2 moves, lines and curves (quadratic pieces raised to cubic ones).
inline Bytes OutlineOps(const Glyph& g)
{
    Bytes v;
    int32_t x = 0, y = 0;
    auto To = [&](int32_t nx, int32_t ny) {
        CffNumber(v, nx - x);
        CffNumber(v, ny - y);
        x = nx, y = ny;
    };
    for (const auto& c : g.contours)
    {
        if (c.empty())
            continue;
        To(c[0].x, c[0].y);
        v.push_back(0x15); // rmoveto
        for (size_t i = 1; i <= c.size(); ++i)
        {
            const Point& p = c[i % c.size()];
            if (p.bOn)
            {
                To(p.x, p.y);
                v.push_back(0x05); // rlineto
                continue;
            }
            const Point& q = c[(i + 1) % c.size()];
            const int32_t x0 = x, y0 = y;
            To(x0 + (2 * (p.x - x0)) / 3, y0 + (2 * (p.y - y0)) / 3);
            To(q.x + (2 * (p.x - q.x)) / 3, q.y + (2 * (p.y - q.y)) / 3);
            To(q.x, q.y);
            v.push_back(0x08); // rrcurveto
            ++i;
        }
    }
    return v;
}

struct CffPrivate
{
    Bytes dict; // without Subrs
    std::vector<Bytes> subrs;
};

inline Bytes CffTable(const Font& f)
{
    const bool bCid = f.outlines == Outlines::CffCid;
    // Each glyph draws its outline in a local subroutine of its font dict, which ends with a
    // call of the one global subroutine (a line of nothing); the charstring calls it and ends.
    const size_t nGlyphs = f.glyphs.size(), nSplit = bCid ? (nGlyphs + 1) / 2 : nGlyphs;
    std::vector<CffPrivate> privates(bCid ? 2 : 1);
    std::vector<Bytes> charstrings;
    std::vector<Bytes> gsubrs = {{139, 139, 0x05, 0x0B}}; // 0 0 rlineto return
    gsubrs.insert(gsubrs.end(), f.gsubrs.begin(), f.gsubrs.end());
    for (size_t i = 0; i < nGlyphs; ++i)
    {
        CffPrivate& p = privates[i < nSplit ? 0 : 1];
        if (!f.glyphs[i].charstring.empty())
        {
            charstrings.push_back(f.glyphs[i].charstring);
            continue;
        }
        Bytes subr = OutlineOps(f.glyphs[i]);
        CffNumber(subr, 0 - 107);
        subr.push_back(0x1D); // callgsubr
        subr.push_back(0x0B); // return
        Bytes cs;
        CffNumber(cs, int32_t(p.subrs.size()) - 107);
        cs.push_back(0x0A); // callsubr
        cs.push_back(0x0E); // endchar
        p.subrs.push_back(subr);
        charstrings.push_back(cs);
    }
    std::vector<Bytes> privateBytes;
    for (CffPrivate& p : privates)
    {
        Bytes d;
        DictInt5(d, 0); // defaultWidthX
        d.push_back(20);
        DictInt5(d, 5 + 1 + 5 + 1); // Subrs, right after this dict
        d.push_back(19);
        privateBytes.push_back(Cat(d, CffIndex(p.subrs)));
    }
    auto PrivateOp = [](Bytes& d, size_t nSize, size_t uAt) {
        DictInt5(d, int32_t(nSize));
        DictInt5(d, int32_t(uAt));
        d.push_back(18);
    };
    // The top dict's size does not depend on the offsets it holds.
    auto TopDict = [&](size_t uCharStrings, size_t uPrivate, size_t uFDArray, size_t uFDSelect) {
        Bytes d;
        if (bCid)
        {
            DictInt5(d, 391), DictInt5(d, 392), DictInt5(d, 0); // Registry, Ordering, Supplement
            d.insert(d.end(), {12, 30});                        // ROS
        }
        DictInt5(d, int32_t(uCharStrings));
        d.push_back(17);
        if (bCid)
        {
            DictInt5(d, int32_t(uFDArray));
            d.insert(d.end(), {12, 36});
            DictInt5(d, int32_t(uFDSelect));
            d.insert(d.end(), {12, 37});
        }
        else
            PrivateOp(d, privateBytes[0].size() - CffIndex(privates[0].subrs).size(), uPrivate);
        return d;
    };
    const Bytes names = CffIndex({Bytes(f.sFamily.begin(), f.sFamily.end())});
    const std::vector<Bytes> strings = {{'K', 'e', 's', 'h'}, {'T', 'e', 's', 't'}};
    const size_t uHead = 4 + names.size() + CffIndex({TopDict(0, 0, 0, 0)}).size() + CffIndex(strings).size() +
                         CffIndex(gsubrs).size();
    const Bytes cs = CffIndex(charstrings);
    size_t uAt = uHead + cs.size();
    std::vector<size_t> privateAt;
    for (const Bytes& b : privateBytes)
    {
        privateAt.push_back(uAt);
        uAt += b.size();
    }
    Bytes fdArray, fdSelect;
    if (bCid)
    {
        std::vector<Bytes> fds;
        for (size_t k = 0; k < privates.size(); ++k)
        {
            Bytes d;
            PrivateOp(d, privateBytes[k].size() - CffIndex(privates[k].subrs).size(), privateAt[k]);
            fds.push_back(d);
        }
        fdArray = CffIndex(fds);
        // Format 3: glyphs below the split use font dict 0, the others 1, then the sentinel.
        fdSelect = {3};
        Be(fdSelect, nSplit < nGlyphs ? 2 : 1, 2);
        Be(fdSelect, 0, 2);
        fdSelect.push_back(0);
        if (nSplit < nGlyphs)
        {
            Be(fdSelect, uint32_t(nSplit), 2);
            fdSelect.push_back(1);
        }
        Be(fdSelect, uint32_t(nGlyphs), 2);
    }
    Bytes out = {1, 0, 4, 4};
    out = Cat(out, names);
    out = Cat(out, CffIndex({TopDict(uHead, privateAt[0], uAt, uAt + fdArray.size())}));
    out = Cat(out, CffIndex(strings));
    out = Cat(out, CffIndex(gsubrs));
    out = Cat(out, cs);
    for (const Bytes& b : privateBytes)
        out = Cat(out, b);
    return Cat(Cat(out, fdArray), fdSelect);
}

// ---- the tables around them

inline Bytes CmapTable(const Font& f)
{
    Bytes sub;
    const uint32_t uFirst = f.chars.empty() ? 0 : f.chars.begin()->first;
    const uint32_t uLast = f.chars.empty() ? 0 : f.chars.rbegin()->first;
    switch (f.nCmapFormat)
    {
    case 0:
    {
        Be(sub, 0, 2), Be(sub, 262, 2), Be(sub, 0, 2);
        for (uint32_t c = 0; c < 256; ++c)
            sub.push_back(uint8_t(f.chars.count(c) ? f.chars.at(c) : 0));
        break;
    }
    case 6:
    {
        const uint32_t n = uLast - uFirst + 1;
        Be(sub, 6, 2), Be(sub, 10 + 2 * n, 2), Be(sub, 0, 2), Be(sub, uFirst, 2), Be(sub, n, 2);
        for (uint32_t c = uFirst; c <= uLast; ++c)
            Be(sub, f.chars.count(c) ? f.chars.at(c) : 0, 2);
        break;
    }
    case 12:
    {
        Be(sub, 12, 2), Be(sub, 0, 2), Be(sub, uint32_t(16 + 12 * f.chars.size()), 4), Be(sub, 0, 4);
        Be(sub, uint32_t(f.chars.size()), 4);
        for (const auto& [c, g] : f.chars)
            Be(sub, c, 4), Be(sub, c, 4), Be(sub, g, 4);
        break;
    }
    default:
    {
        // One segment a character and the closing one.
        std::vector<std::pair<uint32_t, uint16_t>> segs(f.chars.begin(), f.chars.end());
        segs.push_back({0xFFFF, 0});
        const uint32_t nSeg = uint32_t(segs.size());
        uint32_t uRange = 2, nSelector = 0;
        while (uRange * 2 <= 2 * nSeg)
            uRange *= 2, ++nSelector;
        Be(sub, 4, 2), Be(sub, 16 + 8 * nSeg, 2), Be(sub, 0, 2), Be(sub, 2 * nSeg, 2);
        Be(sub, uRange, 2), Be(sub, nSelector, 2), Be(sub, 2 * nSeg - uRange, 2);
        for (const auto& s : segs)
            Be(sub, s.first, 2);
        Be(sub, 0, 2);
        for (const auto& s : segs)
            Be(sub, s.first, 2);
        for (const auto& s : segs)
            Be(sub, s.first == 0xFFFF ? 1 : uint16_t(s.second - s.first), 2);
        for (size_t i = 0; i < segs.size(); ++i)
            Be(sub, 0, 2);
        break;
    }
    }
    Bytes t;
    Be(t, 0, 2), Be(t, 1, 2);
    Be(t, 3, 2), Be(t, f.nCmapFormat == 12 ? 10 : 1, 2), Be(t, 12, 4);
    return Cat(t, sub);
}

inline Bytes NameTable(const Font& f)
{
    Bytes recs, data;
    uint32_t nCount = 0;
    for (int nPlatform : {1, 3})
        for (const auto& [nId, s] : {std::pair<int, std::string>{1, f.sFamily}, {4, f.sFull}})
        {
            Bytes b;
            for (char ch : s)
            {
                if (nPlatform == 3)
                    b.push_back(0);
                b.push_back(uint8_t(ch));
            }
            Be(recs, uint32_t(nPlatform), 2), Be(recs, nPlatform == 3 ? 1 : 0, 2);
            Be(recs, nPlatform == 3 ? 0x409 : 0, 2), Be(recs, uint32_t(nId), 2);
            Be(recs, uint32_t(b.size()), 2), Be(recs, uint32_t(data.size()), 2);
            data = Cat(data, b);
            ++nCount;
        }
    Bytes t;
    Be(t, 0, 2), Be(t, nCount, 2), Be(t, 6 + 12 * nCount, 2);
    return Cat(Cat(t, recs), data);
}

inline Bytes KernTable(const Font& f)
{
    std::vector<Font::Pair> pairs = f.kern;
    std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return (a.a << 16 | a.b) < (b.a << 16 | b.b); });
    Bytes t;
    Be(t, 0, 2), Be(t, 1, 2);
    Be(t, 0, 2), Be(t, uint32_t(14 + 6 * pairs.size()), 2), Be(t, 1, 2);
    Be(t, uint32_t(pairs.size()), 2), Be(t, 6, 2), Be(t, 0, 2), Be(t, 0, 2);
    for (const Font::Pair& p : pairs)
        Be(t, p.a, 2), Be(t, p.b, 2), Be(t, uint16_t(p.v), 2);
    return t;
}

// A lookup of pair adjustments: a subtable of glyph pairs (a coverage list of first glyphs and
// their pair sets), then one of classes (a coverage of ranges and two class definitions, one of
// ranges and one of a class array).
inline Bytes GposTable(const Font& f)
{
    std::map<uint16_t, std::map<uint16_t, int16_t>> sets;
    for (const Font::Pair& p : f.gpos)
        sets[p.a][p.b] = p.v;
    Bytes pairs;
    Be(pairs, 1, 2);
    const uint32_t uSets = 10 + 2 * uint32_t(sets.size());
    Bytes setBytes;
    std::vector<uint32_t> setAt;
    for (const auto& [a, seconds] : sets)
    {
        setAt.push_back(uSets + uint32_t(setBytes.size()));
        Be(setBytes, uint32_t(seconds.size()), 2);
        for (const auto& [b, v] : seconds)
            Be(setBytes, b, 2), Be(setBytes, uint16_t(v), 2);
    }
    Be(pairs, uSets + uint32_t(setBytes.size()), 2); // coverage after the sets
    Be(pairs, 4, 2), Be(pairs, 0, 2), Be(pairs, uint32_t(sets.size()), 2);
    for (uint32_t u : setAt)
        Be(pairs, u, 2);
    pairs = Cat(pairs, setBytes);
    Be(pairs, 1, 2), Be(pairs, uint32_t(sets.size()), 2);
    for (const auto& s : sets)
        Be(pairs, s.first, 2);

    // Classes: every first glyph of a pair is class 1 of the first definition, every second
    // glyph class 1 of the second; the one adjustment is the first pair's.
    Bytes classes;
    if (!f.classes.empty())
    {
        std::vector<uint16_t> firsts, seconds;
        for (const Font::Pair& p : f.classes)
            firsts.push_back(p.a), seconds.push_back(p.b);
        std::sort(firsts.begin(), firsts.end());
        std::sort(seconds.begin(), seconds.end());
        const uint16_t uLo = seconds.front(), uHi = seconds.back();
        Bytes cover, def1, def2;
        Be(cover, 2, 2), Be(cover, uint32_t(firsts.size()), 2);
        for (size_t i = 0; i < firsts.size(); ++i)
            Be(cover, firsts[i], 2), Be(cover, firsts[i], 2), Be(cover, uint32_t(i), 2);
        Be(def1, 2, 2), Be(def1, uint32_t(firsts.size()), 2);
        for (uint16_t g : firsts)
            Be(def1, g, 2), Be(def1, g, 2), Be(def1, 1, 2);
        Be(def2, 1, 2), Be(def2, uLo, 2), Be(def2, uint32_t(uHi - uLo + 1), 2);
        for (uint32_t g = uLo; g <= uHi; ++g)
            Be(def2, std::find(seconds.begin(), seconds.end(), g) != seconds.end() ? 1 : 0, 2);
        const uint32_t uRecords = 16, uCover = uRecords + 2 * 2 * 2;
        Be(classes, 2, 2), Be(classes, uCover, 2), Be(classes, 4, 2), Be(classes, 0, 2);
        Be(classes, uint32_t(uCover + cover.size()), 2), Be(classes, uint32_t(uCover + cover.size() + def1.size()), 2);
        Be(classes, 2, 2), Be(classes, 2, 2);
        for (int c1 = 0; c1 < 2; ++c1)
            for (int c2 = 0; c2 < 2; ++c2)
                Be(classes, c1 == 1 && c2 == 1 ? uint16_t(f.classes.front().v) : 0, 2);
        classes = Cat(Cat(Cat(classes, cover), def1), def2);
    }
    const uint32_t nSub = classes.empty() ? 1 : 2;
    Bytes lookup;
    Be(lookup, 2, 2), Be(lookup, 0, 2), Be(lookup, nSub, 2);
    Be(lookup, 6 + 2 * nSub, 2);
    if (nSub == 2)
        Be(lookup, uint32_t(6 + 2 * nSub + pairs.size()), 2);
    lookup = Cat(Cat(lookup, pairs), classes);
    Bytes t;
    Be(t, 0x00010000, 4), Be(t, 0, 2), Be(t, 0, 2), Be(t, 10, 2);
    Be(t, 1, 2), Be(t, 4, 2); // the lookup list: one lookup, right after it
    return Cat(t, lookup);
}

inline Bytes Write(const Font& f)
{
    const bool bCff = f.outlines != Outlines::TrueType;
    const uint32_t nGlyphs = uint32_t(f.glyphs.size());
    std::map<std::string, Bytes> tables;
    Bytes head;
    Be(head, 0x00010000, 4), Be(head, 0x00010000, 4), Be(head, 0, 4), Be(head, 0x5F0F3CF5, 4);
    Be(head, 3, 2), Be(head, f.uEm, 2), Be(head, 0, 8), Be(head, 0, 8);
    Be(head, 0, 2), Be(head, uint16_t(f.nDescender), 2), Be(head, f.uEm, 2), Be(head, uint16_t(f.nAscender), 2);
    Be(head, f.uStyle, 2), Be(head, 8, 2), Be(head, 2, 2), Be(head, 0, 2), Be(head, 0, 2);
    tables["head"] = head;
    Bytes hhea;
    Be(hhea, 0x00010000, 4), Be(hhea, uint16_t(f.nAscender), 2), Be(hhea, uint16_t(f.nDescender), 2);
    Be(hhea, 0, 2), Be(hhea, 600, 2);
    for (int i = 0; i < 11; ++i)
        Be(hhea, 0, 2);
    Be(hhea, nGlyphs, 2);
    tables["hhea"] = hhea;
    Bytes maxp;
    Be(maxp, bCff ? 0x00005000 : 0x00010000, 4), Be(maxp, nGlyphs, 2);
    if (!bCff)
        for (int i = 0; i < 13; ++i)
            Be(maxp, i == 0 ? 64 : i == 1 ? 4 : 1, 2);
    tables["maxp"] = maxp;
    Bytes hmtx;
    for (const Glyph& g : f.glyphs)
        Be(hmtx, g.uAdvance, 2), Be(hmtx, uint16_t(g.nBearing), 2);
    tables["hmtx"] = hmtx;
    if (bCff)
        tables["CFF "] = CffTable(f);
    else
    {
        Bytes glyf, loca;
        for (const Glyph& g : f.glyphs)
        {
            Be(loca, uint32_t(glyf.size() / 2), 2);
            glyf = Cat(glyf, GlyfEntry(g, f.glyphs));
        }
        Be(loca, uint32_t(glyf.size() / 2), 2);
        tables["glyf"] = glyf;
        tables["loca"] = loca;
    }
    tables["cmap"] = CmapTable(f);
    tables["name"] = NameTable(f);
    if (!f.kern.empty())
        tables["kern"] = KernTable(f);
    if (!f.gpos.empty())
        tables["GPOS"] = GposTable(f);

    const uint32_t n = uint32_t(tables.size());
    Bytes out;
    Be(out, bCff ? 0x4F54544F : 0x00010000, 4); // "OTTO" or 1.0
    uint32_t uRange = 16, nSelector = 0;
    while (uRange * 2 <= 16 * n)
        uRange *= 2, ++nSelector;
    Be(out, n, 2), Be(out, uRange, 2), Be(out, nSelector, 2), Be(out, 16 * n - uRange, 2);
    uint32_t uAt = 12 + 16 * n;
    Bytes body;
    for (const auto& [tag, data] : tables)
    {
        out.insert(out.end(), tag.begin(), tag.end());
        Be(out, 0, 4), Be(out, uAt + uint32_t(body.size()), 4), Be(out, uint32_t(data.size()), 4);
        body = Cat(body, data);
        body.resize((body.size() + 3) / 4 * 4, 0);
    }
    return Cat(out, body);
}

// Four glyphs: an empty .notdef, a square "A", a triangle "b" with a curved side, and "c" made
// of the triangle twice (moved, and scaled to a half); "j" and U+00E9 map to the square.
inline Font SampleFont(Outlines outlines = Outlines::TrueType, int nCmapFormat = 4)
{
    Font f;
    f.outlines = outlines;
    f.nCmapFormat = nCmapFormat;
    f.glyphs.resize(4);
    f.glyphs[1].contours = {{{100, 0}, {100, 700}, {500, 700}, {500, 0}}};
    f.glyphs[2].contours = {{{50, 0}, {300, 500}, {550, 0}, {300, -60, false}}};
    if (outlines == Outlines::TrueType)
        f.glyphs[3].components = {{2, 0, 0}, {2, 40, 300, 0x2000}};
    else
        f.glyphs[3].contours = {{{50, 0}, {300, 500}, {550, 0}}, {{90, 300}, {215, 550}, {340, 300}}};
    f.chars = {{'A', 1}, {'b', 2}, {'c', 3}, {'j', 1}, {0xE9, 1}};
    f.kern = {{1, 2, -40}, {2, 1, 25}};
    f.gpos = {{1, 2, -30}, {2, 3, 15}};
    f.classes = {{3, 1, -20}};
    return f;
}

} // namespace font_test
