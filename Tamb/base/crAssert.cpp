/*
 * Decides whether a failed assertion is shown to the user and turns the answer into a result for
 * the caller. ReportAssert passes a report through the suppression checks, records it, and then
 * runs the dialog hook or the built-in message box. Switches and hooks are atomics that can be
 * changed at any time, while the ignore list and the last report share one mutex. The dialog-open
 * flag is held from the record until the answer is handled, so reports arriving meanwhile are
 * dropped, not queued.
 */
#include "base/crAssert.h"

#include "base/crDebug.h"
#include "base/memAlloc.h"
#include "base/tbTime.h"
#include "platform/crash/plFault.h"
#include "platform/dialog/plMessageBox.h"

#include <atomic>
#include <mutex>
#include <set>

namespace Debug {
namespace {

constexpr size_t kMaxDialogChars = 511;

// Button ids of the dialog.
enum : int { kIdAbort = 3, kIdIgnore = 5, kIdIgnoreAll = 4666, kIdDebug = 4667 };

// Every access to the fields after the lock needs it held.
struct AssertState {
    std::mutex lock;
    std::set<std::string> ignored;
    std::string lastText;
    uint64_t uLastRealTime = 0;
    bool bHappened = false;
};

AssertState& State()
{
    // Built on first use, so an assertion raised during static construction in another translation
    // unit finds it ready.
    static AssertState s;
    return s;
}

std::atomic<bool> g_bDialogOpen{false};
std::atomic<bool> g_bIgnoreAll{false};
std::atomic<bool> g_bLuaErrorMessage{true};
std::atomic<bool> g_bAssertMessage{true};
std::atomic<AssertDialogFn> g_pfnDialog{nullptr};
std::atomic<uint64_t (*)()> g_pfnRealTime{nullptr};
std::atomic<void (*)()> g_pfnStopRumble{nullptr};
std::atomic<void (*)()> g_pfnMinimize{nullptr};

// Each byte becomes one character (as Latin-1), so any byte sequence shows.
std::string WidenBytes(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += (char)c;
        } else {
            // Two-byte UTF-8 form of the byte: 0xE9 becomes 0xC3 0xA9. Text that is already UTF-8
            // is therefore shown byte by byte.
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

AssertAnswer DefaultDialog(const char* pszText)
{
    static const Plat::MessageBoxButton kButtons[] = {
        {kIdDebug, "Debug", false, false},
        {kIdAbort, "Abort", false, false},
        {kIdIgnore, "Ignore", true, true},
        {kIdIgnoreAll, "Ignore All", false, false},
    };
    const int nId = Plat::ShowMessageBox("Assert failed", WidenBytes(pszText).c_str(), kButtons, 4);
    switch (nId) {
    case kIdDebug: return AssertAnswer::Debug;
    case kIdAbort: return AssertAnswer::Abort;
    case kIdIgnoreAll: return AssertAnswer::IgnoreAll;
    case kIdIgnore: return AssertAnswer::Ignore;
    default:
        // No display (or the box could not be shown): the message goes to the log, the run goes on.
        KESH_LOG(g_LogAssert, "Assert failed (no dialog shown, answered Ignore):\n%s\n", pszText);
        return AssertAnswer::Ignore;
    }
}

} // namespace

// The fixed headings take 26 bytes, leaving 485 for message and details. The details come last, so
// a long message crowds them out first.
std::string ComposeAssertText(const char* pszMessage, const char* pszDetails)
{
    std::string text = "Assert Info:\n";
    text += pszMessage ? pszMessage : "";
    text += "\n\nCallStack:\n";
    text += pszDetails ? pszDetails : "";
    if (text.size() > kMaxDialogChars)
        text.resize(kMaxDialogChars);
    return text;
}

// Returns true only for the Debug answer; false covers suppressed and ignored reports alike.
bool ReportAssert(const char* pszMessage, const char* pszDetails)
{
    const std::string message = pszMessage ? pszMessage : "";
    AssertState& st = State();
    // 1. and 2. Kept away?
    if (Tamb::IsCrashedOrAborted() || g_bDialogOpen.load() || g_bIgnoreAll.load() || !g_bLuaErrorMessage.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(st.lock);
        // The key is the message alone, so the same message with a different call stack is
        // silenced too.
        if (st.ignored.count(message))
            return false;
        // 3. Only one dialog at a time.
        bool bExpected = false;
        // The earlier load is just a quick exit: two threads can both pass it, and this exchange
        // lets one through. The loser returns before the last report is overwritten.
        if (!g_bDialogOpen.compare_exchange_strong(bExpected, true))
            return false;
        st.bHappened = true;
        st.lastText = message + "\n\n" + (pszDetails ? pszDetails : "");
        uint64_t (*pfnClock)() = g_pfnRealTime.load();
        st.uLastRealTime = pfnClock ? pfnClock() : Tamb::GetTickCount64();
    }

    // 4. Silence the gamepads.
    if (void (*pfn)() = g_pfnStopRumble.load())
        pfn();

    // 5. The dialog.
    const std::string text = ComposeAssertText(pszMessage, pszDetails);
    // st.lock is already released here. GetLastAssert therefore works while the dialog is open,
    // and the Ignore All branch can take the lock again without deadlocking.
    AssertDialogFn pfnDialog = g_pfnDialog.load();
    const AssertAnswer answer = (pfnDialog ? pfnDialog : DefaultDialog)(text.c_str());

    // 6. The answer.
    switch (answer) {
    // The dialog-open flag is left set on this path, so other threads' reports stay refused while
    // the process ends.
    case AssertAnswer::Abort:
        // The user ends a broken run: that is no normal exit, so the exit code says so.
        Tamb::SetCrashedOrAborted();
        KESH_LOG(g_LogAssert, "Assert: Abort chosen, ending the process\n");
        FlushLog();
        Plat::TerminateProcess(kAssertAbortExitCode);
    case AssertAnswer::IgnoreAll: {
        std::lock_guard<std::mutex> lock(st.lock);
        // Silences this one message, unlike SetIgnoreDebugErrors, which silences all. Inserting
        // before the flag is cleared means a repeat from another thread meets either the open
        // dialog or the ignore entry.
        st.ignored.insert(message);
        g_bDialogOpen.store(false);
        return false;
    }
    case AssertAnswer::Debug:
        if (void (*pfn)() = g_pfnMinimize.load())
            pfn();
        g_bDialogOpen.store(false);
        return true;
    case AssertAnswer::Ignore:
    default:
        g_bDialogOpen.store(false);
        return false;
    }
}

// Leaves the SetIgnoreDebugErrors switch and the last report as they are.
void ClearAssertIgnores()
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().ignored.clear();
}

// Before the first accepted report it returns false and leaves both outputs untouched. The text is
// the full one, not cut to the dialog's limit.
bool GetLastAssert(std::string& text, uint64_t& uRealTime)
{
    AssertState& st = State();
    std::lock_guard<std::mutex> lock(st.lock);
    if (!st.bHappened)
        return false;
    text = st.lastText;
    uRealTime = st.uLastRealTime;
    return true;
}

void SetIgnoreDebugErrors(bool bIgnore)
{
    g_bIgnoreAll.store(bIgnore);
}

void SetLuaErrorMessage(bool bOn)
{
    g_bLuaErrorMessage.store(bOn);
}

bool GetLuaErrorMessage()
{
    return g_bLuaErrorMessage.load();
}

void SetAssertMessage(bool bOn)
{
    g_bAssertMessage.store(bOn);
}

bool GetAssertMessage()
{
    return g_bAssertMessage.load();
}

// Null brings back the built-in message box. The hook is called on the reporting thread and
// receives the shortened text without the byte widening.
void SetAssertDialog(AssertDialogFn pfn)
{
    g_pfnDialog.store(pfn);
}

// Null returns to the system tick count. The source is called with the state lock held, so it must
// not call GetLastAssert or raise an assertion.
void SetAssertRealTimeSource(uint64_t (*pfn)())
{
    g_pfnRealTime.store(pfn);
}

void SetAssertStopRumble(void (*pfn)())
{
    g_pfnStopRumble.store(pfn);
}

void SetAssertMinimizeMainWindow(void (*pfn)())
{
    g_pfnMinimize.store(pfn);
}

} // namespace Debug
