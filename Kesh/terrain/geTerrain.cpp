/*
 * Holds the height, type and passability grids of a map, records which areas changed, and moves
 * grids to and from a folder of files. LoadGrids runs the main path: Init checks the sizes,
 * derives the dimensions and creates the grids, then the files are read in and the whole map is
 * marked dirty. Height and type samples live in one process-wide pair of buffers, and a terrain
 * with loaded copies of its own moves them there in CommitLoadedMaps. The dirty boxes are guarded
 * by m_lock, the creation and deletion of the holes grid by GetHolesLock.
 */
#include "terrain/geTerrain.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memPages.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathLineWalk.h"
#include "data/luaMemorySavegame.h"
#include "raster/luaXMGrid.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geTerrainFiles.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// The side is widened before the multiplication, so the square is computed in 64 bits.
constexpr uint64_t nMaxSamples = uint64_t(Terrain::nMaxMapSide) * Terrain::nMaxMapSide;

// The height and type buffers: one mapping each at the largest size, kept until exit. Pages are
// zero until touched, so a small map costs only what it uses.
struct MapBuffers
{
    uint16_t* pHeights = nullptr;
    uint8_t* pTypes = nullptr;
};

// Returns null on failure, because mmap reports it as MAP_FAILED, which is not null, and Init
// tests the buffers against null. MAP_NORESERVE keeps the largest-size mapping from reserving swap
// for pages that a small map never touches.
void* MapZeroPages(uint64_t uBytes)
{
    void* p = mmap(nullptr, uBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

const MapBuffers& GetMapBuffers()
{
    // The initialiser runs once even if threads arrive together. A failed mapping is remembered
    // too: later calls return the same null pointer and do not try again.
    static const MapBuffers s_Buffers = [] {
        MapBuffers b;
        b.pHeights = static_cast<uint16_t*>(MapZeroPages(nMaxSamples * 2));
        // Placements and samplers walk the map across its rows: with huge pages a tile of rows
        // needs a few translations, not one per row.
        if (b.pHeights)
            Tamb::AdviseHugePages(b.pHeights, size_t(nMaxSamples * 2));
        b.pTypes = static_cast<uint8_t*>(MapZeroPages(nMaxSamples));
        return b;
    }();
    return s_Buffers;
}

// Rounds up so that a partial block of 16 pass cells still gets a super cell: 984 cells give 999 /
// 16 = 62, while 0 gives 0.
int32_t CeilDiv16(int32_t n)
{
    return n > 0 ? (n + 15) / 16 : 0;
}

Tamb::Box WholeMap(int32_t w, int32_t h)
{
    return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
}

// Nulls the pointer after the delete, so a slot can be freed again without harm and later null
// tests tell whether a grid exists.
template <class T>
void DeleteSlot(T*& p)
{
    delete p;
    p = nullptr;
}

int64_t CurrentMapWidth()
{
    const Terrain* t = GetCurrentTerrain();
    return t ? t->GetMapWidth() : 0;
}

// A macro, so that __LINE__ is the line of the failing call.
#define TERRAIN_ERROR(err) Tamb::TraceError(__FILE_NAME__, __LINE__, (err))

} // namespace

// ---------------------------------------------------------------- object

// A mark grid spans the current terrain's map; none is current before the first terrain exists.
Terrain::Terrain()
{
    // The comma expression does the registration during the first construction, and later ones
    // skip it. CurrentMapWidth looks the terrain up at each call, so the width follows a change of
    // terrain.
    static const bool s_bMarkSource = (SetGridMarkMapWidthSource(CurrentMapWidth), true);
    (void)s_bMarkSource;
}

Terrain::~Terrain()
{
    // FreeGrids leaves the XOR grids alone because Init also calls it and may keep them, so they
    // are deleted separately here. The height and type buffers are shared by the process and are
    // not released.
    FreeGrids();
    DeleteSlot(m_pHeightXor);
    DeleteSlot(m_pTypeXor);
}

// Changes nothing and returns null when the sizes are usable. The sample limits are tested first,
// so the border test works on a map size already known to be in range.
Tamb::ErrorText Terrain::CheckSizes(int32_t nHMapWidth, int32_t nHMapHeight, int32_t nBorder)
{
    if (nHMapWidth < 2 || nHMapHeight < 2 || nHMapWidth > nMaxMapSide || nHMapHeight > nMaxMapSide)
        return Tamb::ReturnError(Tamb::errInvalidFormat, "height map of %d x %d samples", nHMapWidth, nHMapHeight);
    // Pass cells must remain inside the border on both axes.
    const int64_t nMapW = int64_t(nHMapWidth) * 100 - 100, nMapH = int64_t(nHMapHeight) * 100 - 100;
    // In 64 bits, since twice a large border would overflow 32. A map of 2 x 2 samples is 100
    // units wide: border 25 leaves 50 / 50 = 1 pass cell and is accepted, border 26 leaves 48 / 50
    // = 0 and is refused.
    if (nBorder < 0 || (nMapW - 2 * int64_t(nBorder)) / 50 < 1 || (nMapH - 2 * int64_t(nBorder)) / 50 < 1)
        return Tamb::ReturnError(Tamb::errInvalidFormat, "border %d on a map of %d x %d samples", nBorder,
                                 nHMapWidth, nHMapHeight);
    return nullptr;
}

Tamb::ErrorText Terrain::Init(int32_t nHMapWidth, int32_t nHMapHeight, int32_t nBorder)
{
    // The old holes and pass grids go before the sizes are checked, so after a refusal the terrain
    // has neither, and the zeroed dimensions below agree with that.
    FreeGrids();
    if (Tamb::ErrorText err = CheckSizes(nHMapWidth, nHMapHeight, nBorder))
    {
        m_nHMapWidth = m_nHMapHeight = m_nTMapWidth = m_nTMapHeight = 0;
        m_nPassWidth = m_nPassHeight = m_nMapWidth = m_nMapHeight = 0;
        m_nBorder = 0;
        return err;
    }
    m_nHMapWidth = nHMapWidth;
    m_nHMapHeight = nHMapHeight;
    m_nBorder = uint32_t(nBorder);
    // Samples sit on cell corners, so each axis has one cell fewer than samples: 513 samples span
    // 51200 units and 512 type cells. With a border of 1000 the pass width below is (51200 - 2000)
    // / 50 = 984.
    m_nMapWidth = nHMapWidth * 100 - 100;
    m_nMapHeight = nHMapHeight * 100 - 100;
    m_nTMapWidth = m_nMapWidth / 100;
    m_nTMapHeight = m_nMapHeight / 100;
    // Reads the border and the map size, so it has to follow their assignment.
    PublishMapBox();
    m_nPassWidth = (m_nMapWidth - 2 * nBorder) / 50;
    m_nPassHeight = (m_nMapHeight - 2 * nBorder) / 50;
    CreatePassGrids();
    // Attaching does not clear the shared buffers: they hold whatever was last written until the
    // caller fills them, as LoadGrids does.
    AttachMapBuffers();
    if (!m_pHeightMap || !m_pTypeMap)
        return Tamb::ReturnError(Tamb::errAllocationError, "terrain map buffers");
    // Grids kept from an earlier size would be read out of their bounds.
    if (m_pHeightXor && (m_pHeightXor->GetWidth() != m_nHMapWidth || m_pHeightXor->GetHeight() != m_nHMapHeight))
        DeleteSlot(m_pHeightXor);
    if (m_pTypeXor && (m_pTypeXor->GetWidth() != m_nTMapWidth || m_pTypeXor->GetHeight() != m_nTMapHeight))
        DeleteSlot(m_pTypeXor);
    // An XOR grid that passed the size tests stays with its contents; only a missing one is
    // created, filled with 0.
    if (!m_pHeightXor)
        m_pHeightXor = new HeightXorGrid(m_nHMapWidth, m_nHMapHeight, 0);
    if (!m_pTypeXor)
        m_pTypeXor = new TypeXorGrid(m_nTMapWidth, m_nTMapHeight, 0);
    Tamb::CritSecLock lock(GetHolesLock());
    m_pHoles = new FlagGrid(m_nHMapWidth, m_nHMapHeight, 0);
    return nullptr;
}

Tamb::CriticalSection& GetHolesLock()
{
    // One lock for the whole process, not one per terrain, constructed on first use.
    static Tamb::CriticalSection s_Lock(0);
    return s_Lock;
}

void Terrain::FreeGrids()
{
    {
        Tamb::CritSecLock lock(GetHolesLock());
        DeleteSlot(m_pHoles);
    }
    DeletePassGrids();
}

void Terrain::DeletePassGrids()
{
    DeleteSlot(m_pPassGrid1);
    DeleteSlot(m_pPassGrid2);
    DeleteSlot(m_pForceImpassable);
    DeleteSlot(m_pForcePassable);
    DeleteSlot(m_pRoad);
    for (PassGrid*& p : m_pSuperCells)
        DeleteSlot(p);
}

void Terrain::CreatePassGrids()
{
    DeletePassGrids();
    {
        Tamb::CritSecLock lock(GetHolesLock());
        // Null when Init gets here, because FreeGrids has just run. Called on a terrain that has a
        // holes grid, this function keeps the grid and clears it.
        if (m_pHoles)
            m_pHoles->Fill(0);
    }
    m_pPassGrid1 = new PassGrid(m_nPassWidth, m_nPassHeight, 0);
    m_pPassGrid2 = new PassGrid(m_nPassWidth, m_nPassHeight, 0);
    m_pForceImpassable = new FlagGrid(m_nPassWidth, m_nPassHeight, 0);
    m_pForcePassable = new FlagGrid(m_nPassWidth, m_nPassHeight, 0);
    m_pRoad = new FlagGrid(m_nPassWidth, m_nPassHeight, 0);
    for (PassGrid*& p : m_pSuperCells)
        p = new PassGrid(CeilDiv16(m_nPassWidth), CeilDiv16(m_nPassHeight), 0);
    // The path finder's tunnels follow the pass grids; the realm's path finder has none yet.
}

void Terrain::AttachMapBuffers()
{
    const MapBuffers& b = GetMapBuffers();
    // Both pointers move to the shared buffers before the loaded copies are released, so neither
    // can be left pointing into a freed copy.
    m_pHeightMap = b.pHeights;
    m_pTypeMap = b.pTypes;
    m_pLoadedHeights.reset();
    m_pLoadedTypes.reset();
}

// Does nothing unless both loaded copies are present, so a second call has no effect. It
// overwrites the shared buffers, and with them the samples of any other terrain attached there.
void Terrain::CommitLoadedMaps()
{
    if (!m_pLoadedHeights || !m_pLoadedTypes)
        return;
    const MapBuffers& b = GetMapBuffers();
    if (!b.pHeights || !b.pTypes)
        return;
    // Heights take two bytes a sample and types one. The copy has to come before AttachMapBuffers,
    // which frees the source.
    std::memcpy(b.pHeights, m_pLoadedHeights.get(), size_t(m_nHMapWidth) * size_t(m_nHMapHeight) * 2);
    std::memcpy(b.pTypes, m_pLoadedTypes.get(), size_t(m_nTMapWidth) * size_t(m_nTMapHeight));
    AttachMapBuffers();
}

// Needs the grids from CreatePassGrids, since the pointers are used without a test. It also clears
// both override grids, so overrides must be loaded after it.
void Terrain::ResetPassGrids()
{
    m_pPassGrid1->Fill(1);
    m_pPassGrid2->Fill(1);
    m_pForceImpassable->Fill(0);
    m_pForcePassable->Fill(0);
    m_pRoad->Fill(0);
    for (PassGrid* p : m_pSuperCells)
        p->Fill(0);
    // Last, because the fills above would set the border back to 1.
    ClearPassBorder();
}

// Writes 0 into a ring two cells wide along the edges of both pass grids.
void Terrain::ClearPassBorder()
{
    const int32_t w = m_nPassWidth, h = m_nPassHeight;
    for (PassGrid* g : {m_pPassGrid1, m_pPassGrid2})
    {
        if (!g || w <= 0)
            continue;
        // On a low grid these rows can coincide or fall outside: with h = 3 they are 0, 1, 1 and
        // 2, with h = 1 they are 0, 1, -1 and 0. The range test drops the outside ones, and
        // clearing a row twice changes nothing.
        for (int32_t y : {0, 1, h - 2, h - 1})
            if (y >= 0 && y < h)
                g->SetRowSpan(0, w - 1, y, 0);
        // Starts and ends inside the four rows already cleared, so only the side columns remain:
        // 0, 1, 982 and 983 for a width of 984.
        for (int32_t y = 2; y <= h - 3; ++y)
            for (int32_t x : {0, 1, w - 2, w - 1})
                g->Set(x, y, 0);
    }
}

void Terrain::PublishMapBox()
{
    const int32_t b = int32_t(m_nBorder);
    MapBorder = b;
    // A border of 1000 on a map 51200 units wide gives x from 1000 to 50200.
    MapBox = Tamb::Box(Tamb::Point(b, b), Tamb::Point(m_nMapWidth - b, m_nMapHeight - b));
}

bool Terrain::HoldsRecord(const Tamb::IPersistent* p) const
{
    // Empty slots are null, so without this test a null argument would match the first of them.
    if (!p)
        return false;
    const Tamb::IPersistent* held[] = {m_pHeightXor, m_pTypeXor,         m_pHoles,         m_pPassGrid1,
                                       m_pPassGrid2, m_pForceImpassable, m_pForcePassable, m_pRoad};
    for (const Tamb::IPersistent* q : held)
        if (q == p)
            return true;
    // The cast gives the address of the IPersistent base, which is the form in which p arrives.
    for (const PassGrid* q : m_pSuperCells)
        if (static_cast<const Tamb::IPersistent*>(q) == p)
            return true;
    return false;
}

// Null without a session, a realm or a terrain, and also when the realm's terrain is another
// implementation of the interface, so callers must test the result.
Terrain* GetCurrentTerrain()
{
    IRealmTerrain* p = GetCurrentRealmTerrain();
    return p ? p->AsTerrain() : nullptr;
}

// ---------------------------------------------------------------- accessors

PassGrid* Terrain::GetPassGrid(uint32_t uFlags) const
{
    // Bit 1 is tested first, so flags 3 select the first grid. With neither bit set the result is
    // null.
    if (uFlags & 1)
        return m_pPassGrid1;
    if (uFlags & 2)
        return m_pPassGrid2;
    return nullptr;
}

// Inclusive limits that leave out the outermost ring: a width of 984 gives x from 1 to 982. The
// second ring, which ClearPassBorder also clears, is still inside.
Tamb::Box Terrain::GetPassCellBox() const
{
    return Tamb::Box(Tamb::Point(1, 1), Tamb::Point(m_nPassWidth - 2, m_nPassHeight - 2));
}

Tamb::Box Terrain::GetTypeCellBox() const
{
    return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(m_nTMapWidth - 1, m_nTMapHeight - 1));
}

Tamb::Box Terrain::GetHeightCellBox() const
{
    return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(m_nHMapWidth - 1, m_nHMapHeight - 1));
}

// Rounds the minimum down and the maximum up, so each cell the box touches is covered: x from 150
// to 250 becomes cells 1 to 3. The result is inclusive and clamped to the grid. A box wholly
// beyond the far edge comes back with its minimum above its maximum, for example 600 to 512.
Tamb::Box WorldBoxToCells(const Tamb::Box& box, int32_t nMaxX, int32_t nMaxY)
{
    Tamb::Box r = box;
    r.min.x = std::max(0, box.min.x / 100);
    r.min.y = std::max(0, box.min.y / 100);
    // Widened first, as adding 99 to a coordinate near the 32-bit limit would overflow.
    r.max.x = int32_t(std::min<int64_t>((int64_t(box.max.x) + 99) / 100, nMaxX));
    r.max.y = int32_t(std::min<int64_t>((int64_t(box.max.y) + 99) / 100, nMaxY));
    return r;
}

Tamb::Box Terrain::WorldBoxToHeightCells(const Tamb::Box& box) const
{
    return WorldBoxToCells(box, m_nHMapWidth - 1, m_nHMapHeight - 1);
}

Tamb::Box Terrain::WorldBoxToTypeCells(const Tamb::Box& box) const
{
    return WorldBoxToCells(box, m_nTMapWidth - 1, m_nTMapHeight - 1);
}

// ---------------------------------------------------------------- change records

void Terrain::ClampedUnion(Tamb::Box& target, const Tamb::Box& box)
{
    // The caller holds m_lock. On a map 51200 wide, x from -300 to 200 is cut to 0 to 200, while
    // 52000 to 53000 becomes 52000 to 51200 and is dropped by the test below. Boxes of zero width
    // or height still count.
    Tamb::Box b(Tamb::Point(std::max(0, box.min.x), std::max(0, box.min.y)),
                Tamb::Point(std::min(box.max.x, m_nMapWidth), std::min(box.max.y, m_nMapHeight)));
    if (b.max.x >= b.min.x && b.max.y >= b.min.y)
        target.AddBox(b);
}

void Terrain::AddHeightDirtyBox(const Tamb::Box& box)
{
    Tamb::CritSecLock lock(m_lock);
    ClampedUnion(m_boxHeightChanged, box);
}

void Terrain::AddPassDirtyBox(const Tamb::Box& box)
{
    Tamb::CritSecLock lock(m_lock);
    ClampedUnion(m_boxPassChanged, box);
}

void Terrain::AddTypeDirtyBox(const Tamb::Box& box)
{
    Tamb::CritSecLock lock(m_lock);
    Tamb::Box b(Tamb::Point(std::max(0, box.min.x), std::max(0, box.min.y)),
                Tamb::Point(std::min(box.max.x, m_nMapWidth), std::min(box.max.y, m_nMapHeight)));
    // Strict, unlike the test in ClampedUnion: a box without area is not recorded. Type changes
    // stay a list of separate boxes and are not merged into one.
    if (b.max.x > b.min.x && b.max.y > b.min.y)
        m_typeChangedBoxes.push_back(b);
}

void Terrain::InvalidateAllHeight()
{
    Tamb::CritSecLock lock(m_lock);
    // Assignment is enough, because the boxes merged earlier were clamped to the map and lie
    // inside this one.
    m_boxHeightChanged = WholeMap(m_nMapWidth, m_nMapHeight);
}

void Terrain::InvalidateAllType()
{
    Tamb::CritSecLock lock(m_lock);
    // Appended, so boxes recorded earlier stay in the list and overlap this one.
    m_typeChangedBoxes.push_back(WholeMap(m_nMapWidth, m_nMapHeight));
}

void Terrain::InvalidateAllPass()
{
    Tamb::CritSecLock lock(m_lock);
    m_boxPassChanged = WholeMap(m_nMapWidth, m_nMapHeight);
}

Tamb::Box Terrain::TakeHeightDirtyBox()
{
    // Reading and resetting under one lock means that a box added by another thread lands either
    // in this result or in the next one, and is not lost between the two steps.
    Tamb::CritSecLock lock(m_lock);
    const Tamb::Box b = m_boxHeightChanged;
    m_boxHeightChanged = Tamb::Box();
    return b;
}

void Terrain::TakeTypeDirtyBoxes(std::vector<Tamb::Box>& out)
{
    Tamb::CritSecLock lock(m_lock);
    // Replaces what the caller's vector held; it does not append.
    out = m_typeChangedBoxes;
    m_typeChangedBoxes.clear();
}

// Only reads: unlike the two Take methods it leaves the recorded box in place.
Tamb::Box Terrain::GetPassDirtyBox()
{
    Tamb::CritSecLock lock(m_lock);
    return m_boxPassChanged;
}

// ---------------------------------------------------------------- maintenance

void Terrain::CompactGrids()
{
    // The list type is spelled out because the grids are of different classes and share only the
    // base pointer type. The holes grid and the super cells are not compacted.
    for (Tamb::Grid* g : std::initializer_list<Tamb::Grid*>{m_pHeightXor, m_pTypeXor, m_pPassGrid1, m_pPassGrid2,
                                                             m_pForceImpassable, m_pForcePassable, m_pRoad})
        if (g)
            g->Compact();
}

void Terrain::DumpMemoryUsed()
{
    uint64_t nTotal = 0;
    // Each size is rounded down to whole Kb before it is added, so the total equals the sum of the
    // printed lines and can be less than the true size.
    auto line = [&nTotal](const char* szFormat, uint64_t uBytes) {
        nTotal += uBytes >> 10;
        KESH_LOG(g_LogDebug, szFormat, int(uBytes >> 10));
    };
    KESH_LOG(g_LogDebug, "Terrain memory usage %d x %d:\n", m_nHMapWidth * 100, m_nHMapHeight * 100);
    line("  height map:         %5d Kb\n", uint64_t(m_nHMapWidth) * m_nHMapHeight * 2);
    line("  height xor:     %5d Kb\n", m_pHeightXor ? m_pHeightXor->GetSizeInBytes() : 0);
    line("  type map:           %5d Kb\n", uint64_t(m_nTMapWidth) * m_nTMapHeight);
    line("  type xor:       %5d Kb\n", m_pTypeXor ? m_pTypeXor->GetSizeInBytes() : 0);
    if (m_pHoles)
        line("   terrain holes grid:    %5d Kb\n", m_pHoles->GetSizeInBytes());
    for (PassGrid* g : {m_pPassGrid1, m_pPassGrid2})
        if (g)
            line("   land pass grid:    %5d Kb\n", g->GetSizeInBytes());
    if (m_pForceImpassable)
        line("   force impass grid: %5d Kb\n", m_pForceImpassable->GetSizeInBytes());
    if (m_pForcePassable)
        line("   force pass grid:   %5d Kb\n", m_pForcePassable->GetSizeInBytes());
    if (m_pRoad)
        line("   road grid:         %5d Kb\n", m_pRoad->GetSizeInBytes());
    KESH_LOG(g_LogDebug, "   total:           %5d Kb\n", int(nTotal));
}

uint32_t Terrain::HashPassGrids()
{
    // Hashed in order rather than XOR-ed: the two grids agree on most maps, and equal hashes
    // would cancel to 0 whatever the cells.
    const uint32_t v[2] = {m_pPassGrid1 ? m_pPassGrid1->Hash() : 0, m_pPassGrid2 ? m_pPassGrid2->Hash() : 0};
    return Tamb::XXHash32(v, sizeof v);
}

uint32_t Terrain::HashGrids()
{
    uint32_t v[3];
    // Rows are packed at the map's own width, so only the samples in use are hashed, not the rest
    // of the mapping. A missing part counts as 0. The XOR, holes, override, road and super cell
    // grids do not enter the hash.
    v[0] = m_pHeightMap ? Tamb::XXHash32(m_pHeightMap, size_t(m_nHMapWidth) * m_nHMapHeight * 2) : 0;
    v[1] = m_pTypeMap ? Tamb::XXHash32(m_pTypeMap, size_t(m_nTMapWidth) * m_nTMapHeight) : 0;
    v[2] = HashPassGrids();
    return Tamb::XXHash32(v, sizeof v);
}

// ---------------------------------------------------------------- grid files

void TerrainGridFiles::SetFolder(const char* szFolder)
{
    // Adds the slash only when it is missing, so "maps/a" and "maps/a/" name the same files. A
    // null or empty folder gives bare file names.
    std::string f = szFolder ? szFolder : "";
    if (!f.empty() && f.back() != '/')
        f += '/';
    m_sHeight = f + "height.grid";
    m_sHeightXor = f + "height_xor.grid";
    m_sType = f + "type.grid";
    m_sTypeXor = f + "type_xor.grid";
    m_sPassableLand = f + "passable_land.grid";
    m_sRoad = f + "road.grid";
    m_sPassable = f + "passable.grid";
    m_sImpassable = f + "impassable.grid";
}

// Errors are short texts naming what was wrong, and null means success. The buffer must have room
// for uSize bytes.
Tamb::ErrorText ReadFileExact(void* pBuffer, uint64_t uSize, const char* szPath)
{
    if (!szPath || !*szPath)
        return "file";
    if (!pBuffer)
        return "data";
    Tamb::BlockPtr block;
    if (Tamb::ErrorText err = FS::Open(block, szPath, FS::OpenFlagsRead))
        return err;
    // The size must match exactly, so a file made for a map of another size is refused before the
    // buffer is touched.
    if (block->GetSize() != uSize)
        return "size";
    return block->Read(0, pBuffer, uSize);
}

namespace {

// The page-compressed bytes are made in memory (the compressor reads back what it wrote) and
// then copied into the file being written.
template <class F>
Tamb::ErrorText WriteLZ4Into(Tamb::BlockPtr file, F&& fill)
{
    // The target file is written only by the final copy, so an error while filling or flushing
    // leaves it untouched by this function.
    Tamb::BlockPtr mem, lz;
    if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, 0x40000))
        return err;
    if (Tamb::ErrorText err = Tamb::CreateLZ4Block(lz, mem))
        return err;
    if (Tamb::ErrorText err = fill(lz))
        return err;
    // The compressor may still hold data, which has to reach the memory block before that block is
    // copied.
    if (Tamb::ErrorText err = lz->Flush())
        return err;
    lz = nullptr;
    return Tamb::CopyBlock(mem, file);
}

// Carries the arguments of WriteFileCompressed through the callback's untyped pointer. It borrows
// the data and owns nothing.
struct CompressedWrite
{
    const void* pData;
    uint64_t uSize;
};

Tamb::ErrorText WriteCompressedInto(Tamb::BlockPtr file, void* pUser)
{
    const auto* w = static_cast<const CompressedWrite*>(pUser);
    return WriteLZ4Into(file, [w](Tamb::BlockPtr lz) -> Tamb::ErrorText {
        if (Tamb::ErrorText err = lz->SetSize(w->uSize))
            return err;
        return lz->Write(0, w->pData, w->uSize);
    });
}

struct GridWrite
{
    Tamb::Grid* pGrid;
    uint32_t uMagic;
};

Tamb::ErrorText WriteGridInto(Tamb::BlockPtr file, void* pUser)
{
    const auto* w = static_cast<const GridWrite*>(pUser);
    return WriteLZ4Into(file, [w](Tamb::BlockPtr lz) -> Tamb::ErrorText {
        Tamb::PersistStreamPtr s;
        if (Tamb::ErrorText err = Tamb::OpenPersistWrite(s, lz, w->uMagic, 0))
            return err;
        // The stream takes objects by their IPersistent base. It stores the class id ahead of the
        // fields, which is why LoadGridFile reads an id first.
        Tamb::IPersistent* p = w->pGrid;
        return s->PersistObject(p);
    });
}

// The largest file a stored grid of that size and kind can be: its stream header, class id,
// fields, a block for every tile and the tile table.
template <class G>
uint64_t MaxGridFileSize(int32_t w, int32_t h)
{
    // Tiles are 128 x 128, and partial ones count as whole: 513 x 513 gives 5 x 5 = 25 tiles. Each
    // adds its block and one word of the tile table, at 4 bytes a word.
    const uint64_t tiles = uint64_t((int64_t(w) + 127) / 128) * uint64_t((int64_t(h) + 127) / 128);
    return 12 + 4 + 28 + tiles * (G::kBlockWords + 1) * 4;
}

// Replaces the grid in the slot only after a complete read and a size match, so on any returned
// error the old grid is still there. On success the old grid is deleted, and pointers to it taken
// earlier become invalid.
template <class G>
Tamb::ErrorText LoadGridFile(G*& rpSlot, const char* szPath, uint32_t uMagic)
{
    // The slot's grid supplies the size that bounds the file and that the stored grid must match,
    // so it has to exist beforehand.
    if (!rpSlot)
        return "data";
    Tamb::BlockPtr file;
    if (Tamb::ErrorText err = FS::Open(file, szPath, FS::OpenFlagsRead))
        return err;
    // A file larger than any grid of the slot's size cannot hold it; it is not copied.
    if (file->GetSize() > MaxGridFileSize<G>(rpSlot->GetWidth(), rpSlot->GetHeight()))
        return "size";
    Tamb::BlockPtr mem;
    if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, 0x40000))
        return err;
    if (Tamb::ErrorText err = Tamb::CopyBlock(file, mem))
        return err;
    Tamb::PersistStreamPtr s;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(s, mem, uMagic, false))
        return err;
    // One object: a grid of the slot's class; nothing else is made from the file.
    uint32_t uClass = 0;
    if (Tamb::ErrorText err = s->PersistUInt32(&uClass))
        return err;
    // Exists only to supply the class id that G writes.
    G probe;
    if (uClass != probe.GetClassID())
        return nullptr;
    G* pGrid = new G;
    if (Tamb::ErrorText err = pGrid->Persist(s.Get()))
    {
        delete pGrid;
        return err;
    }
    if (pGrid->GetWidth() == rpSlot->GetWidth() && pGrid->GetHeight() == rpSlot->GetHeight())
    {
        delete rpSlot;
        rpSlot = pGrid;
    }
    else
    {
        // A grid of another size cannot be used with this map, so the slot keeps its own grid,
        // cleared to 0, and the call still reports success.
        rpSlot->Fill(0);
        delete pGrid;
    }
    return nullptr;
}

Tamb::ErrorText SaveGridFile(Tamb::Grid* pGrid, const char* szPath, uint32_t uMagic)
{
    if (!szPath || !*szPath)
        return "file";
    if (!pGrid)
        return "data";
    // Lives on the stack and is read through the pointer handed to the callback.
    GridWrite w{pGrid, uMagic};
    return WriteSaveFile(szPath, &WriteGridInto, &w);
}

} // namespace

Tamb::ErrorText WriteFileCompressed(const void* pBuffer, uint64_t uSize, const char* szPath)
{
    if (!szPath || !*szPath)
        return "file";
    if (!pBuffer)
        return "data";
    CompressedWrite w{pBuffer, uSize};
    return WriteSaveFile(szPath, &WriteCompressedInto, &w);
}

Tamb::ErrorText LoadHeightXorGrid(HeightXorGrid*& rpSlot, const char* szPath)
{
    return LoadGridFile(rpSlot, szPath, uHeightXorMagic);
}

Tamb::ErrorText LoadTypeXorGrid(TypeXorGrid*& rpSlot, const char* szPath)
{
    return LoadGridFile(rpSlot, szPath, uTypeXorMagic);
}

// Both override grids use the same magic, so only the file name tells the passable file from the
// impassable one.
Tamb::ErrorText LoadPassOverrideGrid(FlagGrid*& rpSlot, const char* szPath)
{
    return LoadGridFile(rpSlot, szPath, uPassOverrideMagic);
}

Tamb::ErrorText SaveHeightXorGrid(HeightXorGrid* pGrid, const char* szPath)
{
    return SaveGridFile(pGrid, szPath, uHeightXorMagic);
}

Tamb::ErrorText SaveTypeXorGrid(TypeXorGrid* pGrid, const char* szPath)
{
    return SaveGridFile(pGrid, szPath, uTypeXorMagic);
}

Tamb::ErrorText SavePassOverrideGrid(FlagGrid* pGrid, const char* szPath)
{
    return SaveGridFile(pGrid, szPath, uPassOverrideMagic);
}

// Fails only when Init does. An unreadable height or type file is traced and replaced by a flat
// default, and the XOR and override files are optional: their results are ignored.
Tamb::ErrorText Terrain::LoadGrids(const char* szFolder, const TMapParams& params)
{
    TerrainGridFiles files;
    files.SetFolder(szFolder);
    // Comes first, because the reads below use the dimensions and buffers it sets up.
    if (Tamb::ErrorText err = Init(params.nWidth, params.nHeight, params.nPassBorder))
    {
        TERRAIN_ERROR(err);
        return err;
    }
    m_nDefaultType = uint32_t(params.nBaseLayer);

    const uint64_t nSamples = uint64_t(m_nHMapWidth) * m_nHMapHeight;
    if (Tamb::ErrorText err = ReadFileExact(m_pHeightMap, nSamples * 2, files.m_sHeight.c_str()))
    {
        TERRAIN_ERROR(err);
        // Fills the whole map, since a failed read may already have overwritten part of the
        // buffer.
        std::fill_n(m_pHeightMap, nSamples, uint16_t(10000));
    }
    const uint64_t nCells = uint64_t(m_nTMapWidth) * m_nTMapHeight;
    // When the setting is not 0, type files are not read at all: the type map becomes 0 and the
    // type XOR grid is not loaded.
    const bool bTypes = Vars::config_NoTerrainTypes.m_nValue == 0;
    if (!bTypes)
        std::fill_n(m_pTypeMap, nCells, uint8_t(0));
    else if (Tamb::ErrorText err = ReadFileExact(m_pTypeMap, nCells, files.m_sType.c_str()))
    {
        TERRAIN_ERROR(err);
        std::fill_n(m_pTypeMap, nCells, uint8_t(0));
    }
    LoadHeightXorGrid(m_pHeightXor, files.m_sHeightXor.c_str());
    if (bTypes)
        LoadTypeXorGrid(m_pTypeXor, files.m_sTypeXor.c_str());
    {
        Tamb::CritSecLock lock(m_lock);
        InvalidateAllHeight();
        m_typeChangedBoxes.push_back(WholeMap(m_nMapWidth, m_nMapHeight));
    }
    // Has to run before the two override loads, because it clears the grids they fill.
    ResetPassGrids();
    LoadPassOverrideGrid(m_pForcePassable, files.m_sPassable.c_str());
    LoadPassOverrideGrid(m_pForceImpassable, files.m_sImpassable.c_str());
    {
        Tamb::CritSecLock lock(m_lock);
        m_boxPassChanged = WholeMap(m_nMapWidth, m_nMapHeight);
    }
    return nullptr;
}

// Each file is written on its own, so one failure is traced and the rest are still attempted; the
// caller gets no result. The pass, road and holes grids are not written.
void Terrain::SaveGrids(const char* szFolder)
{
    TerrainGridFiles files;
    files.SetFolder(szFolder);
    CompactGrids();
    // The line is passed in because __LINE__ inside the lambda would be the same for all six
    // calls.
    auto report = [](Tamb::ErrorText err, int nLine) {
        if (err)
            Tamb::TraceError(__FILE_NAME__, nLine, err);
    };
    report(WriteFileCompressed(m_pHeightMap, uint64_t(m_nHMapWidth) * m_nHMapHeight * 2, files.m_sHeight.c_str()),
           __LINE__);
    report(WriteFileCompressed(m_pTypeMap, uint64_t(m_nTMapWidth) * m_nTMapHeight, files.m_sType.c_str()), __LINE__);
    report(SaveHeightXorGrid(m_pHeightXor, files.m_sHeightXor.c_str()), __LINE__);
    report(SaveTypeXorGrid(m_pTypeXor, files.m_sTypeXor.c_str()), __LINE__);
    report(SavePassOverrideGrid(m_pForcePassable, files.m_sPassable.c_str()), __LINE__);
    report(SavePassOverrideGrid(m_pForceImpassable, files.m_sImpassable.c_str()), __LINE__);
}

} // namespace Kesh
