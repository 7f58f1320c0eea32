// Save games of 100,000 objects (every fourth with the attach, custom-data, path, sound and Ex
// components, the rest plain) on a realm of the session doubles: the engine's SaveGame and
// LoadGame through its file systems beside a peer doing the same work with msgpack-c and libzstd.
// The peer's save walks the same map, packs the same fields of every object (the body, handles of
// the attached objects, each component's fields, names as text) with msgpack-c, compresses the
// stream at zstd level 3 in 128 KiB steps as the engine's page block does, and writes it through
// a temporary file that replaces the old one; its load reads the file, decompresses it and
// unpacks every record into plain structures. The engine's load does more than the peer's: it
// makes live objects, files them in a new object map and binds their handles, and reads the
// session and script sections aside before it commits; both of the engine's sides also carry
// what the peer leaves out: the session fields, the handle pool's free lists (about 1.5 MB raw
// with this pool), the views, the realm's terrain and path finder, the script state. Its ratios
// are an upper bound of the object records' own cost. Rounds are timed on the CPU time of the
// benchmark's thread (a busy machine's waits are not counted); each case keeps its best round;
// the ratios close the output.
#include <algorithm>
#include <benchmark/benchmark.h>

#include <msgpack.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesSaveGame.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPersist.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "session/realmSessionDoubles.h"

namespace {

// Read once at start-up, before main. The environment variable overrides the default, and text
// that is not a number becomes 0.
static const int kObjects = std::getenv("KESH_BENCH_OBJECTS") ? std::atoi(std::getenv("KESH_BENCH_OBJECTS")) : 100000;

// Setup creates this directory for both save files, and main removes it at the end.
std::filesystem::path s_Dir;
// The slot numbers are those passed to Timed. The start value lies far above any real time, so the
// first round replaces it and an untouched slot can be recognised.
double s_fBest[4] = {1e30, 1e30, 1e30, 1e30}; // SaveGame, LoadGame, peer save, peer load (CPU seconds)

// Ends the process, so code after a call can rely on the checked step having succeeded. A null
// error text prints as "failed".
void Fail(const char* szWhat, const char* szErr)
{
    std::fprintf(stderr, "%s: %s\n", szWhat, szErr ? szErr : "failed");
    std::exit(1);
}

void Setup()
{
    // The process id in the name keeps two runs on one machine out of each other's files.
    s_Dir = std::filesystem::temp_directory_path() / ("kesh_bench_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(s_Dir);
    Tamb::FileSystemPtr fs;
    if (Tamb::ErrorText err = Tamb::CreateWinFS(fs, (s_Dir.string() + "/").c_str()))
        Fail("file system", err);
    // From here the engine resolves plain names such as "bench.sav" inside the temporary
    // directory, where the benchmark later reads the file's size.
    FS::SetRoot(fs);
    Tamb::RegisterPageCodecs();
    // Sized from the object count: 100,000 objects give 401,000 and 200,500. Both pools must exist
    // before the first object is placed.
    Kesh::ObjectHandlePool::Create(4 * kObjects + 1000, 2 * kObjects + 500);
    Kesh::ObjectPool::Create(512 << 20);
    Kesh::Vars::config_MapSlotChunksMem.Set(32000);
    Kesh::g_nIdleState = Kesh::AddStateName(StrID("idle"));
    // The heap size is set before the state is created.
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    // The script hooks return nearly empty tables, so the script section adds little to either
    // engine timing.
    if (!Kesh::g_pLuaState ||
        luaL_dostring(Kesh::g_pLuaState, "function GetLuaSaveGameData() return {}, {note = 'bench'} end\n"
                                         "function GetLuaLoadGamePermanents() return {} end\n"
                                         "function LuaLoadGameData(root) end") != LUA_OK)
        Fail("script state", nullptr);
    // Unit carries all five optional components and Tree none, which gives the records two very
    // different sizes.
    realm_test::AddObjectClass("Unit", Kesh::cfComponentAttach | Kesh::cfComponentCustomData | Kesh::cfComponentPath |
                                           Kesh::cfComponentSound | Kesh::cfComponentEx,
                               Kesh::efVisible);
    realm_test::AddObjectClass("Tree", 0, Kesh::efVisible);
    auto* pWorld = new realm_test::FakeWorld;
    // The doubles' realm writes their stand-in path finder: it is read back as that class.
    Tamb::GetPersistFactory()->Register(Kesh::AStarPathfinder::uClassID,
                                        []() -> Tamb::IPersistent* { return new realm_test::FakePathFinder; });
    Tamb::ErrorText err = nullptr;
    if (!realm_test::StartSessionOnObjectMaps(*pWorld, "Maps/Bench/", &err))
        Fail("realm", err);
    // The positions below start at 100, so taking off 200 leaves a margin of 100 units on each
    // side of the map.
    const int32_t w = pWorld->m_nWidth - 200, h = pWorld->m_nHeight - 200;
    for (int i = 0; i < kObjects; ++i) {
        // Multiplying by two different primes scatters the objects without random numbers. The
        // 64-bit step is needed: 99,999 * 104,729 is 10,472,795,271, well past the 32-bit range.
        const Tamb::Point p(100 + int32_t((int64_t(i) * 7919) % w), 100 + int32_t((int64_t(i) * 104729) % h));
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i % 4 == 0 ? "Unit" : "Tree"), p, 0);
        if (!o)
            Fail("placing", nullptr);
        // Angles run from 0 to 21,599 and then start over, so neighbouring records do not all hold
        // the same value.
        o->SetAngle(i % 21600, 0, 0);
        // Only classes with the custom-data component get past this test. The index makes each
        // such object's first word different.
        if (Kesh::CustomData* c = o->GetCustomData())
            c->m_Words[0] = uint32_t(i);
    }
}

// Runs f once per iteration and reports the CPU time of this thread, so work f hands to other
// threads is not counted. SetIterationTime takes effect only because the cases are registered with
// UseManualTime.
template <class F> void Timed(benchmark::State& state, int nSlot, F&& f)
{
    for (auto _ : state) {
        const double t0 = Bench::ThreadCpu();
        f();
        const double d = Bench::ThreadCpu() - t0;
        state.SetIterationTime(d);
        // Keeps the fastest iteration for the summary, while the library's own table shows the
        // mean.
        s_fBest[nSlot] = std::min(s_fBest[nSlot], d);
    }
}

void BM_SaveGame(benchmark::State& state)
{
    Timed(state, 0, [] {
        if (Tamb::ErrorText err = Kesh::SaveGame("bench.sav"))
            Fail("SaveGame", err);
    });
    // The size is read after the loop, outside the measured time.
    state.counters["file_KiB"] = double(std::filesystem::file_size(s_Dir / "bench.sav")) / 1024;
}

// Reads the file that BM_SaveGame wrote, so that case has to run first. A missing file ends the
// run through Fail.
void BM_LoadGame(benchmark::State& state)
{
    Timed(state, 1, [] {
        if (Tamb::ErrorText err = Kesh::LoadGame("bench.sav", nullptr))
            Fail("LoadGame", err);
    });
    // The map is fetched again after loading because a load replaces it. The check covers the
    // state left by the last iteration.
    std::vector<Kesh::GameObject*> all;
    Kesh::GetCurrentMap()->CollectAll(all, 0, 0);
    if (all.size() != size_t(kObjects))
        Fail("LoadGame", "object count");
}

// ---- the peer

size_t s_nPeerRawBytes = 0;

// One animation channel: the state as text, then eleven numbers in the order PackChannel writes
// them.
struct PeerChannel
{
    std::string sState;
    int32_t v[11];
};

// The peer's result for one object. Links to other objects stay as handle numbers and are never
// resolved. The defaults matter, because fields of components the object lacks are not written by
// the load.
struct PeerRecord
{
    std::string sClass, sEntity, sState;
    uint32_t uHandle = 0, uEnum = 0, uColor = 0;
    uint64_t uGame = 0;
    // The fourth value of axisAngle is the angle, packed directly after the three axis values.
    int32_t pos[3] = {}, axisAngle[4] = {};
    uint32_t uCollection = 0, uScale = 0;
    bool bAttach = false, bCustom = false, bPath = false, bSound = false, bEx = false;
    // attach: first child, next sibling, parent (handles); spot; world scale; the offset
    uint32_t attach[3] = {};
    int32_t nSpot = 0, nWorldScale = 0;
    bool bTransform = false;
    // Offset, then axis, then angle, 3 + 3 + 1 values. They are in the stream even when bTransform
    // is false.
    int32_t transform[7] = {};
    std::string sCustomName;
    uint32_t words[12] = {};
    uint32_t uDestlock = 0;
    // The status comes first, then the start point and the remaining path numbers, in the order of
    // the array in PackObject.
    int32_t pathInts[13] = {};
    std::string sMoveState, sWaitState;
    std::vector<Tamb::Point> destinations, path;
    std::string sSound;
    int32_t soundInts[4] = {};
    float fRadius = 0;
    uint32_t uSoundFlags = 0;
    int32_t exInts[18] = {};
    std::string sMaterial;
    uint32_t colorSlots[4] = {};
    // Channel 0 is filled for any object with the Ex component. Channels 1 to 3 are filled only
    // when bExtraChannels is set.
    PeerChannel channels[4];
    bool bExtraChannels = false;
};

// Pointers mean nothing in a file, so links are written as handles, with 0 for no object.
uint32_t HandleOf(const Kesh::GameObject* o)
{
    return o ? uint32_t(o->m_hHandle) : 0;
}

// A null pointer and an empty string are written alike, as a string of length 0. The header must
// announce exactly the number of bytes the body then supplies.
void PackStr(msgpack_packer& pk, const char* sz)
{
    const size_t n = sz ? std::strlen(sz) : 0;
    msgpack_pack_str(&pk, n);
    msgpack_pack_str_body(&pk, sz ? sz : "", n);
}

// Writes a flat list of coordinates, so two points become an array of 6. Within the object's
// record the whole list counts as one element, however long it is.
void PackPoints(msgpack_packer& pk, const std::vector<Tamb::Point>& v)
{
    msgpack_pack_array(&pk, v.size() * 3);
    for (const Tamb::Point& p : v) {
        msgpack_pack_int32(&pk, p.x);
        msgpack_pack_int32(&pk, p.y);
        msgpack_pack_int32(&pk, p.z);
    }
}

// Adds 12 elements to the record, the state name and eleven numbers. The element count in
// PackObject depends on that figure.
void PackChannel(msgpack_packer& pk, const Kesh::AnimChannel& c)
{
    PackStr(pk, Kesh::GetStateName(c.m_nState));
    const int32_t v[11] = {c.m_nFlags,       c.m_nStartTime,  c.m_nWeight,     c.m_nWeightDelta,
                           c.m_nWeightStart, c.m_nWeightDuration, c.m_nSpeed,  c.m_nSpeedDelta,
                           c.m_nSpeedStart,  c.m_nSpeedDuration, c.m_nPhaseOffset};
    for (int32_t x : v)
        msgpack_pack_int32(&pk, x);
}

// One object as one msgpack array: the body, then each component the object has.
void PackObject(msgpack_packer& pk, Kesh::GameObject* o)
{
    // These pointers decide what is written, while the reader goes by the class flags. The two
    // have to agree for each object, or the reader would look for fields in the wrong place.
    Kesh::AttachData* a = o->GetAttachData();
    Kesh::CustomData* c = o->GetCustomData();
    Kesh::PathData* p = o->GetPathData();
    Kesh::SoundData* sd = o->GetSoundData();
    Kesh::ExData* x = o->GetExData();
    // The header states the element count before anything is packed, and the packer does not check
    // it. A plain object has 17 elements, one with all five components 17 + 14 + 13 + 18 + 7 + 36
    // = 105, and one with extra channels 141. A field added below must be added here and in
    // PeerLoad.
    msgpack_pack_array(&pk, 17 + (a ? 14 : 0) + (c ? 13 : 0) + (p ? 18 : 0) + (sd ? 7 : 0) +
                                (x ? 18 + 1 + 4 + 12 + 1 + (x->m_pChannels ? 36 : 0) : 0));
    // The class flags go first because the reader needs them to know which components follow.
    msgpack_pack_uint32(&pk, o->m_uClassFlags);
    PackStr(pk, o->GetClassName().c_str());
    PackStr(pk, o->m_pEntity ? o->m_pEntity->m_name.c_str() : "");
    msgpack_pack_uint32(&pk, uint32_t(o->m_hHandle));
    msgpack_pack_uint64(&pk, o->m_uGameFlags);
    msgpack_pack_uint32(&pk, o->m_uEnumFlags);
    for (int i = 0; i < 3; ++i)
        msgpack_pack_int32(&pk, o->m_nPos[i]);
    for (int i = 0; i < 3; ++i)
        msgpack_pack_int32(&pk, o->m_nAxis[i]);
    msgpack_pack_int32(&pk, o->m_nAngle);
    // Going through 16 bits writes -1 as 65535 rather than as 4294967295, which also makes a
    // shorter number in the stream.
    msgpack_pack_uint32(&pk, uint16_t(o->m_nCollection));
    msgpack_pack_uint32(&pk, o->m_nScale);
    PackStr(pk, Kesh::GetStateName(o->m_nState));
    // Opacity goes into the top byte above the colour: colour 0x102030 with opacity 100 becomes
    // 0x64102030.
    msgpack_pack_uint32(&pk, o->GetColorModifier() | uint32_t(o->m_nOpacity) << 24);
    if (a) {
        msgpack_pack_uint32(&pk, HandleOf(a->m_pFirstChild));
        msgpack_pack_uint32(&pk, HandleOf(a->m_pNextSibling));
        msgpack_pack_uint32(&pk, HandleOf(a->m_pParent));
        msgpack_pack_int32(&pk, a->m_nSpot);
        msgpack_pack_int32(&pk, a->m_nWorldScale);
        if (a->m_pTransform)
            msgpack_pack_true(&pk);
        else
            msgpack_pack_false(&pk);
        // Without a transform, a default one is written after the false flag. That keeps the
        // attach part at 14 elements in either case.
        const Kesh::AttachTransform t = a->m_pTransform ? *a->m_pTransform : Kesh::AttachTransform{};
        const int32_t v[7] = {t.m_nOffset[0], t.m_nOffset[1], t.m_nOffset[2], t.m_nAxis[0], t.m_nAxis[1], t.m_nAxis[2],
                              t.m_nAngle};
        for (int32_t n : v)
            msgpack_pack_int32(&pk, n);
        msgpack_pack_nil(&pk); // the spot's type name: none for the bench's plain attachments
    }
    if (c) {
        PackStr(pk, c->m_Name.c_str());
        for (uint32_t w : c->m_Words)
            msgpack_pack_uint32(&pk, w);
    }
    if (p) {
        // The destination lock is another object, so its handle is stored.
        msgpack_pack_uint32(&pk, HandleOf(p->m_pDestlock));
        // The status is atomic. A relaxed read is enough for a plain snapshot, as nothing else
        // here is ordered by it.
        const int32_t v[13] = {int32_t(p->m_uStatus.load(std::memory_order_relaxed)),
                               p->m_Start.x, p->m_Start.y, p->m_Start.z, p->m_nMaxRange, p->m_nMinRange,
                               p->m_nRotation, p->m_nStepLength, p->m_nSpeed, int32_t(p->m_uMoveSpeed), p->m_nLegEndTime,
                               p->m_nCollisionRadius, p->m_nDestlockRadius};
        for (int32_t n : v)
            msgpack_pack_int32(&pk, n);
        PackStr(pk, Kesh::GetStateName(p->m_nMoveState));
        PackStr(pk, Kesh::GetStateName(p->m_nWaitState));
        // Each list is a nested array, so the two together add just 2 to the count of 18 for this
        // component.
        PackPoints(pk, p->m_Destinations);
        PackPoints(pk, p->m_Path);
    }
    if (sd) {
        PackStr(pk, sd->m_szName);
        const int32_t v[4] = {sd->m_nStartTime, sd->m_nFadeTime, sd->m_nLength, sd->m_nVolume};
        for (int32_t n : v)
            msgpack_pack_int32(&pk, n);
        // Packed as a 32-bit float. The unpacker widens it to a double, which is why the load
        // reads the f64 field.
        msgpack_pack_float(&pk, sd->m_fRadius);
        msgpack_pack_uint32(&pk, sd->m_uFlags);
    }
    if (x) {
        // The start colour and opacity share one number: bytes 1, 2, 3 with opacity 4 give
        // 0x04010203. The cast to a signed type lets it sit in this array, and an opacity of 128
        // or more makes it negative without losing bits.
        const int32_t v[18] = {x->m_PosStart.x, x->m_PosStart.y, x->m_PosStart.z, x->m_nPhaseAtMoveStart,
                               x->m_nAxisStart[0], x->m_nAxisStart[1], x->m_nAxisStart[2], x->m_nAngleStart,
                               int32_t(uint32_t(x->m_ColorStart[0]) << 16 | uint32_t(x->m_ColorStart[1]) << 8 |
                                       x->m_ColorStart[2] | uint32_t(x->m_nOpacityStart) << 24),
                               x->m_nStartTimes[0], x->m_nDurations[0], x->m_nSIModulation, x->m_nAnimSpeedModifier,
                               int32_t(x->m_uAnimDirtyMask), x->m_nGravity, x->m_nAcceleration, x->m_nDissolveStart,
                               x->m_nDissolveDuration};
        for (int32_t n : v)
            msgpack_pack_int32(&pk, n);
        PackStr(pk, x->m_MaterialId.c_str());
        for (uint32_t u : x->m_uColorSlots)
            msgpack_pack_uint32(&pk, u);
        PackChannel(pk, x->m_Channel0);
        // The flag tells the reader whether 36 more elements follow, three channels of 12 each.
        if (x->m_pChannels) {
            msgpack_pack_true(&pk);
            for (int i = 0; i < 3; ++i)
                PackChannel(pk, x->m_pChannels[i]);
        } else {
            msgpack_pack_false(&pk);
        }
    }
}

// The packed objects at zstd level 3, fed in 128 KiB steps, into a temporary file that then
// replaces the save.
void PeerSave(const std::filesystem::path& file)
{
    // The walk over the map is part of the timed save, as it is in the engine's own.
    std::vector<Kesh::GameObject*> objects;
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    // The count is a separate object ahead of the records, so the load can size its vector before
    // it reads them.
    msgpack_pack_uint32(&pk, uint32_t(objects.size()));
    for (Kesh::GameObject* o : objects)
        PackObject(pk, o);
    // The new data goes to a second file, so the old save stays whole until the new one is
    // complete.
    const std::filesystem::path tmp = file.string() + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        Fail("peer save", "open");
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    // The library's recommended size, large enough to take at least one full compressed block at a
    // time.
    std::vector<char> out(ZSTD_CStreamOutSize());
    constexpr size_t nStep = 0x20000;
    // Feeds 131,072 bytes at a time. A stream of 300,000 bytes goes in as 131,072, 131,072 and
    // 37,856, and the third step is the last. The count is always in the buffer, so there is
    // something to compress even with no objects.
    for (size_t nDone = 0;;) {
        const size_t n = std::min(nStep, sbuf.size - nDone);
        const bool bLast = nDone + n == sbuf.size;
        ZSTD_inBuffer in{sbuf.data + nDone, n, 0};
        // One call may fill the output buffer before it has used all the input, so the same step
        // is repeated with an emptied buffer.
        for (;;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const size_t r = ZSTD_compressStream2(cctx, &o, &in, bLast ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(r))
                Fail("peer save", ZSTD_getErrorName(r));
            std::fwrite(out.data(), 1, o.pos, f);
            // The two modes end differently. A middle step is done once its input is consumed,
            // though data may remain inside the compressor. The last step must go on until the
            // result is 0, or the end of the frame would be missing from the file.
            if (bLast ? r == 0 : in.pos == in.size)
                break;
        }
        nDone += n;
        if (bLast)
            break;
    }
    ZSTD_freeCCtx(cctx);
    std::fclose(f);
    // Taken before the buffer is destroyed, for the raw_KiB counter.
    s_nPeerRawBytes = sbuf.size;
    msgpack_sbuffer_destroy(&sbuf);
    // Runs after fclose, so the buffered bytes have been handed to the system before the file
    // takes over the final name.
    std::filesystem::rename(tmp, file);
}

// Reads the next object of the unpacked stream.
struct PeerReader
{
    // Points into memory owned by the unpacked result. It is valid only until the next record is
    // unpacked, so the methods below return copies.
    const msgpack_object* p;
    const msgpack_object* pEnd;
    // The other methods all read through this one, so a record with too few elements stops the run
    // instead of reading past its end. The call order alone decides which field a value belongs
    // to.
    const msgpack_object& Next()
    {
        if (p == pEnd)
            Fail("peer load", "short record");
        return *p++;
    }
    // The format keeps negative numbers apart from the rest: -5 arrives in the signed field and 5
    // in the unsigned one, even when both were packed as int32.
    int32_t Int() { const msgpack_object& o = Next(); return int32_t(o.type == MSGPACK_OBJECT_NEGATIVE_INTEGER ? o.via.i64 : int64_t(o.via.u64)); }
    // Suits only values that were packed as unsigned, since it does not look at the type.
    uint32_t UInt() { return uint32_t(Next().via.u64); }
    bool Bool() { return Next().via.boolean; }
    std::string Str()
    {
        const msgpack_object& o = Next();
        return o.type == MSGPACK_OBJECT_STR ? std::string(o.via.str.ptr, o.via.str.size) : std::string();
    }
    // Rebuilds points from the flat list, three numbers at a time. The bound skips an incomplete
    // group at the end, so 7 numbers would give two points.
    void Points(std::vector<Tamb::Point>& v)
    {
        const msgpack_object& o = Next();
        v.clear();
        for (uint32_t i = 0; i + 2 < o.via.array.size; i += 3) {
            auto at = [&](uint32_t k) {
                const msgpack_object& e = o.via.array.ptr[k];
                return int32_t(e.type == MSGPACK_OBJECT_NEGATIVE_INTEGER ? e.via.i64 : int64_t(e.via.u64));
            };
            v.emplace_back(at(i), at(i + 1), at(i + 2));
        }
    }
    void Channel(PeerChannel& c)
    {
        c.sState = Str();
        for (int32_t& n : c.v)
            n = Int();
    }
};

// Undoes PeerSave in three stages: the file into memory, the whole stream decompressed, then one
// record after another. The caller's vector is reused between rounds.
void PeerLoad(const std::filesystem::path& file, std::vector<PeerRecord>& records)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        Fail("peer load", "open");
    std::vector<char> packed(std::filesystem::file_size(file));
    if (std::fread(packed.data(), 1, packed.size(), f) != packed.size())
        Fail("peer load", "read");
    std::fclose(f);
    std::vector<char> raw;
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<char> out(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    // Each call moves on through the input and fills at most one output buffer. Only the bytes it
    // reports in o.pos are appended.
    while (in.pos < in.size) {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        const size_t r = ZSTD_decompressStream(dctx, &o, &in);
        if (ZSTD_isError(r))
            Fail("peer load", ZSTD_getErrorName(r));
        raw.insert(raw.end(), out.data(), out.data() + o.pos);
    }
    ZSTD_freeDCtx(dctx);

    // Each unpack call advances this offset past the object it read, which is how the loop walks
    // from the count to the records and from one record to the next.
    size_t off = 0;
    msgpack_unpacked u;
    msgpack_unpacked_init(&u);
    if (msgpack_unpack_next(&u, raw.data(), raw.size(), &off) != MSGPACK_UNPACK_SUCCESS)
        Fail("peer load", "count");
    // Clearing before resizing gives every record its default values again. Without it, a reused
    // record could keep component data from the previous round.
    records.clear();
    records.resize(size_t(u.data.via.u64));
    for (PeerRecord& r : records) {
        // Unpacking the next object releases the memory of the one before, so nothing in a record
        // may point into it.
        if (msgpack_unpack_next(&u, raw.data(), raw.size(), &off) != MSGPACK_UNPACK_SUCCESS ||
            u.data.type != MSGPACK_OBJECT_ARRAY)
            Fail("peer load", "record");
        PeerReader rd{u.data.via.array.ptr, u.data.via.array.ptr + u.data.via.array.size};
        // The reads from here on must follow PackObject element by element, because the stream
        // holds no field names.
        const uint32_t uFlags = rd.UInt();
        r.sClass = rd.Str();
        r.sEntity = rd.Str();
        r.uHandle = rd.UInt();
        r.uGame = rd.Next().via.u64;
        r.uEnum = rd.UInt();
        for (int32_t& n : r.pos)
            n = rd.Int();
        for (int32_t& n : r.axisAngle)
            n = rd.Int();
        r.uCollection = rd.UInt();
        r.uScale = rd.UInt();
        r.sState = rd.Str();
        r.uColor = rd.UInt();
        // The flags are kept as booleans and steer the blocks below, which come in the order they
        // were packed.
        r.bAttach = uFlags & Kesh::cfComponentAttach;
        r.bCustom = uFlags & Kesh::cfComponentCustomData;
        r.bPath = uFlags & Kesh::cfComponentPath;
        r.bSound = uFlags & Kesh::cfComponentSound;
        r.bEx = uFlags & Kesh::cfComponentEx;
        if (r.bAttach) {
            for (uint32_t& h : r.attach)
                h = rd.UInt();
            r.nSpot = rd.Int();
            r.nWorldScale = rd.Int();
            r.bTransform = rd.Bool();
            for (int32_t& n : r.transform)
                n = rd.Int();
            // Steps over the nil written for the spot's type name. Leaving it out would shift
            // every later field by one.
            rd.Next();
        }
        if (r.bCustom) {
            r.sCustomName = rd.Str();
            for (uint32_t& w : r.words)
                w = rd.UInt();
        }
        if (r.bPath) {
            r.uDestlock = rd.UInt();
            for (int32_t& n : r.pathInts)
                n = rd.Int();
            r.sMoveState = rd.Str();
            r.sWaitState = rd.Str();
            rd.Points(r.destinations);
            rd.Points(r.path);
        }
        if (r.bSound) {
            r.sSound = rd.Str();
            for (int32_t& n : r.soundInts)
                n = rd.Int();
            r.fRadius = float(rd.Next().via.f64);
            r.uSoundFlags = rd.UInt();
        }
        // Mirrors the Ex block: 18 numbers, the material, four colour slots, channel 0 and the
        // flag for three more.
        if (r.bEx) {
            for (int32_t& n : r.exInts)
                n = rd.Int();
            r.sMaterial = rd.Str();
            for (uint32_t& s2 : r.colorSlots)
                s2 = rd.UInt();
            rd.Channel(r.channels[0]);
            r.bExtraChannels = rd.Bool();
            if (r.bExtraChannels)
                for (int i = 1; i < 4; ++i)
                    rd.Channel(r.channels[i]);
        }
    }
    msgpack_unpacked_destroy(&u);
}

void BM_PeerSave(benchmark::State& state)
{
    // Each iteration replaces the file of the one before, so the size read below belongs to the
    // last round.
    Timed(state, 2, [] { PeerSave(s_Dir / "peer.sav"); });
    state.counters["file_KiB"] = double(std::filesystem::file_size(s_Dir / "peer.sav")) / 1024;
    state.counters["raw_KiB"] = double(s_nPeerRawBytes) / 1024;
}

void BM_PeerLoad(benchmark::State& state)
{
    // Declared outside the timed part, so later rounds include dropping the previous records but
    // the final destruction is not measured.
    std::vector<PeerRecord> records;
    Timed(state, 3, [&] { PeerLoad(s_Dir / "peer.sav", records); });
    if (records.size() != size_t(kObjects))
        Fail("peer load", "object count");
}

} // namespace

// The library runs the cases in this order, so both saves have written their files before the
// loads read them. Five iterations are fixed because the library would otherwise choose the number
// itself.
BENCHMARK(BM_SaveGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeerSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeerLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    // Takes the library's own options out of the arguments before the costly setup begins.
    benchmark::Initialize(&argc, argv);
    Setup();
    benchmark::RunSpecifiedBenchmarks();
    // Slots are printed as 0, 2, 1, 3 so that each engine time stands beside its peer's.
    std::printf("best rounds: SaveGame %.1f ms, msgpack-c + zstd -3 save %.1f ms, LoadGame %.1f ms, "
                "msgpack-c + zstd load %.1f ms\n",
                s_fBest[0] * 1e3, s_fBest[2] * 1e3, s_fBest[1] * 1e3, s_fBest[3] * 1e3);
    // A slot still at its start value did not run.
    const bool bAll = std::all_of(std::begin(s_fBest), std::end(s_fBest), [](double f) { return f < 1e30; });
    if (bAll)
        std::printf("ratios: SaveGame / peer save = %.2f, LoadGame / peer load = %.2f\n", s_fBest[0] / s_fBest[2],
                    s_fBest[1] / s_fBest[3]);
    else
        std::printf("a side did not run: no ratio\n");
    // The overload with an error code does not throw, so a failed clean-up cannot hide the
    // results.
    std::error_code ec;
    std::filesystem::remove_all(s_Dir, ec);
    // A run that left out one of the four cases counts as failed, since it has no ratios to
    // report.
    return bAll ? 0 : 1;
}
