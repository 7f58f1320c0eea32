// The terminal layer: input events from the window (main thread) to the input targets (game
// thread). The window procedure and the message pump post fixed-size records into a lock-free
// ring; the game thread drains it once per pass (and at once when an event comes while it waits
// for its next pass) and offers each event to the targets in list order until one consumes it
// (answers 0). The layer also keeps the key state as the game thread has seen it, the mouse
// buttons, the active flag and the key-name table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tamb::Terminal {

enum EventKind : int32_t
{
    kKindKeyboard = 0,
    kKindMouse = 1,
    kKindSystem = 2,
};

enum KeyboardType : int32_t
{
    kKeyChar = 0,
    kKeyUp = 1,
    kKeyDown = 2,
    kKeyIMEStartComposition = 3,
    kKeyIMEEndComposition = 4,
};

enum MouseType : int32_t
{
    kMouseMove = 0,
    kMouseWheel = 1,
    kMouseLButtonDown = 2,
    kMouseLButtonUp = 3,
    kMouseLButtonDoubleClick = 4,
    kMouseRButtonDown = 5,
    kMouseRButtonUp = 6,
    kMouseRButtonDoubleClick = 7,
    kMouseMButtonDown = 8,
    kMouseMButtonUp = 9,
    kMouseMButtonDoubleClick = 10,
    kMouseX1ButtonDown = 11,
    kMouseX1ButtonUp = 12,
    kMouseX1ButtonDoubleClick = 13,
    kMouseX2ButtonDown = 14,
    kMouseX2ButtonUp = 15,
    kMouseX2ButtonDoubleClick = 16,
};

enum SystemType : int32_t
{
    kSysSize = 0,
    kSysVirtualKeyboard = 1,
    kSysActivate = 2,
    kSysInactivate = 3,
    kSysMinimize = 4,
};

struct KeyboardEvent
{
    int32_t type;
    int32_t key;          // virtual key; -1 for a Char from a character message, 0 from an IME
    uint16_t character;   // one UTF-16 unit (Char), the key's unshifted character (keys)
    uint8_t repeat;       // 1 when a KeyDown repeats a key already down
    int32_t time;         // ms on the precise clock
    const char* language; // IME types: "ja", "ko" or "unsupported"; null otherwise
};

struct MouseEvent
{
    int32_t type;
    int32_t x;
    int32_t y;
    int32_t wheel;
    int32_t time;
};

struct SystemEvent
{
    int32_t type;
    int32_t value1; // Size: client width
    int32_t value2; // Size: client height
};

struct Event
{
    int32_t kind;
    union
    {
        KeyboardEvent keyboard;
        MouseEvent mouse;
        SystemEvent system;
    };
};

inline constexpr int32_t nRingSlots = 512;
inline constexpr int32_t nMaxPendingInput = 480;

// An input target. Each handler answers 0 to consume the event; the base answers 1.
class Target
{
public:
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    // Leaves the target list (every entry of it) and the capture slot.
    virtual ~Target();
    virtual int32_t OnKey(const KeyboardEvent* pEvent);
    virtual int32_t OnMouse(const MouseEvent* pEvent);
    virtual int32_t OnSystem(const SystemEvent* pEvent);
};

// ---- producer (main thread) ----
void PostKeyboardEvent(int32_t nType, int32_t nKey, uint16_t uChar, uint8_t uRepeat, int32_t nTime, const char* szLanguage);
void PostMouseEvent(int32_t nType, int32_t x, int32_t y, int32_t nWheel, int32_t nTime);
void PostSystemEvent(int32_t nType, int32_t nValue1, int32_t nValue2);
void SetActive(bool bActive);

// ---- consumer (game thread) ----
void DispatchEvents();
int32_t DispatchKeyboardEvent(const KeyboardEvent* pEvent);
int32_t DispatchMouseEvent(const MouseEvent* pEvent);
int32_t DispatchSystemEvent(const SystemEvent* pEvent);
// Keyboard and mouse events waiting in the ring.
int32_t GetPendingCount();
// Whether any event (system ones too) waits in the ring.
bool HasEvents();

// ---- targets and state ----
void AddTarget(Target* pTarget);
// Removes the first entry of the target; nothing when absent.
void RemoveTarget(Target* pTarget);
// A copy of the list, in dispatch order.
std::vector<Target*> GetTargets();
void SetMouseCaptureTarget(Target* pTarget);
Target* GetMouseCaptureTarget();

bool IsKeyDown(int32_t nKey);
bool IsKeyToggled(int32_t nKey);
void ClearKeyStates();
// The key's entry in the key-state map, inserted as up when missing (game thread).
bool& FindOrAddKeyState(int32_t nKey);

bool IsLButtonDown();
bool IsRButtonDown();
bool IsMButtonDown();
bool IsX1ButtonDown();
bool IsX2ButtonDown();
bool IsAnyMouseButtonDown();
bool IsActive();

// The thread that runs the scripts: the main thread during start-up, then the game thread.
void SetGameThreadId(uint32_t uThreadId);
bool IsGameThread();

using KeyNameMap = std::unordered_map<std::string, int32_t>;
void InitKeyNames();
const KeyNameMap& GetKeyNameMap();
// Every name that maps to the code.
std::vector<std::string> GetKeyNames(int32_t nKey);

// Empties the target list, sets the active flag and builds the key-name table.
void Reset();
// Destroys the main window and empties the key-name table.
void Shutdown();

} // namespace Tamb::Terminal

namespace Tamb {
// Creates the empty key-state map; a static initialiser calls it.
void InitKeyStateMap();
} // namespace Tamb
