#pragma once
// The assert dialog: shows a reported script error with its call stack and asks what to do.
#include <cstdint>
#include <string>

namespace Debug {

// Shows the dialog for a message (unless kept away) and returns true when the user chose "Debug".
// "Abort" ends the process with exit code kAssertAbortExitCode; "Ignore" and "Ignore All" return false,
// the latter never showing this message again in the run. Without a display the message is logged on
// "Assert" and answered as "Ignore".
bool ReportAssert(const char* pszMessage, const char* pszDetails);

// Empties the set of messages answered with "Ignore All".
void ClearAssertIgnores();

// The last assert's text (message, "\n\n", details) and the real-time clock at that moment; false when
// no assert has happened.
bool GetLastAssert(std::string& text, uint64_t& uRealTime);

// The script function "IgnoreDebugErrors": no dialog for the rest of the run.
void SetIgnoreDebugErrors(bool bIgnore);
// The engine variable "config.LuaErrorMessage" (default on): must be on for the dialog to appear.
void SetLuaErrorMessage(bool bOn);
bool GetLuaErrorMessage();
// The switch fed by the engine variable "config.AssertMessage" (default on); no dialog path
// reads it.
void SetAssertMessage(bool bOn);
bool GetAssertMessage();

// Exit code of a process ended by "Abort" (not 0: it did not end normally).
constexpr int kAssertAbortExitCode = 3;

enum class AssertAnswer { Debug, Abort, Ignore, IgnoreAll };

// The dialog itself: shows the composed text and returns the answer. The default shows an SDL message
// box when a display exists, otherwise logs and answers Ignore. Null restores the default.
using AssertDialogFn = AssertAnswer (*)(const char* pszText);
void SetAssertDialog(AssertDialogFn pfn);

// Hooks into the application: the real-time clock (milliseconds), stopping the gamepads' vibration while
// the dialog is open, and minimising the main window before "Debug". Null: nothing.
void SetAssertRealTimeSource(uint64_t (*pfn)());
void SetAssertStopRumble(void (*pfn)());
void SetAssertMinimizeMainWindow(void (*pfn)());

// The dialog's text: "Assert Info:\n", the message, "\n\nCallStack:\n", the details, cut at 511 characters.
std::string ComposeAssertText(const char* pszMessage, const char* pszDetails);

} // namespace Debug
