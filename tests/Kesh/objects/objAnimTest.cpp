// Animation channels, states and moments of game objects on entities built in code: ramps and
// phases, the channel setters' clamps, phase keeping, sync-state children, state fall-backs,
// re-placed attachments, moment and phase timings, the flip-book word and the step vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entities/entTestUtil.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objGameObject.h"
#include "script/luaThreads.h"

namespace {

using Kesh::AnimChannel;
using Kesh::GameObject;

int32_t S(const char* sz)
{
    return Kesh::GetStateIndex(StrID(sz));
}

TEST(AnimChannelRecord, RampsAndPhases)
{
    struct Case
    {
        const char* what;
        int32_t speed, delta, rampStart, rampDuration, offset, flags, t, duration, modifier, phase;
    };
    const Case cases[] = {
        {"ramp 1000->2000, half way", 1000, 1000, 0, 1000, 0, 0, 500, 100000, 1000, 625},
        {"ramp end", 1000, 1000, 0, 1000, 0, 0, 1000, 100000, 1000, 1500},
        {"after the ramp", 1000, 1000, 0, 1000, 0, 0, 1500, 100000, 1000, 2500},
        {"speed 0 keeps the offset", 0, 0, 0, 0, 300, 0, 5000, 1000, 1000, 300},
        {"no ramp uses the start speed only", 1000, 1000, 0, 0, 0, 0, 400, 1000, 1000, 400},
        {"modifier 500 halves", 1000, 0, 0, 0, 0, 0, 400, 1000, 500, 200},
        {"looping wraps", 1000, 0, 0, 0, 0, 0, 2300, 1000, 1000, 300},
        {"non-looping stops at duration - 1", 1000, 0, 0, 0, 0, Kesh::eNonLooping, 5000, 1000, 1000, 999},
        {"reversed looping at phase 0 reports duration", 1000, 0, 0, 0, 0, Kesh::eReverse, 0, 1000, 1000, 1000},
        {"reversed non-looping runs down to 0", 1000, 0, 0, 0, 0, Kesh::eReverse | Kesh::eNonLooping, 5000, 1000, 1000,
         0},
        {"reversed non-looping at the start", 1000, 0, 0, 0, 0, Kesh::eReverse | Kesh::eNonLooping, 0, 1000, 1000, 999},
        {"before the ramp start the phase is negative", 1000, 0, 1000, 0, 0, 0, 500, 1000, 1000, -500},
        {"zero duration", 1000, 0, 0, 0, 0, 0, 500, 0, 1000, 0},
    };
    for (const Case& c : cases) {
        AnimChannel a;
        a.Init(0);
        a.m_nSpeed = int16_t(c.speed);
        a.m_nSpeedDelta = int16_t(c.delta);
        a.m_nSpeedStart = c.rampStart;
        a.m_nSpeedDuration = c.rampDuration;
        a.m_nPhaseOffset = c.offset;
        a.m_nFlags = int16_t(c.flags);
        EXPECT_EQ(a.GetPhase(c.t, c.duration, c.modifier), c.phase) << c.what;
    }
    // Extreme fields do not overflow the products.
    AnimChannel a;
    a.Init(0);
    a.m_nSpeed = 32767;
    a.m_nSpeedDelta = -32768;
    a.m_nSpeedDuration = -2147483647 - 1;
    a.m_nPhaseOffset = 2147483647;
    const int32_t nPhase = a.GetPhase(2147483647, 2147483647, 65535);
    EXPECT_TRUE(nPhase > -2147483647 && nPhase < 2147483647) << nPhase;
    // After eKeepSpeed the ramp is over (negative duration): the phase runs on from the
    // re-base instant without a jump.
    a.Init(0);
    a.m_nSpeedDelta = 1000;
    a.m_nSpeedStart = 300;
    a.m_nSpeedDuration = -300;
    EXPECT_EQ(a.GetPhase(300, 100000, 1000), 0);
    EXPECT_EQ(a.GetPhase(400, 100000, 1000), 200);
}

// An entity "Dancer": idle 1000 ms looping, run 2000 looping with moments "step" at 500 and
// 1500 and "land" at 1800, die 1000 not looping, walk 1000 looping with step vector (120, 0, 0);
// the entity "Small" has only idle and run. Objects: "Plain" (no component), "Ex" (the Ex
// component), "Rig" (Ex and Attach), "Cust" (custom data).
class ObjectAnim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        m_pDancer = enttest::MakeEntity("Dancer", {"idle", "run", "die", "walk"});
        Kesh::g_nIdleState = S("idle");
        auto& st = m_pDancer->m_pStates;
        st[0].m_nDuration = 1000, st[0].m_bLooping = true;
        st[1].m_nDuration = 2000, st[1].m_bLooping = true;
        st[1].AllocMoments(3);
        st[1].m_pMoments[0] = {StrID("step"), 500};
        st[1].m_pMoments[1] = {StrID("step"), 1500};
        st[1].m_pMoments[2] = {StrID("land"), 1800};
        st[1].m_sAnimFile = "run.hga";
        st[2].m_nDuration = 1000, st[2].m_bLooping = false;
        st[3].m_nDuration = 1000, st[3].m_bLooping = true;
        st[3].m_StepVector = Tamb::Point(120, 0, 0);
        st[3].m_nStepLength = 120;
        enttest::Register(m_pDancer)->LinkParents();
        m_pSmall = enttest::MakeEntity("Small", {"idle", "run"});
        m_pSmall->m_pStates[0].m_nDuration = 1000, m_pSmall->m_pStates[0].m_bLooping = true;
        m_pSmall->m_pStates[1].m_nDuration = 1000, m_pSmall->m_pStates[1].m_bLooping = true;
        enttest::Register(m_pSmall)->LinkParents();
        m_World.AddClass("Plain");
        m_World.AddClass("Ex", Kesh::cfComponentEx);
        m_World.AddClass("Rig", Kesh::cfComponentEx | Kesh::cfComponentAttach);
        m_World.AddClass("Cust", Kesh::cfComponentCustomData);
        SetTime(0);
    }
    void TearDown() override
    {
        SetTime(0);
        enttest::ResetEntityWorld();
    }
    static void SetTime(int32_t t) { Kesh::g_GameTimeWheel.m_nTime = t; }
    GameObject* Make(const char* szClass, Kesh::Entity* e = nullptr)
    {
        GameObject* p = m_World.Place(szClass, Tamb::Point(1000, 1000, 0));
        p->SetEntity(e ? e : m_pDancer);
        p->m_nState = int16_t(S("idle"));
        if (Kesh::ExData* x = p->GetExData())
            x->m_Channel0.m_nState = p->m_nState;
        return p;
    }

    kesh_test::TestWorld m_World;
    Kesh::Entity* m_pDancer = nullptr;
    Kesh::Entity* m_pSmall = nullptr;
};

TEST_F(ObjectAnim, KeepPhaseAndKeepSpeed)
{
    // From a 1000 ms state at phase 250 to a 2000 ms one: offset 500, 1499 when one side reverses.
    for (int32_t nReverse : {0, int32_t(Kesh::eReverse)}) {
        GameObject* p = Make("Ex");
        p->SetAnim(0, S("idle"), 0, 1000, 100);
        SetTime(250);
        p->SetAnim(0, S("run"), Kesh::eKeepPhase | nReverse, 1000, 100);
        EXPECT_EQ(p->GetAnimChannel(0)->m_nPhaseOffset, nReverse ? 1499 : 500);
        SetTime(0);
    }
    // A record never set: eKeepSpeed keeps the fresh delta, which then runs at 2000.
    GameObject* q = Make("Ex");
    SetTime(100);
    q->SetAnim(1, S("run"), Kesh::eKeepSpeed, 1000, 100);
    EXPECT_EQ(q->GetAnimChannel(1)->m_nSpeed, 1000);
    EXPECT_EQ(q->GetAnimSpeed(1), 2000);
    SetTime(5000);
    EXPECT_EQ(q->GetAnimSpeed(1), 2000);
}

TEST_F(ObjectAnim, SetterClampsPhasesAndDirtyBits)
{
    GameObject* p = Make("Ex");
    struct SpeedCase
    {
        bool bSetAnim;
        int32_t in, stored;
    };
    for (const SpeedCase& c : {SpeedCase{false, -5, 0}, SpeedCase{true, -5, 1000}, SpeedCase{false, 40000, 32767},
                               SpeedCase{true, 40000, 32767}}) {
        if (c.bSetAnim)
            p->SetAnim(1, S("run"), 0, c.in, 100);
        else
            p->SetAnimSpeed(1, c.in, 0);
        EXPECT_EQ(p->GetAnimSpeed(1), c.stored) << (c.bSetAnim ? "SetAnim " : "SetAnimSpeed ") << c.in;
    }
    // SetAnimPhase on a looping and a non-looping 1000 ms state.
    struct PhaseCase
    {
        const char* state;
        int32_t in, phase;
    };
    for (const PhaseCase& c : {PhaseCase{"idle", 2300, 300}, PhaseCase{"die", 2300, 999}, PhaseCase{"idle", -5, -5},
                               PhaseCase{"die", -5, 0}}) {
        p->SetAnim(0, S(c.state), 0, 1000, 100);
        p->SetAnimPhase(0, c.in);
        EXPECT_EQ(p->GetAnimPhase(0), c.phase) << c.state << " " << c.in;
    }
    // No phase is defined for a channel that plays no state, or a state modifier of 0.
    Kesh::AnimChannel before = *p->GetAnimChannel(2);
    p->SetAnimPhase(2, 300);
    EXPECT_EQ(std::memcmp(&before, p->GetAnimChannel(2), sizeof before), 0);
    p->SetAnim(0, S("idle"), 0, 1000, 100);
    m_pDancer->m_pStates[0].m_nSpeedModifier = 0;
    const int32_t nOffset = p->GetAnimChannel(0)->m_nPhaseOffset;
    p->SetAnimPhase(0, 300);
    EXPECT_EQ(p->GetAnimChannel(0)->m_nPhaseOffset, nOffset);
    m_pDancer->m_pStates[0].m_nSpeedModifier = 1000;

    // ClearAnim: channel 0 is refused; channel 1 (script channel 2) sets bit 17.
    p->GetExData()->m_uAnimDirtyMask = 0;
    p->ClearAnim(0);
    EXPECT_EQ(p->GetExData()->m_uAnimDirtyMask, 0u);
    p->ClearAnim(1);
    EXPECT_EQ(p->GetAnim(1), -1);
    EXPECT_EQ(p->GetExData()->m_uAnimDirtyMask, 1u << 17);
    EXPECT_FALSE(p->HasAnim(S("run")));
}

TEST_F(ObjectAnim, QueriesWithoutARecordAndDebugLine)
{
    GameObject* plain = Make("Plain");
    EXPECT_EQ(plain->GetAnimFlags(0), -1);
    EXPECT_EQ(plain->GetAnimSpeed(0), 0);
    EXPECT_EQ(plain->GetAnimSpeedModifier(), 1000);
    EXPECT_EQ(plain->GetAnim(0), S("idle"));
    EXPECT_EQ(plain->FindAnimChannel(S("idle")), 0);
    EXPECT_EQ(plain->FindAnimChannel(S("run")), -1);
    char buf[256];
    EXPECT_FALSE(plain->GetAnimDebug(buf, 0));

    GameObject* p = Make("Ex");
    EXPECT_FALSE(p->GetAnimDebug(buf, 1));   // no extra records yet
    p->GetAnimChannel(1);
    ASSERT_TRUE(p->GetAnimDebug(buf, 2));
    EXPECT_STREQ(buf, "s(-1,--invalid state--) m() v(1000) w(100) b(0) d(0) phase(0, 0) speed(1000, 1000) "
                      "time_speed(0, 0) f(_________)");
    p->SetAnim(2, S("run"), Kesh::eReverse | Kesh::eKeepWeight, 1000, 100);
    ASSERT_TRUE(p->GetAnimDebug(buf, 2));
    EXPECT_STREQ(buf, "s(1,run) m() v(1000) w(100) b(0) d(2000) phase(2000, 0) speed(1000, 0) time_speed(0, 0) "
                      "f(R_____W__)");
    EXPECT_TRUE(p->m_uGameFlags & Kesh::gofAnimated);   // run has an animation file
    p->ClearAnim(2);
    EXPECT_FALSE(p->m_uGameFlags & Kesh::gofAnimated);
}

TEST_F(ObjectAnim, SyncChildrenAndStateFallBacks)
{
    GameObject* parent = Make("Rig");
    GameObject* same = Make("Rig");
    GameObject* small = Make("Rig", m_pSmall);
    GameObject* deaf = Make("Rig");
    parent->SetGameFlags(Kesh::gofSyncState);
    same->SetGameFlags(Kesh::gofSyncState);
    small->SetGameFlags(Kesh::gofSyncState);
    for (GameObject* c : {same, small, deaf})
        ASSERT_EQ(GameObject::Attach(parent, c, -1), nullptr);
    parent->SetAnim(0, S("die"), 0, 1000, 100);
    EXPECT_EQ(same->m_nState, S("die"));
    EXPECT_EQ(small->m_nState, S("idle"));   // Small lacks "die"
    EXPECT_EQ(deaf->m_nState, S("idle"));    // not synchronised
    parent->SetAnim(0, S("run"), Kesh::eIgnoreSyncState, 1000, 100);
    EXPECT_EQ(same->m_nState, S("die"));
    parent->SetAnimSpeed(0, 500, 0);
    EXPECT_EQ(same->GetAnimSpeed(0), 500);
    parent->SetState(S("walk"), 0, 1000);
    EXPECT_EQ(same->m_nState, S("walk"));
    EXPECT_EQ(small->m_nState, S("idle"));

    // A state the entity lacks falls back to the lowest index it has, or -1.
    Kesh::AddStateName(StrID("s3"));   // names up to index 5
    Kesh::AddStateName(StrID("s4"));
    Kesh::AddStateName(StrID("s5"));
    Kesh::AddStateName(StrID("s6"));
    Kesh::Entity* odd = enttest::Register(enttest::MakeEntity("Odd", {"s5", "s3"}));
    odd->m_pStates[0].m_bLooping = odd->m_pStates[1].m_bLooping = true;
    odd->LinkParents();
    Kesh::Entity* none = enttest::Register(enttest::MakeEntity("None", {}));
    none->LinkParents();
    GameObject* a = Make("Ex", odd);
    a->SetState(S("s6"), 0, 1000);
    EXPECT_EQ(a->m_nState, S("s3"));
    GameObject* b = Make("Ex", none);
    b->SetState(S("idle"), 0, 1000);
    EXPECT_EQ(b->m_nState, -1);
}

TEST_F(ObjectAnim, ChildrenKeepTheirPlaceWithinTheSpotType)
{
    // Rack: state "three" with origin and three Pegs, "four" with four, "two" with two, "none"
    // with origin and another type.
    Kesh::AddStateName(StrID("three"));
    Kesh::AddStateName(StrID("four"));
    Kesh::AddStateName(StrID("two"));
    Kesh::AddStateName(StrID("none"));
    Kesh::Entity* e = enttest::MakeEntity("Rack", {"three", "four", "two", "none"});
    enttest::AddSpot(e, "origin");
    for (int i = 0; i < 3; ++i)
        enttest::AddSpot(e, "Peg");
    for (int i = 0; i < 4; ++i)
        enttest::AddSpot(e, "Peg");
    for (int i = 0; i < 2; ++i)
        enttest::AddSpot(e, "Peg");
    enttest::AddSpot(e, "origin");
    enttest::AddSpot(e, "Knob");
    const uint16_t ranges[4][2] = {{0, 4}, {4, 8}, {8, 10}, {10, 12}};
    for (int i = 0; i < 4; ++i) {
        e->m_pStates[i].m_nFirstSpot = ranges[i][0];
        e->m_pStates[i].m_nEndSpot = ranges[i][1];
        e->m_pStates[i].m_bLooping = true;
    }
    Kesh::g_nOriginSpotType = Kesh::GetSpotTypeIndex(StrID("origin"));
    enttest::Register(e)->LinkParents();

    struct Case
    {
        const char* state;
        int32_t spot;
    };
    for (const Case& c : {Case{"four", 6}, Case{"two", 8}, Case{"none", 10}}) {
        GameObject* parent = Make("Rig", e);
        parent->SetState(S("three"), 0, 1000);
        GameObject* child = Make("Rig");
        ASSERT_EQ(GameObject::Attach(parent, child, 3), nullptr);
        ASSERT_EQ(child->GetAttachData()->m_nSpot, 3);
        parent->SetState(S(c.state), 0, 1000);
        EXPECT_EQ(child->GetAttachData()->m_nSpot, c.spot) << c.state;
    }
    // An entity change that drops the entity leaves the children on the origin.
    GameObject* parent = Make("Rig", e);
    parent->SetState(S("three"), 0, 1000);
    GameObject* child = Make("Rig");
    ASSERT_EQ(GameObject::Attach(parent, child, 2), nullptr);
    parent->SetEntity(nullptr);
    EXPECT_EQ(child->GetAttachData()->m_nSpot, -1);
}

TEST_F(ObjectAnim, MomentPhaseAndEndTimings)
{
    GameObject* p = Make("Ex");
    p->SetAnim(0, S("run"), 0, 1000, 100);
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("step"), 0), 500);
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("step"), 1), 1500);
    EXPECT_EQ(p->GetTypeOfMoment(0, 0), StrID("step"));
    SetTime(1600);
    // The next step lies in the next cycle: (2000 - 1600) + 500; the previous one 100 back.
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("step"), 0), 900);
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("step"), -1), 100);
    EXPECT_EQ(p->GetTypeOfMoment(0, 0), StrID("land"));
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("missing"), 0), -1);
    SetTime(0);
    p->SetAnim(0, S("run"), 0, 500, 100);
    EXPECT_EQ(p->GetTimeToMoment(0, StrID("step"), 0), 1000);   // doubles at speed 500
    p->SetAnim(0, S("idle"), 0, 1000, 100);
    EXPECT_TRUE(p->GetTypeOfMoment(0, 0).IsEmpty());

    p->SetAnim(0, S("run"), 0, 2000, 100);
    EXPECT_EQ(p->GetTimeToPhase(0, 0), 0);
    EXPECT_EQ(p->GetTimeToPhase(0, 1), 1);   // half a ms rounds up to the minimum
    SetTime(100);
    EXPECT_EQ(p->GetTimeToPhase(0, 100), 1000 - 50);   // next cycle: (2000 - 200 + 100) / 2
    p->SetAnim(0, S("die"), 0, 1000, 100);
    SetTime(5000);
    EXPECT_EQ(p->GetTimeToAnimEnd(0), 1);
    EXPECT_EQ(p->GetTimeToPhase(0, 10), -1);   // a non-looping channel has passed it
    p->SetAnimSpeed(0, 0, 0);
    EXPECT_EQ(p->GetTimeToAnimEnd(0), Kesh::nAnimNeverMs);
}

TEST_F(ObjectAnim, DurationsCountChannelZeroAtNormalSpeedWithoutTheComponent)
{
    GameObject* plain = Make("Plain");
    GameObject* ex = Make("Ex");
    EXPECT_EQ(plain->GetAnimDuration(S("run"), true), 2000);
    EXPECT_EQ(ex->GetAnimDuration(S("run"), true), 2000);
    EXPECT_EQ(plain->GetAnimDuration(S("run"), false), 2000);
    ex->SetAnimSpeedModifier(500);
    EXPECT_EQ(ex->GetAnimDuration(S("run"), true), 4000);
    ex->SetAnimSpeed(0, 0, 0);
    EXPECT_EQ(ex->GetAnimDuration(S("run"), true), Kesh::nAnimNeverMs);
    // The moment time of a plain object: channel 0 plays at speed 1000 from phase 0 ... its
    // flags read as all set (no record), so the search runs backwards.
    plain->m_nState = int16_t(S("run"));
    EXPECT_EQ(plain->GetTimeToMoment(0, StrID("land"), 0), 200);
}

TEST_F(ObjectAnim, SpeedModifierContinuesThePhase)
{
    GameObject* p = Make("Ex");
    p->SetAnim(0, S("run"), 0, 1000, 100);
    SetTime(400);
    p->SetAnimSpeedModifier(2000);
    EXPECT_EQ(p->GetAnimPhase(0), 400);
    EXPECT_EQ(p->GetAnimSpeed(0), 1000);
    SetTime(500);
    EXPECT_EQ(p->GetAnimPhase(0), 600);
    // A fresh channel (delta 1000 on record) keeps its speed when re-issued.
    GameObject* q = Make("Ex");
    q->SetAnimSpeedModifier(500);
    EXPECT_EQ(q->GetAnimSpeed(0), 1000);
}

TEST_F(ObjectAnim, StepVectorOfAMirroredScaledObject)
{
    GameObject* p = Make("Ex");
    p->SetGameFlags(Kesh::gofMirrored);
    p->SetScale(200);
    p->SetAngleNow(5400);
    // Twice (120, 0, 0), y negated (nothing to negate), turned a quarter: (0, 240, 0).
    EXPECT_EQ(p->GetStepVector(S("walk"), p->GetWorldAngle(), 0, -1, 100), Tamb::Point(0, 240, 0));
    m_pDancer->m_pStates[3].m_StepVector = Tamb::Point(0, 50, 0);
    EXPECT_EQ(p->GetStepVector(S("walk"), 0, 0, -1, 100), Tamb::Point(0, -100, 0));
    GameObject* q = m_World.Place("Ex", Tamb::Point(0, 0, 0));
    EXPECT_EQ(q->GetStepVector(S("walk"), 0, 0, -1, 100), Tamb::Point(0, 0, 0));
}

// The flip-book word and its texture sheet: 4 frames over a 1000 ms cycle.
class SheetServices : public kesh_test::RecordingServices
{
public:
    bool GetFrameAnimationSheet(GameObject*, float& fCycle, int32_t& nFrames, float& fTime) override
    {
        fCycle = 1000.0f;
        nFrames = 4;
        fTime = m_fTime;
        return true;
    }
    float m_fTime = 0;
};

TEST_F(ObjectAnim, FrameAnimationWord)
{
    GameObject* p = Make("Cust");
    int32_t nPos = -1;
    EXPECT_FALSE(p->GetFrameAnimationPos(nPos));   // no render object
    SheetServices sheet;
    Kesh::SetObjectServices(&sheet);
    p->InitFrameAnimation();
    EXPECT_EQ(p->GetCustomData()->m_Words[9], 65536000u);
    // A speed above the field's room does not turn into a playback order.
    p->SetFrameAnimationSpeed(2000);
    p->SetFrameAnimationPlaybackOrder(0);
    struct Case
    {
        float t;
        int32_t pos;
    };
    // At 1023 per mille the period is 1000 / 1.023 ms; frames run forward.
    for (const Case& c : {Case{100.0f, 0}, Case{300.0f, 250}, Case{500.0f, 500}, Case{900.0f, 750}}) {
        sheet.m_fTime = c.t;
        ASSERT_TRUE(p->GetFrameAnimationPos(nPos));
        EXPECT_EQ(nPos, c.pos) << c.t;
    }
    // The first instant of a cycle shows the last frame, not frame -1.
    p->SetFrameAnimationSpeed(1000);
    for (float t : {0.0f, 1000.0f, 3000.0f}) {
        sheet.m_fTime = t;
        ASSERT_TRUE(p->GetFrameAnimationPos(nPos));
        EXPECT_EQ(nPos, 750) << t;
    }
    // Back and forth: 0, 1, 2, 3, 2, 1 over 1500 ms.
    p->SetFrameAnimationPlaybackOrder(1);
    for (const Case& c : {Case{100.0f, 0}, Case{800.0f, 750}, Case{1100.0f, 500}, Case{1400.0f, 250}}) {
        sheet.m_fTime = c.t;
        ASSERT_TRUE(p->GetFrameAnimationPos(nPos));
        EXPECT_EQ(nPos, c.pos) << c.t;
    }
    p->SetFrameAnimationPlaybackOrder(0);
    EXPECT_EQ((p->GetCustomData()->m_Words[9] >> 26) & 15, 0u);
    // Stopping stores the position in the phase; restarting at the same time takes it out.
    sheet.m_fTime = 600.0f;
    const uint32_t uPhase = p->GetCustomData()->m_Words[9] & 0xFFFF;
    p->SetFrameAnimationSpeed(0);
    EXPECT_NEAR(double(p->GetCustomData()->m_Words[9] & 0xFFFF), 0.5 * 65535, 2.0);
    p->SetFrameAnimationSpeed(1000);
    const uint32_t uBack = (p->GetCustomData()->m_Words[9] - uPhase) & 0xFFFF;
    EXPECT_TRUE(uBack <= 2 || uBack >= 65533) << uBack;   // on the 16-bit circle
    Kesh::SetObjectServices(nullptr);

    // Packed normals: x and y in 11 bits each, the fraction in 10.
    p->GetCustomData()->m_Words[3] = (1024u + 512u) << 21 | 1024u << 10 | 256u;
    float n[4];
    p->GetPackedNormal(0, n);
    EXPECT_FLOAT_EQ(n[0], 0.5f);
    EXPECT_FLOAT_EQ(n[1], 0.0f);
    EXPECT_NEAR(n[2], 0.8660254f, 1e-6);
    EXPECT_FLOAT_EQ(n[3], 0.25f);
    p->GetPackedNormal(1, n);
    EXPECT_EQ(n[0] + n[1] + n[2] + n[3], 0.0f);
}

} // namespace

// ---- scripts under tests/scripts/anim/ in the object script world with the sample entities
// ("Building", "Unit") and "Dancer": idle 1000 ms and spin 1500 ms (not looping). Extra global:
// SetGameTime(t).
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "entities/entRegistry.h"
#include "lua/lauxlib.h"
#include "objScriptWorld.h"

namespace {

int l_SetAnimGameTime(lua_State* L)
{
    Kesh::g_GameTimeWheel.m_nTime = int32_t(luaL_checkinteger(L, 1));
    return 0;
}

class AnimScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(AnimScripts, RunsClean)
{
    const std::string sName = "tests/scripts/anim/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    kesh_test::ObjectScriptWorld world;
    ASSERT_TRUE(world.Map());

    ASSERT_TRUE(kesh_test::LoadSampleEntities());
    Kesh::Entity* e = enttest::MakeEntity("Dancer", {"idle", "spin"});
    e->m_pStates[0].m_nDuration = 1000, e->m_pStates[0].m_bLooping = true;
    e->m_pStates[1].m_nDuration = 1500, e->m_pStates[1].m_bLooping = false;
    enttest::Register(e)->LinkParents();

    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    lua_register(L, "SetGameTime", &l_SetAnimGameTime);
    ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
    Kesh::BuildEntityStatesTable();
    Kesh::BuildEntitySpotsTable();
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
    EXPECT_TRUE(world.Map()->Check());
}

INSTANTIATE_TEST_SUITE_P(Anim, AnimScripts,
                         ::testing::ValuesIn(kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) +
                                                                       "/tests/scripts/anim")),
                         kesh_test::ScriptTestName);

} // namespace
