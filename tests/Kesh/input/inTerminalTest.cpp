// The event ring, the target list and the key state of the terminal layer.
#include "Kesh/input/inputFixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "input/inGameKeyboard.h"

namespace {

using namespace Tamb::Terminal;
using kesh_test::InputTest;
using kesh_test::RecordingTarget;

// Exercises the path from posting an event, through the ring, to the targets. Post calls only
// queue; DispatchEvents takes events out in order and offers each to the targets in the order they
// were added, until one answers 0. What targets received is therefore checked after a dispatch,
// whereas mouse button state can be read right after posting. The later tests change the target
// list from inside a handler and run the ring between two threads.
class Terminal : public InputTest
{
};

TEST_F(Terminal, PendingLimitDropsInputButNotSystemEvents)
{
    RecordingTarget t;
    AddTarget(&t);
    // The index goes in as the time, so the last event kept can be identified afterwards.
    for (int i = 0; i < nMaxPendingInput; ++i)
        PostKeyboardEvent(kKeyDown, 'A', 'A', 0, i, nullptr);
    EXPECT_EQ(GetPendingCount(), nMaxPendingInput);
    // The 481st key and a mouse press are dropped; the press leaves the buttons alone.
    PostKeyboardEvent(kKeyDown, 'B', 'B', 0, 999, nullptr);
    PostMouseEvent(kMouseLButtonDown, 1, 2, 0, 999);
    EXPECT_FALSE(IsLButtonDown());
    EXPECT_EQ(GetPendingCount(), nMaxPendingInput);
    // System events are not held to the pending input limit, so this one gets in although keys are
    // being dropped.
    PostSystemEvent(kSysSize, 800, 600);

    DispatchEvents();
    ASSERT_EQ(t.keys.size(), size_t(nMaxPendingInput));
    EXPECT_TRUE(std::all_of(t.keys.begin(), t.keys.end(), [](const KeyboardEvent& e) { return e.key == 'A'; }));
    // Times run from 0 to 479, so the newest events were dropped and not the oldest.
    EXPECT_EQ(t.keys.back().time, nMaxPendingInput - 1);
    EXPECT_TRUE(t.mice.empty());
    ASSERT_EQ(t.systems.size(), 1u);
    EXPECT_EQ(t.systems[0].type, kSysSize);
    EXPECT_EQ(t.systems[0].value1, 800);
    EXPECT_EQ(t.systems[0].value2, 600);
    EXPECT_EQ(GetPendingCount(), 0);
}

TEST_F(Terminal, FullRingDropsSystemEvents)
{
    RecordingTarget t;
    AddTarget(&t);
    for (int i = 0; i < nRingSlots + 10; ++i)
        PostSystemEvent(kSysSize, i, 0);
    DispatchEvents();
    // The ring holds one event fewer than it has slots. Of nRingSlots + 10 posted, the last 11 are
    // lost and the values 0 to nRingSlots - 2 remain.
    ASSERT_EQ(t.systems.size(), size_t(nRingSlots - 1));
    EXPECT_EQ(t.systems.back().value1, nRingSlots - 2);
    // The ring works on after wrapping round.
    PostSystemEvent(kSysMinimize, 0, 0);
    DispatchEvents();
    EXPECT_EQ(t.systems.back().type, kSysMinimize);
}

TEST_F(Terminal, EventsKeepTheirFieldsAndOrder)
{
    RecordingTarget t;
    AddTarget(&t);
    PostKeyboardEvent(kKeyIMEStartComposition, 0, 0, 0, 7, "ja");
    PostMouseEvent(kMouseWheel, 10, -20, -120, 8);
    // A character event has no key, hence -1. The character needs more than 8 bits, so cutting it
    // short would show.
    PostKeyboardEvent(kKeyChar, -1, 0x263A, 0, 9, nullptr);
    DispatchEvents();
    ASSERT_EQ(t.keys.size(), 2u);
    EXPECT_EQ(t.keys[0].type, kKeyIMEStartComposition);
    EXPECT_STREQ(t.keys[0].language, "ja");
    EXPECT_EQ(t.keys[1].character, 0x263A);
    EXPECT_EQ(t.keys[1].key, -1);
    ASSERT_EQ(t.mice.size(), 1u);
    EXPECT_EQ(t.mice[0].x, 10);
    // Negative coordinates and wheel steps must keep their sign on the way through.
    EXPECT_EQ(t.mice[0].y, -20);
    EXPECT_EQ(t.mice[0].wheel, -120);
    EXPECT_EQ(t.mice[0].time, 8);
}

TEST_F(Terminal, MouseButtonBitsFollowTheEventTypes)
{
    struct Row
    {
        int32_t nType;
        bool (*pfnIsDown)();
        bool bDown;
    };
    const Row rows[] = {
        {kMouseLButtonDown, IsLButtonDown, true},         {kMouseLButtonUp, IsLButtonDown, false},
        {kMouseLButtonDoubleClick, IsLButtonDown, true},  {kMouseRButtonDown, IsRButtonDown, true},
        {kMouseRButtonUp, IsRButtonDown, false},          {kMouseMButtonDoubleClick, IsMButtonDown, true},
        {kMouseX1ButtonDown, IsX1ButtonDown, true},       {kMouseX1ButtonUp, IsX1ButtonDown, false},
        {kMouseX2ButtonDoubleClick, IsX2ButtonDown, true}, {kMouseX2ButtonUp, IsX2ButtonDown, false},
    };
    // State carries over from row to row, so the order matters: the left and middle buttons are
    // still down at the end, and the checks below depend on it.
    for (const Row& r : rows)
    {
        PostMouseEvent(r.nType, 0, 0, 0, 0);
        EXPECT_EQ(r.pfnIsDown(), r.bDown) << "type " << r.nType;
    }
    // Moves and wheels change nothing; Inactivate clears every button.
    PostMouseEvent(kMouseMove, 0, 0, 0, 0);
    PostMouseEvent(kMouseWheel, 0, 0, 120, 0);
    EXPECT_TRUE(IsMButtonDown());
    EXPECT_TRUE(IsAnyMouseButtonDown());
    SetActive(false);
    // The buttons are cleared by SetActive itself, before any dispatch.
    EXPECT_FALSE(IsAnyMouseButtonDown());
    DispatchEvents();
}

TEST_F(Terminal, SetActivePostsOnlyChanges)
{
    RecordingTarget t;
    AddTarget(&t);
    SetActive(true); // already active
    SetActive(false);
    SetActive(false);
    SetActive(true);
    DispatchEvents();
    // Four calls make two events, since the first and third ask for the state already in force.
    ASSERT_EQ(t.systems.size(), 2u);
    EXPECT_EQ(t.systems[0].type, kSysInactivate);
    EXPECT_EQ(t.systems[1].type, kSysActivate);
    EXPECT_TRUE(IsActive());
}

TEST_F(Terminal, ConsumedKeyDownStillCountsAsDown)
{
    RecordingTarget consumer, after;
    // An answer of 0 consumes the event, so targets further down the list are not asked.
    consumer.nKeyAnswer = 0;
    AddTarget(&consumer);
    AddTarget(&after);
    PostKeyboardEvent(kKeyDown, 'K', 'K', 0, 0, nullptr);
    DispatchEvents();
    EXPECT_TRUE(after.keys.empty());
    // The key map is kept by the dispatcher whatever the targets answer; otherwise a consumed
    // press would leave it wrong.
    EXPECT_TRUE(IsKeyDown('K'));
    PostKeyboardEvent(kKeyUp, 'K', 'K', 0, 0, nullptr);
    DispatchEvents();
    EXPECT_FALSE(IsKeyDown('K'));
}

// A target that reads the key state when it is offered a system event.
class KeyProbe : public Target
{
public:
    int32_t OnSystem(const SystemEvent* p) override
    {
        if (p->type == kSysInactivate)
            bDownAtInactivate = IsKeyDown('Q');
        return 1;
    }
    // Starts as true, so the test also fails if the handler never runs.
    bool bDownAtInactivate = true;
};

TEST_F(Terminal, InactivateEmptiesTheKeyMapBeforeTargetsSeeIt)
{
    KeyProbe probe;
    AddTarget(&probe);
    PostKeyboardEvent(kKeyDown, 'Q', 'Q', 0, 0, nullptr);
    DispatchEvents();
    ASSERT_TRUE(IsKeyDown('Q'));
    SetActive(false);
    DispatchEvents();
    // The map has to be empty before targets are told, or a handler would still see Q held.
    EXPECT_FALSE(probe.bDownAtInactivate);
    // With no entry, the system's state answers, on the game thread too.
    ws.keyStates['Q'] = int16_t(0x8000);
    EXPECT_TRUE(IsKeyDown('Q'));
    ws.keyStates['Q'] = 1; // toggled, up
    EXPECT_FALSE(IsKeyDown('Q'));
    EXPECT_TRUE(IsKeyToggled('Q'));
}

TEST_F(Terminal, OtherThreadsSeeTheSystemKeyState)
{
    PostKeyboardEvent(kKeyDown, 'W', 'W', 0, 0, nullptr);
    DispatchEvents();
    // The system says up while the game thread's map says down, so the answer shows which source
    // was used.
    ws.keyStates['W'] = 0;
    bool bSeen = true;
    // bSeen starts as true and must be overwritten. Joining at once makes the read below free of a
    // race.
    std::thread([&] { bSeen = IsKeyDown('W'); }).join();
    EXPECT_FALSE(bSeen);
    EXPECT_TRUE(IsKeyDown('W'));
}

TEST_F(Terminal, AltF4ReachesGameKeyboardUnlessAnEarlierTargetConsumesIt)
{
    Kesh::GameKeyboard keyboard;
    AddTarget(&keyboard);
    // 18 is the virtual key code of Alt and 115 that of F4.
    PostKeyboardEvent(kKeyDown, 18, 0, 0, 0, nullptr);
    PostKeyboardEvent(kKeyDown, 115, 0, 0, 0, nullptr);
    DispatchEvents();
    // False means the pump met a quit message, so the keyboard target asked the application to
    // end.
    EXPECT_FALSE(Tamb::PumpMessages());

    // F4 without Alt: nothing.
    PostKeyboardEvent(kKeyUp, 18, 0, 0, 0, nullptr);
    // Alt was released just above, so the same F4 press no longer asks to quit.
    PostKeyboardEvent(kKeyDown, 115, 0, 0, 0, nullptr);
    DispatchEvents();
    EXPECT_TRUE(Tamb::PumpMessages());

    // Taken out and added again behind the recording target, because targets are asked in the
    // order they were added.
    RemoveTarget(&keyboard);
    RecordingTarget first;
    first.nKeyAnswer = 0;
    AddTarget(&first);
    AddTarget(&keyboard);
    PostKeyboardEvent(kKeyDown, 18, 0, 0, 0, nullptr);
    PostKeyboardEvent(kKeyDown, 115, 0, 0, 0, nullptr);
    DispatchEvents();
    // The first target consumed F4, so the keyboard target never saw it and no quit was posted.
    EXPECT_TRUE(Tamb::PumpMessages());
}

TEST_F(Terminal, CaptureTargetAloneSeesMouseEvents)
{
    RecordingTarget a, capture;
    capture.nMouseAnswer = 1; // passing it on does not reach the list either
    AddTarget(&a);
    SetMouseCaptureTarget(&capture);
    PostMouseEvent(kMouseMove, 1, 1, 0, 0);
    PostKeyboardEvent(kKeyDown, 'Z', 'Z', 0, 0, nullptr);
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    EXPECT_TRUE(a.mice.empty());
    EXPECT_EQ(capture.mice.size(), 1u);
    // Only mouse events are diverted to the capture target; keys and system events still go to the
    // list.
    EXPECT_EQ(a.keys.size(), 1u);
    EXPECT_EQ(a.systems.size(), 1u);
    EXPECT_TRUE(capture.keys.empty());
    // Called directly, the dispatch returns the capture target's own answer.
    EXPECT_EQ(DispatchMouseEvent(&capture.mice[0]), 1);
}

TEST_F(Terminal, AddingTwiceDeliversTwiceAndRemovingAnAbsentTargetDoesNothing)
{
    RecordingTarget a, b, absent;
    AddTarget(&a);
    AddTarget(&b);
    AddTarget(&a);
    RemoveTarget(&absent);
    EXPECT_EQ(GetTargets(), (std::vector<Target*>{&a, &b, &a}));
    PostSystemEvent(kSysActivate, 0, 0);
    DispatchEvents();
    // One delivery for each entry, so a target added twice sees the event twice.
    EXPECT_EQ(a.systems.size(), 2u);
    EXPECT_EQ(b.systems.size(), 1u);
    // Removing takes the first entry only.
    RemoveTarget(&a);
    EXPECT_EQ(GetTargets(), (std::vector<Target*>{&b, &a}));
}

TEST_F(Terminal, DestroyedTargetLeavesEveryEntryAndTheCaptureSlot)
{
    RecordingTarget keep;
    {
        // Destroyed at the end of this block. Its destructor has to clear both list entries and
        // the capture slot, or the dispatch below would call a dead object.
        RecordingTarget gone;
        AddTarget(&gone);
        AddTarget(&keep);
        AddTarget(&gone);
        SetMouseCaptureTarget(&gone);
    }
    EXPECT_EQ(GetTargets(), (std::vector<Target*>{&keep}));
    EXPECT_EQ(GetMouseCaptureTarget(), nullptr);
    PostMouseEvent(kMouseMove, 0, 0, 0, 0);
    DispatchEvents();
    EXPECT_EQ(keep.mice.size(), 1u);
}

// ---- the target list changing while an event is dispatched ----

class ScriptedTarget : public Target
{
public:
    // All targets share one log, so it shows the order of calls across them. The log is held by
    // reference and must outlive the targets.
    explicit ScriptedTarget(std::vector<int>& log, int nId) : m_Log(log), m_nId(nId) {}
    int32_t OnSystem(const SystemEvent*) override
    {
        // Logged before the action runs, because the action may delete this object; after it, no
        // member may be touched.
        m_Log.push_back(m_nId);
        if (pfnAction)
            pfnAction(this);
        return 1;
    }
    // A plain function pointer, so the scripts are lambdas without captures and reach other
    // objects through pOther and ppOwned.
    void (*pfnAction)(ScriptedTarget*) = nullptr;
    Target* pOther = nullptr;
    ScriptedTarget** ppOwned = nullptr; // deleted by its own handler

private:
    std::vector<int>& m_Log;
    int m_nId;
};

TEST_F(Terminal, HandlerRemovingItselfOrTheNextTargetOrAddingOne)
{
    std::vector<int> log;
    ScriptedTarget a(log, 1), c(log, 3), added(log, 9);
    auto* pSelfDeleting = new ScriptedTarget(log, 2);
    ScriptedTarget* pOwned = pSelfDeleting;
    pSelfDeleting->ppOwned = &pOwned;
    // 1 adds a target, 2 deletes itself, 3 removes the target after it (4).
    ScriptedTarget d(log, 4);
    a.pOther = &added;
    a.pfnAction = [](ScriptedTarget* t) {
        AddTarget(t->pOther);
        // Acts once only; otherwise each later event would add the target again.
        t->pfnAction = nullptr;
    };
    pSelfDeleting->pfnAction = [](ScriptedTarget* t) {
        *t->ppOwned = nullptr;
        // t must not be used after this. The owner's pointer is cleared first, since it is reached
        // through t.
        delete t;
    };
    c.pOther = &d;
    // Runs again on the second event, where removing the absent target does nothing.
    c.pfnAction = [](ScriptedTarget* t) { RemoveTarget(t->pOther); };
    AddTarget(&a);
    AddTarget(pSelfDeleting);
    AddTarget(&c);
    AddTarget(&d);

    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    // The deleted one was asked once and never again; the removed one not at all; the added
    // one only from the next event on.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pOwned, nullptr);
    log.clear();
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    // The added target now takes its turn, at the end of the list.
    EXPECT_EQ(log, (std::vector<int>{1, 3, 9}));
}

TEST_F(Terminal, HandlerRemovingAnEarlierTargetKeepsTheRestInOrder)
{
    std::vector<int> log;
    ScriptedTarget a(log, 1), b(log, 2), c(log, 3);
    b.pOther = &a;
    // Removing an earlier entry shifts the rest down by one. A walk that only counted positions
    // would then skip c.
    b.pfnAction = [](ScriptedTarget* t) { RemoveTarget(t->pOther); };
    AddTarget(&a);
    AddTarget(&b);
    AddTarget(&c);
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST_F(Terminal, ReAddedTargetWaitsForTheNextEvent)
{
    std::vector<int> log;
    ScriptedTarget a(log, 1), b(log, 2);
    // b takes a out and puts it back at the end: the entry a had is gone, the new one is new.
    b.pOther = &a;
    b.pfnAction = [](ScriptedTarget* t) {
        RemoveTarget(t->pOther);
        AddTarget(t->pOther);
        // Without this, b would move a to the end again at the second event and a would never be
        // asked.
        t->pfnAction = nullptr;
    };
    AddTarget(&b);
    AddTarget(&a);
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    // The list goes from {b, a} to {b} and back to {b, a}, but the new entry for a was made during
    // this event and so has to wait.
    EXPECT_EQ(log, (std::vector<int>{2}));
    log.clear();
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

TEST_F(Terminal, ManyTargetsRemovedDuringDispatch)
{
    // More targets than the walk keeps on its own stack.
    std::vector<int> log;
    std::vector<std::unique_ptr<ScriptedTarget>> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(std::make_unique<ScriptedTarget>(log, i));
    // The first target removes the other 39 while the walk is still at its own entry, so none of
    // them may be called.
    targets[0]->pfnAction = [](ScriptedTarget*) {
        for (Target* t : GetTargets())
            if (t != GetTargets().front())
                RemoveTarget(t);
    };
    for (auto& t : targets)
        AddTarget(t.get());
    PostSystemEvent(kSysSize, 1, 1);
    DispatchEvents();
    EXPECT_EQ(log, (std::vector<int>{0}));
}

TEST_F(Terminal, KeyNames)
{
    // Sorts a copy, so that the comparison does not depend on the order in which names are
    // returned.
    auto Sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(Sorted(GetKeyNames(65)), (std::vector<std::string>{"A", "a"}));
    // In character order the double quote comes before the apostrophe, and both come before
    // letters.
    EXPECT_EQ(Sorted(GetKeyNames(222)), (std::vector<std::string>{"\"", "'", "QUOTE"}));
    EXPECT_EQ(Sorted(GetKeyNames(192)), (std::vector<std::string>{"TILDE", "~"}));
    EXPECT_EQ(Sorted(GetKeyNames(13)), (std::vector<std::string>{"ENTER", "RETURN"}));
    EXPECT_EQ(Sorted(GetKeyNames(32)), (std::vector<std::string>{" ", "SPACE"}));
    EXPECT_TRUE(GetKeyNames(0).empty());
    const KeyNameMap& map = GetKeyNameMap();
    // at throws on a missing name, so a lost entry fails the test instead of reading as 0.
    EXPECT_EQ(map.at("F12"), 123);
    EXPECT_EQ(map.at("NUMPAD9"), 105);
    EXPECT_EQ(map.at("\\"), 220);
    EXPECT_EQ(map.at("PROCESSKEY"), 229);
}

// ---- the ring between two threads ----

TEST_F(Terminal, RingCarriesEveryEventInOrderBetweenThreads)
{
    RecordingTarget t;
    AddTarget(&t);
    constexpr int nEvents = 20000;
    std::atomic<bool> bDone{false};
    std::thread consumer([&] {
        // Dispatching moves to this thread, so it is made the game thread first.
        SetGameThreadId(Tamb::GetCurrentThreadId());
        // bDone is read first. Once it is true nothing more will be posted, so a pending count of
        // 0 read after it is final.
        while (!bDone.load() || GetPendingCount() > 0)
            DispatchEvents();
        DispatchEvents();
    });
    for (int i = 0; i < nEvents; ++i)
    {
        // The producer never outruns the pending limit, so nothing is dropped.
        while (GetPendingCount() >= nMaxPendingInput)
            std::this_thread::yield();
        // Odd numbers go out as keys and even ones as mouse moves, so the n-th key must carry 2n +
        // 1 and the n-th move 2n. A lost or swapped event breaks the sequence.
        if (i % 2)
            PostKeyboardEvent(kKeyChar, -1, uint16_t(i), 0, i, nullptr);
        else
            PostMouseEvent(kMouseMove, i, -i, 0, i);
    }
    bDone.store(true);
    // The consumer thread fills the target's lists, so they may be read only after the join.
    consumer.join();
    ASSERT_EQ(t.keys.size() + t.mice.size(), size_t(nEvents));
    for (size_t i = 0; i < t.keys.size(); ++i)
        ASSERT_EQ(t.keys[i].time, int32_t(2 * i + 1));
    for (size_t i = 0; i < t.mice.size(); ++i)
        ASSERT_EQ(t.mice[i].x, int32_t(2 * i));
    EXPECT_EQ(GetPendingCount(), 0);
}

} // namespace
