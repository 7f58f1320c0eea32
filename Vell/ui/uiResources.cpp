// The resource pre-pass of a new render stream: slots for its images and texts, their places in
// the UI atlas (incremental, or a full repack), the texel copies; the renderer's start and
// shutdown; the full-screen image renderer and the splash screen.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiText.h"
#include "Vell/ui/uiRenderer.h"
#include "Vell/ui/uiSimpleImage.h"

namespace Vell::UIL {

namespace {

// Tag of the white block's node. It is negative, so it cannot equal a slot index, which is what
// the other inserts pass as their tag.
constexpr int64_t nWhiteBlockTag = -2;
// Widest piece, in texels, of a glyph run that is cut up for the atlas.
constexpr int32_t nGlyphPieceWidth = 1152;

int64_t Area(const ImageSlot& s)
{
    // Widened before the product: 65536 by 65536 is 2^32 and would not fit an int32.
    return int64_t(s.nWidth) * s.nHeight;
}

} // namespace

size_t GlyphRunKeyHash::operator()(const GlyphRunKey& k) const
{
    // Multiplying before each xor makes the order count, so effect parameters (2, 3) and (3, 2) do
    // not in general hash alike. The unsigned wrap is harmless.
    size_t h = std::hash<std::u16string>()(k.sText);
    for (int32_t v : {k.nFontId, k.nEffect, k.nP1, k.nP2})
        h = h * 1000003u ^ std::hash<int32_t>()(v);
    return h;
}

ResourceTable::ResourceTable()
{
    // Only saves early reallocations. Growth beyond it moves the slots, so records and maps hold
    // indices, not pointers.
    aImages.reserve(32);
    aGlyphs.reserve(300);
}

// Gives back the textures of the image slots and forgets everything known by index. The packed
// counts go to zero together with the vectors, so that they never exceed the sizes.
void ResourceTable::Destroy()
{
    if (g_pTextureManager)
        for (const ImageSlot& s : aImages)
            g_pTextureManager->UnloadTexture(s.nTexture);
    aImages.clear();
    aGlyphs.clear();
    textureMap.clear();
    glyphMap.clear();
    nPackedImages = nPackedGlyphs = 0;
}

// One slot per texture id, found again through textureMap; -1 for no texture. The size is asked
// for only when the slot is made, so the name passed with a later record of the same texture has
// no effect.
int32_t ResourceTable::FindOrAddImageSlot(int32_t nTexture, const char* szName)
{
    if (nTexture == -1)
        return -1;
    if (const auto it = textureMap.find(nTexture); it != textureMap.end())
        return it->second;
    ImageSlot s;
    if (szName && *szName && g_pTextureManager)
    {
        const TexturePoint p = g_pTextureManager->GetTextureSize(szName);
        s.nWidth = p.x, s.nHeight = p.y;
    }
    else
        GetTextureSizeLocked(nTexture, s.nWidth, s.nHeight);
    s.nTexture = nTexture;
    aImages.push_back(s);
    const int32_t n = int32_t(aImages.size() - 1);
    textureMap.emplace(nTexture, n);
    return n;
}

// One slot per text, font, effect and effect parameters; -1 for an empty text. Width and height
// are not part of the key: a later record with an equal key gets the slot of the first, and
// ResolveGlyphRun writes that slot's size back into it.
int32_t ResourceTable::FindOrAddGlyphSlot(const GlyphRunRecord& r, size_t nMaxUnits, int32_t p1, int32_t p2)
{
    const char16_t* pText = GlyphRunText(&r);
    // The text may fill its record without a terminator, so the bound is tested before the unit is
    // read.
    size_t nUnits = 0;
    while (nUnits < nMaxUnits && pText[nUnits] != 0)
        ++nUnits;
    if (nUnits == 0)
        return -1;
    GlyphRunKey key{std::u16string(pText, nUnits), r.nFontId, r.nEffect, p1, p2};
    if (const auto it = glyphMap.find(key); it != glyphMap.end())
        return it->second;
    GlyphSlot s;
    // Copied, not moved: the key is still needed for glyphMap below.
    s.sText = key.sText;
    s.nFontId = r.nFontId;
    // A negative size becomes 0, which PackGlyphSlot takes as nothing to place.
    s.nWidth = std::max(r.nWidth, 0);
    s.nHeight = std::max(r.nHeight, 0);
    s.nEffect = r.nEffect;
    aGlyphs.push_back(std::move(s));
    const int32_t n = int32_t(aGlyphs.size() - 1);
    glyphMap.emplace(std::move(key), n);
    return n;
}

// False only when the packer has no room. An image that may not go in the atlas or has no size
// counts as done, with nNode at -1, and is drawn from its own texture.
bool ResourceTable::PlaceImage(ImageSlot& s)
{
    s.nNode = -1;
    if (!s.bMayAtlas || s.nWidth <= 0 || s.nHeight <= 0)
        return true;
    // One texel more each way separates neighbours: a 64 by 32 image asks for 65 by 33, and
    // ResolveImage takes the texel off again. The tag is the slot's index, found from its address,
    // so s must be an element of aImages.
    s.nNode = packer.Insert(s.nWidth + 1, s.nHeight + 1, int64_t(&s - aImages.data()));
    return s.nNode != -1;
}

// The incremental path: places only the slots added since the last ResolveResources. It stops at
// the first that does not fit; what it placed until then is discarded by the repack that
// PrepareResources starts on false.
bool ResourceTable::PackNewSlots()
{
    // With 5 images packed and 8 in the table the order starts as 5, 6, 7. The min keeps the
    // unsigned difference from wrapping.
    std::vector<size_t> order(aImages.size() - std::min(nPackedImages, aImages.size()));
    std::iota(order.begin(), order.end(), nPackedImages);
    // Largest first, as big images are the hardest to place late. The stable sort leaves equal
    // areas in slot order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Area(aImages[a]) > Area(aImages[b]); });
    for (size_t i : order)
        if (!PlaceImage(aImages[i]))
            return false;
    for (size_t i = nPackedGlyphs; i < aGlyphs.size(); ++i)
        if (!PackGlyphSlot(i))
            return false;
    return true;
}

// Places the run whole if it can, else in pieces side by side in the source. aNodes runs from left
// to right, which ResolveGlyphRun relies on when it walks the pixels. True with aNodes empty means
// that there was nothing to place.
bool ResourceTable::PackGlyphSlot(size_t nSlot)
{
    GlyphSlot& s = aGlyphs[nSlot];
    s.aNodes.clear();
    if (s.nWidth <= 0 || s.nHeight <= 0)
        return true;
    if (s.nWidth <= nGlyphPieceWidth)
    {
        const int64_t n = packer.Insert(s.nWidth + 1, s.nHeight + 1, int64_t(nSlot));
        if (n != -1)
        {
            s.aNodes.push_back(n);
            return true;
        }
    }
    // A run 2500 wide becomes pieces of 1152, 1152 and 196, each a texel larger when inserted. A
    // narrow run that did not go in whole comes here as a single piece.
    std::vector<Tamb::Point> pieces;
    for (int32_t x = 0; x < s.nWidth; x += nGlyphPieceWidth)
        pieces.emplace_back(std::min(nGlyphPieceWidth, s.nWidth - x) + 1, s.nHeight + 1);
    // Asked for all pieces together before the first insert, so that a refusal leaves no part of
    // the run in the packer.
    if (!packer.CanFitAll(pieces.data(), pieces.size()))
        return false;
    for (const Tamb::Point& p : pieces)
        s.aNodes.push_back(packer.Insert(p.x, p.y, int64_t(nSlot)));
    return true;
}

// ---- the pre-pass ---------------------------------------------------------------------------

namespace {

// Writes into each image, icon and glyph run record the index of its slot, making slots for what
// is new. Nothing is placed or copied yet.
void AssignSlots(UIRendererState& st)
{
    DrawStream& s = st.render;
    ResourceTable& t = *st.pResources;
    if (s.Empty())
        return;
    // Stays false when the stream holds no record that needs a resource, and PrepareResources then
    // stops early.
    st.bResourcesReady = false;
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
    {
        const RecordHeader h = *s.HeaderAt(o);
        switch (DrawOp(h.uOp))
        {
        case DrawOp::MinimapObject:
        {
            MinimapObjectRecord* r = s.At<MinimapObjectRecord>(o);
            const int32_t n = t.FindOrAddImageSlot(r->nTexture, r->szIcon);
            // A missing slot is stored as -1 widened to 64 bits; the readers cast back to int64_t
            // and test for n < 0.
            r->uSlot = uint64_t(int64_t(n));
            if (n >= 0 && r->hObject == 0)
                t.aImages[size_t(n)].bMayAtlas = 0;
            st.bResourcesReady = true;
            break;
        }
        case DrawOp::Image:
        {
            ImageRecord* r = s.At<ImageRecord>(o);
            const int32_t n = t.FindOrAddImageSlot(r->nTexture, r->szName && *r->szName ? r->szName : nullptr);
            r->uSlot = uint64_t(int64_t(n));
            // The slot is shared by all records of the texture, and PlaceImage reads the flag
            // after the whole stream has been walked, so the last record that sets it decides.
            if (n >= 0)
                t.aImages[size_t(n)].bMayAtlas = r->bMayAtlas;
            st.bResourcesReady = true;
            break;
        }
        case DrawOp::GlyphRun:
        {
            if (h.uSize < 192)
                break;
            GlyphRunRecord* r = s.At<GlyphRunRecord>(o);
            // Effect 1 keys on its size, effect 3 on its offset: size 2 with direction (1, -1)
            // gives p1 = 2, p2 = -2. Other effects leave both at 0. RepackAtlas must derive the
            // same values, or its rebuilt keys would miss and the text would get a second slot.
            int32_t p1 = 0, p2 = 0;
            if (r->nEffect == 1)
                p1 = p2 = r->nEffectSize;
            else if (r->nEffect == 3)
                p1 = r->nEffectSize * r->anShadowDir[0], p2 = r->nEffectSize * r->anShadowDir[1];
            // The bytes from szText to the record's end, halved, bound the text in 16-bit units.
            const int32_t n = t.FindOrAddGlyphSlot(*r, (h.uSize - offsetof(GlyphRunRecord, szText)) / 2, p1, p2);
            r->uSlot = uint64_t(int64_t(n));
            if (n >= 0)
            {
                // Kept in the slot so that RepackAtlas can rebuild the key without the record.
                GlyphSlot& g = t.aGlyphs[size_t(n)];
                g.nEffectSize = r->nEffectSize;
                std::copy(r->anShadowDir, r->anShadowDir + 3, g.anShadowDir);
            }
            st.bResourcesReady = true;
            break;
        }
        default:
            break;
        }
    }
}

// The slots the render stream uses, in their order; renumbers its records.
template <class Slot, class Record>
void Compact(DrawStream& s, std::vector<Slot>& slots, std::initializer_list<DrawOp> ops)
{
    // Old index to new, -1 while not met. If four slots are used by the stream as 2, 0, 2, the
    // kept list is old 2, old 0, the records become 0, 1, 0, and slots 1 and 3 are dropped.
    std::vector<int32_t> remap(slots.size(), -1);
    std::vector<Slot> kept;
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
    {
        const DrawOp op = DrawOp(s.HeaderAt(o)->uOp);
        if (std::find(ops.begin(), ops.end(), op) == ops.end())
            continue;
        // Images, icons and glyph runs keep their slot at the same payload offset.
        uint8_t* pSlot = static_cast<uint8_t*>(s.PayloadAt(o)) + offsetof(ImageRecord, uSlot);
        uint64_t uSlot = 0;
        // Copied as bytes, which asks nothing of the payload's alignment.
        std::memcpy(&uSlot, pSlot, 8);
        const int64_t n = int64_t(uSlot);
        if (n < 0 || size_t(n) >= slots.size())
            continue;
        // A slot is moved out at its first use only; later records find its new index in remap.
        if (remap[size_t(n)] == -1)
        {
            remap[size_t(n)] = int32_t(kept.size());
            kept.push_back(std::move(slots[size_t(n)]));
        }
        uSlot = uint64_t(int64_t(remap[size_t(n)]));
        std::memcpy(pSlot, &uSlot, 8);
    }
    slots.swap(kept);
}

// Starts the atlas anew with only what the render stream uses. Compacting changes the slot
// indices, so both maps are rebuilt from the slots. Texels are not touched here: bRebuild makes
// ResolveResources clear the atlas and copy them all again.
void RepackAtlas(UIRendererState& st)
{
    ResourceTable& t = *st.pResources;
    for (size_t i = t.nPackedGlyphs; i < t.aGlyphs.size(); ++i)
        t.aGlyphs[i].aNodes.clear();
    t.packer.Reset();
    // First after the reset: ClearAtlas writes the 2 by 2 white texels at (0, 0) and counts on
    // this block holding that corner, extra texel included.
    t.packer.Insert(3, 3, nWhiteBlockTag);
    // Glyphs first, then images.
    Compact<GlyphSlot, GlyphRunRecord>(st.render, t.aGlyphs, {DrawOp::GlyphRun});
    t.glyphMap.clear();
    for (size_t i = 0; i < t.aGlyphs.size(); ++i)
    {
        const GlyphSlot& g = t.aGlyphs[i];
        int32_t p1 = 0, p2 = 0;
        if (g.nEffect == 1)
            p1 = p2 = g.nEffectSize;
        else if (g.nEffect == 3)
            p1 = g.nEffectSize * g.anShadowDir[0], p2 = g.nEffectSize * g.anShadowDir[1];
        t.glyphMap.emplace(GlyphRunKey{g.sText, g.nFontId, g.nEffect, p1, p2}, int32_t(i));
        // The result may be ignored: a run without room keeps aNodes empty, and ResolveGlyphRun
        // gives it a texture of its own.
        t.PackGlyphSlot(i);
    }
    Compact<ImageSlot, ImageRecord>(st.render, t.aImages, {DrawOp::Image, DrawOp::MinimapObject});
    t.textureMap.clear();
    for (size_t i = 0; i < t.aImages.size(); ++i)
    {
        t.textureMap.emplace(t.aImages[i].nTexture, int32_t(i));
        // Node ids from before the reset mean nothing to the emptied packer.
        t.aImages[i].nNode = -1;
    }
    std::vector<size_t> order(t.aImages.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Area(t.aImages[a]) > Area(t.aImages[b]); });
    for (size_t i : order)
        t.PlaceImage(t.aImages[i]); // what finds no room is drawn from its own texture
    st.uRepackMark = GetRenderMark();
    st.bEverRepacked = true;
}

// Fills in the record's source box and atlas flag, then copies the texels if this texture is new
// or the atlas was cleared. The box is needed by each record, the copy only once per texture,
// which handled sees to.
void ResolveImage(UIRendererState& st, uint8_t* pRecord, bool bIcon, std::unordered_set<int32_t>& handled)
{
    ResourceTable& t = *st.pResources;
    uint64_t uSlot = 0;
    std::memcpy(&uSlot, pRecord + offsetof(ImageRecord, uSlot), 8);
    Tamb::Box& atlas = bIcon ? reinterpret_cast<MinimapObjectRecord*>(pRecord)->atlas : reinterpret_cast<ImageRecord*>(pRecord)->atlas;
    uint8_t& bInAtlas = bIcon ? reinterpret_cast<MinimapObjectRecord*>(pRecord)->bInAtlas : reinterpret_cast<ImageRecord*>(pRecord)->bInAtlas;
    const int64_t n = int64_t(uSlot);
    if (n < 0 || size_t(n) >= t.aImages.size())
    {
        bInAtlas = 0;
        atlas = EmptyBox();
        return;
    }
    const ImageSlot& s = t.aImages[size_t(n)];
    bInAtlas = s.nNode != -1;
    if (bInAtlas)
    {
        // Takes off the separating texel: a node from 10 to 75 gives a box from 10 to 74, 64 wide.
        const Tamb::Box r = t.packer.GetNodeRect(s.nNode);
        atlas = Tamb::Box(Tamb::Point(r.min.x, r.min.y), Tamb::Point(r.max.x - 1, r.max.y - 1));
    }
    else
        atlas = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(s.nWidth, s.nHeight));
    const bool bNew = size_t(n) >= t.nPackedImages;
    // The insert comes last because it marks the texture as handled; the short circuit skips it
    // for images whose texels are already in place.
    if ((!t.bRebuild && !bNew) || !handled.insert(s.nTexture).second)
        return;
    TextureManager* tm = g_pTextureManager;
    RenderDevice* d = g_pRenderDevice;
    if (!tm || !d)
        return;
    // Ahead of the atlas test, so that images drawn from their own texture pass through here too.
    if (tm->IsRenderThread())
        tm->CancelTextureRead(s.nTexture);
    if (!bInAtlas)
        return;
    const int32_t h = tm->GetTextureHandleOrError(s.nTexture);
    if (h == -1)
        return;
    // Source and target have the same size, so point sampling copies texel for texel.
    d->Blit(st.hAtlas, 0, 0, atlas.min.x, atlas.min.y, s.nWidth, s.nHeight, h, 0, 0, 0, 0, s.nWidth, s.nHeight, sfiPoint);
}

// Gives the record its texture, size and quads, and uploads the pixels once per slot. handled maps
// a slot to the texture its first record got, so that later records share it instead of creating
// another.
void ResolveGlyphRun(UIRendererState& st, GlyphRunRecord* r, std::unordered_map<int32_t, int32_t>& handled)
{
    ResourceTable& t = *st.pResources;
    const int64_t n = int64_t(r->uSlot);
    if (n < 0 || size_t(n) >= t.aGlyphs.size())
    {
        r->nTexture = -1;
        return;
    }
    const GlyphSlot& s = t.aGlyphs[size_t(n)];
    r->nTexture = s.aNodes.empty() ? -1 : st.hAtlas;
    r->nWidth = s.nWidth;
    r->nHeight = s.nHeight;
    // The record owns its quad array, so an earlier one is freed first; free accepts null. If the
    // allocation below fails, all three pointers stay null.
    std::free(r->pQuadBegin);
    r->pQuadBegin = r->pQuadEnd = r->pQuadCapacity = nullptr;
    if (!s.aNodes.empty())
    {
        r->pQuadBegin = static_cast<Tamb::Box*>(std::malloc(sizeof(Tamb::Box) * s.aNodes.size()));
        if (r->pQuadBegin)
        {
            r->pQuadEnd = r->pQuadCapacity = r->pQuadBegin + s.aNodes.size();
            for (size_t i = 0; i < s.aNodes.size(); ++i)
            {
                const Tamb::Box q = t.packer.GetNodeRect(s.aNodes[i]);
                r->pQuadBegin[i] = Tamb::Box(q.min, Tamb::Point(q.max.x - 1, q.max.y - 1));
            }
        }
    }
    // Only after the quads are built: those belong to each record, while the texture is shared.
    if (const auto it = handled.find(int32_t(n)); it != handled.end())
    {
        r->nTexture = it->second;
        return;
    }
    RenderDevice* d = g_pRenderDevice;
    const uint8_t* pPixels = r->ppPixels ? *r->ppPixels : nullptr;
    if (d && pPixels && s.nWidth > 0 && s.nHeight > 0)
    {
        if (s.aNodes.empty())
        {
            // No place in the atlas: the run gets its own texture, listed in aOwnTextures for
            // ReleaseOwnTextures to destroy. A failed creation leaves the record with -1.
            const int32_t h = d->CreateTexture2D(s.nWidth, s.nHeight, 1, 1, 3, 0, "UI text");
            if (h != -1)
            {
                d->UpdateImage(h, 0, 0, 0, 0, s.nWidth, s.nHeight, s.nWidth * 4, pPixels);
                st.aOwnTextures.push_back(h);
            }
            r->nTexture = h;
        }
        else if (t.bRebuild || size_t(n) >= t.nPackedGlyphs)
        {
            // x is the piece's first column in the source. For a run 2500 wide it goes 0, 1152,
            // 2304, while the row pitch stays that of the whole run, 10000 bytes.
            int32_t x = 0;
            for (int64_t node : s.aNodes)
            {
                const Tamb::Box q = t.packer.GetNodeRect(node);
                const int32_t w = q.max.x - q.min.x - 1;
                d->UpdateImage(st.hAtlas, 0, 0, q.min.x, q.min.y, w, s.nHeight, s.nWidth * 4, pPixels + size_t(x) * 4);
                x += w;
            }
        }
    }
    handled.emplace(int32_t(n), r->nTexture);
}

} // namespace

// First half of the pre-pass: numbers the resources and decides their places. ResolveResources
// must follow, as it does the copies this calls for and moves the packed counts on.
void PrepareResources()
{
    UIRendererState& st = State();
    if (!st.pResources)
        return;
    // A repack asked for by the scripts forgets what was placed, as ForceAtlasRebuild does.
    const bool bForce = st.bForceRepack.exchange(false);
    if (bForce)
        ForceAtlasRebuild();
    AssignSlots(st);
    ResourceTable& t = *st.pResources;
    // Reset before the early return, or ResolveResources would clear the atlas again on the
    // strength of an earlier repack.
    t.bRebuild = false;
    if (!st.bResourcesReady || st.render.Empty())
        return;
    // Full repack when something did not fit, when nothing had been packed before, or on request.
    // PackNewSlots runs in each case; a repack resets the packer and so discards its nodes.
    t.bRebuild = !t.PackNewSlots() || (t.nPackedImages == 0 && t.nPackedGlyphs == 0) || bForce;
    if (t.bRebuild)
        RepackAtlas(st);
}

void ResolveResources()
{
    UIRendererState& st = State();
    if (!st.pResources)
        return;
    ResourceTable& t = *st.pResources;
    // Before the copies, which it would otherwise wipe out.
    if (t.bRebuild)
        ClearAtlas();
    std::unordered_set<int32_t> textures;
    std::unordered_map<int32_t, int32_t> glyphs;
    DrawStream& s = st.render;
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
        switch (DrawOp(s.HeaderAt(o)->uOp))
        {
        case DrawOp::Image: ResolveImage(st, static_cast<uint8_t*>(s.PayloadAt(o)), false, textures); break;
        case DrawOp::MinimapObject: ResolveImage(st, static_cast<uint8_t*>(s.PayloadAt(o)), true, textures); break;
        case DrawOp::GlyphRun: ResolveGlyphRun(st, s.At<GlyphRunRecord>(o), glyphs); break;
        default: break;
        }
    // Moved on only after the walk: the resolvers compare slot indices with the old counts to tell
    // what is new.
    t.nPackedImages = t.aImages.size();
    t.nPackedGlyphs = t.aGlyphs.size();
}

void ClearAtlas()
{
    UIRendererState& st = State();
    RenderDevice* d = g_pRenderDevice;
    if (!d || st.hAtlas == -1)
        return;
    // All texels to transparent zero, then a 2 by 2 white block in the corner; its row pitch of 8
    // is two texels of 4 bytes.
    d->Fill(st.hAtlas, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    const uint32_t aWhite[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    d->UpdateImage(st.hAtlas, 0, 0, 0, 0, 2, 2, 8, aWhite);
}

// Only marks: with both counts at zero the next PrepareResources treats all slots as new and
// repacks.
void ForceAtlasRebuild()
{
    UIRendererState& st = State();
    st.bResourcesReady = true;
    if (st.pResources)
        st.pResources->nPackedImages = st.pResources->nPackedGlyphs = 0;
}

// Used share of the packer's capacity in whole percent, rounded down: 1048576 of 4194304 gives 25.
// No table or no capacity gives 0, which also avoids dividing by zero.
int32_t GetImageCacheUsage()
{
    const ResourceTable* t = State().pResources;
    if (!t || t->packer.GetCapacity() <= 0)
        return 0;
    return int32_t(int64_t(t->packer.GetUsed()) * 100 / t->packer.GetCapacity());
}

// The handles may still stand in glyph run records of the render stream, so those must not be
// drawn after this without being resolved again.
void ReleaseOwnTextures()
{
    UIRendererState& st = State();
    RenderDevice* d = g_pRenderDevice;
    for (int32_t h : st.aOwnTextures)
        if (d)
            d->DestroyResource(h);
    st.aOwnTextures.clear();
}

void GetTargetSize(int32_t& w, int32_t& h)
{
    GetCurrentRenderTargetSize(w, h);
}

// ---- start and shutdown ---------------------------------------------------------------------

bool IsRendererStarted()
{
    return State().bStarted;
}

// Does nothing without a device or when already started, so a repeated call cannot replace a live
// table.
void InitRenderer()
{
    UIRendererState& st = State();
    RenderDevice* d = g_pRenderDevice;
    if (st.bStarted || !d)
        return;
    st.pResources = new ResourceTable();
    // Raised to at least 4, so that a zero or negative setting cannot ask for an empty texture.
    st.nAtlasWidth = std::max(Kesh::Vars::vell_uiTextureWidth.m_nValue, 4);
    st.nAtlasHeight = std::max(Kesh::Vars::vell_uiTextureHeight.m_nValue, 4);
    st.pResources->packer.SetArea(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(st.nAtlasWidth - 1, st.nAtlasHeight - 1)));
    st.pResources->packer.Reset();
    if (g_pTextureManager)
    {
        st.hAtlas = g_pTextureManager->CreateUICacheTexture(st.nAtlasTexture, st.nAtlasWidth, st.nAtlasHeight);
        st.nExplorationTexture = g_pTextureManager->RegisterTexture("$Exploration", 0);
    }
    else
        st.hAtlas = d->CreateTexture2D(st.nAtlasWidth, st.nAtlasHeight, 1, 1, 3, tfRenderTarget, "UI atlas");
    // Needs hAtlas, so it follows the creation.
    ClearAtlas();
    // 24 bytes a vertex: position at 0, first texture coordinates at 8, a single float at 16,
    // colour at 20. The vertices written for drawing must have this layout.
    const VertexElement aElements[4] = {{vsPosition, 0, vetFloat2, 0, 0},
                                        {vsTexCoordA, 0, vetFloat2, 8, 0},
                                        {vsTexCoordA + 1, 0, vetFloat1, 16, 0},
                                        {vsColorA, 0, vetBGRA8, 20, 0}};
    st.hVertexFormat = d->CreateVertexFormat(4, aElements);
    st.bResourcesReady = true;
    st.uBuildMark = 0;
    st.uRenderMark = 0;
    st.uRepackMark = 0;
    st.uLastEvictionMark = 0;
    st.bEverRepacked = false;
    st.writer.Reset();
    st.bStarted = true;
}

// Undoes InitRenderer, and is a no-op when not started. The device and the texture manager should
// still exist here, since the releases below are skipped without them.
void DoneRenderer()
{
    UIRendererState& st = State();
    if (!st.bStarted)
        return;
    UnregisterAllRenderers();
    {
        // Held only while the streams and their lists are emptied.
        std::lock_guard<std::mutex> lock(GetStreamLock());
        ReleaseOwnTextures();
        st.write.Clear();
        st.pending.Clear();
        st.bHasPending = false;
        st.render.Clear();
        st.aUnloadQueue.clear();
        st.aReloadList.clear();
    }
    if (st.pResources)
    {
        st.pResources->Destroy();
        delete st.pResources;
        st.pResources = nullptr;
    }
    if (g_pTextureManager)
        for (const auto& [id, mark] : st.imageUse)
            g_pTextureManager->UnloadTexture(id);
    st.imageUse.clear();
    ClearGlyphCache();
    if (RenderDevice* d = g_pRenderDevice)
    {
        for (int32_t* h : {&st.hVertexBuffer, &st.hVertexFormat})
            if (*h != -1)
                d->DestroyResource(*h);
        // The atlas belongs to the texture table when there is one.
        if (!g_pTextureManager && st.hAtlas != -1)
            d->DestroyResource(st.hAtlas);
    }
    // Back to -1, the mark for no handle, so that InitRenderer can start again. With a texture
    // manager the atlas is only forgotten here, not destroyed.
    st.hVertexBuffer = st.hVertexFormat = st.hAtlas = -1;
    st.uVertexCapacity = 0;
    ResetUIEffects();
    st.bStarted = false;
}

// ---- the full-screen image and the splash screen --------------------------------------------

SimpleImgRenderer::SimpleImgRenderer(const char* szImage, int32_t nLoadMode)
    : m_sImage(szImage ? szImage : ""), m_nLoadMode(nLoadMode)
{
}

// Writes one image centred in the target, as large as fits with its aspect kept.
void SimpleImgRenderer::Render()
{
    int32_t W = 0, H = 0;
    GetTargetSize(W, H);
    if (!g_pTextureManager)
        return;
    const TexturePoint p = g_pTextureManager->GetTextureSize(m_sImage.c_str());
    const int64_t iw = p.x, ih = p.y;
    // An image of unknown size (a missing file) draws nothing.
    if (iw <= 0 || ih <= 0 || W <= 0 || H <= 0)
        return;
    int64_t w = W, h = H;
    // Compares the aspects by cross products, in 64 bits and without fractions. A square image on
    // 1920 by 1080 takes the first branch: w = 1080, x = 420. One of 1024 by 256 takes the second:
    // h = 480, y = 300.
    if (int64_t(H) * iw < int64_t(W) * ih)
        w = H * iw / ih;
    else
        h = W * ih / iw;
    const int32_t x = int32_t((W - w) / 2), y = int32_t((H - h) / 2);
    const DrawState& s = GetWriterState();
    WriteImage(m_sImage.c_str(), Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + int32_t(w), y + int32_t(h))), EmptyBox(),
               s.uColor, s.uDesaturation, 0.0f, m_nLoadMode, false, false);
}

} // namespace Vell::UIL

namespace Vell {

void RenderSplashScreen()
{
    static const char szSplash[] = "UI/SplashScreen.tga";
    UIL::SimpleImgRenderer splash(szSplash, 0);
    // The renderer is a local, so it has to leave the registry before the function returns.
    // Invalidate sets the flag without which BuildDrawStreams would build nothing.
    UIL::RegisterRenderer(&splash, -1);
    UIL::Invalidate();
    UIL::BuildDrawStreams();
    UIL::UnregisterRenderer(&splash);
    // RenderUI draws into whatever target is bound, so the back buffer and a full viewport are set
    // first.
    if (RenderDevice* d = g_pRenderDevice)
    {
        int32_t w = 0, h = 0;
        d->GetBackbufferSize(w, h);
        d->SetRenderTarget(0, d->GetBackbuffer(), -1, 0);
        d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h)));
    }
    UIL::RenderUI();
    if (GetEngineState())
        GetEngineState()->Present();
    if (TextureManager* tm = g_pTextureManager)
    {
        // The lock covers both the table access and the mode change. This comes after the present,
        // when the splash has already been drawn.
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        const TextureId id = tm->GetTable().AddTexture(szSplash, 0);
        tm->SetTextureLoadMode(id, tlmAsync);
    }
}

} // namespace Vell
