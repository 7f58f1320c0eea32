// The terrain's record in a save game: the nine sizes, the height map in a predictive coding
// (strips of 64 rows, zigzag residuals of a clamped gradient prediction, byte halves exchanged
// across the strip so the high bytes of the small residuals come together), the type map and
// the grids. Readers accept every stream version from 2 on.
#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

constexpr int32_t nStripRows = 64;

uint16_t LoadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void StoreLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

int32_t Predict(int32_t L, int32_t U, int32_t UL)
{
    const int32_t lo = std::min({L, U, UL}), hi = std::max({L, U, UL});
    return std::clamp(L + U - UL, lo, hi);
}

// Low byte of word i trades places with the high byte of word n - 1 - i; its own inverse.
void ExchangeHalves(uint16_t* w, int64_t n)
{
    for (int64_t i = 0; i < n - 1 - i; ++i)
    {
        uint16_t& a = w[i];
        uint16_t& b = w[n - 1 - i];
        const uint16_t lo = a & 0xFF, hi = b >> 8;
        a = uint16_t((a & 0xFF00) | hi);
        b = uint16_t((b & 0x00FF) | lo << 8);
    }
}

void EncodeStrip(const uint16_t* h, uint16_t* c, int32_t W, int32_t R)
{
    for (int32_t y = 0; y < R; ++y)
        for (int32_t x = 0; x < W; ++x)
        {
            const int64_t i = int64_t(y) * W + x;
            if (y == 0 || x == 0)
            {
                c[i] = h[i];
                continue;
            }
            const int32_t P = Predict(h[i - 1], h[i - W], h[i - W - 1]);
            const int32_t r = int16_t(uint16_t(P - h[i]));
            c[i] = r >= 0 ? uint16_t(2 * r) : uint16_t(~(2 * r));
        }
    ExchangeHalves(c, int64_t(W) * R);
}

// In place: codes in, heights out.
void DecodeStrip(uint16_t* h, int32_t W, int32_t R)
{
    ExchangeHalves(h, int64_t(W) * R);
    for (int32_t y = 1; y < R; ++y)
        for (int32_t x = 1; x < W; ++x)
        {
            const int64_t i = int64_t(y) * W + x;
            const int32_t P = Predict(h[i - 1], h[i - W], h[i - W - 1]);
            const int32_t c = h[i];
            const int32_t d = c % 2 == 0 ? c / 2 : -(c + 1) / 2;
            h[i] = uint16_t(P - d);
        }
}

Tamb::ErrorText Fail()
{
    return Tamb::ReturnError(Tamb::errPersistError, "terrain record");
}

} // namespace

// Reads grid objects into the terrain's slots. A grid taken from the stream is the stream's
// until the whole record is read: when the read fails the stream's owner frees what the stream
// made, so the slots let go of them first and get empty grids of their size instead.
class TerrainPersistReader
{
public:
    explicit TerrainPersistReader(Tamb::IPersistStream* s) : m_s(s) {}

    ~TerrainPersistReader()
    {
        if (m_bOk)
        {
            auto* pReader = dynamic_cast<Tamb::CStreamPSRead*>(m_s);
            for (Tamb::IPersistent* p : m_Discarded)
            {
                if (pReader)
                    pReader->ForgetObject(p);
                delete p;
            }
            return;
        }
        for (auto& f : m_Restore)
            f();
    }

    void Succeeded() { m_bOk = true; }

    // A null object keeps the slot; anything but a grid of the slot's class and size fails.
    template <class G>
    Tamb::ErrorText Slot(G*& rpSlot, int32_t w, int32_t h)
    {
        G* g = nullptr;
        if (Tamb::ErrorText err = Read(g, w, h))
            return err;
        if (!g)
            return nullptr;
        delete rpSlot;
        rpSlot = g;
        m_Restore.push_back([&rpSlot, w, h] { rpSlot = new G(w, h, 0); });
        return nullptr;
    }

    // An old pass grid stored as a tiled grid: copied into a dense one.
    Tamb::ErrorText TiledPassGrid(PassGrid*& rpSlot, int32_t w, int32_t h)
    {
        FlagGrid* g = nullptr;
        if (Tamb::ErrorText err = Read(g, w, h))
            return err;
        if (!g)
            return nullptr;
        auto* p = new PassGrid(w, h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p->Set(x, y, g->GetCell(x, y));
        delete rpSlot;
        rpSlot = p;
        m_Discarded.push_back(g);
        return nullptr;
    }

private:
    template <class G>
    Tamb::ErrorText Read(G*& rpOut, int32_t w, int32_t h)
    {
        auto* pReader = dynamic_cast<Tamb::CStreamPSRead*>(m_s);
        const size_t nBefore = pReader ? pReader->GetReadObjects().size() : 0;
        Tamb::IPersistent* p = nullptr;
        if (Tamb::ErrorText err = m_s->PersistObject(p))
            return err;
        if (!p)
            return nullptr;
        // Only a grid made by this read may fill a slot: a reference back to an object read
        // before belongs to another slot or another owner.
        if (pReader && (pReader->GetReadObjects().size() <= nBefore || pReader->GetReadObjects()[nBefore] != p))
            return Fail();
        G* g = dynamic_cast<G*>(p);
        if (!g || g->GetWidth() != w || g->GetHeight() != h)
            return Fail();
        rpOut = g;
        return nullptr;
    }

    Tamb::IPersistStream* m_s;
    bool m_bOk = false;
    std::vector<std::function<void()>> m_Restore;
    std::vector<Tamb::IPersistent*> m_Discarded;
};

Tamb::ErrorText Terrain::PersistHeightMap(Tamb::IPersistStream* s)
{
    const int32_t W = m_nHMapWidth, H = m_nHMapHeight;
    if (!s->IsWriting())
    {
        const uint64_t n = uint64_t(W) * H;
        if (Tamb::ErrorText err = s->CheckReadable(n * 2))
            return err;
        if (Tamb::ErrorText err = s->PersistRaw(m_pHeightMap, uint32_t(n * 2)))
            return err;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(m_pHeightMap);
        for (uint64_t i = 0; i < n; ++i)
            m_pHeightMap[i] = LoadLE16(bytes + 2 * i);
        for (int32_t y0 = 0; y0 < H; y0 += nStripRows)
            DecodeStrip(m_pHeightMap + int64_t(y0) * W, W, std::min(nStripRows, H - y0));
        return nullptr;
    }
    std::unique_ptr<uint16_t[]> codes(new (std::nothrow) uint16_t[size_t(nStripRows) * W]);
    if (!codes)
        return "Memory allocation failed";
    std::vector<uint8_t> out(size_t(nStripRows) * W * 2);
    for (int32_t y0 = 0; y0 < H; y0 += nStripRows)
    {
        const int32_t R = std::min(nStripRows, H - y0);
        EncodeStrip(m_pHeightMap + int64_t(y0) * W, codes.get(), W, R);
        for (int64_t i = 0; i < int64_t(R) * W; ++i)
            StoreLE16(out.data() + 2 * i, codes[i]);
        if (Tamb::ErrorText err = s->PersistRaw(out.data(), uint32_t(int64_t(R) * W * 2)))
            return err;
    }
    return nullptr;
}

Tamb::ErrorText Terrain::PersistTypeMap(Tamb::IPersistStream* s)
{
    const uint64_t n = uint64_t(m_nTMapWidth) * m_nTMapHeight;
    if (Tamb::ErrorText err = s->CheckReadable(n))
        return err;
    return s->PersistBytes(m_pTypeMap, uint32_t(n));
}

namespace {

// The xor grids of old saves as raw row-major arrays; zeros are skipped.
template <class G>
Tamb::ErrorText ReadRawXor(Tamb::IPersistStream* s, G* g, int32_t w, int32_t h, int nBytes)
{
    if (Tamb::ErrorText err = s->CheckReadable(uint64_t(w) * h * nBytes))
        return err;
    std::vector<uint8_t> row(size_t(w) * nBytes);
    for (int32_t y = 0; y < h; ++y)
    {
        if (Tamb::ErrorText err = s->PersistRaw(row.data(), uint32_t(row.size())))
            return err;
        for (int32_t x = 0; x < w; ++x)
        {
            const uint32_t v = nBytes == 2 ? LoadLE16(&row[2 * size_t(x)]) : row[size_t(x)];
            if (v)
                g->Set(x, y, v);
        }
    }
    return nullptr;
}

} // namespace

Tamb::ErrorText Terrain::Persist(Tamb::IPersistStream* s)
{
    int32_t v[9] = {m_nHMapWidth, m_nHMapHeight, m_nTMapWidth,  m_nTMapHeight, m_nPassWidth,
                    m_nPassHeight, m_nMapWidth,  m_nMapHeight, int32_t(m_nBorder)};
    for (int32_t& n : v)
        if (Tamb::ErrorText err = s->PersistInt32(&n))
            return err;

    if (s->IsWriting())
    {
        if (Tamb::ErrorText err = PersistHeightMap(s))
            return err;
        if (Tamb::ErrorText err = PersistTypeMap(s))
            return err;
        for (Tamb::IPersistent* p : std::initializer_list<Tamb::IPersistent*>{m_pHeightXor, m_pTypeXor, m_pHoles,
                                                                               m_pForceImpassable, m_pForcePassable})
            if (Tamb::ErrorText err = s->PersistObject(p))
                return err;
        return nullptr;
    }

    const uint32_t uVersion = s->version;
    if (uVersion < 2)
        return "Unsupported game version";
    // The holes grid is replaced below.
    Tamb::CritSecLock holesLock(GetHolesLock());
    // The sizes must describe one map the buffers hold; anything else would steer the reads
    // below out of the buffers and grids.
    const int32_t hw = v[0], hh = v[1], b = v[8];
    if (CheckSizes(hw, hh, b) || v[2] != hw - 1 || v[3] != hh - 1 || v[6] != (hw - 1) * 100 ||
        v[7] != (hh - 1) * 100 || v[4] != (v[6] - 2 * b) / 50 || v[5] != (v[7] - 2 * b) / 50)
        return Fail();
    m_nHMapWidth = hw;
    m_nHMapHeight = hh;
    m_nTMapWidth = v[2];
    m_nTMapHeight = v[3];
    m_nPassWidth = v[4];
    m_nPassHeight = v[5];
    m_nMapWidth = v[6];
    m_nMapHeight = v[7];
    m_nBorder = uint32_t(b);
    m_nDefaultType = 0;
    PublishMapBox();
    // Read aside: the shared map buffers hold the running map until this realm goes live.
    m_pLoadedHeights.reset(new (std::nothrow) uint16_t[size_t(hw) * size_t(hh)]);
    m_pLoadedTypes.reset(new (std::nothrow) uint8_t[size_t(v[2]) * size_t(v[3])]);
    m_pHeightMap = m_pLoadedHeights.get();
    m_pTypeMap = m_pLoadedTypes.get();
    if (!m_pHeightMap || !m_pTypeMap)
        return Tamb::ReturnError(Tamb::errAllocationError, "terrain map buffers");
    // Grids of another size would be read out of their bounds.
    FreeGrids();
    if (m_pHeightXor && (m_pHeightXor->GetWidth() != hw || m_pHeightXor->GetHeight() != hh))
    {
        delete m_pHeightXor;
        m_pHeightXor = nullptr;
    }
    if (m_pTypeXor && (m_pTypeXor->GetWidth() != v[2] || m_pTypeXor->GetHeight() != v[3]))
    {
        delete m_pTypeXor;
        m_pTypeXor = nullptr;
    }
    if (!m_pHeightXor)
        m_pHeightXor = new HeightXorGrid(hw, hh, 0);
    if (!m_pTypeXor)
        m_pTypeXor = new TypeXorGrid(v[2], v[3], 0);
    m_pHoles = new FlagGrid(hw, hh, 0);
    CreatePassGrids();
    m_pPassGrid1->Fill(1);
    m_pPassGrid2->Fill(1);
    const int32_t pw = m_nPassWidth, ph = m_nPassHeight;

    TerrainPersistReader r(s);
    if (Tamb::ErrorText err = PersistHeightMap(s))
        return err;
    if (Tamb::ErrorText err = PersistTypeMap(s))
        return err;
    if (uVersion < 7)
    {
        if (Tamb::ErrorText err = ReadRawXor(s, m_pHeightXor, hw, hh, 2))
            return err;
        if (Tamb::ErrorText err = ReadRawXor(s, m_pTypeXor, v[2], v[3], 1))
            return err;
    }
    else
    {
        if (Tamb::ErrorText err = r.Slot(m_pHeightXor, hw, hh))
            return err;
        if (Tamb::ErrorText err = r.Slot(m_pTypeXor, v[2], v[3]))
            return err;
        if (Tamb::ErrorText err = r.Slot(m_pHoles, hw, hh))
            return err;
    }

    if (uVersion <= 3)
    {
        if (Tamb::ErrorText err = r.Slot(m_pHoles, hw, hh))
            return err;
        if (uVersion == 3)
        {
            if (Tamb::ErrorText err = r.Slot(m_pPassGrid1, pw, ph))
                return err;
            if (Tamb::ErrorText err = r.Slot(m_pPassGrid2, pw, ph))
                return err;
        }
        else
        {
            if (Tamb::ErrorText err = r.TiledPassGrid(m_pPassGrid1, pw, ph))
                return err;
            if (Tamb::ErrorText err = r.TiledPassGrid(m_pPassGrid2, pw, ph))
                return err;
        }
    }
    if (Tamb::ErrorText err = r.Slot(m_pForceImpassable, pw, ph))
        return err;
    if (Tamb::ErrorText err = r.Slot(m_pForcePassable, pw, ph))
        return err;
    if (uVersion <= 3)
    {
        if (Tamb::ErrorText err = r.Slot(m_pRoad, pw, ph))
            return err;
    }
    if (uVersion >= 4)
        ClearPassBorder();
    r.Succeeded();
    return nullptr;
}

} // namespace Kesh
