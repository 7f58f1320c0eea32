// Text labels over game objects and the texture cache they share: a text is rendered once per
// key on the thread that refreshes the label; its device texture is made, filled and destroyed
// on the render thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Vell/assets/vaFontFace.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reCodeRenderBillboard.h"
#include "Vell/scene/reCodeRenderObj.h"

namespace Vell {

namespace {

// Must read nothing that TextKey's equality ignores: equal keys with different hashes would miss
// each other in the map, and one text would get two entries.
struct TextKeyHash
{
    size_t operator()(const TextKey& k) const
    {
        return std::hash<std::string>()(k.sText) ^ (size_t(uint32_t(k.nFont)) * 0x9E3779B97F4A7C15ull) ^ size_t(k.nCentred);
    }
};

// Pixels on their way from AcquireTextTexture to ProcessTextTextures. The record owns the pixels
// but not the entry, which has to outlive it.
struct PendingUpload
{
    TextTexture* pEntry;
    std::unique_ptr<uint32_t[]> pPixels;
    int32_t nWidth, nHeight;
};

// The lock covers the three containers and the nRefs of the entries. It does not cover hTexture,
// which ProcessTextTextures writes after letting go of the lock and Draw reads.
struct TextTextureCache
{
    std::mutex lock;
    std::unordered_map<TextKey, TextTexture*, TextKeyHash> map;
    std::vector<PendingUpload> pending;
    // One list per frame parity. An entry is put in the list of the build parity and destroyed
    // when ProcessTextTextures runs at the same render parity, so a frame of the other parity can
    // go on drawing it.
    std::vector<TextTexture*> releases[2];

    ~TextTextureCache()
    {
        // Process end: the memory only, the device is gone.
        for (auto& [k, p] : map)
            delete p;
        // No entry is deleted twice, since ReleaseTextTexture takes it out of the map when it puts
        // it here.
        for (auto& a : releases)
            for (TextTexture* p : a)
                delete p;
    }
};

TextTextureCache& Cache()
{
    static TextTextureCache s_Cache;
    return s_Cache;
}

// Change bits of the three envelope words (bit 1 + word).
constexpr uint32_t uOpacityBit = 1u << 7, uScaleBit = 1u << 8, uHeightBit = 1u << 9;

int32_t LabelWord(const Kesh::CustomData& d, int32_t i) { return int32_t(d.m_Words[i]); }

// The text rendered into a new upload record; false when it gives no picture.
bool RenderLabel(IFontFace& face, const TextKey& key, PendingUpload& out)
{
    const std::vector<std::string> aLines = SplitLabelLines(key.sText);
    std::vector<Tamb::Point> aSizes;
    aSizes.reserve(aLines.size());
    // Summed in 64 bits so that a text of very many lines reaches the size check below without
    // overflowing.
    int64_t nWidth = 0, nHeight = 0;
    for (const std::string& s : aLines)
    {
        // The label is as wide as its widest line and as high as all lines together. A single line
        // measuring 0 by 0 gives up the whole label.
        const Tamb::Point p = face.MeasureText(s.c_str(), 0x7FFFFFFF, nullptr, nullptr);
        if (p.x == 0 && p.y == 0)
            return false;
        aSizes.push_back(p);
        nWidth = std::max<int64_t>(nWidth, p.x);
        nHeight += std::max(0, p.y);
    }
    // Past the largest texture a device makes: nothing is allocated for it.
    if (nWidth <= 0 || nHeight <= 0 || nWidth > nMaxLabelEdge || nHeight > nMaxLabelEdge)
        return false;
    const size_t w = size_t(nWidth), h = size_t(nHeight);
    // The trailing parentheses zero the buffer. Pixels beside a shorter line are not written later
    // and have to be empty already.
    out.pPixels.reset(new uint32_t[w * h]());
    out.nWidth = int32_t(w);
    out.nHeight = int32_t(h);
    std::vector<uint32_t> aLine;
    size_t nRow = 0;
    for (size_t i = 0; i < aLines.size(); ++i)
    {
        // Each line into its own buffer first: glyphs never reach past the line's box.
        const size_t lw = size_t(std::max(0, aSizes[i].x)), lh = size_t(std::max(0, aSizes[i].y));
        if (lw > 0 && lh > 0)
        {
            // Cleared for every line, because the buffer is reused and could still hold glyphs of
            // the line before.
            aLine.assign(lw * lh, 0u);
            face.RenderText(aLines[i].c_str(), aLine.data(), uint32_t(lw * 4), int32_t(lh));
            const size_t x = key.nCentred ? (w - lw) / 2 : 0;
            for (size_t r = 0; r < lh && nRow + r < h; ++r)
                std::memcpy(&out.pPixels[(nRow + r) * w + x], &aLine[r * lw], lw * 4);
        }
        nRow += lh;
    }
    return true;
}

} // namespace

// Gives at least one line, even for an empty text, and a trailing newline adds a last blank one:
// "a\n\nb" becomes "a", " ", "b", and "a\n" becomes "a", " ".
std::vector<std::string> SplitLabelLines(const std::string& sText)
{
    std::vector<std::string> a;
    size_t nStart = 0;
    for (;;)
    {
        const size_t n = sText.find('\n', nStart);
        std::string s = sText.substr(nStart, n == std::string::npos ? std::string::npos : n - nStart);
        // RenderLabel rejects a label with a line of no size, so a blank line is measured as a
        // space instead of an empty string.
        a.push_back(s.empty() ? std::string(" ") : std::move(s));
        if (n == std::string::npos)
            break;
        nStart = n + 1;
    }
    return a;
}

// Takes one reference, to be given back by ReleaseTextTexture with an equal key. The result is
// null just for an empty text; otherwise the entry may still have hTexture -1, which Draw skips.
TextTexture* AcquireTextTexture(const TextKey& key)
{
    if (key.sText.empty())
        return nullptr;
    TextTextureCache& c = Cache();
    TextTexture* pEntry = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.lock);
        if (const auto it = c.map.find(key); it != c.map.end())
        {
            ++it->second->nRefs;
            return it->second;
        }
        // Entered with its first reference before any rendering, so another caller with the same
        // key shares this entry instead of rendering the text again. The slow part then runs
        // without the lock.
        pEntry = new TextTexture{1, -1};
        c.map.emplace(key, pEntry);
    }
    // Negative indices are out of range too.
    IFontFace* pFace = key.nFont >= 0 ? LookUpFontFace(uint32_t(key.nFont)) : nullptr;
    // Without a font the entry stays in the map with no texture. It still counts references, and
    // the key is not tried again while someone holds it.
    if (!pFace)
        return pEntry;
    PendingUpload u{pEntry, nullptr, 0, 0};
    if (RenderLabel(*pFace, key, u))
    {
        std::lock_guard<std::mutex> lock(c.lock);
        c.pending.push_back(std::move(u));
    }
    return pEntry;
}

// Works by key, not by pointer, so the caller must pass the key it acquired with. Empty and
// unknown keys are ignored.
void ReleaseTextTexture(const TextKey& key)
{
    if (key.sText.empty())
        return;
    TextTextureCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.lock);
    const auto it = c.map.find(key);
    if (it == c.map.end())
        return;
    if (--it->second->nRefs <= 0)
    {
        // Leaving the map at once means a later request for this key makes a new entry and cannot
        // revive one that is waiting to be destroyed.
        c.releases[g_nBuildParity.load() & 1].push_back(it->second);
        c.map.erase(it);
    }
}

void ProcessTextTextures()
{
    TextTextureCache& c = Cache();
    std::vector<PendingUpload> aPending;
    std::vector<TextTexture*> aReleases;
    {
        // The lists are swapped out so that the device calls below do not hold up threads that
        // acquire or release texts.
        std::lock_guard<std::mutex> lock(c.lock);
        aPending.swap(c.pending);
        aReleases.swap(c.releases[g_nRenderParity.load() & 1]);
    }
    RenderDevice* d = g_pRenderDevice;
    // Uploads come before releases because an entry can be in both lists, when its text was given
    // up before its first upload. The other way round, the upload would write to a deleted entry.
    for (PendingUpload& u : aPending)
    {
        const int32_t h = d ? d->CreateTexture2D(u.nWidth, u.nHeight, 1, 1, 3, 0, nullptr) : -1;
        u.pEntry->hTexture = h;
        if (h != -1)
            d->UpdateImage(h, 0, 0, 0, 0, u.nWidth, u.nHeight, u.nWidth * 4, u.pPixels.get());
    }
    for (TextTexture* p : aReleases)
    {
        if (p->hTexture != -1 && d)
            d->DestroyResource(p->hTexture);
        delete p;
    }
}

TextCacheStats GetTextCacheStats()
{
    TextTextureCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.lock);
    TextCacheStats s;
    s.nKeys = c.map.size();
    s.nPendingUploads = c.pending.size();
    s.anReleases[0] = c.releases[0].size();
    s.anReleases[1] = c.releases[1].size();
    return s;
}

// ---- envelopes --------------------------------------------------------------------------------

void TextEnvelope::Start(uint32_t w, int32_t nUnit, int32_t nTime)
{
    // Starts from the value last evaluated, so an envelope that interrupts another goes on from
    // there without a jump.
    nStartValue = nValue;
    nStartTime = nTime;
    // From the top: 7 bits of first target, 7 bits of second target, 8 bits of first duration and
    // 8 bits of end time. Both times count in tens from the start, so the end includes the first
    // leg.
    nTarget1 = int32_t((w >> 23) & 0x7F) * nUnit;
    nTarget2 = int32_t((w >> 16) & 0x7F) * nUnit;
    nDuration1 = int32_t((w >> 8) & 0xFF) * 10;
    nEnd = int32_t(w & 0xFF) * 10;
}

int32_t TextEnvelope::Evaluate(int32_t nTime)
{
    // A time before the start counts as the start.
    const int64_t d = int64_t(std::max(nTime, nStartTime)) - nStartTime;
    int64_t v;
    // With targets 100 and 50, a first duration of 200 and an end of 500, time 350 gives 100 - 50
    // * 150 / 300 = 75. Equal duration and end skip the second leg, which would divide by zero.
    if (nDuration1 != 0 && d < nDuration1)
        v = nStartValue + (int64_t(nTarget1) - nStartValue) * d / nDuration1;
    else if (d >= nEnd || nDuration1 == nEnd)
        v = nTarget2;
    else
        v = nTarget1 + (int64_t(nTarget2) - nTarget1) * (d - nDuration1) / (int64_t(nEnd) - nDuration1);
    nValue = int32_t(v);
    return nValue;
}

// ---- the label --------------------------------------------------------------------------------

TextCR::TextCR(Kesh::GameObject* pObject) : CodeRenderObj(pObject)
{
    // 100 percent at both ends, so a label whose scripts set no envelope evaluates to full opacity
    // and normal scale.
    m_Opacity.nValue = m_Opacity.nStartValue = m_Opacity.nTarget1 = m_Opacity.nTarget2 = 100;
    m_Scale = m_Opacity;
}

// The fields still form the key last acquired, because ApplyCustomData exchanges the texture
// whenever the key changes.
TextCR::~TextCR() { ReleaseTextTexture(Key()); }

bool TextCR::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    const int32_t b = g_nBuildParity.load() & 1;
    // The label's latest texture: a copy of the other parity's slot would lose a texture taken
    // by an earlier update of this same frame (creation runs two).
    m_apTextures[b] = m_pCurrent;
    if (Kesh::GameObject* o = m_pObject.load())
        m_nObjectScale = o->m_nScale;
    m_Opacity.Evaluate(nTime);
    m_Scale.Evaluate(nTime);
    m_Height.Evaluate(nTime);
    return CodeRenderObj::Update(nTime, uUpdateFlags);
}

void TextCR::ApplyCustomData(Kesh::CustomData& d, int32_t nTime)
{
    // Taken before the fields change, as the old texture can be released only by its old key.
    const TextKey old = Key();
    m_uColor = d.m_Words[0];
    m_uShadowColor = d.m_Words[1];
    m_nDepth = int32_t(d.m_Words[2] & 1);
    m_nCentred = int32_t((d.m_Words[2] >> 1) & 1);
    // Only a text the scripts stored in the pair is read, and only as far as it goes.
    const char* pText = nullptr;
    size_t n = 0;
    if (Kesh::GetCustomDataText(d, 3, 10, pText, n) && (m_sText.size() != n || std::memcmp(m_sText.data(), pText, n) != 0))
        m_sText.assign(pText, n);
    m_nFont = LabelWord(d, 4);
    m_nShadowOffset = LabelWord(d, 5);
    // An envelope restarts only when its own word changed; otherwise a new colour or text would
    // set a running fade back to its beginning.
    if (d.m_uFlags & uOpacityBit)
        m_Opacity.Start(d.m_Words[6], 1, nTime);
    if (d.m_uFlags & uScaleBit)
        m_Scale.Start(d.m_Words[7], 4, nTime);
    if (d.m_uFlags & uHeightBit)
        m_Height.Start(d.m_Words[8], 50, nTime);
    // Colours, shadow offset and envelopes are applied when drawing and are not compared here, so
    // changing them keeps the texture.
    if (!(Key() == old))
    {
        const int32_t b = g_nBuildParity.load() & 1;
        if (m_pCurrent && !old.sText.empty())
            ReleaseTextTexture(old);
        m_pCurrent = AcquireTextTexture(Key());
        // The slot being built must not go on naming the entry just released.
        m_apTextures[b] = m_pCurrent;
    }
}

void TextCR::Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nParity = g_nRenderParity.load() & 1;
    const TextTexture* pEntry = m_apTextures[nParity];
    if (!d || !m_pObject.load() || !pEntry || pEntry->hTexture == -1 || nWidth <= 0 || nHeight <= 0)
        return;
    TResourceDesc desc;
    d->GetResourceDesc(pEntry->hTexture, desc);
    ShaderEffect* pEffect = BillboardEffect();
    if (!pEffect)
        return;
    const float W = float(nWidth), H = float(nHeight);
    const float s = float(m_nObjectScale) * float(m_Scale.nValue);
    // Both scales are percentages, hence 10000. The quad runs from -u to u on an axis 2 units
    // long, so at 100 and 100 one texel covers one pixel: 200 texels on a width of 1000 give u =
    // 0.2, or 200 pixels.
    const float u = float(desc.width) * s / (W * 10000.0f), v = float(desc.height) * s / (H * 10000.0f);
    Vec3 p = m_aTransforms[nParity].m_vPos;
    p.z += float(m_Height.nValue) * 0.01f;
    Vec3 q;
    Vec3TransformCoord(&q, p, mViewProjection);
    const float a = float(m_Opacity.nValue) * 0.01f;
    const float o = float(m_nShadowOffset);
    // The shadow sits on pixel centres, o pixels right and down.
    const float aShadow[4] = {(o + std::trunc((q.x + 1.0f) * W / 2.0f) - 0.5f) * 2.0f / W - 1.0f,
                              (-o + std::trunc((q.y + 1.0f) * H / 2.0f) - 0.5f) * 2.0f / H - 1.0f, q.z, 1.0f};
    const BillboardRect r{-u, u, v, -v, 1.0f};
    // Drawn first so that the text lands on top of its shadow.
    DrawBillboardQuad(*pEffect, aShadow, m_uShadowColor, a, pEntry->hTexture, m_nDepth != 0, r);
    const float aMain[4] = {q.x, q.y, q.z, 1.0f};
    DrawBillboardQuad(*pEffect, aMain, m_uColor, a, pEntry->hTexture, m_nDepth != 0, r);
}

} // namespace Vell
