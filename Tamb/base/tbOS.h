// Operating-system services of the base library: the command line, the application's name,
// folder name and languages, user and executable folders, system facts, text conversion, the
// message box and symbol lookup. The clocks live in tbTime.h, thread names in tbThread.h, the
// registry in tbRegistry.h, processes in tbProcess.h, processor and memory facts in tbSysInfo.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/crError.h"

namespace Tamb {

// ---- command line ----------------------------------------------------------------------------
// The raw command line as the program received it, without the program's name. The entry sets
// it from its arguments: they are joined by blanks, one holding a blank, a tab or nothing in
// double quotes.
void SetAppCommandLine(int argc, const char* const* argv);
void SetAppCommandLineText(const char* szRaw);
const char* GetAppCommandLine();
// The arguments SetAppCommandLine was given, without the program (empty after
// SetAppCommandLineText).
const std::vector<std::string>& GetAppArguments();
// Makes the words: after SetAppCommandLine each argument is one word as it stands in the
// joined text, quotes in it or not; after
// SetAppCommandLineText a copy of the text is split into runs of characters other than blanks
// (the space only) or inside double quotes; the quotes belong to their word and are kept.
void SplitCommandLine();
void FreeCommandLine();
int32_t GetCommandLineWordCount();
// Null outside 0 to count - 1.
const char* GetCommandLineWord(int32_t nIndex);
// The first word equal to the text ignoring case; -1 when none.
int32_t FindCommandLineWord(const char* szWord);
// The splitting rule on its own: cuts the text in place (blanks become NULs) and returns the
// start of every word.
std::vector<char*> SplitCommandLineWords(char* szText);

// ---- identity ---------------------------------------------------------------------------------
// Sets the name; the folder name and the language become empty.
void SetAppName(const char* szName);
const char* GetAppName();
// The folder name when set; else, when asked, the registry's "AppName"; else the application name.
const char* GetAppFolderName(bool bReadRegistry);
// Reads "AppName" (when empty, "appname") of the application's registry key into the folder name.
ErrorText LoadRegistryAppName();
// Reads "Language" (when empty, "language") into the language.
ErrorText LoadRegistrySettings();
// The language; from the registry when empty, "English" when that gives nothing.
const char* GetLanguage();
void SetLanguage(const char* szLanguage);
const char* GetVoiceLanguage();
void SetVoiceLanguage(const char* szLanguage);

// ---- folders ----------------------------------------------------------------------------------
// Shell folder ids the engine asks for.
enum : int
{
    CSIDL_PERSONAL = 5,       // documents
    CSIDL_APPDATA = 26,       // application data
    CSIDL_MYPICTURES = 39,    // pictures
};
// The folder ($XDG_DATA_HOME for 26, the documents and pictures folders of user-dirs.dirs for 5
// and 39) followed by "/" and the application folder name, no final separator. Any other id
// gives the empty text.
std::string GetUserFolder(int nFolderId);
std::string GetAppDataFolder();
std::string GetDocumentsFolder();
std::string GetPicturesFolder();
// Cached after the first success; the failure texts are returned until then.
const char* GetExecDir();     // with its final "/"; "Couldn't get Exec Directory"
const char* GetExecName();    // "Couldn't get Exec filename"
const char* GetCurrentDir();  // no final separator; "Couldn't get Current Working Directory"
// The folder the game's data is read from, found as a shortcut's working folder would give it:
// the current folder when it holds the marker file (a path relative to the folder), else the
// first of the executable's folder, its parent (a build folder holds the executable one level
// down) and the installed data folder (szInstalled, relative to the executable's folder) that
// holds it; empty when none does.
std::string FindDataFolder(const char* szCurrent, const char* szExecDir, const char* szMarker,
                           const char* szInstalled);
// Every single "\" becomes "/"; a doubled "\\" is kept. Returns the length.
size_t ToForwardSlashes(char* szText);
bool CreateFolder(const char* szPath);

// ---- system -------------------------------------------------------------------------------------
// The kernel's release numbers.
void GetOSVersion(int32_t& nMajor, int32_t& nMinor, int32_t& nBuild);
// /etc/machine-id set out as 8-4-4-4-12; read again while it is empty.
const char* GetMachineId();
// The same rule on a given text (32 hex digits); empty when it is not one.
std::string FormatMachineId(const char* szText);
// CRC-32 of the running executable's file and its modification time.
void GetExeChecksum(uint32_t& uChecksum, uint32_t& uTimeStamp);

// ---- text, dialogs, symbols ----------------------------------------------------------------------
// The system's texts are UTF-8 already: a copy.
std::string AnsiToUtf8(const char* szText);
void SystemMessageBox(const char* szCaption, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
// The symbol of the ELF image at the offset from its first loaded byte, undecorated, and the
// offset inside it. The extra search path is not used (the image carries its own symbols).
bool ResolveSymbol(const char* szImagePath, const char* szExtraPath, uint64_t uOffset, std::string& sName,
                   uint64_t& uDisplacement);

} // namespace Tamb
