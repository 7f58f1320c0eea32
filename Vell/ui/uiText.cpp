/*
 * Turns UTF-8 text into glyph run records in the draw stream and keeps the bitmaps they point at.
 * The writing functions convert the string, pick the font and cut the line into runs; each run
 * ends in AddGlyphRun, which appends a record and finds or makes a cached task. The record holds
 * the address of the task's pixel pointer, so a worker can fill the bitmap in later. The cache
 * takes no lock: its users must not overlap, and the workers never touch it. Tasks live until
 * EvictGlyphTasks or ClearGlyphCache deletes them, and StampGlyphRun keeps those of copied records
 * in use.
 */
#include "Vell/ui/uiText.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "Tamb/base/tbString.h"
#include "Vell/ui/uiDrawStream.h"
#include "Vell/ui/uiFonts.h"

namespace Vell {

namespace TextDetail {

// Set while the fonts are released: queued tasks leave their pixels null.
std::atomic<bool> s_bSkipTasks{false};

struct Fnv1a
{
    size_t operator()(uint64_t k) const
    {
        uint64_t h = 0xCBF29CE484222325ull;
        for (int i = 0; i < 8; ++i)
            h = (h ^ ((k >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
        return size_t(h);
    }
};

// Both maps hold the same tasks and must be changed together. byPixels is keyed by the address of
// a task's m_pPixels field, the value a record carries, so a record can be checked without
// following its pointer.
struct GlyphCache
{
    std::unordered_map<uint64_t, FontRasterizerTask*, Fnv1a> byKey;
    std::unordered_map<uint8_t* const*, FontRasterizerTask*> byPixels;
};

GlyphCache& TxCache()
{
    static GlyphCache c;
    return c;
}

int32_t TxSign(int32_t v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Bitmaps larger than this are not made (a run this wide or tall is a bad size, not text).
constexpr int32_t nMaxRunSide = 16384;
// At the full width of 16384 this leaves a height of 1024, or 64 MiB at four bytes a pixel.
constexpr int64_t nMaxRunPixels = int64_t(1) << 24;

struct Run
{
    size_t nStart, nLength;
};

// Each space becomes a run of its own and each stretch between spaces another: "ab  c" gives
// {0,2}, {2,1}, {3,1}, {4,1}. Text with an angle stays one run, because every record has its own
// centre and separate words would each get a different one.
std::vector<Run> TxCutRuns(const std::u16string& s, float fAngle)
{
    std::vector<Run> a;
    if (s.empty())
        return a;
    if (fAngle != 0.0f)
    {
        a.push_back({0, s.size()});
        return a;
    }
    size_t nWord = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == u' ')
        {
            if (i > nWord)
                a.push_back({nWord, i - nWord});
            if (i < s.size())
                a.push_back({i, 1});
            nWord = i + 1;
        }
    return a;
}

bool TxIsBlank(const std::u16string& s, const Run& r)
{
    return r.nLength == 1 && s[r.nStart] == u' ';
}

Tamb::Box TxMoved(const Tamb::Box& b, const Tamb::Box& off)
{
    return Tamb::Box(b.min + off.min, b.max + off.max);
}

} // namespace TextDetail
using namespace TextDetail;

// Runs on a worker. Every early return leaves m_pPixels null, which lets AddGlyphRun queue the
// task again; a task that already has pixels is not rasterized twice.
void FontRasterizerTask::Run()
{
    IFontFace* pFace = GetFontFace(uint32_t(m_nFontId));
    if (s_bSkipTasks.load(std::memory_order_acquire) || !pFace || __atomic_load_n(&m_pPixels, __ATOMIC_ACQUIRE))
        return;
    const int32_t w = m_nWidth, h = m_nHeight;
    if (w <= 0 || h <= 0 || w > nMaxRunSide || h > nMaxRunSide || int64_t(w) * h > nMaxRunPixels)
        return;
    // The bitmap starts zeroed. A single space keeps it that way but still publishes it, so a
    // blank counts as done and is not queued again.
    auto* pOut = new uint32_t[size_t(w) * size_t(h)]();
    if (!(m_sText.size() == 1 && m_sText[0] == u' '))
    {
        const int32_t s = std::min(std::abs(m_nEffectSize), nMaxRunSide);
        // A direction component counts by its sign only: larger ones would reach past the bitmap.
        const int32_t dx = TxSign(m_ShadowDir.x), dy = TxSign(m_ShadowDir.y);
        if (m_nEffect == UIL::nEffectOutline || m_nEffect == UIL::nEffectShadow)
        {
            const bool bOutline = m_nEffect == UIL::nEffectOutline;
            // Takes off the margin that WriteEffectTextRuns added, which gives back the plain
            // text's size: an outline of 2 on a 34 x 20 bitmap leaves 30 x 16. If nothing is left,
            // the empty bitmap is published.
            const int32_t w2 = bOutline ? w - 2 * s : w - (dx ? s : 0);
            const int32_t h2 = bOutline ? h - 2 * s : h - (dy ? s : 0);
            if (w2 > 0 && h2 > 0)
            {
                std::vector<uint32_t> inner(size_t(w2) * size_t(h2), 0);
                pFace->RenderTextW(m_sText.c_str(), inner.data(), uint32_t(w2) * 4, h2);
                for (int32_t i = 0; i < h2; ++i)
                    for (int32_t j = 0; j < w2; ++j)
                    {
                        const uint32_t v = inner[size_t(i) * w2 + j];
                        if (bOutline)
                        {
                            // The top byte is zero here, so the pixel would add nothing to the
                            // outline.
                            if (v <= 0x00FFFFFFu)
                                continue;
                            // Each pixel spreads over a square of side 2s + 1. The added s keeps
                            // the indices from going negative: with s = 2, inner row 0 covers rows
                            // 0 to 4 and the last inner row ends at h - 1. Where squares overlap
                            // the larger packed value wins, so the result doesn't depend on the
                            // order of the pixels.
                            for (int32_t k = -s; k <= s; ++k)
                                for (int32_t l = -s; l <= s; ++l)
                                {
                                    uint32_t& d = pOut[size_t(i + k + s) * w + size_t(j + l + s)];
                                    d = std::max(d, v);
                                }
                        }
                        else if (v)
                            for (int32_t k = 1; k <= s; ++k)
                            {
                                // The trail starts one step away from the glyph pixel. For a
                                // negative direction the base moves by s to stay inside: with s =
                                // 3 and dx = -1, column 5 is copied to columns 7, 6 and 5, which
                                // the box's shift of -3 puts at 4, 3 and 2.
                                const int32_t r = i + (dy < 0 ? s : 0) + k * dy, c = j + (dx < 0 ? s : 0) + k * dx;
                                uint32_t& d = pOut[size_t(r) * w + size_t(c)];
                                d = std::max(d, v);
                            }
                    }
            }
        }
        else
            pFace->RenderTextW(m_sText.c_str(), pOut, uint32_t(w) * 4, h);
    }
    // Pairs with the acquire loads of this pointer: whoever sees it non-null also sees the
    // finished pixels.
    __atomic_store_n(&m_pPixels, reinterpret_cast<uint8_t*>(pOut), __ATOMIC_RELEASE);
}

namespace UIL {

// Covers only what changes the pixels. Colour, desaturation and angle are left out, so runs that
// differ in these share one bitmap. A plain run hashes two parts and ignores nSize and dir; an
// effect hashes five.
uint64_t ComputeGlyphRunKey(const char16_t* pText, size_t nUnits, int32_t nFontId, int32_t nEffect, int32_t nSize,
                            const Tamb::Point& dir)
{
    constexpr uint64_t uSeed = 0x12345678;
    uint64_t a[5] = {XXH64(pText, nUnits * sizeof(char16_t), uSeed), XXH64(&nFontId, 4, uSeed), 0, 0, 0};
    size_t n = 2;
    if (nEffect != nEffectNone)
    {
        const bool bShadow = nEffect == nEffectShadow;
        const int32_t p[3] = {nEffect, bShadow ? nSize * dir.x : dir.x, bShadow ? nSize * dir.y : dir.y};
        a[n++] = XXH64(&nEffect, 4, uSeed);
        a[n++] = XXH64(&nSize, 4, uSeed);
        a[n++] = XXH64(p + 1, 8, uSeed);
    }
    // Hashing the part hashes in order: no part can cancel another.
    return XXH64(a, n * sizeof(uint64_t), uSeed);
}

void AddGlyphRun(const char16_t* pRun, size_t nUnits, uint32_t uFontId, const Tamb::Box& box, int32_t nXOffset,
                 int32_t nWidth, int32_t nHeight, uint32_t uColor, uint8_t uDesaturation, float fAngle, int32_t nEffect,
                 int32_t nEffectSize, const Tamb::Point& dir)
{
    // Such runs get neither a record nor a task. The size limits match those in
    // FontRasterizerTask::Run, which would otherwise leave the record without pixels.
    if (nUnits == 0 || nUnits > 16000 || nWidth <= 0 || nHeight <= 0 || nWidth > nMaxRunSide || nHeight > nMaxRunSide ||
        int64_t(nWidth) * nHeight > nMaxRunPixels)
        return;
    DrawStream& s = GetWriteStream();
    const size_t o = AppendGlyphRun(GlyphRunPayloadSize(nUnits));
    GlyphRunRecord* r = s.At<GlyphRunRecord>(o);
    char16_t* pText = GlyphRunText(r);
    std::memcpy(pText, pRun, nUnits * sizeof(char16_t));
    // The terminator is one unit beyond nUnits, which GlyphRunPayloadSize has to allow for.
    pText[nUnits] = 0;
    r->nWidth = nWidth;
    r->nHeight = nHeight;
    const int32_t x = box.min.x + nXOffset, y1 = box.min.y;
    // A box without height takes the run's own: y 10 to 10 with a height of 20 ends at 30.
    // Otherwise the box's bottom edge is used. The box's right edge plays no part in the layout.
    const int32_t y2 = box.max.y != box.min.y ? box.max.y : box.min.y + nHeight;
    r->layout = Tamb::Box(Tamb::Point(x, y1, nNoZ), Tamb::Point(x + nWidth, y2, nNoZ));
    // Added in 64 bits so that large coordinates can't overflow the sum before it is halved.
    r->anCentre[0] = int32_t((int64_t(x) + (int64_t(x) + nWidth)) / 2);
    r->anCentre[1] = int32_t((int64_t(y1) + y2) / 2);
    r->anCentre[2] = nNoZ;
    r->fAngle = fAngle;
    r->uColor = uColor;
    r->uDesaturation = uDesaturation;
    r->nFontId = int32_t(uFontId);
    r->nEffect = nEffect;
    r->nEffectSize = nEffectSize;
    r->anShadowDir[0] = dir.x;
    r->anShadowDir[1] = dir.y;
    r->anShadowDir[2] = dir.z;
    const uint64_t uKey = ComputeGlyphRunKey(pRun, nUnits, int32_t(uFontId), nEffect, nEffectSize, dir);
    GlyphCache& c = TxCache();
    FontRasterizerTask* t = nullptr;
    if (const auto it = c.byKey.find(uKey); it != c.byKey.end())
    {
        t = it->second;
        // A task skipped while the fonts were away runs again once its face is back.
        if (!__atomic_load_n(&t->m_pPixels, __ATOMIC_ACQUIRE) && !t->IsQueued() && GetFontFace(uFontId))
            Tamb::g_CPUTaskQueue.Push(t);
    }
    else
    {
        // All inputs are set before Push, since a worker may start on the task at once. The task
        // is on the heap, so the address of m_pPixels stays the same when the maps grow.
        t = new FontRasterizerTask;
        t->m_nFontId = int32_t(uFontId);
        t->m_sText.assign(pRun, nUnits);
        t->m_nWidth = nWidth;
        t->m_nHeight = nHeight;
        t->m_nEffect = nEffect;
        t->m_nEffectSize = nEffectSize;
        t->m_ShadowDir = dir;
        c.byKey.emplace(uKey, t);
        c.byPixels.emplace(&t->m_pPixels, t);
        Tamb::g_CPUTaskQueue.Push(t);
    }
    t->m_uLastUse = GetBuildMark();
    // The record gets the address of the pointer, not the pixels, which may not exist yet.
    r->ppPixels = &t->m_pPixels;
}

void WriteTextRuns(const std::u16string& sText, const Tamb::Box& box, uint32_t uFontId, uint32_t uColor,
                   uint8_t uDesaturation, float fAngle, const Tamb::Box* pShadowOffset, uint32_t uShadowColor)
{
    IFontFace* f = GetFontFace(uFontId);
    if (sText.empty() || !f)
        return;
    int32_t nSum = 0, nPrevInk = 0;
    const Tamb::Point none(0, 0, nNoZ);
    for (const Run& run : TxCutRuns(sText, fAngle))
    {
        const std::u16string t = sText.substr(run.nStart, run.nLength);
        int32_t nOver = 0, nInk = 0;
        const Tamb::Point sz = f->MeasureTextW(t.c_str(), 0x7FFFFFFF, &nOver, &nInk);
        // Only the widths add up; this run's nOver and the previous run's nInk shift this run
        // alone. After a run 30 wide with nInk 2, a run with nOver 1 starts at 33, while a run of
        // width 8 there moves the sum to 38.
        const int32_t x = nSum + nOver + nPrevInk;
        if (sz.x != 0)
        {
            // The shadow's record goes in ahead of the text's. Both have the same key, so they
            // share one bitmap and differ in colour and place.
            if (pShadowOffset && !TxIsBlank(sText, run))
                AddGlyphRun(t.data(), t.size(), uFontId, TxMoved(box, *pShadowOffset), x, sz.x, sz.y, uShadowColor,
                            uDesaturation, fAngle, nEffectNone, 0, none);
            AddGlyphRun(t.data(), t.size(), uFontId, box, x, sz.x, sz.y, uColor, uDesaturation, fAngle, nEffectNone, 0, none);
        }
        nSum += sz.x;
        nPrevInk = nInk;
    }
}

void WriteEffectTextRuns(const std::u16string& sText, const Tamb::Box& box, uint32_t uFontId, uint32_t uColor,
                         int32_t nEffect, uint32_t uEffectColor, int32_t nEffectSize, Tamb::Point dir,
                         uint8_t uDesaturation, float fAngle)
{
    // Direction components are -1, 0 or 1.
    dir = Tamb::Point(TxSign(dir.x), TxSign(dir.y), nNoZ);
    const int32_t s = nEffectSize;
    if (nEffect == nEffectShadowCopy)
    {
        const Tamb::Point d(s * dir.x, s * dir.y, nNoZ);
        // Both corners move by the same amount, so a box without height still has none and
        // AddGlyphRun goes on using the run's height.
        const Tamb::Box off(d, d);
        WriteTextRuns(sText, box, uFontId, uColor, uDesaturation, fAngle, &off, uEffectColor);
        return;
    }
    // Any other value, nEffectNone included, writes nothing at all, not even the plain text.
    if (nEffect != nEffectOutline && nEffect != nEffectShadow)
        return;
    IFontFace* f = GetFontFace(uFontId);
    if (sText.empty() || !f)
        return;
    const bool bOutline = nEffect == nEffectOutline;
    const bool bHasWidth = box.max.x != box.min.x;
    Tamb::Box eb = box;
    if (bOutline)
    {
        eb.min.x -= s, eb.min.y -= s, eb.max.x -= s;
        // A point must stay without height so that AddGlyphRun takes the bitmap's: with s = 2, y
        // 100 becomes 98 to 98. A box with width grows at both ends: 100 to 120 becomes 98 to 122.
        eb.max.y += bHasWidth ? s : -s;
    }
    else
    {
        const int32_t ox = dir.x < 0 ? -s : 0, oy = dir.y < 0 ? -s : 0;
        eb.min.x += ox, eb.max.x += ox, eb.min.y += oy;
        // A box with width grows only on the shadow's side: with s = 3, 100 to 120 becomes 97 to
        // 120 for an upward shadow and 100 to 123 for a downward one.
        eb.max.y += bHasWidth ? (dir.y > 0 ? s : 0) : oy;
    }
    // FontRasterizerTask::Run subtracts the same margins to find the text's size, so the two must
    // change together.
    const int32_t nGrowW = bOutline ? 2 * std::abs(s) : std::abs(s * dir.x);
    const int32_t nGrowH = bOutline ? 2 * std::abs(s) : std::abs(s * dir.y);
    int32_t nSum = 0, nPrevInk = 0;
    const Tamb::Point none(0, 0, nNoZ);
    for (const Run& run : TxCutRuns(sText, fAngle))
    {
        const std::u16string t = sText.substr(run.nStart, run.nLength);
        int32_t nOver = 0, nInk = 0;
        const Tamb::Point sz = f->MeasureTextW(t.c_str(), 0x7FFFFFFF, &nOver, &nInk);
        // Counted in plain widths without the margin, so effect and text share one offset and the
        // shift in eb alone lines them up.
        const int32_t x = nSum + nOver + nPrevInk;
        if (sz.x != 0)
        {
            if (!TxIsBlank(sText, run))
                AddGlyphRun(t.data(), t.size(), uFontId, eb, x, sz.x + nGrowW, sz.y + nGrowH, uEffectColor, uDesaturation,
                            fAngle, nEffect, s, dir);
            AddGlyphRun(t.data(), t.size(), uFontId, box, x, sz.x, sz.y, uColor, uDesaturation, fAngle, nEffectNone, 0, none);
        }
        nSum += sz.x;
        nPrevInk = nInk;
    }
}

uint32_t ResolveFont(const char* szFont)
{
    if (!szFont || !*szFont)
        return GetWriterState().uFontId;
    return GetFontId(szFont);
}

void WriteText(const char* szText, const Tamb::Point& at, const char* szFont, uint32_t uColor, uint8_t uDesaturation, float fAngle)
{
    WriteTextFont(szText, at, ResolveFont(szFont), uColor, uDesaturation, fAngle);
}

// The box made of one point twice has no height, so each run is laid out at its measured height.
// Null text counts as empty and writes nothing.
void WriteTextFont(const char* szText, const Tamb::Point& at, uint32_t uFontId, uint32_t uColor, uint8_t uDesaturation, float fAngle)
{
    WriteTextRuns(Tamb::Utf8ToWide(szText ? szText : ""), Tamb::Box(at, at), uFontId, uColor, uDesaturation, fAngle,
                  nullptr, 0);
}

// The text is neither wrapped nor cut at the box's width; the box gives the start and, if it has
// height, the top and bottom of each run.
void WriteTextInBox(const char* szText, const Tamb::Box& box, const char* szFont, uint32_t uColor, uint8_t uDesaturation, float fAngle)
{
    WriteTextRuns(Tamb::Utf8ToWide(szText ? szText : ""), box, ResolveFont(szFont), uColor, uDesaturation, fAngle, nullptr, 0);
}

void WriteTextEffect(const char* szText, const Tamb::Box& box, const char* szFont, uint32_t uColor, int32_t nEffect,
                     uint32_t uEffectColor, int32_t nEffectSize, const Tamb::Point& dir, uint8_t uDesaturation, float fAngle)
{
    WriteEffectTextRuns(Tamb::Utf8ToWide(szText ? szText : ""), box, ResolveFont(szFont), uColor, nEffect, uEffectColor,
                        nEffectSize, dir, uDesaturation, fAngle);
}

// Adds up words and spaces measured one by one, without the nOver and nInk shifts used in drawing.
// The limit may cut a word: "ab cd" with n = 4 measures "ab", a space and "c". Empty text, or n of
// 0, gives the size of an empty string.
Tamb::Point MeasureTextWords(const char* szText, uint32_t uFontId, int32_t n)
{
    IFontFace* f = GetFontFace(uFontId);
    if (!f)
        return Tamb::Point(0x7FFFFFFF, 0, nNoZ);
    const Tamb::Point empty = f->MeasureText("", 0x7FFFFFFF, nullptr, nullptr);
    int32_t w = empty.x, h = empty.y;
    const int32_t nSpace = f->MeasureText(" ", 0x7FFFFFFF, nullptr, nullptr).x;
    const char* p = szText ? szText : "";
    int32_t nUsed = 0;
    while (*p && nUsed < n)
    {
        if (*p == ' ')
        {
            w += nSpace, ++p, ++nUsed;
            continue;
        }
        const char* q = p;
        while (*q && *q != ' ' && nUsed < n)
        {
            ++q;
            // Skips UTF-8 continuation bytes, so a character of several bytes counts once and is
            // never split. The terminator doesn't match the mask and ends the loop.
            while ((static_cast<unsigned char>(*q) & 0xC0) == 0x80)
                ++q;
            ++nUsed;
        }
        const std::string sWord(p, q);
        const Tamb::Point sz = f->MeasureText(sWord.c_str(), 0x7FFFFFFF, nullptr, nullptr);
        w += sz.x;
        h = std::max(h, sz.y);
        p = q;
    }
    return Tamb::Point(w, h, nNoZ);
}

Tamb::Point MeasureTextFont(const char* szText, const char* szFont, int32_t n)
{
    return MeasureTextWords(szText, ResolveFont(szFont), n);
}

// A task last used exactly at uRepackMark stays; only older ones go.
void EvictGlyphTasks(uint32_t uRepackMark)
{
    GlyphCache& c = TxCache();
    for (auto it = c.byKey.begin(); it != c.byKey.end();)
    {
        FontRasterizerTask* t = it->second;
        // A queued or running task belongs to a worker until it is finished.
        if (t->m_uLastUse < uRepackMark && t->IsIdle())
        {
            // This entry's key lies inside the task, so it has to go before the delete.
            c.byPixels.erase(&t->m_pPixels);
            delete t;
            it = c.byKey.erase(it);
        }
        else
            ++it;
    }
}

// The address is only looked up, never followed, because its task may have been deleted. A null
// pointer isn't found either and stays null.
void StampGlyphRun(uint8_t* const*& ppPixels)
{
    GlyphCache& c = TxCache();
    const auto it = c.byPixels.find(ppPixels);
    if (it == c.byPixels.end())
    {
        ppPixels = nullptr;
        return;
    }
    it->second->m_uLastUse = GetBuildMark();
}

void WaitTextTasks()
{
    // Set before the waiting starts, so that tasks still in the queue return at once, and cleared
    // only when all are idle. A skipped task keeps null pixels and is queued again when
    // AddGlyphRun next meets its key.
    s_bSkipTasks.store(true, std::memory_order_release);
    for (auto& e : TxCache().byKey)
        if (!e.second->IsIdle())
            Tamb::WaitForTask(e.second);
    s_bSkipTasks.store(false, std::memory_order_release);
}

// The wait must come first: a worker could still be writing to a task. Records that outlive this
// hold dead addresses until StampGlyphRun clears them.
void ClearGlyphCache()
{
    WaitTextTasks();
    GlyphCache& c = TxCache();
    for (auto& e : c.byKey)
        delete e.second;
    c.byKey.clear();
    c.byPixels.clear();
}

// Counts every cached task, including those whose bitmap isn't made yet.
size_t GetGlyphTaskCount()
{
    return TxCache().byKey.size();
}

} // namespace UIL
} // namespace Vell
