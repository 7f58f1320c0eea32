// Process-wide state of the application shell that the script binding relies on.
#pragma once

#include <string>
#include <vector>

#include "Tamb/base/tbThread.h"

namespace Kesh {

// Held by whoever runs scripts or touches the world; re-entrant for its holder.
extern Tamb::CriticalSection g_GameLock;
// The command line split into words at start (double quotes group words).
extern std::vector<std::string> g_CmdLineWords;
// The argument text the process was started with, without the program name.
extern std::string g_sCmdLine;

// Sets both from main's arguments (argv[0] is the program): the arguments joined by blanks, one
// holding a blank in double quotes, then split into words again.
void SetAppCommandLine(int argc, const char* const* argv);
// Splits a command-line text at blanks; a double quote toggles a run in which blanks do not
// split, and is not part of the word.
std::vector<std::string> SplitCommandLine(const std::string& sText);

} // namespace Kesh
