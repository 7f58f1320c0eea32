// The editor's object records on a 1025 x 1025 map with 10,000 crates (a 100 x 100 grid, every
// tenth one doubled at its place), in one run:
// - the matching pass of an undo: the records found again through the object map (each object
//   of the records' box visited and looked up, every record matched once) beside a
//   Boost.MultiIndex container hashed on the same key (class, position, angle, axis) filled with
//   the records, each object's key found and its first record erased;
// - the undo and redo of the placement itself: objects matched and removed, then made again
//   from their records. Making an object again takes a block of the object's size and fills it:
//   the peer's redo pass takes one zeroed block of the same size per crate as well, and both
//   sides free those blocks between the timed rounds (the map's garbage step, the peer's list).
//   The engine does more by design: each object is put into the object map and its handle
//   rebound, each removed one leaves the map and its handle and sounds.
#include "bench/common/benchCommon.h"

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geMapParams.h"
#include "Tamb/base/crDebug.h"
#include "edObjectOps.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

namespace bmi = boost::multi_index;

constexpr int kSide = 1025;
constexpr int kReps = 5;

struct PeerRecord
{
    const char* cls;
    int32_t x, y, z, angle, ax, ay, az;
    size_t index;
};

using PeerKey = bmi::composite_key<PeerRecord, bmi::member<PeerRecord, const char*, &PeerRecord::cls>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::x>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::y>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::z>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::angle>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::ax>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::ay>,
                                   bmi::member<PeerRecord, int32_t, &PeerRecord::az>>;
using PeerIndex = bmi::multi_index_container<PeerRecord, bmi::indexed_by<bmi::hashed_non_unique<PeerKey>>>;

PeerRecord PeerOf(const EDIT::ObjectUndoRecord& r, size_t i)
{
    return {r.m_Class.c_str(), r.m_Pos.x, r.m_Pos.y, r.m_Pos.z, r.m_nAngle, r.m_Axis[0], r.m_Axis[1], r.m_Axis[2], i};
}

} // namespace

int main()
{
    Debug::SetDebugOutput([](const char*) {});
    fuzzfs::BuildTree();
    Kesh::ObjectHandlePool::Create(501000, 500000);
    Kesh::ObjectPool::Create(64 << 20);
    {
        auto* p = new Kesh::ClassInfo;
        p->m_Name = StrID("Crate");
        p->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot | Kesh::efVisible);
        Kesh::g_ClassInfos[p->m_Name] = p;
    }
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = kSide;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
    {
        std::fprintf(stderr, "no realm: %s\n", err ? err : "");
        return 1;
    }
    Kesh::GameSession session;
    Kesh::g_pGameSession = &session;
    session.SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
    Kesh::CMap* pMap = Kesh::GetObjectMap(pRealm->GetMap());
    Kesh::SetCurrentMap(pMap, (kSide - 1) * 100, (kSide - 1) * 100);

    std::vector<Kesh::GameObject*> crates;
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i)
        {
            const int k = j * 100 + i;
            // Every tenth crate stands where the one before it stands.
            const int n = k % 10 == 9 ? k - 1 : k;
            const Tamb::Point p(20000 + 400 * (n % 100) + 37 * (n % 7), 20000 + 400 * (n / 100), 1000);
            Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Crate"), p, 0);
            if (!o)
                return 1;
            o->SetAngleNow(60 * (k % 360));
            crates.push_back(o);
        }
    EDIT::IEditOp* pOp = EDIT::MakePlaceObjectsEditOp(crates);
    auto* pRecords = static_cast<EDIT::RecordsEditOp*>(pOp);
    const EDIT::RecordList& records = pRecords->m_records;

    Bench::Header("editor objects", "CPU time of the thread, best of the runs");
    {
        std::vector<PeerRecord> keys;
        for (size_t i = 0; i < records.size(); ++i)
            keys.push_back(PeerOf(records[i], i));
        size_t nOurs = 0, nPeer = 0;
        Bench::Timing to, tp;
        Bench::BestInTurn(
            kReps, Bench::ThreadCpu,
            [&] {
                EDIT::CEnumObjs e(records, 1);
                pMap->EnumBox(pRecords->m_box, &e);
                nOurs = e.m_nMatched;
            },
            [&] {
                PeerIndex index;
                index.reserve(keys.size());
                for (const PeerRecord& r : keys)
                    index.insert(r);
                size_t n = 0;
                for (Kesh::GameObject* o : crates)
                {
                    const EDIT::ObjectUndoRecord q = EDIT::MakeObjectUndoRecord(o, false);
                    auto it = index.find(std::make_tuple(q.m_Class.c_str(), q.m_Pos.x, q.m_Pos.y, q.m_Pos.z, q.m_nAngle,
                                                         q.m_Axis[0], q.m_Axis[1], q.m_Axis[2]));
                    if (it != index.end())
                    {
                        index.erase(it);
                        ++n;
                    }
                }
                nPeer = n;
            },
            to.seconds, tp.seconds);
        to.work = std::to_string(nOurs) + " of " + std::to_string(records.size()) + " matched";
        tp.work = std::to_string(nPeer) + " of " + std::to_string(records.size()) + " matched";
        Bench::Row("Record matching through the object map", to, "boost::multi_index hashed find + erase", tp);
    }
    {
        // The whole undo and redo, beside the peer's lookups of the same records and a rebuild
        // of its container (what an undo and a redo would look up), with a block of an object's
        // size made per crate the redo brings back.
        std::vector<PeerRecord> keys;
        for (size_t i = 0; i < records.size(); ++i)
            keys.push_back(PeerOf(records[i], i));
        size_t nLeft = 0, nPeer = 0;
        // A made-again crate's memory on the peer's side: as large as a game object.
        struct PeerBody
        {
            unsigned char bytes[sizeof(Kesh::GameObject)];
        };
        std::vector<PeerBody*> bodies;
        bodies.reserve(keys.size());
        Bench::Timing to, tp;
        Bench::BestInTurn(
            kReps, Bench::ThreadCpu,
            [&] {
                pOp->Undo(pRealm);
                std::vector<Kesh::GameObject*> left;
                pMap->CollectAll(left, 1, 0);
                nLeft = left.size();
                pOp->Redo(pRealm);
            },
            [&] {
                size_t n = 0;
                for (int pass = 0; pass < 2; ++pass)
                {
                    PeerIndex index;
                    index.reserve(keys.size());
                    for (const PeerRecord& r : keys)
                        index.insert(r);
                    for (const PeerRecord& r : keys)
                    {
                        auto it = index.find(std::make_tuple(r.cls, r.x, r.y, r.z, r.angle, r.ax, r.ay, r.az));
                        if (it != index.end())
                        {
                            index.erase(it);
                            ++n;
                            if (pass == 1)
                                bodies.push_back(new PeerBody{});
                        }
                    }
                }
                nPeer = n;
            },
            to.seconds, tp.seconds, [&] { pMap->CollectGarbage(); },
            [&] {
                for (PeerBody* b : bodies)
                    delete b;
                bodies.clear();
            });
        for (PeerBody* b : bodies)
            delete b;
        std::vector<Kesh::GameObject*> all;
        pMap->CollectAll(all, 1, 0);
        to.work = std::to_string(nLeft) + " left after undo, " + std::to_string(all.size()) + " after redo";
        tp.work = std::to_string(nPeer) + " lookups, " + std::to_string(keys.size()) + " blocks of " +
                  std::to_string(sizeof(PeerBody)) + " bytes";
        Bench::Row("Undo + redo of a 10,000-crate placement", to, "boost::multi_index insert + find + erase, twice, + new", tp,
                   false);
    }
    pOp->Release();
    Kesh::SetCurrentMap(nullptr, 0, 0);
    session.Done();
    Kesh::g_pGameSession = nullptr;
    Kesh::SetRealmWorld(nullptr);
    fuzzfs::ReleaseTree();
    return Bench::Status();
}
