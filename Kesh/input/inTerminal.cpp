/*
 * Carries input events from the window's thread to the game thread and hands them to registered
 * targets. The Post functions write records into a ring; DispatchEvents takes them out in order,
 * updates the key map and calls the targets. Keyboard and mouse records are also counted, which
 * caps how many may wait. The ring works through two atomic indexes with one writer each, while
 * the target list and the capture slot sit under one lock that stays held while handlers run.
 */
#include "input/inTerminal.h"

#include <atomic>
#include <mutex>

#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"
#include "input/inWindow.h"
#include "platform/window/plWindow.h"

namespace Tamb::Terminal {

namespace {

// ---- the ring: one producer (main thread), one consumer (game thread) ----

Event s_aRing[nRingSlots];
// The next slot to read, moved on by DispatchEvents; s_nWrite, the next slot to fill, is moved on
// by Push. Equal values mean an empty ring.
std::atomic<int32_t> s_nRead{0};
std::atomic<int32_t> s_nWrite{0};
std::atomic<int32_t> s_nPending{0};
// Bits: 1 left, 2 right, 4 middle, 8 X1, 16 X2. Set when posting, so they run ahead of events
// still in the ring.
std::atomic<int32_t> s_nButtons{0};
std::atomic<bool> s_bActive{true};
std::atomic<uint32_t> s_uGameThread{0};

// Returns false and writes nothing when the ring is full. One slot stays empty so that full
// differs from empty: 512 slots hold 511 records. After slot 511 the index wraps to 0, and if the
// reader still stands at 0 the record is refused.
bool Push(const Event& ev)
{
    const int32_t w = s_nWrite.load(std::memory_order_relaxed);
    const int32_t next = (w + 1) % nRingSlots;
    if (next == s_nRead.load(std::memory_order_acquire))
        return false;
    s_aRing[w] = ev;
    // Must follow the copy: it pairs with the acquire load in DispatchEvents, so a reader that
    // sees the new index also sees the whole record.
    s_nWrite.store(next, std::memory_order_release);
    // The game thread paces itself inside RunOneTask: woken, it drains the event at once
    // instead of at its next pass.
    Tamb::WakeHelpingThreads();
    return true;
}

// A keyboard or mouse event: counted while it waits.
void PushInput(const Event& ev)
{
    // Counted before it is published, so the consumer never takes the count below zero.
    s_nPending.fetch_add(1, std::memory_order_acq_rel);
    if (!Push(ev))
        s_nPending.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- targets ----

struct TargetEntry
{
    Target* pTarget;
    uint64_t uSerial; // tells a re-added target from the entry it had before
};

struct TargetList
{
    // The same thread takes it again when a handler adds or removes a target, so it has to be
    // recursive.
    Plat::CriticalSection lock;
    std::vector<TargetEntry> entries;
    uint64_t uNextSerial = 1;
    // Not owned, and independent of the entries: RemoveTarget leaves it alone, and a target can
    // hold the capture without being listed.
    Target* pCapture = nullptr;
};

// Never destroyed: targets may be destroyed by static destructors after this unit's.
TargetList& Targets()
{
    static TargetList* s_pList = new TargetList;
    return *s_pList;
}

// Pointer and serial must both match. A target removed and added again during a walk has a new
// serial, so its old entry fails here and it waits for the next event.
bool StillListed(const TargetList& list, const TargetEntry& e)
{
    for (const TargetEntry& x : list.entries)
        if (x.pTarget == e.pTarget && x.uSerial == e.uSerial)
            return true;
    return false;
}

// Offers an event to the targets in list order. Handlers may add and remove targets: the walk
// goes over the list as it was when the event arrived, skipping entries removed meanwhile, so
// no removed (perhaps deleted) target is called, every other one is asked once in order, and
// one added meanwhile first sees the next event.
template <class Call>
int32_t Walk(Call&& call)
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    constexpr size_t nLocal = 16;
    TargetEntry aLocal[nLocal];
    std::vector<TargetEntry> heap;
    const size_t n = list.entries.size();
    TargetEntry* pView = aLocal;
    if (n > nLocal)
    {
        heap = list.entries;
        pView = heap.data();
    }
    else
        std::copy(list.entries.begin(), list.entries.end(), aLocal);
    for (size_t i = 0; i < n; ++i)
    {
        // The first entry needs no test: the lock is held and no handler has run yet.
        if (i > 0 && !StillListed(list, pView[i]))
            continue;
        if (call(pView[i].pTarget) == 0)
            return 0;
    }
    return 1;
}

// ---- key state (game thread only) ----

std::unordered_map<int32_t, bool>* s_pKeyStates = nullptr;

std::unordered_map<int32_t, bool>& KeyStates()
{
    if (!s_pKeyStates)
        InitKeyStateMap();
    return *s_pKeyStates;
}

// ---- key names ----

std::mutex s_KeyNameLock;
KeyNameMap* s_pKeyNames = nullptr;
std::atomic<bool> s_bKeyNamesBuilt{false};

struct KeyNameRow
{
    const char* szName;
    int32_t nKey;
};

// Several names may share a code, as RETURN and ENTER share 13. Lookup is exact, so "enter" is not
// found.
const KeyNameRow s_aKeyNames[] = {
    {"LBUTTON", 1}, {"RBUTTON", 2}, {"MBUTTON", 4}, {"XBUTTON1", 5}, {"XBUTTON2", 6},
    {"BACKSPACE", 8}, {"TAB", 9}, {"RETURN", 13}, {"ENTER", 13}, {"SHIFT", 16}, {"CONTROL", 17},
    {"ALT", 18}, {"PAUSE", 19}, {"CAPITAL", 20}, {"CAPSLOCK", 20}, {"ESC", 27}, {"SPACE", 32},
    {" ", 32}, {"PAGEUP", 33}, {"PAGEDOWN", 34}, {"END", 35}, {"HOME", 36}, {"LEFT", 37},
    {"UP", 38}, {"RIGHT", 39}, {"DOWN", 40}, {"SNAPSHOT", 44}, {"INSERT", 45}, {"DELETE", 46},
    {"LWIN", 91}, {"NUMLOCK", 144}, {"SCROLL", 145}, {"LSHIFT", 160}, {"RSHIFT", 161},
    {"LCTRL", 162}, {"LCONTROL", 162}, {"RCTRL", 163}, {"RCONTROL", 163}, {"LALT", 164},
    {"RALT", 165}, {"PROCESSKEY", 229},
    {"NUMPAD*", 106}, {"MULTIPLY", 106}, {"NUMPAD+", 107}, {"ADD", 107}, {"NUMPADENTER", 108},
    {"SEPARATOR", 108}, {"NUMPAD-", 109}, {"SUBTRACT", 109}, {"NUMPAD.", 110}, {"DECIMAL", 110},
    {"NUMPAD/", 111}, {"DIVIDE", 111},
    {"SEMICOLON", 186}, {":", 186}, {";", 186}, {"EQUALS", 187}, {"PLUS", 187}, {"+", 187},
    {"=", 187}, {"COMMA", 188}, {"<", 188}, {",", 188}, {"MINUS", 189}, {"_", 189}, {"-", 189},
    {"DOT", 190}, {">", 190}, {".", 190}, {"SLASH", 191}, {"?", 191}, {"/", 191},
    {"TILDE", 192}, {"~", 192}, {"OPENSQ", 219}, {"{", 219}, {"[", 219}, {"BACKSLASH", 220},
    {"|", 220}, {"\\", 220}, {"CLOSESQ", 221}, {"}", 221}, {"]", 221}, {"QUOTE", 222},
    {"\"", 222}, {"'", 222},
};

} // namespace

// ---- Target ----

Target::~Target()
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    std::erase_if(list.entries, [this](const TargetEntry& e) { return e.pTarget == this; });
    // Without this the next mouse event would go to a destroyed object.
    if (list.pCapture == this)
        list.pCapture = nullptr;
}

int32_t Target::OnKey(const KeyboardEvent*) { return 1; }
int32_t Target::OnMouse(const MouseEvent*) { return 1; }
int32_t Target::OnSystem(const SystemEvent*) { return 1; }

// ---- producer ----

void PostKeyboardEvent(int32_t nType, int32_t nKey, uint16_t uChar, uint8_t uRepeat, int32_t nTime, const char* szLanguage)
{
    // Input stops at 480 waiting records, which leaves at least 31 of the 511 usable places for
    // system events.
    if (s_nPending.load(std::memory_order_acquire) >= nMaxPendingInput)
        return;
    Event ev;
    ev.kind = kKindKeyboard;
    ev.keyboard = KeyboardEvent{nType, nKey, uChar, uRepeat, nTime, szLanguage};
    PushInput(ev);
}

void PostMouseEvent(int32_t nType, int32_t x, int32_t y, int32_t nWheel, int32_t nTime)
{
    if (s_nPending.load(std::memory_order_acquire) >= nMaxPendingInput)
        return;
    if (nType >= kMouseLButtonDown && nType <= kMouseX2ButtonDoubleClick)
    {
        // Button types come in threes: down, up, double click. The quotient picks the bit, the
        // remainder the action: kMouseMButtonUp is 9, 9 - 2 = 7, 7 / 3 = 2 gives bit 4, and 7 % 3
        // = 1 clears it. A double click sets the bit like a press.
        const int32_t nBit = 1 << ((nType - kMouseLButtonDown) / 3);
        if ((nType - kMouseLButtonDown) % 3 == 1)
            s_nButtons.fetch_and(~nBit, std::memory_order_relaxed);
        else
            s_nButtons.fetch_or(nBit, std::memory_order_relaxed);
    }
    Event ev;
    ev.kind = kKindMouse;
    ev.mouse = MouseEvent{nType, x, y, nWheel, nTime};
    PushInput(ev);
}

void PostSystemEvent(int32_t nType, int32_t nValue1, int32_t nValue2)
{
    Event ev;
    ev.kind = kKindSystem;
    ev.system = SystemEvent{nType, nValue1, nValue2};
    Push(ev);
}

void SetActive(bool bActive)
{
    if (s_bActive.exchange(bActive) == bActive)
        return;
    // Releases may go to another window from here on, so the bits are dropped instead of staying
    // set.
    if (!bActive)
        s_nButtons.store(0, std::memory_order_relaxed);
    PostSystemEvent(bActive ? kSysActivate : kSysInactivate, 0, 0);
}

// ---- consumer ----

void DispatchEvents()
{
    // Both indexes are read afresh on each turn, so after a handler has drained events itself the
    // loop goes on from where that stopped.
    for (;;)
    {
        const int32_t r = s_nRead.load(std::memory_order_relaxed);
        if (r == s_nWrite.load(std::memory_order_acquire))
            break;
        const Event ev = s_aRing[r];
        // The slot is free once copied; a handler that drains again meets the next record.
        s_nRead.store((r + 1) % nRingSlots, std::memory_order_release);
        switch (ev.kind)
        {
        case kKindKeyboard:
            // The map changes before the targets are called, so a handler that asks IsKeyDown sees
            // the key as this event leaves it.
            if (ev.keyboard.type == kKeyDown)
                FindOrAddKeyState(ev.keyboard.key) = true;
            else if (ev.keyboard.type == kKeyUp)
                FindOrAddKeyState(ev.keyboard.key) = false;
            DispatchKeyboardEvent(&ev.keyboard);
            // Counted down after the handlers, so an event being handled still takes part in the
            // cap.
            s_nPending.fetch_sub(1, std::memory_order_acq_rel);
            break;
        case kKindMouse:
            DispatchMouseEvent(&ev.mouse);
            s_nPending.fetch_sub(1, std::memory_order_acq_rel);
            break;
        case kKindSystem:
            // A key let go while another window has the focus sends no key-up here; uncleared, it
            // would stay down in the map.
            if (ev.system.type == kSysInactivate)
                ClearKeyStates();
            DispatchSystemEvent(&ev.system);
            break;
        default: break;
        }
    }
}

int32_t DispatchKeyboardEvent(const KeyboardEvent* pEvent)
{
    return Walk([pEvent](Target* t) { return t->OnKey(pEvent); });
}

int32_t DispatchMouseEvent(const MouseEvent* pEvent)
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    // The capture target alone gets the event: even if it answers 1, the list is not asked.
    if (list.pCapture)
        return list.pCapture->OnMouse(pEvent);
    return Walk([pEvent](Target* t) { return t->OnMouse(pEvent); });
}

int32_t DispatchSystemEvent(const SystemEvent* pEvent)
{
    return Walk([pEvent](Target* t) { return t->OnSystem(pEvent); });
}

bool HasEvents()
{
    return s_nRead.load(std::memory_order_relaxed) != s_nWrite.load(std::memory_order_acquire);
}

int32_t GetPendingCount()
{
    return s_nPending.load(std::memory_order_acquire);
}

// ---- targets ----

void AddTarget(Target* pTarget)
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    list.entries.push_back(TargetEntry{pTarget, list.uNextSerial++});
}

void RemoveTarget(Target* pTarget)
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it)
        if (it->pTarget == pTarget)
        {
            list.entries.erase(it);
            return;
        }
}

std::vector<Target*> GetTargets()
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    std::vector<Target*> out;
    out.reserve(list.entries.size());
    for (const TargetEntry& e : list.entries)
        out.push_back(e.pTarget);
    return out;
}

void SetMouseCaptureTarget(Target* pTarget)
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    list.pCapture = pTarget;
}

Target* GetMouseCaptureTarget()
{
    TargetList& list = Targets();
    Plat::CritSecLock lock(list.lock);
    return list.pCapture;
}

// ---- state ----

bool IsKeyDown(int32_t nKey)
{
    if (IsGameThread())
    {
        // On the game thread the answer matches the events drained so far, not the keyboard's
        // present state. A key without an entry, as after ClearKeyStates, is asked of the window
        // system, as are calls from other threads.
        auto& map = KeyStates();
        auto it = map.find(nKey);
        if (it != map.end())
            return it->second;
    }
    return (Plat::GetWindowSystem().GetKeyState(nKey) & 0x8000) != 0;
}

bool IsKeyToggled(int32_t nKey)
{
    return (Plat::GetWindowSystem().GetKeyState(nKey) & 1) != 0;
}

void ClearKeyStates()
{
    KeyStates().clear();
}

bool& FindOrAddKeyState(int32_t nKey)
{
    // An existing value is left alone. The reference holds until ClearKeyStates, since growth of
    // the map does not move its elements.
    return KeyStates().try_emplace(nKey, false).first->second;
}

bool IsLButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 1; }
bool IsRButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 2; }
bool IsMButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 4; }
bool IsX1ButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 8; }
bool IsX2ButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 16; }
bool IsAnyMouseButtonDown() { return s_nButtons.load(std::memory_order_relaxed) & 31; }
bool IsActive() { return s_bActive.load(std::memory_order_relaxed); }

void SetGameThreadId(uint32_t uThreadId)
{
    s_uGameThread.store(uThreadId, std::memory_order_release);
}

bool IsGameThread()
{
    const uint32_t u = s_uGameThread.load(std::memory_order_acquire);
    return u != 0 && u == Tamb::GetCurrentThreadId();
}

// ---- key names ----

void InitKeyNames()
{
    // Later calls skip the mutex here; the second test, under it, stops two first callers from
    // both filling the map.
    if (s_bKeyNamesBuilt.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(s_KeyNameLock);
    if (s_bKeyNamesBuilt.load(std::memory_order_relaxed))
        return;
    if (!s_pKeyNames)
        s_pKeyNames = new KeyNameMap;
    KeyNameMap& map = *s_pKeyNames;
    map.clear();
    for (char c = 'a'; c <= 'z'; ++c)
    {
        map[std::string(1, c)] = c - 'a' + 'A';
        map[std::string(1, char(c - 'a' + 'A'))] = c - 'a' + 'A';
    }
    for (int i = 0; i <= 9; ++i)
    {
        map[std::string(1, char('0' + i))] = '0' + i;
        // NUMPAD0 is 96 and NUMPAD9 is 105; in the next loop F1 is 112 and F12 is 123.
        map["NUMPAD" + std::to_string(i)] = 96 + i;
    }
    for (int i = 1; i <= 12; ++i)
        map["F" + std::to_string(i)] = 111 + i;
    for (const KeyNameRow& row : s_aKeyNames)
        map[row.szName] = row.nKey;
    s_bKeyNamesBuilt.store(true, std::memory_order_release);
}

const KeyNameMap& GetKeyNameMap()
{
    InitKeyNames();
    return *s_pKeyNames;
}

std::vector<std::string> GetKeyNames(int32_t nKey)
{
    std::vector<std::string> out;
    for (const auto& [sName, nCode] : GetKeyNameMap())
        if (nCode == nKey)
            out.push_back(sName);
    return out;
}

void Reset()
{
    {
        TargetList& list = Targets();
        Plat::CritSecLock lock(list.lock);
        // The targets themselves are not deleted, and the ring, the key map and the capture slot
        // stay as they are.
        list.entries.clear();
    }
    s_bActive.store(true);
    s_nButtons.store(0, std::memory_order_relaxed);
    InitKeyNames();
}

void Shutdown()
{
    Tamb::DestroyMainWindow();
    std::lock_guard<std::mutex> lock(s_KeyNameLock);
    if (s_pKeyNames)
        s_pKeyNames->clear();
    // The map object is kept, only emptied; with the flag down the next InitKeyNames fills it
    // again.
    s_bKeyNamesBuilt.store(false, std::memory_order_release);
}

} // namespace Tamb::Terminal

namespace Tamb {

void InitKeyStateMap()
{
    // The pointer is null before any static constructor runs, so whichever initialiser comes first
    // makes the map and later calls keep it.
    if (!Terminal::s_pKeyStates)
        Terminal::s_pKeyStates = new std::unordered_map<int32_t, bool>;
}

namespace {
// The key-state map exists before the program's entry runs.
const bool s_bKeyStateMapMade = (InitKeyStateMap(), true);
} // namespace

} // namespace Tamb
